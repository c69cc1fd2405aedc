// The deferred program reset: what it applies, clears and rebuilds, program changes that
// arrive while it runs, and that it allocates nothing.
#include "PluginTestHost.h"
#include "plugin/engine/WaveTables.h"
#include "plugin/uPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The replaced operator delete frees what the replaced operator new took from malloc; the
// compiler cannot see that pairing where both are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{

// Counts allocations on any thread while armed.
std::atomic<bool> gCountAllocations{false};
// Grows only while gCountAllocations is set. The test zeroes it before arming, and it is atomic
// because other threads may allocate too.
std::atomic<int> gAllocations{0};

} // namespace

// Replaces the global operator for the whole test program. The standard array form forwards here,
// so new[] and the storage of standard containers are counted too.
void* operator new(std::size_t size)
{
    if (gCountAllocations)
    {
        ++gAllocations;
    }
    // malloc(0) may return null, but operator new must return a non-null pointer even for size 0,
    // so one byte is requested instead.
    if (void* p = std::malloc(size != 0 ? size : 1))
    {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may call this sized form when it knows the object's size. It has to release memory
// the same way as the unsized one, and free needs no size.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

constexpr int kBoundary = 8192; // samples between two chances for a reset
// Differs from both 44100 and 48000, so an engine that took its rate from this answer would show
// it in EngineSampleRate.
constexpr float kRateAnswer = 96000.0f;

// The host: answers the rate query with a rate it never set, and may switch programs from
// inside that query, as a host thread could at that moment.
struct ResetScript
{
    // Null while the fixture's plug-in is being constructed, so a rate query from the constructor
    // cannot switch programs.
    APlugin* plugin = nullptr;
    std::int32_t switchTo = -1; // program to switch to at the next rate query
    // Counts the queries of every plug-in that uses ResetHost, including those made by Applied.
    int rateQueries = 0;
};

// Global because the host callback is a plain function with no room for test data. SetUp and
// TearDown restore it, so nothing carries over between tests.
ResetScript gScript;

std::intptr_t ResetHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    switch (opcode)
    {
    case qv::vst2::audioMasterVersion:
        // Version 2.4 in the form VST 2 hosts report it.
        return 2400;
    case qv::vst2::audioMasterGetSampleRate:
        ++gScript.rateQueries;
        if (gScript.switchTo >= 0 && gScript.plugin != nullptr)
        {
            // The request is taken and cleared before setProgram runs, so the switch happens once,
            // even if a further rate query should follow.
            const std::int32_t program = gScript.switchTo;
            gScript.switchTo = -1;
            gScript.plugin->setProgram(program);
        }
        return static_cast<std::intptr_t>(kRateAnswer);
    default:
        return 0;
    }
}

// Values setParameter derives, compared between plug-ins.
std::vector<float> Derived(const EngineState& s)
{
    // Selectors and lengths are cast to float so that one vector comparison covers all values.
    std::vector<float> v = {s.MainGain,
                            static_cast<float>(s.Filter1TypeSel),
                            static_cast<float>(s.Filter2TypeSel),
                            s.Filter1FreqRaw,
                            s.Filter2FreqRaw,
                            s.Filter1Q,
                            s.DelayFeedbackGain,
                            s.DelayWet,
                            static_cast<float>(s.ChorusLen),
                            s.ChorusWet,
                            s.DistDrive,
                            s.DistWet,
                            static_cast<float>(s.AmpEnvSel),
                            s.GlideCoeff,
                            static_cast<float>(s.StereoDelay)};
    // Oscillator fields are indexed from 1 to kOscCount, while the LFO fields below start at 0.
    for (int k = 1; k <= kOscCount; ++k)
    {
        v.push_back(static_cast<float>(s.OscWaveSel[k]));
        v.push_back(s.OscVolumeGain[k]);
        v.push_back(s.OscCoarseTune[k]);
    }
    for (int l = 0; l < kNumLfos; ++l)
    {
        v.push_back(s.LfoDepth[l]);
        v.push_back(static_cast<float>(s.LfoWaveSel[l]));
    }
    return v;
}

class ResetEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the constructor runs, because that may already call the host.
        gScript = ResetScript{};
        plugin = std::make_unique<APlugin>(ResetHost);
        gScript.plugin = plugin.get();
    }

    // Runs before the fixture's members are destroyed, so a host call from the plug-in's
    // destructor finds no plug-in pointer and no pending switch.
    void TearDown() override { gScript = ResetScript{}; }

    void Render(int frames)
    {
        left.resize(static_cast<std::size_t>(frames));
        right.resize(static_cast<std::size_t>(frames));
        float* outputs[] = {left.data(), right.data()};
        plugin->processReplacing(nullptr, outputs, frames);
    }

    // A plug-in of its own that has applied program k.
    static std::unique_ptr<APlugin> Applied(std::int32_t k)
    {
        // ResetEngine is called directly, so the program is applied without rendering a sample.
        // This gives a reference for what the deferred reset should derive.
        auto other = std::make_unique<APlugin>(ResetHost);
        other->setProgram(k);
        other->ResetEngine();
        return other;
    }

    void HoldNotes()
    {
        // Six notes a fourth apart, 48 to 73, with no note-off, so they are still held when a test
        // triggers the reset.
        EventList notes({{0x90, 48, 100}, {0x90, 53, 100}, {0x90, 58, 100},
                         {0x90, 63, 100}, {0x90, 68, 100}, {0x90, 73, 100}});
        plugin->processEvents(notes.list());
    }

    std::unique_ptr<APlugin> plugin;
    std::vector<float> left;
    std::vector<float> right;
};

} // namespace

// Program 3 is chosen before the render and program 5 from within the rate query of the reset that
// applies 3. The test then checks the stored values, the values the host sees and the values the
// engine derived, and lets a second reset catch up.
TEST_F(ResetEngineTest, ProgramChangeFromInsideTheResetIsKeptApartAndAppliedAtTheNext)
{
    Render(1); // the constructor's reset
    std::vector<std::vector<float>> stored;
    for (const auto& program : plugin->Programs)
    {
        // Copies all kParamSlots values of a program, not just the live ones, so a stray write to
        // any slot is noticed later.
        stored.emplace_back(program->Params, program->Params + kParamSlots);
    }

    plugin->setProgram(3);
    gScript.switchTo = 5;
    // One sample has been rendered, so these 8192 contain exactly one further chance for a reset.
    // Program 5 must still be waiting when the call returns.
    Render(kBoundary);
    // Still 5 here would mean that the reset never queried the host, and the checks below would
    // say nothing about a switch in mid-reset.
    ASSERT_EQ(gScript.switchTo, -1) << "the reset asked for the rate";

    // No program took another's values.
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::memcmp(plugin->Programs[k]->Params, stored[k].data(),
                              sizeof(float) * kParamSlots),
                  0);
    }
    // The host and the engine's direct readers see the second program; the reset that ran
    // applied the first; the second is still pending.
    EXPECT_EQ(plugin->getProgram(), 5);
    EXPECT_EQ(plugin->ParamsDirty.load(), 1);
    for (int i = 0; i < kLiveParams; ++i)
    {
        ASSERT_EQ(plugin->ParamValues[i], plugin->Programs[5]->Params[i]) << i;
    }
    // The reference plug-ins share the host callback, but switchTo is already -1, so their own
    // rate queries change nothing in the plug-in under test.
    const auto three = Applied(3);
    const auto five = Applied(5);
    // If both programs derived the same values, the next comparison could not tell which one was
    // applied.
    ASSERT_NE(Derived(*three), Derived(*five));
    EXPECT_EQ(Derived(*plugin), Derived(*three));

    // The next chance for a reset picks up program 5. No new switch is scripted, so nothing is
    // left pending afterwards.
    Render(kBoundary);
    EXPECT_EQ(plugin->ParamsDirty.load(), 0);
    EXPECT_EQ(Derived(*plugin), Derived(*five));
    EXPECT_EQ(std::memcmp(plugin->Programs[5]->Params, stored[5].data(),
                          sizeof(float) * kParamSlots),
              0);
}

// Every checked field is first given a value that differs from the one a reset leaves, so each
// later check proves that the reset wrote it.
TEST_F(ResetEngineTest, ResetTakesTheRateTheHostLastSetAndClearsThePlayingState)
{
    Render(1);
    plugin->dispatcher(qv::vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(plugin->EngineSampleRate, 44100.0f) << "a new rate waits for a reset";

    HoldNotes();
    // With the first sample this makes 4001, short of the next chance for a reset, so the notes
    // are still sounding when the state is altered.
    Render(4000);
    plugin->CC1Scale = 0.3f;
    plugin->CC2Scale = 0.4f;
    plugin->CC3Scale = 0.5f;
    plugin->CCPan = 0.6f;
    // The rotation 2, 0, 1 is a valid order but not the starting one, which is 0, 1, 2.
    plugin->RotCur = 2;
    plugin->RotPrev1 = 0;
    plugin->RotPrev2 = 1;
    plugin->CurVoice = 4;
    plugin->SeqNotesChanged = 0;
    plugin->RedrawCountdown = 0;
    for (FilterSlot& slot : plugin->Slots)
    {
        std::fill(std::begin(slot.BiquadX), std::end(slot.BiquadX), 0.25f);
        std::fill(std::begin(slot.BiquadY), std::end(slot.BiquadY), 0.25f);
        slot.LadderOldX = slot.LadderY1 = slot.LadderY2 = slot.LadderY3 = slot.LadderY4 = 0.25f;
    }
    for (int v = 0; v < kClearedVoices; ++v)
    {
        std::fill(std::begin(plugin->EnvPos[v]), std::end(plugin->EnvPos[v]), 7.0f);
        std::fill(std::begin(plugin->LfoPhase[v]), std::end(plugin->LfoPhase[v]), 7);
    }
    std::fill(std::begin(plugin->DelayLineL), std::end(plugin->DelayLineL), 0.25f);
    std::fill(std::begin(plugin->DelayLineR), std::end(plugin->DelayLineR), 0.25f);
    std::fill(std::begin(plugin->ChorusRing), std::end(plugin->ChorusRing), 0.25f);
    std::fill(std::begin(plugin->StereoRing), std::end(plugin->StereoRing), 0.25f);
    // Shows that a note really was held, without which the cleared gates below would mean nothing.
    ASSERT_EQ(plugin->Gate[0], 1);

    // The same program again, so that no filter type changes and clears a history itself.
    gScript.rateQueries = 0;
    plugin->setProgram(0);
    // Called directly, so no sample is rendered between the reset and the checks that could change
    // the state again.
    plugin->ResetEngine();

    // The host is asked once, but its answer of 96000 is not used: the rate set through the
    // dispatcher wins.
    EXPECT_EQ(gScript.rateQueries, 1);
    EXPECT_EQ(plugin->EngineSampleRate, 48000.0f);
    EXPECT_FLOAT_EQ(plugin->NoteScale, 0.00229166667f); // 110 Hz at 48 kHz
    for (int v = 0; v < 8; ++v)
    {
        EXPECT_EQ(plugin->Gate[v], 0) << v;
    }
    EXPECT_EQ(plugin->CurVoice, 0);
    EXPECT_EQ(plugin->VoiceCount, kEngineVoices);
    for (float scale : {plugin->CC1Scale, plugin->CC2Scale, plugin->CC3Scale})
    {
        EXPECT_EQ(scale, 1.0f);
    }
    EXPECT_EQ(plugin->CCPan, 0.0f);
    EXPECT_EQ(plugin->RotCur, 0);
    EXPECT_EQ(plugin->RotPrev1, 1);
    EXPECT_EQ(plugin->RotPrev2, 2);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 1);
    EXPECT_EQ(plugin->RedrawCountdown.load(), 2);
    EXPECT_EQ(plugin->ParamsDirty.load(), 0);

    auto zero = [](float x) { return x == 0.0f; };
    EXPECT_TRUE(std::all_of(std::begin(plugin->DelayLineL), std::end(plugin->DelayLineL), zero));
    EXPECT_TRUE(std::all_of(std::begin(plugin->DelayLineR), std::end(plugin->DelayLineR), zero));
    // Only the first kEffectRingsCleared entries of these two rings are checked, whereas the delay
    // lines are checked in full.
    EXPECT_TRUE(std::all_of(plugin->ChorusRing, plugin->ChorusRing + kEffectRingsCleared, zero));
    EXPECT_TRUE(std::all_of(plugin->StereoRing, plugin->StereoRing + kEffectRingsCleared, zero));
    for (int slot = 0; slot < kNumFilterSlots; ++slot)
    {
        SCOPED_TRACE(slot);
        const FilterSlot& f = plugin->Slots[slot];
        // The distortion's tone filter keeps its history.
        const float expected = slot == kDistToneSlot ? 0.25f : 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(f.BiquadX[i], expected);
            EXPECT_EQ(f.BiquadY[i], expected);
        }
        for (float stage : {f.LadderOldX, f.LadderY1, f.LadderY2, f.LadderY3, f.LadderY4})
        {
            EXPECT_EQ(stage, expected);
        }
    }
    for (int v = 0; v < kClearedVoices; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_TRUE(std::all_of(std::begin(plugin->EnvPos[v]), std::end(plugin->EnvPos[v]), zero));
        EXPECT_TRUE(std::all_of(std::begin(plugin->LfoPhase[v]), std::end(plugin->LfoPhase[v]),
                                [](std::int32_t x) { return x == 0; }));
    }
}

// Draws the same user wave differently in two programs, then switches between them with different
// EditorClosed values. The wave table, the shaper curve and the oscillator tables must follow each
// time.
TEST_F(ResetEngineTest, UserWavesFollowEveryResetWhetherOrNotTheEditorIsOpen)
{
    struct Point
    {
        float time;
        float level;
        float curve;
    };
    // Wave1 drawn differently in two programs; every oscillator of both plays it.
    auto draw = [this](int k, std::initializer_list<Point> points) {
        // Writes into the stored program, bypassing setParameter, so the engine takes the values
        // up only when that program is selected and a reset applies it.
        float* p = plugin->Programs[k]->Params;
        const int shape = kFirstUserWaveShape;
        int i = 0;
        for (const Point& point : points)
        {
            p[Param::PointTime(shape, i)] = point.time;
            p[Param::PointLevel(shape, i)] = point.level;
            p[Param::PointCurve(shape, i)] = point.curve;
            ++i;
        }
        // The index of the last point is stored, not the number of points: three points give 2.
        p[Param::ShapeLastPoint(shape)] = EncodePointIndex(i - 1);
        for (int osc = 0; osc < kOscCount; ++osc)
        {
            p[Param::OscWave[osc]] = EncodeWave(kFirstUserWaveTable);
        }
    };
    draw(4, {{0.0f, 0.2f, 0.8f}, {0.5f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.3f}});
    draw(6, {{0.0f, 0.9f, 0.5f}, {1.0f, 0.4f, 0.5f}});

    struct Case
    {
        const char* name;
        std::uint8_t editorClosed;
        std::int32_t program;
        float first;  // table position 0: 2 x level of point 0 - 1
        float middle; // position 32767, where the first program's second point lies
        float last;   // position 65535: 2 x level of the last point - 1
    };
    // Program 4 has levels 0.2, 1 and 0, which give -0.6, 1 and -1. Program 6 falls straight from
    // 0.9 to 0.4, so position 32767 has level 0.9 - 0.5 x 32767 / 65535 = 0.6500038 and table
    // value 0.3000076.
    const Case cases[] = {
        {"editor never opened", 0, 4, -0.6f, 1.0f, -1.0f},
        {"editor closed", 1, 6, 0.8f, 0.30000764f, -0.2f},
        {"editor closed, back again", 1, 4, -0.6f, 1.0f, -1.0f},
    };
    // The cases share one plug-in and their order matters: the last returns to program 4 to show
    // that the table of program 6 does not remain.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        plugin->EditorClosed = c.editorClosed;
        plugin->setProgram(c.program);
        Render(kBoundary);
        ASSERT_EQ(plugin->ParamsDirty.load(), 0);
        const float* table = plugin->WaveTable[kFirstUserWaveTable];
        EXPECT_NEAR(table[0], c.first, 1e-6f);
        EXPECT_NEAR(table[32767], c.middle, 1e-6f);
        EXPECT_NEAR(table[65535], c.last, 1e-6f);
        // The shaper curve maps the wave onto 0..1: the first level.
        EXPECT_NEAR(plugin->ShaperCurves[0][0], (c.first + 1.0f) / 2.0f, 1e-4f);
        for (int osc = 1; osc <= kOscCount; ++osc)
        {
            for (int k = 0; k < kOscTableLength; ++k)
            {
                // The oscillator table takes every 16th entry of the wave unchanged, so entry 100
                // must equal entry 1600 exactly.
                ASSERT_EQ(plugin->OscTable[osc][k], table[16 * k]) << osc << " " << k;
            }
        }
    }
}

// Held notes keep the voices busy, and two changes in a row show that neither the first nor a
// following reset allocates.
TEST_F(ResetEngineTest, ProgramChangeOnTheAudioThreadAllocatesNothing)
{
    Render(1);
    HoldNotes();
    Render(512);
    for (std::int32_t program : {7, 3})
    {
        SCOPED_TRACE(program);
        plugin->setProgram(program);
        // The buffers are sized before counting starts, so their own allocations stay out of the
        // result.
        left.assign(kBoundary, 0.0f);
        right.assign(kBoundary, 0.0f);
        float* outputs[] = {left.data(), right.data()};
        gAllocations = 0;
        // Counting covers the render call alone. It ends before the expectations, whose reporting
        // may allocate.
        gCountAllocations = true;
        plugin->processReplacing(nullptr, outputs, kBoundary);
        gCountAllocations = false;
        // Proves that the reset ran within the counted call. Otherwise a count of zero would say
        // nothing about it.
        EXPECT_EQ(plugin->ParamsDirty.load(), 0);
        EXPECT_EQ(gAllocations.load(), 0);
    }
}
