// Listings of directories that a search of this process holds open, so that
// the calls a program makes for each entry it finds (the attributes, the EAs
// of "C:\USERS\ANNA" while searching "C:\USERS\*") need not walk the host
// path again or ask the store once per entry. A listing answers only for
// names it holds and while it is fresh: until any change of names or EAs in
// this process, and for at most kFreshMs of the platform clock. Changes of
// other processes during that time are seen when the listing is no longer
// used, as if the search had read it all at once (which it does).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/machine.h"

namespace kv::dirsnap {

inline constexpr std::uint64_t kFreshMs = 2000;

struct Entry {
    std::string hostName;  // as on the host
    std::string cp850;     // as the program sees it
    bool plain = false;    // no symbolic link: its host path is the folder's and its name
    struct stat status {};  // as the search saw it
};

// A listing while a search holds it; dropping the handle lets it go.
class Hold {
public:
    virtual ~Hold() = default;
};

std::unique_ptr<Hold> Keep(const kv::path::Resolved& dir, std::vector<Entry> entries);

// The resolution of `name` in the held folder `dirKey` of the drive whose
// host folder is hostRoot, filled in as kv::path::Resolve would; false when
// no fresh listing holds the name.
bool ResolveIn(const std::string& hostRoot, const std::string& dirKey, std::string_view name,
               kv::path::Resolved& out);
// The host status of a resolved path as the fresh listing of its folder
// holds it; false when none does.
bool StatusOf(const kv::path::Resolved& r, struct stat& st);
// True when a fresh listing of that folder is held (the store may then
// answer for all its entries at once).
bool Held(const std::string& hostRoot, const std::string& dirKey);
// Counts changes of this process (names, EAs, file contents): every
// listing taken before is stale.
void Changed();
// The number of that count; a snapshot taken at one number is valid while
// it stays.
std::uint64_t Generation();

}  // namespace kv::dirsnap
