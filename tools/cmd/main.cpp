// CMD.EXE, the machine's command interpreter for command files (.CMD):
//   CMD /C "<file.CMD>" [arguments]   runs the command file, then ends
//   CMD /C <command line>             runs one command line
//   CMD <file.CMD> [arguments]        the same as /C
// The argument string is the process's own (DosGetInfoBlocks), code page
// 850. Texts go to standard output, messages about failed lines to standard
// error, both as UTF-8 for the host's terminal (the console is not taken
// over: programs it starts get it as they would from their starter). The
// exit code is the result of the last command (Interpreter.h).
#include <cstdio>
#include <string>
#include <string_view>

#include "Interpreter.h"
#include "Parse.h"
#include "kv/cp850.h"
#include "os2/dosinfo.h"
#include "os2/errors.h"

namespace {

using namespace kv::literals;

constexpr auto kUsage =
    "Aufruf: CMD /C <Befehlsdatei.CMD> [Argumente]\n"
    "        CMD /C <Befehlszeile>\n"
    "        CMD <Befehlsdatei.CMD> [Argumente]\n"_cp850;
constexpr auto kBadSwitch = "Unbekannter Schalter "_cp850;

// The console of the host reads UTF-8; everything is written at once, so a
// program started next writes after it.
class Console : public cmd::Output {
public:
    void Text(std::string_view cp850) override { Write(stdout, cp850); }
    void Error(std::string_view cp850) override { Write(stderr, cp850); }

private:
    static void Write(FILE* to, std::string_view cp850) {
        std::string utf8 = kv::Cp850ToUtf8(cp850);
        std::fwrite(utf8.data(), 1, utf8.size(), to);
        std::fflush(to);
    }
};

std::string Arguments() {
    PPIB pib = nullptr;
    if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || !pib || !pib->pib_pchcmd) return {};
    const char* program = pib->pib_pchcmd;
    return std::string(program + std::string_view(program).size() + 1);
}

}  // namespace

int main() {
    Console console;
    cmd::Invocation inv = cmd::ParseInvocation(Arguments());
    switch (inv.kind) {
    case cmd::Invocation::Kind::Nothing: console.Error(kUsage.view()); return 1;
    case cmd::Invocation::Kind::BadSwitch:
        console.Error(std::string(kBadSwitch.c_str()) + "\"" + inv.line + "\".\n" + kUsage.c_str());
        return 1;
    case cmd::Invocation::Kind::Line: break;
    }
    cmd::Interpreter interpreter(console);
    return static_cast<int>(interpreter.RunLine(inv.line) & 0xFF);
}
