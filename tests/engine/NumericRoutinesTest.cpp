// The shared scalar routines at their edge values and against the standard library.
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/Random.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

struct FloorCase
{
    const char* name;
    float x;
    std::int32_t expected;
};

// FastFloor lifts values that lie less than 1e-7 below an integer up to it. The largest single
// below one is 6e-8 short and gives 1, while 1 - 2e-7 is stored about 1.8e-7 short and gives 0.
// Outside the 32-bit range the result saturates, and NaN gives 0.
TEST(FastFloor, EdgeValues)
{
    const FloorCase cases[] = {
        {"half", 0.5f, 0},
        {"one", 1.0f, 1},
        {"two and a half", 2.5f, 2},
        {"small negative", -0.3f, -1},
        {"largest single below one", std::nextafter(1.0f, 0.0f), 1},
        {"2e-7 below one", 1.0f - 2e-7f, 0},
        {"zero", 0.0f, 0},
        {"negative zero", -0.0f, 0},
        {"minus one", -1.0f, -1},
        {"minus one and a half", -1.5f, -2},
        {"largest single below 2^31", 2147483520.0f, 2147483520},
        {"2^31 saturates", 2147483648.0f, kIntMax},
        {"3e9 saturates", 3e9f, kIntMax},
        {"huge saturates", 1e30f, kIntMax},
        {"plus infinity saturates", kInf, kIntMax},
        {"-2^31 fits", -2147483648.0f, kIntMin},
        {"-3e9 saturates", -3e9f, kIntMin},
        {"minus infinity saturates", -kInf, kIntMin},
        {"not a number", kNaN, 0},
    };
    for (const FloorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FastFloor(c.x), c.expected);
    }
}

TEST(FastFloor, MatchesFloorAwayFromTheIntegersBelow)
{
    // Only values less than 1e-7 below an integer may differ from floor.
    for (int i = -20000; i <= 20000; ++i)
    {
        const float x = static_cast<float>(i) * 0.0137f;
        // Worked out in double so that the gap itself is not rounded. Singles from 1 to 2 are
        // already 1.19e-7 apart, so the skip below can only concern values of magnitude under 1; a
        // gap of 0, an exact integer, is still checked.
        const double gap = std::ceil(static_cast<double>(x)) - static_cast<double>(x);
        if (gap > 0.0 && gap < 1e-7)
        {
            continue;
        }
        ASSERT_EQ(FastFloor(x), static_cast<std::int32_t>(std::floor(x))) << "x = " << x;
    }
}

struct UnaryCase
{
    const char* name;
    float x;
    float expected;
};

// Compares with ==, so 0 and -0 count as equal and a row that expects NaN could not pass. Tests
// that care about either check the bits or use std::isnan.
void ExpectRows(float (*routine)(float), const UnaryCase* begin, const UnaryCase* end)
{
    for (const UnaryCase* c = begin; c != end; ++c)
    {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(routine(c->x), c->expected);
    }
}

TEST(Sign, NegativeZeroPositive)
{
    // NaN is neither below nor above zero and gives 0, like the two zeros.
    const UnaryCase cases[] = {
        {"zero", 0.0f, 0.0f},
        {"negative zero", -0.0f, 0.0f},
        {"negative half", -0.5f, -1.0f},
        {"positive", 2.0f, 1.0f},
        {"tiny positive", 1e-30f, 1.0f},
        {"minus infinity", -kInf, -1.0f},
        {"not a number", kNaN, 0.0f},
    };
    ExpectRows(Sign, std::begin(cases), std::end(cases));
}

TEST(Power, ZeroBaseAndExactPowers)
{
    struct Case
    {
        const char* name;
        float base;
        float exponent;
        float expected;
    };
    // A zero base gives 0 even for the exponent 0, where std::pow gives 1; any other base in these
    // rows gives 1 there.
    const Case cases[] = {
        {"zero to the zero", 0.0f, 0.0f, 0.0f},
        {"zero to a power", 0.0f, 3.0f, 0.0f},
        {"one to the fifth", 1.0f, 5.0f, 1.0f},
        {"half to the first", 0.5f, 1.0f, 0.5f},
        {"root of a quarter", 0.25f, 0.5f, 0.5f},
        {"any base to the zero", 0.3f, 0.0f, 1.0f},
        {"two to the tenth", 2.0f, 10.0f, 1024.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Power(c.base, c.exponent), c.expected);
    }
    // The result comes from exp(exponent * log(base)), so a negative base gives NaN even for a
    // whole exponent, where std::pow would give 1.
    EXPECT_TRUE(std::isnan(Power(-1.0f, 2.0f)));
}

// Straight curves skip the library calls; the result must be the library formula's, bit for bit,
// in every rounding mode.
TEST(Power, ExponentOneGivesTheLibraryFormulasBits)
{
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    // Logarithm and exponential run in double, and the one rounding to single comes last. It uses
    // the rounding mode in force, so it has to be evaluated inside the mode loop.
    const auto formula = [](float base) {
        return static_cast<float>(std::exp(1.0 * std::log(static_cast<double>(base))));
    };
    std::vector<float> bases = {kInf, 1e-45f, 1e-38f, 0.5f, 1.0f, 3.4e38f};
    // Patterns from 1 up to just below 0x7F800000 are the positive finite singles, subnormals
    // included. The step of 9973 picks about 214,000 of them, and none is NaN or zero, which are
    // checked on their own after the loop.
    for (std::uint32_t pattern = 1; pattern < 0x7F800000u; pattern += 9973)
    {
        bases.push_back(std::bit_cast<float>(pattern));
    }
    const int savedMode = std::fegetround();
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO})
    {
        SCOPED_TRACE(mode);
        std::fesetround(mode);
        for (const float base : bases)
        {
            const float got = Power(base, 1.0f);
            const float expected = formula(base);
            if (bits(got) != bits(expected))
            {
                // FAIL returns from the test at once, so the mode is restored first; otherwise
                // every later test would run in the wrong rounding mode.
                std::fesetround(savedMode);
                FAIL() << base;
            }
        }
    }
    std::fesetround(savedMode);
    EXPECT_TRUE(std::isnan(Power(-2.0f, 1.0f)));
    EXPECT_TRUE(std::isnan(Power(kNaN, 1.0f)));
    EXPECT_EQ(bits(Power(0.0f, 1.0f)), bits(0.0f));
}

TEST(Power, CurveBasesAgainstPow)
{
    for (float base = 0.01f; base <= 1.0f; base += 0.0731f)
    {
        for (const float exponent : {0.015625f, 0.3f, 1.0f, 7.5f, 64.0f})
        {
            const double expected = std::pow(static_cast<double>(base), exponent);
            // The relative part is about one step of a single (2^-23 is 1.19e-7). The 1e-30 is for
            // results too small for a single: 0.01 to the 64th is 1e-128, which comes back as 0.
            EXPECT_NEAR(Power(base, exponent), expected, expected * 1.2e-7 + 1e-30)
                << base << " ^ " << exponent;
        }
    }
}

TEST(Pow2, RoundedLn2AtFixedPoints)
{
    // exp(0.6931472 x) exceeds 2^x by the factor exp(1.944e-8 x): invisible in single at 1 and
    // -1, one step above 256 at 8, and 8 above 2^24 at 24 (rounded to the even single 2^24 + 8).
    const UnaryCase cases[] = {
        {"zero", 0.0f, 1.0f},
        {"one", 1.0f, 2.0f},
        {"minus one", -1.0f, 0.5f},
        {"eight", 8.0f, std::nextafter(256.0f, 1000.0f)},
        {"twenty-four", 24.0f, 16777224.0f},
    };
    ExpectRows(Pow2, std::begin(cases), std::end(cases));
    // The single after 256 is 3.05e-5 higher, which the factor 60 turns into 0.0018, well inside
    // the 0.01 allowed.
    EXPECT_NEAR(60.0f * Pow2(8.0f), 15360.0f, 0.01f); // top of the 60 Hz-based cutoff range
}

TEST(Pow2, CloseToExp2WithinTheConstantsError)
{
    // 0.6931472 - ln 2 = 1.944e-8: relative error |x| * 1.95e-8, plus rounding to single.
    for (int i = -2400; i <= 2400; ++i)
    {
        const float x = static_cast<float>(i) * 0.01f;
        const double exact = std::exp2(static_cast<double>(x));
        // The 6e-8 is just over half a step of a single, 2^-24. At x = 24 the bound is 2^24 *
        // 5.28e-7, about 8.9, which admits the excess of 8 seen at the fixed points.
        const double bound = exact * (std::fabs(x) * 1.95e-8 + 6e-8);
        ASSERT_NEAR(Pow2(x), exact, bound) << "x = " << x;
    }
}

TEST(Pow10, RoundedLn10)
{
    // 2.302585 - ln 10 = -9.30e-8: 10 comes out one single step low.
    const UnaryCase cases[] = {
        {"zero", 0.0f, 1.0f},
        {"one", 1.0f, std::nextafter(10.0f, 0.0f)},
    };
    ExpectRows(Pow10, std::begin(cases), std::end(cases));
    for (int i = -300; i <= 300; ++i)
    {
        const float x = static_cast<float>(i) * 0.01f;
        const double exact = std::pow(10.0, static_cast<double>(x));
        // The first term grows with the exponent, as the constant's error does; at x = 3 it allows
        // about 3.4e-4 on 1000.
        ASSERT_NEAR(Pow10(x), exact, exact * (std::fabs(x) * 9.4e-8 + 6e-8)) << "x = " << x;
    }
}

TEST(SoftClip, CurveAndLimits)
{
    // Up to magnitude 1 the curve is (3a - a * a) / 2 with the sign put back: 0.5 gives (1.5 -
    // 0.25) / 2 = 0.625. It reaches exactly 1 at a = 1, so it meets the limit without a jump.
    const UnaryCase cases[] = {
        {"half", 0.5f, 0.625f},
        {"negative half", -0.5f, -0.625f},
        {"one", 1.0f, 1.0f},
        {"just above one", std::nextafter(1.0f, 2.0f), 1.0f},
        {"minus two", -2.0f, -1.0f},
        {"zero", 0.0f, 0.0f},
        {"a quarter", 0.25f, 0.34375f},
        {"plus infinity", kInf, 1.0f},
    };
    ExpectRows(SoftClip, std::begin(cases), std::end(cases));
    // slope 1.5 at the origin
    EXPECT_NEAR(SoftClip(1e-4f) / 1e-4f, 1.5f, 1e-3f);
}

// The clipper runs without branches on the signal's sign; it must give the bits of the curve as
// written, sign times the polynomial, over the whole float range: zeros, NaN and the limits too.
TEST(SoftClip, BitsOfTheWrittenCurveOverTheFloats)
{
    // The order of the cases settles the special values. NaN fails a > 1 and passes through the
    // polynomial, so it stays NaN. Both zeros get the sign 0 and come out as +0, which is why -0
    // is expected to lose its sign below.
    const auto written = [](float x) {
        const double a = std::fabs(static_cast<double>(x));
        const float sign = x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f);
        if (a > 1.0)
        {
            return sign;
        }
        return static_cast<float>(static_cast<double>(sign) * (3.0 * a - a * a) * 0.5);
    };
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    // Every 509th pattern, and every float within a few steps of 0, 1 and their negatives.
    for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += 509)
    {
        const float x = std::bit_cast<float>(static_cast<std::uint32_t>(pattern));
        ASSERT_EQ(bits(SoftClip(x)), bits(written(x))) << x;
    }
    for (const float centre : {0.0f, -0.0f, 1.0f, -1.0f})
    {
        float x = centre;
        for (int i = 0; i < 64; ++i, x = std::nextafter(x, 2.0f * centre + 1.0f))
        {
            ASSERT_EQ(bits(SoftClip(x)), bits(written(x))) << x;
            ASSERT_EQ(bits(SoftClip(-x)), bits(written(-x))) << -x;
        }
    }
    EXPECT_EQ(bits(SoftClip(-0.0f)), bits(0.0f));
    EXPECT_EQ(bits(SoftClip(kNaN)), bits(written(kNaN)));
}

// Both channels at once give each channel's own bits.
TEST(SoftClip, PairGivesEachChannelsBits)
{
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f), 0.5f, -2.0f,
                             kInf, -kInf, kNaN, -kNaN, 1e-40f, -1e-40f};
    std::vector<float> xs(std::begin(special), std::end(special));
    // The pattern is held in 64 bits so that it can pass 0xFFFFFFFF and end the loop; a 32-bit one
    // would wrap and never stop.
    for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += 65521)
    {
        xs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(pattern)));
    }
    for (std::size_t i = 0; i < xs.size(); ++i)
    {
        const float x0 = xs[i];
        // Gives the second channel a different value from the first, so that a special value in
        // one channel meets something else in the other: 0 is paired with -1, and -0 with the
        // negated NaN. A result leaking between the channels then shows.
        const float x1 = xs[(i * 7 + 3) % xs.size()];
        float y0 = 0.0f;
        float y1 = 0.0f;
        SoftClipPair(x0, x1, y0, y1);
        ASSERT_EQ(bits(y0), bits(SoftClip(x0))) << x0;
        ASSERT_EQ(bits(y1), bits(SoftClip(x1))) << x1;
    }
}

TEST(ClampAudio, RangeAndOffset)
{
    // Values within the limits get 1e-15 added, which only tiny ones can show: 0 becomes 1e-15,
    // while -3.5 stays as it is, singles there being 2.4e-7 apart.
    const UnaryCase cases[] = {
        {"far above", 25.0f, 10.0f},
        {"below", -11.0f, -10.0f},
        {"zero gets the offset", 0.0f, static_cast<float>(1e-15)},
        {"top edge", 10.0f, 10.0f},
        {"bottom edge", -10.0f, -10.0f},
        {"just above the top", std::nextafter(10.0f, 11.0f), 10.0f},
        {"inside", -3.5f, -3.5f},
        {"minus infinity", -kInf, -10.0f},
    };
    ExpectRows(ClampAudio, std::begin(cases), std::end(cases));
}

TEST(Drive, ThresholdAndFixedPoints)
{
    struct Case
    {
        const char* name;
        float x;
        float d;
        float expected;
    };
    // The driven rows follow (1 + d) * x / (1 + d * |x|): 0.5 at d = 3 gives 2 / 2.5 = 0.8, and
    // magnitude 1 maps to itself at any drive. Up to and including d = 1.01 the input passes
    // unchanged.
    const Case cases[] = {
        {"below the threshold", 0.5f, 1.0f, 0.5f},
        {"at the threshold", 0.3f, 1.01f, 0.3f},
        {"half at three", 0.5f, 3.0f, 0.8f},
        {"one at seven", 1.0f, 7.0f, 1.0f},
        {"minus one at seven", -1.0f, 7.0f, -1.0f},
        {"one at sixty-three", 1.0f, 63.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Drive(c.x, c.d), c.expected);
    }
    // One step above the threshold the curve applies, taking 0.25 to about 0.401, so the response
    // jumps there.
    EXPECT_NE(Drive(0.25f, std::nextafter(1.01f, 2.0f)), 0.25f);
}

TEST(Drive, GainNearZeroAndLimit)
{
    for (const float d : {1.5f, 3.0f, 31.0f})
    {
        SCOPED_TRACE(d);
        EXPECT_NEAR(Drive(1e-5f, d) / 1e-5f, 1.0f + d, 1e-3f * (1.0f + d));
        // Far from zero the curve nears (1 + d) / d but is not quite there at 1000, hence the
        // tolerance: for d = 1.5 it gives 2500 / 1501 = 1.6656 against 1.6667.
        EXPECT_NEAR(Drive(-1000.0f, d), -(1.0f + d) / d, 2e-3f);
    }
}

TEST(RandomGenerator, FirstDrawsFromKnownSeeds)
{
    // seed := seed * 134775813 + 1 mod 2^32, worked out with exact integers.
    struct Case
    {
        const char* name;
        std::uint32_t seed;
        std::uint32_t next[3];
    };
    const Case cases[] = {
        {"seed 0", 0u, {1u, 134775814u, 3698175007u}},
        {"seed 12345", 12345u, {1655067934u, 1242767767u, 342459380u}},
        {"seed 2^32 - 1", 4294967295u, {4160191484u, 866343917u, 2231304098u}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RandomGenerator generator;
        RandomSeed(generator, c.seed);
        for (const std::uint32_t expected : c.next)
        {
            const double value = RandomValue(generator);
            EXPECT_EQ(generator.Seed, expected);
            // Each draw advances the seed first and returns the new seed over 2^32. A 32-bit
            // integer fits a double and dividing by a power of two is exact, so equality holds
            // without a tolerance.
            EXPECT_EQ(value, static_cast<double>(expected) / 4294967296.0);
        }
    }
}

TEST(RandomGenerator, StaysBelowOne)
{
    // 1298181734 * 134775813 + 1 = 2^32 - 1 (mod 2^32): the largest value the generator yields.
    RandomGenerator generator;
    RandomSeed(generator, 1298181734u);
    const double value = RandomValue(generator);
    EXPECT_EQ(generator.Seed, 4294967295u);
    // The value is 1 - 2^-32, about 0.99999999977, which a double holds exactly. Converted to
    // single it would round to 1, so the bound below one holds for the double result only.
    EXPECT_LT(value, 1.0);
    EXPECT_GT(value, 0.9999999997);
}
} // namespace
