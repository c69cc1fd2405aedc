// The vector build of Pow2 over many arguments against Pow2 one by one, bit for bit, with both
// instruction sets, in every rounding and denormal mode.
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/Pow2Lanes.h"
#include "tests/engine/HostFloatModes.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Pow2Lanes : public ::testing::Test
{
protected:
    void TearDown() override
    {
        _mm_setcsr(savedCsr);
        SelectPow2Kernel(true) || SelectPow2Kernel(false);
    }

    // The arguments in batches of every count up to the room, each batch's spare entries
    // holding a pattern, with every kernel the processor has.
    void ExpectPow2Bits(const std::vector<float>& args, int count)
    {
        for (const bool avx2 : {false, true})
        {
            if (!SelectPow2Kernel(avx2))
            {
                continue;
            }
            SCOPED_TRACE(avx2 ? "avx2" : "sse2");
            for (std::size_t first = 0; first < args.size(); first += count)
            {
                const int n = std::min<int>(count, static_cast<int>(args.size() - first));
                alignas(32) float x[kPow2BatchRoom];
                alignas(32) float out[kPow2BatchRoom];
                for (int i = 0; i < kPow2BatchRoom; ++i)
                {
                    x[i] = i < n ? args[first + i] : kNaN;
                    out[i] = -1.0f;
                }
                Pow2Batch(x, out, n);
                for (int i = 0; i < n; ++i)
                {
                    const float expected = Pow2(x[i]);
                    if (std::memcmp(&out[i], &expected, sizeof(float)) != 0)
                    {
                        ADD_FAILURE() << "Pow2(" << x[i] << ") in a batch of " << n << " gives "
                                      << out[i] << ", one by one " << expected;
                        return;
                    }
                }
            }
        }
    }

    unsigned savedCsr = _mm_getcsr();
};

std::vector<float> EdgeArguments()
{
    const float denormal = std::numeric_limits<float>::denorm_min();
    // 80 / 0.6931472: where the lanes hand over to the library.
    const float edge = 115.41521f;
    return {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.0f / 12.0f, -57.0f / 12.0f, 10.0f, -10.0f,
            edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 200.0f), -edge,
            std::nextafter(-edge, 0.0f), std::nextafter(-edge, -200.0f), 126.0f, -126.0f,
            127.9f, 128.0f, -149.0f, -150.0f, 1e10f, -1e10f, kInf, -kInf, kNaN, -kNaN,
            denormal, -denormal, 1e-39f, 1.17549435e-38f, 3e38f};
}

std::vector<float> RandomArguments(float low, float high, int count)
{
    std::mt19937 rng(20261227u);
    std::uniform_real_distribution<float> arg(low, high);
    std::vector<float> args(count);
    for (float& x : args)
    {
        x = arg(rng);
    }
    return args;
}

} // namespace

TEST_F(Pow2Lanes, EdgeArgumentsInBatchesOfEveryCount)
{
    for (int count = 1; count <= kPow2BatchRoom; ++count)
    {
        SCOPED_TRACE(count);
        ExpectPow2Bits(EdgeArguments(), count);
    }
}

TEST_F(Pow2Lanes, RandomPitchesAndWideArgumentsFromAFixedSeed)
{
    // Pitches of a few octaves, where every lane of the series answers: among a million some
    // lie close enough to a rounding boundary for the library to take them.
    ExpectPow2Bits(RandomArguments(-8.0f, 8.0f, 1 << 20), kPow2BatchRoom);
    ExpectPow2Bits(RandomArguments(-200.0f, 200.0f, 1 << 16), 13);
}

TEST_F(Pow2Lanes, RoundingAndDenormalModesOfTheHost)
{
    std::vector<float> args = EdgeArguments();
    const std::vector<float> random = RandomArguments(-120.0f, 120.0f, 4096);
    args.insert(args.end(), random.begin(), random.end());
    qv::test::UnderEachHostFloatMode([&] { ExpectPow2Bits(args, 24); });
}
