// The voice lanes' drive and filters give the plain loop's bits where their shortcuts end: tiny,
// huge and non-finite path signals on every drive amount, and the bound the drive's test relies
// on.
#include "PluginTestHost.h"

#include "plugin/engine/RenderLoop.h"
#include "plugin/engine/VoiceLanes.h"
#include "tests/engine/QuietRenderHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Samples of both channels, then the voices' filter slots (comb rings included).
std::vector<float> RenderFrom(const EngineState& start, bool plain, LaneKernel kernel)
{
    auto s = std::make_unique<EngineState>(start);
    if (!plain)
    {
        SelectLaneKernel(kernel);
    }
    QuietRenderHost host;
    constexpr int kTotal = 8192 + 300;
    constexpr int kBlock = 512;
    std::vector<float> left(kTotal);
    std::vector<float> right(kTotal);
    for (int at = 0; at < kTotal; at += kBlock)
    {
        const int n = std::min(kBlock, kTotal - at);
        plain ? RenderBlockPlain(*s, host, &left[at], &right[at], n)
              : RenderBlock(*s, host, &left[at], &right[at], n);
    }
    SelectLaneKernel(BestLaneKernel());
    std::vector<float> out = left;
    out.insert(out.end(), right.begin(), right.end());
    for (int v = 0; v < kEngineVoices; ++v)
    {
        for (int slot : {v, v + kPath2SlotOffset})
        {
            const auto* floats = reinterpret_cast<const float*>(&s->Slots[slot]);
            out.insert(out.end(), floats, floats + sizeof(FilterSlot) / sizeof(float));
        }
    }
    return out;
}

// Bit for bit, NaN payloads included.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << "value " << i;
    }
}

// Oscillator tables swept over magnitudes 2^-34..2^-14, both signs, with the drive test's bound
// and its neighbours, zeros and non-finite values between.
void FillWithSmallSignals(EngineState& s)
{
    const float kMarks[] = {0x1p-22f,
                            std::nextafter(0x1p-22f, 0.0f),
                            std::nextafter(0x1p-22f, 1.0f),
                            -0x1p-22f,
                            0x1p-23f,
                            -0x1p-24f,
                            0x1p-25f,
                            0.0f,
                            -0.0f,
                            1e-15f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            3e38f,
                            std::numeric_limits<float>::denorm_min()};
    int mark = 0;
    for (int osc = 1; osc <= kOscCount; ++osc)
    {
        for (int i = 0; i < kOscTableLength; ++i)
        {
            float& value = s.OscTable[osc][i];
            if (i % 53 == 0)
            {
                value = kMarks[mark++ % std::size(kMarks)];
                continue;
            }
            const double exponent = -34.0 + 20.0 * i / kOscTableLength;
            value = static_cast<float>(std::exp2(exponent + 0.37 * osc));
            if (i % 2 == 1)
            {
                value = -value;
            }
        }
    }
}

// The drive's r as the numeric routine forms it, before its limits.
float DrivenBeforeLimits(float x, float d)
{
    const float t = static_cast<float>(static_cast<double>(x) * d + 1e-15);
    return static_cast<float>((static_cast<double>(x) + t)
                              / (std::fabs(static_cast<double>(t)) + 1.0));
}

// Signals whose driven r on amount d is 2^-24 or one of its neighbours, both signs, where the
// lanes' test of r changes sides: written over entries the sweep left between its marks.
void MarkDriveBound(EngineState& s, float d)
{
    std::vector<float> found;
    const float start = static_cast<float>(0x1p-24 / (1.0 + d));
    float x = start;
    for (int i = 0; i < 64; ++i)
    {
        x = std::nextafter(x, 0.0f);
    }
    const float bound[] = {std::nextafter(0x1p-24f, 0.0f), 0x1p-24f,
                           std::nextafter(0x1p-24f, 1.0f)};
    for (int i = 0; i < 128; ++i, x = std::nextafter(x, 1.0f))
    {
        const float r = DrivenBeforeLimits(x, d);
        if (std::find(std::begin(bound), std::end(bound), r) != std::end(bound))
        {
            found.push_back(x);
            found.push_back(-x);
        }
    }
    ASSERT_FALSE(found.empty());
    int next = 0;
    for (int osc = 1; osc <= kOscCount; ++osc)
    {
        for (int i = 26; i < kOscTableLength; i += 53)
        {
            s.OscTable[osc][i] = found[next++ % found.size()];
        }
    }
}

class LaneFilter : public PluginState
{
protected:
    // Renders a block, starts the six-note chord and renders blocks more.
    void StartChord(int blocks = 1)
    {
        Render(64);
        for (int note : kNotes)
        {
            Send({{0x90, note, 100}});
        }
        for (int i = 0; i < blocks; ++i)
        {
            Render(64);
        }
    }

    // The lanes of every build this processor runs against the plain loop, from state s.
    static void ExpectEveryKernelAsPlain(const EngineState& s)
    {
        const std::vector<float> plain = RenderFrom(s, true, LaneKernel::Generic);
        for (LaneKernel kernel : {LaneKernel::Generic, LaneKernel::Avx2, LaneKernel::Avx512})
        {
            SCOPED_TRACE(static_cast<int>(kernel));
            if (SelectLaneKernel(kernel))
            {
                ExpectSameBits(RenderFrom(s, false, kernel), plain);
            }
        }
    }

    // A fresh plug-in on program, both paths driven by the distortion parameter, the chord
    // started and rendered for blocks blocks.
    void StartDrivenChord(int program, float distortion, int blocks)
    {
        SetUp();
        plugin->setProgram(program);
        for (int path = 0; path < kFilterPathCount; ++path)
        {
            plugin->setParameter(Param::FilterDist[path], distortion);
        }
        StartChord(blocks);
    }

    static constexpr int kNotes[] = {48, 55, 60, 64, 67, 72};
};

TEST_F(LaneFilter, SmallAndOddPathSignalsDriveAsThePlainLoop)
{
    struct Case
    {
        int program;
        float distortion; // the parameter of both paths: drive amount 2^(6 w p) - 1
    };
    // Just above the pass limit (about 1.013), moderate (7) and the largest (63), on the combs
    // of program 4 and the filters of programs 0 and 3.
    const Case kCases[] = {{4, 0.168f}, {4, 0.5f}, {4, 1.0f}, {0, 0.168f},
                           {0, 1.0f},   {3, 0.168f}, {3, 0.5f}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " drive " << c.distortion);
        StartDrivenChord(c.program, c.distortion, 1);
        EngineState& s = engine();
        ASSERT_GT(s.Drive1[0], 1.01f);
        ASSERT_GT(s.Drive2[0], 1.01f);
        FillWithSmallSignals(s);
        MarkDriveBound(s, s.Drive1[0]);
        ExpectEveryKernelAsPlain(s);
    }
}

// The programs' own signals, of ordinary size, on a drive amount of few bits (7): an eighth
// of the products x d then falls exactly halfway between two floats, where the 1e-15 of the drive
// decides the rounding, and the lanes' single product must give way.
TEST_F(LaneFilter, HalfwayProductsOfOrdinarySignalsDriveAsThePlainLoop)
{
    struct Case
    {
        int program;
        float distortion;
        float amount; // the drive amount it gives
    };
    const Case kCases[] = {{0, 0.5f, 7.0f}, {3, 0.5f, 7.0f}, {4, 0.5f, 7.0f}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " drive " << c.distortion);
        StartDrivenChord(c.program, c.distortion, 4);
        const EngineState& s = engine();
        ASSERT_EQ(s.Drive1[0], c.amount);
        ASSERT_EQ(s.Drive2[0], c.amount);
        ExpectEveryKernelAsPlain(s);
    }
}

// Each filter type on each path, driven, under tiny and non-finite signals: the lanes pick one
// kernel per path for the run, and each must be its type's.
TEST_F(LaneFilter, EachFilterTypeOnEachPathRendersAsThePlainLoop)
{
    for (int type = 0; type < kFilterTypeCount; ++type)
    {
        const int types[kFilterPathCount] = {type, kFilterTypeCount - 1 - type};
        SCOPED_TRACE(testing::Message() << "types " << types[0] << " " << types[1]);
        SetUp();
        plugin->setProgram(0);
        for (int path = 0; path < kFilterPathCount; ++path)
        {
            plugin->setParameter(Param::FilterType[path], EncodeFilterType(types[path]));
            plugin->setParameter(Param::FilterDist[path], 0.5f);
        }
        StartChord();
        EngineState& s = engine();
        ASSERT_EQ(s.Slots[0].SlotType, types[0]);
        ASSERT_EQ(s.Slots[kPath2SlotOffset].SlotType, types[1]);
        FillWithSmallSignals(s);
        ExpectEveryKernelAsPlain(s);
    }
}

// Combs whose voices fall silent apart: runs where every voice rings, where some do and where
// those left no longer fill the lanes, each storing its rings as the plain loop.
TEST_F(LaneFilter, CombRingsOfVoicesReleasedApartMatchThePlainLoop)
{
    struct Case
    {
        int released; // of the six notes, the first so many let go
        float distortion;
    };
    const Case kCases[] = {{1, 0.0f}, {3, 0.5f}, {5, 0.0f}, {6, 1.0f}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "released " << c.released << " drive " << c.distortion);
        SetUp();
        plugin->setProgram(4);
        for (int path = 0; path < kFilterPathCount; ++path)
        {
            plugin->setParameter(Param::FilterDist[path], c.distortion);
        }
        // A short release, so the voices let go fall silent within the render.
        plugin->setParameter(Param::Release, 0.0f);
        StartChord(40);
        for (int i = 0; i < c.released; ++i)
        {
            Send({{0x80, kNotes[i], 0}});
        }
        Render(64);
        const EngineState& s = engine();
        ExpectEveryKernelAsPlain(s);
    }
}

// Combs whose delays lie below, at and above a run's length (8 samples between pulse-width
// ticks, 32 without them), with write positions that cross the ring's end at a different sample
// of a run in each voice, on chords that leave lanes at rest: every way into and out of the
// runs that batch the ring reads and writes.
TEST_F(LaneFilter, CombDelaysAroundTheRunLengthMatchThePlainLoop)
{
    struct Case
    {
        float freq; // both paths' cutoff
        int shift;  // semitones added to the chord's notes
        int notes;  // of the six, the first so many are played
        bool pwm;   // runs end at pulse-width ticks
    };
    const Case kCases[] = {{0.97f, 24, 4, true}, {0.98f, 24, 5, true}, {1.0f, 24, 6, true},
                           {0.96f, 24, 4, false}, {1.0f, 0, 6, true},  {0.88f, 0, 6, false},
                           {0.5f, 0, 3, true},    {0.0f, 0, 6, false}};
    bool shorter = false;
    bool equal = false;
    bool longer = false;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "freq " << c.freq << " shift " << c.shift);
        SetUp();
        plugin->setProgram(4);
        for (int path = 0; path < kFilterPathCount; ++path)
        {
            plugin->setParameter(Param::FilterFreq[path], c.freq);
            plugin->setParameter(Param::FilterKeyTrack[path], 1.0f);
        }
        for (int k = 0; k < kOscCount; ++k)
        {
            plugin->setParameter(Param::OscPwmAmount[k], c.pwm ? 0.5f : 0.0f);
        }
        Render(64);
        for (int i = 0; i < c.notes; ++i)
        {
            Send({{0x90, kNotes[i] + c.shift, 100}});
        }
        Render(64);
        EngineState& s = engine();
        const int run = c.pwm ? 8 : 32;
        int combs = 0;
        for (int v = 0; v < kEngineVoices; ++v)
        {
            for (int slot : {v, v + kPath2SlotOffset})
            {
                FilterSlot& f = s.Slots[slot];
                combs += f.SlotType == 11 ? 1 : 0;
                // A slot that rang has moved its write position.
                if (f.CombWriteIdx != 0)
                {
                    shorter = shorter || f.CombDelay < run;
                    equal = equal || f.CombDelay == run;
                    longer = longer || f.CombDelay > run;
                }
                // Each voice's writes reach the ring's end a few samples apart.
                f.CombWriteIdx = kCombRingLength - 3 - 5 * v - slot % 2;
            }
        }
        ASSERT_GE(combs, 2 * c.notes);
        ExpectEveryKernelAsPlain(s);
    }
    EXPECT_TRUE(shorter);
    EXPECT_TRUE(equal);
    EXPECT_TRUE(longer);
}

// r + 1e-15 in double, back in single: the offset the numeric routine adds after the drive.
float WithOffset(float r)
{
    return static_cast<float>(static_cast<double>(r) + 1e-15);
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// The lanes skip the 1e-15 after the drive where every driven r exceeds 2^-24 in size or is not
// a number: such an r must come back bit for bit. Checked on every float of the lowest binade
// above the bound, on sampled larger ones, the limits, infinities and NaN; a quarter of the bound
// already shows the offset, so the bound is not idle.
TEST(LaneFilterNumerics, DrivenAboveItsBoundStaysClearOfTheOffset)
{
    const auto expectClear = [](float r)
    {
        for (float signedR : {r, -r})
        {
            if (!SameBits(WithOffset(signedR), signedR))
            {
                ADD_FAILURE() << "r " << signedR;
                return false;
            }
        }
        return true;
    };
    for (float r = std::nextafter(0x1p-24f, 1.0f); r <= 0x1p-23f; r = std::nextafter(r, 1.0f))
    {
        ASSERT_TRUE(expectClear(r));
    }
    for (double m = 0x1p-23; m < 3.4e38; m *= 1.0007)
    {
        ASSERT_TRUE(expectClear(static_cast<float>(m)));
    }
    using Limits = std::numeric_limits<float>;
    for (float r : {10.0f, Limits::max(), Limits::infinity(), Limits::quiet_NaN()})
    {
        EXPECT_TRUE(expectClear(r));
    }
    EXPECT_FALSE(SameBits(WithOffset(0x1p-26f), 0x1p-26f));
    EXPECT_FALSE(SameBits(WithOffset(0.0f), 0.0f));
}

} // namespace
