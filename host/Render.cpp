// The render loop a real host runs, reduced to one thread and no transport.
#include "host/Render.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace qv::host
{

namespace
{

// Feeds timed MIDI through a loaded plug-in block by block and collects its output, the CPU time
// it used and level figures. PieceRender checks the plug-in's record and sorts the events once,
// then renderBlocks advances a frame position and an event index that persist between calls, so
// rendering can stop and go on. Render is one such piece run to its end. PrepareNotes turns a list
// of notes into timed events, and RenderNotes passes these to Render. The plug-in must have been
// started with StartPlugin first. Failures travel as error text in the results, not as exceptions.
double CpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

// Rate and block size go in before resume, because plug-ins commonly size their buffers when they
// are switched on. PieceRender later asks the host for this block size.
void StartPlugin(PluginHost& host, float sampleRate, std::int32_t blockSize)
{
    host.open();
    host.setSampleRate(sampleRate);
    host.setBlockSize(blockSize);
    host.resume();
}

// On failure the constructor leaves only the error text set. done() is then true, so renderBlocks
// returns 0 without touching the plug-in.
PieceRender::PieceRender(PluginHost& host, std::span<const TimedMidi> events, std::int64_t frames,
                         KeepOutput keep)
    : host_(host), keep_(keep)
{
    AEffect* const effect = host.effect();
    if (effect == nullptr)
    {
        result_.error = "no plug-in loaded";
        return;
    }
    numInputs_ = effect->numInputs;
    numOutputs_ = effect->numOutputs;
    // renderBlocks keeps its channel pointers in fixed arrays of kMaxRenderChannels, so a larger
    // count would index past them. A negative count would turn into a huge size in the assign
    // calls below.
    if (numInputs_ < 0 || numInputs_ > kMaxRenderChannels || numOutputs_ < 0 ||
        numOutputs_ > kMaxRenderChannels)
    {
        result_.error = "the plug-in reports " + std::to_string(numInputs_) + " inputs and " +
                        std::to_string(numOutputs_) + " outputs";
        return;
    }
    blockSize_ = host.blockSize();
    // A block size of 0 would give blocks of no frames, and the position would never reach the
    // end.
    if (blockSize_ <= 0)
    {
        result_.error = "the block size must be above 0";
        return;
    }
    // processReplacing is taken when the flag announces it, or without the flag when it is the
    // only function there. With both functions present and no flag, the adding process() is used.
    replacing_ = effect->processReplacing != nullptr &&
                 ((effect->flags & vst2::effFlagsCanReplacing) != 0 || effect->process == nullptr);
    if (!replacing_ && effect->process == nullptr)
    {
        result_.error = "the plug-in has neither processReplacing nor process";
        return;
    }

    frames_ = std::max<std::int64_t>(frames, 0);
    schedule_.reserve(events.size());
    for (const TimedMidi& event : events)
    {
        if (event.frame >= 0 && event.frame < frames_)
        {
            schedule_.push_back(event);
        }
    }
    // The stable sort keeps events of the same frame in the caller's order, so a note-off listed
    // before a note-on still arrives first.
    std::stable_sort(schedule_.begin(), schedule_.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });

    // LastBlock keeps memory at one block per output, however long the render is.
    const std::int64_t kept = keep_ == KeepOutput::All ? frames_ : blockSize_;
    result_.channels.assign(static_cast<std::size_t>(numOutputs_),
                            std::vector<float>(static_cast<std::size_t>(kept)));
    inputs_.assign(static_cast<std::size_t>(numInputs_),
                   std::vector<float>(static_cast<std::size_t>(blockSize_)));
    // Room for the whole schedule up front means that gathering a block's events never allocates
    // in the render loop.
    blockEvents_.reserve(schedule_.size());
}

double PieceRender::renderBlocks(std::int64_t blocks)
{
    std::array<float*, kMaxRenderChannels> inputPointers {};
    std::array<float*, kMaxRenderChannels> outputPointers {};
    double cpuSeconds = 0.0;
    for (; blocks > 0 && !done(); --blocks)
    {
        const std::int64_t start = position_;
        // The last block is cut to what remains: 1000 frames at block size 512 give blocks of 512
        // and 488.
        const auto count =
            static_cast<std::int32_t>(std::min<std::int64_t>(blockSize_, frames_ - start));
        blockEvents_.clear();
        // next_ only moves forward, which works because the schedule is sorted. An event at frame
        // 600 falls into the block that starts at 512 and gets deltaFrames 88.
        while (next_ < schedule_.size() && schedule_[next_].frame < start + count)
        {
            MidiMessage message = schedule_[next_].message;
            message.deltaFrames = static_cast<std::int32_t>(schedule_[next_].frame - start);
            blockEvents_.push_back(message);
            ++next_;
        }
        // The plug-in may write into its inputs.
        for (std::int32_t c = 0; c < numInputs_; ++c)
        {
            std::fill(inputs_[c].begin(), inputs_[c].end(), 0.0f);
            inputPointers[c] = inputs_[c].data();
        }
        // With All, each block lands in its own stretch of the channel, still zero from the
        // constructor, so process() can add to it without clearing.
        const std::int64_t offset = keep_ == KeepOutput::All ? start : 0;
        for (std::int32_t c = 0; c < numOutputs_; ++c)
        {
            std::vector<float>& channel = result_.channels[c];
            if (keep_ == KeepOutput::LastBlock && !replacing_)
            {
                // process() adds to what is there.
                std::fill(channel.begin(), channel.end(), 0.0f);
            }
            outputPointers[c] = channel.data() + offset;
        }

        // The timed span covers the event call and the audio call only; clearing buffers and
        // measuring stay outside it.
        const double before = CpuSeconds();
        host_.processEvents(blockEvents_);
        if (replacing_)
        {
            host_.processReplacing(inputPointers.data(), outputPointers.data(), count);
        }
        else
        {
            host_.process(inputPointers.data(), outputPointers.data(), count);
        }
        cpuSeconds += CpuSeconds() - before;
        position_ += count;

        if (keep_ == KeepOutput::LastBlock)
        {
            for (const std::vector<float>& channel : result_.channels)
            {
                // Only the first count samples belong to this block. After a short last block, the
                // rest of the buffer still holds older output.
                nonFinite_ += Measure(std::span(channel).first(static_cast<std::size_t>(count)))
                                  .nonFinite;
            }
        }
    }
    // The result sums over all calls, while the return value covers this call alone.
    result_.cpuSeconds += cpuSeconds;
    return cpuSeconds;
}

RenderResult Render(PluginHost& host, std::span<const TimedMidi> events, std::int64_t frames)
{
    PieceRender render(host, events, frames);
    render.renderBlocks(std::numeric_limits<std::int64_t>::max());
    // result() returns a reference to a member, so without the move every channel would be copied.
    return std::move(render.result());
}

PreparedNotes PrepareNotes(PluginHost& host, const NoteRender& settings)
{
    PreparedNotes prepared;
    const double rate = host.sampleRate();
    // Beyond this the frame count no longer fits memory, let alone an integer.
    constexpr double kMaxFrames = 1e12;
    // The comparisons are negated so that NaN, which fails every comparison, is rejected too.
    if (!(rate > 0.0) || !std::isfinite(rate) || !(settings.seconds >= 0.0) ||
        !(settings.seconds * rate <= kMaxFrames))
    {
        prepared.error = "the sample rate must be above 0 and the length at most 1e12 frames";
        return prepared;
    }
    if (settings.program)
    {
        host.setProgram(*settings.program);
    }
    const AEffect* effect = host.effect();
    // No record or a negative numParams counts as 0 parameters, so the loop below sets nothing.
    const auto count = static_cast<std::size_t>(effect ? std::max(effect->numParams, 0) : 0);
    for (std::size_t i = 0; i < std::min(settings.parameters.size(), count); ++i)
    {
        host.setParameter(static_cast<std::int32_t>(i), settings.parameters[i]);
    }
    // This runs after the program and parameters are set, so the plug-in has already rendered with
    // them when the chord starts. The audio is dropped, but a failure ends the preparation.
    if (settings.leadInFrames > 0)
    {
        const RenderResult leadIn = Render(host, {}, settings.leadInFrames);
        if (!leadIn.ok())
        {
            prepared.error = leadIn.error;
            return prepared;
        }
    }
    // A length of 2 s releases at 1.5 s. For 0.6 s, half the length wins over 0.1 s, so the
    // release comes at 0.3 s.
    const double noteSeconds = settings.noteSeconds >= 0.0
                                   ? settings.noteSeconds
                                   : std::max(settings.seconds - 0.5, settings.seconds / 2.0);
    prepared.frames = static_cast<std::int64_t>(std::llround(settings.seconds * rate));
    // Past the end the note-offs are dropped anyway.
    const auto offFrame = static_cast<std::int64_t>(
        std::llround(std::min(noteSeconds, settings.seconds + 1.0) * rate));

    std::vector<TimedMidi>& events = prepared.events;
    if (settings.stepSeconds > 0.0)
    {
        // Each release comes before the next start of the same frame.
        for (std::size_t i = 0; i < settings.notes.size(); ++i)
        {
            // Note i's release and note i + 1's start come from the same product, so they round to
            // the same frame. At 44100 Hz and 0.5 s steps, note 0 ends and note 1 starts at frame
            // 22050.
            const auto on = static_cast<std::int64_t>(
                std::llround(static_cast<double>(i) * settings.stepSeconds * rate));
            const auto off = static_cast<std::int64_t>(
                std::llround(static_cast<double>(i + 1) * settings.stepSeconds * rate));
            events.push_back({on, NoteOn(settings.channel, settings.notes[i], settings.velocity)});
            events.push_back({off, NoteOff(settings.channel, settings.notes[i])});
        }
        // Stability matters here: the release was pushed before the next start, and an unstable
        // sort could swap them within their shared frame.
        std::stable_sort(events.begin(), events.end(), [](const TimedMidi& a, const TimedMidi& b) {
            return a.frame < b.frame;
        });
        return prepared;
    }
    for (const int note : settings.notes)
    {
        events.push_back({0, NoteOn(settings.channel, note, settings.velocity)});
    }
    // The releases are pushed after all starts, so with a note length of 0 each note-off still
    // follows its note-on at frame 0.
    for (const int note : settings.notes)
    {
        events.push_back({offFrame, NoteOff(settings.channel, note)});
    }
    return prepared;
}

RenderResult RenderNotes(PluginHost& host, const NoteRender& settings)
{
    const PreparedNotes prepared = PrepareNotes(host, settings);
    if (!prepared.error.empty())
    {
        RenderResult result;
        result.error = prepared.error;
        return result;
    }
    return Render(host, prepared.events, prepared.frames);
}

// Non-finite samples are counted but kept out of peak and rms, as a single NaN would spoil the
// sum. The samples 0.6 and -0.8 give peak 0.8 and rms 0.707; an empty span gives zeros.
ChannelStats Measure(std::span<const float> samples)
{
    ChannelStats stats;
    double sum = 0.0;
    std::size_t finite = 0;
    for (const float x : samples)
    {
        if (!std::isfinite(x))
        {
            ++stats.nonFinite;
            continue;
        }
        stats.peak = std::max(stats.peak, std::fabs(x));
        sum += static_cast<double>(x) * x;
        ++finite;
    }
    stats.rms = finite > 0 ? std::sqrt(sum / static_cast<double>(finite)) : 0.0;
    return stats;
}

} // namespace qv::host
