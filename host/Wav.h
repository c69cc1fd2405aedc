// WAV files of 32-bit float samples: the renderer's output and a reader for checking it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::host
{

struct WavData
{
    std::uint32_t sampleRate = 0; // Hz
    std::vector<std::vector<float>> channels;
};

// Writes IEEE float samples, one vector per channel, all of the same length; false with error
// set when the channels do not fit a WAV file or the file cannot be written.
bool WriteWav(const std::string& path, std::uint32_t sampleRate,
              const std::vector<std::vector<float>>& channels, std::string& error);

// Reads 32-bit float or 16-bit PCM files (PCM scaled to -1..1); other formats fail.
std::optional<WavData> ReadWav(const std::string& path, std::string& error);

} // namespace qv::host
