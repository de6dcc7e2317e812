// Test helper: a process of the machine that stays until it is let go.
//
//   procreg_child hold <readyFd> <holdFd> [module]
//   procreg_child start <program> <arguments>
//
// hold: loads the module when one is named, makes itself known to the
// process registry (through DosQProcStatus), writes one byte to readyFd and
// then reads holdFd until its end. start: starts the program on its own
// (EXEC_ASYNC), for kills while the registry is written. Exits 0, or 2 when
// a call failed.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os2.h"

int Start(const char* program, const char* arguments) {
    std::string block = std::string(program) + '\0' + arguments + '\0' + '\0';
    RESULTCODES res{};
    return DosExecPgm(nullptr, 0, EXEC_ASYNC, block.c_str(), nullptr, &res, program) == NO_ERROR ? 0 : 2;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "start") return Start(argv[2], argv[3]);
    if (argc < 4 || std::string(argv[1]) != "hold") return 2;
    int ready = std::atoi(argv[2]);
    int hold = std::atoi(argv[3]);
    if (argc > 4) {
        HMODULE hmod = 0;
        if (DosLoadModule(nullptr, 0, argv[4], &hmod) != NO_ERROR) return 2;
    }
    QSHEADER header;
    APIRET rc = DosQProcStatus(&header, sizeof header);
    if (rc != NO_ERROR && rc != ERROR_BUFFER_OVERFLOW) return 2;
    if (write(ready, "r", 1) != 1) return 2;
    close(ready);
    char c;
    while (read(hold, &c, 1) > 0) {
    }
    return 0;
}
