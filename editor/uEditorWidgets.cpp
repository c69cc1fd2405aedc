// The editor's drawing primitives and widgets: fills, text, knob, bars and value boxes.
#include "editor/uEditor.h"

#include "plugin/engine/NumericRoutines.h"

#include <cmath>

using qv::ui::BrushStyle;
using qv::ui::Canvas;
using qv::ui::Colour;
using qv::ui::Image;
using qv::ui::PenStyle;
using qv::ui::Point;

namespace
{

// Paints the editor's widgets straight onto image canvases, from plain fills up to knobs, bars and
// boxes. The layers build on each other: the boxes named after a kind of option look up a text
// with NameOf and hand it to DBox or OneLineBox, which clear the image and write through Printf2.
// Knobs and sliders read their value from ParamCopy at the time of drawing, so the mirror must be
// up to date before the call. Pen, brush and font stay on the canvas after each call, so every
// painter sets what it needs before it draws.
constexpr double kDialStart = 0.7853975;   // radians; the scale turns 270 degrees from here
constexpr double kDialEnd = 5.4977825;
// The sweep has to agree with the end tick: 0.7853975 + 4.712385 = 5.4977825, which is kDialEnd.
// Changing one of the three alone would move value 1 off its tick.
constexpr double kDialSpan = 1.5 * 3.14159;
constexpr int kDialCentreX = 22;
constexpr int kDialCentreY = 30;
constexpr int kBarWidth = 100;
constexpr int kBoxFieldWidth = 45;

// A point at angle a (radians, clockwise from straight down) and radius r around the knob's centre.
Point DialPoint(double a, double r)
{
    // Subtracting the sine makes growing angles run clockwise, as y grows downwards. At kDialStart
    // with radius 14 both offsets are about 9.9, which gives the point (12, 39), below and to the
    // left of the centre.
    return {FastFloor(static_cast<float>(kDialCentreX - std::sin(a) * r)),
            FastFloor(static_cast<float>(std::cos(a) * r + kDialCentreY))};
}

void Line(Canvas& c, Point from, Point to)
{
    c.MoveTo(from.X, from.Y);
    c.LineTo(to.X, to.Y);
}

} // namespace

float limit(float x)
{
    // Written as a negation because every comparison with NaN is false: a plain x < 0 would let
    // NaN through to the return below.
    if (!(x >= 0.0f))
    {
        return 0.0f;
    }
    return x > 1.0f ? 1.0f : x;
}

float CurvePower(float base, float exponent)
{
    // The offset keeps base 0 finite: with exponent 1 it gives 0.001, and base 1 gives 1.001, so
    // results can lie slightly above 1. A base below -0.001 has no real logarithm and gives NaN.
    return static_cast<float>(std::exp(static_cast<double>(exponent) *
                                       std::log(static_cast<double>(base) + 0.001)));
}

void TPluginEditorWindow::Clearscreen(Image& image, Colour colour)
{
    Canvas& c = image.Canvas;
    c.Brush = {colour, BrushStyle::Solid};
    c.FillRect({0, 0, c.Width(), c.Height()});
}

void TPluginEditorWindow::Clearscreen2(Image& image, Colour colour)
{
    Clearscreen(image, colour);
    Canvas& c = image.Canvas;
    // FrameRect draws with the brush, not the pen, so the brush has to turn black after the fill.
    c.Brush = {BlackColour, BrushStyle::Solid};
    c.FrameRect({0, 0, c.Width(), c.Height()});
}

void TPluginEditorWindow::DrawBox(Image& image, Colour colour)
{
    Clearscreen2(image, colour);
}

void TPluginEditorWindow::Printf2(Image& image, Colour fontColour, Colour background, int size,
                                  int x, int y, std::string_view text, int alignment)
{
    Canvas& c = image.Canvas;
    c.Font.Name = kTextFace;
    c.Font.Size = size;
    c.Font.Color = fontColour;
    c.Font.Style = 0;
    c.Brush = {background, BrushStyle::Solid};
    // The width depends on the font, so it is measured only after face, size and style are set.
    const int w = c.TextWidth(text);
    switch (alignment)
    {
    case kAlignLeft:
        c.TextOut(x, y, text);
        break;
    case kAlignCentre:
        // Centring uses the whole canvas and ignores x: a text 30 wide on an image 100 wide starts
        // at 35. A text wider than the image starts at a negative x and loses both ends.
        c.TextOut((c.Width() - w) / 2, y, text);
        break;
    case kAlignRight:
        c.TextOut(x - w, y, text);
        break;
    default:
        break;
    }
}

void TPluginEditorWindow::DrawDial3(Image& image, int parameter, std::string_view caption,
                                    std::string_view valueText)
{
    const float v = ParamCopy[parameter];
    Canvas& c = image.Canvas;
    Clearscreen(image, BackColour);

    c.Pen = {WhiteColour, PenStyle::Solid, 1};
    Line(c, DialPoint(kDialStart, 15), DialPoint(kDialStart, 20));
    Line(c, DialPoint(kDialEnd, 15), DialPoint(kDialEnd, 20));

    c.Pen = {BlackColour, PenStyle::Solid, 1};
    c.Brush = {FaceColour, BrushStyle::Solid};
    // The box is 28 x 28 around (22, 30), so its radius of 14 matches the points computed below,
    // and the ticks from 15 to 20 stay outside the knob.
    c.Ellipse(8, 16, 36, 44);

    const Point a = DialPoint(kDialStart, 14);
    // The value is not limited here. 0 lies on the start tick, 0.5 points straight up and 1 lies
    // on the end tick.
    const Point b = DialPoint(kDialStart + static_cast<double>(v) * kDialSpan, 14);
    const Point centre{kDialCentreX, kDialCentreY};
    Line(c, centre, a);
    Line(c, centre, b);
    // Counterclockwise from the start to the value: what the value has not reached is dark.
    c.Brush = {DarkColour, BrushStyle::Solid};
    // The pie runs from the start through the bottom: at value 1 it covers just the lower quarter,
    // at 0.5 it covers 225 degrees.
    c.Pie(8, 16, 36, 44, a.X, a.Y, b.X, b.Y);

    // Dragging belongs to the window, not to one knob, so any knob redrawn while it is 1 shows its
    // value in place of its caption.
    Printf2(image, WhiteColour, BackColour, kTextSize, 0, 3, Dragging == 1 ? valueText : caption,
            kAlignCentre);
}

void TPluginEditorWindow::DrawBar(Image& image, int w, std::string_view text)
{
    Canvas& c = image.Canvas;
    Clearscreen(image, BackColour);
    c.Pen = {BlackColour, PenStyle::Solid, 1};
    c.Brush = {DarkColour, BrushStyle::Solid};
    c.Rectangle(0, 15, kBarWidth, 30);
    c.Brush = {FaceColour, BrushStyle::Solid};
    // Drawn over the full dark bar, so the order matters; what stays dark to the right of w is the
    // part not reached.
    c.Rectangle(0, 15, w, 30);
    Printf2(image, WhiteColour, BackColour, kTextSize, 0, 2, text, kAlignCentre);
}

void TPluginEditorWindow::DrawHSlider4(Image& image, int parameter, std::string_view caption,
                                       std::string_view valueText)
{
    const float v = ParamCopy[parameter];
    // The value becomes whole pixels of the 100 wide bar: 0.25 fills 25.
    DrawBar(image, FastFloor(static_cast<float>(kBarWidth * v)),
            Dragging == 1 ? valueText : caption);
}

void TPluginEditorWindow::DrawGSlider2(Image& image, int position)
{
    // The position is already in pixels, and the caption stays the same during a drag.
    DrawBar(image, position, "Control");
}

void TPluginEditorWindow::DBox(Image& image, std::string_view valueText, std::string_view caption)
{
    Canvas& c = image.Canvas;
    Clearscreen(image, BackColour);
    c.Pen = {BlackColour, PenStyle::Solid, 1};
    c.Brush = {DarkColour, BrushStyle::Solid};
    c.Rectangle(0, 15, kBoxFieldWidth, 30);
    // Centred on the image, not on the field, so the text sits in the middle of the field when the
    // image is 45 wide.
    Printf2(image, WhiteColour, DarkColour, kTextSize, 0, 17, valueText, kAlignCentre);
    Printf2(image, WhiteColour, BackColour, kTextSize, 0, 2, caption, kAlignCentre);
}

void TPluginEditorWindow::GenBox2(Image& image, std::string_view valueText,
                                  std::string_view caption)
{
    DBox(image, valueText, caption);
}

void TPluginEditorWindow::OneLineBox(Image& image, std::string_view text)
{
    Clearscreen2(image, FaceColour);
    Printf2(image, WhiteColour, FaceColour, kTextSize, 0, 1, text, kAlignCentre);
}

void TPluginEditorWindow::GenBox(Image& image, std::string_view text)
{
    OneLineBox(image, text);
}

void TPluginEditorWindow::EnvBox1(Image& image, int index)
{
    OneLineBox(image, NameOf(EnvSourceNames, index));
}

void TPluginEditorWindow::LFOBox1(Image& image, int index)
{
    OneLineBox(image, NameOf(LfoSourceNames, index));
}

void TPluginEditorWindow::RangeBox(Image& image, int index)
{
    OneLineBox(image, NameOf(RangeNames, index));
}

void TPluginEditorWindow::OnOffBox(Image& image, int index)
{
    // NameOf bounds the index, so any number above 1 reads "On".
    OneLineBox(image, NameOf(OnOffNames, index));
}

void TPluginEditorWindow::LFOBox2(Image& image, int index)
{
    DBox(image, NameOf(LfoSourceNames, index), "LFO");
}

void TPluginEditorWindow::FMBox(Image& image, int index)
{
    DBox(image, NameOf(FmSourceNames, index), "FM");
}

void TPluginEditorWindow::TypeBox(Image& image, int index)
{
    DBox(image, NameOf(WaveNames, index), "Type");
}

void TPluginEditorWindow::FilterBox(Image& image, int index)
{
    DBox(image, NameOf(FilterShortNames, index), "Type");
}

void TPluginEditorWindow::EnvBox2(Image& image, int index, std::string_view caption)
{
    DBox(image, NameOf(EnvSourceNames, index), caption);
}

void TPluginEditorWindow::PDBox(Image& image, int index, std::string_view caption)
{
    DBox(image, NameOf(KeymapNames, index), caption);
}

void TPluginEditorWindow::SeqBox(Image& image, int index, std::string_view caption)
{
    DBox(image, NameOf(SeqNames, index), caption);
}
