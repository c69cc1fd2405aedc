// Multi-point envelopes: prepared from the breakpoint shapes, stepped per voice at control rate.
#pragma once

#include "plugin/engine/EngineState.h"

// Turns the 17 breakpoint shapes of ParamValues into the prepared point tables.
void PrepareEnvelopes(EngineState& s);

// Advances envelope e (0..7) of voice v by one control block and sets EnvOut[v][e].
void EnvelopeStep(EngineState& s, int v, int e);

// EnvelopeStep of envelopes 0..7 of voice v, in order.
void EnvelopeSteps(EngineState& s, int v);

// The build EnvelopeSteps runs: AVX2 (true) or baseline; false when the processor lacks the
// one asked for. The engine picks AVX2 by itself where the processor has it.
bool SelectEnvelopeKernel(bool avx2);
