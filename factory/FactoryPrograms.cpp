// The 16 factory programs. Levels in dB, cutoffs in Hz, lengths by their beat labels; shapes not
// drawn here keep the shared default (a straight fall from 1 to 0), and loop at their end.
#include "factory/FactoryPrograms.h"

#include "plugin/engine/EngineState.h"

namespace qv::factory
{
namespace
{

// Holds the factory sounds as compile-time tables and hands them out by index. Each table is a
// designated initializer over Program: a member it leaves out takes the default from the header,
// and those it names must keep the header's declaration order or the table won't compile. Array
// entries count by position, so Chousy's empty second envelope is there to keep the next one
// third. The tables have internal linkage, so other files reach them through kBank and
// FactoryProgram at the bottom. Being constexpr, a shape given more points than its array holds
// stops the build instead of overrunning at run time.
constexpr float kPolyMark = 0.1253133f; // a voice-mode value off the option centre, still Poly

// Four detuned saws with slow vibrato; the filter closes over seven beats while held.
constexpr Program kThickSaw = {
    .name = "ThickSaw",
    .db = -2.0,
    .release = "1/3 qb",
    .stereoSamples = 8,
    .osc =
        {
            {.wave = "Saw", .db = -11.0},
            {.wave = "Saw", .db = -10.5, .fine = 0.18, .pitchLfo = "LFO1", .pitchLfoRange = 1},
            {.wave = "Saw", .db = -8.5, .fine = 0.18, .pitchLfo = "LFO3", .pitchLfoRange = 1},
            {.wave = "Saw", .db = -9.0, .fine = 0.23, .pitchLfo = "LFO2", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "24db Lowpass", .hz = 5820, .q = 0.62, .env = "Env1", .envDepth = 0.52,
             .keyTrack = true},
            {.type = "24db Lowpass", .hz = 5820, .q = 0.59, .env = "Env1", .envDepth = 0.57,
             .keyTrack = true},
        },
    .lfo =
        {
            {.period = "3/2 qb", .depth = 0.11},
            {.period = "14 qb", .depth = 0.17},
            {.period = "4/3 qb", .depth = 0.20},
        },
    .lfoEnv = "Env2",
    .env = {{.length = "28 qb"}},
    .spareMarks = true,
    .raw =
        {
            {Param::Release, 0.15f},
            {Param::StereoSpread, 0.3125005f},
            {Param::OscOctave[0], 0.475f},
        },
};

// Pulsing squares into a driven band-pass that sweeps up from the bass, then distorted.
constexpr Program kDistRez = {
    .name = "DistRez",
    .db = -9.5,
    .release = "4/3 qb",
    .osc =
        {
            {.wave = "Square", .db = -2.0, .pwm = 0.82, .pwmHz = 0.45},
            {.wave = "Square", .db = -2.5, .pwm = 0.66, .pwmHz = 0.6},
            {.wave = "Square", .octave = -1, .db = -11.0, .pwm = 0.81, .pwmHz = 0.75},
            {.wave = "Square", .octave = -1, .db = -10.5, .pwm = 0.82, .pwmHz = 0.9},
        },
    .filter =
        {
            {.type = "24db Bandpass", .hz = 15360, .q = 0.76, .env = "Env1", .envDepth = -0.97,
             .drive = 0.78},
            {.type = "Off", .keyScaling = "Wave1"},
        },
    .dist = {.mix = 1.0, .tone = "12db Bandpass", .toneHz = 1800, .emphasis = 0.6,
             .saturation = 0.20},
    .lfoEnv = "Env2",
    .env = {{.length = "24 qb"}},
    .spareMarks = true,
};

// A gliding saw lead through two driven band-passes that open at the attack and breathe with
// a slow LFO; the second path is folded by the first user wave's curve.
constexpr Program kRLead = {
    .name = "RLead",
    .db = -9.5,
    .release = "Off",
    .glide = 0.34,
    .osc =
        {
            {.wave = "Saw", .db = -10.0},
            {.wave = "RSaw", .db = -10.0, .fine = 0.11},
            {.wave = "RSaw", .octave = -1, .db = -9.0},
            {.wave = "Saw", .octave = -1, .db = -8.5, .fine = 0.15},
        },
    .filter =
        {
            {.type = "12db Bandpass", .hz = 6238, .q = 0.46, .env = "Env1", .envDepth = -0.62,
             .lfo = "LFO1", .drive = 0.61, .keyTrack = true},
            {.type = "12db Bandpass", .hz = 4411, .q = 0.41, .env = "Env1", .envDepth = -0.80,
             .lfo = "LFO1", .drive = 0.57, .keyTrack = true, .shaper = "Wave4",
             .shaperEnv = "Env1"},
        },
    .lfo = {{.period = "56 qb", .depth = 0.89}},
    .lfoEnv = "Env2",
    .env = {{.length = "5/3 qb", .points = {{0.0, 1.0, 0.3}, {1.0, 0.25}}}},
    .wave =
        {
            {.points = {{0.0, 0.5, 0.35},
                        {0.25, 1.0, 0.65},
                        {0.5, 0.5, 0.35},
                        {0.75, 0.0, 0.65},
                        {1.0, 0.5}}},
        },
    .spareMarks = true,
    .raw = {{Param::VoiceMode, kPolyMark}},
};

// Hollow organ partials, pulse-distorted, through two band-passes that close over eight
// seconds, then saturated.
constexpr Program kPlastic = {
    .name = "Plastic",
    .db = -16.0,
    .release = "5/2 qb",
    .osc =
        {
            {.wave = "Organ", .octave = -2, .db = -2.0, .pwm = 0.91, .pwmHz = 0.35},
            {.wave = "Organ", .octave = -2, .db = -2.5, .fine = 0.20, .pwm = 0.88, .pwmHz = 0.5},
            {.wave = "Organ", .octave = -1, .db = -11.0, .pwm = 0.94, .pwmHz = 0.65},
            {.wave = "Organ", .octave = -1, .db = -10.5, .fine = 0.18, .pwm = 0.93,
             .pwmHz = 0.8},
        },
    .filter =
        {
            {.type = "24db Bandpass", .hz = 15360, .q = 0.76, .env = "Env1", .envDepth = 1.0,
             .drive = 0.78, .db = 6.0},
            {.type = "24db Bandpass", .hz = 8822, .q = 0.0, .env = "Env1", .envDepth = 0.80,
             .keyScaling = "Wave1", .db = 6.0},
        },
    .dist = {.mix = 1.0, .tone = "12db Lowpass", .toneHz = 5000, .saturation = 0.45},
    .lfoEnv = "Env2",
    .env = {{.length = "64 qb"}},
    .spareMarks = true,
};

// Bursts of noise ringing two note-tuned combs an octave apart, swelling, with chorus.
constexpr Program kChousy = {
    .name = "Chousy",
    .db = -13.0,
    .release = "5/2 qb",
    .amp = "Env1",
    .osc =
        {
            {.wave = "Noise2", .octave = -2, .semitones = 4, .db = -11.5, .amp = "Env3"},
            {.wave = "Sine", .octave = -1, .semitones = 4, .db = kOff},
            {.wave = "Noise2", .octave = -2, .db = -8.0, .amp = "Env3"},
            {.wave = "Sine", .octave = -2, .db = kOff},
        },
    .filter =
        {
            // Combs this close to self-oscillation ring far above their input: the paths sit low.
            {.type = "Comb Filter", .hz = 3840, .q = 0.98, .drive = 0.54, .db = -24.0},
            {.type = "Comb Filter", .hz = 257, .q = 0.99, .drive = 0.58, .keyScaling = "Wave1",
             .db = -24.0},
        },
    .chorus = {.mix = 1.0},
    .dist = {.mix = 1.0, .tone = "12db Lowpass", .toneHz = 4000, .saturation = 0.0},
    .lfoEnv = "Env2",
    .env =
        {
            {.length = "32 qb", .points = {{0.0, 0.3, 0.3}, {1.0, 1.0}}},
            {},
            {.length = "4/3 qb", .points = {{0.0, 1.0, 0.25}, {1.0, 0.15}}},
        },
    .spareMarks = true,
    .raw = {{Param::VoiceMode, kPolyMark}},
};

// A resonant, driven saw-and-square bass that settles after its attack.
constexpr Program kRubber = {
    .name = "Rubber",
    .db = -2.0,
    .release = "Off",
    .osc =
        {
            {.wave = "Saw", .db = -11.0, .amp = "Env1"},
            {.wave = "Saw", .db = -12.5, .fine = 0.17, .amp = "Env1", .pitchLfo = "LFO1",
             .pitchLfoRange = 1},
            {.wave = "Square", .octave = -2, .db = -12.5, .pwm = 0.88, .pwmHz = 0.5,
             .amp = "Env1"},
            {.wave = "Square", .octave = -2, .db = -13.0, .fine = 0.16, .pwm = 0.89, .pwmHz = 0.65,
             .amp = "Env1", .pitchLfo = "LFO1", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "24db Lowpass", .hz = 8822, .q = 0.75, .env = "Env1", .envDepth = 0.32,
             .drive = 0.83, .db = -3.0},
            {.type = "24db Lowpass", .hz = 11641, .q = 0.79, .env = "Env1", .envDepth = 0.35,
             .drive = 0.86, .db = -3.0},
        },
    .lfo = {{.period = "3/2 qb", .depth = 0.25}},
    .env = {{.length = "12 qb", .points = {{0.0, 1.0, 0.25}, {1.0, 0.45}}}},
};

// Sine pairs with soft sync, plucked by a quick decay, through low-passes and a band-pass
// distortion.
constexpr Program kEbass = {
    .name = "Ebass",
    .db = -6.5,
    .release = "Off",
    .osc =
        {
            {.wave = "Sine", .semitones = 4, .db = -6.5},
            {.wave = "Sine", .db = 3.0, .sync = 0.54, .amp = "Env1"},
            {.wave = "Sine", .octave = 1, .semitones = 4, .db = -5.5},
            {.wave = "Sine", .octave = 1, .db = 10.0, .sync = 0.62, .amp = "Env1"},
        },
    .filter =
        {
            {.type = "12db Lowpass", .hz = 4411, .q = 0.82, .env = "Env1", .envDepth = 0.57,
             .drive = 0.39},
            {.type = "12db Lowpass", .hz = 4116, .q = 0.82, .env = "Env1", .envDepth = 0.55,
             .drive = 0.49},
        },
    .dist = {.mix = 1.0, .tone = "12db Bandpass", .toneHz = 700, .emphasis = 0.9,
             .saturation = 0.55},
    .env = {{.length = "8 qb", .points = {{0.0, 1.0, 0.2}, {1.0, 0.3}}}},
};

// Plucked pulse chords with a four-point decay, echoed in ping-pong.
constexpr Program kDPizz = {
    .name = "DPizz",
    .db = -8.5,
    .release = "6 qb",
    .osc =
        {
            {.wave = "Square", .db = -5.5, .pwm = 0.89, .pwmHz = 0.55, .amp = "Env1"},
            {.wave = "Square", .octave = -1, .semitones = 4, .db = -5.5, .pwm = 0.86,
             .pwmHz = 0.7, .amp = "Env1"},
            {.wave = "Square", .octave = -1, .semitones = 9, .db = -2.0, .pwm = 0.78,
             .pwmHz = 0.85, .amp = "Env2"},
            {.wave = "Square", .semitones = 4, .db = -2.5, .pwm = 0.74, .pwmHz = 1.0,
             .amp = "Env2"},
        },
    .filter =
        {
            {.type = "24db Lowpass", .hz = 7166, .q = 0.60, .env = "Env1", .envDepth = 0.27},
            {.type = "24db Lowpass", .hz = 3840, .q = 0.67, .env = "Env2", .envDepth = -0.12},
        },
    .delay = {.mix = 0.42, .leftSteps = 26, .rightSteps = 17, .feedback = 0.77,
              .lowCutHz = 4000},
    .dist = {.mix = 1.0, .tone = "12db Lowpass", .toneHz = 5000, .saturation = 0.30},
    .env =
        {
            {.length = "16 qb",
             .points = {{0.0, 1.0, 0.2}, {0.06, 0.45, 0.35}, {0.3, 0.12, 0.4}, {1.0, 0.0}}},
            {.length = "6 qb", .points = {{0.0, 1.0, 0.25}, {1.0, 0.0}}},
        },
};

// Bells struck by phase modulation that fades with them, echoed.
constexpr Program kGlocky = {
    .name = "Glocky",
    .db = -2.0,
    .release = "2 qb",
    .osc =
        {
            {.wave = "Bell", .octave = 1, .db = kOff, .amp = "Env2"},
            {.wave = "Bell", .octave = 2, .semitones = 8, .db = -0.5, .fm = 0.13,
             .fmFrom = "Osc1", .fmEnv = "Env2", .amp = "Env2"},
            {.wave = "Bell", .octave = 1, .semitones = 4, .db = kOff, .amp = "Env1"},
            {.wave = "Sine", .db = -3.5, .fine = 0.18, .fm = 0.69, .fmFrom = "Osc3",
             .fmEnv = "Env1", .amp = "Env1"},
        },
    .filter =
        {
            {.type = "12db Lowpass", .hz = 15360, .q = 0.69, .env = "Env2", .envDepth = 0.62},
            {.type = "12db Lowpass", .hz = 12476, .q = 0.65, .env = "Env2", .envDepth = 0.62},
        },
    .delay = {.mix = 0.57, .leftSteps = 33, .rightSteps = 5, .feedback = 0.34},
    .lfo =
        {
            {.period = "3 qb", .depth = 0.26},
            {.period = "4 qb", .depth = 0.86},
        },
    .env =
        {
            {.length = "8 qb", .points = {{0.0, 1.0, 0.2}, {1.0, 0.0}}},
            {.length = "8 qb", .points = {{0.0, 1.0, 0.3}, {1.0, 0.0}}},
        },
    .raw = {{Param::VoiceMode, kPolyMark}},
};

// Pulse-distorted sines that dig through a wobbling low-pass, heard only as echoes.
constexpr Program kDigger = {
    .name = "Digger",
    .db = -2.0,
    .release = "9 qb",
    .osc =
        {
            {.wave = "Sine", .octave = -1, .db = -5.5, .pwm = 1.0, .pwmHz = 0.3},
            {.wave = "Sine", .octave = -1, .db = -5.5, .fine = 0.17, .pwm = 0.99, .pwmHz = 0.35},
            {.wave = "Sine", .octave = -1, .semitones = 4, .db = -9.5, .pwm = 0.96, .pwmHz = 0.5,
             .amp = "Env1"},
            {.wave = "Sine", .octave = -1, .semitones = 4, .db = -7.5, .fine = 0.15, .pwm = 0.92,
             .pwmHz = 0.45, .amp = "Env1"},
        },
    .filter =
        {
            {.type = "24db Lowpass", .hz = 3583, .q = 0.48, .lfo = "LFO1", .drive = 0.03,
             .db = -4.0},
            {.type = "12db Lowpass", .hz = 5431, .q = 0.58, .db = -4.0},
        },
    .delay = {.mix = 1.0, .leftSteps = 29, .rightSteps = 44, .feedback = 0.55},
    .lfo = {{.period = "5 qb", .depth = 0.85}},
    .env = {{.length = "40 qb"}},
    .raw = {{Param::VoiceMode, kPolyMark}},
};

// Soft saws that swell in, the upper pair first, under a slowly closing filter and chorus.
constexpr Program kSmooth = {
    .name = "Smooth",
    .db = -11.5,
    .release = "9 qb",
    .osc =
        {
            {.wave = "SmSaw", .octave = -1, .db = 4.0, .pwm = 0.68, .pwmHz = 0.4, .amp = "Env1"},
            {.wave = "SmSaw", .octave = -1, .db = 5.0, .fine = 0.13, .pwm = 0.77, .pwmHz = 0.55,
             .amp = "Env1", .pitchLfo = "LFO1", .pitchLfoRange = 1},
            {.wave = "SmSaw", .octave = -2, .db = 5.0, .pwm = 0.77, .pwmHz = 0.5, .amp = "Env2"},
            {.wave = "SmSaw", .octave = -2, .db = 4.0, .fine = 0.20, .pwm = 0.75, .pwmHz = 0.65,
             .amp = "Env2", .pitchLfo = "LFO1", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "12db Lowpass", .hz = 7166, .q = 0.48, .env = "Env3", .envDepth = 0.68,
             .lfo = "LFO2", .db = -6.0},
            {.type = "12db Lowpass", .hz = 7680, .q = 0.50, .env = "Env3", .envDepth = 0.68,
             .lfo = "LFO2", .db = -6.0},
        },
    .chorus = {.mix = 1.0, .ms = 15.0, .hz = 0.4, .width = 0.6},
    .lfo =
        {
            {.period = "7/4 qb", .depth = 0.15},
            {.period = "5/3 qb", .depth = 0.12},
        },
    .env =
        {
            {.length = "4 qb", .points = {{0.0, 0.0, 0.6}, {1.0, 1.0}}},
            {.length = "12 qb", .points = {{0.0, 0.0, 0.4}, {1.0, 1.0}}},
            // Open while held, closing in the release.
            {.length = "40 qb", .loopStart = 0, .loopEnd = 0},
        },
};

// A short glassy bell strike over a swelling vocal pad, with chorus and echoes.
constexpr Program kIcy = {
    .name = "Icy",
    .db = -2.0,
    .release = "12 qb",
    .osc =
        {
            {.wave = "Bell", .octave = 2, .db = -10.0, .amp = "Env1"},
            {.wave = "Bell", .octave = 1, .db = -9.5, .fine = 0.13, .amp = "Env1",
             .pitchLfo = "LFO1", .pitchLfoRange = 1},
            {.wave = "Vox", .semitones = 4, .db = -11.5, .amp = "Env2"},
            {.wave = "Vox", .semitones = 4, .db = -11.0, .fine = 0.20, .amp = "Env2",
             .pitchLfo = "LFO1", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "12db Lowpass", .hz = 7166, .q = 0.48, .env = "Env3", .envDepth = 0.68,
             .lfo = "LFO2"},
            {.type = "12db Lowpass", .hz = 7680, .q = 0.50, .env = "Env3", .envDepth = 0.68,
             .lfo = "LFO2"},
        },
    .delay = {.mix = 0.42, .leftSteps = 17, .rightSteps = 12, .feedback = 0.20},
    .chorus = {.mix = 1.0, .ms = 15.0, .hz = 0.4, .width = 0.6},
    .lfo =
        {
            {.period = "7/4 qb", .depth = 0.15},
            {.period = "5/3 qb", .depth = 0.12},
        },
    .env =
        {
            {.length = "3/4 qb"},
            {.length = "12 qb", .points = {{0.0, 0.0, 0.35}, {1.0, 1.0}}},
            // Open while held, closing in the release.
            {.length = "40 qb", .loopStart = 0, .loopEnd = 0},
        },
};

// Pulse-distorted bells through breathing band-passes, drowned in chorus and long echoes.
constexpr Program kHalo = {
    .name = "Halo",
    .db = -2.0,
    .release = "7/2 qb",
    .osc =
        {
            {.wave = "Bell", .octave = -1, .db = -7.5, .pwm = 0.65, .pwmHz = 0.4, .amp = "Env1"},
            {.wave = "Bell", .octave = -1, .db = -8.0, .fine = 0.13, .pwm = 0.62, .pwmHz = 0.5,
             .amp = "Env4", .pitchLfo = "LFO1", .pitchLfoRange = 1},
            {.wave = "Bell", .db = -10.0, .pwm = 0.59, .pwmHz = 0.6, .amp = "Env2"},
            {.wave = "Bell", .octave = -1, .db = -8.5, .fine = 0.20, .pwm = 0.66, .pwmHz = 0.7,
             .amp = "Env4", .pitchLfo = "LFO1", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "12db Bandpass", .hz = 7166, .q = 0.48, .env = "Env3", .envDepth = 0.68,
             .lfo = "LFO2"},
            {.type = "12db Bandpass", .hz = 7680, .q = 0.50, .env = "Env3", .envDepth = 0.57,
             .lfo = "LFO2"},
        },
    .delay = {.mix = 0.93, .leftSteps = 33, .rightSteps = 38, .feedback = 0.60,
              .lowCutHz = 4000},
    .chorus = {.mix = 1.0, .ms = 15.0, .hz = 0.4, .width = 0.6},
    .lfo =
        {
            {.period = "7/4 qb", .depth = 0.15},
            {.wave = "Tri", .period = "4 qb", .depth = 0.70},
        },
    .env =
        {
            {.length = "2 qb"},
            {.length = "5/2 qb", .points = {{0.0, 0.0, 0.4}, {1.0, 1.0}}},
            {.length = "40 qb", .loopStart = 0, .loopEnd = 0},
            {.length = "3 qb", .points = {{0.0, 0.2, 0.6}, {1.0, 1.0}}},
        },
};

// High saws through narrow note-tracking band-passes, saturated and chorused.
constexpr Program kSonic = {
    .name = "Sonic",
    .db = -2.0,
    .release = "12 qb",
    .osc =
        {
            {.wave = "Saw", .octave = 3, .db = -10.0, .pwm = 1.0, .pwmHz = 0.8, .amp = "Env1"},
            {.wave = "Saw", .octave = 3, .db = -9.5, .pwm = 1.0, .pwmHz = 1.1, .amp = "Env1",
             .pitchLfo = "LFO1", .pitchLfoRange = 1},
            {.wave = "Saw", .octave = 2, .semitones = 4, .db = -11.5, .pwm = 0.89, .pwmHz = 0.6,
             .amp = "Env2"},
            {.wave = "Saw", .octave = 2, .semitones = 7, .db = -11.0, .pwm = 0.94, .pwmHz = 0.9,
             .amp = "Env2", .pitchLfo = "LFO1", .pitchLfoRange = 1},
        },
    .filter =
        {
            {.type = "12db Bandpass", .hz = 633, .q = 0.48, .keyTrack = true},
            {.type = "12db Bandpass", .hz = 339, .q = 0.50, .keyTrack = true},
        },
    .chorus = {.mix = 0.95},
    .dist = {.mix = 1.0, .tone = "12db Lowpass", .toneHz = 4000, .saturation = 0.59},
    .lfo = {{.period = "16 qb", .depth = 0.17}},
    .env =
        {
            {.length = "4 qb", .points = {{0.0, 1.0, 0.3}, {1.0, 0.4}}},
            {.length = "12 qb", .points = {{0.0, 0.0}, {1.0, 1.0}}},
        },
};

// Ring-modulated squares jumping to sampled-and-held pitches, panned by the same LFO.
constexpr Program kComputer1 = {
    .name = "Computer1",
    .db = -2.0,
    .release = "7/4 qb",
    .stereoSamples = 19,
    .panLfo = "LFO1",
    .osc =
        {
            {.wave = "Square", .octave = 2, .db = -2.0, .pwm = 0.81, .pwmHz = 1.5,
             .pitchLfo = "LFO1", .pitchLfoRange = 12},
            {.wave = "Square", .octave = 2, .db = -1.0, .sync = 1.0, .pwm = 0.75, .pwmHz = 2.0,
             .pitchLfo = "LFO2", .pitchLfoRange = 12},
            {.wave = "Square", .db = 0.5, .pitchLfo = "LFO2", .pitchLfoRange = 24},
            {.wave = "Square", .db = 2.5, .pitchLfo = "LFO1", .pitchLfoRange = 24},
        },
    .ring = {true, true},
    .filter =
        {
            {.type = "12db Lowpass", .hz = 1560, .q = 0.82, .lfo = "LFO2", .drive = 0.42},
            {.type = "12db Lowpass", .hz = 3583, .q = 0.88, .lfo = "LFO1", .drive = 0.35},
        },
    .dist = {.mix = 1.0, .tone = "12db Bandpass", .toneHz = 2000, .emphasis = 0.7,
             .saturation = 0.75},
    .lfo =
        {
            {.wave = "Saw", .period = "9 qb", .depth = 0.78, .hold = "5/2 qb"},
            {.period = "28 qb", .depth = 0.74, .hold = "4 qb"},
            {.wave = "Noise1", .period = "44 qb", .depth = 0.86, .hold = "14 qb"},
        },
    // A repeating gate pattern, ready to be routed.
    .env = {{.length = "4/3 qb",
             .points = {{0.0, 1.0},
                        {0.12, 0.2},
                        {0.25, 0.9},
                        {0.37, 0.2},
                        {0.5, 0.8},
                        {0.62, 0.15},
                        {0.75, 0.6},
                        {1.0, 0.0}},
             .loopStart = 0,
             .loopEnd = 7}},
};

// Ring-modulated squares struck by a ten-point hammer decay, through a comb and short echoes.
constexpr Program kHammerP = {
    .name = "HammerP",
    .db = -16.0,
    .release = "4/3 qb",
    .osc =
        {
            {.wave = "Square", .octave = 3, .db = 10.0, .amp = "Env2"},
            {.wave = "Square", .octave = -1, .semitones = 5, .db = 10.0, .sync = 1.0,
             .amp = "Env2"},
            {.wave = "Square", .octave = 3, .semitones = 7, .db = 0.5, .amp = "Env1"},
            {.wave = "Square", .octave = -1, .db = -0.5, .amp = "Env1"},
        },
    .ring = {true, true},
    .filter =
        {
            {.type = "12db Lowpass", .hz = 15360, .q = 0.71, .lfo = "LFO2"},
            {.type = "12db Lowpass", .hz = 8231, .q = 0.58, .lfo = "LFO1"},
        },
    .delay = {.mix = 1.0, .leftSteps = 1, .rightSteps = 4, .feedback = 0.0},
    .chorus = {.mix = 1.0, .ms = 6.0, .hz = 1.2, .width = 0.4},
    .dist = {.mix = 1.0, .tone = "Comb Filter", .toneHz = 2000, .emphasis = 0.2,
             .saturation = 0.59},
    .lfo =
        {
            {.wave = "Noise1", .period = "1/4 qb", .depth = 0.59},
            {.period = "32 qb", .depth = 0.69, .hold = "44 qb"},
            {.wave = "Noise1", .period = "44 qb", .depth = 0.86, .hold = "14 qb"},
        },
    .env =
        {
            {.length = "6 qb",
             .points = {{0.0, 1.0, 0.3},
                        {0.25, 0.45},
                        {0.32, 0.52},
                        {0.40, 0.36},
                        {0.48, 0.40},
                        {0.56, 0.27},
                        {0.65, 0.29},
                        {0.75, 0.17},
                        {0.87, 0.08},
                        {1.0, 0.0}}},
            {.length = "9 qb",
             .points = {{0.0, 1.0, 0.25}, {0.08, 0.6, 0.4}, {0.4, 0.25}, {1.0, 0.0}}},
        },
};

// Position here is the program number: kThickSaw is 0, kRubber 5 and kHammerP 15, so reordering
// the rows renumbers the programs, while settings such as spareMarks move with their table, not
// with the slot. The first five entries are the ones that set spareMarks, which a reorder would
// break up. Keep exactly kNumPrograms entries: one too many fails to compile, but one too few
// compiles and leaves a null pointer at the end, which FactoryProgram would dereference. The array
// holds addresses, so no table is copied, and a new table has no effect until it is listed here.
constexpr const Program* kBank[kNumPrograms] = {
    &kThickSaw, &kDistRez, &kRLead,  &kPlastic, &kChousy, &kRubber, &kEbass,     &kDPizz,
    &kGlocky,   &kDigger,  &kSmooth, &kIcy,     &kHalo,   &kSonic,  &kComputer1, &kHammerP,
};

} // namespace

// Looks the program up in kBank and returns a reference to the constant table itself, with no copy
// and no allocation. The tables have static storage, so the reference stays valid as long as the
// code is loaded, and the caller neither frees nor changes it. A caller that wants an altered
// program has to copy it first. Nothing is written here, so calls may come in any order and from
// several threads at once.
const Program& FactoryProgram(int index)
{
    // The comparisons bind tighter than the conditional, so the whole range test picks the
    // subscript before kBank is read. An index outside the bank falls back to program 0: -1 and 16
    // both give ThickSaw, while 15 gives HammerP. The caller gets no sign of the fallback, so code
    // that must tell a bad index from a real request for program 0 has to check the range itself.
    // The dereference needs no null test as long as kBank is filled to kNumPrograms.
    return *kBank[index < 0 || index >= kNumPrograms ? 0 : index];
}

} // namespace qv::factory
