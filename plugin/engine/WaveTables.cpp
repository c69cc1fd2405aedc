// Wave tables. Until they are built every table is silent.
#include "plugin/engine/WaveTables.h"

void BuildWaveTables(EngineState&) {}

void BuildUserWave(EngineState& s, int n)
{
    s.ParamValues[220 + n] = 0.0f;
}

void CopyOscTable(EngineState&, int) {}
