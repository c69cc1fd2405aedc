// Wave tables at hand-worked points, the noise draws, user waves from breakpoint shapes, their
// shaper curves and the oscillators' copies.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace
{

// A position is a point of the 65536 in one cycle, so 8192 is an eighth. A tolerance of 0 demands
// the exact value, which works where the result is a fraction a float holds exactly.
struct TablePoint
{
    const char* name;
    int table;
    int position;
    double expected;
    double tolerance; // the tables use 3.14159 for pi
};

class WaveTables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seed must be set before the build, because the build draws the noise tables from
        // this generator.
        RandomSeed(s->Random, 12345u);
        BuildWaveTables(*s);
    }

    std::unique_ptr<EngineState> s = std::make_unique<EngineState>();
};

TEST_F(WaveTables, BuiltInTablesHoldTheirWavesAtChosenPoints)
{
    // The sine of an eighth of a cycle, which the cases below also use for partials that land on
    // 45 degrees.
    const double r2 = std::sqrt(0.5);
    // The ramps can be checked by hand: the saw is 2 * position / 65536 - 1, so its last point is
    // one step short of 1, and tables 5 and 6 are plain sums with the square, reaching 2 in
    // magnitude. At a quarter cycle odd partials are alternately 1 and -1 and even ones 0 or, at
    // twice an odd number, also 0 in sine.
    const TablePoint cases[] = {
        {"sine at a quarter cycle rounds to exactly 1", 0, 16384, 1.0, 0.0},
        {"sine starts at 0", 0, 0, 0.0, 0.0},
        {"sine at an eighth", 0, 8192, r2, 1e-5},
        {"sine at three quarters", 0, 49152, -1.0, 1e-5},
        {"triangle starts at -1", 1, 0, -1.0, 0.0},
        {"triangle at an eighth", 1, 8192, -0.5, 0.0},
        {"triangle peaks at half", 1, 32768, 1.0, 0.0},
        {"triangle at three quarters", 1, 49152, 0.0, 0.0},
        {"saw starts at -1", 2, 0, -1.0, 0.0},
        {"saw crosses at half", 2, 32768, 0.0, 0.0},
        {"saw ends one step below 1", 2, 65535, 1.0 - 2.0 / 65536.0, 0.0},
        {"falling saw starts at 1", 3, 0, 1.0, 0.0},
        {"falling saw at three quarters", 3, 49152, -0.5, 0.0},
        {"square low before half", 4, 32767, -1.0, 0.0},
        {"square high from half", 4, 32768, 1.0, 0.0},
        {"saw plus square ends near 2", 5, 65535, 2.0 - 2.0 / 65536.0, 0.0},
        {"saw plus square starts at -2", 5, 0, -2.0, 0.0},
        {"triangle plus square starts at -2", 6, 0, -2.0, 0.0},
        {"triangle plus square peaks at 2", 6, 32768, 2.0, 0.0},
        {"triangle plus square at a quarter", 6, 16384, -1.0, 0.0},
        // (1 + 0 - 1/4 + 0) / 1.41
        {"soft saw at a quarter", 7, 16384, 0.75 / 1.41, 1e-4},
        // (r2 + 1/2 + r2/4 + 0) / 1.41
        {"soft saw at an eighth", 7, 8192, (r2 + 0.5 + r2 / 4.0) / 1.41, 1e-4},
        {"odd partials at a quarter", 8, 16384, 1.0 - 1.0 / 3 + 1.0 / 5 - 1.0 / 7 + 1.0 / 9,
         1e-4},
        // (sin(pi/8)/2 + r2/4 + 1/8 + 0 - r2/32 + 0) * 1.5
        {"organ at a sixteenth", 9, 4096,
         (std::sin(std::numbers::pi / 8) / 2 + r2 / 4 + 0.125 - r2 / 32) * 1.5, 1e-4},
        // (0.54 + 0 - 0.16 + 0 - 0.093 + 0) / 1.7
        {"vox at a quarter", 10, 16384, 0.287 / 1.7, 1e-4},
        // (1 - 0.8 + 0.6 + 0.4) / 1.9
        {"bell at a quarter", 11, 16384, 1.2 / 1.9, 1e-4},
    };
    for (const TablePoint& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(s->WaveTable[c.table][c.position], c.expected, c.tolerance);
    }
}

TEST_F(WaveTables, BellPeaksSlightlyBeyondOne)
{
    // The partials are divided by 1.9, but together they peak slightly above that. Code that uses
    // the tables cannot assume values within -1 to 1.
    const auto [low, high] =
        std::minmax_element(std::begin(s->WaveTable[11]), std::end(s->WaveTable[11]));
    EXPECT_GT(*high, 1.0f);
    EXPECT_LT(*high, 1.1f);
    EXPECT_LT(*low, -1.0f);
    EXPECT_GT(*low, -1.1f);
}

TEST_F(WaveTables, NoiseTablesFollowTheGeneratorsDrawOrder)
{
    // Worked out apart from the engine from seed 12345: per point one draw for noise 1, one
    // for a, one decision each for b, c and d and one draw per component that changes.
    const float noise1[] = {-0.229298934340477f, -0.12006386369466782f, -0.5196279287338257f,
                            0.6011667251586914f};
    // Both noise tables draw from one generator, interleaved point by point. Filling one table and
    // then the other would give different values from the second point on.
    const float noise2[] = {-0.578517735004425f, -0.49878063797950745f, -0.14417053759098053f,
                            -0.14981386065483093f};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(s->WaveTable[12][i], noise1[i]);
        EXPECT_FLOAT_EQ(s->WaveTable[13][i], noise2[i]);
    }
    // The final state depends on the total number of draws, so it also catches an extra or missing
    // draw far beyond the four points compared above.
    EXPECT_EQ(s->Random.Seed, 4069888768u);

    for (int t : {12, 13})
    {
        SCOPED_TRACE(t);
        const auto [low, high] =
            std::minmax_element(std::begin(s->WaveTable[t]), std::end(s->WaveTable[t]));
        EXPECT_GE(*low, -1.0f);
        EXPECT_LE(*high, 1.0f);
    }
}

TEST_F(WaveTables, EachInstanceDrawsItsOwnNoise)
{
    auto other = std::make_unique<EngineState>();
    RandomSeed(other->Random, 54321u);
    BuildWaveTables(*other);
    for (int t = 0; t < kNumWaveTables; ++t)
    {
        SCOPED_TRACE(t);
        const bool same = std::equal(std::begin(s->WaveTable[t]), std::end(s->WaveTable[t]),
                                     std::begin(other->WaveTable[t]));
        // Only the two noise tables may depend on the seed; the other tables must match exactly
        // between instances.
        EXPECT_EQ(same, t != 12 && t != 13);
    }
}

// Time and level run from 0 to 1, and the level becomes 2 * level - 1 in the wave table. The curve
// bends the segment that starts at this point.
struct Point
{
    float time;
    float level;
    float curve; // 0.5 is a straight segment
};

class UserWaves : public ::testing::Test
{
protected:
    // Shape 8 + n as the editor leaves it, prepared as PrepareEnvelopes would leave it.
    void DrawShape(int n, std::initializer_list<Point> points)
    {
        const int shape = kFirstUserWaveShape + n;
        int k = 0;
        for (const Point& p : points)
        {
            s->ParamValues[Param::PointTime(shape, k)] = p.time;
            s->ParamValues[Param::PointLevel(shape, k)] = p.level;
            s->ParamValues[Param::PointCurve(shape, k)] = p.curve;
            ++k;
        }
        // This is the index of the last point, not the count. Points left from an earlier, longer
        // shape are not cleared, so this value alone ends the new one.
        s->EnvLastPoint[shape] = k - 1;
    }

    const float* Table(int n) const { return s->WaveTable[kFirstUserWaveTable + n]; }
    const float* Curve(int n) const { return s->ShaperCurves[n]; }

    std::unique_ptr<EngineState> s = std::make_unique<EngineState>();
};

TEST_F(UserWaves, AFallingLineGivesAFallingTableAndCurve)
{
    DrawShape(0, {{0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.5f}});
    // A pending rebuild request, which BuildUserWave has to clear once it has done the work.
    s->ParamValues[Param::WaveRebuild(0)] = 1.0f;
    BuildUserWave(*s, 0);

    EXPECT_EQ(s->ParamValues[Param::WaveRebuild(0)], 0.0f);
    EXPECT_FLOAT_EQ(Table(0)[0], 1.0f);
    EXPECT_FLOAT_EQ(Table(0)[65535], -1.0f);
    // Position i holds 1 - 2 * i / 65535. The divisor is 65535, so that the last position reaches
    // -1, and 32768 therefore lies just past the zero crossing.
    EXPECT_NEAR(Table(0)[32768], -1.0 / 65535.0, 1e-6);
    EXPECT_NEAR(Table(0)[16384], 0.5, 1e-4);

    EXPECT_EQ(Curve(0)[0], 1.0f);
    // Curve point j follows the wave at position 16 * j, mapped back to 0 to 1. Point 4095 sees
    // position 65520, close to but not at the end of the line; point 4096 is an extra closing
    // point set to 0.
    EXPECT_LT(Curve(0)[4095], 0.001f);
    EXPECT_NEAR(Curve(0)[2048], 0.5f, 1e-4);
    EXPECT_EQ(Curve(0)[4096], 0.0f);
    for (int j = 0; j < kOscTableLength; ++j)
    {
        SCOPED_TRACE(j);
        // 16-bit steps of a falling line.
        const double steps = Curve(0)[j] * 65535.0;
        ASSERT_NEAR(steps, std::round(steps), 1e-2);
        if (j > 0)
        {
            ASSERT_LE(Curve(0)[j], Curve(0)[j - 1]);
        }
    }
}

TEST_F(UserWaves, CurveFollowsTheWaveFromItsStartNotFromHalfWay)
{
    // High for the first half, low from position 32767: the zero-length segment writes its
    // one position and the next segment overwrites their shared boundary.
    DrawShape(1, {{0.0f, 1.0f, 0.5f}, {0.5f, 1.0f, 0.5f}, {0.5f, 0.0f, 0.5f},
                  {1.0f, 0.0f, 0.5f}});
    BuildUserWave(*s, 1);

    // 0.5 * 65535 = 32767.5 is cut to 32767, the boundary the segments share. The later segment
    // wins there, so the jump falls between 32766 and 32767.
    EXPECT_EQ(Table(1)[32766], 1.0f);
    EXPECT_EQ(Table(1)[32767], -1.0f);
    EXPECT_EQ(Table(1)[65535], -1.0f);
    EXPECT_EQ(Curve(1)[0], 1.0f);
    // Point 2047 reads position 32752, still high, and point 2048 reads 32768, already low. A wave
    // at -1 gives one 16-bit step, 1 / 65535, rather than 0.
    EXPECT_EQ(Curve(1)[2047], 1.0f);
    EXPECT_EQ(Curve(1)[2048], static_cast<float>(1.0 / 65535.0));
    EXPECT_EQ(Curve(1)[4095], static_cast<float>(1.0 / 65535.0));
    EXPECT_EQ(Curve(1)[4096], 0.0f);
}

TEST_F(UserWaves, SegmentCurvesBendByPowersOfTwo)
{
    struct Case
    {
        float curve;
        double exponent; // 2^(12 curve - 6)
    };
    // For 0.25 the exponent is 2^-3 and for 0.75 it is 2^3. Halfway along the segment the levels
    // are then about 0.917 and 0.004, against 0.5 for a straight one.
    const Case cases[] = {{0.25f, 0.125}, {0.75f, 8.0}, {0.5f, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.curve);
        DrawShape(2, {{0.0f, 0.0f, c.curve}, {1.0f, 1.0f, 0.5f}});
        BuildUserWave(*s, 2);
        for (int i : {1000, 16384, 32768, 60000})
        {
            SCOPED_TRACE(i);
            const double expected = 2.0 * std::pow(i / 65535.0, c.exponent) - 1.0;
            EXPECT_NEAR(Table(2)[i], expected, 1e-5);
        }
    }
}

TEST_F(UserWaves, UncoveredPositionsKeepTheirLastValues)
{
    // Fills the table with 1 so that positions the next shape does not write can be recognised.
    DrawShape(3, {{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}});
    BuildUserWave(*s, 3);
    ASSERT_EQ(Table(3)[65535], 1.0f);

    // Last point at half time; a backwards segment writes nothing.
    DrawShape(3, {{0.0f, 0.0f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.25f, 0.0f, 0.5f}});
    BuildUserWave(*s, 3);
    EXPECT_EQ(Table(3)[0], -1.0f);
    EXPECT_EQ(Table(3)[32767], -1.0f);
    EXPECT_EQ(Table(3)[32768], 1.0f);
    EXPECT_EQ(Table(3)[65535], 1.0f);
    // The curve is taken from the whole table, including the part kept from the earlier shape:
    // point 2048 reads position 32768, which still holds 1.
    EXPECT_EQ(Curve(3)[2047], static_cast<float>(1.0 / 65535.0));
    EXPECT_EQ(Curve(3)[2048], 1.0f);
}

TEST_F(UserWaves, OutOfRangeInputsStayInsideTheTables)
{
    // Times beyond 0..1 from an unchecked program copy.
    DrawShape(4, {{-0.5f, 1.0f, 0.5f}, {1.5f, 0.0f, 0.5f}});
    BuildUserWave(*s, 4);
    // The end points are moved to times 0 and 1 with their levels kept. Cutting the line off at 0
    // and 1 instead would give level 0.75 at the start, a table value of 0.5.
    EXPECT_EQ(Table(4)[0], 1.0f);
    EXPECT_EQ(Table(4)[65535], -1.0f);

    // A last point past the shape reads its points up to the last one; the empty points at
    // time 0 and level 0 write position 0.
    s->EnvLastPoint[kFirstUserWaveShape + 4] = 40;
    BuildUserWave(*s, 4);
    // The step from the second point back to time 0 runs backwards and writes nothing, so the
    // falling line survives apart from position 0.
    EXPECT_EQ(Table(4)[0], -1.0f);
    EXPECT_EQ(Table(4)[65535], -1.0f);

    // Indices outside 0 to 7 must be ignored; the first user wave stands in as the witness that
    // nothing was written to it.
    const float before = s->WaveTable[kFirstUserWaveTable][0];
    for (int n : {-1, 8, 100})
    {
        BuildUserWave(*s, n);
    }
    EXPECT_EQ(s->WaveTable[kFirstUserWaveTable][0], before);
}

TEST(OscillatorCopies, EveryOscillatorPlaysEverySixteenthPointOfItsWave)
{
    auto s = std::make_unique<EngineState>();
    BuildWaveTables(*s);
    struct Case
    {
        int selection;
        int table; // what the oscillator then plays
    };
    // Selections past the last table play table 21 and negative ones play table 0.
    const Case cases[] = {{0, 0}, {5, 5}, {21, 21}, {49, 21}, {-3, 0}};
    for (const Case& c : cases)
    {
        for (int osc = 1; osc <= kOscCount; ++osc)
        {
            SCOPED_TRACE(testing::Message() << "selection " << c.selection << " osc " << osc);
            s->OscWaveSel[osc] = c.selection;
            CopyOscTable(*s, osc);
            // Point 4095 reads position 65520, the last one of the copy, so a wrong stride shows
            // up most clearly there.
            for (int k : {0, 1, 1024, 2049, 4095})
            {
                ASSERT_EQ(s->OscTable[osc][k], s->WaveTable[c.table][16 * k]);
            }
        }
    }

    // Oscillators are numbered from 1, so 0 and 5 must copy nothing. Table 3 starts near 1, so a
    // copy into slot 0 would leave a value other than 0 at point 1.
    s->OscWaveSel[0] = 3;
    CopyOscTable(*s, 0);
    CopyOscTable(*s, 5);
    EXPECT_EQ(s->OscTable[0][1], 0.0f);
}

} // namespace
