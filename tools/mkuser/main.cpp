// mkuser: makes a user of the machine without the user object class: the
// user's directory and the copy of the user record in its EAs, as the class
// writes them at every save. See docs/tools.md.
//
//   mkuser [options] USERDIR        (USERDIR an OS/2 path of the machine)
//
// The password is never taken from the command line (where every user of
// the host could read it): --password-stdin reads it from standard input.
// It is never printed.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "UserRecord.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"

namespace {

// The longest value of one EA: its type and length words take 4 bytes of 65535.
constexpr std::size_t kMaxEaValue = 0xFFFF - 4;

struct Options {
    std::string userDir;  // CP850
    mkuser::UserRecord record;
    bool titleGiven = false;
    bool passwordFromStdin = false;
    bool flagsGiven = false;
    ULONG flags = FL_NEWUSER;
    ULONG extraFlags = 0;
    std::vector<std::string> envLines;
    bool envGiven = false;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: mkuser [options] USERDIR\n"
                 "  --title=TEXT            the user's name at the login (.LONGNAME; default: last name of USERDIR)\n"
                 "  --password-stdin        read the password from the first line of standard input\n"
                 "  --user-profile=NAME     file name of the user profile (OS2.INI)\n"
                 "  --system-profile=NAME   file name of the private system profile (OS2SYS.INI)\n"
                 "  --user-resource=PATH    resource file of the user profile (boot drive:\\OS2\\INI.RC)\n"
                 "  --system-resource=PATH  resource file of the system profile (boot drive:\\OS2\\INISYS.RC)\n"
                 "  --env=NAME=VALUE        an environment line (repeatable; default: the new user's default)\n"
                 "  --shell=PATH            a shell of the user's own (sets FL_OWNSHELL)\n"
                 "  --private-system        a private system profile (sets FL_PRIVATESYS)\n"
                 "  --flag=NAME             one more flag: an FL_ name or a number (repeatable)\n"
                 "  --flags=VALUE           the whole flag word instead of 0x63C (number or FL_A|FL_B)\n");
    return 2;
}

bool Fail(const std::string& text) {
    std::fprintf(stderr, "mkuser: %s\n", text.c_str());
    return false;
}

// A command-line text (UTF-8) in code page 850.
bool Text(const std::string& utf8, std::string& out, const char* what) {
    if (kv::Utf8ToCp850(utf8, out)) return true;
    return Fail(std::string(what) + ": a character that code page 850 lacks");
}

bool Value(const std::string& arg, const char* prefix, std::string& value) {
    std::size_t n = std::strlen(prefix);
    if (arg.compare(0, n, prefix) != 0) return false;
    value = arg.substr(n);
    return true;
}

// 0: taken, 1: not an option of this kind, -1: bad value.
bool ParseOption(const std::string& a, Options& o, bool& bad) {
    std::string v;
    mkuser::UserRecord& r = o.record;
    bad = false;
    if (Value(a, "--title=", v)) {
        o.titleGiven = true;
        bad = !Text(v, r.title, "--title") || r.title.empty();
    } else if (a == "--password-stdin") {
        o.passwordFromStdin = true;
    } else if (Value(a, "--password=", v)) {
        bad = !Fail("a password is not taken from the command line; use --password-stdin");
    } else if (Value(a, "--user-profile=", v)) {
        bad = !Text(v, r.userProfile, "--user-profile");
    } else if (Value(a, "--system-profile=", v)) {
        bad = !Text(v, r.systemProfile, "--system-profile");
    } else if (Value(a, "--user-resource=", v)) {
        bad = !Text(v, r.userResource, "--user-resource");
    } else if (Value(a, "--system-resource=", v)) {
        bad = !Text(v, r.systemResource, "--system-resource");
    } else if (Value(a, "--env=", v)) {
        std::string line;
        bad = !Text(v, line, "--env") || line.find('=') == std::string::npos || line.find('\n') != std::string::npos;
        o.envLines.push_back(line);
        o.envGiven = true;
    } else if (Value(a, "--shell=", v)) {
        bad = !Text(v, r.protShell, "--shell");
        o.extraFlags |= FL_OWNSHELL;
    } else if (a == "--private-system") {
        o.extraFlags |= FL_PRIVATESYS;
    } else if (Value(a, "--flag=", v)) {
        ULONG f = 0;
        bad = !mkuser::ParseFlags(v, f);
        o.extraFlags |= f;
    } else if (Value(a, "--flags=", v)) {
        bad = !mkuser::ParseFlags(v, o.flags);
        o.flagsGiven = true;
    } else {
        return false;
    }
    return true;
}

bool ParseArguments(int argc, char** argv, Options& o) {
    o.record = mkuser::NewUser(kv::machine::BootDrive());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool bad = false;
        if (ParseOption(a, o, bad)) {
            if (bad) return Fail("bad value: " + a.substr(0, a.find('=')));
            continue;
        }
        if (a.empty() || a[0] == '-' || !o.userDir.empty()) return false;
        if (!Text(a, o.userDir, "USERDIR")) return false;
    }
    return !o.userDir.empty();
}

// The last name of an OS/2 path.
std::string LastName(const std::string& path) {
    std::string p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    std::size_t cut = p.find_last_of("\\/:");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Says that the user gets no card index, and why; the record is written all
// the same (a card then finds the user by verifying every user).
VOID WarnNoCardIndex(APIRET rc) {
    char szKey[CCHMAXPATH * 4];
    if (!CardKeyPath(szKey, sizeof szKey)) std::snprintf(szKey, sizeof szKey, "(no machine folder)");
    std::fprintf(stderr,
                 "mkuser: warning: no card index: the card key %s cannot be used (error %u); "
                 "a card finds this user only by trying every user's password\n",
                 szKey, static_cast<unsigned>(rc));
}

// Reads the password and keeps only its stored form and card index; every
// copy of the typed text is wiped.
bool ReadPassword(mkuser::UserRecord& r) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string cp850;
    APIRET rcIndex = NO_ERROR;
    bool ok = kv::Utf8ToCp850(line, cp850);
    if (!ok) Fail("the password holds a character that code page 850 lacks");
    else if (!(ok = mkuser::StorePassword(cp850, r.storedPassword, r.cardIndex, rcIndex)))
        Fail("the password is too long or could not be stored");
    else if (rcIndex != NO_ERROR) WarnNoCardIndex(rcIndex);
    explicit_bzero(line.data(), line.size());
    explicit_bzero(cp850.data(), cp850.size());
    return ok;
}

// Creates the directory and any missing parents on the drive.
bool MakeDirectory(const std::string& os2Path, std::string& qualified) {
    kv::path::Resolved r;
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = os2Path.find('\\', pos + 1);
        prefix = os2Path.substr(0, pos);
        if (prefix.size() <= 3 && prefix.find(':') != std::string::npos) continue;  // "C:" or "C:\"
        if (APIRET rc = kv::path::Resolve(prefix, r); rc != NO_ERROR)
            return Fail(kv::Cp850ToUtf8(prefix) + ": bad path (error " + std::to_string(rc) + ")");
        if (!r.exists && mkdir(r.host.c_str(), 0755) < 0 && errno != EEXIST)
            return Fail(kv::Cp850ToUtf8(prefix) + ": " + std::strerror(errno));
    }
    if (kv::path::Resolve(os2Path, r) != NO_ERROR) return Fail(kv::Cp850ToUtf8(os2Path) + ": bad path");
    struct stat st {};
    if (stat(r.host.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
        return Fail(kv::Cp850ToUtf8(os2Path) + ": not a directory");
    qualified = r.os2;
    return true;
}

// Writes the record's EAs in one call: the directory then carries all of
// them or, when the write fails or mkuser is killed, none of them changed.
bool WriteRecord(const std::string& dir, const std::vector<mkuser::Ea>& eas) {
    // Per EA its value and the end of a list of one value (".TYPE").
    std::vector<STRUC_EAT_DATA> values(2 * eas.size());
    std::vector<STRUC_EAT_NAMED> set;
    for (std::size_t i = 0; i < eas.size(); ++i) {
        const mkuser::Ea& ea = eas[i];
        if (ea.value.size() > kMaxEaValue) return Fail(kv::Cp850ToUtf8(dir) + ": the EA " + ea.name + " is too long");
        bool fList = ea.type == EAT_MVST;
        values[2 * i] = {fList ? USHORT{EAT_ASCII} : ea.type, static_cast<USHORT>(ea.value.size()),
                         const_cast<char*>(ea.value.data())};
        values[2 * i + 1] = {0, 0, nullptr};
        set.push_back({ea.name.c_str(), fList ? USHORT{EAT_MVST} : USHORT{0}, &values[2 * i]});
        kv::fault::CrashPoint("MkuserEa");
    }
    set.push_back({nullptr, 0, nullptr});
    if (!EAWriteSet(dir.c_str(), set.data())) return Fail(kv::Cp850ToUtf8(dir) + ": the user record could not be written");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o)) return Usage();
    if (std::string why; kv::machine::UseRunning(why) != NO_ERROR) {
        std::fprintf(stderr, "mkuser: %s\n", why.c_str());
        return 1;
    }
    mkuser::UserRecord& r = o.record;
    r.ulFlag = o.flags | o.extraFlags | (o.passwordFromStdin ? FL_PWDENABLE : 0);
    if (o.envGiven) {
        r.environment.clear();
        for (const std::string& line : o.envLines) r.environment += line + "\n";
    } else {
        r.environment = mkuser::DefaultEnvironment([](const char* name) -> const char* { return std::getenv(name); });
    }
    if (r.environment.size() > 0xFFF0) {
        Fail("the environment is too long");
        return 1;
    }
    if (o.passwordFromStdin && !ReadPassword(r)) return 1;

    std::string dir;
    if (!MakeDirectory(o.userDir, dir)) return 1;
    kv::fault::CrashPoint("MkuserDirectoryMade");
    if (!o.titleGiven) r.title = LastName(dir);
    std::vector<mkuser::Ea> eas = mkuser::UserEas(r);
    eas.push_back(mkuser::ObjectStoreEa(r));
    if (!WriteRecord(dir, eas)) return 1;
    kv::fault::CrashPoint("MkuserRecordWritten");
    std::printf("mkuser: %s (\"%s\", flags 0x%X%s)\n", kv::Cp850ToUtf8(dir).c_str(),
                kv::Cp850ToUtf8(r.title).c_str(), r.ulFlag, r.storedPassword.empty() ? ", no password" : "");
    return 0;
}
