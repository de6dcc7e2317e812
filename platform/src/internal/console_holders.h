// Who of the machine's processes has the console. A program that runs a
// child for the terminal hands it over and takes it back when the child has
// ended; across processes the handovers make a stack of holders, a named
// object of the machine's namespace, so that a process whose parent died
// meanwhile, or a new program started by a process that never drew (the
// desktop switcher's workplace), does not draw over the program that has
// the terminal now. A holder is a process mark: one that has ended is
// dropped by whoever looks.
//
// The console is this process's when the topmost live holder is this
// process or one of its ancestors (or there is none).
#pragma once

#include <sys/types.h>

#include <vector>

#include "internal/process_mark.h"

namespace kv::console_holders {

inline constexpr unsigned kMaxHolders = 32;

// The console goes to the child (started by this process).
void HandTo(pid_t child);
// Blocks until the console is this process's (see above): waits for the
// end of each live holder above it that is no ancestor of it.
void WaitForTurn();
// The live holders, the lowest first (tests).
std::vector<process::Mark> Holders();

}  // namespace kv::console_holders
