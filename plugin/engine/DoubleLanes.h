// Doubles in vector lanes, 2 for SSE2, 4 for AVX2 and 8 for AVX-512, for the library-exact
// vector routines.
#pragma once

#include <cstdint>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#define QV_LANES_INLINE [[gnu::always_inline]] inline

namespace qv::lanes
{

// The W doubles of one vector register, and the same lanes as bits and as floats.
template <int W>
struct Lanes;

template <>
struct Lanes<2>
{
    using D = double __attribute__((vector_size(16)));
    using L = std::uint64_t __attribute__((vector_size(16)));
    using F = float __attribute__((vector_size(8)));
};

template <>
struct Lanes<4>
{
    using D = double __attribute__((vector_size(32)));
    using L = std::uint64_t __attribute__((vector_size(32)));
    using F = float __attribute__((vector_size(16)));
};

template <>
struct Lanes<8>
{
    using D = double __attribute__((vector_size(64)));
    using L = std::uint64_t __attribute__((vector_size(64)));
    using F = float __attribute__((vector_size(32)));
};

// The double nearest x's float rounding.
template <int W>
QV_LANES_INLINE typename Lanes<W>::D RoundedToFloat(typename Lanes<W>::D x)
{
    using D = typename Lanes<W>::D;
    return __builtin_convertvector(__builtin_convertvector(x, typename Lanes<W>::F), D);
}

// Whether this processor runs the AVX2 builds of the vector routines.
inline bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Sets taken to avx2 where the processor runs the AVX2 builds or they are not asked for, and
// answers whether it did.
inline bool TakeAvx2(bool& taken, bool avx2)
{
    if (avx2 && !HasAvx2())
    {
        return false;
    }
    taken = avx2;
    return true;
}

// Whether it runs the AVX-512 builds.
inline bool HasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}

} // namespace qv::lanes

#pragma GCC diagnostic pop
