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
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Session.h"
#include "Workplace.h"
#include "kv/console.h"
#include "kv/cp850.h"

int main(int argc, char** argv) {
    bool workplace = false;
    for (int i = 1; i < argc; ++i)
        if (kv::Cp850Upper(argv[i]) == "/WORKPLACE") workplace = true;
    if (!workplace) {
        pmshell::SessionChoice session = pmshell::ChooseSession(std::getenv("RUNWORKPLACE"));
        if (!session.ownWorkplace) return pmshell::RunWorkplaceProgram(session.program);
    }
    pmshell::Ending ending = pmshell::RunWorkplace();
    const char* control = std::getenv("OS2_BOOT_CONTROL");
    if (ending == pmshell::Ending::ShutDown && control && *control)
        for (;;) pause();  // boot stops the machine, this process with it
    kv::console::Shutdown();
    return ending == pmshell::Ending::Failed ? 1 : 0;
}
