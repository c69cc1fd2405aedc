// The fuzz target's input: a byte stream of host actions, read front to back. The seed writer
// encodes with the same names, so both sides agree on the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qv::fuzz
{

// One action per step; the byte that opens a step is taken modulo kActionCount.
enum Action : std::uint8_t
{
    kDispatch = 0,     // opcode u8 (>= 128: an i32 follows), index i32, value i64, opt f32, extra
    kSetParameter = 1, // form u8, index (u16 or i32), value (u16 or f32)
    kGetParameter = 2, // index i32
    kEvents = 3,       // event list, see below
    kProcess = 4,      // form u8, frames u16 (or i32)
    kSampleRate = 5,   // rate f32
    kBlockSize = 6,    // frames i32
    kProgram = 7,      // program i32
    kEditor = 8,       // editor action u8, window i64
    kMains = 9,        // on u8
    kHostTime = 10,    // tempo f64, time-info answer u8
    kProgramName = 11, // string
    kParamBurst = 12,  // first u16, count u8, seed u32: count values from a small generator
    kActionCount = 13,
};

// kSetParameter form bits.
constexpr std::uint8_t kIndexRaw = 1;   // index is an i32 as given, else u16 modulo 1699
constexpr std::uint8_t kValueRaw = 2;   // value is an f32 as given, else u16 / 65535

// kProcess form bits.
constexpr std::uint8_t kAccumulating = 1; // process, else processReplacing
constexpr std::uint8_t kFramesRaw = 2;    // an i32: as given up to 0, else modulo 8193
constexpr std::uint8_t kNullOutput = 4;   // the second channel's pointer is null

// kEvents: count u8, negative u8 (odd: numEvents is negative), then per event a kind u8,
// deltaFrames i32 and four MIDI bytes.
enum EventKind : std::uint8_t
{
    kMidi = 0,        // a whole VstMidiEvent
    kMidiShort = 1,   // byteSize 24, as some hosts count it
    kMidiTooShort = 2, // byteSize below what a MIDI event needs
    kSysex = 3,       // a sysex event with a dump of the four bytes
    kNullSlot = 4,    // a null pointer in the list
    kOtherType = 5,   // type 99
    kEventKindCount = 6,
};

// kEditor actions; window is the parent handle handed to open.
enum EditorAction : std::uint8_t
{
    kOpenNull = 0,
    kOpenWindow = 1,
    kIdle = 2,
    kClose = 3,
    kGetRect = 4,
    kEditorActionCount = 5,
};

// Reads little-endian fields; past the end every field reads as 0.
class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return pos_ >= size_; }

    template <typename T>
    T read()
    {
        T value{};
        unsigned char bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i)
        {
            bytes[i] = data_[pos_++];
        }
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    std::string string()
    {
        const std::size_t length = read<std::uint8_t>() * std::size_t{4};
        std::string text;
        for (std::size_t i = 0; i < length && pos_ < size_; ++i)
        {
            text.push_back(static_cast<char>(data_[pos_++]));
        }
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class Writer
{
public:
    template <typename T>
    Writer& put(T value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof(T));
        return *this;
    }

    // Padded with spaces to a multiple of four, as Reader::string reads it.
    Writer& string(std::string text)
    {
        text.resize((text.size() + 3) / 4 * 4, ' ');
        put(static_cast<std::uint8_t>(text.size() / 4));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace qv::fuzz
