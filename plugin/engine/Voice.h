// One sample of one voice: four oscillators in two pairs into the two filter paths.
#pragma once

#include "plugin/engine/EngineState.h"

// Set VoiceOut[v] and advance the voice's phases; the FM variant adds phase modulation.
void RenderVoice(EngineState& s, int v);
void RenderVoiceFM(EngineState& s, int v);
