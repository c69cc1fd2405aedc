// The linear congruential random generator of the engine and the evolver.
#pragma once

#include <cstdint>

// One generator's state. Each owner (the engine on the audio thread, the evolver on the
// window thread) keeps its own, so draws never race.
struct RandomGenerator
{
    std::uint32_t Seed = 0;
};

inline void RandomSeed(RandomGenerator& generator, std::uint32_t seed)
{
    generator.Seed = seed;
}

// Advances seed := seed * 134775813 + 1 (mod 2^32) and returns seed / 2^32, in [0, 1).
// Returned as double: rounded to single, seeds near 2^32 would give exactly 1.
inline double RandomValue(RandomGenerator& generator)
{
    generator.Seed = generator.Seed * 134775813u + 1u;
    return static_cast<double>(generator.Seed) * (1.0 / 4294967296.0);
}
