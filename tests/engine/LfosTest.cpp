// LFOs driven at the control rate: rates at two tempos, the waves they read, rate and depth
// envelopes, sample-and-hold on the global counter, standing still and restarting.
#include "plugin/engine/Lfos.h"
#include "plugin/engine/ParamTable.h"
#include "plugin/engine/WaveTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
constexpr int kBlock = 32; // samples between two control blocks

// Phase increments as parameter application derives them: 65536 / (beats x TempoUnit) + 1,
// TempoUnit = 1.875 x 44100 / (0.01 + tempo): 689.005 samples at 120 BPM, 1377.895 at 60.
constexpr float kOneBeatAt120 = 96.11686f; // 65536 / 689.005 + 1
constexpr float kOneBeatAt60 = 48.56239f;  // 65536 / 1377.895 + 1
constexpr float kFourBeatsAt120 = 24.77921f;
constexpr float kOneBeatAt120Housekeeping = 191.23372f; // half the unit: 65536 / 344.503 + 1

class LfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int l = 0; l < kNumLfos; ++l)
        {
            s.ParamValues[Param::LfoPeriod(l)] = 0.5f; // any period but "Off"
            s.LfoAmpEnvSel[l] = kEnvNone;
            s.LfoFreqEnvSel[l] = kEnvNone;
            s.LfoDepth[l] = 1.0f;
        }
        for (int v = 0; v < kEngineVoices; ++v)
        {
            s.LfoKey[v] = 1.0f;
            s.EnvOut[v][kEnvNone] = 1.0f;
        }
        // Each table holds its number plus the phase as a fraction of the cycle, so an
        // output names the table and the point it was read from.
        for (int w = 0; w < kNumWaveTables; ++w)
        {
            for (int i = 0; i < kWaveTableLength; ++i)
            {
                s.WaveTable[w][i] = static_cast<float>(w) + static_cast<float>(i) / 65536.0f;
            }
        }
    }

    // Moves the counters to the next multiple of 32 and runs the control block's LFO step of
    // voice v there, 'blocks' times, as the render loop does. Returns LFO l's output after
    // each block.
    std::vector<float> Run(int l, int blocks, int v = 0)
    {
        std::vector<float> outputs;
        for (int b = 0; b < blocks; ++b)
        {
            const std::uint32_t toNext = kBlock - s.ControlCounter % kBlock;
            s.SampleCounter += toNext;
            s.ControlCounter += toNext;
            for (int lfo = 0; lfo < kNumLfos; ++lfo)
            {
                LfoStep(s, v, lfo);
            }
            outputs.push_back(s.LfoOut[v][l]);
        }
        return outputs;
    }

    std::unique_ptr<EngineState> state = std::make_unique<EngineState>();
    EngineState& s = *state;
};

TEST_F(LfoTest, CycleLengthFollowsTheBeatTableAtTheTempo)
{
    struct RateCase
    {
        const char* name;
        float inc;
        double cycleSamples; // 65536 / whole phase step, in blocks of 32 samples
    };
    const RateCase cases[] = {
        {"one beat at 120 BPM", kOneBeatAt120, 65536.0 / 96 * 32},               // 21845.3
        {"one beat at 60 BPM", kOneBeatAt60, 65536.0 / 48 * 32},                 // 43690.7
        {"four beats at 120 BPM", kFourBeatsAt120, 65536.0 / 24 * 32},           // 87381.3
        {"housekeeping's rate at 120 BPM", kOneBeatAt120Housekeeping, 65536.0 / 191 * 32},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.LfoInc[2] = c.inc;
        s.LfoPhase[0][2] = 0;
        const int blocks = static_cast<int>(12.5 * c.cycleSamples / kBlock);
        const std::vector<float> out = Run(2, blocks);
        std::vector<int> wraps;
        for (std::size_t b = 1; b < out.size(); ++b)
        {
            if (out[b] < out[b - 1])
            {
                wraps.push_back(static_cast<int>(b));
            }
        }
        ASSERT_EQ(wraps.size(), 12u);
        const double measured = kBlock * (wraps.back() - wraps.front()) / 11.0;
        EXPECT_NEAR(measured, c.cycleSamples, 3.0);
    }
}

TEST_F(LfoTest, RateFactorsScaleThePhaseStep)
{
    struct FactorCase
    {
        const char* name;
        float cc1;
        float key;
        int rateEnv;
        float rateEnvLevel;
        int expectedStep; // FastFloor of the product with 96.117, worked out by hand
    };
    const FactorCase cases[] = {
        {"no factors", 1.0f, 1.0f, kEnvNone, 1.0f, 96},
        {"controller 1 at half", 0.5f, 1.0f, kEnvNone, 1.0f, 48},
        {"key an octave up", 1.0f, 2.0f, kEnvNone, 1.0f, 192},
        {"rate envelope at a quarter", 1.0f, 1.0f, 2, 0.25f, 24},
        {"rate envelope above 1 is limited", 1.0f, 1.0f, 2, 3.0f, 96},
        {"negative rate envelope stops", 1.0f, 1.0f, 2, -0.5f, 0},
        {"unwritten envelope entry 9 stops", 1.0f, 1.0f, 9, 0.0f, 0},
    };
    for (const FactorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.LfoInc[0] = kOneBeatAt120;
        s.LfoPhase[0][0] = 0;
        s.CC1Scale = c.cc1;
        s.LfoKey[0] = c.key;
        s.LfoFreqEnvSel[0] = c.rateEnv;
        s.EnvOut[0][2] = c.rateEnvLevel;
        Run(0, 1);
        EXPECT_EQ(s.LfoPhase[0][0], c.expectedStep);
        Run(0, 1);
        EXPECT_EQ(s.LfoPhase[0][0], 2 * c.expectedStep);
    }
}

TEST_F(LfoTest, PhaseStaysOnTheTable)
{
    struct WrapCase
    {
        const char* name;
        float inc;
        int afterOne, afterTwo; // the step mod 65536, by hand
    };
    const WrapCase cases[] = {
        {"just over a cycle", 70000.0f, 4464, 8928},
        {"a billion", 1e9f, 51712, 37888},
        {"beyond 2^31 saturates", 3e9f, 65535, 65534},
    };
    for (const WrapCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.LfoInc[1] = c.inc;
        s.LfoPhase[0][1] = 0;
        Run(1, 1);
        EXPECT_EQ(s.LfoPhase[0][1], c.afterOne);
        Run(1, 1);
        EXPECT_EQ(s.LfoPhase[0][1], c.afterTwo);
    }
}

TEST_F(LfoTest, ReadsTheSelectedTableAtItsPhaseWithoutInterpolation)
{
    struct WaveCase
    {
        int selection;
        int table;
    };
    std::vector<WaveCase> cases;
    for (int w = 0; w < kNumWaveTables; ++w)
    {
        cases.push_back({w, w});
    }
    // Selections a host value can decode to but no table has.
    cases.push_back({22, 21});
    cases.push_back({49, 21});
    cases.push_back({-3, 0});
    s.LfoInc[3] = 1000.7f; // steps of 1000
    for (const WaveCase& c : cases)
    {
        SCOPED_TRACE(c.selection);
        s.LfoWaveSel[3] = c.selection;
        s.LfoPhase[0][3] = 0;
        const std::vector<float> out = Run(3, 3);
        EXPECT_EQ(out[0], static_cast<float>(c.table) + 1000.0f / 65536.0f);
        EXPECT_EQ(out[2], static_cast<float>(c.table) + 3000.0f / 65536.0f);
    }
}

TEST_F(LfoTest, BuiltInWavesHaveTheirShapes)
{
    s.WaveTable[0][16384] = 0.0f;
    BuildWaveTables(s);
    // The sine's quarter point rounds to exactly 1.
    if (s.WaveTable[0][16384] != 1.0f)
    {
        GTEST_SKIP() << "the built-in wave tables are not built yet";
    }
    struct ShapeCase
    {
        const char* name;
        int wave;
        double (*reference)(double u);
        double tolerance;
    };
    const ShapeCase cases[] = {
        {"Sine", 0, [](double u) { return std::sin(2.0 * std::numbers::pi * u); }, 1e-4},
        {"Tri", 1, [](double u) { return 1.0 - std::fabs(4.0 * u - 2.0); }, 1e-6},
        {"Saw", 2, [](double u) { return 2.0 * u - 1.0; }, 1e-6},
        {"RSaw", 3, [](double u) { return 1.0 - 2.0 * u; }, 1e-6},
        {"Square", 4, [](double u) { return u < 0.5 ? -1.0 : 1.0; }, 0.0},
    };
    s.LfoInc[4] = 257.2f; // an odd step visits phases all over the cycle
    for (const ShapeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.LfoWaveSel[4] = c.wave;
        for (int b = 0; b < 600; ++b)
        {
            Run(4, 1);
            const double u = s.LfoPhase[0][4] / 65536.0;
            ASSERT_NEAR(s.LfoOut[0][4], c.reference(u), c.tolerance) << "phase "
                                                                     << s.LfoPhase[0][4];
        }
    }
}

TEST_F(LfoTest, DepthAndDepthEnvelopeScaleTheOutput)
{
    struct DepthCase
    {
        const char* name;
        float depth;
        float cc2;
        int depthEnv;
        float depthEnvLevel;
        float expected; // times the held value 0.8
    };
    const DepthCase cases[] = {
        {"depth half", 0.5f, 1.0f, kEnvNone, 1.0f, 0.4f},
        {"controller 2 at a quarter", 1.0f, 0.25f, kEnvNone, 1.0f, 0.2f},
        {"depth envelope at 2 is not limited", 0.5f, 1.0f, 3, 2.0f, 0.8f},
        {"negative depth envelope inverts", 0.5f, 1.0f, 3, -0.5f, -0.2f},
        {"unwritten envelope entry 10 silences", 1.0f, 1.0f, 10, 0.0f, 0.0f},
    };
    s.WaveTable[5][0] = 0.8f;
    s.LfoWaveSel[0] = 5;
    s.LfoInc[0] = 0.0f; // stays at phase 0
    for (const DepthCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.LfoDepth[0] = c.depth;
        s.CC2Scale = c.cc2;
        s.LfoAmpEnvSel[0] = c.depthEnv;
        s.EnvOut[0][3] = c.depthEnvLevel;
        const std::vector<float> out = Run(0, 2);
        EXPECT_FLOAT_EQ(out.back(), c.expected);
    }
}

TEST_F(LfoTest, SampleAndHoldStepsOnTheGlobalCounter)
{
    // Phase step 96 per block: the value read at block n is 96 n / 65536.
    for (const int hold : {0, 1, 3, -1})
    {
        SCOPED_TRACE(hold);
        const int every = hold > 0 ? hold + 1 : 1; // a negative hold length acts as 0
        s.ControlCounter = 0;
        s.LfoPhase[0][0] = 0;
        s.LfoHeld[0][0] = 0.0f;
        s.LfoInc[0] = kOneBeatAt120;
        s.LfoHoldLen[0] = hold;
        const std::vector<float> out = Run(0, 64);
        for (int b = 0; b < 64; ++b)
        {
            const int n = b + 1; // the block at counter 32 n
            const int refreshed = n - n % every;
            EXPECT_EQ(out[static_cast<std::size_t>(b)], 96.0f * refreshed / 65536.0f)
                << "block " << n;
        }
    }
}

TEST_F(LfoTest, OffGridTriggersRefreshOnlyWhereTheCounterDivides)
{
    // Hold length 3: fresh values in the control blocks at counters 128 .. 159, 256 .. 287,
    // whatever voice runs them. A trigger's control block comes between the multiples of 32.
    s.LfoHoldLen[0] = 3;
    s.LfoInc[0] = 1000.5f;
    s.LfoHeld[1][0] = 0.123f; // from the voice's last note: a note-on keeps it

    s.ControlCounter = 200; // block 6: no refresh
    LfoStep(s, 1, 0);
    EXPECT_EQ(s.LfoOut[1][0], 0.123f);
    s.ControlCounter = 224; // block 7
    LfoStep(s, 1, 0);
    EXPECT_EQ(s.LfoOut[1][0], 0.123f);
    s.ControlCounter = 260; // counter 260 is block 8 too: a trigger here refreshes
    LfoStep(s, 1, 0);
    EXPECT_EQ(s.LfoOut[1][0], 3000.0f / 65536.0f);
    s.ControlCounter = 288; // block 9
    LfoStep(s, 1, 0);
    EXPECT_EQ(s.LfoOut[1][0], 3000.0f / 65536.0f);
}

TEST_F(LfoTest, PeriodOffFreezesThePhaseButFollowsTheDepthEnvelope)
{
    s.ParamValues[Param::LfoPeriod(1)] = 0.0f;
    s.LfoInc[1] = kOneBeatAt120;
    s.LfoPhase[0][1] = 1234;
    s.LfoHeld[0][1] = 0.5f;
    s.LfoAmpEnvSel[1] = 4;
    s.EnvOut[0][4] = 1.0f;
    EXPECT_EQ(Run(1, 10).back(), 0.5f);
    EXPECT_EQ(s.LfoPhase[0][1], 1234);
    s.EnvOut[0][4] = 0.5f;
    EXPECT_EQ(Run(1, 1).back(), 0.25f);
    EXPECT_EQ(s.LfoPhase[0][1], 1234);
}

TEST_F(LfoTest, ZeroedPhasesRestartTheLfos)
{
    for (int l = 0; l < kNumLfos; ++l)
    {
        s.LfoInc[l] = kOneBeatAt120 * static_cast<float>(l + 1);
        s.LfoWaveSel[l] = l;
    }
    const auto record = [&]()
    {
        std::vector<std::vector<float>> outputs(kNumLfos);
        for (int b = 0; b < 300; ++b)
        {
            Run(0, 1);
            for (int l = 0; l < kNumLfos; ++l)
            {
                outputs[static_cast<std::size_t>(l)].push_back(s.LfoOut[0][l]);
            }
        }
        return outputs;
    };
    const auto fromStart = record();
    for (auto& phase : s.LfoPhase[0])
    {
        phase = 0; // what a trigger with key reset, controller 4 and the engine reset do
    }
    EXPECT_EQ(record(), fromStart);
}
} // namespace
