// The voices in vector lanes: loading, one sample of all lanes, storing back.
#include "plugin/engine/VoiceLanes.h"

#include "plugin/engine/Cadences.h"
#include "plugin/engine/DoubleLanes.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/NumericRoutines.h"
#include "plugin/engine/Voice.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{

#define QV_LANE_INLINE [[gnu::always_inline]] inline

using LaneL = std::int64_t __attribute__((vector_size(8 * kLanes)));

constexpr float kEpsilon = 1e-15f;
constexpr double kDenormal = kDenormalOffset;
constexpr float kPath2Threshold = 0.001f;
constexpr std::uint32_t kPhaseMask = kWaveTableLength - 1;
constexpr int kOscTableShift = 4;
constexpr std::uint32_t kCombMask = kCombRingLength - 1;
constexpr double kShaperScale[kFilterPathCount] = {65536.0, 65535.0};
constexpr double kPointsRoundedTop = 70000.0;
constexpr std::int32_t kShaperPointsTop = 65536; // point 4096, the row's end
static_assert(kShaperPointsTop >> kOscTableShift == kShaperCurveRoom - 1);
// double(d) <= 1.01 holds exactly for the floats d up to 1.01f.
constexpr float kDrivePassLimit = 1.01f;
static_assert(static_cast<double>(kDrivePassLimit) <= 1.01);
static_assert(static_cast<double>(kDrivePassLimit + 1.1920929e-7f) > 1.01);
// Adding 1.5 x 2^52 rounds a double of magnitude below 2^51 to an integer in the current
// rounding mode, as nearbyint does; subtracting it again is exact.
constexpr double kRoundShift = 6755399441055744.0;
constexpr float kRoundShiftF = 12582912.0f; // the same for floats below 2^22
// Slopes below this keep 65536 w finite for w up to 1.
constexpr float kHugeSlope = 1e30f;

// Filter types as the filter bank numbers them.
constexpr int kOff = 0;
constexpr int kLowpass24 = 5;
constexpr int kHighpass24 = 6;
constexpr int kBandpass24 = 7;
constexpr int kBandreject24 = 8;
constexpr int kRingMod = 9;
constexpr int kTunedRingMod = 10;
constexpr int kComb = 11;
constexpr int kComb2 = 12;
constexpr int kTypeCount = 13;

namespace generic
{
#define QV_LANE_AVX2 0
#define QV_LANE_AVX512 0
#include "plugin/engine/VoiceLanesStep.inc"
#undef QV_LANE_AVX512
#undef QV_LANE_AVX2
} // namespace generic

// The same source again for wider units; clang takes the target as a function attribute. The
// AVX-512 build keeps the float lanes in 256 bits and gains on the double-precision steps, whose
// eight lanes fill one register.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2
{
#define QV_LANE_AVX2 1
#define QV_LANE_AVX512 0
#include "plugin/engine/VoiceLanesStep.inc"
#undef QV_LANE_AVX512
#undef QV_LANE_AVX2
} // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq")
#endif
namespace avx512
{
#define QV_LANE_AVX2 1
#define QV_LANE_AVX512 1
#include "plugin/engine/VoiceLanesStep.inc"
#undef QV_LANE_AVX512
#undef QV_LANE_AVX2
} // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

using RunProc = void (*)(EngineState&, VoiceLanes&, int, const LaneRotation*, float*,
                         const PwmTicksAhead&, int);

bool Supported(LaneKernel kernel)
{
    __builtin_cpu_init();
    switch (kernel)
    {
    case LaneKernel::Generic:
        return true;
    case LaneKernel::Avx2:
        return qv::lanes::HasAvx2();
    case LaneKernel::Avx512:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0
            && __builtin_cpu_supports("avx512dq") != 0;
    }
    return false;
}

RunProc KernelRun(LaneKernel kernel)
{
    switch (kernel)
    {
    case LaneKernel::Avx512:
        return avx512::Run;
    case LaneKernel::Avx2:
        return avx2::Run;
    case LaneKernel::Generic:
        break;
    }
    return generic::Run;
}

LaneKernel Widest()
{
    for (LaneKernel k : {LaneKernel::Avx512, LaneKernel::Avx2})
    {
        if (Supported(k))
        {
            return k;
        }
    }
    return LaneKernel::Generic;
}

RunProc gRun = KernelRun(Widest());

// What a slot of each type reads and changes: a lane moves only its own type's fields, as the
// kernel reads no other. A slot's other fields wait unchanged until a change of type clears them.
enum class TypeGroup
{
    None,
    Biquad,
    Ladder,
    Ring,
    Comb,
};

TypeGroup GroupOf(std::int32_t type)
{
    if (type >= 1 && type <= 4)
    {
        return TypeGroup::Biquad;
    }
    if (type >= kLowpass24 && type <= kBandreject24)
    {
        return TypeGroup::Ladder;
    }
    if (type == kRingMod || type == kTunedRingMod)
    {
        return TypeGroup::Ring;
    }
    if (type == kComb || type == kComb2)
    {
        return TypeGroup::Comb;
    }
    return TypeGroup::None;
}

// The six voices side by side: the values of voices 0..3 and of voices 4..7 (only 4 and 5 go into
// lanes), from a per-voice array.
struct SixVoices
{
    __m128 Low;
    __m128 High;
};
static_assert(kEngineVoices == 6 && kLanes == 8 && kVoiceRoom >= 8);

[[gnu::always_inline]] inline SixVoices SixOf(const float* row)
{
    return {_mm_loadu_ps(row), _mm_loadu_ps(row + 4)};
}

// Each voice's byte compared with 1: all bits set in the 32-bit lanes where it equals 1.
[[gnu::always_inline]] inline SixVoices SixIsOne(const std::uint8_t* row)
{
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i one = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(1));
    const __m128i words = _mm_unpacklo_epi8(one, one);
    return {_mm_castsi128_ps(_mm_unpacklo_epi16(words, words)),
            _mm_castsi128_ps(_mm_unpackhi_epi16(words, words))};
}

// Bit v set where voice v's lane of a comparison is set.
[[gnu::always_inline]] inline unsigned SixBits(SixVoices mask)
{
    return (static_cast<unsigned>(_mm_movemask_ps(mask.Low))
            | static_cast<unsigned>(_mm_movemask_ps(mask.High)) << 4)
        & ((1u << kEngineVoices) - 1);
}

// Lanes 0..5 of a lane vector; lanes 6 and 7 keep what they hold.
template <class L>
[[gnu::always_inline]] inline void PutSix(L& lane, SixVoices six)
{
    static_assert(sizeof(L) == 32);
    float* o = reinterpret_cast<float*>(&lane);
    _mm_storeu_ps(o, six.Low);
    _mm_storel_pi(reinterpret_cast<__m64*>(o + 4), six.High);
}

// The same for double lanes, each value widened.
[[gnu::always_inline]] inline void PutSixWidened(LaneD& lane, SixVoices six)
{
    double* o = reinterpret_cast<double*>(&lane);
    _mm_storeu_pd(o, _mm_cvtps_pd(six.Low));
    _mm_storeu_pd(o + 2, _mm_cvtps_pd(_mm_movehl_ps(six.Low, six.Low)));
    _mm_storeu_pd(o + 4, _mm_cvtps_pd(six.High));
}

template <int path>
void LoadPath(const EngineState& s, VoiceLanes& lanes, const bool* kept)
{
    LanePath& f = lanes.Path[path];
    std::uint32_t types = 0;
    bool anyDrive = false;
    bool inPlace = false;
    const int offset = path == 0 ? 0 : kPath2SlotOffset;
    const int voices = lanes.Voices;
    for (int l = 0; l < voices; ++l)
    {
        const int v = l;
        const FilterSlot& slot = s.Slots[v + offset];
        const std::int32_t type = slot.SlotType;
        // Only a change of type clears a slot's history outside the lanes.
        const bool held = kept[l] && type == f.Type[l];
        f.Type[l] = type;
        switch (GroupOf(type))
        {
        case TypeGroup::Biquad:
            f.B0[l] = slot.BiquadB[0];
            f.B1[l] = slot.BiquadB[1];
            f.B2[l] = slot.BiquadB[2];
            f.A1[l] = slot.BiquadA[1];
            f.A2[l] = slot.BiquadA[2];
            if (!held)
            {
                for (int i = 0; i < 3; ++i)
                {
                    f.X[i][l] = slot.BiquadX[i];
                    f.Y[i][l] = slot.BiquadY[i];
                }
            }
            break;
        case TypeGroup::Ladder:
            f.R[l] = slot.LadderR;
            f.K[l] = slot.LadderK;
            f.P[l] = slot.LadderP;
            if (!held)
            {
                f.OldX[l] = slot.LadderOldX;
                f.Y1[l] = slot.LadderY1;
                f.Y2[l] = slot.LadderY2;
                f.Y3[l] = slot.LadderY3;
                f.Y4[l] = slot.LadderY4;
            }
            break;
        case TypeGroup::Ring:
            f.RingMix[l] = slot.RingMix;
            // Held to 16 bits, so that the phases add in 16-bit halves; every writer of the
            // phase wraps it so, and the step's upper bits never reach the wrapped sum.
            f.RingInc[l] = static_cast<std::uint32_t>(slot.RingInc) & kPhaseMask;
            if (!held)
            {
                f.RingPhase[l] = static_cast<std::uint32_t>(slot.RingPhase) & kPhaseMask;
            }
            break;
        case TypeGroup::Comb:
            f.CombDelay[l] = static_cast<std::uint32_t>(slot.CombDelay);
            if (!held)
            {
                f.CombIdx[l] = static_cast<std::uint32_t>(slot.CombWriteIdx);
            }
            f.CombFeedback[l] = slot.CombFeedback;
            inPlace = inPlace || (lanes.Live[l] != 0 && (f.CombDelay[l] & kCombMask) == 0);
            break;
        case TypeGroup::None:
            break;
        }
        f.ShaperMix[l] = s.ShaperMix[v][path + 1];
        if (lanes.Live[l] != 0)
        {
            // FilterSample treats any other type as a pass with the 1e-15.
            types |= 1u << (type >= 0 && type < kTypeCount ? type : kTypeCount);
        }
    }
    const float* drives = path == 0 ? s.Drive1 : s.Drive2;
    const float* keyGains = path == 0 ? s.KeyGain1 : s.KeyGain2;
    if (voices == kEngineVoices)
    {
        const SixVoices drive = SixOf(drives);
        PutSix(f.Drive, drive);
        PutSixWidened(f.DriveD, drive);
        const __m128 limit = _mm_set1_ps(kDrivePassLimit);
        const SixVoices pass = {_mm_cmple_ps(drive.Low, limit), _mm_cmple_ps(drive.High, limit)};
        PutSix(f.DrivePass, pass);
        anyDrive = SixBits(pass) != (1u << kEngineVoices) - 1;
        PutSix(f.KeyGain, SixOf(keyGains));
    }
    else
    {
        for (int l = 0; l < voices; ++l)
        {
            const float drive = drives[l];
            f.Drive[l] = drive;
            f.DriveD[l] = drive;
            // double(d) <= 1.01 holds exactly for the floats d up to 1.01f.
            const bool pass = drive <= kDrivePassLimit;
            f.DrivePass[l] = pass ? -1 : 0;
            anyDrive = anyDrive || !pass;
            f.KeyGain[l] = keyGains[l];
        }
    }
    f.Types = types;
    f.AnyDrive = anyDrive;
    f.CombInPlace = inPlace;
    f.OneType = types != 0 && (types & (types - 1)) == 0;
    f.OnlyType = f.OneType ? __builtin_ctz(types) : -1;
}

template <int path>
void StorePath(EngineState& s, const VoiceLanes& lanes)
{
    const LanePath& f = lanes.Path[path];
    const int offset = path == 0 ? 0 : kPath2SlotOffset;
    const LaneF& out = path == 0 ? lanes.Out1 : lanes.Out2;
    const int voices = lanes.Voices;
    for (int l = 0; l < voices; ++l)
    {
        if (lanes.Live[l] == 0)
        {
            continue;
        }
        FilterSlot& slot = s.Slots[l + offset];
        switch (GroupOf(f.Type[l]))
        {
        case TypeGroup::Biquad:
            for (int i = 0; i < 3; ++i)
            {
                slot.BiquadX[i] = f.X[i][l];
                slot.BiquadY[i] = f.Y[i][l];
            }
            break;
        case TypeGroup::Ladder:
            slot.LadderOldX = f.OldX[l];
            slot.LadderY1 = f.Y1[l];
            slot.LadderY2 = f.Y2[l];
            slot.LadderY3 = f.Y3[l];
            slot.LadderY4 = f.Y4[l];
            break;
        case TypeGroup::Ring:
            slot.RingPhase = static_cast<std::int32_t>(f.RingPhase[l]);
            break;
        case TypeGroup::Comb:
            slot.CombWriteIdx = static_cast<std::int32_t>(f.CombIdx[l]);
            break;
        case TypeGroup::None:
            break;
        }
        slot.SlotOut = out[l];
    }
}

// Four lanes written back as the six voices' rows of four 32-bit values (from `first` on), for
// the voices in `stored` (bit v): four rows transposed in one register and the last two beside
// them, as SSE2 has it in every build; each row is one store in place of four.
static_assert(kEngineVoices == 6 && kLanes == 8);

template <class L, class T, std::size_t kRow>
[[gnu::always_inline]] inline void RowsOf(const L* in, T (&rows)[kVoiceRoom][kRow], int first,
                                          unsigned stored)
{
    static_assert(sizeof(T) == 4 && sizeof(L) == 32);
    const float* i = reinterpret_cast<const float*>(in);
    __m128 c0 = _mm_loadu_ps(i);
    __m128 c1 = _mm_loadu_ps(i + 8);
    __m128 c2 = _mm_loadu_ps(i + 16);
    __m128 c3 = _mm_loadu_ps(i + 24);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 a = _mm_unpacklo_ps(_mm_loadu_ps(i + 4), _mm_loadu_ps(i + 12));
    const __m128 b = _mm_unpacklo_ps(_mm_loadu_ps(i + 20), _mm_loadu_ps(i + 28));
    const __m128 c4 = _mm_movelh_ps(a, b);
    const __m128 c5 = _mm_movehl_ps(b, a);
    const auto put = [&](int v, __m128 row) {
        _mm_storeu_ps(reinterpret_cast<float*>(&rows[v][first]), row);
    };
    constexpr unsigned kEvery = (1u << kEngineVoices) - 1;
    if (stored == kEvery)
    {
        put(0, c0);
        put(1, c1);
        put(2, c2);
        put(3, c3);
        put(4, c4);
        put(5, c5);
        return;
    }
    if (stored & 1u)
    {
        put(0, c0);
    }
    if (stored & 2u)
    {
        put(1, c1);
    }
    if (stored & 4u)
    {
        put(2, c2);
    }
    if (stored & 8u)
    {
        put(3, c3);
    }
    if (stored & 16u)
    {
        put(4, c4);
    }
    if (stored & 32u)
    {
        put(5, c5);
    }
}

// The six voices' rows of four 32-bit values (from `first` on) into lanes 0..5 of four lanes, the
// reverse of RowsOf; kPhaseBits holds each value to its lower 16 bits. Lanes 6 and 7 stay.
template <bool kPhaseBits, class L, class T, std::size_t kRow>
[[gnu::always_inline]] inline void LanesOf(const T (&rows)[kVoiceRoom][kRow], int first, L* out)
{
    static_assert(sizeof(T) == 4 && sizeof(L) == 32);
    const auto row = [&](int v) {
        const __m128 r = _mm_loadu_ps(reinterpret_cast<const float*>(&rows[v][first]));
        if constexpr (kPhaseBits)
        {
            return _mm_and_ps(r, _mm_castsi128_ps(_mm_set1_epi32(kPhaseMask)));
        }
        return r;
    };
    __m128 c0 = row(0);
    __m128 c1 = row(1);
    __m128 c2 = row(2);
    __m128 c3 = row(3);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const __m128 r4 = row(4);
    const __m128 r5 = row(5);
    const __m128 a = _mm_unpacklo_ps(r4, r5);
    const __m128 b = _mm_unpackhi_ps(r4, r5);
    float* o = reinterpret_cast<float*>(out);
    _mm_storeu_ps(o, c0);
    _mm_storeu_ps(o + 8, c1);
    _mm_storeu_ps(o + 16, c2);
    _mm_storeu_ps(o + 24, c3);
    _mm_storel_pi(reinterpret_cast<__m64*>(o + 4), a);
    _mm_storeh_pi(reinterpret_cast<__m64*>(o + 12), a);
    _mm_storel_pi(reinterpret_cast<__m64*>(o + 20), b);
    _mm_storeh_pi(reinterpret_cast<__m64*>(o + 28), b);
}

// StoreVoiceLanes for all six voices: the same values, a row at a time. Out of line, so that the
// stores of the paths stay inlined as they were.
[[gnu::noinline]] void StoreSixVoices(EngineState& s, const VoiceLanes& lanes)
{
    constexpr unsigned kEvery = (1u << kEngineVoices) - 1;
    const unsigned live = generic::Bits(lanes.Live) & kEvery;
    if (live == kEvery)
    {
        constexpr std::size_t kSix = sizeof(float) * kEngineVoices;
        std::memcpy(s.Declick, &lanes.Declick, kSix);
        std::memcpy(s.VoiceAmpEnv, &lanes.AmpEnv, kSix);
        std::memcpy(s.VoiceOut, &lanes.VoiceOut, kSix);
    }
    else
    {
        for (int v = 0; v < kEngineVoices; ++v)
        {
            if (((live >> v) & 1u) == 0)
            {
                continue;
            }
            s.Declick[v] = lanes.Declick[v];
            s.VoiceAmpEnv[v] = lanes.AmpEnv[v];
            s.VoiceOut[v] = lanes.VoiceOut[v];
        }
    }
    RowsOf(lanes.Ramp, s.GateRamp, 1, live);
    RowsOf(lanes.Amp, s.AmpLevel, 1, live);
    RowsOf(lanes.Gain, s.OscGain, 1, live);
    RowsOf(lanes.Phase, s.OscPhase, 1, live);
    if (!lanes.AnyFm)
    {
        return;
    }
    RowsOf(lanes.FmOffset, s.FmOffset, 1, live);
    RowsOf(&lanes.FmSource[0], s.FmSourceValue, 1, live);
    RowsOf(&lanes.FmSource[2], s.FmSourceValue, 3, live);
}

} // namespace

bool LoadVoiceLanes(const EngineState& s, int voices, VoiceLanes& lanes)
{
    const int count = std::clamp(voices, 0, kEngineVoices);
    // What the last load left: its live lanes, stored since, still hold their voices' state
    // unless a start set the declick again (to 500, where every stored lane's is below).
    const bool resume = lanes.Resume && lanes.Voices == count;
    const bool fmStored = resume && lanes.AnyFm;
    bool kept[kLanes] = {};
    lanes.Resume = false;
    lanes.Voices = count;
    lanes.AnyFm = false;
    lanes.FmAll = true;
    lanes.GainsHeld = false;
    bool any = false;
    for (int v = 0; v < lanes.Voices; ++v)
    {
        const bool live = VoiceSounds(s, v);
        any = any || live;
        kept[v] = resume && live && lanes.Live[v] != 0
            && FloatBits(s.Declick[v]) == FloatBits(lanes.Declick[v])
            && s.Declick[v] < kDeclickStart;
        lanes.Live[v] = live ? -1 : 0;
    }
    for (int l = lanes.Voices; l < kLanes; ++l)
    {
        lanes.Live[l] = 0;
    }
    if (!any)
    {
        return false;
    }
    // The program's selections, read once: the stores into the lanes could alias them.
    const int ampEnv = EnvSelection(s.AmpEnvSel);
    int volEnv[kOscCount];
    for (int k = 0; k < kOscCount; ++k)
    {
        volEnv[k] = EnvSelection(s.OscVolEnvSel[k + 1]);
    }
    const float releaseScale = s.CC3Scale;
    const float releaseRate = s.ReleaseRate;
    // Lanes past the voices keep what they held: they are never stored.
    if (lanes.Voices == kEngineVoices)
    {
        // Six at a time: the same values, the release step with the same two roundings.
        const SixVoices fm = SixIsOne(s.FmActive);
        PutSix(lanes.Gated, SixIsOne(s.Gate));
        PutSix(lanes.FmOn, fm);
        const unsigned live = SixBits({_mm_castsi128_ps(_mm_loadu_si128(
                                           reinterpret_cast<const __m128i*>(&lanes.Live))),
                                       _mm_castsi128_ps(_mm_loadu_si128(
                                           reinterpret_cast<const __m128i*>(&lanes.Live) + 1))});
        const unsigned fmBits = SixBits(fm);
        lanes.AnyFm = (live & fmBits) != 0;
        lanes.FmAll = (live & ~fmBits) == 0;
        PutSix(lanes.Velocity, SixOf(s.Velocity));
        const SixVoices key = SixOf(s.EnvKey);
        const __m128 scale = _mm_set1_ps(releaseScale);
        const __m128 rate = _mm_set1_ps(releaseRate);
        PutSix(lanes.ReleaseStep, {_mm_mul_ps(_mm_mul_ps(scale, key.Low), rate),
                                   _mm_mul_ps(_mm_mul_ps(scale, key.High), rate)});
        PutSix(lanes.VolumeLfo, SixOf(s.VolumeLfoMod));
        for (int v = 0; v < kEngineVoices; ++v)
        {
            lanes.AmpEnv[v] = s.EnvOut[v][ampEnv];
#pragma GCC unroll 4
            for (int k = 0; k < kOscCount; ++k)
            {
                lanes.VolEnv[k][v] = s.EnvOut[v][volEnv[k]];
            }
        }
    }
    for (int v = 0; v < lanes.Voices; ++v)
    {
        if (lanes.Voices < kEngineVoices)
        {
            const bool live = lanes.Live[v] != 0;
            lanes.Gated[v] = s.Gate[v] == 1 ? -1 : 0;
            lanes.FmOn[v] = s.FmActive[v] == 1 ? -1 : 0;
            lanes.AnyFm = lanes.AnyFm || (live && s.FmActive[v] == 1);
            lanes.FmAll = lanes.FmAll && (!live || s.FmActive[v] == 1);
            lanes.Velocity[v] = s.Velocity[v];
            lanes.ReleaseStep[v] = releaseScale * s.EnvKey[v] * releaseRate;
            lanes.AmpEnv[v] = s.EnvOut[v][ampEnv];
            lanes.VolumeLfo[v] = s.VolumeLfoMod[v];
#pragma GCC unroll 4
            for (int k = 0; k < kOscCount; ++k)
            {
                lanes.VolEnv[k][v] = s.EnvOut[v][volEnv[k]];
            }
#pragma GCC unroll 4
            for (int k = 0; k < kOscCount; ++k)
            {
                const int osc = k + 1;
                lanes.AmpMod[k][v] = s.OscAmpMod[v][osc];
                // Held to 16 bits, so that the phases add in 16-bit halves: a 16-bit phase
                // plus the step, wrapped, is the same whatever the step's upper bits.
                lanes.Inc[k][v] = static_cast<std::uint32_t>(s.OscInc[v][osc]) & kPhaseMask;
            }
        }
        if (kept[v])
        {
            continue;
        }
        lanes.Declick[v] = s.Declick[v];
#pragma GCC unroll 4
        for (int k = 0; k < kOscCount; ++k)
        {
            const int osc = k + 1;
            lanes.Ramp[k][v] = s.GateRamp[v][osc];
            lanes.Amp[k][v] = s.AmpLevel[v][osc];
            lanes.Gain[k][v] = s.OscGain[v][osc];
            // Every writer of the phases wraps them to 16 bits; held here too, as the lanes
            // index the tables with them.
            lanes.Phase[k][v] = static_cast<std::uint32_t>(s.OscPhase[v][osc]) & kPhaseMask;
        }
        lanes.VoiceOut[v] = s.VoiceOut[v];
        lanes.Out1[v] = s.Slots[v].SlotOut;
        lanes.Out2[v] = s.Slots[v + kPath2SlotOffset].SlotOut;
    }
    if (lanes.Voices == kEngineVoices)
    {
        LanesOf<false>(s.OscAmpMod, 1, lanes.AmpMod);
        LanesOf<true>(s.OscInc, 1, lanes.Inc);
    }
    // Without phase modulation the lanes neither read nor change the modulation state.
    for (int v = 0; v < lanes.Voices && lanes.AnyFm; ++v)
    {
#pragma GCC unroll 4
        for (int k = 0; k < kOscCount; ++k)
        {
            lanes.FmDepth[k][v] = s.FmDepth[v][k + 1];
        }
        if (fmStored && kept[v])
        {
            continue;
        }
#pragma GCC unroll 4
        for (int k = 0; k < kOscCount; ++k)
        {
            lanes.FmOffset[k][v] = s.FmOffset[v][k + 1];
        }
#pragma GCC unroll 8
        for (int i = 0; i < kFmSourceCount; ++i)
        {
            lanes.FmSource[i][v] = s.FmSourceValue[v][i + 1];
        }
    }
    LoadPath<0>(s, lanes, kept);
    LoadPath<1>(s, lanes, kept);
    return true;
}

void StepVoiceLanes(EngineState& s, VoiceLanes& lanes, int samples, const LaneRotation* rotation,
                    float* mono, const PwmTicksAhead& ticks)
{
    for (int at = 0; at < samples; at += kControlInterval)
    {
        gRun(s, lanes, std::min(samples - at, kControlInterval), rotation + at, mono + at, ticks,
             at);
    }
}

void StoreVoiceLanes(EngineState& s, const VoiceLanes& lanes)
{
    if (lanes.Voices == kEngineVoices)
    {
        StoreSixVoices(s, lanes);
        StorePath<0>(s, lanes);
        StorePath<1>(s, lanes);
        return;
    }
    for (int v = 0; v < lanes.Voices; ++v)
    {
        if (lanes.Live[v] == 0)
        {
            continue;
        }
        s.Declick[v] = lanes.Declick[v];
        s.VoiceAmpEnv[v] = lanes.AmpEnv[v];
        s.VoiceOut[v] = lanes.VoiceOut[v];
#pragma GCC unroll 4
        for (int k = 0; k < kOscCount; ++k)
        {
            const int osc = k + 1;
            s.GateRamp[v][osc] = lanes.Ramp[k][v];
            s.AmpLevel[v][osc] = lanes.Amp[k][v];
            s.OscGain[v][osc] = lanes.Gain[k][v];
            s.OscPhase[v][osc] = static_cast<std::int32_t>(lanes.Phase[k][v]);
        }
        if (!lanes.AnyFm)
        {
            continue;
        }
#pragma GCC unroll 4
        for (int k = 0; k < kOscCount; ++k)
        {
            s.FmOffset[v][k + 1] = lanes.FmOffset[k][v];
        }
#pragma GCC unroll 8
        for (int i = 0; i < kFmSourceCount; ++i)
        {
            s.FmSourceValue[v][i + 1] = lanes.FmSource[i][v];
        }
    }
    StorePath<0>(s, lanes);
    StorePath<1>(s, lanes);
}

bool SelectLaneKernel(LaneKernel kernel)
{
    if (!Supported(kernel))
    {
        return false;
    }
    gRun = KernelRun(kernel);
    return true;
}

LaneKernel BestLaneKernel()
{
    return Widest();
}
