// Master effects: distortion with its tone filter, three-tap chorus, ping-pong delay.
#include "plugin/engine/MasterEffects.h"

#include "plugin/engine/FilterBank.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/VectorTrig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr float kEps = 1e-15f;
constexpr float kBypassWet = 0.001f;

// Both memories are indexed by the sample counter masked to their size.
static_assert((kChorusRingUsed & (kChorusRingUsed - 1)) == 0);
static_assert(kChorusRingUsed <= kChorusRingRoom);
static_assert((kDelayLineLength & (kDelayLineLength - 1)) == 0);
constexpr std::uint32_t kChorusMask = kChorusRingUsed - 1;
constexpr std::uint32_t kDelayMask = kDelayLineLength - 1;

// A tap reads k and k + 1 samples back and the current entry is written after the reads, so
// k + 1 must stay below the ring's length: at high sample rates the full chorus length and
// width would otherwise wrap onto recent samples.
constexpr float kMinTap = 1.0f;
constexpr float kMaxTap = static_cast<float>(kChorusRingUsed - 2);

float BoundTap(float d)
{
    if (!(d >= kMinTap)) // also NaN
    {
        return kMinTap;
    }
    return d > kMaxTap ? kMaxTap : d;
}

// A memory entry that is not a number is stored as silence, so it cannot recirculate.
float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

void DeriveChorusTaps(EngineState& s)
{
    std::memcpy(s.ChorusTapKey, s.ChorusTap, sizeof(s.ChorusTapKey));
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const float d = BoundTap(s.ChorusTap[i]);
        const std::int32_t k = FastFloor(d);
        const float fr = d - static_cast<float>(k);
        s.ChorusTapBack[i] = static_cast<std::uint32_t>(k);
        s.ChorusTapFrac[i] = fr;
        s.ChorusTapRest[i] = 1.0f - fr;
    }
}

void SetChorusTaps(EngineState& s, std::uint32_t counter, float rate, float depth,
                   std::int32_t len)
{
    double angle[kChorusTaps];
    for (int i = 0; i < kChorusTaps; ++i)
    {
        angle[i] = static_cast<double>(counter) * rate + i * 0.333 * 2.0 * 3.14159;
    }
    ChorusTapLengths(angle, depth, len, s.ChorusTap);
}
} // namespace

float DistortionProcess(EngineState& s, float x)
{
    if (s.DistWet < kBypassWet)
    {
        return x;
    }
    const float driven = Drive(x, s.DistDrive);
    const float t = Choose(driven < 0.0f, driven * s.DistNegGain, driven);
    FilterSampleAt<kDistToneSlot>(s, t);
    return SoftClip(s.Slots[kDistToneSlot].SlotOut) * s.DistWet + s.DistDry * x + kEps;
}

void ChorusTick(EngineState& s, std::uint32_t counter)
{
    if (s.ChorusWet < kBypassWet)
    {
        s.ChorusTickPending = 1;
        s.ChorusTickCounter = counter;
        s.ChorusTickRate = s.ChorusRate;
        s.ChorusTickDepth = s.ChorusDepth;
        s.ChorusTickLen = s.ChorusLen;
        return;
    }
    s.ChorusTickPending = 0;
    SetChorusTaps(s, counter, s.ChorusRate, s.ChorusDepth, s.ChorusLen);
}

float ChorusProcess(EngineState& s, float x)
{
    if (s.ChorusWet < kBypassWet)
    {
        return x;
    }
    if (s.ChorusTickPending != 0)
    {
        s.ChorusTickPending = 0;
        SetChorusTaps(s, s.ChorusTickCounter, s.ChorusTickRate, s.ChorusTickDepth,
                      s.ChorusTickLen);
    }
    const std::uint32_t n = s.SampleCounter;
    // The taps move every few samples, and anything may write them in between.
    static_assert(sizeof(s.ChorusTap) == sizeof(s.ChorusTapKey));
    if (std::memcmp(s.ChorusTap, s.ChorusTapKey, sizeof(s.ChorusTap)) != 0)
    {
        DeriveChorusTaps(s);
    }
    float sum = 0.0f;
    // unrolled: the loop itself cost as much as a tap
#pragma GCC unroll 3
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const std::uint32_t back = s.ChorusTapBack[i];
        const float a = s.ChorusRing[(n - back) & kChorusMask];
        const float b = s.ChorusRing[(n - back - 1u) & kChorusMask];
        sum += s.ChorusTapRest[i] * a + s.ChorusTapFrac[i] * b + kEps;
    }
    // The feedback is negative. At small width the taps add in phase, so a feedback gain
    // above 1 / 1.2 would grow without end: the range guard (which adds the 1e-15) bounds it.
    const float fed = x - s.ChorusFeedbackGain * sum * 0.4f;
    s.ChorusRing[n & kChorusMask] = Finite(ClampAudio(fed));
    return s.ChorusDry * x + kEps + 0.5f * s.ChorusWet * sum;
}

void DelayProcess(EngineState& s, float x)
{
    if (s.DelayWet < kBypassWet)
    {
        s.DelayOutL = x;
        s.DelayOutR = x;
        return;
    }
    const std::uint32_t n = s.SampleCounter;
    const float a = s.DelayLineL[(n - static_cast<std::uint32_t>(s.DelayLenL)) & kDelayMask];
    const float b = s.DelayLineR[(n - static_cast<std::uint32_t>(s.DelayLenR)) & kDelayMask];
    FilterSampleAt<kDelayFilterRight>(s, x - s.DelayFeedbackGain * a);
    FilterSampleAt<kDelayFilterLeft>(s, x - s.DelayFeedbackGain * b);
    // Cross feedback: the inverted left echo enters the right line and the right echo the left.
    s.DelayLineR[n & kDelayMask] = Finite(s.Slots[kDelayFilterRight].SlotOut + kEps);
    s.DelayLineL[n & kDelayMask] = Finite(s.Slots[kDelayFilterLeft].SlotOut + kEps);
    s.DelayOutL = s.DelayWet * a + s.DelayDry * x;
    s.DelayOutR = s.DelayWet * b + s.DelayDry * x;
}
