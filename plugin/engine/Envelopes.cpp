// Envelopes. Until they are built every envelope stands at 1.
#include "plugin/engine/Envelopes.h"

void PrepareEnvelopes(EngineState&) {}

void EnvelopeStep(EngineState& s, int v, int e)
{
    s.EnvOut[v][e] = 1.0f;
}
