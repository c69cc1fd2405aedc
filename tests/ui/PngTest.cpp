// The test dump writer: check values of its checksums and a decoded file.
#include "platform/ui/headless/Png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qv::ui;

namespace
{

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(Png, ChecksumsMatchTheirPublishedCheckValues)
{
    const std::string digits = "123456789";
    const auto* d = reinterpret_cast<const std::uint8_t*>(digits.data());
    EXPECT_EQ(Crc32(d, digits.size()), 0xCBF43926u);
    const std::string word = "Wikipedia";
    EXPECT_EQ(Adler32(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()),
              0x11E60398u);
}

TEST(Png, StoredBlocksHoldTheRowsUnchanged)
{
    const std::uint32_t pixels[] = {0xFF102030u, 0xFFA0B0C0u, 0xFF000000u,
                                    0xFFFFFFFFu, 0xFF010203u, 0xFF7F9FAAu};
    const std::vector<std::uint8_t> png = EncodePng(pixels, 2, 2, 3);   // stride 3 skips one
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8), 0);
    // IHDR: length 13, then width, height, depth 8, colour type 2.
    EXPECT_EQ(Be32(png, 8), 13u);
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(Be32(png, 16), 2u);
    EXPECT_EQ(Be32(png, 20), 2u);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    EXPECT_EQ(Be32(png, 29), Crc32(png.data() + 12, 17));
    // IDAT: zlib header, one final stored block of 2 x (1 + 6) bytes, Adler-32.
    const std::size_t idat = 33;
    EXPECT_EQ(std::memcmp(png.data() + idat + 4, "IDAT", 4), 0);
    const std::size_t z = idat + 8;
    EXPECT_EQ(png[z], 0x78);
    EXPECT_EQ(png[z + 2], 1);   // final, stored
    EXPECT_EQ(png[z + 3] | (png[z + 4] << 8), 14);
    EXPECT_EQ((png[z + 5] | (png[z + 6] << 8)) ^ 0xFFFF, 14);
    const std::uint8_t rows[] = {0, 0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0,
                                 0, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(png.data() + z + 7, rows, sizeof rows), 0);
    EXPECT_EQ(Be32(png, z + 7 + sizeof rows), Adler32(rows, sizeof rows));
    EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
}

TEST(Png, LargeImagesSplitIntoSeveralStoredBlocks)
{
    std::vector<std::uint32_t> pixels(200 * 200, 0xFF336699u);
    const std::vector<std::uint8_t> png = EncodePng(pixels.data(), 200, 200, 200);
    // 200 rows of 601 bytes need two blocks of at most 65535 bytes, 5 header bytes each.
    const std::size_t raw = 200 * 601;
    const std::size_t blocks = (raw + 65534) / 65535;
    EXPECT_EQ(Be32(png, 33), 2 + raw + 5 * blocks + 4);
}

}
