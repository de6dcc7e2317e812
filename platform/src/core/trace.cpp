/*
 * Writes trace lines for the channels that OS2_TRACE names to the place that OS2_TRACE_TO names.
 * Enabled reads the settings on its first call and then tests one bit of the mask; Line does not
 * look at the mask, so callers must ask Enabled first. The output is opened by the first Line that
 * needs it. All of this shares one State behind one mutex, and functions ending in Locked expect
 * that mutex to be held.
 */
#include "kv/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace kv::trace {
namespace {

// Index i must name the channel whose value is i, because ParseMask turns the index into a mask
// bit and Line looks the name up by channel.
constexpr std::array<const char*, static_cast<size_t>(Channel::Count)> kNames = {
    "file", "find", "ea", "mem", "sem", "exec", "module", "nls", "sys",
    "clock", "thread", "vio", "kbd", "timer", "queue", "prf", "pm", "wps"};

struct State {
    std::mutex mutex;
    std::atomic<unsigned> mask{0};
    std::atomic<bool> loaded{false};
    FILE* out = nullptr;
    bool ownsOut = false;
    std::set<std::string> saidNotImplemented;
};

State& S() {
    static State* s = new State;  // never destroyed: threads may trace during exit
    return *s;
}

std::string DefaultFile() {
    const char* tmp = std::getenv("TMPDIR");
    const char* machine = std::getenv("OS2_MACHINE");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    return dir + "/kv-trace-" + std::to_string(getuid()) + "-" + (machine && *machine ? machine : "default") + ".log";
}

unsigned ParseMask(const char* text) {
    if (!text || !*text) return 0;
    std::string s(text);
    if (s == "all" || s == "*") return ~0u;
    // "file,ea" sets bits 0 and 2, giving mask 5. Unknown names set nothing, and blanks around a
    // name are not trimmed, so they stop it from matching.
    unsigned mask = 0;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos) end = s.size();
        std::string name = s.substr(start, end - start);
        for (size_t i = 0; i < kNames.size(); ++i)
            if (name == kNames[i]) mask |= 1u << i;
        start = end + 1;
    }
    return mask;
}

void LoadLocked(State& s) {
    if (s.out && s.ownsOut) std::fclose(s.out);
    s.out = nullptr;
    s.ownsOut = false;
    // The mask is stored before loaded, so a thread that sees loaded as true in Enabled also sees
    // the mask without taking the mutex.
    s.mask = ParseMask(std::getenv("OS2_TRACE"));
    s.loaded = true;
}

// The trace file, created owner-only. An existing regular file must be the
// machine user's (it is made owner-only); another kind of file (a pipe to a
// viewer, /dev/null) is taken as named, but never a terminal.
int OpenTraceFile(const std::string& file) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader: it fails at once
    // instead. The flag is taken off again below, so later writes may wait for the reader.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    bool usable = ::fstat(fd, &st) == 0 && !::isatty(fd);
    // Not through kv::owner: its refusals are traced, and this runs under the trace's own lock.
    if (usable && S_ISREG(st.st_mode))
        usable = st.st_uid == ::geteuid() && ((st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 07700) == 0);
    if (usable) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    return -1;
}

FILE* OutLocked(State& s) {
    if (s.out) return s.out;
    const char* to = std::getenv("OS2_TRACE_TO");
    // When stderr is a terminal this branch is passed over and the lines go to the default file.
    if (to && std::strcmp(to, "stderr") == 0 && !isatty(STDERR_FILENO)) {
        s.out = stderr;
        return s.out;
    }
    std::string file = (to && *to && std::strcmp(to, "stderr") != 0) ? to : DefaultFile();
    int fd = OpenTraceFile(file);
    s.out = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!s.out && fd >= 0) ::close(fd);
    // Stays false for stderr, which LoadLocked must not close. After a failed open out stays null,
    // so the next Line tries again.
    s.ownsOut = s.out != nullptr;
    return s.out;
}

}  // namespace

bool Enabled(Channel ch) {
    State& s = S();
    if (!s.loaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        if (!s.loaded) LoadLocked(s);
    }
    return (s.mask.load(std::memory_order_relaxed) >> static_cast<unsigned>(ch)) & 1u;
}

void Line(Channel ch, const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    State& s = S();
    std::lock_guard lock(s.mutex);
    FILE* out = OutLocked(s);
    if (!out) return;
    std::fprintf(out, "[%d] %-6s %s\n", static_cast<int>(getpid()), kNames[static_cast<size_t>(ch)], text);
    std::fflush(out);
}

void Reload() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    LoadLocked(s);
}

void NotImplemented(const char* entry) {
    State& s = S();
    {
        // The mutex is held just for the insert: Enabled may take it and Line does, and a thread
        // that locks it twice would deadlock. The set lets each name through once per process.
        std::lock_guard lock(s.mutex);
        if (!s.saidNotImplemented.insert(entry).second) return;
    }
    if (Enabled(Channel::Sys)) Line(Channel::Sys, "%s: not implemented on this host", entry);
}

}  // namespace kv::trace
