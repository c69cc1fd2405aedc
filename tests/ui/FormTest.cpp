// Composition, hit testing, mouse capture, shift states and timers of a headless form.
#include "tests/ui/FormTestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace qv::ui;
using namespace qv::ui::test;

namespace
{

using FormTest = FormFixture;

// Runs a form against an in-memory screen. Tests build images, panels, menus or timers, call
// Start, then queue input on the screen; the next Idle hands that input to the handlers, fires due
// timers and paints. Results are read back from surface or canvas pixels, or from the log the
// handlers append to. TakeLog empties that log, so an expectation covers what happened since the
// previous one. Time is the screen's own clock, moved by hand, so the timer tests do not wait.
constexpr Colour kRed = 0x0000FF;
constexpr Colour kGreen = 0x00FF00;
// Red sits in the lowest byte and blue in the highest of the three, so 0xFF0000 is blue here.
constexpr Colour kBlue = 0xFF0000;

TEST_F(FormTest, CompositionStacksLaterSiblingsAndChildrenOnTop)
{
    form->SetColor(0x101010);
    Panel* panel = form->NewPanel("Page", nullptr, 10, 10, 100, 60);
    panel->SetColor(kGreen);
    // Positions are relative to the parent: 5,5 inside a panel at 10,10 puts this image at 15,15
    // to 65,35 on the form. The next image covers 40,20 to 60,40, so 45,25 lies in both and shows
    // which one is on top.
    Image* under = form->NewImage("Under", panel, 5, 5, 50, 20);
    under->Canvas.Brush = {kRed, BrushStyle::Solid};
    under->Canvas.FillRect({0, 0, 50, 20});
    Image* over = form->NewImage("Over", nullptr, 40, 20, 20, 20);
    over->Canvas.Brush = {kBlue, BrushStyle::Solid};
    over->Canvas.FillRect({0, 0, 20, 20});
    // On the form this starts at 100,60, while the panel ends at 110,70. A 10 by 10 corner is left
    // to see: 105,65 falls in it and 112,65 does not.
    Image* spill = form->NewImage("Spill", panel, 90, 50, 30, 30);   // beyond its parent
    spill->Canvas.Brush = {kBlue, BrushStyle::Solid};
    spill->Canvas.FillRect({0, 0, 30, 30});
    Shape* frame = form->NewShape("Shape1", nullptr, 150, 10, 40, 30);
    frame->SetPen({kBlack, PenStyle::Solid, 1});
    frame->SetBrush({kWhite, BrushStyle::Clear});
    Start();

    EXPECT_EQ(screen->SurfacePixel(0, 0), 0x101010);
    EXPECT_EQ(screen->SurfacePixel(10, 10), kGreen);
    EXPECT_EQ(screen->SurfacePixel(15, 15), kRed);
    EXPECT_EQ(screen->SurfacePixel(45, 25), kBlue);      // later sibling over the panel's child
    EXPECT_EQ(screen->SurfacePixel(105, 65), kBlue);     // child inside its parent
    EXPECT_EQ(screen->SurfacePixel(112, 65), 0x101010);  // clipped by the parent
    EXPECT_EQ(screen->SurfacePixel(150, 10), kBlack);
    // The last outline pixel: 150 + 40 - 1 = 189 and 10 + 30 - 1 = 39, since right and bottom
    // edges are exclusive.
    EXPECT_EQ(screen->SurfacePixel(189, 39), kBlack);
    EXPECT_EQ(screen->SurfacePixel(160, 20), 0x101010);  // clear brush
    EXPECT_EQ(screen->SurfacePixel(190, 20), 0x101010);  // right column excluded

    // Hiding a panel takes its children with it, so 15,15 falls back to the form's colour. The
    // blue image at 45,25 belongs to the form and stays.
    panel->SetVisible(false);
    form->Update();
    EXPECT_EQ(screen->SurfacePixel(15, 15), 0x101010);
    EXPECT_EQ(screen->SurfacePixel(45, 25), kBlue);
}

TEST_F(FormTest, DrawingOnAnImageReachesTheSurfaceAtTheNextUpdate)
{
    Image* image = form->NewImage("View", nullptr, 20, 30, 40, 40);
    Start();
    image->Canvas.Pixels(3, 4) = kRed;
    // Writing to the canvas does not touch the surface by itself; the old pixel stays until an
    // idle paints. Image pixel 3,4 is form pixel 23,34 because the image sits at 20,30.
    EXPECT_EQ(screen->SurfacePixel(23, 34), kWhite);
    form->Idle();
    EXPECT_EQ(screen->SurfacePixel(23, 34), kRed);
    EXPECT_EQ(form->BackBuffer().Pixels(23, 34), kRed);
}

TEST_F(FormTest, ImageListDrawsWithItsTransparentColourAndIgnoresBadIndices)
{
    const Colour key = 0xFF00FF;
    ImageList* list = form->NewImageList("Iloopp", 2, 2);
    list->TransparentColor = key;
    // Pixels run row by row, so the 2 by 2 picture has red at 0,0 and blue at 1,1, with the
    // transparent colour at the other two places. Drawn at 3,3 it leaves the green at 4,3 alone.
    EXPECT_EQ(list->Add(std::vector<Colour>{kRed, key, key, kBlue}), 0);
    EXPECT_EQ(list->Add(std::vector<Colour>{kRed}), -1);   // wrong size
    Image* view = form->NewImage("EnvI", nullptr, 0, 0, 10, 10);
    Canvas& c = view->Canvas;
    c.Brush = {kGreen, BrushStyle::Solid};
    c.FillRect({0, 0, 10, 10});
    list->Draw(c, 3, 3, 0);
    // The rejected picture took no index, so 1 is out of range and nothing is drawn. Had it been
    // stored, 6,6 would no longer be green.
    list->Draw(c, 6, 6, 1);
    list->Draw(c, 6, 6, -1);
    // Reading through a const Canvas avoids the assignable form of Pixels that other tests write
    // through.
    EXPECT_EQ(std::as_const(c).Pixels(3, 3), kRed);
    EXPECT_EQ(std::as_const(c).Pixels(4, 3), kGreen);
    EXPECT_EQ(std::as_const(c).Pixels(4, 4), kBlue);
    EXPECT_EQ(std::as_const(c).Pixels(6, 6), kGreen);
}

TEST_F(FormTest, TheSurfaceFollowsANewParentAndReopensAfterItWasLost)
{
    Box("Box", 0, 0, 20, 20);
    Start();
    EXPECT_EQ(screen->Parent(), 42u);
    form->SetParentWindow(43);
    EXPECT_EQ(screen->Parent(), 43u);
    screen->LoseSurface();
    // The loss is noticed during an idle. After that, SetParentWindow opens a new surface at once
    // and shows it, as the form was already shown; the following idle fills it again.
    form->Idle();
    EXPECT_FALSE(form->HasSurface());
    form->SetParentWindow(44);
    EXPECT_TRUE(form->HasSurface());
    EXPECT_TRUE(screen->SurfaceShown());
    form->Idle();
    EXPECT_EQ(screen->SurfacePixel(5, 5), kWhite);
    screen->ClickOn("Box", 1, 1);
    form->Idle();
    EXPECT_EQ(TakeLog().size(), 3u);
}

TEST_F(FormTest, WithoutASurfaceTheFormRunsUnseen)
{
    screen->RefuseSurface = true;
    // The refusal is set first, so this form never gets a surface. The new form is fully built
    // before the assignment destroys the fixture's one, so both exist for a moment.
    form = std::make_unique<Form>(MakeHeadlessBackend(screen), "Unseen", 0, 50, 50);
    Image* image = form->NewImage("Box", nullptr, 0, 0, 10, 10);
    PopupMenu* menu = form->NewPopupMenu("Menu");
    menu->Add("Item");
    Start();
    image->Canvas.Pixels(1, 1) = kRed;
    menu->Popup(5, 5);
    form->Idle();
    EXPECT_FALSE(form->HasSurface());
    EXPECT_FALSE(form->MenuOpen());
    // Painting into the back buffer goes on without a surface, while the menu above does not open.
    // A null backend, tried next, is accepted and also leaves the form without a surface.
    EXPECT_EQ(form->BackBuffer().Pixels(1, 1), kRed);
    form = std::make_unique<Form>(nullptr, "NoBackend", 0, 50, 50);
    Start();
    EXPECT_FALSE(form->HasSurface());
}

TEST_F(FormTest, ComponentsAreFoundByUpperCasedName)
{
    Image* image = form->NewImage("MnType1", nullptr, 0, 0, 10, 10);
    PopupMenu* menu = form->NewPopupMenu("Wave");
    MenuItem* item = menu->Add("w20", "Wave2");
    EXPECT_EQ(form->FindComponent("MNTYPE1"), image);
    EXPECT_EQ(form->FindComponent("mntype1"), image);
    // Menu items are found through the form as well, by the name passed first to Add and not by
    // the caption. Lookup ignores case and an unknown name gives nullptr.
    EXPECT_EQ(form->FindComponent("W20"), item);
    EXPECT_EQ(form->FindComponent("TESTFORM"), form.get());
    EXPECT_EQ(form->FindComponent("MnType2"), nullptr);
    EXPECT_EQ(item->UpperName(), "W20");
}

TEST_F(FormTest, ClickNeedsALeftPressAndReleaseInside)
{
    struct Case
    {
        const char* name;
        MouseButton button;
        // Relative to the image, which is 20 by 20: 25,9 is outside, yet the release still goes to
        // the pressed image, without a click. When a click does happen, it comes before the
        // mouse-up.
        Point release;   // in the box
        Log expected;
    };
    const Case cases[] = {
        {"left inside", MouseButton::Left, {9, 9}, {"Box down L 5,5", "Box click", "Box up L 9,9"}},
        {"left released outside", MouseButton::Left, {25, 9}, {"Box down L 5,5", "Box up L 25,9"}},
        {"right inside", MouseButton::Right, {9, 9}, {"Box down R 5,5", "Box up R 9,9"}},
        {"middle inside", MouseButton::Middle, {9, 9}, {"Box down M 5,5", "Box up M 9,9"}},
    };
    Box("Box", 10, 10, 20, 20);
    Start();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen->PressOn("Box", 5, 5, c.button);
        screen->ReleaseOn("Box", c.release.X, c.release.Y, c.button);
        form->Idle();
        EXPECT_EQ(TakeLog(), c.expected);
    }
}

TEST_F(FormTest, CapturedDragReachesItsImageOutsideItsBounds)
{
    Box("Knob", 50, 50, 45, 45);
    Box("Other", 100, 50, 45, 45);
    Start();
    screen->PressOn("Knob", 10, 10);
    // Idling after each step keeps the two moves apart; moves queued within one idle would
    // collapse into the last.
    form->Idle();
    screen->MoveOn("Other", 5, 5);
    form->Idle();
    screen->Move(1000, -50);   // beyond the editor window
    form->Idle();
    screen->Release(1000, -50);
    form->Idle();
    // The knob's origin in screen coordinates, needed because Move and Release take screen
    // positions while handlers get image ones. The move over the other image needs no such origin:
    // 100 + 5 - 50 = 55.
    const Point o = form->ClientToScreen(50, 50);
    EXPECT_EQ(TakeLog(), (Log{"Knob down L 10,10", "Knob move 55,5",
                              "Knob move " + std::to_string(1000 - o.X) + "," +
                                  std::to_string(-50 - o.Y),
                              "Knob up L " + std::to_string(1000 - o.X) + "," +
                                  std::to_string(-50 - o.Y)}));
    // Without a capture, moves and releases go to what lies under the pointer.
    screen->MoveOn("Other", 7, 8);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Other move 7,8"}));
}

TEST_F(FormTest, APressDuringACaptureGoesToTheCapturedImage)
{
    Box("Knob", 10, 10, 20, 20);
    Box("Other", 40, 10, 20, 20);
    Start();
    screen->PressOn("Knob", 5, 5);
    // The point is 45,15 on the form, so the knob at 10,10 sees it as 35,5. The later left release
    // finds no capture and goes to the other image, which logs no click because it was never
    // pressed.
    screen->PressOn("Other", 5, 5, MouseButton::Right);
    screen->ReleaseOn("Other", 5, 5, MouseButton::Right);   // the first release ends it
    screen->ReleaseOn("Other", 6, 6);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Knob down L 5,5", "Knob down R 35,5", "Knob up R 35,5",
                              "Other up L 6,6"}));
}

TEST_F(FormTest, MovesInOneIdleCollapseIntoTheLastBeforeAPress)
{
    Box("Box", 0, 0, 100, 100);
    Start();
    screen->MoveOn("Box", 1, 1);
    screen->MoveOn("Box", 2, 2);
    screen->MoveOn("Box", 3, 3);
    // A button event splits the run of moves. The pending move to 3,3 is delivered before the
    // press, and the moves after it collapse separately into 5,5, so handlers see positions in
    // their true order.
    screen->PressOn("Box", 3, 3);
    screen->MoveOn("Box", 4, 4);
    screen->MoveOn("Box", 5, 5);
    screen->ReleaseOn("Box", 5, 5);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Box move 3,3", "Box down L 3,3", "Box move 5,5", "Box click",
                              "Box up L 5,5"}));
}

TEST_F(FormTest, ShiftSetCarriesKeysAndTheButtonsHeldAfterTheEvent)
{
    Box("Box", 0, 0, 100, 100);
    Start();
    struct Case
    {
        const char* name;
        ShiftState keys;
        MouseButton button;
        ShiftState down;
    };
    const Case cases[] = {
        {"shift left", kShiftKey, MouseButton::Left, kShiftKey | kLeftHeld},
        {"ctrl right", kCtrlKey, MouseButton::Right, kCtrlKey | kRightHeld},
        {"alt middle", kAltKey, MouseButton::Middle, kAltKey | kMiddleHeld},
        {"ctrl shift left", kCtrlKey | kShiftKey, MouseButton::Left,
         kCtrlKey | kShiftKey | kLeftHeld},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen->SetKeys(c.keys);
        screen->PressOn("Box", 1, 1, c.button);
        form->Idle();
        EXPECT_EQ(lastShift, c.down);
        screen->ReleaseOn("Box", 1, 1, c.button);
        form->Idle();
        // The set describes the state after the event: on a press the button's bit is already in,
        // on its release it is already out, which leaves just the keys.
        EXPECT_EQ(lastShift, c.keys);
        TakeLog();
    }
    // Pins the numbers themselves; the cases above use the names and would still pass if the bits
    // were swapped.
    EXPECT_EQ(kShiftKey, 1);
    EXPECT_EQ(kAltKey, 2);
    EXPECT_EQ(kCtrlKey, 4);
}

TEST_F(FormTest, HiddenAndDisabledPagesGetNoEvents)
{
    Box("Back", 0, 0, 200, 100);
    Panel* page = form->NewPanel("Page", nullptr, 10, 10, 100, 50);
    Box("Control", 0, 0, 50, 20, page);
    Box("Bare", 150, 0, 20, 20);
    // Lies exactly over the previous image and is created later. An empty log after the click
    // shows that neither that image nor the large one behind it was reached.
    form->NewImage("Cover", nullptr, 150, 0, 20, 20);   // no handlers, still takes the hit
    Start();

    screen->ClickOn("Control", 5, 5);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Control down L 5,5", "Control click", "Control up L 5,5"}));

    // A disabled page lets the hit fall through together with its children. Point 5,5 in the
    // control is 15,15 on the form, and that is where the image behind gets it.
    page->SetEnabled(false);
    screen->ClickOn("Control", 5, 5);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Back down L 15,15", "Back click", "Back up L 15,15"}));

    // Enabled again first, so that being invisible is the one reason left for the page to be
    // passed over.
    page->SetEnabled(true);
    page->SetVisible(false);
    screen->ClickOn("Control", 6, 6);
    form->Idle();
    EXPECT_EQ(TakeLog(), (Log{"Back down L 16,16", "Back click", "Back up L 16,16"}));

    screen->ClickOn("Cover", 5, 5);
    form->Idle();
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(FormTest, HidingOrLosingTheSurfaceEndsACaptureWithAMouseUp)
{
    Box("Bar", 10, 10, 100, 30);
    Start();
    screen->PressOn("Bar", 20, 5);
    screen->MoveOn("Bar", 30, 6);
    form->Idle();
    // The mouse-up comes from within Hide, with no idle needed, at the last known position 30,6
    // and without a click. The real release that follows is ignored.
    form->Hide();
    EXPECT_EQ(TakeLog(), (Log{"Bar down L 20,5", "Bar move 30,6", "Bar up L 30,6"}));
    screen->ReleaseOn("Bar", 30, 6);
    form->Idle();
    EXPECT_TRUE(TakeLog().empty());

    form->Show();
    screen->PressOn("Bar", 40, 5);
    form->Idle();
    screen->LoseSurface();
    form->Idle();
    // A lost surface ends the capture during the idle that notices it. No move followed the press,
    // so the mouse-up repeats the press position.
    EXPECT_EQ(TakeLog(), (Log{"Bar down L 40,5", "Bar up L 40,5"}));
    EXPECT_FALSE(form->HasSurface());
    form->Idle();   // presenting stops without harm
}

class TimerTest : public FormFixture
{
protected:
    Timer* Ticker(const std::string& name, int interval)
    {
        Timer* t = form->NewTimer(name);
        t->SetInterval(interval);
        // Logs the sender and the clock, such as "T 100". A null sender is logged as "direct",
        // which lets a test call the handler itself.
        t->OnTimer = [this](Component* s) {
            log.push_back((s ? s->Name() : std::string("direct")) + " " +
                          std::to_string(screen->Now()));
        };
        return t;
    }

    // Sets the clock to an absolute time and idles once. Times must not go backwards within a
    // test, as the difference is passed to Advance.
    void IdleAt(std::int64_t ms)
    {
        screen->Advance(ms - screen->Now());
        form->Idle();
    }
};

TEST_F(TimerTest, TicksComeFromIdleOnceAndCoalesce)
{
    Ticker("T", 100);
    Start();   // at 0: the first deadline is 100
    IdleAt(99);
    EXPECT_TRUE(TakeLog().empty());
    IdleAt(100);
    IdleAt(100);
    EXPECT_EQ(TakeLog(), (Log{"T 100"}));
    // A late idle gives one tick and the deadline starts again from then.
    IdleAt(450);
    // After the tick at 100 the deadline was 200, so the idle at 450 was more than a whole
    // interval late. The missed ticks are not made up, and the next deadline is 550.
    IdleAt(500);
    IdleAt(549);
    EXPECT_EQ(TakeLog(), (Log{"T 450"}));
    IdleAt(550);
    EXPECT_EQ(TakeLog(), (Log{"T 550"}));
    // A tick a little late keeps the old rhythm.
    IdleAt(660);
    IdleAt(700);
    EXPECT_EQ(TakeLog(), (Log{"T 660"}));
    // The tick due at 650 came at 660, less than one interval late, so the next deadline is 750.
    // Counting from 660 would have given 760 and no tick here.
    IdleAt(750);
    EXPECT_EQ(TakeLog(), (Log{"T 750"}));
}

TEST_F(TimerTest, NothingFiresDuringConstructionAndIntervalZeroNever)
{
    Ticker("T", 200);
    Ticker("Zero", 0);
    // An idle inside OnCreate, 1000 ms later, fires nothing although 200 ms have long passed. The
    // interval counts from the end of construction, so the first tick is due at 1200.
    form->OnCreate = [this](Component*) {
        screen->Advance(1000);
        form->Idle();
    };
    Start();   // construction ends at 1000
    EXPECT_TRUE(TakeLog().empty());
    IdleAt(1199);
    EXPECT_TRUE(TakeLog().empty());
    IdleAt(1200);
    IdleAt(5000);
    EXPECT_EQ(TakeLog(), (Log{"T 1200", "T 5000"}));
}

TEST_F(TimerTest, EnablingAndIntervalChangesRestartTheDeadline)
{
    Timer* t = Ticker("T", 100);
    Timer* u = Ticker("U", 100);
    Start();
    IdleAt(50);
    t->SetEnabled(false);
    t->SetEnabled(true);   // deadline 150
    u->SetInterval(300);   // deadline 350
    u->SetInterval(300);   // unchanged: no restart
    IdleAt(100);
    EXPECT_TRUE(TakeLog().empty());
    IdleAt(150);
    // T's deadline after 150 was 250, so it ticks once, late, at 350. U is due at that same time
    // and follows in creation order.
    IdleAt(350);
    EXPECT_EQ(TakeLog(), (Log{"T 150", "T 350", "U 350"}));
    t->SetEnabled(false);
    IdleAt(2000);
    EXPECT_EQ(TakeLog(), (Log{"U 2000"}));
    t->OnTimer(nullptr);   // a handler may be run directly
    EXPECT_EQ(TakeLog(), (Log{"direct 2000"}));
}

TEST_F(TimerTest, TimersFireInCreationOrderAndANestedIdleReturnsAtOnce)
{
    Timer* a = Ticker("A", 10);
    Ticker("B", 10);
    // Keeps the logging handler, as the replacement below wraps it.
    auto logA = a->OnTimer;
    int nested = 0;
    a->OnTimer = [&](Component* s) {
        // A host calling idle from inside its automation callback.
        ++nested;
        // Moves the clock to 20, when A would be due again. The inner idle does nothing, so the
        // handler runs once, and both timers log 20 because B is called after the clock moved.
        screen->Advance(10);
        form->Idle();
        logA(s);
    };
    Box("Box", 0, 0, 10, 10);
    Start();
    // Queued before the idle in which the timers fall due; the log shows input being handled ahead
    // of timers.
    screen->ClickOn("Box", 1, 1);
    IdleAt(10);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(TakeLog(), (Log{"Box down L 1,1", "Box click", "Box up L 1,1", "A 20", "B 20"}));
}

}
