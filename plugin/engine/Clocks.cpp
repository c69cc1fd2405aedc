// The arpeggiator and step-sequencer clocks: steps, voice triggers, gate length and lanes.
#include "plugin/engine/Clocks.h"

#include "plugin/engine/Cadences.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace
{

constexpr std::int32_t kArpModeSel = 3;
constexpr std::int32_t kSeqModeSel = 4;

enum ArpMode
{
    kUp = 0,
    kDown = 1,
    kUpDown = 2,
    kRandom = 3,
};

constexpr int kOscPhasesCleared = 5; // phases 0..4
constexpr float kLanePanCentre = 0.5f;
constexpr float kLaneEnvOctaves = 10.0f; // lane value 1 runs the envelopes 1024 times as fast

// x mod n in 0..n-1, also for negative x; n is at least 1.
std::int32_t Wrap(std::int32_t x, std::int32_t n)
{
    const std::int32_t r = x % n;
    return r < 0 ? r + n : r;
}

// The voices the clocks cycle through: 6 once the engine is reset, never past the rendered ones.
std::int32_t ClockVoices(const EngineState& s)
{
    return s.VoiceCount >= 1 && s.VoiceCount <= kEngineVoices ? s.VoiceCount : kEngineVoices;
}

std::int32_t StepSamples(const EngineState& s)
{
    return std::max(s.StepLen, 1);
}

// Counts one sample; a tempo near 0 gives steps longer than the counter can count.
void CountSample(std::int32_t& counter)
{
    if (counter < std::numeric_limits<std::int32_t>::max())
    {
        ++counter;
    }
}

// CountSample n times.
void CountSamples(std::int32_t& counter, int n)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (counter < kMax && n > 0)
    {
        const std::int64_t counted = std::min<std::int64_t>(counter + std::int64_t{n}, kMax);
        counter = static_cast<std::int32_t>(counted);
    }
}

bool SequencerRuns(const EngineState& s)
{
    return s.SeqRunning == 1 && s.VoiceModeSel == kSeqModeSel;
}

bool ArpeggiatorRuns(const EngineState& s)
{
    return s.ArpRunning == 1 && s.VoiceModeSel == kArpModeSel && s.ArpCount >= 1;
}

void StartVoice(EngineState& s, int v)
{
    for (int k = 0; k < kOscPhasesCleared; ++k)
    {
        s.OscPhase[v][k] = 0;
    }
    s.Declick[v] = kDeclickStart;
    const int p = s.PrevVoice >= 0 && s.PrevVoice < kVoiceRoom ? s.PrevVoice : v;
    for (int l = 0; l < kNumLfos; ++l)
    {
        s.LfoPhase[v][l] = s.LfoKeyResetOn == 1 ? 0 : s.LfoPhase[p][l];
    }
    std::fill(std::begin(s.EnvPos[v]), std::end(s.EnvPos[v]), 0.0f);
}

// Moves ArpIndex to the next list position of the mode, inside 0..n-1.
void AdvanceArpIndex(EngineState& s, std::int32_t n)
{
    switch (s.ArpModeSel)
    {
    case kDown:
        s.ArpIndex = Wrap(s.ArpIndex + n - 1, n);
        break;
    case kUpDown:
        s.ArpUpDown = Wrap(s.ArpUpDown + 1, 2 * n - 2);
        s.ArpIndex = std::abs(n - s.ArpUpDown - 1);
        break;
    case kRandom:
    {
        const double r = RandomValue(s.Random);
        s.ArpIndex = FastFloor(static_cast<float>(r * (n - 0.01)));
        break;
    }
    case kUp:
    default:
        s.ArpIndex = Wrap(s.ArpIndex + 1, n);
        break;
    }
}

void ArpStep(EngineState& s, std::int32_t n)
{
    s.ArpCounter = 0;
    if (n != 1)
    {
        AdvanceArpIndex(s, n);
    }
    // The position stays inside the list even when the list changed under a stale one.
    s.ArpIndex = Wrap(s.ArpIndex, n);
    if (s.ArpIndex == 0)
    {
        s.ArpOctave = Wrap(s.ArpOctave + 1, std::max(s.ArpOctaveCount, 1));
    }

    const std::int32_t voices = ClockVoices(s);
    const int released = Wrap(s.CurVoice, voices);
    s.GlideNote[released] = s.TargetNote[released];
    s.Gate[released] = 0;

    const int v = Wrap(released + 1, voices);
    s.CurVoice = v;
    s.Gate[v] = 1;
    const float note = s.ArpNotes[s.ArpIndex];
    // GlideNote stays: with portamento the voice glides from the note it last played.
    s.TargetNote[v] = 12.0f * static_cast<float>(s.ArpOctave) + note;
    s.HeldNote[v] = FastFloor(note);
    StartVoice(s, v);
}

void SeqStep(EngineState& s)
{
    s.SeqCounter = 0;
    s.SeqStep = Wrap(s.SeqStep + 1, kSeqSteps);
    const int t = s.SeqStep;
    const float* p = s.ParamValues;
    const float note = static_cast<float>(DecodeStepNote(p[Param::StepNote(t)]));
    const std::int32_t voices = ClockVoices(s);

    if (SwitchOnAtHalf(p[Param::StepSlide(t)]))
    {
        // The sounding voice glides on, whether the step plays or not.
        const int v = Wrap(s.CurVoice, voices);
        s.GlideNote[v] = s.TargetNote[v];
        s.TargetNote[v] = note;
        return;
    }

    for (int v = 0; v < voices; ++v)
    {
        s.Gate[v] = 0;
    }
    const int v = Wrap(s.CurVoice + 1, voices);
    s.CurVoice = v;
    s.Gate[v] = 1;
    s.GlideNote[v] = note;
    s.TargetNote[v] = note;
    s.HeldNote[v] = static_cast<std::int32_t>(note);
    StartVoice(s, v);
    // A rest starts the voice already released.
    if (!SwitchOnAtHalf(p[Param::StepOn(t)]))
    {
        s.Gate[v] = 0;
    }
}

// The routed lane's value at the current step; false when no lane is routed.
bool LaneAt(const EngineState& s, std::int32_t sel, float& value)
{
    if (sel < 1 || sel > kSeqLanes)
    {
        return false;
    }
    value = s.ParamValues[Param::LaneValue(sel - 1, Wrap(s.SeqStep, kSeqSteps))];
    return true;
}

void ApplyLanes(EngineState& s)
{
    float v = 0.0f;
    if (LaneAt(s, s.LaneToVolumeSel, v))
    {
        s.LaneVolume = v;
    }
    if (LaneAt(s, s.LaneToPanSel, v))
    {
        s.LanePanRaw = v - kLanePanCentre;
        s.LanePan = 0.5f * s.LanePan + 0.5f * s.LanePanRaw;
    }
    if (LaneAt(s, s.LaneToFilterSel, v))
    {
        s.LaneFilterRaw = v;
        s.LaneFilter = 0.5f * s.LaneFilter + 0.5f * v;
    }
    if (LaneAt(s, s.LaneToEnvSel, v))
    {
        s.LaneEnvRate = Pow2(kLaneEnvOctaves * v);
    }
}

} // namespace

void SequencerClock(EngineState& s)
{
    if (!SequencerRuns(s))
    {
        return;
    }
    CountSample(s.SeqCounter);
    if (s.SeqCounter % StepSamples(s) == 0)
    {
        SeqStep(s);
    }
    ApplyLanes(s);
}

void ArpeggiatorClock(EngineState& s)
{
    // Controller 126 empties the list: there is nothing to step through.
    if (!ArpeggiatorRuns(s))
    {
        return;
    }
    const std::int32_t n = std::min(s.ArpCount, kArpNoteRoom);
    CountSample(s.ArpCounter);
    if (s.ArpCounter % StepSamples(s) == 0)
    {
        ArpStep(s, n);
    }
    const int v = Wrap(s.CurVoice, ClockVoices(s));
    if (s.ArpCounter > s.ArpGateLen && s.Gate[v] == 1)
    {
        s.Gate[v] = 0;
    }
}

void RunClocks(EngineState& s)
{
    s.LaneVolume = 1.0f;
    s.LanePan = 0.0f;
    s.LaneFilter = 1.0f;
    s.LaneEnvRate = 1.0f;
    SequencerClock(s);
    ArpeggiatorClock(s);
}

namespace
{

// Samples after the current one until `counter`, counting one a sample, next reaches a multiple
// of the step length; a counter near its end (where it stops counting) reads as the next sample.
std::int64_t SamplesToStep(std::int32_t counter, std::int32_t step)
{
    constexpr std::int32_t kMargin = 1 << 16;
    if (counter < 0 || counter > std::numeric_limits<std::int32_t>::max() - kMargin)
    {
        return 1;
    }
    return step - counter % step;
}

} // namespace

void RunQuietClocks(EngineState& s, int samples)
{
    if (samples < 1)
    {
        return;
    }
    // The samples only count: each would set the lane outputs the sample before them left,
    // from the same step.
    if (SequencerRuns(s))
    {
        CountSamples(s.SeqCounter, samples);
    }
    if (ArpeggiatorRuns(s))
    {
        CountSamples(s.ArpCounter, samples);
    }
}

int ClockQuietSamples(const EngineState& s, int limit)
{
    std::int64_t quiet = std::max(limit, 1);
    const std::int32_t step = StepSamples(s);
    if (SequencerRuns(s))
    {
        quiet = std::min(quiet, SamplesToStep(s.SeqCounter, step));
    }
    if (ArpeggiatorRuns(s))
    {
        quiet = std::min(quiet, SamplesToStep(s.ArpCounter, step));
        const int v = Wrap(s.CurVoice, ClockVoices(s));
        if (s.Gate[v] == 1)
        {
            // The gate closes in the first sample whose count passes the gate length.
            const std::int64_t close =
                static_cast<std::int64_t>(s.ArpGateLen) + 1 - s.ArpCounter;
            quiet = std::min(quiet, std::max<std::int64_t>(close, 1));
        }
    }
    return static_cast<int>(quiet);
}
