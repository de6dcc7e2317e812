// Documents to read (kv/book.h): help libraries through the help manager's
// reader, plain texts line by line, both found along BOOKSHELF and HELP and
// read through the platform's file calls, read-only.
#include "kv/book.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "internal/pathutil.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"
#include "pm/helplib.h"

namespace kv::book {

// One of the two members is filled, by Document::kind. Parse attaches the body to the document
// only once everything was taken, so Lines treats a null body_ as a document without lines.
struct Document::Body {
    kv::help::Library library;       // Kind::Library
    std::vector<std::string> lines;  // Kind::Text: tabs expanded, line ends and trailing blanks dropped
};

namespace {

// Compared with the very first bytes of a file; with anything before it, even a blank, the file is
// read as a plain text.
constexpr std::string_view kLibraryMarkName = "@help-library";
constexpr char kEndOfFile = 0x1A;  // a text ends at this mark

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A backslash, slash or colon makes a name a path, which Locate tries as given and never looks up
// in the directory lists; "C:notes.txt" counts as one.
bool IsPath(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// Takes regular files only, so a directory of the same name does not end the search. It hands back
// the OS/2 form of the path, not the host's, because DosOpen gets it later.
std::optional<std::string> FoundAt(std::string_view candidate) {
    kv::path::Resolved r;
    if (kv::path::Resolve(candidate, r) != NO_ERROR || !r.exists) return std::nullopt;
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return r.os2;
}

// getenv gives null for a variable that is not set, which must not become a string.
std::vector<std::string> PathList(const char* variable) {
    const char* setting = std::getenv(variable);
    return kv::path::SplitPathList(setting ? setting : "");
}

// dir must not be empty, since back() needs a character. "C:\DOCS" and "A.TXT" give
// "C:\DOCS\A.TXT", while "C:" gives "C:A.TXT" without a separator.
std::string InDirectory(const std::string& dir, std::string_view name) {
    if (dir == ".") return std::string(name);
    char last = dir.back();
    return dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + std::string(name);
}

// Returns rc unchanged so that a caller can record the problem and leave in one statement; problem
// may be null.
ULONG Fail(Problem* problem, Fault fault, std::size_t line, std::string message, ULONG rc) {
    if (problem) *problem = Problem{fault, line, std::move(message)};
    return rc;
}

// Reads a whole file through the platform's calls, so the path stays on its
// drive; opened read-only and deny-write, so nobody changes it meanwhile.
ULONG ReadFile(const std::string& os2Path, std::string& bytes, Problem* problem) {
    HFILE hf = 0;
    ULONG action = 0;
    APIRET rc = DosOpen(os2Path.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR) {
        KV_TRACE(Pm, "document %s: DosOpen rc %u", os2Path.c_str(), rc);
        return Fail(problem, Fault::CannotOpen, 0, "cannot be opened", rc);
    }
    bytes.clear();
    char chunk[65536];
    ULONG got = 0;
    bool tooLarge = false;
    // Success with no bytes is the end of the file. After an error, or a break at the size limit,
    // the file still has to be closed, so the causes are sorted out below the loop.
    while ((rc = DosRead(hf, chunk, sizeof chunk, &got)) == NO_ERROR && got > 0) {
        bytes.append(chunk, got);
        // Tested after each chunk, so a huge file costs at most one chunk of memory beyond the
        // limit; a file of exactly the limit passes.
        if (bytes.size() > kMaxDocumentBytes) {
            tooLarge = true;
            break;
        }
    }
    DosClose(hf);
    if (rc != NO_ERROR) {
        KV_TRACE(Pm, "document %s: DosRead rc %u", os2Path.c_str(), rc);
        return Fail(problem, Fault::CannotRead, 0, "cannot be read", rc);
    }
    if (tooLarge) return Fail(problem, Fault::TooLarge, 0, "larger than 4 MiB", ERROR_INVALID_DATA);
    return NO_ERROR;
}

std::string ExpandTabs(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\t') {
            out += c;
            continue;
        }
        // At least one blank goes out before the column is tested, so a tab standing on a stop
        // moves on to the next. With a width of 8, "ab" and a tab fill up to column 8, and another
        // tab up to 16.
        do out += ' ';
        while (out.size() % kTabWidth != 0);
    }
    return out;
}

// The lines of a text, or the 1-based line of its first zero byte.
std::size_t TextLines(std::string_view bytes, std::vector<std::string>& lines) {
    // Without the mark find gives npos and substr keeps everything. Zero bytes behind the mark are
    // cut off here and do not count against the text.
    bytes = bytes.substr(0, bytes.find(kEndOfFile));
    std::size_t number = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        ++number;
        // Numbers start at 1, which leaves 0 free to mean success. The lines before this one stay
        // in the vector; Parse drops them with the body.
        if (line.find('\0') != std::string_view::npos) return number;
        while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) line.remove_suffix(1);
        // Expanded after the trimming, so tabs at the end of a line never turn into blanks.
        lines.push_back(ExpandTabs(line));
        start = end + 1;
    }
    return 0;
}

// A line in pieces of at most width characters: broken after the last blank
// that fits (not one of its indentation), else at the width; the blanks at a
// break go.
void Fit(std::string_view line, std::size_t width, std::vector<std::string>& out) {
    // An empty line passes here as one empty piece, which keeps the blank lines of a text. width
    // must not be 0, or the loop below would make no progress; Lines sees to that.
    if (line.size() <= width) {
        out.emplace_back(line);
        return;
    }
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    while (line.size() > width) {
        // The search includes the position just past the width: "hello world" at width 5 finds the
        // blank at 5 and gives "hello" and "world".
        std::size_t cut = line.rfind(' ', width);
        std::size_t next = cut;
        // Breaking inside the indentation would give a piece of blanks only. Four blanks and
        // "abcdefgh" at width 6 find the blank at 3, so the cut is made at 6, after "ab".
        if (cut == std::string_view::npos || cut <= indent) {
            cut = next = width;
        } else {
            while (cut > 0 && line[cut - 1] == ' ') --cut;
        }
        out.emplace_back(line.substr(0, cut));
        line.remove_prefix(next);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // The blanks in front are gone, so the remaining pieces start at the left edge.
        indent = 0;
    }
    if (!line.empty()) out.emplace_back(line);
}

}  // namespace

// The name as given comes first, then the directories of BOOKSHELF, then those of HELP; the first
// hit wins. os2Path is left alone when nothing is found.
ULONG Locate(std::string_view name, std::string& os2Path) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::optional<std::string> found = FoundAt(name);  // a path, or a bare name in the current directory
    if (!found && !IsPath(name)) {
        for (const char* variable : {"BOOKSHELF", "HELP"}) {
            for (const std::string& dir : PathList(variable)) {
                found = FoundAt(InDirectory(dir, name));
                if (found) break;
            }
            if (found) break;
        }
    }
    if (!found) {
        KV_TRACE(Pm, "document %.*s: not found", static_cast<int>(name.size()), name.data());
        return ERROR_FILE_NOT_FOUND;
    }
    os2Path = *found;
    return NO_ERROR;
}

// Empties out first and fills it only after the bytes were accepted, so a failure leaves an empty
// document, not the previous one.
ULONG Parse(std::string_view bytes, std::string_view fileName, Document& out, Problem* problem) {
    if (problem) *problem = Problem{};
    out = Document{};
    if (bytes.size() > kMaxDocumentBytes) return Fail(problem, Fault::TooLarge, 0, "larger than 4 MiB", ERROR_INVALID_DATA);
    auto body = std::make_shared<Document::Body>();
    if (bytes.substr(0, kLibraryMarkName.size()) == kLibraryMarkName) {
        kv::help::ParseError error;
        if (!kv::help::Parse(bytes, body->library, error))
            return Fail(problem, Fault::DamagedLibrary, error.line, error.message, ERROR_INVALID_DATA);
        out.kind = Kind::Library;
        out.title = body->library.title.empty() ? std::string(fileName) : body->library.title;
        // One section for each panel, in the same order: Lines uses a section's index as the
        // panel's.
        for (const kv::help::Panel& panel : body->library.panels)
            out.sections.push_back(Section{panel.number, panel.name, panel.title, panel.indexTerms});
    } else {
        if (std::size_t zero = TextLines(bytes, body->lines); zero != 0)
            return Fail(problem, Fault::NotText, zero, "a zero byte: not a text", ERROR_INVALID_DATA);
        out.kind = Kind::Text;
        out.title = std::string(fileName);
        // A text has a single unnamed section, so its lines are asked for with section 0.
        out.sections.emplace_back();
    }
    out.body_ = std::move(body);
    return NO_ERROR;
}

// When the file is not found or not read, out keeps its old contents; when Parse refuses it, out
// is empty.
ULONG Open(std::string_view name, Document& out, Problem* problem) {
    if (problem) *problem = Problem{};
    std::string os2Path;
    if (ULONG rc = Locate(name, os2Path); rc != NO_ERROR) return Fail(problem, Fault::NotFound, 0, "not found", rc);
    std::string bytes;
    if (ULONG rc = ReadFile(os2Path, bytes, problem); rc != NO_ERROR) return rc;
    if (ULONG rc = Parse(bytes, kv::path::LastName(os2Path), out, problem); rc != NO_ERROR) {
        KV_TRACE(Pm, "document %s(%zu): %s", os2Path.c_str(), problem ? problem->line : 0,
                 problem ? problem->message.c_str() : "not taken");
        return rc;
    }
    // Set after Parse, which resets the whole document.
    out.file = os2Path;
    KV_TRACE(Pm, "document %s: %zu sections", os2Path.c_str(), out.sections.size());
    return NO_ERROR;
}

// Laid out anew at each call, so a changed width needs no other step. A section out of range or a
// width of 0 gives no lines.
std::vector<std::string> Document::Lines(std::size_t section, std::size_t width) const {
    std::vector<std::string> lines;
    if (!body_ || width == 0 || section >= sections.size()) return lines;
    if (kind == Kind::Text) {
        for (const std::string& line : body_->lines) Fit(line, width, lines);
        return lines;
    }
    const kv::help::Panel* panel = section < body_->library.panels.size() ? &body_->library.panels[section] : nullptr;
    if (!panel) return lines;
    // Fit leaves lines that fit as they are, so it acts only on those Layout returned wider than
    // the width.
    for (const std::string& line : kv::help::Layout(*panel, width, kv::help::WideLines::Keep)) Fit(line, width, lines);
    return lines;
}

}  // namespace kv::book
