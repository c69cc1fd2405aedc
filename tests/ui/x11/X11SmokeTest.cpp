// The X11 backend under a real server: a test window plays the host, XTEST plays the user.
#include "platform/ui/forms/Form.h"
#include "platform/ui/headless/Png.h"
#include "platform/ui/x11/X11Backend.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qv::ui;

namespace
{

// Runs the form on a real X server. The test's own connection owns the host window, injects
// pointer and key events through XTEST and reads pixels back from the root window, so input and
// output both pass through the server. Nothing is immediate there: tests repeat Idle in PumpUntil
// until a pixel, a log entry or a form state appears, and fail after a limit. Without DISPLAY the
// tests are skipped.
constexpr Colour kRed = 0x0000FF;
constexpr Colour kGreen = 0x00FF00;
constexpr Colour kBlue = 0xFF0000;
constexpr Colour kItem = 0x00FFFF;
constexpr std::uint32_t kHostBackground = 0x202020;

class X11Smoke : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
        {
            GTEST_SKIP() << "no DISPLAY";
        }
        // The server resets when its last client leaves, as the previous test's did; a
        // connection made meanwhile is refused, so try again for a while.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            // xcb_connect returns an object even when it fails, so a failed one must also be
            // disconnected to free it. Resetting conn to null lets the assertion below and
            // TearDown see that no attempt worked. A hundred tries 20 ms apart wait about two
            // seconds.
            conn = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(conn))
            {
                break;
            }
            xcb_disconnect(conn);
            conn = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(conn, nullptr) << "cannot connect to " << std::getenv("DISPLAY");
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        root = s->root;
        host = CreateHostWindow();
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when conn is null.
        if (HasFailure() && conn)
        {
            Screenshot(::testing::TempDir() + "x11-smoke-failure.png");
        }
        // The form goes before the connection, because disconnecting destroys the host window and
        // the form's surface inside it.
        form.reset();
        if (conn)
        {
            xcb_disconnect(conn);
        }
    }

    xcb_window_t CreateHostWindow()
    {
        const xcb_window_t w = xcb_generate_id(conn);
        const std::uint32_t values[] = {kHostBackground};
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, root, 0, 0, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          values);
        xcb_map_window(conn, w);
        // xcb buffers requests. The window has to be on its way to the server before its id is
        // handed to a form that does not share this connection.
        xcb_flush(conn);
        return w;
    }

    // A host calling the editor's idle every 10 ms on its UI thread.
    template <class Done>
    bool PumpUntil(Done done, int rounds = 300)
    {
        // Idles first and tests the condition afterwards, so it sees the result of the latest
        // idle. 300 rounds of 10 ms give up after about three seconds. The form may be null.
        for (int i = 0; i < rounds; ++i)
        {
            if (form)
            {
                form->Idle();
            }
            // Nothing here uses the host's events, but they would pile up in the connection's
            // queue; each one is allocated by xcb and must be freed.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn))
            {
                std::free(ev);
            }
            if (done())
            {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Pump(int rounds)
    {
        // The condition never holds, so all rounds run. This is for checking that further idles do
        // no harm.
        PumpUntil([] { return false; }, rounds);
    }

    Colour RootPixel(int x, int y)
    {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(conn,
                                xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                              static_cast<std::int16_t>(x),
                                              static_cast<std::int16_t>(y), 1, 1, ~0u),
                                nullptr),
            &std::free);
        // A failed or short reply gives a colour that should match no expected one, so a polling
        // test simply tries again.
        if (!reply || xcb_get_image_data_length(reply.get()) < 4)
        {
            return kInvalidColour;
        }
        const std::uint8_t* d = xcb_get_image_data(reply.get());
        // Builds the pixel from its three low bytes, lowest first, then converts it to the form's
        // colour order so that it compares with constants such as kRed.
        return PixelToColour(static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16)));
    }

    void Screenshot(const std::string& path)
    {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(
                conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 640, 480, ~0u),
                nullptr),
            &std::free);
        // The size is fixed. If the root window is smaller, the request fails and no file is
        // written. The length check makes sure of four bytes per pixel before the data is read as
        // 32-bit values.
        if (reply && xcb_get_image_data_length(reply.get()) >= 640 * 480 * 4)
        {
            WritePng(path, reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get())),
                     640, 480, 640);
        }
    }

    void MoveTo(int x, int y)
    {
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
        xcb_flush(conn);
    }

    void Button(bool press, std::uint8_t button = 1)
    {
        // Carries no position: the button acts wherever the pointer is, so MoveTo has to come
        // first.
        xcb_test_fake_input(conn, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn);
    }

    // The keycode that carries a keysym in the server's keyboard map; 0 when none does.
    std::uint8_t Keycode(std::uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, first, count),
                                           nullptr),
            &std::free);
        if (!map)
        {
            return 0;
        }
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        // The map is a flat list with a fixed number of keysyms per keycode, so dividing the index
        // gives the key. With 7 per key and a first keycode of 8, index 30 belongs to keycode 8 +
        // 4 = 12. Zero can mean failure because X keycodes start at 8.
        for (int k = 0; k < count * per; ++k)
        {
            if (syms[k] == keysym)
            {
                return static_cast<std::uint8_t>(first + k / per);
            }
        }
        return 0;
    }

    void Key(bool press, std::uint8_t keycode)
    {
        xcb_test_fake_input(conn, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn);
    }

    void Click(int x, int y)
    {
        MoveTo(x, y);
        Button(true);
        Button(false);
    }

    bool Logged(const std::string& entry) const
    {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    // The editor stand-in: two images, a menu opened from the first one's press.
    void OpenForm(std::uintptr_t parent)
    {
        // Sets the form up in the same order as a host would but does not idle, so nothing can be
        // expected on the screen until the caller pumps.
        form = std::make_unique<Form>(MakeX11Backend(), "Editor", parent, 200, 120);
        form->SetColor(kGreen);
        Image* box = form->NewImage("Box", nullptr, 20, 20, 60, 40);
        box->Canvas.Brush = {kRed, BrushStyle::Solid};
        box->Canvas.FillRect({0, 0, 60, 40});
        Image* plain = form->NewImage("Plain", nullptr, 100, 20, 60, 40);
        plain->Canvas.Brush = {kBlue, BrushStyle::Solid};
        plain->Canvas.FillRect({0, 0, 60, 40});
        menu = form->NewPopupMenu("Menu");
        MenuItem* pick = menu->Add("Pick", "A wide placeholder");
        pick->OnDrawItem = [](Component*, Canvas& c, const Rect& r, bool) {
            c.Brush = {kItem, BrushStyle::Solid};
            c.FillRect(r);
        };
        pick->OnClick = [this](Component*) { log.push_back("Pick click"); };
        box->OnMouseDown = [this, box](Component*, MouseButton, ShiftState, int x, int y) {
            log.push_back("Box down");
            const Point p = box->ClientToScreen(x, y);
            menu->Popup(p.X, p.Y);
        };
        box->OnMouseUp = [this](Component*, MouseButton, ShiftState, int, int) {
            log.push_back("Box up");
        };
        plain->OnClick = [this](Component*) { log.push_back("Plain click"); };
        plain->OnMouseDown = [this](Component*, MouseButton, ShiftState shift, int, int) {
            downShift = shift;
        };
        plain->OnMouseUp = [this](Component*, MouseButton, ShiftState, int x, int y) {
            log.push_back("Plain up " + std::to_string(x) + "," + std::to_string(y));
        };
        form->AfterConstruction();
        form->SetBounds(0, 0, 200, 120);
        form->Update();
        form->Show();
    }

    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_window_t host = 0;
    std::unique_ptr<Form> form;
    PopupMenu* menu = nullptr;
    std::vector<std::string> log;
    // Written by the second image's mouse-down alone; the first image's handler ignores the shift
    // set.
    ShiftState downShift = 0;
};

TEST_F(X11Smoke, ChildSurfaceShowsClicksOpensMenusAndSurvivesItsParent)
{
    OpenForm(host);
    ASSERT_TRUE(form->HasSurface());
    ASSERT_TRUE(PumpUntil([&] { return RootPixel(21, 21) == kRed; })) << "nothing presented";
    EXPECT_EQ(RootPixel(5, 5), kGreen);
    // This point is outside the 200 by 120 form but inside the 400 by 300 host, so it shows that
    // the form did not paint beyond its bounds.
    EXPECT_EQ(RootPixel(300, 200), PixelToColour(kHostBackground | 0xFF000000u));
    EXPECT_EQ(form->ClientToScreen(0, 0), (Point{0, 0}));

    Click(110, 30);
    ASSERT_TRUE(PumpUntil([&] { return Logged("Plain click"); }));
    EXPECT_TRUE(Logged("Plain up 10,10"));

    // A drag leaving both windows still ends on the pressed image.
    log.clear();
    MoveTo(120, 30);
    Button(true);
    // Outside the host as well. The image at 100,20 still gets the release, at 600 - 100 = 500 and
    // 450 - 20 = 430, and logs no click because the release was outside it.
    MoveTo(600, 450);
    Button(false);
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"Plain up 500,430"}));

    // The press that opens the menu gets no mouse-up; the item's click comes alone.
    log.clear();
    MoveTo(30, 30);
    Button(true);
    ASSERT_TRUE(PumpUntil([&] { return form->MenuOpen(); }));
    // Sent after the menu opened, with the pointer still on the column's corner. It must neither
    // choose an item nor close the menu, which is checked once the popup has been seen.
    Button(false);
    const Rect column = form->MenuColumns().front().Screen;
    const Rect item = form->MenuColumns().front().ItemRects.front();
    EXPECT_EQ(column.Left, 30);
    EXPECT_EQ(column.Top, 30);
    ASSERT_TRUE(PumpUntil([&] { return RootPixel(item.Left + 2, item.Top + 2) == kItem; }))
        << "the popup never showed";
    EXPECT_EQ(RootPixel(column.Left, column.Top), kBlack);
    EXPECT_TRUE(form->MenuOpen());
    Click((item.Left + item.Right) / 2, (item.Top + item.Bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return Logged("Pick click"); }));
    EXPECT_EQ(log, (std::vector<std::string>{"Box down", "Pick click"}));
    EXPECT_FALSE(form->MenuOpen());
    // With the popup gone, the red image under it is visible again.
    ASSERT_TRUE(PumpUntil([&] { return RootPixel(item.Left + 2, item.Top + 2) == kRed; }));

    // The host destroys its window before closing the editor.
    MoveTo(30, 30);
    Button(true);
    ASSERT_TRUE(PumpUntil([&] { return form->MenuOpen(); }));
    Button(false);
    // Destroying the host also destroys the form's surface within it, here with a menu open. The
    // form finds out while idling, closes the menu and must bear a few more idles before it is
    // deleted.
    xcb_destroy_window(conn, host);
    xcb_flush(conn);
    ASSERT_TRUE(PumpUntil([&] { return !form->HasSurface(); }));
    EXPECT_FALSE(form->MenuOpen());
    Pump(3);
    form.reset();

    // And opens a new editor in a new window.
    host = CreateHostWindow();
    OpenForm(host);
    ASSERT_TRUE(form->HasSurface());
    EXPECT_TRUE(PumpUntil([&] { return RootPixel(21, 21) == kRed; }));
}

TEST_F(X11Smoke, ShiftAndCtrlReachTheShiftSet)
{
    OpenForm(host);
    // Waits until the form is on the screen, as input injected earlier could miss it.
    ASSERT_TRUE(PumpUntil([&] { return RootPixel(101, 21) == kBlue; }));
    const std::uint8_t shift = Keycode(0xFFE1);   // Shift_L
    const std::uint8_t ctrl = Keycode(0xFFE3);    // Control_L
    ASSERT_NE(shift, 0);
    ASSERT_NE(ctrl, 0);
    // Both keys go down before the click and up after it. The releases matter beyond this test,
    // since the server would go on treating the keys as held.
    Key(true, shift);
    Key(true, ctrl);
    Click(110, 30);
    Key(false, ctrl);
    Key(false, shift);
    ASSERT_TRUE(PumpUntil([&] { return Logged("Plain click"); }));
    // The pressed button's own bit is already in the set that mouse-down receives.
    EXPECT_EQ(downShift, kShiftKey | kCtrlKey | kLeftHeld);
}

TEST_F(X11Smoke, BadParentHandlesRunTheFormUnseen)
{
    // The last handle is wider than the 32 bits of an X window id. Cutting it down would give
    // 0x34567890, a different handle.
    for (const std::uintptr_t parent : {std::uintptr_t{0}, std::uintptr_t{0x7FFFFFF0},
                                        std::uintptr_t{0x1234567890}})
    {
        SCOPED_TRACE(parent);
        OpenForm(parent);
        EXPECT_FALSE(form->HasSurface());
        // A form without a surface opens no menu, so Popup has to leave MenuOpen false.
        menu->Popup(10, 10);
        EXPECT_FALSE(form->MenuOpen());
        Pump(2);
        // Closed here so that two forms never overlap; OpenForm builds the new one before its
        // assignment would delete the old.
        form.reset();
    }
}

}
