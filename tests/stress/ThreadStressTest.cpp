// A host's threads on the plug-in at once: audio threads render while a UI thread switches
// programs and opens the editor and an automation thread sets parameters.
#include "host/PluginHost.h"
#include "host/Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::vst2;

constexpr int kInstances = 2;
constexpr std::int32_t kBlock = 256;
// 384000 samples: 46 housekeeping passes, each of which may run a program reset.
constexpr int kAudioBlocks = 1500;
// 10 program resets.
constexpr int kResetBlocks = 320;
// The UI side goes on until every audio thread is done, and does at least this much.
constexpr int kMinUiRounds = 200;
constexpr std::int32_t kHostParams = 1699;

struct Instance
{
    PluginHost host;
    std::atomic<bool> rendered{false};
    std::atomic<long> badSamples{0};
    std::atomic<long> blocks{0};
};

// Notes in every voice mode the automation may select, controllers that reach mapped parameters
// (7 volume, 20 oscillator volume, 50 cutoff) and the built-in ones.
std::vector<MidiMessage> BlockEvents(int block, std::mt19937& random)
{
    std::uniform_int_distribution<int> note(36, 96), data(0, 127);
    std::vector<MidiMessage> events;
    switch (block % 8)
    {
    case 0:
        events.push_back(NoteOn(0, note(random), 1 + data(random) % 127));
        events.push_back(NoteOn(1, note(random), 100));
        break;
    case 3:
        events.push_back(ControlChange(0, 7, 64 + data(random) / 2));
        events.push_back(ControlChange(0, 20 + data(random) % 40, data(random)));
        events.push_back(PitchBend(0, data(random) << 7));
        break;
    case 5:
        events.push_back(NoteOff(0, note(random)));
        events.push_back(ControlChange(0, 1 + data(random) % 4, data(random)));
        break;
    case 7:
        if (block % 64 == 7)
        {
            events.push_back(ControlChange(0, 126, 0));
        }
        break;
    default:
        break;
    }
    return events;
}

void RenderAll(Instance& instance, std::uint32_t seed, int blocks, bool controllers)
{
    std::mt19937 random(seed);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    long bad = 0;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<MidiMessage> events = BlockEvents(b, random);
        if (!controllers)
        {
            // Mapped controllers set parameters, which changes the current program.
            std::erase_if(events, [](const MidiMessage& m) { return (m.status & 0xF0) == 0xB0; });
        }
        instance.host.processEvents(events);
        instance.host.processReplacing(nullptr, outputs, kBlock);
        for (std::int32_t i = 0; i < kBlock; ++i)
        {
            for (float sample : {left[i], right[i]})
            {
                if (!(std::isfinite(sample) && std::abs(sample) <= 1.0f))
                {
                    ++bad;
                }
            }
        }
        instance.blocks = b + 1;
    }
    instance.badSamples = bad;
    instance.rendered = true;
}

// Any index, now and then one the plug-in must refuse; any value, now and then not a number.
void Automate(PluginHost& host, std::mt19937& random)
{
    std::uniform_int_distribution<int> index(0, kHostParams - 1), pick(0, 31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr std::array<std::int32_t, 4> kBadIndices = {-1, kHostParams, 1700, 1 << 30};
    constexpr std::array<float, 4> kOddValues = {std::numeric_limits<float>::quiet_NaN(), -0.5f,
                                                 1.5f, std::numeric_limits<float>::infinity()};
    const int choice = pick(random);
    const std::int32_t number = choice == 0 ? kBadIndices[random() % kBadIndices.size()]
                                            : index(random);
    const float value = choice == 1 ? kOddValues[random() % kOddValues.size()] : unit(random);
    host.setParameter(number, value);
    (void)host.getParameter(index(random));
}

// What a host's window thread does: program switches, names, the editor's rectangle, opening,
// idling and closing it (headless: no display is set).
void UiRound(PluginHost& host, std::mt19937& random, int round)
{
    std::uniform_int_distribution<int> program(-2, 17);
    if (round % 3 == 0)
    {
        host.dispatch(effSetProgram, 0, program(random));
    }
    (void)host.getProgram();
    (void)host.programName();
    (void)host.programNameIndexed(program(random));
    if (round % 7 == 0)
    {
        host.setProgramName("Stress " + std::to_string(round));
    }

    ERect* rect = nullptr;
    host.dispatch(effEditGetRect, 0, 0, &rect);
    if (round % 5 == 0)
    {
        host.dispatch(effEditOpen, 0, 0, nullptr);
        for (int i = 0; i < 3; ++i)
        {
            host.dispatch(effEditIdle);
            Automate(host, random);
        }
        host.dispatch(effEditClose);
    }
    (void)host.dispatch(effGetVu);
}

} // namespace

TEST(ThreadStress, RenderingStaysFiniteWhileOtherThreadsDriveEveryInstance)
{
    // The editor opens on its headless backend.
    unsetenv("DISPLAY");

    std::array<std::unique_ptr<Instance>, kInstances> instances;
    for (auto& instance : instances)
    {
        instance = std::make_unique<Instance>();
        ASSERT_TRUE(instance->host.load(QV_PLUGIN_PATH)) << instance->host.error();
        StartPlugin(instance->host, 44100.0f, kBlock);
    }

    const auto allRendered = [&] {
        for (const auto& instance : instances)
        {
            if (!instance->rendered)
            {
                return false;
            }
        }
        return true;
    };

    std::vector<std::thread> audio;
    for (int n = 0; n < kInstances; ++n)
    {
        audio.emplace_back(RenderAll, std::ref(*instances[n]), 100u + static_cast<unsigned>(n),
                           kAudioBlocks, true);
    }
    std::atomic<int> automationRounds{0};
    std::thread automation([&] {
        std::mt19937 random(7);
        while (!allRendered() || automationRounds < kMinUiRounds)
        {
            for (auto& instance : instances)
            {
                Automate(instance->host, random);
            }
            ++automationRounds;
        }
    });

    std::mt19937 random(3);
    int round = 0;
    while (!allRendered() || round < kMinUiRounds)
    {
        for (auto& instance : instances)
        {
            UiRound(instance->host, random, round);
        }
        ++round;
    }
    for (auto& thread : audio)
    {
        thread.join();
    }
    automation.join();

    for (int n = 0; n < kInstances; ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(instances[n]->blocks, kAudioBlocks);
        EXPECT_EQ(instances[n]->badSamples, 0);
        instances[n]->host.suspend();
        instances[n]->host.unload();
    }
}

namespace
{

// Every program's values as a host reads them back: switch, then ask for every parameter.
std::vector<float> ReadPrograms(PluginHost& host)
{
    std::vector<float> values;
    for (int p = 0; p < 16; ++p)
    {
        host.setProgram(p);
        for (std::int32_t i = 0; i < kHostParams; ++i)
        {
            values.push_back(host.getParameter(i));
        }
    }
    return values;
}

} // namespace

TEST(ThreadStress, ProgramSwitchesDuringTheAudioThreadsResetLeaveEveryProgramIntact)
{
    Instance instance;
    ASSERT_TRUE(instance.host.load(QV_PLUGIN_PATH)) << instance.host.error();
    StartPlugin(instance.host, 44100.0f, kBlock);
    const std::vector<float> before = ReadPrograms(instance.host);

    std::thread audio(RenderAll, std::ref(instance), 5u, kResetBlocks, false);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> program(0, 15);
    // Switching as fast as possible lands many switches inside a reset's pass over the values.
    while (!instance.rendered)
    {
        instance.host.setProgram(program(random));
    }
    audio.join();
    EXPECT_EQ(instance.badSamples, 0);

    instance.host.suspend();
    const std::vector<float> after = ReadPrograms(instance.host);
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        changed += after[i] != before[i] ? 1 : 0;
    }
    EXPECT_EQ(changed, 0) << "values of other programs were written into a program";
}

TEST(ThreadStress, AParameterSetOnAnotherThreadActsFromTheNextBlock)
{
    PluginHost host;
    ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
    StartPlugin(host, 44100.0f, kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[] = {left.data(), right.data()};
    // The first rendered sample resets the engine, which releases every note before it.
    host.processReplacing(nullptr, outputs, kBlock);
    const MidiMessage chord[] = {NoteOn(0, 57, 110), NoteOn(0, 64, 110)};
    host.processEvents(chord);
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        host.processReplacing(nullptr, outputs, kBlock);
        for (float sample : left)
        {
            peak = std::max(peak, std::abs(sample));
        }
    }
    if (peak < 1e-4f)
    {
        GTEST_SKIP() << "the first program renders silence";
    }

    // Volume 0 is silence; the stereo spread delays only the right channel.
    std::thread([&] { host.setParameter(1, 0.0f); }).join();
    EXPECT_EQ(host.getParameter(1), 0.0f);
    host.processReplacing(nullptr, outputs, kBlock);
    for (std::int32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(left[i], 0.0f) << i;
    }
}
