// One sample of one voice: four oscillators in two pairs into the two filter paths.
#pragma once

#include "plugin/engine/EngineState.h"

#include <cstdint>

// Set VoiceOut[v] (v 0..5) and the SlotOut of slots v and v + 8, and advance the voice's
// phases; the FM variant adds phase modulation from the previous sample's sources.
void RenderVoice(EngineState& s, int v);
void RenderVoiceFM(EngineState& s, int v);

// Pulse width by phase distortion: the part of the cycle before breakpoint (0..1) plays the
// first half of the table, the rest the second half. phase and result are 16-bit phases; a
// breakpoint of exactly 0.5 returns the phase unchanged.
std::int32_t PhaseDistort(std::int32_t phase, float breakpoint, float slopeBefore,
                          float slopeAfter);

// A voice sounds while its gate is open and until its four release ramps sum to this or less.
inline constexpr float kIdleRampSum = 0.001f;

inline bool VoiceSounds(const EngineState& s, int v)
{
    const float ramps = s.GateRamp[v][1] + s.GateRamp[v][2] + s.GateRamp[v][3] + s.GateRamp[v][4];
    return s.Gate[v] == 1 || !(ramps <= kIdleRampSum);
}

// Pair signals whose 16-bit magnitude reaches this pass the waveshaper untouched.
inline constexpr double kShaperLimit = 65535.0;

// Bends x through user-wave curve (0..7) by mix (both the lookup and the crossfade); scale is
// 65536 on path 1 and 65535 on path 2. Signals of magnitude near 1 and above pass unshaped.
float Waveshape(const EngineState& s, float x, int curve, float mix, double scale);
