// A voice keeps its oscillator steps while its pitch and the note scale stand still; each change
// of either must reach the steps at the next control block, and a pitch that returns must step
// as it did before.
#include "PluginTestHost.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

struct Stage
{
    const char* name;
    float noteScale;
    float bend; // semitones
};

class PhaseStep : public PluginState
{
protected:
    // No LFO or envelope moves the pitch, nor any tuning: the step is the note's alone.
    void HoldPlainPitch()
    {
        EngineState& s = engine();
        for (int k = 1; k <= kOscCount; ++k)
        {
            s.OscPitchLfoSel[k] = kLfoNone;
            s.PitchEnvSel[k] = kEnvNone;
            s.OscCoarseTune[k] = 0.0f;
            s.OscFineTune[k] = 0.0f;
        }
    }
};

// 2^(semitones / 12) phase steps of 65535 per period at the note scale, wrapped to 16 bits.
std::int64_t ExpectedStep(float note, float bend, float noteScale)
{
    const double ratio = std::exp2((static_cast<double>(note) + bend - 57.0) / 12.0);
    const auto steps = static_cast<std::int64_t>(std::floor(ratio * 65535.0 * noteScale));
    return steps & 0xFFFF;
}

TEST_F(PhaseStep, StepsFollowEveryChangeOfPitchOrNoteScale)
{
    const std::vector<Stage> stages = {
        {"start", 110.0f / 44100.0f, 0.0f},
        {"scale of a faster rate", 110.0f / 96000.0f, 0.0f},
        {"bent up", 110.0f / 96000.0f, 2.0f},
        {"bent back", 110.0f / 96000.0f, 0.0f},
        {"scale back", 110.0f / 44100.0f, 0.0f},
        {"bent down at the first scale", 110.0f / 44100.0f, -7.5f},
    };
    plugin->setProgram(0);
    plugin->setParameter(Param::VoiceMode, EncodeChoice(0, kVoiceModeDivisor));
    Render(64);
    Send({{0x90, 60, 100}, {0x90, 79, 100}});
    Render(64);
    HoldPlainPitch();
    EngineState& s = engine();
    for (const Stage& stage : stages)
    {
        SCOPED_TRACE(stage.name);
        s.NoteScale = stage.noteScale;
        s.PitchBend = stage.bend;
        Render(96);
        int checked = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            if (s.Gate[v] != 1)
            {
                continue;
            }
            const std::int64_t expected = ExpectedStep(s.NoteNow[v], stage.bend, stage.noteScale);
            for (int k = 1; k <= kOscCount; ++k)
            {
                // The engine's octave law and floor differ from these by less than a step.
                EXPECT_NEAR(s.OscInc[v][k], expected, 1) << "voice " << v << " oscillator " << k;
            }
            ++checked;
        }
        EXPECT_EQ(checked, 2);
    }
}

// Oscillators tuned apart keep or change their steps one by one: a tune that moves on one
// oscillator must reach that oscillator's step alone, and the others keep theirs.
TEST_F(PhaseStep, EachOscillatorsStepFollowsItsOwnTune)
{
    struct TuneStage
    {
        const char* name;
        float coarse[kOscCount]; // semitones, oscillators 1..4
    };
    const std::vector<TuneStage> stages = {
        {"all at the note", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"second a fifth up", {0.0f, 7.0f, 0.0f, 0.0f}},
        {"third an octave down as well", {0.0f, 7.0f, -12.0f, 0.0f}},
        {"second back, fourth up", {0.0f, 0.0f, -12.0f, 5.0f}},
        {"first alone", {-24.0f, 0.0f, -12.0f, 5.0f}},
        {"all apart", {3.0f, -5.0f, 12.0f, 19.0f}},
        {"all back", {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    const float noteScale = 110.0f / 44100.0f;
    plugin->setProgram(0);
    plugin->setParameter(Param::VoiceMode, EncodeChoice(0, kVoiceModeDivisor));
    Render(64);
    Send({{0x90, 60, 100}, {0x90, 67, 100}, {0x90, 72, 100}});
    Render(64);
    HoldPlainPitch();
    EngineState& s = engine();
    s.NoteScale = noteScale;
    s.PitchBend = 0.0f;
    for (const TuneStage& stage : stages)
    {
        SCOPED_TRACE(stage.name);
        for (int k = 1; k <= kOscCount; ++k)
        {
            s.OscCoarseTune[k] = stage.coarse[k - 1];
        }
        Render(96);
        int checked = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            if (s.Gate[v] != 1)
            {
                continue;
            }
            for (int k = 1; k <= kOscCount; ++k)
            {
                const std::int64_t expected =
                    ExpectedStep(s.NoteNow[v], stage.coarse[k - 1], noteScale);
                EXPECT_NEAR(s.OscInc[v][k], expected, 1) << "voice " << v << " oscillator " << k;
            }
            ++checked;
        }
        EXPECT_EQ(checked, 3);
    }
}

} // namespace
