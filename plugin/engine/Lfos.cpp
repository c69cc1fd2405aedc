// LFOs. Until they are built every LFO stands at 0.
#include "plugin/engine/Lfos.h"

void LfoStep(EngineState& s, int v, int l)
{
    s.LfoOut[v][l] = 0.0f;
}
