// Program changes as a host hears them: from the next 8192-sample boundary, the last one only.
#include "PluginFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace
{

using qv::host::PluginHost;

constexpr int kBlock = 320;     // the boundaries fall inside blocks
constexpr int kBoundary = 8192; // the first rendered sample is one too
constexpr int kBlocks = 3 * kBoundary / kBlock;
constexpr int kChordBlock = 1;
constexpr int kMainVolume = 1;

struct Output
{
    std::vector<float> left;
    std::vector<float> right;
};

// First sample where the two outputs differ, or -1.
int FirstDifference(const Output& a, const Output& b)
{
    for (std::size_t i = 0; i < a.left.size(); ++i)
    {
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class ProgramsReset : public ::testing::Test
{
protected:
    // Programs 1 and 2 become copies of program 0 that differ only in the main volume, a value
    // the engine takes only at a reset; program 0 is current again, applied at the first sample.
    static void PrepareVariants(PluginHost& h)
    {
        h.setProgram(0);
        std::vector<float> values(1699);
        for (int i = 0; i < 1699; ++i)
        {
            values[static_cast<std::size_t>(i)] = h.getParameter(i);
        }
        const float volumes[] = {0.6f, 0.45f};
        for (int k = 1; k <= 2; ++k)
        {
            h.setProgram(k);
            for (int i = 0; i < 1699; ++i)
            {
                h.setParameter(i, values[static_cast<std::size_t>(i)]);
            }
            h.setParameter(kMainVolume, volumes[k - 1]);
        }
        h.setProgram(0);
    }

    // A chord from block 1 on; action runs before block actionBlock.
    static Output Play(PluginHost& h, int actionBlock,
                       const std::function<void(PluginHost&)>& action)
    {
        Output out;
        std::vector<float> left(kBlock), right(kBlock);
        float* outputs[] = {left.data(), right.data()};
        for (int b = 0; b < kBlocks; ++b)
        {
            if (b == kChordBlock)
            {
                const qv::host::MidiMessage chord[] = {qv::host::NoteOn(0, 48, 100),
                                                       qv::host::NoteOn(0, 55, 100),
                                                       qv::host::NoteOn(0, 64, 90)};
                h.processEvents(chord);
            }
            if (b == actionBlock && action)
            {
                action(h);
            }
            h.processReplacing(nullptr, outputs, kBlock);
            out.left.insert(out.left.end(), left.begin(), left.end());
            out.right.insert(out.right.end(), right.begin(), right.end());
        }
        return out;
    }

    // A plug-in of its own, loaded and prepared alike every time.
    static Output PlayFresh(int actionBlock, const std::function<void(PluginHost&)>& action)
    {
        PluginHost h;
        EXPECT_TRUE(h.load(QV_PLUGIN_PATH)) << h.error();
        h.open();
        h.setSampleRate(44100.0f);
        h.setBlockSize(kBlock);
        h.resume();
        PrepareVariants(h);
        return Play(h, actionBlock, action);
    }
};

} // namespace

TEST_F(ProgramsReset, ChangesAreHeardFromTheNextBoundaryAndOnlyTheLastOneCounts)
{
    const Output unchanged = PlayFresh(-1, nullptr);
    const Output switched = PlayFresh(10, [](PluginHost& h) { h.setProgram(1); });
    // Before the boundary the old program sounds; at it, the new one.
    ASSERT_EQ(FirstDifference(switched, unchanged), kBoundary);

    struct Case
    {
        const char* name;
        int block;
        std::function<void(PluginHost&)> action;
        bool likeSwitched; // else like the unchanged program
        int firstDifference; // from the unchanged program; -1 for none
    };
    const Case cases[] = {
        {"the same change later in the window", 20, [](PluginHost& h) { h.setProgram(1); },
         true, kBoundary},
        {"two changes in one block", 10,
         [](PluginHost& h) {
             h.setProgram(2);
             h.setProgram(1);
         },
         true, kBoundary},
        {"a new rate without a program change", 10,
         [](PluginHost& h) { h.setSampleRate(22050.0f); }, false, -1},
        {"a new rate, then the same program again", 10,
         [](PluginHost& h) {
             h.setSampleRate(22050.0f);
             h.setProgram(0);
         },
         false, kBoundary},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Output out = PlayFresh(c.block, c.action);
        EXPECT_EQ(FirstDifference(out, unchanged), c.firstDifference);
        if (c.likeSwitched)
        {
            EXPECT_EQ(FirstDifference(out, switched), -1);
        }
    }
}
