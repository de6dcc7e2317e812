// The session role: RUNWORKPLACE, or the workplace of this process.
#include "Session.h"

#include <string>

#include "kv/cp850.h"
#include "kv/trace.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

namespace pmshell {

// Decides whether a session is its own workplace or runs another program, and runs that program.
// ChooseSession takes an unset or empty value, or one naming this shell, as its own workplace, so
// the shell does not start itself over and over. Any other value is a program for
// RunWorkplaceProgram.
bool NamesThisShell(std::string_view os2Path) {
    std::size_t cut = os2Path.find_last_of("\\/:");
    std::string_view name = cut == std::string_view::npos ? os2Path : os2Path.substr(cut + 1);
    return kv::Cp850Upper(name) == "PMSHELL.EXE";
}

SessionChoice ChooseSession(const char* runWorkplace) {
    SessionChoice c;
    std::string value = runWorkplace ? runWorkplace : "";
    if (value.empty() || NamesThisShell(value)) {
        c.ownWorkplace = true;
        return c;
    }
    c.program = value;
    return c;
}

int RunWorkplaceProgram(const std::string& program) {
    KV_TRACE(Exec, "pmshell: the session runs %s", program.c_str());
    // The block holds the program name and its zero byte, then an empty argument string.
    std::string args = program;
    args += '\0';  // no arguments
    args += '\0';
    RESULTCODES rc{};
    char failed[CCHMAXPATH] = "";
    APIRET r = DosExecPgm(failed, sizeof failed, EXEC_SYNC, args.c_str(), nullptr, &rc, program.c_str());
    if (r != NO_ERROR) {
        KV_TRACE(Exec, "pmshell: %s cannot be started (%u, %s)", program.c_str(), r, failed);
        return static_cast<int>(r);
    }
    KV_TRACE(Exec, "pmshell: %s ended (%u, %u)", program.c_str(), rc.codeTerminate, rc.codeResult);
    if (rc.codeTerminate == TC_EXIT) return static_cast<int>(rc.codeResult & 0xFF);
    // A program ended by signal 9 gives 137.
    return static_cast<int>(128 + (rc.codeResult & 0x7F));
}

}  // namespace pmshell
