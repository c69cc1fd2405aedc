// Point sizes to pixel ems, the text cell and the hinted advances of the built-in face.
#include "platform/ui/gfx/FontSet.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qv::ui;

namespace
{

TEST(FontSet, PointsBecomeAPixelEmAsAt96Dpi)
{
    struct Case
    {
        int size;
        int em;
    };
    // round(size x 96 / 72) worked out by hand.
    const Case cases[] = {{7, 9}, {8, 11}, {9, 12}, {10, 13}, {12, 16}, {1, 1}, {0, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(FontSet::EmForSize(c.size), c.em);
    }
}

TEST(FontSet, CellAtSizeSevenIsEightAboveAndTwoBelow)
{
    FontSet fonts;
    ASSERT_TRUE(fonts.Ready());
    const FontMetrics m = fonts.Metrics(7);
    EXPECT_EQ(m.Em, 9);
    EXPECT_EQ(m.Ascent, 8);
    EXPECT_EQ(m.Descent, 2);
    EXPECT_EQ(m.Height(), 10);
}

TEST(FontSet, WidthOfThePinnedText)
{
    FontSet fonts;
    EXPECT_EQ(fonts.TextWidth(7, "Cutoff 1234.5 Hz"), 73);
    const Glyph& space = fonts.GetGlyph(7, ' ');
    EXPECT_GT(space.Advance, 0);
    EXPECT_EQ(std::count(space.Bits.begin(), space.Bits.end(), 1), 0);
    const Glyph& a = fonts.GetGlyph(7, 'A');
    EXPECT_EQ(a.Bits.size(), static_cast<std::size_t>(a.Width * a.Height));
    EXPECT_LE(a.Top, 8);   // within the ascent
}

TEST(FontSet, HighBytesAreWindows1252)
{
    FontSet fonts;
    // 0x80 is the euro sign in Windows-1252, which the face has; 0x81 is unassigned.
    EXPECT_GT(fonts.GetGlyph(7, 0x80).Bits.size(), 0u);
    EXPECT_GT(fonts.GetGlyph(7, 0xE9).Bits.size(), 0u);
}

}
