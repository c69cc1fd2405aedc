// The scalar routines every engine block and the editor share: float to index, sign,
// exponentials, the output clipper, the range guard and the saturator.
#pragma once

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Added where recirculating signals would otherwise decay into denormals.
inline constexpr double kDenormalOffset = 1e-15;

inline constexpr std::int32_t kRoundOutOfRange = std::numeric_limits<std::int32_t>::min();

// nearbyint(x) as an integer: the nearest one in the current rounding mode (ties to even by
// default). Integers outside -2^31 + 1 .. 2^31 - 1, and NaN, give kRoundOutOfRange, as does
// -2^31 itself. On x86-64 one conversion instruction, which rounds by the same mode register as
// the library call.
inline std::int32_t RoundOrOutOfRange(double x)
{
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    const double rounded = std::nearbyint(x);
    if (!(rounded > -2147483648.0 && rounded < 2147483648.0))
    {
        return kRoundOutOfRange;
    }
    return static_cast<std::int32_t>(rounded);
#endif
}

inline constexpr double kFloorBias = 0.4999999;

// Float to integer as round-to-nearest-even of x - 0.4999999: floor(x), except that values
// less than 1e-7 below an integer give that integer. Every table index, option index, sample
// count and phase increment is formed this way.
inline std::int32_t FastFloor(float x)
{
    const double shifted = static_cast<double>(x) - kFloorBias;
    const std::int32_t rounded = RoundOrOutOfRange(shifted);
    if (rounded != kRoundOutOfRange)
    {
        return rounded;
    }
    // saturate: past 2^31 there is no integer; NaN has no index
    if (std::isnan(shifted))
    {
        return 0;
    }
    return shifted > 0.0 ? std::numeric_limits<std::int32_t>::max()
                         : std::numeric_limits<std::int32_t>::min();
}

// -1, 0 or +1; NaN gives 0. Without branches: audio changes sign at random.
inline float Sign(float x)
{
    return static_cast<float>(static_cast<int>(x > 0.0f) - static_cast<int>(x < 0.0f));
}

// Whether the floating-point unit rounds to nearest, as it does unless a host changed it. Told
// by two sums rather than the control register, whose read waits for every operation in flight
// to settle its flags: 1 + 0.75 ulp gives 1 + ulp only rounding to nearest or up, -1 - 0.75 ulp
// gives -1 - ulp only to nearest or down.
inline bool RoundsToNearest()
{
#if defined(__SSE2__)
    __m128 one = _mm_setr_ps(1.0f, -1.0f, 0.0f, 0.0f);
    // Hidden from the compiler, which would fold the sums in its own rounding or move them past
    // a change of the mode.
    asm volatile("" : "+x"(one));
    const __m128 sum = _mm_add_ps(one, _mm_setr_ps(0x1.8p-24f, -0x1.8p-24f, 0.0f, 0.0f));
    const __m128 nearest = _mm_setr_ps(1.0f + 0x1p-23f, -1.0f - 0x1p-23f, 0.0f, 0.0f);
    return _mm_movemask_ps(_mm_cmpneq_ps(sum, nearest)) == 0;
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

// The floating-point unit's settings that decide results: the rounding mode and, on x86-64,
// the flush-to-zero and denormals-are-zero bits, without the sticky exception flags.
inline std::uint32_t FloatControl()
{
#if defined(__SSE2__)
    constexpr unsigned kExceptionFlags = 0x3F;
    return _mm_getcsr() & ~kExceptionFlags;
#else
    return static_cast<std::uint32_t>(std::fegetround());
#endif
}

// base^exponent as exp(exponent * ln(base)); 0 for a base of 0 (even with exponent 0),
// NaN for a negative base.
inline float Power(float base, float exponent)
{
    if (base == 0.0f)
    {
        return 0.0f;
    }
    // Straight curves: exp(ln b) rounds back to b for every positive float b when rounding to
    // nearest (checked over all of them), so the two library calls can be left out.
    if (exponent == 1.0f && base > 0.0f && RoundsToNearest())
    {
        return base;
    }
    return static_cast<float>(
        std::exp(static_cast<double>(exponent) * std::log(static_cast<double>(base))));
}

// 2^x through a rounded ln 2: Pow2(1) is 2.00000004 before rounding to single. Every octave,
// cutoff, tempo and curve law goes through it, so engine and editor must agree on it.
inline float Pow2(float x)
{
    return static_cast<float>(std::exp(0.6931472 * static_cast<double>(x)));
}

// 10^x through a rounded ln 10.
inline float Pow10(float x)
{
    return static_cast<float>(std::exp(2.302585 * static_cast<double>(x)));
}

// pick ? a : b, without a branch where the instruction set allows: for choices on the sign of a
// signal, which no predictor guesses.
inline float Choose(bool pick, float a, float b)
{
#if defined(__SSE2__)
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(-static_cast<int>(pick)));
    return _mm_cvtss_f32(
        _mm_or_ps(_mm_and_ps(mask, _mm_set_ss(a)), _mm_andnot_ps(mask, _mm_set_ss(b))));
#else
    return pick ? a : b;
#endif
}

// Output clipper: slope 1.5 at 0, exactly +-1 from |x| = 1 on. Result in [-1, 1].
inline float SoftClip(float x)
{
    const double a = std::fabs(static_cast<double>(x));
    const double magnitude = a > 1.0 ? 1.0 : (3.0 * a - a * a) * 0.5;
    // Sign(x) times the curve: negation is exact, and -0 and NaN take the + sign, as Sign's 0
    // times the curve does.
    const std::uint64_t flip = static_cast<std::uint64_t>(x < 0.0f) << 63;
    return static_cast<float>(
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) ^ flip));
}

// SoftClip of both output channels at once, with the same operations on two lanes.
#if defined(__SSE2__)
// SoftClip of two floats widened to double, with the sign bit set where negative (a compare of
// the floats, each lane widened to 64 bits) is.
inline __m128d SoftClipLanes(__m128d x, __m128 negative)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d a = _mm_andnot_pd(signBit, x);
    const __m128d curve = _mm_mul_pd(
        _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(3.0), a), _mm_mul_pd(a, a)), _mm_set1_pd(0.5));
    const __m128d over = _mm_cmpgt_pd(a, _mm_set1_pd(1.0));
    const __m128d magnitude =
        _mm_or_pd(_mm_and_pd(over, _mm_set1_pd(1.0)), _mm_andnot_pd(over, curve));
    return _mm_xor_pd(magnitude, _mm_and_pd(_mm_castps_pd(negative), signBit));
}
#endif

inline void SoftClipPair(float x0, float x1, float& y0, float& y1)
{
#if defined(__SSE2__)
    const __m128 x = _mm_setr_ps(x0, x1, 0.0f, 0.0f);
    const __m128 negative = _mm_cmplt_ps(x, _mm_setzero_ps());
    const __m128 y =
        _mm_cvtpd_ps(SoftClipLanes(_mm_cvtps_pd(x), _mm_unpacklo_ps(negative, negative)));
    y0 = _mm_cvtss_f32(y);
    y1 = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
#else
    y0 = SoftClip(x0);
    y1 = SoftClip(x1);
#endif
}

// Range guard: x + 1e-15 limited to [-10, 10].
inline float ClampAudio(float x)
{
    const float v = static_cast<float>(static_cast<double>(x) + kDenormalOffset);
    if (v < -10.0f)
    {
        return -10.0f;
    }
    if (v > 10.0f)
    {
        return 10.0f;
    }
    return v;
}

// Saturator (x + xd) / (1 + |xd|): gain 1 + d near 0, +-1 maps to +-1, tends to
// +-(1 + d) / d. Drive amounts up to 1.01 pass the signal untouched.
inline float Drive(float x, float d)
{
    if (static_cast<double>(d) <= 1.01)
    {
        return x;
    }
    const float t =
        static_cast<float>(static_cast<double>(x) * static_cast<double>(d) + kDenormalOffset);
    const double r = (static_cast<double>(x) + static_cast<double>(t))
        / (std::fabs(static_cast<double>(t)) + 1.0);
    return static_cast<float>(
        static_cast<double>(ClampAudio(static_cast<float>(r))) + kDenormalOffset);
}

inline std::uint32_t FloatBits(float x)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    return bits;
}
