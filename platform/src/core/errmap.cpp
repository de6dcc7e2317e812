/*
 * Translates the host's errno values into OS/2 return codes through one switch. Several errno
 * values share a code, so the errno cannot be recovered from the result. A value without a case is
 * traced and becomes ERROR_GEN_FAILURE, the code that EIO also gets.
 */
#include "internal/errmap.h"

#include <cerrno>

#include "kv/trace.h"
#include "os2/errors.h"

namespace kv {

// Takes the errno value as an argument, so the caller must save errno before another library call
// changes it. where is used just in the trace of an unmapped value and may be null.
APIRET ApiretFromErrno(int err, const char* where) {
    switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;  // OS/2 reports a full directory as access denied
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EIO: return ERROR_GEN_FAILURE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_BAD_ENVIRONMENT;
    case EAGAIN: return ERROR_BUSY;
    case EINTR: return ERROR_INTERRUPT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case ENXIO: return ERROR_NOT_READY;  // a FIFO without reader, a device without driver
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default:
        KV_TRACE(Sys, "%s: errno %d has no mapping, ERROR_GEN_FAILURE", where ? where : "?", err);
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace kv
