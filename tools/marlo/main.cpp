// MARLO.EXE, the desktop switcher: the graphical shell starts it as the
// workplace program (RUNWORKPLACE); it runs the program that ZELLWORKPLACE
// names with the argument /WORKPLACE and switches it to other profiles
// when the user object class or the user desktop asks (Switcher.h).
//
// SIGTERM and SIGHUP (the machine stops) end the workplace and then Marlo;
// SIGINT and SIGQUIT come from the keyboard of the terminal that the
// workplace owns and are the workplace's alone. Marlo writes nothing on the
// terminal: what it has to say goes to the trace channel, how it ended is
// its exit code (Switcher.h).
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Switcher.h"

extern char** environ;

int main() {
    // Blocked here, so in every thread Marlo makes; taken by the thread below.
    // The workplace gets every signal back at its defaults (DosExecPgm).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);

    marlo::Options options;
    if (const char* workplace = std::getenv("ZELLWORKPLACE")) options.workplace = workplace;
    for (char** e = environ; *e; ++e) options.environment.emplace_back(*e);
    // Never freed: the signal thread may still use it while the process ends.
    static auto* switcher = new marlo::Switcher(std::move(options));
    std::thread([stop] {
        int sig = 0;
        if (sigwait(&stop, &sig) == 0) switcher->Stop();
    }).detach();
    return switcher->Run();
}
