// Parameter application: the engine values each parameter number drives.
#include "plugin/uPlugin.h"

#include "plugin/engine/BeatTables.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/ParamLaws.h"
#include "plugin/engine/WaveTables.h"

namespace
{

constexpr float kGainRange = 40.0f;  // dB over the value range
constexpr float kGainOffset = 30.0f; // dB below 0 at value 0
constexpr float kFastestRelease = 0.01f;
// Stands apart from the gliding coefficients, which run from 1 down to 1/256.
constexpr float kGlideNone = 100.0f;
constexpr float kEffectFilterHz = 60.0f; // cutoff at value 0, 8 octaves below value 1
constexpr float kDelayFilterQ = 0.1f;
constexpr int kDelayFilterType = 1; // 12 dB low-pass
// One full LFO cycle in phase units.
constexpr float kLfoPhaseSteps = 65536.0f;
constexpr int kLastDerivedParam = 227;  // nothing from 228 up derives an engine value
constexpr int kLastAssignableEntry = 255; // the commands address parameters as a number / 255
// 6.28318 x 55 / 1024 and 6.28318 x 55 / 2048: radians per second at value 0.
constexpr double kPwmRateScale = 0.33747548828125;
constexpr double kChorusRateScale = 0.168737744140625;

// Index into the beat tables.
std::int32_t BeatIndex(float value)
{
    return BoundedChoice(value, kBeatDivisor, kBeatCount - 1);
}

float RangeSemitones(float value)
{
    return SemitoneRange[BoundedChoice(value, kRangeDivisor, kRangeCount - 1)];
}

// Value 0 is -30 dB, 0.75 is 0 dB and 1 is +10 dB.
float Gain(float value)
{
    return DbToGain(value, kGainRange, kGainOffset);
}

// The oscillator 1..4 whose parameter of the family is number, or 0.
int OscOf(const int (&family)[kOscCount], std::int32_t number)
{
    // The family arrays count from 0 and the engine's oscillators from 1, which frees 0 to mean no
    // match and lets callers test the result directly.
    for (int o = 0; o < kOscCount; ++o)
    {
        if (family[o] == number)
        {
            return o + 1;
        }
    }
    return 0;
}

// The path 1..2 whose parameter of the family is number, or 0.
int PathOf(const int (&family)[kFilterPathCount], std::int32_t number)
{
    for (int p = 0; p < kFilterPathCount; ++p)
    {
        if (family[p] == number)
        {
            return p + 1;
        }
    }
    return 0;
}

// A tempo-synced length in samples as a float: entry x factor x rate / (0.01 + tempo).
double BeatSamples(const EngineState& s, float entry, double factor)
{
    // With entry 1, factor 15, 44100 Hz and 120 BPM this is 661500 / 120.01, about 5512 samples or
    // one sixteenth note. The 0.01 keeps the division finite at tempo 0.
    return static_cast<double>(entry) * factor * static_cast<double>(s.EngineSampleRate)
        / (0.01 + static_cast<double>(s.TempoBpm));
}

// Derives the step first, since the gate length is a fraction of it. The added 1 keeps a step at
// one sample or more for a table entry of 0. A step of 5513 samples with a gate of 0.5 gives 2756.
void ApplyStepLengths(EngineState& s)
{
    const float entry = BeatsDesc[BeatIndex(s.ParamValues[Param::ArpLength])];
    s.StepLen = FastFloor(static_cast<float>(BeatSamples(s, entry, 15.0) + 1.0));
    const double gate = s.ParamValues[Param::ArpGate];
    s.ArpGateLen = FastFloor(static_cast<float>(static_cast<double>(s.StepLen) * gate));
}

// The rate is the reciprocal of the release length in samples. The added 1 avoids dividing by
// zero, and the cap of 0.01 means that lengths under about 100 samples make the release no faster.
void ApplyReleaseRate(EngineState& s)
{
    const float entry = BeatsAsc[BeatIndex(s.ParamValues[Param::Release])];
    const float rate = static_cast<float>(1.0 / (BeatSamples(s, entry, 30.0) + 1.0));
    s.ReleaseRate = rate > kFastestRelease ? kFastestRelease : rate;
}

std::int32_t DelayLength(const EngineState& s, std::int32_t number)
{
    const std::int32_t steps = DecodeDelaySteps(s.ParamValues[number]);
    const float unit = TempoUnit(s.EngineSampleRate, s.TempoBpm);
    const std::int32_t length = FastFloor(
        static_cast<float>(static_cast<double>(steps) * static_cast<double>(unit)));
    // Slow tempos and long settings can ask for more than the limit, so the length is cut there.
    return length > kMaxDelayLength ? kMaxDelayLength : length;
}

void ApplyLfoInc(EngineState& s, int lfo)
{
    const float entry = BeatsDesc[BeatIndex(s.ParamValues[Param::LfoPeriod(lfo)])];
    const float x = static_cast<float>(static_cast<double>(entry)
                                       * static_cast<double>(TempoUnit(s.EngineSampleRate,
                                                                       s.TempoBpm)));
    // A period of zero or less yields a standing LFO rather than a division by zero. Otherwise the
    // added 1 keeps the increment above 1: a period of 65536 gives 2.
    s.LfoInc[lfo] = x > 0.0f ? static_cast<float>(static_cast<double>(kLfoPhaseSteps)
                                                  / static_cast<double>(x) + 1.0)
                             : 0.0f;
}

void ApplyLfoHoldLen(EngineState& s, int lfo)
{
    const float entry = BeatsDesc[BeatIndex(s.ParamValues[Param::LfoSampleHold(lfo)])];
    // With entry 1, 44100 Hz and 120 BPM this is about 344.5 / 32, floored to 10.
    s.LfoHoldLen[lfo] = FastFloor(static_cast<float>(BeatSamples(s, entry, 0.9375) / 32.0));
}

// One side stays at full level while the other moves: 0.25 gives dry 1 and wet 0.5, 0.5 gives both
// at 1, and 0.75 gives dry 0.5 and wet 1.
void ApplyMix(float value, float& dry, float& wet)
{
    dry = 1.0f;
    wet = 1.0f;
    if (value >= 0.5f)
    {
        dry = 2.0f - 2.0f * value;
    }
    else
    {
        wet = 2.0f * value;
    }
}

// Octave and semitone share one result, so a change of either decodes both again: octave -1 with
// semitone 7 gives -5.
void ApplyCoarseTune(EngineState& s, int osc)
{
    const std::int32_t octave = DecodeOscOctave(s.ParamValues[Param::OscOctave[osc - 1]]);
    const std::int32_t semitone = DecodeOscSemitone(s.ParamValues[Param::OscSemitone[osc - 1]]);
    s.OscCoarseTune[osc] = static_cast<float>(12 * octave + semitone);
}

// Rederives the whole path from its three stored parameters, whichever of them changed. Paths
// count from 1, the parameter arrays from 0.
void ApplyFilterPath(EngineState& s, int path)
{
    const float type = s.ParamValues[Param::FilterType[path - 1]];
    const float q = s.ParamValues[Param::FilterQ[path - 1]];
    const float freq = s.ParamValues[Param::FilterFreq[path - 1]];
    const std::int32_t typeSel = BoundedChoice(type, kFilterTypeDivisor, kFilterTypeCount - 1);
    // The factor keeps the resonance below 1 when the parameter is at its top.
    const float filterQ = static_cast<float>(0.99 * static_cast<double>(q));
    if (path == 1)
    {
        s.Filter1FreqRaw = freq;
        s.Filter1Tune = DecodeFilterTune(freq);
        s.Filter1Q = filterQ;
        s.Filter1TypeSel = typeSel;
    }
    else
    {
        s.Filter2FreqRaw = freq;
        s.Filter2Tune = DecodeFilterTune(freq);
        s.Filter2Q = filterQ;
        s.Filter2TypeSel = typeSel;
    }
}

// Rises exponentially over eight octaves: 60 Hz at 0, 960 Hz at 0.5 and 15360 Hz at 1.
float EffectCutoff(float value)
{
    return static_cast<float>(static_cast<double>(kEffectFilterHz) * Pow2(8.0f * value));
}

// Type, tone and emphasis all feed one set of coefficients, so a change of any one computes the
// set again from all three.
void ApplyDistToneFilter(EngineState& s)
{
    const std::int32_t type =
        BoundedChoice(s.ParamValues[Param::DistFilterType], kFilterTypeDivisor,
                      kFilterTypeCount - 1);
    const double emphasis = s.ParamValues[Param::DistEmphasis];
    const float q = static_cast<float>(0.99 * emphasis);
    CalcFilterCoeffs(s, kDistToneSlot, type, EffectCutoff(s.ParamValues[Param::DistTone]), q);
}

// Turns a rate in radians per second, doubled for each octave, into radians per sample. The result
// holds for the current sample rate only and must be derived again when that changes.
float RatePerSample(float octaves, double scale, float sampleRate)
{
    return static_cast<float>(static_cast<double>(Pow2(octaves)) * scale
                              / static_cast<double>(sampleRate));
}

// Selections of the oscillator families: true when number belonged to one.
bool ApplyOscSelection(EngineState& s, std::int32_t number, float v)
{
    // A result of 0 counts as false and passes the number on to the next family, so at most one
    // branch acts.
    if (const int o = OscOf(Param::OscVolEnv, number))
    {
        s.OscVolEnvSel[o] = BoundedEnvSource(v);
    }
    else if (const int o = OscOf(Param::OscPitchEnv, number))
    {
        s.PitchEnvSel[o] = BoundedEnvSource(v);
    }
    else if (const int o = OscOf(Param::OscFmEnv, number))
    {
        s.FmEnvSel[o] = BoundedEnvSource(v);
    }
    else if (const int o = OscOf(Param::OscVolLfo, number))
    {
        s.OscAmpLfoSel[o] = BoundedLfoSource(v);
    }
    else if (const int o = OscOf(Param::OscPitchLfo, number))
    {
        s.OscPitchLfoSel[o] = BoundedLfoSource(v);
    }
    else if (const int o = OscOf(Param::OscFmSource, number))
    {
        s.FmSourceSel[o] = BoundedFmSource(v);
    }
    else if (const int o = OscOf(Param::OscEnvPitchRange, number))
    {
        s.EnvPitchRange[o] = RangeSemitones(v);
    }
    else if (const int o = OscOf(Param::OscLfoPitchRange, number))
    {
        s.LfoPitchRange[o] = RangeSemitones(v);
    }
    else
    {
        return false;
    }
    return true;
}

// The other oscillator families: true when number belonged to one.
bool ApplyOscValue(EngineState& s, std::int32_t number, float v)
{
    if (const int o = OscOf(Param::OscWave, number))
    {
        // The selection must be stored first, because CopyOscTable reads it to find the table to
        // copy.
        s.OscWaveSel[o] = BoundedWave(v);
        CopyOscTable(s, o);
    }
    else if (const int o = OscOf(Param::OscOctave, number))
    {
        ApplyCoarseTune(s, o);
    }
    else if (const int o = OscOf(Param::OscSemitone, number))
    {
        ApplyCoarseTune(s, o);
    }
    else if (const int o = OscOf(Param::OscVolume, number))
    {
        s.OscVolumeGain[o] = Gain(v);
    }
    else if (const int o = OscOf(Param::OscSync, number))
    {
        // Inverted: parameter value 0 stores 1, and value 1 stores 0.
        s.SyncAmount[o] = 1.0f - v;
    }
    else if (const int o = OscOf(Param::OscFine, number))
    {
        s.OscFineTune[o] = v;
    }
    else if (const int o = OscOf(Param::OscPwmSpeed, number))
    {
        // Spans eight octaves, from about 0.054 Hz at value 0 to 13.75 Hz at 1.
        s.PwmRate[o] = RatePerSample(8.0f * v, kPwmRateScale, s.EngineSampleRate);
    }
    else
    {
        // Tried last, so false from here means the number belongs to no oscillator family at all.
        return ApplyOscSelection(s, number, v);
    }
    return true;
}

// The filter path families: true when number belonged to one.
bool ApplyPathValue(EngineState& s, std::int32_t number, float v)
{
    // Type, resonance and frequency each refresh the path as a whole. The remaining families write
    // one field per path, and since the engine keeps separate fields for the two paths, p picks
    // between them.
    if (const int p = PathOf(Param::FilterType, number))
    {
        ApplyFilterPath(s, p);
    }
    else if (const int p = PathOf(Param::FilterQ, number))
    {
        ApplyFilterPath(s, p);
    }
    else if (const int p = PathOf(Param::FilterFreq, number))
    {
        ApplyFilterPath(s, p);
    }
    else if (const int p = PathOf(Param::FilterEnvAmount, number))
    {
        (p == 1 ? s.FilterEnvDepth1 : s.FilterEnvDepth2) = 2.0f * v - 1.0f;
    }
    else if (const int p = PathOf(Param::FilterVolume, number))
    {
        (p == 1 ? s.Filter1Gain : s.Filter2Gain) = Gain(v);
    }
    else if (const int p = PathOf(Param::FilterDistVel, number))
    {
        (p == 1 ? s.DistVel1 : s.DistVel2) = DecodeSwitch(v);
    }
    else if (const int p = PathOf(Param::FilterKeymap, number))
    {
        (p == 1 ? s.KeyScaleSel1 : s.KeyScaleSel2) = BoundedCurve(v);
    }
    else if (const int p = PathOf(Param::FilterShaper, number))
    {
        (p == 1 ? s.ShaperSel1 : s.ShaperSel2) = BoundedCurve(v);
    }
    else if (const int p = PathOf(Param::FilterKeyTrack, number))
    {
        (p == 1 ? s.FilterKeyTrackOn1 : s.FilterKeyTrackOn2) = DecodeSwitch(v);
    }
    else if (const int p = PathOf(Param::FilterShaperEnv, number))
    {
        (p == 1 ? s.ShaperEnvSel1 : s.ShaperEnvSel2) = BoundedEnvSource(v);
    }
    else if (const int p = PathOf(Param::FilterEnv, number))
    {
        (p == 1 ? s.FilterEnvSel1 : s.FilterEnvSel2) = BoundedEnvSource(v);
    }
    else if (const int p = PathOf(Param::FilterLfo, number))
    {
        (p == 1 ? s.Filter1LfoSel : s.Filter2LfoSel) = BoundedLfoSource(v);
    }
    else if (const int p = PathOf(Param::PairRingMod, number))
    {
        (p == 1 ? s.RingMod1 : s.RingMod2) = DecodeSwitch(v);
    }
    else
    {
        return false;
    }
    return true;
}

// The LFO families 170..199: true when number belonged to one.
bool ApplyLfoValue(EngineState& s, std::int32_t number, float v)
{
    // The parameter numbers are worked out per LFO, so each pass compares number with those of one
    // LFO. Without a match the loop moves on to the next; a match ends the search.
    for (int l = 0; l < kNumLfos; ++l)
    {
        if (number == Param::LfoWave(l))
        {
            s.LfoWaveSel[l] = BoundedWave(v);
        }
        else if (number == Param::LfoPeriod(l))
        {
            ApplyLfoInc(s, l);
        }
        else if (number == Param::LfoAmount(l))
        {
            s.LfoDepth[l] = v;
        }
        else if (number == Param::LfoAmpEnv(l))
        {
            s.LfoAmpEnvSel[l] = BoundedEnvSource(v);
        }
        else if (number == Param::LfoFreqEnv(l))
        {
            s.LfoFreqEnvSel[l] = BoundedEnvSource(v);
        }
        else
        {
            continue;
        }
        return true;
    }
    return false;
}

void ReleaseVoices(EngineState& s)
{
    // Limits the count to the room in the gate array. A count of 0 or less releases nothing.
    const int count = s.VoiceCount < kVoiceRoom ? s.VoiceCount : kVoiceRoom;
    for (int v = 0; v < count; ++v)
    {
        s.Gate[v] = 0;
    }
}

// Zeroes the gate ramps of every oscillator as well as the gates, where ReleaseVoices lowers the
// gates alone.
void SilenceVoices(EngineState& s)
{
    for (int v = 0; v < kEngineVoices; ++v)
    {
        s.Gate[v] = 0;
        for (int k = 1; k <= kOscCount; ++k)
        {
            s.GateRamp[v][k] = 0.0f;
        }
    }
}

// The engine values number drives; the host is asked for its tempo.
void Derive(EngineState& s, RenderHost& host, std::int32_t index, float v)
{
    switch (index)
    {
    case Param::VoiceMode:
        s.VoiceModeSel = BoundedChoice(v, kVoiceModeDivisor, kVoiceModeCount - 1);
        // Each voice mode has its own note-off handling, so notes begun in the old mode are
        // released here rather than left waiting for a note-off the new mode may treat
        // differently.
        ReleaseVoices(s);
        s.SeqRunning = 0;
        // Holds until the next change of Release or Tempo derives the rate again.
        s.ReleaseRate = kFastestRelease;
        break;
    case Param::MainVolume:
        s.MainGain = Gain(v);
        break;
    case Param::Tempo:
    {
        const float decoded = static_cast<float>(DecodeTempo(v));
        s.HostTempo = 0;
        // Decoded tempos under this bound mean following the host instead of a tempo of their own.
        if (decoded < kHostTempoBelowBpm)
        {
            s.HostTempo = 1;
            float bpm = 0.0f;
            // A host without a usable tempo leaves the last one in force.
            if (host.QueryHostTempo(bpm))
            {
                s.TempoBpm = bpm;
            }
        }
        else
        {
            s.TempoBpm = decoded;
        }
        // Everything measured in beats depends on TempoBpm, so it is derived again once the new
        // tempo is settled. The release rate follows in ApplyParameter, after Derive returns.
        for (int l = 0; l < kNumLfos; ++l)
        {
            ApplyLfoInc(s, l);
            ApplyLfoHoldLen(s, l);
        }
        s.DelayLenL = DelayLength(s, Param::DelayLeftLength);
        s.DelayLenR = DelayLength(s, Param::DelayRightLength);
        ApplyStepLengths(s);
        break;
    }
    case Param::MainVolEnv:
        s.AmpEnvSel = BoundedEnvSource(v);
        break;
    case Param::BendRange:
        s.PitchBendRange = RangeSemitones(v);
        break;
    case Param::ArpLength:
    case Param::ArpGate:
        ApplyStepLengths(s);
        break;
    case Param::ArpMode:
        s.ArpModeSel = BoundedChoice(v, kArpModeDivisor, kArpModeCount - 1);
        break;
    case Param::ArpOctaves:
        // The choice counts from 0, while the octave count starts at 1.
        s.ArpOctaveCount = BoundedChoice(v, kArpOctavesDivisor, kArpOctavesCount - 1) + 1;
        break;
    case Param::LfoKeyReset:
        s.LfoKeyResetOn = DecodeSwitch(v);
        break;
    case Param::LfoKeyTrack:
        s.LfoKeyTrackOn = DecodeSwitch(v);
        break;
    case Param::Portamento:
        // The coefficient halves for every eighth of the range: 0.5 gives 1/16 and 1 gives 1/256.
        // Exactly 0 selects the separate value for no glide.
        s.GlideCoeff = v == 0.0f ? kGlideNone : Pow2(-8.0f * v);
        break;
    case Param::Release:
        break; // step 4 below
    case Param::StereoSpread:
        // Grows exponentially from 2 samples at value 0 through 23 at 0.5 to 513 at 1.
        s.StereoDelay = FastFloor(static_cast<float>(static_cast<double>(Pow2(9.0f * v)) + 1.0));
        break;
    case Param::EnvKeyTrack:
        s.EnvKeyTrackOn = DecodeSwitch(v);
        break;
    case Param::CCCommand:
        // This value binds the controller number in CCNumber at once. The learn command is left to
        // Controller, which looks for kCommandTrigger in the stored parameter when a controller
        // arrives.
        if (v == kCCAssignTrigger)
        {
            const std::int32_t parameter = DecodeCCField(s.ParamValues[Param::CCParamIndex]);
            // A decoded number outside the map is ignored, which keeps the write inside CCMap.
            if (parameter >= 0 && parameter <= kLastAssignableEntry)
            {
                s.CCMap[parameter] = DecodeCCField(s.ParamValues[Param::CCNumber]);
            }
        }
        break;
    case Param::AllNotesOffTrigger:
        if (v == kCommandTrigger)
        {
            SilenceVoices(s);
            // Disarmed after use, so that the stored trigger does not silence the voices again.
            DisarmCommand(s, Param::AllNotesOffTrigger);
        }
        break;
    case Param::MainVolLfo:
        s.VolumeLfoSel = BoundedLfoSource(v);
        break;
    case Param::MainPanLfo:
        s.PanLfoSel = BoundedLfoSource(v);
        break;
    case Param::DelayLeftLength:
        s.DelayLenL = DelayLength(s, Param::DelayLeftLength);
        break;
    case Param::DelayRightLength:
        s.DelayLenR = DelayLength(s, Param::DelayRightLength);
        break;
    case Param::DelayFeedback:
        s.DelayFeedbackGain = v;
        break;
    case Param::DelayLowCut:
        s.DelayLowCutHz = EffectCutoff(v);
        // Both channels get the same low-pass, so raising the value lets more treble through the
        // delay.
        CalcFilterCoeffs(s, kDelayFilterRight, kDelayFilterType, s.DelayLowCutHz, kDelayFilterQ);
        CalcFilterCoeffs(s, kDelayFilterLeft, kDelayFilterType, s.DelayLowCutHz, kDelayFilterQ);
        break;
    case Param::DelayMix:
        ApplyMix(v, s.DelayDry, s.DelayWet);
        break;
    case Param::ChorusLength:
        // Value 1 is 30 ms, which is 1323 samples at 44100 Hz; 0.5 floors to 661.
        s.ChorusLen = FastFloor(static_cast<float>(30.0 * static_cast<double>(v) / 1000.0
                                                   * static_cast<double>(s.EngineSampleRate)));
        break;
    case Param::ChorusSpeed:
        // Spans ten octaves, from about 0.027 Hz at value 0 to 27.5 Hz at 1.
        s.ChorusRate = RatePerSample(10.0f * v, kChorusRateScale, s.EngineSampleRate);
        break;
    case Param::ChorusWidth:
        // Squaring gives finer control near the bottom: 0.5 becomes 0.25. The feedback below
        // follows the same curve.
        s.ChorusDepth = v * v;
        break;
    case Param::ChorusFeedback:
        s.ChorusFeedbackGain = v * v;
        break;
    case Param::ChorusMix:
        ApplyMix(v, s.ChorusDry, s.ChorusWet);
        break;
    case Param::DistFilterType:
    case Param::DistTone:
    case Param::DistEmphasis:
        ApplyDistToneFilter(s);
        break;
    case Param::DistSaturation:
        // Runs from 0.5 at value 0 to 32 at 1, with a drive of 1 at one sixth.
        s.DistDrive = Pow2(6.0f * v - 1.0f);
        break;
    case Param::DistSymmetry:
        // Falls from 1 at value 0 through 0 at 0.5 to -1 at 1.
        s.DistNegGain = 1.0f - 2.0f * v;
        break;
    case Param::DistMix:
        ApplyMix(v, s.DistDry, s.DistWet);
        break;
    case Param::LaneToVolume:
        s.LaneToVolumeSel = BoundedChoice(v, kLaneRoutingDivisor, kLaneRoutingCount - 1);
        break;
    case Param::LaneToPan:
        s.LaneToPanSel = BoundedChoice(v, kLaneRoutingDivisor, kLaneRoutingCount - 1);
        break;
    case Param::LaneToFilter:
        s.LaneToFilterSel = BoundedChoice(v, kLaneRoutingDivisor, kLaneRoutingCount - 1);
        break;
    case Param::LaneToEnv:
        s.LaneToEnvSel = BoundedChoice(v, kLaneRoutingDivisor, kLaneRoutingCount - 1);
        break;
    default:
        // The rebuild commands are taken as consecutive numbers, one per user wave, so the
        // distance from the first is the wave's index.
        if (index >= Param::WaveRebuild(0) && index <= Param::WaveRebuild(kNumUserWaves - 1))
        {
            if (v == kCommandTrigger)
            {
                // Disarmed before the build, so one trigger starts one build.
                DisarmCommand(s, index);
                BuildUserWave(s, index - Param::WaveRebuild(0));
            }
        }
        else if (!ApplyOscValue(s, index, v) && !ApplyPathValue(s, index, v))
        {
            // The result is dropped because a number that matches no family simply has no engine
            // value to derive.
            ApplyLfoValue(s, index, v);
        }
        break;
    }
}

} // namespace

// The new value must already be in ParamValues when this is called: many of the helpers read their
// parameters from there and not from the value argument, and would otherwise derive from the old
// setting.
void APlugin::ApplyParameter(std::int32_t index, float value)
{
    if (index >= 0 && index <= kLastDerivedParam)
    {
        // The plugin serves both as the engine state to change and as the host link asked for the
        // tempo.
        Derive(*this, *this, index, value);
    }
    // Comes after Derive because the rate depends on TempoBpm, which a Tempo change has only just
    // updated there.
    if (index == Param::Tempo || index == Param::Release)
    {
        ApplyReleaseRate(*this);
    }
    // Checked on every call, whatever the index, so a stored acknowledgement is honoured at the
    // next parameter change at the latest. It clears the flag StepInput raises, then waits for a
    // new trigger.
    if (ParamValues[Param::SeqNotesAck] == kCommandTrigger)
    {
        DisarmCommand(*this, Param::SeqNotesAck);
        SeqNotesChanged = 0;
    }
}
