// The switch request, the profiles and the environment of the workplace.
#include "Request.h"

#include <cstring>

#include "os2/dosnls.h"

namespace marlo {
namespace {

// The text of a current-user slot: at most SHARE_SLOT - 1 characters and
// its zero. False when the slot's bytes hold no zero (damaged).
bool ReadSlot(const SHARE1* pShare, ULONG ulOffset, std::string& out) {
    out.clear();
    ULONG cch = 0;
    ULONG ulKind = ShareLocateString(reinterpret_cast<const BYTE*>(pShare), SHARE_SIZE, ulOffset, &cch);
    if (ulKind == SHSTR_NONE || ulKind == SHSTR_INVALID) return true;  // no slot: empty
    // The count leaves out the zero, so with SHARE_SLOT at 256 a text of 255 characters passes. A
    // count of 256 means that the zero lies past this slot, in whatever follows it.
    if (ulKind != SHSTR_OK || cch > SHARE_SLOT - 1) return false;
    out.assign(reinterpret_cast<const char*>(pShare) + ulOffset, cch);
    return true;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    // Empty text returns early, so DosMapCase is never called with a length of 0. It maps in place
    // by the current country and code page, so the size stays the same.
    if (out.empty()) return out;
    COUNTRYCODE cc = {0, 0};
    DosMapCase(static_cast<ULONG>(out.size()), &cc, out.data());
    return out;
}

// Without "=" find gives npos and the whole entry is the name.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool StartsWith(std::string_view upperName, std::string_view prefix) {
    return upperName.size() >= prefix.size() && upperName.substr(0, prefix.size()) == prefix;
}

// The lines of a user's environment text, empty ones left out.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        // A trailing line break leaves i equal to start and adds nothing. The views point into the
        // caller's text, which must outlive them.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

Request ReadRequest(const SHARE1* pShare) {
    Request r;
    if (!pShare) return r;
    // A damaged user slot ends the test early and leaves systemIni unread, so look at intact
    // before using either path.
    r.intact = ReadSlot(pShare, pShare->pszUserIni, r.userIni) && ReadSlot(pShare, pShare->pszSystemIni, r.systemIni);
    r.environment = ShareString(pShare, pShare->pszEnvironment);
    r.flags = pShare->ulFlag;
    return r;
}

std::string ValueOf(const std::vector<std::string>& environment, std::string_view name) {
    // The first match wins. The size test passes over an entry that is the bare name without "=",
    // where substr would start past the end; "A=" gives an empty value.
    for (const std::string& e : environment)
        if (NameOf(e) == name && e.size() > name.size()) return e.substr(name.size() + 1);
    return {};
}

Profiles ChooseProfiles(const Request& request, const SHARE1* pShare, const std::vector<std::string>& ownEnvironment) {
    std::string rootUser = pShare ? ShareString(pShare, pShare->pszRootUserIni) : "";
    std::string rootSystem = pShare ? ShareString(pShare, pShare->pszRootSystemIni) : "";
    if (rootUser.empty()) rootUser = ValueOf(ownEnvironment, "USER_INI");
    if (rootSystem.empty()) rootSystem = ValueOf(ownEnvironment, "SYSTEM_INI");
    Profiles p;
    // Without a user profile, a system profile in the request is ignored too, so the two paths
    // never mix a user's with the root's here.
    if (request.userIni.empty()) {
        p.userIni = rootUser;
        p.systemIni = rootSystem;
        p.root = true;
    } else {
        p.userIni = request.userIni;
        p.systemIni = request.systemIni.empty() ? rootSystem : request.systemIni;
    }
    return p;
}

bool IsMachineSetting(std::string_view name) {
    std::string upper;
    // Folds ASCII letters only, independent of the code page: "ld_x" becomes "LD_X" and matches,
    // while "LDX" does not.
    for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return StartsWith(upper, "OS2_") || StartsWith(upper, "KV_") || StartsWith(upper, "LD_");
}

std::vector<std::string> WorkplaceEnvironment(const std::vector<std::string>& ownEnvironment, std::string_view lines,
                                              const Profiles& profiles, std::vector<std::string>* pDropped) {
    // The lines that count: NAME=value or NAME=, a name of its own.
    std::vector<std::string_view> taken;
    for (std::string_view line : Lines(lines)) {
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        // Tested before the line is taken, so "OS2_X=" cannot remove such a variable either.
        if (IsMachineSetting(line.substr(0, eq))) {
            if (pDropped) pDropped->emplace_back(line.substr(0, eq));
            continue;
        }
        taken.push_back(line);
    }
    auto isProfile = [](std::string_view name) {
        std::string upper = Upper(name);
        return upper == "USER_INI" || upper == "SYSTEM_INI";
    };
    // Marlo's own profile variables are left out in any spelling, so the ones appended at the end
    // are the only ones.
    std::vector<std::string> env;
    for (const std::string& e : ownEnvironment)
        if (e.find('=') != std::string::npos && !isProfile(NameOf(e))) env.push_back(e);
    for (std::string_view line : taken) {
        std::size_t eq = line.find('=');
        if (isProfile(line.substr(0, eq))) continue;
        // The line replaces a variable of that name, Marlo's own or an earlier line's.
        std::string name = Upper(line.substr(0, eq));
        // Erasing first keeps one entry per name: with "Path=a" present, the line "PATH=b" leaves
        // just "PATH=b".
        std::erase_if(env, [&](const std::string& e) { return Upper(NameOf(e)) == name; });
        if (eq + 1 < line.size()) env.push_back(name + std::string(line.substr(eq)));  // "NAME=" only removes
    }
    if (!profiles.userIni.empty()) env.push_back("USER_INI=" + profiles.userIni);
    if (!profiles.systemIni.empty()) env.push_back("SYSTEM_INI=" + profiles.systemIni);
    return env;
}

std::string EnvironmentBlock(const std::vector<std::string>& environment) {
    std::string block;
    for (const std::string& e : environment) {
        block += e;
        // Appended as a char, because the literal "\0" would count as an empty string and add
        // nothing.
        block += '\0';
    }
    block += '\0';
    return block;
}

}  // namespace marlo
