// Parameter numbering, the value encodings and the host captions.
#include "plugin/engine/ParamTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
// Pins how stored values from 0 to 1 turn into options, switches and whole numbers, how the
// parameters are numbered, and which captions the options carry. A choice is stored by dividing an
// option's place by a divisor, and read by multiplying by it and dropping the fraction. The tests
// go both ways, from encoder to expected float and from float back to index. Many expected numbers
// are literals, so a changed constant shows up. The numbering test uses a fixture that records an
// owner for each parameter number.
struct ChoiceFamily
{
    const char* name;
    double divisor;     // the constant the code reads with
    double written;     // the divisor of the text, as the editor writes
    int offered;        // options the editor offers
};

// Divisors as written: a notional count minus 0.01.
const ChoiceFamily kChoiceFamilies[] = {
    {"switch", kSwitchDivisor, 1.99, 2},
    {"voice mode", kVoiceModeDivisor, 4.99, 5},
    {"envelope source", kEnvSourceDivisor, 10.99, 9},
    {"LFO source", kLfoSourceDivisor, 10.99, 6},
    {"edited LFO", kEditedLfoDivisor, 10.99, 5},
    {"beat length", kBeatDivisor, 49.99, 50},
    {"arpeggiator direction", kArpModeDivisor, 3.99, 4},
    {"arpeggiator octaves", kArpOctavesDivisor, 3.99, 4},
    {"wave", kWaveDivisor, 49.99, 22},
    {"phase-modulation source", kFmSourceDivisor, 49.99, 6},
    {"filter type", kFilterTypeDivisor, 12.99, 13},
    {"user-wave curve", kCurveDivisor, 49.99, 9},
    {"lane routing", kLaneRoutingDivisor, 4.99, 5},
    {"edited lane", kEditedLaneDivisor, 3.99, 4},
};

// The centre of option i is (i + 0.5) / divisor, which leaves half a step on either side, so
// narrowing to float cannot tip it into a neighbour. Voice mode 4 is stored as 4.5 / 4.99 =
// 0.9018, and times 4.99 that is 4.5 again, read as 4.
TEST(ChoiceEncoding, EveryOfferedOptionAtItsCentreDecodesToItself)
{
    for (const ChoiceFamily& family : kChoiceFamilies)
    {
        SCOPED_TRACE(family.name);
        EXPECT_EQ(family.divisor, family.written);
        for (int i = 0; i < family.offered; ++i)
        {
            const float stored = static_cast<float>((i + 0.5) / family.written);
            EXPECT_EQ(DecodeChoice(stored, family.divisor), i) << "option " << i;
        }
    }
}

// Writing and reading use different divisors, and the half step absorbs the gap: range 15 is
// stored as 15.5 / 15.99 = 0.969356, and times 15.999 that is 15.509, still 15. The drift is
// largest at the last range and stays below 0.01 of a step.
TEST(ChoiceEncoding, RangesWrittenWith1599ReadBackWith15999)
{
    EXPECT_EQ(kRangeMenuDivisor, 15.99);
    EXPECT_EQ(kRangeDivisor, 15.999);
    for (int i = 0; i < kRangeCount; ++i)
    {
        const float stored = static_cast<float>((i + 0.5) / 15.99);
        EXPECT_EQ(EncodeRange(i), stored);
        EXPECT_EQ(DecodeRange(stored), i) << "range " << i;
    }
}

TEST(ChoiceEncoding, MenuFormsOfWavesAndFilterTypesDecodeToTheirIndex)
{
    // Menu values sit a fixed offset above the option's lower edge, not at its centre. For waves
    // 0.001 is only 0.05 of a step (0.001 x 49.99), enough to keep rounding from dropping to the
    // option before. The loop tries all 50 indices the divisor allows, beyond the 22 waves
    // offered.
    for (int i = 0; i < 50; ++i)
    {
        const float stored = static_cast<float>(i / 49.99 + 0.001);
        EXPECT_EQ(EncodeWave(i), stored);
        EXPECT_EQ(DecodeChoice(stored, kWaveDivisor), i) << "wave " << i;
    }
    for (int i = 0; i < kFilterTypeCount; ++i)
    {
        const float stored = static_cast<float>(i / 12.99 + 0.05);
        EXPECT_EQ(EncodeFilterType(i), stored);
        EXPECT_EQ(DecodeChoice(stored, kFilterTypeDivisor), i) << "filter type " << i;
    }
    // The source menu writes item i like a wave; the engine plays source i + 1.
    for (int i = 0; i < kFmSourceCount; ++i)
    {
        EXPECT_EQ(DecodeFmSource(EncodeWave(i)), i + 1) << "source item " << i;
    }
}

TEST(ChoiceEncoding, EncodersGiveTheEditorsSingleValues)
{
    struct Case
    {
        const char* name;
        float encoded;
        float expected;
    };
    const Case cases[] = {
        {"Sine", EncodeWave(0), 0.001f},
        {"Wave8", EncodeWave(21), 0.421084f},
        {"Filter2 source", EncodeWave(5), 0.101020f},
        {"Poly", EncodeChoice(0, kVoiceModeDivisor), 0.100200f},
        {"Mono", EncodeChoice(1, kVoiceModeDivisor), 0.300601f},
        {"Legato", EncodeChoice(2, kVoiceModeDivisor), 0.501002f},
        {"Arp", EncodeChoice(3, kVoiceModeDivisor), 0.701403f},
        {"Seq", EncodeChoice(4, kVoiceModeDivisor), 0.901804f},
        {"Up", EncodeChoice(0, kArpModeDivisor), 0.125313f},
        {"Down", EncodeChoice(1, kArpModeDivisor), 0.375940f},
        {"Up&Down", EncodeChoice(2, kArpModeDivisor), 0.626566f},
        {"Random", EncodeChoice(3, kArpModeDivisor), 0.877193f},
        {"range Off", EncodeRange(0), 0.031270f},
        {"range 12 semi", EncodeRange(12), 0.781739f},
        {"range 48 semi", EncodeRange(15), 0.969356f},
        {"envelope source None", EncodeChoice(kEnvNone, kEnvSourceDivisor), 0.7734304f},
        {"LFO source None", EncodeChoice(kLfoNone, kLfoSourceDivisor), 0.500455f},
        {"controller 255", EncodeCCField(255), 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.encoded, c.expected, 6e-7f);
    }
}

// SwitchOn is a two-way choice with divisor 1.99, so it turns on at 1 / 1.99 = 0.50251 and not at
// 0.5: 0.5025 is off, 0.5026 is on. SwitchOnAtHalf turns on at 0.5 itself. The two disagree
// between these points, so swapping one reader for the other changes what a stored 0.5 means.
TEST(SwitchEncoding, ThresholdsOfBothKinds)
{
    struct Case
    {
        const char* name;
        float value;
        bool on;
    };
    const Case switches[] = {
        {"editor on", 0.9f, true},
        {"half", 0.5f, false},
        {"0.5025", 0.5025f, false},
        {"0.5026", 0.5026f, true},
        {"off", 0.0f, false},
        {"one", 1.0f, true},
    };
    for (const Case& c : switches)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwitchOn(c.value), c.on);
        EXPECT_EQ(DecodeSwitch(c.value), c.on ? 1 : 0);
    }
    const Case halfSwitches[] = {
        {"sustain at half", 0.5f, true},
        {"just below half", std::nextafter(0.5f, 0.0f), false},
        {"step on", 1.0f, true},
        {"off", 0.0f, false},
    };
    for (const Case& c : halfSwitches)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwitchOnAtHalf(c.value), c.on);
    }
    EXPECT_TRUE(SwitchOn(kSwitchOnValue));
    EXPECT_FALSE(SwitchOn(kSwitchOffValue));
    EXPECT_TRUE(SwitchOnAtHalf(kStepSwitchOnValue));
}

// The ends of 0..1 show both the offset and the reach of a decoder. Tempo is 20 + 200 x value, so
// 0.025 gives 25 and 0.5 gives 120. A divisor just under a whole number keeps value 1 in range:
// for the arpeggiator octaves, 3.99 is cut to 3 and 1 is added, giving 4.
TEST(ScaledForms, DecodeAtTheirEnds)
{
    struct Case
    {
        const char* name;
        std::int32_t (*decode)(float);
        float value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"tempo 0", DecodeTempo, 0.0f, 20},
        {"tempo 0.025", DecodeTempo, 0.025f, 25},
        {"tempo 0.5", DecodeTempo, 0.5f, 120},
        {"tempo 1", DecodeTempo, 1.0f, 220},
        {"arpeggiator octaves 0", DecodeArpOctaves, 0.0f, 1},
        {"arpeggiator octaves 1", DecodeArpOctaves, 1.0f, 4},
        {"octave 0", DecodeOscOctave, 0.0f, -3},
        {"octave 1", DecodeOscOctave, 1.0f, 4},
        {"semitone 0", DecodeOscSemitone, 0.0f, 0},
        {"semitone 1", DecodeOscSemitone, 1.0f, 11},
        {"filter tune 0", DecodeFilterTune, 0.0f, -24},
        {"filter tune 0.5", DecodeFilterTune, 0.5f, 0},
        {"filter tune 1", DecodeFilterTune, 1.0f, 24},
        {"delay steps 0", DecodeDelaySteps, 0.0f, 1},
        {"delay steps 1", DecodeDelaySteps, 1.0f, 64},
        {"source 0", DecodeFmSource, 0.0f, 1},
        {"source 1 is past the sources", DecodeFmSource, 1.0f, 50},
        {"range 1", DecodeRange, 1.0f, 15},
        {"controller field 10/255", DecodeCCField, 10.0f / 255.0f, 10},
        {"controller field 1", DecodeCCField, 1.0f, 255},
        {"shape selector 1", DecodeShapeSelector, 1.0f, 20},
        {"step selector 1", DecodeStepSelector, 1.0f, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.value), c.expected);
    }
    // Kept out of the table because DecodeChoice also takes the divisor and does not fit the
    // pointer type. At value 1 the 4.99 is cut to 4, the last voice mode.
    EXPECT_EQ(DecodeChoice(1.0f, kVoiceModeDivisor), 4); // "Seq"
    // The limit has to lie above 20 and at or below 25 BPM: the lowest setting counts as below it,
    // while 0.025, read as 25, does not.
    EXPECT_LT(DecodeTempo(0.0f), kHostTempoBelowBpm);
    EXPECT_GE(DecodeTempo(0.025f), kHostTempoBelowBpm);
}

TEST(NoteEncoding, NotesReadBackExceptSixThatLandJustBelow)
{
    // 200 x the single value of these notes rounds to just under the note.
    const std::vector<int> lowByOne = {53, 59, 105, 106, 117, 118};
    // A decoder that rounded to the nearest note would fail at those six, since the test fixes the
    // cut value: 53 reads 52, just as 52 does.
    for (int note = 0; note <= 127; ++note)
    {
        const float stored = static_cast<float>(note / 200.0);
        EXPECT_EQ(EncodeNote(note), stored);
        const bool low = std::find(lowByOne.begin(), lowByOne.end(), note) != lowByOne.end();
        EXPECT_EQ(DecodeNote(stored), low ? note - 1 : note) << "note " << note;
    }
}

TEST(SelectorEncoding, PointShapeAndStepIndicesReadBack)
{
    // Point indices are stored as k / 39.99, without the half step used for choices. The loop ends
    // at 20, one past the last point index 19, so the plain decoder has to return it unclamped;
    // BoundedPointIndex is the one that stops at 19.
    for (int k = 0; k <= 20; ++k)
    {
        const float stored = static_cast<float>(k / 39.99);
        EXPECT_EQ(EncodePointIndex(k), stored);
        EXPECT_EQ(DecodePointIndex(stored), k) << "point " << k;
    }
    for (int s = 0; s < kNumShapes; ++s)
    {
        EXPECT_EQ(DecodeShapeSelector(EncodeShapeSelector(s)), s) << "shape " << s;
    }
    for (int t = 0; t < kSeqSteps; ++t)
    {
        EXPECT_EQ(DecodeStepSelector(EncodeStepSelector(t)), t) << "step " << t;
    }
}

// A stored 1 can decode past the offered options, because these divisors count more options than
// there are: for waves it reads 49 and is clamped to 21. The limit is the last option, so such a
// value becomes "None" for an LFO source and "Off" for a curve.
TEST(BoundedChoice, ClampsPastTheLastOptionAndKeepsTheOffered)
{
    struct Case
    {
        const char* name;
        std::int32_t (*bounded)(float);
        std::int32_t unboundedAtOne;
        std::int32_t atOne;
    };
    const Case cases[] = {
        {"wave", BoundedWave, DecodeChoice(1.0f, kWaveDivisor), 21},
        {"source", BoundedFmSource, DecodeFmSource(1.0f), 6},
        {"LFO source", BoundedLfoSource, DecodeChoice(1.0f, kLfoSourceDivisor), 5},
        {"curve", BoundedCurve, DecodeChoice(1.0f, kCurveDivisor), 8},
        {"point index", BoundedPointIndex, DecodePointIndex(1.0f), 19},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.unboundedAtOne, c.atOne);
        EXPECT_EQ(c.bounded(1.0f), c.atOne);
    }
    for (int i = 0; i < kNumWaveTables; ++i)
    {
        EXPECT_EQ(BoundedWave(EncodeWave(i)), i);
    }
    for (int i = 0; i < kFmSourceCount; ++i)
    {
        EXPECT_EQ(BoundedFmSource(EncodeWave(i)), i + 1);
    }
    for (int k = 0; k < kShapePoints; ++k)
    {
        EXPECT_EQ(BoundedPointIndex(EncodePointIndex(k)), k);
    }
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion; it reads as option 0. Unclamped, -1 would give -49, an index before the start of
    // a table.
    EXPECT_EQ(BoundedChoice(std::numeric_limits<float>::quiet_NaN(), kWaveDivisor, 21), 0);
    EXPECT_EQ(BoundedChoice(-1.0f, kWaveDivisor, 21), 0);
}

// Every family's numbers, marked once each; spares fill the rest of 0..1700.
class ParameterNumbering : public ::testing::Test
{
protected:
    // Claims one number for a family. The ASSERT checks leave Mark at once, so owner is never
    // indexed out of range, but the caller goes on with its next number. A number claimed twice is
    // reported with both names and then belongs to the later family. The name must not be empty,
    // since an empty string means unclaimed.
    void Mark(int number, const std::string& family)
    {
        ASSERT_GE(number, 0) << family;
        ASSERT_LT(number, kParamSlots) << family;
        EXPECT_TRUE(owner[number].empty())
            << number << " is " << owner[number] << " and " << family;
        owner[number] = family;
    }

    // Claims the numbers of the parameter families through Mark. A parameter put on a spare number
    // has to be added here and taken off the spares, or the partition test fails at that number.
    void MarkAllFamilies()
    {
        const int globals[] = {
            Param::VoiceMode, Param::MainVolume, Param::Tempo, Param::MainVolEnv, Param::BendRange,
            Param::ArpLength, Param::ArpGate, Param::ArpMode, Param::ArpOctaves,
            Param::LfoKeyReset, Param::LfoKeyTrack, Param::Portamento, Param::Release,
            Param::StereoSpread, Param::EnvKeyTrack, Param::CCCommand, Param::CCParamIndex,
            Param::CCNumber, Param::AllNotesOffTrigger, Param::MainVolLfo, Param::MainPanLfo,
            Param::DelayLeftLength, Param::DelayFeedback, Param::DelayLowCut,
            Param::DelayRightLength, Param::DelayMix, Param::ChorusLength, Param::ChorusSpeed,
            Param::ChorusWidth, Param::ChorusFeedback, Param::ChorusMix, Param::DistFilterType,
            Param::DistTone, Param::DistEmphasis, Param::DistSaturation, Param::DistSymmetry,
            Param::DistMix, Param::EditedLane, Param::SeqNotesAck, Param::StepCursor,
            Param::LaneToVolume, Param::LaneToPan, Param::LaneToFilter, Param::LaneToEnv,
            Param::StepInputArm, Param::EvolverLevel, Param::EvolverAmount, Param::EditedLfo,
            Param::EditedShape,
        };
        for (const int number : globals)
        {
            Mark(number, "global " + std::to_string(number));
        }
        const int* const oscFamilies[] = {
            Param::OscWave, Param::OscOctave, Param::OscSemitone, Param::OscVolume, Param::OscSync,
            Param::OscFmAmount, Param::OscFine, Param::OscFmSource, Param::OscPwmAmount,
            Param::OscPwmSpeed, Param::OscVolEnv, Param::OscPitchEnv, Param::OscEnvPitchRange,
            Param::OscFmEnv, Param::OscVolLfo, Param::OscPitchLfo, Param::OscLfoPitchRange,
        };
        for (const int* family : oscFamilies)
        {
            for (int osc = 0; osc < kOscCount; ++osc)
            {
                // A family holds kNone where an oscillator lacks the parameter, as OscSync does
                // for oscillators 1 and 3. Mark would reject it as a negative number.
                if (family[osc] != Param::kNone)
                {
                    Mark(family[osc], "oscillator family");
                }
            }
        }
        const int* const pathFamilies[] = {
            Param::PairRingMod, Param::FilterType, Param::FilterQ, Param::FilterFreq,
            Param::FilterEnvAmount, Param::FilterVolume, Param::FilterDist, Param::FilterDistVel,
            Param::FilterKeymap, Param::FilterShaper, Param::FilterKeyTrack,
            Param::FilterShaperEnv, Param::FilterEnv, Param::FilterLfo,
        };
        for (const int* family : pathFamilies)
        {
            for (int path = 0; path < kFilterPathCount; ++path)
            {
                Mark(family[path], "path family");
            }
        }
        for (int lfo = 0; lfo < kNumLfos; ++lfo)
        {
            for (const int number :
                 {Param::LfoWave(lfo), Param::LfoPeriod(lfo), Param::LfoAmount(lfo),
                  Param::LfoAmpEnv(lfo), Param::LfoFreqEnv(lfo), Param::LfoSampleHold(lfo)})
            {
                Mark(number, "LFO " + std::to_string(lfo));
            }
        }
        for (int wave = 0; wave < kNumUserWaves; ++wave)
        {
            Mark(Param::WaveRebuild(wave), "wave rebuild");
        }
        for (int shape = 0; shape < kNumShapes; ++shape)
        {
            const std::string name = "shape " + std::to_string(shape);
            for (const int number :
                 {Param::ShapeSustain(shape), Param::ShapeLength(shape),
                  Param::ShapeLoopStart(shape), Param::ShapeLoopEnd(shape),
                  Param::ShapeLastPoint(shape)})
            {
                Mark(number, name);
            }
            for (int point = 0; point < kShapePoints; ++point)
            {
                Mark(Param::PointTime(shape, point), name + " time");
                Mark(Param::PointLevel(shape, point), name + " level");
                Mark(Param::PointCurve(shape, point), name + " curve");
            }
        }
        for (int step = 0; step < kSeqSteps; ++step)
        {
            Mark(Param::StepNote(step), "step note");
            Mark(Param::StepOn(step), "step on");
            Mark(Param::StepSlide(step), "step slide");
            for (int lane = 0; lane < kSeqLanes; ++lane)
            {
                Mark(Param::LaneValue(lane, step), "lane value");
            }
        }
    }

    // Indexed by parameter number; empty means that no family has claimed it. GoogleTest builds a
    // new fixture object for each test, so claims never carry over.
    std::string owner[kParamSlots];
};

TEST_F(ParameterNumbering, FamiliesAndSparesPartitionEveryNumber)
{
    MarkAllFamilies();
    int meaningful = 0;
    for (int number = 0; number < kParamSlots; ++number)
    {
        SCOPED_TRACE(number);
        const bool spare = IsSpareParameter(number);
        // Exactly one of the two must hold. A number that is both spare and owned, or neither,
        // makes the two sides equal and fails.
        EXPECT_NE(spare, !owner[number].empty()) << owner[number];
        meaningful += owner[number].empty() ? 0 : 1;
    }
    EXPECT_EQ(meaningful, kMeaningfulParamCount);
    EXPECT_EQ(meaningful, 1398);
    // Numbers outside 0..1700 are not spare either, so a false result alone does not prove that a
    // number is a valid parameter.
    EXPECT_FALSE(IsSpareParameter(-1));
    EXPECT_FALSE(IsSpareParameter(kParamSlots));
}

TEST(ParameterNumbers, SpareListAsWritten)
{
    const std::vector<std::pair<int, int>> spares = {
        {36, 37},   {43, 43},     {56, 58},     {69, 69},     {78, 78},   {88, 89},
        {97, 98},   {109, 109},   {118, 119},   {133, 139},   {153, 153}, {164, 168},
        {185, 189}, {200, 204},   {210, 218},   {228, 229},   {247, 249}, {267, 269},
        {287, 289}, {307, 309},   {327, 349},   {690, 709},   {1050, 1109},
        {1450, 1469}, {1582, 1700},
    };
    int count = 0;
    for (const auto& [first, last] : spares)
    {
        for (int number = first; number <= last; ++number)
        {
            EXPECT_TRUE(IsSpareParameter(number)) << number;
        }
        // Both neighbours must not be spare, so each range has to be as wide as it can be and two
        // touching ones merged. The last range ends at 1700, and its neighbour 1701 gives false
        // because it is out of range.
        EXPECT_FALSE(IsSpareParameter(first - 1)) << first - 1;
        EXPECT_FALSE(IsSpareParameter(last + 1)) << last + 1;
        count += last - first + 1;
    }
    // That is 303. The ranges do not overlap, so this total and the partition test together show
    // that the list leaves out no spare.
    EXPECT_EQ(count, 1701 - 1398);
}

// The oscillator blocks are similar but have no fixed stride, so base plus 20 per oscillator would
// go wrong. The waves do lie 20 apart, but oscillator 3 has no sync number, which moves its next
// entry down by one: FM amount is 44, 64, 83, 104.
TEST(ParameterNumbers, OscillatorBlocksAsTabled)
{
    struct Case
    {
        const char* name;
        const int* family;
        int numbers[4];
    };
    const Case cases[] = {
        {"OscWave", Param::OscWave, {39, 59, 79, 99}},
        {"OscOctave", Param::OscOctave, {40, 60, 80, 100}},
        {"OscSemitone", Param::OscSemitone, {41, 61, 81, 101}},
        {"OscVolume", Param::OscVolume, {42, 62, 82, 102}},
        {"OscSync", Param::OscSync, {-1, 63, -1, 103}},
        {"OscFmAmount", Param::OscFmAmount, {44, 64, 83, 104}},
        {"OscFine", Param::OscFine, {45, 65, 84, 105}},
        {"OscFmSource", Param::OscFmSource, {46, 66, 85, 106}},
        {"OscPwmAmount", Param::OscPwmAmount, {47, 67, 86, 107}},
        {"OscPwmSpeed", Param::OscPwmSpeed, {48, 68, 87, 108}},
        {"OscVolEnv", Param::OscVolEnv, {49, 70, 90, 110}},
        {"OscPitchEnv", Param::OscPitchEnv, {50, 71, 91, 111}},
        {"OscEnvPitchRange", Param::OscEnvPitchRange, {51, 72, 92, 112}},
        {"OscFmEnv", Param::OscFmEnv, {52, 73, 93, 113}},
        {"OscVolLfo", Param::OscVolLfo, {53, 74, 94, 114}},
        {"OscPitchLfo", Param::OscPitchLfo, {54, 75, 95, 115}},
        {"OscLfoPitchRange", Param::OscLfoPitchRange, {55, 76, 96, 116}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int osc = 0; osc < kOscCount; ++osc)
        {
            EXPECT_EQ(c.family[osc], c.numbers[osc]) << "oscillator " << osc + 1;
        }
    }
}

// The first and last members reveal a wrong base or stride. Curves start at 1110 with 20 points
// per shape, so shape 14 point 10 is 1110 + 14 x 20 + 10 = 1400. The lane values run lane by lane
// with 16 steps each: 1518 + 3 x 16 + 15 = 1581.
TEST(ParameterNumbers, StridedFamiliesAtTheirEnds)
{
    struct Case
    {
        const char* name;
        int number;
        int expected;
    };
    const Case cases[] = {
        {"last LFO wave", Param::LfoWave(4), 174},
        {"first LFO sample-and-hold", Param::LfoSampleHold(0), 205},
        {"last wave rebuild", Param::WaveRebuild(7), 227},
        {"spare shape sustain", Param::ShapeSustain(16), 246},
        {"spare shape last point", Param::ShapeLastPoint(16), 326},
        {"first point time", Param::PointTime(0, 0), 350},
        {"last point time", Param::PointTime(16, 19), 689},
        {"first point level", Param::PointLevel(0, 0), 710},
        {"last point curve", Param::PointCurve(16, 19), 1449},
        {"shape 14 point 10 curve", Param::PointCurve(14, 10), 1400},
        {"last step note", Param::StepNote(15), 1485},
        {"first step on", Param::StepOn(0), 1486},
        {"last step slide", Param::StepSlide(15), 1517},
        {"first lane value", Param::LaneValue(0, 0), 1518},
        {"last lane value", Param::LaneValue(3, 15), 1581},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, c.expected);
    }
}

// The order of the captions goes with the stored index, so moving an entry would rename values
// already stored. "None" closes the envelope and LFO source lists, at 8 and 5, but opens the lane
// routings at 0.
TEST(OptionLists, NamesAsWritten)
{
    struct Case
    {
        const char* name;
        const char* const* options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"voice modes", kVoiceModeOptions, {"Poly", "Mono", "Legato", "Arp", "Seq"}},
        {"arpeggiator directions", kArpModeOptions, {"Up", "Down", "Up&Down", "Random"}},
        {"filter types",
         kFilterTypeOptions,
         {"Off", "12db Lowpass", "12db Highpass", "12db Bandpass", "12db Bandreject",
          "24db Lowpass", "24db Highpass", "24db Bandpass", "24db Bandreject", "Ring Mod",
          "Tuned Ring Mod", "Comb Filter", "Comb2"}},
        {"waves",
         kWaveOptions,
         {"Sine", "Tri", "Saw", "RSaw", "Square", "Saw+Sq", "Saw+Tri", "SmSaw", "SmSqr",
          "Organ", "Vox", "Bell", "Noise1", "Noise2", "Wave1", "Wave2", "Wave3", "Wave4",
          "Wave5", "Wave6", "Wave7", "Wave8"}},
        {"sources", kFmSourceOptions, {"Osc1", "Osc2", "Osc3", "Osc4", "Filter1", "Filter2"}},
        {"envelope sources",
         kEnvSourceOptions,
         {"Env1", "Env2", "Env3", "Env4", "Env5", "Env6", "Env7", "Env8", "None"}},
        {"LFO sources", kLfoSourceOptions, {"LFO1", "LFO2", "LFO3", "LFO4", "LFO5", "None"}},
        {"curves",
         kCurveOptions,
         {"Wave1", "Wave2", "Wave3", "Wave4", "Wave5", "Wave6", "Wave7", "Wave8", "Off"}},
        {"lane routings", kLaneRoutingOptions, {"None", "Seq1", "Seq2", "Seq3", "Seq4"}},
        {"edited lanes", kEditedLaneOptions, {"Seq1", "Seq2", "Seq3", "Seq4"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The options come as a bare pointer without a length, so the expected list sets the bound
        // and must not be longer than the array.
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(c.options[i], c.expected[i]) << "option " << i;
        }
    }
    EXPECT_STREQ(kOffOption, "Off");
}

} // namespace
