// Painting: each window draws into a picture of its own cells; when a PM
// thread has nothing left to do, the pictures are laid over each other in
// z-order (children over their parent, clipped to it) and the cells that
// changed since the last picture go to the console.
#include <algorithm>
#include <cstring>

#include "kv/pm.h"
#include "kv/trace.h"
#include "os2/vio.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Presentation space handles map to windows, and drawing through a handle changes only the cell
// buffer of its window and marks the screen dirty. ComposeAndShow later builds a full screen from
// the desktop down, sends the differing cells through the Vio calls and then places the cursor.
// Window coordinates count up from the bottom left, while screen rows count down from the top, so
// the flip happens when cells are copied to the screen. The window state, the handle table and the
// picture last shown are shared under the state mutex; the local helpers take no lock themselves
// and rely on their callers holding it.
struct PaintContext {
    HWND hwnd = 0;
    bool forPaint = false;
};

std::map<HPS, PaintContext>& Contexts() {
    // Allocated once and never deleted, so the table stays usable even while other static objects
    // are destroyed at exit.
    static auto* m = new std::map<HPS, PaintContext>;
    return *m;
}

// Handles start at 1 because 0 is the failure result of WinBeginPaint and WinGetPS. The counter is
// not guarded here, so call this with the state mutex held.
HPS NewPS(HWND hwnd, bool forPaint) {
    static HPS next = 1;
    Contexts()[next] = PaintContext{hwnd, forPaint};
    return next++;
}

// Looks the window up again on each use instead of keeping a pointer, so a handle whose window can
// no longer be found gives null.
Window* WindowOf(HPS hps) {
    auto it = Contexts().find(hps);
    return it == Contexts().end() ? nullptr : Find(it->second.hwnd);
}

Cell* CellAt(Window& w, LONG x, LONG y) {
    if (x < 0 || y < 0 || x >= w.cx || y >= w.cy) return nullptr;
    auto index = static_cast<std::size_t>(y * w.cx + x);
    // The buffer may be shorter than cx * cy says, so the index is checked as well as the
    // coordinates.
    return index < w.cells.size() ? &w.cells[index] : nullptr;
}

// The rectangle includes its left and bottom edges and excludes its right and top ones. Clipping
// it to the window first keeps the loops short even for huge rectangles.
void Fill(Window& w, const RECTL& r, unsigned char ch, unsigned char attr) {
    for (LONG y = std::max<LONG>(r.yBottom, 0); y < std::min<LONG>(r.yTop, w.cy); ++y)
        for (LONG x = std::max<LONG>(r.xLeft, 0); x < std::min<LONG>(r.xRight, w.cx); ++x)
            if (Cell* c = CellAt(w, x, y)) *c = Cell{ch, attr};
}

// The background of a window that paints nothing of its own.
unsigned char DefaultBackground(const Window& w) {
    if (w.hasBackground) return w.background;
    return palette::kWindow;
}

struct Rect {
    LONG x0, y0, x1, y1;  // screen cells, exclusive ends
    // Rectangles that do not overlap give a start at or past the end, which Empty reports; Cut
    // itself does not normalise them.
    Rect Cut(const Rect& o) const {
        return Rect{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Changes only the attribute, so the text beneath a shadow stays readable.
void Darken(std::vector<Cell>& screen, LONG x, LONG y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    screen[static_cast<std::size_t>((kScreenHeight - 1 - y) * kScreenWidth + x)].attr = palette::kShadow;
}

// ox and oy are the screen position of the window's bottom left cell. Children are drawn after
// their parent's cells and in list order, so a later sibling covers an earlier one, including its
// shadow.
void DrawTree(const Window& w, LONG ox, LONG oy, const Rect& clip, std::vector<Cell>& screen) {
    // The cut area, not the full window, is passed on as the children's clip, so a grandchild is
    // also limited by every ancestor above it. It also keeps the cell offsets below from going
    // negative.
    Rect own = Rect{ox, oy, ox + w.cx, oy + w.cy}.Cut(clip);
    if (own.Empty()) return;
    for (LONG y = own.y0; y < own.y1; ++y)
        for (LONG x = own.x0; x < own.x1; ++x) {
            auto index = static_cast<std::size_t>((y - oy) * w.cx + (x - ox));
            if (index >= w.cells.size()) continue;
            screen[static_cast<std::size_t>((kScreenHeight - 1 - y) * kScreenWidth + x)] = w.cells[index];
        }
    for (HWND c : w.children) {
        Window* cw = Find(c);
        if (!cw || !(cw->style & WS_VISIBLE)) continue;
        DrawTree(*cw, ox + cw->x, oy + cw->y, own, screen);
        if (cw->shadow) {
            // The shadow lies one cell right and one below. A child at (10, 5) of 20 by 4 cells
            // darkens columns 11 to 30 in row 4, and column 30 in rows 5 to 7; its top row 8 casts
            // none. Darken clips to the screen only, so a shadow may fall outside the parent.
            LONG sx = ox + cw->x, sy = oy + cw->y;
            for (LONG x = sx + 1; x <= sx + cw->cx; ++x) Darken(screen, x, sy - 1);
            for (LONG y = sy; y < sy + cw->cy - 1; ++y) Darken(screen, sx + cw->cx, y);
        }
    }
}

// Compared with the console's own cursor, not with what was last set here:
// the console may have been reset (a new terminal, a test driver) since.
void ShowCursor(State& s) {
    // A row of -1 stands for "no cursor" and stays so unless the focus window has a shown cursor
    // that lands on the screen.
    int row = -1, column = -1;
    Window* f = Find(s.focus);
    if (f && f->hasCursor && f->cursorShown && VisibleOnScreen(f->hwnd)) {
        POINTL o = ScreenOrigin(f->hwnd);
        LONG x = o.x + f->cursorX, y = o.y + f->cursorY;
        if (x >= 0 && y >= 0 && x < kScreenWidth && y < kScreenHeight) {
            row = static_cast<int>(kScreenHeight - 1 - y);
            column = static_cast<int>(x);
        }
    }
    VIOCURSORINFO ci{};
    VioGetCurType(&ci, 0);
    USHORT shownRow = 0, shownColumn = 0;
    VioGetCurPos(&shownRow, &shownColumn, 0);
    bool hidden = ci.attr == 0xFFFF;
    // Nothing is sent when the console already matches: hidden if no cursor is wanted, otherwise
    // visible at the same place.
    if (row < 0 ? hidden : !hidden && shownRow == row && shownColumn == column) return;
    if (row < 0) {
        ci.attr = 0xFFFF;
    } else {
        // The other fields of ci keep what VioGetCurType returned, so the cursor's shape is not
        // altered.
        ci.attr = 0;
        VioSetCurPos(static_cast<USHORT>(row), static_cast<USHORT>(column), 0);
    }
    VioSetCurType(&ci, 0);
}

// Writes the runs of cells that differ from what was shown.
void SendChanges(State& s, const std::vector<Cell>& screen) {
    // After a reset the remembered picture is filled with a placeholder that differs from ordinary
    // cells, which forces them to be written again.
    if (!s.shownValid) s.shown.assign(screen.size(), Cell{0, 0xFF});
    for (int row = 0; row < kScreenHeight; ++row) {
        int column = 0;
        while (column < kScreenWidth) {
            auto at = static_cast<std::size_t>(row * kScreenWidth + column);
            const Cell& c = screen[at];
            if (s.shown[at].ch == c.ch && s.shown[at].attr == c.attr) {
                ++column;
                continue;
            }
            char text[kScreenWidth];
            int n = 0;
            while (column + n < kScreenWidth) {
                auto i = at + static_cast<std::size_t>(n);
                if (screen[i].attr != c.attr) break;
                // One Vio call carries a single attribute, so a run ends where the attribute
                // changes or where a cell is already right. With columns 10 to 12 changed in one
                // colour and 13 unchanged, one write of three characters goes out. The first cell
                // is known to differ, hence n > 0, and so each pass advances by at least one.
                if (s.shown[i].ch == screen[i].ch && s.shown[i].attr == screen[i].attr && n > 0) break;
                text[n] = static_cast<char>(screen[i].ch);
                // Recorded while the run is gathered, so that the next comparison starts from what
                // the console was sent.
                s.shown[i] = screen[i];
                ++n;
            }
            BYTE attr = c.attr;
            VioWrtCharStrAtt(text, static_cast<USHORT>(n), static_cast<USHORT>(row), static_cast<USHORT>(column),
                             &attr, 0);
            column += n;
        }
    }
    s.shownValid = true;
}

// Colour indexes as the 16 colours of a cell.
struct ColourRow {
    LONG index;
    unsigned char nibble;
};

constexpr ColourRow kColours[] = {
    {CLR_WHITE, 15},
    {CLR_BLACK, 0},
    {CLR_BACKGROUND, 15},
    {CLR_BLUE, 9},
    {CLR_RED, 12},
    {CLR_PINK, 13},
    {CLR_GREEN, 10},
    {CLR_CYAN, 11},
    {CLR_YELLOW, 14},
    {CLR_NEUTRAL, 0},
    {CLR_DARKGRAY, 8},
    {CLR_DARKBLUE, 1},
    {CLR_DARKRED, 4},
    {CLR_DARKPINK, 5},
    {CLR_DARKGREEN, 2},
    {CLR_DARKCYAN, 3},
    {CLR_BROWN, 6},
    {CLR_PALEGRAY, 7},
    {SYSCLR_WINDOW, 15},
    {SYSCLR_WINDOWTEXT, 0},
    {SYSCLR_DIALOGBACKGROUND, 7},
    {SYSCLR_WINDOWSTATICTEXT, 0},
    {SYSCLR_MENU, 7},
    {SYSCLR_MENUTEXT, 0},
    {SYSCLR_ACTIVETITLE, 1},
    {SYSCLR_TITLETEXT, 15},
    {SYSCLR_INACTIVETITLE, 7},
    {SYSCLR_ENTRYFIELD, 15},
    {SYSCLR_FIELDBACKGROUND, 15},
    {SYSCLR_BACKGROUND, 3},
    {SYSCLR_HILITEBACKGROUND, 1},
    {SYSCLR_HILITEFOREGROUND, 15},
    {SYSCLR_BUTTONMIDDLE, 7},
    {SYSCLR_OUTPUTTEXT, 0},
    {SYSCLR_PAGEBACKGROUND, 7},
    {SYSCLR_HELPBACKGROUND, 15},
    {SYSCLR_HELPTEXT, 0},
    {SYSCLR_HELPHILITE, 1},
    {SYSCLR_SHADOW, 8},
    {SYSCLR_MENUDISABLEDTEXT, 8},
    {SYSCLR_APPWORKSPACE, 7},
};

}  // namespace

// A linear search in which the first match wins. An index missing from the table falls back to
// white as a background and black as a foreground.
unsigned char NibbleOfColor(LONG color, bool background) {
    for (const auto& row : kColours)
        if (row.index == color) return row.nibble;
    return background ? 15 : 0;
}

// The background goes in the high four bits and the foreground in the low four: CLR_WHITE on
// CLR_DARKBLUE is (1 << 4) | 15 = 0x1F.
unsigned char AttrOfColor(LONG fg, LONG bg) {
    return static_cast<unsigned char>((NibbleOfColor(bg, true) << 4) | NibbleOfColor(fg, false));
}

// Old contents are not carried over: the buffer is refilled with blanks, so the window has to be
// painted again. Negative sizes count as 0 and give an empty buffer.
void ResizeCells(Window& w) {
    auto n = static_cast<std::size_t>(std::max<LONG>(w.cx, 0) * std::max<LONG>(w.cy, 0));
    w.cells.assign(n, Cell{' ', DefaultBackground(w)});
}

void ComposeAndShow() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.screenDirty) {
        // The cursor can move or change owner without any cell changing, so it is checked even
        // when the picture is up to date.
        ShowCursor(s);
        return;
    }
    s.screenDirty = false;
    Window* d = Find(HWND_DESKTOP);
    if (!d) return;
    std::vector<Cell> screen(static_cast<std::size_t>(kScreenWidth * kScreenHeight), Cell{' ', palette::kDesktop});
    DrawTree(*d, 0, 0, Rect{0, 0, kScreenWidth, kScreenHeight}, screen);
    if (s.pointer == SPTR_WAIT) {  // the wait pointer: a busy mark at the top right while it is set
        // Written into the finished screen after the windows, so it covers them. Row 0 is the top,
        // and the 14 characters without the terminator fill its last 14 columns.
        static const char kBusy[] = " Bitte warten ";
        auto n = sizeof kBusy - 1;
        for (std::size_t i = 0; i < n; ++i)
            screen[kScreenWidth - n + i] = Cell{static_cast<unsigned char>(kBusy[i]), 0x4E};
    }
    SendChanges(s, screen);
    ShowCursor(s);
}

// A negative cch means that text ends at a zero byte. Characters outside the window are dropped
// one by one, so text may start left of the edge and still show its tail.
bool DrawCells(HPS hps, LONG x, LONG y, const char* text, LONG cch, unsigned char attr) {
    std::lock_guard lock(S().mutex);
    Window* w = WindowOf(hps);
    if (!w || !text) return false;
    if (cch < 0) cch = static_cast<LONG>(std::strlen(text));
    for (LONG i = 0; i < cch; ++i)
        if (Cell* c = CellAt(*w, x + i, y)) *c = Cell{static_cast<unsigned char>(text[i]), attr};
    MarkScreenDirty();
    return true;
}

bool FillCells(HPS hps, const RECTL& rect, unsigned char ch, unsigned char attr) {
    std::lock_guard lock(S().mutex);
    Window* w = WindowOf(hps);
    if (!w) return false;
    Fill(*w, rect, ch, attr);
    MarkScreenDirty();
    return true;
}

unsigned char AttrOf(LONG fore, LONG back) { return AttrOfColor(fore, back); }

// Walks from the window towards the desktop, taking background and foreground separately, each
// from the first window that sets it. If the window sets only a foreground and its parent a
// background, the two are combined; what nobody sets keeps the default. The desktop's own values
// are not consulted.
unsigned char WindowAttr(HWND hwnd, LONG foreDefault, LONG backDefault) {
    std::lock_guard lock(S().mutex);
    // Presentation parameters are inherited: the nearest window that has one gives it.
    unsigned char attr = AttrOfColor(foreDefault, backDefault);
    bool back = false, fore = false;
    for (Window* w = Find(hwnd); w && !IsDesktop(w->hwnd) && !(back && fore); w = Find(w->parent)) {
        if (!back && w->hasBackground) {
            attr = static_cast<unsigned char>((w->background & 0xF0) | (attr & 0x0F));
            back = true;
        }
        if (!fore && w->hasForeground) {
            attr = static_cast<unsigned char>((attr & 0xF0) | (w->foreground & 0x0F));
            fore = true;
        }
    }
    return attr;
}

HWND WindowOfPS(HPS hps) {
    std::lock_guard lock(S().mutex);
    auto it = Contexts().find(hps);
    return it == Contexts().end() ? 0 : it->second.hwnd;
}

void SetShadow(HWND hwnd, bool shadow) {
    std::lock_guard lock(S().mutex);
    if (Window* w = Find(hwnd)) w->shadow = shadow;
    MarkScreenDirty();
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

HPS APIENTRY WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    w->invalid = false;
    w->painted = true;
    // The whole window is always reported as the area to paint, since no smaller invalid area is
    // kept.
    if (prclPaint) *prclPaint = RECTL{0, 0, w->cx, w->cy};
    MarkScreenDirty();
    return NewPS(hwnd, true);
}

BOOL APIENTRY WinEndPaint(HPS hps) {
    std::lock_guard lock(S().mutex);
    return Contexts().erase(hps) ? TRUE : FALSE;
}

HPS APIENTRY WinGetPS(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    return Find(hwnd) ? NewPS(hwnd, false) : 0;
}

BOOL APIENTRY WinReleasePS(HPS hps) { return WinEndPaint(hps); }

// The rectangle is ignored and whole windows are invalidated. For handle 0 or the desktop, the
// remembered picture is dropped too, so the next composition rewrites the console and not just the
// differences.
BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL, BOOL fIncludeChildren) {
    std::lock_guard lock(S().mutex);
    if (hwnd == 0 || hwnd == HWND_DESKTOP) {
        for (auto& [h, w] : S().windows) w->invalid = true;
        S().shownValid = false;
    } else {
        InvalidateWindow(hwnd, fIncludeChildren != FALSE);
    }
    MarkScreenDirty();
    WakeAll();
    return TRUE;
}

// Works in two steps, because a window procedure may create, destroy or paint windows: handles are
// collected under the lock, parents before children, and the procedures are called after this
// function has released it.
BOOL APIENTRY WinUpdateWindow(HWND hwnd) {
    std::vector<HWND> invalid;
    {
        std::lock_guard lock(S().mutex);
        std::function<void(HWND)> collect = [&](HWND h) {
            Window* w = Find(h);
            if (!w) return;
            if (w->invalid) invalid.push_back(h);
            for (HWND c : w->children) collect(c);
        };
        collect(hwnd);
    }
    for (HWND h : invalid) {
        {
            std::lock_guard lock(S().mutex);
            Window* w = Find(h);
            // An earlier WM_PAINT in this loop may have destroyed or already painted this window.
            if (!w || !w->invalid) continue;
            // Cleared before the call, so an invalidation made by the procedure itself survives
            // for a later paint.
            w->invalid = false;
        }
        CallProc(h, WM_PAINT, nullptr, nullptr);
    }
    return TRUE;
}

BOOL APIENTRY WinFillRect(HPS hps, PRECTL prcl, LONG lColor) {
    if (!prcl) return FALSE;
    // Only the background matters, as the cells are filled with blanks.
    return FillCells(hps, *prcl, ' ', static_cast<unsigned char>(NibbleOfColor(lColor, true) << 4)) ? TRUE : FALSE;
}

// Draws one line and returns how many characters of the input it used, so that a caller can go on
// with the rest. Mnemonic marks count as used although they take no column; a line end is not
// counted.
LONG APIENTRY WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                          ULONG flCmd) {
    if (!lpchText || !prcl) return 0;
    std::string text = cchText < 0 ? std::string(lpchText) : std::string(lpchText, static_cast<std::size_t>(cchText));
    HWND hwnd = WindowOfPS(hps);
    unsigned char attr = WindowAttr(hwnd, clrFore == CLR_DEFAULT ? SYSCLR_WINDOWTEXT : clrFore,
                                    clrBack == CLR_DEFAULT ? SYSCLR_WINDOW : clrBack);
    // WindowAttr lets presentation parameters win over the colours passed to it, so explicitly
    // given colours are put back on top here.
    if (clrFore != CLR_DEFAULT) attr = static_cast<unsigned char>((attr & 0xF0) | NibbleOfColor(clrFore, false));
    if (clrBack != CLR_DEFAULT) attr = static_cast<unsigned char>((attr & 0x0F) | (NibbleOfColor(clrBack, true) << 4));
    LONG width = prcl->xRight - prcl->xLeft;
    if (width <= 0 || prcl->yTop <= prcl->yBottom) return 0;
    // One line: up to the first line end, cut at a blank with DT_WORDBREAK.
    std::size_t take = text.find_first_of("\r\n");
    if (take == std::string::npos) take = text.size();
    std::string shown;   // without mnemonic marks
    int mnemonic = -1;   // its column
    std::size_t used = 0;
    for (; used < take && static_cast<LONG>(shown.size()) < width; ++used) {
        // A '~' that is the last character of the line marks nothing and is shown as itself.
        if ((flCmd & DT_MNEMONIC) && text[used] == '~' && used + 1 < take) {
            mnemonic = static_cast<int>(shown.size());
            continue;
        }
        shown += text[used];
    }
    if ((flCmd & DT_WORDBREAK) && used < take) {
        std::size_t blank = shown.find_last_of(' ');
        if (blank != std::string::npos && blank > 0) {
            // With "Hello big world" and a width of 8, the loop stops at "Hello bi" with used at
            // 8. The blank is at 5, so used drops by 3 to 5, "Hello" is shown, and skipping the
            // blank returns 6: the next line starts at "big".
            used -= shown.size() - blank;
            shown.resize(blank);
            ++used;  // the blank itself is used up
        }
    }
    LONG x = prcl->xLeft;
    if (flCmd & DT_CENTER) x += (width - static_cast<LONG>(shown.size())) / 2;
    // Right wins over centre if both flags are set, as bottom does over vertical centre below.
    if (flCmd & DT_RIGHT) x = prcl->xRight - static_cast<LONG>(shown.size());
    LONG y = prcl->yTop - 1;
    // With an even height the lower of the two middle rows is taken: yBottom 4 and yTop 8 give 4 +
    // 3 / 2 = 5.
    if (flCmd & DT_VCENTER) y = prcl->yBottom + (prcl->yTop - prcl->yBottom - 1) / 2;
    if (flCmd & DT_BOTTOM) y = prcl->yBottom;
    // Measuring ends here: the caller's rectangle is replaced by the text's one-row extent and no
    // cell is touched.
    if (flCmd & DT_QUERYEXTENT) {
        *prcl = RECTL{x, y, x + static_cast<LONG>(shown.size()), y + 1};
        return static_cast<LONG>(used);
    }
    if (flCmd & DT_ERASERECT) FillCells(hps, *prcl, ' ', attr);
    DrawCells(hps, x, y, shown.data(), static_cast<LONG>(shown.size()), attr);
    // Word breaking may have cut off the marked character, in which case there is nothing to
    // highlight.
    if (mnemonic >= 0 && mnemonic < static_cast<int>(shown.size())) {
        // The mnemonic gets colour 4, or 15 where the text already has colour 4 and the mark would
        // not stand out.
        unsigned char mark = static_cast<unsigned char>((attr & 0xF0) | ((attr & 0x0F) == 4 ? 0x0F : 0x04));
        DrawCells(hps, x + mnemonic, y, &shown[static_cast<std::size_t>(mnemonic)], 1, mark);
    }
    return static_cast<LONG>(used);
}

BOOL APIENTRY WinCreateCursor(HWND hwnd, LONG x, LONG y, LONG, LONG, ULONG fs, PRECTL) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    w->hasCursor = true;
    w->cursorX = x;
    w->cursorY = y;
    // Without CURSOR_SETPOS the cursor starts hidden until WinShowCursor; with it, only the
    // position moves and the shown state is kept.
    if (!(fs & CURSOR_SETPOS)) w->cursorShown = false;
    MarkScreenDirty();
    return TRUE;
}

BOOL APIENTRY WinShowCursor(HWND hwnd, BOOL fShow) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !w->hasCursor) return FALSE;
    w->cursorShown = fShow != FALSE;
    MarkScreenDirty();
    return TRUE;
}

BOOL APIENTRY WinDestroyCursor(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    w->hasCursor = false;
    w->cursorShown = false;
    MarkScreenDirty();
    return TRUE;
}

}  // extern "C"
