// The setup sequence, the administrator password dialog, the setup dialog
// and the shutdown screen.
#include <cstdio>
#include <cstring>

#include "Avelin.h"
#include "Chiffre.h"
#include "Text.h"
#include "kv/cp850.h"
#include "os2/dossys.h"
#include "os2/vio.h"

using namespace kv::literals;

namespace {

// Guards the settings with the administrator password, lets the user edit them and shows the
// screen while the system halts. RunSetup opens the setup dialog only when no password is set or
// PasswordDlgProc was dismissed with 1. SetupDlgProc fills its fields from the shared settings;
// SetupOk copies them back and sends TM_CLOSE, which writes them. FatalExit shuts down through
// ShutdownDlgProc, or directly if that dialog never started.
constexpr auto kMsgWrongPwd = "falsches Paßwort angegeben!"_cp850;
constexpr auto kMsgMismatch = "Passwörter stimmen nicht überein. Noch einmal versuchen!"_cp850;
constexpr auto kMsgCleared = "Administrator-Paßwort gelöscht!"_cp850;
constexpr auto kShutdownDone = "Systemabschluß beendet..."_cp850;

constexpr ULONG kcchTimeoutField = 4;

VOID Wipe(PSZ psz, ULONG cb) { TwWipe(psz, cb); }

VOID SetItemText(TWHWND hwnd, ULONG ulId, PCSZ psz) { TwSetWindowText(TwWindowFromID(hwnd, ulId), psz); }

VOID SetLimit(TWHWND hwnd, ULONG ulId, ULONG ulLimit) {
    TwSendMsg(TwWindowFromID(hwnd, ulId), TM_SETTEXTLIMIT, ulLimit, 0);
}

VOID WaitForever(VOID) {
    for (;;) DosSleep(0xFFFFFFFF);
}

BOOL fShutdownShown = FALSE;

// "OK" of the setup dialog.
VOID SetupOk(TWHWND hwnd) {
    TwQueryDlgItemText(hwnd, DID_DEFUSER, sizeof szDefUser, szDefUser);
    CHAR szTimeout[kcchTimeoutField + 1];
    TwQueryDlgItemText(hwnd, DID_TIMEOUT, sizeof szTimeout, szTimeout);
    // An empty field is stored as TIMEOUT_NONE, which SetupDlgProc shows as an empty field again;
    // ReadDecimal gets only non-empty text.
    ulDefTimeout = szTimeout[0] ? ReadDecimal(szTimeout) : TIMEOUT_NONE;
    // Without a default user the timeout becomes 0, whatever was typed.
    if (!szDefUser[0]) ulDefTimeout = 0;

    CHAR szNew[CCHPASSWORD];
    CHAR szRepeat[CCHPASSWORD];
    TwQueryDlgItemText(hwnd, DID_NEWPWD, sizeof szNew, szNew);
    TwQueryDlgItemText(hwnd, DID_REPEATPWD, sizeof szRepeat, szRepeat);
    BOOL fSame = std::strcmp(szNew, szRepeat) == 0;
    Wipe(szRepeat, sizeof szRepeat);
    if (!fSame) {
        Wipe(szNew, sizeof szNew);
        ErrorBox(hwnd, kMsgMismatch);
        SetItemText(hwnd, DID_NEWPWD, "");
        SetItemText(hwnd, DID_REPEATPWD, "");
        return;
    }
    // Two empty fields keep the current password; removing it takes DID_CLEARPWD.
    if (szNew[0]) {
        CHAR szStored[CCHPASSWORD];
        // Works on szNew in place. PasswordDlgProc applies the same step before PwdVerify, so the
        // two must change together.
        ChiffreSZ(szNew);
        // A password that cannot be stored leaves the old one in force.
        if (PwdStoreForm(szNew, szStored, sizeof szStored)) TextJoin(szAdminPwd, sizeof szAdminPwd, {szStored});
    }
    Wipe(szNew, sizeof szNew);
    // The TM_CLOSE case writes the settings, so this comes after the globals are updated.
    TwSendMsg(hwnd, TM_CLOSE, 0, 0);
}

}  // namespace

VOID (*pfnShutdownWait)(VOID) = WaitForever;

ULONG PasswordDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    switch (msg) {
    case TM_INITDLG:
        SetLimit(hwnd, DID_PASSWORD, CCHPASSWORD);
        TwSetFocus(TwWindowFromID(hwnd, DID_PASSWORD));
        return 0;
    case TM_COMMAND:
        if ((mp1 & 0xFFFF) == DID_OK) {
            CHAR szTyped[CCHPASSWORD];
            TwQueryDlgItemText(hwnd, DID_PASSWORD, sizeof szTyped, szTyped);
            ChiffreSZ(szTyped);
            BOOL fOk = PwdVerify(szTyped, szAdminPwd);
            Wipe(szTyped, sizeof szTyped);
            // Result 1 stands for a match; RunSetup reports a wrong password for any other result.
            if (fOk) {
                TwDismissDlg(hwnd, 1);
            } else {
                TwSendMsg(hwnd, TM_CLOSE, 0, 0);
            }
            return 0;
        }
        break;
    default:
        break;
    }
    return TwDefWindowProc(hwnd, msg, mp1, mp2);
}

ULONG SetupDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    switch (msg) {
    case TM_INITDLG:
        SetLimit(hwnd, DID_DEFUSER, CCHUSERNAME - 1);
        SetLimit(hwnd, DID_TIMEOUT, kcchTimeoutField);
        SetLimit(hwnd, DID_NEWPWD, CCHPASSWORD);
        SetLimit(hwnd, DID_REPEATPWD, CCHPASSWORD);
        // The timeout is shown only with a default user, because SetupOk stores 0 without one.
        if (szDefUser[0]) {
            SetItemText(hwnd, DID_DEFUSER, szDefUser);
            if (ulDefTimeout != TIMEOUT_NONE) {
                CHAR szTimeout[16];
                std::snprintf(szTimeout, sizeof szTimeout, "%u", ulDefTimeout);
                SetItemText(hwnd, DID_TIMEOUT, szTimeout);
            }
        }
        TwSetFocus(TwWindowFromID(hwnd, DID_DEFUSER));
        return 0;
    case TM_COMMAND:
        switch (mp1 & 0xFFFF) {
        case DID_OK:
            SetupOk(hwnd);
            return 0;
        case DID_CLEARPWD:
            SetItemText(hwnd, DID_NEWPWD, "");
            SetItemText(hwnd, DID_REPEATPWD, "");
            // Takes effect in memory at once, so RunSetup no longer asks; the settings are written
            // at TM_CLOSE.
            szAdminPwd[0] = 0;
            TwMessageBox(HWND_SCREEN, hwnd, kMsgCleared, nullptr, 0xFFFF, FALSE);
            return 0;
        default:
            break;
        }
        break;
    case TM_CLOSE:
        WriteSettings();
        TwDismissDlg(hwnd, 1);
        return 0;
    default:
        break;
    }
    return TwDefWindowProc(hwnd, msg, mp1, mp2);
}

VOID RunSetup(TWHWND hwndLogin) {
    if (szAdminPwd[0]) {
        if (TwDlgBox(hwndLogin, hwndLogin, PasswordDlgProc, atmplAvelin, DLG_ADMINPWD) != 1) {
            ErrorBox(hwndLogin, kMsgWrongPwd);
            return;
        }
    }
    TwDlgBox(hwndLogin, hwndLogin, SetupDlgProc, atmplAvelin, DLG_SETUP);
}

ULONG ShutdownDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (msg != TM_INITDLG) return TwDefWindowProc(hwnd, msg, mp1, mp2);
    // Tells FatalExit that the shutdown is handled here, so it does not run DosShutdown a second
    // time.
    fShutdownShown = TRUE;
    // The wait below blocks while TM_INITDLG is still being handled, so the screen is drawn
    // explicitly, here and after the text change.
    TwUpdateAll();
    // The fields are unsigned, so -1 is stored as 65535, the attribute that hides the cursor.
    VIOCURSORINFO ci = {static_cast<USHORT>(-90), static_cast<USHORT>(-100), 1, static_cast<USHORT>(-1)};
    VioSetCurType(&ci, 0);
    DosShutdown(0);
    SetItemText(hwnd, DID_SHUTDOWNTEXT, kShutdownDone);
    TwUpdateAll();
    pfnShutdownWait();
    TwDismissDlg(hwnd, 0);  // only a test's wait comes back
    return 0;
}

VOID FatalExit(VOID) {
    // Cleared first: if the dialog cannot be created, TM_INITDLG never arrives and the flag still
    // reads FALSE below.
    fShutdownShown = FALSE;
    AvelinStartWindowSystem();
    TwDlgBox(HWND_SCREEN, HWND_SCREEN, ShutdownDlgProc, atmplAvelin, DLG_SHUTDOWN);
    if (!fShutdownShown) {  // no window system: the shutdown all the same
        DosShutdown(0);
        pfnShutdownWait();
    }
}
