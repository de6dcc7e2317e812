// Interval and one-shot timers on the platform clock (kv/clock.h). Each
// timer posts an event semaphore; a post that finds the semaphore already
// posted still counts, so the waiter learns from the post count how many
// intervals have passed.
#pragma once

#include "os2/types.h"

extern "C" {

#define ERROR_TS_WAKEUP 325
#define ERROR_TS_SEMHANDLE 326
#define ERROR_TS_NOTIMER 327
#define ERROR_TS_HANDLE 329

// Posts hsem every msec milliseconds until DosStopTimer.
APIRET APIENTRY DosStartTimer(ULONG msec, HSEM hsem, PHTIMER phtimer);
// Posts hsem once after msec milliseconds.
APIRET APIENTRY DosAsyncTimer(ULONG msec, HSEM hsem, PHTIMER phtimer);
APIRET APIENTRY DosStopTimer(HTIMER htimer);

}  // extern "C"
