// Profile files on disk: reading, and the locked crash-safe update.
//
// Writers of a profile take an exclusive flock on the folder that holds it,
// read the file, and replace it through a temporary file in the same folder
// (written, flushed, renamed over the old one, folder flushed). Readers take
// no lock: a rename is atomic, so they see the old or the new file whole.
//
// A writer holds the folder lock for as long as its temporary file exists,
// so a temporary file of the profile that a writer finds while it holds the
// lock belongs to a writer that was killed: it is removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "internal/dirsnap.h"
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

// Temporary files are "<profile>.~<pid>-<tag>", the tag 16 hex digits of
// chance; older writers used a counter as the tag.
constexpr std::string_view kTempMark = ".~";
constexpr int kTempAttempts = 16;

std::string FolderOf(const std::string& hostPath) {
    std::string folder = std::filesystem::path(hostPath).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& hostPath) { return std::filesystem::path(hostPath).filename().string(); }

bool AllOf(std::string_view text, bool (*accepts)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!accepts(c)) return false;
    return true;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }

// True for "<profileName>.~<digits>-<hex digits>".
bool IsTemporaryOf(std::string_view name, std::string_view profileName) {
    if (name.size() <= profileName.size() + kTempMark.size()) return false;
    if (name.substr(0, profileName.size()) != profileName) return false;
    name.remove_prefix(profileName.size());
    if (name.substr(0, kTempMark.size()) != kTempMark) return false;
    name.remove_prefix(kTempMark.size());
    std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    return AllOf(name.substr(0, dash), IsDecimal) && AllOf(name.substr(dash + 1), IsHex);
}

// 64 bits that differ between writers, also between a dead writer and a new
// process that got its process id.
std::uint64_t TempTag() {
    std::uint64_t tag = 0;
    if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) return tag;
    static std::atomic<std::uint64_t> counter{0};
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ (++counter * 0x9E3779B97F4A7C15ull);
}

std::string TempNameFor(const std::string& hostPath) {
    static const char kHex[] = "0123456789abcdef";
    std::uint64_t tag = TempTag();
    std::string name = hostPath + std::string(kTempMark) + std::to_string(::getpid()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
    return name;
}

// Removes the temporary files of the profile that dead writers left in the
// folder. Called with the folder lock held; a file that cannot be removed
// is traced and does not stop the write.
void RemoveStaleTemporaries(int dirFd, const std::string& hostPath) {
    int scanFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (scanFd < 0) return;
    DIR* dir = ::fdopendir(scanFd);
    if (!dir) {
        ::close(scanFd);
        return;
    }
    ::rewinddir(dir);
    const std::string profileName = NameOf(hostPath);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryOf(entry->d_name, profileName)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
            KV_TRACE(Prf, "profile %s: removed %s of a writer that did not finish", hostPath.c_str(), entry->d_name);
        } else {
            KV_TRACE(Prf, "profile %s: %s of a dead writer not removed (errno %d)", hostPath.c_str(), entry->d_name,
                     errno);
        }
    }
    ::closedir(dir);
}

// Creates a temporary file of a new name beside the profile, owner-only.
int CreateTemporary(const std::string& hostPath, std::string& temp, APIRET& rc) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = TempNameFor(hostPath);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    rc = ApiretFromErrno(errno, "profile temporary file");
    return -1;
}

// The mode a file of this process gets when it is created: 0666 less the
// umask, read without changing it.
mode_t NewFileMode() {
    mode_t mask = 077;  // unknown umask: owner-only
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        static constexpr std::string_view kField = "Umask:";
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::string_view(line).substr(0, kField.size()) != kField) continue;
            char* end = nullptr;
            unsigned long value = std::strtoul(line + kField.size(), &end, 8);
            if (end != line + kField.size()) mask = static_cast<mode_t>(value & 0777);
            break;
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The new file gets the old file's mode, or the mode of a new file.
void GiveModeOfProfile(int fd, const std::string& hostPath) {
    struct stat old {};
    mode_t mode = ::stat(hostPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd, mode) != 0)
        KV_TRACE(Prf, "profile %s: mode %03o not given (errno %d)", hostPath.c_str(), static_cast<unsigned>(mode), errno);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something other than a file";
}

APIRET RefuseUnlessRegular(const struct stat& st, const std::string& hostPath, std::string* error) {
    if (S_ISREG(st.st_mode)) return NO_ERROR;
    std::string why = std::string(KindOf(st.st_mode)) + ", not a profile file";
    KV_TRACE(Prf, "profile %s %s", hostPath.c_str(), why.c_str());
    if (error) *error = why;
    return ERROR_ACCESS_DENIED;
}

APIRET NotFoundOr(int err, const char* where) {
    return err == ENOENT ? ERROR_FILE_NOT_FOUND : ApiretFromErrno(err, where);
}

// Opens a profile file for reading; st is what the open file is. What is
// not a regular file is refused before it is opened (opening a device can
// act on it); the open itself does not wait, since a FIFO put there
// meanwhile would wait for a writer, and what it opened is checked again.
APIRET OpenRegular(const std::string& hostPath, int& fdOut, struct stat& st, std::string* error) {
    if (::stat(hostPath.c_str(), &st) != 0) return NotFoundOr(errno, "profile stat");
    if (APIRET rc = RefuseUnlessRegular(st, hostPath, error); rc != NO_ERROR) return rc;
    Fd fd(::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return NotFoundOr(errno, "profile open");
    if (::fstat(fd.get(), &st) != 0) return ApiretFromErrno(errno, "profile stat");
    if (APIRET rc = RefuseUnlessRegular(st, hostPath, error); rc != NO_ERROR) return rc;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ApiretFromErrno(errno, "profile open");
    fdOut = fd.release();
    return NO_ERROR;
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
    std::string temp;
    APIRET rc = NO_ERROR;
    Fd fd(CreateTemporary(hostPath, temp, rc));
    if (!fd.ok()) return rc;
    kv::fault::CrashPoint("PrfTempCreated");
    rc = WriteAll(fd.get(), bytes, "profile write");
    if (rc == NO_ERROR) GiveModeOfProfile(fd.get(), hostPath);
    if (rc == NO_ERROR && ::fsync(fd.get()) != 0) rc = ApiretFromErrno(errno, "profile fsync");
    if (rc == NO_ERROR) kv::fault::CrashPoint("PrfTempWritten");
    if (rc == NO_ERROR) kv::fault::Hit("PrfCommit", hostPath, rc);
    if (rc == NO_ERROR) kv::dirsnap::Changed();  // a search's listing has the old file's status
    if (rc == NO_ERROR && ::rename(temp.c_str(), hostPath.c_str()) != 0) rc = ApiretFromErrno(errno, "profile rename");
    if (rc != NO_ERROR) {
        ::unlink(temp.c_str());
        return rc;
    }
    kv::fault::CrashPoint("PrfRenamed");
    ::fsync(dirFd);
    return NO_ERROR;
}

}  // namespace

APIRET LoadFile(const std::string& hostPath, Profile& out, std::string* error) {
    out.apps.clear();
    int rawFd = -1;
    struct stat st {};
    if (APIRET rc = OpenRegular(hostPath, rawFd, st, error); rc != NO_ERROR) return rc;
    Fd fd(rawFd);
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
    RemoveStaleTemporaries(dir.get(), hostPath);
    if (!change(profile)) return NO_ERROR;
    std::string bytes = Serialize(profile);
    if (bytes.size() > kMaxFileBytes) {
        if (error) *error = "profile would exceed " + std::to_string(kMaxFileBytes) + " bytes";
        return ERROR_DISK_FULL;
    }
    return Commit(hostPath, dir.get(), bytes);
}

}  // namespace kv::profile
