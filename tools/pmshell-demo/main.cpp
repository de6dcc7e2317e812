// The placeholder of the graphical shell: shows in text mode what it was
// started with (see ShellReport.h), fitted to the terminal, writes the whole
// report to the host file named by KV_SHELL_REPORT when that is set, and
// ends on a key, or when the machine stops it (SIGTERM, SIGHUP, SIGINT).
// Either way it clears the screen first, so nothing of it stays behind.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShellReport.h"
#include "os2/errors.h"

extern char** environ;

namespace {

constexpr ULONG kRows = 25;
constexpr ULONG kCols = 80;

void OnStop(int) {}

// The signals that stop the machine end the wait for a key.
void EndWaitOnStop() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

// The terminal's size, 25 x 80 when it tells none.
void ScreenSize(ULONG& ulRows, ULONG& ulCols) {
    winsize ws{};
    bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    ulRows = known ? ws.ws_row : kRows;
    ulCols = known ? ws.ws_col : kCols;
}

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

void WriteReportFile(const char* file, const std::vector<std::string>& lines) {
    if (FILE* f = std::fopen(file, "w")) {
        for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
        std::fclose(f);
    }
}

// Lines ended by CR LF; on a screen not the last, whose line end would
// scroll the first line off.
void Show(const std::vector<std::string>& lines, bool onScreen) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::printf("%s%s", lines[i].c_str(), onScreen && i + 1 == lines.size() ? "" : "\r\n");
    std::fflush(stdout);
}

void ClearScreen() {
    std::fputs("\033[H\033[2J", stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    PSHARE1 pShare = nullptr;
    if (ShareOpen(&pShare) != NO_ERROR) pShare = nullptr;

    if (const char* file = std::getenv("KV_SHELL_REPORT"); file && *file)
        WriteReportFile(file, shell::Report(args, env, pShare));
    EndWaitOnStop();
    bool tty = isatty(STDOUT_FILENO);
    ULONG ulRows = kRows, ulCols = kCols;
    if (tty) {
        ScreenSize(ulRows, ulCols);
        ClearScreen();
    }
    Show(tty ? shell::Screen(args, env, pShare, ulRows, ulCols) : shell::Report(args, env, pShare), tty);
    WaitForKey();
    if (tty) ClearScreen();
    return 0;
}
