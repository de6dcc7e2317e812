/*
 * Keeps folder listings in memory so that names in a folder being searched can be resolved, and
 * their status given, without asking the host again. Keep stores a listing under host root and
 * folder key and returns a hold; the listing goes when its last hold is destroyed. Lookups answer
 * from it only while it is younger than the limit and its generation is the current one. Changed
 * raises that generation, which makes the listings taken before it stale at once.
 */
#include "internal/dirsnap.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "kv/clock.h"
#include "kv/cp850.h"

namespace kv::dirsnap {
namespace {

struct Listing {
    kv::path::Resolved dir;
    std::unordered_map<std::string, std::size_t> byHostName;
    std::unordered_map<std::string, std::size_t> byUpperName;
    std::vector<Entry> entries;
    std::uint64_t takenMs = 0;
    std::uint64_t generation = 0;
    int holds = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Listing> listings;  // (host root, folder key)
    // Map nodes do not move when others come or go, so this pointer holds until its own listing is
    // erased, and ~HoldOf clears it then.
    Listing* last = nullptr;  // the one found last: a search's entries are asked for one after the other
    std::atomic<std::uint64_t> generation{1};

    // The fresh listing of a folder, or null.
    Listing* Find(const std::string& hostRoot, const std::string& dirKey) {
        Listing* l = last;
        if (!l || l->dir.key != dirKey || l->dir.hostRoot != hostRoot) {
            auto it = listings.find({hostRoot, dirKey});
            l = it == listings.end() ? nullptr : &it->second;
            if (l) last = l;
        }
        // A stale listing yields null but stays in the map, because its holds are still counted;
        // the next Keep refreshes it. The caller must hold the mutex.
        return l && l->generation == generation.load() && kv::clock::NowMs() - l->takenMs <= kFreshMs ? l : nullptr;
    }
};

Registry& R() {
    // Not deleted, so a hold destroyed late in process exit still finds its registry.
    static auto* r = new Registry;
    return *r;
}

class HoldOf : public Hold {
public:
    explicit HoldOf(std::pair<std::string, std::string> key) : key_(std::move(key)) {}
    ~HoldOf() override {
        Registry& r = R();
        std::lock_guard lock(r.mutex);
        auto it = r.listings.find(key_);
        if (it != r.listings.end() && --it->second.holds <= 0) {
            if (r.last == &it->second) r.last = nullptr;
            r.listings.erase(it);
        }
    }

private:
    std::pair<std::string, std::string> key_;
};

}  // namespace

std::unique_ptr<Hold> Keep(const kv::path::Resolved& dir, std::vector<Entry> entries) {
    Registry& r = R();
    auto key = std::make_pair(dir.hostRoot, dir.key);
    std::lock_guard lock(r.mutex);
    // A second Keep of the same folder replaces the contents but carries the hold count on, so two
    // searches make it 2.
    Listing& l = r.listings[key];
    l.dir = dir;
    l.entries = std::move(entries);
    l.byHostName.clear();
    l.byUpperName.clear();
    l.byHostName.reserve(l.entries.size());
    l.byUpperName.reserve(l.entries.size());
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        // emplace keeps the first index on a clash: of "Readme" and "README", whichever is listed
        // first answers lookups without case.
        l.byHostName.emplace(l.entries[i].hostName, i);
        l.byUpperName.emplace(kv::Cp850Upper(l.entries[i].cp850), i);
    }
    l.takenMs = kv::clock::NowMs();
    l.generation = r.generation.load();
    ++l.holds;
    return std::make_unique<HoldOf>(std::move(key));
}

bool ResolveIn(const std::string& hostRoot, const std::string& dirKey, std::string_view name,
               kv::path::Resolved& out) {
    Registry& r = R();
    std::lock_guard lock(r.mutex);
    const Listing* found = r.Find(hostRoot, dirKey);
    if (!found) return false;
    const Listing& l = *found;
    // As the host walk does: the exact spelling first, then without case.
    std::size_t index = 0;
    if (auto exact = l.byHostName.find(kv::Cp850ToUtf8(name)); exact != l.byHostName.end()) {
        index = exact->second;
    } else if (auto folded = l.byUpperName.find(kv::Cp850Upper(name)); folded != l.byUpperName.end()) {
        index = folded->second;
    } else {
        return false;
    }
    const Entry& e = l.entries[index];
    if (!e.plain) return false;
    out = l.dir;
    out.host = l.dir.host + (l.dir.host == "/" ? "" : "/") + e.hostName;
    out.os2 = l.dir.os2 + (l.dir.key == "\\" ? "" : "\\") + e.cp850;
    // At the root the key is empty before the separator, giving "\CMD.EXE"; below "\OS2" it gives
    // "\OS2\CMD.EXE".
    out.key = (l.dir.key == "\\" ? "" : l.dir.key) + "\\" + kv::Cp850Upper(e.cp850);
    out.exists = true;
    return true;
}

bool StatusOf(const kv::path::Resolved& r, struct stat& st) {
    std::size_t slash = r.key.rfind('\\');
    std::size_t hostSlash = r.host.rfind('/');
    if (r.key == "\\" || slash == std::string::npos || hostSlash == std::string::npos) return false;
    std::string dirKey = slash == 0 ? std::string("\\") : r.key.substr(0, slash);
    Registry& reg = R();
    std::lock_guard lock(reg.mutex);
    const Listing* found = reg.Find(r.hostRoot, dirKey);
    if (!found) return false;
    const Listing& l = *found;
    // The listing was found by its key; the host folder must match as well before its entries can
    // stand for this host path.
    if (r.host.compare(0, hostSlash, l.dir.host) != 0 || (hostSlash != l.dir.host.size() && l.dir.host != "/"))
        return false;
    auto entry = l.byHostName.find(r.host.substr(hostSlash + 1));
    if (entry == l.byHostName.end() || !l.entries[entry->second].plain) return false;
    st = l.entries[entry->second].status;
    return true;
}

bool Held(const std::string& hostRoot, const std::string& dirKey) {
    Registry& r = R();
    std::lock_guard lock(r.mutex);
    return r.Find(hostRoot, dirKey) != nullptr;
}

void Changed() { ++R().generation; }

std::uint64_t Generation() { return R().generation.load(); }

}  // namespace kv::dirsnap
