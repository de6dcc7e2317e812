// The command interpreter's reading of its input, as pure functions over
// bytes (code page 850): a command file into lines, %0..%9 into the file's
// arguments, a line into one command, and the interpreter's own argument
// string into what it is asked to run. Nothing here touches the machine,
// so tests and the fuzz target feed it any bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmd {

// The lines of a command file. A line ends with LF; carriage returns at
// its end are dropped (CR LF and LF lines alike). A last line without an
// end counts; a Ctrl-Z (0x1A) ends the file, as old editors write it.
std::vector<std::string> SplitLines(std::string_view file);

// %0..%9 become the command file's arguments (args[0] is the file's name
// as the caller wrote it; a missing one is empty), %% becomes one %. Any
// other % is kept as it is. The replacement is text: an argument's blanks
// and quotes take part in splitting the line afterwards, as in every
// command interpreter, but no argument ever reaches a host shell.
std::string Expand(std::string_view line, const std::vector<std::string>& args);

// Words of an argument text as the interpreter counts them for %1..%9:
// blanks and tabs separate, double quotes group and are kept in the word
// (so "%1" passed on stays one argument); \" is a quote inside a word that
// does not open or close a group, as the platform's argument splitting
// reads it.
std::vector<std::string> SplitWords(std::string_view text);

// One line of a command file or of the /C form.
struct Command {
    enum class Kind {
        Nothing,    // blank, or a label (":name")
        Rem,        // REM ...
        EchoState,  // ECHO alone: tells whether echo is on
        EchoOn,     // ECHO ON
        EchoOff,    // ECHO OFF
        EchoText,   // ECHO text, ECHO. (an empty line)
        Del,        // DEL / ERASE path
        Run,        // a program or a command file
    };
    Kind kind = Kind::Nothing;
    bool quiet = false;  // an @ before the command: the line is not echoed
    std::string line;    // the line without blanks and @ before the command (what echo shows)
    std::string word;    // Run: the first word as written, quotes kept (%0 of a command file)
    std::string name;    // Run: the first word without quotes
    // EchoText: the text; Del: the argument text; Run: the argument text
    // after the first word, blanks before it removed, otherwise as written.
    std::string text;
    std::vector<std::string> paths;  // Del: the argument text's words, quotes removed
};

Command ParseLine(std::string_view line);

// What CMD.EXE was asked to run, from its argument string:
//   /C <command line>    (also /c, and /C written against the line)
//   <command line>       the same without /C
// The command line is run as one line (a command file as its first word
// runs that file with the rest as its arguments). Empty: nothing was
// asked; a switch other than /C is refused.
struct Invocation {
    enum class Kind { Line, Nothing, BadSwitch };
    Kind kind = Kind::Nothing;
    std::string line;  // Line: the command line; BadSwitch: the switch
};

Invocation ParseInvocation(std::string_view arguments);

// True when name ends with ext (".CMD"), letters compared without case.
bool HasExtension(std::string_view name, std::string_view ext);
// True when the last part of a path has an extension ("X.EXE", not "X" or "A.B\X").
bool HasAnyExtension(std::string_view name);

}  // namespace cmd
