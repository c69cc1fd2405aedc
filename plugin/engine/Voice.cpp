// Voice rendering. Until it is built every voice is silent.
#include "plugin/engine/Voice.h"

void RenderVoice(EngineState& s, int v)
{
    s.VoiceOut[v] = 0.0f;
}

void RenderVoiceFM(EngineState& s, int v)
{
    s.VoiceOut[v] = 0.0f;
}
