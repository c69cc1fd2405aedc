// The voices in vector lanes: loading, one sample of all lanes, storing back.
#include "plugin/engine/VoiceLanes.h"

#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/Voice.h"

#include <immintrin.h>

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

namespace generic
{
#define QV_LANE_AVX2 0
#include "plugin/engine/VoiceLanesStep.inc"
#undef QV_LANE_AVX2
} // namespace generic

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2
{
#define QV_LANE_AVX2 1
#include "plugin/engine/VoiceLanesStep.inc"
#undef QV_LANE_AVX2
} // namespace avx2
#pragma GCC pop_options

void StepGeneric(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    generic::Step(s, lanes, contributions);
}

void StepAvx2(EngineState& s, VoiceLanes& lanes, float* contributions)
{
    avx2::Step(s, lanes, contributions);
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
