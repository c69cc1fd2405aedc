// One voice rendered directly: pitch, pairings, sync, phase modulation, pulse width,
// waveshaper and drive, measured in the samples it produces.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/Voice.h"
#include "plugin/engine/WaveTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{

// The helpers and tests index the per-voice arrays with this voice. Because it is not 0, a
// renderer that ignored its voice argument would leave VoiceOut[2] untouched and the sample checks
// would fail.
constexpr int kVoice = 2;
constexpr int kWindow = 4096; // increments that are multiples of 16 give whole bins

// Amplitude of the sinusoid at bin k of a window of n samples.
double Amplitude(const std::vector<float>& x, int k)
{
    // One bin of a discrete Fourier transform, summed directly. Taking the magnitude at the end
    // makes the result independent of the phase at which the window starts.
    std::complex<double> sum = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        sum += static_cast<double>(x[i])
            * std::polar(1.0, -2.0 * std::numbers::pi * k * static_cast<double>(i) / n);
    }
    // A real sinusoid of amplitude A puts A * n / 2 into bin k and as much into its mirror bin,
    // hence the factor 2 / n. It does not suit bin 0, where a constant would read double.
    return 2.0 * std::abs(sum) / n;
}

// Bin of an increment over the window: one cycle takes 65536 / inc samples.
int Bin(int inc)
{
    // 1024 gives bin 64 and 2560 gives bin 160. An increment that is not a multiple of 16 would be
    // truncated here, and its energy would spread over neighbouring bins.
    return inc * kWindow / 65536;
}

class VoiceRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tables must be built before Wave copies one of them into an oscillator.
        BuildWaveTables(*s);
        for (int osc = 1; osc <= kOscCount; ++osc)
        {
            Wave(osc, 0);
            s->FmSourceSel[osc] = 1;
        }
        // An amount of 1 keeps the second oscillator's phase when the first one wraps, so the
        // pairs run freely; 0 would restart it.
        s->SyncAmount[2] = 1.0f;
        s->SyncAmount[4] = 1.0f;
        s->KeyGain1[kVoice] = 1.0f;
        s->KeyGain2[kVoice] = 1.0f;
        s->Filter1Gain = 1.0f;
        s->Filter2Gain = 1.0f;
        s->ShaperSel1 = kCurveOff;
        s->ShaperSel2 = kCurveOff;
    }

    void Wave(int osc, int table)
    {
        // The voice plays the oscillator's own copy of the table, so a new selection is heard only
        // after the copy that follows.
        s->OscWaveSel[osc] = table;
        CopyOscTable(*s, osc);
    }

    void Osc(int osc, int inc, float gain)
    {
        // The phase is left as it stands. Tests that need a known start set OscPhase themselves.
        s->OscInc[kVoice][osc] = inc;
        s->OscGain[kVoice][osc] = gain;
    }

    std::vector<float> Render(int n, bool fm = false)
    {
        std::vector<float> out(static_cast<std::size_t>(n));
        // One render call makes one sample. The voice's state carries over, so a second Render
        // continues where the first stopped.
        for (float& x : out)
        {
            fm ? RenderVoiceFM(*s, kVoice) : RenderVoice(*s, kVoice);
            x = s->VoiceOut[kVoice];
        }
        return out;
    }

    // On the heap because the state holds whole wave tables of 65536 floats, several megabytes
    // together.
    std::unique_ptr<EngineState> s = std::make_unique<EngineState>();
};

TEST_F(VoiceRender, AnOscillatorStepsThroughItsTableAtItsIncrement)
{
    // 65536 / 4096 = 16 samples per cycle. The first sample plays phase 4096, a sixteenth of a
    // cycle: 0.5 * 0.3827 = 0.191.
    Osc(1, 4096, 0.5f);
    const std::vector<float> out = Render(64);
    for (int n = 0; n < 64; ++n)
    {
        SCOPED_TRACE(n);
        // The phase advances before the read: sample n plays phase (n + 1) * 4096.
        EXPECT_NEAR(out[n], 0.5 * std::sin(2.0 * std::numbers::pi * (n + 1) / 16.0), 1e-5);
        if (n >= 16)
        {
            // Exact equality holds because the phase is an integer and 16 * 4096 is exactly one
            // cycle, so the same table point is read again.
            EXPECT_EQ(out[n], out[n - 16]);
        }
    }
}

TEST_F(VoiceRender, PitchIsOneCyclePer65536OverTheIncrement)
{
    for (int inc : {163, 326, 1000, 4000})
    {
        SCOPED_TRACE(inc);
        s->OscPhase[kVoice][1] = 0;
        Osc(1, inc, 1.0f);
        // Over 4 * 65536 samples an increment of inc completes 4 * inc cycles, 652 for 163.
        // Rounding the increment or dropping fractions of it would show up as missing cycles.
        const int n = 65536 * 4;
        const std::vector<float> out = Render(n);
        int rising = 0;
        for (int i = 1; i < n; ++i)
        {
            // Strict on one side and inclusive on the other, so a sample of exactly 0 counts as
            // one crossing, not two or none.
            rising += out[i - 1] < 0.0f && out[i] >= 0.0f ? 1 : 0;
        }
        EXPECT_NEAR(rising, 4 * inc, 1);
    }
}

struct PairCase
{
    const char* name;
    int first; // oscillator 1 (path 1) or 3 (path 2)
    bool ring;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, so it
// has to stay in the namespace of PairCase.
void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class VoicePairs : public VoiceRender, public ::testing::WithParamInterface<PairCase>
{
};

TEST_P(VoicePairs, SumAndRingGiveTheirPartials)
{
    const PairCase& c = GetParam();
    const int a = c.first;
    // The tones land on bins 64 and 160, their difference on 96 and their sum on 224. The four
    // bins are distinct, so no partial can hide another.
    const int incA = 1024;
    const int incB = 2560;
    Osc(a, incA, 0.5f);
    Osc(a + 1, incB, 0.25f);
    (a == 1 ? s->RingMod1 : s->RingMod2) = c.ring ? 1 : 0;
    const std::vector<float> out = Render(kWindow);

    const int fa = Bin(incA);
    const int fb = Bin(incB);
    // Ring: sin a * sin b is half the difference and half the sum tone.
    const double atA = c.ring ? 0.0 : 0.5;
    const double atB = c.ring ? 0.0 : 0.25;
    const double mixed = c.ring ? 0.5 * 0.25 / 2.0 : 0.0;
    EXPECT_NEAR(Amplitude(out, fa), atA, 1e-4);
    EXPECT_NEAR(Amplitude(out, fb), atB, 1e-4);
    EXPECT_NEAR(Amplitude(out, fb - fa), mixed, 1e-4);
    EXPECT_NEAR(Amplitude(out, fb + fa), mixed, 1e-4);

    // One silent oscillator silences a ring pair, not a sum.
    s->OscGain[kVoice][a + 1] = 0.0f;
    // This continues from the phases of the first window, which does not matter because Amplitude
    // ignores phase.
    const std::vector<float> one = Render(kWindow);
    EXPECT_NEAR(Amplitude(one, fa), c.ring ? 0.0 : 0.5, 1e-4);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(BothPaths, VoicePairs,
                         ::testing::Values(PairCase{"path1_sum", 1, false},
                                           PairCase{"path1_ring", 1, true},
                                           PairCase{"path2_sum", 3, false},
                                           PairCase{"path2_ring", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceRender, HardSyncRestartsTheSecondOscillatorWhenTheFirstWraps)
{
    for (int first : {1, 3})
    {
        SCOPED_TRACE(first);
        const int second = first + 1;
        Osc(first, 4096, 0.0f); // wraps every 16 samples
        Osc(second, 1000, 1.0f);
        // With no sync, 160 steps of 1000 would leave the phase at 160000 - 2 * 65536 = 28928
        // instead of the 1000 checked below.
        s->SyncAmount[second] = 0.0f;
        s->OscPhase[kVoice][first] = 0;
        s->OscPhase[kVoice][second] = 0;
        // Path 2 runs only while its gains sum above 0.001.
        s->OscGain[kVoice][first] = first == 3 ? 0.01f : 0.0f;

        const std::vector<float> out = Render(160);
        // The first oscillator wrapped in the last sample: the second restarted from its own
        // increment, and the pair repeats at the first oscillator's period.
        EXPECT_EQ(s->OscPhase[kVoice][second], 1000);
        // The start is not yet periodic: sample 0 plays the second oscillator at 1000, but sample
        // 16 plays it at 2000, because sample 15 was the restart. From 32 on, both compared
        // samples lie after the first wrap.
        for (int n = 32; n < 160; ++n)
        {
            SCOPED_TRACE(n);
            ASSERT_EQ(out[n], out[n - 16]);
        }
    }
}

TEST_F(VoiceRender, SyncAmountScalesTheSecondPhaseAtTheWrap)
{
    struct Case
    {
        float amount;
        int phaseAfterWrap; // second oscillator's phase after the wrap sample
    };
    // Before the wrap sample oscillator 2 stands at 15 * 1000; the wrap scales it, then it
    // advances by its own 1000.
    const Case cases[] = {{0.0f, 1000}, {0.5f, 8500}, {1.0f, 16000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.amount);
        Osc(1, 4096, 0.0f);
        Osc(2, 1000, 1.0f);
        s->OscPhase[kVoice][1] = 0;
        s->OscPhase[kVoice][2] = 0;
        s->SyncAmount[2] = c.amount;
        // After 15 samples oscillator 1 stands at 15 * 4096 = 61440, one step short of the cycle,
        // so the next sample is the one that wraps.
        Render(15);
        ASSERT_EQ(s->OscPhase[kVoice][2], 15000);
        Render(1);
        EXPECT_EQ(s->OscPhase[kVoice][1], 0);
        EXPECT_EQ(s->OscPhase[kVoice][2], c.phaseAfterWrap);
    }
}

TEST_F(VoiceRender, PhaseModulationGivesBesselSidebands)
{
    const int carrierInc = 4096;  // bin 256
    const int modulatorInc = 512; // bin 32
    for (double beta : {0.5, 1.0, 2.4})
    {
        SCOPED_TRACE(beta);
        Osc(1, modulatorInc, 0.0f); // heard only through the phase of oscillator 2
        // Oscillator 1 is also the sync source of this oscillator. The sync amount of 1 from SetUp
        // keeps its wraps from disturbing the carrier.
        Osc(2, carrierInc, 1.0f);
        s->FmSourceSel[2] = 1;
        // A depth of 65536 / 2 pi moves the phase one radian per unit of source.
        s->FmDepth[kVoice][2] = static_cast<float>(beta * 65536.0 / (2.0 * std::numbers::pi));
        // This window is thrown away. Its first sample is modulated by a source value left from
        // before the new depth, while the second window starts in the repeating state.
        Render(kWindow, true);
        const std::vector<float> out = Render(kWindow, true);
        for (int k = 0; k <= 4; ++k)
        {
            SCOPED_TRACE(k);
            // The lower sidebands of odd k have the opposite sign. Amplitude gives magnitudes, so
            // both sides are compared with the same absolute value. At 2.4 the carrier itself
            // nearly vanishes, since J0 has a zero near 2.405.
            const double expected = std::abs(std::cyl_bessel_j(static_cast<double>(k), beta));
            EXPECT_NEAR(Amplitude(out, Bin(carrierInc) + k * Bin(modulatorInc)), expected, 5e-3);
            EXPECT_NEAR(Amplitude(out, Bin(carrierInc) - k * Bin(modulatorInc)), expected, 5e-3);
        }
    }
}

TEST_F(VoiceRender, PhaseOffsetsRoundTheDepthTimesThePreviousSourceToEven)
{
    struct Case
    {
        float depth;
        float source;
        int offset;
    };
    // 1.5 and 2.5 both give 2, which tells rounding to even apart from rounding halves up or away
    // from zero; either of those would turn 2.5 into 3.
    const Case cases[] = {
        {3.0f, 0.5f, 2},   {5.0f, 0.5f, 2},    {-3.0f, 0.5f, -2},
        {7.0f, 0.5f, 4},   {1000.4f, 1.0f, 1000}, {-32676.0f, 2.0f, -65352},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.depth << " x " << c.source);
        s->FmSourceSel[3] = 5; // path 1's filter output
        s->FmDepth[kVoice][3] = c.depth;
        // Set just before the render, which reads it for the offset and then overwrites it with
        // the new output.
        s->FmSourceValue[kVoice][5] = c.source;
        RenderVoiceFM(*s, kVoice);
        EXPECT_EQ(s->FmOffset[kVoice][3], c.offset);
        // The next sample's source is this sample's path 1 output.
        EXPECT_EQ(s->FmSourceValue[kVoice][5], s->Slots[kVoice].SlotOut);
    }

    // Sources past 1..6 read the nearest source.
    s->FmDepth[kVoice][1] = 10.0f;
    // The two sources differ so that the offset shows which was read: selection 0 gives 10 * 0.3 =
    // 3, selection 50 gives 10 * -0.7 = -7.
    s->FmSourceValue[kVoice][1] = 0.3f;
    s->FmSourceValue[kVoice][6] = -0.7f;
    s->FmSourceSel[1] = 0;
    RenderVoiceFM(*s, kVoice);
    EXPECT_EQ(s->FmOffset[kVoice][1], 3);
    s->FmSourceSel[1] = 50;
    // Written again so that the result does not depend on what the previous render stored there.
    s->FmSourceValue[kVoice][6] = -0.7f;
    RenderVoiceFM(*s, kVoice);
    EXPECT_EQ(s->FmOffset[kVoice][1], -7);
}

TEST_F(VoiceRender, PhasesStayOnTheCycleWhateverTheIncrementsAndOffsets)
{
    Osc(1, -100, 1.0f);
    // 2^30 is a multiple of 65536, so this phase does not move, while the sum before wrapping is
    // still huge.
    Osc(2, 1 << 30, 1.0f);
    Osc(3, -2147483647, 1.0f);
    Osc(4, 70000, 1.0f);
    for (int osc = 1; osc <= kOscCount; ++osc)
    {
        s->FmSourceSel[osc] = osc;
        s->FmDepth[kVoice][osc] = -1e9f;
    }
    // Times the depth of -1e9 this is -1e39, beyond the range of a float and far beyond an int.
    // The starting phase below is off the cycle as well.
    s->FmSourceValue[kVoice][1] = 1e30f;
    s->OscPhase[kVoice][1] = -5;
    for (int n = 0; n < 256; ++n)
    {
        // Plain and modulated rendering alternate on the same state, so both must wrap the phases
        // they share.
        n % 2 ? RenderVoiceFM(*s, kVoice) : RenderVoice(*s, kVoice);
        for (int osc = 1; osc <= kOscCount; ++osc)
        {
            ASSERT_GE(s->OscPhase[kVoice][osc], 0);
            ASSERT_LE(s->OscPhase[kVoice][osc], 65535);
        }
        ASSERT_TRUE(std::isfinite(s->VoiceOut[kVoice]));
    }
    // (-5 - 256 * 100) mod 65536: a negative increment runs the phase backwards.
    EXPECT_EQ(s->OscPhase[kVoice][1], 39931);
}

TEST(PhaseDistort, BreakpointMovesTheMiddleOfTheCycle)
{
    struct Case
    {
        const char* name;
        int phase;
        float breakpoint;
        int expected;
    };
    // The slopes are derived as in the pulse width test. The 0.001 keeps the divisors away from 0
    // at breakpoints 0 and 1, where the steep slope becomes 1000 or 500.
    const auto distort = [](int phase, float bp) {
        return PhaseDistort(phase, bp, 1.0f / (2.0f * bp + 0.001f),
                            1.0f / ((1.0f - bp + 0.001f) * 2.0f));
    };
    // At a half the slope is 1 / 1.001, which would turn 12345 into about 12333. The expected
    // value is the phase itself, so a half has to bypass the slopes.
    const Case cases[] = {
        {"half leaves the phase", 12345, 0.5f, 12345},
        {"half leaves the top", 65535, 0.5f, 65535},
        {"a quarter sends a quarter to half", 16384, 0.25f, 32768},
        {"zero stays", 0, 0.25f, 0},
        {"three quarters sends three quarters to half", 49152, 0.75f, 32769},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(distort(c.phase, c.breakpoint), c.expected);
    }
    // Monotone over the cycle, and always on it, even for breakpoints no update produces.
    for (float bp : {0.001f, 0.3f, 0.999f, 0.0f, 1.0f, -2.0f, 3.0f,
                     std::numeric_limits<float>::quiet_NaN()})
    {
        SCOPED_TRACE(bp);
        int last = 0;
        for (int phase = 0; phase < 65536; phase += 7)
        {
            const int d = distort(phase, bp);
            ASSERT_GE(d, 0);
            ASSERT_LE(d, 65535);
            // Outside this range a slope can be negative, as 1 / -3.999 for -2, so only the range
            // is checked there. NaN fails both comparisons and takes the same way.
            if (bp > 0.0f && bp < 1.0f)
            {
                ASSERT_GE(d, last);
            }
            last = d;
        }
    }
}

TEST_F(VoiceRender, PulseWidthSetsTheSquaresDutyCycle)
{
    // The square is low for the first half of its table. Distortion moves that halfway point to
    // the breakpoint, so the low share of a cycle equals the breakpoint: 0.25 gives 64 of 256
    // samples.
    Wave(1, 4);
    Osc(1, 256, 1.0f); // 256 samples per cycle
    s->PwmOn[1] = 1;
    for (float bp : {0.25f, 0.5f, 0.7f})
    {
        SCOPED_TRACE(bp);
        // The breakpoint and its two slopes belong together and must be changed together; a stale
        // slope would bend the cycle for another breakpoint.
        s->PwmBreakpoint[1] = bp;
        s->PwmSlopeBefore[1] = 1.0f / (2.0f * bp + 0.001f);
        s->PwmSlopeAfter[1] = 1.0f / ((1.0f - bp + 0.001f) * 2.0f);
        const std::vector<float> out = Render(256 * 16);
        int low = 0;
        for (float x : out)
        {
            low += x < 0.0f ? 1 : 0;
        }
        EXPECT_NEAR(static_cast<double>(low) / static_cast<double>(out.size()), bp, 0.01);
    }
}

class VoiceShaper : public VoiceRender
{
protected:
    void SetUp() override
    {
        // Must come first, since it switches both shaper selections off and would undo the ones
        // made below.
        VoiceRender::SetUp();
        // Curve 0 a ramp whose value names its point: point j holds j / 16384.
        for (int j = 0; j < kOscTableLength; ++j)
        {
            s->ShaperCurves[0][j] = static_cast<float>(j) / 16384.0f;
        }
        s->ShaperOn[1] = 1;
        s->ShaperOn[2] = 1;
        s->ShaperSel1 = 0;
        s->ShaperSel2 = 0;
    }

    // A constant pair signal x on path p.
    float Shaped(int path, float x, float mix)
    {
        const int osc = path == 1 ? 1 : 3;
        // A constant table gives the same sample at any phase, so one render is enough, and x may
        // lie beyond 1.
        std::fill(std::begin(s->OscTable[osc]), std::end(s->OscTable[osc]), x);
        // All four gains are cleared before one is raised, so neither the pair's other oscillator
        // nor a path left on by an earlier case adds to the output.
        Osc(1, 0, 0.0f);
        Osc(2, 0, 0.0f);
        Osc(3, 0, 0.0f);
        Osc(4, 0, 0.0f);
        s->OscGain[kVoice][osc] = 1.0f;
        s->ShaperMix[kVoice][path] = mix;
        RenderVoice(*s, kVoice);
        return s->VoiceOut[kVoice];
    }
};

TEST_F(VoiceShaper, TheMixScalesBothTheLookupAndTheCrossfade)
{
    struct Case
    {
        const char* name;
        int path;
        float x;
        float mix;
        float expected;
    };
    // The expected value is the curve at point |x| * scale * mix / 16 with the sign of x, plus x *
    // (1 - mix).
    const Case cases[] = {
        // 0.5 * 65536 * 1 / 16 = point 2048 = 0.125, replacing x.
        {"full mix replaces", 1, 0.5f, 1.0f, 0.125f},
        // point 1024 = 0.0625, plus half of x.
        {"half mix blends", 1, 0.5f, 0.5f, 0.0625f + 0.25f},
        {"negative input takes the curve's sign", 1, -0.5f, 1.0f, -0.125f},
        {"no mix reads point 0 and keeps x", 1, 0.5f, 0.0f, 0.5f},
        // 0.99999 * 65536 rounds to 65535: past the shaper on path 1 ...
        {"near one passes path 1", 1, 0.99999f, 1.0f, 0.99999f},
        // ... while path 2 scales by 65535: 65534 / 16 = point 4095.
        {"near one is shaped on path 2", 2, 0.99999f, 1.0f, 4095.0f / 16384.0f},
        {"above one passes", 2, 1.5f, 1.0f, 1.5f},
        // A mix past 1 would read past the curve: it reads the last point, 0, minus 2 x.
        {"mix past one stays on the curve", 1, 0.5f, 3.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Neighbouring points differ by 1 / 16384, about 6e-5, so reading a point too high or too
        // low fails.
        EXPECT_NEAR(Shaped(c.path, c.x, c.mix), c.expected, 1e-6);
    }
}

TEST_F(VoiceShaper, CurvesOutsideTheEightLeaveThePathUnshaped)
{
    // The shaper stays switched on and the mix full, so the selection alone must bypass it; curve
    // 0 would give 0.125. Used as an index, these values would read outside the curves.
    for (int sel : {kCurveOff, 9, 49, -1})
    {
        SCOPED_TRACE(sel);
        s->ShaperSel1 = sel;
        EXPECT_NEAR(Shaped(1, 0.5f, 1.0f), 0.5f, 1e-6);
    }
}

TEST_F(VoiceRender, DriveAndPathGainsShapeTheVoiceOutput)
{
    struct Case
    {
        const char* name;
        float drive;
        float keyGain;
        float filterGain;
        float expected;
    };
    // The 1.5 below is 3 * 0.5. The same curve at 1.01 would give 1.005 / 1.505, about 0.67, so
    // the drive has to exceed that threshold before it acts. The last case is 0.5 * 0.5 * 3.
    const Case cases[] = {
        {"drive at the threshold passes", 1.01f, 1.0f, 1.0f, 0.5f},
        // (0.5 + 1.5) / (1 + 1.5)
        {"drive 3 saturates", 3.0f, 1.0f, 1.0f, 0.8f},
        {"gains multiply", 0.0f, 0.5f, 3.0f, 0.75f},
    };
    std::fill(std::begin(s->OscTable[1]), std::end(s->OscTable[1]), 0.5f);
    Osc(1, 0, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->Drive1[kVoice] = c.drive;
        s->KeyGain1[kVoice] = c.keyGain;
        s->Filter1Gain = c.filterGain;
        RenderVoice(*s, kVoice);
        EXPECT_NEAR(s->VoiceOut[kVoice], c.expected, 1e-6);
    }
}

TEST_F(VoiceRender, SilentPath2NeitherAdvancesNorFeedsItsSources)
{
    struct Case
    {
        float gain3;
        float gain4;
        bool runs;
    };
    // The sum of the gains decides, and it must exceed 0.001: twice 0.0005 is not enough, and
    // either oscillator alone can start the path.
    const Case cases[] = {{0.001f, 0.0f, false}, {0.0005f, 0.0005f, false},
                          {0.0011f, 0.0f, true}, {0.0f, 0.5f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.gain3 << " + " << c.gain4);
        Osc(3, 1000, c.gain3);
        Osc(4, 3000, c.gain4);
        s->OscPhase[kVoice][3] = 0;
        s->OscPhase[kVoice][4] = 0;
        // A marker the oscillator would not produce here: at phase 1000 the sine is about 0.095,
        // so the marker survives only if the path did not run.
        s->FmSourceValue[kVoice][3] = 0.25f;
        RenderVoiceFM(*s, kVoice);
        EXPECT_EQ(s->OscPhase[kVoice][3], c.runs ? 1000 : 0);
        EXPECT_EQ(s->OscPhase[kVoice][4], c.runs ? 3000 : 0);
        EXPECT_EQ(s->FmSourceValue[kVoice][3] == 0.25f, !c.runs);
    }
}

} // namespace
