// Popup menus: owner-drawn columns on popup surfaces, one submenu level, a pointer grab.
#include "platform/ui/forms/Form.h"

#include <algorithm>

namespace qv::ui
{

namespace
{
// Draws and runs popup menus for the form, with columns_ as the shared state: the top column
// first, then at most one submenu. OpenMenu measures, places and draws the top column, then grabs
// the pointer. While a column is open, Pointer hands events to MenuPointer, which finds the item
// under the pointer; Hover lights it and swaps the submenu, and Choose closes the menu before
// running the item's handler. Columns borrow their menu items, whereas their canvases and popups
// live only as long as the column is open.
constexpr int kItemHeight = 14;   // the 10 px text cell of size 7 and a margin
constexpr int kItemMargin = 6;
constexpr int kArrowRoom = 10;
constexpr int kMenuFontSize = 7;
constexpr int kScratchWidth = 1024;
// The plain look of items without a draw handler.
constexpr Colour kMenuColour = 0xF0F0F0;
constexpr Colour kHighlightColour = 0xD77800;

// Leaves one pixel on each side for the frame: width 50 and index 2 give {1, 29, 49, 43}.
Rect ItemRect(int width, int index)
{
    return {1, 1 + kItemHeight * index, width - 1, 1 + kItemHeight * (index + 1)};
}

// Runs before every item, so that pen, brush or font changes of one draw handler do not reach the
// next item.
void ResetItemState(Canvas& canvas, bool selected)
{
    canvas.Pen = TPen{};
    canvas.Brush = {selected ? kHighlightColour : kMenuColour, BrushStyle::Solid};
    canvas.Font = TFont{};
    canvas.Font.Name = "Arial";
    canvas.Font.Size = kMenuFontSize;
    canvas.Font.Color = selected ? kWhite : kBlack;
}

// A draw handler replaces the whole plain look, background included; it starts with only the reset
// state.
void DrawItem(MenuItem& item, Canvas& canvas, const Rect& rect, bool selected)
{
    ResetItemState(canvas, selected);
    if (item.OnDrawItem)
    {
        item.OnDrawItem(&item, canvas, rect, selected);
        return;
    }
    canvas.FillRect(rect);
    canvas.TextOut(rect.Left + kItemMargin / 2, rect.Top + 2, item.Caption);
}

// The larger of the placeholder caption and what the draw handler paints, read back through
// the text log of a scratch canvas.
int ItemWidth(MenuItem& item, FontSet& fonts)
{
    Canvas scratch(kScratchWidth, kItemHeight, fonts);
    ResetItemState(scratch, false);
    int width = scratch.TextWidth(item.Caption);
    if (item.OnDrawItem)
    {
        // The handler also runs for measuring, unselected and on a canvas that is never shown. Its
        // area starts at 0, so the right edge of a text cell is the width needed. Only text
        // counts, not shapes.
        item.OnDrawItem(&item, scratch, {0, 0, kScratchWidth, kItemHeight}, false);
        for (const TextRecord& t : scratch.TextLog())
        {
            width = std::max(width, t.Cell.Right);
        }
    }
    return width;
}
}

// Returns false, with columns_ unchanged, when no item is visible or the backend gives no popup.
// For a submenu, leftLimit is the left edge of the parent column.
bool Form::OpenColumn(PopupMenu& menu, MenuItem* header, const std::vector<MenuItem*>& items,
                      int screenX, int screenY, int leftLimit)
{
    Column column;
    column.menu = &menu;
    column.header = header;
    int widest = 0;
    for (MenuItem* item : items)
    {
        if (item->Visible)
        {
            column.items.push_back(item);
            widest = std::max(widest, ItemWidth(*item, fonts_));
            // One header is enough to reserve arrow room for the whole column.
            column.arrows = column.arrows || item->IsHeader();
        }
    }
    if (column.items.empty())
    {
        return false;
    }
    // A widest item of 40 in a column with a header gives 40 + 6 + 10 = 56; three items give a
    // height of 3 * 14 + 2 = 44.
    const int width = widest + kItemMargin + (column.arrows ? kArrowRoom : 0);
    const int height = kItemHeight * static_cast<int>(column.items.size()) + 2;
    const Point screen = backend_->ScreenSize();
    int x = screenX;
    if (header)
    {
        // A submenu opens to the right of its column, or to the left where there is no room.
        if (x + width > screen.X)
        {
            // On a screen 800 wide, a submenu of 56 beside a column from 700 to 760 would end at
            // 816, so it opens at 700 - 56 = 644.
            x = leftLimit - width;
        }
    }
    else
    {
        x = std::min(x, screen.X - width);
    }
    // The lower bound is applied last, so a column taller than the screen keeps its top in view.
    const int y = std::max(std::min(screenY, screen.Y - height), 0);
    x = std::max(x, 0);
    column.screen = {x, y, x + width, y + height};
    column.canvas = std::make_unique<Canvas>(width, height, fonts_);
    column.popup = backend_->OpenPopup(x, y, width, height);
    if (column.popup == 0)
    {
        return false;
    }
    columns_.push_back(std::move(column));
    DrawColumn(columns_.back());
    return true;
}

void Form::DrawColumn(Column& column)
{
    Canvas& canvas = *column.canvas;
    const int width = canvas.Width();
    canvas.Brush = {kMenuColour, BrushStyle::Solid};
    canvas.FillRect({0, 0, width, canvas.Height()});
    for (std::size_t i = 0; i < column.items.size(); ++i)
    {
        MenuItem& item = *column.items[i];
        const bool selected = static_cast<int>(i) == column.selected;
        const Rect rect = ItemRect(width, static_cast<int>(i));
        DrawItem(item, canvas, rect, selected);
        if (item.IsHeader())
        {
            // The submenu arrow, in the text colour the handler chose.
            canvas.Pen = {canvas.Font.Color, PenStyle::Solid, 1};
            const int mid = rect.Top + kItemHeight / 2;
            const int ax = rect.Right - 8;
            // Four vertical strokes spanning 7, 5, 3 and 1 form a triangle that points right.
            for (int k = 0; k < 4; ++k)
            {
                canvas.MoveTo(ax + k, mid - (3 - k));
                canvas.LineTo(ax + k, mid + (3 - k) + 1);
            }
        }
    }
    canvas.Brush = {kBlack, BrushStyle::Solid};
    // Drawn last, so that nothing a handler paints over the edge hides the frame.
    canvas.FrameRect({0, 0, width, canvas.Height()});
    canvas.TakeDirty();
    backend_->PresentPopup(column.popup, canvas.Data(), width, canvas.Height());
}

void Form::OpenMenu(PopupMenu& menu, int screenX, int screenY)
{
    CloseMenu();
    // For a top column there is no parent, so the last argument is not used for placing it.
    if (!HasSurface() || !OpenColumn(menu, nullptr, menu.Items(), screenX, screenY, screenX))
    {
        return;
    }
    if (lastShift_ & kButtonsHeld)
    {
        // The opening press ends here: no mouse-up, no click, and its release chooses nothing.
        capture_ = nullptr;
        swallowRelease_ = true;
    }
    // The grab needs the popup's id, so it follows OpenColumn. If it fails the menu is closed
    // again rather than left open without the pointer.
    grabbed_ = backend_->GrabPointer(columns_.front().popup);
    if (!grabbed_)
    {
        CloseMenu();
    }
}

// Does nothing when no menu is open, so callers need not check. The grab is released only if it
// was obtained.
void Form::CloseMenu()
{
    for (Column& c : columns_)
    {
        backend_->ClosePopup(c.popup);
    }
    columns_.clear();
    if (grabbed_)
    {
        grabbed_ = false;
        backend_->ReleaseGrab();
    }
}

void Form::MenuPointer(const BackendEvent& e)
{
    int col = -1;
    int item = -1;
    // Goes from the submenu back to the top column, so the submenu wins where they overlap. Screen
    // coordinates are used because events may come from different surfaces.
    for (int i = static_cast<int>(columns_.size()) - 1; i >= 0; --i)
    {
        const Column& c = columns_[static_cast<std::size_t>(i)];
        if (c.screen.Contains(e.ScreenX, e.ScreenY))
        {
            col = i;
            // With the top at 100, a pointer at 130 gives 29 / 14 = 2. The clamp assigns the frame
            // rows to the nearest item: with three items, 143 gives 3 and becomes 2.
            item = std::clamp((e.ScreenY - c.screen.Top - 1) / kItemHeight, 0,
                              static_cast<int>(c.items.size()) - 1);
            break;
        }
    }
    switch (e.Kind)
    {
    case EventKind::Move:
        Hover(col, item);
        break;
    case EventKind::Press:
        if (col < 0)
        {
            // Dismissed: this press and its release reach nothing.
            CloseMenu();
            swallowRelease_ = true;
        }
        else
        {
            Hover(col, item);
        }
        break;
    // Items are chosen on release, so pressing, dragging and letting go works as well as a plain
    // click. Over a header or a disabled item the menu stays open.
    case EventKind::Release:
        if (col >= 0)
        {
            MenuItem* chosen = columns_[static_cast<std::size_t>(col)].items
                                   [static_cast<std::size_t>(item)];
            if (!chosen->IsHeader() && chosen->Enabled)
            {
                Choose(*chosen);
            }
        }
        break;
    default:
        break;
    }
}

void Form::Hover(int col, int item)
{
    if (col < 0)
    {
        // Off the menu: an open submenu stays, with its header lit.
        Column& deepest = columns_.back();
        if (deepest.selected != -1)
        {
            deepest.selected = -1;
            DrawColumn(deepest);
        }
        return;
    }
    Column& c = columns_[static_cast<std::size_t>(col)];
    if (c.selected != item)
    {
        c.selected = item;
        DrawColumn(c);
    }
    if (col != 0)
    {
        return;
    }
    MenuItem* hovered = c.items[static_cast<std::size_t>(item)];
    // Coming back to the header of the open submenu must not close and reopen it.
    if (columns_.size() > 1 && columns_[1].header == hovered)
    {
        return;
    }
    while (columns_.size() > 1)
    {
        backend_->ClosePopup(columns_.back().popup);
        columns_.pop_back();
    }
    if (hovered->IsHeader() && hovered->Enabled)
    {
        const Column& top = columns_.front();
        // Lines up the first submenu item with its header: for item 2 in a column at 100, y is 100
        // + 29 - 1 = 128, and the submenu's own frame moves its first row to 129.
        const int y = top.screen.Top + ItemRect(top.canvas->Width(), item).Top - 1;
        // Must be the last use of top, since adding a column may move the others in memory.
        OpenColumn(*top.menu, hovered, hovered->Items(), top.screen.Right, y, top.screen.Left);
    }
}

void Form::Choose(MenuItem& item)
{
    // Closed first, so that the handler may open another menu or a dialog. The item outlives its
    // column because the form owns it.
    CloseMenu();
    if (item.OnClick)
    {
        item.OnClick(&item);
    }
}

std::vector<MenuColumnInfo> Form::MenuColumns() const
{
    std::vector<MenuColumnInfo> infos;
    for (const Column& c : columns_)
    {
        MenuColumnInfo info;
        info.Menu = c.menu;
        info.Header = c.header;
        info.Screen = c.screen;
        info.Selected = c.selected;
        info.Pixels = c.canvas.get();
        for (std::size_t i = 0; i < c.items.size(); ++i)
        {
            // Uses the same layout as drawing, then shifts it from column to screen coordinates.
            const Rect r = ItemRect(c.screen.Width(), static_cast<int>(i));
            info.Items.push_back(c.items[i]);
            info.ItemRects.push_back({c.screen.Left + r.Left, c.screen.Top + r.Top,
                                      c.screen.Left + r.Right, c.screen.Top + r.Bottom});
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

}
