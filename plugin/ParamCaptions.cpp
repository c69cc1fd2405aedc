// Build-time checks of the host caption table: every caption is reached by exactly one number.
#include "plugin/ParamCaptions.h"

#include <string_view>

namespace
{
constexpr bool EverySlotUsedOnce()
{
    int uses[kHostCaptionCount + 1] = {};
    for (const std::uint8_t slot : kHostCaptionSlot)
    {
        if (slot > kHostCaptionCount)
        {
            return false;
        }
        ++uses[slot];
    }
    for (int slot = 1; slot <= kHostCaptionCount; ++slot)
    {
        if (uses[slot] != 1)
        {
            return false;
        }
    }
    return true;
}

constexpr bool CaptionsFitTheLongest()
{
    for (const char* caption : kHostCaptions)
    {
        if (std::string_view(caption).size() > kLongestHostCaption)
        {
            return false;
        }
    }
    return true;
}

static_assert(EverySlotUsedOnce());
static_assert(CaptionsFitTheLongest());
} // namespace
