// Master effects: distortion with its tone filter, three-tap chorus, ping-pong delay.
#include "plugin/engine/MasterEffects.h"

#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/VectorTrig.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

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

[[maybe_unused]] float BoundTap(float d)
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
#if defined(__SSE2__)
    // BoundTap, FastFloor and the weights in the lanes, with the scalar operations: the
    // conversions round by the same mode register, and a bounded tap is never out of range.
    // The spare lane holds the shortest tap and is not stored.
    static_assert(kChorusTaps == 3);
    const __m128 low = _mm_set1_ps(kMinTap);
    const __m128 high = _mm_set1_ps(kMaxTap);
    __m128 d = _mm_setr_ps(s.ChorusTap[0], s.ChorusTap[1], s.ChorusTap[2], kMinTap);
    const __m128 atLeast = _mm_cmpge_ps(d, low); // false for NaN
    d = _mm_or_ps(_mm_and_ps(atLeast, d), _mm_andnot_ps(atLeast, low));
    const __m128 over = _mm_cmpgt_ps(d, high);
    d = _mm_or_ps(_mm_and_ps(over, high), _mm_andnot_ps(over, d));
    const __m128d bias = _mm_set1_pd(kFloorBias);
    const __m128i k01 = _mm_cvtpd_epi32(_mm_sub_pd(_mm_cvtps_pd(d), bias));
    const __m128i k23 = _mm_cvtpd_epi32(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), bias));
    const __m128i k = _mm_unpacklo_epi64(k01, k23);
    const __m128 fr = _mm_sub_ps(d, _mm_cvtepi32_ps(k));
    alignas(16) std::uint32_t back[4];
    alignas(16) float frac[4];
    alignas(16) float rest[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(back), k);
    _mm_store_ps(frac, fr);
    _mm_store_ps(rest, _mm_sub_ps(_mm_set1_ps(1.0f), fr));
    std::memcpy(s.ChorusTapBack, back, sizeof(s.ChorusTapBack));
    std::memcpy(s.ChorusTapFrac, frac, sizeof(s.ChorusTapFrac));
    std::memcpy(s.ChorusTapRest, rest, sizeof(s.ChorusTapRest));
#else
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const float d = BoundTap(s.ChorusTap[i]);
        const std::int32_t k = FastFloor(d);
        const float fr = d - static_cast<float>(k);
        s.ChorusTapBack[i] = static_cast<std::uint32_t>(k);
        s.ChorusTapFrac[i] = fr;
        s.ChorusTapRest[i] = 1.0f - fr;
    }
#endif
}

void SetChorusTaps(EngineState& s, std::uint32_t counter, float rate, float depth,
                   std::int32_t len)
{
    double angle[kChorusTaps];
    for (int i = 0; i < kChorusTaps; ++i)
    {
        angle[i] = static_cast<double>(counter) * rate + i * 0.333 * 2.0 * 3.14159;
    }
    ChorusTapsAndReads(s, angle, depth, len, kMinTap, kMaxTap);
}

// The running chorus takes a tick it missed while bypassed, then derives its read positions.
void SettleChorusTaps(EngineState& s)
{
    if (s.ChorusTickPending != 0)
    {
        s.ChorusTickPending = 0;
        SetChorusTaps(s, s.ChorusTickCounter, s.ChorusTickRate, s.ChorusTickDepth,
                      s.ChorusTickLen);
    }
    // The taps move every few samples, and anything may write them in between.
    static_assert(sizeof(s.ChorusTap) == sizeof(s.ChorusTapKey));
    if (std::memcmp(s.ChorusTap, s.ChorusTapKey, sizeof(s.ChorusTap)) != 0)
    {
        DeriveChorusTaps(s);
    }
}

// Nothing pending and the reads derived from the taps as they stand: the ticks derive them
// with the taps, so a stretch seldom calls SettleChorusTaps.
[[gnu::always_inline]] inline bool ChorusTapsCurrent(const EngineState& s)
{
    return s.ChorusTickPending == 0
        && std::memcmp(s.ChorusTap, s.ChorusTapKey, sizeof(s.ChorusTap)) == 0;
}

// ChorusProcess's sample after its taps are settled, at sample counter n.
float ChorusSample(EngineState& s, float x, std::uint32_t n)
{
    float sum = 0.0f;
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

// DelayProcess's sample when the delay runs, at sample counter n.
void DelaySample(EngineState& s, float x, std::uint32_t n)
{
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
    SettleChorusTaps(s);
    return ChorusSample(s, x, s.SampleCounter);
}

void DelayProcess(EngineState& s, float x)
{
    if (s.DelayWet < kBypassWet)
    {
        s.DelayOutL = x;
        s.DelayOutR = x;
        return;
    }
    DelaySample(s, x, s.SampleCounter);
}

namespace
{
// The stretch passes work on whole vectors of four: the lanes past count compute on zeros or
// on ring entries past the stretch, and nothing stores them.
constexpr int kLanes = 4;
constexpr int kPadded = kEffectsStretchRoom;
static_assert(kPadded % kLanes == 0);
// A vector read of the chorus ring runs at most kPadded entries past a tap's first one.
static_assert(kChorusRingUsed + kPadded < kChorusRingRoom);

#if defined(__SSE2__)
// The vector forms below use, lane by lane, the operations of their scalar routines in the
// same order: SSE2 arithmetic and conversions round exactly as the scalar instructions do.
[[gnu::always_inline]] inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// std::isfinite(v) ? v : 0
[[gnu::always_inline]] inline __m128 Finite4(__m128 v)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    return _mm_and_ps(finite, v);
}

// float(double(v) + 1e-15) for a pair held in the low lanes as doubles, back as floats.
[[gnu::always_inline]] inline __m128d AddOffset(__m128d v)
{
    return _mm_add_pd(v, _mm_set1_pd(kDenormalOffset));
}

[[gnu::always_inline]] inline __m128 Floats(__m128d low, __m128d high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

[[gnu::always_inline]] inline __m128d Low(__m128 v)
{
    return _mm_cvtps_pd(v);
}

[[gnu::always_inline]] inline __m128d High(__m128 v)
{
    return _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

// ClampAudio: a NaN compares false both ways and passes through.
[[gnu::always_inline]] inline __m128 ClampAudio4(__m128 x)
{
    __m128 v = Floats(AddOffset(Low(x)), AddOffset(High(x)));
    const __m128 low = _mm_set1_ps(-10.0f);
    const __m128 high = _mm_set1_ps(10.0f);
    v = Select(_mm_cmplt_ps(v, low), low, v);
    return Select(_mm_cmpgt_ps(v, high), high, v);
}

// Drive's curve for a drive amount above 1.01.
[[gnu::always_inline]] inline __m128d DriveCurve(__m128d x, __m128d d)
{
    const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(AddOffset(_mm_mul_pd(x, d))));
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), t);
    return _mm_div_pd(_mm_add_pd(x, t), _mm_add_pd(magnitude, _mm_set1_pd(1.0)));
}

[[gnu::always_inline]] inline __m128 Drive4(__m128 x, float amount)
{
    const __m128d d = _mm_set1_pd(static_cast<double>(amount));
    const __m128 r = Floats(DriveCurve(Low(x), d), DriveCurve(High(x), d));
    const __m128 c = ClampAudio4(r);
    return Floats(AddOffset(Low(c)), AddOffset(High(c)));
}

// SoftClip: the sign goes on in double before the one rounding, so -0 and NaN take the +
// sign, in any rounding mode.
[[gnu::always_inline]] inline __m128 SoftClip4(__m128 x)
{
    const __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    return Floats(SoftClipLanes(Low(x), _mm_unpacklo_ps(negative, negative)),
                  SoftClipLanes(High(x), _mm_unpackhi_ps(negative, negative)));
}
#endif

// A tap's reads where the stretch wraps the ring, gathered: rare, so kept out of line.
[[gnu::noinline]] void GatherTap(const EngineState& s, std::uint32_t back, std::uint32_t n,
                                 float* newer, float* older)
{
    for (int k = 0; k < kPadded; ++k)
    {
        const std::uint32_t at = n + static_cast<std::uint32_t>(k) - back;
        newer[k] = s.ChorusRing[at & kChorusMask];
        older[k] = s.ChorusRing[(at - 1u) & kChorusMask];
    }
}

// Where tap i's reads for a stretch from sample counter n lie: entry k reads a[k] (n - back
// + k) and b[k] (the one before it), straight from the ring where the stretch does not wrap
// it, else gathered into newer and older.
[[gnu::always_inline]] inline void TapReads(const EngineState& s, int i, std::uint32_t n,
                                            int count, float* newer, float* older,
                                            const float*& a, const float*& b)
{
    const std::uint32_t back = s.ChorusTapBack[i];
    const std::uint32_t first = (n - back - 1u) & kChorusMask;
    b = s.ChorusRing + first;
    a = b + 1;
    if (first + static_cast<std::uint32_t>(count) >= kChorusRingUsed) [[unlikely]]
    {
        GatherTap(s, back, n, newer, older);
        a = newer;
        b = older;
    }
}

#if defined(__SSE2__)
// The same passes eight samples wide, for processors with AVX2: the double lanes hold four
// samples instead of two, with the same operations on each.
#define QV_AVX2 __attribute__((target("avx2")))

// mask ? a : b for masks of whole lanes, as the comparisons give them.
QV_AVX2 inline __m256 Select8(__m256 mask, __m256 a, __m256 b)
{
    return _mm256_blendv_ps(b, a, mask);
}

QV_AVX2 inline __m256 Floats8(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                _mm256_cvtpd_ps(high), 1);
}

QV_AVX2 inline __m256d Low8(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_castps256_ps128(v));
}

QV_AVX2 inline __m256d High8(__m256 v)
{
    return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

QV_AVX2 inline __m256d AddOffset8(__m256d v)
{
    return _mm256_add_pd(v, _mm256_set1_pd(kDenormalOffset));
}

QV_AVX2 inline __m256 ClampAudio8(__m256 x)
{
    __m256 v = Floats8(AddOffset8(Low8(x)), AddOffset8(High8(x)));
    const __m256 low = _mm256_set1_ps(-10.0f);
    const __m256 high = _mm256_set1_ps(10.0f);
    v = Select8(_mm256_cmp_ps(v, low, _CMP_LT_OQ), low, v);
    return Select8(_mm256_cmp_ps(v, high, _CMP_GT_OQ), high, v);
}

QV_AVX2 inline __m256d DriveCurve8(__m256d x, __m256d d)
{
    const __m256d t = _mm256_cvtps_pd(_mm256_cvtpd_ps(AddOffset8(_mm256_mul_pd(x, d))));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), t);
    return _mm256_div_pd(_mm256_add_pd(x, t), _mm256_add_pd(magnitude, _mm256_set1_pd(1.0)));
}

// SoftClip of four samples widened to double; x < 0 tests the same in float and in double.
QV_AVX2 inline __m256d SoftClipQuad(__m256d x)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d a = _mm256_andnot_pd(signBit, x);
    const __m256d curve = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(3.0), a), _mm256_mul_pd(a, a)),
        _mm256_set1_pd(0.5));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d over = _mm256_cmp_pd(a, one, _CMP_GT_OQ);
    const __m256d magnitude = _mm256_blendv_pd(curve, one, over);
    const __m256d negative = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ);
    return _mm256_xor_pd(magnitude, _mm256_and_pd(negative, signBit));
}

QV_AVX2 inline __m256 SoftClip8(__m256 x)
{
    return Floats8(SoftClipQuad(Low8(x)), SoftClipQuad(High8(x)));
}

// Drive (where drive is set) and the shaping of the negative half, kPadded samples.
QV_AVX2 void ShapeAvx2(const float* in, float* shaped, bool drive, float amount, float negGain)
{
    static_assert(kPadded == 8);
    // In halves: the voices' sums may have been stored in halves, and a whole-vector read of
    // them would wait for the stores to reach the cache.
    const __m128 low = _mm_load_ps(in);
    const __m128 high = _mm_load_ps(in + 4);
    const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
    __m256 driven = x;
    if (drive)
    {
        const __m256d d = _mm256_set1_pd(static_cast<double>(amount));
        const __m256 r =
            Floats8(DriveCurve8(_mm256_cvtps_pd(low), d), DriveCurve8(_mm256_cvtps_pd(high), d));
        // In round to nearest a float above 2^-24 in size lies more than 3.5e-15 from its
        // neighbours: both additions of 1e-15 round back to it. The limits keep it too, as a
        // drive above 1.01 holds |r| below 2; NaN passes all of them with its bits.
        const __m256 tiny = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), r),
                                          _mm256_set1_ps(0x1p-24f), _CMP_LE_OQ);
        if (_mm256_movemask_ps(tiny) == 0 && RoundsToNearest()) [[likely]]
        {
            driven = r;
        }
        else
        {
            const __m256 c = ClampAudio8(r);
            driven = Floats8(AddOffset8(Low8(c)), AddOffset8(High8(c)));
        }
    }
    const __m256 negative = _mm256_cmp_ps(driven, _mm256_setzero_ps(), _CMP_LT_OQ);
    _mm256_store_ps(shaped,
                    Select8(negative, _mm256_mul_ps(driven, _mm256_set1_ps(negGain)), driven));
}

// SoftClip(toned) * wet + dry * in + 1e-15 + 1e-15, kPadded samples.
QV_AVX2 void MixAvx2(const float* toned, const float* in, float wet, float dry, float* out)
{
    const __m256 eps = _mm256_set1_ps(kEps);
    // The filter may store its samples one by one: each half is read on its own, the first one
    // while the filter still runs on the second.
    const __m256 clipped = Floats8(SoftClipQuad(_mm256_cvtps_pd(_mm_load_ps(toned))),
                                   SoftClipQuad(_mm256_cvtps_pd(_mm_load_ps(toned + 4))));
    const __m256 mixed =
        _mm256_add_ps(_mm256_mul_ps(clipped, _mm256_set1_ps(wet)),
                      _mm256_mul_ps(_mm256_set1_ps(dry), _mm256_load_ps(in)));
    _mm256_store_ps(out, _mm256_add_ps(_mm256_add_ps(mixed, eps), eps));
}

// The chorus's feedback into its ring and its output, kPadded samples.
QV_AVX2 void ChorusMixAvx2(const float* in, const float* sum, float feedback, float dry,
                           float wetHalf, float* fed, float* out)
{
    const __m256 x = _mm256_load_ps(in);
    const __m256 total = _mm256_load_ps(sum);
    const __m256 back = _mm256_sub_ps(
        x, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(feedback), total), _mm256_set1_ps(0.4f)));
    const __m256 v = ClampAudio8(back);
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m256 finite = _mm256_cmp_ps(
        magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
    _mm256_store_ps(fed, _mm256_and_ps(finite, v));
    const __m256 dryPart = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(dry), x),
                                         _mm256_set1_ps(kEps));
    _mm256_store_ps(out, _mm256_add_ps(dryPart, _mm256_mul_ps(_mm256_set1_ps(wetHalf), total)));
}

// ChorusStretch's taps, summed eight samples wide, and its mix in one AVX2 build.
QV_AVX2 void ChorusTapsAvx2(const EngineState& s, const float* in, int count, std::uint32_t n,
                            float* fed, float* out)
{
    alignas(32) float older[kPadded];
    alignas(32) float newer[kPadded];
    __m256 total = _mm256_setzero_ps();
#pragma GCC unroll 3
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const float* a;
        const float* b;
        TapReads(s, i, n, count, newer, older, a, b);
        const __m256 tap =
            _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(s.ChorusTapRest[i]), _mm256_loadu_ps(a)),
                          _mm256_mul_ps(_mm256_set1_ps(s.ChorusTapFrac[i]), _mm256_loadu_ps(b)));
        total = _mm256_add_ps(total, _mm256_add_ps(tap, _mm256_set1_ps(kEps)));
    }
    alignas(32) float sum[kPadded];
    _mm256_store_ps(sum, total);
    ChorusMixAvx2(in, sum, s.ChorusFeedbackGain, s.ChorusDry, 0.5f * s.ChorusWet, fed, out);
}

// BiquadStretch<false> of a biquad slot over a whole stretch: the input's three terms of every
// sample, which no output feeds, side by side, and only the recursion sample by sample.
QV_AVX2 bool ToneBiquadAvx2(FilterSlot& f, const float* x, const HistoryRotation* rotation,
                            float* y)
{
    static_assert(kPadded == 8);
    float* const X = f.BiquadX;
    float* const Y = f.BiquadY;
    const HistoryRotation& first = rotation[0];
    const float x1 = X[first.Prev1];
    const float x2 = X[first.Prev2];
    const __m256 now = _mm256_load_ps(x);
    const __m256 back1 =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(now, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
                        _mm256_set1_ps(x1), 0x01);
    const __m256 back2 =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(now, _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5)),
                        _mm256_castps128_ps256(_mm_setr_ps(x2, x1, 0.0f, 0.0f)), 0x03);
    // BiquadValue's first three terms, in its order.
    const __m256 feed = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.BiquadB[0]), now),
                      _mm256_mul_ps(_mm256_set1_ps(f.BiquadB[1]), back1)),
        _mm256_mul_ps(_mm256_set1_ps(f.BiquadB[2]), back2));
    alignas(32) float terms[kPadded];
    _mm256_store_ps(terms, feed);
    const float a1 = f.BiquadA[1];
    const float a2 = f.BiquadA[2];
    float y1 = Y[first.Prev1];
    float y2 = Y[first.Prev2];
#pragma GCC unroll 8
    for (int k = 0; k < kPadded; ++k)
    {
        const float v = terms[k] - a1 * y1 - a2 * y2 + 1e-15f;
        y[k] = v;
        y2 = y1;
        y1 = v;
    }
    // As in BiquadStretch: only a last value that is not finite tells of one before it.
    if (!std::isfinite(y1)) [[unlikely]]
    {
        return false;
    }
    const HistoryRotation& last = rotation[kPadded - 1];
    X[last.Cur] = x[kPadded - 1];
    X[last.Prev1] = x[kPadded - 2];
    X[last.Prev2] = x[kPadded - 3];
    Y[last.Cur] = y1;
    Y[last.Prev1] = y2;
    Y[last.Prev2] = y[kPadded - 3];
    f.SlotOut = y1;
    return true;
}

// DistortionStretch's driven pass: shape, tone filter and mix in one AVX2 build.
QV_AVX2 void DistortionAvx2(EngineState& s, const float* in, int count,
                            const HistoryRotation* rotation, float* out)
{
    alignas(32) float shaped[kPadded];
    alignas(32) float toned[kPadded] = {};
    const bool drive = !(static_cast<double>(s.DistDrive) <= 1.01);
    ShapeAvx2(in, shaped, drive, s.DistDrive, s.DistNegGain);
    FilterSlot& tone = s.Slots[kDistToneSlot];
    if (count != kPadded || static_cast<std::uint32_t>(tone.SlotType) - 1u >= 4u)
    {
        FilterStretchAt<kDistToneSlot>(s, shaped, count, rotation, toned);
    }
    else if (!ToneBiquadAvx2(tone, shaped, rotation, toned)) [[unlikely]]
    {
        BiquadStretchChecked(tone, shaped, count, rotation, toned);
    }
    MixAvx2(toned, in, s.DistWet, s.DistDry, out);
}

QV_AVX2 void SoftClipAvx2(const float* l, const float* r, float* left, float* right, int count)
{
    const __m256 yl = SoftClip8(_mm256_load_ps(l));
    const __m256 yr = SoftClip8(_mm256_load_ps(r));
    if (count == kPadded)
    {
        _mm256_storeu_ps(left, yl);
        _mm256_storeu_ps(right, yr);
        return;
    }
    alignas(32) float y[2][kPadded];
    _mm256_store_ps(y[0], yl);
    _mm256_store_ps(y[1], yr);
    for (int k = 0; k < count; ++k)
    {
        left[k] = y[0][k];
        right[k] = y[1][k];
    }
}

using qv::lanes::HasAvx2;
using qv::lanes::TakeAvx2;

bool gEffectsAvx2 = HasAvx2();
#endif

// to[k] = x[k] - g * y[k] over kPadded entries, the scalar operations lane by lane.
[[gnu::always_inline]] inline void LessScaled(const float* x, float g, const float* y, float* to)
{
#if defined(__SSE2__)
    const __m128 gain = _mm_set1_ps(g);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        _mm_storeu_ps(to + k,
                      _mm_sub_ps(_mm_loadu_ps(x + k), _mm_mul_ps(gain, _mm_loadu_ps(y + k))));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        to[k] = x[k] - g * y[k];
    }
#endif
}

// to[k] = wet * x[k] + dry * y[k] over kPadded entries, likewise.
[[gnu::always_inline]] inline void WetAndDry(float wet, const float* x, float dry, const float* y,
                                             float* to)
{
#if defined(__SSE2__)
    const __m128 w = _mm_set1_ps(wet);
    const __m128 d = _mm_set1_ps(dry);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        _mm_storeu_ps(to + k, _mm_add_ps(_mm_mul_ps(w, _mm_loadu_ps(x + k)),
                                         _mm_mul_ps(d, _mm_loadu_ps(y + k))));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        to[k] = wet * x[k] + dry * y[k];
    }
#endif
}

// Entries n .. n + count - 1 of a ring of mask + 1 entries, from a stretch's values.
[[gnu::always_inline]] inline void StoreStretch(float* ring, std::uint32_t mask, std::uint32_t n,
                                                const float* values, int count)
{
    const std::uint32_t first = n & mask;
    if (count == kPadded && first + kPadded <= mask + 1u)
    {
        std::memcpy(ring + first, values, sizeof(float) * kPadded);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        ring[(n + static_cast<std::uint32_t>(k)) & mask] = values[k];
    }
}

// DistortionStretch's driven pass in the baseline build, kept out of the common path.
[[gnu::noinline]] void DistortionDriven(EngineState& s, const float* in, int count,
                                        const HistoryRotation* rotation, float* out)
{
    alignas(32) float shaped[kPadded];
    alignas(32) float toned[kPadded] = {};
    const bool drive = !(static_cast<double>(s.DistDrive) <= 1.01);
#if defined(__SSE2__)
    const __m128 negGain = _mm_set1_ps(s.DistNegGain);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        const __m128 x = _mm_load_ps(in + k);
        const __m128 driven = drive ? Drive4(x, s.DistDrive) : x;
        const __m128 negative = _mm_cmplt_ps(driven, _mm_setzero_ps());
        _mm_store_ps(shaped + k, Select(negative, _mm_mul_ps(driven, negGain), driven));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        const float driven = drive ? Drive(in[k], s.DistDrive) : in[k];
        shaped[k] = Choose(driven < 0.0f, driven * s.DistNegGain, driven);
    }
#endif
    FilterStretchAt<kDistToneSlot>(s, shaped, count, rotation, toned);
#if defined(__SSE2__)
    const __m128 wet = _mm_set1_ps(s.DistWet);
    const __m128 dry = _mm_set1_ps(s.DistDry);
    const __m128 eps = _mm_set1_ps(kEps);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        const __m128 mixed =
            _mm_add_ps(_mm_mul_ps(SoftClip4(_mm_load_ps(toned + k)), wet),
                       _mm_mul_ps(dry, _mm_load_ps(in + k)));
        _mm_store_ps(out + k, _mm_add_ps(_mm_add_ps(mixed, eps), eps));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        out[k] = SoftClip(toned[k]) * s.DistWet + s.DistDry * in[k] + kEps + kEps;
    }
#endif
}

// DistortionProcess(x) + 1e-15 for the stretch.
[[gnu::always_inline]] inline void DistortionStretch(EngineState& s, const float* in, int count,
                                                     const HistoryRotation* rotation, float* out)
{
    if (s.DistWet < kBypassWet)
    {
#if defined(__SSE2__)
        for (int k = 0; k < kPadded; k += kLanes)
        {
            _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(in + k), _mm_set1_ps(kEps)));
        }
#else
        for (int k = 0; k < kPadded; ++k)
        {
            out[k] = in[k] + kEps;
        }
#endif
        return;
    }
#if defined(__SSE2__)
    if (gEffectsAvx2)
    {
        DistortionAvx2(s, in, count, rotation, out);
        return;
    }
#endif
    DistortionDriven(s, in, count, rotation, out);
}

// ChorusProcess for the stretch, the taps already settled; in and out may be the same.
void ChorusStretch(EngineState& s, const float* in, int count, std::uint32_t n, float* out)
{
    if (s.ChorusWet < kBypassWet)
    {
        if (out != in)
        {
            for (int k = 0; k < kPadded; ++k)
            {
                out[k] = in[k];
            }
        }
        return;
    }
    for (int i = 0; i < kChorusTaps; ++i)
    {
        // A tap this short reads what the stretch itself writes: sample by sample then.
        if (s.ChorusTapBack[i] < static_cast<std::uint32_t>(count))
        {
            for (int k = 0; k < count; ++k)
            {
                out[k] = ChorusSample(s, in[k], n + static_cast<std::uint32_t>(k));
            }
            return;
        }
    }
    alignas(32) float fed[kPadded];
#if defined(__SSE2__)
    if (gEffectsAvx2)
    {
        ChorusTapsAvx2(s, in, count, n, fed, out);
        StoreStretch(s.ChorusRing, kChorusMask, n, fed, count);
        return;
    }
#endif
    alignas(32) float sum[kPadded] = {};
    alignas(32) float older[kPadded];
    alignas(32) float newer[kPadded];
    for (int i = 0; i < kChorusTaps; ++i)
    {
        const float* a;
        const float* b;
        TapReads(s, i, n, count, newer, older, a, b);
#if defined(__SSE2__)
        const __m128 rest = _mm_set1_ps(s.ChorusTapRest[i]);
        const __m128 frac = _mm_set1_ps(s.ChorusTapFrac[i]);
        for (int k = 0; k < kPadded; k += kLanes)
        {
            const __m128 tap = _mm_add_ps(_mm_mul_ps(rest, _mm_loadu_ps(a + k)),
                                          _mm_mul_ps(frac, _mm_loadu_ps(b + k)));
            _mm_store_ps(sum + k,
                         _mm_add_ps(_mm_load_ps(sum + k), _mm_add_ps(tap, _mm_set1_ps(kEps))));
        }
#else
        for (int k = 0; k < kPadded; ++k)
        {
            sum[k] += s.ChorusTapRest[i] * a[k] + s.ChorusTapFrac[i] * b[k] + kEps;
        }
#endif
    }
#if defined(__SSE2__)
    const float wetHalf = 0.5f * s.ChorusWet;
    const __m128 feedback = _mm_set1_ps(s.ChorusFeedbackGain);
    const __m128 dry = _mm_set1_ps(s.ChorusDry);
    const __m128 wet = _mm_set1_ps(wetHalf);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        const __m128 x = _mm_load_ps(in + k);
        const __m128 total = _mm_load_ps(sum + k);
        const __m128 back =
            _mm_sub_ps(x, _mm_mul_ps(_mm_mul_ps(feedback, total), _mm_set1_ps(0.4f)));
        _mm_store_ps(fed + k, Finite4(ClampAudio4(back)));
        _mm_store_ps(out + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(dry, x), _mm_set1_ps(kEps)),
                                         _mm_mul_ps(wet, total)));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        const float x = in[k];
        fed[k] = Finite(ClampAudio(x - s.ChorusFeedbackGain * sum[k] * 0.4f));
        out[k] = s.ChorusDry * x + kEps + 0.5f * s.ChorusWet * sum[k];
    }
#endif
    StoreStretch(s.ChorusRing, kChorusMask, n, fed, count);
}

// No read of a delay line at a distance of len meets an entry the stretch itself writes.
bool DelayReadsBefore(std::int32_t len, int count)
{
    const std::uint32_t back = static_cast<std::uint32_t>(len) & kDelayMask;
    return back == 0 || back >= static_cast<std::uint32_t>(count);
}

// Entries n - len .. n - len + count - 1 of a delay line: a whole vector where it does not
// wrap, its entries past count meaning nothing.
[[gnu::always_inline]] inline void ReadLine(const float* line, std::uint32_t len, std::uint32_t n,
                                            int count, float* to)
{
    const std::uint32_t first = (n - len) & kDelayMask;
    if (first + kPadded <= kDelayLineLength)
    {
        std::memcpy(to, line + first, sizeof(float) * kPadded);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        to[k] = line[(n + static_cast<std::uint32_t>(k) - len) & kDelayMask];
    }
}

// ReadLine's entries where they lie when they do not wrap, else gathered into room: for reads
// that all come before the stretch writes the line.
[[gnu::always_inline]] inline const float* LineEntries(const float* line, std::uint32_t len,
                                                       std::uint32_t n, int count, float* room)
{
    const std::uint32_t first = (n - len) & kDelayMask;
    if (first + kPadded <= kDelayLineLength)
    {
        return line + first;
    }
    ReadLine(line, len, n, count, room);
    return room;
}

// One delay line's filter fed by the other line's echoes, its output stored into its own line.
template <int Slot>
[[gnu::always_inline]] inline void FeedLine(EngineState& s, const float* in, const float* other,
                                            int count, std::uint32_t n,
                                            const HistoryRotation* rotation, float* line)
{
    const float feedback = s.DelayFeedbackGain;
    alignas(32) float into[kPadded];
    LessScaled(in, feedback, other, into);
    alignas(32) float echo[kPadded] = {};
    FilterStretchAt<Slot>(s, into, count, rotation, echo);
#if defined(__SSE2__)
    const __m128 eps = _mm_set1_ps(kEps);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        _mm_store_ps(echo + k, Finite4(_mm_add_ps(_mm_load_ps(echo + k), eps)));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        echo[k] = Finite(echo[k] + kEps);
    }
#endif
    StoreStretch(line, kDelayMask, n, echo, count);
}

// DelayStretch where one line (the left one when shortLeft) is read closer than the stretch is
// long, so that its reads meet what the stretch writes into it. Its filter is fed by the other
// line alone, which no write of the stretch reaches before it is read: that filter runs first
// and stores its stretch, then the short line is read and feeds the other filter. The two
// filters share nothing, so their order does not matter. Kept apart, out of the common path.
[[gnu::noinline]] void DelayStretchOneShort(EngineState& s, const float* in, int count,
                                            std::uint32_t n, const HistoryRotation* rotation,
                                            bool shortLeft, float* outL, float* outR)
{
    const std::uint32_t lenL = static_cast<std::uint32_t>(s.DelayLenL);
    const std::uint32_t lenR = static_cast<std::uint32_t>(s.DelayLenR);
    alignas(32) float a[kPadded] = {};
    alignas(32) float b[kPadded] = {};
    if (shortLeft)
    {
        ReadLine(s.DelayLineR, lenR, n, count, b);
        FeedLine<kDelayFilterLeft>(s, in, b, count, n, rotation, s.DelayLineL);
        ReadLine(s.DelayLineL, lenL, n, count, a);
        FeedLine<kDelayFilterRight>(s, in, a, count, n, rotation, s.DelayLineR);
    }
    else
    {
        ReadLine(s.DelayLineL, lenL, n, count, a);
        FeedLine<kDelayFilterRight>(s, in, a, count, n, rotation, s.DelayLineR);
        ReadLine(s.DelayLineR, lenR, n, count, b);
        FeedLine<kDelayFilterLeft>(s, in, b, count, n, rotation, s.DelayLineL);
    }
    WetAndDry(s.DelayWet, a, s.DelayDry, in, outL);
    WetAndDry(s.DelayWet, b, s.DelayDry, in, outR);
    s.DelayOutL = outL[count - 1];
    s.DelayOutR = outR[count - 1];
}

#if defined(__SSE2__)
// FilterStretchAt of both delay filters where both are biquads, side by side: lane 0 the right
// line's, lane 1 the left's, each lane with the scalar step's operations in their order, the
// histories turning in registers as there. Answers false, having changed nothing, where a
// step of either gives a value that is not finite: the caller then runs the filters one by
// one, which clears that filter's history as its step does. Fixed, where above 0, is count,
// known to the compiler.
template <int Fixed>
bool DelayBiquadPair(EngineState& s, const float* intoR, const float* intoL, int count,
                     const HistoryRotation* rotation, float* echoR, float* echoL)
{
    if constexpr (Fixed > 0)
    {
        count = Fixed;
    }
    FilterSlot& fr = s.Slots[kDelayFilterRight];
    FilterSlot& fl = s.Slots[kDelayFilterLeft];
    if (static_cast<std::uint32_t>(fr.SlotType) - 1u >= 4u
        || static_cast<std::uint32_t>(fl.SlotType) - 1u >= 4u)
    {
        return false;
    }
    const auto pair = [](float right, float left) {
        return _mm_setr_ps(right, left, 0.0f, 0.0f);
    };
    // The coefficients pair up from four-wide reads of each slot's B and A. Lanes 2 and 3 are
    // never stored or checked; they hold coefficients of the pair or 0, not the fields that
    // follow B and A.
    const auto four = [](const FilterSlot& f, std::size_t at) {
        __m128 v;
        std::memcpy(&v, reinterpret_cast<const char*>(&f) + at, sizeof(v));
        return v;
    };
    static_assert(offsetof(FilterSlot, BiquadA) == offsetof(FilterSlot, BiquadB) + 12);
    static_assert(offsetof(FilterSlot, BiquadA) + 16 <= sizeof(FilterSlot));
    const __m128 bLow = _mm_unpacklo_ps(four(fr, offsetof(FilterSlot, BiquadB)),
                                        four(fl, offsetof(FilterSlot, BiquadB)));
    const __m128 aLow = _mm_unpacklo_ps(four(fr, offsetof(FilterSlot, BiquadA)),
                                        four(fl, offsetof(FilterSlot, BiquadA)));
    const __m128 b0 = bLow;
    const __m128 b1 = _mm_movehl_ps(bLow, bLow);
    const __m128 zero = _mm_setzero_ps();
    const __m128 b2 = _mm_movelh_ps(_mm_unpackhi_ps(four(fr, offsetof(FilterSlot, BiquadB)),
                                                    four(fl, offsetof(FilterSlot, BiquadB))),
                                    zero);
    const __m128 a1 = _mm_movehl_ps(aLow, aLow);
    const __m128 a2 = _mm_movelh_ps(_mm_unpackhi_ps(four(fr, offsetof(FilterSlot, BiquadA)),
                                                    four(fl, offsetof(FilterSlot, BiquadA))),
                                    zero);
    const __m128 offset = _mm_set1_ps(1e-15f);
    const HistoryRotation& first = rotation[0];
    __m128 xa = pair(fr.BiquadX[first.Prev1], fl.BiquadX[first.Prev1]);
    __m128 xb = pair(fr.BiquadX[first.Prev2], fl.BiquadX[first.Prev2]);
    __m128 xc = zero;
    __m128 ya = pair(fr.BiquadY[first.Prev1], fl.BiquadY[first.Prev1]);
    __m128 yb = pair(fr.BiquadY[first.Prev2], fl.BiquadY[first.Prev2]);
    __m128 yc = zero;
    __m128 newest = zero;
    alignas(16) float in[2 * kPadded];
    alignas(16) float out[2 * kPadded] = {};
    for (int k = 0; k < kPadded; k += kLanes)
    {
        const __m128 r = _mm_load_ps(intoR + k);
        const __m128 l = _mm_load_ps(intoL + k);
        _mm_store_ps(in + 2 * k, _mm_unpacklo_ps(r, l));
        _mm_store_ps(in + 2 * k + kLanes, _mm_unpackhi_ps(r, l));
    }
    const auto step = [&](int k, __m128& x1, __m128& x2, __m128& x0, __m128& y1, __m128& y2,
                          __m128& y0) {
        const __m128 x = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(in + 2 * k));
        __m128 v = _mm_add_ps(_mm_mul_ps(b0, x), _mm_mul_ps(b1, x1));
        v = _mm_add_ps(v, _mm_mul_ps(b2, x2));
        v = _mm_sub_ps(v, _mm_mul_ps(a1, y1));
        v = _mm_sub_ps(v, _mm_mul_ps(a2, y2));
        v = _mm_add_ps(v, offset);
        newest = v;
        x0 = x;
        y0 = v;
        _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * k), v);
    };
    int k = 0;
#pragma GCC unroll 4
    for (; k + 3 <= count; k += 3)
    {
        step(k, xa, xb, xc, ya, yb, yc);
        step(k + 1, xc, xa, xb, yc, ya, yb);
        step(k + 2, xb, xc, xa, yb, yc, ya);
    }
    __m128 x1 = xa, x2 = xb, x0 = xc, y1 = ya, y2 = yb, y0 = yc;
    if (k + 1 == count)
    {
        step(k, xa, xb, xc, ya, yb, yc);
        x1 = xc, x2 = xa, x0 = xb, y1 = yc, y2 = ya, y0 = yb;
    }
    else if (k + 2 == count)
    {
        step(k, xa, xb, xc, ya, yb, yc);
        step(k + 1, xc, xa, xb, yc, ya, yb);
        x1 = xb, x2 = xc, x0 = xa, y1 = yb, y2 = yc, y0 = ya;
    }
    // A value that is not finite makes every later one of its lane so (it enters the next step
    // through a1 * y1, and an infinity or NaN stays one through the sums), so the last step's
    // values tell. A finite value less itself is zero; infinities and NaN give NaN.
    if ((_mm_movemask_ps(_mm_cmpneq_ps(_mm_sub_ps(newest, newest), zero)) & 3) != 0)
    {
        return false;
    }
    const HistoryRotation& last = rotation[count - 1];
    const auto store = [&](float* X, float* Y, int lane) {
        const auto at = [lane](__m128 v) {
            return _mm_cvtss_f32(lane == 0 ? v : _mm_shuffle_ps(v, v, 1));
        };
        X[last.Cur] = at(x1);
        X[last.Prev1] = at(x2);
        X[last.Prev2] = at(x0);
        Y[last.Cur] = at(y1);
        Y[last.Prev1] = at(y2);
        Y[last.Prev2] = at(y0);
    };
    store(fr.BiquadX, fr.BiquadY, 0);
    store(fl.BiquadX, fl.BiquadY, 1);
    for (int j = 0; j < kPadded; j += kLanes)
    {
        const __m128 low = _mm_load_ps(out + 2 * j);
        const __m128 high = _mm_load_ps(out + 2 * j + kLanes);
        _mm_store_ps(echoR + j, _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_store_ps(echoL + j, _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    fr.SlotOut = echoR[count - 1];
    fl.SlotOut = echoL[count - 1];
    return true;
}
#endif

// DelayProcess for the stretch.
void DelayStretch(EngineState& s, const float* in, int count, std::uint32_t n,
                  const HistoryRotation* rotation, float* outL, float* outR)
{
    if (s.DelayWet < kBypassWet)
    {
        std::memcpy(outL, in, sizeof(float) * kPadded);
        std::memcpy(outR, in, sizeof(float) * kPadded);
        s.DelayOutL = in[count - 1];
        s.DelayOutR = in[count - 1];
        return;
    }
    const bool shortL = !DelayReadsBefore(s.DelayLenL, count);
    const bool shortR = !DelayReadsBefore(s.DelayLenR, count);
    if (shortL != shortR)
    {
        DelayStretchOneShort(s, in, count, n, rotation, shortL, outL, outR);
        return;
    }
    if (shortL)
    {
        for (int k = 0; k < count; ++k)
        {
            SetRotation(s, rotation[k]);
            DelaySample(s, in[k], n + static_cast<std::uint32_t>(k));
            outL[k] = s.DelayOutL;
            outR[k] = s.DelayOutR;
        }
        return;
    }
    const std::uint32_t lenL = static_cast<std::uint32_t>(s.DelayLenL);
    const std::uint32_t lenR = static_cast<std::uint32_t>(s.DelayLenR);
    alignas(32) float roomL[kPadded] = {};
    alignas(32) float roomR[kPadded] = {};
    alignas(32) float intoR[kPadded];
    alignas(32) float intoL[kPadded];
    // All reads come before any write.
    const float* a = LineEntries(s.DelayLineL, lenL, n, count, roomL);
    const float* b = LineEntries(s.DelayLineR, lenR, n, count, roomR);
    LessScaled(in, s.DelayFeedbackGain, a, intoR);
    LessScaled(in, s.DelayFeedbackGain, b, intoL);
    WetAndDry(s.DelayWet, a, s.DelayDry, in, outL);
    WetAndDry(s.DelayWet, b, s.DelayDry, in, outR);
    alignas(32) float echoR[kPadded] = {};
    alignas(32) float echoL[kPadded] = {};
#if defined(__SSE2__)
    // The whole stretch, the common case, runs without a loop to count.
    static_assert(kWholeEffectStretch == kPadded);
    const bool paired =
        count == kPadded
            ? DelayBiquadPair<kPadded>(s, intoR, intoL, count, rotation, echoR, echoL)
            : DelayBiquadPair<0>(s, intoR, intoL, count, rotation, echoR, echoL);
    if (!paired)
#endif
    {
        FilterStretchAt<kDelayFilterRight>(s, intoR, count, rotation, echoR);
        FilterStretchAt<kDelayFilterLeft>(s, intoL, count, rotation, echoL);
    }
    // Cross feedback: the inverted left echo enters the right line and the right echo the left.
#if defined(__SSE2__)
    const __m128 eps = _mm_set1_ps(kEps);
    for (int k = 0; k < kPadded; k += kLanes)
    {
        _mm_store_ps(echoR + k, Finite4(_mm_add_ps(_mm_load_ps(echoR + k), eps)));
        _mm_store_ps(echoL + k, Finite4(_mm_add_ps(_mm_load_ps(echoL + k), eps)));
    }
#else
    for (int k = 0; k < kPadded; ++k)
    {
        echoR[k] = Finite(echoR[k] + kEps);
        echoL[k] = Finite(echoL[k] + kEps);
    }
#endif
    StoreStretch(s.DelayLineR, kDelayMask, n, echoR, count);
    StoreStretch(s.DelayLineL, kDelayMask, n, echoL, count);
    s.DelayOutL = outL[count - 1];
    s.DelayOutR = outR[count - 1];
}
} // namespace

void EffectsStretch(EngineState& s, const float* in, int count, std::uint32_t counter,
                    const HistoryRotation* rotation, float* outL, float* outR)
{
    if (s.ChorusWet >= kBypassWet && !ChorusTapsCurrent(s))
    {
        SettleChorusTaps(s);
    }
    alignas(32) float y[kPadded];
    DistortionStretch(s, in, count, rotation, y);
    ChorusStretch(s, y, count, counter, y);
    DelayStretch(s, y, count, counter, rotation, outL, outR);
    SetRotation(s, rotation[count - 1]);
}

void SoftClipStretch(const float* l, const float* r, float* left, float* right, int count)
{
#if defined(__SSE2__)
    if (gEffectsAvx2)
    {
        SoftClipAvx2(l, r, left, right, count);
        return;
    }
    if (count == kPadded)
    {
        for (int k = 0; k < kPadded; k += kLanes)
        {
            _mm_storeu_ps(left + k, SoftClip4(_mm_load_ps(l + k)));
            _mm_storeu_ps(right + k, SoftClip4(_mm_load_ps(r + k)));
        }
        return;
    }
    alignas(32) float y[2][kPadded];
    for (int k = 0; k < kPadded; k += kLanes)
    {
        _mm_store_ps(y[0] + k, SoftClip4(_mm_load_ps(l + k)));
        _mm_store_ps(y[1] + k, SoftClip4(_mm_load_ps(r + k)));
    }
    for (int k = 0; k < count; ++k)
    {
        left[k] = y[0][k];
        right[k] = y[1][k];
    }
#else
    for (int k = 0; k < count; ++k)
    {
        left[k] = SoftClip(l[k]);
        right[k] = SoftClip(r[k]);
    }
#endif
}

bool SelectEffectsKernel(bool avx2)
{
#if defined(__SSE2__)
    // The effect slots' filter runs follow.
    return TakeAvx2(gEffectsAvx2, avx2) && SelectFilterRunKernel(avx2);
#else
    return !avx2;
#endif
}

bool EffectsKernelAvx2()
{
#if defined(__SSE2__)
    return HasAvx2();
#else
    return false;
#endif
}
