// Distortion, chorus and ping-pong delay on the summed voices, one sample per call.
#pragma once

#include "plugin/engine/Cadences.h"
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

// Longest stretch the effects run side by side: the chorus taps move at every PWM tick.
inline constexpr int kEffectsStretchRoom = kPwmChorusInterval;

// count (1..kEffectsStretchRoom) samples of DistortionProcess (plus 1e-15), ChorusProcess and
// DelayProcess, with the same bits and the same state after as one call each per sample. in
// holds the summed voices, outL and outR get each sample's DelayOutL and DelayOutR: arrays of
// kEffectsStretchRoom, 32-byte aligned; entries past count are computed on whatever in holds
// there and mean nothing. counter is the first sample's SampleCounter, rotation[k] sample k's
// RotCur, RotPrev1 and RotPrev2 as BeginSample steps them. Nothing else may change the
// effects' state between the samples: the caller ends a stretch before a chorus tick.
void EffectsStretch(EngineState& s, const float* in, int count, std::uint32_t counter,
                    const HistoryRotation* rotation, float* outL, float* outR);

// SoftClip of count samples of both channels: l and r are aligned arrays of
// kEffectsStretchRoom.
void SoftClipStretch(const float* l, const float* r, float* left, float* right, int count);

// The stretch passes' build, their filter runs' with them: AVX2 (true) or SSE2; false when
// the processor lacks the one asked for. The engine picks AVX2 by itself where the processor
// has it, as EffectsKernelAvx2 answers.
bool SelectEffectsKernel(bool avx2);
bool EffectsKernelAvx2();
