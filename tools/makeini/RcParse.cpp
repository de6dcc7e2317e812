/*
 * Turns the bytes of a resource script into a code page number and a list of application/key/value
 * entries. Parse walks the top level token by token and hands each STRINGTABLE to ParseTable,
 * which reads through the closing END. Both draw on one Lexer passed by reference, so position and
 * line count carry on from one to the other. The first error ends the parse: the failing function
 * fills in the error and returns false, and its callers pass that up. Entries read before the
 * error stay in the result.
 */
#include "RcParse.h"

#include <cctype>

namespace makeini {
namespace {

// A number is a Word too; ParseCodepage checks its digits itself.
enum class Tok { End, Word, String, Open, Close };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // word (upper-cased) or string contents
    std::size_t line = 0;
};

// Takes unsigned char because isalnum is undefined for negative values, which bytes above 0x7F
// would give where char is signed.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Holds a view, not a copy: the bytes must outlive the lexer.
class Lexer {
public:
    explicit Lexer(std::string_view bytes) : s_(bytes) {}

    // Next token; false with error set on a lexical fault.
    bool Next(Token& tok, ParseError& error) {
        if (!SkipBlanksAndComments(error)) return false;
        // Callers reuse tokens and the text is built by appending, so old contents must go first.
        // The default kind is End, which is what the return at the end of the input relies on.
        tok = Token{};
        tok.line = line_;
        if (pos_ >= s_.size()) return true;
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') return String(tok, error);
        if (c == '{' || c == '}') {
            tok.kind = c == '{' ? Tok::Open : Tok::Close;
            ++pos_;
            return true;
        }
        if (IsWordChar(c)) {
            tok.kind = Tok::Word;
            while (pos_ < s_.size() && IsWordChar(static_cast<unsigned char>(s_[pos_])))
                tok.text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s_[pos_++]))));
            return true;
        }
        return Fail(error, line_, c == 0 ? "zero byte" : "unexpected character '" + Shown(c) + "'");
    }

private:
    // Keeps messages printable: byte 0xE4 becomes \xe4, from high half 14 and low half 4.
    static std::string Shown(unsigned char c) {
        if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
        static const char kHex[] = "0123456789abcdef";
        return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }

    static bool Fail(ParseError& error, std::size_t line, std::string text) {
        error.line = line;
        error.text = std::move(text);
        return false;
    }

    bool SkipBlanksAndComments(ParseError& error) {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == ';' || s_.compare(pos_, 2, "//") == 0) {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else if (s_.compare(pos_, 2, "/*") == 0) {
                // An unclosed comment is reported where it opens, not at the end of the input.
                std::size_t start = line_;
                pos_ += 2;
                for (;;) {
                    if (pos_ >= s_.size()) return Fail(error, start, "comment not closed");
                    if (s_.compare(pos_, 2, "*/") == 0) {
                        pos_ += 2;
                        break;
                    }
                    // ParseTable compares token lines, so newlines in comments must count: an
                    // entry with a multi-line comment between its strings is refused.
                    if (s_[pos_] == '\n') ++line_;
                    ++pos_;
                }
            } else {
                break;
            }
        }
        return true;
    }

    // "text" on one line; "" inside stands for one quote.
    bool String(Token& tok, ParseError& error) {
        tok.kind = Tok::String;
        ++pos_;
        for (;;) {
            if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r')
                return Fail(error, line_, "string not closed on its line");
            char c = s_[pos_++];
            if (c == '\0') return Fail(error, line_, "zero byte in a string");
            if (c == '"') {
                // The source "a""b" is one string, a"b, so neighbouring strings need something
                // between them. A lone "" is the empty string, since no third quote follows.
                if (pos_ < s_.size() && s_[pos_] == '"') {
                    tok.text.push_back('"');
                    ++pos_;
                    continue;
                }
                return true;
            }
            tok.text.push_back(c);
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

bool Fail(ParseError& error, std::size_t line, std::string text) {
    error.line = line;
    error.text = std::move(text);
    return false;
}

bool ParseCodepage(const Token& tok, ResourceFile& out, ParseError& error) {
    // At most five digits keeps the sum below far from overflow; 00850 still passes as 850.
    if (tok.kind != Tok::Word || tok.text.empty() || tok.text.size() > 5 ||
        tok.text.find_first_not_of("0123456789") != std::string::npos)
        return Fail(error, tok.line, "CODEPAGE needs a number");
    unsigned cp = 0;
    for (char c : tok.text) cp = cp * 10 + static_cast<unsigned>(c - '0');
    if (cp != 850 && cp != 437) return Fail(error, tok.line, "code page " + tok.text + " not supported (850 or 437)");
    out.codepage = cp;
    return true;
}

bool IsBegin(const Token& t) { return t.kind == Tok::Open || (t.kind == Tok::Word && t.text == "BEGIN"); }
bool IsEnd(const Token& t) { return t.kind == Tok::Close || (t.kind == Tok::Word && t.text == "END"); }

// The entries of one table up to its END.
bool ParseTable(Lexer& lex, std::size_t tableLine, bool replace, ResourceFile& out, ParseError& error) {
    // Lines count from 1, so 0 matches no first entry.
    std::size_t lastEntryLine = 0;
    for (;;) {
        Token first;
        if (!lex.Next(first, error)) return false;
        if (first.kind == Tok::End) return Fail(error, tableLine, "STRINGTABLE has no END");
        if (IsEnd(first)) return true;
        if (first.kind != Tok::String) return Fail(error, first.line, "expected \"application\" \"key\" \"value\" or END");
        // With four strings on a line, the fourth arrives here as the start of a new entry on the
        // line just used. An END on that line is accepted, as it was tested earlier.
        if (first.line == lastEntryLine) return Fail(error, first.line, "expected one entry a line, found more strings");
        Entry entry;
        entry.app = first.text;
        entry.line = first.line;
        entry.replace = replace;
        for (std::string* part : {&entry.key, &entry.value}) {
            Token tok;
            if (!lex.Next(tok, error)) return false;
            if (tok.kind != Tok::String || tok.line != first.line)
                return Fail(error, first.line, "an entry needs \"application\" \"key\" \"value\" on one line");
            *part = tok.text;
        }
        // Application and key must not be empty; an empty value is allowed.
        if (entry.app.empty()) return Fail(error, first.line, "empty application name");
        if (entry.key.empty()) return Fail(error, first.line, "empty key name");
        lastEntryLine = first.line;
        // Duplicates are kept, in source order.
        out.entries.push_back(std::move(entry));
    }
}

}  // namespace

bool Parse(std::string_view bytes, ResourceFile& out, ParseError& error) {
    out = ResourceFile{};
    error = ParseError{};
    Lexer lex(bytes);
    Token tok;
    if (!lex.Next(tok, error)) return false;
    while (tok.kind != Tok::End) {
        if (tok.kind == Tok::Word && tok.text == "CODEPAGE") {
            Token number;
            if (!lex.Next(number, error)) return false;
            // Caught here so that the error names the line of the keyword; ParseCodepage would
            // give the line where the input ends.
            if (number.kind == Tok::End) return Fail(error, tok.line, "CODEPAGE needs a number");
            if (!ParseCodepage(number, out, error)) return false;
        } else if (tok.kind == Tok::Word && tok.text == "STRINGTABLE") {
            std::size_t tableLine = tok.line;
            Token next;
            if (!lex.Next(next, error)) return false;
            // The word affects this table alone: the flag is copied into each of its entries and
            // worked out afresh for the next table.
            bool replace = next.kind == Tok::Word && next.text == "REPLACEMODE";
            if (replace && !lex.Next(next, error)) return false;
            if (!IsBegin(next))
                return Fail(error, next.kind == Tok::End ? tableLine : next.line, "STRINGTABLE needs BEGIN");
            if (!ParseTable(lex, tableLine, replace, out, error)) return false;
        } else if (tok.kind == Tok::String) {
            return Fail(error, tok.line, "entry outside a STRINGTABLE block");
        } else if (IsEnd(tok)) {
            return Fail(error, tok.line, "END without STRINGTABLE");
        } else {
            return Fail(error, tok.line, "expected CODEPAGE or STRINGTABLE");
        }
        if (!lex.Next(tok, error)) return false;
    }
    return true;
}

}  // namespace makeini
