// A minimal VST 2 host: loads a plug-in library through its entry point and drives the record.
#pragma once

#include "host/Midi.h"
#include "platform/vst2/VstAbi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv::host
{

using PluginEntryProc = AEffect* (*)(audioMasterCallback);

// How the host answers the time query.
enum class TimeInfoAnswer
{
    Full,    // a record with a valid tempo
    NoTempo, // a record with tempo 0 and without the tempo flag
    Null,    // no record, as scanners answer
};

struct HostOptions
{
    bool answerVersion = true;      // false: the version query answers 0
    bool answerRateAndBlock = true; // false: sample rate and block size answer 0, as scanners do
    TimeInfoAnswer timeInfo = TimeInfoAnswer::Full;
    // true: unload() leaves the library mapped, so leak reports at exit can still name it.
    bool keepLibraryLoaded = false;
};

// A string the plug-in wrote into a host buffer pre-filled with kFillByte.
struct HostString
{
    std::intptr_t result = 0; // the dispatcher's answer
    std::string text;         // up to the terminator, or every written byte when there is none
    std::size_t written = 0;  // bytes up to and including the last one that changed
    bool terminated = false;  // a terminator lies within the written bytes
};

struct AutomateCall
{
    std::int32_t index = 0;
    float value = 0.0f;
};

class PluginHost
{
public:
    static constexpr std::int32_t kHostVersion = 2400;
    // Far beyond every limit of the interface: peers write past theirs.
    static constexpr std::size_t kStringBufferSize = 1024;
    static constexpr unsigned char kFillByte = 0xA5;

    PluginHost() = default;
    explicit PluginHost(const HostOptions& options) : options_(options) {}
    ~PluginHost();

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // dlopen (LoadLibrary on Windows), then VSTPluginMain or main; false with error() on any
    // failure. A path without a slash is searched as the system searches.
    bool load(const std::string& path);
    // Calls an entry already in the process, as load() calls the exported one.
    bool loadEntry(PluginEntryProc entry);
    // close(), then unmaps the library unless options().keepLibraryLoaded.
    void unload();
    bool loaded() const { return effect_ != nullptr; }
    const std::string& error() const { return error_; }
    AEffect* effect() const { return effect_; }

    // Options may change at any time; they take effect at the next callback.
    HostOptions& options() { return options_; }
    const HostOptions& options() const { return options_; }
    void setTempo(double bpm) { tempo_ = bpm; }
    double tempo() const { return tempo_; }
    // Frames since the transport started; processReplacing and process advance it.
    void setSamplePosition(double frames) { samplePos_ = frames; }
    double samplePosition() const { return samplePos_; }
    float sampleRate() const { return sampleRate_; }
    std::int32_t blockSize() const { return blockSize_; }

    // Every Automate callback since the last clear, in order.
    std::vector<AutomateCall> automation() const;
    void clearAutomation();

    // The raw dispatcher; 0 without a record.
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);

    void open();
    // effClose: the plug-in deletes its record, so effect() is null afterwards.
    void close();
    void setSampleRate(float rate);
    void setBlockSize(std::int32_t frames);
    void mainsChanged(bool on);
    void resume() { mainsChanged(true); }
    void suspend() { mainsChanged(false); }

    // The record's own functions; 0 and a no-op without a record.
    float getParameter(std::int32_t index);
    void setParameter(std::int32_t index, float value);
    HostString parameterName(std::int32_t index);
    HostString parameterDisplay(std::int32_t index);
    HostString parameterLabel(std::int32_t index);

    std::int32_t getProgram();
    void setProgram(std::int32_t program);
    HostString programName();
    // result 1 when the plug-in supports the call; category as hosts other than Ardour send it.
    HostString programNameIndexed(std::int32_t program, std::intptr_t category = -1);
    // The name goes as given: the plug-in must bound what it reads.
    void setProgramName(const std::string& name);

    HostString effectName();
    HostString vendorString();
    HostString productString();
    std::intptr_t vendorVersion();
    std::intptr_t vstVersion();
    std::intptr_t plugCategory();
    // 1 yes, -1 no, 0 don't know.
    std::intptr_t canDo(const std::string& what);
    // props is zeroed first; the answer is 1 when the plug-in filled it.
    std::intptr_t outputProperties(std::int32_t index, VstPinProperties& props);

    // Hands the messages over as one event list; they stay valid until the next call.
    std::intptr_t processEvents(std::span<const MidiMessage> messages);
    // Buffers belong to the caller; false when the record lacks the function.
    bool processReplacing(float** inputs, float** outputs, std::int32_t frames);
    bool process(float** inputs, float** outputs, std::int32_t frames);

private:
    bool attach(PluginEntryProc entry);
    static std::intptr_t Callback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                  std::intptr_t value, void* ptr, float opt);
    std::intptr_t answer(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                         float opt);
    HostString queryString(std::int32_t opcode, std::int32_t index, std::intptr_t value = 0);
    bool fail(std::string message);

    HostOptions options_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    std::string error_;

    float sampleRate_ = 44100.0f;
    std::int32_t blockSize_ = 512;
    double tempo_ = 120.0;
    double samplePos_ = 0.0;
    std::atomic<bool> inProcess_ {false};
    VstTimeInfo timeInfo_ {};

    mutable std::mutex automationLock_;
    std::vector<AutomateCall> automation_;

    // The event list is header plus pointer array in one block; both grow only.
    std::vector<VstMidiEvent> midiEvents_;
    std::vector<std::uintptr_t> eventBlock_;
};

} // namespace qv::host
