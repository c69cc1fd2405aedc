// Runs the built quarvane-host as a shell would and collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qv::host::test
{

enum class Output
{
    Both,
    StdoutOnly, // long listings: a plug-in's own messages could land inside a line
};

enum class Leaks
{
    Checked,
    Ignored, // for amsynth, which the command-line host unloads before the leak check
};

struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

inline CommandResult RunHost(const std::string& args, Output output = Output::Both,
                             Leaks leaks = Leaks::Checked)
{
    // Later sanitizer options override earlier ones; other builds ignore the variable.
    const std::string env =
        leaks == Leaks::Ignored ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " : "";
    const std::string command = env + "'" + QV_HOST_EXE + "' " + args
        + (output == Output::Both ? " 2>&1" : " 2>/dev/null");
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return result;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qv::host::test
