/*
 * Injects failures and sudden process death at named points. Arm stores rules and raises g_armed;
 * Hit, asked with an entry name and a path, walks the rules under g_mutex and hands back the code
 * of the first one that is due; Clear drops them all. CrashPoint works apart from the rules: it
 * compares its name with the OS2_CRASH_AT setting and kills the process.
 */
#include "kv/fault.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kv::fault {
namespace {

struct Rule {
    std::string entry;
    std::string pathContains;
    APIRET rc;
    int skip;   // matching calls still to let through
    int times;  // failures still to give
};

std::mutex g_mutex;
std::vector<Rule> g_rules;
std::atomic<bool> g_armed{false};

// OS2_CRASH_AT, read once: the point's name and the pass that kills.
struct CrashSetting {
    std::string name;
    int pass = 1;
};

const CrashSetting* ReadCrashSetting() {
    const char* text = std::getenv("OS2_CRASH_AT");
    if (!text || !*text) return nullptr;
    auto* s = new CrashSetting;
    std::string_view v = text;
    std::size_t colon = v.rfind(':');
    // Split at the last colon: "save:3" gives the name save and pass 3. Without a colon substr
    // takes the whole text and pass stays 1.
    s->name = std::string(v.substr(0, colon));
    if (colon != std::string_view::npos) s->pass = std::atoi(std::string(v.substr(colon + 1)).c_str());
    return s;
}

}  // namespace

void CrashPoint(std::string_view name) {
    static const CrashSetting* setting = ReadCrashSetting();
    if (!setting || setting->name != name) return;
    static std::atomic<int> passes{0};
    if (++passes < setting->pass) return;
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached: SIGKILL cannot be caught
}

void Arm(std::string_view entry, APIRET rc, int nth, int times, std::string_view pathContains) {
    std::lock_guard lock(g_mutex);
    // nth counts from 1: nth 3 with times 2 stores skip 2, so the third and fourth matching calls
    // fail and the fifth goes through.
    g_rules.push_back({std::string(entry), std::string(pathContains), rc, nth > 1 ? nth - 1 : 0, times});
    g_armed = true;
}

void Clear() {
    std::lock_guard lock(g_mutex);
    g_rules.clear();
    g_armed = false;
}

bool Hit(std::string_view entry, std::string_view path, APIRET& rc) {
    if (!g_armed.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(g_mutex);
    for (auto& r : g_rules) {
        if (r.times <= 0 || r.entry != entry) continue;
        if (!r.pathContains.empty() && path.find(r.pathContains) == std::string_view::npos) continue;
        // A skipped call still goes on to the later rules, so another rule for the same entry may
        // fail it.
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        --r.times;
        rc = r.rc;
        return true;
    }
    return false;
}

}  // namespace kv::fault
