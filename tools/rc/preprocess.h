// The preprocessor of resource scripts: #define, #include, #ifdef, #ifndef,
// #else, #endif and comments. What it hands on are the script's own
// statement lines and the table of names.
//
// Three kinds of file pass through it:
//  - the script: statements, directives, comments;
//  - a header the script includes (a header of ids shared with the C++
//    code): only directives, comments and blank lines;
//  - the platform's headers (os2.h, os2/*.h): C++ headers, scanned for their
//    #define lines, all of them, whatever conditionals say; what does not
//    evaluate to a number is only an error where a script uses it. Including
//    one of them from a script reads nothing more: they are known already.
#pragma once

#include <string>
#include <vector>

#include "rc/diagnostic.h"
#include "rc/expr.h"
#include "rc/files.h"

namespace kv::rc {

struct Options {
    // Folders searched for #include after the including file's own folder.
    std::vector<std::string> includeDirs;
    // The platform's include folder, searched last; a header found there is
    // one of platformHeaders and is not read again.
    std::string platformDir;
    // The headers to scan before the script (os2.h and os2/*.h of platformDir).
    std::vector<std::string> platformHeaders;
};

struct SourceLine {
    int file = 0;  // index into Preprocessed::files
    int number = 0;
    std::string text;
};

struct Preprocessed {
    std::vector<std::string> files;  // every file read: the platform headers, the script, its headers
    std::vector<SourceLine> lines;   // the script's statement lines, without comments
    MacroTable macros;

    Location Locate(int line) const;
};

void Preprocess(const std::string& scriptPath, const Options& options, FileSource& source, Preprocessed& out);

}  // namespace kv::rc
