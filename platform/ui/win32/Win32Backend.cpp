// Win32 backend: child and popup windows of a window class of our own, pixels blitted with GDI,
// events queued by the window procedure, the system's file dialogs on a thread of their own.
#include "platform/ui/win32/Win32Backend.h"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace qv::ui
{

namespace
{

// Events wait here until the form's next idle; moves beyond the last are merged into it.
constexpr std::size_t kMaxQueuedEvents = 256;
// The largest side whose coordinates still fit the signed 16-bit values PointOf reads. Window
// sizes are clamped between 1 and this, so a zero or negative size becomes 1.
constexpr int kMaxSide = 32767;
constexpr DWORD kPathCapacity = 32768;

// Ties the id handed to the form to its window. Ids start at 1 and count up for the life of the
// backend, so the id of a closed popup does not come to mean a newer one.
struct Popup
{
    int id = 0;
    HWND window = nullptr;
};

// Looks up the module that contains this function's own address. In a DLL that is the DLL and not
// the host's executable, which matters because the window class is registered under this handle.
// The reference count stays as it is, so the lookup does not keep the module loaded.
HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

ShiftState ShiftOf(WPARAM keys)
{
    ShiftState s = 0;
    s |= (keys & MK_SHIFT) ? kShiftKey : 0;
    // Mouse messages carry Shift, Ctrl and the buttons in wParam but not Alt, so Alt is read from
    // the thread's key state.
    s |= GetKeyState(VK_MENU) < 0 ? kAltKey : 0;
    s |= (keys & MK_CONTROL) ? kCtrlKey : 0;
    s |= (keys & MK_LBUTTON) ? kLeftHeld : 0;
    s |= (keys & MK_RBUTTON) ? kRightHeld : 0;
    s |= (keys & MK_MBUTTON) ? kMiddleHeld : 0;
    return s;
}

// Client coordinates are signed 16-bit values: negative left of or above a captured window.
Point PointOf(LPARAM lParam)
{
    // The cast to short restores the sign: a low word of 0xFFFB is -5, not 65531.
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

// The mouse messages and the events they become; other buttons and the wheel are ignored.
struct MouseMessage
{
    UINT message;
    EventKind kind;
    MouseButton button;
};

// The button in the move row is only a filler; QueueMouse changes held bits for presses and
// releases alone.
constexpr MouseMessage kMouseMessages[] = {
    {WM_LBUTTONDOWN, EventKind::Press, MouseButton::Left},
    {WM_RBUTTONDOWN, EventKind::Press, MouseButton::Right},
    {WM_MBUTTONDOWN, EventKind::Press, MouseButton::Middle},
    {WM_LBUTTONUP, EventKind::Release, MouseButton::Left},
    {WM_RBUTTONUP, EventKind::Release, MouseButton::Right},
    {WM_MBUTTONUP, EventKind::Release, MouseButton::Middle},
    {WM_MOUSEMOVE, EventKind::Move, MouseButton::Left},
};

bool IsWindowHandle(std::uintptr_t handle)
{
    return handle != 0 && IsWindow(reinterpret_cast<HWND>(handle));
}

// The window procedure turns messages into queued events and NextEvent hands them out, both on the
// thread that owns the windows. Each window stores this object's address, so the object must stay
// in place until Close has destroyed them. The dialog thread touches only the dialog members, and
// its result may be read once dialogDone_ is seen true.
class Win32Backend final : public Backend
{
public:
    // Close may have run already; a second run finds no thread, windows or class left and does
    // nothing.
    ~Win32Backend() override { Close(); }

    bool OpenSurface(std::uintptr_t parent, int width, int height) override;
    bool HasSurface() const override { return window_ != nullptr && !lost_; }
    void MoveSurface(int left, int top, int width, int height) override;
    void ShowSurface(bool visible) override;
    bool Reparent(std::uintptr_t parent) override;
    void Present(const std::uint32_t* pixels, int stride, const Rect& area) override;
    Point SurfaceOrigin() override;
    Point ScreenSize() override;
    int OpenPopup(int screenX, int screenY, int width, int height) override;
    void PresentPopup(int popup, const std::uint32_t* pixels, int width, int height) override;
    void ClosePopup(int popup) override;
    bool GrabPointer(int popup) override;
    void ReleaseGrab() override;
    bool NextEvent(BackendEvent& event) override;
    std::int64_t NowMs() override { return static_cast<std::int64_t>(GetTickCount64()); }
    bool StartFileDialog(const FileDialogRequest& request) override;
    FileDialogPoll PollFileDialog() override;
    void CancelFileDialog() override;
    void Close() override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static UINT_PTR CALLBACK DialogHook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool RegisterWindowClass();
    HWND Create(DWORD exStyle, DWORD style, int x, int y, int width, int height, HWND parent);
    void Destroy(HWND window);
    int SurfaceOf(HWND window) const;
    HWND PopupWindow(int id) const;
    void Blit(HWND window, const std::uint32_t* pixels, int stride, const Rect& area);
    void Queue(const BackendEvent& event);
    void QueueMouse(HWND window, EventKind kind, MouseButton button, WPARAM wParam, LPARAM lParam);
    void RunDialog(FileDialogRequest request, HWND owner);
    void JoinDialog();

    HINSTANCE module_ = ThisModule();
    std::string className_;
    bool registered_ = false;
    HWND window_ = nullptr;
    // When this is set, window_ still holds the old handle value, so code that destroys the
    // surface has to test this flag as well as null.
    bool lost_ = false;
    // Set while we destroy a window ourselves, so that it is not reported as lost.
    bool destroying_ = false;
    std::vector<Popup> popups_;
    int nextPopup_ = 1;
    std::deque<BackendEvent> events_;

    std::thread dialogThread_;
    // Set last by the dialog thread with release order. A reader that loads true with acquire
    // order also sees the final dialogOk_ and dialogPath_, which are not atomic themselves.
    std::atomic<bool> dialogDone_ {false};
    std::atomic<HWND> dialogWindow_ {nullptr};
    bool dialogOk_ = false;
    std::string dialogPath_;
};

// Each backend registers a class of its own name: a DLL's classes outlive its unloading, and a
// class left behind would point into the unloaded image.
bool Win32Backend::RegisterWindowClass()
{
    if (registered_)
    {
        return true;
    }
    // Shared by the backends of this module; together with the module address in the name it keeps
    // two backends, or two loaded modules, from registering the same class name.
    static std::atomic<unsigned> counter {0};
    char name[64];
    std::snprintf(name, sizeof(name), "QuarvaneEditor.%p.%u", static_cast<void*>(module_),
                  counter.fetch_add(1));
    WNDCLASSEXA windowClass {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &Win32Backend::WindowProc;
    windowClass.hInstance = module_;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // No background brush: nothing flickers to a fill colour before we present.
    windowClass.lpszClassName = name;
    if (RegisterClassExA(&windowClass) == 0)
    {
        return false;
    }
    className_ = name;
    registered_ = true;
    return true;
}

HWND Win32Backend::Create(DWORD exStyle, DWORD style, int x, int y, int width, int height,
                          HWND parent)
{
    // The class is registered on the first window, so a backend that never opens one leaves
    // nothing registered.
    if (!RegisterWindowClass())
    {
        return nullptr;
    }
    // The last argument, this, comes back to WindowProc in WM_NCCREATE, which is how a window
    // finds its backend.
    return CreateWindowExA(exStyle, className_.c_str(), "", style, x, y,
                           std::clamp(width, 1, kMaxSide), std::clamp(height, 1, kMaxSide), parent,
                           nullptr, module_, this);
}

void Win32Backend::Destroy(HWND window)
{
    if (window != nullptr && IsWindow(window))
    {
        // DestroyWindow sends WM_DESTROY before it returns, so the flag covers exactly the
        // messages this call causes.
        destroying_ = true;
        DestroyWindow(window);
        destroying_ = false;
    }
}

LRESULT CALLBACK Win32Backend::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // lParam points to the creation data only in this message. Messages that arrive before it find
    // no stored pointer and get default handling.
    if (message == WM_NCCREATE)
    {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self == nullptr)
    {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // This is a window's last message. The pointer is cleared first, but self was already read, so
    // the message itself is still handled below.
    if (message == WM_NCDESTROY)
    {
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    }
    return self->Handle(window, message, wParam, lParam);
}

LRESULT Win32Backend::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_PAINT:
    {
        PAINTSTRUCT paint;
        // The Begin and End pair marks the area as painted; without it Windows would keep sending
        // WM_PAINT. Nothing is drawn here: the area goes out as an Expose event, and pixels arrive
        // later through Blit.
        BeginPaint(window, &paint);
        const RECT r = paint.rcPaint;
        EndPaint(window, &paint);
        const int surface = SurfaceOf(window);
        if (surface >= 0 && r.right > r.left && r.bottom > r.top)
        {
            BackendEvent event;
            event.Kind = EventKind::Expose;
            event.Surface = surface;
            event.Area = {r.left, r.top, r.right, r.bottom};
            Queue(event);
        }
        return 0;
    }
    case WM_ERASEBKGND:
        // Nonzero reports the background as erased, so the old pixels stay until new ones are
        // presented.
        return 1;
    case WM_MOUSEACTIVATE:
        // A click into a menu leaves the focus where the host had it.
        return window == window_ ? DefWindowProcA(window, message, wParam, lParam)
                                 : MA_NOACTIVATE;
    case WM_DESTROY:
        if (!destroying_)
        {
            if (window == window_ && !lost_)
            {
                // The host destroyed its window, and ours with it; the form closes the popups.
                lost_ = true;
                BackendEvent event;
                event.Kind = EventKind::Lost;
                Queue(event);
            }
            // A popup destroyed from outside, for example along with its owner, is forgotten here,
            // so a later ClosePopup with its id finds nothing and returns.
            std::erase_if(popups_, [&](const Popup& p) { return p.window == window; });
        }
        return 0;
    default:
        for (const MouseMessage& m : kMouseMessages)
        {
            if (m.message == message)
            {
                QueueMouse(window, m.kind, m.button, wParam, lParam);
                return 0;
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void Win32Backend::QueueMouse(HWND window, EventKind kind, MouseButton button, WPARAM wParam,
                              LPARAM lParam)
{
    const int surface = SurfaceOf(window);
    if (surface < 0)
    {
        return;
    }
    BackendEvent event;
    event.Kind = kind;
    event.Surface = surface;
    event.Button = button;
    event.Shift = ShiftOf(wParam);
    // The shift set is the state after the event, whatever the message carried.
    if (kind == EventKind::Press)
    {
        event.Shift = static_cast<ShiftState>(event.Shift | HeldBit(button));
    }
    else if (kind == EventKind::Release)
    {
        event.Shift = static_cast<ShiftState>(event.Shift & ~HeldBit(button));
    }
    const Point at = PointOf(lParam);
    POINT screen {at.X, at.Y};
    // Converted while the message is handled, so the screen position stays right even if the
    // window moves before the event is taken from the queue.
    ClientToScreen(window, &screen);
    event.X = at.X;
    event.Y = at.Y;
    event.ScreenX = screen.x;
    event.ScreenY = screen.y;
    Queue(event);
}

// Consecutive moves on one surface collapse into the newest: moves to (1,1) and (5,5) leave only
// (5,5), while move, press, move stays three events. At the limit a move that cannot merge is
// dropped, but presses, releases, exposes and losses are still appended, so a button cannot seem
// stuck because the queue was full.
void Win32Backend::Queue(const BackendEvent& event)
{
    if (event.Kind == EventKind::Move && !events_.empty() &&
        events_.back().Kind == EventKind::Move && events_.back().Surface == event.Surface)
    {
        events_.back() = event;
        return;
    }
    if (events_.size() >= kMaxQueuedEvents && event.Kind == EventKind::Move)
    {
        return;
    }
    events_.push_back(event);
}

int Win32Backend::SurfaceOf(HWND window) const
{
    // Both window_ and the argument can be null, the latter when GetCapture finds no capture;
    // without the null test the two would match as the main surface.
    if (window != nullptr && window == window_)
    {
        return kMainSurface;
    }
    for (const Popup& p : popups_)
    {
        if (p.window == window)
        {
            return p.id;
        }
    }
    return -1;
}

HWND Win32Backend::PopupWindow(int id) const
{
    for (const Popup& p : popups_)
    {
        if (p.id == id)
        {
            return p.window;
        }
    }
    return nullptr;
}

// An invalid parent is refused before anything changes, so an existing surface survives that
// failure. After that check the old surface is gone, even if creating the new one fails. The
// window is created without WS_VISIBLE and stays hidden until ShowSurface.
bool Win32Backend::OpenSurface(std::uintptr_t parent, int width, int height)
{
    if (!IsWindowHandle(parent))
    {
        return false;
    }
    if (window_ != nullptr && !lost_)
    {
        Destroy(window_);
    }
    window_ = nullptr;
    HWND window = Create(0, WS_CHILD | WS_CLIPSIBLINGS, 0, 0, width, height,
                         reinterpret_cast<HWND>(parent));
    if (window == nullptr)
    {
        return false;
    }
    // Set only after creation, so messages sent while the window is being created belong to no
    // surface and queue no paint or mouse events.
    window_ = window;
    lost_ = false;
    return true;
}

void Win32Backend::MoveSurface(int left, int top, int width, int height)
{
    if (HasSurface())
    {
        SetWindowPos(window_, nullptr, left, top, std::clamp(width, 1, kMaxSide),
                     std::clamp(height, 1, kMaxSide), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Win32Backend::ShowSurface(bool visible)
{
    if (HasSurface())
    {
        // SW_SHOWNA shows the window without activating it, so the host keeps the focus.
        ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
    }
}

bool Win32Backend::Reparent(std::uintptr_t parent)
{
    if (!HasSurface() || !IsWindowHandle(parent))
    {
        return false;
    }
    // SetParent returns the previous parent, and a child window has one, so null means failure and
    // the surface stays where it was.
    if (SetParent(window_, reinterpret_cast<HWND>(parent)) == nullptr)
    {
        return false;
    }
    // A child's position is relative to its parent, so the surface is put at the new parent's
    // corner and keeps its size.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
    return true;
}

// A top-down 32-bit DIB whose first row is the area's first: 0xFFRRGGBB in memory is the
// B, G, R, x byte order GDI reads.
void Win32Backend::Blit(HWND window, const std::uint32_t* pixels, int stride, const Rect& area)
{
    // An area outside the row width is refused whole, not clipped. The bottom is not compared with
    // anything, so the caller must supply rows down to area.Bottom.
    if (pixels == nullptr || area.Empty() || area.Left < 0 || area.Top < 0 ||
        area.Right > stride)
    {
        return;
    }
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = stride;
    info.bmiHeader.biHeight = -area.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(window);
    if (dc == nullptr)
    {
        return;
    }
    // The pointer skips the rows above the area, so the source starts at row 0 but still at column
    // area.Left. With stride 200 and area 10, 20, 60, 50 it advances 4000 pixels, biHeight is -30,
    // and 50 by 30 pixels land at (10, 20).
    StretchDIBits(dc, area.Left, area.Top, area.Width(), area.Height(), area.Left, 0,
                  area.Width(), area.Height(),
                  pixels + static_cast<std::ptrdiff_t>(area.Top) * stride, &info, DIB_RGB_COLORS,
                  SRCCOPY);
    ReleaseDC(window, dc);
}

void Win32Backend::Present(const std::uint32_t* pixels, int stride, const Rect& area)
{
    if (HasSurface())
    {
        Blit(window_, pixels, stride, area);
    }
}

Point Win32Backend::SurfaceOrigin()
{
    if (!HasSurface())
    {
        return {};
    }
    POINT origin {0, 0};
    ClientToScreen(window_, &origin);
    return {origin.x, origin.y};
}

Point Win32Backend::ScreenSize()
{
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Returns an id from 1 upwards, or 0 when there is no surface or the window could not be created.
int Win32Backend::OpenPopup(int screenX, int screenY, int width, int height)
{
    if (!HasSurface())
    {
        return 0;
    }
    // Owned by the host's top-level window: above it, minimised and closed with it.
    HWND owner = GetAncestor(window_, GA_ROOT);
    HWND window = Create(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, WS_POPUP, screenX,
                         screenY, width, height, owner);
    if (window == nullptr)
    {
        return 0;
    }
    const int id = nextPopup_++;
    // Listed before it is shown, so messages caused by showing it already map to its id.
    popups_.push_back({id, window});
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return id;
}

void Win32Backend::PresentPopup(int popup, const std::uint32_t* pixels, int width, int height)
{
    if (HWND window = PopupWindow(popup))
    {
        Blit(window, pixels, width, {0, 0, width, height});
    }
}

void Win32Backend::ClosePopup(int popup)
{
    HWND window = PopupWindow(popup);
    if (window == nullptr)
    {
        return;
    }
    // Capture is given up first, while the window still exists, and only if this popup holds it.
    if (GetCapture() == window)
    {
        ReleaseCapture();
    }
    Destroy(window);
    // Destroy suppresses the clean-up in the WM_DESTROY handler, so the entry has to be removed
    // here.
    std::erase_if(popups_, [&](const Popup& p) { return p.id == popup; });
}

bool Win32Backend::GrabPointer(int popup)
{
    HWND window = PopupWindow(popup);
    if (window == nullptr)
    {
        return false;
    }
    // With capture, mouse messages go to this popup even when the pointer is outside it, which is
    // why its coordinates can be negative. Asking again confirms that the capture really took
    // hold.
    SetCapture(window);
    return GetCapture() == window;
}

void Win32Backend::ReleaseGrab()
{
    // Only popup ids pass this test. Capture held by a window that is not ours gives -1 and is
    // left alone.
    if (SurfaceOf(GetCapture()) > 0)
    {
        ReleaseCapture();
    }
}

bool Win32Backend::NextEvent(BackendEvent& event)
{
    // The host's message loop normally dispatches our messages; a host that calls idle without
    // one still gets its events here. Only our own windows' messages are taken.
    std::vector<HWND> windows;
    if (HasSurface())
    {
        windows.push_back(window_);
    }
    for (const Popup& p : popups_)
    {
        windows.push_back(p.window);
    }
    for (HWND window : windows)
    {
        MSG message;
        // Once the event queue is full, further messages stay in the system's queue for a later
        // call.
        while (events_.size() < kMaxQueuedEvents &&
               PeekMessageA(&message, window, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    if (events_.empty())
    {
        return false;
    }
    event = events_.front();
    events_.pop_front();
    return true;
}

UINT_PTR CALLBACK Win32Backend::DialogHook(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        // The explorer-style hook is a child of the dialog; the backend waits in lCustData.
        const auto* request = reinterpret_cast<const OPENFILENAMEA*>(lParam);
        auto* self = reinterpret_cast<Win32Backend*>(request->lCustData);
        // JoinDialog posts its cancel command to this window; until it is set there is nothing to
        // post to.
        self->dialogWindow_ = GetParent(dialog);
    }
    return 0;
}

// Runs on the dialog's own thread: the modal loop must not hold up the host's window thread.
void Win32Backend::RunDialog(FileDialogRequest request, HWND owner)
{
    // The pattern, shown as its own name, then all files; the list ends with two terminators.
    std::string filter;
    if (!request.Pattern.empty())
    {
        // The terminators are added as single characters, since a literal would end at its first
        // one. The pattern *.txt gives the entries *.txt, *.txt, All files and *.*, each
        // terminated, and then one more terminator.
        filter += request.Pattern + '\0' + request.Pattern + '\0';
    }
    filter += std::string("All files") + '\0' + "*.*" + '\0' + '\0';
    std::string extension;
    // The default extension is what follows the last dot, unless that part has a wildcard: *.txt
    // gives txt, while *.* and * give none.
    if (const std::size_t dot = request.Pattern.rfind('.');
        dot != std::string::npos && request.Pattern.find_first_of("*?", dot) == std::string::npos)
    {
        extension = request.Pattern.substr(dot + 1);
    }
    std::string folder = request.Folder;
    std::replace(folder.begin(), folder.end(), '/', '\\');

    std::vector<char> path(kPathCapacity, '\0');
    // A name too long for the buffer is cut one short of its capacity, so the final terminator
    // remains.
    std::copy_n(request.Name.begin(), std::min<std::size_t>(request.Name.size(), kPathCapacity - 1),
                path.begin());
    OPENFILENAMEA dialog {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = request.Title.empty() ? nullptr : request.Title.c_str();
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // The current directory belongs to the whole process, so OFN_NOCHANGEDIR keeps the user's
    // browsing from changing it for the host.
    dialog.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    dialog.lpfnHook = &Win32Backend::DialogHook;
    dialog.lCustData = reinterpret_cast<LPARAM>(this);
    // The dialog browses through the shell, which wants a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (request.Kind == FileDialogKind::Open)
    {
        dialog.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        // False covers both a cancelled dialog and one that failed to open; the caller sees no
        // difference.
        dialogOk_ = GetOpenFileNameA(&dialog) != FALSE;
    }
    else
    {
        dialog.Flags |= OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
        dialogOk_ = GetSaveFileNameA(&dialog) != FALSE;
    }
    // Each successful initialisation needs one matching CoUninitialize; a failed one must have
    // none.
    if (SUCCEEDED(com))
    {
        CoUninitialize();
    }
    dialogPath_ = dialogOk_ ? std::string(path.data()) : std::string();
    // Cleared before the done flag, so that no cancel is posted to a dialog that has already
    // closed.
    dialogWindow_ = nullptr;
    dialogDone_.store(true, std::memory_order_release);
}

bool Win32Backend::StartFileDialog(const FileDialogRequest& request)
{
    // The thread stays joinable until its result is polled or cancelled, so a finished dialog also
    // blocks a new one until then.
    if (dialogThread_.joinable())
    {
        return false;
    }
    // Reset before the thread starts, because from then on these members are the thread's to
    // write.
    dialogDone_ = false;
    dialogOk_ = false;
    dialogPath_.clear();
    HWND owner = HasSurface() ? GetAncestor(window_, GA_ROOT) : nullptr;
    try
    {
        dialogThread_ = std::thread(&Win32Backend::RunDialog, this, request, owner);
    }
    catch (...)
    {
        return false;
    }
    return true;
}

// With no dialog pending it reports finished without success; while one is running it returns a
// default poll. A finished dialog is reported once, since the join makes the thread unjoinable.
FileDialogPoll Win32Backend::PollFileDialog()
{
    if (!dialogThread_.joinable())
    {
        return {true, false, {}};
    }
    if (!dialogDone_.load(std::memory_order_acquire))
    {
        return {};
    }
    dialogThread_.join();
    return {true, dialogOk_, dialogPath_};
}

// Blocks the calling thread until the dialog has ended, asking it to cancel about every 5 ms.
void Win32Backend::JoinDialog()
{
    if (!dialogThread_.joinable())
    {
        return;
    }
    // Until the dialog window exists there is nothing to close; ask again until it ends. The
    // dialog sends messages to its owner on this thread: take them while waiting.
    while (!dialogDone_.load(std::memory_order_acquire))
    {
        if (HWND dialog = dialogWindow_.load())
        {
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        MSG message;
        // The peek lets waiting sent messages reach their windows and leaves posted ones in the
        // queue. Without it the dialog could wait for its owner on this thread while this thread
        // waits for the dialog.
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        Sleep(5);
    }
    dialogThread_.join();
}

void Win32Backend::CancelFileDialog()
{
    JoinDialog();
    // The user may have chosen a file just before the cancel arrived; that choice is discarded.
    dialogOk_ = false;
    dialogPath_.clear();
}

void Win32Backend::Close()
{
    // The dialog thread goes first because it uses this object.
    JoinDialog();
    ReleaseGrab();
    for (const Popup& p : popups_)
    {
        // The WM_DESTROY handler leaves popups_ alone during our own Destroy, so this loop stays
        // valid; the list is cleared afterwards.
        Destroy(p.window);
    }
    popups_.clear();
    if (window_ != nullptr && !lost_)
    {
        Destroy(window_);
    }
    window_ = nullptr;
    events_.clear();
    if (registered_)
    {
        // Comes last because Windows refuses to unregister a class that still has windows.
        UnregisterClassA(className_.c_str(), module_);
        registered_ = false;
    }
}

} // namespace

// Creates no window and registers no class; both wait for the first OpenSurface.
std::unique_ptr<Backend> MakeWin32Backend()
{
    return std::make_unique<Win32Backend>();
}

}
