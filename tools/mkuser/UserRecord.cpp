/*
 * Builds a user record and turns it into the EAs that carry it; writing them is left to the
 * caller. A record starts from NewUser, and the results of ParseFlags, StorePassword and
 * DefaultEnvironment go into it. UserEas and ObjectStoreEa both copy from that record, so it must
 * be complete, title included, before either runs. The flag word decides which optional values
 * UserEas lets through, while ObjectStoreEa stores its texts whatever the flags say.
 */
#include "UserRecord.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "CardIndex.h"
#include "Chiffre.h"
#include "os2/errors.h"
#include "os2/wpobject.h"
#include "wps/classinfo.h"

namespace mkuser {
namespace {

struct FlagName {
    const char* name;
    ULONG bit;
};

// Names must stay in capitals: ParseFlags raises its input to capitals before comparing.
constexpr FlagName kFlags[] = {
    {"FL_OWNSHELL", FL_OWNSHELL},     {"FL_PWDENABLE", FL_PWDENABLE},   {"FL_RENENABLE", FL_RENENABLE},
    {"FL_MOVEENABLE", FL_MOVEENABLE}, {"FL_COPYENABLE", FL_COPYENABLE}, {"FL_DELENABLE", FL_DELENABLE},
    {"FL_DROPALLOW", FL_DROPALLOW},   {"FL_PRIVATESYS", FL_PRIVATESYS}, {"FL_DELETED", FL_DELETED},
    {"FL_SETUPDONE", FL_SETUPDONE},   {"FL_LOGINMENU", FL_LOGINMENU},   {"FL_CLOSEAPPL", FL_CLOSEAPPL},
};

std::string Upper(std::string_view s) {
    std::string out;
    // The cast to unsigned char matters: toupper is undefined for the negative values that code
    // page 850 characters above 0x7F have in a signed char.
    for (char c : s) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Leaves value untouched on failure. A bare "0x" is too short to count as hexadecimal and fails at
// the 'x'.
bool ParseNumber(std::string_view text, ULONG& value) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return false;
    unsigned long long n = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    // Ten decimal digits can exceed 32 bits: 4294967296 passes the length test and is refused
    // here.
    if (n > 0xFFFFFFFFull) return false;
    value = static_cast<ULONG>(n);
    return true;
}

// Shifting gives the low byte first on any host: 0x63C becomes 3C 06 00 00.
std::string LittleEndian(ULONG v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

UserRecord NewUser(char bootDrive) {
    UserRecord r;
    r.userResource = std::string(1, bootDrive) + ":\\OS2\\INI.RC";
    r.systemResource = std::string(1, bootDrive) + ":\\OS2\\INISYS.RC";
    return r;
}

std::vector<Ea> UserEas(const UserRecord& r) {
    bool privateSys = r.ulFlag & FL_PRIVATESYS;
    return {
        {"KORVID.USERPROFILE", EAT_ASCII, r.userProfile},
        {"KORVID.SYSTEMPROFILE", EAT_ASCII, privateSys ? r.systemProfile : ""},
        {"KORVID.USERRESOURCE", EAT_ASCII, r.userResource},
        {"KORVID.SYSTEMRESOURCE", EAT_ASCII, privateSys ? r.systemResource : ""},
        {"KORVID.PASSWORD", EAT_ASCII, (r.ulFlag & FL_PWDENABLE) ? r.storedPassword : ""},
        {"KORVID.PROTSHELL", EAT_ASCII, (r.ulFlag & FL_OWNSHELL) ? r.protShell : ""},
        {"KORVID.ENVIRONMENT", EAT_ASCII, r.environment},
        {".TYPE", EAT_MVST, "Korvid"},
        {"KORVID.FLAGS", EAT_BINARY, LittleEndian(r.ulFlag)},
        {EA_CARDINDEX, EAT_ASCII, (r.ulFlag & FL_PWDENABLE) ? r.cardIndex : ""},
        {".LONGNAME", EAT_ASCII, r.title},
    };
}

Ea ObjectStoreEa(const UserRecord& r) {
    kv::wps::ClassInfo info;
    info.className = "Korvid";
    info.title = r.title;
    // The styles of the flags, as the class sets them: the profiles do not exist yet.
    struct Rule {
        ULONG flag, style;
    };
    // The sense is inverted: a clear flag sets the forbidding style, so without FL_DELENABLE the
    // object gets OBJSTYLE_NODELETE.
    for (Rule rule : {Rule{FL_RENENABLE, OBJSTYLE_NORENAME}, Rule{FL_MOVEENABLE, OBJSTYLE_NOMOVE},
                      Rule{FL_COPYENABLE, OBJSTYLE_NOCOPY}, Rule{FL_DELENABLE, OBJSTYLE_NODELETE},
                      Rule{FL_DROPALLOW, OBJSTYLE_NODROP}})
        if (!(r.ulFlag & rule.flag)) info.style |= rule.style;
    const char* key = "Korvid";
    kv::wps::SaveLong(info, key, 1, r.ulFlag);
    kv::wps::SaveString(info, key, 2, r.storedPassword);
    kv::wps::SaveLong(info, key, 3, 0);
    kv::wps::SaveString(info, key, 4, r.environment);
    kv::wps::SaveString(info, key, 5, r.userResource);
    kv::wps::SaveString(info, key, 6, r.systemResource);
    kv::wps::SaveString(info, key, 7, r.userProfile);
    kv::wps::SaveString(info, key, 8, r.systemProfile);
    kv::wps::SaveString(info, key, 9, r.protShell);
    return {std::string(kv::wps::kClassInfoEaName), EAT_BINARY, kv::wps::WriteClassInfo(info)};
}

bool StorePassword(std::string_view typed, std::string& stored, std::string& cardIndex, APIRET& rcIndex) {
    char sz[CCHPASSWORD] = {};
    char out[CCHPASSWORD] = {};
    char index[CCHCARDINDEX] = {};
    rcIndex = NO_ERROR;
    // The strict comparison leaves room for the closing zero; a zero inside the text would cut the
    // password short without notice.
    bool ok = typed.size() < sizeof sz && typed.find('\0') == std::string_view::npos;
    if (ok) {
        std::memcpy(sz, typed.data(), typed.size());
        ChiffreSZ(sz);
        ok = PwdStoreFormAndIndex(sz, out, sizeof out, index, sizeof index, &rcIndex);
    }
    // Both results are replaced even on failure, so no older password or index survives in the
    // caller's strings. They must be copied before the buffers are wiped.
    stored = ok ? out : "";
    cardIndex = ok ? index : "";
    // A plain memset on buffers that are not read again may be optimized away; explicit_bzero is
    // not. The caller still has to wipe the typed text.
    explicit_bzero(sz, sizeof sz);
    explicit_bzero(out, sizeof out);
    explicit_bzero(index, sizeof index);
    return ok;
}

// Numbers and names do not mix, and blanks around a name are not trimmed. flags changes only on
// success.
bool ParseFlags(std::string_view text, ULONG& flags) {
    if (ParseNumber(text, flags)) return true;
    ULONG value = 0;
    std::size_t start = 0;
    // The <= makes an empty last name count, so an empty text or a trailing separator is refused.
    // For "FL_OWNSHELL|FL_DELETED" (22 characters) start goes 0, 12, 23 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("|,+", start);
        if (end == std::string_view::npos) end = text.size();
        std::string name = Upper(text.substr(start, end - start));
        bool known = false;
        for (const FlagName& f : kFlags) {
            if (name == f.name) {
                value |= f.bit;
                known = true;
            }
        }
        if (!known) return false;
        start = end + 1;
    }
    flags = value;
    return true;
}

std::string DefaultEnvironment(const char* (*lookup)(const char* name)) {
    struct Pair {
        const char* name;
        const char* fallback;
    };
    static constexpr Pair kPairs[] = {
        {"PROTSHELL", ""}, {"RUNWORKPLACE", ""}, {"OS2_SHELL", ""}, {"COMSPEC", ""}, {"RESTARTOBJECTS", "REBOOTONLY"},
    };
    std::string env;
    for (const Pair& p : kPairs) {
        const char* v = lookup ? lookup(p.name) : nullptr;
        // The fallback serves only an unset name: RESTARTOBJECTS set to an empty text gives no
        // line, not REBOOTONLY.
        std::string value = v ? v : p.fallback;
        if (!value.empty()) env += std::string(p.name) + "=" + value + "\n";
    }
    return env;
}

}  // namespace mkuser
