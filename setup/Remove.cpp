// The removal: the template, the classes, the Workplace Shell and the seven
// files, CONFIG.SYS undone, the recorded settings forgotten; files that stay
// busy are deleted at the next start by the start-up command file. See
// Setup.h.
//
// The machine's protected shell is never ended: on this platform the whole
// machine stops with it (and with it this program, halfway through). So
// CONFIG.SYS is undone before anything is ended, and a file that the
// protected shell runs (AVELIN.EXE while Avelin is the login shell) is left
// for the start-up command file.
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
#include "os2/wpobject.h"

PSZ pszInitFile;

namespace {

const char kszCommandFile[] = "InstUtil.Cmd";
const char kszCommandShadow[] = "Korvid_InstUtil";
const char kszEchoOff[] = "@Echo Off\r\n";

size_t cchInitFile;  // length of pszInitFile

const QSPREC* ProcessOf(const QSHEADER* pHeader, PID pid) {
    const auto* pProc = reinterpret_cast<const QSPREC*>(reinterpret_cast<const char*>(pHeader) + pHeader->offProcesses);
    for (ULONG i = 0; i < pHeader->cProcesses; ++i)
        if (pProc[i].pid == pid) return &pProc[i];
    return nullptr;
}

const QSLREC* ModuleOf(const QSHEADER* pHeader, HMODULE hmte) {
    const auto* pMod = reinterpret_cast<const QSLREC*>(reinterpret_cast<const char*>(pHeader) + pHeader->offModules);
    for (ULONG i = 0; i < pHeader->cModules; ++i)
        if (pMod[i].hmte == hmte) return &pMod[i];
    return nullptr;
}

// A buffer from DosQProcStatus whose counts and offsets lie inside it.
BOOL StatusIsWhole(const QSHEADER* pHeader) {
    ULONG cb = pHeader->cbUsed;
    if (cb > CB_PROCSTATUS || cb < sizeof(QSHEADER)) return FALSE;
    auto fits = [cb](ULONG off, ULONG count, ULONG size) {
        return off <= cb && count <= (cb - off) / size;
    };
    return fits(pHeader->offProcesses, pHeader->cProcesses, sizeof(QSPREC)) &&
           fits(pHeader->offModules, pHeader->cModules, sizeof(QSLREC));
}

// A file name in the command file: no character that the command
// interpreter would read as more than a name (a second command, a
// redirection, a variable, a line end).
BOOL SafeForCommand(PCSZ psz) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p)
        if (*p < 0x20 || strchr("\"%&|<>^", *p)) return FALSE;
    return TRUE;
}

// Deletes with retries while the file is busy: the last result.
APIRET DeleteWithRetries(PCSZ pszPath) {
    APIRET rc = DosDelete(pszPath);
    for (int cTries = 1; rc >= 4 && cTries < DELETE_TRIES; ++cTries) {
        DosSleep(DELETE_PAUSE_MS);
        rc = DosDelete(pszPath);
    }
    return rc;
}

BOOL ConfirmRemoval(void) { return ErrBox(hwndMain, ERRMSG(IDS_CONFIRMREMOVAL), STYLE_CONFIRM) == MBID_OK; }

// The object of a handle of the profile in use, when it is a template of
// the user object class.
BOOL IsUserTemplate(HOBJECT hObject) {
    if (!hObject) return FALSE;
    SOMClass* pClass = _WPObject;
    WPObject* pObject = pClass ? _wpclsQueryObject(pClass, hObject) : nullptr;
    return pObject && strcmp(somGetClassName(pObject), "Korvid") == 0 && (_wpQueryStyle(pObject) & OBJSTYLE_TEMPLATE);
}

// The template the installation made. Its handle is a number of the
// machine's own profile, and handles are numbered per profile: on a user's
// desktop the same number may name one of the user's objects. So the object
// is taken only when it is a user template: by the number, else by the path
// the machine's profile keeps for the number. 0 when there is none.
HOBJECT RecordedTemplate(ULONG ulHandle) {
    if (IsUserTemplate(ulHandle)) return ulHandle;
    char szKey[16];
    snprintf(szKey, sizeof szKey, "%08lX", static_cast<unsigned long>(ulHandle));
    char szPath[CCHMAXPATH] = "";
    if (PrfQueryProfileString(hiniRecord, "PM_Workplace:Handles", szKey, "", szPath, sizeof szPath) == 0 || !szPath[0])
        return 0;
    HOBJECT hObject = WinQueryObject(szPath);
    return IsUserTemplate(hObject) ? hObject : 0;
}

// Steps 2 to 5 of Deinstall: template, classes, PMSHELL, the files.
void RemoveSystem(void) {
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    ULONG ulHandle = 0;
    ULONG cb = sizeof ulHandle;
    if (PrfQueryProfileData(hiniRecord, szAppName, "HANDLE", &ulHandle, &cb) && cb == sizeof ulHandle)
        if (HOBJECT hTemplate = RecordedTemplate(ulHandle)) WinDestroyObject(hTemplate);
    WinDeregisterObjectClass("Korvid");
    WinDeregisterObjectClass("KorvidF");
    KillByName("PMSHELL.EXE");
    for (const InstalItem& item : InstalList) {
        char szPath[CCH_SETUPPATH];
        if (!TargetOf(&item, szPath, sizeof szPath)) continue;
        APIRET rc = DeleteWithRetries(szPath);
        if (rc > 4) {
            KillByName(item.TargetFile);
            DosSleep(KILL_PAUSE_MS);
            rc = DosDelete(szPath);
            if (rc > 4) {
                char szCommand[CCH_SETUPPATH + 8];
                snprintf(szCommand, sizeof szCommand, "DEL %s", szPath);
                AppendCommand(szCommand);
            }
        }
    }
}

}  // namespace

USHORT Deinstall(void) {
    if (!ConfirmRemoval()) return 0;
    RemoveSystem();
    return 1;
}

void Deinstallation(void) {
    ExtractConfig();
    if (!ConfirmRemoval()) return;
    // CONFIG.SYS first: whatever ends below, the next boot starts the
    // machine's previous shell.
    if (DeConfig() != 0) ErrBox(hwndFrame, ERRMSG(IDS_CONFIGFAILED), STYLE_ERROR);
    RemoveSystem();
    char szAppName[CCH_SETUPTEXT];
    LoadText(IDS_APPNAME, szAppName, sizeof szAppName);
    PrfWriteProfileString(hiniRecord, szAppName, nullptr, nullptr);
    EnableMenuItem(MI_DEINSTALL, FALSE);
    if (pszInitFile) {
        EnableMenuItem(MI_INSTALL, FALSE);
        DosSleep(COMMANDFILE_PAUSE_MS);
        WriteCommandFile();
        ErrBox(hwndMain, ERRMSG(IDS_REMOVEDREBOOT), STYLE_INFO);
    } else {
        ErrBox(hwndMain, ERRMSG(IDS_REMOVED), STYLE_INFO);
    }
    szFilePath[0][0] = szFilePath[1][0] = szFilePath[2][0] = '\0';
    szProtShell[0] = '\0';
    fchZellInst = FALSE;
}

BOOL IsProtectedShell(const void* pStatus, PID pid) {
    const auto* pHeader = static_cast<const QSHEADER*>(pStatus);
    const QSPREC* pProc = ProcessOf(pHeader, pid);
    if (!pProc) return FALSE;
    const QSPREC* pParent = ProcessOf(pHeader, pProc->ppid);
    if (!pParent) return TRUE;
    const QSLREC* pProgram = ModuleOf(pHeader, pParent->hMte);
    return !pProgram || pProgram->szName[0] == '\0' || pProgram->szName[1] != ':';
}

USHORT KillByName(PCSZ szProcName) {
    static char achStatus[CB_PROCSTATUS];
    memset(achStatus, 0, sizeof achStatus);
    if (DosQProcStatus(achStatus, sizeof achStatus) != NO_ERROR) return 1;
    const auto* pHeader = reinterpret_cast<const QSHEADER*>(achStatus);
    if (!StatusIsWhole(pHeader)) return 1;
    const auto* pMod = reinterpret_cast<const QSLREC*>(achStatus + pHeader->offModules);
    HMODULE hmte = 0;
    for (ULONG i = 0; i < pHeader->cModules && !hmte; ++i) {
        char szName[CCHMAXPATH];
        SetupCopy(szName, sizeof szName, pMod[i].szName);
        const char* pszFile = strrchr(szName, '\\');
        pszFile = pszFile ? pszFile + 1 : szName;
        if (strcmp(pszFile, szProcName) == 0) hmte = pMod[i].hmte;
    }
    if (!hmte) return 0;
    PPIB ppib = nullptr;
    DosGetInfoBlocks(nullptr, &ppib);
    PID pidSelf = ppib ? ppib->pib_ulpid : 0;
    const auto* pProc = reinterpret_cast<const QSPREC*>(achStatus + pHeader->offProcesses);
    for (ULONG i = 0; i < pHeader->cProcesses; ++i) {
        if (pProc[i].hMte != hmte || pProc[i].pid == pidSelf) continue;
        if (IsProtectedShell(achStatus, pProc[i].pid)) continue;
        DosKillProcess(DKP_PROCESS, pProc[i].pid);
    }
    return 0;
}

void AppendCommand(PCSZ szCommand) {
    if (!SafeForCommand(szCommand)) return;
    size_t cchCommand = strlen(szCommand);
    if (!pszInitFile) cchInitFile = 0;
    PSZ pszNew = static_cast<PSZ>(realloc(pszInitFile, cchInitFile + cchCommand + 3));
    if (!pszNew) return;
    pszInitFile = pszNew;
    memcpy(pszInitFile + cchInitFile, szCommand, cchCommand);
    cchInitFile += cchCommand;
    memcpy(pszInitFile + cchInitFile, "\r\n", 3);
    cchInitFile += 2;
}

void WriteCommandFile(void) {
    char szPath[CCH_SETUPPATH];
    if (!JoinText(szPath, sizeof szPath, szFilePath[2], "\\", kszCommandFile) || !SafeForCommand(szPath)) return;
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(szPath, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR)
        return;
    char szLast[CCH_SETUPPATH + 8];
    int cchLast = snprintf(szLast, sizeof szLast, "DEL %s\r\n", szPath);
    ULONG cbWritten = 0;
    DosWrite(hf, kszEchoOff, sizeof kszEchoOff - 1, &cbWritten);
    if (pszInitFile) DosWrite(hf, pszInitFile, static_cast<ULONG>(cchInitFile), &cbWritten);
    if (cchLast > 0) DosWrite(hf, szLast, static_cast<ULONG>(cchLast), &cbWritten);
    DosClose(hf);
    char szSetup[2 * CCH_SETUPPATH + 16];
    ShadowSetup(szSetup, sizeof szSetup, szPath);
    WinCreateObject("WPShadow", kszCommandShadow, szSetup, "<WP_START>", CO_REPLACEIFEXISTS);
}

void ShadowSetup(char* pszSetup, size_t cb, PCSZ pszPath) {
    if (cb == 0) return;
    size_t cch = static_cast<size_t>(snprintf(pszSetup, cb, "SHADOWID="));
    for (const char* p = pszPath; *p && cch + 3 < cb; ++p) {
        if (*p == ';' || *p == ',' || *p == '^') pszSetup[cch++] = '^';
        pszSetup[cch++] = *p;
    }
    pszSetup[cch < cb ? cch : cb - 1] = '\0';
}
