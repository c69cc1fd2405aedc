// The effect slots' inline filter step against the general one, bit for bit.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

namespace
{

constexpr int kTypes = 13;

// The history rotation as the render loop advances it.
void Rotate(EngineState& s)
{
    static constexpr std::int32_t kNext[3] = {1, 2, 0};
    static constexpr std::int32_t kCur[3] = {2, 1, 0};
    static constexpr std::int32_t kPrev1[3] = {0, 2, 1};
    static constexpr std::int32_t kPrev2[3] = {1, 0, 2};
    s.RotCounter = kNext[s.RotCounter];
    s.RotCur = kCur[s.RotCounter];
    s.RotPrev1 = kPrev1[s.RotCounter];
    s.RotPrev2 = kPrev2[s.RotCounter];
}

// A tone with an infinite sample and a NaN in it, which restart the slot.
float Input(int n)
{
    if (n == 150)
    {
        return std::numeric_limits<float>::infinity();
    }
    if (n == 300)
    {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(0.8 * std::sin(0.07 * n) + 0.3 * std::sin(0.9 * n));
}

template <int Slot>
void ExpectSameAsFilterSample()
{
    for (int type = 0; type < kTypes; ++type)
    {
        SCOPED_TRACE(type);
        auto fast = std::make_unique<EngineState>();
        auto plain = std::make_unique<EngineState>();
        for (EngineState* s : {fast.get(), plain.get()})
        {
            // Q near 1 rings hard: the histories grow large before the restarts.
            CalcFilterCoeffs(*s, Slot, type, 700.0f, 0.95f);
        }
        for (int n = 0; n < 400; ++n)
        {
            Rotate(*fast);
            Rotate(*plain);
            FilterSampleAt<Slot>(*fast, Input(n));
            FilterSample(*plain, Slot, Input(n));
            ASSERT_EQ(std::bit_cast<std::uint32_t>(fast->Slots[Slot].SlotOut),
                      std::bit_cast<std::uint32_t>(plain->Slots[Slot].SlotOut))
                << "sample " << n;
        }
        const FilterSlot& f = fast->Slots[Slot];
        const FilterSlot& p = plain->Slots[Slot];
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(f.BiquadX[i]),
                      std::bit_cast<std::uint32_t>(p.BiquadX[i]));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(f.BiquadY[i]),
                      std::bit_cast<std::uint32_t>(p.BiquadY[i]));
        }
        EXPECT_EQ(f.LadderY4, p.LadderY4);
        EXPECT_EQ(f.CombWriteIdx, p.CombWriteIdx);
        EXPECT_EQ(f.RingPhase, p.RingPhase);
    }
}

TEST(EffectsFast, EffectSlotsStepEveryFilterTypeAsFilterSampleDoes)
{
    ExpectSameAsFilterSample<kDistToneSlot>();
    ExpectSameAsFilterSample<kDelayFilterLeft>();
    ExpectSameAsFilterSample<kDelayFilterRight>();
}

// FilterSamples over stretches of the lengths the effects run, whole ones and short ones,
// against FilterSample one sample at a time: outputs, SlotOut and the kept fields, every type,
// in both builds. The infinite and NaN inputs fall inside whole stretches.
TEST(EffectsFast, FilterSamplesGiveFilterSamplesBitsOverStretches)
{
    constexpr int kLengths[] = {8, 3, 8, 8, 1, 8, 5, 8, 2, 8, 8, 7};
    constexpr int kSamples = 400;
    for (const bool avx2 : {false, true})
    {
        if (!SelectFilterRunKernel(avx2))
        {
            continue;
        }
        SCOPED_TRACE(avx2 ? "avx2" : "baseline");
        for (int type = 0; type < kTypes; ++type)
        {
            SCOPED_TRACE(type);
            auto fast = std::make_unique<EngineState>();
            auto plain = std::make_unique<EngineState>();
            for (EngineState* s : {fast.get(), plain.get()})
            {
                CalcFilterCoeffs(*s, kDistToneSlot, type, 700.0f, 0.95f);
            }
            int n = 0;
            for (int run = 0; n < kSamples; ++run)
            {
                const int count = std::min(kLengths[run % std::size(kLengths)], kSamples - n);
                float x[8];
                float y[8];
                HistoryRotation rotation[8];
                for (int k = 0; k < count; ++k)
                {
                    Rotate(*fast);
                    rotation[k] = {fast->RotCur, fast->RotPrev1, fast->RotPrev2};
                    x[k] = Input(n + k);
                }
                FilterSamples(*fast, kDistToneSlot, x, count, rotation, y);
                for (int k = 0; k < count; ++k)
                {
                    Rotate(*plain);
                    FilterSample(*plain, kDistToneSlot, x[k]);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(y[k]),
                              std::bit_cast<std::uint32_t>(plain->Slots[kDistToneSlot].SlotOut))
                        << "sample " << n + k;
                }
                n += count;
                const FilterSlot& f = fast->Slots[kDistToneSlot];
                const FilterSlot& p = plain->Slots[kDistToneSlot];
                ASSERT_EQ(std::bit_cast<std::uint32_t>(f.SlotOut),
                          std::bit_cast<std::uint32_t>(p.SlotOut))
                    << "after sample " << n;
                const float fastStages[] = {f.LadderOldX, f.LadderY1, f.LadderY2, f.LadderY3,
                                            f.LadderY4};
                const float plainStages[] = {p.LadderOldX, p.LadderY1, p.LadderY2, p.LadderY3,
                                             p.LadderY4};
                for (int i = 0; i < 5; ++i)
                {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(fastStages[i]),
                              std::bit_cast<std::uint32_t>(plainStages[i]))
                        << "stage " << i << " after sample " << n;
                }
                ASSERT_EQ(f.CombWriteIdx, p.CombWriteIdx);
                ASSERT_EQ(f.RingPhase, p.RingPhase);
            }
        }
    }
    SelectFilterRunKernel(true);
}

} // namespace
