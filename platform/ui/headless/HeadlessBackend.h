// A virtual screen for tests: injected pointer events under X's delivery rules, a fake clock,
// readable surface and popup pixels, and file dialogs answered from a queue.
#pragma once

#include "platform/ui/forms/Backend.h"
#include "platform/ui/forms/Form.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui
{

struct HeadlessPopup
{
    int Id = 0;
    Rect Screen;
    std::vector<std::uint32_t> Pixels;   // 0xFFRRGGBB, Screen.Width() per row
};

// Shared by the test and the backend it hands to a form, so it outlives the form.
class HeadlessScreen
{
public:
    explicit HeadlessScreen(int width = 1024, int height = 768);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Set before the form opens: no surface, a refused menu grab, no file chooser.
    bool RefuseSurface = false;
    bool RefuseGrab = false;
    bool NoChooser = false;

    // The surface's (0, 0) on the screen; a test may move it at any time, as a host may.
    Point SurfaceOrigin() const { return origin_; }
    void SetSurfaceOrigin(Point origin) { origin_ = origin; }
    bool SurfaceOpen() const { return open_ && !lost_; }
    bool SurfaceShown() const { return SurfaceOpen() && shown_; }
    std::uintptr_t Parent() const { return parent_; }
    Rect SurfaceBounds() const;   // inside the parent
    // What was presented, in the stored colour form; outside: kInvalidColour.
    Colour SurfacePixel(int x, int y) const;
    const std::vector<HeadlessPopup>& Popups() const { return popups_; }
    // Screen coordinates, topmost popup first, then the surface; else kInvalidColour.
    Colour ScreenPixel(int x, int y) const;
    bool Grabbed() const { return grab_ != 0; }

    // Pointer input at screen coordinates, delivered at the next idle call as X would route it.
    void SetKeys(ShiftState keys) { keys_ = keys & (kShiftKey | kAltKey | kCtrlKey); }
    void Press(int x, int y, MouseButton button = MouseButton::Left);
    void Move(int x, int y);
    void Release(int x, int y, MouseButton button = MouseButton::Left);
    // The same at local coordinates of a named control; false when there is none.
    bool PressOn(std::string_view name, int x, int y, MouseButton button = MouseButton::Left);
    bool MoveOn(std::string_view name, int x, int y);
    bool ReleaseOn(std::string_view name, int x, int y, MouseButton button = MouseButton::Left);
    bool ClickOn(std::string_view name, int x, int y, MouseButton button = MouseButton::Left);

    // Menus of the attached form.
    std::vector<MenuColumnInfo> MenuColumns() const;
    // Moves over an item of an open column; false when no open column shows it.
    bool HoverMenuItem(std::string_view name);
    // Clicks an item of an open column (a held button is released first, which chooses
    // nothing); false when no open column shows it.
    bool ChooseMenuItem(std::string_view name);
    // A click outside every column.
    void DismissMenu();

    void Advance(std::int64_t ms) { now_ += ms; }
    std::int64_t Now() const { return now_; }

    // Answers for the coming dialogs, in order; an empty queue answers cancel. The answer
    // arrives at the given poll, that is the given idle call after the dialog started.
    void QueueDialogAnswer(std::string path, int polls = 1);
    void QueueDialogCancel(int polls = 1);
    const std::vector<FileDialogRequest>& DialogRequests() const { return requests_; }
    bool DialogRunning() const { return dialog_.has_value(); }
    int DialogsCancelledByForm() const { return dialogsCancelled_; }

    void Expose(const Rect& area);
    // The host destroyed its window.
    void LoseSurface();

    // Writes prefix + "surface.png" and prefix + "popup-N.png"; false on a write error.
    bool DumpPng(const std::string& prefix) const;

    Form* AttachedForm() const { return form_; }

private:
    friend class HeadlessBackend;
    struct Answer
    {
        std::optional<std::string> path;
        int polls = 1;
    };

    int WindowAt(int x, int y) const;
    void Deliver(EventKind kind, int x, int y, MouseButton button);
    const HeadlessPopup* FindPopup(int id) const;
    // The screen position of local coordinates of a named control.
    bool ScreenPoint(std::string_view name, int x, int y, Point& p) const;

    int width_;
    int height_;
    Point origin_{100, 100};
    bool open_ = false;
    bool shown_ = false;
    bool lost_ = false;
    std::uintptr_t parent_ = 0;
    Rect bounds_;
    std::vector<std::uint32_t> surface_;
    std::vector<HeadlessPopup> popups_;
    int nextPopup_ = 1;
    int grab_ = 0;
    int implicit_ = -1;
    ShiftState buttons_ = 0;
    ShiftState keys_ = 0;
    Point pointer_;
    std::deque<BackendEvent> events_;
    std::int64_t now_ = 0;
    std::deque<Answer> answers_;
    std::optional<Answer> dialog_;
    std::vector<FileDialogRequest> requests_;
    int dialogsCancelled_ = 0;
    Form* form_ = nullptr;
};

std::unique_ptr<Backend> MakeHeadlessBackend(std::shared_ptr<HeadlessScreen> screen);

}
