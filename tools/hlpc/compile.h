// hlpc's conversion of a help source into a help library file
// (docs/help-format.md): UTF-8 into code page 850, the library mark put
// first, and the whole checked by the library parser the help manager uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hlpc {

struct Diagnostic {
    std::size_t line = 0;  // 1-based line of the source
    std::string message;   // UTF-8
};

// True and library set to the bytes of the library file, or false and error
// set (library is unspecified then).
bool Compile(std::string_view utf8Source, std::string& library, Diagnostic& error);

}  // namespace hlpc
