// Component state; every change that shows on screen invalidates the form's area of it.
#include "platform/ui/forms/Components.h"

#include "platform/ui/forms/Form.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv::ui
{

// Holds the state behind a form's components and passes what the form must act on to the owning
// Form. Controls make a tree through parent_: origins add up along it, and clipping, visibility
// and enabling are worked out by walking up it. A change of look is stored and the control's
// rectangle invalidated; the Paint methods draw from the stored state. Timers, menus and dialogs
// likewise keep their settings here and call the form to act on them. UpperCase changes only the
// bytes a to z, whatever the locale.
std::string UpperCase(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
    {
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

Component::Component(Form& owner, std::string_view name)
    : owner_(&owner), name_(name), upperName_(UpperCase(name))
{
}

Control::Control(Form& owner, std::string_view name, Control* parent, int left, int top,
                 int width, int height)
    : Component(owner, name), parent_(parent),
      bounds_{left, top, left + std::max(width, 0), top + std::max(height, 0)}
{
}

void Control::SetBounds(int left, int top, int width, int height)
{
    // Two calls are needed: the first covers the area being left, the second the area taken up.
    Invalidate();
    bounds_ = {left, top, left + std::max(width, 0), top + std::max(height, 0)};
    Invalidate();
}

void Control::SetVisible(bool visible)
{
    if (visible_ != visible)
    {
        // FormRect ignores visibility, so one call after the change covers both hiding and
        // showing.
        visible_ = visible;
        Invalidate();
    }
}

void Control::SetEnabled(bool enabled)
{
    enabled_ = enabled;
}

bool Control::Showing() const
{
    for (const Control* c = this; c; c = c->parent_)
    {
        if (!c->visible_)
        {
            return false;
        }
    }
    return true;
}

bool Control::EnabledWithAncestors() const
{
    for (const Control* c = this; c; c = c->parent_)
    {
        if (!c->enabled_)
        {
            return false;
        }
    }
    return true;
}

// A control at (5, 5) in a parentless control at (10, 20) has its origin at (15, 25) of the form.
Point Control::FormOrigin() const
{
    Point p;
    for (const Control* c = this; c; c = c->parent_)
    {
        p.X += c->bounds_.Left;
        p.Y += c->bounds_.Top;
    }
    return p;
}

// With a parent spanning 0 to 100 and a child at 80 with width 50, the result spans 80 to 100.
// Ancestors are compared by their FormRect, since their bounds_ are relative to different parents.
Rect Control::FormRect() const
{
    const Point o = FormOrigin();
    Rect r{o.X, o.Y, o.X + Width(), o.Y + Height()};
    for (const Control* c = parent_; c; c = c->parent_)
    {
        r = Intersect(r, c->FormRect());
    }
    return r;
}

Point Control::ClientToScreen(int x, int y) const
{
    const Point o = FormOrigin();
    return Owner().ClientToScreen(o.X + x, o.Y + y);
}

void Control::Invalidate() const
{
    Owner().Invalidate(FormRect());
}

// The canvas gets its size once; SetBounds later changes the control's box but not the canvas.
Image::Image(Form& owner, std::string_view name, Control* parent, int left, int top, int width,
             int height)
    : Control(owner, name, parent, left, top, width, height),
      Canvas(std::max(width, 0), std::max(height, 0), owner.Fonts())
{
}

void Image::Paint(qv::ui::Canvas& target, Point origin) const
{
    target.CopyFrom(Canvas, origin.X, origin.Y);
}

void Panel::SetColor(Colour c)
{
    if (color_ != c)
    {
        color_ = c;
        Invalidate();
    }
}

void Panel::Paint(Canvas& target, Point origin) const
{
    target.Brush = {color_, BrushStyle::Solid};
    target.FillRect({origin.X, origin.Y, origin.X + Width(), origin.Y + Height()});
}

void Shape::SetPen(const TPen& pen)
{
    pen_ = pen;
    Invalidate();
}

void Shape::SetBrush(const TBrush& brush)
{
    brush_ = brush;
    Invalidate();
}

void Shape::Paint(Canvas& target, Point origin) const
{
    target.Pen = pen_;
    target.Brush = brush_;
    target.Rectangle(origin.X, origin.Y, origin.X + Width(), origin.Y + Height());
}

void Timer::SetInterval(int ms)
{
    // A negative interval becomes 0. The form is told only of a real change, so setting the same
    // value again does not reach it.
    ms = std::max(ms, 0);
    if (interval_ != ms)
    {
        interval_ = ms;
        Owner().TimerChanged(*this);
    }
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled_ != enabled)
    {
        enabled_ = enabled;
        Owner().TimerChanged(*this);
    }
}

ImageList::ImageList(Form& owner, std::string_view name, int width, int height)
    : Component(owner, name), width_(std::max(width, 0)), height_(std::max(height, 0))
{
}

int ImageList::Add(std::span<const Colour> colours)
{
    // A 16 x 16 list needs exactly 256 colours. The casts come before the product so that it is
    // not computed in int, where large sizes could overflow.
    if (colours.size() != static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_))
    {
        return -1;
    }
    images_.emplace_back(width_, height_, colours);
    return Count() - 1;
}

void ImageList::Draw(Canvas& canvas, int x, int y, int index) const
{
    if (index < 0 || index >= Count())
    {
        return;
    }
    // Works on a copy, so the stored picture keeps its own settings and a TransparentColor changed
    // after Add still takes effect.
    Bitmap picture = images_[static_cast<std::size_t>(index)];
    picture.Transparent = true;
    picture.TransparentColor = TransparentColor;
    canvas.Draw(x, y, picture);
}

MenuItem::MenuItem(Form& owner, std::string_view name, PopupMenu& menu, MenuItem* header,
                   std::string_view caption)
    : Component(owner, name), Caption(caption), menu_(&menu), header_(header)
{
}

MenuItem* MenuItem::Add(std::string_view name, std::string_view caption)
{
    // A set header_ marks a sub-item, which is how the single submenu level is enforced.
    if (header_)
    {
        return nullptr;
    }
    MenuItem* item = Owner().AddMenuItem(*menu_, this, name, caption);
    items_.push_back(item);
    return item;
}

MenuItem* PopupMenu::Add(std::string_view name, std::string_view caption)
{
    MenuItem* item = Owner().AddMenuItem(*this, nullptr, name, caption);
    items_.push_back(item);
    return item;
}

void PopupMenu::Popup(int screenX, int screenY)
{
    Owner().OpenMenu(*this, screenX, screenY);
}

void FileDialog::Execute(std::function<void(bool ok)> continuation)
{
    Owner().StartDialog(*this, std::move(continuation));
}

bool HasWildcard(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

namespace
{
// "text|pattern|..." gives its first pattern; several patterns joined by ';' become one glob
// list separated by blanks, as the choosers take it.
std::string FilterPattern(std::string_view filter)
{
    // "Env files|*.env;*.txt|All|*" becomes "*.env *.txt"; without a bar the whole filter is the
    // pattern.
    if (const auto bar = filter.find('|'); bar != std::string_view::npos)
    {
        filter.remove_prefix(bar + 1);
        filter = filter.substr(0, filter.find('|'));
    }
    std::string pattern(filter);
    std::replace(pattern.begin(), pattern.end(), ';', ' ');
    return pattern;
}

// Falls back to "/" when HOME is unset, empty or no directory. The error_code overload makes a
// failed lookup count as no directory instead of throwing.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    std::error_code ec;
    if (home && *home && std::filesystem::is_directory(home, ec))
    {
        return home;
    }
    return "/";
}
}

FileDialogRequest MakeFileDialogRequest(FileDialogKind kind, std::string_view title,
                                        std::string_view fileName, std::string_view filter)
{
    FileDialogRequest request;
    request.Kind = kind;
    request.Title = std::string(title);
    std::string preset(fileName);
    std::replace(preset.begin(), preset.end(), '\\', '/');
    const auto slash = preset.rfind('/');
    const std::string last = slash == std::string::npos ? preset : preset.substr(slash + 1);
    // A preset directly below the root keeps "/" as its folder.
    const std::string folder = slash == std::string::npos
                                   ? std::string()
                                   : preset.substr(0, std::max<std::size_t>(slash, 1));
    request.Pattern = FilterPattern(filter);
    if (HasWildcard(last))
    {
        if (request.Pattern.empty())
        {
            request.Pattern = last;
        }
    }
    else
    {
        request.Name = last;
    }
    std::error_code ec;
    // A missing folder is replaced but Name is kept, so the proposed name then goes with the home
    // folder.
    request.Folder = !folder.empty() && std::filesystem::is_directory(folder, ec) ? folder
                                                                                  : HomeFolder();
    return request;
}

}
