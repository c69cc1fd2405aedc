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
    // Built here, off the audio thread, so that the reset finds this program's user waves ready.
    for (int n = 0; n < kNumUserWaves; ++n)
    {
        PrepareUserWave(*this, Programs[program]->Params, n);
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
    if (ParamsDirty != 0)
    {
        ResetEngine();
    }
}

void APlugin::ResetEngine()
{
    // Cleared before the program is read, so that a program change arriving during the reset
    // is not lost; read once, so that such a change does not mix two programs.
    ParamsDirty = 0;
    const std::int32_t program = curProgram;

    EngineSampleRate = updateSampleRate();
    NoteScale = 110.0f / EngineSampleRate;

    // Stored into the program being applied, even if another has become current meanwhile.
    // The editor hears of the result once, at the end.
    const APluginProgram& source = *Programs[program];
    for (std::int32_t i = 0; i < kLiveParams; ++i)
    {
        StoreParameter(program, i, source.Params[i]);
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

    // A program change during the reset waits for the next one; until then the host and the
    // engine read its values, as after any program change.
    if (ParamsDirty != 0)
    {
        LoadProgramValues(curProgram);
    }
    if (EditorClosed == 0)
    {
        UpdateEditor();
    }
}
