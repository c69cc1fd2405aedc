// Wave tables: the 14 built-in single cycles, the 8 user waves and the oscillators' copies.
#pragma once

#include "plugin/engine/EngineState.h"

// Fills tables 0..13; draws the noise tables from s.Random.
void BuildWaveTables(EngineState& s);

// Renders user wave n (0..7) from shape 8 + n into table 14 + n and shaper curve n, using the
// shape's last point as PrepareEnvelopes last prepared it. Positions no segment covers keep
// their values. Shapes built before come from s.UserWaves.
void BuildUserWave(EngineState& s, int n);

// The same build without the cache: the reference the cached build must match bit for bit.
void BuildUserWaveUncached(EngineState& s, int n);

// Builds user wave n of a program's values (params, indexed by parameter number) into the cache
// only, so that a later BuildUserWave of that shape copies it. Does nothing while another
// thread builds through the cache.
void PrepareUserWave(EngineState& s, const float* params, int n);

// One segment of a user wave into table: positions from timeA to timeB (0..1), levels 0..1 at
// either end, bent by the curve value (0..1, 0.5 straight). Writes nothing when timeB lies
// before timeA.
void RenderSegment(float timeA, float timeB, float levelA, float levelB, float curveValue,
                   float* table);

// The same segment position by position through the library's exp and log: the reference the
// fast build matches bit for bit.
void RenderSegmentPlain(float timeA, float timeB, float levelA, float levelB, float curveValue,
                        float* table);

// Chooses the segment kernels of one instruction set; answers false, changing nothing, when
// the processor lacks AVX2.
bool SelectSegmentKernel(bool avx2);

// Refills OscTable[osc] (osc 1..4) from the wave table OscWaveSel[osc] selects; selections
// past table 21 play table 21.
void CopyOscTable(EngineState& s, int osc);
