// Files and directories: DosOpen and the handle calls, delete, create and
// remove directories, move and copy; the drive's store kept in step.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/dirsnap.h"
#include "internal/ea_store.h"
#include "internal/errmap.h"
#include "internal/fileinfo.h"
#include "internal/filetable.h"
#include "internal/handles.h"
#include "internal/pathutil.h"
#include "internal/procreg.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

using kv::files::OpenFile;

kv::HandleTable<OpenFile>& Files() { return kv::files::Table(); }

// For trace lines, which run before the callers' null checks: a null pointer must not reach a %s.
const char* Str(PCSZ p) { return p ? p : "(null)"; }

// The injected-fault check of a handle call, by the file's name.
bool FaultHit(const char* entry, HFILE h, APIRET& rc) {
    // The shared_ptr keeps the entry alive through the check. An unknown handle is checked under
    // an empty name, because the callers ask here before they look the handle up themselves.
    std::shared_ptr<OpenFile> f = Files().Get(h);
    return kv::fault::Hit(entry, f ? f->os2 : std::string(), rc);
}

// OpenFile holds the bare access value that DosOpen cut out of the open mode, so read-write passes
// both this test and the next.
bool CanRead(const OpenFile& f) { return f.access != OPEN_ACCESS_WRITEONLY; }
bool CanWrite(const OpenFile& f) { return f.access != OPEN_ACCESS_READONLY; }

APIRET StoredAttr(const kv::path::Resolved& r, ULONG& attr) { return kv::ea::QueryAttr(r.hostRoot, r.key, attr); }

// Uses lstat, so a link is judged as itself and not by what it points to. That fits the unlink and
// rmdir of the callers, which do not follow a last-name link either: a link to a directory is no
// directory to DosDelete and DosDeleteDir.
APIRET HostStat(const std::string& host, struct stat& st, const char* where) {
    if (lstat(host.c_str(), &st) != 0) return kv::ApiretFromErrno(errno, where);
    return NO_ERROR;
}

// The status of what a name shows (through a link, which path resolution
// has kept inside the drive). Only plain files and directories are files
// here: a FIFO, socket or device under a drive is refused, never waited on.
APIRET FileStat(const std::string& host, struct stat& st, const char* where) {
    if (stat(host.c_str(), &st) != 0) return kv::ApiretFromErrno(errno, where);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        KV_TRACE(File, "%s: \"%s\" is no plain file or directory: refused", where, host.c_str());
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

// Opens an existing plain file without waiting, whatever the name shows by
// the time of the open.
int OpenPlainFile(const std::string& host, int flags) {
    // Without O_NONBLOCK the open of a FIFO would wait for its other end.
    int fd = open(host.c_str(), flags | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // The test is made on the open descriptor, not on the name, so a name that changed since
    // FileStat is still caught. errno is set after the close because close may change it, and the
    // callers map errno to their return code.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    // Non-blocking mode was wanted for the open alone. The other status flags, such as O_DSYNC,
    // are read back and kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// rename that never replaces an existing name.
int RenameNoReplace(const std::string& from, const std::string& to) {
    // The host checks and renames in one step here, so no name can appear in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean that the file system or the kernel does not know the flag, and lead on
    // to the check by hand. Other errors, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    // lstat also finds a link whose target is gone, so such a name counts as taken.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

// Same parent folder, the last name as the caller spelled it.
std::string WithGivenLastName(const std::string& host, PCSZ given) {
    // The slash stays with the folder part: for the host name /d/Docs/a.txt the folder kept is
    // /d/Docs/ and the new last name is put behind it. Without a slash, npos + 1 wraps to 0 and
    // the folder part is empty.
    std::size_t slash = host.rfind('/');
    return host.substr(0, slash + 1) + kv::path::HostName(kv::path::LastName(given));
}

// The character after the ancestor must be a separator: \A\B is below \A, but \AB is not. A key is
// not below itself, except that the root counts as above every key, its own included. The root
// needs its own case because its key already ends in the separator.
bool IsBelow(const std::string& key, const std::string& ancestor) {
    if (ancestor == "\\") return true;
    return key.size() > ancestor.size() && key.compare(0, ancestor.size(), ancestor) == 0 && key[ancestor.size()] == '\\';
}

// A null block and a null list both mean "no EAs" and succeed with an empty vector. The list comes
// as a bare pointer, so the parser is told that its size is unknown.
APIRET ParseEaop(PEAOP2 peaop2, std::vector<kv::ea::Entry>& entries) {
    entries.clear();
    if (!peaop2 || !peaop2->fpFEA2List) return NO_ERROR;
    return kv::ea::ParseFea2List(peaop2->fpFEA2List, kv::ea::kUnknownSize, entries, peaop2->oError);
}

// Expects an access value DosOpen has already checked, as anything but write-only or read-write
// becomes read-only. O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY
// keeps an opened terminal from becoming the controlling one.
int HostOpenFlags(ULONG access, ULONG fsOpenMode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= access == OPEN_ACCESS_WRITEONLY ? O_WRONLY : access == OPEN_ACCESS_READWRITE ? O_RDWR : O_RDONLY;
    if (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) flags |= O_DSYNC;
    return flags;
}

// Splits the work into store rows, the host step and its reversal, and hands all three to the
// store. The lambdas work on the caller's fd by reference: it is the open file on success and -1
// once create has failed or undo has run.
APIRET CreateFile(const kv::path::Resolved& r, int flags, ULONG cbFile, ULONG attr,
                  const std::vector<kv::ea::Entry>& eas, int& fd) {
    fd = -1;
    auto rows = [&](kv::ea::Txn& t) -> APIRET {
        if (APIRET rc = t.RemoveTree(r.key); rc != NO_ERROR) return rc;  // rows of an earlier file of that name
        if (APIRET rc = t.SetAttr(r.key, attr); rc != NO_ERROR) return rc;
        return t.ApplyEas(r.key, eas);
    };
    auto create = [&]() -> APIRET {
        // O_EXCL makes the call fail if the name has appeared since it was resolved. It also means
        // that the unlinks below remove a file made by this call and not somebody else's.
        fd = open(r.host.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return kv::ApiretFromErrno(errno, "DosOpen");
        // A size of 0 needs no step, as a new file is empty. The error is mapped before close and
        // unlink, which may overwrite errno.
        if (cbFile && ftruncate(fd, cbFile) != 0) {
            APIRET rc = kv::ApiretFromErrno(errno, "DosOpen");
            close(fd);
            fd = -1;
            unlink(r.host.c_str());
            return rc;
        }
        return NO_ERROR;
    };
    // Written for a create that succeeded: it closes fd without a test, while a failing create
    // cleans up after itself.
    auto undo = [&]() {
        close(fd);
        fd = -1;
        unlink(r.host.c_str());
    };
    // A crash can cost a new file's EAs; without any, at most its attributes.
    if (eas.empty()) return kv::ea::Write(r.hostRoot, rows, create, undo);
    return kv::ea::Change(r.hostRoot, {kv::ea::Intent::Create, r.key, r.host, {}, {}}, rows, create, undo);
}

// Works on the file in place instead of deleting and creating it, so the host file keeps its inode
// and permissions.
APIRET ReplaceFile(const kv::path::Resolved& r, int flags, ULONG cbFile, ULONG attr,
                   const std::vector<kv::ea::Entry>& eas, int& fd) {
    fd = -1;
    return kv::ea::Write(
        r.hostRoot,
        [&](kv::ea::Txn& t) -> APIRET {
            if (APIRET rc = t.SetAttr(r.key, attr); rc != NO_ERROR) return rc;
            return t.ApplyEas(r.key, eas);
        },
        [&]() -> APIRET {
            // The size is set by name, which needs no writable descriptor: a replace with
            // read-only access gets an O_RDONLY descriptor, and ftruncate would refuse that.
            if (truncate(r.host.c_str(), cbFile) != 0) return kv::ApiretFromErrno(errno, "DosOpen");
            fd = OpenPlainFile(r.host, flags);
            if (fd < 0) return kv::ApiretFromErrno(errno, "DosOpen");
            return NO_ERROR;
        },
        [&]() {
            close(fd);
            fd = -1;
        });
}

// Copies from the current position of one descriptor to the other until read reports the end with
// 0. An interrupted call is repeated, as it has moved no data.
APIRET CopyData(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n == 0) return NO_ERROR;
        if (n < 0) {
            if (errno == EINTR) continue;
            return kv::ApiretFromErrno(errno, "DosCopy");
        }
        // write may take less than it is given. If 65536 bytes were read and the first write takes
        // 4096, the next one starts at buf + 4096 with 61440 to go.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return kv::ApiretFromErrno(errno, "DosCopy");
            }
            done += w;
        }
    }
}

}  // namespace

extern "C" {

// Parameters are checked first, then device names, then the path and the EA list, and the file
// itself is touched last. The handle and the action are stored after everything has succeeded, so
// a failing call leaves both of the caller's variables alone.
APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                        ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2) {
    KV_TRACE(File, "DosOpen(\"%s\", %p, %p, %u, 0x%x, 0x%x, 0x%x, %p)", Str(pszFileName), static_cast<void*>(phf),
             static_cast<void*>(pulAction), cbFile, ulAttribute, fsOpenFlags, fsOpenMode, static_cast<void*>(peaop2));
    if (APIRET rc; kv::fault::Hit("DosOpen", pszFileName ? pszFileName : "", rc)) return rc;
    if (!pszFileName || !phf || !pulAction) return ERROR_INVALID_PARAMETER;
    // The low four bits say what to do with an existing file, the next four what to do with a
    // missing one. 0x12, for example, splits into ifExists 2 (replace) and ifNew 0x10 (create).
    ULONG ifExists = fsOpenFlags & 0x0F;
    ULONG ifNew = fsOpenFlags & 0xF0;
    if ((fsOpenFlags & ~0xFFu) || ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
        (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW))
        return ERROR_INVALID_PARAMETER;
    ULONG access = fsOpenMode & 0x07;
    if (access > OPEN_ACCESS_READWRITE) return ERROR_INVALID_ACCESS;
    if ((fsOpenMode & 0x70) > OPEN_SHARE_DENYNONE) return ERROR_INVALID_PARAMETER;
    if (ulAttribute & ~kv::fileinfo::kStoredAttributes) return ERROR_INVALID_PARAMETER;

    // Device names are taken before path resolution, and opened directly because OpenPlainFile
    // would refuse a device. The handle gets no store key, and that empty key is how
    // DosQueryFileInfo knows there are no rows to read. The exist and new actions play no part
    // here.
    if (const char* device = kv::files::DeviceHostPath(pszFileName)) {
        int fd = open(device, HostOpenFlags(access, fsOpenMode));
        if (fd < 0) return kv::ApiretFromErrno(errno, "DosOpen");
        auto f = std::make_shared<OpenFile>();
        f->fd = fd;
        f->access = access;
        f->os2 = pszFileName;
        *phf = Files().Add(std::move(f));
        *pulAction = FILE_EXISTED;
        return NO_ERROR;
    }
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(pszFileName, r); rc != NO_ERROR) return rc;
    if (kv::path::IsStoreFile(r)) return ERROR_ACCESS_DENIED;
    std::vector<kv::ea::Entry> eas;
    if (APIRET rc = ParseEaop(peaop2, eas); rc != NO_ERROR) return rc;
    int flags = HostOpenFlags(access, fsOpenMode);
    // A new or replaced file starts with the archive bit set, whatever attributes the caller
    // passes.
    ULONG newAttr = ulAttribute | FILE_ARCHIVED;
    int fd = -1;
    ULONG action = 0;
    if (r.exists) {
        struct stat st {};
        if (APIRET rc = FileStat(r.host, st, "DosOpen"); rc != NO_ERROR) return rc;
        // Comes before the action test, so a directory gives access denied even when the caller
        // asked to fail on an existing name.
        if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
        ULONG attr = 0;
        if (APIRET rc = StoredAttr(r, attr); rc != NO_ERROR) return rc;
        // Replacing changes the contents even if the handle is to be read-only, so it must pass
        // the same two checks as write access.
        bool writes = access != OPEN_ACCESS_READONLY || ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
        if (writes && (attr & FILE_READONLY)) return ERROR_ACCESS_DENIED;
        // The file is identified by device and inode, not by name, so a program is recognised
        // through a link as well.
        if (writes && kv::procreg::Busy({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            return ERROR_SHARING_VIOLATION;  // a running program or a loaded module
        if (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
            if (APIRET rc = ReplaceFile(r, flags, cbFile, newAttr, eas, fd); rc != NO_ERROR) return rc;
            action = FILE_TRUNCATED;
        } else {
            fd = OpenPlainFile(r.host, flags);
            if (fd < 0) return kv::ApiretFromErrno(errno, "DosOpen");
            action = FILE_EXISTED;
        }
    } else {
        if (ifNew == OPEN_ACTION_FAIL_IF_NEW) return ERROR_OPEN_FAILED;
        if (APIRET rc = CreateFile(r, flags, cbFile, newAttr, eas, fd); rc != NO_ERROR) return rc;
        action = FILE_CREATED;
    }
    // From here the descriptor belongs to the table entry, and DosClose closes it. The key and
    // hostRoot lead later queries to the file's rows; the os2 name serves the fault check of the
    // handle calls.
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    f->access = access;
    f->hostRoot = r.hostRoot;
    f->key = r.key;
    f->os2 = r.os2;
    *phf = Files().Add(std::move(f));
    *pulAction = action;
    return NO_ERROR;
}

APIRET APIENTRY DosClose(HFILE hFile) {
    KV_TRACE(File, "DosClose(%u)", hFile);
    if (APIRET rc; FaultHit("DosClose", hFile, rc)) return rc;
    // The entry leaves the table before the descriptor is closed, so a second DosClose of the same
    // handle finds nothing and gets ERROR_INVALID_HANDLE.
    std::shared_ptr<OpenFile> f = Files().Remove(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    // A descriptor the entry does not own stays open; just the handle goes away.
    if (!f->ownsFd) return NO_ERROR;
    int fd = f->fd;
    // Cleared before the close: another holder of this OpenFile must not use the number after the
    // host has given it to a new file.
    f->fd = -1;
    // On Linux the descriptor is already released when close reports EINTR. Repeating the call
    // could close a file opened meanwhile, so it counts as success.
    if (close(fd) != 0 && errno != EINTR) return kv::ApiretFromErrno(errno, "DosClose");
    return NO_ERROR;
}

APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
    KV_TRACE(File, "DosRead(%u, %p, %u, %p)", hFile, pBuffer, cbRead, static_cast<void*>(pcbActual));
    if (APIRET rc; FaultHit("DosRead", hFile, rc)) return rc;
    std::shared_ptr<OpenFile> f = Files().Get(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    // A null buffer is accepted when no bytes are asked for. The count is zeroed right after this,
    // so a refused or failed read reports 0 bytes.
    if (!pcbActual || (!pBuffer && cbRead)) return ERROR_INVALID_PARAMETER;
    *pcbActual = 0;
    if (!CanRead(*f)) return ERROR_ACCESS_DENIED;
    ssize_t n;
    // Repeats an interrupted read, but passes a short one on as it is. The end of the file is
    // NO_ERROR with a count of 0.
    do {
        n = read(f->fd, pBuffer, cbRead);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return kv::ApiretFromErrno(errno, "DosRead");
    *pcbActual = static_cast<ULONG>(n);
    return NO_ERROR;
}

APIRET APIENTRY DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
    KV_TRACE(File, "DosWrite(%u, %p, %u, %p)", hFile, pBuffer, cbWrite, static_cast<void*>(pcbActual));
    if (APIRET rc; FaultHit("DosWrite", hFile, rc)) return rc;
    std::shared_ptr<OpenFile> f = Files().Get(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!pcbActual || (!pBuffer && cbWrite)) return ERROR_INVALID_PARAMETER;
    *pcbActual = 0;
    if (!CanWrite(*f)) return ERROR_ACCESS_DENIED;
    // Signalled before the first byte goes out, so a write that fails halfway has been signalled
    // too.
    kv::dirsnap::Changed();
    const char* p = static_cast<const char*>(pBuffer);
    ULONG done = 0;
    // Unlike DosRead, this goes on until the whole buffer is out. On an error the caller still
    // learns how much was written: if 100 of 300 bytes went out before the failure, the count is
    // 100.
    while (done < cbWrite) {
        ssize_t n = write(f->fd, p + done, cbWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *pcbActual = done;
            return kv::ApiretFromErrno(errno, "DosWrite");
        }
        done += static_cast<ULONG>(n);
    }
    *pcbActual = done;
    return NO_ERROR;
}

APIRET APIENTRY DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual) {
    KV_TRACE(File, "DosSetFilePtr(%u, %d, %u, %p)", hFile, ib, method, static_cast<void*>(ibActual));
    if (APIRET rc; FaultHit("DosSetFilePtr", hFile, rc)) return rc;
    std::shared_ptr<OpenFile> f = Files().Get(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!ibActual) return ERROR_INVALID_PARAMETER;
    if (method > FILE_END) return ERROR_INVALID_FUNCTION;
    // The target is worked out as an absolute position first, so that a negative one gets its own
    // error code. With FILE_END, a size of 100 and ib -30, base is 100 and target 70; with ib -130
    // the target is -30 and is refused. FILE_BEGIN keeps base 0.
    off_t base = 0;
    if (method != FILE_BEGIN) {
        base = lseek(f->fd, 0, method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
        if (base < 0) return kv::ApiretFromErrno(errno, "DosSetFilePtr");
    }
    off_t target = base + ib;
    if (target < 0) return ERROR_NEGATIVE_SEEK;
    if (lseek(f->fd, target, SEEK_SET) < 0) return kv::ApiretFromErrno(errno, "DosSetFilePtr");
    *ibActual = static_cast<ULONG>(target);
    return NO_ERROR;
}

APIRET APIENTRY DosResetBuffer(HFILE hFile) {
    KV_TRACE(File, "DosResetBuffer(%u)", hFile);
    if (APIRET rc; FaultHit("DosResetBuffer", hFile, rc)) return rc;
    // This handle value stands for all open files. An error does not stop the round: the remaining
    // files are still flushed, and the first error is the one returned.
    if (hFile == 0xFFFFFFFF) {
        APIRET result = NO_ERROR;
        Files().ForEach([&](ULONG, const std::shared_ptr<OpenFile>& f) {
            if (f->ownsFd && fsync(f->fd) != 0 && result == NO_ERROR) result = kv::ApiretFromErrno(errno, "DosResetBuffer");
        });
        return result;
    }
    std::shared_ptr<OpenFile> f = Files().Get(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    // fsync gives EINVAL or EROFS for descriptors that cannot be synchronised, such as a terminal
    // or a pipe. There is nothing to flush then, so the call succeeds.
    if (fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return kv::ApiretFromErrno(errno, "DosResetBuffer");
    return NO_ERROR;
}

APIRET APIENTRY DosSetFileSize(HFILE hFile, ULONG cbSize) {
    KV_TRACE(File, "DosSetFileSize(%u, %u)", hFile, cbSize);
    if (APIRET rc; FaultHit("DosSetFileSize", hFile, rc)) return rc;
    std::shared_ptr<OpenFile> f = Files().Get(hFile);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!CanWrite(*f)) return ERROR_ACCESS_DENIED;
    kv::dirsnap::Changed();
    // Growing the file fills the new part with zeros. The file pointer stays where it was, even if
    // that is now past the end.
    if (ftruncate(f->fd, cbSize) != 0) return kv::ApiretFromErrno(errno, "DosSetFileSize");
    return NO_ERROR;
}

APIRET APIENTRY DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
    KV_TRACE(File, "DosQueryFileInfo(%u, %u, %p, %u)", hf, ulInfoLevel, pInfo, cbInfoBuf);
    if (APIRET rc; FaultHit("DosQueryFileInfo", hf, rc)) return rc;
    std::shared_ptr<OpenFile> f = Files().Get(hf);
    if (!f) return ERROR_INVALID_HANDLE;
    if (!pInfo) return ERROR_INVALID_PARAMETER;
    // The level must be known to be valid before the size test, which picks the structure by it.
    if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
    if (cbInfoBuf < (ulInfoLevel == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS4)))
        return ERROR_BUFFER_OVERFLOW;
    struct stat st {};
    if (fstat(f->fd, &st) != 0) return kv::ApiretFromErrno(errno, "DosQueryFileInfo");
    // These values stand for a handle without a store key, such as a device: no attributes, and an
    // EA list of 4 bytes, which is the length field alone.
    ULONG attr = 0, cbList = 4;
    if (!f->key.empty()) {
        if (APIRET rc = kv::ea::QuerySize(f->hostRoot, f->key, cbList, attr); rc != NO_ERROR) return rc;
    }
    // Filled locally first, so the caller's buffer is written after every step that can fail.
    FILESTATUS3 fs3{};
    kv::fileinfo::Fill(st, attr, fs3);
    if (ulInfoLevel == FIL_STANDARD) {
        *static_cast<FILESTATUS3*>(pInfo) = fs3;
    } else {
        auto* fs4 = static_cast<FILESTATUS4*>(pInfo);
        // Relies on FILESTATUS4 beginning with the same fields as FILESTATUS3; cbList is then set
        // separately.
        std::memcpy(fs4, &fs3, sizeof fs3);
        fs4->cbList = kv::ea::ReportedSetSize(cbList);
    }
    return NO_ERROR;
}

APIRET APIENTRY DosDelete(PCSZ pszFile) {
    KV_TRACE(File, "DosDelete(\"%s\")", Str(pszFile));
    if (APIRET rc; kv::fault::Hit("DosDelete", pszFile ? pszFile : "", rc)) return rc;
    if (!pszFile) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(pszFile, r); rc != NO_ERROR) return rc;
    if (kv::path::IsStoreFile(r)) return ERROR_ACCESS_DENIED;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    if (APIRET rc = HostStat(r.host, st, "DosDelete"); rc != NO_ERROR) return rc;
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    ULONG attr = 0;
    if (APIRET rc = StoredAttr(r, attr); rc != NO_ERROR) return rc;
    if (attr & FILE_READONLY) return ERROR_ACCESS_DENIED;
    // A program a process of the machine runs, or a module one has loaded.
    if (kv::procreg::BusyFile(r.host)) return ERROR_SHARING_VIOLATION;
    // The intent carries the key and the host path, so no row callback is passed. There is no undo
    // either, since an unlink cannot be taken back.
    return kv::ea::Change(r.hostRoot, {kv::ea::Intent::Remove, r.key, r.host, {}, {}}, {}, [&]() -> APIRET {
        return unlink(r.host.c_str()) == 0 ? NO_ERROR : kv::ApiretFromErrno(errno, "DosDelete");
    });
}

APIRET APIENTRY DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2) {
    KV_TRACE(File, "DosCreateDir(\"%s\", %p)", Str(pszDirName), static_cast<void*>(peaop2));
    if (APIRET rc; kv::fault::Hit("DosCreateDir", pszDirName ? pszDirName : "", rc)) return rc;
    if (!pszDirName) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(pszDirName, r); rc != NO_ERROR) return rc;
    if (kv::path::IsStoreFile(r) || r.exists) return ERROR_ACCESS_DENIED;
    std::vector<kv::ea::Entry> eas;
    if (APIRET rc = ParseEaop(peaop2, eas); rc != NO_ERROR) return rc;
    auto rows = [&](kv::ea::Txn& t) -> APIRET {
        // Rows left from an earlier directory of this name, and from anything below it, must not
        // show up in the new one.
        if (APIRET rc = t.RemoveTree(r.key); rc != NO_ERROR) return rc;
        return t.ApplyEas(r.key, eas);
    };
    auto create = [&]() -> APIRET {
        return mkdir(r.host.c_str(), 0777) == 0 ? NO_ERROR : kv::ApiretFromErrno(errno, "DosCreateDir");
    };
    // rmdir removes an empty directory and nothing else, so the undo cannot take away files put
    // there in the meantime.
    auto undo = [&]() { rmdir(r.host.c_str()); };
    if (eas.empty()) return kv::ea::Write(r.hostRoot, rows, create, undo);
    return kv::ea::Change(r.hostRoot, {kv::ea::Intent::Create, r.key, r.host, {}, {}}, rows, create, undo);
}

APIRET APIENTRY DosDeleteDir(PCSZ pszDir) {
    KV_TRACE(File, "DosDeleteDir(\"%s\")", Str(pszDir));
    if (APIRET rc; kv::fault::Hit("DosDeleteDir", pszDir ? pszDir : "", rc)) return rc;
    if (!pszDir) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(pszDir, r); rc != NO_ERROR) return rc;
    if (!r.exists) return ERROR_PATH_NOT_FOUND;
    if (r.key == "\\") return ERROR_ACCESS_DENIED;
    struct stat st {};
    if (APIRET rc = HostStat(r.host, st, "DosDeleteDir"); rc != NO_ERROR) return rc;
    if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    // Brought to upper case to compare with the store key. If the current directory is \Docs\Old,
    // it becomes \DOCS\OLD, which is below \DOCS, so neither of the two directories can be
    // removed.
    std::string current = kv::Cp850Upper(kv::curdir::Dir(r.drive));
    if (current == r.key || IsBelow(current, r.key)) return ERROR_CURRENT_DIRECTORY;
    ULONG attr = 0;
    if (APIRET rc = StoredAttr(r, attr); rc != NO_ERROR) return rc;
    if (attr & FILE_READONLY) return ERROR_ACCESS_DENIED;
    // rmdir refuses a directory that still has entries, so this does not delete a tree.
    return kv::ea::Change(r.hostRoot, {kv::ea::Intent::Remove, r.key, r.host, {}, {}}, {}, [&]() -> APIRET {
        return rmdir(r.host.c_str()) == 0 ? NO_ERROR : kv::ApiretFromErrno(errno, "DosDeleteDir");
    });
}

APIRET APIENTRY DosMove(PCSZ pszOld, PCSZ pszNew) {
    KV_TRACE(File, "DosMove(\"%s\", \"%s\")", Str(pszOld), Str(pszNew));
    if (APIRET rc; kv::fault::Hit("DosMove", pszOld ? pszOld : "", rc)) return rc;
    if (!pszOld || !pszNew) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved from, to;
    if (APIRET rc = kv::path::Resolve(pszOld, from); rc != NO_ERROR) return rc;
    if (APIRET rc = kv::path::Resolve(pszNew, to); rc != NO_ERROR) return rc;
    if (from.drive != to.drive) return ERROR_NOT_SAME_DEVICE;
    if (kv::path::IsStoreFile(from) || kv::path::IsStoreFile(to)) return ERROR_ACCESS_DENIED;
    if (!from.exists) return ERROR_FILE_NOT_FOUND;
    if (from.key == "\\") return ERROR_ACCESS_DENIED;
    std::string target = to.host;
    // An existing target is allowed in one case: both names lead to the same key, as with
    // Readme.txt and README.TXT. The new host name is then built from the source's own folder and
    // the spelling the caller gave.
    if (to.exists) {
        if (to.key != from.key) return ERROR_ACCESS_DENIED;  // the name is taken
        target = WithGivenLastName(from.host, pszNew);       // only the case of the name changes
        // Must return here, since RenameNoReplace would find the unchanged name taken and fail.
        if (target == from.host) return NO_ERROR;
    }
    // Stops a move such as \A to \A\B. Equal keys pass, because a key is not below itself and the
    // root was refused above.
    if (IsBelow(to.key, from.key)) return ERROR_ACCESS_DENIED;  // into itself
    auto rename = [&]() -> APIRET {
        return RenameNoReplace(from.host, target) == 0 ? NO_ERROR : kv::ApiretFromErrno(errno, "DosMove");
    };
    if (from.key == to.key) return rename();  // the store's keys do not change with the case of a name
    // The undo calls the host's rename with ::, as the lambda above hides that name.
    return kv::ea::Change(from.hostRoot, {kv::ea::Intent::Move, from.key, from.host, to.key, target}, {}, rename,
                          [&]() { ::rename(target.c_str(), from.host.c_str()); });
}

APIRET APIENTRY DosCopy(PCSZ pszOld, PCSZ pszNew, ULONG ulOptions) {
    KV_TRACE(File, "DosCopy(\"%s\", \"%s\", 0x%x)", Str(pszOld), Str(pszNew), ulOptions);
    if (APIRET rc; kv::fault::Hit("DosCopy", pszOld ? pszOld : "", rc)) return rc;
    if (!pszOld || !pszNew) return ERROR_INVALID_PARAMETER;
    if (ulOptions & ~ULONG{DCPY_EXISTING | DCPY_APPEND | DCPY_FAILEAS}) return ERROR_INVALID_PARAMETER;
    kv::path::Resolved from, to;
    if (APIRET rc = kv::path::Resolve(pszOld, from); rc != NO_ERROR) return rc;
    if (APIRET rc = kv::path::Resolve(pszNew, to); rc != NO_ERROR) return rc;
    if (kv::path::IsStoreFile(from) || kv::path::IsStoreFile(to)) return ERROR_ACCESS_DENIED;
    if (!from.exists) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    if (APIRET rc = FileStat(from.host, st, "DosCopy"); rc != NO_ERROR) return rc;
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    bool append = ulOptions & DCPY_APPEND;
    if (to.exists) {
        // Opening the target with O_TRUNC would empty the source before it is read. The drive is
        // compared too, because the same key can occur on two drives.
        if (from.drive == to.drive && from.key == to.key) return ERROR_ACCESS_DENIED;
        struct stat tst {};
        if (APIRET rc = FileStat(to.host, tst, "DosCopy"); rc != NO_ERROR) return rc;
        if (S_ISDIR(tst.st_mode)) return ERROR_ACCESS_DENIED;
        // Either option is enough to accept an existing target; DCPY_APPEND alone will do.
        if (!(ulOptions & DCPY_EXISTING) && !append) return ERROR_ACCESS_DENIED;
        ULONG attr = 0;
        if (APIRET rc = StoredAttr(to, attr); rc != NO_ERROR) return rc;
        if (attr & FILE_READONLY) return ERROR_ACCESS_DENIED;
    }
    // The source's attributes and EAs are read before the target is opened, so a failure here
    // leaves an existing target unchanged.
    ULONG srcAttr = 0;
    std::vector<kv::ea::Entry> eas;
    if (APIRET rc = StoredAttr(from, srcAttr); rc != NO_ERROR) return rc;
    if (APIRET rc = kv::ea::QueryAll(from.hostRoot, from.key, eas); rc != NO_ERROR) return rc;

    int in = OpenPlainFile(from.host, O_RDONLY | O_CLOEXEC);
    if (in < 0) return kv::ApiretFromErrno(errno, "DosCopy");
    // A target that was missing must still be missing now: O_EXCL refuses one that has appeared
    // since. The unlink at the end relies on this to remove nothing but a file made here.
    int flags = O_WRONLY | O_CLOEXEC | O_CREAT | (append ? O_APPEND : O_TRUNC) | (to.exists ? 0 : O_EXCL);
    int out = open(to.host.c_str(), flags, 0666);
    if (out < 0) {
        APIRET rc = kv::ApiretFromErrno(errno, "DosCopy");
        close(in);
        return rc;
    }
    APIRET rc = CopyData(in, out);
    if (rc == NO_ERROR && !append) {
        // Set after the last write, which would otherwise move the modification time on again. st
        // was taken before the copy, so reading the source does not affect the access time used.
        timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        // A copied program stays a program: the host's execute bits go with
        // it, for whoever may read the copy.
        struct stat made;
        // Each read bit of the copy, shifted right by two, allows the matching execute bit. With a
        // source of 0755 and a copy made as 0640, 0440 >> 2 is 0110, and the copy ends as 0750;
        // others cannot read it and get no execute bit.
        if ((st.st_mode & 0111) && fstat(out, &made) == 0)
            fchmod(out, (made.st_mode & 07777) | ((st.st_mode & 0111) & ((made.st_mode & 0444) >> 2)));
    }
    close(in);
    // A delayed write error may first show at close, so the result counts, but it does not replace
    // an earlier error.
    if (close(out) != 0 && rc == NO_ERROR) rc = kv::ApiretFromErrno(errno, "DosCopy");
    // Data appended to an existing file leaves that file's attributes and EAs alone. In the other
    // cases the target's old rows are cleared and the source's take their place, with the archive
    // bit added.
    if (rc == NO_ERROR && !(append && to.exists)) {
        rc = kv::ea::Write(to.hostRoot, [&](kv::ea::Txn& t) -> APIRET {
            if (APIRET r2 = t.RemoveTree(to.key); r2 != NO_ERROR) return r2;
            if (APIRET r2 = t.SetAttr(to.key, srcAttr | FILE_ARCHIVED); r2 != NO_ERROR) return r2;
            return t.ApplyEas(to.key, eas);
        });
    }
    // Covers a failure of the copy, the close or the store. A target that existed before the call
    // is kept, with whatever has been written to it.
    if (rc != NO_ERROR && !to.exists) unlink(to.host.c_str());
    return rc;
}

}  // extern "C"
