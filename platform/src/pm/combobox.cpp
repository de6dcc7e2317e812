// Combination boxes (WC_COMBOBOX): an entry part in the top row and a list
// part, a list box owned by the combination box (id CBID_LIST).
//   CBS_DROPDOWN      a person types into the entry part; the list drops
//                     down below it on Alt+Down, F4 or a click on the mark
//                     "[v]" at the right end, and goes on Alt+Up, F4,
//                     Escape, Enter or a click.
//   CBS_DROPDOWNLIST  the same, but the entry part only shows the chosen
//                     item: a typed character chooses by the first letter.
//   CBS_SIMPLE        the list always shows below the entry part.
// The entry part is the editing model of editmodel.h; its text is the
// window text (WinSetWindowText, WinQueryWindowText), its limit is set with
// EM_SETTEXTLIMIT. LM_ messages go to the list; whenever an item is
// selected there (a key, a click, LM_SELECTITEM) its text becomes the entry
// part's. Closed, Up and Down choose the item before or after the chosen
// one. The owner hears CBN_EFCHANGE, CBN_EFSCROLL, CBN_LBSELECT,
// CBN_LBSCROLL, CBN_SHOWLIST and CBN_ENTER (Enter in the dropped list or a
// double click on an item).
//
// A dropped list is a popup on the desktop, so that it may reach out of the
// dialog; it goes below the entry part, above it when the screen has no room
// below, and is cut to the screen. While it shows, the combination box
// captures the mouse: a click in the list chooses, a click anywhere else only
// closes it. The popup is disabled so that neither a click nor a frame that
// goes away ever activates it or gives it the focus; the focus stays with the
// combination box, and the list is closed when the box loses it.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/editmodel.h"
#include "pm/pm.h"

#ifndef CBID_LIST
#define CBID_LIST 0x029A
#endif

namespace kv::pm {
namespace {

constexpr LONG kMarkWidth = 3;         // "[v]"
constexpr LONG kDefaultListRows = 8;   // when the template left no rows for the list
constexpr int kMinListHeight = 3;      // a box line above and below one item
constexpr std::size_t kMaxShownText = 32766;  // as long as an item may be

enum class Kind { Simple, DropDown, DropDownList };

Kind KindOf(ULONG style) {
    if (style & CBS_DROPDOWNLIST) return Kind::DropDownList;
    if (style & CBS_DROPDOWN) return Kind::DropDown;
    return Kind::Simple;
}

struct ComboState {
    explicit ComboState(Kind k) : kind(k), edit(0, 1) {}
    Kind kind;
    EditModel edit;
    HWND list = 0;
    LONG listHeight = 0;  // the rows under the entry part that the box was given
    bool dropped = false;
    bool pressInList = false;  // a button press in the dropped list waits for its release
    bool hilite = false;       // CBM_HILITE
};

std::map<HWND, std::unique_ptr<ComboState>>& Combos() {
    static auto* m = new std::map<HWND, std::unique_ptr<ComboState>>;
    return *m;
}

ComboState* ComboOf(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    auto it = Combos().find(hwnd);
    return it == Combos().end() ? nullptr : it->second.get();
}

HWND OwnerOf(HWND hwnd) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    return owner ? owner : WinQueryWindow(hwnd, QW_PARENT);
}

void Notify(HWND hwnd, USHORT code) {
    WinSendMsg(OwnerOf(hwnd), WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(hwnd, QWS_ID), code), MPFROMHWND(hwnd));
}

bool HasFocus(HWND hwnd) { return WinQueryFocus(HWND_DESKTOP) == hwnd; }

LONG EntryWidth(Kind kind, LONG cx) { return std::max<LONG>(kind == Kind::Simple ? cx : cx - kMarkWidth, 1); }

// The entry part's row: the top one.
LONG EntryRow(HWND hwnd) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    return std::max<LONG>(r.yTop - 1, 0);
}

void PlaceCursor(HWND hwnd, ComboState& c) {
    if (!HasFocus(hwnd)) return;
    EditView v = c.edit.view();
    if (c.kind == Kind::DropDownList || v.cursorColumn < 0) {
        WinShowCursor(hwnd, FALSE);
        return;
    }
    WinCreateCursor(hwnd, v.cursorColumn, EntryRow(hwnd), 0, 0, CURSOR_SETPOS, nullptr);
    WinShowCursor(hwnd, TRUE);
}

// Tells the owner what an edit of the entry part did and shows it.
void Report(HWND hwnd, ComboState& c, const EditResult& r) {
    if (r.changed) Notify(hwnd, CBN_EFCHANGE);
    if (r.scrolled) Notify(hwnd, CBN_EFSCROLL);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    PlaceCursor(hwnd, c);
}

// Where the dropped list goes on the screen: below the entry part (its
// screen origin `entry`, y from the bottom), above it when there is less
// room below than it needs and more above, cut to the room there is.
RECTL DropRect(POINTL entry, LONG cx, LONG wanted) {
    LONG below = std::max<LONG>(entry.y, 0);
    LONG above = std::max<LONG>(kScreenHeight - entry.y - 1, 0);
    bool down = below >= wanted || below >= above;
    LONG height = std::min(wanted, down ? below : above);
    LONG width = std::min<LONG>(cx, kScreenWidth);
    LONG x = std::clamp<LONG>(entry.x, 0, kScreenWidth - width);
    LONG y = down ? entry.y - height : entry.y + 1;
    return RECTL{x, y, x + width, y + height};
}

LONG ItemCount(HWND list) { return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr))); }

LONG WantedHeight(const ComboState& c) {
    if (c.listHeight >= kMinListHeight) return c.listHeight;
    return std::clamp<LONG>(ItemCount(c.list), 1, kDefaultListRows) + 2;
}

void ShowList(HWND hwnd, bool show) {
    ComboState* c = ComboOf(hwnd);
    if (!c || c->kind == Kind::Simple || c->dropped == show) return;
    c->dropped = show;
    c->pressInList = false;
    if (show) {
        Notify(hwnd, CBN_SHOWLIST);  // before it is placed: the owner may fill it now
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        RECTL place = DropRect(ScreenOrigin(hwnd), r.xRight, WantedHeight(*c));
        WinSetWindowPos(c->list, HWND_TOP, place.xLeft, place.yBottom, place.xRight - place.xLeft,
                        place.yTop - place.yBottom, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
        SetShadow(c->list, true);
        WinSetCapture(HWND_DESKTOP, hwnd);
    } else {
        WinSetCapture(HWND_DESKTOP, 0);
        WinShowWindow(c->list, FALSE);
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

std::string SelectedText(HWND list) {
    auto index = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)));
    if (index < 0) return {};
    auto length = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(index), nullptr)));
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    auto n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(index, length + 1), text.data()));
    text.resize(n);
    return text;
}

bool HasSelection(HWND list) {
    return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr))) >= 0;
}

// The list's selection changed: its item's text becomes the entry part's, all selected.
void TakeSelection(HWND hwnd, ComboState& c) {
    if (HasSelection(c.list)) {
        EditResult r = c.edit.setText(SelectedText(c.list));
        EditResult all = c.edit.selectAll();
        r.scrolled = r.scrolled || all.scrolled;
        Report(hwnd, c, r);
    }
    Notify(hwnd, CBN_LBSELECT);
}

void FromList(HWND hwnd, ComboState& c, USHORT code) {
    switch (code) {
    case LN_SELECT: TakeSelection(hwnd, c); break;
    case LN_ENTER:
        ShowList(hwnd, false);
        Notify(hwnd, CBN_ENTER);
        break;
    case LN_SCROLL: Notify(hwnd, CBN_LBSCROLL); break;
    default: break;
    }
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    ComboState* c = ComboOf(hwnd);
    bool disabled = (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_DISABLED) != 0;
    bool focus = HasFocus(hwnd);
    LONG row = std::max<LONG>(r.yTop - 1, 0);
    RECTL entry{0, row, r.xRight, row + 1};
    FillCells(hps, entry, ' ', disabled ? palette::kDisabledText : palette::kEntry);
    if (c) {
        EditView v = c->edit.view();
        auto width = static_cast<LONG>(v.cells.size());
        if (c->kind == Kind::DropDownList) {
            unsigned char attr = disabled ? palette::kDisabledText
                                 : focus || c->hilite ? palette::kMenuHilite : palette::kEntry;
            std::string text(c->edit.text().substr(0, static_cast<std::size_t>(width)));
            RECTL part{0, row, width, row + 1};
            FillCells(hps, part, ' ', attr);
            DrawCells(hps, 0, row, text.data(), static_cast<LONG>(text.size()), attr);
        } else {
            unsigned char attr = disabled ? palette::kDisabledText : palette::kEntry;
            DrawCells(hps, 0, row, v.cells.data(), width, attr);
            bool shownSelection = (focus || c->hilite) && v.selectionEnd > v.selectionBegin;
            if (shownSelection)
                DrawCells(hps, v.selectionBegin, row, v.cells.data() + v.selectionBegin,
                          v.selectionEnd - v.selectionBegin, palette::kMenuHilite);
        }
        if (c->kind != Kind::Simple && r.xRight >= kMarkWidth)
            DrawCells(hps, r.xRight - kMarkWidth, row, "[v]", kMarkWidth,
                      disabled ? palette::kDisabledText : c->dropped ? palette::kButtonFocus : palette::kButton);
    }
    WinEndPaint(hps);
}

void Relayout(HWND hwnd) {
    ComboState* c = ComboOf(hwnd);
    if (!c) return;
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    if (c->kind != Kind::Simple && swp.cy > 1) {
        // The box keeps the top row; the rows under it are the dropped list's.
        c->listHeight = swp.cy - 1;
        WinSetWindowPos(hwnd, 0, swp.x, swp.y + swp.cy - 1, swp.cx, 1, SWP_MOVE | SWP_SIZE);
        return;  // this comes back here with one row
    }
    c->edit.setWidth(static_cast<std::size_t>(EntryWidth(c->kind, swp.cx)));
    if (c->kind == Kind::Simple) WinSetWindowPos(c->list, 0, 0, 0, swp.cx, std::max<LONG>(swp.cy - 1, 0), SWP_MOVE | SWP_SIZE);
    ShowList(hwnd, false);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    PlaceCursor(hwnd, *c);
}

MRESULT Create(HWND hwnd, const CREATESTRUCT* cs) {
    ULONG style = cs ? cs->flStyle : 0;
    auto state = std::make_unique<ComboState>(KindOf(style));
    // A list that only chooses shows its items whole.
    if (state->kind == Kind::DropDownList) state->edit.setTextLimit(kMaxShownText);
    if (cs && cs->pszText) state->edit.setText(cs->pszText);
    Kind kind = state->kind;
    ComboState* c = state.get();
    {
        std::lock_guard lock(S().mutex);
        Combos()[hwnd] = std::move(state);
    }
    HWND list = kind == Kind::Simple
                    ? WinCreateWindow(hwnd, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, CBID_LIST, nullptr, nullptr)
                    : WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", WS_DISABLED, 0, 0, 0, 0, hwnd, HWND_TOP, CBID_LIST,
                                      nullptr, nullptr);
    if (!list) return MRFROMLONG(TRUE);  // refuses the window
    c->list = list;
    return nullptr;
}

void Destroy(HWND hwnd) {
    ShowList(hwnd, false);
    std::unique_ptr<ComboState> gone;  // its text is wiped after the lock
    {
        std::lock_guard lock(S().mutex);
        auto it = Combos().find(hwnd);
        if (it == Combos().end()) return;
        gone = std::move(it->second);
        Combos().erase(it);
    }
    if (gone->kind != Kind::Simple) WinDestroyWindow(gone->list);  // a child goes with the box
}

// The screen rectangle of a window, for a click the capture brought.
bool OnWindow(HWND hwnd, POINTL screen) {
    if (!WinIsWindowVisible(hwnd)) return false;
    POINTL o = ScreenOrigin(hwnd);
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    return screen.x >= o.x && screen.x < o.x + r.xRight && screen.y >= o.y && screen.y < o.y + r.yTop;
}

void ButtonDown(HWND hwnd, ComboState& c, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto x = static_cast<SHORT>(SHORT1FROMMP(mp1));
    auto y = static_cast<SHORT>(SHORT2FROMMP(mp1));
    POINTL origin = ScreenOrigin(hwnd);
    POINTL screen{origin.x + x, origin.y + y};
    if (c.dropped) {
        if (OnWindow(c.list, screen)) {
            c.pressInList = true;
            POINTL lo = ScreenOrigin(c.list);
            WinSendMsg(c.list, msg, MPFROM2SHORT(screen.x - lo.x, screen.y - lo.y), mp2);
            return;
        }
        ShowList(hwnd, false);  // a click anywhere else only closes the list
        return;
    }
    if (!OnWindow(hwnd, screen)) return;
    WinSetFocus(HWND_DESKTOP, hwnd);
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    if (y != EntryRow(hwnd)) return;
    bool onMark = c.kind != Kind::Simple && x >= r.xRight - kMarkWidth;
    if (onMark || c.kind == Kind::DropDownList) {
        ShowList(hwnd, true);
        return;
    }
    if (msg == WM_BUTTON1DBLCLK) {
        Report(hwnd, c, c.edit.selectAll());
        return;
    }
    std::size_t at = std::min(c.edit.firstChar() + static_cast<std::size_t>(std::max<SHORT>(x, 0)), c.edit.text().size());
    Report(hwnd, c, c.edit.setSelection(at, at));
}

void ButtonUp(HWND hwnd, ComboState& c, MPARAM mp1) {
    if (!c.dropped || !c.pressInList) return;
    c.pressInList = false;
    POINTL origin = ScreenOrigin(hwnd);
    POINTL screen{origin.x + static_cast<SHORT>(SHORT1FROMMP(mp1)), origin.y + static_cast<SHORT>(SHORT2FROMMP(mp1))};
    if (OnWindow(c.list, screen)) ShowList(hwnd, false);  // the pressed item was taken already
}

// The keys of the list part: the movement keys when the list shows (and
// Up and Down when it does not), every key of a list that only chooses.
bool ForList(const ComboState& c, USHORT vkey) {
    switch (vkey) {
    case VK_UP:
    case VK_DOWN: return true;
    case VK_PAGEUP:
    case VK_PAGEDOWN: return c.dropped || c.kind == Kind::Simple || c.kind == Kind::DropDownList;
    case VK_HOME:
    case VK_END: return c.kind == Kind::DropDownList;
    default: return false;
    }
}

bool Key(HWND hwnd, ComboState& c, MPARAM mp1, MPARAM mp2) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT chr = SHORT1FROMMP(mp2);
    USHORT vkey = SHORT2FROMMP(mp2);
    if (fs & KC_KEYUP) return false;
    bool alt = (fs & KC_ALT) != 0;
    if (fs & KC_VIRTUALKEY) {
        if (alt && (vkey == VK_DOWN || vkey == VK_UP)) {
            ShowList(hwnd, vkey == VK_DOWN);
            return true;
        }
        if (vkey == VK_F4 && !(fs & (KC_ALT | KC_CTRL | KC_SHIFT)) && c.kind != Kind::Simple) {
            ShowList(hwnd, !c.dropped);
            return true;
        }
        if (!alt && ForList(c, vkey)) {
            WinSendMsg(c.list, WM_CHAR, mp1, mp2);
            return true;
        }
        switch (vkey) {
        case VK_NEWLINE:
        case VK_ENTER:
            if (c.dropped) {
                ShowList(hwnd, false);
                Notify(hwnd, CBN_ENTER);
                return true;
            }
            return false;  // the dialog's default button
        case VK_ESC:
            if (!c.dropped) return false;
            ShowList(hwnd, false);
            return true;
        case VK_TAB:
        case VK_BACKTAB: ShowList(hwnd, false); return false;
        default: break;
        }
        if (auto k = EditKeyFromVirtualKey(vkey); k && c.kind != Kind::DropDownList && !(fs & (KC_ALT | KC_CTRL))) {
            Report(hwnd, c, c.edit.key(*k));
            return true;
        }
        if (vkey != VK_SPACE) return false;
    }
    if (!(fs & KC_CHAR) || (fs & (KC_CTRL | KC_ALT)) || chr < 0x20) return false;
    if (c.kind == Kind::DropDownList) {
        // The first letter chooses. Only what the list takes goes there: the
        // list hands a key it leaves back to its owner, this box.
        if (chr == ' ') return false;
        WinSendMsg(c.list, WM_CHAR, mp1, mp2);
        return true;
    }
    Report(hwnd, c, c.edit.typeChar(static_cast<char>(chr)));
    return true;
}

MRESULT SetParams(HWND hwnd, ComboState& c, const WNDPARAMS* wp) {
    if (!wp || !(wp->fsStatus & WPM_TEXT)) return MRFROMLONG(wp != nullptr);
    const char* text = wp->pszText ? wp->pszText : "";
    std::size_t n = (wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(text);
    n = std::min(n, std::strlen(text));
    Report(hwnd, c, c.edit.setText(std::string_view(text, n)));
    return MRFROMLONG(TRUE);
}

MRESULT QueryParams(const ComboState& c, WNDPARAMS* wp) {
    if (!wp) return MRFROMLONG(FALSE);
    std::string_view text = c.edit.text();
    if (wp->fsStatus & WPM_TEXT) {
        if (!wp->pszText || wp->cchText == 0) return MRFROMLONG(FALSE);
        std::size_t n = text.copy(wp->pszText, wp->cchText - 1);  // an empty text may have no bytes at all
        wp->pszText[n] = '\0';
    }
    if (wp->fsStatus & WPM_CCHTEXT) wp->cchText = static_cast<ULONG>(text.size());
    return MRFROMLONG(TRUE);
}

// The entry field messages that the entry part answers.
MRESULT EntryMessage(HWND hwnd, ComboState& c, ULONG msg, MPARAM mp1) {
    switch (msg) {
    case EM_SETTEXTLIMIT: Report(hwnd, c, c.edit.setTextLimit(SHORT1FROMMP(mp1))); return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: return MRFROMLONG(c.edit.queryChanged() ? TRUE : FALSE);
    case EM_QUERYSEL: {
        EditSelection s = c.edit.selection();
        return MRFROM2SHORT(s.min, s.max);
    }
    case EM_SETSEL: Report(hwnd, c, c.edit.setSelection(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1))); return MRFROMLONG(TRUE);
    case EM_CLEAR: Report(hwnd, c, c.edit.clearSelection()); return MRFROMLONG(TRUE);
    case EM_QUERYREADONLY: return MRFROMLONG(c.edit.readOnly() ? TRUE : FALSE);
    case EM_SETREADONLY: {
        bool old = c.edit.readOnly();
        c.edit.setReadOnly(SHORT1FROMMP(mp1) != 0);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case EM_SETINSERTMODE: {
        bool old = c.edit.insertMode();
        c.edit.setInsertMode(SHORT1FROMMP(mp1) != 0);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case EM_QUERYFIRSTCHAR: return MRFROMSHORT(c.edit.firstChar());
    case EM_SETFIRSTCHAR: Report(hwnd, c, c.edit.setFirstChar(SHORT1FROMMP(mp1))); return MRFROMLONG(TRUE);
    default: return nullptr;
    }
}

bool IsEntryMessage(ULONG msg) {
    switch (msg) {
    case EM_SETTEXTLIMIT:
    case EM_QUERYCHANGED:
    case EM_QUERYSEL:
    case EM_SETSEL:
    case EM_CLEAR:
    case EM_QUERYREADONLY:
    case EM_SETREADONLY:
    case EM_SETINSERTMODE:
    case EM_QUERYFIRSTCHAR:
    case EM_SETFIRSTCHAR: return true;
    default: return false;
    }
}

bool IsListMessage(ULONG msg) { return msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL; }

MRESULT EXPENTRY ComboBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) return Create(hwnd, static_cast<const CREATESTRUCT*>(mp2));
    if (msg == WM_DESTROY) {
        Destroy(hwnd);
        return nullptr;
    }
    ComboState* c = ComboOf(hwnd);
    if (!c) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    if (IsListMessage(msg)) return WinSendMsg(c->list, msg, mp1, mp2);
    if (IsEntryMessage(msg)) return EntryMessage(hwnd, *c, msg, mp1);
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_SIZE: Relayout(hwnd); return nullptr;
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2)) {
            PlaceCursor(hwnd, *c);
        } else {
            ShowList(hwnd, false);
            WinDestroyCursor(hwnd);
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        WinInvalidateRect(c->list, nullptr, FALSE);
        return nullptr;
    case WM_ENABLE:
    case WM_SHOW:
        if (!LONGFROMMP(mp1)) ShowList(hwnd, false);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        WinInvalidateRect(c->list, nullptr, FALSE);
        return nullptr;
    case WM_CHAR:
        if (Key(hwnd, *c, mp1, mp2)) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: ButtonDown(hwnd, *c, msg, mp1, mp2); return MRFROMLONG(TRUE);
    case WM_BUTTON1UP: ButtonUp(hwnd, *c, mp1); return MRFROMLONG(TRUE);
    case WM_BUTTON2DOWN:
    case WM_BUTTON2DBLCLK:
        if (c->dropped) {
            ShowList(hwnd, false);
            return MRFROMLONG(TRUE);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CONTROL:
        if (HWNDFROMMP(mp2) == c->list && SHORT1FROMMP(mp1) == CBID_LIST) {
            FromList(hwnd, *c, SHORT2FROMMP(mp1));
            return nullptr;
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SETWINDOWPARAMS: return SetParams(hwnd, *c, static_cast<const WNDPARAMS*>(mp1));
    case WM_QUERYWINDOWPARAMS: return QueryParams(*c, static_cast<WNDPARAMS*>(mp1));
    case CBM_SHOWLIST: ShowList(hwnd, SHORT1FROMMP(mp1) != 0); return MRFROMLONG(TRUE);
    case CBM_ISLISTSHOWING: return MRFROMLONG(c->dropped || c->kind == Kind::Simple ? TRUE : FALSE);
    case CBM_HILITE: {
        bool old = c->hilite;
        c->hilite = SHORT1FROMMP(mp1) != 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case WM_QUERYDLGCODE: return MRFROMLONG(c->kind == Kind::DropDownList ? 0 : DLGC_ENTRYFIELD);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Registration {
    Registration() { ExtraControls().push_back({"#2", ComboBoxProc}); }
} registration;

}  // namespace
}  // namespace kv::pm
