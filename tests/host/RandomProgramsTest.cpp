// Whatever the parameters and notes, the output is finite and inside the soft clipper's range.
#include "PluginFixture.h"

#include "host/Render.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{

// One row of the run table. The seed decides the parameters and notes, while rate and block size
// are chosen by hand.
struct RandomRun
{
    std::uint32_t seed;
    float sampleRate;
    std::int32_t block;
};

} // namespace

TEST(RandomPrograms, RenderOnlyFiniteSamplesWithinTheClipperRange)
{
    // The rows pair rates from 22050 to 192000 with blocks from a single frame to 8193. Fixed
    // seeds make a failing run repeatable.
    const RandomRun runs[] = {
        {1, 44100.0f, 512},  {2, 48000.0f, 64},   {3, 96000.0f, 1000}, {4, 22050.0f, 31},
        {5, 192000.0f, 256}, {6, 44100.0f, 8193}, {7, 44100.0f, 1},    {8, 88200.0f, 128},
        {9, 44100.0f, 512},  {10, 32000.0f, 333}, {11, 44100.0f, 77},  {12, 176400.0f, 4096},
    };
    for (const RandomRun& run : runs)
    {
        SCOPED_TRACE(run.seed);
        // Every run loads its own instance, so no sound or parameter carries over from the row
        // before.
        qv::host::PluginHost host;
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        qv::host::StartPlugin(host, run.sampleRate, run.block);

        std::mt19937 random(run.seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Parameters and notes draw from one generator in turn, so adding, removing or reordering
        // a draw changes everything that follows for that seed.
        for (int i = 0; i < 1699; ++i)
        {
            host.setParameter(i, unit(random));
        }
        std::vector<qv::host::TimedMidi> events;
        // A note starts at frame 20000 at the latest and ends up to 20000 frames later, so some
        // note-offs fall beyond the 24000 rendered: a start at 15000 held for 12000 ends at 27000.
        std::uniform_int_distribution<int> note(24, 108), velocity(1, 127), frame(0, 20000);
        for (int n = 0; n < 12; ++n)
        {
            // Frame and key are kept in variables because the note-off must reuse them to match
            // its note-on.
            const int at = frame(random);
            const int key = note(random);
            events.push_back({at, qv::host::NoteOn(n % 16, key, velocity(random))});
            events.push_back({at + frame(random), qv::host::NoteOff(n % 16, key)});
        }
        // Pairs are appended note by note, so a later note may start before an earlier one ends;
        // sorting puts the list in time order.
        std::sort(events.begin(), events.end(),
                  [](const auto& a, const auto& b) { return a.frame < b.frame; });

        const auto result = qv::host::Render(host, events, 24000);
        ASSERT_TRUE(result.ok()) << result.error;
        for (const auto& channel : result.channels)
        {
            for (std::size_t i = 0; i < channel.size(); ++i)
            {
                // The message gives the sample and its value, and the trace above adds the seed,
                // which together locate the failure.
                ASSERT_TRUE(std::isfinite(channel[i]) && std::abs(channel[i]) <= 1.0f)
                    << "sample " << i << " = " << channel[i];
            }
        }
    }
}
