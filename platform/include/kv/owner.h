// Host objects that only the machine's user may touch: named objects, the
// drives' EA stores, FIFOs, trace files. The machine's user is the
// effective user of the process.
#pragma once

#include "os2/types.h"

namespace kv::owner {

enum class OpenToOthers {
    Refuse,   // an object that group or others may use is refused
    Tighten,  // such an object of the machine's user is made owner-only
};

// NO_ERROR when the open host object fd belongs to the machine's user and
// nobody else may use it; ERROR_ACCESS_DENIED otherwise (traced with what).
APIRET CheckPrivate(int fd, const char* what, OpenToOthers others = OpenToOthers::Refuse);

}  // namespace kv::owner
