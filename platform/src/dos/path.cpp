// OS/2 paths to host paths: qualification, "." and "..", names matched
// without case, CP850 names spelled in UTF-8 on the host.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "internal/dirsnap.h"
#include "internal/pathutil.h"
#include "kv/cp850.h"
#include "os2/errors.h"

namespace kv::path {
namespace {

// Turns an OS/2 path into a Resolved (host path, OS/2 spelling and upper-cased key) and a host
// path back into an OS/2 one. Resolve first has Qualify reduce the path to a drive and a clean
// list of names, using the current drive and directory where the path leaves them out. It then
// tries the listings held by searches, and failing that walks the names folder by folder on the
// host. The walk matches names without case and checks symbolic links against the drive's folder.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool ValidName(std::string_view name, bool wildcardsAllowed) {
    for (char ch : name) {
        // Compared as unsigned, because CP850 letters above 0x7F could be negative as plain char
        // and would then look like control characters.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) return false;
        switch (c) {
        case '<': case '>': case '|': case '"': case ':': return false;
        case '*': case '?':
            if (!wildcardsAllowed) return false;
            break;
        default: break;
        }
    }
    return true;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A name on the host: absent, a symbolic link, or anything else.
enum class Found { None, Link, Other };

// Uses lstat so that a link is seen as itself, even one that leads nowhere. Any failure of lstat
// counts as None.
Found Lookup(const std::string& host) {
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return Found::None;
    return S_ISLNK(st.st_mode) ? Found::Link : Found::Other;
}

// A bare prefix match is not enough: with root "/srv/c", the path "/srv/cd/x" must fail, hence the
// test for '/' after the prefix. Both arguments should be resolved paths without a trailing slash.
bool IsBeneath(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// Returns an empty string when the path does not resolve; callers use that as their test for
// failure. realpath allocates the result, so it is released with free.
std::string RealPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
    return real ? std::string(real.get()) : std::string();
}

// True when the symbolic link `link` leads to a place beneath the drive's
// folder (a link that leads nowhere yet: when the place it would make is).
bool LinkStaysOnDrive(const std::string& link, const std::string& hostRoot) {
    // The drive's folder may itself be reached through links, so it is resolved too before the two
    // are compared.
    std::string root = RealPath(hostRoot);
    if (root.empty()) return false;
    std::string target = RealPath(link);
    if (!target.empty()) return IsBeneath(target, root);
    char text[4096];
    ssize_t n = readlink(link.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    std::string dest(text, static_cast<std::size_t>(n));
    // A relative target counts from the folder of the link: "/r/a/l" pointing to "b/c" becomes
    // "/r/a/b/c".
    if (dest[0] != '/') dest = link.substr(0, link.rfind('/') + 1) + dest;
    std::size_t slash = dest.rfind('/');
    // For a target such as "/x" the part before the slash is empty, so the folder is given as "/".
    std::string folder = RealPath(slash == 0 ? "/" : dest.substr(0, slash));
    // A last name of ".." would step out of the folder just checked, so it is refused.
    return !folder.empty() && IsBeneath(folder, root) && dest.substr(slash + 1) != "..";
}

// Uses stat, which follows links, so a link to a directory counts as a directory.
bool IsDirectory(const std::string& host) {
    struct stat st {};
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds a name in a host folder without case; the CP850 spelling of what is
// on disk goes to `found`.
bool FindWithoutCase(const std::string& folder, std::string_view cp850Name, std::string& foundHost,
                     std::string& foundCp850) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return false;
    std::string wanted = Cp850Upper(cp850Name);
    std::string cp;
    while (dirent* e = readdir(dir.get())) {
        std::string_view hostName = e->d_name;
        if (hostName == "." || hostName == "..") continue;
        // Names that cannot be written in CP850 are skipped, as no OS/2 name could match them.
        // Lengths are compared first to save the upper-casing. If several names differ only in
        // case, the first one readdir returns wins.
        if (!Utf8ToCp850(hostName, cp) || cp.size() != wanted.size()) continue;
        if (Cp850Upper(cp) == wanted) {
            foundHost = hostName;
            foundCp850 = cp;
            return true;
        }
    }
    return false;
}

// Splits the drive off and returns the drive-relative names, qualified
// against the current directory of that drive.
APIRET Qualify(std::string_view os2Path, char& drive, std::vector<std::string>& names, bool& lastHasWildcards,
               Wildcards wildcards) {
    std::string_view rest = os2Path;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(rest[0]))) return ERROR_INVALID_DRIVE;
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        rest.remove_prefix(2);
    } else {
        drive = kv::curdir::Drive();
    }
    std::string full;
    // A path without a leading separator is relative to the current directory of its own drive, so
    // "D:x" starts from D's directory and a bare "D:" means that directory. A doubled separator
    // does no harm, as empty parts are dropped below.
    if (rest.empty() || !IsSeparator(rest[0])) full = kv::curdir::Dir(drive) + "\\";
    full += rest;

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= yields one more, empty part after a trailing separator. That part counts as the last
    // one below, so wildcards in "*.txt\" are refused even when they are allowed in the last name.
    while (start <= full.size()) {
        std::size_t end = start;
        while (end < full.size() && !IsSeparator(full[end])) ++end;
        parts.push_back(std::string_view(full).substr(start, end - start));
        start = end + 1;
    }
    names.clear();
    lastHasWildcards = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." at the root stays at the root: "\a\..\..\b" gives just "b".
            if (!names.empty()) names.pop_back();
            continue;
        }
        bool isLast = i + 1 == parts.size();
        if (!ValidName(part, isLast && wildcards == Wildcards::AllowInLast)) return ERROR_INVALID_NAME;
        if (part.size() > CCHMAXPATHCOMP - 1) return ERROR_FILENAME_EXCED_RANGE;
        names.emplace_back(part);
        lastHasWildcards = isLast && HasWildcards(part);
    }
    return NO_ERROR;
}

// An entry of a folder that a search of this process holds: resolved from
// the search's listing, without a walk of the host path.
bool ResolveInListing(const std::string& root, const std::vector<std::string>& names, Resolved& out) {
    std::string dirKey;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) dirKey += "\\" + names[i];
    if (dirKey.empty()) dirKey = "\\";
    return kv::dirsnap::ResolveIn(root, Cp850Upper(dirKey), names.back(), out);
}

}  // namespace

std::string HostName(std::string_view cp850Name) { return Cp850ToUtf8(cp850Name); }

// Empty entries are dropped: ";a;;b" gives "a" and "b".
std::vector<std::string> SplitPathList(std::string_view list) {
    std::vector<std::string> dirs;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) dirs.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

// The colon counts as a separator, so "C:file" gives "file", while "C:" and a path ending in a
// separator give an empty name.
std::string_view LastName(std::string_view os2Path) {
    std::size_t pos = os2Path.find_last_of("\\/:");
    return pos == std::string_view::npos ? os2Path : os2Path.substr(pos + 1);
}

// Matches the store only in the root of a drive, along with the three companion names that add a
// suffix. The comparison is exact and relies on the key being upper-cased with a leading
// backslash.
bool IsStoreFile(const Resolved& r) {
    if (r.key.size() < 1 + kStoreFileName.size() || r.key.compare(1, kStoreFileName.size(), kStoreFileName) != 0 ||
        r.key[0] != '\\')
        return false;
    std::string_view rest = std::string_view(r.key).substr(1 + kStoreFileName.size());
    return rest.empty() || rest == "-WAL" || rest == "-SHM" || rest == "-JOURNAL";
}

APIRET Resolve(std::string_view os2Path, Resolved& out) { return Resolve(os2Path, out, Wildcards::Reject); }

// A missing last name is no error: the call returns NO_ERROR with exists false and host set to
// where the name would be. A missing folder before it gives ERROR_PATH_NOT_FOUND.
APIRET Resolve(std::string_view os2Path, Resolved& out, Wildcards wildcards) {
    if (os2Path.empty()) return ERROR_PATH_NOT_FOUND;
    if (os2Path.size() > CCHMAXPATH - 1) return ERROR_FILENAME_EXCED_RANGE;
    char drive = 0;
    std::vector<std::string> names;
    bool lastHasWildcards = false;
    if (APIRET rc = Qualify(os2Path, drive, names, lastHasWildcards, wildcards); rc != NO_ERROR) return rc;
    std::optional<std::string> root = kv::machine::DriveRoot(drive);
    if (!root) return ERROR_INVALID_DRIVE;
    // The root has no last name to look up and a wildcard names no single entry, so both skip the
    // listings.
    if (!names.empty() && !lastHasWildcards && ResolveInListing(*root, names, out)) {
        if (out.os2.size() > CCHMAXPATH - 1) return ERROR_FILENAME_EXCED_RANGE;
        return NO_ERROR;
    }

    out = Resolved{};
    out.drive = drive;
    out.hostRoot = *root;
    out.host = *root;
    out.os2 = std::string(1, drive) + ":";
    out.exists = true;
    std::string relative;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        bool isLast = i + 1 == names.size();
        std::string folder = out.host;
        std::string hostName = HostName(name);
        std::string asFound = name;
        std::string candidate = folder + (folder == "/" ? "" : "/") + hostName;
        Found found = Found::None;
        // The exact spelling is tried first; the folder is read only when that fails. On a match
        // without case the spelling on disk is taken over, so "readme" becomes "ReadMe" in the
        // result.
        if (!(isLast && lastHasWildcards) && out.exists) {
            found = Lookup(candidate);
            std::string foundHost;
            if (found == Found::None) {
                if (FindWithoutCase(folder, name, foundHost, asFound)) {
                    candidate = folder + (folder == "/" ? "" : "/") + foundHost;
                    found = Lookup(candidate);
                } else {
                    asFound = name;
                    out.exists = false;
                }
            }
        }
        // Every path stays beneath its drive's folder: a link that leads out is refused.
        if (found == Found::Link && !LinkStaysOnDrive(candidate, out.hostRoot)) return ERROR_ACCESS_DENIED;
        // This must come before the next test, and it makes a name with wildcards count as absent
        // without a look at the host.
        if (isLast && lastHasWildcards) out.exists = false;
        if (!out.exists && !isLast) return ERROR_PATH_NOT_FOUND;
        if (!isLast && !IsDirectory(candidate)) return ERROR_PATH_NOT_FOUND;
        out.host = std::move(candidate);
        relative += "\\" + asFound;
    }
    if (relative.empty()) relative = "\\";
    out.os2 += relative;
    // Checked again because the current directory may have made a short relative path too long.
    if (out.os2.size() > CCHMAXPATH - 1) return ERROR_FILENAME_EXCED_RANGE;
    out.key = Cp850Upper(relative);
    return NO_ERROR;
}

bool FromHost(std::string_view hostPath, std::string& os2Path) {
    std::string best;
    char bestDrive = 0;
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::optional<std::string> root = kv::machine::DriveRoot(d);
        // The longest matching root wins: with roots "/srv" and "/srv/d", "/srv/d/x" belongs to
        // the second. For equal roots the first drive letter is kept.
        if (!root || root->size() <= best.size()) continue;
        bool under = hostPath.substr(0, root->size()) == *root &&
                     (hostPath.size() == root->size() || hostPath[root->size()] == '/' || *root == "/");
        if (under) {
            best = *root;
            bestDrive = d;
        }
    }
    if (!bestDrive) return false;
    std::string_view rest = hostPath.substr(best.size());
    std::string cp;
    Utf8ToCp850(rest, cp);
    for (char& c : cp)
        if (c == '/') c = '\\';
    while (cp.size() > 1 && cp.back() == '\\') cp.pop_back();
    // The rest is empty for the root itself, and lacks its slash when the root is "/"; both get
    // the leading backslash here.
    if (cp.empty() || cp[0] != '\\') cp.insert(cp.begin(), '\\');
    os2Path = std::string(1, bestDrive) + ":" + cp;
    return true;
}

}  // namespace kv::path
