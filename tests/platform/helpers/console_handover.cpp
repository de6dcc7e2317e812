// A program the console tests run on their machine:
//   console_handover hand FIFO   starts "console_handover hold FIFO" as the
//                                terminal's next holder and ends at once
//   console_handover hold FIFO   holds until a byte (or the end) comes
//                                through the FIFO (a host path)
//   console_handover turn FILE   waits until the terminal is its own, then
//                                writes FILE (a host path)
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "internal/console_holders.h"
#include "kv/exec.h"
#include "os2.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "hold") == 0) {
        int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 3;
        char c;
        while (read(fd, &c, 1) < 0) {
        }
        return 0;
    }
    if (std::strcmp(argv[1], "turn") == 0) {
        kv::console_holders::WaitForTurn();
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && close(fd) == 0 ? 0 : 3;
    }
    if (std::strcmp(argv[1], "hand") != 0) return 2;
    std::string block = std::string("C:\\HANDOVER.EXE") + '\0' + "hold " + argv[2] + '\0' + '\0';
    char failed[CCHMAXPATH] = "";
    return kv::exec::StartForeground(failed, sizeof failed, block.c_str(), nullptr, "C:\\HANDOVER.EXE") == NO_ERROR ? 0 : 4;
}
