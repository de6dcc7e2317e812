#include "compile.h"

#include <cstdio>
#include <optional>

#include "kv/cp850.h"
#include "pm/helplib.h"

namespace hlpc {
namespace {

// Typographic characters of German texts that code page 850 lacks, and what
// stands for them in the library.
struct Substitute {
    char32_t code;
    std::string_view cp850;
};
constexpr Substitute kSubstitutes[] = {
    {U'\u201E', "\""},    // „
    {U'\u201C', "\""},    // “
    {U'\u201D', "\""},    // ”
    {U'\u201A', "'"},     // ‚
    {U'\u2018', "'"},     // ‘
    {U'\u2019', "'"},     // ’
    {U'\u2013', "-"},     // – en dash
    {U'\u2014', "-"},     // — em dash
    {U'\u2026', "..."},   // …
    {U'\u202F', "\xFF"},  // narrow no-break space: the code page's no-break space
};

std::optional<std::string_view> SubstituteFor(char32_t code) {
    for (const Substitute& s : kSubstitutes)
        if (s.code == code) return s.cp850;
    return std::nullopt;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the UTF-8 sequence at s[i] and advances i; nullopt for broken
// UTF-8 (a stray byte, a cut sequence, an overlong form, a surrogate).
std::optional<char32_t> Decode(std::string_view s, std::size_t& i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = at(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        code = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;
    }
    if (i + extra >= s.size()) return std::nullopt;  // cut short
    if (at(i + 1) < low || at(i + 1) > high) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
        if (!IsContinuation(at(i + k))) return std::nullopt;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    i += extra + 1;
    return code;
}

std::string CodePoint(char32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
    return buf;
}

// Whether a character may be echoed in a message to a terminal: not a C1
// control (which a terminal may take as the start of a command), not an
// invisible or direction-changing format character.
bool IsSafeToShow(char32_t code) {
    if (code < 0xA0) return false;
    if (code >= 0x200B && code <= 0x200F) return false;
    if (code >= 0x2028 && code <= 0x202E) return false;
    if (code >= 0x2060 && code <= 0x206F) return false;
    return code != 0xFEFF;
}

// One source line (without its line end) in code page 850.
bool ConvertLine(std::string_view line, std::size_t number, std::string& out, Diagnostic& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t start = i;
        std::optional<char32_t> code = Decode(line, i);
        if (!code) {
            error = {number, "broken UTF-8 (byte " + std::to_string(start + 1) + " of the line)"};
            return false;
        }
        unsigned char b = 0;
        if (kv::UnicodeToCp850(*code, b)) {
            out += static_cast<char>(b);
        } else if (auto substitute = SubstituteFor(*code)) {
            out += *substitute;
        } else {
            std::string shown = IsSafeToShow(*code) ? " '" + std::string(line.substr(start, i - start)) + "'" : "";
            error = {number, "character " + CodePoint(*code) + shown + " is not in code page 850"};
            return false;
        }
    }
    return true;
}

}  // namespace

bool Compile(std::string_view utf8Source, std::string& library, Diagnostic& error) {
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (utf8Source.substr(0, kByteOrderMark.size()) == kByteOrderMark) utf8Source.remove_prefix(kByteOrderMark.size());
    library.assign(kv::help::kLibraryMark);
    library += '\n';
    if (utf8Source.size() > kv::help::kMaxLibraryBytes - library.size()) {
        error = {1, "larger than 4 MiB"};
        return false;
    }
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < utf8Source.size()) {
        std::size_t end = utf8Source.find('\n', start);
        if (end == std::string_view::npos) end = utf8Source.size();
        std::string_view line = utf8Source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!ConvertLine(line, ++number, library, error)) return false;
        library += '\n';
        start = end + 1;
    }
    kv::help::Library parsed;
    kv::help::ParseError parseError;
    if (kv::help::Parse(library, parsed, parseError)) return true;
    // The mark is line 1 of the library: source line n is library line n + 1.
    error = {parseError.line > 1 ? parseError.line - 1 : 1, kv::Cp850ToUtf8(parseError.message)};
    return false;
}

}  // namespace hlpc
