// quarvane-host: lists what a VST 2 plug-in reports, renders a chord through it to a WAV file,
// times several plug-ins side by side, or opens its editor in a window and saves a screenshot.
#include "host/EditorWindow.h"
#include "host/PluginHost.h"
#include "host/RandomProgram.h"
#include "host/Render.h"
#include "host/Wav.h"
#include "platform/ui/headless/Png.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::vst2;

// Turns a command line into one of four runs over plug-ins: a report, a WAV render, a timing
// comparison or an editor screenshot. main passes the arguments to Run, which picks the command,
// has the options parsed and hands them to the matching function. Parse errors travel as
// UsageError to main and end with the usage text and code 2, before any plug-in is loaded;
// failures of a plug-in or an output file are printed where they occur and returned as code 1.
// Render and compare share StartChord, so both load, check and start a plug-in in the same way.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The ranges and defaults here are plain text. A change to a parser's limits or to a default in
// the option structs must be repeated here by hand.
constexpr const char* kUsage = R"(usage: quarvane-host info PLUGIN
       quarvane-host render PLUGIN --out FILE.wav [options]
       quarvane-host compare PLUGIN[@N] PLUGIN[@N]... [options]
       quarvane-host editor PLUGIN --png FILE.png [options]
       quarvane-host --help

Loads a VST 2 plug-in library through its entry point, as a host does.

  info     prints the plug-in's identity, flags, canDo answers, output properties,
           every parameter (index, name, display, label, value) and every program name
  render   opens the plug-in, sets rate and block size, resumes, sets the program, plays a
           chord from the first block and writes the first two outputs to a 32-bit float WAV
  compare  times one or more plug-ins side by side: each repeat loads every one afresh and
           starts it as render does, holds the chord for the whole length and renders it
           in chunks, the plug-ins taking turns chunk by chunk (who goes first rotates).
           A plug-in's figure is the audio length over the sum of each chunk's least CPU
           time over the repeats. A trailing @N (digits only) sets program N before the
           first block, otherwise the plug-in keeps its own; any other '@' is part of the
           path
  editor   opens the plug-in's editor in an X11 window of the host's own, calls its idle
           every 10 ms for a while and saves the window as a PNG; without a DISPLAY it
           starts its own Xvfb for the run

render options:
  --out FILE          the WAV file to write (required)
  --program N         program to play (default 0)
  --random SEED       then every parameter from the seeded random program of the tests and
                      benchmarks, SEED 0..4294967295
  --notes LIST        comma-separated MIDI notes 0..127 (default 60,64,67)
  --seconds S         length of the file in seconds, up to 600 (default 4)
  --note-length S     seconds until the note-offs (default 0.5 s before the end, at least
                      half the length)
  --step S            play the notes one after another, S seconds each, as a phrase
  --velocity V        note-on velocity 1..127 (default 100)
  --rate HZ           sample rate, 1..768000 (default 44100)
  --block N           block size in frames, 1..65536 (default 512)
  --tempo BPM         tempo the host reports (default 120)

compare options:
  --notes, --seconds, --velocity, --rate, --block, --tempo   as for render
  --repeats K         how many times the whole run is made, 1..100 (default 3)
  --chunk BLOCKS      blocks a plug-in renders before the next takes its turn, 1..65536
                      (default 16)

editor options:
  --png FILE          the screenshot to write (required)
  --program N         program to show (default: the plug-in's current one)
  --seconds S         how long the editor runs before the screenshot, 0.05..600 (default 1)
)";

// Thrown for a wrong command line and caught in main. It does not derive from std::exception, so a
// handler for that type would not see it.
struct UsageError
{
    std::string message;
};

// Without a program the plug-in keeps its current one, unlike render, which falls back to program
// 0. An empty png after parsing means the required option is absent.
struct EditorOptions
{
    std::string png;
    std::optional<std::int32_t> program;
    double seconds = 1.0;
};

// What render and compare play.
struct ChordOptions
{
    std::vector<int> notes {60, 64, 67};
    double seconds = 4.0;
    int velocity = 100;
    int rate = 44100;
    int block = 512;
    double tempo = 120.0;
};

struct RenderOptions
{
    std::string out;
    std::optional<std::int32_t> program;
    std::optional<std::uint32_t> random;
    // The parser accepts only 0 and up, so -1 can only mean that no length was given; it is passed
    // on to the renderer as it is.
    double noteLength = -1.0;
    // In the same way 0 means that no step was given, since --step starts at 0.001.
    double step = 0.0;
    ChordOptions chord;
};

// The views point into argv, which outlives every run, so the texts are not copied. given labels
// messages and results, while path is what gets loaded.
struct CompareEntry
{
    std::string_view given; // as on the command line
    std::string_view path;
    std::optional<std::int32_t> program;
};

struct CompareOptions
{
    std::vector<CompareEntry> plugins;
    ChordOptions chord;
    int repeats = 3;
    int chunk = 16;
};

std::string NumberText(double value)
{
    char text[32];
    // Whole numbers in full: a range up to 4294967295 reads badly as 4.29497e+09.
    const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
    // Below 1e15 a whole number has at most 15 digits and a sign, which fits the buffer; larger
    // ones go through %g. So 600.0 prints as 600 and 0.001 as 0.001.
    std::snprintf(text, sizeof(text), whole ? "%.0f" : "%g", value);
    return text;
}

// The whole text must be the number; NaN fails the range test.
template <typename T>
T ParseNumber(std::string_view option, std::string_view text, T low, T high)
{
    T value {};
    // from_chars ignores the locale and accepts no leading blank or plus sign. It stops at the
    // first character that does not fit: "12x" yields 12 with end on the x, and "0.5" read as an
    // int stops at the dot, so both fail the test on end. Empty text and overflow set ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The comparisons are negated on purpose: value < low is false for NaN and would let it
    // through.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= low) ||
        !(value <= high))
    {
        throw UsageError {std::string(option) + " wants a number from " + NumberText(low) + " to " +
                          NumberText(high) + ", not \"" + std::string(text) + "\""};
    }
    return value;
}

// An empty item, as in "60,,67" or after a trailing comma, is refused by ParseNumber. The result
// therefore holds at least one note; order and duplicates are kept.
std::vector<int> ParseNotes(std::string_view text)
{
    std::vector<int> notes;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is still larger than what is left, and substr cuts it
        // to the end of the text.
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
        // The form with '=' is tried first and splits at the first one: "--out=a=b" gives --out
        // and "a=b". Otherwise the next argument is the value whatever it looks like, so "--out
        // --step" sets --out to "--step".
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos)
        {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        else if (name.starts_with("--") && i + 1 < args.size())
        {
            // Moving i on keeps the value from being read as the next option name.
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
        // Repeated options are all kept. The parsers assign them in order, so the last one wins.
        options.emplace_back(name, value);
    }
    return options;
}

// False when the option is not one of the chord's.
bool ParseChordOption(std::string_view name, std::string_view value, ChordOptions& options)
{
    // A bad value throws, so false means only that the name is unknown here. The callers test
    // their own options first and turn false into an error.
    if (name == "--notes")
    {
        options.notes = ParseNotes(value);
    }
    else if (name == "--seconds")
    {
        options.seconds = ParseNumber<double>(name, value, 0.001, 600.0);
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
        return false;
    }
    return true;
}

// The limit of 1048576 only bounds the text, because the plug-in's own count is not known before
// loading. ProgramInRange makes that check later.
std::int32_t ParseProgram(std::string_view option, std::string_view text)
{
    return ParseNumber<std::int32_t>(option, text, 0, 1 << 20);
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
            options.program = ParseProgram(name, value);
        }
        else if (name == "--random")
        {
            options.random = ParseNumber<std::uint32_t>(name, value, 0, 0xFFFFFFFFu);
        }
        else if (name == "--note-length")
        {
            options.noteLength = ParseNumber<double>(name, value, 0.0, 600.0);
        }
        else if (name == "--step")
        {
            options.step = ParseNumber<double>(name, value, 0.001, 600.0);
        }
        else if (!ParseChordOption(name, value, options.chord))
        {
            throw UsageError {"unknown option " + std::string(name)};
        }
    }
    // This also refuses "--out=", which sets an empty name.
    if (options.out.empty())
    {
        throw UsageError {"render wants --out FILE.wav"};
    }
    return options;
}

// "PATH@N" with N all digits names a program; every other '@' belongs to the path.
CompareEntry ParseCompareEntry(std::string_view given)
{
    // Path starts as the whole text and changes only once the suffix has proved to be a number.
    CompareEntry entry {given, given, std::nullopt};
    const std::size_t at = given.rfind('@');
    // An '@' at either end would leave an empty path or an empty number, so the text is taken
    // whole.
    if (at == given.npos || at + 1 == given.size() || at == 0)
    {
        return entry;
    }
    const std::string_view digits = given.substr(at + 1);
    if (digits.find_first_not_of("0123456789") == digits.npos)
    {
        entry.path = given.substr(0, at);
        // Digits alone settle that a program is meant, so a number above 1048576 is an error and
        // not part of the path.
        entry.program = ParseProgram("the program of " + std::string(given), digits);
    }
    return entry;
}

// The plug-ins come first, then the options.
CompareOptions ParseCompareOptions(const std::vector<std::string_view>& args)
{
    CompareOptions options;
    std::size_t first = 0;
    // The plug-ins end at the first argument with "--". A path placed later goes to SplitOptions,
    // which takes it as an option's value or refuses it.
    while (first < args.size() && !args[first].starts_with("--"))
    {
        options.plugins.push_back(ParseCompareEntry(args[first]));
        ++first;
    }
    if (options.plugins.empty())
    {
        throw UsageError {"compare wants at least one plug-in before the options"};
    }
    const std::vector<std::string_view> rest(args.begin() + static_cast<std::ptrdiff_t>(first),
                                             args.end());
    for (const auto& [name, value] : SplitOptions(rest))
    {
        if (name == "--repeats")
        {
            options.repeats = ParseNumber<int>(name, value, 1, 100);
        }
        else if (name == "--chunk")
        {
            options.chunk = ParseNumber<int>(name, value, 1, 65536);
        }
        else if (!ParseChordOption(name, value, options.chord))
        {
            throw UsageError {"unknown option " + std::string(name)};
        }
    }
    return options;
}

// The chord options are not tried here, so --rate or --notes counts as unknown. --seconds has its
// own range, and here it means running time rather than audio length.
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
            options.program = ParseProgram(name, value);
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
        // Control bytes such as a newline would break the report's lines and become '?'. Bytes
        // from 0x80 up stay, so UTF-8 names survive.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            c = '?';
        }
    }
    return out;
}

// strnlen stops at the field's size, so a label that fills its array without a closing zero is not
// read past the end.
std::string FixedText(const char* field, std::size_t size)
{
    return Printable(std::string_view(field, strnlen(field, size)));
}

// Reads the id from its highest byte down: 0x41424344 gives "ABCD". Here bytes above 0x7E also
// become '?', so the result is four ASCII characters.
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

// Each name brings its own leading blank, because the report prints the result straight after the
// hex value. With no bits set the result is empty.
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
    // Collects the bits of the table, so that whatever else is set is shown as one number: a
    // leftover 1 << 20 reads "unknown 0x100000".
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
    // The number comes from the plug-in, so the range is tested before it is used as an index. The
    // order of the names is therefore part of the lookup.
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
    // The colon counts as well, since "C:synth.dll" already names a place.
    constexpr std::string_view kSeparators = "/\\:";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    // "synth.so" becomes "./synth.so", while "lib/synth.so" is left as it is.
    return path.find_first_of(kSeparators) == path.npos ? "./" + std::string(path)
                                                         : std::string(path);
}

// The start of an error message; label, where given, names the plug-in it is about.
std::ostream& Complain(std::string_view label = {})
{
    std::cerr << "quarvane-host: ";
    if (!label.empty())
    {
        std::cerr << label << ": ";
    }
    // The caller adds the message and the line end.
    return std::cerr;
}

// The message is printed here, so callers only return their exit code. The effect may be used only
// after a true result.
bool LoadPlugin(PluginHost& host, std::string_view path, std::string_view label = {})
{
    if (!host.load(LibraryPath(path)))
    {
        Complain(label) << host.error() << '\n';
        return false;
    }
    return true;
}

// A program option the plug-in cannot take is the user's mistake.
bool ProgramInRange(std::int32_t program, const AEffect& effect, std::string_view label = {})
{
    // The parser has already ruled out negative numbers, so only the upper end is tested. A
    // plug-in with no programs refuses even 0.
    if (program < effect.numPrograms)
    {
        return true;
    }
    Complain(label) << (label.empty() ? "--program " : "program ") << program
                    << " is out of range; the plug-in has " << effect.numPrograms
                    << " programs\n";
    return false;
}

// The absolute form of a path the host wrote, where it has one.
std::string WrittenPath(const std::string& path)
{
    std::error_code ec;
    // With an error code the lookup does not throw, and on failure the path is shown as the user
    // gave it.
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
    // Rate and block size come before the queries, since what a plug-in reports, such as its delay
    // or a parameter's display text, can depend on them.
    host.setSampleRate(44100.0f);
    host.setBlockSize(512);
    const AEffect& effect = *host.effect();

    // A string_view need not end in a zero byte, so printf gets a copy.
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
        // The fields are read only after a nonzero answer; otherwise the plug-in may not have
        // filled them.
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
    // Read before the loop, because the walk without the indexed query selects each program in
    // turn; the value is put back afterwards.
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

// A level of 1.0 gives 0 dB and 0.5 about -6.02 dB. Silence returns minus infinity without asking
// for the logarithm of zero.
double Decibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -HUGE_VAL;
}

enum class DefaultProgram
{
    First, // program 0 where the plug-in has programs
    Own,   // whatever the plug-in starts with
};

// Loads the plug-in and starts it for the chord: kExitOk with the settings filled in, or the
// exit code once the message is out.
int StartChord(PluginHost& host, std::string_view path, std::optional<std::int32_t> program,
               DefaultProgram fallback, const ChordOptions& chord, NoteRender& settings,
               std::string_view label = {})
{
    // Set before the load, so the tempo is in place before any of the plug-in's code runs.
    host.setTempo(chord.tempo);
    if (!LoadPlugin(host, path, label))
    {
        return kExitFailure;
    }
    const AEffect& effect = *host.effect();
    if (effect.numOutputs < 1)
    {
        Complain(label) << "the plug-in has no outputs\n";
        return kExitFailure;
    }
    // The choice is only noted in settings here. When neither branch applies, settings keeps its
    // initial program value and the plug-in its own program.
    if (program)
    {
        if (!ProgramInRange(*program, effect, label))
        {
            // This is the usage exit code without the usage text, as ProgramInRange has already
            // explained the mistake.
            return kExitUsage;
        }
        settings.program = program;
    }
    else if (fallback == DefaultProgram::First && effect.numPrograms > 0)
    {
        settings.program = 0;
    }
    settings.notes = chord.notes;
    settings.velocity = chord.velocity;
    settings.seconds = chord.seconds;
    // The lead-in is counted in frames and is one block long, 512 by default.
    settings.leadInFrames = chord.block;

    // The start comes last, so a plug-in without outputs or with a refused program does not get
    // this far.
    StartPlugin(host, static_cast<float>(chord.rate), chord.block);
    return kExitOk;
}

int RunRender(std::string_view path, const RenderOptions& options)
{
    PluginHost host;
    NoteRender settings;
    if (const int code = StartChord(host, path, options.program, DefaultProgram::First,
                                    options.chord, settings);
        code != kExitOk)
    {
        return code;
    }
    settings.noteSeconds = options.noteLength;
    settings.stepSeconds = options.step;
    if (options.random)
    {
        // The standard fixes the sequence of mt19937 for a given seed, so a seed feeds the same
        // numbers to RandomProgram on each platform.
        std::mt19937 random(*options.random);
        settings.parameters = RandomProgram(random);
    }
    RenderResult result = RenderNotes(host, settings);
    // Comes before the result is tested, so a failed render is suspended too.
    host.suspend();
    if (!result.ok())
    {
        Complain() << result.error << '\n';
        return kExitFailure;
    }
    const int rate = options.chord.rate;

    // A stereo file: the first two outputs, a single one on both sides.
    std::vector<std::vector<float>>& channels = result.channels;
    if (channels.size() == 1)
    {
        // Appending one of the vector's own elements is allowed, even when the vector has to grow.
        channels.push_back(channels[0]);
    }
    // Drops the outputs past the second: a plug-in with eight keeps two in the file.
    channels.resize(2);
    std::string error;
    if (!WriteWav(options.out, static_cast<std::uint32_t>(rate), channels, error))
    {
        std::cerr << "quarvane-host: " << error << '\n';
        return kExitFailure;
    }

    std::printf("Wrote %s (%.3f s, %d Hz, 2 channels, 32-bit float)\n",
                WrittenPath(options.out).c_str(),
                static_cast<double>(channels[0].size()) / rate, rate);
    std::size_t nonFinite = 0;
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        const ChannelStats stats = Measure(channels[c]);
        nonFinite += stats.nonFinite;
        std::printf("Channel %zu: peak %.6f (%.2f dBFS), RMS %.6f (%.2f dBFS)\n", c + 1,
                    static_cast<double>(stats.peak), Decibels(stats.peak), stats.rms,
                    Decibels(stats.rms));
    }
    const double audioSeconds = static_cast<double>(channels[0].size()) / rate;
    // A very short render can measure as zero CPU time, which must not be divided by. Otherwise 4
    // s of audio in 0.02 s of CPU is 200 x real time.
    if (result.cpuSeconds > 0.0)
    {
        std::printf("Render: %.3f s of audio in %.3f s of CPU, %.1f x real time\n", audioSeconds,
                    result.cpuSeconds, audioSeconds / result.cpuSeconds);
    }
    else
    {
        std::printf("Render: %.3f s of audio, too fast to time\n", audioSeconds);
    }
    // The file is already written and stays in place; the exit code tells a script that it holds
    // NaN or infinite samples.
    if (nonFinite > 0)
    {
        std::cerr << "quarvane-host: " << nonFinite << " samples are not finite\n";
        return kExitFailure;
    }
    return kExitOk;
}

// One repeat: every plug-in loaded afresh and started, then the chord rendered chunk by chunk,
// the plug-ins taking turns. Each chunk's CPU time lowers least[plug-in][chunk]; frames is the
// length rendered.
int CompareOnce(const CompareOptions& options, int repeat,
                std::vector<std::vector<double>>& least, std::vector<std::size_t>& nonFinite,
                std::int64_t& frames)
{
    const std::size_t count = options.plugins.size();
    // Declared before renders, so the hosts are destroyed after the renders built on them. The
    // pointers keep each host at one address while the vector grows.
    std::vector<std::unique_ptr<PluginHost>> hosts;
    std::vector<std::unique_ptr<PieceRender>> renders;
    for (const CompareEntry& entry : options.plugins)
    {
        PluginHost& host = *hosts.emplace_back(std::make_unique<PluginHost>());
        NoteRender settings;
        if (const int code = StartChord(host, entry.path, entry.program, DefaultProgram::Own,
                                        options.chord, settings, entry.given);
            code != kExitOk)
        {
            return code;
        }
        // The note-offs fall on the frame after the last one, so the chord is held throughout.
        settings.noteSeconds = settings.seconds;
        const PreparedNotes notes = PrepareNotes(host, settings);
        if (!notes.error.empty())
        {
            Complain(entry.given) << notes.error << '\n';
            return kExitFailure;
        }
        // The comparison needs only the times and the count of non-finite samples, so the audio as
        // a whole is not kept.
        const PieceRender& render = *renders.emplace_back(std::make_unique<PieceRender>(
            host, notes.events, notes.frames, KeepOutput::LastBlock));
        if (!render.ok())
        {
            Complain(entry.given) << render.error() << '\n';
            return kExitFailure;
        }
        // Each plug-in gets the same chord options, so the length from the last one stands for
        // all.
        frames = notes.frames;
    }

    // Widened before multiplying: the largest values, 65536 blocks of 65536 frames, do not fit in
    // 32 bits.
    const std::int64_t chunkFrames = static_cast<std::int64_t>(options.chunk) * options.chord.block;
    // Rounds up so that a partly filled last chunk counts: 176400 frames in chunks of 16 * 512 =
    // 8192 make 22, not 21.
    const auto chunks = static_cast<std::size_t>((frames + chunkFrames - 1) / chunkFrames);
    for (std::vector<double>& times : least)
    {
        // Only new entries get infinity, which any measured time undercuts. In later repeats the
        // size already fits, and the earlier minima stay.
        times.resize(chunks, std::numeric_limits<double>::infinity());
    }
    for (std::size_t chunk = 0; chunk < chunks; ++chunk)
    {
        for (std::size_t turn = 0; turn < count; ++turn)
        {
            // With three plug-ins, repeat 0 runs chunk 0 as 0, 1, 2 and chunk 1 as 1, 2, 0, while
            // repeat 1 begins with plug-in 1. Thus no single plug-in keeps the place that is
            // helped or hurt by what ran before, and each chunk meets a different order across
            // repeats.
            const std::size_t i = (chunk + static_cast<std::size_t>(repeat) + turn) % count;
            const double seconds = renders[i]->renderBlocks(options.chunk);
            if (!renders[i]->ok())
            {
                Complain(options.plugins[i].given) << renders[i]->error() << '\n';
                return kExitFailure;
            }
            // Interruptions and cold caches only add time, so the smallest value is the closest to
            // the real cost: 4, 3 and 5 ms leave 3 ms.
            least[i][chunk] = std::min(least[i][chunk], seconds);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        hosts[i]->suspend();
        // The repeats render the same chord, so adding the counts would report the same samples
        // several times; the worst repeat is kept.
        nonFinite[i] = std::max(nonFinite[i], renders[i]->nonFinite());
    }
    return kExitOk;
}

int RunCompare(const CompareOptions& options)
{
    const std::size_t count = options.plugins.size();
    // The inner vectors start empty, because the number of chunks is known only once CompareOnce
    // has prepared the notes. They live here so that the minima carry over from one repeat to the
    // next.
    std::vector<std::vector<double>> least(count);
    std::vector<std::size_t> nonFinite(count, 0);
    std::int64_t frames = 0;
    for (int repeat = 0; repeat < options.repeats; ++repeat)
    {
        // One plug-in that fails ends the whole comparison, and no figures are printed for the
        // others.
        if (const int code = CompareOnce(options, repeat, least, nonFinite, frames);
            code != kExitOk)
        {
            return code;
        }
    }

    const double audioSeconds = static_cast<double>(frames) / options.chord.rate;
    for (std::size_t i = 0; i < count; ++i)
    {
        // The sum can be lower than any complete run: chunk times of 2 and 3 ms in one repeat and
        // 3 and 2 ms in the next give 4 ms, though each repeat took 5.
        double cpuSeconds = 0.0;
        for (const double seconds : least[i])
        {
            cpuSeconds += seconds;
        }
        const std::string given(options.plugins[i].given);
        if (cpuSeconds > 0.0)
        {
            std::printf("%s: %.1f x real time\n", given.c_str(), audioSeconds / cpuSeconds);
        }
        else
        {
            std::printf("%s: too fast to time\n", given.c_str());
        }
    }
    std::printf("Measure: %.3f s of audio over the sum of each chunk's least CPU time over %d "
                "repeat%s; chunks of %d blocks of %d frames at %d Hz, the plug-ins taking "
                "turns\n",
                audioSeconds, options.repeats, options.repeats == 1 ? "" : "s", options.chunk,
                options.chord.block, options.chord.rate);

    // The figures are out by now. The loop goes on after a hit, so each plug-in concerned gets its
    // message before the failure code is returned.
    int code = kExitOk;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (nonFinite[i] > 0)
        {
            Complain(options.plugins[i].given) << nonFinite[i] << " samples are not finite\n";
            code = kExitFailure;
        }
    }
    return code;
}

int RunEditor(std::string_view path, const EditorOptions& options)
{
    // The server must run before the plug-in is loaded, since its editor connects to DISPLAY.
    VirtualDisplay xvfb;
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as none.
    if (display == nullptr || display[0] == '\0')
    {
        // On Windows this succeeds without starting anything, and display() stays empty, so the
        // last message names no server.
        if (!xvfb.start())
        {
            std::cerr << "quarvane-host: " << xvfb.error() << '\n';
            return kExitFailure;
        }
    }
    // Objects are destroyed in reverse order: the window, then the host, then the server. Xvfb
    // thus outlives both connections to it, the host's and the plug-in's.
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
    // The option's minimum of 0.05 s becomes 50 ms, about five idle calls at the default interval
    // of 10 ms.
    window.run(host, static_cast<int>(options.seconds * 1000.0));
    Screenshot shot;
    const bool captured = window.capture(shot);
    // Comes after the capture, which needs the editor on screen, and before the failure test, so
    // both outcomes close the editor while its window still exists.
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
    // Help is looked for first and in any place, so it works without a command and even where an
    // option's value would stand.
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
    // Compare takes several plug-ins and so gets everything after the command; the others take
    // exactly one plug-in, at args[1].
    if (command == "compare")
    {
        return RunCompare(
            ParseCompareOptions(std::vector<std::string_view>(args.begin() + 1, args.end())));
    }
    const std::string_view plugin = args[1];
    // The size test above guarantees two arguments, so this range is valid and may be empty.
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
    // Reached only when no command matched, so a misspelt name is reported before its options are
    // looked at.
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
        // Here the usage goes to stderr, while --help prints it to stdout as the requested result.
        std::cerr << "quarvane-host: " << error.message << "\n\n" << kUsage;
        return kExitUsage;
    }
}
