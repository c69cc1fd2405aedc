// Multi-point envelopes: prepared from the breakpoint shapes, stepped per voice at control rate.
#pragma once

#include "plugin/engine/EngineState.h"

// Turns the 17 breakpoint shapes of ParamValues into the prepared point tables.
void PrepareEnvelopes(EngineState& s);

// Advances envelope e (0..7) of voice v by one control block and sets EnvOut[v][e].
void EnvelopeStep(EngineState& s, int v, int e);

// EnvelopeStep of envelopes 0..7 of voice v, in order.
void EnvelopeSteps(EngineState& s, int v);

// Whether EnvelopeSteps runs its AVX2 build; false where this processor has none. For tests.
bool SelectEnvelopeKernel(bool avx2);
