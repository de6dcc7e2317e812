// The login screen: the countdown, the keys, the card, the login request and
// the start of the graphical shell.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Avelin.h"
#include "Chiffre.h"
#include "EA.h"
#include "History.h"
#include "MakeIni.h"
#include "ShellEnv.h"
#include "Text.h"
#include "UserDir.h"
#include "kv/cp850.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/dosproc.h"
#include "os2/dossem.h"
#include "os2/errors.h"
#include "os2/vio.h"

using namespace kv::literals;

namespace {

constexpr auto kMsgBadUser = "Benutzer möglicherweise fehlerhaft!"_cp850;
constexpr auto kMsgNoShell =
    "Die Shell, die in der PMSHELL-Anweisung angegeben ist, konnte konnte nicht gefunden werden"_cp850;
constexpr auto kMsgNoName = "kein Benutzer angegeben!"_cp850;
constexpr auto kMsgNotFound = "Benutzer nicht gefunden!"_cp850;
constexpr auto kMsgWrongPwd = "falsches Paßwort angegeben!"_cp850;
constexpr auto kPwdOrCard = "Paßwort oder Magnetkarte:"_cp850;
constexpr auto kHistWrongPwd = "Falsches Paßwort"_cp850;
constexpr auto kHistInit = "Initialisierung"_cp850;
constexpr auto kHistSwitched = "Profil umgeschaltet"_cp850;
constexpr auto kDesktopName = "Arbeitsoberfläche_"_cp850;
constexpr char kHistUser[] = "Avelin";

// Login statuses.
constexpr ULONG LS_OK = 0;
constexpr ULONG LS_NOCHECK = 1;
constexpr ULONG LS_ROOT = 2;
constexpr ULONG LS_NOSHELL = 3;
constexpr ULONG LS_NONAME = 4;
constexpr ULONG LS_NOTFOUND = 5;
constexpr ULONG LS_WRONGPWD = 6;

constexpr ULONG kTimerCountdown = 1;
constexpr ULONG kcbEnvExtra = 547;
// The tone of a card that is not taken (as of a key an entry field refuses).
constexpr ULONG kRefuseHz = 1500;
constexpr ULONG kRefuseMs = 100;

// State of the login screen.
ULONG ulCountdown = 0;
MAGNET magnet = {0, 0, nullptr};
CHAR szUser[CCHUSERNAME];
CHAR szPassword[CCHPASSWORD];
CHAR szUserDir[CCHMAXPATH];
CHAR szShell[CCHMAXPATH];
CHAR szShellPath[CCHMAXPATH];
USER user;
CHAR szUserResource[CCHMAXPATH];
CHAR szUserProfile[CCHMAXPATH];
CHAR szSystemResource[CCHMAXPATH];
CHAR szSystemProfile[CCHMAXPATH];
CHAR szDesktopName[CCHMAXPATH];

// A card read waits in the card buffer for its TM_CARDREAD. Cleared when the
// reader is stopped for a shell: a TM_CARDREAD still queued then is handled
// only after the shell and finds no card (it would log in again whoever
// logged in last).
std::atomic<bool> fCardWaiting{false};

VOID Wipe(PSZ psz, ULONG cb) { TwWipe(psz, cb); }

BOOL StartCardReader(VOID) {
    BOOL fOpen = MCOpen();
    BOOL fStart = MCStart(&magnet);
    return fOpen && fStart;
}

VOID StopCountdown(TWHWND hwnd) {
    if (ulCountdown == 0) return;
    TwStopTimer(hwnd, kTimerCountdown);
    ulCountdown = 0;
    TwDestroyWindow(TwWindowFromID(hwnd, DID_COUNTDOWN));
}

VOID SetItemText(TWHWND hwnd, ULONG ulId, PCSZ psz) { TwSetWindowText(TwWindowFromID(hwnd, ulId), psz); }

BOOL IsExistingFile(PCSZ pszPath) {
    FILESTATUS3 fs;
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR) return FALSE;
    return (fs.attrFile & FILE_DIRECTORY) == 0;
}

// The user's shell into szShellPath; LS_NOSHELL with the message otherwise.
ULONG FindShell(PCSZ* ppszMessage) {
    if (!ReadUserText(szUserDir, EA_PROTSHELL, szShell, sizeof szShell)) {
        *ppszMessage = kMsgBadUser;
        return LS_NOSHELL;
    }
    if (!szShell[0]) TextJoin(szShell, sizeof szShell, {pszDefShell});
    if (IsExistingFile(szShell)) {
        TextJoin(szShellPath, sizeof szShellPath, {szShell});
        return LS_OK;
    }
    if (DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "PATH", szShell,
                      reinterpret_cast<PBYTE>(szShellPath), sizeof szShellPath) != NO_ERROR) {
        *ppszMessage = kMsgNoShell;
        return LS_NOSHELL;
    }
    return LS_OK;
}

// The user directory of the typed name into szUserDir; FALSE when there is
// none. "Not found" is what the screen says also when the user directory
// could not be read; the trace then tells why (the user directory code has
// noted each failed step with its directory).
BOOL FindTypedUser(VOID) {
    APIRET rc = FindUser(szUser, szUserDir, sizeof szUserDir);
    if (rc == NO_ERROR) return TRUE;
    if (UserDirFailed(rc))
        KV_TRACE(Sys, "Avelin: a login request is answered \"not found\": the user directory could not be read: error %u",
                 static_cast<unsigned>(rc));
    return FALSE;
}

// The user of the request into szUserDir: the card's user, or the user of
// the typed name. FALSE when not found.
BOOL FindRequestedUser(PCSZ pszCardDir) {
    if (!pszCardDir) return FindTypedUser();
    TextJoin(szUserDir, sizeof szUserDir, {pszCardDir});
    return IsUserObject(szUserDir);  // still, since the card lists were built
}

// The status of the request in szUser and szPassword (steps 2 and 3). With
// pszCardDir the card named the user: the user of that directory, whose
// stored password the card matched (fConfirmed is then FALSE).
ULONG CheckRequest(BOOL fConfirmed, PCSZ pszCardDir, PCSZ* ppszMessage) {
    *ppszMessage = nullptr;
    if (!szUser[0]) {
        *ppszMessage = kMsgNoName;
        return LS_NONAME;
    }
    if (!pszCardDir && strcasecmp(szUser, "Root") == 0) {
        szUserDir[0] = 0;
        TextJoin(szShellPath, sizeof szShellPath, {pszDefShell});
        return LS_ROOT;
    }
    if (!FindRequestedUser(pszCardDir)) {
        *ppszMessage = kMsgNotFound;
        return LS_NOTFOUND;
    }
    ULONG ulStatus = fConfirmed ? CheckUserPassword(szUserDir, szPassword) : LS_NOCHECK;
    if (ulStatus == LS_WRONGPWD) {
        *ppszMessage = kMsgWrongPwd;
        return ulStatus;
    }
    if (ULONG ulShell = FindShell(ppszMessage); ulShell != LS_OK) return ulShell;
    return ulStatus;
}

// An attribute of the user's directory as a new text (free it), with cbExtra
// more bytes behind it; an empty text when absent or unreadable.
PSZ ReadUserTextAlloc(PCSZ pszEAName, ULONG cbExtra) {
    USHORT usc = 0;
    CHAR chDummy = 0;
    if (!EAReadASCII(szUserDir, pszEAName, &chDummy, &usc)) usc = 0;
    ULONG cb = static_cast<ULONG>(usc) + 1 + cbExtra;
    PSZ psz = static_cast<PSZ>(std::calloc(cb, 1));
    if (!psz) return nullptr;
    if (usc && !ReadUserText(szUserDir, pszEAName, psz, static_cast<ULONG>(usc) + 1)) psz[0] = 0;
    return psz;
}

// Profile creation with the standard output sent to the null device, under
// the wait window.
VOID CreateProfiles(VOID) {
    ReadUserText(szUserDir, EA_USERRESOURCE, szUserResource, sizeof szUserResource);
    ReadUserText(szUserDir, EA_USERPROFILE, szUserProfile, sizeof szUserProfile);
    ReadUserText(szUserDir, EA_SYSTEMRESOURCE, szSystemResource, sizeof szSystemResource);
    ReadUserText(szUserDir, EA_SYSTEMPROFILE, szSystemProfile, sizeof szSystemProfile);
    TextJoin(szDesktopName, sizeof szDesktopName, {kDesktopName.c_str()});
    std::memset(&user, 0, sizeof user);
    user.pszMyName = szUser;
    user.pszMyPath = szUserDir;
    user.pszUserResource = szUserResource;
    user.pszUserProfile = szUserProfile;
    user.pszSystemResource = szSystemResource;
    user.pszSystemProfile = szSystemProfile;
    user.pszDesktopName = szDesktopName;

    HFILE hfNul = 0;
    HFILE hfSaved = 0xFFFFFFFF;
    ULONG ulAction = 0;
    BOOL fRedirected = FALSE;
    if (DosOpen("NUL", &hfNul, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) == NO_ERROR) {
        if (DosDupHandle(HF_STDOUT, &hfSaved) == NO_ERROR) {
            HFILE hfStdout = HF_STDOUT;
            fRedirected = DosDupHandle(hfNul, &hfStdout) == NO_ERROR;
        }
        DosClose(hfNul);
    }

    TID tid = 0;
    if (StartCreate(&user, TW_THREADSTACK, &tid) == NO_ERROR) {
        // The wait window takes the keys typed meanwhile; the focus comes
        // back to the field it was in when the window is gone.
        TWHWND hwndFocus = TwQueryFocus();
        TWHWND hwndWait = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TwDefWindowProc, atmplAvelin, DLG_WAIT);
        if (hwndWait) TwSetFocus(hwndWait);
        TwUpdateAll();
        DosWaitThread(&tid, DCWW_WAIT);
        if (hwndWait) {
            TwDestroyWindow(hwndWait);
            TwSetFocus(hwndFocus);
        }
    }

    if (hfSaved != 0xFFFFFFFF) {
        HFILE hfStdout = HF_STDOUT;
        if (fRedirected) DosDupHandle(hfSaved, &hfStdout);
        DosClose(hfSaved);
    }
}

// The current-user slots for a user without a private system profile (or
// Root: empty slots and environment).
VOID WriteCurrentUser(BOOL fRoot) {
    CHAR szSlot[SHARE_SLOT];
    CHAR szName[CCHMAXPATH];
    szSlot[0] = 0;
    if (!fRoot && ReadUserText(szUserDir, EA_USERPROFILE, szName, sizeof szName) && szName[0])
        TextJoin(szSlot, sizeof szSlot, {szUserDir, "\\", szName});
    ShareWriteSlot(pShare, pShare->pszUserIni, szSlot);
    szSlot[0] = 0;
    if (!fRoot && ReadUserText(szUserDir, EA_SYSTEMPROFILE, szName, sizeof szName) && szName[0])
        TextJoin(szSlot, sizeof szSlot, {szUserDir, "\\", szName});
    ShareWriteSlot(pShare, pShare->pszSystemIni, szSlot);
    PSZ pszEnv = fRoot ? nullptr : ReadUserTextAlloc(EA_ENVIRONMENT, 0);
    ShareWriteEnvironment(pShare, pszEnv ? pszEnv : "");
    std::free(pszEnv);
}

// For a user with a private system profile: empty block strings and the
// shell's own environment (NULL: the login program's environment).
PSZ PrivateEnvironment(VOID) {
    ShareEmptyRootPaths(pShare);
    ShareWriteSlot(pShare, pShare->pszUserIni, "");
    ShareWriteSlot(pShare, pShare->pszSystemIni, "");
    ShareWriteEnvironment(pShare, "");
    PSZ pszExtra = ReadUserTextAlloc(EA_ENVIRONMENT, kcbEnvExtra);
    if (!pszExtra) return nullptr;
    CHAR szUserPrf[CCHMAXPATH];
    CHAR szSystemPrf[CCHMAXPATH];
    ReadUserText(szUserDir, EA_USERPROFILE, szUserPrf, sizeof szUserPrf);
    ReadUserText(szUserDir, EA_SYSTEMPROFILE, szSystemPrf, sizeof szSystemPrf);
    size_t cchEnv = std::strlen(pszExtra);
    size_t cbRoom = cchEnv + 1 + kcbEnvExtra;
    TextJoin(pszExtra + cchEnv, static_cast<ULONG>(cbRoom - cchEnv),
             {"\r\nUSER_INI=", szUserDir, "\\", szUserPrf, "\r\nSYSTEM_INI=", szUserDir, "\\", szSystemPrf});
    PSZ pszEnv = BuildShellEnvironment(QueryOwnEnvironment(), pszExtra);
    std::free(pszExtra);
    return pszEnv;
}

VOID ClearScreenForShell(VOID) {
    BYTE abCell[2] = {' ', 0x00};
    VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, abCell, 0);
    VioSetCurPos(24, 0, 0);
}

// Runs the shell with the keyboard and the card reader of the login
// program stopped, then repaints and takes both up again. The repaint comes
// first: the login screen is back as soon as the shell has ended, and goes
// out as one picture, however long the card reader and the card lists take.
VOID RunShell(TWHWND hwnd, PCSZ pszEnv) {
    HMTX hmtxKbd = TwQueryKbdMutex();
    if (hmtxKbd) DosRequestMutexSem(hmtxKbd, SEM_INDEFINITE_WAIT);
    fCardReader = FALSE;
    MCAbort();
    MCClose();
    MCFree();
    fCardWaiting = false;  // the card thread has ended; a card it read is not taken any more
    Wipe(magnet.pszReadData, MAG_CCHTEXT);
    FreeUserLists();
    ClearScreenForShell();

    // "path\0\0": the program and an empty argument list.
    CHAR szArgs[CCHMAXPATH + 2];
    size_t cchPath = std::strlen(szShellPath);
    std::memcpy(szArgs, szShellPath, cchPath + 1);
    szArgs[cchPath + 1] = 0;
    CHAR szFailName[CCHMAXPATH] = "";
    RESULTCODES rc = {0, 0};
    DosExecPgm(szFailName, sizeof szFailName, EXEC_SYNC, szArgs, pszEnv, &rc, szShellPath);

    if (hmtxKbd) DosReleaseMutexSem(hmtxKbd);
    TwInvalidateAll();
    TwSetFocus(HWND_SCREEN);
    BOOL fInit = MCInit();
    BOOL fOpen = MCOpen();
    BOOL fStart = MCStart(&magnet);
    fCardReader = fInit && fOpen && fStart;
    TwSendMsg(hwnd, TM_LOADUSERS, 0, 0);
}

// Command 1: the login request; pszCardDir see CheckRequest.
VOID LoginRequest(TWHWND hwnd, BOOL fConfirmed, PCSZ pszCardDir) {
    TwQueryDlgItemText(hwnd, DID_USERNAME, sizeof szUser, szUser);
    TwQueryDlgItemText(hwnd, DID_PASSWORD, sizeof szPassword, szPassword);
    SetItemText(hwnd, DID_PASSWORD, "");
    PCSZ pszMessage = nullptr;
    ULONG ulStatus = CheckRequest(fConfirmed, pszCardDir, &pszMessage);
    Wipe(szPassword, sizeof szPassword);
    if (ulStatus == LS_NOSHELL || ulStatus == LS_NONAME || ulStatus == LS_NOTFOUND) {
        ErrorBox(hwnd, pszMessage);
        return;
    }
    if (ulStatus == LS_WRONGPWD) {
        ErrorBox(hwnd, pszMessage);
        History(szUserDir, kHistUser, kHistWrongPwd);
        return;
    }
    BOOL fRoot = ulStatus == LS_ROOT;
    ULONG ulState = fRoot ? US_READY : QueryUserState(szUserDir);
    if (!(ulState & US_READY)) {
        CreateProfiles();
        History(szUserDir, kHistUser, kHistInit);
    } else if (!fRoot) {
        History(szUserDir, kHistUser, kHistSwitched);
    }
    PSZ pszEnv = nullptr;
    if (ShareLayoutSlots(pShare)) {
        if (ulState & US_PRIVATESYS) {
            pszEnv = PrivateEnvironment();
        } else {
            WriteCurrentUser(fRoot);
        }
    } else if (ulState & US_PRIVATESYS) {
        pszEnv = PrivateEnvironment();
    }
    RunShell(hwnd, pszEnv);
    std::free(pszEnv);
}

VOID DropCard(VOID) { Wipe(magnet.pszReadData, MAG_CCHTEXT); }

VOID CardRead(TWHWND hwnd) {
    if (!fCardWaiting.exchange(false)) return;  // read before the last shell: taken by nobody
    if (TwQueryModalDlg()) {
        // A dialog or message box runs over the login screen: the card logs
        // nobody in, changes nothing in the dialog and is not kept for later.
        DropCard();
        DosBeep(kRefuseHz, kRefuseMs);
        return;
    }
    SetItemText(hwnd, DID_PASSWORD, magnet.pszReadData);
    TwQueryDlgItemText(hwnd, DID_USERNAME, sizeof szUser, szUser);
    if (szUser[0]) {
        DropCard();  // the password field holds it now
        TwSendMsg(hwnd, TM_COMMAND, DID_OK, 1);
        return;
    }
    ChiffreSZ(magnet.pszReadData);
    PCSZ pszUserDir = nullptr;
    PCSZ pszName = FindUserByCard(magnet.pszReadData, &pszUserDir);
    DropCard();
    if (!pszName) {
        SetItemText(hwnd, DID_PASSWORD, "");
        if (UserDirFailed(rcUserLists))
            KV_TRACE(Sys, "Avelin: a card matched nobody; the card lists lack the users that could not be read: error %u",
                     static_cast<unsigned>(rcUserLists));
        ErrorBox(hwnd, kMsgNotFound);
        return;
    }
    // The login is for the user whose stored password the card matched:
    // looking the title up again could lead to another user of that title.
    // The directory is copied, as the lists are released for the shell.
    CHAR szCardDir[CCHMAXPATH];
    TextJoin(szCardDir, sizeof szCardDir, {pszUserDir});
    SetItemText(hwnd, DID_USERNAME, pszName);
    LoginRequest(hwnd, FALSE, szCardDir);
}

VOID CountdownTick(TWHWND hwnd) {
    TWHWND hwndCountdown = TwWindowFromID(hwnd, DID_COUNTDOWN);
    if (!hwndCountdown) return;
    if (ulCountdown != 0) --ulCountdown;
    CHAR szText[32];
    std::snprintf(szText, sizeof szText, "Timeout in %u s", ulCountdown);
    TwSetWindowText(hwndCountdown, szText);
    if (ulCountdown != 0) return;
    SetItemText(hwnd, DID_USERNAME, szDefUser);
    TwStopTimer(hwnd, kTimerCountdown);
    TwDestroyWindow(hwndCountdown);
    TwSendMsg(hwnd, TM_COMMAND, DID_OK, 0);
}

VOID InitLogin(TWHWND hwnd) {
    TwSendMsg(TwWindowFromID(hwnd, DID_USERNAME), TM_SETTEXTLIMIT, CCHUSERNAME - 1, 0);
    TwSendMsg(TwWindowFromID(hwnd, DID_PASSWORD), TM_SETTEXTLIMIT, CCHPASSWORD - 1, 0);
    TwSetFocus(TwWindowFromID(hwnd, DID_USERNAME));
    ulCountdown = ulDefTimeout;
    if (ulCountdown != TIMEOUT_NONE && ulCountdown != 0 && szDefUser[0])
        TwStartTimer(hwnd, kTimerCountdown, 1000);
    FreeUserLists();
    TwSendMsg(hwnd, TM_LOADUSERS, 0, 0);
    magnet.hwnd = hwnd;
    magnet.usDID = 0;
    if (!magnet.pszReadData) magnet.pszReadData = static_cast<PSZ>(std::calloc(MAG_CCHTEXT, 1));
    MCSetNotify(LoginCardNotify);
    BOOL fStarted = StartCardReader();
    fCardReader = fCardReader && fStarted;
    if (fCardReader) SetItemText(hwnd, DID_PWDLABEL, kPwdOrCard);
    if (ulDefTimeout == 0 && szDefUser[0]) TwSendMsg(hwnd, TM_TIMER, kTimerCountdown, 0);
}

}  // namespace

VOID LoginCardNotify(PMAGNET pMagnet) {
    fCardWaiting = true;
    TwPostMsg(pMagnet->hwnd, TM_CARDREAD, 0, 0);
}

ULONG LoginDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    switch (msg) {
    case TM_INITDLG:
        InitLogin(hwnd);
        return 0;
    case TM_TIMER:
        CountdownTick(hwnd);
        return 0;
    case TM_CARDREAD:
        CardRead(hwnd);
        return 0;
    case TM_LOADUSERS:
        FreeUserLists();
        LoadUserLists();
        return 0;
    case TM_CONTROL:
        if ((mp1 & 0xFFFF) == DID_USERNAME) StopCountdown(hwnd);
        return 0;
    case TM_CHAR:
        if (TWCHARFLAGS(mp1) & KC_VIRTUALKEY) {
            switch (TWCHARVKEY(mp2)) {
            case VK_F2:
                TwSendMsg(hwnd, TM_COMMAND, DID_DEFAULT, 0);
                return 1;
            case VK_F9:
                TwSendMsg(hwnd, TM_COMMAND, DID_SETUP, 0);
                return 1;
            case VK_F10:
                TwSendMsg(hwnd, TM_COMMAND, DID_SHUTDOWN, 0);
                return 1;
            default:
                break;
            }
        }
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    case TM_COMMAND:
        switch (mp1 & 0xFFFF) {
        case DID_OK:
            LoginRequest(hwnd, mp2 != 0, nullptr);
            return 0;
        case DID_CANCEL:
            return 0;
        case DID_SETUP:
            RunSetup(hwnd);
            return 0;
        case DID_SHUTDOWN:
            FatalExit();
            return 0;
        case DID_DEFAULT:
            StopCountdown(hwnd);
            SetItemText(hwnd, DID_USERNAME, szDefUser);
            TwSendMsg(hwnd, TM_COMMAND, DID_OK, 0);
            return 0;
        default:
            return 0;
        }
    default:
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

VOID ErrorBox(TWHWND hwndOwner, PCSZ pszText) {
    static constexpr auto kTitle = "Fehler"_cp850;
    TwMessageBox(HWND_SCREEN, hwndOwner, pszText, kTitle, 0xFFFF, FALSE);
}
