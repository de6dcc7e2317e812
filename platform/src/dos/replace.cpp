// Replacing a file in one step: a host rename over the target, forced to the
// disk, with the drive's store moved along in the same transaction.
#include "kv/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "internal/ea_store.h"
#include "internal/errmap.h"
#include "internal/pathutil.h"
#include "internal/process_mark.h"
#include "internal/procreg.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

const char* Str(PCSZ p) { return p ? p : "(null)"; }

bool IsDirectory(const std::string& host) {
    struct stat st {};
    return lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Folder(const std::string& host) { return host.substr(0, host.rfind('/') + 1); }

bool SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

constexpr std::string_view kKeepPrefix = ".kv-replace-";

// A second name of the old target, so a failed store commit can put it back:
// ".kv-replace-<pid>-<start>-<n>", unique to this call.
std::string KeepOldTarget(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    std::string keep = Folder(target) + std::string(kKeepPrefix) + kv::process::ToText(kv::process::This()) + "-" +
                       std::to_string(counter++);
    return link(target.c_str(), keep.c_str()) == 0 ? keep : std::string();
}

// ".kv-replace-<pid>", as earlier versions named it.
bool OlderKeepOfDeadProcess(const std::string& pid) {
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    return kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH;
}

// Second names that replaces of processes that died left in a folder.
void RemoveDeadKeeps(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return;
    while (dirent* e = readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name.substr(0, kKeepPrefix.size()) != kKeepPrefix) continue;
        std::string mark(name.substr(kKeepPrefix.size()));
        mark = mark.substr(0, mark.rfind('-'));
        kv::process::Mark writer;
        bool dead = kv::process::FromText(mark, writer) ? !kv::process::Alive(writer) : OlderKeepOfDeadProcess(mark);
        if (dead) unlinkat(dirfd(dir.get()), e->d_name, 0);
    }
}

}  // namespace

namespace kv::file {

APIRET ReplaceFile(PCSZ pszSource, PCSZ pszTarget) {
    KV_TRACE(File, "ReplaceFile(\"%s\", \"%s\")", Str(pszSource), Str(pszTarget));
    if (APIRET rc; kv::fault::Hit("ReplaceFile", pszSource ? pszSource : "", rc)) return rc;
    if (!pszSource || !pszTarget) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved from, to;
    if (APIRET rc = kv::path::Resolve(pszSource, from); rc != NO_ERROR) return rc;
    if (APIRET rc = kv::path::Resolve(pszTarget, to); rc != NO_ERROR) return rc;
    if (from.drive != to.drive) return ERROR_NOT_SAME_DEVICE;
    if (kv::path::IsStoreFile(from) || kv::path::IsStoreFile(to)) return ERROR_ACCESS_DENIED;
    if (!from.exists) return ERROR_FILE_NOT_FOUND;
    if (from.key == to.key) return ERROR_ACCESS_DENIED;
    if (IsDirectory(from.host) || (to.exists && IsDirectory(to.host))) return ERROR_ACCESS_DENIED;
    if (to.exists && kv::procreg::BusyFile(to.host)) return ERROR_SHARING_VIOLATION;  // a running program or loaded module

    bool fTargetExisted = to.exists;
    RemoveDeadKeeps(Folder(to.host));
    std::string keep = fTargetExisted ? KeepOldTarget(to.host) : std::string();
    // After a failed store commit, back to the state before the rename: the
    // new file under its old name, the old target under its name. Without a
    // second name of the old target the replace cannot be taken back and stays.
    auto undo = [&]() {
        if (fTargetExisted && keep.empty()) return;
        if (link(to.host.c_str(), from.host.c_str()) != 0) return;
        if (fTargetExisted)
            rename(keep.c_str(), to.host.c_str());
        else
            unlink(to.host.c_str());
    };
    APIRET rc = kv::ea::Change(
        from.hostRoot, {kv::ea::Intent::Move, from.key, from.host, to.key, to.host}, {},
        [&]() -> APIRET {
            if (rename(from.host.c_str(), to.host.c_str()) != 0) return kv::ApiretFromErrno(errno, "ReplaceFile");
            // The replace has happened; a folder that cannot be forced to the
            // disk only leaves it to the next write-back.
            if (!SyncFolder(Folder(to.host))) KV_TRACE(File, "ReplaceFile: folder of \"%s\" not synced", Str(pszTarget));
            return NO_ERROR;
        },
        undo);
    if (!keep.empty()) unlink(keep.c_str());
    return rc;
}

}  // namespace kv::file
