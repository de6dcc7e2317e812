// A PM program run headless on a script of input: when OS2_PM_SCRIPT names
// a host file at the program's first WinInitialize, the console is headless
// and the test driver (kv/pmtest.h) feeds the file's actions to the program
// as a person would type and click. What the run saw (each message box with
// its answer, each step that could not be done) is written when the program
// ends to the host file OS2_PM_SCRIPT_LOG, or to standard error. Used to run
// a program of the machine unattended (the installer when the demo machine
// is made); see docs/pm.md.
//
// One action a line, blank lines and lines starting with # skipped:
//   wait ID                  until a visible window with this id exists
//   key NAME [shift] [ctrl] [alt]   ENTER NEWLINE ESC TAB BACKTAB SPACE
//                            BACKSPACE INSERT DELETE HOME END PAGEUP
//                            PAGEDOWN UP DOWN LEFT RIGHT F1..F12
//   type TEXT                the rest of the line (UTF-8), key by key
//   typeinto ID TEXT         click the control, then type
//   click ID | dblclick ID
//   answer OK|CANCEL|ABORT|RETRY|IGNORE|YES|NO|ENTER
//                            the next message box, by that button
// A line that is none of these is reported and the program ends (exit
// code 2) before it has done anything.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/pmtest.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

struct NamedKey {
    const char* name;
    USHORT vkey;
};

constexpr NamedKey kKeys[] = {
    {"ENTER", VK_ENTER},   {"NEWLINE", VK_NEWLINE},     {"ESC", VK_ESC},        {"TAB", VK_TAB},
    {"BACKTAB", VK_BACKTAB}, {"SPACE", VK_SPACE},       {"BACKSPACE", VK_BACKSPACE}, {"INSERT", VK_INSERT},
    {"DELETE", VK_DELETE}, {"HOME", VK_HOME},           {"END", VK_END},        {"PAGEUP", VK_PAGEUP},
    {"PAGEDOWN", VK_PAGEDOWN}, {"UP", VK_UP},           {"DOWN", VK_DOWN},      {"LEFT", VK_LEFT},
    {"RIGHT", VK_RIGHT},   {"F1", VK_F1},               {"F2", VK_F2},          {"F3", VK_F3},
    {"F4", VK_F4},         {"F5", VK_F5},               {"F6", VK_F6},          {"F7", VK_F7},
    {"F8", VK_F8},         {"F9", VK_F9},               {"F10", VK_F10},        {"F11", VK_F11},
    {"F12", VK_F12},
};

struct NamedButton {
    const char* name;
    ULONG mbid;
};

constexpr NamedButton kButtons[] = {{"OK", MBID_OK},         {"CANCEL", MBID_CANCEL}, {"ABORT", MBID_ABORT},
                                    {"RETRY", MBID_RETRY},   {"IGNORE", MBID_IGNORE}, {"YES", MBID_YES},
                                    {"NO", MBID_NO},         {"ENTER", MBID_ENTER}};

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool Number(const std::string& text, ULONG& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    out = static_cast<ULONG>(std::stoul(text));
    return true;
}

// One line into the driver's script; false (with why) for a line it cannot take.
bool Take(kv::pmtest::Driver& d, const std::string& line, std::string& why) {
    std::istringstream in(line);
    std::string verb, arg;
    in >> verb;
    verb = Upper(verb);
    auto rest = [&](std::size_t from) {
        std::size_t at = line.find_first_not_of(' ', from);
        return at == std::string::npos ? std::string() : line.substr(at);
    };
    std::size_t afterVerb = line.find(' ', line.find_first_not_of(' '));
    ULONG id = 0;
    if (verb == "WAIT" || verb == "CLICK" || verb == "DBLCLICK") {
        in >> arg;
        if (!Number(arg, id)) return why = "a window id is needed", false;
        if (verb == "WAIT") d.WaitWindow(id);
        if (verb == "CLICK") d.Click(id);
        if (verb == "DBLCLICK") d.DoubleClick(id);
        return true;
    }
    if (verb == "KEY") {
        std::string name;
        in >> name;
        name = Upper(name);
        const NamedKey* key = nullptr;
        for (const NamedKey& k : kKeys)
            if (name == k.name) key = &k;
        if (!key) return why = "no such key: " + name, false;
        USHORT shift = 0;
        for (std::string m; in >> m;) {
            m = Upper(m);
            if (m == "SHIFT") shift |= KC_SHIFT;
            else if (m == "CTRL") shift |= KC_CTRL;
            else if (m == "ALT") shift |= KC_ALT;
            else return why = "no such shift key: " + m, false;
        }
        d.Key(key->vkey, shift);
        return true;
    }
    if (verb == "TYPE" || verb == "TYPEINTO") {
        std::size_t from = afterVerb == std::string::npos ? line.size() : afterVerb;
        if (verb == "TYPEINTO") {
            in >> arg;
            if (!Number(arg, id)) return why = "a window id is needed", false;
            from = line.find(arg, from) + arg.size();
        }
        std::string text;
        if (!kv::Utf8ToCp850(rest(from), text)) return why = "a character that code page 850 lacks", false;
        if (verb == "TYPE") d.Type(text);
        else d.TypeInto(id, text);
        return true;
    }
    if (verb == "ANSWER") {
        in >> arg;
        arg = Upper(arg);
        for (const NamedButton& b : kButtons)
            if (arg == b.name) {
                d.AnswerMessageBox(b.mbid);
                return true;
            }
        return why = "no such button: " + arg, false;
    }
    why = "no such action: " + verb;
    return false;
}

struct Run {
    std::unique_ptr<kv::pmtest::Driver> driver;
    std::vector<std::string> problems;  // lines of the script that could not be taken
};

Run*& Current() {
    static Run* run = nullptr;
    return run;
}

void WriteLog() {
    Run* run = Current();
    if (!run) return;
    std::string text;
    for (const std::string& p : run->problems) text += "script: " + p + "\n";
    if (run->driver) {
        for (const auto& box : run->driver->MessageBoxes())
            text += "message box " + std::to_string(box.id) + " \"" + kv::Cp850ToUtf8(box.caption) + "\": \"" +
                    kv::Cp850ToUtf8(box.text) + "\" -> " + std::to_string(box.result) + "\n";
        for (const std::string& e : run->driver->Errors()) text += "error: " + e + "\n";
        text += run->driver->ScriptDone() ? "script done\n" : "script not done\n";
    }
    const char* log = std::getenv("OS2_PM_SCRIPT_LOG");
    FILE* out = log && *log ? std::fopen(log, "w") : stderr;
    if (!out) return;
    std::fputs(text.c_str(), out);
    if (out != stderr) std::fclose(out);
}

}  // namespace

void StartScriptFromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* path = std::getenv("OS2_PM_SCRIPT");
        if (!path || !*path) return;
        auto* run = new Run;  // lives until the program ends
        Current() = run;
        std::atexit(WriteLog);
        std::ifstream in(path);
        if (!in) {
            run->problems.push_back(std::string("cannot read ") + path);
            return;
        }
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t first = line.find_first_not_of(' ');
            if (first == std::string::npos || line[first] == '#') continue;
            lines.push_back(line);
        }
        run->driver = std::make_unique<kv::pmtest::Driver>();
        int number = 0;
        for (const std::string& line : lines) {
            ++number;
            std::string why;
            if (!Take(*run->driver, line, why)) run->problems.push_back("action " + std::to_string(number) + ": " + why);
        }
        if (!run->problems.empty()) std::exit(2);  // a script with a wrong line is not run
    });
}

}  // namespace kv::pm
