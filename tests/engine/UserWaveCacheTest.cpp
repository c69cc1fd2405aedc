// User waves built through the shape cache against full rebuilds, bit for bit.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace
{

struct Shape
{
    int lastPoint = 0; // as PrepareEnvelopes leaves it; may lie outside 0..19
    float time[kShapePoints] = {};
    float level[kShapePoints] = {};
    float curve[kShapePoints] = {};
};

// Shapes of every kind a build meets: full and partial cover, backward and zero-length
// segments, straight and bent curves, and last points outside the shape.
Shape RandomShape(std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> points(0, kShapePoints - 1);
    Shape shape;
    shape.lastPoint = points(rng);
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int k = 0; k < kShapePoints; ++k)
    {
        shape.time[k] = unit(rng);
        shape.level[k] = unit(rng);
        shape.curve[k] = kind == 1 ? 0.5f : unit(rng);
    }
    if (kind != 2) // kind 2 keeps times unordered: backward segments write nothing
    {
        std::sort(shape.time, shape.time + shape.lastPoint + 1);
    }
    if (kind == 0)
    {
        shape.time[0] = 0.0f;
        shape.time[shape.lastPoint] = 1.0f;
    }
    if (kind == 3 && shape.lastPoint > 1)
    {
        shape.time[1] = shape.time[0]; // a segment of one position
    }
    if (kind == 4)
    {
        shape.lastPoint = std::uniform_int_distribution<int>(20, 40)(rng);
    }
    return shape;
}

void Draw(EngineState& s, int n, const Shape& shape)
{
    const int id = kFirstUserWaveShape + n;
    for (int k = 0; k < kShapePoints; ++k)
    {
        s.ParamValues[Param::PointTime(id, k)] = shape.time[k];
        s.ParamValues[Param::PointLevel(id, k)] = shape.level[k];
        s.ParamValues[Param::PointCurve(id, k)] = shape.curve[k];
    }
    s.EnvLastPoint[id] = shape.lastPoint;
}

// A program's values holding shape for user wave n, with its last point encoded as stored.
void Store(std::vector<float>& params, int n, const Shape& shape)
{
    const int id = kFirstUserWaveShape + n;
    for (int k = 0; k < kShapePoints; ++k)
    {
        params[Param::PointTime(id, k)] = shape.time[k];
        params[Param::PointLevel(id, k)] = shape.level[k];
        params[Param::PointCurve(id, k)] = shape.curve[k];
    }
    const int last = std::clamp(shape.lastPoint, 0, kShapePoints - 1);
    params[Param::ShapeLastPoint(id)] = EncodeChoice(last, kPointIndexDivisor);
}

bool SameWaves(const EngineState& x, const EngineState& y)
{
    return std::memcmp(x.WaveTable[kFirstUserWaveTable], y.WaveTable[kFirstUserWaveTable],
                       sizeof(float) * kNumUserWaves * kWaveTableLength) == 0
        && std::memcmp(x.ShaperCurves, y.ShaperCurves, sizeof(x.ShaperCurves)) == 0;
}

class UserWaveCacheTest : public ::testing::Test
{
protected:
    // The same shape drawn into both states, then built through the cache and in full.
    void Build(int n, const Shape& shape)
    {
        Draw(*cached, n, shape);
        Draw(*full, n, shape);
        BuildUserWave(*cached, n);
        BuildUserWaveUncached(*full, n);
    }

    std::unique_ptr<EngineState> cached = std::make_unique<EngineState>();
    std::unique_ptr<EngineState> full = std::make_unique<EngineState>();
};

} // namespace

TEST_F(UserWaveCacheTest, RandomShapeSequencesMatchFullRebuildsBitForBit)
{
    // More shapes than the cache holds, so that slots are reused, and revisited often enough
    // for hits; shorter shapes leave positions of earlier builds standing.
    constexpr int kSequences = 4;
    constexpr int kSteps = 60;
    constexpr int kLibrary = kUserWaveCacheSlots + 4;
    std::vector<float> program(kParamSlots, 0.0f);
    for (int seq = 0; seq < kSequences; ++seq)
    {
        SCOPED_TRACE(seq);
        std::mt19937 rng(1234u + static_cast<unsigned>(seq));
        std::vector<Shape> library;
        for (int i = 0; i < kLibrary; ++i)
        {
            library.push_back(RandomShape(rng));
        }
        std::uniform_int_distribution<int> pick(0, kLibrary - 1);
        std::uniform_int_distribution<int> wave(0, kNumUserWaves - 1);
        std::uniform_int_distribution<int> action(0, 9);
        for (int step = 0; step < kSteps; ++step)
        {
            SCOPED_TRACE(step);
            const int n = wave(rng);
            const int a = action(rng);
            if (a == 0)
            {
                // Filling the cache from a program changes no table.
                const int m = wave(rng);
                Store(program, m, library[static_cast<std::size_t>(pick(rng))]);
                PrepareUserWave(*cached, program.data(), m);
            }
            else if (a == 1)
            {
                // Points past the last one, and its curve, are no input of the build.
                Shape shape = library[static_cast<std::size_t>(pick(rng))];
                Build(n, shape);
                ASSERT_TRUE(SameWaves(*cached, *full));
                const int last = std::clamp(shape.lastPoint, 0, kShapePoints - 1);
                for (int k = last + 1; k < kShapePoints; ++k)
                {
                    shape.time[k] = 0.5f;
                    shape.level[k] = 0.5f;
                }
                shape.curve[last] = 0.9f;
                Build(n, shape);
            }
            else
            {
                Build(n, library[static_cast<std::size_t>(pick(rng))]);
            }
            ASSERT_TRUE(SameWaves(*cached, *full));
        }
    }
}

// A shape from (time, level, curve) points.
Shape Points(std::initializer_list<std::array<float, 3>> points)
{
    Shape shape;
    int k = 0;
    for (const auto& p : points)
    {
        shape.time[k] = p[0];
        shape.level[k] = p[1];
        shape.curve[k] = p[2];
        ++k;
    }
    shape.lastPoint = k - 1;
    return shape;
}

TEST_F(UserWaveCacheTest, RepeatedSharedAndNeighbouringShapesMatchFullRebuilds)
{
    const Shape whole = Points({{0.0f, 0.0f, 0.3f}, {0.6f, 1.0f, 0.7f}, {1.0f, 0.2f, 0.5f}});
    // The same points with another curve, and a shorter shape that leaves positions standing.
    const Shape bent = Points({{0.0f, 0.0f, 0.6f}, {0.6f, 1.0f, 0.7f}, {1.0f, 0.2f, 0.5f}});
    const Shape partial = Points({{0.1f, 0.9f, 0.5f}, {0.4f, 0.1f, 0.2f}});
    // Two points at one time write a single position.
    const Shape single = Points({{0.3f, 0.8f, 0.5f}, {0.3f, 0.8f, 0.5f}});
    const struct
    {
        int wave;
        const Shape* shape;
    } steps[] = {{0, &whole},  {1, &whole}, {0, &whole},   {0, &bent},    {0, &whole},
                 {0, &partial}, {0, &bent}, {0, &partial}, {2, &partial}, {2, &single},
                 {2, &whole},  {2, &single}, {3, &single}, {3, &bent}};
    for (const auto& step : steps)
    {
        Build(step.wave, *step.shape);
        ASSERT_TRUE(SameWaves(*cached, *full));
    }
}

TEST_F(UserWaveCacheTest, BuildsWhileAnotherThreadHoldsTheCacheMatchFullRebuilds)
{
    const Shape rising = Points({{0.0f, 0.0f, 0.5f}, {1.0f, 0.2f, 0.5f}});
    const Shape falling = Points({{0.0f, 1.0f, 0.3f}, {1.0f, 0.8f, 0.5f}});

    Build(0, rising);
    // Another thread holds the cache: this build writes the table without it.
    cached->UserWaves.Claim = 1;
    Build(0, falling);
    ASSERT_TRUE(SameWaves(*cached, *full));
    cached->UserWaves.Claim = 0;

    // The cache last built the rising shape into this table, but the table has changed since.
    Build(0, rising);
    EXPECT_TRUE(SameWaves(*cached, *full));

    // A program's shapes are not prepared while the cache is held.
    std::vector<float> program(kParamSlots, 0.0f);
    Store(program, 1, falling);
    cached->UserWaves.Claim = 1;
    PrepareUserWave(*cached, program.data(), 1);
    EXPECT_EQ(cached->UserWaves.Claim, 1u);
    cached->UserWaves.Claim = 0;
    Build(1, falling);
    EXPECT_TRUE(SameWaves(*cached, *full));
}

TEST_F(UserWaveCacheTest, TheRebuildCommandValueIsClearedOnEveryPath)
{
    Shape shape;
    shape.lastPoint = 1;
    shape.time[1] = 1.0f;
    shape.level[0] = 1.0f;
    for (std::uint32_t claim : {0u, 0u, 1u})
    {
        SCOPED_TRACE(claim);
        cached->UserWaves.Claim = claim;
        cached->ParamValues[Param::WaveRebuild(2)] = 1.0f;
        Draw(*cached, 2, shape);
        BuildUserWave(*cached, 2);
        EXPECT_EQ(cached->ParamValues[Param::WaveRebuild(2)], 0.0f);
    }
}
