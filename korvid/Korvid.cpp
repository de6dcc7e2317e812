// The class Korvid and its metaclass M_Korvid: their creation, the library's
// state, the user record with its two stores (the object store and the EA
// copy in the user's directory that the login program reads), and the life
// of a user object from its initialisation to its deletion.
#include "Korvid.h"

#include <cstdio>
#include <cstring>

#include "CardIndex.h"
#include "Chiffre.h"
#include "DelDir.h"
#include "EA.h"
#include "KorvidMethods.h"
#include "Printf.h"
#include "os2/dossys.h"
#include "os2/errors.h"

// ---- class data and library-wide state (exported by name) ----

extern "C" {
// The class data stays zero until KorvidNewClass hands it to somBuildClass. From then on
// classObject is the mark that the class exists, and the method tokens serve the calls made
// through SOM_Resolve.
__attribute__((visibility("default"))) KorvidClassDataStructure KorvidClassData;
__attribute__((visibility("default"))) somCClassDataStructure KorvidCClassData;
__attribute__((visibility("default"))) M_KorvidClassDataStructure M_KorvidClassData;
__attribute__((visibility("default"))) somCClassDataStructure M_KorvidCClassData;
}

// The handles and the pointer below start at zero, which means "not found yet".
// clsQueryModuleHandle fills hmod, pShareAvelin and hevMarlo, and tries again at its next call for
// each one that is still zero.
HMODULE hmod = 0;
PSHARE1 pShareAvelin = nullptr;
HEV hevMarlo = 0;
CHAR szZellClassTitle[CCHPATHBUF] = "";
HMODULE hmodMag = 0;

namespace {

// An array and not a constant, because the save and restore methods of the object store take the
// class key as a plain PSZ.
CHAR szClassKey[] = KORVID_CLASSKEY;
constexpr const char* kMarloSem = "\\SEM32\\Korvid.Marlo";
constexpr ULONG kcchEnvDefault = 2600;  // the default environment
constexpr ULONG kcchEnvString = 259;    // a name or default value: 258 characters and the zero

// ---- trace lines ----
// A call site belongs to one bit of ulDebugMask; a selection that is off
// passes the empty format, which makes no output.
bool Selected(ULONG ulBit) { return (ulDebugMask & ulBit) != 0; }

void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText);
}

// The value is cast to int because %d expects exactly that type, whatever the width of LONG is on
// the host. The arguments are evaluated even when the selection is off, so they must be valid in
// each case.
void Trace(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, LONG lValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: %d\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<int>(lValue));
}

void TraceHex(ULONG ulBit, PCSZ pszPlace, PCSZ pszText, ULONG ulValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: 0x%X\n" : pszNoTrace, TRACE_NAME, pszPlace, pszText,
             static_cast<unsigned>(ulValue));
}

// The method tables keep every procedure under the one type somMethodProc, whatever its real
// signature. A caller has to cast back to the true type, as the somTD_ types do, before it calls.
template <typename F>
somMethodProc Proc(F f) {
    return reinterpret_cast<somMethodProc>(f);
}

// A major version other than 0 or 1, or a minor version above 1 (0: any).
bool BadVersion(const char* pszFunction, integer4 major, integer4 minor) {
    if ((major == 0 || major == 1) && minor <= 1) return false;
    somPrintf("%s: Error, bad version numbers.\n", pszFunction);
    SOMError(SOMERROR_BadVersion, __FILE__, __LINE__);
    return true;
}

// A text buffer of the record from the object's memory, empty.
PSZ AllocText(Korvid* somSelf, ULONG cb) {
    PSZ psz = reinterpret_cast<PSZ>(_wpAllocMem(somSelf, cb, nullptr));
    // The whole buffer is cleared, so the field reads as an empty text at once. On failure the
    // field holds NULL; readers of the record go through Text or test the pointer for that reason.
    if (psz) {
        std::memset(psz, 0, cb);
    } else {
        Trace(D_SWT, "wpInitData", "wpAllocMem failed");
    }
    return psz;
}

// Releases a text of the record; a password or its index is wiped first.
void FreeText(Korvid* somSelf, PSZ* ppsz, bool fWipe = false) {
    if (!*ppsz) return;
    // The wipe must come before the release and covers the text up to its zero. explicit_bzero is
    // used because a plain memset on memory that is about to be freed may be dropped by the
    // compiler.
    if (fWipe) explicit_bzero(*ppsz, std::strlen(*ppsz));
    _wpFreeMem(somSelf, reinterpret_cast<PBYTE>(*ppsz));
    *ppsz = nullptr;
}

PCSZ Text(PCSZ psz) { return psz ? psz : ""; }

// A string of the class's table (cch with its zero); empty when missing.
VOID LoadText(ULONG idString, PSZ pszOut, LONG cch) {
    // The zero is set first, so a string that cannot be loaded leaves an empty text instead of
    // whatever the buffer held. The load needs hmod, which clsQueryModuleHandle must have found
    // before.
    pszOut[0] = 0;
    WinLoadString(0, hmod, idString, cch, pszOut);
}

// The copy of the record in the EAs of the user's directory, in the order
// the login program and mkuser know, and the card index of the password. One
// set write: a reader sees the whole old record or the whole new one, never a
// password with another password's index.
BOOL WriteRecordEas(PCSZ pszDir, const KorvidData* d) {
    // The EA copy holds less than the object store. A system profile without FL_PRIVATESYS, a
    // shell without FL_OWNSHELL or a password without FL_PWDENABLE goes out as an empty text here,
    // while wpSaveState keeps the real text in the store, so switching the flag on again brings it
    // back.
    BOOL fPrivate = (d->ulFlag & FL_PRIVATESYS) != 0;
    BOOL fPwd = (d->ulFlag & FL_PWDENABLE) != 0;
    PCSZ pszPassword = fPwd ? Text(d->szPassword) : "";
    // An index is written only beside the password it belongs to.
    PCSZ pszIndex = fPwd && *pszPassword ? Text(d->szCardIndex) : "";
    // The entry keeps only the pointer and the length without the zero; nothing is copied. Each
    // text must therefore stay alive and unchanged until EAWriteSet has returned.
    auto ascii = [](PCSZ psz) {
        return STRUC_EAT_DATA{EAT_ASCII, static_cast<USHORT>(std::strlen(psz)), const_cast<PSZ>(psz)};
    };
    ULONG ulFlag = d->ulFlag;
    // The flags are split by hand so that the lowest byte comes first on any host: 0x00000102
    // becomes 02 01 00 00.
    BYTE abFlag[4] = {static_cast<BYTE>(ulFlag), static_cast<BYTE>(ulFlag >> 8), static_cast<BYTE>(ulFlag >> 16),
                      static_cast<BYTE>(ulFlag >> 24)};
    STRUC_EAT_DATA aUserProfile = ascii(Text(d->szUserProfile));
    STRUC_EAT_DATA aSystemProfile = ascii(fPrivate ? Text(d->szSystemProfile) : "");
    STRUC_EAT_DATA aUserResource = ascii(Text(d->szUserResource));
    STRUC_EAT_DATA aSystemResource = ascii(fPrivate ? Text(d->szSystemResource) : "");
    STRUC_EAT_DATA aPassword = ascii(pszPassword);
    STRUC_EAT_DATA aProtShell = ascii((d->ulFlag & FL_OWNSHELL) ? Text(d->szProtShell) : "");
    STRUC_EAT_DATA aEnvironment = ascii(Text(d->szEnvironment));
    // The type is a multi-value entry, a list that ends with the all-zero element. Without that
    // end mark the writer would run past the array.
    STRUC_EAT_DATA aType[2] = {ascii(KORVID_CLASSKEY), {0, 0, nullptr}};
    STRUC_EAT_DATA aFlags = {EAT_BINARY, sizeof abFlag, abFlag};
    STRUC_EAT_DATA aIndex = ascii(pszIndex);
    // The list ends at the entry whose name is NULL; a new EA has to go in front of it.
    const STRUC_EAT_NAMED arEA[] = {
        {"KORVID.USERPROFILE", 0, &aUserProfile},
        {"KORVID.SYSTEMPROFILE", 0, &aSystemProfile},
        {"KORVID.USERRESOURCE", 0, &aUserResource},
        {"KORVID.SYSTEMRESOURCE", 0, &aSystemResource},
        {"KORVID.PASSWORD", 0, &aPassword},
        {"KORVID.PROTSHELL", 0, &aProtShell},
        {"KORVID.ENVIRONMENT", 0, &aEnvironment},
        {".TYPE", EAT_MVST, aType},
        {"KORVID.FLAGS", 0, &aFlags},
        {EA_CARDINDEX, 0, &aIndex},
        {nullptr, 0, nullptr},
    };
    return EAWriteSet(pszDir, arEA);
}

// Reads a text of the store into a new buffer of its length + 1.
BOOL RestoreAllocated(Korvid* somSelf, ULONG ulKey, PSZ* ppsz) {
    ULONG cb = 0;
    // The first call passes no buffer and only asks for the length, which the second call then
    // uses. If the length cannot be had, a buffer of one byte is still allocated, so the field
    // reads as an empty text while the function reports FALSE.
    BOOL fLength = _wpRestoreString(somSelf, szClassKey, ulKey, nullptr, &cb);
    // The old text is released before the new buffer exists, so after a failed read the old value
    // is gone. The new buffer is just long enough for the stored text; a longer text has to come
    // in through ReplaceText and not be written in place.
    FreeText(somSelf, ppsz, ulKey == KEY_PASSWORD);
    *ppsz = AllocText(somSelf, (fLength ? cb : 0) + 1);
    if (!fLength || !*ppsz) return FALSE;
    ULONG cbBuffer = cb + 1;
    return _wpRestoreString(somSelf, szClassKey, ulKey, *ppsz, &cbBuffer);
}

// Reads a text of the store into its buffer of cbBuffer bytes; a text that
// does not fit is cut and the read fails.
BOOL RestoreInto(Korvid* somSelf, ULONG ulKey, PSZ psz, ULONG cbBuffer) {
    if (!psz) return FALSE;
    ULONG cb = 0;
    if (!_wpRestoreString(somSelf, szClassKey, ulKey, nullptr, &cb)) return FALSE;
    // The smaller of the text with its zero and the buffer is read. With a stored length of 300
    // and a buffer of 260 bytes, 260 are asked for, and the result is FALSE because 301 is more
    // than 260.
    ULONG cbRead = cb + 1 < cbBuffer ? cb + 1 : cbBuffer;
    return _wpRestoreString(somSelf, szClassKey, ulKey, psz, &cbRead) && cb + 1 <= cbBuffer;
}

// The card reader tells the dialog that waits for a card.
VOID NotifyDialog(PMAGNET pMagnet) {
    // The message is posted and not sent, so the card reader's side goes on without waiting for
    // the dialog. Without a window nothing happens.
    if (pMagnet && pMagnet->hwnd) WinPostMsg(pMagnet->hwnd, WM_USER, nullptr, nullptr);
}

}  // namespace

// ---- routines of the library ----

KorvidData* KorvidGetData(Korvid* somSelf) {
    // The offset of the record comes from the token that building the class provides, so this
    // works only for objects of a class that KorvidNewClass has built.
    return static_cast<KorvidData*>(somDataResolve(somSelf, KorvidCClassData.instanceDataToken));
}

ULONG MessageBox(ULONG idText, LONG idTitle, ULONG flStyle) {
    CHAR szText[256];
    CHAR szTitle[256] = "";
    LoadText(idText, szText, sizeof szText);
    PCSZ pszTitle = szTitle;
    if (idTitle == -1) {
        // A NULL title and an empty title differ: NULL makes the system show its default caption,
        // while idTitle 0 passes the empty szTitle and shows none.
        pszTitle = nullptr;  // the system's default caption
    } else if (idTitle != 0) {
        LoadText(static_cast<ULONG>(idTitle), szTitle, sizeof szTitle);
    }
    return WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, pszTitle, ID_MESSAGEBOX, flStyle);
}

BOOL QueryMyPath(Korvid* somSelf, PSZ pszOut, ULONG cbOut, BOOL fQualified) {
    if (!pszOut || cbOut == 0) return FALSE;
    pszOut[0] = 0;
    // cb goes in as the buffer size and may be changed by the call, so a local copy is used. On
    // failure the buffer is emptied again, because the call may have left part of a name in it.
    ULONG cb = cbOut;
    if (!_wpQueryRealName(somSelf, pszOut, &cb, fQualified)) {
        pszOut[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL ReplaceText(Korvid* somSelf, PSZ* ppsz, PCSZ pszText) {
    if (!ppsz || !pszText) return FALSE;
    ULONG cb = static_cast<ULONG>(std::strlen(pszText)) + 1;
    // The copy is complete before the old text is released. That keeps the old value when memory
    // runs out, and it lets pszText point into the very text that is being replaced.
    PSZ pszNew = reinterpret_cast<PSZ>(_wpAllocMem(somSelf, cb, nullptr));
    if (!pszNew) return FALSE;
    std::memcpy(pszNew, pszText, cb);
    KorvidData* d = KorvidGetData(somSelf);
    // Whether the old text is wiped is decided by the address of the field, so ppsz must point at
    // the field in the record itself. With the address of a local copy of the pointer a password
    // would be released without the wipe.
    FreeText(somSelf, ppsz, ppsz == &d->szPassword || ppsz == &d->szCardIndex);
    *ppsz = pszNew;
    return TRUE;
}

BOOL KorvidSetPassword(Korvid* somSelf, PCSZ pszScrambled) {
    KorvidData* d = KorvidGetData(somSelf);
    CHAR szStored[CCHPASSWORD];
    CHAR szIndex[CCHCARDINDEX];
    APIRET rcIndex = NO_ERROR;
    // Only the stored form decides about success. A missing card index is traced and an empty or
    // partial result never turns ok to FALSE, so a password can be set without an index.
    BOOL ok = PwdStoreFormAndIndex(pszScrambled, szStored, sizeof szStored, szIndex, sizeof szIndex, &rcIndex);
    if (ok) {
        if (rcIndex != NO_ERROR) Trace(D_SWT, "KorvidSetPassword", "no card index", static_cast<LONG>(rcIndex));
        ok = ReplaceText(somSelf, &d->szPassword, szStored);
        // The index of the old password must not stay beside the new one.
        if (ok && !ReplaceText(somSelf, &d->szCardIndex, szIndex) && d->szCardIndex)
            explicit_bzero(d->szCardIndex, std::strlen(d->szCardIndex));
    }
    // Both local copies are wiped on success and on failure alike, so neither stays behind on the
    // stack.
    explicit_bzero(szStored, sizeof szStored);
    explicit_bzero(szIndex, sizeof szIndex);
    return ok;
}

// ---- the object's life ----

void SOMLINK Korvid_wpInitData(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "wpInitData");
    Korvid_parent(wpInitData)(somSelf);
    KorvidData* d = KorvidGetData(somSelf);
    // A new object starts without FL_SETUPDONE, so its first wpSetup fills in the defaults. For an
    // object from the store, wpRestoreState replaces this value with the saved flags.
    d->ulFlag = FL_NEWOBJECT;
    d->ulWrongPwdCount = 0;
    d->szPassword = AllocText(somSelf, CCHPASSWORDBUF);
    // The path buffers have the full CCHPATHBUF bytes because wpSetup and wpRestoreState write
    // into them in place up to that size. The environment and the password are later exchanged for
    // buffers of the length of their text.
    d->szEnvironment = AllocText(somSelf, CCHPATHBUF);
    d->szUserResource = AllocText(somSelf, CCHPATHBUF);
    d->szSystemResource = AllocText(somSelf, CCHPATHBUF);
    d->szUserProfile = AllocText(somSelf, CCHPATHBUF);
    d->szSystemProfile = AllocText(somSelf, CCHPATHBUF);
    d->szProtShell = AllocText(somSelf, CCHPATHBUF);
    d->szCardIndex = AllocText(somSelf, CCHCARDINDEX);
    TraceHex(D_SWT, "wpInitData", "ulFlag", d->ulFlag);
}

// The texts belong to the object's memory, so they go back while the object is still whole; the
// parent method, which ends the object, comes last. The password and its index are wiped on the
// way.
void SOMLINK Korvid_wpUnInitData(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "wpUnInitData");
    KorvidData* d = KorvidGetData(somSelf);
    FreeText(somSelf, &d->szEnvironment);
    FreeText(somSelf, &d->szUserResource);
    FreeText(somSelf, &d->szUserProfile);
    FreeText(somSelf, &d->szSystemResource);
    FreeText(somSelf, &d->szSystemProfile);
    FreeText(somSelf, &d->szPassword, true);
    FreeText(somSelf, &d->szProtShell);
    FreeText(somSelf, &d->szCardIndex, true);
    Korvid_parent(wpUnInitData)(somSelf);
}

BOOL SOMLINK Korvid_wpSetup(Korvid* somSelf, PSZ pszSetupString) {
    SOMMethodDebug("Korvid", "wpSetup");
    BOOL rc = Korvid_parent(wpSetup)(somSelf, pszSetupString);
    KorvidData* d = KorvidGetData(somSelf);
    // The defaults are filled in once in the life of a user. The bit is saved with the record, so
    // a later setup string on a restored object cannot overwrite what the user has since changed;
    // only the style is refreshed.
    if (d->ulFlag & FL_SETUPDONE) {
        _RefreshStyle(somSelf);
        return rc;
    }
    // The call stands apart from the test of rc, so the common setup runs even if the parent
    // method failed. Joined with && behind rc it would be skipped.
    BOOL fCommon = _CommonSetup(somSelf);
    rc = rc && fCommon;

    // The default environment: each variable of the pairs that the process
    // has or that has a default, one line each.
    CHAR szEnvT[kcchEnvDefault] = "";
    ULONG cchEnv = 0;
    // The string table holds five pairs in a row, a name and behind it its default. For i = 2 the
    // name is IDS_ENV_FIRST + 4 and the default IDS_ENV_FIRST + 5.
    for (ULONG i = 0; i < 5; ++i) {
        CHAR szName[kcchEnvString];
        CHAR szDefault[kcchEnvString];
        LoadText(IDS_ENV_FIRST + 2 * i, szName, sizeof szName);
        LoadText(IDS_ENV_FIRST + 2 * i + 1, szDefault, sizeof szDefault);
        PCSZ pszValue = nullptr;
        // The default counts only when the process lacks the variable. One that is present but
        // empty keeps its empty value and is then left out by the next line.
        if (!*szName || DosScanEnv(szName, &pszValue) != NO_ERROR || !pszValue) pszValue = szDefault;
        if (!*szName || !*pszValue) continue;
        // The two extra characters are the equals sign and the line end. PATH with the value
        // C:\OS2 needs 4 + 1 + 6 + 1 = 12 characters.
        ULONG cchLine = static_cast<ULONG>(std::strlen(szName) + 1 + std::strlen(pszValue) + 1);
        // The comparison keeps one byte for the final zero. With 2587 characters in the buffer a
        // line of 12 gives 2599 and fits; with 2588 it gives 2600 and is left out. A shorter line
        // further on may still fit.
        if (cchEnv + cchLine >= sizeof szEnvT) {
            Trace(D_SWT, "wpSetup", "environment line left out", static_cast<LONG>(i));
            continue;  // a line is whole or not there
        }
        // The test above rules out a cut, so the return value is the number of characters really
        // written and cchEnv stays on the final zero, where the next line begins.
        cchEnv += static_cast<ULONG>(std::snprintf(szEnvT + cchEnv, sizeof szEnvT - cchEnv, "%s=%s\n", szName, pszValue));
    }
    if (!ReplaceText(somSelf, &d->szEnvironment, szEnvT)) rc = FALSE;

    // The resource files on the boot drive, the profile names, the shell.
    ULONG ulDrive = 3;
    // Drives count from 1 for A, so 3 is C. A failed query or a number outside 1 to 26 falls back
    // to 3, which keeps chDrive a letter.
    if (DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ulDrive, sizeof ulDrive) != NO_ERROR || ulDrive < 1 ||
        ulDrive > 26)
        ulDrive = 3;
    CHAR chDrive = static_cast<CHAR>('A' + ulDrive - 1);
    struct {
        ULONG idString;
        PSZ psz;
    } const aResource[] = {{IDS_USERRESOURCE, d->szUserResource}, {IDS_SYSTEMRESOURCE, d->szSystemResource}};
    for (const auto& r : aResource) {
        if (!r.psz) continue;
        // One byte smaller than the target, to leave room for the drive letter: 1 letter, at most
        // 258 characters of the tail and the zero make 260.
        CHAR szTail[CCHPATHBUF - 1];
        LoadText(r.idString, szTail, sizeof szTail);
        // Without this test a missing string would leave a path that consists of the drive letter
        // alone; an empty text says plainly that there is no file.
        if (*szTail) {
            std::snprintf(r.psz, CCHPATHBUF, "%c%s", chDrive, szTail);
        } else {
            r.psz[0] = 0;
        }
    }
    if (d->szUserProfile) LoadText(IDS_USERPROFILE, d->szUserProfile, CCHPATHBUF);
    if (d->szSystemProfile) LoadText(IDS_SYSTEMPROFILE, d->szSystemProfile, CCHPATHBUF);
    PCSZ pszShell = nullptr;
    if (d->szProtShell) {
        if (DosScanEnv("OS2_SHELL", &pszShell) != NO_ERROR || !pszShell) pszShell = "";
        std::snprintf(d->szProtShell, CCHPATHBUF, "%s", pszShell);
    }

    d->ulFlag |= FL_SETUPDONE;
    TraceHex(D_SWT, "wpSetup", "ulFlag", d->ulFlag);
    _RefreshStyle(somSelf);
    return rc;
}

BOOL SOMLINK Korvid_wpCopiedFromTemplate(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "wpCopiedFromTemplate");
    BOOL rc = Korvid_parent(wpCopiedFromTemplate)(somSelf);
    // Called on its own line so that it runs whatever the parent returned. The copy takes over the
    // template's record, so the defaults of wpSetup are not built here.
    BOOL fCommon = _CommonSetup(somSelf);
    return rc && fCommon;
}

BOOL SOMLINK Korvid_wpSaveState(Korvid* somSelf) {
    SOMMethodDebug("Korvid", "wpSaveState");
    if (!Korvid_parent(wpSaveState)(somSelf)) Trace(D_SWT, "wpSaveState", "Error: Parentmethod failed!");
    KorvidData* d = KorvidGetData(somSelf);
    BOOL rc = TRUE;
    // The save stands to the left of && rc here and in the lines below, so each value is still
    // tried after an earlier one has failed. The other order would stop at the first error and
    // leave the rest of the record old.
    rc = _wpSaveLong(somSelf, szClassKey, KEY_FLAG, d->ulFlag) && rc;
    rc = _wpSaveString(somSelf, szClassKey, KEY_PASSWORD, const_cast<PSZ>(Text(d->szPassword))) && rc;
    rc = _wpSaveLong(somSelf, szClassKey, KEY_WRONGCOUNT, d->ulWrongPwdCount) && rc;
    const struct {
        ULONG ulKey;
        PCSZ psz;
    } aText[] = {{KEY_ENVIRONMENT, d->szEnvironment},     {KEY_USERRESOURCE, d->szUserResource},
                 {KEY_SYSTEMRESOURCE, d->szSystemResource}, {KEY_USERPROFILE, d->szUserProfile},
                 {KEY_SYSTEMPROFILE, d->szSystemProfile},   {KEY_PROTSHELL, d->szProtShell},
                 {KEY_CARDINDEX, d->szCardIndex}};
    // A text whose buffer could not be allocated is saved as an empty one, so each key is written
    // at every save.
    for (const auto& t : aText) rc = _wpSaveString(somSelf, szClassKey, t.ulKey, const_cast<PSZ>(Text(t.psz))) && rc;

    CHAR szPath[CCHPATHBUF];
    if (!QueryMyPath(somSelf, szPath, sizeof szPath, TRUE)) {
        Trace(D_SWT, "wpSaveState", "RealNameError");
        MessageBox(IDS_NOPATH, -1, MB_ERROR | MB_OK);
    } else if (!WriteRecordEas(szPath, d)) {
        Trace(D_SWT, "wpSaveState", "EA write failed");
        rc = FALSE;
    }
    if (!rc) MessageBox(IDS_NOTSAVED, -1, MB_ERROR | MB_OK);
    TraceHex(D_SWT, "wpSaveState", "ulFlag", d->ulFlag);
    return rc;
}

BOOL SOMLINK Korvid_wpRestoreState(Korvid* somSelf, ULONG ulReserved) {
    SOMMethodDebug("Korvid", "wpRestoreState");
    BOOL rc = Korvid_parent(wpRestoreState)(somSelf, ulReserved);
    if (!rc) Trace(D_SWT, "wpRestoreState", "Error: Parentmethod failed!");
    KorvidData* d = KorvidGetData(somSelf);
    // As in wpSaveState, the call comes before rc, so one bad value does not keep the remaining
    // ones from being read.
    rc = _wpRestoreLong(somSelf, szClassKey, KEY_FLAG, &d->ulFlag) && rc;
    rc = _wpRestoreLong(somSelf, szClassKey, KEY_WRONGCOUNT, &d->ulWrongPwdCount) && rc;
    rc = RestoreAllocated(somSelf, KEY_PASSWORD, &d->szPassword) && rc;
    rc = RestoreAllocated(somSelf, KEY_ENVIRONMENT, &d->szEnvironment) && rc;
    const struct {
        ULONG ulKey;
        PSZ psz;
    } aText[] = {{KEY_USERRESOURCE, d->szUserResource},
                 {KEY_SYSTEMRESOURCE, d->szSystemResource},
                 {KEY_USERPROFILE, d->szUserProfile},
                 {KEY_SYSTEMPROFILE, d->szSystemProfile},
                 {KEY_PROTSHELL, d->szProtShell}};
    // These texts are read into the buffers wpInitData has allocated. The table takes their
    // pointers as they are now, so nothing may exchange one of the buffers between the table and
    // this loop.
    for (const auto& t : aText) rc = RestoreInto(somSelf, t.ulKey, t.psz, CCHPATHBUF) && rc;
    // The card index: a store written before there were indexes (or by mkuser)
    // has none; the index of the EA copy then stays in use.
    if (d->szCardIndex && !RestoreInto(somSelf, KEY_CARDINDEX, d->szCardIndex, CCHCARDINDEX)) {
        CHAR szPath[CCHPATHBUF];
        // usc goes in as the buffer size and comes back as the length read. A length of
        // CCHCARDINDEX or more leaves no room for the zero, and the index is then emptied instead
        // of being used as a text.
        USHORT usc = CCHCARDINDEX;
        if (!QueryMyPath(somSelf, szPath, sizeof szPath, TRUE) ||
            !EAReadASCII(szPath, EA_CARDINDEX, d->szCardIndex, &usc) || usc >= CCHCARDINDEX)
            d->szCardIndex[0] = 0;
    }
    _RefreshStyle(somSelf);
    if (!rc) MessageBox(IDS_NOTRESTORED, -1, MB_ERROR | MB_OK);
    TraceHex(D_SWT, "wpRestoreState", "ulFlag", d->ulFlag);
    return rc;
}

ULONG SOMLINK Korvid_wpConfirmDelete(Korvid* somSelf, ULONG fConfirmations) {
    SOMMethodDebug("Korvid", "wpConfirmDelete");
    ULONG ulAnswer = Korvid_parent(wpConfirmDelete)(somSelf, fConfirmations);
    // The password is asked for only after the parent's question was answered with yes. A wrong or
    // cancelled check turns the answer into NO_DELETE, which wpDelete passes on without touching
    // the user.
    if (ulAnswer == OK_DELETE && !_CheckPassword(somSelf)) ulAnswer = NO_DELETE;
    Trace(D_SOM, "wpConfirmDelete", "answer", static_cast<LONG>(ulAnswer));
    return ulAnswer;
}

ULONG SOMLINK Korvid_wpDelete(Korvid* somSelf, ULONG fConfirmations) {
    SOMMethodDebug("Korvid", "wpDelete");
    (void)fConfirmations;  // a user is never deleted without being asked
    ULONG ulAnswer = _wpConfirmDelete(somSelf, CONFIRM_DELETE);
    if (ulAnswer != OK_DELETE) return ulAnswer;
    CHAR szPath[CCHPATHBUF];
    // The path is fetched before the record is marked, so a user whose directory cannot be named
    // stays unchanged.
    if (!QueryMyPath(somSelf, szPath, sizeof szPath, TRUE)) {
        Trace(D_SOM, "wpDelete", "RealNameError");
        MessageBox(IDS_NOPATH, -1, MB_ERROR | MB_OK);
        return NO_DELETE;
    }
    KorvidData* d = KorvidGetData(somSelf);
    // The mark is set and saved before the first file goes. If the removal stops halfway, what is
    // left of the user already carries FL_DELETED in its flags.
    d->ulFlag |= FL_DELETED;
    _wpSaveImmediate(somSelf);
    // The two extra bytes hold the backslash and the star: 259 characters of path, 2 more and the
    // zero make 262.
    CHAR szMask[CCHPATHBUF + 2];
    std::snprintf(szMask, sizeof szMask, "%s\\*", szPath);
    APIRET rc = DelDir(szMask);
    Trace(D_SOM, "wpDelete", "DelDir", static_cast<LONG>(rc));
    if (rc != NO_ERROR) return Korvid_parent(wpDelete)(somSelf, 0);
    Trace(D_SOM, "wpDelete", "NO_DELETE");
    return NO_DELETE;
}

// ---- the metaclass ----

HMODULE SOMLINK M_Korvid_clsQueryModuleHandle(M_Korvid* somSelf) {
    SOMMethodDebug("M_Korvid", "clsQueryModuleHandle");
    (void)somSelf;
    // Each of the three lookups stands alone and is skipped once it has succeeded, so the method
    // is cheap to call again. A missing block or semaphore is no error and has no effect on the
    // returned handle.
    if (!pShareAvelin) {
        PSHARE1 p = nullptr;
        if (ShareOpen(&p) == NO_ERROR) pShareAvelin = p;
    }
    if (!hevMarlo) {
        HEV hev = 0;
        if (DosOpenEventSem(kMarloSem, &hev) == NO_ERROR) hevMarlo = hev;
    }
    if (!hmod) {
        const char* pszModule = somLocateClassFile(SOMClassMgrObject, "Korvid", 1, 1);
        HMODULE h = 0;
        // This only finds a module that is already loaded and does not load one. hmod is set on
        // success alone, so a failed search is repeated at the next call.
        if (pszModule && DosQueryModuleHandle(pszModule, &h) == NO_ERROR) {
            hmod = h;
        } else {
            Trace(D_SOM, "clsQueryModuleHandle", "Failed to load module");
        }
    }
    return hmod;
}

void SOMLINK M_Korvid_wpclsInitData(M_Korvid* somSelf) {
    SOMMethodDebug("M_Korvid", "wpclsInitData");
    M_Korvid_parent(wpclsInitData)(somSelf);
    // This has to come before the title is loaded, since the string is taken from the module that
    // hmod names.
    _clsQueryModuleHandle(somSelf);
    if (WinLoadString(0, hmod, IDS_CLASSTITLE, sizeof szZellClassTitle, szZellClassTitle) <= 0) {
        // The parent method is called directly, because the class's own wpclsQueryTitle answers
        // from szZellClassTitle, the buffer that is being filled here.
        PSZ pszParent = M_Korvid_parent(wpclsQueryTitle)(somSelf);
        std::snprintf(szZellClassTitle, sizeof szZellClassTitle, "%s", Text(pszParent));
    }
    // The callback is in place before the card support starts, so no card event can arrive without
    // a receiver. The module is asked for after MCInit for the same kind of reason: it is the
    // start that brings it in.
    MCSetNotify(NotifyDialog);
    MCInit();
    hmodMag = MCQueryModule();
    TraceHex(D_SOM, "wpclsInitData", "hmodMag", static_cast<ULONG>(hmodMag));
}

void SOMLINK M_Korvid_wpclsUnInitData(M_Korvid* somSelf) {
    SOMMethodDebug("M_Korvid", "wpclsUnInitData");
    // The card support is stopped first and only then loses its callback, the reverse of the order
    // in wpclsInitData. hmod is kept, as the library itself stays loaded.
    MCFree();
    MCSetNotify(nullptr);
    hmodMag = 0;
    // The end of a workplace. On this host the process may go on and start
    // another one, of another machine: the block and the semaphore are
    // looked for again then.
    if (hevMarlo) DosCloseEventSem(hevMarlo);
    hevMarlo = 0;
    if (pShareAvelin) DosFreeMem(pShareAvelin);
    pShareAvelin = nullptr;
    M_Korvid_parent(wpclsUnInitData)(somSelf);
}

ULONG SOMLINK M_Korvid_wpclsQueryDefaultView(M_Korvid* somSelf) {
    (void)somSelf;
    return OPEN_WP;
}

ULONG SOMLINK M_Korvid_wpclsQueryIconData(M_Korvid* somSelf, PICONINFO pIconInfo) {
    SOMMethodDebug("M_Korvid", "wpclsQueryIconData");
    HMODULE h = _clsQueryModuleHandle(somSelf);
    // A caller may pass NULL to learn only the size it has to provide, so the size is returned in
    // both cases.
    if (pIconInfo) {
        pIconInfo->fFormat = ICON_RESOURCE;
        pIconInfo->hmod = h;
        pIconInfo->resid = ID_ICON_KORVID;
    }
    return ICONINFO_CB;
}

ULONG SOMLINK M_Korvid_wpclsQueryStyle(M_Korvid* somSelf) { return M_Korvid_parent(wpclsQueryStyle)(somSelf); }

PSZ SOMLINK M_Korvid_wpclsQueryTitle(M_Korvid* somSelf) {
    // The returned address is the library's own buffer, which the caller must not release. Before
    // wpclsInitData has filled it, the parent's title is used.
    if (szZellClassTitle[0]) return szZellClassTitle;
    return M_Korvid_parent(wpclsQueryTitle)(somSelf);
}

// ---- creation of the classes ----

extern "C" {

__attribute__((visibility("default"))) SOMClass* SOMLINK M_KorvidNewClass(integer4 scemajorVersion,
                                                                         integer4 sceminorVersion) {
    if (BadVersion("M_KorvidNewClass", scemajorVersion, sceminorVersion)) return nullptr;
    // A second call returns the existing class, so callers need not know whether someone has
    // created it already.
    if (M_KorvidClassData.classObject) return M_KorvidClassData.classObject;
    SOMClassMgr* mgr = SOMClassMgrObject ? SOMClassMgrObject : somEnvironmentNew();
    if (!mgr) {
        SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
        return nullptr;
    }
    // The result is not looked at; the search by name that follows decides whether the parent
    // class is there.
    M_WPFolderNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "M_WPFolder", 1, 2);
    if (!parent) {
        SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
        return nullptr;
    }
    static const somNewMethod methods[] = {
        {&M_KorvidClassData.clsQueryModuleHandle, "clsQueryModuleHandle", Proc(M_Korvid_clsQueryModuleHandle)},
        {&M_KorvidClassData.clsAbout, "clsAbout", Proc(M_Korvid_clsAbout)},
    };
    static const somOverride overrides[] = {
        {"wpclsInitData", Proc(M_Korvid_wpclsInitData)},
        {"wpclsUnInitData", Proc(M_Korvid_wpclsUnInitData)},
        {"wpclsQueryDefaultView", Proc(M_Korvid_wpclsQueryDefaultView)},
        {"wpclsQueryIconData", Proc(M_Korvid_wpclsQueryIconData)},
        {"wpclsQueryStyle", Proc(M_Korvid_wpclsQueryStyle)},
        {"wpclsQueryTitle", Proc(M_Korvid_wpclsQueryTitle)},
    };
    // The numbers 2 and 6 are the lengths of the two tables above and must be changed together
    // with them; an entry beyond the count would not be seen.
    static const somClassInfo info{"M_Korvid", 1, 1, 0, methods, 2, overrides, 6};
    return somBuildClass(&info, parent, somFindClass(mgr, "SOMClass", 0, 0),
                         reinterpret_cast<somClassDataStructure*>(&M_KorvidClassData), &M_KorvidCClassData);
}

__attribute__((visibility("default"))) SOMClass* SOMLINK KorvidNewClass(integer4 scemajorVersion,
                                                                       integer4 sceminorVersion) {
    if (BadVersion("KorvidNewClass", scemajorVersion, sceminorVersion)) return nullptr;
    if (KorvidClassData.classObject) return KorvidClassData.classObject;
    SOMClassMgr* mgr = SOMClassMgrObject ? SOMClassMgrObject : somEnvironmentNew();
    if (!mgr) {
        SOMError(SOMERROR_NoClassMgr, __FILE__, __LINE__);
        return nullptr;
    }
    WPFolderNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "WPFolder", 1, 2);
    if (!parent) {
        SOMError(SOMERROR_NoParentClass, __FILE__, __LINE__);
        return nullptr;
    }
    // The metaclass must exist before the class, because somBuildClass receives it as the class of
    // the new class object. The versions 0, 0 accept any.
    M_KorvidNewClass(0, 0);
    SOMClass* meta = somFindClass(mgr, "M_Korvid", 0, 0);
    if (!meta) {
        SOMError(SOMERROR_NoMetaClass, __FILE__, __LINE__);
        return nullptr;
    }
    static const somNewMethod methods[] = {
        {&KorvidClassData.CheckPassword, "CheckPassword", Proc(Korvid_CheckPassword)},
        {&KorvidClassData.RefreshStyle, "RefreshStyle", Proc(Korvid_RefreshStyle)},
        {&KorvidClassData.CommonSetup, "CommonSetup", Proc(Korvid_CommonSetup)},
        {&KorvidClassData.ProfilesCreated, "ProfilesCreated", Proc(Korvid_ProfilesCreated)},
        {&KorvidClassData.MyHistory, "MyHistory", Proc(Korvid_MyHistory)},
    };
    static const somOverride overrides[] = {
        {"wpInitData", Proc(Korvid_wpInitData)},
        {"wpUnInitData", Proc(Korvid_wpUnInitData)},
        {"wpSetup", Proc(Korvid_wpSetup)},
        {"wpCopiedFromTemplate", Proc(Korvid_wpCopiedFromTemplate)},
        {"wpSaveState", Proc(Korvid_wpSaveState)},
        {"wpRestoreState", Proc(Korvid_wpRestoreState)},
        {"wpOpen", Proc(Korvid_wpOpen)},
        {"wpDelete", Proc(Korvid_wpDelete)},
        {"wpConfirmDelete", Proc(Korvid_wpConfirmDelete)},
        {"wpAddSettingsPages", Proc(Korvid_wpAddSettingsPages)},
        {"wpModifyPopupMenu", Proc(Korvid_wpModifyPopupMenu)},
        {"wpMenuItemSelected", Proc(Korvid_wpMenuItemSelected)},
        {"wpMenuItemHelpSelected", Proc(Korvid_wpMenuItemHelpSelected)},
    };
    // sizeof(KorvidData) reserves the record in each object, the memory KorvidGetData returns. The
    // counts 5 and 13 must match the tables above, and the new methods stand in the order of
    // KorvidClassDataStructure.
    static const somClassInfo info{"Korvid", 1, 1, sizeof(KorvidData), methods, 5, overrides, 13};
    return somBuildClass(&info, parent, meta, reinterpret_cast<somClassDataStructure*>(&KorvidClassData),
                         &KorvidCClassData);
}

}  // extern "C"
