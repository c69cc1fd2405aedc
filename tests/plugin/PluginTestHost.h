// A plug-in object behind a scripted host callback, and MIDI event lists as hosts build them.
#pragma once

#include "plugin/uPlugin.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

// What the scripted host answers; reset before every test.
struct ScriptedHostAnswers
{
    std::intptr_t tempoAt = 0;          // 1/10000 BPM
    VstTimeInfo* timeInfo = nullptr;    // null: no record
};

inline ScriptedHostAnswers gHostAnswers;

inline std::intptr_t ScriptedHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t,
                                  void*, float)
{
    switch (opcode)
    {
    case qv::vst2::audioMasterVersion:
        return 2400;
    case qv::vst2::audioMasterTempoAt:
        return gHostAnswers.tempoAt;
    case qv::vst2::audioMasterGetTime:
        return reinterpret_cast<std::intptr_t>(gHostAnswers.timeInfo);
    default:
        return 0;
    }
}

struct MidiBytes
{
    int status;
    int data1;
    int data2;
};

// An event list laid out as hosts send it: header, then one pointer per event.
class EventList
{
public:
    EventList(std::initializer_list<MidiBytes> messages)
    {
        for (const MidiBytes& m : messages)
        {
            VstMidiEvent event{};
            event.type = qv::vst2::kVstMidiType;
            event.byteSize = sizeof(VstMidiEvent);
            event.midiData[0] = static_cast<char>(m.status);
            event.midiData[1] = static_cast<char>(m.data1);
            event.midiData[2] = static_cast<char>(m.data2);
            events_.push_back(event);
        }
    }

    std::vector<VstMidiEvent>& events() { return events_; }

    // The list with numEvents as given and pointer slots for every event, plus extra null
    // slots; valid until the next call.
    VstEvents* list(std::int32_t numEvents, std::size_t extraNullSlots = 0)
    {
        const std::size_t slots = events_.size() + extraNullSlots;
        block_.assign(offsetof(VstEvents, events) / sizeof(std::uint64_t) + (slots < 2 ? 2 : slots),
                      0);
        auto* header = new (block_.data()) VstEvents{};
        header->numEvents = numEvents;
        auto** pointers = reinterpret_cast<VstEvent**>(
            reinterpret_cast<unsigned char*>(block_.data()) + offsetof(VstEvents, events));
        for (std::size_t i = 0; i < events_.size(); ++i)
        {
            pointers[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        }
        return header;
    }

    VstEvents* list() { return list(static_cast<std::int32_t>(events_.size())); }

private:
    std::vector<VstMidiEvent> events_;
    std::vector<std::uint64_t> block_;
};

class PluginState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gHostAnswers = ScriptedHostAnswers{};
        plugin = std::make_unique<APlugin>(ScriptedHost);
    }

    void Send(std::initializer_list<MidiBytes> messages)
    {
        EventList events(messages);
        EXPECT_EQ(plugin->processEvents(events.list()), 1);
    }

    EngineState& engine() { return *plugin; }

    // Renders frames samples, the output thrown away.
    void Render(int frames)
    {
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(static_cast<std::size_t>(frames));
        float* outputs[] = {left.data(), right.data()};
        plugin->processReplacing(nullptr, outputs, frames);
    }

    std::unique_ptr<APlugin> plugin;
};

// A copy of the engine state to compare whole.
class EngineSnapshot
{
public:
    explicit EngineSnapshot(const EngineState& s) : copy_(std::make_unique<Bytes>())
    {
        std::memcpy(copy_->data, &s, sizeof(EngineState));
    }

    bool SameAs(const EngineState& s) const
    {
        return std::memcmp(copy_->data, &s, sizeof(EngineState)) == 0;
    }

    // Takes the live value of one parameter from s, so that only it may differ.
    void AcceptParameter(const EngineState& s, int index)
    {
        std::memcpy(copy_->data + offsetof(EngineState, ParamValues) + index * sizeof(float),
                    &s.ParamValues[index], sizeof(float));
    }

private:
    struct Bytes
    {
        unsigned char data[sizeof(EngineState)];
    };
    std::unique_ptr<Bytes> copy_;
};
