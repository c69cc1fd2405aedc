// The loader and quarvane-host against real plug-ins: Debian's amsynth and the built library.
#include "host/PluginHost.h"
#include "host/RandomProgram.h"
#include "host/Render.h"
#include "host/Wav.h"
#include "HostCommand.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::vst2;
using namespace qv::host::test;

// The render and info commands paste this path without quotes, while the output paths and the
// built library's path go inside single quotes, so keep it free of spaces.
constexpr const char* kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// amsynth leaks a few objects per instance: its faults, not ours. Its library stays mapped
// (keepLibraryLoaded) so that the leak reports can name it.
HostOptions AmsynthOptions()
{
    HostOptions options;
    options.keepLibraryLoaded = true;
    return options;
}

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so a test that reuses a name has to remove the file before the next
// use.
std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("qv-cli-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Rows of the section that starts with the given heading, up to the next blank line.
std::vector<std::string> Section(const std::string& text, const std::string& heading)
{
    // The heading must equal a whole line and is not itself among the rows. A heading that never
    // turns up gives an empty vector, which the callers catch by asserting the size before they
    // index.
    std::istringstream in(text);
    std::vector<std::string> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line))
    {
        if (!inside)
        {
            inside = line == heading;
        }
        else if (line.empty())
        {
            break;
        }
        else
        {
            rows.push_back(line);
        }
    }
    return rows;
}

// Works on the half-open range from `from` up to but not including `to`. The caller must keep `to`
// within the samples and above `from`, since an empty range would divide zero by zero. The sum is
// kept in double so that many small squares are not lost to float rounding.
double Rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

class AmsynthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests below can
        // take it that the library file exists.
        if (!std::filesystem::exists(kAmsynth))
        {
            GTEST_SKIP() << kAmsynth << " is not installed";
        }
    }
};

TEST_F(AmsynthTest, LoadsAndReportsItsIdentity)
{
    PluginHost host(AmsynthOptions());
    ASSERT_TRUE(host.load(kAmsynth)) << host.error();
    host.open();
    const AEffect& effect = *host.effect();
    EXPECT_EQ(effect.uniqueID, 1634562937); // 'amsy'
    // The first character goes into the highest byte: 0x61, 0x6D, 0x73, 0x79 make 0x616D7379,
    // which is 1634562937. The literal above checks the packing function as well as the plug-in.
    EXPECT_EQ(effect.uniqueID, FourCharToLong('a', 'm', 's', 'y'));
    EXPECT_NE(effect.flags & effFlagsIsSynth, 0);
    EXPECT_NE(effect.flags & effFlagsCanReplacing, 0);
    EXPECT_EQ(effect.numOutputs, 2);
    EXPECT_EQ(host.effectName().text, "amsynth");
    EXPECT_EQ(host.vstVersion(), 2400);
    EXPECT_EQ(host.plugCategory(), kPlugCategSynth);
    EXPECT_EQ(host.canDo("receiveVstMidiEvent"), 1);
}

TEST_F(AmsynthTest, RendersAFiniteChordInProcess)
{
    PluginHost host(AmsynthOptions());
    ASSERT_TRUE(host.load(kAmsynth)) << host.error();
    StartPlugin(host, 44100.0f, 256);
    NoteRender settings;
    settings.program = 0;
    settings.notes = {60, 64, 67};
    // Half a second at 44100 Hz is 22050 frames, or 86 blocks of 256 and a last one of 34, so the
    // size check below also covers a short final block.
    settings.seconds = 0.5;
    const RenderResult result = RenderNotes(host, settings);
    host.suspend();
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.channels.size(), 2u);
    for (const auto& channel : result.channels)
    {
        ASSERT_EQ(channel.size(), 22050u);
        const ChannelStats stats = Measure(channel);
        EXPECT_EQ(stats.nonFinite, 0u);
        EXPECT_GT(stats.peak, 0.01f);
    }
}

TEST_F(AmsynthTest, RenderCommandWritesTheChordAndItsRelease)
{
    // Program 0 releases over a few hundred milliseconds: the tail, the last 0.1 s, falls
    // from the held level once the note-offs arrive, far below it 1.4 s after them.
    struct Case
    {
        const char* name;
        std::string options;
        std::uint32_t rate;
        std::size_t frames;
        // The frame at which the note-offs are due. Without --note-length the release comes 0.5 s
        // before the end: 66150 - 22050 = 44100. With a length of 0.5 s at 48000 Hz it is frame
        // 24000.
        std::size_t noteOff;
        // The highest level the tail may have, as a share of the held level. The first case allows
        // 0.5 because its tail begins only 0.4 s after the note-offs.
        double tailRatio;
    };
    const Case cases[] = {
        {"defaults", "--seconds 1.5", 44100, 66150, 44100, 0.5},
        {"odd block and rate", "--seconds 2 --rate 48000 --block 100 --note-length 0.5", 48000,
         96000, 24000, 0.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = TempPath("chord.wav");
        // Leaks::Ignored goes with the commands that load amsynth, whose leaks are known. The
        // commands on the built library leave the argument out.
        const CommandResult run =
            RunHost(std::string("render ") + kAmsynth + " --program 0 --notes 60,64,67 --out '" +
                        out + "' " + c.options,
                    Output::Both, Leaks::Ignored);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(Contains(run.output, "Wrote " + out)) << run.output;
        EXPECT_TRUE(Contains(run.output, "Channel 2: peak")) << run.output;
        EXPECT_TRUE(Contains(run.output, "x real time")) << run.output;

        std::string error;
        const std::optional<WavData> wav = ReadWav(out, error);
        // Removed before the result is asserted, so a file that cannot be read is not left behind,
        // and the next case, which uses the same path, cannot read this one's output by mistake.
        std::filesystem::remove(out);
        ASSERT_TRUE(wav) << error;
        EXPECT_EQ(wav->sampleRate, c.rate);
        ASSERT_EQ(wav->channels.size(), 2u);
        for (const auto& channel : wav->channels)
        {
            ASSERT_EQ(channel.size(), c.frames);
            EXPECT_EQ(Measure(channel).nonFinite, 0u);
            // The first quarter of the note is left out so that the attack does not pull the held
            // level down. In the first case this covers frames 11025 to 44100.
            const double held = Rms(channel, c.noteOff / 4, c.noteOff);
            // A tenth of the rate is 0.1 s of frames: 4410 at 44100 Hz, so the first case measures
            // from frame 61740 to the end.
            const double tail = Rms(channel, c.frames - c.rate / 10, c.frames);
            EXPECT_GT(held, 0.01);
            EXPECT_LT(tail, held * c.tailRatio);
        }
    }

    const CommandResult bad = RunHost(std::string("render ") + kAmsynth +
                                          " --program 100000 --out '" + TempPath("no.wav") + "'",
                                      Output::Both, Leaks::Ignored);
    // A program out of range ends with 2, as other bad arguments do, and not with 1, which stands
    // for a plug-in that cannot be loaded.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(Contains(bad.output, "--program 100000 is out of range")) << bad.output;
}

TEST_F(AmsynthTest, InfoCommandListsIdentityParametersAndPrograms)
{
    // Only standard output is taken, so that text on standard error cannot land between the rows
    // that are counted below.
    const CommandResult run =
        RunHost(std::string("info ") + kAmsynth, Output::StdoutOnly, Leaks::Ignored);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* line : {"Effect name:     amsynth\n", "Unique ID:       'amsy' (1634562937)\n",
                             "Category:        2 (Synth)\n", " IsSynth", "Outputs:         2\n",
                             "  receiveVstMidiEvent   1 (yes)\n"})
    {
        EXPECT_TRUE(Contains(run.output, line)) << line;
    }

    // A second, in-process host supplies the expected counts and names, so the test does not
    // depend on how many parameters or programs the installed amsynth has.
    PluginHost host(AmsynthOptions());
    ASSERT_TRUE(host.load(kAmsynth)) << host.error();
    const std::vector<std::string> params = Section(run.output, "Parameters:");
    ASSERT_EQ(params.size(), static_cast<std::size_t>(host.effect()->numParams) + 1); // + heading
    // Row 0 is the column heading, so parameter 0 is in row 1. The program list has no such
    // heading and starts at row 0.
    EXPECT_TRUE(Contains(params[1], host.parameterName(0).text));
    const std::vector<std::string> programs = Section(run.output, "Programs:");
    ASSERT_EQ(programs.size(), static_cast<std::size_t>(host.effect()->numPrograms));
    EXPECT_TRUE(Contains(programs[0], host.programNameIndexed(0).text));
}

TEST(HostCliTest, BadArgumentsExitNonZeroWithAMessage)
{
    // Added to the render cases that test some other mistake, so that a missing --out is not what
    // gets reported.
    const std::string out = "--out '" + TempPath("bad.wav") + "'";
    struct Case
    {
        const char* name;
        std::string args;
        // 2 means the command line is wrong, 1 that the plug-in could not be loaded. The cases
        // with x.so name no real plug-in, so getting 2 there shows that the arguments are judged
        // before loading.
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"no arguments", "", 2, "a command and a plug-in are needed"},
        {"unknown command", "play x.so", 2, "unknown command \"play\""},
        {"info with options", "info x.so --rate 1", 2, "info takes no options"},
        {"render without output", "render x.so", 2, "render wants --out"},
        {"missing value", "render x.so --out", 2, "--out wants a value"},
        {"unknown option", "render x.so " + out + " --loud 1", 2, "unknown option --loud"},
        {"stray argument", "render x.so " + out + " extra", 2, "unexpected argument"},
        {"note above 127", "render x.so " + out + " --notes 60,128", 2, "--notes wants"},
        {"empty note", "render x.so " + out + " --notes 60,,64", 2, "--notes wants"},
        {"zero seconds", "render x.so " + out + " --seconds 0", 2, "--seconds wants"},
        {"NaN seconds", "render x.so " + out + " --seconds nan", 2, "--seconds wants"},
        {"zero block", "render x.so " + out + " --block 0", 2, "--block wants"},
        {"zero velocity", "render x.so " + out + " --velocity 0", 2, "--velocity wants"},
        {"rate with a unit", "render x.so " + out + " --rate 44.1k", 2, "--rate wants"},
        {"negative tempo", "render x.so " + out + " --tempo=-120", 2, "--tempo wants"},
        {"negative seed", "render x.so " + out + " --random -1", 2,
         "--random wants a number from 0 to 4294967295"},
        {"missing plug-in", "info /nonexistent/none.so", 1, "cannot load /nonexistent/none.so"},
        {"missing plug-in for render", "render /nonexistent/none.so " + out, 1,
         "cannot load /nonexistent/none.so"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandResult run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    }

    // Help wins over the missing --out: the same command without --help ends with 2 in the table
    // above.
    const CommandResult help = RunHost("render x.so --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.output, "usage: quarvane-host info PLUGIN")) << help.output;
    EXPECT_TRUE(Contains(help.output, "--note-length")) << help.output;
}

TEST(HostCliTest, InfoRunsOnTheBuiltPlugin)
{
    if (!std::filesystem::exists(QV_PLUGIN_PATH))
    {
        GTEST_SKIP() << QV_PLUGIN_PATH << " is not built";
    }
    const CommandResult run = RunHost(std::string("info '") + QV_PLUGIN_PATH + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "Effect name:")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Programs:")) << run.output;
}

// The render command sets the seeded random program over the program, as the tests and
// benchmarks do in process: the file holds the same bits, and not those of the program alone.
TEST(HostCliTest, RenderPlaysTheSeededRandomProgram)
{
    if (!std::filesystem::exists(QV_PLUGIN_PATH))
    {
        GTEST_SKIP() << QV_PLUGIN_PATH << " is not built";
    }
    const std::string out = TempPath("random.wav");
    const CommandResult run = RunHost(std::string("render '") + QV_PLUGIN_PATH +
                                      "' --random 4 --seconds 1 --out '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string error;
    const std::optional<WavData> wav = ReadWav(out, error);
    std::filesystem::remove(out);
    ASSERT_TRUE(wav) << error;

    // Repeats in process what the command does with its defaults, so a changed default there needs
    // the same change here. The length is left at the default of NoteRender, which has to match
    // the --seconds 1 given above or the sizes differ.
    const auto renderInProcess = [](bool random) {
        PluginHost host;
        EXPECT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        host.setTempo(120.0);
        StartPlugin(host, 44100.0f, 512);
        NoteRender settings;
        settings.program = 0;
        settings.notes = {60, 64, 67};
        settings.leadInFrames = 512;
        if (random)
        {
            // The standard fixes the output of mt19937 for a given seed, so a new generator seeded
            // with 4 yields the same program here as --random 4 does in the command.
            std::mt19937 seeded(4);
            settings.parameters = RandomProgram(seeded);
        }
        return RenderNotes(host, settings).channels;
    };
    // Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN matches only the same
    // bit pattern. The size test comes first and keeps memcmp within both buffers.
    const auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    const std::vector<std::vector<float>> expected = renderInProcess(true);
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(wav->channels.size(), 2u);
    EXPECT_TRUE(sameBits(wav->channels[0], expected[0]));
    EXPECT_TRUE(sameBits(wav->channels[1], expected[1]));
    // Without this check the test would also pass if --random were ignored on both sides.
    EXPECT_FALSE(sameBits(wav->channels[0], renderInProcess(false)[0]));
}

} // namespace

// LeakSanitizer looks this function up by its name, hence the C linkage, the default visibility
// and the place outside the unnamed namespace. In a build without the sanitizer nothing calls it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // One rule per line: a leak is dropped if a frame of its allocation stack matches the pattern,
    // here the library's file name.
    return "leak:amsynth_vst.so\n";
}
