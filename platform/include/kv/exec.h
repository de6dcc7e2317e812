// Host side of program start (DosExecPgm).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::exec {

// DosExecPgm with EXEC_SYNC calls release just before it starts the child
// and reclaim when the child has ended (or could not be started), so that a
// full-screen console can hand the terminal over while a child runs. Empty
// functions (the default) do nothing.
void SetTerminalHandover(std::function<void()> release, std::function<void()> reclaim);

// The C runtime's splitting of an argument string into arguments: blanks
// and tabs separate; double quotes group and are removed ("" is an empty
// argument); \" is a literal quote, also inside quotes; every other
// backslash is literal, so C:\OS2\ stays as written. Bytes are passed on
// unchanged (code page 850).
std::vector<std::string> SplitArguments(std::string_view args);

}  // namespace kv::exec
