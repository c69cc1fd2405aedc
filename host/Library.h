// Loading a plug-in library and finding its entry: dlopen on POSIX, LoadLibrary on Windows.
#pragma once

#include <string>

namespace qv::host
{

// An opaque handle; null when nothing is loaded.
using LibraryHandle = void*;

// The library, or null with error set to the system's reason.
LibraryHandle OpenLibrary(const std::string& path, std::string& error);
// The exported function's address, or null.
void* FindSymbol(LibraryHandle library, const char* name);
void CloseLibrary(LibraryHandle library);

} // namespace qv::host
