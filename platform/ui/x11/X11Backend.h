// The backend for hosts: the editor surface as a child of the host's X window, on xcb.
#pragma once

#include "platform/ui/forms/Backend.h"

#include <memory>

namespace qv::ui
{

// A private connection to DISPLAY per editor. Without a display, or for a bad parent handle
// or an unsupported visual, the form runs without a surface.
std::unique_ptr<Backend> MakeX11Backend();

}
