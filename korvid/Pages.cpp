// The user object's settings pages, its context menu and the product
// information.
//
// Pages: the password page (1012, Password.cpp), the environment and extras
// (1013), the profiles (1014) under the tab "~Korvid", and the protected
// shell (1017) under "~Avelin", all in front of the folder's own pages.
// Each page edits the user record in the object's memory: a flag changes
// the moment its control is clicked and is saved by RefreshStyle or a
// deferred save; a text field is taken over when the page closes, which is
// when the notebook goes (it destroys its pages, and a page that is
// destroyed closes itself first). The page's window words (WINDOWDATA) come
// from the object's memory and name the object; its record is looked up
// from them at each message, so two notebooks of two users never mix.
//
// Menu: "Arbeits~oberfläche" in the Open submenu (not for a template or an
// object on its way to deletion), "~Produktinformation" in the menu, and the
// debug entry, which has no template of its own and so is not shown.
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "KorvidMethods.h"
#include "Printf.h"
#include "os2/pmhelp.h"
#include "os2/pmstddlg.h"

namespace {

CHAR szHelpLibrary[] = "Korvid.HLP";
constexpr LONG kcchTab = 16;                  // a tab text: 15 characters and the zero
constexpr USHORT kcchPathField = CCHPATHBUF - 1;  // a path field: what the record's 260-byte buffers hold

// ---- trace lines ----
// Methods, menus and pages belong to D_SOM; the product information, as a
// dialog, appears whenever the mask is not 0.
bool Selected(ULONG ulBit) { return (ulDebugMask & ulBit) != 0; }

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

void TraceDialog(PCSZ pszPlace, PCSZ pszText) {
    pmprintf(ulDebugMask != 0 ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

PCSZ Text(PCSZ psz) { return psz ? psz : ""; }

void SetFlag(KorvidData* d, ULONG ulBit, bool fOn) {
    if (fOn)
        d->ulFlag |= ulBit;
    else
        d->ulFlag &= ~ulBit;
}

void EnableControls(HWND hwnd, std::initializer_list<ULONG> ids, BOOL fEnable) {
    for (ULONG id : ids) WinEnableControl(hwnd, id, fEnable);
}

void SaveDeferred(Korvid* somSelf, PCSZ pszPlace) {
    if (!_wpSaveDeferred(somSelf)) Trace(D_SOM, pszPlace, "wpSaveDeferred rejected");
}

// ---- what every page does ----

struct Page {
    PCSZ pszName;  // the procedure's name in the trace
    void (*init)(HWND hwnd, Korvid* somSelf, KorvidData* d);
    void (*control)(HWND hwnd, Korvid* somSelf, KorvidData* d, ULONG id, USHORT usCode);
    void (*close)(HWND hwnd, Korvid* somSelf, KorvidData* d);
};

PWINDOWDATA WindowDataOf(HWND hwnd) { return static_cast<PWINDOWDATA>(WinQueryWindowPtr(hwnd, QWL_USER)); }

// The field's text becomes a text of the record: the old one is released
// and a copy of the field's length plus one allocated from the object.
void TakeOver(HWND hwnd, ULONG id, Korvid* somSelf, PSZ* ppsz, PCSZ pszPlace) {
    LONG cch = std::max<LONG>(WinQueryDlgItemTextLength(hwnd, id), 0);
    std::vector<CHAR> text(static_cast<std::size_t>(cch) + 1, '\0');
    if (cch > 0) WinQueryDlgItemText(hwnd, id, static_cast<LONG>(text.size()), text.data());
    if (!ReplaceText(somSelf, ppsz, text.data())) Trace(D_SOM, pszPlace, "text not taken over", static_cast<LONG>(id));
}

void FillPathField(HWND hwnd, ULONG id, PCSZ pszText) {
    WinSendDlgItemMsg(hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(kcchPathField), nullptr);
    WinSetDlgItemText(hwnd, id, Text(pszText));
}

MRESULT PageMessage(const Page& page, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        Korvid* somSelf = static_cast<Korvid*>(mp2);
        auto pwd = somSelf ? reinterpret_cast<PWINDOWDATA>(_wpAllocMem(somSelf, sizeof(WINDOWDATA), nullptr))
                           : nullptr;
        if (!pwd) {
            Trace(D_SOM, page.pszName, "Couldn't allocate window words");
            break;
        }
        pwd->somSelf = somSelf;
        WinSetWindowPtr(hwnd, QWL_USER, pwd);
        page.init(hwnd, somSelf, KorvidGetData(somSelf));
        return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
        PWINDOWDATA pwd = WindowDataOf(hwnd);
        if (pwd) page.control(hwnd, pwd->somSelf, KorvidGetData(pwd->somSelf), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        return nullptr;
    }
    case WM_COMMAND: Trace(D_SOM, page.pszName, "WM_COMMAND", SHORT1FROMMP(mp1)); return nullptr;
    case WM_CLOSE: {
        // Once: the window words go with the first close.
        PWINDOWDATA pwd = WindowDataOf(hwnd);
        if (!pwd) return nullptr;
        Korvid* somSelf = pwd->somSelf;
        page.close(hwnd, somSelf, KorvidGetData(somSelf));
        WinSetWindowPtr(hwnd, QWL_USER, nullptr);
        _wpFreeMem(somSelf, reinterpret_cast<PBYTE>(pwd));
        return nullptr;
    }
    case WM_DESTROY: WinSendMsg(hwnd, WM_CLOSE, nullptr, nullptr); break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- page 1013: environment and extras ----

struct FlagBox {
    ULONG id;
    ULONG ulBit;
};
const FlagBox kExtras[] = {
    {ID_ADJ_RENAME, FL_RENENABLE},
    {ID_ADJ_MOVE, FL_MOVEENABLE},
    {ID_ADJ_DROP, FL_DROPALLOW},
    {ID_ADJ_CLOSEAPPL, FL_CLOSEAPPL},
};

void AdjustInit(HWND hwnd, Korvid*, KorvidData* d) {
    for (const FlagBox& b : kExtras) WinCheckButton(hwnd, b.id, (d->ulFlag & b.ulBit) ? 1 : 0);
    WinSetDlgItemText(hwnd, ID_ADJ_ENVIRONMENT, Text(d->szEnvironment));
}

void AdjustControl(HWND hwnd, Korvid* somSelf, KorvidData* d, ULONG id, USHORT) {
    for (const FlagBox& b : kExtras) {
        if (b.id != id) continue;
        SetFlag(d, b.ulBit, WinQueryButtonCheckstate(hwnd, id) != 0);
        _RefreshStyle(somSelf);
        return;
    }
}

void AdjustClose(HWND hwnd, Korvid* somSelf, KorvidData* d) {
    TakeOver(hwnd, ID_ADJ_ENVIRONMENT, somSelf, &d->szEnvironment, "AdjustDlgProc");
    _RefreshStyle(somSelf);
}

const Page kAdjustPage{"AdjustDlgProc", AdjustInit, AdjustControl, AdjustClose};

// ---- page 1014: profiles ----

void CreateInit(HWND hwnd, Korvid* somSelf, KorvidData* d) {
    BOOL fPrivate = (d->ulFlag & FL_PRIVATESYS) != 0;
    WinCheckButton(hwnd, fPrivate ? ID_CRT_PRIVATE : ID_CRT_GLOBAL, 1);
    FillPathField(hwnd, ID_CRT_USERRES, d->szUserResource);
    FillPathField(hwnd, ID_CRT_USERPRF, d->szUserProfile);
    FillPathField(hwnd, ID_CRT_SYSRES, d->szSystemResource);
    FillPathField(hwnd, ID_CRT_SYSPRF, d->szSystemProfile);
    if (!fPrivate) EnableControls(hwnd, {ID_CRT_SYSRES, ID_CRT_SYSPRF}, FALSE);
    // Profile names cannot change once the profiles exist.
    if (_ProfilesCreated(somSelf)) {
        WinSendDlgItemMsg(hwnd, ID_CRT_USERPRF, EM_SETREADONLY, MPFROMLONG(TRUE), nullptr);
        WinSendDlgItemMsg(hwnd, ID_CRT_SYSPRF, EM_SETREADONLY, MPFROMLONG(TRUE), nullptr);
        EnableControls(hwnd, {ID_CRT_USERRES, ID_CRT_SYSRES, ID_CRT_GLOBAL, ID_CRT_PRIVATE}, FALSE);
    }
}

void CreateControl(HWND hwnd, Korvid* somSelf, KorvidData* d, ULONG id, USHORT usCode) {
    if (usCode != BN_CLICKED || (id != ID_CRT_GLOBAL && id != ID_CRT_PRIVATE)) return;
    BOOL fPrivate = id == ID_CRT_PRIVATE;
    SetFlag(d, FL_PRIVATESYS, fPrivate);
    EnableControls(hwnd, {ID_CRT_SYSRES, ID_CRT_SYSPRF}, fPrivate);
    _RefreshStyle(somSelf);
}

void CreateClose(HWND hwnd, Korvid* somSelf, KorvidData* d) {
    TakeOver(hwnd, ID_CRT_USERRES, somSelf, &d->szUserResource, "CreateDlgProc");
    TakeOver(hwnd, ID_CRT_USERPRF, somSelf, &d->szUserProfile, "CreateDlgProc");
    TakeOver(hwnd, ID_CRT_SYSRES, somSelf, &d->szSystemResource, "CreateDlgProc");
    TakeOver(hwnd, ID_CRT_SYSPRF, somSelf, &d->szSystemProfile, "CreateDlgProc");
    _RefreshStyle(somSelf);
}

const Page kCreatePage{"CreateDlgProc", CreateInit, CreateControl, CreateClose};

// ---- page 1017: protected shell and the login list ----

void AvelinInit(HWND hwnd, Korvid*, KorvidData* d) {
    WinCheckButton(hwnd, ID_AVL_LOGINMENU, (d->ulFlag & FL_LOGINMENU) ? 1 : 0);
    WinCheckButton(hwnd, (d->ulFlag & FL_OWNSHELL) ? ID_AVL_OWN : ID_AVL_DEFAULT, 1);
    FillPathField(hwnd, ID_AVL_SHELL, d->szProtShell);
    if (!(d->ulFlag & FL_LOGINMENU)) EnableControls(hwnd, {ID_AVL_DEFAULT, ID_AVL_OWN, ID_AVL_SHELL}, FALSE);
}

void AvelinControl(HWND hwnd, Korvid* somSelf, KorvidData* d, ULONG id, USHORT usCode) {
    switch (id) {
    case ID_AVL_DEFAULT:
    case ID_AVL_OWN:
        if (usCode != BN_CLICKED) return;
        SetFlag(d, FL_OWNSHELL, id == ID_AVL_OWN);
        break;
    case ID_AVL_LOGINMENU: {
        BOOL fChecked = WinQueryButtonCheckstate(hwnd, id) != 0;
        SetFlag(d, FL_LOGINMENU, fChecked);
        EnableControls(hwnd, {ID_AVL_DEFAULT, ID_AVL_OWN, ID_AVL_SHELL}, fChecked);
        break;
    }
    default: return;
    }
    SaveDeferred(somSelf, "AvelinDlgProc");
}

void AvelinClose(HWND hwnd, Korvid* somSelf, KorvidData* d) {
    TakeOver(hwnd, ID_AVL_SHELL, somSelf, &d->szProtShell, "AvelinDlgProc");
    SaveDeferred(somSelf, "AvelinDlgProc");
}

const Page kAvelinPage{"AvelinDlgProc", AvelinInit, AvelinControl, AvelinClose};

// ---- the settings notebook's pages ----

struct PageDescription {
    USHORT usDlgId;
    PFNWP pfnwp;
    USHORT usStyle;
    ULONG idsTab;  // 0: no tab text
    USHORT usHelpPanel;
    PCSZ pszFailure;
};

// Each is inserted as the first page, so they stand in the reverse order.
const PageDescription kPages[] = {
    {DLG_AVELIN, AvelinDlgProc, BKA_MAJOR, IDS_TAB_AVELIN, HLP_AVELIN, " Failed to add Adjustments settings page."},
    {DLG_CREATE, CreateDlgProc, BKA_MINOR, 0, HLP_CREATE, " Failed to add Adjustments settings page."},
    {DLG_ADJUST, AdjustDlgProc, BKA_MINOR, 0, HLP_ADJUST, " Failed to add Adjustments settings page."},
    {DLG_PWDPAGE, PwdNewDlgProc, BKA_MAJOR, IDS_TAB_KORVID, HLP_PWDPAGE, " Failed to add Password settings page."},
};

// ---- the product information's help ----

// The help instance of the box, made on the first request and kept in its
// window words until the box goes.
void ShowAboutHelp(HWND hwnd) {
    auto hwndHelp = static_cast<HWND>(WinQueryWindowULong(hwnd, QWL_USER));
    if (!hwndHelp) {
        HELPINIT hi{};
        hi.cb = sizeof hi;
        hi.pszHelpLibraryName = szHelpLibrary;
        hwndHelp = WinCreateHelpInstance(0, &hi);
        if (hwndHelp && hi.ulReturnCode) {
            WinDestroyHelpInstance(hwndHelp);
            hwndHelp = 0;
        }
        if (!hwndHelp) {
            TraceDialog("AboutDlgProc", "no help instance");
            return;
        }
        WinAssociateHelpInstance(hwndHelp, hwnd);
        WinSetWindowULong(hwnd, QWL_USER, hwndHelp);
    }
    WinSendMsg(hwndHelp, HM_DISPLAY_HELP, MPFROMSHORT(HLP_ABOUT), MPFROMSHORT(HM_RESOURCEID));
}

}  // namespace

// ---- dialog procedures ----

MRESULT EXPENTRY AdjustDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return PageMessage(kAdjustPage, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY CreateDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return PageMessage(kCreatePage, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY AvelinDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return PageMessage(kAvelinPage, hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY AboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: WinSetWindowULong(hwnd, QWL_USER, 0); return MRFROMLONG(FALSE);
    case WM_HELP: ShowAboutHelp(hwnd); return nullptr;
    case WM_DESTROY:
        if (auto hwndHelp = static_cast<HWND>(WinQueryWindowULong(hwnd, QWL_USER))) {
            WinAssociateHelpInstance(0, hwnd);
            WinDestroyHelpInstance(hwndHelp);
        }
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- methods ----

BOOL SOMLINK Korvid_wpAddSettingsPages(Korvid* somSelf, HWND hwndNotebook) {
    SOMMethodDebug("Korvid", "wpAddSettingsPages");
    if (!Korvid_parent(wpAddSettingsPages)(somSelf, hwndNotebook)) {
        Trace(D_SOM, "wpAddSettingsPages", " Failed to add parent's settings pages.");
        return FALSE;
    }
    for (const PageDescription& page : kPages) {
        CHAR szTab[kcchTab] = "";
        PAGEINFO pi{};
        pi.cb = sizeof pi;
        pi.pfnwp = page.pfnwp;
        pi.resid = hmod;
        pi.pCreateParams = somSelf;
        pi.dlgid = page.usDlgId;
        pi.usPageStyleFlags = page.usStyle;
        pi.usPageInsertFlags = BKA_FIRST;
        pi.usSettingsFlags = SETTINGS_PAGE_NUMBERS;
        if (page.idsTab) {
            WinLoadString(0, hmod, page.idsTab, kcchTab, szTab);
            pi.pszName = szTab;
        }
        pi.idDefaultHelpPanel = page.usHelpPanel;
        pi.pszHelpLibraryName = szHelpLibrary;
        if (!_wpInsertSettingsPage(somSelf, hwndNotebook, &pi)) {
            Trace(D_SOM, "wpAddSettingsPages", page.pszFailure);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL SOMLINK Korvid_wpModifyPopupMenu(Korvid* somSelf, HWND hwndMenu, HWND hwndCnr, ULONG iPosition) {
    SOMMethodDebug("Korvid", "wpModifyPopupMenu");
    KorvidData* d = KorvidGetData(somSelf);
    if (!(_wpQueryStyle(somSelf) & OBJSTYLE_TEMPLATE) && !(d->ulFlag & FL_DELETED))
        _wpInsertPopupMenuItems(somSelf, hwndMenu, 0, hmod, OPEN_WP, ID_SUBMENU_OPEN);
    _wpInsertPopupMenuItems(somSelf, hwndMenu, 0, hmod, MENU_ABOUT, 0);
    if (_wpInsertPopupMenuItems(somSelf, hwndMenu, 0, hmod, MI_DEBUG, 0))
        Trace(D_SOM, "wpModifyPopupMenu", "Item inserted");
    else
        Trace(D_SOM, "wpModifyPopupMenu", "Error occurred");
    return Korvid_parent(wpModifyPopupMenu)(somSelf, hwndMenu, hwndCnr, iPosition);
}

BOOL SOMLINK Korvid_wpMenuItemSelected(Korvid* somSelf, HWND hwndFrame, ULONG ulMenuId) {
    SOMMethodDebug("Korvid", "wpMenuItemSelected");
    switch (ulMenuId) {
    case OPEN_WP: return _wpViewObject(somSelf, hwndFrame, OPEN_WP, 0) ? TRUE : FALSE;
    case MENU_ABOUT: _clsAbout(somGetClass(somSelf)); return TRUE;
    case MI_DEBUG: return _wpViewObject(somSelf, hwndFrame, VIEW_DEBUG, 0) ? TRUE : FALSE;
    default: return Korvid_parent(wpMenuItemSelected)(somSelf, hwndFrame, ulMenuId);
    }
}

BOOL SOMLINK Korvid_wpMenuItemHelpSelected(Korvid* somSelf, ULONG MenuId) {
    SOMMethodDebug("Korvid", "wpMenuItemHelpSelected");
    return Korvid_parent(wpMenuItemHelpSelected)(somSelf, MenuId);
}

void SOMLINK M_Korvid_clsAbout(M_Korvid* somSelf) {
    SOMMethodDebug("M_Korvid", "clsAbout");
    HMODULE hmodDlg = _clsQueryModuleHandle(somSelf);
    if (WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, AboutDlgProc, hmodDlg, DLG_ABOUT, nullptr) == DID_ERROR)
        TraceDialog("clsAbout", "dialog not loaded");
}
