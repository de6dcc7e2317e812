// Menus: the menu bar of a frame (FID_MENU, MS_ACTIONBAR) and popup menus,
// both made from templates or item by item (MM_INSERTITEM). A submenu is a
// popup menu of its own. Choosing an item posts WM_COMMAND to the owner
// (WM_HELP for a MIS_HELP item, WM_SYSCOMMAND for MIS_SYSCOMMAND).
//
// Keys: F10 goes to the menu bar; Left and Right move along it, Down or
// Enter opens a submenu, Up and Down move in a popup, Enter chooses, Escape
// closes one level, a mnemonic letter chooses its item. A popup takes the
// focus but leaves the active window as it is.
#include <algorithm>
#include <cstring>
#include <map>

#include "kv/cp850.h"
#include "kv/pm.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// The text keeps its '~' mnemonic mark. Widths and drawing go through Shown or WithoutMnemonic,
// while MM_QUERYITEMTEXT hands back the marked form. The order of items is their index in
// Menu::items; mi.iPosition is just what the inserter passed in.
struct Item {
    MENUITEM mi{};
    std::string text;
};

struct Menu {
    std::vector<Item> items;
    // An index into items, or -1 for none. It stays set in a parent while its submenu is open,
    // which is how MenuKey knows where to step from along the bar.
    int selected = -1;
    HWND parentMenu = 0;    // the menu this one is a submenu of
    HWND openSub = 0;       // the submenu shown now
    HWND focusBefore = 0;   // where the focus goes back to when menu mode ends
    // StartMenuMode sets this on the menu it is given. OpenSub does not set it on the submenus it
    // shows, so EndMenuMode has to look at the top menu.
    bool inMenuMode = false;
};

// The map is allocated once and not freed, so it still exists if something asks for a menu while
// static objects are being destroyed. A pointer into a std::map stays valid while other menus come
// and go, until its own entry is erased in WM_DESTROY.
std::map<HWND, Menu>& Menus() {
    static auto* m = new std::map<HWND, Menu>;
    return *m;
}

Menu* MenuOf(HWND hwnd) {
    auto it = Menus().find(hwnd);
    return it == Menus().end() ? nullptr : &it->second;
}

bool IsBar(HWND hwnd) { return (WinQueryWindowULong(hwnd, QWL_STYLE) & MS_ACTIONBAR) != 0; }

HWND OwnerOf(HWND hwnd) { return WinQueryWindow(hwnd, QW_OWNER); }

// The owner that gets the commands: up through the submenus to the top menu's owner.
HWND CommandTarget(HWND hwnd) {
    // The plain owner is not enough for a submenu, because InsertItem makes the parent menu its
    // owner. The walk therefore follows parentMenu and asks for the owner at the first window
    // without one.
    for (HWND h = hwnd; h;) {
        Menu* m = MenuOf(h);
        if (!m || !m->parentMenu) return OwnerOf(h);
        h = m->parentMenu;
    }
    return 0;
}

// Returns hwnd itself when it has no parent menu or is no menu at all. WM_SETFOCUS compares two of
// these results to tell whether two windows belong to the same menu tree.
HWND TopMenu(HWND hwnd) {
    for (HWND h = hwnd;;) {
        Menu* m = MenuOf(h);
        if (!m || !m->parentMenu) return h;
        h = m->parentMenu;
    }
}

// Stricter than Step: the keys can put the highlight on a disabled item, but Choose uses this test
// and answers with an alarm instead of a command.
bool Selectable(const Item& i) {
    return !(i.mi.afStyle & (MIS_SEPARATOR | MIS_STATIC)) && !(i.mi.afAttribute & MIA_DISABLED);
}

std::string Shown(const Item& i) { return WithoutMnemonic(i.text, nullptr); }

// The index of the item with this id, in this menu only.
int IndexOf(const Menu& m, USHORT id) {
    // With duplicate ids the first item wins.
    for (std::size_t n = 0; n < m.items.size(); ++n)
        if (m.items[n].mi.id == id) return static_cast<int>(n);
    return -1;
}

// The menu (this one or one of its submenus when deep) that holds the id.
HWND Holder(HWND hwnd, USHORT id, bool deep) {
    // Depth first, with this menu's own items checked before any submenu, so an id used on two
    // levels resolves to the outer one. A nonzero result means IndexOf finds the id in that menu;
    // the message handlers use the index on that basis.
    Menu* m = MenuOf(hwnd);
    if (!m) return 0;
    if (IndexOf(*m, id) >= 0) return hwnd;
    if (!deep) return 0;
    for (const Item& i : m->items)
        if (i.mi.hwndSubMenu)
            if (HWND h = Holder(i.mi.hwndSubMenu, id, true)) return h;
    return 0;
}

// Fits the window to its items: the longest text plus 1, or plus 3 with a submenu arrow, but at
// least 8, then 4 columns for borders and padding. A submenu item "Settings" needs 8 + 3 + 4 = 15
// columns, with its text from column 2 and the arrow in column 12. Call it after any change to the
// items or texts of a popup.
void SizePopup(HWND hwnd) {
    Menu* m = MenuOf(hwnd);
    if (!m) return;
    LONG width = 8;
    for (const Item& i : m->items)
        width = std::max<LONG>(width, static_cast<LONG>(Shown(i).size()) + ((i.mi.afStyle & MIS_SUBMENU) ? 3 : 1));
    WinSetWindowPos(hwnd, 0, 0, 0, width + 4, static_cast<LONG>(m->items.size()) + 2, SWP_SIZE);
}

// The column of each bar item.
std::vector<LONG> BarColumns(const Menu& m) {
    std::vector<LONG> at;
    LONG x = 1;
    for (const Item& i : m.items) {
        // This is the column of the text, with one blank cell on either side belonging to the
        // item. "File" and "Edit" give 1 and 7, so their cells cover columns 0 to 5 and 6 to 11.
        // Paint, ItemAtPoint and OpenSub depend on the same layout.
        at.push_back(x);
        x += static_cast<LONG>(Shown(i).size()) + 2;
    }
    return at;
}

void PaintItemText(HPS hps, LONG x, LONG y, LONG width, const Item& i, unsigned char attr) {
    RECTL r{x, y, x + width, y + 1};
    FillCells(hps, r, ' ', attr);
    std::string shown = WithoutMnemonic(i.text, nullptr);
    if ((i.mi.afAttribute & MIA_CHECKED) && x > 0) DrawCells(hps, x - 1, y, "*", 1, attr);
    DrawCells(hps, x, y, shown.data(), std::min<LONG>(static_cast<LONG>(shown.size()), width), attr);
    char m = 0;
    WithoutMnemonic(i.text, &m);
    if (m && !(i.mi.afAttribute & MIA_DISABLED)) {
        // The index of '~' in the raw text is the index of the marked letter once the mark is
        // gone: in "E~xit" it is 1, and "Exit"[1] is 'x'.
        std::size_t at = i.text.find('~');
        if (at != std::string::npos && static_cast<LONG>(at) < width) {
            // Keeps the high four bits of the item's attribute, so the letter blends with a
            // highlighted as well as a normal row, and replaces just the low four.
            unsigned char mark = static_cast<unsigned char>((attr & 0xF0) | ((attr & 0xF0) == 0x10 ? 0x0E : 0x04));
            DrawCells(hps, x + static_cast<LONG>(at), y, &shown[at], 1, mark);
        }
    }
}

unsigned char ItemAttr(const Item& i, bool selected) {
    // The highlight wins over the disabled colour, so the user can still see where the selection
    // is when Step stops on a disabled item.
    if (i.mi.afAttribute & MIA_DISABLED) return selected ? palette::kMenuHilite : palette::kMenuDisabled;
    return selected ? palette::kMenuHilite : palette::kMenu;
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    Menu copy;
    {
        // Drawing works on a copy, so the lock is not held across the drawing calls and the items
        // cannot change halfway through a paint.
        std::lock_guard lock(S().mutex);
        if (Menu* m = MenuOf(hwnd)) copy = *m;
    }
    FillCells(hps, r, ' ', palette::kMenu);
    if (IsBar(hwnd)) {
        auto at = BarColumns(copy);
        for (std::size_t n = 0; n < copy.items.size(); ++n) {
            const Item& i = copy.items[n];
            // A bar stays on screen after menu mode ends, so its highlight also depends on
            // inMenuMode. A popup needs no such test.
            bool sel = static_cast<int>(n) == copy.selected && copy.inMenuMode;
            LONG w = static_cast<LONG>(Shown(i).size()) + 2;
            RECTL cell{at[n] - 1, 0, at[n] - 1 + w, 1};
            FillCells(hps, cell, ' ', ItemAttr(i, sel));
            PaintItemText(hps, at[n], 0, w - 2, i, ItemAttr(i, sel));
        }
    } else {
        LONG cx = r.xRight, cy = r.yTop;
        std::string top(static_cast<std::size_t>(cx), '\xC4'), bottom = top;
        top.front() = '\xDA';
        top.back() = '\xBF';
        bottom.front() = '\xC0';
        bottom.back() = '\xD9';
        DrawCells(hps, 0, cy - 1, top.data(), cx, palette::kMenu);
        DrawCells(hps, 0, 0, bottom.data(), cx, palette::kMenu);
        for (std::size_t n = 0; n < copy.items.size(); ++n) {
            // Rows count upwards from the bottom, so item 0 has the highest y below the border.
            // With 3 items cy is 5: item 0 is on row 3, item 2 on row 1, and rows 4 and 0 hold the
            // border. ItemAtPoint does the reverse sum.
            LONG y = cy - 2 - static_cast<LONG>(n);
            const Item& i = copy.items[n];
            DrawCells(hps, 0, y, "\xB3", 1, palette::kMenu);
            DrawCells(hps, cx - 1, y, "\xB3", 1, palette::kMenu);
            if (i.mi.afStyle & MIS_SEPARATOR) {
                std::string line(static_cast<std::size_t>(cx), '\xC4');
                line.front() = '\xC3';
                line.back() = '\xB4';
                DrawCells(hps, 0, y, line.data(), cx, palette::kMenu);
                continue;
            }
            bool sel = static_cast<int>(n) == copy.selected;
            unsigned char attr = ItemAttr(i, sel);
            PaintItemText(hps, 2, y, cx - 4, i, attr);
            RECTL pad{1, y, 2, y + 1};
            FillCells(hps, pad, ' ', attr);
            RECTL padRight{cx - 2, y, cx - 1, y + 1};
            FillCells(hps, padRight, ' ', attr);
            if (i.mi.afStyle & MIS_SUBMENU) DrawCells(hps, cx - 3, y, ">", 1, attr);
        }
    }
    WinEndPaint(hps);
}

// Moves the highlight and tells the owner with WM_MENUSELECT. Selecting the current index again
// does nothing and sends nothing; -1 clears the highlight without a message. The lock is released
// before the send, since the owner's window procedure runs inside that call and may use this menu.
void Select(HWND hwnd, int index) {
    USHORT id = 0;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m || index == m->selected) return;
        m->selected = index;
        if (index >= 0 && index < static_cast<int>(m->items.size())) id = m->items[static_cast<std::size_t>(index)].mi.id;
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
    if (index >= 0) WinSendMsg(CommandTarget(hwnd), WM_MENUSELECT, MPFROM2SHORT(id, FALSE), MPFROMHWND(hwnd));
}

// Finds the next item in the direction of step (1 or -1), wrapping at the ends and passing over
// separators and static items. The result is -1 for an empty menu or one with nothing to stop on.
// Disabled items do count as stops.
int Step(HWND hwnd, int from, int step) {
    std::lock_guard lock(S().mutex);
    Menu* m = MenuOf(hwnd);
    if (!m || m->items.empty()) return -1;
    int n = static_cast<int>(m->items.size());
    for (int k = 1; k <= n; ++k) {
        // With no selection, counting starts just before the first item or, going back, just after
        // the last. The n * 2 keeps the sum from going negative before the final remainder. With 4
        // items, from 0 and step -1: 0 - 1 + 8 = 7, and 7 % 4 = 3, the last item. At k == n the
        // search is back at its starting item.
        int i = ((from < 0 ? (step > 0 ? -1 : 0) : from) + step * k % n + n * 2) % n;
        if (!(m->items[static_cast<std::size_t>(i)].mi.afStyle & (MIS_SEPARATOR | MIS_STATIC))) return i;
    }
    return -1;
}

void CloseSub(HWND hwnd);

// Ends menu mode for the whole menu tree of hwnd: popups hidden, the focus back.
void EndMenuMode(HWND hwnd) {
    HWND top = TopMenu(hwnd);
    CloseSub(top);
    HWND back = 0;
    bool bar = IsBar(top);
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(top);
        // A second call stops here, so the owner gets one WM_MENUEND for each time menu mode was
        // entered. This matters because the focus change below makes the menu post itself a
        // deferred close that ends up here again. The flag has to be cleared before WinSetFocus
        // for that to work.
        if (!m || !m->inMenuMode) return;
        m->inMenuMode = false;
        back = m->focusBefore;
        m->focusBefore = 0;
        m->selected = -1;
    }
    // The window that had the focus may have been destroyed while the menu was open.
    if (back && WinIsWindow(0, back)) WinSetFocus(HWND_DESKTOP, back);
    if (!bar) WinShowWindow(top, FALSE);
    WinInvalidateRect(top, nullptr, FALSE);
    WinSendMsg(CommandTarget(top), WM_MENUEND, MPFROMSHORT(WinQueryWindowUShort(top, QWS_ID)), MPFROMHWND(top));
}

// Hides the open submenu of hwnd and those below it, deepest first. It leaves the focus alone, so
// a caller that stays in menu mode must set it to a menu that is still shown.
void CloseSub(HWND hwnd) {
    HWND sub = 0;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m) return;
        sub = m->openSub;
        m->openSub = 0;
    }
    if (!sub) return;
    CloseSub(sub);
    {
        std::lock_guard lock(S().mutex);
        // Cleared directly, without WM_MENUSELECT. If the old index stayed, the Select in OpenSub
        // could see no change at the next opening and would not report the first item.
        if (Menu* s = MenuOf(sub)) s->selected = -1;
    }
    WinShowWindow(sub, FALSE);
}

// Shows the submenu of the selected item beside or below it.
bool OpenSub(HWND hwnd) {
    HWND sub = 0;
    USHORT id = 0;
    LONG column = 0, row = 0;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m || m->selected < 0) return false;
        const Item& i = m->items[static_cast<std::size_t>(m->selected)];
        // False means nothing was opened. An item needs both the MIS_SUBMENU style and a window
        // handle to open. MenuKey uses the false result to move on along the bar, and a click on
        // the bar uses it to choose the item instead.
        if (!(i.mi.afStyle & MIS_SUBMENU) || !i.mi.hwndSubMenu || (i.mi.afAttribute & MIA_DISABLED)) return false;
        sub = i.mi.hwndSubMenu;
        id = i.mi.id;
        if (IsBar(hwnd)) {
            column = BarColumns(*m)[static_cast<std::size_t>(m->selected)] - 1;
            row = -1;
        } else {
            Window* w = Find(hwnd);
            column = w ? w->cx - 2 : 0;
            row = (w ? w->cy - 2 : 0) - m->selected;
        }
        m->openSub = sub;
        // This must be in place before the focus moves to sub below: WM_SETFOCUS compares the top
        // menus of both windows, and without the link it would take sub for an outside window. If
        // one popup hangs under two menus, the one that opened it last counts as its parent.
        if (Menu* s = MenuOf(sub)) s->parentMenu = hwnd;
    }
    // Sent before the size is taken, so that items the owner adds or changes in response are
    // included in the measurement. The lock is not held here, as the owner may send messages back
    // to the menu.
    WinSendMsg(CommandTarget(hwnd), WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(sub));
    SizePopup(sub);
    SWP swp;
    WinQueryWindowPos(sub, &swp);
    POINTL origin = ScreenOrigin(hwnd);
    // Puts the top row of the submenu level with the chosen item. With the parent at y 10, cy 7
    // and item 1 selected, row is 4; a submenu 5 high gets y = 10 + 4 - 5 + 1 = 10, and its top
    // row is 14, the row of the item.
    LONG x = origin.x + column, y = origin.y + row - swp.cy + 1;
    if (IsBar(hwnd)) y = origin.y - swp.cy;
    // std::clamp requires the lower bound not to exceed the upper one, so the inner max covers a
    // submenu larger than the screen, which then starts at 0.
    x = std::clamp<LONG>(x, 0, std::max<LONG>(0, kScreenWidth - swp.cx));
    y = std::clamp<LONG>(y, 0, std::max<LONG>(0, kScreenHeight - swp.cy));
    WinSetWindowPos(sub, HWND_TOP, x, y, 0, 0, SWP_MOVE | SWP_ZORDER | SWP_SHOW);
    Select(sub, Step(sub, -1, 1));
    WinSetFocus(HWND_DESKTOP, sub);
    return true;
}

// Acts on the selected item: opens its submenu, or ends menu mode and posts the command. An item
// that fails Selectable gives an alarm and leaves the menu open.
void Choose(HWND hwnd) {
    Item chosen;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m || m->selected < 0) return;
        chosen = m->items[static_cast<std::size_t>(m->selected)];
    }
    if (!Selectable(chosen)) {
        WinAlarm(HWND_DESKTOP, WA_WARNING);
        return;
    }
    if (chosen.mi.afStyle & MIS_SUBMENU) {
        OpenSub(hwnd);
        return;
    }
    // The target and the copy of the item are taken before EndMenuMode, which resets the selection
    // and sends WM_MENUEND to the owner, whose code may even destroy the menu. The command is
    // posted afterwards, so the owner sees the end of the menu first.
    HWND target = CommandTarget(hwnd);
    EndMenuMode(hwnd);
    if (chosen.mi.afStyle & MIS_HELP)
        WinPostMsg(target, WM_HELP, MPFROMSHORT(chosen.mi.id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    else if (chosen.mi.afStyle & MIS_SYSCOMMAND)
        WinPostMsg(target, WM_SYSCOMMAND, MPFROMSHORT(chosen.mi.id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    else
        WinPostMsg(target, WM_COMMAND, MPFROMSHORT(chosen.mi.id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

void StartMenuMode(HWND hwnd, bool openSub) {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m) return;
        // Remembered just on entry. When a click on the bar comes while one of its popups has the
        // focus, saving again would make the popup the window to return to.
        if (!m->inMenuMode) m->focusBefore = focus;
        m->inMenuMode = true;
    }
    // An existing selection is kept; otherwise the first item that Step accepts is taken.
    if (MenuOf(hwnd)->selected < 0) Select(hwnd, Step(hwnd, -1, 1));
    WinSetFocus(HWND_DESKTOP, hwnd);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    if (openSub) OpenSub(hwnd);
}

// Handles a key for the menu that has the focus. It returns true on each path, so keys a menu has
// no use for are swallowed rather than passed on to the owner.
bool MenuKey(HWND hwnd, USHORT fs, USHORT chr, USHORT vkey) {
    if (fs & KC_KEYUP) return true;
    bool bar = IsBar(hwnd);
    int selected = MenuOf(hwnd) ? MenuOf(hwnd)->selected : -1;
    HWND parent = MenuOf(hwnd) ? MenuOf(hwnd)->parentMenu : 0;
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_ESC:
            // In a submenu Escape goes back one level, and the parent still has its item selected.
            // In a top menu it ends menu mode.
            if (parent) {
                CloseSub(parent);
                WinSetFocus(HWND_DESKTOP, parent);
            } else {
                EndMenuMode(hwnd);
            }
            return true;
        case VK_F10: EndMenuMode(hwnd); return true;
        case VK_NEWLINE:
        case VK_ENTER: Choose(hwnd); return true;
        case VK_LEFT:
        case VK_RIGHT:
            if (bar) {
                Select(hwnd, Step(hwnd, selected, vkey == VK_RIGHT ? 1 : -1));
                return true;
            }
            // Right prefers to go deeper. If the item has no submenu to open, a popup directly
            // under the bar moves to the neighbouring bar item, while a deeper popup ignores Right
            // and closes on Left.
            if (vkey == VK_RIGHT && OpenSub(hwnd)) return true;
            if (parent && IsBar(parent)) {  // along the bar to the next submenu
                CloseSub(parent);
                Select(parent, Step(parent, MenuOf(parent)->selected, vkey == VK_RIGHT ? 1 : -1));
                WinSetFocus(HWND_DESKTOP, parent);
                // If the new bar item has no submenu, nothing opens and the focus stays on the
                // bar, where the next Left or Right takes the bar branch above.
                OpenSub(parent);
            } else if (parent && vkey == VK_LEFT) {
                CloseSub(parent);
                WinSetFocus(HWND_DESKTOP, parent);
            }
            return true;
        case VK_DOWN:
        case VK_UP:
            if (bar) {
                if (vkey == VK_DOWN) OpenSub(hwnd);
                return true;
            }
            Select(hwnd, Step(hwnd, selected, vkey == VK_DOWN ? 1 : -1));
            return true;
        default: break;
        }
    }
    // Looks for the mnemonic in this menu alone, ignoring case by code page 850 rules. The first
    // match wins, even if it is disabled, in which case Choose gives the alarm.
    if ((fs & KC_CHAR) && chr > ' ') {
        int found = -1;
        {
            std::lock_guard lock(S().mutex);
            Menu* m = MenuOf(hwnd);
            for (std::size_t n = 0; m && n < m->items.size() && found < 0; ++n) {
                char mark = 0;
                WithoutMnemonic(m->items[n].text, &mark);
                if (mark && kv::Cp850ToUpper(mark) == kv::Cp850ToUpper(static_cast<char>(chr))) found = static_cast<int>(n);
            }
        }
        if (found >= 0) {
            Select(hwnd, found);
            Choose(hwnd);
        }
        return true;
    }
    return true;
}

// Returns the index under a point in window coordinates, or -1. On the bar the blanks around a
// text belong to the item. In a popup just the row counts: with 3 items (cy 5), y 3 gives 0, while
// the border rows 4 and 0 give -1 and 3, both out of range. Separators are returned too, and
// Choose turns them down.
int ItemAtPoint(HWND hwnd, LONG x, LONG y) {
    std::lock_guard lock(S().mutex);
    Menu* m = MenuOf(hwnd);
    Window* w = Find(hwnd);
    if (!m || !w) return -1;
    if (IsBar(hwnd)) {
        auto at = BarColumns(*m);
        for (std::size_t n = 0; n < at.size(); ++n)
            if (x >= at[n] - 1 && x < at[n] + static_cast<LONG>(Shown(m->items[n]).size()) + 1) return static_cast<int>(n);
        return -1;
    }
    int index = static_cast<int>(w->cy - 2 - y);
    return index >= 0 && index < static_cast<int>(m->items.size()) ? index : -1;
}

// Adds a copy of the item and returns its index. MIT_END, a negative position or one past the end
// all append. The caller must set MIS_SUBMENU along with hwndSubMenu, since the handle alone does
// not make the item open.
MRESULT InsertItem(HWND hwnd, const MENUITEM* mi, const char* text) {
    if (!mi) return MRFROMSHORT(MIT_ERROR);
    int at = 0;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m) return MRFROMSHORT(MIT_ERROR);
        Item item;
        item.mi = *mi;
        item.text = text ? text : "";
        if (mi->iPosition == MIT_END || mi->iPosition < 0 || mi->iPosition > static_cast<SHORT>(m->items.size()))
            at = static_cast<int>(m->items.size());
        else
            at = mi->iPosition;
        m->items.insert(m->items.begin() + at, item);
        // Links the submenu upwards, so that commands chosen in it reach the owner of the top
        // menu.
        if (mi->hwndSubMenu)
            if (Menu* s = MenuOf(mi->hwndSubMenu)) s->parentMenu = hwnd;
    }
    if (mi->hwndSubMenu) WinSetOwner(mi->hwndSubMenu, hwnd);
    if (!IsBar(hwnd)) SizePopup(hwnd);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return MRFROMSHORT(at);
}

// Returns the number of items left in the menu that held the id, or 0 if the id was not found.
// With destroy false the submenu window is left to the caller, which is the difference between
// MM_REMOVEITEM and MM_DELETEITEM.
MRESULT DeleteItem(HWND hwnd, USHORT id, bool deep, bool destroy) {
    HWND holder = Holder(hwnd, id, deep);
    if (!holder) return MRFROMSHORT(0);
    HWND sub = 0;
    SHORT left = 0;
    {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(holder);
        int index = IndexOf(*m, id);
        sub = m->items[static_cast<std::size_t>(index)].mi.hwndSubMenu;
        m->items.erase(m->items.begin() + index);
        if (m->selected >= static_cast<int>(m->items.size())) m->selected = -1;
        left = static_cast<SHORT>(m->items.size());
    }
    // Done after the lock is released, because destroying the submenu runs MenuProc again for it
    // and for the submenus below it.
    if (sub && destroy) WinDestroyWindow(sub);
    if (!IsBar(holder)) SizePopup(holder);
    WinInvalidateRect(holder, nullptr, FALSE);
    return MRFROMSHORT(left);
}

MRESULT EXPENTRY MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        std::lock_guard lock(S().mutex);
        // The entry must exist before the first MM_INSERTITEM; InsertItem fails for a window
        // without one.
        Menus()[hwnd] = Menu{};
        if (Window* w = Find(hwnd)) w->noActivate = !(w->style & MS_ACTIONBAR);
        return nullptr;
    }
    case WM_DESTROY: {
        // The handles are collected first and the entry erased before the submenus are destroyed,
        // since each WinDestroyWindow comes back into this case and changes the same map.
        std::vector<HWND> subs;
        {
            std::lock_guard lock(S().mutex);
            if (Menu* m = MenuOf(hwnd))
                for (const Item& i : m->items)
                    if (i.mi.hwndSubMenu) subs.push_back(i.mi.hwndSubMenu);
            Menus().erase(hwnd);
        }
        for (HWND s : subs) WinDestroyWindow(s);
        return nullptr;
    }
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_CHAR: return MRFROMLONG(MenuKey(hwnd, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)) ? TRUE : FALSE);
    case WM_SETFOCUS:
        // A zero mp2 means this window is losing the focus, and mp1 names the window that gets it.
        // Moving between a menu and its submenus does not close anything. The close is posted, as
        // EndMenuMode sets the focus itself and the current change is still under way.
        if (!LONGFROMMP(mp2)) {
            // The focus went somewhere outside the menus: the menus close.
            HWND to = HWNDFROMMP(mp1);
            if (!MenuOf(to) || TopMenu(to) != TopMenu(hwnd)) WinPostMsg(hwnd, WM_MENUEND + 0x3F00, nullptr, nullptr);
        }
        return nullptr;
    case WM_MENUEND + 0x3F00: {  // the deferred close of the lines above
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        // The user has moved to another window, so the saved focus is dropped; otherwise
        // EndMenuMode would pull the focus back from there.
        if (!MenuOf(focus) || TopMenu(focus) != TopMenu(hwnd)) {
            HWND top = TopMenu(hwnd);
            std::lock_guard lock(S().mutex);
            if (Menu* m = MenuOf(top)) m->focusBefore = 0;
        }
        if (!MenuOf(WinQueryFocus(HWND_DESKTOP))) EndMenuMode(hwnd);
        return nullptr;
    }
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
        // The casts to SHORT keep the sign of the coordinates. Menus act on the press of the
        // button, and a double click counts as another press.
        int index = ItemAtPoint(hwnd, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
        if (index < 0) return MRFROMLONG(TRUE);
        if (IsBar(hwnd)) {
            CloseSub(hwnd);
            // Menu mode starts without opening anything, because the clicked item is not selected
            // until the next line. Opening now would show the submenu of the earlier selection.
            StartMenuMode(hwnd, false);
            Select(hwnd, index);
            if (!OpenSub(hwnd)) Choose(hwnd);
        } else {
            Select(hwnd, index);
            Choose(hwnd);
        }
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP: return MRFROMLONG(TRUE);
    case MM_STARTMENUMODE: StartMenuMode(hwnd, SHORT1FROMMP(mp1) != 0); return MRFROMLONG(TRUE);
    case MM_ENDMENUMODE: EndMenuMode(hwnd); return MRFROMLONG(TRUE);
    case MM_INSERTITEM: return InsertItem(hwnd, static_cast<const MENUITEM*>(mp1), static_cast<const char*>(mp2));
    case MM_DELETEITEM: return DeleteItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, true);
    case MM_REMOVEITEM: return DeleteItem(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0, false);
    case MM_QUERYITEMCOUNT: {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        return MRFROMSHORT(m ? m->items.size() : 0);
    }
    case MM_QUERYITEM: {
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        auto* out = static_cast<PMENUITEM>(mp2);
        if (!holder || !out) return MRFROMLONG(FALSE);
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(holder);
        int index = IndexOf(*m, SHORT1FROMMP(mp1));
        *out = m->items[static_cast<std::size_t>(index)].mi;
        // The stored position dates from the insertion, and later inserts and deletes may have
        // shifted the item, so the current index is reported.
        out->iPosition = static_cast<SHORT>(index);
        return MRFROMLONG(TRUE);
    }
    case MM_SETITEMATTR:
    case MM_QUERYITEMATTR: {
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        if (!holder) return MRFROMLONG(msg == MM_QUERYITEMATTR ? 0 : FALSE);
        USHORT result = 0;
        {
            std::lock_guard lock(S().mutex);
            Menu* m = MenuOf(holder);
            MENUITEM& mi = m->items[static_cast<std::size_t>(IndexOf(*m, SHORT1FROMMP(mp1)))].mi;
            if (msg == MM_QUERYITEMATTR) return MRFROMSHORT(mi.afAttribute & SHORT1FROMMP(mp2));
            USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
            // Bits outside the mask keep their value, and data bits outside it are ignored:
            // attribute 5 with mask 4 and data 0 becomes 1.
            mi.afAttribute = static_cast<USHORT>((mi.afAttribute & ~mask) | (data & mask));
            result = TRUE;
        }
        WinInvalidateRect(holder, nullptr, FALSE);
        return MRFROMLONG(result);
    }
    case MM_QUERYITEMTEXT:
    case MM_QUERYITEMTEXTLENGTH: {
        // These messages search the submenus without being asked to, because the second half of
        // mp1, a search flag in other messages, carries the buffer size here.
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), true);
        if (!holder) return MRFROMSHORT(0);
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(holder);
        const std::string& text = m->items[static_cast<std::size_t>(IndexOf(*m, SHORT1FROMMP(mp1)))].text;
        if (msg == MM_QUERYITEMTEXTLENGTH) return MRFROMSHORT(text.size());
        auto* buf = static_cast<char*>(mp2);
        SHORT cch = static_cast<SHORT>(SHORT2FROMMP(mp1));
        if (!buf || cch <= 0) return MRFROMSHORT(0);
        // The size includes the closing zero: "~Open" with room for 4 copies "~Op" and returns 3.
        std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
        return MRFROMSHORT(n);
    }
    case MM_SETITEMTEXT: {
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), true);
        if (!holder) return MRFROMLONG(FALSE);
        {
            std::lock_guard lock(S().mutex);
            Menu* m = MenuOf(holder);
            m->items[static_cast<std::size_t>(IndexOf(*m, SHORT1FROMMP(mp1)))].text = mp2 ? static_cast<const char*>(mp2) : "";
        }
        // The width of a popup depends on its longest text, so a new text may change it.
        if (!IsBar(holder)) SizePopup(holder);
        WinInvalidateRect(holder, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    }
    case MM_ITEMPOSITIONFROMID: {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        return MRFROMSHORT(m ? IndexOf(*m, SHORT1FROMMP(mp1)) : MIT_NONE);
    }
    case MM_ITEMIDFROMPOSITION: {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        // The position is taken as unsigned, so a negative one becomes a large number and fails
        // the range test.
        auto pos = static_cast<std::size_t>(SHORT1FROMMP(mp1));
        return MRFROMSHORT(m && pos < m->items.size() ? m->items[pos].mi.id : MIT_ERROR);
    }
    case MM_ISITEMVALID: {
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        if (!holder) return MRFROMLONG(FALSE);
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(holder);
        return MRFROMLONG(Selectable(m->items[static_cast<std::size_t>(IndexOf(*m, SHORT1FROMMP(mp1)))]) ? TRUE : FALSE);
    }
    case MM_SELECTITEM: {
        HWND holder = Holder(hwnd, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) != 0);
        if (!holder) return MRFROMLONG(FALSE);
        int index = 0;
        {
            std::lock_guard lock(S().mutex);
            index = IndexOf(*MenuOf(holder), SHORT1FROMMP(mp1));
        }
        // This just moves the highlight in the menu that holds the item; it neither chooses the
        // item nor opens the menu.
        Select(holder, index);
        return MRFROMLONG(TRUE);
    }
    case MM_QUERYSELITEMID: {
        std::lock_guard lock(S().mutex);
        Menu* m = MenuOf(hwnd);
        if (!m || m->selected < 0) return MRFROMSHORT(MIT_NONE);
        return MRFROMSHORT(m->items[static_cast<std::size_t>(m->selected)].mi.id);
    }
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_MENU);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// A menu window with the template's items; popups are hidden children of the desktop.
HWND Build(const std::vector<kv::res::MenuItemTemplate>& items, HWND parent, HWND owner, ULONG style, ULONG id) {
    HWND menu = WinCreateWindow(parent, WC_MENU, nullptr, style, 0, 0, 0, 0, owner, HWND_TOP, id, nullptr, nullptr);
    if (!menu) return 0;
    for (const auto& t : items) {
        MENUITEM mi{};
        mi.iPosition = MIT_END;
        mi.afStyle = t.style ? t.style : static_cast<USHORT>(MIS_TEXT);
        mi.afAttribute = t.attribute;
        mi.id = static_cast<USHORT>(t.id);
        // Either a nonempty list or the style makes a submenu. With the style alone an empty popup
        // is made, which the owner can still fill when WM_INITMENU arrives.
        if (!t.submenu.empty() || (mi.afStyle & MIS_SUBMENU)) {
            mi.afStyle |= MIS_SUBMENU;
            mi.hwndSubMenu = Build(t.submenu, HWND_DESKTOP, menu, 0, static_cast<ULONG>(t.id));
        }
        InsertItem(menu, &mi, t.text.c_str());
    }
    return menu;
}

// The constructor runs during static initialization and adds the menu class to the list of
// controls, so nothing has to call this module to register it.
struct Registration {
    Registration() { ExtraControls().push_back({"#4", MenuProc}); }
} registration;

}  // namespace
}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
    KV_TRACE(Pm, "WinLoadMenu(%u, %u, %u)", hwndFrame, hmod, idMenu);
    kv::res::MenuTemplate t;
    if (!kv::res::LoadMenu(hmod, idMenu, t)) return 0;
    char cls[8] = "";
    // Class "#1" decides between the two forms: such a window gets a visible bar with the id
    // FID_MENU, and anything else becomes the owner of a hidden popup with the id idMenu.
    // WM_MENUEND later reports that id.
    bool frame = hwndFrame && hwndFrame != HWND_DESKTOP && WinQueryClassName(hwndFrame, sizeof cls, cls) > 0 && std::strcmp(cls, "#1") == 0;
    if (frame) {
        HWND bar = Build(t.items, hwndFrame, hwndFrame, MS_ACTIONBAR | WS_VISIBLE, FID_MENU);
        // The frame has a new child, so its parts have to be arranged again to give the bar its
        // place.
        LayoutFrame(hwndFrame);
        return bar;
    }
    return Build(t.items, HWND_DESKTOP, hwndFrame, 0, idMenu);
}

// Shows a menu at a point given in the coordinates of hwndParent and returns at once. The choice
// arrives later as a message posted to hwndOwner.
BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
    KV_TRACE(Pm, "WinPopupMenu(%u, %u, %u, %ld, %ld, %ld, 0x%x)", hwndParent, hwndOwner, hwndMenu,
             static_cast<long>(x), static_cast<long>(y), static_cast<long>(idItem), fs);
    {
        std::lock_guard lock(S().mutex);
        if (!MenuOf(hwndMenu)) return FALSE;
        if (Window* w = Find(hwndMenu)) {
            w->noActivate = true;
            w->shadow = true;
        }
    }
    WinSetOwner(hwndMenu, hwndOwner);
    // The size must be current before it is queried, because the position below is worked out from
    // the height.
    SizePopup(hwndMenu);
    POINTL p{x, y};
    WinMapWindowPoints(hwndParent, HWND_DESKTOP, &p, 1);
    SWP swp;
    WinQueryWindowPos(hwndMenu, &swp);
    LONG px = std::clamp<LONG>(p.x, 0, std::max<LONG>(0, kScreenWidth - swp.cx - 1));
    // The point becomes the top left corner of the menu: y 15 with a height of 6 gives 10, so the
    // menu covers rows 10 to 15. The limits leave one column free on the right and one row at the
    // bottom, unless the menu is too large for that.
    LONG py = std::clamp<LONG>(p.y - swp.cy + 1, 1, std::max<LONG>(1, kScreenHeight - swp.cy));
    WinSetWindowPos(hwndMenu, HWND_TOP, px, py, 0, 0, SWP_MOVE | SWP_ZORDER | SWP_SHOW);
    // This selects the first item if there was no selection, so the item asked for by idItem has
    // to be selected afterwards.
    StartMenuMode(hwndMenu, false);
    if ((fs & PU_SELECTITEM) || (fs & PU_POSITIONONITEM)) {
        int index = -1;
        {
            std::lock_guard lock(S().mutex);
            if (Menu* m = MenuOf(hwndMenu)) index = IndexOf(*m, static_cast<USHORT>(idItem));
        }
        if (index >= 0) Select(hwndMenu, index);
    }
    return TRUE;
}

}  // extern "C"
