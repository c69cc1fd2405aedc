// Master effects: distortion with its tone filter, three-tap chorus, ping-pong delay.
#include "plugin/engine/MasterEffects.h"

#include "plugin/engine/FilterBank.h"
#include "plugin/engine/NumericRoutines.h"

#include <cmath>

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
} // namespace

float DistortionProcess(EngineState& s, float x)
{
    if (s.DistWet < kBypassWet)
    {
        return x;
    }
    const float driven = Drive(x, s.DistDrive);
    const float t = Choose(driven < 0.0f, driven * s.DistNegGain, driven);
    FilterSample(s, kDistToneSlot, t);
    return SoftClip(s.Slots[kDistToneSlot].SlotOut) * s.DistWet + s.DistDry * x + kEps;
}

float ChorusProcess(EngineState& s, float x)
{
    if (s.ChorusWet < kBypassWet)
    {
        return x;
    }
    const std::uint32_t n = s.SampleCounter;
    float sum = 0.0f;
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const float d = BoundTap(s.ChorusTap[i]);
        const std::int32_t k = FastFloor(d);
        const float fr = d - static_cast<float>(k);
        const std::uint32_t back = static_cast<std::uint32_t>(k);
        const float a = s.ChorusRing[(n - back) & kChorusMask];
        const float b = s.ChorusRing[(n - back - 1u) & kChorusMask];
        sum += (1.0f - fr) * a + fr * b + kEps;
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
    FilterSample(s, kDelayFilterRight, x - s.DelayFeedbackGain * a);
    FilterSample(s, kDelayFilterLeft, x - s.DelayFeedbackGain * b);
    // Cross feedback: the inverted left echo enters the right line and the right echo the left.
    s.DelayLineR[n & kDelayMask] = Finite(s.Slots[kDelayFilterRight].SlotOut + kEps);
    s.DelayLineL[n & kDelayMask] = Finite(s.Slots[kDelayFilterLeft].SlotOut + kEps);
    s.DelayOutL = s.DelayWet * a + s.DelayDry * x;
    s.DelayOutR = s.DelayWet * b + s.DelayDry * x;
}
