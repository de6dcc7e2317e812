// The installation: the dialogs in their order, the chain of install steps
// with the unpack and copy workers, and what follows the last file
// (CONFIG.SYS, the classes, the template, the shadows, the start-up command
// file). See Setup.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Setup.h"
#include "os2/dosfile.h"
#include "os2/dosinfo.h"
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "os2/pmwp.h"
#include "os2/prf.h"

const InstalItem InstalList[INSTAL_ROWS] = {
    {0, "KORVID.DLL", 0}, {0, "KORVIDF.DLL", 0}, {1, "KORVID.HLP", 0}, {2, "KORVID.INF", 0},
    {2, "MARLO.EXE", 0},  {2, "README.CMD", 0},  {2, "AVELIN.EXE", 1},
};

namespace {

const char kszArchive[] = "KORVID";
const char kszArchiveArg[] = "Korvid";
const char kszUnpacker[] = "UNPACK.EXE";

void RecordSettings(void) {
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    PrfWriteProfileString(hiniRecord, szAppName, "DLLPATH", szFilePath[0]);
    PrfWriteProfileString(hiniRecord, szAppName, "HLPPATH", szFilePath[1]);
    PrfWriteProfileString(hiniRecord, szAppName, "EXEPATH", szFilePath[2]);
    PrfWriteProfileString(hiniRecord, szAppName, "PROTSHELL", szProtShell);
}

// Appends one argument for the platform's splitting of an argument string
// (kv/exec.h: blanks separate, quotes group, \" is a quote, every other
// backslash is literal): as it is when it holds no blank, tab or quote, else
// in quotes, each quote as \", the closing quote before the backslashes at
// its end (a backslash before it would make it a literal quote). So a path
// with a blank or a quote stays one argument. FALSE when it does not fit.
BOOL AppendArgument(char* pch, size_t cb, size_t* pcch, PCSZ pszArg) {
    BOOL fQuote = strpbrk(pszArg, " \t\"") != nullptr || !pszArg[0];
    size_t cchArg = strlen(pszArg);
    size_t cchBody = cchArg;
    while (fQuote && cchBody > 0 && pszArg[cchBody - 1] == '\\') --cchBody;
    size_t cch = *pcch;
    BOOL fFits = TRUE;
    auto put = [&](char c) {
        if (cch + 1 >= cb) fFits = FALSE;
        else pch[cch++] = c;
    };
    if (cch > 0) put(' ');
    if (fQuote) put('"');
    for (size_t i = 0; i < cchBody; ++i) {
        if (fQuote && pszArg[i] == '"') put('\\');
        put(pszArg[i]);
    }
    if (fQuote) put('"');
    for (size_t i = cchBody; i < cchArg; ++i) put(pszArg[i]);
    if (fFits) *pcch = cch;
    return fFits;
}

// The unpack worker: UNPACK.EXE <source>Korvid <target directory> /N:<file>.
void APIENTRY InstalThread(ULONG ulRow) {
    DosError(FERR_DISABLEHARDERR);
    const InstalItem* pItem = &InstalList[ulRow];
    char achArg[4 * CCH_SETUPPATH + 32];
    size_t cchName = strlen(kszUnpacker);
    memcpy(achArg, kszUnpacker, cchName + 1);
    char szArchive[CCH_SETUPPATH];
    char szName[CCH_SETUPPATH];
    size_t cchArgs = 0;
    char* pchArgs = achArg + cchName + 1;
    size_t cbArgs = sizeof achArg - cchName - 2;  // room for the two closing zeros
    BOOL fOk = JoinText(szArchive, sizeof szArchive, szInstalPath, kszArchiveArg) &&
               JoinText(szName, sizeof szName, "/N:", pItem->TargetFile) &&
               AppendArgument(pchArgs, cbArgs, &cchArgs, szArchive) &&
               AppendArgument(pchArgs, cbArgs, &cchArgs, szFilePath[pItem->TargetDir]) &&
               AppendArgument(pchArgs, cbArgs, &cchArgs, szName);
    if (fOk) {
        pchArgs[cchArgs] = '\0';
        pchArgs[cchArgs + 1] = '\0';
        char szFailed[CCH_SETUPPATH] = "";
        RESULTCODES res{};
        APIRET rc = DosExecPgm(szFailed, sizeof szFailed, EXEC_SYNC, achArg, nullptr, &res, kszUnpacker);
        fOk = rc == NO_ERROR && res.codeTerminate == TC_EXIT && res.codeResult == 0;
    }
    if (fOk) ++scInstalFile;
    WinPostMsg(hwndMain, WM_INSTALSTEP, nullptr, MPFROMLONG(fOk ? 0 : 1));
}

// The copy worker: the file of the source directory onto the target.
void APIENTRY CopyThread(ULONG ulRow) {
    DosError(FERR_DISABLEHARDERR);
    const InstalItem* pItem = &InstalList[ulRow];
    char szSource[CCH_SETUPPATH];
    char szTarget[CCH_SETUPPATH];
    BOOL fOk = JoinText(szSource, sizeof szSource, szInstalPath, pItem->TargetFile) &&
               TargetOf(pItem, szTarget, sizeof szTarget) && DosCopy(szSource, szTarget, DCPY_EXISTING) == NO_ERROR;
    if (fOk) ++scInstalFile;
    WinPostMsg(hwndMain, WM_INSTALSTEP, nullptr, MPFROMLONG(fOk ? 0 : 1));
}

BOOL StartWorker(PFNTHREAD pfnWorker) {
    TID tid = 0;
    return DosCreateThread(&tid, pfnWorker, static_cast<ULONG>(scInstalFile), CREATE_READY, WORKER_STACK) ==
           NO_ERROR;
}

// A new user takes RUNWORKPLACE of this process's environment into its own
// (the class's default environment), and the users of the template run after
// the restart, on the desktop switcher that CONFIG.SYS names from then on:
// so the template is made with that value, not with the one this machine
// was started with (a user with the old one would never switch desktops).
static void TakeNewWorkplace(void) {
    char szRunWorkplace[CCH_SETUPPATH + 16];
    if (!JoinText(szRunWorkplace, sizeof szRunWorkplace, szFilePath[2], "\\Marlo.Exe")) return;
    setenv("RUNWORKPLACE", szRunWorkplace, 1);
}

// After the last file: CONFIG.SYS, the classes, the template and the shadows.
void FinishInstallation(void) {
    fchZellInst = TRUE;
    TrimConfig();
    BOOL fChanges = TestConfig();
    if (fChanges) {
        if (WinDlgBox(HWND_DESKTOP, hwndFrame, DLG_CONFIGMsgProc, NULLHANDLE, DLG_CONFIG, nullptr) != 1) {
            ErrBox(hwndFrame, ERRMSG(IDS_CONFIGNOTCHANGED), STYLE_INFO);
            return;
        }
        if (ChangeConfig() != 0) {
            ErrBox(hwndFrame, ERRMSG(IDS_CONFIGFAILED), STYLE_ERROR);
            return;
        }
    }
    char szTitle[CCH_USERSNAME];
    LoadText(IDS_USERS, szTitle, sizeof szTitle);
    TakeNewWorkplace();
    BOOL fRegistered = WinRegisterObjectClass("Korvid", "KORVID") && WinRegisterObjectClass("KorvidF", "KORVIDF");
    HOBJECT hTemplate = fRegistered ? WinCreateObject("Korvid", szTitle, "TEMPLATE=YES,NODELETE=YES,NOLINK=YES",
                                                      "<WP_TEMPS>", CO_REPLACEIFEXISTS)
                                    : 0;
    if (!hTemplate) {
        ErrBox(hwndMain, ERRMSG(IDS_REGISTERFAILED), STYLE_INFO);
        return;
    }
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    ULONG ulHandle = hTemplate;
    PrfWriteProfileData(hiniRecord, szAppName, "HANDLE", &ulHandle, sizeof ulHandle);
    TestOrCreate(szFilePath[4]);
    char szSetup[2 * CCH_SETUPPATH + 16];
    ShadowSetup(szSetup, sizeof szSetup, szFilePath[4]);
    WinCreateObject("WPShadow", szTitle, szSetup, "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
    char szCommand[CCH_SETUPPATH + 16];
    snprintf(szCommand, sizeof szCommand, "VIEW %s\\KORVID.INF", szFilePath[2]);
    AppendCommand(szCommand);
    WriteCommandFile();
    ErrBox(hwndMain, ERRMSG(IDS_DONE), STYLE_INFO);
}

}  // namespace

BOOL FileExists(PCSZ pszPath) {
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(pszPath, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return FALSE;
    DosClose(hf);
    return TRUE;
}

BOOL TargetOf(const InstalItem* pItem, char* pszPath, size_t cb) {
    return JoinText(pszPath, cb, szFilePath[pItem->TargetDir], "\\", pItem->TargetFile);
}

void Installation(void) {
    if (aulVersion[0] != 20) {
        ErrBox(hwndMain, ERRMSG(IDS_WRONGVERSION), STYLE_PLAIN);
        return;
    }
    ULONG ulOption = WinDlgBox(HWND_DESKTOP, hwndFrame, DLG_OPTIONSMsgProc, NULLHANDLE, DLG_OPTIONS, nullptr);
    if (ulOption == 0 || ulOption > 2) {  // "Abbruch", or the dialog could not be made
        ErrBox(hwndMain, ERRMSG(IDS_CANCELLED), STYLE_INFO);
        return;
    }
    sDriverType = static_cast<SHORT>(ulOption - 1);
    if (ExtractConfig() == CFG_INSTALLED_DIFFERS && sDriverType == 1) {
        ErrBox(hwndFrame, ERRMSG(IDS_NOREINSTALL), STYLE_ERROR);
        return;
    }
    if (fchZellInst && !Deinstall()) {
        ErrBox(hwndMain, ERRMSG(IDS_CANCELLED), STYLE_INFO);
        return;
    }
    if (WinDlgBox(HWND_DESKTOP, hwndFrame, DLG_PATHSMsgProc, NULLHANDLE, DLG_PATHS, nullptr) != 1 ||
        !TestOrCreate(szFilePath[2])) {
        ErrBox(hwndMain, ERRMSG(IDS_CANCELLED), STYLE_INFO);
        return;
    }
    char szUsers[CCH_USERSNAME];
    LoadText(IDS_USERS, szUsers, sizeof szUsers);
    if (!JoinText(szFilePath[4], sizeof szFilePath[4], szFilePath[2], "\\", szUsers)) {
        ErrBox(hwndMain, ERRMSG(IDS_CANCELLED), STYLE_INFO);
        return;
    }
    RecordSettings();
    if (scInstalFile >= INSTAL_ROWS) scInstalFile = 0;
    EnableMenuItem(MI_DEINSTALL, TRUE);
    WinSendMsg(hwndMain, WM_INSTALSTEP, nullptr, MPFROMLONG(0));
}

void InstalStep(MPARAM mp2) {
    if (LONGFROMMP(mp2) == 1 && ErrBox(hwndMain, ERRMSG(IDS_FILEFAILED), STYLE_RETRY) != MBID_RETRY) return;
    while (scInstalFile < INSTAL_ROWS) {
        const InstalItem* pItem = &InstalList[scInstalFile];
        char szTarget[CCH_SETUPPATH];
        BOOL fTarget = TargetOf(pItem, szTarget, sizeof szTarget);
        BOOL fNeeded = pItem->Mode == static_cast<USHORT>(sDriverType) || (pItem->Mode == 0 && !(fTarget && FileExists(szTarget)));
        if (!fNeeded) {
            ++scInstalFile;
            continue;
        }
        char szSource[CCH_SETUPPATH];
        PFNTHREAD pfnWorker = InstalThread;
        if (!(JoinText(szSource, sizeof szSource, szInstalPath, kszArchive) && FileExists(szSource))) {
            if (JoinText(szSource, sizeof szSource, szInstalPath, pItem->TargetFile) && FileExists(szSource)) {
                pfnWorker = CopyThread;
            } else if (WinDlgBox(HWND_DESKTOP, hwndFrame, DLG_DISKMsgProc, NULLHANDLE, DLG_DISK, nullptr) != 1) {
                ErrBox(hwndMain, ERRMSG(IDS_CANCELLED), STYLE_INFO);
                return;
            }
        }
        if (!StartWorker(pfnWorker)) WinPostMsg(hwndMain, WM_INSTALSTEP, nullptr, MPFROMLONG(1));
        return;
    }
    FinishInstallation();
}
