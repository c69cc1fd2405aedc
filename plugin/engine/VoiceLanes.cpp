// The voices in vector lanes: loading, one sample of all lanes, storing back.
#include "plugin/engine/VoiceLanes.h"

#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/Voice.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

#define QV_LANE_INLINE [[gnu::always_inline]] inline

using LaneD = double __attribute__((vector_size(8 * kLanes)));
using LaneL = std::int64_t __attribute__((vector_size(8 * kLanes)));

constexpr float kEpsilon = 1e-15f;
constexpr double kDenormal = kDenormalOffset;
constexpr float kDeclickStep = 1.0f / 500.0f;
constexpr float kIdleRampSum = 0.001f;
constexpr float kPath2Threshold = 0.001f;
constexpr std::uint32_t kPhaseMask = kWaveTableLength - 1;
constexpr int kOscTableShift = 4;
constexpr std::uint32_t kCombMask = kCombRingLength - 1;
constexpr double kShaperScale[kFilterPathCount] = {65536.0, 65535.0};
// double(d) <= 1.01 holds exactly for the floats d up to 1.01f.
constexpr float kDrivePassLimit = 1.01f;
static_assert(static_cast<double>(kDrivePassLimit) <= 1.01);
static_assert(static_cast<double>(kDrivePassLimit + 1.1920929e-7f) > 1.01);
// Adding 1.5 x 2^52 rounds a double of magnitude below 2^51 to an integer in the current
// rounding mode, as nearbyint does; subtracting it again is exact.
constexpr double kRoundShift = 6755399441055744.0;
constexpr float kRoundShiftF = 12582912.0f; // the same for floats below 2^22

// Filter types as the filter bank numbers them.
constexpr int kOff = 0;
constexpr int kLowpass24 = 5;
constexpr int kHighpass24 = 6;
constexpr int kBandpass24 = 7;
constexpr int kBandreject24 = 8;
constexpr int kRingMod = 9;
constexpr int kTunedRingMod = 10;
constexpr int kComb = 11;
constexpr int kComb2 = 12;
constexpr int kTypeCount = 13;

QV_LANE_INLINE LaneF Splat(float x)
{
    return LaneF{} + x;
}

QV_LANE_INLINE LaneF Select(LaneI mask, LaneF a, LaneF b)
{
    return reinterpret_cast<LaneF>((mask & reinterpret_cast<LaneI>(a))
                                   | (~mask & reinterpret_cast<LaneI>(b)));
}

QV_LANE_INLINE LaneU Select(LaneI mask, LaneU a, LaneU b)
{
    const LaneU m = reinterpret_cast<LaneU>(mask);
    return (m & a) | (~m & b);
}

QV_LANE_INLINE LaneI Select(LaneI mask, LaneI a, LaneI b)
{
    return (mask & a) | (~mask & b);
}

QV_LANE_INLINE LaneD Select(LaneL mask, LaneD a, LaneD b)
{
    return reinterpret_cast<LaneD>((mask & reinterpret_cast<LaneL>(a))
                                   | (~mask & reinterpret_cast<LaneL>(b)));
}

QV_LANE_INLINE bool Any(LaneI mask)
{
    std::int32_t any = 0;
    for (int l = 0; l < kLanes; ++l)
    {
        any |= mask[l];
    }
    return any != 0;
}

QV_LANE_INLINE LaneD ToDouble(LaneF x)
{
    return __builtin_convertvector(x, LaneD);
}

QV_LANE_INLINE LaneF ToFloat(LaneD x)
{
    return __builtin_convertvector(x, LaneF);
}

QV_LANE_INLINE LaneF Abs(LaneF x)
{
    return reinterpret_cast<LaneF>(reinterpret_cast<LaneI>(x) & 0x7FFFFFFF);
}

QV_LANE_INLINE LaneD Abs(LaneD x)
{
    return reinterpret_cast<LaneD>(reinterpret_cast<LaneL>(x) & 0x7FFFFFFFFFFFFFFFLL);
}

// -1 where x is neither infinite nor NaN.
QV_LANE_INLINE LaneI Finite(LaneF x)
{
    return (reinterpret_cast<LaneI>(x) & 0x7F800000) != 0x7F800000;
}

// RoundToInt of the voice: the nearest integer, 0 past 32 bits and for NaN.
QV_LANE_INLINE LaneI RoundToInt(LaneD x)
{
    const LaneL inRange = Abs(x) < 2147483648.0;
    const LaneD held = Select(inRange, x, LaneD{});
    const LaneD rounded = (held + kRoundShift) - kRoundShift;
    const LaneL fits = inRange & (Abs(rounded) < 2147483648.0);
    return __builtin_convertvector(Select(fits, rounded, LaneD{}), LaneI);
}

// Drive(x, d) of the numeric routines.
QV_LANE_INLINE LaneF Drive(LaneF x, LaneF d)
{
    const LaneD xd = ToDouble(x);
    const LaneF t = ToFloat(xd * ToDouble(d) + kDenormal);
    const LaneD td = ToDouble(t);
    const LaneF r = ToFloat((xd + td) / (Abs(td) + 1.0));
    LaneF v = ToFloat(ToDouble(r) + kDenormal);
    v = Select(v < -10.0f, Splat(-10.0f), Select(v > 10.0f, Splat(10.0f), v));
    const LaneF driven = ToFloat(ToDouble(v) + kDenormal);
    return Select(d <= kDrivePassLimit, x, driven);
}

// PhaseDistort of the voice, for a breakpoint other than 0.5. 65536 w is exact in single
// precision, so it rounds to the same integer as the double the scalar routine forms.
QV_LANE_INLINE LaneU PhaseDistort(LaneU phase, float breakpoint, float before, float after)
{
    constexpr double kPhaseScale = 1.0 / 65535.0;
    // phase / 65535 and phase x (1 / 65535) round to the same single for every 16-bit phase:
    // the test of the fast paths checks all 65536.
    const LaneF u = ToFloat(__builtin_convertvector(phase, LaneD) * kPhaseScale);
    const LaneF w = Select(u < breakpoint, u * before, (u - breakpoint) * after + 0.5f);
    const LaneF scaled = w * 65536.0f;
    const LaneI notNumber = scaled != scaled;
    const LaneF held = Select(scaled < 65535.0f, Select(scaled > -1.0f, scaled, Splat(-1.0f)),
                              Splat(65535.0f));
    const LaneF rounded = (held + kRoundShiftF) - kRoundShiftF;
    const LaneI r = __builtin_convertvector(rounded, LaneI);
    return reinterpret_cast<LaneU>(Select(notNumber | (r < 0), LaneI{}, r));
}

template <typename T>
QV_LANE_INLINE LaneF Gather(const float* table, T index)
{
    LaneF out;
    for (int l = 0; l < kLanes; ++l)
    {
        out[l] = table[index[l]];
    }
    return out;
}

// Advances oscillator k (0..3) of the lanes in mask and answers the phase it reads.
QV_LANE_INLINE LaneU Advance(const EngineState& s, VoiceLanes& lanes, int k, LaneI mask,
                             const LaneU& offset)
{
    const LaneU phase = (lanes.Phase[k] + lanes.Inc[k]) & kPhaseMask;
    lanes.Phase[k] = Select(mask, phase, lanes.Phase[k]);
    LaneU read = (phase + offset) & kPhaseMask;
    const int osc = k + 1;
    if (s.PwmOn[osc] != 0 && s.PwmBreakpoint[osc] != 0.5f)
    {
        read = PhaseDistort(read, s.PwmBreakpoint[osc], s.PwmSlopeBefore[osc],
                            s.PwmSlopeAfter[osc]);
    }
    return read;
}

// Oscillators first and first + 1 (0-based) mixed and shaped, for the lanes in mask.
QV_LANE_INLINE LaneF Pair(EngineState& s, VoiceLanes& lanes, int path, LaneI mask,
                          const LaneU* offsets)
{
    const int a = 2 * path;
    const int b = a + 1;
    const LaneU old = lanes.Phase[a] & kPhaseMask;
    const LaneU pa = Advance(s, lanes, a, mask, offsets[a]);
    const LaneI wrapped = mask & reinterpret_cast<LaneI>(old > lanes.Phase[a]);
    if (Any(wrapped))
    {
        const LaneD phase = __builtin_convertvector(reinterpret_cast<LaneI>(lanes.Phase[b]), LaneD);
        const LaneI synced = RoundToInt(phase * static_cast<double>(s.SyncAmount[b + 1]));
        lanes.Phase[b] =
            Select(wrapped, reinterpret_cast<LaneU>(synced) & kPhaseMask, lanes.Phase[b]);
    }
    const LaneU pb = Advance(s, lanes, b, mask, offsets[b]);

    const LaneF sa = Gather(s.OscTable[a + 1], pa >> kOscTableShift);
    const LaneF sb = Gather(s.OscTable[b + 1], pb >> kOscTableShift);
    const LaneI fm = mask & lanes.FmOn;
    lanes.FmSource[a] = Select(fm, sa, lanes.FmSource[a]);
    lanes.FmSource[b] = Select(fm, sb, lanes.FmSource[b]);

    const LaneF ga = lanes.Gain[a];
    const LaneF gb = lanes.Gain[b];
    const std::int32_t ring = path == 0 ? s.RingMod1 : s.RingMod2;
    LaneF x = ring == 1 ? ga * gb * sa * sb + kEpsilon : ga * sa + gb * sb + kEpsilon;

    const int curve = path == 0 ? s.ShaperSel1 : s.ShaperSel2;
    if (s.ShaperOn[path + 1] != 0 && curve >= 0 && curve < kNumUserWaves)
    {
        for (int l = 0; l < kLanes; ++l)
        {
            if (mask[l] != 0)
            {
                x[l] = Waveshape(s, x[l], curve, lanes.Path[path].ShaperMix[l],
                                 kShaperScale[path]);
            }
        }
    }
    return x;
}

QV_LANE_INLINE void ClearHistoryLane(LanePath& f, int l)
{
    for (int i = 0; i < 3; ++i)
    {
        f.X[i][l] = 0.0f;
        f.Y[i][l] = 0.0f;
    }
    f.OldX[l] = 0.0f;
    f.Y1[l] = 0.0f;
    f.Y2[l] = 0.0f;
    f.Y3[l] = 0.0f;
    f.Y4[l] = 0.0f;
}

// The biquad, ladder, ring and comb of FilterSample on the lanes of type in mask.
QV_LANE_INLINE LaneF FilterLanes(EngineState& s, LanePath& f, int firstSlot, int type,
                                 LaneI mask, LaneF x)
{
    switch (type)
    {
    case 1:
    case 2:
    case 3:
    case 4:
    {
        const int cur = s.RotCur;
        const int prev1 = s.RotPrev1;
        const int prev2 = s.RotPrev2;
        f.X[cur] = Select(mask, x, f.X[cur]);
        const LaneF y = f.B0 * f.X[cur] + f.B1 * f.X[prev1] + f.B2 * f.X[prev2]
            - f.A1 * f.Y[prev1] - f.A2 * f.Y[prev2] + kEpsilon;
        f.Y[cur] = Select(mask, y, f.Y[cur]);
        return y;
    }
    case kLowpass24:
    case kHighpass24:
    case kBandpass24:
    case kBandreject24:
    {
        const LaneF x0 = x - f.R * f.Y4 + kEpsilon;
        const LaneF o1 = f.Y1 + kEpsilon;
        const LaneF o2 = f.Y2 + kEpsilon;
        const LaneF o3 = f.Y3 + kEpsilon;
        const LaneF y1 = (x0 + f.OldX) * f.P - f.Y1 * f.K + kEpsilon;
        const LaneF y2 = (y1 + o1) * f.P - f.Y2 * f.K + kEpsilon;
        const LaneF y3 = (y2 + o2) * f.P - f.Y3 * f.K + kEpsilon;
        const LaneF y4 = (y3 + o3) * f.P - f.Y4 * f.K + kEpsilon;
        f.Y1 = Select(mask, y1, f.Y1);
        f.Y2 = Select(mask, y2, f.Y2);
        f.Y3 = Select(mask, y3, f.Y3);
        f.Y4 = Select(mask, y4, f.Y4);
        f.OldX = Select(mask, x0 + kEpsilon, f.OldX);
        const LaneF x1 = x0 - f.R * y4 + kEpsilon;
        switch (type)
        {
        case kLowpass24:
            return y4 + kEpsilon;
        case kHighpass24:
            return x1 - y4 + kEpsilon;
        case kBandpass24:
            return 3.0f * (y3 - y4) + kEpsilon;
        default:
            return x1 - 3.0f * (y3 - y4) + kEpsilon;
        }
    }
    case kRingMod:
    case kTunedRingMod:
    {
        const LaneU phase = (f.RingPhase + f.RingInc) & kPhaseMask;
        f.RingPhase = Select(mask, phase, f.RingPhase);
        const LaneF sine = Gather(s.WaveTable[0], phase);
        return ((1.0f - f.RingMix) + f.RingMix * sine) * x + kEpsilon;
    }
    case kComb:
    case kComb2:
    {
        LaneF y = x;
        for (int l = 0; l < kLanes; ++l)
        {
            if (mask[l] == 0)
            {
                continue;
            }
            FilterSlot& slot = s.Slots[firstSlot + l];
            const std::uint32_t write = (f.CombIdx[l] + 1u) & kCombMask;
            f.CombIdx[l] = write;
            slot.CombIn[write] = x[l];
            const std::uint32_t read = (write - f.CombDelay[l]) & kCombMask;
            y[l] = slot.CombOut[read] * f.CombFeedback[l] + slot.CombIn[read] + kEpsilon;
            slot.CombOut[write] = y[l];
        }
        return y;
    }
    default:
        return x + kEpsilon;
    }
}

// Drive, then the slot: SlotOut straight from the drive for type 0, else FilterSample's.
QV_LANE_INLINE LaneF PathFilter(EngineState& s, LanePath& f, int firstSlot, LaneI mask,
                                LaneF x)
{
    const LaneF d = Drive(x, f.Drive);
    LaneF out = d;
    std::uint32_t types = f.Types;
    while (types != 0)
    {
        const int type = __builtin_ctz(types);
        types &= types - 1;
        const LaneI ofType = mask
            & (type < kTypeCount ? f.Type == type : (f.Type < 0) | (f.Type >= kTypeCount));
        if (type == kOff)
        {
            continue;
        }
        const LaneF y = FilterLanes(s, f, firstSlot, type, ofType, d);
        const LaneI bad = ofType & ~Finite(y);
        if (Any(bad))
        {
            // A non-finite sample would stay in the history for good: start the slot afresh.
            for (int l = 0; l < kLanes; ++l)
            {
                if (bad[l] == 0)
                {
                    continue;
                }
                ClearHistoryLane(f, l);
                if (type == kComb || type == kComb2)
                {
                    FilterSlot& slot = s.Slots[firstSlot + l];
                    std::fill(std::begin(slot.CombIn), std::end(slot.CombIn), 0.0f);
                    std::fill(std::begin(slot.CombOut), std::end(slot.CombOut), 0.0f);
                }
            }
        }
        out = Select(ofType, Select(bad, LaneF{}, y), out);
    }
    return out;
}

template <int kVariant>
QV_LANE_INLINE void Step(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    const LaneF ramps = lanes.Ramp[0] + lanes.Ramp[1] + lanes.Ramp[2] + lanes.Ramp[3];
    const LaneI act = lanes.Live & (lanes.Gated | ~(ramps <= kIdleRampSum));
    lanes.Active = act;
    if (!Any(act))
    {
        return;
    }

    const LaneI fading = lanes.Declick > 0.0f;
    const LaneF fade = Select(fading, 1.0f - kDeclickStep * lanes.Declick, Splat(1.0f));
    lanes.Declick = Select(act & fading, lanes.Declick - 1.0f, lanes.Declick);

    for (int k = 0; k < kOscCount; ++k)
    {
        const LaneF released = lanes.Ramp[k] - lanes.ReleaseStep + kEpsilon;
        const LaneF ramp = Select(lanes.Gated, fade, released);
        const LaneF level = ramp + kEpsilon;
        const LaneF start = Select(lanes.Gated, Splat(1.0f),
                                   Select(level < 0.0f, Splat(kEpsilon), level));
        const LaneF amp = start * lanes.Velocity * lanes.VolEnv[k] + kEpsilon;
        const LaneF gain = lanes.AmpMod[k] * amp * s.OscVolumeGain[k + 1];
        lanes.Ramp[k] = Select(act, ramp, lanes.Ramp[k]);
        lanes.Amp[k] = Select(act, amp, lanes.Amp[k]);
        lanes.Gain[k] = Select(act, gain, lanes.Gain[k]);
    }

    LaneU offsets[kOscCount] = {};
    if (lanes.AnyFm)
    {
        const LaneI fm = act & lanes.FmOn;
        for (int k = 0; k < kOscCount; ++k)
        {
            const int source = std::clamp(s.FmSourceSel[k + 1], 1, kFmSourceCount);
            const LaneI offset = RoundToInt(ToDouble(lanes.FmDepth[k])
                                            * ToDouble(lanes.FmSource[source - 1]));
            lanes.FmOffset[k] = Select(fm, offset, lanes.FmOffset[k]);
            offsets[k] = reinterpret_cast<LaneU>(Select(fm, offset, LaneI{}));
        }
    }

    const LaneF x1 = Pair(s, lanes, 0, act, offsets);
    const LaneF out1 = PathFilter(s, lanes.Path[0], 0, act, x1);

    const LaneI path2 = act & (lanes.Gain[2] + lanes.Gain[3] > kPath2Threshold);
    LaneF x2 = LaneF{};
    if (Any(path2))
    {
        x2 = Select(path2, Pair(s, lanes, 1, path2, offsets), LaneF{});
    }
    // Also on a skipped path, so a resonant filter rings out.
    const LaneF out2 = PathFilter(s, lanes.Path[1], kPath2SlotOffset, act, x2);

    lanes.Out1 = Select(act, out1, lanes.Out1);
    lanes.Out2 = Select(act, out2, lanes.Out2);
    const LaneI fm = act & lanes.FmOn;
    lanes.FmSource[4] = Select(fm, out1, lanes.FmSource[4]);
    lanes.FmSource[5] = Select(fm, out2, lanes.FmSource[5]);
    const LaneF voiceOut = lanes.Path[0].KeyGain * s.Filter1Gain * out1
        + lanes.Path[1].KeyGain * s.Filter2Gain * out2;
    lanes.VoiceOut = Select(act, voiceOut, lanes.VoiceOut);

    const LaneF contribution =
        Select(act, fade * lanes.Velocity * lanes.VolumeLfo * voiceOut * lanes.AmpEnv, LaneF{});
    for (int l = 0; l < kLanes; ++l)
    {
        contributions[l] = contribution[l];
    }
}

void StepGeneric(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    Step<0>(s, lanes, contributions);
}

[[gnu::target("avx2")]] void StepAvx2(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    Step<1>(s, lanes, contributions);
}

using StepProc = void (*)(EngineState&, VoiceLanes&, float*);

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

StepProc gStep = HasAvx2() ? StepAvx2 : StepGeneric;

int EnvSelection(std::int32_t sel)
{
    return sel >= 0 && sel < kEnvOutRoom ? sel : kEnvNone;
}

void LoadPath(const EngineState& s, VoiceLanes& lanes, int path)
{
    LanePath& f = lanes.Path[path];
    f.Types = 0;
    const int offset = path == 0 ? 0 : kPath2SlotOffset;
    for (int l = 0; l < kLanes; ++l)
    {
        const int v = l < lanes.Voices ? l : 0;
        const FilterSlot& slot = s.Slots[v + offset];
        f.Type[l] = slot.SlotType;
        f.B0[l] = slot.BiquadB[0];
        f.B1[l] = slot.BiquadB[1];
        f.B2[l] = slot.BiquadB[2];
        f.A1[l] = slot.BiquadA[1];
        f.A2[l] = slot.BiquadA[2];
        for (int i = 0; i < 3; ++i)
        {
            f.X[i][l] = slot.BiquadX[i];
            f.Y[i][l] = slot.BiquadY[i];
        }
        f.R[l] = slot.LadderR;
        f.K[l] = slot.LadderK;
        f.P[l] = slot.LadderP;
        f.OldX[l] = slot.LadderOldX;
        f.Y1[l] = slot.LadderY1;
        f.Y2[l] = slot.LadderY2;
        f.Y3[l] = slot.LadderY3;
        f.Y4[l] = slot.LadderY4;
        f.RingMix[l] = slot.RingMix;
        f.RingInc[l] = static_cast<std::uint32_t>(slot.RingInc);
        f.RingPhase[l] = static_cast<std::uint32_t>(slot.RingPhase);
        f.CombDelay[l] = static_cast<std::uint32_t>(slot.CombDelay);
        f.CombIdx[l] = static_cast<std::uint32_t>(slot.CombWriteIdx);
        f.CombFeedback[l] = slot.CombFeedback;
        f.Drive[l] = path == 0 ? s.Drive1[v] : s.Drive2[v];
        f.KeyGain[l] = path == 0 ? s.KeyGain1[v] : s.KeyGain2[v];
        f.ShaperMix[l] = s.ShaperMix[v][path + 1];
        if (lanes.Live[l] != 0)
        {
            const std::int32_t type = slot.SlotType;
            // FilterSample treats any other type as a pass with the 1e-15.
            f.Types |= 1u << (type >= 0 && type < kTypeCount ? type : kTypeCount);
        }
    }
}

void StorePath(EngineState& s, const VoiceLanes& lanes, int path)
{
    const LanePath& f = lanes.Path[path];
    const int offset = path == 0 ? 0 : kPath2SlotOffset;
    const LaneF& out = path == 0 ? lanes.Out1 : lanes.Out2;
    for (int l = 0; l < lanes.Voices; ++l)
    {
        if (lanes.Live[l] == 0)
        {
            continue;
        }
        FilterSlot& slot = s.Slots[l + offset];
        for (int i = 0; i < 3; ++i)
        {
            slot.BiquadX[i] = f.X[i][l];
            slot.BiquadY[i] = f.Y[i][l];
        }
        slot.LadderOldX = f.OldX[l];
        slot.LadderY1 = f.Y1[l];
        slot.LadderY2 = f.Y2[l];
        slot.LadderY3 = f.Y3[l];
        slot.LadderY4 = f.Y4[l];
        slot.RingPhase = static_cast<std::int32_t>(f.RingPhase[l]);
        slot.CombWriteIdx = static_cast<std::int32_t>(f.CombIdx[l]);
        slot.SlotOut = out[l];
    }
}

} // namespace

bool LoadVoiceLanes(const EngineState& s, int voices, VoiceLanes& lanes)
{
    lanes.Voices = std::clamp(voices, 0, kEngineVoices);
    lanes.AnyFm = false;
    bool any = false;
    for (int l = 0; l < kLanes; ++l)
    {
        const bool voice = l < lanes.Voices;
        const int v = voice ? l : 0;
        const float ramps =
            s.GateRamp[v][1] + s.GateRamp[v][2] + s.GateRamp[v][3] + s.GateRamp[v][4];
        const bool live = voice && (s.Gate[v] == 1 || !(ramps <= kIdleRampSum));
        any = any || live;
        lanes.Live[l] = live ? -1 : 0;
        lanes.Gated[l] = s.Gate[v] == 1 ? -1 : 0;
        lanes.FmOn[l] = s.FmActive[v] == 1 ? -1 : 0;
        lanes.AnyFm = lanes.AnyFm || (live && s.FmActive[v] == 1);
        lanes.Velocity[l] = s.Velocity[v];
        lanes.ReleaseStep[l] = s.CC3Scale * s.EnvKey[v] * s.ReleaseRate;
        lanes.AmpEnv[l] = s.EnvOut[v][EnvSelection(s.AmpEnvSel)];
        lanes.VolumeLfo[l] = s.VolumeLfoMod[v];
        lanes.Declick[l] = s.Declick[v];
        for (int k = 0; k < kOscCount; ++k)
        {
            const int osc = k + 1;
            lanes.VolEnv[k][l] = s.EnvOut[v][EnvSelection(s.OscVolEnvSel[osc])];
            lanes.AmpMod[k][l] = s.OscAmpMod[v][osc];
            lanes.FmDepth[k][l] = s.FmDepth[v][osc];
            lanes.Inc[k][l] = static_cast<std::uint32_t>(s.OscInc[v][osc]);
            lanes.Ramp[k][l] = s.GateRamp[v][osc];
            lanes.Amp[k][l] = s.AmpLevel[v][osc];
            lanes.Gain[k][l] = s.OscGain[v][osc];
            lanes.Phase[k][l] = static_cast<std::uint32_t>(s.OscPhase[v][osc]);
            lanes.FmOffset[k][l] = s.FmOffset[v][osc];
        }
        for (int i = 0; i < kFmSourceCount; ++i)
        {
            lanes.FmSource[i][l] = s.FmSourceValue[v][i + 1];
        }
        lanes.VoiceOut[l] = s.VoiceOut[v];
        lanes.Out1[l] = s.Slots[v].SlotOut;
        lanes.Out2[l] = s.Slots[v + kPath2SlotOffset].SlotOut;
    }
    if (!any)
    {
        return false;
    }
    LoadPath(s, lanes, 0);
    LoadPath(s, lanes, 1);
    return true;
}

void StepVoiceLanes(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    gStep(s, lanes, contributions);
}

void StoreVoiceLanes(EngineState& s, const VoiceLanes& lanes)
{
    for (int v = 0; v < lanes.Voices; ++v)
    {
        if (lanes.Live[v] == 0)
        {
            continue;
        }
        s.Declick[v] = lanes.Declick[v];
        s.VoiceAmpEnv[v] = lanes.AmpEnv[v];
        s.VoiceOut[v] = lanes.VoiceOut[v];
        for (int k = 0; k < kOscCount; ++k)
        {
            const int osc = k + 1;
            s.GateRamp[v][osc] = lanes.Ramp[k][v];
            s.AmpLevel[v][osc] = lanes.Amp[k][v];
            s.OscGain[v][osc] = lanes.Gain[k][v];
            s.OscPhase[v][osc] = static_cast<std::int32_t>(lanes.Phase[k][v]);
            s.FmOffset[v][osc] = lanes.FmOffset[k][v];
        }
        for (int i = 0; i < kFmSourceCount; ++i)
        {
            s.FmSourceValue[v][i + 1] = lanes.FmSource[i][v];
        }
    }
    StorePath(s, lanes, 0);
    StorePath(s, lanes, 1);
}

bool SelectLaneKernel(bool avx2)
{
    if (avx2 && !HasAvx2())
    {
        return false;
    }
    gStep = avx2 ? StepAvx2 : StepGeneric;
    return true;
}
