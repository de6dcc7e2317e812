#include "internal/process_mark.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kv::process {
namespace {

// The start time of a running process; -1 for one that has ended (also a
// zombie that its parent has not reaped yet).
std::int64_t StartTimeOf(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');  // the program name may hold blanks and parentheses
    if (close == std::string::npos) return -1;
    std::size_t pos = close + 2;          // field 3, the state
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'X')) return -1;
    for (int field = 3; field < 22; ++field) {
        pos = text.find(' ', pos);
        if (pos == std::string::npos) return -1;
        ++pos;
    }
    return std::atoll(text.c_str() + pos);
}

}  // namespace

const Mark& This() {
    static thread_local Mark mark;
    static thread_local pid_t markedFor = 0;
    if (markedFor != ::getpid()) {  // again in a forked child
        markedFor = ::getpid();
        mark = Mark{markedFor, StartTimeOf(markedFor)};
    }
    return mark;
}

Mark Of(std::int64_t pid) { return Mark{pid, StartTimeOf(pid)}; }

bool Alive(const Mark& m) {
    if (m.pid <= 0) return false;
    if (::kill(static_cast<pid_t>(m.pid), 0) != 0 && errno == ESRCH) return false;
    return StartTimeOf(m.pid) == m.started;
}

std::string ToText(const Mark& m) { return std::to_string(m.pid) + "-" + std::to_string(m.started); }

bool FromText(const std::string& text, Mark& m) {
    char* end = nullptr;
    long long pid = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '-') return false;
    const char* rest = end + 1;
    long long started = std::strtoll(rest, &end, 10);
    if (end == rest || *end != '\0') return false;
    m = Mark{pid, started};
    return true;
}

}  // namespace kv::process
