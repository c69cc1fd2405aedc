// What a host learns of the plug-in when it loads it.
#include "PluginFixture.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

using qv::host::HostOptions;
using qv::host::PluginHost;

// A host may refuse to state its VST version, and the load must then fail as a whole: it reports
// false and leaves no effect record behind, rather than a half-usable one.
TEST(PluginEntry, HostThatAnswersVersionZeroGetsNoRecord)
{
    HostOptions options;
    // With this option off the host gives no version in reply to the plug-in's question, which the
    // plug-in takes as a reason to return nothing.
    options.answerVersion = false;
    PluginHost host(options);
    EXPECT_FALSE(host.load(QV_PLUGIN_PATH));
    EXPECT_EQ(host.effect(), nullptr);
}

TEST(PluginEntry, LibraryExportsOnlyTheTwoEntryNames)
{
    // nm lists the dynamic symbols that the library itself defines, so imported ones do not count.
    // The test needs nm on the path of the shell that popen starts.
    const std::string command = std::string("nm -D --defined-only ") + QV_PLUGIN_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        // Each width in the format is one less than its array, leaving room for the terminator: 63
        // characters go into 64 bytes. Lines without an address, a type and a name are skipped.
        char address[64], type[8], name[256];
        if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3)
        {
            names.insert(name);
        }
    }
    // The exit status has to be zero, so a failed nm run is reported as such and not as a wrong
    // set of names.
    ASSERT_EQ(pclose(pipe), 0);
    // Comparing whole sets makes an additional export fail just as a missing one does, while the
    // order in which nm prints them has no effect.
    EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"}));
}

TEST_F(PluginFixture, RecordDescribesASynthWithEditor)
{
    const AEffect* effect = host.effect();
    // These fields are read straight from the record that the entry point returned, without going
    // through the dispatcher.
    EXPECT_EQ(effect->magic, 0x56737450);
    // has editor, can mono, can replace, is synth
    EXPECT_EQ(effect->flags, 0x1 | 0x8 | 0x10 | 0x100);
    // The four characters are packed with the first in the highest byte: 0x51, 0x76, 0x6E and 0x32
    // give 0x51766E32. Hosts identify a plug-in by this number, so changing it breaks saved
    // projects.
    EXPECT_EQ(effect->uniqueID, ('Q' << 24) | ('v' << 16) | ('n' << 8) | '2');
    EXPECT_EQ(effect->numPrograms, 16);
    EXPECT_EQ(effect->numParams, 1699);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->initialDelay, 0);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->process, nullptr);
}

TEST_F(PluginFixture, NamesVersionsAndCategory)
{
    EXPECT_EQ(host.effectName().text, "QuarvaneDemoV2.3");
    EXPECT_EQ(host.effectName().result, 1);
    EXPECT_EQ(host.vendorString().text, "Tollmark");
    EXPECT_EQ(host.productString().text, "QuarvaneDemoV2.3");
    EXPECT_EQ(host.vendorVersion(), 1);
    EXPECT_EQ(host.vstVersion(), 2200);
    EXPECT_EQ(host.plugCategory(), 2);
}

TEST_F(PluginFixture, CanDoAnswersOnlyItsTwoEventCapabilities)
{
    struct Case
    {
        const char* text;
        std::intptr_t expected;
    };
    // Matching is exact and case-sensitive: a capital first letter or one additional "s" turns a 1
    // into -1. Everything unsupported, the empty string included, gets -1 and not 0.
    const Case cases[] = {
        {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1}, {"ReceiveVstEvents", -1},
        {"receiveVstMidiEvents", -1}, {"receiveVstTimeInfo", -1}, {"bypass", -1},
        {"sendVstMidiEvent", -1},    {"", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host.canDo(c.text), c.expected);
    }
}

TEST_F(PluginFixture, OutputPropertiesLabelBothOutputsAndNothingElse)
{
    for (int index = 0; index < 2; ++index)
    {
        VstPinProperties props{};
        EXPECT_EQ(host.outputProperties(index, props), 1);
        // Labels count from one while indexes count from zero, so index 0 reads "QuarvaneDemoV2.3
        // 1".
        EXPECT_STREQ(props.label, ("QuarvaneDemoV2.3 " + std::to_string(index + 1)).c_str());
        EXPECT_EQ(props.flags, 3);
    }
    for (int index : {2, 3, -1, 1 << 30})
    {
        SCOPED_TRACE(index);
        VstPinProperties props{};
        // A known byte pattern fills the structure first, so that a write to a refused index shows
        // up in the byte comparison below even if it only stored zeros.
        std::memset(&props, 0x5A, sizeof(props));
        VstPinProperties before = props;
        EXPECT_EQ(host.dispatch(qv::vst2::effGetOutputProperties, index, 0, &props), 0);
        EXPECT_EQ(std::memcmp(&props, &before, sizeof(props)), 0);
    }
}

TEST_F(PluginFixture, VuMeterAlwaysReadsZero)
{
    EXPECT_EQ(host.dispatch(qv::vst2::effGetVu), 0);
    float left[64], right[64];
    float* outputs[] = {left, right};
    // A block is rendered between the two readings to show that audio passing through does not
    // move the meter.
    host.processReplacing(nullptr, outputs, 64);
    EXPECT_EQ(host.dispatch(qv::vst2::effGetVu), 0);
}

TEST_F(PluginFixture, UnknownAndChunkOpcodesAnswerZero)
{
    void* chunk = nullptr;
    EXPECT_EQ(host.dispatch(qv::vst2::effGetChunk, 0, 0, &chunk), 0);
    EXPECT_EQ(host.dispatch(qv::vst2::effSetChunk, 0, 16, &chunk), 0);
    EXPECT_EQ(host.dispatch(qv::vst2::effGetTailSize), 0);
    // The opcodes include a negative one and the largest 32-bit value, so a dispatcher that used
    // the opcode as a table index unchecked would be caught. The other arguments are nonzero to
    // show that they change nothing.
    for (std::int32_t opcode : {-1, 80, 1000, 0x7fffffff})
    {
        SCOPED_TRACE(opcode);
        EXPECT_EQ(host.dispatch(opcode, 5, 5, nullptr, 1.0f), 0);
    }
}

TEST_F(PluginFixture, StringOpcodesWithANullBufferAreIgnored)
{
    // Each of these opcodes reads or writes through the pointer argument. A missing null check
    // would crash the test process instead of failing the expectation.
    for (std::int32_t opcode :
         {qv::vst2::effGetProgramName, qv::vst2::effSetProgramName, qv::vst2::effGetParamName,
          qv::vst2::effGetParamLabel, qv::vst2::effGetParamDisplay, qv::vst2::effGetEffectName,
          qv::vst2::effGetVendorString, qv::vst2::effGetProductString, qv::vst2::effCanDo,
          qv::vst2::effGetProgramNameIndexed, qv::vst2::effGetOutputProperties,
          qv::vst2::effProcessEvents, qv::vst2::effEditGetRect})
    {
        SCOPED_TRACE(opcode);
        EXPECT_EQ(host.dispatch(opcode, 0, 0, nullptr), 0);
    }
}
