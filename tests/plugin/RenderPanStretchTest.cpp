// The pan smoothing and the clocks' lane outputs over the effect stretches give the bits of the
// plain loop, sample by sample.
#include "PluginTestHost.h"

#include "plugin/engine/RenderLoop.h"
#include "tests/engine/QuietRenderHost.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Renders one engine state twice, through RenderBlockPlain and through RenderBlock, and requires
// the same output bits and matching final values. Each case first brings the plug-in into a
// playing state with a program, parameters, a short warm-up block and MIDI. RenderCopy then works
// on a copy of that state, so both runs start alike and neither moves the plug-in on. The samples
// are compared first, then the values that the pan and lane code leaves behind.
struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
    std::unique_ptr<EngineState> end;
};

Rendered RenderCopy(const EngineState& start, bool plain, int block)
{
    Rendered out{{}, {}, std::make_unique<EngineState>(start)};
    QuietRenderHost host;
    // 16437 samples, so the last block is a short one at every block size used here: 53 samples
    // after 32 blocks of 512, or 37 after 164 blocks of 100.
    constexpr int kTotal = 2 * 8192 + 53;
    out.left.resize(kTotal);
    out.right.resize(kTotal);
    for (int at = 0; at < kTotal; at += block)
    {
        const int n = std::min(block, kTotal - at);
        plain ? RenderBlockPlain(*out.end, host, &out.left[at], &out.right[at], n)
              : RenderBlock(*out.end, host, &out.left[at], &out.right[at], n);
    }
    return out;
}

struct Case
{
    std::string name;
    int program;
    int voiceMode;      // 0 poly, 3 arpeggiator, 4 sequencer
    int laneToPan;      // lane routed to pan, 0 none
    int laneToVolume;   // lane routed to volume, 0 none
    float ccPan;        // controller 10, centre 64
    int block;
};

class RenderPanStretch : public PluginState
{
};

TEST_F(RenderPanStretch, PanAndLaneOutputsFollowThePlainLoop)
{
    const std::vector<Case> cases = {
        {"poly, pan settled", 2, 0, 0, 0, 64, 512},
        {"poly, pan moving to the left edge", 5, 0, 0, 0, 0, 100},
        {"poly, pan moving to the right edge", 9, 0, 0, 0, 127, 333},
        {"poly, pan by an LFO", 14, 0, 0, 0, 64, 512},
        {"sequencer, a lane on pan", 0, 4, 1, 0, 64, 512},
        {"sequencer, lanes on pan and volume", 3, 4, 2, 3, 100, 77},
        {"sequencer, no lane routed", 9, 4, 0, 0, 64, 512},
        {"arpeggiator", 4, 3, 0, 0, 30, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp once per test, not once per case, so the loop calls it again.
        SetUp();
        plugin->setProgram(c.program);
        if (c.voiceMode != 0)
        {
            plugin->setParameter(Param::VoiceMode, EncodeChoice(c.voiceMode, kVoiceModeDivisor));
            plugin->setParameter(Param::ArpLength, 0.9f);
            plugin->setParameter(Param::ArpGate, 0.6f);
            for (int step = 0; step < kSeqSteps; ++step)
            {
                plugin->setParameter(Param::StepOn(step), 1.0f);
                // On lane 0 the first steps give 0, 7/15, 14/15 and then 5/15, since 21 % 16 is 5.
                for (int lane = 0; lane < kSeqLanes; ++lane)
                {
                    // Steps far apart, so the pan has somewhere to go at each step.
                    plugin->setParameter(Param::LaneValue(lane, step),
                                         static_cast<float>((step * 7 + lane * 3) % 16) / 15.0f);
                }
            }
        }
        plugin->setParameter(Param::LaneToPan, EncodeChoice(c.laneToPan, kLaneRoutingDivisor));
        plugin->setParameter(Param::LaneToVolume,
                             EncodeChoice(c.laneToVolume, kLaneRoutingDivisor));
        float left[64];
        float right[64];
        float* outputs[] = {left, right};
        // The first rendered sample runs the pending reset, which releases notes and zeroes the
        // controller pan. Pan and notes must therefore be sent after this block.
        plugin->processReplacing(nullptr, outputs, 64);
        Send({{0xB0, 10, static_cast<int>(c.ccPan)}});
        for (int note : {48, 55, 60, 64})
        {
            Send({{0x90, note, 90}});
        }
        // Without these guards a setting that never reached the engine would let both loops agree
        // without running the code under test.
        ASSERT_EQ(engine().LaneToPanSel, c.laneToPan);
        if (c.voiceMode == 4)
        {
            ASSERT_EQ(engine().SeqRunning, 1);
        }
        if (c.voiceMode == 3)
        {
            ASSERT_EQ(engine().ArpRunning, 1);
        }
        const Rendered plain = RenderCopy(engine(), true, c.block);
        const Rendered fast = RenderCopy(engine(), false, c.block);
        for (std::size_t i = 0; i < plain.left.size(); ++i)
        {
            // Comparing bytes tells -0.0 from 0.0 and accepts equal NaNs, neither of which ==
            // would do.
            ASSERT_EQ(std::memcmp(&plain.left[i], &fast.left[i], sizeof(float)), 0) << i;
            ASSERT_EQ(std::memcmp(&plain.right[i], &fast.right[i], sizeof(float)), 0) << i;
        }
        const EngineState& a = *plain.end;
        const EngineState& b = *fast.end;
        // The end state can differ before the difference is audible, so it is checked as well.
        EXPECT_EQ(std::memcmp(&a.Pan, &b.Pan, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&a.GainL, &b.GainL, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&a.GainR, &b.GainR, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&a.LanePan, &b.LanePan, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&a.LaneVolume, &b.LaneVolume, sizeof(float)), 0);
        EXPECT_EQ(a.SampleCounter, b.SampleCounter);
        EXPECT_EQ(a.ControlCounter, b.ControlCounter);
        EXPECT_EQ(a.RotCounter, b.RotCounter);
        EXPECT_EQ(a.RotCur, b.RotCur);
        EXPECT_EQ(a.RotPrev1, b.RotPrev1);
        EXPECT_EQ(a.RotPrev2, b.RotPrev2);
    }
}

} // namespace
