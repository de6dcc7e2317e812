// A workplace for the tests of the desktop switcher. It appends what
// happens to it to the host file WORKPLACE_REPORT, each record in one write:
//   start <pid>, arg:<argument> each, env:<variable> each, [app <pid>],
//   ready <pid>                 when it has come up
//   save <pid>                  for each save request ("\SEM32\Korvid.SaveMarlo" posted)
//   term <pid>                  SIGTERM: it ends with 0
//   logoff <pid>                SIGUSR1: it ends with 0 by itself, as at a log off
// and then waits until it is ended. Its environment tells it more:
//   WORKPLACE_DESKTOP=1         at its start it takes "\SEM32\Korvid.LockMarlo"
//                               (resets it) as a user desktop that opens does
//   WORKPLACE_SAVES=1           on a save request it posts the lock: the desktop saved
//   WORKPLACE_APP=1             it starts one application, itself with /APP
//   WORKPLACE_IGNORETERM=1      SIGTERM is written down but does not end it
//   WORKPLACE_APPIGNORETERM=1   the same for its application
// With the argument /APP it is that application: "appstart <pid>" and, at
// SIGTERM, "appterm <pid>" (and its end unless it ignores it).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "os2.h"

extern char** environ;

namespace {

void Append(const std::string& record) {
    const char* report = std::getenv("WORKPLACE_REPORT");
    if (!report) return;
    int fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, record.data(), record.size()) < 0) {
        // the test sees the record missing
    }
    close(fd);
}

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

std::string Pid() { return std::to_string(getpid()); }

// Waits for SIGTERM (and SIGUSR1 when logoff) and ends as asked.
[[noreturn]] void WaitToBeEnded(const char* termWord, bool ignoreTerm, bool logoff) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    if (logoff) sigaddset(&set, SIGUSR1);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR1) {
            Append("logoff " + Pid() + "\n");
            std::_Exit(0);
        }
        Append(std::string(termWord) + " " + Pid() + "\n");
        if (!ignoreTerm) std::_Exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (argc >= 2 && std::strcmp(argv[1], "/APP") == 0) {
        Append("appstart " + Pid() + "\n");
        WaitToBeEnded("appterm", Set("WORKPLACE_APPIGNORETERM"), false);
    }

    // A test that ends (or kills) Marlo never leaves its workplace behind
    // (its applications may outlive it, as the tests want).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;
    std::string record = "start " + Pid() + "\n";
    for (int i = 0; i < argc; ++i) record += std::string("arg:") + argv[i] + "\n";
    for (char** e = environ; *e; ++e) record += std::string("env:") + *e + "\n";

    HEV hevLock = 0;
    if (Set("WORKPLACE_DESKTOP") || Set("WORKPLACE_SAVES")) {
        if (DosOpenEventSem("\\SEM32\\Korvid.LockMarlo", &hevLock) != NO_ERROR &&
            DosCreateEventSem("\\SEM32\\Korvid.LockMarlo", &hevLock, 0, TRUE) != NO_ERROR)
            hevLock = 0;
    }
    if (hevLock && Set("WORKPLACE_DESKTOP")) {
        ULONG n = 0;
        DosResetEventSem(hevLock, &n);
    }
    HEV hevSave = 0;
    if (DosOpenEventSem("\\SEM32\\Korvid.SaveMarlo", &hevSave) == NO_ERROR) {
        bool saves = Set("WORKPLACE_SAVES");
        std::thread([hevSave, hevLock, saves] {
            while (DosWaitEventSem(hevSave, SEM_INDEFINITE_WAIT) == NO_ERROR) {
                ULONG n = 0;
                DosResetEventSem(hevSave, &n);
                Append("save " + Pid() + "\n");
                if (saves && hevLock) DosPostEventSem(hevLock);
            }
        }).detach();
    }
    if (Set("WORKPLACE_APP")) {
        std::string args = std::string(argv[0]) + '\0' + "/APP" + '\0' + '\0';
        RESULTCODES rc = {0, 0};
        CHAR szFail[CCHMAXPATH] = "";
        if (DosExecPgm(szFail, sizeof szFail, EXEC_ASYNC, args.data(), nullptr, &rc, argv[0]) == NO_ERROR)
            record += "app " + std::to_string(rc.codeTerminate) + "\n";
    }
    record += "ready " + Pid() + "\n";
    Append(record);
    WaitToBeEnded("term", Set("WORKPLACE_IGNORETERM"), true);
}
