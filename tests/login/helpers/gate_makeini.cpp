// A stand-in for MAKEINI that holds the login program inside its profile
// creation until the test lets it go: it writes one byte into the host FIFO
// KV_MAKEINI_READY ("the wait window is up"), waits for one byte from the
// FIFO KV_MAKEINI_GO, then creates the profile (its first argument) with
// the bytes "INI". The test keeps both FIFOs open, so no open here blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

int OpenFifo(const char* pszVariable, int flags) {
    const char* path = std::getenv(pszVariable);
    return path && *path ? ::open(path, flags) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int fdReady = OpenFifo("KV_MAKEINI_READY", O_WRONLY);
    int fdGo = OpenFifo("KV_MAKEINI_GO", O_RDONLY);
    if (fdReady < 0 || fdGo < 0) return 4;
    char b = 'r';
    if (::write(fdReady, &b, 1) != 1) return 5;
    if (::read(fdGo, &b, 1) != 1) return 6;
    ::close(fdReady);
    ::close(fdGo);
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(argv[1], &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return 3;
    ULONG cb = 0;
    DosWrite(hf, "INI", 3, &cb);
    DosClose(hf);
    return 0;
}
