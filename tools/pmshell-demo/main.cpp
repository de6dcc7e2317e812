// The placeholder of the graphical shell: shows in text mode what it was
// started with (see ShellReport.h), writes the same report to the host file
// named by KV_SHELL_REPORT when that is set, and ends on a key.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShellReport.h"
#include "os2/errors.h"

extern char** environ;

namespace {

void WaitForKey() {
    termios saved{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char c;
    [[maybe_unused]] ssize_t n = read(STDIN_FILENO, &c, 1);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    PSHARE1 pShare = nullptr;
    if (ShareOpen(&pShare) != NO_ERROR) pShare = nullptr;
    std::vector<std::string> lines = shell::Report(args, env, pShare);

    if (const char* file = std::getenv("KV_SHELL_REPORT"); file && *file) {
        if (FILE* f = std::fopen(file, "w")) {
            for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
            std::fclose(f);
        }
    }
    if (isatty(STDOUT_FILENO)) std::fputs("\033[H\033[2J", stdout);
    for (const std::string& l : lines) std::printf("%s\r\n", l.c_str());
    std::fflush(stdout);
    WaitForKey();
    return 0;
}
