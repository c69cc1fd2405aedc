// The arpeggiator and sequencer clocks on their own: note orders, octaves, gate length, step
// timing, voice starts, slides and rests, step notes, lanes, and counts no menu writes.
#include "plugin/engine/Clocks.h"
#include "plugin/engine/EngineState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace
{

// The VoiceModeSel values under which the arpeggiator and the sequencer advance. A clock holds its
// counter while the mode is the other's.
constexpr std::int32_t kArpMode = 3;
constexpr std::int32_t kSeqMode = 4;

// What one step left on the voice it started.
struct Step
{
    int sample; // samples since the clock started, 0 for the first
    int voice;
    // For the arpeggiator this includes the octave shift, while held keeps the plain note: 60
    // played an octave up gives 72 here and 60 there.
    float target;
    std::int32_t held;
};

// An engine state with six voices and 10-sample steps, driven as the render loop drives the
// clocks. Each case takes a fresh one.
class Rig
{
public:
    // A gate length equal to the step length keeps a voice open until the next step takes over, so
    // cases that ignore gating see no gap.
    Rig()
    {
        s.VoiceCount = kEngineVoices;
        s.StepLen = 10;
        s.ArpGateLen = 10;
        s.ArpOctaveCount = 1;
        // The fixed seed makes the random mode repeat from run to run.
        RandomSeed(s.Random, 12345u);
        for (int t = 0; t < kSeqSteps; ++t)
        {
            // Step t holds note 40 + t, so a pitch names its step: 47 can only come from step 7.
            s.ParamValues[Param::StepNote(t)] = EncodeNote(40 + t);
            s.ParamValues[Param::StepOn(t)] = kStepSwitchOnValue;
        }
    }

    // As MIDI intake leaves the arpeggiator after the notes went down in one block.
    void HoldNotes(const std::vector<float>& notes)
    {
        // Index, octave and up-down position are left alone here. The order cases rely on a fresh
        // Rig having them at 0.
        s.VoiceModeSel = kArpMode;
        s.ArpCount = 0;
        for (float n : notes)
        {
            s.ArpNotes[s.ArpCount++] = n;
        }
        s.ArpRunning = 1;
        // With -1 the very next Tick starts a step, which Run reports as sample 0.
        s.ArpCounter = -1;
    }

    // As MIDI intake starts the sequencer.
    void StartSequencer()
    {
        s.VoiceModeSel = kSeqMode;
        // A step moves to the next voice before it starts, so the first one sounds on voice 1.
        s.CurVoice = 0;
        s.SeqRunning = 1;
        s.SeqCounter = -1;
        // The step number also moves before it is played, so step 1 is heard first and step 0 only
        // after the wrap.
        s.SeqStep = 0;
    }

    // One sample as the render loop runs it.
    void Tick() { RunClocks(s); }

    // Runs samples and records every voice start, found by the de-click the start sets.
    std::vector<Step> Run(int samples)
    {
        std::vector<Step> steps;
        for (int i = 0; i < samples; ++i)
        {
            Tick();
            for (int v = 0; v < kVoiceRoom; ++v)
            {
                // 500 is the value a voice start writes. A case may park another number here, as
                // the slide case does with 123, without it being taken for a start.
                if (s.Declick[v] == 500.0f)
                {
                    steps.push_back({i, v, s.TargetNote[v], s.HeldNote[v]});
                    // Clearing the mark keeps the same start from being recorded again on the next
                    // sample. It also means that Run alters the state it observes.
                    s.Declick[v] = 0.0f;
                }
            }
        }
        return steps;
    }

    // The pitches of the next count steps.
    std::vector<float> Targets(int count)
    {
        std::vector<float> notes;
        // Yields count pitches only if each step starts a voice; a sequencer slide starts none and
        // would leave the list shorter.
        for (const Step& step : Run(count * s.StepLen))
        {
            notes.push_back(step.target);
        }
        return notes;
    }

    // Gate holds 0 or 1, so the sum is the number of open voices.
    int GatedVoices() const
    {
        int gated = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            gated += s.Gate[v];
        }
        return gated;
    }

private:
    // Declared first: s refers to it. Too large for the stack.
    std::unique_ptr<EngineState> state_ = std::make_unique<EngineState>();

public:
    EngineState& s = *state_;
};

// Plays each order long enough to pass its wrap and compares the whole pitch sequence, so a wrong
// turn at either end or a late octave change shows.
TEST(ArpeggiatorClock, PlaysEachModesOrderOverTheHeldNotes)
{
    // Each step first moves the position, from position 0, octave 0 and up-down position 0.
    const struct Case
    {
        const char* name;
        // 0 is up, 1 down, 2 up and down. The last has a cycle of 2n - 2 steps that plays both
        // ends once: for 60, 64, 67 it is 67, 64, 60, 64, and the first move, to position 1, gives
        // 64.
        std::int32_t mode;
        // The octave moves on when the index arrives at 0, in either direction. Down over two
        // octaves thus plays 67, 64, then 60 + 12 = 72, 79, 76, and returns to 60. A single note
        // changes octave on each step.
        std::int32_t octaves;
        std::vector<float> held;
        std::vector<float> played;
    } cases[] = {
        {"up", 0, 1, {60, 64, 67}, {64, 67, 60, 64, 67, 60, 64}},
        {"up, two octaves", 0, 2, {60, 64, 67}, {64, 67, 72, 76, 79, 60, 64, 67, 72}},
        {"down", 1, 1, {60, 64, 67}, {67, 64, 60, 67, 64, 60}},
        {"down, two octaves", 1, 2, {60, 64, 67}, {67, 64, 72, 79, 76, 60, 67}},
        {"up and down, three", 2, 1, {60, 64, 67}, {64, 60, 64, 67, 64, 60, 64, 67}},
        {"up and down, four", 2, 1, {60, 62, 64, 65}, {64, 62, 60, 62, 64, 65, 64, 62}},
        {"up and down, two", 2, 1, {60, 67}, {60, 67, 60, 67}},
        {"single note", 0, 1, {60}, {60, 60, 60}},
        {"single note, three octaves", 0, 3, {60}, {72, 84, 60, 72}},
        {"single note, up and down", 2, 2, {60}, {72, 60, 72}},
        {"arrival order, not pitch", 0, 1, {67, 60, 64}, {60, 64, 67, 60}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        // HoldNotes touches neither the order nor the octave count, so setting them before it is
        // enough.
        r.s.ArpModeSel = c.mode;
        r.s.ArpOctaveCount = c.octaves;
        r.HoldNotes(c.held);
        EXPECT_EQ(r.Targets(static_cast<int>(c.played.size())), c.played);
    }
}

TEST(ArpeggiatorClock, RandomDrawsOncePerStepAndStaysInTheList)
{
    Rig r;
    r.HoldNotes({60, 64, 67, 71});
    r.s.ArpModeSel = 3;
    // The seed is followed alongside the engine's, to count the draws as well as to check the
    // notes.
    std::uint32_t seed = r.s.Random.Seed;
    std::set<float> seen;
    for (int i = 0; i < 200; ++i)
    {
        // One step length per pass contains exactly one step, so the seed can be compared after
        // each.
        const std::vector<Step> steps = r.Run(r.s.StepLen);
        ASSERT_EQ(steps.size(), 1u);
        // The generator's own step, wrapping at 2^32. A second draw, or none, in a step would make
        // the two seeds part.
        seed = seed * 134775813u + 1u;
        ASSERT_EQ(r.s.Random.Seed, seed);
        ASSERT_GE(r.s.ArpIndex, 0);
        ASSERT_LT(r.s.ArpIndex, 4);
        seen.insert(steps[0].target);
    }
    // With one octave the pitches are the held notes themselves; 200 draws from the fixed seed
    // must reach all four.
    EXPECT_EQ(seen, (std::set<float>{60, 64, 67, 71}));
}

TEST(ArpeggiatorClock, StepsEveryStepLengthOnTheNextVoice)
{
    Rig r;
    r.HoldNotes({60, 64, 67});
    r.s.StepLen = 7;
    // Starting at voice 4 makes the second step wrap from voice 5 to 0.
    r.s.CurVoice = 4;
    const std::vector<Step> steps = r.Run(7 * 8);
    ASSERT_EQ(steps.size(), 8u);
    const int voices[] = {5, 0, 1, 2, 3, 4, 5, 0};
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        EXPECT_EQ(steps[i].sample, static_cast<int>(7 * i)) << i;
        EXPECT_EQ(steps[i].voice, voices[i]) << i;
    }

    // The octave goes into the pitch, not the held note; the released voice stops gliding.
    r.s.ArpOctaveCount = 2;
    // The voice of the last step. Its gate is still open, because the gate length of 10 outlasts
    // the 7-sample step; it is the next step that releases it.
    const int released = r.s.CurVoice;
    // A pitch far from the target, so the check below can tell that the release moved it there.
    r.s.GlideNote[released] = 3.0f;
    const std::vector<Step> next = r.Run(7);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(r.s.Gate[released], 0);
    EXPECT_EQ(r.s.GlideNote[released], r.s.TargetNote[released]);
    // Eight steps over three notes left the index at 2. This step wraps it to 0 and raises the
    // octave: 60 + 12 = 72.
    EXPECT_EQ(next[0].target, 72.0f);
    EXPECT_EQ(next[0].held, 60);
}

TEST(ArpeggiatorClock, GateStaysOpenForItsLength)
{
    const struct Case
    {
        const char* name;
        // A length of g keeps the gate open for g + 1 samples, cut off by the step: 3 opens
        // samples 0 to 3, which is four, while 10 is held to the 10 samples of the step.
        std::int32_t gateLen;
        int open; // samples of each 10-sample step with the gate on
    } cases[] = {
        {"gate 0: the step's own sample", 0, 1},
        {"gate 0.3", 3, 4},
        {"gate 0.5", 5, 6},
        {"gate 0.9", 9, 10},
        {"gate 1: the whole step", 10, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        r.HoldNotes({60, 64});
        r.s.ArpGateLen = c.gateLen;
        for (int step = 0; step < 3; ++step)
        {
            int open = 0;
            for (int i = 0; i < r.s.StepLen; ++i)
            {
                r.Tick();
                // With at most one voice open, adding the gate count per sample gives the number
                // of open samples.
                ASSERT_LE(r.GatedVoices(), 1);
                open += r.GatedVoices();
            }
            EXPECT_EQ(open, c.open) << "step " << step;
        }
    }
}

// Fills the voice about to start with leftovers, takes one step in each mode, and checks what the
// start cleared, carried or kept.
TEST(Clocks, VoiceStartClearsPhasesAndEnvelopesAndCarriesOrResetsTheLfos)
{
    for (const std::int32_t reset : {0, 1})
    {
        for (const std::int32_t mode : {kArpMode, kSeqMode})
        {
            SCOPED_TRACE(::testing::Message() << "reset " << reset << ", mode " << mode);
            Rig r;
            EngineState& s = r.s;
            s.LfoKeyResetOn = reset;
            // The LFO phases are carried from PrevVoice, not from CurVoice. Voice 3 is neither the
            // current voice 0 nor the voice 1 that starts.
            s.PrevVoice = 3;
            for (int l = 0; l < kNumLfos; ++l)
            {
                // Each LFO gets its own number, so phases copied to the wrong LFO would show. The
                // 7 in voice 1 separates a real copy from phases left alone.
                s.LfoPhase[3][l] = 1000 + l;
                s.LfoPhase[1][l] = 7;
            }
            for (int k = 0; k < kOscRoom; ++k)
            {
                s.OscPhase[1][k] = 99;
            }
            for (int e = 0; e < kEnvPosRoom; ++e)
            {
                s.EnvPos[1][e] = 55.0f;
            }
            if (mode == kArpMode)
            {
                r.HoldNotes({60});
            }
            else
            {
                r.StartSequencer();
            }
            r.Tick();
            // The set-up went into voice 1, so the checks below mean nothing if another voice
            // started.
            ASSERT_EQ(s.CurVoice, 1);
            EXPECT_EQ(s.Declick[1], 500.0f);
            for (int k = 0; k < kOscRoom; ++k)
            {
                EXPECT_EQ(s.OscPhase[1][k], 0) << k;
            }
            for (int e = 0; e < kEnvPosRoom; ++e)
            {
                EXPECT_EQ(s.EnvPos[1][e], 0.0f) << e;
            }
            for (int l = 0; l < kNumLfos; ++l)
            {
                // With reset on, the phases start at 0; with it off, LFO 0 takes over 1000, LFO 1
                // takes 1001, and so on.
                EXPECT_EQ(s.LfoPhase[1][l], reset == 1 ? 0 : 1000 + l) << l;
            }
        }
    }
}

TEST(Clocks, PauseOutsideTheirModeAndAnEmptyListTakesNoStep)
{
    Rig r;
    r.HoldNotes({60, 64});
    // Steps fall on samples 0, 10 and 20, so this stops in the middle of the third.
    r.Run(25);
    const std::int32_t index = r.s.ArpIndex;
    const std::int32_t counter = r.s.ArpCounter;

    r.s.VoiceModeSel = kSeqMode; // and the sequencer does not run
    EXPECT_TRUE(r.Run(50).empty());
    // The pause keeps the counter where it was and does not rewind it, so the arpeggio resumes in
    // mid-step.
    EXPECT_EQ(r.s.ArpCounter, counter);
    r.s.VoiceModeSel = kArpMode;
    // Ten samples from mid-step finish the old step and start exactly one new one.
    EXPECT_EQ(r.Run(10).size(), 1u);
    // With two notes held, a single step has to change the index.
    EXPECT_NE(r.s.ArpIndex, index);

    // Controller 126 empties the list; a running flag left set steps through nothing.
    for (int v = 0; v < kEngineVoices; ++v)
    {
        // Gates still open from the run above would hide whether the empty list opens one.
        r.s.Gate[v] = 0;
    }
    r.s.ArpCount = 0;
    r.s.ArpCounter = -1;
    EXPECT_TRUE(r.Run(50).empty());
    EXPECT_EQ(r.GatedVoices(), 0);

    // The sequencer is set running, then the mode is taken from it. The arpeggiator's list is
    // still empty, so any start would have to be the sequencer's.
    r.StartSequencer();
    r.s.VoiceModeSel = kArpMode;
    EXPECT_TRUE(r.Run(50).empty());
    // Still at its starting value: the sequencer clock did not advance at all.
    EXPECT_EQ(r.s.SeqCounter, -1);
}

// Puts counters, positions and sizes out of range and requires that steps still happen, on voices
// and positions within their bounds.
TEST(Clocks, CountsNoMenuWritesStayInsideTheListsAndVoices)
{
    const struct Case
    {
        const char* name;
        // Overrides the three notes held: 500 goes past kArpNoteRoom, and 1 or 2 makes the list
        // shorter than what was stored.
        std::int32_t count;
        std::int32_t index;
        std::int32_t upDown;
        std::int32_t mode;
        std::int32_t octaves;
        // Neither 0 nor a number past kEngineVoices may stop the steps or send one to a voice
        // outside the range.
        std::int32_t voiceCount;
        std::int32_t curVoice;
        std::int32_t prevVoice;
        // Steps must still come with a length of 0 or below, where a wait for the counter to equal
        // it might not end.
        std::int32_t stepLen;
    } cases[] = {
        {"count past the room", 500, 300, 0, 0, 1, 6, 0, 0, 10},
        {"stale index, down", 3, 40, 0, 1, 1, 6, 0, 0, 10},
        {"negative index, up", 3, -7, 0, 0, 1, 6, 0, 0, 10},
        {"stale up-down position", 3, 0, 57, 2, 1, 6, 0, 0, 10},
        {"negative up-down position", 3, 0, -9, 2, 1, 6, 0, 0, 10},
        {"stale index, single note", 1, 5, 0, 0, 1, 6, 0, 0, 10},
        {"no octaves", 2, 0, 0, 0, 0, 6, 0, 0, 10},
        {"no voices yet", 2, 0, 0, 0, 1, 0, 0, 0, 10},
        {"voice count past the voices", 2, 0, 0, 0, 1, 21, 0, 0, 10},
        {"voice past the voices", 2, 0, 0, 0, 1, 6, 17, 40, 10},
        {"negative voice", 2, 0, 0, 0, 1, 6, -3, -3, 10},
        {"step length 0", 2, 0, 0, 0, 1, 6, 0, 0, 0},
        {"negative step length", 2, 0, 0, 0, 1, 6, 0, 0, -5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        EngineState& s = r.s;
        r.HoldNotes({60, 64, 67});
        // These writes follow HoldNotes, which sets the count itself and would undo them.
        s.ArpCount = c.count;
        s.ArpIndex = c.index;
        s.ArpUpDown = c.upDown;
        s.ArpModeSel = c.mode;
        s.ArpOctaveCount = c.octaves;
        s.VoiceCount = c.voiceCount;
        s.CurVoice = c.curVoice;
        s.PrevVoice = c.prevVoice;
        s.StepLen = c.stepLen;
        const std::vector<Step> steps = r.Run(40);
        EXPECT_FALSE(steps.empty());
        EXPECT_GE(s.ArpIndex, 0);
        // The bound is the smaller of the count and the room: 3 for a count of 3, kArpNoteRoom for
        // 500.
        EXPECT_LT(s.ArpIndex, c.count < kArpNoteRoom ? c.count : kArpNoteRoom);
        EXPECT_GE(s.ArpOctave, 0);
        // Holds for each octave count in the table, 0 included.
        EXPECT_LT(s.ArpOctave, 4);
        for (const Step& step : steps)
        {
            EXPECT_GE(step.voice, 0);
            EXPECT_LT(step.voice, kEngineVoices);
        }
    }

    Rig r;
    r.StartSequencer();
    // StartSequencer zeroes the voice and the step, so the stray values are written after it.
    r.s.CurVoice = 19;
    r.s.SeqStep = 200;
    r.s.VoiceCount = 21;
    const std::vector<Step> steps = r.Run(30);
    // 30 samples of 10-sample steps make three starts; Rig switches the steps on and none of them
    // slides.
    ASSERT_EQ(steps.size(), 3u);
    for (const Step& step : steps)
    {
        EXPECT_LT(step.voice, kEngineVoices);
    }
    EXPECT_GE(r.s.SeqStep, 0);
    EXPECT_LT(r.s.SeqStep, kSeqSteps);
}

TEST(SequencerClock, StepsStartAtStepOneAndWrapFromFifteenToZero)
{
    Rig r;
    r.StartSequencer();
    // 18 steps go past the wrap: entry 14 is step 15, entry 15 is step 0 and entry 17 is step 2.
    const std::vector<Step> steps = r.Run(18 * r.s.StepLen);
    ASSERT_EQ(steps.size(), 18u);
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE(i);
        const int step = static_cast<int>((i + 1) % 16);
        EXPECT_EQ(steps[i].sample, static_cast<int>(i) * r.s.StepLen);
        EXPECT_EQ(steps[i].target, static_cast<float>(40 + step));
        EXPECT_EQ(steps[i].held, 40 + step);
        // Voices turn over every 6 steps and notes every 16, so the two are checked with separate
        // remainders.
        EXPECT_EQ(steps[i].voice, static_cast<int>((i + 1) % 6));
    }
    // Only the newest voice is gated, and it does not glide.
    EXPECT_EQ(r.GatedVoices(), 1);
    EXPECT_EQ(r.s.Gate[r.s.CurVoice], 1);
    EXPECT_EQ(r.s.GlideNote[r.s.CurVoice], r.s.TargetNote[r.s.CurVoice]);
}

TEST(SequencerClock, RestsStartReleasedAndSlidesGlideWithoutATrigger)
{
    const struct Case
    {
        const char* name;
        // Half and above counts as on, and the same threshold applies to slide. 0.499 lies just
        // under it.
        float on;
        // A slide overrides the switch: with the step off it still keeps the voice sounding.
        float slide;
        // A rest also starts a voice, the next one, but leaves its gate closed. Only a slide stays
        // on the current voice.
        bool starts;
        bool gated;
    } cases[] = {
        {"on at half", 0.5f, 0.0f, true, true},
        {"rest just below half", 0.499f, 0.0f, true, false},
        {"rest at 0", 0.0f, 0.0f, true, false},
        {"slide", 1.0f, 0.5f, false, true},
        {"slide with the step off", 0.0f, 1.0f, false, true},
        {"slide just below half is a step", 1.0f, 0.499f, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        EngineState& s = r.s;
        // Step 2 is the second step heard, since the sequencer begins with step 1.
        s.ParamValues[Param::StepOn(2)] = c.on;
        s.ParamValues[Param::StepSlide(2)] = c.slide;
        r.StartSequencer();
        r.Run(s.StepLen); // step 1 sounds on voice 1
        ASSERT_EQ(s.CurVoice, 1);
        // Not the 500 of a start, so Run ignores it, and a slide has to leave it as it is.
        s.Declick[1] = 123.0f;
        s.GlideNote[1] = 40.5f; // still gliding
        // One sample is enough: it is the first of step 2, where the voice is chosen and started
        // or slid.
        EXPECT_EQ(r.Run(1).size(), c.starts ? 1u : 0u);
        const int v = s.CurVoice;
        EXPECT_EQ(v, c.starts ? 2 : 1);
        EXPECT_EQ(s.Gate[v], c.gated ? 1 : 0);
        EXPECT_EQ(s.TargetNote[v], 42.0f);
        if (!c.starts)
        {
            EXPECT_EQ(s.Declick[1], 123.0f);
            // The slide begins at step 1's full pitch, 41, and drops the unfinished 40.5; the new
            // target is 42.
            EXPECT_EQ(s.GlideNote[1], 41.0f); // from the note it was gliding to
            // The held note stays that of the step which started the voice.
            EXPECT_EQ(s.HeldNote[1], 41);
        }
    }
}

TEST(SequencerClock, EveryStoredNotePlaysAsItself)
{
    // 200 x the stored note / 200 of 53, 59, 105, 106, 117 and 118 lands just below the note.
    for (int note = 0; note <= 127; ++note)
    {
        // A fresh Rig for each note, so that the single Tick below plays step 1 on voice 1.
        Rig r;
        // Stored as a float, 53 / 200 comes back as about 52.999997 when multiplied by 200, and
        // plain truncation would play 52.
        r.s.ParamValues[Param::StepNote(1)] = static_cast<float>(note / 200.0);
        r.StartSequencer();
        r.Tick();
        EXPECT_EQ(r.s.TargetNote[1], static_cast<float>(note)) << note;
        EXPECT_EQ(r.s.HeldNote[1], note) << note;
    }
    // The top of the range decodes to 200, past the MIDI limit of 127, without being cut back.
    EXPECT_EQ(DecodeStepNote(1.0f), 200);
}

TEST(SequencerClock, LanesFollowTheCurrentStepIntoTheirOutputs)
{
    // Outputs, neutral values, routings and the enum below share one order. An entry added to one
    // needs the same place in the others.
    float EngineState::*const outputs[] = {&EngineState::LaneVolume, &EngineState::LanePan,
                                           &EngineState::LaneFilter, &EngineState::LaneEnvRate};
    // What an output holds when no lane is routed to it or the sequencer is stopped: no change in
    // volume, pan, filter or envelope speed.
    const float neutral[] = {1.0f, 0.0f, 1.0f, 1.0f};
    std::int32_t EngineState::*const routings[] = {
        &EngineState::LaneToVolumeSel, &EngineState::LaneToPanSel, &EngineState::LaneToFilterSel,
        &EngineState::LaneToEnvSel};
    enum
    {
        kVolume,
        kPan,
        kFilter,
        kEnv
    };
    const struct Case
    {
        const char* name;
        int target;
        int lane; // 1..4
        float value;
        // Pan is (value - 0.5) / 2, so 0.9 gives 0.2 and 0 gives -0.25. The envelope rate is 2^(10
        // * value): 0.5 gives 2^5 = 32 and 1 gives 1024. Volume passes through unchanged.
        float expected;
    } cases[] = {
        {"volume", kVolume, 1, 0.3f, 0.3f},
        {"volume silent", kVolume, 4, 0.0f, 0.0f},
        {"pan right", kPan, 2, 1.0f, 0.25f},
        {"pan left", kPan, 3, 0.0f, -0.25f},
        {"pan 0.9", kPan, 2, 0.9f, 0.2f},
        {"filter exponent halved", kFilter, 3, 0.0f, 0.5f},
        {"filter as it is", kFilter, 1, 1.0f, 1.0f},
        {"envelopes 1024 times as fast", kEnv, 4, 1.0f, 1024.0f},
        {"envelopes 32 times as fast", kEnv, 2, 0.5f, 32.0f},
        {"envelopes as they are", kEnv, 1, 0.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig r;
        EngineState& s = r.s;
        s.*routings[c.target] = c.lane;
        // Only step 1 of the routed lane holds the value.
        for (int q = 0; q < kSeqLanes; ++q)
        {
            for (int t = 0; t < kSeqSteps; ++t)
            {
                // No case uses 0.75 as its value, so reading the wrong lane or step changes the
                // output.
                s.ParamValues[Param::LaneValue(q, t)] = 0.75f;
            }
        }
        // Routings count lanes from 1 while the parameters count from 0, hence the - 1.
        s.ParamValues[Param::LaneValue(c.lane - 1, 1)] = c.value;
        r.StartSequencer();
        for (int i = 0; i < s.StepLen; ++i)
        {
            r.Tick();
            // The tolerance grows with the expected value, about 0.01 for 1024; the constant part
            // serves the case that expects 0.
            ASSERT_NEAR(s.*outputs[c.target], c.expected, 1e-5 * std::abs(c.expected) + 1e-7) << i;
            for (int o = 0; o < 4; ++o)
            {
                if (o != c.target)
                {
                    // Compared exactly: an output without a lane must hold its neutral value, not
                    // something near it.
                    ASSERT_EQ(s.*outputs[o], neutral[o]) << o;
                }
            }
        }
        r.Tick(); // step 2
        // Step 2 holds the 0.75 filler, so the output has to move on the first sample of the step.
        EXPECT_NE(s.*outputs[c.target], c.expected);
        s.SeqRunning = 0;
        r.Tick();
        // One sample after the stop the output is neutral again, so no lane value lingers.
        EXPECT_EQ(s.*outputs[c.target], neutral[c.target]);
    }
}

} // namespace

namespace
{

// Whether a clock sample changed what the voices render: a gate or a voice start.
bool VoicesChanged(const EngineState& before, const EngineState& after)
{
    // Pitch and lane changes are not looked at, only gates and de-click marks.
    for (int v = 0; v < kEngineVoices; ++v)
    {
        if (before.Gate[v] != after.Gate[v] || after.Declick[v] != before.Declick[v])
        {
            return true;
        }
    }
    return false;
}

// The first of the next samples in which the clocks start or release a voice, found by running
// them one sample at a time on a copy: 1 for the very next one.
int FirstChange(const EngineState& start, int limit)
{
    // Works on a heap copy, so the caller's state stays at the sample being asked about.
    auto s = std::make_unique<EngineState>(start);
    for (int j = 1; j < limit; ++j)
    {
        const auto before = std::make_unique<EngineState>(*s);
        RunClocks(*s);
        if (VoicesChanged(*before, *s))
        {
            return j;
        }
    }
    // No change in the first limit - 1 samples. One at the limit itself gives the same answer,
    // because a run of limit samples ends there anyway.
    return limit;
}

} // namespace

// A run of voice samples lasts until just before the clocks next act; the count must never
// reach past that sample, whatever the counters, step and gate lengths.
TEST(ClockQuietSamples, EndsJustBeforeTheNextVoiceChange)
{
    const struct Case
    {
        const char* name;
        bool sequencer;
        // With step 10, gate 6 and counter 2, the gate closes when the counter reaches 7, five
        // samples on. With step 10, gate 25 and counter 4, the next step comes first, after six.
        // The counter 2147483600 lies 47 below the int32 maximum, so adding the gate of 50 to it
        // would overflow.
        std::int32_t step, gate, counter;
        int limit;
        bool exact = true; // else a shorter run, as near the counter's end, is also right
    } cases[] = {
        {"arpeggio mid-step, gate still open", false, 10, 6, 2, 32},
        {"arpeggio, the gate closes next sample", false, 10, 3, 3, 32},
        {"arpeggio, gate longer than the step", false, 10, 25, 4, 32},
        {"arpeggio, gate already closed", false, 40, 5, 12, 32},
        {"arpeggio, the step starts next sample", false, 7, 7, 6, 32},
        {"arpeggio, one-sample steps", false, 1, 0, 0, 32},
        {"arpeggio, long steps, the limit holds", false, 1000, 900, 10, 32},
        {"arpeggio, counter near its end", false, 10, 50, 2147483600, 32, false},
        {"sequencer mid-step", true, 12, 0, 5, 32},
        {"sequencer, the step starts next sample", true, 12, 0, 11, 32},
        {"sequencer, long steps", true, 500, 0, 3, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.sequencer)
        {
            rig.StartSequencer();
        }
        else
        {
            rig.HoldNotes({60.0f, 64.0f, 67.0f});
        }
        // Set before the Tick, so the first step already runs with the case's lengths.
        rig.s.StepLen = c.step;
        rig.s.ArpGateLen = c.gate;
        // A sample whose clock step has run, somewhere inside a step.
        rig.Tick();
        // Written after the Tick, which starts a step and sets the counter itself. Only the
        // running clock's counter is replaced.
        rig.s.ArpCounter = c.sequencer ? rig.s.ArpCounter : c.counter;
        rig.s.SeqCounter = c.sequencer ? c.counter : rig.s.SeqCounter;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            // The Tick left a start mark of 500. Another start on that voice would write the same
            // number and go unseen by VoicesChanged.
            rig.s.Declick[v] = 0.0f;
        }
        const int quiet = ClockQuietSamples(rig.s, c.limit);
        const int first = FirstChange(rig.s, c.limit);
        // A run of 0 samples would leave a loop that advances by this count standing still.
        EXPECT_GE(quiet, 1);
        // Required in every case: a longer run would carry the voices past a gate or start that
        // falls inside it.
        EXPECT_LE(quiet, first);
        if (c.exact)
        {
            // Where exact is set, a run that is too short fails as well, so an answer of 1 for
            // everything cannot pass.
            EXPECT_EQ(quiet, first);
        }
    }
    // Nothing running: the limit, and never less than one sample.
    Rig idle;
    EXPECT_EQ(ClockQuietSamples(idle.s, 32), 32);
    // The minimum of one sample outranks the limit, even a limit of 0.
    EXPECT_EQ(ClockQuietSamples(idle.s, 0), 1);
}
