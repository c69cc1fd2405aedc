// The PWM and chorus sines in vector lanes against the library formulas, bit for bit, and
// the lanes' own error against a long double reference.
#include "plugin/engine/VectorTrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Compares sines and cosines computed in vector lanes with the same formulas evaluated through
// std::sin and std::cos. Argument lists, hand-picked or random, are cut into lane-sized groups and
// passed to a routine, and the floats that come back are compared by their bits with PwmReference
// or ChorusReference. The routines also return how many values they left to the library formula,
// and further tests check that count for played values, for arguments outside the lanes' range and
// under other rounding modes. One test looks at the raw sines and cosines from TrigLaneValues
// instead.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float PwmReference(float phase, float amount)
{
    // The arithmetic is in double and rounds to float once, at the end. With amount 1 the result
    // runs from 0.5 - 0.499 = 0.001 to 0.999. Regrouping the products could change the double
    // roundings, and with them some of the bits.
    return static_cast<float>(std::sin(static_cast<double>(phase)) * 0.499 * amount + 0.5);
}

float ChorusReference(double angle, float depth, std::int32_t len)
{
    // For depth 1 and len 1323, a cosine of 1 gives 1.5 * 1323 + 1 = 1985.5 and a cosine of -1
    // gives 0.5 * 1323 + 1 = 662.5.
    return static_cast<float>((std::cos(angle) * depth * 0.5 + 1.0) * len + 1.0);
}

using PwmRoutine = int (*)(const float (&)[kOscCount], const float (&)[kOscCount],
                           float (&)[kOscCount]);
using ChorusRoutine = int (*)(const double (&)[kChorusTaps], float, std::int32_t,
                              float (&)[kChorusTaps]);

// Pairs both routines of one build, so that a test can loop over the builds and name the failing
// one in its trace.
struct Routines
{
    const char* name;
    PwmRoutine pwm;
    ChorusRoutine chorus;
};

// The routine chosen for this processor (AVX2 where it has it) and the SSE2 lanes.
const Routines kRoutines[] = {
    {"chosen at load", PwmBreakpoints, ChorusTapLengths},
    {"SSE2", PwmBreakpointsSse2, ChorusTapLengthsSse2},
};

// Doubles near multiples of pi/2 and pi, from long double products: the reduction's hard cases.
std::vector<double> NearQuarterTurns()
{
    std::vector<double> xs;
    const long double halfPi = 1.570796326794896619231321691639751442L;
    // Multiples of pi from the numerators of pi's continued-fraction convergents lie closest.
    const double convergents[] = {3,      22,      333,     355,      103993,   104348,
                                  208341, 312689,  833719,  1146408,  4272943,  5419351,
                                  80143857, 165707065, 245850922, 411557987};
    for (const double c : convergents)
    {
        // x and n share one declaration, so n is a double as well. Each numerator is taken with
        // the next two doubles towards zero; 355, for example, lies about 3e-5 from 113 pi.
        for (double x = c, n = 0; n < 3; ++n)
        {
            xs.push_back(x);
            xs.push_back(-x);
            x = std::nextafter(x, 0.0);
        }
    }
    for (const long double k : {1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 7.0L, 100.0L, 12345.0L, 1e6L,
                                 4e8L, 6.8e8L})
    {
        double x = static_cast<double>(k * halfPi);
        // From one double below the rounded product to two above it; the steps overlap, so some
        // values appear twice.
        for (int n = 0; n < 3; ++n)
        {
            xs.push_back(x);
            xs.push_back(-x);
            xs.push_back(std::nextafter(x, 0.0));
            x = std::nextafter(x, 1e300);
        }
        // Phases are narrowed to float, which usually folds the neighbouring doubles above into
        // one value, so the nearest float and its two neighbours are added on their own.
        const float f = static_cast<float>(k * halfPi);
        xs.push_back(f);
        xs.push_back(std::nextafter(f, 0.0f));
        xs.push_back(std::nextafter(f, kInf));
    }
    return xs;
}

// Arguments worth a row each: zeros, subnormals, tiny, quarter turns, the lanes' bound and just
// past it, huge, infinite and NaN.
std::vector<double> AdversarialArguments()
{
    // The two values near 0.7853981633974 have magnitudes on either side of pi/4, halfway between
    // two quarter turns: the one ending in 448 is just below it and the one ending in 449 just
    // above. 4294967295.0 * 0.0039 is the largest 32-bit counter at a rate within the range that
    // the played-values test draws from.
    std::vector<double> xs = {0.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              -1e-310,
                              1e-300,
                              1e-8,
                              -1e-8,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              0.785398163397448,
                              -0.785398163397449,
                              kTrigLaneBound,
                              -kTrigLaneBound,
                              std::nextafter(kTrigLaneBound, 0.0),
                              std::nextafter(kTrigLaneBound, 1e300),
                              -std::nextafter(kTrigLaneBound, 1e300),
                              4294967295.0 * 0.0039,
                              1e10,
                              1e300,
                              std::numeric_limits<double>::max(),
                              kInf,
                              -kInf,
                              kNaN,
                              -static_cast<double>(kNaN)};
    const std::vector<double> quarters = NearQuarterTurns();
    xs.insert(xs.end(), quarters.begin(), quarters.end());
    return xs;
}

// Random arguments: small, log-spread up to past the bound with either sign, raw bits, and
// floats a few steps from a random quarter turn, where the cancelling amounts and depths
// resolve the sine to far below a double's step.
std::vector<double> RandomArguments(int count, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> small(-10.0, 10.0);
    std::uniform_real_distribution<double> exponent(-30.0, 33.0);
    std::vector<double> xs;
    for (int i = 0; i < count; ++i)
    {
        switch (i % 5)
        {
        case 4:
        {
            const long double turn = static_cast<long double>(random() % (1u << 20))
                * 1.570796326794896619231321691639751442L;
            float f = static_cast<float>(turn);
            // Up to 8 steps, each drawn up or down, so the walk can end back where it began.
            for (int n = static_cast<int>(random() % 9); n > 0; --n)
            {
                f = std::nextafter(f, random() & 1 ? kInf : -kInf);
            }
            xs.push_back(random() & 1 ? f : -f);
            break;
        }
        case 0:
            xs.push_back(small(random));
            break;
        case 1:
            xs.push_back((random() & 1 ? -1.0 : 1.0) * std::exp2(exponent(random)));
            break;
        case 2:
            // Keeps the low 32 bits as a float pattern, so subnormals, infinities and NaNs can
            // turn up; widening to double keeps the value.
            xs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
            break;
        default:
            xs.push_back(std::bit_cast<double>(random()));
            break;
        }
    }
    return xs;
}

// 0.5 - 0.5 sin and 2 - 2 cos cancel near the peaks: there a float resolves the sine finely.
const float kAmounts[] = {1.0f,     -1.0f,    0.5f,       0.0f,   -0.0f,   1e-30f,
                          -1.002004f, 1.002004f, 3.4e38f, -3.4e38f, 1e-45f, kNaN, kInf, -kInf};
// Depth -4 with len 1 gives the second of these: (cos * -4 * 0.5 + 1) * 1 + 1 = 2 - 2 cos, which
// nears zero as the cosine nears 1.
const float kDepths[] = {0.0f, 1.0f, 0.25f, -4.0f, 1e30f, 1e-40f, kNaN, kInf};
// Both ends of the range convert to double exactly. Length 0 multiplies the cosine away, leaving 1
// for finite values, while a NaN still comes through.
const std::int32_t kLens[] = {0, 1, 1323, -5, std::numeric_limits<std::int32_t>::max(),
                              std::numeric_limits<std::int32_t>::min()};

// The bits of a float; every NaN as one, since its payload follows whichever operand order the
// compiler picks for the library formula.
std::uint32_t Bits(float f)
{
    return std::isnan(f) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(f);
}

// ASSERT_EQ leaves only this helper, so after a mismatch the calling test goes on to its next list
// or routine.
void ExpectPwmMatches(PwmRoutine routine, const std::vector<double>& xs)
{
    for (const float amount : kAmounts)
    {
        for (std::size_t i = 0; i < xs.size(); i += kOscCount)
        {
            float phase[kOscCount];
            float amounts[kOscCount];
            for (int k = 0; k < kOscCount; ++k)
            {
                // The index wraps, so the last group is filled up from the start of the list. The
                // reference is later given this narrowed phase and not the double, since the
                // routine sees no more than the float.
                phase[k] = static_cast<float>(xs[(i + k) % xs.size()]);
                // Mixed lanes: neighbours must not leak into each other.
                amounts[k] = k == 2 ? kAmounts[i % std::size(kAmounts)] : amount;
            }
            float out[kOscCount];
            routine(phase, amounts, out);
            for (int k = 0; k < kOscCount; ++k)
            {
                ASSERT_EQ(Bits(out[k]), Bits(PwmReference(phase[k], amounts[k])))
                    << "phase " << phase[k] << " amount " << amounts[k];
            }
        }
    }
}

// One call takes a single depth and length for all its taps, so these are the outer loops and a
// list is run through 8 * 6 = 48 times.
void ExpectChorusMatches(ChorusRoutine routine, const std::vector<double>& xs)
{
    for (const float depth : kDepths)
    {
        for (const std::int32_t len : kLens)
        {
            for (std::size_t i = 0; i < xs.size(); i += kChorusTaps)
            {
                double angle[kChorusTaps];
                for (int t = 0; t < kChorusTaps; ++t)
                {
                    // Angles stay double, so here the neighbours of a quarter turn reach the
                    // routine as separate arguments.
                    angle[t] = xs[(i + t) % xs.size()];
                }
                float out[kChorusTaps];
                routine(angle, depth, len, out);
                for (int t = 0; t < kChorusTaps; ++t)
                {
                    ASSERT_EQ(Bits(out[t]), Bits(ChorusReference(angle[t], depth, len)))
                        << "angle " << angle[t] << " depth " << depth << " len " << len;
                }
            }
        }
    }
}

TEST(VectorTrig, PwmBreakpointsAreTheLibraryFloatsBitForBit)
{
    const std::vector<double> adversarial = AdversarialArguments();
    const std::vector<double> random = RandomArguments(50000, 7);
    for (const Routines& r : kRoutines)
    {
        SCOPED_TRACE(r.name);
        ExpectPwmMatches(r.pwm, adversarial);
        ExpectPwmMatches(r.pwm, random);
    }
}

using PwmRowsRoutine = int (*)(const float (&)[kPwmRowSlots], const float (&)[kPwmRowSlots],
                               float (&)[kPwmRowSlots]);

// Every slot of the rows, in each build: the widest lanes span more than one tick.
TEST(VectorTrig, PwmRowsAreTheLibraryFloatsBitForBit)
{
    struct RowsRoutine
    {
        const char* name;
        PwmRowsRoutine rows;
    };
    const RowsRoutine routines[] = {
        {"chosen at load", PwmBreakpointRows},
        {"SSE2", PwmBreakpointRowsSse2},
        {"AVX2", PwmBreakpointRowsAvx2},
    };
    std::vector<double> xs = AdversarialArguments();
    const std::vector<double> random = RandomArguments(20000, 13);
    xs.insert(xs.end(), random.begin(), random.end());
    for (const RowsRoutine& r : routines)
    {
        SCOPED_TRACE(r.name);
        // Starts advance by 5 and not by a whole block, so where a block has more than five slots
        // the same argument is tried in several of them.
        for (std::size_t i = 0; i < xs.size(); i += 5)
        {
            float phase[kPwmRowSlots];
            float amount[kPwmRowSlots];
            for (int k = 0; k < kPwmRowSlots; ++k)
            {
                phase[k] = static_cast<float>(xs[(i + k) % xs.size()]);
                // The step of 3 shares no factor with the 14 amounts, so neighbouring slots get
                // different ones: from i = 0 the entries are 0, 3, 6, 9, 12, 1.
                amount[k] = kAmounts[(i + 3 * k) % std::size(kAmounts)];
            }
            float out[kPwmRowSlots];
            r.rows(phase, amount, out);
            for (int k = 0; k < kPwmRowSlots; ++k)
            {
                ASSERT_EQ(Bits(out[k]), Bits(PwmReference(phase[k], amount[k])))
                    << "slot " << k << " phase " << phase[k] << " amount " << amount[k];
            }
        }
        // A slot the lanes cannot take counts alone, wherever it falls.
        for (int open = 0; open < kPwmRowSlots; ++open)
        {
            float phase[kPwmRowSlots];
            float amount[kPwmRowSlots];
            for (int k = 0; k < kPwmRowSlots; ++k)
            {
                phase[k] = k == open ? kNaN : 0.25f * static_cast<float>(k);
                amount[k] = 0.75f;
            }
            float out[kPwmRowSlots];
            // Exactly 1 shows that a NaN does not send the slots beside it to the library as well.
            EXPECT_EQ(r.rows(phase, amount, out), 1) << "slot " << open;
            for (int k = 0; k < kPwmRowSlots; ++k)
            {
                EXPECT_EQ(Bits(out[k]), Bits(PwmReference(phase[k], amount[k]))) << k;
            }
        }
    }
}

TEST(VectorTrig, ChorusTapsAreTheLibraryFloatsBitForBit)
{
    const std::vector<double> adversarial = AdversarialArguments();
    const std::vector<double> random = RandomArguments(20000, 11);
    for (const Routines& r : kRoutines)
    {
        SCOPED_TRACE(r.name);
        ExpectChorusMatches(r.chorus, adversarial);
        ExpectChorusMatches(r.chorus, random);
    }
}

// The proof behind the lanes rests on their error: it must stay far below the bound they use.
TEST(VectorTrig, LanesStayWithinTheirErrorOfALongDoubleReference)
{
    // Every lane result is held to the error limit, so NaN, infinities and the values past the
    // bound from AdversarialArguments are left out.
    std::vector<double> xs = NearQuarterTurns();
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> exponent(-40.0, 30.0);
    for (int i = 0; i < 200000; ++i)
    {
        xs.push_back((random() & 1 ? -1.0 : 1.0) * std::exp2(exponent(random)));
    }
    xs.push_back(0.0);
    xs.push_back(kTrigLaneBound);
    xs.push_back(-kTrigLaneBound);
    // Under a twentieth of the bound the lanes check against (2^-45).
    constexpr long double kLaneError = 1.4e-15L;
    double worst = 0.0;
    for (std::size_t i = 0; i < xs.size(); i += 4)
    {
        double x[4];
        for (int l = 0; l < 4; ++l)
        {
            x[l] = xs[(i + l) % xs.size()];
        }
        double sine[4];
        double cosine[4];
        TrigLaneValues(x, sine, cosine);
        for (int l = 0; l < 4; ++l)
        {
            // The widening is exact, so the reference is taken at the very argument the lanes had.
            const long double xl = x[l];
            const long double es = std::fabs(sine[l] - std::sin(xl));
            const long double ec = std::fabs(cosine[l] - std::cos(xl));
            ASSERT_LE(es, kLaneError) << "sin " << x[l];
            ASSERT_LE(ec, kLaneError) << "cos " << x[l];
            worst = std::max({worst, static_cast<double>(es), static_cast<double>(ec)});
        }
    }
    // In units of 2^-53 the limit of 1.4e-15 is about 12.6, so after truncation a passing run
    // records at most 12.
    RecordProperty("worst_in_2^-53", static_cast<int>(worst * 0x1p53));
}

TEST(VectorTrig, TheLibraryFormulaIsRareForPlayedValues)
{
    std::mt19937_64 random(5);
    std::uniform_real_distribution<float> phases(0.0f, 1e6f);
    std::uniform_real_distribution<float> amounts(-1.0f, 1.0f);
    std::uniform_real_distribution<float> rates(1e-6f, 0.004f);
    std::uniform_real_distribution<float> depths(0.0f, 1.0f);
    constexpr int kCalls = 100000;
    int pwmLibrary = 0;
    int chorusLibrary = 0;
    for (int n = 0; n < kCalls; ++n)
    {
        float phase[kOscCount];
        float amount[kOscCount];
        for (int k = 0; k < kOscCount; ++k)
        {
            phase[k] = phases(random);
            amount[k] = amounts(random);
        }
        float out[kOscCount];
        pwmLibrary += PwmBreakpoints(phase, amount, out);
        const auto counter = static_cast<std::uint32_t>(random());
        const float rate = rates(random);
        double angle[kChorusTaps];
        for (int t = 0; t < kChorusTaps; ++t)
        {
            // The counter can reach 2^32 - 1, so with a rate of 0.004 the angle goes up to about
            // 1.7e7. The taps lie 0.333 * 2 * 3.14159, about 2.092 radians, apart.
            angle[t] = static_cast<double>(counter) * rate + t * 0.333 * 2.0 * 3.14159;
        }
        float taps[kChorusTaps];
        chorusLibrary += ChorusTapLengths(angle, depths(random),
                                          static_cast<std::int32_t>(random() % 1400), taps);
    }
    // Recorded ahead of the checks, so the counts are in the test report whether or not they pass.
    RecordProperty("pwm_library", pwmLibrary);
    RecordProperty("chorus_library", chorusLibrary);
    // The bound spans about 1e-6 of a float step here.
    EXPECT_LE(pwmLibrary, kCalls * kOscCount / 10000);
    // Both limits allow one value in 10,000, which for 100,000 calls is 10 for each tap or
    // oscillator.
    EXPECT_LE(chorusLibrary, kCalls * kChorusTaps / 10000);
}

TEST(VectorTrig, ArgumentsTheLanesCannotTakeCountAsLibraryValues)
{
    struct Case
    {
        const char* name;
        float phase;
        float amount;
        int library;
    };
    const Case cases[] = {
        {"in range", 1.0f, 0.5f, 0},
        {"NaN phase", kNaN, 0.5f, kOscCount},
        {"infinite phase", kInf, 0.5f, kOscCount},
        {"past the bound", 2.0f * static_cast<float>(kTrigLaneBound), 0.5f, kOscCount},
        {"NaN amount", 1.0f, kNaN, kOscCount},
        {"infinite amount", 1.0f, -kInf, kOscCount},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All lanes get the same pair, so the count is either 0 or kOscCount and checking the
        // first output is enough.
        const float phase[kOscCount] = {c.phase, c.phase, c.phase, c.phase};
        const float amount[kOscCount] = {c.amount, c.amount, c.amount, c.amount};
        float out[kOscCount];
        EXPECT_EQ(PwmBreakpoints(phase, amount, out), c.library);
        EXPECT_EQ(Bits(out[0]), Bits(PwmReference(c.phase, c.amount)));
    }
    // 1.0 is within the lanes' range, NaN and 1e12 are not, which makes 2.
    const double angle[kChorusTaps] = {1.0, kNaN, 1e12};
    float taps[kChorusTaps];
    EXPECT_EQ(ChorusTapLengths(angle, 0.5f, 100, taps), 2);
    // The depth is shared, so a NaN there takes the tap at 1.0 to the library as well.
    EXPECT_EQ(ChorusTapLengths(angle, kNaN, 100, taps), kChorusTaps);
}

// Rounding other than to nearest breaks the proof: every value takes the library formula.
TEST(VectorTrig, OtherRoundingModesTakeTheLibraryFormula)
{
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO})
    {
        // Loaded at run time, so that no formula is folded while compiling, to nearest.
        static volatile float phases[kOscCount] = {0.3f, 2.0f, -7.5f, 1000.25f};
        static volatile float amounts[kOscCount] = {1.0f, -0.5f, 0.25f, 1.0f};
        static volatile double angles[kChorusTaps] = {0.1, 2.2, 4.4};
        static volatile float depthValue = 0.7f;
        static volatile std::int32_t lenValue = 300;
        float phase[kOscCount];
        float amount[kOscCount];
        for (int k = 0; k < kOscCount; ++k)
        {
            phase[k] = phases[k];
            amount[k] = amounts[k];
        }
        double angle[kChorusTaps];
        for (int t = 0; t < kChorusTaps; ++t)
        {
            angle[t] = angles[t];
        }
        const float depth = depthValue;
        const std::int32_t len = lenValue;
        float rowPhase[kPwmRowSlots];
        float rowAmount[kPwmRowSlots];
        for (int k = 0; k < kPwmRowSlots; ++k)
        {
            // Later rows shift the phases by their row number: with four oscillators, slot 5 takes
            // phase[1] + 1 = 3.0.
            rowPhase[k] = phase[k % kOscCount] + static_cast<float>(k / kOscCount);
            rowAmount[k] = amount[k % kOscCount];
        }
        // From here to the reset the routines and the reference formulas run in the same mode,
        // since the formulas' own bits depend on it. Nothing in between may leave the function, or
        // the mode would stay changed for later tests.
        ASSERT_EQ(std::fesetround(mode), 0);
        float out[kOscCount];
        const int pwmLibrary = PwmBreakpoints(phase, amount, out);
        float rows[kPwmRowSlots];
        const int rowsLibrary = PwmBreakpointRows(rowPhase, rowAmount, rows);
        float expectedRows[kPwmRowSlots];
        for (int k = 0; k < kPwmRowSlots; ++k)
        {
            expectedRows[k] = PwmReference(rowPhase[k], rowAmount[k]);
        }
        float taps[kChorusTaps];
        const int chorusLibrary = ChorusTapLengths(angle, depth, len, taps);
        float expected[kOscCount];
        for (int k = 0; k < kOscCount; ++k)
        {
            expected[k] = PwmReference(phase[k], amount[k]);
        }
        float expectedTaps[kChorusTaps];
        for (int t = 0; t < kChorusTaps; ++t)
        {
            expectedTaps[t] = ChorusReference(angle[t], depth, len);
        }
        // Back to nearest before the checks, so that a failed one formats its message in the usual
        // mode.
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(pwmLibrary, kOscCount);
        EXPECT_EQ(rowsLibrary, kPwmRowSlots);
        EXPECT_EQ(chorusLibrary, kChorusTaps);
        for (int k = 0; k < kPwmRowSlots; ++k)
        {
            EXPECT_EQ(Bits(rows[k]), Bits(expectedRows[k])) << "slot " << k;
        }
        for (int k = 0; k < kOscCount; ++k)
        {
            EXPECT_EQ(Bits(out[k]), Bits(expected[k]));
        }
        for (int t = 0; t < kChorusTaps; ++t)
        {
            EXPECT_EQ(Bits(taps[t]), Bits(expectedTaps[t]));
        }
    }
}

} // namespace
