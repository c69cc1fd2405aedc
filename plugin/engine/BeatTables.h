// Note-length multipliers of the tempo-synchronised lengths, entry 0 meaning "Off".
#pragma once

#include "plugin/engine/ParamTable.h"

// 0, then 1/32 up to 512, ascending: shape lengths, release, delay steps.
extern const float BeatsAsc[kBeatCount];
// 0, then 512 down to 1/32: LFO periods, sample-and-hold, arpeggiator steps.
extern const float BeatsDesc[kBeatCount];
