// Timers: up to five, each with a thread that turns the posts of a
// platform interval timer into TM_TIMER messages.
//
// TwStartTimer and TwStopTimer start, restart and stop the platform timer
// themselves, inside the critical section, so that an interval counts from
// the call; the slot's thread turns each post counted into one TM_TIMER
// (leaving out the wake-up of an interval change) and closes the semaphore
// when the timer has been stopped. TwStopTimer returns when that thread has
// ended, so no tick of a stopped timer is still on its way.
#include <cstring>

#include "TwInternal.h"

namespace {

void APIENTRY TimerThread(ULONG iSlot) {
    PTWTIMER pslot = &tw.aTimer[iSlot];
    DosEnterCritSec();
    HEV hev = pslot->hev;
    ULONG ulInterval = pslot->ulInterval;
    DosExitCritSec();
    for (;;) {
        DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
        DosEnterCritSec();
        ULONG ulPosts = 0;
        DosResetEventSem(hev, &ulPosts);
        BOOL fMine = pslot->hev == hev;  // the slot may have been freed and taken again
        TWHWND hwnd = fMine ? pslot->hwnd : 0;
        ULONG ulId = fMine ? pslot->ulId : 0;
        ULONG ulNow = fMine ? pslot->ulInterval : 0;
        DosExitCritSec();
        // The post of TwStartTimer that changed the interval is no tick.
        BOOL fChanged = ulNow != 0 && ulNow != ulInterval;
        ULONG ulTicks = fChanged && ulPosts > 0 ? ulPosts - 1 : ulPosts;
        for (ULONG i = 0; i < ulTicks; i++) TwPostMsg(hwnd, TM_TIMER, ulId, 0);
        if (ulNow == 0) {
            DosCloseEventSem(hev);
            return;
        }
        ulInterval = ulNow;
    }
}

PTWTIMER FindTimer(TWHWND hwnd, ULONG ulId) {
    for (ULONG i = 0; i < TW_MAXTIMERS; i++)
        if (tw.aTimer[i].ulId != 0 && tw.aTimer[i].hwnd == hwnd && tw.aTimer[i].ulId == ulId) return &tw.aTimer[i];
    return nullptr;
}

// A new interval for a running timer (critical section held).
void ChangeInterval(PTWTIMER pslot, ULONG ulMilliseconds) {
    DosStopTimer(pslot->htimer);
    pslot->htimer = 0;
    DosStartTimer(ulMilliseconds, static_cast<HSEM>(pslot->hev), &pslot->htimer);
    pslot->ulInterval = ulMilliseconds;
    DosPostEventSem(pslot->hev);
}

BOOL StartNew(TWHWND hwnd, ULONG ulId, ULONG ulMilliseconds) {
    ULONG iSlot = 0;
    while (iSlot < TW_MAXTIMERS && tw.aTimer[iSlot].ulId != 0) iSlot++;
    if (iSlot == TW_MAXTIMERS) return FALSE;
    PTWTIMER pslot = &tw.aTimer[iSlot];
    HEV hev = 0;
    if (DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE) != NO_ERROR) return FALSE;
    memset(pslot, 0, sizeof *pslot);
    pslot->hwnd = hwnd;
    pslot->ulId = ulId;
    pslot->ulInterval = ulMilliseconds;
    pslot->hev = hev;
    TID tid = 0;
    if (DosCreateThread(&tid, TimerThread, iSlot, STACK_COMMITTED, TW_THREADSTACK) != NO_ERROR) {
        DosCloseEventSem(hev);
        memset(pslot, 0, sizeof *pslot);
        return FALSE;
    }
    pslot->tid = tid;
    DosStartTimer(ulMilliseconds, static_cast<HSEM>(hev), &pslot->htimer);
    return TRUE;
}

}  // namespace

BOOL TwStartTimer(TWHWND hwnd, ULONG ulId, ULONG ulMilliseconds) {
    if (ulId == 0 || ulMilliseconds == 0) return FALSE;
    DosEnterCritSec();
    PTWTIMER pslot = FindTimer(hwnd, ulId);
    BOOL fDone = TRUE;
    if (pslot)
        ChangeInterval(pslot, ulMilliseconds);
    else
        fDone = StartNew(hwnd, ulId, ulMilliseconds);
    DosExitCritSec();
    return fDone;
}

BOOL TwStopTimer(TWHWND hwnd, ULONG ulId) {
    DosEnterCritSec();
    PTWTIMER pslot = FindTimer(hwnd, ulId);
    if (!pslot) {
        DosExitCritSec();
        return FALSE;
    }
    DosStopTimer(pslot->htimer);
    pslot->htimer = 0;
    pslot->hwnd = 0;
    pslot->ulId = 0;
    pslot->ulInterval = 0;
    TID tid = pslot->tid;
    DosPostEventSem(pslot->hev);
    DosExitCritSec();
    // Once the thread has ended, no message of this timer is still to come.
    DosWaitThread(&tid, DCWW_WAIT);
    return TRUE;
}

void TwStopAllTimers(void) {
    for (ULONG i = 0; i < TW_MAXTIMERS; i++) {
        DosEnterCritSec();
        PTWTIMER pslot = &tw.aTimer[i];
        BOOL fRunning = pslot->ulId != 0;
        TWHWND hwnd = pslot->hwnd;
        ULONG ulId = pslot->ulId;
        DosExitCritSec();
        if (fRunning) TwStopTimer(hwnd, ulId);
    }
    DosEnterCritSec();
    memset(tw.aTimer, 0, sizeof tw.aTimer);
    DosExitCritSec();
}
