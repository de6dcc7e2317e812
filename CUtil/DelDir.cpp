#include "DelDir.h"

#include <cstdio>
#include <cstring>

#include "kv/link.h"

namespace {

constexpr ULONG kFileMask = FILE_NORMAL | FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;
constexpr ULONG kTreeMask = kFileMask | FILE_DIRECTORY;

BOOL IsDotEntry(PCSZ pszName) {
    return std::strcmp(pszName, ".") == 0 || std::strcmp(pszName, "..") == 0;
}

// Length of the directory part of a pattern: up to and including its last
// "\" or ":" (0 when there is none).
ULONG DirectoryPartLength(PCSZ pszPattern) {
    ULONG ulLength = 0;
    for (ULONG i = 0; pszPattern[i] != '\0'; ++i) {
        if (pszPattern[i] == '\\' || pszPattern[i] == ':') ulLength = i + 1;
    }
    return ulLength;
}

// Sets the attributes to normal. The dates of a link are cleared (left
// unchanged): what they came from is the link's target.
VOID ResetAttributes(PCSZ pszPath, BOOL fLink) {
    FILESTATUS3 fs3{};
    if (DosQueryPathInfo(pszPath, FIL_STANDARD, &fs3, sizeof(fs3)) != NO_ERROR) return;
    if (fLink) {
        FILESTATUS3 fs3Unchanged{};
        fs3Unchanged.attrFile = fs3.attrFile;
        fs3 = fs3Unchanged;
    }
    fs3.attrFile = FILE_NORMAL;
    DosSetPathInfo(pszPath, FIL_STANDARD, &fs3, sizeof(fs3), 0);
}

// A symbolic link is deleted as a file: its target, maybe outside the tree,
// is left alone.
VOID DeleteEntry(PCSZ pszPath, const FILEFINDBUF3& ffb) {
    BOOL fLink = kv::path::IsSymbolicLink(pszPath);
    ResetAttributes(pszPath, fLink);
    if ((ffb.attrFile & FILE_DIRECTORY) == 0 || fLink) {
        DosDelete(pszPath);
        return;
    }
    CHAR szPattern[CCHMAXPATH];
    int iLength = std::snprintf(szPattern, sizeof(szPattern), "%s\\*", pszPath);
    if (iLength > 0 && ULONG(iLength) < sizeof(szPattern)) DelDir(szPattern);
    DosDeleteDir(pszPath);
}

}  // namespace

BOOL FileExist(PCSZ szFileName) {
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 ffb{};
    ULONG ulCount = 1;
    APIRET rc = DosFindFirst(szFileName, &hdir, kFileMask, &ffb, sizeof(ffb), &ulCount, FIL_STANDARD);
    DosFindClose(hdir);
    return rc == NO_ERROR && ulCount > 0;
}

APIRET DelDir(PCSZ szFileName) {
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 ffb{};
    ULONG ulCount = 1;
    APIRET rc = DosFindFirst(szFileName, &hdir, kTreeMask, &ffb, sizeof(ffb), &ulCount, FIL_STANDARD);
    if (rc != NO_ERROR) return rc;
    int iDirLength = static_cast<int>(DirectoryPartLength(szFileName));
    while (rc == NO_ERROR && ulCount == 1) {
        CHAR szPath[CCHMAXPATH];
        int iLength = std::snprintf(szPath, sizeof(szPath), "%.*s%s", iDirLength, szFileName, ffb.achName);
        // A path that does not fit is passed over: a cut one could name another file.
        if (iLength > 0 && ULONG(iLength) < sizeof(szPath) && !IsDotEntry(ffb.achName)) DeleteEntry(szPath, ffb);
        ulCount = 1;
        rc = DosFindNext(hdir, &ffb, sizeof(ffb), &ulCount);
    }
    DosFindClose(hdir);
    return rc;
}
