// The user directory: search along ZELL, user objects, password checks and
// the card lists.
#include "UserDir.h"

#include "Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/dosnls.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

PSZ pszUserNames = nullptr;
PSZ pszUserPwds = nullptr;
PSZ pszUserDirs = nullptr;
PSZ pszUserCardIndexes = nullptr;
ULONG cUsers = 0;
APIRET rcUserLists = NO_ERROR;

namespace {

constexpr ULONG kcbName = 256;
constexpr ULONG kcbPassword = 128;
constexpr ULONG kcbListValue = 256;
constexpr ULONG kFindAttributes = MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_READONLY | FILE_HIDDEN |
                                  FILE_SYSTEM | FILE_ARCHIVED;

// Zeroes a buffer in a way the compiler keeps.
VOID WipeBuffer(PSZ psz, ULONG cb) {
    volatile CHAR* p = psz;
    for (ULONG i = 0; p && i < cb; ++i) p[i] = 0;
}

bool IsDotEntry(PCSZ pszName) { return std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0; }

// The attribute was read, or was not there.
constexpr APIRET kRead = NO_ERROR;
// The store answered, but the value is not of the type asked for.
constexpr APIRET kNotOfItsType = 0xFFFFFFFF;

// The platform's answer for the attributes of a path, asked after a read of
// the EA library failed (the library reports only a truth value): NO_ERROR
// when the store answers, so the value itself was unusable.
APIRET StoreError(PCSZ pszPath) {
    FILESTATUS4 fs4;
    return DosQueryPathInfo(pszPath, FIL_QUERYEASIZE, &fs4, sizeof fs4);
}

// The platform's error rc for an attribute of a user object, on the trace.
APIRET NoteStoreFailure(PCSZ pszUserDir, PCSZ pszEAName, APIRET rc) {
    KV_TRACE(Sys, "Avelin: user object %s: %s cannot be read: error %u", pszUserDir, pszEAName,
             static_cast<unsigned>(rc));
    return rc;
}

// Notes on the trace why an attribute of a user object could not be read;
// the platform's error, or kNotOfItsType.
APIRET NoteUnreadable(PCSZ pszUserDir, PCSZ pszEAName) {
    APIRET rc = StoreError(pszUserDir);
    if (rc != NO_ERROR) return NoteStoreFailure(pszUserDir, pszEAName, rc);
    KV_TRACE(Sys, "Avelin: user object %s: %s is not of its type", pszUserDir, pszEAName);
    return kNotOfItsType;
}

// A failure of the platform while the users are looked at: the user asked
// for may be among those not seen. The first one is kept.
VOID NoteFailure(APIRET* prcFailed, APIRET rc) {
    if (rc != kRead && rc != kNotOfItsType && *prcFailed == NO_ERROR) *prcFailed = rc;
}

// What a directory search ends with when there is nothing (more) to find.
bool IsSearchEnd(APIRET rc) {
    return rc == ERROR_NO_MORE_FILES || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND ||
           rc == ERROR_INVALID_DRIVE;
}

// A text attribute into pszBuf (cut to fit; empty when absent or unusable):
// kRead, kNotOfItsType or the platform's error, which goes to the trace.
// Without fNote a failure is not looked into and gives kNotOfItsType.
APIRET ReadText(PCSZ pszUserDir, PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf, bool fNote) {
    pszBuf[0] = 0;
    USHORT usc = static_cast<USHORT>(cbBuf > 0xFFFF ? 0xFFFF : cbBuf);
    if (EAReadASCII(pszUserDir, pszEAName, pszBuf, &usc)) return kRead;
    pszBuf[0] = 0;
    return fNote ? NoteUnreadable(pszUserDir, pszEAName) : kNotOfItsType;
}

// Whether the directory is a user object: kRead with *pfUser set, or the
// platform's error when its ".TYPE" cannot be read (noted on the trace).
// A ".TYPE" of another type is no user object, as none is.
APIRET CheckUserObject(PCSZ pszDir, BOOL* pfUser) {
    *pfUser = FALSE;
    CHAR szValue[16];
    STRUC_EAT_DATA arValue[2] = {{0, sizeof szValue, szValue}, {0, 0, nullptr}};
    if (!EAReadMV(pszDir, EA_TYPE, EAT_MVST, arValue)) {
        APIRET rc = StoreError(pszDir);
        return rc == NO_ERROR ? kRead : NoteStoreFailure(pszDir, EA_TYPE, rc);
    }
    if (arValue[0].usEAType != EAT_ASCII || arValue[0].uscValue == 0) return kRead;
    *pfUser = arValue[0].uscValue == std::strlen(USER_CLASS) && std::memcmp(szValue, USER_CLASS, 6) == 0;
    return kRead;
}

// Calls fn(pszUserDir, prcFailed) for every user object below the ZELL
// directories, in order, until fn returns false; fn notes its own failures
// with NoteFailure. Returns NO_ERROR when fn ended the walk; otherwise the
// first failure of the platform (a search, a ".TYPE"), or else
// ERROR_NO_MORE_FILES (ERROR_ENVVAR_NOT_FOUND without ZELL): every user
// object was looked at.
template <typename Fn>
APIRET ForEachUser(Fn fn) {
    PCSZ pszZell = nullptr;
    if (DosScanEnv("ZELL", &pszZell) != NO_ERROR || !pszZell) return ERROR_ENVVAR_NOT_FOUND;
    APIRET rcFailed = NO_ERROR;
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
                BOOL fUser = FALSE;
                NoteFailure(&rcFailed, CheckUserObject(szUser, &fUser));
                if (fUser && !fn(static_cast<PCSZ>(szUser), &rcFailed)) {
                    DosFindClose(hdir);
                    return NO_ERROR;
                }
            }
            cFound = 1;
            rc = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
        }
        if (!IsSearchEnd(rc)) {
            KV_TRACE(Sys, "Avelin: user directory %s cannot be searched: error %u", szDir, static_cast<unsigned>(rc));
            NoteFailure(&rcFailed, rc);
        }
        if (hdir != HDIR_CREATE) DosFindClose(hdir);
    }
    return rcFailed != NO_ERROR ? rcFailed : ERROR_NO_MORE_FILES;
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

}  // namespace

BOOL ReadUserText(PCSZ pszUserDir, PCSZ pszEAName, PSZ pszBuf, ULONG cbBuf) {
    if (!pszBuf || cbBuf == 0) return FALSE;
    return ReadText(pszUserDir, pszEAName, pszBuf, cbBuf, true) == kRead;
}

BOOL IsUserObject(PCSZ pszDir) {
    BOOL fUser = FALSE;
    CheckUserObject(pszDir, &fUser);
    return fUser;
}

BOOL UserDirFailed(APIRET rc) {
    return rc != NO_ERROR && rc != ERROR_NO_MORE_FILES && rc != ERROR_ENVVAR_NOT_FOUND;
}

APIRET FindUser(PCSZ pszName, PSZ pszPath, ULONG cbPath) {
    APIRET rcFound = ERROR_NO_MORE_FILES;
    bool fFound = false;
    APIRET rc = ForEachUser([&](PCSZ pszUserDir, APIRET* prcFailed) {
        CHAR szTitle[kcbName];
        APIRET rcTitle = ReadText(pszUserDir, EA_LONGNAME, szTitle, sizeof szTitle, true);
        NoteFailure(prcFailed, rcTitle);
        if (rcTitle != kRead || !szTitle[0]) return true;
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
    if (!EARead(pszUserDir, EA_FLAGS, &value)) {
        NoteUnreadable(pszUserDir, EA_FLAGS);
        ulFlag = 0;
    } else if (value.uscValue != sizeof ulFlag) {
        ulFlag = 0;
    }
    if (ulFlag & FL_PRIVATESYS) ulState |= US_PRIVATESYS;
    if (ProfileFileReady(pszUserDir, EA_USERPROFILE)) {
        if (!(ulState & US_PRIVATESYS) || ProfileFileReady(pszUserDir, EA_SYSTEMPROFILE)) ulState |= US_READY;
    }
    return ulState;
}

ULONG CheckUserPassword(PCSZ pszUserDir, PSZ pszPassword) {
    CHAR szStored[kcbPassword];
    USHORT usc = sizeof szStored;
    if (!EAReadASCII(pszUserDir, EA_PASSWORD, szStored, &usc)) {
        NoteUnreadable(pszUserDir, EA_PASSWORD);
        return PWD_WRONG;
    }
    ULONG ulResult = PWD_WRONG;  // also for a value longer than any stored form
    if (usc == 0) {
        ulResult = PWD_NONE;
    } else if (usc < sizeof szStored) {
        ChiffreSZ(pszPassword);
        ulResult = PwdVerify(pszPassword, szStored) ? PWD_OK : PWD_WRONG;
    }
    WipeBuffer(szStored, sizeof szStored);
    return ulResult;
}

namespace {

// One block of a card list: zero-terminated entries one behind the other.
struct ListBlock {
    PSZ psz = nullptr;
    ULONG cb = 0;   // the size counted in the first pass
    ULONG off = 0;  // where the next entry goes in the second
    bool Fits(PCSZ pszEntry) const { return off + std::strlen(pszEntry) + 1 <= cb; }
    VOID Append(PCSZ pszEntry) {
        ULONG cch = static_cast<ULONG>(std::strlen(pszEntry));
        std::memcpy(psz + off, pszEntry, cch + 1);
        off += cch + 1;
    }
};

// What one user object gives the card lists beside its directory. The
// stored password and the card index are wiped when the values go.
struct ListValues {
    CHAR szName[kcbListValue];
    CHAR szPwd[kcbListValue];
    CHAR szIndex[kcbListValue];
    ListValues() = default;
    ListValues(const ListValues&) = delete;
    ListValues& operator=(const ListValues&) = delete;
    ~ListValues() {
        WipeBuffer(szPwd, sizeof szPwd);
        WipeBuffer(szIndex, sizeof szIndex);
    }
};

// Reads the values of a user object; a value that is absent or cannot be
// read is empty. With prcFailed the failures are noted (the first pass);
// an index that cannot be read is none, which is no failure: that user is
// verified without one.
VOID ReadListValues(PCSZ pszUserDir, ListValues& v, APIRET* prcFailed) {
    bool fNote = prcFailed != nullptr;
    APIRET rcName = ReadText(pszUserDir, EA_LONGNAME, v.szName, sizeof v.szName, fNote);
    APIRET rcPwd = ReadText(pszUserDir, EA_PASSWORD, v.szPwd, sizeof v.szPwd, fNote);
    ReadText(pszUserDir, EA_CARDINDEX, v.szIndex, sizeof v.szIndex, false);
    if (fNote) {
        NoteFailure(prcFailed, rcName);
        NoteFailure(prcFailed, rcPwd);
    }
}

// Whether the card is the stored password of a user, with at most one hash:
// none when the user's card index rules the card out.
bool CardIsUsers(const CARDPROBE& probe, PCSZ pszScrambledCard, PCSZ pszStored, PCSZ pszIndex) {
    if (!LooksHashed(pszStored)) return EqualIgnoringCase(pszScrambledCard, pszStored);
    if (CardProbeCheck(&probe, pszStored, pszIndex) == CARD_NOTHIS) return false;
    return PwdVerify(pszScrambledCard, pszStored);  // also confirms what the index says
}

ListBlock blkNames, blkPwds, blkDirs, blkIndexes;  // the blocks behind the lists

}  // namespace

VOID FreeUserLists(VOID) {
    // The stored passwords and their indexes stay nowhere.
    WipeBuffer(blkPwds.psz, blkPwds.cb);
    WipeBuffer(blkIndexes.psz, blkIndexes.cb);
    for (ListBlock* pBlock : {&blkNames, &blkPwds, &blkDirs, &blkIndexes}) {
        std::free(pBlock->psz);
        *pBlock = ListBlock{};
    }
    pszUserNames = nullptr;
    pszUserPwds = nullptr;
    pszUserDirs = nullptr;
    pszUserCardIndexes = nullptr;
    cUsers = 0;
}

BOOL LoadUserLists(VOID) {
    FreeUserLists();
    ListBlock names, pwds, dirs, indexes;
    ULONG cFound = 0;
    // The first pass counts the space and notes what cannot be read.
    APIRET rc = ForEachUser([&](PCSZ pszUserDir, APIRET* prcFailed) {
        ListValues v;
        ReadListValues(pszUserDir, v, prcFailed);
        names.cb += static_cast<ULONG>(std::strlen(v.szName)) + 1;
        pwds.cb += static_cast<ULONG>(std::strlen(v.szPwd)) + 1;
        indexes.cb += static_cast<ULONG>(std::strlen(v.szIndex)) + 1;
        dirs.cb += static_cast<ULONG>(std::strlen(pszUserDir)) + 1;
        ++cFound;
        return true;
    });
    rcUserLists = UserDirFailed(rc) ? rc : NO_ERROR;
    bool fMemory = true;
    for (ListBlock* pBlock : {&names, &pwds, &dirs, &indexes}) {
        pBlock->psz = static_cast<PSZ>(std::calloc(++pBlock->cb, 1));  // one more for an empty list
        fMemory = fMemory && pBlock->psz;
    }
    if (!fMemory) {
        for (ListBlock* pBlock : {&names, &pwds, &dirs, &indexes}) std::free(pBlock->psz);
        return FALSE;
    }
    // The second pass copies what it finds within the counted space: a user
    // added in between is left out, so the lists stay parallel and in bounds.
    ULONG cCopied = 0;
    ForEachUser([&](PCSZ pszUserDir, APIRET*) {
        if (cCopied == cFound) return false;
        ListValues v;
        ReadListValues(pszUserDir, v, nullptr);
        bool fFits = names.Fits(v.szName) && pwds.Fits(v.szPwd) && dirs.Fits(pszUserDir) && indexes.Fits(v.szIndex);
        if (fFits) {
            names.Append(v.szName);
            pwds.Append(v.szPwd);
            dirs.Append(pszUserDir);
            indexes.Append(v.szIndex);
            ++cCopied;
        }
        return fFits;
    });
    blkNames = names;
    blkPwds = pwds;
    blkDirs = dirs;
    blkIndexes = indexes;
    pszUserNames = names.psz;
    pszUserPwds = pwds.psz;
    pszUserDirs = dirs.psz;
    pszUserCardIndexes = indexes.psz;
    cUsers = cCopied;
    return TRUE;
}

PCSZ FindUserByCard(PCSZ pszScrambledCard, PCSZ* ppszUserDir) {
    if (!pszScrambledCard) return nullptr;
    CARDPROBE probe;
    CardProbeOpen(&probe, pszScrambledCard);  // without the card key every user is verified
    PCSZ pszName = pszUserNames;
    PCSZ pszPwd = pszUserPwds;
    PCSZ pszDir = pszUserDirs;
    PCSZ pszIndex = pszUserCardIndexes;
    PCSZ pszFound = nullptr;
    for (ULONG i = 0; i < cUsers && pszName && pszPwd && pszDir && pszIndex; ++i) {
        if (CardIsUsers(probe, pszScrambledCard, pszPwd, pszIndex)) {
            if (ppszUserDir) *ppszUserDir = pszDir;
            pszFound = pszName;
            break;
        }
        pszName += std::strlen(pszName) + 1;
        pszPwd += std::strlen(pszPwd) + 1;
        pszDir += std::strlen(pszDir) + 1;
        pszIndex += std::strlen(pszIndex) + 1;
    }
    CardProbeClose(&probe);
    return pszFound;
}
