// The filter bank: coefficients per slot at control rate, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

// Sets a slot's type (0..12) and coefficients from a cutoff in Hz and a Q of 0..1; a change
// of type clears the slot's biquad and ladder state.
void CalcFilterCoeffs(EngineState& s, int slot, int type, float cutoff, float q);

// Runs one sample through a slot; the result is the slot's SlotOut.
void FilterSample(EngineState& s, int slot, float x);
