// The render loop's fast path (the voices side by side in vector lanes) gives the same bits as
// the plain scalar loop, with either build of the lane step.
#include "PluginTestHost.h"

#include "host/RandomProgram.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/MasterEffects.h"
#include "plugin/engine/RenderLoop.h"
#include "plugin/engine/Voice.h"
#include "plugin/engine/VoiceLanes.h"
#include "tests/engine/QuietRenderHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace
{

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
    std::vector<FilterSlot> voiceSlots; // voice and effect slots at the end, without comb rings
    std::vector<float> pulseWidths;     // the PWM phases, breakpoints and slopes at the end
    std::vector<std::int32_t> fmOffsets; // each voice's phase-modulation offsets at the end
};

// The plain loop, or the lanes with one build of their step.
struct Path
{
    bool plain;
    LaneKernel kernel;
};
constexpr Path kPlain = {true, LaneKernel::Generic};

// Renders a copy of the state in blocks of the given size.
Rendered RenderCopy(const EngineState& start, Path path, int block)
{
    auto s = std::make_unique<EngineState>(start);
    if (!path.plain)
    {
        SelectLaneKernel(path.kernel);
    }
    QuietRenderHost host;
    constexpr int kTotal = 3 * 8192 + 77;
    Rendered out{std::vector<float>(kTotal), std::vector<float>(kTotal), {}, {}, {}};
    for (int at = 0; at < kTotal; at += block)
    {
        const int n = std::min(block, kTotal - at);
        path.plain ? RenderBlockPlain(*s, host, &out.left[at], &out.right[at], n)
                            : RenderBlock(*s, host, &out.left[at], &out.right[at], n);
    }
    // Back to the build the engine picks by itself.
    SelectLaneKernel(BestLaneKernel());
    std::vector<int> kept;
    for (int v = 0; v < kEngineVoices; ++v)
    {
        kept.push_back(v);
        kept.push_back(v + kPath2SlotOffset);
    }
    kept.insert(kept.end(), {kDelayFilterRight, kDelayFilterLeft, kDistToneSlot});
    for (int slot : kept)
    {
        FilterSlot& slotKept = out.voiceSlots.emplace_back(s->Slots[slot]);
        std::fill(std::begin(slotKept.CombIn), std::end(slotKept.CombIn), 0.0f);
        std::fill(std::begin(slotKept.CombOut), std::end(slotKept.CombOut), 0.0f);
    }
    for (const float* row : {s->PwmPhase, s->PwmBreakpoint, s->PwmSlopeBefore, s->PwmSlopeAfter})
    {
        out.pulseWidths.insert(out.pulseWidths.end(), row + 1, row + 1 + kOscCount);
    }
    for (int v = 0; v < kEngineVoices; ++v)
    {
        out.fmOffsets.insert(out.fmOffsets.end(), s->FmOffset[v] + 1,
                             s->FmOffset[v] + 1 + kOscCount);
    }
    return out;
}

void ExpectSameBits(const Rendered& a, const Rendered& b)
{
    ASSERT_EQ(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&a.left[i], &b.left[i], sizeof(float)), 0) << "left " << i;
        ASSERT_EQ(std::memcmp(&a.right[i], &b.right[i], sizeof(float)), 0) << "right " << i;
    }
    // What the voices' filters leave behind, for a later change of type to read.
    ASSERT_EQ(a.voiceSlots.size(), b.voiceSlots.size());
    for (std::size_t i = 0; i < a.voiceSlots.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&a.voiceSlots[i], &b.voiceSlots[i], sizeof(FilterSlot)), 0)
            << "slot " << i;
    }
    ASSERT_EQ(a.pulseWidths.size(), b.pulseWidths.size());
    for (std::size_t i = 0; i < a.pulseWidths.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&a.pulseWidths[i], &b.pulseWidths[i], sizeof(float)), 0)
            << "pulse width " << i;
    }
    // Only their lower 16 bits reach the phases; the voices keep the whole integers.
    ASSERT_EQ(a.fmOffsets, b.fmOffsets);
}

struct Case
{
    std::string name;
    int program;       // factory program, or -1 for a random one
    std::uint32_t seed; // of the random program and its notes
    int block;
    int voiceMode = -1; // set over the program: 3 arpeggiator, 4 sequencer
    bool shapers = false; // user-wave shapers on both paths, set over the program
    bool poisoned = false; // the voices' filter histories start as NaN and infinities
};

// Every history field of every type, so that each type's filter starts out non-finite.
void Poison(EngineState& s)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (int v = 0; v < kEngineVoices; ++v)
    {
        for (int slot : {v, v + kPath2SlotOffset})
        {
            FilterSlot& f = s.Slots[slot];
            const float x = bad[v % 2];
            std::fill(std::begin(f.BiquadX), std::end(f.BiquadX), x);
            std::fill(std::begin(f.BiquadY), std::end(f.BiquadY), x);
            f.LadderOldX = x;
            f.LadderY1 = x;
            f.LadderY2 = x;
            f.LadderY3 = x;
            f.LadderY4 = x;
            std::fill(std::begin(f.CombOut), std::end(f.CombOut), x);
        }
    }
}

class RenderFastPath : public PluginState
{
protected:
    // The program applied, one block rendered, then a chord (and for random programs their
    // own notes) sent through MIDI intake: the state the copies start from.
    void Prepare(const Case& c)
    {
        float left[64];
        float right[64];
        float* outputs[] = {left, right};
        std::mt19937 random(c.seed);
        if (c.program >= 0)
        {
            plugin->setProgram(c.program);
        }
        else
        {
            const std::vector<float> values = qv::host::RandomProgram(random);
            for (int i = 0; i < qv::host::kRandomProgramValues; ++i)
            {
                plugin->setParameter(i, values[i]);
            }
        }
        if (c.voiceMode >= 0)
        {
            // Short steps and a gate that closes inside them: the clocks act every few runs.
            plugin->setParameter(Param::VoiceMode, EncodeChoice(c.voiceMode, kVoiceModeDivisor));
            plugin->setParameter(Param::ArpLength, 0.9f);
            plugin->setParameter(Param::ArpGate, 0.3f);
        }
        if (c.shapers)
        {
            plugin->setParameter(Param::FilterShaper[0], EncodeChoice(1, kCurveDivisor));
            plugin->setParameter(Param::FilterShaper[1], EncodeChoice(5, kCurveDivisor));
        }
        plugin->processReplacing(nullptr, outputs, 64);
        keys.clear();
        for (int note : {48, 55, 60, 64, 67, 72})
        {
            const int key = c.program >= 0 ? note : 24 + static_cast<int>(random() % 85);
            keys.push_back(key);
            Send({{0x90, key, 40 + static_cast<int>(random() % 88)}});
        }
    }

    // The chord's keys, in the order they were struck.
    std::vector<int> keys;
};

TEST_F(RenderFastPath, LanesGiveThePlainLoopsBits)
{
    std::vector<Case> cases;
    for (int program = 0; program < kNumPrograms; ++program)
    {
        cases.push_back({"factory " + std::to_string(program), program, 1u, 512});
    }
    for (int program : {0, 3, 9})
    {
        for (int mode : {3, 4})
        {
            cases.push_back({"clocks " + std::to_string(mode) + " on " + std::to_string(program),
                             program, 1u, program == 3 ? 100 : 512, mode});
        }
    }
    for (int program : {0, 1, 7, 12})
    {
        cases.push_back({"shapers on " + std::to_string(program), program, 1u, 512, -1, true});
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        cases.push_back({"random " + std::to_string(seed), -1, seed, seed % 2 == 0 ? 333 : 64});
    }
    for (int program = 0; program < kNumPrograms; ++program)
    {
        cases.push_back(
            {"poisoned " + std::to_string(program), program, 1u, 512, -1, false, true});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Prepare(c);
        if (c.shapers)
        {
            ASSERT_EQ(engine().ShaperSel1, 1);
            ASSERT_EQ(engine().ShaperSel2, 5);
        }
        if (c.poisoned)
        {
            // After a block, so that the control blocks have set the slots' types: a change
            // of type would clear the histories.
            float left[64];
            float right[64];
            float* outputs[] = {left, right};
            plugin->processReplacing(nullptr, outputs, 64);
            Poison(engine());
        }
        if (c.voiceMode == 3)
        {
            ASSERT_EQ(engine().ArpRunning, 1);
        }
        if (c.voiceMode == 4)
        {
            ASSERT_EQ(engine().SeqRunning, 1);
        }
        const Rendered plain = RenderCopy(engine(), kPlain, c.block);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderCopy(engine(), {false, kernel}, c.block), plain);
            }
        }
    }
}

// The effects run over stretches of samples: where a delay, a chorus tap or the stereo delay
// is short enough to read what a stretch writes, the stretch must still give the plain bits.
TEST_F(RenderFastPath, EffectStretchesGiveThePlainLoopsBits)
{
    struct EffectCase
    {
        std::string name;
        int program;
        int block;
        void (*set)(EngineState&);
    };
    const std::vector<EffectCase> cases = {
        {"delays of one and three samples", 7, 512,
         [](EngineState& s) {
             s.DelayLenL = 1;
             s.DelayLenR = 3;
         }},
        {"stereo delay a sample short of the ring", 4, 100,
         [](EngineState& s) { s.StereoDelay = kStereoRingUsed - 1; }},
        {"stereo delay a stretch short of the ring", 4, 512,
         [](EngineState& s) { s.StereoDelay = kStereoRingUsed - 8; }},
        {"no stereo delay", 13, 7, [](EngineState& s) { s.StereoDelay = 0; }},
        {"chorus taps of one sample", 10, 512, [](EngineState& s) { s.ChorusLen = 0; }},
        {"a resonant ladder as the distortion's tone", 15, 333,
         [](EngineState& s) {
             s.DistWet = 1.0f;
             s.DistDry = 0.0f;
             CalcFilterCoeffs(s, kDistToneSlot, 6, 900.0f, 0.95f);
         }},
        {"a ladder tone filter starting from NaN", 15, 100,
         [](EngineState& s) {
             s.DistWet = 1.0f;
             s.DistDry = 0.0f;
             CalcFilterCoeffs(s, kDistToneSlot, 8, 3000.0f, 0.5f);
             s.Slots[kDistToneSlot].LadderY3 = std::numeric_limits<float>::quiet_NaN();
             s.Slots[kDistToneSlot].BiquadX[1] = 1.0f; // cleared with the stages
         }},
        {"every effect on", 15, 333,
         [](EngineState& s) {
             s.DistWet = 1.0f;
             s.DistDry = 0.0f;
             s.ChorusWet = 1.0f;
             s.DelayWet = 1.0f;
         }},
    };
    for (const EffectCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Prepare({c.name, c.program, 1u, c.block});
        c.set(engine());
        const Rendered plain = RenderCopy(engine(), kPlain, c.block);
        for (const bool avx2 : {false, true})
        {
            SCOPED_TRACE(avx2 ? "effects in AVX2" : "effects in SSE2");
            if (SelectEffectsKernel(avx2))
            {
                ExpectSameBits(RenderCopy(engine(), {false, BestLaneKernel()}, c.block), plain);
            }
        }
        SelectEffectsKernel(EffectsKernelAvx2());
    }
}

// Released voices fade by their ramps while held ones keep their gains: the chord held a while,
// then all or some of its keys let go, must still give the plain bits, also where a voice's ramps
// stand apart from each other and where the voices fall idle.
TEST_F(RenderFastPath, ReleasedVoicesGiveThePlainLoopsBits)
{
    enum class Ramps
    {
        AsPlayed,
        Apart,      // one released voice's third ramp a step off its first
        NearIdle,   // the released voices' ramps a few steps above the idle sum
        NotANumber, // a released voice's second ramp NaN: it never falls idle
    };
    struct ReleaseCase
    {
        std::string name;
        int program;
        std::uint32_t seed;
        int block;
        std::uint32_t released; // bit i: the chord's key i is let go
        Ramps ramps = Ramps::AsPlayed;
    };
    std::vector<ReleaseCase> cases;
    for (int program : {0, 3, 4, 11})
    {
        cases.push_back({"all released on " + std::to_string(program), program, 1u, 512, 0x3Fu});
        cases.push_back({"some released on " + std::to_string(program), program, 1u, 100, 0x15u});
    }
    for (std::uint32_t seed : {4u, 13u, 19u})
    {
        cases.push_back({"all released, random " + std::to_string(seed), -1, seed, 333, 0x3Fu});
        cases.push_back({"some released, random " + std::to_string(seed), -1, seed, 64, 0x2Au});
    }
    cases.push_back({"ramps apart, all released", 3, 1u, 512, 0x3Fu, Ramps::Apart});
    cases.push_back({"ramps apart, some released", 4, 1u, 512, 0x15u, Ramps::Apart});
    cases.push_back({"near idle, all released", 0, 1u, 100, 0x3Fu, Ramps::NearIdle});
    cases.push_back({"near idle, some released", 3, 1u, 64, 0x15u, Ramps::NearIdle});
    cases.push_back({"a NaN ramp, some released", 4, 1u, 512, 0x15u, Ramps::NotANumber});
    for (const ReleaseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Prepare({c.name, c.program, c.seed, c.block});
        float left[512];
        float right[512];
        float* outputs[] = {left, right};
        for (int i = 0; i < 4; ++i)
        {
            plugin->processReplacing(nullptr, outputs, 512);
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
        {
            if ((c.released >> i & 1u) != 0)
            {
                Send({{0x80, keys[i], 0}});
            }
        }
        EngineState& s = engine();
        int gated = 0;
        int released = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            (s.Gate[v] == 1 ? gated : released) += 1;
        }
        ASSERT_GT(released, 0);
        // Random programs may play their keys through a clock or on one voice.
        if (c.program >= 0 && c.released != 0x3Fu)
        {
            ASSERT_GT(gated, 0);
        }
        const int first = static_cast<int>(std::find(s.Gate, s.Gate + kEngineVoices, 0) - s.Gate);
        ASSERT_LT(first, kEngineVoices);
        switch (c.ramps)
        {
        case Ramps::AsPlayed:
            break;
        case Ramps::Apart:
            s.GateRamp[first][3] = std::nextafter(s.GateRamp[first][1], 0.0f);
            break;
        case Ramps::NearIdle:
            // Steps large enough that a sum of ramps a few of them above the idle sum falls
            // idle inside a run; each voice a different number of steps above it, so that the
            // voices fall idle at different places of the runs.
            s.ReleaseRate = 0.01f; // the fastest release
            for (int v = 0; v < kEngineVoices; ++v)
            {
                const float step = s.CC3Scale * s.EnvKey[v] * s.ReleaseRate;
                ASSERT_GT(step, 0.0f);
                for (int k = 1; k <= kOscCount && s.Gate[v] == 0; ++k)
                {
                    s.GateRamp[v][k] = kIdleRampSum / 4.0f + static_cast<float>(5 * v + 3) * step;
                }
            }
            break;
        case Ramps::NotANumber:
            s.GateRamp[first][2] = std::numeric_limits<float>::quiet_NaN();
            break;
        }
        const Rendered plain = RenderCopy(s, kPlain, c.block);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderCopy(s, {false, kernel}, c.block), plain);
            }
        }
    }
}

// Phase-modulation offsets round a product of two singles to an integer. Sources whose products
// with the depths lie next to a half-integer, on one, near or far past 2^22 (and NaN and
// infinity) must round as the plain loop's double product does.
TEST_F(RenderFastPath, PhaseModulationRoundsAsThePlainLoopAtHalfIntegers)
{
    // Each oscillator's depth set straight, and the table of the oscillator it reads.
    constexpr float kAmount[kOscCount] = {0.5f, 1001.0f / 32676.0f, 0.03f, 1.0f};
    constexpr int kSource[kOscCount] = {2, 1, 4, 3};
    SetUp();
    Prepare({"phase modulation at ties", 5, 1u, 512});
    EngineState& s = engine();
    for (int k = 1; k <= kOscCount; ++k)
    {
        s.ParamValues[Param::OscFmAmount[k - 1]] = kAmount[k - 1];
        s.FmEnvSel[k] = kEnvNone;
        s.FmSourceSel[k] = kSource[k - 1];
    }
    float left[64];
    float right[64];
    float* outputs[] = {left, right};
    plugin->processReplacing(nullptr, outputs, 64); // the control blocks set the depths
    std::mt19937 random(7u);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    for (int k = 1; k <= kOscCount; ++k)
    {
        const float depth = s.FmDepth[0][k];
        ASSERT_GT(depth, 1.0f);
        float* table = s.OscTable[kSource[k - 1]];
        for (int i = 0; i < kOscTableLength; ++i)
        {
            const float half = static_cast<float>(static_cast<int>(random() % 4001) - 2000) + 0.5f;
            // Rare enough that most samples meet at most one of them.
            switch (i % 64)
            {
            case 0:
                // The nearest single to half / depth: its product with depth rounds to half.
                table[i] = half / depth;
                break;
            case 1:
                table[i] = std::ldexp(half, -static_cast<int>(random() % 12));
                break;
            case 2:
                table[i] = 6e6f / depth;
                break;
            case 3:
                table[i] = 5e7f / depth;
                break;
            case 4:
                table[i] = -2e9f / depth;
                break;
            case 5:
                table[i] = std::numeric_limits<float>::quiet_NaN();
                break;
            case 6:
                // So far past 2^31 that the rounded rest is past it too.
                table[i] = (i & 64 ? 1e35f : -1e35f) / depth;
                break;
            case 7:
                table[i] = std::numeric_limits<float>::infinity();
                break;
            case 8:
                // Just below 2^22, and on it.
                table[i] = (i & 64 ? 4194303.75f : 4194304.0f) / depth;
                break;
            default:
                table[i] = any(random);
                break;
            }
        }
    }
    for (int v = 0; v < kEngineVoices; ++v)
    {
        ASSERT_EQ(s.FmActive[v], 1) << v;
    }
    const Rendered plain = RenderCopy(s, kPlain, 512);
    for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
    {
        SCOPED_TRACE(static_cast<int>(kernel));
        if (SelectLaneKernel(kernel))
        {
            ExpectSameBits(RenderCopy(s, {false, kernel}, 512), plain);
        }
    }
}

// Products past 32 bits and NaN give an offset of 0, which the voices keep whole: sources that
// never come back within range leave that in the state at the end.
TEST_F(RenderFastPath, PhaseModulationPastThe32BitRangeKeepsZeroOffsets)
{
    constexpr int kSource[kOscCount] = {2, 1, 4, 3};
    SetUp();
    Prepare({"phase modulation past 32 bits", 5, 1u, 512});
    EngineState& s = engine();
    for (int k = 1; k <= kOscCount; ++k)
    {
        s.ParamValues[Param::OscFmAmount[k - 1]] = 0.5f;
        s.FmEnvSel[k] = kEnvNone;
        s.FmSourceSel[k] = kSource[k - 1];
        float* table = s.OscTable[k];
        for (int i = 0; i < kOscTableLength; ++i)
        {
            // -2^31 itself, far past it either way, and NaN.
            constexpr float kPast[] = {-2147483648.0f, 1e35f, -1e35f,
                                       std::numeric_limits<float>::quiet_NaN()};
            table[i] = kPast[i % 4];
        }
    }
    float left[64];
    float right[64];
    float* outputs[] = {left, right};
    plugin->processReplacing(nullptr, outputs, 64); // the control blocks set the depths
    for (int k = 1; k <= kOscCount; ++k)
    {
        // -2^31 stays -2^31 times a depth of at least 1.
        ASSERT_GE(s.FmDepth[0][k], 1.0f);
    }
    const Rendered plain = RenderCopy(s, kPlain, 512);
    ASSERT_EQ(plain.fmOffsets, std::vector<std::int32_t>(plain.fmOffsets.size(), 0));
    for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
    {
        SCOPED_TRACE(static_cast<int>(kernel));
        if (SelectLaneKernel(kernel))
        {
            ExpectSameBits(RenderCopy(s, {false, kernel}, 512), plain);
        }
    }
}

// The drive's limits, the shaper's curve points and the pulse-width bends hold their values with
// minimum and maximum steps: oscillators that give NaN, infinities, huge values and values at
// the limits must still come out as from the plain loop.
TEST_F(RenderFastPath, DriveShaperAndPulseWidthLimitsHoldAsThePlainLoop)
{
    const float kExtremes[] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e30f,
                               -1e30f,
                               10.0f,
                               -10.0f,
                               std::nextafter(10.0f, 11.0f),
                               -0.0f,
                               4096.0f,
                               65535.0f};
    for (int program : {3, 4})
    {
        SCOPED_TRACE(program);
        SetUp();
        Prepare({"limits", program, 1u, 512, -1, true});
        for (int path = 0; path < kFilterPathCount; ++path)
        {
            plugin->setParameter(Param::FilterDist[path], 1.0f);
        }
        float left[64];
        float right[64];
        float* outputs[] = {left, right};
        plugin->processReplacing(nullptr, outputs, 64);
        EngineState& s = engine();
        ASSERT_GT(s.Drive1[0], 1.01f);
        ASSERT_GT(s.Drive2[0], 1.01f);
        std::mt19937 random(11u);
        std::uniform_real_distribution<float> wide(-40.0f, 40.0f);
        for (int osc = 1; osc <= kOscCount; ++osc)
        {
            for (int i = 0; i < kOscTableLength; ++i)
            {
                float& value = s.OscTable[osc][i];
                if (i % 16 == 0)
                {
                    value = kExtremes[random() % std::size(kExtremes)];
                }
                else if (i % 4 == 0)
                {
                    value = wide(random);
                }
            }
        }
        const Rendered plain = RenderCopy(s, kPlain, 512);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderCopy(s, {false, kernel}, 512), plain);
            }
        }
    }
}

// The lanes run across PWM ticks, switching to each tick's widths at its sample: fast sweeps on
// some or all oscillators, deep enough to reach the cycle's ends, must give the plain bits where
// runs end at a host block of any length or a clock step inside a block.
TEST_F(RenderFastPath, PulseWidthSweepsAcrossRunsGiveThePlainLoopsBits)
{
    struct SweepCase
    {
        std::string name;
        int program;
        std::uint32_t seed;
        int block;
        float amount[kOscCount]; // 0: that oscillator's PWM off
        float speed[kOscCount];
        int voiceMode = -1;
    };
    const SweepCase kCases[] = {
        {"all sweep, factory 3", 3, 1u, 512, {1.0f, 0.6f, 0.25f, 0.05f}, {1.0f, 0.7f, 0.9f, 0.3f}},
        {"all sweep, odd blocks", 14, 1u, 13, {0.8f, 1.0f, 0.5f, 0.3f}, {0.9f, 1.0f, 0.2f, 0.6f}},
        {"one sweeps, blocks of 100", 0, 1u, 100, {0.0f, 0.0f, 0.9f, 0.0f}, {0.f, 0.f, 1.f, 0.f}},
        {"blocks of 1", 13, 1u, 1, {0.7f, 0.2f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f, 0.8f}},
        {"blocks of 7", 4, 1u, 7, {0.4f, 0.9f, 0.6f, 0.1f}, {0.8f, 1.0f, 0.4f, 0.9f}},
        {"arpeggiator steps", 3, 1u, 333, {1.0f, 0.5f, 0.7f, 0.2f}, {1.0f, 0.8f, 0.6f, 0.4f}, 3},
        {"sequencer steps", 9, 1u, 512, {0.6f, 1.0f, 0.3f, 0.8f}, {0.7f, 1.0f, 0.9f, 0.5f}, 4},
        {"random 5", -1, 5u, 64, {0.9f, 0.4f, 1.0f, 0.6f}, {1.0f, 0.3f, 0.8f, 0.7f}},
        {"random 12", -1, 12u, 333, {0.5f, 1.0f, 0.2f, 0.9f}, {0.6f, 0.9f, 1.0f, 0.8f}, 3},
    };
    for (const SweepCase& c : kCases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Prepare({c.name, c.program, c.seed, c.block, c.voiceMode});
        for (int k = 0; k < kOscCount; ++k)
        {
            plugin->setParameter(Param::OscPwmAmount[k], c.amount[k]);
            plugin->setParameter(Param::OscPwmSpeed[k], c.speed[k]);
        }
        // A housekeeping pass takes the amounts in.
        float left[512];
        float right[512];
        float* outputs[] = {left, right};
        for (int i = 0; i < 17; ++i)
        {
            plugin->processReplacing(nullptr, outputs, 512);
        }
        EngineState& s = engine();
        for (int k = 0; k < kOscCount; ++k)
        {
            ASSERT_EQ(s.PwmOn[k + 1], c.amount[k] != 0.0f ? 1 : 0) << k;
        }
        const Rendered plain = RenderCopy(s, kPlain, c.block);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderCopy(s, {false, kernel}, c.block), plain);
            }
        }
    }
}

// Pulse widths as a host's values could leave them until the next tick: breakpoints outside the
// cycle, NaN, negative and huge slopes, next to ones the pulse-width law gives.
TEST_F(RenderFastPath, OddPulseWidthsBendAsThePlainLoop)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Widths
    {
        float breakpoint[kOscCount], before[kOscCount], after[kOscCount];
    };
    const Widths kWidths[] = {
        {{-0.5f, 1.5f, kNaN, 0.3f}, {2.0f, 0.5f, 1.0f, 1.6f}, {0.4f, 3.0f, 1.0f, 0.7f}},
        {{0.2f, 0.5f, 0.9f, 0.0f}, {kNaN, 1.0f, 1e31f, -1.0f}, {1.1f, 1.0f, 0.1f, 1.0f}},
        {{1.0f, 0.25f, 0.75f, 0.6f}, {1.0f, 2.0f, 0.5f, 1.2f}, {-2.0f, kNaN, 1e30f, 0.8f}},
        // Breakpoints at the cycle's ends, zero slopes and slopes next to the smallest that keep
        // every product of the bend a normal single.
        {{0.0f, 1.0f, 0.3f, 0.7f},
         {0.0f, 0x1p-81f, 0x1p-80f, 1e-30f},
         {0x1p-80f, 2.0f, 0.0f, std::nextafter(0x1p-80f, 0.0f)}},
        // Slopes that take the bend's top, before and after the breakpoint, to 65535 and just
        // below it.
        {{0.25f, 0.25f, 0.75f, 0.75f},
         {65535.0f / 16384.0f, std::nextafter(65535.0f / 16384.0f, 0.0f), 1.0f, 1.0f},
         {1.0f, 1.0f, 32767.0f / 16384.0f, std::nextafter(32767.0f / 16384.0f, 0.0f)}},
        {{0.001f, 0.999f, 0.5f, 0.37f},
         {0x1p-70f, 999.0f, 1.0f, 9e29f},
         {1e29f, 0x1p-75f, 1.0f, 0.0f}},
        // In each pair one oscillator bends inside the cycle, its top below 65535, and the
        // other not at all (a breakpoint of 0.5).
        {{0.3f, 0.5f, 0.5f, 0.6f}, {1.5f, 1.0f, 1.0f, 0.8f}, {0.7f, 1.0f, 1.0f, 1.2f}},
    };
    for (const Widths& w : kWidths)
    {
        SetUp();
        Prepare({"odd widths", 3, 1u, 512});
        EngineState& s = engine();
        for (int k = 0; k < kOscCount; ++k)
        {
            s.PwmOn[k + 1] = 1;
            s.PwmBreakpoint[k + 1] = w.breakpoint[k];
            s.PwmSlopeBefore[k + 1] = w.before[k];
            s.PwmSlopeAfter[k + 1] = w.after[k];
        }
        const Rendered plain = RenderCopy(s, kPlain, 512);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderCopy(s, {false, kernel}, 512), plain);
            }
        }
    }
}

// The lanes bend a phase p from p + p (2^-16 + 2^-32), the start of 65536 p / 65535's series,
// in place of the quotient: in round to nearest it rounds to 65536 times the scalar quotient.
TEST(RenderFastPathNumerics, PhaseSeriesRoundsAsTheQuotientInRoundToNearest)
{
    const float tail = 0x1p-16f + 0x1p-32f;
    for (int phase = 0; phase <= 65535; ++phase)
    {
        const float p = static_cast<float>(phase);
        ASSERT_EQ(p + p * tail, 65536.0f * static_cast<float>(phase / 65535.0)) << phase;
    }
}

TEST(RenderFastPathNumerics, PhaseOverItsRangeRoundsAlikeInSingleAndDoubleDivision)
{
    // PhaseDistort divides a 16-bit phase in double and rounds to single; the lanes divide in
    // single. Rounding twice could differ from rounding once only on a midpoint.
    for (int phase = 0; phase <= 65535; ++phase)
    {
        ASSERT_EQ(static_cast<float>(phase / 65535.0), static_cast<float>(phase) / 65535.0f)
            << phase;
    }
}

// The lanes' shaper scales in single precision: for every single below 1 whose product with
// 65535 is no half-integer, it rounds to the integer and compares with 65535 as the exact product.
TEST(RenderFastPathNumerics, ShaperScaleRoundsAlikeInSingleAwayFromHalfIntegers)
{
    for (float x = 0x1p-18f; x < 1.0f; x = std::nextafter(x, 2.0f))
    {
        const double exact = static_cast<double>(x) * 65535.0;
        const float single = x * 65535.0f;
        ASSERT_EQ(exact < 65535.0, single < 65535.0f) << x;
        if (std::fabs(single - std::nearbyint(single)) != 0.5f)
        {
            ASSERT_EQ(std::nearbyint(exact), static_cast<double>(std::nearbyint(single))) << x;
        }
    }
}

// The curve point takes the floor through a bias of 0.4999999; for singles of 1 up to 65536 that
// is the floor itself.
TEST(RenderFastPathNumerics, BiasedFloorIsTheFloorFromOne)
{
    for (float p = 1.0f; p < 65536.0f; p = std::nextafter(p, 1e9f))
    {
        ASSERT_EQ(std::nearbyint(static_cast<double>(p) - 0.4999999), std::floor(p)) << p;
    }
}

// The lanes leave out the drive's limits of +-10 after the quotient: for a drive above 1.01 it
// stays within 2 in size, over the whole float range of the signal, or is NaN.
TEST(RenderFastPathNumerics, DriveQuotientStaysWithinTheLimits)
{
    const float kDrives[] = {std::nextafter(1.01f, 2.0f), 1.5f, 2.0f, 7.3f, 63.0f, 1e6f, 1e30f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::infinity()};
    const float kMantissas[] = {1.0f, 1.2345678f, 1.5f, std::nextafter(2.0f, 1.0f)};
    for (float d : kDrives)
    {
        for (int e = -149; e <= 127; ++e)
        {
            for (float m : kMantissas)
            {
                for (float sign : {1.0f, -1.0f})
                {
                    const float x = sign * std::ldexp(m, e);
                    if (!std::isfinite(x))
                    {
                        continue;
                    }
                    const double t = static_cast<float>(static_cast<double>(x) * d + 1e-15);
                    const float r = static_cast<float>((x + t) / (std::fabs(t) + 1.0));
                    ASSERT_TRUE(std::isnan(r) || std::fabs(r) <= 2.0f) << x << " " << d;
                }
            }
        }
    }
}

} // namespace
