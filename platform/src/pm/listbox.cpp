// List boxes (WC_LISTBOX): a column of CP850 items, each with an item
// handle, inside a box line when there is room for one. At most one item is
// selected: LS_MULTIPLESEL and LS_EXTENDEDSEL are taken as a plain list box.
// The rows shown begin at the top index; when the items do not all fit, the
// right column is a scroll mark that shows where the rows lie in the list.
//
// Keys: Up, Down, Page Up, Page Down, Home and End move the selection, a
// typed character selects the next item that begins with it, Enter sends
// LN_ENTER; Tab, Escape and Alt with a key go on to the owner. A click
// selects, a double click sends LN_ENTER, a click on the scroll mark above
// or below its thumb turns a page. The owner hears LN_SELECT (also for
// LM_SELECTITEM), LN_ENTER, LN_SCROLL (when a key or click scrolled),
// LN_SETFOCUS and LN_KILLFOCUS.
//
// A list box owned by a combination box is its list part: it never keeps
// the focus (its combination box has it and hands it keys and clicks), and
// it looks as enabled or disabled as its combination box, whatever its own
// style says.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kv/cp850.h"
#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/pm.h"

// LM_SEARCHSTRING's flags and LM_QUERYSELECTION's cursor item, where
// os2/pmwin.h does not have them.
#ifndef LSS_SUBSTRING
#define LSS_SUBSTRING 0x0001
#endif
#ifndef LSS_PREFIX
#define LSS_PREFIX 0x0002
#endif
#ifndef LSS_CASESENSITIVE
#define LSS_CASESENSITIVE 0x0004
#endif
#ifndef LIT_CURSOR
#define LIT_CURSOR (-4)
#endif

namespace kv::pm {
namespace {

// Indexes and lengths travel as SHORTs; LM_QUERYITEMTEXT's buffer size is
// one, so a text of 32766 characters is the longest that can be read whole.
constexpr std::size_t kMaxItems = 32767;
constexpr std::size_t kMaxItemText = 32766;

constexpr unsigned char kSelectedUnfocused = 0x70;
constexpr unsigned char kSelectedDisabled = 0x78;
constexpr char kTrack = '\xB0';  // the scroll mark: a shaded column ...
constexpr char kThumb = '\xDB';  // ... with a block where the rows lie

struct Item {
    std::string text;
    ULONG handle = 0;
};

struct ListState {
    std::vector<Item> items;
    int selected = LIT_NONE;
    int top = 0;
};

std::map<HWND, ListState>& Lists() {
    static auto* m = new std::map<HWND, ListState>;
    return *m;
}

ListState* ListOf(HWND hwnd) {  // mutex held
    auto it = Lists().find(hwnd);
    return it == Lists().end() ? nullptr : &it->second;
}

int Count(const ListState& st) { return static_cast<int>(st.items.size()); }

bool Valid(const ListState& st, int index) { return index >= 0 && index < Count(st); }

// Where things lie in a list box of cx by cy cells holding count items.
struct Layout {
    bool border = false;
    LONG rows = 0;       // item rows
    LONG firstRowY = 0;  // y of the top item row
    LONG barX = 0;       // the columns an item row fills
    LONG barWidth = 0;
    LONG textX = 0;      // where its text begins
    bool mark = false;   // the scroll mark shows, in column markX
    LONG markX = 0;
};

Layout LayoutFor(LONG cx, LONG cy, int count) {
    Layout l;
    l.border = cx >= 3 && cy >= 3;
    LONG inset = l.border ? 1 : 0;
    l.rows = std::max<LONG>(cy - 2 * inset, 0);
    l.firstRowY = cy - 1 - inset;
    l.mark = l.rows > 0 && count > l.rows;
    l.markX = cx - 1;
    LONG right = cx - inset;
    if (l.mark && !l.border) right = cx - 1;
    l.barX = inset;
    l.barWidth = std::max<LONG>(right - l.barX, 0);
    l.textX = l.barX + (l.barWidth > 3 ? 1 : 0);
    return l;
}

Layout LayoutOf(HWND hwnd, const ListState& st) {  // mutex held
    Window* w = Find(hwnd);
    return w ? LayoutFor(w->cx, w->cy, Count(st)) : Layout{};
}

void ClampTop(ListState& st, LONG rows) {
    int last = std::max(0, Count(st) - static_cast<int>(std::max<LONG>(rows, 1)));
    st.top = std::clamp(st.top, 0, last);
}

// Scrolls so that the selected item is among the rows; true when it scrolled.
bool Reveal(ListState& st, LONG rows) {
    int old = st.top;
    if (Valid(st, st.selected) && rows > 0) {
        if (st.selected < st.top) st.top = st.selected;
        if (st.selected >= st.top + rows) st.top = st.selected - static_cast<int>(rows) + 1;
    }
    ClampTop(st, rows);
    return st.top != old;
}

// What a change did, for the repaint and the owner.
struct Outcome {
    bool selection = false;
    bool scrolled = false;
    bool repaint = false;
};

Outcome Select(ListState& st, int index, LONG rows) {
    Outcome o;
    o.selection = index != st.selected;
    st.selected = index;
    o.scrolled = Reveal(st, rows);
    o.repaint = o.selection || o.scrolled;
    return o;
}

std::string Upper(std::string_view text) { return kv::Cp850Upper(text); }

// Byte order of the upper-case texts: <0, 0, >0.
int CompareWithoutCase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(kv::Cp850ToUpper(a[i]));
        auto y = static_cast<unsigned char>(kv::Cp850ToUpper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Where an item goes in a list kept in order; after the items equal to it.
int SortedPosition(const ListState& st, const std::string& text, bool ascending) {
    for (int i = 0; i < Count(st); ++i) {
        int order = CompareWithoutCase(st.items[static_cast<std::size_t>(i)].text, text);
        if (ascending ? order > 0 : order < 0) return i;
    }
    return Count(st);
}

std::string Capped(const char* text) {
    std::string s(text);
    if (s.size() > kMaxItemText) s.resize(kMaxItemText);
    return s;
}

// LM_INSERTITEM: the index of the new item, or LIT_ERROR / LIT_MEMERROR.
int Insert(ListState& st, SHORT where, const char* text) {
    if (!text) return LIT_ERROR;
    if (st.items.size() >= kMaxItems) return LIT_MEMERROR;
    std::string s = Capped(text);
    int at = 0;
    switch (where) {
    case LIT_END: at = Count(st); break;
    case LIT_SORTASCENDING: at = SortedPosition(st, s, true); break;
    case LIT_SORTDESCENDING: at = SortedPosition(st, s, false); break;
    default:
        if (where < 0) return LIT_ERROR;
        at = std::min<int>(where, Count(st));
        break;
    }
    st.items.insert(st.items.begin() + at, Item{std::move(s), 0});
    if (st.selected >= at) ++st.selected;  // the same item stays selected
    return at;
}

// LM_DELETEITEM: the items left.
int Delete(ListState& st, int index, LONG rows) {
    if (!Valid(st, index)) return Count(st);
    st.items.erase(st.items.begin() + index);
    if (st.selected == index)
        st.selected = LIT_NONE;
    else if (st.selected > index)
        --st.selected;
    ClampTop(st, rows);
    return Count(st);
}

bool Matches(std::string_view text, std::string_view wanted, USHORT cmd) {
    std::string t(text), w(wanted);
    if (!(cmd & LSS_CASESENSITIVE)) {
        t = Upper(t);
        w = Upper(w);
    }
    if (cmd & LSS_SUBSTRING) return t.find(w) != std::string::npos;
    if (cmd & LSS_PREFIX) return t.compare(0, w.size(), w) == 0;
    return t == w;
}

// The first item after `after` (LIT_FIRST: from the first), wrapping round,
// that the test takes; LIT_NONE when none does.
template <class Test>
int FindAfter(const ListState& st, int after, Test test) {
    int n = Count(st);
    for (int k = 1; k <= n; ++k) {
        int i = (after + k) % n;
        if (test(st.items[static_cast<std::size_t>(i)].text)) return i;
    }
    return LIT_NONE;
}

// LM_SEARCHSTRING: mp1 = MPFROM2SHORT(LSS_* flags, item to start after).
int Search(const ListState& st, USHORT cmd, SHORT after, const char* wanted) {
    if (!wanted) return LIT_ERROR;
    if (after != LIT_FIRST && !Valid(st, after)) return LIT_ERROR;
    std::string_view w(wanted);
    return FindAfter(st, after, [&](const std::string& text) { return Matches(text, w, cmd); });
}

// A typed character: the next item whose text begins with it, in any case.
int NextWithInitial(const ListState& st, char c) {
    char key = kv::Cp850ToUpper(c);
    int after = Valid(st, st.selected) ? st.selected : LIT_FIRST;
    return FindAfter(st, after, [&](const std::string& text) { return !text.empty() && kv::Cp850ToUpper(text[0]) == key; });
}

// The item a movement key goes to; LIT_NONE in an empty list.
int MoveTarget(const ListState& st, USHORT vkey, LONG rows) {
    int n = Count(st);
    if (n == 0) return LIT_NONE;
    int page = static_cast<int>(std::max<LONG>(rows, 1));
    bool none = !Valid(st, st.selected);
    int from = none ? std::min(st.top, n - 1) : st.selected;
    switch (vkey) {
    case VK_UP: return none ? from : std::max(from - 1, 0);
    case VK_DOWN: return none ? from : std::min(from + 1, n - 1);
    case VK_PAGEUP: return std::max(from - page, 0);
    case VK_PAGEDOWN: return std::min(from + page, n - 1);
    case VK_HOME: return 0;
    case VK_END: return n - 1;
    default: return st.selected;
    }
}

HWND OwnerOf(HWND hwnd) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    return owner ? owner : WinQueryWindow(hwnd, QW_PARENT);
}

void Notify(HWND hwnd, USHORT code) {
    WinSendMsg(OwnerOf(hwnd), WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(hwnd, QWS_ID), code), MPFROMHWND(hwnd));
}

// The combination box this list box is the list part of; 0 for a list box of its own.
HWND ComboOf(HWND hwnd) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    char cls[8];
    if (!owner || WinQueryClassName(owner, sizeof cls, cls) <= 0) return 0;
    return std::strcmp(cls, "#2") == 0 ? owner : 0;
}

// Shows what a change did and tells the owner; scrolling only when a person scrolled.
void Report(HWND hwnd, const Outcome& o, bool byUser) {
    if (o.repaint) WinInvalidateRect(hwnd, nullptr, FALSE);
    if (o.scrolled && byUser) Notify(hwnd, LN_SCROLL);
    if (o.selection) Notify(hwnd, LN_SELECT);
}

template <class Change>
Outcome Modify(HWND hwnd, Change change) {
    std::lock_guard lock(S().mutex);
    ListState* st = ListOf(hwnd);
    if (!st) return {};
    return change(*st, LayoutOf(hwnd, *st));
}

unsigned char BaseAttr(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    unsigned char attr = palette::kEntry;
    if (Window* w = Find(hwnd)) {
        if (w->hasBackground) attr = static_cast<unsigned char>((w->background & 0xF0) | (attr & 0x0F));
        if (w->hasForeground) attr = static_cast<unsigned char>((attr & 0xF0) | (w->foreground & 0x0F));
    }
    return attr;
}

void DrawBox(HPS hps, LONG cx, LONG cy, unsigned char attr) {
    std::string top(static_cast<std::size_t>(cx), '\xC4');
    std::string bottom = top;
    top.front() = '\xDA';
    top.back() = '\xBF';
    bottom.front() = '\xC0';
    bottom.back() = '\xD9';
    DrawCells(hps, 0, cy - 1, top.data(), cx, attr);
    DrawCells(hps, 0, 0, bottom.data(), cx, attr);
    for (LONG y = 1; y < cy - 1; ++y) {
        DrawCells(hps, 0, y, "\xB3", 1, attr);
        DrawCells(hps, cx - 1, y, "\xB3", 1, attr);
    }
}

// The track row of the scroll mark's thumb.
LONG ThumbRow(const Layout& l, int top, int count) {
    int hidden = count - static_cast<int>(l.rows);
    if (hidden <= 0 || l.rows <= 1) return 0;
    return static_cast<LONG>(top) * (l.rows - 1) / hidden;
}

struct Snapshot {
    Layout layout;
    std::vector<std::string> shown;  // the texts of the rows, from the top index on
    int top = 0;
    int selected = LIT_NONE;
    int count = 0;
};

Snapshot Take(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Snapshot s;
    ListState* st = ListOf(hwnd);
    if (!st) return s;
    s.layout = LayoutOf(hwnd, *st);
    s.top = st->top;
    s.selected = st->selected;
    s.count = Count(*st);
    for (int i = st->top; i < s.count && i < st->top + s.layout.rows; ++i)
        s.shown.push_back(st->items[static_cast<std::size_t>(i)].text);
    return s;
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    Snapshot s = Take(hwnd);
    const Layout& l = s.layout;
    HWND combo = ComboOf(hwnd);
    HWND look = combo ? combo : hwnd;  // whose focus and state the list shows
    bool disabled = (WinQueryWindowULong(look, QWL_STYLE) & WS_DISABLED) != 0;
    bool focused = WinQueryFocus(HWND_DESKTOP) == look;
    unsigned char base = BaseAttr(hwnd);
    unsigned char text = disabled ? static_cast<unsigned char>((base & 0xF0) | 0x08) : base;
    FillCells(hps, r, ' ', base);
    if (l.border) DrawBox(hps, r.xRight, r.yTop, base);
    for (std::size_t v = 0; v < s.shown.size(); ++v) {
        LONG y = l.firstRowY - static_cast<LONG>(v);
        bool selected = s.top + static_cast<int>(v) == s.selected;
        unsigned char attr = text;
        if (selected) attr = disabled ? kSelectedDisabled : focused ? palette::kMenuHilite : kSelectedUnfocused;
        RECTL bar{l.barX, y, l.barX + l.barWidth, y + 1};
        FillCells(hps, bar, ' ', attr);
        LONG room = std::max<LONG>(l.barX + l.barWidth - l.textX, 0);
        LONG n = std::min<LONG>(static_cast<LONG>(s.shown[v].size()), room);
        DrawCells(hps, l.textX, y, s.shown[v].data(), n, attr);
    }
    if (l.mark) {
        LONG thumb = ThumbRow(l, s.top, s.count);
        for (LONG t = 0; t < l.rows; ++t) DrawCells(hps, l.markX, l.firstRowY - t, t == thumb ? &kThumb : &kTrack, 1, base);
    }
    WinEndPaint(hps);
}

// A click: on an item it selects it (true), on the scroll mark it turns a page.
bool ClickAt(HWND hwnd, LONG x, LONG y) {
    bool onItem = false;
    Outcome o = Modify(hwnd, [&](ListState& st, const Layout& l) {
        LONG row = l.firstRowY - y;
        if (row < 0 || row >= l.rows) return Outcome{};
        if (l.mark && x == l.markX) {
            LONG thumb = ThumbRow(l, st.top, Count(st));
            if (row == thumb) return Outcome{};
            int old = st.top;
            st.top += static_cast<int>(row < thumb ? -l.rows : l.rows);
            ClampTop(st, l.rows);
            Outcome scrolled;
            scrolled.scrolled = scrolled.repaint = st.top != old;
            return scrolled;
        }
        int index = st.top + static_cast<int>(row);
        if (x < l.barX || x >= l.barX + l.barWidth || !Valid(st, index)) return Outcome{};
        onItem = true;
        return Select(st, index, l.rows);
    });
    Report(hwnd, o, true);
    return onItem;
}

void TakeFocus(HWND hwnd) {
    HWND combo = ComboOf(hwnd);
    HWND target = combo ? combo : hwnd;
    if (WinQueryFocus(HWND_DESKTOP) != target) WinSetFocus(HWND_DESKTOP, target);
}

bool Key(HWND hwnd, USHORT fs, USHORT chr, USHORT vkey) {
    if (fs & KC_KEYUP) return false;
    if ((fs & KC_VIRTUALKEY) && !(fs & KC_ALT)) {
        switch (vkey) {
        case VK_UP:
        case VK_DOWN:
        case VK_PAGEUP:
        case VK_PAGEDOWN:
        case VK_HOME:
        case VK_END: {
            Outcome o = Modify(hwnd, [&](ListState& st, const Layout& l) {
                return Select(st, MoveTarget(st, vkey, l.rows), l.rows);
            });
            Report(hwnd, o, true);
            return true;
        }
        case VK_NEWLINE:
        case VK_ENTER: Notify(hwnd, LN_ENTER); return true;
        case VK_LEFT:
        case VK_RIGHT: return true;  // nothing to scroll sideways
        default: break;
        }
    }
    if ((fs & KC_CHAR) && chr > ' ' && !(fs & (KC_CTRL | KC_ALT))) {
        Outcome o = Modify(hwnd, [&](ListState& st, const Layout& l) {
            int found = NextWithInitial(st, static_cast<char>(chr));
            return found == LIT_NONE ? Outcome{} : Select(st, found, l.rows);
        });
        Report(hwnd, o, true);
        return true;
    }
    return false;
}

MRESULT QueryItemText(HWND hwnd, SHORT index, SHORT cchMax, char* buffer) {
    if (!buffer || cchMax <= 0) return MRFROMSHORT(0);
    std::lock_guard lock(S().mutex);
    ListState* st = ListOf(hwnd);
    buffer[0] = '\0';
    if (!st || !Valid(*st, index)) return MRFROMSHORT(0);
    const std::string& text = st->items[static_cast<std::size_t>(index)].text;
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchMax - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return MRFROMSHORT(n);
}

MRESULT ListMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto index = static_cast<SHORT>(SHORT1FROMMP(mp1));
    switch (msg) {
    case LM_QUERYITEMCOUNT: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        return MRFROMSHORT(st ? Count(*st) : 0);
    }
    case LM_INSERTITEM: {
        int at = LIT_ERROR;
        Modify(hwnd, [&](ListState& st, const Layout&) {
            at = Insert(st, index, static_cast<const char*>(mp2));
            return Outcome{};
        });
        if (at >= 0) WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMSHORT(at);
    }
    case LM_DELETEITEM: {
        int left = 0;
        Modify(hwnd, [&](ListState& st, const Layout& l) {
            left = Delete(st, index, l.rows);
            return Outcome{};
        });
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMSHORT(left);
    }
    case LM_DELETEALL:
        Modify(hwnd, [](ListState& st, const Layout&) {
            st = ListState{};
            return Outcome{};
        });
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    case LM_SELECTITEM: {
        bool select = SHORT1FROMMP(mp2) != 0;
        bool done = false;
        Outcome o = Modify(hwnd, [&](ListState& st, const Layout& l) {
            if (!select && (index == LIT_NONE || index == st.selected)) {
                done = true;
                return Select(st, LIT_NONE, l.rows);
            }
            if (!select) {
                done = Valid(st, index);
                return Outcome{};
            }
            if (!Valid(st, index)) return Outcome{};
            done = true;
            return Select(st, index, l.rows);
        });
        Report(hwnd, o, false);
        return MRFROMLONG(done ? TRUE : FALSE);
    }
    case LM_QUERYSELECTION: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        if (!st || !Valid(*st, st->selected)) return MRFROMSHORT(LIT_NONE);
        if (index == LIT_FIRST || index == LIT_CURSOR || st->selected > index) return MRFROMSHORT(st->selected);
        return MRFROMSHORT(LIT_NONE);
    }
    case LM_SETITEMTEXT: {
        const char* text = static_cast<const char*>(mp2);
        bool done = false;
        Modify(hwnd, [&](ListState& st, const Layout&) {
            if (text && Valid(st, index)) {
                st.items[static_cast<std::size_t>(index)].text = Capped(text);
                done = true;
            }
            return Outcome{};
        });
        if (done) WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(done ? TRUE : FALSE);
    }
    case LM_QUERYITEMTEXT:
        return QueryItemText(hwnd, index, static_cast<SHORT>(SHORT2FROMMP(mp1)), static_cast<char*>(mp2));
    case LM_QUERYITEMTEXTLENGTH: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        if (!st || !Valid(*st, index)) return MRFROMSHORT(LIT_ERROR);
        return MRFROMSHORT(st->items[static_cast<std::size_t>(index)].text.size());
    }
    case LM_SETITEMHANDLE: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        if (!st || !Valid(*st, index)) return MRFROMLONG(FALSE);
        st->items[static_cast<std::size_t>(index)].handle = LONGFROMMP(mp2);
        return MRFROMLONG(TRUE);
    }
    case LM_QUERYITEMHANDLE: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        return MRFROMLONG(st && Valid(*st, index) ? st->items[static_cast<std::size_t>(index)].handle : 0);
    }
    case LM_SEARCHSTRING: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        if (!st) return MRFROMSHORT(LIT_ERROR);
        return MRFROMSHORT(Search(*st, SHORT1FROMMP(mp1), static_cast<SHORT>(SHORT2FROMMP(mp1)),
                                  static_cast<const char*>(mp2)));
    }
    case LM_SETTOPINDEX: {
        bool done = false;
        Outcome o = Modify(hwnd, [&](ListState& st, const Layout& l) {
            if (!Valid(st, index)) return Outcome{};
            done = true;
            int old = st.top;
            st.top = index;
            ClampTop(st, l.rows);
            Outcome moved;
            moved.repaint = st.top != old;
            return moved;
        });
        Report(hwnd, o, false);
        return MRFROMLONG(done ? TRUE : FALSE);
    }
    case LM_QUERYTOPINDEX: {
        std::lock_guard lock(S().mutex);
        ListState* st = ListOf(hwnd);
        return MRFROMSHORT(st && Count(*st) > 0 ? st->top : LIT_NONE);
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

bool IsListMessage(ULONG msg) { return msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL; }

MRESULT EXPENTRY ListBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (IsListMessage(msg)) return ListMessage(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_CREATE: {
        std::lock_guard lock(S().mutex);
        Lists()[hwnd] = ListState{};
        return nullptr;
    }
    case WM_DESTROY: {
        std::lock_guard lock(S().mutex);
        Lists().erase(hwnd);
        return nullptr;
    }
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_SIZE:
        // The selection stays in sight when the rows change.
        Modify(hwnd, [](ListState& st, const Layout& l) {
            Reveal(st, l.rows);
            return Outcome{};
        });
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2) && ComboOf(hwnd)) {
            TakeFocus(hwnd);
            return nullptr;
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        if (!ComboOf(hwnd)) Notify(hwnd, LONGFROMMP(mp2) ? LN_SETFOCUS : LN_KILLFOCUS);
        return nullptr;
    case WM_ENABLE: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    case WM_CHAR:
        if (Key(hwnd, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
        TakeFocus(hwnd);
        bool onItem = ClickAt(hwnd, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
        if (onItem && msg == WM_BUTTON1DBLCLK) Notify(hwnd, LN_ENTER);
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1UP: return MRFROMLONG(TRUE);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Registration {
    Registration() { ExtraControls().push_back({"#7", ListBoxProc}); }
} registration;

}  // namespace
}  // namespace kv::pm
