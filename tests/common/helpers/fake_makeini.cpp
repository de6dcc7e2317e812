// A stand-in for MAKEINI in the profile-creation tests: appends its
// arguments to the host file KV_MAKEINI_LOG (one run a line, "|" between
// the arguments), creates the profile (its first argument) with the bytes
// "INI", and ends with 1 when that argument contains KV_MAKEINI_FAIL.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2/dosfile.h"
#include "os2/errors.h"

int main(int argc, char** argv) {
    if (const char* log = std::getenv("KV_MAKEINI_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            for (int i = 0; i < argc; ++i) std::fprintf(f, "%s%s", i ? "|" : "", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    if (argc != 3) return 2;
    const char* fail = std::getenv("KV_MAKEINI_FAIL");
    if (fail && *fail && std::strstr(argv[1], fail)) return 1;
    HFILE hf = 0;
    ULONG ulAction = 0;
    if (DosOpen(argv[1], &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return 3;
    ULONG cb = 0;
    DosWrite(hf, "INI", 3, &cb);
    DosClose(hf);
    return 0;
}
