// Pitch ranges, tempo unit and decibel curve.
#include "plugin/engine/ParamLaws.h"

// Up to index 12 the entry equals its index; 13, 14 and 15 jump to two, three and four octaves.
const float SemitoneRange[kRangeCount] = {
    0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f,
    24.0f, 36.0f, 48.0f,
};

float TempoUnit(float sampleRate, float tempoBpm)
{
    // 60 s / 32 = 1.875, so 44100 Hz at 120 BPM gives about 689 samples; the 0.01 keeps a tempo of
    // 0 from dividing by zero.
    return static_cast<float>(1.875 * static_cast<double>(sampleRate)
                              / (0.01 + static_cast<double>(tempoBpm)));
}

float DbToGain(float x, float range, float offset)
{
    // Without this case x = 0 would give 10^(-offset / 20), a small gain but not silence.
    if (x == 0.0f)
    {
        return 0.0f;
    }
    const float y = static_cast<float>(static_cast<double>(range) * static_cast<double>(x)
                                       - static_cast<double>(offset));
    return Pow10(static_cast<float>(static_cast<double>(y) / 20.0));
}
