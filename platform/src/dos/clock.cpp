// The platform clock (kv/clock.h), DosSleep and DosGetDateTime.
#include "kv/clock.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "kv/trace.h"
#include "os2/dosproc.h"
#include "os2/dossys.h"
#include "os2/errors.h"

namespace kv::clock {
namespace {

using Steady = std::chrono::steady_clock;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count();
}

// Local time offset of the host at a moment, in seconds east of UTC.
long HostUtcOffset(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm.tm_gmtoff;
}

std::int64_t HostLocalWallMs() {
    auto utc = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The offset is added to the UTC count, so code that breaks this value into fields must use
    // the UTC functions; localtime would add the offset a second time.
    return utc + static_cast<std::int64_t>(HostUtcOffset(static_cast<std::time_t>(utc / 1000))) * 1000;
}

// "YYYY-MM-DD HH:MM:SS" as local milliseconds since 1970; false when malformed.
bool ParseClockSetting(const char* text, std::int64_t& wallMs) {
    int y, mo, d, h, mi, s;
    char end;
    // The seventh conversion catches trailing text: a well-formed setting stops at 6 fields, while
    // one more character makes it 7 and is rejected.
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1970) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm takes the fields as they stand, without a zone shift, which matches the local
    // milliseconds of HostLocalWallMs.
    wallMs = static_cast<std::int64_t>(timegm(&tm)) * 1000;
    return true;
}

// Holds two clocks, a running count and a wall time. In automatic mode each is a host clock plus a
// delta; in manual mode both stand still at the manual values until Advance or SetWall changes
// them. mutex guards the clock fields, subscribersMutex the callbacks and nextId.
struct State {
    std::mutex mutex;
    std::condition_variable sleepers;
    bool manual = false;
    std::uint64_t manualNow = 0;
    std::int64_t manualWall = 0;
    std::int64_t nowDelta = 0;   // automatic: NowMs = steady + nowDelta
    std::int64_t wallDelta = 0;  // automatic: WallMs = host local time + wallDelta

    std::mutex subscribersMutex;  // held while the callbacks run
    std::map<int, std::function<void()>> subscribers;
    int nextId = 1;

    State() {
        const char* setting = std::getenv("OS2_CLOCK");
        std::int64_t start;
        if (!setting || !*setting) return;
        // Just the wall clock is shifted to the wanted start; NowMs keeps following the steady
        // clock.
        if (ParseClockSetting(setting, start))
            wallDelta = start - HostLocalWallMs();
        else
            KV_TRACE(Clock, "OS2_CLOCK \"%s\" is not YYYY-MM-DD HH:MM:SS, ignored", setting);
    }
};

State& S() {
    static State* s = new State;  // never destroyed: threads may still wait during exit
    return *s;
}

std::uint64_t NowLocked(State& s) {
    return s.manual ? s.manualNow : static_cast<std::uint64_t>(SteadyMs() + s.nowDelta);
}

std::int64_t WallLocked(State& s) {
    return s.manual ? s.manualWall : HostLocalWallMs() + s.wallDelta;
}

// Call it without s.mutex held, because callbacks may read the clock, which locks it. A callback
// must not call Subscribe, Unsubscribe, Advance or a SetManual that changes the mode: each would
// lock subscribersMutex again on the same thread.
void NotifyAll(State& s) {
    s.sleepers.notify_all();
    std::lock_guard lock(s.subscribersMutex);
    for (auto& [id, fn] : s.subscribers) fn();
}

}  // namespace

std::uint64_t NowMs() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return NowLocked(s);
}

std::int64_t WallMs() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return WallLocked(s);
}

void SetManual(bool manual) {
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (manual == s.manual) return;
        if (manual) {
            // Both values are taken while s.manual is still false, so they come from the running
            // clocks and time freezes without a jump.
            s.manualNow = NowLocked(s);
            s.manualWall = WallLocked(s);
        } else {
            // The deltas are chosen so that time goes on from the manual values: with manualNow
            // 5000 and a steady clock at 2000, nowDelta becomes 3000 and NowMs continues at 5000.
            s.nowDelta = static_cast<std::int64_t>(s.manualNow) - SteadyMs();
            s.wallDelta = s.manualWall - HostLocalWallMs();
        }
        s.manual = manual;
    }
    KV_TRACE(Clock, "SetManual(%d)", manual ? 1 : 0);
    NotifyAll(s);
}

bool IsManual() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.manual;
}

void Advance(std::uint64_t ms) {
    State& s = S();
    {
        std::lock_guard lock(s.mutex);
        if (s.manual) {
            s.manualNow += ms;
            s.manualWall += static_cast<std::int64_t>(ms);
        } else {
            // In automatic mode the clocks keep running, and the step is added on top through the
            // deltas.
            s.nowDelta += static_cast<std::int64_t>(ms);
            s.wallDelta += static_cast<std::int64_t>(ms);
        }
    }
    KV_TRACE(Clock, "Advance(%llu)", static_cast<unsigned long long>(ms));
    NotifyAll(s);
}

void SetWall(std::int64_t epochMs) {
    State& s = S();
    // The running count is left alone, so sleepers' deadlines do not move and nobody needs waking.
    std::lock_guard lock(s.mutex);
    if (s.manual)
        s.manualWall = epochMs;
    else
        s.wallDelta = epochMs - HostLocalWallMs();
}

void SleepUntil(std::uint64_t deadlineMs) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    // The time is tested again after each wake-up, since a wake-up may be spurious, or Advance or
    // SetManual may have changed the deltas or the mode. In manual mode there is no timeout: just
    // a notification ends the wait.
    for (;;) {
        if (NowLocked(s) >= deadlineMs) return;
        if (s.manual) {
            s.sleepers.wait(lock);
        } else {
            // Turns the deadline back into steady time: deadline 10000 with nowDelta 3000 is
            // reached when the steady clock shows 7000.
            auto realDeadline = static_cast<std::int64_t>(deadlineMs) - s.nowDelta;
            s.sleepers.wait_until(lock, Steady::time_point(std::chrono::milliseconds(realDeadline)));
        }
    }
}

int Subscribe(std::function<void()> onAdvance) {
    State& s = S();
    std::lock_guard lock(s.subscribersMutex);
    int id = s.nextId++;
    s.subscribers.emplace(id, std::move(onAdvance));
    return id;
}

void Unsubscribe(int id) {
    State& s = S();
    // Callbacks run under this mutex, so once Unsubscribe returns, the removed one is not running
    // and will not be called again.
    std::lock_guard lock(s.subscribersMutex);
    s.subscribers.erase(id);
}

}  // namespace kv::clock

extern "C" {

APIRET APIENTRY DosSleep(ULONG msec) {
    KV_TRACE(Clock, "DosSleep(%u)", msec);
    if (msec == 0) {
        sched_yield();
        return NO_ERROR;
    }
    // The sum is made in 64 bits, so a large msec does not wrap round.
    kv::clock::SleepUntil(kv::clock::NowMs() + msec);
    return NO_ERROR;
}

APIRET APIENTRY DosGetDateTime(PDATETIME pdt) {
    KV_TRACE(Clock, "DosGetDateTime(%p)", static_cast<void*>(pdt));
    if (!pdt) return ERROR_INVALID_ADDRESS;
    std::int64_t wall = kv::clock::WallMs();
    // Rounds down for times before 1970 too: wall -1 gives second -1 and 999 ms, where plain
    // division would give second 0 and a negative remainder.
    std::int64_t seconds = wall >= 0 ? wall / 1000 : (wall - 999) / 1000;
    std::int64_t ms = wall - seconds * 1000;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // wall is local time already, so gmtime_r splits it without applying the zone again.
    gmtime_r(&t, &tm);
    pdt->hours = static_cast<UCHAR>(tm.tm_hour);
    pdt->minutes = static_cast<UCHAR>(tm.tm_min);
    pdt->seconds = static_cast<UCHAR>(tm.tm_sec);
    pdt->hundredths = static_cast<UCHAR>(ms / 10);
    pdt->day = static_cast<UCHAR>(tm.tm_mday);
    pdt->month = static_cast<UCHAR>(tm.tm_mon + 1);
    pdt->year = static_cast<USHORT>(tm.tm_year + 1900);
    // Minutes west of UTC, as the platform counts its time zone.
    long east = kv::clock::HostUtcOffset(std::time(nullptr));
    // The sign is turned round: one hour east, 3600 seconds, gives -60. The offset is that of the
    // host's present moment, even when the platform clock has been set to another date.
    pdt->timezone = static_cast<SHORT>(-east / 60);
    pdt->weekday = static_cast<UCHAR>(tm.tm_wday);
    return NO_ERROR;
}

}  // extern "C"
