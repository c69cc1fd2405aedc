// FreeType from memory, hinted for bilevel output, as the face's gasp table asks at small sizes.
#include "platform/ui/gfx/FontSet.h"

#include "platform/ui/gfx/BuiltinFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace qv::ui
{

namespace
{
// Larger sizes are clamped: no drawn text needs them, and glyph bitmaps stay small.
constexpr int kMaxEm = 256;

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes keep their own code.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only 0x80 to 0x9F need the table; the other bytes of Windows-1252 equal their Unicode code
// points. Byte 0x80, for instance, becomes 0x20AC.
char32_t FromCp1252(unsigned char c)
{
    return (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : static_cast<char32_t>(c);
}

// Rounds to the nearest integer, halves upward, for a num that is not negative and a positive den.
int RoundDiv(long num, long den)
{
    return static_cast<int>((num + den / 2) / den);
}
}

// A null face marks a set that could not load. Glyphs are cached by em and byte, and the map keeps
// its elements in place as it grows, so references given out by GetGlyph stay valid while the
// FontSet lives.
struct FontSet::Impl
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The em last set on the face; 0 matches no real em, so the first glyph sets the size.
    int currentEm = 0;
    // The face's cell in font units; these defaults are the face's own values.
    long unitsPerEm = 2048;
    long winAscent = 1854;
    long winDescent = 434;
    std::unordered_map<std::uint32_t, Glyph> glyphs;
    Glyph empty;
};

// A failure leaves the face null instead of throwing; metrics then come from the defaults in Impl.
// FreeType reads the font from the given memory without copying it, so those bytes must outlive
// the face.
FontSet::FontSet() : impl_(std::make_unique<Impl>())
{
    if (FT_Init_FreeType(&impl_->library) != 0)
    {
        impl_->library = nullptr;
        return;
    }
    if (FT_New_Memory_Face(impl_->library, kBuiltinFont, static_cast<FT_Long>(kBuiltinFontSize), 0,
                           &impl_->face) != 0)
    {
        impl_->face = nullptr;
        return;
    }
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(impl_->face, FT_SFNT_OS2)))
    {
        // unitsPerEm is a divisor in Metrics, so it must stay above 0.
        if (impl_->face->units_per_EM > 0)
        {
            impl_->unitsPerEm = impl_->face->units_per_EM;
            impl_->winAscent = os2->usWinAscent;
            impl_->winDescent = os2->usWinDescent;
        }
    }
}

FontSet::~FontSet()
{
    if (impl_->face)
    {
        // The face goes first, because closing the library also destroys the faces it still holds.
        FT_Done_Face(impl_->face);
    }
    if (impl_->library)
    {
        FT_Done_FreeType(impl_->library);
    }
}

// The sign of the size is ignored. Size 8 gives 768 / 72, rounded to 11; size 0 gives 1. The cap
// on points keeps the product small enough for a 32-bit long.
int FontSet::EmForSize(int size)
{
    const long points = std::min(std::abs(static_cast<long>(size)), 100000L);
    return std::clamp(RoundDiv(points * 96, 72), 1, kMaxEm);
}

// Works without a loaded face. With the default values, size 8 has em 11, ascent 10 and descent 2.
FontMetrics FontSet::Metrics(int size) const
{
    FontMetrics m;
    m.Em = EmForSize(size);
    m.Ascent = RoundDiv(impl_->winAscent * m.Em, impl_->unitsPerEm);
    m.Descent = RoundDiv(impl_->winDescent * m.Em, impl_->unitsPerEm);
    return m;
}

bool FontSet::Ready() const
{
    return impl_->face != nullptr;
}

const Glyph& FontSet::GetGlyph(int size, unsigned char c)
{
    if (!impl_->face)
    {
        return impl_->empty;
    }
    const int em = EmForSize(size);
    // The byte fills the low eight bits and the em the bits above: em 11 with byte 65 gives 2881.
    // Sizes that round to the same em share their glyphs.
    const std::uint32_t key = (static_cast<std::uint32_t>(em) << 8) | c;
    if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end())
    {
        return it->second;
    }
    // The entry is made before rendering, so a glyph that fails is cached as it stands and not
    // tried again.
    Glyph& g = impl_->glyphs[key];
    FT_Face face = impl_->face;
    if (impl_->currentEm != em)
    {
        if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(em), static_cast<FT_UInt>(em)) != 0)
        {
            return g;
        }
        impl_->currentEm = em;
    }
    const FT_UInt index = FT_Get_Char_Index(face, FromCp1252(c));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0)
    {
        return g;
    }
    // FreeType gives the advance in 64ths of a pixel; 416, or 6.5 pixels, becomes 7. It is set
    // before rendering, so a character without a bitmap still moves the pen.
    g.Advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
    {
        return g;
    }
    // This bitmap belongs to the face's glyph slot and is replaced by the next load, so its pixels
    // are copied into Bits.
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO)
    {
        return g;
    }
    g.Left = face->glyph->bitmap_left;
    g.Top = face->glyph->bitmap_top;
    g.Width = static_cast<int>(bm.width);
    g.Height = static_cast<int>(bm.rows);
    g.Bits.assign(static_cast<std::size_t>(g.Width) * static_cast<std::size_t>(g.Height), 0);
    for (int y = 0; y < g.Height; ++y)
    {
        const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
        for (int x = 0; x < g.Width; ++x)
        {
            // Eight pixels share a byte, leftmost in the highest bit: x = 10 is mask 0x20 in byte
            // 1. Rows are found by pitch, which may include padding.
            if (row[x >> 3] & (0x80 >> (x & 7)))
            {
                g.Bits[static_cast<std::size_t>(y * g.Width + x)] = 1;
            }
        }
    }
    return g;
}

int FontSet::TextWidth(int size, std::string_view text)
{
    int width = 0;
    for (const char ch : text)
    {
        // Measuring renders and caches the glyphs, so TextOut advances by the same amounts.
        width += GetGlyph(size, static_cast<unsigned char>(ch)).Advance;
    }
    return width;
}

}
