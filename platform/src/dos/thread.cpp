// Threads: DosCreateThread, DosWaitThread, DosExit and the thread numbers.
#include "kv/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

namespace kv::thread {
namespace {

// Host threads get at least this much stack: the platform's own calls need
// more than the 16 KB that programs of the system ask for.
constexpr size_t kMinStack = 1024 * 1024;

// Shared between the table and the running thread, so either side may drop it first. The number is
// set before the record is published; ended is read and written under Threads::mutex.
struct ThreadRecord {
    TID tid = 0;
    bool ended = false;
};

struct Threads {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<TID, std::shared_ptr<ThreadRecord>> created;  // started and not yet waited for
    // Number 1 belongs to the process's first thread, see CurrentTid.
    TID next = 2;
};

Threads& T() {
    static Threads* t = new Threads;  // never destroyed: threads may end during exit
    return *t;
}

// 0 means that this thread has not been given a number yet.
thread_local TID t_tid = 0;

TID NextTid() {
    Threads& t = T();
    std::lock_guard lock(t.mutex);
    return t.next++;
}

// Marks the thread as ended when its function returns or DosExit unwinds it.
struct EndGuard {
    std::shared_ptr<ThreadRecord> record;
    ~EndGuard() {
        Threads& t = T();
        std::lock_guard lock(t.mutex);
        record->ended = true;
        // Wakes all waiters, because each may be waiting for a different thread; those not
        // concerned go back to sleep.
        t.ended.notify_all();
    }
};

// Allocated by DosCreateThread and owned by ThreadMain once the thread has started.
struct StartInfo {
    PFNTHREAD fn;
    ULONG param;
    std::shared_ptr<ThreadRecord> record;
};

void* ThreadMain(void* arg) {
    std::unique_ptr<StartInfo> start(static_cast<StartInfo*>(arg));
    t_tid = start->record->tid;
    // Declared before fn runs, so the end is recorded on a plain return as well as on
    // pthread_exit.
    EndGuard guard{start->record};
    PFNTHREAD fn = start->fn;
    ULONG param = start->param;
    // Everything needed has been copied out, so the block is freed now and not held for as long as
    // fn runs.
    start.reset();
    fn(param);
    return nullptr;
}

// The first ended thread of the given number (0: any), or null.
std::shared_ptr<ThreadRecord> FindEnded(Threads& t, TID tid) {
    // The caller must hold t.mutex. The map is ordered by number, so for tid 0 the lowest ended
    // one wins: with 2 running and 3 and 5 ended, the result is 3.
    for (auto& [id, rec] : t.created)
        if ((tid == 0 || id == tid) && rec->ended) return rec;
    return nullptr;
}

}  // namespace

TID CurrentTid() {
    // On Linux the first thread's id equals the process id. A thread not started by
    // DosCreateThread takes a number on its first call here, but has no entry in created, so
    // DosWaitThread cannot wait for it.
    if (t_tid == 0) t_tid = gettid() == getpid() ? 1 : NextTid();
    return t_tid;
}

}  // namespace kv::thread

extern "C" {

APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack) {
    KV_TRACE(Thread, "DosCreateThread(%p, %p, 0x%x, 0x%x, %u)", static_cast<void*>(ptid),
             reinterpret_cast<void*>(pfn), param, flag, cbStack);
    if (APIRET rc; kv::fault::Hit("DosCreateThread", "", rc)) return rc;
    using namespace kv::thread;
    if (!ptid || !pfn) return ERROR_INVALID_PARAMETER;
    if (flag & ~static_cast<ULONG>(CREATE_SUSPENDED | STACK_COMMITTED)) return ERROR_INVALID_PARAMETER;
    if (flag & CREATE_SUSPENDED) {
        kv::trace::NotImplemented("DosCreateThread(CREATE_SUSPENDED)");
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    auto record = std::make_shared<ThreadRecord>();
    record->tid = NextTid();
    Threads& t = T();
    {
        // Entered before the thread starts, so even one that ends immediately can be found by
        // DosWaitThread.
        std::lock_guard lock(t.mutex);
        t.created.emplace(record->tid, record);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the host thread; DosWaitThread relies on the record alone.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<size_t>(cbStack, kMinStack));
    auto* start = new StartInfo{pfn, param, record};
    *ptid = record->tid;
    pthread_t handle;
    // The number is stored through ptid before this call, so the new thread can already read it
    // there.
    int err = pthread_create(&handle, &attr, ThreadMain, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // ThreadMain never ran, so the start block still belongs to this function, and the entry
        // must go or a waiter would sleep on a thread that does not exist.
        delete start;
        std::lock_guard lock(t.mutex);
        t.created.erase(record->tid);
        *ptid = 0;
        KV_TRACE(Thread, "DosCreateThread: pthread_create failed, errno %d", err);
        return ERROR_MAX_THRDS_REACHED;
    }
    KV_TRACE(Thread, "DosCreateThread: thread %u", record->tid);
    return NO_ERROR;
}

APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option) {
    KV_TRACE(Thread, "DosWaitThread(%u, %u)", ptid ? *ptid : 0u, option);
    using namespace kv::thread;
    if (!ptid) return ERROR_INVALID_PARAMETER;
    if (option != DCWW_WAIT && option != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
    TID wanted = *ptid;
    TID self = CurrentTid();
    // A thread waiting for itself would never wake.
    if (wanted == self) return ERROR_INVALID_THREADID;
    Threads& t = T();
    std::unique_lock lock(t.mutex);
    // Everything is checked again after each wake-up, since another waiter may have taken the
    // record meanwhile; the number is then unknown and the call fails.
    for (;;) {
        bool any = wanted == 0 ? std::any_of(t.created.begin(), t.created.end(),
                                             [&](auto& e) { return e.first != self; })
                               : t.created.count(wanted) != 0;
        if (!any) return ERROR_INVALID_THREADID;
        if (auto rec = FindEnded(t, wanted)) {
            // Removing the entry means each ended thread is reported to one waiter only. rec keeps
            // the record alive for the next line.
            t.created.erase(rec->tid);
            *ptid = rec->tid;
            return NO_ERROR;
        }
        if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
        // Releases the mutex while sleeping, which lets EndGuard take it and set ended.
        t.ended.wait(lock);
    }
}

void APIENTRY DosExit(ULONG action, ULONG result) {
    KV_TRACE(Thread, "DosExit(%u, %u) thread %u", action, result, kv::thread::CurrentTid());
    // pthread_exit unwinds the stack and so runs EndGuard; result is not used on this path.
    if (action == EXIT_THREAD && kv::thread::CurrentTid() != 1) pthread_exit(nullptr);
    // Ending thread 1, or EXIT_PROCESS, ends the process.
    std::fflush(nullptr);
    std::exit(static_cast<int>(result));
}

}  // extern "C"
