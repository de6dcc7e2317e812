// Symbolic links of the host, seen from an OS/2 path.
#include "kv/link.h"

#include <sys/stat.h>

#include <string>

#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::path {

bool IsSymbolicLink(std::string_view os2Path) {
    KV_TRACE(File, "IsSymbolicLink(\"%.*s\")", static_cast<int>(os2Path.size()), os2Path.data());
    Resolved r;
    if (Resolve(os2Path, r) != NO_ERROR || !r.exists) return false;
    struct stat st {};
    return lstat(r.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace kv::path
