// The filter bank driven as the render loop drives it: responses, tuning, state and guards.
#include "plugin/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double kTau = 6.283185307179586;
constexpr int kBins = 8192;      // analysis length: test tones sit on exact bins
constexpr int kSettle = 65536;   // samples before a steady-state measurement
// Slot 20 is absent from this list, which leaves it free to serve as the reference slot in the
// shared-rotation test below.
constexpr int kUsedSlots[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 24, 25, 26};

// The gain must be above zero, since a gain of 0 answers minus infinity. Halving a gain lowers the
// result by about 6.02 dB.
double Db(double gain)
{
    return 20.0 * std::log10(gain);
}

// The transfer functions written from the difference equations, evaluated on the unit circle
// at w radians per sample from the coefficients the slot stores.
std::complex<double> BiquadResponse(const FilterSlot& f, double w)
{
    // Multiplying by e^(-jw) is a delay of one sample at this frequency, so z1 and z2 stand for
    // the one- and two-sample-old terms.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(f.BiquadB[0]) + double(f.BiquadB[1]) * z1
        + double(f.BiquadB[2]) * z2;
    // The leading denominator coefficient is taken as 1 and BiquadA[0] is not read. The plus signs
    // here mean that the difference equation subtracts the two feedback terms.
    const std::complex<double> den = 1.0 + double(f.BiquadA[1]) * z1 + double(f.BiquadA[2]) * z2;
    return num / den;
}

// Four stages p(1 + z^-1) / (1 + k z^-1) inside a one-sample feedback loop of gain r.
std::complex<double> LadderResponse(const FilterSlot& f, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> g = double(f.LadderP) * (1.0 + z1) / (1.0 + double(f.LadderK) * z1);
    const std::complex<double> g3 = g * g * g;
    const std::complex<double> g4 = g3 * g;
    const double r = f.LadderR;
    // x0 is what enters the first stage: the input less r times the fourth stage's output of one
    // sample before. Solving x0 = 1 - r * z1 * g4 * x0 for a unit input gives this quotient.
    const std::complex<double> x0 = 1.0 / (1.0 + r * z1 * g4);
    // Each case mixes the stage outputs y3 = x0 * g3 and y4 = x0 * g4. Type 5 is y4 and type 7 is
    // 3 * (y3 - y4). Types 6 and 8 start from x0 - r * y4, which takes off the current y4 on top
    // of the one-sample-old feedback already inside x0, and then subtract y4 or 3 * (y3 - y4).
    switch (f.SlotType)
    {
    case 5:
        return x0 * g4;
    case 6:
        return x0 * (1.0 - (1.0 + r) * g4);
    case 7:
        return 3.0 * x0 * g3 * (1.0 - g);
    default:
        return x0 * (1.0 - r * g4 - 3.0 * g3 * (1.0 - g));
    }
}

// The response of y[n] = x[n - D] + g * y[n - D]. Where w * D is a whole number of turns the gain
// peaks at 1 / (1 - g); half a turn away it drops to 1 / (1 + g).
std::complex<double> CombResponse(const FilterSlot& f, double w)
{
    const std::complex<double> zd = std::polar(1.0, -w * f.CombDelay);
    return zd / (1.0 - double(f.CombFeedback) * zd);
}

// Meant for types 1 to 8, 11 and 12. Types 9 and 10 would fall through to the comb formula, which
// cannot describe them: a ring modulator moves energy to other frequencies, so no single gain at w
// exists.
double AnalyticGain(const FilterSlot& f, double w)
{
    if (f.SlotType <= 4)
    {
        return std::abs(BiquadResponse(f, w));
    }
    if (f.SlotType <= 8)
    {
        return std::abs(LadderResponse(f, w));
    }
    return std::abs(CombResponse(f, w));
}

// Amplitude of the component at an exact bin of a block.
double Amplitude(const std::vector<float>& y, int bin)
{
    const double w = kTau * bin / double(y.size());
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n)
    {
        sum += double(y[n]) * std::polar(1.0, -w * double(n));
    }
    // A real sine splits evenly between its bin and the mirrored one, so a unit sine sums to N / 2
    // and needs the factor 2 / N. This holds for bins strictly between 0 and N / 2. Taking the
    // magnitude makes the result independent of the phase at which the block starts.
    return 2.0 * std::abs(sum) / double(y.size());
}

// Every test gets a new engine at 44.1 kHz, but loops inside a test reuse it. They therefore
// assign a fresh FilterSlot before each case, so that history from the previous case cannot leak
// into the next measurement.
class FilterBankTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = std::make_unique<EngineState>();
        s->EngineSampleRate = 44100.0f;
        // Exactly one sine cycle without a repeated end point, so a phase that wraps from the last
        // entry to entry 0 continues smoothly. The ring modulator test relies on this table being
        // a pure sine.
        for (int i = 0; i < kWaveTableLength; ++i)
        {
            s->WaveTable[0][i] = float(std::sin(kTau * i / kWaveTableLength));
        }
    }

    // The render loop advances the shared history position once per sample, before any slot.
    void Rotate()
    {
        // RotCounter cycles 0, 1, 2, and the other tables turn it into indices of a three-entry
        // history. From counter 0, successive calls give the current index 1, 0, 2, 1. At the
        // third call the current index is 2, the previous one 0 and the one before that 1, so
        // yesterday's current entry becomes today's previous one without moving any data.
        static constexpr int kNext[3] = {1, 2, 0};
        static constexpr int kCur[3] = {2, 1, 0};
        static constexpr int kPrev1[3] = {0, 2, 1};
        static constexpr int kPrev2[3] = {1, 0, 2};
        s->RotCounter = kNext[s->RotCounter];
        // The three lookups must use the counter after it has advanced; with the old value the
        // indices would lag a sample behind it.
        s->RotCur = kCur[s->RotCounter];
        s->RotPrev1 = kPrev1[s->RotCounter];
        s->RotPrev2 = kPrev2[s->RotCounter];
    }

    // Rotates the shared history once per call, so it suits a test that runs one slot at a time.
    // To run several slots within the same sample, call Rotate once and then FilterSample for each
    // slot, or the slots would see their histories shifted more than once.
    float Step(int slot, float x)
    {
        Rotate();
        FilterSample(*s, slot, x);
        return s->Slots[slot].SlotOut;
    }

    // Runs a unit sine on an exact bin of kBins through the slot; answers the last kBins
    // outputs after settle samples.
    std::vector<float> RunSine(int slot, int bin, int settle = kSettle, int length = kBins)
    {
        const double w = kTau * bin / length;
        std::vector<float> out(length);
        // The tone runs without a break from the settling part into the recorded part. The settle
        // count need not be a multiple of length, because Amplitude ignores phase.
        for (int n = 0; n < settle + length; ++n)
        {
            const float y = Step(slot, float(std::sin(w * n)));
            if (n >= settle)
            {
                out[n - settle] = y;
            }
        }
        return out;
    }

    // Long enough for the start of the tone to die away: a narrow biquad's pole pair has the
    // radius sqrt(a2), and its transient falls to 1e-7 after log(1e-7) / log(radius) samples.
    double MeasuredGain(int slot, int bin)
    {
        int settle = kSettle;
        const FilterSlot& f = s->Slots[slot];
        // Only a second coefficient strictly between 0 and 1 gives a usable radius; at 1 the
        // logarithm would be 0 and the division below would have no finite result.
        if (f.SlotType >= 1 && f.SlotType <= 4 && f.BiquadA[2] > 0.0f && f.BiquadA[2] < 1.0f)
        {
            const double radius = std::sqrt(double(f.BiquadA[2]));
            // With a2 = 0.9998 the radius is about 0.9999, and the wait grows to roughly 161,000
            // samples in place of the default 65,536.
            settle = std::max(settle, int(std::log(1e-7) / std::log(radius)));
        }
        return Amplitude(RunSine(slot, bin, settle), bin);
    }

    std::vector<float> RunImpulse(int slot, int length)
    {
        std::vector<float> out(length);
        for (int n = 0; n < length; ++n)
        {
            out[n] = Step(slot, n == 0 ? 1.0f : 0.0f);
        }
        return out;
    }

    // Rounds to the nearest analysis bin, so the tone actually played can differ a little from hz.
    // At 44.1 kHz, 1000 Hz gives 185.76, hence bin 186, which is about 1001.3 Hz.
    int BinOf(double hz) const
    {
        return int(std::lround(hz * kBins / s->EngineSampleRate));
    }

    std::unique_ptr<EngineState> s;
};

std::string Describe(int type, float cutoff, float q)
{
    return "type " + std::to_string(type) + " cutoff " + std::to_string(cutoff) + " Q "
        + std::to_string(q);
}

} // namespace

TEST_F(FilterBankTest, SineResponseMatchesTheTransferFunctionOfTheStoredCoefficients)
{
    const int types[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float cutoffs[] = {150.0f, 1000.0f, 6000.0f};
    const float qs[] = {0.0f, 0.5f, 0.9f};
    const double probes[] = {0.25, 1.0, 3.0}; // times the cutoff, all below half the rate
    for (int type : types)
    {
        for (float cutoff : cutoffs)
        {
            for (float q : qs)
            {
                for (double probe : probes)
                {
                    SCOPED_TRACE(Describe(type, cutoff, q) + " at x" + std::to_string(probe));
                    s->Slots[0] = FilterSlot{};
                    CalcFilterCoeffs(*s, 0, type, cutoff, q);
                    const int bin = BinOf(cutoff * probe);
                    // The expected gain is taken at the frequency of the rounded bin, not at
                    // cutoff * probe, so rounding adds no error to the comparison.
                    const double expected = AnalyticGain(s->Slots[0], kTau * bin / kBins);
                    // The tolerance is 0.2 percent of the gain plus a fixed floor. Without the
                    // floor, a gain near zero deep in a stop band would demand more precision than
                    // float samples offer.
                    EXPECT_NEAR(MeasuredGain(0, bin), expected, 2e-3 * expected + 1e-5);
                }
            }
        }
    }
}

TEST_F(FilterBankTest, CombResponseMatchesItsDelayAndFeedback)
{
    struct Case
    {
        int type;
        float cutoff;
        float q;
    };
    const Case cases[] = {{11, 2000.0f, 0.2f}, {11, 5000.0f, 0.9f}, {12, 2000.0f, 0.6f},
                          {12, 800.0f, 0.0f}};
    for (const Case& c : cases)
    {
        // With cutoff 2000 the delay is 22 samples. Bin 186 then turns the phase by almost exactly
        // half a cycle per pass (186 * 22 / 8192 = 0.4995), the bottom of a dip, and bin 371 by
        // almost a whole cycle, the top of a peak.
        for (int bin : {37, 186, 371, 1000})
        {
            SCOPED_TRACE(Describe(c.type, c.cutoff, c.q) + " bin " + std::to_string(bin));
            s->Slots[0] = FilterSlot{};
            CalcFilterCoeffs(*s, 0, c.type, c.cutoff, c.q);
            const double expected = AnalyticGain(s->Slots[0], kTau * bin / kBins);
            EXPECT_NEAR(MeasuredGain(0, bin), expected, 2e-3 * expected + 1e-5);
        }
    }
}

// The 6 dB slope of type 6 follows from its mix. Far below the cutoff each stage is close to 1 -
// jwT, so four of them give about 1 - 4jwT, and subtracting that from 1 leaves a term proportional
// to w, which doubles per octave.
TEST_F(FilterBankTest, SlopesPerOctaveOfTheTwelveAndTwentyFourDecibelTypes)
{
    // gain change from the first probe to one octave above it, in dB
    struct Case
    {
        const char* name;
        int type;
        float cutoff;
        double probeHz;
        double slopeDb;
        double toleranceDb;
    };
    const Case cases[] = {
        {"12 dB low-pass above its cutoff", 1, 300.0f, 2400.0, -12.0, 0.5},
        {"12 dB high-pass below its cutoff", 2, 8000.0f, 500.0, 12.0, 0.5},
        {"24 dB low-pass above its cutoff", 5, 300.0f, 2400.0, -24.0, 1.0},
        // x1 - y4 leaves the input minus a four-pole low-pass: first order below the cutoff
        {"24 dB high-pass below its cutoff, as its output mix gives", 6, 8000.0f, 250.0, 6.0, 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->Slots[0] = FilterSlot{};
        CalcFilterCoeffs(*s, 0, c.type, c.cutoff, 0.0f);
        const int bin = BinOf(c.probeHz);
        const double low = MeasuredGain(0, bin);
        // Doubling the bin, not the frequency in Hz, keeps the two probes exactly one octave apart
        // after rounding.
        const double high = MeasuredGain(0, 2 * bin);
        EXPECT_NEAR(Db(high) - Db(low), c.slopeDb, c.toleranceDb);
    }
}

TEST_F(FilterBankTest, PassBandsAreAtUnityGain)
{
    struct Case
    {
        const char* name;
        int type;
        float cutoff;
        double probeHz;
    };
    const Case cases[] = {
        {"12 dB low-pass well below its cutoff", 1, 8000.0f, 100.0},
        {"12 dB high-pass well above its cutoff", 2, 100.0f, 8000.0},
        {"24 dB low-pass well below its cutoff", 5, 8000.0f, 100.0},
        {"12 dB band-reject far from its centre", 4, 1000.0f, 10000.0},
        {"24 dB band-reject far below its centre", 8, 8000.0f, 50.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->Slots[0] = FilterSlot{};
        CalcFilterCoeffs(*s, 0, c.type, c.cutoff, 0.0f);
        // A tolerance of 0.1 dB allows the gain to be off by about 1.2 percent.
        EXPECT_NEAR(Db(MeasuredGain(0, BinOf(c.probeHz))), 0.0, 0.1);
    }
}

TEST_F(FilterBankTest, BandPassPeaksAtItsCentreAndWidensWithQ)
{
    const int centreBin = 186;
    // Bin 186 lies at about 1001.29 Hz. The design adds 1 to the cutoff, so passing 1000.29 puts
    // the centre on the bin itself, where the peak and the notch can be measured without an
    // offset.
    const float cutoff = float(centreBin * 44100.0 / kBins) - 1.0f; // f = cutoff + 1
    double previousOctaveGain = 0.0;
    for (float q : {0.1f, 0.5f, 0.9f})
    {
        SCOPED_TRACE("Q " + std::to_string(q));
        s->Slots[0] = FilterSlot{};
        CalcFilterCoeffs(*s, 0, 3, cutoff, q);
        EXPECT_NEAR(Db(MeasuredGain(0, centreBin)), 0.0, 0.05);
        const double octaveGain = MeasuredGain(0, 2 * centreBin);
        EXPECT_LT(octaveGain, 0.9);
        // Each step in Q must raise the gain one octave above the centre by more than a fifth,
        // which is how the widening shows. The first pass compares against 0 and only needs a
        // positive gain.
        EXPECT_GT(octaveGain, previousOctaveGain * 1.2);
        previousOctaveGain = octaveGain;

        // The band-reject type with the same tuning must remove the very tone that the band-pass
        // type passes at unity, down to less than a hundredth of its level.
        s->Slots[1] = FilterSlot{};
        CalcFilterCoeffs(*s, 1, 4, cutoff, q);
        EXPECT_LT(Db(MeasuredGain(1, centreBin)), -40.0);
    }
}

TEST_F(FilterBankTest, TwelveDecibelLowPassResonanceFollowsQ)
{
    // q 0.001 damps with sqrt(8) x 0.999: no peak; q 0.999 leaves sqrt(8) x 0.001: a tall one
    CalcFilterCoeffs(*s, 0, 1, 1000.0f, 0.0f);
    double flatPeak = 0.0;
    for (int bin = 1; bin < kBins / 2; ++bin)
    {
        flatPeak = std::max(flatPeak, AnalyticGain(s->Slots[0], kTau * bin / kBins));
    }
    // A second-order low-pass rises above its pass band only when its damping is below sqrt(2),
    // and sqrt(8) * 0.999 is about 2.83.
    EXPECT_LE(flatPeak, 1.0);

    CalcFilterCoeffs(*s, 0, 1, 1000.0f, 1.0f);
    double resonantPeak = 0.0;
    // This grid is eight times finer than the one above, about 0.67 Hz per step up to half the
    // rate. A damping near 0.0028 makes the peak only some 3 Hz wide, so steps of 5.4 Hz could
    // pass over its top. Its height is about 1 / 0.0028, or 51 dB.
    for (int bin = 1; bin < 4 * kBins; ++bin)
    {
        resonantPeak = std::max(resonantPeak, AnalyticGain(s->Slots[0], kTau * bin / (8 * kBins)));
    }
    EXPECT_GT(Db(resonantPeak), 40.0);
}

TEST_F(FilterBankTest, EveryBiquadAndLadderTypeRingsOutAtFullResonance)
{
    for (float rate : {44100.0f, 192000.0f})
    {
        for (int type = 1; type <= 8; ++type)
        {
            for (float cutoff : {0.0f, 100.0f, 1000.0f, 5000.0f, 10000.0f, 1e6f})
            {
                SCOPED_TRACE("rate " + std::to_string(rate) + " " + Describe(type, cutoff, 1.0f));
                s->EngineSampleRate = rate;
                s->Slots[0] = FilterSlot{};
                CalcFilterCoeffs(*s, 0, type, cutoff, 1.0f);
                // 200,000 samples are about 4.5 seconds at 44.1 kHz but just over one second at
                // 192 kHz, so the higher rate leaves the least time to ring out.
                const std::vector<float> y = RunImpulse(0, 200000);
                float peak = 0.0f;
                float tail = 0.0f;
                for (std::size_t n = 0; n < y.size(); ++n)
                {
                    peak = std::max(peak, std::fabs(y[n]));
                    // Collects the last 1000 samples. A pole on or outside the unit circle would
                    // sustain or grow its ringing and show up in this window, even if the peak
                    // stayed low.
                    if (n + 1000 >= y.size())
                    {
                        tail = std::max(tail, std::fabs(y[n]));
                    }
                }
                EXPECT_LT(peak, 10.0f);
                EXPECT_LT(tail, 1e-3f);
            }
        }
    }
}

TEST_F(FilterBankTest, CombsEchoAtTheTunedPeriodAndDecayByTheFourthRootOfQ)
{
    // cutoff: the note's frequency as the loop passes it for tuned types; period worked out as
    // floor(rate / (cutoff + 1.001)) within 2..8190
    struct Case
    {
        const char* name;
        float sampleRate;
        float cutoff;
        int period;
    };
    // The A4 case depends on the extra 0.001: 44100 / 441 is exactly 100, while 44100 / 441.001 is
    // just below it, so floor gives 99. The top-limit case is first held to 0.4 x 44100 = 17640,
    // and 44100 / 17640.001 is just under 2.5, giving 2.
    const Case cases[] = {
        {"A2 at 44.1 kHz", 44100.0f, 110.0f, 397},
        {"A3 at 44.1 kHz", 44100.0f, 220.0f, 199},
        {"A4 at 44.1 kHz", 44100.0f, 440.0f, 99},
        {"A3 at 96 kHz", 96000.0f, 220.0f, 434},
        {"lowest pitch at 192 kHz stops at the ring", 192000.0f, 13.0f, 8190},
        {"cutoff at the top limit", 44100.0f, 30000.0f, 2},
    };
    for (int type : {11, 12})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
            s->EngineSampleRate = c.sampleRate;
            s->Slots[0] = FilterSlot{};
            CalcFilterCoeffs(*s, 0, type, c.cutoff, 0.5f);
            // The extra sample makes index 3 * period, the third echo, part of the block.
            const std::vector<float> y = RunImpulse(0, 3 * c.period + 1);
            for (int n = 0; n <= 3 * c.period; ++n)
            {
                if (n != c.period && n != 2 * c.period && n != 3 * c.period)
                {
                    ASSERT_LT(std::fabs(y[n]), 1e-6f) << "sample " << n;
                }
            }
            // The first echo comes back at full level because feedback acts only from the second
            // pass on. With q 0.501 the fourth root is about 0.841, so the three echoes are about
            // 1, 0.841 and 0.708.
            EXPECT_NEAR(y[c.period], 1.0f, 1e-6f);
            // Q 0.5 gives q 0.501; each echo is the last times its fourth root
            EXPECT_NEAR(std::pow(y[2 * c.period] / y[c.period], 4.0f), 0.501f, 1e-5f);
            EXPECT_NEAR(std::pow(y[3 * c.period] / y[2 * c.period], 4.0f), 0.501f, 1e-5f);
        }
    }
}

TEST_F(FilterBankTest, RingModulatorsSplitATone)
{
    // carrier bin 4000 of 65536; cutoff 440 gives a ring step of 655 per sample at 44.1 kHz,
    // so the sidebands sit exactly 655 bins either side
    const int length = kWaveTableLength;
    for (int type : {9, 10})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        s->Slots[0] = FilterSlot{};
        CalcFilterCoeffs(*s, 0, type, 440.0f, 0.5f);
        // The step is truncated: (440 + 1) * 65536 / 44100 = 655.36 becomes 655. The bins checked
        // below are built on this number, so the case stops here if it differs.
        ASSERT_EQ(s->Slots[0].RingInc, 655);
        // the phase moves before the table is read
        EXPECT_NEAR(Step(0, 1.0f), 1.0 - 0.501 + 0.501 * std::sin(kTau * 655 / 65536), 1e-6);
        // No settling is needed, since the output depends on the current input and the table phase
        // alone. Over 65,536 samples the table phase completes exactly 655 cycles, so the
        // sidebands fall on whole bins.
        const std::vector<float> y = RunSine(0, 4000, 0, length);
        const double mix = 0.501;
        // The output is (1 - mix) * x + mix * x * table. The product of two sines is half the
        // cosine of their difference minus half the cosine of their sum, so each sideband carries
        // mix / 2, here 0.2505, and the carrier keeps 0.499.
        EXPECT_NEAR(Amplitude(y, 4000), 1.0 - mix, 1e-4);
        EXPECT_NEAR(Amplitude(y, 4655), mix / 2.0, 1e-4);
        EXPECT_NEAR(Amplitude(y, 3345), mix / 2.0, 1e-4);
        // A second harmonic in the modulating wave would put energy at this bin.
        EXPECT_LT(Amplitude(y, 4000 + 2 * 655), 1e-4);
    }
}

TEST_F(FilterBankTest, CutoffAndQLimits)
{
    struct Case
    {
        const char* name;
        int type;
        float cutoff;
        float q;
        std::int32_t combDelay;
        std::int32_t ringInc;
        float ringMix;
    };
    // The 1 is added before the limits apply, so cutoff 0 becomes 1 and is then raised to 20. The
    // comb gets floor(44100 / 20.001) = 2204, and the ring step is 20 * 65536 / 44100 = 29.7, cut
    // to 29. At the top, 0.4 * 65536 = 26214.4 gives 26214 at whatever rate is set.
    const Case cases[] = {
        {"cutoff 0 is 20 Hz", 11, 0.0f, 0.5f, 2204, 0, 0.0f},
        {"cutoff 0 is 20 Hz for the ring", 9, 0.0f, 0.5f, 2, 29, 0.501f},
        {"cutoff above the limit is 0.4 x rate", 11, 1e6f, 0.5f, 2, 0, 0.0f},
        {"cutoff above the limit is 0.4 x rate for the ring", 10, 1e6f, 0.5f, 2, 26214, 0.501f},
        {"ring at 440 Hz", 9, 440.0f, 0.5f, 2, 655, 0.501f},
        {"Q 1 is 0.999", 9, 440.0f, 1.0f, 2, 655, 0.999f},
        {"Q 0 is 0.001", 10, 440.0f, 0.0f, 2, 655, 0.001f},
        {"negative cutoff is 20 Hz", 12, -500.0f, 0.5f, 2204, 0, 0.0f},
        {"NaN cutoff is 20 Hz", 11, std::nanf(""), 0.5f, 2204, 0, 0.0f},
        {"NaN Q is 0.001", 9, 440.0f, std::nanf(""), 2, 655, 0.001f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->Slots[0] = FilterSlot{};
        CalcFilterCoeffs(*s, 0, c.type, c.cutoff, c.q);
        EXPECT_EQ(s->Slots[0].CombDelay, c.combDelay);
        EXPECT_EQ(s->Slots[0].RingInc, c.ringInc);
        EXPECT_FLOAT_EQ(s->Slots[0].RingMix, c.ringMix);
    }
}

TEST_F(FilterBankTest, EveryTypeGivesFiniteCoefficientsForInputsOutsideItsRanges)
{
    const float bad[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -1e30f, 1e30f};
    for (int type = 0; type <= 12; ++type)
    {
        for (float cutoff : bad)
        {
            for (float q : bad)
            {
                SCOPED_TRACE(Describe(type, cutoff, q));
                s->Slots[0] = FilterSlot{};
                CalcFilterCoeffs(*s, 0, type, cutoff, q);
                const FilterSlot& f = s->Slots[0];
                for (int i = 0; i < 3; ++i)
                {
                    ASSERT_TRUE(std::isfinite(f.BiquadB[i]) && std::isfinite(f.BiquadA[i]));
                }
                ASSERT_TRUE(std::isfinite(f.LadderR) && std::isfinite(f.LadderK)
                            && std::isfinite(f.LadderP) && std::isfinite(f.RingMix)
                            && std::isfinite(f.CombFeedback));
                // Finite coefficients could still overflow in the sample loop, so one sample is
                // run through each combination as well.
                ASSERT_TRUE(std::isfinite(Step(0, 0.5f)));
            }
        }
    }
}

TEST_F(FilterBankTest, ATypeChangeClearsOnlyTheBiquadAndLadderHistory)
{
    // Puts a distinct nonzero value in each kind of history, so a field that is cleared can be
    // told from one that is kept. It sets SlotType directly, which is the old type that the next
    // design call compares against.
    auto dirty = [](FilterSlot& f, int type) {
        f.SlotType = type;
        for (int i = 0; i < 3; ++i)
        {
            f.BiquadX[i] = 0.25f * float(i + 1);
            f.BiquadY[i] = -0.5f * float(i + 1);
        }
        f.LadderOldX = 0.1f;
        f.LadderY1 = 0.2f;
        f.LadderY2 = 0.3f;
        f.LadderY3 = 0.4f;
        f.LadderY4 = 0.5f;
        f.RingPhase = 1234;
        f.CombWriteIdx = 77;
        f.CombIn[77] = 0.6f;
        f.CombOut[4000] = 0.7f;
    };
    struct Case
    {
        int from;
        int to;
    };
    // The first three pairs keep the type, so retuning a running filter must leave its history
    // alone. The others change it, including changes within the ring pair and to or from type 0
    // and the combs.
    const Case cases[] = {{1, 1}, {5, 5}, {11, 11}, {1, 5}, {5, 1}, {0, 12}, {12, 3}, {9, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        FilterSlot& f = s->Slots[3];
        f = FilterSlot{};
        dirty(f, c.from);
        CalcFilterCoeffs(*s, 3, c.to, 800.0f, 0.3f);
        const bool cleared = c.from != c.to;
        EXPECT_EQ(f.SlotType, c.to);
        EXPECT_EQ(f.BiquadX[1], cleared ? 0.0f : 0.5f);
        EXPECT_EQ(f.BiquadY[2], cleared ? 0.0f : -1.5f);
        EXPECT_EQ(f.LadderOldX, cleared ? 0.0f : 0.1f);
        EXPECT_EQ(f.LadderY1, cleared ? 0.0f : 0.2f);
        EXPECT_EQ(f.LadderY4, cleared ? 0.0f : 0.5f);
        EXPECT_EQ(f.RingPhase, 1234);
        EXPECT_EQ(f.CombWriteIdx, 77);
        EXPECT_EQ(f.CombIn[77], 0.6f);
        EXPECT_EQ(f.CombOut[4000], 0.7f);
    }
}

TEST_F(FilterBankTest, SlotsShareTheHistoryRotationButNotTheirState)
{
    // every slot in use, called in the loop's order each sample, each fed its own level
    for (int slot : kUsedSlots)
    {
        CalcFilterCoeffs(*s, slot, 1, 700.0f, 0.6f);
    }
    // Slot 20 gets the same filter and the plain input, so every other slot can be judged against
    // it.
    CalcFilterCoeffs(*s, 20, 1, 700.0f, 0.6f);
    for (int n = 0; n < 3000; ++n)
    {
        const float x = float(std::sin(0.05 * n) + 0.3 * std::sin(0.31 * n));
        // One rotation serves all the slots of this sample. Using Step here would rotate between
        // slots and break the history of each.
        Rotate();
        for (int slot : kUsedSlots)
        {
            // The filter is linear, so a slot fed slot + 1 times the input must answer slot + 1
            // times the reference; slot 26 gets 27 times the level. State leaking from one slot
            // into another would spoil these ratios.
            FilterSample(*s, slot, x * float(slot + 1));
        }
        FilterSample(*s, 20, x);
        const float reference = s->Slots[20].SlotOut;
        for (int slot : kUsedSlots)
        {
            ASSERT_NEAR(s->Slots[slot].SlotOut, reference * float(slot + 1),
                        1e-4f * float(slot + 1))
                << "slot " << slot << " sample " << n;
        }
    }
}

TEST_F(FilterBankTest, OutOfRangeSlotsAndTypesAreHarmless)
{
    // A full copy taken before the calls, so that a write into any slot shows up in the byte
    // comparison.
    auto before = std::make_unique<EngineState>(*s);
    // One below the range, the first index past the end, and one far outside.
    for (int slot : {-1, kNumFilterSlots, 1000})
    {
        CalcFilterCoeffs(*s, slot, 1, 1000.0f, 0.5f);
        FilterSample(*s, slot, 1.0f);
    }
    EXPECT_EQ(std::memcmp(before->Slots, s->Slots, sizeof(s->Slots)), 0);

    for (int type : {-1, 13, 1000})
    {
        SCOPED_TRACE("type " + std::to_string(type));
        CalcFilterCoeffs(*s, 2, type, 1000.0f, 0.5f);
        // A type outside 0 to 12 is stored as type 0, which passes its input through unchanged.
        EXPECT_EQ(s->Slots[2].SlotType, 0);
        EXPECT_FLOAT_EQ(Step(2, 0.75f), 0.75f);
    }
}

TEST_F(FilterBankTest, NonFiniteInputNeverReachesTheOutputAndTheSlotRecovers)
{
    const float faults[] = {std::nanf(""), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (int type = 0; type <= 12; ++type)
    {
        for (float fault : faults)
        {
            SCOPED_TRACE("type " + std::to_string(type) + " input " + std::to_string(fault));
            s->Slots[0] = FilterSlot{};
            CalcFilterCoeffs(*s, 0, type, 2000.0f, 0.5f);
            double late = 0.0;
            for (int n = 0; n < 8000; ++n)
            {
                // One bad sample arrives in a running tone of about 1400 Hz, near enough to the
                // 2000 Hz cutoff for the output to stay measurable in each type. The remaining
                // 5000 samples give the slot time to recover.
                const float x = n == 3000 ? fault : float(0.5 * std::sin(0.2 * n));
                const float y = Step(0, x);
                ASSERT_TRUE(std::isfinite(y)) << "sample " << n;
                if (n >= 7000)
                {
                    late = std::max(late, double(std::fabs(y)));
                }
            }
            // The lower bound catches a slot that stays silent after the fault, and the upper
            // bound one that keeps a huge value in its feedback path.
            EXPECT_GT(late, 0.01);
            EXPECT_LT(late, 100.0);
        }
    }
}

TEST_F(FilterBankTest, SecondCombDoesNotHoldItsLastOutput)
{
    // a slot that left another type at a high level must fall silent on a silent input
    for (int from : {1, 5, 9, 11})
    {
        SCOPED_TRACE("from type " + std::to_string(from));
        s->Slots[26] = FilterSlot{};
        CalcFilterCoeffs(*s, 26, from, 300.0f, 0.2f);
        for (int n = 0; n < 4000; ++n)
        {
            Step(26, 0.8f);
        }
        // Changing the type leaves the comb rings as they are, so echoes of old material may still
        // sound and have to decay. The period is 146 samples and the feedback about 0.67, so the
        // 19,000 samples before the check hold some 130 passes, which shrink any leftover far
        // below the limit.
        CalcFilterCoeffs(*s, 26, 12, 300.0f, 0.2f);
        float peak = 0.0f;
        for (int n = 0; n < 20000; ++n)
        {
            const float y = Step(26, 0.0f);
            if (n >= 19000)
            {
                peak = std::max(peak, std::fabs(y));
            }
        }
        EXPECT_LT(peak, 1e-6f);
    }
}

TEST_F(FilterBankTest, RingAndCombPositionsStayInsideTheirTablesAtAnySampleRate)
{
    // The last four rates are unusable as divisors or limits. The delay and both positions must
    // stay in range for these too, because they index arrays directly.
    const float rates[] = {8000.0f, 44100.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f,
                           0.0f, -44100.0f, std::nanf(""), std::numeric_limits<float>::infinity()};
    for (float rate : rates)
    {
        for (int type = 0; type <= 12; ++type)
        {
            for (float cutoff : {0.0f, 440.0f, 1e9f})
            {
                SCOPED_TRACE("rate " + std::to_string(rate) + " " + Describe(type, cutoff, 0.9f));
                s->EngineSampleRate = rate;
                s->Slots[0] = FilterSlot{};
                CalcFilterCoeffs(*s, 0, type, cutoff, 0.9f);
                const FilterSlot& f = s->Slots[0];
                ASSERT_GE(f.CombDelay, 2);
                ASSERT_LE(f.CombDelay, 8190);
                // With the cutoff held at 0.4 x rate the ring phase moves 26,214 entries per
                // sample, so 300 samples wrap it about 120 times.
                for (int n = 0; n < 300; ++n)
                {
                    ASSERT_TRUE(std::isfinite(Step(0, float(std::sin(0.1 * n)))));
                    ASSERT_GE(f.RingPhase, 0);
                    ASSERT_LT(f.RingPhase, kWaveTableLength);
                    ASSERT_GE(f.CombWriteIdx, 0);
                    ASSERT_LT(f.CombWriteIdx, kCombRingLength);
                }
            }
        }
    }
}

// The baseline and AVX2 builds of the design store the same bits in every field before the
// comb rings, for every type, across cutoffs, Qs and rates past each limit and NaN.
TEST(FilterDesignBuilds, BaselineAndAvx2GiveTheSameBits)
{
    // Answers false when the AVX2 build cannot be chosen, in which case there is nothing to
    // compare.
    if (!SelectFilterRunKernel(true))
    {
        GTEST_SKIP() << "no AVX2";
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> cutoffs = {nan, -inf, inf, -500.0f, 0.0f, 19.0f, 1e6f};
    // Adds 401 cutoffs evenly spaced in pitch, from 0 to about 40,300 Hz, each step raising cutoff
    // + 1 by about 2.7 percent.
    for (int k = 0; k <= 400; ++k)
    {
        cutoffs.push_back(static_cast<float>(std::exp2(k * 15.3 / 400.0)) - 1.0f);
    }
    const float qs[] = {nan, -0.5f, 0.0f, 0.05f, 0.2f, 0.5f, 0.7f, 0.9f, 0.99f, 1.0f, 1.5f};
    // At a rate of 40 the upper limit of 0.4 x rate is 16 Hz, below the 20 Hz floor, so the two
    // limits cross and both builds must settle that in the same way.
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 8000.0f, 40.0f};
    // The two engines get the same sequence of calls and are not reset in between, so their
    // histories and types stay comparable throughout.
    auto base = std::make_unique<EngineState>();
    auto avx2 = std::make_unique<EngineState>();
    long differ = 0;
    for (int type = -1; type <= 13; ++type)
    {
        for (const float sr : rates)
        {
            base->EngineSampleRate = sr;
            avx2->EngineSampleRate = sr;
            for (const float cutoff : cutoffs)
            {
                for (const float q : qs)
                {
                    // The kernel choice is not part of the engine, so it has to be switched before
                    // each of the two design calls.
                    SelectFilterRunKernel(false);
                    CalcFilterCoeffs(*base, 0, type, cutoff, q);
                    SelectFilterRunKernel(true);
                    CalcFilterCoeffs(*avx2, 0, type, cutoff, q);
                    // Comparing bytes treats equal NaN patterns as equal and tells 0 from -0,
                    // which == would not. The counter is raised only on a mismatch, so differ
                    // holds the full total while only the first five are printed.
                    if (std::memcmp(&base->Slots[0], &avx2->Slots[0],
                                    offsetof(FilterSlot, CombIn))
                            != 0
                        && ++differ <= 5)
                    {
                        ADD_FAILURE() << "type " << type << " cutoff " << cutoff << " q " << q
                                      << " rate " << sr;
                    }
                }
            }
        }
    }
    EXPECT_EQ(differ, 0);
}
