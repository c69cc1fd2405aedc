// The 12 dB band-pass design without library trigonometry: the same floats as the formula.
#include "plugin/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace
{

// Comparing bit patterns tells 0 from -0 and lets identical NaNs match, neither of which == on
// floats does.
std::uint32_t Bits(float x)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

struct Coeffs
{
    float b[3];
    float a[3];
};

// The band-pass formula as written, through the library's sine and cosine.
Coeffs Reference(float cutoff, float q, float sr)
{
    // A NaN cutoff counts as 0, which the limits below then raise to 20 Hz.
    if (std::isnan(cutoff))
    {
        cutoff = 0.0f;
    }
    // NaN is tested first because clamp's comparisons are false for it and would let it through.
    q = std::isnan(q) ? 0.0f : std::clamp(q, 0.0f, 1.0f);
    float fc = cutoff + 1.0f;
    float qc = q + 0.001f;
    qc = qc > 0.999f ? 0.999f : qc;
    // The upper limit comes before the floor, so the floor wins when they cross: at a rate of 40,
    // 0.4 * 40 = 16 is raised to 20.
    fc = fc > 0.4f * sr ? 0.4f * sr : fc;
    fc = fc < 20.0f ? 20.0f : fc;
    const double w = static_cast<double>(fc) / sr + 1e-15;
    // The cast applies before the product, so the multiplication and division run in double.
    // Rounding in float here could change the last bits of the result.
    const double wb = static_cast<double>(qc) * fc / sr;
    const double c = std::cos(3.14159 * wb) / (std::sin(3.14159 * wb) + 0.005);
    const double d = 2.0 * std::cos(6.28318 * w) + 1e-15;
    const double g = 1.0 / (1.001 + c);
    const double v[] = {g, 0.0, -g, -c * d * g, (c - 1.0) * g};
    Coeffs r{};
    // The offset is added in double, before narrowing. A zero coefficient such as b[1] therefore
    // ends as 1e-15 and not as 0.
    r.b[0] = static_cast<float>(v[0] + 1e-15);
    r.b[1] = static_cast<float>(v[1] + 1e-15);
    r.b[2] = static_cast<float>(v[2] + 1e-15);
    r.a[0] = static_cast<float>(1e-15);
    r.a[1] = static_cast<float>(v[3] + 1e-15);
    r.a[2] = static_cast<float>(v[4] + 1e-15);
    return r;
}

// Counts the designs whose stored coefficients differ from the formula's in any bit.
class BandpassDesign : public testing::Test
{
protected:
    void SetUp() override
    {
        s = std::make_unique<EngineState>();
    }

    // Designs into slot 0 and compares all six coefficients. The rate is not an argument of the
    // design call, so it must be in the state beforehand.
    void Check(float cutoff, float q, float sr)
    {
        s->EngineSampleRate = sr;
        CalcFilterCoeffs(*s, 0, 3, cutoff, q);
        const Coeffs want = Reference(cutoff, q, sr);
        const FilterSlot& f = s->Slots[0];
        for (int i = 0; i < 3; ++i)
        {
            if (Bits(f.BiquadB[i]) != Bits(want.b[i]) || Bits(f.BiquadA[i]) != Bits(want.a[i]))
            {
                // Only the first five mismatches are printed, while the count goes on for the
                // final expectation.
                if (++mismatches <= 5)
                {
                    ADD_FAILURE() << "cutoff " << cutoff << " q " << q << " rate " << sr;
                }
                // Leaving at the first difference counts a design once, and keeps it out of
                // checked.
                return;
            }
        }
        ++checked;
    }

    std::unique_ptr<EngineState> s;
    long mismatches = 0;
    long checked = 0;
};

// Sweeps from 0 to kDesignAngle, both ends included, and keeps the largest absolute error.
TEST(DesignTrig, StaysFarInsideItsBoundOfTheLibrary)
{
    double worst = 0.0;
    double worstDouble = 0.0;
    constexpr int kSteps = 1 << 20;
    for (int i = 0; i <= kSteps; ++i)
    {
        const double x = kDesignAngle * i / kSteps;
        double sine = 0.0;
        double cosine = 0.0;
        DesignSinCos(x, sine, cosine);
        worst = std::max({worst, std::fabs(sine - std::sin(x)), std::fabs(cosine - std::cos(x))});
        // the band-pass takes cos 2x as 1 - 2 sin^2 x
        worstDouble = std::max(worstDouble, std::fabs(1.0 - 2.0 * (sine * sine) - std::cos(2 * x)));
    }
    EXPECT_LT(worst, kDesignTrigBound / 64);
    // An error e in the sine grows to about 4e sin x in 1 - 2 sin^2 x, at most 4e, which is why
    // this limit is four times the one above.
    EXPECT_LT(worstDouble, kDesignTrigBound / 16);
}

TEST_F(BandpassDesign, GridOfCutoffsQsAndRatesGivesTheFormulasBits)
{
    // Every rate a host may run at, and rates so low that the angles leave the series' range.
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 22050.0f, 8000.0f, 40.0f};
    for (const float sr : rates)
    {
        for (int k = 0; k <= 4000; ++k)
        {
            // 1 Hz to 40 kHz in even steps of pitch, past both clamps
            const float cutoff = static_cast<float>(std::exp2(k * 15.3 / 4000.0)) - 1.0f;
            for (int j = 0; j <= 20; ++j)
            {
                Check(cutoff, j / 20.0f, sr);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(BandpassDesign, RandomArgumentsGiveTheFormulasBits)
{
    // A fixed seed repeats the same arguments on the next run, so a reported mismatch can be found
    // again.
    std::mt19937 random(20261226);
    std::uniform_real_distribution<float> octave(-1.0f, 15.5f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 11025.0f};
    for (int i = 0; i < 1500000; ++i)
    {
        Check(std::exp2(octave(random)), unit(random), rates[i % 5]);
    }
    EXPECT_EQ(mismatches, 0);
    // Confirms that each design was compared and matched; a loop cut short would leave mismatches
    // at 0 too.
    EXPECT_EQ(checked, 1500000);
}

TEST_F(BandpassDesign, EdgeArgumentsGiveTheFormulasBits)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // At 44100 the upper limit is 17640, so 17639 + 1 lands exactly on it, and 19 + 1 exactly on
    // the floor of 20. The infinities end at those same two limits.
    const float args[][2] = {{nan, 0.5f}, {1000.0f, nan}, {inf, 0.5f},  {-inf, 0.5f},
                             {-50.0f, 0.3f}, {1000.0f, -1.0f}, {1000.0f, 2.0f}, {0.0f, 0.0f},
                             {17639.0f, 1.0f}, {19.0f, 0.0f}};
    for (const auto& a : args)
    {
        Check(a[0], a[1], 44100.0f);
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
