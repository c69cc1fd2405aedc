// The parameter table: the number of every value a program holds, the option lists, and how
// option indices, switches, notes and selectors are encoded in a value 0..1.
#pragma once

#include "plugin/engine/NumericRoutines.h"

#include <cstdint>

// Counts of the value records.
inline constexpr int kLiveParams = 1700;       // numbers 0..1699 are stored and applied
inline constexpr int kParamSlots = 1701;       // every record holds a last slot 1700
inline constexpr int kHostParams = 1699;       // the host sees 0..1698
inline constexpr int kMeaningfulParamCount = 1398; // the other numbers of 0..1700 are spare

// Counts of the parameter blocks.
inline constexpr int kOscCount = 4;
inline constexpr int kFilterPathCount = 2;  // path 1: oscillators 1 + 2, path 2: 3 + 4
inline constexpr int kNumLfos = 5;
inline constexpr int kNumShapes = 17;      // shapes 0..7 envelopes, 8..15 user waves, 16 spare
inline constexpr int kEnvelopeShapeCount = 8;
inline constexpr int kNumUserWaves = 8;
inline constexpr int kFirstUserWaveShape = 8;
inline constexpr int kSpareShape = 16;
inline constexpr int kShapePoints = 20;
inline constexpr int kSeqSteps = 16;
inline constexpr int kSeqLanes = 4;
inline constexpr int kNumWaveTables = 22;  // 0..13 built in, 14..21 the user waves

// Parameter numbers 0..1700. Families spread over the oscillators or paths are arrays, indexed
// by oscillator 0..3 or path 0..1; families of LFOs, shapes and steps are functions of their
// indices (LFO L 0..4, shape s 0..16, point k 0..19, step t 0..15, lane q 0..3).
namespace Param
{
inline constexpr int kNone = -1; // no such parameter for this oscillator

inline constexpr int VoiceMode = 0;
inline constexpr int MainVolume = 1;
inline constexpr int Tempo = 2;
inline constexpr int MainVolEnv = 3;
inline constexpr int BendRange = 4;
inline constexpr int ArpLength = 5;
inline constexpr int ArpGate = 6;
inline constexpr int ArpMode = 7;
inline constexpr int ArpOctaves = 8;
inline constexpr int LfoKeyReset = 9;
inline constexpr int LfoKeyTrack = 10;
inline constexpr int Portamento = 11;
inline constexpr int Release = 12;
inline constexpr int StereoSpread = 13;
inline constexpr int EnvKeyTrack = 14;
inline constexpr int CCCommand = 15;
inline constexpr int CCParamIndex = 16;
inline constexpr int CCNumber = 17;
inline constexpr int AllNotesOffTrigger = 18;
inline constexpr int MainVolLfo = 19;
inline constexpr int MainPanLfo = 20;
inline constexpr int DelayLeftLength = 21;
inline constexpr int DelayFeedback = 22;
inline constexpr int DelayLowCut = 23;
inline constexpr int DelayRightLength = 24;
inline constexpr int DelayMix = 25;
inline constexpr int ChorusLength = 26;
inline constexpr int ChorusSpeed = 27;
inline constexpr int ChorusWidth = 28;
inline constexpr int ChorusFeedback = 29;
inline constexpr int ChorusMix = 30;
inline constexpr int DistFilterType = 31;
inline constexpr int DistTone = 32;
inline constexpr int DistEmphasis = 33;
inline constexpr int DistSaturation = 34;
inline constexpr int DistSymmetry = 35;
inline constexpr int DistMix = 38;

// The four oscillator blocks do not share one stride.
inline constexpr int OscWave[kOscCount] = {39, 59, 79, 99};
inline constexpr int OscOctave[kOscCount] = {40, 60, 80, 100};
inline constexpr int OscSemitone[kOscCount] = {41, 61, 81, 101};
inline constexpr int OscVolume[kOscCount] = {42, 62, 82, 102};
inline constexpr int OscSync[kOscCount] = {kNone, 63, kNone, 103}; // oscillator 2 to 1, 4 to 3
inline constexpr int OscFmAmount[kOscCount] = {44, 64, 83, 104};
inline constexpr int OscFine[kOscCount] = {45, 65, 84, 105};
inline constexpr int OscFmSource[kOscCount] = {46, 66, 85, 106};
inline constexpr int OscPwmAmount[kOscCount] = {47, 67, 86, 107};
inline constexpr int OscPwmSpeed[kOscCount] = {48, 68, 87, 108};
inline constexpr int OscVolEnv[kOscCount] = {49, 70, 90, 110};
inline constexpr int OscPitchEnv[kOscCount] = {50, 71, 91, 111};
inline constexpr int OscEnvPitchRange[kOscCount] = {51, 72, 92, 112};
inline constexpr int OscFmEnv[kOscCount] = {52, 73, 93, 113};
inline constexpr int OscVolLfo[kOscCount] = {53, 74, 94, 114};
inline constexpr int OscPitchLfo[kOscCount] = {54, 75, 95, 115};
inline constexpr int OscLfoPitchRange[kOscCount] = {55, 76, 96, 116};

inline constexpr int PairRingMod[kFilterPathCount] = {77, 117};

inline constexpr int FilterType[kFilterPathCount] = {120, 140};
inline constexpr int FilterQ[kFilterPathCount] = {121, 141};
inline constexpr int FilterFreq[kFilterPathCount] = {122, 142};
inline constexpr int FilterEnvAmount[kFilterPathCount] = {123, 143};
inline constexpr int FilterVolume[kFilterPathCount] = {124, 144};
inline constexpr int FilterDist[kFilterPathCount] = {125, 145};
inline constexpr int FilterDistVel[kFilterPathCount] = {126, 146};
inline constexpr int FilterKeymap[kFilterPathCount] = {127, 147};
inline constexpr int FilterShaper[kFilterPathCount] = {128, 148};
inline constexpr int FilterKeyTrack[kFilterPathCount] = {129, 149};
inline constexpr int FilterShaperEnv[kFilterPathCount] = {130, 150};
inline constexpr int FilterEnv[kFilterPathCount] = {131, 151};
inline constexpr int FilterLfo[kFilterPathCount] = {132, 152};

inline constexpr int EditedLane = 154;
inline constexpr int SeqNotesAck = 155;
inline constexpr int StepCursor = 156;
inline constexpr int LaneToVolume = 157;
inline constexpr int LaneToPan = 158;
inline constexpr int LaneToFilter = 159;
inline constexpr int LaneToEnv = 160;
inline constexpr int StepInputArm = 161;
inline constexpr int EvolverLevel = 162;
inline constexpr int EvolverAmount = 163;

inline constexpr int EditedLfo = 169;
constexpr int LfoWave(int lfo) { return 170 + lfo; }
constexpr int LfoPeriod(int lfo) { return 175 + lfo; }
constexpr int LfoAmount(int lfo) { return 180 + lfo; }
constexpr int LfoAmpEnv(int lfo) { return 190 + lfo; }
constexpr int LfoFreqEnv(int lfo) { return 195 + lfo; }
constexpr int LfoSampleHold(int lfo) { return 205 + lfo; }

inline constexpr int EditedShape = 219;
constexpr int WaveRebuild(int userWave) { return 220 + userWave; } // user wave 0..7
constexpr int ShapeSustain(int shape) { return 230 + shape; }
constexpr int ShapeLength(int shape) { return 250 + shape; }
constexpr int ShapeLoopStart(int shape) { return 270 + shape; }
constexpr int ShapeLoopEnd(int shape) { return 290 + shape; }
constexpr int ShapeLastPoint(int shape) { return 310 + shape; }
constexpr int PointTime(int shape, int point) { return 350 + 20 * shape + point; }
constexpr int PointLevel(int shape, int point) { return 710 + 20 * shape + point; }
constexpr int PointCurve(int shape, int point) { return 1110 + 20 * shape + point; }

constexpr int StepNote(int step) { return 1470 + step; }
constexpr int StepOn(int step) { return 1486 + step; }
constexpr int StepSlide(int step) { return 1502 + step; }
constexpr int LaneValue(int lane, int step) { return 1518 + 16 * lane + step; }
} // namespace Param

// True for the numbers of 0..1700 that carry no meaning: they store and return their value and
// drive nothing. False for every other number, also outside 0..1700.
bool IsSpareParameter(int number);

// Divisors of the choice families: a notional option count minus 0.01. Decoding 1.0 gives
// FastFloor(D), which can lie past the last offered option.
inline constexpr double kSwitchDivisor = 1.99;
inline constexpr double kVoiceModeDivisor = 4.99;
inline constexpr double kEnvSourceDivisor = 10.99;
inline constexpr double kLfoSourceDivisor = 10.99;
inline constexpr double kRangeDivisor = 15.999;     // the engine reads the ranges with this
inline constexpr double kRangeMenuDivisor = 15.99;  // ... and the editor writes with this
inline constexpr double kBeatDivisor = 49.99;
inline constexpr double kArpModeDivisor = 3.99;
inline constexpr double kArpOctavesDivisor = 3.99;
inline constexpr double kWaveDivisor = 49.99;
inline constexpr double kFmSourceDivisor = 49.99;
inline constexpr double kFilterTypeDivisor = 12.99;
inline constexpr double kCurveDivisor = 49.99;
inline constexpr double kLaneRoutingDivisor = 4.99;
inline constexpr double kEditedLaneDivisor = 3.99;
inline constexpr double kEditedLfoDivisor = 10.99;

// Scales of the other encodings.
inline constexpr double kOscOctaveScale = 7.99;     // octave FastFloor(7.99v - 3) = -3..+4
inline constexpr double kOscSemitoneScale = 11.99;  // semitone FastFloor(11.99v) = 0..11
inline constexpr double kFilterTuneScale = 48.99;   // tune FastFloor(48.99v - 24) = -24..+24
inline constexpr double kDelayStepScale = 63.99;    // steps FastFloor(63.99v + 1) = 1..64
inline constexpr double kNoteDivisor = 200.0;       // MIDI note / 200
inline constexpr double kPointIndexDivisor = 39.99; // point k as k / 39.99
inline constexpr double kShapeSelectorDivisor = 20.99;
inline constexpr double kStepSelectorDivisor = 15.99;
inline constexpr double kTempoSpan = 200.0;         // BPM FastFloor(200v + 20) = 20..220
inline constexpr double kTempoMinBpm = 20.0;
inline constexpr float kHostTempoBelowBpm = 25.0f;  // a decoded tempo below this is the host's
inline constexpr double kCCFieldScale = 255.0;      // 16 and 17 hold a number / 255

// Values the editor writes and the commands compare exactly.
inline constexpr float kSwitchOffValue = 0.0f;
inline constexpr float kSwitchOnValue = 0.9f;
inline constexpr float kStepSwitchOnValue = 1.0f;
inline constexpr float kStepInputArmValue = 0.7f;   // armed above 0.5
inline constexpr float kCommandTrigger = 1.0f;
inline constexpr float kCCAssignTrigger = 0.5f;

// Option lists, indexed by decoded option.
inline constexpr int kVoiceModeCount = 5;
inline constexpr int kEnvSourceCount = 9;    // Env1..Env8, then None (the constant 1.0)
inline constexpr int kEnvNone = 8;
inline constexpr int kLfoSourceCount = 6;    // LFO1..LFO5, then None
inline constexpr int kLfoNone = 5;
inline constexpr int kRangeCount = 16;       // into the semitone range table; 0 is off
inline constexpr int kBeatCount = 50;        // into the beat tables; 0 is off
inline constexpr int kArpModeCount = 4;
inline constexpr int kArpOctavesCount = 4;   // 1..4 octaves
inline constexpr int kFmSourceCount = 6;     // sources 1..6
inline constexpr int kFilterTypeCount = 13;  // 0 is off
inline constexpr int kCurveCount = 9;        // user-wave curves 0..7, then Off
inline constexpr int kCurveOff = 8;
inline constexpr int kLaneRoutingCount = 5;  // None, then lanes 1..4
inline constexpr int kEditedLaneCount = 4;

// Constant expressions, so that data tables can name options and be checked when compiled.
inline constexpr const char* kVoiceModeOptions[kVoiceModeCount] = {
    "Poly", "Mono", "Legato", "Arp", "Seq"};

inline constexpr const char* kEnvSourceOptions[kEnvSourceCount] = {
    "Env1", "Env2", "Env3", "Env4", "Env5", "Env6", "Env7", "Env8", "None"};

inline constexpr const char* kLfoSourceOptions[kLfoSourceCount] = {
    "LFO1", "LFO2", "LFO3", "LFO4", "LFO5", "None"};

inline constexpr const char* kArpModeOptions[kArpModeCount] = {
    "Up", "Down", "Up&Down", "Random"};

inline constexpr const char* kWaveOptions[kNumWaveTables] = {
    "Sine",  "Tri",   "Saw",   "RSaw",  "Square", "Saw+Sq", "Saw+Tri", "SmSaw",
    "SmSqr", "Organ", "Vox",   "Bell",  "Noise1", "Noise2", "Wave1",   "Wave2",
    "Wave3", "Wave4", "Wave5", "Wave6", "Wave7",  "Wave8"};

// Entry source - 1.
inline constexpr const char* kFmSourceOptions[kFmSourceCount] = {
    "Osc1", "Osc2", "Osc3", "Osc4", "Filter1", "Filter2"};

inline constexpr const char* kFilterTypeOptions[kFilterTypeCount] = {
    "Off",          "12db Lowpass",    "12db Highpass", "12db Bandpass", "12db Bandreject",
    "24db Lowpass", "24db Highpass",   "24db Bandpass", "24db Bandreject", "Ring Mod",
    "Tuned Ring Mod", "Comb Filter", "Comb2"};

inline constexpr const char* kCurveOptions[kCurveCount] = {
    "Wave1", "Wave2", "Wave3", "Wave4", "Wave5", "Wave6", "Wave7", "Wave8", "Off"};

inline constexpr const char* kLaneRoutingOptions[kLaneRoutingCount] = {
    "None", "Seq1", "Seq2", "Seq3", "Seq4"};

inline constexpr const char* kEditedLaneOptions[kEditedLaneCount] = {
    "Seq1", "Seq2", "Seq3", "Seq4"};

// Entry 0 of the ranges and of the beat lengths.
inline constexpr const char* kOffOption = "Off";

// Decoders: exact to the formulas, products rounded to single before FastFloor. The results
// are not bounded; see the Bounded helpers below for indexing tables.

// Option index FastFloor(D * value).
inline std::int32_t DecodeChoice(float value, double divisor)
{
    return FastFloor(static_cast<float>(divisor * static_cast<double>(value)));
}

// FastFloor(scale * value + offset), the whole expression rounded to single.
inline std::int32_t DecodeScaled(float value, double scale, double offset)
{
    return FastFloor(static_cast<float>(scale * static_cast<double>(value) + offset));
}

// Switch state FastFloor(1.99 * value): 0 or 1 for values 0..1, 1 from about 0.5025.
inline std::int32_t DecodeSwitch(float value)
{
    return DecodeChoice(value, kSwitchDivisor);
}

inline bool SwitchOn(float value)
{
    return DecodeSwitch(value) == 1;
}

// The shape sustain and step switches: on from 0.5.
inline bool SwitchOnAtHalf(float value)
{
    return value >= 0.5f;
}

// FastFloor(200 * value), the plain choice decoding of a step note; readers of step notes
// use DecodeStepNote, since this one reads six notes a semitone low.
inline std::int32_t DecodeNote(float value)
{
    return DecodeChoice(value, kNoteDivisor);
}

// MIDI note of a step as every reader takes it, FastFloor(200 * value + 0.5): the stored
// note / 200 of notes 53, 59, 105, 106, 117 and 118 gives a product just under the note.
inline std::int32_t DecodeStepNote(float value)
{
    return DecodeScaled(value, kNoteDivisor, 0.5);
}

// Point index of a loop start, loop end or last point, FastFloor(39.99 * value).
inline std::int32_t DecodePointIndex(float value)
{
    return DecodeChoice(value, kPointIndexDivisor);
}

inline std::int32_t DecodeShapeSelector(float value)
{
    return DecodeChoice(value, kShapeSelectorDivisor);
}

inline std::int32_t DecodeStepSelector(float value)
{
    return DecodeChoice(value, kStepSelectorDivisor);
}

// Phase-modulation source 1..6 (1..4 the oscillators, 5 and 6 the filters).
inline std::int32_t DecodeFmSource(float value)
{
    return DecodeChoice(value, kFmSourceDivisor) + 1;
}

// Octave count 1..4.
inline std::int32_t DecodeArpOctaves(float value)
{
    return DecodeChoice(value, kArpOctavesDivisor) + 1;
}

// Index into the semitone range table, as the engine reads it.
inline std::int32_t DecodeRange(float value)
{
    return DecodeChoice(value, kRangeDivisor);
}

// Octave -3..+4.
inline std::int32_t DecodeOscOctave(float value)
{
    return DecodeScaled(value, kOscOctaveScale, -3.0);
}

// Semitone 0..11.
inline std::int32_t DecodeOscSemitone(float value)
{
    return DecodeChoice(value, kOscSemitoneScale);
}

// Filter tune -24..+24 semitones.
inline std::int32_t DecodeFilterTune(float value)
{
    return DecodeScaled(value, kFilterTuneScale, -24.0);
}

// Delay length 1..64 in 1/32-beat steps.
inline std::int32_t DecodeDelaySteps(float value)
{
    return DecodeScaled(value, kDelayStepScale, 1.0);
}

// Whole BPM 20..220; below kHostTempoBelowBpm the host's tempo is used instead.
inline std::int32_t DecodeTempo(float value)
{
    return DecodeScaled(value, kTempoSpan, kTempoMinBpm);
}

// Parameter or controller number of the controller-map commands, FastFloor(255 * value + 0.5).
inline std::int32_t DecodeCCField(float value)
{
    return DecodeScaled(value, kCCFieldScale, 0.5);
}

// Bounded decoders, for indexing tables: the option clamped to 0..lastOption.
inline std::int32_t BoundedChoice(float value, double divisor, std::int32_t lastOption)
{
    const std::int32_t option = DecodeChoice(value, divisor);
    if (option < 0)
    {
        return 0;
    }
    return option > lastOption ? lastOption : option;
}

// Wave table 0..21.
inline std::int32_t BoundedWave(float value)
{
    return BoundedChoice(value, kWaveDivisor, kNumWaveTables - 1);
}

// Source 1..6.
inline std::int32_t BoundedFmSource(float value)
{
    return BoundedChoice(value, kFmSourceDivisor, kFmSourceCount - 1) + 1;
}

// Envelope source 0..10. A host can reach 9 and 10, which the menus never write: they read
// envelope outputs that are never written and stay 0, inside the voice's row of outputs.
inline constexpr int kEnvSourceLastDecoded = 10;
inline std::int32_t BoundedEnvSource(float value)
{
    return BoundedChoice(value, kEnvSourceDivisor, kEnvSourceLastDecoded);
}

// LFO source 0..5; 6..10 become None.
inline std::int32_t BoundedLfoSource(float value)
{
    return BoundedChoice(value, kLfoSourceDivisor, kLfoNone);
}

// User-wave curve 0..8; 9..49 become Off.
inline std::int32_t BoundedCurve(float value)
{
    return BoundedChoice(value, kCurveDivisor, kCurveOff);
}

// Point index 0..19.
inline std::int32_t BoundedPointIndex(float value)
{
    return BoundedChoice(value, kPointIndexDivisor, kShapePoints - 1);
}

// Encoders: the values the editor and the factory bank write, computed in double and stored
// as single.

// Option i as (i + 0.5) / D, the centre of its step.
inline float EncodeChoice(int option, double divisor)
{
    return static_cast<float>((option + 0.5) / divisor);
}

// The wave menu's form i / 49.99 + 0.001; the phase-modulation source menu writes source - 1
// the same way.
inline float EncodeWave(int wave)
{
    return static_cast<float>(wave / kWaveDivisor + 0.001);
}

inline float EncodeFilterType(int type)
{
    return static_cast<float>(type / kFilterTypeDivisor + 0.05);
}

// The range menu's form (i + 0.5) / 15.99.
inline float EncodeRange(int range)
{
    return EncodeChoice(range, kRangeMenuDivisor);
}

inline float EncodeNote(int note)
{
    return static_cast<float>(note / kNoteDivisor);
}

inline float EncodePointIndex(int point)
{
    return static_cast<float>(point / kPointIndexDivisor);
}

inline float EncodeShapeSelector(int shape)
{
    return static_cast<float>((shape + 0.1) / kShapeSelectorDivisor);
}

inline float EncodeStepSelector(int step)
{
    return static_cast<float>(step / kStepSelectorDivisor);
}

// Parameter or controller number n as n / 255.
inline float EncodeCCField(int number)
{
    return static_cast<float>(number / kCCFieldScale);
}
