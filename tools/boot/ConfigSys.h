// The statements of CONFIG.SYS that the machine acts on, read from the file's
// bytes (code page 850, lines ending in CR LF or LF, an optional end-of-file
// mark 0x1A). A pure function, so tests and the fuzzer feed it strings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boot {

struct Variable {
    std::string name;   // as written
    std::string value;  // as written after the '=' (the line end removed)
};

struct Note {
    std::size_t line = 0;  // 1-based
    std::string text;      // why the line was ignored or replaced (ASCII)
};

struct ConfigSys {
    std::vector<Variable> variables;       // SET lines in file order; a later SET of a name replaces the value
    std::optional<std::string> libPath;    // LIBPATH=
    std::optional<unsigned> country;       // COUNTRY=049,...: the country code
    std::optional<std::string> protShell;  // PROTSHELL=: the program
    std::string protShellArgs;             // and its argument string
    std::vector<Note> notes;               // lines that were ignored (REM lines are not noted)
};

ConfigSys ParseConfigSys(std::string_view bytes);

}  // namespace boot
