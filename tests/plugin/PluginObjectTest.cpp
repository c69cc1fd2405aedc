// The plug-in object's state after construction and its host notifications.
#include "plugin/uPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace
{

// Global because the host callback is a plain function with no fixture to write to. It outlives
// each test, so SetUp empties it.
std::vector<std::int32_t> gHostCalls;

// Logs each opcode in call order before answering. The version query gets 2400, which is VST 2.4;
// everything else gets 0, so a query for a pointer reads as null.
std::intptr_t RecordingHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                            float)
{
    gHostCalls.push_back(opcode);
    return opcode == qv::vst2::audioMasterVersion ? 2400 : 0;
}

class PluginObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before construction, so the list then holds whatever the constructor itself asks
        // of the host.
        gHostCalls.clear();
        plugin = std::make_unique<APlugin>(RecordingHost);
    }

    std::unique_ptr<APlugin> plugin;
};

} // namespace

TEST_F(PluginObject, DefaultControllerMapAssignsItsSeventySevenControllers)
{
    // controller: parameters, as a musician's controller chart lists them
    const std::map<int, std::vector<int>> chart = {
        {5, {11}},   {7, {1}},    {8, {13}},   {9, {12}},   {16, {2}},   {17, {5}},
        {18, {6}},   {20, {42}},  {21, {62}},  {22, {82}},  {23, {102}}, {24, {40}},
        {25, {60}},  {26, {80}},  {27, {100}}, {28, {41}},  {29, {61}},  {30, {81}},
        {31, {101}}, {32, {45}},  {33, {65}},  {34, {84}},  {35, {105}}, {36, {44}},
        {37, {64}},  {38, {83}},  {39, {104}}, {40, {47}},  {41, {67}},  {42, {86}},
        {43, {107}}, {44, {48}},  {45, {68}},  {46, {87}},  {47, {108}}, {48, {63}},
        {49, {103}}, {50, {122}}, {51, {142}}, {52, {123}}, {53, {143}}, {54, {124}},
        {55, {144}}, {56, {125}}, {57, {145}}, {58, {121}}, {59, {141}}, {60, {25}},
        {61, {30}},  {62, {38}},  {63, {21}},  {64, {24}},  {65, {22}},  {66, {23}},
        {67, {34}},  {68, {35}},  {69, {32}},  {70, {33}},  {71, {26}},  {72, {29}},
        {73, {27}},  {74, {28}},  {75, {180}}, {76, {181}}, {77, {182}}, {78, {183}},
        {79, {184}}, {80, {175}}, {81, {176}}, {82, {177}}, {83, {178}}, {84, {179}},
        {85, {205}}, {86, {206}}, {87, {207}}, {88, {208}}, {89, {209}},
    };
    // A map drops a repeated key, so a controller entered twice in the chart would shrink the
    // count and stop the test here.
    ASSERT_EQ(chart.size(), 77u);
    // The chart turned round, since CCMap is indexed by parameter and holds the controller: the
    // entry {5, {11}} becomes expected[11] = 5.
    std::map<int, int> expected;
    for (const auto& [controller, parameters] : chart)
    {
        for (int parameter : parameters)
        {
            expected[parameter] = controller;
        }
    }
    for (int parameter = 0; parameter < kCCMapRoom; ++parameter)
    {
        SCOPED_TRACE(parameter);
        const auto found = expected.find(parameter);
        // A parameter the chart leaves out must hold kCCNone, so a stray assignment fails too.
        // Parameter 0 is one such; parameter 1 expects controller 7.
        const int controller = found != expected.end() ? found->second : kCCNone;
        if (parameter < kCCMapEntries)
        {
            EXPECT_EQ(plugin->CCMap[parameter], controller);
        }
    }
    // Controller 6 moves nothing.
    EXPECT_EQ(std::count(std::begin(plugin->CCMap), std::end(plugin->CCMap), 6), 0);
}

TEST_F(PluginObject, ConstructionLeavesProgramZeroPendingForTheFirstSample)
{
    EXPECT_EQ(plugin->getProgram(), 0);
    EXPECT_EQ(plugin->ParamsDirty.load(), 1);
    EXPECT_EQ(plugin->VoiceCount, kEngineVoices);
    EXPECT_EQ(plugin->EditorClosed.load(), 0);
    EXPECT_EQ(plugin->RedrawCountdown.load(), 2);
    EXPECT_EQ(plugin->SampleCounter, 0u);
    EXPECT_EQ(plugin->RotCur, 0);
    EXPECT_EQ(plugin->RotPrev1, 1);
    EXPECT_EQ(plugin->RotPrev2, 2);
    // The recording host answers 0 to tempo and time queries, so 120 BPM has to be the plug-in's
    // own default.
    EXPECT_EQ(plugin->TempoBpm, 120.0f);
    EXPECT_EQ(plugin->EngineSampleRate, 44100.0f);
    // Compared exactly, not within a tolerance: the constructor must arrive at the same float as
    // this quotient.
    EXPECT_EQ(plugin->NoteScale, 110.0f / 44100.0f);
    EXPECT_EQ(plugin->ArpCount, 0);
    for (int i = 0; i < kLiveParams; ++i)
    {
        // The live values must already equal program 0 although ParamsDirty is still set. ASSERT
        // stops at the first mismatch instead of reporting one for each parameter.
        ASSERT_EQ(plugin->ParamValues[i], plugin->Programs[0]->Params[i]) << i;
    }
}

TEST_F(PluginObject, SuspendClearsTheEffectMemoriesOnly)
{
    // A nonzero fill, so that the zeros found later can only come from suspend.
    std::fill(std::begin(plugin->DelayLineL), std::end(plugin->DelayLineL), 0.5f);
    std::fill(std::begin(plugin->DelayLineR), std::end(plugin->DelayLineR), 0.5f);
    std::fill(std::begin(plugin->ChorusRing), std::end(plugin->ChorusRing), 0.5f);
    std::fill(std::begin(plugin->StereoRing), std::end(plugin->StereoRing), 0.5f);
    // Stands for the voice state, which suspend must leave alone.
    plugin->Gate[2] = 1;
    plugin->suspend();
    EXPECT_TRUE(std::all_of(std::begin(plugin->DelayLineL), std::end(plugin->DelayLineL),
                            [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(std::begin(plugin->DelayLineR), std::end(plugin->DelayLineR),
                            [](float x) { return x == 0.0f; }));
    // The delay lines are checked to their ends, the two rings only over their first
    // kEffectRingsCleared samples.
    EXPECT_TRUE(std::all_of(plugin->ChorusRing, plugin->ChorusRing + kEffectRingsCleared,
                            [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(plugin->StereoRing, plugin->StereoRing + kEffectRingsCleared,
                            [](float x) { return x == 0.0f; }));
    EXPECT_EQ(plugin->Gate[2], 1);
}

TEST_F(PluginObject, ResumeAsksTheHostForMidi)
{
    // Drops the calls made during construction. The comparison below is of the whole list, so a
    // second request or any other host call from resume fails the test.
    gHostCalls.clear();
    plugin->resume();
    EXPECT_EQ(gHostCalls, std::vector<std::int32_t>{qv::vst2::audioMasterWantMidi});
}
