// The built plug-in's editor under a real X server: opened by a host into its own window, clicked
// through XTEST, closed, and outliving its parent window. Skipped without a DISPLAY.
#include "host/EditorWindow.h"
#include "host/PluginHost.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace qv::host;

// The editor's palette as screen pixels.
constexpr std::uint32_t kBack = 0xFF7F9FAA;   // 127, 159, 170
constexpr std::uint32_t kDark = 0xFF556468;   // 85, 100, 104
constexpr std::uint32_t kBlack = 0xFF000000;

// Window pixels: the top edge of tab 0 and tab 4 (Mod) of the strip at (5, 280), and a point
// of the Mod page's caption strip, which the Envelope page leaves in the window's colour.
constexpr int kTabY = 280;
constexpr int kEnvTabX = 5 + 40;
constexpr int kModTabX = 5 + 4 * 80 + 40;
constexpr int kModProbeX = 66;
constexpr int kModProbeY = 311;

class EditorX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
        {
            GTEST_SKIP() << "no DISPLAY";
        }
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        host.open();
        host.setSampleRate(44100.0f);
        host.setBlockSize(512);
    }

    // Idle calls every 10 ms until the window's pixel at (x, y) is the colour.
    bool WaitForPixel(EditorWindow& window, int x, int y, std::uint32_t colour, int rounds = 300)
    {
        for (int i = 0; i < rounds; ++i)
        {
            window.run(host, 10);
            Screenshot shot;
            if (window.capture(shot) && shot.at(x, y) == colour)
            {
                return true;
            }
        }
        return false;
    }

    void Click(EditorWindow& window, int x, int y)
    {
        int ox = 0, oy = 0;
        ASSERT_TRUE(window.origin(ox, oy));
        xcb_connection_t* conn = window.connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                            static_cast<std::int16_t>(ox + x), static_cast<std::int16_t>(oy + y),
                            0);
        xcb_test_fake_input(conn, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn);
    }

    bool Automated(std::int32_t index, float value) const
    {
        const std::vector<AutomateCall> calls = host.automation();
        return std::any_of(calls.begin(), calls.end(), [&](const AutomateCall& c) {
            return c.index == index && c.value == value;
        });
    }

    PluginHost host;
};

TEST_F(EditorX11, ATabClickThroughTheServerSwitchesThePage)
{
    EditorWindow window;
    ASSERT_TRUE(window.open(host)) << window.error();
    EXPECT_EQ(window.width(), 779);
    EXPECT_EQ(window.height(), 502);
    ASSERT_TRUE(WaitForPixel(window, kEnvTabX, kTabY, kBlack)) << "the editor never showed";
    Screenshot before;
    ASSERT_TRUE(window.capture(before));
    EXPECT_EQ(before.at(kModTabX, kTabY), kBack);
    EXPECT_EQ(before.at(kModProbeX, kModProbeY), kBack);
    EXPECT_EQ(before.at(100, 100), kBack);

    host.clearAutomation();
    Click(window, kModTabX, kTabY + 10);
    ASSERT_TRUE(WaitForPixel(window, kModProbeX, kModProbeY, kDark)) << "the page stayed";
    Screenshot after;
    ASSERT_TRUE(window.capture(after));
    EXPECT_EQ(after.at(kModTabX, kTabY), kBlack);
    EXPECT_EQ(after.at(kEnvTabX, kTabY), kBack);
    EXPECT_TRUE(Automated(161, 0.0f));
    EXPECT_FALSE(Automated(161, 0.7f));

    window.closeEditor(host);
    window.run(host, 50);
}

TEST_F(EditorX11, TheEditorOutlivesAParentWindowDestroyedBeforeClose)
{
    {
        EditorWindow window;
        ASSERT_TRUE(window.open(host)) << window.error();
        ASSERT_TRUE(WaitForPixel(window, kEnvTabX, kTabY, kBlack));
        window.destroyWindow();
        // The host keeps calling idle on an editor whose window is gone, then closes it.
        for (int i = 0; i < 10; ++i)
        {
            window.idle(host);
        }
        window.closeEditor(host);
    }
    EditorWindow again;
    ASSERT_TRUE(again.open(host)) << again.error();
    EXPECT_TRUE(WaitForPixel(again, kEnvTabX, kTabY, kBlack));
    again.closeEditor(host);
}

// The PNG's size from its header.
bool PngSize(const std::string& path, std::uint32_t& width, std::uint32_t& height)
{
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    if (!in.read(reinterpret_cast<char*>(head.data()), 24) ||
        !std::equal(std::begin(kSignature), std::end(kSignature), head.begin()))
    {
        return false;
    }
    const auto be32 = [&](int at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    width = be32(16);
    height = be32(20);
    return true;
}

TEST(EditorCommand, WritesTheEditorsScreenshotWithAndWithoutADisplay)
{
    if (!std::getenv("DISPLAY"))
    {
        GTEST_SKIP() << "no DISPLAY";
    }
    for (const char* prefix : {"", "env -u DISPLAY "})
    {
        SCOPED_TRACE(prefix);
        const std::string png = (std::filesystem::temp_directory_path() /
                                 ("qv-editor-" + std::to_string(::getpid()) + ".png"))
                                    .string();
        std::filesystem::remove(png);
        const std::string command = std::string(prefix) + QV_HOST_EXE + " editor " +
                                    QV_PLUGIN_PATH + " --seconds 0.3 --png " + png +
                                    " >/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE(PngSize(png, width, height));
        EXPECT_EQ(width, 779u);
        EXPECT_EQ(height, 502u);
        std::filesystem::remove(png);
    }
}

} // namespace
