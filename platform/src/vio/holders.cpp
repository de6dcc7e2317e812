// The holders of the console across the machine's processes (see
// internal/console_holders.h).
#include "internal/console_holders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "internal/names.h"
#include "internal/shared_lock.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::console_holders {
namespace {

constexpr const char* kKind = "console";
constexpr const char* kName = "\\HOLDERS";
constexpr std::uint32_t kMagic = 0x4843564B;  // "KVCH"
constexpr std::uint32_t kVersion = 1;

struct Table {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t cMax;
    std::uint32_t count;
    pthread_mutex_t lock;
    process::Mark holders[kMaxHolders];
};

void InitTable(void* base) {
    auto* t = static_cast<Table*>(base);
    t->magic = kMagic;
    t->version = kVersion;
    t->cMax = kMaxHolders;
    kv::shared::InitMutex(t->lock);
}

bool Valid(const names::Object& obj) {
    if (obj.Size() != sizeof(Table)) return false;
    const auto* t = static_cast<const Table*>(obj.Base());
    return t->magic == kMagic && t->version == kVersion && t->cMax == kMaxHolders && t->count <= kMaxHolders;
}

struct Holder {
    std::mutex mutex;
    std::string machine;
    std::shared_ptr<names::Object> obj;
};

Holder& H() {
    static auto* h = new Holder;
    return *h;
}

// The machine's table, made by the first process that asks; nullptr when
// it cannot be had (the console then goes by the handovers of this process
// alone, as without other processes).
Table* Attach() {
    Holder& h = H();
    std::lock_guard lock(h.mutex);
    std::string machine = kv::machine::Name();
    if (h.obj && h.machine == machine) return static_cast<Table*>(h.obj->Base());
    h.obj.reset();
    std::shared_ptr<names::Object> obj;
    APIRET rc = names::OpenOrCreate(kKind, kName, sizeof(Table), InitTable, obj);
    if (rc != NO_ERROR || !Valid(*obj)) {
        KV_TRACE(Vio, "console holders of %s not usable: rc %u", machine.c_str(), rc);
        return nullptr;
    }
    h.machine = machine;
    h.obj = obj;
    return static_cast<Table*>(obj->Base());
}

// Drops the holders that have ended, keeping the order of the others.
void DropEnded(Table& t) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < t.count && i < kMaxHolders; ++i)
        if (process::Alive(t.holders[i])) t.holders[kept++] = t.holders[i];
    t.count = kept;
}

// The parent of a process; 0 when it cannot be read.
std::int64_t ParentOf(std::int64_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    if (!close || std::strlen(close) < 5) return 0;
    return std::atoll(close + 4);  // ") S ppid"
}

// True when the holder is this process or one of its ancestors.
bool OnOurLine(const process::Mark& holder) {
    const process::Mark& self = process::This();
    if (holder.pid == self.pid) return holder.started == self.started;
    for (std::int64_t p = ParentOf(self.pid); p > 1; p = ParentOf(p))
        if (p == holder.pid) return process::Of(p).started == holder.started;
    return false;
}

// Waits for the end of a process (of any parent).
void WaitForEnd(const process::Mark& m) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(m.pid), 0));
    if (fd < 0) return;  // ended already
    if (process::Alive(m)) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
}

}  // namespace

void HandTo(pid_t child) {
    Table* t = Attach();
    if (!t) return;
    process::Mark m = process::Of(child);
    if (m.started < 0) return;  // it has ended already
    kv::shared::Lock lock(t->lock);
    DropEnded(*t);
    if (t->count == kMaxHolders) {  // the oldest gives way: the newest handover is the one that counts
        std::memmove(t->holders, t->holders + 1, sizeof(process::Mark) * (kMaxHolders - 1));
        --t->count;
    }
    // The child comes right above the holder this process has the terminal
    // through; a program of another line that has it now stays above, so
    // the child waits for it (a new workplace for a program of the old one).
    std::uint32_t at = t->count;
    while (at > 0 && !OnOurLine(t->holders[at - 1])) --at;
    std::memmove(t->holders + at + 1, t->holders + at, sizeof(process::Mark) * (t->count - at));
    t->holders[at] = m;
    ++t->count;
}

void WaitForTurn() {
    Table* t = Attach();
    if (!t) return;
    for (;;) {
        process::Mark blocker{};
        {
            kv::shared::Lock lock(t->lock);
            DropEnded(*t);
            if (t->count == 0 || OnOurLine(t->holders[t->count - 1])) return;
            blocker = t->holders[t->count - 1];
        }
        KV_TRACE(Vio, "console: waiting for process %lld, which has the terminal", static_cast<long long>(blocker.pid));
        WaitForEnd(blocker);
    }
}

std::vector<process::Mark> Holders() {
    std::vector<process::Mark> out;
    Table* t = Attach();
    if (!t) return out;
    kv::shared::Lock lock(t->lock);
    DropEnded(*t);
    out.assign(t->holders, t->holders + t->count);
    return out;
}

}  // namespace kv::console_holders
