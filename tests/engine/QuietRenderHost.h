// A render host for tests that run the engine alone: no reset pending, no host tempo.
#pragma once

#include "plugin/engine/RenderLoop.h"

class QuietRenderHost final : public RenderHost
{
public:
    void RunPendingReset() override {}
    bool QueryHostTempo(float&) override { return false; }
};
