// The command interpreter: runs command lines and command files on the
// machine (DosDelete, DosSearchPath, DosExecPgm with EXEC_SYNC). Programs
// are started with an argument block, never through a host shell.
//
// Every line that runs a command gives a result, and the last one is the
// result of the file (and CMD.EXE's exit code):
//   ECHO                          0
//   DEL                           0, or the error code of DosDelete (2: no such file)
//   a program                     its exit code; 255 when it was ended by a signal
//   a program that cannot start   the error code (2: not found, 5: not a program, ...)
//   a command file                the result of its last command; one that cannot
//                                 be read: the error code of DosOpen/DosRead
// REM, labels and blank lines run nothing and leave the result as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os2/types.h"

namespace cmd {

// Where the interpreter's texts go (code page 850, lines ending in \n).
class Output {
public:
    virtual ~Output() = default;
    virtual void Text(std::string_view cp850) = 0;   // echo and ECHO's text
    virtual void Error(std::string_view cp850) = 0;  // messages about a line that failed
};

class Interpreter {
public:
    explicit Interpreter(Output& out) : out_(out) {}

    // One command line, not echoed (the /C form): %n are not replaced.
    ULONG RunLine(std::string_view line);
    // A command file, read whole before its first line runs (so it may
    // delete itself); args[0] is its name as the caller wrote it, %1.. the
    // rest. Lines are echoed while echo is on.
    ULONG RunFile(const std::string& path, const std::vector<std::string>& args);

    bool EchoOn() const { return echo_; }

    // Command files that start command files: deeper than this is refused.
    static constexpr int kMaxNesting = 16;

private:
    ULONG Execute(std::string_view line, bool fromFile);
    ULONG Delete(const std::vector<std::string>& paths);
    ULONG Start(const std::string& word, const std::string& name, const std::string& text);
    std::string Prompt() const;

    Output& out_;
    bool echo_ = true;
    int depth_ = 0;
    ULONG result_ = 0;
};

// The file a program name stands for, searched as the machine does: a name
// with a drive or a backslash only where it points, a bare name in the
// current directory and then in each directory of PATH; a name without an
// extension is tried with .EXE and then .CMD in each directory. The full
// OS/2 path, or ERROR_FILE_NOT_FOUND.
APIRET FindProgram(const std::string& name, std::string& found);

}  // namespace cmd
