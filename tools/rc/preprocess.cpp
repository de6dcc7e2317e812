/*
 * Turns a resource script and the headers it includes into a list of statement lines and a filled
 * macro table. Preprocess scans the platform headers before the script, so their names are known
 * when the script tests them. Each file takes the same path through File: its text is read,
 * stripped of comments and cut into lines, and each line goes to Directive or NonDirective; an
 * #include calls File again, one level deeper. Macros and the file list are shared by the whole
 * run, the stack of open conditionals belongs to one file. Code after a call of Fail relies on its
 * not coming back.
 */
#include "rc/preprocess.h"

#include <algorithm>
#include <string_view>

namespace kv::rc {
namespace {

// The script is at depth 0, so a chain of 16 nested headers passes and the 17th fails. This also
// ends a header that keeps including itself.
constexpr int kMaxIncludeDepth = 16;

enum class Mode { Script, Header, Platform };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsIdentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The leading identifier of s, which is advanced past it.
std::string_view TakeWord(std::string_view& s) {
    // Blanks before the word go first, so "# define" works like "#define". With no identifier at
    // the front, the word is empty.
    s = Trim(s);
    std::size_t n = 0;
    while (n < s.size() && IsIdentChar(s[n])) ++n;
    std::string_view word = s.substr(0, n);
    s.remove_prefix(n);
    return word;
}

// TakeWord accepts a leading digit, so "3x" arrives as one word and is turned down here.
bool IsName(std::string_view word) { return !word.empty() && !(word[0] >= '0' && word[0] <= '9'); }

// Replaces comments by a blank, keeping every line break, so that line
// numbers stay. A script's strings know "" and \x; a C++ header's strings
// and character literals know \x.
class CommentStripper {
public:
    // Only a view of the text and a reference to the file name are kept, so both must outlive the
    // object.
    CommentStripper(std::string_view text, Mode mode, const std::string& file)
        : text_(text), mode_(mode), file_(file) {}

    std::string Run() {
        while (i_ < text_.size()) {
            char c = text_[i_];
            // Literals are tested before comments, so the // in "a//b" stays. An apostrophe in a
            // script is plain text and opens nothing.
            if (c == '"' || (c == '\'' && mode_ != Mode::Script)) {
                Quoted(c);
            } else if (Next2() == "//") {
                while (i_ < text_.size() && text_[i_] != '\n') ++i_;
                out_ += ' ';
            } else if (Next2() == "/*") {
                Block();
            } else {
                Take();
            }
        }
        return std::move(out_);
    }

private:
    std::string_view Next2() const { return text_.substr(i_, 2); }
    void Take() {
        if (text_[i_] == '\n') ++line_;
        out_ += text_[i_++];
    }

    // A literal runs to its closing quote or, unclosed, to the line's end
    // (where the lexer reports it).
    void Quoted(char quote) {
        Take();
        while (i_ < text_.size() && text_[i_] != '\n') {
            char c = text_[i_];
            // The backslash and the character after it go as a pair, so the quote in \" does not
            // close the literal.
            if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n') {
                Take();
                Take();
            } else if (c == quote && mode_ == Mode::Script && text_.substr(i_, 2) == "\"\"") {
                Take();
                Take();
            } else if (c == quote) {
                Take();
                return;
            } else {
                Take();
            }
        }
    }

    void Block() {
        int startLine = line_;
        std::size_t end = text_.find("*/", i_ + 2);
        if (end == std::string_view::npos) {
            if (mode_ != Mode::Platform) Fail(Location{file_, startLine}, "comment not closed");
            end = text_.size();
        } else {
            end += 2;
        }
        out_ += ' ';
        for (; i_ < end; ++i_) {
            if (text_[i_] == '\n') {
                out_ += '\n';
                ++line_;
            }
        }
    }

    std::string_view text_;
    Mode mode_;
    const std::string& file_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::string out_;
};

// One open #ifdef or #ifndef. `active` alone cannot tell a group whose condition failed from one
// nested in skipped text, and only the first may be switched on by #else; hence `enclosing`.
struct Conditional {
    bool active;       // this group's lines count
    bool enclosing;    // the group around it counts
    bool sawElse = false;
    Location where;
};

class Preprocessor {
public:
    Preprocessor(const Options& options, FileSource& source, Preprocessed& out)
        : options_(options), source_(source), out_(out) {}

    void ScanPlatform() {
        for (const auto& header : options_.platformHeaders) File(header, Mode::Platform, 0, Location{header, 0});
    }
    void Script(const std::string& path) { File(path, Mode::Script, 0, Location{path, 0}); }

private:
    // Entries are only appended, so an index stays good, and a file included twice keeps its first
    // one.
    int FileIndex(const std::string& path) {
        auto it = std::find(out_.files.begin(), out_.files.end(), path);
        if (it != out_.files.end()) return static_cast<int>(it - out_.files.begin());
        out_.files.push_back(path);
        return static_cast<int>(out_.files.size() - 1);
    }

    void File(const std::string& path, Mode mode, int depth, const Location& from) {
        std::string text;
        if (!source_.Read(path, text)) Fail(from, "cannot read " + path);
        int index = FileIndex(path);
        std::string stripped = CommentStripper(text, mode, path).Run();
        std::vector<Conditional> conditionals;
        std::string_view rest = stripped;
        int number = 0;
        do {
            int first = ++number;
            std::string line = TakeLine(rest, number);
            Location here{path, first};
            std::string_view body = Trim(line);
            bool active = conditionals.empty() || conditionals.back().active;
            // Directives are handed on from skipped groups too, since the nesting must be followed
            // there to find the matching #endif.
            if (!body.empty() && body.front() == '#') {
                Directive(body.substr(1), mode, depth, here, conditionals);
            } else if (!body.empty() && active) {
                NonDirective(line, mode, index, here);
            }
        } while (!rest.empty());
        if (!conditionals.empty() && mode != Mode::Platform)
            Fail(conditionals.back().where, "#ifdef or #ifndef without #endif");
    }

    // One line; a line ending in a backslash goes on in the next, and
    // `number` counts the lines taken.
    static std::string TakeLine(std::string_view& rest, int& number) {
        std::string line;
        for (;;) {
            std::size_t nl = rest.find('\n');
            std::string_view part = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            // Blanks behind the backslash, such as a stripped comment leaves, do not stop the
            // continuation. On the last line the backslash stays in the text.
            std::string_view trimmed = part;
            while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
            if (!trimmed.empty() && trimmed.back() == '\\' && !rest.empty()) {
                line.append(trimmed.substr(0, trimmed.size() - 1));
                ++number;
                continue;
            }
            line.append(part);
            return line;
        }
    }

    void NonDirective(const std::string& line, Mode mode, int index, const Location& here) {
        if (mode == Mode::Script) {
            out_.lines.push_back(SourceLine{index, here.line, line});
        } else if (mode == Mode::Header) {
            Fail(here, "an included header holds only #define lines, comments and blank lines");
        }
    }

    void Directive(std::string_view text, Mode mode, int depth, const Location& here,
                   std::vector<Conditional>& conditionals) {
        std::string_view args = text;
        std::string word(TakeWord(args));
        if (mode == Mode::Platform) {
            if (word == "define") Define(args, mode, here);
            return;
        }
        bool active = conditionals.empty() || conditionals.back().active;
        if (word == "ifdef" || word == "ifndef" || word == "if") {
            bool taken = false;
            // In a skipped group the condition is not looked at, but an entry is still pushed, so
            // that the inner #endif pops it and not the outer one.
            if (active) {
                if (word == "if") Fail(here, "#if is not supported here: use #ifdef or #ifndef");
                std::string name(TakeWord(args));
                if (!IsName(name) || !Trim(args).empty()) Fail(here, "#" + word + " takes one name");
                // An unknown name makes the left side false, which equals the right side for
                // #ifndef (taken) and differs from it for #ifdef (skipped).
                taken = (out_.macros.Find(name) != nullptr) == (word == "ifdef");
            }
            conditionals.push_back(Conditional{active && taken, active, false, here});
        } else if (word == "elif") {
            // Tests `enclosing`, not `active`: in live text #elif is an error whichever branch was
            // taken, while inside skipped text it is passed over.
            if (conditionals.empty() || conditionals.back().enclosing)
                Fail(here, "#elif is not supported here: use #else and #ifdef");
        } else if (word == "else") {
            if (conditionals.empty() || conditionals.back().sawElse) Fail(here, "#else without #ifdef");
            Conditional& c = conditionals.back();
            c.sawElse = true;
            // Flips the branch where the surrounding text counts; otherwise the group stays
            // skipped.
            c.active = c.enclosing && !c.active;
        } else if (word == "endif") {
            if (conditionals.empty()) Fail(here, "#endif without #ifdef");
            conditionals.pop_back();
        } else if (!active) {
            return;  // whatever a skipped group holds
        } else if (word == "define") {
            Define(args, mode, here);
        } else if (word == "include") {
            Include(args, depth, here);
        } else if (word == "error") {
            Fail(here, "#error " + std::string(Trim(args)));
        } else if (word != "pragma" && !word.empty()) {
            Fail(here, "unknown directive #" + word);
        } else if (word.empty() && !Trim(args).empty()) {
            // A lone # passes as an empty directive, but "#!" gives an empty word with text behind
            // it and ends here.
            Fail(here, "unknown directive #" + std::string(Trim(args)));
        }
    }

    void Define(std::string_view args, Mode mode, const Location& here) {
        std::string name(TakeWord(args));
        if (!IsName(name)) {
            if (mode == Mode::Platform) return;
            Fail(here, "#define takes a name");
        }
        // What follows the name is still untrimmed, so only a parenthesis touching the name sets
        // the last flag: F(x) does, F (1) does not.
        Macro macro{name, std::string(Trim(args)), here, !args.empty() && args.front() == '('};
        const Macro* first = out_.macros.Define(macro);
        // A clash inside the platform headers is passed over, as all their branches are read and
        // may define one name differently.
        if (first && mode != Mode::Platform)
            Fail(here, name + " is defined again with another value (first in " + first->where.file + "(" +
                           std::to_string(first->where.line) + "))");
    }

    void Include(std::string_view args, int depth, const Location& here) {
        args = Trim(args);
        char close = args.empty() ? 0 : args.front() == '"' ? '"' : args.front() == '<' ? '>' : 0;
        // For "ids.h" in quotes the search from position 1 finds the closing quote at 6, leaving 5
        // characters of name. An end of 1 means an empty name.
        std::size_t end = close ? args.find(close, 1) : std::string_view::npos;
        if (end == std::string_view::npos || end == 1 || !Trim(args.substr(end + 1)).empty())
            Fail(here, "#include takes \"file\" or <file>");
        std::string name(args.substr(1, end - 1));
        if (depth + 1 > kMaxIncludeDepth) Fail(here, "includes nest too deep");
        std::string found;
        bool platform = false;
        if (!Find(name, FolderOf(here.file), found, platform)) Fail(here, "cannot find " + name);
        if (platform) return;  // scanned before the script
        File(found, Mode::Header, depth + 1, here);
    }

    // The first match wins, so a header beside the including file hides a platform header of the
    // same name. `platform` is only ever set to true; the caller must start it at false.
    bool Find(const std::string& name, const std::string& folder, std::string& found, bool& platform) {
        std::vector<std::string> candidates;
        if (!name.empty() && name.front() == '/') {
            candidates.push_back(name);
        } else {
            candidates.push_back(JoinPath(folder, name));
            for (const auto& dir : options_.includeDirs) candidates.push_back(JoinPath(dir, name));
            if (!options_.platformDir.empty()) candidates.push_back(JoinPath(options_.platformDir, name));
        }
        for (const auto& path : candidates) {
            // Compared by spelling: the joined path must be written exactly as in platformHeaders
            // to count as one of them.
            if (IsPlatformHeader(path)) {
                found = path;
                platform = true;
                return true;
            }
            std::string ignored;
            // Reading serves as the test for existence; File reads the text again.
            if (source_.Read(path, ignored)) {
                found = path;
                return true;
            }
        }
        return false;
    }

    bool IsPlatformHeader(const std::string& path) const {
        return std::find(options_.platformHeaders.begin(), options_.platformHeaders.end(), path) !=
               options_.platformHeaders.end();
    }

    const Options& options_;
    FileSource& source_;
    Preprocessed& out_;
};

}  // namespace

// `line` is an index into `lines`, from 0, while the result holds the number within the file. An
// index outside the range gives the last statement, so an error at the end of the input still has
// a place.
Location Preprocessed::Locate(int line) const {
    if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) {
        if (lines.empty()) return Location{files.empty() ? std::string() : files.back(), 0};
        const SourceLine& last = lines.back();
        return Location{files[static_cast<std::size_t>(last.file)], last.number};
    }
    const SourceLine& l = lines[static_cast<std::size_t>(line)];
    return Location{files[static_cast<std::size_t>(l.file)], l.number};
}

void Preprocess(const std::string& scriptPath, const Options& options, FileSource& source, Preprocessed& out) {
    Preprocessor p(options, source, out);
    p.ScanPlatform();
    p.Script(scriptPath);
}

}  // namespace kv::rc
