// MIDI intake: voice allocation by mode, step input, controllers, learn, pitch bend, bad events.
#include "PluginTestHost.h"

#include <limits>
#include <set>
#include <string>

namespace
{

// The status constants hold the message kind in the high nibble and leave the low nibble zero, so
// the builders below can OR a channel from 0 to 15 into it. A larger channel would spill into the
// kind.
constexpr int kOn = 0x90;
constexpr int kOff = 0x80;
constexpr int kCC = 0xB0;
constexpr int kBend = 0xE0;

// Builds status, note and velocity in wire order. On(60, 90, 1) gives 0x91, 60, 90.
MidiBytes On(int note, int velocity = 100, int channel = 0)
{
    return {kOn | channel, note, velocity};
}

// The release velocity is fixed at 64, so a release is matched by its note and no test here
// depends on that byte.
MidiBytes Off(int note, int channel = 0)
{
    return {kOff | channel, note, 64};
}

MidiBytes CC(int number, int value)
{
    return {kCC, number, value};
}

class MidiIntake : public PluginState
{
protected:
    // Goes through setParameter, so the mode change runs the same code as one made by a host. The
    // tests below use 1 for mono, 2 for legato, 3 for the arpeggiator and 4 for the sequencer;
    // those that never call this run in poly.
    void SetMode(int mode) { plugin->setParameter(Param::VoiceMode, EncodeChoice(mode, 4.99)); }

    // Adds the gate values themselves, so the result is a voice count only while each gate is 0 or
    // 1.
    int GatedVoices()
    {
        int count = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            count += plugin->Gate[v];
        }
        return count;
    }

    // Copies just the first ArpCount entries, so whatever lies beyond the count never enters a
    // comparison. The count must lie between 0 and the array's size, or the iterator range is
    // invalid.
    std::vector<float> ArpList()
    {
        return std::vector<float>(plugin->ArpNotes, plugin->ArpNotes + plugin->ArpCount);
    }
};

} // namespace

TEST_F(MidiIntake, PolyNoteTakesTheNextVoiceAndPlaysIt)
{
    // Voice 0 is current at the start, so its target becomes the glide origin of the next note. 55
    // differs from the played 60, which tells the two apart.
    plugin->TargetNote[0] = 55.0f;
    Send({On(60, 100)});
    EXPECT_EQ(plugin->PrevVoice, 0);
    EXPECT_EQ(plugin->CurVoice, 1);
    EXPECT_EQ(plugin->Gate[1], 1);
    EXPECT_EQ(plugin->HeldNote[1], 60);
    EXPECT_EQ(plugin->TargetNote[1], 60.0f);
    EXPECT_EQ(plugin->GlideNote[1], 55.0f); // glides from the previous voice's note
    EXPECT_FLOAT_EQ(plugin->Velocity[1], 100.0f / 127.0f);
    EXPECT_EQ(plugin->Declick[1], 500.0f);
    EXPECT_EQ(plugin->LastNote, 60);
    EXPECT_EQ(GatedVoices(), 1);
}

TEST_F(MidiIntake, PolySkipsHeldVoicesAndStealsWhenAllSixAreHeld)
{
    // The search begins after the current voice 0, finds 1 and 2 gated and lands on 3.
    plugin->Gate[1] = 1;
    plugin->Gate[2] = 1;
    Send({On(50)});
    EXPECT_EQ(plugin->CurVoice, 3);

    // All gates are dropped and the current voice goes back to 0, so the six notes that follow
    // take voices 1, 2, 3, 4, 5 and then 0.
    plugin->Gate[1] = plugin->Gate[2] = plugin->Gate[3] = 0;
    plugin->CurVoice = 0;
    Send({On(60), On(61), On(62), On(63), On(64), On(65)});
    for (int v = 0; v < kEngineVoices; ++v)
    {
        // Note 60 sits on voice 1 and 64 on voice 5, hence 59 + v. The sixth note, 65, has wrapped
        // round to voice 0.
        EXPECT_EQ(plugin->HeldNote[v], v == 0 ? 65 : 59 + v) << v;
    }
    // With no free voice left, the one after the current voice is taken: current is 0, so voice 1
    // loses its note 60.
    Send({On(70)});
    EXPECT_EQ(plugin->PrevVoice, 0);
    EXPECT_EQ(plugin->CurVoice, 1);
    EXPECT_EQ(plugin->HeldNote[1], 70);
    // The glide starts from voice 0's note 65, the last one played, and not from the 60 that the
    // stolen voice was holding.
    EXPECT_EQ(plugin->GlideNote[1], 65.0f);
    EXPECT_EQ(plugin->Declick[1], 500.0f);
    // The stolen key's release finds no voice.
    Send({Off(60)});
    // Voice 1 now holds 70, so no held note matches 60 and all six gates stay up.
    EXPECT_EQ(GatedVoices(), 6);
}

TEST_F(MidiIntake, ReleasingVoicesCountAsFree)
{
    // The third event goes on to voice 2 although voice 1 is free again: allocation moves forward
    // from the current voice instead of restarting at the lowest one.
    Send({On(60), Off(60), On(62)});
    EXPECT_EQ(plugin->CurVoice, 2);
    // Rewinding puts voice 1 next in line. Its key is up, so it must be accepted even though no
    // audio has been rendered to finish its release.
    plugin->CurVoice = 0;
    Send({On(64)});
    EXPECT_EQ(plugin->CurVoice, 1);
}

TEST_F(MidiIntake, VoiceStartResetsTheNewVoicesModulatorsAndItsPathOneComb)
{
    for (bool keyReset : {false, true})
    {
        SCOPED_TRACE(keyReset);
        plugin->setParameter(Param::LfoKeyReset, keyReset ? 0.9f : 0.0f);
        // Makes voice 1 the next choice in both passes of the loop.
        plugin->CurVoice = 0;
        for (int l = 0; l < kNumLfos; ++l)
        {
            // Voice 0 gets a different phase for each LFO and voice 1 gets 7. A leftover 7, a copy
            // from the wrong LFO and a reset to 0 are then distinguishable.
            plugin->LfoPhase[0][l] = 1000 + l;
            plugin->LfoPhase[1][l] = 7;
        }
        for (int k = 1; k <= 4; ++k)
        {
            plugin->OscPhase[1][k] = 123;
        }
        std::fill(std::begin(plugin->EnvPos[1]), std::end(plugin->EnvPos[1]), 50.0f);
        plugin->VoiceAmpEnv[1] = 0.5f;
        std::fill(std::begin(plugin->Slots[1].CombIn), std::end(plugin->Slots[1].CombIn), 0.3f);
        std::fill(std::begin(plugin->Slots[1].CombOut), std::end(plugin->Slots[1].CombOut), 0.3f);
        // Slot 9 is filled as well to show that a note start on voice 1 clears the comb of slot 1
        // and leaves this one alone.
        std::fill(std::begin(plugin->Slots[9].CombIn), std::end(plugin->Slots[9].CombIn), 0.3f);

        Send({On(60)});
        ASSERT_EQ(plugin->CurVoice, 1);
        for (int l = 0; l < kNumLfos; ++l)
        {
            // With key reset on, the LFOs start from 0. With it off, the new voice carries on from
            // the previous voice's phases, so LFO 2 expects 1002.
            EXPECT_EQ(plugin->LfoPhase[1][l], keyReset ? 0 : 1000 + l) << l;
        }
        for (int k = 1; k <= 4; ++k)
        {
            EXPECT_EQ(plugin->OscPhase[1][k], 0) << k;
        }
        for (float pos : plugin->EnvPos[1])
        {
            EXPECT_EQ(pos, 0.0f);
        }
        EXPECT_EQ(plugin->VoiceAmpEnv[1], 0.0f);
        EXPECT_EQ(plugin->Slots[1].CombIn[0], 0.0f);
        EXPECT_EQ(plugin->Slots[1].CombIn[4095], 0.0f);
        EXPECT_EQ(plugin->Slots[1].CombOut[4095], 0.0f);
        // Clearing covers entries 0 to 4095. The old value at 4096 shows that the clear stops
        // there, so code that reads further back must not count on zeros.
        EXPECT_EQ(plugin->Slots[1].CombIn[4096], 0.3f);
        EXPECT_EQ(plugin->Slots[9].CombIn[0], 0.3f);
        // Frees voice 1 for the second pass. Were it still gated, the next note would skip to
        // voice 2 and the assertion on CurVoice would fail.
        Send({Off(60)});
    }
}

TEST_F(MidiIntake, VelocityZeroAndAnyChannelRelease)
{
    // The same key on two channels occupies two voices, because a note start does not look for an
    // equal held note.
    Send({On(60, 90, 0), On(60, 90, 1)});
    EXPECT_EQ(GatedVoices(), 2);
    // Velocity 0 makes this a release. It comes on a third channel and still drops both voices, so
    // matching goes by note number alone.
    Send({On(60, 0, 5)});
    EXPECT_EQ(GatedVoices(), 0);
    Send({On(61, 90, 15), Off(61, 9)});
    EXPECT_EQ(GatedVoices(), 0);
}

TEST_F(MidiIntake, StepInputWritesTheNoteAndMovesTheCursorOn)
{
    // Cursor 15 is the last of the 16 steps and wraps to 0; the other rows simply advance by one.
    const struct
    {
        int cursor;
        int next;
    } rows[] = {{15, 0}, {3, 4}, {0, 1}};
    plugin->setParameter(Param::StepInputArm, 0.7f);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.cursor);
        plugin->setParameter(Param::StepCursor, EncodeStepSelector(row.cursor));
        // Cleared in each round, since the flag would otherwise still be raised from the round
        // before and prove nothing.
        plugin->SeqNotesChanged = 0;
        Send({On(64)});
        // Note 64 is stored as 0.32, which is 64 / 200. The live value and the current program
        // must both receive it, or a program reload would lose the step.
        EXPECT_EQ(plugin->ParamValues[Param::StepNote(row.cursor)], 0.32f);
        EXPECT_EQ(plugin->Programs[0]->Params[Param::StepNote(row.cursor)], 0.32f);
        EXPECT_EQ(DecodeStepSelector(plugin->ParamValues[Param::StepCursor]), row.next);
        EXPECT_EQ(plugin->SeqNotesChanged.load(), 1);
        EXPECT_EQ(plugin->Gate[plugin->CurVoice], 1); // the note sounds as well
        Send({Off(64)});
    }
}

TEST_F(MidiIntake, StepInputNeedsTheArmAndPolyMode)
{
    plugin->setParameter(Param::StepCursor, EncodeStepSelector(2));
    // The arm must exceed one half: 0.5 itself still counts as off.
    for (float arm : {0.0f, 0.5f})
    {
        plugin->setParameter(Param::StepInputArm, arm);
        Send({On(64), Off(64)});
        EXPECT_EQ(plugin->ParamValues[Param::StepNote(2)], 0.0f);
    }
    // Now the arm is on and the mode is mono, so the mode alone has to block the write and hold
    // the cursor at 2.
    plugin->setParameter(Param::StepInputArm, 0.7f);
    SetMode(1);
    Send({On(64), Off(64)});
    EXPECT_EQ(plugin->ParamValues[Param::StepNote(2)], 0.0f);
    EXPECT_EQ(DecodeStepSelector(plugin->ParamValues[Param::StepCursor]), 2);
}

TEST_F(MidiIntake, MonoMovesToTheNextVoiceAndIgnoresOtherKeys)
{
    SetMode(1);
    Send({On(60)});
    for (int k = 1; k <= 4; ++k)
    {
        // Marks voice 2 before it takes over. In poly a note start would zero these phases.
        plugin->OscPhase[2][k] = 321;
    }
    Send({On(62)});
    EXPECT_EQ(plugin->Gate[1], 0);
    EXPECT_EQ(plugin->Gate[2], 1);
    EXPECT_EQ(plugin->GlideNote[2], 60.0f);
    EXPECT_EQ(plugin->Declick[2], 500.0f);
    EXPECT_EQ(plugin->OscPhase[2][3], 321); // the oscillators run on
    // Key 60 belonged to voice 1, whose gate fell when 62 arrived, so this release must not
    // silence voice 2.
    Send({Off(60)});
    EXPECT_EQ(plugin->Gate[2], 1);
    Send({Off(62)});
    EXPECT_EQ(GatedVoices(), 0);
}

TEST_F(MidiIntake, LegatoGlidesBackToTheFirstKeyAndReleasesWithIt)
{
    SetMode(2);
    // Both voices get the same marker, so the first note is seen to reset its envelopes and the
    // second to leave them where they were.
    plugin->EnvPos[1][0] = 42.0f;
    plugin->EnvPos[2][0] = 42.0f;
    Send({On(60)});
    EXPECT_EQ(plugin->CurVoice, 1);
    EXPECT_EQ(plugin->EnvPos[1][0], 0.0f);
    EXPECT_EQ(plugin->Declick[1], 0.0f);
    Send({On(67)});
    EXPECT_EQ(plugin->CurVoice, 2);
    // LegatoCount follows the number of keys down. It decides between starting a phrase, going on
    // with one and ending it.
    EXPECT_EQ(plugin->LegatoCount, 2);
    EXPECT_EQ(plugin->GlideNote[2], 60.0f);
    EXPECT_EQ(plugin->EnvPos[2][0], 42.0f); // the phrase's envelopes are not restarted
    EXPECT_EQ(plugin->Declick[2], 0.0f);
    EXPECT_EQ(GatedVoices(), 1);

    // Key 60 is still down, so the sounding voice keeps its gate and is only retargeted. No new
    // voice is taken for the way back.
    Send({Off(67)});
    EXPECT_EQ(plugin->Gate[2], 1);
    EXPECT_EQ(plugin->TargetNote[2], 60.0f);
    EXPECT_EQ(plugin->LegatoCount, 1);
    Send({Off(60)});
    EXPECT_EQ(GatedVoices(), 0);
    EXPECT_EQ(plugin->LegatoCount, 0);
}

TEST_F(MidiIntake, LegatoPhrasesEndWithTheirLastKey)
{
    struct Step
    {
        bool on;
        int note;
        int gated;  // voices gated after the step
        int target; // target note of the sounding voice, when gated
    };
    // Each row plays one phrase on the same plugin. After A is released in the third row, B takes
    // over as the key to return to: releasing C goes to 62. In the fifth row A is still down, so
    // releasing C goes to 60.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"A B, A up, B up", {{true, 60, 1, 60}, {true, 62, 1, 62}, {false, 60, 1, 62},
                             {false, 62, 0, 0}}},
        {"A B C, A up, C up", {{true, 60, 1, 60}, {true, 62, 1, 62}, {true, 64, 1, 64},
                               {false, 60, 1, 64}, {false, 64, 0, 0}}},
        {"A B, A up, C, C up returns to B, B up",
         {{true, 60, 1, 60}, {true, 62, 1, 62}, {false, 60, 1, 62}, {true, 64, 1, 64},
          {false, 64, 1, 62}, {false, 62, 0, 0}}},
        {"A B, B up, A up", {{true, 60, 1, 60}, {true, 62, 1, 62}, {false, 62, 1, 60},
                             {false, 60, 0, 0}}},
        {"A B C, B up, C up, A up", {{true, 60, 1, 60}, {true, 62, 1, 62}, {true, 64, 1, 64},
                                     {false, 62, 1, 64}, {false, 64, 1, 60}, {false, 60, 0, 0}}},
        {"A, A up, then a fresh phrase", {{true, 60, 1, 60}, {false, 60, 0, 0}, {true, 62, 1, 62},
                                          {false, 62, 0, 0}}},
    };
    SetMode(2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            Send({step.on ? On(step.note) : Off(step.note)});
            // Asserts rather than expects, because the later steps of a phrase mean nothing once
            // the gates have gone wrong.
            ASSERT_EQ(GatedVoices(), step.gated);
            if (step.gated != 0)
            {
                EXPECT_EQ(plugin->Gate[plugin->CurVoice], 1);
                EXPECT_EQ(plugin->TargetNote[plugin->CurVoice], step.target);
            }
        }
        // A count left above zero would make the next row's first key look like the middle of a
        // phrase.
        EXPECT_EQ(plugin->LegatoCount, 0);
    }
}

TEST_F(MidiIntake, ArpKeepsHeldNotesInArrivalOrderAndTriggersNothing)
{
    SetMode(3);
    // The velocities differ on purpose. The last one, 70, is expected on all six voices, since in
    // this mode notes are not tied to a voice on arrival.
    Send({On(60, 50), On(64, 60), On(67, 70)});
    EXPECT_EQ(ArpList(), (std::vector<float>{60, 64, 67}));
    EXPECT_EQ(plugin->ArpRunning, 1);
    EXPECT_EQ(plugin->ArpCounter, -1);
    EXPECT_EQ(GatedVoices(), 0);
    for (int v = 0; v < kEngineVoices; ++v)
    {
        EXPECT_FLOAT_EQ(plugin->Velocity[v], 70.0f / 127.0f) << v;
    }
    // Index 2 is the last of three entries. Once 64 is removed it would point past the two that
    // remain, so it has to be brought back into range.
    plugin->ArpIndex = 2;
    Send({Off(64)});
    EXPECT_EQ(ArpList(), (std::vector<float>{60, 67}));
    EXPECT_EQ(plugin->ArpIndex, 0);
    EXPECT_EQ(plugin->ArpRunning, 1);
}

TEST_F(MidiIntake, ArpListNeverOverflowsAndItsCountNeverGoesNegative)
{
    SetMode(3);
    // Key 60 arrives twice, and a single release must leave no trace of it in the list.
    Send({On(60), On(60), On(64)});
    Send({Off(60)});
    EXPECT_EQ(ArpList(), (std::vector<float>{64}));
    Send({Off(99)});
    EXPECT_EQ(ArpList(), (std::vector<float>{64}));
    EXPECT_EQ(plugin->ArpRunning, 1);
    // A non-zero current voice shows that emptying the list also returns it to 0.
    plugin->CurVoice = 3;
    Send({Off(64)});
    EXPECT_EQ(plugin->ArpCount, 0);
    EXPECT_EQ(plugin->ArpRunning, 0);
    EXPECT_EQ(plugin->CurVoice, 0);
    // Releases that reach an empty list must leave the count at 0.
    Send({Off(64), Off(1)});
    EXPECT_EQ(plugin->ArpCount, 0);

    // Sends keys 0 to 119 in order, so entry i holds note i. Finding 100 in the last entry means
    // there is room for 101 notes, and keys 101 to 119 are dropped.
    for (int i = 0; i < 120; ++i)
    {
        Send({On(i)});
    }
    EXPECT_EQ(plugin->ArpCount, kArpNoteRoom);
    EXPECT_EQ(plugin->ArpNotes[kArpNoteRoom - 1], 100.0f);
    Send({Off(0)});
    EXPECT_EQ(plugin->ArpCount, kArpNoteRoom - 1);
    // Removing the first entry moves the others down by one, so the order of arrival survives.
    EXPECT_EQ(plugin->ArpNotes[0], 1.0f);
}

TEST_F(MidiIntake, ArpReleasePlacesTheIndexInsideTheShorterList)
{
    SetMode(3);
    plugin->setParameter(Param::ArpMode, EncodeChoice(2, 3.99));
    Send({On(60), On(62), On(64), On(65)});
    // Four notes give an up-down cycle of 2 x 4 - 2 = 6 positions, which makes 5 the last valid
    // one. With three notes the cycle has 4, so it must be folded.
    plugin->ArpUpDown = 5;
    Send({Off(65)});
    EXPECT_EQ(plugin->ArpUpDown, 1); // 5 mod (2 x 3 - 2)
    EXPECT_EQ(plugin->ArpIndex, 1);  // |3 - 1 - 1|

    plugin->setParameter(Param::ArpMode, EncodeChoice(3, 3.99));
    std::set<int> seen;
    for (int i = 0; i < 200; ++i)
    {
        // The list grows to four and shrinks back to 60, 62, 64, and the release picks a new index
        // among those three.
        Send({On(70), Off(70)});
        ASSERT_GE(plugin->ArpIndex, 0);
        ASSERT_LT(plugin->ArpIndex, 3);
        seen.insert(plugin->ArpIndex);
    }
    // With 200 draws, all three indices should turn up; a pick that is stuck or leaves one end out
    // fails here.
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(MidiIntake, SeqStartsOnAnyNoteAndStopsOnAnyRelease)
{
    SetMode(4);
    // Stale voice and step values prove that a start rewinds both.
    plugin->CurVoice = 4;
    plugin->SeqStep = 9;
    Send({On(30, 127)});
    EXPECT_EQ(plugin->CurVoice, 0);
    EXPECT_EQ(plugin->SeqRunning, 1);
    EXPECT_EQ(plugin->SeqCounter, -1);
    EXPECT_EQ(plugin->SeqStep, 0);
    EXPECT_EQ(plugin->Velocity[5], 1.0f);
    for (int v = 0; v < kEngineVoices; ++v)
    {
        // Set by hand because no audio is processed here, and the stop needs gates to drop.
        plugin->Gate[v] = 1;
    }
    // Moves the release away from its fastest setting, so the rate of 0.01 below can only come
    // from the stop itself.
    plugin->setParameter(Param::Release, 1.0f);
    Send({Off(99)});
    EXPECT_EQ(GatedVoices(), 0);
    EXPECT_EQ(plugin->SeqRunning, 0);
    EXPECT_EQ(plugin->ReleaseRate, 0.01f);
}

TEST_F(MidiIntake, ControllersOneToThreeAndTenSetTheirScales)
{
    // The member pointer lets one loop check fields of different names. Controller 10 is spread
    // over -1 to 1 as 2 x value / 127 - 1, so 32 gives 64 / 127 - 1, about -0.496.
    const struct
    {
        int number;
        int value;
        const float EngineState::*field;
        float expected;
    } rows[] = {
        {1, 64, &EngineState::CC1Scale, 64.0f / 127.0f},
        {2, 0, &EngineState::CC2Scale, 0.0f},
        {3, 127, &EngineState::CC3Scale, 1.0f},
        {10, 0, &EngineState::CCPan, -1.0f},
        {10, 127, &EngineState::CCPan, 1.0f},
        {10, 32, &EngineState::CCPan, 64.0f / 127.0f - 1.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.number);
        Send({CC(row.number, row.value)});
        EXPECT_FLOAT_EQ(engine().*row.field, row.expected);
        EXPECT_EQ(plugin->LastCCNumber, row.number);
        EXPECT_FLOAT_EQ(plugin->LastCCValue, row.value / 127.0f);
    }
}

TEST_F(MidiIntake, ControllerFourRestartsEveryModulator)
{
    // Fills the whole voice array, although the checks below cover just the voices the engine
    // plays.
    for (int v = 0; v < kVoiceRoom; ++v)
    {
        std::fill(std::begin(plugin->LfoPhase[v]), std::end(plugin->LfoPhase[v]), 999);
        std::fill(std::begin(plugin->EnvPos[v]), std::end(plugin->EnvPos[v]), 99.0f);
    }
    Send({CC(4, 1)});
    for (int v = 0; v < kEngineVoices; ++v)
    {
        for (int i = 0; i < kLfoPhaseRoom; ++i)
        {
            EXPECT_EQ(plugin->LfoPhase[v][i], 0);
        }
        for (float pos : plugin->EnvPos[v])
        {
            EXPECT_EQ(pos, 0.0f);
        }
    }
}

TEST_F(MidiIntake, ControllerOneTwentySixReleasesAllAndStopsTheArpeggiator)
{
    SetMode(3);
    Send({On(60), On(64)});
    for (int v = 0; v < kEngineVoices; ++v)
    {
        // The arpeggiator gates nothing when keys arrive, so the gates are raised here to give the
        // controller something to release.
        plugin->Gate[v] = 1;
    }
    // Leaves a known last controller, 7, so that a record of 126 would show.
    Send({CC(7, 100)});
    // Maps parameter 40 to controller 126. If the message went on to the map, its value 0 would
    // move the parameter.
    plugin->CCMap[40] = 126;
    const float octave = plugin->ParamValues[40];
    Send({CC(126, 0)});
    EXPECT_EQ(GatedVoices(), 0);
    EXPECT_EQ(plugin->ArpCount, 0);
    EXPECT_EQ(plugin->ArpRunning, 0);
    // Nothing else: no mapping, no record of the message.
    EXPECT_EQ(plugin->ParamValues[40], octave);
    EXPECT_EQ(plugin->LastCCNumber, 7);
}

TEST_F(MidiIntake, TheControllerMapMovesItsParameters)
{
    Send({CC(51, 127)});
    EXPECT_EQ(plugin->ParamValues[142], 1.0f);
    EXPECT_EQ(plugin->Filter2FreqRaw, 1.0f);
    Send({CC(7, 0)});
    EXPECT_EQ(plugin->ParamValues[1], 0.0f);
    EXPECT_EQ(plugin->MainGain, 0.0f);
    EXPECT_EQ(plugin->Programs[0]->Params[1], 0.0f);

    // Built-in controllers drive mapped parameters as well.
    plugin->CCMap[5] = 1;
    // CCMap is indexed by parameter and holds a controller number, so several parameters can
    // follow one controller: 5 and 13 both answer to controller 1.
    plugin->CCMap[13] = 1;
    Send({CC(1, 127)});
    EXPECT_EQ(plugin->CC1Scale, 1.0f);
    EXPECT_EQ(plugin->ParamValues[5], 1.0f);
    EXPECT_EQ(plugin->StereoDelay, 513);
}

TEST_F(MidiIntake, LearnAssignsTheNextControllerAndDispatchesIt)
{
    plugin->setParameter(Param::CCParamIndex, EncodeCCField(122));
    // A command of 1.0 arms the learn for the parameter chosen just before, here 122.
    plugin->setParameter(Param::CCCommand, 1.0f);
    // Controllers with a built-in meaning must not be learned, so the command stays armed through
    // all of them.
    for (int builtIn : {1, 2, 3, 4, 10, 126})
    {
        Send({CC(builtIn, 100)});
        EXPECT_EQ(plugin->ParamValues[Param::CCCommand], 1.0f) << builtIn;
    }
    EXPECT_EQ(plugin->CCMap[122], 50); // the default map's

    Send({CC(74, 100)});
    EXPECT_EQ(plugin->CCMap[122], 74);
    // The live command drops to 0 so that it fires once, while the program keeps the 1.0 it was
    // given.
    EXPECT_EQ(plugin->ParamValues[Param::CCCommand], 0.0f);
    EXPECT_EQ(plugin->Programs[0]->Params[Param::CCCommand], 1.0f);
    // The message that is learned also moves its new parameter at once, without waiting for a
    // second one.
    EXPECT_FLOAT_EQ(plugin->ParamValues[122], 100.0f / 127.0f);
    EXPECT_EQ(plugin->ParamValues[28], 100.0f / 127.0f); // 74 also keeps its default target

    // Disarmed: the next controller is only dispatched.
    Send({CC(75, 10)});
    EXPECT_EQ(plugin->CCMap[122], 74);
}

TEST_F(MidiIntake, PitchBendUsesTheCoarseByteAndTheRange)
{
    // The bend is semitones x (coarse - 64) / 64. Coarse 127 therefore reaches 63/64 of the range
    // upwards, or 11.8125 of 12, while 0 reaches all of it downwards. Option 15 stands for 48
    // semitones, so coarse 32 gives -24.
    const struct
    {
        int range; // option
        int coarse;
        int fine;
        float semitones;
    } rows[] = {
        {12, 0, 0, -12.0f},  {12, 127, 127, 12.0f * 63.0f / 64.0f},
        {12, 64, 99, 0.0f},  {2, 0, 5, -2.0f},
        {2, 96, 0, 1.0f},    {15, 32, 0, -24.0f},
        {0, 0, 0, 0.0f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.coarse);
        plugin->setParameter(Param::BendRange, EncodeRange(row.range));
        // The fine byte comes first in the message and the coarse one second; channel 3 must be
        // accepted like channel 0.
        Send({{kBend | 3, row.fine, row.coarse}});
        EXPECT_EQ(plugin->PitchBend, row.semitones);
    }
}

TEST_F(MidiIntake, DataBytesAreMaskedToSevenBits)
{
    Send({{kOn, 0x80 | 60, 0x80 | 100}});
    EXPECT_EQ(plugin->HeldNote[1], 60);
    EXPECT_FLOAT_EQ(plugin->Velocity[1], 100.0f / 127.0f);
    Send({{kOn, 60, 0x80}}); // velocity 0 once masked: a release
    EXPECT_EQ(plugin->Gate[1], 0);
    // Masked, the number becomes 1 and the value 127, so this is controller 1 at full scale.
    Send({{kCC, 0x80 | 1, 0xFF}});
    EXPECT_EQ(plugin->CC1Scale, 1.0f);
    EXPECT_EQ(plugin->LastCCNumber, 1);
    plugin->setParameter(Param::BendRange, EncodeRange(12));
    Send({{kBend, 0xFF, 0x80 | 64}});
    EXPECT_EQ(plugin->PitchBend, 0.0f);
}

TEST_F(MidiIntake, MalformedEventsChangeNothing)
{
    const MidiBytes noteAndController[] = {On(60), CC(7, 100), CC(1, 3)};
    struct Case
    {
        const char* name;
        std::int32_t type;
        std::int32_t byteSize;
        int status;
    };
    const Case events[] = {
        {"sysex", qv::vst2::kVstSysExType, 48, kOn},
        {"parameter event", 4, 32, kCC},
        {"empty", qv::vst2::kVstMidiType, 0, kOn},
        {"truncated to its header", qv::vst2::kVstMidiType, 8, kOn},
        {"truncated before the bytes", qv::vst2::kVstMidiType, 16, kCC},
        {"truncated by one", qv::vst2::kVstMidiType, 23, kOn},
        {"negative size", qv::vst2::kVstMidiType, -32, kOn},
        {"polyphonic pressure", qv::vst2::kVstMidiType, 32, 0xA0},
        {"program change", qv::vst2::kVstMidiType, 32, 0xC0},
        {"channel pressure", qv::vst2::kVstMidiType, 32, 0xD0},
        {"system", qv::vst2::kVstMidiType, 32, 0xF0},
        {"clock", qv::vst2::kVstMidiType, 32, 0xF8},
        {"data byte in the status", qv::vst2::kVstMidiType, 32, 0x3C},
    };
    // With step input armed, a note that slipped through would also write a step and move the
    // cursor, which the snapshot would catch.
    plugin->setParameter(Param::StepInputArm, 0.7f);
    for (const Case& c : events)
    {
        SCOPED_TRACE(c.name);
        EventList list({noteAndController[0], noteAndController[1], noteAndController[2]});
        for (VstMidiEvent& e : list.events())
        {
            e.type = c.type;
            e.byteSize = c.byteSize;
            // Replaces the message kind and keeps the channel nibble. The cast is needed because
            // midiData holds plain char.
            e.midiData[0] = static_cast<char>(c.status | (e.midiData[0] & 0x0F));
        }
        EngineSnapshot before(engine());
        // The return value is 1 even when all the events are ignored.
        EXPECT_EQ(plugin->processEvents(list.list()), 1);
        EXPECT_TRUE(before.SameAs(engine()));
    }

    {
        EngineSnapshot before(engine());
        EXPECT_EQ(plugin->processEvents(nullptr), 1);
        EXPECT_TRUE(before.SameAs(engine()));
    }
    // The events are valid here, so the count alone must keep them from being read.
    for (std::int32_t count : {-1, 0, std::numeric_limits<std::int32_t>::min()})
    {
        SCOPED_TRACE(count);
        EventList valid({On(60), CC(7, 100)});
        EngineSnapshot before(engine());
        EXPECT_EQ(plugin->processEvents(valid.list(count)), 1);
        EXPECT_TRUE(before.SameAs(engine()));
    }

    // A count beyond the events given reaches only null slots.
    EventList one({On(60)});
    VstEvents* padded = one.list(5, 4);
    EXPECT_EQ(plugin->processEvents(padded), 1);
    EXPECT_EQ(GatedVoices(), 1);
}

TEST_F(MidiIntake, HostsThatCountTheEventWithoutItsHeaderAreHeard)
{
    // 24 is the 32-byte event less its 8 bytes of type and size. It is the smallest size accepted,
    // since 23 is refused above.
    for (std::int32_t size : {24, 32, 48})
    {
        SCOPED_TRACE(size);
        EventList list({On(60), Off(60)});
        list.events()[0].byteSize = size;
        plugin->processEvents(list.list(1));
        EXPECT_EQ(GatedVoices(), 1);
        // The full list plays 60 again on a second voice and then releases it. The release drops
        // both voices, which leaves none gated for the next size.
        plugin->processEvents(list.list());
        EXPECT_EQ(GatedVoices(), 0);
    }
}
