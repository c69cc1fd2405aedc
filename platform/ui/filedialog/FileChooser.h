// Runs an external file chooser (kdialog or zenity) as a child process that never blocks.
#pragma once

#include "platform/ui/forms/Backend.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::ui
{

enum class Chooser : std::uint8_t
{
    None,
    Zenity,
    Kdialog
};

// kdialog where XDG_CURRENT_DESKTOP names KDE and kdialog is on PATH, else zenity on PATH.
Chooser FindChooser(std::string* path = nullptr);

// The argument list, program name first; attach is the host window id, 0 for none.
std::vector<std::string> ChooserArguments(Chooser chooser, const FileDialogRequest& request,
                                          std::uint64_t attach);

class FileChooser
{
public:
    FileChooser() = default;
    ~FileChooser();
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;

    // False when no chooser is installed, it cannot be started, or one is running already.
    bool Start(const FileDialogRequest& request, std::uint64_t attach);
    bool Running() const { return pid_ > 0; }
    // Reads what the chooser wrote and whether it ended; never waits.
    FileDialogPoll Poll();
    // Ends a running chooser (SIGTERM by its pid) and reaps it.
    void Cancel();
    pid_t Pid() const { return pid_; }

private:
    void Drain();
    void Reset();

    pid_t pid_ = -1;
    int out_ = -1;
    bool eof_ = false;
    bool exited_ = false;
    bool exitKnown_ = false;
    bool exitZero_ = false;
    std::string output_;
};

}
