// The factory bank: each program's panel turned into parameter values, written at start-up.
#include "factory/FactoryBank.h"

#include "factory/FactoryPrograms.h"
#include "plugin/uPlugin.h"

#include <algorithm>

namespace qv::factory
{
namespace
{

// Fills the plug-in's programs from the factory descriptions. InitFactoryBank clears the
// parameters of every program, then has WriteProgram translate one description after another into
// parameter values, copies the name and makes the program current, except for the last. The Write
// functions each cover one section of the panel and send their values through
// ProgramValues::Store, which drops numbers outside the stored range. Later writes replace earlier
// ones, so a program's raw values, written last, win over everything the panel sections set.
constexpr int kClearedNumbers = 1500; // the bank clears 0..1499 of every program
constexpr int kStoredNumbers = 1400;  // and stores nothing from 1400 up
constexpr float kTempo120 = 0.5f;     // FastFloor(200v + 20) = 120 BPM
// Written as it stands to the three numbers below, and only for programs that set spareMarks.
constexpr float kSpareMark = 0.04976244f;
constexpr int kSpareMarkNumbers[] = {327, 328, 329};

// Stands in for a shape without points: a fall from level 1 at time 0 to level 0 at time 1.
constexpr Points kDefaultPoints = {{0.0, 1.0}, {1.0, 0.0}};
constexpr Point kUnusedPoint = {1.0, 1.0};
constexpr Shape kDefaultShape = {};

// The values of one program. Numbers from 1400 up stay 0: the curves of shape 14's points
// 10..19 and of shapes 15 and 16 lie there.
class ProgramValues
{
public:
    // Keeps a bare pointer and owns nothing. The array must outlive this object and hold at least
    // kStoredNumbers values.
    explicit ProgramValues(float* values) : values_(values) {}

    void Store(int number, float value)
    {
        // Numbers out of range are dropped silently. This lets WriteShape run over all shapes and
        // points without a check of its own, and it also keeps a raw entry from writing outside
        // the array.
        if (number >= 0 && number < kStoredNumbers)
        {
            values_[number] = value;
        }
    }

private:
    float* values_;
};

void WriteOscillator(ProgramValues& out, int k, const Oscillator& osc)
{
    // Settings given in musical or physical units, such as octaves, semitones, decibels or hertz,
    // go through a converter; those that are only cast are already parameter values.
    out.Store(Param::OscWave[k], Choice(osc.wave));
    out.Store(Param::OscOctave[k], Octave(osc.octave));
    out.Store(Param::OscSemitone[k], Semitone(osc.semitones));
    out.Store(Param::OscVolume[k], Level(osc.db));
    out.Store(Param::OscSync[k], static_cast<float>(osc.sync));
    out.Store(Param::OscFmAmount[k], static_cast<float>(osc.fm));
    out.Store(Param::OscFine[k], static_cast<float>(osc.fine));
    out.Store(Param::OscFmSource[k], Choice(osc.fmFrom));
    out.Store(Param::OscPwmAmount[k], static_cast<float>(osc.pwm));
    out.Store(Param::OscPwmSpeed[k], PwmSpeed(osc.pwmHz));
    out.Store(Param::OscVolEnv[k], Choice(osc.amp));
    // The pitch envelope, its range and the volume LFO are not part of the oscillator's
    // description and get fixed settings. A program that needs others can set them through its raw
    // values.
    out.Store(Param::OscPitchEnv[k], Choice(EnvName("None")));
    out.Store(Param::OscEnvPitchRange[k], Choice(PitchRange(0)));
    out.Store(Param::OscFmEnv[k], Choice(osc.fmEnv));
    out.Store(Param::OscVolLfo[k], Choice(LfoName("None")));
    out.Store(Param::OscPitchLfo[k], Choice(osc.pitchLfo));
    out.Store(Param::OscLfoPitchRange[k], Choice(osc.pitchLfoRange));
}

void WriteFilterPath(ProgramValues& out, int p, const FilterPath& path)
{
    out.Store(Param::FilterType[p], Choice(path.type));
    out.Store(Param::FilterQ[p], Resonance(path.q));
    // The same hertz conversion serves the delay's low cut and the distortion's tone, so a change
    // to Cutoff shifts all of them.
    out.Store(Param::FilterFreq[p], Cutoff(path.hz));
    out.Store(Param::FilterEnvAmount[p], EnvDepth(path.envDepth));
    out.Store(Param::FilterVolume[p], Level(path.db));
    out.Store(Param::FilterDist[p], static_cast<float>(path.drive));
    out.Store(Param::FilterKeymap[p], Choice(path.keyScaling));
    out.Store(Param::FilterShaper[p], Choice(path.shaper));
    out.Store(Param::FilterKeyTrack[p], Switch(path.keyTrack));
    out.Store(Param::FilterShaperEnv[p], Choice(path.shaperEnv));
    out.Store(Param::FilterEnv[p], Choice(path.env));
    out.Store(Param::FilterLfo[p], Choice(path.lfo));
}

void WriteEffects(ProgramValues& out, const Program& program)
{
    const Delay& delay = program.delay;
    // Left and right lengths are separate counts of steps, so the two sides may differ.
    out.Store(Param::DelayLeftLength, DelaySteps(delay.leftSteps));
    out.Store(Param::DelayFeedback, static_cast<float>(delay.feedback));
    out.Store(Param::DelayLowCut, Cutoff(delay.lowCutHz));
    out.Store(Param::DelayRightLength, DelaySteps(delay.rightSteps));
    out.Store(Param::DelayMix, static_cast<float>(delay.mix));

    const Chorus& chorus = program.chorus;
    out.Store(Param::ChorusLength, ChorusLength(chorus.ms));
    out.Store(Param::ChorusSpeed, ChorusSpeed(chorus.hz));
    out.Store(Param::ChorusWidth, static_cast<float>(chorus.width));
    out.Store(Param::ChorusFeedback, static_cast<float>(chorus.feedback));
    out.Store(Param::ChorusMix, static_cast<float>(chorus.mix));

    const Distortion& dist = program.dist;
    out.Store(Param::DistFilterType, Choice(dist.tone));
    out.Store(Param::DistTone, Cutoff(dist.toneHz));
    out.Store(Param::DistEmphasis, static_cast<float>(dist.emphasis));
    out.Store(Param::DistSaturation, static_cast<float>(dist.saturation));
    out.Store(Param::DistSymmetry, static_cast<float>(dist.symmetry));
    out.Store(Param::DistMix, static_cast<float>(dist.mix));
}

void WriteLfo(ProgramValues& out, int lfo, const Lfo& settings, EnvName envelope)
{
    out.Store(Param::LfoWave(lfo), Choice(settings.wave));
    out.Store(Param::LfoPeriod(lfo), Descending(settings.period));
    out.Store(Param::LfoAmount(lfo), static_cast<float>(settings.depth));
    // One envelope choice goes to both amplitude and frequency, and WriteProgram passes the same
    // lfoEnv for each LFO, so a program cannot set them apart except through its raw values.
    out.Store(Param::LfoAmpEnv(lfo), Choice(envelope));
    out.Store(Param::LfoFreqEnv(lfo), Choice(envelope));
    out.Store(Param::LfoSampleHold(lfo), Descending(settings.hold));
}

void WriteShape(ProgramValues& out, int s, const Shape& shape)
{
    // Both choices are constant objects of the same type, so the reference binds to the original
    // and no copy is made. After this line there is at least one point, so last cannot be
    // negative.
    const Points& points = shape.points.count > 0 ? shape.points : kDefaultPoints;
    const int last = points.count - 1;
    out.Store(Param::ShapeLength(s), Ascending(shape.length));
    // kLastPoint is a marker, not an index, and has to be replaced before encoding. In a shape
    // with 5 points it becomes 4. Other loop indices are passed on without a check against last.
    out.Store(Param::ShapeLoopStart(s),
              EncodePointIndex(shape.loopStart == kLastPoint ? last : shape.loopStart));
    out.Store(Param::ShapeLoopEnd(s),
              EncodePointIndex(shape.loopEnd == kLastPoint ? last : shape.loopEnd));
    out.Store(Param::ShapeLastPoint(s), EncodePointIndex(last));
    // Runs over all the points a shape can have, not just those in use, so the rest get a defined
    // value. For a shape without points, last is 1: points 0 and 1 come from kDefaultPoints and
    // those from 2 on from kUnusedPoint.
    for (int k = 0; k < kShapePoints; ++k)
    {
        const Point& point = k <= last ? points.at[k] : kUnusedPoint;
        out.Store(Param::PointTime(s, k), static_cast<float>(point.time));
        out.Store(Param::PointLevel(s, k), static_cast<float>(point.level));
        out.Store(Param::PointCurve(s, k), static_cast<float>(point.curve));
    }
}

void WriteProgram(const Program& program, float* values)
{
    ProgramValues out(values);
    out.Store(Param::MainVolume, Level(program.db));
    // The tempo is no part of a program's description; each program starts at the same one.
    out.Store(Param::Tempo, kTempo120);
    out.Store(Param::MainVolEnv, Choice(program.amp));
    out.Store(Param::Portamento, static_cast<float>(program.glide));
    out.Store(Param::Release, Ascending(program.release));
    out.Store(Param::StereoSpread, StereoSpread(program.stereoSamples));
    out.Store(Param::MainVolLfo, Choice(program.volumeLfo));
    out.Store(Param::MainPanLfo, Choice(program.panLfo));
    WriteEffects(out, program);
    for (int k = 0; k < kOscCount; ++k)
    {
        WriteOscillator(out, k, program.osc[k]);
    }
    for (int p = 0; p < kFilterPathCount; ++p)
    {
        out.Store(Param::PairRingMod[p], Switch(program.ring[p]));
        WriteFilterPath(out, p, program.filter[p]);
    }
    for (int lfo = 0; lfo < kNumLfos; ++lfo)
    {
        WriteLfo(out, lfo, program.lfo[lfo], program.lfoEnv);
    }
    for (int s = 0; s < kNumShapes; ++s)
    {
        // The shapes form one numbered row: envelopes first, then the user waves, whose array
        // starts again at 0 and so needs the subtraction, then default shapes from kSpareShape on.
        const Shape& shape = s < kEnvelopeShapeCount ? program.env[s]
                             : s < kSpareShape       ? program.wave[s - kFirstUserWaveShape]
                                                     : kDefaultShape;
        WriteShape(out, s, shape);
    }
    if (program.spareMarks)
    {
        for (int number : kSpareMarkNumbers)
        {
            out.Store(number, kSpareMark);
        }
    }
    // Must stay last: a raw entry may name any stored number, including one written above, and has
    // to replace it. If two entries name the same number, the later one counts.
    for (const RawValue& raw : program.raw)
    {
        out.Store(raw.number, raw.value);
    }
}

} // namespace
} // namespace qv::factory

void InitFactoryBank(APlugin& plugin)
{
    // A pass of its own, so every program is already cleared when setProgram is first called
    // below. Params must hold at least 1500 values.
    for (auto& program : plugin.Programs)
    {
        std::fill(program->Params, program->Params + qv::factory::kClearedNumbers, 0.0f);
    }
    for (int k = 0; k < kNumPrograms; ++k)
    {
        const qv::factory::Program& program = qv::factory::FactoryProgram(k);
        qv::factory::WriteProgram(program, plugin.Programs[k]->Params);
        // sizeof gives the room for the name only because Name is an array; with a pointer member
        // it would give the size of the pointer.
        qv::vst2::CopyString(plugin.Programs[k]->Name, program.name,
                             sizeof(plugin.Programs[k]->Name));
        // Not the last one: the constructor makes program 0 current afterwards.
        if (k < kNumPrograms - 1)
        {
            // Comes after the values and the name are written, so the program is complete when it
            // becomes current.
            plugin.setProgram(k);
        }
    }
}
