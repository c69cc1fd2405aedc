// PNG chunks with CRC-32 around a zlib stream of stored deflate blocks with Adler-32.
#include "platform/ui/headless/Png.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace qv::ui
{

namespace
{
// Turns rows of pixels into a complete PNG in memory, which WritePng then puts in a file.
// EncodePng first flattens the picture into RGB rows, then wraps them in the zlib stream, and
// builds the chunks last, because a chunk's length and CRC need its finished data. The helpers
// append to the vector they are given, so the order of calls is the byte order of the result.
constexpr std::size_t kStoredBlockMax = 65535;

std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
        {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              const std::vector<std::uint8_t>& data)
{
    // The length counts the data alone, while the CRC covers type and data but not the length. An
    // empty IEND chunk has length 0 and CRC 0xAE426082.
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(out.data() + start, out.size() - start));
}
}

// Inverting on entry and on exit lets a call continue an earlier one: passing the CRC of a first
// part as crc gives the CRC of both parts joined. With size 0 it returns crc unchanged.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint32_t kMod = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        // Reducing at each byte keeps both sums below kMod, so they cannot overflow. The single
        // byte 0x61 gives a = 98, b = 98 and the result 0x00620062.
        a = (a + data[i]) % kMod;
        b = (b + a) % kMod;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> EncodePng(const std::uint32_t* pixels, int width, int height,
                                    int stride)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y)
    {
        raw.push_back(0);   // filter: none
        for (int x = 0; x < width; ++x)
        {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * stride + x];
            raw.push_back(static_cast<std::uint8_t>(p >> 16));
            raw.push_back(static_cast<std::uint8_t>(p >> 8));
            raw.push_back(static_cast<std::uint8_t>(p));
        }
    }

    std::vector<std::uint8_t> zlib{0x78, 0x01};
    std::size_t done = 0;
    // The body runs at least once, so an empty picture still gets its one final block. 70000 raw
    // bytes become blocks of 65535 and 4465, and only the second is marked last.
    do
    {
        const std::size_t n = std::min(kStoredBlockMax, raw.size() - done);
        const bool last = done + n == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<std::uint8_t>(n));
        zlib.push_back(static_cast<std::uint8_t>(n >> 8));
        // The length is repeated inverted, low byte first: 4465 is 0x1171, stored as 71 11 and
        // then 8E EE.
        zlib.push_back(static_cast<std::uint8_t>(~n));
        zlib.push_back(static_cast<std::uint8_t>(~n >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                    raw.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
    } while (done < raw.size());
    PutBe32(zlib, Adler32(raw.data(), raw.size()));

    std::vector<std::uint8_t> header;
    PutBe32(header, static_cast<std::uint32_t>(width));
    PutBe32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});   // 8-bit RGB, deflate, no interlace

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              int stride)
{
    const std::vector<std::uint8_t> png = EncodePng(pixels, width, height, stride);
    std::ofstream out(path, std::ios::binary);
    // If the file could not be opened, the stream is already in a failed state, the write does
    // nothing and the result is false.
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

}
