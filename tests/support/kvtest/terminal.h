// The terminal back end of the console for a test: keys come from a pipe the
// test writes into, the picture goes to a temporary file the test can read,
// as a terminal of the given type (an xterm unless told), 80 columns and
// the given number of rows.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kv/console.h"

namespace kvtest {

class PipeTerminal {
public:
    explicit PipeTerminal(const char* rows = "25", const char* term = "xterm-256color") {
        setenv("LINES", rows, 1);
        setenv("COLUMNS", "80", 1);
        if (pipe(fds_) != 0) {
            ADD_FAILURE() << "no pipe for the keyboard";
            return;
        }
        in_ = fdopen(fds_[0], "r");
        out_ = std::tmpfile();
        kv::console::TerminalOptions o;
        o.in = in_;
        o.out = out_;
        o.term = term;
        o.autoFlush = false;
        o.handleSignals = false;
        started_ = kv::console::UseTerminal(o);
    }
    ~PipeTerminal() {
        kv::console::UseHeadless();
        if (fds_[1] >= 0) close(fds_[1]);
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
    }
    PipeTerminal(const PipeTerminal&) = delete;
    PipeTerminal& operator=(const PipeTerminal&) = delete;

    bool Started() const { return started_; }
    // The keyboard side: bytes as the terminal would send them.
    int KeyboardFd() const { return fds_[1]; }
    // Everything the back end has written so far.
    std::string Output() {
        std::string bytes;
        if (!out_) return bytes;
        std::fflush(out_);
        std::rewind(out_);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, out_)) > 0;) bytes.append(buf, n);
        return bytes;
    }

private:
    int fds_[2] = {-1, -1};
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool started_ = false;
};

}  // namespace kvtest
