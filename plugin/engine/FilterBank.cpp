// The filter bank: coefficient design per slot, and the per-sample code of the 13 types.
#include "plugin/engine/FilterBank.h"

#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/NumericRoutines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace
{

enum FilterType : std::int32_t
{
    kOff = 0,
    kLowpass12 = 1,
    kHighpass12 = 2,
    kBandpass12 = 3,
    kBandreject12 = 4,
    kLowpass24 = 5,
    kHighpass24 = 6,
    kBandpass24 = 7,
    kBandreject24 = 8,
    kRingMod = 9,
    kTunedRingMod = 10,
    kComb = 11,
    kComb2 = 12,
};

// FilterSampleAt takes types 1..4 as the biquads.
static_assert(kLowpass12 == 1 && kHighpass12 == 2 && kBandpass12 == 3 && kBandreject12 == 4);
// LadderValue takes types 5..8 in this order.
static_assert(kLowpass24 == 5 && kHighpass24 == 6 && kBandpass24 == 7 && kBandreject24 == 8);

constexpr float kEps = 1e-15f;
// The design's own rounded constants, not exact pi.
constexpr double kPiRounded = 3.14159;
constexpr double kTwoPiRounded = 6.28318;
constexpr double kSqrt8 = 2.8284271247461903;
constexpr std::int32_t kMinCombDelay = 2;
constexpr std::int32_t kMaxCombDelay = 8190;
constexpr std::uint32_t kCombMask = kCombRingLength - 1;
constexpr std::uint32_t kRingPhaseMask = kWaveTableLength - 1;
static_assert((kCombRingLength & (kCombRingLength - 1)) == 0, "comb ring is masked");
static_assert(kMaxCombDelay < kCombRingLength, "a comb echo must stay inside its ring");
static_assert(kWaveTableLength == 65536, "the ring modulator runs a 16-bit phase");

bool ValidSlot(int slot)
{
    return slot >= 0 && slot < kNumFilterSlots;
}

void ClearCombRings(FilterSlot& f)
{
    std::fill(std::begin(f.CombIn), std::end(f.CombIn), 0.0f);
    std::fill(std::begin(f.CombOut), std::end(f.CombOut), 0.0f);
}

// Slot is a FilterSlot, or a copy of its ladder fields held in registers over a run.
template <class Slot>
[[gnu::always_inline]] inline float Ladder(Slot& f, float x)
{
    LadderStages st = {f.LadderOldX, f.LadderY1, f.LadderY2, f.LadderY3, f.LadderY4};
    const float y = LadderValue(f.SlotType, f.LadderR, f.LadderK, f.LadderP, st, x);
    f.LadderOldX = st.OldX;
    f.LadderY1 = st.Y1;
    f.LadderY2 = st.Y2;
    f.LadderY3 = st.Y3;
    f.LadderY4 = st.Y4;
    return y;
}

[[gnu::always_inline]] inline float RingModulator(const EngineState& s, FilterSlot& f, float x)
{
    // unsigned and masked: any increment keeps the phase inside the table
    const std::uint32_t phase =
        (static_cast<std::uint32_t>(f.RingPhase) + static_cast<std::uint32_t>(f.RingInc))
        & kRingPhaseMask;
    f.RingPhase = static_cast<std::int32_t>(phase);
    const float sine = s.WaveTable[0][phase];
    return ((1.0f - f.RingMix) + f.RingMix * sine) * x + kEps;
}

float CombFilter(FilterSlot& f, float x)
{
    const std::uint32_t write = (static_cast<std::uint32_t>(f.CombWriteIdx) + 1u) & kCombMask;
    f.CombWriteIdx = static_cast<std::int32_t>(write);
    f.CombIn[write] = x;
    const std::uint32_t read = (write - static_cast<std::uint32_t>(f.CombDelay)) & kCombMask;
    const float y = f.CombOut[read] * f.CombFeedback + f.CombIn[read] + kEps;
    f.CombOut[write] = y;
    return y;
}

// Taylor series in z = x^2, lowest power first: sin x / x to z^8, cos x to z^9. At x = 1.3
// the first terms left out are 1.2e-15 (sine) and 7.8e-17 (cosine), and the rounded steps on
// values below 2 add under 4e-15: with the library within an ulp, the sum stays 180 times
// below kDesignTrigBound.
constexpr double kSinSeries[] = {1.0,
                                 -1.0 / 6.0,
                                 1.0 / 120.0,
                                 -1.0 / 5040.0,
                                 1.0 / 362880.0,
                                 -1.0 / 39916800.0,
                                 1.0 / 6227020800.0,
                                 -1.0 / 1307674368000.0,
                                 1.0 / 355687428096000.0};
constexpr double kCosSeries[] = {1.0,
                                 -1.0 / 2.0,
                                 1.0 / 24.0,
                                 -1.0 / 720.0,
                                 1.0 / 40320.0,
                                 -1.0 / 3628800.0,
                                 1.0 / 479001600.0,
                                 -1.0 / 87178291200.0,
                                 1.0 / 20922789888000.0,
                                 -1.0 / 6402373705728000.0};

// Powers of z for Estrin's scheme: terms in pairs, then pairs of pairs, so that the chain of
// dependent steps is half as long as Horner's; the design waits on it.
struct Powers
{
    double z;
    double z2;
    double z4;
    double z8;
};

Powers PowersOf(double x)
{
    Powers p{};
    p.z = x * x;
    p.z2 = p.z * p.z;
    p.z4 = p.z2 * p.z2;
    p.z8 = p.z4 * p.z4;
    return p;
}

double SinSeries(const Powers& p)
{
    const double* c = kSinSeries;
    const double q0 = c[0] + c[1] * p.z;
    const double q1 = c[2] + c[3] * p.z;
    const double q2 = c[4] + c[5] * p.z;
    const double q3 = c[6] + c[7] * p.z;
    const double r0 = q0 + q1 * p.z2;
    const double r1 = q2 + q3 * p.z2;
    return (r0 + r1 * p.z4) + c[8] * p.z8;
}

double CosSeries(const Powers& p)
{
    const double* c = kCosSeries;
    const double q0 = c[0] + c[1] * p.z;
    const double q1 = c[2] + c[3] * p.z;
    const double q2 = c[4] + c[5] * p.z;
    const double q3 = c[6] + c[7] * p.z;
    const double q4 = c[8] + c[9] * p.z;
    const double r0 = q0 + q1 * p.z2;
    const double r1 = q2 + q3 * p.z2;
    return (r0 + r1 * p.z4) + q4 * p.z8;
}

// The 12 dB band-pass without the library's sine and cosine. Each of the three lies within
// kDesignTrigBound of the designs' own; the formula, carried out in the same rounded
// operations at the ends of those intervals, bounds what it gives at the library's values, as
// each rounded operation is monotonic in each operand of fixed sign. Where every coefficient's
// interval rounds to one float, that float is the formula's: the answer is then true and the
// coefficients are the lower ends. Otherwise (and for angles past kDesignAngle, NaN, or any
// rounding but to nearest) it is false and the library formula runs.
#if defined(__SSE2__)
// The lower and upper ends side by side, each lane in the order and rounding of the scalar
// version below; the sine series of both angles run in one pair of lanes. Where it answers
// true, it has stored the slot's coefficients as CalcFilterCoeffs would. Inline: each build
// of the design takes it in its own encoding.
[[gnu::always_inline]] inline bool FastBandpass12(double w, double wb, FilterSlot& f)
{
    const double x = kPiRounded * wb;
    const double half = 0.5 * (kTwoPiRounded * w); // exact: a power of two
    if (!(x >= 0.0 && x <= kDesignAngle && half >= 0.0 && half <= kDesignAngle)
        || !RoundsToNearest())
    {
        return false;
    }
    const __m128d angles = _mm_setr_pd(x, half);
    const __m128d z = _mm_mul_pd(angles, angles);
    const __m128d z2 = _mm_mul_pd(z, z);
    const __m128d z4 = _mm_mul_pd(z2, z2);
    const __m128d z8 = _mm_mul_pd(z4, z4);
    const auto term = [&](int k) {
        return _mm_add_pd(_mm_set1_pd(kSinSeries[k]),
                          _mm_mul_pd(_mm_set1_pd(kSinSeries[k + 1]), z));
    };
    const __m128d r0 = _mm_add_pd(term(0), _mm_mul_pd(term(2), z2));
    const __m128d r1 = _mm_add_pd(term(4), _mm_mul_pd(term(6), z2));
    const __m128d series = _mm_add_pd(_mm_add_pd(r0, _mm_mul_pd(r1, z4)),
                                      _mm_mul_pd(_mm_set1_pd(kSinSeries[8]), z8));
    const __m128d sines = _mm_mul_pd(angles, series);
    // CosSeries of x, its pairs of terms side by side: lanes q0 q2, q1 q3, then r0 r1.
    const __m128d zx = _mm_unpacklo_pd(z, z);
    const __m128d evens = _mm_add_pd(_mm_setr_pd(kCosSeries[0], kCosSeries[4]),
                                     _mm_mul_pd(_mm_setr_pd(kCosSeries[1], kCosSeries[5]), zx));
    const __m128d odds = _mm_add_pd(_mm_setr_pd(kCosSeries[2], kCosSeries[6]),
                                    _mm_mul_pd(_mm_setr_pd(kCosSeries[3], kCosSeries[7]), zx));
    const __m128d rs = _mm_add_pd(evens, _mm_mul_pd(odds, _mm_unpacklo_pd(z2, z2)));
    const double zs = _mm_cvtsd_f64(z);
    const double q4 = kCosSeries[8] + kCosSeries[9] * zs;
    const double cr1 = _mm_cvtsd_f64(_mm_unpackhi_pd(rs, rs));
    const double cx = (_mm_cvtsd_f64(rs) + cr1 * _mm_cvtsd_f64(z4)) + q4 * _mm_cvtsd_f64(z8);
    const double sx = _mm_cvtsd_f64(sines);
    const double sh = _mm_cvtsd_f64(_mm_unpackhi_pd(sines, sines));
    // cos 2h = 1 - 2 sin^2 h: the sine's error, doubled twice, stays 35 times below the bound.
    const double cy = 1.0 - 2.0 * (sh * sh);
    constexpr double e = kDesignTrigBound;
    const __m128d lowHigh = _mm_setr_pd(-e, e);
    const __m128d highLow = _mm_setr_pd(e, -e);
    // The cosine of x is above 0.26 and the sine's denominator above 0: c is positive, and
    // grows with the cosine and falls with the sine; g falls with c. Lanes: low end, high end.
    const __m128d c = _mm_div_pd(
        _mm_add_pd(_mm_set1_pd(cx), lowHigh),
        _mm_add_pd(_mm_add_pd(_mm_set1_pd(sx), highLow), _mm_set1_pd(0.005)));
    const __m128d cSwapped = _mm_shuffle_pd(c, c, 1);
    const __m128d g = _mm_div_pd(_mm_set1_pd(1.0), _mm_add_pd(_mm_set1_pd(1.001), cSwapped));
    const __m128d gSwapped = _mm_shuffle_pd(g, g, 1);
    const __m128d d = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(2.0), _mm_add_pd(_mm_set1_pd(cy), lowHigh)),
                                 _mm_set1_pd(kDenormalOffset));
    const __m128d dSwapped = _mm_shuffle_pd(d, d, 1);
    const __m128d sign = _mm_set1_pd(-0.0);
    const double dLo = _mm_cvtsd_f64(d);
    const double dHi = _mm_cvtsd_f64(dSwapped);
    __m128d a1s;
    if (dLo >= 0.0)
    {
        a1s = _mm_mul_pd(_mm_mul_pd(_mm_xor_pd(cSwapped, sign), dSwapped), gSwapped);
    }
    else if (dHi <= 0.0)
    {
        a1s = _mm_mul_pd(_mm_mul_pd(_mm_xor_pd(c, sign), dSwapped), g);
    }
    else
    {
        return false;
    }
    const __m128d es = _mm_sub_pd(c, _mm_set1_pd(1.0));
    const double eLo = _mm_cvtsd_f64(es);
    const double eHi = _mm_cvtsd_f64(_mm_unpackhi_pd(es, es));
    __m128d a2s;
    if (eLo >= 0.0)
    {
        a2s = _mm_mul_pd(es, g);
    }
    else if (eHi <= 0.0)
    {
        a2s = _mm_mul_pd(es, gSwapped);
    }
    else
    {
        return false;
    }
    // Each end plus the offset, rounded to float, the two ends' bits compared.
    const __m128d offset = _mm_set1_pd(kDenormalOffset);
    const __m128d minusG = _mm_xor_pd(gSwapped, sign);
    const __m128 gains = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(g, offset)),
                                       _mm_cvtpd_ps(_mm_add_pd(minusG, offset)));
    const __m128 poles = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(a1s, offset)),
                                       _mm_cvtpd_ps(_mm_add_pd(a2s, offset)));
    const __m128i gainBits = _mm_castps_si128(gains);
    const __m128i poleBits = _mm_castps_si128(poles);
    const __m128i same = _mm_and_si128(
        _mm_cmpeq_epi32(gainBits, _mm_shuffle_epi32(gainBits, _MM_SHUFFLE(2, 3, 0, 1))),
        _mm_cmpeq_epi32(poleBits, _mm_shuffle_epi32(poleBits, _MM_SHUFFLE(2, 3, 0, 1))));
    if (_mm_movemask_epi8(same) != 0xFFFF)
    {
        return false;
    }
    // The lower ends; b1 and a0 are 0 in this design.
    alignas(16) float gain[4];
    alignas(16) float pole[4];
    _mm_store_ps(gain, gains);
    _mm_store_ps(pole, poles);
    const float zero = static_cast<float>(kDenormalOffset);
    f.BiquadB[0] = gain[0];
    f.BiquadB[1] = zero;
    f.BiquadB[2] = gain[3];
    f.BiquadA[0] = zero;
    f.BiquadA[1] = pole[0];
    f.BiquadA[2] = pole[2];
    return true;
}
#else
// The float that x + kDenormalOffset rounds to, as bits.
std::uint32_t StoredBits(double x)
{
    return FloatBits(static_cast<float>(x + kDenormalOffset));
}

bool FastBandpass12(double w, double wb, double& b0, double& b2, double& a1, double& a2)
{
    const double x = kPiRounded * wb;
    const double half = 0.5 * (kTwoPiRounded * w); // exact: a power of two
    if (!(x >= 0.0 && x <= kDesignAngle && half >= 0.0 && half <= kDesignAngle)
        || !RoundsToNearest())
    {
        return false;
    }
    double sx;
    double cx;
    DesignSinCos(x, sx, cx);
    const double sh = half * SinSeries(PowersOf(half));
    // cos 2h = 1 - 2 sin^2 h: the sine's error, doubled twice, stays 35 times below the bound.
    const double cy = 1.0 - 2.0 * (sh * sh);
    constexpr double e = kDesignTrigBound;
    // The cosine of x is above 0.26 and the sine's denominator above 0: c is positive, and
    // grows with the cosine and falls with the sine; g falls with c.
    const double cLo = (cx - e) / ((sx + e) + 0.005);
    const double cHi = (cx + e) / ((sx - e) + 0.005);
    const double gLo = 1.0 / (1.001 + cHi);
    const double gHi = 1.0 / (1.001 + cLo);
    const double dLo = 2.0 * (cy - e) + kDenormalOffset;
    const double dHi = 2.0 * (cy + e) + kDenormalOffset;
    double a1Lo;
    double a1Hi;
    if (dLo >= 0.0)
    {
        a1Lo = -cHi * dHi * gHi;
        a1Hi = -cLo * dLo * gLo;
    }
    else if (dHi <= 0.0)
    {
        a1Lo = -cLo * dHi * gLo;
        a1Hi = -cHi * dLo * gHi;
    }
    else
    {
        return false;
    }
    const double eLo = cLo - 1.0;
    const double eHi = cHi - 1.0;
    double a2Lo;
    double a2Hi;
    if (eLo >= 0.0)
    {
        a2Lo = eLo * gLo;
        a2Hi = eHi * gHi;
    }
    else if (eHi <= 0.0)
    {
        a2Lo = eLo * gHi;
        a2Hi = eHi * gLo;
    }
    else
    {
        return false;
    }
    if (StoredBits(gLo) != StoredBits(gHi) || StoredBits(-gHi) != StoredBits(-gLo)
        || StoredBits(a1Lo) != StoredBits(a1Hi) || StoredBits(a2Lo) != StoredBits(a2Hi))
    {
        return false;
    }
    b0 = gLo;
    b2 = -gLo;
    a1 = a1Lo;
    a2 = a2Lo;
    return true;
}

#endif

} // namespace

void DesignSinCos(double x, double& sine, double& cosine)
{
    const Powers p = PowersOf(x);
    sine = x * SinSeries(p);
    cosine = CosSeries(p);
}

void ClearFilterHistory(FilterSlot& f)
{
    std::fill(std::begin(f.BiquadX), std::end(f.BiquadX), 0.0f);
    std::fill(std::begin(f.BiquadY), std::end(f.BiquadY), 0.0f);
    f.LadderOldX = 0.0f;
    f.LadderY1 = 0.0f;
    f.LadderY2 = 0.0f;
    f.LadderY3 = 0.0f;
    f.LadderY4 = 0.0f;
}

namespace
{
#if defined(__SSE2__)
// Which build the filter runs and the designs take: the AVX2 one wherever the processor has it.
bool gFilterRunAvx2 = qv::lanes::HasAvx2();
#endif

// CalcFilterCoeffs, inlined into each build.
[[gnu::always_inline]] inline void Design(EngineState& s, int slot, int type, float cutoff,
                                          float q)
{
    if (!ValidSlot(slot))
    {
        return;
    }
    FilterSlot& f = s.Slots[slot];
    if (type < kOff || type > kComb2)
    {
        type = kOff;
    }
    if (type != f.SlotType)
    {
        ClearFilterHistory(f);
        f.SlotType = type;
    }

    // The limits below let NaN through; Q is declared 0..1.
    if (std::isnan(cutoff))
    {
        cutoff = 0.0f;
    }
    q = std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, 1.0f);

    const float sr = s.EngineSampleRate;
    float fc = cutoff + 1.0f;
    float qc = q + 0.001f;
    if (qc > 0.999f)
    {
        qc = 0.999f;
    }
    if (fc > 0.4f * sr)
    {
        fc = 0.4f * sr;
    }
    if (fc < 20.0f)
    {
        fc = 20.0f;
    }
    const double w = static_cast<double>(fc) / sr + kDenormalOffset;
    const double wb = static_cast<double>(qc) * fc / sr;

    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    switch (type)
    {
    case kLowpass12:
    {
        const double c = std::cos(kPiRounded * w) / (std::sin(kPiRounded * w) + 0.005);
        const double e = kSqrt8 * std::fabs(1.0 - qc);
        const double g = 1.0 / (e * c + 1.001 + c * c);
        b0 = g;
        b1 = 2.0 * g;
        b2 = g;
        a1 = (1.0 - c * c) * 2.0 * g;
        a2 = (1.0 - e * c + c * c) * g;
        break;
    }
    case kHighpass12:
    {
        const double c = std::sin(kPiRounded * w) / (std::cos(kPiRounded * w) + 0.005);
        const double e = kSqrt8 * std::fabs(1.0 - qc);
        const double g = 1.0 / (e * c + 1.0001 + c * c);
        b0 = g;
        b1 = -2.0 * g;
        b2 = g;
        a1 = (c * c - 1.0) * 2.0 * g;
        a2 = (1.0 - e * c + c * c) * g;
        break;
    }
    case kBandpass12:
    {
#if defined(__SSE2__)
        if (FastBandpass12(w, wb, f))
        {
            return;
        }
#else
        if (FastBandpass12(w, wb, b0, b2, a1, a2))
        {
            break;
        }
#endif
        const double c = std::cos(kPiRounded * wb) / (std::sin(kPiRounded * wb) + 0.005);
        const double d = 2.0 * std::cos(kTwoPiRounded * w) + kDenormalOffset;
        const double g = 1.0 / (1.001 + c);
        b0 = g;
        b1 = 0.0;
        b2 = -g;
        a1 = -c * d * g;
        a2 = (c - 1.0) * g;
        break;
    }
    case kBandreject12:
    {
        const double c = std::sin(kPiRounded * wb) / (std::cos(kPiRounded * wb) + 0.005);
        const double d = 2.0 * std::cos(kTwoPiRounded * w);
        const double g = 1.0 / (1.0001 + c);
        b0 = g;
        b1 = -d * g;
        b2 = g;
        a1 = -d * g;
        a2 = (1.0 - c) * g;
        break;
    }
    case kLowpass24:
    case kHighpass24:
    case kBandpass24:
    case kBandreject24:
    {
        // resonance limited toward the top of the range
        double ql = qc;
        if (1.0 - 1.8 * w < ql)
        {
            ql = 1.0 - 1.8 * w;
        }
        const double f2 = 2.0 * w;
        f.LadderK = static_cast<float>(3.6 * f2 - 1.6 * f2 * f2 - 1.0);
        f.LadderP = static_cast<float>((static_cast<double>(f.LadderK) + 1.0) * 0.5);
        f.LadderR = static_cast<float>(std::exp(1.0 - f.LadderP) * ql * 1.38);
        break;
    }
    case kRingMod:
    case kTunedRingMod:
        f.RingInc = FastFloor(static_cast<float>(65535.0 * fc / sr));
        f.RingMix = qc;
        break;
    case kComb:
    case kComb2:
        f.CombDelay = std::clamp(FastFloor(static_cast<float>(sr / (0.001 + fc))),
                                 kMinCombDelay, kMaxCombDelay);
        f.CombFeedback = static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(qc))));
        break;
    default:
        break;
    }

    f.BiquadB[0] = static_cast<float>(b0 + kDenormalOffset);
    f.BiquadB[1] = static_cast<float>(b1 + kDenormalOffset);
    f.BiquadB[2] = static_cast<float>(b2 + kDenormalOffset);
    f.BiquadA[0] = static_cast<float>(kDenormalOffset);
    f.BiquadA[1] = static_cast<float>(a1 + kDenormalOffset);
    f.BiquadA[2] = static_cast<float>(a2 + kDenormalOffset);
}

void DesignBase(EngineState& s, int slot, int type, float cutoff, float q)
{
    Design(s, slot, type, cutoff, q);
}

#if defined(__SSE2__)
// The same operations in the three-operand encoding, which spares the register copies of the
// double-precision steps.
__attribute__((target("avx2"))) void DesignAvx2(EngineState& s, int slot, int type,
                                                float cutoff, float q)
{
    Design(s, slot, type, cutoff, q);
}
#endif
} // namespace

void CalcFilterCoeffs(EngineState& s, int slot, int type, float cutoff, float q)
{
#if defined(__SSE2__)
    if (gFilterRunAvx2)
    {
        DesignAvx2(s, slot, type, cutoff, q);
        return;
    }
#endif
    DesignBase(s, slot, type, cutoff, q);
}

// Out of line: the callers' common case is no copy.
[[gnu::noinline]] void CopyFilterCoeffs(FilterSlot& to, const FilterSlot& from)
{
    const std::int32_t type = from.SlotType;
    if (type != to.SlotType)
    {
        ClearFilterHistory(to);
        to.SlotType = type;
    }
    // The fields each type's design writes, and no others.
    switch (type)
    {
    case kLowpass24:
    case kHighpass24:
    case kBandpass24:
    case kBandreject24:
        to.LadderK = from.LadderK;
        to.LadderP = from.LadderP;
        to.LadderR = from.LadderR;
        break;
    case kRingMod:
    case kTunedRingMod:
        to.RingInc = from.RingInc;
        to.RingMix = from.RingMix;
        break;
    case kComb:
    case kComb2:
        to.CombDelay = from.CombDelay;
        to.CombFeedback = from.CombFeedback;
        break;
    default:
        break;
    }
    // Element by element: a loop here becomes a call to memcpy.
    to.BiquadB[0] = from.BiquadB[0];
    to.BiquadB[1] = from.BiquadB[1];
    to.BiquadB[2] = from.BiquadB[2];
    to.BiquadA[0] = from.BiquadA[0];
    to.BiquadA[1] = from.BiquadA[1];
    to.BiquadA[2] = from.BiquadA[2];
}

void FilterSample(EngineState& s, int slot, float x)
{
    if (!ValidSlot(slot))
    {
        return;
    }
    FilterSlot& f = s.Slots[slot];
    float y;
    switch (f.SlotType)
    {
    case kLowpass12:
    case kHighpass12:
    case kBandpass12:
    case kBandreject12:
        y = BiquadStep(s, f, x);
        break;
    case kLowpass24:
    case kHighpass24:
    case kBandpass24:
    case kBandreject24:
        y = Ladder(f, x);
        break;
    case kRingMod:
    case kTunedRingMod:
        y = RingModulator(s, f, x);
        break;
    case kComb:
    case kComb2:
        y = CombFilter(f, x);
        break;
    default:
        y = x + kEps;
        break;
    }
    // A non-finite sample would stay in the history for good: start the slot afresh.
    if (!std::isfinite(y))
    {
        ClearFilterHistory(f);
        if (f.SlotType == kComb || f.SlotType == kComb2)
        {
            ClearCombRings(f);
        }
        y = 0.0f;
    }
    f.SlotOut = y;
}

namespace
{
// A ladder's fields of a slot of type Type, held in registers over a run of samples.
template <std::int32_t Type>
struct LadderRegisters
{
    static constexpr std::int32_t SlotType = Type;
    float LadderR;
    float LadderK;
    float LadderP;
    float LadderOldX;
    float LadderY1;
    float LadderY2;
    float LadderY3;
    float LadderY4;
};

template <std::int32_t Type>
[[gnu::always_inline]] inline LadderRegisters<Type> LadderOf(const FilterSlot& f)
{
    return {f.LadderR,  f.LadderK,  f.LadderP,  f.LadderOldX,
            f.LadderY1, f.LadderY2, f.LadderY3, f.LadderY4};
}

// The stages a run leaves, back into the slot.
template <std::int32_t Type>
[[gnu::always_inline]] inline void KeepLadder(FilterSlot& f, const LadderRegisters<Type>& l)
{
    f.LadderOldX = l.LadderOldX;
    f.LadderY1 = l.LadderY1;
    f.LadderY2 = l.LadderY2;
    f.LadderY3 = l.LadderY3;
    f.LadderY4 = l.LadderY4;
}

// Every y[k], k < kWholeEffectStretch, is finite.
[[gnu::always_inline]] inline bool WholeStretchFinite(const float* y)
{
    static_assert(kWholeEffectStretch == 8);
#if defined(__SSE2__)
    // A finite value less itself is zero; infinities and NaN give NaN.
    const __m128 low = _mm_loadu_ps(y);
    const __m128 high = _mm_loadu_ps(y + 4);
    return _mm_movemask_ps(_mm_cmpunord_ps(_mm_sub_ps(low, low), _mm_sub_ps(high, high))) == 0;
#else
    for (int k = 0; k < kWholeEffectStretch; ++k)
    {
        if (!std::isfinite(y[k]))
        {
            return false;
        }
    }
    return true;
#endif
}

// LadderLoop over a whole stretch, the steps unchecked and the outputs checked after. Where one
// is not finite it answers false, having changed nothing but y: the checked loop then runs
// from the same stages. Otherwise no step would have cleared, and the checked loop's results
// are these.
template <std::int32_t Type>
[[gnu::always_inline]] inline bool LadderWhole(FilterSlot& f, const float* x, float* y)
{
    LadderRegisters<Type> l = LadderOf<Type>(f);
#pragma GCC unroll 8
    for (int k = 0; k < kWholeEffectStretch; ++k)
    {
        y[k] = Ladder(l, x[k]);
    }
    if (!WholeStretchFinite(y)) [[unlikely]]
    {
        return false;
    }
    KeepLadder(f, l);
    f.SlotOut = y[kWholeEffectStretch - 1];
    return true;
}

#if defined(__SSE2__)
// LadderLoop over a whole stretch, its chain of stages without the 1e-15 additions: each is
// kept, before it is added, and the check after proves that none of them changed a bit (and
// so neither did the offsets of the stages' copies and OldX, added to the same values). A
// value that is not a number makes the step's last stage and so its output one too: the
// outputs' check covers those. Where either check fails, or the rounding is not to nearest,
// or the stages start below kOffsetInvisible (a decay to silence, which would fail each
// time), it answers false, having changed nothing but y, and LadderWhole runs from the same
// stages. Otherwise its results are these.
template <std::int32_t Type>
[[gnu::always_inline]] inline bool LadderQuick(FilterSlot& f, const float* x, float* y)
{
    const float r = f.LadderR;
    const float k = f.LadderK;
    const float p = f.LadderP;
    float oldX = f.LadderOldX;
    float y1 = f.LadderY1;
    float y2 = f.LadderY2;
    float y3 = f.LadderY3;
    float y4 = f.LadderY4;
    const __m128 starts = _mm_setr_ps(y1, y2, y3, kOffsetInvisible);
    const __m128 startSize = _mm_andnot_ps(_mm_set1_ps(-0.0f), starts);
    if (_mm_movemask_ps(_mm_cmpge_ps(startSize, _mm_set1_ps(kOffsetInvisible))) != 0xF
        || !RoundsToNearest())
    {
        return false;
    }
    alignas(16) float kept[5][kWholeEffectStretch];
#pragma GCC unroll 8
    for (int n = 0; n < kWholeEffectStretch; ++n)
    {
        const float x0 = x[n] - r * y4;
        const float s1 = (x0 + oldX) * p - y1 * k;
        const float s2 = (s1 + y1) * p - y2 * k;
        const float s3 = (s2 + y2) * p - y3 * k;
        const float s4 = (s3 + y3) * p - y4 * k;
        kept[0][n] = x0;
        kept[1][n] = s1;
        kept[2][n] = s2;
        kept[3][n] = s3;
        kept[4][n] = s4;
        oldX = x0;
        y1 = s1;
        y2 = s2;
        y3 = s3;
        y4 = s4;
        const float x1 = x0 - r * s4 + kEps;
        switch (Type)
        {
        case kLowpass24:
            y[n] = s4 + kEps;
            break;
        case kHighpass24:
            y[n] = x1 - s4 + kEps;
            break;
        case kBandpass24:
            y[n] = 3.0f * (s3 - s4) + kEps;
            break;
        default:
            y[n] = x1 - 3.0f * (s3 - s4) + kEps;
            break;
        }
    }
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 least = _mm_set1_ps(std::numeric_limits<float>::max());
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i)
    {
        least = _mm_min_ps(least, _mm_andnot_ps(signBit, _mm_load_ps(kept[i])));
        least = _mm_min_ps(least, _mm_andnot_ps(signBit, _mm_load_ps(kept[i] + 4)));
    }
    if (_mm_movemask_ps(_mm_cmplt_ps(least, _mm_set1_ps(kOffsetInvisible))) != 0
        || !WholeStretchFinite(y)) [[unlikely]]
    {
        return false;
    }
    f.LadderOldX = oldX;
    f.LadderY1 = y1;
    f.LadderY2 = y2;
    f.LadderY3 = y3;
    f.LadderY4 = y4;
    f.SlotOut = y[kWholeEffectStretch - 1];
    return true;
}
#endif

// Quick: LadderQuick goes first. Only the AVX2 build takes it, so that the baseline build, which
// runs where AVX2 is missing, keeps its size.
template <std::int32_t Type, bool Quick>
[[gnu::always_inline]] inline void LadderLoop(FilterSlot& f, const float* x, int count, float* y)
{
    if (count == kWholeEffectStretch)
    {
#if defined(__SSE2__)
        if (Quick && LadderQuick<Type>(f, x, y)) [[likely]]
        {
            return;
        }
#endif
        if (LadderWhole<Type>(f, x, y))
        {
            return;
        }
    }
    LadderRegisters<Type> l = LadderOf<Type>(f);
    for (int k = 0; k < count; ++k)
    {
        float v = Ladder(l, x[k]);
        if (!std::isfinite(v)) [[unlikely]]
        {
            ClearFilterHistory(f);
            l.LadderOldX = l.LadderY1 = l.LadderY2 = l.LadderY3 = l.LadderY4 = 0.0f;
            v = 0.0f;
        }
        y[k] = v;
    }
    KeepLadder(f, l);
    f.SlotOut = y[count - 1];
}

// CombFilter over a run, its write place and settings in registers.
[[gnu::always_inline]] inline void CombRun(FilterSlot& f, const float* x, int count, float* y)
{
    std::uint32_t write = static_cast<std::uint32_t>(f.CombWriteIdx);
    const std::uint32_t delay = static_cast<std::uint32_t>(f.CombDelay);
    const float feedback = f.CombFeedback;
    for (int k = 0; k < count; ++k)
    {
        write = (write + 1u) & kCombMask;
        f.CombIn[write] = x[k];
        const std::uint32_t read = (write - delay) & kCombMask;
        float v = f.CombOut[read] * feedback + f.CombIn[read] + kEps;
        f.CombOut[write] = v;
        if (!std::isfinite(v)) [[unlikely]]
        {
            ClearFilterHistory(f);
            ClearCombRings(f);
            v = 0.0f;
        }
        y[k] = v;
    }
    f.CombWriteIdx = static_cast<std::int32_t>(write);
    f.SlotOut = y[count - 1];
}

[[gnu::always_inline]] inline void RingRun(const EngineState& s, FilterSlot& f, const float* x,
                                           int count, float* y)
{
    for (int k = 0; k < count; ++k)
    {
        float v = RingModulator(s, f, x[k]);
        if (!std::isfinite(v)) [[unlikely]]
        {
            ClearFilterHistory(f);
            v = 0.0f;
        }
        y[k] = v;
    }
    f.SlotOut = y[count - 1];
}

} // namespace

namespace
{
template <bool Quick>
[[gnu::always_inline]] inline void FilterRun(EngineState& s, int slot, const float* x, int count,
                                             const HistoryRotation* rotation, float* y)
{
    FilterSlot& f = s.Slots[slot];
    switch (f.SlotType)
    {
    case kLowpass24:
        LadderLoop<kLowpass24, Quick>(f, x, count, y);
        return;
    case kHighpass24:
        LadderLoop<kHighpass24, Quick>(f, x, count, y);
        return;
    case kBandpass24:
        LadderLoop<kBandpass24, Quick>(f, x, count, y);
        return;
    case kBandreject24:
        LadderLoop<kBandreject24, Quick>(f, x, count, y);
        return;
    case kRingMod:
    case kTunedRingMod:
        RingRun(s, f, x, count, y);
        return;
    case kComb:
    case kComb2:
        CombRun(f, x, count, y);
        return;
    default:
        break;
    }
    for (int k = 0; k < count; ++k)
    {
        SetRotation(s, rotation[k]);
        FilterSample(s, slot, x[k]);
        y[k] = f.SlotOut;
    }
}

void FilterRunBase(EngineState& s, int slot, const float* x, int count,
                   const HistoryRotation* rotation, float* y)
{
    FilterRun<false>(s, slot, x, count, rotation, y);
}

#if defined(__SSE2__)
// The same scalar operations in the three-operand encoding, which spares the register copies.
__attribute__((target("avx2"))) void FilterRunAvx2(EngineState& s, int slot, const float* x,
                                                   int count, const HistoryRotation* rotation,
                                                   float* y)
{
    FilterRun<true>(s, slot, x, count, rotation, y);
}
#endif
} // namespace

bool SelectFilterRunKernel(bool avx2)
{
#if defined(__SSE2__)
    return qv::lanes::TakeAvx2(gFilterRunAvx2, avx2);
#else
    return !avx2;
#endif
}

void FilterSamples(EngineState& s, int slot, const float* x, int count,
                   const HistoryRotation* rotation, float* y)
{
    if (!ValidSlot(slot) || count < 1)
    {
        return;
    }
#if defined(__SSE2__)
    if (gFilterRunAvx2)
    {
        FilterRunAvx2(s, slot, x, count, rotation, y);
        return;
    }
#endif
    FilterRunBase(s, slot, x, count, rotation, y);
}
