// Wave tables: the built-in cycles, the user waves drawn as breakpoint shapes, the shaper
// curves and the oscillators' 4096-point copies.
#include "plugin/engine/WaveTables.h"

#include "plugin/engine/VectorExp.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

// The truncated constants the tables were defined with; kept so the tables stay as they are.
constexpr double kPi = 3.14159;
constexpr double kTwoPi = 6.28318;

constexpr int kLastTablePosition = kWaveTableLength - 1;
constexpr int kOscTableStride = kWaveTableLength / kOscTableLength;
static_assert(kOscTableStride * kOscTableLength == kWaveTableLength);

// The held components of the second noise table change with these chances per point.
constexpr double kNoise2HoldB = 0.1;
constexpr double kNoise2HoldC = 0.01;
constexpr double kNoise2HoldD = 0.001;

// Shaper curves: the wave quantised to 16 bits, mapped from -1..1 onto 0..1.
constexpr double kCurveHalfScale = 32767.0;
constexpr double kCurveOffset = 32768.0;
constexpr double kCurveFullScale = 65535.0;

int TablePosition(float time)
{
    return std::clamp(FastFloor(static_cast<float>(65535.0 * time)), 0, kLastTablePosition);
}

} // namespace

void BuildWaveTables(EngineState& s)
{
    float(&w)[kNumWaveTables][kWaveTableLength] = s.WaveTable;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    for (int i = 0; i < kWaveTableLength; ++i)
    {
        const float u = static_cast<float>(i / 65536.0);
        const double ph = static_cast<float>(kTwoPi * u);
        const double square = u < 0.5f ? -1.0 : 1.0;
        const double triangle = 1.0 - std::fabs(4.0 * u - 2.0);
        const double saw = 2.0 * u - 1.0;

        w[0][i] = static_cast<float>(std::sin(u * 2.0 * kPi));
        w[1][i] = static_cast<float>(triangle);
        w[2][i] = static_cast<float>(saw);
        w[3][i] = static_cast<float>(1.0 - 2.0 * u);
        w[4][i] = static_cast<float>(square);
        w[5][i] = static_cast<float>(square + saw);
        w[6][i] = static_cast<float>(square + triangle);
        w[7][i] = static_cast<float>((std::sin(ph) + std::sin(2.0 * ph) / 2.0
                                      + std::sin(3.0 * ph) / 4.0 + std::sin(4.0 * ph) / 8.0)
                                     / 1.41);
        w[8][i] = static_cast<float>(std::sin(ph) + std::sin(3.0 * ph) / 3.0
                                     + std::sin(5.0 * ph) / 5.0 + std::sin(7.0 * ph) / 7.0
                                     + std::sin(9.0 * ph) / 9.0);
        // Partials 1, 2, 4, 8, 10 and 32; the tenth is weighted 1/32.
        w[9][i] = static_cast<float>(
            (std::sin(2.0 * kPi * u) / 2.0 + std::sin(4.0 * kPi * u) / 4.0
             + std::sin(8.0 * kPi * u) / 8.0 + std::sin(16.0 * kPi * u) / 16.0
             + std::sin(20.0 * kPi * u) / 32.0 + std::sin(64.0 * kPi * u) / 64.0)
            * 1.5);
        w[10][i] = static_cast<float>(
            (0.54 * std::sin(ph) + std::sin(2.0 * ph) + 0.16 * std::sin(3.0 * ph)
             + 0.0189 * std::sin(4.0 * ph) + 0.093 * std::sin(7.0 * ph)
             + 0.0213 * std::sin(8.0 * ph))
            / 1.7);
        w[11][i] = static_cast<float>((std::sin(ph) + 0.8 * std::sin(7.0 * ph)
                                       + 0.6 * std::sin(9.0 * ph) + 0.4 * std::sin(13.0 * ph))
                                      / 1.9);

        // The draw order is part of the tables: noise 1, then noise 2's components.
        w[12][i] = static_cast<float>(2.0 * RandomValue(s.Random) - 1.0);
        const double a = 0.25 * RandomValue(s.Random);
        if (RandomValue(s.Random) < kNoise2HoldB)
        {
            b = 0.25 * RandomValue(s.Random);
        }
        if (RandomValue(s.Random) < kNoise2HoldC)
        {
            c = 0.25 * RandomValue(s.Random);
        }
        if (RandomValue(s.Random) < kNoise2HoldD)
        {
            d = 0.25 * RandomValue(s.Random);
        }
        w[13][i] = static_cast<float>(2.0 * (a + b + c + d) - 1.0);
    }
}

namespace
{

using namespace qv::vexp;

UserWaveKey ShapeKey(const float* p, int shape, int lastPoint)
{
    UserWaveKey key;
    key.LastPoint = std::clamp(lastPoint, 0, kShapePoints - 1);
    for (int k = 0; k <= key.LastPoint; ++k)
    {
        key.Time[k] = p[Param::PointTime(shape, k)];
        key.Level[k] = p[Param::PointLevel(shape, k)];
        if (k < key.LastPoint)
        {
            key.Curve[k] = p[Param::PointCurve(shape, k)];
        }
    }
    return key;
}

// Bitwise: equal keys give equal builds; -0 and NaN only cost a build.
bool SameKey(const UserWaveKey& x, const UserWaveKey& y)
{
    return std::memcmp(&x, &y, sizeof(UserWaveKey)) == 0;
}

// Position i of a segment from a to b, exactly as the curve law defines it.
float SegmentValue(int i, int a, int b, double la, double lb, float curve)
{
    const float f = static_cast<float>(static_cast<double>(i - a) / (b - a));
    const double y = Power(f, curve) * (lb - la) + la;
    return static_cast<float>(2.0 * y - 1.0);
}

// The fast build evaluates f^curve as exp(curve ln f) in vector lanes with a proven error bound,
// and keeps the rounded float only where the whole error interval rounds to it; the other
// positions take the library formula. Error budget, relative: LogLanes and ExpLanes are good
// to 2.2e-15 |t| + 1.9e-14 for t = curve ln f in -120..0, the library's exp(curve * log(f))
// to 3.3e-16 |t| + 2.2e-16 if log and exp are within 1 ulp. The bound, 1e-12 (1 + |t|), is
// over 40 times their sum, so a library several hundred ulps off still gives the same floats.
constexpr double kBentBound = 1e-12;
// Below this exponent the library's result is under 1e-52: the float is 0.
constexpr double kLowestExponent = -120.0;
// Larger exponents only lengthen the run of zeros; the library formula takes them.
constexpr float kLargestFastCurve = 1e6f;
// Positions per kernel call, a multiple of every block.
constexpr int kChunk = 256;
static_assert(kChunk % (kSse2Lanes * kChains) == 0 && kChunk % (kAvx2Lanes * kChains) == 0);

struct SegmentSetup
{
    int a = 0;
    double length = 0.0; // b - a
    double la = 0.0;
    double span = 0.0; // lb - la
    double curve = 0.0;
};

// Positions first..first+count-1 (count a multiple of W * kChains) of a segment; for the bent
// law, a position whose float the error bound leaves open gets miss[j] set and is left for the
// library formula. Answers whether any did.
template <int W, bool Straight>
QV_LANES_INLINE bool SegmentLanes(const SegmentSetup& g, int first, int count, float* table,
                                    std::int64_t* miss)
{
    using D = typename Lanes<W>::D;
    using L = typename Lanes<W>::L;
    D step = {};
    for (int l = 0; l < W; ++l)
    {
        step[l] = l;
    }
    L missed = {};
    for (int j = 0; j < count; j += W * kChains)
    {
        D f[kChains];
        QV_EACH_CHAIN
        {
            const D k = static_cast<double>(first + j + u * W - g.a) + step;
            f[u] = RoundedToFloat<W>(k / g.length);
        }
        D p[kChains];
        if constexpr (Straight)
        {
            // f^1 is f: exp(ln f) lies within a few double ulps of the float f.
            QV_EACH_CHAIN
            {
                p[u] = f[u];
            }
        }
        else
        {
            D t[kChains];
            D ln[kChains];
            LogLanes<W>(f, ln);
            QV_EACH_CHAIN
            {
                const D v = g.curve * ln[u];
                t[u] = v < kLowestExponent ? kLowestExponent : v;
            }
            D approx[kChains];
            ExpLanes<W>(t, approx);
            QV_EACH_CHAIN
            {
                const D bound = approx[u] * (kBentBound * (1.0 - t[u]));
                const D rounded = RoundedToFloat<W>(approx[u]);
                const L open = std::bit_cast<L>(RoundedToFloat<W>(approx[u] - bound)
                                                != RoundedToFloat<W>(approx[u] + bound));
                const L zero = std::bit_cast<L>(t[u] == kLowestExponent);
                const L left = open & ~zero;
                std::memcpy(miss + j + u * W, &left, sizeof(left));
                missed |= left;
                p[u] = std::bit_cast<D>(std::bit_cast<L>(rounded) & ~zero);
            }
        }
        QV_EACH_CHAIN
        {
            const D y = p[u] * g.span + g.la;
            const auto out = __builtin_convertvector(2.0 * y - 1.0, typename Lanes<W>::F);
            std::memcpy(table + first + j + u * W, &out, sizeof(out));
        }
    }
    bool any = false;
    for (int l = 0; l < W; ++l)
    {
        any = any || missed[l] != 0;
    }
    return any;
}

using SegmentKernel = bool (*)(const SegmentSetup&, int, int, float*, std::int64_t*);

template <bool Straight>
bool SegmentSse2(const SegmentSetup& g, int first, int count, float* table, std::int64_t* miss)
{
    return SegmentLanes<kSse2Lanes, Straight>(g, first, count, table, miss);
}

template <bool Straight>
__attribute__((target("avx2"))) bool SegmentAvx2(const SegmentSetup& g, int first, int count,
                                                 float* table, std::int64_t* miss)
{
    return SegmentLanes<kAvx2Lanes, Straight>(g, first, count, table, miss);
}

struct SegmentKernels
{
    SegmentKernel straight;
    SegmentKernel bent;
    int lanes;
};

constexpr SegmentKernels kSse2Kernels = {SegmentSse2<true>, SegmentSse2<false>, kSse2Lanes};
constexpr SegmentKernels kAvx2Kernels = {SegmentAvx2<true>, SegmentAvx2<false>, kAvx2Lanes};

using qv::lanes::HasAvx2;

SegmentKernels gSegmentKernels = HasAvx2() ? kAvx2Kernels : kSse2Kernels;


} // namespace

void RenderSegmentPlain(float timeA, float timeB, float levelA, float levelB, float curveValue,
                        float* table)
{
    const float curve = Pow2(12.0f * curveValue - 6.0f);
    const int a = TablePosition(timeA);
    const int b = TablePosition(timeB);
    const double la = levelA;
    const double lb = levelB;
    if (b == a)
    {
        table[a] = static_cast<float>(2.0 * la - 1.0);
        return;
    }
    for (int i = a; i <= b; ++i)
    {
        table[i] = SegmentValue(i, a, b, la, lb, curve);
    }
}

void RenderSegment(float timeA, float timeB, float levelA, float levelB, float curveValue,
                   float* table)
{
    const float curve = Pow2(12.0f * curveValue - 6.0f);
    const bool straight = curve == 1.0f;
    // NaN and infinite levels and curves keep the library formula, NaN payloads included.
    const bool fast = std::isfinite(levelA) && std::isfinite(levelB)
        && (straight || (curve > 0.0f && curve <= kLargestFastCurve)) && RoundsToNearest();
    const int a = TablePosition(timeA);
    const int b = TablePosition(timeB);
    if (!fast || b <= a)
    {
        RenderSegmentPlain(timeA, timeB, levelA, levelB, curveValue, table);
        return;
    }
    const double la = levelA;
    const double lb = levelB;
    const SegmentSetup g = {a, static_cast<double>(b - a), la, lb - la, curve};
    const SegmentKernels& kernels = gSegmentKernels;
    const SegmentKernel kernel = straight ? kernels.straight : kernels.bent;
    const int lanes = kernels.lanes * kChains;
    std::int64_t miss[kChunk];
    const auto run = [&](int first, int count)
    {
        if (kernel(g, first, count, table, miss))
        {
            for (int j = 0; j < count; ++j)
            {
                if (miss[j] != 0)
                {
                    table[first + j] = SegmentValue(first + j, a, b, la, lb, curve);
                }
            }
        }
    };
    table[a] = SegmentValue(a, a, b, la, lb, curve);
    int i = a + 1;
    while (b + 1 - i >= lanes)
    {
        const int count = std::min(kChunk, (b + 1 - i) / lanes * lanes);
        run(i, count);
        i += count;
    }
    if (i <= b && b - a >= lanes)
    {
        // Each position's value depends on i, a and b alone: the last lanes may repeat some.
        run(b + 1 - lanes, lanes);
        return;
    }
    for (; i <= b; ++i)
    {
        table[i] = SegmentValue(i, a, b, la, lb, curve);
    }
}

bool SelectSegmentKernel(bool avx2)
{
    if (avx2 && !HasAvx2())
    {
        return false;
    }
    gSegmentKernels = avx2 ? kAvx2Kernels : kSse2Kernels;
    return true;
}

namespace
{

// Writes the positions the key's segments cover; the others keep what they held.
void RenderUserWave(const UserWaveKey& key, float* table)
{
    for (int k = 0; k < key.LastPoint; ++k)
    {
        RenderSegment(key.Time[k], key.Time[k + 1], key.Level[k], key.Level[k + 1], key.Curve[k],
                      table);
    }
}

// The covered positions of a build of the same key, whatever the order of its segments:
// the source already holds their last writes.
void CopyCovered(const UserWaveKey& key, const float* source, float* table)
{
    for (int k = 0; k < key.LastPoint; ++k)
    {
        const int a = TablePosition(key.Time[k]);
        const int b = TablePosition(key.Time[k + 1]);
        if (b >= a)
        {
            std::copy(source + a, source + b + 1, table + a);
        }
    }
}

void FillShaperCurve(const float* table, float* curve)
{
    for (int j = 0; j < kOscTableLength; ++j)
    {
        const double value = table[kOscTableStride * j];
        const std::int32_t level = FastFloor(static_cast<float>(kCurveHalfScale * value
                                                                + kCurveOffset));
        curve[j] = static_cast<float>(level / kCurveFullScale);
    }
}

std::atomic_ref<std::uint32_t> Shared(std::uint32_t& field)
{
    return std::atomic_ref<std::uint32_t>(field);
}

// Never waits: a thread that finds the cache taken builds without it.
bool TryClaim(UserWaveCache& cache)
{
    return Shared(cache.Claim).exchange(1) == 0;
}

void Release(UserWaveCache& cache)
{
    Shared(cache.Claim).store(0);
}

// The slot holding key's build, built into the least recently used slot when none does.
const UserWaveSlot& CachedBuild(UserWaveCache& cache, const UserWaveKey& key)
{
    UserWaveSlot* oldest = &cache.Slots[0];
    for (UserWaveSlot& slot : cache.Slots)
    {
        if (slot.LastUse != 0 && SameKey(slot.Key, key))
        {
            slot.LastUse = ++cache.UseClock;
            return slot;
        }
        if (slot.LastUse < oldest->LastUse)
        {
            oldest = &slot;
        }
    }
    RenderUserWave(key, oldest->Table);
    oldest->Key = key;
    oldest->LastUse = ++cache.UseClock;
    return *oldest;
}

} // namespace

void BuildUserWave(EngineState& s, int n)
{
    if (n < 0 || n >= kNumUserWaves)
    {
        return;
    }
    DisarmCommand(s, Param::WaveRebuild(n));

    const int shape = kFirstUserWaveShape + n;
    // A snapshot: the editor may be moving points while the audio thread builds.
    const UserWaveKey key = ShapeKey(s.ParamValues, shape, s.EnvLastPoint[shape]);
    float* table = s.WaveTable[kFirstUserWaveTable + n];
    UserWaveCache& cache = s.UserWaves;
    if (!TryClaim(cache))
    {
        Shared(cache.PlainBuilds).fetch_add(1);
        RenderUserWave(key, table);
        FillShaperCurve(table, s.ShaperCurves[n]);
        Shared(cache.PlainBuilds).fetch_add(1);
        return;
    }
    const std::uint32_t stamp = Shared(cache.PlainBuilds).load();
    // The same shape again writes the same values: nothing to do unless a build without the
    // cache may have touched the table since.
    if (!SameKey(cache.Built[n], key) || cache.BuiltStamp[n] != stamp)
    {
        CopyCovered(key, CachedBuild(cache, key).Table, table);
        FillShaperCurve(table, s.ShaperCurves[n]);
        cache.Built[n] = key;
        cache.BuiltStamp[n] = stamp;
    }
    Release(cache);
}

void BuildUserWaveUncached(EngineState& s, int n)
{
    if (n < 0 || n >= kNumUserWaves)
    {
        return;
    }
    DisarmCommand(s, Param::WaveRebuild(n));
    const int shape = kFirstUserWaveShape + n;
    float* table = s.WaveTable[kFirstUserWaveTable + n];
    const float* p = s.ParamValues;
    const int lastPoint = std::clamp(s.EnvLastPoint[shape], 0, kShapePoints - 1);
    for (int k = 0; k < lastPoint; ++k)
    {
        RenderSegment(p[Param::PointTime(shape, k)], p[Param::PointTime(shape, k + 1)],
                      p[Param::PointLevel(shape, k)], p[Param::PointLevel(shape, k + 1)],
                      p[Param::PointCurve(shape, k)], table);
    }
    FillShaperCurve(table, s.ShaperCurves[n]);
}

void PrepareUserWave(EngineState& s, const float* params, int n)
{
    if (n < 0 || n >= kNumUserWaves)
    {
        return;
    }
    const int shape = kFirstUserWaveShape + n;
    const UserWaveKey key =
        ShapeKey(params, shape, BoundedPointIndex(params[Param::ShapeLastPoint(shape)]));
    UserWaveCache& cache = s.UserWaves;
    if (TryClaim(cache))
    {
        CachedBuild(cache, key);
        Release(cache);
    }
}

void CopyOscTable(EngineState& s, int osc)
{
    if (osc < 1 || osc > kOscCount)
    {
        return;
    }
    // Selections past the last table play the last table.
    const int wave = std::clamp(s.OscWaveSel[osc], 0, kNumWaveTables - 1);
    const float* source = s.WaveTable[wave];
    float* copy = s.OscTable[osc];
    for (int k = 0; k < kOscTableLength; ++k)
    {
        copy[k] = source[kOscTableStride * k];
    }
}
