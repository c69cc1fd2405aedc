// The control-rate steps against plain forms of them: the envelope step's tabled segment search
// against a scan of every point, the shape preparation left out only while its inputs stand
// still, and the steps of a voice's envelopes and LFOs taken together against one at a time.
#include "plugin/engine/Envelopes.h"
#include "plugin/engine/Lfos.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/ParamTable.h"
#include "tests/engine/HostFloatModes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Holds the engine's control-rate steps to slow, plainly written forms of the same arithmetic, for
// the most part bit for bit. Random shapes go into an EngineState's parameters, PrepareEnvelopes
// turns them into tables, and the engine's step and the plain step then advance side by side from
// the same positions, gates and rates. Preparation is checked by running it on a state already
// prepared and on a copy made to start over. Each random value is drawn once and handed to both
// sides, since a second draw would part them, and the fixed seeds make a failure repeat. The
// randomised scans also count their useful steps.
constexpr int kBlock = 32;

// The step as a scan from the last point down, to hold the table to.
struct ScanEnvelope
{
    // Position in samples, on the scale of EnvTimeSamples, carried from one step to the next. A
    // test that overwrites EnvPos must write the same value here, or every later comparison fails.
    float pos = 0.0f;
    // This is state as well as result: a position that lies in no segment leaves it untouched, so
    // it has to start from the same value as EnvOut.
    float out = 0.0f;

    // Reads the prepared tables and the voice's inputs but neither EnvPos nor EnvOut, so the
    // engine's own result cannot leak into the reference. Both sides share the tables, which means
    // an agreement here speaks for the step and not for the preparation.
    void Step(const EngineState& s, int v, int e)
    {
        // A zero length, of either sign, stops the envelope at full output. The position is left
        // where it was, so it resumes from there if the length becomes nonzero.
        if (s.ParamValues[Param::ShapeLength(e)] == 0.0f)
        {
            out = 1.0f;
            return;
        }
        const std::int32_t* times = s.EnvTimeSamples[e];
        const std::int32_t loopStart = s.EnvLoopStart[e];
        const std::int32_t loopEnd = s.EnvLoopEnd[e];
        const bool held = s.Gate[v] == 1;
        // The whole product is formed in double and rounded to float once, when stored. From
        // position 100 with a key factor of 2 and the other factors at 1, the step lands on 100 +
        // 32 * 2 = 164. Rounding earlier, or in float, could change the last bit and break the
        // comparison.
        pos = static_cast<float>(static_cast<double>(pos)
            + double{kBlock} * static_cast<double>(s.CC3Scale) * static_cast<double>(s.EnvKey[v])
                * static_cast<double>(s.LaneEnvRate));
        // Loop start and end on one point means sustain: while the gate is open the position is
        // pulled back to that point. With the point at 400 samples, 410 becomes 400, and the wrap
        // below then subtracts and adds the same 400, so the position stays there until the gate
        // closes.
        if (loopStart == loopEnd && static_cast<double>(times[loopStart]) < pos && held)
        {
            pos = static_cast<float>(times[loopStart]);
        }
        // One loop length is taken off per step, however far past the end the position is. For a
        // loop from 100 to 400, 410 becomes 110, but 1000 becomes 700 and is still beyond the end.
        // With the gate closed the wrap goes on only where EnvLoop is 0; otherwise the position
        // runs through to the later points.
        if (pos >= static_cast<double>(times[loopEnd]) && (held || s.EnvLoop[e] == 0))
        {
            pos = static_cast<float>(static_cast<double>(pos)
                - static_cast<double>(times[loopEnd]) + static_cast<double>(times[loopStart]));
        }
        // The segments below exclude their lower bound, so a position exactly on the first point
        // needs its own answer. It is tested first, and therefore wins even if unsorted times put
        // that position inside some segment as well.
        if (static_cast<double>(times[0]) == pos)
        {
            out = static_cast<float>(static_cast<double>(s.EnvLevel[e][0]) + kDenormalOffset);
            return;
        }
        // The direction matters because point times may be unsorted and several segments can hold
        // one position. With times 0, 100, 50, 200 the position 80 lies in both 0 to 100 and 50 to
        // 200, and the later segment wins. A segment whose times fall or are equal matches
        // nothing. NaN fails every comparison, so the loop ends with the output unchanged.
        for (int k = s.EnvLastPoint[e] - 1; k >= 0; --k)
        {
            if (static_cast<double>(times[k]) < pos && pos <= static_cast<double>(times[k + 1]))
            {
                const double x = static_cast<double>(pos) / static_cast<double>(s.EnvLength[e]);
                const double t0 = s.EnvTimeNorm[e][k];
                // The segment was chosen by whole-sample times, but the fraction is measured
                // between the normalised times. The two scales can disagree slightly at a
                // segment's start, which is how a fraction just below 0 can arise.
                double f = (x - t0) / (static_cast<double>(s.EnvTimeNorm[e][k + 1]) - t0);
                // Written as a negated comparison so that NaN becomes 0 too; a plain test for f
                // below 0 would let NaN through to Power.
                if (!(f >= 0.0))
                {
                    f = 0.0;
                }
                const double c = Power(static_cast<float>(f), s.EnvCurve[e][k]);
                // Blends the two point levels by the curved fraction: with c = 0.25 and levels 0.2
                // and 1.0 the result is 0.75 * 0.2 + 0.25 * 1.0 = 0.4, plus the small offset. The
                // order of the terms is part of the expected value, because the result is compared
                // by its bits.
                out = static_cast<float>((1.0 - c) * static_cast<double>(s.EnvLevel[e][k])
                    + static_cast<double>(s.EnvLevel[e][k + 1]) * c + kDenormalOffset);
                return;
            }
        }
    }
};

// A shape with unsorted point times drawn from few values, so that many fall on one sample.
void RandomShape(EngineState& s, int shape, std::mt19937& random)
{
    std::uniform_int_distribution<int> pointIndex(0, kShapePoints - 1);
    std::uniform_int_distribution<int> beat(1, kBeatCount - 1);
    std::uniform_int_distribution<int> grid(0, 8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float* p = s.ParamValues;
    // The draw starts at 1, so choice 0 is never taken. An envelope whose stored length is 0 would
    // return at the top of the step and leave the search untested.
    p[Param::ShapeLength(shape)] = EncodeChoice(beat(random), kBeatDivisor);
    p[Param::ShapeLastPoint(shape)] = EncodeChoice(pointIndex(random), kPointIndexDivisor);
    // Start and end are drawn independently, so the loop may be a single point, run backwards, or
    // use points beyond the last one.
    p[Param::ShapeLoopStart(shape)] = EncodeChoice(pointIndex(random), kPointIndexDivisor);
    p[Param::ShapeLoopEnd(shape)] = EncodeChoice(pointIndex(random), kPointIndexDivisor);
    p[Param::ShapeSustain(shape)] = unit(random) < 0.5f ? kSwitchOnValue : kSwitchOffValue;
    for (int k = 0; k < kShapePoints; ++k)
    {
        // Seven times in ten the time is one of the nine values 0, 1/8, 2/8 up to 1. With more
        // points than values, repeated times and segments of no length are common, and those are
        // the cases where a table and a scan are likeliest to disagree.
        p[Param::PointTime(shape, k)] =
            unit(random) < 0.7f ? static_cast<float>(grid(random)) / 8.0f : unit(random);
        p[Param::PointLevel(shape, k)] = unit(random);
        p[Param::PointCurve(shape, k)] = unit(random) < 0.3f ? 0.5f : unit(random);
    }
}

// A state for the scans, at this rate and tempo.
std::unique_ptr<EngineState> ScanState(float rate, float tempo)
{
    auto state = std::make_unique<EngineState>();
    state->EngineSampleRate = rate;
    state->TempoBpm = tempo;
    return state;
}

// Every envelope's shape drawn anew, and prepared.
void NewShapes(EngineState& s, std::mt19937& random)
{
    for (int e = 0; e < kNumEnvelopes; ++e)
    {
        RandomShape(s, e, random);
    }
    // The steps read the prepared tables rather than the parameters, so new parameters have no
    // effect on either side until this call.
    PrepareEnvelopes(s);
}

// New levels and curves under the same point times, and prepared.
void NewLevelsAndCurves(EngineState& s, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int e = 0; e < kNumEnvelopes; ++e)
    {
        for (int k = 0; k < kShapePoints; ++k)
        {
            s.ParamValues[Param::PointLevel(e, k)] = unit(random);
            s.ParamValues[Param::PointCurve(e, k)] = unit(random);
        }
    }
    // Positions are deliberately left alone: a voice standing still then meets new levels at an
    // old position, which exposes any result remembered from before the change.
    PrepareEnvelopes(s);
}

// Voice v's envelope e stands where the scan stands, bit for bit.
::testing::AssertionResult SameStep(const EngineState& s, const ScanEnvelope& scan, int v, int e)
{
    // Comparing bits rather than values tells -0 from 0 and lets a NaN position equal itself,
    // which == would refuse.
    if (FloatBits(s.EnvPos[v][e]) != FloatBits(scan.pos))
    {
        return ::testing::AssertionFailure()
            << "position " << s.EnvPos[v][e] << ", the scan's " << scan.pos;
    }
    if (FloatBits(s.EnvOut[v][e]) != FloatBits(scan.out))
    {
        return ::testing::AssertionFailure()
            << "output " << s.EnvOut[v][e] << ", the scan's " << scan.out;
    }
    return ::testing::AssertionSuccess();
}

// Positions a step can land on that sit at or next to the point times, and those with no
// segment at all.
float AdversarialPosition(const EngineState& s, int e, std::mt19937& random)
{
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> point(0, kShapePoints - 1);
    const float t = static_cast<float>(s.EnvTimeSamples[e][point(random)]);
    switch (pick(random))
    {
    case 0:
        // For a point at time 0 this gives a tiny negative position, just before the shape begins.
        return std::nextafter(t, -1.0f);
    case 1:
        return std::nextafter(t, std::numeric_limits<float>::infinity());
    case 2:
        return std::numeric_limits<float>::quiet_NaN();
    case 3:
        return std::numeric_limits<float>::infinity();
    case 4:
        return -100.0f;
    case 5:
        // Larger than the greatest 32-bit signed integer, 2147483647, so a search that converts
        // the position to an integer has to cope with a value that does not fit.
        return 3.0e9f;
    default:
        // The remaining four picks in ten land exactly on a point time, where it matters which
        // bound of a segment is open and which is closed.
        return t;
    }
}

TEST(EnvelopeSegments, TheTabledSearchAgreesWithAScanOfEveryPoint)
{
    const auto state = ScanState(44100.0f, 133.0f);
    EngineState& s = *state;
    std::mt19937 random(20261226);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kVoices = 3;
    ScanEnvelope scan[kVoices][kNumEnvelopes];
    long compared = 0;
    long inSegments = 0;
    for (int round = 0; round < 300; ++round)
    {
        NewShapes(s, random);
        for (int block = 0; block < 200; ++block)
        {
            for (int v = 0; v < kVoices; ++v)
            {
                // Slow and fast steps, the gate opening and closing.
                s.EnvKey[v] = unit(random) < 0.8f ? unit(random) * 2.0f : unit(random) * 300.0f;
                if (unit(random) < 0.05f)
                {
                    s.Gate[v] = 1 - s.Gate[v];
                }
                for (int e = 0; e < kNumEnvelopes; ++e)
                {
                    if (unit(random) < 0.05f)
                    {
                        // A jump anywhere, backwards included.
                        const float pos = unit(random) < 0.5f
                            ? AdversarialPosition(s, e, random)
                            : unit(random) * s.EnvLength[e];
                        s.EnvPos[v][e] = pos;
                        scan[v][e].pos = pos;
                    }
                    EnvelopeStep(s, v, e);
                    scan[v][e].Step(s, v, e);
                    ASSERT_TRUE(SameStep(s, scan[v][e], v, e))
                        << "round " << round << " block " << block << " voice " << v
                        << " envelope " << e;
                    ++compared;
                    // Counted on the reference's output, so the tally does not depend on the code
                    // being tested.
                    inSegments += scan[v][e].out != 0.0f ? 1 : 0;
                }
            }
        }
    }
    // Most steps land inside a segment, so the comparison is not of held values alone.
    EXPECT_GT(inSegments, compared / 2);
}

// Voices of a chord step through the same positions, and a zero rate holds a voice on its
// position: the step is shared there, but a value held before a late first point or after the
// last one stays each voice's own, and a shape prepared anew answers anew at the same position.
TEST(EnvelopeSegments, VoicesOnOnePositionAgreeWithAScanOfEveryPoint)
{
    const auto state = ScanState(44100.0f, 97.0f);
    EngineState& s = *state;
    std::mt19937 random(1226);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kVoices = 4;
    ScanEnvelope scan[kVoices][kNumEnvelopes];
    long compared = 0;
    long shared = 0;
    for (int round = 0; round < 200; ++round)
    {
        NewShapes(s, random);
        for (int block = 0; block < 100; ++block)
        {
            // Blocks 24, 49, 74 and 99 of each round.
            if (block % 25 == 24)
            {
                // New levels and curves under positions that a zero rate keeps.
                NewLevelsAndCurves(s, random);
            }
            // About three blocks in ten have a key of 0, which adds nothing to the position, so
            // the voices answer again from where they already stand.
            const float key = unit(random) < 0.3f ? 0.0f : unit(random) * 2.0f;
            const bool gateFlip = unit(random) < 0.05f;
            const bool jump = unit(random) < 0.05f;
            for (int e = 0; e < kNumEnvelopes && jump; ++e)
            {
                const float pos = unit(random) < 0.5f ? AdversarialPosition(s, e, random)
                                                      : unit(random) * s.EnvLength[e];
                // One position goes to all voices, which also brings together again those that had
                // drifted apart through a key of their own.
                for (int v = 0; v < kVoices; ++v)
                {
                    s.EnvPos[v][e] = pos;
                    scan[v][e].pos = pos;
                    // Different held values, for the steps that keep them.
                    s.EnvOut[v][e] = 0.25f * static_cast<float>(v + 1);
                    scan[v][e].out = s.EnvOut[v][e];
                }
            }
            for (int v = 0; v < kVoices; ++v)
            {
                // One voice in ten or so leaves the common key, so that shared and separate
                // positions are mixed within a block.
                s.EnvKey[v] = unit(random) < 0.1f ? unit(random) : key;
                if (gateFlip)
                {
                    s.Gate[v] = 1 - s.Gate[v];
                }
                EnvelopeSteps(s, v);
                for (int e = 0; e < kNumEnvelopes; ++e)
                {
                    scan[v][e].Step(s, v, e);
                    ASSERT_TRUE(SameStep(s, scan[v][e], v, e))
                        << "round " << round << " block " << block << " voice " << v
                        << " envelope " << e;
                    ++compared;
                    // Voice 0 has already stepped in this block, so its position is current. Only
                    // voices 1 to 3 can add to the count, which caps it at three quarters of the
                    // comparisons; the check after the loops asks for more than one quarter.
                    shared += v > 0 && FloatBits(s.EnvPos[v][e]) == FloatBits(s.EnvPos[0][e]);
                }
            }
        }
    }
    // Many steps are on a position another voice stepped to just before.
    EXPECT_GT(shared, compared / 4);
}

// Notes started apart walk the positions of the ones before them blocks later, while the shapes
// change under them now and then; an odd NaN position whose bits are all ones must keep its
// value whatever the memos hold.
TEST(EnvelopeSegments, VoicesStartedApartAgreeWithAScanOfEveryPoint)
{
    const auto state = ScanState(48000.0f, 133.0f);
    EngineState& s = *state;
    std::mt19937 random(2712);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr int kVoices = 5;
    const float allOnes = std::bit_cast<float>(0xffffffffu);
    ScanEnvelope scan[kVoices][kNumEnvelopes];
    long walkedBefore = 0;
    for (int round = 0; round < 40; ++round)
    {
        NewShapes(s, random);
        // Every voice uses this one key. Starting from 0 and adding the same amount each block, a
        // later voice passes through the very same float positions as an earlier one as long as
        // both loop alike. Every fourth round the key is 0 and the voices stand still.
        const float key = round % 4 == 3 ? 0.0f : 0.25f + unit(random);
        std::vector<std::uint32_t> walked[kNumEnvelopes];
        for (int block = 0; block < 400; ++block)
        {
            if (block == 200 || block == 300)
            {
                // The same positions again, under other levels and curves.
                NewLevelsAndCurves(s, random);
                for (auto& w : walked)
                {
                    w.clear();
                }
            }
            for (int v = 0; v < kVoices; ++v)
            {
                // The voices start at blocks 0, 23, 46, 69 and 92, and again every 100 blocks, so
                // each trails the one before by 23 steps.
                if (block % 100 == 23 * v)
                {
                    s.Gate[v] = 1;
                    for (int e = 0; e < kNumEnvelopes; ++e)
                    {
                        // True once per round, for voice 4 at block 92; its later starts in the
                        // round begin at 0 like the others. The NaN matches no segment, so a
                        // running envelope has to keep the 0.125 * 5 = 0.625 set below.
                        const bool odd = v == kVoices - 1 && block == 23 * v;
                        s.EnvPos[v][e] = odd ? allOnes : 0.0f;
                        scan[v][e].pos = s.EnvPos[v][e];
                        s.EnvOut[v][e] = 0.125f * static_cast<float>(v + 1);
                        scan[v][e].out = s.EnvOut[v][e];
                    }
                }
                if (block % 100 == 23 * v + 60)
                {
                    s.Gate[v] = 0;
                }
                s.EnvKey[v] = key;
                EnvelopeSteps(s, v);
                for (int e = 0; e < kNumEnvelopes; ++e)
                {
                    scan[v][e].Step(s, v, e);
                    ASSERT_TRUE(SameStep(s, scan[v][e], v, e))
                        << "round " << round << " block " << block << " voice " << v
                        << " envelope " << e;
                    // Taken after the step. Voice 0 runs first and records its position in the
                    // same block, so the later voices are looked up against its whole path since
                    // the last change of levels, the present block included.
                    const std::uint32_t bits = FloatBits(s.EnvPos[v][e]);
                    std::vector<std::uint32_t>& w = walked[e];
                    walkedBefore += v > 0 && std::find(w.begin(), w.end(), bits) != w.end();
                    if (v == 0)
                    {
                        w.push_back(bits);
                    }
                }
            }
        }
    }
    // Most steps of the later voices land where the first one stood blocks before.
    EXPECT_GT(walkedBefore, 40L * 400 * (kVoices - 1) * kNumEnvelopes / 4);
}

// Everything the preparation writes, as bytes.
std::vector<unsigned char> Prepared(const EngineState& s)
{
    std::vector<unsigned char> bytes;
    // Taking the field by reference to its own type keeps arrays as arrays, so sizeof covers the
    // whole table and not a pointer. A field that PrepareEnvelopes comes to write must be added to
    // the list below, or a stale copy of it would go unnoticed.
    const auto add = [&](const auto& field) {
        const auto* p = reinterpret_cast<const unsigned char*>(&field);
        bytes.insert(bytes.end(), p, p + sizeof(field));
    };
    add(s.EnvLoop);
    add(s.EnvLastPoint);
    add(s.EnvLoopStart);
    add(s.EnvLoopEnd);
    add(s.EnvLength);
    add(s.EnvTimeNorm);
    add(s.EnvTimeSamples);
    add(s.EnvLevel);
    add(s.EnvCurve);
    add(s.EnvTimeCount);
    add(s.EnvTimesRising);
    add(s.EnvSegmentEnd);
    add(s.EnvFirstAt);
    add(s.EnvLoopStartAt);
    add(s.EnvLoopEndAt);
    add(s.EnvSpanLow);
    add(s.EnvSpanHigh);
    return bytes;
}

struct InputChange
{
    const char* name;
    // Run on two states in turn, so it has to work from the state it is given and leave both with
    // the same inputs.
    std::function<void(EngineState&)> change;
};

TEST(ShapePreparation, AnyChangedInputPreparesTheShapesAgain)
{
    const std::vector<InputChange> cases = {
        {"first shape's sustain",
         [](EngineState& s) { s.ParamValues[Param::ShapeSustain(0)] = kSwitchOnValue; }},
        {"a length",
         [](EngineState& s) {
             s.ParamValues[Param::ShapeLength(3)] = EncodeChoice(20, kBeatDivisor);
         }},
        {"a last point",
         [](EngineState& s) {
             s.ParamValues[Param::ShapeLastPoint(2)] = EncodeChoice(19, kPointIndexDivisor);
         }},
        {"a loop end",
         [](EngineState& s) {
             s.ParamValues[Param::ShapeLoopEnd(kNumShapes - 1)] =
                 EncodeChoice(7, kPointIndexDivisor);
         }},
        {"the last shape's last point's time",
         [](EngineState& s) { s.ParamValues[Param::PointTime(16, 19)] = 0.25f; }},
        {"a level", [](EngineState& s) { s.ParamValues[Param::PointLevel(0, 0)] = 0.125f; }},
        {"the last curve", [](EngineState& s) { s.ParamValues[Param::PointCurve(16, 19)] = 0.9f; }},
        {"a time moved by one bit",
         [](EngineState& s) {
             float& t = s.ParamValues[Param::PointTime(1, 1)];
             t = std::nextafter(t, -1.0f);
         }},
        {"a time from 0 to -0",
         [](EngineState& s) { s.ParamValues[Param::PointTime(5, 0)] = -0.0f; }},
        {"the sample rate", [](EngineState& s) { s.EngineSampleRate = 48000.0f; }},
        {"the tempo", [](EngineState& s) { s.TempoBpm = 97.5f; }},
    };
    std::mt19937 random(5);
    for (const InputChange& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto held = std::make_unique<EngineState>();
        held->EngineSampleRate = 44100.0f;
        held->TempoBpm = 120.0f;
        for (int shape = 0; shape < kNumShapes; ++shape)
        {
            RandomShape(*held, shape, random);
            // From here on the setup fixes starting values that the cases depart from: last point
            // 10 before 19, sustain off before on, length choice 5 before 20, loop end 3 before 7.
            // A case whose new value matched the random one would change nothing and fail the last
            // check.
            held->ParamValues[Param::ShapeLastPoint(shape)] = EncodeChoice(10, kPointIndexDivisor);
        }
        held->ParamValues[Param::PointTime(5, 0)] = 0.0f;
        // The last shape has to reach point 19, since two cases alter that point's time and curve.
        held->ParamValues[Param::ShapeLastPoint(kNumShapes - 1)] =
            EncodeChoice(19, kPointIndexDivisor);
        held->ParamValues[Param::ShapeSustain(0)] = kSwitchOffValue;
        held->ParamValues[Param::ShapeLength(3)] = EncodeChoice(5, kBeatDivisor);
        held->ParamValues[Param::ShapeLoopStart(kNumShapes - 1)] = 0.0f;
        held->ParamValues[Param::ShapeLoopEnd(kNumShapes - 1)] =
            EncodeChoice(3, kPointIndexDivisor);
        PrepareEnvelopes(*held);
        const std::vector<unsigned char> before = Prepared(*held);
        PrepareEnvelopes(*held);
        EXPECT_EQ(Prepared(*held), before) << "inputs standing still";

        // The same change on a copy that has to prepare from scratch.
        auto fresh = std::make_unique<EngineState>(*held);
        // Clearing this makes the copy prepare in full, whereas the held state must notice the
        // change by itself. If it did not, it would keep its old tables and differ from the copy.
        fresh->ShapesPrepared = 0;
        c.change(*held);
        c.change(*fresh);
        PrepareEnvelopes(*held);
        PrepareEnvelopes(*fresh);
        EXPECT_EQ(Prepared(*held), Prepared(*fresh));
        // Without this, a change that had no effect on the tables would let the comparison above
        // pass while proving nothing.
        EXPECT_NE(Prepared(*held), before);
    }
}

TEST(ShapePreparation, ARoundingModeChangePreparesTheShapesAgain)
{
    auto held = std::make_unique<EngineState>();
    held->EngineSampleRate = 44100.0f;
    held->TempoBpm = 120.0f;
    // Quarter-beat length 5513.5 samples: upward rounding moves the floored point times.
    held->ParamValues[Param::ShapeLength(0)] = EncodeChoice(14, kBeatDivisor);
    held->ParamValues[Param::ShapeLastPoint(0)] = EncodeChoice(2, kPointIndexDivisor);
    held->ParamValues[Param::PointTime(0, 1)] = 0.3f;
    held->ParamValues[Param::PointTime(0, 2)] = 0.7f;
    PrepareEnvelopes(*held);
    const std::int32_t nearest = held->EnvTimeSamples[0][1];
    auto fresh = std::make_unique<EngineState>(*held);
    fresh->ShapesPrepared = 0;

    // No parameter, rate or tempo changes from here on, so the rounding mode is the only thing
    // that can tell the held state its tables are out of date.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    PrepareEnvelopes(*held);
    PrepareEnvelopes(*fresh);
    // Restored before the checks, and with nothing in between that could return early, so that no
    // later test runs under upward rounding.
    std::fesetround(FE_TONEAREST);
    EXPECT_NE(held->EnvTimeSamples[0][1], nearest);
    EXPECT_EQ(Prepared(*held), Prepared(*fresh));
}

// Factors a host or a program can bring: ordinary, zero, denormal, huge, infinite, NaN.
float AdversarialFactor(std::mt19937& random, float scale)
{
    std::uniform_int_distribution<int> pick(0, 15);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (pick(random))
    {
    case 0:
        return 0.0f;
    case 1:
        // Below the smallest normal float, about 1.18e-38, so the result depends on whether the
        // host flushes such values to zero.
        return 1.0e-40f;
    case 2:
        return 3.0e38f;
    case 3:
        return std::numeric_limits<float>::infinity();
    case 4:
        return std::numeric_limits<float>::quiet_NaN();
    case 5:
        return -unit(random) * scale;
    default:
        return unit(random) * scale;
    }
}

// Which envelopes are off, and how: a length of 0 (either sign) stands at 1, NaN runs.
struct OffCase
{
    const char* name;
    std::vector<int> off;
    // Stored as given, so the cases can use -0 and NaN as well as 0. It has no effect where the
    // list of envelopes is empty.
    float length; // the off envelopes' length value
};

// Steps one state with EnvelopeSteps and a copy of it with EnvelopeStep, envelope by envelope, and
// compares them after each block. It runs on whichever kernel the caller has selected. A failed
// ASSERT leaves only this function, not the test that called it.
void CheckEnvelopesSteppedTogether()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const OffCase cases[] = {
        {"all running", {}, 0.0f},
        {"one off", {3}, 0.0f},
        {"three off", {0, 5, 7}, 0.0f},
        {"four off", {1, 2, 4, 6}, 0.0f},
        {"minus zero is off", {2, 3, 4}, -0.0f},
        {"a NaN length runs", {0, 1, 2, 3, 4, 5, 6, 7}, nan},
        {"all off", {0, 1, 2, 3, 4, 5, 6, 7}, 0.0f},
    };
    for (const OffCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto together = std::make_unique<EngineState>();
        together->EngineSampleRate = 44100.0f;
        together->TempoBpm = 120.0f;
        // Seeded anew for each case, so all cases see the same shapes and the same drive and
        // differ only in which envelopes have their length replaced.
        std::mt19937 random(77);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int e = 0; e < kNumEnvelopes; ++e)
        {
            RandomShape(*together, e, random);
        }
        for (const int e : c.off)
        {
            together->ParamValues[Param::ShapeLength(e)] = c.length;
        }
        PrepareEnvelopes(*together);
        // Copied after the preparation, so both start from identical tables, positions and
        // outputs.
        auto single = std::make_unique<EngineState>(*together);
        for (int block = 0; block < 2000; ++block)
        {
            const int v = block % 4;
            const float key = unit(random) * 3.0f;
            const float rate = block % 7 == 0 ? 1.0e-30f : AdversarialFactor(random, 2.0f);
            const std::int32_t gate = unit(random) < 0.9f ? 1 : 0;
            // Now and then a position of any value: infinite, NaN, past every point.
            const bool moved = block % 13 == 0;
            const int e0 = block % kNumEnvelopes;
            // Drawn in every block, whether used or not, to keep the two states on a single value.
            const float at = AdversarialFactor(random, 3.0e6f);
            for (EngineState* s : {together.get(), single.get()})
            {
                s->EnvKey[v] = key;
                s->LaneEnvRate = rate;
                // Every 77th block pairs this with the rate of 1e-30. In float, 32 * 3e38 already
                // overflows to infinity, but in double the product comes back to about 9.6e9 times
                // the key. A kernel that multiplies in float would therefore be caught.
                s->CC3Scale = block % 11 == 0 ? 3.0e38f : 1.0f;
                s->Gate[v] = gate;
                if (moved)
                {
                    s->EnvPos[v][e0] = at;
                }
            }
            EnvelopeSteps(*together, v);
            for (int e = 0; e < kNumEnvelopes; ++e)
            {
                EnvelopeStep(*single, v, e);
            }
            for (int e = 0; e < kNumEnvelopes; ++e)
            {
                // Which of two NaNs a sum keeps is the compiler's choice of operand order.
                const float a = together->EnvPos[v][e];
                const float b = single->EnvPos[v][e];
                if (!(std::isnan(a) && std::isnan(b)))
                {
                    ASSERT_EQ(FloatBits(a), FloatBits(b)) << "block " << block << " envelope " << e;
                }
                ASSERT_EQ(FloatBits(together->EnvOut[v][e]), FloatBits(single->EnvOut[v][e]))
                    << "block " << block << " envelope " << e;
            }
            // The room past the envelopes is no envelope's.
            ASSERT_EQ(FloatBits(together->EnvPos[v][kNumEnvelopes]),
                      FloatBits(single->EnvPos[v][kNumEnvelopes]));
        }
    }
}

TEST(VoiceSteps, AVoicesEnvelopesSteppedTogetherMatchThemSteppedOneByOne)
{
    for (const bool avx2 : {false, true})
    {
        // The call reports whether that build can be used, so a machine without it skips the pass
        // instead of failing.
        if (!SelectEnvelopeKernel(avx2))
        {
            continue;
        }
        SCOPED_TRACE(avx2 ? "AVX2 build" : "baseline build");
        CheckEnvelopesSteppedTogether();
        qv::test::UnderEachHostFloatMode(CheckEnvelopesSteppedTogether);
    }
    // The selection outlasts this test. The AVX2 build is tried first, and the baseline is
    // selected only if that is refused.
    SelectEnvelopeKernel(true) || SelectEnvelopeKernel(false);
}

// The LFO step with its rate factors multiplied in the order the formula writes them.
void PlainLfoStep(EngineState& s, int v, int l)
{
    const auto envelope = [&](std::int32_t sel) {
        // A selection outside the row, negative or too large, reads the kEnvNone entry instead of
        // memory beyond the array.
        return s.EnvOut[v][sel >= 0 && sel < kEnvOutRoom ? sel : kEnvNone];
    };
    // With a period of 0 the phase and the held sample stay as they are, but the output below is
    // still worked out afresh from them.
    if (s.ParamValues[Param::LfoPeriod(l)] != 0.0f)
    {
        float rate = envelope(s.LfoFreqEnvSel[l]);
        // The negated test sends NaN to 0 along with negative rates; anything above 1, infinity
        // included, becomes 1.
        rate = !(rate > 0.0f) ? 0.0f : (rate > 1.0f ? 1.0f : rate);
        const std::int32_t step = FastFloor(static_cast<float>(static_cast<double>(rate)
            * static_cast<double>(s.CC1Scale) * static_cast<double>(s.LfoKey[v])
            * static_cast<double>(s.LfoInc[l])));
        // The sum is unsigned so that overflow wraps, and the mask folds it into the table, which
        // requires a length that is a power of two. In a table of 8, phase 6 plus step 5 gives 11
        // & 7 = 3, and a step of -1 from 0 gives 7.
        const std::uint32_t phase =
            (static_cast<std::uint32_t>(s.LfoPhase[v][l]) + static_cast<std::uint32_t>(step))
            & static_cast<std::uint32_t>(kWaveTableLength - 1);
        s.LfoPhase[v][l] = static_cast<std::int32_t>(phase);
        const std::uint32_t hold =
            s.LfoHoldLen[l] > 0 ? static_cast<std::uint32_t>(s.LfoHoldLen[l]) : 0u;
        const std::uint32_t block = s.ControlCounter / static_cast<std::uint32_t>(kBlock);
        const int wave = std::clamp(s.LfoWaveSel[l], 0, kNumWaveTables - 1);
        // A hold of 3 takes a new sample at blocks 0, 4, 8 and so on; 0 or a negative hold takes
        // one every block. The phase moves on in between, so the next sample comes from wherever
        // it has got to.
        if (block % (hold + 1u) == 0u)
        {
            s.LfoHeld[v][l] = s.WaveTable[wave][phase];
        }
    }
    s.LfoOut[v][l] = static_cast<float>(static_cast<double>(envelope(s.LfoAmpEnvSel[l]))
        * static_cast<double>(s.CC2Scale) * static_cast<double>(s.LfoDepth[l])
        * static_cast<double>(s.LfoHeld[v][l]));
}

// One plan per block serves every voice: the voices step with it one after the other, each with
// its own factors and envelopes.
TEST(VoiceSteps, AVoicesLfosSteppedTogetherMatchThePlainStep)
{
    auto fast = std::make_unique<EngineState>();
    std::mt19937 random(31);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // These ranges run past both ends of what is valid, so the fallback for selections, the floor
    // on the hold and the clamp on the wave are all exercised.
    std::uniform_int_distribution<int> selection(-2, kEnvOutRoom + 1);
    std::uniform_int_distribution<int> hold(-1, 3);
    std::uniform_int_distribution<int> wave(-1, kNumWaveTables);
    for (auto& table : fast->WaveTable)
    {
        for (float& x : table)
        {
            x = unit(random);
        }
    }
    // Made only after the wave tables are filled, so that both states read the same samples.
    auto plain = std::make_unique<EngineState>(*fast);
    long moved = 0;
    for (int block = 0; block < 20000; ++block)
    {
        const int v = block % 3;
        const bool newProgram = block % 50 == 0;
        const float cc1 = AdversarialFactor(random, 2.0f);
        const float cc2 = AdversarialFactor(random, 2.0f);
        for (int w = 0; w < 3; ++w)
        {
            const float key = AdversarialFactor(random, 4.0f);
            float envelopes[kEnvOutRoom];
            for (float& x : envelopes)
            {
                x = AdversarialFactor(random, 1.5f);
            }
            for (EngineState* s : {fast.get(), plain.get()})
            {
                s->LfoKey[w] = key;
                std::copy(std::begin(envelopes), std::end(envelopes), s->EnvOut[w]);
            }
        }
        for (EngineState* s : {fast.get(), plain.get()})
        {
            // Counts samples, so the step's division by 32 gives back the block number that the
            // hold is measured in.
            s->ControlCounter = static_cast<std::uint32_t>(block) * kBlock;
            s->CC1Scale = cc1;
            s->CC2Scale = cc2;
        }
        if (newProgram)
        {
            for (int l = 0; l < kNumLfos; ++l)
            {
                // LFO 4 has a period of 0 in every program, which keeps the branch for a still
                // phase under test throughout.
                const float period = l == 4 ? 0.0f : 0.5f;
                const float inc = AdversarialFactor(random, 70000.0f);
                const float depth = AdversarialFactor(random, 1.0f);
                const std::int32_t freqSel = selection(random);
                const std::int32_t ampSel = selection(random);
                const std::int32_t holdLen = hold(random);
                const std::int32_t waveSel = wave(random);
                for (EngineState* s : {fast.get(), plain.get()})
                {
                    s->ParamValues[Param::LfoPeriod(l)] = period;
                    s->LfoInc[l] = inc;
                    s->LfoDepth[l] = depth;
                    s->LfoFreqEnvSel[l] = freqSel;
                    s->LfoAmpEnvSel[l] = ampSel;
                    s->LfoHoldLen[l] = holdLen;
                    s->LfoWaveSel[l] = waveSel;
                }
            }
        }
        const std::int32_t before = plain->LfoPhase[v][0];
        // One voice by the steps that plan for themselves, the others by one shared plan.
        LfoSteps(*fast, v);
        LfoPlan plan;
        // Planned anew in each block, after the counter, controller scales and program have been
        // set. Those are inputs the plain step reads directly, so a plan kept from the block
        // before could describe other values.
        PlanLfos(*fast, plan);
        for (int w = 0; w < 3; ++w)
        {
            if (w != v)
            {
                LfoSteps(*fast, w, plan);
            }
            for (int l = 0; l < kNumLfos; ++l)
            {
                PlainLfoStep(*plain, w, l);
            }
        }
        // Guards against a run in which the rates were nearly all 0 or invalid and two motionless
        // phases agreed trivially: more than a quarter of the blocks must move LFO 0 of the chosen
        // voice.
        moved += plain->LfoPhase[v][0] != before ? 1 : 0;
        for (int w = 0; w < 3; ++w)
        {
            for (int l = 0; l < kNumLfos; ++l)
            {
                ASSERT_EQ(fast->LfoPhase[w][l], plain->LfoPhase[w][l]) << "block " << block;
                ASSERT_EQ(FloatBits(fast->LfoHeld[w][l]), FloatBits(plain->LfoHeld[w][l]));
                ASSERT_EQ(FloatBits(fast->LfoOut[w][l]), FloatBits(plain->LfoOut[w][l]));
            }
        }
    }
    EXPECT_GT(moved, 20000 / 4);
}
} // namespace
