// Binary structures and constants of the VST 2 interface, laid out as hosts read them: x86-64
// Linux, 64-bit and 32-bit Windows. The structures are packed to 8 bytes; where pointers are 8
// bytes that is their natural layout, with explicit padding after a lone 32-bit field.
#pragma once

#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Fixes the memory layout and the numbers that a host and a plug-in must agree on without sharing
// any code. The host holds an AEffect and calls through its function pointers; the plug-in calls
// back through audioMasterCallback, and both directions carry an opcode with index, value, ptr and
// opt. Events, time, editor size and pin data travel as the other structures. The pointer width
// chosen here decides where explicit padding appears and which set of layout assertions is
// compiled, so a field change has to satisfy both sets.
#define QV_VST_POINTER_BITS 64
#elif UINTPTR_MAX == 0xFFFFFFFFu && defined(_WIN32)
// Pointer width alone does not select this branch: a 32-bit target other than Windows falls
// through to the error below.
#define QV_VST_POINTER_BITS 32
#else
#error "The VST 2 layer is laid out for 64-bit targets and 32-bit Windows only."
#endif

// Windows hosts call 32-bit plug-ins with cdecl; elsewhere there is one C convention.
#if defined(_WIN32) && QV_VST_POINTER_BITS == 32
#define QV_VST_CALL __cdecl
#else
#define QV_VST_CALL
#endif

extern "C" {

#pragma pack(push, 8)

// Declared ahead of its definition because the function types below take AEffect pointers, while
// the structure itself contains members of those types.
struct AEffect;

// Host callback and plug-in entry points: plain C calls with the host's integers.
typedef std::intptr_t(QV_VST_CALL* audioMasterCallback)(AEffect* effect, std::int32_t opcode,
                                                         std::int32_t index, std::intptr_t value,
                                                         void* ptr, float opt);
typedef std::intptr_t(QV_VST_CALL* AEffectDispatcherProc)(AEffect* effect, std::int32_t opcode,
                                                           std::int32_t index, std::intptr_t value,
                                                           void* ptr, float opt);
typedef void(QV_VST_CALL* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                              std::int32_t sampleFrames);
typedef void(QV_VST_CALL* AEffectProcessDoubleProc)(AEffect* effect, double** inputs,
                                                    double** outputs, std::int32_t sampleFrames);
typedef void(QV_VST_CALL* AEffectSetParameterProc)(AEffect* effect, std::int32_t index,
                                                   float parameter);
typedef float(QV_VST_CALL* AEffectGetParameterProc)(AEffect* effect, std::int32_t index);

// The host reads this record by offset, so fields cannot be reordered, removed or resized.
// AudioEffect holds it by value as cEffect, which ties the record's lifetime to the plug-in
// object.
struct AEffect
{
    std::int32_t magic;
#if QV_VST_POINTER_BITS == 64
    // Names the gap that alignment would leave before an 8-byte pointer: magic ends at 4 and
    // dispatcher starts at 8. With 4-byte pointers there is no gap, and keeping the field would
    // push dispatcher off its offset of 4.
    std::int32_t pad0;
#endif
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // accumulating; deprecated but still called by old hosts
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    // An OR of the effFlags bits below; AudioEffect changes single bits through setFlag.
    std::int32_t flags;
#if QV_VST_POINTER_BITS == 64
    // Five 32-bit fields starting at 40 end at 60, so four bytes are needed to bring resvd1 to 64.
    std::int32_t pad1;
#endif
    // Pointer-sized, so it takes 8 bytes or 4 depending on the target; a fixed 32-bit type would
    // shift everything after it on 64-bit.
    std::intptr_t resvd1;
    std::intptr_t resvd2;
    std::int32_t initialDelay; // latency in samples
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    // The entry points receive just the AEffect pointer, so a per-instance pointer has to travel
    // inside the record.
    void* object; // the plug-in's own pointer
    void* user;   // the host's own pointer
    std::int32_t uniqueID;
    std::int32_t version;
    AEffectProcessProc processReplacing;
    // Hosts look for effFlagsCanDoubleReplacing before using this 64-bit sample entry point.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Brings the record to its full size, 136 + 56 = 192 bytes or 88 + 56 = 144. A field added
    // before it must be paid for by shrinking this array.
    char future[56];
};

// The generic view of an event. Its first four fields match those of VstMidiEvent and
// VstMidiSysexEvent, so a receiver reads type through this view and then casts to the matching
// structure.
struct VstEvent
{
    std::int32_t type;
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    std::int32_t flags;
    char data[16];
};

// Same 32 bytes as VstEvent, with the 16 data bytes split into named fields.
struct VstMidiEvent
{
    std::int32_t type; // kVstMidiType
    std::int32_t byteSize;
    std::int32_t deltaFrames; // offset into the coming block
    std::int32_t flags;
    std::int32_t noteLength;
    std::int32_t noteOffset;
    // Plain char is signed on the usual x86 compilers, so a status byte of 0x90 reads as -112;
    // convert to unsigned char before comparing or shifting.
    char midiData[4]; // status, data 1, data 2, 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Larger than VstEvent on 64-bit, 48 bytes against 32. Copying one as a VstEvent would stop right
// before sysexDump and lose the pointer.
struct VstMidiSysexEvent
{
    std::int32_t type; // kVstSysExType
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    std::int32_t flags;
    // Length of the data behind sysexDump, not of this structure.
    std::int32_t dumpBytes;
#if QV_VST_POINTER_BITS == 64
    std::int32_t pad0;
#endif
    std::intptr_t resvd1;
    // The message bytes lie outside the event, so copying the structure copies just the pointer,
    // not the data.
    char* sysexDump;
    std::intptr_t resvd2;
};

// Declared with two pointers; senders allocate as many as numEvents needs.
struct VstEvents
{
    // The loop bound for events; the declared array length of 2 says nothing about how many
    // entries follow.
    std::int32_t numEvents;
#if QV_VST_POINTER_BITS == 64
    std::int32_t pad0;
#endif
    std::intptr_t reserved;
    // On 64-bit, n events take 16 + 8n bytes, so three need 40 while sizeof gives 32. Size a list
    // from numEvents, not from sizeof.
    VstEvent* events[2];
};

// Eight doubles followed by six 32-bit fields leave no gaps at either pointer width, which is why
// no padding field is needed.
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos; // quarter notes
    double tempo;  // BPM
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    std::int32_t smpteOffset;
    std::int32_t smpteFrameRate;
    std::int32_t samplesToNextClock;
    // Tells which fields hold real values: test kVstTempoValid before using tempo, kVstPpqPosValid
    // before ppqPos, and so on.
    std::int32_t flags;
};

// Vertical comes before horizontal in each pair. Width is right - left and height is bottom - top,
// with 16-bit coordinates.
struct ERect
{
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

struct VstPinProperties
{
    // Same length as kVstMaxLabelLen, terminator included.
    char label[64];
    std::int32_t flags;
    std::int32_t arrangementType;
    // Room for seven characters and the terminator.
    char shortLabel[8];
    char future[48];
};

#pragma pack(pop)

} // extern "C"

#if QV_VST_POINTER_BITS == 64
// These checks turn a moved field or a changed padding into a build error; otherwise a host would
// read the wrong bytes at run time.
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
// Three 4-byte fields after 80 put this at 92, and it ends at 96, so object is aligned without
// padding.
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, noteLength) == 16);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
// 20 bytes of integers, 4 of padding and three 8-byte fields.
static_assert(sizeof(VstMidiSysexEvent) == 48);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 24);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstMidiSysexEvent, resvd2) == 40);
static_assert(sizeof(VstEvents) == 32);
static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);
#else
// 32-bit Windows: 4-byte pointers, so no padding anywhere.
static_assert(sizeof(AEffect) == 144);
// Directly after the 4-byte magic, since pad0 is not compiled in here.
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, process) == 8);
static_assert(offsetof(AEffect, setParameter) == 12);
static_assert(offsetof(AEffect, getParameter) == 16);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, numParams) == 24);
static_assert(offsetof(AEffect, numInputs) == 28);
static_assert(offsetof(AEffect, numOutputs) == 32);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, resvd2) == 44);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, user) == 68);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, version) == 76);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, processDoubleReplacing) == 84);
static_assert(offsetof(AEffect, future) == 88);

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, deltaFrames) == 8);
static_assert(offsetof(VstMidiEvent, noteLength) == 16);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
// Five integers and three 4-byte fields make 32, so on this target the event is as large as
// VstEvent.
static_assert(sizeof(VstMidiSysexEvent) == 32);
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 20);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 24);
static_assert(offsetof(VstMidiSysexEvent, resvd2) == 28);
static_assert(sizeof(VstEvents) == 16);
static_assert(offsetof(VstEvents, reserved) == 4);
static_assert(offsetof(VstEvents, events) == 8);
#endif

// Checked outside the conditional because the structures from here on contain no pointers: 8 * 8 +
// 6 * 4 = 88 on both targets.
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, samplesToNextClock) == 80);
static_assert(offsetof(VstTimeInfo, flags) == 84);

static_assert(sizeof(ERect) == 8);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);

namespace qv::vst2
{

// Packs four characters into one integer with the first in the highest byte, whatever the byte
// order of the machine.
constexpr std::int32_t FourCharToLong(char c0, char c1, char c2, char c3)
{
    // Going through unsigned char stops a negative char from being sign-extended, which would fill
    // the higher bytes with ones.
    const auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
    return static_cast<std::int32_t>(byte(c0) << 24 | byte(c1) << 16 | byte(c2) << 8 | byte(c3));
}

// Evaluates to 0x56737450, from the bytes 0x56, 0x73, 0x74 and 0x50.
constexpr std::int32_t kEffectMagic = FourCharToLong('V', 's', 't', 'P');

// Effect flags.
constexpr std::int32_t effFlagsHasEditor = 1 << 0;
constexpr std::int32_t effFlagsHasClip = 1 << 1;
constexpr std::int32_t effFlagsHasVu = 1 << 2;
constexpr std::int32_t effFlagsCanMono = 1 << 3;
constexpr std::int32_t effFlagsCanReplacing = 1 << 4;
constexpr std::int32_t effFlagsProgramChunks = 1 << 5;
constexpr std::int32_t effFlagsIsSynth = 1 << 8;
constexpr std::int32_t effFlagsNoSoundInStop = 1 << 9;
constexpr std::int32_t effFlagsCanDoubleReplacing = 1 << 12;

// Dispatcher opcodes (host to plug-in).
enum DispatcherOpcode : std::int32_t
{
    // Values are written out because they are part of the interface and have gaps, such as 15 to
    // 19; a new entry must not rely on automatic numbering.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // Carries its state in value: 0 switches processing off, 1 switches it on.
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// Host callback opcodes (plug-in to host).
enum AudioMasterOpcode : std::int32_t
{
    // Numbered independently of the opcodes above, so 0 means automation here and effOpen in the
    // other direction.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterTempoAt = 10,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Event types.
constexpr std::int32_t kVstMidiType = 1;
constexpr std::int32_t kVstSysExType = 6;

// Time info flags.
constexpr std::int32_t kVstTransportChanged = 1;
constexpr std::int32_t kVstTransportPlaying = 1 << 1;
constexpr std::int32_t kVstNanosValid = 1 << 8;
constexpr std::int32_t kVstPpqPosValid = 1 << 9;
constexpr std::int32_t kVstTempoValid = 1 << 10;
constexpr std::int32_t kVstBarsValid = 1 << 11;
constexpr std::int32_t kVstTimeSigValid = 1 << 13;

// Pin property flags.
constexpr std::int32_t kVstPinIsActive = 1 << 0;
constexpr std::int32_t kVstPinIsStereo = 1 << 1;

// Plug-in categories.
constexpr std::int32_t kPlugCategUnknown = 0;
constexpr std::int32_t kPlugCategEffect = 1;
constexpr std::int32_t kPlugCategSynth = 2;

// Host buffer sizes, terminator included.
constexpr std::size_t kVstMaxProgNameLen = 24;
// Leaves 63 characters of text; the longest host caption, 26 characters, fits easily.
constexpr std::size_t kVstMaxParamStrLen = 64; // captions, labels, display texts
constexpr std::size_t kVstMaxEffectNameLen = 32;
constexpr std::size_t kVstMaxVendorStrLen = 64;
constexpr std::size_t kVstMaxProductStrLen = 64;
constexpr std::size_t kVstMaxLabelLen = 64; // pin labels

} // namespace qv::vst2
