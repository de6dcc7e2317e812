// Directory search: DosFindFirst / DosFindNext / DosFindClose with the
// platform's wildcard and attribute-mask rules.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "internal/dirsnap.h"
#include "internal/ea_store.h"
#include "internal/fileinfo.h"
#include "internal/handles.h"
#include "internal/pathutil.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace kv::find {

// Wildcard match without case: '*' any run of characters, '?' one character
// (or none before a dot or the end); a ".*" ending also matches names
// without a dot ("*.*" matches every name), and a pattern ending in one
// dot matches only names without one ("*.").
bool Match(std::string_view pattern, std::string_view name) {
    // "*." becomes "*" once names with a dot are refused. A lone "." is too short for this rule
    // and ".." is exempt, so both are compared as they stand.
    if (pattern.size() > 1 && pattern.back() == '.' && pattern != "..") {
        if (name.find('.') != std::string_view::npos) return false;
        pattern.remove_suffix(1);
    }
    std::string p = Cp850Upper(pattern), n = Cp850Upper(name);
    // The table has one cell for each pair of positions in pattern and name, so a pattern with
    // several stars is worked out once per pair and doesn't grow exponentially.
    std::size_t P = p.size(), N = n.size();
    // memo[i][j]: 0 unknown, 1 false, 2 true
    std::vector<unsigned char> memo((P + 1) * (N + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> unsigned char& { return memo[i * (N + 1) + j]; };
    auto rec = [&](auto&& self, std::size_t i, std::size_t j) -> bool {
        unsigned char& m = at(i, j);
        if (m) return m == 2;
        bool r;
        if (i == P) {
            r = j == N;
        } else if (p[i] == '*') {
            r = false;
            // The star first takes nothing, then one character more each time. k reaches N, so
            // that the rest of the pattern is also tried against the end of the name.
            for (std::size_t k = j; k <= N && !r; ++k) r = self(self, i + 1, k);
        } else if (p[i] == '?') {
            r = (j < N && self(self, i + 1, j + 1)) || ((j == N || n[j] == '.') && self(self, i + 1, j));
        } else if (j == N) {
            // The name is used up. Only a dot followed by nothing but stars may remain, which is
            // how "*.*" matches "README".
            r = p[i] == '.' && p.find_first_not_of('*', i + 1) == std::string::npos;
        } else {
            r = p[i] == n[j] && self(self, i + 1, j + 1);
        }
        m = r ? 2 : 1;
        return r;
    };
    return rec(rec, 0, 0);
}

// Whether an entry with these attributes is returned for an attribute mask.
bool MaskAllows(ULONG mask, ULONG attr) {
    const ULONG special = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    // Hidden, system and directory entries need their bit in the low byte of the mask; other
    // attributes never keep an entry out here.
    if ((attr & special) & ~(mask & special)) return false;
    // The high byte lists attributes an entry must have. Mask 0x1010 returns directories only,
    // while 0x1000 returns nothing: directories fail the test above and all others fail this one.
    ULONG must = (mask >> 8) & 0x37;
    return (attr & must) == must;
}

}  // namespace kv::find

namespace {

struct Found {
    std::string name;  // CP850
    FILESTATUS3 status{};
};

// The entries not yet returned, in order. The front of the queue is the position of the search, so
// no separate index is kept.
struct Search {
    std::deque<Found> entries;
    std::unique_ptr<kv::dirsnap::Hold> listing;  // while the search runs
};

kv::HandleTable<Search>& Searches() {
    // Allocated once and never deleted, so the table is still there for calls made while static
    // objects are destroyed.
    static auto* table = new kv::HandleTable<Search>(2);  // 1 is HDIR_SYSTEM
    return *table;
}

bool IsStoreName(std::string_view hostName) {
    std::string_view store = kv::path::kStoreFileName;
    if (hostName.substr(0, store.size()) != store) return false;
    std::string_view rest = hostName.substr(store.size());
    // The whole remainder must match, so a file whose name merely begins with the store's name is
    // still listed.
    return rest.empty() || rest == "-wal" || rest == "-shm" || rest == "-journal";
}

// Reads the whole directory at once, so later calls only hand out what was found here. An empty
// result is no error; Fill reports it.
APIRET Collect(const kv::path::Resolved& dir, std::string_view pattern, ULONG mask, std::deque<Found>& out,
               std::vector<kv::dirsnap::Entry>& listed) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.host.c_str()), closedir);
    if (!d) return ERROR_PATH_NOT_FOUND;
    bool isRoot = dir.key == "\\";
    std::string prefix = isRoot ? "\\" : dir.key + "\\";
    std::unordered_map<std::string, ULONG> stored;
    // One query fetches the stored attributes of all children, which spares the loop a query per
    // entry.
    if (APIRET rc = kv::ea::QueryChildAttrs(dir.hostRoot, dir.key, stored); rc != NO_ERROR) return rc;
    std::vector<Found> found;
    std::string cp;
    while (dirent* e = readdir(d.get())) {
        std::string_view hostName = e->d_name;
        bool dotEntry = hostName == "." || hostName == "..";
        if (dotEntry && isRoot) continue;
        if (isRoot && IsStoreName(hostName)) continue;
        if (!kv::Utf8ToCp850(hostName, cp)) {
            KV_TRACE(Find, "skipped \"%s\": not a code page 850 name", e->d_name);
            continue;
        }
        // Matching comes before stat, so names outside the pattern cost no further system call.
        if (!kv::find::Match(pattern, cp)) continue;
        std::string host = dir.host + (dir.host == "/" ? "" : "/") + std::string(hostName);
        struct stat st {};
        // A dangling link is listed as the file it is, so that it can be deleted.
        if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) continue;  // vanished
        ULONG attr = 0;
        if (!dotEntry) {
            // The lookup key is the full path in upper case, so a stored attribute is found
            // whatever the case of the host name.
            auto it = stored.find(kv::Cp850Upper(prefix + cp));
            if (it != stored.end()) attr = it->second;
        }
        Found f;
        f.name = cp;
        kv::fileinfo::Fill(st, attr, f.status);
        // The mask is tested on the attributes Fill has put in the status, not on the stored ones
        // alone.
        if (!kv::find::MaskAllows(mask, f.status.attrFile)) continue;
        if (!dotEntry) listed.push_back({std::string(hostName), cp, e->d_type == DT_DIR || e->d_type == DT_REG, st});
        found.push_back(std::move(f));
    }
    // "." and ".." first, then by name without case.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        bool da = a.name == "." || a.name == "..", db = b.name == "." || b.name == "..";
        if (da != db) return da;
        std::string ua = kv::Cp850Upper(a.name), ub = kv::Cp850Upper(b.name);
        // Names that differ only in case are ordered by their bytes, which keeps the order
        // independent of readdir.
        return ua != ub ? ua < ub : a.name < b.name;
    });
    out.assign(std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return NO_ERROR;
}

// Size of one FILEFINDBUF3 record with its name, rounded up to 4 bytes.
ULONG RecordSize(const Found& f) {
    // The 1 is for the terminating zero. Adding 3 and clearing the low two bits turns 35 into 36
    // and leaves 36 alone.
    return static_cast<ULONG>((offsetof(FILEFINDBUF3, achName) + f.name.size() + 1 + 3) & ~std::size_t{3});
}

// Fills the caller's buffer with as many entries as asked for and fit.
APIRET Fill(Search& s, PVOID pfindbuf, ULONG cbBuf, PULONG pcFileNames) {
    // The request is saved before the count is zeroed, so that a failing call reports no entries.
    ULONG wanted = *pcFileNames;
    *pcFileNames = 0;
    if (s.entries.empty()) return ERROR_NO_MORE_FILES;
    auto* base = static_cast<BYTE*>(pfindbuf);
    ULONG offset = 0, count = 0;
    FILEFINDBUF3* previous = nullptr;
    while (count < wanted && !s.entries.empty()) {
        const Found& f = s.entries.front();
        ULONG size = RecordSize(f);
        ULONG used = static_cast<ULONG>(offsetof(FILEFINDBUF3, achName) + f.name.size() + 1);
        // Only the unpadded size has to fit, because the last record needs no padding after it.
        if (cbBuf - offset < used) break;
        auto* rec = reinterpret_cast<FILEFINDBUF3*>(base + offset);
        // This also zeroes oNextEntryOffset, which marks the last record; it is set only once
        // another record follows.
        std::memset(rec, 0, used);
        std::memcpy(&rec->fdateCreation, &f.status, sizeof f.status);
        rec->cchName = static_cast<UCHAR>(f.name.size());
        std::memcpy(rec->achName, f.name.c_str(), f.name.size() + 1);
        if (previous) previous->oNextEntryOffset = static_cast<ULONG>(reinterpret_cast<BYTE*>(rec) - reinterpret_cast<BYTE*>(previous));
        previous = rec;
        // f refers to the front entry, so it must not be used after this.
        s.entries.pop_front();
        ++count;
        // Without room for the padding no record can follow. Stopping here keeps offset within
        // cbBuf, so the unsigned subtraction can't wrap.
        if (cbBuf - offset < size) break;
        offset += size;
    }
    // The entry that didn't fit stays in the queue, so DosFindNext can be called again with a
    // larger buffer.
    if (count == 0) return ERROR_BUFFER_OVERFLOW;
    *pcFileNames = count;
    return NO_ERROR;
}

}  // namespace

// Together these two checks let Fill copy a FILESTATUS3 into the record in one piece, ending
// exactly with attrFile.
static_assert(offsetof(FILESTATUS3, attrFile) + sizeof(ULONG) == sizeof(FILESTATUS3));
static_assert(offsetof(FILEFINDBUF3, attrFile) - offsetof(FILEFINDBUF3, fdateCreation) ==
              offsetof(FILESTATUS3, attrFile));

extern "C" {

APIRET APIENTRY DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                             PULONG pcFileNames, ULONG ulInfoLevel) {
    KV_TRACE(Find, "DosFindFirst(\"%s\", %p=%u, 0x%x, %p, %u, %p=%u, %u)", pszFileSpec ? pszFileSpec : "(null)",
             static_cast<void*>(phdir), phdir ? *phdir : 0, flAttribute, pfindbuf, cbBuf,
             static_cast<void*>(pcFileNames), pcFileNames ? *pcFileNames : 0, ulInfoLevel);
    if (APIRET rc; kv::fault::Hit("DosFindFirst", pszFileSpec ? pszFileSpec : "", rc)) return rc;
    if (!phdir) return ERROR_INVALID_HANDLE;
    HDIR requested = *phdir;
    // HDIR_SYSTEM is accepted even when no search is open on it; any other number must belong to
    // an open search.
    if (requested != HDIR_CREATE && requested != HDIR_SYSTEM && !Searches().Get(requested)) return ERROR_INVALID_HANDLE;
    if (!pszFileSpec || !pfindbuf || !pcFileNames) return ERROR_INVALID_PARAMETER;
    if (*pcFileNames == 0) return ERROR_INVALID_PARAMETER;
    if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
    // Only the bits MaskAllows reads are accepted: 0x37 in the low byte and 0x37 in the high byte.
    if (flAttribute & ~ULONG{0x3737}) return ERROR_INVALID_PARAMETER;

    // A handle in use is closed by the new search (also when it fails).
    if (requested != HDIR_CREATE) Searches().Remove(requested);

    kv::path::Resolved fileSpec;
    if (APIRET rc = kv::path::Resolve(pszFileSpec, fileSpec, kv::path::Wildcards::AllowInLast); rc != NO_ERROR) return rc;
    if (fileSpec.key == "\\") return ERROR_NO_MORE_FILES;  // the root itself is no entry
    std::string pattern(kv::path::LastName(fileSpec.os2));
    // The directory part keeps its trailing backslash: "C:\DOS\*.TXT" splits into "C:\DOS\" and
    // "*.TXT".
    std::string dirOs2 = fileSpec.os2.substr(0, fileSpec.os2.size() - pattern.size());
    kv::path::Resolved dir;
    if (APIRET rc = kv::path::Resolve(dirOs2, dir); rc != NO_ERROR) return rc;
    auto s = std::make_shared<Search>();
    std::vector<kv::dirsnap::Entry> listed;
    if (APIRET rc = Collect(dir, pattern, flAttribute, s->entries, listed); rc != NO_ERROR) return rc;
    s->listing = kv::dirsnap::Keep(dir, std::move(listed));
    // The buffer is filled before the search gets a handle, so on failure the search is discarded
    // and *phdir stays unchanged.
    if (APIRET rc = Fill(*s, pfindbuf, cbBuf, pcFileNames); rc != NO_ERROR) return rc;
    if (requested == HDIR_CREATE) {
        *phdir = Searches().Add(s);
    } else {
        Searches().Put(requested, s);
    }
    return NO_ERROR;
}

APIRET APIENTRY DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) {
    KV_TRACE(Find, "DosFindNext(%u, %p, %u, %p)", hDir, pfindbuf, cbfindbuf, static_cast<void*>(pcFilenames));
    if (APIRET rc; kv::fault::Hit("DosFindNext", "", rc)) return rc;
    // The shared pointer keeps the search alive until this call returns, even if its handle is
    // closed meanwhile.
    std::shared_ptr<Search> s = Searches().Get(hDir);
    if (!s) return ERROR_INVALID_HANDLE;
    if (!pfindbuf || !pcFilenames) return ERROR_INVALID_PARAMETER;
    if (*pcFilenames == 0) return ERROR_INVALID_PARAMETER;
    APIRET rc = Fill(*s, pfindbuf, cbfindbuf, pcFilenames);
    // This happens on the call that finds the queue empty, not on the one that returns the last
    // entry. The handle stays valid until it is closed or reused.
    if (rc == ERROR_NO_MORE_FILES) s->listing.reset();  // the program is done with the entries
    return rc;
}

APIRET APIENTRY DosFindClose(HDIR hDir) {
    KV_TRACE(Find, "DosFindClose(%u)", hDir);
    if (!Searches().Remove(hDir)) return ERROR_INVALID_HANDLE;
    return NO_ERROR;
}

}  // extern "C"
