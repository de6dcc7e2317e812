// The resource tables of the loaded modules, and the lookup of one
// resource by (module handle, type, id).
#pragma once

#include <functional>

#include "os2/types.h"
#include "res/blob.h"

namespace kv::res {

// Finds the resource in the tables whose code lies in the module of hmod
// (NULLHANDLE: the program) and runs `use` on its bytes while its module
// cannot go away. ERROR_INVALID_HANDLE for a module not loaded,
// ERROR_RESOURCE_NOT_FOUND when it has no such resource.
APIRET FindResource(HMODULE hmod, ULONG type, ULONG id, const std::function<void(blob::Bytes)>& use);

// True for NULLHANDLE and for a handle of a module loaded now.
bool IsLoadedModule(HMODULE hmod);

}  // namespace kv::res
