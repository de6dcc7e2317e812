// Writes N extended attributes "<PREFIX>.<i>" on an OS/2 path, one call
// each, for tests of two processes writing one drive's store at once.
//   ea_writer PATH PREFIX N
// Exit status 0 when every write succeeded; otherwise the first error code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers/ea_list.h"
#include "os2.h"

namespace {

APIRET WriteAscii(const char* path, const std::string& name, const std::string& text) {
    return helpers::SetEaList(path, helpers::AsciiEaList({{name, text}}), DSPI_WRTTHRU);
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
