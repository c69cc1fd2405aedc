// The effects over a stretch of samples give the bits and the state of one call per sample.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/MasterEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of the table below. With every wet level at 0 by default, a row names just the effects
// it turns on. Rows use designated initializers, which must follow the order of declaration, so a
// new field has to stand where the rows can list it in that order.
struct Case
{
    std::string name;
    std::uint32_t counter; // the first sample's counter
    float distWet = 0.0f;
    float distDrive = 0.5f;
    int toneType = 1;
    float chorusWet = 0.0f;
    float tap = 300.25f; // the first tap; the others a little longer
    bool tickPending = false;
    float delayWet = 0.0f;
    std::int32_t lenL = 700;
    std::int32_t lenR = 1300;
    int delayType = 1;
    int delayTypeLeft = 0; // 0: delayType
    float inputScale = 1.0f;
    float oddInput = 0.0f; // placed in sample 2 when not 0
    float rightLineOdd = 0.0f; // placed where sample 2 reads the right line, when not 0
    float feedback = 0.5f;
    bool poisonedRings = false; // the comb rings of the effect slots hold infinities
    // The floating-point rounding mode in force while both runs process, but not while the state
    // and the input are made.
    int rounding = FE_TONEAREST;
};

struct Output
{
    std::vector<float> left;
    std::vector<float> right;
};

// Rotation after the one of counter r, as the render loop steps it.
struct Rotation
{
    std::int32_t r;
    void Step(EngineState& s)
    {
        // Each column is a permutation of 0, 1, 2, and one step turns the current index into the
        // first previous one and that into the second. At r = 0 they are 2, 0, 1 and at r = 1 they
        // are 1, 2, 0, so the new current index is the one that was oldest.
        static constexpr std::int32_t kCur[3] = {2, 1, 0};
        static constexpr std::int32_t kPrev1[3] = {0, 2, 1};
        static constexpr std::int32_t kPrev2[3] = {1, 0, 2};
        // Needs r in 0..2 on entry. The step comes before the sample it serves: counter 1000
        // starts at r = 1, so the first sample runs with r = 2 and the indices 0, 1, 2.
        r = (r + 1) % 3;
        s.RotCounter = r;
        s.RotCur = kCur[r];
        s.RotPrev1 = kPrev1[r];
        s.RotPrev2 = kPrev2[r];
    }
};

// Builds the state both runs begin from. The chorus ring, the delay lines and the biquad memories
// get noise instead of zeros, so a read from a wrong position almost surely changes the output
// bits. The generator is passed by reference because Input goes on drawing from it, which makes
// the order of the draws part of the test data.
std::unique_ptr<EngineState> Start(const Case& c, std::mt19937& random)
{
    auto s = std::make_unique<EngineState>();
    std::uniform_real_distribution<float> memory(-1.0f, 1.0f);
    for (float& v : s->ChorusRing)
    {
        v = memory(random);
    }
    for (int i = 0; i < kDelayLineLength; ++i)
    {
        s->DelayLineL[i] = memory(random);
        s->DelayLineR[i] = memory(random);
    }
    s->EngineSampleRate = 44100.0f;
    CalcFilterCoeffs(*s, kDistToneSlot, c.toneType, 2500.0f, 0.6f);
    CalcFilterCoeffs(*s, kDelayFilterRight, c.delayType, 1800.0f, 0.3f);
    CalcFilterCoeffs(*s, kDelayFilterLeft, c.delayTypeLeft != 0 ? c.delayTypeLeft : c.delayType,
                     900.0f, 0.8f);
    for (const int slot : {kDistToneSlot, kDelayFilterRight, kDelayFilterLeft})
    {
        for (int k = 0; k < 3; ++k)
        {
            s->Slots[slot].BiquadX[k] = memory(random);
            s->Slots[slot].BiquadY[k] = memory(random);
        }
    }
    // The fill takes no draws from the generator, so the noise in the other memories and the input
    // stay those of a row with finite rings and the same seed.
    if (c.poisonedRings)
    {
        for (const int slot : {kDistToneSlot, kDelayFilterRight, kDelayFilterLeft})
        {
            std::fill(std::begin(s->Slots[slot].CombIn), std::end(s->Slots[slot].CombIn), kInf);
        }
    }
    s->DistWet = c.distWet;
    s->DistDry = 1.0f - c.distWet;
    s->DistDrive = c.distDrive;
    s->DistNegGain = 0.7f;
    s->ChorusWet = c.chorusWet;
    s->ChorusDry = 0.8f;
    s->ChorusFeedbackGain = c.feedback;
    s->ChorusTap[0] = c.tap;
    // Three unequal taps with different fractions: the default 300.25 gives about 390.825 and
    // 511.175 for the other two.
    s->ChorusTap[1] = c.tap * 1.3f + 0.5f;
    s->ChorusTap[2] = c.tap * 1.7f + 0.75f;
    if (c.tickPending)
    {
        s->ChorusTickPending = 1;
        // The pending tick is dated three samples before the first one, 997 for a counter of 1000.
        // The subtraction is unsigned, so a small counter would wrap instead of going negative.
        s->ChorusTickCounter = c.counter - 3;
        s->ChorusTickRate = 0.001f;
        s->ChorusTickDepth = 0.6f;
        s->ChorusTickLen = 200;
    }
    s->DelayWet = c.delayWet;
    s->DelayDry = 0.9f;
    s->DelayFeedbackGain = c.feedback;
    s->DelayLenL = c.lenL;
    s->DelayLenR = c.lenR;
    if (c.rightLineOdd != 0.0f)
    {
        // Sample 2 has the counter c.counter + 2 and reads lenR samples back. Unsigned wrap and
        // the mask bring that into the line, which needs a power-of-two length: 1002 - 1300 wraps
        // below zero and lands 298 places before the line's end.
        const std::uint32_t at = c.counter + 2u - static_cast<std::uint32_t>(c.lenR);
        s->DelayLineR[at & (kDelayLineLength - 1)] = c.rightLineOdd;
    }
    // Only the counter is set here. RotCur, RotPrev1 and RotPrev2 are filled by the first
    // Rotation::Step, which each run makes before its first sample.
    s->RotCounter = static_cast<std::int32_t>(c.counter % 3);
    return s;
}

// Fills the whole stretch room whatever the count under test, because Stretch copies that many
// samples from it.
std::vector<float> Input(const Case& c, std::mt19937& random)
{
    std::uniform_real_distribution<float> voice(-c.inputScale, c.inputScale);
    std::vector<float> in(kEffectsStretchRoom);
    for (float& v : in)
    {
        v = voice(random);
    }
    // NaN compares unequal to 0, so a not-a-number row passes this test too. The odd value sits in
    // sample 2, so counts 1 and 2 run without it and the counts from 3 on include it.
    if (c.oddInput != 0.0f)
    {
        in[2] = c.oddInput;
    }
    return in;
}

// The effects one call per sample, as the render loop's EndSample runs them.
Output PerSample(EngineState& s, const std::vector<float>& in, int count, std::uint32_t counter)
{
    Output out;
    Rotation rotation{s.RotCounter};
    for (int k = 0; k < count; ++k)
    {
        // The rotation and the counter must both belong to sample k before the effects run on it.
        rotation.Step(s);
        s.SampleCounter = counter + static_cast<std::uint32_t>(k);
        // The offset lies between the distortion and the chorus. Stretch hands over its input
        // without it, so EffectsStretch has to add it itself for the bits to match. It matters for
        // quiet signals: singles near 1e-8 are 8.9e-16 apart, so 1e-15 moves them by about a step,
        // while near 0.1 it vanishes.
        const float x = DistortionProcess(s, in[k]) + 1e-15f;
        DelayProcess(s, ChorusProcess(s, x));
        out.left.push_back(s.DelayOutL);
        out.right.push_back(s.DelayOutR);
    }
    return out;
}

// Runs the same samples as PerSample through a single EffectsStretch call. What PerSample sets
// before each sample is prepared up front: the rotations go into an array, and the counter of the
// first sample is passed as an argument. The count must lie in 1..kEffectsStretchRoom, the size of
// the local arrays.
Output Stretch(EngineState& s, const std::vector<float>& in, int count, std::uint32_t counter)
{
    HistoryRotation rotation[kEffectsStretchRoom];
    Rotation step{s.RotCounter};
    for (int k = 0; k < count; ++k)
    {
        step.Step(s);
        // Step has written the rotation of sample k into the state, and it is captured before the
        // next step overwrites it. After the loop the state holds the last sample's rotation, as
        // it does after PerSample.
        rotation[k] = CurrentRotation(s);
    }
    // PerSample leaves the counter at its last sample, so the state is given that value here: 1003
    // for four samples from 1000. The sum may wrap, as it does in the row that starts five below
    // zero.
    s.SampleCounter = counter + static_cast<std::uint32_t>(count) - 1u;
    alignas(32) float x[kEffectsStretchRoom];
    // Copies kEffectsStretchRoom floats, not count, into memory aligned to the 32 bytes of an AVX
    // register, an alignment that a vector's data does not promise.
    std::memcpy(x, in.data(), sizeof(x));
    alignas(32) float outL[kEffectsStretchRoom];
    alignas(32) float outR[kEffectsStretchRoom];
    EffectsStretch(s, x, count, counter, rotation, outL, outR);
    // Only the first count outputs are taken; the local arrays start out uninitialised and their
    // tails are not compared.
    return {std::vector<float>(outL, outL + count), std::vector<float>(outR, outR + count)};
}

// Makes one random state per case, kernel and count, runs PerSample on it and Stretch on a copy,
// then compares outputs and states byte by byte. A change to the arithmetic of one path, even one
// that only reorders a sum, can fail here unless the other path follows.
TEST(MasterStretch, GivesTheBitsAndStateOfOneCallPerSample)
{
    // Several rows are placed by their numbers. The counter 8192 * 5 + 299 is 299 past a multiple
    // of 8192, just short of the 300 whole samples of the default tap. In the row with only the
    // left echo overflowing, 3e38 is still finite, but times the feedback of 3 it passes the
    // largest single, about 3.4e38.
    const std::vector<Case> cases = {
        {.name = "all bypassed", .counter = 1000},
        {.name = "distortion", .counter = 1000, .distWet = 1.0f, .distDrive = 3.2f},
        {.name = "distortion, drive passing the signal", .counter = 1000, .distWet = 0.6f,
         .distDrive = 1.0f},
        {.name = "distortion, loud input clamped", .counter = 1000, .distWet = 0.6f,
         .distDrive = 9.0f, .inputScale = 30.0f},
        {.name = "distortion, near-silent input", .counter = 1000, .distWet = 0.6f,
         .distDrive = 3.2f, .inputScale = 1e-8f},
        {.name = "distortion, rounding toward zero", .counter = 1000, .distWet = 0.6f,
         .distDrive = 3.2f, .rounding = FE_TOWARDZERO},
        {.name = "distortion, rounding upward", .counter = 1000, .distWet = 0.6f,
         .distDrive = 3.2f, .rounding = FE_UPWARD},
        {.name = "distortion, ladder tone", .counter = 1000, .distWet = 0.7f, .distDrive = 2.0f,
         .toneType = 5},
        {.name = "distortion, ladder high-pass tone", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 6},
        {.name = "distortion, ladder band-pass tone", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 7},
        {.name = "distortion, ladder band-reject tone, loud", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 8, .inputScale = 30.0f},
        {.name = "distortion, ladder tone, infinite input", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 5, .oddInput = kInf},
        {.name = "distortion, comb tone", .counter = 1000, .distWet = 0.7f, .distDrive = 2.0f,
         .toneType = 11},
        {.name = "distortion, ring tone", .counter = 1000, .distWet = 0.7f, .distDrive = 2.0f,
         .toneType = 9},
        {.name = "distortion, comb tone, infinite input", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 12, .oddInput = kInf},
        {.name = "distortion, comb tone, infinite echoes", .counter = 1000, .distWet = 0.7f,
         .distDrive = 2.0f, .toneType = 11, .poisonedRings = true},
        {.name = "distortion, tuned ring tone, not-a-number input", .counter = 1000,
         .distWet = 0.7f, .distDrive = 2.0f, .toneType = 10, .oddInput = kNaN},
        {.name = "distortion, not-a-number input", .counter = 1000, .distWet = 1.0f,
         .distDrive = 3.2f, .oddInput = kNaN},
        {.name = "distortion, infinite input", .counter = 1000, .distWet = 1.0f,
         .distDrive = 3.2f, .oddInput = kInf},
        {.name = "chorus", .counter = 1000, .chorusWet = 1.0f},
        {.name = "chorus, a tap of one sample", .counter = 1000, .chorusWet = 1.0f, .tap = 1.0f},
        {.name = "chorus, a tap of three samples", .counter = 1000, .chorusWet = 1.0f,
         .tap = 3.5f},
        {.name = "chorus, taps across the ring's end", .counter = 8192 * 5 + 299,
         .chorusWet = 1.0f},
        {.name = "chorus, a tick left pending", .counter = 1000, .chorusWet = 0.5f,
         .tickPending = true},
        {.name = "chorus, runaway feedback", .counter = 1000, .chorusWet = 1.0f,
         .inputScale = 20.0f, .feedback = 3.0f},
        {.name = "chorus, not-a-number input", .counter = 1000, .chorusWet = 1.0f,
         .oddInput = kNaN},
        {.name = "delay", .counter = 1000, .delayWet = 0.8f},
        {.name = "delay, lines across their end", .counter = kDelayLineLength - 3,
         .delayWet = 0.8f},
        {.name = "delay, one and three samples", .counter = 1000, .delayWet = 0.8f, .lenL = 1,
         .lenR = 3},
        {.name = "delay, a left line of one sample", .counter = 1000, .delayWet = 0.8f,
         .lenL = 1},
        {.name = "delay, a right line of five samples across the lines' end",
         .counter = kDelayLineLength - 3, .delayWet = 0.8f, .lenR = 5},
        {.name = "delay, a left line of three, the right one a whole line", .counter = 1000,
         .delayWet = 0.8f, .lenL = 3, .lenR = kDelayLineLength},
        {.name = "delay, a right line of one, the left one a whole line", .counter = 1000,
         .delayWet = 0.8f, .lenL = 0, .lenR = 1},
        {.name = "delay, a left line of two, comb filters", .counter = 1000, .delayWet = 0.8f,
         .lenL = 2, .delayType = 11},
        {.name = "delay, a right line of one, strong feedback, loud", .counter = 1000,
         .delayWet = 0.8f, .lenR = 1, .inputScale = 30.0f, .feedback = 3.0f},
        {.name = "delay, a left line of one, infinite input", .counter = 1000, .delayWet = 0.8f,
         .lenL = 1, .oddInput = kInf},
        {.name = "delay, lengths outside the line", .counter = 1000, .delayWet = 0.8f,
         .lenL = kDelayLineLength + 2, .lenR = -7},
        {.name = "delay, a length of a whole line", .counter = 1000, .delayWet = 0.8f,
         .lenL = kDelayLineLength, .lenR = 0},
        {.name = "delay, comb filters", .counter = 1000, .delayWet = 0.8f, .delayType = 11},
        {.name = "delay, comb filters, infinite echoes", .counter = 1000, .delayWet = 0.8f,
         .delayType = 11, .poisonedRings = true},
        {.name = "delay, a biquad on the right, a ladder on the left", .counter = 1000,
         .delayWet = 0.8f, .delayTypeLeft = 5},
        {.name = "delay, a comb on the right, a biquad on the left", .counter = 1000,
         .delayWet = 0.8f, .delayType = 11, .delayTypeLeft = 3},
        {.name = "delay, high-pass biquads, runaway feedback", .counter = 1000,
         .delayWet = 0.8f, .delayType = 2, .inputScale = 1e30f, .feedback = 1e9f},
        {.name = "delay, the left echo alone overflowing", .counter = 1000, .delayWet = 0.8f,
         .rightLineOdd = 3e38f, .feedback = 3.0f},
        {.name = "delay, ladder filters", .counter = 1000, .delayWet = 0.8f, .delayType = 7},
        {.name = "delay, ladder filters, not-a-number input", .counter = 1000, .delayWet = 0.8f,
         .delayType = 5, .oddInput = kNaN},
        {.name = "delay, infinite input", .counter = 1000, .delayWet = 0.8f, .oddInput = -kInf},
        {.name = "everything at the counter's wrap", .counter = 0u - 5u, .distWet = 1.0f,
         .distDrive = 4.0f, .toneType = 2, .chorusWet = 0.7f, .tap = 40.5f,
         .tickPending = true, .delayWet = 0.6f},
        {.name = "everything, short memories", .counter = 77, .distWet = 1.0f,
         .distDrive = 4.0f, .toneType = 4, .chorusWet = 0.7f, .tap = 2.0f, .delayWet = 0.6f,
         .lenL = 2, .lenR = 5},
        {.name = "everything, not-a-number input", .counter = 77, .distWet = 1.0f,
         .distDrive = 4.0f, .toneType = 3, .chorusWet = 0.7f, .tap = 40.0f, .delayWet = 0.6f,
         .oddInput = kNaN},
    };
    for (const bool avx2 : {false, true})
    {
        // A kernel that cannot be selected is skipped and does not fail the test.
        if (!SelectEffectsKernel(avx2))
        {
            continue;
        }
        for (const Case& c : cases)
        {
            // Runs every length up to the full room, so that full vectors, shorter remainders and
            // a lone sample all occur.
            for (int count = 1; count <= kEffectsStretchRoom; ++count)
            {
                SCOPED_TRACE(c.name + ", " + std::to_string(count) + " samples"
                             + (avx2 ? ", AVX2" : ", SSE2"));
                // The seed depends on the count and the counter alone: 2 samples from counter 1000
                // give 16838. Both kernels therefore meet the same data, and a failure repeats on
                // the next run.
                std::mt19937 random(count * 7919u + c.counter);
                const auto one = Start(c, random);
                const std::vector<float> in = Input(c, random);
                // The copy must be taken before PerSample advances the first state.
                auto two = std::make_unique<EngineState>(*one);
                ASSERT_EQ(std::fesetround(c.rounding), 0);
                const Output want = PerSample(*one, in, count, c.counter);
                const Output got = Stretch(*two, in, count, c.counter);
                // Back to nearest before anything else computes; otherwise the next case's state
                // and input would be made in this case's mode.
                std::fesetround(FE_TONEAREST);
                const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count);
                EXPECT_EQ(std::memcmp(want.left.data(), got.left.data(), bytes), 0);
                EXPECT_EQ(std::memcmp(want.right.data(), got.right.data(), bytes), 0);
                // Compares the state as raw bytes, so rings, filter memories, counters and
                // leftover tick fields must all end alike. As with the outputs, NaNs need the same
                // bits and zeros the same sign.
                EXPECT_EQ(std::memcmp(one.get(), two.get(), sizeof(EngineState)), 0);
            }
        }
    }
    SelectEffectsKernel(EffectsKernelAvx2());
}

TEST(MasterStretch, ChorusTapsSplitIntoWholeSamplesAndWeights)
{
    // Taps are bounded to 1..8190 (NaN to 1), then split into whole samples back and the
    // fraction; each row's three taps go to different taps, so each tap is checked on its own.
    struct Row
    {
        const char* name;
        float taps[kChorusTaps];
        std::uint32_t back[kChorusTaps];
    };
    // This is 3 - 2^-22, so its split is 2 whole samples and a fraction just under 1. A split that
    // rounded would give 3.
    const float justBelowThree = std::nextafter(3.0f, 0.0f);
    const Row rows[] = {
        {"fractions", {1.5f, 300.25f, 8189.5f}, {1, 300, 8189}},
        {"whole samples at the bounds", {1.0f, 8190.0f, 2.0f}, {1, 8190, 2}},
        {"past the bounds", {0.999f, 8190.5f, -3.0f}, {1, 8190, 1}},
        {"not finite", {kNaN, kInf, -kInf}, {1, 8190, 1}},
        {"huge and just below a whole sample", {1e30f, justBelowThree, 0.0f}, {8190, 2, 1}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto s = std::make_unique<EngineState>();
        s->ChorusWet = 1.0f;
        std::copy(std::begin(row.taps), std::end(row.taps), s->ChorusTap);
        // An input of 0 is enough, since the split is read back from the state and not from the
        // sound. Each row gets a fresh state, so nothing carries over from the row before.
        ChorusProcess(*s, 0.0f);
        for (int i = 0; i < kChorusTaps; ++i)
        {
            SCOPED_TRACE(i);
            const float t = row.taps[i];
            // NaN is handled first because std::clamp would hand it back unchanged. The infinities
            // need no such case and clamp to 1 and 8190.
            const float bounded = std::isnan(t) ? 1.0f : std::clamp(t, 1.0f, 8190.0f);
            const float frac = bounded - std::floor(bounded);
            EXPECT_EQ(s->ChorusTapBack[i], row.back[i]);
            // Exact equality is meant: taking the whole part off a single loses no bits. 300.25
            // gives the weights 0.25 and 0.75.
            EXPECT_EQ(s->ChorusTapFrac[i], frac);
            EXPECT_EQ(s->ChorusTapRest[i], 1.0f - frac);
        }
    }
}

} // namespace
