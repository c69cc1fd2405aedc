// The external chooser through stand-in zenity and kdialog scripts at the head of PATH.
#include "platform/ui/filedialog/FileChooser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qv::ui;
namespace fs = std::filesystem;

namespace
{

// Records its arguments and open descriptors 3..9, optionally waits for a file to appear,
// then answers with QV_TEST_ANSWER or exits with QV_TEST_EXIT.
constexpr const char* kStandIn = R"(#!/bin/sh
printf '%s\n' "$@" > "$QV_TEST_DIR/args"
for fd in 3 4 5 6 7 8 9; do [ -e /proc/self/fd/$fd ] && echo $fd; done > "$QV_TEST_DIR/fds"
if [ -n "$QV_TEST_WAIT" ]; then
    while [ ! -e "$QV_TEST_WAIT" ]; do sleep 0.01; done
fi
[ -n "$QV_TEST_EXIT" ] && exit "$QV_TEST_EXIT"
printf '%s\n' "$QV_TEST_ANSWER"
)";

// Runs FileChooser against a shell script installed as zenity or kdialog in a directory made for
// the test. Environment variables steer the script, so they and Install must come before Start
// launches it. The script writes its arguments and open descriptors to files, then answers or
// exits; the test polls until the chooser is done and reads those files back through Lines. SetUp
// fills one request that the tests alter, and TearDown restores the search path and the desktop
// name.
class FileChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) / (std::string("qv-chooser-") + info->name());
        // Clears what an aborted earlier run may have left, so that old args or fds files are not
        // read as new ones.
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        savedPath = Env("PATH");
        savedDesktop = Env("XDG_CURRENT_DESKTOP");
        // PATH is replaced, not extended, so a chooser installed on the machine is not found and
        // FindChooser sees only what Install puts here.
        setenv("PATH", (dir / "bin").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        setenv("QV_TEST_DIR", dir.c_str(), 1);
        unsetenv("QV_TEST_WAIT");
        unsetenv("QV_TEST_EXIT");
        setenv("QV_TEST_ANSWER", "/home/u/shape.env", 1);
        request.Kind = FileDialogKind::Open;
        request.Title = "Load";
        request.Folder = "/home/u/waves";
        request.Pattern = "*.env";
        request.Name = "shape.env";
    }

    // The QV_TEST_ variables stay behind, but each SetUp sets or clears them again.
    void TearDown() override
    {
        Restore("PATH", savedPath);
        Restore("XDG_CURRENT_DESKTOP", savedDesktop);
        fs::remove_all(dir);
    }

    // Copies the value, since a later setenv may invalidate the pointer from getenv. nullopt keeps
    // an unset variable apart from an empty one, so Restore can unset it again.
    static std::optional<std::string> Env(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
        {
            setenv(name, value->c_str(), 1);
        }
        else
        {
            unsetenv(name);
        }
    }

    void Install(const char* name)
    {
        const fs::path script = dir / "bin" / name;
        // The temporary stream closes at the end of this statement; a script still open for
        // writing could not be executed.
        std::ofstream(script) << kStandIn;
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec);
    }

    // A missing file gives no lines, the same as an empty one.
    std::vector<std::string> Lines(const char* file) const
    {
        std::ifstream in(dir / file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    // Polls as the idle calls do, until the chooser ends; bounded so a broken stand-in
    // fails the test instead of hanging it.
    static FileDialogPoll PollUntilDone(FileChooser& chooser)
    {
        // 4000 rounds of 5 ms bound the wait at about 20 seconds plus the time spent in Poll.
        for (int i = 0; i < 4000; ++i)
        {
            FileDialogPoll p = chooser.Poll();
            if (p.Done)
            {
                return p;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the chooser never ended";
        return {};
    }

    fs::path dir;
    std::optional<std::string> savedPath;
    std::optional<std::string> savedDesktop;
    FileDialogRequest request;
};

TEST_F(FileChooserTest, ZenityGetsItsArgumentsAndTheAnswerIsTheFirstLine)
{
    Install("zenity");
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(request, 1234));
    const FileDialogPoll p = PollUntilDone(chooser);
    EXPECT_TRUE(p.Ok);
    EXPECT_EQ(p.Path, "/home/u/shape.env");
    EXPECT_EQ(Lines("args"),
              (std::vector<std::string>{"--file-selection", "--title=Load",
                                        "--filename=/home/u/waves/shape.env",
                                        "--file-filter=*.env", "--attach=1234"}));
    EXPECT_TRUE(Lines("fds").empty());

    // The same chooser starts again once the first run is done. The cleared pattern drops the
    // filter argument, the window 0 drops --attach, and the empty name leaves the folder with its
    // trailing slash.
    request.Kind = FileDialogKind::Save;
    request.Name.clear();
    request.Pattern.clear();
    ASSERT_TRUE(chooser.Start(request, 0));
    PollUntilDone(chooser);
    EXPECT_EQ(Lines("args"),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                        "--title=Load", "--filename=/home/u/waves/"}));
}

TEST_F(FileChooserTest, KdialogOnlyUnderKde)
{
    Install("kdialog");
    FileChooser chooser;
    EXPECT_FALSE(chooser.Start(request, 77));   // not KDE, and no zenity
    // From here both scripts are installed, so the desktop name alone decides between them.
    Install("zenity");
    // The variable is a colon-separated list, and KDE counts even when it is not the first entry.
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE", 1);
    EXPECT_EQ(FindChooser(), Chooser::Kdialog);
    ASSERT_TRUE(chooser.Start(request, 77));
    EXPECT_TRUE(PollUntilDone(chooser).Ok);
    EXPECT_EQ(Lines("args"), (std::vector<std::string>{"--getopenfilename",
                                                       "/home/u/waves/shape.env", "*.env",
                                                       "--title", "Load", "--attach", "77"}));
    request.Kind = FileDialogKind::Save;
    ASSERT_TRUE(chooser.Start(request, 0));
    PollUntilDone(chooser);
    EXPECT_EQ(Lines("args").front(), "--getsavefilename");
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    EXPECT_EQ(FindChooser(), Chooser::Zenity);
}

TEST_F(FileChooserTest, CancelAndNoChooserGiveNoPath)
{
    FileChooser chooser;
    EXPECT_EQ(FindChooser(), Chooser::None);
    EXPECT_FALSE(chooser.Start(request, 0));

    Install("zenity");
    // The script exits with 1 before printing, which is how a cancel looks to the chooser.
    setenv("QV_TEST_EXIT", "1", 1);
    ASSERT_TRUE(chooser.Start(request, 0));
    FileDialogPoll p = PollUntilDone(chooser);
    EXPECT_FALSE(p.Ok);
    EXPECT_TRUE(p.Path.empty());

    unsetenv("QV_TEST_EXIT");
    // Now the script exits with 0 but prints only a newline; an empty first line must count as no
    // answer too.
    setenv("QV_TEST_ANSWER", "", 1);
    ASSERT_TRUE(chooser.Start(request, 0));
    EXPECT_FALSE(PollUntilDone(chooser).Ok);
}

TEST_F(FileChooserTest, PollReturnsWhileTheChooserIsOpen)
{
    Install("zenity");
    const fs::path go = dir / "go";
    // The script loops until this file exists, which holds the chooser open for as long as the
    // test needs.
    setenv("QV_TEST_WAIT", go.c_str(), 1);
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(request, 0));
    EXPECT_FALSE(chooser.Start(request, 0));   // one at a time
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE(chooser.Poll().Done);
    }
    // Opening the stream creates the file, and that alone releases the script.
    std::ofstream(go) << "";
    EXPECT_TRUE(PollUntilDone(chooser).Ok);
    EXPECT_FALSE(chooser.Running());
}

TEST_F(FileChooserTest, AChildReapedByTheHostStillAnswers)
{
    Install("zenity");
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(request, 0));
    int status = 0;
    // Once this wait has collected the child, no later waitpid can get its exit status, so Poll
    // has to settle the result from the output alone.
    ASSERT_EQ(waitpid(chooser.Pid(), &status, 0), chooser.Pid());   // the host's SIGCHLD handler
    const FileDialogPoll p = PollUntilDone(chooser);
    EXPECT_TRUE(p.Ok);
    EXPECT_EQ(p.Path, "/home/u/shape.env");
}

TEST_F(FileChooserTest, DestructionEndsTheChild)
{
    Install("zenity");
    // No one creates this file, so the script would not end by itself and only the destructor can
    // stop it.
    setenv("QV_TEST_WAIT", (dir / "never").c_str(), 1);
    pid_t pid = -1;
    {
        FileChooser chooser;
        ASSERT_TRUE(chooser.Start(request, 0));
        pid = chooser.Pid();
        // Signal 0 delivers nothing and only checks that the process exists.
        EXPECT_EQ(kill(pid, 0), 0);
    }
    // Reaped: the pid no longer names a process of ours.
    EXPECT_EQ(kill(pid, 0), -1);
    // kill still succeeds on a child that has ended but was not waited for, so ESRCH shows that
    // the destructor also reaped it.
    EXPECT_EQ(errno, ESRCH);
    int status = 0;
    // With the child already reaped there is nothing to wait for, hence -1. WNOHANG keeps the test
    // from blocking if it were still running.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
}

TEST_F(FileChooserTest, TheChildInheritsNoOtherDescriptor)
{
    Install("zenity");
    const int fd = open("/dev/null", O_RDONLY);   // inheritable: no close-on-exec
    // F_DUPFD returns the lowest free descriptor from 5 up and leaves close-on-exec off, so the
    // copy would pass to a child unless the chooser closes it.
    const int leaked = fcntl(fd, F_DUPFD, 5);
    close(fd);
    ASSERT_GE(leaked, 5);
    // The script looks only at descriptors 3 to 9, so a higher number would go unnoticed and prove
    // nothing.
    ASSERT_LE(leaked, 9);
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(request, 0));
    PollUntilDone(chooser);
    EXPECT_TRUE(Lines("fds").empty());
    close(leaked);
}

}
