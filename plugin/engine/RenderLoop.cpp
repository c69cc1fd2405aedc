// The render loop. Until the voices are built it renders silence.
#include "plugin/engine/RenderLoop.h"

#include <algorithm>

void RenderBlock(EngineState&, RenderHost& host, float* left, float* right, int frames)
{
    if (frames <= 0)
    {
        return;
    }
    host.RunPendingReset();
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
}
