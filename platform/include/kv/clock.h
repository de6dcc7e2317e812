// The platform clock: the one time base of DosSleep, every time-out of a
// semaphore wait, the interval timers and DosGetDateTime.
//
// Automatic mode (the default) follows the host's clocks; OS2_CLOCK
// ("2005-12-21 14:05:33") starts the wall clock of a process at a fixed local
// time, which then runs on. Manual mode is for tests: time stands still
// until the test calls Advance, and every timed wait of every thread of the
// process ends when the clock passes its deadline, so tests step time
// instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace kv::clock {

// Milliseconds since an arbitrary start; never goes back.
std::uint64_t NowMs();
// Local wall time in milliseconds since 1970-01-01 00:00 (no time zone).
std::int64_t WallMs();

void SetManual(bool manual);
bool IsManual();
// Steps both clocks (manual mode) and wakes the timed waits that are due.
void Advance(std::uint64_t ms);
// Sets the wall clock (either mode); NowMs is not affected.
void SetWall(std::int64_t epochMs);

// Blocks the calling thread until NowMs() >= deadlineMs.
void SleepUntil(std::uint64_t deadlineMs);
// Waits that sleep on something else (a condition variable of a semaphore)
// subscribe to hear of every Advance, so that they re-check their deadline.
int Subscribe(std::function<void()> onAdvance);
void Unsubscribe(int id);

}  // namespace kv::clock
