// The captions the host shows for parameter numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// Maps a parameter number to its caption in two steps. The number selects a one-byte slot, and the
// slot selects a string, so the many numbers without a caption share the empty string at slot 0.
// HostCaption does both lookups after a range check and returns a pointer to a string literal,
// which the caller must not free. Both tables have to be edited together; the assertions in
// ParamCaptions.cpp reject an unused, repeated or out-of-range slot.
inline constexpr int kHostCaptionCount = 71;
inline constexpr int kCaptionTableSize = 150;          // numbers 0..149 can have a caption
// Has to grow when a longer caption is added, or the build check fails; "Osc 1 envelope pitch
// range" is exactly 26.
inline constexpr std::size_t kLongestHostCaption = 26; // characters, without the terminator

// Slot of each number 0..149 in kHostCaptions; slot 0 is the empty caption.
inline constexpr std::uint8_t kHostCaptionSlot[kCaptionTableSize] = {
     0,  1,  2,  0,  3,  4,  5,  0,  0,  0, // 0..9
     0,  6,  7,  8,  0,  0,  0,  0,  0,  0, // 10..19
     0,  9, 10, 11, 12, 13, 14, 15, 16, 17, // 20..29
    18,  0, 19, 20, 21, 22,  0,  0, 23,  0, // 30..39
     0, 24, 25,  0, 26, 27,  0, 28, 29,  0, // 40..49
     0, 30,  0,  0,  0, 31,  0,  0,  0,  0, // 50..59
     0, 32, 33, 34, 35, 36,  0, 37, 38,  0, // 60..69
     0,  0, 39,  0,  0,  0, 40,  0,  0,  0, // 70..79
     0, 41, 42, 43, 44,  0, 45, 46,  0,  0, // 80..89
     0,  0, 47,  0,  0,  0, 48,  0,  0,  0, // 90..99
     0, 49, 50, 51, 52, 53,  0, 54, 55,  0, // 100..109
     0,  0, 56,  0,  0,  0, 57,  0,  0,  0, // 110..119
    58, 59, 60, 61, 62, 63,  0,  0,  0, 64, // 120..129
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 130..139
    65, 66, 67, 68, 69, 70,  0,  0,  0, 71, // 140..149
};

// Entries are ordered by slot, and the trailing comments give the parameter number that leads
// there. Inserting a caption in the middle moves every later one, so the following slots must be
// raised by one and kHostCaptionCount with them.
inline constexpr const char* kHostCaptions[kHostCaptionCount + 1] = {
    "",
    "Main volume", // 1
    "Tempo", // 2
    "Pitch bend", // 4
    "Arp Length", // 5
    "Arp Gate", // 6
    "Portmento", // 11
    "Release", // 12
    "Stereo", // 13
    "Delay left length", // 21
    "Delay feedback", // 22
    "Delay low filter", // 23
    "Delay right length", // 24
    "Delay dry/wet", // 25
    "Chorus len", // 26
    "Chorus speed", // 27
    "Chorus width", // 28
    "Chorus feedback", // 29
    "Chorus dry/wet", // 30
    "Distrotion tone", // 32
    "Distrotion emphasis", // 33
    "Saturation", // 34
    "Symmetry", // 35
    "Distortion dry/wet", // 38
    "Osc 1 tune", // 41
    "Osc 1 volume", // 42
    "Osc 1 FM amount", // 44
    "Osc 1 fine tune", // 45
    "Osc 1 PWM amount", // 47
    "Osc 1 PWM speed", // 48
    "Osc 1 envelope pitch range", // 51
    "Osc 1 LFO pitch range", // 55
    "Osc 2 tune", // 61
    "Osc 2 volume", // 62
    "Osc 2 sync amount", // 63
    "Osc 2 FM amount", // 64
    "Osc 2 fine tune", // 65
    "Osc 2 PWM amount", // 67
    "Osc 2 PWM speed", // 68
    "Osc 2 envelope pitch range", // 72
    "Osc 2 LFO pitch range", // 76
    "Osc 3 tune", // 81
    "Osc 3 volume", // 82
    "Osc 3 FM amount", // 83
    "Osc 3 fine tune", // 84
    "Osc 3 PWM amount", // 86
    "Osc 3 PWM speed", // 87
    "Osc 3 envelope pitch range", // 92
    "Osc 3 LFO pitch range", // 96
    "Osc 4 tune", // 101
    "Osc 4 volume", // 102
    "Osc 4 sync amount", // 103
    "Osc 4 FM amount", // 104
    "Osc 4 fine tune", // 105
    "Osc 4 PWM amount", // 107
    "Osc 4 PWM speed", // 108
    "Osc 4 envelope pitch range", // 112
    "Osc 4 LFO pitch range", // 116
    "Filter 1 type", // 120
    "Filter 1 Q", // 121
    "Filter 1 frequency", // 122
    "Filter 1 envelope", // 123
    "Filter 1 volume", // 124
    "Filter 1 distortion", // 125
    "Filter 1 tracking", // 129
    "Filter 2 type", // 140
    "Filter 2 Q", // 141
    "Filter 2 frequency", // 142
    "Filter 2 envelope", // 143
    "Filter 2 volume", // 144
    "Filter 2 distortion", // 145
    "Filter 2 tracking", // 149
};

// Caption of a parameter number; "" for numbers without one, from 150 up and below 0.
constexpr const char* HostCaption(std::int32_t index)
{
    // unsigned, so negative numbers fall outside the table too
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kCaptionTableSize))
    {
        // Index -1 becomes 4294967295 as unsigned and ends up here, as 150 does.
        return kHostCaptions[0];
    }
    // For example, 140 gives slot 65, "Filter 2 type", while 3 gives slot 0 and so the empty
    // string.
    return kHostCaptions[kHostCaptionSlot[index]];
}
