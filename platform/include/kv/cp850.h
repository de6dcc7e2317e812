// Code page 850, the one character set inside the system. Texts are CP850
// bytes everywhere; UTF-8 exists only at the edges (host file names, the
// terminal, source files). Source literals are written in UTF-8 and turned
// into CP850 at compile time with the _cp850 literal:
//
//     using namespace kv::literals;
//     static constexpr auto kMsg = "Paßwort löschen"_cp850;
//     use(kMsg.c_str());     // zero-terminated CP850 bytes
//
// Keep each literal in a constexpr constant as above: clang 14 (the
// sanitizer build) crashes on some literals used directly inside larger
// expressions, such as braced initialisers and test macros.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kv/cp850_table.h"

namespace kv {

// Unicode code point of one CP850 byte.
constexpr char32_t Cp850ToUnicode(unsigned char b) {
    return b < 0x80 ? char32_t(b) : char32_t(cp850_detail::kHigh[b - 0x80]);
}

// CP850 byte of a code point; false when the code page has no such character.
constexpr bool UnicodeToCp850(char32_t cp, unsigned char& out) {
    if (cp < 0x80) {
        out = static_cast<unsigned char>(cp);
        return true;
    }
    for (int i = 0; i < 128; ++i) {
        if (char32_t(cp850_detail::kHigh[i]) == cp) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Country upper-case mapping of code page 850 (what DosMapCase does).
constexpr char Cp850ToUpper(char c) {
    return static_cast<char>(cp850_detail::kUpper[static_cast<unsigned char>(c)]);
}

std::string Cp850ToUtf8(std::string_view cp850);
// Converts UTF-8 to CP850; characters the code page lacks (and broken UTF-8)
// become '?', and the result is false then.
bool Utf8ToCp850(std::string_view utf8, std::string& out);
std::string Cp850Upper(std::string_view cp850);

namespace cp850_detail {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid input is a
// compile-time error when used from the _cp850 literal.
constexpr char32_t DecodeUtf8(const char* s, std::size_t n, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + extra >= n + 1) throw "broken UTF-8 in a CP850 literal";
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char bk = byte(i + k);
        if ((bk & 0xC0) != 0x80) throw "broken UTF-8 in a CP850 literal";
        cp = (cp << 6) | (bk & 0x3F);
    }
    i += extra + 1;
    return cp;
}

template <std::size_t N>
struct Utf8Source {
    char text[N]{};
    consteval Utf8Source(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

}  // namespace cp850_detail

// A zero-terminated CP850 text made at compile time.
template <std::size_t N>
struct Cp850Literal {
    char data[N]{};
    std::size_t length = 0;
    constexpr const char* c_str() const { return data; }
    constexpr std::size_t size() const { return length; }
    constexpr std::string_view view() const { return {data, length}; }
    constexpr operator const char*() const { return data; }
};

namespace cp850_detail {

template <Utf8Source S>
consteval auto Convert() {
    constexpr std::size_t n = sizeof(S.text) - 1;  // without the zero
    Cp850Literal<sizeof(S.text)> out{};
    std::size_t i = 0;
    while (i < n) {
        char32_t cp = DecodeUtf8(S.text, n, i);
        unsigned char b = 0;
        if (!UnicodeToCp850(cp, b)) throw "character not in code page 850";
        out.data[out.length++] = static_cast<char>(b);
    }
    out.data[out.length] = '\0';
    return out;
}

// One constant per literal text: converted once at compile time, and never
// a temporary, so c_str() stays valid for the whole program.
template <Utf8Source S>
inline constexpr auto kLiteral = Convert<S>();

}  // namespace cp850_detail

namespace literals {

template <cp850_detail::Utf8Source S>
constexpr const auto& operator""_cp850() {
    return cp850_detail::kLiteral<S>;
}

}  // namespace literals
}  // namespace kv
