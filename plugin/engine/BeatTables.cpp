// The two beat tables. Thirds, sixths and twelfths are their nearest single values.
#include "plugin/engine/BeatTables.h"

// Two constant lookup tables hold the same set of multipliers in opposite orders, with the 0 entry
// first in both, so an index into one does not fit the other. The header's extern declarations
// give these const arrays external linkage; without that include they would be private to this
// file. A missing initialiser still compiles and leaves a 0 at the end, which reads like entry 0.
const float BeatsAsc[kBeatCount] = {
    0.0f,        1.0f / 32.0f, 1.0f / 16.0f, 1.0f / 12.0f, 1.0f / 8.0f, 1.0f / 6.0f,
    1.0f / 4.0f, 1.0f / 3.0f,  3.0f / 8.0f,  1.0f / 2.0f,  5.0f / 8.0f, 2.0f / 3.0f,
    3.0f / 4.0f, 7.0f / 8.0f,  1.0f,         5.0f / 4.0f,  4.0f / 3.0f, 3.0f / 2.0f,
    5.0f / 3.0f, 7.0f / 4.0f,  2.0f,         5.0f / 2.0f,  3.0f,        7.0f / 2.0f,
    4.0f,        5.0f,         6.0f,         7.0f,         8.0f,        9.0f,
    10.0f,       12.0f,        14.0f,        16.0f,        20.0f,       24.0f,
    28.0f,       32.0f,        36.0f,        40.0f,        44.0f,       48.0f,
    56.0f,       64.0f,        80.0f,        96.0f,        128.0f,      192.0f,
    256.0f,      512.0f,
};

// Past entry 0 this mirrors the rising table: with 50 entries, entry i equals BeatsAsc[50 - i], so
// 1.0 sits at 36 here and at 14 there. A value changed in one table needs the same change in the
// other to keep this.
const float BeatsDesc[kBeatCount] = {
    0.0f,        512.0f,      256.0f,       192.0f,       128.0f,       96.0f,
    80.0f,       64.0f,       56.0f,        48.0f,        44.0f,        40.0f,
    36.0f,       32.0f,       28.0f,        24.0f,        20.0f,        16.0f,
    14.0f,       12.0f,       10.0f,        9.0f,         8.0f,         7.0f,
    6.0f,        5.0f,        4.0f,         7.0f / 2.0f,  3.0f,         5.0f / 2.0f,
    2.0f,        7.0f / 4.0f, 5.0f / 3.0f,  3.0f / 2.0f,  4.0f / 3.0f,  5.0f / 4.0f,
    1.0f,        7.0f / 8.0f, 3.0f / 4.0f,  2.0f / 3.0f,  5.0f / 8.0f,  1.0f / 2.0f,
    3.0f / 8.0f, 1.0f / 3.0f, 1.0f / 4.0f,  1.0f / 6.0f,  1.0f / 8.0f,  1.0f / 12.0f,
    1.0f / 16.0f, 1.0f / 32.0f,
};
