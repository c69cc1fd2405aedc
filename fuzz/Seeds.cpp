// Writes the fuzz target's seed corpus: short host sessions that reach every kind of action.
// Usage: quarvane_fuzz_seeds DIR
#include "fuzz/FuzzInput.h"
#include "platform/vst2/VstAbi.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace qv::fuzz;
using namespace qv::vst2;

// Builds named byte streams in the layout the fuzz target reads and writes each to its own file.
// Session is a chain of calls that append one action at a time to a Writer; Seeds composes the
// chains and main stores their bytes. Nothing is executed here, so a wrong field shows up only as
// a shifted reading of all that follows it in the target. For that reason text and raw must come
// directly after the dispatch whose extra fields they supply.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Host actions in the fuzz target's encoding.
class Session
{
public:
    // Opcodes 0 to 127 take one byte. Others are written as 255, which the reader treats as an
    // escape, followed by the full 32 bits; -1 therefore takes five bytes.
    Session& dispatch(std::int32_t opcode, std::int32_t index = 0, std::int64_t value = 0,
                      float opt = 0.0f)
    {
        // Action has a one-byte underlying type, so the enumerator is stored as the single byte
        // that opens a step.
        out_.put(kDispatch);
        if (opcode >= 0 && opcode < 128)
        {
            out_.put(static_cast<std::uint8_t>(opcode));
        }
        else
        {
            out_.put(std::uint8_t{255}).put(opcode);
        }
        out_.put(index).put(value).put(opt);
        return *this;
    }
    // What follows the dispatch of an opcode that takes a string.
    Session& text(const std::string& text)
    {
        // The length byte counts groups of four characters, so a text can have at most 1020.
        // "receiveVstEvents" has 16 and gets the length byte 4.
        out_.string(text);
        return *this;
    }
    Session& raw(std::uint8_t byte)
    {
        out_.put(byte);
        return *this;
    }
    Session& setParameter(std::int32_t index, float value)
    {
        // Both raw bits are set, so index and value arrive exactly as given. The short form would
        // fold -5 or 1699 back into the table and could not carry NaN.
        out_.put(kSetParameter).put(static_cast<std::uint8_t>(kIndexRaw | kValueRaw));
        out_.put(index).put(value);
        return *this;
    }
    Session& burst(std::uint16_t first, std::uint8_t count, std::uint32_t seed)
    {
        out_.put(kParamBurst).put(first).put(count).put(seed);
        return *this;
    }
    // Each event: kind, deltaFrames, status and two data bytes.
    struct Event
    {
        EventKind kind;
        std::int32_t delta;
        std::uint8_t status, data1, data2;
    };
    // The list may hold at most 64 events, because the reader takes the count modulo 65 and would
    // see 65 events as none, then read their bytes as new steps.
    Session& events(const std::vector<Event>& list, bool negativeCount = false)
    {
        out_.put(kEvents).put(static_cast<std::uint8_t>(list.size()));
        out_.put(static_cast<std::uint8_t>(negativeCount ? 1 : 0));
        for (const Event& e : list)
        {
            out_.put(static_cast<std::uint8_t>(e.kind)).put(e.delta);
            // The trailing zero fills the fourth MIDI byte; without it each event would be one
            // byte short and the next would be read shifted.
            out_.put(e.status).put(e.data1).put(e.data2).put(std::uint8_t{0});
        }
        return *this;
    }
    Session& process(std::int32_t frames, std::uint8_t form = 0)
    {
        out_.put(kProcess);
        // Zero and negative counts do not fit the 16-bit field, so they switch to the 32-bit form.
        // Positive counts should not exceed 8192, as the reader would wrap 8193 to 0, and their
        // form must not include kFramesRaw.
        if (frames <= 0)
        {
            out_.put(static_cast<std::uint8_t>(form | kFramesRaw)).put(frames);
        }
        else
        {
            out_.put(form).put(static_cast<std::uint16_t>(frames));
        }
        return *this;
    }
    Session& rate(float hz)
    {
        out_.put(kSampleRate).put(hz);
        return *this;
    }
    Session& block(std::int32_t frames)
    {
        out_.put(kBlockSize).put(frames);
        return *this;
    }
    Session& program(std::int32_t p)
    {
        out_.put(kProgram).put(p);
        return *this;
    }
    Session& editor(EditorAction action, std::int64_t window = 0)
    {
        out_.put(kEditor).put(static_cast<std::uint8_t>(action)).put(window);
        return *this;
    }
    Session& mains(bool on)
    {
        out_.put(kMains).put(static_cast<std::uint8_t>(on ? 1 : 0));
        return *this;
    }
    Session& hostTime(double tempo, std::uint8_t answer)
    {
        out_.put(kHostTime).put(tempo).put(answer);
        return *this;
    }
    Session& programName(const std::string& name)
    {
        out_.put(kProgramName).string(name);
        return *this;
    }
    // What a host does before the first block.
    Session& start(float hz = 44100.0f, std::int32_t frames = 512)
    {
        // Rate and block size are set before the plug-in is switched on, the order in which hosts
        // prepare it.
        return dispatch(effOpen).rate(hz).block(frames).mains(true);
    }

    const std::vector<std::uint8_t>& bytes() const { return out_.bytes(); }

private:
    Writer out_;
};

using Event = Session::Event;

// Each name becomes a file name, so names must differ or a later seed would replace an earlier
// one. The blocks of each session stay well below the target's budget of 65536 frames, beyond
// which they would be skipped.
std::vector<std::pair<std::string, Session>> Seeds()
{
    std::vector<std::pair<std::string, Session>> seeds;
    // The two notes are released in the two ways MIDI allows: 57 by a note-off message, 64 by a
    // note-on with velocity 0.
    seeds.emplace_back("play", Session()
                                   .start()
                                   .process(512)
                                   .events({{kMidi, 0, 0x90, 57, 100}, {kMidi, 0, 0x90, 64, 90}})
                                   .process(512)
                                   .process(512)
                                   .events({{kMidi, 0, 0x80, 57, 0}, {kMidi, 0, 0x90, 64, 0}})
                                   .process(512)
                                   .process(512, kAccumulating));
    // With 16 programs, 3 and 15 are valid while -1 and 16 lie just outside either end. The
    // 200-character name is then read back through an opcode with a length limit.
    seeds.emplace_back("programs", Session()
                                       .start()
                                       .program(3)
                                       .process(8192)
                                       .program(15)
                                       .program(-1)
                                       .program(16)
                                       .programName(std::string(200, 'x'))
                                       .dispatch(effGetProgramName)
                                       .dispatch(effGetProgramNameIndexed, 16, -1)
                                       .dispatch(effGetProgramNameIndexed, 7, 0)
                                       .process(8192));
    Session strings;
    strings.start();
    for (std::int32_t opcode : {effGetParamLabel, effGetParamDisplay, effGetParamName})
    {
        // Covers both edges of the table, where 1698 is the last parameter and 1699 the first
        // index past it, plus a far larger index.
        for (std::int32_t index : {-1, 0, 11, 1698, 1699, 1 << 30})
        {
            strings.dispatch(opcode, index);
        }
    }
    strings.dispatch(effGetEffectName).dispatch(effGetVendorString).dispatch(effGetProductString);
    // The empty text still writes its length byte of 0, which the target expects after this
    // opcode.
    strings.dispatch(effCanDo).text("receiveVstEvents").dispatch(effCanDo).text("");
    strings.dispatch(effSetProgramName).text(std::string(300, 'n'));
    strings.dispatch(effGetOutputProperties, 1).dispatch(effGetOutputProperties, 2);
    strings.dispatch(effGetInputProperties, 0).dispatch(effGetParameterProperties, 5);
    seeds.emplace_back("strings", strings);
    // Asks for the rectangle before any open, closes twice and idles after closing. The last step
    // is an open without a close, so the unload follows directly.
    seeds.emplace_back("editor", Session()
                                     .start()
                                     .editor(kGetRect)
                                     .editor(kOpenNull)
                                     .editor(kIdle)
                                     .process(256)
                                     .editor(kOpenWindow, 0x3a00007)
                                     .editor(kClose)
                                     .editor(kClose)
                                     .editor(kIdle)
                                     .editor(kOpenWindow, -1));
    // The two bursts cover parameters 0 to 509 without overlap. The single settings come
    // afterwards because a burst would overwrite those in its range.
    seeds.emplace_back("params", Session()
                                     .start()
                                     .burst(0, 255, 7)
                                     .burst(255, 255, 11)
                                     .setParameter(0, 0.7f) // arpeggiator
                                     .setParameter(1, kNaN)
                                     .setParameter(-5, 0.5f)
                                     .setParameter(1699, 1.0f)
                                     .setParameter(18, 1.0f)
                                     .setParameter(220, 1.0f)
                                     .setParameter(15, 0.5f)
                                     .events({{kMidi, 0, 0x90, 60, 127}, {kMidi, 0, 0x90, 67, 127}})
                                     .process(4096)
                                     .setParameter(0, 1.0f) // sequencer
                                     .events({{kMidi, 0, 0x90, 48, 100}})
                                     .process(4096));
    // Starts with a rate and block size of 0 and goes on to NaN, very low and high rates. The
    // blocks of 0 and -512 frames must leave the buffers untouched, and a block of one frame
    // follows them.
    seeds.emplace_back("rates", Session()
                                    .start(0.0f, 0)
                                    .process(64)
                                    .rate(kNaN)
                                    .rate(1.0f)
                                    .program(0)
                                    .process(8192)
                                    .rate(192000.0f)
                                    .block(-1)
                                    .program(1)
                                    .hostTime(kNaN, 0)
                                    .setParameter(2, 0.0f) // the host's tempo
                                    .process(8192)
                                    .hostTime(0.0, 1)
                                    .process(0)
                                    .process(-512)
                                    .process(1));
    // The first list mixes malformed entries with usable ones, to show that one bad event does not
    // disturb its neighbours. It includes an offset before the block, one far past it, and data
    // bytes above the MIDI limit of 127.
    seeds.emplace_back("events",
                       Session()
                           .start()
                           .process(128)
                           .events({{kMidiShort, 0, 0x90, 60, 100},
                                    {kMidiTooShort, 0, 0x90, 62, 100},
                                    {kSysex, 0, 0xF0, 1, 2},
                                    {kNullSlot, 0, 0, 0, 0},
                                    {kOtherType, 0, 0x90, 64, 100},
                                    {kMidi, -100, 0x9F, 200, 255},
                                    {kMidi, 1 << 30, 0xB0, 4, 127},
                                    {kMidi, 0, 0xB0, 126, 0},
                                    {kMidi, 0, 0xE0, 0, 127},
                                    {kMidi, 0, 0xB0, 7, 0}})
                           .events({{kMidi, 0, 0x90, 60, 100}}, true)
                           .process(128));
    // Processes while switched off, and repeats both the on and the off call. The block with the
    // null channel comes while the plug-in is on, so its refusal is due to the pointer alone.
    seeds.emplace_back("mains", Session()
                                    .start()
                                    .process(512)
                                    .mains(false)
                                    .process(512)
                                    .mains(true)
                                    .mains(true)
                                    .process(512, kNullOutput)
                                    .process(512, kAccumulating)
                                    .mains(false)
                                    .mains(false));
    Session every;
    // The range includes effClose, which the target reads and ignores, so the opcodes after it
    // still reach a live plug-in.
    for (std::int32_t opcode = 0; opcode < 80; ++opcode)
    {
        every.dispatch(opcode, 0, 0, 0.0f);
        // The fields these opcodes read after the dispatch: an empty event list, the open's
        // null window, an empty string.
        if (opcode == effProcessEvents)
        {
            // The two zeros are the event count and the flag for a negative count.
            every.raw(0).raw(0);
        }
        else if (opcode == effEditOpen)
        {
            every.raw(0);
        }
        else if (opcode == effSetProgramName || opcode == effString2Parameter ||
                 opcode == effCanDo)
        {
            every.text("");
        }
    }
    // Neither value fits the one-byte form, so these also exercise the escape.
    every.dispatch(-1).dispatch(1 << 20);
    seeds.emplace_back("opcodes", every);
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        // The usage error returns 2, which a calling script can tell from the 1 of a failed write.
        std::fprintf(stderr, "usage: quarvane_fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // An existing directory is fine, and existing seeds of the same name are overwritten.
    std::filesystem::create_directories(dir);
    for (const auto& [name, session] : Seeds())
    {
        // Binary mode keeps the bytes as they are on platforms that translate line ends in text
        // files.
        std::ofstream file(dir / (name + ".seed"), std::ios::binary);
        const auto& bytes = session.bytes();
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // A file that could not be opened also ends up here, since its stream is already in the
        // failed state. Seeds written before the failure remain.
        if (!file)
        {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
