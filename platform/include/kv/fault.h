// Injected failures, for tests of what a program does when the platform
// fails. A test arms an entry point ("DosMove", "DosWrite", "CrtOpen", ...),
// optionally only for calls whose path contains a text; the nth such call
// from then on fails with the given code, as often as asked. Unarmed, the
// check costs one atomic load.
#pragma once

#include <string_view>

#include "os2/types.h"

namespace kv::fault {

void Arm(std::string_view entry, APIRET rc, int nth = 1, int times = 1, std::string_view pathContains = {});
void Clear();
// Called by the platform at the start of an entry point: true and rc set
// when this call is to fail.
bool Hit(std::string_view entry, std::string_view path, APIRET& rc);

// Crash points, for tests of what a kill leaves behind. When the environment
// variable OS2_CRASH_AT names this point ("DosMoveRenamed"), or "name:n" for
// its nth pass in the process, the process kills itself with SIGKILL there,
// as a power cut or kill -9 would end it. Unset, the check costs one load.
void CrashPoint(std::string_view name);

}  // namespace kv::fault
