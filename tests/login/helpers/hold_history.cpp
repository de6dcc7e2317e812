// hold_history: takes the history lock of the machine (OS2_MACHINE) as a
// writer in the middle of its append would, says "gehalten" on its standard
// output and holds the lock until its standard input ends; then it lets go.
// So a test keeps the login program busy inside a history append for as
// long as it needs. Exit status 0 when every step worked, 1 otherwise.
#include <unistd.h>

#include <cstdio>

#include "History.h"
#include "os2/dossem.h"
#include "os2/errors.h"

namespace {

int Fail(const char* pszStep, APIRET rc) {
    std::fprintf(stderr, "hold_history: %s failed (%u)\n", pszStep, static_cast<unsigned>(rc));
    return 1;
}

APIRET OpenLock(PHMTX phmtx) {
    APIRET rc = DosOpenMutexSem(HISTORY_LOCKNAME, phmtx);
    if (rc == ERROR_SEM_NOT_FOUND) rc = DosCreateMutexSem(HISTORY_LOCKNAME, phmtx, 0, FALSE);
    return rc;
}

void WaitForEndOfInput() {
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
}

}  // namespace

int main() {
    HMTX hmtx = NULLHANDLE;
    if (APIRET rc = OpenLock(&hmtx); rc != NO_ERROR) return Fail("opening the lock", rc);
    if (APIRET rc = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT); rc != NO_ERROR) return Fail("taking the lock", rc);
    std::printf("gehalten\n");
    std::fflush(stdout);
    WaitForEndOfInput();
    APIRET rc = DosReleaseMutexSem(hmtx);
    DosCloseMutexSem(hmtx);
    return rc == NO_ERROR ? 0 : Fail("letting go", rc);
}
