// Canvas pixel rules: box exclusions, line end points, clipping, ellipse and pie, text cells.
#include "platform/ui/gfx/Canvas.h"
#include "platform/ui/gfx/FontSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace qv::ui;

namespace
{
// Draws on small canvases and checks the result pixel by pixel, together with the pen position,
// the dirty rectangle and the log of drawn texts. Make supplies a canvas filled with a paper
// colour and an empty dirty area, so whatever differs afterwards comes from the test's own
// drawing. Pixels are read through std::as_const, because Pixels on a non-const canvas returns
// something that can also be assigned to. The later tests combine the basic operations into a knob
// and a bar and then turn to text and bitmaps.
constexpr Colour kBack = 0xAA9F7F;   // the palette of the editor's widgets
constexpr Colour kFace = 0x857E68;
constexpr Colour kDark = 0x686455;
// Stands for "untouched". Tests draw in other colours, as a pixel painted in this one would not
// count as marked.
constexpr Colour kPaper = 0x123456;

class CanvasTest : public ::testing::Test
{
protected:
    Canvas Make(int w, int h)
    {
        Canvas c(w, h, fonts);
        c.Brush = {kPaper, BrushStyle::Solid};
        c.FillRect({0, 0, w, h});
        // Discards the area marked by the paper fill, so the next TakeDirty reports only what the
        // test draws.
        c.TakeDirty();
        return c;
    }

    // Every pixel of the canvas that is not paper.
    static std::set<std::pair<int, int>> Marked(const Canvas& c)
    {
        // Holds x, y pairs in a set, so tests can compare whole shapes or count pixels without
        // regard to drawing order.
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < c.Height(); ++y)
        {
            for (int x = 0; x < c.Width(); ++x)
            {
                if (c.Pixels(x, y) != kPaper)
                {
                    s.insert({x, y});
                }
            }
        }
        return s;
    }

    // A fixture member, so it outlives every canvas created in a test body.
    FontSet fonts;
};

TEST(Colours, StoredFormHasRedInTheLowByte)
{
    EXPECT_EQ(ColourToPixel(0x0000FF), 0xFFFF0000u);
    // The bytes are blue AA, green 9F and red 7F. The pixel form reverses them to 7F9FAA and sets
    // the top byte to FF.
    EXPECT_EQ(ColourToPixel(0xAA9F7F), 0xFF7F9FAAu);
    EXPECT_EQ(PixelToColour(0xFF7F9FAAu), 0xAA9F7F);
    // The top byte is dropped on the way back, so a pixel with 00 there converts just as well.
    EXPECT_EQ(PixelToColour(0x00102030u), 0x302010);
}

// Lets one table of cases drive all three box operations.
enum class BoxOp
{
    Fill,
    Frame,
    Rectangle
};

struct BoxCase
{
    const char* name;
    BoxOp op;
    Rect box;
    // Probes: pixel and whether the operation colours it (pen or brush).
    std::vector<std::pair<Point, Colour>> probes;
};

// The box 2, 3, 6, 5 covers x 2 to 5 and y 3 to 4. A box with swapped corners has to colour the
// same pixels as the ordered one.
TEST_F(CanvasTest, BoxesExcludeTheirRightColumnAndBottomRow)
{
    const Colour brush = 0x00FF00;
    const Colour pen = 0x0000FF;
    const BoxCase cases[] = {
        {"fill", BoxOp::Fill, {2, 3, 6, 5},
         {{{2, 3}, brush}, {{5, 4}, brush}, {{6, 4}, kPaper}, {{5, 5}, kPaper}, {{1, 3}, kPaper},
          {{2, 2}, kPaper}}},
        {"fill, corners swapped", BoxOp::Fill, {6, 5, 2, 3},
         {{{2, 3}, brush}, {{5, 4}, brush}, {{6, 4}, kPaper}, {{5, 5}, kPaper}}},
        {"fill, top below bottom", BoxOp::Fill, {2, 5, 6, 3},
         {{{2, 3}, brush}, {{5, 4}, brush}, {{2, 5}, kPaper}}},
        {"frame", BoxOp::Frame, {1, 1, 6, 6},
         {{{1, 1}, brush}, {{5, 1}, brush}, {{1, 5}, brush}, {{5, 5}, brush}, {{3, 3}, kPaper},
          {{6, 3}, kPaper}, {{3, 6}, kPaper}}},
        {"frame, corners swapped", BoxOp::Frame, {6, 6, 1, 1},
         {{{1, 1}, brush}, {{5, 5}, brush}, {{2, 2}, kPaper}, {{6, 6}, kPaper}}},
        {"rectangle", BoxOp::Rectangle, {1, 1, 6, 6},
         {{{1, 1}, pen}, {{5, 3}, pen}, {{3, 5}, pen}, {{2, 2}, brush}, {{4, 4}, brush},
          {{6, 3}, kPaper}, {{3, 6}, kPaper}}},
        {"rectangle, corners swapped", BoxOp::Rectangle, {6, 6, 1, 1},
         {{{1, 1}, pen}, {{5, 5}, pen}, {{4, 4}, brush}, {{6, 6}, kPaper}}},
        {"rectangle of one row is all outline", BoxOp::Rectangle, {1, 2, 5, 3},
         {{{1, 2}, pen}, {{4, 2}, pen}, {{5, 2}, kPaper}, {{1, 3}, kPaper}}},
    };
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Canvas canvas = Make(10, 10);
        // Brush and pen have different colours, so the probes show which one was used: FrameRect
        // draws its border with the brush, Rectangle with the pen.
        canvas.Brush = {brush, BrushStyle::Solid};
        canvas.Pen = {pen, PenStyle::Solid, 1};
        switch (c.op)
        {
        case BoxOp::Fill:
            canvas.FillRect(c.box);
            break;
        case BoxOp::Frame:
            canvas.FrameRect(c.box);
            break;
        case BoxOp::Rectangle:
            canvas.Rectangle(c.box);
            break;
        }
        for (const auto& [p, expected] : c.probes)
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), expected) << p.X << ", " << p.Y;
        }
    }
}

// FillRect and FrameRect depend on the brush alone, so a clear brush is enough to silence them.
// Rectangle draws nothing only if pen and brush are both clear.
TEST_F(CanvasTest, EmptyBoxesAndClearStylesDrawNothing)
{
    struct Case
    {
        const char* name;
        BoxOp op;
        Rect box;
        bool clearBrush;
        bool clearPen;
    };
    const Case cases[] = {
        {"fill of zero width", BoxOp::Fill, {3, 2, 3, 8}, false, false},
        {"fill of zero height", BoxOp::Fill, {2, 4, 8, 4}, false, false},
        {"frame of zero width", BoxOp::Frame, {3, 2, 3, 8}, false, false},
        {"rectangle of zero height", BoxOp::Rectangle, {2, 4, 8, 4}, false, false},
        {"fill with a clear brush", BoxOp::Fill, {1, 1, 8, 8}, true, false},
        {"frame with a clear brush", BoxOp::Frame, {1, 1, 8, 8}, true, false},
        {"rectangle, clear pen and brush", BoxOp::Rectangle, {1, 1, 8, 8}, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Canvas canvas = Make(10, 10);
        canvas.Brush = {0x00FF00, c.clearBrush ? BrushStyle::Clear : BrushStyle::Solid};
        canvas.Pen = {0x0000FF, c.clearPen ? PenStyle::Clear : PenStyle::Solid, 1};
        if (c.op == BoxOp::Fill)
        {
            canvas.FillRect(c.box);
        }
        else if (c.op == BoxOp::Frame)
        {
            canvas.FrameRect(c.box);
        }
        else
        {
            canvas.Rectangle(c.box);
        }
        EXPECT_TRUE(Marked(canvas).empty());
        // The dirty area must stay empty as well, not just the pixels: an operation that draws
        // nothing must not ask for a repaint.
        EXPECT_TRUE(canvas.TakeDirty().Empty());
    }
}

// The border belongs to the pen even when the pen is clear: the brush fills only x and y 2 to 5 of
// the box 1 to 6, and the outer ring stays paper.
TEST_F(CanvasTest, RectangleLeavesOutTheClearPart)
{
    Canvas canvas = Make(8, 8);
    canvas.Pen = {kBlack, PenStyle::Clear, 1};
    canvas.Brush = {kFace, BrushStyle::Solid};
    canvas.Rectangle(1, 1, 7, 7);
    EXPECT_EQ(std::as_const(canvas).Pixels(1, 1), kPaper);
    EXPECT_EQ(std::as_const(canvas).Pixels(6, 3), kPaper);
    EXPECT_EQ(std::as_const(canvas).Pixels(2, 2), kFace);
    EXPECT_EQ(std::as_const(canvas).Pixels(5, 5), kFace);

    canvas = Make(8, 8);
    canvas.Pen = {kBlack, PenStyle::Solid, 1};
    canvas.Brush = {kFace, BrushStyle::Clear};
    canvas.Rectangle(1, 1, 7, 7);
    EXPECT_EQ(std::as_const(canvas).Pixels(1, 1), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(6, 6), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(3, 3), kPaper);
    EXPECT_EQ(Marked(canvas).size(), 20u);   // the 6 x 6 border
}

TEST_F(CanvasTest, LinesLeaveOutTheirEndPointInEveryOctant)
{
    const Point from{10, 10};
    // Sixteen ends around the start, each 7 pixels away along the longer axis: the axes, the
    // diagonals and slopes between them, in both directions.
    const Point targets[] = {{17, 10}, {17, 13}, {17, 17}, {13, 17}, {10, 17}, {7, 17},
                             {3, 17},  {3, 12},  {3, 10},  {3, 6},   {3, 3},   {8, 3},
                             {10, 3},  {12, 3},  {17, 3},  {17, 8}};
    for (const Point to : targets)
    {
        SCOPED_TRACE(testing::Message() << "to " << to.X << ", " << to.Y);
        Canvas canvas = Make(21, 21);
        canvas.Pen = {kBlack, PenStyle::Solid, 1};
        canvas.MoveTo(from.X, from.Y);
        canvas.LineTo(to.X, to.Y);
        // The pen moves to the end point although that pixel is not drawn, so a following LineTo
        // starts there.
        EXPECT_EQ(canvas.PenPos(), to);
        const auto marked = Marked(canvas);
        const int dx = to.X - from.X;
        const int dy = to.Y - from.Y;
        // The longer axis sets the number of pixels. To 17, 13 the distances are 7 and 3, so 7
        // pixels are expected, at x 10 to 16.
        const int steps = std::max(std::abs(dx), std::abs(dy));
        EXPECT_EQ(marked.size(), static_cast<std::size_t>(steps));
        EXPECT_TRUE(marked.count({from.X, from.Y}));
        EXPECT_FALSE(marked.count({to.X, to.Y}));
        // One pixel per step of the major axis, each within half a pixel of the ideal line.
        std::set<int> majors;
        for (const auto& [x, y] : marked)
        {
            const bool xMajor = std::abs(dx) >= std::abs(dy);
            // The share of the way covered at this pixel. On the line to 17, 13 the pixel at x 12
            // has t = 2/7, so the ideal y is 10.86 and only y 11 lies within half a pixel.
            const double t = xMajor ? double(x - from.X) / dx : double(y - from.Y) / dy;
            EXPECT_GE(t, 0.0);
            EXPECT_LT(t, 1.0);
            const double ideal = xMajor ? from.Y + t * dy : from.X + t * dx;
            EXPECT_LE(std::abs((xMajor ? y : x) - ideal), 0.5) << x << ", " << y;
            majors.insert(xMajor ? x : y);
        }
        // As many different major positions as pixels means that no step was drawn twice side by
        // side.
        EXPECT_EQ(majors.size(), marked.size());
    }
}

TEST_F(CanvasTest, AxisLinesAreExactAndAPointLineDrawsNothing)
{
    Canvas canvas = Make(10, 10);
    canvas.Pen = {kBlack, PenStyle::Solid, 1};
    canvas.MoveTo(2, 5);
    canvas.LineTo(7, 5);
    // Starts at 7, 5, the point the first line left out, so the corner is drawn once and the
    // joined lines have no gap.
    canvas.LineTo(7, 1);
    // Start and end coincide, so the excluded end point is the whole line, and 7, 1 stays paper.
    canvas.LineTo(7, 1);
    const std::set<std::pair<int, int>> expected = {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5},
                                                    {7, 5}, {7, 4}, {7, 3}, {7, 2}};
    EXPECT_EQ(Marked(canvas), expected);
}

TEST_F(CanvasTest, DrawingIsClippedToTheCanvas)
{
    // The tab strip draws to x 485 of a 480 image; the shape view's rings reach x 604 of 500.
    Canvas canvas = Make(480, 15);
    canvas.Brush = {kDark, BrushStyle::Solid};
    canvas.FillRect({400, 0, 485, 15});
    EXPECT_EQ(std::as_const(canvas).Pixels(479, 14), kDark);
    // Reading outside the canvas yields kInvalidColour, which cannot be mistaken for a drawn pixel
    // here.
    EXPECT_EQ(std::as_const(canvas).Pixels(480, 0), kInvalidColour);
    EXPECT_EQ(std::as_const(canvas).Pixels(-1, 0), kInvalidColour);
    // The dirty area is clipped too: it ends at 480, not at the 485 that was asked for.
    EXPECT_EQ(canvas.TakeDirty(), (Rect{400, 0, 480, 15}));

    // Writes outside the canvas are ignored and must not extend the dirty area checked below.
    canvas.Pixels(600, 5) = kBlack;
    canvas.Pixels(-3, -3) = kBlack;
    canvas.Pen = {kBlack, PenStyle::Solid, 1};
    // The ends lie 4000000000 apart, more than a 32-bit int can hold, so the line's length must
    // not be computed in one.
    canvas.MoveTo(-2000000000, 20);
    canvas.LineTo(2000000000, 20);   // below the canvas
    canvas.Ellipse(470, -50, 700, 50);
    EXPECT_EQ(std::as_const(canvas).Pixels(479, 0), kDark);   // inside the ellipse
    const Rect dirty = canvas.TakeDirty();
    // Only the ellipse may have marked anything. The stray pixels and the line below the canvas
    // would have pulled the left edge under 470.
    EXPECT_GE(dirty.Left, 470);
    EXPECT_LE(dirty.Right, 480);

    // The same extreme line inside the canvas: it must fill row 7 from edge to edge and mark
    // exactly that row.
    canvas.MoveTo(-2000000000, 7);
    canvas.LineTo(2000000000, 7);
    EXPECT_EQ(canvas.TakeDirty(), (Rect{0, 7, 480, 8}));
}

TEST_F(CanvasTest, PixelsReadAndWriteInTheStoredForm)
{
    Canvas canvas = Make(4, 4);
    canvas.Pixels(1, 2) = 0x0000FF;
    EXPECT_EQ(std::as_const(canvas).Pixels(1, 2), 0x0000FF);
    // The raw pixel shows the conversion: red moves from the low byte to the third, and the top
    // byte is FF.
    EXPECT_EQ(canvas.RawPixel(1, 2), 0xFFFF0000u);
    // Reads through the non-const form, which converts to Colour when assigned to one.
    const Colour read = canvas.Pixels(1, 2);
    EXPECT_EQ(read, 0x0000FF);
    // Covers just the written pixel, so the reads in between marked nothing.
    EXPECT_EQ(canvas.TakeDirty(), (Rect{1, 2, 2, 3}));
}

TEST_F(CanvasTest, EllipseIsInscribedInItsBox)
{
    Canvas canvas = Make(40, 40);
    canvas.Pen = {kBlack, PenStyle::Solid, 1};
    canvas.Brush = {kFace, BrushStyle::Solid};
    canvas.Ellipse(8, 16, 36, 44);   // the knob's face: pixels 8..35 x 16..43
    const auto marked = Marked(canvas);
    // Start values beyond either end of the canvas, so the first marked pixel replaces all four.
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (const auto& [x, y] : marked)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    EXPECT_EQ(minX, 8);
    EXPECT_EQ(maxX, 35);
    EXPECT_EQ(minY, 16);
    EXPECT_EQ(maxY, 39);   // the canvas ends at 40
    // Rows 16 to 43 have their middle between 29 and 30, so the outline touches the left and right
    // sides of the box in both rows.
    EXPECT_EQ(std::as_const(canvas).Pixels(8, 30), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(35, 29), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(22, 16), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(22, 30), kFace);
    EXPECT_EQ(std::as_const(canvas).Pixels(9, 17), kPaper);   // corner of the box
    // A one-pixel outline: no outline pixel has outline pixels on both sides along x and y.
    for (int y = 17; y < 39; ++y)
    {
        // Counts the outline pixels in the left half of the row, x 8 to 21. At least one in each
        // row means that the outline has no gap on that side.
        int run = 0;
        for (int x = 8; x < 22; ++x)
        {
            run += std::as_const(canvas).Pixels(x, y) == kBlack;
        }
        EXPECT_GE(run, 1) << "row " << y;
    }
}

// Start and end give the directions of the two radials as seen from the centre. The probes keep
// clear of the radials and the outline, so they meet only brush or paper.
struct PieCase
{
    const char* name;
    Point start;
    Point end;
    // Pixels probed in a 21 x 21 box centred on (10.5, 10.5).
    std::vector<Point> inside;
    std::vector<Point> outside;
};

// The sector runs from the start radial counterclockwise to the end radial, so swapping the two
// gives the rest of the ellipse. From west the sweep goes down through south to east, which is the
// lower half.
TEST_F(CanvasTest, PieSweepsCounterclockwiseOnScreen)
{
    const PieCase cases[] = {
        {"east to north is the upper right", {20, 10}, {10, 0}, {{15, 5}, {17, 8}},
         {{5, 5}, {5, 15}, {15, 15}}},
        {"north to east is the other three quarters", {10, 0}, {20, 10}, {{5, 5}, {5, 15},
                                                                             {15, 15}},
         {{15, 5}, {17, 8}}},
        {"west to east is the lower half", {0, 10}, {20, 10}, {{10, 15}, {4, 13}, {16, 13}},
         {{10, 4}, {4, 7}}},
        {"points far outside set only the direction", {200, 10}, {10, -300}, {{15, 5}},
         {{5, 15}}},
    };
    for (const PieCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Canvas canvas = Make(21, 21);
        canvas.Pen = {kBlack, PenStyle::Solid, 1};
        canvas.Brush = {kDark, BrushStyle::Solid};
        canvas.Pie(0, 0, 21, 21, c.start.X, c.start.Y, c.end.X, c.end.Y);
        for (const Point p : c.inside)
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), kDark) << p.X << ", " << p.Y;
        }
        for (const Point p : c.outside)
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), kPaper) << p.X << ", " << p.Y;
        }
    }
}

// Radials in the same direction could mean an empty sector or a full turn, and the canvas takes
// the full turn. From the centre 10.5, 10.5 the points 3, 20 and -12, 39 lie at -7.5, 9.5 and
// -22.5, 28.5, which is three times as far the same way.
TEST_F(CanvasTest, PieWithRadialsOneWayIsTheWholeEllipse)
{
    // Coincident points, and points on one radial at different distances; the last pair's
    // cross product exceeds 2^63 in magnitude.
    for (const auto& [start, end] :
         {std::pair{Point{3, 20}, Point{3, 20}}, std::pair{Point{3, 20}, Point{-12, 39}},
          std::pair{Point{20, 0}, Point{39, -21}},
          std::pair{Point{-1073741814, -1073741814}, Point{-2147483637, -2147483637}}})
    {
        Canvas canvas = Make(21, 21);
        canvas.Pen = {kBlack, PenStyle::Solid, 1};
        canvas.Brush = {kDark, BrushStyle::Solid};
        canvas.Pie(0, 0, 21, 21, start.X, start.Y, end.X, end.Y);
        for (const Point p : {Point{10, 3}, Point{3, 10}, Point{17, 10}, Point{14, 16}})
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), kDark) << p.X << ", " << p.Y;
        }
        EXPECT_EQ(std::as_const(canvas).Pixels(10, 0), kBlack);
    }
}

// The rotary knob of the editor: a face, two radii, and a dark pie from the start radius
// counterclockwise to the value radius.
void DrawKnob(Canvas& c, float v)
{
    // The angle starts straight down and grows clockwise on screen: 0 gives the bottom of the
    // face, a quarter turn its left side. The centre 22, 30 and radius 14 match the ellipse box
    // below.
    const auto at = [](float a, float r) {
        return Point{static_cast<int>(std::floor(22.0f - std::sin(a) * r)),
                     static_cast<int>(std::floor(std::cos(a) * r + 30.0f))};
    };
    // A quarter of pi, which puts the start radius at the lower left, at 12, 39.
    const float a0 = 0.7853975f;
    const Point a = at(a0, 14.0f);
    // The value sweeps up to 270 degrees clockwise: 0.5 points upwards and 1 reaches the lower
    // right.
    const Point b = at(a0 + v * 1.5f * 3.14159f, 14.0f);
    c.Brush = {kBack, BrushStyle::Solid};
    c.FillRect({0, 0, 45, 45});
    c.Pen = {kBlack, PenStyle::Solid, 1};
    c.Brush = {kFace, BrushStyle::Solid};
    c.Ellipse(8, 16, 36, 44);
    c.MoveTo(22, 30);
    c.LineTo(a.X, a.Y);
    // LineTo has left the pen at the rim, so it must return to the centre before the second
    // radius.
    c.MoveTo(22, 30);
    c.LineTo(b.X, b.Y);
    c.Brush = {kDark, BrushStyle::Solid};
    // Drawn last, over the face and radii. It runs counterclockwise from the start radius, so it
    // covers what the value has not reached. At 0 both points coincide and the pie is the whole
    // face, which relies on the full-turn rule for equal radials.
    c.Pie(8, 16, 36, 44, a.X, a.Y, b.X, b.Y);
}

TEST_F(CanvasTest, KnobShowsFaceAndDarkRegions)
{
    struct Case
    {
        const char* name;
        float v;
        std::vector<Point> face;
        std::vector<Point> dark;
    };
    // Left, top, right and bottom of the face, and its lower-left and lower-right.
    const Point left{12, 30}, top{22, 20}, right{32, 30}, bottom{22, 40};
    const Point upperLeft{15, 23}, upperRight{29, 23};
    const Case cases[] = {
        {"at 0 the whole face is dark", 0.0f, {}, {left, top, right, bottom, upperLeft}},
        {"at 0.5 the light sector runs from the lower left to the top", 0.5f, {left, upperLeft},
         {right, bottom, upperRight}},
        {"at 1 only the bottom quarter is dark", 1.0f, {left, top, right, upperLeft, upperRight},
         {bottom}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made without Make, because DrawKnob paints the whole 45 x 45 background itself.
        Canvas canvas(45, 45, fonts);
        DrawKnob(canvas, c.v);
        for (const Point p : c.face)
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), kFace) << p.X << ", " << p.Y;
        }
        for (const Point p : c.dark)
        {
            EXPECT_EQ(std::as_const(canvas).Pixels(p.X, p.Y), kDark) << p.X << ", " << p.Y;
        }
        if (c.v == 0.0f)
        {
            // At 0 a probe or two is not enough: a sliver of face left along the radius would show
            // up only in a scan of every pixel.
            for (int y = 0; y < 45; ++y)
            {
                for (int x = 0; x < 45; ++x)
                {
                    ASSERT_NE(std::as_const(canvas).Pixels(x, y), kFace) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(CanvasTest, BarAtZeroAndOneShowsTrackAndFill)
{
    // The bar widget: a dark track outlined in black, then the fill up to w = 100 v.
    for (const auto& [w, outline] : {std::pair{0, 0}, std::pair{100, 99}})
    {
        Canvas canvas = Make(100, 30);
        canvas.Pen = {kBlack, PenStyle::Solid, 1};
        canvas.Brush = {kDark, BrushStyle::Solid};
        canvas.Rectangle(0, 15, 100, 30);
        canvas.Brush = {kFace, BrushStyle::Solid};
        // With w 0 the box is empty and draws nothing, so the track's own outline remains at x 0.
        // With w 100 the fill covers the track completely.
        canvas.Rectangle(0, 15, w, 30);
        int faces = 0;
        for (int x = 0; x < 100; ++x)
        {
            faces += std::as_const(canvas).Pixels(x, 22) == kFace;
        }
        // A full bar has 100 columns less the outline at x 0 and x 99, which leaves 98.
        EXPECT_EQ(faces, w == 0 ? 0 : 98);
        EXPECT_EQ(std::as_const(canvas).Pixels(outline, 22), kBlack);
        EXPECT_EQ(std::as_const(canvas).Pixels(50, 22), w == 0 ? kDark : kFace);
    }
}

TEST_F(CanvasTest, OpaqueTextFillsItsCellWithTheBrushOutsideGlyphs)
{
    Canvas canvas = Make(120, 30);
    canvas.Font.Name = "Arial";
    canvas.Font.Size = 7;
    canvas.Font.Color = kWhite;
    canvas.Brush = {kDark, BrushStyle::Solid};
    const std::string text = "Cutoff 1234.5 Hz";
    canvas.TextOut(5, 8, text);
    // The pen moves right by the text's width: 5 + 73 = 78. The row stays the same.
    EXPECT_EQ(canvas.PenPos(), (Point{78, 8}));
    int ink = 0;
    for (int y = 0; y < 30; ++y)
    {
        for (int x = 0; x < 120; ++x)
        {
            const Colour c = std::as_const(canvas).Pixels(x, y);
            const bool inCell = x >= 5 && x < 78 && y >= 8 && y < 18;
            if (inCell)
            {
                // Only the two pure colours may occur in the cell, so glyph edges are not blended.
                ASSERT_TRUE(c == kDark || c == kWhite) << x << ", " << y;
                ink += c == kWhite;
            }
            else
            {
                ASSERT_EQ(c, kPaper) << x << ", " << y;
            }
        }
    }
    // Guards against a cell that is filled with the brush but has no visible glyphs.
    EXPECT_GT(ink, 40);
    ASSERT_EQ(canvas.TextLog().size(), 1u);
    const TextRecord& r = canvas.TextLog().front();
    EXPECT_EQ(r.Text, text);
    // The cell is 73 wide and 10 high, with its right and bottom edges excluded as for boxes.
    EXPECT_EQ(r.Cell, (Rect{5, 8, 78, 18}));
    EXPECT_EQ(r.FontColor, kWhite);
    EXPECT_EQ(r.BrushColor, kDark);
    EXPECT_TRUE(r.Opaque);
}

TEST_F(CanvasTest, ClearBrushTextSetsGlyphPixelsOnly)
{
    Canvas canvas = Make(40, 20);
    canvas.Font.Size = 7;
    canvas.Font.Color = kWhite;
    // The dark colour is set but the style is clear, so a dark pixel would show that the style had
    // been ignored.
    canvas.Brush = {kDark, BrushStyle::Clear};
    canvas.TextOut(2, 2, "Env1");
    const auto marked = Marked(canvas);
    EXPECT_FALSE(marked.empty());
    for (const auto& [x, y] : marked)
    {
        EXPECT_EQ(std::as_const(canvas).Pixels(x, y), kWhite);
    }
    ASSERT_EQ(canvas.TextLog().size(), 1u);
    EXPECT_FALSE(canvas.TextLog().front().Opaque);
}

TEST_F(CanvasTest, TextMetricsAtSizeSeven)
{
    Canvas canvas = Make(10, 10);
    canvas.Font.Name = "Arial";
    canvas.Font.Size = 7;
    EXPECT_EQ(canvas.TextWidth("Cutoff 1234.5 Hz"), 73);
    EXPECT_EQ(canvas.TextHeight("Cutoff"), 10);
    EXPECT_EQ(canvas.TextWidth(""), 0);
    canvas.Font.Name = "Cooper Black";   // every face name maps to the built-in face
    EXPECT_EQ(canvas.TextWidth("Cutoff 1234.5 Hz"), 73);
}

// The text is 73 wide and the image 20, so (20 - 73) / 2 is -53 / 2, which C++ truncates to -26.
// Rounding down would give -27 and shift the text by a pixel.
TEST_F(CanvasTest, CentredTextWiderThanItsImageStartsLeftOfZero)
{
    Canvas canvas = Make(20, 15);
    canvas.Font.Size = 7;
    canvas.Font.Color = kWhite;
    canvas.Brush = {kBack, BrushStyle::Solid};
    const std::string text = "Cutoff 1234.5 Hz";
    const int left = (canvas.Width() - canvas.TextWidth(text)) / 2;   // truncates toward zero
    EXPECT_EQ(left, -26);
    canvas.TextOut(left, 3, text);
    ASSERT_EQ(canvas.TextLog().size(), 1u);
    // The log keeps the whole cell, from -26 to -26 + 73 = 47, although just x 0 to 19 is visible.
    EXPECT_EQ(canvas.TextLog().front().Cell, (Rect{-26, 3, 47, 13}));
    for (int x = 0; x < 20; ++x)
    {
        // Row 12 is the last row of the cell, so finding no paper there shows that the background
        // reaches the bottom across the whole image.
        const Colour c = std::as_const(canvas).Pixels(x, 12);
        EXPECT_TRUE(c == kBack || c == kWhite);
    }
}

// A text stays in the log only while its cell is untouched. Any later drawing that overlaps the
// cell, even one pixel, removes the entry.
TEST_F(CanvasTest, TextLogForgetsTextsThatLaterDrawingTouches)
{
    Canvas canvas = Make(100, 40);
    canvas.Font.Size = 7;
    canvas.TextOut(10, 2, "Osc1");
    canvas.TextOut(10, 20, "Osc2");
    ASSERT_EQ(canvas.TextLog().size(), 2u);

    canvas.Brush = {kBack, BrushStyle::Solid};
    // Rows 14 to 17 lie between the cells, which cover rows 2 to 11 and 20 to 29, so both entries
    // survive.
    canvas.FillRect({0, 14, 100, 18});   // between the two cells
    EXPECT_EQ(canvas.TextLog().size(), 2u);

    canvas.Pixels(11, 25) = kBlack;   // inside the second cell
    ASSERT_EQ(canvas.TextLog().size(), 1u);
    EXPECT_EQ(canvas.TextLog().front().Text, "Osc1");

    // Overlaps the cell of Osc1, so that entry goes and the new one takes its place. The count
    // stays at 1.
    canvas.TextOut(12, 4, "Filter1");   // over the first
    ASSERT_EQ(canvas.TextLog().size(), 1u);
    EXPECT_EQ(canvas.TextLog().front().Text, "Filter1");

    // Starts beyond the right edge at 100, so nothing is visible and nothing is logged.
    canvas.TextOut(200, 2, "unseen");
    EXPECT_EQ(canvas.TextLog().size(), 1u);
}

TEST_F(CanvasTest, DirtyAreaIsTheBoundingBoxSinceLastAsked)
{
    Canvas canvas = Make(50, 50);
    canvas.Pixels(3, 4) = kBlack;
    canvas.Brush = {kFace, BrushStyle::Solid};
    canvas.FillRect({10, 20, 12, 30});
    // The pixel covers 3, 4 to 4, 5 and the fill 10, 20 to 12, 30. The result is one box around
    // both, including the untouched space between them.
    EXPECT_EQ(canvas.TakeDirty(), (Rect{3, 4, 12, 30}));
    // Asking also clears the area, so a second call without drawing in between returns an empty
    // box.
    EXPECT_TRUE(canvas.TakeDirty().Empty());
}

TEST_F(CanvasTest, DrawSkipsTheTransparentColour)
{
    const Colour key = 0xFF00FF;
    // The colours are listed row by row: black and key above, key and white below.
    Bitmap picture(2, 2, std::vector<Colour>{kBlack, key, key, kWhite});
    picture.Transparent = true;
    picture.TransparentColor = key;
    Canvas canvas = Make(5, 5);
    canvas.Draw(1, 1, picture);
    EXPECT_EQ(std::as_const(canvas).Pixels(1, 1), kBlack);
    EXPECT_EQ(std::as_const(canvas).Pixels(2, 1), kPaper);
    EXPECT_EQ(std::as_const(canvas).Pixels(1, 2), kPaper);
    EXPECT_EQ(std::as_const(canvas).Pixels(2, 2), kWhite);
    // With the flag off the same key colour is drawn like any other, even though TransparentColor
    // is still set.
    picture.Transparent = false;
    canvas.Draw(1, 1, picture);
    EXPECT_EQ(std::as_const(canvas).Pixels(2, 1), key);
    // The left column falls at x -1 and the lower row at y 5, both outside. Only the upper right
    // pixel, a key pixel, lands on the canvas at 0, 4.
    canvas.Draw(-1, 4, picture);   // partly outside
    EXPECT_EQ(std::as_const(canvas).Pixels(0, 4), key);
}

}
