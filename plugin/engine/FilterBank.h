// The filter bank: coefficients per slot at control rate, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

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
