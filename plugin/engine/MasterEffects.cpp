// Master effects. Until they are built each passes its input.
#include "plugin/engine/MasterEffects.h"

float DistortionProcess(EngineState&, float x)
{
    return x;
}

float ChorusProcess(EngineState&, float x)
{
    return x;
}

void DelayProcess(EngineState& s, float x)
{
    s.DelayOutL = x;
    s.DelayOutR = x;
}
