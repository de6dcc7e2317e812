// kvpack: writes the installation archive that UNPACK.EXE reads.
//   kvpack <archive> <file>...
// Host paths. Each file becomes one entry named by its base name (Pack.h).
// Exit status: 0 written; 1 refused or failed, the archive left as it was;
// 2 a wrong call.
#include <cstdio>
#include <string>
#include <vector>

#include "Pack.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvpack <archive> <file>...   (host paths)\n");
        return 2;
    }
    std::vector<std::string> files(argv + 2, argv + argc);
    std::string why;
    if (!unpack::Pack(argv[1], files, why)) {
        std::fprintf(stderr, "kvpack: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
