// Queues of the machine (\QUEUES\name). A queue is a named object: a
// process-shared robust mutex, a condition and a table of fixed element
// records. The creating process owns it and alone takes elements out; every
// other process of the machine opens it by name and writes.
//
// An element's address is passed as it is, unless it lies in a giveable
// block of the writer: then the element carries the block's identity, and
// reading the element in the owner maps the block there (it must have been
// given to the owner). Purging or closing the queue gives up such gifts, so
// the blocks of elements nobody reads are not kept.
//
// The owner's last close removes the name, so that a new queue of that name
// can be made at once. A writer keeps the last few queues it closed mapped
// for its next DosOpenQueue of the same name (a trace line opens and closes
// its queue each time); such a queue, once its owner closed it or ended,
// holds its old name for nothing, and a new owner takes the name over.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/shared_lock.h"
#include "internal/givemem.h"
#include "internal/handles.h"
#include "internal/names.h"
#include "internal/process_mark.h"
#include "internal/queue_ring.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosqueue.h"
#include "os2/errors.h"

namespace kv::queue {

bool ValidRing(const Ring& r) {
    return r.magic == kRingMagic && r.slots == kSlots && r.order <= QUE_PRIORITY && r.ownerPid >= 0;
}

bool ValidSlot(const Slot& s) {
    if (s.used != 1 || s.code == 0 || s.priority > kMaxPriority) return false;
    if (s.writerPid <= 0 || s.writerPid > 0x7FFFFFFF) return false;
    if (s.blockPid == 0) return s.blockStarted == 0 && s.blockSerial == 0 && s.blockOffset == 0;
    return s.blockPid > 0 && s.blockSerial != 0;
}

namespace {

// True when a comes out of the queue before b. Codes grow with each write
// and wrap; counted back from the next code they fall in one order,
// whatever another process wrote into the table.
bool Before(const Ring& r, const Slot& a, const Slot& b) {
    if (r.order == QUE_PRIORITY && a.priority != b.priority) return a.priority > b.priority;
    std::uint32_t ageA = r.nextCode - a.code, ageB = r.nextCode - b.code;  // larger: older
    if (ageA == ageB) return false;
    return r.order == QUE_LIFO ? ageA < ageB : ageA > ageB;
}

}  // namespace

int FindCode(const Ring& r, std::uint32_t code) {
    if (code == 0) return -1;
    for (std::uint32_t i = 0; i < kSlots; ++i)
        if (r.slot[i].code == code && ValidSlot(r.slot[i])) return static_cast<int>(i);
    return -1;
}

namespace {

// An element is handed out when its slot is valid and no slot before it
// has its code: a code another process wrote twice names one element. Found
// for the whole table at once, as a full table is read element by element.
std::bitset<kSlots> UsableSlots(const Ring& r) {
    std::array<std::pair<std::uint32_t, std::uint32_t>, kSlots> byCode;  // (code, index) of valid slots
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < kSlots; ++i)
        if (ValidSlot(r.slot[i])) byCode[n++] = {r.slot[i].code, i};
    std::sort(byCode.begin(), byCode.begin() + static_cast<std::ptrdiff_t>(n));
    std::bitset<kSlots> usable;
    for (std::size_t k = 0; k < n; ++k)
        if (k == 0 || byCode[k].first != byCode[k - 1].first) usable.set(byCode[k].second);
    return usable;
}

}  // namespace

int Pick(const Ring& r, std::uint32_t after) {
    const Slot* from = nullptr;
    if (after != 0) {
        int at = FindCode(r, after);
        if (at < 0) return -1;
        from = &r.slot[at];
    }
    std::bitset<kSlots> usable = UsableSlots(r);
    int best = -1;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        const Slot& s = r.slot[i];
        if (!usable[i] || (from && !Before(r, *from, s))) continue;
        if (best < 0 || Before(r, s, r.slot[best])) best = static_cast<int>(i);
    }
    return best;
}

namespace {

constexpr const char* kPrefix = "\\QUEUES\\";
constexpr const char* kKind = "que";

struct SharedQueue {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    Ring ring;
};

struct Queue {
    std::shared_ptr<names::Object> named;
    SharedQueue* q = nullptr;
    std::string hostName;
};

HandleTable<Queue>& Handles() {
    static auto* t = new HandleTable<Queue>(1);
    return *t;
}

void InitShared(SharedQueue* s, ULONG order) {
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    kv::shared::InitMutex(s->mutex);
    kv::shared::InitCondition(s->cond);
    const process::Mark& me = process::This();
    s->ring.order = order;
    s->ring.ownerPid = me.pid;
    s->ring.ownerStarted = me.started;
    s->ring.nextCode = 1;
    s->ring.slots = kSlots;
    s->ring.magic = kRingMagic;
}

bool IsOwner(const Ring& r) {
    const process::Mark& me = process::This();
    return r.ownerPid == me.pid && r.ownerStarted == me.started;
}

// The queue is there to be written to: not closed by its owner, the owner alive.
bool Open(const Ring& r) { return r.ownerPid != 0 && process::Alive(process::Mark{r.ownerPid, r.ownerStarted}); }

// A queue held only by writers' caches: its owner closed it or ended.
bool StaleQueue(const void* base, std::size_t size) {
    if (size < sizeof(SharedQueue)) return false;
    const Ring& r = static_cast<const SharedQueue*>(base)->ring;
    return r.magic == kRingMagic && !Open(r);
}

// Queues this process wrote to and closed, kept for its next open.
class Closed {
public:
    std::shared_ptr<Queue> Take(const std::string& hostName) {
        std::lock_guard lock(mutex_);
        for (auto& kept : kept_)
            if (kept && kept->hostName == hostName) return std::move(kept);
        return nullptr;
    }
    // The queue that made room is handed back, to be let go of after the lock.
    std::shared_ptr<Queue> Keep(std::shared_ptr<Queue> queue) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Queue>& at = kept_[next_++ % kept_.size()];
        std::swap(at, queue);
        return queue;
    }

private:
    std::mutex mutex_;
    std::array<std::shared_ptr<Queue>, 4> kept_;
    std::size_t next_ = 0;
};

Closed& ClosedQueues() {
    static auto* c = new Closed;
    return *c;
}

std::string HostName(PCSZ pszName) { return machine::ObjectName(kKind, pszName); }

// A queue of that name this process closed and that its owner still has
// open; nullptr when there is none.
std::shared_ptr<Queue> Reopen(const std::string& hostName, PID& owner) {
    auto queue = ClosedQueues().Take(hostName);
    if (!queue) return nullptr;
    kv::shared::Lock lock(queue->q->mutex);
    const Ring& r = queue->q->ring;
    if (!ValidRing(r) || r.ownerPid > 0x7FFFFFFF || !Open(r)) return nullptr;
    owner = static_cast<PID>(r.ownerPid);
    return queue;
}

bool FromThisProcess(const Slot& s) {
    const process::Mark& me = process::This();
    return s.blockPid == me.pid && s.blockStarted == me.started;
}

mem::BlockId BlockOf(const Slot& s) { return mem::BlockId{s.blockPid, s.blockStarted, s.blockSerial}; }

// Frees the slots that hold no valid element (written wrongly or left
// half-written by a process that died); the shared mutex is held. The
// blocks they name are given up after the lock.
void Scrub(Ring& r, std::vector<mem::BlockId>& blocks) {
    std::bitset<kSlots> usable = UsableSlots(r);
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        Slot& s = r.slot[i];
        if (s.used == 0 || usable[i]) continue;
        KV_TRACE(Queue, "queue: slot %u holds no valid element, dropped", i);
        if (s.blockPid > 0 && !FromThisProcess(s)) blocks.push_back(BlockOf(s));
        std::memset(static_cast<void*>(&s), 0, sizeof s);
    }
}

// Empties the queue; the gifts of its elements are given up after the lock.
std::vector<mem::BlockId> TakeAllOut(Ring& r) {
    std::vector<mem::BlockId> blocks;
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        Slot& s = r.slot[i];
        if (ValidSlot(s) && s.blockPid != 0 && !FromThisProcess(s)) blocks.push_back(BlockOf(s));
        std::memset(static_cast<void*>(&s), 0, sizeof s);
    }
    return blocks;
}

// True when another handle of this process has the same queue open.
bool OpenElsewhere(const std::shared_ptr<Queue>& queue) {
    bool found = false;
    Handles().ForEach([&](ULONG, const std::shared_ptr<Queue>& other) { found = found || other->q == queue->q; });
    return found;
}

void DropGifts(const std::vector<mem::BlockId>& blocks) {
    for (const auto& id : blocks) mem::DropGift(id);
}

APIRET NotOwnerRead(const char* entry, const std::shared_ptr<Queue>& queue, HEV hsem) {
    if (!queue) return ERROR_QUE_INVALID_HANDLE;
    if (!ValidRing(queue->q->ring)) return ERROR_QUE_INVALID_HANDLE;
    if (!IsOwner(queue->q->ring)) return ERROR_QUE_PROC_NOT_OWNED;
    if (hsem != 0) {
        KV_TRACE(Queue, "%s: a semaphore for a queue without waiting is not done", entry);
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return NO_ERROR;
}

struct Found {
    Slot slot{};
    std::vector<mem::BlockId> dropped;  // blocks of damaged elements
};

// Finds the element (by code, or the next after `after`), waiting for one
// when asked; takes it out when remove is set.
APIRET Find(SharedQueue* s, bool byCode, std::uint32_t code, bool wait, bool remove, Found& out) {
    kv::shared::Lock lock(s->mutex);
    Ring& r = s->ring;
    if (remove) Scrub(r, out.dropped);
    for (;;) {
        int at = byCode ? FindCode(r, code) : Pick(r, code);
        if (at >= 0) {
            out.slot = r.slot[at];
            if (remove) std::memset(static_cast<void*>(&r.slot[at]), 0, sizeof r.slot[at]);
            return NO_ERROR;
        }
        if (byCode || (code != 0 && FindCode(r, code) < 0)) return ERROR_QUE_ELEMENT_NOT_EXIST;
        if (!wait) return ERROR_QUE_EMPTY;
        if (pthread_cond_wait(&s->cond, &s->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
        if (!ValidRing(r) || r.ownerPid == 0) return ERROR_QUE_INVALID_HANDLE;
    }
}

void Report(const Slot& slot, PREQUESTDATA pRequest, PULONG pcbData, PBYTE pbPriority) {
    pRequest->pid = static_cast<PID>(slot.writerPid);
    pRequest->ulData = slot.request;
    *pcbData = slot.length;
    if (pbPriority) *pbPriority = static_cast<BYTE>(slot.priority);
}

// The element's address in this process: mapped here for a block given by
// another process.
APIRET AddressOf(const Slot& slot, PVOID& pb) {
    pb = nullptr;
    if (slot.blockPid == 0 || FromThisProcess(slot)) {
        pb = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(slot.address));
        return NO_ERROR;
    }
    return mem::TakeGiven(BlockOf(slot), slot.blockOffset, pb);
}

}  // namespace
}  // namespace kv::queue

using namespace kv::queue;

extern "C" {

APIRET APIENTRY DosCreateQueue(PHQUEUE phq, ULONG ulPriority, PCSZ pszName) {
    KV_TRACE(Queue, "DosCreateQueue(%p, 0x%x, %s)", static_cast<void*>(phq), ulPriority, pszName ? pszName : "NULL");
    if (APIRET rc; kv::fault::Hit("DosCreateQueue", pszName ? pszName : "", rc)) return rc;
    if (!phq) return ERROR_INVALID_PARAMETER;
    ULONG order = ulPriority & ~static_cast<ULONG>(QUE_CONVERT_ADDRESS);
    if (order > QUE_PRIORITY) return ERROR_INVALID_PARAMETER;
    if (!pszName || !kv::names::Valid(pszName, kPrefix)) return ERROR_QUE_INVALID_NAME;
    auto queue = std::make_shared<Queue>();
    queue->hostName = HostName(pszName);
    ClosedQueues().Take(queue->hostName);  // a queue of that name written to before is not this one
    APIRET rc = kv::names::Create(kKind, pszName, sizeof(SharedQueue),
                                  [&](void* base) { InitShared(static_cast<SharedQueue*>(base), order); },
                                  queue->named, StaleQueue);
    if (rc != NO_ERROR) {
        KV_TRACE(Queue, "DosCreateQueue: rc %u", rc);
        if (rc == ERROR_ALREADY_EXISTS) return ERROR_QUE_DUPLICATE;
        return rc == ERROR_NOT_ENOUGH_MEMORY ? ERROR_QUE_NO_MEMORY : rc;
    }
    queue->q = static_cast<SharedQueue*>(queue->named->Base());
    *phq = Handles().Add(queue);
    return NO_ERROR;
}

APIRET APIENTRY DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName) {
    KV_TRACE(Queue, "DosOpenQueue(%p, %p, %s)", static_cast<void*>(ppid), static_cast<void*>(phq),
             pszName ? pszName : "NULL");
    if (APIRET rc; kv::fault::Hit("DosOpenQueue", pszName ? pszName : "", rc)) return rc;
    if (!ppid || !phq) return ERROR_INVALID_PARAMETER;
    if (!pszName || !kv::names::Valid(pszName, kPrefix)) return ERROR_QUE_INVALID_NAME;
    std::string hostName = HostName(pszName);
    PID kept = 0;
    if (auto queue = Reopen(hostName, kept)) {
        *phq = Handles().Add(queue);
        *ppid = kept;
        return NO_ERROR;
    }
    auto queue = std::make_shared<Queue>();
    queue->hostName = hostName;
    APIRET rc = kv::names::Open(kKind, pszName, queue->named);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_QUE_NAME_NOT_EXIST;
    if (rc != NO_ERROR) return rc;
    if (queue->named->Size() < sizeof(SharedQueue)) return ERROR_INVALID_DATA;
    queue->q = static_cast<SharedQueue*>(queue->named->Base());
    PID owner = 0;
    {
        kv::shared::Lock lock(queue->q->mutex);
        const Ring& r = queue->q->ring;
        if (!ValidRing(r) || r.ownerPid > 0x7FFFFFFF) return ERROR_INVALID_DATA;
        if (!Open(r)) return ERROR_QUE_NAME_NOT_EXIST;
        owner = static_cast<PID>(r.ownerPid);
    }
    *phq = Handles().Add(queue);
    *ppid = owner;
    return NO_ERROR;
}

APIRET APIENTRY DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
    KV_TRACE(Queue, "DosWriteQueue(%u, %u, %u, %p, %u)", hq, ulRequest, cbData, pbData, ulPriority);
    if (APIRET rc; kv::fault::Hit("DosWriteQueue", "", rc)) return rc;
    auto queue = Handles().Get(hq);
    if (!queue) return ERROR_QUE_INVALID_HANDLE;
    if (ulPriority > kMaxPriority) return ERROR_QUE_INVALID_PRIORITY;
    Slot slot{};
    slot.used = 1;
    slot.request = ulRequest;
    slot.length = cbData;
    slot.address = reinterpret_cast<std::uintptr_t>(pbData);
    slot.writerPid = kv::process::This().pid;
    slot.writerStarted = kv::process::This().started;
    slot.priority = ulPriority;
    kv::mem::BlockId id;
    ULONG offset = 0;
    if (pbData && kv::mem::FindGiveable(pbData, id, offset)) {
        slot.blockPid = id.pid;
        slot.blockStarted = id.started;
        slot.blockSerial = id.serial;
        slot.blockOffset = offset;
    }
    {
        kv::shared::Lock lock(queue->q->mutex);
        Ring& r = queue->q->ring;
        if (!ValidRing(r) || !Open(r)) return ERROR_QUE_INVALID_HANDLE;
        int free = -1;
        for (std::uint32_t i = 0; i < kSlots && free < 0; ++i)
            if (r.slot[i].used == 0) free = static_cast<int>(i);
        if (free < 0) return ERROR_QUE_NO_MEMORY;
        slot.code = r.nextCode++;
        if (r.nextCode == 0) r.nextCode = 1;
        r.slot[free] = slot;
        pthread_cond_broadcast(&queue->q->cond);
    }
    kv::fault::CrashPoint("DosWriteQueue.Written");
    return NO_ERROR;
}

APIRET APIENTRY DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG ulElement,
                             BOOL32 fWait, PBYTE pbPriority, HEV hsem) {
    KV_TRACE(Queue, "DosReadQueue(%u, %p, %p, %p, %u, %u, %p, %u)", hq, static_cast<void*>(pRequest),
             static_cast<void*>(pcbData), static_cast<void*>(ppbuf), ulElement, fWait,
             static_cast<void*>(pbPriority), hsem);
    if (APIRET rc; kv::fault::Hit("DosReadQueue", "", rc)) return rc;
    if (!pRequest || !pcbData || !ppbuf) return ERROR_INVALID_PARAMETER;
    if (fWait != DCWW_WAIT && fWait != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
    auto queue = Handles().Get(hq);
    if (APIRET rc = NotOwnerRead("DosReadQueue", queue, hsem); rc != NO_ERROR) return rc;
    Found found;
    APIRET foundRc = Find(queue->q, ulElement != 0, ulElement, fWait == DCWW_WAIT, true, found);
    DropGifts(found.dropped);
    if (foundRc != NO_ERROR) return foundRc;
    Report(found.slot, pRequest, pcbData, pbPriority);
    kv::fault::CrashPoint("DosReadQueue.Taken");
    APIRET rc = AddressOf(found.slot, *ppbuf);
    if (rc != NO_ERROR) KV_TRACE(Queue, "DosReadQueue: the element's block cannot be mapped here: rc %u", rc);
    kv::fault::CrashPoint("DosReadQueue.Mapped");
    return rc;
}

APIRET APIENTRY DosPeekQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, PULONG pulElement,
                             BOOL32 fWait, PBYTE pbPriority, HEV hsem) {
    KV_TRACE(Queue, "DosPeekQueue(%u, %p, %p, %p, %u, %u, %p, %u)", hq, static_cast<void*>(pRequest),
             static_cast<void*>(pcbData), static_cast<void*>(ppbuf), pulElement ? *pulElement : 0u, fWait,
             static_cast<void*>(pbPriority), hsem);
    if (APIRET rc; kv::fault::Hit("DosPeekQueue", "", rc)) return rc;
    if (!pRequest || !pcbData || !ppbuf || !pulElement) return ERROR_INVALID_PARAMETER;
    if (fWait != DCWW_WAIT && fWait != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
    auto queue = Handles().Get(hq);
    if (APIRET rc = NotOwnerRead("DosPeekQueue", queue, hsem); rc != NO_ERROR) return rc;
    Found found;
    if (APIRET rc = Find(queue->q, false, *pulElement, fWait == DCWW_WAIT, false, found); rc != NO_ERROR)
        return rc;
    Report(found.slot, pRequest, pcbData, pbPriority);
    // A block given by another process is mapped only when the element is read.
    bool given = found.slot.blockPid != 0 && !FromThisProcess(found.slot);
    *ppbuf = given ? nullptr : reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(found.slot.address));
    *pulElement = found.slot.code;
    return NO_ERROR;
}

APIRET APIENTRY DosQueryQueue(HQUEUE hq, PULONG pcbEntries) {
    KV_TRACE(Queue, "DosQueryQueue(%u, %p)", hq, static_cast<void*>(pcbEntries));
    if (APIRET rc; kv::fault::Hit("DosQueryQueue", "", rc)) return rc;
    if (!pcbEntries) return ERROR_INVALID_PARAMETER;
    auto queue = Handles().Get(hq);
    if (!queue) return ERROR_QUE_INVALID_HANDLE;
    kv::shared::Lock lock(queue->q->mutex);
    const Ring& r = queue->q->ring;
    if (!ValidRing(r) || r.ownerPid == 0) return ERROR_QUE_INVALID_HANDLE;
    ULONG n = 0;
    for (std::uint32_t i = 0; i < kSlots; ++i)
        if (ValidSlot(r.slot[i])) ++n;
    *pcbEntries = n;
    return NO_ERROR;
}

APIRET APIENTRY DosPurgeQueue(HQUEUE hq) {
    KV_TRACE(Queue, "DosPurgeQueue(%u)", hq);
    if (APIRET rc; kv::fault::Hit("DosPurgeQueue", "", rc)) return rc;
    auto queue = Handles().Get(hq);
    if (APIRET rc = NotOwnerRead("DosPurgeQueue", queue, 0); rc != NO_ERROR) return rc;
    std::vector<kv::mem::BlockId> blocks;
    {
        kv::shared::Lock lock(queue->q->mutex);
        blocks = TakeAllOut(queue->q->ring);
    }
    DropGifts(blocks);
    return NO_ERROR;
}

APIRET APIENTRY DosCloseQueue(HQUEUE hq) {
    KV_TRACE(Queue, "DosCloseQueue(%u)", hq);
    if (APIRET rc; kv::fault::Hit("DosCloseQueue", "", rc)) return rc;
    auto queue = Handles().Remove(hq);
    if (!queue) return ERROR_QUE_INVALID_HANDLE;
    std::vector<kv::mem::BlockId> blocks;
    bool last = !OpenElsewhere(queue);
    bool ended = false, keep = false;
    {
        // The owner's last close ends the queue: writers that still have it
        // open are refused from now on, and waiting readers wake up.
        kv::shared::Lock lock(queue->q->mutex);
        Ring& r = queue->q->ring;
        if (last && ValidRing(r) && IsOwner(r)) {
            blocks = TakeAllOut(r);
            r.ownerPid = 0;
            r.ownerStarted = 0;
            pthread_cond_broadcast(&queue->q->cond);
            ended = true;
        } else if (last && ValidRing(r) && Open(r)) {
            keep = true;
        }
    }
    if (ended) queue->named->Unname();
    DropGifts(blocks);
    if (keep) ClosedQueues().Keep(std::move(queue));
    return NO_ERROR;
}

}  // extern "C"
