// The effect slots' inline filter step against the general one, bit for bit.
#include "plugin/engine/EngineState.h"
#include "plugin/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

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


// The ladder's whole-stretch run leaves out additions of 1e-15 to values of at least
// kOffsetInvisible in size. Every float of the three smallest binades from there on, both
// signs, comes back from the addition unchanged (above them the neighbours only lie further
// apart), as do the largest float and the infinities; half the bound would not be safe.
TEST(EffectsFast, AddingTheOffsetKeepsEveryFloatFromTheSizeBoundUp)
{
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    volatile float offset = 1e-15f; // added at run time, in the current rounding
    const std::uint32_t from = std::bit_cast<std::uint32_t>(kOffsetInvisible);
    const std::uint32_t to = std::bit_cast<std::uint32_t>(8.0f * kOffsetInvisible);
    std::uint32_t changed = 0;
    for (std::uint32_t bits = from; bits < to; ++bits)
    {
        const float v = std::bit_cast<float>(bits);
        changed += std::bit_cast<std::uint32_t>(v + offset) != bits;
        changed += std::bit_cast<std::uint32_t>(-v + offset) != (bits | 0x80000000u);
    }
    EXPECT_EQ(changed, 0u);
    for (const float v : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()})
    {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v + offset), std::bit_cast<std::uint32_t>(v));
    }
    // Toward zero from a power of two the neighbour lies half as far.
    const float half = -0.5f * kOffsetInvisible;
    EXPECT_NE(std::bit_cast<std::uint32_t>(half + offset), std::bit_cast<std::uint32_t>(half));
}

// The effect slots' whole stretches (FilterStretchAt, the ladders through FilterSamples)
// through signals whose values pass the size bound: loud, then around 2^-24, then far below,
// then silence, which the offsets alone keep up, then loud again. Outputs and kept fields
// against FilterSample one sample at a time, in both builds and in two roundings.
TEST(EffectsFast, WholeStretchesAroundTheOffsetsSizeBoundGiveFilterSampleBits)
{
    constexpr int kSamples = 960;
    const auto input = [](int n) {
        const float scales[] = {0.7f, 6e-8f, 2e-8f, 1e-11f, 0.0f, 0.0f, 0.0f, 0.5f};
        const float scale = scales[(n / 120) % 8];
        return static_cast<float>(scale * (std::sin(0.05 * n) + 0.2 * std::sin(1.3 * n)));
    };
    for (const bool avx2 : {false, true})
    {
        if (!SelectFilterRunKernel(avx2))
        {
            continue;
        }
        for (const int rounding : {FE_TONEAREST, FE_UPWARD})
        {
            for (int type = 1; type <= 8; ++type)
            {
                SCOPED_TRACE(std::string(avx2 ? "avx2" : "baseline")
                             + (rounding == FE_UPWARD ? ", upward" : ", to nearest") + ", type "
                             + std::to_string(type));
                auto fast = std::make_unique<EngineState>();
                auto plain = std::make_unique<EngineState>();
                for (EngineState* s : {fast.get(), plain.get()})
                {
                    CalcFilterCoeffs(*s, kDistToneSlot, type, 1200.0f, 0.7f);
                }
                ASSERT_EQ(std::fesetround(rounding), 0);
                for (int n = 0; n < kSamples; n += kWholeEffectStretch)
                {
                    float x[kWholeEffectStretch];
                    float y[kWholeEffectStretch];
                    HistoryRotation rotation[kWholeEffectStretch];
                    for (int k = 0; k < kWholeEffectStretch; ++k)
                    {
                        Rotate(*fast);
                        rotation[k] = {fast->RotCur, fast->RotPrev1, fast->RotPrev2};
                        x[k] = input(n + k);
                    }
                    FilterStretchAt<kDistToneSlot>(*fast, x, kWholeEffectStretch, rotation, y);
                    for (int k = 0; k < kWholeEffectStretch; ++k)
                    {
                        Rotate(*plain);
                        FilterSample(*plain, kDistToneSlot, x[k]);
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(y[k]),
                                  std::bit_cast<std::uint32_t>(
                                      plain->Slots[kDistToneSlot].SlotOut))
                            << "sample " << n + k;
                    }
                    const FilterSlot& f = fast->Slots[kDistToneSlot];
                    const FilterSlot& p = plain->Slots[kDistToneSlot];
                    const float fastKept[] = {f.SlotOut,  f.LadderOldX, f.LadderY1,  f.LadderY2,
                                              f.LadderY3, f.LadderY4,   f.BiquadX[0], f.BiquadX[1],
                                              f.BiquadX[2], f.BiquadY[0], f.BiquadY[1],
                                              f.BiquadY[2]};
                    const float plainKept[] = {p.SlotOut,  p.LadderOldX, p.LadderY1,  p.LadderY2,
                                               p.LadderY3, p.LadderY4,   p.BiquadX[0], p.BiquadX[1],
                                               p.BiquadX[2], p.BiquadY[0], p.BiquadY[1],
                                               p.BiquadY[2]};
                    for (std::size_t i = 0; i < std::size(fastKept); ++i)
                    {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(fastKept[i]),
                                  std::bit_cast<std::uint32_t>(plainKept[i]))
                            << "field " << i << " after sample " << n + kWholeEffectStretch;
                    }
                }
                std::fesetround(FE_TONEAREST);
            }
        }
    }
    SelectFilterRunKernel(true);
}

} // namespace
