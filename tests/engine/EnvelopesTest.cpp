// Envelopes driven at the control rate: point times and levels, curves, loops, sustain,
// release and tempo-synchronised lengths, measured in the level they produce.
#include "plugin/engine/Envelopes.h"
#include "plugin/engine/ParamTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace
{
constexpr int kBlock = 32;       // samples between two control blocks
constexpr int kBeatOne = 14;     // ascending beat entry 1: one quarter beat
constexpr int kBeatFour = 24;    // ascending beat entry 4: one beat
constexpr int kBeatOffIndex = 0; // entry 0, "Off"

struct Point
{
    float time;
    float level;
    float curve = 0.5f; // a straight segment
};

struct ShapeSetting
{
    int beatIndex = kBeatOne;
    int loopStart = 0;
    int loopEnd = 0;
    bool sustainSwitch = false;
};

class EnvelopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s.EngineSampleRate = 44100.0f;
        s.TempoBpm = 120.0f;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            s.EnvKey[v] = 1.0f;
        }
        s.Gate[0] = 1;
    }

    // What a trigger, controller 4 and the engine reset do to the positions.
    void ZeroPositions()
    {
        for (auto& row : s.EnvPos)
        {
            for (float& pos : row)
            {
                pos = 0.0f;
            }
        }
    }

    // Writes shape 'shape' as the editor stores it.
    void SetShape(int shape, std::initializer_list<Point> points, const ShapeSetting& setting)
    {
        s.ParamValues[Param::ShapeLength(shape)] = EncodeChoice(setting.beatIndex, kBeatDivisor);
        s.ParamValues[Param::ShapeLastPoint(shape)] =
            EncodeChoice(static_cast<int>(points.size()) - 1, kPointIndexDivisor);
        s.ParamValues[Param::ShapeLoopStart(shape)] =
            EncodeChoice(setting.loopStart, kPointIndexDivisor);
        s.ParamValues[Param::ShapeLoopEnd(shape)] =
            EncodeChoice(setting.loopEnd, kPointIndexDivisor);
        s.ParamValues[Param::ShapeSustain(shape)] =
            setting.sustainSwitch ? kSwitchOnValue : kSwitchOffValue;
        int k = 0;
        for (const Point& point : points)
        {
            s.ParamValues[Param::PointTime(shape, k)] = point.time;
            s.ParamValues[Param::PointLevel(shape, k)] = point.level;
            s.ParamValues[Param::PointCurve(shape, k)] = point.curve;
            ++k;
        }
    }

    // Runs 'blocks' control blocks of voice v the way the render loop does: the shapes are
    // prepared at the start of every host block of 64 samples, the envelopes step every 32.
    // Returns envelope e's level after each block; entry b is the level at sample 32 (b + 1).
    std::vector<float> Run(int e, int blocks, int v = 0)
    {
        std::vector<float> levels;
        for (int b = 0; b < blocks; ++b)
        {
            if (b % 2 == 0)
            {
                PrepareEnvelopes(s);
            }
            s.SampleCounter += kBlock;
            s.ControlCounter += kBlock;
            for (int env = 0; env < kNumEnvelopes; ++env)
            {
                EnvelopeStep(s, v, env);
            }
            levels.push_back(s.EnvOut[v][e]);
        }
        return levels;
    }

    std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
    EngineState& s = *state;
};

// The sample at which the levels first cross 'level' at or after block 'from', interpolated
// between the two blocks around the crossing; -1 when they never cross.
double CrossingSample(const std::vector<float>& levels, float level, int from)
{
    for (std::size_t b = static_cast<std::size_t>(from) + 1; b < levels.size(); ++b)
    {
        const double a = levels[b - 1] - level;
        const double c = levels[b] - level;
        if ((a < 0.0) != (c < 0.0))
        {
            return kBlock * (static_cast<double>(b) + a / (a - c));
        }
    }
    return -1.0;
}

float MinOf(const std::vector<float>& levels, std::size_t from, std::size_t to)
{
    return *std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(from),
                             levels.begin() + static_cast<std::ptrdiff_t>(to));
}

float MaxOf(const std::vector<float>& levels, std::size_t from, std::size_t to)
{
    return *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(from),
                             levels.begin() + static_cast<std::ptrdiff_t>(to));
}

struct TempoCase
{
    const char* name;
    float sampleRate;
    float tempo;
    double length; // samples, worked out by hand
};

TEST_F(EnvelopeTest, PointTimesScaleWithTheTempoAndLevelsAreThePointLevels)
{
    // A one-beat shape: 4 quarter beats x 15 x rate / (0.01 + tempo) + 1 sample.
    const TempoCase cases[] = {
        {"120 BPM at 44100 Hz", 44100.0f, 120.0f, 2646000.0 / 120.01 + 1.0}, // 22049.16
        {"60 BPM at 44100 Hz", 44100.0f, 60.0f, 2646000.0 / 60.01 + 1.0},    // 44093.65
        {"90 BPM at 96000 Hz", 96000.0f, 90.0f, 5760000.0 / 90.01 + 1.0},    // 64993.89
    };
    for (const TempoCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZeroPositions();
        s.EngineSampleRate = c.sampleRate;
        s.TempoBpm = c.tempo;
        // Rise to 1 at a quarter of the length, fall to 0.5 at its end and sustain there.
        SetShape(0, {{0.0f, 0.0f}, {0.25f, 1.0f}, {1.0f, 0.5f}},
                 {.beatIndex = kBeatFour, .loopStart = 2, .loopEnd = 2});
        const int blocks = static_cast<int>(c.length / kBlock) + 100;
        const std::vector<float> levels = Run(0, blocks);

        // Half-way up the rise is an eighth of the length, half-way down the fall 5/8.
        EXPECT_NEAR(CrossingSample(levels, 0.5f, 0), 0.125 * c.length, 0.5);
        const int peak = static_cast<int>(std::max_element(levels.begin(), levels.end())
                                          - levels.begin());
        EXPECT_NEAR(kBlock * (peak + 1.0), 0.25 * c.length, kBlock);
        EXPECT_NEAR(levels[static_cast<std::size_t>(peak)], 1.0f, 0.01f);
        EXPECT_NEAR(CrossingSample(levels, 0.75f, peak), 0.625 * c.length, 0.5);
        // Sustained at the last point's level once the length has passed.
        EXPECT_NEAR(levels.back(), 0.5f, 1e-4f);
        EXPECT_EQ(levels.back(), levels[levels.size() - 50]);
    }
}

TEST_F(EnvelopeTest, CurveValuesBendTheSegmentByTheirExponent)
{
    struct CurveCase
    {
        const char* name;
        float curve;
        double exponent;
    };
    const CurveCase cases[] = {
        {"0 gives 1/64", 0.0f, 1.0 / 64.0}, {"0.25 gives 1/8", 0.25f, 1.0 / 8.0},
        {"0.5 is straight", 0.5f, 1.0},     {"0.75 gives 8", 0.75f, 8.0},
        {"1 gives 64", 1.0f, 64.0},
    };
    const double length = 661500.0 / 120.01 + 1.0; // one quarter beat, 5513.04 samples
    for (const CurveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetShape(0, {{0.0f, 0.2f, c.curve}, {1.0f, 0.8f}}, {.loopStart = 1, .loopEnd = 1});
        ZeroPositions();
        const std::vector<float> levels = Run(0, 172); // up to sample 5504, inside the segment
        for (std::size_t b = 0; b < levels.size(); b += 19)
        {
            const double f = kBlock * (b + 1.0) / length;
            EXPECT_NEAR(levels[b], 0.2 + 0.6 * std::pow(f, c.exponent), 1e-5) << "block " << b;
        }
    }
}

struct LoopCase
{
    const char* name;
    ShapeSetting setting;
    float heldLow, heldHigh;         // levels while the key is held
    float releasedLow, releasedHigh; // levels long after the release
};

TEST_F(EnvelopeTest, LoopsAndSustainPointsFollowTheGate)
{
    // Points every tenth of a quarter beat (551, 1102, 1653, ... samples), rising by 0.2 to
    // 1.0 at point 5, then falling to 0.1 at point 6 and staying there: past its last point
    // an envelope keeps the level of its last block, which the flat end makes exact.
    const LoopCase cases[] = {
        {"sustain point 2 holds its level", {.loopStart = 2, .loopEnd = 2}, 0.4f, 0.4f, 0.1f,
         0.1f},
        {"sustain point 0 at time 0 holds the first level",
         {.loopStart = 0, .loopEnd = 0},
         0.0f, 0.0f, 0.1f, 0.1f},
        {"loop 1..3, switch off, cycles after the release",
         {.loopStart = 1, .loopEnd = 3},
         0.2f, 0.6f, 0.2f, 0.6f},
        {"loop 1..3, switch on, leaves the loop at the release",
         {.loopStart = 1, .loopEnd = 3, .sustainSwitch = true},
         0.2f, 0.6f, 0.1f, 0.1f},
        {"loop start 5 after loop end 2 is a sustain point at 5",
         {.loopStart = 5, .loopEnd = 2},
         1.0f, 1.0f, 0.1f, 0.1f},
    };
    for (const LoopCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetShape(0,
                 {{0.0f, 0.0f}, {0.1f, 0.2f}, {0.2f, 0.4f}, {0.3f, 0.6f}, {0.4f, 0.8f},
                  {0.5f, 1.0f}, {0.6f, 0.1f}, {0.7f, 0.1f}},
                 c.setting);
        ZeroPositions();
        s.Gate[0] = 1;
        const std::vector<float> held = Run(0, 1000);
        s.Gate[0] = 0;
        const std::vector<float> released = Run(0, 1000);

        // A cycling level is sampled every 32 samples: it comes within 0.012 of its ends.
        const float tolerance = c.heldLow == c.heldHigh ? 1e-3f : 0.015f;
        EXPECT_NEAR(MinOf(held, 700, 1000), c.heldLow, tolerance);
        EXPECT_NEAR(MaxOf(held, 700, 1000), c.heldHigh, tolerance);
        const float releasedTolerance = c.releasedLow == c.releasedHigh ? 1e-3f : 0.015f;
        EXPECT_NEAR(MinOf(released, 700, 1000), c.releasedLow, releasedTolerance);
        EXPECT_NEAR(MaxOf(released, 700, 1000), c.releasedHigh, releasedTolerance);
    }
}

TEST_F(EnvelopeTest, LoopRepeatsEveryLoopLength)
{
    // Points 1 and 3 at 551 and 1653 samples: a loop of 1102 samples.
    SetShape(0, {{0.0f, 0.0f}, {0.1f, 0.2f}, {0.2f, 0.4f}, {0.3f, 0.6f}},
             {.loopStart = 1, .loopEnd = 3});
    s.Gate[0] = 0;
    const std::vector<float> levels = Run(0, 3444 + 100); // 100 loops after the first 3200
    int rises = 0;
    double first = -1.0;
    double last = -1.0;
    for (std::size_t b = 101; b < levels.size(); ++b)
    {
        if (levels[b - 1] < 0.4f && levels[b] >= 0.4f)
        {
            const double at = CrossingSample(levels, 0.4f, static_cast<int>(b) - 1);
            first = first < 0.0 ? at : first;
            last = at;
            ++rises;
        }
    }
    ASSERT_GE(rises, 99);
    EXPECT_NEAR((last - first) / (rises - 1), 1102.0, 1.0);
}

TEST_F(EnvelopeTest, PositionsBetweenSegmentsAndPoints)
{
    // One quarter beat, 5513.04 samples. Points 2 and 3 lie before point 1, so positions
    // 1102..2756 are in segment 0 and in segment 2; the later segment counts.
    SetShape(0, {{0.1f, 0.7f}, {0.5f, 1.0f}, {0.2f, 0.2f}, {0.8f, 0.6f}},
             {.loopStart = 3, .loopEnd = 3});
    s.Gate[0] = 0; // released: no sustain point
    PrepareEnvelopes(s);
    ASSERT_EQ(s.EnvTimeSamples[0][0], 551);
    struct PositionCase
    {
        const char* name;
        float position; // after the step
        float previous;
        float expected; // worked out by hand
    };
    const PositionCase cases[] = {
        {"before the late first point the level holds", 100.0f, 0.42f, 0.42f},
        {"at the first point's time its level", 551.0f, 0.42f, 0.7f},
        {"in two segments the later one", 2000.0f, 0.42f, 0.308519f}, // 0.2 + 0.4 x 0.2713
        {"past the last point the level holds", 5000.0f, 0.37f, 0.37f},
    };
    for (const PositionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.EnvPos[0][0] = c.position - 32.0f;
        s.EnvOut[0][0] = c.previous;
        EnvelopeStep(s, 0, 0);
        EXPECT_NEAR(s.EnvOut[0][0], c.expected, 1e-5f);
    }
}

TEST_F(EnvelopeTest, ASegmentEndingAfterTheLastPointsTime)
{
    // Point 1 lies after the last point (2): positions between their times are in segment 0,
    // and only past point 1's time does the level hold.
    SetShape(0, {{0.1f, 0.2f}, {0.9f, 1.0f}, {0.3f, 0.5f}}, {.loopStart = 2, .loopEnd = 2});
    s.Gate[0] = 0;
    PrepareEnvelopes(s);
    const float length = s.EnvLength[0];
    struct PositionCase
    {
        const char* name;
        float at; // of the length, after the step
        float expected; // worked out by hand
    };
    const PositionCase cases[] = {
        {"between the last point and point 1", 0.6f, 0.7f}, // f = 0.625, straight
        {"just before point 1", 0.85f, 0.95f},              // f = 0.9375
        {"past point 1 the level holds", 0.95f, 0.33f},
    };
    for (const PositionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.EnvPos[0][0] = c.at * length - 32.0f;
        s.EnvOut[0][0] = 0.33f;
        EnvelopeStep(s, 0, 0);
        EXPECT_NEAR(s.EnvOut[0][0], c.expected, 1e-4f);
    }
}

TEST_F(EnvelopeTest, LengthZeroIsOffAndStandsAtOne)
{
    SetShape(3, {{0.0f, 0.2f}, {1.0f, 0.7f}}, {});
    s.ParamValues[Param::ShapeLength(3)] = 0.0f;
    for (int v = 0; v < kEngineVoices; ++v)
    {
        s.EnvPos[v][3] = 123.0f;
        s.Gate[v] = static_cast<std::uint8_t>(v % 2);
        const std::vector<float> levels = Run(3, 5, v);
        EXPECT_EQ(levels.back(), 1.0f);
        EXPECT_EQ(s.EnvPos[v][3], 123.0f);
    }
}

TEST_F(EnvelopeTest, OffBeatEntryThatIsNotZeroIsOneSampleLong)
{
    // 0.005 decodes to entry 0 ("Off") but is not exactly 0: the envelope runs.
    SetShape(0, {{0.0f, 0.0f}, {0.5f, 0.4f}, {1.0f, 0.8f}}, {.beatIndex = kBeatOffIndex});
    s.ParamValues[Param::ShapeLength(0)] = 0.005f;
    PrepareEnvelopes(s);
    EXPECT_EQ(s.EnvLength[0], 1.0f);
    EXPECT_EQ(s.EnvTimeSamples[0][0], 0);
    EXPECT_EQ(s.EnvTimeSamples[0][1], 0);
    EXPECT_EQ(s.EnvTimeSamples[0][2], 1);
}

TEST_F(EnvelopeTest, EnvelopeSpeedZeroStandsStill)
{
    SetShape(1, {{0.0f, 0.0f}, {1.0f, 1.0f}}, {.loopStart = 1, .loopEnd = 1});
    Run(1, 40);
    const float before = s.EnvOut[0][1];
    const float position = s.EnvPos[0][1];
    s.CC3Scale = 0.0f;
    const std::vector<float> levels = Run(1, 40);
    EXPECT_EQ(levels.front(), before);
    EXPECT_EQ(levels.back(), before);
    EXPECT_EQ(s.EnvPos[0][1], position);
}

TEST_F(EnvelopeTest, ZeroedPositionsRestartTheEnvelope)
{
    SetShape(2, {{0.0f, 0.1f}, {0.3f, 0.9f, 0.2f}, {0.8f, 0.3f, 0.9f}, {1.0f, 0.6f}},
             {.loopStart = 3, .loopEnd = 3});
    const std::vector<float> first = Run(2, 200);
    ZeroPositions();
    const std::vector<float> again = Run(2, 200);
    EXPECT_EQ(first, again);
}

TEST_F(EnvelopeTest, FractionalStepsBeforeAPointsExactTimeStayFinite)
{
    // Point 1 lies at 2756.52 samples, whole-sample time 2756. A position of 2756.3 falls
    // in the segment after point 1 but before its exact start: it reads point 1's level.
    SetShape(0, {{0.0f, 0.0f}, {0.5f, 1.0f, 0.7f}, {1.0f, 0.0f}},
             {.loopStart = 2, .loopEnd = 2});
    PrepareEnvelopes(s);
    ASSERT_EQ(s.EnvTimeSamples[0][1], 2756);
    s.EnvPos[0][0] = 2756.3f - 32.0f;
    EnvelopeStep(s, 0, 0);
    ASSERT_GT(s.EnvPos[0][0], 2756.0f);
    ASSERT_LT(s.EnvPos[0][0], 2756.52f);
    EXPECT_NEAR(s.EnvOut[0][0], 1.0f, 1e-6f);
}

TEST_F(EnvelopeTest, KeyTrackedStepsNeverLeaveTheLevels)
{
    // Key-tracked rates make every position fractional; a looping shape with curved
    // segments then visits many positions just before points.
    SetShape(0,
             {{0.0f, 0.0f, 0.1f}, {0.13f, 0.9f, 0.8f}, {0.37f, 0.2f, 0.35f},
              {0.61f, 1.0f, 0.95f}, {1.0f, 0.5f}},
             {.loopStart = 1, .loopEnd = 3});
    s.Gate[0] = 0;
    for (const float key : {0.7071f, 0.9999f, 1.0001f, 1.4142f, 3.3f, 16.0f})
    {
        SCOPED_TRACE(key);
        s.EnvKey[0] = key;
        for (const float level : Run(0, 5000))
        {
            ASSERT_TRUE(std::isfinite(level));
            ASSERT_GE(level, 0.0f);
            ASSERT_LE(level, 1.0f + 1e-5f);
        }
    }
}

TEST_F(EnvelopeTest, PointIndicesArePreparedInsideTheShape)
{
    // Point indices decode up to 39; the shape has 20 points. A loop start after the loop
    // end moves the end to the start.
    struct IndexCase
    {
        const char* name;
        float last, loopStart, loopEnd;
        int expectedLast, expectedStart, expectedEnd;
    };
    const IndexCase cases[] = {
        {"all at 1.0", 1.0f, 1.0f, 1.0f, 19, 19, 19},
        {"index 20", 20.5f / 39.99f, 0.0f, 20.5f / 39.99f, 19, 0, 19},
        {"start 5 after end 2", 6.5f / 39.99f, 5.5f / 39.99f, 2.5f / 39.99f, 6, 5, 5},
        {"start 1 end 3", 6.5f / 39.99f, 1.5f / 39.99f, 3.5f / 39.99f, 6, 1, 3},
    };
    for (const IndexCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int shape = 0; shape < kNumShapes; ++shape)
        {
            s.ParamValues[Param::ShapeLength(shape)] = 0.5f;
            s.ParamValues[Param::ShapeLastPoint(shape)] = c.last;
            s.ParamValues[Param::ShapeLoopStart(shape)] = c.loopStart;
            s.ParamValues[Param::ShapeLoopEnd(shape)] = c.loopEnd;
        }
        PrepareEnvelopes(s);
        for (int shape = 0; shape < kNumShapes; ++shape)
        {
            EXPECT_EQ(s.EnvLastPoint[shape], c.expectedLast) << "shape " << shape;
            EXPECT_EQ(s.EnvLoopStart[shape], c.expectedStart) << "shape " << shape;
            EXPECT_EQ(s.EnvLoopEnd[shape], c.expectedEnd) << "shape " << shape;
        }
        s.Gate[0] = 0;
        for (const float level : Run(0, 300))
        {
            ASSERT_TRUE(std::isfinite(level));
        }
    }
}
} // namespace
