// The Pow2 and Power batches against the scalar library routines, bit for bit, with both
// instruction sets, over random and adversarial arguments and in every rounding mode.
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/VectorExp.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();
constexpr float kLeast = std::numeric_limits<float>::min();

class VectorExp : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!SelectBatchLanes(GetParam()))
        {
            GTEST_SKIP() << "no AVX2 on this processor";
        }
    }

    void TearDown() override
    {
        _mm_setcsr(savedCsr);
        SelectBatchLanes(true) || SelectBatchLanes(false);
    }

    // Answers the arguments left to the library; every decided one must carry its bits.
    int ExpectPow2(const std::vector<float>& x)
    {
        std::vector<float> out(x.size());
        std::vector<std::uint8_t> decided(x.size());
        const int count = static_cast<int>(x.size());
        const int fallbacks = count - Pow2Batch(x.data(), out.data(), decided.data(), count);
        for (std::size_t j = 0; j < x.size(); ++j)
        {
            if (decided[j] == 0)
            {
                continue;
            }
            const float expected = Pow2(x[j]);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[j]), std::bit_cast<std::uint32_t>(expected))
                << "Pow2(" << x[j] << ") gave " << out[j] << ", the library " << expected;
        }
        return fallbacks;
    }

    int ExpectPower(const std::vector<float>& base, const std::vector<float>& exponent)
    {
        std::vector<float> out(base.size());
        std::vector<std::uint8_t> decided(base.size());
        const int count = static_cast<int>(base.size());
        const int fallbacks =
            count - PowerBatch(base.data(), exponent.data(), out.data(), decided.data(), count);
        for (std::size_t j = 0; j < base.size(); ++j)
        {
            if (decided[j] == 0)
            {
                continue;
            }
            const float expected = Power(base[j], exponent[j]);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[j]), std::bit_cast<std::uint32_t>(expected))
                << "Power(" << base[j] << ", " << exponent[j] << ") gave " << out[j]
                << ", the library " << expected;
        }
        return fallbacks;
    }

    const unsigned savedCsr = _mm_getcsr();
};

// Beside every integer and half-integer octave, the edges of the lanes' range (exponents
// +-87 and the float's limits), NaN, infinities, zeros and denormals; counts not a multiple
// of the lane width.
TEST_P(VectorExp, Pow2MatchesTheLibraryOnAdversarialArguments)
{
    std::vector<float> x = {0.0f, -0.0f, kNaN, -kNaN, kInf, -kInf, kTiny, -kTiny, kLeast,
                            kMax, -kMax, 125.5f, 127.9f, 128.0f, 128.1f, -125.5f, -126.0f,
                            -149.0f, -150.5f, 87.0f / 0.6931472f, -87.0f / 0.6931472f};
    for (int k = -140; k <= 140; ++k)
    {
        for (const float d : {0.0f, 0.5f, 1e-7f, -1e-7f})
        {
            const float v = static_cast<float>(k) * 0.5f + d;
            x.push_back(v);
            x.push_back(std::nextafter(v, kInf));
            x.push_back(std::nextafter(v, -kInf));
        }
    }
    for (int count : {1, 3, 7, 15, 16, 17, static_cast<int>(x.size())})
    {
        ExpectPow2(std::vector<float>(x.begin(), x.begin() + count));
    }
}

TEST_P(VectorExp, Pow2MatchesTheLibraryOnRandomArgumentsAndRarelyFallsBack)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> octaves(-125.0f, 125.0f);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::vector<float> x(200000);
    for (float& v : x)
    {
        v = octaves(random);
    }
    // Within +-125 octaves the exponent stays inside the lanes' range.
    EXPECT_LT(ExpectPow2(x), 200) << "the interval should decide nearly every argument";
    for (float& v : x)
    {
        v = std::bit_cast<float>(bits(random));
    }
    ExpectPow2(x);
}

TEST_P(VectorExp, PowerMatchesTheLibraryOnAdversarialArguments)
{
    const std::vector<float> bases = {0.0f,  -0.0f, kTiny, kLeast, 1e-30f, 0.001f, 0.25f,
                                      0.5f,  0.999f, 1.0f, 1.5f,  2.0f,   1e20f,  kMax,
                                      kInf,  -kInf, kNaN, -0.5f, -1.0f,  -kTiny};
    const std::vector<float> exponents = {0.0f, -0.0f, 1.0f, -1.0f, 1.0f / 64.0f, 0.5f,
                                          2.0f, 64.0f, 1e6f, -64.0f, kInf, -kInf,
                                          kNaN, kMax, kTiny, 1.00000012f, 0.99999994f};
    std::vector<float> b;
    std::vector<float> e;
    for (const float x : bases)
    {
        for (const float y : exponents)
        {
            b.push_back(x);
            e.push_back(y);
        }
    }
    ExpectPower(b, e);
}

// Envelope segments: bases 0..1 and a little past, exponents 1/64..64 as the curve law gives.
TEST_P(VectorExp, PowerMatchesTheLibraryOnRandomArgumentsAndRarelyFallsBack)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> base(0.0f, 1.01f);
    std::uniform_real_distribution<float> curve(0.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::vector<float> b(200000);
    std::vector<float> e(b.size());
    for (std::size_t j = 0; j < b.size(); ++j)
    {
        b[j] = base(random);
        e[j] = Pow2(12.0f * curve(random) - 6.0f);
    }
    const int fallbacks = ExpectPower(b, e);
    // Exponents below -87 and above 87 fall back as a range, not as rare undecided cases.
    EXPECT_LT(fallbacks, static_cast<int>(b.size()) / 5);
    // Inside the lanes' range the interval leaves few open.
    std::vector<float> inRangeB;
    std::vector<float> inRangeE;
    for (std::size_t j = 0; j < b.size(); ++j)
    {
        const double t = static_cast<double>(e[j]) * std::log(static_cast<double>(b[j]));
        if (t >= -86.0 && t <= 86.0 && b[j] >= kLeast && e[j] != 1.0f)
        {
            inRangeB.push_back(b[j]);
            inRangeE.push_back(e[j]);
        }
    }
    const int inRange = static_cast<int>(inRangeB.size());
    EXPECT_GT(inRange, 100000);
    EXPECT_LT(ExpectPower(inRangeB, inRangeE), inRange / 1000);
    for (std::size_t j = 0; j < b.size(); ++j)
    {
        b[j] = std::bit_cast<float>(bits(random));
        e[j] = std::bit_cast<float>(bits(random));
    }
    ExpectPower(b, e);
}

// The lanes' proofs hold for rounding to nearest only: other modes leave every argument to the
// library; flushing denormals changes nothing the lanes decide.
TEST_P(VectorExp, EveryRoundingModeGivesTheLibrarysBits)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> octaves(-20.0f, 20.0f);
    std::vector<float> x(4096);
    std::vector<float> b(x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
    {
        x[j] = octaves(random);
        b[j] = std::fabs(octaves(random)) / 20.0f;
    }
    constexpr unsigned kModes[] = {0x0000, 0x2000, 0x4000, 0x6000, 0x8040};
    for (const unsigned mode : kModes)
    {
        _mm_setcsr((savedCsr & ~0xe040u) | mode);
        const int count = static_cast<int>(x.size());
        const bool nearest = (mode & 0x6000u) == 0;
        EXPECT_EQ(ExpectPow2(x) == count, !nearest) << "mode " << mode;
        EXPECT_EQ(ExpectPower(b, x) == count, !nearest) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, VectorExp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Avx2" : "Sse2"; });

} // namespace
