// Colours in their stored form, pixels, and the rectangle and point types of the form layer.
#pragma once

#include <cstdint>

namespace qv::ui
{

// Stored colour form 0x00BBGGRR, red in the low byte; -1 is the invalid colour.
using Colour = std::int32_t;

constexpr Colour kBlack = 0x000000;
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kInvalidColour = -1;

// Pixels in memory are 0xFFRRGGBB: xRGB with the top byte set, opaque on 32-bit ARGB visuals.
constexpr std::uint32_t ColourToPixel(Colour c)
{
    const auto v = static_cast<std::uint32_t>(c);
    return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

constexpr Colour PixelToColour(std::uint32_t p)
{
    return static_cast<Colour>(((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu));
}

struct Point
{
    int X = 0;
    int Y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A box (Left, Top)-(Right, Bottom) covers Left <= x < Right, Top <= y < Bottom.
struct Rect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool Empty() const { return Right <= Left || Bottom <= Top; }
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Corners in either order.
Rect Normalised(const Rect& r);
Rect Intersect(const Rect& a, const Rect& b);
// Bounding box; an empty side does not count.
Rect Union(const Rect& a, const Rect& b);
bool Overlaps(const Rect& a, const Rect& b);

}
