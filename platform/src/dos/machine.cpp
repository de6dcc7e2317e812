// The machine's settings: the drive map, the boot drive and the machine name,
// read from the environment on first use and again on every Reload.
#include "kv/machine.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "internal/ea_store.h"
#include "internal/pathutil.h"
#include "kv/trace.h"

namespace kv::machine {
namespace {

struct Settings {
    std::array<std::string, 26> roots;  // host folder per drive letter, empty when unmapped
    char bootDrive = 'C';
    std::string name = "default";
};

std::mutex g_mutex;
bool g_loaded = false;
Settings g_settings;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// "C=/srv/m/C;D=/x": entries that are not a letter, '=' and an absolute
// folder are skipped (and traced).
void ParseDrives(const std::string& text, Settings& s) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        auto letter = static_cast<unsigned char>(entry[0]);
        if (entry.size() < 3 || !std::isalpha(letter) || entry[1] != '=' || entry[2] != '/') {
            KV_TRACE(Sys, "OS2_DRIVES: entry \"%s\" skipped", entry.c_str());
            continue;
        }
        s.roots[std::toupper(letter) - 'A'] = WithoutTrailingSlashes(entry.substr(2));
    }
}

Settings ReadSettings() {
    Settings s;
    ParseDrives(Env("OS2_DRIVES"), s);
    std::string boot = Env("OS2_BOOTDRIVE");
    if (!boot.empty() && std::isalpha(static_cast<unsigned char>(boot[0])))
        s.bootDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(boot[0])));
    std::string name = Env("OS2_MACHINE");
    if (!name.empty()) s.name = name;
    return s;
}

void LoadLocked() {
    g_settings = ReadSettings();
    g_loaded = true;
    kv::curdir::Reset(g_settings.bootDrive);
}

template <typename F>
auto WithSettings(F&& f) {
    std::lock_guard lock(g_mutex);
    if (!g_loaded) LoadLocked();
    return f(g_settings);
}

}  // namespace

void Reload() {
    {
        std::lock_guard lock(g_mutex);
        LoadLocked();
    }
    kv::ea::CloseAll();  // the drives may lie elsewhere now
}

char BootDrive() {
    return WithSettings([](const Settings& s) { return s.bootDrive; });
}

std::optional<std::string> DriveRoot(char letter) {
    auto l = static_cast<unsigned char>(letter);
    if (!std::isalpha(l)) return std::nullopt;
    return WithSettings([&](const Settings& s) -> std::optional<std::string> {
        const std::string& root = s.roots[std::toupper(l) - 'A'];
        if (root.empty()) return std::nullopt;
        return root;
    });
}

std::string Name() {
    return WithSettings([](const Settings& s) { return s.name; });
}

}  // namespace kv::machine
