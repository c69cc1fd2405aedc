// The host's own window for a plug-in's editor on Windows; Windows needs no virtual display.
#include "host/EditorWindow.h"

#include <windows.h>

namespace qv::host
{

namespace
{

// Puts a plug-in's editor into a plain Win32 top-level window and reads the result back as pixels.
// open() sizes the frame round the editor's rectangle, shows the window and passes its handle to
// the plug-in; idle() then pumps the thread's messages before the editor's idle call, and
// capture() copies the client area. The handle is kept in window_ as 32 bits, with 0 for no
// window, and capture(), origin() and destroyWindow() start from it.
constexpr const char* kWindowClass = "QuarvaneHostEditorWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

HWND Handle(std::uint32_t window)
{
    // Window handles are 32-bit values on 64-bit Windows too.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

VirtualDisplay::~VirtualDisplay() = default;

bool VirtualDisplay::start(int, int)
{
    return true;
}

EditorWindow::~EditorWindow()
{
    destroyWindow();
}

bool EditorWindow::open(PluginHost& host)
{
    if (!askSize(host))
    {
        return false;
    }
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = &HostWindowProc;
    windowClass.hInstance = module;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    // For a second window in the same process the class is already there: this call then fails,
    // and CreateWindowExA uses the registered one.
    RegisterClassA(&windowClass);
    RECT frame {0, 0, width_, height_};
    // The editor's size is meant for the client area. This call adds the caption and borders,
    // which can move left and top below zero, so the outer size is the difference of the edges.
    AdjustWindowRect(&frame, kWindowStyle, FALSE);
    HWND window = CreateWindowExA(0, kWindowClass, "quarvane-host editor", kWindowStyle, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                  nullptr, module, nullptr);
    if (window == nullptr)
    {
        return fail("cannot create the host window");
    }
    window_ = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    host.dispatch(qv::vst2::effEditOpen, 0, 0, window);
    editorOpen_ = true;
    return true;
}

void EditorWindow::idle(PluginHost& host)
{
    // A host's message loop: every message of the thread, the editor's among them.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (editorOpen_)
    {
        host.dispatch(qv::vst2::effEditIdle);
    }
}

bool EditorWindow::capture(Screenshot& shot)
{
    if (window_ == 0)
    {
        return fail("no window to capture");
    }
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width_;
    // A negative height asks for rows from the top down, so the first pixel is the top left one.
    info.bmiHeader.biHeight = -height_;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width_ * 4 bytes without padding, so all rows can be copied in
    // one piece.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC windowDc = GetDC(Handle(window_));
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr && bits != nullptr;
    if (ok)
    {
        // The window's device context shows its children too: the editor inside it.
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        ok = BitBlt(memoryDc, 0, 0, width_, height_, windowDc, 0, 0, SRCCOPY) != FALSE;
        // GDI may batch the copy; the flush completes it before the bits are read directly.
        GdiFlush();
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        shot.width = width_;
        shot.height = height_;
        shot.pixels.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
        for (std::uint32_t& p : shot.pixels)
        {
            // The blit need not set the top byte, so it is forced to opaque: 0x00102030 becomes
            // 0xFF102030.
            p |= 0xFF000000u;
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memoryDc, previous);
    }
    if (bitmap != nullptr)
    {
        DeleteObject(bitmap);
    }
    DeleteDC(memoryDc);
    ReleaseDC(Handle(window_), windowDc);
    return ok ? true : fail("cannot read the window's pixels");
}

bool EditorWindow::origin(int& x, int& y)
{
    POINT p {0, 0};
    if (window_ == 0 || !ClientToScreen(Handle(window_), &p))
    {
        return false;
    }
    x = p.x;
    y = p.y;
    return true;
}

void EditorWindow::destroyWindow()
{
    if (window_ != 0)
    {
        DestroyWindow(Handle(window_));
        // With 0 stored, the destructor does not destroy the window a second time after an
        // explicit call.
        window_ = 0;
    }
}

} // namespace qv::host
