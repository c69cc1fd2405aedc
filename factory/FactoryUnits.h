// Settings in the units the editor shows, and the parameter values 0..1 that store them.
#pragma once

#include "plugin/engine/ParamTable.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::factory
{

// Index of a name in an option list. Used only in constant expressions, so a misspelt name in
// the program data stops the compilation instead of storing a wrong option.
template <std::size_t N>
consteval int OptionIndex(const char* const (&options)[N], std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
    {
        if (name == options[i])
        {
            return static_cast<int>(i);
        }
    }
    throw "no option of this name";
}

// The editor's labels of the beat-table entries, ascending; entry 0 is "Off". The descending
// table holds the same lengths in reverse, so its entry i > 0 is ascending entry 50 - i.
inline constexpr const char* kBeatLabels[kBeatCount] = {
    "Off",     "1/32 qb", "1/16 qb", "1/12 qb", "1/8 qb", "1/6 qb",  "1/4 qb",  "1/3 qb",
    "3/8 qb",  "1/2 qb",  "5/8 qb",  "2/3 qb",  "3/4 qb", "7/8 qb",  "1 qb",    "5/4 qb",
    "4/3 qb",  "3/2 qb",  "5/3 qb",  "7/4 qb",  "2 qb",   "5/2 qb",  "3 qb",    "7/2 qb",
    "4 qb",    "5 qb",    "6 qb",    "7 qb",    "8 qb",   "9 qb",    "10 qb",   "12 qb",
    "14 qb",   "16 qb",   "20 qb",   "24 qb",   "28 qb",  "32 qb",   "36 qb",   "40 qb",
    "44 qb",   "48 qb",   "56 qb",   "64 qb",   "80 qb",  "96 qb",   "128 qb",  "192 qb",
    "256 qb",  "512 qb"};

// Option names, checked when compiled. Each holds the option index of its list.
struct WaveName
{
    int index;
    consteval WaveName(const char* name) : index(OptionIndex(kWaveOptions, name)) {}
};

struct FilterName
{
    int index;
    consteval FilterName(const char* name) : index(OptionIndex(kFilterTypeOptions, name)) {}
};

// "Env1".."Env8" or "None".
struct EnvName
{
    int index;
    consteval EnvName(const char* name) : index(OptionIndex(kEnvSourceOptions, name)) {}
};

// "LFO1".."LFO5" or "None".
struct LfoName
{
    int index;
    consteval LfoName(const char* name) : index(OptionIndex(kLfoSourceOptions, name)) {}
};

// A user-wave curve "Wave1".."Wave8", or "Off".
struct CurveName
{
    int index;
    consteval CurveName(const char* name) : index(OptionIndex(kCurveOptions, name)) {}
};

// "Osc1".."Osc4", "Filter1", "Filter2".
struct FmSourceName
{
    int index;
    consteval FmSourceName(const char* name) : index(OptionIndex(kFmSourceOptions, name)) {}
};

// A note length by its editor label, "Off" or "1/32 qb" .. "512 qb".
struct BeatLength
{
    int ascending;
    consteval BeatLength(const char* label) : ascending(OptionIndex(kBeatLabels, label)) {}
    constexpr int descending() const { return ascending == 0 ? 0 : kBeatCount - ascending; }
};

// A pitch range in semitones: 0 (off) .. 12, 24, 36 or 48.
struct PitchRange
{
    int index;
    consteval PitchRange(int semitones) : index(RangeIndex(semitones)) {}

private:
    static consteval int RangeIndex(int semitones)
    {
        if (semitones >= 0 && semitones <= 12)
        {
            return semitones;
        }
        if (semitones == 24 || semitones == 36 || semitones == 48)
        {
            return 12 + semitones / 12 - 1;
        }
        throw "no pitch range of this size";
    }
};

// Encoders. Choices land on the values the editor's menus write; everything else on the value
// whose decoding gives the setting back, at the centre of its step where the reading floors.

// Level in dB, 40v - 30; no level is silence (0).
inline float Level(double db)
{
    return static_cast<float>((db + 30.0) / 40.0);
}

inline float Level(std::optional<double> db)
{
    return db ? Level(*db) : 0.0f;
}

// Cutoff in Hz, 60 * 2^(8v): 60 Hz .. 15360 Hz.
inline float Cutoff(double hz)
{
    return static_cast<float>(std::log2(hz / 60.0) / 8.0);
}

// Filter Q, 0.99v.
inline float Resonance(double q)
{
    return static_cast<float>(q / 0.99);
}

// Envelope depth -1..+1, 2v - 1.
inline float EnvDepth(double depth)
{
    return static_cast<float>((depth + 1.0) / 2.0);
}

// Octave -3..+4.
inline float Octave(int octave)
{
    return static_cast<float>((octave + 3 + 0.5) / kOscOctaveScale);
}

// Semitone 0..11.
inline float Semitone(int semitone)
{
    return EncodeChoice(semitone, kOscSemitoneScale);
}

// Delay length 1..64 in 1/32-beat steps.
inline float DelaySteps(int steps)
{
    return static_cast<float>((steps - 0.5) / kDelayStepScale);
}

// Right-channel delay in samples, FastFloor(2^(9v) + 1): 2 at 0, up to 513.
inline float StereoSpread(int samples)
{
    return samples <= 2 ? 0.0f : static_cast<float>(std::log2(samples - 0.5) / 9.0);
}

// Pulse-width LFO rate in Hz, 2^(8v) * 55/1024.
inline float PwmSpeed(double hz)
{
    return static_cast<float>(std::log2(hz * 1024.0 / 55.0) / 8.0);
}

// Chorus rate in Hz, 2^(10v) * 55/2048.
inline float ChorusSpeed(double hz)
{
    return static_cast<float>(std::log2(hz * 2048.0 / 55.0) / 10.0);
}

// Chorus base delay in ms, 0..30.
inline float ChorusLength(double ms)
{
    return static_cast<float>(ms / 30.0);
}

inline float Switch(bool on)
{
    return on ? kSwitchOnValue : kSwitchOffValue;
}

inline float Choice(WaveName wave)
{
    return EncodeWave(wave.index);
}

// The source menu writes source - 1 in the wave menu's form.
inline float Choice(FmSourceName source)
{
    return EncodeWave(source.index);
}

inline float Choice(FilterName type)
{
    return EncodeFilterType(type.index);
}

inline float Choice(EnvName source)
{
    return EncodeChoice(source.index, kEnvSourceDivisor);
}

inline float Choice(LfoName source)
{
    return EncodeChoice(source.index, kLfoSourceDivisor);
}

inline float Choice(CurveName curve)
{
    return EncodeChoice(curve.index, kCurveDivisor);
}

inline float Choice(PitchRange range)
{
    return EncodeRange(range.index);
}

// "Off" is stored as exactly 0: a shape length or LFO period of exactly 0 stands still, while
// any other value of entry 0 runs a one-sample envelope.
inline float BeatValue(int entry)
{
    return entry == 0 ? 0.0f : EncodeChoice(entry, kBeatDivisor);
}

// Shape lengths and the release read the ascending table.
inline float Ascending(BeatLength length)
{
    return BeatValue(length.ascending);
}

// LFO periods and sample-and-hold intervals read the descending table.
inline float Descending(BeatLength length)
{
    return BeatValue(length.descending());
}

} // namespace qv::factory
