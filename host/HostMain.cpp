// quarvane-host: lists what a VST 2 plug-in reports, renders a chord through it to a WAV file, or
// opens its editor in a window and saves a screenshot.
#include "host/EditorWindow.h"
#include "host/PluginHost.h"
#include "host/Render.h"
#include "host/Wav.h"
#include "platform/ui/headless/Png.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::vst2;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(usage: quarvane-host info PLUGIN
       quarvane-host render PLUGIN --out FILE.wav [options]
       quarvane-host editor PLUGIN --png FILE.png [options]
       quarvane-host --help

Loads a VST 2 plug-in library through its entry point, as a host does.

  info     prints the plug-in's identity, flags, canDo answers, output properties,
           every parameter (index, name, display, label, value) and every program name
  render   opens the plug-in, sets rate and block size, resumes, sets the program, plays a
           chord from the first block and writes the first two outputs to a 32-bit float WAV
  editor   opens the plug-in's editor in an X11 window of the host's own, calls its idle
           every 10 ms for a while and saves the window as a PNG; without a DISPLAY it
           starts its own Xvfb for the run

render options:
  --out FILE          the WAV file to write (required)
  --program N         program to play (default 0)
  --notes LIST        comma-separated MIDI notes 0..127 (default 60,64,67)
  --seconds S         length of the file in seconds, up to 600 (default 4)
  --note-length S     seconds until the note-offs (default 0.5 s before the end, at least
                      half the length)
  --step S            play the notes one after another, S seconds each, as a phrase
  --velocity V        note-on velocity 1..127 (default 100)
  --rate HZ           sample rate, 1..768000 (default 44100)
  --block N           block size in frames, 1..65536 (default 512)
  --tempo BPM         tempo the host reports (default 120)

editor options:
  --png FILE          the screenshot to write (required)
  --program N         program to show (default: the plug-in's current one)
  --seconds S         how long the editor runs before the screenshot, 0.05..600 (default 1)
)";

struct UsageError
{
    std::string message;
};

struct EditorOptions
{
    std::string png;
    std::optional<std::int32_t> program;
    double seconds = 1.0;
};

struct RenderOptions
{
    std::string out;
    std::optional<std::int32_t> program;
    std::vector<int> notes {60, 64, 67};
    double seconds = 4.0;
    double noteLength = -1.0;
    double step = 0.0;
    int velocity = 100;
    int rate = 44100;
    int block = 512;
    double tempo = 120.0;
};

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// The whole text must be the number; NaN fails the range test.
template <typename T>
T ParseNumber(std::string_view option, std::string_view text, T low, T high)
{
    T value {};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= low) ||
        !(value <= high))
    {
        throw UsageError {std::string(option) + " wants a number from " + NumberText(low) + " to " +
                          NumberText(high) + ", not \"" + std::string(text) + "\""};
    }
    return value;
}

std::vector<int> ParseNotes(std::string_view text)
{
    std::vector<int> notes;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        notes.push_back(ParseNumber<int>("--notes", item, 0, 127));
        if (comma == std::string_view::npos)
        {
            return notes;
        }
        start = comma + 1;
    }
}

// "--name value" and "--name=value", in order.
std::vector<std::pair<std::string_view, std::string_view>> SplitOptions(
    const std::vector<std::string_view>& args)
{
    std::vector<std::pair<std::string_view, std::string_view>> options;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string_view name = args[i];
        std::string_view value;
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        else if (name.starts_with("--") && i + 1 < args.size())
        {
            value = args[++i];
        }
        else if (name.starts_with("--"))
        {
            throw UsageError {std::string(name) + " wants a value"};
        }
        else
        {
            throw UsageError {"unexpected argument \"" + std::string(name) + "\""};
        }
        options.emplace_back(name, value);
    }
    return options;
}

RenderOptions ParseRenderOptions(const std::vector<std::string_view>& args)
{
    RenderOptions options;
    for (const auto& [name, value] : SplitOptions(args))
    {
        if (name == "--out")
        {
            options.out = value;
        }
        else if (name == "--program")
        {
            options.program = ParseNumber<std::int32_t>(name, value, 0, 1 << 20);
        }
        else if (name == "--notes")
        {
            options.notes = ParseNotes(value);
        }
        else if (name == "--seconds")
        {
            options.seconds = ParseNumber<double>(name, value, 0.001, 600.0);
        }
        else if (name == "--note-length")
        {
            options.noteLength = ParseNumber<double>(name, value, 0.0, 600.0);
        }
        else if (name == "--step")
        {
            options.step = ParseNumber<double>(name, value, 0.001, 600.0);
        }
        else if (name == "--velocity")
        {
            options.velocity = ParseNumber<int>(name, value, 1, 127);
        }
        else if (name == "--rate")
        {
            options.rate = ParseNumber<int>(name, value, 1, 768000);
        }
        else if (name == "--block")
        {
            options.block = ParseNumber<int>(name, value, 1, 65536);
        }
        else if (name == "--tempo")
        {
            options.tempo = ParseNumber<double>(name, value, 1.0, 999.0);
        }
        else
        {
            throw UsageError {"unknown option " + std::string(name)};
        }
    }
    if (options.out.empty())
    {
        throw UsageError {"render wants --out FILE.wav"};
    }
    return options;
}

EditorOptions ParseEditorOptions(const std::vector<std::string_view>& args)
{
    EditorOptions options;
    for (const auto& [name, value] : SplitOptions(args))
    {
        if (name == "--png")
        {
            options.png = value;
        }
        else if (name == "--program")
        {
            options.program = ParseNumber<std::int32_t>(name, value, 0, 1 << 20);
        }
        else if (name == "--seconds")
        {
            options.seconds = ParseNumber<double>(name, value, 0.05, 600.0);
        }
        else
        {
            throw UsageError {"unknown option " + std::string(name)};
        }
    }
    if (options.png.empty())
    {
        throw UsageError {"editor wants --png FILE.png"};
    }
    return options;
}

// Plug-ins hand back bytes, not always text.
std::string Printable(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            c = '?';
        }
    }
    return out;
}

std::string FixedText(const char* field, std::size_t size)
{
    return Printable(std::string_view(field, strnlen(field, size)));
}

std::string FourChars(std::int32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto byte = static_cast<unsigned char>((static_cast<std::uint32_t>(id) >> shift));
        text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
    }
    return text;
}

std::string FlagNames(std::int32_t flags)
{
    struct Flag
    {
        std::int32_t bit;
        const char* name;
    };
    static constexpr Flag kFlags[] = {
        {effFlagsHasEditor, "HasEditor"},
        {effFlagsHasClip, "HasClip"},
        {effFlagsHasVu, "HasVu"},
        {effFlagsCanMono, "CanMono"},
        {effFlagsCanReplacing, "CanReplacing"},
        {effFlagsProgramChunks, "ProgramChunks"},
        {effFlagsIsSynth, "IsSynth"},
        {effFlagsNoSoundInStop, "NoSoundInStop"},
        {1 << 10, "ExtIsAsync"},
        {1 << 11, "ExtHasBuffer"},
        {effFlagsCanDoubleReplacing, "CanDoubleReplacing"},
    };
    std::string names;
    std::int32_t known = 0;
    for (const Flag& flag : kFlags)
    {
        known |= flag.bit;
        if ((flags & flag.bit) != 0)
        {
            names += ' ';
            names += flag.name;
        }
    }
    if ((flags & ~known) != 0)
    {
        char rest[32];
        std::snprintf(rest, sizeof(rest), " unknown 0x%X", static_cast<unsigned>(flags & ~known));
        names += rest;
    }
    return names;
}

const char* CategoryName(std::intptr_t category)
{
    static constexpr const char* kNames[] = {
        "Unknown", "Effect",     "Synth",       "Analysis",       "Mastering", "Spacializer",
        "RoomFx",  "SurroundFx", "Restoration", "OfflineProcess", "Shell",     "Generator",
    };
    constexpr auto kCount = static_cast<std::intptr_t>(std::size(kNames));
    return category >= 0 && category < kCount ? kNames[category] : "not a known category";
}

const char* CanDoAnswer(std::intptr_t answer)
{
    switch (answer)
    {
    case 1:
        return "yes";
    case -1:
        return "no";
    case 0:
        return "don't know";
    default:
        return "not a canDo answer";
    }
}

// The system searches its library path for a bare name; on a command line it means a file here.
std::string LibraryPath(std::string_view path)
{
#if defined(_WIN32)
    constexpr std::string_view kSeparators = "/\\:";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    return path.find_first_of(kSeparators) == path.npos ? "./" + std::string(path)
                                                         : std::string(path);
}

bool LoadPlugin(PluginHost& host, std::string_view path)
{
    if (!host.load(LibraryPath(path)))
    {
        std::cerr << "quarvane-host: " << host.error() << '\n';
        return false;
    }
    return true;
}

// A program option the plug-in cannot take is the user's mistake.
bool ProgramInRange(std::int32_t program, const AEffect& effect)
{
    if (program < effect.numPrograms)
    {
        return true;
    }
    std::cerr << "quarvane-host: --program " << program << " is out of range; the plug-in has "
              << effect.numPrograms << " programs\n";
    return false;
}

// The absolute form of a path the host wrote, where it has one.
std::string WrittenPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::absolute(path, ec);
    return ec ? path : where.string();
}

int RunInfo(std::string_view path)
{
    PluginHost host;
    if (!LoadPlugin(host, path))
    {
        return kExitFailure;
    }
    host.open();
    host.setSampleRate(44100.0f);
    host.setBlockSize(512);
    const AEffect& effect = *host.effect();

    std::printf("Plug-in:         %s\n", std::string(path).c_str());
    std::printf("Effect name:     %s\n", Printable(host.effectName().text).c_str());
    std::printf("Vendor:          %s\n", Printable(host.vendorString().text).c_str());
    std::printf("Product:         %s\n", Printable(host.productString().text).c_str());
    std::printf("Vendor version:  %lld\n", static_cast<long long>(host.vendorVersion()));
    std::printf("VST version:     %lld\n", static_cast<long long>(host.vstVersion()));
    std::printf("Unique ID:       '%s' (%d)\n", FourChars(effect.uniqueID).c_str(),
                effect.uniqueID);
    std::printf("Record version:  %d\n", effect.version);
    const std::intptr_t category = host.plugCategory();
    std::printf("Category:        %lld (%s)\n", static_cast<long long>(category),
                CategoryName(category));
    std::printf("Flags:           0x%X%s\n", static_cast<unsigned>(effect.flags),
                FlagNames(effect.flags).c_str());
    std::printf("Inputs:          %d\n", effect.numInputs);
    std::printf("Outputs:         %d\n", effect.numOutputs);
    std::printf("Programs:        %d\n", effect.numPrograms);
    std::printf("Parameters:      %d\n", effect.numParams);
    std::printf("Initial delay:   %d\n", effect.initialDelay);

    std::printf("\nCanDo:\n");
    static constexpr const char* kCanDos[] = {
        "sendVstEvents",    "sendVstMidiEvent",    "sendVstMidiEvents",
        "receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
        "offline",          "midiProgramNames",    "bypass",
    };
    for (const char* what : kCanDos)
    {
        const std::intptr_t answer = host.canDo(what);
        std::printf("  %-20s %2lld (%s)\n", what, static_cast<long long>(answer),
                    CanDoAnswer(answer));
    }

    std::printf("\nOutput properties:\n");
    for (std::int32_t i = 0; i < effect.numOutputs; ++i)
    {
        VstPinProperties props;
        if (host.outputProperties(i, props) == 0)
        {
            std::printf("  %d: not answered\n", i);
            continue;
        }
        std::printf("  %d: \"%s\" short \"%s\" flags 0x%X%s%s arrangement %d\n", i,
                    FixedText(props.label, sizeof(props.label)).c_str(),
                    FixedText(props.shortLabel, sizeof(props.shortLabel)).c_str(),
                    static_cast<unsigned>(props.flags),
                    (props.flags & kVstPinIsActive) != 0 ? " active" : "",
                    (props.flags & kVstPinIsStereo) != 0 ? " stereo" : "", props.arrangementType);
    }

    std::printf("\nParameters:\n  %5s  %-24s  %-16s  %-8s  %s\n", "index", "name", "display",
                "label", "value");
    for (std::int32_t i = 0; i < effect.numParams; ++i)
    {
        std::printf("  %5d  %-24s  %-16s  %-8s  %.6f\n", i,
                    Printable(host.parameterName(i).text).c_str(),
                    Printable(host.parameterDisplay(i).text).c_str(),
                    Printable(host.parameterLabel(i).text).c_str(),
                    static_cast<double>(host.getParameter(i)));
    }

    std::printf("\nPrograms:\n");
    // Without the indexed query, visit each program and ask for the current name.
    const bool indexed = effect.numPrograms > 0 && host.programNameIndexed(0).result != 0;
    const std::int32_t current = host.getProgram();
    for (std::int32_t i = 0; i < effect.numPrograms; ++i)
    {
        std::string name;
        if (indexed)
        {
            name = host.programNameIndexed(i).text;
        }
        else
        {
            host.setProgram(i);
            name = host.programName().text;
        }
        std::printf("  %5d  %s\n", i, Printable(name).c_str());
    }
    if (!indexed && effect.numPrograms > 0)
    {
        host.setProgram(current);
    }
    return kExitOk;
}

double Decibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL;
}

int RunRender(std::string_view path, const RenderOptions& options)
{
    PluginHost host;
    host.setTempo(options.tempo);
    if (!LoadPlugin(host, path))
    {
        return kExitFailure;
    }
    const AEffect& effect = *host.effect();
    if (effect.numOutputs < 1)
    {
        std::cerr << "quarvane-host: the plug-in has no outputs\n";
        return kExitFailure;
    }
    NoteRender settings;
    if (options.program)
    {
        if (!ProgramInRange(*options.program, effect))
        {
            return kExitUsage;
        }
        settings.program = options.program;
    }
    else if (effect.numPrograms > 0)
    {
        settings.program = 0;
    }
    settings.notes = options.notes;
    settings.velocity = options.velocity;
    settings.seconds = options.seconds;
    settings.noteSeconds = options.noteLength;
    settings.leadInFrames = options.block;
    settings.stepSeconds = options.step;

    StartPlugin(host, static_cast<float>(options.rate), options.block);
    RenderResult result = RenderNotes(host, settings);
    host.suspend();
    if (!result.ok())
    {
        std::cerr << "quarvane-host: " << result.error << '\n';
        return kExitFailure;
    }

    // A stereo file: the first two outputs, a single one on both sides.
    std::vector<std::vector<float>>& channels = result.channels;
    if (channels.size() == 1)
    {
        channels.push_back(channels[0]);
    }
    channels.resize(2);
    std::string error;
    if (!WriteWav(options.out, static_cast<std::uint32_t>(options.rate), channels, error))
    {
        std::cerr << "quarvane-host: " << error << '\n';
        return kExitFailure;
    }

    std::printf("Wrote %s (%.3f s, %d Hz, 2 channels, 32-bit float)\n",
                WrittenPath(options.out).c_str(),
                static_cast<double>(channels[0].size()) / options.rate, options.rate);
    std::size_t nonFinite = 0;
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        const ChannelStats stats = Measure(channels[c]);
        nonFinite += stats.nonFinite;
        std::printf("Channel %zu: peak %.6f (%.2f dBFS), RMS %.6f (%.2f dBFS)\n", c + 1,
                    static_cast<double>(stats.peak), Decibels(stats.peak), stats.rms,
                    Decibels(stats.rms));
    }
    const double audioSeconds = static_cast<double>(channels[0].size()) / options.rate;
    if (result.cpuSeconds > 0.0)
    {
        std::printf("Render: %.3f s of audio in %.3f s of CPU, %.1f x real time\n", audioSeconds,
                    result.cpuSeconds, audioSeconds / result.cpuSeconds);
    }
    else
    {
        std::printf("Render: %.3f s of audio, too fast to time\n", audioSeconds);
    }
    if (nonFinite > 0)
    {
        std::cerr << "quarvane-host: " << nonFinite << " samples are not finite\n";
        return kExitFailure;
    }
    return kExitOk;
}

int RunEditor(std::string_view path, const EditorOptions& options)
{
    // The server must run before the plug-in is loaded, since its editor connects to DISPLAY.
    VirtualDisplay xvfb;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        if (!xvfb.start())
        {
            std::cerr << "quarvane-host: " << xvfb.error() << '\n';
            return kExitFailure;
        }
    }
    PluginHost host;
    if (!LoadPlugin(host, path))
    {
        return kExitFailure;
    }
    host.open();
    host.setSampleRate(44100.0f);
    host.setBlockSize(512);
    if (options.program)
    {
        if (!ProgramInRange(*options.program, *host.effect()))
        {
            return kExitUsage;
        }
        host.setProgram(*options.program);
    }

    EditorWindow window;
    if (!window.open(host))
    {
        std::cerr << "quarvane-host: " << window.error() << '\n';
        return kExitFailure;
    }
    window.run(host, static_cast<int>(options.seconds * 1000.0));
    Screenshot shot;
    const bool captured = window.capture(shot);
    window.closeEditor(host);
    if (!captured)
    {
        std::cerr << "quarvane-host: " << window.error() << '\n';
        return kExitFailure;
    }
    if (!qv::ui::WritePng(options.png, shot.pixels.data(), shot.width, shot.height,
                          shot.width))
    {
        std::cerr << "quarvane-host: cannot write " << options.png << '\n';
        return kExitFailure;
    }
    std::printf("Wrote %s (%d x %d, the editor after %.2f s%s%s)\n",
                WrittenPath(options.png).c_str(), shot.width, shot.height,
                options.seconds, xvfb.display().empty() ? "" : ", on Xvfb ",
                xvfb.display().c_str());
    return kExitOk;
}

int Run(const std::vector<std::string_view>& args)
{
    for (const std::string_view arg : args)
    {
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    if (args.size() < 2)
    {
        throw UsageError {"a command and a plug-in are needed"};
    }
    const std::string_view command = args[0];
    const std::string_view plugin = args[1];
    const std::vector<std::string_view> rest(args.begin() + 2, args.end());
    if (command == "info")
    {
        if (!rest.empty())
        {
            throw UsageError {"info takes no options"};
        }
        return RunInfo(plugin);
    }
    if (command == "render")
    {
        return RunRender(plugin, ParseRenderOptions(rest));
    }
    if (command == "editor")
    {
        return RunEditor(plugin, ParseEditorOptions(rest));
    }
    throw UsageError {"unknown command \"" + std::string(command) + "\""};
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try
    {
        return Run(args);
    }
    catch (const UsageError& error)
    {
        std::cerr << "quarvane-host: " << error.message << "\n\n" << kUsage;
        return kExitUsage;
    }
}
