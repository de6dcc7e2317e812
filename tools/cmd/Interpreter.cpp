/*
 * Runs command lines, one at a time or from a command file, and keeps the result of the last
 * command. RunLine and RunFile both hand their lines to Execute, which parses a line, echoes it if
 * needed and picks the action. Start resolves a name with FindProgram and either runs a program to
 * its end or goes back into RunFile for a command file. Nested files therefore share one echo_
 * state, one result_ and the depth_ counter that limits the recursion.
 */
#include "Interpreter.h"

#include <string>

#include "Parse.h"
#include "kv/cp850.h"
#include "os2/dosfile.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

namespace cmd {
namespace {

using namespace kv::literals;

// Messages are code page 850 bytes. Those that begin with a quotation mark are tails: they close
// the name that Quoted leaves open. Those that end in an open bracket need WithCode after them.
constexpr auto kEchoIsOn = "ECHO ist eingeschaltet.\n"_cp850;
constexpr auto kEchoIsOff = "ECHO ist ausgeschaltet.\n"_cp850;
constexpr auto kUnknownName = "\" ist weder ein Befehl noch ein Programm oder eine Befehlsdatei.\n"_cp850;
constexpr auto kNoCommandFile = "\" wurde nicht gefunden.\n"_cp850;
constexpr auto kCannotStart = "\" kann nicht gestartet werden (Fehler "_cp850;
constexpr auto kEndedBySignal = "\" wurde abgebrochen (Signal "_cp850;
constexpr auto kCannotRead = "\" kann nicht gelesen werden (Fehler "_cp850;
constexpr auto kTooDeep = "Befehlsdateien sind zu tief verschachtelt (mehr als 16 ineinander).\n"_cp850;
constexpr auto kDelNothing = "DEL: Es wurde keine Datei angegeben.\n"_cp850;
constexpr auto kDelOnlyOne = "DEL: Es kann nur eine Datei auf einmal gelöscht werden.\n"_cp850;
constexpr auto kDelNoWildcards = "DEL: Platzhalter (* und ?) werden nicht unterstützt.\n"_cp850;
constexpr auto kFileNotFound = "\" wurde nicht gefunden.\n"_cp850;
constexpr auto kPathNotFound = "\" wurde nicht gefunden: der Pfad fehlt.\n"_cp850;
constexpr auto kAccessDenied = "\" kann nicht gelöscht werden: Zugriff verweigert.\n"_cp850;
constexpr auto kInUse = "\" wird gerade benutzt und kann nicht gelöscht werden.\n"_cp850;
constexpr auto kCannotDelete = "\" kann nicht gelöscht werden (Fehler "_cp850;

// Result of a command file nested too deeply, and of a program that did not end by itself.
constexpr ULONG kTooDeepResult = 1;
constexpr ULONG kKilledResult = 255;

// The quotation mark after the name is missing on purpose, as the message tail brings it: "Die
// Datei" and A.TXT with kFileNotFound give: Die Datei "A.TXT" wurde nicht gefunden.
std::string Quoted(const char* what, const std::string& name) { return std::string(what) + " \"" + name; }

std::string WithCode(std::string text, ULONG code, const char* closing) {
    return text + std::to_string(code) + closing;
}

// The whole file, read before any of its lines runs.
APIRET ReadWhole(const std::string& path, std::string& bytes) {
    HFILE hf = 0;
    ULONG action = 0;
    // A missing file is an error and is not created. Other processes may keep the file open, and
    // programs started meanwhile do not inherit the handle.
    APIRET rc = DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT, nullptr);
    if (rc != NO_ERROR) return rc;
    char buf[4096];
    for (;;) {
        ULONG got = 0;
        rc = DosRead(hf, buf, sizeof buf, &got);
        // Zero bytes without an error is the end of the file. After a read error bytes may hold
        // the first part, so the caller must look at the result first.
        if (rc != NO_ERROR || got == 0) break;
        bytes.append(buf, got);
    }
    DosClose(hf);
    return rc;
}

// found changes only on success; a failure of any kind counts as not found.
bool Looks(ULONG flag, const char* list, const std::string& file, std::string& found) {
    char buf[CCHMAXPATH];
    if (DosSearchPath(flag, list, file.c_str(), reinterpret_cast<PBYTE>(buf), sizeof buf) != NO_ERROR) return false;
    found = buf;
    return true;
}

}  // namespace

// A name without an extension is tried as .EXE and then as .CMD in one directory before the next
// directory is looked at.
APIRET FindProgram(const std::string& name, std::string& found) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> files;
    if (HasAnyExtension(name)) {
        files.push_back(name);
    } else {
        files.push_back(name + ".EXE");
        files.push_back(name + ".CMD");
    }
    // The current directory first (a name with a drive or a backslash: only there).
    for (const auto& f : files)
        if (Looks(SEARCH_CUR_DIRECTORY, "", f, found)) return NO_ERROR;
    if (name.find_first_of("\\/:") != std::string::npos) return ERROR_FILE_NOT_FOUND;
    PCSZ path = nullptr;
    if (DosScanEnv("PATH", &path) != NO_ERROR) return ERROR_FILE_NOT_FOUND;
    std::string list = path;
    // PATH is split here instead of being searched once per file name, so directory order beats
    // extension: with "C:\A;C:\B", A's X.CMD wins over B's X.EXE. The last entry sets start to
    // size + 1, which ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        for (const auto& f : files)
            if (Looks(0, dir.c_str(), f, found)) return NO_ERROR;
    }
    return ERROR_FILE_NOT_FOUND;
}

ULONG Interpreter::RunLine(std::string_view line) { return Execute(line, false); }

// The result is that of the last command that set one; a file with only empty lines or REM leaves
// the earlier result_ standing. The depth is checked before the file is read, which also stops a
// file that calls itself.
ULONG Interpreter::RunFile(const std::string& path, const std::vector<std::string>& args) {
    if (depth_ >= kMaxNesting) {
        out_.Error(kTooDeep.view());
        return result_ = kTooDeepResult;
    }
    std::string bytes;
    if (APIRET rc = ReadWhole(path, bytes); rc != NO_ERROR) {
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
            out_.Error(Quoted("Die Befehlsdatei", path) + kNoCommandFile.c_str());
        else
            out_.Error(WithCode(Quoted("Die Befehlsdatei", path) + kCannotRead.c_str(), rc, ").\n"));
        return result_ = rc;
    }
    ++depth_;
    // Each line is expanded just before it runs, and a failing command does not end the file.
    for (const auto& line : SplitLines(bytes)) Execute(Expand(line, args), true);
    --depth_;
    return result_;
}

ULONG Interpreter::Execute(std::string_view text, bool fromFile) {
    Command c = ParseLine(text);
    if (c.kind == Command::Kind::Nothing) return result_;
    // Echoed before the switch, so an ECHO OFF line still shows itself unless it is quiet.
    if (fromFile && echo_ && !c.quiet) out_.Text(Prompt() + c.line + "\n");
    switch (c.kind) {
    case Command::Kind::Nothing:
    case Command::Kind::Rem: return result_;
    case Command::Kind::EchoState: out_.Text(echo_ ? kEchoIsOn.view() : kEchoIsOff.view()); return result_ = 0;
    case Command::Kind::EchoOn: echo_ = true; return result_ = 0;
    case Command::Kind::EchoOff: echo_ = false; return result_ = 0;
    case Command::Kind::EchoText: out_.Text(c.text + "\n"); return result_ = 0;
    case Command::Kind::Del: return result_ = Delete(c.paths);
    case Command::Kind::Run: return result_ = Start(c.word, c.name, c.text);
    }
    return result_;
}

ULONG Interpreter::Delete(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        out_.Error(kDelNothing.view());
        return ERROR_INVALID_PARAMETER;
    }
    // Refused before DosDelete is called, so with two names neither file is deleted.
    if (paths.size() > 1) {
        out_.Error(kDelOnlyOne.view());
        return ERROR_INVALID_PARAMETER;
    }
    const std::string& path = paths.front();
    if (path.find_first_of("*?") != std::string::npos) {
        out_.Error(kDelNoWildcards.view());
        return ERROR_INVALID_PARAMETER;
    }
    APIRET rc = DosDelete(path.c_str());
    std::string file = Quoted("Die Datei", path);
    switch (rc) {
    case NO_ERROR: return NO_ERROR;
    case ERROR_FILE_NOT_FOUND: out_.Error(file + kFileNotFound.c_str()); break;
    case ERROR_PATH_NOT_FOUND: out_.Error(file + kPathNotFound.c_str()); break;
    case ERROR_ACCESS_DENIED: out_.Error(file + kAccessDenied.c_str()); break;
    case ERROR_SHARING_VIOLATION: out_.Error(file + kInUse.c_str()); break;
    default: out_.Error(WithCode(file + kCannotDelete.c_str(), rc, ").\n")); break;
    }
    return rc;
}

ULONG Interpreter::Start(const std::string& word, const std::string& name, const std::string& text) {
    std::string found;
    if (APIRET rc = FindProgram(name, found); rc != NO_ERROR) {
        if (HasExtension(name, ".CMD"))
            out_.Error(Quoted("Die Befehlsdatei", name) + kNoCommandFile.c_str());
        else
            out_.Error(Quoted("Der Name", name) + kUnknownName.c_str());
        return rc;
    }
    if (HasExtension(found, ".CMD")) {
        // The word as typed becomes args[0], and the split arguments follow from args[1].
        std::vector<std::string> args{word};
        for (auto& w : SplitWords(text)) args.push_back(std::move(w));
        // Runs in this same interpreter: ECHO OFF in the called file stays in force for the
        // caller, which then goes on with its next line.
        return RunFile(found, args);
    }
    // program NUL arguments NUL NUL: split into argv by the platform, never by a shell.
    std::string block = found + '\0' + text + '\0' + '\0';
    RESULTCODES codes{};
    char failed[CCHMAXPATH] = "";
    // EXEC_SYNC waits for the program's end, so codes is complete on return. The null environment
    // passes on this process's own.
    APIRET rc = DosExecPgm(failed, sizeof failed, EXEC_SYNC, block.c_str(), nullptr, &codes, found.c_str());
    if (rc != NO_ERROR) {
        out_.Error(WithCode(Quoted("Das Programm", found) + kCannotStart.c_str(), rc, ").\n"));
        return rc;
    }
    // codeResult is then a signal number, not an exit code; the fixed result keeps signal 9 from
    // looking like exit code 9.
    if (codes.codeTerminate != TC_EXIT) {
        out_.Error(WithCode(Quoted("Das Programm", found) + kEndedBySignal.c_str(), codes.codeResult, ").\n"));
        return kKilledResult;
    }
    return codes.codeResult;
}

std::string Interpreter::Prompt() const {
    ULONG disk = 0, drives = 0;
    char dir[CCHMAXPATH] = "";
    ULONG cb = sizeof dir;
    // Disk numbers start at 1 for A, so 3 gives 'C'. Without a usable drive the prompt is only ">
    // ".
    if (DosQueryCurrentDisk(&disk, &drives) != NO_ERROR || disk < 1 || disk > 26) return "> ";
    // The directory comes without drive and leading backslash, which are added below: disk 3 and
    // WORK give "C:\WORK> ". On failure the prompt shows the root.
    if (DosQueryCurrentDir(0, reinterpret_cast<PBYTE>(dir), &cb) != NO_ERROR) dir[0] = '\0';
    return std::string(1, static_cast<char>('A' + disk - 1)) + ":\\" + dir + "> ";
}

}  // namespace cmd
