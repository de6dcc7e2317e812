// Current drive and directories: state of the process, not the host's cwd.
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstring>
#include <mutex>

#include "internal/pathutil.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace kv::curdir {
namespace {

std::mutex g_mutex;
char g_drive = 0;  // 0: not yet set (the machine settings set it on load)
// Slot 0 is drive A, so 'C' - 'A' gives slot 2; an empty string stands for the root, which Dir
// reports as a lone backslash.
std::array<std::string, 26> g_dirs;

void EnsureLoaded() {
    // Loading the machine settings resets this state; call it outside our lock.
    (void)kv::machine::BootDrive();
}

}  // namespace

char Drive() {
    EnsureLoaded();
    std::lock_guard lock(g_mutex);
    return g_drive;
}

std::string Dir(char drive) {
    EnsureLoaded();
    std::lock_guard lock(g_mutex);
    // The argument must be a letter A to Z in either case, since nothing checks the index: 'c' is
    // folded to 'C' and reads slot 2.
    const std::string& d = g_dirs[std::toupper(static_cast<unsigned char>(drive)) - 'A'];
    return d.empty() ? "\\" : d;
}

void SetDrive(char drive) {
    std::lock_guard lock(g_mutex);
    g_drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
}

void SetDir(char drive, std::string dir) {
    std::lock_guard lock(g_mutex);
    g_dirs[std::toupper(static_cast<unsigned char>(drive)) - 'A'] = std::move(dir);
}

// Runs while the machine settings load, so it must not call EnsureLoaded as the getters do.
void Reset(char bootDrive) {
    std::lock_guard lock(g_mutex);
    g_drive = bootDrive;
    for (auto& d : g_dirs) d.clear();
}

}  // namespace kv::curdir

namespace {

bool IsMapped(ULONG disknum) {
    // The range test comes first so that the sum yields a drive letter: 1 gives 'A' and 26 gives
    // 'Z'.
    return disknum >= 1 && disknum <= 26 && kv::machine::DriveRoot(static_cast<char>('A' + disknum - 1)).has_value();
}

}  // namespace

extern "C" {

APIRET APIENTRY DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) {
    KV_TRACE(File, "DosQueryCurrentDisk(%p, %p)", static_cast<void*>(pdisknum), static_cast<void*>(plogical));
    if (!pdisknum || !plogical) return ERROR_INVALID_PARAMETER;
    ULONG map = 0;
    // Drive n takes bit n - 1, so with A and C mapped the result is 1 + 4 = 5.
    for (ULONG n = 1; n <= 26; ++n)
        if (IsMapped(n)) map |= 1u << (n - 1);
    *pdisknum = static_cast<ULONG>(kv::curdir::Drive() - 'A' + 1);
    *plogical = map;
    return NO_ERROR;
}

APIRET APIENTRY DosSetDefaultDisk(ULONG disknum) {
    KV_TRACE(File, "DosSetDefaultDisk(%u)", disknum);
    if (!IsMapped(disknum)) return ERROR_INVALID_DRIVE;
    kv::curdir::SetDrive(static_cast<char>('A' + disknum - 1));
    return NO_ERROR;
}

// The directory without drive and without the leading backslash ("" at the root).
APIRET APIENTRY DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) {
    KV_TRACE(File, "DosQueryCurrentDir(%u, %p, %p)", disknum, static_cast<void*>(pBuf), static_cast<void*>(pcbBuf));
    if (!pcbBuf) return ERROR_INVALID_PARAMETER;
    char drive = disknum == 0 ? kv::curdir::Drive() : static_cast<char>('A' + disknum - 1);
    if (disknum != 0 && !IsMapped(disknum)) return ERROR_INVALID_DRIVE;
    // Drops the leading backslash: "\OS2\DLL" becomes "OS2\DLL", which needs 7 + 1 = 8 bytes, and
    // the root becomes "", which needs 1.
    std::string dir = kv::curdir::Dir(drive).substr(1);
    ULONG needed = static_cast<ULONG>(dir.size() + 1);
    // A null or short buffer gets the needed size back with the error; on success the caller's
    // size is left as it was.
    if (!pBuf || *pcbBuf < needed) {
        *pcbBuf = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pBuf, dir.c_str(), needed);
    return NO_ERROR;
}

APIRET APIENTRY DosSetCurrentDir(PCSZ pszDir) {
    KV_TRACE(File, "DosSetCurrentDir(\"%s\")", pszDir ? pszDir : "(null)");
    if (APIRET rc; kv::fault::Hit("DosSetCurrentDir", pszDir ? pszDir : "", rc)) return rc;
    if (!pszDir) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(pszDir, r); rc != NO_ERROR) return rc;
    struct stat st {};
    if (!r.exists || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    // Cuts the drive letter and colon but keeps the backslash that DosQueryCurrentDir later
    // strips: "C:\OS2" is stored as "\OS2". The current drive does not change.
    kv::curdir::SetDir(r.drive, r.os2.substr(2));
    return NO_ERROR;
}

}  // extern "C"
