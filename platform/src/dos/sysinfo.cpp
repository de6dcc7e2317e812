// System information (DosQuerySysInfo) and the process's choice of
// hard error pop-ups (DosError).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "kv/clock.h"
#include "kv/machine.h"
#include "kv/fault.h"
#include "kv/info.h"
#include "kv/trace.h"
#include "os2/dosinfo.h"
#include "os2/dossys.h"
#include "os2/errors.h"

namespace kv::sysinfo {
namespace {

// Saturates instead of wrapping: 8 GiB (8589934592) becomes 4294967295, where a plain cast would
// give 0.
ULONG Clamp(unsigned long long v) {
    return static_cast<ULONG>(std::min<unsigned long long>(v, 0xFFFFFFFFull));
}

// sysconf returns -1 for a value it cannot tell, which ends up as 0 here. The product is formed in
// 64 bits before clamping: 1048576 pages of 4096 bytes are 2^32, reported as 4294967295.
ULONG PhysicalBytes(int pagesName) {
    long pages = sysconf(pagesName);
    long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? Clamp(static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size))
                                 : 0;
}

// The caller has already limited index to 1..QSV_MAX; an index in that range without a case of its
// own reads as 0.
ULONG Value(ULONG index) {
    switch (index) {
    case QSV_MAX_PATH_LENGTH: return CCHMAXPATH;
    case QSV_MAX_TEXT_SESSIONS: return 16;
    case QSV_MAX_PM_SESSIONS: return 16;
    case QSV_MAX_VDM_SESSIONS: return 0;
    // Drives count from 1 for A, so 'C' gives 3.
    case QSV_BOOT_DRIVE: return static_cast<ULONG>(kv::machine::BootDrive() - 'A' + 1);
    case QSV_DYN_PRI_VARIATION: return 1;
    case QSV_MAX_WAIT: return 3;
    case QSV_MIN_SLICE: return 32;
    case QSV_MAX_SLICE: return 248;
    case QSV_PAGE_SIZE: return 4096;
    case QSV_VERSION_MAJOR: return 20;
    case QSV_VERSION_MINOR: return 45;
    case QSV_VERSION_REVISION: return 0;
    // Keeps the low 32 bits of the millisecond clock, so the value wraps to 0 after about 49.7
    // days.
    case QSV_MS_COUNT: return static_cast<ULONG>(kv::clock::NowMs());
    // Whole seconds, split over two entries: the low 32 bits here, the high 32 bits in
    // QSV_TIME_HIGH.
    case QSV_TIME_LOW: return static_cast<ULONG>(static_cast<std::uint64_t>(kv::clock::WallMs() / 1000));
    case QSV_TIME_HIGH: return static_cast<ULONG>(static_cast<std::uint64_t>(kv::clock::WallMs() / 1000) >> 32);
    case QSV_TOTPHYSMEM: return PhysicalBytes(_SC_PHYS_PAGES);
    case QSV_TOTRESMEM: return 0;
    case QSV_TOTAVAILMEM: return PhysicalBytes(_SC_AVPHYS_PAGES);
    case QSV_MAXPRMEM: return 0x20000000;
    case QSV_MAXSHMEM: return 0x20000000;
    case QSV_TIMER_INTERVAL: return 310;
    case QSV_MAX_COMP_LENGTH: return CCHMAXPATHCOMP - 1;
    case QSV_FOREGROUND_FS_SESSION: return 1;
    case QSV_FOREGROUND_PROCESS: return static_cast<ULONG>(getpid());
    // hardware_concurrency may return 0 when the count is unknown; at least one processor is
    // reported.
    case QSV_NUMPROCESSORS: return std::max(1u, std::thread::hardware_concurrency());
    default: return 0;
    }
}

}  // namespace
}  // namespace kv::sysinfo

namespace kv::info {
namespace {

// Both kinds of pop-up are on until DosError changes them. The flags are atomic, so any thread may
// read them without a lock.
std::atomic<bool> g_hardErrors{true};
std::atomic<bool> g_exceptionPopups{true};

}  // namespace

bool HardErrorsEnabled() { return g_hardErrors.load(); }
bool ExceptionPopupsEnabled() { return g_exceptionPopups.load(); }

}  // namespace kv::info

extern "C" {

APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
    KV_TRACE(Sys, "DosQuerySysInfo(%u, %u, %p, %u)", iStart, iLast, pBuf, cbBuf);
    if (APIRET rc; kv::fault::Hit("DosQuerySysInfo", "", rc)) return rc;
    // Checking the order here also keeps iLast - iStart from wrapping below zero in the size check
    // that follows.
    if (iStart < 1 || iLast < iStart || iLast > QSV_MAX) return ERROR_INVALID_PARAMETER;
    if (!pBuf) return ERROR_INVALID_PARAMETER;
    // Both ends are included: indexes 5 to 7 need three ULONGs, 12 bytes. A buffer that is too
    // small is left untouched.
    if (cbBuf < (iLast - iStart + 1) * sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
    auto* out = static_cast<ULONG*>(pBuf);
    // The output starts at the first index asked for, so with iStart 5 the value for index 5 lands
    // in out[0].
    for (ULONG i = iStart; i <= iLast; ++i) out[i - iStart] = kv::sysinfo::Value(i);
    return NO_ERROR;
}

APIRET APIENTRY DosError(ULONG error) {
    KV_TRACE(Sys, "DosError(0x%x)", error);
    if (APIRET rc; kv::fault::Hit("DosError", "", rc)) return rc;
    // Unknown bits are refused before either flag is stored, so a failed call leaves both settings
    // as they were.
    if (error & ~static_cast<ULONG>(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION)) return ERROR_INVALID_PARAMETER;
    // The two bits work in opposite senses: one enables, the other disables. DosError(0) therefore
    // turns hard error pop-ups off and exception pop-ups on.
    kv::info::g_hardErrors = (error & FERR_ENABLEHARDERR) != 0;
    kv::info::g_exceptionPopups = (error & FERR_DISABLEEXCEPTION) == 0;
    KV_TRACE(Sys, "DosError: hard error pop-ups %s, exception pop-ups %s", (error & FERR_ENABLEHARDERR) ? "on" : "off",
             (error & FERR_DISABLEEXCEPTION) ? "off" : "on");
    return NO_ERROR;
}

}  // extern "C"
