// The components of a form: visual controls, timers, popup menus, image lists and file dialogs.
#pragma once

#include "platform/ui/forms/Backend.h"
#include "platform/ui/gfx/Canvas.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui
{

class Component;
class Form;

// Event signatures of the platform; sender is the component the event belongs to.
using TNotifyEvent = std::function<void(Component* sender)>;
using TMouseEvent =
    std::function<void(Component* sender, MouseButton button, ShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(Component* sender, ShiftState shift, int x, int y)>;
using TMenuDrawItemEvent =
    std::function<void(Component* sender, Canvas& canvas, const Rect& rect, bool selected)>;

// ASCII upper case, as component names are compared.
std::string UpperCase(std::string_view text);

class Component
{
public:
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& UpperName() const { return upperName_; }
    Form& Owner() const { return *owner_; }

protected:
    Component(Form& owner, std::string_view name);

private:
    Form* owner_;
    std::string name_;
    std::string upperName_;
};

// A visual component. Positions are relative to the parent (none: the form's client area);
// siblings stack in creation order, later on top, and children lie above their parent.
class Control : public Component
{
public:
    Control* Parent() const { return parent_; }
    const std::vector<Control*>& Controls() const { return children_; }

    int Left() const { return bounds_.Left; }
    int Top() const { return bounds_.Top; }
    int Width() const { return bounds_.Width(); }
    int Height() const { return bounds_.Height(); }
    void SetBounds(int left, int top, int width, int height);

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Visible, or enabled, together with every ancestor.
    bool Showing() const;
    bool EnabledWithAncestors() const;

    // The box in form client coordinates, clipped by the ancestors.
    Rect FormRect() const;
    Point FormOrigin() const;
    // Asks the surface's screen origin anew each time: the host may have moved its window.
    Point ClientToScreen(int x, int y) const;

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnClick;

protected:
    Control(Form& owner, std::string_view name, Control* parent, int left, int top, int width,
            int height);
    void Invalidate() const;
    // Paints the whole control with its top-left at origin; the target's clip limits it.
    virtual void Paint(Canvas& target, Point origin) const = 0;
    // What changed in the control's own pixels since the last call, in its coordinates.
    virtual Rect TakeDamage() { return {}; }

private:
    friend class Form;
    Control* parent_;
    std::vector<Control*> children_;
    Rect bounds_;
    bool visible_ = true;
    bool enabled_ = true;
};

// A canvas of the control's size at creation, shown as it is.
class Image final : public Control
{
public:
    qv::ui::Canvas Canvas;

protected:
    void Paint(qv::ui::Canvas& target, Point origin) const override;
    Rect TakeDamage() override { return Canvas.TakeDirty(); }

private:
    friend class Form;
    Image(Form& owner, std::string_view name, Control* parent, int left, int top, int width,
          int height);
};

// A plain area of one colour, without bevel.
class Panel final : public Control
{
public:
    Colour Color() const { return color_; }
    void SetColor(Colour c);
    bool DoubleBuffered = false;   // stored only: composition is always off-screen

protected:
    void Paint(Canvas& target, Point origin) const override;

private:
    friend class Form;
    using Control::Control;
    Colour color_ = 0xF0F0F0;
};

// A rectangle over the control's bounds, outlined with the pen and filled with the brush.
class Shape final : public Control
{
public:
    const TPen& Pen() const { return pen_; }
    const TBrush& Brush() const { return brush_; }
    void SetPen(const TPen& pen);
    void SetBrush(const TBrush& brush);

protected:
    void Paint(Canvas& target, Point origin) const override;

private:
    friend class Form;
    using Control::Control;
    TPen pen_;
    TBrush brush_;
};

// Fires from the form's idle calls only. Interval in ms; 0 never fires.
class Timer final : public Component
{
public:
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    TNotifyEvent OnTimer;

private:
    friend class Form;
    Timer(Form& owner, std::string_view name) : Component(owner, name) {}
    int interval_ = 1000;
    bool enabled_ = true;
    std::int64_t deadline_ = 0;
};

// Pictures of one size with a transparent colour.
class ImageList final : public Component
{
public:
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return static_cast<int>(images_.size()); }
    // Width x Height colours row by row; answers the new index, or -1 for a wrong size.
    int Add(std::span<const Colour> colours);
    // An index out of range draws nothing.
    void Draw(Canvas& canvas, int x, int y, int index) const;

    Colour TransparentColor = kBlack;

private:
    friend class Form;
    ImageList(Form& owner, std::string_view name, int width, int height);
    int width_;
    int height_;
    std::vector<Bitmap> images_;
};

class PopupMenu;

// A menu entry. Items with sub-items are submenu headers; there is one submenu level.
class MenuItem final : public Component
{
public:
    // Adds a sub-item; a sub-item cannot have its own (answers nullptr).
    MenuItem* Add(std::string_view name, std::string_view caption = {});
    const std::vector<MenuItem*>& Items() const { return items_; }
    MenuItem* Header() const { return header_; }
    PopupMenu& Menu() const { return *menu_; }
    bool IsHeader() const { return !items_.empty(); }

    // Sizes the item only; the draw handler paints the text shown.
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    TNotifyEvent OnClick;
    TMenuDrawItemEvent OnDrawItem;

private:
    friend class Form;
    MenuItem(Form& owner, std::string_view name, PopupMenu& menu, MenuItem* header,
             std::string_view caption);
    PopupMenu* menu_;
    MenuItem* header_;
    std::vector<MenuItem*> items_;
};

class PopupMenu final : public Component
{
public:
    MenuItem* Add(std::string_view name, std::string_view caption = {});
    const std::vector<MenuItem*>& Items() const { return items_; }
    // Opens with its top-left at a screen position (moved to stay on the screen) and returns at
    // once; a chosen item's OnClick runs later from the form's idle call.
    void Popup(int screenX, int screenY);

    bool OwnerDraw = true;   // stored only: items without a draw handler get a plain look

private:
    friend class Form;
    PopupMenu(Form& owner, std::string_view name) : Component(owner, name) {}
    std::vector<MenuItem*> items_;
};

// A file chooser that never blocks. Filter is a pattern ("*.env") or "text|pattern".
class FileDialog : public Component
{
public:
    FileDialogKind Kind() const { return kind_; }

    // Starts the chooser and returns at once. A later idle call hands the continuation ok: true
    // with FileName set to the chosen path, or false with FileName kept (cancelled, empty, a
    // wildcard left in the name, no chooser, or another dialog running).
    void Execute(std::function<void(bool ok)> continuation);

    std::string Title;
    std::string Filter;
    std::string FileName;

protected:
    FileDialog(Form& owner, std::string_view name, FileDialogKind kind)
        : Component(owner, name), kind_(kind)
    {
    }

private:
    FileDialogKind kind_;
};

class OpenDialog final : public FileDialog
{
    friend class Form;
    OpenDialog(Form& owner, std::string_view name)
        : FileDialog(owner, name, FileDialogKind::Open)
    {
    }
};

class SaveDialog final : public FileDialog
{
    friend class Form;
    SaveDialog(Form& owner, std::string_view name)
        : FileDialog(owner, name, FileDialogKind::Save)
    {
    }
};

// A name that still holds * or ?, which Windows would refuse and a chooser can return.
bool HasWildcard(std::string_view name);

// The chooser's request for a preset name and filter: backslashes become slashes, a last part
// with a wildcard becomes the pattern (the filter's wins), any other the proposed name, and the
// rest the folder, or the home folder where that folder does not exist.
FileDialogRequest MakeFileDialogRequest(FileDialogKind kind, std::string_view title,
                                        std::string_view fileName, std::string_view filter);

}
