// Spare parameter numbers and the option lists of the choice families.
#include "plugin/engine/ParamTable.h"

namespace
{
struct NumberRange
{
    int first;
    int last;
};

constexpr NumberRange kSpareRanges[] = {
    {36, 37},     {43, 43},     {56, 58},     {69, 69},     {78, 78},     {88, 89},
    {97, 98},     {109, 109},   {118, 119},   {133, 139},   {153, 153},   {164, 168},
    {185, 189},   {200, 204},   {210, 218},   {228, 229},   {247, 249},   {267, 269},
    {287, 289},   {307, 309},   {327, 349},   {690, 709},   {1050, 1109}, {1450, 1469},
    {1582, 1700},
};
} // namespace

bool IsSpareParameter(int number)
{
    for (const NumberRange& range : kSpareRanges)
    {
        if (number >= range.first && number <= range.last)
        {
            return true;
        }
    }
    return false;
}

const char* const kVoiceModeOptions[kVoiceModeCount] = {"Poly", "Mono", "Legato", "Arp", "Seq"};

const char* const kEnvSourceOptions[kEnvSourceCount] = {
    "Env1", "Env2", "Env3", "Env4", "Env5", "Env6", "Env7", "Env8", "None"};

const char* const kLfoSourceOptions[kLfoSourceCount] = {
    "LFO1", "LFO2", "LFO3", "LFO4", "LFO5", "None"};

const char* const kArpModeOptions[kArpModeCount] = {"Up", "Down", "Up&Down", "Random"};

const char* const kWaveOptions[kNumWaveTables] = {
    "Sine",  "Tri",   "Saw",   "RSaw",  "Square", "Saw+Sq", "Saw+Tri", "SmSaw",
    "SmSqr", "Organ", "Vox",   "Bell",  "Noise1", "Noise2", "Wave1",   "Wave2",
    "Wave3", "Wave4", "Wave5", "Wave6", "Wave7",  "Wave8"};

const char* const kFmSourceOptions[kFmSourceCount] = {
    "Osc1", "Osc2", "Osc3", "Osc4", "Filter1", "Filter2"};

const char* const kFilterTypeOptions[kFilterTypeCount] = {
    "Off",          "12db Lowpass",    "12db Highpass", "12db Bandpass", "12db Bandreject",
    "24db Lowpass", "24db Highpass",   "24db Bandpass", "24db Bandreject", "Ring Mod",
    "Tuned Ring Mod", "Comb Filter", "Comb2"};

const char* const kCurveOptions[kCurveCount] = {
    "Wave1", "Wave2", "Wave3", "Wave4", "Wave5", "Wave6", "Wave7", "Wave8", "Off"};

const char* const kLaneRoutingOptions[kLaneRoutingCount] = {"None", "Seq1", "Seq2", "Seq3", "Seq4"};

const char* const kEditedLaneOptions[kEditedLaneCount] = {"Seq1", "Seq2", "Seq3", "Seq4"};

const char* const kOffOption = "Off";
