// LFOs per voice, stepped at control rate.
#pragma once

#include "plugin/engine/EngineState.h"

#include <cstdint>

// What the LFO steps of one control block take from the program and the block number alone:
// the same for every voice, so formed once per block.
struct LfoPlan
{
    std::int32_t RateEnv[kNumLfos];  // envelope row entry the rate reads
    std::int32_t DepthEnv[kNumLfos]; // envelope row entry the depth reads
    std::int32_t Wave[kNumLfos];     // wave table, bounded
    double Inc[kNumLfos];            // LfoInc widened
    std::uint8_t Runs[kNumLfos];     // 1 where the period is not 0
    std::uint8_t Samples[kNumLfos];  // 1 where the sample-and-hold takes a new value
};

// The plan of the block the control counter stands in.
void PlanLfos(const EngineState& s, LfoPlan& plan);

// Samples of a plan formed in an earlier block, for the block the control counter stands in: the
// rest follows from the program and the housekeeping values alone.
void PlanLfoSamples(const EngineState& s, LfoPlan& plan);

// Advances LFO l (0..4) of voice v by one control block and sets LfoOut[v][l].
void LfoStep(EngineState& s, int v, int l);

// LfoStep of LFOs 0..4 of voice v, in order.
void LfoSteps(EngineState& s, int v);

// LfoSteps by a plan of this block, which the steps leave valid for the other voices.
void LfoSteps(EngineState& s, int v, const LfoPlan& plan);
