// Memory: private blocks, unnamed shared blocks, giveable blocks and named
// shared blocks of the machine (\SHAREMEM\name). Every block is zero-filled
// and committed at once. A named block lives while some process of the
// machine has it.
//
// A giveable block is a host object of the machine's namespace with a name
// of its own ("gmem.<pid>-<start>-<serial>"): a header page (a process-
// shared mutex and the list of processes it was given to) and the data.
// Every process that has it mapped holds a shared lock on the object; the
// name goes when no process holds it and no living process is still due
// to take it. Holders that died are found by the next giveable allocation
// or free of any process of the machine. Blocks of up to a page come from
// the allocating process's pool instead (givepool.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/shared_lock.h"
#include "internal/errmap.h"
#include "internal/givemem.h"
#include "internal/givepool.h"
#include "internal/names.h"
#include "internal/process_mark.h"
#include "kv/givemem.h"
#include "kv/machine.h"
#include "kv/owner.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace kv::mem {
namespace {

constexpr const char* kPrefix = "\\SHAREMEM\\";
constexpr const char* kKind = "shm";
constexpr ULONG kAccess = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr ULONG kAllocFlags = kAccess | PAG_GUARD | PAG_COMMIT | OBJ_TILE | OBJ_ANY;
constexpr ULONG kSharedFlags = kAllocFlags | OBJ_GIVEABLE | OBJ_GETTABLE;

constexpr const char* kGivenKind = "gmem";
constexpr std::uint32_t kGivenMagic = 0x4B56474D;  // "KVGM"
constexpr std::size_t kHeaderSize = 4096;          // the data starts on a page of its own
constexpr std::uint32_t kMaxGifts = 16;

struct Gift {
    std::int64_t pid;
    std::int64_t started;
    std::uint32_t flag;  // the access given
    std::uint32_t reserved;
};

struct GivenHeader {
    std::uint32_t magic;
    std::uint32_t dataSize;
    pthread_mutex_t mutex;
    std::uint32_t gifts;
    std::uint32_t reserved;
    Gift gift[kMaxGifts];
};
static_assert(sizeof(GivenHeader) <= kHeaderSize);

// A giveable block mapped in this process.
struct Given {
    int fd = -1;
    void* map = nullptr;  // header and data
    std::size_t mapSize = 0;
    BlockId id;
    std::string hostPath;
    GivenHeader* Header() const { return static_cast<GivenHeader*>(map); }
};

struct Block {
    std::size_t size = 0;
    std::shared_ptr<names::Object> named;  // null for memory of this process
    ULONG refs = 1;                         // allocations and gets of a named block in this process
    std::shared_ptr<Given> given;           // set for a giveable block with a host object of its own
    bool pooled = false;                    // a giveable block of a pool
    BlockId pooledId;
    pool::PoolRef pool;
    bool Giveable() const { return given || pooled; }
    const BlockId& Id() const { return pooled ? pooledId : given->id; }
};

struct Blocks {
    std::mutex mutex;
    std::map<void*, Block> byBase;
};

Blocks& B() {
    static auto* b = new Blocks;
    return *b;
}

int Protection(ULONG flag) {
    int prot = 0;
    if (flag & PAG_READ) prot |= PROT_READ;
    if (flag & PAG_WRITE) prot |= PROT_READ | PROT_WRITE;
    if (flag & PAG_EXECUTE) prot |= PROT_READ | PROT_EXEC;
    return prot;
}

APIRET MapAnonymous(PPVOID ppb, ULONG cb, ULONG flag, int sharing) {
    void* base = mmap(nullptr, cb, Protection(flag), sharing | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    b.byBase[base] = Block{cb, nullptr, 1};
    *ppb = base;
    return NO_ERROR;
}

// Records a named block this process now uses: the same address as before
// when it has it already.
void* Keep(const std::shared_ptr<names::Object>& obj) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    auto [it, added] = b.byBase.try_emplace(obj->Base(), Block{obj->Size(), obj, 1});
    if (!added) ++it->second.refs;
    return obj->Base();
}

// ---- giveable blocks ----

std::string GivenName(const BlockId& id) {
    return std::to_string(id.pid) + "-" + std::to_string(id.started) + "-" + std::to_string(id.serial);
}

std::string GivenPath(const BlockId& id) { return "/dev/shm" + machine::ObjectName(kGivenKind, GivenName(id)); }

// The start of the host names of every giveable block of this machine.
std::string GivenPrefix() {
    std::string probe = machine::ObjectName(kGivenKind, "X");
    return probe.substr(1, probe.size() - 2);  // without the leading '/' and the probe's name
}

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The index of the gift to mark, or -1; the header's mutex is held.
int GiftOf(const GivenHeader* h, const process::Mark& mark) {
    std::uint32_t n = h->gifts < kMaxGifts ? h->gifts : kMaxGifts;
    for (std::uint32_t i = 0; i < n; ++i)
        if (h->gift[i].pid == mark.pid && h->gift[i].started == mark.started) return static_cast<int>(i);
    return -1;
}

void RemoveGift(GivenHeader* h, int index) {
    std::uint32_t n = h->gifts < kMaxGifts ? h->gifts : kMaxGifts;
    auto i = static_cast<std::uint32_t>(index);
    if (i >= n) return;
    h->gift[i] = h->gift[n - 1];
    h->gifts = n - 1;
}

// Forgets gifts to processes that have ended; true when a gift to a living
// process is left. The header's mutex is held.
bool LivingGifts(GivenHeader* h) {
    for (std::uint32_t i = (h->gifts < kMaxGifts ? h->gifts : kMaxGifts); i-- > 0;)
        if (!process::Alive(process::Mark{h->gift[i].pid, h->gift[i].started})) RemoveGift(h, static_cast<int>(i));
    return h->gifts > 0;
}

// Removes the name when no other process holds the block and nobody living
// is due to take it. The header's mutex is held; fd holds no lock.
void RemoveIfUnused(int fd, GivenHeader* h, const std::string& path) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return;
    if (!LivingGifts(h) && SameFile(fd, path)) unlink(path.c_str());
    flock(fd, LOCK_UN);
}

void LetGo(const Given& g) {
    {
        kv::shared::Lock lock(g.Header()->mutex);
        flock(g.fd, LOCK_UN);
        RemoveIfUnused(g.fd, g.Header(), g.hostPath);
    }
    munmap(g.map, g.mapSize);
    close(g.fd);
}

// Opens the host object of a giveable block and maps its header; the
// object must be a plain file of the machine's user open to nobody else.
APIRET OpenGiven(const std::string& path, int& fdOut, GivenHeader*& hOut, std::size_t& fileSize) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ERROR_INVALID_ADDRESS : ERROR_ACCESS_DENIED;
    struct stat st {};
    APIRET rc = ERROR_ACCESS_DENIED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) rc = owner::CheckPrivate(fd, path.c_str());
    if (rc == NO_ERROR && static_cast<std::size_t>(st.st_size) < kHeaderSize) rc = ERROR_INVALID_ADDRESS;
    void* map = MAP_FAILED;
    if (rc == NO_ERROR) map = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (rc == NO_ERROR && map == MAP_FAILED) rc = ERROR_INVALID_ADDRESS;
    auto* h = static_cast<GivenHeader*>(map);
    if (rc == NO_ERROR && (h->magic != kGivenMagic || h->dataSize == 0 ||
                           h->dataSize > static_cast<std::size_t>(st.st_size) - kHeaderSize)) {
        munmap(map, kHeaderSize);
        rc = ERROR_INVALID_ADDRESS;
    }
    if (rc != NO_ERROR) {
        close(fd);
        return rc;
    }
    fdOut = fd;
    hOut = h;
    fileSize = static_cast<std::size_t>(st.st_size);
    return NO_ERROR;
}

// Removes the names of giveable blocks that no process holds and no living
// process is due to take: what processes that died left behind.
void SweepAbandoned() {
    std::string prefix = GivenPrefix();
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find(".new") != std::string::npos) continue;
        std::string path = "/dev/shm/" + name;
        int fd = -1;
        GivenHeader* h = nullptr;
        std::size_t size = 0;
        if (OpenGiven(path, fd, h, size) != NO_ERROR) continue;
        {
            kv::shared::Lock lock(h->mutex);
            RemoveIfUnused(fd, h, path);
        }
        munmap(h, kHeaderSize);
        close(fd);
    }
    closedir(dir);
}

void InitHeader(GivenHeader* h, ULONG cb) {
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    kv::shared::InitMutex(h->mutex);
    h->dataSize = cb;
    h->magic = kGivenMagic;
}

void* DataOf(const Given& g) { return static_cast<char*>(g.map) + kHeaderSize; }

void Record(const std::shared_ptr<Given>& g, std::size_t size) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    Block block{size, nullptr, 1, g};
    b.byBase[DataOf(*g)] = block;
}

void RecordPooled(const BlockId& id, void* data, std::size_t size, const pool::PoolRef& from) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    Block block{size, nullptr, 1, nullptr, true, id, from};
    b.byBase[data] = block;
}

bool SameId(const BlockId& a, const BlockId& b) {
    return a.pid == b.pid && a.started == b.started && a.serial == b.serial;
}

// A new giveable block: made under a temporary name and locked before its
// own name appears, so that no sweep takes it for abandoned.
APIRET AllocGiven(PPVOID ppb, ULONG cb, ULONG flag) {
    BlockId pooledId;
    void* data = nullptr;
    pool::PoolRef from;
    if (pool::Alloc(cb, flag, pooledId, data, from)) {
        RecordPooled(pooledId, data, cb, from);
        *ppb = data;
        return NO_ERROR;
    }
    SweepAbandoned();
    static std::atomic<std::uint32_t> serial{0};
    auto g = std::make_shared<Given>();
    const process::Mark& me = process::This();
    g->id = BlockId{me.pid, me.started, ++serial};
    g->hostPath = GivenPath(g->id);
    g->mapSize = kHeaderSize + cb;
    std::string temp = g->hostPath + ".new";
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ApiretFromErrno(errno, "DosAllocSharedMem giveable");
    void* map = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(g->mapSize)) == 0)
        map = mmap(nullptr, g->mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    bool linked = map != MAP_FAILED && flock(fd, LOCK_SH) == 0 && link(temp.c_str(), g->hostPath.c_str()) == 0;
    int err = errno;
    unlink(temp.c_str());
    if (!linked) {
        if (map != MAP_FAILED) munmap(map, g->mapSize);
        close(fd);
        if (err == ENOSPC || err == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
        return ApiretFromErrno(err, "DosAllocSharedMem giveable");
    }
    g->fd = fd;
    g->map = map;
    InitHeader(g->Header(), cb);
    if (!(flag & (PAG_WRITE | PAG_EXECUTE))) mprotect(DataOf(*g), cb, Protection(flag));
    Record(g, cb);
    *ppb = DataOf(*g);
    return NO_ERROR;
}

// The giveable block at pb: false when there is none.
bool GiveableAt(const void* pb, Block& out) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    auto it = b.byBase.find(const_cast<void*>(pb));
    if (it == b.byBase.end() || !it->second.Giveable()) return false;
    out = it->second;
    return true;
}

// A block this process has already, counted once more: its start, or nullptr.
void* TakeAgain(const BlockId& id, Block& out) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    for (auto& [base, block] : b.byBase)
        if (block.Giveable() && SameId(block.Id(), id)) {
            ++block.refs;
            out = block;
            return base;
        }
    return nullptr;
}

}  // namespace

bool FindGiveable(const void* pb, BlockId& id, ULONG& offset) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    auto it = b.byBase.upper_bound(const_cast<void*>(pb));
    if (it == b.byBase.begin()) return false;
    --it;
    if (!it->second.Giveable()) return false;
    auto start = reinterpret_cast<std::uintptr_t>(it->first);
    auto at = reinterpret_cast<std::uintptr_t>(pb);
    if (at - start >= it->second.size) return false;
    id = it->second.Id();
    offset = static_cast<ULONG>(at - start);
    return true;
}

APIRET TakeGiven(const BlockId& id, ULONG offset, PVOID& pb) {
    Block held;
    if (void* base = TakeAgain(id, held)) {
        if (held.pooled) {
            pool::ForgetGift(held.pool, id);
        } else {
            kv::shared::Lock lock(held.given->Header()->mutex);
            int gift = GiftOf(held.given->Header(), process::This());
            if (gift >= 0) RemoveGift(held.given->Header(), gift);
        }
        if (offset >= held.size) return ERROR_INVALID_ADDRESS;
        pb = static_cast<char*>(base) + offset;
        return NO_ERROR;
    }
    if (pool::IsPooled(id)) {
        void* data = nullptr;
        ULONG size = 0;
        pool::PoolRef from;
        if (APIRET rc = pool::Take(id, offset, data, size, from); rc != NO_ERROR) return rc;
        RecordPooled(id, data, size, from);
        pb = static_cast<char*>(data) + offset;
        return NO_ERROR;
    }
    auto g = std::make_shared<Given>();
    g->id = id;
    g->hostPath = GivenPath(id);
    GivenHeader* h = nullptr;
    std::size_t fileSize = 0;
    if (APIRET rc = OpenGiven(g->hostPath, g->fd, h, fileSize); rc != NO_ERROR) return rc;
    APIRET rc = NO_ERROR;
    ULONG flag = 0;
    std::size_t dataSize = 0;
    {
        kv::shared::Lock lock(h->mutex);
        int gift = GiftOf(h, process::This());
        dataSize = h->dataSize;
        if (!SameFile(g->fd, g->hostPath)) {
            rc = ERROR_INVALID_ADDRESS;
        } else if (gift < 0) {
            rc = ERROR_ACCESS_DENIED;
        } else if (offset >= dataSize) {
            // A damaged element: the gift is given up, not kept for nothing.
            RemoveGift(h, gift);
            RemoveIfUnused(g->fd, h, g->hostPath);
            rc = ERROR_INVALID_ADDRESS;
        } else {
            flag = h->gift[gift].flag;
            RemoveGift(h, gift);
            flock(g->fd, LOCK_SH);
        }
    }
    munmap(h, kHeaderSize);
    if (rc == NO_ERROR) {
        g->mapSize = kHeaderSize + dataSize;
        g->map = mmap(nullptr, g->mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, g->fd, 0);
        if (g->map == MAP_FAILED) {
            g->map = nullptr;
            rc = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (rc != NO_ERROR) {
        close(g->fd);
        return rc;
    }
    if (!(flag & (PAG_WRITE | PAG_EXECUTE))) mprotect(DataOf(*g), dataSize, Protection(flag ? flag : PAG_READ));
    Record(g, dataSize);
    pb = static_cast<char*>(DataOf(*g)) + offset;
    return NO_ERROR;
}

void DropGift(const BlockId& id) {
    if (pool::IsPooled(id)) {
        pool::Drop(id);
        return;
    }
    std::string path = GivenPath(id);
    int fd = -1;
    GivenHeader* h = nullptr;
    std::size_t size = 0;
    if (OpenGiven(path, fd, h, size) != NO_ERROR) return;
    {
        kv::shared::Lock lock(h->mutex);
        int gift = GiftOf(h, process::This());
        if (gift >= 0) RemoveGift(h, gift);
        RemoveIfUnused(fd, h, path);
    }
    munmap(h, kHeaderSize);
    close(fd);
}

int GiveableBlocksInUse() {
    std::string prefix = GivenPrefix();
    DIR* dir = opendir("/dev/shm");
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find(".new") == std::string::npos) ++n;
    }
    closedir(dir);
    return n + pool::BlocksInUse();
}

}  // namespace kv::mem

using namespace kv::mem;

extern "C" {

APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
    KV_TRACE(Mem, "DosAllocMem(%p, %u, 0x%x)", static_cast<void*>(ppb), cb, flag);
    if (APIRET rc; kv::fault::Hit("DosAllocMem", "", rc)) return rc;
    if (!ppb) return ERROR_INVALID_PARAMETER;
    if (cb == 0) return ERROR_INVALID_PARAMETER;
    if ((flag & ~kAllocFlags) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    return MapAnonymous(ppb, cb, flag, MAP_PRIVATE);
}

APIRET APIENTRY DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
    KV_TRACE(Mem, "DosAllocSharedMem(%p, %s, %u, 0x%x)", static_cast<void*>(ppb), pszName ? pszName : "NULL", cb,
             flag);
    if (APIRET rc; kv::fault::Hit("DosAllocSharedMem", pszName ? pszName : "", rc)) return rc;
    if (!ppb) return ERROR_INVALID_PARAMETER;
    if (cb == 0) return ERROR_INVALID_PARAMETER;
    if ((flag & ~kSharedFlags) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    if ((!pszName || !*pszName) && (flag & OBJ_GIVEABLE)) return AllocGiven(ppb, cb, flag);
    if (!pszName || !*pszName) return MapAnonymous(ppb, cb, flag, MAP_SHARED);
    if (!kv::names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    std::shared_ptr<kv::names::Object> obj;
    APIRET rc = kv::names::Create(kKind, pszName, cb, nullptr, obj);
    if (rc != NO_ERROR) {
        KV_TRACE(Mem, "DosAllocSharedMem: rc %u", rc);
        return rc;
    }
    *ppb = Keep(obj);
    return NO_ERROR;
}

APIRET APIENTRY DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) {
    KV_TRACE(Mem, "DosGetNamedSharedMem(%p, %s, 0x%x)", static_cast<void*>(ppb), pszName ? pszName : "NULL", flag);
    if (APIRET rc; kv::fault::Hit("DosGetNamedSharedMem", pszName ? pszName : "", rc)) return rc;
    if (!ppb || !pszName) return ERROR_INVALID_PARAMETER;
    if ((flag & ~static_cast<ULONG>(kAccess | PAG_GUARD)) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    if (!kv::names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    std::shared_ptr<kv::names::Object> obj;
    APIRET rc = kv::names::Open(kKind, pszName, obj);
    if (rc != NO_ERROR) {
        KV_TRACE(Mem, "DosGetNamedSharedMem: rc %u", rc);
        return rc;
    }
    *ppb = Keep(obj);
    return NO_ERROR;
}

APIRET APIENTRY DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
    KV_TRACE(Mem, "DosGiveSharedMem(%p, %u, 0x%x)", pb, pid, flag);
    if (APIRET rc; kv::fault::Hit("DosGiveSharedMem", "", rc)) return rc;
    Block block;
    if (!GiveableAt(pb, block)) return ERROR_INVALID_ADDRESS;
    if ((flag & ~static_cast<ULONG>(kAccess | PAG_GUARD)) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    kv::process::Mark to = kv::process::Of(pid);
    if (pid == 0 || to.started < 0) return ERROR_INVALID_PROCID;
    if (to.pid == kv::process::This().pid) return NO_ERROR;  // this process has it already
    if (block.pooled) return kv::mem::pool::Give(block.pool, block.pooledId, to, flag);
    GivenHeader* h = block.given->Header();
    kv::shared::Lock lock(h->mutex);
    int gift = GiftOf(h, to);
    if (gift >= 0) {
        h->gift[gift].flag |= flag;
        return NO_ERROR;
    }
    if (h->gifts >= kMaxGifts) LivingGifts(h);  // room left by processes that ended
    if (h->gifts >= kMaxGifts) return ERROR_NOT_ENOUGH_MEMORY;
    h->gift[h->gifts++] = Gift{to.pid, to.started, flag, 0};
    kv::fault::CrashPoint("DosGiveSharedMem.Given");
    return NO_ERROR;
}

APIRET APIENTRY DosFreeMem(PVOID pb) {
    KV_TRACE(Mem, "DosFreeMem(%p)", pb);
    Blocks& b = B();
    std::shared_ptr<kv::names::Object> release;  // unmapped after the lock is left
    std::shared_ptr<Given> given;
    bool pooled = false;
    BlockId pooledId;
    pool::PoolRef from;
    {
        std::lock_guard lock(b.mutex);
        auto it = b.byBase.find(pb);
        if (it == b.byBase.end()) return ERROR_INVALID_ADDRESS;
        if (--it->second.refs > 0) return NO_ERROR;
        if (it->second.named)
            release = std::move(it->second.named);
        else if (it->second.given)
            given = std::move(it->second.given);
        else if ((pooled = it->second.pooled)) {
            pooledId = it->second.pooledId;
            from = std::move(it->second.pool);
        }
        else
            munmap(pb, it->second.size);
        b.byBase.erase(it);
    }
    if (given) {
        LetGo(*given);
        SweepAbandoned();
    }
    if (pooled) kv::mem::pool::Release(from, pooledId, pb);
    return NO_ERROR;
}

}  // extern "C"
