// Programs as a host sees them: names, switching and their bounds.
#include "PluginFixture.h"

#include <string>

TEST_F(PluginFixture, ProgramIndexAndItsBounds)
{
    EXPECT_EQ(host.getProgram(), 0);
    host.setProgram(7);
    EXPECT_EQ(host.getProgram(), 7);
    // 16 is the first number past the last program, 15. Starting from program 7 shows that a bad
    // number is ignored, and neither clamped to an end nor turned into 0.
    for (int bad : {16, 17, -1, 1 << 30})
    {
        SCOPED_TRACE(bad);
        host.setProgram(bad);
        EXPECT_EQ(host.getProgram(), 7);
        const auto name = host.programNameIndexed(bad);
        EXPECT_EQ(name.result, 0);
        // A refused index leaves the host's buffer untouched, without even a terminator.
        EXPECT_EQ(name.written, 0u);
    }
}

TEST_F(PluginFixture, NamesSetByTheHostAreKeptAndBoundedForIt)
{
    host.setProgram(2);
    host.setProgramName("Solo");
    EXPECT_EQ(host.programName().text, "Solo");
    EXPECT_EQ(host.programNameIndexed(2).text, "Solo");

    // 23 characters and the terminator is what a host's buffer holds.
    const std::string longName(80, 'x');
    // The 80 characters are cut to 23, which with the terminator fill the 24 bytes exactly. Both
    // ways of reading the name must respect that bound.
    host.setProgramName(longName);
    const auto name = host.programName();
    EXPECT_EQ(name.text, std::string(23, 'x'));
    EXPECT_TRUE(name.terminated);
    EXPECT_LE(name.written, 24u);
    const auto indexed = host.programNameIndexed(2);
    EXPECT_EQ(indexed.text, std::string(23, 'x'));
    EXPECT_LE(indexed.written, 24u);

    // The long name belongs to program 2 alone, so moving to the next one must show a different
    // name.
    host.setProgram(3);
    EXPECT_NE(host.programName().text, std::string(23, 'x'));
}

TEST_F(PluginFixture, ProgramNameIndexedIgnoresTheCategory)
{
    // The same index is asked for under three categories, one of them negative, and each must
    // succeed with a name.
    for (std::intptr_t category : {-1, 0, 3})
    {
        SCOPED_TRACE(category);
        const auto name = host.programNameIndexed(5, category);
        EXPECT_EQ(name.result, 1);
        EXPECT_FALSE(name.text.empty());
    }
}
