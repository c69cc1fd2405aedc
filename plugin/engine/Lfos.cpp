// LFOs per voice: a wave table read at a 16-bit phase, with rate and depth envelopes and a
// sample-and-hold that follows the global control counter.
#include "plugin/engine/Lfos.h"

#include "plugin/engine/Cadences.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/ParamTable.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace
{
// The rate envelope's output limited to 0..1; NaN and -0 give +0.
[[gnu::always_inline]] inline float UnitRate(float rate)
{
#if defined(__SSE2__)
    // max picks its second operand unless the first is greater, NaN included; min likewise.
    const __m128 low = _mm_max_ss(_mm_set_ss(rate), _mm_setzero_ps());
    return _mm_cvtss_f32(_mm_min_ss(low, _mm_set_ss(1.0f)));
#else
    if (!(rate > 0.0f))
    {
        return 0.0f;
    }
    return rate > 1.0f ? 1.0f : rate;
#endif
}

// The step of LFO l; speed is the voice's rate factors.
[[gnu::always_inline]] inline void Step(EngineState& s, int v, int l, double speed,
                                        const LfoPlan& plan)
{
    if (plan.Runs[l] != 0)
    {
        const float rate = UnitRate(s.EnvOut[v][plan.RateEnv[l]]);
        const std::int32_t step =
            FastFloor(static_cast<float>(static_cast<double>(rate) * speed * plan.Inc[l]));
        // Unsigned and masked: the phase stays on the table whatever the step.
        const std::uint32_t phase =
            (static_cast<std::uint32_t>(s.LfoPhase[v][l]) + static_cast<std::uint32_t>(step))
            & static_cast<std::uint32_t>(kWaveTableLength - 1);
        s.LfoPhase[v][l] = static_cast<std::int32_t>(phase);

        const float* wave = s.WaveTable[plan.Wave[l]];
        if (plan.Samples[l] != 0)
        {
            s.LfoHeld[v][l] = wave[phase];
        }
        // The tables are far larger than the caches: ask for the next block's entry now.
        const std::uint32_t next =
            (phase + static_cast<std::uint32_t>(step)) & (kWaveTableLength - 1);
        __builtin_prefetch(wave + next);
    }
    s.LfoOut[v][l] = static_cast<float>(static_cast<double>(s.EnvOut[v][plan.DepthEnv[l]])
        * static_cast<double>(s.CC2Scale) * static_cast<double>(s.LfoDepth[l])
        * static_cast<double>(s.LfoHeld[v][l]));
}

// The controller scale times the key factor. Both are single, so their product in double is
// exact, and rate * (controller * key) is the one rounding of the exact product of the three,
// as (rate * controller) * key is. With an infinity or a NaN among them both orders give the
// same infinity, or a NaN, whose step is 0 whatever its bits.
double Speed(const EngineState& s, int v)
{
    return static_cast<double>(s.CC1Scale) * static_cast<double>(s.LfoKey[v]);
}
} // namespace

void PlanLfos(const EngineState& s, LfoPlan& plan)
{
    for (int l = 0; l < kNumLfos; ++l)
    {
        // The selections arrive decoded but unbounded: stay inside the voice's envelope row.
        plan.RateEnv[l] = EnvSelection(s.LfoFreqEnvSel[l]);
        plan.DepthEnv[l] = EnvSelection(s.LfoAmpEnvSel[l]);
        plan.Wave[l] = std::clamp(s.LfoWaveSel[l], 0, kNumWaveTables - 1);
        plan.Inc[l] = static_cast<double>(s.LfoInc[l]);
        plan.Runs[l] = s.ParamValues[Param::LfoPeriod(l)] != 0.0f ? 1 : 0;
    }
    PlanLfoSamples(s, plan);
}

void PlanLfoSamples(const EngineState& s, LfoPlan& plan)
{
    const std::uint32_t block = s.ControlCounter / static_cast<std::uint32_t>(kControlInterval);
    for (int l = 0; l < kNumLfos; ++l)
    {
        const std::uint32_t hold =
            s.LfoHoldLen[l] > 0 ? static_cast<std::uint32_t>(s.LfoHoldLen[l]) : 0u;
        // Without a hold every block samples (any number modulo 1 is 0): no division.
        plan.Samples[l] = hold == 0u || block % (hold + 1u) == 0u ? 1 : 0;
    }
}

void LfoStep(EngineState& s, int v, int l)
{
    LfoPlan plan;
    PlanLfos(s, plan);
    Step(s, v, l, Speed(s, v), plan);
}

void LfoSteps(EngineState& s, int v)
{
    LfoPlan plan;
    PlanLfos(s, plan);
    LfoSteps(s, v, plan);
}

void LfoSteps(EngineState& s, int v, const LfoPlan& plan)
{
    // Nothing a step writes is read by the speed or the plan.
    const double speed = Speed(s, v);
#pragma GCC unroll 5
    for (int l = 0; l < kNumLfos; ++l)
    {
        Step(s, v, l, speed, plan);
    }
}
