// The render loop's stretches of effects, pan and widener give the bits and the state of the
// sample-by-sample loop while the pan moves, settles and jumps.
#include "QuietRenderHost.h"

#include "plugin/engine/EngineState.h"
#include "plugin/engine/ParamTable.h"
#include "plugin/engine/RenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

struct Row
{
    const char* name;
    float pan;   // the smoothed pan at the start
    float ccPan; // controller pan, the target without an LFO
    int block;
    bool jump = false; // the controller pan moves again halfway
};

// Silent voices through a running ping-pong delay whose lines hold noise, so that every
// output sample carries its pan gains.
std::unique_ptr<EngineState> Start(const Row& row)
{
    auto s = std::make_unique<EngineState>();
    s->EngineSampleRate = 44100.0f;
    s->MainGain = 1.0f;
    s->StereoDelay = 5;
    s->PanLfoSel = kLfoNone;
    s->Pan = row.pan;
    s->CCPan = row.ccPan;
    s->DelayWet = 0.7f;
    s->DelayDry = 0.3f;
    s->DelayFeedbackGain = 0.4f;
    s->DelayLenL = 700;
    s->DelayLenR = 1300;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < kDelayLineLength; ++i)
    {
        s->DelayLineL[i] = noise(random);
        s->DelayLineR[i] = noise(random);
    }
    return s;
}

std::vector<float> Render(EngineState& s, const Row& row, bool plain)
{
    constexpr int kTotal = 3000;
    QuietRenderHost host;
    std::vector<float> out(2 * kTotal);
    for (int at = 0; at < kTotal; at += row.block)
    {
        if (row.jump && at >= kTotal / 2 && at < kTotal / 2 + row.block)
        {
            s.CCPan = -row.ccPan;
        }
        const int n = std::min(row.block, kTotal - at);
        float* left = &out[static_cast<std::size_t>(at)];
        float* right = &out[static_cast<std::size_t>(kTotal + at)];
        plain ? RenderBlockPlain(s, host, left, right, n) : RenderBlock(s, host, left, right, n);
    }
    return out;
}

TEST(EffectStretchEnds, PanGainsMatchTheSampleBySampleLoop)
{
    const Row rows[] = {
        {"pan at rest", 0.45f, 0.0f, 512},
        {"pan moving left from the right edge", 1.0f, -0.4f, 512},
        {"pan moving right from the left edge", 0.0f, 0.6f, 512},
        {"pan crossing the centre, odd blocks", 0.2f, 0.4f, 37},
        {"pan past its range, blocks of one to three", 0.5f, 2.0f, 3},
        {"pan jumping back halfway", 0.45f, 0.5f, 100, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto start = Start(row);
        auto plain = std::make_unique<EngineState>(*start);
        auto fast = std::make_unique<EngineState>(*start);
        const std::vector<float> want = Render(*plain, row, true);
        const std::vector<float> got = Render(*fast, row, false);
        ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0);
        EXPECT_EQ(std::memcmp(plain.get(), fast.get(), sizeof(EngineState)), 0);
        // The rows are meant to move the gains: an output that stood still would show nothing.
        EXPECT_NE(want.front(), want[want.size() / 2 - 1]);
    }
}

// A rotation counter or rotation the loop never steps to renders as the sample-by-sample loop
// does, through delay filters that read their histories by the rotation.
TEST(EffectStretchEnds, OddRotationStatesMatchTheSampleBySampleLoop)
{
    struct Place
    {
        const char* name;
        std::int32_t counter;
        HistoryRotation rotation;
    };
    const Place places[] = {
        {"the table's entry", 1, {1, 2, 0}},
        {"an entry of another place", 0, {0, 1, 2}},
        {"a counter before its first step", 5, {1, 2, 0}},
        {"a negative counter", -4, {2, 0, 1}},
        {"a negative counter, its rotation not the table's", -1, {0, 2, 1}},
    };
    for (const Place& place : places)
    {
        SCOPED_TRACE(place.name);
        const auto start = Start({"", 0.45f, 0.0f, 512});
        for (const int slot : {kDelayFilterRight, kDelayFilterLeft})
        {
            FilterSlot& f = start->Slots[slot];
            f.SlotType = 1; // 12 dB low-pass
            f.BiquadB[0] = 0.2f;
            f.BiquadB[1] = 0.3f;
            f.BiquadB[2] = 0.2f;
            f.BiquadA[0] = 1.0f;
            f.BiquadA[1] = -0.5f;
            f.BiquadA[2] = 0.2f;
            f.BiquadX[0] = 0.5f;
            f.BiquadX[1] = -0.25f;
            f.BiquadY[2] = 0.125f;
        }
        start->RotCounter = place.counter;
        SetRotation(*start, place.rotation);
        auto plain = std::make_unique<EngineState>(*start);
        auto fast = std::make_unique<EngineState>(*start);
        for (const int n : {5, 512, 83})
        {
            QuietRenderHost host;
            std::vector<float> want(2 * n);
            std::vector<float> got(2 * n);
            RenderBlockPlain(*plain, host, want.data(), want.data() + n, n);
            RenderBlock(*fast, host, got.data(), got.data() + n, n);
            ASSERT_EQ(std::memcmp(want.data(), got.data(), sizeof(float) * want.size()), 0);
        }
        EXPECT_EQ(std::memcmp(plain.get(), fast.get(), sizeof(EngineState)), 0);
    }
}

} // namespace
