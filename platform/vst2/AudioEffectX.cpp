// The level-2 dispatcher and host queries.
#include "platform/vst2/AudioEffectX.h"

namespace qv::vst2
{

// Routes the host's level-2 opcodes to the plug-in's virtual methods and hands every other opcode
// to the base dispatcher. Cases that need ptr answer 0 when it is null, so the overrides they call
// can write through it unchecked. Boolean results become 1 or 0. The query methods further down go
// the other way, through callHost, with their argument in value.
std::intptr_t AudioEffectX::dispatcher(std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effProcessEvents:
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        if (ptr == nullptr)
        {
            return 0;
        }
        return getProgramNameIndexed(static_cast<std::int32_t>(value), index,
                                     static_cast<char*>(ptr))
                   ? 1
                   : 0;
    case effGetInputProperties:
        return ptr != nullptr &&
                       getInputProperties(index, static_cast<VstPinProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetOutputProperties:
        return ptr != nullptr &&
                       getOutputProperties(index, static_cast<VstPinProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        // Passed on unconverted, because -1 (no) must stay distinct from 0 (don't know).
        return ptr != nullptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetVstVersion:
        return getVstVersion();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

std::int32_t AudioEffectX::getPlugCategory()
{
    // Depends on isSynth() having set the flag; kPlugCategEffect is not returned here, so an
    // effect that wants it must override this.
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::wantEvents(std::int32_t filter)
{
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(std::int32_t filter)
{
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

std::int32_t AudioEffectX::tempoAt(std::int32_t pos)
{
    // The host's pointer-sized answer is narrowed to 32 bits; 120 BPM arrives as 1200000, far
    // inside the range.
    return static_cast<std::int32_t>(callHost(audioMasterTempoAt, 0, pos));
}

} // namespace qv::vst2
