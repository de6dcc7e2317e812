/*
 * Turns the bytes of a CONFIG.SYS into a ConfigSys. ParseConfigSys cuts the input into numbered
 * lines and hands each to ParseLine, which finds the keyword and passes the rest to a parser for
 * that statement. Nothing stops the reading but the end of the input or an end-of-file mark: a
 * line that cannot be used leaves a note and the settings as they were. A later statement replaces
 * an earlier one of its kind, also with a note.
 */
#include "ConfigSys.h"

namespace boot {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes only a to z, whatever the locale, so bytes of code page 850 above 0x7F compare as they
// are.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// A keyword as it may be shown in a note: printable ASCII, at most 32 characters.
std::string Shown(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 32)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return out;
}

void AddNote(ConfigSys& cfg, std::size_t line, std::string text) { cfg.notes.push_back({line, std::move(text)}); }

void ParseSet(std::string_view rest, std::size_t lineNo, ConfigSys& cfg) {
    // Splits at the first '=', so a value may contain more of them: "SET A=B=C" gives A the value
    // "B=C". Blanks before the '=' are dropped, those after it belong to the value.
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return AddNote(cfg, lineNo, "SET without '='");
    std::string_view name = TrimRight(rest.substr(0, eq));
    if (name.empty()) return AddNote(cfg, lineNo, "SET without a name");
    for (char c : name)
        if (IsBlank(c)) return AddNote(cfg, lineNo, "SET: blank in the name " + Shown(name));
    std::string_view value = rest.substr(eq + 1);
    // A repeated name is replaced where it stands, so names stay unique without regard to case and
    // keep the place of their first line. The spelling of the later line wins.
    for (Variable& v : cfg.variables) {
        if (EqualNoCase(v.name, name)) {
            AddNote(cfg, lineNo, "SET " + Shown(name) + " replaces an earlier value");
            v.name = name;
            v.value = value;
            return;
        }
    }
    cfg.variables.push_back({std::string(name), std::string(value)});
}

// "049,C:\OS2\SYSTEM\COUNTRY.SYS": the code before the comma, 1 to 3 digits.
void ParseCountry(std::string_view value, std::size_t lineNo, ConfigSys& cfg) {
    std::string_view code = TrimRight(value.substr(0, value.find(',')));
    // Three digits at most also keep the sum below from overflowing; the largest code is 999.
    if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != std::string_view::npos)
        return AddNote(cfg, lineNo, "COUNTRY needs a code of 1 to 3 digits");
    unsigned n = 0;
    // "049" runs through 0, 4 and 49, so leading zeros do no harm.
    for (char c : code) n = n * 10 + static_cast<unsigned>(c - '0');
    if (n == 0) return AddNote(cfg, lineNo, "COUNTRY code 0");
    if (cfg.country) AddNote(cfg, lineNo, "COUNTRY replaces an earlier one");
    cfg.country = n;
}

void ParseProtShell(std::string_view value, std::size_t lineNo, ConfigSys& cfg) {
    // The first blank ends the program, the blanks after it are skipped, and the rest is kept as
    // one argument string.
    std::size_t blank = 0;
    while (blank < value.size() && !IsBlank(value[blank])) ++blank;
    std::string_view program = value.substr(0, blank);
    if (program.empty()) return AddNote(cfg, lineNo, "PROTSHELL without a program");
    if (cfg.protShell) AddNote(cfg, lineNo, "PROTSHELL replaces an earlier one");
    cfg.protShell = std::string(program);
    cfg.protShellArgs = std::string(TrimLeft(value.substr(blank)));
}

void ParseLine(std::string_view line, std::size_t lineNo, ConfigSys& cfg) {
    std::string_view text = TrimLeft(line);
    if (text.empty()) return;
    if (text.find('\0') != std::string_view::npos) return AddNote(cfg, lineNo, "zero byte in the line");
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '=') ++end;
    std::string_view keyword = text.substr(0, end);
    std::string_view rest = text.substr(end);
    // Comes before the search for '=', so a remark is passed over without a note whatever it
    // contains.
    if (EqualNoCase(keyword, "REM")) return;
    // Only SET followed by a blank is taken here. "SET=X" goes on as an ordinary keyword and ends
    // as ignored. The right end is not trimmed, so blanks at the end of a SET value survive,
    // unlike those of the other statements.
    if (EqualNoCase(keyword, "SET") && !rest.empty() && IsBlank(rest.front())) return ParseSet(TrimLeft(rest), lineNo, cfg);
    rest = TrimLeft(rest);
    if (keyword.empty() || rest.empty() || rest.front() != '=')
        return AddNote(cfg, lineNo, "not a statement: " + Shown(text));
    std::string_view value = TrimRight(TrimLeft(rest.substr(1)));
    if (EqualNoCase(keyword, "LIBPATH")) {
        if (cfg.libPath) AddNote(cfg, lineNo, "LIBPATH replaces an earlier one");
        cfg.libPath = std::string(value);
    } else if (EqualNoCase(keyword, "COUNTRY")) {
        ParseCountry(value, lineNo, cfg);
    } else if (EqualNoCase(keyword, "PROTSHELL")) {
        ParseProtShell(value, lineNo, cfg);
    } else {
        AddNote(cfg, lineNo, "ignored: " + Shown(keyword));
    }
}

}  // namespace

ConfigSys ParseConfigSys(std::string_view bytes) {
    ConfigSys cfg;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        std::string_view line = bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? bytes.size() : end + 1;
        ++lineNo;
        // Text before the mark on the same line still counts. The cut comes before the check for
        // CR, so a CR right before the mark is removed too.
        std::size_t eof = line.find('\x1a');
        if (eof != std::string_view::npos) line = line.substr(0, eof);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ParseLine(line, lineNo, cfg);
        if (eof != std::string_view::npos) break;
    }
    return cfg;
}

}  // namespace boot
