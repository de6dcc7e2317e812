// swipe: swipes a card through the card reader of a machine (MAGCALLS.DLL,
// which reads its cards from a pipe of the host).
//   swipe [-m MACHINE] --card DIGITS   a good card whose text is DIGITS (0-9, a-f)
//   swipe [-m MACHINE] --bad           a card the reader could not read (status 0x80)
//   swipe [-m MACHINE] HEX...          the raw read: byte 0, status byte, card bytes
// The pipe is $KV_CARD_PIPE, else the card reader's pipe of the machine that
// runs (MACHINE, or OS2_MACHINE, when given) as boot recorded it; for a
// machine without a record $TMPDIR/kv-card-<uid>-<machine>.
// Exit status: 0 the card is in the reader's pipe; 1 no reader took it (no
// machine, no pipe, nobody reading it, a pipe that is not private); 2 a
// wrong call.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/machine.h"
#include "kv/owner.h"
#include "os2/errors.h"

namespace {

constexpr int kExitSwiped = 0;
constexpr int kExitNotTaken = 1;
constexpr int kExitUsage = 2;
// A read delivers at most 128 bytes: byte 0, the status byte, 126 characters.
constexpr std::size_t kMaxBytes = 128;
constexpr std::size_t kMaxCardText = kMaxBytes - 2;

int Usage() {
    std::fputs("usage: swipe [-m MACHINE] --card DIGITS   a good card whose text is DIGITS (0-9, a-f)\n"
               "       swipe [-m MACHINE] --bad           a card the reader could not read\n"
               "       swipe [-m MACHINE] HEX...          the raw read: byte 0, status byte, card bytes\n",
               stderr);
    return kExitUsage;
}

int WrongCall(const char* text) {
    std::fprintf(stderr, "swipe: %s\n", text);
    return kExitUsage;
}

int NotTaken(const std::string& text) {
    std::fprintf(stderr, "swipe: %s\n", text.c_str());
    return kExitNotTaken;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// "00 00 34 37 31 31": each character of the text is the low digit of a byte.
bool CardLine(const std::string& digits, std::string& line) {
    if (digits.size() > kMaxCardText) return false;
    line = "00 00";
    for (char c : digits) {
        if (!IsHexDigit(c)) return false;
        line += " 3";
        line += Lower(c);
    }
    return true;
}

// The raw read as the reader takes it: an optional "rc=N", then hex bytes.
bool RawLine(const std::vector<std::string>& args, std::string& line) {
    std::size_t first = 0;
    line.clear();
    if (!args.empty() && args[0].compare(0, 3, "rc=") == 0) {
        std::string number = args[0].substr(3);
        if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::strtoul(number.c_str(), nullptr, 10) > 0xFFFF)
            return false;
        line = args[0];
        first = 1;
    }
    std::size_t digits = 0;
    for (std::size_t i = first; i < args.size(); ++i) {
        for (char c : args[i]) {
            if (c != ' ' && c != '\t' && !IsHexDigit(c)) return false;
            digits += IsHexDigit(c);
        }
        if (!line.empty()) line += ' ';
        line += args[i];
    }
    return digits % 2 == 0 && digits / 2 <= kMaxBytes && (digits > 0 || first == 1);
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string MachineLabel() {
    std::string machine = Env("OS2_MACHINE");
    return machine.empty() ? "default" : machine;
}

// The pipe of the card reader; false (and the reason said) when there is no
// machine to swipe into.
bool FindPipe(std::string& pipe) {
    pipe = Env("KV_CARD_PIPE");
    if (!pipe.empty()) return true;
    std::string why;
    if (kv::machine::UseRunning(why) != NO_ERROR) {
        NotTaken(why);
        return false;
    }
    pipe = Env("KV_CARD_PIPE");
    if (pipe.empty()) {
        std::string tmp = Env("TMPDIR");
        pipe = (tmp.empty() ? std::string("/tmp") : tmp) + "/kv-card-" + std::to_string(getuid()) + "-" +
               MachineLabel();
    }
    return true;
}

// Writes the line into the pipe of a reader that has it open; never waits.
int Swipe(const std::string& pipe, const std::string& line) {
    std::string machine = "machine '" + MachineLabel() + "'";
    struct stat st {};
    if (lstat(pipe.c_str(), &st) != 0) {
        if (errno == ENOENT) return NotTaken("no card reader of " + machine + " is open (no pipe " + pipe + ")");
        return NotTaken(pipe + ": " + std::strerror(errno));
    }
    if (!S_ISFIFO(st.st_mode)) return NotTaken(pipe + " is not a pipe: refused");
    int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO)
        return NotTaken("the card reader of " + machine + " is not reading (no program has " + pipe +
                        " open): the card was not swiped");
    if (fd < 0) return NotTaken(pipe + ": " + std::strerror(errno));
    // Whoever else could write into the pipe could swipe any card.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISFIFO(opened.st_mode) || kv::owner::CheckPrivate(fd, pipe.c_str()) != NO_ERROR) {
        close(fd);
        return NotTaken(pipe + " is not a private pipe of this user: refused");
    }
    signal(SIGPIPE, SIG_IGN);
    std::string bytes = line + "\n";  // shorter than PIPE_BUF: written whole or not at all
    ssize_t n = write(fd, bytes.data(), bytes.size());
    int err = errno;
    close(fd);
    if (n == static_cast<ssize_t>(bytes.size())) return kExitSwiped;
    if (n < 0 && err == EAGAIN) return NotTaken("the card reader of " + machine + " has cards waiting: not swiped");
    if (n < 0 && err == EPIPE) return NotTaken("the card reader of " + machine + " stopped reading: not swiped");
    return NotTaken(pipe + ": " + std::strerror(n < 0 ? err : EIO));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "-m") {
        if (args.size() < 2 || args[1].empty()) return WrongCall("-m needs a machine name");
        setenv("OS2_MACHINE", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    std::string line;
    if (args[0] == "--card") {
        if (args.size() != 2 || !CardLine(args[1], line)) return WrongCall("--card needs up to 126 hex digits");
    } else if (args[0] == "--bad") {
        if (args.size() != 1) return Usage();
        line = "00 80";
    } else if (!RawLine(args, line)) {
        return WrongCall("not hex bytes (an even number of hex digits, at most 128 bytes, after an optional rc=N)");
    }
    std::string pipe;
    if (!FindPipe(pipe)) return kExitNotTaken;
    return Swipe(pipe, line);
}
