// Sines and cosines of doubles in vector lanes for the PWM and chorus updates, each result
// the float the library formula gives, to the bit.
#pragma once

#include "plugin/engine/Cadences.h"
#include "plugin/engine/EngineState.h"
#include "plugin/engine/ParamTable.h"

#include <cstdint>

// Arguments up to this magnitude (radians) take the lanes; larger ones, NaN and infinities
// take the library's sine or cosine.
inline constexpr double kTrigLaneBound = 1073741824.0; // 2^30

// out[i] = float(sin(double(phase[i])) * 0.499 * amount[i] + 0.5), phase in radians.
// Answers how many of the kOscCount values took the library formula.
int PwmBreakpoints(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                   float (&out)[kOscCount]);

// The PWM ticks of a control interval side by side: kOscCount values a tick, tick after tick.
inline constexpr int kPwmRowSlots = kOscCount * (kControlInterval / kPwmChorusInterval);

// PwmBreakpoints over every slot of the rows at once. Answers how many took the library formula.
int PwmBreakpointRows(const float (&phase)[kPwmRowSlots], const float (&amount)[kPwmRowSlots],
                      float (&out)[kPwmRowSlots]);

// out[i] = float((cos(angle[i]) * depth * 0.5 + 1.0) * len + 1.0): tap lengths in samples,
// angle in radians, len in samples. Answers how many taps took the library formula.
int ChorusTapLengths(const double (&angle)[kChorusTaps], float depth, std::int32_t len,
                     float (&out)[kChorusTaps]);

// ChorusTapLengths into s.ChorusTap, and where the processor has AVX2 and every tap took the
// lanes, the reads derived from them as well (ChorusTapKey, ChorusTapBack, ChorusTapFrac and
// ChorusTapRest, each length bounded to low..high, NaN to low, and floored by FastFloor).
// Otherwise the chorus derives them when it next runs, its key then differing from the taps.
void ChorusTapsAndReads(EngineState& s, const double (&angle)[kChorusTaps], float depth,
                        std::int32_t len, float low, float high);

// The same, the lanes limited to SSE2 whatever the processor has.
int PwmBreakpointsSse2(const float (&phase)[kOscCount], const float (&amount)[kOscCount],
                       float (&out)[kOscCount]);
// The rows in the lanes of SSE2, and of AVX2 where the processor has it (SSE2's otherwise).
int PwmBreakpointRowsSse2(const float (&phase)[kPwmRowSlots],
                          const float (&amount)[kPwmRowSlots], float (&out)[kPwmRowSlots]);
int PwmBreakpointRowsAvx2(const float (&phase)[kPwmRowSlots],
                          const float (&amount)[kPwmRowSlots], float (&out)[kPwmRowSlots]);
int ChorusTapLengthsSse2(const double (&angle)[kChorusTaps], float depth, std::int32_t len,
                         float (&out)[kChorusTaps]);

// The lanes' own sin x and cos x for |x| <= kTrigLaneBound, to check their error bound.
void TrigLaneValues(const double (&x)[4], double (&sine)[4], double (&cosine)[4]);
