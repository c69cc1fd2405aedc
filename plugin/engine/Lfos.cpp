// LFOs per voice: a wave table read at a 16-bit phase, with rate and depth envelopes and a
// sample-and-hold that follows the global control counter.
#include "plugin/engine/Lfos.h"

#include "plugin/engine/Cadences.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/ParamTable.h"

#include <cstdint>

namespace
{
// The selections arrive decoded but unbounded: stay inside the voice's envelope row.
float SelectedEnvelope(const EngineState& s, int v, std::int32_t selection)
{
    return s.EnvOut[v][EnvSelection(selection)];
}

// The step of LFO l; speed is the voice's rate factors, block the control block's number.
[[gnu::always_inline]] inline void Step(EngineState& s, int v, int l, double speed,
                                        std::uint32_t block)
{
    if (s.ParamValues[Param::LfoPeriod(l)] != 0.0f)
    {
        float rate = SelectedEnvelope(s, v, s.LfoFreqEnvSel[l]);
        if (!(rate > 0.0f))
        {
            rate = 0.0f;
        }
        else if (rate > 1.0f)
        {
            rate = 1.0f;
        }
        const std::int32_t step = FastFloor(static_cast<float>(
            static_cast<double>(rate) * speed * static_cast<double>(s.LfoInc[l])));
        // Unsigned and masked: the phase stays on the table whatever the step.
        const std::uint32_t phase =
            (static_cast<std::uint32_t>(s.LfoPhase[v][l]) + static_cast<std::uint32_t>(step))
            & static_cast<std::uint32_t>(kWaveTableLength - 1);
        s.LfoPhase[v][l] = static_cast<std::int32_t>(phase);

        const std::uint32_t hold =
            s.LfoHoldLen[l] > 0 ? static_cast<std::uint32_t>(s.LfoHoldLen[l]) : 0u;
        std::int32_t wave = s.LfoWaveSel[l];
        if (wave < 0)
        {
            wave = 0;
        }
        else if (wave >= kNumWaveTables)
        {
            wave = kNumWaveTables - 1;
        }
        // Without a hold every block samples (any number modulo 1 is 0): no division.
        if (hold == 0u || block % (hold + 1u) == 0u)
        {
            s.LfoHeld[v][l] = s.WaveTable[wave][phase];
        }
        // The tables are far larger than the caches: ask for the next block's entry now.
        const std::uint32_t next =
            (phase + static_cast<std::uint32_t>(step)) & (kWaveTableLength - 1);
        __builtin_prefetch(&s.WaveTable[wave][next]);
    }
    s.LfoOut[v][l] = static_cast<float>(
        static_cast<double>(SelectedEnvelope(s, v, s.LfoAmpEnvSel[l]))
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

std::uint32_t Block(const EngineState& s)
{
    return s.ControlCounter / static_cast<std::uint32_t>(kControlInterval);
}
} // namespace

void LfoStep(EngineState& s, int v, int l)
{
    Step(s, v, l, Speed(s, v), Block(s));
}

void LfoSteps(EngineState& s, int v)
{
    // Nothing a step writes is read by the speed or the block number.
    const double speed = Speed(s, v);
    const std::uint32_t block = Block(s);
#pragma GCC unroll 5
    for (int l = 0; l < kNumLfos; ++l)
    {
        Step(s, v, l, speed, block);
    }
}
