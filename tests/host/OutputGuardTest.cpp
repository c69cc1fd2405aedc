// Refactoring guard for the render-speed work: the output bits of every factory program and of a
// seeded set of random programs must stay exactly what they were before the engine was tuned.
// The behaviour itself is proven by the other tests; this one only says that nothing moved.
//
// Each case plays a six-note chord with mixed velocities, pitch bend and controllers 1 to 3, a
// release, then a short phrase of retriggered and overlapping notes, so attacks, the de-click,
// control blocks, releases, voice stealing, idle voices and the housekeeping passes all run. Each
// random program sets all parameters, so every filter type, voice mode, shaper, phase-modulation
// source and effect setting turns up across the set; two changes keep most of them audible (17
// of the 20 sound): each shape's point times are sorted, so envelopes pass through their
// segments, and the amplitude envelope selections stay off the two that read a constant 0. Both
// run at 44.1 kHz in blocks of 512 and at 96 kHz in blocks of 333 (the rate moves the filter and
// chorus limits).
//
// The plug-in seeds its noise tables and random arpeggio from the time of day; while a guarded
// instance is constructed this file's clock_gettime, which the process binds ahead of the C
// library's, answers one fixed time, so every instance draws the same noise.
//
// QV_GOLDEN=1 records: run the binary itself, not through ctest in parallel, as
//     QV_GOLDEN=1 build/tests/qv_host_tests --gtest_filter='*OutputGuard*'
// which prints each hash and rewrites OutputGuard.hashes beside this file.
#include "host/PluginHost.h"
#include "host/RandomProgram.h"
#include "host/Render.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
std::atomic<bool> gFixedWallClock {false};
constexpr time_t kFixedWallClock = 1700000000; // seconds since the epoch
} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept
{
    if (clock == CLOCK_REALTIME && gFixedWallClock)
    {
        now->tv_sec = kFixedWallClock;
        now->tv_nsec = 0;
        return 0;
    }
    using ClockProc = int (*)(clockid_t, timespec*);
    static const auto real = reinterpret_cast<ClockProc>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, now);
}

namespace
{

using qv::host::ControlChange;
using qv::host::NoteOff;
using qv::host::NoteOn;
using qv::host::PitchBend;
using qv::host::TimedMidi;

constexpr int kFactoryPrograms = 16;
constexpr int kRandomPrograms = 20;

struct RateSetting
{
    const char* tag;
    float rate;
    int block;
};

const RateSetting kRates[] = {{"44k1", 44100.0f, 512}, {"96k", 96000.0f, 333}};

struct GuardCase
{
    std::string name;
    bool factory; // else a random program
    int index;    // factory program 0..15, or the random program's seed
    RateSetting rate;
};

std::vector<GuardCase> AllCases()
{
    std::vector<GuardCase> cases;
    for (const RateSetting& rate : kRates)
    {
        for (int k = 0; k < kFactoryPrograms; ++k)
        {
            char name[40];
            std::snprintf(name, sizeof(name), "factory%02d_%s", k, rate.tag);
            cases.push_back({name, true, k, rate});
        }
        for (int seed = 1; seed <= kRandomPrograms; ++seed)
        {
            char name[40];
            std::snprintf(name, sizeof(name), "random%02d_%s", seed, rate.tag);
            cases.push_back({name, false, seed, rate});
        }
    }
    return cases;
}

std::int64_t Frame(double seconds, float rate)
{
    return static_cast<std::int64_t>(seconds * static_cast<double>(rate) + 0.5);
}

// The chord, pitch bend and controllers, release, then a phrase with retriggers and overlaps.
std::vector<TimedMidi> FactoryScript(float rate)
{
    const int chord[] = {48, 55, 60, 64, 67, 72};
    const int velocities[] = {100, 90, 110, 80, 120, 70};
    std::vector<TimedMidi> events;
    for (int i = 0; i < 6; ++i)
    {
        events.push_back({0, NoteOn(0, chord[i], velocities[i])});
    }
    events.push_back({Frame(0.3, rate), ControlChange(0, 1, 90)});
    events.push_back({Frame(0.4, rate), ControlChange(0, 2, 40)});
    events.push_back({Frame(0.5, rate), PitchBend(0, 12000)});
    events.push_back({Frame(0.7, rate), ControlChange(0, 3, 100)});
    events.push_back({Frame(0.9, rate), PitchBend(0, 8192)});
    for (const int note : chord)
    {
        events.push_back({Frame(1.2, rate), NoteOff(0, note)});
    }
    const int phrase[] = {60, 63, 67, 70, 72, 67, 63, 58};
    for (int i = 0; i < 8; ++i)
    {
        const double on = 1.6 + 0.12 * i;
        // Odd notes overlap the next one, even ones leave a gap.
        const double length = i % 2 == 1 ? 0.15 : 0.1;
        events.push_back({Frame(on, rate), NoteOn(0, phrase[i], 60 + 8 * i)});
        events.push_back({Frame(on + length, rate), NoteOff(0, phrase[i])});
    }
    return events;
}

std::vector<TimedMidi> RandomScript(std::mt19937& random, float rate)
{
    std::vector<TimedMidi> events;
    for (int n = 0; n < 12; ++n)
    {
        const double on = static_cast<double>(random() % 1300) / 1000.0;
        const double length = static_cast<double>(20 + random() % 600) / 1000.0;
        const int key = 24 + static_cast<int>(random() % 85);
        const int velocity = 1 + static_cast<int>(random() % 127);
        events.push_back({Frame(on, rate), NoteOn(n % 16, key, velocity)});
        events.push_back({Frame(on + length, rate), NoteOff(n % 16, key)});
    }
    return events;
}

// FNV-1a over the bits of every sample, left and right interleaved.
std::uint64_t HashOutput(const qv::host::RenderResult& result)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](float x) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof(bits));
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (bits >> (8 * b)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    };
    for (std::size_t i = 0; i < result.channels[0].size(); ++i)
    {
        add(result.channels[0][i]);
        add(result.channels[1][i]);
    }
    return hash;
}

std::filesystem::path HashFile()
{
    return std::filesystem::path(__FILE__).parent_path() / "OutputGuard.hashes";
}

std::map<std::string, std::uint64_t> ReadHashes()
{
    std::map<std::string, std::uint64_t> hashes;
    std::ifstream in(HashFile());
    std::string name;
    std::string hex;
    while (in >> name >> hex)
    {
        hashes[name] = std::strtoull(hex.c_str(), nullptr, 16);
    }
    return hashes;
}

void WriteHashes(const std::map<std::string, std::uint64_t>& hashes)
{
    std::ofstream out(HashFile());
    for (const auto& [name, hash] : hashes)
    {
        char line[80];
        std::snprintf(line, sizeof(line), "%s %016" PRIx64 "\n", name.c_str(), hash);
        out << line;
    }
}

bool Recording()
{
    const char* golden = std::getenv("QV_GOLDEN");
    return golden != nullptr && std::strcmp(golden, "1") == 0;
}

// Records the hash under QV_GOLDEN=1, else checks it against the stored one.
void RecordOrCheck(const std::string& name, std::uint64_t hash)
{
    std::map<std::string, std::uint64_t> hashes = ReadHashes();
    if (Recording())
    {
        std::printf("%s %016" PRIx64 "\n", name.c_str(), hash);
        hashes[name] = hash;
        WriteHashes(hashes);
        return;
    }
    const auto stored = hashes.find(name);
    ASSERT_NE(stored, hashes.end()) << "no stored hash for " << name << " in " << HashFile();
    EXPECT_EQ(hash, stored->second) << name << ": the output changed";
}

class OutputGuard : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(OutputGuard, OutputBitsMatchTheRecordedHash)
{
    const GuardCase& c = GetParam();
    qv::host::PluginHost host;
    gFixedWallClock = true;
    const bool loaded = host.load(QV_PLUGIN_PATH);
    gFixedWallClock = false;
    ASSERT_TRUE(loaded) << host.error();
    qv::host::StartPlugin(host, c.rate.rate, c.rate.block);

    std::vector<TimedMidi> events;
    double seconds = 0.0;
    if (c.factory)
    {
        host.setProgram(c.index);
        events = FactoryScript(c.rate.rate);
        seconds = 3.0;
    }
    else
    {
        std::mt19937 random(static_cast<std::uint32_t>(c.index));
        const std::vector<float> values = qv::host::RandomProgram(random);
        for (int i = 0; i < qv::host::kRandomProgramValues; ++i)
        {
            host.setParameter(i, values[i]);
        }
        events = RandomScript(random, c.rate.rate);
        seconds = 2.0;
    }
    // One block first: its first sample applies the program, which would release a chord.
    const auto leadIn = qv::host::Render(host, {}, c.rate.block);
    ASSERT_TRUE(leadIn.ok()) << leadIn.error;

    const auto result = qv::host::Render(host, events, Frame(seconds, c.rate.rate));
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.channels.size(), 2u);
    RecordOrCheck(c.name, HashOutput(result));
}

INSTANTIATE_TEST_SUITE_P(Programs, OutputGuard, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<GuardCase>& info) {
                             return info.param.name;
                         });

} // namespace
