// WAV writer and reader; every field is written and read little-endian, byte by byte.
#include "host/Wav.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace qv::host
{

namespace
{

// Converts between per-channel float vectors and WAV files. WriteWav checks its input, builds the
// complete file in memory as 32-bit float and writes it in one go. ReadWav loads the whole file,
// walks its chunks until it meets the audio data, and turns float or 16-bit PCM samples into
// floats. Both rely on the same small byte helpers, so the result does not depend on the machine's
// byte order. Errors come back as text next to a false or empty result.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint32_t kFmtSize = 18; // non-PCM formats carry the extension size field
constexpr std::uint32_t kFactSize = 4;
// 58 bytes: 12 for the RIFF header, 26 for the format chunk, 12 for the fact chunk and 8 for the
// data chunk's header. It must match what WriteWav emits before the samples.
constexpr std::uint32_t kHeaderSize = 12 + (8 + kFmtSize) + (8 + kFactSize) + 8;
// The channel count is stored in a 16-bit field.
constexpr std::size_t kMaxChannels = 0xFFFF;

void Put16(std::vector<unsigned char>& out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// The low half goes first, so 0x11223344 is stored as 44 33 22 11.
void Put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Copies exactly four characters without the terminator; tag must have at least that many.
void PutTag(std::vector<unsigned char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// The caller must make sure that two bytes are readable at p, and four for Get32.
std::uint32_t Get16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

std::uint32_t Get32(const unsigned char* p)
{
    return Get16(p) | (Get16(p + 2) << 16);
}

} // namespace

// All checks come before the file is opened, because opening truncates it: rejected input leaves
// an existing file as it was.
bool WriteWav(const std::string& path, std::uint32_t sampleRate,
              const std::vector<std::vector<float>>& channels, std::string& error)
{
    if (channels.empty() || channels.size() > kMaxChannels || sampleRate == 0)
    {
        error = "a WAV file needs 1 to 65535 channels and a sample rate above 0";
        return false;
    }
    // The first channel sets the length for all. The interleaving loop below indexes every channel
    // up to it, so a shorter one would be read past its end.
    const std::size_t frames = channels[0].size();
    for (const auto& channel : channels)
    {
        if (channel.size() != frames)
        {
            error = "the channels differ in length";
            return false;
        }
    }
    const std::uint64_t blockAlign = channels.size() * sizeof(float);
    const std::uint64_t dataSize = frames * blockAlign;
    // The RIFF size and the byte rate are 32-bit fields. The RIFF size leaves out the first 8
    // bytes of the file, hence the subtraction.
    if (dataSize + kHeaderSize - 8 > std::numeric_limits<std::uint32_t>::max() ||
        sampleRate * blockAlign > std::numeric_limits<std::uint32_t>::max())
    {
        error = "too much audio for one WAV file";
        return false;
    }

    std::vector<unsigned char> out;
    out.reserve(kHeaderSize + dataSize);
    PutTag(out, "RIFF");
    // 100 stereo frames make 800 data bytes, so this field holds 850 and the file has 858 bytes.
    Put32(out, static_cast<std::uint32_t>(kHeaderSize - 8 + dataSize));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, kFmtSize);
    Put16(out, kFormatFloat);
    Put16(out, static_cast<std::uint32_t>(channels.size()));
    Put32(out, sampleRate);
    Put32(out, static_cast<std::uint32_t>(sampleRate * blockAlign));
    Put16(out, static_cast<std::uint32_t>(blockAlign));
    Put16(out, 32);
    // The format extension is empty, so its size is 0.
    Put16(out, 0);
    PutTag(out, "fact");
    Put32(out, kFactSize);
    // The fact chunk counts frames, not samples summed over the channels.
    Put32(out, static_cast<std::uint32_t>(frames));
    PutTag(out, "data");
    Put32(out, static_cast<std::uint32_t>(dataSize));
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (const auto& channel : channels)
        {
            std::uint32_t bits;
            // Copying the bits keeps each float exact, NaN and infinities included.
            std::memcpy(&bits, &channel[i], sizeof(bits));
            Put32(out, bits);
        }
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only then.
    file.close();
    if (!file)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::optional<WavData> ReadWav(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        error = "cannot open " + path;
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    {
        error = path + ": not a RIFF WAVE file";
        return std::nullopt;
    }

    std::uint32_t format = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bits = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size())
    {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = Get32(chunk + 4);
        const std::size_t available = bytes.size() - pos - 8;
        // The fields read here end 16 bytes into the chunk body. A shorter or cut-off format chunk
        // is passed over, which leaves format at 0 and leads to the error below.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= available)
        {
            format = Get16(chunk + 8);
            channels = Get16(chunk + 10);
            sampleRate = Get32(chunk + 12);
            bits = Get16(chunk + 22);
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            // A size that runs past the end of the file is cut to the bytes present, so a
            // truncated recording still yields its audio.
            dataSize = std::min(size, available);
            // The walk ends at the audio, so the format chunk must come before it.
            break;
        }
        // Chunks are padded to an even size.
        pos += 8 + size + (size & 1);
    }

    const bool isFloat = format == kFormatFloat && bits == 32;
    const bool isPcm = format == kFormatPcm && bits == 16;
    if (data == nullptr || channels == 0 || (!isFloat && !isPcm))
    {
        error = path + ": only 32-bit float and 16-bit PCM WAV files are read";
        return std::nullopt;
    }

    const std::size_t sampleSize = bits / 8;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
    const std::size_t frames = dataSize / (sampleSize * channels);
    WavData wav;
    wav.sampleRate = sampleRate;
    wav.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            const unsigned char* p = data + (i * channels + c) * sampleSize;
            if (isFloat)
            {
                const std::uint32_t raw = Get32(p);
                std::memcpy(&wav.channels[c][i], &raw, sizeof(float));
            }
            else
            {
                // The cast restores the sign: 0x8000 becomes -32768 and then -1.0, while the
                // largest value, 32767, stays just below 1.0.
                const auto value = static_cast<std::int16_t>(Get16(p));
                wav.channels[c][i] = static_cast<float>(value) / 32768.0f;
            }
        }
    }
    return wav;
}

} // namespace qv::host
