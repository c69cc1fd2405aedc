// The backend for Windows hosts: the editor surface as a child of the host's HWND, drawn with GDI.
#pragma once

#include "platform/ui/forms/Backend.h"

#include <memory>

namespace qv::ui
{

// Windows, popups and the file dialog belong to the thread that opens the surface: the host's
// window thread, whose message loop delivers their messages. A bad parent handle leaves the form
// without a surface.
std::unique_ptr<Backend> MakeWin32Backend();

}
