// Event and mutex semaphores, named (shared by every process of the
// machine) and unnamed, and the process-wide critical section.
//
// A semaphore is a process-shared robust mutex, a condition variable and
// its counts, in a named object of the machine or in memory of the process.
// Every time-out runs on the platform clock: a timed wait subscribes to the
// clock, so in manual mode it ends when Advance passes its deadline.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "internal/shared_lock.h"
#include "internal/handles.h"
#include "internal/names.h"
#include "internal/process_mark.h"
#include "kv/cp850.h"
#include "kv/clock.h"
#include "kv/thread.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dossem.h"
#include "os2/errors.h"

namespace kv::sem {
namespace {

constexpr ULONG kMaxCount = 65535;
constexpr std::uint32_t kMagic = 0x4B565342;  // "KVSB"
constexpr const char* kPrefix = "\\SEM32\\";
constexpr const char* kKind = "sem";  // event and mutex semaphores share one namespace
// How long a wait for a mutex owned by another process sleeps before it
// looks whether that process still lives.
constexpr long kOwnerCheckMs = 200;

enum class Type : std::uint32_t { Event = 1, Mutex = 2 };

struct SharedSem {
    std::uint32_t magic;
    Type type;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::uint32_t postCount;   // event
    std::uint32_t generation;  // event: counts posts, so a waiter sees a post that was reset at once
    std::int32_t ownerPid;     // mutex: 0 when free
    TID ownerTid;
    std::int64_t ownerStarted;  // mutex: the owner's start time, so a reused id is not taken for it
    std::uint32_t requests;
};

void InitShared(SharedSem* s, Type type) {
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->type = type;
    kv::shared::InitMutex(s->mutex);
    kv::shared::InitCondition(s->cond);
    s->magic = kMagic;
}

// The semaphore as this process holds it: one per handle.
struct Sem {
    Type type;
    std::string name;                     // OS/2 name, empty when unnamed
    std::shared_ptr<names::Object> named;  // the shared object of a named one
    std::unique_ptr<SharedSem> local;      // the memory of an unnamed one
    SharedSem* s = nullptr;
    ULONG opens = 1;      // opens of this handle in this process
    int localWaiters = 0;  // threads of this process waiting on it (under the shared mutex)
};

HandleTable<Sem>& Handles() {
    static auto* t = new HandleTable<Sem>(1);
    return *t;
}

// Named semaphores this process has open, by upper-cased name: opening
// one again gives the same handle.
struct NameIndex {
    std::mutex mutex;
    std::map<std::string, ULONG> handles;
};

NameIndex& Index() {
    static auto* n = new NameIndex;
    return *n;
}

std::string Key(std::string_view name) {
    std::string k;
    for (char c : name) k += kv::Cp850ToUpper(c);
    return k;
}

timespec MonotonicIn(long ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Hears of every step of the platform clock while a timed wait runs and
// wakes the waiters, so that they look at their deadline again.
class ClockWake {
public:
    ClockWake(SharedSem* s, bool timed) {
        if (timed) id_ = kv::clock::Subscribe([s] {
                kv::shared::Lock lock(s->mutex);
                pthread_cond_broadcast(&s->cond);
            });
    }
    ~ClockWake() {
        if (id_) kv::clock::Unsubscribe(id_);
    }
    ClockWake(const ClockWake&) = delete;
    ClockWake& operator=(const ClockWake&) = delete;

private:
    int id_ = 0;
};

// Waits (shared mutex held) until done() holds or the platform clock passes
// the deadline; wakes up at least every sliceMs real milliseconds when given.
template <typename Done>
APIRET WaitFor(SharedSem* s, ULONG timeout, std::uint64_t deadline, long sliceMs, Done done) {
    while (!done()) {
        if (timeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
        long waitMs = sliceMs;
        if (timeout != SEM_INDEFINITE_WAIT) {
            std::uint64_t now = kv::clock::NowMs();
            if (now >= deadline) return ERROR_TIMEOUT;
            // In manual mode real time does not count: only Advance wakes.
            if (!kv::clock::IsManual()) {
                auto left = static_cast<long>(deadline - now);
                if (waitMs == 0 || left < waitMs) waitMs = left;
            }
        }
        int rc;
        if (waitMs == 0) {
            rc = pthread_cond_wait(&s->cond, &s->mutex);
        } else {
            timespec ts = MonotonicIn(waitMs);
            rc = pthread_cond_timedwait(&s->cond, &s->mutex, &ts);
        }
        if (rc == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
    }
    return NO_ERROR;
}

std::uint64_t DeadlineOf(ULONG timeout) {
    if (timeout == SEM_INDEFINITE_WAIT || timeout == SEM_IMMEDIATE_RETURN) return 0;
    return kv::clock::NowMs() + timeout;
}

std::shared_ptr<Sem> Find(ULONG h, Type type) {
    auto sem = Handles().Get(h);
    return sem && sem->type == type ? sem : nullptr;
}

APIRET CreateSem(Type type, PCSZ pszName, ULONG flAttr, ULONG* ph, const std::function<void(SharedSem*)>& init) {
    if (!ph) return ERROR_INVALID_PARAMETER;
    if (flAttr & ~static_cast<ULONG>(DC_SEM_SHARED)) return ERROR_INVALID_PARAMETER;
    if (pszName && *pszName && !names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    auto sem = std::make_shared<Sem>();
    sem->type = type;
    if (pszName && *pszName) {
        NameIndex& idx = Index();
        std::lock_guard lock(idx.mutex);
        if (idx.handles.count(Key(pszName))) return ERROR_DUPLICATE_NAME;
        APIRET rc = names::Create(kKind, pszName, sizeof(SharedSem),
                                  [&](void* base) {
                                      auto* s = static_cast<SharedSem*>(base);
                                      InitShared(s, type);
                                      init(s);
                                  },
                                  sem->named);
        if (rc == ERROR_ALREADY_EXISTS) return ERROR_DUPLICATE_NAME;
        if (rc != NO_ERROR) return rc;
        sem->s = static_cast<SharedSem*>(sem->named->Base());
        sem->name = pszName;
        *ph = Handles().Add(sem);
        idx.handles[Key(pszName)] = *ph;
        return NO_ERROR;
    }
    sem->local.reset(new SharedSem);
    sem->s = sem->local.get();
    InitShared(sem->s, type);
    init(sem->s);
    *ph = Handles().Add(sem);
    return NO_ERROR;
}

APIRET OpenSem(Type type, PCSZ pszName, ULONG* ph) {
    if (!ph) return ERROR_INVALID_PARAMETER;
    if (!pszName || !*pszName) {  // open by handle: one more open of this process's handle
        auto sem = Find(*ph, type);
        if (!sem) return ERROR_INVALID_HANDLE;
        kv::shared::Lock lock(sem->s->mutex);
        if (sem->opens >= kMaxCount) return ERROR_TOO_MANY_OPENS;
        ++sem->opens;
        return NO_ERROR;
    }
    if (!names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    NameIndex& idx = Index();
    std::lock_guard lock(idx.mutex);
    if (auto it = idx.handles.find(Key(pszName)); it != idx.handles.end()) {
        auto sem = Find(it->second, type);
        if (!sem) return ERROR_SEM_NOT_FOUND;  // a semaphore of the other kind has that name
        kv::shared::Lock semLock(sem->s->mutex);
        if (sem->opens >= kMaxCount) return ERROR_TOO_MANY_OPENS;
        ++sem->opens;
        *ph = it->second;
        return NO_ERROR;
    }
    auto sem = std::make_shared<Sem>();
    sem->type = type;
    APIRET rc = names::Open(kKind, pszName, sem->named);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SEM_NOT_FOUND;
    if (rc != NO_ERROR) return rc;
    auto* s = static_cast<SharedSem*>(sem->named->Base());
    if (sem->named->Size() < sizeof(SharedSem) || s->magic != kMagic) return ERROR_SEM_NOT_FOUND;
    if (s->type != type) return ERROR_SEM_NOT_FOUND;
    sem->s = s;
    sem->name = pszName;
    *ph = Handles().Add(sem);
    idx.handles[Key(pszName)] = *ph;
    return NO_ERROR;
}

// Closes one open of a handle; busy() (shared mutex held) refuses it.
template <typename Busy>
APIRET CloseSem(Type type, ULONG h, Busy busy) {
    auto sem = Find(h, type);
    if (!sem) return ERROR_INVALID_HANDLE;
    NameIndex& idx = Index();
    std::lock_guard lock(idx.mutex);
    {
        kv::shared::Lock semLock(sem->s->mutex);
        if (busy(*sem)) return ERROR_SEM_BUSY;
        if (--sem->opens > 0) return NO_ERROR;
    }
    Handles().Remove(h);
    if (!sem->name.empty()) idx.handles.erase(Key(sem->name));
    return NO_ERROR;
}

struct Me {
    std::int32_t pid;
    TID tid;
};

Me Self() {
    return {static_cast<std::int32_t>(getpid()), kv::thread::CurrentTid()};
}

// The owner has ended: gone, a zombie its parent has not reaped yet, or its
// id is another process's by now.
bool OwnerGone(const SharedSem* s) {
    return s->ownerPid != 0 && s->ownerPid != getpid() &&
           !kv::process::Alive(kv::process::Mark{s->ownerPid, s->ownerStarted});
}

// The process-wide critical section.
std::recursive_mutex& CritSec() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
thread_local ULONG t_critDepth = 0;

}  // namespace
}  // namespace kv::sem

using namespace kv::sem;

extern "C" {

APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState) {
    KV_TRACE(Sem, "DosCreateEventSem(%s, %p, 0x%x, %u)", pszName ? pszName : "NULL", static_cast<void*>(phev),
             flAttr, fState);
    if (APIRET rc; kv::fault::Hit("DosCreateEventSem", pszName ? pszName : "", rc)) return rc;
    APIRET rc = CreateSem(Type::Event, pszName, flAttr, phev, [&](SharedSem* s) { s->postCount = fState ? 1 : 0; });
    KV_TRACE(Sem, "DosCreateEventSem: rc %u hev %u", rc, rc == NO_ERROR ? *phev : 0u);
    return rc;
}

APIRET APIENTRY DosOpenEventSem(PCSZ pszName, PHEV phev) {
    KV_TRACE(Sem, "DosOpenEventSem(%s, %u)", pszName ? pszName : "NULL", phev ? *phev : 0u);
    if (APIRET rc; kv::fault::Hit("DosOpenEventSem", pszName ? pszName : "", rc)) return rc;
    return OpenSem(Type::Event, pszName, phev);
}

APIRET APIENTRY DosCloseEventSem(HEV hev) {
    KV_TRACE(Sem, "DosCloseEventSem(%u)", hev);
    return CloseSem(Type::Event, hev, [](const Sem& sem) { return sem.localWaiters > 0 && sem.opens == 1; });
}

APIRET APIENTRY DosPostEventSem(HEV hev) {
    KV_TRACE(Sem, "DosPostEventSem(%u)", hev);
    auto sem = Find(hev, Type::Event);
    if (!sem) return ERROR_INVALID_HANDLE;
    SharedSem* s = sem->s;
    kv::shared::Lock lock(s->mutex);
    if (s->postCount >= kMaxCount) return ERROR_TOO_MANY_POSTS;
    bool wasPosted = s->postCount > 0;
    ++s->postCount;
    ++s->generation;
    pthread_cond_broadcast(&s->cond);
    return wasPosted ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt) {
    KV_TRACE(Sem, "DosResetEventSem(%u, %p)", hev, static_cast<void*>(pulPostCt));
    auto sem = Find(hev, Type::Event);
    if (!sem) return ERROR_INVALID_HANDLE;
    if (!pulPostCt) return ERROR_INVALID_PARAMETER;
    SharedSem* s = sem->s;
    kv::shared::Lock lock(s->mutex);
    *pulPostCt = s->postCount;
    if (s->postCount == 0) return ERROR_ALREADY_RESET;
    s->postCount = 0;
    return NO_ERROR;
}

APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout) {
    KV_TRACE(Sem, "DosWaitEventSem(%u, %d)", hev, static_cast<int>(ulTimeout));
    auto sem = Find(hev, Type::Event);
    if (!sem) return ERROR_INVALID_HANDLE;
    SharedSem* s = sem->s;
    std::uint64_t deadline = DeadlineOf(ulTimeout);
    bool timed = ulTimeout != SEM_INDEFINITE_WAIT && ulTimeout != SEM_IMMEDIATE_RETURN;
    ClockWake wake(s, timed);
    kv::shared::Lock lock(s->mutex);
    std::uint32_t generation = s->generation;
    ++sem->localWaiters;
    APIRET rc = WaitFor(s, ulTimeout, deadline, 0, [&] { return s->postCount > 0 || s->generation != generation; });
    --sem->localWaiters;
    return rc;
}

APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt) {
    KV_TRACE(Sem, "DosQueryEventSem(%u, %p)", hev, static_cast<void*>(pulPostCt));
    auto sem = Find(hev, Type::Event);
    if (!sem) return ERROR_INVALID_HANDLE;
    if (!pulPostCt) return ERROR_INVALID_PARAMETER;
    kv::shared::Lock lock(sem->s->mutex);
    *pulPostCt = sem->s->postCount;
    return NO_ERROR;
}

APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState) {
    KV_TRACE(Sem, "DosCreateMutexSem(%s, %p, 0x%x, %u)", pszName ? pszName : "NULL", static_cast<void*>(phmtx),
             flAttr, fState);
    if (APIRET rc; kv::fault::Hit("DosCreateMutexSem", pszName ? pszName : "", rc)) return rc;
    Me me = Self();
    return CreateSem(Type::Mutex, pszName, flAttr, phmtx, [&](SharedSem* s) {
        if (fState) {
            s->ownerPid = me.pid;
            s->ownerTid = me.tid;
            s->ownerStarted = kv::process::This().started;
            s->requests = 1;
        }
    });
}

APIRET APIENTRY DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) {
    KV_TRACE(Sem, "DosOpenMutexSem(%s, %u)", pszName ? pszName : "NULL", phmtx ? *phmtx : 0u);
    if (APIRET rc; kv::fault::Hit("DosOpenMutexSem", pszName ? pszName : "", rc)) return rc;
    return OpenSem(Type::Mutex, pszName, phmtx);
}

APIRET APIENTRY DosCloseMutexSem(HMTX hmtx) {
    KV_TRACE(Sem, "DosCloseMutexSem(%u)", hmtx);
    std::int32_t pid = getpid();
    return CloseSem(Type::Mutex, hmtx, [&](const Sem& sem) {
        return sem.opens == 1 && (sem.localWaiters > 0 || sem.s->ownerPid == pid);
    });
}

APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
    KV_TRACE(Sem, "DosRequestMutexSem(%u, %d)", hmtx, static_cast<int>(ulTimeout));
    auto sem = Find(hmtx, Type::Mutex);
    if (!sem) return ERROR_INVALID_HANDLE;
    SharedSem* s = sem->s;
    Me me = Self();
    std::uint64_t deadline = DeadlineOf(ulTimeout);
    bool timed = ulTimeout != SEM_INDEFINITE_WAIT && ulTimeout != SEM_IMMEDIATE_RETURN;
    ClockWake wake(s, timed);
    kv::shared::Lock lock(s->mutex);
    if (s->ownerPid == me.pid && s->ownerTid == me.tid) {
        if (s->requests >= kMaxCount) return ERROR_TOO_MANY_SEM_REQUESTS;
        ++s->requests;
        return NO_ERROR;
    }
    bool ownerDied = false;
    ++sem->localWaiters;
    APIRET rc = WaitFor(s, ulTimeout, deadline, sem->named ? kOwnerCheckMs : 0, [&] {
        if (OwnerGone(s)) ownerDied = true;
        return s->ownerPid == 0 || ownerDied;
    });
    --sem->localWaiters;
    if (rc != NO_ERROR) return rc;
    s->ownerPid = me.pid;
    s->ownerTid = me.tid;
    s->ownerStarted = kv::process::This().started;
    s->requests = 1;
    return ownerDied ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}

APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx) {
    KV_TRACE(Sem, "DosReleaseMutexSem(%u)", hmtx);
    auto sem = Find(hmtx, Type::Mutex);
    if (!sem) return ERROR_INVALID_HANDLE;
    SharedSem* s = sem->s;
    Me me = Self();
    kv::shared::Lock lock(s->mutex);
    if (s->ownerPid != me.pid || s->ownerTid != me.tid) return ERROR_NOT_OWNER;
    if (--s->requests == 0) {
        s->ownerPid = 0;
        s->ownerTid = 0;
        pthread_cond_broadcast(&s->cond);
    }
    return NO_ERROR;
}

APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount) {
    KV_TRACE(Sem, "DosQueryMutexSem(%u)", hmtx);
    auto sem = Find(hmtx, Type::Mutex);
    if (!sem) return ERROR_INVALID_HANDLE;
    if (!ppid || !ptid || !pulCount) return ERROR_INVALID_PARAMETER;
    kv::shared::Lock lock(sem->s->mutex);
    *ppid = static_cast<PID>(sem->s->ownerPid);
    *ptid = sem->s->ownerTid;
    *pulCount = sem->s->requests;
    return NO_ERROR;
}

APIRET APIENTRY DosEnterCritSec(void) {
    KV_TRACE(Sem, "DosEnterCritSec() depth %u", t_critDepth);
    if (t_critDepth >= kMaxCount) return ERROR_CRITSEC_OVERFLOW;
    CritSec().lock();
    ++t_critDepth;
    return NO_ERROR;
}

APIRET APIENTRY DosExitCritSec(void) {
    KV_TRACE(Sem, "DosExitCritSec() depth %u", t_critDepth);
    if (t_critDepth == 0) return ERROR_CRITSEC_UNDERFLOW;
    --t_critDepth;
    CritSec().unlock();
    return NO_ERROR;
}

}  // extern "C"
