// The arpeggiator and sequencer as a host hears them: step times at two tempos, note order
// by pitch per step, gate length by level, sequencer notes, rests, slides and lanes, and
// step input played back.
#include "PluginFixture.h"

#include "host/Render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace
{

using qv::host::MidiMessage;
using qv::host::NoteOff;
using qv::host::NoteOn;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// The value the editor's menus write for option i of a family with divisor d.
float Option(int i, double d)
{
    return static_cast<float>((i + 0.5) / d);
}

constexpr int kArpMode = 3;
constexpr int kSeqMode = 4;
constexpr int kQuarterBeatEntry = 36; // a length of 1 in the descending beat table

// The tempo parameter at the centre of a whole BPM's step.
float TempoValue(double bpm)
{
    return static_cast<float>((bpm - 20.0 + 0.5) / 200.0);
}

// A quarter beat, in samples: the step length of the length entry 1.
double QuarterBeat(double bpm)
{
    return kRate * 60.0 / bpm / 4.0;
}

double Peak(const std::vector<float>& x, double from, double to)
{
    const auto begin = static_cast<std::size_t>(std::max(from, 0.0));
    const auto end = std::min(static_cast<std::size_t>(std::max(to, 0.0)), x.size());
    if (begin >= end)
    {
        return 0.0;
    }
    return qv::host::Measure(std::span(x).subspan(begin, end - begin)).peak;
}

// Pitch from the rising zero crossings between from and to, interpolated, as a MIDI note:
// note 57 sounds at 110 Hz.
double NoteOf(const std::vector<float>& x, double from, double to)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    const auto end = std::min(static_cast<std::size_t>(to), x.size());
    for (auto i = static_cast<std::size_t>(from) + 1; i < end; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 3)
    {
        return 0.0;
    }
    const double hz = (crossings - 1) * kRate / (last - first);
    return 57.0 + 12.0 * std::log2(hz / 110.0);
}

// The 16-bit phase step rounds pitches down by up to a sixth of a semitone at note 53.
constexpr double kNoteTolerance = 0.25;

struct Setting
{
    int number;
    float value;
};

constexpr double kEnv = 10.99; // envelope and LFO source divisor
constexpr int kNone = 8;       // envelope none
constexpr int kLfoNone = 5;

// One sine on oscillator 1 through path 1, every modulation source none, effects dry, no
// portamento, the fastest release, 120 BPM, steps of a quarter beat at half gate.
const Setting kSound[] = {
    {0, Option(0, 4.99)},
    {1, 0.25f},
    {2, TempoValue(120)},
    {3, Option(kNone, kEnv)},
    {5, Option(kQuarterBeatEntry, 49.99)},
    {6, 0.5f},
    {7, Option(0, 3.99)},
    {8, Option(0, 3.99)},
    {9, 1.0f},   // LFOs restart with each note
    {11, 0.0f},  // no portamento
    {12, 0.0f},  // fastest release, 100 samples
    {13, 0.0f},
    {19, Option(kLfoNone, kEnv)},
    {20, Option(kLfoNone, kEnv)},
    {25, 0.0f},
    {30, 0.0f},
    {38, 0.0f},
    {157, Option(0, 4.99)},
    {158, Option(0, 4.99)},
    {159, Option(0, 4.99)},
    {160, Option(0, 4.99)},
    {161, 0.0f},
};

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

class ArpSeq : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        for (const Setting& setting : kSound)
        {
            Set(setting.number, setting.value);
        }
        const int waves[] = {39, 59, 79, 99};
        const int octaves[] = {40, 60, 80, 100};
        const int semitones[] = {41, 61, 81, 101};
        const int fines[] = {45, 65, 84, 105};
        const int volumes[] = {42, 62, 82, 102};
        const int pwms[] = {47, 67, 86, 107};
        const int envs[][3] = {{49, 50, 52}, {70, 71, 73}, {90, 91, 93}, {110, 111, 113}};
        const int lfos[][2] = {{53, 54}, {74, 75}, {94, 95}, {114, 115}};
        for (int o = 0; o < 4; ++o)
        {
            Set(waves[o], static_cast<float>(0.001)); // sine
            Set(octaves[o], Option(3, 7.99));
            Set(semitones[o], 0.0f);
            Set(fines[o], 0.0f);
            Set(volumes[o], o == 0 ? 0.75f : 0.0f);
            Set(pwms[o], 0.0f);
            for (int n : envs[o])
            {
                Set(n, Option(kNone, kEnv));
            }
            for (int n : lfos[o])
            {
                Set(n, Option(kLfoNone, kEnv));
            }
        }
        for (int base : {120, 140})
        {
            Set(base, 0.0f);                           // filter off
            Set(base + 4, base == 120 ? 0.75f : 0.0f); // path volume
            Set(base + 5, 0.0f);                       // no drive
            Set(base + 7, Option(8, 49.99));           // key scaling off
            Set(base + 8, Option(8, 49.99));           // shaper off
            Set(base + 9, 0.0f);                       // no key tracking
            Set(base + 10, Option(kNone, kEnv));
            Set(base + 11, Option(kNone, kEnv));
            Set(base + 12, Option(kLfoNone, kEnv));
        }
        for (int t = 0; t < 16; ++t)
        {
            Set(1470 + t, static_cast<float>(69 / 200.0));
            Set(1486 + t, 1.0f);
            Set(1502 + t, 0.0f);
        }
        Render(kBlock); // the first rendered sample applies the program
    }

    void Set(int index, float value) { host.setParameter(index, value); }

    void Mode(int mode) { Set(0, Option(mode, 4.99)); }

    void Play(std::initializer_list<MidiMessage> messages)
    {
        EXPECT_EQ(host.processEvents(std::vector<MidiMessage>(messages)), 1);
    }

    // Events played before start at the first sample.
    Stereo Render(std::size_t frames)
    {
        Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
        for (std::size_t done = 0; done < frames; done += kBlock)
        {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, frames - done));
            float* outputs[] = {out.left.data() + done, out.right.data() + done};
            host.processReplacing(nullptr, outputs, n);
        }
        return out;
    }

    // The left channel only.
    std::vector<float> RenderLeft(double frames)
    {
        return Render(static_cast<std::size_t>(frames)).left;
    }

    // Holds the keys over frames samples, then lets them up and renders the release out.
    Stereo Hold(std::initializer_list<int> keys, double frames)
    {
        for (int key : keys)
        {
            Play({NoteOn(0, key, 100)});
        }
        Stereo held = Render(static_cast<std::size_t>(frames));
        for (int key : keys)
        {
            Play({NoteOff(0, key)});
        }
        Render(8192);
        return held;
    }

    // Routes lane 1..4 through its routing parameter and gives steps 1, 2, 3 their values.
    void RouteLane(int routing, int lane, std::initializer_list<float> values)
    {
        Set(routing, Option(lane, 4.99));
        int t = 1;
        for (float value : values)
        {
            Set(1518 + 16 * (lane - 1) + t++, value);
        }
    }

    // The notes of count steps of length step, each measured from 700 samples in (past the
    // de-click fade) to shortly before its gate closes at half the step.
    std::vector<double> StepNotes(const std::vector<float>& x, double step, int count)
    {
        std::vector<double> notes;
        for (int k = 0; k < count; ++k)
        {
            notes.push_back(NoteOf(x, k * step + 700.0, k * step + 0.5 * step - 100.0));
        }
        return notes;
    }
};

// The starts of the sounding stretches: the first loud sample after at least 1000 quiet ones.
std::vector<std::size_t> Onsets(const std::vector<float>& x, double threshold)
{
    std::vector<std::size_t> onsets;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs(x[i]) > threshold)
        {
            if (quiet >= 1000)
            {
                onsets.push_back(i);
            }
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return onsets;
}

TEST_F(ArpSeq, ArpeggiatorStepsAQuarterBeatAtEitherTempo)
{
    Mode(kArpMode);
    for (const double bpm : {120.0, 60.0})
    {
        SCOPED_TRACE(bpm);
        Set(2, TempoValue(bpm));
        const std::vector<float> x = Hold({69}, 6.2 * QuarterBeat(bpm)).left;
        const double level = Peak(x, 0, QuarterBeat(bpm));
        ASSERT_GT(level, 0.01) << "the arpeggiator renders silence";
        const std::vector<std::size_t> onsets = Onsets(x, 0.05 * level);
        ASSERT_EQ(onsets.size(), 7u);
        for (std::size_t k = 1; k < onsets.size(); ++k)
        {
            EXPECT_NEAR(static_cast<double>(onsets[k] - onsets[k - 1]), QuarterBeat(bpm), 3.0)
                << k;
        }
    }
}

struct OrderCase
{
    const char* name;
    int mode;    // Up, Down, Up&Down
    int octaves; // 1..4
    std::vector<int> played;
};

class ArpOrder : public ArpSeq, public ::testing::WithParamInterface<OrderCase>
{
};

// Notes 69, 72 and 76 go down in that order; each step first moves on from position 0.
TEST_P(ArpOrder, EachStepPlaysTheModesNextNote)
{
    const OrderCase& c = GetParam();
    Mode(kArpMode);
    Set(7, Option(c.mode, 3.99));
    Set(8, Option(c.octaves - 1, 3.99));
    Play({NoteOn(0, 69, 100), NoteOn(0, 72, 100), NoteOn(0, 76, 100)});
    const auto count = static_cast<int>(c.played.size());
    const std::vector<float> x = RenderLeft(count * QuarterBeat(120));
    const std::vector<double> notes = StepNotes(x, QuarterBeat(120), count);
    for (int k = 0; k < count; ++k)
    {
        EXPECT_NEAR(notes[k], c.played[k], kNoteTolerance) << "step " << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ArpOrder,
    ::testing::Values(OrderCase{"Up", 0, 1, {72, 76, 69, 72, 76, 69, 72}},
                      OrderCase{"Down", 1, 1, {76, 72, 69, 76, 72, 69}},
                      OrderCase{"UpDown", 2, 1, {72, 69, 72, 76, 72, 69, 72, 76}},
                      OrderCase{"UpTwoOctaves", 0, 2, {72, 76, 81, 84, 88, 69, 72}},
                      OrderCase{"DownThreeOctaves", 1, 3, {76, 72, 81, 88, 84, 93, 100, 96, 69}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(ArpSeq, RandomArpeggioPlaysOnlyHeldNotesAndEachOfThem)
{
    Mode(kArpMode);
    Set(7, Option(3, 3.99));
    Play({NoteOn(0, 69, 100), NoteOn(0, 72, 100), NoteOn(0, 76, 100)});
    const int count = 48;
    const std::vector<float> x = RenderLeft(count * QuarterBeat(120));
    int seen[3] = {};
    for (const double note : StepNotes(x, QuarterBeat(120), count))
    {
        const int held[] = {69, 72, 76};
        const auto nearest = std::min_element(std::begin(held), std::end(held), [&](int a, int b) {
            return std::abs(a - note) < std::abs(b - note);
        });
        EXPECT_NEAR(note, *nearest, kNoteTolerance);
        ++seen[nearest - std::begin(held)];
    }
    for (int n : seen)
    {
        EXPECT_GT(n, 0);
    }
}

TEST_F(ArpSeq, ArpeggiatorGateSetsHowLongEachStepSounds)
{
    Mode(kArpMode);
    const double step = QuarterBeat(120);
    const double level = Peak(Hold({69}, step).left, 0, step);
    ASSERT_GT(level, 0.01) << "the arpeggiator renders silence";

    // The fastest release fades a closed gate out over 100 samples.
    for (const double gate : {0.25, 0.5, 0.75})
    {
        SCOPED_TRACE(gate);
        Set(6, static_cast<float>(gate));
        const std::vector<float> x = Hold({69}, 4 * step).left;
        for (int k = 1; k < 4; ++k)
        {
            const double closes = k * step + gate * step;
            EXPECT_GT(Peak(x, closes - 300, closes - 50), 0.9 * level) << k;
            EXPECT_LT(Peak(x, closes + 150, (k + 1) * step - 10), 0.001 * level) << k;
        }
    }

    // Gate 1 holds each note to the next step; gate 0 closes it before it fades in.
    Set(6, 1.0f);
    Play({NoteOn(0, 69, 100)});
    const std::vector<float> full = RenderLeft(4 * step);
    for (int k = 1; k < 4; ++k)
    {
        EXPECT_GT(Peak(full, k * step - 200, k * step - 10), 0.9 * level) << k;
    }
    // Its last key up ends the note the stopped clock leaves open.
    Play({NoteOff(0, 69)});
    EXPECT_LT(Peak(RenderLeft(8192), 200, 8192), 1e-6);
    Set(6, 0.0f);
    Play({NoteOn(0, 69, 100)});
    EXPECT_LT(Peak(RenderLeft(4 * step), 0, 4 * step), 0.01 * level);
}

TEST_F(ArpSeq, SequencerPlaysItsStepsFromStepOneWithRestsAndSlides)
{
    const int notes[] = {57, 60, 64, 67, 72, 76};
    for (int t = 1; t <= 6; ++t)
    {
        Set(1470 + t, static_cast<float>(notes[t - 1] / 200.0));
    }
    Set(1470, static_cast<float>(81 / 200.0));
    Set(1486 + 3, 0.0f); // step 3 rests
    Set(1502 + 5, 1.0f); // step 5 slides from step 4
    Mode(kSeqMode);
    Play({NoteOn(0, 40, 100)}); // its own note plays no part
    const double step = QuarterBeat(120);
    const std::vector<float> x = RenderLeft(16.5 * step);
    const double level = Peak(x, 0, step);
    ASSERT_GT(level, 0.01) << "the sequencer renders silence";

    const auto window = [&](int k) { return NoteOf(x, (k - 1) * step + 700, k * step - 100); };
    for (int k : {1, 2, 4, 5, 6})
    {
        EXPECT_NEAR(window(k), notes[k - 1], kNoteTolerance) << "step " << k;
    }
    EXPECT_LT(Peak(x, 2 * step + 200, 3 * step), 0.001 * level);
    // Steps 7 to 15 play 69, then step 0 follows step 15, and step 1 comes round again.
    EXPECT_NEAR(window(15), 69, kNoteTolerance);
    EXPECT_NEAR(window(16), 81, kNoteTolerance);
    EXPECT_NEAR(NoteOf(x, 16 * step + 700, 16.5 * step - 100), 57, kNoteTolerance);

    // A new step fades its voice in; a slide keeps the voice at full level into the new note.
    const auto dip = [&](int k) { return Peak(x, k * step + 100, k * step + 200) / level; };
    EXPECT_LT(dip(1), 0.5);
    EXPECT_GT(dip(4), 0.9);

    // Any key up stops the sequencer.
    Play({NoteOff(0, 41)});
    const std::vector<float> after = RenderLeft(4 * kBlock);
    EXPECT_LT(Peak(after, 200, after.size()), 1e-6);
}

TEST_F(ArpSeq, SequencerLanesSetVolumePanAndCutoffPerStep)
{
    const double step = QuarterBeat(120);
    Set(1470 + 1, static_cast<float>(93 / 200.0)); // steps 1 to 3 at 1760 Hz
    Set(1470 + 2, static_cast<float>(93 / 200.0));
    Set(1470 + 3, static_cast<float>(93 / 200.0));
    Mode(kSeqMode);
    const double level = Peak(Hold({60}, step).left, 1000, step);
    ASSERT_GT(level, 0.01) << "the sequencer renders silence";
    const auto middle = [&](const std::vector<float>& x, int k) {
        return Peak(x, (k - 1) * step + 1000, k * step - 100);
    };

    // Lane 1 to volume: 1, 0.5, 0.25.
    RouteLane(157, 1, {1.0f, 0.5f, 0.25f});
    const std::vector<float> volume = Hold({60}, 3 * step).left;
    EXPECT_NEAR(middle(volume, 1) / level, 1.0, 0.02);
    EXPECT_NEAR(middle(volume, 2) / level, 0.5, 0.02);
    EXPECT_NEAR(middle(volume, 3) / level, 0.25, 0.02);
    Set(157, Option(0, 4.99));

    // Lane 2 to pan: 1 silences the right channel, 0 the left; 0.5 leaves the centre, where
    // the left channel sounds at 0.9 of the right.
    RouteLane(158, 2, {1.0f, 0.0f, 0.5f});
    const Stereo panned = Hold({60}, 3 * step);
    const std::vector<float>& left = panned.left;
    const std::vector<float>& right = panned.right;
    EXPECT_NEAR(middle(left, 1) / level, 1.0 / 0.9, 0.03);
    EXPECT_LT(middle(right, 1), 1e-6);
    EXPECT_LT(middle(left, 2), 1e-6);
    EXPECT_NEAR(middle(right, 2) / level, 1.0 / 0.9, 0.03);
    EXPECT_NEAR(middle(left, 3) / level, 1.0, 0.02);
    Set(158, Option(0, 4.99));

    // A 24 dB low-pass: its frequency 0.5 sets 60 Hz x 2^4, and 1 sets 60 Hz x 2^8 unless
    // lane 3 at 0 halves that exponent.
    Set(120, static_cast<float>(5 / 12.99 + 0.05));
    Set(121, 0.0f);
    Set(122, 0.5f);
    const double at960 = middle(Hold({60}, step).left, 1);
    Set(122, 1.0f);
    RouteLane(159, 3, {1.0f, 0.0f, 1.0f});
    const std::vector<float> filtered = Hold({60}, 3 * step).left;
    const double open = middle(filtered, 1);
    EXPECT_LT(at960, 0.6 * open);
    EXPECT_NEAR(middle(filtered, 2) / at960, 1.0, 0.02);
    EXPECT_NEAR(middle(filtered, 3) / open, 1.0, 0.02);
}

TEST_F(ArpSeq, SequencerLaneSpeedsUpTheEnvelopes)
{
    // Envelope 1, the output's envelope: from 1 down to 0 in a straight line over 16 quarter
    // beats (2 s, 88200 samples), then held at its end.
    Set(250, Option(33, 49.99));
    Set(230, 0.0f);
    Set(310, static_cast<float>(1 / 39.99));
    Set(270, static_cast<float>(1 / 39.99));
    Set(290, static_cast<float>(1 / 39.99));
    Set(350, 0.0f);
    Set(351, 1.0f);
    Set(710, 1.0f);
    Set(711, 0.0f);
    Set(1110, 0.5f);
    Set(1111, 0.5f);
    Set(3, Option(0, kEnv));
    // Lane 4 to envelope speed: 2^0, 2^10, 2^5 times as fast.
    RouteLane(160, 4, {0.0f, 1.0f, 0.5f});
    Mode(kSeqMode);
    const double step = QuarterBeat(120);
    const std::vector<float> x = Hold({60}, 3 * step).left;
    const double level = Peak(x, 500, 600); // the fade-in is over, the decay has hardly begun
    ASSERT_GT(level, 0.01) << "the sequencer renders silence";
    const auto at = [&](double from) { return Peak(x, from, from + 100) / level; };
    const auto decayed = [](double samples) { return 1.0 - samples / 88200.0; };
    EXPECT_NEAR(at(4000), decayed(4050 - 550), 0.02);
    EXPECT_LT(at(step + 500), 1e-3);
    EXPECT_NEAR(at(2 * step + 1300), decayed(32.0 * 1350), 0.03);
    EXPECT_LT(at(2 * step + 3000), 1e-3);
}

TEST_F(ArpSeq, StepInputWritesNotesThatTheSequencerPlaysAtTheirPitch)
{
    // 53 and 59 are among the notes whose stored value reads back just below them.
    const int notes[] = {53, 59, 69, 106};
    Set(156, static_cast<float>(1 / 15.99)); // cursor on step 1
    Set(161, 0.7f);
    for (int note : notes)
    {
        Play({NoteOn(0, note, 100)});
        Render(kBlock);
        Play({NoteOff(0, note)});
        Render(kBlock);
    }
    for (int t = 1; t <= 4; ++t)
    {
        EXPECT_EQ(host.getParameter(1470 + t), static_cast<float>(notes[t - 1] / 200.0)) << t;
    }
    EXPECT_EQ(host.getParameter(156), static_cast<float>(5 / 15.99));
    Set(161, 0.0f);
    Render(8192);

    Mode(kSeqMode);
    Play({NoteOn(0, 60, 100)});
    const double step = QuarterBeat(120);
    const std::vector<float> x = RenderLeft(4 * step);
    ASSERT_GT(Peak(x, 0, step), 0.01) << "the sequencer renders silence";
    for (int k = 1; k <= 4; ++k)
    {
        EXPECT_NEAR(NoteOf(x, (k - 1) * step + 700, k * step - 100), notes[k - 1],
                    kNoteTolerance)
            << notes[k - 1];
    }
}

} // namespace
