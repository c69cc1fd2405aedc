// Rendering MIDI through a loaded plug-in in host-sized blocks, and level measurements.
#pragma once

#include "host/Midi.h"
#include "host/PluginHost.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::host
{

// A message at an absolute frame of the render; message.deltaFrames is ignored.
struct TimedMidi
{
    std::int64_t frame = 0;
    MidiMessage message;
};

struct RenderResult
{
    std::vector<std::vector<float>> channels; // one per output of the record
    double cpuSeconds = 0.0;                  // process CPU time inside the plug-in's calls
    std::string error;                        // empty on success
    bool ok() const { return error.empty(); }
};

// More inputs or outputs than this are refused rather than handed too few buffers.
constexpr std::int32_t kMaxRenderChannels = 64;

// What a host does before the first block: open, sample rate, block size, resume.
void StartPlugin(PluginHost& host, float sampleRate, std::int32_t blockSize);

// Renders frames in blocks of host.blockSize(), the last one shorter. Every block gets
// processEvents, also with no events, then processReplacing (or process into zeroed outputs when
// the plug-in cannot replace). Events go in frame order at their offset into the block; those
// outside 0..frames-1 are dropped.
RenderResult Render(PluginHost& host, std::span<const TimedMidi> events, std::int64_t frames);

enum class KeepOutput
{
    All,       // every frame, in the result's channels
    LastBlock, // one block of room, written over by each block: for timing runs
};

// Render() in pieces: each renderBlocks() goes on where the last one stopped, so that several
// plug-ins can take turns on the same machine state. The host must outlive it.
class PieceRender
{
public:
    PieceRender(PluginHost& host, std::span<const TimedMidi> events, std::int64_t frames,
                KeepOutput keep = KeepOutput::All);

    bool ok() const { return result_.ok(); }
    const std::string& error() const { return result_.error; }
    bool done() const { return !ok() || position_ >= frames_; }
    // Renders up to that many blocks; answers their CPU time as RenderResult counts it.
    double renderBlocks(std::int64_t blocks);
    // With KeepOutput::LastBlock, the samples so far that were not finite; otherwise 0.
    std::size_t nonFinite() const { return nonFinite_; }
    // The channels and the CPU time so far.
    RenderResult& result() { return result_; }

private:
    PluginHost& host_;
    KeepOutput keep_;
    std::int64_t frames_ = 0;
    std::int64_t position_ = 0;
    std::int32_t numInputs_ = 0;
    std::int32_t numOutputs_ = 0;
    std::int32_t blockSize_ = 0;
    bool replacing_ = false;
    std::vector<TimedMidi> schedule_;
    std::size_t next_ = 0;
    std::vector<std::vector<float>> inputs_;
    std::vector<MidiMessage> blockEvents_;
    std::size_t nonFinite_ = 0;
    RenderResult result_;
};

struct NoteRender
{
    std::optional<std::int32_t> program; // set before the first block
    // Values 0..1 for parameters 0, 1, ..., set after the program; those past the plug-in's
    // count are dropped.
    std::vector<float> parameters;
    std::vector<int> notes;              // 0..127, all on at frame 0 unless stepSeconds > 0
    int velocity = 100;                  // 1..127
    int channel = 0;                     // 0..15
    double seconds = 1.0;
    // Note-off time in seconds; below 0: 0.5 s before the end, but at least half the length.
    double noteSeconds = -1.0;
    // Frames rendered and dropped before the chord, as a host's transport runs before the first
    // note: a plug-in that applies its program at the first rendered sample hears the chord.
    std::int64_t leadInFrames = 0;
    // Above 0: the notes play one after another as a phrase, each this long, legato (a note's
    // release and the next note's start share a frame); noteSeconds is then not used.
    double stepSeconds = 0.0;
};

// Sets the program, then plays the chord at the host's sample rate and block size.
RenderResult RenderNotes(PluginHost& host, const NoteRender& settings);

struct PreparedNotes
{
    std::vector<TimedMidi> events;
    std::int64_t frames = 0;
    std::string error; // empty on success
};

// What RenderNotes does before it renders: sets the program, renders the lead-in, and schedules
// the notes at the host's sample rate.
PreparedNotes PrepareNotes(PluginHost& host, const NoteRender& settings);

struct ChannelStats
{
    float peak = 0.0f; // largest magnitude of the finite samples
    double rms = 0.0;  // over the finite samples
    std::size_t nonFinite = 0;
};

ChannelStats Measure(std::span<const float> samples);

} // namespace qv::host
