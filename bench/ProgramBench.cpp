// The plug-in object as a host drives it: every factory program with six held notes, what a
// program change costs the audio thread and the host's thread, and construction.
//   rt_factor:  seconds of audio rendered per second of CPU
//   per_change: CPU time of one deferred program reset on the audio thread
#include "plugin/uPlugin.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int kBlock = 512;
constexpr double kSampleRate = 44100.0;

// Answers nothing: no tempo, no time info, the plug-in keeps its own rate.
std::intptr_t SilentHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float)
{
    return 0;
}

class Blocks
{
public:
    Blocks() : left_(kBlock), right_(kBlock), outputs_{left_.data(), right_.data()} {}

    void Render(APlugin& plugin, int frames = kBlock)
    {
        plugin.processReplacing(nullptr, outputs_, frames);
        benchmark::DoNotOptimize(left_.data());
        benchmark::DoNotOptimize(right_.data());
    }

private:
    std::vector<float> left_;
    std::vector<float> right_;
    float* outputs_[2];
};

void HoldSixNotes(APlugin& plugin)
{
    VstMidiEvent notes[kEngineVoices] = {};
    const int keys[kEngineVoices] = {48, 55, 60, 64, 67, 72};
    // VstEvents with room for six pointers.
    struct
    {
        std::int32_t numEvents;
        std::int32_t pad0;
        std::intptr_t reserved;
        VstEvent* events[kEngineVoices];
    } list{kEngineVoices, 0, 0, {}};
    for (int v = 0; v < kEngineVoices; ++v)
    {
        notes[v].type = qv::vst2::kVstMidiType;
        notes[v].byteSize = sizeof(VstMidiEvent);
        notes[v].midiData[0] = static_cast<char>(0x90);
        notes[v].midiData[1] = static_cast<char>(keys[v]);
        notes[v].midiData[2] = 100;
        list.events[v] = reinterpret_cast<VstEvent*>(&notes[v]);
    }
    plugin.processEvents(reinterpret_cast<VstEvents*>(&list));
}

void BM_FactoryProgramSixNotes(benchmark::State& state)
{
    const auto program = static_cast<std::int32_t>(state.range(0));
    auto plugin = std::make_unique<APlugin>(SilentHost);
    Blocks blocks;
    plugin->setProgram(program);
    blocks.Render(*plugin, 1); // the first sample applies the program
    HoldSixNotes(*plugin);
    for (auto _ : state)
    {
        blocks.Render(*plugin);
    }
    char name[kProgramNameRoom] = {};
    plugin->getProgramName(name);
    state.SetLabel(name);
    state.counters["rt_factor"] =
        benchmark::Counter(kBlock / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FactoryProgramSixNotes)->DenseRange(0, kNumPrograms - 1);

enum ChangeMode
{
    kSameProgram,
    kNextProgram,
    kRedrawnBefore, // the next program, its first user wave redrawn before the change
    kRedrawnAfter,  // the next program, its first user wave redrawn after the change
};

const char* const kChangeLabels[] = {"same program", "next factory program",
                                     "next program, user wave redrawn before the change",
                                     "next program, user wave redrawn after the change"};

// A level no earlier change used, so that no cache holds the shape.
float FreshLevel(int& counter)
{
    counter = (counter + 1) % 1000000;
    return static_cast<float>(counter) / 1000000.0f;
}

// The host's side of a change, on its own thread: setProgram and, as a bank load does, the
// values it writes after it.
void ChangeProgram(APlugin& plugin, ChangeMode mode, std::int32_t& program, int& counter)
{
    const int point = Param::PointLevel(kFirstUserWaveShape, 1);
    if (mode != kSameProgram)
    {
        program = (program + 1) % kNumPrograms;
    }
    if (mode == kRedrawnBefore)
    {
        plugin.Programs[program]->Params[point] = FreshLevel(counter);
    }
    plugin.setProgram(program);
    if (mode == kRedrawnAfter)
    {
        plugin.setParameter(point, FreshLevel(counter));
    }
}

// The deferred reset a program change costs the audio thread.
void BM_ProgramChange(benchmark::State& state)
{
    const auto mode = static_cast<ChangeMode>(state.range(0));
    auto plugin = std::make_unique<APlugin>(SilentHost);
    Blocks blocks;
    blocks.Render(*plugin, 1);
    HoldSixNotes(*plugin);
    std::int32_t program = 0;
    int counter = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ChangeProgram(*plugin, mode, program, counter);
        state.ResumeTiming();
        plugin->ResetEngine();
    }
    state.SetLabel(kChangeLabels[mode]);
    state.counters["per_change"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgramChange)
    ->Arg(kSameProgram)
    ->Arg(kNextProgram)
    ->Arg(kRedrawnBefore)
    ->Arg(kRedrawnAfter)
    ->Unit(benchmark::kMicrosecond);

// The host's side of the same changes: setProgram prepares the program's user waves.
void BM_SetProgram(benchmark::State& state)
{
    const auto mode = static_cast<ChangeMode>(state.range(0));
    auto plugin = std::make_unique<APlugin>(SilentHost);
    std::int32_t program = 0;
    int counter = 0;
    for (auto _ : state)
    {
        ChangeProgram(*plugin, mode, program, counter);
        state.PauseTiming();
        plugin->ResetEngine();
        state.ResumeTiming();
    }
    state.SetLabel(kChangeLabels[mode]);
}
BENCHMARK(BM_SetProgram)->Arg(kNextProgram)->Arg(kRedrawnBefore)->Unit(benchmark::kMicrosecond);

void BM_Construction(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto plugin = std::make_unique<APlugin>(SilentHost);
        benchmark::DoNotOptimize(plugin.get());
    }
}
BENCHMARK(BM_Construction)->Unit(benchmark::kMillisecond);

} // namespace
