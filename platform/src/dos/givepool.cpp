// The pools of small giveable blocks. A pool is the host object
// "gpool.<pid>-<started>" of the machine: a header (a process-shared robust
// mutex and the slot table) and kSlots data slots of kSlotSize bytes, each
// on pages of its own. A slot lists the processes that use its block:
// holders (they have it mapped) and gifts (they are due to take it). A
// slot is free when it lists no living process.
//
// The pool's process maps it whole and writable; another process maps it
// once, on the first block it takes from it, with the data read-only (a
// map and unmap per block would make a reader slower than its writers). A
// block given for writing is mapped on its own, writable, while it is held.
// So a process that was given one block can read the pool's others; they
// are the same host user's, who may read the pool's host object anyway.
// The name goes when the pool's process has ended and no living process
// uses one of its blocks: found by whoever lets go of the last one, by the
// pool's process as it exits, and by the next pool made on the machine.
#include "internal/givepool.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/shared_lock.h"
#include "kv/machine.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace kv::mem::pool {

// A pool mapped in this process.
struct Pool {
    process::Mark creator;
    std::string path;
    int fd = -1;
    void* map = nullptr;  // the whole pool; the data read-only in another process
    bool own = false;
    ~Pool();
};

namespace {

constexpr const char* kKind = "gpool";
constexpr std::uint32_t kMagic = 0x4B565047;  // "KVPG"
constexpr std::uint32_t kSlots = 256;         // the index takes the low 8 bits of a block's serial
constexpr std::uint32_t kUsers = 8;
constexpr std::uint32_t kGenerationMask = 0x7FFFFF;
constexpr std::size_t kPage = 4096;

enum UserKind : std::uint32_t { kNone = 0, kHolder = 1, kGift = 2 };

struct User {
    std::int64_t pid;
    std::int64_t started;
    std::uint32_t flag;  // the access given or allocated
    std::uint32_t kind;
};

struct SlotRecord {
    std::uint32_t generation;
    std::uint32_t size;  // the block's size; 0 for a free slot
    User user[kUsers];
};

struct Header {
    std::uint32_t magic;
    std::uint32_t slots;
    std::int64_t creatorPid;
    std::int64_t creatorStarted;
    pthread_mutex_t mutex;
    SlotRecord slot[kSlots];
};

constexpr std::size_t RoundToPage(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }
constexpr std::size_t kHeaderSize = RoundToPage(sizeof(Header));
constexpr std::size_t kPoolSize = kHeaderSize + kSlots * kSlotSize;

Header* H(const Pool& pool) { return static_cast<Header*>(pool.map); }
char* DataOf(const Pool& pool, std::uint32_t index) {
    return static_cast<char*>(pool.map) + kHeaderSize + index * kSlotSize;
}

struct Pools {
    std::mutex mutex;
    std::shared_ptr<Pool> own;
    std::vector<std::shared_ptr<Pool>> retired;
    std::map<std::string, std::shared_ptr<Pool>> foreign;  // by host path: tests change the machine
};

Pools& P() {
    static auto* p = new Pools;
    return *p;
}

std::string PathOf(const process::Mark& creator) {
    return "/dev/shm" + machine::ObjectName(kKind, process::ToText(creator));
}

// The start of the host names of every pool of this machine.
std::string PoolPrefix() {
    std::string probe = machine::ObjectName(kKind, "X");
    return probe.substr(1, probe.size() - 2);
}

std::uint32_t IndexOf(const BlockId& id) { return id.serial & 0xFF; }
std::uint32_t GenerationOf(const BlockId& id) { return (id.serial >> 8) & kGenerationMask; }

int Protection(ULONG flag) {
    int prot = 0;
    if (flag & PAG_READ) prot |= PROT_READ;
    if (flag & PAG_WRITE) prot |= PROT_READ | PROT_WRITE;
    if (flag & PAG_EXECUTE) prot |= PROT_READ | PROT_EXEC;
    return prot ? prot : PROT_READ;
}

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsMe(const User& u) {
    const process::Mark& me = process::This();
    return u.pid == me.pid && u.started == me.started;
}

// The pool's mutex is held in all that follows on a slot.
User* Find(SlotRecord& s, UserKind kind, const process::Mark& who) {
    for (User& u : s.user)
        if (u.kind == kind && u.pid == who.pid && u.started == who.started) return &u;
    return nullptr;
}

User* FreeUser(SlotRecord& s) {
    for (User& u : s.user)
        if (u.kind == kNone) return &u;
    return nullptr;
}

// Forgets the users that have ended; true when a living one is left.
bool LivingUsers(SlotRecord& s) {
    bool living = false;
    for (User& u : s.user) {
        if (u.kind == kNone) continue;
        if (process::Alive(process::Mark{u.pid, u.started}))
            living = true;
        else
            u = User{};
    }
    if (!living) s.size = 0;
    return living;
}

bool Unused(const SlotRecord& s) {
    for (const User& u : s.user)
        if (u.kind != kNone) return false;
    return true;
}

bool AnyBlockInUse(Header* h) {
    bool used = false;
    for (SlotRecord& s : h->slot)
        if (!Unused(s) && LivingUsers(s)) used = true;
    return used;
}

SlotRecord* SlotOf(Pool& pool, const BlockId& id) {
    SlotRecord& s = H(pool)->slot[IndexOf(id)];
    if ((s.generation & kGenerationMask) != GenerationOf(id) || s.size == 0 || s.size > kSlotSize) return nullptr;
    return &s;
}

// Maps a pool's host object; it must be a plain file of the machine's user
// open to nobody else, of a pool's size and with a pool's header.
std::shared_ptr<Pool> MapPool(const std::string& path, const process::Mark& creator) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    auto pool = std::make_shared<Pool>();
    pool->fd = fd;
    pool->path = path;
    pool->creator = creator;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != kPoolSize ||
        owner::CheckPrivate(fd, path.c_str()) != NO_ERROR)
        return nullptr;
    void* map = mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return nullptr;
    pool->map = map;
    Header* h = H(*pool);
    if (h->magic != kMagic || h->slots != kSlots || h->creatorPid != creator.pid ||
        h->creatorStarted != creator.started)
        return nullptr;
    mprotect(DataOf(*pool, 0), kSlots * kSlotSize, PROT_READ);
    return pool;
}

// Removes the name of a pool whose process has ended when no living process
// uses one of its blocks; true when it was removed.
bool RemoveIfAbandoned(Pool& pool) {
    if (process::Alive(pool.creator)) return false;
    kv::shared::Lock lock(H(pool)->mutex);
    if (AnyBlockInUse(H(pool))) return false;
    if (SameFile(pool.fd, pool.path)) unlink(pool.path.c_str());
    return true;
}

// What processes that ended left behind.
void SweepAbandoned() {
    std::string prefix = PoolPrefix();
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        process::Mark creator;
        if (!process::FromText(name.substr(prefix.size()), creator) || process::Alive(creator)) continue;
        if (auto pool = MapPool("/dev/shm/" + name, creator)) RemoveIfAbandoned(*pool);
    }
    closedir(dir);
}

// Drops this process's mappings of pools nobody needs any more. P()'s mutex is held.
void ForgetAbandoned(Pools& p) {
    for (auto it = p.foreign.begin(); it != p.foreign.end();) {
        if (RemoveIfAbandoned(*it->second))
            it = p.foreign.erase(it);
        else
            ++it;
    }
}

void LetGoOfOwnPool() {
    Pools& p = P();
    std::lock_guard lock(p.mutex);
    if (!p.own || p.own->creator.pid != process::This().pid) return;  // a forked child's copy
    {
        kv::shared::Lock poolLock(H(*p.own)->mutex);
        for (SlotRecord& s : H(*p.own)->slot)
            for (User& u : s.user)
                if (u.kind != kNone && IsMe(u)) u = User{};
        if (AnyBlockInUse(H(*p.own))) return;
    }
    if (SameFile(p.own->fd, p.own->path)) unlink(p.own->path.c_str());
}

// Made under a temporary name, so that no process sees a pool half made.
std::shared_ptr<Pool> MakeOwnPool() {
    SweepAbandoned();
    const process::Mark& me = process::This();
    auto pool = std::make_shared<Pool>();
    pool->creator = me;
    pool->own = true;
    pool->path = PathOf(me);
    std::string temp = pool->path + ".new";
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KV_TRACE(Mem, "giveable pool: %s: %s", temp.c_str(), std::strerror(errno));
        return nullptr;
    }
    pool->fd = fd;
    void* map = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(kPoolSize)) == 0)
        map = mmap(nullptr, kPoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        pool->map = map;
        Header* h = H(*pool);
        kv::shared::InitMutex(h->mutex);
        h->slots = kSlots;
        h->creatorPid = me.pid;
        h->creatorStarted = me.started;
        h->magic = kMagic;
    }
    bool linked = pool->map && link(temp.c_str(), pool->path.c_str()) == 0;
    unlink(temp.c_str());
    if (!linked) {
        KV_TRACE(Mem, "giveable pool: %s not made", pool->path.c_str());
        return nullptr;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(LetGoOfOwnPool); });
    return pool;
}

std::shared_ptr<Pool> OwnPool() {
    Pools& p = P();
    std::lock_guard lock(p.mutex);
    const process::Mark& me = process::This();
    if (!p.own || p.own->creator.pid != me.pid || p.own->creator.started != me.started ||
        p.own->path != PathOf(me)) {
        // The blocks of the pool before stay mapped: a forked child's copies,
        // or blocks a test left in a machine it has ended.
        if (p.own) p.retired.push_back(std::move(p.own));
        p.own = MakeOwnPool();
    }
    return p.own;
}

// The pool of a block: this process's own, or a foreign one mapped once.
std::shared_ptr<Pool> PoolOf(const BlockId& id, bool mapIfNew) {
    const process::Mark& me = process::This();
    Pools& p = P();
    std::lock_guard lock(p.mutex);
    process::Mark creator{id.pid, id.started};
    std::string path = PathOf(creator);
    if (id.pid == me.pid && id.started == me.started) return p.own && p.own->path == path ? p.own : nullptr;
    if (auto it = p.foreign.find(path); it != p.foreign.end()) return it->second;
    if (!mapIfNew) return nullptr;
    ForgetAbandoned(p);
    auto pool = MapPool(path, creator);
    if (pool) p.foreign[path] = pool;
    return pool;
}

// After a foreign pool's block was let go of: the mapping goes with the
// pool once its process has ended and nobody uses its blocks.
void ForgetIfAbandoned(const std::shared_ptr<Pool>& pool) {
    if (pool->own || !RemoveIfAbandoned(*pool)) return;
    Pools& p = P();
    std::lock_guard lock(p.mutex);
    p.foreign.erase(pool->path);
}

bool ClaimSlot(Header* h, std::uint32_t index, ULONG cb, ULONG flag) {
    SlotRecord& s = h->slot[index];
    if (!Unused(s)) return false;
    s.generation = (s.generation + 1) & kGenerationMask;
    if (s.generation == 0) s.generation = 1;
    s.size = cb;
    const process::Mark& me = process::This();
    s.user[0] = User{me.pid, me.started, flag, kHolder};
    return true;
}

}  // namespace

Pool::~Pool() {
    if (map) munmap(map, kPoolSize);
    if (fd >= 0) close(fd);
}

bool Alloc(ULONG cb, ULONG flag, BlockId& id, void*& data, PoolRef& out) {
    if (cb == 0 || cb > kSlotSize) return false;
    auto pool = OwnPool();
    if (!pool) return false;
    out = pool;
    Header* h = H(*pool);
    int found = -1;
    {
        kv::shared::Lock lock(h->mutex);
        for (std::uint32_t i = 0; i < kSlots && found < 0; ++i)
            if (ClaimSlot(h, i, cb, flag)) found = static_cast<int>(i);
        // Full: room left by processes that ended. Asking after every user
        // costs a call per user, so a pool that stays full (a reader that
        // lags) asks only now and then; its blocks go by host objects.
        static std::atomic<unsigned> full{0};
        bool reclaim = found < 0 && full++ % 32 == 0;
        for (std::uint32_t i = 0; i < kSlots && found < 0 && reclaim; ++i)
            if (!LivingUsers(h->slot[i]) && ClaimSlot(h, i, cb, flag)) found = static_cast<int>(i);
        if (found < 0) return false;
        id = BlockId{pool->creator.pid, pool->creator.started,
                     kPooled | (h->slot[found].generation << 8) | static_cast<std::uint32_t>(found)};
    }
    auto index = static_cast<std::uint32_t>(found);
    data = DataOf(*pool, index);
    std::memset(data, 0, kSlotSize);
    if (!(flag & (PAG_WRITE | PAG_EXECUTE))) mprotect(data, kSlotSize, Protection(flag));
    return true;
}

APIRET Give(const PoolRef& pool, const BlockId& id, const process::Mark& to, ULONG flag) {
    kv::shared::Lock lock(H(*pool)->mutex);
    SlotRecord* s = SlotOf(*pool, id);
    if (!s) return ERROR_INVALID_ADDRESS;
    if (User* u = Find(*s, kGift, to)) {
        u->flag |= flag;
        return NO_ERROR;
    }
    User* free = FreeUser(*s);
    if (!free && LivingUsers(*s)) free = FreeUser(*s);
    if (!free) return ERROR_NOT_ENOUGH_MEMORY;
    *free = User{to.pid, to.started, flag, kGift};
    return NO_ERROR;
}

APIRET Take(const BlockId& id, ULONG offset, void*& data, ULONG& size, PoolRef& out) {
    auto pool = PoolOf(id, true);
    if (!pool) return ERROR_INVALID_ADDRESS;
    out = pool;
    ULONG flag = 0;
    {
        kv::shared::Lock lock(H(*pool)->mutex);
        SlotRecord* s = SlotOf(*pool, id);
        if (!s) return ERROR_INVALID_ADDRESS;
        User* gift = Find(*s, kGift, process::This());
        if (!gift) return ERROR_ACCESS_DENIED;
        if (offset >= s->size) {
            *gift = User{};  // a damaged element: the gift is given up, not kept for nothing
            LivingUsers(*s);
            return ERROR_INVALID_ADDRESS;
        }
        gift->kind = kHolder;
        flag = gift->flag;
        size = s->size;
    }
    data = DataOf(*pool, IndexOf(id));
    if (!(flag & (PAG_WRITE | PAG_EXECUTE))) return NO_ERROR;
    auto at = static_cast<off_t>(kHeaderSize + IndexOf(id) * kSlotSize);
    data = mmap(nullptr, kSlotSize, Protection(flag), MAP_SHARED, pool->fd, at);
    if (data == MAP_FAILED) {
        data = nullptr;
        Release(pool, id, nullptr);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}

void ForgetGift(const PoolRef& pool, const BlockId& id) {
    kv::shared::Lock lock(H(*pool)->mutex);
    if (SlotRecord* s = SlotOf(*pool, id))
        if (User* gift = Find(*s, kGift, process::This())) *gift = User{};
}

void Release(const PoolRef& pool, const BlockId& id, void* data) {
    bool writable = false;
    {
        kv::shared::Lock lock(H(*pool)->mutex);
        SlotRecord* s = SlotOf(*pool, id);
        User* holder = s ? Find(*s, kHolder, process::This()) : nullptr;
        if (!holder) return;
        writable = (holder->flag & (PAG_WRITE | PAG_EXECUTE)) != 0;
        *holder = User{};
        if (Unused(*s)) s->size = 0;
    }
    if (pool->own && !writable) mprotect(DataOf(*pool, IndexOf(id)), kSlotSize, PROT_READ | PROT_WRITE);
    if (!pool->own && writable && data) munmap(data, kSlotSize);
    ForgetIfAbandoned(pool);
}

void Drop(const BlockId& id) {
    auto pool = PoolOf(id, true);
    if (!pool) return;
    {
        kv::shared::Lock lock(H(*pool)->mutex);
        if (SlotRecord* s = SlotOf(*pool, id)) {
            if (User* gift = Find(*s, kGift, process::This())) *gift = User{};
            if (Unused(*s)) s->size = 0;
        }
    }
    ForgetIfAbandoned(pool);
}

int BlocksInUse() {
    std::string prefix = PoolPrefix();
    DIR* dir = opendir("/dev/shm");
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        process::Mark creator;
        if (name.compare(0, prefix.size(), prefix) != 0 || !process::FromText(name.substr(prefix.size()), creator))
            continue;
        auto pool = MapPool("/dev/shm/" + name, creator);
        if (!pool) continue;
        kv::shared::Lock lock(H(*pool)->mutex);
        for (SlotRecord& s : H(*pool)->slot)
            if (!Unused(s) && LivingUsers(s)) ++n;
    }
    closedir(dir);
    return n;
}

}  // namespace kv::mem::pool
