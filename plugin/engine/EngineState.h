// The engine's state: every field the render loop and its building blocks read and write.
#pragma once

#include "plugin/engine/ParamTable.h"
#include "plugin/engine/Random.h"
#include "plugin/engine/Unsynced.h"

#include <atomic>
#include <cstdint>

// Counts and room of the fixed arrays; the parameter counts are the parameter table's.
constexpr int kNumPrograms = 16;
constexpr int kCCMapEntries = 300; // controller map entries in use, indexed by parameter
constexpr int kCCMapRoom = 301;
constexpr int kCCNone = 255;       // controller map entry: no controller
constexpr int kEngineVoices = 6;   // voices the engine plays
constexpr int kClearedVoices = 16; // voices the resets clear
constexpr int kVoiceRoom = 21;     // room of the per-voice arrays
constexpr int kOscRoom = 5;        // per-oscillator arrays are indexed 1..4
constexpr int kPathRoom = 3;       // per-path arrays are indexed 1..2
constexpr int kLfoPhaseRoom = 9;   // resets clear LFO phases 0..8
constexpr int kNumEnvelopes = 8;   // envelopes 0..7
constexpr int kEnvOutRoom = 16;    // envelope outputs per voice
static_assert(kEnvSourceLastDecoded < kEnvOutRoom, "every decoded envelope source has an output");
constexpr int kEnvPosRoom = 9;     // envelope positions per voice, 0..8
constexpr int kEnvSearchRoom = 32; // a power of two above the point count
constexpr int kEnvPosMemoBits = 11; // steps remembered per envelope: 2^11, by position
// The shape parameters 230..326, 350..689, 710..1049 and 1110..1449; rate, tempo, FP settings.
constexpr int kShapeInputWords = 97 + 3 * 340 + 3;
constexpr int kFirstUserWaveTable = 14;
constexpr int kWaveTableLength = 65536; // indexed by a 16-bit phase
constexpr int kOscTableLength = 4096;   // indexed by phase / 16
constexpr int kShaperCurveRoom = 4097;  // points 0..4095 written, 4096 stays 0
constexpr int kNumFilterSlots = 27;
constexpr int kCombRingLength = 8192;
constexpr int kArpNoteRoom = 101;
constexpr int kDelayLineLength = 65536;
constexpr int kMaxDelayLength = 65000;
constexpr int kChorusRingUsed = 8192;
constexpr int kChorusRingRoom = 10001;
constexpr int kStereoRingUsed = 1024;
constexpr int kStereoRingRoom = 10001;
constexpr int kEffectRingsCleared = 10000; // suspend clears this many entries of both rings
constexpr int kChorusTaps = 3;

// Filter slots: 0..5 path 1 of voices 0..5, 8..13 path 2, 24 and 25 the delay's feedback
// low-passes, 26 the distortion tone filter. Every slot has the state of every type.
constexpr int kDelayFilterRight = 24; // filters what enters the right line
constexpr int kDelayFilterLeft = 25;  // filters what enters the left line
constexpr int kDistToneSlot = 26;
constexpr int kPath2SlotOffset = 8;

struct FilterSlot
{
    std::int32_t SlotType = 0; // 0..12
    float SlotOut = 0.0f;
    // Biquad, types 1..4. BiquadA[0] is stored but never used.
    float BiquadB[3] = {};
    float BiquadA[3] = {};
    float BiquadX[3] = {}; // input history, addressed by RotCur, RotPrev1, RotPrev2
    float BiquadY[3] = {}; // output history
    // Ladder, types 5..8.
    float LadderR = 0.0f;
    float LadderK = 0.0f;
    float LadderP = 0.0f;
    float LadderOldX = 0.0f;
    float LadderY1 = 0.0f;
    float LadderY2 = 0.0f;
    float LadderY3 = 0.0f;
    float LadderY4 = 0.0f;
    // Ring modulator, types 9 and 10.
    float RingMix = 0.0f;
    std::int32_t RingInc = 0;   // 16-bit phase step per sample
    std::int32_t RingPhase = 0; // 0..65535
    // Comb, type 11.
    std::int32_t CombDelay = 2; // samples, 2..8190
    float CombFeedback = 0.0f;
    std::int32_t CombWriteIdx = 0; // 0..8191
    float CombIn[kCombRingLength] = {};
    float CombOut[kCombRingLength] = {};
};

constexpr int kUserWaveCacheSlots = 8; // built user waves kept by their shapes

// What one user-wave build reads: the last point and the stored times, levels and curves of
// points 0..LastPoint. Entries past it, and the last point's curve, stay 0.
struct UserWaveKey
{
    std::int32_t LastPoint = -1; // -1: no shape
    float Time[kShapePoints] = {};
    float Level[kShapePoints] = {};
    float Curve[kShapePoints] = {};
};

struct UserWaveSlot
{
    UserWaveKey Key;
    std::uint32_t LastUse = 0; // 0: never used
    float Table[kWaveTableLength] = {}; // valid where the key's segments write
};

// User waves built before, by shape, and the shape each user-wave table was last built from.
// Only the thread holding Claim reads or writes the rest; a build that finds it held goes
// without the cache and counts itself in PlainBuilds before and after. Claim and PlainBuilds
// are handed between threads through std::atomic_ref, so that the state stays a plain copyable
// struct.
struct UserWaveCache
{
    UserWaveKey Built[kNumUserWaves];
    std::uint32_t BuiltStamp[kNumUserWaves] = {}; // PlainBuilds when Built was taken
    UserWaveSlot Slots[kUserWaveCacheSlots];
    std::uint32_t UseClock = 0;
    alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t Claim = 0;
    alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t PlainBuilds = 0;
};

// A pure routine's last argument bits and its result. The same bits give the same result, so a
// caller can skip the library call while its input stands still; the initial pair is
// consistent (Pow2 of 0 is 1).
struct Pow2Memo
{
    std::uint32_t Arg = 0;
    float Result = 1.0f;
};

inline float MemoPow2(Pow2Memo& memo, float x)
{
    const std::uint32_t bits = FloatBits(x);
    if (bits != memo.Arg)
    {
        memo.Arg = bits;
        memo.Result = Pow2(x);
    }
    return memo.Result;
}

// An envelope's last step from a position, for any voice: the output it wrote, or none where the
// position lies before a late first point or after the last one. Key: 2^32 plus the position's
// bits, 0 while nothing is held.
struct EnvStepMemo
{
    std::uint64_t Key = 0;
    float Out = 0.0f;
    std::uint8_t Writes = 0;
};

// An envelope output a step wrote from a position; steps that write nothing are not kept. Key:
// the position's bits plus 1, 0 for none; the one position it cannot hold, a NaN, never writes.
struct EnvPosMemo
{
    std::uint32_t Key = 0;
    float Out = 0.0f;
};

// The arguments a voice slot's coefficients were last computed from; type -1: none yet.
struct CoeffMemo
{
    std::int32_t Type = -1;
    std::uint32_t Cutoff = 0;
    std::uint32_t Q = 0;
    std::uint32_t Rate = 0;
};

// Plain data: APlugin holds one, the engine's free routines take it by reference.
// Per-oscillator arrays are indexed 1..4 and per-path arrays 1..2, as the formulas count them.
struct EngineState
{
    // ---- Parameters and controller map
    float ParamValues[kParamSlots] = {}; // live values 0..1 by parameter number
    std::int32_t CCMap[kCCMapRoom] = {}; // controller of each parameter, 0..127 or kCCNone

    // ---- Timing and cadences
    float EngineSampleRate = 44100.0f; // Hz
    float NoteScale = 110.0f / 44100.0f;
    float TempoBpm = 120.0f;
    std::uint8_t HostTempo = 0; // 1: the tempo comes from the host
    std::uint32_t SampleCounter = 0; // every rendered sample; never reset
    std::uint32_t ControlCounter = 0;
    std::int32_t RotCounter = 0;
    std::int32_t RotCur = 0;
    std::int32_t RotPrev1 = 1;
    std::int32_t RotPrev2 = 2;

    // ---- Values derived from parameters
    std::int32_t VoiceModeSel = 0; // 0 Poly, 1 Mono, 2 Legato, 3 Arp, 4 Seq
    std::int32_t ArpModeSel = 0;
    std::int32_t ArpOctaveCount = 1;
    std::int32_t StepLen = 1;    // samples
    std::int32_t ArpGateLen = 0; // samples
    float MainGain = 0.0f;
    float PitchBendRange = 0.0f; // semitones
    float GlideCoeff = 100.0f;
    float ReleaseRate = 0.01f; // gate-ramp step per sample
    std::int32_t LfoKeyResetOn = 0;
    std::int32_t LfoKeyTrackOn = 0;
    std::int32_t EnvKeyTrackOn = 0;
    std::int32_t StereoDelay = 2; // samples, 2..513
    std::int32_t AmpEnvSel = 0;
    std::int32_t VolumeLfoSel = 0;
    std::int32_t PanLfoSel = 0;
    std::int32_t DelayLenL = 1; // samples, at most kMaxDelayLength
    std::int32_t DelayLenR = 1;
    float DelayFeedbackGain = 0.0f;
    float DelayLowCutHz = 60.0f;
    float DelayDry = 1.0f;
    float DelayWet = 0.0f;
    std::int32_t ChorusLen = 0; // samples
    float ChorusRate = 0.0f;    // radians per sample
    float ChorusDepth = 0.0f;
    float ChorusFeedbackGain = 0.0f;
    float ChorusDry = 1.0f;
    float ChorusWet = 0.0f;
    float DistDrive = 0.5f;
    float DistNegGain = 1.0f;
    float DistDry = 1.0f;
    float DistWet = 0.0f;
    std::int32_t OscWaveSel[kOscRoom] = {};
    std::int32_t FmSourceSel[kOscRoom] = {}; // 1..6
    std::int32_t OscVolEnvSel[kOscRoom] = {};
    std::int32_t PitchEnvSel[kOscRoom] = {};
    std::int32_t FmEnvSel[kOscRoom] = {};
    std::int32_t OscAmpLfoSel[kOscRoom] = {};
    std::int32_t OscPitchLfoSel[kOscRoom] = {};
    float OscCoarseTune[kOscRoom] = {}; // semitones
    float OscFineTune[kOscRoom] = {};   // 0..1 semitone
    float OscVolumeGain[kOscRoom] = {};
    float PwmRate[kOscRoom] = {}; // radians per sample
    float EnvPitchRange[kOscRoom] = {}; // semitones
    float LfoPitchRange[kOscRoom] = {}; // semitones
    float SyncAmount[kOscRoom] = {};    // oscillators 2 and 4: 1 no sync, 0 hard sync
    std::int32_t RingMod1 = 0;
    std::int32_t RingMod2 = 0;
    std::int32_t Filter1TypeSel = 0;
    std::int32_t Filter2TypeSel = 0;
    std::int32_t Filter1Tune = 0; // semitones
    std::int32_t Filter2Tune = 0;
    float Filter1Q = 0.0f;
    float Filter2Q = 0.0f;
    float Filter1FreqRaw = 0.0f;
    float Filter2FreqRaw = 0.0f;
    float FilterEnvDepth1 = 0.0f;
    float FilterEnvDepth2 = 0.0f;
    float Filter1Gain = 0.0f;
    float Filter2Gain = 0.0f;
    std::int32_t DistVel1 = 0;
    std::int32_t DistVel2 = 0;
    std::int32_t KeyScaleSel1 = 0;
    std::int32_t KeyScaleSel2 = 0;
    std::int32_t ShaperSel1 = 0;
    std::int32_t ShaperSel2 = 0;
    std::int32_t FilterKeyTrackOn1 = 0;
    std::int32_t FilterKeyTrackOn2 = 0;
    std::int32_t ShaperEnvSel1 = 0;
    std::int32_t ShaperEnvSel2 = 0;
    std::int32_t FilterEnvSel1 = 0;
    std::int32_t FilterEnvSel2 = 0;
    std::int32_t Filter1LfoSel = 0;
    std::int32_t Filter2LfoSel = 0;
    std::int32_t LaneToVolumeSel = 0;
    std::int32_t LaneToPanSel = 0;
    std::int32_t LaneToFilterSel = 0;
    std::int32_t LaneToEnvSel = 0;
    std::int32_t LfoWaveSel[kNumLfos] = {};
    std::int32_t LfoHoldLen[kNumLfos] = {}; // control blocks, minus one
    float LfoInc[kNumLfos] = {};            // 16-bit phase step per control block
    float LfoDepth[kNumLfos] = {};
    std::int32_t LfoAmpEnvSel[kClearedVoices] = {}; // per LFO 0..4
    std::int32_t LfoFreqEnvSel[kNumLfos] = {};

    // ---- MIDI intake
    float CC1Scale = 1.0f; // LFO rate
    float CC2Scale = 1.0f; // LFO depth
    float CC3Scale = 1.0f; // envelope speed
    float CCPan = 0.0f;    // -1..1
    std::int32_t LastCCNumber = 0;
    float LastCCValue = 0.0f;
    float PitchBend = 0.0f; // semitones
    std::int32_t LegatoCount = 0;
    std::int32_t LegatoFirstNote = 0;
    std::int32_t LastNote = 0;

    // ---- Voices
    std::int32_t VoiceCount = 0;
    std::int32_t CurVoice = 0;
    std::int32_t PrevVoice = 0;
    std::uint8_t Gate[kVoiceRoom] = {};
    std::int32_t HeldNote[kVoiceRoom] = {};
    float Velocity[kVoiceRoom] = {}; // velocity / 127
    float TargetNote[kVoiceRoom] = {};
    float GlideNote[kVoiceRoom] = {};
    float NoteNow[kVoiceRoom] = {};
    float Declick[kVoiceRoom] = {}; // 500 at a trigger, counted down
    float GateRamp[kVoiceRoom][kOscRoom] = {};
    float AmpLevel[kVoiceRoom][kOscRoom] = {};
    std::int32_t OscPhase[kVoiceRoom][kOscRoom] = {}; // 16-bit phases
    std::int32_t OscInc[kVoiceRoom][kOscRoom] = {};   // 16-bit phase step per sample
    float OscGain[kVoiceRoom][kOscRoom] = {};
    float FmDepth[kVoiceRoom][kOscRoom] = {};
    std::int32_t FmOffset[kVoiceRoom][kOscRoom] = {};
    float FmSourceValue[kVoiceRoom][7] = {}; // sources 1..6: oscillators 1..4, filters 1, 2
    float ShaperMix[kVoiceRoom][kPathRoom] = {};
    float Drive1[kVoiceRoom] = {};
    float Drive2[kVoiceRoom] = {};
    float KeyGain1[kVoiceRoom] = {};
    float KeyGain2[kVoiceRoom] = {};
    std::uint8_t FmActive[kVoiceRoom] = {};
    float VoiceOut[kVoiceRoom] = {};
    float VoiceAmpEnv[kVoiceRoom] = {};
    // Control-block results per voice.
    float VolumeLfoMod[kVoiceRoom] = {};
    float OscAmpMod[kVoiceRoom][kOscRoom] = {};
    float Cutoff1LfoMod[kVoiceRoom] = {};
    float Cutoff2LfoMod[kVoiceRoom] = {};
    float EnvKey[kVoiceRoom] = {};
    float LfoKey[kVoiceRoom] = {};
    float LfoPitchValue[kVoiceRoom][kOscRoom] = {};

    // ---- PWM, shaper and chorus taps
    float PwmPhase[kOscRoom] = {}; // radians, never wrapped
    float PwmBreakpoint[kOscRoom] = {};
    float PwmSlopeBefore[kOscRoom] = {};
    float PwmSlopeAfter[kOscRoom] = {};
    std::uint8_t PwmOn[kOscRoom] = {};
    std::uint8_t ShaperOn[kPathRoom] = {};
    float ChorusTap[kChorusTaps] = {}; // samples, fractional

    // ---- Pan and output
    float PanLfoValue = 0.5f;
    float PanTarget = 0.0f;
    float Pan = 0.0f; // smoothed, 0..1
    float GainL = 1.0f;
    float GainR = 1.0f;
    float DelayOutL = 0.0f;
    float DelayOutR = 0.0f;

    // ---- Modulation: prepared shapes, envelopes, LFOs
    std::uint8_t EnvLoop[kNumShapes] = {};
    std::int32_t EnvLastPoint[kNumShapes] = {};
    std::int32_t EnvLoopStart[kNumShapes] = {};
    std::int32_t EnvLoopEnd[kNumShapes] = {};
    float EnvLength[kNumShapes] = {}; // samples
    float EnvTimeNorm[kNumShapes][kShapePoints] = {};
    std::int32_t EnvTimeSamples[kNumShapes][kShapePoints] = {};
    float EnvLevel[kNumShapes][kShapePoints] = {};
    float EnvCurve[kNumShapes][kShapePoints] = {};
    // The segment search of each envelope as a table: its distinct point times rising, between
    // -infinity at 0 and +infinity past the last (EnvTimeCount of them). Positions above entry i
    // up to entry i + 1 form interval i; EnvSegmentEnd holds, for each, the point ending the
    // segment that holds them, 0 for none.
    std::int32_t EnvTimeCount[kNumEnvelopes] = {};
    double EnvTimesRising[kNumEnvelopes][kEnvSearchRoom + 1] = {};
    std::int8_t EnvSegmentEnd[kNumEnvelopes][kEnvSearchRoom] = {};
    // The point times the step compares with, in double: the first point's, the loop's ends'.
    double EnvFirstAt[kNumEnvelopes] = {};
    double EnvLoopStartAt[kNumEnvelopes] = {};
    double EnvLoopEndAt[kNumEnvelopes] = {};
    // The earliest and the latest point time: outside them no step writes.
    double EnvSpanLow[kNumEnvelopes] = {};
    double EnvSpanHigh[kNumEnvelopes] = {};
    // The loop tests of the step by gate (0 released, 1 held): above EnvJumpAt a one-point loop
    // holds the position at EnvJumpTo, and from EnvWrapAt on the loop wraps; NaN where it does
    // neither.
    double EnvJumpAt[2][kNumEnvelopes] = {};
    float EnvJumpTo[kNumEnvelopes] = {};
    double EnvWrapAt[2][kNumEnvelopes] = {};
    float EnvPos[kVoiceRoom][kEnvPosRoom] = {}; // samples
    float EnvOut[kVoiceRoom][kEnvOutRoom] = {};
    std::int32_t EnvInterval[kVoiceRoom][kNumEnvelopes] = {}; // where the search starts
    std::int32_t LfoPhase[kVoiceRoom][kLfoPhaseRoom] = {}; // 0..65535
    float LfoHeld[kVoiceRoom][kNumLfos] = {};
    float LfoOut[kVoiceRoom][kNumLfos] = {};

    // ---- Memos of the control block and the shape preparation: results of unchanged inputs
    Pow2Memo CutoffMemo[kVoiceRoom][kPathRoom][2]; // the cutoff law, then key tracking
    Pow2Memo KeyTrackMemo[kVoiceRoom][2];          // envelopes, LFOs
    // The phase step memo as rows, oscillators 1..4 side by side so that one compare checks all:
    // the pitch argument and the note scale as bits, and the wrapped step they give. Zeros are
    // consistent (2^0 times a scale of 0 steps 0).
    std::uint32_t IncArg[kVoiceRoom][kOscRoom] = {};
    std::uint32_t IncScale[kVoiceRoom][kOscRoom] = {};
    std::int32_t IncStep[kVoiceRoom][kOscRoom] = {};
    Pow2Memo DriveMemo[kVoiceRoom][kPathRoom];
    Pow2Memo CurvePrepMemo[kNumShapes][kShapePoints];
    EnvStepMemo EnvStepMemos[kNumEnvelopes]; // emptied whenever the shapes are prepared
    // Earlier outputs of each envelope by a hash of the position, emptied with the above: notes
    // started apart walk the same positions, one voice after the other.
    EnvPosMemo EnvPosMemos[kNumEnvelopes][1 << kEnvPosMemoBits];
    // What the shapes were last prepared from, as bits: the shape parameters, the rate, the
    // tempo and the floating-point settings; nothing until ShapesPrepared is 1.
    std::uint32_t ShapeInputs[kShapeInputWords] = {};
    std::uint8_t ShapesPrepared = 0;
    CoeffMemo SlotCoeffMemo[kNumFilterSlots];
    std::int32_t PathDesignSlot[kPathRoom] = {}; // the voice slot each path last designed in

    // ---- Arpeggiator and sequencer clocks
    float ArpNotes[kArpNoteRoom] = {}; // MIDI notes in arrival order
    std::int32_t ArpCount = 0;
    std::uint8_t ArpRunning = 0;
    std::int32_t ArpCounter = 0;
    std::int32_t ArpIndex = 0;
    std::int32_t ArpOctave = 0;
    std::int32_t ArpUpDown = 0;
    std::uint8_t SeqRunning = 0;
    std::int32_t SeqCounter = 0;
    std::int32_t SeqStep = 0;
    float LaneVolume = 1.0f;
    float LanePan = 0.0f;
    float LaneFilter = 1.0f;
    float LaneEnvRate = 1.0f;
    float LanePanRaw = 0.0f;
    float LaneFilterRaw = 0.0f;

    // ---- Filter bank
    FilterSlot Slots[kNumFilterSlots];

    // ---- Wave tables
    float WaveTable[kNumWaveTables][kWaveTableLength] = {};
    float OscTable[kOscRoom][kOscTableLength] = {};
    float ShaperCurves[kNumUserWaves][kShaperCurveRoom] = {};
    UserWaveCache UserWaves;

    // ---- Effect memories
    float DelayLineL[kDelayLineLength] = {};
    float DelayLineR[kDelayLineLength] = {};
    float ChorusRing[kChorusRingRoom] = {};
    float StereoRing[kStereoRingRoom] = {};
    // Chorus taps as the chorus reads them, derived from ChorusTap whose bits are the key:
    // whole samples back (1..kChorusRingUsed - 2) and the weights of that sample and the one
    // before it. The defaults are those of taps of 0.
    std::uint32_t ChorusTapKey[kChorusTaps] = {};
    std::uint32_t ChorusTapBack[kChorusTaps] = {1, 1, 1};
    float ChorusTapFrac[kChorusTaps] = {};
    float ChorusTapRest[kChorusTaps] = {1.0f, 1.0f, 1.0f}; // 1 - the fraction
    // The last tap update skipped while the chorus was bypassed, with the settings it would
    // have used: the chorus builds its taps from it when it next runs.
    std::uint8_t ChorusTickPending = 0;
    std::uint32_t ChorusTickCounter = 0;
    float ChorusTickRate = 0.0f;
    float ChorusTickDepth = 0.0f;
    std::int32_t ChorusTickLen = 0;

    // ---- Shared random generator: noise tables, random arpeggio, evolver
    RandomGenerator Random;

    // ---- Meter: never set
    float Vu = 0.0f;

    // ---- Scratch of the voice lanes' comb runs, read only while a run lasts: each path's rows
    // (outputs, inputs, then outputs lane by lane) of up to 32 samples in 8 lanes.
    alignas(32) float CombRunRows[kFilterPathCount][3 * 32 * 8] = {};
};

// Sets a command's live value back to 0 once it has acted. A host reading the value meanwhile
// sees either.
inline void DisarmCommand(EngineState& s, int index)
{
    const UnsyncedAccess unsynced;
    s.ParamValues[index] = 0.0f;
}

// Where the biquad histories of one sample stand: the places of the current input and of the
// two before it (RotCur, RotPrev1, RotPrev2).
struct HistoryRotation
{
    std::int32_t Cur, Prev1, Prev2;
};

inline HistoryRotation CurrentRotation(const EngineState& s)
{
    return {s.RotCur, s.RotPrev1, s.RotPrev2};
}

inline void SetRotation(EngineState& s, const HistoryRotation& rotation)
{
    s.RotCur = rotation.Cur;
    s.RotPrev1 = rotation.Prev1;
    s.RotPrev2 = rotation.Prev2;
}

// An envelope selection as the voices read it: host automation can send values no menu writes, and
// those past the voice's row read as none. Selections 9 and 10 stay inside the row and read
// outputs that stay 0.
inline int EnvSelection(std::int32_t sel)
{
    return sel >= 0 && sel < kEnvOutRoom ? sel : kEnvNone;
}
