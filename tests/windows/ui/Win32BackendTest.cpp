// The Win32 backend under a real window system: a test window plays the host's frame.
#include "platform/ui/win32/Win32Backend.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{

using namespace qv::ui;

constexpr int kWidth = 120;
constexpr int kHeight = 80;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// The colour GDI reads back at (x, y) of a window, as 0xRRGGBB.
std::uint32_t PixelAt(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    // A COLORREF keeps red in its low byte and blue in its third, so the bytes are put back in
    // reverse: pure red reads as 0x0000FF and returns 0xFF0000.
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Carried through EnumThreadWindows by its LPARAM: owner is the input, owned collects the matches.
struct FoundWindows
{
    HWND owner;
    std::vector<HWND> owned;
};

BOOL CALLBACK CollectOwned(HWND window, LPARAM data)
{
    auto* found = reinterpret_cast<FoundWindows*>(data);
    if (GetWindow(window, GW_OWNER) == found->owner)
    {
        found->owned.push_back(window);
    }
    // TRUE keeps the enumeration going, so a second owned window would be found too.
    return TRUE;
}

// The host's top-level frame lives for the whole suite (Wine takes seconds to destroy a shown
// top-level window without a window manager); each test gets a fresh child of it to hand over,
// as hosts hand over a child window of their frame.
class Win32BackendTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        WNDCLASSA hostClass {};
        hostClass.lpfnWndProc = &HostProc;
        hostClass.hInstance = GetModuleHandleA(nullptr);
        hostClass.lpszClassName = "QuarvaneTestHost";
        RegisterClassA(&hostClass);
        frame = CreateWindowExA(0, "QuarvaneTestHost", "host", WS_OVERLAPPEDWINDOW, 40, 40, 400,
                                300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ShowWindow(frame, SW_SHOW);
    }

    static void TearDownTestSuite() { DestroyWindow(frame); }

    void SetUp() override
    {
        // SetUpTestSuite doesn't check the frame it creates, so each test does before making a
        // child of it.
        ASSERT_NE(frame, nullptr);
        host = CreateWindowExA(0, "QuarvaneTestHost", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300,
                               frame, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(host, nullptr);
        backend = MakeWin32Backend();
    }

    void TearDown() override
    {
        // The backend closes while its parent window still exists. Destroying the host first would
        // take the surface down with it, which is the case one test provokes on purpose.
        backend->Close();
        // A test may have destroyed the host itself.
        if (IsWindow(host))
        {
            DestroyWindow(host);
        }
    }

    // Opens and shows the surface; its window is the host's only child.
    HWND OpenShown()
    {
        // If opening fails, the host has no child and null is returned, so callers assert on the
        // result before using it.
        EXPECT_TRUE(backend->OpenSurface(reinterpret_cast<std::uintptr_t>(host), kWidth, kHeight));
        backend->ShowSurface(true);
        return GetWindow(host, GW_CHILD);
    }

    // A host's message loop dispatches every message of the thread, ours among them; without it
    // the backend takes its own windows' messages when asked for events.
    enum class HostLoop
    {
        Runs,
        Absent
    };

    // Returns the backend's events in order and leaves its queue empty. With Runs, the thread's
    // messages are first dispatched to their window procedures, and what the backend made of them
    // is collected afterwards; with Absent, the loop condition is false before PeekMessageA is
    // called, so NextEvent has to fetch the messages itself.
    std::vector<BackendEvent> Drain(HostLoop loop = HostLoop::Absent)
    {
        MSG message;
        while (loop == HostLoop::Runs && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        std::vector<BackendEvent> events;
        BackendEvent event;
        while (backend->NextEvent(event))
        {
            events.push_back(event);
        }
        return events;
    }

    static inline HWND frame = nullptr;
    HWND host = nullptr;
    std::unique_ptr<Backend> backend;
};

TEST_F(Win32BackendTest, RefusesParentsThatAreNoWindows)
{
    // One null handle and one nonzero value that is no window, so a check for zero alone would not
    // pass. Without a surface, OpenPopup answers 0.
    for (std::uintptr_t parent : {std::uintptr_t {0}, std::uintptr_t {0x1234}})
    {
        SCOPED_TRACE(parent);
        EXPECT_FALSE(backend->OpenSurface(parent, kWidth, kHeight));
        EXPECT_FALSE(backend->HasSurface());
        EXPECT_EQ(backend->OpenPopup(0, 0, 10, 10), 0);
    }
}

TEST_F(Win32BackendTest, SurfaceIsAHiddenChildUntilShownAndMovesWithinTheHost)
{
    // Opened directly rather than through OpenShown, to see the surface before it is shown.
    ASSERT_TRUE(backend->OpenSurface(reinterpret_cast<std::uintptr_t>(host), kWidth, kHeight));
    HWND surface = GetWindow(host, GW_CHILD);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(GetParent(surface), host);
    EXPECT_FALSE(IsWindowVisible(surface));
    backend->ShowSurface(true);
    EXPECT_TRUE(IsWindowVisible(surface));

    backend->MoveSurface(7, 9, 100, 50);
    RECT client;
    // GetClientRect always starts at 0,0, so right and bottom are the width and height.
    GetClientRect(surface, &client);
    EXPECT_EQ(client.right, 100);
    EXPECT_EQ(client.bottom, 50);
    POINT hostOrigin {0, 0};
    ClientToScreen(host, &hostOrigin);
    // SurfaceOrigin is in screen coordinates, hence the host's own client origin is added to the
    // 7, 9 of the move.
    const Point origin = backend->SurfaceOrigin();
    EXPECT_EQ(origin.X, hostOrigin.x + 7);
    EXPECT_EQ(origin.Y, hostOrigin.y + 9);

    backend->Close();
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
}

TEST_F(Win32BackendTest, PresentedPixelsReachTheWindow)
{
    HWND surface = OpenShown();
    ASSERT_NE(surface, nullptr);
    // Gets the host's pending painting done before the surface's pixels are presented.
    UpdateWindow(host);
    // Left half red, right half blue; then a green box presented over part of it alone.
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
    {
        for (int x = 0; x < kWidth; ++x)
        {
            // Pixels are 0xAARRGGBB in rows of kWidth: x = 59 is the last red column, 60 the first
            // blue one.
            pixels[y * kWidth + x] = x < kWidth / 2 ? 0xFFFF0000u : 0xFF0000FFu;
        }
    }
    backend->Present(pixels.data(), kWidth, {0, 0, kWidth, kHeight});
    for (int y = 20; y < 30; ++y)
    {
        for (int x = 10; x < 20; ++x)
        {
            pixels[y * kWidth + x] = 0xFF00FF00u;
        }
    }
    pixels[0] = 0xFF123456u; // outside the area: must not be drawn
    // The area is left, top, right, bottom with the last two exclusive, so it covers columns 10 to
    // 19 and rows 20 to 29, the box filled above.
    backend->Present(pixels.data(), kWidth, {10, 20, 20, 30});
    // GDI may batch drawing calls; the flush completes them before the pixels are read back.
    GdiFlush();

    struct Case
    {
        int x;
        int y;
        std::uint32_t colour;
    };
    // Corners of both halves, then the box's first and last pixels and the neighbours just past
    // its right and bottom edges. 0, 0 must still be red although the buffer now holds another
    // colour there.
    const Case cases[] = {
        {0, 0, 0xFF0000},   {59, 79, 0xFF0000}, {60, 0, 0x0000FF}, {119, 79, 0x0000FF},
        {10, 20, 0x00FF00}, {19, 29, 0x00FF00}, {20, 29, 0xFF0000}, {19, 30, 0xFF0000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(PixelAt(surface, c.x, c.y), c.colour);
    }
}

TEST_F(Win32BackendTest, MouseMessagesBecomeEventsWithTheStateAfterThem)
{
    HWND surface = OpenShown();
    ASSERT_NE(surface, nullptr);
    // Clears what opening and showing produced, so the events below come from the posted messages.
    Drain();
    const Point origin = backend->SurfaceOrigin();
    PostMessageA(surface, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(10, 20));
    PostMessageA(surface, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(11, 21));
    // The x of -3 travels as the low word 0xFFFD and must be read back signed; unsigned it would
    // be 65533. Such positions are normal while a captured mouse is dragged out of a window.
    PostMessageA(surface, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-3, 22));
    PostMessageA(surface, WM_LBUTTONUP, 0, MAKELPARAM(-3, 22));
    PostMessageA(surface, WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, MAKELPARAM(5, 6));

    std::vector<BackendEvent> events;
    for (const BackendEvent& e : Drain())
    {
        // Repaints may arrive between the mouse messages and are not what is counted here.
        if (e.Kind != EventKind::Expose)
        {
            events.push_back(e);
        }
    }
    // The two moves merge into the last.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].Kind, EventKind::Press);
    EXPECT_EQ(events[0].Button, MouseButton::Left);
    // Shift is taken from the message's own flags: the press already includes its button, and the
    // release below no longer does.
    EXPECT_EQ(events[0].Shift, kLeftHeld | kShiftKey);
    EXPECT_EQ(events[0].X, 10);
    EXPECT_EQ(events[0].Y, 20);
    EXPECT_EQ(events[0].ScreenX, origin.X + 10);
    EXPECT_EQ(events[0].ScreenY, origin.Y + 20);
    EXPECT_EQ(events[1].Kind, EventKind::Move);
    EXPECT_EQ(events[1].X, -3);
    EXPECT_EQ(events[1].Shift, kLeftHeld);
    EXPECT_EQ(events[2].Kind, EventKind::Release);
    EXPECT_EQ(events[2].Shift, 0);
    EXPECT_EQ(events[3].Kind, EventKind::Press);
    EXPECT_EQ(events[3].Button, MouseButton::Right);
    EXPECT_EQ(events[3].Shift, kRightHeld | kCtrlKey);
    for (const BackendEvent& e : events)
    {
        EXPECT_EQ(e.Surface, kMainSurface);
    }
}

TEST_F(Win32BackendTest, InvalidatedAreasComeBackAsExposeEvents)
{
    HWND surface = OpenShown();
    ASSERT_NE(surface, nullptr);
    // Uses up the first paint after showing, so the invalidation below gives the only Expose
    // event.
    Drain(HostLoop::Runs);
    const RECT area {5, 6, 25, 16};
    InvalidateRect(surface, &area, FALSE);
    const std::vector<BackendEvent> events = Drain(HostLoop::Runs);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, EventKind::Expose);
    EXPECT_EQ(events[0].Area, (Rect {5, 6, 25, 16}));
}

TEST_F(Win32BackendTest, PopupsAreOwnedWindowsThatTakeTheCaptureAndClose)
{
    OpenShown();
    const int popup = backend->OpenPopup(100, 110, 50, 40);
    ASSERT_GT(popup, 0);
    // Owned by the frame, the host's top-level window.
    FoundWindows found {frame, {}};
    // Only top-level windows of the thread are enumerated; the surface, a child, can't be among
    // them.
    EnumThreadWindows(GetCurrentThreadId(), &CollectOwned, reinterpret_cast<LPARAM>(&found));
    ASSERT_EQ(found.owned.size(), 1u);
    HWND window = found.owned[0];
    EXPECT_TRUE(IsWindowVisible(window));
    RECT r;
    GetWindowRect(window, &r);
    // The popup is placed in screen coordinates, unlike MoveSurface, which counts from the host's
    // client area.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 110);
    EXPECT_EQ(r.right - r.left, 50);
    EXPECT_EQ(r.bottom - r.top, 40);

    std::vector<std::uint32_t> pixels(50 * 40, 0xFF00FFFFu);
    backend->PresentPopup(popup, pixels.data(), 50, 40);
    GdiFlush();
    // The last pixel of the 50 by 40 image is also the window's last, so the popup has no border
    // taking up space.
    EXPECT_EQ(PixelAt(window, 49, 39), 0x00FFFFu);

    EXPECT_TRUE(backend->GrabPointer(popup));
    EXPECT_EQ(GetCapture(), window);
    Drain();
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
    std::vector<BackendEvent> events = Drain();
    ASSERT_FALSE(events.empty());
    // Expose events may come before the press, so only the last event is checked. Its screen x is
    // the popup's 100 plus the 3 of the click.
    EXPECT_EQ(events.back().Surface, popup);
    EXPECT_EQ(events.back().ScreenX, 103);

    backend->ClosePopup(popup);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(GetCapture(), nullptr);
    // The id is dead once the popup is closed, and grabbing with it is refused.
    EXPECT_FALSE(backend->GrabPointer(popup));
}

TEST_F(Win32BackendTest, HostDestroyingItsWindowLosesTheSurfaceOnce)
{
    OpenShown();
    backend->OpenPopup(10, 10, 20, 20);
    Drain();
    // DestroyWindow takes the surface down before it returns, as a child of the host. The popup is
    // owned by the frame instead, so the system doesn't destroy it along with the host.
    DestroyWindow(host);
    std::vector<BackendEvent> events = Drain();
    // Exactly one event: the loss is reported once, with nothing for the popup beside it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, EventKind::Lost);
    EXPECT_FALSE(backend->HasSurface());
    EXPECT_EQ(backend->OpenPopup(10, 10, 20, 20), 0);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(Win32BackendTest, FileDialogRunsBesideTheHostAndCancels)
{
    OpenShown();
    // Without a dialog a poll answers cancelled at once.
    FileDialogPoll idle = backend->PollFileDialog();
    EXPECT_TRUE(idle.Done);
    EXPECT_FALSE(idle.Ok);

    FileDialogRequest request;
    request.Kind = FileDialogKind::Save;
    request.Title = "Save envelope";
    request.Pattern = "*.env";
    request.Name = "shape.env";
    ASSERT_TRUE(backend->StartFileDialog(request));
    // One dialog at a time: a second start is refused while the first is open.
    EXPECT_FALSE(backend->StartFileDialog(request));
    EXPECT_FALSE(backend->PollFileDialog().Done);
    backend->CancelFileDialog();
    // Cancelling takes effect by the next poll, with no waiting loop needed.
    const FileDialogPoll poll = backend->PollFileDialog();
    EXPECT_TRUE(poll.Done);
    EXPECT_FALSE(poll.Ok);
    // A later dialog can start again.
    ASSERT_TRUE(backend->StartFileDialog(request));
    // Leaves no dialog running when TearDown closes the backend.
    backend->CancelFileDialog();
}

TEST_F(Win32BackendTest, FileDialogAcceptedGivesTheProposedNameInTheFolder)
{
    OpenShown();
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    FileDialogRequest request;
    request.Kind = FileDialogKind::Save;
    request.Title = "Save shape";
    request.Folder = folder.string();
    request.Pattern = "*.env";
    request.Name = "shape";
    ASSERT_TRUE(backend->StartFileDialog(request));
    // The dialog runs on a thread of its own and talks to its owner here, so the host's loop
    // keeps running: find the dialog by its title and press its OK button.
    HWND dialog = nullptr;
    // At most 500 rounds of 10 ms or more, so a dialog that never appears fails the test after
    // some five seconds instead of hanging it.
    for (int i = 0; i < 500 && dialog == nullptr; ++i)
    {
        Drain(HostLoop::Runs);
        Sleep(10);
        dialog = FindWindowA(nullptr, "Save shape");
    }
    ASSERT_NE(dialog, nullptr);
    // Posted rather than sent: a send would block this thread until the dialog had handled it,
    // while the dialog may itself be waiting for its owner here.
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    FileDialogPoll poll;
    // Stops at the first Done and keeps that answer. A poll with no dialog running also says Done,
    // but without Ok, so polling on could replace the result.
    for (int i = 0; i < 500 && !poll.Done; ++i)
    {
        Drain(HostLoop::Runs);
        Sleep(10);
        poll = backend->PollFileDialog();
    }
    ASSERT_TRUE(poll.Done);
    EXPECT_TRUE(poll.Ok);
    // The pattern's extension is added to a name without one.
    EXPECT_EQ(std::filesystem::path(poll.Path).lexically_normal(),
              (folder / "shape.env").lexically_normal());
}

} // namespace
