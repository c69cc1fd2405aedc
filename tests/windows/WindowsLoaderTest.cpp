// The loader's Windows side: LoadLibrary's errors, the path forms hosts pass, unloading.
#include "PluginFixture.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

using qv::host::PluginHost;

// The process id in the name keeps test processes running at the same time from sharing a file.
std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("qv-win-" + std::to_string(GetCurrentProcessId()) + "-" + name))
        .string();
}

TEST(WindowsLoader, FilesThatAreNotPluginsGiveAClearError)
{
    const std::string textFile = TempPath("not-a-dll.dll");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(textFile) << "not a DLL\n";
    struct Case
    {
        const char* name;
        std::string path;
        const char* expected;
    };
    // The first two cases fail in loading itself. kernel32.dll does load, so it reaches the later
    // check for a plug-in entry and gets the other message.
    const Case cases[] = {
        {"missing file", "C:\\nonexistent\\quarvane\\none.dll", "cannot load"},
        {"text file", textFile, "cannot load"},
        {"system DLL without an entry", "kernel32.dll", "not a VST 2 plug-in"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host;
        EXPECT_FALSE(host.load(c.path));
        EXPECT_NE(host.error().find(c.expected), std::string::npos) << host.error();
        // The message has to name the path as it was passed in, so that a user can tell which file
        // failed.
        EXPECT_NE(host.error().find(c.path), std::string::npos) << host.error();
        EXPECT_FALSE(host.loaded());
    }
    std::filesystem::remove(textFile);
}

TEST(WindowsLoader, LoadsThroughForwardAndBackSlashes)
{
    std::string backslashes = QV_PLUGIN_PATH;
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    for (const std::string& path : {std::string(QV_PLUGIN_PATH), backslashes})
    {
        SCOPED_TRACE(path);
        PluginHost host;
        ASSERT_TRUE(host.load(path)) << host.error();
        EXPECT_EQ(host.effect()->numParams, 1699);
    }
}

// The last FreeLibrary unmaps the DLL: the next load starts its statics afresh.
TEST(WindowsLoader, ReloadsAfterTheLastInstanceIsUnloaded)
{
    // Each round loads, changes the program and unloads, so the second and third rounds start from
    // a DLL that has already been used and unmapped.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        PluginHost host;
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        host.open();
        EXPECT_EQ(host.effectName().text, "QuarvaneDemoV2.3");
        host.setProgram(3);
        EXPECT_EQ(host.getProgram(), 3);
        host.unload();
        // GetModuleHandleA finds only modules mapped into the process, so null shows that no
        // reference to the DLL is left. Unloading explicitly lets this be checked while host still
        // exists.
        EXPECT_EQ(GetModuleHandleA("Quarvane.dll"), nullptr);
    }
}

} // namespace
