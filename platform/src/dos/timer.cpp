// DosStartTimer, DosAsyncTimer, DosStopTimer on the platform clock.
//
// One service thread posts the semaphores of all timers when their time
// has come. With the manual clock the posts are made inside Advance itself,
// so when Advance returns every interval that passed has been posted.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <vector>
#include <mutex>
#include <thread>
#include <algorithm>

#include "internal/handles.h"
#include "kv/clock.h"
#include "kv/trace.h"
#include "os2/dossem.h"
#include "os2/dostimer.h"
#include "os2/errors.h"

namespace kv::timer {
namespace {

// due is an absolute time in milliseconds of kv::clock::NowMs. interval may be 0 only for a
// one-shot timer.
struct Timer {
    HEV hev = 0;
    ULONG interval = 0;
    std::uint64_t due = 0;
    bool periodic = false;
};

// mutex_ guards timers_ and the due times in it. Posts come from the service thread with the
// running clock, and from the thread that advances the clock with the manual one.
class Service {
public:
    Service() {
        clockSubscription_ = kv::clock::Subscribe([this] { OnAdvance(); });
        // Started in the body, when all members are already constructed, because Run uses the
        // mutex, the condition and the table at once.
        thread_ = std::thread([this] { Run(); });
        thread_.detach();  // lives as long as the process
    }

    HTIMER Start(HEV hev, ULONG msec, bool periodic) {
        std::uint64_t now = kv::clock::NowMs();
        std::lock_guard lock(mutex_);
        HTIMER h = timers_.Add(std::make_shared<Timer>(Timer{hev, msec, now + msec, periodic}));
        // The service thread may be sleeping towards a later due time and has to work out its
        // sleep again.
        wake_.notify_all();
        return h;
    }

    // FireDue posts under the same mutex, so no post for this timer follows once Stop has
    // returned. A one-shot timer that has fired is already gone, and stopping it returns false.
    bool Stop(HTIMER h) {
        std::lock_guard lock(mutex_);
        return timers_.Remove(h) != nullptr;
    }

private:
    void OnAdvance() {
        if (kv::clock::IsManual()) FireDue(kv::clock::NowMs());
        wake_.notify_all();
    }

    // Posts every interval that has passed by `now`, once per interval.
    void FireDue(std::uint64_t now) {
        std::lock_guard lock(mutex_);
        // Collected first and removed after the walk, so that the table does not change under
        // ForEach.
        std::vector<HTIMER> finished;
        timers_.ForEach([&](HTIMER h, const std::shared_ptr<Timer>& t) {
            // Catches up on missed intervals: with interval 100, due 100 and now 350 it posts
            // three times and leaves due at 400. An interval of 0 would never leave this loop,
            // which is why StartTimer refuses it for periodic timers.
            while (t->due <= now) {
                DosPostEventSem(t->hev);
                if (!t->periodic) {
                    finished.push_back(h);
                    break;
                }
                // Counted from the previous due time, not from now, so late wake-ups do not add up
                // to drift.
                t->due += t->interval;
            }
        });
        for (HTIMER h : finished) timers_.Remove(h);
    }

    void Run() {
        for (;;) {
            std::uint64_t now = kv::clock::NowMs();
            bool manual = kv::clock::IsManual();
            // Called before the lock below is taken, because FireDue locks the same non-recursive
            // mutex itself.
            if (!manual) FireDue(now);
            std::unique_lock lock(mutex_);
            std::uint64_t next = UINT64_MAX;
            timers_.ForEach([&](HTIMER, const std::shared_ptr<Timer>& t) { next = std::min(next, t->due); });
            // There is no due time to sleep towards here, so the loop looks again after 200 ms at
            // the latest, which also picks up a change of clock mode.
            if (manual || next == UINT64_MAX) {
                wake_.wait_for(lock, std::chrono::milliseconds(200));
            } else if (next > now) {
                wake_.wait_for(lock, std::chrono::milliseconds(next - now));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    kv::HandleTable<Timer> timers_;
    int clockSubscription_ = 0;
    std::thread thread_;
};

Service& TheService() {
    static Service* s = new Service;  // never destroyed: timers may fire during exit
    return *s;
}

// Only the result matters; the post count is thrown away. Any failure of the query becomes
// ERROR_TS_SEMHANDLE.
APIRET CheckSemaphore(HSEM hsem) {
    ULONG count = 0;
    return DosQueryEventSem(static_cast<HEV>(hsem), &count) == NO_ERROR ? NO_ERROR : ERROR_TS_SEMHANDLE;
}

// The semaphore is checked first, so a bad handle is reported ahead of a null phtimer or a zero
// interval.
APIRET StartTimer(const char* entry, ULONG msec, HSEM hsem, PHTIMER phtimer, bool periodic) {
    KV_TRACE(Timer, "%s(%u, %u, %p)", entry, msec, hsem, static_cast<void*>(phtimer));
    if (APIRET rc = CheckSemaphore(hsem)) return rc;
    if (!phtimer) return ERROR_INVALID_PARAMETER;
    if (periodic && msec == 0) return ERROR_TS_WAKEUP;
    *phtimer = TheService().Start(static_cast<HEV>(hsem), msec, periodic);
    return NO_ERROR;
}

}  // namespace
}  // namespace kv::timer

extern "C" {

APIRET APIENTRY DosStartTimer(ULONG msec, HSEM hsem, PHTIMER phtimer) {
    return kv::timer::StartTimer("DosStartTimer", msec, hsem, phtimer, true);
}

// Zero milliseconds is allowed here: the timer is due at once and fires on the next pass of
// FireDue.
APIRET APIENTRY DosAsyncTimer(ULONG msec, HSEM hsem, PHTIMER phtimer) {
    return kv::timer::StartTimer("DosAsyncTimer", msec, hsem, phtimer, false);
}

APIRET APIENTRY DosStopTimer(HTIMER htimer) {
    KV_TRACE(Timer, "DosStopTimer(%u)", htimer);
    if (!kv::timer::TheService().Stop(htimer)) return ERROR_TS_HANDLE;
    return NO_ERROR;
}

}  // extern "C"
