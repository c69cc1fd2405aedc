// The filter bank: coefficients per slot at control rate, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

#include <cmath>
#include <cstdint>

// Sets a slot's type (0..12) and coefficients from a cutoff in Hz and a Q of 0..1; a change
// of type clears the slot's biquad and ladder state. Type 12 is a second comb, the same as
// type 11. Slots outside 0..26 are ignored; a type outside 0..12 is stored as 0 (off).
void CalcFilterCoeffs(EngineState& s, int slot, int type, float cutoff, float q);

// Runs one sample through a slot; the result is the slot's SlotOut, always finite: a sample
// that would not be clears the slot's history and gives 0. Biquads read the history position
// (RotCur, RotPrev1, RotPrev2) that the render loop advances once per sample.
void FilterSample(EngineState& s, int slot, float x);

// Zeroes a slot's biquad input and output histories and its ladder stages; the ring phase and
// the comb rings keep their contents.
void ClearFilterHistory(FilterSlot& f);

// One biquad step on the slot's coefficients and histories at the current rotation.
inline float BiquadStep(const EngineState& s, FilterSlot& f, float x)
{
    float* const X = f.BiquadX;
    float* const Y = f.BiquadY;
    const float* const b = f.BiquadB;
    const float* const a = f.BiquadA;
    X[s.RotCur] = x;
    const float y = b[0] * X[s.RotCur] + b[1] * X[s.RotPrev1] + b[2] * X[s.RotPrev2]
        - a[1] * Y[s.RotPrev1] - a[2] * Y[s.RotPrev2] + 1e-15f;
    Y[s.RotCur] = y;
    return y;
}

// FilterSample for a fixed slot, with the biquad types (1..4) inline: the effect slots run
// once per sample outside the voices. Every other type takes FilterSample.
template <int Slot>
inline void FilterSampleAt(EngineState& s, float x)
{
    static_assert(Slot >= 0 && Slot < kNumFilterSlots);
    FilterSlot& f = s.Slots[Slot];
    if (static_cast<std::uint32_t>(f.SlotType) - 1u >= 4u)
    {
        FilterSample(s, Slot, x);
        return;
    }
    const float y = BiquadStep(s, f, x);
    // Biquads keep no comb ring: clearing the histories is the whole restart.
    if (!std::isfinite(y))
    {
        ClearFilterHistory(f);
        f.SlotOut = 0.0f;
        return;
    }
    f.SlotOut = y;
}
