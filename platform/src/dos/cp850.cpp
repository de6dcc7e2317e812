/*
 * Converts text between code page 850 and UTF-8, going through Unicode code points one character
 * at a time. To UTF-8 each byte is looked up and encoded; the other way NextCodePoint decodes
 * strictly, and whatever is broken or has no place in the code page becomes a question mark. The
 * table lookups and the upper-case rule come from outside these functions.
 */
#include "kv/cp850.h"

namespace kv {
namespace {

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes are the longest form written here, so cp must be below 0x10000.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i] and advances i; false for broken input
// (i then moves past the one bad byte).
bool NextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 0;
    // Covers a stray continuation byte as well as a sequence cut off by the end of the text, so
    // the loop below cannot read past it.
    if (extra == 0 || s.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return false;
    }
    // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
    // bytes.
    char32_t v = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto bk = static_cast<unsigned char>(s[i + k]);
        if ((bk & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        v = (v << 6) | (bk & 0x3F);
    }
    // The smallest value that needs each length; anything lower is an overlong form, such as C0 80
    // for zero.
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (v < kMin[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
    cp = v;
    return true;
}

}  // namespace

std::string Cp850ToUtf8(std::string_view cp850) {
    std::string out;
    out.reserve(cp850.size() * 2);
    for (char c : cp850) AppendUtf8(Cp850ToUnicode(static_cast<unsigned char>(c)), out);
    return out;
}

bool Utf8ToCp850(std::string_view utf8, std::string& out) {
    // out is emptied first, so utf8 must not point into it.
    out.clear();
    out.reserve(utf8.size());
    bool ok = true;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        unsigned char b = '?';
        // A valid character without a counterpart costs one question mark, but broken input costs
        // one per bad byte: the cut-off sequence E2 82 gives two.
        if (!NextCodePoint(utf8, i, cp) || !UnicodeToCp850(cp, b)) {
            ok = false;
            b = '?';
        }
        out += static_cast<char>(b);
    }
    return ok;
}

std::string Cp850Upper(std::string_view cp850) {
    std::string out(cp850);
    for (char& c : out) c = Cp850ToUpper(c);
    return out;
}

}  // namespace kv
