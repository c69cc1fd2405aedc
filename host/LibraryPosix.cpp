// The loader's POSIX side: dlopen and dlsym.
#include "host/Library.h"

#include <dlfcn.h>

namespace qv::host
{

// Turns a failed dlopen into null plus dlerror's text, and lets the lookup and close calls accept
// a null handle.
LibraryHandle OpenLibrary(const std::string& path, std::string& error)
{
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, not at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* why = dlerror();
        error = why != nullptr ? why : "unknown error";
    }
    return library;
}

void* FindSymbol(LibraryHandle library, const char* name)
{
    return library != nullptr ? dlsym(library, name) : nullptr;
}

void CloseLibrary(LibraryHandle library)
{
    if (library != nullptr)
    {
        dlclose(library);
    }
}

} // namespace qv::host
