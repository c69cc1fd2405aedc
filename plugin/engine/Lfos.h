// LFOs per voice, stepped at control rate.
#pragma once

#include "plugin/engine/EngineState.h"

// Advances LFO l (0..4) of voice v by one control block and sets LfoOut[v][l].
void LfoStep(EngineState& s, int v, int l);

// LfoStep of LFOs 0..4 of voice v, in order.
void LfoSteps(EngineState& s, int v);
