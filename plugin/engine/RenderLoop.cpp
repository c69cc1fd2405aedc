// The render loop: housekeeping, PWM and chorus, per-voice control block, voices, pan,
// effects, widener and soft clip, sample by sample.
#include "plugin/engine/RenderLoop.h"

#include "plugin/engine/BeatTables.h"
#include "plugin/engine/Cadences.h"
#include "plugin/engine/Clocks.h"
#include "plugin/engine/Envelopes.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/Lfos.h"
#include "plugin/engine/MasterEffects.h"
#include "plugin/engine/Pow2Lanes.h"
#include "plugin/engine/VectorTrig.h"
#include "plugin/engine/Voice.h"
#include "plugin/engine/VoiceLanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

constexpr std::uint32_t kHousekeepingMask = kHousekeepingInterval - 1;
constexpr std::uint32_t kControlMask = kControlInterval - 1;
constexpr std::uint32_t kPwmChorusMask = kPwmChorusInterval - 1;
static_assert((kControlInterval & kControlMask) == 0, "the loop tests the counter's low bits");
static_assert((kPwmChorusInterval & kPwmChorusMask) == 0, "the loop tests the counter's low bits");

constexpr std::uint32_t kStereoRingMask = kStereoRingUsed - 1;
static_assert((kStereoRingUsed & kStereoRingMask) == 0);

constexpr std::int32_t RotNextTable[3] = {1, 2, 0};
constexpr std::int32_t RotCurTable[3] = {2, 1, 0};
constexpr std::int32_t RotPrev1Table[3] = {0, 2, 1};
constexpr std::int32_t RotPrev2Table[3] = {1, 0, 2};

// The counter's place in the rotation; after its first step it is always 0..2.
std::uint32_t RotationIndex(std::int32_t counter)
{
    const auto r = static_cast<std::uint32_t>(counter);
    return r < 3 ? r : r % 3;
}

constexpr HistoryRotation RotationTable[3] = {
    {RotCurTable[0], RotPrev1Table[0], RotPrev2Table[0]},
    {RotCurTable[1], RotPrev1Table[1], RotPrev2Table[1]},
    {RotCurTable[2], RotPrev1Table[2], RotPrev2Table[2]},
};

// The rotations from each place on, stepping as AdvanceSample does: entry k of row r is the
// one of place (r + k) mod 3, in the form a reader takes it.
template <typename Entry>
struct RotationRuns
{
    Entry Row[3][kControlInterval];
};

template <typename Entry, typename Form>
constexpr RotationRuns<Entry> MakeRotationRuns(Form form)
{
    RotationRuns<Entry> runs{};
    for (int r = 0; r < 3; ++r)
    {
        for (int k = 0; k < kControlInterval; ++k)
        {
            runs.Row[r][k] = form(RotationTable[(r + k) % 3]);
        }
    }
    return runs;
}

constexpr RotationRuns<HistoryRotation> kRotationRuns =
    MakeRotationRuns<HistoryRotation>([](const HistoryRotation& r) { return r; });

// The counter's next place, as AdvanceSample steps it.
std::int32_t NextRotation(std::int32_t counter)
{
    // RotNextTable on 0..2
    return counter >= 0 && counter < 2 ? counter + 1 : RotNextTable[RotationIndex(counter)];
}

constexpr float kEpsilon = 1e-15f;
constexpr float kFastestRelease = 0.01f;
constexpr float kReferenceNote = 57.0f; // sounds at 110 Hz through NoteScale
constexpr double kPhaseSteps = 65535.0;
constexpr std::uint32_t kPhaseMask = kWaveTableLength - 1;
// Key-scaling curves spread their 4096 points over 128 notes.
constexpr float kKeyScalePointsPerNote = static_cast<float>(kOscTableLength / 128);
constexpr float kFmDepthScale = 32676.0f;
constexpr float kFmThreshold1 = 0.01f;
constexpr float kFmThresholdOthers = 0.001f;
constexpr float kCutoffBaseHz = 60.0f;
constexpr float kCutoffOctaves = 8.0f;
constexpr float kTunedBaseHz = 110.0f;
constexpr int kFirstTunedFilterType = 10;

// A selection past its table reads as none: host automation can send values no menu writes.
bool LfoSelected(std::int32_t sel)
{
    return sel >= 0 && sel < kLfoNone;
}

bool CurveSelected(std::int32_t sel)
{
    return sel >= 0 && sel < kNumUserWaves;
}

int BeatIndex(float value)
{
    return BoundedChoice(value, kBeatDivisor, kBeatCount - 1);
}

// Samples per beat-table unit at the current tempo, times factor.
float BeatSamples(const EngineState& s, float entry, double factor)
{
    return static_cast<float>(entry * factor * s.EngineSampleRate / (0.01 + s.TempoBpm));
}

void Housekeeping(EngineState& s, RenderHost& host)
{
    host.RunPendingReset();
    const float* p = s.ParamValues;

    if (s.HostTempo == 1)
    {
        float bpm = 0.0f;
        // No usable answer keeps the last tempo.
        if (host.QueryHostTempo(bpm))
        {
            s.TempoBpm = bpm;
        }
    }
    else
    {
        s.TempoBpm = static_cast<float>(DecodeTempo(p[Param::Tempo]));
    }

    // Half the LFO period of setParameter's: after a pass the LFOs run twice as fast.
    for (int l = 0; l < kNumLfos; ++l)
    {
        const float period =
            BeatSamples(s, BeatsDesc[BeatIndex(p[Param::LfoPeriod(l)])], 0.9375);
        s.LfoInc[l] = period != 0.0f ? 65536.0f / period + 1.0f : 0.0f;
        const float hold =
            BeatSamples(s, BeatsDesc[BeatIndex(p[Param::LfoSampleHold(l)])], 0.9375);
        s.LfoHoldLen[l] = FastFloor(hold / static_cast<float>(kControlInterval));
    }

    const float tempoUnit = BeatSamples(s, 1.0f, 1.875);
    const auto delayLength = [&](float value) {
        const std::int32_t steps = DecodeChoice(value, kDelayStepScale);
        const std::int64_t length =
            static_cast<std::int64_t>(FastFloor(static_cast<float>(steps) * tempoUnit)) + 1;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 1, kMaxDelayLength));
    };
    s.DelayLenL = delayLength(p[Param::DelayLeftLength]);
    s.DelayLenR = delayLength(p[Param::DelayRightLength]);

    const float release = BeatSamples(s, BeatsAsc[BeatIndex(p[Param::Release])], 7.5 * 4);
    s.ReleaseRate = std::min(static_cast<float>(1.0 / (release + 1.0)), kFastestRelease);

    const float step = BeatSamples(s, BeatsDesc[BeatIndex(p[Param::ArpLength])], 7.5 * 2);
    s.StepLen = FastFloor(step + 1.0f);
    s.ArpGateLen = FastFloor(static_cast<float>(s.StepLen) * p[Param::ArpGate]);

    s.ShaperOn[1] = CurveSelected(s.ShaperSel1) ? 1 : 0;
    s.ShaperOn[2] = CurveSelected(s.ShaperSel2) ? 1 : 0;
    for (int k = 1; k <= kOscCount; ++k)
    {
        s.PwmOn[k] = p[Param::OscPwmAmount[k - 1]] != 0.0f ? 1 : 0;
    }
}

// The PWM half of a tick from the phases the one before left (four, of oscillators 1..4): it
// reads only them, the rates and the amounts, which change only between render calls and in
// housekeeping passes, where every run ends.
void FormPwmTick(const EngineState& s, const float* phaseBefore, PwmTickValues& tick)
{
    constexpr float kSteps = static_cast<float>(kPwmChorusInterval);
    float phase[kOscCount];
    float amount[kOscCount];
    float breakpoint[kOscCount];
    // An oscillator is still where its amount is 0 and its phase finite: the sine of a finite
    // phase is finite, and times 0 it leaves exactly 0.5, as the sine of 0 does.
#if defined(__SSE2__)
    // The four oscillators side by side, each lane with the scalar operations below.
    static_assert(kOscCount == 4 && kOscRoom == kOscCount + 1);
    const float* p = s.ParamValues;
    const __m128 steps = _mm_mul_ps(_mm_set1_ps(kSteps), _mm_loadu_ps(s.PwmRate + 1));
    const __m128 advanced = _mm_add_ps(_mm_loadu_ps(phaseBefore), steps);
    _mm_storeu_ps(tick.Phase, advanced);
    const __m128 a = _mm_setr_ps(p[Param::OscPwmAmount[0]], p[Param::OscPwmAmount[1]],
                                 p[Param::OscPwmAmount[2]], p[Param::OscPwmAmount[3]]);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), advanced);
    const __m128 finite =
        _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    const __m128 still = _mm_and_ps(_mm_cmpeq_ps(a, _mm_setzero_ps()), finite);
    __m128 bp = _mm_set1_ps(0.5f);
    if (_mm_movemask_ps(still) != 0xF)
    {
        _mm_storeu_ps(phase, _mm_andnot_ps(still, advanced));
        _mm_storeu_ps(amount, _mm_andnot_ps(still, a));
        std::fill(std::begin(breakpoint), std::end(breakpoint), 0.5f);
        PwmBreakpoints(phase, amount, breakpoint);
        bp = _mm_loadu_ps(breakpoint);
    }
    _mm_storeu_ps(tick.Breakpoint, bp);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 margin = _mm_set1_ps(0.001f);
    _mm_storeu_ps(tick.SlopeBefore, _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(two, bp), margin)));
    _mm_storeu_ps(tick.SlopeAfter,
                  _mm_div_ps(one, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(one, bp), margin), two)));
#else
    bool swept = false;
    for (int k = 0; k < kOscCount; ++k)
    {
        tick.Phase[k] = phaseBefore[k] + kSteps * s.PwmRate[k + 1];
        const float a = s.ParamValues[Param::OscPwmAmount[k]];
        const bool still = a == 0.0f && std::isfinite(tick.Phase[k]);
        phase[k] = still ? 0.0f : tick.Phase[k];
        amount[k] = still ? 0.0f : a;
        swept = swept || !still;
    }
    std::fill(std::begin(breakpoint), std::end(breakpoint), 0.5f);
    if (swept)
    {
        PwmBreakpoints(phase, amount, breakpoint);
    }
    for (int k = 0; k < kOscCount; ++k)
    {
        const float bp = breakpoint[k];
        tick.Breakpoint[k] = bp;
        tick.SlopeBefore[k] = 1.0f / (2.0f * bp + 0.001f);
        tick.SlopeAfter[k] = 1.0f / ((1.0f - bp + 0.001f) * 2.0f);
    }
#endif
}

// The PWM halves of count ticks in a row (1..kPwmTicksPerRun), each from the phases the one
// before left, the first from phaseBefore, as FormPwmTick would form them one by one.
void FormPwmTicks(const EngineState& s, const float* phaseBefore, int count,
                  PwmTickValues* ticks)
{
    constexpr float kSteps = static_cast<float>(kPwmChorusInterval);
    static_assert(kPwmRowSlots == kOscCount * kPwmTicksPerRun);
    // Rows past count stay still: the sine of 0 leaves them exactly 0.5.
    alignas(16) float phase[kPwmRowSlots] = {};
    alignas(16) float amount[kPwmRowSlots] = {};
    alignas(16) float breakpoint[kPwmRowSlots];
#if defined(__SSE2__)
    static_assert(kOscCount == 4 && kOscRoom == kOscCount + 1);
    const float* p = s.ParamValues;
    const __m128 steps = _mm_mul_ps(_mm_set1_ps(kSteps), _mm_loadu_ps(s.PwmRate + 1));
    const __m128 a = _mm_setr_ps(p[Param::OscPwmAmount[0]], p[Param::OscPwmAmount[1]],
                                 p[Param::OscPwmAmount[2]], p[Param::OscPwmAmount[3]]);
    const __m128 aZero = _mm_cmpeq_ps(a, _mm_setzero_ps());
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    __m128 advanced = _mm_loadu_ps(phaseBefore);
    for (int t = 0; t < count; ++t)
    {
        advanced = _mm_add_ps(advanced, steps);
        _mm_storeu_ps(ticks[t].Phase, advanced);
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), advanced);
        const __m128 still = _mm_and_ps(aZero, _mm_cmple_ps(magnitude, largest));
        _mm_store_ps(phase + kOscCount * t, _mm_andnot_ps(still, advanced));
        _mm_store_ps(amount + kOscCount * t, _mm_andnot_ps(still, a));
    }
    PwmBreakpointRows(phase, amount, breakpoint);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 margin = _mm_set1_ps(0.001f);
    for (int t = 0; t < count; ++t)
    {
        const __m128 bp = _mm_load_ps(breakpoint + kOscCount * t);
        _mm_storeu_ps(ticks[t].Breakpoint, bp);
        _mm_storeu_ps(ticks[t].SlopeBefore,
                      _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(two, bp), margin)));
        _mm_storeu_ps(ticks[t].SlopeAfter,
                      _mm_div_ps(one, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(one, bp), margin), two)));
    }
#else
    const float* before = phaseBefore;
    for (int t = 0; t < count; ++t)
    {
        for (int k = 0; k < kOscCount; ++k)
        {
            ticks[t].Phase[k] = before[k] + kSteps * s.PwmRate[k + 1];
            const float a = s.ParamValues[Param::OscPwmAmount[k]];
            const bool still = a == 0.0f && std::isfinite(ticks[t].Phase[k]);
            phase[kOscCount * t + k] = still ? 0.0f : ticks[t].Phase[k];
            amount[kOscCount * t + k] = still ? 0.0f : a;
        }
        before = ticks[t].Phase;
    }
    PwmBreakpointRows(phase, amount, breakpoint);
    for (int t = 0; t < count; ++t)
    {
        for (int k = 0; k < kOscCount; ++k)
        {
            const float bp = breakpoint[kOscCount * t + k];
            ticks[t].Breakpoint[k] = bp;
            ticks[t].SlopeBefore[k] = 1.0f / (2.0f * bp + 0.001f);
            ticks[t].SlopeAfter[k] = 1.0f / ((1.0f - bp + 0.001f) * 2.0f);
        }
    }
#endif
}

void StorePwmTick(EngineState& s, const PwmTickValues& tick)
{
    std::memcpy(s.PwmPhase + 1, tick.Phase, sizeof(tick.Phase));
    std::memcpy(s.PwmBreakpoint + 1, tick.Breakpoint, sizeof(tick.Breakpoint));
    std::memcpy(s.PwmSlopeBefore + 1, tick.SlopeBefore, sizeof(tick.SlopeBefore));
    std::memcpy(s.PwmSlopeAfter + 1, tick.SlopeAfter, sizeof(tick.SlopeAfter));
}

void PwmAndChorus(EngineState& s, std::uint32_t counter)
{
    PwmTickValues tick;
    FormPwmTick(s, s.PwmPhase + 1, tick);
    StorePwmTick(s, tick);
    ChorusTick(s, counter);
}

// What a control block takes from the program alone, the same for every voice: formed once for
// all voices that run one in a sample. Selections are bounded as the voices read them, -1 being
// no LFO.
struct ControlPlan
{
    LfoPlan Lfos;
    std::int32_t VolumeLfo;
    std::int32_t OscAmpLfo[kOscRoom];
    std::int32_t CutoffLfo[3];  // per path
    std::int32_t FilterEnv[3];  // per path
    float FilterEnvDepth[3];    // per path
    std::int32_t PitchLfo[kOscRoom];
    std::int32_t PitchEnv[kOscRoom]; // none where the shape has one point
    std::int32_t PitchEnvMask[kOscRoom]; // all bits set where PitchEnv is one
    std::int32_t PitchLfoAt[kOscRoom];   // PitchLfo, or LFO 0 where none
    std::int32_t PitchLfoMask[kOscRoom]; // all bits set where PitchLfo is one
    float Tune[kOscRoom];            // coarse + fine + bend, as the pitch sum starts
    float FmScale[kOscRoom];         // the depth scale times the amount
    std::int32_t FmEnv[kOscRoom];
    std::int32_t ShaperEnv[3]; // per shaper
};

std::int32_t PlannedLfo(std::int32_t sel)
{
    return LfoSelected(sel) ? sel : -1;
}

void PlanControl(const EngineState& s, ControlPlan& plan)
{
    PlanLfos(s, plan.Lfos);
    plan.VolumeLfo = PlannedLfo(s.VolumeLfoSel);
    plan.CutoffLfo[1] = PlannedLfo(s.Filter1LfoSel);
    plan.CutoffLfo[2] = PlannedLfo(s.Filter2LfoSel);
    plan.FilterEnv[1] = EnvSelection(s.FilterEnvSel1);
    plan.FilterEnv[2] = EnvSelection(s.FilterEnvSel2);
    plan.FilterEnvDepth[1] = s.FilterEnvDepth1;
    plan.FilterEnvDepth[2] = s.FilterEnvDepth2;
    plan.ShaperEnv[1] = EnvSelection(s.ShaperEnvSel1);
    plan.ShaperEnv[2] = EnvSelection(s.ShaperEnvSel2);
#pragma GCC unroll 4
    for (int k = 1; k <= kOscCount; ++k)
    {
        plan.OscAmpLfo[k] = PlannedLfo(s.OscAmpLfoSel[k]);
        plan.PitchLfo[k] = PlannedLfo(s.OscPitchLfoSel[k]);
        const int env = EnvSelection(s.PitchEnvSel[k]);
        // A one-point shape gives no pitch envelope.
        plan.PitchEnv[k] = env != kEnvNone && s.EnvLastPoint[env] != 0 ? env : kEnvNone;
        plan.PitchEnvMask[k] = plan.PitchEnv[k] != kEnvNone ? -1 : 0;
        plan.PitchLfoAt[k] = std::max(plan.PitchLfo[k], 0);
        plan.PitchLfoMask[k] = plan.PitchLfo[k] >= 0 ? -1 : 0;
        plan.Tune[k] = s.OscCoarseTune[k] + s.OscFineTune[k] + s.PitchBend;
        plan.FmScale[k] = kFmDepthScale * s.ParamValues[Param::OscFmAmount[k - 1]];
        plan.FmEnv[k] = EnvSelection(s.FmEnvSel[k]);
    }
}

// Which voice, in the control blocks of one sample, takes the steps of which (-1 for none),
// and which of its steps.
struct StepShare
{
    int From = -1;
    int To = -1;
    bool Lfos = false;
    bool Envelopes = false;
    float Cutoff[3] = {}; // per path, of the last control block
};

// Whether voices v and w hold the same bits in what their LFO steps, or their envelope steps,
// read of them. Then those steps go alike: the rest they read is the program's, the
// controllers' and the shared step memos', and none of it changes between the two voices'
// steps. The LFOs read the envelope outputs of the block before; an envelope before its first
// point or past its last keeps its output.
struct SameSteps
{
    bool Lfos;
    bool Envelopes;
};

// All bits set in the 32-bit lanes where the four words at a and b are equal.
inline __m128i SameWords(const void* a, const void* b)
{
    return _mm_cmpeq_epi32(_mm_loadu_si128(static_cast<const __m128i*>(a)),
                           _mm_loadu_si128(static_cast<const __m128i*>(b)));
}

inline bool AllSame(__m128i same)
{
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Bitwise comparisons, four words at a time; rows of five words are compared as words 0..3
// and 1..4.
SameSteps SameStepInputs(const EngineState& s, int v, int w)
{
    static_assert(kEnvOutRoom == 16 && kNumLfos == 5 && kNumEnvelopes == 8);
    const float* outV = s.EnvOut[v];
    const float* outW = s.EnvOut[w];
    if (!AllSame(_mm_and_si128(_mm_and_si128(SameWords(outV, outW), SameWords(outV + 4, outW + 4)),
                               _mm_and_si128(SameWords(outV + 8, outW + 8),
                                             SameWords(outV + 12, outW + 12)))))
    {
        return {false, false};
    }
    const bool lfos =
        AllSame(_mm_and_si128(
            _mm_and_si128(SameWords(s.LfoPhase[v], s.LfoPhase[w]),
                          SameWords(s.LfoPhase[v] + 1, s.LfoPhase[w] + 1)),
            _mm_and_si128(SameWords(s.LfoHeld[v], s.LfoHeld[w]),
                          SameWords(s.LfoHeld[v] + 1, s.LfoHeld[w] + 1))))
        && FloatBits(s.LfoKey[v]) == FloatBits(s.LfoKey[w]);
    const bool envelopes =
        AllSame(_mm_and_si128(SameWords(s.EnvPos[v], s.EnvPos[w]),
                              SameWords(s.EnvPos[v] + 4, s.EnvPos[w] + 4)))
        && FloatBits(s.EnvKey[v]) == FloatBits(s.EnvKey[w]) && s.Gate[v] == s.Gate[w];
    return {lfos, envelopes};
}

// The LFO and envelope steps of voice v, of voices 0..voices-1 in order. Before they run, the
// next voice's inputs are still those of the block before: where they are v's, that voice takes
// v's results, which its own steps would give bit for bit. Its own envelope steps would find
// every position in the shared memo, so they would leave its segment hints and curve memos as
// they are, and so does the copy. Answers the voice whose results of both v took, -1 if none.
int StepVoice(EngineState& s, int v, const ControlPlan& plan, StepShare& share, int voices)
{
    const bool taken = share.To == v;
    const bool lfosTaken = taken && share.Lfos;
    const bool envelopesTaken = taken && share.Envelopes;
    const int from = share.From;
    const SameSteps next = v + 1 < voices ? SameStepInputs(s, v, v + 1) : SameSteps{false, false};
    share.From = v;
    share.To = next.Lfos || next.Envelopes ? v + 1 : -1;
    share.Lfos = next.Lfos;
    share.Envelopes = next.Envelopes;
    // The LFOs first: they read the envelope outputs before this block's steps.
    if (lfosTaken)
    {
        std::memcpy(s.LfoPhase[v], s.LfoPhase[from], sizeof(std::int32_t) * kNumLfos);
        std::memcpy(s.LfoHeld[v], s.LfoHeld[from], sizeof(s.LfoHeld[v]));
        std::memcpy(s.LfoOut[v], s.LfoOut[from], sizeof(s.LfoOut[v]));
    }
    else
    {
        LfoSteps(s, v, plan.Lfos);
    }
    if (envelopesTaken)
    {
        std::memcpy(s.EnvPos[v], s.EnvPos[from], sizeof(float) * kNumEnvelopes);
        std::memcpy(s.EnvOut[v], s.EnvOut[from], sizeof(s.EnvOut[v]));
    }
    else
    {
        EnvelopeSteps(s, v);
        s.EnvOut[v][kEnvNone] = 1.0f;
    }
    return lfosTaken && envelopesTaken ? from : -1;
}

// 1 - (A + LFO) / 2, moving between 1 - A and 1; 1 without an LFO.
float LfoFactor(const EngineState& s, int v, const ControlPlan& plan, std::int32_t lfo)
{
    if (lfo < 0)
    {
        return 1.0f;
    }
    const float depth = s.EnvOut[v][plan.Lfos.DepthEnv[lfo]] * s.CC2Scale * s.LfoDepth[lfo];
    return 1.0f - (depth + s.LfoOut[v][lfo]) / 2.0f;
}

float FilterEnvFactor(const EngineState& s, int v, const ControlPlan& plan, int path)
{
    const int e = plan.FilterEnv[path];
    if (e == kEnvNone)
    {
        return 1.0f;
    }
    const float level = s.EnvOut[v][e];
    const float depth = plan.FilterEnvDepth[path];
    return depth > 0.0f ? 1.0f - (1.0f - level) * depth : 1.0f + depth * level;
}

struct PathSetup
{
    float freqRaw;
    float lfoMod;
    float envFactor;
    std::int32_t keyTrack;
    std::int32_t tune;
    std::int32_t type;
};

// MemoPow2 that also takes the result another memo holds for the same argument bits.
float SharedPow2(Pow2Memo& memo, const Pow2Memo& other, float x)
{
    const std::uint32_t bits = FloatBits(x);
    if (bits != memo.Arg)
    {
        // other may be memo itself: its old pair is read before it is overwritten.
        memo.Result = bits == other.Arg ? other.Result : Pow2(x);
        memo.Arg = bits;
    }
    return memo.Result;
}

// Inline: out of line, its setup went through the stack at every call.
[[gnu::always_inline]] inline float PathCutoff(EngineState& s, int v, int p,
                                              const PathSetup& path)
{
    const float note = s.NoteNow[v];
    Pow2Memo* memo = s.CutoffMemo[v][p];
    // Voices that start together often run one cutoff law: the voice before may hold it.
    const Pow2Memo* before = s.CutoffMemo[v > 0 ? v - 1 : v][p];
    if (path.type >= kFirstTunedFilterType)
    {
        // Tuned types sound at the note: a whole number of Hz.
        const float pitch = MemoPow2(memo[1], (note - kReferenceNote + static_cast<float>(path.tune)
                                               + 12.0f * path.lfoMod * path.envFactor)
                                                  / 12.0f);
        return static_cast<float>(FastFloor(pitch * s.LaneFilter * kTunedBaseHz));
    }
    float cutoff = kCutoffBaseHz
        * SharedPow2(memo[0], before[0],
                     s.LaneFilter * kCutoffOctaves * path.lfoMod * path.freqRaw * path.envFactor);
    if (path.keyTrack == 1)
    {
        cutoff *= MemoPow2(memo[1], (note - kReferenceNote + static_cast<float>(path.tune)) / 12.0f);
    }
    return cutoff;
}

float KeyTrack(Pow2Memo& memo, std::int32_t on, float note)
{
    return on == 1 ? MemoPow2(memo, (note - kReferenceNote) / 12.0f) : 1.0f;
}

static_assert(sizeof(CoeffMemo) == 4 * sizeof(std::int32_t) && offsetof(CoeffMemo, Type) == 0
                  && offsetof(CoeffMemo, Cutoff) == 4 && offsetof(CoeffMemo, Q) == 8
                  && offsetof(CoeffMemo, Rate) == 12,
              "a memo is the four words type, cutoff, q and rate");

// Whether a voice slot holds the design of these arguments, the words of a CoeffMemo of the
// given type. Inline: it is a few comparisons.
[[gnu::always_inline]] inline bool HoldsDesign(const EngineState& s, int slot, __m128i args,
                                               std::int32_t type)
{
    const __m128i memo =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.SlotCoeffMemo[slot]));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(memo, args)) == 0xFFFF
        && s.Slots[slot].SlotType == type;
}

// CalcFilterCoeffs, skipped when the slot already holds the coefficients of these arguments.
// Voices that start together often reach the same arguments in one block: where the path's
// last design holds them, it is copied.
[[gnu::always_inline]] inline void VoiceCoeffs(EngineState& s, int slot, int type, float cutoff,
                                             float q)
{
    const __m128i args = _mm_setr_epi32(type, static_cast<std::int32_t>(FloatBits(cutoff)),
                                        static_cast<std::int32_t>(FloatBits(q)),
                                        static_cast<std::int32_t>(FloatBits(s.EngineSampleRate)));
    if (HoldsDesign(s, slot, args, type))
    {
        return;
    }
    std::int32_t& last = s.PathDesignSlot[slot < kPath2SlotOffset ? 1 : 2];
    if (HoldsDesign(s, last, args, type))
    {
        CopyFilterCoeffs(s.Slots[slot], s.Slots[last]);
    }
    else
    {
        CalcFilterCoeffs(s, slot, type, cutoff, q);
        last = slot;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.SlotCoeffMemo[slot]), args);
}

// Inline: out of line, its call cost as much as its body.
[[gnu::always_inline]] inline float KeyScale(const EngineState& s, std::int32_t sel, float note)
{
    if (!CurveSelected(sel))
    {
        return 1.0f;
    }
    // Arpeggiator octaves and sequencer notes pass note 128: hold them at the row's end.
    const std::int32_t point = FastFloor(note * kKeyScalePointsPerNote);
    return s.ShaperCurves[sel][std::clamp(point, 0, kShaperCurveRoom - 1)];
}

// The 16-bit phase step of a pitch ratio, Pow2 of the pitch argument.
std::int32_t PhaseStepOf(float ratio, float noteScale)
{
    const std::int32_t inc =
        FastFloor(static_cast<float>(ratio * kPhaseSteps * static_cast<double>(noteScale)));
    // The phase wraps at 16 bits, so only the low 16 bits of an increment sound.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(inc) & kPhaseMask);
}

// The oscillator steps whose pitch moved in a sample's control blocks, left for one pass: their
// powers of two run side by side. Nothing between the blocks and the pass reads the steps.
struct PendingSteps
{
    alignas(32) float Arg[kPow2BatchRoom] = {};
    alignas(32) float Ratio[kPow2BatchRoom] = {};
    std::int8_t Voice[kPow2BatchRoom] = {};
    std::int8_t Osc[kPow2BatchRoom] = {};
    int Count = 0;
};
static_assert(kEngineVoices * kOscCount <= kPow2BatchRoom);

// Fewer arguments than this take the library one by one: the lanes cost as much as a few calls.
constexpr int kFewestLaneSteps = 3;

void ResolveSteps(EngineState& s, PendingSteps& pending)
{
    const int n = pending.Count;
    if (n == 0)
    {
        return;
    }
    pending.Count = 0;
    if (n < kFewestLaneSteps)
    {
        for (int i = 0; i < n; ++i)
        {
            pending.Ratio[i] = Pow2(pending.Arg[i]);
        }
    }
    else
    {
        Pow2Batch(pending.Arg, pending.Ratio, n);
    }
    const float noteScale = s.NoteScale;
    for (int i = 0; i < n; ++i)
    {
        const int v = pending.Voice[i];
        const int k = pending.Osc[i];
        s.IncStep[v][k] = PhaseStepOf(pending.Ratio[i], noteScale);
        s.OscInc[v][k] = s.IncStep[v][k];
    }
}

// The oscillators' phase steps. The four pitches are summed side by side, each in the order and
// rounding of a single one. A held pitch steps as before: the step is a function of the
// argument and the note scale alone. With pending, the moved steps are left to ResolveSteps.
void PhaseIncrements(EngineState& s, int v, const ControlPlan& plan, float note,
                     PendingSteps* pending)
{
    static_assert(kOscCount == 4 && kOscRoom == kOscCount + 1);
    // Loads without branches: the masks drop what a missing LFO or envelope would give.
    const float* lfoOut = s.LfoOut[v];
    const float* envOut = s.EnvOut[v];
    const __m128 lfoValues = _mm_and_ps(
        _mm_castsi128_ps(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.PitchLfoMask + 1))),
        _mm_setr_ps(lfoOut[plan.PitchLfoAt[1]], lfoOut[plan.PitchLfoAt[2]],
                    lfoOut[plan.PitchLfoAt[3]], lfoOut[plan.PitchLfoAt[4]]));
    const __m128 envValues = _mm_setr_ps(envOut[plan.PitchEnv[1]], envOut[plan.PitchEnv[2]],
                                         envOut[plan.PitchEnv[3]], envOut[plan.PitchEnv[4]]);
    _mm_storeu_ps(s.LfoPitchValue[v] + 1, lfoValues);
    const __m128 lfoMod = _mm_mul_ps(lfoValues, _mm_loadu_ps(s.LfoPitchRange + 1));
    const __m128 envMod =
        _mm_add_ps(_mm_mul_ps(envValues, _mm_loadu_ps(s.EnvPitchRange + 1)), lfoMod);
    const __m128 hasEnv = _mm_castsi128_ps(_mm_loadu_si128(
        reinterpret_cast<const __m128i*>(plan.PitchEnvMask + 1)));
    const __m128 pitchMod = _mm_or_ps(_mm_and_ps(hasEnv, envMod), _mm_andnot_ps(hasEnv, lfoMod));
    const __m128 semitones = _mm_sub_ps(
        _mm_add_ps(_mm_add_ps(_mm_loadu_ps(plan.Tune + 1), _mm_set1_ps(note)), pitchMod),
        _mm_set1_ps(kReferenceNote));
    const __m128 x = _mm_div_ps(semitones, _mm_set1_ps(12.0f));

    const std::uint32_t scale = FloatBits(s.NoteScale);
    const __m128i args = _mm_castps_si128(x);
    const __m128i same = _mm_and_si128(
        _mm_cmpeq_epi32(args, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.IncArg[v] + 1))),
        _mm_cmpeq_epi32(_mm_set1_epi32(static_cast<std::int32_t>(scale)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.IncScale[v] + 1))));
    const int held = _mm_movemask_ps(_mm_castsi128_ps(same));
    if (held != 0xF)
    {
        alignas(16) float xs[4];
        _mm_store_ps(xs, x);
#pragma GCC unroll 4
        for (int k = 1; k <= kOscCount; ++k)
        {
            if ((held >> (k - 1) & 1) == 0)
            {
                if (pending == nullptr)
                {
                    s.IncStep[v][k] = PhaseStepOf(Pow2(xs[k - 1]), s.NoteScale);
                }
                else
                {
                    const int at = pending->Count++;
                    pending->Arg[at] = xs[k - 1];
                    pending->Voice[at] = static_cast<std::int8_t>(v);
                    pending->Osc[at] = static_cast<std::int8_t>(k);
                }
                s.IncArg[v][k] = FloatBits(xs[k - 1]);
                s.IncScale[v][k] = scale;
            }
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.OscInc[v] + 1),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.IncStep[v] + 1)));
}

// Path p's cutoff. An untracked cutoff of an untuned type reads, of the voice, only the LFO
// factors: where the voice took the steps of voice from, it is that voice's, and its memo holds
// the same argument and result.
[[gnu::always_inline]] inline float VoiceCutoff(EngineState& s, int v, const ControlPlan& plan,
                                               int from, const StepShare& share, PathSetup path,
                                               int p)
{
    if (from >= 0 && path.type < kFirstTunedFilterType && path.keyTrack != 1)
    {
        s.CutoffMemo[v][p][0] = s.CutoffMemo[from][p][0];
        return share.Cutoff[p];
    }
    path.envFactor = FilterEnvFactor(s, v, plan, p);
    return PathCutoff(s, v, p, path);
}

void ControlBlock(EngineState& s, int v, const ControlPlan& plan, StepShare& share,
                  int voices, PendingSteps* pending)
{
    s.GlideNote[v] = (s.TargetNote[v] * s.GlideCoeff + s.GlideNote[v]) / (1.0f + s.GlideCoeff);
    s.NoteNow[v] = s.GlideNote[v];
    const float note = s.NoteNow[v];

    // The factors that read only the voice's LFO and envelope outputs and the program are the
    // voice's it took the steps of, formed earlier in this sample.
    const int from = StepVoice(s, v, plan, share, voices);

    if (from >= 0)
    {
        s.VolumeLfoMod[v] = s.VolumeLfoMod[from];
        std::copy_n(s.OscAmpMod[from] + 1, kOscCount, s.OscAmpMod[v] + 1);
        s.Cutoff1LfoMod[v] = s.Cutoff1LfoMod[from];
        s.Cutoff2LfoMod[v] = s.Cutoff2LfoMod[from];
    }
    else
    {
        s.VolumeLfoMod[v] = LfoFactor(s, v, plan, plan.VolumeLfo);
#pragma GCC unroll 4
        for (int k = 1; k <= kOscCount; ++k)
        {
            s.OscAmpMod[v][k] = LfoFactor(s, v, plan, plan.OscAmpLfo[k]);
        }
        s.Cutoff1LfoMod[v] = LfoFactor(s, v, plan, plan.CutoffLfo[1]);
        s.Cutoff2LfoMod[v] = LfoFactor(s, v, plan, plan.CutoffLfo[2]);
    }

    const float cutoff1 = VoiceCutoff(s, v, plan, from, share,
                                      {s.Filter1FreqRaw, s.Cutoff1LfoMod[v], 1.0f,
                                       s.FilterKeyTrackOn1, s.Filter1Tune, s.Filter1TypeSel},
                                      1);
    const float cutoff2 = VoiceCutoff(s, v, plan, from, share,
                                      {s.Filter2FreqRaw, s.Cutoff2LfoMod[v], 1.0f,
                                       s.FilterKeyTrackOn2, s.Filter2Tune, s.Filter2TypeSel},
                                      2);
    share.Cutoff[1] = cutoff1;
    share.Cutoff[2] = cutoff2;

    s.EnvKey[v] = KeyTrack(s.KeyTrackMemo[v][0], s.EnvKeyTrackOn, note);
    s.LfoKey[v] = KeyTrack(s.KeyTrackMemo[v][1], s.LfoKeyTrackOn, note);

    VoiceCoeffs(s, v, s.Filter1TypeSel, cutoff1, s.Filter1Q);
    VoiceCoeffs(s, v + kPath2SlotOffset, s.Filter2TypeSel, cutoff2, s.Filter2Q);

    PhaseIncrements(s, v, plan, note, pending);

    s.KeyGain1[v] = KeyScale(s, s.KeyScaleSel1, note);
    s.KeyGain2[v] = KeyScale(s, s.KeyScaleSel2, note);

    if (from >= 0)
    {
        std::copy_n(s.FmDepth[from] + 1, kOscCount, s.FmDepth[v] + 1);
        s.ShaperMix[v][1] = s.ShaperMix[from][1];
        s.ShaperMix[v][2] = s.ShaperMix[from][2];
        s.FmActive[v] = s.FmActive[from];
    }
    else
    {
#pragma GCC unroll 4
        for (int k = 1; k <= kOscCount; ++k)
        {
            s.FmDepth[v][k] = plan.FmScale[k] * s.EnvOut[v][plan.FmEnv[k]];
        }
        s.ShaperMix[v][1] = s.EnvOut[v][plan.ShaperEnv[1]];
        s.ShaperMix[v][2] = s.EnvOut[v][plan.ShaperEnv[2]];
        // Quiet where every depth stands below its threshold; NaN is not below.
        const __m128 below = _mm_cmplt_ps(
            _mm_loadu_ps(s.FmDepth[v] + 1),
            _mm_setr_ps(kFmThreshold1, kFmThresholdOthers, kFmThresholdOthers, kFmThresholdOthers));
        s.FmActive[v] = _mm_movemask_ps(below) == 0xF ? 0 : 1;
    }

    const float w1 = s.DistVel1 == 1 ? s.Velocity[v] : 1.0f;
    const float w2 = s.DistVel2 == 1 ? s.Velocity[v] : 1.0f;
    s.Drive1[v] = MemoPow2(s.DriveMemo[v][1], 6.0f * w1 * s.ParamValues[Param::FilterDist[0]]) - 1.0f;
    s.Drive2[v] = MemoPow2(s.DriveMemo[v][2], 6.0f * w2 * s.ParamValues[Param::FilterDist[1]]) - 1.0f;
}

// Renders voice v's sample and answers what it adds to the mono sum; 0 for an idle voice.
float VoiceSample(EngineState& s, int v, bool controlTick)
{
    if (!VoiceSounds(s, v))
    {
        return 0.0f;
    }
    // Declick stands above 499 only in the first sample after a trigger.
    if (controlTick || s.Declick[v] > kDeclickStart - 1.0f)
    {
        // Each voice steps in full here: the voices side by side are held to this.
        ControlPlan plan;
        PlanControl(s, plan);
        StepShare share;
        ControlBlock(s, v, plan, share, 0, nullptr);
    }

    float fade = 1.0f;
    if (s.Declick[v] > 0.0f)
    {
        fade = 1.0f - kDeclickStep * s.Declick[v];
        s.Declick[v] -= 1.0f;
    }

    for (int k = 1; k <= kOscCount; ++k)
    {
        if (s.Gate[v] == 1)
        {
            s.AmpLevel[v][k] = 1.0f;
            s.GateRamp[v][k] = fade;
        }
        else
        {
            // Keeps falling below 0: that ends the voice at the idle test.
            s.GateRamp[v][k] = s.GateRamp[v][k] - s.CC3Scale * s.EnvKey[v] * s.ReleaseRate
                + kEpsilon;
            const float level = s.GateRamp[v][k] + kEpsilon;
            s.AmpLevel[v][k] = level < 0.0f ? kEpsilon : level;
        }
        s.AmpLevel[v][k] =
            s.AmpLevel[v][k] * s.Velocity[v] * s.EnvOut[v][EnvSelection(s.OscVolEnvSel[k])]
            + kEpsilon;
        s.OscGain[v][k] = s.OscAmpMod[v][k] * s.AmpLevel[v][k] * s.OscVolumeGain[k];
    }

    s.VoiceAmpEnv[v] = s.EnvOut[v][EnvSelection(s.AmpEnvSel)];
    if (s.FmActive[v] == 1)
    {
        RenderVoiceFM(s, v);
    }
    else
    {
        RenderVoice(s, v);
    }
    // Velocity scales the voice a second time here.
    return fade * s.Velocity[v] * s.VolumeLfoMod[v] * s.VoiceOut[v] * s.VoiceAmpEnv[v];
}

struct PanState
{
    float Pan;
    float GainL;
    float GainR;
};

// One step of the pan smoothing towards target, and the gains of the new pan.
[[gnu::always_inline]] inline PanState PanStep(float target, float previous, float lanePan)
{
    const float pan = (0.1f * target + previous) * 0.9f + lanePan;
    // Written so that a pan that is not a number becomes 0.
    PanState next = {pan > 1.0f ? 1.0f : (pan >= 0.0f ? pan : 0.0f), 1.0f, 1.0f};
    if (next.Pan < 0.5f)
    {
        next.GainL = 2.0f * next.Pan;
    }
    else
    {
        next.GainR = 2.0f - 2.0f * next.Pan;
    }
    return next;
}

float PanLfo(const EngineState& s)
{
    return LfoSelected(s.PanLfoSel) ? 0.5f + 0.5f * s.LfoOut[0][s.PanLfoSel] : 0.5f;
}

// Pan settles at 0.45 without modulation: left gain 0.9, right gain 1.
void UpdatePan(EngineState& s)
{
    s.PanLfoValue = PanLfo(s);
    s.PanTarget = s.CCPan + s.PanLfoValue;
    const PanState next = PanStep(s.PanTarget, s.Pan, s.LanePan);
    s.Pan = next.Pan;
    s.GainL = next.GainL;
    s.GainR = next.GainR;
}

// The part of a sample's beginning that every sample takes: the history rotation, the counters
// and the clocks.
[[gnu::always_inline]] inline std::uint32_t AdvanceSample(EngineState& s)
{
    s.RotCounter = NextRotation(s.RotCounter);
    SetRotation(s, RotationTable[s.RotCounter]);

    s.SampleCounter += 1;
    s.ControlCounter += 1;
    RunClocks(s);
    return s.SampleCounter;
}

// Steps 1 to 6 of a sample, up to the voices: answers the counted sample counter.
std::uint32_t BeginSample(EngineState& s, RenderHost& host)
{
    if ((s.SampleCounter & kHousekeepingMask) == 0)
    {
        Housekeeping(s, host);
    }
    const std::uint32_t counter = AdvanceSample(s);
    if ((counter & kPwmChorusMask) == 0)
    {
        PwmAndChorus(s, counter);
    }
    return counter;
}

// BeginSample for a sample of a run whose PWM tick was formed ahead: the tick stores those
// values, which are the ones it would form.
std::uint32_t BeginSampleAhead(EngineState& s, RenderHost& host, const PwmTickValues& tick)
{
    if ((s.SampleCounter & kHousekeepingMask) == 0)
    {
        return BeginSample(s, host);
    }
    const std::uint32_t counter = AdvanceSample(s);
    if ((counter & kPwmChorusMask) == 0)
    {
        StorePwmTick(s, tick);
        ChorusTick(s, counter);
    }
    return counter;
}

// The PWM ticks inside samples 1..n of the run whose first sample has the counter counter: the
// one at n, if any, begins the next run.
void FormPwmTicksAhead(const EngineState& s, std::uint32_t counter, int n, PwmTicksAhead& ticks)
{
    ticks.Count = 0;
    const int first = kPwmChorusInterval - static_cast<int>(counter & kPwmChorusMask);
    for (int t = first; t <= n && ticks.Count < kPwmTicksPerRun; t += kPwmChorusInterval)
    {
        ticks.At[ticks.Count] = t;
        ++ticks.Count;
    }
    if (ticks.Count > 0)
    {
        FormPwmTicks(s, s.PwmPhase + 1, ticks.Count, ticks.Tick);
    }
}

// Steps 8 and 9: pan, effects, volume, widener and clipper into output frame i.
void EndSample(EngineState& s, float sum, float* left, float* right, int i)
{
    const std::uint32_t counter = s.SampleCounter;
    UpdatePan(s);
    const float x = DistortionProcess(s, sum) + kEpsilon;
    DelayProcess(s, ChorusProcess(s, x));
    const float outL = s.LaneVolume * s.MainGain * s.GainL * s.DelayOutL;
    float outR = s.LaneVolume * s.MainGain * s.GainR * s.DelayOutR;

    s.StereoRing[counter & kStereoRingMask] = outR;
    outR = s.StereoRing[(counter - static_cast<std::uint32_t>(s.StereoDelay)) & kStereoRingMask];

    SoftClipPair(outL, outR, left[i], right[i]);
}

// The history rotations of this sample and the count - 1 after it, as BeginSample will set them:
// a row of the runs where this sample's rotation is the table's entry of its place, as it is
// after every AdvanceSample; otherwise copied after this sample's into room.
const HistoryRotation* RotationsAhead(const EngineState& s, int count, HistoryRotation* room)
{
    static constexpr std::int32_t kPlaceBefore[3] = {2, 0, 1}; // the next place is always 0..2
    // On 0..2, as after its first step, the counter is the place before its next one.
    const auto place = static_cast<std::uint32_t>(s.RotCounter);
    const HistoryRotation* row =
        kRotationRuns.Row[place < 3 ? place : kPlaceBefore[NextRotation(s.RotCounter)]];
    const HistoryRotation now = CurrentRotation(s);
    if (((now.Cur ^ row[0].Cur) | (now.Prev1 ^ row[0].Prev1) | (now.Prev2 ^ row[0].Prev2)) == 0)
    {
        return row;
    }
    const std::int32_t next = NextRotation(s.RotCounter);
    room[0] = now;
    const int ahead = std::min(count, kControlInterval) - 1;
    if (ahead > 0)
    {
        std::memcpy(room + 1, kRotationRuns.Row[next],
                    sizeof(HistoryRotation) * static_cast<std::size_t>(ahead));
    }
    return room;
}

// A rotation as the lanes read it.
constexpr LaneRotation LanePlaces(const HistoryRotation& r)
{
    constexpr auto kStride = static_cast<std::int32_t>(sizeof(LaneF));
    return {r.Cur * kStride, r.Prev1 * kStride, r.Prev2 * kStride};
}

// The runs as the lanes read them, row for row.
constexpr RotationRuns<LaneRotation> kLaneRotationRuns =
    MakeRotationRuns<LaneRotation>(LanePlaces);

// The first count rotations converted into room. Off the runs' rows only: kept out of line.
[[gnu::cold, gnu::noinline]] const LaneRotation* ConvertedRotations(
    const HistoryRotation* rotation, int count, LaneRotation* room)
{
    const int n = std::min(count, kControlInterval);
    for (int k = 0; k < n; ++k)
    {
        room[k] = LanePlaces(rotation[k]);
    }
    return room;
}

// RotationsAhead, with copied as its room, for the lanes: the counterpart of its row, or else
// its rotations converted into room.
const LaneRotation* LaneRotationsAhead(const EngineState& s, int count,
                                       HistoryRotation* copied, LaneRotation* room)
{
    const HistoryRotation* rotation = RotationsAhead(s, count, copied);
    for (int r = 0; r < 3; ++r)
    {
        if (rotation == kRotationRuns.Row[r])
        {
            return kLaneRotationRuns.Row[r];
        }
    }
    return ConvertedRotations(rotation, count, room);
}

// Entries from..kEffectsStretchRoom - 1 of an aligned array of kEffectsStretchRoom set to v.
void FillFrom(float* a, int from, float v)
{
#if defined(__SSE2__)
    static_assert(kEffectsStretchRoom == 8);
    const __m128 value = _mm_set1_ps(v);
    const __m128i before = _mm_set1_epi32(from);
    for (int j = 0; j < kEffectsStretchRoom; j += 4)
    {
        const __m128i at = _mm_setr_epi32(j, j + 1, j + 2, j + 3);
        const __m128 later = _mm_castsi128_ps(_mm_cmpgt_epi32(before, at));
        const __m128 kept = _mm_and_ps(later, _mm_load_ps(a + j));
        _mm_store_ps(a + j, _mm_or_ps(kept, _mm_andnot_ps(later, value)));
    }
#else
    std::fill(a + from, a + kEffectsStretchRoom, v);
#endif
}

// Ends the current sample and the ones after it up to the next chorus tick or housekeeping
// pass, beginning them: at most available samples, sums[k] being sample k's voices (sums holds
// kEffectsStretchRoom readable entries, the ones past available meaning nothing). Answers how
// many samples it ended, from output frame i on.
int EndSamples(EngineState& s, const float* sums, int available, float* left, float* right, int i)
{
    const std::uint32_t counter = s.SampleCounter;
    const int toTick = kPwmChorusInterval - static_cast<int>(counter & kPwmChorusMask);
    const int toHousekeeping = static_cast<int>((0u - counter) & kHousekeepingMask) + 1;
    const int count = std::min({available, toTick, toHousekeeping});
    static_assert(kPwmChorusInterval <= kEffectsStretchRoom);
    // Every sample's right channel is written before any is read back.
    const std::uint32_t stereoDelay = static_cast<std::uint32_t>(s.StereoDelay) & kStereoRingMask;
    if (count < 2 || stereoDelay > static_cast<std::uint32_t>(kStereoRingUsed - count))
    {
        EndSample(s, sums[0], left, right, i);
        return 1;
    }
    constexpr int kRoom = kEffectsStretchRoom;
    static_assert(kRoom <= kControlInterval);
    HistoryRotation copied[kRoom];
    alignas(32) float in[kRoom];
    alignas(32) float gainL[kRoom];
    alignas(32) float gainR[kRoom];
    // The later samples begin before pan and effects run: short of a chorus tick or
    // housekeeping, a beginning changes, of what they read, only the counter and the rotation;
    // they write nothing a beginning reads. They fall inside the voices' run, where the clocks
    // only count and the lane outputs stay those of this sample.
    const std::int32_t next = NextRotation(s.RotCounter);
    const HistoryRotation* rotation = RotationsAhead(s, kRoom, copied);
    // next is 0..2 and count 2..kRoom: the place is one of a short table's.
    static constexpr std::int32_t kPlaces[] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
    static_assert(std::size(kPlaces) == 2 + kRoom - 1);
    s.RotCounter = kPlaces[next + count - 2];
    SetRotation(s, rotation[count - 1]);
    s.SampleCounter += static_cast<std::uint32_t>(count - 1);
    s.ControlCounter += static_cast<std::uint32_t>(count - 1);
    RunQuietClocks(s, count - 1);
    // The voices' sums serve as they are where they lie aligned, as the effects read them.
    const float* voices = sums;
    if (reinterpret_cast<std::uintptr_t>(sums) % 32 != 0)
    {
        std::memcpy(in, sums, sizeof(in));
        voices = in;
    }
    alignas(32) float outL[kRoom];
    alignas(32) float outR[kRoom];
    EffectsStretch(s, voices, count, counter, rotation, outL, outR);
    // Pan reads nothing the effects write: it follows them, so that little lives across them.
    const float lanePan = s.LanePan;
    const float laneVolume = s.LaneVolume;
    s.PanLfoValue = PanLfo(s);
    s.PanTarget = s.CCPan + s.PanLfoValue;
    PanState pan = {s.Pan, s.GainL, s.GainR};
    // Settled: every later step has the same arguments, so every sample the same gains.
    const PanState first = PanStep(s.PanTarget, pan.Pan, lanePan);
    const bool settled = FloatBits(first.Pan) == FloatBits(pan.Pan);
    pan = first;
    if (!settled)
    {
        gainL[0] = first.GainL;
        gainR[0] = first.GainR;
        // The entries past count mean nothing: the last gains fill them.
        int filled = count;
        for (int k = 1; k < count; ++k)
        {
            const PanState next = PanStep(s.PanTarget, pan.Pan, lanePan);
            gainL[k] = next.GainL;
            gainR[k] = next.GainR;
            const bool still = FloatBits(next.Pan) == FloatBits(pan.Pan);
            pan = next;
            if (still)
            {
                filled = k + 1;
                break;
            }
        }
        FillFrom(gainL, filled, pan.GainL);
        FillFrom(gainR, filled, pan.GainR);
    }
    s.Pan = pan.Pan;
    s.GainL = pan.GainL;
    s.GainR = pan.GainR;
    const float mainGain = s.MainGain;
    if (settled)
    {
        // The product's first three factors, as it groups them.
        const float toL = laneVolume * mainGain * pan.GainL;
        const float toR = laneVolume * mainGain * pan.GainR;
        for (int k = 0; k < kRoom; ++k)
        {
            outL[k] = toL * outL[k];
            outR[k] = toR * outR[k];
        }
    }
    else
    {
        for (int k = 0; k < kRoom; ++k)
        {
            outL[k] = laneVolume * mainGain * gainL[k] * outL[k];
            outR[k] = laneVolume * mainGain * gainR[k] * outR[k];
        }
    }
    const std::uint32_t write = counter & kStereoRingMask;
    const std::uint32_t read = (counter - stereoDelay) & kStereoRingMask;
    if (count == kRoom && write + kRoom <= kStereoRingUsed && read + kRoom <= kStereoRingUsed)
    {
        std::memcpy(s.StereoRing + write, outR, sizeof(outR));
        std::memcpy(outR, s.StereoRing + read, sizeof(outR));
    }
    else
    {
        for (int k = 0; k < count; ++k)
        {
            s.StereoRing[(counter + static_cast<std::uint32_t>(k)) & kStereoRingMask] = outR[k];
        }
        for (int k = 0; k < count; ++k)
        {
            const std::uint32_t at = counter + static_cast<std::uint32_t>(k) - stereoDelay;
            outR[k] = s.StereoRing[at & kStereoRingMask];
        }
    }
    SoftClipStretch(outL, outR, left + i, right + i, count);
    return count;
}

int SoundingVoices(const EngineState& s)
{
    return std::clamp(s.VoiceCount, 0, kEngineVoices);
}

float PlainVoices(EngineState& s, bool controlTick)
{
    // A program reset in this sample's housekeeping may have changed the count.
    const int voices = SoundingVoices(s);
    float sum = kEpsilon;
    for (int v = 0; v < voices; ++v)
    {
        sum += VoiceSample(s, v, controlTick);
    }
    return sum;
}

// Samples from the one just begun up to the next control tick or housekeeping pass.
int RunLength(std::uint32_t counter, int left)
{
    const int toControl = kControlInterval - static_cast<int>(counter & kControlMask);
    // The pass runs in the sample that begins with the counter at a multiple of its interval.
    const int toHousekeeping = static_cast<int>((0u - counter) & kHousekeepingMask) + 1;
    return std::max(1, std::min({left, toControl, toHousekeeping}));
}

bool PwmSounds(const EngineState& s)
{
    for (int k = 1; k <= kOscCount; ++k)
    {
        if (s.PwmOn[k] != 0)
        {
            return true;
        }
    }
    return false;
}

} // namespace

void RenderBlockPlain(EngineState& s, RenderHost& host, float* left, float* right, int frames)
{
    PrepareEnvelopes(s);
    for (int i = 0; i < frames; ++i)
    {
        const std::uint32_t counter = BeginSample(s, host);
        const bool controlTick = (counter & kControlMask) == 0;
        EndSample(s, PlainVoices(s, controlTick), left, right, i);
    }
}

void RenderBlock(EngineState& s, RenderHost& host, float* left, float* right, int frames)
{
    PrepareEnvelopes(s);
    VoiceLanes lanes{}; // lanes past the voices compute on zeros
    // Room past the longest run for the effects' whole stretch reads.
    alignas(32) float mono[kControlInterval + kEffectsStretchRoom] = {};
    HistoryRotation rotation[kControlInterval];
    LaneRotation laneRotation[kControlInterval];
    // Inside a block only a housekeeping pass changes what the control plan reads of the program,
    // so the plan lasts until the next one; its LFO samples follow the control counter.
    ControlPlan plan;
    bool planned = false;
    // The tick of the next run's first sample, formed with the ticks of the run before: nothing
    // it reads changes before that sample begins, since housekeeping passes fall between ticks
    // and the next render call forms its own.
    static_assert(kHousekeepingInterval % kPwmChorusInterval == 0 && kPwmChorusInterval > 1,
                  "a pass runs in the sample after a multiple of its interval, never a tick's");
    PwmTickValues nextTick;
    bool tickAhead = false;
    PendingSteps pending;
    int i = 0;
    while (i < frames)
    {
        const std::uint32_t counter =
            tickAhead ? BeginSampleAhead(s, host, nextTick) : BeginSample(s, host);
        tickAhead = false;
        const bool controlTick = (counter & kControlMask) == 0;
        // A housekeeping pass may have reset the voices: the lanes load them afresh.
        const bool housekept = ((counter - 1u) & kHousekeepingMask) == 0;
        lanes.Resume = lanes.Resume && !housekept;
        planned = planned && !housekept;

        // No voice needs a control block again before the run ends, so the run renders the
        // voices side by side. Control blocks do not read each other's voices: all of them
        // run first. A run also ends before the clocks next start or release a voice.
        const int voices = SoundingVoices(s);
        int n = ClockQuietSamples(s, RunLength(counter, frames - i));
        bool sampled = false;
        StepShare share;
        for (int v = 0; v < voices; ++v)
        {
            if (!VoiceSounds(s, v))
            {
                continue;
            }
            // Declick stands above 499 only in the first sample after a trigger.
            if (controlTick || s.Declick[v] > kDeclickStart - 1.0f)
            {
                if (!planned)
                {
                    PlanControl(s, plan);
                    planned = true;
                }
                else if (!sampled)
                {
                    PlanLfoSamples(s, plan.Lfos);
                }
                sampled = true;
                ControlBlock(s, v, plan, share, voices, &pending);
            }
            // A declick set above its start would ask for control blocks in later samples.
            if (s.Declick[v] > kDeclickStart)
            {
                n = 1;
            }
        }

        ResolveSteps(s, pending);
        const bool sounding = LoadVoiceLanes(s, voices, lanes);
        // The voices read the pulse widths, which move at every PWM tick: where one is on, the
        // ticks inside the run are formed ahead, and the lanes switch to each at its sample.
        PwmTicksAhead ticks;
        if (sounding && PwmSounds(s))
        {
            FormPwmTicksAhead(s, counter, n, ticks);
        }
        if (sounding)
        {
            StepVoiceLanes(s, lanes, n, LaneRotationsAhead(s, n, rotation, laneRotation), mono,
                           ticks);
        }
        else
        {
            std::fill_n(mono, n, kEpsilon);
        }
        // The samples after the run's first one begin only now: nothing their beginning changes
        // is read by the voices, but for the ticks the lanes already took.
        int next = 0;
        for (int t = 0; t < n;)
        {
            if (t > 0)
            {
                // A tick passed over would form its values again, the same ones.
                if (next < ticks.Count && ticks.At[next] == t)
                {
                    BeginSampleAhead(s, host, ticks.Tick[next]);
                    ++next;
                }
                else
                {
                    BeginSample(s, host);
                }
            }
            t += EndSamples(s, mono + t, n - t, left, right, i + t);
        }
        if (next < ticks.Count && ticks.At[next] == n)
        {
            nextTick = ticks.Tick[next];
            tickAhead = true;
        }
        if (sounding)
        {
            StoreVoiceLanes(s, lanes);
        }
        lanes.Resume = sounding;
        i += n;
    }
}
