// Vio: the video services over the console's cell buffer.
#include <algorithm>

#include "kv/trace.h"
#include "os2/errors.h"
#include "os2/vio.h"
#include "vio/console_state.h"

namespace {

using kv::console::kColumns;
using kv::console::kRows;
using kv::console::detail::Console;

// Writes count cells from (row, column) on, wrapping into the next rows and
// stopping at the end of the screen; put(console, cellIndex, i).
template <typename F>
void WriteRun(int row, int column, int count, F&& put) {
    // The block below holds one lock over the whole run, so put is called with c.mutex already
    // held and the run cannot be mixed with another caller that takes it.
    Console& c = kv::console::detail::Get();
    {
        std::lock_guard lock(c.mutex);
        // Cells are numbered row by row. On a screen 80 columns wide, row 2 and column 5 would
        // give index 165.
        int start = row * kColumns + column;
        // Clipping is silent: on a screen of 2000 cells, a start of 1990 with count 20 gives an
        // end of 2000, so ten cells are written and the caller is not told of the rest.
        int end = std::min(start + count, kColumns * kRows);
        for (int index = start; index < end; ++index) put(c, index, index - start);
        // The backend hears once per run and not once per cell, and not at all when count is 0.
        // There may be no backend.
        if (end > start && c.backend) c.backend->Changed();
    }
}

// The arguments are unsigned, so upper bounds suffice. The row is tested first, so a position
// wrong in both gives ERROR_VIO_ROW. The callers rely on NO_ERROR being zero when they test the
// result in an if.
APIRET16 CheckPosition(USHORT usRow, USHORT usColumn) {
    if (usRow >= kRows) return ERROR_VIO_ROW;
    if (usColumn >= kColumns) return ERROR_VIO_COL;
    return NO_ERROR;
}

}  // namespace

extern "C" {

// The answer comes from compile-time constants, so no lock is taken. The caller must set cb before
// the call.
APIRET16 APIENTRY VioGetMode(PVIOMODEINFO pvioModeInfo, HVIO hvio) {
    KV_TRACE(Vio, "VioGetMode(%p, %u)", static_cast<void*>(pvioModeInfo), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pvioModeInfo) return ERROR_VIO_PTR;
    // A buffer shorter than the whole structure is refused and not partly filled. A longer one is
    // accepted, and cb then tells how many bytes count.
    if (pvioModeInfo->cb < sizeof(VIOMODEINFO)) return ERROR_VIO_INVALID_LENGTH;
    pvioModeInfo->cb = sizeof(VIOMODEINFO);
    pvioModeInfo->fbType = VGMT_OTHER;
    pvioModeInfo->color = 4;
    pvioModeInfo->col = kColumns;
    pvioModeInfo->row = kRows;
    // The pixel sizes are derived from a cell of 9 by 16: 80 columns and 25 rows would give 720 by
    // 400.
    pvioModeInfo->hres = kColumns * 9;
    pvioModeInfo->vres = kRows * 16;
    return NO_ERROR;
}

// The four fields are copied under the lock, so they come from one state and not from the middle
// of a VioSetCurType on another thread.
APIRET16 APIENTRY VioGetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio) {
    KV_TRACE(Vio, "VioGetCurType(%p, %u)", static_cast<void*>(pvioCursorInfo), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pvioCursorInfo) return ERROR_VIO_PTR;
    Console& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    pvioCursorInfo->yStart = c.cursor.yStart;
    pvioCursorInfo->cEnd = c.cursor.cEnd;
    pvioCursorInfo->cx = c.cursor.cx;
    pvioCursorInfo->attr = c.cursor.attr;
    return NO_ERROR;
}

// The values are stored as given, without a range check. The cursor's row and column stay as they
// are.
APIRET16 APIENTRY VioSetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio) {
    KV_TRACE(Vio, "VioSetCurType(%p, %u)", static_cast<void*>(pvioCursorInfo), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pvioCursorInfo) return ERROR_VIO_PTR;
    Console& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    c.cursor.yStart = pvioCursorInfo->yStart;
    c.cursor.cEnd = pvioCursorInfo->cEnd;
    c.cursor.cx = pvioCursorInfo->cx;
    c.cursor.attr = pvioCursorInfo->attr;
    // The flag tells a change of the cursor from a change of the cells. It is set before Changed,
    // under the same lock.
    c.cursorDirty = true;
    if (c.backend) c.backend->Changed();
    return NO_ERROR;
}

// Both pointers are required; if one is null, neither is written.
APIRET16 APIENTRY VioGetCurPos(PUSHORT pusRow, PUSHORT pusColumn, HVIO hvio) {
    KV_TRACE(Vio, "VioGetCurPos(%p, %p, %u)", static_cast<void*>(pusRow), static_cast<void*>(pusColumn), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pusRow || !pusColumn) return ERROR_VIO_PTR;
    Console& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    *pusRow = static_cast<USHORT>(c.cursor.row);
    *pusColumn = static_cast<USHORT>(c.cursor.column);
    return NO_ERROR;
}

// A position off the screen is refused and not clipped, and the cursor then stays where it was.
APIRET16 APIENTRY VioSetCurPos(USHORT usRow, USHORT usColumn, HVIO hvio) {
    KV_TRACE(Vio, "VioSetCurPos(%u, %u, %u)", usRow, usColumn, hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (APIRET16 rc = CheckPosition(usRow, usColumn)) return rc;
    Console& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    c.cursor.row = usRow;
    c.cursor.column = usColumn;
    c.cursorDirty = true;
    if (c.backend) c.backend->Changed();
    return NO_ERROR;
}

// Moves a rectangle up by cbLines rows and fills the rows that come free with pCell, a character
// byte followed by an attribute byte. With rows 2 to 6 and cbLines 2, rows 2 to 4 take the
// contents of rows 4 to 6, and rows 5 and 6 are filled.
APIRET16 APIENTRY VioScrollUp(USHORT usTopRow, USHORT usLeftCol, USHORT usBotRow, USHORT usRightCol,
                              USHORT cbLines, PBYTE pCell, HVIO hvio) {
    KV_TRACE(Vio, "VioScrollUp(%u, %u, %u, %u, %u, %p, %u)", usTopRow, usLeftCol, usBotRow, usRightCol, cbLines,
             static_cast<void*>(pCell), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pCell) return ERROR_VIO_PTR;
    if (APIRET16 rc = CheckPosition(usTopRow, usLeftCol)) return rc;
    // The top left corner must lie on the screen, but the bottom right one is pulled in, so a
    // caller may pass 65535 to mean the last row or column.
    int bottom = std::min<int>(usBotRow, kRows - 1);
    int right = std::min<int>(usRightCol, kColumns - 1);
    // A rectangle with its corners reversed is empty, which counts as success.
    if (bottom < usTopRow || right < usLeftCol) return NO_ERROR;
    int height = bottom - usTopRow + 1;
    // A cbLines as large as the height or larger clears the rectangle, because no source row is
    // left inside it.
    int lines = std::min<int>(cbLines, height);
    Console& c = kv::console::detail::Get();
    std::lock_guard lock(c.mutex);
    // Rows go from top to bottom because the source lies below the target. In the other order a
    // row would be overwritten before it is read.
    for (int row = usTopRow; row <= bottom; ++row) {
        int from = row + lines;
        for (int column = usLeftCol; column <= right; ++column) {
            int index = row * kColumns + column;
            if (from <= bottom) {
                const auto& src = c.cells[from * kColumns + column];
                kv::console::detail::Put(c, index, src.ch, src.attr);
            } else {
                kv::console::detail::Put(c, index, pCell[0], pCell[1]);
            }
        }
    }
    if (c.backend) c.backend->Changed();
    return NO_ERROR;
}

// cb alone sets the length: no terminator is looked for, and a zero byte is written like another
// character. No attribute is passed on.
APIRET16 APIENTRY VioWrtCharStr(PCH pchStr, USHORT cb, USHORT usRow, USHORT usColumn, HVIO hvio) {
    KV_TRACE(Vio, "VioWrtCharStr(%p, %u, %u, %u, %u)", static_cast<void*>(pchStr), cb, usRow, usColumn, hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pchStr) return ERROR_VIO_PTR;
    if (APIRET16 rc = CheckPosition(usRow, usColumn)) return rc;
    WriteRun(usRow, usColumn, cb, [&](Console& c, int index, int i) {
        // The cast keeps codes from 0x80 up positive where char is signed.
        kv::console::detail::PutChar(c, index, static_cast<unsigned char>(pchStr[i]));
    });
    return NO_ERROR;
}

APIRET16 APIENTRY VioWrtCharStrAtt(PCH pchStr, USHORT cb, USHORT usRow, USHORT usColumn, PBYTE pAttr,
                                   HVIO hvio) {
    KV_TRACE(Vio, "VioWrtCharStrAtt(%p, %u, %u, %u, %p, %u)", static_cast<void*>(pchStr), cb, usRow, usColumn,
             static_cast<void*>(pAttr), hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pchStr || !pAttr) return ERROR_VIO_PTR;
    if (APIRET16 rc = CheckPosition(usRow, usColumn)) return rc;
    // One attribute byte serves the whole string, unlike the characters, which are read one by
    // one.
    unsigned char attr = *pAttr;
    WriteRun(usRow, usColumn, cb, [&](Console& c, int index, int i) {
        kv::console::detail::Put(c, index, static_cast<unsigned char>(pchStr[i]), attr);
    });
    return NO_ERROR;
}

// pCell points to two bytes, the character and then its attribute. Both are read once before the
// run and repeated usTimes times.
APIRET16 APIENTRY VioWrtNCell(PBYTE pCell, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio) {
    KV_TRACE(Vio, "VioWrtNCell(%p, %u, %u, %u, %u)", static_cast<void*>(pCell), usTimes, usRow, usColumn, hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pCell) return ERROR_VIO_PTR;
    if (APIRET16 rc = CheckPosition(usRow, usColumn)) return rc;
    unsigned char ch = pCell[0];
    unsigned char attr = pCell[1];
    WriteRun(usRow, usColumn, usTimes,
             [&](Console& c, int index, int) { kv::console::detail::Put(c, index, ch, attr); });
    return NO_ERROR;
}

// Repeats one character as VioWrtNCell does, but goes through PutChar, so the caller supplies no
// attribute.
APIRET16 APIENTRY VioWrtNChar(PCH pchChar, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio) {
    KV_TRACE(Vio, "VioWrtNChar(%p, %u, %u, %u, %u)", static_cast<void*>(pchChar), usTimes, usRow, usColumn, hvio);
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    if (!pchChar) return ERROR_VIO_PTR;
    if (APIRET16 rc = CheckPosition(usRow, usColumn)) return rc;
    unsigned char ch = static_cast<unsigned char>(*pchChar);
    WriteRun(usRow, usColumn, usTimes,
             [&](Console& c, int index, int) { kv::console::detail::PutChar(c, index, ch); });
    return NO_ERROR;
}

}  // extern "C"
