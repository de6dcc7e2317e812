// The session role of PMSHELL.EXE: started without arguments (by the login
// program, as the user's graphical shell), it runs the workplace program
// that the environment variable RUNWORKPLACE names, waits for it and ends
// with its result. When RUNWORKPLACE names PMSHELL.EXE itself, or is not
// set, the shell is its own workplace.
#pragma once

#include <string>
#include <string_view>

namespace pmshell {

// True when the last component of the OS/2 path is PMSHELL.EXE, in any case.
bool NamesThisShell(std::string_view os2Path);

struct SessionChoice {
    bool ownWorkplace = false;  // take the workplace role in this process
    std::string program;        // else: the program to run
};
// What a session does with this value of RUNWORKPLACE (nullptr: not set).
SessionChoice ChooseSession(const char* runWorkplace);

// Runs the program synchronously (DosExecPgm with EXEC_SYNC, which hands the
// terminal over while it runs) with no arguments and this process's
// environment. The exit code: the program's exit status; 128 + the signal
// when a signal ended it; the platform's error number (2, 3, 5, ...) when
// it could not be started.
int RunWorkplaceProgram(const std::string& program);

}  // namespace pmshell
