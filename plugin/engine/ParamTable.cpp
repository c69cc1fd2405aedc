// Spare parameter numbers.
#include "plugin/engine/ParamTable.h"

namespace
{
struct NumberRange
{
    // Both ends belong to the range, so a single number has first equal to last.
    int first;
    int last;
};

// The ranges don't overlap and cover 303 numbers, which with the 1398 of kMeaningfulParamCount
// make up the 1701 slots; a change here must change that count too.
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
