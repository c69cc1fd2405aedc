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

struct NoteRender
{
    std::optional<std::int32_t> program; // set before the first block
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

struct ChannelStats
{
    float peak = 0.0f; // largest magnitude of the finite samples
    double rms = 0.0;  // over the finite samples
    std::size_t nonFinite = 0;
};

ChannelStats Measure(std::span<const float> samples);

} // namespace qv::host
