// Distortion, chorus and ping-pong delay, one sample at a time as the render loop runs them.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/MasterEffects.h"
#include "plugin/engine/NumericRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{

constexpr float kTol = 1e-6f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kTapInterval = 8; // the render loop moves the chorus taps this often

// Output by offset from an impulse; every offset not listed is silent.
using Response = std::map<int, float>;

void ExpectResponse(const std::vector<float>& out, const Response& expected)
{
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const auto it = expected.find(static_cast<int>(i));
        const float want = it == expected.end() ? 0.0f : it->second;
        EXPECT_NEAR(out[i], want, kTol) << "offset " << i;
    }
}

template <std::size_t N>
bool AllFinite(const float (&memory)[N])
{
    return std::all_of(std::begin(memory), std::end(memory),
                       [](float v) { return std::isfinite(v); });
}

class MasterEffectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s = std::make_unique<EngineState>();
        // Type 0 passes its input (+1e-15) in the filter bank, so the values below follow by
        // hand. The plug-in itself gives the delay's slots type 1 (a low-pass); every echo
        // value of the delay tests relies on type 0 there instead.
        for (const int slot : {kDelayFilterRight, kDelayFilterLeft, kDistToneSlot})
        {
            CalcFilterCoeffs(*s, slot, 0, 1000.0f, 0.0f);
        }
    }

    // What the render loop does before its effects: rotate the biquad history, count the
    // sample and, every 8 samples, move the chorus taps when modulation is on.
    void Tick()
    {
        static constexpr std::int32_t kNext[3] = {1, 2, 0};
        static constexpr std::int32_t kCur[3] = {2, 1, 0};
        static constexpr std::int32_t kPrev1[3] = {0, 2, 1};
        static constexpr std::int32_t kPrev2[3] = {1, 0, 2};
        s->RotCounter = kNext[s->RotCounter];
        s->RotCur = kCur[s->RotCounter];
        s->RotPrev1 = kPrev1[s->RotCounter];
        s->RotPrev2 = kPrev2[s->RotCounter];
        s->SampleCounter += 1;
        s->ControlCounter += 1;
        if (modulateChorus && s->SampleCounter % kTapInterval == 0)
        {
            for (int i = 0; i < kChorusTaps; ++i)
            {
                const float phase = static_cast<float>(s->SampleCounter) * s->ChorusRate
                    + static_cast<float>(i) * 0.333f * 2.0f * 3.14159f;
                s->ChorusTap[i] = (std::cos(phase) * s->ChorusDepth * 0.5f + 1.0f)
                    * static_cast<float>(s->ChorusLen) + 1.0f;
            }
        }
    }

    float Distort(float x)
    {
        Tick();
        return DistortionProcess(*s, x);
    }

    float Chorus(float x)
    {
        Tick();
        return ChorusProcess(*s, x);
    }

    std::pair<float, float> Delay(float x)
    {
        Tick();
        DelayProcess(*s, x);
        return {s->DelayOutL, s->DelayOutR};
    }

    std::vector<float> ChorusImpulse(int length)
    {
        std::vector<float> out;
        for (int i = 0; i < length; ++i)
        {
            out.push_back(Chorus(i == 0 ? 1.0f : 0.0f));
        }
        return out;
    }

    std::pair<std::vector<float>, std::vector<float>> DelayImpulse(int length)
    {
        std::vector<float> left;
        std::vector<float> right;
        for (int i = 0; i < length; ++i)
        {
            const auto [l, r] = Delay(i == 0 ? 1.0f : 0.0f);
            left.push_back(l);
            right.push_back(r);
        }
        return {left, right};
    }

    // Chorus and delay side by side on the same input.
    struct SideBySide
    {
        std::vector<float> chorus;
        std::vector<float> left;
        std::vector<float> right;
    };

    void ChorusAndDelay(float x, SideBySide& out)
    {
        Tick();
        out.chorus.push_back(ChorusProcess(*s, x));
        DelayProcess(*s, x);
        out.left.push_back(s->DelayOutL);
        out.right.push_back(s->DelayOutR);
    }

    void SetChorus(float tap0, float tap1, float tap2, float feedbackGain, float dry, float wet)
    {
        s->ChorusTap[0] = tap0;
        s->ChorusTap[1] = tap1;
        s->ChorusTap[2] = tap2;
        s->ChorusFeedbackGain = feedbackGain;
        s->ChorusDry = dry;
        s->ChorusWet = wet;
    }

    void SetDelay(std::int32_t lenL, std::int32_t lenR, float feedback, float dry, float wet)
    {
        s->DelayLenL = lenL;
        s->DelayLenR = lenR;
        s->DelayFeedbackGain = feedback;
        s->DelayDry = dry;
        s->DelayWet = wet;
    }

    std::unique_ptr<EngineState> s;
    bool modulateChorus = false;
};

TEST_F(MasterEffectsTest, DistortionSaturatesShapesTheNegativeHalfAndMixes)
{
    // Drive d maps x to (x + xd) / (1 + |xd|) above d = 1.01; the soft clip maps a in 0..1 to
    // (3a - a^2) / 2 and anything larger to 1. Worked out by hand for each row.
    struct Case
    {
        const char* name;
        float drive;
        float negGain;
        float dry;
        float wet;
        float x;
        float toneIn; // what the tone filter receives
        float expected;
    };
    const Case cases[] = {
        {"drive 3 lifts 0.5 to 0.8, clipped to 0.88", 3.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.8f, 0.88f},
        {"symmetric: the negative half mirrors", 3.0f, 1.0f, 0.0f, 1.0f, -0.5f, -0.8f, -0.88f},
        {"symmetry 0.25 halves the negative half", 3.0f, 0.5f, 0.0f, 1.0f, -0.5f, -0.4f, -0.52f},
        {"symmetry 0.5 removes the negative half", 3.0f, 0.0f, 0.0f, 1.0f, -0.5f, 0.0f, 0.0f},
        {"symmetry 1 folds the negative half up", 3.0f, -1.0f, 0.0f, 1.0f, -0.5f, 0.8f, 0.88f},
        {"the positive half ignores symmetry", 3.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.8f, 0.88f},
        {"saturation 0: drive 0.5 leaves the soft clip", 0.5f, 1.0f, 0.0f, 1.0f, 0.5f, 0.5f,
         0.625f},
        {"undriven, symmetry 1 still folds", 0.5f, -1.0f, 0.0f, 1.0f, -0.3f, 0.3f, 0.405f},
        {"drive 7 at 0.25", 7.0f, 1.0f, 0.0f, 1.0f, 0.25f, 0.72727273f, 0.82644628f},
        {"full saturation, drive 32, at 0.1", 32.0f, 1.0f, 0.0f, 1.0f, 0.1f, 0.78571429f,
         0.86989796f},
        {"full scale stays at 1", 7.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {"a loud input saturates at 1", 3.0f, 1.0f, 0.0f, 1.0f, 100.0f, 1.32890365f, 1.0f},
        {"a loud negative half at symmetry 0.25", 3.0f, 0.5f, 0.0f, 1.0f, -100.0f, -0.66445183f,
         -0.77592963f},
        {"mix 0.5: dry and wet at 1", 3.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.8f, 1.38f},
        {"mix 0.75: dry at 0.5", 3.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.8f, 1.13f},
        {"mix 0.25: wet at 0.5", 3.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.8f, 0.94f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->DistDrive = c.drive;
        s->DistNegGain = c.negGain;
        s->DistDry = c.dry;
        s->DistWet = c.wet;
        EXPECT_NEAR(Distort(c.x), c.expected, kTol);
        EXPECT_NEAR(s->Slots[kDistToneSlot].SlotOut, c.toneIn, kTol);
    }
}

TEST_F(MasterEffectsTest, MixZeroIsAnExactBypass)
{
    static_assert(std::is_trivially_copyable_v<EngineState>);
    struct Case
    {
        const char* name;
        float EngineState::*wet;
        std::pair<float, float> (*process)(EngineState&, float);
    };
    const Case cases[] = {
        {"distortion", &EngineState::DistWet,
         [](EngineState& e, float x) {
             const float y = DistortionProcess(e, x);
             return std::pair{y, y};
         }},
        {"chorus", &EngineState::ChorusWet,
         [](EngineState& e, float x) {
             const float y = ChorusProcess(e, x);
             return std::pair{y, y};
         }},
        {"delay", &EngineState::DelayWet,
         [](EngineState& e, float x) {
             DelayProcess(e, x);
             return std::pair{e.DelayOutL, e.DelayOutR};
         }},
    };
    // Memories full of old sound and settings that would change every sample.
    s->SampleCounter = 5000;
    for (int i = 0; i < kDelayLineLength; ++i)
    {
        s->DelayLineL[i] = 0.25f;
        s->DelayLineR[i] = -0.25f;
    }
    std::fill(std::begin(s->ChorusRing), std::end(s->ChorusRing), 0.5f);
    for (FilterSlot& slot : s->Slots)
    {
        slot.SlotOut = 0.125f;
    }
    s->DistDrive = 3.0f;
    s->DistDry = 0.0f;
    SetChorus(10.25f, 20.5f, 30.0f, 0.5f, 0.0f, 1.0f);
    SetDelay(100, 37, 0.5f, 0.0f, 1.0f);
    s->ChorusWet = 0.0f;
    s->DelayWet = 0.0f;

    auto before = std::make_unique<EngineState>();
    for (const Case& c : cases)
    {
        for (const float wet : {0.0f, 0.0009f})
        {
            SCOPED_TRACE(c.name);
            (*s).*c.wet = wet;
            std::memcpy(static_cast<void*>(before.get()), s.get(), sizeof(EngineState));
            // 1e-30 would show the 1e-15 the processing path adds.
            for (const float x : {0.3f, -0.7f, 1e-30f, 5.0f, -0.0f, kNaN})
            {
                const auto [l, r] = c.process(*s, x);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(x));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(x));
            }
            // Nothing read into a filter, nothing written into a memory: only the outputs.
            before->DelayOutL = s->DelayOutL;
            before->DelayOutR = s->DelayOutR;
            EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof(EngineState)), 0);
        }
        (*s).*c.wet = 0.0f;
    }
}

TEST_F(MasterEffectsTest, ChorusTapsInterpolateFeedBackNegativelyAndMix)
{
    struct Case
    {
        const char* name;
        float taps[3];
        float feedbackGain;
        float dry;
        float wet;
        Response response; // 0.5 x wet x the sum of the three taps, plus the dry signal
    };
    const Case cases[] = {
        {"tap 10.25 reads 10 and 11 back, weights 0.75 and 0.25", {10.25f, 10.25f, 10.25f},
         0.0f, 0.0f, 1.0f, {{10, 1.125f}, {11, 0.375f}}},
        {"each tap at its own delay", {10.25f, 20.5f, 30.0f}, 0.0f, 0.0f, 1.0f,
         {{10, 0.375f}, {11, 0.125f}, {20, 0.25f}, {21, 0.25f}, {30, 0.5f}}},
        // Ring at 10: 0 - 0.25 x 3 x 0.4 = -0.3; at 20: -0.25 x (-0.9) x 0.4 = 0.09.
        {"feedback is negative", {10.0f, 10.0f, 10.0f}, 0.25f, 0.0f, 1.0f,
         {{10, 1.5f}, {20, -0.45f}, {30, 0.135f}}},
        {"mix 0.5 keeps the dry signal", {10.0f, 10.0f, 10.0f}, 0.0f, 1.0f, 1.0f,
         {{0, 1.0f}, {10, 1.5f}}},
        {"mix 0.75 halves the dry signal", {10.0f, 10.0f, 10.0f}, 0.0f, 0.5f, 1.0f,
         {{0, 0.5f}, {10, 1.5f}}},
        {"mix 0.25 halves the wet signal", {10.0f, 10.0f, 10.0f}, 0.0f, 1.0f, 0.5f,
         {{0, 1.0f}, {10, 0.75f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(s->ChorusRing), std::end(s->ChorusRing), 0.0f);
        SetChorus(c.taps[0], c.taps[1], c.taps[2], c.feedbackGain, c.dry, c.wet);
        ExpectResponse(ChorusImpulse(40), c.response);
    }
}

TEST_F(MasterEffectsTest, ChorusEchoesFollowTheModulatedTaps)
{
    // 10 ms base length, full width, 0.25 Hz: the taps swing between 0.5 and 1.5 times
    // 441 samples, plus 1, a third of a cycle apart.
    constexpr int kLength = 180000;
    const auto start = [this] {
        SetUp();
        s->ChorusLen = 441;
        s->ChorusDepth = 1.0f;
        s->ChorusRate = 6.28318f * 0.25f / 44100.0f;
        SetChorus(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    };
    modulateChorus = true;

    // The taps follow the counter alone: record them on a silent run first.
    start();
    std::vector<std::array<float, 3>> taps;
    for (int n = 0; n < kLength; ++n)
    {
        Chorus(0.0f);
        taps.push_back({s->ChorusTap[0], s->ChorusTap[1], s->ChorusTap[2]});
    }
    start();

    std::vector<float> out;
    constexpr int kSpacing = 4000;
    for (int n = 0; n < kLength; ++n)
    {
        out.push_back(Chorus(n % kSpacing == 100 ? 1.0f : 0.0f));
    }
    float shortest = 1e9f;
    float longest = 0.0f;
    int measured = 0;
    for (int n0 = 100; n0 + 700 < kLength; n0 += kSpacing)
    {
        // Only impulses whose three echoes stay apart can be told from one another.
        bool apart = true;
        for (int m = n0 + 200; m < n0 + 700; ++m)
        {
            auto t = taps[m];
            std::sort(t.begin(), t.end());
            apart = apart && t[1] - t[0] > 6.0f && t[2] - t[1] > 6.0f;
        }
        if (!apart)
        {
            continue;
        }
        SCOPED_TRACE(n0);
        // Each pulse: its weight and the centre of its weight, from the impulse.
        std::vector<std::pair<float, float>> pulses;
        for (int m = n0 + 1; m < n0 + 700; ++m)
        {
            if (std::fabs(out[m]) < 1e-9f)
            {
                continue;
            }
            float weight = 0.0f;
            float moment = 0.0f;
            const int first = m;
            for (; m < n0 + 700 && std::fabs(out[m]) >= 1e-9f; ++m)
            {
                weight += out[m];
                moment += out[m] * static_cast<float>(m - n0);
            }
            const float centre = moment / weight;
            const auto& t = taps[first];
            const float nearest = *std::min_element(t.begin(), t.end(), [&](float a, float b) {
                return std::fabs(a - centre) < std::fabs(b - centre);
            });
            // A tap steps by up to 0.063 samples every 8: a step inside a pulse moves its
            // weight by up to half of that.
            EXPECT_NEAR(centre, nearest, 0.3f);
            EXPECT_NEAR(weight, 0.5f, 0.04f);
            pulses.push_back({weight, centre});
            shortest = std::min(shortest, centre);
            longest = std::max(longest, centre);
        }
        EXPECT_EQ(pulses.size(), 3u);
        ++measured;
    }
    EXPECT_GE(measured, 20);
    EXPECT_GT(shortest, 221.0f);
    EXPECT_LT(shortest, 235.0f);
    EXPECT_LT(longest, 663.0f);
    EXPECT_GT(longest, 650.0f);
}

TEST_F(MasterEffectsTest, ChorusRunawayFeedbackStaysBounded)
{
    // Full feedback at zero width: the three taps add in phase and the loop gain is -1.2.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    SetChorus(100.0f, 100.0f, 100.0f, 1.0f, 1.0f, 1.0f);
    float loudest = 0.0f;
    for (int n = 0; n < 200000; ++n)
    {
        const float y = Chorus(noise(random));
        ASSERT_TRUE(std::isfinite(y)) << n;
        loudest = std::max(loudest, std::fabs(y));
    }
    float ringPeak = 0.0f;
    for (int i = 0; i < kChorusRingUsed; ++i)
    {
        ringPeak = std::max(ringPeak, std::fabs(s->ChorusRing[i]));
    }
    EXPECT_FLOAT_EQ(ringPeak, 10.0f); // the loop ran away, into the engine's range guard
    EXPECT_LE(loudest, 0.5f + 15.0f);

    // A stable loop (feedback gain 0.25, loop gain -0.3) never comes near the guard.
    std::fill(std::begin(s->ChorusRing), std::end(s->ChorusRing), 0.0f);
    s->ChorusFeedbackGain = 0.25f;
    ringPeak = 0.0f;
    for (int n = 0; n < 20000; ++n)
    {
        Chorus(noise(random));
        ringPeak = std::max(ringPeak, std::fabs(s->ChorusRing[s->SampleCounter % 8192]));
    }
    EXPECT_LT(ringPeak, 2.0f);
}

TEST_F(MasterEffectsTest, ChorusReadsTapsWrittenBetweenAnyTwoSamples)
{
    // A ring holding its own positions: a tap d samples back at position n reads n - d.
    for (int i = 0; i < kChorusRingUsed; ++i)
    {
        s->ChorusRing[i] = static_cast<float>(i);
    }
    s->SampleCounter = 3999;
    SetChorus(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    struct Step
    {
        const char* name;
        float taps[3];
    };
    const Step steps[] = {
        {"three taps", {20.25f, 300.5f, 2999.75f}},
        {"the same taps again", {20.25f, 300.5f, 2999.75f}},
        {"only the fraction of tap 0", {20.75f, 300.5f, 2999.75f}},
        {"only tap 1, by a whole sample", {20.75f, 301.5f, 2999.75f}},
        {"only tap 2, across a whole sample", {20.75f, 301.5f, 3000.25f}},
        {"back to the first taps", {20.25f, 300.5f, 2999.75f}},
        {"all three at once", {1000.0f, 1500.125f, 2000.875f}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        for (int i = 0; i < kChorusTaps; ++i)
        {
            s->ChorusTap[i] = step.taps[i];
        }
        const float out = Chorus(0.0f);
        const double n = static_cast<double>(s->SampleCounter % kChorusRingUsed);
        double want = 0.0;
        for (const float d : step.taps)
        {
            want += 0.5 * (n - static_cast<double>(d));
        }
        EXPECT_NEAR(out, want, 2e-3);
    }
}

TEST_F(MasterEffectsTest, ChorusTapsStayInsideTheRing)
{
    // The ring holds 8192 samples and the current one is written after the reads, so a tap
    // reaches at most 8190 whole samples back; a tap below 1 would read the stale entry.
    struct Case
    {
        const char* name;
        float tap;
        int firstEcho;
    };
    const Case cases[] = {
        // 30 ms at 192 kHz is 5760 samples; full width swings the taps up to 8641.
        {"full length and width at 192 kHz", 8641.0f, 8190},
        {"the longest tap", 8190.0f, 8190},
        {"far beyond the ring", 1e9f, 8190},
        {"below one sample", 0.25f, 1},
        {"negative", -5.0f, 1},
        {"not a number", kNaN, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(s->ChorusRing), std::end(s->ChorusRing), 0.0f);
        SetChorus(c.tap, c.tap, c.tap, 0.0f, 0.0f, 1.0f);
        const std::vector<float> out = ChorusImpulse(8200);
        const auto echo =
            std::find_if(out.begin(), out.end(), [](float y) { return std::fabs(y) > kTol; });
        ASSERT_NE(echo, out.end());
        EXPECT_EQ(echo - out.begin(), c.firstEcho);
        EXPECT_NEAR(*echo, 1.5f, kTol);
    }
}

TEST_F(MasterEffectsTest, TapsSetAtATickReadAsTapsWrittenByHand)
{
    // A tick may set the reads with the taps; they must be the ones the chorus derives from
    // the same taps written into a state of its own.
    struct Case
    {
        const char* name;
        float rate;
        float depth;
        std::int32_t len;
        std::uint32_t counter;
    };
    const Case cases[] = {
        {"a slow sweep", 0.0007f, 0.6f, 900, 8},
        {"a fast sweep over short taps", 0.05f, 0.9f, 3, 4096},
        {"a depth past 2 swings the taps below one sample", 0.01f, 3.5f, 400, 64},
        {"lengths past the ring", 0.003f, 1.0f, 9000, 800},
        {"angles the lanes leave to the library", 3.0f, 0.5f, 700, 0xfffffff8u},
        {"a depth that is not a number", 0.01f, kNaN, 500, 16},
    };
    auto byHand = std::make_unique<EngineState>();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s->ChorusRate = c.rate;
        s->ChorusDepth = c.depth;
        s->ChorusLen = c.len;
        SetChorus(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
        byHand->ChorusWet = 1.0f;
        for (std::uint32_t tick = 0; tick < 64; ++tick)
        {
            ChorusTick(*s, c.counter + tick * kTapInterval);
            ChorusProcess(*s, 0.0f);
            std::copy(std::begin(s->ChorusTap), std::end(s->ChorusTap), byHand->ChorusTap);
            ChorusProcess(*byHand, 0.0f);
            for (int i = 0; i < kChorusTaps; ++i)
            {
                ASSERT_EQ(s->ChorusTapBack[i], byHand->ChorusTapBack[i]) << "tick " << tick;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(s->ChorusTapFrac[i]),
                          std::bit_cast<std::uint32_t>(byHand->ChorusTapFrac[i]))
                    << "tick " << tick;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(s->ChorusTapRest[i]),
                          std::bit_cast<std::uint32_t>(byHand->ChorusTapRest[i]))
                    << "tick " << tick;
            }
        }
    }
}

TEST_F(MasterEffectsTest, DelayEchoesPingPongInvertedAcrossTheChannels)
{
    // Every value relies on type 0 in slots 24 and 25: the plug-in's low-pass would shape the
    // echoes after the first.
    struct Case
    {
        const char* name;
        std::int32_t lenL;
        std::int32_t lenR;
        float feedback;
        float dry;
        float wet;
        int length;
        Response left;
        Response right;
    };
    // Lengths 100 left and 37 right. Each echo re-enters the other line times -f and sounds
    // there one length later: at 137 on both sides, then at 100 + 37 + 100 = 237 on the left
    // and 37 + 100 + 37 = 174 on the right, then at 274 on both.
    const Case cases[] = {
        {"feedback 0: one echo per side", 100, 37, 0.0f, 0.0f, 1.0f, 300, {{100, 1.0f}},
         {{37, 1.0f}}},
        {"feedback 0.5", 100, 37, 0.5f, 0.0f, 1.0f, 300,
         {{100, 1.0f}, {137, -0.5f}, {237, 0.25f}, {274, -0.125f}},
         {{37, 1.0f}, {137, -0.5f}, {174, 0.25f}, {274, -0.125f}}},
        {"mix 0.5 keeps the dry signal in both", 100, 37, 0.5f, 1.0f, 1.0f, 200,
         {{0, 1.0f}, {100, 1.0f}, {137, -0.5f}},
         {{0, 1.0f}, {37, 1.0f}, {137, -0.5f}, {174, 0.25f}}},
        {"mix 0.75 halves the dry signal", 100, 37, 0.0f, 0.5f, 1.0f, 200, {{0, 0.5f}, {100, 1.0f}},
         {{0, 0.5f}, {37, 1.0f}}},
        {"mix 0.25 halves the wet signal", 100, 37, 0.0f, 1.0f, 0.5f, 200, {{0, 1.0f}, {100, 0.5f}},
         {{0, 1.0f}, {37, 0.5f}}},
        {"the shortest and the longest delay", 65000, 1, 0.0f, 0.0f, 1.0f, 65010, {{65000, 1.0f}},
         {{1, 1.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(s->DelayLineL), std::end(s->DelayLineL), 0.0f);
        std::fill(std::begin(s->DelayLineR), std::end(s->DelayLineR), 0.0f);
        SetDelay(c.lenL, c.lenR, c.feedback, c.dry, c.wet);
        const auto [left, right] = DelayImpulse(c.length);
        {
            SCOPED_TRACE("left");
            ExpectResponse(left, c.left);
        }
        {
            SCOPED_TRACE("right");
            ExpectResponse(right, c.right);
        }
    }
}

TEST_F(MasterEffectsTest, DelayFeedbackFiltersCrossTheChannels)
{
    // Relies on type 0 in slots 24 and 25, which pass their input.
    SetDelay(100, 37, 0.5f, 0.0f, 1.0f);
    const std::uint32_t start = s->SampleCounter + 1;
    DelayImpulse(37);
    Delay(0.0f); // the right echo, offset 37: it enters the left line through slot 25
    EXPECT_NEAR(s->Slots[kDelayFilterLeft].SlotOut, -0.5f, kTol);
    EXPECT_NEAR(s->Slots[kDelayFilterRight].SlotOut, 0.0f, kTol);
    EXPECT_NEAR(s->DelayLineL[(start + 37) % kDelayLineLength], -0.5f, kTol);
    for (int n = 38; n < 100; ++n)
    {
        Delay(0.0f);
    }
    Delay(0.0f); // the left echo, offset 100: it enters the right line through slot 24
    EXPECT_NEAR(s->Slots[kDelayFilterRight].SlotOut, -0.5f, kTol);
    EXPECT_NEAR(s->Slots[kDelayFilterLeft].SlotOut, 0.0f, kTol);
    EXPECT_NEAR(s->DelayLineR[(start + 100) % kDelayLineLength], -0.5f, kTol);
}

TEST_F(MasterEffectsTest, BypassHoldsTheMemoriesForLater)
{
    // An impulse enters both memories; then a bypass while a steady 0.7 passes. Raised
    // again, each effect plays what it held: the impulse, and silence where the bypass ran.
    SetChorus(250.0f, 250.0f, 250.0f, 0.0f, 0.0f, 1.0f);
    SetDelay(250, 250, 0.0f, 0.0f, 1.0f);
    SideBySide out;
    for (int n = 0; n < 500; ++n)
    {
        const bool bypassed = n >= 1 && n < 201;
        s->ChorusWet = bypassed ? 0.0f : 1.0f;
        s->DelayWet = bypassed ? 0.0f : 1.0f;
        ChorusAndDelay(n == 0 ? 1.0f : (bypassed ? 0.7f : 0.0f), out);
    }
    const Response bypassThenEcho = [] {
        Response r;
        for (int n = 1; n < 201; ++n)
        {
            r[n] = 0.7f;
        }
        return r;
    }();
    Response chorusExpected = bypassThenEcho;
    chorusExpected[250] = 1.5f;
    Response delayExpected = bypassThenEcho;
    delayExpected[250] = 1.0f;
    ExpectResponse(out.chorus, chorusExpected);
    ExpectResponse(out.left, delayExpected);
    ExpectResponse(out.right, delayExpected);
}

TEST_F(MasterEffectsTest, EchoesCarryOnThroughTheCounterWrap)
{
    s->SampleCounter = 0xFFFFFFFFu - 40u;
    SetChorus(60.0f, 60.0f, 60.0f, 0.0f, 0.0f, 1.0f);
    SetDelay(100, 70, 0.0f, 0.0f, 1.0f);
    SideBySide out;
    for (int n = 0; n < 120; ++n)
    {
        ChorusAndDelay(n == 0 ? 1.0f : 0.0f, out);
    }
    ExpectResponse(out.chorus, {{60, 1.5f}});
    ExpectResponse(out.left, {{100, 1.0f}});
    ExpectResponse(out.right, {{70, 1.0f}});
}

TEST_F(MasterEffectsTest, NonFiniteInputLeavesTheMemoriesFinite)
{
    SetChorus(10.0f, 12.5f, 15.0f, 1.0f, 1.0f, 1.0f);
    SetDelay(100, 37, 1.0f, 1.0f, 1.0f);
    const float bad[] = {kInf, kNaN, -kInf, kNaN};
    SideBySide out;
    for (int n = 0; n < 400; ++n)
    {
        ChorusAndDelay(n < 4 ? bad[n] : 0.0f, out);
    }
    for (int n = 4; n < 400; ++n)
    {
        ASSERT_TRUE(std::isfinite(out.chorus[n])) << n;
        ASSERT_TRUE(std::isfinite(out.left[n])) << n;
        ASSERT_TRUE(std::isfinite(out.right[n])) << n;
    }
    EXPECT_TRUE(AllFinite(s->ChorusRing));
    EXPECT_TRUE(AllFinite(s->DelayLineL));
    EXPECT_TRUE(AllFinite(s->DelayLineR));
}

TEST_F(MasterEffectsTest, DelayLengthsOutsideTheLineReadInsideIt)
{
    // The lengths come capped at 65000; any other value still reads the line, never past it.
    SetDelay(0, 0, 0.5f, 1.0f, 1.0f);
    for (const std::int32_t length : {0, -1, 65535, 65536, 70000,
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::min()})
    {
        SCOPED_TRACE(length);
        s->DelayLenL = length;
        s->DelayLenR = length;
        const auto [left, right] = DelayImpulse(100);
        const auto finite = [](float y) { return std::isfinite(y); };
        EXPECT_TRUE(std::all_of(left.begin(), left.end(), finite));
        EXPECT_TRUE(std::all_of(right.begin(), right.end(), finite));
    }
}

TEST_F(MasterEffectsTest, FullChainIntoTheSoftClipStaysFiniteAndInRange)
{
    // The render loop's order: distortion, +1e-15, chorus, delay, then the soft clip. Every
    // effect at an extreme: full drive with rectification, runaway chorus feedback with
    // moving taps, strong delay feedback, all mixed half and half. A bad input sample passes
    // the dry paths as it came; the samples after it must be sound again.
    s->DistDrive = 32.0f;
    s->DistNegGain = -1.0f;
    s->DistDry = 1.0f;
    s->DistWet = 1.0f;
    s->ChorusLen = 1323;
    s->ChorusDepth = 0.0001f;
    s->ChorusRate = 0.0005f;
    SetChorus(1324.0f, 1324.0f, 1324.0f, 1.0f, 1.0f, 1.0f);
    modulateChorus = true;
    SetDelay(689, 1378, 0.9f, 1.0f, 1.0f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
    for (int n = 0; n < 100000; ++n)
    {
        Tick();
        float sum = noise(random);
        if (n % 10007 == 5)
        {
            sum = n % 2 == 0 ? kNaN : kInf;
        }
        const float x = DistortionProcess(*s, sum) + 1e-15f;
        DelayProcess(*s, ChorusProcess(*s, x));
        const float left = SoftClip(s->DelayOutL);
        const float right = SoftClip(s->DelayOutR);
        if (!std::isfinite(sum))
        {
            continue;
        }
        ASSERT_TRUE(left >= -1.0f && left <= 1.0f) << n;
        ASSERT_TRUE(right >= -1.0f && right <= 1.0f) << n;
    }
    EXPECT_TRUE(AllFinite(s->ChorusRing));
    EXPECT_TRUE(AllFinite(s->DelayLineL));
    EXPECT_TRUE(AllFinite(s->DelayLineR));
}

} // namespace
