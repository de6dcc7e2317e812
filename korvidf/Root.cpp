// The way back to the root desktop and the profile-reset lock: the named
// objects shared with the login program and the desktop switcher, the
// desktop's open method and the hand-over to the switcher.
//
// The switcher (Marlo) changes the profiles in use; a user desktop only asks
// for it. To go back to the root desktop it empties the current user's
// fields of the shared state block and posts "\SEM32\Korvid.Marlo". The
// profile-reset lock "\SEM32\Korvid.LockMarlo" tells the switcher whether the
// current desktop has saved its state since it came up: reset at its first
// open, posted after each of its saves.
#include <cstdlib>
#include <cstring>
#include <string>

#include "KorvidF.h"
#include "Printf.h"
#include "os2/dosmodule.h"
#include "os2/dosnls.h"
#include "os2/dosproc.h"
#include "os2/dossem.h"
#include "os2/errors.h"

namespace {

constexpr const char* kPrfResetLockSem = "\\SEM32\\Korvid.LockMarlo";
constexpr const char* kMarloSem = "\\SEM32\\Korvid.Marlo";

// A variable of the process's environment; "" when it is not set.
std::string Environment(PCSZ pszName) {
    PCSZ pszValue = nullptr;
    if (DosScanEnv(pszName, &pszValue) != NO_ERROR || !pszValue) return "";
    return pszValue;
}

// Two profile names, compared as the file system compares them: without
// regard to case (the code page's upper case, umlauts included).
bool SameName(std::string a, std::string b) {
    if (a.size() != b.size()) return false;
    COUNTRYCODE cc{0, 0};
    if (!a.empty()) {
        DosMapCase(static_cast<ULONG>(a.size()), &cc, a.data());
        DosMapCase(static_cast<ULONG>(b.size()), &cc, b.data());
    }
    return a == b;
}

// The names of the profiles in use, through prfProfile; both empty when the
// platform cannot tell them.
void QueryProfilesInUse(std::string& user, std::string& system) {
    user.clear();
    system.clear();
    prfProfile = PRFPROFILE{};
    if (!PrfQueryProfile(0, &prfProfile) || !prfProfile.cchUserName || !prfProfile.cchSysName) {
        Trace(D_SWT, "RootDesktop", "PrfQueryProfile failed");
        prfProfile = PRFPROFILE{};
        return;
    }
    prfProfile.pszUserName = static_cast<PSZ>(std::calloc(prfProfile.cchUserName, 1));
    prfProfile.pszSysName = static_cast<PSZ>(std::calloc(prfProfile.cchSysName, 1));
    if (prfProfile.pszUserName && prfProfile.pszSysName && PrfQueryProfile(0, &prfProfile)) {
        user.assign(prfProfile.pszUserName, strnlen(prfProfile.pszUserName, prfProfile.cchUserName));
        system.assign(prfProfile.pszSysName, strnlen(prfProfile.pszSysName, prfProfile.cchSysName));
    } else {
        Trace(D_SWT, "RootDesktop", "PrfQueryProfile failed");
    }
    std::free(prfProfile.pszUserName);
    std::free(prfProfile.pszSysName);
    prfProfile = PRFPROFILE{};
}

// Empties a field's text of the block: cb bytes from its start, none of
// them past the block's end; nothing for a field that holds no text.
void EmptyField(ULONG ulOffset, ULONG cb) {
    PSZ psz = ShareAt(pShareAvelin, ulOffset);
    if (!psz) return;
    for (ULONG i = 0; i < cb && ulOffset + i < SHARE_SIZE; ++i) psz[i] = 0;
}

}  // namespace

VOID ReleasePrfResetLock(VOID) {
    if (hevPrfResetLock) DosPostEventSem(hevPrfResetLock);  // already posted: nothing changes
    Trace(D_SWT, "wpSaveState", "PrfReset unlocked");
}

// ---- the metaclass ----

HMODULE SOMLINK M_KorvidF_clsQueryModuleHandle(M_KorvidF* somSelf) {
    SOMMethodDebug("M_KorvidF", "clsQueryModuleHandle");
    (void)somSelf;
    if (!hevPrfResetLock) {
        HEV hev = 0;
        if (DosOpenEventSem(kPrfResetLockSem, &hev) == NO_ERROR ||
            DosCreateEventSem(kPrfResetLockSem, &hev, 0, TRUE) == NO_ERROR)
            hevPrfResetLock = hev;
    }
    if (!pShareAvelin) {
        PSHARE1 p = nullptr;
        if (ShareOpen(&p) == NO_ERROR) pShareAvelin = p;
    }
    if (!hevMarlo) {
        HEV hev = 0;
        if (DosOpenEventSem(kMarloSem, &hev) == NO_ERROR) hevMarlo = hev;
    }
    if (!hmod) {
        const char* pszModule = somLocateClassFile(SOMClassMgrObject, "KorvidF", 1, 1);
        HMODULE h = 0;
        if (pszModule && DosQueryModuleHandle(pszModule, &h) == NO_ERROR) {
            hmod = h;
        } else {
            Trace(D_SOM, "clsQueryModuleHandle", "Failed to load module");
        }
    }
    TraceHex(D_SOM, "clsQueryModuleHandle", "hmod", static_cast<ULONG>(hmod));
    return hmod;
}

// ---- opening ----

HWND SOMLINK KorvidF_wpOpen(KorvidF* somSelf, HWND hwndCnr, ULONG ulView, ULONG param) {
    SOMMethodDebug("KorvidF", "wpOpen");
    KorvidFData* d = KorvidFGetData(somSelf);
    if (d->fFirstOpen == 1 && _wpIsCurrentDesktop(somSelf)) {
        ULONG ulPostCt = 0;
        if (hevPrfResetLock) DosResetEventSem(hevPrfResetLock, &ulPostCt);  // already reset: nothing changes
        Trace(D_SWT, "wpOpen", "hevPrfResetLock Lock count", static_cast<LONG>(ulPostCt));
        Trace(D_SWT, "wpOpen", "PrfReset locked");
        d->fFirstOpen = 0;
    }
    if (ulView == VIEW_ROOTDESKTOP) {
        if (!_wpSwitchTo(somSelf, ulView)) {
            Trace(D_SOM, "wpOpen", "Original Desktop");
            _RootDesktop(somSelf);
        }
        Trace(D_SOM, "wpOpen", "Normal exit");
        return NULLHANDLE;
    }
    Trace(D_SOM, "wpOpen", "parent_wpOpen will be called");
    return KorvidF_parent(wpOpen)(somSelf, hwndCnr, ulView, param);
}

// ---- back to the root desktop ----

BOOL SOMLINK KorvidF_RootDesktop(KorvidF* somSelf) {
    SOMMethodDebug("KorvidF", "RootDesktop");
    (void)somSelf;
    // 1. The profiles in use.
    std::string user, system;
    QueryProfilesInUse(user, system);
    Trace(D_SWT, "RootDesktop (current user-INI)", user.c_str());
    Trace(D_SWT, "RootDesktop (current system-INI)", system.c_str());

    // 2., 3. The root profiles: the login program's, else the environment's.
    std::string rootUser = pShareAvelin ? ShareString(pShareAvelin, pShareAvelin->pszRootUserIni) : "";
    std::string rootSystem = pShareAvelin ? ShareString(pShareAvelin, pShareAvelin->pszRootSystemIni) : "";
    if (rootUser.empty()) rootUser = Environment("USER_INI");
    if (rootUser.empty()) return FALSE;
    if (rootSystem.empty()) rootSystem = Environment("SYSTEM_INI");
    if (rootSystem.empty()) return FALSE;

    // 4. Only the user profiles tell whether this is the root desktop.
    if (SameName(rootUser, user)) {
        WinAlarm(HWND_DESKTOP, WA_NOTE);
        MessageBox(IDS_ALREADYROOT, IDS_NOTE, MB_INFORMATION | MB_ENTER);
        return FALSE;
    }

    // 5. Without the switcher or the block nobody would hear the request.
    if (!hevMarlo || !pShareAvelin) return TRUE;

    // 6. The environment first, the user profile last: the switcher reads an
    // empty user profile as the request to go back.
    EmptyField(pShareAvelin->pszEnvironment, 2);
    EmptyField(pShareAvelin->pszSystemIni, 1);
    EmptyField(pShareAvelin->pszUserIni, 1);
    Trace(D_SWT, "RootDesktop", "Ab hier macht Marlo weiter");

    // 7.
    DosPostEventSem(hevMarlo);
    return TRUE;
}
