// Multi-point envelopes: the breakpoint shapes prepared into point tables in samples, and the
// per-voice step through their segments, loops and sustain point.
#include "plugin/engine/Envelopes.h"

#include "plugin/engine/BeatTables.h"
#include "plugin/engine/Cadences.h"
#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/ParamTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
static_assert(kEnvSearchRoom > kShapePoints, "the search room holds every point time");

struct ParamRange
{
    int First;
    int End;
};

// Every parameter PrepareEnvelopes reads, with a few between them that it does not.
constexpr ParamRange kShapeParams[] = {
    {Param::ShapeSustain(0), Param::ShapeLastPoint(kNumShapes - 1) + 1},
    {Param::PointTime(0, 0), Param::PointTime(kNumShapes - 1, kShapePoints - 1) + 1},
    {Param::PointLevel(0, 0), Param::PointLevel(kNumShapes - 1, kShapePoints - 1) + 1},
    {Param::PointCurve(0, 0), Param::PointCurve(kNumShapes - 1, kShapePoints - 1) + 1},
};

constexpr int ShapeParamCount()
{
    int n = 0;
    for (const ParamRange& r : kShapeParams)
    {
        n += r.End - r.First;
    }
    return n;
}
static_assert(ShapeParamCount() + 3 == kShapeInputWords);

// Whether the shapes were prepared from exactly these inputs; if not, records them. The same
// bits through the same operations under the same settings give the same tables, so the
// preparation can be left out when they stand still, as they do between most blocks.
bool ShapeInputsHeld(EngineState& s)
{
    std::uint32_t* key = s.ShapeInputs;
    const std::uint32_t tail[3] = {
        FloatBits(s.EngineSampleRate), FloatBits(s.TempoBpm), FloatControl()};
    bool same = s.ShapesPrepared == 1;
    int at = 0;
    for (const ParamRange& r : kShapeParams)
    {
        const std::size_t bytes = static_cast<std::size_t>(r.End - r.First) * sizeof(float);
        same = same && std::memcmp(key + at, s.ParamValues + r.First, bytes) == 0;
        at += r.End - r.First;
    }
    same = same && std::memcmp(key + at, tail, sizeof(tail)) == 0;
    if (same)
    {
        return true;
    }
    at = 0;
    for (const ParamRange& r : kShapeParams)
    {
        const std::size_t bytes = static_cast<std::size_t>(r.End - r.First) * sizeof(float);
        std::memcpy(key + at, s.ParamValues + r.First, bytes);
        at += r.End - r.First;
    }
    std::memcpy(key + at, tail, sizeof(tail));
    s.ShapesPrepared = 1;
    return false;
}

// Which k the search "highest k below last with times[k] < pos <= times[k + 1]" answers is a
// step function of pos that moves only at the point times: tabled here per interval between
// them, from integer comparisons alone.
void TableSegments(EngineState& s, int e)
{
    const std::int32_t* times = s.EnvTimeSamples[e];
    const int last = s.EnvLastPoint[e];
    std::int32_t rising[kShapePoints];
    std::copy(times, times + last + 1, rising);
    std::sort(rising, rising + last + 1);
    const int count = static_cast<int>(std::unique(rising, rising + last + 1) - rising);
    s.EnvTimeCount[e] = count;
    double* table = s.EnvTimesRising[e];
    table[0] = -std::numeric_limits<double>::infinity();
    std::copy(rising, rising + count, table + 1);
    std::fill(table + 1 + count, table + kEnvSearchRoom + 1,
              std::numeric_limits<double>::infinity());

    std::int8_t* end = s.EnvSegmentEnd[e];
    std::fill(end, end + kEnvSearchRoom, std::int8_t{0});
    // A position in interval i (0 < i < count) lies above rising[i - 1] and at most rising[i]:
    // it is above a point time exactly when that time is at most rising[i - 1], and at most a
    // point time exactly when that time is at least rising[i]. Below all times or above them
    // no segment holds it.
    for (int i = 1; i < count; ++i)
    {
        for (int k = last - 1; k >= 0; --k)
        {
            if (times[k] <= rising[i - 1] && times[k + 1] >= rising[i])
            {
                end[i] = static_cast<std::int8_t>(k + 1);
                break;
            }
        }
    }

    // Whole numbers of samples: exact in double.
    s.EnvFirstAt[e] = static_cast<double>(times[0]);
    s.EnvLoopStartAt[e] = static_cast<double>(times[s.EnvLoopStart[e]]);
    s.EnvLoopEndAt[e] = static_cast<double>(times[s.EnvLoopEnd[e]]);
    s.EnvSpanLow[e] = static_cast<double>(rising[0]);
    s.EnvSpanHigh[e] = static_cast<double>(rising[count - 1]);

    // No position compares true with NaN, not even an infinite one.
    constexpr double kNever = std::numeric_limits<double>::quiet_NaN();
    const bool onePoint = s.EnvLoopStart[e] == s.EnvLoopEnd[e];
    s.EnvJumpAt[0][e] = kNever;
    s.EnvJumpAt[1][e] = onePoint ? s.EnvLoopStartAt[e] : kNever;
    s.EnvJumpTo[e] = static_cast<float>(times[s.EnvLoopStart[e]]);
    s.EnvWrapAt[0][e] = s.EnvLoop[e] == 0 ? s.EnvLoopEndAt[e] : kNever;
    s.EnvWrapAt[1][e] = s.EnvLoopEndAt[e];
}

// The point ending the segment that holds pos by the table of envelope e, where the voice's
// last interval does not hold it: the search counts the table's times below pos. Out of line,
// as it is rare beside the steps it would sit in.
[[gnu::noinline]] int SearchSegment(EngineState& s, int v, int e, double pos)
{
    const double* rising = s.EnvTimesRising[e];
    unsigned i = 0;
    for (unsigned half = kEnvSearchRoom / 2; half > 0; half /= 2)
    {
        i += rising[i + half] < pos ? half : 0;
    }
    s.EnvInterval[v][e] = static_cast<std::int32_t>(i);
    return s.EnvSegmentEnd[e][i];
}

// The point ending the segment that holds pos, 0 for none (NaN included). Positions mostly grow
// slowly, so the voice's last interval is tried first.
[[gnu::always_inline]] inline int SegmentEnd(EngineState& s, int v, int e, double pos)
{
    const double* rising = s.EnvTimesRising[e];
    const auto hint = static_cast<unsigned>(s.EnvInterval[v][e]) & (kEnvSearchRoom - 1);
    if (rising[hint] < pos && pos <= rising[hint + 1])
    {
        return s.EnvSegmentEnd[e][hint];
    }
    return SearchSegment(s, v, e, pos);
}
} // namespace

void PrepareEnvelopes(EngineState& s)
{
    if (ShapeInputsHeld(s))
    {
        return;
    }
    for (EnvStepMemo& memo : s.EnvStepMemos)
    {
        memo.Key = 0;
    }
    for (auto& row : s.EnvPosMemos)
    {
        for (EnvPosMemo& memo : row)
        {
            memo.Key = 0;
        }
    }
    const float* p = s.ParamValues;
    for (int shape = 0; shape < kNumShapes; ++shape)
    {
        s.EnvLoop[shape] = SwitchOnAtHalf(p[Param::ShapeSustain(shape)]) ? 1 : 0;
        // The point indices decode up to 39; a shape has points 0..19 only.
        const std::int32_t last = BoundedPointIndex(p[Param::ShapeLastPoint(shape)]);
        const std::int32_t loopStart = BoundedPointIndex(p[Param::ShapeLoopStart(shape)]);
        std::int32_t loopEnd = BoundedPointIndex(p[Param::ShapeLoopEnd(shape)]);

        const std::int32_t beat =
            BoundedChoice(p[Param::ShapeLength(shape)], kBeatDivisor, kBeatCount - 1);
        // Quarter beats in samples; the 0.01 keeps the length defined at tempo 0.
        const float length = static_cast<float>(static_cast<double>(BeatsAsc[beat]) * 15.0
                * static_cast<double>(s.EngineSampleRate)
                / (0.01 + static_cast<double>(s.TempoBpm))
            + 1.0);
        s.EnvLength[shape] = length;

        for (int k = 0; k <= last; ++k)
        {
            const float t = p[Param::PointTime(shape, k)];
            s.EnvTimeNorm[shape][k] = t;
            s.EnvTimeSamples[shape][k] = FastFloor(length * t);
            s.EnvLevel[shape][k] = p[Param::PointLevel(shape, k)];
            // Exponent 1/64 .. 64, exactly 1 at a curve value of 0.5.
            s.EnvCurve[shape][k] = MemoPow2(
                s.CurvePrepMemo[shape][k],
                static_cast<float>(12.0 * static_cast<double>(p[Param::PointCurve(shape, k)])
                    - 6.0));
        }

        if (loopStart > loopEnd)
        {
            loopEnd = loopStart;
        }
        s.EnvLastPoint[shape] = last;
        s.EnvLoopStart[shape] = loopStart;
        s.EnvLoopEnd[shape] = loopEnd;
        if (shape < kNumEnvelopes)
        {
            TableSegments(s, shape);
        }
    }
}

namespace
{
// The rest of envelope e's step from a position inside its point times. From here on the output
// follows from the position's bits and the prepared shape alone: voices that started together
// step through the same positions, one after the other.
[[gnu::always_inline]] inline void StepInSpan(EngineState& s, int v, int e, float pos)
{
    const float* norm = s.EnvTimeNorm[e];
    const float* levels = s.EnvLevel[e];
    EnvStepMemo& memo = s.EnvStepMemos[e];
    // One comparison for both the position and that the memo holds one.
    const std::uint32_t bits = FloatBits(pos);
    const std::uint64_t key = std::uint64_t{1} << 32 | bits;
    if (memo.Key == key)
    {
        if (memo.Writes == 1)
        {
            s.EnvOut[v][e] = memo.Out;
        }
        return;
    }
    // Notes started apart walk the same positions later; a multiplicative hash spreads the
    // neighbouring positions of one walk over the table.
    EnvPosMemo& seen = s.EnvPosMemos[e][(bits * 2654435761u) >> (32 - kEnvPosMemoBits)];
    const std::uint32_t seenKey = bits + 1;
    if (seen.Key == seenKey && seenKey != 0)
    {
        memo.Key = key;
        memo.Out = seen.Out;
        memo.Writes = 1;
        s.EnvOut[v][e] = seen.Out;
        return;
    }
    memo.Key = key;
    memo.Writes = 0;

    if (s.EnvFirstAt[e] == pos)
    {
        s.EnvOut[v][e] = static_cast<float>(static_cast<double>(levels[0]) + kDenormalOffset);
        memo.Out = s.EnvOut[v][e];
        memo.Writes = 1;
        seen = {seenKey, memo.Out};
        return;
    }

    const int end = SegmentEnd(s, v, e, static_cast<double>(pos));
    if (end != 0)
    {
        const int k = end - 1;
        const double x = static_cast<double>(pos) / static_cast<double>(s.EnvLength[e]);
        double f = (x - static_cast<double>(norm[k]))
            / (static_cast<double>(norm[k + 1]) - static_cast<double>(norm[k]));
        // A fractional step can stop between a point's whole-sample time and its exact time,
        // just before the segment starts; a negative base has no power, so the segment holds
        // its start level there.
        if (!(f >= 0.0))
        {
            f = 0.0;
        }
        // No memo of the power: moving positions give new fractions, and standing ones are
        // answered by the step memos above.
        const double c = Power(static_cast<float>(f), s.EnvCurve[e][k]);
        s.EnvOut[v][e] = static_cast<float>((1.0 - c) * static_cast<double>(levels[k])
            + static_cast<double>(levels[k + 1]) * c + kDenormalOffset);
        memo.Out = s.EnvOut[v][e];
        memo.Writes = 1;
        seen = {seenKey, memo.Out};
    }
    // Before a late first point or after the last one the envelope keeps its value.
}

// The step of envelope e by 'advance' samples, the block's samples times the voice's rates.
// The loop bounds of the voice's gate, EnvJumpAt and EnvWrapAt, are looked up once per voice.
[[gnu::always_inline]] inline void Step(EngineState& s, int v, int e, double advance,
                                        const double* jumpAt, const double* wrapAt)
{
    if (s.ParamValues[Param::ShapeLength(e)] == 0.0f)
    {
        s.EnvOut[v][e] = 1.0f;
        return;
    }

    float& pos = s.EnvPos[v][e];

    pos = static_cast<float>(static_cast<double>(pos) + advance);

    // Point times are compared in double: past 2^24 samples a single would round them.
    if (jumpAt[e] < pos)
    {
        pos = s.EnvJumpTo[e];
    }
    if (pos >= wrapAt[e])
    {
        pos = static_cast<float>(
            static_cast<double>(pos) - s.EnvLoopEndAt[e] + s.EnvLoopStartAt[e]);
    }

    // Outside the point times no segment holds the position, nor can the first point lie on it,
    // and the envelope keeps its value; so too for NaN. The memos answer only for the positions
    // they hold, so they may miss this one.
    if (!(static_cast<double>(pos) >= s.EnvSpanLow[e]
            && static_cast<double>(pos) <= s.EnvSpanHigh[e]))
    {
        return;
    }
    StepInSpan(s, v, e, pos);
}

// The rates every envelope of a voice multiplies, in the order the step multiplies them.
double Advance(const EngineState& s, int v)
{
    return static_cast<double>(kControlInterval) * static_cast<double>(s.CC3Scale)
        * static_cast<double>(s.EnvKey[v]) * static_cast<double>(s.LaneEnvRate);
}

#if defined(__SSE2__)
// Four steps' position advance, loop tests and span test side by side, from envelope e on, in
// the same double operations as Step: the bits of those inside their point times.
__attribute__((target("avx2"), always_inline)) inline unsigned QuarterSteps(
    EngineState& s, float* row, int e, __m256d step, const double* jumpAt, const double* wrapAt,
    __m128 off)
{
    const __m128 old = _mm_loadu_ps(row + e);
    __m256d pos = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(old), step)));
    const __m256d jump = _mm256_cmp_pd(_mm256_loadu_pd(jumpAt + e), pos, _CMP_LT_OQ);
    pos = _mm256_blendv_pd(pos, _mm256_cvtps_pd(_mm_loadu_ps(s.EnvJumpTo + e)), jump);
    const __m256d wrap = _mm256_cmp_pd(pos, _mm256_loadu_pd(wrapAt + e), _CMP_GE_OQ);
    const __m256d wrapped = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_sub_pd(pos, _mm256_loadu_pd(s.EnvLoopEndAt + e)),
        _mm256_loadu_pd(s.EnvLoopStartAt + e))));
    pos = _mm256_blendv_pd(pos, wrapped, wrap);
    const __m256d span =
        _mm256_and_pd(_mm256_cmp_pd(pos, _mm256_loadu_pd(s.EnvSpanLow + e), _CMP_GE_OQ),
                      _mm256_cmp_pd(pos, _mm256_loadu_pd(s.EnvSpanHigh + e), _CMP_LE_OQ));
    // Each position is a float's value, so rounding it back is exact.
    const __m128 stepped = _mm256_cvtpd_ps(pos);
    _mm_storeu_ps(row + e, _mm_blendv_ps(stepped, old, off));
    return static_cast<unsigned>(_mm256_movemask_pd(span));
}

// The eight steps' common part in two quarters; answers the envelopes whose steps go on, one bit
// each. A leaf, so that it saves no registers for the memo and segment work.
__attribute__((target("avx2"))) unsigned StepsAvx2(EngineState& s, int v, double advance,
                                                   const double* jumpAt, const double* wrapAt)
{
    static_assert(Param::ShapeLength(kNumEnvelopes - 1) == Param::ShapeLength(0) + 7);
    float* row = s.EnvPos[v];
    const __m256 off = _mm256_cmp_ps(_mm256_loadu_ps(s.ParamValues + Param::ShapeLength(0)),
                                     _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256d step = _mm256_set1_pd(advance);
    const unsigned low =
        QuarterSteps(s, row, 0, step, jumpAt, wrapAt, _mm256_castps256_ps128(off));
    const unsigned high =
        QuarterSteps(s, row, 4, step, jumpAt, wrapAt, _mm256_extractf128_ps(off, 1));
    const auto offBits = static_cast<unsigned>(_mm256_movemask_ps(off));
    if (offBits != 0)
    {
        float* out = s.EnvOut[v];
        _mm256_storeu_ps(out, _mm256_blendv_ps(_mm256_loadu_ps(out), _mm256_set1_ps(1.0f), off));
    }
    return (low | high << 4) & ~offBits;
}

bool gStepsAvx2 = qv::lanes::HasAvx2();
#endif
} // namespace

void EnvelopeStep(EngineState& s, int v, int e)
{
    const int held = s.Gate[v] == 1 ? 1 : 0;
    Step(s, v, e, Advance(s, v), s.EnvJumpAt[held], s.EnvWrapAt[held]);
}

void EnvelopeSteps(EngineState& s, int v)
{
    // Nothing a step writes is read by the advance or the gate.
    const double advance = Advance(s, v);
    const int held = s.Gate[v] == 1 ? 1 : 0;
    const double* jumpAt = s.EnvJumpAt[held];
    const double* wrapAt = s.EnvWrapAt[held];
#if defined(__SSE2__)
    if (gStepsAvx2)
    {
        // The memos see their writes in the order of the envelopes, as one step after another.
        const float* row = s.EnvPos[v];
        const unsigned goOn = StepsAvx2(s, v, advance, jumpAt, wrapAt);
#pragma GCC unroll 8
        for (int e = 0; e < kNumEnvelopes; ++e)
        {
            if ((goOn >> e & 1u) != 0)
            {
                StepInSpan(s, v, e, row[e]);
            }
        }
        return;
    }
#endif
    // Written out: a loop kept a pointer per array it walks, and stepping them cost more than a
    // short step of a silent envelope.
#pragma GCC unroll 8
    for (int e = 0; e < kNumEnvelopes; ++e)
    {
        Step(s, v, e, advance, jumpAt, wrapAt);
    }
}

bool SelectEnvelopeKernel(bool avx2)
{
#if defined(__SSE2__)
    return qv::lanes::TakeAvx2(gStepsAvx2, avx2);
#else
    return !avx2;
#endif
}
