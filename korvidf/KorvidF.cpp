// The class KorvidF and its metaclass M_KorvidF: their creation, the
// library's state and trace lines, the desktop's context-menu choices with
// their storage, the settings page "K~ontextmenü" and the context menu.
// The root desktop, the profile-reset lock and the named objects they use
// are in Root.cpp.
#include "KorvidF.h"

#include <cstdio>

#include "Printf.h"
#include "os2/dosmem.h"
#include "os2/dossem.h"
#include "os2/errors.h"
#include "os2/pmstddlg.h"

// ---- class data and library-wide state (exported by name) ----

extern "C" {
// The NewClass functions below treat a non-null classObject in these structures as "already
// created" and hand it back instead of building a second class. KorvidFCClassData also carries the
// token through which KorvidFGetData finds an object's data.
__attribute__((visibility("default"))) KorvidFClassDataStructure KorvidFClassData;
__attribute__((visibility("default"))) somCClassDataStructure KorvidFCClassData;
__attribute__((visibility("default"))) M_KorvidFClassDataStructure M_KorvidFClassData;
__attribute__((visibility("default"))) somCClassDataStructure M_KorvidFCClassData;
}

HMODULE hmod = 0;
// For this handle, hevMarlo and pShareAvelin, zero or null means "not held".
// M_KorvidF_wpclsUnInitData relies on that: it releases only what is set and puts each one back to
// zero.
HEV hevPrfResetLock = 0;
HEV hevMarlo = 0;
PSHARE1 pShareAvelin = nullptr;
// An empty string means that no title has been loaded yet; M_KorvidF_wpclsQueryTitle then asks the
// parent class.
CHAR szKorvidFClassTitle[CCHPATHBUF] = "";
PRFPROFILE prfProfile = {};

namespace {

CHAR szClassKey[] = KORVIDF_CLASSKEY;
CHAR szOldClassKey[] = KORVIDF_OLDCLASSKEY;
CHAR szHelpLibrary[] = "KORVID.HLP";
// The count includes the terminating zero, so 14 characters of the tab text can be shown.
constexpr LONG kcchTab = 15;  // the tab text's limit

// The check boxes of the page and the menu filter bit of each flag.
struct Entry {
    ULONG idBox;
    // The bit in KorvidFData::ulFlag. It is stored with the object, so giving a bit another
    // meaning would change how flags already saved are read.
    ULONG ulBit;
    ULONG ulFilter;  // 0: not an entry of the platform's
};
// The page's initial state, its WM_CONTROL handling and the menu filter all run over this table,
// so a new choice needs only a row here if it hides a platform entry. KF_ROOTDESKTOP has filter 0
// because its item is inserted by KorvidF_wpModifyPopupMenu rather than filtered out.
const Entry kEntries[] = {
    {ID_CTXT_SORT, KF_SORT, CTXT_SORT},
    {ID_CTXT_ARRANGE, KF_ARRANGE, CTXT_ARRANGE},
    {ID_CTXT_SHUTDOWN, KF_SHUTDOWN, CTXT_SHUTDOWN},
    {ID_CTXT_LOCKUP, KF_LOCKUP, CTXT_LOCKUP},
    {ID_CTXT_ROOTDESKTOP, KF_ROOTDESKTOP, 0},
};

// The cast drops the function's signature, so the compiler cannot check it. Each function given
// here must match the parameters and the SOMLINK linkage of the method it is registered for.
template <typename F>
somMethodProc Proc(F f) {
    return reinterpret_cast<somMethodProc>(f);
}

// A major version other than 0 or 1, or a minor version above 1 (0: any).
bool BadVersion(const char* pszFunction, integer4 major, integer4 minor) {
    // Versions 0.1, 1.0 and 1.1 pass; 1.2 fails on the minor number and 2.0 on the major one.
    if ((major == 0 || major == 1) && minor <= 1) return false;
    somPrintf("%s: Error, bad version numbers.\n", pszFunction);
    SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
    return true;
}

// Bit 0 asks for a line whenever tracing is on at all. Otherwise the mask must share a bit with
// ulBit, so D_SOM lines stay out while only other bits are set.
bool Selected(ULONG ulBit) { return ulBit ? (ulDebugMask & ulBit) != 0 : ulDebugMask != 0; }

// A string of the class's table (cch with its zero); empty when missing.
VOID LoadText(ULONG idString, PSZ pszOut, LONG cch) {
    pszOut[0] = 0;
    WinLoadString(0, hmod, idString, cch, pszOut);
}

// Null when WM_INITDLG could not allocate the words, and again once WM_DESTROY has released them;
// callers have to test it.
PWINDOWDATA WindowDataOf(HWND hwnd) { return static_cast<PWINDOWDATA>(WinQueryWindowPtr(hwnd, QWL_USER)); }

}  // namespace

// ---- trace lines ----

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText) {
    // pmprintf is called in both cases and only the format differs, so the arguments are evaluated
    // even when the line is not selected. Keep them cheap and valid.
    pmprintf(Selected(ulBit) ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

void TraceHex(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, ULONG ulValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: 0x%X\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<unsigned>(ulValue));
}

// ---- routines of the library ----

KorvidFData* KorvidFGetData(KorvidF* somSelf) {
    // The token is filled in when the class is built, so this works only on objects of a class
    // that KorvidFNewClass has created. The pointer leads into the object itself and must not be
    // freed.
    return static_cast<KorvidFData*>(somDataResolve(somSelf, KorvidFCClassData.instanceDataToken));
}

ULONG MessageBox(ULONG idText, LONG idTitle, ULONG flStyle) {
    CHAR szText[256];
    CHAR szTitle[256] = "";
    LoadText(idText, szText, sizeof szText);
    // Three cases: -1 passes a null title, 0 keeps the empty string, and any other value is loaded
    // as a string id. If that string is missing, the title is empty as well.
    PCSZ pszTitle = szTitle;
    if (idTitle == -1) {
        pszTitle = nullptr;  // the system's default caption
    } else if (idTitle != 0) {
        LoadText(static_cast<ULONG>(idTitle), szTitle, sizeof szTitle);
    }
    return WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, pszTitle, ID_MESSAGEBOX, flStyle);
}

// ---- the settings page ----

MRESULT EXPENTRY CtxtDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        // mp2 carries the pCreateParams of the PAGEINFO, which KorvidF_wpAddSettingsPages sets to
        // the object.
        KorvidF* somSelf = static_cast<KorvidF*>(mp2);
        auto pwd = somSelf ? reinterpret_cast<PWINDOWDATA>(_wpAllocMem(somSelf, sizeof(WINDOWDATA), nullptr))
                           : nullptr;
        if (!pwd) {
            Trace(0, "AdjustDlgProc: WM_INITDLG", "Couldn't allocate window words");
            break;
        }
        // The words come from the object's own memory, so the object has to be kept in them:
        // WM_DESTROY needs it to give them back through _wpFreeMem.
        pwd->somSelf = somSelf;
        WinSetWindowPtr(hwnd, QWL_USER, pwd);
        ULONG ulFlag = KorvidFGetData(somSelf)->ulFlag;
        for (const Entry& e : kEntries) WinCheckButton(hwnd, e.idBox, (ulFlag & e.ulBit) ? 1 : 0);
        return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
        ULONG id = SHORT1FROMMP(mp1);
        PWINDOWDATA pwd = WindowDataOf(hwnd);
        for (const Entry& e : kEntries) {
            if (e.idBox != id) continue;
            if (!pwd) return nullptr;  // without window words the page changes nothing
            KorvidFData* d = KorvidFGetData(pwd->somSelf);
            // The flag is taken from the button's present state, not toggled. A repeated
            // notification for the same state therefore leaves ulFlag as it was.
            if (WinQueryButtonCheckstate(hwnd, id))
                d->ulFlag |= e.ulBit;
            else
                d->ulFlag &= ~e.ulBit;
            // The new flag already counts for the next context menu, since the filter reads it
            // from memory. Only the writing is deferred, and a rejected request does not undo the
            // change.
            if (!_wpSaveDeferred(pwd->somSelf)) Trace(0, "CtxtDlgProc: WM_CONTROL", "wpSaveDeferred rejected");
            return nullptr;
        }
        return nullptr;
    }
    case WM_COMMAND:
        // The page is never dismissed by a command.
        if (SHORT1FROMMP(mp1) == DID_DEFAULT) Trace(0, "CtxtDlgProc: WM_COMMAND", "DEFAULT");
        // Returning here keeps the message from WinDefDlgProc, whose default answer to WM_COMMAND
        // is to dismiss the dialog.
        return nullptr;
    case WM_DESTROY: {
        // The window words go with the page, not only with the object.
        PWINDOWDATA pwd = WindowDataOf(hwnd);
        if (pwd) {
            // The window pointer is cleared before the memory is released, so a later message
            // finds null and not a stale address.
            WinSetWindowPtr(hwnd, QWL_USER, nullptr);
            _wpFreeMem(pwd->somSelf, reinterpret_cast<PBYTE>(pwd));
        }
        break;
    }
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- the object's data ----

void SOMLINK KorvidF_wpInitData(KorvidF* somSelf) {
    SOMMethodDebug("KorvidF", "wpInitData");
    KorvidF_parent(wpInitData)(somSelf);
    KorvidFData* d = KorvidFGetData(somSelf);
    // The defaults are set before any stored state is read, so a new object, which has none,
    // starts with them.
    d->ulFlag = KF_DEFAULT;
    // KorvidF_wpSaveState writes ulFlag but not this field, so it starts at 1 again whenever the
    // object's data is initialised.
    d->fFirstOpen = 1;
}

BOOL SOMLINK KorvidF_wpSaveState(KorvidF* somSelf) {
    SOMMethodDebug("KorvidF", "wpSaveState");
    BOOL rc = KorvidF_parent(wpSaveState)(somSelf);
    KorvidFData* d = KorvidFGetData(somSelf);
    // The save stands left of the && on purpose: with rc first, a failure of the parent would skip
    // writing the flags. The result is TRUE only if both succeeded.
    rc = _wpSaveLong(somSelf, szClassKey, KEY_FLAG, d->ulFlag) && rc;
    if (!rc) {
        Trace(D_SOM, "wpSaveState", "Failed!");
        MessageBox(IDS_NOTSAVED, -1, MB_ERROR | MB_ENTER);
    }
    // Whatever the save gave: the switcher may reset the profiles again.
    if (_wpIsCurrentDesktop(somSelf)) ReleasePrfResetLock();
    return rc;
}

BOOL SOMLINK KorvidF_wpRestoreState(KorvidF* somSelf, ULONG ulReserved) {
    SOMMethodDebug("KorvidF", "wpRestoreState");
    if (!KorvidF_parent(wpRestoreState)(somSelf, ulReserved)) return FALSE;
    KorvidFData* d = KorvidFGetData(somSelf);
    // The old key is tried only when the current one gives nothing. As saving uses szClassKey
    // alone, flags found under the old key move to the new one with the next save. Finding neither
    // is no error: the method still returns TRUE.
    if (!_wpRestoreLong(somSelf, szClassKey, KEY_FLAG, &d->ulFlag) &&
        !_wpRestoreLong(somSelf, szOldClassKey, KEY_FLAG, &d->ulFlag))
        Trace(D_SOM, "wpRestoreState", "no flags stored");
    TraceHex(D_SOM, "wpRestoreState", "ulFlag", d->ulFlag);
    return TRUE;
}

// ---- settings and menus ----

BOOL SOMLINK KorvidF_wpAddSettingsPages(KorvidF* somSelf, HWND hwndNotebook) {
    SOMMethodDebug("KorvidF", "wpAddSettingsPages");
    CHAR szTab[kcchTab] = "";
    LoadText(IDS_TAB_CONTEXTMENU, szTab, kcchTab);
    PAGEINFO pi{};
    pi.cb = sizeof pi;
    pi.pfnwp = CtxtDlgProc;
    pi.resid = hmod;
    pi.pCreateParams = somSelf;
    pi.dlgid = DLG_CONTEXTMENU;
    pi.usPageStyleFlags = BKA_MAJOR;
    pi.usPageInsertFlags = BKA_FIRST;
    pi.usSettingsFlags = SETTINGS_PAGE_NUMBERS;
    pi.pszName = szTab;
    pi.idDefaultHelpPanel = HLP_CONTEXTMENU;
    pi.pszHelpLibraryName = szHelpLibrary;
    // This page goes in before the parent's pages. If it fails, the method returns at once and the
    // parent's pages are not added either.
    if (!_wpInsertSettingsPage(somSelf, hwndNotebook, &pi)) {
        Trace(D_SOM, "wpAddSettingsPages", "Failed to add Context_Menu settings page");
        return FALSE;
    }
    if (!KorvidF_parent(wpAddSettingsPages)(somSelf, hwndNotebook)) {
        Trace(D_SOM, "wpAddSettingsPages", " Failed to add parent's settings pages");
        return FALSE;
    }
    return TRUE;
}

ULONG SOMLINK KorvidF_wpFilterPopupMenu(KorvidF* somSelf, ULONG ulFlags, HWND hwndCnr, BOOL fMultiSelect) {
    SOMMethodDebug("KorvidF", "wpFilterPopupMenu");
    // The parent decides first and the loop only clears bits. A ticked box therefore never brings
    // back an entry the parent left out; with KF_SORT off, for example, just CTXT_SORT is removed
    // from its result.
    ULONG ulResult = KorvidF_parent(wpFilterPopupMenu)(somSelf, ulFlags, hwndCnr, fMultiSelect);
    ULONG ulFlag = KorvidFGetData(somSelf)->ulFlag;
    for (const Entry& e : kEntries)
        if (e.ulFilter && !(ulFlag & e.ulBit)) ulResult &= ~e.ulFilter;
    return ulResult;
}

BOOL SOMLINK KorvidF_wpModifyPopupMenu(KorvidF* somSelf, HWND hwndMenu, HWND hwndCnr, ULONG iPosition) {
    SOMMethodDebug("KorvidF", "wpModifyPopupMenu");
    // Both conditions are needed: the choice is ticked and this object is the desktop in use. A
    // failed insertion is only traced, and the parent still completes the menu.
    if ((KorvidFGetData(somSelf)->ulFlag & KF_ROOTDESKTOP) && _wpIsCurrentDesktop(somSelf)) {
        if (!_wpInsertPopupMenuItems(somSelf, hwndMenu, 0, hmod, MENU_ROOTDESKTOP, 0))
            Trace(D_SOM, "wpModifyPopupMenu", "Error occurred");
    }
    return KorvidF_parent(wpModifyPopupMenu)(somSelf, hwndMenu, hwndCnr, iPosition);
}

BOOL SOMLINK KorvidF_wpMenuItemSelected(KorvidF* somSelf, HWND hwndFrame, ULONG ulMenuId) {
    SOMMethodDebug("KorvidF", "wpMenuItemSelected");
    // wpViewObject shows an existing view or opens one through wpOpen, which this class overrides.
    // Its window handle is reduced to TRUE or FALSE, so a zero handle reports the item as failed.
    if (ulMenuId == MENU_ROOTDESKTOP) return _wpViewObject(somSelf, NULLHANDLE, VIEW_ROOTDESKTOP, 0) ? TRUE : FALSE;
    return KorvidF_parent(wpMenuItemSelected)(somSelf, hwndFrame, ulMenuId);
}

BOOL SOMLINK KorvidF_wpMenuItemHelpSelected(KorvidF* somSelf, ULONG MenuId) {
    SOMMethodDebug("KorvidF", "wpMenuItemHelpSelected");
    return KorvidF_parent(wpMenuItemHelpSelected)(somSelf, MenuId);
}

// ---- the metaclass ----

void SOMLINK M_KorvidF_wpclsInitData(M_KorvidF* somSelf) {
    SOMMethodDebug("M_KorvidF", "wpclsInitData");
    M_KorvidF_parent(wpclsInitData)(somSelf);
    // This has to come before the string is loaded, which needs the module in hmod.
    _clsQueryModuleHandle(somSelf);
    // WinLoadString gives the length of the text, so 0 means no title was found. The parent's
    // title is then copied into the buffer, cut to its size if need be; a null title leaves it
    // empty.
    if (WinLoadString(0, hmod, IDS_CLASSTITLE, sizeof szKorvidFClassTitle, szKorvidFClassTitle) <= 0) {
        PSZ pszParent = M_KorvidF_parent(wpclsQueryTitle)(somSelf);
        std::snprintf(szKorvidFClassTitle, sizeof szKorvidFClassTitle, "%s", pszParent ? pszParent : "");
    }
}

// The end of a workplace. On this host the process may go on and start
// another one, of another machine: the named objects are looked for again
// then. The module handle stays, the module stays loaded.
void SOMLINK M_KorvidF_wpclsUnInitData(M_KorvidF* somSelf) {
    SOMMethodDebug("M_KorvidF", "wpclsUnInitData");
    // The class's own objects go before the parent's cleanup runs. Resetting each variable makes a
    // second call harmless to them and prevents a stale handle from being used by the next
    // workplace.
    if (hevPrfResetLock) DosCloseEventSem(hevPrfResetLock);
    hevPrfResetLock = 0;
    if (hevMarlo) DosCloseEventSem(hevMarlo);
    hevMarlo = 0;
    if (pShareAvelin) DosFreeMem(pShareAvelin);
    pShareAvelin = nullptr;
    M_KorvidF_parent(wpclsUnInitData)(somSelf);
}

PSZ SOMLINK M_KorvidF_wpclsQueryTitle(M_KorvidF* somSelf) {
    // The caller gets the module's buffer itself, not a copy, and must not free it.
    if (szKorvidFClassTitle[0]) return szKorvidFClassTitle;
    return M_KorvidF_parent(wpclsQueryTitle)(somSelf);
}

// ---- creation of the classes ----

extern "C" {

__attribute__((visibility("default"))) SOMClass* SOMLINK M_KorvidFNewClass(integer4 scemajorVersion,
                                                                          integer4 sceminorVersion) {
    // The version is checked before the existing class is returned, so a caller with a wrong
    // version gets null even when the class is already there.
    if (BadVersion("M_KorvidFNewClass", scemajorVersion, sceminorVersion)) return nullptr;
    if (M_KorvidFClassData.classObject) return M_KorvidFClassData.classObject;
    // Without a class manager the SOM environment has not been started yet, so it is started here.
    SOMClassMgr* mgr = SOMClassMgrObject ? SOMClassMgrObject : somEnvironmentNew();
    if (!mgr) {
        SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
        return nullptr;
    }
    // The parent class is created first so that the lookup by name can find it. The result of this
    // call is not used; the lookup decides whether the parent is there.
    M_WPDesktopNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "M_WPDesktop", 1, 2);
    if (!parent) {
        SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
        return nullptr;
    }
    static const somNewMethod methods[] = {
        {&M_KorvidFClassData.clsQueryModuleHandle, "clsQueryModuleHandle", Proc(M_KorvidF_clsQueryModuleHandle)},
    };
    static const somOverride overrides[] = {
        {"wpclsInitData", Proc(M_KorvidF_wpclsInitData)},
        {"wpclsQueryTitle", Proc(M_KorvidF_wpclsQueryTitle)},
        {"wpclsUnInitData", Proc(M_KorvidF_wpclsUnInitData)},
    };
    // The counts 1 and 3 must follow the two tables above. Instance size 0 says that the metaclass
    // adds no data of its own.
    static const somClassInfo info{"M_KorvidF", 1, 1, 0, methods, 1, overrides, 3};
    return somBuildClass(&info, parent, somFindClass(mgr, "SOMClass", 0, 0),
                         reinterpret_cast<somClassDataStructure*>(&M_KorvidFClassData), &M_KorvidFCClassData);
}

__attribute__((visibility("default"))) SOMClass* SOMLINK KorvidFNewClass(integer4 scemajorVersion,
                                                                        integer4 sceminorVersion) {
    if (BadVersion("KorvidFNewClass", scemajorVersion, sceminorVersion)) return nullptr;
    if (KorvidFClassData.classObject) return KorvidFClassData.classObject;
    SOMClassMgr* mgr = SOMClassMgrObject ? SOMClassMgrObject : somEnvironmentNew();
    if (!mgr) {
        SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
        return nullptr;
    }
    WPDesktopNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "WPDesktop", 1, 2);
    if (!parent) {
        SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
        return nullptr;
    }
    // The metaclass must exist before the class that is built with it. A failure inside this call
    // shows up as a null result of the lookup that follows.
    M_KorvidFNewClass(1, 1);
    SOMClass* meta = somFindClass(mgr, "M_KorvidF", 1, 1);
    if (!meta) {
        SOMError(SOMERROR_NoMetaClass, __FILE__, __LINE__);
        return nullptr;
    }
    static const somNewMethod methods[] = {
        {&KorvidFClassData.RootDesktop, "RootDesktop", Proc(KorvidF_RootDesktop)},
    };
    static const somOverride overrides[] = {
        {"wpInitData", Proc(KorvidF_wpInitData)},
        {"wpSaveState", Proc(KorvidF_wpSaveState)},
        {"wpRestoreState", Proc(KorvidF_wpRestoreState)},
        {"wpAddSettingsPages", Proc(KorvidF_wpAddSettingsPages)},
        {"wpFilterPopupMenu", Proc(KorvidF_wpFilterPopupMenu)},
        {"wpModifyPopupMenu", Proc(KorvidF_wpModifyPopupMenu)},
        {"wpMenuItemSelected", Proc(KorvidF_wpMenuItemSelected)},
        {"wpMenuItemHelpSelected", Proc(KorvidF_wpMenuItemHelpSelected)},
        {"wpOpen", Proc(KorvidF_wpOpen)},
    };
    // Here the counts are 1 new method and 9 overrides; an entry added to a table without raising
    // its count would not be covered by it. sizeof(KorvidFData) reserves the room that
    // KorvidFGetData resolves in each object.
    static const somClassInfo info{"KorvidF", 1, 1, sizeof(KorvidFData), methods, 1, overrides, 9};
    return somBuildClass(&info, parent, meta, reinterpret_cast<somClassDataStructure*>(&KorvidFClassData),
                         &KorvidFCClassData);
}

}  // extern "C"
