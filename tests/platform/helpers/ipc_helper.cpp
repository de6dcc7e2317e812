// Child process for the platform tests: ipc_helper <what> <arguments>
//   shm-write <block> <sem> <text>  copies text into a named block, posts sem
//   sem-leave <sem>                 creates a named event semaphore and ends without closing it
//   mutex-leave <mutex>             takes a named mutex semaphore and ends without releasing it
//   datetime <hostfile>             writes DosGetDateTime's fields to a host file
//   signal <n>                      ends by signal n
//   exit <n>                        ends with exit code n
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2.h"

namespace {

int ShmWrite(const char* block, const char* sem, const char* text) {
    PVOID p = nullptr;
    if (DosGetNamedSharedMem(&p, block, PAG_READ | PAG_WRITE) != NO_ERROR) return 2;
    std::snprintf(static_cast<char*>(p), 256, "%s", text);
    HEV hev = 0;
    if (DosOpenEventSem(sem, &hev) != NO_ERROR) return 3;
    if (DosPostEventSem(hev) != NO_ERROR) return 4;
    return 0;
}

int DateTime(const char* file) {
    DATETIME dt{};
    if (DosGetDateTime(&dt) != NO_ERROR) return 2;
    FILE* f = std::fopen(file, "w");
    if (!f) return 3;
    std::fprintf(f, "%04u-%02u-%02u %02u:%02u:%02u wd%u", dt.year, dt.month, dt.day, dt.hours, dt.minutes,
                 dt.seconds, dt.weekday);
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string what = argv[1];
    if (what == "shm-write" && argc == 5) return ShmWrite(argv[2], argv[3], argv[4]);
    if (what == "sem-leave" && argc == 3) {
        HEV hev = 0;
        return DosCreateEventSem(argv[2], &hev, 0, FALSE) == NO_ERROR ? 0 : 2;
    }
    if (what == "mutex-leave" && argc == 3) {
        HMTX hmtx = 0;
        if (DosOpenMutexSem(argv[2], &hmtx) != NO_ERROR) return 2;
        return DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT) == NO_ERROR ? 0 : 3;
    }
    if (what == "datetime" && argc == 3) return DateTime(argv[2]);
    if (what == "signal" && argc == 3) {
        std::signal(std::atoi(argv[2]), SIG_DFL);
        std::raise(std::atoi(argv[2]));
        return 101;
    }
    if (what == "exit" && argc == 3) return std::atoi(argv[2]);
    return 100;
}
