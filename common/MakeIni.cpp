// Profile creation: the rewritten copy of the user's resource file, MAKEINI
// for the user and the private system profile, and the setup that protects
// a new profile file.
#include "MakeIni.h"

#include "Printf.h"

#include <cstdio>
#include <cstring>

#include "DelDir.h"
#include "EA.h"
#include "os2/crt.h"
#include "os2/dosfile.h"
#include "os2/errors.h"
#include "os2/pmwp.h"
#include "os2/dossys.h"

namespace {

constexpr ULONG kcchLine = 255;       // a piece of the resource file, a rewritten line
constexpr ULONG kcchMakeIniArgs = 230;
constexpr ULONG kFlPrivateSys = 0x080;

// The module's working storage: one creation at a time per process.
CHAR szResName[CCHMAXPATH];
CHAR szPrfName[CCHMAXPATH];
CHAR szLine[kcchLine + 1];
CHAR szLine2[kcchLine + 1];
PUSER pUserStarted = nullptr;

// Trace lines of profile creation: those of the copy under the mask bit of
// profile creation (D_CRT), those of the MAKEINI runs (kAnyBit) whenever
// the mask is not 0. A selection that is off passes an empty format.
constexpr ULONG kAnyBit = 0;

bool Selected(ULONG ulBit) { return ulBit == kAnyBit ? ulDebugMask != 0 : (ulDebugMask & ulBit) != 0; }

void TraceCreate(ULONG ulBit, PCSZ pszWhat, PCSZ pszValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s\n" : pszNoTrace, "thCreate", pszWhat, pszValue);
}

void TraceCreate(ULONG ulBit, PCSZ pszWhat, PCSZ pszValue, LONG lValue) {
    pmprintf(Selected(ulBit) ? "%s| %s => %s: %d\n" : pszNoTrace, "thCreate", pszWhat, pszValue,
             static_cast<int>(lValue));
}

ULONG Fail(PUSER pUser, ULONG ulError) {
    pUser->ulErrorMsg = ulError;
    return ulError;
}

// pszDir + "\" + pszName into pszOut; FALSE when longer than cchMax.
bool JoinPath(PSZ pszOut, PCSZ pszDir, PCSZ pszName, ULONG cchMax) {
    size_t cchDir = std::strlen(pszDir);
    size_t cchName = std::strlen(pszName);
    if (cchDir + 1 + cchName > cchMax || cchDir + 1 + cchName >= CCHMAXPATH) return false;
    std::memcpy(pszOut, pszDir, cchDir);
    pszOut[cchDir] = '\\';
    std::memcpy(pszOut + cchDir + 1, pszName, cchName + 1);
    return true;
}

ULONG QueryBootDrive() {
    ULONG ulDrive = 3;
    if (DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ulDrive, sizeof ulDrive) != NO_ERROR) ulDrive = 3;
    return ulDrive;
}

bool QueryPrivateSys(PCSZ pszMyPath) {
    ULONG ulFlag = 0;
    STRUC_EAT_DATA value = {0, sizeof ulFlag, &ulFlag};
    if (!EARead(pszMyPath, "KORVID.FLAGS", &value) || value.uscValue != sizeof ulFlag) return false;
    return (ulFlag & kFlPrivateSys) != 0;
}

// Runs MAKEINI for the profile pszProfile from pszResource; TRUE when it
// ended normally with result 0.
bool RunMakeIni(PUSER pUser, ULONG ulBootDrive, PCSZ pszProfile, PCSZ pszResource) {
    CHAR szProgram[CCHMAXPATH];
    std::snprintf(szProgram, sizeof szProgram, "%c:\\OS2\\MAKEINI.EXE", static_cast<char>('A' + ulBootDrive - 1));
    // "program\0\"profile\" \"resource\"\0\0"
    CHAR szArgs[CCHMAXPATH + kcchMakeIniArgs + 16];
    int cchProgram = std::snprintf(szArgs, sizeof szArgs, "%s", szProgram);
    int cchArgs = std::snprintf(szArgs + cchProgram + 1, sizeof szArgs - cchProgram - 1, "\"%s\" \"%s\"", pszProfile,
                                pszResource);
    szArgs[cchProgram + 1 + cchArgs + 1] = 0;
    TraceCreate(kAnyBit, "MAKEINI", szProgram);
    TraceCreate(kAnyBit, "args", szArgs + cchProgram + 1);
    pUser->rcSuccess = {0, 0};
    CHAR szFailName[CCHMAXPATH] = "";
    APIRET rc = DosExecPgm(szFailName, sizeof szFailName, EXEC_SYNC, szArgs, nullptr, &pUser->rcSuccess, szProgram);
    if (rc != NO_ERROR) return false;
    TraceCreate(kAnyBit, "MAKEINI", "codeTerminate", static_cast<LONG>(pUser->rcSuccess.codeTerminate));
    TraceCreate(kAnyBit, "MAKEINI", "codeResult", static_cast<LONG>(pUser->rcSuccess.codeResult));
    return pUser->rcSuccess.codeTerminate == 0 && pUser->rcSuccess.codeResult == 0;
}

VOID ProtectProfile(PCSZ pszProfile) {
    HOBJECT hObject = WinQueryObject(pszProfile);
    if (!hObject || !WinSetObjectData(hObject, MKI_PROFILE_SETUP))
        TraceCreate(kAnyBit, "WinSetObjectData failed", pszProfile);
}

// The rewritten copy of the user's resource file (steps of the copy).
ULONG CopyUserResource(PUSER pUser) {
    CRTFILE* pfIn = CrtOpen(pUser->pszUserResource, "r");
    if (!pfIn) return Fail(pUser, MKI_ERR_USERRESOURCE);
    CRTFILE* pfOut = CrtOpen(szResName, "w");
    if (!pfOut) {
        CrtClose(pfIn);
        return Fail(pUser, MKI_ERR_USERPROFILE);
    }
    TraceCreate(D_CRT, "copy from", pUser->pszUserResource);
    TraceCreate(D_CRT, "copy to", szResName);
    BOOL fPrivateSys = QueryPrivateSys(pUser->pszMyPath);
    TraceCreate(D_CRT, "flags", fPrivateSys ? "private system profile" : "shared system profile");
    TraceCreate(D_CRT, "desktop class", fPrivateSys ? "WPDesktop" : "KorvidF");
    bool fDesktop = false;
    bool fWriteError = false;
    while (CrtGets(szLine, sizeof szLine, pfIn)) {
        ULONG ulKind = RewriteDesktopLine(szLine, pUser, fPrivateSys, szLine2, sizeof szLine2);
        if (ulKind == MKI_LINE_TOOLONG) {
            CrtClose(pfIn);
            CrtClose(pfOut);
            return Fail(pUser, MKI_ERR_TOOLONG);
        }
        if (ulKind == MKI_LINE_REWRITTEN) {
            fDesktop = true;
            TraceCreate(D_CRT, "line", szLine2);
        }
        if (CrtPuts(ulKind == MKI_LINE_REWRITTEN ? szLine2 : szLine, pfOut) < 0) fWriteError = true;
    }
    bool fReadError = CrtError(pfIn) != 0;
    CrtClose(pfIn);
    if (CrtClose(pfOut) != 0) fWriteError = true;
    // A copy that could not be read or written whole is no copy: the profile
    // would be built from part of the definitions.
    if (fReadError) return Fail(pUser, MKI_ERR_USERRESOURCE);
    if (fWriteError) return Fail(pUser, MKI_ERR_USERPROFILE);
    if (!fDesktop) return Fail(pUser, MKI_ERR_NODESKTOP);
    return 0;
}

// A profile that exists but is empty is what a failed creation leaves
// behind; the login counts it as missing, so it is built again here too.
BOOL ProfilePresent(PCSZ pszProfile) {
    if (!FileExist(pszProfile)) return FALSE;
    FILESTATUS3 fs3{};
    return DosQueryPathInfo(pszProfile, FIL_STANDARD, &fs3, sizeof fs3) == NO_ERROR && fs3.cbFile != 0;
}

ULONG MakeUserProfile(PUSER pUser, ULONG ulBootDrive) {
    if (!JoinPath(szResName, pUser->pszMyPath, &MKI_RESCOPY[1], CCHMAXPATH - 1)) return Fail(pUser, MKI_ERR_TOOLONG);
    if (ULONG ulError = CopyUserResource(pUser); ulError != 0) return ulError;
    if (std::strlen(szPrfName) + std::strlen(szResName) > kcchMakeIniArgs) return Fail(pUser, MKI_ERR_TOOLONG);
    if (!RunMakeIni(pUser, ulBootDrive, szPrfName, szResName)) return Fail(pUser, MKI_ERR_USERPROFILE);
    ProtectProfile(szPrfName);
    return 0;
}

ULONG MakeSystemProfile(PUSER pUser, ULONG ulBootDrive) {
    if (std::strlen(pUser->pszSystemResource) > CCHMAXPATH - 1) return Fail(pUser, MKI_ERR_TOOLONG);
    std::snprintf(szResName, sizeof szResName, "%s", pUser->pszSystemResource);
    if (!JoinPath(szPrfName, pUser->pszMyPath, pUser->pszSystemProfile, CCHMAXPATH - 1))
        return Fail(pUser, MKI_ERR_TOOLONG);
    if (ProfilePresent(szPrfName)) return 0;
    if (!FileExist(szResName)) return Fail(pUser, MKI_ERR_SYSTEMRESOURCE);
    if (std::strlen(szPrfName) + std::strlen(szResName) > kcchMakeIniArgs) return Fail(pUser, MKI_ERR_TOOLONG);
    if (!RunMakeIni(pUser, ulBootDrive, szPrfName, szResName)) return Fail(pUser, MKI_ERR_SYSTEMPROFILE);
    ProtectProfile(szPrfName);
    return 0;
}

}  // namespace

ULONG RewriteDesktopLine(PCSZ pszLine, const USER* pUser, BOOL fPrivateSys, PSZ pszOut, ULONG cbOut) {
    if (!std::strstr(pszLine, "PM_InstallObject") || !std::strstr(pszLine, "WPDesktop")) return MKI_LINE_KEPT;
    PCSZ pszSetup = std::strstr(pszLine, "\"OBJECTID=");
    if (!pszSetup) return MKI_LINE_KEPT;  // no setup part to keep: not a definition this can rewrite
    int cch = std::snprintf(pszOut, cbOut, "  \"PM_InstallObject\" \"%s%s%s%s\" %s", pUser->pszDesktopName,
                            pUser->pszMyName, fPrivateSys ? ";WPDesktop;" : ";KorvidF;", pUser->pszMyPath, pszSetup);
    if (cch < 0 || static_cast<ULONG>(cch) > kcchLine || static_cast<ULONG>(cch) >= cbOut) return MKI_LINE_TOOLONG;
    return MKI_LINE_REWRITTEN;
}

ULONG MakeProfiles(PUSER pUser) {
    ULONG ulBootDrive = QueryBootDrive();
    pUser->ulErrorMsg = 0;
    if (!JoinPath(szPrfName, pUser->pszMyPath, pUser->pszUserProfile, CCHMAXPATH - 2))
        return Fail(pUser, MKI_ERR_TOOLONG);
    if (!ProfilePresent(szPrfName)) {
        if (ULONG ulError = MakeUserProfile(pUser, ulBootDrive); ulError != 0) return ulError;
    }
    if (pUser->pszSystemResource && pUser->pszSystemResource[0]) {
        if (ULONG ulError = MakeSystemProfile(pUser, ulBootDrive); ulError != 0) return ulError;
    }
    pUser->ulErrorMsg = 0;
    return 0;
}

VOID APIENTRY thCreate(ULONG /*ulUnused*/) {
    if (pUserStarted) MakeProfiles(pUserStarted);
}

APIRET StartCreate(PUSER pUser, ULONG cbStack, PTID ptid) {
    pUserStarted = pUser;
    return DosCreateThread(ptid, thCreate, 0, CREATE_READY | STACK_SPARSE, cbStack);
}
