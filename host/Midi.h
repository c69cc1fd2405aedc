// MIDI messages as the host hands them to a plug-in, and helpers to build them.
#pragma once

#include <cstdint>

namespace qv::host
{

// One short message; bytes go to the plug-in as given, malformed ones included.
struct MidiMessage
{
    std::int32_t deltaFrames = 0; // offset into the coming block
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// channel 0..15, note and velocity 0..127; higher bits are masked off.
constexpr MidiMessage NoteOn(int channel, int note, int velocity, std::int32_t deltaFrames = 0)
{
    return {deltaFrames, static_cast<std::uint8_t>(0x90 | (channel & 0x0F)),
            static_cast<std::uint8_t>(note & 0x7F), static_cast<std::uint8_t>(velocity & 0x7F)};
}

constexpr MidiMessage NoteOff(int channel, int note, int velocity = 64,
                              std::int32_t deltaFrames = 0)
{
    return {deltaFrames, static_cast<std::uint8_t>(0x80 | (channel & 0x0F)),
            static_cast<std::uint8_t>(note & 0x7F), static_cast<std::uint8_t>(velocity & 0x7F)};
}

constexpr MidiMessage ControlChange(int channel, int controller, int value,
                                    std::int32_t deltaFrames = 0)
{
    return {deltaFrames, static_cast<std::uint8_t>(0xB0 | (channel & 0x0F)),
            static_cast<std::uint8_t>(controller & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

// value 0..16383, 8192 is the centre.
constexpr MidiMessage PitchBend(int channel, int value, std::int32_t deltaFrames = 0)
{
    return {deltaFrames, static_cast<std::uint8_t>(0xE0 | (channel & 0x0F)),
            static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>((value >> 7) & 0x7F)};
}

} // namespace qv::host
