// The profile calls: Prf* on profile files (kv/profile.h).
#include "os2/prf.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/profile.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace {

using kv::profile::Profile;

// What a handle from PrfOpenProfile stands for: just the two path forms. No descriptor and no
// contents are held, so each query or write goes back to the file and sees what other processes
// have stored there meanwhile.
struct OpenProfile {
    std::string os2Path;
    std::string hostPath;
};

// The table is created on first use and never deleted, so a call made while static objects are
// being destroyed at process exit still finds it.
kv::HandleTable<OpenProfile>& Profiles() {
    static auto* table = new kv::HandleTable<OpenProfile>(0x100);
    return *table;
}

// Stands in for a null string in trace arguments, since passing null to a %s conversion is
// undefined behaviour.
const char* Show(PCSZ psz) { return psz ? psz : "(null)"; }

// The predefined handles are never added to the table, so callers test for them before they look
// up or remove a handle.
bool IsPredefined(HINI hini) {
    return hini == HINI_PROFILE || hini == HINI_USERPROFILE || hini == HINI_SYSTEMPROFILE;
}

// OS/2 path of the user or system profile from the environment; empty when unset.
std::string EnvironmentProfile(HINI hini) {
    // Every handle other than HINI_SYSTEMPROFILE reads USER_INI. The variable is fetched anew on
    // each call, so no path is remembered between calls.
    const char* value = std::getenv(hini == HINI_SYSTEMPROFILE ? "SYSTEM_INI" : "USER_INI");
    return value ? value : "";
}

// The empty path is turned down here, which is how an unset environment variable ends up as "no
// such profile". On failure neither host nor fullOs2 is changed.
bool HostPathOf(std::string_view os2Path, std::string& host, std::string* fullOs2 = nullptr) {
    kv::path::Resolved resolved;
    if (os2Path.empty() || kv::path::Resolve(os2Path, resolved) != NO_ERROR) return false;
    host = resolved.host;
    if (fullOs2) *fullOs2 = resolved.os2;
    return true;
}

// The files a call works on: for HINI_PROFILE the user profile, then (for
// queries) the system profile.
bool FilesOf(HINI hini, bool forWrite, std::vector<std::string>& hosts) {
    hosts.clear();
    if (!IsPredefined(hini)) {
        // A handle that was closed or never issued fails here; the predefined ones must have been
        // sorted out above.
        auto open = Profiles().Get(hini);
        if (!open) return false;
        hosts.push_back(open->hostPath);
        return true;
    }
    std::vector<HINI> which;
    if (hini == HINI_PROFILE) {
        which.push_back(HINI_USERPROFILE);
        // The order matters: FindValue takes the first hit, so a user value hides a system value
        // of the same name. Writes leave the system profile out and therefore change the user
        // profile alone.
        if (!forWrite) which.push_back(HINI_SYSTEMPROFILE);
    } else {
        which.push_back(hini);
    }
    for (HINI h : which) {
        std::string host;
        // A profile whose variable is unset or does not resolve is skipped, not an error, so a
        // HINI_PROFILE query can still work on the other one. Only when none remains does the call
        // fail.
        if (HostPathOf(EnvironmentProfile(h), host)) hosts.push_back(host);
    }
    return !hosts.empty();
}

// The profiles a query reads. A missing file is an empty profile; a damaged
// one fails the query.
bool Load(HINI hini, const char* entry, std::vector<Profile>& out) {
    std::vector<std::string> hosts;
    if (!FilesOf(hini, false, hosts)) {
        KV_TRACE(Prf, "%s: invalid profile handle %#x", entry, hini);
        return false;
    }
    out.clear();
    for (const std::string& host : hosts) {
        // An injected fault fails the whole query, even if an earlier file was already loaded.
        if (APIRET rc; kv::fault::Hit(entry, host, rc)) return false;
        Profile profile;
        APIRET rc = kv::profile::LoadFile(host, profile);
        // For a missing file LoadFile leaves the profile without applications, and that empty
        // profile is appended like a loaded one.
        if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) {
            KV_TRACE(Prf, "%s: %s cannot be read (%u)", entry, host.c_str(), rc);
            return false;
        }
        out.push_back(std::move(profile));
    }
    return true;
}

// Returns a pointer into the given profiles, so the vector must outlive the result and stay
// unchanged while it is used.
const std::string* FindValue(const std::vector<Profile>& profiles, std::string_view app, std::string_view key) {
    for (const Profile& p : profiles)
        if (const std::string* v = p.Find(app, key)) return v;
    return nullptr;
}

bool HasApp(const std::vector<Profile>& profiles, std::string_view app) {
    for (const Profile& p : profiles)
        if (p.FindApp(app)) return true;
    return false;
}

// "name\0name\0\0", or nothing when there are no names.
std::string NamesList(const std::vector<Profile>& profiles, PCSZ pszApp) {
    // The vector keeps the order of first appearance and the set drops repeats. With applications
    // A and B in the user profile and B and C in the system profile, the list is "A\0B\0C\0\0", 7
    // bytes.
    std::vector<std::string> names;
    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) names.push_back(name);
    };
    for (const Profile& p : profiles) {
        if (!pszApp) {
            for (const auto& app : p.apps) add(app.name);
        } else if (const auto* app = p.FindApp(pszApp)) {
            for (const auto& key : app->keys) add(key.name);
        }
    }
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list.push_back('\0');
    }
    // The closing zero is added only after at least one name; an empty list stays at zero bytes,
    // which CopyList handles separately.
    if (!list.empty()) list.push_back('\0');
    return list;
}

// What a query reads: a value, a names list, or nothing (false).
bool Lookup(const std::vector<Profile>& profiles, PCSZ pszApp, PCSZ pszKey, std::string& out) {
    // A null application lists the application names, whatever the key is; a null key lists the
    // keys of that application. An unknown application gives false, not an empty list, so that
    // callers can fall back to their default.
    if (!pszApp || !pszKey) {
        if (pszApp && !HasApp(profiles, pszApp)) return false;
        out = NamesList(profiles, pszApp);
        return true;
    }
    const std::string* value = FindValue(profiles, pszApp, pszKey);
    if (!value) return false;
    out = *value;
    return true;
}

// Stores value (null: delete the key; key null: delete the application).
BOOL Write(HINI hini, const char* entry, PCSZ pszApp, PCSZ pszKey, const std::string* value) {
    std::vector<std::string> hosts;
    if (!FilesOf(hini, true, hosts)) {
        KV_TRACE(Prf, "%s: invalid profile handle %#x", entry, hini);
        return FALSE;
    }
    // A null key is allowed because it means deleting the application, but an empty key is refused
    // so that it cannot be taken for that.
    if (!pszApp || !*pszApp || (pszKey && !*pszKey)) {
        KV_TRACE(Prf, "%s: application or key missing", entry);
        return FALSE;
    }
    const std::string& host = hosts.front();
    if (APIRET rc; kv::fault::Hit(entry, host, rc)) return FALSE;
    // Stays true when a value is stored; only a deletion that matched nothing clears it.
    bool found = true;
    // The change runs inside UpdateFile, under the folder lock and on a freshly read profile, so
    // changes by concurrent writers are not lost. Returning false makes UpdateFile leave the file
    // alone and still report NO_ERROR, which is why found is carried out separately.
    APIRET rc = kv::profile::UpdateFile(host, [&](Profile& p) {
        if (!pszKey) {
            found = p.RemoveApp(pszApp);
        } else if (!value) {
            found = p.RemoveKey(pszApp, pszKey);
        } else {
            p.Set(pszApp, pszKey, *value);
        }
        return found;
    });
    // Must be tested before found: when the update fails before the change runs, found is still
    // true.
    if (rc != NO_ERROR) {
        KV_TRACE(Prf, "%s: %s not written (%u)", entry, host.c_str(), rc);
        return FALSE;
    }
    if (!found) KV_TRACE(Prf, "%s: nothing to delete", entry);
    return found ? TRUE : FALSE;
}

// Copies up to the first zero byte and returns the count including the terminator. cchBufferMax
// must be at least 1, or the subtraction below wraps. Example: "abc" into 3 bytes gives n = 2,
// writes "ab\0" and returns 3.
ULONG CopyString(std::string_view text, PVOID pBuffer, ULONG cchBufferMax) {
    std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::size_t n = std::min<std::size_t>(text.size(), cchBufferMax - 1);
    auto* out = static_cast<char*>(pBuffer);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<ULONG>(n + 1);
}

// A names list cut to the buffer, still ending with a zero byte.
ULONG CopyList(std::string_view list, PVOID pBuffer, ULONG cchBufferMax) {
    auto* out = static_cast<char*>(pBuffer);
    std::size_t n = std::min<std::size_t>(list.size(), cchBufferMax);
    std::memcpy(out, list.data(), n);
    // Example: "AB\0CD\0\0" is 7 bytes; with a 5-byte buffer n is 5, the D is overwritten and the
    // buffer holds "AB\0C\0". The result is 5.
    if (n < list.size() && n > 0) out[n - 1] = '\0';
    // An empty list still writes one zero byte although the result is 0, so the buffer needs room
    // for at least one byte.
    if (n == 0) out[0] = '\0';
    return static_cast<ULONG>(n);
}

}  // namespace

extern "C" {

HINI APIENTRY PrfOpenProfile(HAB hab, PCSZ pszFileName) {
    KV_TRACE(Prf, "PrfOpenProfile(hab %#x, %s)", hab, Show(pszFileName));
    if (!pszFileName || !*pszFileName) return NULLHANDLE;
    auto open = std::make_shared<OpenProfile>();
    if (!HostPathOf(pszFileName, open->hostPath, &open->os2Path)) {
        KV_TRACE(Prf, "PrfOpenProfile: bad path %s", pszFileName);
        return NULLHANDLE;
    }
    if (APIRET rc; kv::fault::Hit("PrfOpenProfile", open->hostPath, rc)) return NULLHANDLE;
    Profile existing;
    // Loaded only to check it: a damaged or unreadable file is refused now, not at the first
    // query. The contents are dropped.
    APIRET rc = kv::profile::LoadFile(open->hostPath, existing);
    // UpdateFile reads again under the lock. If another process has created and filled the file
    // since the load above, the callback returns false and that content is kept; the open then
    // succeeds just the same.
    if (rc == ERROR_FILE_NOT_FOUND) {
        // A new profile file is created at once, empty.
        rc = kv::profile::UpdateFile(open->hostPath, [](Profile& p) { return p.apps.empty(); });
    }
    if (rc != NO_ERROR) {
        KV_TRACE(Prf, "PrfOpenProfile: %s cannot be used (%u)", open->hostPath.c_str(), rc);
        return NULLHANDLE;
    }
    HINI hini = Profiles().Add(open);
    KV_TRACE(Prf, "PrfOpenProfile: %s is %#x", open->os2Path.c_str(), hini);
    return hini;
}

BOOL APIENTRY PrfCloseProfile(HINI hini) {
    KV_TRACE(Prf, "PrfCloseProfile(%#x)", hini);
    // The predefined profiles cannot be closed, and closing the same handle twice fails the second
    // time.
    if (IsPredefined(hini) || !Profiles().Remove(hini)) return FALSE;
    return TRUE;
}

// Meant to be called twice: with both lengths zero it reports the sizes needed, then with buffers
// of those sizes it copies the names. Both profiles must resolve, otherwise it fails without
// touching the structure.
BOOL APIENTRY PrfQueryProfile(HAB hab, PPRFPROFILE pPrfProfile) {
    KV_TRACE(Prf, "PrfQueryProfile(hab %#x, %p)", hab, static_cast<void*>(pPrfProfile));
    if (!pPrfProfile) return FALSE;
    std::string names[2];
    for (int i = 0; i < 2; ++i) {
        std::string host;
        if (!HostPathOf(EnvironmentProfile(i == 0 ? HINI_USERPROFILE : HINI_SYSTEMPROFILE), host, &names[i]))
            return FALSE;
    }
    // Sizes include the terminating zero: "C:\A.INI" has 8 characters and needs 9.
    ULONG need[2] = {static_cast<ULONG>(names[0].size() + 1), static_cast<ULONG>(names[1].size() + 1)};
    if (pPrfProfile->cchUserName == 0 && pPrfProfile->cchSysName == 0) {
        pPrfProfile->cchUserName = need[0];
        pPrfProfile->cchSysName = need[1];
        return TRUE;
    }
    if (!pPrfProfile->pszUserName || !pPrfProfile->pszSysName) return FALSE;
    // Both lengths are checked before either copy, so a failure never leaves just one name filled
    // in.
    if (pPrfProfile->cchUserName < need[0] || pPrfProfile->cchSysName < need[1]) return FALSE;
    std::memcpy(pPrfProfile->pszUserName, names[0].c_str(), need[0]);
    std::memcpy(pPrfProfile->pszSysName, names[1].c_str(), need[1]);
    pPrfProfile->cchUserName = need[0];
    pPrfProfile->cchSysName = need[1];
    return TRUE;
}

ULONG APIENTRY PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault, PVOID pBuffer,
                                     ULONG cchBufferMax) {
    KV_TRACE(Prf, "PrfQueryProfileString(%#x, %s, %s, default %s, %p, %u)", hini, Show(pszApp), Show(pszKey),
             Show(pszDefault), pBuffer, cchBufferMax);
    // Keeps the precondition of CopyString and CopyList, which both write at least one byte.
    if (!pBuffer || cchBufferMax == 0) return 0;
    std::vector<Profile> profiles;
    std::string found;
    // A bad handle, an unreadable file and a missing entry are treated alike: all of them lead to
    // the default.
    bool ok = Load(hini, "PrfQueryProfileString", profiles) && Lookup(profiles, pszApp, pszKey, found);
    if (ok && (!pszApp || !pszKey)) return CopyList(found, pBuffer, cchBufferMax);
    if (ok) return CopyString(found, pBuffer, cchBufferMax);
    if (!pszDefault) {
        // The buffer becomes an empty string, yet the result is 0; an empty default string would
        // give 1, because CopyString counts the zero.
        static_cast<char*>(pBuffer)[0] = '\0';
        return 0;
    }
    return CopyString(pszDefault, pBuffer, cchBufferMax);
}

BOOL APIENTRY PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData) {
    // Values are never traced: a profile may hold what no trace should show.
    KV_TRACE(Prf, "PrfWriteProfileString(%#x, %s, %s, %s)", hini, Show(pszApp), Show(pszKey),
             pszData ? "(value)" : "(null)");
    if (!pszData) return Write(hini, "PrfWriteProfileString", pszApp, pszKey, nullptr);
    // The terminating zero is stored as part of the value: "abc" takes 4 bytes, and
    // PrfQueryProfileSize reports 4.
    std::string value(pszData, std::strlen(pszData) + 1);
    return Write(hini, "PrfWriteProfileString", pszApp, pszKey, &value);
}

// *pulBufferMax is the buffer's capacity on entry and the number of bytes copied on return, 0 if
// nothing was found. Bytes are copied raw, with no stop at a zero, and a null application or key
// gives a names list.
BOOL APIENTRY PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer, PULONG pulBufferMax) {
    KV_TRACE(Prf, "PrfQueryProfileData(%#x, %s, %s, %p, %u)", hini, Show(pszApp), Show(pszKey), pBuffer,
             pulBufferMax ? *pulBufferMax : 0);
    if (!pulBufferMax) return FALSE;
    if (!pBuffer) {
        *pulBufferMax = 0;
        return FALSE;
    }
    std::vector<Profile> profiles;
    std::string found;
    if (!Load(hini, "PrfQueryProfileData", profiles) || !Lookup(profiles, pszApp, pszKey, found)) {
        *pulBufferMax = 0;
        return FALSE;
    }
    std::size_t n = std::min<std::size_t>(found.size(), *pulBufferMax);
    std::memcpy(pBuffer, found.data(), n);
    *pulBufferMax = static_cast<ULONG>(n);
    // The part that fits has already been copied. For a 10-byte value and a 4-byte buffer the
    // caller gets 4 bytes, a length of 4 and FALSE.
    if (n < found.size()) {
        KV_TRACE(Prf, "PrfQueryProfileData: buffer too small, %zu bytes needed", found.size());
        return FALSE;
    }
    return TRUE;
}

BOOL APIENTRY PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pData, ULONG cchDataLen) {
    KV_TRACE(Prf, "PrfWriteProfileData(%#x, %s, %s, %p, %u)", hini, Show(pszApp), Show(pszKey), pData, cchDataLen);
    // Only a null pointer deletes. A valid pointer with length 0 goes on as an empty value to
    // store.
    if (!pData) return Write(hini, "PrfWriteProfileData", pszApp, pszKey, nullptr);
    std::string value(static_cast<const char*>(pData), cchDataLen);
    return Write(hini, "PrfWriteProfileData", pszApp, pszKey, &value);
}

BOOL APIENTRY PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen) {
    KV_TRACE(Prf, "PrfQueryProfileSize(%#x, %s, %s)", hini, Show(pszApp), Show(pszKey));
    if (!pulReqLen) return FALSE;
    *pulReqLen = 0;
    std::vector<Profile> profiles;
    std::string found;
    // Uses the same Lookup as the data query, so the size of a names list counts its closing zero:
    // "A\0B\0\0" gives 5.
    if (!Load(hini, "PrfQueryProfileSize", profiles) || !Lookup(profiles, pszApp, pszKey, found)) return FALSE;
    *pulReqLen = static_cast<ULONG>(found.size());
    return TRUE;
}

LONG APIENTRY PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault) {
    KV_TRACE(Prf, "PrfQueryProfileInt(%#x, %s, %s, default %d)", hini, Show(pszApp), Show(pszKey), sDefault);
    // Without both names Lookup would give a list, which has no number to read.
    if (!pszApp || !pszKey) return sDefault;
    std::vector<Profile> profiles;
    if (!Load(hini, "PrfQueryProfileInt", profiles)) return sDefault;
    const std::string* value = FindValue(profiles, pszApp, pszKey);
    if (!value) return sDefault;
    std::size_t i = 0;
    while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
    std::int64_t number = 0;
    // Reading stops at the first non-digit: "12abc" gives 12. A value with no leading digits gives
    // 0, not sDefault, which is kept for entries that cannot be found or read.
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        number = number * 10 + ((*value)[i] - '0');
        // Capping after each digit keeps the 64-bit number from overflowing however long the value
        // is. The cap is 2147483648, the magnitude of the lowest 32-bit value, so "-9999999999"
        // gives -2147483648.
        if (number > 0x80000000LL) number = 0x80000000LL;
    }
    if (negative) number = -number;
    // Applied after the sign, because the positive limit is one lower: "9999999999" is capped at
    // 2147483648 above and becomes 2147483647 here.
    if (number > 0x7FFFFFFFLL) number = 0x7FFFFFFFLL;
    return static_cast<LONG>(number);
}

}  // extern "C"
