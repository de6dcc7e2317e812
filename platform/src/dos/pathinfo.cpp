// DosQueryPathInfo / DosSetPathInfo: standard information, attributes and
// extended attributes of a path.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "internal/dirsnap.h"
#include "internal/ea_store.h"
#include "internal/errmap.h"
#include "internal/fileinfo.h"
#include "internal/pathutil.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace kv::fileinfo {

// Reads and sets the standard information and extended attributes of a path, joining two sources:
// the host's file status gives times and sizes, and the store behind kv::ea gives attributes and
// EAs, addressed by drive folder and key. Both entry points check pointers, level and buffer size
// before they touch the path. Apart from the full-name query, they then go through
// ResolveExisting, which refuses missing paths and the store itself. PackTime and UnpackTime
// convert between host time and the packed local date and time.
void PackTime(std::time_t t, FDATE& date, FTIME& time) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and the packed year from 1980, so anything earlier is reported as
    // midnight on 1 January 1980.
    if (tm.tm_year < 80) {
        date = FDATE{1, 1, 0};
        time = FTIME{0, 0, 0};
        return;
    }
    int year = tm.tm_year - 80;
    date.day = static_cast<USHORT>(tm.tm_mday);
    date.month = static_cast<USHORT>(tm.tm_mon + 1);
    // The packed year ends at 127, which is 2107; later years are held there.
    date.year = static_cast<USHORT>(year > 127 ? 127 : year);
    // Seconds are kept in steps of two: 59 is stored as 29 and read back as 58.
    time.twosecs = static_cast<USHORT>(tm.tm_sec / 2);
    time.minutes = static_cast<USHORT>(tm.tm_min);
    time.hours = static_cast<USHORT>(tm.tm_hour);
}

std::time_t UnpackTime(FDATE date, FTIME time) {
    std::tm tm{};
    tm.tm_year = date.year + 80;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = time.hours;
    tm.tm_min = time.minutes;
    tm.tm_sec = time.twosecs * 2;
    // -1 lets mktime work out whether daylight saving time applied, as the packed form does not
    // record it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The creation time is filled from the last modification, so creation and last write are equal in
// the result. The directory bit comes from the host's status, not just from the stored attributes.
void Fill(const struct stat& st, ULONG storedAttr, FILESTATUS3& out) {
    PackTime(st.st_mtime, out.fdateCreation, out.ftimeCreation);
    PackTime(st.st_atime, out.fdateLastAccess, out.ftimeLastAccess);
    PackTime(st.st_mtime, out.fdateLastWrite, out.ftimeLastWrite);
    bool dir = S_ISDIR(st.st_mode);
    // The size fields have 32 bits: a file of 5 GB is reported as 0xFFFFFFFF instead of wrapping
    // round to 1 GB.
    auto clamp = [](off_t v) { return v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<ULONG>(v); };
    out.cbFile = dir ? 0 : clamp(st.st_size);
    out.cbFileAlloc = dir ? 0 : clamp(st.st_blocks * 512);
    out.attrFile = (storedAttr & kStoredAttributes) | (dir ? FILE_DIRECTORY : 0);
}

}  // namespace kv::fileinfo

namespace {

// Compares the raw bits of both packed fields. Date and time both zero mean that the caller wants
// this time left alone; midnight with a real date still counts as set.
bool IsSet(FDATE d, FTIME t) {
    USHORT dv = 0, tv = 0;
    std::memcpy(&dv, &d, 2);
    std::memcpy(&tv, &t, 2);
    return dv != 0 || tv != 0;
}

// Resolves a path that must exist (and is not the drive's store).
// The path resolved and, when st is given, its host status.
APIRET ResolveExisting(PCSZ psz, kv::path::Resolved& r, struct stat* st) {
    if (APIRET rc = kv::path::Resolve(psz, r); rc != NO_ERROR) return rc;
    // Tested before existence, so the store's names are refused whether or not the file is there.
    if (kv::path::IsStoreFile(r)) return ERROR_ACCESS_DENIED;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    // A held search listing is asked first, and the host's stat runs only if that has no answer.
    if (st && !kv::dirsnap::StatusOf(r, *st) && stat(r.host.c_str(), st) != 0)
        return kv::ApiretFromErrno(errno, "DosQueryPathInfo");
    return NO_ERROR;
}

APIRET QueryEasFromList(const kv::path::Resolved& r, EAOP2& op) {
    if (!op.fpGEA2List || !op.fpFEA2List) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> names;
    if (APIRET rc = kv::ea::ParseGea2List(op.fpGEA2List, kv::ea::kUnknownSize, names, op.oError); rc != NO_ERROR) return rc;
    std::vector<kv::ea::Entry> entries;
    if (APIRET rc = kv::ea::Query(r.hostRoot, r.key, names, entries); rc != NO_ERROR) return rc;
    // On input, cbList of the caller's output list is the room it offers, and it is passed on as
    // the limit for writing.
    return kv::ea::WriteFea2List(entries, op.fpFEA2List, op.fpFEA2List->cbList);
}

APIRET SetStandard(const kv::path::Resolved& r, const FILESTATUS3& fs) {
    // UTIME_OMIT makes utimensat leave that time unchanged, so each of the two is replaced only
    // when the caller set it. The creation time is not looked at.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (IsSet(fs.fdateLastAccess, fs.ftimeLastAccess))
        times[0] = {kv::fileinfo::UnpackTime(fs.fdateLastAccess, fs.ftimeLastAccess), 0};
    if (IsSet(fs.fdateLastWrite, fs.ftimeLastWrite))
        times[1] = {kv::fileinfo::UnpackTime(fs.fdateLastWrite, fs.ftimeLastWrite), 0};
    // Attribute bits outside the mask are dropped without an error.
    ULONG attr = fs.attrFile & kv::fileinfo::kStoredAttributes;
    return kv::ea::Write(
        r.hostRoot, [&](kv::ea::Txn& t) { return t.SetAttr(r.key, attr); },
        [&]() -> APIRET {
            // With neither time given, the host file is not touched and only the attributes
            // change.
            if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return NO_ERROR;
            if (utimensat(AT_FDCWD, r.host.c_str(), times, 0) != 0)
                return kv::ApiretFromErrno(errno, "DosSetPathInfo");
            return NO_ERROR;
        });
}

APIRET SetEas(const kv::path::Resolved& r, EAOP2& op) {
    if (!op.fpFEA2List) return ERROR_INVALID_PARAMETER;
    std::vector<kv::ea::Entry> entries;
    if (APIRET rc = kv::ea::ParseFea2List(op.fpFEA2List, kv::ea::kUnknownSize, entries, op.oError); rc != NO_ERROR) return rc;
    // An empty list changes nothing, so no store write is started.
    if (entries.empty()) return NO_ERROR;
    return kv::ea::Write(r.hostRoot, [&](kv::ea::Txn& t) { return t.ApplyEas(r.key, entries); });
}

}  // namespace

extern "C" {

APIRET APIENTRY DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
    KV_TRACE(File, "DosQueryPathInfo(\"%s\", %u, %p, %u)", pszPathName ? pszPathName : "(null)", ulInfoLevel, pInfoBuf,
             cbInfoBuf);
    if (APIRET rc; kv::fault::Hit("DosQueryPathInfo", pszPathName ? pszPathName : "", rc)) return rc;
    if (!pszPathName || !pInfoBuf) return ERROR_INVALID_PARAMETER;
    ULONG needed = 0;
    switch (ulInfoLevel) {
    case FIL_STANDARD: needed = sizeof(FILESTATUS3); break;
    case FIL_QUERYEASIZE: needed = sizeof(FILESTATUS4); break;
    case FIL_QUERYEASFROMLIST: needed = sizeof(EAOP2); break;
    // The length of the full name is not known yet, so only an empty buffer is refused here; the
    // real check follows once the path is resolved.
    case FIL_QUERYFULLNAME: needed = 1; break;
    default: return ERROR_INVALID_LEVEL;
    }
    if (cbInfoBuf < needed) return ERROR_BUFFER_OVERFLOW;

    kv::path::Resolved r;
    if (ulInfoLevel == FIL_QUERYFULLNAME) {
        // Calls Resolve directly because the name need not exist and its last part may hold
        // wildcards.
        if (APIRET rc = kv::path::Resolve(pszPathName, r, kv::path::Wildcards::AllowInLast); rc != NO_ERROR) return rc;
        // The extra byte is the terminating zero. For "C:\A" the buffer needs 5 bytes.
        if (r.os2.size() + 1 > cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
        std::memcpy(pInfoBuf, r.os2.c_str(), r.os2.size() + 1);
        return NO_ERROR;
    }
    // EAs from a list need no host status: the store answers them.
    struct stat st {};
    bool fStatus = ulInfoLevel != FIL_QUERYEASFROMLIST;
    if (APIRET rc = ResolveExisting(pszPathName, r, fStatus ? &st : nullptr); rc != NO_ERROR) return rc;
    switch (ulInfoLevel) {
    case FIL_STANDARD: {
        ULONG attr = 0;
        if (APIRET rc = kv::ea::QueryAttr(r.hostRoot, r.key, attr); rc != NO_ERROR) return rc;
        kv::fileinfo::Fill(st, attr, *static_cast<FILESTATUS3*>(pInfoBuf));
        return NO_ERROR;
    }
    case FIL_QUERYEASIZE: {
        ULONG attr = 0, cbList = 0;
        if (APIRET rc = kv::ea::QuerySize(r.hostRoot, r.key, cbList, attr); rc != NO_ERROR) return rc;
        FILESTATUS3 fs3{};
        kv::fileinfo::Fill(st, attr, fs3);
        auto* fs4 = static_cast<FILESTATUS4*>(pInfoBuf);
        // Relies on FILESTATUS4 starting with the same fields as FILESTATUS3; only cbList is then
        // added.
        std::memcpy(fs4, &fs3, sizeof fs3);
        fs4->cbList = kv::ea::ReportedSetSize(cbList);
        return NO_ERROR;
    }
    // Only FIL_QUERYEASFROMLIST gets here: unknown levels were refused above and the full name was
    // answered before.
    default: return QueryEasFromList(r, *static_cast<EAOP2*>(pInfoBuf));
    }
}

APIRET APIENTRY DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                               ULONG flOptions) {
    KV_TRACE(File, "DosSetPathInfo(\"%s\", %u, %p, %u, 0x%x)", pszPathName ? pszPathName : "(null)", ulInfoLevel,
             pInfoBuf, cbInfoBuf, flOptions);
    if (APIRET rc; kv::fault::Hit("DosSetPathInfo", pszPathName ? pszPathName : "", rc)) return rc;
    if (!pszPathName || !pInfoBuf) return ERROR_INVALID_PARAMETER;
    ULONG needed = 0;
    switch (ulInfoLevel) {
    case FIL_STANDARD: needed = sizeof(FILESTATUS3); break;
    // For setting, this level takes an EAOP2 with the list to apply, whereas the query of the same
    // level fills a FILESTATUS4.
    case FIL_QUERYEASIZE: needed = sizeof(EAOP2); break;
    default: return ERROR_INVALID_LEVEL;
    }
    if (cbInfoBuf < needed) return ERROR_BUFFER_OVERFLOW;
    // DSPI_WRTTHRU is the only option accepted; any other bit fails before the path is resolved.
    if (flOptions & ~ULONG{DSPI_WRTTHRU}) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved r;
    struct stat st {};
    if (APIRET rc = ResolveExisting(pszPathName, r, &st); rc != NO_ERROR) return rc;
    if (ulInfoLevel == FIL_STANDARD) return SetStandard(r, *static_cast<const FILESTATUS3*>(pInfoBuf));
    return SetEas(r, *static_cast<EAOP2*>(pInfoBuf));
}

}  // extern "C"
