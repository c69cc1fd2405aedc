// The editor window through its shell: form, creation, tab strip, page switch and refresh timers.
#include "tests/editor/EditorFixture.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using qv::ui::Colour;
using qv::ui::Control;
using qv::ui::Image;
using qv::ui::MouseButton;
using qv::ui::Panel;

namespace
{

using EditorWindow = EditorFixture;

// Tabs are equally wide, so tab i covers the strip's columns 80 * i to 80 * i + 79.
constexpr int kTabWidth = 80;
// The index is the tab number: entry i is the page that tab i shows. The names go to
// FindComponent, so they keep the form's mixed spelling.
const char* const kPageNames[] = {"EnvPanel", "LFOPanel", "seqpanel",
                                  "fxpanel",  "ModPanel", "EvolPanel"};

Colour Pixel(const Image& image, int x, int y)
{
    return image.Canvas.Pixels(x, y);
}

// Compares a selection of the form's controls by name, parent and bounds. Positions are relative
// to the parent: EnvI at (35, 45) on a panel at (5, 300) lies at (40, 345) in the window. Other
// tests here click and read pixels at fixed window points, so a moved control shows up here first.
TEST_F(EditorWindow, FormResourcePlacesTheAreasPagesAndStatusLine)
{
    Open();
    TPluginEditorWindow& w = *window();
    EXPECT_EQ(w.ClientWidth(), 779);
    EXPECT_EQ(w.ClientHeight(), 502);
    EXPECT_EQ(w.Caption, "Quarvane V2.2");
    EXPECT_EQ(w.Color(), BackColour);   // the resource's 6710886 is replaced at creation
    EXPECT_EQ(w.Font.Name, "Cooper Black");
    EXPECT_EQ(screen->SurfaceBounds(), (qv::ui::Rect{0, 0, 779, 502}));

    struct Place
    {
        const char* name;
        const char* parent;   // "" for the window
        int left, top, width, height;
    };
    const Place places[] = {
        {"Shape1", "", 5, 30, 380, 241},          {"Header1", "", 5, 15, 380, 15},
        {"Shape2", "", 395, 30, 380, 241},        {"Header2", "", 395, 15, 380, 15},
        {"Shape3", "", 585, 300, 190, 150},       {"Header3", "", 585, 285, 190, 15},
        {"MainTab", "", 5, 280, 480, 20},         {"EnvPanel", "", 5, 300, 570, 190},
        {"LFOPanel", "", 5, 300, 570, 190},       {"seqpanel", "", 5, 300, 570, 190},
        {"fxpanel", "", 5, 300, 570, 190},        {"ModPanel", "", 5, 300, 570, 190},
        {"EvolPanel", "", 5, 300, 570, 190},      {"EnvPaneli", "EnvPanel", 0, 0, 570, 190},
        {"LFOPaneli", "LFOPanel", 0, 0, 570, 190}, {"SeqPaneli", "seqpanel", 0, 0, 570, 190},
        {"FxPaneli", "fxpanel", 0, 0, 570, 190},  {"ModPaneli", "ModPanel", 0, 0, 570, 190},
        {"evolpaneli", "EvolPanel", 0, 0, 570, 190}, {"Panel6", "", 585, 455, 190, 15},
        {"PrintI", "Panel6", 0, 0, 190, 15},      {"Image1", "", 585, 470, 191, 20},
        {"EnvI", "EnvPanel", 35, 45, 500, 100},   {"HControl", "EnvPanel", 145, 7, 100, 30},
        {"Ecomm", "EnvPanel", 95, 7, 45, 30},     {"MnSnapp", "EnvPanel", 280, 7, 45, 30},
        {"MnSnapt", "EnvPanel", 345, 7, 45, 30},  {"IprintEnv", "EnvPanel", 360, 170, 176, 15},
        {"Note00", "seqpanel", 5, 5, 30, 15},     {"On07", "seqpanel", 215, 25, 30, 15},
        {"Slider00", "seqpanel", 5, 45, 30, 15},  {"Slider01", "seqpanel", 35, 45, 30, 15},
        {"slider02", "seqpanel", 65, 45, 30, 15}, {"Note15", "seqpanel", 455, 5, 32, 15},
        {"slider15", "seqpanel", 455, 45, 32, 15}, {"Notel", "seqpanel", 490, 5, 32, 15},
        {"Onl", "seqpanel", 490, 25, 32, 15},     {"Slidel", "seqpanel", 490, 45, 32, 15},
        {"MainSeqi", "seqpanel", 10, 64, 512, 100}, {"DistI", "fxpanel", 475, 20, 66, 30},
        {"ChorusI", "fxpanel", 475, 80, 66, 30},  {"Delayi", "fxpanel", 475, 140, 66, 30},
        {"TopEnv", "ModPanel", 60, 10, 466, 15},  {"BotEnv", "ModPanel", 60, 125, 466, 15},
        {"SideEnv", "ModPanel", 15, 30, 36, 156}, {"Evo0", "EvolPanel", 35, 30, 49, 45},
        {"Evo8", "EvolPanel", 475, 30, 49, 45},   {"Ebreed", "EvolPanel", 469, 110, 53, 25},
    };
    for (const Place& p : places)
    {
        SCOPED_TRACE(p.name);
        // The cast gives null both for a name that is not found and for a component that is not a
        // control, such as a timer, so the ASSERT covers the two.
        auto* c = dynamic_cast<Control*>(w.FindComponent(p.name));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Name(), p.name);
        EXPECT_EQ(c->Left(), p.left);
        EXPECT_EQ(c->Top(), p.top);
        EXPECT_EQ(c->Width(), p.width);
        EXPECT_EQ(c->Height(), p.height);
        // A control placed directly on the window has no parent control, which the table writes as
        // an empty name.
        EXPECT_EQ(c->Parent() ? c->Parent()->Name() : std::string(), p.parent);
    }
    // The slower timer does the full redraws and the faster one compares values; the timing tests
    // below count on these two intervals.
    for (const auto& [name, interval] : {std::pair{"Timer1", 500}, std::pair{"Timer2", 200}})
    {
        auto* t = dynamic_cast<qv::ui::Timer*>(w.FindComponent(name));
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->Interval(), interval);
        EXPECT_TRUE(t->Enabled());
    }
    // The step arrays hold the rows in step order.
    for (int step = 0; step < 16; ++step)
    {
        // Steps are 30 pixels apart, so step 15 is at 5 + 30 * 15 = 455, the position of Note15 in
        // the table above.
        SCOPED_TRACE(step);
        ASSERT_NE(w.NoteImages[step], nullptr);
        EXPECT_EQ(w.NoteImages[step]->Left(), 5 + 30 * step);
        EXPECT_EQ(w.OnImages[step]->Top(), 25);
        EXPECT_EQ(w.SlideImages[step]->Top(), 45);
        EXPECT_EQ(w.SlideImages[step]->Left(), 5 + 30 * step);
    }
    // The array has room beyond the sixteen steps, and the entry after the last step stays null.
    EXPECT_EQ(w.NoteImages[16], nullptr);
}

TEST_F(EditorWindow, CreationStartsOnTheEnvelopePageWithItsFieldsSet)
{
    Open();
    const TPluginEditorWindow& w = *window();
    EXPECT_EQ(w.CurrentTab, 0);
    EXPECT_EQ(w.EvolverSelected, 4);
    EXPECT_EQ(w.EnvMenuParam, -1);
    EXPECT_EQ(w.FilterMenuParam, -1);
    EXPECT_EQ(w.DialSwap, 0);
    EXPECT_FALSE(w.DoubleBuffered);
    for (int page = 0; page < 6; ++page)
    {
        SCOPED_TRACE(kPageNames[page]);
        const auto* p = dynamic_cast<const Panel*>(w.FindComponent(kPageNames[page]));
        ASSERT_NE(p, nullptr);
        // Page 0 alone may be visible. The other two flags follow it, as they do after a tab
        // click.
        EXPECT_EQ(p->Visible(), page == 0);
        EXPECT_EQ(p->Enabled(), page == 0);
        EXPECT_EQ(p->DoubleBuffered, page == 0);
    }

    // Defaults: volumes 0.8, tempo, octaves and filter envelope amounts 0.5, else 0.
    std::vector<float> defaults(kParamSlots, 0.0f);
    for (int i : {1, 42, 62, 82, 102, 124, 144})
    {
        defaults[i] = 0.8f;
    }
    for (int i : {2, 40, 60, 80, 100, 123, 143})
    {
        defaults[i] = 0.5f;
    }
    for (int i = 0; i < kParamSlots; ++i)
    {
        ASSERT_EQ(w.DefaultValues[i], defaults[i]) << i;
    }

    // The controls drew the live values; nothing above them has been drawn.
    for (int i = 0; i <= 270; ++i)
    {
        ASSERT_EQ(w.DrawnValues[i], plugin->ParamValues[i]) << i;
    }
    // Slots 271 to 1399 keep the mark -1 for a value not yet drawn, while those from 1400 on hold
    // 0, so the two ranges have different expectations.
    for (int i = 271; i < kParamSlots; ++i)
    {
        ASSERT_EQ(w.DrawnValues[i], i < 1400 ? -1.0f : 0.0f) << i;
    }

    // The command row of the envelope page.
    EXPECT_EQ(TextAt(*w.HControl, (100 - w.HControl->Canvas.TextWidth("Control")) / 2, 2),
              "Control");
    // The command bar starts in the middle, at position 50: the fill ends at column 48, column 49
    // closes it and the dark rest begins at 50.
    EXPECT_EQ(Pixel(*w.HControl, 48, 22), FaceColour);
    EXPECT_EQ(Pixel(*w.HControl, 50, 22), DarkColour);
    // These boxes are 45 pixels wide, with the value centred at y 17 and the caption centred at y
    // 2.
    for (const auto& [image, value, caption] :
         {std::tuple{w.Ecomm, "None", "Command"}, std::tuple{w.MnSnapp, "Off", "Note Snap"},
          std::tuple{w.MnSnapt, "Off", "Beat Snap"}})
    {
        SCOPED_TRACE(caption);
        qv::ui::Canvas& c = image->Canvas;
        EXPECT_EQ(TextAt(*image, (45 - c.TextWidth(value)) / 2, 17), value);
        EXPECT_EQ(TextAt(*image, (45 - c.TextWidth(caption)) / 2, 2), caption);
    }
}

// Opening draws the 271 controls once and then draws those with a value other than 0 a second
// time. With 20 such values the count would be 291.
TEST_F(EditorWindow, ANewWindowDrawsEveryControlOnceThenWhatDiffersFromZero)
{
    Open();
    int nonZero = 0;
    for (int i = 0; i <= 270; ++i)
    {
        nonZero += plugin->ParamValues[i] != 0.0f;
    }
    // If all values were 0, the second pass would add nothing to the sum and go unchecked.
    ASSERT_GT(nonZero, 0);
    EXPECT_EQ(window()->Redraws.SetControl, 271 + nonZero);
    EXPECT_EQ(window()->Redraws.DrawEnv, 1);
    EXPECT_EQ(window()->Redraws.drawnote, 1);
    // Drawing a control must not look like the user moving it, so the host gets no automation from
    // opening the window.
    EXPECT_TRUE(TakeAutomation().empty());
}

TEST_F(EditorWindow, FixedCaptionsAreDrawnWhereTheFormPutsThem)
{
    Open();
    TPluginEditorWindow& w = *window();
    struct Text
    {
        Image* image;
        int x;   // -1: centred across the image
        int y;
        const char* text;
    };
    const Text texts[] = {
        {w.Header1, 32, 2, "Osc 1"},     {w.Header1, 180, 2, "Osc 2"},
        {w.Header1, 292, 2, "Filter 1"}, {w.Header2, 32, 2, "Osc 3"},
        {w.Header2, 180, 2, "Osc 4"},    {w.Header2, 292, 2, "Filter 2"},
        {w.Header3, -1, 2, "Main"},      {w.TopEnv, 2, 2, "Vol Env"},
        {w.TopEnv, 142, 2, "Ptch Env"},  {w.TopEnv, 422, 2, "Range"},
        {w.BotEnv, 142, 2, "Wave Emv"},  {w.BotEnv, 242, 2, "Main"},
        {w.BotEnv, 422, 2, "Pan LFO"},   {w.SideEnv, 2, 2, "Osc 1"},
        {w.SideEnv, 2, 117, "Filt 1"},   {w.SideEnv, 2, 142, "Filt 2"},
        {w.Delayi, -1, 17, "Delay"},     {w.ChorusI, -1, 17, "Chorus"},
        {w.DistI, -1, 17, "Distort"},    {w.Evo[0], -1, 17, "Original"},
        {w.Evo[8], -1, 17, "Version 8"}, {w.Ebreed, -1, 7, "Breed"},
        {w.Slidel, -1, 2, "Slide"},      {w.Onl, -1, 2, "On"},
        {w.Notel, -1, 2, "Note"},        {w.IprintEnv, 2, 2, "Envelope : Display"},
    };
    for (const Text& t : texts)
    {
        SCOPED_TRACE(std::string(t.image->Name()) + " " + t.text);
        qv::ui::Canvas& c = t.image->Canvas;
        // The centre is worked out from the canvas's own width and font, so the table needs no
        // pixel positions for centred captions.
        const int x = t.x >= 0 ? t.x : (c.Width() - c.TextWidth(t.text)) / 2;
        EXPECT_EQ(TextAt(*t.image, x, t.y), t.text);
        const auto& log = t.image->Canvas.TextLog();
        // A strip can hold several captions, so the record is searched by its text. TextAt has
        // already settled the position; this finds the colours.
        const auto found = std::find_if(log.begin(), log.end(),
                                        [&](const auto& r) { return r.Text == t.text; });
        ASSERT_NE(found, log.end());
        EXPECT_EQ(found->FontColor, WhiteColour);
        EXPECT_EQ(found->BrushColor, DarkColour);
        // Every caption strip is dark with a black frame.
        EXPECT_EQ(Pixel(*t.image, 0, 0), BlackColour);
        // One pixel in from the left and from the bottom is just inside the frame and clear of the
        // letters.
        EXPECT_EQ(Pixel(*t.image, 1, c.Height() - 2), DarkColour);
    }
    // The areas are framed in black on the window's colour, once the host's idle presents them.
    Idle();
    // Shape1 starts at (5, 30) and measures 380 by 241, so its last pixel is at (5 + 379, 30 +
    // 240) = (384, 270). The right edge of Shape3 is found the same way, at 585 + 189 = 774.
    EXPECT_EQ(screen->SurfacePixel(5, 30), BlackColour);
    EXPECT_EQ(screen->SurfacePixel(384, 270), BlackColour);
    EXPECT_EQ(screen->SurfacePixel(100, 100), BackColour);
    EXPECT_EQ(screen->SurfacePixel(774, 360), BlackColour);
    EXPECT_EQ(screen->SurfacePixel(700, 360), BackColour);
}

// Tab i of the strip has its left edge at x0 = 80 i.
void ExpectTab(const Image& tab, int i, bool current)
{
    SCOPED_TRACE("tab " + std::to_string(i) + (current ? " current" : ""));
    const int x0 = kTabWidth * i;
    if (current)
    {
        // Taller by 4 pixels, framed twice, open at the bottom.
        EXPECT_EQ(Pixel(tab, x0, 0), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 79, 0), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 1, 1), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 78, 10), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 2, 2), BackColour);
        // The two bottom rows stay in the window's colour between the side frames, so the current
        // tab runs into the page below it without a line.
        for (int x = x0 + 2; x <= x0 + 77; ++x)
        {
            ASSERT_EQ(Pixel(tab, x, 19), BackColour) << x;
            ASSERT_EQ(Pixel(tab, x, 18), BackColour) << x;
        }
        // The double side frames go down to the last row, even though the bottom is open.
        for (int x : {x0, x0 + 1, x0 + 78, x0 + 79})
        {
            EXPECT_EQ(Pixel(tab, x, 19), BlackColour) << x;
        }
        EXPECT_EQ(Pixel(tab, x0 + 1, 18), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 78, 18), BlackColour);
    }
    else
    {
        // The four rows above a tab that is not current are window colour. A leftover from when it
        // was current would show here.
        for (int y = 0; y < 4; ++y)
        {
            EXPECT_EQ(Pixel(tab, x0 + 40, y), BackColour) << y;
        }
        // The frame is two pixels thick: rows 4 and 5 at the top, rows 18 and 19 at the bottom.
        // The closed bottom is what separates the tab from the page.
        EXPECT_EQ(Pixel(tab, x0, 4), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 40, 4), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 41, 5), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 40, 19), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 40, 18), BlackColour);
        EXPECT_EQ(Pixel(tab, x0 + 40, 17), BackColour);
        EXPECT_EQ(Pixel(tab, x0 + 2, 17), BackColour);
    }
    const auto& log = tab.Canvas.TextLog();
    // The label is looked up by position, and the first record there is taken. Its colour changes
    // with the current tab, so this works just because older labels do not stay in the log when
    // the strip is repainted.
    const auto label = std::find_if(log.begin(), log.end(), [&](const auto& r) {
        return r.X == x0 + 5 && r.Y == 6;
    });
    ASSERT_NE(label, log.end());
    EXPECT_EQ(label->Text, TabNames[i]);
    EXPECT_EQ(label->FontColor, current ? BlackColour : WhiteColour);
    EXPECT_EQ(label->BrushColor, BackColour);
}

// Points lie inside the dark area of a caption, in window coordinates. The matrix page's TopEnv
// starts at (60, 10) on a panel at (5, 300), so its first pixel inside the frame is (66, 311). A
// page without such a caption has x = -1 and is skipped.
struct PageProbe
{
    int x, y;   // window pixel of a dark caption that only its page shows
};
// Envelope line, none on the LFO page, step captions, distortion, matrix, breed button.
const PageProbe kProbes[] = {{366, 471}, {-1, -1}, {496, 306}, {543, 345}, {66, 311}, {475, 411}};

TEST_F(EditorWindow, ATabClickShowsExactlyItsPageAndArmsStepInputOnlyOnTheSeqPage)
{
    Open();
    Idle();
    for (int tab = 0; tab < 6; ++tab)
    {
        ExpectTab(*window()->MainTab, tab, tab == 0);
    }
    // Drops what opening the window recorded, so that the comparison in the loop sees the calls of
    // a single click.
    TakeAutomation();
    // Every tab, and the Seq tab again while it is shown.
    for (int tab : {3, 2, 2, 1, 4, 5, 0})
    {
        SCOPED_TRACE(TabNames[tab]);
        ASSERT_TRUE(screen->ClickOn("MainTab", kTabWidth * tab + 40, 10));
        // The surface shows the new page after the host's idle, so pixels are read after it.
        Idle();
        const TPluginEditorWindow& w = *window();
        EXPECT_EQ(w.CurrentTab, tab);
        for (int page = 0; page < 6; ++page)
        {
            const auto* p = dynamic_cast<const Panel*>(w.FindComponent(kPageNames[page]));
            EXPECT_EQ(p->Visible(), page == tab) << kPageNames[page];
            EXPECT_EQ(p->Enabled(), page == tab) << kPageNames[page];
            EXPECT_EQ(p->DoubleBuffered, page == tab) << kPageNames[page];
            if (kProbes[page].x >= 0)
            {
                // Both sides are truth values: the point has to be dark on its own page and
                // anything but dark on the other pages.
                EXPECT_EQ(screen->SurfacePixel(kProbes[page].x, kProbes[page].y) == DarkColour,
                          page == tab)
                    << kPageNames[page];
            }
        }
        for (int other = 0; other < 6; ++other)
        {
            ExpectTab(*w.MainTab, other, other == tab);
        }
        // Comparing whole lists fixes the order and the number of calls. A click first sets
        // parameter 161 to 0, and the Seq page then sets it to 0.7, also when that page is already
        // shown. The parameter thus ends at 0.7 there and at 0 on the other pages.
        const std::vector<AutomateCall> expected =
            tab == 2 ? std::vector<AutomateCall>{{161, 0.0f}, {161, 0.7f}}
                     : std::vector<AutomateCall>{{161, 0.0f}};
        EXPECT_EQ(TakeAutomation(), expected);
        EXPECT_EQ(plugin->ParamValues[161], tab == 2 ? 0.7f : 0.0f);
        // A click leaves one full redraw to the 500 ms timer. The clock is not advanced in this
        // loop, so the countdown keeps that value.
        EXPECT_EQ(w.RedrawCountdown.load(), 1);
    }
}

TEST_F(EditorWindow, APressTheStripCapturesOutsideItSwitchesNothing)
{
    Open();
    Idle();
    // The button stays down after this press, which gives the strip the capture for the presses
    // that follow.
    ASSERT_TRUE(screen->PressOn("MainTab", kTabWidth + 40, 10));
    Idle();
    ASSERT_EQ(window()->CurrentTab, 1);
    TakeAutomation();
    // Further presses go to the pressed strip, in its coordinates, wherever the pointer is.
    const qv::ui::Point origin = screen->SurfaceOrigin();
    // The strip starts at x 5, so these points are -3 and 695 in its coordinates. Dividing by the
    // tab width would turn them into tab 0, as C++ rounds -3 / 80 toward zero, and tab 8, which
    // does not exist. The strip has to reject both before it picks a tab.
    for (int x : {origin.X + 2, origin.X + 700})
    {
        screen->Press(x, origin.Y + 290, MouseButton::Right);
        Idle();
        EXPECT_EQ(window()->CurrentTab, 1) << x;
    }
    // Both buttons are released, still outside the strip, and the releases must not switch the
    // page either.
    screen->Release(origin.X + 700, origin.Y + 290, MouseButton::Right);
    screen->Release(origin.X + 700, origin.Y + 290);
    Idle();
    EXPECT_EQ(window()->CurrentTab, 1);
    EXPECT_TRUE(TakeAutomation().empty());
}

TEST_F(EditorWindow, EnteringTheEvolverFillsAllNineCandidatesWithTheCurrentValues)
{
    Open();
    SetParameter(Param::MainVolume, 0.3f);
    SetParameter(Param::PointLevel(15, 0), 0.6f);   // 1010, inside the candidates
    SetParameter(1411, 0.9f);                        // beyond them
    // Starts from another candidate, so that the 4 expected below can come just from entering the
    // page.
    window()->EvolverSelected = 0;
    // The point is in the rows above the drawn edge of a tab that is not current. The full height
    // of the strip takes clicks, not just the visible tab.
    ASSERT_TRUE(screen->ClickOn("MainTab", kTabWidth * 5 + 1, 1));
    Idle();
    const TPluginEditorWindow& w = *window();
    EXPECT_EQ(w.EvolverSelected, 4);
    for (int slot = 0; slot < 9; ++slot)
    {
        // A candidate holds the values 0 to 1410. Index 1411 is the first one left out, which is
        // why it was set to 0.9 and has to stay 0 in the slots.
        for (int i = 0; i < 1411; ++i)
        {
            ASSERT_EQ(w.EvolverSlots[slot][i], plugin->ParamValues[i]) << slot << " " << i;
        }
        EXPECT_EQ(w.EvolverSlots[slot][Param::MainVolume], 0.3f);
        EXPECT_EQ(w.EvolverSlots[slot][1010], 0.6f);
        EXPECT_EQ(w.EvolverSlots[slot][1411], 0.0f);
    }
}

TEST_F(EditorWindow, RefreshRedrawsOnlyControlsWhoseValuesChangedSinceTheyWereDrawn)
{
    Open();
    TPluginEditorWindow& w = *window();
    const std::int64_t before = w.Redraws.SetControl;
    // Kept so that parameter 41 can be put back to exactly the value its control was drawn with.
    const float semitone = plugin->ParamValues[41];
    SetParameter(40, 0.25f);
    SetParameter(122, 0.75f);
    SetParameter(400, 0.5f);            // shapes have no control of the refresh
    SetParameter(41, 0.33f);            // changed and changed back before the tick
    SetParameter(41, semitone);
    SetParameter(12, plugin->ParamValues[12]);   // set to what it was
    // One millisecond short of the timer's interval nothing may have been drawn yet: setting a
    // value does not redraw by itself.
    Advance(199);
    EXPECT_EQ(w.Redraws.SetControl, before);
    Advance(1);
    // Just 40 and 122 differ from what was drawn. The refresh compares values and not calls, so
    // setting a parameter twice or to its old value costs nothing.
    EXPECT_EQ(w.Redraws.SetControl, before + 2);
    EXPECT_EQ(w.DrawnValues[40], 0.25f);
    EXPECT_EQ(w.DrawnValues[122], 0.75f);
    EXPECT_EQ(w.DrawnValues[400], -1.0f);
    // The first tick recorded the drawn values, so a second one finds no difference. The clock
    // stands at 400 ms, still before the first full redraw.
    Advance(200);
    EXPECT_EQ(w.Redraws.SetControl, before + 2);
}

TEST_F(EditorWindow, TimersCompareEvery200MsAndFullyRedrawWhileTheCountdownRuns)
{
    // Opening sets the countdown to 2. The 500 ms timer redraws everything while it is positive
    // and lowers it by one at every tick in the table, even below 0: it is 1 at 500 ms, 0 at 1000,
    // -1 at 1500 and -2 at 2000. At 1000 ms both timers are due, yet the changed control is drawn
    // once, since the first to run records the value.
    Open();
    TPluginEditorWindow& w = *window();
    ASSERT_EQ(w.RedrawCountdown.load(), 2);
    struct Tick
    {
        int ms;
        int setControls;   // redraws since the last step
        int fullRedraws;
        int countdown;
    };
    // A value changes before every step of 100 ms: the 200 ms timer redraws it, and so does
    // the 500 ms timer's full redraw while the countdown is positive.
    const Tick ticks[] = {
        {100, 0, 0, 2},  {200, 1, 0, 2},  {300, 0, 0, 2},  {400, 1, 0, 2},  {500, 1, 1, 1},
        {600, 1, 0, 1},  {700, 0, 0, 1},  {800, 1, 0, 1},  {900, 0, 0, 1},  {1000, 1, 1, 0},
        {1100, 0, 0, 0}, {1200, 1, 0, 0}, {1300, 0, 0, 0}, {1400, 1, 0, 0}, {1500, 0, 0, -1},
        {1600, 1, 0, -1}, {2000, 1, 0, -2},
    };
    int now = 0;
    float v = 0.0f;
    for (const Tick& t : ticks)
    {
        SCOPED_TRACE(t.ms);
        // Counts are taken anew for each row, so the table holds differences and not running
        // totals.
        const std::int64_t setControls = w.Redraws.SetControl;
        const std::int64_t fullRedraws = w.Redraws.DrawEnv;
        // A step of 0.01 gives a new value each time, so the comparison has something to find.
        v += 0.01f;
        SetParameter(Param::MainVolume, v);
        // Time moves in steps of 100 ms, which both intervals are multiples of. The last row
        // covers 400 ms with a single change, so just one of its two fast ticks draws.
        while (now < t.ms)
        {
            Advance(100);
            now += 100;
        }
        EXPECT_EQ(w.Redraws.SetControl - setControls, t.setControls);
        EXPECT_EQ(w.Redraws.DrawEnv - fullRedraws, t.fullRedraws);
        EXPECT_EQ(w.RedrawCountdown.load(), t.countdown);
    }

    // A program reset on the audio path asks for two more full redraws.
    plugin->setProgram(3);
    // The reset asked for by setProgram happens while a block is rendered; without one the
    // countdown would not go back up.
    RenderBlock();
    EXPECT_EQ(w.RedrawCountdown.load(), 2);
    const std::int64_t fullRedraws = w.Redraws.DrawEnv;
    // Three ticks of the slow timer take the countdown from 2 to -1, and the third must not
    // redraw.
    Advance(500);
    Advance(500);
    Advance(500);
    EXPECT_EQ(w.Redraws.DrawEnv - fullRedraws, 2);
    EXPECT_EQ(w.RedrawCountdown.load(), -1);
}

TEST_F(EditorWindow, ChangedSequencerNotesAreRedrawnAndAcknowledgedOnce)
{
    Open();
    TPluginEditorWindow& w = *window();
    RenderBlock();   // the first block runs the program reset, which raises the flag
    ASSERT_EQ(plugin->SeqNotesChanged.load(), 1);
    TakeAutomation();
    const std::int64_t notes = w.Redraws.drawnote;
    Idle();
    // Idle copies the plug-in's flag into the window but neither draws nor reports. That is left
    // to the 200 ms timer.
    EXPECT_EQ(w.SeqNotesChangedCopy, 1);
    EXPECT_TRUE(TakeAutomation().empty());

    Advance(200);
    // Parameter 155 set to 1 is the window's answer to the plug-in. After it the flag is down on
    // both sides, so the notes are not drawn again at the next tick.
    EXPECT_EQ(TakeAutomation(), (std::vector<AutomateCall>{{155, 1.0f}}));
    EXPECT_EQ(w.Redraws.drawnote, notes + 1);
    EXPECT_EQ(w.SeqNotesChangedCopy, 0);
    EXPECT_EQ(plugin->SeqNotesChanged.load(), 0);

    // These rounds take the clock from 200 to 800 ms and so past a tick of the 500 ms timer, whose
    // full redraw must not draw the notes again either.
    for (int round = 0; round < 3; ++round)
    {
        Advance(200);
    }
    EXPECT_TRUE(TakeAutomation().empty());
    EXPECT_EQ(w.Redraws.drawnote, notes + 1);
}

TEST_F(EditorWindow, TheLastCloseMakesTheNextWindowRedrawItsNotes)
{
    Open();
    Close();
    // The last close raises the flag. No audio block is rendered in this test, so a program reset
    // cannot be the cause.
    ASSERT_EQ(plugin->SeqNotesChanged.load(), 1);
    Open();
    // Drops calls recorded up to the second opening, which leaves the answer to the raised flag as
    // the one call expected from the first tick.
    TakeAutomation();
    Advance(200);
    EXPECT_EQ(TakeAutomation(), (std::vector<AutomateCall>{{155, 1.0f}}));
}

} // namespace
