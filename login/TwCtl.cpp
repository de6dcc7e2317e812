// The default window procedure (frames), the controls static text, push
// button and entry field, and word wrap.
#include <cstdlib>
#include <cstring>

#include "TwInternal.h"
#include "kv/cp850.h"

using namespace kv::literals;

namespace {

// Draws the text-mode frames and controls and gives them their behaviour. Each window procedure
// finds its window record by handle: creation allots the text buffer, painting draws from it and
// destruction releases it. A key starts at the focused control, and what that does not use goes up
// to its parent or owner, where the default procedure handles Tab, Esc and Enter. Enter then comes
// back down to a default push button, which reports a command. In an entry field ulScroll is the
// first character shown and ulCursor the cursor's column; their sum is the position in the text.
constexpr CHAR chHorizontal = "─"_cp850.data[0];
constexpr CHAR chVertical = "│"_cp850.data[0];
constexpr CHAR chTopLeft = "┌"_cp850.data[0];
constexpr CHAR chTopRight = "┐"_cp850.data[0];
constexpr CHAR chBottomLeft = "└"_cp850.data[0];
constexpr CHAR chBottomRight = "┘"_cp850.data[0];
constexpr CHAR chTitleLeft = "┤"_cp850.data[0];
constexpr CHAR chTitleRight = "├"_cp850.data[0];

LONG MinL(LONG a, LONG b) { return a < b ? a : b; }
LONG MaxL(LONG a, LONG b) { return a > b ? a : b; }

// Replaces the window's text with a zeroed buffer of cbText bytes, terminator included. A size of
// 0 still gets one byte, so the text is an empty string and not null. On failure pszText is null
// and cbText 0.
BOOL AllocText(PTWIN pwin, ULONG cbText) {
    TwReleaseText(pwin);
    pwin->pszText = static_cast<PSZ>(calloc(cbText ? cbText : 1, 1));
    pwin->cbText = pwin->pszText ? (cbText ? cbText : 1) : 0;
    return pwin->pszText != nullptr;
}

void FreeText(PTWIN pwin) { TwReleaseText(pwin); }

BOOL HasFocus(TWHWND hwnd) { return TwQueryFocus() == hwnd; }

// The cursor on the first character of a push button's text.
void ButtonCursor(PTWIN pwin, const TWRECT* prc) {
    // The same cut as in PaintButton, which keeps two columns for the angle brackets. Width 6 with
    // "OK" gives n = 2 and column x + 2, right behind the '<' at x + 1.
    LONG n = MaxL(0, MinL(static_cast<LONG>(TwTextLength(pwin)), prc->cx - 2));
    TwShowCursor(prc->x + (prc->cx - n) / 2, prc->y + prc->cy / 2, FALSE);
}

void EntryCursor(PTWIN pwin, const TWRECT* prc) {
    TwShowCursor(prc->x + static_cast<LONG>(pwin->ulCursor), prc->y, tw.fInsert);
}

void PaintFrame(TWHWND hwnd, PTWIN pwin) {
    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    LONG x = rc.x, y = rc.y, cx = rc.cx, cy = rc.cy;
    TwFillRect(hwnd, x + 1, y + 1, cx - 2, cy - 2, ' ', pwin->bAttr);

    // Four columns stay free for the corners and the title marks. With cx = 20 and a title of 5
    // characters the text fills x + 7 to x + 11, the marks sit at x + 6 and x + 12, and the line
    // pieces are 5 and 6 cells long.
    LONG n = MaxL(0, MinL(static_cast<LONG>(TwTextLength(pwin)), cx - 4));
    if (n > 0) {
        TwWrtCharStrAtt(hwnd, pwin->pszText, static_cast<ULONG>(n), x + (cx - n) / 2, y, TWA_TITLE);
        TwWrtNCell(hwnd, chTitleLeft, TWA_TITLE, 1, x + (cx - n) / 2 - 1, y);
        TwWrtNCell(hwnd, chTitleRight, TWA_TITLE, 1, x + (cx + n) / 2, y);
        TwWrtNCell(hwnd, chHorizontal, TWA_TITLE, static_cast<ULONG>(MaxL(0, (cx - n) / 2 - 2)), x + 1, y);
        // The + 1 gives an odd spare cell to the right piece; without it a gap would stay before
        // the corner.
        TwWrtNCell(hwnd, chHorizontal, TWA_TITLE, static_cast<ULONG>(MaxL(0, (cx - n + 1) / 2 - 2)),
                   x + (cx + n) / 2 + 1, y);
    } else {
        TwWrtNCell(hwnd, chHorizontal, TWA_TITLE, static_cast<ULONG>(MaxL(0, cx - 1)), x + 1, y);
    }
    TwWrtNCell(hwnd, chTopLeft, TWA_TITLE, 1, x, y);
    TwWrtNCell(hwnd, chTopRight, TWA_TITLE, 1, x + cx - 1, y);

    TwWrtNCell(hwnd, chHorizontal, pwin->bAttr, static_cast<ULONG>(MaxL(0, cx - 2)), x + 1, y + cy - 1);
    for (LONG yy = y + 1; yy <= y + cy - 2; yy++) {
        TwWrtNCell(hwnd, chVertical, pwin->bAttr, 1, x, yy);
        TwWrtNCell(hwnd, chVertical, pwin->bAttr, 1, x + cx - 1, yy);
    }
    TwWrtNCell(hwnd, chBottomLeft, pwin->bAttr, 1, x, y + cy - 1);
    TwWrtNCell(hwnd, chBottomRight, pwin->bAttr, 1, x + cx - 1, y + cy - 1);
    pwin->fValid = 1;
}

// Enter: the default push button among the tab stops gets the key.
BOOL PressDefaultButton(TWHWND hwnd, ULONG mp1, ULONG mp2) {
    TWHWND hwndFirst = TwEnumDlgItem(hwnd, 0, TWE_FIRST);
    TWHWND hwndItem = hwndFirst;
    while (hwndItem) {
        PTWIN pitem = TwFindWindow(hwndItem);
        if (pitem && pitem->ulClass == TWC_BUTTON && (pitem->flStyle & TBS_DEFAULT)) {
            // The key goes on unchanged, because TwButtonProc looks for both the virtual-key flag
            // and VK_ENTER.
            TwSendMsg(hwndItem, TM_CHAR, mp1, mp2);
            return TRUE;
        }
        hwndItem = TwEnumDlgItem(hwnd, hwndItem, TWE_NEXT);
        // The enumeration can come round to the first item again; without this check a dialog with
        // no default button would then loop forever.
        if (hwndItem == hwndFirst) break;
    }
    return FALSE;
}

ULONG DefChar(TWHWND hwnd, PTWIN pwin, ULONG mp1, ULONG mp2) {
    if (TWCHARFLAGS(mp1) & KC_VIRTUALKEY) {
        switch (TWCHARVKEY(mp2)) {
        case VK_TAB:
        case VK_BACKTAB: {
            TWHWND hwndNext =
                TwEnumDlgItem(hwnd, TwQueryFocus(), TWCHARVKEY(mp2) == VK_TAB ? TWE_NEXT : TWE_PREV);
            if (hwndNext) {
                TwSetFocus(hwndNext);
                return 1;
            }
            break;
        }
        case VK_ESC:
            // Command 2 is also the result that TM_CLOSE gives, so by default Esc and closing end
            // a dialog alike.
            TwSendMsg(hwnd, TM_COMMAND, 2, 1);
            return 1;
        case VK_ENTER:
            if (PressDefaultButton(hwnd, mp1, mp2)) return 1;
            break;
        default:
            break;
        }
    }
    // Classes from TWC_FIRSTDIALOG on stop here, so an unused key does not climb from a dialog to
    // the windows around it.
    if (pwin->ulClass < TWC_FIRSTDIALOG && hwnd != HWND_SCREEN) return TwSendMsg(pwin->hwndParent, TM_CHAR, mp1, mp2);
    return 0;
}

ULONG DefSetFocus(TWHWND hwnd, PTWIN pwin, ULONG mp2) {
    if (!TwIsWindowVisible(hwnd)) return 0;
    TwUpdateAll();
    if (mp2 != 1) return 0;
    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    if (pwin->ulClass == TWC_BUTTON) ButtonCursor(pwin, &rc);
    if (pwin->ulClass == TWC_ENTRY) EntryCursor(pwin, &rc);
    return 0;
}

// Cursor right and left of an entry field; TRUE when the text position moved.
BOOL EntryRight(PTWIN pwin) {
    ULONG cx = pwin->cx;
    if (cx == 0) return FALSE;
    if (pwin->ulCursor + 1 < cx) {
        pwin->ulCursor++;
        return TRUE;
    }
    if (!(pwin->flStyle & TES_AUTOSCROLL)) return FALSE;
    pwin->ulScroll += cx / 3;
    // In a field of 12 columns with the cursor in the last one, 11, the view moves on by 4 and the
    // cursor goes to 11 - 4 + 1 = 8. Position 0 + 11 becomes 4 + 8 = 12, one further, with free
    // columns to the right.
    LONG lCursor = static_cast<LONG>(pwin->ulCursor) - static_cast<LONG>(cx / 3) + 1;
    pwin->ulCursor = static_cast<ULONG>(MaxL(0, lCursor));
    return TRUE;
}

BOOL EntryLeft(PTWIN pwin) {
    if (pwin->ulCursor > 0) {
        pwin->ulCursor--;
        return TRUE;
    }
    if (pwin->ulScroll == 0) return FALSE;
    ULONG ulOld = pwin->ulScroll;
    ULONG ulThird = pwin->cx / 3;
    pwin->ulScroll = ulOld > ulThird ? ulOld - ulThird : 0;
    // Keeps scroll plus cursor one below the old position. With 12 columns, scroll 4 and cursor 0,
    // the view goes back to 0 and the cursor to 4 - 1 - 0 = 3.
    pwin->ulCursor = ulOld - 1 - pwin->ulScroll;
    return TRUE;
}

void DeleteAt(PTWIN pwin, ULONG ulPos) {
    ULONG cch = TwTextLength(pwin);
    if (ulPos >= cch) return;
    // The count includes the terminator: deleting at 1 in "abcd" moves "cd" and the zero, three
    // bytes, one place down.
    memmove(pwin->pszText + ulPos, pwin->pszText + ulPos + 1, cch - ulPos);
}

void EntryTyped(TWHWND hwnd, PTWIN pwin, ULONG mp2) {
    CHAR ch = static_cast<CHAR>(mp2 & 0xFF);
    // A terminal gives Ctrl+Space as the character 0, which would end the
    // text at the cursor and lose the rest.
    if (ch == '\0') return;
    ULONG cch = TwTextLength(pwin);
    ULONG ulLimit = pwin->cbText - 1;
    // At the limit, insert mode refuses every character, while overwriting still replaces existing
    // ones and is refused only behind the last.
    if (cch >= ulLimit && (tw.fInsert || pwin->ulScroll + pwin->ulCursor >= ulLimit)) {
        DosBeep(1500, 100);
        return;
    }
    // The cursor moves first, so the character belongs one before the new position. Where the
    // cursor can go no further the key is dropped and the text stays unchanged.
    if (!EntryRight(pwin)) return;
    ULONG ulPos = pwin->ulScroll + pwin->ulCursor - 1;
    if (ulPos > cch) ulPos = cch;
    if (tw.fInsert) {
        memmove(pwin->pszText + ulPos + 1, pwin->pszText + ulPos, cch - ulPos + 1);
        pwin->pszText[ulPos] = ch;
    } else {
        pwin->pszText[ulPos] = ch;
        // Only a character written over the terminator needs a new one behind it.
        if (ulPos == cch) pwin->pszText[ulPos + 1] = '\0';
    }
    TwSendMsg(hwnd, TM_PAINT, 0, 0);
    TwSendMsg(pwin->hwndOwner, TM_CONTROL, (pwin->ulId & 0xFFFF) | (TN_CHANGE << 16), hwnd);
}

ULONG EntryVirtualKey(TWHWND hwnd, PTWIN pwin, ULONG mp1, ULONG mp2) {
    ULONG cch = TwTextLength(pwin);
    switch (TWCHARVKEY(mp2)) {
    case VK_LEFT:
        if (EntryLeft(pwin)) TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    case VK_RIGHT:
        // The end of the text is checked here because EntryRight knows only the field's width; the
        // cursor stops right behind the last character.
        if (pwin->ulScroll + pwin->ulCursor < cch && EntryRight(pwin)) TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    case VK_BACKSPACE:
        if (EntryLeft(pwin)) {
            // Backspace is a step left and a delete at the new position; at the start of the text
            // nothing happens.
            DeleteAt(pwin, pwin->ulScroll + pwin->ulCursor);
            TwSendMsg(hwnd, TM_PAINT, 0, 0);
        }
        return 1;
    case VK_DELETE:
        DeleteAt(pwin, pwin->ulScroll + pwin->ulCursor);
        TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    case VK_HOME:
        pwin->ulScroll = 0;
        pwin->ulCursor = 0;
        TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    case VK_END: {
        // Puts the cursor at most two thirds across, leaving columns to type on. With 12 columns,
        // 20 characters give cursor 8 and scroll 12, and 5 characters give cursor 5 and scroll 0.
        ULONG ulCursor = 2 * static_cast<ULONG>(pwin->cx) / 3;
        pwin->ulCursor = ulCursor < cch ? ulCursor : cch;
        pwin->ulScroll = cch - pwin->ulCursor;
        TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    }
    case VK_INSERT:
        tw.fInsert = !tw.fInsert;
        TwSendMsg(hwnd, TM_PAINT, 0, 0);
        return 1;
    default:
        return TwSendMsg(pwin->hwndParent, TM_CHAR, mp1, mp2);
    }
}

void PaintEntry(TWHWND hwnd, PTWIN pwin) {
    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    pwin->bAttr = TWA_CONTROL;
    pwin->bAttrHilite = TWA_CONTROL;
    TwWrtNCell(hwnd, ' ', TWA_CONTROL, pwin->cx, rc.x, rc.y);
    ULONG cch = TwTextLength(pwin);
    if (pwin->ulScroll < cch) {
        ULONG m = cch - pwin->ulScroll;
        if (m > pwin->cx) m = pwin->cx;
        // One star stands for each visible character, so the picture tells the length of the text
        // but not its content.
        if (pwin->flStyle & TES_UNREADABLE)
            TwWrtNChar(hwnd, '*', m, rc.x, rc.y);
        else
            TwWrtCharStr(hwnd, pwin->pszText + pwin->ulScroll, m, rc.x, rc.y);
    }
    if (HasFocus(hwnd)) EntryCursor(pwin, &rc);
    pwin->fValid = 1;
}

void PaintButton(TWHWND hwnd, PTWIN pwin) {
    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    pwin->bAttr = TWA_CONTROL;
    pwin->bAttrHilite = TWA_CONTROL;
    TwFillRect(hwnd, rc.x, rc.y, rc.cx, rc.cy, ' ',
               (pwin->flStyle & TBS_DEFAULT) ? pwin->bAttrHilite : pwin->bAttr);
    LONG n = MaxL(0, MinL(static_cast<LONG>(TwTextLength(pwin)), rc.cx - 2));
    LONG c = rc.x + (rc.cx - 2 - n) / 2;
    LONG row = rc.y + rc.cy / 2;
    TwWrtNChar(hwnd, '<', 1, c, row);
    TwWrtCharStr(hwnd, pwin->pszText, static_cast<ULONG>(n), c + 1, row);
    TwWrtNChar(hwnd, '>', 1, c + 1 + n, row);
    if (HasFocus(hwnd)) ButtonCursor(pwin, &rc);
    pwin->fValid = 1;
}

void PaintStatic(TWHWND hwnd, PTWIN pwin) {
    TWRECT rc;
    TwQueryWindowRect(hwnd, &rc);
    TwFillRect(hwnd, rc.x, rc.y, rc.cx, rc.cy, ' ', pwin->bAttr);
    if (!(pwin->flStyle & TSS_WORDBREAK)) {
        ULONG n = TwTextLength(pwin);
        if (n > static_cast<ULONG>(rc.cx)) n = static_cast<ULONG>(rc.cx);
        TwWrtCharStr(hwnd, pwin->pszText, n, rc.x, rc.y);
    } else if (rc.cy > 0 && pwin->pszText) {
        ULONG aStart[64], aLength[64];
        // The two line arrays hold 64 entries, so a taller window still shows at most 64 lines.
        ULONG ulMax = rc.cy < 64 ? static_cast<ULONG>(rc.cy) : 64;
        ULONG ulLines = TwWrapText(pwin->pszText, pwin->cx, ulMax, aStart, aLength);
        for (ULONG i = 0; i < ulLines; i++)
            TwWrtCharStr(hwnd, pwin->pszText + aStart[i], aLength[i], rc.x, rc.y + static_cast<LONG>(i));
    }
    pwin->fValid = 1;
}

BOOL IsBreak(CHAR ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

}  // namespace

// Fills lines of cxWidth columns with whole words and returns their number, at most ulMaxLines.
// The lines are offsets and lengths into pszText, which stays unchanged; either array may be null
// when only the count is wanted, as in TwMessageBox. With width 7, "one two three" gives (0, 7)
// and (8, 5).
ULONG TwWrapText(PCSZ pszText, ULONG cxWidth, ULONG ulMaxLines, PULONG pulStart, PULONG pulLength) {
    if (!pszText || cxWidth == 0) return 0;
    ULONG cch = static_cast<ULONG>(strlen(pszText));
    ULONG ulPos = 0, ulLines = 0;
    while (ulPos < cch && ulLines < ulMaxLines) {
        ULONG ulStart = ulPos, ulEnd = ulPos, ulCol = 0, i = ulPos;
        // This value stays when the text ends in a blank or tab, as the inner loop then runs out
        // without setting another.
        ULONG ulNext = cch;
        while (i < cch) {
            ULONG j = i;
            while (j < cch && !IsBreak(pszText[j])) j++;
            ULONG cchWord = j - i;
            if (ulCol + cchWord > cxWidth) {
                if (ulEnd == ulStart && ulCol == 0) {  // a first word longer than the line: cut it
                    // Width 5 cuts "abcdefgh" into pieces of 5 and 3 characters.
                    ulEnd = i + cxWidth;
                    ulNext = ulEnd;
                } else {  // the one blank or tab behind the last word is skipped
                    ulNext = ulEnd < cch && (pszText[ulEnd] == ' ' || pszText[ulEnd] == '\t') ? ulEnd + 1 : ulEnd;
                }
                break;
            }
            ulCol += cchWord;
            i = j;
            // The end moves only behind a word, so blanks at the end of a line do not count in its
            // length.
            if (cchWord) ulEnd = j;
            if (i >= cch) {
                ulNext = cch;
                break;
            }
            CHAR ch = pszText[i];
            if (ch == '\r' || ch == '\n') {  // a line break in the text ends the line
                i++;
                if (ch == '\r' && i < cch && pszText[i] == '\n') i++;
                ulNext = i;
                break;
            }
            // A tab leads to the next multiple of 8: column 3 becomes 8, and 8 becomes 16.
            ulCol = ch == '\t' ? (ulCol / 8 + 1) * 8 : ulCol + 1;
            i++;
        }
        if (pulStart) pulStart[ulLines] = ulStart;
        if (pulLength) pulLength[ulLines] = ulEnd - ulStart;
        ulLines++;
        ulPos = ulNext;
    }
    return ulLines;
}

ULONG TwDefWindowProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return 0;
    switch (msg) {
    case TM_CREATE:
        pwin->bAttr = TWA_FRAME;
        pwin->bAttrHilite = TWA_FRAME;
        // An entry field also starts with this buffer, room for cx characters, until
        // TM_SETTEXTLIMIT replaces it.
        AllocText(pwin, static_cast<ULONG>(pwin->cx) + 1);
        return 0;
    case TM_PAINT:
        if (hwnd == HWND_SCREEN) {
            pwin->fValid = 1;
            return 0;
        }
        PaintFrame(hwnd, pwin);
        return 0;
    case TM_DESTROY:
        FreeText(pwin);
        return 0;
    case TM_CLOSE:
        TwDismissDlg(hwnd, 2);
        return 0;
    case TM_COMMAND:
        TwDismissDlg(hwnd, mp1 & 0xFFFF);
        return 0;
    case TM_CHAR:
        return DefChar(hwnd, pwin, mp1, mp2);
    case TM_SETFOCUS:
        return DefSetFocus(hwnd, pwin, mp2);
    default:
        return 0;
    }
}

ULONG TwStaticProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return 0;
    switch (msg) {
    case TM_CREATE:
        if (!(pwin->flStyle & TSS_WORDBREAK)) break;
        pwin->bAttr = TWA_FRAME;
        pwin->bAttrHilite = TWA_FRAME;
        AllocText(pwin, static_cast<ULONG>(pwin->cx) * pwin->cy + 1);
        return 0;
    case TM_PAINT:
        PaintStatic(hwnd, pwin);
        return 0;
    case TM_CHAR:
        return TwSendMsg(pwin->hwndParent, TM_CHAR, mp1, mp2);
    default:
        break;
    }
    return TwDefWindowProc(hwnd, msg, mp1, mp2);
}

ULONG TwButtonProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return 0;
    switch (msg) {
    case TM_PAINT:
        PaintButton(hwnd, pwin);
        return 0;
    case TM_CHAR:
        // Enter becomes a command with the button's id, which the default procedure turns into the
        // dialog's result.
        if ((TWCHARFLAGS(mp1) & KC_VIRTUALKEY) && TWCHARVKEY(mp2) == VK_ENTER)
            return TwSendMsg(pwin->hwndOwner, TM_COMMAND, pwin->ulId & 0xFFFF, 1);
        return TwSendMsg(pwin->hwndOwner, TM_CHAR, mp1, mp2);
    case TM_DESTROY:
        FreeText(pwin);
        return 0;
    default:
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

ULONG TwEntryProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    PTWIN pwin = TwFindWindow(hwnd);
    if (!pwin) return 0;
    switch (msg) {
    case TM_CREATE:
        pwin->ulScroll = 0;
        pwin->ulCursor = 0;
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    case TM_SETTEXTLIMIT: {
        ULONG ulLimit = mp1 & 0xFFFF;
        // The new buffer comes first, so on failure the field keeps its old text and limit. Its
        // zeroed bytes terminate the copy: limit 8 takes 9 bytes and cuts 12 characters to 8.
        PSZ pszNew = static_cast<PSZ>(calloc(ulLimit + 1, 1));
        if (!pszNew) return 0;
        ULONG cch = TwTextLength(pwin);
        if (cch > ulLimit) cch = ulLimit;
        if (cch) memcpy(pszNew, pwin->pszText, cch);
        TwReleaseText(pwin);
        pwin->pszText = pszNew;
        pwin->cbText = ulLimit + 1;
        pwin->ulScroll = 0;
        pwin->ulCursor = 0;
        return 1;
    }
    case TM_PAINT:
        PaintEntry(hwnd, pwin);
        return 0;
    case TM_SETFOCUS:
        TwSendMsg(pwin->hwndOwner, TM_CONTROL, (pwin->ulId & 0xFFFF) | ((mp2 == 1 ? TN_SETFOCUS : TN_KILLFOCUS) << 16),
                  hwnd);
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    case TM_CHAR:
        if (pwin->flStyle & TES_READONLY) return TwSendMsg(pwin->hwndParent, TM_CHAR, mp1, mp2);
        // Tested before KC_CHAR, because Backspace carries both flags and the character 0x08,
        // which would otherwise be typed into the text.
        if (TWCHARFLAGS(mp1) & KC_VIRTUALKEY) return EntryVirtualKey(hwnd, pwin, mp1, mp2);
        if (TWCHARFLAGS(mp1) & KC_CHAR) {
            EntryTyped(hwnd, pwin, mp2);
            return 1;
        }
        return TwSendMsg(pwin->hwndParent, TM_CHAR, mp1, mp2);
    case TM_DESTROY:
        FreeText(pwin);
        return 0;
    default:
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
