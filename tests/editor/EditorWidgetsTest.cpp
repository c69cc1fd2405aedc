// The palette, drawing primitives and widgets of the editor window, read back as pixels and texts.
#include "tests/editor/EditorFixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using qv::ui::Colour;
using qv::ui::Image;
using qv::ui::Point;

namespace
{

// The tests of this class start with an open window, draw on images of their own by calling the
// window's drawing methods directly, and read the result back through At and the canvas's text
// log. No mouse input or idle call takes part, so a failure points at the drawing method and not
// at event handling.
class EditorWidgets : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The fixture's own set-up comes first, because Open works on what it prepares. After this
        // the tests use window() without a null check.
        EditorFixture::SetUp();
        Open();
    }

    Image& NewImage(int width, int height)
    {
        // The counter gives each image a name of its own: Probe1, Probe2 and so on. A new image
        // also starts with a text log free of earlier drawings, which OnlyText and the checks on
        // the log's size depend on.
        return *window()->NewImage("Probe" + std::to_string(++probes), nullptr, 0, 0, width,
                                   height);
    }

    // Knob and bar parameters take their values from the mirror, as the plug-in set them.
    void SetValue(int parameter, float v)
    {
        SetParameter(parameter, v);
        // The comparison is exact, because the value must arrive unrounded. A failed ASSERT leaves
        // just this helper; the calling test goes on.
        ASSERT_EQ(window()->ParamCopy[parameter], v);
    }

    static Colour At(const Image& image, int x, int y) { return image.Canvas.Pixels(x, y); }

    // Null stands for no text as well as for several, so a result that is not null also proves
    // that nothing else was written on the image.
    static const qv::ui::TextRecord* OnlyText(const Image& image)
    {
        const auto& log = image.Canvas.TextLog();
        return log.size() == 1 ? &log.front() : nullptr;
    }

    int probes = 0;
};

Colour Rgb(int r, int g, int b)
{
    // Red is the lowest byte, the reverse of the usual 0xRRGGBB order: the window colour is 127 +
    // 256 * 159 + 65536 * 170 = 11181951.
    return r + 256 * g + 65536 * b;
}

TEST_F(EditorWidgets, PaletteHoldsTheStoredColoursOfItsComponents)
{
    EXPECT_EQ(BackColour, Rgb(127, 159, 170));
    EXPECT_EQ(FaceColour, Rgb(104, 126, 133));
    EXPECT_EQ(DarkColour, Rgb(85, 100, 104));
    // Plain numbers bypass Rgb, so a wrong byte order in the helper could not cancel out against
    // the same mistake in the palette.
    EXPECT_EQ(BackColour, 11181951);
    EXPECT_EQ(FaceColour, 8748648);
    EXPECT_EQ(DarkColour, 6841429);
}

// The sector runs clockwise from the tick at the lower left to the one at the lower right, 270
// degrees in all, leaving a gap of 90 degrees at the bottom. Value 0.5 covers 135 degrees, which
// ends exactly at the top; that point lies on the border of light and dark and is therefore in
// neither list of the middle case.
TEST_F(EditorWidgets, KnobShowsTheValueAsTheLightSectorFromTheStartTick)
{
    // Around the face's centre (22, 30): left, top, right, bottom, upper left, upper right.
    const Point left{12, 30}, top{22, 20}, right{32, 30}, bottom{22, 40};
    // Seven pixels across and seven up is a distance of about 9.9, so these two points lie on
    // nearly the same circle as the four above.
    const Point upperLeft{15, 23}, upperRight{29, 23};
    struct Case
    {
        const char* name;
        float v;
        std::vector<Point> face;
        std::vector<Point> dark;
    };
    const Case cases[] = {
        {"0: the whole face is dark", 0.0f, {}, {left, top, right, bottom, upperLeft, upperRight}},
        {"0.5: light from the lower left up to the top", 0.5f, {left, upperLeft},
         {right, bottom, upperRight}},
        {"1: only the bottom gap is dark", 1.0f, {left, top, right, upperLeft, upperRight},
         {bottom}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetValue(Param::Portamento, c.v);
        // A new image per case keeps the sector of the previous value from showing through.
        Image& knob = NewImage(45, 45);
        window()->DrawDial3(knob, Param::Portamento, "Port", "50%");
        for (const Point p : c.face)
        {
            EXPECT_EQ(At(knob, p.X, p.Y), FaceColour) << p.X << ", " << p.Y;
        }
        for (const Point p : c.dark)
        {
            EXPECT_EQ(At(knob, p.X, p.Y), DarkColour) << p.X << ", " << p.Y;
        }
        // The two white ticks at 45 degrees either side of straight down, outside the face.
        EXPECT_EQ(At(knob, 9, 42), WhiteColour);
        EXPECT_EQ(At(knob, 34, 42), WhiteColour);
        EXPECT_EQ(At(knob, 22, 16), BlackColour);   // the face's outline
        EXPECT_EQ(At(knob, 2, 44), BackColour);
        if (c.v == 0.0f)
        {
            // With a sweep of nothing the sector's start and end coincide, which a pie routine can
            // take for a full circle or leave as a thin line. Six sample points could miss that,
            // so the whole image is scanned.
            for (int y = 0; y < 45; ++y)
            {
                for (int x = 0; x < 45; ++x)
                {
                    ASSERT_NE(At(knob, x, y), FaceColour) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(EditorWidgets, KnobsAndBarsShowTheirValueTextOnlyWhileADragRuns)
{
    SetValue(Param::MainVolume, 0.5f);
    for (std::uint8_t dragging : {0, 1})
    {
        SCOPED_TRACE(static_cast<int>(dragging));
        // Setting the flag directly stands in for a mouse drag, as the drawing methods look at the
        // flag and not at the mouse.
        window()->Dragging = dragging;
        Image& knob = NewImage(45, 45);
        window()->DrawDial3(knob, Param::MainVolume, "Caption", "-10dB");
        Image& bar = NewImage(100, 30);
        window()->DrawHSlider4(bar, Param::MainVolume, "Caption", "-10dB");
        const std::string shown = dragging ? "-10dB" : "Caption";
        // The knob writes its text at y 3 and the bar at y 2, so each image is paired with its own
        // y.
        for (auto [image, y] : {std::pair{&knob, 3}, std::pair{&bar, 2}})
        {
            const qv::ui::TextRecord* text = OnlyText(*image);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->Text, shown);
            // The width is measured after the drawing, when the canvas has the font the text was
            // written in.
            EXPECT_EQ(text->X, (image->Width() - image->Canvas.TextWidth(shown)) / 2);
            EXPECT_EQ(text->Y, y);
            EXPECT_EQ(text->FontColor, WhiteColour);
            EXPECT_EQ(text->BrushColor, BackColour);
        }
    }
}

// Column 0 belongs to the outline, and the fill ends with a black column at 100 * value - 1. For
// 0.25 that is column 24, which leaves columns 1 to 23 in the face colour, 23 pixels. Value 0 has
// neither face pixels nor a closing column.
TEST_F(EditorWidgets, BarFillsFromTheLeftUpToAHundredTimesTheValue)
{
    struct Case
    {
        float v;
        int faces;         // face pixels in a row of the track
        int edge;          // the black column closing the fill, or -1
    };
    for (const Case c : {Case{0.0f, 0, -1}, Case{0.5f, 48, 49}, Case{0.25f, 23, 24},
                         Case{1.0f, 98, 99}})
    {
        SCOPED_TRACE(c.v);
        SetValue(Param::ArpGate, c.v);
        Image& bar = NewImage(100, 30);
        window()->DrawHSlider4(bar, Param::ArpGate, "Arp Gate", "");
        int faces = 0;
        for (int x = 0; x < 100; ++x)
        {
            faces += At(bar, x, 22) == FaceColour;
        }
        EXPECT_EQ(faces, c.faces);
        if (c.edge >= 0)
        {
            EXPECT_EQ(At(bar, c.edge, 22), BlackColour);
            EXPECT_EQ(At(bar, c.edge - 1, 22), FaceColour);
        }
        // At 1.0 column 98 is the last pixel of the fill, so the dark rest of the track exists
        // just for smaller values.
        if (c.v < 1.0f)
        {
            EXPECT_EQ(At(bar, 98, 22), DarkColour);
        }
        // The track's outline, and the caption area above it.
        for (const Point p : {Point{0, 15}, Point{99, 15}, Point{0, 29}, Point{99, 29}})
        {
            EXPECT_EQ(At(bar, p.X, p.Y), BlackColour) << p.X << ", " << p.Y;
        }
        EXPECT_EQ(At(bar, 1, 14), BackColour);
        EXPECT_EQ(At(bar, 98, 1), BackColour);
    }
}

TEST_F(EditorWidgets, CommandBarIsFilledToItsPositionAndAlwaysSaysControl)
{
    // The flag that makes the other bars show a value is set on purpose: this one must keep its
    // caption. Its second argument is a position in pixels, not a value from 0 to 1, so 30 puts
    // the closing black column at 29.
    window()->Dragging = 1;
    Image& bar = NewImage(100, 30);
    window()->DrawGSlider2(bar, 30);
    EXPECT_EQ(At(bar, 28, 22), FaceColour);
    EXPECT_EQ(At(bar, 29, 22), BlackColour);
    EXPECT_EQ(At(bar, 30, 22), DarkColour);
    ASSERT_NE(OnlyText(bar), nullptr);
    EXPECT_EQ(OnlyText(bar)->Text, "Control");
}

TEST_F(EditorWidgets, ValueBoxKeepsItsFieldFortyFivePixelsWideOnANarrowImage)
{
    for (int width : {45, 32})
    {
        SCOPED_TRACE(width);
        Image& box = NewImage(width, 30);
        window()->DBox(box, "Seq2", "Vol");
        EXPECT_EQ(At(box, 0, 15), BlackColour);
        EXPECT_EQ(At(box, 0, 22), BlackColour);
        // The field's right edge is at column 44 whatever the image's width. On the 32 pixel image
        // it is cut off, and the last column, 31, shows the inside of the field.
        EXPECT_EQ(At(box, width - 1, 27), width == 45 ? BlackColour : DarkColour);
        EXPECT_EQ(At(box, 2, 28), DarkColour);
        EXPECT_EQ(At(box, 2, 12), BackColour);
        const auto& log = box.Canvas.TextLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].Text, "Seq2");
        // Unlike the field, the texts are centred on the real width of the image. The value is
        // logged before the caption.
        EXPECT_EQ(log[0].X, (width - box.Canvas.TextWidth("Seq2")) / 2);
        EXPECT_EQ(log[0].Y, 17);
        EXPECT_EQ(log[0].BrushColor, DarkColour);
        EXPECT_EQ(log[1].Text, "Vol");
        EXPECT_EQ(log[1].Y, 2);
        EXPECT_EQ(log[1].BrushColor, BackColour);
    }
}

TEST_F(EditorWidgets, TableBoxesShowTheirEntryAndTheLastOneForIndicesBeyondTheTable)
{
    TPluginEditorWindow& w = *window();
    struct Case
    {
        const char* name;
        // A pointer to the drawing method lets one loop check boxes that differ just in their
        // table and their layout.
        void (TPluginEditorWindow::*draw)(Image&, int);
        int index;
        const char* value;     // the field's text
        const char* caption;   // "" for one-line boxes
    };
    const Case cases[] = {
        {"wave", &TPluginEditorWindow::TypeBox, 5, "Saw+Sq", "Type"},
        {"wave past the table", &TPluginEditorWindow::TypeBox, 49, "Wave8", "Type"},
        {"filter", &TPluginEditorWindow::FilterBox, 10, "T Ring", "Type"},
        {"source", &TPluginEditorWindow::FMBox, 4, "Filter1", "FM"},
        {"lfo two-line", &TPluginEditorWindow::LFOBox2, 2, "LFO3", "LFO"},
        {"envelope", &TPluginEditorWindow::EnvBox1, 8, "None", ""},
        {"envelope past the table", &TPluginEditorWindow::EnvBox1, 10, "None", ""},
        {"lfo", &TPluginEditorWindow::LFOBox1, 7, "None", ""},
        {"range", &TPluginEditorWindow::RangeBox, 13, "24 semi", ""},
        {"switch", &TPluginEditorWindow::OnOffBox, 1, "On", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty caption selects the one-line layout: an image 15 pixels high, a single text at
        // y 1 and the face colour behind it.
        const bool twoLine = c.caption[0] != '\0';
        Image& box = NewImage(45, twoLine ? 30 : 15);
        (w.*c.draw)(box, c.index);
        const auto& log = box.Canvas.TextLog();
        ASSERT_EQ(log.size(), twoLine ? 2u : 1u);
        EXPECT_EQ(log[0].Text, c.value);
        EXPECT_EQ(log[0].Y, twoLine ? 17 : 1);
        EXPECT_EQ(log[0].FontColor, WhiteColour);
        EXPECT_EQ(log[0].BrushColor, twoLine ? DarkColour : FaceColour);
        if (twoLine)
        {
            EXPECT_EQ(log[1].Text, c.caption);
        }
        else
        {
            // One line: face colour inside a black frame.
            EXPECT_EQ(At(box, 0, 0), BlackColour);
            EXPECT_EQ(At(box, 44, 14), BlackColour);
            EXPECT_EQ(At(box, 1, 13), FaceColour);
        }
    }
    // These three take their caption from the caller. The table entry for index 40 is left open;
    // it just must not be empty.
    for (const auto& [draw, caption] :
         {std::pair{&TPluginEditorWindow::EnvBox2, "Amp Env"},
          std::pair{&TPluginEditorWindow::PDBox, "Keymap"},
          std::pair{&TPluginEditorWindow::SeqBox, "Pan"}})
    {
        Image& box = NewImage(45, 30);
        (w.*draw)(box, 40, caption);
        const auto& log = box.Canvas.TextLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].Text, caption);
        EXPECT_FALSE(log[0].Text.empty());
    }
}

TEST_F(EditorWidgets, Printf2PlacesTextByAlignmentAndAnUnknownOneDrawsNothing)
{
    TPluginEditorWindow& w = *window();
    struct Case
    {
        int alignment;
        int x;
        int width;   // of the image
        const char* text;
    };
    // A centred text wider than its image, with an odd overhang: it starts left of 0.
    qv::ui::Canvas& scratch = NewImage(1, 1).Canvas;
    scratch.Font.Size = 7;
    const int wide = scratch.TextWidth("Stereo Spread");
    // Picks the width that makes the overhang odd, since an even one halves the same way under
    // either rounding. A text of 65 pixels gets an image of 20 and hangs over by 45; one of 64
    // gets 21 and hangs over by 43.
    const int narrow = (wide - 20) % 2 != 0 ? 20 : 21;
    for (const Case c : {Case{0, 10, 100, "Abc"}, Case{1, 10, 100, "Abc"},
                         Case{2, 90, 100, "Abc"}, Case{1, 0, narrow, "Stereo Spread"},
                         Case{3, 10, 100, "Abc"}})
    {
        SCOPED_TRACE(c.alignment);
        Image& image = NewImage(c.width, 15);
        w.Printf2(image, FaceColour, DarkColour, 7, c.x, 4, c.text, c.alignment);
        const int tw = image.Canvas.TextWidth(c.text);
        // Centred: half the spare width, rounded toward zero, also when there is none.
        const int spare = c.width - tw;
        // An overhang of 45 must give -22, where rounding down would give -23.
        const int centred = spare >= 0 ? spare / 2 : -((-spare) / 2);
        const int expected[] = {c.x, centred, c.x - tw};
        EXPECT_EQ(image.Canvas.Font.Name, "Arial");
        EXPECT_EQ(image.Canvas.Font.Size, 7);
        EXPECT_EQ(image.Canvas.Font.Color, FaceColour);
        EXPECT_EQ(image.Canvas.Brush.Color, DarkColour);
        // Font and brush are set even for an unknown alignment, which is why they are checked
        // before this. Leaving here also keeps index 3 away from the three entries of expected.
        if (c.alignment == 3)
        {
            EXPECT_TRUE(image.Canvas.TextLog().empty());
            continue;
        }
        const qv::ui::TextRecord* text = OnlyText(image);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->X, expected[c.alignment]);
        EXPECT_EQ(text->Y, 4);
        EXPECT_EQ(text->FontColor, FaceColour);
        EXPECT_EQ(text->BrushColor, DarkColour);
    }
}

TEST_F(EditorWidgets, ClearscreenFillsAndTheFramedFormsAddABlackEdge)
{
    TPluginEditorWindow& w = *window();
    using Fill = void (TPluginEditorWindow::*)(Image&, Colour);
    struct Case
    {
        const char* name;
        Fill fill;
        bool framed;
    };
    for (const Case& c : {Case{"Clearscreen", &TPluginEditorWindow::Clearscreen, false},
                          Case{"Clearscreen2", &TPluginEditorWindow::Clearscreen2, true},
                          Case{"DrawBox", &TPluginEditorWindow::DrawBox, true}})
    {
        SCOPED_TRACE(c.name);
        Image& image = NewImage(20, 10);
        (w.*c.fill)(image, FaceColour);
        for (const Point p : {Point{0, 0}, Point{19, 9}, Point{19, 0}, Point{0, 9}})
        {
            EXPECT_EQ(At(image, p.X, p.Y), c.framed ? BlackColour : FaceColour);
        }
        // The frame is a single pixel wide, so the fill colour starts again at (1, 1) and still
        // holds at (18, 8).
        EXPECT_EQ(At(image, 1, 1), FaceColour);
        EXPECT_EQ(At(image, 18, 8), FaceColour);
    }
}

TEST(EditorNumericRoutines, LimitAndCurvePower)
{
    struct LimitCase
    {
        float x;
        float expected;
    };
    // NaN compares false with everything, so a limit made of two plain comparisons would let it
    // through; the result has to be 0.
    for (const LimitCase c : {LimitCase{-0.2f, 0.0f}, LimitCase{1.3f, 1.0f},
                              LimitCase{0.5f, 0.5f}, LimitCase{0.0f, 0.0f}, LimitCase{1.0f, 1.0f},
                              LimitCase{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                              LimitCase{-std::numeric_limits<float>::infinity(), 0.0f}})
    {
        EXPECT_EQ(limit(c.x), c.expected) << c.x;
    }
    for (const auto& [base, exponent] :
         {std::pair{0.0f, 2.0f}, std::pair{0.0f, 0.015625f}, std::pair{0.5f, 64.0f},
          std::pair{0.999f, 1.0f}, std::pair{0.25f, 0.5f}})
    {
        // The 0.001 added to the base gives a base of 0 a small positive result: 0 to the power of
        // 2 becomes 0.000001.
        const double expected = std::pow(static_cast<double>(base) + 0.001, exponent);
        // The tolerance scales with the result, because 0.501 to the power of 64 is about 6e-20
        // and any ordinary fixed tolerance would accept 0 for it.
        EXPECT_NEAR(CurvePower(base, exponent), expected, 1e-6 * expected + 1e-30)
            << base << " ^ " << exponent;
        EXPECT_TRUE(std::isfinite(CurvePower(base, exponent)));
    }
}

} // namespace
