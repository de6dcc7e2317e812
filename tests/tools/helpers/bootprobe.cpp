// A protected shell for the tests of boot. Writes its arguments and its
// environment to the host file PROBE_REPORT, then:
//   (no argument)   ends with 0
//   exit N          ends with N
//   shutdown        makes the shared memory "\SHAREMEM\PROBE", starts a
//                   process that ignores SIGTERM (its id goes into the
//                   report), calls DosShutdown and waits forever
//   stopboot        sends SIGTERM to boot (the parent of its parent, init)
//                   and waits forever
//   card            makes the card reader's pipe KV_CARD_PIPE, as the card
//                   reader does when it opens, and ends with 0
//   hold            makes the card pipe, writes "ready" into the FIFO
//                   PROBE_READY, then waits until the FIFO PROBE_RELEASE is
//                   opened and closed again, and ends with 0
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2.h"

extern char** environ;

namespace {

long ParentOf(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char buf[512] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    long ppid = 0;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %ld", &state, &ppid) != 2) return 0;
    return ppid;
}

void Append(const char* line) {
    const char* report = std::getenv("PROBE_REPORT");
    if (!report) return;
    if (FILE* f = std::fopen(report, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

void MakeCardPipe() {
    const char* card = std::getenv("KV_CARD_PIPE");
    char line[4096];
    std::snprintf(line, sizeof line, "card:%d", card && mkfifo(card, 0600) == 0 ? 0 : errno);
    Append(line);
}

// The test learns that the machine runs, and says when it is to end.
int Hold() {
    MakeCardPipe();
    const char* ready = std::getenv("PROBE_READY");
    const char* release = std::getenv("PROBE_RELEASE");
    if (!ready || !release) return 2;
    int fd = open(ready, O_WRONLY);
    if (fd < 0 || write(fd, "ready\n", 6) != 6) return 3;
    close(fd);
    fd = open(release, O_RDONLY);
    if (fd < 0) return 4;
    char c;
    while (read(fd, &c, 1) > 0) {
    }
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char line[4096];
    for (int i = 0; i < argc; ++i) {
        std::snprintf(line, sizeof line, "arg:%s", argv[i]);
        Append(line);
    }
    for (char** e = environ; *e; ++e) {
        std::snprintf(line, sizeof line, "env:%s", *e);
        Append(line);
    }
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "card") == 0) {
        MakeCardPipe();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
    if (argc >= 2 && std::strcmp(argv[1], "shutdown") == 0) {
        PVOID pv = nullptr;
        std::snprintf(line, sizeof line, "shmem:%u", DosAllocSharedMem(&pv, "\\SHAREMEM\\PROBE", 4096, fALLOC));
        Append(line);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, SIG_IGN);
            for (;;) pause();
        }
        std::snprintf(line, sizeof line, "child:%ld", static_cast<long>(child));
        Append(line);
        // boot's SIGTERM waits until the result is written down.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        APIRET rc = DosShutdown(0);
        std::snprintf(line, sizeof line, "shutdown:%u", rc);
        Append(line);
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        for (;;) pause();
    }
    if (argc >= 2 && std::strcmp(argv[1], "stopboot") == 0) {
        long boot = ParentOf(static_cast<long>(getppid()));
        std::snprintf(line, sizeof line, "boot:%ld", boot);
        Append(line);
        if (boot > 1) kill(static_cast<pid_t>(boot), SIGTERM);
        for (;;) pause();
    }
    return 0;
}
