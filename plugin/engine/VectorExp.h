// Vector ln and exp in double lanes with proven error bounds.
#pragma once

#include "plugin/engine/DoubleLanes.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace qv::vexp
{

// Each step runs over kChains independent vectors, so that their Horner chains overlap
// instead of each waiting on its own latency.
inline constexpr int kChains = 4;
// Lanes per vector register.
inline constexpr int kSse2Lanes = 2;
inline constexpr int kAvx2Lanes = 4;

// The proofs below assume rounding to nearest (RoundsToNearest).
inline constexpr double kLn2Hi = 6.93147180369123816490e-01; // 32 bits: k * kLn2Hi is exact
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kInvLn2 = 1.44269504088896338700e+00;

// ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716: the series to s^17 leaves 1e-15.
inline constexpr double kAtanhSeries[] = {1.0 / 17, 1.0 / 15, 1.0 / 13, 1.0 / 11, 1.0 / 9,
                                          1.0 / 7,  1.0 / 5,  1.0 / 3,  1.0};
// e^r for |r| <= ln 2 / 2: Taylor to r^11 leaves 1.3e-14.
inline constexpr double kExpSeries[] = {1.0 / 39916800, 1.0 / 3628800, 1.0 / 362880,
                                        1.0 / 40320,    1.0 / 5040,    1.0 / 720,
                                        1.0 / 120,      1.0 / 24,      1.0 / 6,
                                        1.0 / 2,        1.0,           1.0};

using qv::lanes::Lanes;
using qv::lanes::RoundedToFloat;

#define QV_EACH_CHAIN _Pragma("GCC unroll 4") for (int u = 0; u < ::qv::vexp::kChains; ++u)

template <typename V, std::size_t N>
QV_LANES_INLINE void Horner(const V (&x)[kChains], const double (&c)[N], V (&p)[kChains])
{
    QV_EACH_CHAIN
    {
        p[u] = x[u] * c[0] + c[1];
    }
#pragma GCC unroll 16
    for (std::size_t j = 2; j < N; ++j)
    {
        QV_EACH_CHAIN
        {
            p[u] = p[u] * x[u] + c[j];
        }
    }
}

// ln x for doubles holding positive normal floats; relative error below 2e-15.
template <int W>
QV_LANES_INLINE void LogLanes(const typename Lanes<W>::D (&x)[kChains],
                              typename Lanes<W>::D (&ln)[kChains])
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    constexpr std::uint64_t kOne = 0x3ff0000000000000;
    constexpr std::uint64_t kSqrtHalf = 0x3fe6a09e00000000; // just below sqrt(1/2)
    constexpr std::uint64_t kMantissa = 0x000fffffffffffff;
    constexpr std::uint64_t kIntegerBits = 0x4330000000000000; // 2^52: integers in the mantissa
    D e[kChains];
    D s[kChains];
    D z[kChains];
    QV_EACH_CHAIN
    {
        // x = 2^e m with m in [sqrt(1/2), sqrt(2)); m - 1 and m + 1 are exact for a float's m.
        const L bits = std::bit_cast<L>(x[u]) + (kOne - kSqrtHalf);
        e[u] = std::bit_cast<D>((bits >> 52) | kIntegerBits) - (4503599627370496.0 + 1023.0);
        const D m = std::bit_cast<D>((bits & kMantissa) + kSqrtHalf);
        s[u] = (m - 1.0) / (m + 1.0);
        z[u] = s[u] * s[u];
    }
    D series[kChains];
    Horner(z, kAtanhSeries, series);
    QV_EACH_CHAIN
    {
        const D lnm = (s[u] + s[u]) * series[u];
        ln[u] = e[u] * kLn2Hi + (lnm + e[u] * kLn2Lo);
    }
}

// e^t for |t| <= 130 in round-to-nearest mode; relative error below 2e-14. With |k| <= 188
// the products k * kLn2Hi are exact, t - k * kLn2Hi is exact (Sterbenz), and the scale is a
// normal power of two, so the error is the series' and its roundings', whatever t's sign.
template <int W>
QV_LANES_INLINE void ExpLanes(const typename Lanes<W>::D (&t)[kChains],
                              typename Lanes<W>::D (&out)[kChains])
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    // Adding 1.5 * 2^52 rounds to an integer k, held in the low bits.
    constexpr double kRoundShift = 6755399441055744.0;
    D r[kChains];
    L scale[kChains];
    QV_EACH_CHAIN
    {
        const D shifted = t[u] * kInvLn2 + kRoundShift;
        const D k = shifted - kRoundShift;
        r[u] = (t[u] - k * kLn2Hi) - k * kLn2Lo;
        scale[u] = (std::bit_cast<L>(shifted) + 1023) << 52;
    }
    Horner(r, kExpSeries, out);
    QV_EACH_CHAIN
    {
        out[u] = out[u] * std::bit_cast<D>(scale[u]);
    }
}

} // namespace qv::vexp

#pragma GCC diagnostic pop

