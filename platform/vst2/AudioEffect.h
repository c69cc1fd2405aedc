// Base classes of a VST 2 plug-in: the effect record, its dispatcher and the host calls.
#pragma once

#include "platform/vst2/VstAbi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::vst2
{

class AEffEditor;

// Copies at most capacity - 1 characters and always terminates; a null source copies "".
void CopyString(char* dst, const char* src, std::size_t capacity);

// A plug-in object behind one effect record. The host reaches the virtual operations through
// the record's function pointers; closing the effect deletes the object.
class AudioEffect
{
public:
    AudioEffect(audioMasterCallback audioMaster, std::int32_t numPrograms,
                std::int32_t numParams);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }

    virtual std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index,
                                     std::intptr_t value, void* ptr, float opt);
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void setSampleRate(float newRate) { sampleRate = newRate; }
    virtual void setBlockSize(std::int32_t newSize) { blockSize = newSize; }

    // Both render calls overwrite the outputs here; sampleFrames is at least 1.
    virtual void process(float** inputs, float** outputs, std::int32_t sampleFrames);
    virtual void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames);

    virtual void setParameter(std::int32_t index, float value);
    virtual float getParameter(std::int32_t index);
    // Sets the parameter and tells the host, which records it as automation.
    virtual void setParameterAutomated(std::int32_t index, float value);

    virtual void setProgram(std::int32_t program) { curProgram = program; }
    virtual std::int32_t getProgram() { return curProgram; }
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);   // buffer of kVstMaxProgNameLen
    virtual void getParameterLabel(std::int32_t index, char* label);     // kVstMaxParamStrLen
    virtual void getParameterDisplay(std::int32_t index, char* text);    // kVstMaxParamStrLen
    virtual void getParameterName(std::int32_t index, char* text);       // kVstMaxParamStrLen
    virtual float getVu() { return 0.0f; }

    // Set-up calls of the constructor.
    void setUniqueID(std::int32_t id) { cEffect.uniqueID = id; }
    void setNumInputs(std::int32_t inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(std::int32_t outputs) { cEffect.numOutputs = outputs; }
    void hasVu(bool state = true) { setFlag(effFlagsHasVu, state); }
    void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void setInitialDelay(std::int32_t delay) { cEffect.initialDelay = delay; }
    // Takes ownership of the editor shell.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() { return editor; }

    float getSampleRate() const { return sampleRate; }
    std::int32_t getBlockSize() const { return blockSize; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // Sends the host the sample-rate query; the answer is the rate the host last set.
    float updateSampleRate();
    std::int32_t updateBlockSize();

protected:
    void setFlag(std::int32_t flag, bool state);
    std::intptr_t callHost(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    std::int32_t blockSize = 1024;
    std::int32_t numPrograms;
    std::int32_t numParams;
    // Set on the host's UI thread, read by the audio thread's program reset.
    std::atomic<std::int32_t> curProgram{0};
    AEffect cEffect{};
};

// The editor a plug-in hands to the host; the host drives it from its UI thread.
class AEffEditor
{
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    virtual bool getRect(ERect** rect)
    {
        *rect = nullptr;
        return false;
    }
    // ptr is the host's parent window (an X11 window id on Linux).
    virtual bool open(void* ptr)
    {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};

} // namespace qv::vst2
