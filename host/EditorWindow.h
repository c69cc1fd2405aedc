// A window of the host's own on X11 that holds a plug-in's editor, and a virtual X server for
// machines without a display (EditorWindowX11.cpp). On Windows (EditorWindowWin32.cpp) the window
// is a Win32 one, and no server is needed: VirtualDisplay starts nothing.
#pragma once

#include "host/PluginHost.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace qv::host
{

// Xvfb on a free display number, for as long as the object lives.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts the server and points DISPLAY at it; false with error() when it cannot run.
    bool start(int width = 1024, int height = 768);
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// Screen pixels as 0xFFRRGGBB, width per row.
struct Screenshot
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A top-level window on its own connection to DISPLAY, sized from the editor's rectangle, with
// the plug-in's editor opened inside it as a host does.
class EditorWindow
{
public:
    EditorWindow() = default;
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Connects, asks the editor's rectangle, creates and maps the window, then opens the editor
    // in it; false with error() on any failure.
    bool open(PluginHost& host);
    // One editor idle call; the window's own events are drained first.
    void idle(PluginHost& host);
    // Idle calls every intervalMs for ms milliseconds.
    void run(PluginHost& host, int ms, int intervalMs = 10);
    // The window's pixels with the editor inside it.
    bool capture(Screenshot& shot);
    // Where the window's (0, 0) lies on the screen.
    bool origin(int& x, int& y);
    void closeEditor(PluginHost& host);
    // As a host that destroys its window before it closes the editor.
    void destroyWindow();

    std::uint32_t windowId() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }
    xcb_connection_t* connection() const { return conn_; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string message);
    // Checks that the plug-in has an editor and takes its size from the rectangle it answers.
    bool askSize(PluginHost& host);

    xcb_connection_t* conn_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t window_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool editorOpen_ = false;
    std::string error_;
};

} // namespace qv::host
