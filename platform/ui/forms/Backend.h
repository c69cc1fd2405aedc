// What a form needs from a window system: a surface, popup surfaces, events, time, file choosers.
#pragma once

#include "platform/ui/gfx/Colour.h"

#include <cstdint>
#include <string>

namespace qv::ui
{

class Form;

// Shift bits as the platform's shift set: keys, then the buttons held after the event.
using ShiftState = std::uint8_t;
constexpr ShiftState kShiftKey = 1u << 0;
constexpr ShiftState kAltKey = 1u << 1;
constexpr ShiftState kCtrlKey = 1u << 2;
constexpr ShiftState kLeftHeld = 1u << 3;
constexpr ShiftState kRightHeld = 1u << 4;
constexpr ShiftState kMiddleHeld = 1u << 5;
constexpr ShiftState kDoubleClick = 1u << 6;   // never set
constexpr ShiftState kButtonsHeld = kLeftHeld | kRightHeld | kMiddleHeld;

enum class MouseButton : std::uint8_t
{
    Left = 0,
    Right = 1,
    Middle = 2
};

// The shift bit of a button.
constexpr ShiftState HeldBit(MouseButton b)
{
    return b == MouseButton::Left ? kLeftHeld : b == MouseButton::Right ? kRightHeld : kMiddleHeld;
}

// Surface 0 is the editor surface; popups have the ids OpenPopup gave them.
constexpr int kMainSurface = 0;

enum class EventKind : std::uint8_t
{
    Press,
    Release,
    Move,
    Expose,   // Area of Surface needs presenting again
    Lost      // the editor surface is gone (destroyed with the host's window, or no connection)
};

struct BackendEvent
{
    EventKind Kind = EventKind::Move;
    int Surface = kMainSurface;
    MouseButton Button = MouseButton::Left;
    ShiftState Shift = 0;   // after the event: a press includes its button, a release does not
    int X = 0;              // surface coordinates
    int Y = 0;
    int ScreenX = 0;
    int ScreenY = 0;
    Rect Area;
};

enum class FileDialogKind : std::uint8_t
{
    Open,
    Save
};

// Folder is an existing folder; Pattern a single glob such as "*.env", or empty.
struct FileDialogRequest
{
    FileDialogKind Kind = FileDialogKind::Open;
    std::string Title;
    std::string Folder;
    std::string Pattern;
    std::string Name;
};

struct FileDialogPoll
{
    bool Done = false;
    bool Ok = false;
    std::string Path;
};

class Backend
{
public:
    virtual ~Backend() = default;

    // The form announces itself after construction and before destruction.
    virtual void Attach(Form* form) { (void)form; }

    // Opens the editor surface, hidden, as a child of a parent handle. False when there is no
    // display, the handle is bad or its visual unsupported: the form then runs unseen.
    virtual bool OpenSurface(std::uintptr_t parent, int width, int height) = 0;
    virtual bool HasSurface() const = 0;
    virtual void MoveSurface(int left, int top, int width, int height) = 0;
    virtual void ShowSurface(bool visible) = 0;
    virtual bool Reparent(std::uintptr_t parent) = 0;
    // Presents area of a buffer of 0xFFRRGGBB pixels, stride pixels per row.
    virtual void Present(const std::uint32_t* pixels, int stride, const Rect& area) = 0;
    // Where the surface's (0, 0) lies on the screen, asked anew each time.
    virtual Point SurfaceOrigin() = 0;
    virtual Point ScreenSize() = 0;

    // A popup surface at a screen position, shown at once; 0 when none can be made.
    virtual int OpenPopup(int screenX, int screenY, int width, int height) = 0;
    virtual void PresentPopup(int popup, const std::uint32_t* pixels, int width, int height) = 0;
    virtual void ClosePopup(int popup) = 0;
    // Pointer grab for a menu; false when refused.
    virtual bool GrabPointer(int popup) = 0;
    virtual void ReleaseGrab() = 0;

    // Hands over one pending event without waiting.
    virtual bool NextEvent(BackendEvent& event) = 0;
    // Monotonic milliseconds.
    virtual std::int64_t NowMs() = 0;

    // Starts a chooser; false when none can run (the dialog then counts as cancelled).
    virtual bool StartFileDialog(const FileDialogRequest& request) = 0;
    virtual FileDialogPoll PollFileDialog() = 0;
    virtual void CancelFileDialog() = 0;

    // Closes everything; nothing is used afterwards.
    virtual void Close() = 0;
};

}
