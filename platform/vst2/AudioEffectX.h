// The level-2 plug-in base class: events, names, properties and host queries.
#pragma once

#include "platform/vst2/AudioEffect.h"

namespace qv::vst2
{

class AudioEffectX : public AudioEffect
{
public:
    using AudioEffect::AudioEffect;

    std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                             void* ptr, float opt) override;

    // ptr is checked non-null before the call; the events themselves are the plug-in's to check.
    virtual std::int32_t processEvents(VstEvents*) { return 0; }
    virtual bool getProgramNameIndexed(std::int32_t, std::int32_t, char*) { return false; }
    virtual bool getInputProperties(std::int32_t, VstPinProperties*) { return false; }
    virtual bool getOutputProperties(std::int32_t, VstPinProperties*) { return false; }
    virtual bool getEffectName(char*) { return false; }     // kVstMaxEffectNameLen
    virtual bool getVendorString(char*) { return false; }   // kVstMaxVendorStrLen
    virtual bool getProductString(char*) { return false; }  // kVstMaxProductStrLen
    virtual std::int32_t getVendorVersion() { return 0; }
    virtual std::int32_t canDo(char*) { return 0; } // 1 yes, -1 no, 0 don't know
    virtual bool canParameterBeAutomated(std::int32_t) { return true; }
    virtual std::int32_t getPlugCategory();
    virtual std::int32_t getVstVersion() { return kVstVersion; }

    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    // Host calls.
    bool wantEvents(std::int32_t filter = 1);
    // The host's time record, or null when it has none.
    VstTimeInfo* getTimeInfo(std::int32_t filter);
    // Tempo in 1/10000 BPM at a sample position; 0 or less when the host does not say.
    std::int32_t tempoAt(std::int32_t pos);

    static constexpr std::int32_t kVstVersion = 2200;
};

} // namespace qv::vst2
