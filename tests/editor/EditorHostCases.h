// The built plug-in's editor in a host's window, as the X11 and the Win32 host tests check it:
// each platform supplies the click through its own input path.
#pragma once

#include "host/EditorWindow.h"
#include "host/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

class EditorHostCases : public ::testing::Test
{
protected:
    using EditorWindow = qv::host::EditorWindow;
    using Screenshot = qv::host::Screenshot;

    // The editor's palette as screen pixels.
    static constexpr std::uint32_t kBack = 0xFF7F9FAA; // 127, 159, 170
    static constexpr std::uint32_t kDark = 0xFF556468; // 85, 100, 104
    static constexpr std::uint32_t kBlack = 0xFF000000;

    // Window pixels: the top edge of tab 0 and tab 4 (Mod) of the strip at (5, 280), and a point
    // of the Mod page's caption strip, which the Envelope page leaves in the window's colour.
    static constexpr int kTabY = 280;
    static constexpr int kEnvTabX = 5 + 40;
    static constexpr int kModTabX = 5 + 4 * 80 + 40;
    static constexpr int kModProbeX = 66;
    static constexpr int kModProbeY = 311;

    void SetUp() override
    {
        ASSERT_TRUE(host.load(QV_PLUGIN_PATH)) << host.error();
        host.open();
        host.setSampleRate(44100.0f);
        host.setBlockSize(512);
    }

    // A left click at a window point, through the window system's input.
    virtual void Click(EditorWindow& window, int x, int y) = 0;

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

    bool Automated(std::int32_t index, float value) const
    {
        const std::vector<qv::host::AutomateCall> calls = host.automation();
        return std::any_of(calls.begin(), calls.end(), [&](const qv::host::AutomateCall& c) {
            return c.index == index && c.value == value;
        });
    }

    void TabClickSwitchesThePage()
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

    void EditorOutlivesAParentWindowDestroyedBeforeClose()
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

    qv::host::PluginHost host;
};
