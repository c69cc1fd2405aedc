// The laws shared by parameter application, the render loop, the envelopes and the editor:
// pitch ranges, the tempo unit and the decibel curve.
#pragma once

#include "plugin/engine/ParamTable.h"

// Semitones of each pitch-range option: 0 (off), 1..12, 24, 36, 48.
extern const float SemitoneRange[kRangeCount];

// 1/32 beat in samples: 1.875 * sampleRate / (0.01 + tempo); tempo in BPM, rate in Hz.
float TempoUnit(float sampleRate, float tempoBpm);

// 0 for x exactly 0, else 10^(y / 20) with y = range * x - offset in dB, rounded to single.
float DbToGain(float x, float range, float offset);
