// The login program's start-up: the boot profiles, the shared state block,
// the login settings, the card reader, the window system, the argument and
// the message loop.
#include "Avelin.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "EA.h"
#include "Text.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

// Brings the login program up and keeps it running until its message loop ends. AvelinRun first
// calls AvelinStartup, which records the boot profile paths, publishes them in the shared block
// and reads the settings stored on the system profile; the window system and the login dialog come
// only after that. The globals below carry the results to the dialog procedures, so they must be
// filled before the dialog is loaded.
PSHARE1 pShare = nullptr;
CHAR szDefShell[CCHMAXPATH] = "";
PSZ pszDefShell = szDefShell;
BOOL fCardReader = FALSE;
ULONG ulDefTimeout = 0;
CHAR szDefUser[CCHUSERNAME] = "";
CHAR szAdminPwd[128] = "";
CHAR szBootUserIni[CCHMAXPATH] = "";
CHAR szBootSystemIni[CCHMAXPATH] = "";

namespace {

constexpr char kEaTimeout[] = "AVELIN.DEFTIMEOUT";
constexpr char kEaDefUser[] = "AVELIN.DEFUSER";
constexpr char kEaPasswd[] = "AVELIN.PASSWD";
constexpr ULONG kWindowSlots = 40;
constexpr ULONG kQueueEntries = 50;

VOID CopyEnv(PCSZ pszName, PSZ pszOut, ULONG cbOut) {
    PCSZ pszValue = nullptr;
    if (DosScanEnv(pszName, &pszValue) != NO_ERROR || !pszValue) pszValue = "";
    TextJoin(pszOut, cbOut, {pszValue});
}

// A failed read leaves an empty string, so callers may use the buffer without testing the result.
BOOL ReadSetting(PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf) {
    USHORT usc = static_cast<USHORT>(cbBuf);
    pszBuf[0] = 0;
    if (!EAReadASCII(szBootSystemIni, pszEAName, pszBuf, &usc)) {
        pszBuf[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL fWindowSystem = FALSE;

BOOL StartWindowSystem(VOID) {
    if (fWindowSystem) return TRUE;
    fWindowSystem = TwInitialize(kWindowSlots) && TwCreateMsgQueue(kQueueEntries);
    return fWindowSystem;
}

}  // namespace

// Unsigned arithmetic wraps: " 30s" gives 30, while "-5" gives 0 - 5 = 4294967291.
ULONG ReadDecimal(PCSZ psz) {
    while (*psz && std::isspace(static_cast<unsigned char>(*psz))) ++psz;
    bool fNegative = false;
    if (*psz == '+' || *psz == '-') fNegative = *psz++ == '-';
    ULONG ulValue = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) ulValue = ulValue * 10 + static_cast<ULONG>(*psz - '0');
    return fNegative ? 0 - ulValue : ulValue;
}

VOID ReadSettings(VOID) {
    CHAR szTimeout[256];
    ulDefTimeout = 0;
    szDefUser[0] = 0;
    // The default user counts only together with a stored time-out. Without one the time-out stays
    // 0, and the login screen logs a named default user in at once when it is 0, so the name must
    // stay empty here.
    if (ReadSetting(kEaTimeout, szTimeout, sizeof szTimeout) && szTimeout[0]) {
        ulDefTimeout = ReadDecimal(szTimeout);
        ReadSetting(kEaDefUser, szDefUser, sizeof szDefUser);
    }
    ReadSetting(kEaPasswd, szAdminPwd, sizeof szAdminPwd);
}

VOID WriteSettings(VOID) {
    CHAR szTimeout[16];
    std::snprintf(szTimeout, sizeof szTimeout, "%u", ulDefTimeout);
    EAWriteASCII(szBootSystemIni, kEaDefUser, szDefUser);
    EAWriteASCII(szBootSystemIni, kEaTimeout, szTimeout);
    EAWriteASCII(szBootSystemIni, kEaPasswd, szAdminPwd);
}

BOOL AvelinStartup(VOID) {
    // Both paths come first: the shared block receives them, and ReadSettings uses the system path
    // as the file that holds the attributes.
    CopyEnv("USER_INI", szBootUserIni, sizeof szBootUserIni);
    CopyEnv("SYSTEM_INI", szBootSystemIni, sizeof szBootSystemIni);
    if (ShareCreateOrOpen(&pShare) != NO_ERROR) {
        pShare = nullptr;
        return FALSE;
    }
    ShareSetRootPaths(pShare, szBootUserIni, szBootSystemIni);
    ReadSettings();
    fCardReader = MCInit();
    return TRUE;
}

int AvelinRun(int argc, char** argv) {
    // The fatal exit comes back only where a test waits in place of the
    // machine's end.
    if (!AvelinStartup()) {
        FatalExit();
        return 1;
    }
    StartWindowSystem();
    if (argc != 2) {
        FatalExit();
        return 1;
    }
    // This is the shell for Root and for users who have none of their own.
    TextJoin(szDefShell, sizeof szDefShell, {argv[1]});
    TwLoadDlg(HWND_SCREEN, HWND_SCREEN, LoginDlgProc, atmplAvelin, DLG_LOGIN);
    TWMSG msg;
    while (TwGetMsg(&msg)) {
        TwDispatchMsg(&msg);
        TwWipe(&msg, sizeof msg);  // the last key handled stays nowhere
    }
    AvelinStopWindowSystem();
    return 0;
}

BOOL AvelinStartWindowSystem(VOID) { return StartWindowSystem(); }

VOID AvelinStopWindowSystem(VOID) {
    // Does nothing when the window system is not up; clearing the flag lets a later start set it
    // up again.
    if (!fWindowSystem) return;
    TwDestroyMsgQueue();
    TwTerminate();
    fWindowSystem = FALSE;
}
