// prf: lists and edits profile files.
//   prf FILE [list [APP]]         applications, keys and values
//   prf FILE get APP KEY          one value
//   prf FILE set APP KEY VALUE    stores VALUE as a string (with its zero)
//   prf FILE delete APP [KEY]     removes a key, or a whole application
// FILE is an OS/2 path of the machine (OS2_DRIVES, else the machine that
// runs) when it starts with a drive letter and a colon ("C:\OS2\OS2.INI"),
// a host path otherwise. Names and strings
// are shown and taken as UTF-8 and kept as CP850; values that are not a
// printable string are shown as hex bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/profile.h"
#include "os2/errors.h"

namespace {

using kv::profile::Profile;

int Usage() {
    std::fprintf(stderr,
                 "usage: prf FILE [list [APP]]\n"
                 "       prf FILE get APP KEY\n"
                 "       prf FILE set APP KEY VALUE\n"
                 "       prf FILE delete APP [KEY]\n"
                 "FILE: an OS/2 path (C:\\...) of the machine (OS2_DRIVES, else the running one), or a host path\n");
    return 2;
}

int Fail(const std::string& file, const std::string& text) {
    std::fprintf(stderr, "prf: %s: %s\n", file.c_str(), text.c_str());
    return 1;
}

bool IsOs2Path(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool HostPath(const std::string& arg, std::string& host, std::string& why) {
    if (!IsOs2Path(arg)) {
        host = arg;
        return true;
    }
    if (kv::machine::UseRunning(why) != NO_ERROR) return false;
    std::string os2;
    if (!kv::Utf8ToCp850(arg, os2)) {
        why = "the path has characters that code page 850 lacks";
        return false;
    }
    kv::path::Resolved resolved;
    if (APIRET rc = kv::path::Resolve(os2, resolved); rc != NO_ERROR) {
        why = "bad OS/2 path (error " + std::to_string(rc) + ")";
        return false;
    }
    host = resolved.host;
    return true;
}

// A value that is one zero-terminated line of printable text.
bool IsShownAsText(const std::string& value) {
    if (value.empty() || value.back() != '\0') return false;
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string Shown(const std::string& value) {
    if (IsShownAsText(value)) return "\"" + kv::Cp850ToUtf8(std::string_view(value).substr(0, value.size() - 1)) + "\"";
    static const char kHex[] = "0123456789abcdef";
    std::string out = "hex";
    for (unsigned char c : value) {
        out += ' ';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

void List(const Profile& p, const std::string* onlyApp) {
    for (const auto& app : p.apps) {
        if (onlyApp && app.name != *onlyApp) continue;
        std::printf("[%s]\n", kv::Cp850ToUtf8(app.name).c_str());
        for (const auto& key : app.keys)
            std::printf("  %s = %s\n", kv::Cp850ToUtf8(key.name).c_str(), Shown(key.value).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string file = argv[1];
    std::string command = argc >= 3 ? argv[2] : "list";
    std::vector<std::string> args;  // CP850
    for (int i = 3; i < argc; ++i) {
        std::string cp;
        if (!kv::Utf8ToCp850(argv[i], cp)) return Fail(file, std::string("\"") + argv[i] + "\" has characters that code page 850 lacks");
        args.push_back(cp);
    }
    bool readOnly = command == "list" || command == "get";
    if (!(command == "list" && args.size() <= 1) && !(command == "get" && args.size() == 2) &&
        !(command == "set" && args.size() == 3) && !(command == "delete" && (args.size() == 1 || args.size() == 2)))
        return Usage();
    for (std::size_t i = 0; i < args.size() && i < 2; ++i)
        if (!kv::profile::ValidName(args[i])) return Fail(file, "an application or key name must not be empty");

    std::string host, why;
    if (!HostPath(file, host, why)) return Fail(file, why);

    if (readOnly) {
        Profile p;
        APIRET rc = kv::profile::LoadFile(host, p, &why);
        if (rc == ERROR_FILE_NOT_FOUND) return Fail(file, "no such profile file");
        if (rc == ERROR_INVALID_DATA) return Fail(file, "damaged profile: " + why);
        if (rc == ERROR_ACCESS_DENIED && !why.empty()) return Fail(file, why);
        if (rc != NO_ERROR) return Fail(file, "cannot be read (error " + std::to_string(rc) + ")");
        if (command == "list") {
            if (!args.empty() && !p.FindApp(args[0])) return Fail(file, "no application \"" + kv::Cp850ToUtf8(args[0]) + "\"");
            List(p, args.empty() ? nullptr : &args[0]);
            return 0;
        }
        const std::string* value = p.Find(args[0], args[1]);
        if (!value) return Fail(file, "no key \"" + kv::Cp850ToUtf8(args[1]) + "\" in \"" + kv::Cp850ToUtf8(args[0]) + "\"");
        std::printf("%s\n", Shown(*value).c_str());
        return 0;
    }

    bool found = true;
    APIRET rc = kv::profile::UpdateFile(host, [&](Profile& p) {
        if (command == "set") {
            p.Set(args[0], args[1], args[2] + std::string(1, '\0'));
        } else if (args.size() == 1) {
            found = p.RemoveApp(args[0]);
        } else {
            found = p.RemoveKey(args[0], args[1]);
        }
        return found;
    }, &why);
    if (rc == ERROR_INVALID_DATA) return Fail(file, "damaged profile, left as it is: " + why);
    if (rc == ERROR_ACCESS_DENIED && !why.empty()) return Fail(file, why + ", left as it is");
    if (rc != NO_ERROR) return Fail(file, "not written (error " + std::to_string(rc) + ")");
    if (!found) return Fail(file, "nothing to delete");
    return 0;
}
