// Host side of program start (DosExecPgm).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/types.h"

namespace kv::exec {

// DosExecPgm with EXEC_SYNC calls release just before it starts the child
// and reclaim when the child has ended (or could not be started), so that a
// full-screen console can hand the terminal over while a child runs. Empty
// functions (the default) do nothing.
void SetTerminalHandover(std::function<void()> release, std::function<void()> reclaim);

// Starts a program that has the terminal while it runs, as with EXEC_SYNC,
// but returns at once (a program opened on the desktop): the terminal is
// released before the program starts and taken back when it has ended and
// no program it handed the terminal to still runs (with several such
// programs, when the last has ended). Meanwhile the terminal's interrupt
// and quit keys are the program's. The arguments are those of DosExecPgm;
// *pid (when given) is the program's process id. `ended`, when given, runs
// on a thread of its own once the terminal is back.
APIRET StartForeground(char* pObjname, long cbObjname, const char* pArg, const char* pEnv, const char* pName,
                       std::function<void(unsigned long codeTerminate, unsigned long codeResult)> ended = {},
                       unsigned long* pid = nullptr);

// A program this process started with EXEC_ASYNC or EXEC_ASYNCRESULT has
// the terminal from now on, as the desktop switcher's workplace has: a
// process that waits for the terminal (the login program after its
// session) waits for this program's end too, even when its parent dies.
void HandTerminalTo(unsigned long pid);

// The C runtime's splitting of an argument string into arguments: blanks
// and tabs separate; double quotes group and are removed ("" is an empty
// argument); \" is a literal quote, also inside quotes; every other
// backslash is literal, so C:\OS2\ stays as written. Bytes are passed on
// unchanged (code page 850).
std::vector<std::string> SplitArguments(std::string_view args);

}  // namespace kv::exec
