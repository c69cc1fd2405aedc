// posix_spawn of the chooser with its output on a non-blocking pipe, polled from idle calls.
#include "platform/ui/filedialog/FileChooser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Finds kdialog or zenity, builds its command line and runs it as a child whose standard output
// arrives through a pipe. Start spawns the child and records its pid and the pipe's read end; Poll
// then drains the pipe and checks for the child's exit without waiting, until it can hand over a
// path. Cancel ends a child that is still running, and the destructor calls it. A positive pid_
// marks a run in progress, and Reset clears it for the next Start.
extern char** environ;

namespace qv::ui
{

namespace
{
// A path is short; more output than this is not a path.
constexpr std::size_t kMaxOutput = 64 * 1024;
// How long a chooser may take to end after SIGTERM before it is killed.
constexpr int kTermWaitSteps = 100;
constexpr long kTermWaitStepNs = 5'000'000;

// Returns the first match in PATH order, or an empty string. Without a colon left, find gives
// npos, so substr takes the whole remainder and the loop ends after testing it.
std::string OnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true)
    {
        const auto colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry, as in "/usr/bin::/opt", stands for the current directory.
        if (dir.empty())
        {
            dir = ".";
        }
        const std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
        if (colon == std::string_view::npos)
        {
            return {};
        }
        rest.remove_prefix(colon + 1);
    }
}

// Compares whole entries, case-sensitively: "ubuntu:KDE" matches on its second entry, "KDE4" does
// not.
bool DesktopIsKde()
{
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    std::string_view rest = desktop ? desktop : "";
    while (!rest.empty())
    {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == "KDE")
        {
            return true;
        }
        if (colon == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return false;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
    {
        return folder + name;
    }
    return folder + "/" + name;
}
}

Chooser FindChooser(std::string* path)
{
    std::string found;
    Chooser chooser = Chooser::None;
    if (DesktopIsKde() && !(found = OnPath("kdialog")).empty())
    {
        chooser = Chooser::Kdialog;
    }
    else if (!(found = OnPath("zenity")).empty())
    {
        chooser = Chooser::Zenity;
    }
    if (path)
    {
        *path = found;
    }
    return chooser;
}

std::vector<std::string> ChooserArguments(Chooser chooser, const FileDialogRequest& request,
                                          std::uint64_t attach)
{
    const bool save = request.Kind == FileDialogKind::Save;
    std::vector<std::string> args;
    if (chooser == Chooser::Zenity)
    {
        args = {"zenity", "--file-selection"};
        if (save)
        {
            args.insert(args.end(), {"--save", "--confirm-overwrite"});
        }
        args.push_back("--title=" + request.Title);
        // With an empty Name, JoinPath leaves a trailing slash, such as "/home/u/", so the value
        // still denotes the folder.
        args.push_back("--filename=" + JoinPath(request.Folder, request.Name));
        if (!request.Pattern.empty())
        {
            args.push_back("--file-filter=" + request.Pattern);
        }
        if (attach != 0)
        {
            args.push_back("--attach=" + std::to_string(attach));
        }
    }
    else if (chooser == Chooser::Kdialog)
    {
        args = {"kdialog", save ? "--getsavefilename" : "--getopenfilename",
                request.Name.empty() ? request.Folder : JoinPath(request.Folder, request.Name)};
        if (!request.Pattern.empty())
        {
            args.push_back(request.Pattern);
        }
        args.push_back("--title");
        args.push_back(request.Title);
        if (attach != 0)
        {
            args.push_back("--attach");
            args.push_back(std::to_string(attach));
        }
    }
    return args;
}

FileChooser::~FileChooser()
{
    Cancel();
}

bool FileChooser::Start(const FileDialogRequest& request, std::uint64_t attach)
{
    if (pid_ > 0)
    {
        return false;
    }
    std::string exe;
    const Chooser chooser = FindChooser(&exe);
    if (chooser == Chooser::None)
    {
        return false;
    }
    std::vector<std::string> args = ChooserArguments(chooser, request, attach);
    std::vector<char*> argv;
    // argv borrows the strings' buffers, so args must stay alive and unchanged until posix_spawn
    // has returned.
    for (std::string& a : args)
    {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both ends out of programs the host starts elsewhere; the copy that dup2 puts
    // on descriptor 1 does not carry the flag and survives into the chooser.
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        return false;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The chooser inherits no other descriptor of the host.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited through exec. With an empty mask and default
    // actions, the SIGTERM sent by Cancel takes effect even if the host blocks or ignores that
    // signal.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    // The parent's write end is closed here as well: while it stayed open, read would never report
    // the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    out_ = fds[0];
    eof_ = false;
    exited_ = false;
    exitKnown_ = false;
    exitZero_ = false;
    output_.clear();
    return true;
}

void FileChooser::Drain()
{
    char buffer[4096];
    while (out_ >= 0 && !eof_)
    {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0)
        {
            // The size is tested before appending, so output_ can pass the limit by up to 4095
            // bytes. Later bytes are still read and dropped, which keeps the chooser from blocking
            // on a full pipe.
            if (output_.size() < kMaxOutput)
            {
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        else if (n == 0)
        {
            eof_ = true;
        }
        else if (errno != EINTR)
        {
            // EAGAIN only means the pipe is empty for now; any other error here is treated as the
            // end of the stream. EINTR does not get here and repeats the read.
            eof_ = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
    }
}

FileDialogPoll FileChooser::Poll()
{
    if (pid_ <= 0)
    {
        return {true, false, {}};
    }
    Drain();
    // Once the child is reaped its pid may be reused, so exited_ stops later polls from asking
    // again.
    if (!exited_)
    {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
        {
            exited_ = true;
            exitKnown_ = true;
            exitZero_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        else if (r < 0 && errno != EINTR)
        {
            // The host's own SIGCHLD handling reaped it: its output decides.
            exited_ = true;
        }
    }
    if (!exited_)
    {
        return {};
    }
    // The chooser may have written its path between the first drain and its exit; this pass picks
    // that up.
    Drain();
    // Without an exit status, only the end of the stream shows that the output is complete, so
    // polling goes on until then.
    if (!exitKnown_ && !eof_)
    {
        return {};
    }
    std::string path = output_.substr(0, output_.find('\n'));
    if (!path.empty() && path.back() == '\r')
    {
        path.pop_back();
    }
    const bool ok = (!exitKnown_ || exitZero_) && !path.empty();
    Reset();
    return {true, ok, ok ? path : std::string()};
}

void FileChooser::Cancel()
{
    if (pid_ <= 0)
    {
        return;
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // 0: still running. Anything else: ended, or reaped by the host, when the pid may already
    // name another process and must not be signalled.
    if (r == 0 && !exited_)
    {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < kTermWaitSteps && r == 0; ++i)
        {
            const timespec step{0, kTermWaitStepNs};
            ::nanosleep(&step, nullptr);
            r = ::waitpid(pid_, &status, WNOHANG);
        }
        if (r == 0)
        {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
    }
    Reset();
}

// Forgets the child without ending or reaping it, so callers settle that first.
void FileChooser::Reset()
{
    if (out_ >= 0)
    {
        ::close(out_);
    }
    pid_ = -1;
    out_ = -1;
    eof_ = false;
    exited_ = false;
    exitKnown_ = false;
    exitZero_ = false;
    output_.clear();
}

}
