// The editor shell as a host drives it: rectangle, open count, window life, idle and update.
#include "tests/editor/EditorFixture.h"

#include <atomic>
#include <thread>

namespace
{

using EditorShell = EditorFixture;

TEST_F(EditorShell, RectIsTheWindowsSizeBeforeWhileAndAfterOpen)
{
    ERect* first = nullptr;
    Dispatch(qv::vst2::effEditGetRect, &first);
    const auto expectWindowSize = [&](const char* when) {
        SCOPED_TRACE(when);
        const ERect r = GetRect();
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.bottom, 502);
        EXPECT_EQ(r.right, 779);
        ERect* again = nullptr;
        Dispatch(qv::vst2::effEditGetRect, &again);
        EXPECT_EQ(again, first);   // the host may keep the address
    };
    expectWindowSize("before the first open");
    Open();
    expectWindowSize("while open");
    Close();
    expectWindowSize("after the last close");
}

TEST_F(EditorShell, OpenCountKeepsTheWindowUntilTheLastClose)
{
    EXPECT_EQ(plugin->EditorClosed.load(), 0);
    Open(42);
    TPluginEditorWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(screen->SurfaceShown());
    EXPECT_EQ(w->Plugin, plugin.get());

    Open(43);
    EXPECT_EQ(window(), w);
    EXPECT_EQ(shell()->GetOpenCount(), 2);
    EXPECT_EQ(shell()->GetParentWindow(), reinterpret_cast<void*>(43));
    EXPECT_EQ(screen->Parent(), 42u);   // the new handle is recorded, the window stays

    plugin->SeqNotesChanged = 0;
    Close();
    EXPECT_EQ(window(), w);
    EXPECT_FALSE(w->Visible());
    EXPECT_FALSE(screen->SurfaceShown());
    EXPECT_EQ(shell()->GetOpenCount(), 1);
    EXPECT_EQ(plugin->EditorClosed.load(), 0);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 0);

    Close();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(shell()->GetOpenCount(), 0);
    EXPECT_EQ(shell()->GetParentWindow(), nullptr);
    EXPECT_EQ(plugin->EditorClosed.load(), 1);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 1);
    EXPECT_FALSE(screen->SurfaceOpen());

    // Unbalanced calls are absorbed and repeat the clean-up.
    plugin->SeqNotesChanged = 0;
    plugin->EditorClosed = 0;
    Close();
    Idle();
    EXPECT_EQ(shell()->GetOpenCount(), 0);
    EXPECT_EQ(plugin->EditorClosed.load(), 1);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 1);
}

TEST_F(EditorShell, EachNewWindowGetsAFreshCopyOfTheLiveValues)
{
    SetParameter(Param::MainVolume, 0.25f);
    Open();
    for (int i = 0; i < kLiveParams; ++i)
    {
        ASSERT_EQ(window()->ParamCopy[i], plugin->ParamValues[i]) << i;
    }
    Close();

    // Closed: values set now reach no mirror; the next window copies them.
    SetParameter(Param::MainVolume, 0.75f);
    EXPECT_EQ(shell()->GetMirror()[Param::MainVolume], 0.25f);
    Open();
    EXPECT_EQ(plugin->EditorClosed.load(), 0);
    EXPECT_EQ(window()->Plugin, plugin.get());
    EXPECT_EQ(window()->ParamCopy[Param::MainVolume], 0.75f);
    for (int i = 0; i < kLiveParams; ++i)
    {
        ASSERT_EQ(window()->ParamCopy[i], plugin->ParamValues[i]) << i;
    }
    // A fresh window: nothing above the controls has been drawn.
    EXPECT_EQ(window()->DrawnValues[271], -1.0f);

    // Open: every set value reaches the mirror at once.
    SetParameter(Param::Tempo, 0.125f);
    EXPECT_EQ(window()->ParamCopy[Param::Tempo], 0.125f);
}

TEST_F(EditorShell, UpdateWithoutAWindowChangesNothing)
{
    SetParameter(Param::MainVolume, 0.5f);
    shell()->update();
    EXPECT_EQ(shell()->GetMirror()[Param::MainVolume], 0.0f);
    Idle();
    EXPECT_EQ(window(), nullptr);
}

TEST_F(EditorShell, ControllerMapReachesTheWindowOnOpenAndIdleForParameters0To255Only)
{
    plugin->CCMap[10] = 33;
    plugin->CCMap[255] = 4;
    plugin->CCMap[256] = 7;
    Open();
    // Before any idle: the status line's marks need the map at once.
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ(window()->CCMapCopy[i], plugin->CCMap[i]) << i;
    }
    EXPECT_EQ(window()->CCMapCopy[10], 33);
    EXPECT_EQ(window()->CCMapCopy[256], 0);

    plugin->CCMap[10] = 34;
    plugin->CCMap[257] = 9;
    EXPECT_EQ(window()->CCMapCopy[10], 33);
    Idle();
    EXPECT_EQ(window()->CCMapCopy[10], 34);
    EXPECT_EQ(window()->CCMapCopy[255], 4);
    EXPECT_EQ(window()->CCMapCopy[256], 0);
    EXPECT_EQ(window()->CCMapCopy[257], 0);
}

TEST_F(EditorShell, StatusLineShowsTheSubtitleBeforeTheFirstIdle)
{
    Open();
    EXPECT_EQ(TextAt(*window()->PrintI, 2, 2), "Quarvane Lead Synth :: Tollmark");
}

TEST_F(EditorShell, ClosingWhileTheAudioThreadSetsValuesNeverTouchesAFreedWindow)
{
    // The audio thread sets values (controllers, a program reset) while the host opens and
    // closes the editor; under the sanitizers a write into a freed window would be caught.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float v = 0.0f;
        while (!stop.load())
        {
            v = v > 0.9f ? 0.0f : v + 0.01f;
            plugin->setParameter(Param::MainVolume, v);
        }
    });
    for (int round = 0; round < 20; ++round)
    {
        Open();
        Idle();
        Close();
    }
    Open();
    stop = true;
    audio.join();
    shell()->update();
    EXPECT_EQ(window()->ParamCopy[Param::MainVolume], plugin->ParamValues[Param::MainVolume]);
}

TEST_F(EditorShell, ThePlugInCanGoWhileItsEditorIsOpen)
{
    Open();
    Idle();
    plugin.reset();
    EXPECT_FALSE(screen->SurfaceOpen());
}

} // namespace
