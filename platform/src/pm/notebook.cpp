// The notebook control (WC_NOTEBOOK, "#40"): pages in an order, each shown
// through a window of its own (mostly a dialog loaded with the notebook as
// parent and owner and attached with BKM_SETPAGEWINDOWHWND). A major page has
// a tab in the row at the top; the minor pages after it are under that tab
// and, when they have tab texts, have tabs in a second row. Only the top
// page's window is shown; the others are hidden.
//
// Layout in cells (y from the bottom; the top row holds the major tabs):
//
//     Korvid   Avelin   Allgemein                          »
//    ┌─┘      └──────────────────────────────────────────────┐
//    │ Kennwort  Profile        <- minor tabs, only in a book that has minor tab texts
//    │ the page area                                         │
//    └ Seite 1 von 3 ────────────────────────────────[<][>]─┘
//
// The current major tab is open to the page below it and highlighted (more
// strongly while the notebook has the focus). The status line is the top
// page's text (BKM_SETSTATUSLINETEXT) when its style has BKA_STATUSTEXTON;
// "[<]" and "[>]" turn to the page before and after. A frame of 80x25 with a
// border and a title leaves its client notebook 78x23 and a page area of
// 76x20, 76x19 with the row of minor tabs: a page of 62x19 fits whole.
//
// Major tabs that do not fit in the row scroll: the row starts so that the
// current tab is whole, "«" and "»" at its ends mark tabs out of sight, and a
// click on one of them turns to the major page before or after. Tab texts
// are never abbreviated; only a tab wider than the whole row is cut. Minor
// tabs scroll the same way.
//
// A page window with BKA_AUTOPAGESIZE is sized to the page area; any other
// keeps its size (cut to the area when it is larger) with its top left
// corner at the area's. A page window that is not a child of the notebook
// is made one. Deleting a page hides its window and leaves it to the owner
// (BKN_PAGEDELETED names it); the notebook's children go with the notebook.
//
// Keys. Ctrl+PgDn / Ctrl+PgUp and Alt+PgDn / Alt+PgUp turn to the next and
// the previous page from the notebook and from anywhere inside the top page:
// a page's controls leave them to the page (WinDefWindowProc passes keys to
// the owner), and what a dialog page does not use goes on to the notebook.
// While the notebook itself has the focus, Left and Right move between the
// major tabs (Left from a minor page goes to its major page first) and Tab
// moves into the page; Shift+Tab goes on to the owner (in
// a dialog, the control before the notebook). Tab past the page's last tab
// stop and Shift+Tab before its first come back to the notebook's tabs.
// Escape, Alt+F4 and an Enter that no push button of the page takes are never
// given to a dialog page, whose default procedure would end (hide) it: they
// go to the notebook and from there to its owner; and a command that a page
// leaves to WinDefDlgProc (a push button's) does not end an attached page. A click on a tab, a scroll mark or a page
// button gives the notebook the focus and turns.
//
// Activation. The notebook passes the WM_ACTIVATE it gets (from the frame
// whose client it is, or from the procedure of a dialog that holds it) on to
// the top page's window. One page window at a time has been told that it is
// active, and it is told when that ends. A turn from page A to page B while
// the frame is active goes in this order:
//   1. if the focus is inside A, it moves to the notebook: A's control gets
//      WM_SETFOCUS(FALSE) (an entry field tells A EN_KILLFOCUS),
//   2. WM_ACTIVATE(FALSE) to A,
//   3. A is hidden; B is sized, moved into the page area and shown,
//   4. WM_ACTIVATE(TRUE) to B,
//   5. BKN_PAGESELECTED to the owner (which may attach B's window only now),
//   6. if the focus was inside A, it moves to B's first tab stop.
// So a page that opens a card reader on activation and reads while a field
// has the focus stops in the reverse order of starting, as a dialog does
// (focus.cpp). A window attached to the top page while the frame is active
// is told WM_ACTIVATE(TRUE) at once; the active page is told FALSE when the
// notebook goes.
//
// Help. F1 on the notebook and WM_HELP to it or to a page ask the owner first
// with WM_CONTROL BKN_HELP (mp2: the top page's id); an owner that shows the
// help answers TRUE. Otherwise the page's own procedure gets its WM_HELP, and
// the notebook's goes to the default processing.
//
// BKM_QUERYTABTEXT and BKM_QUERYSTATUSLINETEXT take in mp2 the address of a
// buffer record of two fields, the buffer (PSZ) and its size in bytes
// (ULONG). They copy at most size - 1 characters and a zero and give the
// number copied; with no buffer (or size 0) they give the text's length.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kv/pm.h"
#include "kv/trace.h"
#include "os2/pmstddlg.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The buffer record of BKM_QUERYTABTEXT and BKM_QUERYSTATUSLINETEXT.
struct BookText {
    PSZ pString;
    ULONG textLen;
};

struct Page {
    ULONG id = 0;
    USHORT style = 0;  // BKA_MAJOR, BKA_MINOR, BKA_STATUSTEXTON, BKA_AUTOPAGESIZE
    HWND window = 0;
    std::string tab;
    std::string status;
    ULONG data = 0;
};

struct Book {
    std::vector<Page> pages;  // in the notebook's order
    ULONG top = 0;            // the page shown; 0 in an empty book
    bool frameActive = false;  // as the last WM_ACTIVATE said
    HWND activePage = 0;       // the page window last told WM_ACTIVATE(TRUE)
    std::size_t firstMajor = 0, firstMinor = 0;  // the first tab in sight of each row
    LONG pageCx = 0, pageCy = 0;                 // the page area as last reported
};

// Each attached page window: its notebook and the procedure it had before.
struct PageLink {
    HWND book = 0;  // 0: the notebook is gone or let go of it; the link only passes messages on
    PFNWP proc = nullptr;
};

std::map<HWND, Book>& Books() {
    static auto* m = new std::map<HWND, Book>;
    return *m;
}

std::map<HWND, PageLink>& Links() {
    static auto* m = new std::map<HWND, PageLink>;
    return *m;
}

ULONG& NextPageId() {
    static ULONG next = 1;
    return next;
}

Book* BookOf(HWND hwnd) {  // mutex held
    auto it = Books().find(hwnd);
    return it == Books().end() ? nullptr : &it->second;
}

std::size_t IndexOf(const Book& b, ULONG id) {
    for (std::size_t i = 0; i < b.pages.size(); ++i)
        if (b.pages[i].id == id) return i;
    return kNone;
}

bool IsMajor(const Page& p) { return (p.style & BKA_MAJOR) != 0; }
bool IsMinor(const Page& p) { return (p.style & BKA_MINOR) != 0; }

// The major page whose tab the page at i is under: the last major page at or before it.
std::size_t SectionOf(const Book& b, std::size_t i) {
    if (i == kNone) return kNone;
    for (std::size_t j = i + 1; j-- > 0;)
        if (IsMajor(b.pages[j])) return j;
    return kNone;
}

bool HasMinorTabs(const Book& b) {
    return std::any_of(b.pages.begin(), b.pages.end(), [](const Page& p) { return IsMinor(p) && !p.tab.empty(); });
}

HWND TopWindowOf(const Book& b) {
    std::size_t i = IndexOf(b, b.top);
    return i == kNone ? 0 : b.pages[i].window;
}

HWND TopWindow(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    return b ? TopWindowOf(*b) : 0;
}

bool IsClass(HWND hwnd, const char* name) {
    char cls[16];
    return WinQueryClassName(hwnd, sizeof cls, cls) > 0 && std::strcmp(cls, name) == 0;
}

bool IsPushButton(HWND hwnd) {
    return IsClass(hwnd, "#3") && (WinQueryWindowULong(hwnd, QWL_STYLE) & BS_PRIMARYSTYLES) == BS_PUSHBUTTON;
}

// WM_CONTROL to the owner with a notification's own mp2 (NotifyOwner gives the control).
MRESULT Notify(HWND hwnd, USHORT code, MPARAM mp2) {
    return WinSendMsg(ControlOwner(hwnd), WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(hwnd, QWS_ID), code), mp2);
}

// ---- layout ----

struct Layout {
    LONG cx = 0, cy = 0;
    LONG tabRow = 0;     // the major tabs
    LONG topLine = 0;    // the top line of the box around the page area
    LONG minorRow = -1;  // the minor tabs; -1 without them
    RECTL page{};        // the page area
    LONG prevButton = -1, nextButton = -1;  // x of "[<]" and "[>]" in the bottom row; -1 without room
    LONG statusLeft = 2, statusRight = 2;   // the status text's columns, [left, right)
};

constexpr LONG kButtonWidth = 3;

Layout LayoutOf(LONG cx, LONG cy, bool minorRow) {
    Layout l;
    l.cx = cx;
    l.cy = cy;
    l.tabRow = cy - 1;
    l.topLine = cy - 2;
    LONG pageTop = cy - 2;
    if (minorRow) {
        l.minorRow = cy - 3;
        pageTop = cy - 3;
    }
    l.page = RECTL{1, 1, std::max<LONG>(1, cx - 1), std::max<LONG>(1, pageTop)};
    if (cx >= 4 * kButtonWidth) {
        l.nextButton = cx - 2 - kButtonWidth;
        l.prevButton = l.nextButton - kButtonWidth;
        l.statusRight = l.prevButton - 1;
    } else {
        l.statusRight = std::max<LONG>(2, cx - 1);
    }
    return l;
}

struct TabSpot {
    std::size_t tab;  // index into the row's tabs
    LONG x, width;
};

struct TabRow {
    std::vector<TabSpot> spots;
    bool moreBefore = false, moreAfter = false;
};

// Lays tabs of these text widths between the mark columns left and right - 1,
// starting at first, which moves so that current (kNone: none) is whole and
// no room is left while tabs before it are out of sight.
TabRow LayOutTabs(const std::vector<LONG>& widths, LONG left, LONG right, std::size_t current, std::size_t& first) {
    TabRow row;
    LONG begin = left + 1, end = right - 1;
    if (widths.empty() || end <= begin) {
        first = 0;
        return row;
    }
    auto cell = [&](std::size_t i) { return std::min<LONG>(widths[i] + 2, end - begin); };
    auto fits = [&](std::size_t from, std::size_t to) {  // tabs from..to inclusive
        LONG x = begin;
        for (std::size_t k = from; k <= to; ++k) x += cell(k) + (k > from ? 1 : 0);
        return x <= end;
    };
    first = std::min(first, widths.size() - 1);
    if (current != kNone) {
        if (current < first) first = current;
        while (first < current && !fits(first, current)) ++first;
    }
    while (first > 0 && fits(first - 1, widths.size() - 1)) --first;
    LONG x = begin;
    std::size_t i = first;
    for (; i < widths.size(); ++i) {
        if (i > first && x + 1 + cell(i) > end) break;
        if (i > first) ++x;
        row.spots.push_back(TabSpot{i, x, cell(i)});
        x += cell(i);
    }
    row.moreBefore = first > 0;
    row.moreAfter = i < widths.size();
    return row;
}

struct TabView {
    ULONG id = 0;
    std::string text;
    LONG x = 0, width = 0;
    bool current = false;
};

// What the notebook shows, taken from its state at one moment.
struct View {
    Layout layout;
    std::vector<TabView> major, minor;
    bool majorBefore = false, majorAfter = false, minorBefore = false, minorAfter = false;
    std::string status;
    bool hasPrev = false, hasNext = false;
};

LONG TextWidth(const std::string& tab) { return static_cast<LONG>(WithoutMnemonic(tab, nullptr).size()); }

std::vector<TabView> ViewsOf(const Book& b, const std::vector<std::size_t>& pages, const TabRow& row,
                             std::size_t current) {
    std::vector<TabView> v;
    for (const TabSpot& s : row.spots) {
        const Page& p = b.pages[pages[s.tab]];
        v.push_back(TabView{p.id, p.tab, s.x, s.width, s.tab == current});
    }
    return v;
}

// Positions of the pages among those listed, kNone when absent.
std::size_t PositionIn(const std::vector<std::size_t>& pages, std::size_t index) {
    auto it = std::find(pages.begin(), pages.end(), index);
    return it == pages.end() ? kNone : static_cast<std::size_t>(it - pages.begin());
}

View ViewOf(HWND hwnd) {
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    std::lock_guard lock(S().mutex);
    View v;
    Book* b = BookOf(hwnd);
    if (!b) return v;
    v.layout = LayoutOf(r.xRight, r.yTop, HasMinorTabs(*b));
    std::size_t top = IndexOf(*b, b->top);
    std::size_t section = SectionOf(*b, top);

    std::vector<std::size_t> majors;
    std::vector<LONG> widths;
    for (std::size_t i = 0; i < b->pages.size(); ++i)
        if (IsMajor(b->pages[i])) {
            majors.push_back(i);
            widths.push_back(TextWidth(b->pages[i].tab));
        }
    std::size_t currentMajor = PositionIn(majors, section);
    TabRow majorRow = LayOutTabs(widths, 0, v.layout.cx, currentMajor, b->firstMajor);
    v.major = ViewsOf(*b, majors, majorRow, currentMajor);
    v.majorBefore = majorRow.moreBefore;
    v.majorAfter = majorRow.moreAfter;

    if (v.layout.minorRow >= 0 && top != kNone) {
        std::vector<std::size_t> minors;
        widths.clear();
        for (std::size_t i = section == kNone ? 0 : section + 1; i < b->pages.size() && !IsMajor(b->pages[i]); ++i)
            if (IsMinor(b->pages[i]) && !b->pages[i].tab.empty()) {
                minors.push_back(i);
                widths.push_back(TextWidth(b->pages[i].tab));
            }
        std::size_t currentMinor = PositionIn(minors, top);
        TabRow minorRow = LayOutTabs(widths, 1, v.layout.cx - 1, currentMinor, b->firstMinor);
        v.minor = ViewsOf(*b, minors, minorRow, currentMinor);
        v.minorBefore = minorRow.moreBefore;
        v.minorAfter = minorRow.moreAfter;
    }
    if (top != kNone) {
        if (b->pages[top].style & BKA_STATUSTEXTON) v.status = b->pages[top].status;
        v.hasPrev = top > 0;
        v.hasNext = top + 1 < b->pages.size();
    }
    return v;
}

// ---- painting ----

constexpr char kMoreBefore = '\xAE';  // «
constexpr char kMoreAfter = '\xAF';   // »
constexpr char kHorizontal = '\xC4', kVertical = '\xB3';
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';

unsigned char MnemonicAttr(unsigned char attr) {
    return static_cast<unsigned char>((attr & 0xF0) | ((attr & 0x0F) == 4 ? 0x0F : 0x04));
}

// Where the marked character of a text lands once the marks are gone; npos without one.
std::size_t MnemonicPosition(const std::string& text) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++shown)
        if (text[i] == '~' && i + 1 < text.size()) return shown;
    return std::string::npos;
}

void DrawTab(HPS hps, const TabView& t, LONG y, unsigned char back, bool focus) {
    std::string shown = " " + WithoutMnemonic(t.text, nullptr) + " ";
    if (static_cast<LONG>(shown.size()) > t.width) shown.resize(static_cast<std::size_t>(t.width));
    unsigned char attr = t.current ? (focus ? palette::kButtonFocus : palette::kWindow) : back;
    DrawCells(hps, t.x, y, shown.data(), static_cast<LONG>(shown.size()), attr);
    std::size_t at = MnemonicPosition(t.text);
    if (t.current || at == std::string::npos || at + 1 >= shown.size()) return;
    DrawCells(hps, t.x + static_cast<LONG>(at + 1), y, &shown[at + 1], 1, MnemonicAttr(attr));
}

void DrawTabRow(HPS hps, const std::vector<TabView>& tabs, LONG y, unsigned char back, bool focus) {
    for (const TabView& t : tabs) DrawTab(hps, t, y, back, focus);
}

void DrawBox(HPS hps, const View& v, unsigned char back) {
    const Layout& l = v.layout;
    if (l.cx < 2 || l.topLine < 1) return;
    std::string top(static_cast<std::size_t>(l.cx), kHorizontal);
    top.front() = kTopLeft;
    top.back() = kTopRight;
    for (const TabView& t : v.major) {
        if (!t.current) continue;  // the current tab is open to the page
        for (LONG x = t.x; x < t.x + t.width; ++x) top[static_cast<std::size_t>(x)] = ' ';
        top[static_cast<std::size_t>(t.x - 1)] = t.x - 1 == 0 ? kVertical : kBottomRight;
        if (t.x + t.width < l.cx) top[static_cast<std::size_t>(t.x + t.width)] = t.x + t.width == l.cx - 1 ? kVertical : kBottomLeft;
    }
    DrawCells(hps, 0, l.topLine, top.data(), l.cx, back);
    for (LONG y = 1; y < l.topLine; ++y) {
        DrawCells(hps, 0, y, &kVertical, 1, back);
        DrawCells(hps, l.cx - 1, y, &kVertical, 1, back);
    }
    std::string bottom(static_cast<std::size_t>(l.cx), kHorizontal);
    bottom.front() = kBottomLeft;
    bottom.back() = kBottomRight;
    DrawCells(hps, 0, 0, bottom.data(), l.cx, back);
}

void DrawStatus(HPS hps, const View& v, ULONG style, unsigned char back) {
    const Layout& l = v.layout;
    if (v.status.empty()) return;
    std::string shown = " " + v.status + " ";
    LONG room = l.statusRight - l.statusLeft;
    if (room <= 0) return;
    if (static_cast<LONG>(shown.size()) > room) shown.resize(static_cast<std::size_t>(room));
    LONG n = static_cast<LONG>(shown.size());
    LONG x = l.statusLeft;
    if (style & BKS_STATUSTEXTRIGHT) x = l.statusRight - n;
    if (style & BKS_STATUSTEXTCENTER) x = l.statusLeft + (room - n) / 2;
    DrawCells(hps, x, 0, shown.data(), n, back);
}

void DrawButtons(HPS hps, const View& v) {
    const Layout& l = v.layout;
    if (l.prevButton < 0) return;
    DrawCells(hps, l.prevButton, 0, "[<]", kButtonWidth, v.hasPrev ? palette::kButton : palette::kDisabledText);
    DrawCells(hps, l.nextButton, 0, "[>]", kButtonWidth, v.hasNext ? palette::kButton : palette::kDisabledText);
}

void Paint(HWND hwnd) {
    View v = ViewOf(hwnd);
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    unsigned char back = WindowAttr(hwnd, SYSCLR_WINDOWTEXT, SYSCLR_DIALOGBACKGROUND);
    bool focus = WinQueryFocus(HWND_DESKTOP) == hwnd;
    const Layout& l = v.layout;
    FillCells(hps, r, ' ', back);
    DrawTabRow(hps, v.major, l.tabRow, back, focus);
    if (v.majorBefore) DrawCells(hps, 0, l.tabRow, &kMoreBefore, 1, back);
    if (v.majorAfter) DrawCells(hps, l.cx - 1, l.tabRow, &kMoreAfter, 1, back);
    DrawBox(hps, v, back);
    if (l.minorRow >= 0) {
        DrawTabRow(hps, v.minor, l.minorRow, back, focus);
        if (v.minorBefore) DrawCells(hps, 1, l.minorRow, &kMoreBefore, 1, back);
        if (v.minorAfter) DrawCells(hps, l.cx - 2, l.minorRow, &kMoreAfter, 1, back);
    }
    DrawStatus(hps, v, WinQueryWindowULong(hwnd, QWL_STYLE), back);
    DrawButtons(hps, v);
    WinEndPaint(hps);
}

// ---- page windows ----

MRESULT EXPENTRY PageProc(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2);

void MarkPage(HWND page, bool attached) {  // mutex held
    if (Window* w = Find(page)) w->notebookPage = attached;
}

void Link(HWND page, HWND hwnd) {
    {
        std::lock_guard lock(S().mutex);
        auto it = Links().find(page);
        if (it != Links().end()) {  // still passing messages on from an earlier time
            it->second.book = hwnd;
            MarkPage(page, true);
            return;
        }
    }
    PFNWP old = WinSubclassWindow(page, PageProc);
    std::lock_guard lock(S().mutex);
    Links()[page] = PageLink{hwnd, old};
    MarkPage(page, true);
}

// Gives the page window its own procedure back, or (when another subclass
// came over ours) only stops acting on what passes.
void Unlink(HWND page) {
    PFNWP proc = nullptr;
    {
        std::lock_guard lock(S().mutex);
        auto it = Links().find(page);
        if (it == Links().end()) return;
        MarkPage(page, false);
        Window* w = Find(page);
        if (!w || w->proc != PageProc) {
            it->second.book = 0;
            return;
        }
        proc = it->second.proc;
        Links().erase(it);
    }
    WinSubclassWindow(page, proc);
}

bool AttachedElsewhere(HWND page, HWND hwnd) {
    std::lock_guard lock(S().mutex);
    auto it = Links().find(page);
    return it != Links().end() && it->second.book && it->second.book != hwnd;
}

bool UsedByAPage(HWND hwnd, HWND window) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    return b && std::any_of(b->pages.begin(), b->pages.end(), [&](const Page& p) { return p.window == window; });
}

void Deactivate(HWND hwnd) {
    HWND page = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return;
        page = b->activePage;
        b->activePage = 0;
    }
    if (page) WinSendMsg(page, WM_ACTIVATE, MPFROMLONG(FALSE), MPFROMHWND(page));
}

void Activate(HWND hwnd, HWND page, MPARAM mp1, MPARAM mp2) {
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return;
        b->activePage = page;
    }
    WinSendMsg(page, WM_ACTIVATE, mp1, mp2);
}

RECTL PageArea(HWND hwnd) {
    RECTL r{};
    WinQueryWindowRect(hwnd, &r);
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    return LayoutOf(r.xRight, r.yTop, b && HasMinorTabs(*b)).page;
}

void PlacePage(HWND hwnd, HWND page, bool autoSize) {
    RECTL area = PageArea(hwnd);
    LONG areaCx = area.xRight - area.xLeft, areaCy = area.yTop - area.yBottom;
    SWP swp{};
    WinQueryWindowPos(page, &swp);
    LONG cx = autoSize ? areaCx : std::min(swp.cx, areaCx);
    LONG cy = autoSize ? areaCy : std::min(swp.cy, areaCy);
    WinSetWindowPos(page, HWND_TOP, area.xLeft, area.yTop - cy, cx, cy, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
}

// Shows the top page's window where it belongs and hides the others; the
// window that was told it is active and is no longer on top is told first.
void ShowTopPage(HWND hwnd) {
    HWND top = 0, active = 0;
    bool autoSize = false, frameActive = false;
    std::vector<HWND> others;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return;
        top = TopWindowOf(*b);
        if (std::size_t i = IndexOf(*b, b->top); i != kNone) autoSize = (b->pages[i].style & BKA_AUTOPAGESIZE) != 0;
        active = b->activePage;
        frameActive = b->frameActive;
        for (const Page& p : b->pages)
            if (p.window && p.window != top) others.push_back(p.window);
    }
    if (active && active != top) Deactivate(hwnd);
    for (HWND w : others)
        if (WinQueryWindowULong(w, QWL_STYLE) & WS_VISIBLE) WinShowWindow(w, FALSE);
    if (!top) return;
    PlacePage(hwnd, top, autoSize);
    if (frameActive && active != top) Activate(hwnd, top, MPFROMLONG(TRUE), MPFROMHWND(top));
}

// Tells the owner when the page area changed its size (not at the first layout).
void ReportPageSize(HWND hwnd) {
    RECTL area = PageArea(hwnd);
    LONG cx = area.xRight - area.xLeft, cy = area.yTop - area.yBottom;
    bool tell = false;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b || (b->pageCx == cx && b->pageCy == cy)) return;
        tell = b->pageCx != 0 || b->pageCy != 0;
        b->pageCx = cx;
        b->pageCy = cy;
    }
    if (tell) Notify(hwnd, BKN_NEWPAGESIZE, MPFROMHWND(hwnd));
}

void Relayout(HWND hwnd) {
    ShowTopPage(hwnd);
    ReportPageSize(hwnd);
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

// Moves the focus to the page's first (or last) tab stop, else to the page.
bool FocusIntoPage(HWND hwnd, bool first) {
    HWND page = TopWindow(hwnd);
    if (!page) return false;
    HWND target = WinEnumDlgItem(page, 0, first ? EDI_FIRSTTABITEM : EDI_LASTTABITEM);
    WinSetFocus(HWND_DESKTOP, target ? target : page);
    return true;
}

bool FocusInside(HWND window) {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    return window && focus && WinIsChild(focus, window);
}

// ---- turning ----

bool TurnTo(HWND hwnd, ULONG id) {
    ULONG old = 0;
    HWND oldWindow = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b || !id || IndexOf(*b, id) == kNone) return false;
        if (b->top == id) return true;
        old = b->top;
        oldWindow = TopWindowOf(*b);
        b->top = id;
    }
    KV_TRACE(Pm, "notebook %u: page %u to page %u", hwnd, old, id);
    bool focusWasInPage = FocusInside(oldWindow);
    if (focusWasInPage) WinSetFocus(HWND_DESKTOP, hwnd);
    ShowTopPage(hwnd);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    PAGESELECTNOTIFY psn{hwnd, old, id};
    Notify(hwnd, BKN_PAGESELECTED, &psn);
    if (focusWasInPage) FocusIntoPage(hwnd, true);
    return true;
}

// The book has no top page any more: its window goes out of sight.
void ClearTop(HWND hwnd) {
    HWND window = TopWindow(hwnd);
    if (FocusInside(window)) WinSetFocus(HWND_DESKTOP, hwnd);
    Deactivate(hwnd);
    {
        std::lock_guard lock(S().mutex);
        if (Book* b = BookOf(hwnd)) b->top = 0;
    }
    if (window) WinShowWindow(window, FALSE);
}

// The page before (step -1) or after (+1) the top page; 0 when none.
ULONG Neighbour(HWND hwnd, int step) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    if (!b) return 0;
    std::size_t i = IndexOf(*b, b->top);
    if (i == kNone) return 0;
    if (step < 0) return i > 0 ? b->pages[i - 1].id : 0;
    return i + 1 < b->pages.size() ? b->pages[i + 1].id : 0;
}

// The major page before (-1) or after (+1) the top page's major tab; 0 when none.
ULONG NeighbourMajor(HWND hwnd, int step) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    if (!b) return 0;
    std::size_t top = IndexOf(*b, b->top);
    if (top == kNone) return 0;
    if (step > 0) {
        for (std::size_t i = top + 1; i < b->pages.size(); ++i)
            if (IsMajor(b->pages[i])) return b->pages[i].id;
        return 0;
    }
    // From a minor page, its own major page comes first, as a click on its tab.
    std::size_t section = SectionOf(*b, top);
    if (section != kNone && section != top) return b->pages[section].id;
    for (std::size_t i = section == kNone ? 0 : section; i-- > 0;)
        if (IsMajor(b->pages[i])) return b->pages[i].id;
    return 0;
}

void TurnBy(HWND hwnd, ULONG id) {
    if (id) TurnTo(hwnd, id);
}

// ---- messages ----

MRESULT InsertPage(HWND hwnd, ULONG relative, USHORT style, USHORT order) {
    if ((style & BKA_MAJOR) && (style & BKA_MINOR)) return nullptr;
    ULONG id = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return nullptr;
        std::size_t at = kNone;
        switch (order) {
        case BKA_FIRST: at = 0; break;
        case BKA_LAST: at = b->pages.size(); break;
        case BKA_NEXT:
        case BKA_PREV: {
            std::size_t i = IndexOf(*b, relative);
            if (i != kNone) at = order == BKA_NEXT ? i + 1 : i;
            break;
        }
        default: break;
        }
        if (at == kNone) return nullptr;
        Page p;
        p.id = NextPageId()++;
        p.style = static_cast<USHORT>(style & (BKA_MAJOR | BKA_MINOR | BKA_STATUSTEXTON | BKA_AUTOPAGESIZE));
        id = p.id;
        b->pages.insert(b->pages.begin() + static_cast<std::ptrdiff_t>(at), p);
        if (!b->top) b->top = id;
    }
    KV_TRACE(Pm, "notebook %u: page %u inserted (style 0x%x, order 0x%x)", hwnd, id, style, order);
    Relayout(hwnd);
    return MRFROMLONG(id);
}

// The ids BKM_DELETEPAGE takes away: one page, a tab's pages or all.
std::vector<ULONG> PagesToDelete(const Book& b, ULONG id, USHORT how) {
    std::vector<ULONG> ids;
    if (how & BKA_ALL) {
        for (const Page& p : b.pages) ids.push_back(p.id);
        return ids;
    }
    std::size_t i = IndexOf(b, id);
    if (i == kNone || !(how & (BKA_TAB | BKA_SINGLE))) return ids;
    ids.push_back(id);
    if (!(how & BKA_TAB) || !(b.pages[i].style & (BKA_MAJOR | BKA_MINOR))) return ids;
    // A major tab takes its pages up to the next major page; a minor tab up to the next tab.
    bool major = IsMajor(b.pages[i]);
    for (std::size_t j = i + 1; j < b.pages.size(); ++j) {
        const Page& p = b.pages[j];
        if (IsMajor(p) || (!major && IsMinor(p))) break;
        ids.push_back(p.id);
    }
    return ids;
}

MRESULT DeletePages(HWND hwnd, ULONG id, USHORT how) {
    std::vector<ULONG> ids;
    ULONG newTop = 0;
    bool topGoes = false;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return MRFROMLONG(FALSE);
        ids = PagesToDelete(*b, id, how);
        if (ids.empty()) return MRFROMLONG(how & BKA_ALL ? TRUE : FALSE);
        auto gone = [&](ULONG page) { return std::find(ids.begin(), ids.end(), page) != ids.end(); };
        topGoes = gone(b->top);
        if (topGoes) {
            // The first page after the deleted ones, else the last before them.
            std::size_t top = IndexOf(*b, b->top);
            for (std::size_t i = top; i < b->pages.size() && !newTop; ++i)
                if (!gone(b->pages[i].id)) newTop = b->pages[i].id;
            for (std::size_t i = top; i-- > 0 && !newTop;)
                if (!gone(b->pages[i].id)) newTop = b->pages[i].id;
        }
    }
    if (topGoes) {
        if (newTop)
            TurnTo(hwnd, newTop);
        else
            ClearTop(hwnd);
    }
    std::vector<Page> removed;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return MRFROMLONG(TRUE);
        for (ULONG page : ids) {
            std::size_t i = IndexOf(*b, page);
            if (i == kNone) continue;  // the owner took it away meanwhile
            removed.push_back(b->pages[i]);
            b->pages.erase(b->pages.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (const Page& p : removed) {
        KV_TRACE(Pm, "notebook %u: page %u deleted", hwnd, p.id);
        if (p.window && !UsedByAPage(hwnd, p.window)) {
            Unlink(p.window);
            WinShowWindow(p.window, FALSE);
        }
        DELETENOTIFY dn{hwnd, p.window, p.data, 0};
        Notify(hwnd, BKN_PAGEDELETED, &dn);
    }
    Relayout(hwnd);
    return MRFROMLONG(TRUE);
}

MRESULT QueryPageId(HWND hwnd, ULONG relative, USHORT which, USHORT kind) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    if (!b) return nullptr;
    auto matches = [&](const Page& p) { return !(kind & (BKA_MAJOR | BKA_MINOR)) || (p.style & kind); };
    const auto& pages = b->pages;
    switch (which) {
    case BKA_TOP: return MRFROMLONG(b->top);
    case BKA_FIRST:
        for (const Page& p : pages)
            if (matches(p)) return MRFROMLONG(p.id);
        return nullptr;
    case BKA_LAST:
        for (auto it = pages.rbegin(); it != pages.rend(); ++it)
            if (matches(*it)) return MRFROMLONG(it->id);
        return nullptr;
    case BKA_NEXT:
    case BKA_PREV: {
        std::size_t i = IndexOf(*b, relative);
        if (i == kNone) return nullptr;
        if (which == BKA_NEXT) {
            for (std::size_t j = i + 1; j < pages.size(); ++j)
                if (matches(pages[j])) return MRFROMLONG(pages[j].id);
        } else {
            for (std::size_t j = i; j-- > 0;)
                if (matches(pages[j])) return MRFROMLONG(pages[j].id);
        }
        return nullptr;
    }
    default: return nullptr;
    }
}

// Pages from the page `from` (0: the first) up to the next major (BKA_MAJOR)
// or minor (BKA_MINOR) page, else to the end.
MRESULT QueryPageCount(HWND hwnd, ULONG from, USHORT upTo) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    if (!b) return nullptr;
    std::size_t start = from ? IndexOf(*b, from) : 0;
    if (start == kNone) return nullptr;
    ULONG count = 0;
    for (std::size_t i = start; i < b->pages.size(); ++i) {
        if (i > start && (b->pages[i].style & upTo & (BKA_MAJOR | BKA_MINOR))) break;
        ++count;
    }
    return MRFROMLONG(count);
}

MRESULT SetPageWindow(HWND hwnd, ULONG id, HWND window) {
    if (window && (!WinIsWindow(0, window) || window == hwnd || AttachedElsewhere(window, hwnd)))
        return MRFROMLONG(FALSE);
    HWND old = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        std::size_t i = b ? IndexOf(*b, id) : kNone;
        if (i == kNone) return MRFROMLONG(FALSE);
        old = b->pages[i].window;
        if (old == window) return MRFROMLONG(TRUE);
        b->pages[i].window = window;
    }
    if (old && !UsedByAPage(hwnd, old)) {
        bool wasActive = false;
        {
            std::lock_guard lock(S().mutex);
            Book* b = BookOf(hwnd);
            wasActive = b && b->activePage == old;
        }
        if (wasActive) Deactivate(hwnd);
        Unlink(old);
        WinShowWindow(old, FALSE);
    }
    if (window) {
        if (WinQueryWindow(window, QW_PARENT) != hwnd) WinSetParent(window, hwnd, FALSE);
        if (!WinQueryWindow(window, QW_OWNER)) WinSetOwner(window, hwnd);
        Link(window, hwnd);
    }
    Relayout(hwnd);
    return MRFROMLONG(TRUE);
}

template <class F>
MRESULT WithPage(HWND hwnd, ULONG id, F f) {
    std::lock_guard lock(S().mutex);
    Book* b = BookOf(hwnd);
    std::size_t i = b ? IndexOf(*b, id) : kNone;
    if (i == kNone) return nullptr;
    return f(b->pages[i]);
}

MRESULT SetText(HWND hwnd, ULONG id, PCSZ text, std::string Page::*field) {
    MRESULT r = WithPage(hwnd, id, [&](Page& p) {
        p.*field = text ? text : "";
        return MRFROMLONG(TRUE);
    });
    if (r) Relayout(hwnd);
    return r ? r : MRFROMLONG(FALSE);
}

MRESULT QueryText(HWND hwnd, ULONG id, BookText* out, std::string Page::*field) {
    return WithPage(hwnd, id, [&](Page& p) -> MRESULT {
        const std::string& text = p.*field;
        if (!out || !out->pString || out->textLen == 0) return MRFROMLONG(text.size());
        std::size_t n = std::min<std::size_t>(text.size(), out->textLen - 1);
        std::memcpy(out->pString, text.data(), n);
        out->pString[n] = '\0';
        return MRFROMLONG(n);
    });
}

// BKM_CALCPAGERECT: the page area of a notebook rectangle, or (fPage FALSE)
// the notebook rectangle around a page area.
MRESULT CalcPageRect(HWND hwnd, RECTL* r, bool notebookGiven) {
    if (!r) return MRFROMLONG(FALSE);
    bool minorRow = false;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return MRFROMLONG(FALSE);
        minorRow = HasMinorTabs(*b);
    }
    // The insets do not depend on the size: take them from a roomy layout.
    Layout l = LayoutOf(100, 100, minorRow);
    LONG left = l.page.xLeft, bottom = l.page.yBottom, right = 100 - l.page.xRight, top = 100 - l.page.yTop;
    int sign = notebookGiven ? 1 : -1;
    r->xLeft += sign * left;
    r->yBottom += sign * bottom;
    r->xRight -= sign * right;
    r->yTop -= sign * top;
    return MRFROMLONG(TRUE);
}

// Asks the owner to show help for the top page; true when it did.
bool OwnerShowsHelp(HWND hwnd) {
    ULONG top = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return false;
        top = b->top;
    }
    return Notify(hwnd, BKN_HELP, MPFROMLONG(top)) != nullptr;
}

bool Key(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT vkey = SHORT2FROMMP(mp2);
    if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY)) return false;
    if ((vkey == VK_PAGEDOWN || vkey == VK_PAGEUP) && (fs & (KC_CTRL | KC_ALT))) {
        TurnBy(hwnd, Neighbour(hwnd, vkey == VK_PAGEDOWN ? 1 : -1));
        return true;
    }
    if (WinQueryFocus(HWND_DESKTOP) != hwnd || (fs & (KC_CTRL | KC_ALT))) return false;
    switch (vkey) {
    case VK_LEFT:
    case VK_RIGHT: TurnBy(hwnd, NeighbourMajor(hwnd, vkey == VK_RIGHT ? 1 : -1)); return true;
    case VK_TAB: return FocusIntoPage(hwnd, true);
    case VK_F1:
        if (fs & KC_SHIFT) return false;
        if (!OwnerShowsHelp(hwnd)) WinDefWindowProc(hwnd, WM_HELP, MPFROMSHORT(WinQueryWindowUShort(hwnd, QWS_ID)),
                                                    MPFROM2SHORT(CMDSRC_OTHER, TRUE));
        return true;
    default: return false;
    }
}

void Click(HWND hwnd, LONG x, LONG y) {
    View v = ViewOf(hwnd);
    const Layout& l = v.layout;
    auto hit = [&](const std::vector<TabView>& tabs) -> ULONG {
        for (const TabView& t : tabs)
            if (x >= t.x && x < t.x + t.width) return t.id;
        return 0;
    };
    if (y == l.tabRow) {
        if (x == 0 && v.majorBefore) return TurnBy(hwnd, NeighbourMajor(hwnd, -1));
        if (x == l.cx - 1 && v.majorAfter) return TurnBy(hwnd, NeighbourMajor(hwnd, 1));
        return TurnBy(hwnd, hit(v.major));
    }
    if (y == l.minorRow) {
        if (x == 1 && v.minorBefore) return TurnBy(hwnd, Neighbour(hwnd, -1));
        if (x == l.cx - 2 && v.minorAfter) return TurnBy(hwnd, Neighbour(hwnd, 1));
        return TurnBy(hwnd, hit(v.minor));
    }
    if (y == 0 && l.prevButton >= 0) {
        if (x >= l.prevButton && x < l.prevButton + kButtonWidth) return TurnBy(hwnd, Neighbour(hwnd, -1));
        if (x >= l.nextButton && x < l.nextButton + kButtonWidth) return TurnBy(hwnd, Neighbour(hwnd, 1));
    }
}

void FrameActivation(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    bool on = LONGFROMMP(mp1) != 0;
    HWND top = 0, active = 0;
    {
        std::lock_guard lock(S().mutex);
        Book* b = BookOf(hwnd);
        if (!b) return;
        b->frameActive = on;
        top = TopWindowOf(*b);
        active = b->activePage;
        if (!on) b->activePage = 0;
    }
    if (!on) {
        if (active) WinSendMsg(active, WM_ACTIVATE, mp1, mp2);
        return;
    }
    if (active == top) return;
    if (active) Deactivate(hwnd);
    if (top) Activate(hwnd, top, mp1, mp2);
}

void Create(HWND hwnd) {
    HWND frame = TopLevelOf(hwnd);
    bool active = frame && WinQueryActiveWindow(HWND_DESKTOP) == frame;
    std::lock_guard lock(S().mutex);
    Book& b = Books()[hwnd];
    b = Book{};
    b.frameActive = active;
}

void Destroy(HWND hwnd) {
    Deactivate(hwnd);
    std::lock_guard lock(S().mutex);
    Books().erase(hwnd);
    for (auto& [page, link] : Links())
        if (link.book == hwnd) link.book = 0;
}

MRESULT EXPENTRY NotebookProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: Create(hwnd); return nullptr;
    case WM_DESTROY: Destroy(hwnd); return nullptr;
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_SIZE: Relayout(hwnd); return nullptr;
    case WM_SETFOCUS:
    case WM_ENABLE: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    case WM_ACTIVATE: FrameActivation(hwnd, mp1, mp2); return nullptr;
    case WM_CHAR:
        if (Key(hwnd, mp1, mp2)) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
        WinSetFocus(HWND_DESKTOP, hwnd);
        Click(hwnd, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case WM_HELP:
        if (OwnerShowsHelp(hwnd)) return nullptr;
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_CONTROL: return nullptr;  // a notification of ours that the frame gave back to its client
    case BKM_INSERTPAGE: return InsertPage(hwnd, LONGFROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case BKM_DELETEPAGE: return DeletePages(hwnd, LONGFROMMP(mp1), SHORT1FROMMP(mp2));
    case BKM_TURNTOPAGE: return MRFROMLONG(TurnTo(hwnd, LONGFROMMP(mp1)) ? TRUE : FALSE);
    case BKM_QUERYPAGEID: return QueryPageId(hwnd, LONGFROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    case BKM_QUERYPAGECOUNT: return QueryPageCount(hwnd, LONGFROMMP(mp1), SHORT1FROMMP(mp2));
    case BKM_SETPAGEWINDOWHWND: return SetPageWindow(hwnd, LONGFROMMP(mp1), HWNDFROMMP(mp2));
    case BKM_QUERYPAGEWINDOWHWND:
        return WithPage(hwnd, LONGFROMMP(mp1), [](Page& p) { return MRFROMLONG(p.window); });
    case BKM_SETTABTEXT: return SetText(hwnd, LONGFROMMP(mp1), static_cast<PCSZ>(mp2), &Page::tab);
    case BKM_QUERYTABTEXT: return QueryText(hwnd, LONGFROMMP(mp1), static_cast<BookText*>(mp2), &Page::tab);
    case BKM_SETSTATUSLINETEXT: return SetText(hwnd, LONGFROMMP(mp1), static_cast<PCSZ>(mp2), &Page::status);
    case BKM_QUERYSTATUSLINETEXT:
        return QueryText(hwnd, LONGFROMMP(mp1), static_cast<BookText*>(mp2), &Page::status);
    case BKM_SETPAGEDATA: {
        MRESULT r = WithPage(hwnd, LONGFROMMP(mp1), [&](Page& p) {
            p.data = LONGFROMMP(mp2);
            return MRFROMLONG(TRUE);
        });
        return r ? r : MRFROMLONG(FALSE);
    }
    case BKM_QUERYPAGEDATA: return WithPage(hwnd, LONGFROMMP(mp1), [](Page& p) { return MRFROMLONG(p.data); });
    case BKM_QUERYPAGESTYLE: return WithPage(hwnd, LONGFROMMP(mp1), [](Page& p) { return MRFROMSHORT(p.style); });
    case BKM_SETDIMENSIONS: {
        // Tabs and buttons are cells here: the sizes are taken and change nothing.
        USHORT what = SHORT1FROMMP(mp2);
        return MRFROMLONG(what == BKA_MAJORTAB || what == BKA_MINORTAB || what == BKA_PAGEBUTTON ? TRUE : FALSE);
    }
    case BKM_SETNOTEBOOKCOLORS: return MRFROMLONG(TRUE);  // taken; the notebook keeps the palette's colours
    case BKM_INVALIDATETABS: WinInvalidateRect(hwnd, nullptr, FALSE); return MRFROMLONG(TRUE);
    case BKM_CALCPAGERECT: return CalcPageRect(hwnd, static_cast<RECTL*>(mp1), LONGFROMMP(mp2) != 0);
    case BKM_SETTABBITMAP:
    case BKM_QUERYTABBITMAP:
        kv::trace::NotImplemented("notebook tab bitmaps");
        return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// ---- what a page window goes through ----

bool IsFrame(HWND hwnd) { return IsClass(hwnd, "#1"); }

// Enter that the page itself uses: a push button of it has the focus, or it has a default button.
bool PageTakesEnter(HWND page) {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    if (focus && focus != page && WinIsChild(focus, page) && IsPushButton(focus)) return true;
    bool found = false;
    HENUM e = WinBeginEnumWindows(page);
    while (HWND h = WinGetNextWindow(e)) {
        ULONG style = WinQueryWindowULong(h, QWL_STYLE);
        if (IsPushButton(h) && (style & BS_DEFAULT) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) found = true;
    }
    WinEndEnumWindows(e);
    return found;
}

std::vector<HWND> ChildrenInOrder(HWND hwnd) {
    std::vector<HWND> v;
    HENUM e = WinBeginEnumWindows(hwnd);
    while (HWND h = WinGetNextWindow(e)) v.push_back(h);
    WinEndEnumWindows(e);
    std::reverse(v.begin(), v.end());  // back to front: a dialog's template order
    return v;
}

// The position of the child that is or holds hwnd.
std::size_t PositionHolding(const std::vector<HWND>& children, HWND hwnd) {
    std::size_t at = kNone;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (hwnd && (children[i] == hwnd || WinIsChild(hwnd, children[i]))) at = i;
    return at;
}

// Tab (forward) or Shift+Tab would go round from the page's last tab stop to its first (or back).
bool TabLeavesPage(HWND page, bool forward) {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    std::vector<HWND> children = ChildrenInOrder(page);
    std::size_t at = PositionHolding(children, focus);
    if (at == kNone) return !WinEnumDlgItem(page, 0, EDI_FIRSTTABITEM);
    HWND next = WinEnumDlgItem(page, focus, forward ? EDI_NEXTTABITEM : EDI_PREVTABITEM);
    std::size_t to = PositionHolding(children, next);
    if (to == kNone) return true;
    return forward ? to <= at : to >= at;
}

// Keys the notebook takes from a page before the page's procedure sees them;
// true when it took this one.
bool NotebookKeyFromPage(HWND hwnd, HWND page, MPARAM mp1, MPARAM mp2, MRESULT& result) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT vkey = SHORT2FROMMP(mp2);
    if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY)) return false;
    switch (vkey) {
    case VK_ESC:
        if (fs & (KC_CTRL | KC_ALT)) return false;  // Ctrl+Esc is the task list's
        break;
    case VK_F4:
        if (!(fs & KC_ALT)) return false;
        break;
    case VK_NEWLINE:
    case VK_ENTER:
        if (PageTakesEnter(page)) return false;
        break;
    case VK_TAB:
    case VK_BACKTAB:
        if (!TabLeavesPage(page, vkey == VK_TAB)) return false;
        WinSetFocus(HWND_DESKTOP, hwnd);
        result = MRFROMLONG(TRUE);
        return true;
    default: return false;
    }
    result = WinSendMsg(hwnd, WM_CHAR, mp1, mp2);
    return true;
}

void PageGone(HWND page) {
    std::lock_guard lock(S().mutex);
    auto it = Links().find(page);
    if (it == Links().end()) return;
    if (Book* b = BookOf(it->second.book)) {
        for (Page& p : b->pages)
            if (p.window == page) p.window = 0;
        if (b->activePage == page) b->activePage = 0;
    }
    Links().erase(it);
}

MRESULT EXPENTRY PageProc(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PageLink link;
    {
        std::lock_guard lock(S().mutex);
        auto it = Links().find(page);
        if (it == Links().end()) return WinDefWindowProc(page, msg, mp1, mp2);
        link = it->second;
    }
    if (link.book) {
        MRESULT taken = nullptr;
        if (msg == WM_CHAR && NotebookKeyFromPage(link.book, page, mp1, mp2, taken)) return taken;
        if (msg == WM_HELP && OwnerShowsHelp(link.book)) return nullptr;
    }
    MRESULT r = link.proc ? link.proc(page, msg, mp1, mp2) : WinDefWindowProc(page, msg, mp1, mp2);
    if (msg == WM_DESTROY) {
        PageGone(page);
        return r;
    }
    // A dialog page keeps the keys it does not use; they are the notebook's.
    if (msg == WM_CHAR && !r && link.book && IsFrame(page) && WinIsWindow(0, link.book))
        return WinSendMsg(link.book, WM_CHAR, mp1, mp2);
    return r;
}

struct Registration {
    Registration() { ExtraControls().push_back({"#40", NotebookProc}); }
} registration;

}  // namespace
}  // namespace kv::pm
