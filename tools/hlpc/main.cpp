// hlpc: makes a help library file from a help source (docs/help-format.md).
//   hlpc <source> <library>
// Both are host paths: hlpc runs in the build, not on a machine. An error
// in the source is reported as "source(line): message" with exit status 1,
// and then nothing is written; a wrong call exits with 2. The library
// appears whole or not at all (a temporary file beside it, then a rename).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "compile.h"
#include "pm/helplib.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: hlpc <source> <library>   (host paths)\n");
    return 2;
}

// A regular file only, so that a FIFO named as the source is not waited on.
bool ReadSource(const char* path, std::string& bytes, std::string& why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        close(fd);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > kv::help::kMaxLibraryBytes) {
            why = "larger than 4 MiB";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The library under its name, whole or not at all.
bool WriteLibrary(const std::string& path, const std::string& bytes, std::string& why) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool written = WriteAll(fd, bytes) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) saved = errno;
    why = std::strerror(saved);
    unlink(temporary.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !*argv[1] || !*argv[2]) return Usage();
    const char* source = argv[1];
    const std::string library = argv[2];
    std::string bytes, why;
    if (!ReadSource(source, bytes, why)) {
        std::fprintf(stderr, "hlpc: %s: cannot read the source: %s\n", source, why.c_str());
        return 1;
    }
    std::string output;
    hlpc::Diagnostic error;
    if (!hlpc::Compile(bytes, output, error)) {
        std::fprintf(stderr, "%s(%zu): %s\n", source, error.line, error.message.c_str());
        return 1;
    }
    if (!WriteLibrary(library, output, why)) {
        std::fprintf(stderr, "hlpc: %s: cannot write the library: %s\n", library.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
