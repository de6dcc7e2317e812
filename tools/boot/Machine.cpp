/*
 * Works out what a machine starts with: the map of its drives from the folders on the host, a name
 * made from folder and process id, and the environment of its first process. FirstEnvironment
 * joins the SET lines of CONFIG.SYS, the machine's own variables and a short list of host
 * variables, in that order. EnvironmentBlock then packs such a list into one string of
 * zero-terminated entries.
 */
#include "Machine.h"

#include <cctype>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace boot {
namespace {

// The casts are needed because toupper is undefined for negative values, which a plain char above
// 0x7F can have.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// These are the names FirstEnvironment sets itself. A name added there belongs here too, or a SET
// line could put a second entry for it into the environment.
constexpr std::string_view kPlatformNames[] = {"OS2_DRIVES",  "OS2_BOOTDRIVE", "OS2_MACHINE",      "OS2_LIBPATH",
                                               "OS2_COUNTRY", "OS2_BOOT_CONTROL", "KV_CARD_PIPE"};

bool IsPlatformName(std::string_view name) {
    for (std::string_view p : kPlatformNames)
        if (EqualNoCase(p, name)) return true;
    return false;
}

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool DriveMap(const std::string& machineFolder, std::string& map, std::string& error) {
    map.clear();
    std::error_code ec;
    fs::path root = fs::absolute(machineFolder, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = "kein Ordner: " + machineFolder;
        return false;
    }
    // Sorted by letter, so the result does not depend on the order in which the host lists the
    // folders, for example "C=/m/C;D=/m/D".
    std::map<char, fs::path> drives;
    for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) {
        std::string name = e.path().filename().string();
        if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0])) || !e.is_directory(ec)) continue;
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        // The host may tell "c" from "C", but both stand for one drive. The second one is refused,
        // as neither has a better claim.
        if (!drives.emplace(letter, e.path().lexically_normal()).second) {
            error = std::string("Laufwerk ") + letter + ": gibt es zweimal (" + letter + " und " +
                    static_cast<char>(std::tolower(letter)) + ")";
            return false;
        }
    }
    if (ec) {
        error = "Ordner nicht lesbar: " + machineFolder;
        return false;
    }
    for (const auto& [letter, folder] : drives) {
        if (!map.empty()) map += ';';
        map += std::string(1, letter) + "=" + folder.string();
    }
    return true;
}

std::string MachineName(std::string_view machineFolder, long pid) {
    std::string last = fs::path(std::string(machineFolder)).lexically_normal().filename().string();
    // A path with a slash at the end has an empty last part: for "/srv/demo/" the name comes from
    // the parent path, "demo". With process id 42 the result is "demo-42"; the root folder gives
    // "machine-42".
    if (last.empty()) last = fs::path(std::string(machineFolder)).lexically_normal().parent_path().filename().string();
    std::string name;
    for (char c : last) {
        if (name.size() == 24) break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name.push_back(c);
    }
    if (name.empty()) name = "machine";
    return name + "-" + std::to_string(pid);
}

bool IsPassedFromHost(std::string_view name) {
    static constexpr std::string_view kNames[] = {"TERM", "TERMINFO", "TERMINFO_DIRS", "COLORTERM", "LANG",
                                                  "LANGUAGE", "TZ", "TMPDIR", "OS2_TRACE", "OS2_TRACE_TO", "OS2_CLOCK"};
    for (std::string_view n : kNames)
        if (n == name) return true;
    // The length check keeps out a bare "LC_" with nothing after the prefix.
    return name.size() > 3 && name.substr(0, 3) == "LC_";
}

std::vector<std::string> FirstEnvironment(ConfigSys& cfg, const Settings& settings,
                                          const std::vector<std::string>& hostEnvironment) {
    std::vector<std::string> env;
    for (const Variable& v : cfg.variables) {
        if (IsPlatformName(v.name)) {
            cfg.notes.push_back({0, "SET " + v.name + " dropped: the machine sets it"});
            continue;
        }
        env.push_back(v.name + "=" + v.value);
    }
    env.push_back("OS2_DRIVES=" + settings.drives);
    env.push_back(std::string("OS2_BOOTDRIVE=") + settings.bootDrive);
    env.push_back("OS2_MACHINE=" + settings.machine);
    if (cfg.libPath) env.push_back("OS2_LIBPATH=" + *cfg.libPath);
    if (cfg.country) env.push_back("OS2_COUNTRY=" + std::to_string(*cfg.country));
    env.push_back("OS2_BOOT_CONTROL=" + settings.control);
    if (!settings.card.empty()) env.push_back("KV_CARD_PIPE=" + settings.card);
    for (const std::string& entry : hostEnvironment) {
        std::string_view name = NameOf(entry);
        // NameOf gives back the whole entry when there is no '=', so equal sizes mark an entry
        // that is not a variable.
        if (name.size() == entry.size() || !IsPassedFromHost(name)) continue;
        bool setByConfig = false;
        // Compared without case, so "SET tz=..." also keeps the host's TZ out.
        for (const Variable& v : cfg.variables) setByConfig = setByConfig || EqualNoCase(v.name, name);
        if (!setByConfig) env.push_back(entry);
    }
    return env;
}

std::string EnvironmentBlock(const std::vector<std::string>& environment) {
    std::string block;
    for (const std::string& e : environment) {
        block += e;
        block.push_back('\0');
    }
    // A second zero ends the block: "A=1" and "B=2" become "A=1\0B=2\0\0".
    block.push_back('\0');
    return block;
}

}  // namespace boot
