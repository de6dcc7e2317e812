// Replacing a file in one step, for writers that must never leave a moment
// without the file (the installer's CONFIG.SYS). DosMove refuses a target
// that exists; this moves pszSource over pszTarget so that pszTarget names
// either the old or the new file at every instant, also across a crash.
#pragma once

#include "os2/types.h"

namespace kv::file {

// The result is what moving the target away and then the source to its name
// would give: the source's data and attributes under the target's name, also
// over a read-only target. The move is forced to the disk before it returns. NO_ERROR, or the
// platform's error code (ERROR_FILE_NOT_FOUND when pszSource is missing,
// ERROR_NOT_SAME_DEVICE across drives, ERROR_ACCESS_DENIED when pszTarget is
// a directory). Fault-injection name "ReplaceFile".
APIRET ReplaceFile(PCSZ pszSource, PCSZ pszTarget);

}  // namespace kv::file
