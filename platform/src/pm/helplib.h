// Help libraries: the help manager's panels, read from files of our own
// text format (docs/help-format.md). A library is CP850 text whose first
// line is the library mark; tools/hlpc makes one from a UTF-8 source.
//
//   Parse   bytes -> Library, or the line and what is wrong: pure, for any bytes
//   Load    a library by name along the machine's HELP path list
//   Layout  a panel's text as the lines a window of some width shows
//
// Only standard and os2/ headers here: tests and tools include this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os2/types.h"

namespace kv::help {

// The first line of every library file.
inline constexpr std::string_view kLibraryMark = "@help-library 1";
// Anything larger is not a help library.
inline constexpr std::size_t kMaxLibraryBytes = 4u << 20;
// Longest library title, panel title and index term, in characters.
inline constexpr std::size_t kMaxTitle = 255;
// Longest panel name.
inline constexpr std::size_t kMaxName = 32;
// Tab stops of preformatted lines.
inline constexpr std::size_t kTabWidth = 8;

enum class BlockKind {
    Paragraph,     // words, wrapped to the window's width
    Preformatted,  // lines shown as they are
};

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    std::string text;                // Paragraph: its words, one space between
    std::vector<std::string> lines;  // Preformatted: its lines, tabs expanded
};

struct Panel {
    USHORT number = 0;                     // 1..65535
    std::string name;                      // may be empty; compared without case
    std::string title;                     // never empty
    std::vector<std::string> indexTerms;   // empty: not in the index
    std::vector<Block> blocks;
    std::size_t line = 0;                  // of its @panel line
};

struct IndexEntry {
    std::string term;
    USHORT panel = 0;
};

struct Library {
    std::string title;
    std::vector<Panel> panels;       // in the order of the file
    std::vector<IndexEntry> index;   // in alphabetical order (see SortKey)
    std::string file;                // OS/2 path Load read it from; empty from Parse

    const Panel* Find(USHORT number) const;
    const Panel* FindByName(std::string_view name) const;
};

struct ParseError {
    std::size_t line = 0;  // 1-based line of the bytes given
    std::string message;   // English, for tools and traces
};

// Reads a library file (CP850 bytes, the mark on the first line). True and
// out filled, or false and error set; out is unspecified then.
bool Parse(std::string_view bytes, Library& out, ParseError& error);

// Finds a library file by name. A name with a drive, '\' or '/' is a path
// and taken as it is; a bare name is looked up in the current directory,
// then in each directory of the environment's HELP list (';'-separated OS/2
// paths, "." the current directory), names compared without case.
// 0 and os2Path set, or HMERR_OPEN_LIB_FILE.
ULONG Locate(std::string_view name, std::string& os2Path);

// Locate, read and Parse. 0, HMERR_OPEN_LIB_FILE (not found, or cannot be
// opened), HMERR_READ_LIB_FILE, HMERR_INVALID_LIB_FILE (error, when given,
// says the line and why).
ULONG Load(std::string_view name, Library& out, ParseError* error = nullptr);

// What to do with a preformatted line wider than the window.
enum class WideLines {
    Cut,   // cut at the window's width
    Keep,  // kept whole (a window that scrolls sideways)
};

// The panel's text as lines of at most width characters (CP850, one column
// each): paragraphs word-wrapped (a word longer than the width is broken),
// preformatted lines cut or kept, one blank line between blocks, a
// non-breaking space shown as a space. Width 0 shows nothing.
std::vector<std::string> Layout(const Panel& panel, std::size_t width, WideLines wide = WideLines::Cut);

// The key the index is sorted by: upper case, accented letters as their
// base letters, ß as SS (German dictionary order).
std::string SortKey(std::string_view cp850);

}  // namespace kv::help
