// The host's own X11 window for a plug-in's editor, and the virtual server behind it.
#include "host/EditorWindow.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

// Starts an Xvfb server on request and runs the editor's host window over an xcb connection.
// start() reads the display number from a pipe and exports it as DISPLAY, so it must come before
// anything that connects by that variable. open() connects there, maps a window of the editor's
// size and hands its id to the plug-in; idle() and capture() use the same connection. The server
// lives until its VirtualDisplay is destroyed.
extern char** environ;

namespace qv::host
{

namespace
{

constexpr int kXvfbStartMs = 10000;

// Xcb replies come from malloc and belong to the caller, hence std::free as the deleter. A null
// reply is fine, since unique_ptr then frees nothing.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> Take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

} // namespace

VirtualDisplay::~VirtualDisplay()
{
    // Without a server pid_ is -1, and kill(-1, ...) would signal every process the user may
    // signal.
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting collects the child's exit status, so no zombie is left behind.
        waitpid(pid_, &status, 0);
    }
}

bool VirtualDisplay::start(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        error_ = "cannot make a pipe for Xvfb";
        return false;
    }
    // Only the read end closes on exec. The write end must stay open in the child under the number
    // passed after -displayfd.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Xvfb writes the display number it chose to this descriptor once it accepts clients.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr,
                                     const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read() would see no end of file when Xvfb
    // exits without writing.
    close(fds[1]);
    if (spawned != 0)
    {
        pid_ = -1;
        close(fds[0]);
        error_ = "there is no DISPLAY and Xvfb cannot run (Debian's xvfb package provides it)";
        return false;
    }

    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may come in pieces, such as "9" and then "9\n", so reading goes on to the
    // newline. End of file, or 10000 ms without data, ends the loop early; the limit holds for
    // each wait, not for their sum.
    while (number.find('\n') == std::string::npos && poll(&p, 1, kXvfbStartMs) > 0)
    {
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0)
        {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
    {
        number.pop_back();
    }
    // However the loop ended, only plain digits count as a start. On failure pid_ stays set, so
    // the destructor still ends the child.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    {
        error_ = "Xvfb did not start";
        return false;
    }
    display_ = ":" + number;
    // The last argument allows overwriting, which matters when DISPLAY exists but is empty.
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

// Closing the connection makes the server free the window too, so no destroy request comes first.
EditorWindow::~EditorWindow()
{
    if (conn_ != nullptr)
    {
        xcb_disconnect(conn_);
    }
}

bool EditorWindow::open(PluginHost& host)
{
    if (!askSize(host))
    {
        return false;
    }
    conn_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so its error state is tested instead of
    // null. The destructor disconnects it in either case.
    if (xcb_connection_has_error(conn_))
    {
        return fail("cannot connect to the X display");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;

    window_ = xcb_generate_id(conn_);
    // The values must follow the order of the mask bits: back pixel first, then event mask.
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0,
                      static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = "quarvane-host editor";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                        title.data());
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // The window exists on the server before the plug-in's own connection asks about it.
    Take(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window_), nullptr));

    host.dispatch(qv::vst2::effEditOpen, 0, 0,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_)));
    editorOpen_ = true;
    return true;
}

void EditorWindow::idle(PluginHost& host)
{
    if (conn_ != nullptr)
    {
        // The events are only discarded, which keeps the queue from growing while the editor runs.
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_))
        {
            std::free(event);
        }
    }
    if (editorOpen_)
    {
        host.dispatch(qv::vst2::effEditIdle);
    }
}

bool EditorWindow::capture(Screenshot& shot)
{
    if (conn_ == nullptr || window_ == 0)
    {
        return fail("no window to capture");
    }
    // The image of a window takes in its visible children, and so the editor; ~0u asks for all
    // planes.
    auto image = Take(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0,
                      static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_),
                      ~0u),
        nullptr));
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    // Each pixel must have four bytes, so 100 x 50 needs 20000. A 16-bit or packed 24-bit image is
    // shorter and is refused.
    if (!image || xcb_get_image_data_length(image.get()) < static_cast<int>(count * 4))
    {
        return fail("the server gives no 32-bit image of the window");
    }
    // Z pixmap rows of 32-bit little-endian pixels: blue, green, red, unused.
    const std::uint8_t* d = xcb_get_image_data(image.get());
    shot.width = width_;
    shot.height = height_;
    shot.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Bytes 30 20 10 00 (hex) become 0xFF102030; the fourth byte is ignored.
        shot.pixels[i] = 0xFF000000u | (std::uint32_t{d[4 * i + 2]} << 16) |
                         (std::uint32_t{d[4 * i + 1]} << 8) | d[4 * i];
    }
    return true;
}

bool EditorWindow::origin(int& x, int& y)
{
    auto reply = Take(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, window_, root_, 0, 0), nullptr));
    // After destroyWindow() the id is 0, the server answers with an error and the reply is null.
    if (!reply)
    {
        return false;
    }
    x = reply->dst_x;
    y = reply->dst_y;
    return true;
}

void EditorWindow::destroyWindow()
{
    if (conn_ != nullptr && window_ != 0)
    {
        xcb_destroy_window(conn_, window_);
        // Unflushed, the request could stay in the client's buffer, and the editor would go on
        // with its parent in place.
        xcb_flush(conn_);
        window_ = 0;
    }
}

} // namespace qv::host
