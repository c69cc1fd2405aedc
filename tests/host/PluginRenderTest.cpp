// Rendering as a host drives it: buffers are overwritten, bad blocks are refused.
#include "PluginFixture.h"

#include <cmath>
#include <vector>

namespace
{

// The value lies far outside the range -1 to 1, so a sample left unwritten, or added to instead of
// replaced, fails the range check.
constexpr float kGarbage = 12345.0f;

} // namespace

TEST_F(PluginFixture, BothRenderCallsOverwriteWhatTheBuffersHeld)
{
    for (bool replacing : {true, false})
    {
        SCOPED_TRACE(replacing ? "processReplacing" : "process");
        std::vector<float> left(512, kGarbage), right(512, kGarbage);
        float* outputs[] = {left.data(), right.data()};
        // The inputs carry the same large value, so input leaking into the output would also break
        // the bound.
        std::vector<float> input(512, kGarbage);
        float* inputs[] = {input.data(), input.data()};
        ASSERT_TRUE(replacing ? host.processReplacing(inputs, outputs, 512)
                              : host.process(inputs, outputs, 512));
        for (std::size_t i = 0; i < 512; ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i]) && std::abs(left[i]) <= 1.0f) << i;
            ASSERT_TRUE(std::isfinite(right[i]) && std::abs(right[i]) <= 1.0f) << i;
        }
    }
}

TEST_F(PluginFixture, EmptyOrNegativeBlocksAndMissingBuffersRenderNothing)
{
    std::vector<float> left(16, kGarbage), right(16, kGarbage);
    float* outputs[] = {left.data(), right.data()};
    // The output pointers are valid here, so the frame count alone has to stop the render.
    for (int frames : {0, -1, -512})
    {
        SCOPED_TRACE(frames);
        host.processReplacing(nullptr, outputs, frames);
        EXPECT_EQ(left[0], kGarbage);
        EXPECT_EQ(right[0], kGarbage);
    }
    float* missing[] = {left.data(), nullptr};
    // One missing channel refuses the whole block: the left buffer is valid but must stay
    // unwritten too.
    host.processReplacing(nullptr, missing, 16);
    EXPECT_EQ(left[0], kGarbage);
    // With no array of outputs at all, the call only has to return without a crash.
    host.processReplacing(nullptr, nullptr, 16);
}
