// Opening a user object: the switch of the running desktop to the user's
// profiles (created from the resource files on first use), the password
// guard of every other view, the object styles of the user's flags, the
// user's history.
#include "Korvid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DelDir.h"
#include "History.h"
#include "KorvidMethods.h"
#include "Printf.h"
#include "os2/errors.h"

namespace {

// ---- the module's records of one opening (one per process) ----
USER User;
TID tid = 0;
PRFPROFILE prfProfile;
CHAR szMyPath[CCHPATHBUF];
CHAR szMyName[CCHPATHBUF];
CHAR szBuffer[256];
CHAR szNone[1] = "";

// The message of each error of profile creation (ulErrorMsg 1 to 6).
constexpr ULONG kCreateErrors[] = {IDS_NOUSERRES, IDS_NOSYSRES, IDS_NOUSERPRF,
                                   IDS_NOSYSPRF,  IDS_NODESKTOP, IDS_PATHTOOLONG};

constexpr ULONG kThreadStack = 32 * 1024;

// ---- trace lines (see Korvid.cpp) ----
bool Selected(ULONG ulBit) { return (ulDebugMask & ulBit) != 0; }

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

// "name 0b..." with the 32 bits of ulValue.
void TraceBinary(ULONG ulBit, PCSZ pszPlace, PCSZ pszName, ULONG ulValue) {
    CHAR szText[64];
    int n = std::snprintf(szText, sizeof szText, "%s ", pszName);
    for (int i = 31; i >= 0 && n < static_cast<int>(sizeof szText) - 1; --i) szText[n++] = (ulValue >> i) & 1 ? '1' : '0';
    szText[n] = 0;
    Trace(ulBit, pszPlace, szText);
}

// pszDir + "\" + pszName into pszOut (cbOut bytes); FALSE when it does not fit.
BOOL JoinPath(PSZ pszOut, ULONG cbOut, PCSZ pszDir, PCSZ pszName) {
    int n = std::snprintf(pszOut, cbOut, "%s\\%s", pszDir, pszName);
    return n >= 0 && static_cast<ULONG>(n) < cbOut;
}

// Equal but for case, by the code page's case mapping.
BOOL SameText(PCSZ psz1, PCSZ psz2) {
    size_t cch = std::strlen(psz1);
    if (cch != std::strlen(psz2)) return FALSE;
    CHAR sz1[CCHPATHBUF];
    CHAR sz2[CCHPATHBUF];
    if (cch >= sizeof sz1) return FALSE;
    std::memcpy(sz1, psz1, cch + 1);
    std::memcpy(sz2, psz2, cch + 1);
    COUNTRYCODE cc = {0, 0};
    if (cch && (DosMapCase(static_cast<ULONG>(cch), &cc, sz1) != NO_ERROR ||
                DosMapCase(static_cast<ULONG>(cch), &cc, sz2) != NO_ERROR))
        return std::strcmp(psz1, psz2) == 0;
    return std::strcmp(sz1, sz2) == 0;
}

VOID SetPointer(LONG lPointer) { WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, lPointer, FALSE)); }

// The names of the profiles in use into prfProfile (buffers released with
// FreeProfileNames); FALSE when they cannot be had.
BOOL QueryProfileNames() {
    prfProfile = PRFPROFILE{0, nullptr, 0, nullptr};
    if (!PrfQueryProfile(0, &prfProfile) || prfProfile.cchUserName == 0 || prfProfile.cchSysName == 0) return FALSE;
    prfProfile.pszUserName = static_cast<PSZ>(std::calloc(prfProfile.cchUserName, 1));
    prfProfile.pszSysName = static_cast<PSZ>(std::calloc(prfProfile.cchSysName, 1));
    if (!prfProfile.pszUserName || !prfProfile.pszSysName) return FALSE;
    return PrfQueryProfile(0, &prfProfile);
}

VOID FreeProfileNames() {
    std::free(prfProfile.pszUserName);
    std::free(prfProfile.pszSysName);
    prfProfile = PRFPROFILE{0, nullptr, 0, nullptr};
}

// The switch request for the desktop switcher in the shared state block,
// then its semaphore: the user's profile, the system profile in use, the
// user's environment and flags. A path that does not fit its slot whole is
// not cut (the switcher would bring up another profile): no request then.
VOID RequestSwitch(const KorvidData* d, PCSZ pszUserIni) {
    PCSZ pszSystemIni = prfProfile.pszSysName ? prfProfile.pszSysName : "";
    if (std::strlen(pszUserIni) >= SHARE_SLOT || std::strlen(pszSystemIni) >= SHARE_SLOT) {
        Trace(D_SWT, "wpOpen", "profile path too long for the switch");
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        MessageBox(IDS_PATHTOOLONG, -1, MB_ERROR | MB_OK);
        return;
    }
    if (!ShareWriteSlot(pShareAvelin, pShareAvelin->pszUserIni, pszUserIni) ||
        !ShareWriteSlot(pShareAvelin, pShareAvelin->pszSystemIni, pszSystemIni) ||
        !ShareWriteEnvironment(pShareAvelin, d->szEnvironment ? d->szEnvironment : "")) {
        Trace(D_SWT, "wpOpen", "no current-user fields in the shared block");
        return;
    }
    pShareAvelin->ulFlag = d->ulFlag;
    APIRET rc = DosPostEventSem(hevMarlo);
    Trace(D_SWT, "wpOpen", "switch requested", static_cast<LONG>(rc));
}

// The view OPEN_WP: the user's desktop becomes the current one.
VOID OpenUserDesktop(Korvid* somSelf) {
    if (_wpSwitchTo(somSelf, OPEN_WP)) return;
    KorvidData* d = KorvidGetData(somSelf);
    if ((_wpQueryStyle(somSelf) & OBJSTYLE_TEMPLATE) || (d->ulFlag & FL_DELETED)) return;
    if (!_CheckPassword(somSelf)) return;
    if (!QueryMyPath(somSelf, szMyPath, sizeof szMyPath, TRUE) ||
        !QueryMyPath(somSelf, szMyName, sizeof szMyName, FALSE)) {
        Trace(D_SOM, "wpOpen", "RealNameError");
        MessageBox(IDS_NOPATH, -1, MB_ERROR | MB_OK);
        return;
    }

    Trace(D_CRT, "wpOpen", "Create Ini-file(s)");
    // Profile creation reads the user's flags from the EA copy: it has to
    // hold what the pages changed since the last save.
    _wpSaveImmediate(somSelf);
    szBuffer[0] = 0;
    WinLoadString(0, hmod, IDS_DESKTOPNAME, sizeof szBuffer, szBuffer);
    User = USER{};
    User.pszMyName = szMyName;
    User.pszMyPath = szMyPath;
    User.pszUserResource = d->szUserResource;
    User.pszUserProfile = d->szUserProfile;
    User.pszSystemResource = (d->ulFlag & FL_PRIVATESYS) ? d->szSystemResource : szNone;
    User.pszSystemProfile = d->szSystemProfile;
    User.pszDesktopName = szBuffer;

    SetPointer(SPTR_WAIT);
    APIRET rc = StartCreate(&User, kThreadStack, &tid);
    if (rc == NO_ERROR) rc = DosWaitThread(&tid, DCWW_WAIT);
    SetPointer(SPTR_ARROW);
    if (rc != NO_ERROR) {
        Trace(D_CRT, "wpOpen", "thCreate not run", static_cast<LONG>(rc));
        User.ulErrorMsg = MKI_ERR_USERPROFILE;
    }
    if (User.ulErrorMsg != 0) {
        Trace(D_CRT, "wpOpen", "ulErrorMsg", static_cast<LONG>(User.ulErrorMsg));
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        ULONG ulText = User.ulErrorMsg <= sizeof kCreateErrors / sizeof kCreateErrors[0]
                           ? kCreateErrors[User.ulErrorMsg - 1]
                           : IDS_NOUSERPRF;
        MessageBox(ulText, -1, MB_ERROR | MB_OK);
        return;
    }
    _RefreshStyle(somSelf);  // the profiles exist: no more copies

    if (d->ulFlag & FL_PRIVATESYS) {
        WinAlarm(HWND_DESKTOP, WA_NOTE);
        MessageBox(IDS_PRIVATESYS, IDS_NOTE, MB_INFORMATION | MB_ENTER);
        return;
    }

    if (!QueryProfileNames()) {
        Trace(D_SWT, "wpOpen", "PrfQueryProfile failed");
        FreeProfileNames();
        return;
    }
    CHAR szUserIni[CCHPATHBUF];
    if (!JoinPath(szUserIni, sizeof szUserIni, szMyPath, d->szUserProfile)) {
        FreeProfileNames();
        return;
    }
    if (SameText(szUserIni, prfProfile.pszUserName)) {
        WinAlarm(HWND_DESKTOP, WA_NOTE);
        MessageBox(IDS_ALREADYACTIVE, IDS_NOTE, MB_INFORMATION | MB_ENTER);
    } else if (_ProfilesCreated(somSelf)) {
        _MyHistory(somSelf, IDS_EVT_SWITCH);
        // A switcher that started after the class is found now.
        _clsQueryModuleHandle(somGetClass(somSelf));
        if (hevMarlo && pShareAvelin) {
            _wpSaveImmediate(somSelf);
            RequestSwitch(d, szUserIni);
        } else {
            Trace(D_SWT, "wpOpen", "no desktop switcher");
        }
    }
    FreeProfileNames();
}

}  // namespace

HWND SOMLINK Korvid_wpOpen(Korvid* somSelf, HWND hwndCnr, ULONG ulView, ULONG param) {
    SOMMethodDebug("Korvid", "wpOpen");
    if (ulView == static_cast<ULONG>(OPEN_DEFAULT)) ulView = _wpQueryDefaultView(somSelf);
    Trace(D_SOM, "wpOpen", "ulView", static_cast<LONG>(ulView));
    if (ulView == VIEW_DEBUG) {
        DebugView(hmod);
        return NULLHANDLE;
    }
    if (ulView == OPEN_WP) {
        OpenUserDesktop(somSelf);
        return NULLHANDLE;
    }
    if (!_CheckPassword(somSelf)) return NULLHANDLE;
    return Korvid_parent(wpOpen)(somSelf, hwndCnr, ulView, param);
}

BOOL SOMLINK Korvid_ProfilesCreated(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "ProfilesCreated");
    KorvidData* d = KorvidGetData(somSelf);
    CHAR szPath[CCHPATHBUF];
    CHAR szFile[CCHPATHBUF];
    auto exists = [&](PCSZ pszName) -> BOOL {
        if (!QueryMyPath(somSelf, szPath, sizeof szPath, TRUE)) {
            MessageBox(IDS_NOPATH, -1, MB_ERROR | MB_OK);
            Trace(D_SOM, "ProfilesCreated", "RealNameError");
            return FALSE;
        }
        return JoinPath(szFile, sizeof szFile, szPath, pszName ? pszName : "") && FileExist(szFile);
    };
    BOOL rc = exists(d->szUserProfile);
    if ((d->ulFlag & FL_PRIVATESYS) && d->szSystemResource && d->szSystemResource[0])
        rc = exists(d->szSystemProfile) && rc;
    return rc;
}

void SOMLINK Korvid_RefreshStyle(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "RefreshStyle");
    KorvidData* d = KorvidGetData(somSelf);
    if (_ProfilesCreated(somSelf)) d->ulFlag &= ~static_cast<ULONG>(FL_COPYENABLE);
    ULONG ulStyle = _wpQueryStyle(somSelf);
    ulStyle &= ~static_cast<ULONG>(OBJSTYLE_NOMOVE | OBJSTYLE_NOCOPY | OBJSTYLE_NODELETE | OBJSTYLE_NORENAME |
                                   OBJSTYLE_NODROP);
    const struct {
        ULONG ulFlag, ulStyle;
    } aRule[] = {{FL_RENENABLE, OBJSTYLE_NORENAME},
                 {FL_MOVEENABLE, OBJSTYLE_NOMOVE},
                 {FL_COPYENABLE, OBJSTYLE_NOCOPY},
                 {FL_DELENABLE, OBJSTYLE_NODELETE},
                 {FL_DROPALLOW, OBJSTYLE_NODROP}};
    for (const auto& r : aRule)
        if (!(d->ulFlag & r.ulFlag)) ulStyle |= r.ulStyle;
    TraceBinary(D_SOM, "RefreshStyle", "ulFlag", d->ulFlag);
    TraceBinary(D_SOM, "RefreshStyle", "style", ulStyle);
    if (!_wpSaveDeferred(somSelf)) Trace(D_SOM, "RefreshStyle", "wpSaveDeferred rejected");
    _wpSetStyle(somSelf, ulStyle);
}

BOOL SOMLINK Korvid_MyHistory(Korvid* somSelf, ULONG ulIDS) {
    SOMMethodDebug("Korvid", "MyHistory");
    CHAR szPath[CCHPATHBUF];
    if (!QueryMyPath(somSelf, szPath, sizeof szPath, TRUE)) {
        MessageBox(IDS_NOPATH, -1, MB_ERROR | MB_OK);
        Trace(D_SOM, "MyHistory", "RealNameError");
        return FALSE;
    }
    CHAR szEvent[63];
    szEvent[0] = 0;
    WinLoadString(0, hmod, ulIDS, sizeof szEvent, szEvent);
    BOOL rc = History(szPath, TRACE_NAME, szEvent);
    Trace(D_SOM, "MyHistory", szEvent, static_cast<LONG>(rc));
    return rc;
}
