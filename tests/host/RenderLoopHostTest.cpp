// The render calls as a host drives them: any block sizes, either call and empty blocks give
// the same samples as one long block of the same sound.
#include "host/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using qv::host::MidiMessage;
using qv::host::PluginHost;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kTotal = 3 * 8192 + 5; // three housekeeping passes and a few samples more

struct Setting
{
    int number;
    float value;
};

// A saw on oscillator 1 through path 1, every modulation source none, at 0 dB.
const Setting kSound[] = {
    {1, 0.75f},                      // main volume 0 dB
    {2, 0.5f},                       // 120 BPM
    {3, 8.5f / 10.99f},              // main volume envelope: none
    {19, 5.5f / 10.99f},             // volume LFO: none
    {20, 5.5f / 10.99f},             // pan LFO: none
    {39, 2.0f / 49.99f + 0.001f},    // oscillator 1: saw
    {42, 0.75f},                     // oscillator 1 volume 0 dB
    {49, 8.5f / 10.99f},             // oscillator 1 volume envelope: none
    {50, 8.5f / 10.99f},             // pitch envelope: none
    {52, 8.5f / 10.99f},             // phase-modulation envelope: none
    {53, 5.5f / 10.99f},             // volume LFO: none
    {54, 5.5f / 10.99f},             // pitch LFO: none
    {124, 0.75f},                    // path 1 volume 0 dB
    {127, 8.5f / 49.99f},            // key scaling: off
    {128, 8.5f / 49.99f},            // waveshaper: off
    {130, 8.5f / 10.99f},            // shaper envelope: none
    {131, 8.5f / 10.99f},            // filter envelope: none
    {132, 5.5f / 10.99f},            // filter LFO: none
};

const MidiMessage kChord[] = {qv::host::NoteOn(0, 57, 100), qv::host::NoteOn(0, 64, 90),
                              qv::host::NoteOn(0, 69, 110)};

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

enum class Call
{
    Replacing,
    Accumulating, // process: overwrites all the same
};

// One instance with the sound applied and a chord held, ready to render.
std::unique_ptr<PluginHost> OpenPlaying()
{
    auto host = std::make_unique<PluginHost>();
    if (!host->load(QV_PLUGIN_PATH))
    {
        ADD_FAILURE() << host->error();
        return host;
    }
    host->open();
    host->setSampleRate(44100.0f);
    host->setBlockSize(512);
    host->resume();
    for (const Setting& setting : kSound)
    {
        host->setParameter(setting.number, setting.value);
    }
    // The first sample applies the program that now holds the sound.
    float left[16];
    float right[16];
    float* outputs[] = {left, right};
    host->processReplacing(nullptr, outputs, 16);
    host->processEvents(kChord);
    return host;
}

// Renders the blocks in turn into buffers that held garbage; a block of 0 or fewer frames
// must leave them untouched.
Stereo Render(PluginHost& host, const std::vector<int>& blocks, Call call = Call::Replacing)
{
    int total = 0;
    for (int frames : blocks)
    {
        total += frames > 0 ? frames : 0;
    }
    Stereo out{std::vector<float>(total + 1, kNaN), std::vector<float>(total + 1, kNaN)};
    int at = 0;
    for (int frames : blocks)
    {
        float* outputs[] = {out.left.data() + at, out.right.data() + at};
        float garbage[4] = {};
        float input[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float* inputs[] = {input, garbage};
        call == Call::Replacing ? host.processReplacing(inputs, outputs, frames)
                                : host.process(inputs, outputs, frames);
        if (frames <= 0)
        {
            EXPECT_TRUE(std::isnan(out.left[at]) && std::isnan(out.right[at])) << frames;
        }
        at += frames > 0 ? frames : 0;
    }
    // Past the last block nothing is written.
    EXPECT_TRUE(std::isnan(out.left.back()) && std::isnan(out.right.back()));
    out.left.pop_back();
    out.right.pop_back();
    return out;
}

std::vector<int> Blocks(int total, int block)
{
    std::vector<int> blocks(total / block, block);
    if (total % block != 0)
    {
        blocks.push_back(total % block);
    }
    return blocks;
}

void ExpectSameBits(const Stereo& a, const Stereo& b)
{
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(a.left[i]) && std::isfinite(a.right[i])) << i;
        ASSERT_EQ(std::memcmp(&a.left[i], &b.left[i], sizeof(float)), 0) << i;
        ASSERT_EQ(std::memcmp(&a.right[i], &b.right[i], sizeof(float)), 0) << i;
    }
}

TEST(RenderLoopHost, AnyBlockSizesRenderTheSameSamplesAsOneLongBlock)
{
    // One block far longer than the 512 frames the host announced.
    auto reference = OpenPlaying();
    const Stereo expected = Render(*reference, {kTotal});

    for (int block : {1, 31, 8191, 8193})
    {
        SCOPED_TRACE(block);
        auto host = OpenPlaying();
        ExpectSameBits(Render(*host, Blocks(kTotal, block)), expected);
    }
    // A mixed run crossing each housekeeping boundary at a different place.
    auto mixed = OpenPlaying();
    ExpectSameBits(Render(*mixed, {1, 31, 8191, 8193, 7, 8158}), expected);
}

TEST(RenderLoopHost, ProcessAndProcessReplacingBothOverwriteWithTheSameSamples)
{
    auto replacing = OpenPlaying();
    auto accumulating = OpenPlaying();
    const std::vector<int> blocks = Blocks(20000, 512);
    ExpectSameBits(Render(*accumulating, blocks, Call::Accumulating),
                   Render(*replacing, blocks, Call::Replacing));
}

TEST(RenderLoopHost, EmptyAndNegativeBlocksLeaveTheSoundWhereItWas)
{
    auto plain = OpenPlaying();
    auto interrupted = OpenPlaying();
    const Stereo expected = Render(*plain, {1000, 9000});
    ExpectSameBits(Render(*interrupted, {1000, 0, -1, -512, 9000}), expected);
}

} // namespace
