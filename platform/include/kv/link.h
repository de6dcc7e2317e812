// Symbolic links of the host. A directory search reports an entry by what it
// points to; code that walks a tree and must not leave it asks here first.
#pragma once

#include <string_view>

namespace kv::path {

// Whether the OS/2 path names a symbolic link (its last name not followed).
// False for a path that cannot be resolved or does not exist.
bool IsSymbolicLink(std::string_view os2Path);

}  // namespace kv::path
