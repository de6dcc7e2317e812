/*
 * Splits command text into lines, words and commands by scanning bytes, keeping no state between
 * calls. The helpers pass around views into the caller's buffer, while the results own copies of
 * their text. ParseLine treats % as an ordinary character, so a line from a command file has to go
 * through Expand first. ParseInvocation only peels off the switch and leaves a line that ParseLine
 * can take. Quotes keep blanks inside a word throughout, but the word splitters differ in how they
 * read a backslash before a quote.
 */
#include "Parse.h"

#include "kv/cp850.h"
#include "kv/exec.h"

namespace cmd {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string_view TrimBlanks(std::string_view s) {
    s = SkipBlanks(s);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only a is folded to upper case, so the second argument must already be upper case or nothing
// matches.
bool SameWord(std::string_view a, std::string_view upper) {
    return a.size() == upper.size() && kv::Cp850Upper(a) == upper;
}

// The line starts with keyword (any case) followed by the end, a blank or
// one of also; the rest after the keyword goes into rest.
bool StartsWithKeyword(std::string_view line, std::string_view keyword, std::string_view also,
                       std::string_view& rest) {
    // The rest is set before the boundary check, so it means something only when the result is
    // true. The check keeps ECHOX from being read as ECHO.
    if (line.size() < keyword.size() || !SameWord(line.substr(0, keyword.size()), keyword)) return false;
    rest = line.substr(keyword.size());
    return rest.empty() || IsBlank(rest.front()) || also.find(rest.front()) != std::string_view::npos;
}

// The first word of a command line: up to a blank outside quotes.
std::size_t FirstWordLength(std::string_view line) {
    // Each quote toggles the state, even after a backslash, unlike in SplitWords. An unclosed
    // quote makes the word run to the end of the line.
    bool quoted = false;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (IsBlank(line[i]) && !quoted) break;
    }
    return i;
}

std::string WithoutQuotes(std::string_view word) {
    std::string out;
    for (char c : word)
        if (c != '"') out += c;
    return out;
}

Command ParseEcho(Command c, std::string_view rest) {
    if (!rest.empty() && rest.front() == '.') {
        c.kind = Command::Kind::EchoText;
        c.text = std::string(rest.substr(1));
        return c;
    }
    // Trimming serves only the comparison: "ECHO  ON " still switches echo on, while "ECHO  a "
    // gives the text " a " with its other blanks intact.
    std::string_view word = TrimBlanks(rest);
    if (word.empty()) {
        c.kind = Command::Kind::EchoState;
    } else if (SameWord(word, "ON")) {
        c.kind = Command::Kind::EchoOn;
    } else if (SameWord(word, "OFF")) {
        c.kind = Command::Kind::EchoOff;
    } else {
        c.kind = Command::Kind::EchoText;
        c.text = std::string(rest.substr(1));  // one separator goes, the rest is the text
    }
    return c;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view file) {
    // The cut comes before the splitting, so nothing after the first Ctrl-Z can become a line.
    if (std::size_t end = file.find('\x1a'); end != std::string_view::npos) file = file.substr(0, end);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        // The next start is fixed before end is moved to the file's size, so a last line without
        // LF ends the loop. "a\n" gives one line, not an extra empty one.
        std::size_t next = end == std::string_view::npos ? file.size() : end + 1;
        if (end == std::string_view::npos) end = file.size();
        std::string_view line = file.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = next;
    }
    return lines;
}

std::string Expand(std::string_view line, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(line.size());
    // One pass from left to right, and inserted text is not scanned again: "%%1" gives "%1", and a
    // % inside an argument stays as it is.
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (c == '%' && next == '%') {
            out += '%';
            ++i;
        } else if (c == '%' && next >= '0' && next <= '9') {
            auto n = static_cast<std::size_t>(next - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // This test must come before the plain quote case, or the escaped quote would toggle the
        // group. Both characters stay in the word.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current += "\\\"";
            inWord = true;
            ++i;
        } else if (c == '"') {
            current += c;
            quoted = !quoted;
            inWord = true;
        } else if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(std::move(current));
            // The move leaves the string in an unspecified state, so it is cleared before the next
            // word is collected.
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    // inWord rather than the length decides whether a word is pending; an unclosed group is still
    // delivered here.
    if (inWord) words.push_back(std::move(current));
    return words;
}

Command ParseLine(std::string_view line) {
    Command c;
    // Blanks and @ may alternate, so "@ @ECHO OFF" comes out as "ECHO OFF" with quiet set.
    for (;;) {
        line = SkipBlanks(line);
        if (line.empty() || line.front() != '@') break;
        c.quiet = true;
        line.remove_prefix(1);
    }
    c.line = std::string(line);
    // The empty test has to stand first, because front() needs at least one character. Both cases
    // return with kind still Nothing.
    if (TrimBlanks(line).empty() || line.front() == ':') return c;
    std::string_view rest;
    // Keywords are tried before the line is taken as a program, so a bare DEL never starts one.
    // "DEL.EXE" does reach Run, since only ECHO accepts a dot after it.
    if (StartsWithKeyword(line, "ECHO", ".", rest)) return ParseEcho(std::move(c), rest);
    if (StartsWithKeyword(line, "REM", "", rest)) {
        c.kind = Command::Kind::Rem;
        return c;
    }
    if (StartsWithKeyword(line, "DEL", "", rest) || StartsWithKeyword(line, "ERASE", "", rest)) {
        c.kind = Command::Kind::Del;
        c.text = std::string(SkipBlanks(rest));
        c.paths = kv::exec::SplitArguments(c.text);
        return c;
    }
    // For "\"C:\\My Dir\\A.CMD\" x y" the word keeps its quotes, the name loses them and the text
    // is "x y".
    std::size_t n = FirstWordLength(line);
    c.kind = Command::Kind::Run;
    c.word = std::string(line.substr(0, n));
    c.name = WithoutQuotes(c.word);
    c.text = std::string(SkipBlanks(line.substr(n)));
    return c;
}

Invocation ParseInvocation(std::string_view arguments) {
    Invocation inv;
    std::string_view rest = SkipBlanks(arguments);
    if (!rest.empty() && rest.front() == '/') {
        if (rest.size() < 2 || (rest[1] != 'C' && rest[1] != 'c')) {
            inv.kind = Invocation::Kind::BadSwitch;
            inv.line = std::string(rest.substr(0, FirstWordLength(rest)));
            return inv;
        }
        // No blank is needed after the switch: "/cDEL A" leaves "DEL A". "/C" alone leaves nothing
        // and falls into the Nothing case below.
        rest = SkipBlanks(rest.substr(2));
    }
    if (TrimBlanks(rest).empty()) return inv;
    inv.kind = Invocation::Kind::Line;
    inv.line = std::string(rest);
    return inv;
}

bool HasExtension(std::string_view name, std::string_view ext) {
    // The size test guards the subtraction, which would wrap around for a name shorter than ext.
    return name.size() >= ext.size() && SameWord(name.substr(name.size() - ext.size()), kv::Cp850Upper(ext));
}

bool HasAnyExtension(std::string_view name) {
    // A colon counts as a separator too, so "C:X" is judged by "X" alone. A dot anywhere in that
    // last part is enough, even at its end.
    std::size_t slash = name.find_last_of("\\/:");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace cmd
