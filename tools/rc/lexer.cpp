/*
 * Cuts one line of text into tokens and appends them to the caller's list, so that many lines can
 * share one list, each token marked with its line. The first character decides the kind: a quote,
 * a letter or underscore, a digit, or else punctuation. A fault throws at the location the caller
 * gave, and the tokens appended before it stay in the list. Comments are unknown here, so a '/'
 * outside a string is a fault.
 */
#include "rc/lexer.h"

#include <limits>

namespace kv::rc {
namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

int DigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above each base in use, so that ParseNumber's d >= base test refuses the character.
    return 99;
}

// Drops a C integer suffix (U, L, UL, LL, ULL in any order and case).
std::string_view WithoutSuffix(std::string_view digits) {
    // Neither u nor l is a hex digit, so cutting from the end never eats into the number: 0xFFUL
    // leaves 0xFF. Too many suffix letters, as in 1UU, give an empty result, which ParseNumber
    // refuses.
    int us = 0, ls = 0;
    while (!digits.empty()) {
        char c = digits.back();
        if (c == 'u' || c == 'U') {
            ++us;
        } else if (c == 'l' || c == 'L') {
            ++ls;
        } else {
            break;
        }
        digits.remove_suffix(1);
    }
    if (us > 1 || ls > 2) return {};
    return digits;
}

bool ParseNumber(std::string_view written, std::uint64_t& value) {
    std::string_view digits = WithoutSuffix(written);
    int base = 10;
    // A lone 0 stays decimal, 017 is 15 and 09 fails. A bare 0x is too short for this branch and
    // fails as octal on its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        int d = DigitValue(c);
        if (d >= base) return false;
        // Tested before the multiplication, which would wrap unnoticed: 18446744073709551615 still
        // passes and 18446744073709551616 does not.
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) return false;
        value = value * base + static_cast<unsigned>(d);
    }
    return true;
}

std::string CharName(char c) {
    auto b = static_cast<unsigned char>(c);
    if (b > 0x20 && b < 0x7F) return std::string("'") + c + "'";
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
}

// A string from the opening quote at text[i]: "" is a quote, \t \n \\ \"
// are escapes. Advances i past the closing quote.
std::string LexString(std::string_view text, std::size_t& i, const Location& where) {
    std::string out;
    ++i;
    for (;;) {
        if (i >= text.size()) Fail(where, "string not closed on its line");
        char c = text[i++];
        if (c == '"') {
            // "a""b" is one string with a quote in the middle, while "a" "b" gives two tokens.
            if (i < text.size() && text[i] == '"') {
                out += '"';
                ++i;
                continue;
            }
            return out;
        }
        if (c == '\0') Fail(where, "a zero byte in a string");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= text.size()) Fail(where, "string not closed on its line");
        char e = text[i++];
        switch (e) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: Fail(where, "unknown escape \\" + std::string(1, e) + " in a string (\\\\ is a backslash)");
        }
    }
}

constexpr std::string_view kTwoCharPuncts[] = {"<<", ">>", "::"};
constexpr std::string_view kOneCharPuncts = ",()|&+-~{}*^";

}  // namespace

void LexLine(std::string_view text, int line, const Location& where, std::vector<Token>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        Token t;
        t.line = line;
        if (c == '"') {
            t.kind = TokenKind::String;
            t.text = LexString(text, i, where);
        } else if (IsIdentStart(c)) {
            std::size_t start = i;
            while (i < text.size() && IsIdentChar(text[i])) ++i;
            t.kind = TokenKind::Identifier;
            t.text = std::string(text.substr(start, i - start));
        } else if (IsDigit(c)) {
            // Letters and dots are taken along on purpose of the check below: 12abc or 1.5 fails
            // as a whole instead of falling apart into several tokens.
            std::size_t start = i;
            while (i < text.size() && (IsIdentChar(text[i]) || text[i] == '.')) ++i;
            t.kind = TokenKind::Number;
            t.text = std::string(text.substr(start, i - start));
            if (!ParseNumber(t.text, t.number)) Fail(where, "bad number " + t.text);
        } else {
            t.kind = TokenKind::Punct;
            // Pairs are tried before single characters, so :: is one token. A single '<' or ':' is
            // in neither table and fails.
            for (auto two : kTwoCharPuncts) {
                if (text.substr(i, 2) == two) t.text = std::string(two);
            }
            if (t.text.empty() && kOneCharPuncts.find(c) != std::string_view::npos) t.text = std::string(1, c);
            if (t.text.empty()) Fail(where, "unexpected " + CharName(c));
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
}

std::string Describe(const Token& token) {
    switch (token.kind) {
    case TokenKind::Identifier: return token.text;
    case TokenKind::Number: return token.text;
    case TokenKind::String: return "\"" + token.text + "\"";
    case TokenKind::Punct: return "'" + token.text + "'";
    case TokenKind::End: break;
    }
    return "the end";
}

}  // namespace kv::rc
