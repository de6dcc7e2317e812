// The parser of INI resource files (docs/tools.md, "makeini"): a pure
// function over bytes, so tests and the fuzzer feed it strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace makeini {

struct Entry {
    std::string app;    // CP850 bytes, not empty
    std::string key;    // CP850 bytes, not empty
    std::string value;  // CP850 bytes, may be empty
    bool replace = false;  // from a STRINGTABLE REPLACEMODE block
    std::size_t line = 0;
};

struct ResourceFile {
    unsigned codepage = 850;
    std::vector<Entry> entries;  // in file order
};

struct ParseError {
    std::size_t line = 0;  // 1-based line of the fault
    std::string text;      // what is wrong (English, ASCII)
};

// false on the first fault; `error` names its line.
bool Parse(std::string_view bytes, ResourceFile& out, ParseError& error);

}  // namespace makeini
