// The loader and the host callback.
#include "host/PluginHost.h"

#include "host/Library.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace qv::host
{

namespace
{

using namespace qv::vst2;

// The host being loaded: during the entry call the plug-in has no record to hand us yet.
thread_local PluginHost* t_loadingHost = nullptr;

// Loads one plug-in at a time, drives it through its effect record and answers what it asks back.
// Loading finds the entry, calls it, checks the record and ties it to this host; after that, host
// calls go out through the record's function pointers and the plug-in's calls return through one
// static callback. Sample rate, block size, tempo and sample position are kept here, so those
// answers match what was last set or processed. Opening is a separate step after loading, and
// closing must come before the library is released.
constexpr const char* kVendor = "Quarvane test host";
constexpr const char* kProduct = "quarvane-host";
constexpr std::size_t kHostStringLen = 64; // vendor and product, terminator included

// Matched by exact, case-sensitive text; a string not listed here gets the same 0 as an unknown
// opcode.
constexpr std::array<const char*, 11> kHostCanDos = {
    "sendVstEvents",    "sendVstMidiEvent",    "sendVstTimeInfo",
    "receiveVstEvents", "receiveVstMidiEvent", "sizeWindow",
    "startStopProcess", "supplyIdle",          "offline",
    "openFileSelector", "closeFileSelector",
};

constexpr std::int32_t kProcessLevelUser = 1;
constexpr std::int32_t kProcessLevelRealtime = 2;

// Copies at most capacity - 1 characters and always ends with a zero, so 64 leaves room for 63.
// Capacity must be at least 1, or the subtraction wraps.
void CopyBounded(void* dst, const char* src, std::size_t capacity)
{
    const std::size_t len = std::min(std::strlen(src), capacity - 1);
    std::memcpy(dst, src, len);
    static_cast<char*>(dst)[len] = '\0';
}

// Marks the time spent inside a processing call, which the process level answer reads. The
// destructor clears the flag even if the plug-in throws. Scopes on one flag must not nest: the
// inner one's end would clear it for the outer one too.
class ProcessScope
{
public:
    explicit ProcessScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~ProcessScope() { flag_ = false; }
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace

PluginHost::~PluginHost()
{
    unload();
}

// Stores the reason and returns false, so a failing step can report and leave in one statement.
bool PluginHost::fail(std::string message)
{
    error_ = std::move(message);
    return false;
}

bool PluginHost::load(const std::string& path)
{
    // The old plug-in goes first, so a failed load leaves the host empty rather than on the
    // previous effect.
    unload();
    std::string why;
    LibraryHandle library = OpenLibrary(path, why);
    if (library == nullptr)
    {
        return fail("cannot load " + path + ": " + why);
    }
    void* symbol = FindSymbol(library, "VSTPluginMain");
    // The older entry name is tried only when the first is absent.
    if (symbol == nullptr)
    {
        symbol = FindSymbol(library, "main");
    }
    if (symbol == nullptr)
    {
        CloseLibrary(library);
        return fail(path + ": not a VST 2 plug-in (no VSTPluginMain or main entry)");
    }
    library_ = library;
    if (!attach(reinterpret_cast<PluginEntryProc>(symbol)))
    {
        CloseLibrary(library_);
        library_ = nullptr;
        // The reason left by attach gets the path put in front of it.
        return fail(path + ": " + error_);
    }
    return true;
}

bool PluginHost::loadEntry(PluginEntryProc entry)
{
    unload();
    return attach(entry);
}

// Expects the previous effect to be gone already. The effect is stored only after every check has
// passed, so a rejected record is never dispatched to, not even to close it.
bool PluginHost::attach(PluginEntryProc entry)
{
    error_.clear();
    if (entry == nullptr)
    {
        return fail("no entry function");
    }
    AEffect* effect = nullptr;
    // Saved and put back on both exits, so a load started from within another plug-in's entry call
    // returns the outer host to its place.
    PluginHost* const previous = t_loadingHost;
    t_loadingHost = this;
    try
    {
        effect = entry(&PluginHost::Callback);
    }
    catch (...)
    {
        t_loadingHost = previous;
        return fail("the entry threw an exception");
    }
    t_loadingHost = previous;

    if (effect == nullptr)
    {
        return fail("the entry returned no effect record");
    }
    // Checked before other fields are used, since a wrong magic number means the rest of the
    // record cannot be relied on.
    if (effect->magic != kEffectMagic)
    {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(effect->magic));
        return fail(std::string("the effect record has a bad magic number ") + hex);
    }
    if (effect->dispatcher == nullptr)
    {
        return fail("the effect record has no dispatcher");
    }
    // From here on the callback finds this host through the record.
    effect->user = this;
    effect_ = effect;
    return true;
}

// The close request runs code inside the library, so it must precede the release. With
// keepLibraryLoaded the handle is dropped without being released, and the code stays mapped.
void PluginHost::unload()
{
    close();
    if (library_ != nullptr)
    {
        if (!options_.keepLibraryLoaded)
        {
            CloseLibrary(library_);
        }
        library_ = nullptr;
    }
}

// Returns a copy made under the lock, so the caller can walk it while the plug-in goes on adding
// calls.
std::vector<AutomateCall> PluginHost::automation() const
{
    std::lock_guard<std::mutex> lock(automationLock_);
    return automation_;
}

void PluginHost::clearAutomation()
{
    std::lock_guard<std::mutex> lock(automationLock_);
    automation_.clear();
}

std::intptr_t PluginHost::Callback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                   std::intptr_t value, void* ptr, float opt)
{
    // Inside the entry call the record's user field is not ours yet.
    PluginHost* host = t_loadingHost;
    if (host == nullptr && effect != nullptr)
    {
        host = static_cast<PluginHost*>(effect->user);
    }
    if (host == nullptr)
    {
        // With no host to ask, only the version question gets a real answer.
        return opcode == audioMasterVersion ? kHostVersion : 0;
    }
    return host->answer(opcode, index, value, ptr, opt);
}

std::intptr_t PluginHost::answer(std::int32_t opcode, std::int32_t index,
                                 [[maybe_unused]] std::intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case audioMasterAutomate:
    {
        std::lock_guard<std::mutex> lock(automationLock_);
        automation_.push_back({index, opt});
        return 0;
    }
    case audioMasterVersion:
        return options_.answerVersion ? kHostVersion : 0;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetTime:
    {
        if (options_.timeInfo == TimeInfoAnswer::Null)
        {
            return 0;
        }
        // Starting afresh keeps tempo and position from an earlier full answer out of a reduced
        // one.
        timeInfo_ = VstTimeInfo {};
        timeInfo_.samplePos = samplePos_;
        timeInfo_.sampleRate = sampleRate_;
        timeInfo_.timeSigNumerator = 4;
        timeInfo_.timeSigDenominator = 4;
        timeInfo_.flags = kVstTransportPlaying | kVstTimeSigValid;
        if (options_.timeInfo == TimeInfoAnswer::Full)
        {
            timeInfo_.tempo = tempo_;
            if (sampleRate_ > 0.0f)
            {
                // Seconds times beats per second: sample 144000 at 48000 Hz is 3 s, which at 120
                // bpm is beat 6. Bars hold four beats, so the bar started at beat 4.
                timeInfo_.ppqPos = samplePos_ / sampleRate_ * tempo_ / 60.0;
                timeInfo_.barStartPos = std::floor(timeInfo_.ppqPos / 4.0) * 4.0;
            }
            timeInfo_.flags |= kVstTempoValid | kVstPpqPosValid | kVstBarsValid;
        }
        // The plug-in gets a pointer to the host's own member, which the next time request
        // overwrites.
        return reinterpret_cast<std::intptr_t>(&timeInfo_);
    }
    case audioMasterGetSampleRate:
        // Tests set odd rates on purpose; only a plain positive rate converts to an integer.
        return options_.answerRateAndBlock && sampleRate_ > 0.0f && sampleRate_ < 1e9f
                   ? static_cast<std::intptr_t>(sampleRate_)
                   : 0;
    case audioMasterGetBlockSize:
        return options_.answerRateAndBlock ? blockSize_ : 0;
    case audioMasterGetCurrentProcessLevel:
        return inProcess_ ? kProcessLevelRealtime : kProcessLevelUser;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr == nullptr)
        {
            return 0;
        }
        CopyBounded(ptr, opcode == audioMasterGetVendorString ? kVendor : kProduct, kHostStringLen);
        return 1;
    case audioMasterCanDo:
        if (ptr == nullptr)
        {
            return 0;
        }
        for (const char* what : kHostCanDos)
        {
            if (std::strcmp(static_cast<const char*>(ptr), what) == 0)
            {
                return 1;
            }
        }
        return 0;
    default:
        return 0;
    }
}

// Each opcode sent to the plug-in passes through here. Without an effect the result is 0, which a
// caller cannot tell from a plug-in answering 0.
std::intptr_t PluginHost::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                   void* ptr, float opt)
{
    if (effect_ == nullptr || effect_->dispatcher == nullptr)
    {
        return 0;
    }
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

void PluginHost::open()
{
    dispatch(effOpen);
}

void PluginHost::close()
{
    if (effect_ == nullptr)
    {
        return;
    }
    // The record may be freed by the plug-in during this call, so the pointer is dropped right
    // after and a second close does nothing.
    dispatch(effClose);
    effect_ = nullptr;
}

void PluginHost::setSampleRate(float rate)
{
    // Stored before the dispatch, so a plug-in that asks for the rate while handling the change
    // sees the new one.
    sampleRate_ = rate;
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void PluginHost::setBlockSize(std::int32_t frames)
{
    blockSize_ = frames;
    dispatch(effSetBlockSize, 0, frames);
}

void PluginHost::mainsChanged(bool on)
{
    dispatch(effMainsChanged, 0, on ? 1 : 0);
}

float PluginHost::getParameter(std::int32_t index)
{
    if (effect_ == nullptr || effect_->getParameter == nullptr)
    {
        return 0.0f;
    }
    return effect_->getParameter(effect_, index);
}

void PluginHost::setParameter(std::int32_t index, float value)
{
    if (effect_ != nullptr && effect_->setParameter != nullptr)
    {
        effect_->setParameter(effect_, index, value);
    }
}

// Fills the buffer with a known byte, then finds what the plug-in wrote by trimming that byte from
// the end. With a nonzero fill, "Gain" plus its zero gives written 5, terminated true and text
// "Gain". Without a zero, the text is everything written; with no effect it is empty and
// unterminated.
HostString PluginHost::queryString(std::int32_t opcode, std::int32_t index, std::intptr_t value)
{
    std::array<char, kStringBufferSize> buffer;
    buffer.fill(static_cast<char>(kFillByte));
    HostString answer;
    answer.result = dispatch(opcode, index, value, buffer.data());

    std::size_t end = buffer.size();
    while (end > 0 && buffer[end - 1] == static_cast<char>(kFillByte))
    {
        --end;
    }
    const auto written = buffer.begin() + static_cast<std::ptrdiff_t>(end);
    const auto terminator = std::find(buffer.begin(), written, '\0');
    answer.written = end;
    answer.terminated = terminator != written;
    answer.text.assign(buffer.begin(), terminator);
    return answer;
}

HostString PluginHost::parameterName(std::int32_t index)
{
    return queryString(effGetParamName, index);
}

HostString PluginHost::parameterDisplay(std::int32_t index)
{
    return queryString(effGetParamDisplay, index);
}

HostString PluginHost::parameterLabel(std::int32_t index)
{
    return queryString(effGetParamLabel, index);
}

std::int32_t PluginHost::getProgram()
{
    return static_cast<std::int32_t>(dispatch(effGetProgram));
}

void PluginHost::setProgram(std::int32_t program)
{
    dispatch(effSetProgram, 0, program);
}

HostString PluginHost::programName()
{
    return queryString(effGetProgramName, 0);
}

HostString PluginHost::programNameIndexed(std::int32_t program, std::intptr_t category)
{
    return queryString(effGetProgramNameIndexed, program, category);
}

void PluginHost::setProgramName(const std::string& name)
{
    // The plug-in receives a writable, zero-terminated copy that lives only for this call.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    dispatch(effSetProgramName, 0, 0, text.data());
}

HostString PluginHost::effectName()
{
    return queryString(effGetEffectName, 0);
}

HostString PluginHost::vendorString()
{
    return queryString(effGetVendorString, 0);
}

HostString PluginHost::productString()
{
    return queryString(effGetProductString, 0);
}

std::intptr_t PluginHost::vendorVersion()
{
    return dispatch(effGetVendorVersion);
}

std::intptr_t PluginHost::vstVersion()
{
    return dispatch(effGetVstVersion);
}

std::intptr_t PluginHost::plugCategory()
{
    return dispatch(effGetPlugCategory);
}

std::intptr_t PluginHost::canDo(const std::string& what)
{
    std::vector<char> text(what.begin(), what.end());
    text.push_back('\0');
    return dispatch(effCanDo, 0, 0, text.data());
}

std::intptr_t PluginHost::outputProperties(std::int32_t index, VstPinProperties& props)
{
    // Reset first, so a plug-in that fills in nothing leaves defaults instead of the caller's old
    // values.
    props = VstPinProperties {};
    return dispatch(effGetOutputProperties, index, 0, &props);
}

// Builds the event list in buffers the host keeps, so its pointers stay valid until the next call.
// The buffers only grow, which ends allocation once the largest batch has been seen. An empty
// batch is still sent, with a count of 0.
std::intptr_t PluginHost::processEvents(std::span<const MidiMessage> messages)
{
    // The block is counted in pointer-sized words, so the header must fill whole words, each slot
    // must take one, and word alignment must suit the record.
    static_assert(offsetof(VstEvents, events) % sizeof(std::uintptr_t) == 0);
    static_assert(sizeof(VstEvent*) == sizeof(std::uintptr_t));
    static_assert(alignof(VstEvents) <= alignof(std::uintptr_t));
    const std::size_t count = messages.size();
    // Growing may move the events, so it has to happen before any slot takes an address.
    if (midiEvents_.size() < count)
    {
        midiEvents_.resize(count);
    }
    // Never shorter than the declared record, so a plug-in reading it whole stays inside.
    const std::size_t words =
        offsetof(VstEvents, events) / sizeof(std::uintptr_t) + std::max<std::size_t>(count, 2);
    if (eventBlock_.size() < words)
    {
        eventBlock_.resize(words);
    }

    // Constructing the record clears its header and declared slots, so it must come before the
    // slots are filled.
    auto* list = new (eventBlock_.data()) VstEvents {};
    list->numEvents = static_cast<std::int32_t>(count);
    auto** slots = reinterpret_cast<VstEvent**>(reinterpret_cast<unsigned char*>(list) +
                                                offsetof(VstEvents, events));
    for (std::size_t i = 0; i < count; ++i)
    {
        VstMidiEvent& event = midiEvents_[i];
        event = VstMidiEvent {};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = messages[i].deltaFrames;
        event.midiData[0] = static_cast<char>(messages[i].status);
        event.midiData[1] = static_cast<char>(messages[i].data1);
        event.midiData[2] = static_cast<char>(messages[i].data2);
        slots[i] = reinterpret_cast<VstEvent*>(&event);
    }
    ProcessScope scope(inProcess_);
    return dispatch(effProcessEvents, 0, 0, list);
}

// Returns false, without moving the position, when the plug-in lacks this function.
bool PluginHost::processReplacing(float** inputs, float** outputs, std::int32_t frames)
{
    if (effect_ == nullptr || effect_->processReplacing == nullptr)
    {
        return false;
    }
    {
        ProcessScope scope(inProcess_);
        effect_->processReplacing(effect_, inputs, outputs, frames);
    }
    if (frames > 0)
    {
        // Advanced after the call, so time requests made during the block see its first sample. A
        // zero or negative frame count still reaches the plug-in but leaves the position alone.
        samplePos_ += frames;
    }
    return true;
}

// Shares the sample position with processReplacing, so running one block through both counts it
// twice.
bool PluginHost::process(float** inputs, float** outputs, std::int32_t frames)
{
    if (effect_ == nullptr || effect_->process == nullptr)
    {
        return false;
    }
    {
        ProcessScope scope(inProcess_);
        effect_->process(effect_, inputs, outputs, frames);
    }
    if (frames > 0)
    {
        samplePos_ += frames;
    }
    return true;
}

} // namespace qv::host
