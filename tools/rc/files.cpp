/*
 * Gives the compiler its input, from the host's files or from a table in memory, and holds the
 * helpers around that: path handling, the platform header list and diagnostics. Both readers
 * return false when there is no such file and then leave the caller's text untouched. Fail throws
 * instead, and Compile catches what it throws.
 */
#include "rc/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rc/diagnostic.h"

namespace kv::rc {

std::string Diagnostic::Text() const {
    // A line of 0 or less means that the fault belongs to the file as a whole.
    if (where.line > 0) return where.file + "(" + std::to_string(where.line) + "): " + message;
    return where.file + ": " + message;
}

void Fail(const Location& where, std::string message) { throw Failure{Diagnostic{where, std::move(message)}}; }

bool HostFiles::Read(const std::string& path, std::string& text) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    text = all.str();
    return true;
}

bool MemoryFiles::Read(const std::string& path, std::string& text) {
    auto it = files_.find(path);
    if (it == files_.end()) return false;
    text = it->second;
    return true;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // The folder of "/os2.h" is "/", not the empty text that stands for a bare name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || (!name.empty() && name.front() == '/')) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> PlatformHeadersIn(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> headers;
    if (fs::is_regular_file(dir + "/os2.h", ec)) headers.push_back(dir + "/os2.h");
    std::vector<std::string> found;
    // With ec given, a missing os2 folder makes the loop run zero times instead of throwing.
    for (const auto& entry : fs::directory_iterator(dir + "/os2", ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".h") found.push_back(entry.path().string());
    }
    // The iterator's order is unspecified; sorting makes the list repeatable.
    std::sort(found.begin(), found.end());
    headers.insert(headers.end(), found.begin(), found.end());
    return headers;
}

}  // namespace kv::rc
