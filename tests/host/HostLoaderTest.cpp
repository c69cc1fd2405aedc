// The loader, its host callback, the render loop and the WAV files, against an in-process fake.
#include "host/Midi.h"
#include "host/PluginHost.h"
#include "host/Render.h"
#include "host/Wav.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace qv::host;
using namespace qv::vst2;

// The process id keeps parallel runs apart, and the prefix differs from the one the command line
// tests use.
std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("qv-host-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Filled by value in FakeDispatch, so a test can still look at the events once the host has reused
// or freed its own buffers.
struct CapturedEvent
{
    int call; // how many processEvents calls came before
    std::int32_t type;
    std::int32_t byteSize;
    std::int32_t deltaFrames;
    // Unsigned, so that a status byte such as 0x90 compares as 144 and not as a negative number.
    unsigned char bytes[3];
};

// A plug-in that records what the host does to it. Entries have no context, hence one global.
struct FakePlugin
{
    AEffect effect {};
    audioMasterCallback master = nullptr;
    // -1 means that the entry has not run. Zero would not do, because it is a real answer: the
    // host gives it when it refuses the version.
    std::intptr_t versionInEntry = -1;
    std::intptr_t rateInEntry = -1;
    // Opcodes in the order they arrive, including those FakeDispatch does not handle, so tests can
    // check the start-up and close sequences exactly.
    std::vector<std::int32_t> opcodes;
    std::string calls; // E for processEvents, P for a render call
    std::vector<CapturedEvent> events;
    int eventCalls = 0;
    std::vector<std::int32_t> blockFrames;
    std::intptr_t levelInProcess = -1;
    // Starts true and stays false after the first input sample that is not zero.
    bool inputsWereZero = true;
};

// Replaced by a new FakePlugin before each fixture test. It outlives the hosts, which are local to
// the tests, so the effClose sent by a host's destructor still has a record to arrive at.
FakePlugin g_fake;

std::intptr_t FakeDispatch(AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t,
                           void* ptr, float)
{
    // Recorded before the switch, so an opcode that falls through to the default is still seen.
    g_fake.opcodes.push_back(opcode);
    char* text = static_cast<char*>(ptr);
    switch (opcode)
    {
    case effGetParamName:
        if (index == 0)
        {
            // Seven bytes are six letters and the terminator, which is why the string test expects
            // 7 written and not 6.
            std::memcpy(text, "cutoff", 7);
        }
        else if (index == 1)
        {
            std::memcpy(text, "abcd", 4); // no terminator
        }
        // For index 2 and above the buffer has not been touched, which gives the string test its
        // third case.
        return 0;
    case effProcessEvents:
    {
        const auto* list = static_cast<const VstEvents*>(ptr);
        // The event array is declared short and runs on for numEvents entries, so it is walked
        // through a plain pointer instead of being indexed as an array of its declared size.
        VstEvent* const* slots = list->events;
        for (std::int32_t i = 0; i < list->numEvents; ++i)
        {
            // The slots point to generic events, and the cast takes them for MIDI events without
            // looking. The type is stored along with the bytes so that the test can confirm it
            // afterwards.
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(slots[i]);
            g_fake.events.push_back({g_fake.eventCalls, midi->type, midi->byteSize,
                                     midi->deltaFrames,
                                     {static_cast<unsigned char>(midi->midiData[0]),
                                      static_cast<unsigned char>(midi->midiData[1]),
                                      static_cast<unsigned char>(midi->midiData[2])}});
        }
        // Raised after the loop, so events from the first call carry 0, those from the second 1,
        // and the call number equals the block number. A call with an empty list counts too.
        ++g_fake.eventCalls;
        g_fake.calls += 'E';
        return 1;
    }
    default:
        return 0;
    }
}

// Channel c is filled with c + 1; inputs are checked for zeros, then scribbled on.
void FakeRender(AEffect* effect, float** inputs, float** outputs, std::int32_t frames, bool add)
{
    g_fake.calls += 'P';
    g_fake.blockFrames.push_back(frames);
    // Asked from inside the render call on purpose: the host should answer 2 here and 1 outside
    // rendering.
    g_fake.levelInProcess =
        g_fake.master(effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
    for (std::int32_t c = 0; c < effect->numInputs; ++c)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            g_fake.inputsWereZero = g_fake.inputsWereZero && inputs[c][i] == 0.0f;
            // Spoils the buffer after checking it. A host that cleared its inputs only once would
            // hand back 5.0 in the next block and turn inputsWereZero false.
            inputs[c][i] = 5.0f;
        }
    }
    for (std::int32_t c = 0; c < effect->numOutputs; ++c)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const auto value = static_cast<float>(c + 1);
            // When adding, the result is right only if the host zeroed the outputs before this
            // block. With a buffer left over from the block before, channel 0 would hold 1 + 1 =
            // 2.
            outputs[c][i] = add ? outputs[c][i] + value : value;
        }
    }
}

void FakeReplacing(AEffect* effect, float** inputs, float** outputs, std::int32_t frames)
{
    FakeRender(effect, inputs, outputs, frames, false);
}

void FakeAccumulating(AEffect* effect, float** inputs, float** outputs, std::int32_t frames)
{
    FakeRender(effect, inputs, outputs, frames, true);
}

// Calls back into the host before any record exists, hence the null effect pointers, and keeps
// both answers. The returned record lives in g_fake, so the host does not own it and it stays
// valid after the host is gone.
AEffect* FakeEntry(audioMasterCallback master)
{
    g_fake.master = master;
    g_fake.versionInEntry = master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    g_fake.rateInEntry = master(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
    AEffect& e = g_fake.effect;
    // The fields are set again on each load, so what one case changed does not reach the next: the
    // magic number spoiled by BadMagicEntry is right again when NoDispatcherEntry runs.
    e.magic = kEffectMagic;
    e.dispatcher = &FakeDispatch;
    e.process = &FakeAccumulating;
    e.processReplacing = &FakeReplacing;
    e.numInputs = 1;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsIsSynth;
    return &e;
}

// Only the flag is taken away. The processReplacing pointer stays set, so the flag alone tells the
// host which of the two render functions to use.
AEffect* AccumulatingEntry(audioMasterCallback master)
{
    AEffect* e = FakeEntry(master);
    e->flags = effFlagsIsSynth;
    return e;
}

AEffect* NullEntry(audioMasterCallback)
{
    return nullptr;
}

AEffect* BadMagicEntry(audioMasterCallback master)
{
    AEffect* e = FakeEntry(master);
    // These are the letters of the valid magic number in reverse byte order. As a number they are
    // 0x50747356, the value the error message has to show.
    e->magic = FourCharToLong('P', 't', 's', 'V');
    return e;
}

AEffect* NoDispatcherEntry(audioMasterCallback master)
{
    AEffect* e = FakeEntry(master);
    e->dispatcher = nullptr;
    return e;
}

class FakeHostTest : public ::testing::Test
{
protected:
    // Also clears the stored callback, so a test has to load an entry before it can use Ask.
    void SetUp() override { g_fake = FakePlugin {}; }

    // Calls the host the way a loaded plug-in would, with its own record. The callback pointer is
    // the one FakeEntry stored, and it is null until an entry that goes through FakeEntry has run.
    std::intptr_t Ask(std::int32_t opcode, std::int32_t index = 0, void* ptr = nullptr,
                      float opt = 0.0f)
    {
        return g_fake.master(&g_fake.effect, opcode, index, 0, ptr, opt);
    }
};

// A host that never loaded anything must answer every call without touching memory.
void ExpectInert(PluginHost& host)
{
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(host.effect(), nullptr);
    EXPECT_EQ(host.dispatch(effGetVstVersion), 0);
    EXPECT_EQ(host.getParameter(0), 0.0f);
    host.setParameter(0, 0.5f);
    EXPECT_EQ(host.effectName().written, 0u);
    float sample = 0.0f;
    // Two valid pointers, so the calls below are refused for want of a plug-in and not for want of
    // buffers.
    float* outputs[] = {&sample, &sample};
    EXPECT_FALSE(host.processReplacing(nullptr, outputs, 1));
    EXPECT_FALSE(host.process(nullptr, outputs, 1));
    const MidiMessage note = NoteOn(0, 60, 100);
    EXPECT_EQ(host.processEvents({&note, 1}), 0);
    EXPECT_FALSE(Render(host, {}, 16).ok());
}

TEST(HostLoaderTest, LibrariesThatAreNotPluginsGiveAClearError)
{
    const std::string textFile = TempPath("not-elf.so");
    std::ofstream(textFile) << "not a shared object\n";
    struct Case
    {
        const char* name;
        std::string path;
        const char* expected;
    };
    // The cases reach two different stages: the first two fail while the library is being opened,
    // while libm opens normally and fails only in the search for an entry function. Its bare name
    // leaves it to the dynamic linker to find the file.
    const Case cases[] = {
        {"missing file", "/nonexistent/quarvane/none.so", "cannot load"},
        {"text file", textFile, "cannot load"},
        {"library without an entry", "libm.so.6", "not a VST 2 plug-in"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host;
        EXPECT_FALSE(host.load(c.path));
        EXPECT_NE(host.error().find(c.expected), std::string::npos) << host.error();
        EXPECT_NE(host.error().find(c.path), std::string::npos) << host.error();
        // A failed load must leave the host as empty as one that never tried.
        ExpectInert(host);
    }
    std::filesystem::remove(textFile);
}

TEST_F(FakeHostTest, EntriesThatReturnNoUsableRecordGiveAClearError)
{
    struct Case
    {
        const char* name;
        PluginEntryProc entry;
        const char* expected;
    };
    const Case cases[] = {
        {"no entry", nullptr, "no entry function"},
        {"null record", &NullEntry, "no effect record"},
        {"bad magic", &BadMagicEntry, "bad magic number 0x50747356"},
        {"no dispatcher", &NoDispatcherEntry, "no dispatcher"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host;
        EXPECT_FALSE(host.loadEntry(c.entry));
        EXPECT_NE(host.error().find(c.expected), std::string::npos) << host.error();
        ExpectInert(host);
    }
    // A record the host refused is never written to.
    EXPECT_EQ(g_fake.effect.user, nullptr);
}

TEST_F(FakeHostTest, EntrySeesTheVersionAndRateWithoutARecord)
{
    struct Case
    {
        const char* name;
        bool answerVersion;
        std::intptr_t version;
    };
    // The second case hides the version, so the entry has to see 0 and the load must succeed all
    // the same.
    const Case cases[] = {{"normal", true, 2400}, {"version refused", false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostOptions options;
        options.answerVersion = c.answerVersion;
        PluginHost host(options);
        ASSERT_TRUE(host.loadEntry(&FakeEntry)) << host.error();
        EXPECT_EQ(g_fake.versionInEntry, c.version);
        // No rate has been set, so this is the host's default. It must be available while the
        // entry is still running, before the host has a record.
        EXPECT_EQ(g_fake.rateInEntry, 44100);
        EXPECT_EQ(g_fake.effect.user, &host);
    }
    // Outside any load a null record still gets the version.
    EXPECT_EQ(g_fake.master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 2400);
    // The rate belongs to a host, and with a null record outside a load there is none to ask, so
    // the answer is 0. The version does not need a host, and the refusal chosen in the last case
    // does not carry over.
    EXPECT_EQ(g_fake.master(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f), 0);
}

TEST_F(FakeHostTest, CallbackAnswersRateBlockAndScannerOptions)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    host.setSampleRate(48000.0f);
    host.setBlockSize(256);
    EXPECT_EQ(Ask(audioMasterGetSampleRate), 48000);
    EXPECT_EQ(Ask(audioMasterGetBlockSize), 256);
    EXPECT_EQ(Ask(audioMasterVersion), 2400);
    EXPECT_EQ(Ask(audioMasterWantMidi), 1);
    // 1 is the answer outside rendering; the render test sees 2 from within a process call.
    EXPECT_EQ(Ask(audioMasterGetCurrentProcessLevel), 1);
    EXPECT_EQ(Ask(41), 0); // GetDirectory: not answered
    EXPECT_EQ(Ask(9999), 0);

    // The options are changed in place after loading, and the very next callback must follow them.
    host.options().answerRateAndBlock = false;
    EXPECT_EQ(Ask(audioMasterGetSampleRate), 0);
    EXPECT_EQ(Ask(audioMasterGetBlockSize), 0);
    host.options().answerVersion = false;
    EXPECT_EQ(Ask(audioMasterVersion), 0);
}

TEST_F(FakeHostTest, TimeInfoFollowsTheChosenAnswer)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    host.setSampleRate(48000.0f);
    host.setTempo(140.0);
    host.setSamplePosition(96000.0); // 2 s: 140 / 60 * 2 = 4.6667 quarter notes, bar at 4

    // The callback returns an integer, so the address of the time record travels as one and is
    // cast back here.
    const auto* info = reinterpret_cast<const VstTimeInfo*>(Ask(audioMasterGetTime));
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->flags & kVstTempoValid, 0);
    EXPECT_NE(info->flags & kVstPpqPosValid, 0);
    EXPECT_EQ(info->tempo, 140.0);
    EXPECT_EQ(info->sampleRate, 48000.0);
    EXPECT_EQ(info->samplePos, 96000.0);
    // 96000 / 48000 = 2 s, and at 140 beats a minute that is 14/3 quarter notes.
    EXPECT_NEAR(info->ppqPos, 14.0 / 3.0, 1e-12);
    // A 4/4 bar is four quarter notes long, so position 4.67 lies in the second bar, which starts
    // at 4.
    EXPECT_EQ(info->barStartPos, 4.0);
    EXPECT_EQ(info->timeSigNumerator, 4);
    EXPECT_EQ(info->timeSigDenominator, 4);

    host.options().timeInfo = TimeInfoAnswer::NoTempo;
    // The host is asked again after the option changes. NoTempo still yields a record, but with
    // the tempo flag clear and the tempo at 0, whereas Null yields no record.
    info = reinterpret_cast<const VstTimeInfo*>(Ask(audioMasterGetTime));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags & kVstTempoValid, 0);
    EXPECT_EQ(info->tempo, 0.0);

    host.options().timeInfo = TimeInfoAnswer::Null;
    EXPECT_EQ(Ask(audioMasterGetTime), 0);
}

TEST_F(FakeHostTest, CallbackAnswersCanDoAndIdentityStrings)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    struct Case
    {
        const char* what;
        std::intptr_t answer;
    };
    // The name has to match as a whole: one letter too many, as in sendVstEventsX, gives 0, and so
    // does an empty string.
    const Case cases[] = {
        {"sendVstEvents", 1},     {"sendVstMidiEvent", 1},    {"sendVstTimeInfo", 1},
        {"receiveVstEvents", 1},  {"receiveVstMidiEvent", 1}, {"sizeWindow", 1},
        {"startStopProcess", 1},  {"supplyIdle", 1},          {"offline", 1},
        {"openFileSelector", 1},  {"closeFileSelector", 1},   {"receiveVstTimeInfo", 0},
        {"sendVstEventsX", 0},    {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The callback takes a pointer to writable memory, so the literal is copied into a string
        // first.
        std::string what = c.what;
        EXPECT_EQ(Ask(audioMasterCanDo, 0, what.data()), c.answer);
    }
    EXPECT_EQ(Ask(audioMasterCanDo), 0);

    char vendor[64];
    // Filled with x and without a terminator, so the string comparison fails if the host writes
    // the name but not the zero after it.
    std::memset(vendor, 'x', sizeof(vendor));
    EXPECT_EQ(Ask(audioMasterGetVendorString, 0, vendor), 1);
    EXPECT_STREQ(vendor, "Quarvane test host");
    char product[64];
    std::memset(product, 'x', sizeof(product));
    EXPECT_EQ(Ask(audioMasterGetProductString, 0, product), 1);
    EXPECT_STREQ(product, "quarvane-host");
    // Without a buffer the host has to answer 0 and write nothing.
    EXPECT_EQ(Ask(audioMasterGetProductString), 0);
}

TEST_F(FakeHostTest, AutomationIsRecordedInOrderUntilCleared)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    // Index 5 is sent twice with another parameter in between. Both calls must be kept, in order
    // and not merged into the latest value.
    Ask(audioMasterAutomate, 5, nullptr, 0.25f);
    Ask(audioMasterAutomate, 1698, nullptr, 1.0f);
    Ask(audioMasterAutomate, 5, nullptr, 0.0f);
    // This is a copy, so the values checked below do not depend on the host's own list.
    const std::vector<AutomateCall> calls = host.automation();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].index, 5);
    EXPECT_EQ(calls[0].value, 0.25f);
    EXPECT_EQ(calls[1].index, 1698);
    EXPECT_EQ(calls[1].value, 1.0f);
    EXPECT_EQ(calls[2].index, 5);
    EXPECT_EQ(calls[2].value, 0.0f);
    host.clearAutomation();
    EXPECT_TRUE(host.automation().empty());
}

TEST_F(FakeHostTest, StringQueriesShowWhatThePluginWrote)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    struct Case
    {
        std::int32_t index;
        const char* text;
        // Bytes the plug-in wrote, with the terminator counted: 7 for cutoff, 4 for abcd, which
        // has none. An untouched buffer gives 0 and no terminator, which sets it apart from a name
        // that is empty but properly ended.
        std::size_t written;
        bool terminated;
    };
    const Case cases[] = {
        {0, "cutoff", 7, true},
        {1, "abcd", 4, false},
        {2, "", 0, false}, // untouched
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        const HostString name = host.parameterName(c.index);
        EXPECT_EQ(name.text, c.text);
        EXPECT_EQ(name.written, c.written);
        EXPECT_EQ(name.terminated, c.terminated);
    }
}

TEST_F(FakeHostTest, CloseIsSentOnceAndForgetsTheRecord)
{
    {
        PluginHost host;
        ASSERT_TRUE(host.loadEntry(&FakeEntry));
        host.close();
        EXPECT_FALSE(host.loaded());
        // Must be answered by the host itself. If it still reached the plug-in, effGetVstVersion
        // would show up in the opcode list compared at the end.
        EXPECT_EQ(host.dispatch(effGetVstVersion), 0);
    }
    {
        PluginHost host;
        ASSERT_TRUE(host.loadEntry(&FakeEntry));
    }
    // One effClose for each scope: the first host is closed by hand and its destructor must not
    // send a second, the other is closed by its destructor alone.
    const std::vector<std::int32_t> expected = {effClose, effClose};
    EXPECT_EQ(g_fake.opcodes, expected);
}

TEST_F(FakeHostTest, RenderSendsEventsAtTheirBlockAndOffset)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    StartPlugin(host, 1000.0f, 100);
    // The rate and the block size have to be known to the plug-in before effMainsChanged switches
    // it on.
    const std::vector<std::int32_t> start = {effOpen, effSetSampleRate, effSetBlockSize,
                                             effMainsChanged};
    EXPECT_EQ(g_fake.opcodes, start);

    // Out of order on purpose; the last two lie outside the render and are dropped.
    const TimedMidi events[] = {
        {130, NoteOff(0, 60)},
        {0, NoteOn(0, 60, 100)},
        {249, ControlChange(1, 74, 200)},
        {250, NoteOn(0, 61, 100)},
        {-1, NoteOn(0, 62, 100)},
    };
    const RenderResult result = Render(host, events, 250);
    ASSERT_TRUE(result.ok()) << result.error;

    // Each block gets its events before it is rendered. The 250 frames split into 100, 100 and 50.
    EXPECT_EQ(g_fake.calls, "EPEPEP");
    EXPECT_EQ(g_fake.blockFrames, (std::vector<std::int32_t> {100, 100, 50}));
    struct Expected
    {
        int call;
        std::int32_t delta;
        unsigned char bytes[3];
    };
    // Frame 130 is offset 30 in block 1, and frame 249 is offset 49 in block 2. The channel sits
    // in the low half of the status byte, so a control change on channel 1 is 0xB1, and data bytes
    // keep seven bits: 200 & 127 = 72.
    const Expected expected[] = {
        {0, 0, {0x90, 60, 100}},
        {1, 30, {0x80, 60, 64}},
        {2, 49, {0xB1, 74, 200 & 0x7F}},
    };
    ASSERT_EQ(g_fake.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        const CapturedEvent& got = g_fake.events[i];
        EXPECT_EQ(got.call, expected[i].call);
        EXPECT_EQ(got.type, kVstMidiType);
        EXPECT_EQ(got.byteSize, 32);
        EXPECT_EQ(got.deltaFrames, expected[i].delta);
        EXPECT_EQ(std::memcmp(got.bytes, expected[i].bytes, 3), 0);
    }

    EXPECT_EQ(g_fake.levelInProcess, 2);
    EXPECT_TRUE(g_fake.inputsWereZero);
    ASSERT_EQ(result.channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(result.channels[c].size(), 250u);
        for (const float x : result.channels[c])
        {
            // Checked across the block borders and the short last block, so a block copied to the
            // wrong place or left out would show up as a wrong value.
            ASSERT_EQ(x, static_cast<float>(c + 1));
        }
    }
    // The position advances by the frames really rendered, 250, and not by three full blocks, 300.
    EXPECT_EQ(host.samplePosition(), 250.0);
}

TEST_F(FakeHostTest, RenderAccumulatesIntoZeroedOutputsWithoutReplacing)
{
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&AccumulatingEntry));
    StartPlugin(host, 1000.0f, 64);
    const RenderResult result = Render(host, {}, 200);
    ASSERT_TRUE(result.ok()) << result.error;
    // 200 frames in blocks of 64 are 64, 64, 64 and 8. There are no events at all, yet
    // processEvents still comes before each render call.
    EXPECT_EQ(g_fake.calls, "EPEPEPEP");
    for (std::size_t c = 0; c < 2; ++c)
    {
        for (const float x : result.channels[c])
        {
            // The plug-in adds to what it finds, so the second block would already give 2 on
            // channel 0 if the host did not zero the outputs each time.
            ASSERT_EQ(x, static_cast<float>(c + 1));
        }
    }
}

TEST_F(FakeHostTest, RenderRefusesRecordsItCannotFeed)
{
    struct Case
    {
        const char* name;
        std::int32_t inputs;
        std::int32_t outputs;
        std::int32_t block;
    };
    // One above kMaxRenderChannels is the first count that must be refused, so these cases sit
    // right at the limit. In each case the other values are acceptable.
    const Case cases[] = {
        {"negative outputs", 0, -1, 64},
        {"too many outputs", 0, kMaxRenderChannels + 1, 64},
        {"too many inputs", kMaxRenderChannels + 1, 2, 64},
        {"zero block", 0, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginHost host;
        ASSERT_TRUE(host.loadEntry(&FakeEntry));
        // Changed after the load, because FakeEntry sets the counts itself and so puts them right
        // again for the next case.
        g_fake.effect.numInputs = c.inputs;
        g_fake.effect.numOutputs = c.outputs;
        host.setBlockSize(c.block);
        g_fake.calls.clear();
        EXPECT_FALSE(Render(host, {}, 100).ok());
        // The refusal has to come before anything is sent: not one processEvents or render call
        // may reach the plug-in.
        EXPECT_EQ(g_fake.calls, "");
    }
}

TEST_F(FakeHostTest, RenderNotesPlaysTheChordAndReleasesIt)
{
    // At 1000 Hz in blocks of 64: the note-off frame, its block and offset, worked out by hand.
    struct Case
    {
        const char* name;
        double seconds;
        double noteSeconds;
        int offCall; // -1: no note-off inside the render
        std::int32_t offDelta;
    };
    // -1 asks for the default length. By hand: 500 = 7 * 64 + 52, 300 = 4 * 64 + 44, 250 = 3 * 64
    // + 58. In the 0.6 s render a release 0.5 s before the end would be frame 100, so the note is
    // held for half the length instead, up to frame 300.
    const Case cases[] = {
        {"default: 0.5 s before the end", 1.0, -1.0, 7, 52},   // frame 500
        {"default on a short render: half", 0.6, -1.0, 4, 44}, // frame 300
        {"given length", 1.0, 0.25, 3, 58},                    // frame 250
        {"release at the first frame", 1.0, 0.0, 0, 0},
        {"release after the end", 1.0, 2.0, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per case, so the events, the opcodes and the effClose
        // of the previous host have to be cleared here.
        g_fake = FakePlugin {};
        PluginHost host;
        ASSERT_TRUE(host.loadEntry(&FakeEntry));
        StartPlugin(host, 1000.0f, 64);
        NoteRender settings;
        settings.program = 3;
        settings.notes = {60, 64};
        settings.velocity = 90;
        settings.seconds = c.seconds;
        settings.noteSeconds = c.noteSeconds;
        const RenderResult result = RenderNotes(host, settings);
        ASSERT_TRUE(result.ok()) << result.error;
        // Adding 0.5 before the cast rounds to the nearest frame, so a product just below a whole
        // number does not lose one.
        EXPECT_EQ(result.channels[0].size(), static_cast<std::size_t>(c.seconds * 1000.0 + 0.5));
        // StartPlugin has sent opcodes 0 to 3, so the program change must be the very next one,
        // ahead of any note.
        EXPECT_EQ(g_fake.opcodes[4], effSetProgram);

        // Two note-ons, and two note-offs unless the release lies beyond the end, in which case
        // they are dropped.
        const std::size_t count = c.offCall < 0 ? 2 : 4;
        ASSERT_EQ(g_fake.events.size(), count);
        for (std::size_t i = 0; i < count; ++i)
        {
            const CapturedEvent& got = g_fake.events[i];
            // The note-ons come first even when the release falls on frame 0 and the four events
            // share one call. The other order would leave the chord sounding.
            const bool on = i < 2;
            EXPECT_EQ(got.call, on ? 0 : c.offCall);
            EXPECT_EQ(got.deltaFrames, on ? 0 : c.offDelta);
            EXPECT_EQ(got.bytes[0], on ? 0x90 : 0x80);
            EXPECT_EQ(got.bytes[1], i % 2 == 0 ? 60 : 64);
            if (on)
            {
                EXPECT_EQ(got.bytes[2], 90);
            }
        }
    }
}

TEST_F(FakeHostTest, RenderNotesPlaysAPhraseWithEachReleaseBeforeTheNextStart)
{
    g_fake = FakePlugin {};
    PluginHost host;
    ASSERT_TRUE(host.loadEntry(&FakeEntry));
    StartPlugin(host, 1000.0f, 64);
    NoteRender settings;
    settings.notes = {60, 64, 67};
    settings.seconds = 0.5;
    // With a step the notes play one after another: 0.1 s at 1000 Hz starts them at frames 0, 100
    // and 200, and each is held until the next one is due.
    settings.stepSeconds = 0.1;
    ASSERT_TRUE(RenderNotes(host, settings).ok());
    // (block, offset, status, note): frames 0, 100, 200 and 300 in blocks of 64, by hand.
    struct Expected
    {
        int call;
        std::int32_t delta;
        int status;
        int note;
    };
    // 100 = 64 + 36, 200 = 3 * 64 + 8, 300 = 4 * 64 + 44. Where a release and a start share a
    // frame the release must come first, or a repeated note would be ended by the release of the
    // one before. The last note ends after its own step, not near the end of the render.
    const Expected expected[] = {
        {0, 0, 0x90, 60}, {1, 36, 0x80, 60}, {1, 36, 0x90, 64},
        {3, 8, 0x80, 64}, {3, 8, 0x90, 67},  {4, 44, 0x80, 67},
    };
    ASSERT_EQ(g_fake.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_fake.events[i].call, expected[i].call);
        EXPECT_EQ(g_fake.events[i].deltaFrames, expected[i].delta);
        EXPECT_EQ(g_fake.events[i].bytes[0], expected[i].status);
        EXPECT_EQ(g_fake.events[i].bytes[1], expected[i].note);
    }
}

TEST(HostLoaderTest, MeasureFindsPeakRmsAndNonFiniteSamples)
{
    const float samples[] = {0.5f, -1.0f, 0.5f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    const ChannelStats stats = Measure(samples);
    // The peak is the largest absolute value, here from -1.0. The infinity must not raise it,
    // since samples that are not finite are only counted.
    EXPECT_EQ(stats.peak, 1.0f);
    // The mean is taken over the four finite samples and not over all six.
    EXPECT_NEAR(stats.rms, std::sqrt(0.625), 1e-12); // (0.25 + 1 + 0.25 + 1) / 4
    EXPECT_EQ(stats.nonFinite, 2u);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, which the size check in the caller catches.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number of up to four bytes, starting with the highest byte and shifting
// the rest in below it. For the rate 48000, or 0xBB80, v goes 0, 0, 0xBB, 0xBB80. The caller must
// make sure that the bytes exist.
std::uint32_t Le(const std::vector<unsigned char>& b, std::size_t at, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
    {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

TEST(HostLoaderTest, WavWriterRoundTripsFloatsWithACorrectHeader)
{
    // Values that a careless writer would change: samples beyond 1.0, a negative zero, numbers
    // below the normal float range and the largest float. Clamping or flushing any of them to zero
    // would fail the comparison at the end.
    const std::vector<std::vector<float>> channels = {
        {0.0f, 1.0f, -1.0f, 1e-38f, 0.25f},
        {-0.5f, 3.0f, -0.0f, 1e-45f, std::numeric_limits<float>::max()},
    };
    const std::string path = TempPath("round.wav");
    std::string error;
    ASSERT_TRUE(WriteWav(path, 48000, channels, error)) << error;

    // Header fields at their fixed offsets: RIFF, fmt (18 bytes), fact, data.
    const std::vector<unsigned char> b = ReadBytes(path);
    ASSERT_EQ(b.size(), 58u + 5 * 2 * 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: the file has 58 + 40 = 98, so the
    // field holds 90.
    EXPECT_EQ(Le(b, 4, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le(b, 16, 4), 18u);
    EXPECT_EQ(Le(b, 20, 2), 3u);         // IEEE float
    EXPECT_EQ(Le(b, 22, 2), 2u);         // channels
    EXPECT_EQ(Le(b, 24, 4), 48000u);     // rate
    EXPECT_EQ(Le(b, 28, 4), 48000u * 8); // bytes per second
    EXPECT_EQ(Le(b, 32, 2), 8u);         // block align
    EXPECT_EQ(Le(b, 34, 2), 32u);        // bits
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
    // The fact chunk counts frames per channel, so it is 5 and not the 10 samples in the file.
    EXPECT_EQ(Le(b, 46, 4), 5u);
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
    EXPECT_EQ(Le(b, 54, 4), 40u);
    // The samples are interleaved: offset 58 is frame 0 left, 62 is frame 0 right and 66 is frame
    // 1 left.
    EXPECT_EQ(Le(b, 58, 4), 0u);          // left 0.0f
    EXPECT_EQ(Le(b, 62, 4), 0xBF000000u); // right -0.5f
    EXPECT_EQ(Le(b, 66, 4), 0x3F800000u); // left 1.0f

    const std::optional<WavData> wav = ReadWav(path, error);
    ASSERT_TRUE(wav) << error;
    EXPECT_EQ(wav->sampleRate, 48000u);
    ASSERT_EQ(wav->channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(wav->channels[c].size(), 5u);
        // Compared as bytes, because -0.0 equals 0.0 as a value and a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::memcmp(wav->channels[c].data(), channels[c].data(), 5 * sizeof(float)), 0);
    }
    std::filesystem::remove(path);
}

TEST(HostLoaderTest, WavReaderScalesPcmAndRefusesOtherFiles)
{
    // A hand-made 16-bit mono file with an odd-sized chunk to skip before the data.
    const unsigned char pcm[] = {
        'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0,
        16, 0,
        'j', 'u', 'n', 'k', 1, 0, 0, 0, 'x', 0,
        'd', 'a', 't', 'a', 6, 0, 0, 0, 0x00, 0x80, 0x00, 0x40, 0xFF, 0x7F,
    };
    const std::string path = TempPath("pcm.wav");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before ReadWav opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm), sizeof(pcm));
    std::string error;
    const std::optional<WavData> wav = ReadWav(path, error);
    ASSERT_TRUE(wav) << error;
    EXPECT_EQ(wav->sampleRate, 44100u);
    ASSERT_EQ(wav->channels.size(), 1u);
    // Dividing by 32768 takes the lowest 16-bit value to exactly -1 and 16384 to 0.5, while the
    // highest, 32767, stays just below 1. A chunk of odd size is followed by a pad byte that its
    // size does not count; a reader that forgot it would miss the data chunk.
    EXPECT_EQ(wav->channels[0], (std::vector<float> {-1.0f, 0.5f, 32767.0f / 32768.0f}));

    std::ofstream(path) << "not a wav file at all";
    EXPECT_FALSE(ReadWav(path, error));
    EXPECT_FALSE(ReadWav(TempPath("missing.wav"), error));
    // The writer has to refuse an empty channel list, channels of unequal length, a rate of zero
    // and a path whose folder does not exist.
    EXPECT_FALSE(WriteWav(path, 44100, {}, error));
    EXPECT_FALSE(WriteWav(path, 44100, {{0.0f, 1.0f}, {0.0f}}, error));
    EXPECT_FALSE(WriteWav(path, 0, {{0.0f}}, error));
    EXPECT_FALSE(WriteWav("/nonexistent/quarvane/out.wav", 44100, {{0.0f}}, error));
    std::filesystem::remove(path);
}

} // namespace
