// A second process for the queue tests.
//   send <queue> <text> <request> <priority>  writes the text in a giveable block given to the owner
//   send-ungiven <queue> <text>               the same without giving the block
//   try-owner <queue>                         prints what reading, peeking and purging give here
//   own <queue> <event>                       creates the queue, posts the event, waits for one
//                                             element and prints its writer and text
//   own-write <queue> <event>                 the same, then writes into the element's block
//   own-two <queue> <event>                   as own, for two elements
// Prints "pid <n>" first; exits 0, or the step that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "os2.h"

namespace {

int Send(const char* name, const char* text, ULONG request, ULONG priority, bool give) {
    PID owner = 0;
    HQUEUE hq = 0;
    if (APIRET rc = DosOpenQueue(&owner, &hq, name); rc != NO_ERROR) {
        std::fprintf(stderr, "open %u\n", rc);
        return 2;
    }
    auto cb = static_cast<ULONG>(std::strlen(text) + 1);
    PVOID pb = nullptr;
    if (DosAllocSharedMem(&pb, nullptr, cb, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE) != NO_ERROR) return 3;
    std::memcpy(pb, text, cb);
    if (give && DosGiveSharedMem(pb, owner, PAG_READ) != NO_ERROR) return 4;
    if (DosWriteQueue(hq, request, cb, pb, priority) != NO_ERROR) return 5;
    if (DosFreeMem(pb) != NO_ERROR) return 6;
    return DosCloseQueue(hq) == NO_ERROR ? 0 : 7;
}

int TryOwner(const char* name) {
    PID owner = 0;
    HQUEUE hq = 0;
    if (DosOpenQueue(&owner, &hq, name) != NO_ERROR) return 2;
    REQUESTDATA req{};
    ULONG cb = 0, element = 0;
    PVOID pb = nullptr;
    BYTE prio = 0;
    std::printf("read %u\n", DosReadQueue(hq, &req, &cb, &pb, 0, DCWW_NOWAIT, &prio, 0));
    std::printf("peek %u\n", DosPeekQueue(hq, &req, &cb, &pb, &element, DCWW_NOWAIT, &prio, 0));
    std::printf("purge %u\n", DosPurgeQueue(hq));
    return 0;
}

int Own(const char* name, const char* event, bool write, int elements) {
    HQUEUE hq = 0;
    if (APIRET rc = DosCreateQueue(&hq, QUE_FIFO, name); rc != NO_ERROR) {
        std::fprintf(stderr, "create %u\n", rc);
        return 2;
    }
    HEV hev = 0;
    if (DosOpenEventSem(event, &hev) != NO_ERROR || DosPostEventSem(hev) != NO_ERROR) return 3;
    for (int i = 0; i < elements; ++i) {
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID pb = nullptr;
        BYTE prio = 0;
        if (DosReadQueue(hq, &req, &cb, &pb, 0, DCWW_WAIT, &prio, 0) != NO_ERROR) return 4;
        std::printf("writer %u text %s\n", req.pid, static_cast<const char*>(pb));
        std::fflush(stdout);
        if (write) {
            static_cast<char*>(pb)[0] = 'X';
            std::printf("written\n");
        }
        if (DosFreeMem(pb) != NO_ERROR) return 5;
    }
    return DosCloseQueue(hq) == NO_ERROR ? 0 : 6;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    if (argc < 3) return 100;
    std::string what = argv[1];
    if (what == "send" && argc == 6)
        return Send(argv[2], argv[3], static_cast<ULONG>(std::atol(argv[4])), static_cast<ULONG>(std::atol(argv[5])),
                    true);
    if (what == "send-ungiven" && argc == 4) return Send(argv[2], argv[3], 0, 0, false);
    if (what == "try-owner" && argc == 3) return TryOwner(argv[2]);
    if (what == "own" && argc == 4) return Own(argv[2], argv[3], false, 1);
    if (what == "own-write" && argc == 4) return Own(argv[2], argv[3], true, 1);
    if (what == "own-two" && argc == 4) return Own(argv[2], argv[3], false, 2);
    return 100;
}
