/*
 * Builds a machine out of a temporary host folder with one subfolder per drive, and makes it the
 * current one by setting OS2_* variables and reloading the platform's settings. The destructor
 * takes the same steps back. The variables belong to the whole process, so the machine built last
 * is the one in force. The file and folder functions below work on plain host paths and need no
 * machine.
 */
#include "kvtest/machine.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kv/machine.h"

namespace fs = std::filesystem;

namespace kvtest {
namespace {
std::atomic<int> g_counter{0};
}

TempMachine::TempMachine(std::initializer_list<char> drives, char bootDrive) {
    int n = g_counter++;
    // The process id separates test programs that run side by side, the counter the machines of
    // one process: the first in process 4711 is kvt4711x0.
    name_ = "kvt" + std::to_string(getpid()) + "x" + std::to_string(n);
    std::string tmpl = (fs::temp_directory_path() / ("kvtest-" + name_ + "-XXXXXX")).string();
    root_ = mkdtemp(tmpl.data());
    for (char d : drives) {
        fs::create_directories(fs::path(root_) / std::string(1, d));
        if (!drives_.empty()) drives_ += ';';
        drives_ += std::string(1, d) + "=" + (fs::path(root_) / std::string(1, d)).string();
    }
    setenv("OS2_DRIVES", drives_.c_str(), 1);
    setenv("OS2_BOOTDRIVE", std::string(1, bootDrive).c_str(), 1);
    setenv("OS2_MACHINE", name_.c_str(), 1);
    kv::machine::Reload();
}

TempMachine::~TempMachine() {
    // The namespace goes first, while OS2_MACHINE still names this machine.
    kv::machine::RemoveNamespace();
    std::error_code ec;
    fs::remove_all(root_, ec);
    unsetenv("OS2_DRIVES");
    unsetenv("OS2_BOOTDRIVE");
    unsetenv("OS2_MACHINE");
    kv::machine::Reload();
}

std::string TempMachine::Host(char drive, std::string_view relative) const {
    fs::path p = fs::path(root_) / std::string(1, drive);
    // The relative part must not begin with a slash: appending an absolute path would replace the
    // drive's folder.
    if (!relative.empty()) p /= std::string(relative);
    return p.string();
}

void WriteHostFile(const std::string& hostPath, std::string_view bytes) {
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadHostFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CanMakeFilesOfAnotherUser() {
    if (geteuid() != 0) return false;
    std::string tmpl = (fs::temp_directory_path() / "kvtest-owner-XXXXXX").string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    bool can = fchown(fd, kAnotherUser, kAnotherUser) == 0;
    close(fd);
    unlink(tmpl.c_str());
    return can;
}

std::string BinDir() {
    const char* d = std::getenv("KV_BIN_DIR");
    // A variable that is set but empty counts as not set.
    return d && *d ? d : KV_DEFAULT_BIN_DIR;
}

std::string SourceDir() {
    const char* d = std::getenv("KV_SOURCE_DIR");
    return d && *d ? d : KV_DEFAULT_SOURCE_DIR;
}

}  // namespace kvtest
