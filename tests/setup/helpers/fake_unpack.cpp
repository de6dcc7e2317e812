// A stand-in for UNPACK.EXE in the installer's tests:
//   fake_unpack ARCHIVE TARGETDIR /N:NAME
// extracts the entry NAME of ARCHIVE (OS/2 paths) into TARGETDIR. The
// archive is the tests' own: entries of a line "NAME SIZE\n" and SIZE bytes.
// Each call appends its arguments as one line to the host file named by
// KV_UNPACK_LOG. When the host file named by KV_UNPACK_FAIL exists and holds
// NAME, it is removed and the call fails (exit 1): one failure of that file.
// Exit 0 when the file was written, 1 otherwise, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

bool ReadOs2File(const std::string& path, std::string& bytes) {
    HFILE hf = 0;
    ULONG action = 0;
    if (DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return false;
    char block[65536];
    ULONG cb = 0;
    while (DosRead(hf, block, sizeof block, &cb) == NO_ERROR && cb > 0) bytes.append(block, cb);
    DosClose(hf);
    return true;
}

bool WriteOs2File(const std::string& path, const std::string& bytes) {
    HFILE hf = 0;
    ULONG action = 0;
    if (DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR)
        return false;
    ULONG written = 0;
    bool ok = DosWrite(hf, bytes.data(), static_cast<ULONG>(bytes.size()), &written) == NO_ERROR &&
              written == bytes.size();
    DosClose(hf);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* log = std::getenv("KV_UNPACK_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        for (int i = 1; i < argc; ++i) out << (i > 1 ? "|" : "") << argv[i];
        out << "\n";
    }
    if (argc != 4 || std::strncmp(argv[3], "/N:", 3) != 0) return 2;
    std::string name = argv[3] + 3;
    if (const char* fail = std::getenv("KV_UNPACK_FAIL")) {
        std::ifstream in(fail);
        std::string failing;
        if (in && std::getline(in, failing) && failing == name) {
            in.close();
            std::remove(fail);
            return 1;
        }
    }
    std::string archive;
    if (!ReadOs2File(argv[1], archive)) return 1;
    std::size_t at = 0;
    while (at < archive.size()) {
        std::size_t eol = archive.find('\n', at);
        if (eol == std::string::npos) return 1;
        std::istringstream header(archive.substr(at, eol - at));
        std::string entry;
        std::size_t size = 0;
        if (!(header >> entry >> size) || eol + 1 + size > archive.size()) return 1;
        if (entry == name) return WriteOs2File(std::string(argv[2]) + "\\" + name, archive.substr(eol + 1, size)) ? 0 : 1;
        at = eol + 1 + size;
    }
    return 1;
}
