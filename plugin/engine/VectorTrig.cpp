// Sines and cosines in vector lanes, checked against the library's through the formulas that
// follow them.
#include "plugin/engine/VectorTrig.h"

#include "plugin/engine/NumericRoutines.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The vectors pass only between routines inlined into one kernel.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
// How the lanes stay exact (rounding to nearest, see RoundsToNearest): for |x| <= 2^30,
// x = k pi/2 + r with k the integer nearest x * 2/pi, and
// - k * kHalfPi1 and k * kHalfPi2 are exact (|k| < 2^30, 23-bit constants), x - k * kHalfPi1
//   is exact (Sterbenz), and the two later subtractions and k * kHalfPi3 err by under 2^-53
//   in all; pi/2 - (kHalfPi1 + kHalfPi2 + kHalfPi3) < 1e-31 adds under 1e-22 at 2^30;
// - |r| < 0.7854 (k may be one off where x * 2/pi rounds, which widens r by 2^-22 at most);
// - the series below leave 4.7e-17 (sine) and 2.1e-18 (cosine) on |r| < 0.786, and their
//   evaluation errs by under 3 * 2^-53.
// So the lanes are within 6e-16 of sin x; the library's within 2 ulp, 2.3e-16. The bound is
// over 30 times their sum. Every operation after the sine is monotone in it, so when
// approx - bound and approx + bound give the same float, so does the library's value.
constexpr double kBound = 0x1p-45; // 2.8e-14
constexpr double kHalfPi1 = 0x1.921fb4p+0;
constexpr double kHalfPi2 = 0x1.4442dp-24;
constexpr double kHalfPi3 = 0x1.8469898cc5170p-48;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Adding 1.5 * 2^52 rounds to an integer k, held in the low bits.
constexpr double kRoundShift = 6755399441055744.0;
static_assert(kTrigLaneBound * kTwoOverPi < 0x1p30);

// sin r = r + r z (-1/3! + z (1/5! - ...)), cos r = 1 - z/2 + z^2 (1/4! - z (1/6! - ...)),
// z = r^2: alternating series, each left with less than its first dropped term.
constexpr double kSineSeries[] = {-1.0 / 1307674368000.0, 1.0 / 6227020800.0,
                                  -1.0 / 39916800.0,      1.0 / 362880.0,
                                  -1.0 / 5040.0,          1.0 / 120.0,
                                  -1.0 / 6.0};
constexpr double kCosineSeries[] = {1.0 / 20922789888000.0, -1.0 / 87178291200.0,
                                    1.0 / 479001600.0,      -1.0 / 3628800.0,
                                    1.0 / 40320.0,          -1.0 / 720.0,
                                    1.0 / 24.0};

// Both callers fill four lanes: the PWM oscillators, or the chorus taps and one spare.
constexpr int kSlots = 4;
static_assert(kOscCount <= kSlots && kChorusTaps <= kSlots);

// The W doubles of one vector register: 2 for SSE2, 4 for AVX2.
template <int W>
struct Lanes;

template <>
struct Lanes<2>
{
    using D = double __attribute__((vector_size(16)));
    using L = std::uint64_t __attribute__((vector_size(16)));
    using F = float __attribute__((vector_size(8)));
};

template <>
struct Lanes<4>
{
    using D = double __attribute__((vector_size(32)));
    using L = std::uint64_t __attribute__((vector_size(32)));
    using F = float __attribute__((vector_size(16)));
};

#define QV_TRIG_INLINE [[gnu::always_inline]] inline

template <typename V, std::size_t N>
QV_TRIG_INLINE V Horner(V z, const double (&c)[N])
{
    V p = z * c[0] + c[1];
#pragma GCC unroll 8
    for (std::size_t j = 2; j < N; ++j)
    {
        p = p * z + c[j];
    }
    return p;
}

// sin(x + quarters * pi/2) for |x| <= kTrigLaneBound.
template <int W>
QV_TRIG_INLINE typename Lanes<W>::D SineLanes(typename Lanes<W>::D x, std::uint64_t quarters)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    const D shifted = x * kTwoOverPi + kRoundShift;
    const D k = shifted - kRoundShift;
    const D r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
    const D z = r * r;
    const D sine = r + (r * z) * Horner(z, kSineSeries);
    const D cosine = (1.0 - 0.5 * z) + (z * z) * Horner(z, kCosineSeries);
    // Quarter turns: odd ones swap sine for cosine, the second bit flips the sign.
    const L q = std::bit_cast<L>(shifted) + quarters;
    const L odd = -(q & 1);
    const L sign = (q & 2) << 62;
    const L chosen = (std::bit_cast<L>(cosine) & odd) | (std::bit_cast<L>(sine) & ~odd);
    return std::bit_cast<D>(chosen ^ sign);
}

// The double nearest x's float rounding.
template <int W>
QV_TRIG_INLINE typename Lanes<W>::D RoundedToFloat(typename Lanes<W>::D x)
{
    using D = typename Lanes<W>::D;
    return __builtin_convertvector(__builtin_convertvector(x, typename Lanes<W>::F), D);
}

// Fills out from the lanes' sines (quarters 0) or cosines (1) through the formula f; answers
// a bit per slot that the bound leaves open, or whose argument or factor the lanes do not take.
template <int W, typename Formula>
QV_TRIG_INLINE unsigned TrigLanes(const double (&x)[kSlots], std::uint64_t quarters,
                                  const Formula& f, float (&out)[kSlots])
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    constexpr std::uint64_t kMagnitude = 0x7fffffffffffffff;
    unsigned open = 0;
    for (int j = 0; j < kSlots; j += W)
    {
        D xs;
        std::memcpy(&xs, x + j, sizeof(xs));
        const D size = std::bit_cast<D>(std::bit_cast<L>(xs) & kMagnitude);
        const L taken = std::bit_cast<L>(size <= kTrigLaneBound) & f.Taken(j);
        // Lanes left to the library compute from 0: no infinity or NaN runs the reduction.
        xs = std::bit_cast<D>(std::bit_cast<L>(xs) & taken);
        const D approx = SineLanes<W>(xs, quarters);
        const D low = RoundedToFloat<W>(f(approx - kBound, j));
        const D high = RoundedToFloat<W>(f(approx + kBound, j));
        // NaN never equals itself; neither formula ends in -0 (the last step adds 0.5 or 1).
        const L kept = std::bit_cast<L>(low == high) & taken;
        const auto floats = __builtin_convertvector(low, typename Lanes<W>::F);
        std::memcpy(out + j, &floats, sizeof(floats));
        for (int l = 0; l < W; ++l)
        {
            open |= kept[l] == 0 ? 1u << (j + l) : 0u;
        }
    }
    return open;
}

template <int W>
struct PwmFormula
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    const double* amount;

    QV_TRIG_INLINE D Amount(int j) const
    {
        D a;
        std::memcpy(&a, amount + j, sizeof(a));
        return a;
    }
    QV_TRIG_INLINE L Taken(int j) const
    {
        const D a = Amount(j);
        return std::bit_cast<L>(a - a == 0.0); // finite amounts
    }
    QV_TRIG_INLINE D operator()(D sine, int j) const
    {
        return sine * 0.499 * Amount(j) + 0.5;
    }
};

template <int W>
struct ChorusFormula
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    double depth;
    double len;

    QV_TRIG_INLINE L Taken(int) const
    {
        return ~L{}; // the caller checks depth
    }
    QV_TRIG_INLINE D operator()(D cosine, int) const
    {
        return (cosine * depth * 0.5 + 1.0) * len + 1.0;
    }
};

template <int W>
QV_TRIG_INLINE unsigned PwmLanes(const double (&phase)[kSlots], const double (&amount)[kSlots],
                                 float (&out)[kSlots])
{
    return TrigLanes<W>(phase, 0, PwmFormula<W>{amount}, out);
}

template <int W>
QV_TRIG_INLINE unsigned ChorusLanes(const double (&angle)[kSlots], double depth, double len,
                                    float (&out)[kSlots])
{
    return TrigLanes<W>(angle, 1, ChorusFormula<W>{depth, len}, out);
}

using PwmKernel = unsigned (*)(const double (&)[kSlots], const double (&)[kSlots],
                               float (&)[kSlots]);
using ChorusKernel = unsigned (*)(const double (&)[kSlots], double, double, float (&)[kSlots]);

unsigned PwmSse2(const double (&phase)[kSlots], const double (&amount)[kSlots],
                 float (&out)[kSlots])
{
    return PwmLanes<2>(phase, amount, out);
}

unsigned ChorusSse2(const double (&angle)[kSlots], double depth, double len,
                    float (&out)[kSlots])
{
    return ChorusLanes<2>(angle, depth, len, out);
}

__attribute__((target("avx2"))) unsigned PwmAvx2(const double (&phase)[kSlots],
                                                 const double (&amount)[kSlots],
                                                 float (&out)[kSlots])
{
    return PwmLanes<4>(phase, amount, out);
}

__attribute__((target("avx2"))) unsigned ChorusAvx2(const double (&angle)[kSlots],
                                                    double depth, double len,
                                                    float (&out)[kSlots])
{
    return ChorusLanes<4>(angle, depth, len, out);
}

struct TrigKernels
{
    PwmKernel pwm;
    ChorusKernel chorus;
};

constexpr TrigKernels kSse2Kernels = {PwmSse2, ChorusSse2};
constexpr TrigKernels kAvx2Kernels = {PwmAvx2, ChorusAvx2};

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const TrigKernels gTrigKernels = HasAvx2() ? kAvx2Kernels : kSse2Kernels;

float PwmLibrary(float phase, float amount)
{
    return static_cast<float>(std::sin(static_cast<double>(phase)) * 0.499 * amount + 0.5);
}

float ChorusLibrary(double angle, float depth, std::int32_t len)
{
    return static_cast<float>((std::cos(angle) * depth * 0.5 + 1.0) * len + 1.0);
}

int Pwm(PwmKernel kernel, const float (&phase)[kOscCount], const float (&amount)[kOscCount],
        float (&out)[kOscCount])
{
    unsigned open = (1u << kOscCount) - 1;
    if (RoundsToNearest())
    {
        double x[kSlots] = {};
        double a[kSlots] = {};
        for (int i = 0; i < kOscCount; ++i)
        {
            x[i] = phase[i];
            a[i] = amount[i];
        }
        float lanes[kSlots];
        open = kernel(x, a, lanes) & ((1u << kOscCount) - 1);
        for (int i = 0; i < kOscCount; ++i)
        {
            out[i] = lanes[i];
        }
    }
    int library = 0;
    for (int i = 0; i < kOscCount; ++i)
    {
        if ((open >> i) & 1u)
        {
            out[i] = PwmLibrary(phase[i], amount[i]);
            ++library;
        }
    }
    return library;
}

int Chorus(ChorusKernel kernel, const double (&angle)[kChorusTaps], float depth,
           std::int32_t len, float (&out)[kChorusTaps])
{
    unsigned open = (1u << kChorusTaps) - 1;
    if (std::isfinite(depth) && RoundsToNearest())
    {
        double x[kSlots] = {};
        for (int i = 0; i < kChorusTaps; ++i)
        {
            x[i] = angle[i];
        }
        float lanes[kSlots];
        open = kernel(x, depth, len, lanes) & ((1u << kChorusTaps) - 1);
        for (int i = 0; i < kChorusTaps; ++i)
        {
            out[i] = lanes[i];
        }
    }
    int library = 0;
    for (int i = 0; i < kChorusTaps; ++i)
    {
        if ((open >> i) & 1u)
        {
            out[i] = ChorusLibrary(angle[i], depth, len);
            ++library;
        }
    }
    return library;
}
} // namespace

int PwmBreakpoints(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                   float (&out)[kOscCount])
{
    return Pwm(gTrigKernels.pwm, phase, amount, out);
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

int ChorusTapLengthsSse2(const double (&angle)[kChorusTaps], float depth, std::int32_t len,
                         float (&out)[kChorusTaps])
{
    return Chorus(ChorusSse2, angle, depth, len, out);
}

void TrigLaneValues(const double (&x)[4], double (&sine)[4], double (&cosine)[4])
{
    using D = Lanes<2>::D;
    static_assert(kSlots == 4);
    for (int j = 0; j < kSlots; j += 2)
    {
        D xs;
        std::memcpy(&xs, x + j, sizeof(xs));
        const D s = SineLanes<2>(xs, 0);
        const D c = SineLanes<2>(xs, 1);
        std::memcpy(sine + j, &s, sizeof(s));
        std::memcpy(cosine + j, &c, sizeof(c));
    }
}
