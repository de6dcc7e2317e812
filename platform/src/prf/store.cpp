// Profile files on disk: reading, and the locked crash-safe update.
//
// Writers of a profile take an exclusive flock on the folder that holds it,
// read the file, and replace it through a temporary file in the same folder
// (written, flushed, renamed over the old one, folder flushed). Readers take
// no lock: a rename is atomic, so they see the old or the new file whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "internal/errmap.h"
#include "kv/fault.h"
#include "kv/profile.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::profile {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string FolderOf(const std::string& hostPath) {
    std::string folder = std::filesystem::path(hostPath).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string TempNameFor(const std::string& hostPath) {
    static std::atomic<unsigned> counter{0};
    return hostPath + ".~" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

APIRET WriteAll(int fd, std::string_view bytes, const char* where) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ApiretFromErrno(errno, where);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return NO_ERROR;
}

APIRET LockFolder(const std::string& folder, int& fdOut) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ApiretFromErrno(errno, "profile folder");
    while (::flock(dir.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return ApiretFromErrno(errno, "profile lock");
    }
    fdOut = dir.release();
    return NO_ERROR;
}

// Writes the new contents beside the old file and renames them over it.
APIRET Commit(const std::string& hostPath, int dirFd, std::string_view bytes) {
    std::string temp = TempNameFor(hostPath);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.ok()) return ApiretFromErrno(errno, "profile temporary file");
    struct stat old {};
    if (::stat(hostPath.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
    APIRET rc = WriteAll(fd.get(), bytes, "profile write");
    if (rc == NO_ERROR && ::fsync(fd.get()) != 0) rc = ApiretFromErrno(errno, "profile fsync");
    if (rc == NO_ERROR) kv::fault::Hit("PrfCommit", hostPath, rc);
    if (rc == NO_ERROR && ::rename(temp.c_str(), hostPath.c_str()) != 0) rc = ApiretFromErrno(errno, "profile rename");
    if (rc != NO_ERROR) {
        ::unlink(temp.c_str());
        return rc;
    }
    ::fsync(dirFd);
    return NO_ERROR;
}

}  // namespace

APIRET LoadFile(const std::string& hostPath, Profile& out, std::string* error) {
    out.apps.clear();
    Fd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ApiretFromErrno(errno, "profile open");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ApiretFromErrno(errno, "profile stat");
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        if (error) *error = "file larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return ERROR_INVALID_DATA;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ApiretFromErrno(errno, "profile read");
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxFileBytes) {
            if (error) *error = "file larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return ERROR_INVALID_DATA;
        }
    }
    std::string why;
    if (!Parse(bytes, out, why)) {
        KV_TRACE(Prf, "profile %s damaged: %s", hostPath.c_str(), why.c_str());
        if (error) *error = why;
        return ERROR_INVALID_DATA;
    }
    return NO_ERROR;
}

APIRET UpdateFile(const std::string& hostPath, const std::function<bool(Profile&)>& change, std::string* error) {
    int dirFd = -1;
    if (APIRET rc = LockFolder(FolderOf(hostPath), dirFd); rc != NO_ERROR) return rc;
    Fd dir(dirFd);
    Profile profile;
    APIRET rc = LoadFile(hostPath, profile, error);
    if (rc == ERROR_FILE_NOT_FOUND) {
        profile.apps.clear();
    } else if (rc != NO_ERROR) {
        return rc;
    }
    if (!change(profile)) return NO_ERROR;
    std::string bytes = Serialize(profile);
    if (bytes.size() > kMaxFileBytes) {
        if (error) *error = "profile would exceed " + std::to_string(kMaxFileBytes) + " bytes";
        return ERROR_DISK_FULL;
    }
    return Commit(hostPath, dir.get(), bytes);
}

}  // namespace kv::profile
