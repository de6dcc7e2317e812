// The installer's dialogs, its message box and the making of directories.
// See Setup.h.
#include <cstdio>
#include <cstring>

#include "Setup.h"
#include "os2/dosfile.h"
#include "os2/dosnls.h"
#include "os2/errors.h"

namespace {

// Fills a combination box with the directory choices and sets its text.
void FillChoices(HWND hwnd, ULONG idBox, const PATHCHOICES* pChoices, PCSZ pszText) {
    WinSendDlgItemMsg(hwnd, idBox, EM_SETTEXTLIMIT, MPFROMSHORT(CCH_PATHFIELD - 1), nullptr);
    for (USHORT i = 0; i < pChoices->cChoices; ++i)
        WinSendDlgItemMsg(hwnd, idBox, LM_INSERTITEM, MPFROMSHORT(LIT_END), pChoices->apszChoice[i]);
    WinSetDlgItemText(hwnd, idBox, pszText);
}

// What CheckConfig puts into the paths dialog at its start.
void CheckConfig(HWND hwnd) {
    static PATHCHOICES dllChoices;
    static PATHCHOICES helpChoices;
    QueryPathChoices(&dllChoices, &helpChoices);
    FillChoices(hwnd, ID_DLLPATH, &dllChoices, szFilePath[0]);
    FillChoices(hwnd, ID_HLPPATH, &helpChoices, szFilePath[1]);
    WinSendDlgItemMsg(hwnd, ID_EXEPATH, EM_SETTEXTLIMIT, MPFROMSHORT(CCH_PATHFIELD - 1), nullptr);
    if (szFilePath[2][0]) WinSetDlgItemText(hwnd, ID_EXEPATH, szFilePath[2]);
}

}  // namespace

MRESULT EXPENTRY DLG_OPTIONSMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        WinSendDlgItemMsg(hwnd, ID_SOURCE, EM_SETTEXTLIMIT, MPFROMSHORT(CCH_SOURCEFIELD - 1), nullptr);
        WinSetDlgItemText(hwnd, ID_SOURCE, szInstalPath);
        char szDrive[3] = {szSystemDrive[0], ':', '\0'};
        WinSetDlgItemText(hwnd, ID_OS2DISK, szDrive);
        return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
            char szField[CCH_SOURCEFIELD] = "";
            WinQueryDlgItemText(hwnd, ID_SOURCE, sizeof szField, szField);
            size_t cch = strlen(szField);
            if (cch == 0 || szField[cch - 1] != '\\')
                snprintf(szInstalPath, sizeof szInstalPath, "%s\\", szField);
            else
                SetupCopy(szInstalPath, sizeof szInstalPath, szField);
            WinDismissDlg(hwnd, WinQueryButtonCheckstate(hwnd, ID_AVELIN) ? 2 : 1);
            return nullptr;
        }
        case DID_CANCEL: WinDismissDlg(hwnd, 0); return nullptr;
        default: return nullptr;
        }
    case WM_CLOSE: WinDismissDlg(hwnd, 2); return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY DLG_PATHSMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: CheckConfig(hwnd); return MRFROMLONG(FALSE);
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
            WinQueryDlgItemText(hwnd, ID_DLLPATH, sizeof szFilePath[0], szFilePath[0]);
            WinQueryDlgItemText(hwnd, ID_HLPPATH, sizeof szFilePath[1], szFilePath[1]);
            WinQueryDlgItemText(hwnd, ID_EXEPATH, sizeof szFilePath[2], szFilePath[2]);
            WinDismissDlg(hwnd, 1);
            return nullptr;
        case DID_CANCEL: WinDismissDlg(hwnd, 2); return nullptr;
        default: return nullptr;
        }
    case WM_CLOSE: WinDismissDlg(hwnd, 2); return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY DLG_CONFIGMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: WinSetDlgItemText(hwnd, ID_CHANGES, pszOldConfig ? pszOldConfig : ""); return MRFROMLONG(FALSE);
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: WinDismissDlg(hwnd, 1); return nullptr;
        case DID_CANCEL: WinDismissDlg(hwnd, 2); return nullptr;
        default: return nullptr;
        }
    case WM_CLOSE: WinDismissDlg(hwnd, 2); return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY DLG_ABOUTMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK || SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, DID_OK);
        return nullptr;
    case WM_CLOSE: WinDismissDlg(hwnd, 2); return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

// The disk prompt: string 13 with the source's drive letter for %1.
MRESULT EXPENTRY DLG_DISKMsgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        char szFormat[CCH_SETUPTEXT];
        LoadText(IDS_INSERTDISK, szFormat, sizeof szFormat);
        char szDrive[2] = {szInstalPath[0], '\0'};
        PCHAR apchInsert[1] = {szDrive};
        char szText[CCH_DISKPROMPT];
        ULONG cchText = 0;
        APIRET rc = DosInsertMessage(apchInsert, 1, szFormat, static_cast<ULONG>(strlen(szFormat)), szText,
                                     sizeof szText - 1, &cchText);
        if (rc != NO_ERROR && rc != ERROR_MR_MSG_TOO_LONG) cchText = 0;
        if (cchText > sizeof szText - 1) cchText = sizeof szText - 1;
        szText[cchText] = '\0';
        WinSetDlgItemText(hwnd, ID_DISKTEXT, szText);
        return MRFROMLONG(FALSE);
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: WinDismissDlg(hwnd, 1); return nullptr;
        case DID_CANCEL: WinDismissDlg(hwnd, 2); return nullptr;
        default: return nullptr;
        }
    case WM_CLOSE: WinDismissDlg(hwnd, 2); return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

ULONG ErrBox(HWND hwnd, MPARAM mpErrCode, ULONG usDialogStyle) {
    char szText[CCH_ERRTEXT];
    char szTitle[CCH_SETUPTEXT];
    LoadText(HIUSHORT(LONGFROMMP(mpErrCode)), szText, sizeof szText);
    LoadText(IDS_APPNAME, szTitle, sizeof szTitle);
    ULONG ulIcon = usDialogStyle & 0x00F0;
    if (ulIcon == MB_ICONQUESTION || ulIcon == MB_ICONEXCLAMATION || ulIcon == MB_ICONASTERISK)
        WinAlarm(HWND_DESKTOP, WA_NOTE);
    else if (ulIcon == MB_ICONHAND)
        WinAlarm(HWND_DESKTOP, WA_ERROR);
    return WinMessageBox(HWND_DESKTOP, hwnd, szText, szTitle, 0, usDialogStyle);
}

BOOL TestOrCreate(PCSZ pszPath) {
    if (!pszPath || !pszPath[0] || pszPath[1] != ':') return FALSE;
    FILESTATUS3 fs{};
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) == NO_ERROR) return TRUE;
    char szParent[CCH_SETUPPATH];
    SetupCopy(szParent, sizeof szParent, pszPath);
    if (strlen(pszPath) >= sizeof szParent) return FALSE;
    char* pchCut = strrchr(szParent, '\\');
    char* pchColon = strrchr(szParent, ':');
    if (!pchCut || (pchColon && pchColon > pchCut)) pchCut = pchColon;
    if (pchCut && pchCut - szParent > 2) {
        *pchCut = '\0';
        if (!TestOrCreate(szParent)) return FALSE;
    }
    return DosCreateDir(pszPath, nullptr) == NO_ERROR;
}
