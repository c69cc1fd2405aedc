// The built plug-in's editor under a real X server: opened by a host into its own window, clicked
// through XTEST, closed, and outliving its parent window. Skipped without a DISPLAY.
#include "editor/EditorHostCases.h"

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

// Adds the two things the shared cases need from a real X server: a skip when there is none, and a
// click sent as server input. The case bodies come from EditorHostCases.
class EditorX11 : public EditorHostCases
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
        {
            // GTEST_SKIP returns from SetUp, so the base set-up and the test body do not run.
            GTEST_SKIP() << "no DISPLAY";
        }
        EditorHostCases::SetUp();
    }

    // Takes x and y relative to the editor window and adds the window's origin, because XTEST
    // motion is given in root coordinates.
    void Click(EditorWindow& window, int x, int y) override
    {
        int ox = 0, oy = 0;
        ASSERT_TRUE(window.origin(ox, oy));
        xcb_connection_t* conn = window.connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        // The motion has to come first: the button events below carry no position and land
        // wherever the pointer is.
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                            static_cast<std::int16_t>(ox + x), static_cast<std::int16_t>(oy + y),
                            0);
        xcb_test_fake_input(conn, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        // xcb only queues requests; without the flush the server might not see the click. It does
        // not wait for the click to be handled.
        xcb_flush(conn);
    }
};

TEST_F(EditorX11, ATabClickThroughTheServerSwitchesThePage)
{
    TabClickSwitchesThePage();
}

TEST_F(EditorX11, TheEditorOutlivesAParentWindowDestroyedBeforeClose)
{
    EditorOutlivesAParentWindowDestroyedBeforeClose();
}

// The PNG's size from its header.
bool PngSize(const std::string& path, std::uint32_t& width, std::uint32_t& height)
{
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::ifstream in(path, std::ios::binary);
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20.
    std::vector<unsigned char> head(24);
    if (!in.read(reinterpret_cast<char*>(head.data()), 24) ||
        !std::equal(std::begin(kSignature), std::end(kSignature), head.begin()))
    {
        return false;
    }
    const auto be32 = [&](int at) {
        // Each byte is widened before its shift. Bytes 00 00 03 0B give 3 * 256 + 11 = 779.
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
    // The second prefix drops DISPLAY for the child process only; this process keeps its own.
    for (const char* prefix : {"", "env -u DISPLAY "})
    {
        SCOPED_TRACE(prefix);
        const std::string png = (std::filesystem::temp_directory_path() /
                                 ("qv-editor-" + std::to_string(::getpid()) + ".png"))
                                    .string();
        // A file left from an earlier pass would otherwise satisfy the size check.
        std::filesystem::remove(png);
        const std::string command = std::string(prefix) + QV_HOST_EXE + " editor " +
                                    QV_PLUGIN_PATH + " --seconds 0.3 --png " + png +
                                    " >/dev/null";
        const int status = std::system(command.c_str());
        // The exit code below has a meaning only if the child exited normally.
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
