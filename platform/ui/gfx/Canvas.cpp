// Canvas primitives: boxes exclude their right column and bottom row, lines their end point.
#include "platform/ui/gfx/Canvas.h"

#include "platform/ui/gfx/FontSet.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace qv::ui
{

// Draws boxes, lines, ellipses, pies, text and pictures in software into a buffer of pixels. The
// public calls take a colour from Pen, Brush or Font, turn it into a pixel value and pass the
// geometry to Fill, Line, Region or Plot. Writes are limited by clip_, which is kept inside the
// canvas, so the index into pixels_ needs no further bounds test. Written boxes go to Touch, which
// grows dirty_ and drops the text records they overlap. TakeDirty then hands the changed area to
// the caller and starts a new one.
Rect Normalised(const Rect& r)
{
    return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
            std::max(r.Top, r.Bottom)};
}

Rect Intersect(const Rect& a, const Rect& b)
{
    Rect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
           std::min(a.Bottom, b.Bottom)};
    // Every empty result becomes the same zero box, so callers can loop over it or pass it on
    // without meeting negative widths.
    return r.Empty() ? Rect{} : r;
}

Rect Union(const Rect& a, const Rect& b)
{
    // Empty sides are left out because their coordinates would still stretch the bounding box: a
    // fresh dirty_ of all zeros would otherwise pull each union to the origin.
    if (a.Empty())
    {
        return b.Empty() ? Rect{} : b;
    }
    if (b.Empty())
    {
        return a;
    }
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

bool Overlaps(const Rect& a, const Rect& b)
{
    return !Intersect(a, b).Empty();
}

// The sizes are clamped before they are multiplied, which relies on width_ and height_ being
// declared ahead of colours_. Surplus entries in colours are ignored.
Bitmap::Bitmap(int width, int height, std::span<const Colour> colours)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      colours_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), kBlack)
{
    std::copy_n(colours.begin(), std::min(colours.size(), colours_.size()), colours_.begin());
}

Colour Bitmap::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
    {
        return kInvalidColour;
    }
    return colours_[static_cast<std::size_t>(y) * width_ + x];
}

void Bitmap::SetPixel(int x, int y, Colour c)
{
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
    {
        // Drops the top byte, so a stored pixel cannot equal kInvalidColour, which Pixel keeps for
        // positions outside.
        colours_[static_cast<std::size_t>(y) * width_ + x] = c & 0xFFFFFF;
    }
}

PixelRef::operator Colour() const
{
    // The cast selects the const overload that returns a Colour; the non-const one would only
    // build another PixelRef.
    return static_cast<const Canvas&>(canvas_).Pixels(x_, y_);
}

PixelRef& PixelRef::operator=(Colour c)
{
    canvas_.SetPixel(x_, y_, c);
    return *this;
}

// Negative sizes become 0, giving an empty buffer and an empty clip box, so drawing then changes
// nothing. The font set is only pointed to, not owned.
Canvas::Canvas(int width, int height, FontSet& fonts)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), fonts_(&fonts),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_),
              ColourToPixel(kWhite)),
      clip_{0, 0, width_, height_}
{
}

std::uint32_t Canvas::RawPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
    {
        // Real pixels have their top byte set, so 0 cannot be mistaken for one.
        return 0;
    }
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

Colour Canvas::Pixels(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
    {
        return kInvalidColour;
    }
    return PixelToColour(RawPixel(x, y));
}

void Canvas::SetPixel(int x, int y, Colour c)
{
    Plot(x, y, ColourToPixel(c));
}

void Canvas::SetClip(const Rect& clip)
{
    // Cutting the box to the canvas here is what lets Plot and Fill test clip_ alone. A box wholly
    // outside gives an empty clip, and nothing is drawn until it is changed.
    clip_ = Intersect(Normalised(clip), Rect{0, 0, width_, height_});
}

void Canvas::ResetClip()
{
    clip_ = {0, 0, width_, height_};
}

Rect Canvas::TakeDirty()
{
    const Rect r = dirty_;
    dirty_ = {};
    return r;
}

// Must follow each write to pixels_, with a box already clipped. An empty box returns early, so a
// fully clipped operation leaves both the dirty area and the text records alone.
void Canvas::Touch(const Rect& r)
{
    if (r.Empty())
    {
        return;
    }
    dirty_ = Union(dirty_, r);
    if (!texts_.empty())
    {
        std::erase_if(texts_, [&](const TextRecord& t) { return Overlaps(t.Cell, r); });
    }
}

void Canvas::Span(int y, int x0, int x1, std::uint32_t pixel)
{
    if (y < clip_.Top || y >= clip_.Bottom)
    {
        return;
    }
    x0 = std::max(x0, clip_.Left);
    x1 = std::min(x1, clip_.Right);
    if (x0 >= x1)
    {
        return;
    }
    std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + x0, x1 - x0, pixel);
    Touch({x0, y, x1, y + 1});
}

void Canvas::Fill(const Rect& r, std::uint32_t pixel)
{
    // Clipping comes first, so the box may lie partly or wholly outside; an empty result skips the
    // loop and is ignored by Touch.
    const Rect c = Intersect(r, clip_);
    for (int y = c.Top; y < c.Bottom; ++y)
    {
        std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_ + c.Left, c.Width(),
                    pixel);
    }
    Touch(c);
}

void Canvas::Plot(int x, int y, std::uint32_t pixel)
{
    if (clip_.Contains(x, y))
    {
        pixels_[static_cast<std::size_t>(y) * width_ + x] = pixel;
        Touch({x, y, x + 1, y + 1});
    }
}

void Canvas::MoveTo(int x, int y)
{
    penPos_ = {x, y};
}

// Midpoint pixels along the major axis, end point excluded. Only steps whose major coordinate
// lies in the clip box are walked, so far-away points cost nothing.
void Canvas::Line(Point from, Point to, std::uint32_t pixel)
{
    // Widened before subtracting, since the difference of two int coordinates may not fit an int.
    const long long dx = static_cast<long long>(to.X) - from.X;
    const long long dy = static_cast<long long>(to.Y) - from.Y;
    const long long n = std::max(std::llabs(dx), std::llabs(dy));
    if (n == 0)
    {
        return;
    }
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long major0 = xMajor ? from.X : from.Y;
    const long long minor0 = xMajor ? from.Y : from.X;
    const long long step = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const long long dMinor = xMajor ? dy : dx;
    const long long lo = xMajor ? clip_.Left : clip_.Top;
    const long long hi = xMajor ? clip_.Right : clip_.Bottom;
    // Solves lo <= major0 + i * step < hi for i. Going right from 5 with a clip of 0 to 10 gives i
    // from -5 up to 5; going left gives -4 up to 6. The next two lines then keep i between 0 and
    // n, which also leaves out the end point.
    long long first = step > 0 ? lo - major0 : major0 - hi + 1;
    long long last = step > 0 ? hi - major0 : major0 - lo + 1;
    first = std::max(first, 0LL);
    last = std::min(last, n);
    const long long absMinor = std::llabs(dMinor);
    const long long minorStep = dMinor >= 0 ? 1 : -1;
    for (long long i = first; i < last; ++i)
    {
        const long long major = major0 + i * step;
        // Rounds i * absMinor / n to the nearest integer, a half going toward the end point. From
        // (0, 0) to (4, 2), n is 4 and absMinor 2, so i = 0 to 3 gives minor offsets 0, 1, 1, 2.
        const long long minor = minor0 + minorStep * ((2 * i * absMinor + n) / (2 * n));
        const long long x = xMajor ? major : minor;
        const long long y = xMajor ? minor : major;
        // The loop bounds cover the major axis only, so the minor one is tested here, in 64 bits,
        // before the casts to int.
        if (x >= clip_.Left && x < clip_.Right && y >= clip_.Top && y < clip_.Bottom)
        {
            Plot(static_cast<int>(x), static_cast<int>(y), pixel);
        }
    }
}

void Canvas::LineTo(int x, int y)
{
    const Point from = penPos_;
    // The pen moves even when the style is Clear and no pixel is drawn. The old position is saved
    // first because it is the start of the line.
    penPos_ = {x, y};
    if (Pen.Style == PenStyle::Solid)
    {
        Line(from, {x, y}, ColourToPixel(Pen.Color));
    }
}

void Canvas::FillRect(const Rect& r)
{
    if (Brush.Style == BrushStyle::Solid)
    {
        Fill(Normalised(r), ColourToPixel(Brush.Color));
    }
}

// The four sides overlap at the corners, which is harmless as they share one pixel value. The box
// must not be empty, since sides built from an empty box could still cover pixels; both callers
// check this.
void Canvas::Border(const Rect& b, std::uint32_t pixel)
{
    Fill({b.Left, b.Top, b.Right, b.Top + 1}, pixel);
    Fill({b.Left, b.Bottom - 1, b.Right, b.Bottom}, pixel);
    Fill({b.Left, b.Top, b.Left + 1, b.Bottom}, pixel);
    Fill({b.Right - 1, b.Top, b.Right, b.Bottom}, pixel);
}

// Uses the brush colour, not the pen, for its one-pixel frame.
void Canvas::FrameRect(const Rect& r)
{
    const Rect b = Normalised(r);
    if (Brush.Style == BrushStyle::Solid && !b.Empty())
    {
        Border(b, ColourToPixel(Brush.Color));
    }
}

void Canvas::Rectangle(int left, int top, int right, int bottom)
{
    const Rect b = Normalised({left, top, right, bottom});
    if (b.Empty())
    {
        return;
    }
    if (Brush.Style == BrushStyle::Solid)
    {
        // The interior leaves out the border ring whatever the pen style, so with a Clear pen that
        // ring keeps its old pixels. A box one or two pixels wide or high has no interior, and
        // Fill ignores it.
        Fill({b.Left + 1, b.Top + 1, b.Right - 1, b.Bottom - 1}, ColourToPixel(Brush.Color));
    }
    if (Pen.Style == PenStyle::Solid)
    {
        Border(b, ColourToPixel(Pen.Color));
    }
}

// Paints the pixels of a box for which inside(x, y) holds: those with a 4-neighbour outside
// form the one-pixel pen outline, the others the brush interior.
template <class Inside>
void Canvas::Region(const Rect& box, Inside inside)
{
    const Rect area = Intersect(box, clip_);
    const bool pen = Pen.Style == PenStyle::Solid;
    const bool brush = Brush.Style == BrushStyle::Solid;
    const std::uint32_t penPixel = ColourToPixel(Pen.Color);
    const std::uint32_t brushPixel = ColourToPixel(Brush.Color);
    for (int y = area.Top; y < area.Bottom; ++y)
    {
        for (int x = area.Left; x < area.Right; ++x)
        {
            if (!inside(x, y))
            {
                continue;
            }
            // Neighbours are tested against the shape, not the clip box, so clipping does not
            // create a false outline along its edge.
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) ||
                              !inside(x, y + 1);
            if (edge && pen)
            {
                Plot(x, y, penPixel);
            }
            else if (brush)
            {
                // Edge pixels come here too when the pen is Clear, so the brush then fills the
                // whole shape.
                Plot(x, y, brushPixel);
            }
        }
    }
}

namespace
{
// The ellipse inscribed in a box, tested at pixel centres. Coordinates are doubled so that the
// centre and the half-axes are integers.
struct EllipseTest
{
    // In doubled units the full width and height serve as the half-axes, and sumX, sumY is the
    // centre. For the box (0, 0)-(4, 4) all four values are 4.
    explicit EllipseTest(const Rect& b)
        : sumX(static_cast<double>(b.Left) + b.Right), sumY(static_cast<double>(b.Top) + b.Bottom),
          a(static_cast<double>(b.Right) - b.Left), c(static_cast<double>(b.Bottom) - b.Top)
    {
    }
    double U(int x) const { return 2.0 * x + 1.0 - sumX; }
    double V(int y) const { return 2.0 * y + 1.0 - sumY; }
    bool operator()(int x, int y) const
    {
        const double u = U(x);
        const double v = V(y);
        // The ellipse equation multiplied out, so no division is needed. In a 4 x 4 box, pixel (0,
        // 0) has u = v = -3 and 288 > 256, so it is outside; pixel (1, 0) gives 160 and is inside.
        // Points exactly on the curve count as inside.
        return u * u * c * c + v * v * a * a <= a * a * c * c;
    }
    double sumX, sumY, a, c;
};

// Brings an angle into one turn counted from 0, so -pi/2 becomes 3pi/2. fmod keeps the sign of its
// argument, hence the correction for negative results.
double Turn(double angle)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double t = std::fmod(angle, kTwoPi);
    return t < 0.0 ? t + kTwoPi : t;
}

// The exact product of two 64-bit integers as a signed 128-bit value in two halves: 32-bit
// targets have no 128-bit integer type. Compares in the order of the values.
struct WideProduct
{
    // The order of the members matters: the default comparison looks at the signed high half first
    // and at the unsigned low half only when the high halves are equal.
    std::int64_t high;
    std::uint64_t low;
    friend auto operator<=>(const WideProduct&, const WideProduct&) = default;
};

// Multiplies the magnitudes as 32-bit halves, adds the four partial products with their carries,
// and applies the sign at the end.
WideProduct Product(long long a, long long b)
{
    const bool negative = (a < 0) != (b < 0);
    // Magnitudes as unsigned values: exact also for the most negative value.
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    const std::uint64_t x = a < 0 ? 0 - ua : ua;
    const std::uint64_t y = b < 0 ? 0 - ub : ub;
    const std::uint64_t x0 = x & 0xFFFFFFFFu;
    const std::uint64_t x1 = x >> 32;
    const std::uint64_t y0 = y & 0xFFFFFFFFu;
    const std::uint64_t y1 = y >> 32;
    const std::uint64_t p00 = x0 * y0;
    // Sums three values below 2^32, so it cannot overflow; its upper half is the carry into high.
    const std::uint64_t middle = (p00 >> 32) + (x1 * y0 & 0xFFFFFFFFu) + (x0 * y1 & 0xFFFFFFFFu);
    std::uint64_t low = (middle << 32) | (p00 & 0xFFFFFFFFu);
    std::uint64_t high = x1 * y1 + (x1 * y0 >> 32) + (x0 * y1 >> 32) + (middle >> 32);
    if (negative)
    {
        // Two's complement of the 128-bit magnitude.
        low = ~low + 1;
        // The added 1 carries into the high half only when the low half wrapped to 0. A zero
        // product with one negative factor thus still comes out as plain zero, which the equality
        // test in Pie needs.
        high = ~high + (low == 0 ? 1 : 0);
    }
    return {static_cast<std::int64_t>(high), low};
}
}

void Canvas::Ellipse(int left, int top, int right, int bottom)
{
    const Rect b = Normalised({left, top, right, bottom});
    if (!b.Empty())
    {
        Region(b, EllipseTest(b));
    }
}

// The radius along a direction given in doubled units (y up), from the centre pixel to the
// ellipse, end point included.
void Canvas::Radial(const Rect& box, long long sx, long long sy)
{
    if (Pen.Style != PenStyle::Solid || (sx == 0 && sy == 0))
    {
        return;
    }
    const EllipseTest e(box);
    // Scales the direction so that its end lies on the ellipse, where (x/a)^2 + (y/c)^2 = 1. The
    // early return for a zero direction keeps this from dividing by zero.
    const double k = 1.0 / std::sqrt((sx / e.a) * (sx / e.a) + (sy / e.c) * (sy / e.c));
    const double ex = (k * static_cast<double>(sx) + e.sumX) / 2.0;
    const double ey = (-k * static_cast<double>(sy) + e.sumY) / 2.0;
    const Point centre{static_cast<int>(std::floor(e.sumX / 2.0)),
                       static_cast<int>(std::floor(e.sumY / 2.0))};
    // The curve can touch the excluded right or bottom edge: in a box from 0 to 10, the direction
    // (10, 0) gives ex = 10, which is clamped to column 9.
    const Point end{std::clamp(static_cast<int>(std::floor(ex)), box.Left, box.Right - 1),
                    std::clamp(static_cast<int>(std::floor(ey)), box.Top, box.Bottom - 1)};
    const std::uint32_t pixel = ColourToPixel(Pen.Color);
    Line(centre, end, pixel);
    // Line leaves out its end point, so it is set here; this also draws the single pixel when
    // centre and end coincide.
    Plot(end.X, end.Y, pixel);
}

// Two radials with the same direction, or one through the exact centre, select the whole ellipse
// plus the start radial. Otherwise the shape is the set of ellipse pixels whose angle lies within
// the sweep. For the box (0, 0)-(10, 10) with points (10, 5) and (5, 0), start is 0 and sweep
// pi/2, the upper right quarter.
void Canvas::Pie(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4)
{
    const Rect b = Normalised({left, top, right, bottom});
    if (b.Empty())
    {
        return;
    }
    const EllipseTest e(b);
    // Radial directions in doubled units with y pointing up, as angles are seen on screen.
    const long long sx = 2LL * x3 - (static_cast<long long>(b.Left) + b.Right);
    const long long sy = (static_cast<long long>(b.Top) + b.Bottom) - 2LL * y3;
    const long long ex = 2LL * x4 - (static_cast<long long>(b.Left) + b.Right);
    const long long ey = (static_cast<long long>(b.Top) + b.Bottom) - 2LL * y4;
    const bool degenerate = (sx == 0 && sy == 0) || (ex == 0 && ey == 0);
    // Exact: the doubled coordinates can exceed 2^32, their products 2^63. The directions are
    // the same when the cross product is 0 and the dot product positive.
    const bool parallel = Product(sx, ey) == Product(sy, ex);
    // The dot product sx * ex + sy * ey is positive exactly when sx * ex > -sy * ey, so two
    // products are compared and no 128-bit sum is needed.
    const bool forward = Product(sx, ex) > Product(-sy, ey);
    const bool sameWay = degenerate || (parallel && forward);
    if (sameWay)
    {
        Region(b, e);
        Radial(b, sx, sy);
        return;
    }
    const double start = std::atan2(static_cast<double>(sy), static_cast<double>(sx));
    const double sweep = Turn(std::atan2(static_cast<double>(ey), static_cast<double>(ex)) - start);
    Region(b, [&](int x, int y) {
        if (!e(x, y))
        {
            return false;
        }
        const double u = e.U(x);
        const double v = -e.V(y);
        // The centre has no angle of its own and is always included. Other pixels are measured
        // counterclockwise from start, so a sweep that crosses the angle 0 needs no special case.
        return (u == 0.0 && v == 0.0) || Turn(std::atan2(v, u) - start) <= sweep;
    });
}

int Canvas::TextWidth(std::string_view text)
{
    return fonts_->TextWidth(Font.Size, text);
}

int Canvas::TextHeight(std::string_view)
{
    return fonts_->Metrics(Font.Size).Height();
}

// The position (x, y) is the top left of the text cell, with the baseline m.Ascent rows below y. A
// solid brush fills the cell before the glyphs are drawn; with a Clear brush only the ink changes
// pixels.
void Canvas::TextOut(int x, int y, std::string_view text)
{
    const FontMetrics m = fonts_->Metrics(Font.Size);
    const int width = TextWidth(text);
    const Rect cell{x, y, x + width, y + m.Height()};
    const bool opaque = Brush.Style == BrushStyle::Solid;
    if (opaque)
    {
        Fill(cell, ColourToPixel(Brush.Color));
    }
    const std::uint32_t ink = ColourToPixel(Font.Color);
    int pen = x;
    for (const char ch : text)
    {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed.
        const Glyph& g = fonts_->GetGlyph(Font.Size, static_cast<unsigned char>(ch));
        const int gx = pen + g.Left;
        const int gy = y + m.Ascent - g.Top;
        for (int row = 0; row < g.Height; ++row)
        {
            for (int col = 0; col < g.Width; ++col)
            {
                if (g.Bits[static_cast<std::size_t>(row * g.Width + col)])
                {
                    Plot(gx + col, gy + row, ink);
                }
            }
        }
        pen += g.Advance;
    }
    penPos_ = {x + width, y};
    // A text that cannot be seen, or an empty one, has nothing to read back.
    if (!text.empty() && Overlaps(cell, {0, 0, width_, height_}))
    {
        // With a Clear brush, Plot drops only the records hit by ink, so older texts under the
        // blank parts of the cell are removed here. The new record is added after all drawing, as
        // its own ink would otherwise erase it through Touch.
        std::erase_if(texts_, [&](const TextRecord& t) { return Overlaps(t.Cell, cell); });
        texts_.push_back({x, y, cell, std::string(text), Font.Color, Brush.Color, opaque});
    }
}

void Canvas::Draw(int x, int y, const Bitmap& picture)
{
    for (int row = 0; row < picture.Height(); ++row)
    {
        for (int col = 0; col < picture.Width(); ++col)
        {
            const Colour c = picture.Pixel(col, row);
            // TransparentColor is masked in the same way as SetPixel masks stored colours, so that
            // the two can match. Skipped pixels stay out of the dirty area and leave text records
            // in place.
            if (!picture.Transparent || c != (picture.TransparentColor & 0xFFFFFF))
            {
                Plot(x + col, y + row, ColourToPixel(c));
            }
        }
    }
}

void Canvas::CopyFrom(const Canvas& source, int x, int y)
{
    const Rect area = Intersect({x, y, x + source.width_, y + source.height_}, clip_);
    for (int row = area.Top; row < area.Bottom; ++row)
    {
        // Subtracting (x, y) turns a target position into a source position: with x = -3, target
        // column 0 reads source column 3.
        const auto from = source.pixels_.begin() +
                          static_cast<std::ptrdiff_t>(row - y) * source.width_ + (area.Left - x);
        std::copy_n(from, area.Width(),
                    pixels_.begin() + static_cast<std::ptrdiff_t>(row) * width_ + area.Left);
    }
    // Only pixels are copied. The target loses the text records under the area and does not take
    // over those of the source.
    Touch(area);
}

}
