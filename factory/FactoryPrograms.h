// The factory programs as data: each program's panel in the units the editor shows.
#pragma once

#include "factory/FactoryUnits.h"

#include <initializer_list>
#include <optional>

namespace qv::factory
{

inline constexpr std::nullopt_t kOff = std::nullopt; // an oscillator level of silence

struct Oscillator
{
    WaveName wave = "Sine";
    int octave = 0;                  // -3..+4
    int semitones = 0;               // 0..11
    std::optional<double> db = kOff; // level in dB, up to +10; -30 is silent too
    double fine = 0.0;               // 0..1 semitone
    double sync = 0.0;               // 0 free .. 1 hard; oscillators 2 and 4 only
    double fm = 0.0;                 // phase-modulation depth
    FmSourceName fmFrom = "Osc1";
    EnvName fmEnv = "None";
    double pwm = 0.0;                // pulse-width modulation depth
    double pwmHz = 0.7;              // pulse-width LFO rate
    EnvName amp = "None";            // envelope of the level
    LfoName pitchLfo = "None";
    PitchRange pitchLfoRange = 0;
};

struct FilterPath
{
    FilterName type = "Off";
    double hz = 60.0;       // cutoff before modulation
    double q = 0.0;         // 0..0.99
    EnvName env = "None";   // envelope of the cutoff
    double envDepth = 0.0;  // -1..+1
    LfoName lfo = "None";   // LFO of the cutoff
    double drive = 0.0;     // 0..1, before the filter
    bool keyTrack = false;
    CurveName keyScaling = "Off";
    CurveName shaper = "Off";
    EnvName shaperEnv = "None"; // envelope of the waveshaper mix
    double db = 0.0;            // path level in dB, up to +10; -30 is silent
};

struct Delay
{
    double mix = 0.0; // 0 dry .. 0.5 both .. 1 wet
    int leftSteps = 1; // 1..64 steps of 1/32 beat
    int rightSteps = 1;
    double feedback = 0.0;
    double lowCutHz = 6000.0; // low-pass in the feedback
};

struct Chorus
{
    double mix = 0.0;
    double ms = 10.0;  // base delay
    double hz = 0.6;   // rate
    double width = 0.5;
    double feedback = 0.4;
};

struct Distortion
{
    double mix = 0.0;
    FilterName tone = "12db Lowpass";
    double toneHz = 6000.0;
    double emphasis = 0.3;
    double saturation = 0.0; // drive 2^(6v - 1)
    double symmetry = 0.0;   // 0 symmetric .. 0.5 half-wave .. 1 folded
};

struct Lfo
{
    WaveName wave = "Sine";
    BeatLength period = "Off";
    double depth = 0.0;
    BeatLength hold = "Off"; // sample-and-hold interval; off follows the wave
};

struct Point
{
    double time;  // fraction of the length
    double level; // 0..1
    double curve = 0.5; // of the segment that starts here; 0.5 is straight
};

// Up to 20 points in time order; none means the shared default of a falling two-point line.
struct Points
{
    Point at[kShapePoints] = {};
    int count = 0;

    constexpr Points() = default;
    constexpr Points(std::initializer_list<Point> points)
    {
        for (const Point& point : points)
        {
            at[count++] = point;
        }
    }
};

inline constexpr int kLastPoint = -1; // a loop point at the shape's last point

struct Shape
{
    BeatLength length = "Off"; // off: an envelope stands still at 1
    Points points = {};
    int loopStart = kLastPoint; // start = end is a sustain point; the end only holds
    int loopEnd = kLastPoint;
};

// A value the bank stores as it stands rather than through an encoder.
struct RawValue
{
    int number = -1; // none
    float value = 0.0f;
};

struct Program
{
    const char* name;
    double db;            // main level
    BeatLength release;
    double glide = 0.0;   // portamento
    int stereoSamples = 2; // right-channel delay
    EnvName amp = "None";  // envelope of the voice amplitude
    LfoName volumeLfo = "None";
    LfoName panLfo = "None";
    Oscillator osc[4] = {};
    bool ring[2] = {false, false}; // oscillator pairs 1+2, 3+4 multiplied instead of summed
    FilterPath filter[2] = {};
    Delay delay = {};
    Chorus chorus = {};
    Distortion dist = {};
    Lfo lfo[kNumLfos] = {};
    EnvName lfoEnv = "None"; // depth and rate envelope shared by all five LFOs
    Shape env[kEnvelopeShapeCount] = {};
    Shape wave[kNumUserWaves] = {}; // shapes of the user waves Wave1..Wave8
    bool spareMarks = false;        // the mark the first five programs carry in 327..329
    RawValue raw[4] = {};
};

// Program 0..15 of the bank.
const Program& FactoryProgram(int index);

} // namespace qv::factory
