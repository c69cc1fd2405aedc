// The factory programs as the constructor leaves them, decoded back into the settings sheet
// the bank was authored from, and the rules every stored value keeps.
#include "plugin/uPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Host callback for a plug-in with no real host behind it. Only the version query gets a non-zero
// answer; any other request gets 0, so nothing from a host can colour the values the constructor
// sets.
std::intptr_t SilentHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == qv::vst2::audioMasterVersion ? 2400 : 0;
}

// The index is the program number, the same one that indexes both sheets below, so the three
// tables must stay in step. The tests also use these names to label failures.
const char* const kNames[kNumPrograms] = {
    "ThickSaw", "DistRez", "RLead", "Plastic", "Chousy", "Rubber",    "Ebass",   "DPizz",
    "Glocky",   "Digger",  "Smooth", "Icy",    "Halo",   "Sonic", "Computer1", "HammerP"};

// The sheet writes its minus sign and its empty cell as these.
const std::string kMinus = "\u2212";
// Stands for a program with no LFO in use. Like the minus above it takes three bytes in UTF-8, so
// these are strings and not chars.
const std::string kEmpty = "\u2014";

// From this number on each stored slot must be exactly 0. Drawn() relies on the same limit: a
// curve slot past it holds 0 and not the usual 0.5, so it must not be compared.
constexpr int kFirstNumberNeverStored = 1400;

// The beat-table entries in ascending order as exact fractions; entry 0 is off.
struct Fraction
{
    int num;
    int den;
};
// The position is the decoded choice and must not be rearranged: entry 7 is 1/3 and entry 36 is
// 28, which BeatText() prints as "1/3 qb" and "28 qb". Whole numbers carry a denominator of 1,
// which is what suppresses the slash.
constexpr Fraction kAscending[kBeatCount] = {
    {0, 1},   {1, 32}, {1, 16}, {1, 12}, {1, 8},  {1, 6},  {1, 4},  {1, 3},  {3, 8},  {1, 2},
    {5, 8},   {2, 3},  {3, 4},  {7, 8},  {1, 1},  {5, 4},  {4, 3},  {3, 2},  {5, 3},  {7, 4},
    {2, 1},   {5, 2},  {3, 1},  {7, 2},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 1},
    {10, 1},  {12, 1}, {14, 1}, {16, 1}, {20, 1}, {24, 1}, {28, 1}, {32, 1}, {36, 1}, {40, 1},
    {44, 1},  {48, 1}, {56, 1}, {64, 1}, {80, 1}, {96, 1}, {128, 1}, {192, 1}, {256, 1},
    {512, 1}};

// Semitones for each decoded range choice. Choices 0 to 12 stand for themselves, then 13, 14 and
// 15 jump to 24, 36 and 48, so the choice can't be printed directly.
constexpr int kSemitoneRange[kRangeCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 24, 36, 48};

// The sheet keeps two decimals, so a match pins a value to within about 0.005. Exact stored values
// are checked by the later tests.
std::string Fixed2(double x)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", x);
    return text;
}

// Swaps a leading ASCII hyphen for the sheet's minus sign, one byte for three. Text that starts
// with a digit or a plus passes through unchanged, and so does an empty string.
std::string WithMinus(std::string text)
{
    if (!text.empty() && text[0] == '-')
    {
        text.replace(0, 1, kMinus);
    }
    return text;
}

// "+0.52", "−0.97".
std::string SignedFixed2(double x)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%+.2f", x);
    return WithMinus(text);
}

// "0", "+1", "−2".
std::string SignedInt(int x)
{
    // Zero carries no sign on the sheet, so it is handled first. For negative numbers
    // std::to_string already supplies the hyphen that WithMinus() then replaces.
    return x == 0 ? "0" : WithMinus((x > 0 ? "+" : "") + std::to_string(x));
}

// Decibels rounded to half a decibel: "−11", "−10.5", "+0.5", "+10".
std::string DbText(double db)
{
    // Counting in half decibels makes the rounding a plain round to an integer: -10.7 dB becomes
    // -21.4, then -21, and prints as −10.5.
    const double halves = std::round(db * 2.0);
    // Catches negative zero too. -0.2 dB gives -0.4 halves, which rounds to -0.0; that compares
    // equal to 0.0 and prints "0" instead of a signed zero.
    if (halves == 0.0)
    {
        return "0";
    }
    char text[32];
    // An even count of halves is a whole decibel and prints without a decimal. For a negative odd
    // count fmod gives -1, not 1, which is why the test compares with 0.
    if (std::fmod(halves, 2.0) == 0.0)
    {
        std::snprintf(text, sizeof(text), "%+.0f", halves / 2.0);
    }
    else
    {
        std::snprintf(text, sizeof(text), "%+.1f", halves / 2.0);
    }
    return WithMinus(text);
}

// A beat-table entry as the sheet names it: "Off", "1/3 qb", "28 qb".
std::string BeatText(int ascendingEntry, bool unit = true)
{
    // The table holds 0/1 here, which would otherwise print as "0 qb".
    if (ascendingEntry == 0)
    {
        return "Off";
    }
    const Fraction& f = kAscending[ascendingEntry];
    std::string text = std::to_string(f.num);
    if (f.den != 1)
    {
        text += "/" + std::to_string(f.den);
    }
    return unit ? text + " qb" : text;
}

// For settings whose stored choices already run from short to long, such as the release and the
// shape lengths; the result indexes kAscending as it is.
int AscendingEntry(float value)
{
    return DecodeChoice(value, kBeatDivisor);
}

// For the LFO periods and sample-and-hold times, whose stored choices run from long to short.
// Choice 1 becomes kBeatCount - 1, the longest entry, and choice kBeatCount - 1 becomes 1. Off
// stays at 0 in both orders; subtracting it as well would give kBeatCount, one past the table.
int DescendingAsAscending(float value)
{
    const int entry = DecodeChoice(value, kBeatDivisor);
    return entry == 0 ? 0 : kBeatCount - entry;
}

// A straight line from -30 dB at 0 to +10 dB at 1, crossing 0 dB at 0.75. Program 0 stores 0.7 as
// its main volume: 40 x 0.7 - 30 = -2, the "−2 dB" of its row.
double Decibels(float value)
{
    return 40.0 * value - 30.0;
}

// Eight octaves above 60 Hz: 0 gives 60, 0.5 gives 960 and 1 gives 15360. Those ends are the
// lowest and highest frequencies on the sheet.
long Hertz(float value)
{
    return std::lround(60.0 * std::exp2(8.0 * value));
}

// The separator depends on whether any text has been gathered yet, not on the item's position, so
// it goes between items and not at either end.
std::string Join(const std::vector<std::string>& items, const std::string& separator)
{
    std::string text;
    for (const std::string& item : items)
    {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

// Brings its own "; " so that a row with no modulators ends right after its main part, as in "Saw
// 0, −11 dB".
std::string Items(const std::vector<std::string>& items)
{
    return items.empty() ? "" : "; " + Join(items, ", ");
}

// The result indexes kEnvSourceOptions. Callers compare it with kEnvNone first, because an unused
// source is left out of the text.
int EnvSource(float value)
{
    return DecodeChoice(value, kEnvSourceDivisor);
}

// Same pattern for LFOs, with kLfoNone as the unused choice and kLfoSourceOptions for the names.
int LfoSource(float value)
{
    return DecodeChoice(value, kLfoSourceDivisor);
}

// Serves both the key scaling and the shaper of a filter path; kCurveOff means that neither is
// mentioned.
int Curve(float value)
{
    return DecodeChoice(value, kCurveDivisor);
}

// One program's values, read as the sheet describes them.
class Decoded
{
public:
    // Keeps the pointer and copies nothing, so the values must outlive this object. The tests pass
    // a program's own array, which lives until the suite is torn down.
    explicit Decoded(const float* values) : p_(values) {}

    // Builds one cell of the oscillator sheet. The result is compared as a whole string, so the
    // order of the items, the spacing and the number formats here are part of the expectation;
    // changing any of them means changing the sheet too.
    std::string Oscillator(int k) const
    {
        using namespace Param;
        std::string text = kWaveOptions[DecodeChoice(p_[OscWave[k]], kWaveDivisor)];
        text += " " + SignedInt(DecodeOscOctave(p_[OscOctave[k]]));
        // A shift of 0 semitones is left out, so "Saw 0" shows the octave alone while "Sine 0 +4
        // st" shows both.
        if (const int st = DecodeOscSemitone(p_[OscSemitone[k]]); st != 0)
        {
            text += " +" + std::to_string(st) + " st";
        }
        const float level = p_[OscVolume[k]];
        // A stored level of exactly 0 means silent and reads "off"; the decibel formula would call
        // it −30 dB.
        text += ", " + (level == 0.0f ? std::string("off") : DbText(Decibels(level)) + " dB");

        std::vector<std::string> items;
        if (p_[OscFine[k]] != 0.0f)
        {
            items.push_back("fine " + Fixed2(p_[OscFine[k]]));
        }
        // Oscillators without a sync setting have kNone in place of a parameter number. That test
        // has to come first, since the second one uses the number as an index.
        if (OscSync[k] != kNone && p_[OscSync[k]] != 0.0f)
        {
            items.push_back("sync " + Fixed2(p_[OscSync[k]]));
        }
        if (p_[OscFmAmount[k]] != 0.0f)
        {
            // The decoded source counts from 1 while the option names count from 0, hence the
            // subtraction. The source is named only when the amount isn't 0.
            items.push_back("FM " + Fixed2(p_[OscFmAmount[k]]) + " from " +
                            kFmSourceOptions[DecodeFmSource(p_[OscFmSource[k]]) - 1]);
        }
        if (p_[OscPwmAmount[k]] != 0.0f)
        {
            items.push_back("PWM " + Fixed2(p_[OscPwmAmount[k]]));
        }
        if (const int env = EnvSource(p_[OscVolEnv[k]]); env != kEnvNone)
        {
            items.push_back(std::string("amp ") + kEnvSourceOptions[env]);
        }
        if (const int lfo = LfoSource(p_[OscVolLfo[k]]); lfo != kLfoNone)
        {
            items.push_back(std::string("amp ") + kLfoSourceOptions[lfo]);
        }
        // Source and range are stored separately, and both must be set for the item to appear. A
        // source with a range of 0 semitones is left out of the text.
        const int envRange = kSemitoneRange[DecodeRange(p_[OscEnvPitchRange[k]])];
        if (const int env = EnvSource(p_[OscPitchEnv[k]]); env != kEnvNone && envRange != 0)
        {
            items.push_back(std::string("pitch ") + kEnvSourceOptions[env] + " " +
                            std::to_string(envRange) + " st");
        }
        const int lfoRange = kSemitoneRange[DecodeRange(p_[OscLfoPitchRange[k]])];
        if (const int lfo = LfoSource(p_[OscPitchLfo[k]]); lfo != kLfoNone && lfoRange != 0)
        {
            items.push_back(std::string("pitch ") + kLfoSourceOptions[lfo] + " " +
                            std::to_string(lfoRange) + " st");
        }
        return text + Items(items);
    }

    // One word for each of the two oscillator pairs: "ring" when its switch is on, otherwise
    // "sum".
    std::string Pairs() const
    {
        return std::string(SwitchOn(p_[Param::PairRingMod[0]]) ? "ring" : "sum") + ", " +
               (SwitchOn(p_[Param::PairRingMod[1]]) ? "ring" : "sum");
    }

    // Level and release are always printed; glide, stereo and the modulation sources follow only
    // where they differ from their resting value.
    std::string LevelAndRelease() const
    {
        using namespace Param;
        std::string text = DbText(Decibels(p_[MainVolume])) + " dB, release " +
                           BeatText(AscendingEntry(p_[Release]));
        if (p_[Portamento] != 0.0f)
        {
            text += ", glide " + Fixed2(p_[Portamento]);
        }
        // Gives a whole number from 2 to 513: a stored 0 makes floor(1 + 1) = 2, and 1/3 makes
        // about 2^3 + 1 = 9. The resting value is therefore 2, not 0, and that is the one left out
        // of the text.
        const int stereo = static_cast<int>(std::floor(std::exp2(9.0 * p_[StereoSpread]) + 1.0));
        if (stereo != 2)
        {
            text += ", stereo " + std::to_string(stereo);
        }
        if (const int env = EnvSource(p_[MainVolEnv]); env != kEnvNone)
        {
            text += std::string(", amp ") + kEnvSourceOptions[env];
        }
        if (const int lfo = LfoSource(p_[MainVolLfo]); lfo != kLfoNone)
        {
            text += std::string(", volume ") + kLfoSourceOptions[lfo];
        }
        if (const int lfo = LfoSource(p_[MainPanLfo]); lfo != kLfoNone)
        {
            text += std::string(", pan ") + kLfoSourceOptions[lfo];
        }
        return text;
    }

    // Type, frequency and Q are printed even when the path is off, so an unused path still has
    // them checked: program 1's second path reads "Off 60 Hz Q 0.00".
    std::string Filter(int path) const
    {
        using namespace Param;
        std::string text = kFilterTypeOptions[DecodeChoice(p_[FilterType[path]],
                                                           kFilterTypeDivisor)];
        // Q is shown scaled by 0.99, so a stored 1 prints as 0.99, the highest Q on the sheet.
        text += " " + std::to_string(Hertz(p_[FilterFreq[path]])) + " Hz Q " +
                Fixed2(0.99 * p_[FilterQ[path]]);
        std::vector<std::string> items;
        if (const int env = EnvSource(p_[FilterEnv[path]]); env != kEnvNone)
        {
            // The stored amount runs from 0 to 1 with its centre meaning none; this spreads it
            // over -1 to +1. A stored 0.76 gives 2 x 0.76 - 1 = +0.52.
            items.push_back(std::string("env ") + kEnvSourceOptions[env] + " " +
                            SignedFixed2(2.0 * p_[FilterEnvAmount[path]] - 1.0));
        }
        if (const int lfo = LfoSource(p_[FilterLfo[path]]); lfo != kLfoNone)
        {
            items.push_back(kLfoSourceOptions[lfo]);
        }
        if (p_[FilterDist[path]] != 0.0f)
        {
            items.push_back("drive " + Fixed2(p_[FilterDist[path]]));
        }
        if (SwitchOn(p_[FilterKeyTrack[path]]))
        {
            items.push_back("key track");
        }
        if (const int curve = Curve(p_[FilterKeymap[path]]); curve != kCurveOff)
        {
            items.push_back(std::string("key scaling ") + kCurveOptions[curve]);
        }
        if (const int curve = Curve(p_[FilterShaper[path]]); curve != kCurveOff)
        {
            items.push_back(std::string("shaper ") + kCurveOptions[curve]);
        }
        return text + Items(items);
    }

    // The three mixes always appear, then the details of the distortion and the delay, in that
    // order and each only if its mix isn't 0. The chorus has no details here.
    std::string Effects() const
    {
        using namespace Param;
        // Tests for exactly 0, as the detail blocks below do, so a section that reads "off" has no
        // brackets after it.
        const auto mix = [this](int number)
        { return p_[number] == 0.0f ? std::string("off") : Fixed2(p_[number]); };
        std::string text = "delay " + mix(DelayMix) + ", chorus " + mix(ChorusMix) + ", dist " +
                           mix(DistMix);
        if (p_[DistMix] != 0.0f)
        {
            text += std::string(" (") +
                    kFilterTypeOptions[DecodeChoice(p_[DistFilterType], kFilterTypeDivisor)] +
                    ", sat " + Fixed2(p_[DistSaturation]) + ")";
        }
        if (p_[DelayMix] != 0.0f)
        {
            // Lengths are printed as decoded step counts, so left and right can be compared with
            // the sheet as whole numbers.
            text += " (L " + std::to_string(DecodeDelaySteps(p_[DelayLeftLength])) + ", R " +
                    std::to_string(DecodeDelaySteps(p_[DelayRightLength])) + " steps, fb " +
                    Fixed2(p_[DelayFeedback]) + ")";
        }
        return text;
    }

    // LFOs without depth are skipped, but those listed keep their own number, so a gap in the
    // numbering would show on the sheet.
    std::string Lfos() const
    {
        using namespace Param;
        std::vector<std::string> lfos;
        for (int lfo = 0; lfo < kNumLfos; ++lfo)
        {
            if (p_[LfoAmount(lfo)] == 0.0f)
            {
                continue;
            }
            std::string text = std::to_string(lfo + 1) + ": " +
                               kWaveOptions[DecodeChoice(p_[LfoWave(lfo)], kWaveDivisor)] + " " +
                               BeatText(DescendingAsAscending(p_[LfoPeriod(lfo)])) + " " +
                               Fixed2(p_[LfoAmount(lfo)]);
            // The hold time uses the same reversed order as the period, and is printed without its
            // unit: "S&H 5/2". Off adds nothing.
            if (const int hold = DescendingAsAscending(p_[LfoSampleHold(lfo)]); hold != 0)
            {
                text += " S&H " + BeatText(hold, false);
            }
            lfos.push_back(text);
        }
        return lfos.empty() ? kEmpty : Join(lfos, "; ");
    }

    // An envelope is listed if it has a length or a shape of its own. User waves have no length to
    // show, so they appear only when drawn.
    std::string Envelopes() const
    {
        std::vector<std::string> shapes;
        for (int e = 0; e < kEnvelopeShapeCount; ++e)
        {
            if (p_[Param::ShapeLength(e)] != 0.0f || Drawn(e))
            {
                // The stored setting is the index of the last point, so one is added to get a
                // count: the default's last point 1 reads "2 pts".
                shapes.push_back("Env" + std::to_string(e + 1) + " " +
                                 BeatText(AscendingEntry(p_[Param::ShapeLength(e)])) + ", " +
                                 std::to_string(LastPoint(e) + 1) + " pts" +
                                 (Drawn(e) ? " drawn" : ""));
            }
        }
        for (int w = 0; w < kNumUserWaves; ++w)
        {
            // User waves live in the same run of shapes as the envelopes, starting at
            // kFirstUserWaveShape, so Drawn() serves both once the offset is added.
            if (Drawn(kFirstUserWaveShape + w))
            {
                shapes.push_back("Wave" + std::to_string(w + 1) + " drawn");
            }
        }
        return Join(shapes, "; ");
    }

    // An index, not a count. It is decoded anew on each call and isn't checked against
    // kShapePoints here; the shape test does that before it uses the result as an index.
    int LastPoint(int shape) const
    {
        return DecodePointIndex(p_[Param::ShapeLastPoint(shape)]);
    }

    // Differs from the shared default: (0, 1) to (1, 0) straight, the rest at time 1 level 1.
    bool Drawn(int shape) const
    {
        // The shared default has two points, so any other last point settles the answer without
        // looking at the points themselves.
        if (LastPoint(shape) != 1)
        {
            return true;
        }
        // Goes through all the points, including those past the last one in use. A leftover value
        // in an unused point therefore counts as drawn as well.
        for (int k = 0; k < kShapePoints; ++k)
        {
            const float time = k == 0 ? 0.0f : 1.0f;
            const float level = k == 1 ? 0.0f : 1.0f;
            const int curve = Param::PointCurve(shape, k);
            // Exact comparison is intended, since an untouched point holds the default itself. The
            // limit check must precede the read of the curve: slots from kFirstNumberNeverStored
            // on hold 0, and comparing them with 0.5 would mark an untouched shape as drawn.
            if (p_[Param::PointTime(shape, k)] != time ||
                p_[Param::PointLevel(shape, k)] != level ||
                (curve < kFirstNumberNeverStored && p_[curve] != 0.5f))
            {
                return true;
            }
        }
        return false;
    }

private:
    // Borrowed from the caller, never freed here.
    const float* p_;
};

// A row belongs to the program with the same index, and its cells are the exact texts that
// Oscillator() and Pairs() must return. The comparison is byte for byte, so negative numbers need
// the sheet's minus sign and not a hyphen.
struct OscillatorRow
{
    const char* osc[kOscCount];
    const char* pairs;
};

// Oscillators: wave, octave, semitones, level, then what modulates them; the pair mixes.
const OscillatorRow kOscillatorSheet[kNumPrograms] = {
    {{"Saw 0, −11 dB", "Saw 0, −10.5 dB; fine 0.18, pitch LFO1 1 st",
      "Saw 0, −8.5 dB; fine 0.18, pitch LFO3 1 st", "Saw 0, −9 dB; fine 0.23, pitch LFO2 1 st"},
     "sum, sum"},
    {{"Square 0, −2 dB; PWM 0.82", "Square 0, −2.5 dB; PWM 0.66", "Square −1, −11 dB; PWM 0.81",
      "Square −1, −10.5 dB; PWM 0.82"},
     "sum, sum"},
    {{"Saw 0, −10 dB", "RSaw 0, −10 dB; fine 0.11", "RSaw −1, −9 dB",
      "Saw −1, −8.5 dB; fine 0.15"},
     "sum, sum"},
    {{"Organ −2, −2 dB; PWM 0.91", "Organ −2, −2.5 dB; fine 0.20, PWM 0.88",
      "Organ −1, −11 dB; PWM 0.94", "Organ −1, −10.5 dB; fine 0.18, PWM 0.93"},
     "sum, sum"},
    {{"Noise2 −2 +4 st, −11.5 dB; amp Env3", "Sine −1 +4 st, off",
      "Noise2 −2, −8 dB; amp Env3", "Sine −2, off"},
     "sum, sum"},
    {{"Saw 0, −11 dB; amp Env1", "Saw 0, −12.5 dB; fine 0.17, amp Env1, pitch LFO1 1 st",
      "Square −2, −12.5 dB; PWM 0.88, amp Env1",
      "Square −2, −13 dB; fine 0.16, PWM 0.89, amp Env1, pitch LFO1 1 st"},
     "sum, sum"},
    {{"Sine 0 +4 st, −6.5 dB", "Sine 0, +3 dB; sync 0.54, amp Env1", "Sine +1 +4 st, −5.5 dB",
      "Sine +1, +10 dB; sync 0.62, amp Env1"},
     "sum, sum"},
    {{"Square 0, −5.5 dB; PWM 0.89, amp Env1", "Square −1 +4 st, −5.5 dB; PWM 0.86, amp Env1",
      "Square −1 +9 st, −2 dB; PWM 0.78, amp Env2",
      "Square 0 +4 st, −2.5 dB; PWM 0.74, amp Env2"},
     "sum, sum"},
    {{"Bell +1, off; amp Env2", "Bell +2 +8 st, −0.5 dB; FM 0.13 from Osc1, amp Env2",
      "Bell +1 +4 st, off; amp Env1",
      "Sine 0, −3.5 dB; fine 0.18, FM 0.69 from Osc3, amp Env1"},
     "sum, sum"},
    {{"Sine −1, −5.5 dB; PWM 1.00", "Sine −1, −5.5 dB; fine 0.17, PWM 0.99",
      "Sine −1 +4 st, −9.5 dB; PWM 0.96, amp Env1",
      "Sine −1 +4 st, −7.5 dB; fine 0.15, PWM 0.92, amp Env1"},
     "sum, sum"},
    {{"SmSaw −1, +4 dB; PWM 0.68, amp Env1",
      "SmSaw −1, +5 dB; fine 0.13, PWM 0.77, amp Env1, pitch LFO1 1 st",
      "SmSaw −2, +5 dB; PWM 0.77, amp Env2",
      "SmSaw −2, +4 dB; fine 0.20, PWM 0.75, amp Env2, pitch LFO1 1 st"},
     "sum, sum"},
    {{"Bell +2, −10 dB; amp Env1", "Bell +1, −9.5 dB; fine 0.13, amp Env1, pitch LFO1 1 st",
      "Vox 0 +4 st, −11.5 dB; amp Env2",
      "Vox 0 +4 st, −11 dB; fine 0.20, amp Env2, pitch LFO1 1 st"},
     "sum, sum"},
    {{"Bell −1, −7.5 dB; PWM 0.65, amp Env1",
      "Bell −1, −8 dB; fine 0.13, PWM 0.62, amp Env4, pitch LFO1 1 st",
      "Bell 0, −10 dB; PWM 0.59, amp Env2",
      "Bell −1, −8.5 dB; fine 0.20, PWM 0.66, amp Env4, pitch LFO1 1 st"},
     "sum, sum"},
    {{"Saw +3, −10 dB; PWM 1.00, amp Env1", "Saw +3, −9.5 dB; PWM 1.00, amp Env1, pitch LFO1 1 st",
      "Saw +2 +4 st, −11.5 dB; PWM 0.89, amp Env2",
      "Saw +2 +7 st, −11 dB; PWM 0.94, amp Env2, pitch LFO1 1 st"},
     "sum, sum"},
    {{"Square +2, −2 dB; PWM 0.81, pitch LFO1 12 st",
      "Square +2, −1 dB; sync 1.00, PWM 0.75, pitch LFO2 12 st",
      "Square 0, +0.5 dB; pitch LFO2 24 st", "Square 0, +2.5 dB; pitch LFO1 24 st"},
     "ring, ring"},
    {{"Square +3, +10 dB; amp Env2", "Square −1 +5 st, +10 dB; sync 1.00, amp Env2",
      "Square +3 +7 st, +0.5 dB; amp Env1", "Square −1, −0.5 dB; amp Env1"},
     "ring, ring"},
};

// Each field is the exact text of one Decoded method: LevelAndRelease(), Filter() for the two
// paths, Effects(), Lfos() and Envelopes().
struct VoiceRow
{
    const char* level;
    const char* filter[kFilterPathCount];
    const char* effects;
    const char* lfos;
    const char* envelopes;
};

// Level and release, the two filter paths, the effects, the LFOs in use and the shapes.
const VoiceRow kVoiceSheet[kNumPrograms] = {
    {"−2 dB, release 1/3 qb, stereo 8",
     {"24db Lowpass 5820 Hz Q 0.62; env Env1 +0.52, key track",
      "24db Lowpass 5820 Hz Q 0.59; env Env1 +0.57, key track"},
     "delay off, chorus off, dist off",
     "1: Sine 3/2 qb 0.11; 2: Sine 14 qb 0.17; 3: Sine 4/3 qb 0.20",
     "Env1 28 qb, 2 pts"},
    {"−9.5 dB, release 4/3 qb",
     {"24db Bandpass 15360 Hz Q 0.76; env Env1 −0.97, drive 0.78",
      "Off 60 Hz Q 0.00; key scaling Wave1"},
     "delay off, chorus off, dist 1.00 (12db Bandpass, sat 0.20)", "—", "Env1 24 qb, 2 pts"},
    {"−9.5 dB, release Off, glide 0.34",
     {"12db Bandpass 6238 Hz Q 0.46; env Env1 −0.62, LFO1, drive 0.61, key track",
      "12db Bandpass 4411 Hz Q 0.41; env Env1 −0.80, LFO1, drive 0.57, key track, shaper Wave4"},
     "delay off, chorus off, dist off", "1: Sine 56 qb 0.89",
     "Env1 5/3 qb, 2 pts drawn; Wave1 drawn"},
    {"−16 dB, release 5/2 qb",
     {"24db Bandpass 15360 Hz Q 0.76; env Env1 +1.00, drive 0.78",
      "24db Bandpass 8822 Hz Q 0.00; env Env1 +0.80, key scaling Wave1"},
     "delay off, chorus off, dist 1.00 (12db Lowpass, sat 0.45)", "—", "Env1 64 qb, 2 pts"},
    {"−13 dB, release 5/2 qb, amp Env1",
     {"Comb Filter 3840 Hz Q 0.98; drive 0.54",
      "Comb Filter 257 Hz Q 0.99; drive 0.58, key scaling Wave1"},
     "delay off, chorus 1.00, dist 1.00 (12db Lowpass, sat 0.00)", "—",
     "Env1 32 qb, 2 pts drawn; Env3 4/3 qb, 2 pts drawn"},
    {"−2 dB, release Off",
     {"24db Lowpass 8822 Hz Q 0.75; env Env1 +0.32, drive 0.83",
      "24db Lowpass 11641 Hz Q 0.79; env Env1 +0.35, drive 0.86"},
     "delay off, chorus off, dist off", "1: Sine 3/2 qb 0.25", "Env1 12 qb, 2 pts drawn"},
    {"−6.5 dB, release Off",
     {"12db Lowpass 4411 Hz Q 0.82; env Env1 +0.57, drive 0.39",
      "12db Lowpass 4116 Hz Q 0.82; env Env1 +0.55, drive 0.49"},
     "delay off, chorus off, dist 1.00 (12db Bandpass, sat 0.55)", "—", "Env1 8 qb, 2 pts drawn"},
    {"−8.5 dB, release 6 qb",
     {"24db Lowpass 7166 Hz Q 0.60; env Env1 +0.27",
      "24db Lowpass 3840 Hz Q 0.67; env Env2 −0.12"},
     "delay 0.42, chorus off, dist 1.00 (12db Lowpass, sat 0.30) (L 26, R 17 steps, fb 0.77)", "—",
     "Env1 16 qb, 4 pts drawn; Env2 6 qb, 2 pts drawn"},
    {"−2 dB, release 2 qb",
     {"12db Lowpass 15360 Hz Q 0.69; env Env2 +0.62",
      "12db Lowpass 12476 Hz Q 0.65; env Env2 +0.62"},
     "delay 0.57, chorus off, dist off (L 33, R 5 steps, fb 0.34)",
     "1: Sine 3 qb 0.26; 2: Sine 4 qb 0.86", "Env1 8 qb, 2 pts drawn; Env2 8 qb, 2 pts drawn"},
    {"−2 dB, release 9 qb",
     {"24db Lowpass 3583 Hz Q 0.48; LFO1, drive 0.03", "12db Lowpass 5431 Hz Q 0.58"},
     "delay 1.00, chorus off, dist off (L 29, R 44 steps, fb 0.55)", "1: Sine 5 qb 0.85",
     "Env1 40 qb, 2 pts"},
    {"−11.5 dB, release 9 qb",
     {"12db Lowpass 7166 Hz Q 0.48; env Env3 +0.68, LFO2",
      "12db Lowpass 7680 Hz Q 0.50; env Env3 +0.68, LFO2"},
     "delay off, chorus 1.00, dist off", "1: Sine 7/4 qb 0.15; 2: Sine 5/3 qb 0.12",
     "Env1 4 qb, 2 pts drawn; Env2 12 qb, 2 pts drawn; Env3 40 qb, 2 pts"},
    {"−2 dB, release 12 qb",
     {"12db Lowpass 7166 Hz Q 0.48; env Env3 +0.68, LFO2",
      "12db Lowpass 7680 Hz Q 0.50; env Env3 +0.68, LFO2"},
     "delay 0.42, chorus 1.00, dist off (L 17, R 12 steps, fb 0.20)",
     "1: Sine 7/4 qb 0.15; 2: Sine 5/3 qb 0.12",
     "Env1 3/4 qb, 2 pts; Env2 12 qb, 2 pts drawn; Env3 40 qb, 2 pts"},
    {"−2 dB, release 7/2 qb",
     {"12db Bandpass 7166 Hz Q 0.48; env Env3 +0.68, LFO2",
      "12db Bandpass 7680 Hz Q 0.50; env Env3 +0.57, LFO2"},
     "delay 0.93, chorus 1.00, dist off (L 33, R 38 steps, fb 0.60)",
     "1: Sine 7/4 qb 0.15; 2: Tri 4 qb 0.70",
     "Env1 2 qb, 2 pts; Env2 5/2 qb, 2 pts drawn; Env3 40 qb, 2 pts; Env4 3 qb, 2 pts drawn"},
    {"−2 dB, release 12 qb",
     {"12db Bandpass 633 Hz Q 0.48; key track", "12db Bandpass 339 Hz Q 0.50; key track"},
     "delay off, chorus 0.95, dist 1.00 (12db Lowpass, sat 0.59)", "1: Sine 16 qb 0.17",
     "Env1 4 qb, 2 pts drawn; Env2 12 qb, 2 pts drawn"},
    {"−2 dB, release 7/4 qb, stereo 19, pan LFO1",
     {"12db Lowpass 1560 Hz Q 0.82; LFO2, drive 0.42",
      "12db Lowpass 3583 Hz Q 0.88; LFO1, drive 0.35"},
     "delay off, chorus off, dist 1.00 (12db Bandpass, sat 0.75)",
     "1: Saw 9 qb 0.78 S&H 5/2; 2: Sine 28 qb 0.74 S&H 4; 3: Noise1 44 qb 0.86 S&H 14",
     "Env1 4/3 qb, 8 pts drawn"},
    {"−16 dB, release 4/3 qb",
     {"12db Lowpass 15360 Hz Q 0.71; LFO2", "12db Lowpass 8231 Hz Q 0.58; LFO1"},
     "delay 1.00, chorus 1.00, dist 1.00 (Comb Filter, sat 0.59) (L 1, R 4 steps, fb 0.00)",
     "1: Noise1 1/4 qb 0.59; 2: Sine 32 qb 0.69 S&H 44; 3: Noise1 44 qb 0.86 S&H 14",
     "Env1 6 qb, 10 pts drawn; Env2 9 qb, 4 pts drawn"},
};

// All tests of the suite share one plug-in, built before the first and destroyed after the last.
// That works because they only read it; a test that changed a program would affect those that run
// after it.
class FactoryBank : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { plugin = std::make_unique<APlugin>(SilentHost); }
    static void TearDownTestSuite() { plugin.reset(); }

    // Points into the plug-in's own storage, so the result is valid until TearDownTestSuite().
    static const float* Values(int program) { return plugin->Programs[program]->Params; }

    static std::unique_ptr<APlugin> plugin;
};

// The static member needs this one definition outside the class. It stays null until
// SetUpTestSuite() fills it.
std::unique_ptr<APlugin> FactoryBank::plugin;

} // namespace

// Besides the names, this checks that construction leaves program 0 loaded: the live values must
// equal its stored ones exactly, not merely be selected by number.
TEST_F(FactoryBank, ProgramsCarryTheirNamesAndProgramZeroIsCurrent)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        EXPECT_STREQ(plugin->Programs[k]->Name, kNames[k]) << k;
    }
    EXPECT_EQ(plugin->getProgram(), 0);
    for (int i = 0; i < kLiveParams; ++i)
    {
        // An assertion rather than an expectation, so a wrong program yields one message and not
        // one for each parameter.
        ASSERT_EQ(plugin->ParamValues[i], Values(0)[i]) << i;
    }
}

// Failures don't stop the loop, so one run shows each cell that differs, labelled with the
// program's name and the oscillator counted from 1 as on the sheet.
TEST_F(FactoryBank, OscillatorsDecodeToTheSheet)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const Decoded program(Values(k));
        for (int osc = 0; osc < kOscCount; ++osc)
        {
            EXPECT_EQ(program.Oscillator(osc), kOscillatorSheet[k].osc[osc]) << "osc " << osc + 1;
        }
        EXPECT_EQ(program.Pairs(), kOscillatorSheet[k].pairs);
    }
}

// Takes the second sheet cell by cell. Splitting a row into its fields keeps a mismatch message
// down to the part that is wrong.
TEST_F(FactoryBank, VoiceFiltersEffectsAndModulatorsDecodeToTheSheet)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const Decoded program(Values(k));
        const VoiceRow& row = kVoiceSheet[k];
        EXPECT_EQ(program.LevelAndRelease(), row.level);
        EXPECT_EQ(program.Filter(0), row.filter[0]);
        EXPECT_EQ(program.Filter(1), row.filter[1]);
        EXPECT_EQ(program.Effects(), row.effects);
        EXPECT_EQ(program.Lfos(), row.lfos);
        EXPECT_EQ(program.Envelopes(), row.envelopes);
    }
}

// The sheet tests see rounded text; this one samples raw numbers at the precision in which they
// are written.
TEST_F(FactoryBank, TellingValuesAreStoredAsTheyStand)
{
    struct Case
    {
        int program;
        int number;
        // Kept as text because the number of digits matters: it sets the tolerance below, which a
        // float literal would lose.
        const char* value; // as printed, to its last digit
    };
    const Case cases[] = {
        {0, 1, "0.7"},        {0, 2, "0.5"},        {0, 3, "0.7734304"}, {0, 4, "0"},
        {0, 12, "0.15"},      {0, 13, "0.3125005"}, {0, 19, "0.500455"}, {0, 39, "0.041008"},
        {0, 40, "0.475"},     {0, 42, "0.475"},     {15, 31, "0.8968052"},
        {15, 310, "0.2250563"}, {15, 351, "0.25"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.program) + ": " + std::to_string(c.number));
        const char* point = std::strchr(c.value, '.');
        // The null check comes first because a value without a decimal point leaves nothing for
        // strlen to measure.
        const int decimals = point == nullptr ? 0 : static_cast<int>(std::strlen(point + 1));
        // Allows half a unit in the last printed digit. "0.7734304" has 7 decimals, so the
        // tolerance is 0.00000005, just above the error of about 0.00000003 that storing it as a
        // float can bring.
        EXPECT_NEAR(Values(c.program)[c.number], std::stod(c.value),
                    0.5 * std::pow(10.0, -decimals));
    }
}

TEST_F(FactoryBank, VoiceModeIsPolyAndTempoIs120Everywhere)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const float mode = Values(k)[Param::VoiceMode];
        EXPECT_EQ(DecodeChoice(mode, kVoiceModeDivisor), 0);
        // These four programs hold a non-zero mode that still decodes to choice 0. Both the
        // decoded choice and the raw value are checked, so replacing the odd value with a plain 0
        // would fail.
        const bool marked = k == 2 || k == 4 || k == 8 || k == 9;
        EXPECT_EQ(mode, marked ? 0.1253133f : 0.0f);
        EXPECT_EQ(Values(k)[Param::Tempo], 0.5f);
        EXPECT_EQ(DecodeTempo(Values(k)[Param::Tempo]), 120);
    }
}

TEST_F(FactoryBank, StoredValuesKeepTheirRangeAndLeaveCommandsAndTheSequencerAlone)
{
    // Zero also satisfies the general range rule further down, so that rule can't tell whether one
    // of these numbers was left alone. They need this list and a check of their own.
    std::vector<int> untouched = {15, 16, 17, 18, 155, 156, 157, 158, 159, 160, 161};
    for (int n = 220; n <= 227; ++n)
    {
        untouched.push_back(n); // wave rebuilds
    }
    for (int n = 230; n <= 246; ++n)
    {
        untouched.push_back(n); // sustain switches
    }
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const float* p = Values(k);
        for (int n = 0; n < kParamSlots; ++n)
        {
            const float v = p[n];
            // Slots past the limit must be exactly 0 and are done at this point; the looser range
            // rule is for the numbers below it.
            if (n >= kFirstNumberNeverStored)
            {
                ASSERT_EQ(v, 0.0f) << n; // the sequencer's steps and lanes among them
            }
            // A value is either exactly 0 or at least 0.001, so tiny leftovers and negative values
            // fail. NaN fails as well, since each of these comparisons is false for it.
            ASSERT_TRUE(v == 0.0f || (v >= 0.001f && v <= 1.0f)) << n << " holds " << v;
        }
        for (int n : untouched)
        {
            EXPECT_EQ(p[n], 0.0f) << n;
        }
    }
}

// Spare numbers must be 0 apart from 327 to 329 in programs 0 to 4, which hold one fixed value. It
// is compared exactly, so tidying it away would fail here.
TEST_F(FactoryBank, OnlyTheFirstFiveProgramsMarkSpareNumbers)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        for (int n = 0; n < kParamSlots; ++n)
        {
            if (!IsSpareParameter(n))
            {
                continue;
            }
            const bool marked = k <= 4 && n >= 327 && n <= 329;
            EXPECT_EQ(Values(k)[n], marked ? 0.04976244f : 0.0f) << n;
        }
    }
}

TEST_F(FactoryBank, AllFiveLfosShareOneEnvelopeAndTheLastTwoHaveNoDepth)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const float* p = Values(k);
        // The same choice is expected for both the level and the rate envelope of each LFO, and it
        // changes after program 4.
        const int shared = k <= 4 ? 1 : kEnvNone; // Env2, or None
        for (int lfo = 0; lfo < kNumLfos; ++lfo)
        {
            EXPECT_EQ(DecodeChoice(p[Param::LfoAmpEnv(lfo)], kEnvSourceDivisor), shared) << lfo;
            EXPECT_EQ(DecodeChoice(p[Param::LfoFreqEnv(lfo)], kEnvSourceDivisor), shared) << lfo;
        }
        // Lfos() skips LFOs without depth, so the last two never reach the sheet comparison as
        // text; their zero is stated here.
        EXPECT_EQ(p[Param::LfoAmount(3)], 0.0f);
        EXPECT_EQ(p[Param::LfoAmount(4)], 0.0f);
    }
}

// Decoding accepts a whole span of values for each choice, so the sheet tests can't tell how a
// choice was stored. Here each stored choice must equal, to the bit, one of the values listed for
// its family.
TEST_F(FactoryBank, ChoicesHoldTheValuesTheEditorWrites)
{
    // Parameter numbers that share one set of permitted values. A failure gives the family's name,
    // the number and the value it holds.
    struct Family
    {
        const char* name;
        std::vector<int> numbers;
        std::vector<float> forms; // what the editor writes for each option
    };
    // The middle of each choice's step. With a divisor of 10.99, choice 8 gives 8.5 / 10.99 =
    // 0.7734304, the value program 0 holds at number 3.
    const auto centres = [](int count, double divisor)
    {
        std::vector<float> forms;
        for (int i = 0; i < count; ++i)
        {
            // Computed in double and narrowed once at the end. The comparison below is exact, so
            // doing the sum in float could round differently and miss a correct value.
            forms.push_back(static_cast<float>((i + 0.5) / divisor));
        }
        return forms;
    };
    std::vector<float> waves, filterTypes, points;
    for (int i = 0; i < kNumWaveTables; ++i)
    {
        // Offset from the start of the step instead of centred: wave 2 gives 2 / 49.99 + 0.001 =
        // 0.041008, as at number 39 of program 0. The offset also makes the first wave 0.001, the
        // smallest non-zero value the range test admits.
        waves.push_back(static_cast<float>(i / 49.99 + 0.001));
    }
    for (int i = 0; i < kFilterTypeCount; ++i)
    {
        // A wider offset than for the waves: type 11 gives 11 / 12.99 + 0.05 = 0.8968052, which
        // program 15 holds at number 31. The first type is therefore stored as 0.05, not 0.
        filterTypes.push_back(static_cast<float>(i / 12.99 + 0.05));
    }
    for (int i = 0; i < kShapePoints; ++i)
    {
        // No offset, so point 0 is stored as exactly 0, and point 9 as 9 / 39.99 = 0.2250563.
        points.push_back(static_cast<float>(i / 39.99));
    }
    std::vector<int> lfoWaves, lfoEnvs, shapePoints;
    for (int lfo = 0; lfo < kNumLfos; ++lfo)
    {
        lfoWaves.push_back(Param::LfoWave(lfo));
        lfoEnvs.push_back(Param::LfoAmpEnv(lfo));
        lfoEnvs.push_back(Param::LfoFreqEnv(lfo));
    }
    // Covers the user waves and the spare shape along with the envelopes, as they all keep loop
    // and last points in the same form.
    for (int s = 0; s < kNumShapes; ++s)
    {
        shapePoints.push_back(Param::ShapeLoopStart(s));
        shapePoints.push_back(Param::ShapeLoopEnd(s));
        shapePoints.push_back(Param::ShapeLastPoint(s));
    }
    // Starts with the sources that belong to no single oscillator; the loop below adds those of
    // the oscillators.
    std::vector<int> envSources = {3, 130, 131, 150, 151};
    std::vector<int> lfoSources = {19, 20, 132, 152};
    std::vector<int> ranges, fmSources = {46, 66, 85, 106}, oscWaves = {39, 59, 79, 99};
    for (int k = 0; k < kOscCount; ++k)
    {
        for (int n : {Param::OscVolEnv[k], Param::OscPitchEnv[k], Param::OscFmEnv[k]})
        {
            envSources.push_back(n);
        }
        lfoSources.push_back(Param::OscVolLfo[k]);
        lfoSources.push_back(Param::OscPitchLfo[k]);
        ranges.push_back(Param::OscEnvPitchRange[k]);
        ranges.push_back(Param::OscLfoPitchRange[k]);
    }
    // The LFOs' numbers join the lists before the families are built, because each family copies
    // its list. Anything appended later would go unchecked.
    envSources.insert(envSources.end(), lfoEnvs.begin(), lfoEnvs.end());
    oscWaves.insert(oscWaves.end(), lfoWaves.begin(), lfoWaves.end());

    const Family families[] = {
        {"envelope sources", envSources, centres(kEnvSourceCount, 10.99)},
        {"LFO sources", lfoSources, centres(kLfoSourceCount, 10.99)},
        {"waves", oscWaves, waves},
        {"phase-modulation sources", fmSources,
         std::vector<float>(waves.begin(), waves.begin() + kFmSourceCount)},
        {"filter types", {120, 140, 31}, filterTypes},
        {"user-wave curves", {127, 128, 147, 148}, centres(kCurveCount, 49.99)},
        {"pitch ranges", ranges, centres(kRangeCount, 15.99)},
        {"switches", {9, 10, 14, 77, 117, 126, 129, 146, 149}, {0.0f, 0.9f}},
        {"point indices", shapePoints, points},
    };
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        for (const Family& family : families)
        {
            SCOPED_TRACE(family.name);
            for (int n : family.numbers)
            {
                const float v = Values(k)[n];
                bool found = false;
                for (float form : family.forms)
                {
                    // Exact equality on purpose: a value that merely decodes to the same option
                    // doesn't count as found.
                    found = found || v == form;
                }
                EXPECT_TRUE(found) << n << " holds " << v;
            }
        }
        // Kept out of the pitch ranges family, whose lowest form is 0.5 / 15.99, about 0.031. The
        // bend range holds a plain 0, which that family would reject.
        EXPECT_EQ(Values(k)[Param::BendRange], 0.0f);
    }
}

// Splits the shapes by Drawn(): the default ones need only their loop points checked, while the
// drawn ones must run from time 0 to time 1 without stepping back.
TEST_F(FactoryBank, ShapesNotDrawnHoldTheSharedDefaultAndDrawnOnesKeepTimeOrder)
{
    for (int k = 0; k < kNumPrograms; ++k)
    {
        SCOPED_TRACE(kNames[k]);
        const float* p = Values(k);
        const Decoded program(p);
        // The spare shape must stay at the default in each program, with no length either. Length
        // is checked apart because Drawn() doesn't look at it.
        EXPECT_FALSE(program.Drawn(kSpareShape));
        EXPECT_EQ(p[Param::ShapeLength(kSpareShape)], 0.0f);
        for (int s = 0; s < kNumShapes; ++s)
        {
            SCOPED_TRACE("shape " + std::to_string(s));
            if (!program.Drawn(s))
            {
                // Drawn() ignores the loop points, so they are checked here. The default shape has
                // just points 0 and 1, and either will do.
                for (int loop : {Param::ShapeLoopStart(s), Param::ShapeLoopEnd(s)})
                {
                    const int point = DecodePointIndex(p[loop]);
                    EXPECT_TRUE(point == 0 || point == 1) << point;
                }
                continue;
            }
            const int last = program.LastPoint(s);
            // Must hold before the index is used to find a point's time, so a failure ends the
            // test here.
            ASSERT_LT(last, kShapePoints);
            EXPECT_EQ(p[Param::PointTime(s, 0)], 0.0f);
            // With the line above, this also rules out a drawn shape of a single point, whose time
            // can't be both 0 and 1.
            EXPECT_EQ(p[Param::PointTime(s, last)], 1.0f);
            for (int point = 1; point <= last; ++point)
            {
                // Equal times are allowed, so a shape may jump from one level to another at one
                // instant; only going back in time fails.
                EXPECT_LE(p[Param::PointTime(s, point - 1)], p[Param::PointTime(s, point)])
                    << point;
            }
            // Both loop ends must lie on points in use. Their order relative to each other isn't
            // checked.
            EXPECT_LE(DecodePointIndex(p[Param::ShapeLoopStart(s)]), last);
            EXPECT_LE(DecodePointIndex(p[Param::ShapeLoopEnd(s)]), last);
        }
    }
}
