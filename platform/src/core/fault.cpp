#include "kv/fault.h"

#include <atomic>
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

}  // namespace

void Arm(std::string_view entry, APIRET rc, int nth, int times, std::string_view pathContains) {
    std::lock_guard lock(g_mutex);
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
