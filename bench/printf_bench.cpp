// One trace line from a sender to the trace viewer (goal: median at most
// 20 us): pmprintf in this process, the viewer printf32 in another,
// draining the queue. The anchor, measured in the same run: one syslog(3)
// line to the local log socket, drained by a reader (a stand-in daemon made
// here when the host runs none).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "Printf.h"
#include "kvtest/machine.h"
#include "os2.h"

extern char** environ;

namespace {

// printf32 as a child of this process, writing to /dev/null.
class ViewerProcess {
public:
    ViewerProcess() {
        std::string program = kvtest::BinDir() + "/printf32";
        std::string a0 = program, a1 = "-o", a2 = "/dev/null";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        int err[2];
        if (::pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        char c;
        while (::read(err[0], &c, 1) == 1 && c != '\n') {
        }
        ::close(err[0]);
    }
    ~ViewerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

void BM_PmprintfLineToTheViewer(benchmark::State& state) {
    kvtest::TempMachine m;
    ViewerProcess viewer;
    if (!viewer.Running()) state.SkipWithError("printf32 did not start");
    for (auto _ : state) {
        if (int rc = pmprintf("%s| %s => %s: %d\n", "Korvid", "wpOpen", "Anna", 4711); rc <= 0) {
            state.SkipWithError(("the line was not sent: " + std::to_string(rc)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_PmprintfLineToTheViewer)->Unit(benchmark::kMicrosecond);

// A reader of the host's log socket for the run, when the host has no daemon.
class LogReader {
public:
    LogReader() {
        if (::access("/dev/log", F_OK) == 0) return;  // the host's own daemon reads
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        made_ = true;
        reader_ = std::thread([this] {
            char buf[2048];
            while (::recv(fd_, buf, sizeof buf, 0) > 0 && !stop_) {
            }
        });
    }
    ~LogReader() {
        if (!made_) return;
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        int w = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // wakes the reader
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        ::sendto(w, "", 1, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(w);
        reader_.join();
        ::close(fd_);
        ::unlink("/dev/log");
    }
    bool Usable() const { return made_ || ::access("/dev/log", F_OK) == 0; }

private:
    int fd_ = -1;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

void BM_SyslogLineToTheLocalDaemon(benchmark::State& state) {
    LogReader reader;
    if (!reader.Usable()) state.SkipWithError("no log socket, and none can be made here");
    openlog("printf_bench", LOG_NDELAY, LOG_USER);
    for (auto _ : state) syslog(LOG_DEBUG, "%s| %s => %s: %d", "Korvid", "wpOpen", "Anna", 4711);
    closelog();
}
BENCHMARK(BM_SyslogLineToTheLocalDaemon)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
