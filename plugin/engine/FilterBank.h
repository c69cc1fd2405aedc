// The filter bank: coefficients per slot at control rate, one sample per call.
#pragma once

#include "plugin/engine/EngineState.h"

#include <cmath>
#include <cstdint>

// Sets a slot's type (0..12) and coefficients from a cutoff in Hz and a Q of 0..1; a change
// of type clears the slot's biquad and ladder state. Type 12 is a second comb, the same as
// type 11. Slots outside 0..26 are ignored; a type outside 0..12 is stored as 0 (off).
void CalcFilterCoeffs(EngineState& s, int slot, int type, float cutoff, float q);

// Angles up to this many radians take the designs' own sine and cosine.
inline constexpr double kDesignAngle = 1.3;
// How far those may lie from the library's sine and cosine, in absolute terms.
inline constexpr double kDesignTrigBound = 0x1p-40; // 9.1e-13

// The designs' own sine and cosine of x, 0 <= x <= kDesignAngle.
void DesignSinCos(double x, double& sine, double& cosine);

// Gives slot to the type and coefficients that slot from holds, as CalcFilterCoeffs with the
// arguments of from's last design would leave them: a change of type clears to's biquad and
// ladder state, and fields the type does not use keep their values.
void CopyFilterCoeffs(FilterSlot& to, const FilterSlot& from);

// Runs one sample through a slot; the result is the slot's SlotOut, always finite: a sample
// that would not be clears the slot's history and gives 0. Biquads read the history position
// (RotCur, RotPrev1, RotPrev2) that the render loop advances once per sample.
void FilterSample(EngineState& s, int slot, float x);

// FilterSample for count samples in a row, x[k] in at the history rotation rotation[k] and
// each sample's SlotOut to y[k]. A ladder keeps its stages in registers over the run and leaves
// no rotation set; the other types step the rotation sample by sample.
void FilterSamples(EngineState& s, int slot, const float* x, int count,
                   const HistoryRotation* rotation, float* y);

// The build FilterSamples and CalcFilterCoeffs run: AVX2 (true) or baseline; false when the
// processor lacks the one asked for. The engine picks AVX2 by itself where the processor has it.
bool SelectFilterRunKernel(bool avx2);

// Zeroes a slot's biquad input and output histories and its ladder stages; the ring phase and
// the comb rings keep their contents.
void ClearFilterHistory(FilterSlot& f);

// The biquad's difference equation, in the one order that gives its bits.
[[gnu::always_inline]] inline float BiquadValue(float b0, float b1, float b2, float a1, float a2,
                                                float x0, float x1, float x2, float y1, float y2)
{
    return b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 + 1e-15f;
}

// One biquad step on the slot's coefficients and histories at the current rotation.
inline float BiquadStep(const EngineState& s, FilterSlot& f, float x)
{
    float* const X = f.BiquadX;
    float* const Y = f.BiquadY;
    const float* const b = f.BiquadB;
    const float* const a = f.BiquadA;
    X[s.RotCur] = x;
    const float y = BiquadValue(b[0], b[1], b[2], a[1], a[2], X[s.RotCur], X[s.RotPrev1],
                                X[s.RotPrev2], Y[s.RotPrev1], Y[s.RotPrev2]);
    Y[s.RotCur] = y;
    return y;
}

// The 24 dB ladder's stages.
struct LadderStages
{
    float OldX, Y1, Y2, Y3, Y4;
};

// One ladder step of a slot of type 5..8 (low, high, band pass, band reject) on its stages, in
// the one order that gives its bits.
[[gnu::always_inline]] inline float LadderValue(std::int32_t type, float r, float k, float p,
                                                LadderStages& st, float x)
{
    constexpr float kEps = 1e-15f;
    const float x0 = x - r * st.Y4 + kEps;
    const float o1 = st.Y1 + kEps;
    const float o2 = st.Y2 + kEps;
    const float o3 = st.Y3 + kEps;
    st.Y1 = (x0 + st.OldX) * p - st.Y1 * k + kEps;
    st.Y2 = (st.Y1 + o1) * p - st.Y2 * k + kEps;
    st.Y3 = (st.Y2 + o2) * p - st.Y3 * k + kEps;
    st.Y4 = (st.Y3 + o3) * p - st.Y4 * k + kEps;
    st.OldX = x0 + kEps;
    const float x1 = x0 - r * st.Y4 + kEps;
    switch (type)
    {
    case 5:
        return st.Y4 + kEps;
    case 6:
        return x1 - st.Y4 + kEps;
    case 7:
        return 3.0f * (st.Y3 - st.Y4) + kEps;
    default:
        return x1 - 3.0f * (st.Y3 - st.Y4) + kEps;
    }
}

// FilterSample for a fixed slot, with the biquad types (1..4) inline: the effect slots run
// once per sample outside the voices. Every other type takes FilterSample.
template <int Slot>
inline void FilterSampleAt(EngineState& s, float x)
{
    static_assert(Slot >= 0 && Slot < kNumFilterSlots);
    FilterSlot& f = s.Slots[Slot];
    if (static_cast<std::uint32_t>(f.SlotType) - 1u >= 4u)
    {
        FilterSample(s, Slot, x);
        return;
    }
    const float y = BiquadStep(s, f, x);
    // Biquads keep no comb ring: clearing the histories is the whole restart.
    if (!std::isfinite(y))
    {
        ClearFilterHistory(f);
        f.SlotOut = 0.0f;
        return;
    }
    f.SlotOut = y;
}

// The longest stretch the effects run at once.
inline constexpr int kWholeEffectStretch = 8;

// In round to nearest, a float of at least 2^-24 in size lies more than 3.5e-15 from its
// neighbours, so adding 1e-15 gives it back; an infinity stays one too.
inline constexpr float kOffsetInvisible = 0x1p-24f;

// A biquad's run of FilterStretchAt, x and y apart. Unchecked, it answers false, having
// changed nothing but y, where its last value is not finite: only then can a step have needed
// the check, for a value that is not finite enters the next step through a1 * y1, and an
// infinity or NaN stays one through the sums that follow (0 * infinity is NaN).
// Fixed, where above 0, is count, known to the compiler.
template <bool Checked, int Fixed = 0>
[[gnu::always_inline]] inline bool BiquadStretch(FilterSlot& f, const float* x, int count,
                                                 const HistoryRotation* rotation, float* y)
{
    if constexpr (Fixed > 0)
    {
        count = Fixed;
    }
    float* const X = f.BiquadX;
    float* const Y = f.BiquadY;
    const float b0 = f.BiquadB[0];
    const float b1 = f.BiquadB[1];
    const float b2 = f.BiquadB[2];
    const float a1 = f.BiquadA[1];
    const float a2 = f.BiquadA[2];
    // The three entries of each history in registers, their roles turning as the rotation
    // does: a step overwrites the oldest with the new sample, and three steps come round.
    float xa = X[rotation[0].Prev1];
    float xb = X[rotation[0].Prev2];
    float xc = 0.0f;
    float ya = Y[rotation[0].Prev1];
    float yb = Y[rotation[0].Prev2];
    float yc = 0.0f;
    float out = f.SlotOut;
    const auto step = [&](int k, float& x1, float& x2, float& x0, float& y1, float& y2,
                          float& y0) {
        const float in = x[k];
        const float v = BiquadValue(b0, b1, b2, a1, a2, in, x1, x2, y1, y2);
        if (Checked && !std::isfinite(v)) [[unlikely]]
        {
            ClearFilterHistory(f);
            xa = xb = xc = ya = yb = yc = 0.0f;
            out = 0.0f;
        }
        else
        {
            x0 = in;
            y0 = v;
            out = v;
        }
        y[k] = out;
    };
    int k = 0;
#pragma GCC unroll 4
    for (; k + 3 <= count; k += 3)
    {
        step(k, xa, xb, xc, ya, yb, yc);
        step(k + 1, xc, xa, xb, yc, ya, yb);
        step(k + 2, xb, xc, xa, yb, yc, ya);
    }
    const HistoryRotation& last = rotation[count - 1];
    const auto store = [&](float x1, float x2, float x0, float y1, float y2, float y0) {
        if (!Checked && !std::isfinite(out)) [[unlikely]]
        {
            return false;
        }
        X[last.Cur] = x1;
        X[last.Prev1] = x2;
        X[last.Prev2] = x0;
        Y[last.Cur] = y1;
        Y[last.Prev1] = y2;
        Y[last.Prev2] = y0;
        return true;
    };
    bool stored = false;
    if (k == count)
    {
        stored = store(xa, xb, xc, ya, yb, yc);
    }
    else if (k + 1 == count)
    {
        step(k, xa, xb, xc, ya, yb, yc);
        stored = store(xc, xa, xb, yc, ya, yb);
    }
    else
    {
        step(k, xa, xb, xc, ya, yb, yc);
        step(k + 1, xc, xa, xb, yc, ya, yb);
        stored = store(xb, xc, xa, yb, yc, ya);
    }
    if (!stored)
    {
        return false;
    }
    f.SlotOut = out;
    return true;
}

// The checked run, rare enough to stay out of line.
[[gnu::noinline, gnu::cold]] inline void BiquadStretchChecked(FilterSlot& f, const float* x,
                                                              int count,
                                                              const HistoryRotation* rotation,
                                                              float* y)
{
    BiquadStretch<true>(f, x, count, rotation, y);
}

// FilterSampleAt for count samples in a row: x[k] in at the history rotation rotation[k]
// (RotCur, RotPrev1, RotPrev2, each the step after the one before, as the render loop advances
// them), each sample's SlotOut to y[k], x and y apart. A biquad keeps its histories in registers
// over the run, with BiquadStep's operations in its order, and leaves them where the last step
// would.
template <int Slot>
[[gnu::always_inline]] inline void FilterStretchAt(EngineState& s, const float* x, int count,
                                                   const HistoryRotation* rotation, float* y)
{
    static_assert(Slot >= 0 && Slot < kNumFilterSlots);
    FilterSlot& f = s.Slots[Slot];
    const std::int32_t type = f.SlotType;
    if (static_cast<std::uint32_t>(type) - 1u >= 4u)
    {
        FilterSamples(s, Slot, x, count, rotation, y);
        return;
    }
    // The whole stretch of the effects, the common case, runs without a loop to count.
    const bool done = count == kWholeEffectStretch
                          ? BiquadStretch<false, kWholeEffectStretch>(f, x, count, rotation, y)
                          : BiquadStretch<false>(f, x, count, rotation, y);
    if (!done) [[unlikely]]
    {
        BiquadStretchChecked(f, x, count, rotation, y);
    }
}
