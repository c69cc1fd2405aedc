// The shared laws: decibel curve, tempo unit, semitone ranges and beat tables.
#include "plugin/engine/BeatTables.h"
#include "plugin/engine/ParamLaws.h"

#include <gtest/gtest.h>

#include <cmath>

// Pins the laws that turn parameter values into gains, sample counts, semitones and beats. The
// curves are compared within a tolerance against a formula worked in doubles, while the table
// entries must match exactly. The tests share no state, so they can run in any order.
TEST(DbToGain, IsSilentAtExactlyZeroAndFollowsDecibelsElsewhere)
{
    const struct
    {
        float x;
        float range;
        float offset;
        double db;
    } rows[] = {
        {0.75f, 40.0f, 30.0f, 0.0},   {1.0f, 40.0f, 30.0f, 10.0}, {1e-7f, 40.0f, 30.0f, -30.0},
        {0.5f, 60.0f, 60.0f, -30.0},  {1.0f, 20.0f, 0.0f, 20.0},  {0.25f, 40.0f, -10.0f, 20.0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.x);
        const double expected = std::pow(10.0, row.db / 20.0);
        EXPECT_NEAR(DbToGain(row.x, row.range, row.offset), expected, expected * 1e-5);
    }
    EXPECT_EQ(DbToGain(0.0f, 40.0f, 30.0f), 0.0f);
    // Zero has to bypass the decibel law: with offset -30 the formula alone would give +30 dB
    // here. Negative zero must count as zero too.
    EXPECT_EQ(DbToGain(-0.0f, 40.0f, -30.0f), 0.0f);
}

TEST(TempoUnit, IsAThirtySecondBeatInSamples)
{
    // 60 s / 120 BPM / 8 at 44100 Hz, with the 0.01 that keeps tempo 0 defined.
    EXPECT_NEAR(TempoUnit(44100.0f, 120.0f), 22050.0 / 32.0 * 120.0 / 120.01, 1e-3);
    EXPECT_NEAR(TempoUnit(48000.0f, 60.0f), 48000.0 / 32.0 * 60.0 / 60.01, 1e-3);
    // This is 82687.5 / 0.01: at tempo 0 only the added 0.01 is left in the divisor.
    EXPECT_NEAR(TempoUnit(44100.0f, 0.0f), 8268750.0, 1.0);
}

TEST(SemitoneRange, OffThenOneToTwelveThenOctaves)
{
    const float expected[kRangeCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 24, 36, 48};
    for (int i = 0; i < kRangeCount; ++i)
    {
        EXPECT_EQ(SemitoneRange[i], expected[i]) << i;
    }
}

TEST(BeatTables, DescendingIsTheAscendingTableReversedAfterOff)
{
    EXPECT_EQ(BeatsAsc[0], 0.0f);
    EXPECT_EQ(BeatsDesc[0], 0.0f);
    EXPECT_EQ(BeatsAsc[1], 1.0f / 32.0f);
    EXPECT_EQ(BeatsAsc[14], 1.0f);
    EXPECT_EQ(BeatsAsc[kBeatCount - 1], 512.0f);
    EXPECT_EQ(BeatsAsc[7], static_cast<float>(1.0 / 3.0));
    for (int i = 1; i < kBeatCount; ++i)
    {
        EXPECT_EQ(BeatsDesc[i], BeatsAsc[kBeatCount - i]) << i;
        // Growth is checked from entry 2 on, since entry 0 is Off and not a length.
        if (i > 1)
        {
            EXPECT_GT(BeatsAsc[i], BeatsAsc[i - 1]) << i;
        }
    }
}
