// The headless backend: pointer routing follows X (implicit grab until every button is up;
// under a menu grab, events over our surfaces go to them, others to the grab surface).
#include "platform/ui/headless/HeadlessBackend.h"

#include "platform/ui/headless/Png.h"

#include <algorithm>

namespace qv::ui
{

// Simulates a screen in memory, so that a form can be driven and inspected without a display.
// HeadlessScreen holds the state and offers the calls that act as the user; HeadlessBackend works
// on the same object through a shared pointer and serves the form. Pointer calls pass through
// Deliver, which picks the target window and queues an event that NextEvent later hands out in
// order. Pixels go the other way, from Present and PresentPopup into buffers that the pixel
// readers and DumpPng use. File dialogs take their answers from a queue filled beforehand.
HeadlessScreen::HeadlessScreen(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1))
{
}

Rect HeadlessScreen::SurfaceBounds() const
{
    return bounds_;
}

Colour HeadlessScreen::SurfacePixel(int x, int y) const
{
    // Coordinates are relative to the surface. The buffer has bounds_.Width() pixels per row, so
    // the range test also keeps the index inside it.
    if (!open_ || x < 0 || y < 0 || x >= bounds_.Width() || y >= bounds_.Height())
    {
        return kInvalidColour;
    }
    return PixelToColour(surface_[static_cast<std::size_t>(y) * bounds_.Width() + x]);
}

// The result points into popups_, so it must not be kept after a popup is closed.
const HeadlessPopup* HeadlessScreen::FindPopup(int id) const
{
    for (const HeadlessPopup& p : popups_)
    {
        if (p.Id == id)
        {
            return &p;
        }
    }
    return nullptr;
}

Colour HeadlessScreen::ScreenPixel(int x, int y) const
{
    // Popups are stored in the order they were opened, so the reverse walk finds the topmost one
    // first. WindowAt uses the same order, which keeps what is seen and what is hit in agreement.
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it)
    {
        if (it->Screen.Contains(x, y))
        {
            return PixelToColour(it->Pixels[static_cast<std::size_t>(y - it->Screen.Top) *
                                                it->Screen.Width() +
                                            (x - it->Screen.Left)]);
        }
    }
    if (SurfaceShown())
    {
        return SurfacePixel(x - origin_.X, y - origin_.Y);
    }
    return kInvalidColour;
}

int HeadlessScreen::WindowAt(int x, int y) const
{
    for (auto it = popups_.rbegin(); it != popups_.rend(); ++it)
    {
        if (it->Screen.Contains(x, y))
        {
            return it->Id;
        }
    }
    if (SurfaceShown() &&
        Rect{origin_.X, origin_.Y, origin_.X + bounds_.Width(), origin_.Y + bounds_.Height()}
            .Contains(x, y))
    {
        return kMainSurface;
    }
    // Means that no window is there; Deliver then queues nothing unless a grab supplies a target.
    return -1;
}

// The target is chosen before the button state changes, so the release of the last button still
// reaches the surface that got the press. Under a menu grab a window below the pointer wins and
// the grab popup takes the rest. Otherwise the implicit grab wins, then the window below the
// pointer.
void HeadlessScreen::Deliver(EventKind kind, int x, int y, MouseButton button)
{
    pointer_ = {x, y};
    int target = -1;
    if (grab_ != 0)
    {
        target = WindowAt(x, y);
        if (target < 0)
        {
            target = grab_;
        }
    }
    else if (implicit_ >= 0)
    {
        target = implicit_;
    }
    else
    {
        target = WindowAt(x, y);
    }
    const ShiftState bit = HeldBit(button);
    if (kind == EventKind::Press)
    {
        // Only the first button down starts an implicit grab; further presses keep the target
        // until all buttons are up.
        if (buttons_ == 0 && grab_ == 0 && target >= 0)
        {
            implicit_ = target;
        }
        buttons_ |= bit;
    }
    else if (kind == EventKind::Release)
    {
        buttons_ &= static_cast<ShiftState>(~bit);
        if (buttons_ == 0)
        {
            implicit_ = -1;
        }
    }
    // The pointer position and the buttons are already updated here, so they stay right even when
    // no window gets the event.
    if (target < 0)
    {
        return;
    }
    BackendEvent e;
    e.Kind = kind;
    e.Surface = target;
    e.Button = button;
    // Built after the update above: a press includes its own button, a release no longer does.
    e.Shift = static_cast<ShiftState>(keys_ | buttons_);
    e.ScreenX = x;
    e.ScreenY = y;
    // Coordinates are relative to the target and may lie outside it during a grab. With the origin
    // at (100, 50), a drag to (90, 60) arrives as (-10, 10).
    if (target == kMainSurface)
    {
        e.X = x - origin_.X;
        e.Y = y - origin_.Y;
    }
    else if (const HeadlessPopup* p = FindPopup(target))
    {
        e.X = x - p->Screen.Left;
        e.Y = y - p->Screen.Top;
    }
    events_.push_back(e);
}

void HeadlessScreen::Press(int x, int y, MouseButton button)
{
    // X sends no second press for a button already down.
    if (!(buttons_ & HeldBit(button)))
    {
        Deliver(EventKind::Press, x, y, button);
    }
}

void HeadlessScreen::Move(int x, int y)
{
    // Left only fills the parameter; a move does not change the button state.
    Deliver(EventKind::Move, x, y, MouseButton::Left);
}

void HeadlessScreen::Release(int x, int y, MouseButton button)
{
    // Releasing a button that is not down does nothing, which lets ChooseMenuItem release all
    // three without asking.
    if (buttons_ & HeldBit(button))
    {
        Deliver(EventKind::Release, x, y, button);
    }
}

// Takes a point in the control's client coordinates. Without a form, or when the name is unknown
// or belongs to something other than a Control, it returns false and leaves p unchanged.
bool HeadlessScreen::ScreenPoint(std::string_view name, int x, int y, Point& p) const
{
    const Control* c = form_ ? dynamic_cast<const Control*>(form_->FindComponent(name)) : nullptr;
    if (c)
    {
        p = c->ClientToScreen(x, y);
    }
    return c != nullptr;
}

// True means that the control was found, not that the form has reacted: the event waits in the
// queue until the backend is asked for it.
bool HeadlessScreen::PressOn(std::string_view name, int x, int y, MouseButton button)
{
    Point p;
    const bool found = ScreenPoint(name, x, y, p);
    if (found)
    {
        Press(p.X, p.Y, button);
    }
    return found;
}

bool HeadlessScreen::MoveOn(std::string_view name, int x, int y)
{
    Point p;
    const bool found = ScreenPoint(name, x, y, p);
    if (found)
    {
        Move(p.X, p.Y);
    }
    return found;
}

bool HeadlessScreen::ReleaseOn(std::string_view name, int x, int y, MouseButton button)
{
    Point p;
    const bool found = ScreenPoint(name, x, y, p);
    if (found)
    {
        Release(p.X, p.Y, button);
    }
    return found;
}

bool HeadlessScreen::ClickOn(std::string_view name, int x, int y, MouseButton button)
{
    // Both events are queued before the form handles either. If the control is not found for the
    // press, no release is tried.
    return PressOn(name, x, y, button) && ReleaseOn(name, x, y, button);
}

std::vector<MenuColumnInfo> HeadlessScreen::MenuColumns() const
{
    return form_ ? form_->MenuColumns() : std::vector<MenuColumnInfo>{};
}

namespace
{
// Compares upper-case names, so case does not matter, and takes the first match in column order.
// Items and ItemRects run in parallel by index. The centre uses integer division, so edges 10 and
// 31 give 20, and it stays unset when nothing matches.
bool FindItem(const std::vector<MenuColumnInfo>& columns, std::string_view name, Point& centre)
{
    const std::string upper = UpperCase(name);
    for (const MenuColumnInfo& c : columns)
    {
        for (std::size_t i = 0; i < c.Items.size(); ++i)
        {
            if (c.Items[i]->UpperName() == upper)
            {
                const Rect& r = c.ItemRects[i];
                centre = {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
                return true;
            }
        }
    }
    return false;
}
}

bool HeadlessScreen::HoverMenuItem(std::string_view name)
{
    Point p;
    if (!FindItem(MenuColumns(), name, p))
    {
        return false;
    }
    Move(p.X, p.Y);
    return true;
}

// Looks the item up first, so an unknown name changes nothing. Buttons still held are released at
// the old position, because Press ignores a button that is already down. Then the pointer moves to
// the item and clicks.
bool HeadlessScreen::ChooseMenuItem(std::string_view name)
{
    Point p;
    if (!FindItem(MenuColumns(), name, p))
    {
        return false;
    }
    for (MouseButton b : {MouseButton::Left, MouseButton::Right, MouseButton::Middle})
    {
        Release(pointer_.X, pointer_.Y, b);
    }
    Move(p.X, p.Y);
    Press(p.X, p.Y);
    Release(p.X, p.Y);
    return true;
}

// Clicks the first screen corner that no menu column covers, since a click on a column could
// choose an item. If all four corners are covered, nothing is sent.
void HeadlessScreen::DismissMenu()
{
    const std::vector<MenuColumnInfo> columns = MenuColumns();
    for (const Point p : {Point{0, 0}, Point{width_ - 1, 0}, Point{0, height_ - 1},
                          Point{width_ - 1, height_ - 1}})
    {
        const bool covered = std::any_of(columns.begin(), columns.end(), [&](const auto& c) {
            return c.Screen.Contains(p.X, p.Y);
        });
        if (!covered)
        {
            Press(p.X, p.Y);
            Release(p.X, p.Y);
            return;
        }
    }
}

void HeadlessScreen::QueueDialogAnswer(std::string path, int polls)
{
    // At least one poll is needed to deliver an answer. With polls = 3, the first two polls report
    // nothing yet and the third returns the path.
    answers_.push_back({std::move(path), std::max(polls, 1)});
}

void HeadlessScreen::QueueDialogCancel(int polls)
{
    // An answer without a path stands for a cancelled dialog and takes its turn in the same queue.
    answers_.push_back({std::nullopt, std::max(polls, 1)});
}

// Only queues the request to repaint; the stored pixels stay as they are.
void HeadlessScreen::Expose(const Rect& area)
{
    BackendEvent e;
    e.Kind = EventKind::Expose;
    e.Area = area;
    events_.push_back(e);
}

// Sets lost_ but leaves open_ alone, so the last pixels remain readable. A second call, or one
// without an open surface, queues nothing.
void HeadlessScreen::LoseSurface()
{
    if (!open_ || lost_)
    {
        return;
    }
    lost_ = true;
    // Ends a drag that began on the surface, so later pointer events are no longer sent to it.
    if (implicit_ == kMainSurface)
    {
        implicit_ = -1;
    }
    BackendEvent e;
    e.Kind = EventKind::Lost;
    events_.push_back(e);
}

bool HeadlessScreen::DumpPng(const std::string& prefix) const
{
    bool ok = true;
    if (open_)
    {
        // WritePng stands before ok in the condition, so the remaining images are still written
        // after one has failed. Popup files are numbered by stacking position, not by Id.
        ok = WritePng(prefix + "surface.png", surface_.data(), bounds_.Width(), bounds_.Height(),
                      bounds_.Width()) &&
             ok;
    }
    for (std::size_t i = 0; i < popups_.size(); ++i)
    {
        const HeadlessPopup& p = popups_[i];
        ok = WritePng(prefix + "popup-" + std::to_string(i) + ".png", p.Pixels.data(),
                      p.Screen.Width(), p.Screen.Height(), p.Screen.Width()) &&
             ok;
    }
    return ok;
}

// Keeps no state but the shared screen, so whoever holds the screen can still inspect it after the
// backend is gone.
class HeadlessBackend final : public Backend
{
public:
    explicit HeadlessBackend(std::shared_ptr<HeadlessScreen> screen) : s_(std::move(screen)) {}

    void Attach(Form* form) override { s_->form_ = form; }

    bool OpenSurface(std::uintptr_t parent, int width, int height) override
    {
        // A refusal comes before any change, so the earlier state of the screen is kept.
        if (s_->RefuseSurface)
        {
            return false;
        }
        s_->open_ = true;
        s_->lost_ = false;
        // A new surface starts hidden and takes part in hit tests only after ShowSurface.
        s_->shown_ = false;
        s_->parent_ = parent;
        Resize(0, 0, width, height);
        return true;
    }

    bool HasSurface() const override { return s_->SurfaceOpen(); }

    void MoveSurface(int left, int top, int width, int height) override
    {
        if (s_->SurfaceOpen())
        {
            Resize(left, top, width, height);
        }
    }

    void ShowSurface(bool visible) override
    {
        if (!s_->SurfaceOpen())
        {
            return;
        }
        s_->shown_ = visible;
        // A hidden surface must not go on receiving the rest of a drag, so its implicit grab ends
        // here.
        if (!visible && s_->implicit_ == kMainSurface)
        {
            s_->implicit_ = -1;
        }
    }

    bool Reparent(std::uintptr_t parent) override
    {
        if (!s_->SurfaceOpen())
        {
            return false;
        }
        s_->parent_ = parent;
        return true;
    }

    // The area applies to both buffers: the same position is read from pixels and written to the
    // surface. The stride counts pixels, not bytes, and may differ from the surface width. Parts
    // outside the surface are cut off.
    void Present(const std::uint32_t* pixels, int stride, const Rect& area) override
    {
        if (!s_->SurfaceOpen())
        {
            return;
        }
        const int w = s_->bounds_.Width();
        const Rect a = Intersect(area, {0, 0, w, s_->bounds_.Height()});
        for (int y = a.Top; y < a.Bottom; ++y)
        {
            std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride + a.Left, a.Width(),
                        s_->surface_.begin() + static_cast<std::ptrdiff_t>(y) * w + a.Left);
        }
    }

    Point SurfaceOrigin() override { return s_->origin_; }
    Point ScreenSize() override { return {s_->width_, s_->height_}; }

    // The new popup goes to the end of the list and so lies on top. Its id comes from a running
    // counter and is not used again; it must not be 0, which means no grab in grab_.
    int OpenPopup(int screenX, int screenY, int width, int height) override
    {
        HeadlessPopup p;
        p.Id = s_->nextPopup_++;
        p.Screen = {screenX, screenY, screenX + std::max(width, 0), screenY + std::max(height, 0)};
        p.Pixels.assign(static_cast<std::size_t>(p.Screen.Width()) * p.Screen.Height(),
                        ColourToPixel(kBlack));
        s_->popups_.push_back(std::move(p));
        return s_->popups_.back().Id;
    }

    void PresentPopup(int popup, const std::uint32_t* pixels, int width, int height) override
    {
        for (HeadlessPopup& p : s_->popups_)
        {
            // A picture whose size differs from the popup's is ignored, since the copy takes the
            // popup's full pixel count from tightly packed rows.
            if (p.Id == popup && p.Screen.Width() == width && p.Screen.Height() == height)
            {
                std::copy_n(pixels, p.Pixels.size(), p.Pixels.begin());
            }
        }
    }

    // Both grabs are dropped if they name this popup, as Deliver would otherwise keep sending
    // events to a closed window. Events already queued for it stay in the queue.
    void ClosePopup(int popup) override
    {
        std::erase_if(s_->popups_, [&](const HeadlessPopup& p) { return p.Id == popup; });
        if (s_->grab_ == popup)
        {
            s_->grab_ = 0;
        }
        if (s_->implicit_ == popup)
        {
            s_->implicit_ = -1;
        }
    }

    bool GrabPointer(int popup) override
    {
        // Only an open popup can take the grab; on refusal the grab state stays as it was.
        if (s_->RefuseGrab || !s_->FindPopup(popup))
        {
            return false;
        }
        // An active grab replaces the implicit one of a press.
        s_->grab_ = popup;
        s_->implicit_ = -1;
        return true;
    }

    // The implicit grab is not restored, so with a button still down events go to the window under
    // the pointer.
    void ReleaseGrab() override { s_->grab_ = 0; }

    bool NextEvent(BackendEvent& event) override
    {
        if (s_->events_.empty())
        {
            return false;
        }
        event = s_->events_.front();
        s_->events_.pop_front();
        return true;
    }

    std::int64_t NowMs() override { return s_->now_; }

    bool StartFileDialog(const FileDialogRequest& request) override
    {
        // Recorded before the checks, so refused requests can be seen as well.
        s_->requests_.push_back(request);
        if (s_->NoChooser || s_->dialog_)
        {
            return false;
        }
        if (s_->answers_.empty())
        {
            // With no answer queued, the dialog still opens, with a default Answer.
            s_->dialog_ = HeadlessScreen::Answer{};
        }
        else
        {
            s_->dialog_ = s_->answers_.front();
            s_->answers_.pop_front();
        }
        return true;
    }

    // Each call uses up one poll of the running answer. Without a dialog it reports a finished one
    // with no choice made, so a caller waiting for the end does not wait forever.
    FileDialogPoll PollFileDialog() override
    {
        if (!s_->dialog_)
        {
            return {true, false, {}};
        }
        if (--s_->dialog_->polls > 0)
        {
            return {};
        }
        // The result is built before the reset, which destroys the stored path.
        FileDialogPoll done{true, s_->dialog_->path.has_value(), s_->dialog_->path.value_or("")};
        s_->dialog_.reset();
        return done;
    }

    void CancelFileDialog() override
    {
        if (s_->dialog_)
        {
            s_->dialog_.reset();
            // Counts only dialogs that were really running, so repeated calls do not raise the
            // number.
            ++s_->dialogsCancelled_;
        }
    }

    // Cancels a running dialog first, so closing counts as a cancellation. Waiting events are
    // discarded, while queued dialog answers and the state of the buttons are kept.
    void Close() override
    {
        CancelFileDialog();
        s_->popups_.clear();
        s_->grab_ = 0;
        s_->implicit_ = -1;
        s_->open_ = false;
        s_->shown_ = false;
        s_->events_.clear();
    }

private:
    void Resize(int left, int top, int width, int height)
    {
        width = std::max(width, 0);
        height = std::max(height, 0);
        // A plain move keeps the pixels; a change of size replaces them all with black. The
        // comparison needs the old bounds_, so these are updated last.
        if (width != s_->bounds_.Width() || height != s_->bounds_.Height() ||
            s_->surface_.size() != static_cast<std::size_t>(width) * height)
        {
            s_->surface_.assign(static_cast<std::size_t>(width) * height, ColourToPixel(kBlack));
        }
        s_->bounds_ = {left, top, left + width, top + height};
    }

    std::shared_ptr<HeadlessScreen> s_;
};

// The caller should keep its own pointer to the screen, as that is how input is sent and results
// are read.
std::unique_ptr<Backend> MakeHeadlessBackend(std::shared_ptr<HeadlessScreen> screen)
{
    return std::make_unique<HeadlessBackend>(std::move(screen));
}

}
