// A whole installation of the system from the packed installation source,
// headless, as the demo machine is made (scripts/demo.sh): ZELLSETUP.EXE on
// drive A: of a machine with the platform's parts only, run on the demo's
// script of input (scripts/install.script: with Avelin, DLL to C:\OS2\DLL,
// help to C:\OS2\HELP, programs to C:\KORVID, the changes to CONFIG.SYS
// confirmed). Goal: 2 s (median).
//
// Each iteration gets a machine of its own, laid out before the clock runs
// as demo.sh lays it out: demo/C, the platform's programs in C:\OS2, the
// profiles made with MAKEINI from INI.RC and INISYS.RC, the installation
// source (the build's dist/packed) as drive A:; the objects the installer
// needs of the desktop (<WP_DESKTOP>, <WP_TEMPS>, <WP_START>) are made with
// objtool, with the environment of the machine's CONFIG.SYS, instead of a
// first boot. Timed (manual time): from the start of ZELLSETUP.EXE
// (posix_spawn, no shell) until it has exited. Its log must then hold
// "Installation von Korvid ist abgeschlossen!" and no "error:" line, else
// the benchmark is skipped with the log. The counter unpacked_bytes is what
// the seven files have at their places after the installation.
//
//   install_bench [--trace=FILE [--trace-channels=exec,pm]] [benchmark flags]
//
// --trace runs each installation with OS2_TRACE on those channels into a
// pipe that the benchmark reads; every line goes to FILE behind the time in
// milliseconds since the start of ZELLSETUP.EXE at which it arrived. (The
// trace costs time of its own: measure without it.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvtest/machine.h"
#include "kvtest/run.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kInstallGoalMs = 2000;
// The longest an installation may take before it is ended (the script gives
// up a wait after 20 s).
constexpr auto kLimit = 60s;

constexpr std::string_view kDone = "Installation von Korvid ist abgeschlossen!";

// The seven files where the script puts them (host paths below the machine).
constexpr const char* kInstalledFiles[] = {"C/OS2/DLL/KORVID.DLL", "C/OS2/DLL/KORVIDF.DLL", "C/OS2/HELP/KORVID.HLP",
                                           "C/KORVID/KORVID.INF",  "C/KORVID/MARLO.EXE",     "C/KORVID/README.CMD",
                                           "C/KORVID/AVELIN.EXE"};

// The platform's own programs in C:\OS2, as demo.sh installs them.
struct Program {
    const char* built;
    const char* onMachine;
};
constexpr Program kPlatform[] = {{"pmshell", "C/OS2/PMSHELL.EXE"},   {"cmd", "C/OS2/CMD.EXE"},
                                 {"view", "C/OS2/VIEW.EXE"},         {"unpack", "C/OS2/UNPACK.EXE"},
                                 {"makeini", "C/OS2/MAKEINI.EXE"},   {"memview", "C/OS2/MEMVIEW.EXE"},
                                 {"printf32", "C/OS2/PRINTF32.EXE"}, {"MAGCALLS.DLL", "C/OS2/DLL/MAGCALLS.DLL"}};

std::string gTraceFile;                 // --trace
std::string gTraceChannels = "exec,pm";  // --trace-channels


bool HasLine(const std::string& text, std::string_view head) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, head.size(), head) == 0) return true;
    return false;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// ---- host programs ----

// A child started with posix_spawn: the argument vector and environment as
// given (no shell), standard input from /dev/null, standard output and
// error appended to a log.
class Child {
public:
    ~Child() {
        if (pid_ > 0) {
            Signal(SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pidfd_ >= 0) close(pidfd_);
    }

    bool Start(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = kvtest::Spawn(path, args, env, &actions, nullptr, pid_);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        return true;
    }

    // The wait status once the child has exited, or nullopt after the limit
    // (the child still runs).
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        return status;
    }

    void Signal(int sig) const {
        if (pid_ <= 0) return;
        if (pidfd_ >= 0)
            syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
        else
            kill(pid_, sig);
    }

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// Runs a program to its end; its exit code, or -1.
int Run(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& log) {
    Child child;
    if (!child.Start(path, args, env, log)) return -1;
    std::optional<int> status = child.WaitExit(kLimit);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// ---- the trace pipe ----

// A named pipe that the installer's processes send their trace lines to; a
// thread reads it and writes each line to the trace file behind the time of
// its arrival since Begin().
class TracePipe {
public:
    ~TracePipe() { Close(); }

    bool Open(const std::string& fifo, const std::string& file) {
        if (mkfifo(fifo.c_str(), 0600) != 0) return false;
        fifo_ = fifo;
        fd_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // read and write: no end while no sender has it open
        out_ = std::fopen(file.c_str(), "w");
        if (fd_ < 0 || !out_) return false;
        if (pipe2(stop_, O_CLOEXEC) != 0) return false;
        reader_ = std::thread([this] { Read(); });
        return true;
    }

    void Begin(int iteration) {
        std::lock_guard lock(mutex_);
        start_ = Clock::now();
        std::fprintf(out_, "== installation %d\n", iteration);
    }

    // Takes what was sent until now (the installer has ended).
    void Drain() {
        std::lock_guard lock(mutex_);
        ReadAvailable();
        std::fflush(out_);
    }

    void Close() {
        if (reader_.joinable()) {
            char c = 0;
            [[maybe_unused]] ssize_t n = write(stop_[1], &c, 1);
            reader_.join();
        }
        for (int& fd : stop_)
            if (fd >= 0) close(fd), fd = -1;
        if (fd_ >= 0) close(fd_), fd_ = -1;
        if (out_) std::fclose(out_), out_ = nullptr;
        if (!fifo_.empty()) unlink(fifo_.c_str()), fifo_.clear();
    }

    const std::string& Fifo() const { return fifo_; }

private:
    void Read() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            std::lock_guard lock(mutex_);
            ReadAvailable();
        }
    }

    // Under mutex_: every byte the pipe holds now, written line by line.
    void ReadAvailable() {
        for (;;) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 0) != 1) return;
            char buf[8192];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return;
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
            held_.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = held_.find('\n')) != std::string::npos; held_.erase(0, nl + 1))
                std::fprintf(out_, "%9.3f %s\n", ms, held_.substr(0, nl).c_str());
        }
    }

    std::string fifo_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::FILE* out_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    Clock::time_point start_ = Clock::now();  // guarded by mutex_
    std::string held_;                        // a line not ended yet
};

// ---- the machine ----

// The build's programs, the source tree and a temporary folder for the
// machines of one run of the program.
class Bench {
public:
    ~Bench() {
        trace_.Close();
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
    }

    // The temporary folder and the private folder of running machines;
    // the error, or an empty text.
    std::string Prepare() {
        bin_ = kvtest::BinDir();
        src_ = kvtest::SourceDir();
        std::error_code ec;
        dist_ = (fs::canonical(bin_ + "/..", ec) / "dist" / "packed").string();
        if (ec || !fs::exists(dist_ + "/KORVID") || !fs::exists(dist_ + "/ZELLSETUP.EXE"))
            return "the installation source " + dist_ + " is missing (target korvid_dist)";
        for (const Program& p : kPlatform)
            if (!fs::exists(bin_ + "/" + p.built)) return std::string(p.built) + " is not built";
        for (const char* tool : {"makeini", "objtool"})
            if (!fs::exists(bin_ + "/" + tool)) return std::string(tool) + " is not built";
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/installbench-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) return "no temporary folder";
        root_ = name.data();
        run_ = root_ + "/run";
        if (mkdir(run_.c_str(), 0700) != 0) return "no folder for the running machines";
        if (!gTraceFile.empty() && !trace_.Open(root_ + "/trace.fifo", gTraceFile))
            return "no trace pipe to " + gTraceFile;
        return {};
    }

    // A machine as demo.sh lays it out before the installation, with the
    // desktop's objects made by objtool; its folder, or nullopt with the
    // reason in `why`.
    std::optional<std::string> LayOut(int number, std::string& why) {
        std::string m = root_ + "/m" + std::to_string(number);
        machineName_ = "installbench-" + std::to_string(getpid()) + "-" + std::to_string(number);
        std::error_code ec;
        fs::create_directories(m, ec);
        fs::copy(src_ + "/demo/C", m + "/C", fs::copy_options::recursive, ec);
        if (ec) return Fail(why, "demo/C not copied: " + ec.message());
        fs::create_directories(m + "/C/OS2/DLL", ec);
        fs::create_directories(m + "/C/OS2/HELP", ec);
        for (const Program& p : kPlatform) {
            fs::copy_file(bin_ + "/" + p.built, m + "/" + p.onMachine, ec);
            if (ec) return Fail(why, std::string(p.built) + " not installed: " + ec.message());
        }
        fs::copy(dist_, m + "/A", fs::copy_options::recursive, ec);
        if (ec) return Fail(why, "the installation source not copied: " + ec.message());

        env_ = MachineEnvironment(m);
        std::string log = m + ".setup.log";
        for (auto [prf, rc] : {std::pair{"OS2.INI", "INI.RC"}, std::pair{"OS2SYS.INI", "INISYS.RC"}})
            if (Run(bin_ + "/makeini", {std::string("C:\\OS2\\") + prf, std::string("C:\\OS2\\") + rc}, env_, log) != 0)
                return Fail(why, std::string("makeini ") + prf + " failed:\n" + kvtest::ReadHostFile(log));
        // The desktop's objects that the installer uses, as the desktop makes
        // them at its first start (INI.RC's PM_InstallObject lines).
        const std::vector<std::vector<std::string>> objects = {
            {"WPDesktop", "Arbeitsoberfläche", "C:\\", "OBJECTID=<WP_DESKTOP>"},
            {"WPStartup", "Systemstart", "<WP_DESKTOP>", "OBJECTID=<WP_START>"},
            {"WPTemplates", "Schablonen", "<WP_DESKTOP>", "OBJECTID=<WP_TEMPS>"},
        };
        for (const auto& o : objects) {
            std::vector<std::string> args{"create"};
            args.insert(args.end(), o.begin(), o.end());
            if (Run(bin_ + "/objtool", args, env_, log) != 0)
                return Fail(why, "objtool create " + o[0] + " failed:\n" + kvtest::ReadHostFile(log));
        }
        fs::copy_file(src_ + "/scripts/install.script", m + ".install.script", ec);
        if (ec) return Fail(why, "scripts/install.script not copied: " + ec.message());
        return m;
    }

    // The installation on the machine: its time in seconds, or nullopt with
    // the reason in `why`.
    std::optional<double> Install(const std::string& m, int number, std::string& why) {
        std::string log = m + ".install.log", out = m + ".install.out";
        std::vector<std::string> env = env_;
        env.push_back("OS2_PM_SCRIPT=" + m + ".install.script");
        env.push_back("OS2_PM_SCRIPT_LOG=" + log);
        if (!trace_.Fifo().empty()) {
            env.push_back("OS2_TRACE=" + gTraceChannels);
            env.push_back("OS2_TRACE_TO=" + trace_.Fifo());
            trace_.Begin(number);
        }
        Child setup;
        Clock::time_point start = Clock::now();
        if (!setup.Start(m + "/A/ZELLSETUP.EXE", {}, env, out)) {
            why = "ZELLSETUP.EXE did not start";
            return std::nullopt;
        }
        std::optional<int> status = setup.WaitExit(kLimit);
        Clock::time_point end = Clock::now();
        if (!trace_.Fifo().empty()) trace_.Drain();
        if (!status) {
            setup.Signal(SIGKILL);
            setup.WaitExit(kLimit);
            why = "ZELLSETUP.EXE did not end within " + std::to_string(kLimit.count()) + " s";
        }
        std::string text = kvtest::ReadHostFile(log);
        if (why.empty() && (text.find(kDone) == std::string::npos || HasLine(text, "error:")))
            why = "the installation did not finish";
        if (!why.empty()) {
            why += "; its log:\n" + text + "its output:\n" + kvtest::ReadHostFile(out);
            return std::nullopt;
        }
        return std::chrono::duration<double>(end - start).count();
    }

    // The bytes of the seven files at their places; 0 when one is missing.
    double InstalledBytes(const std::string& m, std::string& why) const {
        double bytes = 0;
        for (const char* f : kInstalledFiles) {
            std::error_code ec;
            auto size = fs::file_size(m + "/" + f, ec);
            if (ec) {
                why = std::string("the installation left no ") + f;
                return 0;
            }
            bytes += static_cast<double>(size);
        }
        return bytes;
    }

    void Remove(const std::string& m) const {
        std::error_code ec;
        fs::remove_all(m, ec);
        for (const char* ext : {".setup.log", ".install.log", ".install.out", ".install.script"})
            fs::remove(m + ext, ec);
    }

private:
    static std::nullopt_t Fail(std::string& why, const std::string& text) {
        why = text;
        return std::nullopt;
    }

    // What demo.sh's on_machine gives a program: this process's environment
    // without the machine's settings of the host, the SET lines and LIBPATH
    // of the machine's CONFIG.SYS, its drives, its boot drive, its own name
    // and the private folder of running machines.
    std::vector<std::string> MachineEnvironment(const std::string& m) const {
        std::vector<std::string> add;
        std::istringstream config(kvtest::ReadHostFile(m + "/C/CONFIG.SYS"));
        for (std::string line; std::getline(config, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string head = line.substr(0, 4);
            for (char& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (head == "SET " && line.find('=') != std::string::npos)
                add.push_back(line.substr(4));
            else if (line.compare(0, 8, "LIBPATH=") == 0)
                add.push_back("OS2_LIBPATH=" + line.substr(8));
        }
        add.push_back("OS2_DRIVES=A=" + m + "/A;C=" + m + "/C");
        add.push_back("OS2_BOOTDRIVE=C");
        add.push_back("OS2_MACHINE=" + machineName_);
        add.push_back("XDG_RUNTIME_DIR=" + run_);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = NameOf(entry);
            bool drop = name.compare(0, 4, "OS2_") == 0 || name == "KV_CARD_PIPE";
            for (const auto& a : add) drop = drop || name == NameOf(a);
            if (!drop) env.push_back(entry);
        }
        env.insert(env.end(), add.begin(), add.end());
        return env;
    }

    std::string bin_, src_, dist_, root_, run_;
    std::string machineName_;
    std::vector<std::string> env_;
    TracePipe trace_;
};

void BM_InstallFromArchive(benchmark::State& state) {
    Bench bench;
    if (std::string why = bench.Prepare(); !why.empty()) return state.SkipWithError(why.c_str());
    std::vector<double> ms;
    double bytes = 0;
    int number = 0;
    for (auto _ : state) {
        std::string why;
        std::optional<std::string> m = bench.LayOut(++number, why);
        if (!m) return state.SkipWithError(("the machine: " + why).c_str());
        std::optional<double> seconds = bench.Install(*m, number, why);
        if (!seconds) return state.SkipWithError(why.c_str());
        bytes = bench.InstalledBytes(*m, why);
        if (!why.empty()) return state.SkipWithError(why.c_str());
        state.SetIterationTime(*seconds);
        ms.push_back(*seconds * 1e3);
        bench.Remove(*m);
    }
    double median = Median(ms);
    state.counters["unpacked_bytes"] = bytes;
    state.counters["median_ms"] = median;
    state.counters["goal_ms"] = kInstallGoalMs;
    state.counters["goal_met"] = !ms.empty() && median <= kInstallGoalMs ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_InstallFromArchive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // This program's own flags, taken out before the benchmark's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        constexpr std::string_view kTrace = "--trace=", kChannels = "--trace-channels=";
        if (a.substr(0, kTrace.size()) == kTrace)
            gTraceFile = std::string(a.substr(kTrace.size()));
        else if (a.substr(0, kChannels.size()) == kChannels)
            gTraceChannels = std::string(a.substr(kChannels.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
