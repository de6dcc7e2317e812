// The tokens of a resource script's statements and of #define bodies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rc/diagnostic.h"

namespace kv::rc {

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    // An identifier or punctuation as written; a string's text with its
    // escapes resolved (still UTF-8); a number as written.
    std::string text;
    std::uint64_t number = 0;
    int line = -1;  // index of the statement line it came from; -1 in a macro body
};

// Appends the tokens of one line. A fault (an unclosed string, a bad number,
// a character that is no token) fails at `where`.
void LexLine(std::string_view text, int line, const Location& where, std::vector<Token>& out);

// How a message names a token: "\"text\"", "12", "','", "BEGIN", "the end".
std::string Describe(const Token& token);

}  // namespace kv::rc
