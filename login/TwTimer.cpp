// Timers: up to five, each with a thread that turns the posts of a
// platform interval timer into TM_TIMER messages.
#include <cstring>

#include "TwInternal.h"

namespace {

void APIENTRY TimerThread(ULONG iSlot) {
    PTWTIMER pslot = &tw.aTimer[iSlot];
    DosEnterCritSec();
    HEV hev = pslot->hev;
    ULONG ulInterval = pslot->ulInterval;
    DosExitCritSec();
    HTIMER htimer = 0;
    DosStartTimer(ulInterval, hev, &htimer);
    for (;;) {
        DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
        ULONG ulPosts = 0;
        DosResetEventSem(hev, &ulPosts);
        DosEnterCritSec();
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
            DosStopTimer(htimer);
            DosCloseEventSem(hev);
            return;
        }
        if (fChanged) {
            DosStopTimer(htimer);
            DosStartTimer(ulNow, hev, &htimer);
            ulInterval = ulNow;
        }
    }
}

PTWTIMER FindTimer(TWHWND hwnd, ULONG ulId) {
    for (ULONG i = 0; i < TW_MAXTIMERS; i++)
        if (tw.aTimer[i].ulId != 0 && tw.aTimer[i].hwnd == hwnd && tw.aTimer[i].ulId == ulId) return &tw.aTimer[i];
    return nullptr;
}

}  // namespace

BOOL TwStartTimer(TWHWND hwnd, ULONG ulId, ULONG ulMilliseconds) {
    if (ulId == 0 || ulMilliseconds == 0) return FALSE;
    DosEnterCritSec();
    PTWTIMER pslot = FindTimer(hwnd, ulId);
    if (pslot) {
        pslot->ulInterval = ulMilliseconds;
        HEV hev = pslot->hev;
        DosExitCritSec();
        DosPostEventSem(hev);
        return TRUE;
    }
    ULONG iSlot = 0;
    while (iSlot < TW_MAXTIMERS && tw.aTimer[iSlot].ulId != 0) iSlot++;
    if (iSlot == TW_MAXTIMERS) {
        DosExitCritSec();
        return FALSE;
    }
    pslot = &tw.aTimer[iSlot];
    HEV hev = 0;
    if (DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE) != NO_ERROR) {
        DosExitCritSec();
        return FALSE;
    }
    pslot->hwnd = hwnd;
    pslot->ulId = ulId;
    pslot->ulInterval = ulMilliseconds;
    pslot->hev = hev;
    pslot->htimer = 0;
    TID tid = 0;
    if (DosCreateThread(&tid, TimerThread, iSlot, CREATE_READY | STACK_COMMITTED, TW_THREADSTACK) != NO_ERROR) {
        DosCloseEventSem(hev);
        memset(pslot, 0, sizeof *pslot);
        DosExitCritSec();
        return FALSE;
    }
    pslot->tid = tid;
    DosExitCritSec();
    return TRUE;
}

BOOL TwStopTimer(TWHWND hwnd, ULONG ulId) {
    DosEnterCritSec();
    PTWTIMER pslot = FindTimer(hwnd, ulId);
    if (!pslot) {
        DosExitCritSec();
        return FALSE;
    }
    pslot->hwnd = 0;
    pslot->ulId = 0;
    pslot->ulInterval = 0;
    HEV hev = pslot->hev;
    DosExitCritSec();
    DosPostEventSem(hev);
    return TRUE;
}

void TwStopAllTimers(void) {
    for (ULONG i = 0; i < TW_MAXTIMERS; i++) {
        DosEnterCritSec();
        PTWTIMER pslot = &tw.aTimer[i];
        BOOL fRunning = pslot->ulId != 0;
        TID tid = pslot->tid;
        TWHWND hwnd = pslot->hwnd;
        ULONG ulId = pslot->ulId;
        DosExitCritSec();
        if (!fRunning) continue;
        TwStopTimer(hwnd, ulId);
        DosWaitThread(&tid, DCWW_WAIT);
    }
    DosEnterCritSec();
    memset(tw.aTimer, 0, sizeof tw.aTimer);
    DosExitCritSec();
}
