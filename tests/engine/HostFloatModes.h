// The rounding and denormal modes a host may leave set on the audio thread, for tests that hold
// a vector build to the library under each.
#pragma once

#include <gtest/gtest.h>

#include <immintrin.h>

namespace qv::test
{

struct HostFloatMode
{
    const char* name;
    unsigned bits; // MXCSR's rounding and flush bits
};

inline constexpr HostFloatMode kHostFloatModes[] = {
    {"flush to zero, denormals are zero", 0x8040},
    {"round down", 0x2000},
    {"round up", 0x4000},
    {"round toward zero", 0x6000},
};

// Runs check under each mode, the control word's other bits as they were, and restores it.
template <typename Check>
void UnderEachHostFloatMode(Check check)
{
    const unsigned saved = _mm_getcsr();
    for (const HostFloatMode& mode : kHostFloatModes)
    {
        SCOPED_TRACE(mode.name);
        _mm_setcsr((saved & ~0xe040u) | mode.bits);
        check();
        _mm_setcsr(saved);
    }
}

} // namespace qv::test
