// printf32: the trace viewer. Owns the queue "\QUEUES\PRINTF32" of the
// machine, prints every line that arrives with its time and the sender's
// process id, shows a bell, and lets go of each line's block. Ends on
// Ctrl+C (or SIGTERM), removing the queue.
//   printf32 [-p PID] [-o FILE]
//     -p PID   only the lines of that process
//     -o FILE  append the lines to FILE instead of standard output
// Exit status 0; 1 when the queue cannot be made (another viewer runs) or
// the file cannot be opened; 2 for a wrong call.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "kv/cp850.h"
#include "kv/machine.h"
#include "os2.h"

namespace {

constexpr const char* kQueueName = "\\QUEUES\\PRINTF32";
constexpr ULONG kStopRequest = 0xFFFFFFFFUL;  // the viewer's own element that ends it

struct Options {
    PID pidOnly = 0;
    std::string file;
};

int Usage() {
    std::fprintf(stderr, "usage: printf32 [-p PID] [-o FILE]\n");
    return 2;
}

bool ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-p" || a == "-o") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-o") {
                o.file = v;
                continue;
            }
            char* end = nullptr;
            unsigned long pid = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || pid == 0 || pid > 0xFFFFFFFFUL) return false;
            o.pidOnly = static_cast<PID>(pid);
        } else {
            return false;
        }
    }
    return true;
}

// Waits for Ctrl+C or SIGTERM, then puts the stop element into the queue.
void WaitForTheEnd(HQUEUE hq, sigset_t signals) {
    int sig = 0;
    sigwait(&signals, &sig);
    DosWriteQueue(hq, kStopRequest, 0, nullptr, 0);
}

void Show(FILE* out, bool fTerminal, const REQUESTDATA& rd, LONG cbData, const char* pszLine) {
    std::time_t when = static_cast<std::time_t>(rd.ulData);
    std::tm tm{};
    localtime_r(&when, &tm);
    char szTime[16];
    std::strftime(szTime, sizeof szTime, "%H:%M:%S", &tm);
    bool fBell = cbData < 0;
    std::fprintf(out, "%s [%u] %s%s%s\n", szTime, static_cast<unsigned>(rd.pid), kv::Cp850ToUtf8(pszLine).c_str(),
                 fBell ? "  <BEL>" : "", fBell && fTerminal ? "\a" : "");
    std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o)) return Usage();
    if (std::string why; kv::machine::UseRunning(why) != NO_ERROR) {
        std::fprintf(stderr, "printf32: %s\n", why.c_str());
        return 1;
    }
    FILE* out = stdout;
    if (!o.file.empty()) {
        out = std::fopen(o.file.c_str(), "a");
        if (!out) {
            std::fprintf(stderr, "printf32: %s: %s\n", o.file.c_str(), std::strerror(errno));
            return 1;
        }
    }
    bool fTerminal = isatty(fileno(out));

    // The signals go to the waiting thread only, so a read is never cut short.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    HQUEUE hq = NULLHANDLE;
    if (APIRET rc = DosCreateQueue(&hq, QUE_FIFO, kQueueName); rc != NO_ERROR) {
        std::fprintf(stderr, "printf32: %s cannot be made (error %u)%s\n", kQueueName, static_cast<unsigned>(rc),
                     rc == ERROR_QUE_DUPLICATE ? ": another viewer runs" : "");
        return 1;
    }
    PTIB ptib = nullptr;
    PPIB ppib = nullptr;
    DosGetInfoBlocks(&ptib, &ppib);
    PID ourpid = ppib ? ppib->pib_ulpid : 0;
    std::fprintf(stderr, "printf32: waiting for lines on %s (Ctrl+C ends)\n", kQueueName);
    std::thread(WaitForTheEnd, hq, signals).detach();

    for (;;) {
        REQUESTDATA rd{};
        ULONG cb = 0;
        PVOID pb = nullptr;
        BYTE bPriority = 0;
        APIRET rc = DosReadQueue(hq, &rd, &cb, &pb, 0, DCWW_WAIT, &bPriority, NULLHANDLE);
        if (rc != NO_ERROR && rc != ERROR_INVALID_ADDRESS) {
            std::fprintf(stderr, "printf32: reading the queue failed (error %u)\n", static_cast<unsigned>(rc));
            break;
        }
        if (rd.pid == ourpid && rd.ulData == kStopRequest) break;
        if (pb && (o.pidOnly == 0 || rd.pid == o.pidOnly)) {
            // The block holds what the sender wrote: read no further than its length, at most.
            LONG cbData = static_cast<LONG>(cb);
            ULONG cbMax = static_cast<ULONG>(cbData < 0 ? -cbData : cbData);
            std::string line(static_cast<const char*>(pb), strnlen(static_cast<const char*>(pb), cbMax));
            Show(out, fTerminal, rd, cbData, line.c_str());
        }
        if (pb) DosFreeMem(pb);
    }
    DosCloseQueue(hq);
    if (out != stdout) std::fclose(out);
    return 0;
}
