// Logins and desktop switches on the demo machine, measured as a person sees
// them at the terminal. The machine is laid out fresh in a temporary folder
// (scripts/demo.sh --reset, with the build's programs), gets extra users with
// passwords for the first openings, and is booted on a pseudo-terminal of
// 80x25 whose output is read all the time and kept on a small screen model
// (xterm-256color), each cell stamped with the stream offset of the byte that
// wrote it last. A wait looks for a text in cells written since a mark, so
// an old picture never counts for a new one; every wait is bounded.
//
//   BM_LoginToDesktop            the anchor: Enter at the login screen (name
//                                and password typed) until the user's desktop
//                                shows its title row; repeated by "Abmelden"
//                                and a new login of the same user
//   BM_SwitchToAUserWithProfiles the Enter that confirms the password of
//                                another user whose profiles exist, until that
//                                user's desktop shows its title (goal 300 ms)
//   BM_SwitchToAUserOpenedFirst  the same for a user opened for the first time,
//                                whose profiles are made then (goal 1 s)
//
// Each also counts the bytes of the new desktop's whole picture, from its
// erase of the screen until its key row at the bottom has arrived (goal of a
// switch 8 KB: repaint_bytes), all that the terminal received from the Enter
// until then (bytes: the old desktop's last pictures and the handover of the
// terminal included), and the time until then (picture_ms). Only the Enter
// to the title is timed (manual time); the keys that lead there are not.
// The users for the first openings are made before the boot, as many as the
// repetitions (--benchmark_repetitions=N) open. The machine is shut down at
// the end (F10 at the login screen) and its folder removed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "kvtest/machine.h"
#include "kvtest/run.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The goals.
constexpr double kSwitchGoalMs = 300;
constexpr double kFirstOpeningGoalMs = 1000;
constexpr double kRepaintGoalBytes = 8 * 1024;

// The longest a single wait may take before the benchmark gives up.
constexpr auto kLimit = 30s;

// Keys as an xterm sends them with the keypad in application mode (the
// console switches it on).
constexpr std::string_view kEnter = "\r";
constexpr std::string_view kTab = "\t";
constexpr std::string_view kSpace = " ";
constexpr std::string_view kHome = "\x1bOH";
constexpr std::string_view kUp = "\x1bOA";
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kShiftF10 = "\x1b[21;2~";

// What the screens show (UTF-8, as the terminal receives them).
constexpr std::string_view kLoginPasswordLabel = "Paßwort oder Magnetkarte:";
constexpr std::string_view kLoginKeys = "F10=<Systemabschluß>";
constexpr std::string_view kDesktopKeys = "Entf=Löschen";
constexpr std::string_view kLogOff = "Abmelden";
constexpr std::string_view kFirstUserInFolder = "Bn Anna";
constexpr std::string_view kUsersFolder = R"(C:\KORVID\Benutzer)";

std::string TitleOf(const std::string& user) { return " Arbeitsoberfläche_" + user + " "; }

// ---- the screen ----

// The UTF-8 characters of a text, one per cell.
std::vector<std::string> Glyphs(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        out.emplace_back(text.substr(i, len));
        i += len;
    }
    return out;
}

// What an xterm of 80x25 shows, fed with the bytes it receives: the cursor
// moves, erases, line feeds and wraps that the console and curses send; colours
// and modes are passed over. Each cell keeps the offset in the stream of the
// byte that wrote it.
class Screen {
public:
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;

    Screen() {
        for (auto& row : cells_) row.fill(Cell{});
    }

    // bytes: the next part of the stream, whose first byte is at offset `at`.
    void Feed(std::string_view bytes, std::size_t at) {
        std::string data = held_ + std::string(bytes);
        std::size_t base = at - held_.size();
        held_.clear();
        std::size_t n = data.size();
        std::size_t i = 0;
        auto hold = [&] { held_ = data.substr(i); };
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(data[i]);
            std::size_t off = base + i;
            if (c == 0x1B) {
                if (i + 1 >= n) return hold();
                char kind = data[i + 1];
                if (kind == '[') {
                    std::size_t j = i + 2;
                    while (j < n && !(data[j] >= 0x40 && data[j] <= 0x7E)) ++j;
                    if (j >= n) return hold();
                    Csi(std::string_view(data).substr(i + 2, j - i - 2), data[j], off);
                    i = j + 1;
                } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^') {  // strings up to BEL or ST
                    std::size_t j = i + 2;
                    while (j < n && data[j] != '\a' && data[j] != 0x1B) ++j;
                    if (j >= n || (data[j] == 0x1B && j + 1 >= n)) return hold();
                    i = data[j] == '\a' ? j + 1 : j + 2;
                } else if (kind == '(' || kind == ')' || kind == '*' || kind == '+' || kind == '#') {
                    if (i + 2 >= n) return hold();
                    i += 3;
                } else {
                    if (kind == '7') saved_ = {row_, col_};
                    if (kind == '8') std::tie(row_, col_) = saved_, late_ = false;
                    if (kind == 'D') LineFeed(off);
                    if (kind == 'E') col_ = 0, LineFeed(off);
                    if (kind == 'M') row_ = std::max(0, row_ - 1), late_ = false;
                    i += 2;
                }
                continue;
            }
            if (c < 0x20 || c == 0x7F) {
                Control(c, off);
                ++i;
                continue;
            }
            std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
            if (i + len > n) return hold();
            Put(data.substr(i, len), off);
            i += len;
        }
    }

    // Whether a row (or any row, row < 0) shows the text in cells written at
    // or after the offset `since`.
    bool Shows(std::string_view text, std::size_t since, int row = -1) const {
        std::vector<std::string> want = Glyphs(text);
        if (want.empty() || want.size() > kCols) return false;
        for (int r = row < 0 ? 0 : row; r < (row < 0 ? kRows : row + 1); ++r) {
            for (std::size_t c = 0; c + want.size() <= kCols; ++c) {
                bool match = true;
                for (std::size_t k = 0; match && k < want.size(); ++k) {
                    const Cell& cell = cells_[static_cast<std::size_t>(r)][c + k];
                    match = cell.glyph == want[k] && cell.stamp >= since;
                }
                if (match) return true;
            }
        }
        return false;
    }

    // The offset of the last erase of the whole screen (0: none yet).
    std::size_t LastClear() const { return lastClear_; }

    std::string Dump() const {
        std::string out;
        for (const auto& row : cells_) {
            std::string line;
            for (const Cell& cell : row) line += cell.glyph;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        return out;
    }

private:
    struct Cell {
        std::string glyph = " ";
        std::size_t stamp = 0;
    };

    Cell& At(int r, int c) { return cells_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; }

    void Erase(int r, int from, int to, std::size_t off) {  // columns [from, to)
        for (int c = std::max(0, from); c < std::min(kCols, to); ++c) At(r, c) = Cell{" ", off};
    }

    void LineFeed(std::size_t off) {
        late_ = false;
        if (row_ < kRows - 1) {
            ++row_;
            return;
        }
        std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
        Erase(kRows - 1, 0, kCols, off);
    }

    void Put(std::string glyph, std::size_t off) {
        if (late_) {  // the wrap an xterm holds back at the last column
            col_ = 0;
            LineFeed(off);
        }
        At(row_, col_) = Cell{std::move(glyph), off};
        if (col_ == kCols - 1) {
            late_ = true;
        } else {
            ++col_;
        }
    }

    void Control(unsigned char c, std::size_t off) {
        switch (c) {
        case '\r': col_ = 0, late_ = false; break;
        case '\n':
        case '\v':
        case '\f': LineFeed(off); break;
        case '\b': col_ = std::max(0, col_ - 1), late_ = false; break;
        case '\t': col_ = std::min(kCols - 1, (col_ / 8 + 1) * 8), late_ = false; break;
        default: break;  // BEL, SI, SO and the rest show nothing
        }
    }

    void Csi(std::string_view body, char final, std::size_t off) {
        if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) return;  // modes and reports
        std::vector<int> p;
        std::string number;
        for (char ch : std::string(body) + ";") {
            if (ch == ';' || ch == ':') {
                p.push_back(number.empty() ? -1 : std::atoi(number.c_str()));
                number.clear();
            } else if (ch >= '0' && ch <= '9') {
                number += ch;
            }
        }
        auto arg = [&](std::size_t k, int def) { return k < p.size() && p[k] > 0 ? p[k] : def; };
        auto raw = [&](std::size_t k) { return k < p.size() && p[k] >= 0 ? p[k] : 0; };
        auto clampRow = [](int r) { return std::clamp(r, 0, kRows - 1); };
        auto clampCol = [](int c) { return std::clamp(c, 0, kCols - 1); };
        switch (final) {
        case 'H':
        case 'f': row_ = clampRow(arg(0, 1) - 1), col_ = clampCol(arg(1, 1) - 1); break;
        case 'A': row_ = clampRow(row_ - arg(0, 1)); break;
        case 'B': row_ = clampRow(row_ + arg(0, 1)); break;
        case 'C': col_ = clampCol(col_ + arg(0, 1)); break;
        case 'D': col_ = clampCol(col_ - arg(0, 1)); break;
        case 'E': row_ = clampRow(row_ + arg(0, 1)), col_ = 0; break;
        case 'F': row_ = clampRow(row_ - arg(0, 1)), col_ = 0; break;
        case 'G':
        case '`': col_ = clampCol(arg(0, 1) - 1); break;
        case 'd': row_ = clampRow(arg(0, 1) - 1); break;
        case 'J':
            switch (raw(0)) {
            case 0:
                Erase(row_, col_, kCols, off);
                for (int r = row_ + 1; r < kRows; ++r) Erase(r, 0, kCols, off);
                break;
            case 1:
                for (int r = 0; r < row_; ++r) Erase(r, 0, kCols, off);
                Erase(row_, 0, col_ + 1, off);
                break;
            default:
                for (int r = 0; r < kRows; ++r) Erase(r, 0, kCols, off);
                lastClear_ = off;
                break;
            }
            break;
        case 'K':
            switch (raw(0)) {
            case 0: Erase(row_, col_, kCols, off); break;
            case 1: Erase(row_, 0, col_ + 1, off); break;
            default: Erase(row_, 0, kCols, off); break;
            }
            break;
        case 'X': Erase(row_, col_, col_ + arg(0, 1), off); break;
        case '@': {
            auto& row = cells_[static_cast<std::size_t>(row_)];
            int k = std::min(arg(0, 1), kCols - col_);
            std::move_backward(row.begin() + col_, row.end() - k, row.end());
            Erase(row_, col_, col_ + k, off);
            break;
        }
        case 'P': {
            auto& row = cells_[static_cast<std::size_t>(row_)];
            int k = std::min(arg(0, 1), kCols - col_);
            std::move(row.begin() + col_ + k, row.end(), row.begin() + col_);
            Erase(row_, kCols - k, kCols, off);
            break;
        }
        default: return;  // colours (m), scroll regions, reports: no cell changes
        }
        late_ = false;
    }

    std::array<std::array<Cell, kCols>, kRows> cells_;
    int row_ = 0;
    int col_ = 0;
    bool late_ = false;
    std::pair<int, int> saved_{0, 0};
    std::size_t lastClear_ = 0;
    std::string held_;  // an escape sequence or character cut at the end of a read
};

// ---- a program on a pseudo-terminal ----

// Where a wait was met: when the read that completed it came, and the offset
// in the stream after it.
struct Hit {
    Clock::time_point at;
    std::size_t offset = 0;
};

// A program on a pseudo-terminal of 80x25. A thread reads its output all the
// time and keeps each read with the time it came; the benchmark's thread
// feeds them to its screen, read by read, when it waits.
class Terminal {
public:
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (pidfd_ >= 0) close(pidfd_);
    }

    bool Start(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& errLog) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        winsize ws{};
        ws.ws_row = Screen::kRows;
        ws.ws_col = Screen::kCols;
        ioctl(master_, TIOCSWINSZ, &ws);
        std::string slave = ptsname(master_);

        int rc = kvtest::SpawnOnTerminal(path, args, env, slave, errLog, pid_);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        reader_ = std::thread([this] { Read(); });
        return pidfd_ >= 0;
    }

    bool Type(std::string_view bytes) const {
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // The offset in the stream of the next byte the program sends.
    std::size_t Mark() {
        std::lock_guard lock(mutex_);
        return total_;
    }

    const Screen& Shown() const { return screen_; }

    // Feeds the reads to the screen until done(screen) holds after one of
    // them (or holds already), the program's output has ended, or the limit.
    std::optional<Hit> Wait(const std::function<bool(const Screen&)>& done, std::chrono::seconds limit = kLimit) {
        auto deadline = Clock::now() + limit;
        if (done(screen_)) return Hit{lastAt_, fed_};
        std::unique_lock lock(mutex_);
        for (;;) {
            while (next_ < chunks_.size()) {
                const Chunk& chunk = chunks_[next_++];
                std::string bytes = chunk.bytes;
                Clock::time_point at = chunk.at;
                lock.unlock();
                screen_.Feed(bytes, fed_);
                fed_ += bytes.size();
                lastAt_ = at;
                bool fDone = done(screen_);
                lock.lock();
                if (fDone) return Hit{at, fed_};
            }
            if (ended_) return std::nullopt;
            if (!changed_.wait_until(lock, deadline, [&] { return next_ < chunks_.size() || ended_; }))
                return std::nullopt;
        }
    }

    // Waits until the program has ended; its wait status, or nullopt.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return std::nullopt;
        pollfd fd{pidfd_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }

    void Signal(int sig) const {
        if (pid_ > 0 && pidfd_ >= 0) syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
    }

private:
    struct Chunk {
        std::string bytes;
        Clock::time_point at;
    };

    void Read() {
        char buf[8192];
        for (;;) {
            ssize_t n = read(master_, buf, sizeof buf);
            Clock::time_point at = Clock::now();
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {  // EIO: nobody holds the terminal any more
                ended_ = true;
                changed_.notify_all();
                return;
            }
            chunks_.push_back(Chunk{std::string(buf, static_cast<std::size_t>(n)), at});
            total_ += static_cast<std::size_t>(n);
            changed_.notify_all();
        }
    }

    int master_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Chunk> chunks_;  // guarded by mutex_
    std::size_t total_ = 0;      // guarded by mutex_
    bool ended_ = false;         // guarded by mutex_
    std::size_t next_ = 0;       // the first read not fed yet
    std::size_t fed_ = 0;        // the stream offset after what was fed
    Clock::time_point lastAt_{};
    Screen screen_;
};

// ---- host programs ----

// The environment of this process without the named variables, with others added.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
    std::vector<std::string> env;
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.compare(0, name.size() + 1, name + "=") == 0;
    };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool skip = false;
        for (const auto& name : drop) skip = skip || named(entry, name);
        for (const auto& a : add) skip = skip || named(entry, a.substr(0, a.find('=')));
        if (!skip) env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

// Runs a program with the arguments and environment given (no shell between),
// the text on its standard input, its output into the log; its exit status,
// or -1.
int RunProgram(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input, const std::string& log) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = kvtest::Spawn(path, args, env, &actions, nullptr, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc == 0 && !input.empty()) {
        [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
    }
    close(in[1]);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// ---- the machine ----

// A user as the users folder finds it: from its first object (Home), its
// first letter typed `presses` times (the folder moves to the next object
// beginning with it, in the order of the titles).
struct User {
    std::string name;
    std::string password;
    char letter;
    int presses = 1;
};

// The users the demo has: no other object of the folder begins with A or K.
const User kAnna{"Anna", "geheim", 'A'};
const User kKarla{"Karla", "4711", 'K'};
// The users made for the first openings: a name of this list (no two with
// the same first letter, none with one of the demo's users) and a number,
// "Carl01", "Dora01", ..., "Carl02", ...
constexpr const char* kFreshNames[] = {"Carl",  "Dora",  "Emil",  "Frieda", "Hanna", "Ida",   "Jonas", "Lotte",
                                       "Moritz", "Nora", "Otto",  "Paula",  "Quirin", "Rosa", "Sven",  "Tilda",
                                       "Uwe",   "Vera",  "Wim",   "Xaver",  "Yvonne", "Zora"};
constexpr std::size_t kFreshNameCount = sizeof kFreshNames / sizeof kFreshNames[0];
// The first openings of one run of the benchmark; the machine gets as many
// users as all the repetitions take.
constexpr int kFirstOpenings = 5;
int gRepetitions = 1;

User FreshUser(std::size_t index) {
    const char* base = kFreshNames[index % kFreshNameCount];
    int number = static_cast<int>(index / kFreshNameCount) + 1;
    std::string name = base + std::string(number < 10 ? "0" : "") + std::to_string(number);
    return User{name, "pw" + name.substr(0, 3) + "7", base[0], number};
}

// One time and one byte count of a login or switch.
struct Measure {
    double titleSeconds = 0;    // Enter until the title row
    double pictureSeconds = 0;  // Enter until the key row at the bottom
    double bytes = 0;           // bytes received from the Enter until the key row
    double pictureBytes = 0;    // of those, the desktop's own picture: from its erase of the screen
};

// The demo machine, laid out, booted and driven by its terminal. Every step
// returns false with the reason in Error() when a wait ran out; the machine
// is then left as it is and the following benchmarks are skipped.
class Machine {
public:
    ~Machine() { Shutdown(); }

    bool Boot() {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/switchbench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) return Fail("no temporary folder");
        root_ = name.data();
        std::error_code ec;
        fs::create_directories(root_ + "/build", ec);
        fs::create_directory_symlink(kvtest::BinDir(), root_ + "/build/bin", ec);
        if (ec) return Fail("no link to the build's programs: " + ec.message());
        run_ = root_ + "/run";
        if (mkdir(run_.c_str(), 0700) != 0) return Fail("no runtime folder");
        machine_ = root_ + "/build/demo-machine";
        log_ = root_ + "/setup.log";

        // The machine as make demo-reset lays it out.
        std::vector<std::string> hostEnv =
            Environment({"OS2_MACHINE", "OS2_DRIVES", "OS2_BOOTDRIVE", "KV_CARD_PIPE"}, {"XDG_RUNTIME_DIR=" + run_});
        int rc = RunProgram("/bin/bash", {kvtest::SourceDir() + "/scripts/demo.sh", "--reset", root_ + "/build"},
                            hostEnv, "", log_);
        if (rc != 0 || !fs::exists(machine_ + "/C/KORVID/Benutzer/Karla"))
            return Fail("scripts/demo.sh --reset failed:\n" + kvtest::ReadHostFile(log_));

        // The users for the first openings, made as the demo makes its users:
        // objtool with the environment of the machine's CONFIG.SYS.
        std::vector<std::string> setupEnv = MachineEnvironment(hostEnv);
        std::size_t count = static_cast<std::size_t>(kFirstOpenings * std::max(1, gRepetitions));
        for (std::size_t i = 0; i < count; ++i) {
            User u = FreshUser(i);
            rc = RunProgram(kvtest::BinDir() + "/objtool",
                            {"user", std::string(kUsersFolder), u.name, "--password-stdin"}, setupEnv,
                            u.password + "\n", log_);
            if (rc != 0) return Fail("objtool user " + u.name + " failed:\n" + kvtest::ReadHostFile(log_));
            fresh_.push_back(u);
        }

        // The boot, on a terminal of its own.
        std::vector<std::string> bootEnv =
            Environment({"OS2_MACHINE", "OS2_DRIVES", "OS2_BOOTDRIVE", "KV_CARD_PIPE", "LC_ALL", "LINES", "COLUMNS"},
                        {"XDG_RUNTIME_DIR=" + run_, "TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
        if (!terminal_.Start(kvtest::BinDir() + "/boot", {"--stop-delay=0", machine_}, bootEnv, root_ + "/boot.err"))
            return Fail("boot did not start");
        booted_ = true;
        if (!WaitFor({{kLoginPasswordLabel, -1}, {kLoginKeys, -1}}, 0, "the login screen after the boot")) return false;
        atLogin_ = true;
        return true;
    }

    // The machine shut down at the login screen with F10 (after "Abmelden"
    // from a desktop), else stopped with SIGTERM; the folder removed.
    void Shutdown() {
        if (booted_) {
            bool fClean = error_.empty();
            if (fClean && !atLogin_) fClean = LogOff();
            if (fClean) fClean = terminal_.Type(kF10);
            std::optional<int> status = terminal_.WaitExit(fClean ? kLimit : 0s);
            if (!status) {
                if (fClean) std::fprintf(stderr, "switch_bench: the machine did not shut down; it is stopped\n");
                terminal_.Signal(SIGTERM);
                status = terminal_.WaitExit(kLimit);
            }
            if (!status) {
                terminal_.Signal(SIGKILL);
                status = terminal_.WaitExit(kLimit);
            }
            if (fClean && status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
                std::fprintf(stderr, "switch_bench: boot ended with status %d\n", *status);
            booted_ = false;
        }
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
            root_.clear();
        }
    }

    const std::string& Error() const { return error_; }
    bool Broken() const { return !error_.empty(); }
    bool AtLogin() const { return atLogin_; }
    const std::string& Current() const { return current_; }
    bool Ready(const std::string& name) const { return ready_.count(name) != 0; }

    // At the login screen: the user's name (unless the screen kept it from the
    // last login) and password typed, then the Enter that is measured.
    std::optional<Measure> LogIn(const User& u) {
        std::size_t mark = terminal_.Mark();
        if (keptName_ != u.name) {
            if (!keptName_.empty()) {
                Fail("the login screen keeps the name " + keptName_ + "; only that user logs in again");
                return std::nullopt;
            }
            if (!terminal_.Type(u.name) || !terminal_.Type(kTab)) return Lost();
        }
        if (!TypePassword(u, mark)) return std::nullopt;
        std::optional<Measure> m = Confirm(u);
        if (!m) return std::nullopt;
        keptName_ = u.name;
        atLogin_ = false;
        return m;
    }

    // On a desktop: its menu's last entry, "Abmelden", then the login screen.
    bool LogOff() {
        std::size_t mark = terminal_.Mark();
        if (!terminal_.Type(kSpace) || !terminal_.Type(kShiftF10)) return Lost().has_value();
        if (!WaitFor({{kLogOff, -1}}, mark, "the desktop's menu")) return false;
        mark = terminal_.Mark();
        if (!terminal_.Type(kUp) || !terminal_.Type(kEnter)) return Lost().has_value();
        if (!WaitFor({{kLoginPasswordLabel, -1}, {kLoginKeys, -1}}, mark, "the login screen after Abmelden"))
            return false;
        atLogin_ = true;
        current_.clear();
        return true;
    }

    // On a desktop: the users folder opened (its shadow is the desktop's only
    // object beginning with B), the user selected and opened, the password
    // typed, then the Enter that is measured.
    std::optional<Measure> SwitchTo(const User& u) {
        std::size_t mark = terminal_.Mark();
        if (!terminal_.Type("B") || !terminal_.Type(kEnter)) return Lost();
        if (!WaitFor({{kFirstUserInFolder, -1}}, mark, "the users folder")) return std::nullopt;
        mark = terminal_.Mark();
        if (!terminal_.Type(kHome) || !terminal_.Type(std::string(static_cast<std::size_t>(u.presses), u.letter)) ||
            !terminal_.Type(kEnter))
            return Lost();
        if (!WaitFor({{kLoginPasswordLabel, -1}}, mark, "the password dialog of " + u.name)) return std::nullopt;
        if (!TypePassword(u, terminal_.Mark())) return std::nullopt;
        return Confirm(u);
    }

    // The next user that has never been opened, or nullptr.
    const User* NextFresh() { return nextFresh_ < fresh_.size() ? &fresh_[nextFresh_++] : nullptr; }

    bool Fail(const std::string& why) {
        if (error_.empty()) {
            error_ = why;
            std::fprintf(stderr, "switch_bench: %s\n", why.c_str());
            if (booted_) {
                std::fprintf(stderr, "the screen:\n%s", terminal_.Shown().Dump().c_str());
                std::fprintf(stderr, "boot's errors:\n%s\n", kvtest::ReadHostFile(root_ + "/boot.err").c_str());
            }
        }
        return false;
    }

private:
    struct Text {
        std::string_view text;
        int row;  // -1: any row
    };

    bool WaitFor(const std::vector<Text>& texts, std::size_t since, const std::string& what) {
        auto hit = terminal_.Wait([&](const Screen& s) {
            return std::all_of(texts.begin(), texts.end(),
                               [&](const Text& t) { return s.Shows(t.text, since, t.row); });
        });
        return hit ? true : Fail("no " + what + " within " + std::to_string(kLimit.count()) + " s");
    }

    std::optional<Measure> Lost() {
        Fail("the terminal takes no keys");
        return std::nullopt;
    }

    // The password typed into the field that has the focus; its stars shown.
    bool TypePassword(const User& u, std::size_t mark) {
        if (!terminal_.Type(u.password)) return Lost().has_value();
        std::string stars(u.password.size(), '*');
        return WaitFor({{stars, -1}}, mark, "password field with " + stars);
    }

    // The Enter, and the user's desktop: its title row, then its key row.
    std::optional<Measure> Confirm(const User& u) {
        std::size_t mark = terminal_.Mark();
        std::string title = TitleOf(u.name);
        Clock::time_point start = Clock::now();
        if (!terminal_.Type(kEnter)) return Lost();
        auto title_hit = terminal_.Wait([&](const Screen& s) { return s.Shows(title, mark, 0); });
        if (!title_hit) {
            Fail("no desktop of " + u.name + " within " + std::to_string(kLimit.count()) + " s");
            return std::nullopt;
        }
        // The new desktop's picture begins where it last erased the screen
        // before its title (the back end erases once more in the colour of
        // the picture's most common blank).
        std::size_t pictureFrom = std::max(mark, terminal_.Shown().LastClear());
        auto keys_hit = terminal_.Wait([&](const Screen& s) {
            return s.Shows(title, mark, 0) && s.Shows(kDesktopKeys, mark, Screen::kRows - 1);
        });
        if (!keys_hit) {
            Fail("the desktop of " + u.name + " lacks its key row after " + std::to_string(kLimit.count()) + " s");
            return std::nullopt;
        }
        current_ = u.name;
        ready_.insert(u.name);
        Measure m;
        m.titleSeconds = std::chrono::duration<double>(title_hit->at - start).count();
        m.pictureSeconds = std::chrono::duration<double>(keys_hit->at - start).count();
        m.bytes = static_cast<double>(keys_hit->offset - mark);
        m.pictureBytes = static_cast<double>(keys_hit->offset - pictureFrom);
        return m;
    }

    // What demo.sh's on_machine gives the tools: the SET lines and LIBPATH of
    // the machine's CONFIG.SYS over this environment, and the machine's drive.
    std::vector<std::string> MachineEnvironment(const std::vector<std::string>& hostEnv) {
        std::vector<std::string> add;
        std::istringstream config(kvtest::ReadHostFile(machine_ + "/C/CONFIG.SYS"));
        for (std::string line; std::getline(config, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string head = line.substr(0, 4);
            for (char& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (head == "SET " && line.find('=') != std::string::npos)
                add.push_back(line.substr(4));
            else if (line.compare(0, 8, "LIBPATH=") == 0)
                add.push_back("OS2_LIBPATH=" + line.substr(8));
        }
        add.push_back("OS2_DRIVES=C=" + machine_ + "/C");
        add.push_back("OS2_BOOTDRIVE=C");
        add.push_back("OS2_MACHINE=switchbench-setup-" + std::to_string(getpid()));
        std::vector<std::string> env;
        for (const auto& e : hostEnv) {
            bool replaced = false;
            for (const auto& a : add) replaced = replaced || e.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
            if (!replaced) env.push_back(e);
        }
        env.insert(env.end(), add.begin(), add.end());
        return env;
    }

    Terminal terminal_;
    std::string root_, run_, machine_, log_;
    std::string error_;
    bool booted_ = false;
    bool atLogin_ = false;
    std::string keptName_;  // the name the login screen shows from the last login
    std::string current_;   // the user whose desktop is shown
    std::set<std::string> ready_;  // the users whose profiles exist (opened once)
    std::vector<User> fresh_;
    std::size_t nextFresh_ = 0;
};

std::unique_ptr<Machine> gMachine;

// The machine, booted at the first use; nullptr (and the benchmark skipped)
// when it could not be booted or an earlier step left it broken.
Machine* TheMachine(benchmark::State& state) {
    if (!gMachine) {
        gMachine = std::make_unique<Machine>();
        gMachine->Boot();
    }
    if (gMachine->Broken()) {
        state.SkipWithError(("the machine: " + gMachine->Error()).c_str());
        return nullptr;
    }
    return gMachine.get();
}

// The figures of a benchmark's iterations, reported as counters.
struct Figures {
    std::vector<double> title, picture, bytes, pictureBytes;
    void Add(const Measure& m) {
        title.push_back(m.titleSeconds * 1e3);
        picture.push_back(m.pictureSeconds * 1e3);
        bytes.push_back(m.bytes);
        pictureBytes.push_back(m.pictureBytes);
    }
    static double Most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    static double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        std::size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    }
    void Report(benchmark::State& state, double goalMs, double goalBytes) const {
        state.counters["ms_median"] = Median(title);
        state.counters["ms_most"] = Most(title);
        state.counters["picture_ms_median"] = Median(picture);
        state.counters["bytes_median"] = Median(bytes);
        state.counters["bytes_most"] = Most(bytes);
        state.counters["repaint_bytes_median"] = Median(pictureBytes);
        state.counters["repaint_bytes_least"] = Least(pictureBytes);
        state.counters["repaint_bytes_most"] = Most(pictureBytes);
        if (goalMs > 0) state.counters["goal_ms"] = goalMs;
        if (goalBytes > 0) state.counters["goal_bytes"] = goalBytes;
    }
};

// Brings the machine to a desktop (Anna logs in) when it is at the login screen.
bool OnADesktop(Machine& m) { return !m.AtLogin() || m.LogIn(kAnna).has_value(); }

void BM_LoginToDesktop(benchmark::State& state) {
    Machine* m = TheMachine(state);
    if (!m) return;
    // Anna's profiles are made at her first login: that one is not counted.
    if (!m->Ready(kAnna.name) && !OnADesktop(*m)) return state.SkipWithError(m->Error().c_str());
    Figures figures;
    for (auto _ : state) {
        if (!m->AtLogin() && !m->LogOff()) return state.SkipWithError(m->Error().c_str());
        std::optional<Measure> got = m->LogIn(kAnna);
        if (!got) return state.SkipWithError(m->Error().c_str());
        state.SetIterationTime(got->titleSeconds);
        figures.Add(*got);
    }
    figures.Report(state, 0, 0);
}
BENCHMARK(BM_LoginToDesktop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SwitchToAUserWithProfiles(benchmark::State& state) {
    Machine* m = TheMachine(state);
    if (!m) return;
    if (!OnADesktop(*m)) return state.SkipWithError(m->Error().c_str());
    // Both users have their profiles before the first switch that counts.
    for (const User* u : {&kAnna, &kKarla})
        if (!m->Ready(u->name) && !m->SwitchTo(*u)) return state.SkipWithError(m->Error().c_str());
    Figures figures;
    for (auto _ : state) {
        const User& to = m->Current() == kKarla.name ? kAnna : kKarla;
        std::optional<Measure> got = m->SwitchTo(to);
        if (!got) return state.SkipWithError(m->Error().c_str());
        state.SetIterationTime(got->titleSeconds);
        figures.Add(*got);
    }
    figures.Report(state, kSwitchGoalMs, kRepaintGoalBytes);
}
BENCHMARK(BM_SwitchToAUserWithProfiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SwitchToAUserOpenedFirst(benchmark::State& state) {
    Machine* m = TheMachine(state);
    if (!m) return;
    if (!OnADesktop(*m)) return state.SkipWithError(m->Error().c_str());
    Figures figures;
    for (auto _ : state) {
        const User* to = m->NextFresh();
        if (!to)
            return state.SkipWithError("no user left that was never opened: the machine has the users of the "
                                       "repetitions given with --benchmark_repetitions=N");
        std::optional<Measure> got = m->SwitchTo(*to);
        if (!got) return state.SkipWithError(m->Error().c_str());
        state.SetIterationTime(got->titleSeconds);
        figures.Add(*got);
    }
    figures.Report(state, kFirstOpeningGoalMs, kRepaintGoalBytes);
}
BENCHMARK(BM_SwitchToAUserOpenedFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kFirstOpenings);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a tool that ends before it has read its input
    // The users for the first openings are made before the boot: as many as
    // the repetitions will open.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        constexpr std::string_view kFlag = "--benchmark_repetitions=";
        if (a.substr(0, kFlag.size()) == kFlag) gRepetitions = std::max(1, std::atoi(argv[i] + kFlag.size()));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    gMachine.reset();  // shut down, folder removed
    benchmark::Shutdown();
    return 0;
}
