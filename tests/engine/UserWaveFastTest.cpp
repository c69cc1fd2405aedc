// The vector build of user-wave segments against the position-by-position library formula,
// bit for bit, with both instruction sets, in every rounding and denormal mode.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/WaveTables.h"
#include "tests/engine/HostFloatModes.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// Renders each segment into two tables, one with RenderSegment and one with RenderSegmentPlain,
// and reports the first position whose bits differ. The tests build lists of Segment rows and hand
// them to the fixture, which repeats the comparison for each kernel that SelectSegmentKernel
// accepts. That choice and the SSE control register outlive a test, so TearDown sets both again
// before the next one starts.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLastTime = 1.0f;
// Times of positions: 65535 * time lands just above the integer, well clear of the rounding.
constexpr float Pos(int i)
{
    // Pos(1000) * 65535 comes to about 1000.25. Just below 1.0 neighbouring floats are 2^-24
    // apart, about 0.004 of a position, so even Pos(65534) keeps its quarter.
    return (static_cast<float>(i) + 0.25f) / 65535.0f;
}

// The rows below are brace-initialised by position, so changing the field order would silently
// change their meaning.
struct Segment
{
    float timeA;
    float timeB;
    float levelA;
    float levelB;
    float curve;
};

class UserWaveFast : public ::testing::Test
{
protected:
    void TearDown() override
    {
        _mm_setcsr(savedCsr);
        // Asks for AVX2 first; the second call runs only when the first answers false.
        SelectSegmentKernel(true) || SelectSegmentKernel(false);
    }

    // Both builds over a table holding a pattern, so that positions outside the segment and
    // positions written twice are compared too.
    void ExpectSameBits(const Segment& g)
    {
        for (int k = 0; k < kWaveTableLength; ++k)
        {
            // Neighbouring positions hold different values from -0.75 to 0.75, and both tables
            // start alike, so a position written by one build alone normally shows up as a
            // difference.
            fast[k] = plain[k] = static_cast<float>(k % 7) * 0.25f - 0.75f;
        }
        RenderSegment(g.timeA, g.timeB, g.levelA, g.levelB, g.curve, fast.data());
        RenderSegmentPlain(g.timeA, g.timeB, g.levelA, g.levelB, g.curve, plain.data());
        for (int k = 0; k < kWaveTableLength; ++k)
        {
            // Bits rather than ==, which would fail on equal NaNs and let -0.0f pass for 0.0f.
            if (std::memcmp(&fast[k], &plain[k], sizeof(float)) != 0)
            {
                ADD_FAILURE() << "segment " << g.timeA << ".." << g.timeB << " levels " << g.levelA
                              << ".." << g.levelB << " curve " << g.curve << ": position " << k
                              << " gives " << fast[k] << ", the formula " << plain[k];
                return;
            }
        }
    }

    // Runs each segment with every kernel the processor has.
    void ExpectSameBitsEveryKernel(const std::vector<Segment>& segments)
    {
        for (const bool avx2 : {false, true})
        {
            if (!SelectSegmentKernel(avx2))
            {
                continue;
            }
            SCOPED_TRACE(avx2 ? "avx2" : "sse2");
            for (const Segment& g : segments)
            {
                ExpectSameBits(g);
                // HasFailure covers the whole test so far: one failing segment ends the run for
                // both kernels, and later calls from the same test stop after their first segment.
                if (HasFailure())
                {
                    return;
                }
            }
        }
    }

    std::vector<float> fast = std::vector<float>(kWaveTableLength);
    std::vector<float> plain = std::vector<float>(kWaveTableLength);
    // Read while the fixture is constructed, before the test body can change the modes.
    unsigned savedCsr = _mm_getcsr();
};

} // namespace

TEST_F(UserWaveFast, FactoryCurvesOverWholeAndPartialSegments)
{
    const float curves[] = {0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.5f, 0.6f, 0.65f};
    const Segment spans[] = {
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {0.25f, 0.5f, 1.0f, 0.25f, 0.0f}, {0.06f, 0.3f, 0.45f, 0.12f, 0.0f},
        {0.0f, 0.08f, 1.0f, 0.6f, 0.0f}, {0.3f, 1.0f, 0.12f, 0.0f, 0.0f},
    };
    std::vector<Segment> segments;
    for (const float curve : curves)
    {
        // Taken by value, so that the placeholder curve of 0 can be replaced: 8 curves over 6
        // spans give 48 segments.
        for (Segment g : spans)
        {
            g.curve = curve;
            segments.push_back(g);
        }
    }
    ExpectSameBitsEveryKernel(segments);
}

TEST_F(UserWaveFast, EveryCurveStepOfTheParameterOverAFullSegment)
{
    std::vector<Segment> segments;
    // All 129 steps are exact in a float, and k = 64 gives exactly 0.5.
    for (int k = 0; k <= 128; ++k)
    {
        segments.push_back({0.0f, 1.0f, 1.0f, 0.0f, static_cast<float>(k) / 128.0f});
    }
    ExpectSameBitsEveryKernel(segments);
}

TEST_F(UserWaveFast, EdgeValuesOfTimesLevelsAndCurves)
{
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float justAboveHalf = std::nextafter(0.5f, 1.0f);
    const float justBelowHalf = std::nextafter(0.5f, 0.0f);
    ExpectSameBitsEveryKernel({
        // curves: NaN, infinities, out of range, next to straight, vanishing, overflowing
        {0.0f, 1.0f, 1.0f, 0.0f, kNaN},
        {0.0f, 1.0f, 1.0f, 0.0f, kInf},
        {0.0f, 1.0f, 1.0f, 0.0f, -kInf},
        {0.0f, 1.0f, 1.0f, 0.0f, -1.0f},
        {0.0f, 1.0f, 1.0f, 0.0f, -13.0f},
        {0.0f, 1.0f, 1.0f, 0.0f, 1.5f},
        {0.0f, 1.0f, 0.0f, 1.0f, 2.2f},
        {0.0f, 1.0f, 0.0f, 1.0f, 12.0f},
        {0.0f, 1.0f, 0.0f, 1.0f, justAboveHalf},
        {0.0f, 1.0f, 0.0f, 1.0f, justBelowHalf},
        {0.0f, 1.0f, 0.0f, 1.0f, -0.0f},
        // levels: NaN, infinite, outside 0..1, denormal, huge
        {0.0f, 1.0f, kNaN, 0.0f, 0.3f},
        {0.0f, 1.0f, 1.0f, kNaN, 0.5f},
        {0.0f, 1.0f, kInf, -kInf, 0.5f},
        {0.0f, 1.0f, 0.2f, kInf, 0.7f},
        {0.0f, 1.0f, -3.0f, 5.0f, 0.4f},
        {0.0f, 1.0f, denormal, -denormal, 0.6f},
        {0.0f, 1.0f, 3e38f, -3e38f, 0.2f},
        {0.0f, 1.0f, 0.5f, 0.5f, 0.8f},
        // times: NaN, outside 0..1, zero-length, reversed, at and next to the last position
        {kNaN, 0.5f, 1.0f, 0.0f, 0.3f},
        {0.1f, kNaN, 1.0f, 0.0f, 0.3f},
        {-2.0f, 3.0f, 1.0f, 0.0f, 0.3f},
        {0.4f, 0.4f, 0.9f, 0.1f, 0.3f},
        {0.7f, 0.2f, 0.9f, 0.1f, 0.3f},
        {0.7f, 0.2f, 0.9f, 0.1f, 0.5f},
        {kLastTime, kLastTime, 0.3f, 0.6f, 0.2f},
        {Pos(65534), kLastTime, 0.3f, 0.6f, 0.2f},
        {Pos(65530), kLastTime, 0.3f, 0.6f, 0.65f},
    });
}

TEST_F(UserWaveFast, SegmentsOfEveryShortLengthAndOffset)
{
    // Lengths around the lane counts and the kernels' chunks, from offsets of every residue.
    std::vector<Segment> segments;
    for (const int length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 255, 256, 257, 258, 259, 260, 513})
    {
        for (int offset = 0; offset < 4; ++offset)
        {
            // 1000 is a multiple of 8, so the offsets start segments at residues 0 to 3.
            const int a = 1000 + offset;
            for (const float curve : {0.5f, 0.35f, 0.9f})
            {
                segments.push_back({Pos(a), Pos(a + length), 0.8f, 0.1f, curve});
            }
        }
    }
    ExpectSameBitsEveryKernel(segments);
}

TEST_F(UserWaveFast, RandomSegmentsFromAFixedSeed)
{
    std::mt19937 rng(20240611u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> level(-0.5f, 1.5f);
    std::uniform_real_distribution<float> curve(-0.1f, 1.1f);
    std::vector<Segment> segments;
    for (int k = 0; k < 1500; ++k)
    {
        float a = unit(rng);
        float b = unit(rng);
        if (k % 8 != 0 && b < a) // one in eight may run backwards
        {
            std::swap(a, b);
        }
        // This replaces b after the swap, so a short segment does not run backwards, even where k
        // is a multiple of 8 too. The length is at most 0.01 * 65535, about 655 positions.
        if (k % 3 == 0) // short segments, where lengths vary most
        {
            b = std::min(1.0f, a + 0.01f * unit(rng));
        }
        const float c = k % 5 == 0 ? 0.5f : curve(rng);
        // Braces evaluate left to right, so levelA is drawn before levelB on any compiler.
        segments.push_back({a, b, level(rng), level(rng), c});
    }
    ExpectSameBitsEveryKernel(segments);
}

TEST_F(UserWaveFast, RoundingAndDenormalModesOfTheHost)
{
    // 1e-39f is below the smallest normal float, about 1.18e-38, so a mode that treats denormal
    // inputs as zero changes this level for both builds.
    const std::vector<Segment> segments = {
        {0.0f, 1.0f, 1.0f, 0.0f, 0.5f},
        {0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
        {0.0f, 1.0f, 1e-39f, 1.0f, 0.95f},
        {0.1f, 0.9f, 0.9f, 0.2f, 0.3f},
    };
    qv::test::UnderEachHostFloatMode([&] { ExpectSameBitsEveryKernel(segments); });
}
