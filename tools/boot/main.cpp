// boot: the machine. Reads CONFIG.SYS of the boot drive of a machine folder,
// gives the machine a fresh namespace, runs the protected shell on the
// terminal, and ends the machine when the shell ends or DosShutdown asks for
// it. See docs/machine.md.
//
//   boot [--boot-drive=X] [--stop-delay=MS] [--term-grace=MS] MACHINE-FOLDER
//   boot --running MACHINE-FOLDER    is that folder's machine running now?
//
// Processes: boot forks the machine's first process ("init"), which becomes
// the leader of a new process group, takes the terminal and starts the
// protected shell with DosExecPgm (EXEC_SYNC). Every program of the machine
// stays in that group, so boot ends them all with one signal to the group.
// boot itself stays outside it, watches init, the control FIFO that
// DosShutdown writes to (OS2_BOOT_CONTROL) and its own signals.
//
// While the machine runs, boot's record of it (kv/machine.h: name, drives,
// card reader, control) tells the tools of the host user which machine runs.
// The record, the control FIFO and the card reader's pipe live in a folder
// of the machine's own that goes when the machine stops.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigSys.h"
#include "Machine.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2.h"

extern char** environ;

namespace {

// Exit status of boot (docs/machine.md).
constexpr int kExitOk = 0;            // shut down, or the protected shell ended with result 0
constexpr int kExitShellFailed = 1;   // the shell ended otherwise, or boot was stopped by a signal
constexpr int kExitUsage = 2;         // wrong call
constexpr int kExitNoBoot = 3;        // no boot drive, no CONFIG.SYS, no PROTSHELL
constexpr int kExitNoShell = 4;       // the protected shell could not be started


struct Options {
    std::string folder;
    bool askRunning = false;          // --running: only tell whether it runs
    char bootDrive = 'C';
    int stopDelayMs = 2000;           // the shutdown screen stays this long
    int termGraceMs = 2000;           // from SIGTERM to SIGKILL for the machine's processes
};

// What init reports through a pipe after the protected shell has ended.
struct ShellResult {
    APIRET rc = 0;
    RESULTCODES codes{};
};

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    int saved = errno;
    char c = 's';
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

void Ignore(int) {}

int Usage() {
    std::fprintf(stderr,
                 "Aufruf: boot [--boot-drive=X] [--stop-delay=MS] [--term-grace=MS] MASCHINENORDNER\n"
                 "        boot --running MASCHINENORDNER\n");
    return kExitUsage;
}

// "--name=MS" with 0 to 600000 ms.
bool ParseMs(const std::string& arg, const std::string& prefix, int& ms) {
    if (arg.rfind(prefix, 0) != 0 || arg.size() == prefix.size() || arg.size() > prefix.size() + 6 ||
        arg.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return false;
    int value = std::atoi(arg.c_str() + prefix.size());
    if (value > 600000) return false;
    ms = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (ParseMs(a, "--stop-delay=", opt.stopDelayMs) || ParseMs(a, "--term-grace=", opt.termGraceMs)) continue;
        if (a == "--running") {
            opt.askRunning = true;
            continue;
        }
        if (a.rfind("--boot-drive=", 0) == 0 && a.size() == 14 && std::isalpha(static_cast<unsigned char>(a[13]))) {
            opt.bootDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(a[13])));
        } else if (!a.empty() && a[0] != '-' && opt.folder.empty()) {
            opt.folder = a;
        } else {
            return false;
        }
    }
    return !opt.folder.empty();
}

// A plain file only: a FIFO in its place would stop the boot for good.
bool ReadHostFile(const std::string& host, std::string& bytes) {
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return !in.bad();
}

std::vector<std::string> HostEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

// ---- init: the machine's first process ----------------------------------

[[noreturn]] void RunInit(const std::string& program, const std::string& args, const std::string& envBlock,
                          bool ownTerminal, int resultFd) {
    setpgid(0, 0);
    if (ownTerminal) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        signal(SIGTTOU, SIG_DFL);
    }
    // init outlives the shell's own end: a SIGTERM to the group, a Ctrl-C on
    // the terminal only reach the programs. Handlers do not survive exec.
    struct sigaction sa {};
    sa.sa_handler = Ignore;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaction(sig, &sa, nullptr);

    ShellResult r;
    std::string arg = program;
    arg.push_back('\0');
    arg += args;
    arg.push_back('\0');
    arg.push_back('\0');
    CHAR szFailed[CCHMAXPATH] = "";
    r.rc = DosExecPgm(szFailed, sizeof szFailed, EXEC_SYNC, arg.data(), envBlock.data(), &r.codes, program.c_str());
    [[maybe_unused]] ssize_t n = write(resultFd, &r, sizeof r);
    _exit(0);
}

// ---- boot: watching and ending the machine ------------------------------

enum class Ending { ShellEnded, Shutdown, Signal };

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Processes of the group that have not ended yet (zombies do not count).
bool HasLiveMembers(pid_t pgid) {
    DIR* proc = opendir("/proc");
    if (!proc) return kill(-pgid, 0) == 0;
    bool live = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat;
        if (!ReadHostFile(std::string("/proc/") + e->d_name + "/stat", stat)) continue;
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') {
            live = true;
            break;
        }
    }
    closedir(proc);
    return live;
}

void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Ends every process of the machine: SIGTERM, and SIGKILL for what is left
// after the grace time. init is not reaped before, so its process id, and
// with it the group's id, cannot be taken by another process meanwhile.
void EndMachine(pid_t init, int graceMs) {
    if (kill(-init, SIGTERM) < 0) return;
    for (int waited = 0; waited < graceMs && HasLiveMembers(init); waited += 20) SleepMs(20);
    if (HasLiveMembers(init)) {
        KV_TRACE(Sys, "boot: processes of the machine left after SIGTERM; SIGKILL");
        kill(-init, SIGKILL);
        // SIGKILL is delivered asynchronously: the machine has stopped only
        // when its last process is gone, not when the signal was sent.
        for (int waited = 0; waited < graceMs && HasLiveMembers(init); waited += 5) SleepMs(5);
    }
}

// True when the control FIFO said "stop".
bool ReadControl(int fd) {
    char buf[256];
    bool stop = false;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::string text(buf, static_cast<std::size_t>(n));
        if (text.find("stop") != std::string::npos) stop = true;
        else KV_TRACE(Sys, "boot: unknown control message ignored");
    }
    return stop;
}

Ending Watch(int pidFd, int controlFd, int stopDelayMs) {
    pollfd fds[3] = {{pidFd, POLLIN, 0}, {controlFd, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return Ending::Signal;
        }
        if (fds[0].revents) return Ending::ShellEnded;
        if (fds[2].revents) return Ending::Signal;
        if (fds[1].revents && ReadControl(controlFd)) {
            // The shutdown screen stays a moment, unless the machine ends first.
            pollfd shell{pidFd, POLLIN, 0};
            while (poll(&shell, 1, stopDelayMs) < 0 && errno == EINTR) {
            }
            return Ending::Shutdown;
        }
    }
}

class Terminal {
public:
    Terminal() {
        owned_ = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
                 tcgetattr(STDIN_FILENO, &saved_) == 0;
        group_ = getpgrp();
    }
    bool Owned() const { return owned_; }
    // Takes the terminal back from the machine's group and restores its modes.
    void Restore() {
        if (!owned_) return;
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGTTOU);
        sigprocmask(SIG_BLOCK, &block, &old);
        tcsetpgrp(STDIN_FILENO, group_);
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (isatty(STDOUT_FILENO)) std::fputs("\033[0m\033[?25h\r\n", stdout);
    }

private:
    bool owned_ = false;
    pid_t group_ = 0;
    termios saved_{};
};

// The machine's own folder: its record, the control FIFO and the card
// reader's pipe. Removed when the machine stops, on every way out of boot
// but a kill (then the next one to list the machines removes it).
class RunFolder {
public:
    APIRET Make(const std::string& machine) { return kv::machine::MakeRunFolder(machine, dir_); }
    const std::string& Dir() const { return dir_; }
    void Remove() {
        if (!dir_.empty()) kv::machine::RemoveRunFolder(dir_);
        dir_.clear();
    }
    ~RunFolder() { Remove(); }

private:
    std::string dir_;
};

class ControlFifo {
public:
    bool Create(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) < 0) return false;
        path_ = path;
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    ~ControlFifo() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// A card pipe the host named (KV_CARD_PIPE): the card reader makes it when
// it first opens; when the machine stops it goes again, unless it was there
// before the machine.
class HostCardPipe {
public:
    // path: empty when the host names none.
    explicit HostCardPipe(std::string path) : path_(std::move(path)) {
        struct stat st {};
        existed_ = path_.empty() || lstat(path_.c_str(), &st) == 0;
    }
    ~HostCardPipe() {
        struct stat st {};
        if (existed_ || lstat(path_.c_str(), &st) != 0) return;
        if (S_ISFIFO(st.st_mode) && st.st_uid == geteuid()) unlink(path_.c_str());
    }

private:
    std::string path_;
    bool existed_ = true;
};

std::string HostCardSetting() {
    const char* card = std::getenv("KV_CARD_PIPE");
    return card ? card : "";
}

// The host folder of the machine, as the records name it.
std::string MachineFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    return ec ? folder : p.string();
}

// The record of the machine that runs from this folder now.
bool FindRunning(const std::string& folder, kv::machine::Running& found) {
    std::vector<kv::machine::Running> machines;
    if (kv::machine::ListRunning(machines) != NO_ERROR) return false;
    for (const kv::machine::Running& m : machines) {
        if (m.folder != folder) continue;
        found = m;
        return true;
    }
    return false;
}

// boot --running: 0 and the machine's name when it runs, 1 when not.
int AskRunning(const std::string& folder) {
    kv::machine::Running m;
    if (!FindRunning(MachineFolder(folder), m)) return 1;
    std::printf("%s\n", m.name.c_str());
    return 0;
}

bool RefuseRecordFolder(APIRET rc) {
    std::string folder = kv::machine::RecordFolder();
    if (rc == ERROR_ACCESS_DENIED)
        std::fprintf(stderr,
                     "boot: Der Ordner der laufenden Maschinen %s gehört nicht allein diesem Benutzer "
                     "(ein anderer Besitzer, ein Link oder offen für andere); die Maschine startet nicht.\n",
                     folder.c_str());
    else
        std::fprintf(stderr, "boot: Der Ordner der laufenden Maschinen %s kann nicht angelegt werden: %s\n",
                     folder.c_str(), std::strerror(errno));
    return false;
}

// Makes the machine's own folder and its record and control FIFO; the
// card pipe is the host's KV_CARD_PIPE or one in that folder.
bool RecordMachine(const std::string& folder, boot::Settings& settings, RunFolder& run, ControlFifo& control) {
    if (APIRET rc = run.Make(settings.machine); rc != NO_ERROR) return RefuseRecordFolder(rc);
    if (!control.Create(run.Dir() + "/control")) {
        std::fprintf(stderr, "boot: Die Steuerung der Maschine kann nicht angelegt werden: %s\n",
                     std::strerror(errno));
        return false;
    }
    settings.control = control.Path();
    std::string hostCard = HostCardSetting();
    settings.card = hostCard.empty() ? run.Dir() + "/card" : hostCard;
    kv::machine::Running record;
    record.name = settings.machine;
    record.drives = settings.drives;
    record.bootDrive = settings.bootDrive;
    record.folder = folder;
    record.card = settings.card;
    record.control = settings.control;
    record.dir = run.Dir();
    if (APIRET rc = kv::machine::WriteRecord(record); rc != NO_ERROR) {
        std::fprintf(stderr, "boot: Die laufende Maschine kann nicht eingetragen werden (Fehler %u).\n", rc);
        return false;
    }
    return true;
}

// DosExecPgm hands this process's OS2_* settings on to the child; those of
// the host that the machine does not set must not reach it.
void ForgetOtherPlatformSettings(const std::vector<std::string>& env) {
    std::vector<std::string> drop;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("OS2_", 0) != 0) continue;
        std::string name = entry.substr(0, entry.find('='));
        bool kept = false;
        for (const std::string& given : env) kept = kept || given.substr(0, given.find('=')) == name;
        if (!kept) drop.push_back(name);
    }
    for (const std::string& name : drop) unsetenv(name.c_str());
}

void InstallSignalHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) < 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int Report(Ending ending, bool haveResult, const ShellResult& r, const std::string& shell) {
    switch (ending) {
    case Ending::Shutdown:
        std::printf("Die Maschine ist angehalten.\n");
        return kExitOk;
    case Ending::Signal:
        std::printf("Die Maschine wurde von außen angehalten.\n");
        return kExitShellFailed;
    case Ending::ShellEnded:
        break;
    }
    if (haveResult && r.rc != NO_ERROR) {
        std::fprintf(stderr, "boot: Die geschützte Shell %s konnte nicht gestartet werden (Fehler %u).\n",
                     kv::Cp850ToUtf8(shell).c_str(), r.rc);
        return kExitNoShell;
    }
    if (!haveResult) {
        std::printf("Die geschützte Shell ist abgebrochen. Die Maschine ist angehalten.\n");
        return kExitShellFailed;
    }
    if (r.codes.codeTerminate != TC_EXIT)
        std::printf("Die geschützte Shell wurde durch Signal %u beendet. Die Maschine ist angehalten.\n",
                    r.codes.codeResult);
    else
        std::printf("Die geschützte Shell ist beendet (Code %u). Die Maschine ist angehalten.\n", r.codes.codeResult);
    return r.codes.codeTerminate == TC_EXIT && r.codes.codeResult == 0 ? kExitOk : kExitShellFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) return Usage();
    if (opt.askRunning) return AskRunning(opt.folder);

    boot::Settings settings;
    std::string error;
    if (!boot::DriveMap(opt.folder, settings.drives, error)) {
        std::fprintf(stderr, "boot: %s\n", error.c_str());
        return kExitNoBoot;
    }
    settings.bootDrive = opt.bootDrive;
    settings.machine = boot::MachineName(opt.folder, static_cast<long>(getpid()));
    setenv("OS2_DRIVES", settings.drives.c_str(), 1);
    setenv("OS2_BOOTDRIVE", std::string(1, settings.bootDrive).c_str(), 1);
    setenv("OS2_MACHINE", settings.machine.c_str(), 1);
    kv::machine::Reload();
    if (!kv::machine::DriveRoot(settings.bootDrive)) {
        std::fprintf(stderr, "boot: Das Startlaufwerk %c: fehlt: %s hat keinen Ordner %c.\n", settings.bootDrive,
                     opt.folder.c_str(), settings.bootDrive);
        return kExitNoBoot;
    }

    std::string configPath = std::string(1, settings.bootDrive) + ":\\CONFIG.SYS";
    kv::path::Resolved config;
    std::string bytes;
    if (kv::path::Resolve(configPath, config) != NO_ERROR || !config.exists || !ReadHostFile(config.host, bytes)) {
        std::fprintf(stderr, "boot: Auf dem Startlaufwerk gibt es keine lesbare %s.\n", configPath.c_str());
        return kExitNoBoot;
    }
    boot::ConfigSys cfg = boot::ParseConfigSys(bytes);
    if (!cfg.protShell) {
        std::fprintf(stderr, "boot: %s enthält keine PROTSHELL-Anweisung.\n", configPath.c_str());
        return kExitNoBoot;
    }

    std::string folder = MachineFolder(opt.folder);
    if (kv::machine::Running other; FindRunning(folder, other)) {
        std::fprintf(stderr, "boot: Die Maschine %s läuft schon (%s, boot-Prozess %ld).\n", folder.c_str(),
                     other.name.c_str(), other.bootPid);
        return kExitNoBoot;
    }
    RunFolder run;
    ControlFifo control;
    if (!RecordMachine(folder, settings, run, control)) return kExitNoBoot;
    HostCardPipe hostCard(HostCardSetting());
    // Reads OS2_CRASH_AT now: the machine's settings replace the host's below.
    kv::fault::CrashPoint("BootRecorded");
    std::vector<std::string> env = boot::FirstEnvironment(cfg, settings, HostEnvironment());
    for (const boot::Note& note : cfg.notes) KV_TRACE(Sys, "CONFIG.SYS(%zu): %s", note.line, note.text.c_str());
    KV_TRACE(Sys, "boot: machine %s, drives %s, protected shell %s", settings.machine.c_str(),
             settings.drives.c_str(), cfg.protShell->c_str());
    std::string envBlock = boot::EnvironmentBlock(env);
    ForgetOtherPlatformSettings(env);

    InstallSignalHandlers();
    Terminal terminal;
    int resultPipe[2];
    if (pipe2(resultPipe, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "boot: %s\n", std::strerror(errno));
        return kExitNoBoot;
    }
    std::fflush(nullptr);
    pid_t init = fork();
    if (init < 0) {
        std::fprintf(stderr, "boot: %s\n", std::strerror(errno));
        return kExitNoBoot;
    }
    if (init == 0) {
        close(resultPipe[0]);
        close(control.Fd());
        RunInit(*cfg.protShell, cfg.protShellArgs, envBlock, terminal.Owned(), resultPipe[1]);
    }
    close(resultPipe[1]);
    setpgid(init, init);
    int pidFd = PidFdOpen(init);
    kv::fault::CrashPoint("BootMachineUp");

    Ending ending = Ending::ShellEnded;
    if (pidFd >= 0) {
        ending = Watch(pidFd, control.Fd(), opt.stopDelayMs);
    } else {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(init), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    EndMachine(init, opt.termGraceMs);
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    ShellResult result;
    bool haveResult = read(resultPipe[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(resultPipe[0]);
    if (pidFd >= 0) close(pidFd);

    terminal.Restore();
    kv::machine::RemoveNamespace();
    run.Remove();
    return Report(ending, haveResult, result, *cfg.protShell);
}
