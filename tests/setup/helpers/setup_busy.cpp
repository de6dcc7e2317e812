// A program of the machine that keeps a file busy, for the installer's
// removal tests:
//   setup_busy               waits until it is killed (its program file is busy)
//   setup_busy run PROGRAM [ARGS]  runs the OS/2 program PROGRAM (a copy of
//                            this one) with ARGS and waits for it: exit 3 when
//                            it was killed, 0 when it ended, 1 when it could
//                            not start
//   setup_busy load MODULE   loads the module and waits until it is killed
#include <unistd.h>

#include <cstring>
#include <string>

#include "os2/dosmodule.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        std::string arg = std::string(argv[2]) + '\0';  // "program\0arguments\0\0"
        for (int i = 3; i < argc; ++i) arg += std::string(i > 3 ? " " : "") + argv[i];
        arg += std::string(2, '\0');
        char failed[260] = "";
        RESULTCODES res{};
        if (DosExecPgm(failed, sizeof failed, EXEC_SYNC, arg.data(), nullptr, &res, argv[2]) != NO_ERROR) return 1;
        return res.codeTerminate == TC_KILLPROCESS ? 3 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
        char failed[260] = "";
        HMODULE hmod = 0;
        if (DosLoadModule(failed, sizeof failed, argv[2], &hmod) != NO_ERROR) return 1;
    }
    for (;;) pause();
}
