// The render loop: blocks of stereo samples, with the housekeeping, control and PWM cadences.
#pragma once

#include "plugin/engine/EngineState.h"

// What the loop needs from the plug-in around it, on the audio thread.
class RenderHost
{
public:
    // Housekeeping: applies a pending program change to the engine.
    virtual void RunPendingReset() = 0;
    // The host's tempo in BPM; false when the host gives none that can be used.
    virtual bool QueryHostTempo(float& bpm) = 0;

protected:
    ~RenderHost() = default;
};

// Renders frames samples into left and right, overwriting them; frames <= 0 renders nothing.
void RenderBlock(EngineState& s, RenderHost& host, float* left, float* right, int frames);

// The same sample by sample with the plain scalar voice code: the reference the render loop's
// fast path is tested against.
void RenderBlockPlain(EngineState& s, RenderHost& host, float* left, float* right, int frames);
