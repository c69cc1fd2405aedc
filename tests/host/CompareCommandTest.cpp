// quarvane-host compare on the built plug-in, and the piece-by-piece render it takes turns with.
#include "host/PluginHost.h"
#include "host/Render.h"
#include "HostCommand.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::host::test;

// Splits on newlines. The newline that ends the output adds no empty entry, so the size is the
// number of lines printed, which the listing test relies on.
std::vector<std::string> Lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test needs the built plug-in, so SetUp skips the test when the file is absent. The path
// member is set at construction, before SetUp runs.
class CompareCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(QV_PLUGIN_PATH))
        {
            GTEST_SKIP() << QV_PLUGIN_PATH << " is not built";
        }
    }

    const std::string plugin = QV_PLUGIN_PATH;
};

TEST_F(CompareCommandTest, PrintsOneFigurePerEntryInTheOrderGiven)
{
    // A folder with '@' in its name: only a trailing @digits names a program.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qv-compare-" + std::to_string(::getpid()) + "@lib");
    // The process id keeps concurrent runs apart. create_symlink throws if the link already
    // exists, so one left by an earlier run with the same id is removed first.
    std::filesystem::create_directories(folder);
    const std::filesystem::path linked = folder / "Quarvane.so";
    std::filesystem::remove(linked);
    std::filesystem::create_symlink(plugin, linked);

    // Programs out of order, so a sorted listing shows; an odd block leaves a short last chunk.
    const std::vector<std::string> entries = {plugin + "@5", plugin + "@1", linked.string(),
                                              linked.string() + "@2"};
    std::string args = "compare";
    for (const std::string& entry : entries)
    {
        // RunHost passes the string to a shell, so the quotes keep each path a single argument.
        args += " '" + entry + "'";
    }
    const CommandResult run =
        RunHost(args + " --seconds 0.1 --repeats 2 --chunk 3 --block 100 --notes 48,60",
                Output::StdoutOnly);
    // Cleanup comes before the first ASSERT, because a failed ASSERT returns from the test at once
    // and would leave the folder behind. remove_all deletes the link, not the plug-in it points
    // to.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::vector<std::string> lines = Lines(run.output);
    // Four entries give five lines: a figure for each and a closing summary. It must be an ASSERT
    // since the loop indexes lines by entry.
    ASSERT_EQ(lines.size(), entries.size() + 1) << run.output;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i]);
        const std::string head = entries[i] + ": ";
        // Stops here on a mismatch, because substr below throws when the line is shorter than the
        // head.
        ASSERT_EQ(lines[i].substr(0, head.size()), head);
        const std::string figure = lines[i].substr(head.size());
        char* end = nullptr;
        // strtod leaves end at the first character it did not use. With no number it returns 0 and
        // end stays at the start, so both checks below fail.
        const double value = std::strtod(figure.c_str(), &end);
        EXPECT_GT(value, 0.0);
        EXPECT_EQ(std::string(end), " x real time");
    }
    EXPECT_TRUE(Contains(lines.back(), "least CPU time over 2 repeats")) << lines.back();
}

TEST_F(CompareCommandTest, FailuresNameThePlugInAndBadOptionsAreUsageErrors)
{
    struct Case
    {
        const char* name;
        std::string args;
        int exitCode;
        std::string message;
    };
    const std::string built = "'" + plugin + "@0'";
    // Exit code 1 stands for a plug-in that cannot be loaded, 2 for a command line that cannot be
    // carried out. The first case puts a good entry ahead of the missing one.
    const Case cases[] = {
        {"missing plug-in", "compare " + built + " /nonexistent/none.so@1 --seconds 0.05", 1,
         "quarvane-host: /nonexistent/none.so@1: cannot load /nonexistent/none.so"},
        {"no plug-in", "compare --seconds 1", 2, "compare wants at least one plug-in"},
        {"unknown option", "compare " + built + " --out x.wav", 2, "unknown option --out"},
        {"no repeats", "compare " + built + " --repeats 0", 2, "--repeats wants"},
        {"empty chunk", "compare " + built + " --chunk 0", 2, "--chunk wants"},
        {"plug-in after the options", "compare " + built + " --seconds 1 x.so", 2,
         "unexpected argument \"x.so\""},
        {"program out of range", "compare '" + plugin + "@16'", 2,
         "program 16 is out of range; the plug-in has 16 programs"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandResult run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
        // Even the good entry listed before a missing plug-in must print no figure.
        EXPECT_FALSE(Contains(run.output, "x real time")) << run.output;
    }
}

// Taking turns must not change what a plug-in renders: the same chord, one instance rendered in
// one go and another in pieces of 3 blocks, with events on both sides of piece boundaries.
TEST_F(CompareCommandTest, RenderingInPiecesMatchesOneRender)
{
    constexpr std::int32_t kBlock = 100;
    constexpr std::int64_t kFrames = 2000; // 20 blocks: pieces of 3 leave a short last one
    // A piece is 300 frames, so 299 is the last frame of the first piece and 300 opens the second.
    // 1799 ends the sixth piece and 1999 is the last frame rendered.
    const std::vector<TimedMidi> events = {
        {0, NoteOn(0, 60, 100)},   {299, NoteOn(0, 64, 90)}, {300, NoteOn(0, 67, 80)},
        {1250, NoteOff(0, 60)},    {1799, NoteOff(0, 64)},   {1999, NoteOn(0, 72, 127)},
        {kFrames, NoteOn(0, 48, 100)}, // past the end: dropped
    };

    PluginHost whole;
    ASSERT_TRUE(whole.load(plugin)) << whole.error();
    StartPlugin(whole, 44100.0f, kBlock);
    const RenderResult reference = Render(whole, events, kFrames);
    ASSERT_TRUE(reference.ok()) << reference.error;
    ASSERT_EQ(reference.channels.size(), 2u);
    ASSERT_EQ(reference.channels[0].size(), static_cast<std::size_t>(kFrames));
    // The last block too, so that keeping only it still compares sound.
    EXPECT_GT(Measure(std::span(reference.channels[0]).last(kBlock)).peak, 0.001f);

    for (const KeepOutput keep : {KeepOutput::All, KeepOutput::LastBlock})
    {
        SCOPED_TRACE(keep == KeepOutput::All ? "all kept" : "last block kept");
        // A fresh instance for each mode, so no voice or effect state carries over from the
        // previous pass.
        PluginHost pieces;
        ASSERT_TRUE(pieces.load(plugin)) << pieces.error();
        StartPlugin(pieces, 44100.0f, kBlock);
        PieceRender render(pieces, events, kFrames, keep);
        ASSERT_TRUE(render.ok()) << render.error();
        int calls = 0;
        while (!render.done())
        {
            render.renderBlocks(3);
            ++calls;
        }
        // 20 blocks in threes make six full pieces and one of 2 blocks.
        EXPECT_EQ(calls, 7);
        EXPECT_EQ(render.renderBlocks(3), 0.0); // nothing left
        EXPECT_EQ(render.nonFinite(), 0u);

        const RenderResult& result = render.result();
        ASSERT_EQ(result.channels.size(), 2u);
        const std::size_t kept = keep == KeepOutput::All ? kFrames : kBlock;
        for (std::size_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ(result.channels[c].size(), kept);
            // The kept output is the tail of the reference: from is 0 when all 2000 frames are
            // kept, 1900 when only the last block is.
            const std::size_t from = kFrames - kept;
            for (std::size_t i = 0; i < kept; ++i)
            {
                // Exact equality, no tolerance: where the render pauses must not alter a single
                // sample.
                ASSERT_EQ(result.channels[c][i], reference.channels[c][from + i])
                    << "channel " << c << " frame " << from + i;
            }
        }
    }
}

} // namespace
