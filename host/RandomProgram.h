// Seeded random programs that mostly sound, for the output guard and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace qv::host
{

inline constexpr int kRandomProgramValues = 1699; // every parameter a host sees

// 24 random bits as a value in [0, 1): the same on every standard library.
inline float UnitValue(std::mt19937& random)
{
    return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f);
}

// Every value drawn from random, then two changes that keep most programs audible: each
// shape's point times are sorted, so envelopes pass through their segments, and the amplitude
// envelope selections stay off the two that read a constant 0.
inline std::vector<float> RandomProgram(std::mt19937& random)
{
    constexpr int kShapes = 17;
    constexpr int kShapePoints = 20;
    constexpr int kFirstPointTime = 350; // point k of shape n at 350 + 20 n + k
    constexpr int kAmpEnvSelections[] = {3, 49, 70, 90, 110}; // main volume, oscillators 1..4
    constexpr float kEnvSelectionsBelowNine = 9.0f / 10.99f;  // decodes to 0..8

    std::vector<float> values(kRandomProgramValues);
    for (float& value : values)
    {
        value = UnitValue(random);
    }
    for (int shape = 0; shape < kShapes; ++shape)
    {
        const auto times = values.begin() + kFirstPointTime + kShapePoints * shape;
        std::sort(times, times + kShapePoints);
    }
    for (const int number : kAmpEnvSelections)
    {
        values[number] *= kEnvSelectionsBelowNine;
    }
    return values;
}

} // namespace qv::host
