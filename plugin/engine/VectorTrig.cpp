// Sines and cosines in vector lanes, checked against the library's through the formulas that
// follow them.
#include "plugin/engine/VectorTrig.h"

#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/NumericRoutines.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The vectors pass only between routines inlined into one kernel.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
// How the lanes stay exact (rounding to nearest, see RoundsToNearest): for |x| <= 2^30 and
// h = 0 for the sine, 1/2 for the cosine (cos x = sin(x + pi/2)), m is the integer nearest
// x / pi + h, n = 2m - 2h, r = x - n pi/2, and sin(x + 2h pi/2) = (-1)^m sin r:
// - n * kHalfPi1 and n * kHalfPi2 are exact (|n| < 2^30, 23-bit constants); x - n * kHalfPi1
//   is exact for |n| >= 2 (Sterbenz); the three subtractions err by under 3 * 2^-53 in all,
//   n * kHalfPi3 by under 3e-22, and pi/2 - (kHalfPi1 + kHalfPi2 + kHalfPi3) < 1e-31 adds
//   under 1e-22 at 2^30;
// - |r| < 1.5708 (m may be one off where x / pi + h rounds, which widens r by 2^-22 at most);
// - the series below leaves 1.3e-18 on |r| < 1.5709, and its evaluation errs by under
//   3.2 * 2^-53.
// So the lanes are within 7e-16 of the true value, the library's within 2 ulp (2.3e-16): the
// bound is 30 times their sum. Every operation after the sine is monotone in it, so where
// approx - bound and approx + bound give the same float, so does the library's value.
constexpr double kBound = 0x1p-45; // 2.8e-14
constexpr double kHalfPi1 = 0x1.921fb4p+0;
constexpr double kHalfPi2 = 0x1.4442dp-24;
constexpr double kHalfPi3 = 0x1.8469898cc5170p-48;
constexpr double kOneOverPi = 0x1.45f306dc9c883p-2;
// Adding 1.5 * 2^52 rounds to an integer m, held in the low bits.
constexpr double kRoundShift = 6755399441055744.0;
static_assert(kTrigLaneBound * kOneOverPi * 2.0 + 1.0 < 0x1p30);

// sin r = r + r z (-1/3! + z (1/5! - ...)) to r^21, z = r^2: an alternating series, left with
// less than its first dropped term. 19! and 21! round as doubles, by far less than it.
constexpr double kSineSeries[] = {
    1.0 / 51090942171709440000.0, -1.0 / 121645100408832000.0, 1.0 / 355687428096000.0,
    -1.0 / 1307674368000.0,       1.0 / 6227020800.0,          -1.0 / 39916800.0,
    1.0 / 362880.0,               -1.0 / 5040.0,               1.0 / 120.0,
    -1.0 / 6.0};

using qv::lanes::Lanes;


template <typename V, std::size_t N>
QV_LANES_INLINE V Horner(V z, const double (&c)[N])
{
    V p = z * c[0] + c[1];
#pragma GCC unroll 10
    for (std::size_t j = 2; j < N; ++j)
    {
        p = p * z + c[j];
    }
    return p;
}

// sin x, or cos x, for |x| <= kTrigLaneBound.
template <int W, bool Cosine>
QV_LANES_INLINE typename Lanes<W>::D SineLanes(typename Lanes<W>::D x)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    D shifted;
    D n;
    if constexpr (Cosine)
    {
        shifted = (x * kOneOverPi + 0.5) + kRoundShift;
        const D m = shifted - kRoundShift;
        n = (m + m) - 1.0;
    }
    else
    {
        shifted = x * kOneOverPi + kRoundShift;
        const D m = shifted - kRoundShift;
        n = m + m;
    }
    const D r = ((x - n * kHalfPi1) - n * kHalfPi2) - n * kHalfPi3;
    const D z = r * r;
    const D sine = r + (r * z) * Horner(z, kSineSeries);
    // An odd m flips the sign.
    return std::bit_cast<D>(std::bit_cast<L>(sine) ^ (std::bit_cast<L>(shifted) << 63));
}

// A bit per lane, set where the lane's mask is set; SSE's own instructions, for either width.
template <int W>
QV_LANES_INLINE unsigned LaneBits(typename Lanes<W>::L mask)
{
    if constexpr (W == 2)
    {
        return static_cast<unsigned>(_mm_movemask_pd(std::bit_cast<__m128d>(mask)));
    }
    else if constexpr (W == 8)
    {
        return LaneBits<4>(__builtin_shufflevector(mask, mask, 0, 1, 2, 3))
            | LaneBits<4>(__builtin_shufflevector(mask, mask, 4, 5, 6, 7)) << 4;
    }
    else
    {
        using Wide = std::int64_t __attribute__((vector_size(32)));
        using Narrow = std::int32_t __attribute__((vector_size(16)));
        const Narrow narrow = __builtin_convertvector(std::bit_cast<Wide>(mask), Narrow);
        return static_cast<unsigned>(_mm_movemask_ps(std::bit_cast<__m128>(narrow)));
    }
}

// A bit per lane, set where the two floats are equal.
template <int W>
QV_LANES_INLINE unsigned SameFloats(typename Lanes<W>::F a, typename Lanes<W>::F b)
{
    if constexpr (W == 8)
    {
        return SameFloats<4>(__builtin_shufflevector(a, a, 0, 1, 2, 3),
                             __builtin_shufflevector(b, b, 0, 1, 2, 3))
            | SameFloats<4>(__builtin_shufflevector(a, a, 4, 5, 6, 7),
                            __builtin_shufflevector(b, b, 4, 5, 6, 7))
            << 4;
    }
    else
    {
        const auto same = a == b;
        static_assert(sizeof(same) <= sizeof(__m128));
        __m128 wide = _mm_setzero_ps();
        std::memcpy(&wide, &same, sizeof(same));
        return static_cast<unsigned>(_mm_movemask_ps(wide)) & ((1u << W) - 1);
    }
}

// Slots first..first+W-1 of the sines (or cosines) of x through the formula f: their floats
// into out, and a bit per slot that the bound leaves open or whose argument or factor the
// lanes do not take.
template <int W, bool Cosine, typename Formula>
QV_LANES_INLINE unsigned TrigLanes(typename Lanes<W>::D x, const Formula& f, int first,
                                  typename Lanes<W>::F& out)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    constexpr std::uint64_t kMagnitude = 0x7fffffffffffffff;
    const D size = std::bit_cast<D>(std::bit_cast<L>(x) & kMagnitude);
    const L taken = std::bit_cast<L>(size <= kTrigLaneBound) & f.Taken(first);
    // Lanes left to the library compute from 0: no infinity or NaN runs the reduction.
    x = std::bit_cast<D>(std::bit_cast<L>(x) & taken);
    const D approx = SineLanes<W, Cosine>(x);
    using F = typename Lanes<W>::F;
    const F low = __builtin_convertvector(f(approx - kBound, first), F);
    const F high = __builtin_convertvector(f(approx + kBound, first), F);
    // NaN never equals itself; neither formula ends in -0 (the last step adds 0.5 or 1).
    out = low;
    return ~(LaneBits<W>(taken) & SameFloats<W>(low, high)) & ((1u << W) - 1);
}

template <int W>
struct PwmFormula
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    const D* amount;

    QV_LANES_INLINE L Taken(int first) const
    {
        const D a = amount[first / W];
        return std::bit_cast<L>(a - a == 0.0); // finite amounts
    }
    QV_LANES_INLINE D operator()(D sine, int first) const
    {
        return sine * 0.499 * amount[first / W] + 0.5;
    }
};

template <int W>
struct ChorusFormula
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    double depth;
    double len;

    QV_LANES_INLINE L Taken(int) const
    {
        return ~L{}; // the caller checks depth
    }
    QV_LANES_INLINE D operator()(D cosine, int) const
    {
        return (cosine * depth * 0.5 + 1.0) * len + 1.0;
    }
};

template <int W>
QV_LANES_INLINE typename Lanes<W>::D Widened(const float* f)
{
    typename Lanes<W>::F v;
    std::memcpy(&v, f, sizeof(v));
    return __builtin_convertvector(v, typename Lanes<W>::D);
}

// Four floats widened in one conversion, which the generic form above does not give.
QV_LANES_INLINE __attribute__((target("avx2"))) Lanes<4>::D WidenedAvx2(const float* f)
{
    return reinterpret_cast<Lanes<4>::D>(_mm256_cvtps_pd(_mm_loadu_ps(f)));
}

// Eight floats widened; a vector this wide passes only where the build has AVX-512. Not
// through the intrinsic, whose header trips GCC's uninitialised-use warning in sanitizer builds.
QV_LANES_INLINE __attribute__((target("avx512f"))) Lanes<8>::D WidenedAvx512(const float* f)
{
    Lanes<8>::F v;
    std::memcpy(&v, f, sizeof(v));
    return __builtin_convertvector(v, Lanes<8>::D);
}

// The phases and amounts widened, W to a vector.
template <int W, int N>
QV_LANES_INLINE unsigned PwmLanes(const typename Lanes<W>::D* phases,
                                 const typename Lanes<W>::D* amounts, float (&out)[N])
{
    static_assert(N % W == 0);
    const PwmFormula<W> formula = {amounts};
    unsigned open = 0;
#pragma GCC unroll 8
    for (int j = 0; j < N; j += W)
    {
        typename Lanes<W>::F floats;
        open |= TrigLanes<W, false>(phases[j / W], formula, j, floats) << j;
        std::memcpy(out + j, &floats, sizeof(floats));
    }
    return open;
}

template <int W>
QV_LANES_INLINE unsigned ChorusLanes(const double (&angle)[kChorusTaps], double depth,
                                    double len, float (&out)[kChorusTaps])
{
    using D = typename Lanes<W>::D;
    const ChorusFormula<W> formula = {depth, len};
    unsigned open = 0;
    for (int j = 0; j < kChorusTaps; j += W)
    {
        // A spare lane past the last tap computes from 0, and is not stored.
        D x = {};
        for (int l = 0; l < W && j + l < kChorusTaps; ++l)
        {
            x[l] = angle[j + l];
        }
        typename Lanes<W>::F floats;
        open |= TrigLanes<W, true>(x, formula, j, floats) << j;
        for (int l = 0; l < W && j + l < kChorusTaps; ++l)
        {
            out[j + l] = floats[l];
        }
    }
    return open & ((1u << kChorusTaps) - 1);
}

// A PWM kernel over n slots: it answers the slots it left open, bit i for slot i.
template <int N>
using PwmSlotsKernel = unsigned (*)(const float (&)[N], const float (&)[N], float (&)[N]);
using PwmKernel = PwmSlotsKernel<kOscCount>;
using PwmRowsKernel = PwmSlotsKernel<kPwmRowSlots>;
using ChorusKernel = unsigned (*)(const double (&)[kChorusTaps], double, double,
                                  float (&)[kChorusTaps]);

unsigned PwmSse2(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                 float (&out)[kOscCount])
{
    using D = Lanes<2>::D;
    const D phases[] = {Widened<2>(phase), Widened<2>(phase + 2)};
    const D amounts[] = {Widened<2>(amount), Widened<2>(amount + 2)};
    return PwmLanes<2>(phases, amounts, out);
}

unsigned PwmRowsSse2(const float (&phase)[kPwmRowSlots], const float (&amount)[kPwmRowSlots],
                     float (&out)[kPwmRowSlots])
{
    using D = Lanes<2>::D;
    D phases[kPwmRowSlots / 2];
    D amounts[kPwmRowSlots / 2];
    for (int j = 0; j < kPwmRowSlots; j += 2)
    {
        phases[j / 2] = Widened<2>(phase + j);
        amounts[j / 2] = Widened<2>(amount + j);
    }
    return PwmLanes<2>(phases, amounts, out);
}

unsigned ChorusSse2(const double (&angle)[kChorusTaps], double depth, double len,
                    float (&out)[kChorusTaps])
{
    return ChorusLanes<2>(angle, depth, len, out);
}

__attribute__((target("avx2"))) unsigned PwmAvx2(const float (&phase)[kOscCount],
                                                 const float (&amount)[kOscCount],
                                                 float (&out)[kOscCount])
{
    static_assert(kOscCount == 4);
    using D = Lanes<4>::D;
    const D phases[] = {WidenedAvx2(phase)};
    const D amounts[] = {WidenedAvx2(amount)};
    return PwmLanes<4>(phases, amounts, out);
}

__attribute__((target("avx2"))) unsigned PwmRowsAvx2(const float (&phase)[kPwmRowSlots],
                                                     const float (&amount)[kPwmRowSlots],
                                                     float (&out)[kPwmRowSlots])
{
    using D = Lanes<4>::D;
    D phases[kPwmRowSlots / 4];
    D amounts[kPwmRowSlots / 4];
#pragma GCC unroll 4
    for (int j = 0; j < kPwmRowSlots; j += 4)
    {
        phases[j / 4] = WidenedAvx2(phase + j);
        amounts[j / 4] = WidenedAvx2(amount + j);
    }
    return PwmLanes<4>(phases, amounts, out);
}

__attribute__((target("avx512f"))) unsigned PwmRowsAvx512(const float (&phase)[kPwmRowSlots],
                                                         const float (&amount)[kPwmRowSlots],
                                                         float (&out)[kPwmRowSlots])
{
    using D = Lanes<8>::D;
    static_assert(kPwmRowSlots == 16);
    const D phases[] = {WidenedAvx512(phase), WidenedAvx512(phase + 8)};
    const D amounts[] = {WidenedAvx512(amount), WidenedAvx512(amount + 8)};
    return PwmLanes<8>(phases, amounts, out);
}

__attribute__((target("avx2"))) unsigned ChorusAvx2(const double (&angle)[kChorusTaps],
                                                    double depth, double len,
                                                    float (&out)[kChorusTaps])
{
    return ChorusLanes<4>(angle, depth, len, out);
}

// The three taps' lanes of v into a, the spare one left out, in two stores.
template <typename T>
__attribute__((target("avx2"))) inline void StoreTaps(T (&a)[kChorusTaps], __m128 v)
{
    static_assert(kChorusTaps == 3 && sizeof(T) == 4);
    _mm_storel_pi(reinterpret_cast<__m64*>(a), v);
    const int last = _mm_extract_ps(v, 2);
    std::memcpy(a + 2, &last, sizeof(last));
}

// ChorusLanes<4> with its four lanes as they stand: the spare one computes from 0. The vector
// passes only between routines of the same build.
QV_LANES_INLINE unsigned ChorusQuad(const double (&angle)[kChorusTaps], double depth, double len,
                                    Lanes<4>::F& floats)
{
    static_assert(kChorusTaps == 3);
    const ChorusFormula<4> formula = {depth, len};
    const Lanes<4>::D x = {angle[0], angle[1], angle[2], 0.0};
    return TrigLanes<4, true>(x, formula, 0, floats) & 7u;
}

// ChorusAvx2 with the reads of its lengths, taken from the lanes as they stand.
__attribute__((target("avx2"))) unsigned ChorusReadsAvx2(EngineState& s,
                                                         const double (&angle)[kChorusTaps],
                                                         double depth, double len, float low,
                                                         float high)
{
    Lanes<4>::F floats;
    const unsigned open = ChorusQuad(angle, depth, len, floats);
    const __m128 taps = std::bit_cast<__m128>(floats);
    StoreTaps(s.ChorusTap, taps);
    if (open != 0)
    {
        return open;
    }
    // The bound, FastFloor and the weights with the scalar operations: the conversion rounds by
    // the same mode register, and a bounded length is never out of range.
    const __m128 lowest = _mm_set1_ps(low);
    const __m128 highest = _mm_set1_ps(high);
    __m128 d = taps;
    d = _mm_blendv_ps(lowest, d, _mm_cmpge_ps(d, lowest)); // NaN compares false
    d = _mm_blendv_ps(d, highest, _mm_cmpgt_ps(d, highest));
    const __m128i back =
        _mm256_cvtpd_epi32(_mm256_sub_pd(_mm256_cvtps_pd(d), _mm256_set1_pd(kFloorBias)));
    const __m128 frac = _mm_sub_ps(d, _mm_cvtepi32_ps(back));
    const __m128 rest = _mm_sub_ps(_mm_set1_ps(1.0f), frac);
    StoreTaps(s.ChorusTapKey, taps);
    StoreTaps(s.ChorusTapBack, _mm_castsi128_ps(back));
    StoreTaps(s.ChorusTapFrac, frac);
    StoreTaps(s.ChorusTapRest, rest);
    return 0;
}

struct TrigKernels
{
    PwmKernel pwm;
    ChorusKernel chorus;
};

constexpr TrigKernels kSse2Kernels = {PwmSse2, ChorusSse2};
constexpr TrigKernels kAvx2Kernels = {PwmAvx2, ChorusAvx2};

using qv::lanes::HasAvx2;

const TrigKernels gTrigKernels = HasAvx2() ? kAvx2Kernels : kSse2Kernels;

using qv::lanes::HasAvx512;

const PwmRowsKernel gPwmRowsKernel = HasAvx512() ? PwmRowsAvx512
    : HasAvx2()                                  ? PwmRowsAvx2
                                                 : PwmRowsSse2;

// The library formulas for the slots the lanes left open; rare, so kept out of line.
template <int N>
[[gnu::noinline, gnu::cold]] int PwmLibrary(unsigned open, const float (&phase)[N],
                                            const float (&amount)[N], float (&out)[N])
{
    int library = 0;
    for (int i = 0; i < N; ++i)
    {
        if ((open >> i) & 1u)
        {
            out[i] = static_cast<float>(std::sin(static_cast<double>(phase[i])) * 0.499
                                        * amount[i] + 0.5);
            ++library;
        }
    }
    return library;
}

[[gnu::noinline, gnu::cold]] int ChorusLibrary(unsigned open,
                                               const double (&angle)[kChorusTaps],
                                               float depth, std::int32_t len,
                                               float (&out)[kChorusTaps])
{
    int library = 0;
    for (int i = 0; i < kChorusTaps; ++i)
    {
        if ((open >> i) & 1u)
        {
            out[i] = static_cast<float>((std::cos(angle[i]) * depth * 0.5 + 1.0) * len + 1.0);
            ++library;
        }
    }
    return library;
}

template <int N>
int Pwm(PwmSlotsKernel<N> kernel, const float (&phase)[N], const float (&amount)[N],
        float (&out)[N])
{
    static_assert(N < 32);
    const unsigned open = RoundsToNearest() ? kernel(phase, amount, out) : (1u << N) - 1;
    return open == 0 ? 0 : PwmLibrary(open, phase, amount, out);
}

int Chorus(ChorusKernel kernel, const double (&angle)[kChorusTaps], float depth,
           std::int32_t len, float (&out)[kChorusTaps])
{
    const unsigned open = std::isfinite(depth) && RoundsToNearest()
        ? kernel(angle, depth, len, out)
        : (1u << kChorusTaps) - 1;
    return open == 0 ? 0 : ChorusLibrary(open, angle, depth, len, out);
}
} // namespace

void ChorusTapsAndReads(EngineState& s, const double (&angle)[kChorusTaps], float depth,
                        std::int32_t len, float low, float high)
{
    if (gTrigKernels.chorus == ChorusAvx2 && std::isfinite(depth) && RoundsToNearest())
    {
        const unsigned open = ChorusReadsAvx2(s, angle, depth, len, low, high);
        if (open != 0)
        {
            ChorusLibrary(open, angle, depth, len, s.ChorusTap);
        }
        return;
    }
    ChorusTapLengths(angle, depth, len, s.ChorusTap);
}

int PwmBreakpoints(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                   float (&out)[kOscCount])
{
    return Pwm(gTrigKernels.pwm, phase, amount, out);
}

int PwmBreakpointRows(const float (&phase)[kPwmRowSlots], const float (&amount)[kPwmRowSlots],
                      float (&out)[kPwmRowSlots])
{
    return Pwm(gPwmRowsKernel, phase, amount, out);
}

int ChorusTapLengths(const double (&angle)[kChorusTaps], float depth, std::int32_t len,
                     float (&out)[kChorusTaps])
{
    return Chorus(gTrigKernels.chorus, angle, depth, len, out);
}

int PwmBreakpointsSse2(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                       float (&out)[kOscCount])
{
    return Pwm(PwmSse2, phase, amount, out);
}

int PwmBreakpointRowsSse2(const float (&phase)[kPwmRowSlots],
                          const float (&amount)[kPwmRowSlots], float (&out)[kPwmRowSlots])
{
    return Pwm(PwmRowsSse2, phase, amount, out);
}

int PwmBreakpointRowsAvx2(const float (&phase)[kPwmRowSlots],
                          const float (&amount)[kPwmRowSlots], float (&out)[kPwmRowSlots])
{
    return Pwm(HasAvx2() ? PwmRowsAvx2 : PwmRowsSse2, phase, amount, out);
}

int ChorusTapLengthsSse2(const double (&angle)[kChorusTaps], float depth, std::int32_t len,
                         float (&out)[kChorusTaps])
{
    return Chorus(ChorusSse2, angle, depth, len, out);
}

void TrigLaneValues(const double (&x)[4], double (&sine)[4], double (&cosine)[4])
{
    using D = Lanes<2>::D;
    for (int j = 0; j < 4; j += 2)
    {
        D xs;
        std::memcpy(&xs, x + j, sizeof(xs));
        const D s = SineLanes<2, false>(xs);
        const D c = SineLanes<2, true>(xs);
        std::memcpy(sine + j, &s, sizeof(s));
        std::memcpy(cosine + j, &c, sizeof(c));
    }
}
