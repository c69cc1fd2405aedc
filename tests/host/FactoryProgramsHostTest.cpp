// The factory programs as a host finds them after loading the plug-in.
#include "PluginFixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

const char* const kNames[] = {"ThickSaw", "DistRez", "RLead",  "Plastic", "Chousy",    "Rubber",
                              "Ebass",    "DPizz",   "Glocky", "Digger",  "Smooth",    "Icy",
                              "Halo",     "Sonic",   "Computer1", "HammerP"};

constexpr int kBlock = 512;
constexpr int kResetInterval = 8192; // a program change reaches the engine within this

} // namespace

TEST_F(PluginFixture, FactoryNamesInOrderWithTheFirstProgramCurrent)
{
    for (int k = 0; k < 16; ++k)
    {
        const auto name = host.programNameIndexed(k);
        EXPECT_EQ(name.result, 1) << k;
        EXPECT_EQ(name.text, kNames[k]) << k;
    }
    EXPECT_EQ(host.getProgram(), 0);
    EXPECT_EQ(host.programName().text, "ThickSaw");
}

TEST_F(PluginFixture, ParameterValuesFollowTheFactoryProgramMadeCurrent)
{
    struct Case
    {
        int program;
        int number;
        float value;
        float tolerance; // half of the last printed digit
    };
    const Case cases[] = {
        {0, 1, 0.7f, 0.0f},          // main volume, -2 dB
        {0, 2, 0.5f, 0.0f},          // tempo 120
        {0, 4, 0.0f, 0.0f},          // no pitch-bend range stored
        {0, 12, 0.15f, 0.0f},        // release 1/3 qb
        {0, 39, 0.041008f, 5e-7f},   // oscillator 1 "Saw"
        {2, 0, 0.1253133f, 0.0f},    // Poly, off the option's centre
        {3, 0, 0.0f, 0.0f},          // Poly
        {15, 31, 0.8968052f, 5e-8f}, // distortion tone "Comb Filter"
        {15, 310, 0.2250563f, 5e-8f}, // shape 0 ends at point 9
        {15, 351, 0.25f, 0.0f},      // point 1 of shape 0 at a quarter of the length
        {14, 2, 0.5f, 0.0f},         // tempo, after a change from program 15
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.program) + ": " + std::to_string(c.number));
        host.setProgram(c.program);
        EXPECT_EQ(host.getProgram(), c.program);
        EXPECT_NEAR(host.getParameter(c.number), c.value, c.tolerance);
    }
}

TEST_F(PluginFixture, EveryFactoryProgramPlaysFiniteBoundedAudibleAudio)
{
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    for (int k = 0; k < 16; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        host.setProgram(k);
        // Past the next reset, so the chord sounds through this program's engine settings.
        for (int done = 0; done < kResetInterval; done += kBlock)
        {
            ASSERT_TRUE(host.processReplacing(nullptr, outputs, kBlock));
        }
        const qv::host::MidiMessage chord[] = {qv::host::NoteOn(0, 48, 100),
                                               qv::host::NoteOn(0, 60, 100),
                                               qv::host::NoteOn(0, 67, 90)};
        host.processEvents(chord);
        // Long enough for a program whose delay is all wet to echo the chord.
        constexpr int kFrames = 4 * kResetInterval;
        float peak = 0.0f;
        int atClipper = 0;
        for (int done = 0; done < kFrames; done += kBlock)
        {
            if (done == kResetInterval)
            {
                const qv::host::MidiMessage release[] = {qv::host::NoteOff(0, 48),
                                                         qv::host::NoteOff(0, 60),
                                                         qv::host::NoteOff(0, 67)};
                host.processEvents(release);
            }
            ASSERT_TRUE(host.processReplacing(nullptr, outputs, kBlock));
            for (int i = 0; i < kBlock; ++i)
            {
                ASSERT_TRUE(std::isfinite(left[i]) && std::abs(left[i]) <= 1.0f) << done + i;
                ASSERT_TRUE(std::isfinite(right[i]) && std::abs(right[i]) <= 1.0f) << done + i;
                const float level = std::max(std::abs(left[i]), std::abs(right[i]));
                peak = std::max(peak, level);
                atClipper += level >= 0.999f ? 1 : 0;
            }
        }
        // Audible (above -40 dBFS), and not driven into the clipper's ceiling.
        EXPECT_GT(peak, 0.01f);
        EXPECT_LT(atClipper, kFrames / 100);
    }
}
