// The voices side by side, one per vector lane: the render loop's fast path between control
// blocks. Every lane runs the scalar formulas of the voice, filter and render-loop steps
// operation for operation, in the same order and precision, so it gives the same bits.
#pragma once

#include "plugin/engine/Cadences.h"
#include "plugin/engine/EngineState.h"

#include <cstddef>
#include <cstdint>

// Passing these by value is internal to the engine and always inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

inline constexpr int kLanes = 8; // the six voices and two lanes that never sound
static_assert(kEngineVoices <= kLanes);

using LaneF = float __attribute__((vector_size(4 * kLanes)));
using LaneI = std::int32_t __attribute__((vector_size(4 * kLanes)));
using LaneU = std::uint32_t __attribute__((vector_size(4 * kLanes)));
using LaneD = double __attribute__((vector_size(8 * kLanes)));

// A sample's history rotation as the lanes read it: the byte offsets of the current input's
// place and of the two before it in LanePath's X and Y, so that no index needs scaling.
struct LaneRotation
{
    std::int32_t Cur, Prev1, Prev2;
};

// One filter path of every lane: the slot's coefficients and state while the run lasts.
struct LanePath
{
    LaneI Type;
    LaneF B0, B1, B2, A1, A2;
    LaneF X[3], Y[3];
    LaneF R, K, P, OldX, Y1, Y2, Y3, Y4;
    LaneF RingMix;
    LaneU RingInc, RingPhase;
    LaneU CombDelay, CombIdx;
    LaneF CombFeedback;
    LaneF Drive, KeyGain, ShaperMix;
    LaneF ShaperPoint, ShaperDry; // for the run: the mix / 16, and 1 - the mix
    LaneD DriveD;               // Drive in double
    LaneI DrivePass;            // -1: the drive amount passes the signal untouched
    bool AnyDrive = false;      // some lane's drive amount bends the signal
    std::uint32_t Types = 0; // bit t: some sounding lane has slot type t
    bool OneType = false;    // every sounding lane has the same slot type
    int OnlyType = -1;       // that type (13: one FilterSample passes), else -1
    bool CombInPlace = false; // some sounding lane's comb reads the sample it writes
    // While a comb run lasts (else null): row j holds every lane's output of sample j, formed
    // from the rings up front, row kControlInterval + j its input, kept for the rings.
    LaneF* CombRows = nullptr;
    LaneF* CombRow = nullptr;    // the next sample's row
    std::uint32_t CombLanes = 0; // bit l: lane l's rings take the rows back
    LaneU CombFirst;             // each lane's first write position in the run
    // The run's lanes whose delay is below its length, in groups of one delay each: from that
    // sample on they read the run's own rows.
    int CombShortGroups = 0;
    std::ptrdiff_t CombShortDelay[kEngineVoices] = {};
    const LaneF* CombShortFrom[kEngineVoices] = {}; // the row of each group's first such sample
    LaneI CombShortLanes[kEngineVoices];
};

// Which of the lanes that sound a path reaches.
enum class PathReach : std::uint8_t
{
    None,
    Some,
    Every,
};

struct VoiceLanes
{
    int Voices = 0;
    bool AnyFm = false;
    bool FmAll = false;     // every sounding lane has phase modulation on
    bool RoundNearest = true; // the rounding mode is round to nearest
    int FmSourceOf[kOscCount] = {}; // each oscillator's source, 0-based
    bool GainsHeld = false; // every sounding lane is gated and its levels are set for the run
    bool OneRamp = false;   // in every sounding lane the four ramps hold the same bits
    // Each oscillator pair's program choices, set for the run.
    bool SyncOn[kFilterPathCount] = {}; // the second oscillator syncs to the first
    bool Ring[kFilterPathCount] = {};   // the pair ring-modulates
    float Sync[kFilterPathCount] = {};  // sync amount
    bool ShapeOn[kFilterPathCount] = {}; // the pair's shaper is on with a user wave
    int Curve[kFilterPathCount] = {};    // that user wave
    LaneI Live;  // -1: the voice sounded at the run's start
    LaneI Gated; // -1: Gate is 1
    LaneI FmOn;  // -1: FmActive is 1
    LaneI Active; // -1: the voice sounds in the sample being rendered
    // Fixed while the run lasts: set by the control block and the parameters.
    LaneF Velocity, ReleaseStep, AmpEnv, VolumeLfo;
    LaneF VolEnv[kOscCount], AmpMod[kOscCount], FmDepth[kOscCount];
    LaneU Inc[kOscCount];
    LaneU PhaseMask; // the phase bits in every lane, read in place rather than built each sample
    LaneF VolumeGain[kOscCount]; // each oscillator's volume gain in every lane
    const LaneF* FmSourceAt[kOscCount] = {}; // where each oscillator's source stands, for the run
    // Advanced every sample.
    LaneF Declick;
    bool Declicking = false; // some sounding lane fades in, at the start of the samples
    // Set by a run whose lanes have all settled: the fade times velocity and volume LFO, and
    // the lanes the second path sounds in.
    LaneF FadedLevel;
    LaneI SettledPath2;
    PathReach SettledReach2 = PathReach::None;
    LaneF Ramp[kOscCount], Amp[kOscCount], Gain[kOscCount];
    LaneU Phase[kOscCount];
    LaneI FmOffset[kOscCount];
    LaneF FmSource[kFmSourceCount]; // sources 1..6
    LaneF VoiceOut, Out1, Out2;
    LaneF PathGain[kFilterPathCount]; // each path's key gain times its filter gain, for the run
    LanePath Path[kFilterPathCount];
    // Set by the caller: the last load's live lanes were stored back, and since then the voices'
    // state that the lanes carry changed only where a voice started (its declick set) or a
    // slot's type changed. Such lanes keep what they carry instead of loading it again.
    bool Resume = false;
};

#pragma GCC diagnostic pop

// What one PWM tick leaves for oscillators 1..4 (here 0..3): the phases it advanced, and the
// breakpoints and slopes it formed from them.
struct PwmTickValues
{
    float Phase[kOscCount];
    float Breakpoint[kOscCount];
    float SlopeBefore[kOscCount];
    float SlopeAfter[kOscCount];
};

inline constexpr int kPwmTicksPerRun = kControlInterval / kPwmChorusInterval;

// The PWM ticks that fall inside the samples handed to StepVoiceLanes, formed ahead: tick i
// begins sample At[i] (increasing, 1 and more), and the samples from it on read its values. The
// samples before the first read the state's. A tick at the sample just past them is left for
// the caller's next run.
struct PwmTicksAhead
{
    int Count = 0;
    int At[kPwmTicksPerRun] = {};
    PwmTickValues Tick[kPwmTicksPerRun];
};

// Copies the voices that sound (of 0..voices-1) into the lanes, after their control blocks.
// Answers false when no voice sounds.
bool LoadVoiceLanes(const EngineState& s, int voices, VoiceLanes& lanes);

// `samples` samples of every sounding lane, as the render loop's voice steps and RenderVoice or
// RenderVoiceFM would give them: mono[j] is sample j's mono sum, 1e-15 plus what each voice that
// sounds adds, in voice order; rotation[j] is that sample's history rotation. Reads the PWM
// values of s up to the first of the ticks ahead, then each tick's, and writes comb rings.
void StepVoiceLanes(EngineState& s, VoiceLanes& lanes, int samples, const LaneRotation* rotation,
                    float* mono, const PwmTicksAhead& ticks);

// Writes the lanes' state back to the voices they were loaded from.
void StoreVoiceLanes(EngineState& s, const VoiceLanes& lanes);

// The builds of StepVoiceLanes: the baseline one (SSE2) and, where the processor has them, ones
// for AVX2 and for AVX-512. All give the same bits.
enum class LaneKernel
{
    Generic,
    Avx2,
    Avx512,
};

// Makes `kernel` the build that runs; false (and nothing changes) when the processor lacks it.
bool SelectLaneKernel(LaneKernel kernel);

// The widest build this processor runs: the one the engine picks by itself.
LaneKernel BestLaneKernel();
