// The user directory: search along ZELL, user objects, password checks and
// the card lists.
#include "UserDir.h"

#include "Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Chiffre.h"
#include "EA.h"
#include "os2/dosfile.h"
#include "os2/dosnls.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

PSZ pszUserNames = nullptr;
PSZ pszUserPwds = nullptr;
ULONG cUsers = 0;

namespace {

constexpr ULONG kcbName = 256;
constexpr ULONG kcbPassword = 128;
constexpr ULONG kcbListValue = 256;
constexpr ULONG kFindAttributes = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_READONLY | FILE_HIDDEN |
                                  FILE_SYSTEM | FILE_ARCHIVED;

bool IsDotEntry(PCSZ pszName) { return std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0; }

// Calls fn(pszUserDir) for every user object below the ZELL directories, in
// order, until fn returns false. Returns the error of the last failed search
// step (ERROR_ENVVAR_NOT_FOUND without ZELL, ERROR_NO_MORE_FILES after
// complete searches), or 0 when fn ended the walk.
template <typename Fn>
APIRET ForEachUser(Fn fn) {
    PCSZ pszZell = nullptr;
    if (DosScanEnv("ZELL", &pszZell) != NO_ERROR || !pszZell) return ERROR_ENVVAR_NOT_FOUND;
    APIRET rcLast = ERROR_NO_MORE_FILES;
    PCSZ p = pszZell;
    while (*p) {
        PCSZ pszEnd = std::strchr(p, ';');
        ULONG cchEntry = pszEnd ? static_cast<ULONG>(pszEnd - p) : static_cast<ULONG>(std::strlen(p));
        PCSZ pszEntry = p;
        p += cchEntry;
        if (*p == ';') ++p;
        while (cchEntry > 0 && pszEntry[cchEntry - 1] == '\\') --cchEntry;
        if (cchEntry == 0 || cchEntry + 2 >= CCHMAXPATH) continue;  // empty, or "entry\*" too long

        CHAR szDir[CCHMAXPATH];
        std::memcpy(szDir, pszEntry, cchEntry);
        szDir[cchEntry] = 0;
        CHAR szMask[CCHMAXPATH];
        TextJoin(szMask, sizeof szMask, {szDir, "\\*"});

        HDIR hdir = HDIR_CREATE;
        FILEFINDBUF3 ffb;
        ULONG cFound = 1;
        APIRET rc = DosFindFirst(szMask, &hdir, kFindAttributes, &ffb, sizeof ffb, &cFound, FIL_STANDARD);
        while (rc == NO_ERROR) {
            if (!IsDotEntry(ffb.achName) && cchEntry + 1 + std::strlen(ffb.achName) < CCHMAXPATH) {
                CHAR szUser[CCHMAXPATH];
                TextJoin(szUser, sizeof szUser, {szDir, "\\", ffb.achName});
                if (IsUserObject(szUser) && !fn(static_cast<PCSZ>(szUser))) {
                    DosFindClose(hdir);
                    return NO_ERROR;
                }
            }
            cFound = 1;
            rc = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
        }
        rcLast = rc;
        if (hdir != HDIR_CREATE) DosFindClose(hdir);
    }
    return rcLast;
}

// Copies a case-mapped piece of text into pszOut.
void UpperInto(PCSZ psz, PSZ pszOut, ULONG cbOut) {
    TextJoin(pszOut, cbOut, {psz});
    COUNTRYCODE cc = {0, 0};
    DosMapCase(static_cast<ULONG>(std::strlen(pszOut)), &cc, pszOut);
}

bool EqualIgnoringCase(PCSZ pszA, PCSZ pszB) {
    if (std::strlen(pszA) != std::strlen(pszB)) return false;
    CHAR szA[kcbName];
    CHAR szB[kcbName];
    UpperInto(pszA, szA, sizeof szA);
    UpperInto(pszB, szB, sizeof szB);
    return std::strcmp(szA, szB) == 0;
}

// A stored value that may be a crypt hash (PwdVerify tells); any other is
// an older store holding the scrambled text itself.
bool LooksHashed(PCSZ pszStored) {
    static const char* const apszPrefix[] = {"$y$", "$2b$", "$6$", "$7$"};
    for (const char* pszPrefix : apszPrefix)
        if (std::strncmp(pszStored, pszPrefix, std::strlen(pszPrefix)) == 0) return true;
    return false;
}

bool CardMatches(PCSZ pszScrambledCard, PCSZ pszStored) {
    if (LooksHashed(pszStored)) return PwdVerify(pszScrambledCard, pszStored);
    return EqualIgnoringCase(pszScrambledCard, pszStored);
}

}  // namespace

BOOL ReadUserText(PCSZ pszUserDir, PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf) {
    if (!pszBuf || cbBuf == 0) return FALSE;
    pszBuf[0] = 0;
    USHORT usc = static_cast<USHORT>(cbBuf > 0xFFFF ? 0xFFFF : cbBuf);
    if (!EAReadASCII(pszUserDir, pszEAName, pszBuf, &usc)) {
        pszBuf[0] = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL IsUserObject(PCSZ pszDir) {
    CHAR szValue[16];
    STRUC_EAT_DATA arValue[2] = {{0, sizeof szValue, szValue}, {0, 0, nullptr}};
    if (!EAReadMV(pszDir, EA_TYPE, EAT_MVST, arValue)) return FALSE;
    if (arValue[0].usEAType != EAT_ASCII || arValue[0].uscValue == 0) return FALSE;
    return arValue[0].uscValue == std::strlen(USER_CLASS) && std::memcmp(szValue, USER_CLASS, 6) == 0;
}

APIRET FindUser(PCSZ pszName, PSZ pszPath, ULONG cbPath) {
    APIRET rcFound = ERROR_NO_MORE_FILES;
    bool fFound = false;
    APIRET rc = ForEachUser([&](PCSZ pszUserDir) {
        CHAR szTitle[kcbName];
        if (!ReadUserText(pszUserDir, EA_LONGNAME, szTitle, sizeof szTitle) || !szTitle[0]) return true;
        if (!EqualIgnoringCase(szTitle, pszName)) return true;
        fFound = true;
        if (std::strlen(pszUserDir) + 1 > cbPath) {
            rcFound = ERROR_BUFFER_OVERFLOW;
        } else {
            TextJoin(pszPath, cbPath, {pszUserDir});
            rcFound = NO_ERROR;
        }
        return false;
    });
    return fFound ? rcFound : rc;
}

namespace {

bool ProfileFileReady(PCSZ pszUserDir, PCSZ pszEAName) {
    CHAR szName[CCHMAXPATH];
    if (!ReadUserText(pszUserDir, pszEAName, szName, sizeof szName)) return false;
    CHAR szFile[CCHMAXPATH];
    if (TextJoin(szFile, sizeof szFile, {pszUserDir, "\\", szName}) >= CCHMAXPATH) return false;
    FILESTATUS3 fs;
    if (DosQueryPathInfo(szFile, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR) return false;
    return (fs.attrFile & FILE_DIRECTORY) == 0 && fs.cbFile != 0;
}

}  // namespace

ULONG QueryUserState(PCSZ pszUserDir) {
    ULONG ulState = 0;
    ULONG ulFlag = 0;
    STRUC_EAT_DATA value = {0, sizeof ulFlag, &ulFlag};
    if (!EARead(pszUserDir, EA_FLAGS, &value) || value.uscValue != sizeof ulFlag) ulFlag = 0;
    if (ulFlag & FL_PRIVATESYS) ulState |= US_PRIVATESYS;
    if (ProfileFileReady(pszUserDir, EA_USERPROFILE)) {
        if (!(ulState & US_PRIVATESYS) || ProfileFileReady(pszUserDir, EA_SYSTEMPROFILE)) ulState |= US_READY;
    }
    return ulState;
}

ULONG CheckUserPassword(PCSZ pszUserDir, PSZ pszPassword) {
    CHAR szStored[kcbPassword];
    USHORT usc = sizeof szStored;
    BOOL fRead = EAReadASCII(pszUserDir, EA_PASSWORD, szStored, &usc);
    if (fRead && usc == 0) return PWD_NONE;
    if (!fRead || usc >= sizeof szStored) return PWD_WRONG;  // not text, or longer than any stored form
    ChiffreSZ(pszPassword);
    BOOL fOk = PwdVerify(pszPassword, szStored);
    std::memset(szStored, 0, sizeof szStored);
    return fOk ? PWD_OK : PWD_WRONG;
}

VOID FreeUserLists(VOID) {
    std::free(pszUserNames);
    std::free(pszUserPwds);
    pszUserNames = nullptr;
    pszUserPwds = nullptr;
    cUsers = 0;
}

BOOL LoadUserLists(VOID) {
    FreeUserLists();
    ULONG cbNames = 0;
    ULONG cbPwds = 0;
    ULONG cFound = 0;
    auto ReadValue = [](PCSZ pszUserDir, PCSZ pszEA, PSZ pszBuf) {
        if (!ReadUserText(pszUserDir, pszEA, pszBuf, kcbListValue)) pszBuf[0] = 0;
    };
    ForEachUser([&](PCSZ pszUserDir) {
        CHAR szValue[kcbListValue];
        ReadValue(pszUserDir, EA_LONGNAME, szValue);
        cbNames += static_cast<ULONG>(std::strlen(szValue)) + 1;
        ReadValue(pszUserDir, EA_PASSWORD, szValue);
        cbPwds += static_cast<ULONG>(std::strlen(szValue)) + 1;
        ++cFound;
        return true;
    });
    PSZ pszNames = static_cast<PSZ>(std::calloc(cbNames + 1, 1));
    PSZ pszPwds = static_cast<PSZ>(std::calloc(cbPwds + 1, 1));
    if (!pszNames || !pszPwds) {
        std::free(pszNames);
        std::free(pszPwds);
        return FALSE;
    }
    // The second pass copies what it finds within the counted space: a user
    // added in between is left out, so the lists stay parallel and in bounds.
    ULONG offNames = 0;
    ULONG offPwds = 0;
    ULONG cCopied = 0;
    ForEachUser([&](PCSZ pszUserDir) {
        if (cCopied == cFound) return false;
        CHAR szName[kcbListValue];
        CHAR szPwd[kcbListValue];
        ReadValue(pszUserDir, EA_LONGNAME, szName);
        ReadValue(pszUserDir, EA_PASSWORD, szPwd);
        ULONG cchName = static_cast<ULONG>(std::strlen(szName));
        ULONG cchPwd = static_cast<ULONG>(std::strlen(szPwd));
        if (offNames + cchName + 1 > cbNames || offPwds + cchPwd + 1 > cbPwds) return false;
        std::memcpy(pszNames + offNames, szName, cchName + 1);
        std::memcpy(pszPwds + offPwds, szPwd, cchPwd + 1);
        offNames += cchName + 1;
        offPwds += cchPwd + 1;
        ++cCopied;
        return true;
    });
    pszUserNames = pszNames;
    pszUserPwds = pszPwds;
    cUsers = cCopied;
    return TRUE;
}

PCSZ FindUserByCard(PCSZ pszScrambledCard) {
    PCSZ pszName = pszUserNames;
    PCSZ pszPwd = pszUserPwds;
    for (ULONG i = 0; i < cUsers && pszName && pszPwd; ++i) {
        if (CardMatches(pszScrambledCard, pszPwd)) return pszName;
        pszName += std::strlen(pszName) + 1;
        pszPwd += std::strlen(pszPwd) + 1;
    }
    return nullptr;
}
