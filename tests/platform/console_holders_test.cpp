// The console's holders across the machine's processes: a program that a
// child handed the terminal to keeps it after that child has ended, and the
// parent that waited for the child takes the terminal back only when that
// program has ended too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/console_holders.h"
#include "kv/exec.h"
#include "kv/trace.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (at most limit) until the file holds the text, woken by its changes.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    inotify_add_watch(fd, fs::path(path).parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    while (!(found = ReadAll(path).find(text) != std::string::npos)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
        }
    }
    close(fd);
    return found;
}

class ConsoleHolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(kvtest::BinDir() + "/console_handover", m.Host('C', "HANDOVER.EXE"));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("OS2_TRACE", "vio", 1);
        setenv("OS2_TRACE_TO", trace.c_str(), 1);
        kv::trace::Reload();
    }
    void TearDown() override {
        unsetenv("OS2_TRACE");
        unsetenv("OS2_TRACE_TO");
        kv::trace::Reload();
    }
    // Lets the program that holds on the FIFO end.
    void Release() {
        int hold = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(hold, 0);
        ASSERT_EQ(write(hold, "x", 1), 1);
        close(hold);
    }

    kvtest::TempMachine m;
    std::string fifo = m.Root() + "/hold.fifo";
    std::string trace = m.Root() + "/trace.log";
};

TEST_F(ConsoleHolders, AProgramHandedOnKeepsTheTerminalAfterItsParentEnded) {
    // This process draws on a terminal (its handover is set) and runs the
    // child, waiting for it, as the login program waits for the shell; the
    // child hands the terminal on and ends.
    std::atomic<int> released{0}, reclaimed{0};
    kv::exec::SetTerminalHandover([&] { ++released; }, [&] { ++reclaimed; });
    std::atomic<bool> returned{false};
    APIRET rc = 1;
    RESULTCODES res{};
    std::thread parent([&] {
        std::string block = std::string("C:\\HANDOVER.EXE") + '\0' + "hand " + fifo + '\0' + '\0';
        char failed[CCHMAXPATH] = "";
        rc = DosExecPgm(failed, sizeof failed, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\HANDOVER.EXE");
        returned = true;
    });

    // The child has ended; the terminal is still the grandchild's.
    ASSERT_TRUE(WaitForText(trace, "which has the terminal")) << ReadAll(trace);
    EXPECT_FALSE(returned) << "the parent took the terminal back while the program handed on still runs";
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(reclaimed.load(), 0);
    auto holders = kv::console_holders::Holders();
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_NE(holders[0].pid, getpid());

    Release();
    parent.join();
    kv::exec::SetTerminalHandover(nullptr, nullptr);
    EXPECT_EQ(reclaimed.load(), 1);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_TRUE(kv::console_holders::Holders().empty());
}

// A process that does not draw (no terminal to take back) does not wait
// for the terminal after its child: a tool run from the host on a machine
// whose desktop has the terminal.
TEST_F(ConsoleHolders, AProcessWithoutATerminalDoesNotWaitForIt) {
    std::string block = std::string("C:\\HANDOVER.EXE") + '\0' + "hold " + fifo + '\0' + '\0';
    char failed[CCHMAXPATH] = "";
    unsigned long holder = 0;
    ASSERT_EQ(kv::exec::StartForeground(failed, sizeof failed, block.c_str(), nullptr, "C:\\HANDOVER.EXE", {}, &holder),
              NO_ERROR);
    // A program that ends at once (it knows no such mode): this process
    // gets its result although the other one still has the terminal.
    RESULTCODES res{};
    block = std::string("C:\\HANDOVER.EXE") + '\0' + "quit now" + '\0' + '\0';
    ASSERT_EQ(DosExecPgm(failed, sizeof failed, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\HANDOVER.EXE"), NO_ERROR);
    EXPECT_EQ(res.codeResult, 2u);
    EXPECT_EQ(kv::console_holders::Holders().size(), 1u);
    Release();
}

// A program this process hands the terminal to while a program of another
// line has it (a new workplace while a program of the old one runs) waits
// for that program's end before it draws.
TEST_F(ConsoleHolders, AProgramHandedToWhileAnotherHasTheTerminalWaitsForIt) {
    std::string block = std::string("C:\\HANDOVER.EXE") + '\0' + "hold " + fifo + '\0' + '\0';
    char failed[CCHMAXPATH] = "";
    unsigned long holder = 0;
    ASSERT_EQ(kv::exec::StartForeground(failed, sizeof failed, block.c_str(), nullptr, "C:\\HANDOVER.EXE", {}, &holder),
              NO_ERROR);

    std::string marker = m.Root() + "/turn";
    block = std::string("C:\\HANDOVER.EXE") + '\0' + "turn " + marker + '\0' + '\0';
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(failed, sizeof failed, EXEC_ASYNCRESULT, block.c_str(), nullptr, &res, "C:\\HANDOVER.EXE"),
              NO_ERROR);
    PID next = res.codeTerminate;
    kv::exec::HandTerminalTo(next);
    auto holders = kv::console_holders::Holders();
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[1].pid, static_cast<std::int64_t>(holder)) << "the program that has the terminal stays on top";

    ASSERT_TRUE(WaitForText(trace, "waiting for process " + std::to_string(holder))) << ReadAll(trace);
    EXPECT_FALSE(fs::exists(marker)) << "it drew while the other program had the terminal";
    Release();
    PID ended = 0;
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &ended, next), NO_ERROR);
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
