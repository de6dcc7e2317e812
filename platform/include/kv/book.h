// Documents to read: a help library (docs/help-format.md, the panels of the
// help manager) or a plain text in code page 850, found by its path or, for
// a bare name, in the current directory, then along BOOKSHELF, then along
// HELP. Read-only: nothing here writes or creates a file. VIEW.EXE shows
// documents through this.
//
//   Locate  a document by name
//   Parse   bytes -> Document, or what is wrong: pure, for any bytes
//   Open    Locate, read and Parse
//   Lines   a section's text as the lines a window of some width shows
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os2/types.h"

namespace kv::book {

// Anything larger is not read.
inline constexpr std::size_t kMaxDocumentBytes = 4u << 20;
// Tab stops of a plain text.
inline constexpr std::size_t kTabWidth = 8;

enum class Kind {
    Library,  // a help library: a section per panel, in the order of the file
    Text,     // a plain text: one section without a title
};

struct Section {
    USHORT number = 0;                    // the panel's number; 0 in a text
    std::string name;                     // the panel's name; may be empty
    std::string title;                    // the panel's title; empty in a text
    std::vector<std::string> indexTerms;  // the panel's index terms as written (empty: its title)
};

// Why a document was not taken.
enum class Fault {
    None,
    NotFound,        // no such file, or not a regular file
    CannotOpen,      // found, but DosOpen refused it (the code is DosOpen's)
    CannotRead,      // a read failed (the code is DosRead's)
    TooLarge,        // more than kMaxDocumentBytes
    DamagedLibrary,  // begins with the library mark but does not parse (line says where)
    NotText,         // no library, and a zero byte in it: not a text
};

struct Problem {
    Fault fault = Fault::None;
    std::size_t line = 0;  // 1-based, for DamagedLibrary and NotText
    std::string message;   // English, for traces
};

class Document;

// Finds a document. A name with a drive, '\' or '/' is a path and taken as
// it is; a bare name is looked for in the current directory, then in each
// directory of BOOKSHELF, then of HELP (';'-separated OS/2 paths, "." the
// current directory), names compared without case, no extension added.
// Only a regular file on one of the machine's drives counts.
// NO_ERROR and os2Path set (names as found), or ERROR_FILE_NOT_FOUND.
ULONG Locate(std::string_view name, std::string& os2Path);

// Bytes of a file named fileName (the title of a text). A file whose first
// line begins with "@help-library" is a library; anything else is a text.
// NO_ERROR, or ERROR_INVALID_DATA with problem (when given) set; out is
// unspecified then.
ULONG Parse(std::string_view bytes, std::string_view fileName, Document& out, Problem* problem = nullptr);

// Locate, read through DosOpen (read-only, deny-write) and Parse.
// NO_ERROR; ERROR_FILE_NOT_FOUND; DosOpen's or DosRead's code; or
// ERROR_INVALID_DATA (too large, damaged, not a text). Document::file is
// the OS/2 path that was read.
ULONG Open(std::string_view name, Document& out, Problem* problem = nullptr);

class Document {
public:
    Kind kind = Kind::Text;
    std::string title;  // the library's title, else the file's name
    std::string file;   // the OS/2 path Open read; empty from Parse
    std::vector<Section> sections;

    // The section's text as lines of at most width characters (CP850, one
    // column each): a library's paragraphs wrapped between words, its
    // preformatted lines and every line of a text kept as they are, a line
    // wider than the window carried on in the next (at a blank where there
    // is one); one blank line between a panel's blocks. A section that is
    // not there and width 0 give no lines.
    std::vector<std::string> Lines(std::size_t section, std::size_t width) const;

private:
    struct Body;
    std::shared_ptr<const Body> body_;
    friend ULONG Parse(std::string_view, std::string_view, Document&, Problem*);
};

}  // namespace kv::book
