// The render loop at the engine level: cadences against the sample counter whatever the
// block sizes, housekeeping values, pitch, velocity, pan, widener, release and bounds.
#include "plugin/engine/BeatTables.h"
#include "plugin/engine/EngineState.h"
#include "plugin/engine/RenderLoop.h"
#include "plugin/engine/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class FakeHost final : public RenderHost
{
public:
    explicit FakeHost(const EngineState& state) : s(state) {}

    void RunPendingReset() override { resets.push_back(s.SampleCounter); }

    bool QueryHostTempo(float& bpm) override
    {
        ++tempoQueries;
        if (tempoKnown)
        {
            bpm = hostBpm;
        }
        return tempoKnown;
    }

    const EngineState& s;
    std::vector<std::uint32_t> resets; // sample counter at each housekeeping pass
    int tempoQueries = 0;
    bool tempoKnown = true;
    float hostBpm = 120.0f;
};

// Undoes the output clipper for |y| < 1: y = (3a - a^2) / 2 solved for a.
double Unclip(float y)
{
    const double a = std::fabs(static_cast<double>(y));
    return std::copysign((3.0 - std::sqrt(9.0 - 8.0 * a)) / 2.0, static_cast<double>(y));
}

// An engine with the values setParameter would derive for one sine oscillator straight to
// the output: every modulation source none, filters off, effects dry, 120 BPM at 44100 Hz.
std::unique_ptr<EngineState> MakeEngine()
{
    auto s = std::make_unique<EngineState>();
    EngineState& e = *s;
    RandomSeed(e.Random, 1u);
    BuildWaveTables(e);
    e.VoiceCount = kEngineVoices;
    e.ParamValues[Param::Tempo] = 0.5f;
    e.MainGain = 1.0f;
    e.Filter1Gain = 1.0f;
    e.Filter2Gain = 1.0f;
    e.GlideCoeff = 100.0f;
    e.StereoDelay = 2;
    e.AmpEnvSel = kEnvNone;
    e.VolumeLfoSel = kLfoNone;
    e.PanLfoSel = kLfoNone;
    e.Filter1LfoSel = kLfoNone;
    e.Filter2LfoSel = kLfoNone;
    e.FilterEnvSel1 = kEnvNone;
    e.FilterEnvSel2 = kEnvNone;
    e.ShaperEnvSel1 = kEnvNone;
    e.ShaperEnvSel2 = kEnvNone;
    e.KeyScaleSel1 = kCurveOff;
    e.KeyScaleSel2 = kCurveOff;
    e.ShaperSel1 = kCurveOff;
    e.ShaperSel2 = kCurveOff;
    for (int l = 0; l < kNumLfos; ++l)
    {
        e.LfoAmpEnvSel[l] = kEnvNone;
    }
    for (int k = 1; k <= kOscCount; ++k)
    {
        e.OscWaveSel[k] = 0;
        CopyOscTable(e, k);
        e.FmSourceSel[k] = 1;
        e.OscVolEnvSel[k] = kEnvNone;
        e.PitchEnvSel[k] = kEnvNone;
        e.FmEnvSel[k] = kEnvNone;
        e.OscAmpLfoSel[k] = kLfoNone;
        e.OscPitchLfoSel[k] = kLfoNone;
    }
    e.SyncAmount[2] = 1.0f;
    e.SyncAmount[4] = 1.0f;
    e.OscVolumeGain[1] = 0.5f;
    return s;
}

// As MIDI intake starts a poly note.
void Trigger(EngineState& s, int v, float note, float velocity)
{
    s.Gate[v] = 1;
    s.HeldNote[v] = static_cast<std::int32_t>(note);
    s.Declick[v] = 500.0f;
    s.Velocity[v] = velocity;
    s.TargetNote[v] = note;
    s.GlideNote[v] = note;
    for (int k = 1; k <= kOscCount; ++k)
    {
        s.OscPhase[v][k] = 0;
    }
}

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// Renders the blocks in turn, in buffers that held garbage.
Stereo Render(EngineState& s, RenderHost& host, const std::vector<int>& blocks)
{
    const int total = std::accumulate(blocks.begin(), blocks.end(), 0);
    Stereo out{std::vector<float>(total, kNaN), std::vector<float>(total, kNaN)};
    int at = 0;
    for (int frames : blocks)
    {
        RenderBlock(s, host, out.left.data() + at, out.right.data() + at, frames);
        at += frames;
    }
    return out;
}

Stereo Render(EngineState& s, RenderHost& host, int frames)
{
    return Render(s, host, std::vector<int>{frames});
}

std::vector<int> Blocks(int total, int block)
{
    std::vector<int> blocks(total / block, block);
    if (total % block != 0)
    {
        blocks.push_back(total % block);
    }
    return blocks;
}

TEST(RenderLoop, OverwritesWhatTheBuffersHeldWithBoundedAudio)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    Trigger(*s, 0, 69.0f, 1.0f);
    s->OscVolumeGain[1] = 4.0f; // into the clipper
    const Stereo out = Render(*s, host, 2048);
    float peak = 0.0f;
    for (std::size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        ASSERT_LE(std::fabs(out.left[i]), 1.0f);
        ASSERT_LE(std::fabs(out.right[i]), 1.0f);
        peak = std::max(peak, std::fabs(out.left[i]));
    }
    EXPECT_EQ(peak, 1.0f);
}

TEST(RenderLoop, CadencesFollowTheSampleCounterNotTheBlocks)
{
    const int total = 3 * 8192 + 5;
    struct Split
    {
        const char* name;
        std::vector<int> blocks;
    };
    const Split splits[] = {{"1", Blocks(total, 1)},
                            {"31", Blocks(total, 31)},
                            {"8191", Blocks(total, 8191)},
                            {"8193", Blocks(total, 8193)},
                            {"mixed", {1, 31, 8191, 8193, 7, 8158}}};
    // Two notes, one of them gliding, and pulse width: every cadence changes the sound.
    const auto playing = [] {
        auto s = MakeEngine();
        s->HostTempo = 1;
        Trigger(*s, 0, 60.0f, 0.8f);
        Trigger(*s, 3, 67.0f, 0.6f);
        s->GlideCoeff = 0.3f;
        s->TargetNote[3] = 72.0f;
        s->PwmRate[1] = 0.001f;
        s->ParamValues[Param::OscPwmAmount[0]] = 0.7f;
        return s;
    };
    auto reference = playing();
    FakeHost referenceHost(*reference);
    const Stereo expected = Render(*reference, referenceHost, total);

    for (const Split& split : splits)
    {
        SCOPED_TRACE(split.name);
        auto s = playing();
        FakeHost host(*s);
        const Stereo out = Render(*s, host, split.blocks);

        EXPECT_EQ(host.resets, (std::vector<std::uint32_t>{0, 8192, 16384, 24576}));
        EXPECT_EQ(host.tempoQueries, 4);
        EXPECT_EQ(s->SampleCounter, static_cast<std::uint32_t>(total));
        ASSERT_EQ(out.left.size(), expected.left.size());
        for (std::size_t i = 0; i < out.left.size(); ++i)
        {
            // Bit for bit, and the note must be sounding.
            ASSERT_EQ(std::memcmp(&out.left[i], &expected.left[i], sizeof(float)), 0) << i;
            ASSERT_EQ(std::memcmp(&out.right[i], &expected.right[i], sizeof(float)), 0) << i;
        }
    }
    float peak = 0.0f;
    for (float x : expected.left)
    {
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.1f);
}

TEST(RenderLoop, ControlBlockRunsAtATriggerAndAtEveryMultipleOf32)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    Render(*s, host, 45);

    // A glide coefficient of 1 halves the distance to the target at each control block.
    Trigger(*s, 1, 57.0f, 1.0f);
    s->TargetNote[1] = 69.0f;
    s->GlideCoeff = 1.0f;
    std::vector<std::uint32_t> changedAt;
    std::vector<float> notes;
    float last = s->NoteNow[1];
    std::int32_t lastInc = s->OscInc[1][1];
    for (int i = 0; i < 100; ++i)
    {
        Render(*s, host, 1);
        if (s->NoteNow[1] != last)
        {
            changedAt.push_back(s->SampleCounter);
            notes.push_back(s->NoteNow[1]);
            last = s->NoteNow[1];
            EXPECT_NE(s->OscInc[1][1], lastInc) << s->SampleCounter;
            lastInc = s->OscInc[1][1];
        }
        else
        {
            EXPECT_EQ(s->OscInc[1][1], lastInc) << s->SampleCounter;
        }
    }
    EXPECT_EQ(changedAt, (std::vector<std::uint32_t>{46, 64, 96, 128}));
    EXPECT_EQ(notes, (std::vector<float>{63.0f, 66.0f, 67.5f, 68.25f}));
}

TEST(RenderLoop, PwmAndChorusUpdateEvery8Samples)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    s->PwmRate[2] = 0.01f;
    s->ParamValues[Param::OscPwmAmount[1]] = 1.0f;
    s->ChorusRate = 0.05f;
    s->ChorusDepth = 0.5f;
    s->ChorusLen = 100;
    s->ChorusWet = 0.5f; // a bypassed chorus may leave its taps for later
    float phase = s->PwmPhase[2];
    float tap = s->ChorusTap[1];
    for (int i = 0; i < 40; ++i)
    {
        Render(*s, host, 1);
        const bool due = s->SampleCounter % 8 == 0;
        SCOPED_TRACE(s->SampleCounter);
        EXPECT_EQ(s->PwmPhase[2] != phase, due);
        EXPECT_EQ(s->ChorusTap[1] != tap, due);
        phase = s->PwmPhase[2];
        tap = s->ChorusTap[1];
    }
    // Five updates of 8 samples at 0.01 radians per sample.
    EXPECT_NEAR(s->PwmPhase[2], 0.4f, 1e-6);
    EXPECT_NEAR(s->PwmBreakpoint[2], 0.499 * std::sin(0.4) + 0.5, 1e-6);
    // Slopes that put the breakpoint at the middle of the table.
    EXPECT_NEAR(s->PwmBreakpoint[2] * s->PwmSlopeBefore[2], 0.5, 1e-3);
    // Tap 1 lags tap 0 by 0.333 of a turn: at counter 40 and half depth, 100 samples long.
    const double angle = 40 * 0.05 + 0.333 * 2.0 * 3.14159;
    EXPECT_NEAR(s->ChorusTap[1], (std::cos(angle) * 0.25 + 1.0) * 100 + 1, 1e-3);
}

// A bypassed chorus reads no taps, but the moment it is switched on it must read the taps the
// last tick gave, from the settings of that tick. Engine a is bypassed for a stretch, engine b
// runs its chorus throughout; both get the same settings changes, after the last tick.
TEST(RenderLoop, AChorusSwitchedOnReadsTheTapsOfTheLastTick)
{
    // Applies the settings changes at one housekeeping pass, as a program reset would.
    class ResetHost final : public RenderHost
    {
    public:
        explicit ResetHost(EngineState& state) : s(state) {}
        void RunPendingReset() override
        {
            if (s.SampleCounter == resetAt && reset)
            {
                reset(s);
            }
        }
        bool QueryHostTempo(float&) override { return false; }

        EngineState& s;
        std::uint32_t resetAt = 0;
        std::function<void(EngineState&)> reset;
    };
    const auto newSettings = [](EngineState& e) {
        e.ChorusRate = 0.003f;
        e.ChorusDepth = 0.9f;
        e.ChorusLen = 300;
    };
    struct Case
    {
        const char* name;
        std::vector<int> bypassed; // blocks rendered while engine a is bypassed, from 50 on
        std::uint32_t resetAt;     // 0: settings change and switch at the next block start
        std::vector<int> after;    // blocks rendered after the switch
    };
    const Case cases[] = {
        // The last tick was at 144 and the switch comes at 150, read at 151 before the next.
        {"at a block start", {61, 39}, 0, {1}},
        // An active tick at 152 supersedes the one skipped at 144.
        {"at a block start just before a tick", {61, 40}, 0, {1}},
        // Housekeeping runs before the counter moves: the reset comes after the tick at 8192.
        {"by a program reset inside a block", {7950}, 8192, {195}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EngineState> engines[2] = {MakeEngine(), MakeEngine()};
        for (auto& e : engines)
        {
            e->ChorusRate = 0.05f;
            e->ChorusDepth = 0.5f;
            e->ChorusLen = 100;
            e->ChorusWet = 0.5f;
            e->ChorusDry = 0.5f;
        }
        EngineState& a = *engines[0];
        EngineState& b = *engines[1];
        ResetHost hostA(a);
        ResetHost hostB(b);
        // Both run their chorus for 6 ticks first.
        Render(a, hostA, 50);
        Render(b, hostB, 50);
        a.ChorusWet = 0.0f;
        std::vector<int> first = c.bypassed;
        if (c.resetAt != 0)
        {
            hostA.resetAt = c.resetAt;
            hostB.resetAt = c.resetAt;
            hostA.reset = [&](EngineState& e) {
                newSettings(e);
                e.ChorusWet = 0.5f;
            };
            hostB.reset = newSettings;
            first.insert(first.end(), c.after.begin(), c.after.end());
        }
        Render(a, hostA, first);
        Render(b, hostB, first);
        if (c.resetAt == 0)
        {
            newSettings(a);
            newSettings(b);
            a.ChorusWet = 0.5f;
            Render(a, hostA, c.after);
            Render(b, hostB, c.after);
        }
        ASSERT_EQ(a.SampleCounter, b.SampleCounter);
        for (int i = 0; i < kChorusTaps; ++i)
        {
            EXPECT_EQ(a.ChorusTap[i], b.ChorusTap[i]) << "tap " << i;
        }
    }
}

TEST(RenderLoop, RotationRunsTheCurrentHistoryPositionThrough1_0_2)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    const int expected[] = {1, 0, 2, 1, 0, 2, 1};
    std::vector<int> cur;
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        Render(*s, host, 1);
        cur.push_back(s->RotCur);
        EXPECT_EQ(s->RotCur, expected[i]);
        // The previous positions are those of the last two samples.
        if (i >= 1)
        {
            EXPECT_EQ(s->RotPrev1, cur[i - 1]);
        }
        if (i >= 2)
        {
            EXPECT_EQ(s->RotPrev2, cur[i - 2]);
        }
    }
}

TEST(RenderLoop, PitchComesFromWholeIncrementsSoNote57SoundsJustBelow110Hz)
{
    struct Case
    {
        float note;
        std::int32_t inc; // floor(65535 * 110 / 44100 * 2^((note - 57) / 12)), by hand
    };
    const Case cases[] = {{57.0f, 163}, {69.0f, 326}, {45.0f, 81}, {64.0f, 244}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        auto s = MakeEngine();
        FakeHost host(*s);
        Trigger(*s, 0, c.note, 1.0f);
        const Stereo out = Render(*s, host, 44100);
        EXPECT_EQ(s->OscInc[0][1], c.inc);

        // Period from the first and last rising zero crossings, interpolated.
        double first = -1.0;
        double lastCrossing = 0.0;
        int cycles = -1;
        for (std::size_t i = 1000; i < out.left.size(); ++i)
        {
            const double a = out.left[i - 1];
            const double b = out.left[i];
            if (a < 0.0 && b >= 0.0)
            {
                lastCrossing = static_cast<double>(i - 1) + a / (a - b);
                first = first < 0.0 ? lastCrossing : first;
                ++cycles;
            }
        }
        const double hz = cycles * 44100.0 / (lastCrossing - first);
        EXPECT_NEAR(hz, c.inc * 44100.0 / 65536.0, 0.01);
    }
}

TEST(RenderLoop, VelocityScalesAVoiceTwice)
{
    std::vector<double> level;
    for (float velocity : {1.0f, 0.5f})
    {
        auto s = MakeEngine();
        FakeHost host(*s);
        Trigger(*s, 0, 69.0f, velocity);
        const Stereo out = Render(*s, host, 4096);
        double sum = 0.0;
        for (std::size_t i = 1024; i < out.left.size(); ++i)
        {
            sum += std::fabs(Unclip(out.left[i]));
        }
        level.push_back(sum);
    }
    EXPECT_NEAR(level[1] / level[0], 0.25, 1e-4);
}

TEST(RenderLoop, PanSettlesAt045AndTheRightChannelRunsLateByTheSpread)
{
    for (int spread : {2, 100, 513})
    {
        SCOPED_TRACE(spread);
        auto s = MakeEngine();
        FakeHost host(*s);
        s->StereoDelay = spread;
        Trigger(*s, 0, 69.0f, 1.0f);
        const Stereo out = Render(*s, host, 4096);
        EXPECT_NEAR(s->Pan, 0.45f, 1e-6);
        EXPECT_NEAR(s->GainL, 0.9f, 1e-6);
        EXPECT_EQ(s->GainR, 1.0f);
        for (std::size_t i = 2048; i < out.left.size(); ++i)
        {
            // Left carries gain 0.9, right gain 1, spread samples later.
            ASSERT_NEAR(Unclip(out.right[i]), Unclip(out.left[i - spread]) / 0.9, 1e-5) << i;
        }
    }
}

TEST(RenderLoop, AReleasedVoiceStopsOnceItsRampsHaveRunDown)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    Trigger(*s, 0, 69.0f, 1.0f);
    Render(*s, host, 1000);
    s->Gate[0] = 0;
    int rendered = 0;
    for (int i = 0; i < 300; ++i)
    {
        const std::int32_t phase = s->OscPhase[0][1];
        Render(*s, host, 1);
        rendered += s->OscPhase[0][1] != phase ? 1 : 0;
    }
    // The fastest release steps 0.01 per sample: about 100 samples from a ramp of 1.
    EXPECT_NEAR(rendered, 100, 1);
    const Stereo after = Render(*s, host, 64);
    for (float x : after.left)
    {
        EXPECT_LT(std::fabs(x), 1e-12f);
    }
}

TEST(RenderLoop, EmptyAndNegativeBlocksRenderNothing)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    Trigger(*s, 0, 69.0f, 1.0f);
    float left[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    float right[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    for (int frames : {0, -1, std::numeric_limits<int>::min()})
    {
        SCOPED_TRACE(frames);
        RenderBlock(*s, host, left, right, frames);
        EXPECT_EQ(s->SampleCounter, 0u);
        EXPECT_TRUE(host.resets.empty());
        EXPECT_EQ(left[0], 7.0f);
        EXPECT_EQ(right[0], 7.0f);
        EXPECT_EQ(s->OscPhase[0][1], 0);
    }
}

TEST(RenderLoop, HousekeepingDerivesTheTempoSyncedValues)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    float* p = s->ParamValues;
    const auto entry = [](int index) { return static_cast<float>((index + 0.5) / 49.99); };
    p[Param::LfoPeriod(0)] = entry(36);     // 1 beat-table unit
    p[Param::LfoPeriod(1)] = entry(0);      // off
    p[Param::LfoSampleHold(0)] = entry(17); // 16
    p[Param::DelayLeftLength] = 0.0f;
    p[Param::DelayRightLength] = static_cast<float>(1.5 / 63.99); // one step
    p[Param::Release] = entry(14);          // 1
    p[Param::ArpLength] = entry(36);        // 1
    p[Param::ArpGate] = 0.5f;
    p[Param::OscPwmAmount[0]] = 0.3f;
    s->ShaperSel1 = 3;
    s->ShaperSel2 = 49;
    Render(*s, host, 1);

    // At 120 BPM and 44100 Hz a 1/32 beat is 1.875 * 44100 / 120.01 = 689.005 samples.
    EXPECT_EQ(s->TempoBpm, 120.0f);
    // Half of that per unit: 344.5025 samples, 65536 / 344.5025 + 1.
    EXPECT_NEAR(s->LfoInc[0], 191.2334f, 1e-3);
    EXPECT_EQ(s->LfoInc[1], 0.0f);
    EXPECT_EQ(s->LfoHoldLen[0], 172); // 16 * 344.5025 / 32 = 172.25
    EXPECT_EQ(s->DelayLenL, 1);
    EXPECT_EQ(s->DelayLenR, 690);
    // 1 / (30 * 44100 / 120.01 + 1)
    EXPECT_NEAR(s->ReleaseRate, 1.0 / 11025.08, 1e-9);
    EXPECT_EQ(s->StepLen, 5513); // 15 * 44100 / 120.01 + 1 = 5513.04
    EXPECT_EQ(s->ArpGateLen, 2756);
    EXPECT_EQ(s->ShaperOn[1], 1);
    EXPECT_EQ(s->ShaperOn[2], 0);
    EXPECT_EQ(s->PwmOn[1], 1);
    EXPECT_EQ(s->PwmOn[2], 0);

    // 20 BPM: the longest delay stops at 65000 samples, release entry 0 at the fastest rate.
    p[Param::Tempo] = 0.0f;
    p[Param::DelayLeftLength] = 1.0f;
    p[Param::Release] = 0.0f;
    Render(*s, host, 8192);
    EXPECT_EQ(s->TempoBpm, 20.0f);
    EXPECT_EQ(s->DelayLenL, 65000);
    EXPECT_EQ(s->ReleaseRate, 0.01f);
}

TEST(RenderLoop, HostTempoIsReadAtHousekeepingAndKeptWhenTheHostHasNone)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    s->HostTempo = 1;
    host.hostBpm = 97.5f;
    Render(*s, host, 8192);
    EXPECT_EQ(s->TempoBpm, 97.5f);
    host.tempoKnown = false;
    Render(*s, host, 8192);
    EXPECT_EQ(host.tempoQueries, 2);
    EXPECT_EQ(s->TempoBpm, 97.5f);
}

TEST(RenderLoop, SelectionsAndNotesBeyondTheirTablesStayInside)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    s->VolumeLfoSel = 10;
    s->PanLfoSel = 6;
    s->Filter1LfoSel = -1;
    s->AmpEnvSel = 10;
    s->FilterEnvSel1 = 9;
    s->ShaperEnvSel2 = 40;
    s->KeyScaleSel1 = 49;
    s->KeyScaleSel2 = 0;
    s->ShaperSel1 = 49;
    s->ShaperSel2 = 9;
    for (int l = 0; l < kNumLfos; ++l)
    {
        s->LfoAmpEnvSel[l] = 12;
    }
    for (int k = 1; k <= kOscCount; ++k)
    {
        s->OscWaveSel[k] = 49;
        CopyOscTable(*s, k);
        s->FmSourceSel[k] = 50;
        s->OscVolEnvSel[k] = 10;
        s->PitchEnvSel[k] = 10;
        s->FmEnvSel[k] = 40; // past the row: none
        s->OscAmpLfoSel[k] = 10;
        s->OscPitchLfoSel[k] = 49;
        s->OscVolumeGain[k] = 0.3f;
        s->ParamValues[Param::OscFmAmount[k - 1]] = 1.0f;
        s->OscCoarseTune[k] = 48.0f;
    }
    s->ParamValues[Param::Tempo] = 1.0f;
    // Arpeggiator octaves and sequencer notes reach past 128; the curve's row ends at 4096.
    Trigger(*s, 0, 200.0f, 1.0f);
    Trigger(*s, 1, 1000.0f, 1.0f);
    Trigger(*s, 2, -500.0f, 1.0f);
    const Stereo out = Render(*s, host, 2048);
    for (std::size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
    for (int v = 0; v < 3; ++v)
    {
        for (int k = 1; k <= kOscCount; ++k)
        {
            EXPECT_GE(s->OscInc[v][k], 0);
            EXPECT_LE(s->OscInc[v][k], 65535);
        }
    }
    EXPECT_EQ(s->FmActive[0], 1);
    EXPECT_EQ(s->VoiceAmpEnv[0], 0.0f); // selection 10 reads an output that stays 0
    EXPECT_EQ(s->KeyGain1[0], 1.0f); // selection 49 is none
    EXPECT_EQ(s->KeyGain2[0], 0.0f); // note 200 reads the row's last point
}

TEST(RenderLoop, CounterWrapsWithoutLeavingTheRings)
{
    auto s = MakeEngine();
    FakeHost host(*s);
    s->SampleCounter = 0xFFFFFFFFu - 40u;
    s->StereoDelay = 513;
    Trigger(*s, 0, 69.0f, 1.0f);
    const Stereo out = Render(*s, host, 100);
    EXPECT_EQ(host.resets, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(s->SampleCounter, 59u);
    for (float x : out.right)
    {
        ASSERT_TRUE(std::isfinite(x));
    }
}

} // namespace
