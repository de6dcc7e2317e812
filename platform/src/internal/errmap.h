#pragma once

#include "os2/types.h"

namespace kv {

// The one translation of a host errno into a platform return code. An errno
// without a mapping is traced (with `where`) and becomes ERROR_GEN_FAILURE.
APIRET ApiretFromErrno(int err, const char* where);

}  // namespace kv
