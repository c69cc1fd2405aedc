// qv_wav_compare A.wav B.wav: compares two float WAV files sample by sample and says by how much
// they differ. Exit 0 when every sample is bit for bit the same, 1 when not, 2 on bad input.
#include "host/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Floats as integers in the order of their values, so that a difference counts the floats between.
std::int64_t OrderedBits(float x)
{
    // memcpy copies the bit pattern without breaking aliasing rules. Read as an integer, a
    // negative float has its sign bit set and comes out below zero.
    std::int32_t bits = 0;
    std::memcpy(&bits, &x, sizeof(bits));
    // Negative floats grow in magnitude as their integer grows, so they are mirrored below zero:
    // -0.0 (INT32_MIN) becomes 0, the same as +0.0, and the next float down becomes -1. 64 bits
    // keep a difference across the signs from overflowing.
    return bits < 0 ? std::int64_t {INT32_MIN} - bits : bits;
}

// Stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits are the same.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: qv_wav_compare A.wav B.wav\n");
        return 2;
    }
    std::string error;
    const auto a = qv::host::ReadWav(argv[1], error);
    // B is read only once A has been, so error still holds A's message when A fails.
    const auto b = a ? qv::host::ReadWav(argv[2], error) : std::nullopt;
    if (!a || !b)
    {
        std::fprintf(stderr, "qv_wav_compare: %s\n", error.c_str());
        return 2;
    }
    // Equal channel counts are also what lets the loop below index both files with one c.
    if (a->sampleRate != b->sampleRate || a->channels.size() != b->channels.size())
    {
        std::printf("different formats: %u Hz x %zu against %u Hz x %zu\n", a->sampleRate,
                    a->channels.size(), b->sampleRate, b->channels.size());
        return 1;
    }

    std::size_t samples = 0;
    std::size_t differing = 0;
    double largest = 0.0;
    std::int64_t largestUlps = 0;
    bool sameLength = true;
    std::size_t firstChannel = 0;
    std::size_t firstFrame = SIZE_MAX;
    for (std::size_t c = 0; c < a->channels.size(); ++c)
    {
        const auto& x = a->channels[c];
        const auto& y = b->channels[c];
        sameLength = sameLength && x.size() == y.size();
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        {
            ++samples;
            if (SameBits(x[i], y[i]))
            {
                continue;
            }
            ++differing;
            // Finds the earliest frame over all channels, not the first in loop order: differences
            // at channel 0, frame 50 and channel 1, frame 10 report frame 10. On a tie the lower
            // channel stays.
            if (i < firstFrame)
            {
                firstChannel = c;
                firstFrame = i;
            }
            // A NaN difference leaves largest as it was, since max's comparison with it is false;
            // the sample still counts as differing.
            largest = std::max(largest, std::fabs(static_cast<double>(x[i]) - y[i]));
            largestUlps = std::max(largestUlps, std::llabs(OrderedBits(x[i]) - OrderedBits(y[i])));
        }
    }
    if (!sameLength)
    {
        std::printf("different lengths\n");
        return 1;
    }
    if (differing == 0)
    {
        std::printf("%zu samples, all the same bit for bit\n", samples);
        return 0;
    }
    // Channels are printed counting from 1, frames from 0.
    std::printf("%zu of %zu samples differ; the largest difference is %.9g (%lld floats apart); "
                "the first at channel %zu, frame %zu\n",
                differing, samples, largest, static_cast<long long>(largestUlps), firstChannel + 1,
                firstFrame);
    return 1;
}
