// #define'd names and the integer expressions of a script: numbers with
// U/L suffixes, names, unary - ~ +, binary | ^ & << >> + - *, parentheses;
// casts such as (PSZ) or (std::uintptr_t) are dropped, so the platform
// headers' constants (WC_BUTTON is ((PSZ)(std::uintptr_t)0xffff0003u))
// evaluate as they are written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rc/diagnostic.h"
#include "rc/lexer.h"

namespace kv::rc {

struct Macro {
    std::string name;
    std::string body;  // the text after the name, comments removed
    Location where;
    bool functionLike = false;  // kept so that a use can say what it is
};

class MacroTable {
public:
    // Adds a definition; a name defined before with another body keeps the
    // first definition, which is returned (nullptr when added or the same).
    const Macro* Define(Macro macro);
    const Macro* Find(const std::string& name) const;
    std::size_t Size() const { return macros_.size(); }

private:
    std::unordered_map<std::string, Macro> macros_;
};

// Reads a token list; messages name the location of the token at hand.
class Cursor {
public:
    using Locator = std::function<Location(int line)>;
    Cursor(const std::vector<Token>& tokens, Locator locate);

    const Token& Peek(std::size_t ahead = 0) const;
    const Token& Next();
    bool AtEnd() const { return Peek().kind == TokenKind::End; }
    bool AtPunct(std::string_view punct, std::size_t ahead = 0) const;
    bool AtWord(std::string_view word, std::size_t ahead = 0) const;
    // Takes the punctuation or keyword when it is next.
    bool Accept(std::string_view punctOrWord);
    void Expect(std::string_view punct);
    Location Where() const;
    [[noreturn]] void Fail(const std::string& message) const;

private:
    const std::vector<Token>& tokens_;
    std::size_t pos_ = 0;
    Locator locate_;
    Token end_;
};

class Evaluator {
public:
    explicit Evaluator(const MacroTable& macros) : macros_(macros) {}

    std::int64_t Expression(Cursor& in);
    // What binds tighter than |: one item of a style list.
    std::int64_t StyleItem(Cursor& in);
    // The text of a name whose body is strings only (#define APP "Korvid").
    bool MacroText(const std::string& name, std::string& text) const;
    // The value of a #define'd name, evaluated at `use`.
    std::int64_t MacroValue(const std::string& name, const Location& use);

private:
    std::int64_t Binary(Cursor& in, int minPrecedence);
    std::int64_t Unary(Cursor& in);
    std::int64_t Primary(Cursor& in);
    bool AtCast(const Cursor& in) const;

    const MacroTable& macros_;
    std::unordered_map<std::string, std::int64_t> values_;
    std::unordered_set<std::string> evaluating_;
    int depth_ = 0;
};

}  // namespace kv::rc
