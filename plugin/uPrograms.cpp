// Programs: switching, names, and the deferred application of a program to the engine.
#include "plugin/uPlugin.h"

#include "plugin/engine/Envelopes.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/WaveTables.h"

#include <algorithm>

using qv::vst2::CopyString;

namespace
{

bool ValidProgram(std::int32_t index)
{
    return index >= 0 && index < kNumPrograms;
}

} // namespace

void APlugin::setProgram(std::int32_t program)
{
    if (!ValidProgram(program))
    {
        return;
    }
    curProgram = program;
    ParamsDirty = 1;
    LoadProgramValues(program);
    UpdateEditor();
}

void APlugin::setProgramName(char* name)
{
    CopyString(Programs[curProgram]->Name, name, sizeof(Programs[curProgram]->Name));
    if (EditorClosed == 0)
    {
        UpdateEditor();
    }
}

void APlugin::getProgramName(char* name)
{
    CopyString(name, Programs[curProgram]->Name, qv::vst2::kVstMaxProgNameLen);
}

bool APlugin::getProgramNameIndexed(std::int32_t, std::int32_t index, char* text)
{
    if (!ValidProgram(index))
    {
        return false;
    }
    CopyString(text, Programs[index]->Name, qv::vst2::kVstMaxProgNameLen);
    return true;
}

void APlugin::RunPendingReset()
{
    // Cleared before the reset, so that a program change arriving during it is not lost.
    if (ParamsDirty.exchange(0) != 0)
    {
        ResetEngine();
    }
}

void APlugin::ResetEngine()
{
    // One read: a program change from another thread must not mix two programs.
    const std::int32_t program = curProgram;

    EngineSampleRate = updateSampleRate();
    NoteScale = 110.0f / EngineSampleRate;

    const APluginProgram& source = *Programs[program];
    for (std::int32_t i = 0; i < kLiveParams; ++i)
    {
        SetValue(program, i, source.Params[i]);
    }
    // The program's tempo parameter decides again only when it is set again.
    HostTempo = 0;
    SeqNotesChanged = 1;

    ClearEffectMemories();
    RedrawCountdown = 2;

    CC1Scale = 1.0f;
    CC2Scale = 1.0f;
    CCPan = 0.0f;
    CC3Scale = 1.0f;
    RotCur = 0;
    RotPrev1 = 1;
    RotPrev2 = 2;

    // The distortion's tone filter keeps its state.
    for (int slot = 0; slot < kDistToneSlot; ++slot)
    {
        ClearFilterHistory(Slots[slot]);
    }

    for (int v = 0; v < 8; ++v)
    {
        Gate[v] = 0;
        GateRamp[v][0] = 0.0f;
        GateRamp[v][1] = 0.0f;
        AmpLevel[v][0] = 0.0f;
        AmpLevel[v][1] = 0.0f;
    }
    CurVoice = 0;
    VoiceCount = kEngineVoices;
    for (int v = 0; v < kClearedVoices; ++v)
    {
        std::fill(std::begin(EnvPos[v]), std::end(EnvPos[v]), 0.0f);
        std::fill(std::begin(LfoPhase[v]), std::end(LfoPhase[v]), 0);
    }

    // Rebuilt whether or not an editor is open: the oscillators, shapers and key scaling must
    // play this program's user waves.
    PrepareEnvelopes(*this);
    for (int n = 0; n < kNumUserWaves; ++n)
    {
        BuildUserWave(*this, n);
    }
    for (int osc = 1; osc <= 4; ++osc)
    {
        CopyOscTable(*this, osc);
    }
    if (EditorClosed == 0)
    {
        UpdateEditor();
    }
}
