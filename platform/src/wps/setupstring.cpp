// Setup strings: parser, queries and writer (docs/object-store.md).
#include "wps/setupstring.h"

#include <algorithm>
#include <iterator>

namespace kv::wps {
namespace {

// Every key the system itself reads. A ',' starts a new pair only before
// one of these: an unknown name after a comma is far more likely part of a
// value (a path "C:\a,b=c") than a key, and the platform's own strings and
// the classes' own keys are separated by ';'.
constexpr std::string_view kSystemKeys[] = {
    "OBJECTID", "TEMPLATE", "NOMOVE",   "NODELETE", "NORENAME", "NOLINK",  "NOCOPY",
    "NODROP",   "SHADOWID", "TITLE",    "DEFAULTVIEW", "ICONFILE", "ICONPOS", "MENUS",
};

constexpr char kEscape = '^';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What a '^' stands before; before anything else it is a '^' itself.
bool IsEscapable(char c) { return c == ';' || c == ',' || c == kEscape; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::transform(text.begin(), text.end(), std::back_inserter(out), AsciiUpper);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsSystemKey(std::string_view key) {
    return std::any_of(std::begin(kSystemKeys), std::end(kSystemKeys),
                       [&](std::string_view known) { return EqualNoCase(known, key); });
}

// Whether the text after a ',' of a value goes on with blanks, a system key,
// blanks and '=': then the comma ends the pair. The look stops at the first
// byte that is neither a blank, a key character nor '=', so every byte of a
// string is looked at by at most one comma before it (and a key by none
// beyond kMaxSetupKey + 1 characters): the parse stays linear.
bool StartsPair(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    std::size_t keyStart = i;
    while (i < rest.size() && IsKeyChar(rest[i]) && i - keyStart <= kMaxSetupKey) ++i;
    std::string_view key = rest.substr(keyStart, i - keyStart);
    if (key.size() > kMaxSetupKey || !IsSystemKey(key)) return false;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    return i < rest.size() && rest[i] == '=';
}

bool EscapedAt(std::string_view text, std::size_t pos) {
    return text[pos] == kEscape && pos + 1 < text.size() && IsEscapable(text[pos + 1]);
}

// Reads a value from pos; returns where the next pair starts.
std::size_t ReadValue(std::string_view text, std::size_t pos, std::string& value) {
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ';') return pos + 1;
        if (c == ',' && StartsPair(text.substr(pos + 1))) return pos + 1;
        if (EscapedAt(text, pos)) {
            value.push_back(text[pos + 1]);
            pos += 2;
            continue;
        }
        value.push_back(c);
        ++pos;
    }
    return pos;
}

// The end of a key: the first '=' or unescaped ';' from pos, or the end.
std::size_t KeyEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] != '=' && text[pos] != ';') pos += EscapedAt(text, pos) ? 2 : 1;
    return pos;
}

void AppendEscaped(std::string& out, std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == ';' || c == kEscape || (c == ',' && StartsPair(value.substr(i + 1)))) out.push_back(kEscape);
        out.push_back(c);
    }
}

}  // namespace

std::span<const std::string_view> SetupKeys() { return kSystemKeys; }

bool ValidSetupKey(std::string_view key) {
    return !key.empty() && key.size() <= kMaxSetupKey && std::all_of(key.begin(), key.end(), IsKeyChar);
}

std::vector<SetupPair> ParseSetup(std::string_view text) {
    std::vector<SetupPair> pairs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t keyEnd = KeyEnd(text, pos);
        if (keyEnd >= text.size() || text[keyEnd] == ';') {
            pos = keyEnd + 1;  // a piece without '='
            continue;
        }
        std::string_view key = TrimBlanks(text.substr(pos, keyEnd - pos));
        std::string value;
        pos = ReadValue(text, keyEnd + 1, value);
        if (ValidSetupKey(key)) pairs.push_back(SetupPair{Upper(key), std::move(value)});
    }
    return pairs;
}

std::optional<std::string> SetupValue(const std::vector<SetupPair>& pairs, std::string_view key) {
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair)
        if (EqualNoCase(pair->key, key)) return pair->value;
    return std::nullopt;
}

std::optional<bool> SetupYesNo(const std::vector<SetupPair>& pairs, std::string_view key) {
    std::optional<std::string> value = SetupValue(pairs, key);
    if (!value) return std::nullopt;
    std::string_view word = TrimBlanks(*value);
    if (EqualNoCase(word, "YES")) return true;
    if (EqualNoCase(word, "NO")) return false;
    return std::nullopt;
}

std::vector<std::string> SetupList(std::string_view value) {
    std::vector<std::string> items;
    if (value.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = value.find(',', start);
        items.emplace_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

std::string FormatSetup(const std::vector<SetupPair>& pairs) {
    std::string out;
    for (const SetupPair& pair : pairs) {
        if (!ValidSetupKey(pair.key)) continue;
        out += Upper(pair.key);
        out.push_back('=');
        AppendEscaped(out, pair.value);
        out.push_back(';');
    }
    return out;
}

}  // namespace kv::wps
