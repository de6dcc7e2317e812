// The machine's namespace of named objects: host names, creation and
// opening with holder locks, removal of the whole namespace.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "internal/errmap.h"
#include "internal/names.h"
#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv {
namespace {

constexpr const char* kShmDir = "/dev/shm";
// Names longer than this keep their start and end in a hash.
constexpr std::size_t kMaxBody = 160;

// Keeps letters, digits, '-' and '_' ('.' too when keepDot); '\' becomes
// '!'; every other byte becomes %XX, so the result is a safe file name.
std::string Escape(std::string_view text, bool keepDot) {
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (keepDot && c == '.');
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += '!';
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// "kv.<uid>.<machine>." : the start of every object name of this machine.
std::string MachinePrefix() {
    return "kv." + std::to_string(getuid()) + "." + Escape(machine::Name(), false) + ".";
}

}  // namespace

namespace machine {

std::string ObjectName(std::string_view kind, std::string_view os2Name) {
    std::string upper;
    upper.reserve(os2Name.size());
    for (char c : os2Name) upper += Cp850ToUpper(c);
    std::string body = Escape(upper, true);
    if (body.size() > kMaxBody) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(upper)));
        body = body.substr(0, kMaxBody - 40) + hash + body.substr(body.size() - 20);
    }
    return "/" + MachinePrefix() + std::string(kind) + "." + body;
}

void RemoveNamespace() {
    std::string prefix = MachinePrefix();
    KV_TRACE(Sys, "RemoveNamespace(%s)", prefix.c_str());
    DIR* dir = opendir(kShmDir);
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.substr(0, prefix.size()) == prefix) unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

}  // namespace machine

namespace names {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Object>> open;  // host path -> this process's mapping
};

Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

std::string HostPath(std::string_view kind, std::string_view os2Name) {
    return std::string(kShmDir) + machine::ObjectName(kind, os2Name);
}

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing object's host file: it must be a plain file of the
// machine's user that nobody else may use (another host user could have
// made the predictable name first, to read or steer what is written).
APIRET OpenExisting(const std::string& path, int& fdOut) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
        return errno == ELOOP ? ERROR_ACCESS_DENIED : ApiretFromErrno(errno, "names::Open");
    }
    struct stat st {};
    APIRET rc = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? owner::CheckPrivate(fd, path.c_str()) : ERROR_ACCESS_DENIED;
    if (rc != NO_ERROR) {
        close(fd);
        return rc;
    }
    fdOut = fd;
    return NO_ERROR;
}

bool Stale(int fd, const StaleTest& stale) {
    struct stat st {};
    if (!stale || fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    auto size = static_cast<std::size_t>(st.st_size);
    void* base = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    bool result = stale(base, size);
    munmap(base, size);
    return result;
}

// Removes the name when no process holds the object any more (a holder
// died without letting go), or when the holders hold it for nothing.
// NO_ERROR when the name is gone now; ERROR_ACCESS_DENIED when the name is
// another host user's.
APIRET RemoveIfAbandoned(const std::string& path, const StaleTest& stale) {
    int fd = -1;
    if (APIRET rc = OpenExisting(path, fd); rc != NO_ERROR) return rc == ERROR_FILE_NOT_FOUND ? NO_ERROR : rc;
    APIRET gone = ERROR_ALREADY_EXISTS;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || Stale(fd, stale)) {
        if (SameFile(fd, path)) unlink(path.c_str());
        gone = NO_ERROR;
    }
    close(fd);
    return gone;
}

// This process's mapping of the object the name stands for now: one whose
// name was removed or taken over since is not it.
std::shared_ptr<Object> Registered(Registry& r, const std::string& path) {
    auto it = r.open.find(path);
    if (it == r.open.end()) return nullptr;
    auto obj = it->second.lock();
    if (!obj || !obj->Named()) {
        r.open.erase(it);
        return nullptr;
    }
    return obj;
}

std::string TempPath(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".new" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool Valid(std::string_view os2Name, std::string_view prefix) {
    if (os2Name.size() <= prefix.size() || os2Name.size() >= CCHMAXPATH) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Cp850ToUpper(os2Name[i]) != Cp850ToUpper(prefix[i])) return false;
    std::string_view rest = os2Name.substr(prefix.size());
    if (rest.front() == '\\' || rest.back() == '\\') return false;
    for (unsigned char c : rest)
        if (c < 0x20 || c == '"' || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' ||
            c == '|')
            return false;
    return rest.find("\\\\") == std::string_view::npos;
}

Object::Object(int fd, void* base, std::size_t size, std::string hostPath)
    : fd_(fd), base_(base), size_(size), hostPath_(std::move(hostPath)) {}

bool Object::Named() const { return SameFile(fd_, hostPath_); }

void Object::Unname() {
    if (Named()) unlink(hostPath_.c_str());
}

Object::~Object() {
    // The last holder removes the name; a failed conversion just means
    // another process still holds the object.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && SameFile(fd_, hostPath_)) unlink(hostPath_.c_str());
    munmap(base_, size_);
    close(fd_);
}

APIRET Create(std::string_view kind, std::string_view os2Name, std::size_t size,
              const std::function<void(void*)>& init, std::shared_ptr<Object>& out, const StaleTest& stale) {
    std::string path = HostPath(kind, os2Name);
    Registry& r = R();
    std::lock_guard lock(r.mutex);
    if (auto held = Registered(r, path); held && !(stale && stale(held->Base(), held->Size())))
        return ERROR_ALREADY_EXISTS;
    std::string temp = TempPath(path);
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ApiretFromErrno(errno, "names::Create open");
    void* base = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        int err = errno;
        unlink(temp.c_str());
        close(fd);
        return err == ENOSPC || err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ApiretFromErrno(err, "names::Create map");
    }
    if (init) init(base);
    flock(fd, LOCK_SH);
    APIRET rc = NO_ERROR;
    for (int attempt = 0;; ++attempt) {
        if (link(temp.c_str(), path.c_str()) == 0) break;
        if (errno != EEXIST) {
            rc = ApiretFromErrno(errno, "names::Create link");
            break;
        }
        APIRET removed = attempt >= 3 ? ERROR_ALREADY_EXISTS : RemoveIfAbandoned(path, stale);
        if (removed != NO_ERROR) {
            rc = removed;
            break;
        }
    }
    unlink(temp.c_str());
    if (rc != NO_ERROR) {
        munmap(base, size);
        close(fd);
        return rc;
    }
    out = std::make_shared<Object>(fd, base, size, path);
    r.open[path] = out;
    return NO_ERROR;
}

APIRET Open(std::string_view kind, std::string_view os2Name, std::shared_ptr<Object>& out) {
    std::string path = HostPath(kind, os2Name);
    Registry& r = R();
    std::lock_guard lock(r.mutex);
    if (auto obj = Registered(r, path)) {
        out = obj;
        return NO_ERROR;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = -1;
        if (APIRET rc = OpenExisting(path, fd); rc != NO_ERROR) return rc;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: left behind by a process that died.
            if (SameFile(fd, path)) unlink(path.c_str());
            close(fd);
            return ERROR_FILE_NOT_FOUND;
        }
        flock(fd, LOCK_SH);
        if (!SameFile(fd, path)) {  // removed (or replaced) while we waited for the lock
            close(fd);
            continue;
        }
        struct stat st;
        fstat(fd, &st);
        auto size = static_cast<std::size_t>(st.st_size);
        void* base = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (base == MAP_FAILED) {
            int err = errno;
            close(fd);
            return size ? ApiretFromErrno(err, "names::Open map") : ERROR_FILE_NOT_FOUND;
        }
        out = std::make_shared<Object>(fd, base, size, path);
        r.open[path] = out;
        return NO_ERROR;
    }
    return ERROR_FILE_NOT_FOUND;
}

APIRET OpenOrCreate(std::string_view kind, std::string_view os2Name, std::size_t size,
                    const std::function<void(void*)>& init, std::shared_ptr<Object>& out) {
    APIRET rc = Open(kind, os2Name, out);
    for (int attempt = 0; rc == ERROR_FILE_NOT_FOUND && attempt < 3; ++attempt) {
        rc = Create(kind, os2Name, size, init, out);
        if (rc == ERROR_ALREADY_EXISTS) rc = Open(kind, os2Name, out);
    }
    return rc;
}

}  // namespace names
}  // namespace kv
