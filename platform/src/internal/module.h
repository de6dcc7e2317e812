// The host side of a loaded module, for the platform's own use.
#pragma once

#include <functional>

#include "os2/types.h"

namespace kv::module {

// Runs `use` with the host loader's (dlopen) handle of hmod while the module
// cannot be freed; false, and `use` not run, when hmod is no loaded module.
bool WithLoaderHandle(HMODULE hmod, const std::function<void(void* dl)>& use);

}  // namespace kv::module
