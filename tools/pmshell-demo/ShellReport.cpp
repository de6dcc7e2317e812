#include "ShellReport.h"

#include <cstdio>

#include "kv/cp850.h"

namespace shell {
namespace {

std::string Value(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& e : environment)
        if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return {};
}

std::string Shown(const std::string& cp850) { return kv::Cp850ToUtf8(cp850); }

std::string Hex(ULONG value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

// The environment text of the block, one line per variable (CR LF or LF).
void AddEnvironmentLines(std::vector<std::string>& out, const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back("    " + Shown(text.substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> Report(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                const SHARE1* pShare) {
    std::vector<std::string> out;
    out.push_back("Grafische Shell (Platzhalter)");
    std::string args;
    for (std::size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
    out.push_back("Aufruf: " + Shown(argv.empty() ? std::string() : argv[0]) + (args.empty() ? "" : " " + Shown(args)));
    out.push_back("");
    out.push_back("Profile der Umgebung:");
    out.push_back("  USER_INI   = " + Shown(Value(environment, "USER_INI")));
    out.push_back("  SYSTEM_INI = " + Shown(Value(environment, "SYSTEM_INI")));
    out.push_back("");
    if (!pShare) {
        out.push_back("Gemeinsamer Speicher: nicht vorhanden");
    } else {
        out.push_back("Gemeinsamer Speicher:");
        out.push_back("  pszRootUserIni   = " + Shown(ShareString(pShare, pShare->pszRootUserIni)));
        out.push_back("  pszRootSystemIni = " + Shown(ShareString(pShare, pShare->pszRootSystemIni)));
        out.push_back("  pszUserIni       = " + Shown(ShareString(pShare, pShare->pszUserIni)));
        out.push_back("  pszSystemIni     = " + Shown(ShareString(pShare, pShare->pszSystemIni)));
        out.push_back("  ulFlag           = " + Hex(pShare->ulFlag));
        out.push_back("  pszEnvironment:");
        AddEnvironmentLines(out, ShareString(pShare, pShare->pszEnvironment));
    }
    out.push_back("");
    out.push_back("Umgebung:");
    for (const std::string& e : environment) out.push_back("  " + Shown(e));
    out.push_back("");
    out.push_back("Taste drücken, um die Sitzung zu beenden");
    return out;
}

}  // namespace shell
