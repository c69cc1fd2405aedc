// A small PNG writer for test dumps: RGB, deflate in stored blocks, no compression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::ui
{

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size);

// The PNG file of 0xFFRRGGBB pixels, stride pixels per row.
std::vector<std::uint8_t> EncodePng(const std::uint32_t* pixels, int width, int height,
                                    int stride);
bool WritePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              int stride);

}
