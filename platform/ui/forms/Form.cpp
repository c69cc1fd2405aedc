// Form lifecycle, composition, mouse routing, timers and dialogs.
#include "platform/ui/forms/Form.h"

#include <algorithm>

namespace qv::ui
{

namespace
{
// Bounds the work of one idle call should a backend report events without end.
constexpr int kMaxEventsPerIdle = 4096;

// Stands in when a form gets no backend: no surface, no chooser, a clock that stands still.
class NullBackend final : public Backend
{
public:
    // Reporting failure leaves surface_ false, so HasSurface stays false, Pointer drops events,
    // OpenMenu opens nothing and Update composes without presenting.
    bool OpenSurface(std::uintptr_t, int, int) override { return false; }
    bool HasSurface() const override { return false; }
    void MoveSurface(int, int, int, int) override {}
    void ShowSurface(bool) override {}
    bool Reparent(std::uintptr_t) override { return false; }
    void Present(const std::uint32_t*, int, const Rect&) override {}
    Point SurfaceOrigin() override { return {}; }
    Point ScreenSize() override { return {}; }
    int OpenPopup(int, int, int, int) override { return 0; }
    void PresentPopup(int, const std::uint32_t*, int, int) override {}
    void ClosePopup(int) override {}
    bool GrabPointer(int) override { return false; }
    void ReleaseGrab() override {}
    bool NextEvent(BackendEvent&) override { return false; }
    // Deadlines are counted from 0 as well, so a timer with a positive interval never comes due.
    std::int64_t NowMs() override { return 0; }
    bool StartFileDialog(const FileDialogRequest&) override { return false; }
    FileDialogPoll PollFileDialog() override { return {true, false, {}}; }
    void CancelFileDialog() override {}
    void Close() override {}
};
}

// Members initialise in declaration order: fonts_ stands before back_ in the class because the
// canvas is built with it. The form passes itself to Component as its own owner.
Form::Form(std::unique_ptr<Backend> backend, std::string_view name, std::uintptr_t parentWindow,
           int clientWidth, int clientHeight)
    : Component(*this, name),
      backend_(backend ? std::move(backend) : std::make_unique<NullBackend>()),
      back_(clientWidth, clientHeight, fonts_)
{
    // The size comes from the canvas, so that surface and back buffer start out equal. On failure
    // the form goes on without a surface, and SetParentWindow can try again.
    surface_ = backend_->OpenSurface(parentWindow, back_.Width(), back_.Height());
    backend_->Attach(this);
    InvalidateAll();
}

Form::~Form()
{
    // Takes back the pointer handed over in the constructor before any state is torn down. Close
    // comes last because CloseMenu and CancelFileDialog still need the backend.
    backend_->Attach(nullptr);
    CloseMenu();
    if (dialog_)
    {
        backend_->CancelFileDialog();
    }
    dialog_ = nullptr;
    // Pending continuations are dropped without being called, so no dialog answer arrives during
    // destruction.
    continuation_ = nullptr;
    cancelled_.clear();
    timers_.clear();
    backend_->Close();
}

// OnCreate runs while constructed_ is still false, so interval changes made in it set no deadline.
// The loop then starts every timer from one common time: at 1000 an interval of 50 gives 1050. A
// later call does nothing.
void Form::AfterConstruction()
{
    if (constructed_)
    {
        return;
    }
    if (OnCreate)
    {
        OnCreate(this);
    }
    constructed_ = true;
    const std::int64_t now = Now();
    for (Timer* t : timers_)
    {
        t->deadline_ = now + t->interval_;
    }
}

// components_ owns the object and the caller gets a plain pointer. It stays valid when the vector
// grows, since only the owning pointers move.
template <class T>
T* Form::Adopt(std::unique_ptr<T> component)
{
    T* raw = component.get();
    components_.push_back(std::move(component));
    return raw;
}

namespace
{
// A parent from another form would tie two forms together: it counts as none.
Control* OwnParent(Form& form, Control* parent)
{
    return parent && &parent->Owner() == &form ? parent : nullptr;
}
}

// The new control goes to the end of its sibling list, so it paints over earlier siblings and
// HitTest tries it before them. A parent from another form makes it a top-level control.
template <class T>
T* Form::NewControl(std::string_view name, Control* parent, int left, int top, int width,
                    int height)
{
    parent = OwnParent(*this, parent);
    T* raw = Adopt(std::unique_ptr<T>(new T(*this, name, parent, left, top, width, height)));
    (parent ? parent->children_ : topControls_).push_back(raw);
    Invalidate(raw->FormRect());
    return raw;
}

Image* Form::NewImage(std::string_view name, Control* parent, int left, int top, int width,
                      int height)
{
    return NewControl<Image>(name, parent, left, top, width, height);
}

Panel* Form::NewPanel(std::string_view name, Control* parent, int left, int top, int width,
                      int height)
{
    return NewControl<Panel>(name, parent, left, top, width, height);
}

Shape* Form::NewShape(std::string_view name, Control* parent, int left, int top, int width,
                      int height)
{
    return NewControl<Shape>(name, parent, left, top, width, height);
}

Timer* Form::NewTimer(std::string_view name)
{
    Timer* t = Adopt(std::unique_ptr<Timer>(new Timer(*this, name)));
    // A second, non-owning list, so that FireTimers need not search all components.
    timers_.push_back(t);
    return t;
}

PopupMenu* Form::NewPopupMenu(std::string_view name)
{
    return Adopt(std::unique_ptr<PopupMenu>(new PopupMenu(*this, name)));
}

ImageList* Form::NewImageList(std::string_view name, int width, int height)
{
    return Adopt(std::unique_ptr<ImageList>(new ImageList(*this, name, width, height)));
}

OpenDialog* Form::NewOpenDialog(std::string_view name)
{
    return Adopt(std::unique_ptr<OpenDialog>(new OpenDialog(*this, name)));
}

SaveDialog* Form::NewSaveDialog(std::string_view name)
{
    return Adopt(std::unique_ptr<SaveDialog>(new SaveDialog(*this, name)));
}

// The form owns the item, not the menu, so FindComponent finds it by name like any other
// component.
MenuItem* Form::AddMenuItem(PopupMenu& menu, MenuItem* header, std::string_view name,
                            std::string_view caption)
{
    return Adopt(std::unique_ptr<MenuItem>(new MenuItem(*this, name, menu, header, caption)));
}

// The form's own name is tried first, then the components in order of creation. Of two equal names
// the older component wins.
Component* Form::FindComponent(std::string_view name) const
{
    const std::string upper = UpperCase(name);
    if (upper == UpperName())
    {
        return const_cast<Form*>(this);
    }
    for (const auto& c : components_)
    {
        if (c->UpperName() == upper)
        {
            return c.get();
        }
    }
    return nullptr;
}

// Negative sizes count as 0. The canvas is replaced only when the size changes, so a plain move
// keeps it. The position is stored even without a surface, because ClientToScreen and
// SetParentWindow use it.
void Form::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width != back_.Width() || height != back_.Height())
    {
        back_ = Canvas(width, height, fonts_);
    }
    backend_->MoveSurface(left, top, width, height);
    InvalidateAll();
}

// A live surface is moved. One that never opened or was lost is opened anew, then given the stored
// position and visibility, which the backend has not seen for this surface.
void Form::SetParentWindow(std::uintptr_t parentWindow)
{
    if (HasSurface())
    {
        backend_->Reparent(parentWindow);
        return;
    }
    surface_ = backend_->OpenSurface(parentWindow, back_.Width(), back_.Height());
    if (surface_)
    {
        // Without this HasSurface would stay false although the new surface is open.
        lost_ = false;
        backend_->MoveSurface(left_, top_, back_.Width(), back_.Height());
        backend_->ShowSurface(visible_);
        InvalidateAll();
    }
}

void Form::SetColor(Colour c)
{
    color_ = c;
    InvalidateAll();
}

void Form::Show()
{
    visible_ = true;
    backend_->ShowSurface(true);
    InvalidateAll();
}

void Form::Hide()
{
    CloseMenu();
    // Must come before input stops: once visible_ is false, Pointer returns early and the control
    // would never see its button go up.
    EndCaptureWithMouseUp();
    visible_ = false;
    backend_->ShowSurface(false);
}

bool Form::HasSurface() const
{
    return surface_ && !lost_;
}

// Without a surface the last bounds stand in for its origin: with bounds at (30, 40) the client
// point (5, 6) becomes (35, 46).
Point Form::ClientToScreen(int x, int y) const
{
    const Point o = HasSurface() ? backend_->SurfaceOrigin() : Point{left_, top_};
    return {o.X + x, o.Y + y};
}

std::int64_t Form::Now() const
{
    return backend_->NowMs();
}

// One rectangle holds all pending damage, so two distant areas also repaint what lies between
// them. Clipping keeps it inside the canvas.
void Form::Invalidate(const Rect& formArea)
{
    invalid_ = Union(invalid_, Intersect(formArea, {0, 0, back_.Width(), back_.Height()}));
}

void Form::InvalidateAll()
{
    invalid_ = {0, 0, back_.Width(), back_.Height()};
}

// Turns damage recorded by the controls, in their own coordinates, into invalid form area. Damage
// {2, 2, 5, 5} in a control at (10, 20) becomes {12, 22, 15, 25}, cut to what its parents let
// show.
void Form::CollectImageDamage(const std::vector<Control*>& list, Point origin, const Rect& clip,
                              bool showing)
{
    for (Control* c : list)
    {
        const Point o{origin.X + c->Left(), origin.Y + c->Top()};
        const Rect r = Intersect({o.X, o.Y, o.X + c->Width(), o.Y + c->Height()}, clip);
        const bool s = showing && c->visible_;
        // Taken whether or not the control shows; for a hidden control, or one under a hidden
        // parent, it is dropped.
        const Rect d = c->TakeDamage();
        if (s && !d.Empty())
        {
            Invalidate(Intersect({d.Left + o.X, d.Top + o.Y, d.Right + o.X, d.Bottom + o.Y}, r));
        }
        CollectImageDamage(c->children_, o, r, s);
    }
}

// Paints each control before its children and siblings in list order, so later ones lie on top.
// The clip only shrinks on the way down: a child cannot draw outside its parent.
void Form::PaintControls(const std::vector<Control*>& list, Point origin, const Rect& clip)
{
    for (const Control* c : list)
    {
        if (!c->visible_)
        {
            continue;
        }
        const Point o{origin.X + c->Left(), origin.Y + c->Top()};
        const Rect r = Intersect({o.X, o.Y, o.X + c->Width(), o.Y + c->Height()}, clip);
        if (r.Empty())
        {
            continue;
        }
        // Set anew for each control, because painting the previous sibling's children left a
        // narrower clip behind.
        back_.SetClip(r);
        c->Paint(back_, o);
        PaintControls(c->children_, o, r);
    }
}

void Form::Compose(const Rect& area)
{
    back_.SetClip(area);
    back_.Brush = {color_, BrushStyle::Solid};
    back_.FillRect(area);
    PaintControls(topControls_, {0, 0}, area);
    back_.ResetClip();
    // The canvas's own record of changes is discarded, as Update already knows which area to
    // present.
    back_.TakeDirty();
}

void Form::Update()
{
    const Rect client{0, 0, back_.Width(), back_.Height()};
    // Must run before invalid_ is read, since it adds the controls' damage to it.
    CollectImageDamage(topControls_, {0, 0}, client, true);
    const Rect area = Intersect(invalid_, client);
    if (area.Empty())
    {
        return;
    }
    Compose(area);
    invalid_ = {};
    // Show invalidates everything, so a hidden or unseen form presents nothing now.
    if (visible_ && HasSurface())
    {
        backend_->Present(back_.Data(), back_.Width(), area);
    }
}

// Walks in the reverse of painting order, so the topmost control wins, and a child wins over its
// parent. A hidden or disabled control is skipped with all its children, and the point falls
// through to whatever lies behind. The clip keeps parts cut off by a parent from being hit.
Control* Form::HitTest(const std::vector<Control*>& list, Point origin, const Rect& clip, int x,
                       int y) const
{
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        Control* c = *it;
        if (!c->visible_ || !c->enabled_)
        {
            continue;
        }
        const Point o{origin.X + c->Left(), origin.Y + c->Top()};
        const Rect r = Intersect({o.X, o.Y, o.X + c->Width(), o.Y + c->Height()}, clip);
        if (!r.Contains(x, y))
        {
            continue;
        }
        if (Control* child = HitTest(c->children_, o, r, x, y))
        {
            return child;
        }
        return c;
    }
    return nullptr;
}

// Input, timers and dialog come before Update, so what their handlers change is on screen by the
// end of the same call.
void Form::Idle()
{
    if (inIdle_)
    {
        return;
    }
    struct Guard
    {
        bool& flag;
        // Clears the flag however the call ends, also when a handler throws; otherwise each later
        // Idle would return at once.
        ~Guard() { flag = false; }
    } guard{inIdle_};
    inIdle_ = true;

    std::vector<BackendEvent> batch;
    // Borrows the storage of events_ to save an allocation per call; the swap at the end hands it
    // back.
    batch.swap(events_);
    batch.clear();
    BackendEvent e;
    // The queue is read before any handler runs. Merged moves count towards the limit too, and
    // what exceeds it stays with the backend until the next call. Move, move, press, move becomes
    // the second move, the press and the last move.
    for (int n = 0; n < kMaxEventsPerIdle && backend_->NextEvent(e); ++n)
    {
        // Only the latest pointer position counts between presses and releases.
        if (e.Kind == EventKind::Move && !batch.empty() && batch.back().Kind == EventKind::Move)
        {
            batch.back() = e;
        }
        else
        {
            batch.push_back(e);
        }
    }
    for (const BackendEvent& event : batch)
    {
        Dispatch(event);
    }
    batch.clear();
    events_.swap(batch);

    FireTimers();
    PollDialog();
    Update();
}

void Form::Dispatch(const BackendEvent& e)
{
    switch (e.Kind)
    {
    case EventKind::Expose:
        if (e.Surface == kMainSurface)
        {
            Invalidate(e.Area);
        }
        else
        {
            // The column's canvas still holds its pixels, so they are sent again without running
            // draw handlers. An id that matches no open column is ignored.
            for (Column& c : columns_)
            {
                if (c.popup == e.Surface)
                {
                    backend_->PresentPopup(c.popup, c.canvas->Data(), c.canvas->Width(),
                                           c.canvas->Height());
                }
            }
        }
        break;
    case EventKind::Lost:
        SurfaceLost();
        break;
    default:
        Pointer(e);
        break;
    }
}

// Filters come in a fixed order: visibility, a running dialog, a release to swallow, an open menu,
// then foreign surfaces. Only what passes them all reaches a control.
void Form::Pointer(const BackendEvent& e)
{
    // True when no other button is held. A left press while the right button is down is not fresh,
    // so the capture stays with the control that got the right press.
    const bool fresh = e.Kind == EventKind::Press &&
                       (e.Shift & kButtonsHeld & ~HeldBit(e.Button)) == 0;
    // Recorded ahead of the early returns, because OpenMenu and EndCaptureWithMouseUp rely on the
    // latest button state.
    lastShift_ = e.Shift;
    if (e.Surface == kMainSurface)
    {
        // Only main-surface positions are kept, since popup coordinates have another origin.
        lastPos_ = {e.X, e.Y};
    }
    if (!visible_ || !HasSurface())
    {
        return;
    }
    if (fresh)
    {
        // A release that never reached us leaves nothing behind.
        swallowRelease_ = false;
        capture_ = nullptr;
    }
    if (dialog_)
    {
        return;
    }
    // Checked before the menu, so the release of the press that opened a menu does not choose an
    // item in it.
    if (e.Kind == EventKind::Release && swallowRelease_)
    {
        swallowRelease_ = false;
        return;
    }
    if (!columns_.empty())
    {
        MenuPointer(e);
        return;
    }
    if (e.Surface != kMainSurface)
    {
        return;
    }
    const Rect client{0, 0, back_.Width(), back_.Height()};
    // While a control holds the capture it gets every event, also from outside its area. A second
    // button pressed meanwhile changes neither capture_ nor captureButton_.
    Control* target = capture_;
    bool click = false;
    if (e.Kind == EventKind::Press && !target)
    {
        target = HitTest(topControls_, {0, 0}, client, e.X, e.Y);
        capture_ = target;
        captureButton_ = e.Button;
    }
    else if (e.Kind == EventKind::Release && target)
    {
        // Any button's release ends the capture. It is cleared before the handlers run, so a
        // handler that calls Hide does not cause a second mouse-up.
        capture_ = nullptr;
        const Point o = target->FormOrigin();
        // A click needs the left button for both press and release, and a release inside the
        // control. For one at (10, 20), 30 wide and 10 high, (25, 24) maps to (15, 4) and clicks;
        // (45, 24) maps to (35, 4) and does not.
        click = captureButton_ == MouseButton::Left && e.Button == MouseButton::Left &&
                Rect{0, 0, target->Width(), target->Height()}.Contains(e.X - o.X, e.Y - o.Y);
    }
    else if (!target)
    {
        // Moves and releases without a capture go to the control under the pointer and capture
        // nothing.
        target = HitTest(topControls_, {0, 0}, client, e.X, e.Y);
    }
    if (!target)
    {
        return;
    }
    const Point o = target->FormOrigin();
    const int x = e.X - o.X;
    const int y = e.Y - o.Y;
    switch (e.Kind)
    {
    case EventKind::Move:
        if (target->OnMouseMove)
        {
            target->OnMouseMove(target, e.Shift, x, y);
        }
        break;
    case EventKind::Press:
        if (target->OnMouseDown)
        {
            target->OnMouseDown(target, e.Button, e.Shift, x, y);
        }
        break;
    case EventKind::Release:
        if (click && target->OnClick)
        {
            target->OnClick(target);
            // A click that opened a menu or dialog ends the gesture, so no mouse-up follows.
            if (MenuOpen() || dialog_)
            {
                break;
            }
        }
        if (target->OnMouseUp)
        {
            target->OnMouseUp(target, e.Button, e.Shift, x, y);
        }
        break;
    default:
        break;
    }
}

void Form::EndCaptureWithMouseUp()
{
    Control* c = capture_;
    if (!c)
    {
        return;
    }
    // Cleared before the handler, which may itself end up here again through Hide.
    capture_ = nullptr;
    if (c->OnMouseUp)
    {
        const Point o = c->FormOrigin();
        // The button is taken out of the held state, as it would be after a real release.
        const auto shift = static_cast<ShiftState>(lastShift_ & ~HeldBit(captureButton_));
        c->OnMouseUp(c, captureButton_, shift, lastPos_.X - o.X, lastPos_.Y - o.Y);
    }
}

void Form::SurfaceLost()
{
    if (lost_)
    {
        return;
    }
    // Set before the handlers run: a second loss event is then ignored, and a mouse-up handler
    // cannot open a menu on the dead surface.
    lost_ = true;
    CloseMenu();
    EndCaptureWithMouseUp();
}

// A change restarts the full interval: 100 ms set at time 1030 is due at 1130. Before
// AfterConstruction there is nothing to restart.
void Form::TimerChanged(Timer& timer)
{
    if (constructed_)
    {
        timer.deadline_ = Now() + timer.interval_;
    }
}

void Form::FireTimers()
{
    if (!constructed_)
    {
        return;
    }
    const std::int64_t now = Now();
    // Goes by index because a handler may create a timer, and growth of timers_ would invalidate
    // iterators.
    for (std::size_t i = 0; i < timers_.size(); ++i)
    {
        Timer* t = timers_[i];
        if (!t->enabled_ || t->interval_ <= 0 || now < t->deadline_)
        {
            continue;
        }
        // Missed ticks coalesce into this one.
        std::int64_t next = t->deadline_ + t->interval_;
        // With deadline 100 and interval 50, a call at 120 gives 150 and keeps the rhythm. A call
        // at 260 finds 150 already past and gives 310.
        if (next <= now)
        {
            next = now + t->interval_;
        }
        // Stored before the handler, so that a new interval set inside it is not overwritten.
        t->deadline_ = next;
        if (t->OnTimer)
        {
            t->OnTimer(t);
        }
    }
}

// Never calls the continuation itself. A request that cannot run, because another dialog is open
// or the backend refuses, is queued, and PollDialog answers it with false.
void Form::StartDialog(FileDialog& dialog, std::function<void(bool)> continuation)
{
    if (dialog_)
    {
        cancelled_.push_back(std::move(continuation));
        return;
    }
    const FileDialogRequest request =
        MakeFileDialogRequest(dialog.Kind(), dialog.Title, dialog.FileName, dialog.Filter);
    if (!backend_->StartFileDialog(request))
    {
        cancelled_.push_back(std::move(continuation));
        return;
    }
    dialog_ = &dialog;
    continuation_ = std::move(continuation);
    // Dropped without a mouse-up; Pointer blocks all input to controls while the dialog runs.
    capture_ = nullptr;
}

void Form::PollDialog()
{
    if (dialog_)
    {
        FileDialogPoll poll = backend_->PollFileDialog();
        if (poll.Done)
        {
            FileDialog* dialog = dialog_;
            // Moved out and the state cleared before the call, so that the continuation can start
            // the next dialog.
            auto continuation = std::move(continuation_);
            dialog_ = nullptr;
            continuation_ = nullptr;
            // Windows refuses a name with a wildcard; here it would be a legal name.
            const bool ok = poll.Ok && !poll.Path.empty() && !HasWildcard(poll.Path);
            if (ok)
            {
                // Written before the continuation, which can then read the new name. A cancelled
                // dialog leaves the old one in place.
                dialog->FileName = poll.Path;
            }
            if (continuation)
            {
                continuation(ok);
            }
        }
    }
    if (!cancelled_.empty())
    {
        // Detached first, because a continuation may call StartDialog and queue another refusal.
        // That one waits for the next Idle instead of growing the list being walked.
        auto cancelled = std::move(cancelled_);
        cancelled_.clear();
        for (auto& continuation : cancelled)
        {
            if (continuation)
            {
                continuation(false);
            }
        }
    }
}

}
