// The form: components, composition, mouse routing, menus, timers and dialogs over a backend.
#pragma once

#include "platform/ui/forms/Backend.h"
#include "platform/ui/forms/Components.h"
#include "platform/ui/gfx/Canvas.h"
#include "platform/ui/gfx/FontSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui
{

// One open menu column as tests and the headless backend see it; rectangles in screen pixels.
struct MenuColumnInfo
{
    const PopupMenu* Menu = nullptr;
    const MenuItem* Header = nullptr;   // the submenu's header; none for the top column
    Rect Screen;
    std::vector<const MenuItem*> Items;
    std::vector<Rect> ItemRects;
    int Selected = -1;
    const Canvas* Pixels = nullptr;
};

// Every call runs on the host's UI thread. A derived form creates its components in its
// constructor and then calls AfterConstruction.
class Form : public Component
{
public:
    // Opens the surface, hidden, as a child of the parent handle; without one the form runs
    // unseen. The backend is the form's own and is closed with it.
    Form(std::unique_ptr<Backend> backend, std::string_view name, std::uintptr_t parentWindow,
         int clientWidth, int clientHeight);
    ~Form() override;

    // Runs OnCreate, then starts the enabled timers: their first deadline is now + Interval.
    void AfterConstruction();

    // parent: a control of this form, or none for the client area itself.
    Image* NewImage(std::string_view name, Control* parent, int left, int top, int width,
                    int height);
    Panel* NewPanel(std::string_view name, Control* parent, int left, int top, int width,
                    int height);
    Shape* NewShape(std::string_view name, Control* parent, int left, int top, int width,
                    int height);
    Timer* NewTimer(std::string_view name);
    PopupMenu* NewPopupMenu(std::string_view name);
    ImageList* NewImageList(std::string_view name, int width, int height);
    OpenDialog* NewOpenDialog(std::string_view name);
    SaveDialog* NewSaveDialog(std::string_view name);

    // Names compare upper-cased; menus and items included. None when nothing matches.
    Component* FindComponent(std::string_view name) const;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int ClientWidth() const { return back_.Width(); }
    int ClientHeight() const { return back_.Height(); }
    // Moves the surface inside the host's window; a new size clears the client area.
    void SetBounds(int left, int top, int width, int height);
    // Moves the surface into another host window.
    void SetParentWindow(std::uintptr_t parentWindow);

    Colour Color() const { return color_; }
    void SetColor(Colour c);
    TFont Font;              // stored only
    std::string Caption;     // stored only
    bool DoubleBuffered = false;   // stored only: composition is always off-screen

    void Show();
    // Closes a menu; a captured control gets its mouse-up.
    void Hide();
    bool Visible() const { return visible_; }
    bool HasSurface() const;

    // Composes and presents what is invalid now.
    void Update();
    // Dispatches pending input, fires due timers, finishes a dialog, then presents. A nested
    // call (from inside one of these handlers) returns at once.
    void Idle();

    Point ClientToScreen(int x, int y) const;
    std::int64_t Now() const;
    FontSet& Fonts() { return fonts_; }

    TNotifyEvent OnCreate;

    // State for tests and the headless backend.
    const Canvas& BackBuffer() const { return back_; }
    bool MenuOpen() const { return !columns_.empty(); }
    std::vector<MenuColumnInfo> MenuColumns() const;
    bool DialogRunning() const { return dialog_ != nullptr; }
    const Control* Captured() const { return capture_; }
    const std::vector<Control*>& Controls() const { return topControls_; }

private:
    friend class Control;
    friend class Timer;
    friend class MenuItem;
    friend class PopupMenu;
    friend class FileDialog;

    struct Column
    {
        PopupMenu* menu = nullptr;
        MenuItem* header = nullptr;
        std::vector<MenuItem*> items;
        Rect screen;
        int selected = -1;
        int popup = 0;
        bool arrows = false;
        std::unique_ptr<Canvas> canvas;
    };

    template <class T>
    T* Adopt(std::unique_ptr<T> component);
    template <class T>
    T* NewControl(std::string_view name, Control* parent, int left, int top, int width,
                  int height);
    MenuItem* AddMenuItem(PopupMenu& menu, MenuItem* header, std::string_view name,
                          std::string_view caption);

    void Invalidate(const Rect& formArea);
    void InvalidateAll();
    void Compose(const Rect& area);
    void PaintControls(const std::vector<Control*>& list, Point origin, const Rect& clip);
    void CollectImageDamage(const std::vector<Control*>& list, Point origin, const Rect& clip,
                            bool showing);
    Control* HitTest(const std::vector<Control*>& list, Point origin, const Rect& clip, int x,
                     int y) const;

    void Dispatch(const BackendEvent& e);
    void Pointer(const BackendEvent& e);
    void EndCaptureWithMouseUp();
    void SurfaceLost();
    void FireTimers();
    void PollDialog();
    void TimerChanged(Timer& timer);
    void StartDialog(FileDialog& dialog, std::function<void(bool)> continuation);

    void OpenMenu(PopupMenu& menu, int screenX, int screenY);
    void CloseMenu();
    bool OpenColumn(PopupMenu& menu, MenuItem* header, const std::vector<MenuItem*>& items,
                    int screenX, int screenY, int leftLimit);
    void DrawColumn(Column& column);
    void MenuPointer(const BackendEvent& e);
    void Hover(int column, int item);
    void Choose(MenuItem& item);

    std::unique_ptr<Backend> backend_;
    FontSet fonts_;
    Canvas back_;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<Control*> topControls_;
    std::vector<Timer*> timers_;

    int left_ = 0;
    int top_ = 0;
    Colour color_ = 0xF0F0F0;
    bool surface_ = false;
    bool lost_ = false;
    bool visible_ = false;
    bool constructed_ = false;
    bool inIdle_ = false;
    Rect invalid_;

    std::vector<BackendEvent> events_;
    Control* capture_ = nullptr;
    MouseButton captureButton_ = MouseButton::Left;
    bool swallowRelease_ = false;
    ShiftState lastShift_ = 0;
    Point lastPos_;

    std::vector<Column> columns_;
    bool grabbed_ = false;

    FileDialog* dialog_ = nullptr;
    std::function<void(bool)> continuation_;
    std::vector<std::function<void(bool)>> cancelled_;
};

}
