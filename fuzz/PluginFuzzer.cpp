// libFuzzer target: each input creates the plug-in through VSTPluginMain, drives it with the
// host actions it encodes (see FuzzInput.h), with buffers as hosts provide them, and closes it.
// Beyond the sanitizers' findings it stops on output outside [-1, 1] or not finite, on strings
// written past their limits, and on parameter values outside 0..1.
#include "fuzz/FuzzInput.h"
#include "host/PluginHost.h"
#include "platform/vst2/VstAbi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Turns a byte string into calls on a freshly created plug-in and aborts when an answer breaks a
// rule. LLVMFuzzerTestOneInput wraps the bytes in a Reader and hands them to a new Session, whose
// Run loops over Step; one byte picks the action and the matching handler reads its own fields.
// The handlers share the host object, the sample buffers and a frame budget that Process draws
// down. Results are checked right after the call they belong to, except the parameter values and
// the current program, which are read once the input is used up and before the effect is unloaded.
extern "C" AEffect* VSTPluginMain(audioMasterCallback master);

namespace
{

using namespace qv::fuzz;
using namespace qv::host;
using namespace qv::vst2;

// Keeps one input well below a second, even instrumented.
constexpr std::int64_t kFramesPerInput = 1 << 16;
// Longest block a step can ask for, and the length of the sample buffers. Frame counts are reduced
// modulo kMaxBlock + 1, so 8192 itself can still occur.
constexpr std::int32_t kMaxBlock = 8192;
constexpr std::size_t kHostBuffer = 1024; // hosts hand generous string buffers
constexpr std::size_t kMaxEvents = 64;
constexpr std::int32_t kParams = 1699;
constexpr std::int32_t kPrograms = 16;
constexpr unsigned char kFill = 0xA5;
// Lies far outside [-1, 1], so a sample left unwritten in an accepted block fails the range check,
// while in a refused block a changed value shows that the plug-in wrote.
constexpr float kUntouched = 12345.0f;
// With these two opcodes value carries an address, so Dispatch has to replace the number read from
// the input before it makes the call.
constexpr std::int32_t effSetSpeakerArrangement = 42;
constexpr std::int32_t effGetSpeakerArrangement = 69;

// The abort makes libFuzzer report the current input as a crash and keep it. Callers depend on
// this not returning: the Session constructor would otherwise go on without a loaded effect.
[[noreturn]] void Fail(const char* what, long long detail)
{
    std::fprintf(stderr, "quarvane_fuzz: %s (%lld)\n", what, detail);
    std::abort();
}

// What the plug-in may write into a host's string buffer for opcode, terminator included;
// 0 for opcodes that answer no string.
std::size_t StringLimit(std::int32_t opcode)
{
    switch (opcode)
    {
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return kVstMaxProgNameLen;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return kVstMaxParamStrLen;
    case effGetEffectName:
        return kVstMaxEffectNameLen;
    case effGetVendorString:
        return kVstMaxVendorStrLen;
    case effGetProductString:
        return kVstMaxProductStrLen;
    default:
        return 0;
    }
}

bool TakesString(std::int32_t opcode)
{
    return opcode == effSetProgramName || opcode == effCanDo || opcode == effString2Parameter;
}

// A written string ends within its limit; bytes beyond it keep the host's fill.
void CheckString(const unsigned char* buffer, std::size_t limit, std::int32_t opcode)
{
    // Trims the fill from the back to find the last byte that was changed. If "abc" and its
    // terminator were written, end stops at 4, and stray bytes after the terminator would raise it
    // further.
    std::size_t end = kHostBuffer;
    while (end > 0 && buffer[end - 1] == kFill)
    {
        --end;
    }
    if (end > limit)
    {
        Fail("string written past its limit for opcode", opcode);
    }
    // With end at 0 the buffer was left alone, which is accepted: an opcode may decline to answer.
    if (end > 0 && std::find(buffer, buffer + end, '\0') == buffer + end)
    {
        Fail("string without terminator for opcode", opcode);
    }
}

// One plug-in instance and the buffers it is driven with, living for a single input. The
// constructor must have loaded the effect before Run, and Run can be called once, since it ends by
// unloading.
class Session
{
public:
    Session()
    {
        if (!host_.loadEntry(&VSTPluginMain))
        {
            Fail("VSTPluginMain gave no effect", 0);
        }
        left_.resize(kMaxBlock);
        right_.resize(kMaxBlock);
        silent_.assign(kMaxBlock, 0.0f);
    }

    void Run(Reader& in)
    {
        while (!in.done())
        {
            Step(in);
        }
        CheckParameters();
        host_.unload();
    }

private:
    void Step(Reader& in)
    {
        // The modulo gives every byte value a meaning, so no input is rejected for its form. If
        // the stream ends inside a step, the remaining fields read as 0 and the step still runs.
        switch (in.read<std::uint8_t>() % kActionCount)
        {
        case kDispatch:
            Dispatch(in);
            break;
        case kSetParameter:
            SetParameter(in);
            break;
        case kGetParameter:
            (void)host_.getParameter(in.read<std::int32_t>());
            break;
        case kEvents:
            Events(in);
            break;
        case kProcess:
            Process(in);
            break;
        case kSampleRate:
            host_.setSampleRate(in.read<float>());
            break;
        case kBlockSize:
            host_.setBlockSize(in.read<std::int32_t>());
            break;
        case kProgram:
            host_.dispatch(effSetProgram, 0, in.read<std::int32_t>());
            break;
        case kEditor:
            Editor(in.read<std::uint8_t>() % kEditorActionCount, in.read<std::int64_t>());
            break;
        case kMains:
            host_.mainsChanged((in.read<std::uint8_t>() & 1) != 0);
            break;
        case kHostTime:
            host_.setTempo(in.read<double>());
            // The chosen answer stays in the host's options for later calls until another step of
            // this kind replaces it.
            host_.options().timeInfo = static_cast<TimeInfoAnswer>(in.read<std::uint8_t>() % 3);
            break;
        case kProgramName:
            host_.setProgramName(in.string());
            break;
        case kParamBurst:
            ParamBurst(in);
            break;
        default:
            break;
        }
    }

    void Dispatch(Reader& in)
    {
        const std::uint8_t first = in.read<std::uint8_t>();
        // A first byte of 128 or more is only an escape: its value is dropped and the opcode comes
        // from the next four bytes, which lets negative and very large opcodes through.
        const std::int32_t opcode = first < 128 ? first : in.read<std::int32_t>();
        const std::int32_t index = in.read<std::int32_t>();
        std::intptr_t value = static_cast<std::intptr_t>(in.read<std::int64_t>());
        const float opt = in.read<float>();

        // Closing deletes the object: only the end of the input closes.
        if (opcode == effClose)
        {
            // The common fields have already been read, so the next step starts at the right byte
            // although nothing was called.
            return;
        }
        if (opcode == effProcessEvents)
        {
            Events(in);
            return;
        }
        if (opcode == effEditOpen)
        {
            // One more byte selects the kind of open; when it is odd, the value already read
            // serves as the window handle. The seed writer has to supply this byte after an open.
            Editor((in.read<std::uint8_t>() & 1) != 0 ? kOpenWindow : kOpenNull, value);
            return;
        }
        if (opcode == effEditGetRect)
        {
            Editor(kGetRect, 0);
            return;
        }
        if (TakesString(opcode))
        {
            std::string text = in.string();
            // Allocated to the exact length plus terminator, so that a read past the end leaves
            // the allocation and the sanitizer can see it. The generous host buffer would hide
            // such a read.
            auto buffer = std::make_unique<char[]>(text.size() + 1);
            std::copy(text.begin(), text.end(), buffer.get());
            buffer[text.size()] = '\0';
            host_.dispatch(opcode, index, value, buffer.get(), opt);
            return;
        }
        if (opcode == effGetInputProperties || opcode == effGetOutputProperties)
        {
            auto properties = std::make_unique<VstPinProperties>();
            // The label is examined only if the plug-in claims to have answered. The structure
            // starts zeroed, so a missing terminator means that the whole label field was
            // overwritten.
            if (host_.dispatch(opcode, index, value, properties.get(), opt) != 0 &&
                std::find(properties->label, properties->label + sizeof(properties->label),
                          '\0') == properties->label + sizeof(properties->label))
            {
                Fail("pin label without terminator", index);
            }
            return;
        }
        if (opcode == effGetChunk || opcode == effGetSpeakerArrangement)
        {
            // These opcodes return addresses through pointers to pointers, so they need real
            // pointer variables that outlive the call; the byte buffer used further down would not
            // model that.
            void* answer = nullptr;
            void* second = nullptr;
            if (opcode == effGetSpeakerArrangement)
            {
                value = reinterpret_cast<std::intptr_t>(&second);
            }
            host_.dispatch(opcode, index, value, &answer, opt);
            return;
        }

        // Everything else gets a host-sized buffer; a chunk or arrangement to read is zeroed,
        // and value names its size or address as the interface has it.
        auto buffer = std::make_unique<unsigned char[]>(kHostBuffer);
        const std::size_t limit = StringLimit(opcode);
        // Opcodes with a string limit get the fill that CheckString looks for; the others get
        // zeros, so that data they read from the buffer is defined.
        std::fill(buffer.get(), buffer.get() + kHostBuffer, limit != 0 ? kFill : 0);
        std::unique_ptr<unsigned char[]> input;
        if (opcode == effSetChunk)
        {
            // The plug-in will read this many bytes, so the size must stay inside the buffer.
            // Going through the unsigned type keeps it from turning negative: -1 becomes 1023.
            value = static_cast<std::intptr_t>(static_cast<std::uint64_t>(value) % kHostBuffer);
        }
        else if (opcode == effSetSpeakerArrangement)
        {
            // The second block is owned here until the call returns, since value holds nothing but
            // its bare address.
            input = std::make_unique<unsigned char[]>(kHostBuffer);
            value = reinterpret_cast<std::intptr_t>(input.get());
        }
        host_.dispatch(opcode, index, value, buffer.get(), opt);
        if (limit != 0)
        {
            CheckString(buffer.get(), limit, opcode);
        }
    }

    void SetParameter(Reader& in)
    {
        const std::uint8_t form = in.read<std::uint8_t>();
        // The short form always hits an existing parameter, for example 2000 becomes 301. The raw
        // form passes negative and too large indices on, and the raw value can likewise be NaN or
        // infinite.
        const std::int32_t index =
            (form & kIndexRaw) != 0 ? in.read<std::int32_t>()
                                    : static_cast<std::int32_t>(in.read<std::uint16_t>() % kParams);
        const float value = (form & kValueRaw) != 0
                                ? in.read<float>()
                                : static_cast<float>(in.read<std::uint16_t>()) / 65535.0f;
        host_.setParameter(index, value);
    }

    void ParamBurst(Reader& in)
    {
        const std::int32_t first = in.read<std::uint16_t>() % kParams;
        const int count = in.read<std::uint8_t>();
        // The shifts and exclusive ors below would keep a state of 0 at 0 for ever, so the lowest
        // bit is set to guarantee a nonzero start.
        std::uint32_t state = in.read<std::uint32_t>() | 1u;
        for (int i = 0; i < count; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The index wraps at the end of the table: with first at 1600, the value for i = 99
            // goes to parameter 0. The remainder gives 10001 steps from 0 to 1, both ends
            // included.
            host_.setParameter((first + i) % kParams,
                               static_cast<float>(state % 10001u) / 10000.0f);
        }
    }

    // The list is header plus pointer slots in one block, each event in its own allocation so
    // that the sanitizer sees a read past it.
    void Events(Reader& in)
    {
        const std::size_t count = in.read<std::uint8_t>() % (kMaxEvents + 1);
        const bool negative = (in.read<std::uint8_t>() & 1) != 0;
        // These vectors own the events while slots holds bare pointers to them. Moving a
        // unique_ptr into a vector leaves the event at its address, so pointers taken before the
        // move stay valid during the dispatch.
        std::vector<std::unique_ptr<VstMidiEvent>> midi;
        std::vector<std::unique_ptr<VstMidiSysexEvent>> sysex;
        std::vector<std::unique_ptr<char[]>> dumps;
        std::vector<VstEvent*> slots;
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::uint8_t kind = in.read<std::uint8_t>() % kEventKindCount;
            const std::int32_t delta = in.read<std::int32_t>();
            const std::uint32_t bytes = in.read<std::uint32_t>();
            // Tested after the fields are read, so that each kind takes the same nine bytes and
            // the next event starts where the writer put it.
            if (kind == kNullSlot)
            {
                slots.push_back(nullptr);
                continue;
            }
            if (kind == kSysex)
            {
                auto event = std::make_unique<VstMidiSysexEvent>();
                dumps.push_back(std::make_unique<char[]>(4));
                std::memcpy(dumps.back().get(), &bytes, 4);
                event->type = kVstSysExType;
                event->byteSize = sizeof(VstMidiSysexEvent);
                event->deltaFrames = delta;
                event->dumpBytes = 4;
                event->sysexDump = dumps.back().get();
                slots.push_back(reinterpret_cast<VstEvent*>(event.get()));
                sysex.push_back(std::move(event));
                continue;
            }
            auto event = std::make_unique<VstMidiEvent>();
            event->type = kind == kOtherType ? 99 : kVstMidiType;
            constexpr auto kWhole = static_cast<std::int32_t>(sizeof(VstMidiEvent));
            // Only the stated size varies; the allocation is a whole event in all cases.
            event->byteSize = kind == kMidiShort ? 24 : kind == kMidiTooShort ? 8 : kWhole;
            event->deltaFrames = delta;
            std::memcpy(event->midiData, &bytes, 4);
            slots.push_back(reinterpret_cast<VstEvent*>(event.get()));
            midi.push_back(std::move(event));
        }

        // At least two slots are reserved because a whole VstEvents is constructed in the block,
        // even for an empty list. The 64-bit elements also give the pointers their alignment.
        const std::size_t pointers = std::max<std::size_t>(slots.size(), 2);
        std::vector<std::uint64_t> block(offsetof(VstEvents, events) / 8 + pointers, 0);
        auto* list = new (block.data()) VstEvents{};
        // The extra -1 keeps the count below zero even for an empty list: 0 becomes -1 and 3
        // becomes -4.
        list->numEvents = negative ? -static_cast<std::int32_t>(count) - 1
                                   : static_cast<std::int32_t>(count);
        auto** slot = reinterpret_cast<VstEvent**>(reinterpret_cast<unsigned char*>(block.data()) +
                                                   offsetof(VstEvents, events));
        // Must follow the construction of the list, which clears the slots inside the structure.
        std::copy(slots.begin(), slots.end(), slot);
        host_.dispatch(effProcessEvents, 0, 0, list);
    }

    void Process(Reader& in)
    {
        const std::uint8_t form = in.read<std::uint8_t>();
        std::int32_t frames = 0;
        if ((form & kFramesRaw) != 0)
        {
            frames = in.read<std::int32_t>();
            // Zero and negative counts pass unchanged, to be refused by the plug-in. A positive
            // count is bounded by the buffers, and 8193 wraps to 0.
            frames = frames > 0 ? frames % (kMaxBlock + 1) : frames;
        }
        else
        {
            frames = in.read<std::uint16_t>() % (kMaxBlock + 1);
        }
        // A block that exceeds the remaining budget is skipped, but its fields are consumed, and a
        // shorter block later in the input may still run.
        if (frames > framesLeft_)
        {
            return;
        }
        // Empty and negative blocks cost one frame, so they use up the budget too.
        framesLeft_ -= std::max(frames, 1);

        std::fill(left_.begin(), left_.end(), kUntouched);
        std::fill(right_.begin(), right_.end(), kUntouched);
        float* outputs[] = {left_.data(), (form & kNullOutput) != 0 ? nullptr : right_.data()};
        float* inputs[] = {silent_.data(), silent_.data()};
        if ((form & kAccumulating) != 0)
        {
            host_.process(inputs, outputs, frames);
        }
        else
        {
            host_.processReplacing(inputs, outputs, frames);
        }

        // Such a block must be refused as a whole: a null second channel does not permit writing
        // to the first. The first sample of each buffer stands for the rest.
        if (frames <= 0 || outputs[1] == nullptr)
        {
            if (left_[0] != kUntouched || right_[0] != kUntouched)
            {
                Fail("a refused block was written, frames", frames);
            }
            return;
        }
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // Written as a negated comparison because comparisons with NaN are false; testing for
            // greater than 1 would let NaN through.
            if (!(std::abs(left_[i]) <= 1.0f && std::abs(right_[i]) <= 1.0f))
            {
                std::fprintf(stderr, "quarvane_fuzz: left %g, right %g\n",
                             static_cast<double>(left_[i]), static_cast<double>(right_[i]));
                Fail("output not finite or outside [-1, 1] at frame", i);
            }
        }
    }

    void Editor(std::uint8_t action, std::int64_t window)
    {
        switch (action)
        {
        case kOpenNull:
            host_.dispatch(effEditOpen, 0, 0, nullptr);
            break;
        case kOpenWindow:
            // An X11 window id the plug-in cannot know is real.
            host_.dispatch(effEditOpen, 0, 0,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(window)));
            break;
        case kIdle:
            host_.dispatch(effEditIdle);
            break;
        case kClose:
            host_.dispatch(effEditClose);
            break;
        // Callers pass reduced actions or named constants, so what arrives here is kGetRect. A
        // zero answer is accepted without a rectangle; any other must come with one of positive
        // width and height.
        default:
        {
            ERect* rect = nullptr;
            if (host_.dispatch(effEditGetRect, 0, 0, &rect) != 0 &&
                (rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top))
            {
                Fail("editor rectangle missing or empty", 0);
            }
            break;
        }
        }
    }

    // Reads back the state left by the whole input, including raw indices and values. The negated
    // test again catches NaN.
    void CheckParameters()
    {
        for (std::int32_t i = 0; i < kParams; ++i)
        {
            const float value = host_.getParameter(i);
            if (!(value >= 0.0f && value <= 1.0f))
            {
                Fail("parameter outside 0..1", i);
            }
        }
        const std::int32_t program = host_.getProgram();
        if (program < 0 || program >= kPrograms)
        {
            Fail("current program out of range", program);
        }
    }

    PluginHost host_;
    // Starts at 65536, enough for eight blocks of the maximum length.
    std::int64_t framesLeft_ = kFramesPerInput;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> silent_;
};

} // namespace

// libFuzzer calls this once before the first input, so the setting holds for all sessions in the
// process.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The editor opens on its headless backend.
    unsetenv("DISPLAY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    // A new instance per input keeps results independent of earlier inputs, so a saved input
    // reproduces alone. Empty input still creates, checks and unloads the plug-in.
    Session session;
    session.Run(in);
    return 0;
}
