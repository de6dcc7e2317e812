// Writes N extended attributes "<PREFIX>.<i>" on an OS/2 path, one call
// each, for tests of two processes writing one drive's store at once.
//   ea_writer PATH PREFIX N
// Exit status 0 when every write succeeded; otherwise the first error code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2.h"

namespace {

void Put16(std::string& b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

APIRET WriteAscii(const char* path, const std::string& name, const std::string& text) {
    std::string list(4, '\0');                 // list length, filled in below
    list.append(5, '\0');                      // next entry 0, flags 0
    list += static_cast<char>(name.size());
    Put16(list, static_cast<unsigned>(text.size() + 4));
    list += name;
    list += '\0';
    Put16(list, EAT_ASCII);
    Put16(list, static_cast<unsigned>(text.size()));
    list += text;
    ULONG cb = static_cast<ULONG>(list.size());
    std::memcpy(list.data(), &cb, 4);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    return DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ea_writer PATH PREFIX N\n");
        return 2;
    }
    int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(argv[2]) + "." + std::to_string(i);
        if (APIRET rc = WriteAscii(argv[1], name, "value " + name); rc != NO_ERROR) {
            std::fprintf(stderr, "ea_writer: %s: error %u\n", name.c_str(), rc);
            return static_cast<int>(rc);
        }
    }
    return 0;
}
