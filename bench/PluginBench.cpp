// The built plug-in as a host runs it: every factory program and a seeded set of random
// programs playing six notes, and the plug-in with no voice sounding.
//   rt_factor: seconds of audio rendered per second of CPU
//   ns_sample: CPU time per stereo sample
#include "host/PluginHost.h"
#include "host/RandomProgram.h"
#include "host/Render.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr float kSampleRate = 44100.0f;
// Chord on, held 3.5 s, released for 0.5 s: the default render of quarvane-host.
constexpr int kCycleBlocks = static_cast<int>(4.0f * kSampleRate / kBlock);
constexpr int kReleaseBlock = static_cast<int>(3.5f * kSampleRate / kBlock);
constexpr int kChord[] = {48, 55, 60, 64, 67, 72};
constexpr int kRandomSeeds = 20;

struct Player
{
    qv::host::PluginHost host;
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);

    bool Start(benchmark::State& state)
    {
        if (!host.load(QV_PLUGIN_PATH))
        {
            state.SkipWithError(host.error().c_str());
            return false;
        }
        qv::host::StartPlugin(host, kSampleRate, kBlock);
        return true;
    }

    void Block(std::span<const qv::host::MidiMessage> events)
    {
        float* outputs[] = {left.data(), right.data()};
        host.processEvents(events);
        host.processReplacing(nullptr, outputs, kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
};

void SetCounters(benchmark::State& state)
{
    state.counters["rt_factor"] = benchmark::Counter(kBlock / static_cast<double>(kSampleRate),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_sample"] = benchmark::Counter(
        kBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Plays the chord cycle, one block per iteration, after a block that applies the program.
void PlayChord(benchmark::State& state, Player& player)
{
    player.Block({});
    std::array<qv::host::MidiMessage, std::size(kChord)> on {};
    std::array<qv::host::MidiMessage, std::size(kChord)> off {};
    for (std::size_t i = 0; i < std::size(kChord); ++i)
    {
        on[i] = qv::host::NoteOn(0, kChord[i], 100);
        off[i] = qv::host::NoteOff(0, kChord[i]);
    }
    int block = 0;
    for (auto _ : state)
    {
        if (block == 0)
        {
            player.Block(on);
        }
        else if (block == kReleaseBlock)
        {
            player.Block(off);
        }
        else
        {
            player.Block({});
        }
        block = (block + 1) % kCycleBlocks;
    }
    SetCounters(state);
}

void BM_FactoryProgram(benchmark::State& state)
{
    Player player;
    if (!player.Start(state))
    {
        return;
    }
    const auto program = static_cast<std::int32_t>(state.range(0));
    player.host.setProgram(program);
    state.SetLabel(player.host.programName().text);
    PlayChord(state, player);
}
BENCHMARK(BM_FactoryProgram)->DenseRange(0, 15);

// The programs of the output guard's seeds.
void BM_RandomProgram(benchmark::State& state)
{
    Player player;
    if (!player.Start(state))
    {
        return;
    }
    std::mt19937 random(static_cast<std::uint32_t>(state.range(0)));
    const std::vector<float> values = qv::host::RandomProgram(random);
    for (int i = 0; i < qv::host::kRandomProgramValues; ++i)
    {
        player.host.setParameter(i, values[i]);
    }
    PlayChord(state, player);
}
BENCHMARK(BM_RandomProgram)->DenseRange(1, kRandomSeeds);

// The first factory program with every voice run down.
void BM_Idle(benchmark::State& state)
{
    Player player;
    if (!player.Start(state))
    {
        return;
    }
    for (auto _ : state)
    {
        player.Block({});
    }
    SetCounters(state);
}
BENCHMARK(BM_Idle);

} // namespace
