// MIDI intake: notes, controllers and pitch bend into engine state.
#include "plugin/uPlugin.h"

#include "plugin/engine/Cadences.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace
{

// The low four bits of a status byte carry the MIDI channel, so masking them off makes the plugin
// answer on every channel alike.
constexpr int kStatusKindMask = 0xF0;
constexpr int kDataMask = 0x7F;
constexpr int kNoteOff = 0x80;
constexpr int kNoteOn = 0x90;
constexpr int kController = 0xB0;
constexpr int kPitchBend = 0xE0;

constexpr int kCCLfoRate = 1;
constexpr int kCCLfoDepth = 2;
constexpr int kCCEnvSpeed = 3;
constexpr int kCCRestart = 4;
constexpr int kCCPan = 10;
constexpr int kCCAllOff = 126;
constexpr int kMappedParams = 256; // the map dispatches to parameters 0..255

constexpr float kFastestRelease = 0.01f;
constexpr float kStepInputArmedAbove = 0.5f;
constexpr int kCombClearedEntries = 4096;

// Hosts count a MIDI event whole (32 bytes) or without its type and size fields (24).
constexpr std::int32_t kMinMidiEventBytes =
    static_cast<std::int32_t>(sizeof(VstMidiEvent) - 2 * sizeof(std::int32_t));

// The numbers are those Derive stores in VoiceModeSel when it decodes the voice mode parameter, so
// both sides must keep the same order.
enum VoiceMode
{
    kPoly = 0,
    kMono = 1,
    kLegato = 2,
    kArp = 3,
    kSeq = 4,
};

// The voices the allocation cycles through; 6 once the engine is reset.
int ActiveVoices(const EngineState& s)
{
    // A count outside 1..kVoiceRoom falls back to kEngineVoices, which keeps the remainder in
    // NextVoice from dividing by zero.
    return s.VoiceCount > 0 && s.VoiceCount <= kVoiceRoom ? s.VoiceCount : kEngineVoices;
}

int NextVoice(const EngineState& s, int voice)
{
    return (voice + 1) % ActiveVoices(s);
}

// Resets voice c for a fresh note, p being the voice used before it. With key reset off, c takes
// over p's LFO phases, so the modulation runs on from note to note instead of jumping.
void VoiceStart(EngineState& s, int c, int p)
{
    for (int l = 0; l < kNumLfos; ++l)
    {
        s.LfoPhase[c][l] = s.LfoKeyResetOn == 1 ? 0 : s.LfoPhase[p][l];
    }
    s.VoiceAmpEnv[c] = 0.0f;
    std::fill(std::begin(s.EnvPos[c]), std::end(s.EnvPos[c]), 0.0f);
    FilterSlot& slot = s.Slots[c];
    std::fill(slot.CombIn, slot.CombIn + kCombClearedEntries, 0.0f);
    std::fill(slot.CombOut, slot.CombOut + kCombClearedEntries, 0.0f);
}

// Hands the note to voice c and opens its gate. Pitch starts from the note voice p was aiming at,
// which is what a glide needs.
void VoicePlay(EngineState& s, int c, int p, int note, float velocity)
{
    s.Velocity[c] = velocity;
    s.LastNote = note;
    // Read before TargetNote[c] is written: with a single active voice c equals p, and the other
    // order would lose the note to glide from.
    s.GlideNote[c] = s.TargetNote[p];
    s.TargetNote[c] = static_cast<float>(note);
    s.Gate[c] = 1;
    s.HeldNote[c] = note;
}

// The arpeggiator and sequencer note-ons open no gate themselves, so the velocity goes to all
// engine voices, whichever one plays next.
void SetAllVelocities(EngineState& s, float velocity)
{
    for (int v = 0; v < kEngineVoices; ++v)
    {
        s.Velocity[v] = velocity;
    }
}

// Lowers the gates only; HeldNote and the legato count keep their values.
void ReleaseAll(EngineState& s)
{
    const int count = ActiveVoices(s);
    for (int v = 0; v < count; ++v)
    {
        s.Gate[v] = 0;
    }
}

// Writes the note into the step under the cursor and moves the cursor on, wrapping 15 to 0.
void StepInput(APlugin& plugin, int note)
{
    const std::int32_t step = BoundedChoice(plugin.ParamValues[Param::StepCursor],
                                            kStepSelectorDivisor, kSeqSteps - 1);
    plugin.setParameter(Param::StepNote(step), EncodeNote(note));
    const std::int32_t next =
        DecodeScaled(plugin.ParamValues[Param::StepCursor], kStepSelectorDivisor, 1.0) % kSeqSteps;
    plugin.setParameter(Param::StepCursor, EncodeStepSelector(next));
    // Stays set until ApplyParameter finds the trigger value in SeqNotesAck and clears it.
    plugin.SeqNotesChanged = 1;
}

// Takes voices in rotation, skipping those whose key is down. With 6 voices and voice 2 last used,
// the search starts at 3; if 3 and 4 are held it settles on 5. If all six are held, six steps lead
// back to 3, and that voice is taken over.
void PolyNoteOn(APlugin& plugin, int note, float velocity)
{
    EngineState& s = plugin;
    const int count = ActiveVoices(s);
    s.PrevVoice = s.CurVoice;
    s.CurVoice = NextVoice(s, s.CurVoice);
    // The first voice in turn whose key is up; releasing voices count as free.
    for (int i = 0; i < count; ++i)
    {
        if (s.Gate[s.CurVoice] == 1)
        {
            s.CurVoice = NextVoice(s, s.CurVoice);
        }
    }
    const int c = s.CurVoice;
    VoiceStart(s, c, s.PrevVoice);
    // Oscillators are numbered from 1, so entry 0 is left alone. Mono and legato notes do not
    // reset these phases.
    for (int k = 1; k <= kOscCount; ++k)
    {
        s.OscPhase[c][k] = 0;
    }
    VoicePlay(s, c, s.PrevVoice, note, velocity);
    s.Declick[c] = kDeclickStart;

    if (s.ParamValues[Param::StepInputArm] > kStepInputArmedAbove)
    {
        StepInput(plugin, note);
    }
}

// Each note closes the current voice and opens the next in rotation, so with more than one active
// voice the old note can fade on its own voice while the new one starts.
void MonoNoteOn(EngineState& s, int note, float velocity)
{
    s.PrevVoice = s.CurVoice;
    s.Gate[s.CurVoice] = 0;
    s.CurVoice = NextVoice(s, s.CurVoice);
    VoiceStart(s, s.CurVoice, s.PrevVoice);
    s.Declick[s.CurVoice] = kDeclickStart;
    VoicePlay(s, s.CurVoice, s.PrevVoice, note, velocity);
}

// LegatoCount is 0 with no phrase, 1 with one key to release and 2 once a later key overlaps it.
// Only the first note of a phrase runs VoiceStart. Holding 60, then 64, then 67 leaves the count
// at 2 and LegatoFirstNote at 60, so releasing 67 returns to 60.
void LegatoNoteOn(EngineState& s, int note, float velocity)
{
    s.PrevVoice = s.CurVoice;
    s.Gate[s.CurVoice] = 0;
    s.CurVoice = NextVoice(s, s.CurVoice);
    if (s.LegatoCount == 0)
    {
        VoiceStart(s, s.CurVoice, s.PrevVoice);
        s.LegatoFirstNote = note;
        s.LegatoCount = 1;
    }
    else
    {
        s.LegatoCount = 2;
    }
    VoicePlay(s, s.CurVoice, s.PrevVoice, note, velocity);
}

// Only adds the key to the list and restarts the clock; no gate opens here. A key sent twice
// without a release is listed twice, and ArpNoteOff removes both entries.
void ArpNoteOn(EngineState& s, int note, float velocity)
{
    s.ArpRunning = 1;
    s.ArpCounter = -1;
    // A full list keeps the notes it holds.
    if (s.ArpCount >= 0 && s.ArpCount < kArpNoteRoom)
    {
        s.ArpNotes[s.ArpCount] = static_cast<float>(note);
        ++s.ArpCount;
    }
    SetAllVelocities(s, velocity);
}

// The key number plays no part: any key restarts the sequence at step 0.
void SeqNoteOn(EngineState& s, float velocity)
{
    s.CurVoice = 0;
    SetAllVelocities(s, velocity);
    s.SeqRunning = 1;
    s.SeqCounter = -1;
    s.SeqStep = 0;
}

void NoteOn(APlugin& plugin, int note, float velocity)
{
    EngineState& s = plugin;
    switch (s.VoiceModeSel)
    {
    case kPoly:
        PolyNoteOn(plugin, note, velocity);
        break;
    case kMono:
        MonoNoteOn(s, note, velocity);
        break;
    case kLegato:
        LegatoNoteOn(s, note, velocity);
        break;
    case kArp:
        ArpNoteOn(s, note, velocity);
        break;
    case kSeq:
        SeqNoteOn(s, velocity);
        break;
    default:
        break;
    }
}

// The same key struck twice can hold two voices, so the scan goes on after a match. HeldNote
// survives a release, and matching such a voice again merely lowers a gate that is already down.
void PolyNoteOff(EngineState& s, int note)
{
    const int count = ActiveVoices(s);
    for (int v = 0; v < count; ++v)
    {
        if (s.HeldNote[v] == note)
        {
            s.Gate[v] = 0;
        }
    }
}

void LegatoNoteOff(EngineState& s, int note)
{
    const int c = s.CurVoice;
    if (s.LegatoCount < 2)
    {
        // Any key ends the phrase here, without a look at its number, because after a return to
        // the first note HeldNote still names the later key, which is already up.
        s.Gate[c] = 0;
        s.LegatoCount = 0;
    }
    else if (note == s.HeldNote[c])
    {
        s.TargetNote[c] = static_cast<float>(s.LegatoFirstNote);
        s.LegatoCount = 1;
    }
    else if (note == s.LegatoFirstNote)
    {
        // The phrase's first key is up while a later one sounds: the sounding key becomes the
        // one to return to, so that its own release ends the phrase.
        s.LegatoFirstNote = s.HeldNote[c];
        s.LegatoCount = 1;
    }
}

// Closes the gaps in place and keeps the order: releasing 64 from 60, 64, 67 leaves 60, 67.
// Comparing floats for equality works because whole numbers up to 127 are exact.
void ArpNoteOff(EngineState& s, int note)
{
    const int count = std::clamp(s.ArpCount, 0, kArpNoteRoom);
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        if (s.ArpNotes[i] != static_cast<float>(note))
        {
            s.ArpNotes[kept++] = s.ArpNotes[i];
        }
    }
    s.ArpIndex = 0;
    s.ArpCount = kept;
    if (s.ArpCount <= 0)
    {
        // The stopped clock no longer closes the gate of the note it last started.
        if (s.CurVoice >= 0 && s.CurVoice < kVoiceRoom)
        {
            s.Gate[s.CurVoice] = 0;
        }
        s.ArpRunning = 0;
        s.CurVoice = 0;
        return;
    }
    const int n = s.ArpCount;
    switch (s.ArpModeSel)
    {
    case 2: // Up&Down
        // One note would make the cycle length 2 * n - 2 zero and the remainder undefined. With
        // three notes the cycle is 4 long, and counter values 0, 1, 2, 3 give the indices 2, 1, 0,
        // 1.
        if (n != 1)
        {
            s.ArpUpDown = s.ArpUpDown % (2 * n - 2);
            s.ArpIndex = std::abs(n - s.ArpUpDown - 1);
        }
        break;
    case 3: // Random
    {
        const double r = RandomValue(s.Random);
        // Taking 0.01 off the count keeps the index inside the list even for a draw of 1: three
        // notes give 2.99, floored to 2.
        s.ArpIndex = FastFloor(static_cast<float>(r * (n - 0.01)));
        break;
    }
    default: // Up and Down start over at the first position
        break;
    }
}

void SeqNoteOff(EngineState& s)
{
    ReleaseAll(s);
    s.SeqRunning = 0;
    // Replaces the rate set by the Release parameter until a change of Release or Tempo makes
    // ApplyParameter derive it again.
    s.ReleaseRate = kFastestRelease;
}

void NoteOff(EngineState& s, int note)
{
    switch (s.VoiceModeSel)
    {
    case kPoly:
        PolyNoteOff(s, note);
        break;
    case kMono:
        // Only the key of the newest voice closes the gate; letting go of an earlier key changes
        // nothing, and no earlier note comes back.
        if (s.HeldNote[s.CurVoice] == note)
        {
            s.Gate[s.CurVoice] = 0;
        }
        break;
    case kLegato:
        LegatoNoteOff(s, note);
        break;
    case kArp:
        ArpNoteOff(s, note);
        break;
    case kSeq:
        SeqNoteOff(s);
        break;
    default:
        break;
    }
}

void RestartModulators(EngineState& s)
{
    for (int v = 0; v < kVoiceRoom; ++v)
    {
        std::fill(std::begin(s.LfoPhase[v]), std::end(s.LfoPhase[v]), 0);
        std::fill(std::begin(s.EnvPos[v]), std::end(s.EnvPos[v]), 0.0f);
    }
}

void Controller(APlugin& plugin, int number, int data)
{
    EngineState& s = plugin;
    const float value = static_cast<float>(data) / 127.0f;
    // Handled before anything is recorded, so this controller never reaches the map or the learn
    // command below.
    if (number == kCCAllOff)
    {
        ReleaseAll(s);
        s.ArpCount = 0;
        // An empty list leaves the arpeggiator nothing to step through.
        s.ArpRunning = 0;
        return;
    }
    s.LastCCNumber = number;
    s.LastCCValue = value;
    switch (number)
    {
    case kCCLfoRate:
        s.CC1Scale = value;
        break;
    case kCCLfoDepth:
        s.CC2Scale = value;
        break;
    case kCCEnvSpeed:
        s.CC3Scale = value;
        break;
    case kCCRestart:
        RestartModulators(s);
        break;
    case kCCPan:
        s.CCPan = 2.0f * value - 1.0f;
        break;
    default:
        // While the command is armed, the next controller without a case of its own is bound to
        // the chosen parameter. The loop below then applies this same message to it at once.
        if (s.ParamValues[Param::CCCommand] == kCommandTrigger)
        {
            // Only the live value is disarmed: the program keeps its trigger.
            DisarmCommand(s, Param::CCCommand);
            const std::int32_t target = DecodeCCField(s.ParamValues[Param::CCParamIndex]);
            if (target >= 0 && target < kMappedParams)
            {
                s.CCMap[target] = number;
            }
        }
        break;
    }
    for (std::int32_t i = 0; i < kMappedParams; ++i)
    {
        if (s.CCMap[i] == number)
        {
            plugin.setParameter(i, value);
        }
    }
    plugin.UpdateEditor();
}

void PitchBend(APlugin& plugin, int coarse)
{
    EngineState& s = plugin;
    // Only the upper seven bits of the bend are used: 0 gives the full range down, 64 gives none,
    // and 127 gives 63/64 of the range up. A later change of range takes effect with the next bend
    // message.
    s.PitchBend = static_cast<float>(coarse - 64) / 64.0f * s.PitchBendRange;
    plugin.UpdateEditor();
}

void HandleMidi(APlugin& plugin, const VstMidiEvent& event)
{
    const int status = static_cast<unsigned char>(event.midiData[0]);
    const int data1 = static_cast<unsigned char>(event.midiData[1]) & kDataMask;
    const int data2 = static_cast<unsigned char>(event.midiData[2]) & kDataMask;
    const int kind = status & kStatusKindMask;
    // A note-on with velocity 0 is a note-off by MIDI convention and falls through to the next
    // branch.
    if (kind == kNoteOn && data2 > 0)
    {
        NoteOn(plugin, data1, static_cast<float>(data2) / 127.0f);
    }
    else if (kind == kNoteOff || kind == kNoteOn)
    {
        NoteOff(plugin, data1);
    }
    else if (kind == kController)
    {
        Controller(plugin, data1, data2);
    }
    else if (kind == kPitchBend)
    {
        PitchBend(plugin, data2);
    }
}

} // namespace

// Applies the events in list order as soon as they arrive; their frame offsets within the block
// are not read.
std::int32_t APlugin::processEvents(VstEvents* events)
{
    BeginRender();
    if (events == nullptr)
    {
        return 1;
    }
    // The list is declared with room for two; hosts allocate as many as they send.
    VstEvent* const* slots = events->events;
    for (std::int32_t i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = slots[i];
        // Both tests must come before the cast below: other event types have a different layout,
        // and a shorter entry may not hold the MIDI bytes.
        if (event == nullptr || event->type != qv::vst2::kVstMidiType ||
            event->byteSize < kMinMidiEventBytes)
        {
            continue;
        }
        HandleMidi(*this, *reinterpret_cast<const VstMidiEvent*>(event));
    }
    return 1;
}
