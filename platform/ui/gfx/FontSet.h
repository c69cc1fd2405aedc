// The built-in face rendered bilevel by FreeType, with a glyph cache per pixel em and character.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::ui
{

// One rendered character: Advance in whole pixels; the bitmap lies Left pixels right of the pen
// and Top pixels above the baseline. Bits holds Width x Height bytes, 1 where the glyph is set.
struct Glyph
{
    int Advance = 0;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Bits;
};

// The text cell of a size: Ascent pixels above the baseline, Descent below.
struct FontMetrics
{
    int Em = 0;
    int Ascent = 0;
    int Descent = 0;
    int Height() const { return Ascent + Descent; }
};

// Every face name maps to the one built-in face, so a FontSet takes sizes only. Each form owns one,
// with its own FreeType library object; only the font bytes are shared.
class FontSet
{
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // Points to pixels as GDI computes them at 96 dpi: round(size x 96 / 72), at least 1.
    static int EmForSize(int size);

    FontMetrics Metrics(int size) const;
    // A Windows-1252 byte at a size in points; an unknown character has an empty glyph.
    const Glyph& GetGlyph(int size, unsigned char c);
    // The sum of the hinted advances, without kerning.
    int TextWidth(int size, std::string_view text);
    // False when FreeType could not load the face; texts then draw nothing and measure 0.
    bool Ready() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}
