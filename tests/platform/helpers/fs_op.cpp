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
#include <utility>
#include <vector>

#include "helpers/ea_list.h"
#include "kv/replace.h"
#include "os2.h"

namespace {

// A FEA2LIST of n EAs "E.<i>".
std::string EaList(int n) {
    std::vector<std::pair<std::string, std::string>> eas;
    for (int i = 0; i < n; ++i) eas.emplace_back("E." + std::to_string(i), "value E." + std::to_string(i));
    return helpers::AsciiEaList(eas);
}

APIRET SetEas(const char* path, int n) { return helpers::SetEaList(path, EaList(n), DSPI_WRTTHRU); }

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
