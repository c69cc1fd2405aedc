// The render loop with six sounding voices, through the whole chain per filter type, and the
// cost of building the user waves.
//   rt_factor:    seconds of audio rendered per second of CPU
//   voice_sample: CPU time per voice and sample
#include "plugin/engine/EngineState.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/RenderLoop.h"
#include "plugin/engine/WaveTables.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr double kSampleRate = 44100.0;

class IdleHost final : public RenderHost
{
public:
    void RunPendingReset() override {}
    bool QueryHostTempo(float&) override { return false; }
};

// Six held notes, four oscillators each: a synced pair summed into path 1 and a ring pair
// into path 2, pulse width on oscillator 1, and phase modulation when asked for.
std::unique_ptr<EngineState> SixVoices(bool phaseModulation)
{
    auto s = std::make_unique<EngineState>();
    RandomSeed(s->Random, 1u);
    BuildWaveTables(*s);
    s->VoiceCount = kEngineVoices;
    s->ParamValues[Param::Tempo] = 0.5f;
    s->MainGain = 0.5f;
    s->Filter1Gain = 1.0f;
    s->Filter2Gain = 1.0f;
    s->Filter1TypeSel = 1;
    s->Filter2TypeSel = 2;
    s->Filter1FreqRaw = 0.6f;
    s->Filter2FreqRaw = 0.8f;
    s->Filter1Q = 0.3f;
    s->Filter2Q = 0.3f;
    s->GlideCoeff = 100.0f;
    s->StereoDelay = 40;
    s->RingMod2 = 1;
    s->AmpEnvSel = 0;
    s->VolumeLfoSel = 0;
    s->PanLfoSel = 1;
    s->Filter1LfoSel = 2;
    s->Filter2LfoSel = kLfoNone;
    s->FilterEnvSel1 = 1;
    s->FilterEnvSel2 = 1;
    s->ShaperEnvSel1 = kEnvNone;
    s->ShaperEnvSel2 = kEnvNone;
    s->KeyScaleSel1 = kCurveOff;
    s->KeyScaleSel2 = kCurveOff;
    s->ShaperSel1 = kCurveOff;
    s->ShaperSel2 = kCurveOff;
    const int waves[kOscRoom] = {0, 2, 4, 1, 7};
    for (int k = 1; k <= kOscCount; ++k)
    {
        s->OscWaveSel[k] = waves[k];
        CopyOscTable(*s, k);
        s->FmSourceSel[k] = k == 1 ? 2 : 1;
        s->OscVolEnvSel[k] = 0;
        s->PitchEnvSel[k] = kEnvNone;
        s->FmEnvSel[k] = 2;
        s->OscAmpLfoSel[k] = kLfoNone;
        s->OscPitchLfoSel[k] = 3;
        s->LfoPitchRange[k] = 1.0f;
        s->OscVolumeGain[k] = 0.25f;
        s->OscCoarseTune[k] = static_cast<float>(k - 1) * 7.0f;
        s->ParamValues[Param::OscFmAmount[k - 1]] = phaseModulation ? 0.2f : 0.0f;
    }
    s->SyncAmount[2] = 0.0f;
    s->SyncAmount[4] = 1.0f;
    s->PwmRate[1] = 0.0005f;
    s->ParamValues[Param::OscPwmAmount[0]] = 0.6f;
    for (int l = 0; l < kNumLfos; ++l)
    {
        s->LfoAmpEnvSel[l] = kEnvNone;
        s->LfoDepth[l] = 0.5f;
    }
    const float notes[kEngineVoices] = {48.0f, 55.0f, 60.0f, 64.0f, 67.0f, 72.0f};
    for (int v = 0; v < kEngineVoices; ++v)
    {
        s->Gate[v] = 1;
        s->Declick[v] = 500.0f;
        s->Velocity[v] = 0.8f;
        s->TargetNote[v] = notes[v];
        s->GlideNote[v] = notes[v];
    }
    return s;
}

void SetRenderCounters(benchmark::State& state)
{
    state.counters["rt_factor"] =
        benchmark::Counter(kBlock / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voice_sample"] =
        benchmark::Counter(static_cast<double>(kBlock) * kEngineVoices,
                           benchmark::Counter::kIsIterationInvariantRate
                               | benchmark::Counter::kInvert);
}

// Renders blocks for as long as the benchmark runs and reports the render counters.
void RenderBlocks(benchmark::State& state, EngineState& s)
{
    IdleHost host;
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    for (auto _ : state)
    {
        RenderBlock(s, host, left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    SetRenderCounters(state);
}

void BM_RenderSixVoices(benchmark::State& state)
{
    auto s = SixVoices(state.range(0) != 0);
    RenderBlocks(state, *s);
    state.SetLabel(state.range(0) != 0 ? "phase modulation" : "no phase modulation");
}
BENCHMARK(BM_RenderSixVoices)->Arg(0)->Arg(1);

// The same six voices with both paths on one filter type, through distortion (with its tone
// filter), chorus and delay (with its feedback low-passes).
void BM_FullChainByFilterType(benchmark::State& state)
{
    auto s = SixVoices(false);
    const int type = static_cast<int>(state.range(0));
    s->Filter1TypeSel = type;
    s->Filter2TypeSel = type;
    s->DistDrive = 4.0f;
    s->DistNegGain = 0.5f;
    s->DistWet = 1.0f;
    s->DistDry = 0.5f;
    s->ChorusLen = 441;
    s->ChorusRate = 0.0001f;
    s->ChorusDepth = 0.3f;
    s->ChorusFeedbackGain = 0.2f;
    s->ChorusWet = 1.0f;
    s->ChorusDry = 1.0f;
    s->DelayLenL = 11025;
    s->DelayLenR = 7350;
    s->DelayFeedbackGain = 0.5f;
    s->DelayWet = 0.5f;
    s->DelayDry = 1.0f;
    CalcFilterCoeffs(*s, kDelayFilterRight, 1, 6000.0f, 0.1f);
    CalcFilterCoeffs(*s, kDelayFilterLeft, 1, 6000.0f, 0.1f);
    CalcFilterCoeffs(*s, kDistToneSlot, 1, 5000.0f, 0.3f);
    RenderBlocks(state, *s);
    state.SetLabel(kFilterTypeOptions[type]);
}
BENCHMARK(BM_FullChainByFilterType)->DenseRange(0, kFilterTypeCount - 1);

// 20-point shapes for all eight user waves; the level pattern tells two shape sets apart.
void DrawUserWaves(EngineState& s, int set)
{
    for (int n = 0; n < kNumUserWaves; ++n)
    {
        const int shape = kFirstUserWaveShape + n;
        for (int k = 0; k < kShapePoints; ++k)
        {
            s.ParamValues[Param::PointTime(shape, k)] = static_cast<float>(k) / (kShapePoints - 1);
            s.ParamValues[Param::PointLevel(shape, k)] = ((k + set) % 3) * 0.4f;
            s.ParamValues[Param::PointCurve(shape, k)] = 0.3f + 0.02f * static_cast<float>(k);
        }
        s.EnvLastPoint[shape] = kShapePoints - 1;
    }
}

// All eight user waves, as a program reset rebuilds them. Arg 0: in full, without the cache;
// arg 1: through the cache, alternating between two shape sets it holds; arg 2: through the
// cache, the shapes the tables already hold; arg 3: in full, with straight segments only.
void BM_BuildUserWaves(benchmark::State& state)
{
    const auto mode = state.range(0);
    auto s = std::make_unique<EngineState>();
    int set = 0;
    for (auto _ : state)
    {
        if (mode == 1)
        {
            set ^= 1;
            DrawUserWaves(*s, set);
        }
        else if (set == 0)
        {
            set = 1;
            DrawUserWaves(*s, 0);
            for (int n = 0; mode == 3 && n < kNumUserWaves; ++n)
            {
                for (int k = 0; k < kShapePoints; ++k)
                {
                    s->ParamValues[Param::PointCurve(kFirstUserWaveShape + n, k)] = 0.5f;
                }
            }
        }
        for (int n = 0; n < kNumUserWaves; ++n)
        {
            (mode == 0 || mode == 3 ? BuildUserWaveUncached : BuildUserWave)(*s, n);
        }
        benchmark::DoNotOptimize(s->ShaperCurves[0][0]);
    }
    const char* labels[] = {"full build", "cached shapes", "unchanged shapes",
                            "full build, straight"};
    state.SetLabel(labels[mode]);
    state.counters["per_wave"] = benchmark::Counter(
        kNumUserWaves, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildUserWaves)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace
