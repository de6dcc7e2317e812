// Marks of host processes. Telling whether a marked process still runs is
// on the hot path of queues and given memory, so a process found alive is
// remembered with a pidfd: one poll answers for it from then on, and the
// pidfd cannot come to mean a later process with the same id.
#include "internal/process_mark.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::process {
namespace {

// The start time of a running process; -1 for one that has ended (also a
// zombie that its parent has not reaped yet).
std::int64_t StartTimeOf(std::int64_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');  // the program name may hold blanks and parentheses
    if (!close || close[1] == '\0') return -1;
    const char* at = close + 2;  // field 3, the state
    if (*at == 'Z' || *at == 'X') return -1;
    for (int field = 3; field < 22; ++field) {
        at = std::strchr(at, ' ');
        if (!at) return -1;
        ++at;
    }
    return std::atoll(at);
}

// Processes found alive, each with a pidfd; the oldest entry makes room.
class LivingCache {
public:
    // 1: alive, 0: ended, -1: not known here.
    int Lookup(const Mark& m) {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.fd < 0 || e.mark.pid != m.pid) continue;
            if (Ended(e.fd)) {
                Forget(e);
                return -1;  // the id may already be another process's
            }
            return e.mark.started == m.started ? 1 : 0;  // alive, so the id is still this one's
        }
        return -1;
    }
    bool Started(std::int64_t pid, std::int64_t& started) {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) {
            if (e.fd < 0 || e.mark.pid != pid) continue;
            if (Ended(e.fd)) {
                Forget(e);
                return false;
            }
            started = e.mark.started;
            return true;
        }
        return false;
    }
    void Remember(const Mark& m) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(m.pid), 0));
        if (fd < 0) return;
        if (StartTimeOf(m.pid) != m.started) {  // the id changed hands before the pidfd was taken
            ::close(fd);
            return;
        }
        std::lock_guard lock(mutex_);
        Entry& e = entries_[next_++ % entries_.size()];
        Forget(e);
        e.mark = m;
        e.fd = fd;
    }

private:
    struct Entry {
        Mark mark;
        int fd = -1;
    };
    static bool Ended(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) != 0;  // readable once the process has ended
    }
    static void Forget(Entry& e) {
        if (e.fd >= 0) ::close(e.fd);
        e.fd = -1;
    }
    std::mutex mutex_;
    std::array<Entry, 32> entries_{};
    std::size_t next_ = 0;
};

LivingCache& Cache() {
    static auto* c = new LivingCache;
    return *c;
}

}  // namespace

namespace {

std::atomic<bool> marked{false};
Mark thisMark;
std::mutex thisMutex;

void ForgetThisMark() { marked.store(false); }  // in a forked child

}  // namespace

const Mark& This() {
    if (marked.load(std::memory_order_acquire)) return thisMark;
    std::lock_guard lock(thisMutex);
    if (!marked.load()) {
        static std::once_flag atFork;
        std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, ForgetThisMark); });
        pid_t pid = ::getpid();
        thisMark = Mark{pid, StartTimeOf(pid)};
        marked.store(true, std::memory_order_release);
    }
    return thisMark;
}

Mark Of(std::int64_t pid) {
    Mark m{pid, -1};
    if (pid <= 0) return m;
    if (Cache().Started(pid, m.started)) return m;
    m.started = StartTimeOf(pid);
    if (m.started >= 0) Cache().Remember(m);
    return m;
}

bool Alive(const Mark& m) {
    if (m.pid <= 0 || m.started < 0) return false;
    if (m.pid == This().pid) return m.started == This().started;
    if (int known = Cache().Lookup(m); known >= 0) return known == 1;
    if (::kill(static_cast<pid_t>(m.pid), 0) != 0 && errno == ESRCH) return false;
    if (StartTimeOf(m.pid) != m.started) return false;
    Cache().Remember(m);
    return true;
}

std::string ToText(const Mark& m) { return std::to_string(m.pid) + "-" + std::to_string(m.started); }

bool FromText(const std::string& text, Mark& m) {
    char* end = nullptr;
    long long pid = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '-') return false;
    const char* rest = end + 1;
    long long started = std::strtoll(rest, &end, 10);
    if (end == rest || *end != '\0') return false;
    m = Mark{pid, started};
    return true;
}

}  // namespace kv::process
