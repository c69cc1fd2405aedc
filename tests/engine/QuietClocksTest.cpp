// The clocks over a quiet stretch at once give the state of one clock run per sample.
#include "plugin/engine/Clocks.h"
#include "plugin/engine/EngineState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

constexpr std::int32_t kArpMode = 3;
constexpr std::int32_t kSeqMode = 4;

// Each case is brought to a point inside a step, then the state is copied; one copy takes the
// stretch sample by sample, the other in a single call.
TEST(QuietClocks, GiveTheStateOfOneRunPerSample)
{
    const struct Case
    {
        const char* name;
        bool sequencer;
        // The counter is written over the running clock's own after its first step. The value
        // 2147483600 lies 47 below the 32-bit maximum, closer than the 64 samples asked for below.
        std::int32_t step, gate, counter;
        bool lanes = false; // every lane output routed
    } cases[] = {
        {"arpeggio mid-step, gate still open", false, 10, 6, 2},
        {"arpeggio, the gate closes at the stretch's end", false, 40, 20, 3},
        {"arpeggio, gate longer than the step", false, 30, 45, 4},
        {"arpeggio, gate already closed", false, 40, 5, 12},
        {"arpeggio, long steps", false, 1000, 900, 10},
        {"arpeggio, counter near its end", false, 10, 50, 2147483600},
        {"sequencer mid-step", true, 40, 0, 5},
        {"sequencer mid-step, lanes routed", true, 40, 0, 5, true},
        {"sequencer, long steps, lanes routed", true, 500, 0, 3, true},
        {"sequencer, counter near its end", true, 10, 0, 2147483600, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<EngineState>();
        s->VoiceCount = kEngineVoices;
        s->ArpOctaveCount = 1;
        RandomSeed(s->Random, 99u);
        for (int t = 0; t < kSeqSteps; ++t)
        {
            // Every step has its own note, so a clock that lands on the wrong step leaves a
            // different state.
            s->ParamValues[Param::StepNote(t)] = EncodeNote(40 + t);
            s->ParamValues[Param::StepOn(t)] = kStepSwitchOnValue;
            for (int lane = 0; lane < kSeqLanes; ++lane)
            {
                // Spreads the lanes over 0 to 1 in tenths, with neighbouring steps and lanes
                // unequal: step 3 of lane 2 gives 17 % 11 = 6, so 0.6.
                s->ParamValues[Param::LaneValue(lane, t)] =
                    static_cast<float>((t * 5 + lane) % 11) / 10.0f;
            }
        }
        if (c.sequencer)
        {
            s->VoiceModeSel = kSeqMode;
            s->SeqRunning = 1;
            s->SeqCounter = -1;
        }
        else
        {
            s->VoiceModeSel = kArpMode;
            s->ArpNotes[0] = 60.0f;
            s->ArpNotes[1] = 64.0f;
            s->ArpCount = 2;
            s->ArpRunning = 1;
            s->ArpCounter = -1;
        }
        if (c.lanes)
        {
            s->LaneToVolumeSel = 1;
            s->LaneToPanSel = 2;
            s->LaneToFilterSel = 3;
            s->LaneToEnvSel = 4;
        }
        s->StepLen = c.step;
        s->ArpGateLen = c.gate;
        // This has to come before the counter is overwritten, so that the note and gate state
        // comes from a real step start.
        RunClocks(*s); // the first step
        (c.sequencer ? s->SeqCounter : s->ArpCounter) = c.counter;
        RunClocks(*s); // a sample whose clock step has run, somewhere inside a step
        const int quiet = ClockQuietSamples(*s, 64);
        // Copied before either side moves on, so that both start from the same state.
        auto one = std::make_unique<EngineState>(*s);
        // Starting at 1 makes quiet - 1 runs, the count given to RunQuietClocks: a stretch of 5
        // means four runs.
        for (int k = 1; k < quiet; ++k)
        {
            RunClocks(*one);
        }
        RunQuietClocks(*s, quiet - 1);
        // Compares the whole state, so a field the clocks should have left alone fails the test
        // too.
        EXPECT_EQ(std::memcmp(one.get(), s.get(), sizeof(EngineState)), 0) << quiet;
    }
}

} // namespace
