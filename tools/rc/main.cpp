// rc: compiles a resource script into the C++ source of a module's resource
// table (docs/resources.md).
//
//   rc [-I DIR]... [--platform-include DIR] [--depfile FILE] -o OUTPUT SCRIPT
//
// A fault of the script is printed as "file(line): message" and ends rc
// with 1; the output and the depfile are written only when all went well,
// each to a temporary file that is then renamed, so no half-written output
// is ever left. Wrong arguments end it with 2.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "rc/compiler.h"
#include "rc/emit.h"

namespace {

struct Arguments {
    kv::rc::Options options;
    std::string output;
    std::string depfile;
    std::string script;
};

int Usage() {
    std::fputs("usage: rc [-I DIR]... [--platform-include DIR] [--depfile FILE] -o OUTPUT SCRIPT\n", stderr);
    return 2;
}

bool ParseArguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg.rfind("-I", 0) == 0 && arg.size() > 2) {
            a.options.includeDirs.push_back(arg.substr(2));
        } else if (arg == "-I") {
            std::string dir;
            if (!value(dir)) return false;
            a.options.includeDirs.push_back(dir);
        } else if (arg == "--platform-include") {
            if (!value(a.options.platformDir)) return false;
        } else if (arg == "--depfile") {
            if (!value(a.depfile)) return false;
        } else if (arg == "-o") {
            if (!value(a.output)) return false;
        } else if (!arg.empty() && arg[0] != '-' && a.script.empty()) {
            a.script = arg;
        } else {
            return false;
        }
    }
    return !a.output.empty() && !a.script.empty();
}

// Writes through a temporary file of its own beside the target, then renames it.
bool WriteWhole(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!ParseArguments(argc, argv, a)) return Usage();
    if (!a.options.platformDir.empty()) a.options.platformHeaders = kv::rc::PlatformHeadersIn(a.options.platformDir);
    if (!a.options.platformDir.empty() && a.options.platformHeaders.empty()) {
        std::fprintf(stderr, "rc: no platform headers in %s\n", a.options.platformDir.c_str());
        return 1;
    }
    kv::rc::HostFiles files;
    kv::rc::Script script;
    kv::rc::Diagnostic error;
    if (!kv::rc::Compile(a.script, a.options, files, script, error)) {
        std::fprintf(stderr, "%s\n", error.Text().c_str());
        return 1;
    }
    if (!a.depfile.empty() && !WriteWhole(a.depfile, kv::rc::Depfile(a.output, script.files))) {
        std::fprintf(stderr, "rc: cannot write %s\n", a.depfile.c_str());
        return 1;
    }
    if (!WriteWhole(a.output, kv::rc::GeneratedSource(script, a.script))) {
        std::fprintf(stderr, "rc: cannot write %s\n", a.output.c_str());
        return 1;
    }
    return 0;
}
