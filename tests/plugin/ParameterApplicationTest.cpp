// What setting a parameter derives: selections, gains, tempo-synced lengths, commands.
#include "PluginTestHost.h"

#include "plugin/engine/BeatTables.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace
{

using Field = std::int32_t (*)(const EngineState&);

// One selection parameter: how a host value for it is written, and where the decoded choice can be
// read back.
struct Family
{
    const char* name;
    int number;
    int options;        // offered options 0..options - 1
    double divisor;
    int offset;         // added to the option index by the decoder
    bool menuForm;      // written as i / 49.99 + 0.001 (waves, sources) or i / 12.99 + 0.05
    Field field;
};

// Menu-form rows are told apart by their divisor, so a filter type row must use exactly the value
// of kFilterTypeDivisor. A menu-form row with another divisor is encoded as a wave.
float OfferedValue(const Family& f, int option)
{
    if (!f.menuForm)
    {
        return EncodeChoice(option, f.divisor);
    }
    return f.divisor == kFilterTypeDivisor ? EncodeFilterType(option) : EncodeWave(option);
}

// Envelope selections 9 and 10 are reachable from a host and read outputs that stay 0.
constexpr int kEnv = kEnvSourceLastDecoded + 1;
// Bounds the LFO choices in the table, as kEnv does for the envelope choices.
constexpr int kLfo = kLfoSourceCount;

// Every selection family, one row per number.
const std::vector<Family>& Families()
{
    // Built on the first call and shared afterwards. The lambdas capture nothing, which lets them
    // convert to the plain function pointers of Field. Oscillator arrays are read from index 1 and
    // LFO arrays from index 0, so Osc4Wave reads entry 4 and Lfo4AmpEnv entry 3.
    static const std::vector<Family> rows = {
        {"VoiceMode", 0, 5, 4.99, 0, false, [](const EngineState& s) { return s.VoiceModeSel; }},
        {"MainVolEnv", 3, kEnv, 10.99, 0, false, [](const EngineState& s) { return s.AmpEnvSel; }},
        {"ArpMode", 7, 4, 3.99, 0, false, [](const EngineState& s) { return s.ArpModeSel; }},
        {"ArpOctaves", 8, 4, 3.99, 1, false,
         [](const EngineState& s) { return s.ArpOctaveCount; }},
        {"MainVolLfo", 19, kLfo, 10.99, 0, false,
         [](const EngineState& s) { return s.VolumeLfoSel; }},
        {"MainPanLfo", 20, kLfo, 10.99, 0, false, [](const EngineState& s) { return s.PanLfoSel; }},
        {"Osc1Wave", 39, 22, 49.99, 0, true, [](const EngineState& s) { return s.OscWaveSel[1]; }},
        {"Osc4Wave", 99, 22, 49.99, 0, true, [](const EngineState& s) { return s.OscWaveSel[4]; }},
        {"Osc1FmSource", 46, 6, 49.99, 1, true,
         [](const EngineState& s) { return s.FmSourceSel[1]; }},
        {"Osc3FmSource", 85, 6, 49.99, 1, true,
         [](const EngineState& s) { return s.FmSourceSel[3]; }},
        {"Osc2VolEnv", 70, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.OscVolEnvSel[2]; }},
        {"Osc4PitchEnv", 111, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.PitchEnvSel[4]; }},
        {"Osc3FmEnv", 93, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.FmEnvSel[3]; }},
        {"Osc1VolLfo", 53, kLfo, 10.99, 0, false,
         [](const EngineState& s) { return s.OscAmpLfoSel[1]; }},
        {"Osc4PitchLfo", 115, kLfo, 10.99, 0, false,
         [](const EngineState& s) { return s.OscPitchLfoSel[4]; }},
        {"Filter1Type", 120, 13, 12.99, 0, true,
         [](const EngineState& s) { return s.Filter1TypeSel; }},
        {"Filter2Type", 140, 13, 12.99, 0, true,
         [](const EngineState& s) { return s.Filter2TypeSel; }},
        {"Filter1Keymap", 127, 9, 49.99, 0, false,
         [](const EngineState& s) { return s.KeyScaleSel1; }},
        {"Filter2Shaper", 148, 9, 49.99, 0, false,
         [](const EngineState& s) { return s.ShaperSel2; }},
        {"Filter1ShaperEnv", 130, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.ShaperEnvSel1; }},
        {"Filter2Env", 151, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.FilterEnvSel2; }},
        {"Filter1Lfo", 132, kLfo, 10.99, 0, false,
         [](const EngineState& s) { return s.Filter1LfoSel; }},
        {"LaneToVolume", 157, 5, 4.99, 0, false,
         [](const EngineState& s) { return s.LaneToVolumeSel; }},
        {"LaneToEnv", 160, 5, 4.99, 0, false, [](const EngineState& s) { return s.LaneToEnvSel; }},
        {"Lfo1Wave", 170, 22, 49.99, 0, true, [](const EngineState& s) { return s.LfoWaveSel[0]; }},
        {"Lfo4AmpEnv", 193, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.LfoAmpEnvSel[3]; }},
        {"Lfo5FreqEnv", 199, kEnv, 10.99, 0, false,
         [](const EngineState& s) { return s.LfoFreqEnvSel[4]; }},
    };
    return rows;
}

} // namespace

TEST_F(PluginState, EveryOfferedOptionOfEverySelectionIsDecoded)
{
    for (const Family& f : Families())
    {
        SCOPED_TRACE(f.name);
        for (int option = 0; option < f.options; ++option)
        {
            SCOPED_TRACE(option);
            plugin->setParameter(f.number, OfferedValue(f, option));
            // The offset covers decoders that count from 1: option 3 of ArpOctaves must come out
            // as 4 octaves.
            EXPECT_EQ(f.field(engine()), option + f.offset);
        }
    }
}

TEST_F(PluginState, HostValuesBeyondTheLastOptionSelectTheLastOption)
{
    // The divisors leave room above the offered options; a host can reach it.
    for (const Family& f : Families())
    {
        SCOPED_TRACE(f.name);
        // A keymap row shows the need for a limit: 1.0 x 49.99 reaches 49, but the options end at
        // 8, so 8 is expected. For the FM sources, with six options and an offset of 1, the top is
        // 6.
        for (float value : {1.0f, 0.999f})
        {
            plugin->setParameter(f.number, value);
            EXPECT_EQ(f.field(engine()), f.options - 1 + f.offset);
        }
        // Zero must give the first option in the menu form too, although the value written for
        // that option lies a little above zero.
        plugin->setParameter(f.number, 0.0f);
        EXPECT_EQ(f.field(engine()), f.offset);
    }
}

TEST_F(PluginState, SelectingOneLfosEnvelopeLeavesTheOthersAlone)
{
    for (int l = 0; l < kNumLfos; ++l)
    {
        // Parameters 190 to 194 belong to LFOs 1 to 5. All start on the same choice, so a write to
        // the wrong entry stands out.
        plugin->setParameter(190 + l, EncodeChoice(2, 10.99));
    }
    // 193 is the fourth of them and so lands in entry 3.
    plugin->setParameter(193, EncodeChoice(6, 10.99));
    EXPECT_EQ(plugin->LfoAmpEnvSel[0], 2);
    EXPECT_EQ(plugin->LfoAmpEnvSel[1], 2);
    EXPECT_EQ(plugin->LfoAmpEnvSel[2], 2);
    EXPECT_EQ(plugin->LfoAmpEnvSel[3], 6);
    EXPECT_EQ(plugin->LfoAmpEnvSel[4], 2);
}

TEST_F(PluginState, SwitchesTurnOnAboveAboutHalf)
{
    struct Switch
    {
        int number;
        Field field;
    };
    const Switch switches[] = {
        {9, [](const EngineState& s) { return s.LfoKeyResetOn; }},
        {10, [](const EngineState& s) { return s.LfoKeyTrackOn; }},
        {14, [](const EngineState& s) { return s.EnvKeyTrackOn; }},
        {77, [](const EngineState& s) { return s.RingMod1; }},
        {117, [](const EngineState& s) { return s.RingMod2; }},
        {126, [](const EngineState& s) { return s.DistVel1; }},
        {146, [](const EngineState& s) { return s.DistVel2; }},
        {129, [](const EngineState& s) { return s.FilterKeyTrackOn1; }},
        {149, [](const EngineState& s) { return s.FilterKeyTrackOn2; }},
    };
    // The two close values bracket the threshold between 0.5025 and 0.5026. Exactly 0.5 is still
    // off, which matters for hosts that send the midpoint.
    const struct
    {
        float value;
        int on;
    } values[] = {{0.0f, 0}, {0.9f, 1}, {0.5f, 0}, {0.5025f, 0}, {0.5026f, 1}, {1.0f, 1}};
    for (const Switch& sw : switches)
    {
        SCOPED_TRACE(sw.number);
        for (const auto& row : values)
        {
            SCOPED_TRACE(row.value);
            plugin->setParameter(sw.number, row.value);
            EXPECT_EQ(sw.field(engine()), row.on);
        }
    }
}

TEST_F(PluginState, LevelsFollowFortyDecibelsOverTheRange)
{
    using Gain = float (*)(const EngineState&);
    const struct
    {
        int number;
        Gain gain;
    } levels[] = {
        {1, [](const EngineState& s) { return s.MainGain; }},
        {42, [](const EngineState& s) { return s.OscVolumeGain[1]; }},
        {102, [](const EngineState& s) { return s.OscVolumeGain[4]; }},
        {124, [](const EngineState& s) { return s.Filter1Gain; }},
        {144, [](const EngineState& s) { return s.Filter2Gain; }},
    };
    // The rows lie on 40 x value - 30 decibels: 0.75 gives 0, 0.5 gives -10 and 1.0 gives 10. A
    // value above 1 is held at 10 dB. Zero, negative values and NaN mean silence, whereas a tiny
    // positive value still gives the -30 dB floor.
    const struct
    {
        float value;
        double db; // NaN: silent
    } rows[] = {
        {0.75f, 0.0},
        {1.0f, 10.0},
        {0.5f, -10.0},
        {0.25f, -20.0},
        {1e-6f, -30.0},
        {1.5f, 10.0},
        {0.0f, std::nan("")},
        {-0.2f, std::nan("")},
        {std::numeric_limits<float>::quiet_NaN(), std::nan("")},
    };
    for (const auto& level : levels)
    {
        SCOPED_TRACE(level.number);
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.value);
            plugin->setParameter(level.number, row.value);
            // The silent rows carry NaN as their marker, and NaN equals nothing, itself included,
            // so it has to be found with isnan.
            if (std::isnan(row.db))
            {
                EXPECT_EQ(level.gain(engine()), 0.0f);
            }
            else
            {
                // Amplitude decibels are divided by 20: -10 dB becomes about 0.316. The tolerance
                // scales with the result, so quiet rows are held to the same relative precision as
                // loud ones.
                const double expected = std::pow(10.0, row.db / 20.0);
                EXPECT_NEAR(level.gain(engine()), expected, expected * 1e-5);
            }
        }
    }
}

TEST_F(PluginState, RangesGiveTheirSemitones)
{
    using Range = float (*)(const EngineState&);
    const struct
    {
        int number;
        Range range;
    } families[] = {
        {4, [](const EngineState& s) { return s.PitchBendRange; }},
        {51, [](const EngineState& s) { return s.EnvPitchRange[1]; }},
        {112, [](const EngineState& s) { return s.EnvPitchRange[4]; }},
        {76, [](const EngineState& s) { return s.LfoPitchRange[2]; }},
        {96, [](const EngineState& s) { return s.LfoPitchRange[3]; }},
    };
    // Options 0 to 12 go up in single semitones; 13, 14 and 15 then jump to two, three and four
    // octaves.
    const float semitones[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 24, 36, 48};
    for (const auto& f : families)
    {
        SCOPED_TRACE(f.number);
        for (int i = 0; i < 16; ++i)
        {
            plugin->setParameter(f.number, EncodeRange(i));
            EXPECT_EQ(f.range(engine()), semitones[i]) << i;
        }
        // The top of the parameter's range must stay on the last entry, 48, and not run past the
        // table.
        plugin->setParameter(f.number, 1.0f);
        EXPECT_EQ(f.range(engine()), 48.0f);
    }
}

TEST_F(PluginState, ContinuousValuesFollowTheirLaws)
{
    using Value = float (*)(const EngineState&);
    // The rate rows expect radians per sample, so each frequency in hertz is multiplied by two pi
    // and divided by the sample rate of 44100.
    const double twoPi = 2.0 * std::acos(-1.0);
    // Each row gives one input and the value it must produce. The glide rows follow 2 to the power
    // -8 x value, 1/16 at half and 1/256 at 1, except at 0, where 100 replaces the 1 the law would
    // give. The chorus rate runs from 55 / 2048 Hz to 27.5 Hz, and sync is inverted, so 0.25 gives
    // 0.75.
    const struct
    {
        const char* name;
        int number;
        float value;
        Value field;
        double expected;
    } rows[] = {
        {"glide at 0 is practically none", 11, 0.0f,
         [](const EngineState& s) { return s.GlideCoeff; }, 100.0},
        {"glide at half", 11, 0.5f, [](const EngineState& s) { return s.GlideCoeff; }, 0.0625},
        {"glide at 1", 11, 1.0f, [](const EngineState& s) { return s.GlideCoeff; }, 1.0 / 256},
        {"delay feedback", 22, 0.3f, [](const EngineState& s) { return s.DelayFeedbackGain; },
         0.3},
        {"delay low cut at half", 23, 0.5f, [](const EngineState& s) { return s.DelayLowCutHz; },
         960.0},
        {"chorus rate at 0", 27, 0.0f, [](const EngineState& s) { return s.ChorusRate; },
         twoPi * 55.0 / 2048.0 / 44100.0},
        {"chorus rate at 1", 27, 1.0f, [](const EngineState& s) { return s.ChorusRate; },
         twoPi * 55.0 / 2.0 / 44100.0},
        {"chorus width squared", 28, 0.5f, [](const EngineState& s) { return s.ChorusDepth; },
         0.25},
        {"chorus feedback squared", 29, 0.2f,
         [](const EngineState& s) { return s.ChorusFeedbackGain; }, 0.04},
        {"saturation at 0", 34, 0.0f, [](const EngineState& s) { return s.DistDrive; }, 0.5},
        {"saturation at 1", 34, 1.0f, [](const EngineState& s) { return s.DistDrive; }, 32.0},
        {"symmetry", 35, 0.25f, [](const EngineState& s) { return s.DistNegGain; }, 0.5},
        {"osc 2 sync", 63, 0.25f, [](const EngineState& s) { return s.SyncAmount[2]; }, 0.75},
        {"osc 4 sync", 103, 1.0f, [](const EngineState& s) { return s.SyncAmount[4]; }, 0.0},
        {"osc 3 fine", 84, 0.4f, [](const EngineState& s) { return s.OscFineTune[3]; }, 0.4},
        {"osc 1 PWM at 0", 48, 0.0f, [](const EngineState& s) { return s.PwmRate[1]; },
         twoPi * 55.0 / 1024.0 / 44100.0},
        {"osc 4 PWM at 1", 108, 1.0f, [](const EngineState& s) { return s.PwmRate[4]; },
         twoPi * 55.0 / 4.0 / 44100.0},
        {"filter 1 envelope at 0", 123, 0.0f,
         [](const EngineState& s) { return s.FilterEnvDepth1; }, -1.0},
        {"filter 2 envelope at 1", 143, 1.0f,
         [](const EngineState& s) { return s.FilterEnvDepth2; }, 1.0},
        {"LFO 3 amount", 182, 0.6f, [](const EngineState& s) { return s.LfoDepth[2]; }, 0.6},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        plugin->setParameter(row.number, row.value);
        // The small absolute term keeps the allowance above zero for the sync row that expects
        // exactly 0.
        EXPECT_NEAR(row.field(engine()), row.expected, std::abs(row.expected) * 1e-5 + 1e-9);
    }
}

TEST_F(PluginState, WholeSampleValuesFollowTheirLaws)
{
    // The spread rows fit 1 + 512 to the power of the value, cut to a whole sample: 1 + 1, 1 +
    // 22.6 and 1 + 512. The chorus at half would be 661.5 samples and is cut to 661.
    const struct
    {
        const char* name;
        int number;
        float value;
        Field field;
        int expected;
    } rows[] = {
        {"spread at 0", 13, 0.0f, [](const EngineState& s) { return s.StereoDelay; }, 2},
        {"spread at half", 13, 0.5f, [](const EngineState& s) { return s.StereoDelay; }, 23},
        {"spread at 1", 13, 1.0f, [](const EngineState& s) { return s.StereoDelay; }, 513},
        {"chorus length at 1 is 30 ms", 26, 1.0f, [](const EngineState& s) { return s.ChorusLen; },
         1323},
        {"chorus length at half", 26, 0.5f, [](const EngineState& s) { return s.ChorusLen; }, 661},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        plugin->setParameter(row.number, row.value);
        EXPECT_EQ(row.field(engine()), row.expected);
    }
}

TEST_F(PluginState, CoarseTuneCombinesOctaveAndSemitone)
{
    // Indexed by oscillator number less one, while the engine's tuning array is read from 1.
    const int octaveNumbers[] = {40, 60, 80, 100};
    const int semitoneNumbers[] = {41, 61, 81, 101};
    for (int osc = 1; osc <= 4; ++osc)
    {
        SCOPED_TRACE(osc);
        for (int octave = -3; octave <= 4; ++octave)
        {
            for (int semitone : {0, 5, 11})
            {
                // The extra 0.5 aims at the middle of the option, away from rounding at its edges.
                // Octave -1 becomes 2.5 / 7.99, or about 0.313, which decodes to index 2.
                plugin->setParameter(octaveNumbers[osc - 1], (octave + 3 + 0.5f) / 7.99f);
                plugin->setParameter(semitoneNumbers[osc - 1], (semitone + 0.5f) / 11.99f);
                // Both parameters feed one tuning, so setting either must combine it with the
                // stored value of the other: octave -1 with semitone 5 gives -7.
                EXPECT_EQ(plugin->OscCoarseTune[osc], 12.0f * octave + semitone);
            }
        }
        plugin->setParameter(octaveNumbers[osc - 1], 0.0f);
        plugin->setParameter(semitoneNumbers[osc - 1], 0.0f);
        EXPECT_EQ(plugin->OscCoarseTune[osc], -36.0f);
        // The semitone is now set before the octave, the reverse of the order above, so the result
        // must not depend on which comes last. The top is 4 x 12 + 11 = 59.
        plugin->setParameter(semitoneNumbers[osc - 1], 1.0f);
        plugin->setParameter(octaveNumbers[osc - 1], 1.0f);
        EXPECT_EQ(plugin->OscCoarseTune[osc], 59.0f);
    }
    // Moves oscillator 1 alone; oscillator 2 must keep the 59 left by the loop.
    plugin->setParameter(40, 0.5f);
    EXPECT_EQ(plugin->OscCoarseTune[2], 59.0f);
}

TEST_F(PluginState, AnyFilterNumberSetsAllFourValuesOfItsPath)
{
    // Written straight into the live values, which derives nothing yet. Each call below must
    // therefore fetch the other two numbers itself.
    plugin->ParamValues[120] = EncodeFilterType(5);
    plugin->ParamValues[121] = 0.5f;
    plugin->ParamValues[122] = 1.0f;
    for (int number : {120, 121, 122})
    {
        SCOPED_TRACE(number);
        // These four markers are outside what the parameters can produce, so a field the call
        // skips is caught.
        plugin->Filter1TypeSel = -1;
        plugin->Filter1Q = -1.0f;
        plugin->Filter1FreqRaw = -1.0f;
        plugin->Filter1Tune = -100;
        plugin->setParameter(number, plugin->ParamValues[number]);
        EXPECT_EQ(plugin->Filter1TypeSel, 5);
        EXPECT_NEAR(plugin->Filter1Q, 0.495f, 1e-6f);
        EXPECT_EQ(plugin->Filter1FreqRaw, 1.0f);
        // The frequency value 1.0 also sets the tuning to its top of 24, while filter 2, which was
        // not touched, stays at 0.
        EXPECT_EQ(plugin->Filter1Tune, 24);
        EXPECT_EQ(plugin->Filter2Tune, 0);
    }
    const struct
    {
        float freq;
        // The tuning is the whole part of value x 48.99, less 24. For 0.5 that is 24 - 24 = 0, and
        // the last row aims at the middle of the step for 7.
        int tune;
    } tunes[] = {{0.0f, -24}, {0.5f, 0}, {(24 + 7 + 0.5f) / 48.99f, 7}};
    for (const auto& row : tunes)
    {
        plugin->setParameter(142, row.freq);
        EXPECT_EQ(plugin->Filter2Tune, row.tune) << row.freq;
        EXPECT_EQ(plugin->Filter2FreqRaw, row.freq);
    }
}

TEST_F(PluginState, EffectFiltersGetTheirTypes)
{
    // Changing the delay's low cut has to set up the filter slots of both channels.
    plugin->setParameter(23, 0.25f);
    EXPECT_EQ(plugin->Slots[kDelayFilterRight].SlotType, 1);
    EXPECT_EQ(plugin->Slots[kDelayFilterLeft].SlotType, 1);
    for (int type = 0; type < 13; ++type)
    {
        plugin->setParameter(31, EncodeFilterType(type));
        EXPECT_EQ(plugin->Slots[kDistToneSlot].SlotType, type);
    }
    // Beyond the thirteen types offered, the slot stays on the last one, 12.
    plugin->setParameter(31, 1.0f);
    EXPECT_EQ(plugin->Slots[kDistToneSlot].SlotType, 12);
}

TEST_F(PluginState, MixesCrossFadeFromDryToWet)
{
    const struct
    {
        int number;
        const float EngineState::*dry;
        const float EngineState::*wet;
    } mixes[] = {
        {25, &EngineState::DelayDry, &EngineState::DelayWet},
        {30, &EngineState::ChorusDry, &EngineState::ChorusWet},
        {38, &EngineState::DistDry, &EngineState::DistWet},
    };
    // Up to one half, dry stays at 1 and wet rises as 2 x value. Above it, wet stays at 1 and dry
    // falls as 2 x (1 - value). Both are therefore full at the centre, so the mix is not an
    // equal-sum fade.
    const struct
    {
        float value;
        float dry;
        float wet;
    } rows[] = {{0.0f, 1.0f, 0.0f}, {0.25f, 1.0f, 0.5f}, {0.5f, 1.0f, 1.0f},
                {0.75f, 0.5f, 1.0f}, {1.0f, 0.0f, 1.0f}};
    for (const auto& mix : mixes)
    {
        SCOPED_TRACE(mix.number);
        for (const auto& row : rows)
        {
            plugin->setParameter(mix.number, row.value);
            EXPECT_EQ(engine().*mix.dry, row.dry) << row.value;
            EXPECT_EQ(engine().*mix.wet, row.wet) << row.value;
        }
    }
}

namespace
{

// The beat-table option of a note length in quarter beats.
float DescBeat(float quarterBeats)
{
    for (int i = 0; i < kBeatCount; ++i)
    {
        // An exact comparison is meant: the caller must name a length just as the table holds it.
        if (BeatsDesc[i] == quarterBeats)
        {
            return EncodeChoice(i, kBeatDivisor);
        }
    }
    // This records a failure but does not end the test, so a usable value still has to be
    // returned.
    ADD_FAILURE() << "no entry " << quarterBeats;
    return 0.0f;
}

// Searches the other table, the one used for the release. The same length has a different index
// there, so a value from DescBeat would select the wrong entry.
float AscBeat(float quarterBeats)
{
    for (int i = 0; i < kBeatCount; ++i)
    {
        if (BeatsAsc[i] == quarterBeats)
        {
            return EncodeChoice(i, kBeatDivisor);
        }
    }
    ADD_FAILURE() << "no entry " << quarterBeats;
    return 0.0f;
}

// Takes 1 to 64 steps and aims at the middle of the option. 16 steps become 15.5 / 63.99, which
// decodes to index 15 and so to 16 again.
float DelaySteps(int steps)
{
    return (steps - 1 + 0.5f) / 63.99f;
}

} // namespace

TEST_F(PluginState, TempoSyncedLengthsAtOneHundredTwentyBpm)
{
    // 1/32 beat at 120 BPM and 44100 Hz is 689.005 samples.
    plugin->setParameter(2, 0.5f);
    EXPECT_EQ(plugin->TempoBpm, 120.0f);
    EXPECT_EQ(plugin->HostTempo, 0);

    // The product is cut to whole samples after multiplying: 64 x 689.005 gives 44096, not 64 x
    // 689 = 44096 by luck of the small fraction; a coarser tempo shows the gap sooner.
    const struct
    {
        int steps;
        int samples;
    } delays[] = {{1, 689}, {2, 1378}, {16, 11024}, {64, 44096}};
    for (const auto& row : delays)
    {
        SCOPED_TRACE(row.steps);
        plugin->setParameter(21, DelaySteps(row.steps));
        plugin->setParameter(24, DelaySteps(row.steps));
        EXPECT_EQ(plugin->DelayLenL, row.samples);
        EXPECT_EQ(plugin->DelayLenR, row.samples);
    }

    plugin->setParameter(6, 0.5f);
    plugin->setParameter(5, DescBeat(1.0f));
    EXPECT_EQ(plugin->StepLen, 5513); // a quarter beat, plus one
    // The gate is a share of the step length: half of 5513 is 2756.5, cut to 2756. At full gate it
    // equals the step.
    EXPECT_EQ(plugin->ArpGateLen, 2756);
    plugin->setParameter(6, 1.0f);
    EXPECT_EQ(plugin->ArpGateLen, 5513);
    // The zero-length entry still yields 1, because the added sample keeps the step from ever
    // being empty.
    plugin->setParameter(5, 0.0f);
    EXPECT_EQ(plugin->StepLen, 1);

    // 1 / (30 x 44100 / 120.01 + 1)
    plugin->setParameter(12, AscBeat(1.0f));
    EXPECT_NEAR(plugin->ReleaseRate, 1.0 / 11025.08, 1e-9);
    // A zero length gives the fastest rate, 0.01, where the formula above would give 1.
    plugin->setParameter(12, 0.0f);
    EXPECT_EQ(plugin->ReleaseRate, 0.01f);

    // The LFO's cycle: 65536 phase steps of LfoInc per 32-sample block, one beat long.
    plugin->setParameter(176, DescBeat(4.0f));
    // The increment includes an extra 1, which has to come off before it is turned back into a
    // cycle length.
    const double cycleSamples = 32.0 * 65536.0 / (plugin->LfoInc[1] - 1.0);
    EXPECT_NEAR(cycleSamples, 4 * 22048.16, 1.0);
    // With a length of 0 the increment is 0 as well, without the extra 1, so the LFO stands still.
    plugin->setParameter(176, 0.0f);
    EXPECT_EQ(plugin->LfoInc[1], 0.0f);
}

TEST_F(PluginState, TempoChangeRecomputesEveryTempoSyncedLength)
{
    // Everything is first derived at 120 BPM, so that the values checked below can only come from
    // the tempo change.
    plugin->setParameter(2, 0.5f);
    plugin->setParameter(21, DelaySteps(19));
    plugin->setParameter(24, DelaySteps(20));
    plugin->setParameter(5, DescBeat(1.0f));
    plugin->setParameter(6, 1.0f);
    plugin->setParameter(12, AscBeat(1.0f));
    plugin->setParameter(177, DescBeat(1.0f));
    plugin->setParameter(207, DescBeat(4.0f));
    plugin->setParameter(208, 0.0f);
    EXPECT_EQ(plugin->LfoHoldLen[2], 0); // sample and hold alone is not applied

    plugin->setParameter(2, 0.025f); // 25 BPM: 1/32 beat is 3306.18 samples
    EXPECT_EQ(plugin->TempoBpm, 25.0f);
    EXPECT_EQ(plugin->HostTempo, 0);
    // 19 x 3306.177 is 62817.4 and still fits. The right side's 20 steps would be 66123 samples
    // and are held at 65000.
    EXPECT_EQ(plugin->DelayLenL, 62817);
    EXPECT_EQ(plugin->DelayLenR, 65000);
    // Eight units of 3306.177 make 26449.4, and the added sample brings the step to 26450. The
    // gate was set to full and must follow it.
    EXPECT_EQ(plugin->StepLen, 26450);
    EXPECT_EQ(plugin->ArpGateLen, 26450);
    EXPECT_NEAR(plugin->ReleaseRate, 1.0 / (30 * 44100 / 25.01 + 1), 1e-10);
    EXPECT_NEAR(plugin->LfoInc[2], 65536.0 / 3306.177 + 1.0, 1e-3);
    // Held for 4 quarter beats at half the tempo unit, in 32-sample blocks.
    EXPECT_EQ(plugin->LfoHoldLen[2], 206);
    EXPECT_EQ(plugin->LfoHoldLen[3], 0);

    // The tempo is 200 x value + 20, so the top is 220 BPM. The step is then 8 x 375.835 + 1, cut
    // to 3007.
    plugin->setParameter(2, 1.0f);
    EXPECT_EQ(plugin->TempoBpm, 220.0f);
    EXPECT_EQ(plugin->StepLen, 3007);
}

namespace
{

// What the host offers in one case and the tempo that should come of it.
struct HostTempoCase
{
    const char* name;
    // The direct answer, in ten-thousandths of a BPM: 1400000 means 140. Zero or less counts as no
    // answer.
    std::intptr_t tempoAt;
    // Whether the host hands over a time record at all; if not, flags and tempo are unused.
    bool record;
    std::int32_t flags;
    double tempo;
    float expected; // 0: the last tempo stays
};

} // namespace

TEST_F(PluginState, TempoBelowTwentyFiveIsTakenFromTheHostWhenItGivesOne)
{
    // A positive direct answer comes first. Otherwise the record is used, provided its tempo flag
    // is set and its tempo is finite and above zero. If neither serves, the previous tempo
    // remains.
    const HostTempoCase cases[] = {
        {"tempo answer", 1400000, true, 0, 0.0, 140.0f},
        {"tempo answer wins over the record", 900000, true, qv::vst2::kVstTempoValid, 130.0,
         90.0f},
        {"record with the flag", 0, true, qv::vst2::kVstTempoValid, 95.0, 95.0f},
        {"negative answer, record with the flag", -7, true, qv::vst2::kVstTempoValid, 100.0,
         100.0f},
        {"record without the flag", 0, true, 0, 95.0, 0.0f},
        {"record with tempo 0", 0, true, qv::vst2::kVstTempoValid, 0.0, 0.0f},
        {"record with a negative tempo", 0, true, qv::vst2::kVstTempoValid, -60.0, 0.0f},
        {"record with NaN", 0, true, qv::vst2::kVstTempoValid, std::nan(""), 0.0f},
        {"record with infinity", 0, true, qv::vst2::kVstTempoValid,
         std::numeric_limits<double>::infinity(), 0.0f},
        {"no record", 0, false, 0, 0.0, 0.0f},
    };
    for (const HostTempoCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VstTimeInfo info{};
        info.flags = c.flags;
        info.tempo = c.tempo;
        // The host is silenced and the tempo put back to 120 before each case. A case that keeps
        // the last tempo then has a known value to keep, not the one left by the case before.
        gHostAnswers.tempoAt = 0;
        gHostAnswers.timeInfo = nullptr;
        plugin->setParameter(21, DelaySteps(1));
        plugin->setParameter(2, 0.5f);
        ASSERT_EQ(plugin->DelayLenL, 689);

        gHostAnswers.tempoAt = c.tempoAt;
        gHostAnswers.timeInfo = c.record ? &info : nullptr;
        // Zero lies below the 25 BPM limit and hands control to the host. The flag turns to 1 even
        // when the host has nothing usable to give.
        plugin->setParameter(2, 0.0f);
        EXPECT_EQ(plugin->HostTempo, 1);
        const float expected = c.expected > 0.0f ? c.expected : 120.0f;
        EXPECT_EQ(plugin->TempoBpm, expected);
        // Shows that the dependent lengths were derived from the new tempo too. At 140 BPM one
        // delay step is 82687.5 / 140.01 = 590.6, cut to 590.
        EXPECT_EQ(plugin->DelayLenL,
                  static_cast<int>(std::floor(1.875 * 44100.0 / (expected + 0.01))));
    }
}

TEST_F(PluginState, NoHostTempoMakesALengthOverflow)
{
    // The longest lengths are chosen so that a slow tempo strains the integer range. At 0.0001
    // BPM, 512 quarter beats come to about 3.4e10 samples, far above the 2147483647 a 32-bit count
    // can hold.
    plugin->setParameter(5, DescBeat(512.0f));
    plugin->setParameter(6, 1.0f);
    plugin->setParameter(12, AscBeat(512.0f));
    plugin->setParameter(21, 1.0f);
    plugin->setParameter(24, 0.0f);
    for (int l = 0; l < kNumLfos; ++l)
    {
        // LFO 1 gets the shortest cycle to push its increment up at the fast tempo; the others get
        // the longest, to push theirs towards zero.
        plugin->setParameter(175 + l, l == 0 ? DescBeat(1.0f / 32) : DescBeat(512.0f));
        plugin->setParameter(205 + l, DescBeat(512.0f));
    }
    // The answers stand for 0.0001 BPM, 0.001 BPM and about 214748 BPM, so both very long and very
    // short lengths are reached.
    for (std::intptr_t answer : {std::intptr_t{1}, std::intptr_t{10},
                                 std::intptr_t{std::numeric_limits<std::int32_t>::max()}})
    {
        SCOPED_TRACE(answer);
        gHostAnswers.tempoAt = answer;
        plugin->setParameter(2, 0.0f);
        EXPECT_EQ(plugin->TempoBpm, static_cast<float>(answer) / 10000.0f);
        EXPECT_GE(plugin->StepLen, 1);
        EXPECT_GE(plugin->ArpGateLen, 0);
        // The gate must fit inside its step, also when the step length has been limited.
        EXPECT_LE(plugin->ArpGateLen, plugin->StepLen);
        EXPECT_GE(plugin->DelayLenL, 0);
        EXPECT_LE(plugin->DelayLenL, 65000);
        EXPECT_GE(plugin->DelayLenR, 0);
        EXPECT_LE(plugin->DelayLenR, 65000);
        // The rate has to stay above zero, or a released voice would never fade out.
        EXPECT_GT(plugin->ReleaseRate, 0.0f);
        EXPECT_LE(plugin->ReleaseRate, 0.01f);
        for (int l = 0; l < kNumLfos; ++l)
        {
            EXPECT_TRUE(std::isfinite(plugin->LfoInc[l])) << l;
            EXPECT_GT(plugin->LfoInc[l], 0.0f) << l;
            // The sample-and-hold counts blocks modulo this length plus one.
            EXPECT_GE(plugin->LfoHoldLen[l], 0) << l;
            EXPECT_LT(plugin->LfoHoldLen[l], std::numeric_limits<std::int32_t>::max()) << l;
        }
    }
}

TEST_F(PluginState, VoiceModeReleasesEveryVoiceAtTheFastestRate)
{
    // Picks a slow release, so the fast rate seen after the mode change cannot come from the
    // parameter.
    plugin->setParameter(12, AscBeat(4.0f));
    for (int v = 0; v < kEngineVoices; ++v)
    {
        plugin->Gate[v] = 1;
    }
    plugin->SeqRunning = 1;
    plugin->setParameter(0, EncodeChoice(2, 4.99));
    EXPECT_EQ(plugin->VoiceModeSel, 2);
    for (int v = 0; v < kEngineVoices; ++v)
    {
        EXPECT_EQ(plugin->Gate[v], 0) << v;
    }
    EXPECT_EQ(plugin->SeqRunning, 0);
    EXPECT_EQ(plugin->ReleaseRate, 0.01f);
    // The mode change overrides the derived rate and leaves the stored parameter as it was.
    // Setting that same value again brings the slow release back.
    plugin->setParameter(12, plugin->ParamValues[12]);
    EXPECT_LT(plugin->ReleaseRate, 0.001f);
}

TEST_F(PluginState, AssignCommandActsOnExactlyHalfAndRepeatsWithTheProgram)
{
    // 16 names the map entry and 17 the controller to put there. They do nothing by themselves
    // until 15 receives its command value.
    plugin->setParameter(16, EncodeCCField(10));
    plugin->setParameter(17, EncodeCCField(20));
    // Includes the floats directly below and above 0.5, so the command is held to exact equality.
    for (float near : {0.49f, std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f), 1.0f})
    {
        plugin->setParameter(15, near);
        EXPECT_EQ(plugin->CCMap[10], kCCNone) << near;
    }
    plugin->setParameter(15, 0.5f);
    EXPECT_EQ(plugin->CCMap[10], 20);
    // Unlike the commands that clear themselves, this one keeps its value, and so it can act again
    // when the engine is reset.
    EXPECT_EQ(plugin->getParameter(15), 0.5f);

    // The entry is cleared by hand, so its return can only come from the reset applying the stored
    // 0.5 along with 16 and 17.
    plugin->CCMap[10] = kCCNone;
    plugin->ResetEngine();
    EXPECT_EQ(plugin->CCMap[10], 20);

    // The last entry the command can address.
    plugin->setParameter(16, 1.0f);
    plugin->setParameter(17, EncodeCCField(7));
    plugin->setParameter(15, 0.5f);
    EXPECT_EQ(plugin->CCMap[255], 7);
}

TEST_F(PluginState, AllNotesOffSilencesAtOnceAndRepeatsWithTheProgram)
{
    // Raises every gate and leaves the ramps partly open, like voices in the middle of sounding.
    auto holdAll = [this] {
        for (int v = 0; v < kEngineVoices; ++v)
        {
            plugin->Gate[v] = 1;
            for (int k = 1; k <= 4; ++k)
            {
                plugin->GateRamp[v][k] = 0.7f;
            }
        }
    };
    // Checks the ramps as well as the gates. A normal release lowers the gate and lets the ramp
    // fade, which would not count as silent here.
    auto silent = [this] {
        for (int v = 0; v < kEngineVoices; ++v)
        {
            for (int k = 1; k <= 4; ++k)
            {
                if (plugin->Gate[v] != 0 || plugin->GateRamp[v][k] != 0.0f)
                {
                    return false;
                }
            }
        }
        return true;
    };
    holdAll();
    // Close values are stored like those of an ordinary parameter and must not trigger anything.
    for (float near : {0.99f, std::nextafter(1.0f, 0.0f)})
    {
        plugin->setParameter(18, near);
        EXPECT_EQ(plugin->Gate[3], 1) << near;
        EXPECT_EQ(plugin->getParameter(18), near);
    }
    plugin->setParameter(18, 1.0f);
    EXPECT_TRUE(silent());
    // The live value returns to 0 while the program keeps 1.0. That stored 1.0 is what makes the
    // reset below silence the voices again.
    EXPECT_EQ(plugin->getParameter(18), 0.0f);
    EXPECT_EQ(plugin->Programs[0]->Params[18], 1.0f);

    holdAll();
    plugin->ResetEngine();
    EXPECT_TRUE(silent());
    EXPECT_EQ(plugin->getParameter(18), 0.0f);
}

TEST_F(PluginState, WaveRebuildActsOnExactlyOneAndLeavesTheLiveValueZero)
{
    // Parameters 220 to 227 behave alike, one for each n.
    for (int n = 0; n < 8; ++n)
    {
        SCOPED_TRACE(n);
        plugin->setParameter(220 + n, 0.99f);
        EXPECT_EQ(plugin->getParameter(220 + n), 0.99f);
        // The command clears its live value but leaves 1.0 in the program, as all-notes-off does.
        plugin->setParameter(220 + n, 1.0f);
        EXPECT_EQ(plugin->getParameter(220 + n), 0.0f);
        EXPECT_EQ(plugin->Programs[0]->Params[220 + n], 1.0f);
    }
}

TEST_F(PluginState, SequencerNotesAcknowledgementIsTakenByAnyCall)
{
    plugin->SeqNotesChanged = 1;
    // 0.99 is not the acknowledgement, so the flag must stay raised.
    plugin->setParameter(155, 0.99f);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 1);
    plugin->setParameter(155, 1.0f);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 0);
    EXPECT_EQ(plugin->getParameter(155), 0.0f);
    EXPECT_EQ(plugin->Programs[0]->Params[155], 1.0f);

    // A program change copies the stored acknowledgement back into the live values.
    plugin->SeqNotesChanged = 1;
    // Writes the live value without going through setParameter, so nothing has reacted to it yet.
    plugin->ParamValues[155] = 1.0f;
    // 36 has nothing to do with the sequencer. Any call looks for a waiting acknowledgement,
    // clears the flag and puts the live value back to 0.
    plugin->setParameter(36, 0.3f);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 0);
    EXPECT_EQ(plugin->ParamValues[155], 0.0f);
}

TEST_F(PluginState, NumbersWithoutARowChangeNoWorkingValue)
{
    // These numbers are stored without deriving a working value when they are set. 16 and 17, for
    // instance, are read when the assign command fires.
    const std::set<int> readDirectly = {16,  17,  44,  47,  64,  67,  83,  86,  104, 107,
                                        125, 145, 154, 155, 156, 161, 162, 163, 169, 219};
    std::vector<int> numbers;
    for (int n = 0; n < 260; ++n)
    {
        // The range 205 to 209 holds the sample-and-hold lengths, which take effect when the tempo
        // is applied and not when they are set.
        if (IsSpareParameter(n) || readDirectly.count(n) != 0 || (n >= 205 && n <= 209) ||
            n >= 228)
        {
            numbers.push_back(n);
        }
    }
    // Samples from the higher numbers, since going through all of them would take a snapshot for
    // each.
    for (int n : {350, 709, 1000, 1110, 1449, 1470, 1518, 1581, 1699})
    {
        numbers.push_back(n);
    }
    for (int n : numbers)
    {
        SCOPED_TRACE(n);
        EngineSnapshot before(engine());
        // 0.37 avoids 0, 0.5 and 1, the values at which the command parameters act.
        plugin->setParameter(n, 0.37f);
        EXPECT_EQ(plugin->ParamValues[n], 0.37f);
        // Takes the one expected change into the snapshot, so that the comparison after it fails
        // on any other difference.
        before.AcceptParameter(engine(), n);
        EXPECT_TRUE(before.SameAs(engine()));
    }
}
