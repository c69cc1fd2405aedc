// Voice rendering: oscillator pairs with sync, ring or sum, phase modulation and pulse width,
// waveshaper and drive, into the voice's two filter slots.
#include "plugin/engine/Voice.h"

#include "plugin/engine/FilterBank.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr std::uint32_t kPhaseMask = kWaveTableLength - 1;
static_assert((kWaveTableLength & (kWaveTableLength - 1)) == 0);
constexpr int kOscTableShift = 4; // a 16-bit phase reads the 4096-point copy at phase / 16
static_assert((kWaveTableLength >> kOscTableShift) == kOscTableLength);
constexpr int kCurvePointStride = kWaveTableLength / kOscTableLength;
constexpr int kLastCurvePoint = kShaperCurveRoom - 1;

constexpr float kEpsilon = 1e-15f;
// Path 2 is skipped while its two oscillator gains sum to this or less.
constexpr float kPath2Threshold = 0.001f;
constexpr double kShaperScale1 = 65536.0;
constexpr double kShaperScale2 = 65535.0;

// Rounds ties to even. Products too large for 32 bits (or not numbers) give 0; every value
// the control block produces is far inside.
std::int32_t RoundToInt(double x)
{
    const std::int32_t r = RoundOrOutOfRange(x);
    return r == kRoundOutOfRange ? 0 : r;
}

// Phases are added as unsigned and masked: a negative offset never indexes before a table.
std::uint32_t AddPhase(std::int32_t phase, std::int32_t offset)
{
    return (static_cast<std::uint32_t>(phase) + static_cast<std::uint32_t>(offset)) & kPhaseMask;
}

// Advances oscillator k and answers the phase it reads this sample.
template <bool kFm>
std::uint32_t AdvanceOscillator(EngineState& s, int v, int k)
{
    const std::uint32_t phase = AddPhase(s.OscPhase[v][k], s.OscInc[v][k]);
    s.OscPhase[v][k] = static_cast<std::int32_t>(phase);
    std::uint32_t read = phase;
    if constexpr (kFm)
    {
        read = AddPhase(static_cast<std::int32_t>(read), s.FmOffset[v][k]);
    }
    if (s.PwmOn[k] != 0)
    {
        read = static_cast<std::uint32_t>(
            PhaseDistort(static_cast<std::int32_t>(read), s.PwmBreakpoint[k],
                         s.PwmSlopeBefore[k], s.PwmSlopeAfter[k]));
    }
    return read;
}

struct PairSetup
{
    int first;         // oscillator 1 or 3; the second is synced to it
    std::int32_t ring; // 1: ring modulation, else sum
    int shaperPath;    // 1 or 2
    int shaperCurve;
    double shaperScale;
};

// Oscillators first and first + 1, mixed and shaped: the path's input before drive.
template <bool kFm>
float RenderPair(EngineState& s, int v, const PairSetup& pair)
{
    const int a = pair.first;
    const int b = a + 1;
    const std::uint32_t old = static_cast<std::uint32_t>(s.OscPhase[v][a]) & kPhaseMask;
    const std::uint32_t pa = AdvanceOscillator<kFm>(s, v, a);
    if (old > static_cast<std::uint32_t>(s.OscPhase[v][a]))
    {
        const double synced = static_cast<double>(s.OscPhase[v][b]) * s.SyncAmount[b];
        s.OscPhase[v][b] = static_cast<std::int32_t>(AddPhase(RoundToInt(synced), 0));
    }
    const std::uint32_t pb = AdvanceOscillator<kFm>(s, v, b);

    const float sa = s.OscTable[a][pa >> kOscTableShift];
    const float sb = s.OscTable[b][pb >> kOscTableShift];
    if constexpr (kFm)
    {
        s.FmSourceValue[v][a] = sa;
        s.FmSourceValue[v][b] = sb;
    }
    const float ga = s.OscGain[v][a];
    const float gb = s.OscGain[v][b];
    float x = pair.ring == 1 ? ga * gb * sa * sb + kEpsilon : ga * sa + gb * sb + kEpsilon;

    // Curves 0..7 exist; any other selection leaves the path unshaped.
    const int curve = pair.shaperCurve;
    if (s.ShaperOn[pair.shaperPath] != 0 && curve >= 0 && curve < kNumUserWaves)
    {
        x = Waveshape(s, x, curve, s.ShaperMix[v][pair.shaperPath], pair.shaperScale);
    }
    return x;
}

void RunPathFilter(EngineState& s, int slot, float x, float drive)
{
    const float d = Drive(x, drive);
    if (s.Slots[slot].SlotType == 0)
    {
        s.Slots[slot].SlotOut = d;
    }
    else
    {
        FilterSample(s, slot, d);
    }
}

template <bool kFm>
void Render(EngineState& s, int v)
{
    const int slot1 = v;
    const int slot2 = v + kPath2SlotOffset;
    if constexpr (kFm)
    {
        for (int k = 1; k <= kOscCount; ++k)
        {
            const int source = std::clamp(s.FmSourceSel[k], 1, kFmSourceCount);
            s.FmOffset[v][k] = RoundToInt(static_cast<double>(s.FmDepth[v][k])
                                          * s.FmSourceValue[v][source]);
        }
    }

    const float x1 = RenderPair<kFm>(s, v, {1, s.RingMod1, 1, s.ShaperSel1, kShaperScale1});
    RunPathFilter(s, slot1, x1, s.Drive1[v]);

    float x2 = 0.0f;
    if (s.OscGain[v][3] + s.OscGain[v][4] > kPath2Threshold)
    {
        x2 = RenderPair<kFm>(s, v, {3, s.RingMod2, 2, s.ShaperSel2, kShaperScale2});
    }
    // Also on a skipped path, so a resonant filter rings out.
    RunPathFilter(s, slot2, x2, s.Drive2[v]);

    if constexpr (kFm)
    {
        s.FmSourceValue[v][5] = s.Slots[slot1].SlotOut;
        s.FmSourceValue[v][6] = s.Slots[slot2].SlotOut;
    }
    s.VoiceOut[v] = s.KeyGain1[v] * s.Filter1Gain * s.Slots[slot1].SlotOut
        + s.KeyGain2[v] * s.Filter2Gain * s.Slots[slot2].SlotOut;
}

} // namespace

float Waveshape(const EngineState& s, float x, int curve, float mix, double scale)
{
    const double a = std::fabs(static_cast<double>(x)) * scale;
    // Far past the limit (or not a number) there is no integer to round to.
    if (!(a < kShaperLimit))
    {
        return x;
    }
    const double n = static_cast<double>(RoundOrOutOfRange(a));
    if (!(n < kShaperLimit))
    {
        return x;
    }
    const int point = FastFloor(static_cast<float>(n * mix)) / kCurvePointStride;
    const float c = s.ShaperCurves[curve][std::clamp(point, 0, kLastCurvePoint)];
    return c * Sign(x) + (1.0f - mix) * x;
}

std::int32_t PhaseDistort(std::int32_t phase, float breakpoint, float slopeBefore,
                          float slopeAfter)
{
    if (breakpoint == 0.5f)
    {
        return phase;
    }
    const float u = static_cast<float>(phase / 65535.0);
    const float w = u < breakpoint ? u * slopeBefore : (u - breakpoint) * slopeAfter + 0.5f;
    const double scaled = 65536.0 * w;
    // Breakpoints within 0.001..0.999 stay inside the cycle; others are held at its ends.
    if (!(scaled < 65535.0))
    {
        return std::isnan(scaled) ? 0 : 65535;
    }
    const std::int32_t distorted = RoundOrOutOfRange(scaled);
    return distorted < 0 ? 0 : distorted;
}

void RenderVoice(EngineState& s, int v)
{
    Render<false>(s, v);
}

void RenderVoiceFM(EngineState& s, int v)
{
    Render<true>(s, v);
}
