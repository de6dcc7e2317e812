// INI resource files come from outside: the parser must stop cleanly on any
// bytes, name a line inside the file on a fault, and give only usable names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RcParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    makeini::ResourceFile rc;
    makeini::ParseError error;
    std::size_t lines = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (!makeini::Parse(bytes, rc, error)) {
        if (error.text.empty() || error.line < 1 || error.line > lines) std::abort();
        return 0;
    }
    for (const auto& e : rc.entries) {
        if (e.app.empty() || e.key.empty() || e.line < 1 || e.line > lines) std::abort();
        if (e.app.find('\0') != std::string::npos || e.key.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
