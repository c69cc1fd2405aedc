// Popup menus: the opening press, choosing, submenus, dismissal, layout and owner drawing.
#include "tests/ui/FormTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace qv::ui;
using namespace qv::ui::test;

namespace
{

// Opens a popup menu from an image's mouse-down and follows it through grab, hover, choice and
// closing. The menu has two headers with submenus and one plain item. Popup opens the columns at
// once, while hovering, choosing and dismissing through the screen take effect at the next Idle.
// The opener sets a target that its own mouse-up would reset, so an item click logging target=39
// shows that no mouse-up reached the opener first.
constexpr Colour kBack = 0xAA9F7F;
constexpr Colour kDark = 0x686455;

class MenuTest : public FormFixture
{
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        Box("Other", 200, 20, 45, 30);
        // Its down and up handlers are replaced below, but the click handler from Box stays, so an
        // unwanted click on the opener would show up in the log.
        box = Box("MnType1", 20, 20, 45, 30);
        wave = form->NewPopupMenu("Wave");
        MenuItem* waves = wave->Add("MWaves", "Waves     ");
        Item(waves, "W00", "Wavestring", "Sine");
        Item(waves, "W01", "Wave1", "Tri");
        Item(waves, "W02", "Wave2", "Saw");
        MenuItem* user = wave->Add("MUser");
        Item(user, "W14", "Wave1", "Wave1");
        Item(wave, "Flat", "Flat", "A rather longer drawn text");
        waves->OnDrawItem = Drawer("Waves");
        user->OnDrawItem = Drawer("User");
        // The opener sets the target, the mouse-up resets it, as the value boxes do.
        box->OnMouseDown = [this](Component*, MouseButton, ShiftState, int x, int y) {
            log.push_back("MnType1 down");
            target = 39;
            const Point p = box->ClientToScreen(x, y);
            wave->Popup(p.X, p.Y);
        };
        box->OnMouseUp = [this](Component*, MouseButton, ShiftState, int, int) {
            log.push_back("MnType1 up");
            target = -1;
        };
    }

    // The text is captured by value, so the handler does not depend on the caller's string. Brush,
    // font and background are set on each call, which keeps a row free of what another row left on
    // the canvas.
    TMenuDrawItemEvent Drawer(std::string text)
    {
        return [text](Component*, Canvas& c, const Rect& r, bool selected) {
            c.Brush = {selected ? kDark : kBack, BrushStyle::Solid};
            c.Font.Color = selected ? kWhite : kBlack;
            c.Font.Name = "Arial";
            c.Font.Size = 7;
            c.FillRect(r);
            c.TextOut(r.Left, r.Top, " " + text);
        };
    }

    // A template because items are added to a menu or to a header, and all it asks of either is an
    // Add taking name and caption. The click entry ends in " while open" if the menu, the grab or
    // a popup is still there, so expected entries without it also check that everything closed
    // first.
    template <class Parent>
    MenuItem* Item(Parent* parent, const std::string& name, const std::string& caption,
                   const std::string& text)
    {
        MenuItem* item = parent->Add(name, caption);
        item->OnDrawItem = Drawer(text);
        item->OnClick = [this, name](Component*) {
            log.push_back(name + " click target=" + std::to_string(target) +
                          (form->MenuOpen() || screen->Grabbed() || !screen->Popups().empty()
                               ? " while open"
                               : ""));
        };
        return item;
    }

    // Takes a fresh snapshot on each call and returns a reference into it. The next call replaces
    // the snapshot, so a test that needs two columns copies the first. A missing column fails the
    // expectation and then throws from at().
    const MenuColumnInfo& Column(std::size_t i)
    {
        columns = screen->MenuColumns();
        EXPECT_GT(columns.size(), i);
        return columns.at(i);
    }

    Image* box = nullptr;
    PopupMenu* wave = nullptr;
    // 39 while the opener's press is in effect, -1 once its mouse-up has run.
    int target = 0;
    std::vector<MenuColumnInfo> columns;
};

TEST_F(MenuTest, OpeningPressGetsNoMouseUpWhenItsReleaseComesBeforeTheGrab)
{
    Start();
    screen->PressOn("MnType1", 5, 6);
    // Queued in the same idle as the press, so it is already waiting when the press handler opens
    // the menu. It is dropped all the same: the opener gets neither mouse-up nor click.
    screen->ReleaseOn("MnType1", 5, 6);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down"}));
    ASSERT_TRUE(form->MenuOpen());
    EXPECT_TRUE(screen->Grabbed());
    EXPECT_EQ(Column(0).Screen.Left, box->ClientToScreen(5, 6).X);
    EXPECT_EQ(Column(0).Screen.Top, box->ClientToScreen(5, 6).Y);

    ASSERT_TRUE(screen->ChooseMenuItem("Flat"));
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Flat click target=39"}));
    EXPECT_FALSE(form->MenuOpen());
    EXPECT_FALSE(screen->Grabbed());
}

TEST_F(MenuTest, OpeningPressReleasedInsideAColumnChoosesNothing)
{
    Start();
    screen->PressOn("MnType1", 5, 6);
    form->Idle();
    ASSERT_TRUE(form->MenuOpen());
    // The plain item is the last row of the top column. Releasing on it would choose it if the
    // release did not still belong to the opening press.
    const Rect flat = Column(0).ItemRects.back();
    screen->Move(flat.Left + 3, flat.Top + 3);
    screen->Release(flat.Left + 3, flat.Top + 3);   // after the grab: lands in the column
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down"}));
    EXPECT_TRUE(form->MenuOpen());

    ASSERT_TRUE(screen->ChooseMenuItem("Flat"));
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Flat click target=39"}));
}

TEST_F(MenuTest, OpeningPressReleasedOffTheMenuIsSwallowedByTheGrab)
{
    Start();
    screen->PressOn("MnType1", 5, 6);
    form->Idle();
    // Far away from the column. Unlike a new press out there, this release does not close the
    // menu.
    screen->Release(900, 700);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down"}));
    EXPECT_TRUE(form->MenuOpen());
}

TEST_F(MenuTest, OpeningPressEndsItsCaptureAtOnce)
{
    Start();
    screen->PressOn("MnType1", 5, 6);
    form->Idle();
    EXPECT_EQ(form->Captured(), nullptr);
    // Hiding with the button still down hands a capture its mouse-up; there is none.
    form->Hide();
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down"}));
    // Still the opener's value, which confirms that Hide sent no mouse-up.
    EXPECT_EQ(target, 39);
}

TEST_F(MenuTest, SubmenuItemRunsAfterTheColumnsCloseAndBeforeTheNextEvent)
{
    Start();
    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    ASSERT_TRUE(screen->HoverMenuItem("MWaves"));
    form->Idle();
    ASSERT_EQ(screen->MenuColumns().size(), 2u);
    const MenuColumnInfo top = Column(0);
    const MenuColumnInfo sub = Column(1);
    EXPECT_EQ(sub.Header->Name(), "MWaves");
    // The submenu begins where the top column ends, and its first row is level with its header,
    // here the first row.
    EXPECT_EQ(sub.Screen.Left, top.Screen.Right);
    EXPECT_EQ(sub.ItemRects.front().Top, top.ItemRects.front().Top);
    EXPECT_EQ(top.Selected, 0);

    ASSERT_TRUE(screen->HoverMenuItem("W01"));
    form->Idle();
    EXPECT_EQ(Column(0).Selected, 0);   // the header stays lit
    EXPECT_EQ(Column(1).Selected, 1);

    ASSERT_TRUE(screen->ChooseMenuItem("W02"));
    // Queued behind the choice and handled in the same idle. The log order shows that the item's
    // click ran before this press, and the press getting through shows that the menu no longer
    // held the mouse.
    screen->PressOn("Other", 3, 3);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down", "W02 click target=39", "Other down L 3,3"}));
}

TEST_F(MenuTest, HoveringAnotherTopItemClosesTheSubmenu)
{
    Start();
    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    screen->HoverMenuItem("MWaves");
    form->Idle();
    screen->HoverMenuItem("MUser");
    form->Idle();
    ASSERT_EQ(screen->MenuColumns().size(), 2u);
    EXPECT_EQ(Column(1).Header->Name(), "MUser");
    // This item has no submenu, so the second column goes without a new one taking its place, both
    // from the column list and from the popups on the screen.
    screen->HoverMenuItem("Flat");
    form->Idle();
    EXPECT_EQ(screen->MenuColumns().size(), 1u);
    EXPECT_EQ(screen->Popups().size(), 1u);
}

TEST_F(MenuTest, ColumnsStayOnTheScreen)
{
    Start();
    // Asks for a place far off the screen; the column is pushed back until its right and bottom
    // edges meet the screen's.
    wave->Popup(5000, 5000);
    const MenuColumnInfo top = Column(0);
    EXPECT_EQ(top.Screen.Right, screen->Width());
    EXPECT_EQ(top.Screen.Bottom, screen->Height());
    // No room on the right: the submenu opens to the left.
    screen->HoverMenuItem("MWaves");
    form->Idle();
    EXPECT_EQ(Column(1).Screen.Right, top.Screen.Left);
    EXPECT_LE(Column(1).Screen.Bottom, screen->Height());
}

TEST_F(MenuTest, LayoutMeasuresCaptionsAndDrawnTexts)
{
    Start();
    wave->Popup(10, 10);
    Canvas ruler(1, 1, form->Fonts());
    ruler.Font.Size = 7;
    const int widest = std::max({ruler.TextWidth("Waves     "), ruler.TextWidth(" Waves"),
                                 ruler.TextWidth(" User"), ruler.TextWidth("Flat"),
                                 ruler.TextWidth(" A rather longer drawn text")});
    // The widest text is one that a handler draws, not a caption, so the width below can be right
    // only if the layout takes account of what the draw handlers write.
    EXPECT_EQ(widest, ruler.TextWidth(" A rather longer drawn text"));
    const MenuColumnInfo top = Column(0);
    // Widest text plus 6, plus 10 because this column has headers with arrows. Three rows of 14
    // and a border pixel above and below make 44, so it ends at 54; the rows start at 11, 25 and
    // 39.
    EXPECT_EQ(top.Screen, (Rect{10, 10, 10 + widest + 6 + 10, 10 + 3 * 14 + 2}));
    for (std::size_t i = 0; i < top.ItemRects.size(); ++i)
    {
        const int t = 11 + 14 * static_cast<int>(i);
        EXPECT_EQ(top.ItemRects[i], (Rect{11, t, top.Screen.Right - 1, t + 14}));
    }

    screen->HoverMenuItem("MWaves");
    form->Idle();
    // "Wavestring" is the widest of the sub-items; no headers there, so no arrow room.
    EXPECT_EQ(Column(1).Screen.Width(), ruler.TextWidth("Wavestring") + 6);
}

TEST_F(MenuTest, ItemsAreOwnerDrawnWithTheHighlightAndAnArrowForHeaders)
{
    Start();
    wave->Popup(10, 10);
    screen->HoverMenuItem("Flat");
    form->Idle();
    const MenuColumnInfo top = Column(0);
    const Canvas& pixels = *top.Pixels;
    const int w = top.Screen.Width();
    EXPECT_EQ(pixels.Pixels(0, 0), kBlack);
    EXPECT_EQ(pixels.Pixels(w - 1, 20), kBlack);
    // Column pixels count from the column's own corner: the third row starts at 1 + 2 * 14 = 29.
    // The spot near its right and lower edge is beyond the text and shows the plain background.
    EXPECT_EQ(pixels.Pixels(w - 3, 1 + 2 * 14 + 12), kDark);   // Flat, highlighted
    EXPECT_EQ(pixels.Pixels(w - 3, 1 + 12), kBack);            // Waves
    // The arrow of a header, in the text colour its handler chose.
    EXPECT_EQ(pixels.Pixels(w - 1 - 8, 1 + 7), kBlack);
    const auto& texts = pixels.TextLog();
    // Finds the text by its row, as y 29 is the top of the third one.
    const auto flat = std::find_if(texts.begin(), texts.end(),
                                   [](const TextRecord& t) { return t.Y == 29; });
    ASSERT_NE(flat, texts.end());
    EXPECT_EQ(flat->Text, " A rather longer drawn text");
    EXPECT_EQ(flat->FontColor, kWhite);
    EXPECT_EQ(flat->BrushColor, kDark);
    // What the popup shows is the column's canvas.
    ASSERT_EQ(screen->Popups().size(), 1u);
    // The popup was opened at 10,10, so that offset turns the column pixel checked above into a
    // screen pixel.
    EXPECT_EQ(screen->ScreenPixel(10 + w - 3, 10 + 1 + 2 * 14 + 12), kDark);
}

TEST_F(MenuTest, APressOutsideEveryColumnDismissesAndReachesNothing)
{
    Start();
    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    TakeLog();
    screen->PressOn("Other", 3, 3);
    form->Idle();
    EXPECT_FALSE(form->MenuOpen());
    EXPECT_FALSE(screen->Grabbed());
    // The release of the dismissing press is swallowed too, though the menu has already closed.
    // The next full click reaches the image normally.
    screen->ReleaseOn("Other", 3, 3);
    form->Idle();
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(target, 39);

    screen->ClickOn("Other", 4, 4);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Other down L 4,4", "Other click", "Other up L 4,4"}));

    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    screen->DismissMenu();
    form->Idle();
    EXPECT_FALSE(form->MenuOpen());
    EXPECT_EQ(TakeLog(), (Log{"MnType1 down"}));
}

TEST_F(MenuTest, NoComponentGetsInputWhileAMenuIsOpenButTimersAndPaintingGoOn)
{
    Timer* timer = form->NewTimer("Timer1");
    timer->SetInterval(200);
    int ticks = 0;
    timer->OnTimer = [&](Component*) { ++ticks; };
    Start();
    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    TakeLog();
    screen->MoveOn("Other", 5, 5);
    // One full timer interval, so the idle owes exactly one tick. The move queued above is
    // dropped, while the changed pixel still reaches the surface at 20 + 1.
    screen->Advance(200);
    box->Canvas.Pixels(1, 1) = 0x0000FF;
    form->Idle();
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(screen->SurfacePixel(21, 21), 0x0000FF);
    EXPECT_TRUE(form->MenuOpen());
}

TEST_F(MenuTest, HideAnotherPopupAndARefusedGrabDismiss)
{
    Start();
    screen->ClickOn("MnType1", 5, 6);
    form->Idle();
    form->Hide();
    EXPECT_FALSE(form->MenuOpen());
    EXPECT_TRUE(screen->Popups().empty());
    form->Show();

    PopupMenu* other = form->NewPopupMenu("Other2");
    other->Add("Only", "Only");
    wave->Popup(10, 10);
    // Opening a second menu closes the first at once, leaving a single column and a single popup.
    other->Popup(50, 50);
    ASSERT_EQ(screen->MenuColumns().size(), 1u);
    EXPECT_EQ(Column(0).Menu, other);
    EXPECT_EQ(screen->Popups().size(), 1u);
    form->Idle();

    screen->DismissMenu();
    form->Idle();
    // A menu that cannot get the grab does not stay open, and its popup is gone by the time Popup
    // returns.
    screen->RefuseGrab = true;
    wave->Popup(10, 10);
    EXPECT_FALSE(form->MenuOpen());
    EXPECT_TRUE(screen->Popups().empty());
}

TEST_F(MenuTest, HeadersAndDisabledItemsAreNotChosen)
{
    Start();
    // Items are looked up as plain components, hence the cast. Neither the disabled item nor the
    // header can be chosen, and trying does not close the menu.
    static_cast<MenuItem*>(form->FindComponent("FLAT"))->Enabled = false;
    wave->Popup(10, 10);
    screen->ChooseMenuItem("Flat");
    form->Idle();
    screen->ChooseMenuItem("MWaves");
    form->Idle();
    EXPECT_TRUE(form->MenuOpen());
    EXPECT_TRUE(TakeLog().empty());
    // One submenu level: a sub-item takes no items of its own.
    MenuItem* sine = wave->Items().front()->Items().front();
    EXPECT_EQ(sine->Header(), wave->Items().front());
    EXPECT_EQ(sine->Add("Deeper"), nullptr);
}

}
