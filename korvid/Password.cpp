// The password guard of a user object: the check before it is opened or
// deleted (CheckPassword), the password defaults (CommonSetup), the
// password query (dialog 1011, PwdDlgProc) and the password page of the
// settings notebook (dialog 1012, PwdNewDlgProc).
//
// A password is never kept or compared in the clear: a typed text (or the
// text of a magnetic card, which stands for a typed one) is scrambled by
// ChiffreSZ and verified against the stored form in szPassword
// (PwdVerify); a new password is stored through KorvidSetPassword. Every
// buffer that held a typed or read text is wiped after use, and no trace
// line names a password in any form.
//
// The card reader is open while a dialog is active and was found ready;
// a read runs while one of its password fields has the focus. The read
// thread puts the card's text into the dialog's card buffer and posts
// WM_USER. Each procedure has its own card record and buffer, in the
// module's memory: the thread may still hold them for a moment after the
// dialog has gone. The window words (WINDOWDATA, from the object's memory)
// name the object, so two notebooks of two users never mix.
#include <cstdio>
#include <cstring>

#include "Chiffre.h"
#include "KorvidMethods.h"
#include "Printf.h"
#include "os2/pmhelp.h"

namespace {

CHAR szHelpLibrary[] = "Korvid.HLP";
CHAR szHelpTitle[] = "Korvid";

// A password field holds what a password buffer holds: 127 characters.
// A longer field would cut what was typed without a word, and the login
// program, which reads the whole text, would then refuse the password.
constexpr USHORT kcchPwdField = CCHPASSWORD - 1;

// ---- trace lines ----
// The dialogs' lines appear whenever the mask is not 0; the methods' with
// D_SOM. A line says what happened, never what was typed or read.
void TraceDialog(PCSZ pszPlace, PCSZ pszText) {
    pmprintf(ulDebugMask != 0 ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

void TraceDialog(PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf(ulDebugMask != 0 ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

void TraceMethod(PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf((ulDebugMask & D_SOM) ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

// Whether the scrambled text is the user's password. A record without its
// password buffer lets nobody through: it is no empty password.
BOOL Matches(PCSZ pszScrambled, const KorvidData* d) {
    return d->szPassword && PwdVerify(pszScrambled, d->szPassword);
}

VOID SaveDeferred(Korvid* somSelf, PCSZ pszPlace) {
    if (!_wpSaveDeferred(somSelf)) TraceDialog(pszPlace, "wpSaveDeferred rejected");
}

// ---- window words ----

// The query's window words: the object, and the help instance of the query.
struct QUERYWORDS {
    WINDOWDATA wd;
    HWND hwndHelp;
};

template <typename T>
T* NewWindowWords(HWND hwnd, MPARAM mp2, PCSZ pszPlace) {
    Korvid* somSelf = static_cast<Korvid*>(mp2);
    T* p = somSelf ? reinterpret_cast<T*>(_wpAllocMem(somSelf, sizeof(T), nullptr)) : nullptr;
    if (!p) {
        TraceDialog(pszPlace, "Couldn't allocate window words");
        return nullptr;
    }
    std::memset(p, 0, sizeof(T));
    reinterpret_cast<PWINDOWDATA>(p)->somSelf = somSelf;
    WinSetWindowPtr(hwnd, QWL_USER, p);
    return p;
}

template <typename T>
T* WindowWords(HWND hwnd) {
    return static_cast<T*>(WinQueryWindowPtr(hwnd, QWL_USER));
}

template <typename T>
VOID FreeWindowWords(HWND hwnd) {
    T* p = WindowWords<T>(hwnd);
    if (!p) return;
    WinSetWindowPtr(hwnd, QWL_USER, nullptr);
    _wpFreeMem(reinterpret_cast<PWINDOWDATA>(p)->somSelf, reinterpret_cast<PBYTE>(p));
}

// ---- the card reader of a dialog ----

struct CARDSTATE {
    MAGNET magnet;
    CHAR szReadData[MAG_CCHTEXT];
    BOOL fOpen;     // the reader was opened and found ready at the last activation
    BOOL fReading;  // a read runs for the field that has the focus
};

CARDSTATE QueryCard;  // PwdDlgProc
CARDSTATE PageCard;   // PwdNewDlgProc

// Labels for a ready reader and for typing only, standing in one place.
struct LABELPAIR {
    ULONG idCard;
    ULONG idPlain;
};

// The dialog became active or lost activation: the reader, and which
// label of each pair is shown.
VOID CardActivate(HWND hwnd, CARDSTATE& card, BOOL fActive, const LABELPAIR* pLabels, ULONG cLabels) {
    if (fActive) {
        card.fOpen = MCOpen();
        for (ULONG i = 0; i < cLabels; ++i) {
            WinShowWindow(WinWindowFromID(hwnd, pLabels[i].idCard), card.fOpen);
            WinShowWindow(WinWindowFromID(hwnd, pLabels[i].idPlain), !card.fOpen);
        }
    } else if (card.fOpen) {
        MCClose();
        card.fOpen = FALSE;
        card.fReading = FALSE;  // closing ends the read as well
    }
}

// A password field gained the focus: a read for it.
VOID CardStart(HWND hwnd, CARDSTATE& card, ULONG id) {
    if (!card.fOpen) return;
    card.magnet.hwnd = hwnd;
    card.magnet.usDID = static_cast<USHORT>(id);
    card.magnet.pszReadData = card.szReadData;
    card.fReading = MCStart(&card.magnet);
}

// A password field lost the focus: its read ends.
VOID CardStop(CARDSTATE& card) {
    if (!card.fReading) return;
    MCAbort();
    card.fReading = FALSE;
}

// The dialog goes: nothing of its reader stays behind. Normally the focus
// and the activation have done this already.
VOID CardEnd(CARDSTATE& card) {
    CardStop(card);
    if (card.fOpen) MCClose();
    card.fOpen = FALSE;
}

// A card was read: its text goes into the field of the read, and the
// buffer is wiped. The field's id, 0 when there was no read.
ULONG CardTake(HWND hwnd, CARDSTATE& card) {
    ULONG id = card.magnet.hwnd == hwnd ? card.magnet.usDID : 0;
    if (id) WinSetDlgItemText(hwnd, id, card.szReadData);
    explicit_bzero(card.szReadData, sizeof card.szReadData);
    return id;
}

// The scrambled text of a password field (at most 127 characters).
VOID ReadScrambled(HWND hwnd, ULONG id, PSZ pszOut) {
    pszOut[0] = 0;
    WinQueryDlgItemText(hwnd, id, CCHPASSWORD, pszOut);
    ChiffreSZ(pszOut);
}

VOID LimitField(HWND hwnd, ULONG id) {
    WinSendDlgItemMsg(hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(kcchPwdField), nullptr);
}

// ---- the password query ----

constexpr PCSZ kQuery = "PwdDlgProc";
const LABELPAIR kQueryLabels[] = {{ID_PWD_LABEL_CARD, ID_PWD_LABEL}};

VOID QueryInit(HWND hwnd, MPARAM mp2) {
    auto* p = NewWindowWords<QUERYWORDS>(hwnd, mp2, kQuery);
    if (!p) {
        // Without the object nothing can be checked: the query says no
        // as soon as it runs.
        WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return;
    }
    LimitField(hwnd, ID_PWD_FIELD);
    HELPINIT hi{};
    hi.cb = sizeof hi;
    hi.pszHelpLibraryName = szHelpLibrary;
    hi.pszHelpWindowTitle = szHelpTitle;
    HWND hwndHelp = WinCreateHelpInstance(0, &hi);
    if (hwndHelp && hi.ulReturnCode) {
        TraceDialog(kQuery, "help library not loaded", static_cast<LONG>(hi.ulReturnCode));
        WinDestroyHelpInstance(hwndHelp);
        hwndHelp = 0;
    }
    if (hwndHelp) WinAssociateHelpInstance(hwndHelp, hwnd);
    p->hwndHelp = hwndHelp;
}

// "Ok": the typed (or read) text against the stored password.
VOID QueryOk(HWND hwnd) {
    auto* p = WindowWords<QUERYWORDS>(hwnd);
    if (!p) {
        WinDismissDlg(hwnd, 0);
        return;
    }
    Korvid* somSelf = p->wd.somSelf;
    KorvidData* d = KorvidGetData(somSelf);
    CHAR szPwd[CCHPASSWORD];
    ReadScrambled(hwnd, ID_PWD_FIELD, szPwd);
    BOOL fRight = Matches(szPwd, d);
    explicit_bzero(szPwd, sizeof szPwd);
    WinSetDlgItemText(hwnd, ID_PWD_FIELD, "");
    if (fRight) {
        WinDismissDlg(hwnd, 1);
        return;
    }
    TraceDialog(kQuery, "wrong password");
    _MyHistory(somSelf, IDS_EVT_WRONGPWD);
    ++d->ulWrongPwdCount;
    SaveDeferred(somSelf, kQuery);
    WinAlarm(HWND_DESKTOP, WA_WARNING);
    MessageBox(IDS_WRONGPWD, 0, MB_ERROR | MB_ENTER);
    WinDismissDlg(hwnd, 0);
}

VOID QueryDestroy(HWND hwnd) {
    CardEnd(QueryCard);
    explicit_bzero(QueryCard.szReadData, sizeof QueryCard.szReadData);
    auto* p = WindowWords<QUERYWORDS>(hwnd);
    if (!p) return;
    if (p->hwndHelp) {
        WinAssociateHelpInstance(0, hwnd);
        WinDestroyHelpInstance(p->hwndHelp);
        p->hwndHelp = 0;
    }
    FreeWindowWords<QUERYWORDS>(hwnd);
}

// ---- the password page ----

constexpr PCSZ kPage = "PwdNewDlgProc";
const LABELPAIR kPageLabels[] = {{ID_PWDPAGE_OLD_CARD, ID_PWDPAGE_OLD_LABEL},
                                 {ID_PWDPAGE_NEW_CARD, ID_PWDPAGE_NEW_LABEL}};
const ULONG kPageFields[] = {ID_PWDPAGE_OLD, ID_PWDPAGE_NEW, ID_PWDPAGE_VERIFY};

BOOL IsPageField(ULONG id) {
    for (ULONG f : kPageFields)
        if (f == id) return TRUE;
    return FALSE;
}

VOID PageInit(HWND hwnd, MPARAM mp2) {
    auto* p = NewWindowWords<WINDOWDATA>(hwnd, mp2, kPage);
    if (!p) return;
    KorvidData* d = KorvidGetData(p->somSelf);
    WinCheckButton(hwnd, ID_PWDPAGE_ENABLE, (d->ulFlag & FL_PWDENABLE) ? 1 : 0);
    for (ULONG id : kPageFields) LimitField(hwnd, id);
}

// "Speichern": the old password verified, the new one and its repetition
// compared, then the new one stored and the object saved at once.
VOID PageSave(HWND hwnd) {
    auto* p = WindowWords<WINDOWDATA>(hwnd);
    if (!p) return;
    Korvid* somSelf = p->somSelf;
    KorvidData* d = KorvidGetData(somSelf);
    CHAR szPwdOld[CCHPASSWORD];
    CHAR szPwdNew[CCHPASSWORD];
    CHAR szPwdVer[CCHPASSWORD];
    ReadScrambled(hwnd, ID_PWDPAGE_OLD, szPwdOld);
    ReadScrambled(hwnd, ID_PWDPAGE_NEW, szPwdNew);
    ReadScrambled(hwnd, ID_PWDPAGE_VERIFY, szPwdVer);
    BOOL fOldRight = Matches(szPwdOld, d);
    explicit_bzero(szPwdOld, sizeof szPwdOld);
    if (!fOldRight) {
        TraceDialog(kPage, "old password wrong");
        WinAlarm(HWND_DESKTOP, WA_WARNING);
        MessageBox(IDS_OLDPWDWRONG, 0, MB_ERROR | MB_ENTER);
    } else if (std::strcmp(szPwdNew, szPwdVer) != 0) {
        TraceDialog(kPage, "repetition differs");
        WinAlarm(HWND_DESKTOP, WA_WARNING);
        MessageBox(IDS_VERIFYFAILED, 0, MB_WARNING | MB_ENTER);
    } else if (!KorvidSetPassword(somSelf, szPwdNew)) {
        // The old password stays: an empty one must not take its place.
        TraceDialog(kPage, "stored form not made");
    } else if (!_wpSaveImmediate(somSelf)) {
        TraceDialog(kPage, "wpSaveImmediate failed");
    } else {
        TraceDialog(kPage, "password changed");
        WinAlarm(HWND_DESKTOP, WA_NOTE);
        for (ULONG id : kPageFields) WinSetDlgItemText(hwnd, id, "");
    }
    explicit_bzero(szPwdNew, sizeof szPwdNew);
    explicit_bzero(szPwdVer, sizeof szPwdVer);
}

// Check box 420: the protection on or off, at once.
VOID PageEnable(HWND hwnd) {
    auto* p = WindowWords<WINDOWDATA>(hwnd);
    if (!p) return;
    KorvidData* d = KorvidGetData(p->somSelf);
    if (WinQueryButtonCheckstate(hwnd, ID_PWDPAGE_ENABLE))
        d->ulFlag |= FL_PWDENABLE;
    else
        d->ulFlag &= ~static_cast<ULONG>(FL_PWDENABLE);
    TraceDialog(kPage, "FL_PWDENABLE", (d->ulFlag & FL_PWDENABLE) ? 1 : 0);
    _RefreshStyle(p->somSelf);
}

VOID PageClose(HWND hwnd) {
    CardEnd(PageCard);
    explicit_bzero(PageCard.szReadData, sizeof PageCard.szReadData);
    FreeWindowWords<WINDOWDATA>(hwnd);
}

}  // namespace

// ---- methods ----

BOOL SOMLINK Korvid_CheckPassword(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "CheckPassword");
    KorvidData* d = KorvidGetData(somSelf);
    if (!(d->ulFlag & FL_PWDENABLE)) return TRUE;
    ULONG ulResult = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, PwdDlgProc, hmod, DLG_PASSWORD, somSelf);
    TraceMethod("CheckPassword", "query", static_cast<LONG>(ulResult));
    if (ulResult != 1) return FALSE;
    if (d->ulWrongPwdCount != 0) {
        CHAR szCount[16];
        CHAR szTail[256] = "";
        CHAR szTitle[256] = "";
        CHAR szText[256 + sizeof szCount];
        std::snprintf(szCount, sizeof szCount, "%u", static_cast<unsigned>(d->ulWrongPwdCount));
        WinLoadString(0, hmod, IDS_WRONGCOUNT, sizeof szTail, szTail);
        WinLoadString(0, hmod, IDS_NOTE, sizeof szTitle, szTitle);
        std::snprintf(szText, sizeof szText, "%s%s", szCount, szTail);
        WinAlarm(HWND_DESKTOP, WA_NOTE);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, szTitle, ID_MESSAGEBOX, MB_INFORMATION | MB_ENTER);
        d->ulWrongPwdCount = 0;
        if (!_wpSaveDeferred(somSelf)) TraceMethod("CheckPassword", "wpSaveDeferred rejected", 0);
    }
    return TRUE;
}

BOOL SOMLINK Korvid_CommonSetup(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "CommonSetup");
    _MyHistory(somSelf, IDS_EVT_INIT);
    CHAR szPwd[CCHPASSWORD] = "";
    WinLoadString(0, hmod, IDS_DEFAULTPWD, sizeof szPwd, szPwd);
    ChiffreSZ(szPwd);
    if (!KorvidSetPassword(somSelf, szPwd)) TraceMethod("CommonSetup", "stored form not made", 0);
    explicit_bzero(szPwd, sizeof szPwd);
    KorvidGetData(somSelf)->ulWrongPwdCount = 0;
    return TRUE;
}

// ---- dialog procedures ----

MRESULT EXPENTRY PwdDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        TraceDialog(kQuery, "WM_INITDLG");
        QueryInit(hwnd, mp2);
        return MRFROMLONG(FALSE);
    case WM_ACTIVATE:
        TraceDialog(kQuery, "WM_ACTIVATE", SHORT1FROMMP(mp1) ? TRUE : FALSE);
        CardActivate(hwnd, QueryCard, SHORT1FROMMP(mp1) != 0, kQueryLabels, 1);
        break;
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == ID_PWD_FIELD) {
            switch (SHORT2FROMMP(mp1)) {
            case EN_SETFOCUS:
                TraceDialog(kQuery, "EN_SETFOCUS", ID_PWD_FIELD);
                CardStart(hwnd, QueryCard, ID_PWD_FIELD);
                break;
            case EN_KILLFOCUS:
                TraceDialog(kQuery, "EN_KILLFOCUS", ID_PWD_FIELD);
                CardStop(QueryCard);
                break;
            default: break;
            }
        }
        return nullptr;
    case WM_USER:
        // A card: checked exactly like a typed password.
        TraceDialog(kQuery, "WM_USER");
        if (CardTake(hwnd, QueryCard))
            WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return nullptr;
    case WM_COMMAND:
        TraceDialog(kQuery, "WM_COMMAND", SHORT1FROMMP(mp1));
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: QueryOk(hwnd); return nullptr;
        case DID_CANCEL: WinDismissDlg(hwnd, 0); return nullptr;
        default: return nullptr;
        }
    case WM_HELP: {
        TraceDialog(kQuery, "WM_HELP");
        auto* p = WindowWords<QUERYWORDS>(hwnd);
        if (p && p->hwndHelp) {
            WinSendMsg(p->hwndHelp, HM_DISPLAY_HELP, MPFROMSHORT(HLP_PASSWORD), MPFROMSHORT(HM_RESOURCEID));
            return nullptr;
        }
        break;
    }
    case WM_DESTROY:
        TraceDialog(kQuery, "WM_DESTROY");
        QueryDestroy(hwnd);
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY PwdNewDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        TraceDialog(kPage, "WM_INITDLG");
        PageInit(hwnd, mp2);
        return MRFROMLONG(FALSE);
    case WM_ACTIVATE:
        TraceDialog(kPage, "WM_ACTIVATE", SHORT1FROMMP(mp1) ? TRUE : FALSE);
        CardActivate(hwnd, PageCard, SHORT1FROMMP(mp1) != 0, kPageLabels, 2);
        break;
    case WM_CONTROL: {
        ULONG id = SHORT1FROMMP(mp1);
        USHORT usCode = SHORT2FROMMP(mp1);
        if (id == ID_PWDPAGE_ENABLE) {
            PageEnable(hwnd);
        } else if (IsPageField(id) && usCode == EN_SETFOCUS) {
            TraceDialog(kPage, "EN_SETFOCUS", static_cast<LONG>(id));
            CardStart(hwnd, PageCard, id);
        } else if (IsPageField(id) && usCode == EN_KILLFOCUS) {
            TraceDialog(kPage, "EN_KILLFOCUS", static_cast<LONG>(id));
            CardStop(PageCard);
        }
        return nullptr;
    }
    case WM_USER: {
        // A card: into its field, and on to the next one.
        TraceDialog(kPage, "WM_USER");
        ULONG id = CardTake(hwnd, PageCard);
        if (id) {
            HWND hwndNext = WinEnumDlgItem(hwnd, WinWindowFromID(hwnd, id), EDI_NEXTTABITEM);
            if (hwndNext) WinSetFocus(HWND_DESKTOP, hwndNext);
        }
        return nullptr;
    }
    case WM_COMMAND:
        TraceDialog(kPage, "WM_COMMAND", SHORT1FROMMP(mp1));
        if (SHORT1FROMMP(mp1) == DID_OK) PageSave(hwnd);
        return nullptr;
    case WM_CLOSE:
        TraceDialog(kPage, "WM_CLOSE");
        PageClose(hwnd);
        return nullptr;
    case WM_DESTROY:
        // The notebook destroys its pages; the page closes itself first.
        WinSendMsg(hwnd, WM_CLOSE, nullptr, nullptr);
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
