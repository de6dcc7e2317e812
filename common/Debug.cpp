// The debug dialog (1015) and the debug view of a class library: the trace
// channel's mask and the object runtime's three levels, changed while the
// shell runs. The levels take effect when the dialog closes, the mask as
// soon as its field loses the focus.
#include "Debug.h"

#include <cstdio>
#include <cstdlib>

#include "Printf.h"
#include "os2/som.h"

namespace {

constexpr const char* kComponent = "Korvid";
constexpr LONG kcchMask = 8;  // the mask's field: eight hexadecimal digits

// The legend of the mask's bits, one line each.
const char* const kLegend[] = {D_LEGEND_SOM, D_LEGEND_SWT, D_LEGEND_CRT};

// The radio groups: the first button ("0") and the place in the result word.
struct LevelGroup {
    ULONG idFirst;
    ULONG ulShift;
};
const LevelGroup kGroups[] = {
    {ID_DBG_TRACE0, DBG_TRACE_SHIFT},
    {ID_DBG_WARN0, DBG_WARN_SHIFT},
    {ID_DBG_ASSERT0, DBG_ASSERT_SHIFT},
};
constexpr ULONG kButtonsPerGroup = 3;

// The dialog's traces appear whenever the mask is not 0.
void Trace(PCSZ pszPlace, PCSZ pszText) {
    pmprintf(ulDebugMask != 0 ? "%s| %s => %s\n" : pszNoTrace, kComponent, pszPlace, pszText);
}

void TraceHex(PCSZ pszPlace, PCSZ pszText, ULONG ulValue) {
    pmprintf(ulDebugMask != 0 ? "%s| %s => %s: 0x%X\n" : pszNoTrace, kComponent, pszPlace, pszText,
             static_cast<unsigned>(ulValue));
}

ULONG LevelBits(int iLevel, ULONG ulShift) { return (static_cast<ULONG>(iLevel) & DBG_LEVEL_MASK) << ulShift; }

int LevelOf(ULONG ulWord, ULONG ulShift) { return static_cast<int>((ulWord >> ulShift) & DBG_LEVEL_MASK); }

void ShowMask(HWND hwnd) {
    CHAR szMask[kcchMask + 1];
    std::snprintf(szMask, sizeof szMask, "%x", static_cast<unsigned>(ulDebugMask));
    WinSetDlgItemText(hwnd, ID_DBG_MASK, szMask);
}

// The field's text read as a hexadecimal number. A text that does not
// start with a hexadecimal digit (an empty one too) leaves the mask as it
// is and shows it again.
void TakeMask(HWND hwnd) {
    CHAR szMask[kcchMask + 1] = "";
    if (WinQueryDlgItemTextLength(hwnd, ID_DBG_MASK) > 0)
        WinQueryDlgItemText(hwnd, ID_DBG_MASK, sizeof szMask, szMask);
    char* pszEnd = nullptr;
    unsigned long ulValue = std::strtoul(szMask, &pszEnd, 16);
    if (pszEnd == szMask) {
        Trace("DbgDlgProc", "no hexadecimal mask");
        ShowMask(hwnd);
        return;
    }
    ulDebugMask = static_cast<ULONG>(ulValue);
    TraceHex("DbgDlgProc", "ulDebugMask", ulDebugMask);
}

void InitDialog(HWND hwnd) {
    ULONG ulWord = LevelBits(SOM_TraceLevel, DBG_TRACE_SHIFT) | LevelBits(SOM_WarnLevel, DBG_WARN_SHIFT) |
                   LevelBits(SOM_AssertLevel, DBG_ASSERT_SHIFT);
    WinSetWindowULong(hwnd, QWL_USER, ulWord);
    for (const LevelGroup& g : kGroups) {
        ULONG ulLevel = static_cast<ULONG>(LevelOf(ulWord, g.ulShift));
        if (ulLevel < kButtonsPerGroup) WinCheckButton(hwnd, g.idFirst + ulLevel, 1);
    }
    WinSendDlgItemMsg(hwnd, ID_DBG_MASK, EM_SETTEXTLIMIT, MPFROMSHORT(kcchMask), nullptr);
    ShowMask(hwnd);
    for (const char* pszLine : kLegend) {
        CHAR szLine[64];
        std::snprintf(szLine, sizeof szLine, "%s\n", pszLine);
        WinSendDlgItemMsg(hwnd, ID_DBG_LEGEND, MLM_INSERT, szLine, nullptr);
    }
    WinSendDlgItemMsg(hwnd, ID_DBG_LEGEND, MLM_SETREADONLY, MPFROMLONG(TRUE), nullptr);
    TraceHex("DbgDlgProc", "WM_INITDLG", ulWord);
}

// A radio button: its group's two bits become its number.
void Choose(HWND hwnd, ULONG id) {
    for (const LevelGroup& g : kGroups) {
        if (id < g.idFirst || id >= g.idFirst + kButtonsPerGroup) continue;
        ULONG ulWord = WinQueryWindowULong(hwnd, QWL_USER);
        ulWord = (ulWord & ~(DBG_LEVEL_MASK << g.ulShift)) | ((id - g.idFirst) << g.ulShift);
        WinSetWindowULong(hwnd, QWL_USER, ulWord);
        return;
    }
}

}  // namespace

MRESULT EXPENTRY DbgDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: InitDialog(hwnd); return MRFROMLONG(FALSE);
    case WM_CONTROL: {
        ULONG id = SHORT1FROMMP(mp1);
        USHORT usCode = SHORT2FROMMP(mp1);
        if (id == ID_DBG_MASK) {
            if (usCode == EN_KILLFOCUS) TakeMask(hwnd);
        } else if (usCode == BN_CLICKED) {
            Choose(hwnd, id);
        }
        return nullptr;
    }
    // Every way out (Enter, Escape, the close mark) ends the dialog with the
    // result word: a command's own number would read as levels.
    case WM_COMMAND:
    case WM_CLOSE: WinDismissDlg(hwnd, WinQueryWindowULong(hwnd, QWL_USER)); return nullptr;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void DebugView(HMODULE hmodDlg) {
    SOMOutCharRoutine = myReplacementForSOMOutChar;
    ULONG ulResult = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DbgDlgProc, hmodDlg, DLG_DEBUG, nullptr);
    if (ulResult == DID_ERROR) {
        Trace("DebugView", "dialog not loaded");
        return;
    }
    SOM_TraceLevel = LevelOf(ulResult, DBG_TRACE_SHIFT);
    SOM_WarnLevel = LevelOf(ulResult, DBG_WARN_SHIFT);
    SOM_AssertLevel = LevelOf(ulResult, DBG_ASSERT_SHIFT);
    Trace("DebugView", "Trace level modified");
}
