// Shutdown: the file systems are written out, then boot is told to stop the
// machine through its control FIFO (OS2_BOOT_CONTROL, set by boot).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/errmap.h"
#include "kv/fault.h"
#include "kv/owner.h"
#include "kv/trace.h"
#include "os2/dossys.h"
#include "os2/errors.h"

namespace {

// Returns NO_ERROR only when the whole message went into the FIFO; each early return after the
// open closes fd first.
APIRET TellMachineToStop(const char* control) {
    // O_NONBLOCK makes the open fail at once when nobody reads the FIFO, instead of hanging the
    // caller. O_NOFOLLOW refuses a symbolic link as the last path component.
    int fd = open(control, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kv::ApiretFromErrno(errno, "DosShutdown");
    struct stat st {};
    // The check uses the open descriptor, not the path, so it describes the very object that is
    // written to.
    if (fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        KV_TRACE(Sys, "DosShutdown: %s is no control FIFO", control);
        return ERROR_INVALID_PARAMETER;
    }
    if (APIRET rc = kv::owner::CheckPrivate(fd, control); rc != NO_ERROR) {
        close(fd);
        return rc;
    }
    static const char kStop[] = "stop\n";
    ssize_t n = write(fd, kStop, sizeof kStop - 1);
    // close may overwrite errno, so it is kept first. A short write sets no errno and is reported
    // as EIO.
    int err = errno;
    close(fd);
    if (n != static_cast<ssize_t>(sizeof kStop - 1)) return kv::ApiretFromErrno(n < 0 ? err : EIO, "DosShutdown");
    return NO_ERROR;
}

}  // namespace

extern "C" APIRET APIENTRY DosShutdown(ULONG ulReserved) {
    const char* control = std::getenv("OS2_BOOT_CONTROL");
    KV_TRACE(Sys, "DosShutdown(%u) control=%s", ulReserved, control ? control : "(none)");
    if (APIRET rc; kv::fault::Hit("DosShutdown", control ? control : "", rc)) return rc;
    if (ulReserved != 0) return ERROR_INVALID_PARAMETER;
    // Must come before the stop request, since the machine may go down as soon as that is read.
    // Without a control path this is the whole shutdown, and it succeeds.
    sync();
    if (!control || !*control) return NO_ERROR;
    return TellMachineToStop(control);
}
