/*
 * Evaluates the integer expressions of a script straight from its tokens, without building a tree.
 * Cursor walks the tokens and gives the location for messages, Evaluator reads operands and
 * operators through it, and MacroTable supplies the bodies of #define'd names. A name is lexed and
 * evaluated with a cursor of its own at its first use and its value is then cached, which stays
 * right because the table keeps the first definition of a name.
 */
#include "rc/expr.h"

namespace kv::rc {
namespace {

// Nesting of parentheses, unary operators and names in names, so that no
// script can run the compiler out of stack.
constexpr int kMaxDepth = 200;

struct Operator {
    std::string_view text;
    int precedence;
};
// A higher number binds tighter, in the order of C. Level 1 holds | alone, so that StyleItem can
// start at level 2 and leave each | to its caller.
constexpr Operator kBinary[] = {{"|", 1}, {"^", 2}, {"&", 3}, {"<<", 4}, {">>", 4},
                                {"+", 5}, {"-", 5}, {"*", 6}};

int PrecedenceOf(const Token& t) {
    if (t.kind != TokenKind::Punct) return 0;
    for (const auto& op : kBinary) {
        if (t.text == op.text) return op.precedence;
    }
    return 0;
}

bool StartsOperand(const Token& t) {
    if (t.kind == TokenKind::Number || t.kind == TokenKind::Identifier) return true;
    return t.kind == TokenKind::Punct && (t.text == "(" || t.text == "-" || t.text == "~" || t.text == "+");
}

// Arithmetic wraps as two's complement: no script value is undefined.
std::int64_t Apply(const Cursor& in, std::string_view op, std::int64_t a, std::int64_t b) {
    // Unsigned sums wrap, where signed overflow would be undefined: 0x7FFFFFFFFFFFFFFF + 1 gives
    // the smallest 64-bit value.
    auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
    if (op == "|") return static_cast<std::int64_t>(ua | ub);
    if (op == "^") return static_cast<std::int64_t>(ua ^ ub);
    if (op == "&") return static_cast<std::int64_t>(ua & ub);
    if (op == "+") return static_cast<std::int64_t>(ua + ub);
    if (op == "-") return static_cast<std::int64_t>(ua - ub);
    if (op == "*") return static_cast<std::int64_t>(ua * ub);
    // Only the shifts get this far. C++ leaves a 64-bit shift by a negative count or by 64 and
    // more undefined.
    if (b < 0 || b > 63) in.Fail("shift by " + std::to_string(b) + " (0 to 63 is possible)");
    if (op == "<<") return static_cast<std::int64_t>(ua << b);
    return a >> b;
}

struct DepthGuard {
    DepthGuard(int& depth, const Cursor& in) : depth_(depth) {
        if (++depth_ > kMaxDepth) in.Fail("expression nests too deep");
    }
    ~DepthGuard() { --depth_; }
    int& depth_;
};

}  // namespace

const Macro* MacroTable::Define(Macro macro) {
    // The macro is copied in, not moved, because its body is still compared below when the name is
    // taken.
    auto [it, added] = macros_.try_emplace(macro.name, macro);
    if (added) return nullptr;
    const Macro& old = it->second;
    bool same = old.body == macro.body && old.functionLike == macro.functionLike;
    return same ? nullptr : &old;
}

const Macro* MacroTable::Find(const std::string& name) const {
    auto it = macros_.find(name);
    return it == macros_.end() ? nullptr : &it->second;
}

Cursor::Cursor(const std::vector<Token>& tokens, Locator locate) : tokens_(tokens), locate_(std::move(locate)) {
    end_.line = tokens_.empty() ? -1 : tokens_.back().line;
}

const Token& Cursor::Peek(std::size_t ahead) const {
    // Looking past the last token gives the end token, so callers may peek any distance ahead.
    return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : end_;
}

const Token& Cursor::Next() {
    const Token& t = Peek();
    if (pos_ < tokens_.size()) ++pos_;
    return t;
}

bool Cursor::AtPunct(std::string_view punct, std::size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Punct && t.text == punct;
}

bool Cursor::AtWord(std::string_view word, std::size_t ahead) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Identifier && t.text == word;
}

bool Cursor::Accept(std::string_view punctOrWord) {
    // The kind is compared as well as the text, so a quoted "END" is not taken for the keyword.
    if (!AtPunct(punctOrWord) && !AtWord(punctOrWord)) return false;
    Next();
    return true;
}

void Cursor::Expect(std::string_view punct) {
    if (!Accept(punct)) Fail("expected '" + std::string(punct) + "', found " + Describe(Peek()));
}

Location Cursor::Where() const { return locate_(Peek().line); }

void Cursor::Fail(const std::string& message) const { kv::rc::Fail(Where(), message); }

std::int64_t Evaluator::Expression(Cursor& in) { return Binary(in, 1); }

std::int64_t Evaluator::StyleItem(Cursor& in) { return Binary(in, 2); }

// Takes operators of at least minPrecedence and reads each right operand one level higher, so
// equal operators group from the left: 10 - 4 - 3 is 3. In 1 | 2 << 3 the right side of | is read
// at level 2 and takes the shift with it, giving 17. The level rises with each call, so this
// recursion is short by itself; the depth is counted in Unary.
std::int64_t Evaluator::Binary(Cursor& in, int minPrecedence) {
    std::int64_t left = Unary(in);
    for (;;) {
        int precedence = PrecedenceOf(in.Peek());
        if (precedence < minPrecedence || precedence == 0) return left;
        std::string op = in.Next().text;
        std::int64_t right = Binary(in, precedence + 1);
        left = Apply(in, op, left, right);
    }
}

std::int64_t Evaluator::Unary(Cursor& in) {
    DepthGuard guard(depth_, in);
    if (in.Accept("-")) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(Unary(in)));
    if (in.Accept("~")) return ~Unary(in);
    if (in.Accept("+")) return Unary(in);
    // A cast changes nothing in the value: (short)0x12345 stays 0x12345.
    if (AtCast(in)) {
        while (!in.AtPunct(")")) in.Next();
        in.Next();
        return Unary(in);
    }
    return Primary(in);
}

std::int64_t Evaluator::Primary(Cursor& in) {
    const Token& t = in.Peek();
    if (t.kind == TokenKind::Number) {
        in.Next();
        // Numbers above the signed range keep their bits: 0xFFFFFFFFFFFFFFFF becomes -1.
        return static_cast<std::int64_t>(t.number);
    }
    if (t.kind == TokenKind::Identifier) {
        if (t.text == "NOT") in.Fail("NOT belongs in a style list");
        // Taken before Next moves on, so that a fault in the macro is reported where its name
        // stands.
        Location use = in.Where();
        std::string name = in.Next().text;
        return MacroValue(name, use);
    }
    if (in.Accept("(")) {
        std::int64_t value = Expression(in);
        in.Expect(")");
        return value;
    }
    in.Fail("expected a number, found " + Describe(t));
}

// A cast: ( type words, :: and * ) before an operand, where no word is a
// defined name (then it would be a parenthesised expression).
bool Evaluator::AtCast(const Cursor& in) const {
    if (!in.AtPunct("(")) return false;
    std::size_t k = 1;
    bool sawWord = false;
    for (;; ++k) {
        const Token& t = in.Peek(k);
        if (t.kind == TokenKind::Identifier) {
            // With WIDTH defined, (WIDTH) - 1 is a subtraction; with LONG undefined, (LONG) - 1 is
            // a cast of -1.
            if (macros_.Find(t.text)) return false;
            sawWord = true;
        } else if (!(t.kind == TokenKind::Punct && (t.text == "::" || t.text == "*"))) {
            break;
        }
    }
    return sawWord && in.AtPunct(")", k) && StartsOperand(in.Peek(k + 1));
}

std::int64_t Evaluator::MacroValue(const std::string& name, const Location& use) {
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    const Macro* macro = macros_.Find(name);
    if (!macro) Fail(use, "unknown name " + name);
    if (macro->functionLike) Fail(use, name + " is a macro with arguments, not a number");
    // With A defined as B and B as A, the second visit to A stops here instead of recursing.
    if (evaluating_.count(name)) Fail(use, name + " refers to itself");
    std::vector<Token> tokens;
    Cursor body(tokens, [&](int) { return use; });
    evaluating_.insert(name);
    std::int64_t value = 0;
    try {
        LexLine(macro->body, -1, use, tokens);
        if (tokens.empty()) Fail(use, "it is empty");
        DepthGuard guard(depth_, body);
        // The body is evaluated by itself, as if in parentheses: with N defined as 1 + 2, N * 2 is
        // 6. Names in it come back to MacroValue, and depth_ counts on through them.
        value = Expression(body);
        if (!body.AtEnd()) body.Fail(Describe(body.Peek()) + " follows the expression");
    } catch (const Failure& f) {
        evaluating_.erase(name);
        // Each outer name wraps the message of the inner one, so the text leads from the name in
        // the script to the fault.
        Fail(use, name + " (" + macro->where.file + "(" + std::to_string(macro->where.line) +
                      ")) is no number: " + f.diagnostic.message);
    }
    evaluating_.erase(name);
    values_[name] = value;
    return value;
}

bool Evaluator::MacroText(const std::string& name, std::string& text) const {
    const Macro* macro = macros_.Find(name);
    if (!macro || macro->functionLike) return false;
    std::vector<Token> tokens;
    try {
        LexLine(macro->body, -1, macro->where, tokens);
    } catch (const Failure&) {
        // A body that cannot be lexed is simply no text here; the caller then reports what it
        // expected. The text is set only on success.
        return false;
    }
    if (tokens.empty()) return false;
    std::string joined;
    for (const auto& t : tokens) {
        if (t.kind != TokenKind::String) return false;
        joined += t.text;
    }
    text = joined;
    return true;
}

}  // namespace kv::rc
