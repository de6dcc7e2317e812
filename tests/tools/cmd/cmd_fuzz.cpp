// The command interpreter's parser fed any bytes: as a command file (lines,
// % signs, commands, words) and as the interpreter's own argument string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args{"C:\\X.CMD", "eins", "\"zwei drei\"", "%1", ""};
    for (const std::string& line : cmd::SplitLines(bytes)) {
        if (line.find('\n') != std::string::npos) std::abort();
        std::string expanded = cmd::Expand(line, args);
        if (line.find('%') == std::string::npos && expanded != line) std::abort();
        cmd::Command c = cmd::ParseLine(expanded);
        if (c.line.size() > expanded.size()) std::abort();
        if (c.kind == cmd::Command::Kind::Run && c.name.find('"') != std::string::npos) std::abort();
        (void)cmd::SplitWords(c.text);
    }
    cmd::Invocation inv = cmd::ParseInvocation(bytes);
    if (inv.line.size() > bytes.size()) std::abort();
    (void)cmd::HasAnyExtension(bytes);
    return 0;
}
