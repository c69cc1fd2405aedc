// A w x h pixel canvas with the drawing state and pixel rules of the platform's canvas.
#pragma once

#include "platform/ui/gfx/Colour.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui
{

class FontSet;

enum class PenStyle : std::uint8_t
{
    Solid,
    Clear
};

enum class BrushStyle : std::uint8_t
{
    Solid,
    Clear
};

struct TPen
{
    Colour Color = kBlack;
    PenStyle Style = PenStyle::Solid;
    int Width = 1;   // stored only: every line is one pixel wide
};

struct TBrush
{
    Colour Color = kWhite;
    BrushStyle Style = BrushStyle::Solid;
};

// Every name maps to the built-in face; Size in points; Style bits are stored only.
struct TFont
{
    std::string Name = "MS Sans Serif";
    int Size = 8;
    Colour Color = kBlack;
    std::uint8_t Style = 0;
};

// One TextOut, kept until later drawing touches its cell.
struct TextRecord
{
    int X = 0;
    int Y = 0;
    Rect Cell;
    std::string Text;
    Colour FontColor = kBlack;
    Colour BrushColor = kWhite;
    bool Opaque = true;
};

// A fixed picture; with Transparent set, pixels of TransparentColor are skipped when drawn.
class Bitmap
{
public:
    Bitmap() = default;
    // Colours row by row in the stored form; missing entries are black.
    Bitmap(int width, int height, std::span<const Colour> colours = {});

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Outside the picture: kInvalidColour.
    Colour Pixel(int x, int y) const;
    void SetPixel(int x, int y, Colour c);

    bool Transparent = false;
    Colour TransparentColor = kBlack;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Colour> colours_;
};

class Canvas;

// Canvas.Pixels(x, y) reads and assigns like the platform's indexed property.
class PixelRef
{
public:
    PixelRef(Canvas& canvas, int x, int y) : canvas_(canvas), x_(x), y_(y) {}
    operator Colour() const;
    PixelRef& operator=(Colour c);

private:
    Canvas& canvas_;
    int x_;
    int y_;
};

class Canvas
{
public:
    // The pixels start white. The font set must outlive the canvas.
    Canvas(int width, int height, FontSet& fonts);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // State persists between calls.
    TPen Pen;
    TBrush Brush;
    TFont Font;
    Point PenPos() const { return penPos_; }

    void MoveTo(int x, int y);
    // From the pen position toward (x, y), excluding (x, y); the pen moves to (x, y).
    void LineTo(int x, int y);
    void FillRect(const Rect& r);
    void FrameRect(const Rect& r);
    void Rectangle(int left, int top, int right, int bottom);
    void Rectangle(const Rect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void Ellipse(int left, int top, int right, int bottom);
    // Counterclockwise on screen from the radial through (x3, y3) to the one through (x4, y4).
    void Pie(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4);
    // Text bytes are Windows-1252. The pen moves to (x + TextWidth(text), y).
    void TextOut(int x, int y, std::string_view text);
    int TextWidth(std::string_view text);
    int TextHeight(std::string_view text);
    void Draw(int x, int y, const Bitmap& picture);

    // Stored colour form; reading outside gives kInvalidColour, writing outside does nothing.
    PixelRef Pixels(int x, int y) { return PixelRef(*this, x, y); }
    Colour Pixels(int x, int y) const;
    void SetPixel(int x, int y, Colour c);

    // Copies a whole canvas with its top-left at (x, y), as composition does.
    void CopyFrom(const Canvas& source, int x, int y);
    // Every operation is limited to the canvas and, while set, to this box.
    void SetClip(const Rect& clip);
    void ResetClip();

    // The bounding box of what changed since the last call; the area is then cleared.
    Rect TakeDirty();
    Rect Dirty() const { return dirty_; }
    const std::vector<TextRecord>& TextLog() const { return texts_; }

    // Pixels as 0xFFRRGGBB, row by row, Width() per row.
    const std::uint32_t* Data() const { return pixels_.data(); }
    std::uint32_t RawPixel(int x, int y) const;
    FontSet& Fonts() const { return *fonts_; }

private:
    void Touch(const Rect& r);
    void Span(int y, int x0, int x1, std::uint32_t pixel);
    void Fill(const Rect& r, std::uint32_t pixel);
    void Border(const Rect& box, std::uint32_t pixel);
    void Plot(int x, int y, std::uint32_t pixel);
    void Line(Point from, Point to, std::uint32_t pixel);
    template <class Inside>
    void Region(const Rect& box, Inside inside);
    void Radial(const Rect& box, long long sx, long long sy);

    int width_;
    int height_;
    FontSet* fonts_;
    std::vector<std::uint32_t> pixels_;
    Rect clip_;
    Rect dirty_;
    Point penPos_;
    std::vector<TextRecord> texts_;
};

}
