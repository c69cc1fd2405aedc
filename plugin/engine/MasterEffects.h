// Distortion, chorus and ping-pong delay on the summed voices, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

#include <cstdint>

float DistortionProcess(EngineState& s, float x);
// The chorus taps (ChorusTap) at a tick of the PWM and chorus cadence, counter being the sample
// counter then. A bypassed chorus reads no taps: the tick is only recorded, and the chorus
// sets the taps it would have given when it next runs.
void ChorusTick(EngineState& s, std::uint32_t counter);
float ChorusProcess(EngineState& s, float x);
// Sets DelayOutL and DelayOutR.
void DelayProcess(EngineState& s, float x);
