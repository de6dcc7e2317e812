// UNPACK.EXE: extracts one file of the installation archive.
//
//   UNPACK <archive> <folder> /N:<file>
//
// The installer runs it with DosExecPgm (EXEC_SYNC), e.g.
// UNPACK A:\KORVID C:\KORVID /N:KORVID.DLL, and takes exit code 0 for
// success. The exit codes are those of Unpack.h; every other one comes with
// one German line on standard error: the message is code page 850 inside,
// as every text of the machine, and written as UTF-8 for the host's console.
#include <cstdio>
#include <string>
#include <vector>

#include "Unpack.h"
#include "kv/cp850.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    unpack::Call call;
    std::string message;
    int code = unpack::ParseCall(args, call, message) ? unpack::Run(call, message) : unpack::kWrongCall;
    if (code != unpack::kDone) std::fprintf(stderr, "UNPACK: %s\n", kv::Cp850ToUtf8(message).c_str());
    return code;
}
