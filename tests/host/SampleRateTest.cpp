// At every rate a host may set, and at rates no host should, random programs and random MIDI
// render finite samples inside the soft clipper's range.
#include "host/PluginHost.h"
#include "host/Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace qv::host;

constexpr std::int64_t kFrames = 20000; // more than two program resets
constexpr int kSeedsPerRate = 2;

struct RateCase
{
    const char* name;
    float rate;
};

const RateCase kRates[] = {
    {"r22050", 22050.0f},
    {"r32000", 32000.0f},
    {"r44100", 44100.0f},
    {"r48000", 48000.0f},
    {"r88200", 88200.0f},
    {"r96000", 96000.0f},
    {"r176400", 176400.0f},
    {"r192000", 192000.0f},
    {"zero", 0.0f},
    {"negative", -44100.0f},
    {"nan", std::numeric_limits<float>::quiet_NaN()},
    {"infinity", std::numeric_limits<float>::infinity()},
    {"minusInfinity", -std::numeric_limits<float>::infinity()},
    {"denormal", std::numeric_limits<float>::denorm_min()},
    {"one", 1.0f},
    {"r49", 49.0f},
    {"r50", 50.0f},
    {"r100", 100.0f},
    {"r1000", 1000.0f},
    {"r8000", 8000.0f},
    {"r384000", 384000.0f},
    {"r10MHz", 1e7f},
    {"largest", std::numeric_limits<float>::max()},
};

std::vector<TimedMidi> RandomMidi(std::mt19937& random)
{
    std::uniform_int_distribution<int> note(0, 127), data(0, 127), frame(0, kFrames - 1);
    std::vector<TimedMidi> events;
    for (int n = 0; n < 24; ++n)
    {
        const std::int64_t at = frame(random);
        const int key = note(random);
        events.push_back({at, NoteOn(n % 16, key, 1 + data(random) % 127)});
        events.push_back({std::min<std::int64_t>(at + frame(random) / 4, kFrames - 1),
                          NoteOff(n % 16, key)});
        events.push_back({frame(random), ControlChange(0, data(random), data(random))});
        events.push_back({frame(random), PitchBend(0, data(random) << 7)});
    }
    std::sort(events.begin(), events.end(),
              [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return events;
}

// Bad samples in what was rendered, with the first one for the message.
struct Check
{
    std::size_t bad = 0;
    float first = 0.0f;
};

Check Inspect(const RenderResult& result)
{
    Check check;
    for (const auto& channel : result.channels)
    {
        for (float sample : channel)
        {
            if (!(std::isfinite(sample) && std::abs(sample) <= 1.0f))
            {
                check.first = check.bad == 0 ? sample : check.first;
                ++check.bad;
            }
        }
    }
    return check;
}

class SampleRate : public ::testing::TestWithParam<RateCase>
{
};

} // namespace

TEST_P(SampleRate, RandomProgramsAndMidiRenderFiniteBoundedSamples)
{
    const RateCase& c = GetParam();
    for (int seed = 1; seed <= kSeedsPerRate; ++seed)
    {
        SCOPED_TRACE(seed);
        PluginHost host;
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        const std::size_t name = std::hash<std::string>{}(c.name);
        std::mt19937 random(static_cast<std::uint32_t>(name + static_cast<std::size_t>(seed)));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_int_distribution<int> block(1, 2048);

        // Set before the first block: the first program reset takes it.
        StartPlugin(host, c.rate, block(random));
        for (std::int32_t i = 0; i < 1699; ++i)
        {
            host.setParameter(i, unit(random));
        }
        const auto first = Render(host, RandomMidi(random), kFrames);
        ASSERT_TRUE(first.ok()) << first.error;
        const Check before = Inspect(first);
        EXPECT_EQ(before.bad, 0u) << "first bad sample " << before.first;

        // From a plain rate to this one, as after the host's settings change: the next program
        // reset takes it.
        host.suspend();
        host.setSampleRate(44100.0f);
        host.resume();
        host.setSampleRate(c.rate);
        host.setProgram(static_cast<std::int32_t>(random() % 16));
        const auto second = Render(host, RandomMidi(random), kFrames);
        ASSERT_TRUE(second.ok()) << second.error;
        const Check after = Inspect(second);
        EXPECT_EQ(after.bad, 0u) << "first bad sample " << after.first;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRate, SampleRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SampleRateFloor, RatesBelowTheFiltersRangeKeepTheLastGoodRate)
{
    // Below 50 Hz the filters' cutoff range, 20 Hz up to 0.4 x the rate, is empty: filters
    // designed there grow without bound, and the distortion turns what is huge into NaN.
    for (float rate : {1.0f, 49.0f})
    {
        for (int type = 1; type <= 12; ++type)
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, filter type " << type);
            PluginHost host;
            ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
            StartPlugin(host, rate, 256);
            host.setParameter(1, 1.0f);  // main volume
            host.setParameter(38, 0.5f); // distortion mix
            host.setParameter(34, 0.5f); // distortion saturation
            for (int path = 0; path < 2; ++path)
            {
                host.setParameter(120 + 20 * path, type / 12.99f + 0.05f);
                host.setParameter(121 + 20 * path, 0.2f); // Q
                host.setParameter(122 + 20 * path, 0.4f); // cutoff
                host.setParameter(124 + 20 * path, 1.0f); // path volume
            }
            const std::vector<TimedMidi> notes = {{300, NoteOn(0, 60, 127)},
                                                  {300, NoteOn(0, 67, 127)}};
            const auto result = Render(host, notes, 8192);
            ASSERT_TRUE(result.ok()) << result.error;
            const Check check = Inspect(result);
            EXPECT_EQ(check.bad, 0u) << "first bad sample " << check.first;
        }
    }
}
