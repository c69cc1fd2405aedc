// A copied design leaves a slot exactly as designing it afresh would.
#include "plugin/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace
{

struct Args
{
    float cutoff;
    float q;
};

// Mid range, the clamps at both ends of cutoff and Q, and NaN.
constexpr Args kArgs[] = {
    {700.0f, 0.3f},
    {19000.0f, 1.0f},
    {5.0f, 0.0f},
    {std::numeric_limits<float>::quiet_NaN(), 0.77f},
};

// A slot of type `type` whose every other field holds the float (or integer) of four bytes
// `pattern`.
void Soil(FilterSlot& f, int type, unsigned char pattern)
{
    std::memset(static_cast<void*>(&f), pattern, sizeof(f));
    f.SlotType = type;
}

bool SameBytes(const FilterSlot& a, const FilterSlot& b)
{
    return std::memcmp(&a, &b, sizeof(FilterSlot)) == 0;
}

TEST(CoeffCopy, CopyMatchesFreshDesignForEveryTypeAndPriorType)
{
    auto s = std::make_unique<EngineState>();
    constexpr int kSource = 2;
    constexpr int kCopied = 9;
    constexpr int kDesigned = 10;
    for (int type = 0; type <= 12; ++type)
    {
        // The same type keeps the histories; another type clears them.
        for (const int prior : {type, (type + 5) % 13, (type + 9) % 13})
        {
            for (const Args& a : kArgs)
            {
                SCOPED_TRACE(testing::Message() << "type " << type << " prior " << prior
                                                << " cutoff " << a.cutoff << " q " << a.q);
                // The source's fields outside the design differ from the target's, so a copy
                // of one field too many shows.
                Soil(s->Slots[kSource], prior == 0 ? 7 : 0, 0x41);
                CalcFilterCoeffs(*s, kSource, type, a.cutoff, a.q);
                Soil(s->Slots[kCopied], prior, 0x3f);
                Soil(s->Slots[kDesigned], prior, 0x3f);
                CopyFilterCoeffs(s->Slots[kCopied], s->Slots[kSource]);
                CalcFilterCoeffs(*s, kDesigned, type, a.cutoff, a.q);
                EXPECT_TRUE(SameBytes(s->Slots[kCopied], s->Slots[kDesigned]));
            }
        }
    }
}

} // namespace
