// The editor's fixed name tables, indexed by option number.
#pragma once

#include "plugin/engine/ParamTable.h"

#include <cstddef>
#include <string_view>

// Where the engine names its options with the same texts, the editor shows those.
inline constexpr const auto& WaveNames = kWaveOptions;
inline constexpr const auto& FmSourceNames = kFmSourceOptions;
inline constexpr const auto& EnvSourceNames = kEnvSourceOptions;
inline constexpr const auto& KeymapNames = kCurveOptions;
inline constexpr const auto& SeqNames = kLaneRoutingOptions;
inline constexpr const auto& SeqSelNames = kEditedLaneOptions;
inline constexpr const auto& ModeNames = kVoiceModeOptions;
inline constexpr const auto& ArpModeNames = kArpModeOptions;

inline constexpr const char* FilterShortNames[] = {
    "Off",     "12db Lo", "12db Hi", "12db Bp", "12db Br", "24db Lo", "24db Hi",
    "24db Bp", "24db Br", "Ring",    "T Ring",  "Comb",    "Comb2"};

// Five LFOs, then "None" for every index the LFO-source divisor can reach beyond them.
inline constexpr const char* LfoSourceNames[] = {"LFO1", "LFO2", "LFO3", "LFO4", "LFO5",
                                                 "None", "None", "None", "None"};

inline constexpr const char* RangeNames[] = {
    "Off",    "1 semi", "2 semi",  "3 semi",  "4 semi",  "5 semi",  "6 semi",  "7 semi",
    "8 semi", "9 semi", "10 semi", "11 semi", "12 semi", "24 semi", "36 semi", "48 semi"};

inline constexpr const char* OnOffNames[] = {"Off", "On"};
inline constexpr const char* TimeSnapNames[] = {"Off", "QB", "1/2", "1/4"};
inline constexpr const char* LevelSnapNames[] = {"Off", "7 Semi", "1 Oct", "4 Oct"};
inline constexpr const char* EnvCommandNames[] = {"None",   "Slope",  "Amp", "Flip",
                                                  "Smooth", "Squash", "Move"};

// The page tabs, in page order.
inline constexpr const char* TabNames[] = {"Envelope", "LFO", "Seq", "Effects", "Mod", "Evolver"};

static_assert(std::size(WaveNames) == 22 && std::size(FmSourceNames) == 6);
static_assert(std::size(FilterShortNames) == 13 && std::size(EnvSourceNames) == 9);
static_assert(std::size(LfoSourceNames) == 9 && std::size(RangeNames) == 16);
static_assert(std::size(KeymapNames) == 9 && std::size(SeqNames) == 5);
static_assert(std::size(SeqSelNames) == 4 && std::size(ModeNames) == 5);
static_assert(std::size(ArpModeNames) == 4 && std::size(EnvCommandNames) == 7);

// A table entry for a decoded index. A host can store values that decode past a table, which the
// menus never write: such an index shows the last entry, and nothing is read outside the table.
template <std::size_t N>
std::string_view NameOf(const char* const (&table)[N], int index)
{
    if (index < 0)
    {
        return table[0];
    }
    return table[static_cast<std::size_t>(index) < N ? static_cast<std::size_t>(index) : N - 1];
}
