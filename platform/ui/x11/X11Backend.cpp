// xcb backend: a private connection, no Xlib, no error handler; X errors arrive as events and
// are ignored, so nothing here can end the host process.
#include "platform/ui/x11/X11Backend.h"

#include "platform/ui/filedialog/FileChooser.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace qv::ui
{

namespace
{
// Shows an editor inside a host's X window and feeds its input back as BackendEvent values.
// OpenSurface connects on first use, checks that the parent's visual takes 32-bit pixels
// unchanged, and settles the visual, depth and colormap that OpenPopup uses later, so it has to
// succeed first. Present and PresentPopup both draw through Put, which sends the image in bands.
// Events are pulled, not pushed: NextEvent polls the connection and Translate turns window ids
// into surface numbers. Loss of the window or of the connection is kept in lost_, after which the
// surface calls do nothing until OpenSurface succeeds again.
constexpr std::uint32_t kSurfaceEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_POINTER_MOTION |
                                         XCB_EVENT_MASK_STRUCTURE_NOTIFY;
// No structure events here: Translate reports destruction for the main surface only, and popups
// are destroyed by ClosePopup or with the connection.
constexpr std::uint32_t kPopupEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                       XCB_EVENT_MASK_BUTTON_RELEASE |
                                       XCB_EVENT_MASK_POINTER_MOTION;
// The grab request has a 16-bit event mask and accepts pointer events only, so this is a separate
// constant from the window masks.
constexpr std::uint16_t kGrabEvents = XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION;
// Room for the put-image request header within the maximum request length.
constexpr std::size_t kPutImageHeader = 64;

// The id doubles as the surface number in events. Each popup has its own graphics context because
// a context fits only drawables of the depth it was made for, and popup depth can differ from the
// surface's.
struct Popup
{
    int id = 0;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
};

// Owns a reply that xcb allocated with malloc. A failed request gives a null reply, so test the
// object before using the arrow. Copying is deleted because two owners would free the same block.
template <class T>
struct Freed
{
    T* p;
    explicit Freed(T* ptr) : p(ptr) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class X11Backend final : public Backend
{
public:
    ~X11Backend() override { Close(); }

    bool OpenSurface(std::uintptr_t parent, int width, int height) override;
    bool HasSurface() const override { return window_ != 0 && !lost_; }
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
    std::int64_t NowMs() override;
    bool StartFileDialog(const FileDialogRequest& request) override;
    FileDialogPoll PollFileDialog() override { return chooser_.Poll(); }
    void CancelFileDialog() override { chooser_.Cancel(); }
    void Close() override;

private:
    bool Connect();
    const xcb_screen_t* ScreenOf(xcb_window_t root) const;
    bool Suitable(const xcb_screen_t* screen, xcb_visualid_t visual, std::uint8_t depth) const;
    // A broken connection keeps a non-null pointer with its error set, and xcb does not clear that
    // error, so both tests are needed before a request.
    bool Usable() const { return conn_ && !xcb_connection_has_error(conn_); }
    void Put(xcb_window_t window, xcb_gcontext_t gc, std::uint8_t depth,
             const std::uint32_t* pixels, int stride, const Rect& area);
    bool Translate(const xcb_generic_event_t* ev, BackendEvent& out);
    int SurfaceOf(xcb_window_t window) const;
    const Popup* FindPopup(int id) const;

    xcb_connection_t* conn_ = nullptr;
    bool connectTried_ = false;
    // The host's window, not ours. It is also what StartFileDialog hands to the chooser.
    xcb_window_t parent_ = 0;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint8_t depth_ = 0;
    xcb_visualid_t popupVisual_ = 0;
    std::uint8_t popupDepth_ = 0;
    // 0 means popups use the root's own visual and inherit its colormap; OpenPopup then leaves the
    // colormap out of its request.
    xcb_colormap_t popupColormap_ = 0;
    bool swapBytes_ = false;
    // window_ keeps its id while this is set, so code that sends requests to the surface asks
    // HasSurface, not window_ alone.
    bool lost_ = false;
    // Limits the Lost event to one per surface, whether the window or the connection goes first.
    // OpenSurface resets it.
    bool lostReported_ = false;
    std::vector<Popup> popups_;
    int nextPopup_ = 1;
    // Scratch pixels for Put, kept between calls so that repeated drawing can reuse the memory.
    std::vector<std::uint32_t> band_;
    FileChooser chooser_;
};

// Tries once per object. After a failed attempt, or after Close, connectTried_ stays set with
// conn_ null, and further calls return false.
bool X11Backend::Connect()
{
    if (conn_ || connectTried_)
    {
        return Usable();
    }
    connectTried_ = true;
    int screen = 0;
    conn_ = xcb_connect(nullptr, &screen);
    // xcb_connect returns an object even on failure, and that object still has to be released with
    // xcb_disconnect.
    if (xcb_connection_has_error(conn_))
    {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return false;
    }
    // Image data must be in the server's byte order. Pixels are native integers, so a swap is
    // needed exactly when the two orders differ.
    const bool serverLsb = xcb_get_setup(conn_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    swapBytes_ = serverLsb != (std::endian::native == std::endian::little);
    return true;
}

// The host's window may be on a screen other than the default one, so the screen is found by its
// root window. Null if no root matches.
const xcb_screen_t* X11Backend::ScreenOf(xcb_window_t root) const
{
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_)); it.rem; xcb_screen_next(&it))
    {
        if (it.data->root == root)
        {
            return it.data;
        }
    }
    return nullptr;
}

// 32 bits per pixel with masks ff0000, ff00, ff: the memory layout of our pixels.
bool X11Backend::Suitable(const xcb_screen_t* screen, xcb_visualid_t visual,
                          std::uint8_t depth) const
{
    // Depth counts the meaningful bits and bits_per_pixel the storage. A depth of 24 may be stored
    // in 24 or 32 bits, and Put sends four bytes per pixel.
    bool format = false;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    {
        format = format || (f.data->depth == depth && f.data->bits_per_pixel == 32);
    }
    // ScreenOf's null ends here, which is why OpenSurface can read screen's fields once this
    // method has returned true.
    if (!format || !screen)
    {
        return false;
    }
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    {
        if (d.data->depth != depth)
        {
            continue;
        }
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        {
            if (v.data->visual_id == visual)
            {
                return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                       v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                       v.data->blue_mask == 0xFF;
            }
        }
    }
    return false;
}

// The checks on the parent come before the old surface is touched, so a bad handle leaves the
// current surface in place. A failure of the create request comes later and leaves no surface.
bool X11Backend::OpenSurface(std::uintptr_t parent, int width, int height)
{
    // X ids are 32 bits wide. A larger handle would be cut down to the id of some other window.
    if (!Connect() || parent == 0 || parent > 0xFFFFFFFFu)
    {
        return false;
    }
    const auto parentWindow = static_cast<xcb_window_t>(parent);
    xcb_generic_error_t* error = nullptr;
    // A null reply means the window does not exist or the connection failed. The error block is
    // ours to free and its content is not needed.
    Freed geometry(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, parentWindow), &error));
    std::free(error);
    error = nullptr;
    Freed attributes(xcb_get_window_attributes_reply(
        conn_, xcb_get_window_attributes(conn_, parentWindow), &error));
    std::free(error);
    if (!geometry || !attributes)
    {
        return false;
    }
    const xcb_screen_t* screen = ScreenOf(geometry->root);
    if (!Suitable(screen, attributes->visual, geometry->depth))
    {
        return false;
    }
    // A surface of an earlier parent may be gone with it; the server frees what is left.
    if (window_ != 0 && !lost_)
    {
        xcb_destroy_window(conn_, window_);
    }
    // Cleared before the new window is created, so a failed create makes HasSurface false.
    window_ = 0;

    const xcb_window_t window = xcb_generate_id(conn_);
    // No background: the surface never flickers to a fill colour before we present.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, kSurfaceEvents};
    // X refuses a zero size and its coordinates are signed 16-bit: a width of 0 becomes 1 and
    // 40000 becomes 32767.
    const auto w = static_cast<std::uint16_t>(std::clamp(width, 1, 32767));
    const auto h = static_cast<std::uint16_t>(std::clamp(height, 1, 32767));
    // Depth and visual are the parent's, so border and colormap can be inherited. The checked form
    // waits for the server, so a refusal is known here and not as a later event that Translate
    // drops. The window stays unmapped until ShowSurface(true).
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        conn_, geometry->depth, window, parentWindow, 0, 0, w, h, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, attributes->visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
        values);
    if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie))
    {
        std::free(e);
        return false;
    }
    window_ = window;
    parent_ = parentWindow;
    root_ = geometry->root;
    depth_ = geometry->depth;
    lost_ = false;
    lostReported_ = false;
    gc_ = xcb_generate_id(conn_);
    const std::uint32_t gcValues[] = {0};
    xcb_create_gc(conn_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, gcValues);

    // Popups live on the root: its own visual where it suits, else the surface's.
    if (Suitable(screen, screen->root_visual, screen->root_depth))
    {
        popupVisual_ = screen->root_visual;
        popupDepth_ = screen->root_depth;
        popupColormap_ = 0;
    }
    else
    {
        popupVisual_ = attributes->visual;
        popupDepth_ = geometry->depth;
        // A window whose visual differs from its parent's needs a colormap made for that visual,
        // or the server refuses to create it.
        popupColormap_ = xcb_generate_id(conn_);
        xcb_create_colormap(conn_, XCB_COLORMAP_ALLOC_NONE, popupColormap_, root_, popupVisual_);
    }
    xcb_flush(conn_);
    return true;
}

void X11Backend::MoveSurface(int left, int top, int width, int height)
{
    if (!HasSurface() || !Usable())
    {
        return;
    }
    // The values must follow the order of the mask bits: x, y, width, height. A negative position
    // keeps its bit pattern through the cast, so -5 arrives as -5.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(left),
                                    static_cast<std::uint32_t>(top),
                                    static_cast<std::uint32_t>(std::clamp(width, 1, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(height, 1, 32767))};
    xcb_configure_window(conn_, window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(conn_);
}

void X11Backend::ShowSurface(bool visible)
{
    if (!HasSurface() || !Usable())
    {
        return;
    }
    if (visible)
    {
        xcb_map_window(conn_, window_);
    }
    else
    {
        xcb_unmap_window(conn_, window_);
    }
    xcb_flush(conn_);
}

// Moves the existing window, so its id and graphics context stay valid.
bool X11Backend::Reparent(std::uintptr_t parent)
{
    if (!HasSurface() || !Usable() || parent == 0 || parent > 0xFFFFFFFFu)
    {
        return false;
    }
    const auto parentWindow = static_cast<xcb_window_t>(parent);
    xcb_generic_error_t* error = nullptr;
    Freed geometry(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, parentWindow), &error));
    std::free(error);
    // Another root would be refused by the server, and root_ and the popup settings would no
    // longer apply. On false the window stays under its old parent.
    if (!geometry || geometry->depth != depth_ || geometry->root != root_)
    {
        return false;
    }
    xcb_reparent_window(conn_, window_, parentWindow, 0, 0);
    parent_ = parentWindow;
    xcb_flush(conn_);
    return true;
}

// ZPixmap in bands below the server's maximum request length.
void X11Backend::Put(xcb_window_t window, xcb_gcontext_t gc, std::uint8_t depth,
                     const std::uint32_t* pixels, int stride, const Rect& area)
{
    if (area.Empty())
    {
        return;
    }
    // The limit is given in units of four bytes. With 65535 units it is 262140 bytes, 262076 after
    // the header; a row of 800 pixels takes 3200 bytes, so a band holds 81 rows and an area of 600
    // rows needs 8 bands.
    const std::size_t maxBytes =
        static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4;
    const std::size_t rowBytes = static_cast<std::size_t>(area.Width()) * 4;
    // At least one row, even if a row is over the limit, since a step of 0 would keep the loop
    // below from ending.
    const int rowsPerBand = static_cast<int>(
        std::max<std::size_t>(1, (maxBytes > kPutImageHeader ? maxBytes - kPutImageHeader : 0) /
                                     rowBytes));
    for (int y = area.Top; y < area.Bottom; y += rowsPerBand)
    {
        const int rows = std::min(rowsPerBand, area.Bottom - y);
        band_.resize(static_cast<std::size_t>(rows) * area.Width());
        for (int r = 0; r < rows; ++r)
        {
            // pixels is the top left of the whole image, not of the area, and stride counts
            // pixels, not bytes. Source and target use the same coordinates. Rows are packed
            // without gaps, as four-byte pixels need no padding.
            std::copy_n(pixels + static_cast<std::ptrdiff_t>(y + r) * stride + area.Left,
                        area.Width(),
                        band_.begin() + static_cast<std::ptrdiff_t>(r) * area.Width());
        }
        if (swapBytes_)
        {
            // Swaps the copy and leaves the caller's image alone: 0x00FF8040 becomes 0x4080FF00.
            for (std::uint32_t& p : band_)
            {
                p = __builtin_bswap32(p);
            }
        }
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc,
                      static_cast<std::uint16_t>(area.Width()), static_cast<std::uint16_t>(rows),
                      static_cast<std::int16_t>(area.Left), static_cast<std::int16_t>(y), 0, depth,
                      static_cast<std::uint32_t>(band_.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(band_.data()));
    }
    // xcb only queues requests. Without the flush the image could wait in the buffer until some
    // later call.
    xcb_flush(conn_);
}

void X11Backend::Present(const std::uint32_t* pixels, int stride, const Rect& area)
{
    if (HasSurface() && Usable())
    {
        Put(window_, gc_, depth_, pixels, stride, area);
    }
}

Point X11Backend::SurfaceOrigin()
{
    if (!HasSurface() || !Usable())
    {
        return {};
    }
    // Asks the server where the surface's corner lies on the root, which waits for an answer. The
    // result is in the coordinates OpenPopup takes; a failed request gives the default Point.
    Freed reply(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, window_, root_, 0, 0), nullptr));
    return reply ? Point{reply->dst_x, reply->dst_y} : Point{};
}

Point X11Backend::ScreenSize()
{
    // root_ outlives a lost surface, so the size is still available while the connection works.
    if (!Usable() || root_ == 0)
    {
        return {};
    }
    Freed reply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr));
    return reply ? Point{reply->width, reply->height} : Point{};
}

// Returns 0 when there is no usable surface; ids count up from 1 and are not reused. The requests
// are unchecked, so an id means they were sent, not that the server accepted them.
int X11Backend::OpenPopup(int screenX, int screenY, int width, int height)
{
    if (!HasSurface() || !Usable())
    {
        return 0;
    }
    Popup p;
    p.id = nextPopup_++;
    p.window = xcb_generate_id(conn_);
    // Override-redirect: no window manager frame; save-under: cheap to close.
    std::uint32_t values[6] = {XCB_BACK_PIXMAP_NONE, 0, 1, 1, kPopupEvents, popupColormap_};
    std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                         XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
    if (popupColormap_ != 0)
    {
        mask |= XCB_CW_COLORMAP;
    }
    xcb_create_window(conn_, popupDepth_, p.window, root_, static_cast<std::int16_t>(screenX),
                      static_cast<std::int16_t>(screenY),
                      static_cast<std::uint16_t>(std::clamp(width, 1, 32767)),
                      static_cast<std::uint16_t>(std::clamp(height, 1, 32767)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, popupVisual_, mask, values);
    p.gc = xcb_generate_id(conn_);
    const std::uint32_t gcValues[] = {0};
    xcb_create_gc(conn_, p.gc, p.window, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    xcb_map_window(conn_, p.window);
    xcb_flush(conn_);
    popups_.push_back(p);
    return p.id;
}

// The pointer goes into popups_ and is invalid once a popup is added or erased.
const Popup* X11Backend::FindPopup(int id) const
{
    for (const Popup& p : popups_)
    {
        if (p.id == id)
        {
            return &p;
        }
    }
    return nullptr;
}

void X11Backend::PresentPopup(int popup, const std::uint32_t* pixels, int width, int height)
{
    if (const Popup* p = FindPopup(popup); p && Usable())
    {
        // The width is passed as the stride too, so the popup's rows must be packed without gaps.
        Put(p->window, p->gc, popupDepth_, pixels, width, {0, 0, width, height});
    }
}

void X11Backend::ClosePopup(int popup)
{
    const Popup* p = FindPopup(popup);
    if (!p)
    {
        return;
    }
    if (Usable())
    {
        xcb_free_gc(conn_, p->gc);
        xcb_destroy_window(conn_, p->window);
        xcb_flush(conn_);
    }
    // The record goes even if the connection is dead. It is erased last because p points into the
    // vector until then.
    std::erase_if(popups_, [&](const Popup& q) { return q.id == popup; });
}

// Waits for the server's verdict: false if, for example, another client holds the pointer. The
// grab window must be viewable, which works because OpenPopup's map request is earlier on the same
// connection and an override-redirect window is mapped without the window manager.
bool X11Backend::GrabPointer(int popup)
{
    const Popup* p = FindPopup(popup);
    if (!p || !Usable())
    {
        return false;
    }
    // owner_events: over our own windows events go to them, elsewhere to the grab window.
    Freed reply(xcb_grab_pointer_reply(
        conn_,
        xcb_grab_pointer(conn_, 1, p->window, kGrabEvents, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr));
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

void X11Backend::ReleaseGrab()
{
    if (Usable())
    {
        xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }
}

// Gives -1 for windows not known here, such as a popup closed while its events were still queued.
// The test for 0 keeps an absent surface from matching.
int X11Backend::SurfaceOf(xcb_window_t window) const
{
    if (window != 0 && window == window_)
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

namespace
{
// X numbers the buttons left, middle, right, so mask 3 is the right button and mask 2 the middle
// one.
ShiftState ShiftOf(std::uint16_t state)
{
    ShiftState s = 0;
    s |= (state & XCB_MOD_MASK_SHIFT) ? kShiftKey : 0;
    s |= (state & XCB_MOD_MASK_1) ? kAltKey : 0;
    s |= (state & XCB_MOD_MASK_CONTROL) ? kCtrlKey : 0;
    s |= (state & XCB_BUTTON_MASK_1) ? kLeftHeld : 0;
    s |= (state & XCB_BUTTON_MASK_3) ? kRightHeld : 0;
    s |= (state & XCB_BUTTON_MASK_2) ? kMiddleHeld : 0;
    return s;
}

// X buttons 1, 3 and 2; others (the wheel among them) are ignored.
bool ButtonOf(std::uint8_t detail, MouseButton& button)
{
    switch (detail)
    {
    case 1:
        button = MouseButton::Left;
        return true;
    case 2:
        button = MouseButton::Middle;
        return true;
    case 3:
        button = MouseButton::Right;
        return true;
    default:
        return false;
    }
}
}

bool X11Backend::Translate(const xcb_generic_event_t* ev, BackendEvent& out)
{
    // The high bit marks events sent by another client. Masking it off gives them the same
    // handling as the server's own.
    switch (ev->response_type & 0x7F)
    {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    {
        // Press and release share one layout, so one cast serves both.
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(ev);
        const int surface = SurfaceOf(e->event);
        MouseButton button = MouseButton::Left;
        if (surface < 0 || !ButtonOf(e->detail, button))
        {
            return false;
        }
        const bool press = (ev->response_type & 0x7F) == XCB_BUTTON_PRESS;
        // X reports the state before the event; the shift set is the state after it.
        ShiftState shift = ShiftOf(e->state);
        // For a left press with nothing held, e->state has no left bit yet, so it is added. On the
        // release the bit is still present and is removed.
        shift = press ? static_cast<ShiftState>(shift | HeldBit(button))
                      : static_cast<ShiftState>(shift & ~HeldBit(button));
        out = {};
        out.Kind = press ? EventKind::Press : EventKind::Release;
        out.Surface = surface;
        out.Button = button;
        out.Shift = shift;
        // Relative to the window in e->event. During a grab the pointer can be outside that
        // window, so these may be negative or beyond its size.
        out.X = e->event_x;
        out.Y = e->event_y;
        out.ScreenX = e->root_x;
        out.ScreenY = e->root_y;
        return true;
    }
    case XCB_MOTION_NOTIFY:
    {
        const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(ev);
        const int surface = SurfaceOf(e->event);
        if (surface < 0)
        {
            return false;
        }
        out = {};
        out.Kind = EventKind::Move;
        out.Surface = surface;
        out.Shift = ShiftOf(e->state);
        out.X = e->event_x;
        out.Y = e->event_y;
        out.ScreenX = e->root_x;
        out.ScreenY = e->root_y;
        return true;
    }
    case XCB_EXPOSE:
    {
        const auto* e = reinterpret_cast<const xcb_expose_event_t*>(ev);
        const int surface = SurfaceOf(e->window);
        if (surface < 0)
        {
            return false;
        }
        out = {};
        out.Kind = EventKind::Expose;
        out.Surface = surface;
        // Right and bottom are exclusive: x 10 with width 20 gives 10 to 30.
        out.Area = {e->x, e->y, e->x + e->width, e->y + e->height};
        return true;
    }
    case XCB_DESTROY_NOTIFY:
    {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
        // A late notice for a surface that OpenSurface has replaced carries the old id and is
        // dropped here.
        if (window_ == 0 || e->window != window_ || lost_)
        {
            return false;
        }
        // The host destroyed its window, and ours with it; the form closes the popups.
        lost_ = true;
        lostReported_ = true;
        out = {};
        out.Kind = EventKind::Lost;
        return true;
    }
    default:
        // Errors among them: a value, never fatal.
        return false;
    }
}

// Returns one event per call and false when none is waiting, without blocking. Events that
// Translate turns down are freed and skipped, so false does mean the queue was empty or the
// connection unusable.
bool X11Backend::NextEvent(BackendEvent& event)
{
    if (!conn_)
    {
        return false;
    }
    while (true)
    {
        if (xcb_connection_has_error(conn_))
        {
            // A dead connection has taken the windows with it, so the popup records go too and the
            // form hears of it as a lost surface.
            if (window_ != 0 && !lostReported_)
            {
                lost_ = true;
                lostReported_ = true;
                popups_.clear();
                event = {};
                event.Kind = EventKind::Lost;
                return true;
            }
            return false;
        }
        xcb_generic_event_t* ev = xcb_poll_for_event(conn_);
        if (!ev)
        {
            // Null means either an empty queue or a connection that just broke. The second case
            // goes round again so that the branch above can report the loss.
            if (xcb_connection_has_error(conn_))
            {
                continue;
            }
            return false;
        }
        const bool got = Translate(ev, event);
        std::free(ev);
        if (got)
        {
            return true;
        }
    }
}

// A steady clock is not moved by changes to the system time. Its start is arbitrary, so only
// differences mean anything.
std::int64_t X11Backend::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool X11Backend::StartFileDialog(const FileDialogRequest& request)
{
    return chooser_.Start(request, parent_);
}

// Runs from the destructor too and may be called twice, as conn_ is null the second time.
void X11Backend::Close()
{
    chooser_.Cancel();
    popups_.clear();
    if (conn_)
    {
        // The server frees every window and resource of the connection; nothing is sent to
        // windows that may be gone.
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }
    window_ = 0;
}
}

// Opens no connection yet; the first OpenSurface does that.
std::unique_ptr<Backend> MakeX11Backend()
{
    return std::make_unique<X11Backend>();
}

}
