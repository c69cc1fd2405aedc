// Pow2 in vector lanes: exp of the same double argument by VectorExp's series, kept where its
// error bound leaves only one float, the library's; the other arguments take the library.
#include "plugin/engine/Pow2Lanes.h"

#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/VectorExp.h"

#include <bit>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

using qv::lanes::HasAvx2;
using qv::lanes::Lanes;
using qv::lanes::RoundedToFloat;
using qv::vexp::ExpLanes;
using qv::vexp::kAvx2Lanes;
using qv::vexp::kChains;
using qv::vexp::kSse2Lanes;

// Pow2's rounded ln 2, times which the argument widens alike.
constexpr double kLn2 = 0.6931472;
// Powers of larger exponents near or leave the floats' normal range: the library takes them,
// and so flush-to-zero and gradual underflow are the library's alone.
constexpr double kLargestExponent = 80.0;
// ExpLanes is good to 2e-14 relative, the library's exp to a few 1e-16: a float that both
// ends of this interval round to is the library's too.
constexpr double kBound = 1e-12;

static_assert(kPow2BatchRoom % (kSse2Lanes * kChains) == 0
              && kPow2BatchRoom % (kAvx2Lanes * kChains) == 0);

using Pow2Kernel = bool (*)(const float*, float*, int, std::int64_t*);

// Arguments 0..n-1, rounded up to whole groups of W * kChains; miss[i] is set where the bound
// leaves the float open or the argument is out of range. Answers whether any was.
template <int W>
QV_LANES_INLINE bool Pow2Lanes(const float* x, float* out, int n, std::int64_t* miss)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    using F = typename Lanes<W>::F;
    L missed = {};
    for (int j = 0; j < n; j += W * kChains)
    {
        D t[kChains];
        L outside[kChains];
        QV_EACH_CHAIN
        {
            F f;
            std::memcpy(&f, x + j + u * W, sizeof(f));
            const D v = kLn2 * __builtin_convertvector(f, D);
            // NaN compares false: it is outside.
            const L inside =
                std::bit_cast<L>((v >= -kLargestExponent) & (v <= kLargestExponent));
            outside[u] = ~inside;
            t[u] = std::bit_cast<D>(std::bit_cast<L>(v) & inside);
        }
        D e[kChains];
        ExpLanes<W>(t, e);
        QV_EACH_CHAIN
        {
            const D bound = e[u] * kBound;
            const D low = RoundedToFloat<W>(e[u] - bound);
            const L open = std::bit_cast<L>(low != RoundedToFloat<W>(e[u] + bound));
            const L left = open | outside[u];
            std::memcpy(miss + j + u * W, &left, sizeof(left));
            missed |= left;
            const F rounded = __builtin_convertvector(e[u], F);
            std::memcpy(out + j + u * W, &rounded, sizeof(rounded));
        }
    }
    bool any = false;
    for (int l = 0; l < W; ++l)
    {
        any = any || missed[l] != 0;
    }
    return any;
}

bool Pow2Sse2(const float* x, float* out, int n, std::int64_t* miss)
{
    return Pow2Lanes<kSse2Lanes>(x, out, n, miss);
}

__attribute__((target("avx2"))) bool Pow2Avx2(const float* x, float* out, int n,
                                              std::int64_t* miss)
{
    return Pow2Lanes<kAvx2Lanes>(x, out, n, miss);
}

Pow2Kernel gPow2Kernel = HasAvx2() ? Pow2Avx2 : Pow2Sse2;

} // namespace

void Pow2Batch(const float* x, float* out, int n)
{
    // The series' bound holds when rounding to nearest.
    if (!RoundsToNearest())
    {
        for (int i = 0; i < n; ++i)
        {
            out[i] = Pow2(x[i]);
        }
        return;
    }
    std::int64_t miss[kPow2BatchRoom];
    if (gPow2Kernel(x, out, n, miss))
    {
        for (int i = 0; i < n; ++i)
        {
            if (miss[i] != 0)
            {
                out[i] = Pow2(x[i]);
            }
        }
    }
}

bool SelectPow2Kernel(bool avx2)
{
    if (avx2 && !HasAvx2())
    {
        return false;
    }
    gPow2Kernel = avx2 ? Pow2Avx2 : Pow2Sse2;
    return true;
}

bool Pow2KernelAvx2()
{
    return gPow2Kernel == Pow2Avx2;
}
