// Distortion, chorus and ping-pong delay on the summed voices, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

float DistortionProcess(EngineState& s, float x);
float ChorusProcess(EngineState& s, float x);
// Sets DelayOutL and DelayOutR.
void DelayProcess(EngineState& s, float x);
