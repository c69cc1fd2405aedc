// The render loop's cadences, in samples of the sample counter.
#pragma once

inline constexpr int kHousekeepingInterval = 8192; // program reset, tempo, synced lengths
inline constexpr int kControlInterval = 32;        // per-voice modulation and coefficients
inline constexpr int kPwmChorusInterval = 8;       // pulse-width and chorus LFOs
// A trigger fades the voice in over this many samples; the declick counts them down.
inline constexpr float kDeclickStart = 500.0f;
inline constexpr float kDeclickStep = 1.0f / kDeclickStart;

static_assert(kHousekeepingInterval % kControlInterval == 0);
static_assert(kControlInterval % kPwmChorusInterval == 0);
static_assert((kHousekeepingInterval & (kHousekeepingInterval - 1)) == 0,
              "the loop tests the counter's low bits");
