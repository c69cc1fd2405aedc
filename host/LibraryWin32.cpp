// The loader's Windows side: LoadLibrary and GetProcAddress.
#include "host/Library.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace qv::host
{

namespace
{

// Loads a DLL with the system's error boxes held back and turns a failure code into one line of
// text. The opening call takes the code and passes it here for wording; lookup and close accept a
// null handle and do nothing with it.
std::string SystemMessage(DWORD code)
{
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
    // the LocalFree below.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message(text != nullptr ? text : "", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
    {
        message.pop_back();
    }
    char number[32];
    std::snprintf(number, sizeof(number), "error %lu", static_cast<unsigned long>(code));
    // Code 126 reads like "The specified module could not be found (error 126)"; without system
    // text only "error 126" remains.
    return message.empty() ? number : message + " (" + number + ")";
}

} // namespace

LibraryHandle OpenLibrary(const std::string& path, std::string& error)
{
    // LoadLibrary wants backslashes in a path.
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    // No message box for a file that is not a DLL: the caller reports the error.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(native.c_str());
    // Read before SetErrorMode, which could replace the thread's last error.
    const DWORD code = GetLastError();
    SetErrorMode(previousMode);
    if (library == nullptr)
    {
        error = SystemMessage(code);
    }
    return reinterpret_cast<LibraryHandle>(library);
}

void* FindSymbol(LibraryHandle library, const char* name)
{
    if (library == nullptr)
    {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library)
{
    if (library != nullptr)
    {
        FreeLibrary(static_cast<HMODULE>(library));
    }
}

} // namespace qv::host
