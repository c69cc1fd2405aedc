// The PWM tick: still oscillators hold the middle breakpoint, the others take the sine's, and
// the slopes follow the breakpoint bit for bit, whatever the phases and amounts hold.
#include "plugin/engine/Cadences.h"
#include "plugin/engine/EngineState.h"
#include "plugin/engine/ParamTable.h"
#include "plugin/engine/RenderLoop.h"
#include "plugin/engine/VectorTrig.h"
#include "tests/engine/QuietRenderHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Osc
{
    float phase;
    float rate;
    float amount;
};

// A byte comparison, since == would fail on two equal NaNs and would let 0.0f pass for -0.0f.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Each row of four oscillators is rendered up to one tick, then PwmBreakpoints is called directly
// on the same phases and amounts to give the values the engine state must hold.
TEST(PwmTick, BreakpointsAndSlopesFollowEachOscillator)
{
    const std::vector<std::vector<Osc>> tables = {
        {{0.0f, 0.01f, 0.0f}, {1.5f, 0.2f, 0.0f}, {-3.0f, 0.0f, -0.0f}, {0.0f, 0.0f, 0.0f}},
        {{0.0f, 0.01f, 1.0f}, {1.5f, 0.2f, 0.0f}, {2.0f, 0.05f, 0.4f}, {0.0f, 0.0f, 0.0f}},
        {{kInf, 0.0f, 0.0f}, {kNaN, 0.1f, 0.0f}, {1e30f, 0.0f, 0.0f}, {0.0f, kInf, 0.0f}},
        {{0.3f, 0.01f, kNaN}, {1e30f, 1.0f, 0.9f}, {-kInf, 0.0f, 0.5f}, {4.0f, -0.3f, -0.6f}},
        {{0.25f, 0.125f, 0.3f}, {-1.0f, 0.5f, 1.0f}, {100.0f, 0.01f, 0.01f}, {7.0f, 0.7f, -1.0f}},
    };
    for (std::size_t t = 0; t < tables.size(); ++t)
    {
        SCOPED_TRACE("table " + std::to_string(t));
        auto s = std::make_unique<EngineState>();
        s->EngineSampleRate = 44100.0f;
        // The engine's oscillator arrays count from 1, while the table rows and OscPwmAmount count
        // from 0.
        for (int k = 1; k <= kOscCount; ++k)
        {
            const Osc& o = tables[t][k - 1];
            s->PwmPhase[k] = o.phase;
            s->PwmRate[k] = o.rate;
            s->ParamValues[Param::OscPwmAmount[k - 1]] = o.amount;
        }
        QuietRenderHost host;
        float left[kPwmChorusInterval];
        float right[kPwmChorusInterval];
        // The tick falls in the last of these samples.
        RenderBlockPlain(*s, host, left, right, kPwmChorusInterval);

        float phase[kOscCount];
        float amount[kOscCount];
        float want[kOscCount];
        for (int k = 1; k <= kOscCount; ++k)
        {
            const Osc& o = tables[t][k - 1];
            // One multiply and one add, as in the tick; adding the rate sample by sample could
            // round differently and fail the bit comparison. With 8 samples, phase 1.5 and rate
            // 0.2 give 3.1.
            const float advanced = o.phase + static_cast<float>(kPwmChorusInterval) * o.rate;
            EXPECT_TRUE(SameBits(s->PwmPhase[k], advanced)) << k;
            phase[k - 1] = advanced;
            amount[k - 1] = o.amount;
            want[k - 1] = 0.5f;
        }
        PwmBreakpoints(phase, amount, want);
        for (int k = 1; k <= kOscCount; ++k)
        {
            SCOPED_TRACE(k);
            const Osc& o = tables[t][k - 1];
            // The phase tested is the advanced one: a start of 0 with an infinite rate is no
            // longer finite, so that oscillator takes the sine's result even at amount 0. An
            // amount of -0.0f counts as zero, a NaN does not.
            const bool still = o.amount == 0.0f && std::isfinite(phase[k - 1]);
            const float bp = s->PwmBreakpoint[k];
            EXPECT_TRUE(SameBits(bp, still ? 0.5f : want[k - 1])) << bp;
            // Worked out from the stored breakpoint, so a wrong breakpoint does not also fail the
            // slopes. The 0.001 is added after the doubling here but before it in the slope below:
            // a breakpoint of 0.5 gives 1 / 1.001 and 1 / 1.002.
            EXPECT_TRUE(SameBits(s->PwmSlopeBefore[k], 1.0f / (2.0f * bp + 0.001f)));
            EXPECT_TRUE(SameBits(s->PwmSlopeAfter[k], 1.0f / ((1.0f - bp + 0.001f) * 2.0f)));
        }
    }
}

} // namespace
