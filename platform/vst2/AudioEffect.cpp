// The effect record's trampolines and the level-1 dispatcher.
#include "platform/vst2/AudioEffect.h"

#include <cmath>
#include <cstring>

namespace qv::vst2
{

namespace
{

// Lets a host drive a C++ effect object through a plain AEffect record. The constructor fills the
// record with trampolines, which recover the object through this function and do nothing or return
// 0 if the record is null or its magic is wrong. Control calls go on to dispatcher, which checks
// most arguments before calling the matching method; audio calls pass RenderableBlock first. The
// base class renders silence and reports 0 for parameters. The object lives until effClose, after
// which the host may not use the record again.
AudioEffect* FromRecord(AEffect* effect)
{
    if (effect == nullptr || effect->magic != kEffectMagic)
    {
        return nullptr;
    }
    return static_cast<AudioEffect*>(effect->object);
}

std::intptr_t DispatchTrampoline(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                 std::intptr_t value, void* ptr, float opt)
{
    AudioEffect* plugin = FromRecord(effect);
    if (plugin == nullptr)
    {
        return 0;
    }
    // dispatcher runs close() while the object is still whole, then the object is deleted. The
    // record is part of it, so neither effect nor plugin may be read afterwards.
    if (opcode == effClose)
    {
        plugin->dispatcher(opcode, index, value, ptr, opt);
        delete plugin;
        return 1;
    }
    return plugin->dispatcher(opcode, index, value, ptr, opt);
}

// Hosts may hand a null buffer or a zero-length block; neither is rendered.
bool RenderableBlock(float** outputs, std::int32_t frames, std::int32_t numOutputs)
{
    if (outputs == nullptr || frames <= 0)
    {
        return false;
    }
    // Only the outputs are checked. The inputs go through as the host gave them and may be null.
    for (std::int32_t i = 0; i < numOutputs; ++i)
    {
        if (outputs[i] == nullptr)
        {
            return false;
        }
    }
    return true;
}

void ProcessTrampoline(AEffect* effect, float** inputs, float** outputs, std::int32_t frames)
{
    AudioEffect* plugin = FromRecord(effect);
    if (plugin != nullptr && RenderableBlock(outputs, frames, effect->numOutputs))
    {
        plugin->process(inputs, outputs, frames);
    }
}

void ProcessReplacingTrampoline(AEffect* effect, float** inputs, float** outputs,
                                std::int32_t frames)
{
    AudioEffect* plugin = FromRecord(effect);
    if (plugin != nullptr && RenderableBlock(outputs, frames, effect->numOutputs))
    {
        plugin->processReplacing(inputs, outputs, frames);
    }
}

void SetParameterTrampoline(AEffect* effect, std::int32_t index, float value)
{
    if (AudioEffect* plugin = FromRecord(effect))
    {
        // The index is not checked here or in the getter below, so an implementation has to handle
        // one that is out of range.
        plugin->setParameter(index, value);
    }
}

float GetParameterTrampoline(AEffect* effect, std::int32_t index)
{
    AudioEffect* plugin = FromRecord(effect);
    return plugin != nullptr ? plugin->getParameter(index) : 0.0f;
}

} // namespace

// The capacity includes the terminator: with 8, "Resonance" is cut to "Resonan". A null source
// gives an empty string, and bytes after the terminator are left as they were.
void CopyString(char* dst, const char* src, std::size_t capacity)
{
    if (dst == nullptr || capacity == 0)
    {
        return;
    }
    std::size_t n = 0;
    if (src != nullptr)
    {
        while (n + 1 < capacity && src[n] != '\0')
        {
            dst[n] = src[n];
            ++n;
        }
    }
    dst[n] = '\0';
}

AudioEffect::AudioEffect(audioMasterCallback audioMaster, std::int32_t numPrograms,
                         std::int32_t numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = DispatchTrampoline;
    cEffect.process = ProcessTrampoline;
    cEffect.setParameter = SetParameterTrampoline;
    cEffect.getParameter = GetParameterTrampoline;
    // Kept twice: the host reads the record, while dispatcher checks program numbers against the
    // member.
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    // process clears this many channels and RenderableBlock checks as many pointers, so it must
    // match what the effect writes.
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // The trampolines come back through this address, so the object must stay where it was
    // constructed.
    cEffect.object = this;
    cEffect.uniqueID = FourCharToLong('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = ProcessReplacingTrampoline;
}

AudioEffect::~AudioEffect()
{
    // The effect owns its editor, so one given to setEditor must come from new and not be deleted
    // elsewhere.
    delete editor;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    // The flag follows the pointer, so the host can tell from the record whether there is an
    // editor; null clears it.
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setFlag(std::int32_t flag, bool state)
{
    if (state)
    {
        cEffect.flags |= flag;
    }
    else
    {
        cEffect.flags &= ~flag;
    }
}

std::intptr_t AudioEffect::callHost(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                    void* ptr, float opt)
{
    // Without a callback the answer is 0, which callers must treat as no answer, as
    // updateBlockSize does.
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::process(float**, float** outputs, std::int32_t sampleFrames)
{
    for (std::int32_t c = 0; c < cEffect.numOutputs; ++c)
    {
        // Relies on RenderableBlock for non-null channels and a positive count; a negative one
        // would turn into a huge size. For 512 frames it clears 2048 bytes per channel.
        std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(sampleFrames));
    }
}

void AudioEffect::processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames)
{
    // The qualified name picks this class's silence even where a derived class has its own
    // process.
    AudioEffect::process(inputs, outputs, sampleFrames);
}

void AudioEffect::setParameter(std::int32_t, float) {}

float AudioEffect::getParameter(std::int32_t)
{
    return 0.0f;
}

// For changes that start in the plug-in. The value is applied first, so it is in place if the host
// reads it back during the call. Changes from the host go straight to setParameter and are not
// echoed.
void AudioEffect::setParameterAutomated(std::int32_t index, float value)
{
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::setProgramName(char*) {}

void AudioEffect::getProgramName(char* name)
{
    // CopyString keeps the write within the given length and always terminates it, so the host's
    // buffer holds a valid string.
    CopyString(name, "", kVstMaxProgNameLen);
}

void AudioEffect::getParameterLabel(std::int32_t, char* label)
{
    CopyString(label, "", kVstMaxParamStrLen);
}

void AudioEffect::getParameterDisplay(std::int32_t, char* text)
{
    CopyString(text, "", kVstMaxParamStrLen);
}

void AudioEffect::getParameterName(std::int32_t, char* text)
{
    CopyString(text, "", kVstMaxParamStrLen);
}

float AudioEffect::updateSampleRate()
{
    // The host's answer is not used: scanners answer 0, and the rate that counts is the one
    // the host set through the dispatcher.
    callHost(audioMasterGetSampleRate);
    return sampleRate;
}

std::int32_t AudioEffect::updateBlockSize()
{
    const std::intptr_t answer = callHost(audioMasterGetBlockSize);
    // Keeps the last size if the host answers 0 or less, or more than 32 bits hold. Without the
    // upper bound, 4294967360 would be cut to 64.
    if (answer > 0 && answer <= INT32_MAX)
    {
        blockSize = static_cast<std::int32_t>(answer);
    }
    return blockSize;
}

// The meaning of ptr and value depends on the opcode, so each cast holds only within its own case.
// The parameter index is passed on unchecked.
std::intptr_t AudioEffect::dispatcher(std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // Numbers outside the range are ignored and the current program stays; with numPrograms 0
        // none is accepted.
        if (value >= 0 && value < numPrograms)
        {
            setProgram(static_cast<std::int32_t>(value));
        }
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr)
        {
            setProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetProgramName:
        if (ptr != nullptr)
        {
            getProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamLabel:
        if (ptr != nullptr)
        {
            getParameterLabel(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr)
        {
            getParameterDisplay(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamName:
        if (ptr != nullptr)
        {
            getParameterName(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetVu:
        // Scales to an integer and drops the fraction: 1.0 gives 32767 and 0.5 gives 16383.
        return static_cast<std::intptr_t>(getVu() * 32767.0f);
    case effSetSampleRate:
        // A rate of 0, below 0 or not finite keeps the last good one.
        if (std::isfinite(opt) && opt > 0.0f)
        {
            setSampleRate(opt);
        }
        return 0;
    case effSetBlockSize:
        // Same bounds as in updateBlockSize, tested before the cast can cut the value.
        if (value > 0 && value <= INT32_MAX)
        {
            setBlockSize(static_cast<std::int32_t>(value));
        }
        return 0;
    case effMainsChanged:
        if (value != 0)
        {
            resume();
        }
        else
        {
            suspend();
        }
        return 0;
    case effEditGetRect:
        if (editor != nullptr && ptr != nullptr)
        {
            // The editor stores a pointer through ptr, so the rectangle has to outlive this call.
            return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        }
        return 0;
    case effEditOpen:
        if (editor != nullptr)
        {
            // ptr is the host's parent window, passed on without a null check; the editor decides
            // whether it can open there.
            return editor->open(ptr) ? 1 : 0;
        }
        return 0;
    case effEditClose:
        if (editor != nullptr)
        {
            editor->close();
        }
        return 0;
    case effEditIdle:
        if (editor != nullptr)
        {
            editor->idle();
        }
        return 0;
    case effIdentify:
        return FourCharToLong('N', 'v', 'E', 'f');
    default:
        // 0 tells the host that the opcode is not handled.
        return 0;
    }
}

} // namespace qv::vst2
