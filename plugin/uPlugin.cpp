// The plug-in object: construction, identity, parameters, programs and host notifications.
#include "plugin/uPlugin.h"

#include "editor/APluginEditor.h"
#include "factory/FactoryBank.h"
#include "plugin/ParamCaptions.h"
#include "plugin/engine/WaveTables.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

using qv::vst2::CopyString;

namespace
{

struct ControllerAssignment
{
    std::int32_t controller;
    std::int32_t parameter;
};

// The controllers a new instance answers to before anything is learned.
constexpr ControllerAssignment kDefaultControllerMap[] = {
    {5, 11}, {7, 1}, {8, 13}, {9, 12},                      // portamento, volume, spread, release
    {16, 2}, {17, 5}, {18, 6},                              // tempo, arp length, arp gate
    {20, 42}, {21, 62}, {22, 82}, {23, 102},                // oscillator volumes
    {24, 40}, {25, 60}, {26, 80}, {27, 100},                // octaves
    {28, 41}, {29, 61}, {30, 81}, {31, 101},                // semitones
    {32, 45}, {33, 65}, {34, 84}, {35, 105},                // fine tune
    {36, 44}, {37, 64}, {38, 83}, {39, 104},                // phase-modulation amounts
    {40, 47}, {41, 67}, {42, 86}, {43, 107},                // PWM amounts
    {44, 48}, {45, 68}, {46, 87}, {47, 108},                // PWM speeds
    {48, 63}, {49, 103},                                    // sync
    {50, 122}, {51, 142}, {52, 123}, {53, 143}, {54, 124},  // filter frequency, envelope,
    {55, 144}, {56, 125}, {57, 145}, {58, 121}, {59, 141},  // volume, drive, Q
    {60, 25}, {61, 30}, {62, 38},                           // effect mixes
    {63, 21}, {64, 24}, {65, 22}, {66, 23},                 // delay
    {67, 34}, {68, 35}, {69, 32}, {70, 33},                 // distortion
    {71, 26}, {72, 29}, {73, 27}, {74, 28},                 // chorus
    {75, 180}, {76, 181}, {77, 182}, {78, 183}, {79, 184},  // LFO amounts
    {80, 175}, {81, 176}, {82, 177}, {83, 178}, {84, 179},  // LFO periods
    {85, 205}, {86, 206}, {87, 207}, {88, 208}, {89, 209},  // LFO sample and hold
};
static_assert(std::size(kDefaultControllerMap) == 77);

constexpr std::size_t kOutputCount = 2;

} // namespace

APluginProgram::APluginProgram()
{
    CopyString(Name, "Init", sizeof(Name));
}

APlugin::APlugin(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kHostParams)
{
    for (auto& program : Programs)
    {
        program = std::make_unique<APluginProgram>();
    }
    std::fill(std::begin(CCMap), std::begin(CCMap) + 256, kCCNone);
    suspend();
    setEditor(new APluginEditor(this));

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    RandomSeed(Random, static_cast<std::uint32_t>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));

    hasVu(false);
    setNumInputs(2);
    setNumOutputs(2);
    canMono(true);
    canProcessReplacing(true);
    isSynth(true);
    setUniqueID(kUniqueId);

    for (int i = 0; i < kNumPrograms; ++i)
    {
        std::snprintf(Programs[i]->Name, sizeof(Programs[i]->Name), "Default %d", i + 1);
    }
    RedrawCountdown = 2;

    SampleCounter = 0;
    ControlCounter = 0;
    RotCounter = 0;
    RotCur = 0;
    RotPrev1 = 1;
    RotPrev2 = 2;
    TempoBpm = 120.0f;
    EngineSampleRate = 44100.0f;
    NoteScale = 110.0f / EngineSampleRate;
    BuildWaveTables(*this);

    for (int v = 0; v < kClearedVoices; ++v)
    {
        std::fill(std::begin(EnvOut[v]), std::end(EnvOut[v]), 0.0f);
    }
    std::fill(std::begin(LfoAmpEnvSel), std::end(LfoAmpEnvSel), 0);

    InstallDefaultControllerMap();
    ArpCount = 0;
    for (auto& program : Programs)
    {
        std::fill(program->Params, program->Params + kLiveParams, 0.0f);
    }

    // Voice allocation divides by the voice count, and notes may arrive before the first
    // rendered sample applies the program.
    VoiceCount = kEngineVoices;
    InitFactoryBank(*this);
    setProgram(0);
}

// The editor shell goes first, while the state its clean-up writes still exists.
APlugin::~APlugin()
{
    delete editor;
    editor = nullptr;
}

void APlugin::UpdateEditor()
{
    if (editor != nullptr)
    {
        static_cast<APluginEditor*>(editor)->update();
    }
}

void APlugin::InstallDefaultControllerMap()
{
    std::fill(std::begin(CCMap), std::begin(CCMap) + kCCMapEntries, kCCNone);
    for (const auto& entry : kDefaultControllerMap)
    {
        CCMap[entry.parameter] = entry.controller;
    }
}

void APlugin::setParameter(std::int32_t index, float value)
{
    if (StoreParameter(curProgram, index, value))
    {
        UpdateEditor();
    }
}

bool APlugin::StoreParameter(std::int32_t program, std::int32_t index, float value)
{
    if (index < 0 || index >= kLiveParams || program < 0 || program >= kNumPrograms)
    {
        return false;
    }
    // Written so that NaN fails the test and becomes 0.
    if (value > 1.0f)
    {
        value = 1.0f;
    }
    else if (!(value >= 0.0f))
    {
        value = 0.0f;
    }
    {
        const UnsyncedAccess unsynced;
        ParamValues[index] = value;
        Programs[program]->Params[index] = value;
    }
    if (DerivesHere())
    {
        ApplyParameter(index, value);
    }
    else
    {
        // Derived by the audio thread at its next call: the render loop reads the engine values
        // without a lock.
        const auto bit = static_cast<std::size_t>(index);
        PendingParams[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64));
        AnyPending = true;
    }
    return true;
}

void APlugin::LoadProgramValues(std::int32_t program)
{
    const UnsyncedAccess unsynced;
    std::copy(Programs[program]->Params, Programs[program]->Params + kLiveParams, ParamValues);
}

bool APlugin::DerivesHere() const
{
    // A host calls process only between resume and suspend, on one thread at a time.
    return !Running || RenderThread.load() == std::this_thread::get_id();
}

void APlugin::BeginRender()
{
    RenderThread = std::this_thread::get_id();
    // Hosts that never resume still render.
    Running = true;
    ApplyPendingParameters();
}

void APlugin::ApplyPendingParameters()
{
    if (!AnyPending.load() || !AnyPending.exchange(false))
    {
        return;
    }
    for (std::size_t word = 0; word < kPendingWords; ++word)
    {
        std::uint64_t bits = PendingParams[word].exchange(0);
        while (bits != 0)
        {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            const auto index = static_cast<std::int32_t>(word * 64 + static_cast<std::size_t>(bit));
            ApplyParameter(index, ParamValues[index]);
        }
    }
    UpdateEditor();
}

float APlugin::getParameter(std::int32_t index)
{
    if (index < 0 || index >= kHostParams)
    {
        return 0.0f;
    }
    return ParamValues[index];
}

void APlugin::getParameterLabel(std::int32_t, char* label)
{
    CopyString(label, "", qv::vst2::kVstMaxParamStrLen);
}

// The host's buffer keeps what it held: the plug-in has no display texts of its own.
void APlugin::getParameterDisplay(std::int32_t, char*) {}

void APlugin::getParameterName(std::int32_t index, char* text)
{
    CopyString(text, HostCaption(index), qv::vst2::kVstMaxParamStrLen);
}

float APlugin::getVu()
{
    const float value = Vu;
    Vu = 0.0f;
    return value;
}

void APlugin::suspend()
{
    Running = false;
    // No render runs now: what other threads set is derived here.
    ApplyPendingParameters();
    ClearEffectMemories();
}

void APlugin::ClearEffectMemories()
{
    std::fill(std::begin(DelayLineL), std::end(DelayLineL), 0.0f);
    std::fill(std::begin(DelayLineR), std::end(DelayLineR), 0.0f);
    std::fill(ChorusRing, ChorusRing + kEffectRingsCleared, 0.0f);
    std::fill(StereoRing, StereoRing + kEffectRingsCleared, 0.0f);
}

void APlugin::setSampleRate(float newRate)
{
    // No host runs this slow; filters designed for such a rate grow without bound.
    if (newRate >= kMinSampleRate)
    {
        AudioEffectX::setSampleRate(newRate);
    }
}

void APlugin::resume()
{
    Running = true;
    wantEvents(1);
}

bool APlugin::getOutputProperties(std::int32_t index, VstPinProperties* properties)
{
    if (index < 0 || static_cast<std::size_t>(index) >= kOutputCount)
    {
        return false;
    }
    std::snprintf(properties->label, sizeof(properties->label), "QuarvaneDemoV2.3 %d",
                  index + 1);
    properties->flags = qv::vst2::kVstPinIsActive | qv::vst2::kVstPinIsStereo;
    return true;
}

bool APlugin::getEffectName(char* name)
{
    CopyString(name, kEffectName, qv::vst2::kVstMaxEffectNameLen);
    return true;
}

bool APlugin::getVendorString(char* text)
{
    CopyString(text, kVendorName, qv::vst2::kVstMaxVendorStrLen);
    return true;
}

bool APlugin::getProductString(char* text)
{
    CopyString(text, kProductName, qv::vst2::kVstMaxProductStrLen);
    return true;
}

std::int32_t APlugin::getVendorVersion()
{
    return kVendorVersion;
}

std::int32_t APlugin::canDo(char* text)
{
    if (std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0)
    {
        return 1;
    }
    return -1;
}
