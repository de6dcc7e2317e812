// history_hold HELD RELEASE DIR: takes the history lock of the machine as a
// writer in the middle of its append would, posts the event semaphore HELD,
// waits for the event semaphore RELEASE, appends "Halter: zuletzt" to the
// history of DIR while it still holds the lock, and lets go. Exit status 0
// when every step worked, 1 when one failed, 2 for a wrong call.
#include <cstdio>

#include "History.h"

namespace {

bool Fail(const char* pszStep, APIRET rc) {
    std::fprintf(stderr, "history_hold: %s failed (%u)\n", pszStep, rc);
    return false;
}

bool OpenLock(PHMTX phmtx) {
    APIRET rc = DosOpenMutexSem(HISTORY_LOCKNAME, phmtx);
    if (rc == ERROR_SEM_NOT_FOUND) rc = DosCreateMutexSem(HISTORY_LOCKNAME, phmtx, 0, FALSE);
    return rc == NO_ERROR || Fail("opening the lock", rc);
}

bool HoldUntilReleased(HMTX hmtx, PCSZ pszHeld, PCSZ pszRelease, PCSZ pszDir) {
    HEV hevHeld = NULLHANDLE;
    HEV hevRelease = NULLHANDLE;
    if (APIRET rc = DosOpenEventSem(pszHeld, &hevHeld); rc != NO_ERROR) return Fail("opening HELD", rc);
    if (APIRET rc = DosOpenEventSem(pszRelease, &hevRelease); rc != NO_ERROR) return Fail("opening RELEASE", rc);
    if (APIRET rc = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT); rc != NO_ERROR) return Fail("taking the lock", rc);
    bool fOk = true;
    if (APIRET rc = DosPostEventSem(hevHeld); rc != NO_ERROR) fOk = Fail("posting HELD", rc);
    if (APIRET rc = DosWaitEventSem(hevRelease, SEM_INDEFINITE_WAIT); fOk && rc != NO_ERROR)
        fOk = Fail("waiting for RELEASE", rc);
    // The lock is this thread's already: the append takes it once more.
    if (fOk && !History(pszDir, "Halter", "zuletzt")) fOk = Fail("appending", 0);
    DosReleaseMutexSem(hmtx);
    DosCloseEventSem(hevHeld);
    DosCloseEventSem(hevRelease);
    return fOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_hold HELD RELEASE DIR\n");
        return 2;
    }
    HMTX hmtx = NULLHANDLE;
    if (!OpenLock(&hmtx)) return 1;
    bool fOk = HoldUntilReleased(hmtx, argv[1], argv[2], argv[3]);
    DosCloseMutexSem(hmtx);
    return fOk ? 0 : 1;
}
