// Voices whose envelopes and LFOs stand alike take the steps of the voice before them, and the
// factors and untracked cutoffs formed from them; the lanes carry the voices' running state from
// one run to the next. The render loop must leave every voice's envelope and LFO state, those
// factors, the cutoff memos and the output as the plain loop, which steps each voice in full.
#include "PluginTestHost.h"

#include "host/RandomProgram.h"
#include "plugin/engine/FilterBank.h"
#include "plugin/engine/RenderLoop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// How a case keeps the voices of a chord from standing alike, or lets them.
enum class Twist
{
    None,
    EnvKeyTrack,     // envelope rates follow the key
    LfoKeyTrack,     // LFO rates follow the key
    ReleaseOne,      // one key of the chord let go
    LateNote,        // a note joins the held chord later
    SwitchSelection, // LFO and filter envelope selections changed between blocks
    Retrigger,       // a chord started together on voices that held notes started apart
    NudgeEnvelopes,  // one voice's envelope outputs set apart
    NudgeHeld,       // one voice's held LFO values set apart
    NudgeLastHeld,   // only the last LFO's held value of one voice set apart
    SwitchFilter,    // both paths' filter types changed between blocks, within their group
    Reset,           // a housekeeping pass resets the voices as a program reset does
    PassSelection,   // a housekeeping pass switches the selections, as a program change can
};

struct Case
{
    std::string name;
    int program; // factory program, or -1 for a random one
    std::uint32_t seed;
    Twist twist;
    int block;
};

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
    std::unique_ptr<EngineState> end;
};

constexpr int kTotal = 2 * 8192 + 53;
constexpr int kSwitchAt = 5000;

// Selections a host can automate, pointed elsewhere once the notes are under way.
void SwitchSelections(EngineState& s)
{
    for (int l = 0; l < kNumLfos; ++l)
    {
        s.LfoFreqEnvSel[l] = (s.LfoFreqEnvSel[l] + 3) % (kNumEnvelopes + 1);
        s.LfoAmpEnvSel[l] = (s.LfoAmpEnvSel[l] + 5) % (kNumEnvelopes + 1);
    }
    s.FilterEnvSel1 = (s.FilterEnvSel1 + 1) % (kNumEnvelopes + 1);
    s.Filter1LfoSel = (s.Filter1LfoSel + 2) % (kNumLfos + 1);
}

// Another type of the same kind: a change of type clears the slot's history, a change of kind
// its whole state.
std::int32_t NextFilterType(std::int32_t type)
{
    if (type >= 1 && type <= 4)
    {
        return type % 4 + 1;
    }
    if (type >= 5 && type <= 8)
    {
        return (type - 4) % 4 + 5;
    }
    return 1;
}

// Once armed, its next housekeeping pass does to the voices what the plug-in's program reset
// does: gates closed, the first ramps and levels cleared, the filter histories emptied. The later
// oscillators' ramps keep the voices sounding. Armed to switch, the pass switches the selections
// instead, and the pitch of the first oscillator with them.
class ResettingHost final : public RenderHost
{
public:
    explicit ResettingHost(EngineState& s) : s_(s) {}
    void Arm(bool switchSelections)
    {
        armed_ = true;
        switch_ = switchSelections;
    }
    void RunPendingReset() override
    {
        if (!armed_)
        {
            return;
        }
        armed_ = false;
        if (switch_)
        {
            SwitchSelections(s_);
            s_.OscCoarseTune[1] += 7.0f;
            return;
        }
        for (int slot = 0; slot < kDistToneSlot; ++slot)
        {
            ClearFilterHistory(s_.Slots[slot]);
        }
        for (int v = 0; v < kEngineVoices; ++v)
        {
            s_.Gate[v] = 0;
            s_.GateRamp[v][0] = 0.0f;
            s_.GateRamp[v][1] = 0.0f;
            s_.AmpLevel[v][0] = 0.0f;
            s_.AmpLevel[v][1] = 0.0f;
        }
    }
    bool QueryHostTempo(float&) override { return false; }

private:
    EngineState& s_;
    bool armed_ = false;
    bool switch_ = false;
};

Rendered RenderCopy(const EngineState& start, bool plain, const Case& c)
{
    Rendered out{std::vector<float>(kTotal), std::vector<float>(kTotal),
                 std::make_unique<EngineState>(start)};
    ResettingHost host(*out.end);
    bool switched = false;
    for (int at = 0; at < kTotal; at += c.block)
    {
        if ((c.twist == Twist::Reset || c.twist == Twist::PassSelection) && !switched
            && at >= kSwitchAt)
        {
            host.Arm(c.twist == Twist::PassSelection);
            switched = true;
        }
        if (c.twist == Twist::SwitchSelection && !switched && at >= kSwitchAt)
        {
            SwitchSelections(*out.end);
            switched = true;
        }
        if (c.twist == Twist::SwitchFilter && !switched && at >= kSwitchAt)
        {
            out.end->Filter1TypeSel = NextFilterType(out.end->Filter1TypeSel);
            out.end->Filter2TypeSel = NextFilterType(out.end->Filter2TypeSel);
            switched = true;
        }
        const int n = std::min(c.block, kTotal - at);
        plain ? RenderBlockPlain(*out.end, host, &out.left[at], &out.right[at], n)
              : RenderBlock(*out.end, host, &out.left[at], &out.right[at], n);
    }
    return out;
}

template <typename T>
void ExpectSameRows(const T& a, const T& b, const char* what)
{
    ASSERT_EQ(std::memcmp(&a, &b, sizeof(T)), 0) << what;
}

class ControlShare : public PluginState
{
protected:
    void Prepare(const Case& c)
    {
        if (c.program >= 0)
        {
            plugin->setProgram(c.program);
        }
        else
        {
            std::mt19937 random(c.seed);
            const std::vector<float> values = qv::host::RandomProgram(random);
            for (int i = 0; i < qv::host::kRandomProgramValues; ++i)
            {
                plugin->setParameter(i, values[i]);
            }
        }
        // One voice per key, all started in one sample.
        plugin->setParameter(Param::VoiceMode, EncodeChoice(0, kVoiceModeDivisor));
        if (c.twist == Twist::EnvKeyTrack)
        {
            plugin->setParameter(Param::EnvKeyTrack, 1.0f);
        }
        if (c.twist == Twist::LfoKeyTrack)
        {
            plugin->setParameter(Param::LfoKeyTrack, 1.0f);
        }
        Render(64);
        if (c.twist == Twist::Retrigger)
        {
            // The voices' positions start over together, but their outputs and held LFO
            // values are those their earlier notes left.
            for (int note : {47, 54, 59, 63, 66, 71})
            {
                Send({{0x90, note, 90}});
                Render(1000);
            }
            for (int note : {47, 54, 59, 63, 66, 71})
            {
                Send({{0x80, note, 0}});
            }
        }
        for (int note : {48, 55, 60, 64, 67, 72})
        {
            Send({{0x90, note, 100}});
        }
        Render(300);
        if (c.twist == Twist::ReleaseOne)
        {
            Send({{0x80, 60, 0}});
        }
        if (c.twist == Twist::LateNote)
        {
            Send({{0x90, 62, 100}});
        }
        // As a voice's earlier note can leave them: the positions and phases agree, and an
        // envelope before its first point, an LFO reading an envelope or a held LFO value
        // still differ.
        EngineState& s = engine();
        if (c.twist == Twist::NudgeEnvelopes)
        {
            for (int e = 0; e < kNumEnvelopes; ++e)
            {
                s.EnvOut[3][e] = 0.5f * s.EnvOut[3][e] + 0.25f;
            }
        }
        if (c.twist == Twist::NudgeHeld)
        {
            for (int l = 0; l < kNumLfos; ++l)
            {
                s.LfoHeld[3][l] = -0.5f * s.LfoHeld[3][l] - 0.125f;
            }
        }
        if (c.twist == Twist::NudgeLastHeld)
        {
            s.LfoHeld[3][kNumLfos - 1] = -0.5f * s.LfoHeld[3][kNumLfos - 1] - 0.125f;
        }
    }
};

TEST_F(ControlShare, VoicesTakingTheStepsBeforeThemEndAsIfSteppedInFull)
{
    const std::vector<Case> cases = {
        {"factory 0, chord", 0, 0, Twist::None, 512},
        {"factory 12, chord", 12, 0, Twist::None, 77},
        {"random 9, chord", -1, 9, Twist::None, 512},
        {"random 11, chord", -1, 11, Twist::None, 333},
        {"random 9, envelope key tracking", -1, 9, Twist::EnvKeyTrack, 512},
        {"random 11, LFO key tracking", -1, 11, Twist::LfoKeyTrack, 512},
        {"factory 0, one key released", 0, 0, Twist::ReleaseOne, 512},
        {"random 9, one key released", -1, 9, Twist::ReleaseOne, 100},
        {"random 11, a late note", -1, 11, Twist::LateNote, 512},
        {"factory 0, selections switched", 0, 0, Twist::SwitchSelection, 512},
        {"random 9, selections switched", -1, 9, Twist::SwitchSelection, 77},
        {"factory 0, chord over notes started apart", 0, 0, Twist::Retrigger, 512},
        {"random 9, chord over notes started apart", -1, 9, Twist::Retrigger, 512},
        {"random 11, chord over notes started apart", -1, 11, Twist::Retrigger, 333},
        {"random 4, chord over notes started apart", -1, 4, Twist::Retrigger, 512},
        {"factory 0, one voice's envelopes nudged", 0, 0, Twist::NudgeEnvelopes, 512},
        {"random 9, one voice's envelopes nudged", -1, 9, Twist::NudgeEnvelopes, 77},
        {"factory 0, one voice's held values nudged", 0, 0, Twist::NudgeHeld, 512},
        {"random 9, one voice's held values nudged", -1, 9, Twist::NudgeHeld, 512},
        {"factory 0, one voice's last held value nudged", 0, 0, Twist::NudgeLastHeld, 512},
        {"random 9, one voice's last held value nudged", -1, 9, Twist::NudgeLastHeld, 77},
        {"factory 0, filter types switched", 0, 0, Twist::SwitchFilter, 512},
        {"factory 3, filter types switched", 3, 0, Twist::SwitchFilter, 77},
        {"random 9, filter types switched", -1, 9, Twist::SwitchFilter, 333},
        {"random 4, filter types switched", -1, 4, Twist::SwitchFilter, 512},
        {"factory 0, voices reset", 0, 0, Twist::Reset, 512},
        {"factory 3, voices reset", 3, 0, Twist::Reset, 333},
        {"random 9, voices reset", -1, 9, Twist::Reset, 512},
        {"random 11, voices reset", -1, 11, Twist::Reset, 77},
        // The pass falls inside a render call, after control blocks earlier in it.
        {"factory 0, selections switched in a pass", 0, 0, Twist::PassSelection, 333},
        {"random 9, selections switched in a pass", -1, 9, Twist::PassSelection, 77},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Prepare(c);
        const Rendered plain = RenderCopy(engine(), true, c);
        const Rendered fast = RenderCopy(engine(), false, c);
        for (int i = 0; i < kTotal; ++i)
        {
            ASSERT_EQ(FloatBits(fast.left[i]), FloatBits(plain.left[i])) << "left " << i;
            ASSERT_EQ(FloatBits(fast.right[i]), FloatBits(plain.right[i])) << "right " << i;
        }
        const EngineState& a = *fast.end;
        const EngineState& b = *plain.end;
        ExpectSameRows(a.EnvPos, b.EnvPos, "positions");
        ExpectSameRows(a.EnvOut, b.EnvOut, "envelope outputs");
        ExpectSameRows(a.EnvInterval, b.EnvInterval, "segment hints");
        for (int e = 0; e < kNumEnvelopes; ++e)
        {
            const EnvStepMemo& x = a.EnvStepMemos[e];
            const EnvStepMemo& y = b.EnvStepMemos[e];
            ASSERT_EQ(x.Key, y.Key) << "step memo " << e;
            ASSERT_EQ(FloatBits(x.Out), FloatBits(y.Out)) << "step memo " << e;
            ASSERT_EQ(x.Writes, y.Writes) << "step memo " << e;
        }
        ASSERT_EQ(std::memcmp(a.EnvPosMemos, b.EnvPosMemos, sizeof(a.EnvPosMemos)), 0)
            << "position memos";
        ExpectSameRows(a.LfoPhase, b.LfoPhase, "LFO phases");
        ExpectSameRows(a.LfoHeld, b.LfoHeld, "LFO held values");
        ExpectSameRows(a.LfoOut, b.LfoOut, "LFO outputs");
        ExpectSameRows(a.VolumeLfoMod, b.VolumeLfoMod, "volume factors");
        ExpectSameRows(a.OscAmpMod, b.OscAmpMod, "oscillator level factors");
        ExpectSameRows(a.Cutoff1LfoMod, b.Cutoff1LfoMod, "cutoff factors 1");
        ExpectSameRows(a.Cutoff2LfoMod, b.Cutoff2LfoMod, "cutoff factors 2");
        ExpectSameRows(a.FmDepth, b.FmDepth, "FM depths");
        ExpectSameRows(a.ShaperMix, b.ShaperMix, "shaper mixes");
        ExpectSameRows(a.CutoffMemo, b.CutoffMemo, "cutoff memos");
        ExpectSameRows(a.SlotCoeffMemo, b.SlotCoeffMemo, "filter designs");
    }
}

} // namespace
