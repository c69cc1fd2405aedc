// The render loop a real host runs, reduced to one thread and no transport.
#include "host/Render.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::host
{

namespace
{

double CpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

void StartPlugin(PluginHost& host, float sampleRate, std::int32_t blockSize)
{
    host.open();
    host.setSampleRate(sampleRate);
    host.setBlockSize(blockSize);
    host.resume();
}

RenderResult Render(PluginHost& host, std::span<const TimedMidi> events, std::int64_t frames)
{
    RenderResult result;
    AEffect* const effect = host.effect();
    if (effect == nullptr)
    {
        result.error = "no plug-in loaded";
        return result;
    }
    const std::int32_t numInputs = effect->numInputs;
    const std::int32_t numOutputs = effect->numOutputs;
    if (numInputs < 0 || numInputs > kMaxRenderChannels || numOutputs < 0 ||
        numOutputs > kMaxRenderChannels)
    {
        result.error = "the plug-in reports " + std::to_string(numInputs) + " inputs and " +
                       std::to_string(numOutputs) + " outputs";
        return result;
    }
    const std::int32_t blockSize = host.blockSize();
    if (blockSize <= 0)
    {
        result.error = "the block size must be above 0";
        return result;
    }
    const bool replacing =
        effect->processReplacing != nullptr &&
        ((effect->flags & vst2::effFlagsCanReplacing) != 0 || effect->process == nullptr);
    if (!replacing && effect->process == nullptr)
    {
        result.error = "the plug-in has neither processReplacing nor process";
        return result;
    }

    frames = std::max<std::int64_t>(frames, 0);
    std::vector<TimedMidi> schedule;
    schedule.reserve(events.size());
    for (const TimedMidi& event : events)
    {
        if (event.frame >= 0 && event.frame < frames)
        {
            schedule.push_back(event);
        }
    }
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });

    result.channels.assign(static_cast<std::size_t>(numOutputs),
                           std::vector<float>(static_cast<std::size_t>(frames)));
    std::vector<std::vector<float>> inputs(static_cast<std::size_t>(numInputs),
                                           std::vector<float>(static_cast<std::size_t>(blockSize)));
    std::array<float*, kMaxRenderChannels> inputPointers {};
    std::array<float*, kMaxRenderChannels> outputPointers {};
    std::vector<MidiMessage> blockEvents;
    blockEvents.reserve(schedule.size());

    std::size_t next = 0;
    for (std::int64_t start = 0; start < frames; start += blockSize)
    {
        const auto count =
            static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, frames - start));
        blockEvents.clear();
        while (next < schedule.size() && schedule[next].frame < start + count)
        {
            MidiMessage message = schedule[next].message;
            message.deltaFrames = static_cast<std::int32_t>(schedule[next].frame - start);
            blockEvents.push_back(message);
            ++next;
        }
        // The plug-in may write into its inputs.
        for (std::int32_t c = 0; c < numInputs; ++c)
        {
            std::fill(inputs[c].begin(), inputs[c].end(), 0.0f);
            inputPointers[c] = inputs[c].data();
        }
        for (std::int32_t c = 0; c < numOutputs; ++c)
        {
            outputPointers[c] = result.channels[c].data() + start;
        }

        const double before = CpuSeconds();
        host.processEvents(blockEvents);
        if (replacing)
        {
            host.processReplacing(inputPointers.data(), outputPointers.data(), count);
        }
        else
        {
            host.process(inputPointers.data(), outputPointers.data(), count);
        }
        result.cpuSeconds += CpuSeconds() - before;
    }
    return result;
}

RenderResult RenderNotes(PluginHost& host, const NoteRender& settings)
{
    const double rate = host.sampleRate();
    // Beyond this the frame count no longer fits memory, let alone an integer.
    constexpr double kMaxFrames = 1e12;
    if (!(rate > 0.0) || !std::isfinite(rate) || !(settings.seconds >= 0.0) ||
        !(settings.seconds * rate <= kMaxFrames))
    {
        RenderResult result;
        result.error = "the sample rate must be above 0 and the length at most 1e12 frames";
        return result;
    }
    if (settings.program)
    {
        host.setProgram(*settings.program);
    }
    if (settings.leadInFrames > 0)
    {
        const RenderResult leadIn = Render(host, {}, settings.leadInFrames);
        if (!leadIn.ok())
        {
            return leadIn;
        }
    }
    const double noteSeconds = settings.noteSeconds >= 0.0
                                   ? settings.noteSeconds
                                   : std::max(settings.seconds - 0.5, settings.seconds / 2.0);
    const auto frames = static_cast<std::int64_t>(std::llround(settings.seconds * rate));
    // Past the end the note-offs are dropped anyway.
    const auto offFrame = static_cast<std::int64_t>(
        std::llround(std::min(noteSeconds, settings.seconds + 1.0) * rate));

    std::vector<TimedMidi> events;
    if (settings.stepSeconds > 0.0)
    {
        // Each release comes before the next start of the same frame.
        for (std::size_t i = 0; i < settings.notes.size(); ++i)
        {
            const auto on = static_cast<std::int64_t>(
                std::llround(static_cast<double>(i) * settings.stepSeconds * rate));
            const auto off = static_cast<std::int64_t>(
                std::llround(static_cast<double>(i + 1) * settings.stepSeconds * rate));
            events.push_back({on, NoteOn(settings.channel, settings.notes[i], settings.velocity)});
            events.push_back({off, NoteOff(settings.channel, settings.notes[i])});
        }
        std::stable_sort(events.begin(), events.end(), [](const TimedMidi& a, const TimedMidi& b) {
            return a.frame < b.frame;
        });
        return Render(host, events, frames);
    }
    for (const int note : settings.notes)
    {
        events.push_back({0, NoteOn(settings.channel, note, settings.velocity)});
    }
    for (const int note : settings.notes)
    {
        events.push_back({offFrame, NoteOff(settings.channel, note)});
    }
    return Render(host, events, frames);
}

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
