// One file-system call of the platform, for tests that kill a process in
// the middle of it (OS2_CRASH_AT) or run several at once.
//   fs_op seteas PATH N       N EAs "E.<i>" in one DosSetPathInfo
//   fs_op mkdir PATH [N]      a folder, with N EAs "E.<i>" when N is given
//   fs_op delete PATH | rmdir PATH
//   fs_op move OLD NEW | replace SOURCE TARGET
// With FS_OP_GATE_FD set, first waits until that descriptor reaches its end,
// so that a test can start many at one moment.
// Exit status 0, or the platform's error code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/replace.h"
#include "os2.h"

namespace {

void Put16(std::string& b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

// A FEA2LIST of n EAs "E.<i>".
std::string EaList(int n) {
    std::string list(4, '\0');
    for (int i = 0; i < n; ++i) {
        std::string name = "E." + std::to_string(i);
        std::string text = "value " + name;
        std::string entry(4, '\0');
        entry += '\0';
        entry += static_cast<char>(name.size());
        Put16(entry, static_cast<unsigned>(text.size() + 4));
        entry += name;
        entry += '\0';
        Put16(entry, EAT_ASCII);
        Put16(entry, static_cast<unsigned>(text.size()));
        entry += text;
        while (entry.size() % 4) entry += '\0';
        if (i + 1 < n) {
            ULONG next = static_cast<ULONG>(entry.size());
            std::memcpy(entry.data(), &next, 4);
        }
        list += entry;
    }
    ULONG cb = static_cast<ULONG>(list.size());
    std::memcpy(list.data(), &cb, 4);
    return list;
}

APIRET SetEas(const char* path, int n) {
    std::string list = EaList(n);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    return DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
}

APIRET MakeDirWithEas(const char* path, int n) {
    std::string list = EaList(n);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    return DosCreateDir(path, &op);
}

void WaitAtGate() {
    const char* gate = std::getenv("FS_OP_GATE_FD");
    if (!gate || !*gate) return;
    int fd = std::atoi(gate);
    char c;
    while (read(fd, &c, 1) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fs_op seteas|mkdir|delete|rmdir|move|replace PATH [ARG]\n");
        return 2;
    }
    WaitAtGate();
    std::string op = argv[1];
    APIRET rc = ERROR_INVALID_FUNCTION;
    if (op == "seteas" && argc == 4) rc = SetEas(argv[2], std::atoi(argv[3]));
    else if (op == "mkdir") rc = argc == 4 ? MakeDirWithEas(argv[2], std::atoi(argv[3])) : DosCreateDir(argv[2], nullptr);
    else if (op == "delete") rc = DosDelete(argv[2]);
    else if (op == "rmdir") rc = DosDeleteDir(argv[2]);
    else if (op == "move" && argc == 4) rc = DosMove(argv[2], argv[3]);
    else if (op == "replace" && argc == 4) rc = kv::file::ReplaceFile(argv[2], argv[3]);
    if (rc != NO_ERROR) std::fprintf(stderr, "fs_op %s %s: error %u\n", argv[1], argv[2], rc);
    return static_cast<int>(rc);
}
