// Window table, classes, creation and destruction, stacking with the
// cell-ownership bitmaps, visibility, text, focus, tab order and drawing.
#include <cstdlib>
#include <cstring>

#include "TwInternal.h"
#include "kv/console.h"

// Manages overlapping text-mode windows in a fixed table of slots held in tw, the state the
// functions here share. A slot is free while its hwnd is 0, and stack positions run without gaps
// from 1, the screen window, up to ulZMax. Creating a window takes its cells from those below,
// destroying it hands them down again, and the drawing functions write just the cells that the
// window's bitmap marks. Messages go straight to the class procedure, and the focus is the end of
// a path of hwndActive links from the screen. TwInitialize has to run before windows can be
// created; TwTerminate frees the table.
TWSTATE tw;

namespace {

// Frees nothing: the caller releases tw.pWin and what the slots own first. With pWin null,
// TwFindWindow and TwWindowAtZ answer null.
void ClearTable() {
    tw.pWin = nullptr;
    tw.cWin = 0;
    tw.ulZMax = 0;
    tw.cClass = 0;
}

void EnterClass(ULONG ulId, PFNTWP pfn) {
    // A full table drops the entry without a word, so TwRegisterDlgClass checks for room before it
    // hands out an id.
    if (tw.cClass >= TW_MAXCLASSES) return;
    tw.aClass[tw.cClass].ulId = ulId;
    tw.aClass[tw.cClass].pfnProc = pfn;
    tw.cClass++;
}

PFNTWP ProcOfClass(ULONG ulClass) {
    for (ULONG i = 0; i < tw.cClass; i++)
        if (tw.aClass[i].ulId == ulClass) return tw.aClass[i].pfnProc;
    return nullptr;
}

// One bit per screen cell, in rows of cbRow bytes, all clear: a new bitmap owns nothing. The
// caller frees it.
PBYTE NewBitmap() { return static_cast<PBYTE>(calloc(tw.cbRow * tw.cyScreen, 1)); }

BOOL CellOwned(const TWIN* pwin, LONG x, LONG y) {
    // Column 10 of row 2 with cbRow 10 is bit 2 of byte 21 (2 * 10 + 10 / 8). There is no range
    // check, so x and y must lie on the screen.
    return (pwin->pbCells[y * tw.cbRow + x / 8] >> (x % 8)) & 1;
}

void SetCell(PTWIN pwin, LONG x, LONG y, BOOL fOwn) {
    BYTE bBit = static_cast<BYTE>(1 << (x % 8));
    if (fOwn)
        pwin->pbCells[y * tw.cbRow + x / 8] |= bBit;
    else
        pwin->pbCells[y * tw.cbRow + x / 8] &= static_cast<BYTE>(~bBit);
}

BOOL InRect(const TWRECT* prc, LONG x, LONG y) {
    return x >= prc->x && x < prc->x + prc->cx && y >= prc->y && y < prc->y + prc->cy;
}

// An edge of one lies within the other's extent, horizontally and vertically.
BOOL Overlap1D(LONG a, LONG cxA, LONG b, LONG cxB) {
    // An empty extent overlaps nothing. Extents that merely touch do not overlap either: 0 to 4
    // and 5 to 7 give FALSE.
    if (cxA <= 0 || cxB <= 0) return FALSE;
    return (a >= b && a < b + cxB) || (b >= a && b < a + cxA);
}

BOOL Intersect(const TWRECT* pa, const TWRECT* pb) {
    return Overlap1D(pa->x, pa->cx, pb->x, pb->cx) && Overlap1D(pa->y, pa->cy, pb->y, pb->cy);
}

BOOL IsAncestorOrSelf(TWHWND hwndAncestor, TWHWND hwnd) {
    // Climbs the parent links, starting with the window itself. An unknown handle or a chain that
    // breaks off gives FALSE.
    for (PTWIN pwin = TwFindWindow(hwnd); pwin; pwin = TwFindWindow(pwin->hwndParent)) {
        if (pwin->hwnd == hwndAncestor) return TRUE;
        if (pwin->hwnd == HWND_SCREEN) break;
    }
    return FALSE;
}

BOOL IsTabStop(const TWIN* pwin) { return pwin->ulClass == TWC_BUTTON || pwin->ulClass == TWC_ENTRY; }

// Copies text into the window's buffer, cut to cbText - 1 characters.
// Nothing of a longer text before stays behind the new end.
void StoreText(PTWIN pwin, PCSZ pszText) {
    // A window without a text buffer ignores the text; the buffer is not allocated here.
    if (!pwin->pszText || pwin->cbText == 0) return;
    size_t cch = pszText ? strnlen(pszText, pwin->cbText - 1) : 0;
    // Wiping the tail is enough, because the copy overwrites the front: with cbText 8 and "abc",
    // bytes 3 to 7 are zeroed and 0 to 2 copied.
    TwWipe(pwin->pszText + cch, static_cast<ULONG>(pwin->cbText - cch));
    if (cch) memcpy(pwin->pszText, pszText, cch);
    pwin->pszText[cch] = '\0';
}

TWHWND NewHandle() {
    for (;;) {
        // Counting up instead of reusing freed values means a stale handle finds no window until
        // the counter has wrapped. After a wrap, 0 (the mark of a free slot) and the screen's
        // handle are skipped, as are handles still in use.
        TWHWND hwnd = ++tw.hwndLast;
        if (hwnd <= HWND_SCREEN) continue;
        if (!TwFindWindow(hwnd)) return hwnd;
    }
}

// Clips a run of cells to the screen; FALSE when nothing is left.
BOOL ClipRun(LONG& x, LONG y, ULONG& ulCount, ULONG& ulSkip) {
    ulSkip = 0;
    if (y < 0 || y >= static_cast<LONG>(tw.cyScreen)) return FALSE;
    if (x < 0) {
        // ulSkip tells the caller how many characters of its text fell off the left edge: a run of
        // 10 at x = -3 becomes 7 cells at x = 0 with ulSkip 3.
        ulSkip = static_cast<ULONG>(-x);
        if (ulSkip >= ulCount) return FALSE;
        ulCount -= ulSkip;
        x = 0;
    }
    if (x >= static_cast<LONG>(tw.cxScreen)) return FALSE;
    // Cuts at the right edge: 10 cells at x = 75 on 80 columns become 5.
    if (x + static_cast<LONG>(ulCount) > static_cast<LONG>(tw.cxScreen)) ulCount = tw.cxScreen - x;
    return ulCount > 0;
}

// Calls write(xStart, offset, length) for each stretch of consecutive cells
// of the run that the window owns.
template <typename F>
void ForOwnedStretches(TWHWND hwnd, LONG x, LONG y, ULONG ulCount, F&& write) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin || !pwin->pbCells) return;
    ULONG ulSkip;
    if (!ClipRun(x, y, ulCount, ulSkip)) return;
    ULONG i = 0;
    while (i < ulCount) {
        while (i < ulCount && !CellOwned(pwin, x + static_cast<LONG>(i), y)) i++;
        ULONG ulStart = i;
        while (i < ulCount && CellOwned(pwin, x + static_cast<LONG>(i), y)) i++;
        // The offset counts from the start of the caller's unclipped run, so text stays in its
        // column. For 10 characters at x = -2 in a window owning columns 3 to 5, the call is
        // write(3, 5, 3).
        if (i > ulStart) write(x + static_cast<LONG>(ulStart), ulSkip + ulStart, i - ulStart);
    }
}

}  // namespace

void TwWipe(PVOID pv, ULONG cb) {
    // The volatile pointer keeps the compiler from dropping stores to memory that is freed right
    // afterwards, as in TwReleaseText. A null pointer is accepted.
    volatile BYTE* pb = static_cast<volatile BYTE*>(pv);
    for (ULONG i = 0; pb && i < cb; i++) pb[i] = 0;
}

void TwReleaseText(PTWIN pwin) {
    TwWipe(pwin->pszText, pwin->cbText);
    free(pwin->pszText);
    pwin->pszText = nullptr;
    pwin->cbText = 0;
}

PTWIN TwFindWindow(TWHWND hwnd) {
    // Handle 0 has to be refused before the search, or it would match the first free slot. The
    // pointer returned stays within the table, but its slot may be emptied by any message sent in
    // between, so callers look the handle up again.
    if (!tw.pWin || hwnd == 0) return nullptr;
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd == hwnd) return &tw.pWin[i];
    return nullptr;
}

PTWIN TwWindowAtZ(ULONG ulZOrder) {
    if (!tw.pWin) return nullptr;
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd && tw.pWin[i].ulZOrder == ulZOrder) return &tw.pWin[i];
    return nullptr;
}

ULONG TwTextLength(const TWIN* pwin) {
    return pwin->pszText && pwin->cbText ? static_cast<ULONG>(strnlen(pwin->pszText, pwin->cbText)) : 0;
}

void TwShowCursor(LONG x, LONG y, BOOL fBlock) {
    VIOCURSORINFO ci;
    // Negative values are percentages of the cell height: 0 to -100 fills the cell, -90 to -100 is
    // a line at its bottom.
    ci.yStart = static_cast<USHORT>(fBlock ? 0 : -90);
    ci.cEnd = static_cast<USHORT>(-100);
    ci.cx = 1;
    ci.attr = 0;
    VioSetCurType(&ci, 0);
    // A negative coordinate changes the shape and leaves the position alone. The row comes before
    // the column in this call.
    if (x >= 0 && y >= 0) VioSetCurPos(static_cast<USHORT>(y), static_cast<USHORT>(x), 0);
}

void TwHideCursor(void) {
    VIOCURSORINFO ci;
    ci.yStart = static_cast<USHORT>(-90);
    ci.cEnd = static_cast<USHORT>(-100);
    ci.cx = 1;
    // An attribute of -1 is what hides the cursor.
    ci.attr = static_cast<USHORT>(-1);
    VioSetCurType(&ci, 0);
}

PTWIN TwQueryWindow(TWHWND hwnd) { return TwFindWindow(hwnd); }

BOOL TwInitialize(ULONG ulSlots) {
    if (tw.fInitialized || ulSlots == 0) return FALSE;
    // The cleared screen is not sent on its own: the first picture goes out
    // when it is finished (the first wait for a message).
    kv::console::HoldOutput();
    // Must come before TwHideCursor, or TwTerminate would restore a hidden cursor.
    VioGetCurType(&tw.ciSaved, 0);
    TwHideCursor();

    VIOMODEINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.cb = sizeof mi;
    VioGetMode(&mi, 0);
    tw.cxScreen = mi.col ? mi.col : 80;
    tw.cyScreen = mi.row ? mi.row : 25;
    // Rounded up to whole bytes: 80 columns take 10, 132 take 17.
    tw.cbRow = (tw.cxScreen + 7) / 8;

    BYTE abCell[2] = {' ', TWA_SCREEN};
    // With corner 0,0 and the other limits at -1 the call fills the whole screen with abCell
    // instead of scrolling.
    VioScrollUp(0, 0, static_cast<USHORT>(-1), static_cast<USHORT>(-1), static_cast<USHORT>(-1), abCell, 0);

    tw.pWin = static_cast<PTWIN>(calloc(ulSlots, sizeof(TWIN)));
    if (!tw.pWin) return FALSE;
    tw.cWin = ulSlots;
    tw.cClass = 0;
    EnterClass(TWC_SCREEN, TwDefWindowProc);
    EnterClass(TWC_BUTTON, TwButtonProc);
    EnterClass(TWC_STATIC, TwStaticProc);
    EnterClass(TWC_ENTRY, TwEntryProc);
    tw.ulZMax = 1;
    tw.hwndLast = HWND_SCREEN;
    tw.fInsert = TRUE;

    PTWIN pscr = &tw.pWin[0];
    pscr->ulClass = TWC_SCREEN;
    pscr->ulId = 0;
    pscr->ulZOrder = 1;
    pscr->hwnd = HWND_SCREEN;
    pscr->cx = static_cast<USHORT>(tw.cxScreen);
    pscr->cy = static_cast<USHORT>(tw.cyScreen);
    pscr->fVisible = 1;
    pscr->fValid = 1;
    pscr->pszText = static_cast<PSZ>(calloc(1, 1));
    pscr->cbText = 1;
    pscr->pbCells = NewBitmap();
    if (!pscr->pbCells || !pscr->pszText) {
        free(pscr->pbCells);
        free(pscr->pszText);
        free(tw.pWin);
        ClearTable();
        return FALSE;
    }
    // The screen window starts as owner of every cell. It lies at the bottom and covers
    // everything, so a cell given up by a destroyed window finds an owner.
    memset(pscr->pbCells, 0xFF, tw.cbRow * tw.cyScreen);
    tw.hwndFocusSeen = HWND_SCREEN;
    tw.fInitialized = TRUE;

    if (DosCreateMutexSem(nullptr, &tw.hmtxKbd, 0, FALSE) != NO_ERROR) return FALSE;
    return TwStartKeyboard();
}

BOOL TwTerminate(void) {
    if (!tw.fInitialized) return FALSE;
    TwStopKeyboard();
    // Has to precede freeing the table: it waits for the timer threads to end, so none of them
    // still posts for a window.
    TwStopAllTimers();
    BYTE abCell[2] = {' ', TWA_SHUTDOWN};
    VioScrollUp(0, 0, static_cast<USHORT>(-1), static_cast<USHORT>(-1), static_cast<USHORT>(-1), abCell, 0);
    VioSetCurType(&tw.ciSaved, 0);
    for (ULONG i = 0; i < tw.cWin; i++) {
        free(tw.pWin[i].pbCells);
        TwReleaseText(&tw.pWin[i]);
    }
    free(tw.pWin);
    ClearTable();
    if (tw.hmtxKbd) DosCloseMutexSem(tw.hmtxKbd);
    tw.hmtxKbd = 0;
    tw.hwndFocusSeen = 0;
    tw.fInitialized = FALSE;
    kv::console::SendOutput();
    return TRUE;
}

HMTX TwQueryKbdMutex(void) { return tw.hmtxKbd; }

BOOL TwQueryInsertMode(void) { return tw.fInsert; }

ULONG TwRegisterDlgClass(PFNTWP pfnDlgProc) {
    // A procedure registered before gets its old id back, even when the table is full. A new one
    // gets the highest id plus one, the first being TWC_FIRSTDIALOG + 1.
    ULONG ulHighest = TWC_FIRSTDIALOG;
    for (ULONG i = 0; i < tw.cClass; i++) {
        if (tw.aClass[i].ulId > TWC_FIRSTDIALOG && tw.aClass[i].pfnProc == pfnDlgProc) return tw.aClass[i].ulId;
        if (tw.aClass[i].ulId > ulHighest) ulHighest = tw.aClass[i].ulId;
    }
    if (tw.cClass >= TW_MAXCLASSES || !pfnDlgProc) return TWC_TABLEFULL;
    EnterClass(ulHighest + 1, pfnDlgProc);
    return ulHighest + 1;
}

BOOL TwQueryWindowRect(TWHWND hwnd, PTWRECT prc) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin || !prc) return FALSE;
    LONG x = 0, y = 0;
    for (PTWIN p = pwin; p; p = p->hwnd == HWND_SCREEN ? nullptr : TwFindWindow(p->hwndParent)) {
        // Positions are relative to the parent, so the sum up to the screen gives screen
        // coordinates.
        x += p->x;
        y += p->y;
    }
    prc->x = x;
    prc->y = y;
    // Cuts the size at the right and bottom edges, which the cell loops of creation and
    // destruction rely on to stay within the bitmaps. A child at 5 in a parent at 10, 70 wide on
    // 80 columns, gets x = 15 and cx = 65; one beyond the edge gets 0.
    LONG cxLeft = static_cast<LONG>(tw.cxScreen) - x;
    LONG cyLeft = static_cast<LONG>(tw.cyScreen) - y;
    prc->cx = pwin->cx < cxLeft ? pwin->cx : cxLeft;
    prc->cy = pwin->cy < cyLeft ? pwin->cy : cyLeft;
    if (prc->cx < 0) prc->cx = 0;
    if (prc->cy < 0) prc->cy = 0;
    return TRUE;
}

TWHWND TwCreateWindow(TWHWND hwndParent, ULONG ulClass, PCSZ pszText, ULONG flStyle, LONG x, LONG y, LONG cx,
                      LONG cy, TWHWND hwndOwner, ULONG ulId) {
    if (!tw.fInitialized || ulClass == 0 || !ProcOfClass(ulClass)) return 0;
    if (!TwFindWindow(hwndParent) || !TwFindWindow(hwndOwner)) return 0;
    PTWIN pwin = nullptr;
    for (ULONG i = 0; i < tw.cWin; i++) {
        if (tw.pWin[i].hwnd == 0) {
            pwin = &tw.pWin[i];
            break;
        }
    }
    if (!pwin) return 0;
    // Allocated before the slot is touched, so a failure leaves the slot free.
    PBYTE pbCells = NewBitmap();
    if (!pbCells) return 0;

    memset(pwin, 0, sizeof *pwin);
    pwin->ulClass = ulClass;
    pwin->ulId = ulId;
    // A new window goes on top of the stack, which is why it may take its cells from all others.
    pwin->ulZOrder = ++tw.ulZMax;
    pwin->hwnd = NewHandle();
    pwin->hwndOwner = hwndOwner;
    pwin->hwndParent = hwndParent;
    pwin->x = static_cast<USHORT>(x);
    pwin->y = static_cast<USHORT>(y);
    pwin->cx = static_cast<USHORT>(cx);
    pwin->cy = static_cast<USHORT>(cy);
    pwin->fVisible = 1;
    pwin->flStyle = flStyle;
    pwin->pbCells = pbCells;
    TWHWND hwnd = pwin->hwnd;

    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    for (LONG yy = rc.y; yy < rc.y + rc.cy; yy++) {
        for (LONG xx = rc.x; xx < rc.x + rc.cx; xx++) {
            SetCell(pwin, xx, yy, TRUE);
            for (ULONG i = 0; i < tw.cWin; i++) {
                PTWIN pbelow = &tw.pWin[i];
                // Clearing the bit in the windows below leaves one owner per cell, so drawing in a
                // lower window cannot overwrite this one.
                if (pbelow->hwnd && pbelow != pwin && pbelow->ulZOrder < pwin->ulZOrder) SetCell(pbelow, xx, yy, FALSE);
            }
        }
    }

    // TM_CREATE goes out before the text is set, since StoreText ignores a window that has no
    // buffer yet.
    TwSendMsg(hwnd, TM_CREATE, hwnd, 0);
    TwSetWindowText(hwnd, pszText);
    TwSetFocus(hwnd);
    return hwnd;
}

BOOL TwShowWindow(TWHWND hwnd, BOOL fShow) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return FALSE;
    ULONG fVisible = fShow ? 1 : 0;
    if (pwin->fVisible == fVisible) return TRUE;
    pwin->fVisible = fVisible;
    pwin->fValid = 0;
    TwUpdateAll();
    return TRUE;
}

BOOL TwIsWindowVisible(TWHWND hwnd) {
    // The window and its ancestors up to the screen must be visible; a chain that does not reach
    // the screen counts as hidden.
    for (PTWIN pwin = TwFindWindow(hwnd); pwin; pwin = TwFindWindow(pwin->hwndParent)) {
        if (!pwin->fVisible) return FALSE;
        if (pwin->hwnd == HWND_SCREEN) return TRUE;
    }
    return FALSE;
}

BOOL TwDestroyWindow(TWHWND hwnd) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin || hwnd == HWND_SCREEN) return FALSE;
    TWHWND hwndParent = pwin->hwndParent;
    TWHWND hwndOwner = pwin->hwndOwner;

    // 1. focus to the parent, hide
    TwSetFocus(hwndParent);
    TwShowWindow(hwnd, FALSE);

    // 2. the windows it owns, depth first
    for (;;) {
        // The search starts over after each window destroyed, because the recursion may have
        // emptied further slots.
        TWHWND hwndOwned = 0;
        for (ULONG i = 0; i < tw.cWin && !hwndOwned; i++)
            if (tw.pWin[i].hwnd && tw.pWin[i].hwnd != hwnd && tw.pWin[i].hwndOwner == hwnd) hwndOwned = tw.pWin[i].hwnd;
        if (!hwndOwned) break;
        TwDestroyWindow(hwndOwned);
    }
    // Messages were sent meanwhile and their procedures may have destroyed the window, so the slot
    // is looked up afresh.
    pwin = TwFindWindow(hwnd);
    if (!pwin) return FALSE;

    // 3. its children go to its parent
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd && tw.pWin[i].hwndParent == hwnd) tw.pWin[i].hwndParent = hwndParent;

    // 4. the parent's active window
    PTWIN pparent = TwFindWindow(hwndParent);
    if (pparent && pparent->hwndActive == hwnd) {
        // Asked while the window still has its place in the stack, where the enumeration starts.
        // If it is the sole tab stop, the search wraps round to it and the parent is left with no
        // active window.
        TWHWND hwndNext = TwEnumDlgItem(hwndParent, hwnd, TWE_NEXT);
        pparent->hwndActive = hwndNext == hwnd ? 0 : hwndNext;
    }

    // 5. the windows above move down
    TWRECT rcGone;
    TwQueryWindowRect(hwnd, &rcGone);
    // Closes the gap in the stack: with five windows and position 3 going, 4 and 5 become 3 and 4
    // and ulZMax drops to 4. Positions below ulZ keep their numbers, so the loop over them can run
    // afterwards.
    ULONG ulZ = pwin->ulZOrder;
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd && tw.pWin[i].ulZOrder > ulZ) tw.pWin[i].ulZOrder--;
    tw.ulZMax--;
    pwin->ulZOrder = 0;

    // 6. its cells go to the highest window below that covers them
    for (ULONG z = ulZ - 1; z >= 1; z--) {
        PTWIN pbelow = TwWindowAtZ(z);
        if (!pbelow) continue;
        TWRECT rc;
        TwQueryWindowRect(pbelow->hwnd, &rc);
        if (Intersect(&rc, &rcGone)) {
            for (LONG yy = rcGone.y; yy < rcGone.y + rcGone.cy; yy++) {
                for (LONG xx = rcGone.x; xx < rcGone.x + rcGone.cx; xx++) {
                    // Going from the top down, the first window that covers a cell takes it; the
                    // cleared bit then keeps lower ones from claiming it too.
                    if (CellOwned(pwin, xx, yy) && InRect(&rc, xx, yy)) {
                        SetCell(pwin, xx, yy, FALSE);
                        SetCell(pbelow, xx, yy, TRUE);
                    }
                }
            }
            pbelow->fValid = 0;
        }
    }
    // The slot, with its text, still exists while the procedure handles TM_DESTROY; it is released
    // after that.
    TwSendMsg(hwnd, TM_DESTROY, 0, 0);
    pwin = TwFindWindow(hwnd);
    if (pwin) {
        free(pwin->pbCells);
        TwReleaseText(pwin);
        memset(pwin, 0, sizeof *pwin);
    }

    // 7. focus to the owner's active window
    PTWIN powner = TwFindWindow(hwndOwner);
    // hwndActive may name a window that is gone, so it is checked, and the owner itself is the
    // fallback.
    if (powner) TwSetFocus(powner->hwndActive && TwFindWindow(powner->hwndActive) ? powner->hwndActive : hwndOwner);
    return TRUE;
}

BOOL TwSetWindowText(TWHWND hwnd, PCSZ pszText) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return FALSE;
    StoreText(pwin, pszText);
    // Scroll and cursor positions belonged to the old text, so both return to the start before the
    // repaint.
    pwin->ulScroll = 0;
    pwin->ulCursor = 0;
    TwSendMsg(hwnd, TM_PAINT, 0, 0);
    return TRUE;
}

ULONG TwQueryDlgItemText(TWHWND hwndDlg, ULONG ulId, ULONG cbBuf, PSZ pszBuf) {
    PTWIN pwin = TwFindWindow(TwWindowFromID(hwndDlg, ulId));
    if (!pwin || !pszBuf || cbBuf == 0) return 0;
    ULONG cch = TwTextLength(pwin);
    // The result leaves out the terminator: 10 characters into a buffer of 8 copy 7 and return 7.
    // For an unknown item the buffer is left untouched.
    if (cch > cbBuf - 1) cch = cbBuf - 1;
    if (cch) memcpy(pszBuf, pwin->pszText, cch);
    pszBuf[cch] = '\0';
    return cch;
}

TWHWND TwWindowFromID(TWHWND hwndParent, ULONG ulId) {
    if (!TwFindWindow(hwndParent)) return 0;
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd && tw.pWin[i].hwnd != HWND_SCREEN && tw.pWin[i].hwndParent == hwndParent &&
            tw.pWin[i].ulId == ulId)
            return tw.pWin[i].hwnd;
    return 0;
}

void TwInvalidateAll(void) {
    for (ULONG i = 0; i < tw.cWin; i++)
        if (tw.pWin[i].hwnd) tw.pWin[i].fValid = 0;
}

void TwUpdateAll(void) {
    for (ULONG i = 0; i < tw.cWin; i++) {
        PTWIN pwin = &tw.pWin[i];
        // Slot order is not stacking order, which does no harm because a window draws just the
        // cells it owns.
        if (pwin->hwnd && !pwin->fValid && TwIsWindowVisible(pwin->hwnd)) TwSendMsg(pwin->hwnd, TM_PAINT, 0, 0);
    }
}

ULONG TwSendMsg(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return 0;
    // Runs the procedure at once on the caller's thread, unlike a posted message. The result 0 can
    // also mean that the window does not exist.
    PFNTWP pfn = ProcOfClass(pwin->ulClass);
    return pfn ? pfn(hwnd, msg, mp1, mp2) : 0;
}

TWHWND TwQueryFocus(void) {
    PTWIN pwin = TwFindWindow(HWND_SCREEN);
    if (!pwin) return 0;
    // The step limit ends the walk even if the active links should form a circle. A link to a
    // window that is gone ends it as well.
    for (ULONG ulSteps = 0; ulSteps < tw.cWin; ulSteps++) {
        PTWIN pnext = TwFindWindow(pwin->hwndActive);
        if (!pnext) break;
        pwin = pnext;
    }
    return pwin->hwnd;
}

BOOL TwSetFocus(TWHWND hwnd) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return FALSE;
    // Read before the links change, or the window losing the focus could no longer be told.
    TWHWND hwndOld = TwQueryFocus();
    for (PTWIN p = pwin; p && p->hwnd != HWND_SCREEN;) {
        PTWIN pparent = TwFindWindow(p->hwndParent);
        if (!pparent) break;
        // Setting the link in each ancestor makes the path from the screen lead to this window. If
        // it has an active child of its own, TwQueryFocus goes on to that one.
        pparent->hwndActive = p->hwnd;
        p = pparent;
    }
    tw.hwndFocusSeen = TwQueryFocus();
    // The last parameter is 0 for losing and 1 for gaining the focus. When both are the same
    // window it gets the two messages in this order.
    TwSendMsg(hwndOld, TM_SETFOCUS, hwnd, 0);
    TwSendMsg(hwnd, TM_SETFOCUS, hwnd, 1);
    return TRUE;
}

TWHWND TwEnumDlgItem(TWHWND hwndDlg, TWHWND hwndItem, ULONG ulCode) {
    if (!TwFindWindow(hwndDlg)) return 0;
    // Tab order is stacking order among the children. Positions start at 1, so 0 in ulLow means
    // that no child was found.
    ULONG ulLow = 0, ulHigh = 0;
    for (ULONG i = 0; i < tw.cWin; i++) {
        PTWIN p = &tw.pWin[i];
        if (!p->hwnd || p->hwnd == HWND_SCREEN || p->hwndParent != hwndDlg) continue;
        if (ulLow == 0 || p->ulZOrder < ulLow) ulLow = p->ulZOrder;
        if (p->ulZOrder > ulHigh) ulHigh = p->ulZOrder;
    }
    if (ulLow == 0) return 0;

    ULONG z;
    LONG lStep;
    switch (ulCode) {
    case TWE_FIRST:
        z = ulLow;
        lStep = 1;
        break;
    case TWE_LAST:
        z = ulHigh;
        lStep = -1;
        break;
    case TWE_NEXT:
    case TWE_PREV: {
        PTWIN pitem = TwFindWindow(hwndItem);
        if (!pitem || !IsAncestorOrSelf(hwndDlg, hwndItem)) return 0;
        lStep = ulCode == TWE_NEXT ? 1 : -1;
        // The search starts one step past the item and wraps: with children between 3 and 6,
        // TWE_NEXT goes from 6 to 3 and from 4 to 5.
        z = pitem->ulZOrder;
        if (z < ulLow || z > ulHigh)  // the frame itself, or a window on top of its children
            z = lStep > 0 ? ulLow : ulHigh;
        else
            z = lStep > 0 ? (z >= ulHigh ? ulLow : z + 1) : (z <= ulLow ? ulHigh : z - 1);
        break;
    }
    default:
        return 0;
    }
    // One round over the range is enough. Windows of other parents may lie in between and are
    // passed over, and an item that is the sole tab stop is reached again at the end of the round.
    for (ULONG ulSteps = 0; ulSteps < ulHigh - ulLow + 1; ulSteps++) {
        PTWIN p = TwWindowAtZ(z);
        if (p && p->hwndParent == hwndDlg && IsTabStop(p)) return p->hwnd;
        if (lStep > 0)
            z = z >= ulHigh ? ulLow : z + 1;
        else
            z = z <= ulLow ? ulHigh : z - 1;
    }
    return 0;
}

void TwWrtCharStr(TWHWND hwnd, PCSZ pch, ULONG cch, LONG x, LONG y) {
    if (!pch) return;
    ForOwnedStretches(hwnd, x, y, cch, [&](LONG xs, ULONG off, ULONG n) {
        VioWrtCharStr(const_cast<PCH>(pch + off), static_cast<USHORT>(n), static_cast<USHORT>(y),
                      static_cast<USHORT>(xs), 0);
    });
}

void TwWrtCharStrAtt(TWHWND hwnd, PCSZ pch, ULONG cch, LONG x, LONG y, BYTE bAttr) {
    if (!pch) return;
    ForOwnedStretches(hwnd, x, y, cch, [&](LONG xs, ULONG off, ULONG n) {
        VioWrtCharStrAtt(const_cast<PCH>(pch + off), static_cast<USHORT>(n), static_cast<USHORT>(y),
                         static_cast<USHORT>(xs), &bAttr, 0);
    });
}

void TwWrtNCell(TWHWND hwnd, CHAR ch, BYTE bAttr, ULONG ulTimes, LONG x, LONG y) {
    BYTE abCell[2] = {static_cast<BYTE>(ch), bAttr};
    ForOwnedStretches(hwnd, x, y, ulTimes, [&](LONG xs, ULONG, ULONG n) {
        VioWrtNCell(abCell, static_cast<USHORT>(n), static_cast<USHORT>(y), static_cast<USHORT>(xs), 0);
    });
}

void TwWrtNChar(TWHWND hwnd, CHAR ch, ULONG ulTimes, LONG x, LONG y) {
    ForOwnedStretches(hwnd, x, y, ulTimes, [&](LONG xs, ULONG, ULONG n) {
        VioWrtNChar(&ch, static_cast<USHORT>(n), static_cast<USHORT>(y), static_cast<USHORT>(xs), 0);
    });
}

void TwFillRect(TWHWND hwnd, LONG x, LONG y, LONG cx, LONG cy, CHAR ch, BYTE bAttr) {
    // A negative width would turn into a huge unsigned count; a height of zero or less just runs
    // no row.
    if (cx <= 0) return;
    for (LONG yy = y; yy < y + cy; yy++) TwWrtNCell(hwnd, ch, bAttr, static_cast<ULONG>(cx), x, yy);
}
