/*
 * Decides from an open descriptor whether a file belongs to the effective user and is closed to
 * group and others, so the answer concerns the very file opened, even if its name is moved
 * afterwards.
 */
#include "kv/owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::owner {

APIRET CheckPrivate(int fd, const char* what, OpenToOthers others) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ERROR_ACCESS_DENIED;
    if (st.st_uid != ::geteuid()) {
        KV_TRACE(Sys, "%s: owned by host user %u, not by the machine's user: refused", what,
                 static_cast<unsigned>(st.st_uid));
        return ERROR_ACCESS_DENIED;
    }
    if ((st.st_mode & 077) == 0) return NO_ERROR;
    // 07700 keeps the owner's and the special bits and clears the rest: 0644 becomes 0600. When
    // fchmod fails, control falls through to the refusal.
    if (others == OpenToOthers::Tighten && ::fchmod(fd, st.st_mode & 07700) == 0) {
        KV_TRACE(Sys, "%s: was open to other host users (mode %03o): made owner-only", what,
                 static_cast<unsigned>(st.st_mode & 0777));
        return NO_ERROR;
    }
    KV_TRACE(Sys, "%s: open to other host users (mode %03o): refused", what, static_cast<unsigned>(st.st_mode & 0777));
    return ERROR_ACCESS_DENIED;
}

}  // namespace kv::owner
