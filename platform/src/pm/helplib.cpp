// Help libraries: the parser of the library format, the lookup along HELP
// and the layout of a panel's text. The format is in docs/help-format.md.
#include "pm/helplib.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include "internal/pathutil.h"
#include "kv/cp850.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"
#include "os2/pmhelp.h"

namespace kv::help {
namespace {

// Turns the bytes of a help library into panels and a sorted index, finds such a library by name,
// and lays out a panel's blocks as lines for a given width. Load ties the steps together: Locate
// resolves the name to a path, ReadLibrary fetches the bytes under a size limit, and Parse runs a
// one-use Parser that works line by line and stops at the first error. Text stays in code page 850
// throughout, one byte to a character, so byte counts serve as column counts. Layout works later,
// on a Panel alone, and turns non-breaking spaces into plain ones only after the lines are broken.
constexpr unsigned char kNonBreakingSpace = 0xFF;  // in code page 850

// Only space and tab count as blank. The non-breaking space 0xFF does not, so Words neither
// collapses it nor splits on it.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Changes ASCII letters only and leaves bytes from 0x80 up alone, whatever the locale. That is
// enough for panel names, which CheckName limits to ASCII; index terms go through SortKey instead.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The words of s, one space between them.
std::string Words(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        // Only trailing blanks were left, so there is no further word. Without this stop, "a "
        // would come out with a space at its end.
        if (i == start) break;
        if (!out.empty()) out += ' ';
        out.append(s.substr(start, i - start));
    }
    return out;
}

std::string ExpandTabs(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\t') {
            out += c;
            continue;
        }
        // A tab yields at least one space even when the column is already a multiple of kTabWidth,
        // hence do-while. Columns count from the start of s, which for a preformatted line is the
        // character after the '|'.
        do out += ' ';
        while (out.size() % kTabWidth != 0);
    }
    return out;
}

std::string Hex(unsigned char b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

std::string UpperName(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

// One index term of a panel as written: empty means the panel's title.
struct PendingTerm {
    std::string term;
    // Kept because a duplicate is detected only when the panel ends, yet must be reported at the
    // line of the @index.
    std::size_t line;
};

// A state machine over the lines of one library. Each Take method returns false after Fail has
// filled in the error, and that false travels up to Run, which stops there. It holds references,
// so the caller's Library and ParseError must outlive it.
class Parser {
public:
    Parser(Library& out, ParseError& error) : out_(out), error_(error) {}

    bool Run(std::string_view bytes) {
        // Whatever the caller's Library held is dropped first. After a failure it may hold the
        // panels read so far, but no index, since that is built last.
        out_ = Library{};
        if (bytes.size() > kMaxLibraryBytes) return Fail(1, "larger than 4 MiB: not a help library");
        std::size_t number = 0;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos) end = bytes.size();
            std::string_view line = bytes.substr(start, end - start);
            // Accepts both LF and CR LF ends. A CR anywhere else in the line stays and is refused
            // by Take as a control character.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!Take(++number, line)) return false;
            // A final newline adds no empty line: for "a\n" start becomes 2, which equals the
            // size, and the loop ends with number at 1.
            start = end + 1;
        }
        if (number == 0) return Fail(1, "empty file: not a help library");
        return Finish(number);
    }

private:
    // What has been read so far, and so what may come next. The states advance in this order,
    // except that a new @panel leads from PanelHead or PanelText back to PanelHead.
    enum class Place { Mark, BeforeLibrary, BeforePanel, PanelHead, PanelText };

    bool Fail(std::size_t line, std::string message) {
        error_.line = line;
        error_.message = std::move(message);
        return false;
    }

    bool Take(std::size_t number, std::string_view line) {
        for (char c : line) {
            auto b = static_cast<unsigned char>(c);
            // Checked before anything else, so comment lines and the first line are held to it
            // too. Tab is the one control character allowed; bytes from 0x80 up pass as code page
            // 850 characters.
            if ((b < 0x20 && c != '\t') || b == 0x7F) return Fail(number, "control character " + Hex(b));
        }
        // Trailing blanks go before the line is classified: a line of blanks counts as empty, and
        // preformatted lines lose theirs as well. Leading blanks stay, so " @title" is text and
        // not a directive.
        line = TrimRight(line);
        if (place_ == Place::Mark) return TakeMark(number, line);
        if (line.empty()) return TakeBlank();
        switch (line.front()) {
            // A comment leaves the open block alone, so a paragraph continues across it, unlike
            // across an empty line.
            case '#': return true;
            case '@': return TakeDirective(number, line.substr(1));
            case '|': return TakePreformatted(number, line.substr(1));
            // The backslash lets text begin with a character that would otherwise be special:
            // "\@title" gives the text "@title".
            case '\\': return TakeText(number, line.substr(1));
            default: return TakeText(number, line);
        }
    }

    bool TakeMark(std::size_t number, std::string_view line) {
        static constexpr std::string_view kMarkName = "@help-library";
        if (line != kLibraryMark) {
            // A mark with the right name but another version gets its own message. The blank after
            // the name is required, so "@help-libraryx" is reported as no help library at all.
            if (line.substr(0, kMarkName.size()) == kMarkName && line.size() > kMarkName.size() &&
                IsBlank(line[kMarkName.size()]))
                return Fail(number, "help library version '" + Words(line.substr(kMarkName.size())) + "' is not known");
            return Fail(number, "not a help library: the first line must be '" + std::string(kLibraryMark) + "'");
        }
        place_ = Place::BeforeLibrary;
        return true;
    }

    bool TakeBlank() {
        // Closes the current block without adding anything; the next text or '|' line starts a new
        // one. Repeated empty lines therefore have no further effect.
        paragraphOpen_ = false;
        preformattedOpen_ = false;
        return true;
    }

    bool TakeDirective(std::size_t number, std::string_view rest) {
        std::size_t nameEnd = 0;
        while (nameEnd < rest.size() && !IsBlank(rest[nameEnd])) ++nameEnd;
        std::string name;
        // Directive names match in any ASCII case, while the message for an unknown one quotes the
        // name as written.
        for (char c : rest.substr(0, nameEnd)) name += AsciiLower(c);
        std::string_view argument = TrimLeft(rest.substr(nameEnd));
        if (name == "library") return TakeLibrary(number, argument);
        if (name == "panel") return TakePanel(number, argument);
        if (name == "title") return TakeTitle(number, argument);
        if (name == "index") return TakeIndex(number, argument);
        if (name == "help-library") return Fail(number, "the library mark belongs on the first line only");
        return Fail(number, "unknown directive '@" + std::string(rest.substr(0, nameEnd)) + "'");
    }

    // A title or index term: its words, not empty, not too long.
    bool TakeTitleText(std::size_t number, std::string_view argument, const char* what, std::string& into) {
        // The text is stored before it is checked, so into is changed even when this returns
        // false.
        into = Words(argument);
        if (into.empty()) return Fail(number, std::string(what) + " without a text");
        if (into.size() > kMaxTitle) return Fail(number, std::string(what) + " longer than 255 characters");
        return true;
    }

    bool TakeLibrary(std::size_t number, std::string_view argument) {
        // The first line has been accepted by now, so any state but BeforeLibrary means that an
        // @library line was taken and libraryLine_ is set.
        if (place_ != Place::BeforeLibrary) return Fail(number, "a second @library line (the first is on line " +
                                                                    std::to_string(libraryLine_) + ")");
        if (!TakeTitleText(number, argument, "@library", out_.title)) return false;
        libraryLine_ = number;
        place_ = Place::BeforePanel;
        return true;
    }

    bool TakePanel(std::size_t number, std::string_view argument) {
        if (place_ == Place::BeforeLibrary) return Fail(number, "@library must come before the first @panel");
        // The previous panel is completed first, so its errors are reported before any in this
        // line, and its pending terms are settled before terms_ is cleared for the new one.
        if (!FinishPanel()) return false;
        std::size_t numberEnd = 0;
        while (numberEnd < argument.size() && !IsBlank(argument[numberEnd])) ++numberEnd;
        std::string_view digits = argument.substr(0, numberEnd);
        std::string_view name = TrimLeft(argument.substr(numberEnd));
        std::optional<USHORT> panelNumber = PanelNumber(digits);
        if (digits.empty()) return Fail(number, "@panel without a panel number");
        if (!panelNumber)
            return Fail(number, "'" + std::string(digits) + "' is not a panel number (1 to 65535)");
        // Compares values and not spellings: "@panel 007" clashes with an earlier "@panel 7".
        if (auto seen = numbers_.find(*panelNumber); seen != numbers_.end())
            return Fail(number, "panel " + std::to_string(*panelNumber) + " is already on line " +
                                    std::to_string(seen->second));
        if (!name.empty() && !CheckName(number, name)) return false;
        numbers_.emplace(*panelNumber, number);
        if (!name.empty()) names_.emplace(UpperName(name), number);
        Panel panel;
        panel.number = *panelNumber;
        panel.name = std::string(name);
        panel.line = number;
        out_.panels.push_back(std::move(panel));
        terms_.clear();
        place_ = Place::PanelHead;
        return true;
    }

    static std::optional<USHORT> PanelNumber(std::string_view digits) {
        // At most five digits keeps the value at 99999 or below, so the sum cannot overflow before
        // the range check. Leading zeros count as digits: "00012" is 12, but "000012" is refused.
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : digits) {
            if (!IsDigit(c)) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535) return std::nullopt;
        return static_cast<USHORT>(value);
    }

    // The name must not be empty, since front() is read; TakePanel calls this only for a name that
    // is given. Names are unique regardless of case because names_ is keyed by the upper-cased
    // form.
    bool CheckName(std::size_t number, std::string_view name) {
        for (char c : name)
            if (IsBlank(c)) return Fail(number, "a panel name is one word");
        bool wellFormed = IsAsciiLetter(name.front());
        for (char c : name) wellFormed = wellFormed && (IsAsciiLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.');
        if (!wellFormed)
            return Fail(number, "panel name '" + std::string(name) +
                                    "': a letter first, then letters, digits, '_', '-' or '.'");
        if (name.size() > kMaxName) return Fail(number, "panel name longer than 32 characters");
        if (auto seen = names_.find(UpperName(name)); seen != names_.end())
            return Fail(number, "panel name '" + std::string(name) + "' is already on line " +
                                    std::to_string(seen->second));
        return true;
    }

    // Where a directive of the panel's head may stand.
    bool InPanelHead(std::size_t number, const char* directive) {
        if (place_ == Place::PanelHead) return true;
        if (place_ == Place::PanelText)
            return Fail(number, std::string(directive) + " belongs before the panel's text");
        return Fail(number, std::string(directive) + " outside a panel");
    }

    bool TakeTitle(std::size_t number, std::string_view argument) {
        if (!InPanelHead(number, "@title")) return false;
        Panel& panel = out_.panels.back();
        // An empty title can stand for "none yet" because TakeTitleText refuses an empty one.
        if (!panel.title.empty()) return Fail(number, "a second @title for panel " + std::to_string(panel.number));
        return TakeTitleText(number, argument, "@title", panel.title);
    }

    bool TakeIndex(std::size_t number, std::string_view argument) {
        if (!InPanelHead(number, "@index")) return false;
        // An empty term is kept as it is and replaced by the title in FinishPanel, because @index
        // may come before @title.
        PendingTerm term{Words(argument), number};
        if (term.term.size() > kMaxTitle) return Fail(number, "@index longer than 255 characters");
        terms_.push_back(std::move(term));
        return true;
    }

    // Text and preformatted lines belong to a panel, after its head.
    bool InPanelText(std::size_t number) {
        if (place_ == Place::PanelHead || place_ == Place::PanelText) {
            // The first text line closes the head: @title and @index are refused from here until
            // the next @panel.
            place_ = Place::PanelText;
            return true;
        }
        return Fail(number, "text before the first @panel");
    }

    bool TakePreformatted(std::size_t number, std::string_view text) {
        if (!InPanelText(number)) return false;
        auto& blocks = out_.panels.back().blocks;
        // Consecutive '|' lines share one block. While preformattedOpen_ is set, the panel's last
        // block is that block, which is what makes blocks.back() right below.
        if (!preformattedOpen_) {
            blocks.push_back(Block{BlockKind::Preformatted, {}, {}});
            preformattedOpen_ = true;
            paragraphOpen_ = false;
        }
        // A '|' alone adds an empty line to the block, which is how preformatted text can contain
        // blank lines without being split.
        blocks.back().lines.push_back(ExpandTabs(text));
        return true;
    }

    bool TakeText(std::size_t number, std::string_view text) {
        if (!InPanelText(number)) return false;
        std::string words = Words(text);
        // Ends the paragraph as an empty line does, but InPanelText has already run, so it also
        // ends the panel's head.
        if (words.empty()) return TakeBlank();  // a lone backslash
        auto& blocks = out_.panels.back().blocks;
        if (!paragraphOpen_) {
            blocks.push_back(Block{BlockKind::Paragraph, {}, {}});
            paragraphOpen_ = true;
            preformattedOpen_ = false;
        }
        std::string& paragraph = blocks.back().text;
        // Source lines are joined by one space, so line breaks inside a paragraph do not survive;
        // Wrap sets new ones for the width.
        if (!paragraph.empty()) paragraph += ' ';
        paragraph += words;
        return true;
    }

    // Checks the panel that ends here and gives its index entries.
    bool FinishPanel() {
        // Must be reset before the next panel is added: a flag left set would make its first text
        // line use back() on an empty block list.
        paragraphOpen_ = false;
        preformattedOpen_ = false;
        if (out_.panels.empty()) return true;
        Panel& panel = out_.panels.back();
        // Can be checked only here, as the head's directives come in any order. The error names
        // the @panel line.
        if (panel.title.empty())
            return Fail(panel.line, "panel " + std::to_string(panel.number) + " has no @title");
        std::map<std::string, std::size_t> seen;
        for (const PendingTerm& pending : terms_) {
            std::string term = pending.term.empty() ? panel.title : pending.term;
            // Terms are compared exactly, after empty ones became the title. "Copy" and "copy" may
            // both stand, but an empty @index clashes with one that spells out the title.
            if (auto it = seen.find(term); it != seen.end())
                return Fail(pending.line, "index term '" + term + "' of this panel is already on line " +
                                              std::to_string(it->second));
            seen.emplace(term, pending.line);
            panel.indexTerms.push_back(term);
        }
        terms_.clear();
        return true;
    }

    bool Finish(std::size_t lastLine) {
        if (place_ == Place::BeforeLibrary) return Fail(lastLine, "no @library line");
        // No later @panel follows the last panel, so it is completed here, before BuildIndex reads
        // its terms.
        if (!FinishPanel()) return false;
        if (out_.panels.empty()) return Fail(libraryLine_, "the library has no panels");
        BuildIndex();
        return true;
    }

    // Sorts by folded key, then by the term's bytes, then by panel number. Entries with equal keys
    // thus have a fixed order although std::sort is not stable. The keys are computed once per
    // term and dropped afterwards.
    void BuildIndex() {
        struct Keyed {
            std::string key;
            IndexEntry entry;
        };
        std::vector<Keyed> keyed;
        for (const Panel& panel : out_.panels)
            for (const std::string& term : panel.indexTerms) keyed.push_back({SortKey(term), {term, panel.number}});
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return std::tie(a.key, a.entry.term, a.entry.panel) < std::tie(b.key, b.entry.term, b.entry.panel);
        });
        for (Keyed& k : keyed) out_.index.push_back(std::move(k.entry));
    }

    Library& out_;
    ParseError& error_;
    Place place_ = Place::Mark;
    std::size_t libraryLine_ = 0;
    std::map<USHORT, std::size_t> numbers_;     // panel number -> its line
    std::map<std::string, std::size_t> names_;  // upper-cased name -> its line
    std::vector<PendingTerm> terms_;            // of the current panel
    // At most one of the two flags is set. Each says that the last block of the current panel is
    // of that kind and still takes lines.
    bool paragraphOpen_ = false;
    bool preformattedOpen_ = false;
};

// Base letters of the Latin-1 letters U+00C0..U+00FF (nullptr: not a letter).
constexpr const char* kFolded[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",     // À..Ï
    "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "SS", // Ð..ß
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",     // à..ï
    "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "Y",  // ð..ÿ
};

// ---- Lookup ---------------------------------------------------------------

bool IsPath(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// stat follows links, so a link to a regular file passes, while a directory, FIFO or device does
// not.
bool IsRegularFile(const kv::path::Resolved& r) {
    struct stat st;
    return r.exists && stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name that does not resolve and one that is no regular file are treated alike, so a directory
// of the wanted name does not end the search in Locate.
std::optional<std::string> FoundAt(std::string_view candidate) {
    kv::path::Resolved r;
    if (kv::path::Resolve(candidate, r) != NO_ERROR || !IsRegularFile(r)) return std::nullopt;
    return r.os2;
}

std::vector<std::string> HelpPath() {
    const char* setting = std::getenv("HELP");
    return kv::path::SplitPathList(setting ? setting : "");
}

// dir must not be empty, as its last character is read. No backslash is added after a colon: "C:"
// with "a.hlp" gives "C:a.hlp", relative to the drive's current directory, where "C:\a.hlp" would
// mean its root.
std::string InDirectory(const std::string& dir, std::string_view name) {
    if (dir == ".") return std::string(name);
    char last = dir.back();
    return dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + std::string(name);
}

// Reads a whole file through the platform's file calls, so that the path
// stays on its drive and a FIFO or device is refused rather than waited on.
ULONG ReadLibrary(const std::string& os2Path, std::string& bytes, bool& tooLarge) {
    HFILE hf = 0;
    ULONG action = 0;
    // Opens only what exists and never creates a file. Deny-write sharing is asked for so that the
    // contents do not change between the reads.
    APIRET rc = DosOpen(os2Path.c_str(), &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR) {
        KV_TRACE(Pm, "help library %s: DosOpen rc %u", os2Path.c_str(), rc);
        return HMERR_OPEN_LIB_FILE;
    }
    bytes.clear();
    tooLarge = false;
    char chunk[65536];
    ULONG got = 0;
    // A successful read of zero bytes marks the end of the file; a failed one leaves its code in
    // rc for the check after the close.
    while ((rc = DosRead(hf, chunk, sizeof chunk, &got)) == NO_ERROR && got > 0) {
        bytes.append(chunk, got);
        // Stops at most one chunk past the limit, so a huge file is not read whole. rc is still
        // NO_ERROR here, and the caller learns of it through tooLarge, as a format error and not a
        // read error.
        if (bytes.size() > kMaxLibraryBytes) {
            tooLarge = true;
            break;
        }
    }
    // Closed before rc is examined so that the failure path releases the handle too. The result of
    // the close is ignored, which keeps the code from DosRead.
    DosClose(hf);
    if (rc != NO_ERROR) {
        KV_TRACE(Pm, "help library %s: DosRead rc %u", os2Path.c_str(), rc);
        return HMERR_READ_LIB_FILE;
    }
    return 0;
}

// ---- Layout ---------------------------------------------------------------

void Wrap(std::string_view text, std::size_t width, std::vector<std::string>& lines) {
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(i, end - i);
        i = end + 1;
        if (word.empty()) continue;
        if (!current.empty() && current.size() + 1 + word.size() <= width) {
            current += ' ';
            current += word;
            continue;
        }
        if (!current.empty()) lines.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        current.clear();
        while (word.size() > width) {  // a word wider than the window is broken
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        // The rest of a broken word stays open for more words: at width 4, "abcdefghij k" gives
        // "abcd", "efgh" and "ij k".
        current = std::string(word);
    }
    if (!current.empty()) lines.push_back(std::move(current));
}

void ShowNonBreakingSpaces(std::string& line) {
    for (char& c : line)
        if (static_cast<unsigned char>(c) == kNonBreakingSpace) c = ' ';
}

}  // namespace

// The pointer leads into panels and is valid only while that vector is unchanged. Parsed libraries
// have unique numbers, so the first match is the only one.
const Panel* Library::Find(USHORT number) const {
    auto it = std::find_if(panels.begin(), panels.end(), [&](const Panel& p) { return p.number == number; });
    return it == panels.end() ? nullptr : &*it;
}

const Panel* Library::FindByName(std::string_view name) const {
    // Unnamed panels store an empty name, so an empty request would otherwise match the first of
    // them.
    if (name.empty()) return nullptr;
    std::string wanted = UpperName(name);
    auto it = std::find_if(panels.begin(), panels.end(), [&](const Panel& p) { return UpperName(p.name) == wanted; });
    return it == panels.end() ? nullptr : &*it;
}

bool Parse(std::string_view bytes, Library& out, ParseError& error) { return Parser(out, error).Run(bytes); }

// Folds case and accents so that the index sorts by base letters; one character may become two, as
// "Straße" gives "STRASSE". The key is for comparing only, the index keeps the term as written.
std::string SortKey(std::string_view cp850) {
    std::string key;
    for (char c : cp850) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            key += AsciiUpper(c);
            continue;
        }
        char32_t u = Cp850ToUnicode(b);
        if (u >= 0xC0 && u <= 0xFF && kFolded[u - 0xC0]) {
            key += kFolded[u - 0xC0];
            continue;
        }
        // Reached by characters outside U+00C0 to U+00FF and by the multiplication and division
        // signs, whose table entries are nullptr.
        key += Cp850ToUpper(c);
    }
    return key;
}

// The name is tried as given first, so a file in the current directory wins over one along HELP. A
// name with a separator or a drive is never searched for along HELP. os2Path is set only on
// success.
ULONG Locate(std::string_view name, std::string& os2Path) {
    if (name.empty()) return HMERR_OPEN_LIB_FILE;
    std::optional<std::string> found = FoundAt(name);  // a path, or a bare name in the current directory
    if (!found && !IsPath(name)) {
        for (const std::string& dir : HelpPath()) {
            found = FoundAt(InDirectory(dir, name));
            if (found) break;
        }
    }
    if (!found) {
        KV_TRACE(Pm, "help library %.*s: not found", static_cast<int>(name.size()), name.data());
        return HMERR_OPEN_LIB_FILE;
    }
    os2Path = *found;
    return 0;
}

ULONG Load(std::string_view name, Library& out, ParseError* error) {
    ParseError ignored;
    ParseError& why = error ? *error : ignored;
    // Reset at once, so a failure to find, open or read the file leaves no message from an earlier
    // call. Only HMERR_INVALID_LIB_FILE comes with a line and a reason.
    why = ParseError{};
    std::string os2Path;
    if (ULONG rc = Locate(name, os2Path); rc != 0) return rc;
    std::string bytes;
    bool tooLarge = false;
    if (ULONG rc = ReadLibrary(os2Path, bytes, tooLarge); rc != 0) return rc;
    if (tooLarge) {
        why = ParseError{1, "larger than 4 MiB: not a help library"};
    } else if (Parse(bytes, out, why)) {
        // Set after Parse, which empties out at its start and would wipe a path stored earlier.
        out.file = os2Path;
        KV_TRACE(Pm, "help library %s: %zu panels", os2Path.c_str(), out.panels.size());
        return 0;
    }
    KV_TRACE(Pm, "help library %s(%zu): %s", os2Path.c_str(), why.line, why.message.c_str());
    return HMERR_INVALID_LIB_FILE;
}

// Returns the panel's lines for a window of width characters, or none for width 0. Paragraphs are
// wrapped; preformatted lines keep their breaks and are shortened only with WideLines::Cut, so
// otherwise a result line can be wider than width.
std::vector<std::string> Layout(const Panel& panel, std::size_t width, WideLines wide) {
    std::vector<std::string> lines;
    if (width == 0) return lines;
    for (const Block& block : panel.blocks) {
        // One empty line separates blocks, and none comes before the first.
        if (!lines.empty()) lines.emplace_back();
        if (block.kind == BlockKind::Paragraph) {
            Wrap(block.text, width, lines);
            continue;
        }
        for (const std::string& line : block.lines)
            lines.push_back(wide == WideLines::Cut && line.size() > width ? line.substr(0, width) : line);
    }
    // Has to come last: done before Wrap, it would create spaces at which lines could break.
    for (std::string& line : lines) ShowNonBreakingSpaces(line);
    return lines;
}

}  // namespace kv::help
