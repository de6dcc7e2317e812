// PMSHELL.EXE, the graphical shell.
//
//   PMSHELL.EXE              the session: runs RUNWORKPLACE and ends with its
//                            result, or is its own workplace (Session.h)
//   PMSHELL.EXE /WORKPLACE   the workplace: the text-mode desktop (Workplace.h)
//
// The workplace's exit code is 0 after "Abmelden" and after a shutdown, 1
// when it could not come up or the machine would not stop. After a shutdown
// of a machine that boot runs, the shutdown screen stays until the machine
// ends the process.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Session.h"
#include "Workplace.h"
#include "kv/console.h"
#include "kv/cp850.h"

namespace {

// The machine's stop and the desktop switcher end the workplace with SIGTERM
// (or SIGHUP): it ends as on a log-off, so every object is saved first. The
// signals are taken by a thread of their own; programs the workplace starts
// get the default mask back.
void EndOnStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([stops] {
        for (int sig = 0; sigwait(&stops, &sig) == 0;)
            if (!pmshell::EndWorkplace()) {
                kv::console::Shutdown();
                _exit(0);
            }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    bool workplace = false;
    for (int i = 1; i < argc; ++i)
        if (kv::Cp850Upper(argv[i]) == "/WORKPLACE") workplace = true;
    if (!workplace) {
        pmshell::SessionChoice session = pmshell::ChooseSession(std::getenv("RUNWORKPLACE"));
        if (!session.ownWorkplace) return pmshell::RunWorkplaceProgram(session.program);
    }
    EndOnStopSignals();
    pmshell::Ending ending = pmshell::RunWorkplace();
    const char* control = std::getenv("OS2_BOOT_CONTROL");
    if (ending == pmshell::Ending::ShutDown && control && *control)
        for (;;) pause();  // boot stops the machine, this process with it
    kv::console::Shutdown();
    return ending == pmshell::Ending::Failed ? 1 : 0;
}
