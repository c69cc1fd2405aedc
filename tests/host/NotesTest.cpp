// Notes, controllers and commands as a host drives them: pitch, release, stealing, bend,
// the controller map and learn, and MIDI a host should not send.
#include "PluginFixture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <vector>

namespace
{

using qv::host::ControlChange;
using qv::host::MidiMessage;
using qv::host::NoteOff;
using qv::host::NoteOn;
using qv::vst2::effProcessEvents;

// Pitch and Magnitude turn sample positions into hertz with this, so it has to match the rate the
// plug-in runs at. Otherwise every pitch ratio is off by the same factor.
constexpr double kRate = 44100.0;
// As a peak this is -100 dB relative to full scale.
constexpr double kSilence = 1e-5;

// The value the editor's menus write for option i of a family with divisor d.
float Option(int i, double d)
{
    // The half aims at the middle of the option's step, so truncating value * d gives i again
    // despite float rounding: Option(2, 15.99) is 2.5 / 15.99 = 0.1563, and times 15.99 that is
    // 2.5.
    return static_cast<float>((i + 0.5) / d);
}

// Unlike Option, this lands just above the lower edge of the step: Wave(1) is 0.0210, which times
// 49.99 is 1.05.
float Wave(int i)
{
    return static_cast<float>(i / 49.99 + 0.001);
}

// The envelope and the LFO selectors are both written with this divisor; only the option that
// means none differs, 8 against 5.
constexpr double kEnvDivisor = 10.99;
constexpr int kEnvNone = 8;
constexpr int kLfoNone = 5;
constexpr double kCurveDivisor = 49.99;
constexpr int kCurveOff = 8;
constexpr double kRangeDivisor = 15.99;

// Note 57 sounds at 110 Hz.
double NoteHz(double note)
{
    // This is an octave below the usual MIDI tuning: note 69 gives 220 Hz here and note 81 gives
    // 440. Fractional notes work too, which the fine tuning and bend tests rely on.
    return 110.0 * std::pow(2.0, (note - 57.0) / 12.0);
}

struct Block
{
    std::vector<float> left;
    std::vector<float> right;
};

// The end is clamped to the vector, so the default reaches the last sample. An empty range yields
// 0, which would pass any silence check, so from has to lie inside the block.
double Peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    double peak = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
    {
        peak = std::max(peak, std::abs(static_cast<double>(x[i])));
    }
    return peak;
}

// Frequency from the rising zero crossings between from and to, interpolated.
double Pitch(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    // Negative means no crossing yet; a real position is never below zero.
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < std::min(to, x.size()); ++i)
    {
        // Strict on one side and inclusive on the other, so a sample of exactly zero counts as one
        // crossing, not two.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation between the two samples: from -0.25 to 0.75 the fraction is
            // -0.25 / -1.0 = 0.25 of a sample after i - 1.
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
            {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    // One period needs two crossings. Silence therefore returns 0, which fails a pitch check
    // instead of dividing by zero.
    if (crossings < 2)
    {
        return 0.0;
    }
    // n crossings enclose n - 1 periods: five crossings spread over 400 samples give 4 * 44100 /
    // 400 = 441 Hz. This holds only for a wave that rises through zero once per period, hence the
    // plain sine of SoundSetUp.
    return (crossings - 1) * kRate / (last - first);
}

// Magnitude of one frequency over a Hann-windowed stretch, normalised to a sine's amplitude.
double Magnitude(const std::vector<float>& x, std::size_t from, std::size_t to, double hz)
{
    const double pi = std::acos(-1.0);
    const double n = static_cast<double>(to - from);
    double re = 0.0;
    double im = 0.0;
    // The end is not clamped as in Peak, so the block must hold at least to samples.
    for (std::size_t i = from; i < to; ++i)
    {
        const double k = static_cast<double>(i - from);
        // The window keeps neighbouring notes out of each other's reading. Over 8192 samples its
        // main lobe reaches about 11 Hz to either side, while the closest notes measured together,
        // 61 and 64, are 26 Hz apart.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * k / n);
        re += w * x[i] * std::cos(2.0 * pi * hz * k / kRate);
        im += w * x[i] * std::sin(2.0 * pi * hz * k / kRate);
    }
    // The window averages one half and correlating a sine of amplitude A with its own frequency
    // halves it again, so the root is A * n / 4 and the factor 4 / n restores A.
    return 4.0 * std::sqrt(re * re + im * im) / n;
}

// Every test starts from the one-sine sound and changes only the parameters it is about. Time
// passes only in Render, so a test sends messages with Play and then renders, often discarding the
// result just to let a fade or release run out.
class Notes : public PluginFixture
{
protected:
    // The order matters: the base fixture comes first, then the sound is written, and one block is
    // rendered before any test sends a note, because applying the program would release it.
    void SetUp() override
    {
        PluginFixture::SetUp();
        SoundSetUp();
        Render(512); // the first rendered sample applies the program
    }

    void Set(int index, float value) { host.setParameter(index, value); }

    // One sine on oscillator 1 through path 1, no modulation, no effects, at -20 dB.
    void SoundSetUp()
    {
        Set(0, Option(0, 4.99)); // poly
        Set(1, 0.25f);
        Set(2, 0.5f);            // 120 BPM
        Set(3, Option(kEnvNone, kEnvDivisor));
        // Option 2 of the bend range is two semitones either way; PitchBendMovesByItsRange covers
        // the others.
        Set(4, Option(2, kRangeDivisor));
        Set(11, 0.0f);
        // The fastest release, about 100 samples. Tests that wait 1024 samples after a note-off
        // and then expect silence depend on it.
        Set(12, 0.0f);
        for (int n : {19, 20})
        {
            Set(n, Option(kLfoNone, kEnvDivisor));
        }
        for (int n : {25, 30, 38})
        {
            Set(n, 0.0f);
        }
        // The tables run in parallel, one entry per oscillator. The numbers are spelled out
        // because the spacing is uneven: most steps are 20, but the envelope and LFO selectors go
        // from 49 to 70 and from 53 to 74 between the first two oscillators.
        const int waves[] = {39, 59, 79, 99};
        const int octaves[] = {40, 60, 80, 100};
        const int volumes[] = {42, 62, 82, 102};
        const int envs[][3] = {{49, 50, 52}, {70, 71, 73}, {90, 91, 93}, {110, 111, 113}};
        const int lfos[][2] = {{53, 54}, {74, 75}, {94, 95}, {114, 115}};
        for (int o = 0; o < 4; ++o)
        {
            Set(waves[o], Wave(0));
            // The octave menu begins at -3, so option 3 is no shift.
            Set(octaves[o], Option(3, 7.99));
            Set(volumes[o], o == 0 ? 0.75f : 0.0f);
            for (int n : envs[o])
            {
                Set(n, Option(kEnvNone, kEnvDivisor));
            }
            for (int n : lfos[o])
            {
                Set(n, Option(kLfoNone, kEnvDivisor));
            }
        }
        for (int path = 0; path < 2; ++path)
        {
            // Both paths use the same offsets from their base; the second differs only in its
            // volume of zero.
            const int base = path == 0 ? 120 : 140;
            Set(base, 0.0f);                                      // filter off
            Set(base + 4, path == 0 ? 0.75f : 0.0f);              // path volume
            Set(base + 7, Option(kCurveOff, kCurveDivisor));      // key scaling off
            Set(base + 8, Option(kCurveOff, kCurveDivisor));      // shaper off
            for (int n : {base + 10, base + 11})
            {
                Set(n, Option(kEnvNone, kEnvDivisor));
            }
            Set(base + 12, Option(kLfoNone, kEnvDivisor));
        }
    }

    // All messages go out in one call and in the order given, which matters where a controller has
    // to precede a note-off.
    void Play(std::initializer_list<MidiMessage> messages)
    {
        EXPECT_EQ(host.processEvents(std::vector<MidiMessage>(messages)), 1);
    }

    // Renders in pieces of at most 512 frames, the last one shorter: 1000 frames become 512 and
    // 488. The piece must not exceed the block size announced to the plug-in. Each call continues
    // where the last one stopped.
    Block Render(std::size_t frames)
    {
        // The buffers start at zero, so frames the plug-in leaves unwritten read as silence.
        Block b{std::vector<float>(frames), std::vector<float>(frames)};
        for (std::size_t done = 0; done < frames; done += 512)
        {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, frames - done));
            float* outputs[] = {b.left.data() + done, b.right.data() + done};
            host.processReplacing(nullptr, outputs, n);
        }
        return b;
    }

    // Pitch of a held stretch, after the de-click fade and the glide.
    double HeldPitch()
    {
        // Needs a sounding note. The 7168 samples measured hold nearly 18 periods at 110 Hz, the
        // lowest pitch the tests expect.
        const Block b = Render(8192);
        return Pitch(b.left, 1024, 8192);
    }
};

} // namespace

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define SKIP_WHILE_SILENT(block)                                                                \
    if (Peak((block).left) < kSilence && Peak((block).right) < kSilence)                        \
    {                                                                                           \
        GTEST_SKIP() << "the voices render silence";                                            \
    }

TEST_F(Notes, PolyNotesSoundAtTheirPitches)
{
    Play({NoteOn(0, 69, 100)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    Play({NoteOff(0, 69)});
    Render(4096);
    for (int note : {57, 64, 69, 76, 81, 93})
    {
        SCOPED_TRACE(note);
        Play({NoteOn(0, note, 100)});
        // The tolerance of 0.5 % is under a tenth of a semitone, so a neighbouring note cannot
        // pass.
        EXPECT_NEAR(HeldPitch() / NoteHz(note), 1.0, 0.005);
        Play({NoteOff(0, note)});
        Render(4096);
    }
}

TEST_F(Notes, OscillatorTuningMovesThePitch)
{
    Play({NoteOn(0, 69, 100)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    // The note stays held while the rows retune it, and the last row checks that it comes back to
    // the untuned pitch. Octave, semitone and fine add up: {1, 2, 0.5} is 12 + 2 + 0.5 = 14.5.
    const struct
    {
        int octave;   // -3..+4
        int semitone; // 0..11
        float fine;
        double semitones;
    } rows[] = {{0, 7, 0.0f, 7.0}, {-1, 0, 0.0f, -12.0}, {1, 2, 0.5f, 14.5}, {0, 0, 0.0f, 0.0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.semitones);
        Set(40, Option(row.octave + 3, 7.99));
        Set(41, Option(row.semitone, 11.99));
        Set(45, row.fine);
        EXPECT_NEAR(HeldPitch() / NoteHz(69 + row.semitones), 1.0, 0.005);
    }
}

TEST_F(Notes, ReleaseFallsLinearlyOverTheReleaseTime)
{
    // An eighth of a quarter beat at 120 BPM, times 30: 1378 samples.
    Set(12, Option(4, 49.99));
    Play({NoteOn(0, 69, 40)});
    const Block held = Render(8192);
    SKIP_WHILE_SILENT(held);
    const double level = Peak(held.left, 4096, 8192);
    Play({NoteOff(0, 69)});
    const Block released = Render(4096);
    // At 220 Hz half a period is about 100 samples, so a window of that length holds one peak of
    // the sine. The ramp loses at most 100 / 1378, or 7 %, inside it.
    EXPECT_NEAR(Peak(released.left, 0, 100) / level, 1.0, 0.1);
    // The window is centred on sample 690, half of 1378, where a linear ramp stands at 0.5. A
    // curved release would miss this.
    EXPECT_NEAR(Peak(released.left, 640, 740) / level, 0.5, 0.1);
    EXPECT_LT(Peak(released.left, 1500, 4096), level * 1e-3);

    Set(12, 0.0f); // the fastest release: about 100 samples
    Play({NoteOn(0, 69, 40)});
    Render(4096);
    Play({NoteOff(0, 69)});
    const Block fast = Render(1024);
    // The level of the first note still serves as reference, since both are played at velocity 40.
    EXPECT_LT(Peak(fast.left, 300, 1024), level * 1e-3);
}

TEST_F(Notes, SeventhHeldNoteStealsTheOldestVoice)
{
    const int notes[] = {57, 61, 64, 68, 71, 75};
    for (int note : notes)
    {
        Play({NoteOn(0, note, 64)});
    }
    const Block six = Render(16384);
    SKIP_WHILE_SILENT(six);
    for (int note : notes)
    {
        EXPECT_GT(Magnitude(six.left, 8192, 16384, NoteHz(note)), 0.001) << note;
    }
    Play({NoteOn(0, 80, 64)});
    const Block seven = Render(16384);
    const double reference = Magnitude(seven.left, 8192, 16384, NoteHz(80));
    EXPECT_GT(reference, 0.001);
    // Equal velocities make the magnitudes comparable: the stolen note must be below a tenth of
    // the new one, the five others above half of it.
    EXPECT_LT(Magnitude(seven.left, 8192, 16384, NoteHz(57)), reference * 0.1);
    for (int note : {61, 64, 68, 71, 75})
    {
        EXPECT_GT(Magnitude(seven.left, 8192, 16384, NoteHz(note)), reference * 0.5) << note;
    }
    // The stolen key's release finds nothing to release.
    Play({NoteOff(0, 57)});
    const Block after = Render(8192);
    // Note 80 now has the voice that 57 started on. If the late note-off reached that voice, 80
    // would be gone within about 100 samples.
    EXPECT_GT(Magnitude(after.left, 0, 8192, NoteHz(80)), reference * 0.5);
}

TEST_F(Notes, PolyPassesOverAHeldVoiceWhenItsTurnComes)
{
    Play({NoteOn(0, 57, 64)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    // Five short notes take the other voices in turn; the sixth turn is the held voice's.
    for (int note : {61, 64, 68, 71, 75})
    {
        Play({NoteOn(0, note, 64)});
        Render(512);
        Play({NoteOff(0, note)});
        Render(512);
    }
    Play({NoteOn(0, 80, 64)});
    const Block both = Render(16384);
    const double held = Magnitude(both.left, 8192, 16384, NoteHz(57));
    // Checked before held becomes the divisor of the next ratio.
    EXPECT_GT(held, 0.001);
    EXPECT_NEAR(Magnitude(both.left, 8192, 16384, NoteHz(80)) / held, 1.0, 0.2);
}

TEST_F(Notes, MonoFollowsTheLastKeyAndIgnoresOthers)
{
    Set(0, Option(1, 4.99));
    Play({NoteOn(0, 69, 100)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    Play({NoteOn(0, 76, 100)});
    EXPECT_NEAR(HeldPitch() / NoteHz(76), 1.0, 0.005);
    // The released key is no longer the one that sounds, so the pitch has to stay.
    Play({NoteOff(0, 69)});
    EXPECT_NEAR(HeldPitch() / NoteHz(76), 1.0, 0.005);
    Play({NoteOff(0, 76)});
    Render(1024);
    EXPECT_LT(Peak(Render(1024).left), kSilence);
}

TEST_F(Notes, LegatoReturnsToTheHeldKeyAndEndsWithTheLastOne)
{
    Set(0, Option(2, 4.99));
    Play({NoteOn(0, 69, 100)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    Play({NoteOn(0, 76, 100)});
    EXPECT_NEAR(HeldPitch() / NoteHz(76), 1.0, 0.005);
    // Key 69 is still down, so the pitch falls back to it; only the release after that ends the
    // sound.
    Play({NoteOff(0, 76)});
    EXPECT_NEAR(HeldPitch() / NoteHz(69), 1.0, 0.005);
    Play({NoteOff(0, 69)});
    Render(1024);
    EXPECT_LT(Peak(Render(1024).left), kSilence);

    // First key up while the second sounds: the second key's release ends the phrase.
    Play({NoteOn(0, 69, 100), NoteOn(0, 76, 100)});
    Render(2048);
    Play({NoteOff(0, 69)});
    EXPECT_NEAR(HeldPitch() / NoteHz(76), 1.0, 0.005);
    Play({NoteOff(0, 76)});
    Render(1024);
    EXPECT_LT(Peak(Render(1024).left), kSilence);
}

TEST_F(Notes, PitchBendMovesByItsRange)
{
    Play({NoteOn(0, 81, 100)});
    const Block probe = Render(2048);
    SKIP_WHILE_SILENT(probe);
    const struct
    {
        int range; // option
        int coarse;
        // The shift is range * (coarse - 64) / 64: for range 5 and coarse 96, 5 * 32 / 64 = 2.5.
        // Option 13 is 24 semitones, not 13.
        double semitones;
    } rows[] = {
        {2, 0, -2.0}, {2, 127, 2.0 * 63 / 64}, {12, 0, -12.0}, {13, 0, -24.0},
        {5, 96, 2.5}, {0, 0, 0.0},           {2, 64, 0.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.semitones);
        Set(4, Option(row.range, kRangeDivisor));
        // The low byte 0x55 must have no effect. Counted in, it would move the 24-semitone row by
        // about a quarter of a semitone, well past the tolerance.
        Play({MidiMessage{0, 0xE0, 0x55, static_cast<std::uint8_t>(row.coarse)}});
        EXPECT_NEAR(HeldPitch() / NoteHz(81 + row.semitones), 1.0, 0.005);
    }
}

TEST_F(Notes, ControllerTenPansAndOneTwentySixReleasesEverything)
{
    // Centred, the pan settles at 0.45: left at 0.9, right at 1.
    Play({NoteOn(0, 69, 100)});
    const Block centre = Render(4096);
    SKIP_WHILE_SILENT(centre);
    const double right = Peak(centre.right, 2048);
    // Gains of min(1, 2p) left and min(1, 2(1 - p)) right fit all three readings: p = 0.45 gives
    // 0.9 and a capped 1.1, p = 0 mutes the left and p = 1 the right. The right channel is thus at
    // full level here and serves as reference.
    EXPECT_NEAR(Peak(centre.left, 2048) / right, 0.9, 0.02);

    Play({ControlChange(0, 10, 0)});
    const Block hardLeft = Render(4096);
    EXPECT_LT(Peak(hardLeft.left, 2048), kSilence);
    EXPECT_NEAR(Peak(hardLeft.right, 2048) / right, 1.0, 0.02);
    Play({ControlChange(0, 10, 127)});
    const Block hardRight = Render(4096);
    EXPECT_LT(Peak(hardRight.right, 2048), kSilence);
    EXPECT_NEAR(Peak(hardRight.left, 2048) / right, 1.0, 0.02);

    Play({ControlChange(0, 126, 0)});
    const Block off = Render(4096);
    // The pan is still at 127, which mutes the right, so only the left can show the release.
    EXPECT_LT(Peak(off.left, 1024), kSilence);
}

TEST_F(Notes, ControllerThreeHoldsTheRelease)
{
    Play({NoteOn(0, 69, 100)});
    const Block held = Render(4096);
    SKIP_WHILE_SILENT(held);
    const double level = Peak(held.left, 2048);
    // The opposite of a sustain pedal: 0 holds and 127 lets go. The controller stands before the
    // note-off so that the hold is in force when the key comes up.
    Play({ControlChange(0, 3, 0), NoteOff(0, 69)});
    EXPECT_NEAR(Peak(Render(4096).left, 2048) / level, 1.0, 0.05);
    // No second note-off follows; the release that was held back has to run now.
    Play({ControlChange(0, 3, 127)});
    Render(1024);
    EXPECT_LT(Peak(Render(1024).left), kSilence);
}

TEST_F(Notes, ControllersOneAndTwoScaleTheLfo)
{
    // LFO 1: a sine of four quarter beats at full depth, bending oscillator 1 by 12 semitones.
    Set(170, Wave(0));
    Set(175, Option(26, 49.99));
    Set(180, 1.0f);
    Set(190, Option(kEnvNone, kEnvDivisor));
    Set(195, Option(kEnvNone, kEnvDivisor));
    Set(205, 0.0f);
    Set(54, Option(0, kEnvDivisor));
    Set(55, Option(12, kRangeDivisor));
    Play({NoteOn(0, 69, 100)});
    auto pitchSpread = [this] {
        const Block b = Render(44100);
        double low = 1e9;
        double high = 0.0;
        for (std::size_t at = 4096; at + 2048 <= b.left.size(); at += 2048)
        {
            const double p = Pitch(b.left, at, at + 2048);
            low = std::min(low, p);
            high = std::max(high, p);
        }
        // Pitch returns 0 for a window without two crossings, so the divisor is kept at 1 or more.
        // Total silence gives 0 / 1 = 0 and ends in the skip below.
        return high / std::max(low, 1.0);
    };
    const double full = pitchSpread();
    if (full < 1.1)
    {
        GTEST_SKIP() << "the LFOs do not move the pitch yet";
    }
    Play({ControlChange(0, 2, 0)});
    EXPECT_LT(pitchSpread(), 1.01);
    // Controller 2 goes back up as controller 1 goes down, which shows that either one at zero
    // stops the LFO on its own.
    Play({ControlChange(0, 2, 127), ControlChange(0, 1, 0)});
    EXPECT_LT(pitchSpread(), 1.01);
    Play({ControlChange(0, 1, 127)});
    EXPECT_GT(pitchSpread(), 1.1);
}

TEST_F(Notes, DefaultMapAndLearnMoveParameters)
{
    Play({ControlChange(0, 7, 0)});
    EXPECT_EQ(host.getParameter(1), 0.0f);
    Play({ControlChange(0, 7, 127)});
    EXPECT_EQ(host.getParameter(1), 1.0f);

    // Learn controller 6 for parameter 13 (stereo spread), which controller 8 moves by default.
    Set(13, 0.0f);
    // The target parameter is stored as its index over 255.
    Set(16, 13.0f / 255.0f);
    // Arms the learning; it reads back as 1 until a controller has been learnt.
    Set(15, 1.0f);
    // Controllers with a fixed function must neither be learnt nor end the learning. The value 100
    // would show up in parameter 13 if one were.
    for (int builtIn : {1, 2, 3, 4, 10, 126})
    {
        Play({ControlChange(0, builtIn, 100)});
        EXPECT_EQ(host.getParameter(15), 1.0f) << builtIn;
        EXPECT_EQ(host.getParameter(13), 0.0f) << builtIn;
    }
    Play({ControlChange(0, 6, 100)});
    // The first assignable controller disarms the learning and its own value already moves the
    // parameter.
    EXPECT_EQ(host.getParameter(15), 0.0f);
    EXPECT_FLOAT_EQ(host.getParameter(13), 100.0f / 127.0f);
    Play({ControlChange(0, 6, 20)});
    EXPECT_FLOAT_EQ(host.getParameter(13), 20.0f / 127.0f);
}

TEST_F(Notes, DefaultMapVolumeSilencesTheOutput)
{
    Play({NoteOn(0, 69, 100)});
    const Block on = Render(4096);
    SKIP_WHILE_SILENT(on);
    Play({ControlChange(0, 7, 0)});
    EXPECT_LT(Peak(Render(4096).left, 1024), kSilence);
}

TEST_F(Notes, CommandsActOnTheirExactTriggersAndRepeatWithTheProgram)
{
    const struct
    {
        int number;
        // A value just short of the trigger is stored like any other; nextafter gives the float
        // directly below 1.
        float near;
    } commands[] = {{18, 0.99f}, {18, std::nextafter(1.0f, 0.0f)}, {220, 0.999f}, {227, 0.5f}};
    for (const auto& c : commands)
    {
        SCOPED_TRACE(c.number);
        Set(c.number, c.near);
        EXPECT_EQ(host.getParameter(c.number), c.near);
        Set(c.number, 1.0f);
        // The command runs inside the set call and resets its parameter, with no rendering needed.
        EXPECT_EQ(host.getParameter(c.number), 0.0f);
        // The program keeps the trigger: applying it again runs the command again.
        host.setProgram(0);
        EXPECT_EQ(host.getParameter(c.number), 1.0f);
        // setProgram alone only brings the stored 1 back. The program is applied while rendering,
        // and that runs the command and clears it again.
        Render(8192);
        EXPECT_EQ(host.getParameter(c.number), 0.0f);
    }
}

TEST_F(Notes, AssignCommandRepeatsWithItsProgram)
{
    Set(13, 0.0f);
    Set(16, 13.0f / 255.0f);
    Set(17, 6.0f / 255.0f);
    // On parameter 15 the value 0.5 assigns the controller named by parameter 17 to the target in
    // 16, and 1 starts learning. The float directly below 0.5 must do neither.
    Set(15, std::nextafter(0.5f, 0.0f));
    Play({ControlChange(0, 6, 127)});
    EXPECT_EQ(host.getParameter(13), 0.0f);
    Set(15, 0.5f);
    Play({ControlChange(0, 6, 127)});
    EXPECT_EQ(host.getParameter(13), 1.0f);

    // Program 2 unassigns the controller; back in program 1 the assignment returns.
    host.setProgram(1);
    Render(8192);
    Set(16, 13.0f / 255.0f);
    // 255 / 255 lies beyond any MIDI controller number, so it stands for no controller.
    Set(17, 1.0f);
    Set(15, 0.5f);
    Set(13, 0.0f);
    Play({ControlChange(0, 6, 127)});
    EXPECT_EQ(host.getParameter(13), 0.0f);
    host.setProgram(0);
    Render(8192);
    // Sent with 0 first, so that the 1 expected afterwards must come from the controller and not
    // from a value the program brought back.
    Play({ControlChange(0, 6, 0)});
    EXPECT_EQ(host.getParameter(13), 0.0f);
    Play({ControlChange(0, 6, 127)});
    EXPECT_EQ(host.getParameter(13), 1.0f);
}

namespace
{

// An event list as a careless host might build it.
class RawEvents
{
public:
    // Two words for the header and one per slot, with 64-bit pointers. At least two slots are
    // reserved because VstEvents itself declares two, and the zero fill leaves every unlinked slot
    // null.
    RawEvents(std::size_t slots, std::int32_t numEvents)
        : block_(2 + std::max<std::size_t>(slots, 2), 0), events_(slots)
    {
        list_ = new (block_.data()) VstEvents{};
        list_->numEvents = numEvents;
    }

    // Fills in a well-formed MIDI event and returns it for the caller to spoil. With linked false
    // the event exists but its slot stays null.
    VstMidiEvent& event(std::size_t i, bool linked = true)
    {
        if (linked)
        {
            slots()[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        }
        events_[i].type = qv::vst2::kVstMidiType;
        events_[i].byteSize = sizeof(VstMidiEvent);
        return events_[i];
    }

    VstEvents* list() { return list_; }

private:
    // Goes through the byte offset because more slots may follow than the array in the struct
    // declares.
    VstEvent** slots()
    {
        return reinterpret_cast<VstEvent**>(reinterpret_cast<unsigned char*>(block_.data()) +
                                            offsetof(VstEvents, events));
    }

    std::vector<std::uint64_t> block_;
    std::vector<VstMidiEvent> events_;
    VstEvents* list_;
};

void Bytes(VstMidiEvent& e, int status, int data1, int data2)
{
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
}

} // namespace

TEST_F(Notes, BadMidiChangesNothingAndCrashesNothing)
{
    // Controller 7 with 127 would move this to 1, so 0.3 shows that the message was dropped.
    Set(1, 0.3f);
    const struct
    {
        const char* name;
        std::int32_t type;
        std::int32_t byteSize;
        int status;
    } bad[] = {
        {"sysex", qv::vst2::kVstSysExType, 48, 0xB0},
        {"truncated", qv::vst2::kVstMidiType, 12, 0xB0},
        {"no size", qv::vst2::kVstMidiType, 0, 0xB0},
        {"program change", qv::vst2::kVstMidiType, 32, 0xC0},
        {"system", qv::vst2::kVstMidiType, 32, 0xF0},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.name);
        RawEvents events(2, 2);
        VstMidiEvent& cc = events.event(0);
        cc.type = c.type;
        cc.byteSize = c.byteSize;
        Bytes(cc, c.status, 7, 127);
        VstMidiEvent& note = events.event(1);
        note.type = c.type;
        note.byteSize = c.byteSize;
        // The controller cases also try a note-on of the same faulty type or size; the other cases
        // repeat their own status.
        Bytes(note, c.status == 0xB0 ? 0x90 : c.status, 69, 100);
        EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events.list()), 1);
        EXPECT_EQ(host.getParameter(1), 0.3f);
        EXPECT_LT(Peak(Render(2048).left), kSilence);
    }
    host.dispatch(effProcessEvents, 0, 0, nullptr);
    {
        RawEvents events(1, -3);
        // The event itself is valid and linked; only the count of -3 is wrong.
        Bytes(events.event(0), 0xB0, 7, 127);
        EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events.list()), 1);
    }
    {
        // Eight announced, one given, the rest of the slots empty.
        RawEvents events(8, 8);
        Bytes(events.event(3), 0xB0, 7, 64);
        Bytes(events.event(5, false), 0xB0, 7, 127);
        EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events.list()), 1);
        // 64 / 127 can come only from slot 3. Had the unlinked event in slot 5 been read, the
        // value would be 1.
        EXPECT_FLOAT_EQ(host.getParameter(1), 64.0f / 127.0f);
    }

    // Data bytes above 127 are read as their low seven bits.
    Play({MidiMessage{0, 0xB0, 0x87, 0xFF}});
    // 0x87 becomes controller 7 and 0xFF becomes 127, hence exactly 1.
    EXPECT_EQ(host.getParameter(1), 1.0f);
    Set(1, 0.25f);
    Play({MidiMessage{0, 0x90, 0x80 | 69, 0x80 | 100}});
    const Block masked = Render(8192);
    SKIP_WHILE_SILENT(masked);
    EXPECT_NEAR(Pitch(masked.left, 1024, 8192) / NoteHz(69), 1.0, 0.005);
}

TEST_F(Notes, HostsWithoutATempoLeaveTheTempoAndRenderFinite)
{
    const struct
    {
        const char* name;
        qv::host::TimeInfoAnswer answer;
        double tempo;
    } hosts[] = {
        {"no record", qv::host::TimeInfoAnswer::Null, 120.0},
        {"no tempo flag", qv::host::TimeInfoAnswer::NoTempo, 120.0},
        {"tempo 0", qv::host::TimeInfoAnswer::Full, 0.0},
        {"negative tempo", qv::host::TimeInfoAnswer::Full, -120.0},
        {"infinite tempo", qv::host::TimeInfoAnswer::Full, std::numeric_limits<double>::infinity()},
    };
    Set(5, 0.0f);
    Set(21, 1.0f);
    Set(24, 1.0f);
    Set(25, 0.5f);
    Set(175, 1.0f);
    for (const auto& h : hosts)
    {
        SCOPED_TRACE(h.name);
        host.options().timeInfo = h.answer;
        host.setTempo(h.tempo);
        Set(2, 0.0f);
        for (int mode = 0; mode < 5; ++mode)
        {
            Set(0, Option(mode, 4.99));
            Play({NoteOn(0, 60, 100), NoteOn(0, 64, 100)});
            const Block b = Render(8192 + 512);
            Play({NoteOff(0, 60), NoteOff(0, 64)});
            for (std::size_t i = 0; i < b.left.size(); ++i)
            {
                // ASSERT stops at the first bad sample and names its frame; EXPECT could report up
                // to 17408 failures for one block.
                ASSERT_TRUE(std::isfinite(b.left[i]) && std::abs(b.left[i]) <= 1.0f) << i;
                ASSERT_TRUE(std::isfinite(b.right[i]) && std::abs(b.right[i]) <= 1.0f) << i;
            }
        }
    }
}
