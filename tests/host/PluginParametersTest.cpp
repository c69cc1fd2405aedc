// Parameters as a host sees them: captions, labels, display texts, values and their bounds.
#include "PluginFixture.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

// Every host caption, by parameter number; all other numbers have none.
const std::map<int, std::string> kCaptions = {
    {1, "Main volume"},
    {2, "Tempo"},
    {4, "Pitch bend"},
    {5, "Arp Length"},
    {6, "Arp Gate"},
    {11, "Portmento"},
    {12, "Release"},
    {13, "Stereo"},
    {21, "Delay left length"},
    {22, "Delay feedback"},
    {23, "Delay low filter"},
    {24, "Delay right length"},
    {25, "Delay dry/wet"},
    {26, "Chorus len"},
    {27, "Chorus speed"},
    {28, "Chorus width"},
    {29, "Chorus feedback"},
    {30, "Chorus dry/wet"},
    {32, "Distrotion tone"},
    {33, "Distrotion emphasis"},
    {34, "Saturation"},
    {35, "Symmetry"},
    {38, "Distortion dry/wet"},
    {41, "Osc 1 tune"},
    {42, "Osc 1 volume"},
    {44, "Osc 1 FM amount"},
    {45, "Osc 1 fine tune"},
    {47, "Osc 1 PWM amount"},
    {48, "Osc 1 PWM speed"},
    {51, "Osc 1 envelope pitch range"},
    {55, "Osc 1 LFO pitch range"},
    {61, "Osc 2 tune"},
    {62, "Osc 2 volume"},
    {63, "Osc 2 sync amount"},
    {64, "Osc 2 FM amount"},
    {65, "Osc 2 fine tune"},
    {67, "Osc 2 PWM amount"},
    {68, "Osc 2 PWM speed"},
    {72, "Osc 2 envelope pitch range"},
    {76, "Osc 2 LFO pitch range"},
    {81, "Osc 3 tune"},
    {82, "Osc 3 volume"},
    {83, "Osc 3 FM amount"},
    {84, "Osc 3 fine tune"},
    {86, "Osc 3 PWM amount"},
    {87, "Osc 3 PWM speed"},
    {92, "Osc 3 envelope pitch range"},
    {96, "Osc 3 LFO pitch range"},
    {101, "Osc 4 tune"},
    {102, "Osc 4 volume"},
    {103, "Osc 4 sync amount"},
    {104, "Osc 4 FM amount"},
    {105, "Osc 4 fine tune"},
    {107, "Osc 4 PWM amount"},
    {108, "Osc 4 PWM speed"},
    {112, "Osc 4 envelope pitch range"},
    {116, "Osc 4 LFO pitch range"},
    {120, "Filter 1 type"},
    {121, "Filter 1 Q"},
    {122, "Filter 1 frequency"},
    {123, "Filter 1 envelope"},
    {124, "Filter 1 volume"},
    {125, "Filter 1 distortion"},
    {129, "Filter 1 tracking"},
    {140, "Filter 2 type"},
    {141, "Filter 2 Q"},
    {142, "Filter 2 frequency"},
    {143, "Filter 2 envelope"},
    {144, "Filter 2 volume"},
    {145, "Filter 2 distortion"},
    {149, "Filter 2 tracking"},
};

} // namespace

TEST_F(PluginFixture, EveryParameterHasItsHostCaption)
{
    // A map drops a repeated key without notice, so the size check catches a number entered twice
    // in the table as well as a lost row.
    ASSERT_EQ(kCaptions.size(), 71u);
    // The loop starts below zero and runs to 1701, past both ends of the parameter range 0 to
    // 1698, so numbers outside it are also shown to have an empty caption.
    for (int index = -3; index < 1702; ++index)
    {
        SCOPED_TRACE(index);
        // Numbers missing from the table, such as 3 between "Tempo" and "Pitch bend", must give an
        // empty name and not that of a neighbour.
        const auto found = kCaptions.find(index);
        const std::string expected = found != kCaptions.end() ? found->second : "";
        const auto name = host.parameterName(index);
        EXPECT_EQ(name.text, expected);
        EXPECT_TRUE(name.terminated);
    }
    // The extremes would expose a range check that overflows when it does arithmetic on the index.
    for (int index : {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    {
        EXPECT_EQ(host.parameterName(index).text, "");
    }
}

TEST_F(PluginFixture, LabelIsEmptyAndDisplayLeavesTheBufferAlone)
{
    for (int index : {0, 1, 11, 150, 1698, -1, 5000})
    {
        SCOPED_TRACE(index);
        const auto label = host.parameterLabel(index);
        EXPECT_EQ(label.text, "");
        // One byte written means the terminator alone. The display call below writes nothing at
        // all, not even a terminator, so its buffer keeps what the host had put there.
        EXPECT_EQ(label.written, 1u);
        EXPECT_EQ(host.parameterDisplay(index).written, 0u);
    }
}

TEST_F(PluginFixture, SetParameterClampsIntoTheUnitRange)
{
    struct Case
    {
        const char* name;
        float value;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with every number, so a clamp built from plain comparisons could let it
    // through; here it must become 0. EXPECT_EQ treats -0.0 and 0.0 as equal, so the last case
    // does not check the sign.
    const Case cases[] = {
        {"inside", 0.25f, 0.25f},  {"one", 1.0f, 1.0f},       {"above one", 1.5f, 1.0f},
        {"below zero", -0.2f, 0.0f}, {"not a number", nan, 0.0f}, {"infinity", inf, 1.0f},
        {"minus infinity", -inf, 0.0f}, {"negative zero", -0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The value starts at 0.5, which no case expects, so a write that is ignored instead of
        // clamped fails and a result from the previous case cannot pass for this one.
        host.setParameter(1, 0.5f);
        host.setParameter(1, c.value);
        const float stored = host.getParameter(1);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(PluginFixture, OutOfRangeParameterNumbersReadZeroAndWriteNothing)
{
    // The snapshot of all host-visible values is compared again at the end, so a stray write that
    // landed on another parameter is found.
    std::vector<float> before;
    for (int i = 0; i < 1699; ++i)
    {
        before.push_back(host.getParameter(i));
    }
    // 1699 is left out on purpose, because the next test treats that number separately.
    for (int index : {-1, -1000, 1700, 1701, 5000, 1 << 30, std::numeric_limits<int>::min()})
    {
        SCOPED_TRACE(index);
        host.setParameter(index, 0.75f);
        EXPECT_EQ(host.getParameter(index), 0.0f);
    }
    for (int i = 0; i < 1699; ++i)
    {
        ASSERT_EQ(host.getParameter(i), before[static_cast<std::size_t>(i)]) << i;
    }
}

// Number 1699 equals the parameter count and so lies one past 1698, the highest number a host can
// read back. After the same write of 0.7, the first reads 0 and the second returns the value.
TEST_F(PluginFixture, LastLiveNumberIsStoredButHiddenFromTheHost)
{
    host.setParameter(1699, 0.7f);
    EXPECT_EQ(host.getParameter(1699), 0.0f);
    host.setParameter(1698, 0.7f);
    EXPECT_EQ(host.getParameter(1698), 0.7f);
}

TEST_F(PluginFixture, ParameterValuesFollowTheCurrentProgram)
{
    // Each program holds its own values: 0.3 goes into program 3 and 0.8 into program 0 under the
    // same number. Nothing is rendered in between, so reads must follow a program change at once,
    // without waiting for audio.
    host.setProgram(3);
    host.setParameter(42, 0.3f);
    host.setProgram(0);
    host.setParameter(42, 0.8f);
    EXPECT_EQ(host.getParameter(42), 0.8f);
    host.setProgram(3);
    EXPECT_EQ(host.getParameter(42), 0.3f);
    host.setProgram(0);
    EXPECT_EQ(host.getParameter(42), 0.8f);
}
