// Multi-point envelopes: the breakpoint shapes prepared into point tables in samples, and the
// per-voice step through their segments, loops and sustain point.
#include "plugin/engine/Envelopes.h"

#include "plugin/engine/BeatTables.h"
#include "plugin/engine/Cadences.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/ParamTable.h"

#include <algorithm>
#include <cstdint>
#include <limits>

void PrepareEnvelopes(EngineState& s)
{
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

        std::int32_t latest = std::numeric_limits<std::int32_t>::min();
        for (int k = 0; k <= last; ++k)
        {
            const float t = p[Param::PointTime(shape, k)];
            s.EnvTimeNorm[shape][k] = t;
            s.EnvTimeSamples[shape][k] = FastFloor(length * t);
            if (k > 0)
            {
                latest = std::max(latest, s.EnvTimeSamples[shape][k]);
            }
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
        s.EnvLatestTime[shape] = latest;
        s.EnvLoopStart[shape] = loopStart;
        s.EnvLoopEnd[shape] = loopEnd;
    }
}

void EnvelopeStep(EngineState& s, int v, int e)
{
    if (s.ParamValues[Param::ShapeLength(e)] == 0.0f)
    {
        s.EnvOut[v][e] = 1.0f;
        return;
    }

    const std::int32_t* times = s.EnvTimeSamples[e];
    const float* norm = s.EnvTimeNorm[e];
    const float* levels = s.EnvLevel[e];
    const std::int32_t loopStart = s.EnvLoopStart[e];
    const std::int32_t loopEnd = s.EnvLoopEnd[e];
    const bool held = s.Gate[v] == 1;
    float& pos = s.EnvPos[v][e];

    pos = static_cast<float>(static_cast<double>(pos)
        + static_cast<double>(kControlInterval) * static_cast<double>(s.CC3Scale)
            * static_cast<double>(s.EnvKey[v]) * static_cast<double>(s.LaneEnvRate));

    // Point times are compared in double: past 2^24 samples a single would round them.
    if (loopStart == loopEnd && static_cast<double>(times[loopStart]) < pos && held)
    {
        pos = static_cast<float>(times[loopStart]);
    }
    if (pos >= static_cast<double>(times[loopEnd]) && (held || s.EnvLoop[e] == 0))
    {
        pos = static_cast<float>(static_cast<double>(pos) - static_cast<double>(times[loopEnd])
            + static_cast<double>(times[loopStart]));
    }

    if (static_cast<double>(times[0]) == pos)
    {
        s.EnvOut[v][e] = static_cast<float>(static_cast<double>(levels[0]) + kDenormalOffset);
        return;
    }

    // A segment ends at one of points 1..last: past the latest of them none holds the position.
    if (pos > static_cast<double>(s.EnvLatestTime[e]))
    {
        return;
    }
    for (int k = s.EnvLastPoint[e] - 1; k >= 0; --k)
    {
        if (static_cast<double>(times[k]) < pos && pos <= static_cast<double>(times[k + 1]))
        {
            const double x = static_cast<double>(pos) / static_cast<double>(s.EnvLength[e]);
            double f = (x - static_cast<double>(norm[k]))
                / (static_cast<double>(norm[k + 1]) - static_cast<double>(norm[k]));
            // A fractional step can stop between a point's whole-sample time and its exact
            // time, just before the segment starts; a negative base has no power, so the
            // segment holds its start level there.
            if (!(f >= 0.0))
            {
                f = 0.0;
            }
            const double c =
                MemoPower(s.EnvCurveMemo[v][e], static_cast<float>(f), s.EnvCurve[e][k]);
            s.EnvOut[v][e] = static_cast<float>((1.0 - c) * static_cast<double>(levels[k])
                + static_cast<double>(levels[k + 1]) * c + kDenormalOffset);
            return;
        }
    }
    // Before a late first point or after the last one the envelope keeps its value.
}
