// The installer's program start and main window: the README viewer, the
// menu, the help instance and the recorded settings. See Setup.h.
#include "Setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2/dosfile.h"
#include "os2/dosinfo.h"
#include "os2/dosnls.h"
#include "os2/dossys.h"
#include "os2/errors.h"
#include "os2/pmhelp.h"
#include "os2/prf.h"

char szInstalPath[CCH_SETUPPATH];
ULONG aulVersion[2];
SHORT scInstalFile;
HWND hwndMain;
HWND hwndFrame;
HWND hwndHelpInstance;
HWND hwndReadme;
HAB habMain;
HINI hiniRecord = HINI_USERPROFILE;

namespace {

const char kszClassName[] = "ZELLSETUP";
const char kszHelpLibrary[] = "ZELLSETUP.HLP";
const char kszFont[] = "11.System VIO";

void SetupHelpInstance(HAB hab) {
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    HELPINIT hi{};
    hi.cb = sizeof hi;
    hi.phtHelpTable = HELPTABLE_RESOURCE(HELP_TABLE);
    hi.hmodHelpTableModule = NULLHANDLE;
    hi.pszHelpWindowTitle = szAppName;
    hi.fShowPanelId = CMIC_HIDE_PANEL_ID;
    hi.pszHelpLibraryName = const_cast<PSZ>(kszHelpLibrary);
    hwndHelpInstance = WinCreateHelpInstance(hab, &hi);
    if (!hwndHelpInstance || hi.ulReturnCode) {
        ErrBox(HWND_DESKTOP, ERRMSG(IDS_NOHELP), STYLE_PLAIN);
        if (hwndHelpInstance) WinDestroyHelpInstance(hwndHelpInstance);
        hwndHelpInstance = NULLHANDLE;
    }
}

void DropHelpInstance(void) {
    if (hwndHelpInstance) WinDestroyHelpInstance(hwndHelpInstance);
    hwndHelpInstance = NULLHANDLE;
}

// A box of the help errors: the text and the title from the string table.
void HelpErrorBox(HWND hwnd, ULONG idText) {
    char szText[CCH_ERRTEXT];
    char szTitle[CCH_SETUPTEXT];
    LoadText(idText, szText, sizeof szText);
    LoadText(IDS_HELPTITLE, szTitle, sizeof szTitle);
    WinMessageBox(HWND_DESKTOP, hwnd, szText, szTitle, 0, MB_OK | MB_MOVEABLE);
}

BOOL CreateReadme(HWND hwnd) {
    hwndReadme = WinCreateWindow(hwnd, WC_MLE, "", WS_VISIBLE | MLS_READONLY | MLS_VSCROLL | MLS_HSCROLL, 0, 0, 0,
                                 0, hwnd, HWND_TOP, ID_README, nullptr, nullptr);
    if (!hwndReadme) return FALSE;
    LONG lBackground = SYSCLR_WINDOW;
    WinSetPresParam(hwndReadme, PP_BACKGROUNDCOLORINDEX, sizeof lBackground, &lBackground);
    WinSetPresParam(hwndReadme, PP_FONTNAMESIZE, sizeof kszFont, const_cast<char*>(kszFont));
    if (!LoadReadme()) ErrBox(hwnd, ERRMSG(IDS_NOREADME), STYLE_PLAIN);
    return TRUE;
}

// Feeds the file to the viewer in blocks of 4096 bytes.
BOOL ImportFile(PCSZ pszFile) {
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(pszFile, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return FALSE;
    static char achBlock[CB_README_BLOCK];
    WinSetWindowText(hwndReadme, "");
    WinSendMsg(hwndReadme, MLM_SETIMPORTEXPORT, achBlock, MPFROMLONG(sizeof achBlock));
    WinSendMsg(hwndReadme, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), nullptr);
    IPT iptAt = 0;
    ULONG cbRead = 0;
    while (DosRead(hf, achBlock, sizeof achBlock, &cbRead) == NO_ERROR && cbRead > 0)
        WinSendMsg(hwndReadme, MLM_IMPORT, &iptAt, MPFROMLONG(cbRead));
    DosClose(hf);
    return TRUE;
}

void ReadRecordedSettings(void) {
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    static const char* const apszKeys[3] = {"DLLPATH", "HLPPATH", "EXEPATH"};
    for (int i = 0; i < 3; ++i) {
        char szValue[CCH_PRFVALUE] = "";
        PrfQueryProfileString(hiniRecord, szAppName, apszKeys[i], "", szValue, sizeof szValue);
        SetupCopy(szFilePath[i], sizeof szFilePath[i], szValue);
    }
    char szValue[CCH_PRFVALUE] = "";
    PrfQueryProfileString(hiniRecord, szAppName, "PROTSHELL", "", szValue, sizeof szValue);
    SetupCopy(szProtShell, sizeof szProtShell, szValue);
    fchZellInst = szProtShell[0] != '\0';
    if (fchZellInst) EnableMenuItem(MI_DEINSTALL, TRUE);
}

}  // namespace

void SetupCopy(char* pszTo, size_t cb, PCSZ pszFrom) {
    if (cb == 0) return;
    size_t cch = pszFrom ? strnlen(pszFrom, cb - 1) : 0;
    if (cch) memcpy(pszTo, pszFrom, cch);
    pszTo[cch] = '\0';
}

BOOL JoinText(char* psz, size_t cb, PCSZ pszA, PCSZ pszB, PCSZ pszC) {
    if (cb == 0) return FALSE;
    int cch = snprintf(psz, cb, "%s%s%s", pszA, pszB, pszC);
    if (cch >= 0 && static_cast<size_t>(cch) < cb) return TRUE;
    psz[0] = '\0';
    return FALSE;
}

void LoadText(ULONG idString, char* psz, LONG cb) {
    if (cb <= 0) return;
    psz[0] = '\0';
    WinLoadString(0, NULLHANDLE, idString, cb, psz);
}

void InitInstaller(PCSZ pszOwnPath) {
    ResetConfigState();
    pszInitFile = nullptr;
    if (pszOwnPath && pszOwnPath[0] && pszOwnPath[1] == ':') {
        char cDrive = pszOwnPath[0];
        if (cDrive >= 'a' && cDrive <= 'z') cDrive = static_cast<char>(cDrive - 'a' + 'A');
        if (cDrive >= 'A' && cDrive <= 'Z') DosSetDefaultDisk(static_cast<ULONG>(cDrive - 'A' + 1));
        SetupCopy(szInstalPath, sizeof szInstalPath, pszOwnPath);
        char* pchSlash = strrchr(szInstalPath, '\\');
        if (pchSlash) *pchSlash = '\0';
        // The root keeps its backslash as a directory ("C:\").
        char szDir[CCH_SETUPPATH];
        if (JoinText(szDir, sizeof szDir, szInstalPath, strlen(szInstalPath) == 2 ? "\\" : "")) DosSetCurrentDir(szDir);
    }
    ULONG ulBootDrive = 3;
    DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ulBootDrive, sizeof ulBootDrive);
    if (ulBootDrive < 1 || ulBootDrive > 26) ulBootDrive = 3;
    snprintf(szSystemDrive, sizeof szSystemDrive, "%c:\\", static_cast<char>('A' + ulBootDrive - 1));
    scInstalFile = 0;
    sDriverType = 3;
    aulVersion[0] = aulVersion[1] = 0;
    DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, aulVersion, sizeof aulVersion);
    OpenRecordProfile();
}

// The installation is the machine's, not a user's: it is recorded in the
// machine's own user profile also when the installer runs on a user's
// desktop (whose profile in use is that user's).
void OpenRecordProfile(void) {
    if (hiniRecord != HINI_USERPROFILE) PrfCloseProfile(hiniRecord);
    hiniRecord = HINI_USERPROFILE;
    char szProfile[CCH_SETUPPATH];
    if (!JoinText(szProfile, sizeof szProfile, szSystemDrive, "OS2\\OS2.INI")) return;
    HINI hini = PrfOpenProfile(habMain, szProfile);
    if (hini) hiniRecord = hini;
}

BOOL LoadReadme(void) {
    COUNTRYCODE cc{};
    COUNTRYINFO ci{};
    ULONG cbActual = 0;
    ULONG ulCountry = 1;
    if (DosQueryCtryInfo(sizeof ci, &cc, &ci, &cbActual) == NO_ERROR) ulCountry = ci.country;
    char szName[16];
    snprintf(szName, sizeof szName, "README.%03lu", static_cast<unsigned long>(ulCountry % 1000));
    return ImportFile(szName) || ImportFile("README.OS2");
}

void EnableMenuItem(USHORT usId, BOOL fEnable) {
    HWND hwndMenu = WinWindowFromID(hwndFrame, FID_MENU);
    if (hwndMenu) WinEnableMenuItem(hwndMenu, usId, fEnable);
}

HWND CreateMainWindow(HAB hab) {
    char szClass[CCH_SETUPTEXT];
    char szTitle[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szClass, sizeof szClass);
    if (!szClass[0]) SetupCopy(szClass, sizeof szClass, kszClassName);
    LoadText(IDS_TITLE, szTitle, sizeof szTitle);
    habMain = hab;
    if (!WinRegisterClass(hab, szClass, WndProc, CS_SIZEREDRAW, 0)) return NULLHANDLE;
    ULONG flCreate = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_ICON | FCF_SIZEBORDER | FCF_MINMAX |
                     FCF_SHELLPOSITION;
    hwndMain = NULLHANDLE;
    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &flCreate, szClass, szTitle, 0, NULLHANDLE, ID_MAIN, &hwndMain);
    if (!hwndFrame) {
        ErrBox(HWND_DESKTOP, ERRMSG(IDS_NOWINDOW), MB_OK | MB_MOVEABLE | MB_WARNING);
        return NULLHANDLE;
    }
    if (!WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER)) {
        ErrBox(HWND_DESKTOP, ERRMSG(IDS_NOPOSITION), MB_OK | MB_MOVEABLE | MB_WARNING);
        WinDestroyWindow(hwndFrame);
        hwndFrame = NULLHANDLE;
        return NULLHANDLE;
    }
    ReadRecordedSettings();
    if (hwndHelpInstance) WinAssociateHelpInstance(hwndHelpInstance, hwndFrame);
    SWCNTRL sw{};
    sw.hwnd = hwndFrame;
    sw.uchVisibility = SWL_VISIBLE;
    sw.fbJump = SWL_JUMPABLE;
    SetupCopy(sw.szSwtitle, sizeof sw.szSwtitle, szTitle);
    WinAddSwitchEntry(&sw);
    return hwndFrame;
}

void DestroyMainWindow(void) {
    DropHelpInstance();
    if (hwndFrame) WinDestroyWindow(hwndFrame);
    hwndFrame = hwndMain = hwndReadme = NULLHANDLE;
    free(pszInitFile);
    pszInitFile = nullptr;
}

MRESULT EXPENTRY WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        SetupHelpInstance(habMain);
        return MRFROMLONG(CreateReadme(hwnd) ? FALSE : TRUE);
    case WM_SIZE:
        if (hwndReadme)
            WinSetWindowPos(hwndReadme, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), SWP_MOVE | SWP_SIZE);
        return nullptr;
    case WM_PAINT: {
        RECTL rcl;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &rcl);
        WinFillRect(hps, &rcl, SYSCLR_WINDOW);
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2) && hwndReadme) WinSetFocus(HWND_DESKTOP, hwndReadme);
        return nullptr;
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case MI_INSTALL: Installation(); break;
        case MI_DEINSTALL: Deinstallation(); break;
        case MI_END: WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr); break;
        case MI_HELPFORHELP:
            if (hwndHelpInstance)
                WinSendMsg(hwndHelpInstance, HM_DISPLAY_HELP, MPFROMSHORT(MI_HELPFORHELP), MPFROMSHORT(HM_RESOURCEID));
            break;
        case MI_ABOUT: WinDlgBox(HWND_DESKTOP, hwndFrame, DLG_ABOUTMsgProc, NULLHANDLE, DLG_ABOUT, nullptr); break;
        default: break;
        }
        return nullptr;
    case WM_HELP:
        if (hwndHelpInstance) {
            switch (SHORT1FROMMP(mp1)) {
            case MI_HELPINDEX: WinSendMsg(hwndHelpInstance, HM_HELP_INDEX, nullptr, nullptr); break;
            case MI_EXTHELP: WinSendMsg(hwndHelpInstance, HM_EXT_HELP, nullptr, nullptr); break;
            case MI_KEYSHELP: WinSendMsg(hwndHelpInstance, HM_KEYS_HELP, nullptr, nullptr); break;
            default: return WinDefWindowProc(hwnd, msg, mp1, mp2);  // through the help table
            }
        }
        return nullptr;
    case HM_QUERY_KEYS_HELP: return MRFROMSHORT(PANEL_KEYS);
    case HM_ERROR:
        if (LONGFROMMP(mp1) == HMERR_NO_MEMORY) {
            HelpErrorBox(hwnd, IDS_HELPDETACHED);
            DropHelpInstance();
        } else {
            HelpErrorBox(hwnd, IDS_HELPERROR);
        }
        return nullptr;
    case WM_INSTALSTEP: InstalStep(mp2); return nullptr;
    case WM_CLOSE:
        DropHelpInstance();
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}
