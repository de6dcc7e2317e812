// Where a fault of a resource script is, and what it is.
#pragma once

#include <string>

namespace kv::rc {

struct Location {
    std::string file;
    int line = 0;  // 1-based; 0 for the file as a whole
};

struct Diagnostic {
    Location where;
    std::string message;
    // "file(line): message", as rc prints it.
    std::string Text() const;
};

// Thrown inside the compiler at the first fault; Compile turns it into its
// false result, so nothing of a broken script is ever written.
struct Failure {
    Diagnostic diagnostic;
};

[[noreturn]] void Fail(const Location& where, std::string message);

}  // namespace kv::rc
