// The host's editor window: the parts that do not depend on the window system.
#include "host/EditorWindow.h"

#include <chrono>
#include <thread>

namespace qv::host
{

// Holds the part of an editor session that needs no window calls: the size query that both open()
// functions make first, the timed idle loop and the close call. A failure leaves its text in
// error_ and comes back as false, so callers can return fail(...) directly.
bool EditorWindow::fail(std::string message)
{
    error_ = std::move(message);
    return false;
}

bool EditorWindow::askSize(PluginHost& host)
{
    if (host.effect() == nullptr || (host.effect()->flags & qv::vst2::effFlagsHasEditor) == 0)
    {
        return fail("the plug-in has no editor");
    }
    ERect* rect = nullptr;
    host.dispatch(qv::vst2::effEditGetRect, 0, 0, &rect);
    width_ = rect != nullptr ? rect->right - rect->left : 0;
    height_ = rect != nullptr ? rect->bottom - rect->top : 0;
    if (width_ <= 0 || height_ <= 0)
    {
        return fail("the editor gives no size");
    }
    return true;
}

void EditorWindow::run(PluginHost& host, int ms, int intervalMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The time is tested after the body, so even ms of 0 gives the editor one idle call.
    do
    {
        idle(host);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    } while (std::chrono::steady_clock::now() < end);
}

void EditorWindow::closeEditor(PluginHost& host)
{
    // The flag drops with the first close, so a repeated call sends nothing.
    if (editorOpen_)
    {
        host.dispatch(qv::vst2::effEditClose);
        editorOpen_ = false;
    }
}

} // namespace qv::host
