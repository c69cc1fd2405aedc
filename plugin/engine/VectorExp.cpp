// Batches of Pow2 and Power through the vector exp and ln, with the library for what their
// error bounds leave open.
#include "plugin/engine/VectorExp.h"

#include "plugin/engine/NumericRoutines.h"

#include <algorithm>
#include <cstring>
#include <limits>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

using namespace qv::vexp;

// Arguments per kernel call, in both builds.
constexpr int kBatch = kBatchBlock;
static_assert(kBatch % (kAvx2Lanes * kChains) == 0 && kBatch % (kSse2Lanes * kChains) == 0);

// Pow2's own rounded ln 2: the lanes form its exponent with the same double product.
constexpr double kPow2Ln2 = 0.6931472;
// Error budget, relative: ExpLanes is good to 2e-14, glibc's exp to 1 ulp (taken as 2,
// 4.4e-16). Their sum is under 1/40 of the bound, so the interval's rounded ends lie on
// either side of the library's result, and rounding to nearest, being monotone, puts its
// float between theirs.
constexpr double kPow2Bound = 1e-12;
// For Power, t = exponent ln base: the lanes' ln adds 2.2e-15 |t|, the library's log and
// product 6.7e-16 |t|; the bound 1e-12 (1 + |t|) is again over 40 times the sum.
constexpr double kPowerBound = 1e-12;
// Within +-87 the result is a normal float and ExpLanes holds its bound.
constexpr double kFastExponent = 87.0;
// Below this the library's t is below -119.9 too: its result, under 1e-52, is the float 0.
constexpr double kZeroExponent = -120.0;
constexpr double kLeastNormal = std::numeric_limits<float>::min();
constexpr double kGreatest = std::numeric_limits<float>::max();

template <int W>
QV_LANES_INLINE typename Lanes<W>::D LoadFloats(const float* p)
{
    typename Lanes<W>::F f;
    std::memcpy(&f, p, sizeof(f));
    return __builtin_convertvector(f, typename Lanes<W>::D);
}

template <int W>
QV_LANES_INLINE void StoreFloats(typename Lanes<W>::D x, float* p)
{
    const auto f = __builtin_convertvector(x, typename Lanes<W>::F);
    std::memcpy(p, &f, sizeof(f));
}

// The lanes where the interval approx +- bound leaves the float of exp(t) open.
template <int W>
QV_LANES_INLINE typename Lanes<W>::L Undecided(typename Lanes<W>::D approx,
                                               typename Lanes<W>::D bound)
{
    using L = typename Lanes<W>::L;
    return std::bit_cast<L>(RoundedToFloat<W>(approx - bound)
                            != RoundedToFloat<W>(approx + bound));
}

// OR of the lanes: whether any is set.
template <int W>
QV_LANES_INLINE bool AnyLane(typename Lanes<W>::L x)
{
    bool any = false;
    for (int l = 0; l < W; ++l)
    {
        any = any || x[l] != 0;
    }
    return any;
}

// The kernels answer whether any of their kBatch arguments is left open.
template <int W>
QV_LANES_INLINE bool Pow2Lanes(const float* x, float* out, std::int64_t* open)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    L missed = {};
    for (int j = 0; j < kBatch; j += W * kChains)
    {
        D t[kChains];
        L fast[kChains];
        QV_EACH_CHAIN
        {
            const D tt = LoadFloats<W>(x + j + u * W) * kPow2Ln2;
            // NaN fails both tests.
            fast[u] = std::bit_cast<L>((tt >= -kFastExponent) & (tt <= kFastExponent));
            t[u] = std::bit_cast<D>(std::bit_cast<L>(tt) & fast[u]);
        }
        D approx[kChains];
        ExpLanes<W>(t, approx);
        QV_EACH_CHAIN
        {
            const L left = Undecided<W>(approx[u], approx[u] * kPow2Bound) | ~fast[u];
            std::memcpy(open + j + u * W, &left, sizeof(left));
            missed |= left;
            StoreFloats<W>(approx[u], out + j + u * W);
        }
    }
    return AnyLane<W>(missed);
}

template <int W>
QV_LANES_INLINE bool PowerLanes(const float* base, const float* exponent, float* out,
                                std::int64_t* open)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    L missed = {};
    constexpr std::uint64_t kMagnitude = 0x7fffffffffffffff;
    constexpr std::uint64_t kOneBits = 0x3ff0000000000000; // 1.0: ln 0 on the lanes left out
    for (int j = 0; j < kBatch; j += W * kChains)
    {
        D b[kChains];
        D e[kChains];
        L fast[kChains];
        QV_EACH_CHAIN
        {
            const D bd = LoadFloats<W>(base + j + u * W);
            const D ed = LoadFloats<W>(exponent + j + u * W);
            // Positive normal bases, finite exponents; Power has its own answer for 1.
            fast[u] = std::bit_cast<L>((bd >= kLeastNormal) & (bd <= kGreatest)
                                       & (ed >= -kGreatest) & (ed <= kGreatest) & (ed != 1.0));
            b[u] = std::bit_cast<D>((std::bit_cast<L>(bd) & fast[u]) | (kOneBits & ~fast[u]));
            e[u] = std::bit_cast<D>(std::bit_cast<L>(ed) & fast[u]);
        }
        D ln[kChains];
        LogLanes<W>(b, ln);
        D t[kChains];
        L inRange[kChains];
        L zero[kChains];
        QV_EACH_CHAIN
        {
            const D tt = e[u] * ln[u];
            zero[u] = std::bit_cast<L>(tt < kZeroExponent) & fast[u];
            inRange[u] = std::bit_cast<L>((tt >= -kFastExponent) & (tt <= kFastExponent));
            t[u] = std::bit_cast<D>(std::bit_cast<L>(tt) & inRange[u]);
        }
        D approx[kChains];
        ExpLanes<W>(t, approx);
        QV_EACH_CHAIN
        {
            const D magnitude = std::bit_cast<D>(std::bit_cast<L>(t[u]) & kMagnitude);
            const D bound = approx[u] * (kPowerBound * (1.0 + magnitude));
            const L decided = ~Undecided<W>(approx[u], bound) & inRange[u] & fast[u];
            const L left = ~(decided | zero[u]);
            std::memcpy(open + j + u * W, &left, sizeof(left));
            missed |= left;
            StoreFloats<W>(std::bit_cast<D>(std::bit_cast<L>(approx[u]) & ~zero[u]),
                           out + j + u * W);
        }
    }
    return AnyLane<W>(missed);
}

using Pow2Kernel = bool (*)(const float*, float*, std::int64_t*);
using PowerKernel = bool (*)(const float*, const float*, float*, std::int64_t*);

bool Pow2Sse2(const float* x, float* out, std::int64_t* open)
{
    return Pow2Lanes<kSse2Lanes>(x, out, open);
}

__attribute__((target("avx2"))) bool Pow2Avx2(const float* x, float* out, std::int64_t* open)
{
    return Pow2Lanes<kAvx2Lanes>(x, out, open);
}

bool PowerSse2(const float* base, const float* exponent, float* out, std::int64_t* open)
{
    return PowerLanes<kSse2Lanes>(base, exponent, out, open);
}

__attribute__((target("avx2"))) bool PowerAvx2(const float* base, const float* exponent,
                                               float* out, std::int64_t* open)
{
    return PowerLanes<kAvx2Lanes>(base, exponent, out, open);
}

struct BatchKernels
{
    Pow2Kernel pow2;
    PowerKernel power;
};

constexpr BatchKernels kSse2Kernels = {Pow2Sse2, PowerSse2};
constexpr BatchKernels kAvx2Kernels = {Pow2Avx2, PowerAvx2};

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

BatchKernels gBatchKernels = HasAvx2() ? kAvx2Kernels : kSse2Kernels;

} // namespace

namespace
{

// Runs the kernel over chunks of kBatch: whole chunks in place, the last one padded with
// arguments of no interest. run(first, n, open) answers whether any of its lanes is open.
template <typename Kernel>
int RunBatch(Kernel run, std::uint8_t* decided, int count)
{
    if (!RoundsToNearest())
    {
        std::fill_n(decided, std::max(count, 0), std::uint8_t{0});
        return 0;
    }
    int total = 0;
    for (int i = 0; i < count; i += kBatch)
    {
        const int n = std::min(kBatch, count - i);
        std::int64_t open[kBatch];
        if (!run(i, n, open))
        {
            std::fill_n(decided + i, n, std::uint8_t{1});
            total += n;
            continue;
        }
        for (int j = 0; j < n; ++j)
        {
            decided[i + j] = open[j] == 0 ? 1 : 0;
            total += decided[i + j];
        }
    }
    return total;
}

} // namespace

int Pow2Batch(const float* x, float* out, std::uint8_t* decided, int count)
{
    const Pow2Kernel kernel = gBatchKernels.pow2;
    return RunBatch(
        [&](int first, int n, std::int64_t* open)
        {
            if (n == kBatch)
            {
                return kernel(x + first, out + first, open);
            }
            float args[kBatch] = {};
            float results[kBatch];
            std::copy_n(x + first, n, args);
            const bool any = kernel(args, results, open);
            std::copy_n(results, n, out + first);
            // The padding's lanes are of no interest.
            return any;
        },
        decided, count);
}

int PowerBatch(const float* base, const float* exponent, float* out, std::uint8_t* decided,
               int count)
{
    const PowerKernel kernel = gBatchKernels.power;
    return RunBatch(
        [&](int first, int n, std::int64_t* open)
        {
            if (n == kBatch)
            {
                return kernel(base + first, exponent + first, out + first, open);
            }
            float bases[kBatch] = {};
            float exponents[kBatch] = {};
            float results[kBatch];
            std::copy_n(base + first, n, bases);
            std::copy_n(exponent + first, n, exponents);
            const bool any = kernel(bases, exponents, results, open);
            std::copy_n(results, n, out + first);
            return any;
        },
        decided, count);
}

bool SelectBatchLanes(bool avx2)
{
    if (avx2 && !HasAvx2())
    {
        return false;
    }
    gBatchKernels = avx2 ? kAvx2Kernels : kSse2Kernels;
    return true;
}
