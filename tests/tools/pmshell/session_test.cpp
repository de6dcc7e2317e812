// The session role of PMSHELL.EXE: which RUNWORKPLACE makes the shell its own
// workplace, and the shell as a process that runs the program RUNWORKPLACE
// names, waits for it and ends with its result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Session.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "kv/machine.h"
#include "kv/wps.h"
#include "os2/pmwp.h"

namespace fs = std::filesystem;

namespace {

TEST(SessionChoice, OnlyPmshellExeItselfOrNothingMakesTheShellItsOwnWorkplace) {
    struct Case {
        const char* runWorkplace;
        bool own;
    };
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {"C:\\OS2\\PMSHELL.EXE", true},
        {"pmshell.exe", true},
        {"D:\\Shell\\PmShell.Exe", true},
        {"C:PMSHELL.EXE", true},
        {"C:/OS2/PMSHELL.EXE", true},
        {"C:\\KORVID\\Marlo.Exe", false},
        {"C:\\OS2\\PMSHELL.EXE.BAK", false},
        {"C:\\OS2\\PMSHELL", false},
        {"C:\\PMSHELL.EXE\\WPS.EXE", false},
        {"C:\\OS2\\XPMSHELL.EXE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runWorkplace ? c.runWorkplace : "(not set)");
        pmshell::SessionChoice s = pmshell::ChooseSession(c.runWorkplace);
        EXPECT_EQ(s.ownWorkplace, c.own);
        EXPECT_EQ(s.program, c.own ? "" : c.runWorkplace);
    }
}

class SessionProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID"));
        fs::copy_file(kvtest::BinDir() + "/workplace_probe", m.Host('C', "KORVID/Marlo.Exe"));
        probeTo = m.Host('C', "probe.txt");
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("USER_INI", "C:\\KORVID\\anna\\OS2.INI", 1);
        setenv("KV_PROBE_TO", probeTo.c_str(), 1);
    }
    void TearDown() override {
        for (const char* v : {"RUNWORKPLACE", "KV_PROBE_TO", "KV_PROBE_EXIT", "USER_INI"}) unsetenv(v);
    }

    kvtest::TempMachine m;
    std::string probeTo;
};

TEST_F(SessionProcess, RunsTheWorkplaceProgramAndEndsWithItsResult) {
    setenv("RUNWORKPLACE", "C:\\KORVID\\Marlo.Exe", 1);
    struct Case {
        const char* exit;
        int status;
    };
    const Case cases[] = {{"0", 0}, {"42", 42}, {"signal", 128 + 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit);
        fs::remove(probeTo);
        setenv("KV_PROBE_EXIT", c.exit, 1);
        kvtest::Result r = kvtest::Run("pmshell", {});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Started as named, with no arguments, in the session's environment.
        EXPECT_EQ(kvtest::ReadHostFile(probeTo), "argv[0]=C:\\KORVID\\Marlo.Exe\nUSER_INI=C:\\KORVID\\anna\\OS2.INI\n");
    }
}

TEST_F(SessionProcess, AProgramThatCannotStartEndsTheSessionWithTheError) {
    struct Case {
        const char* runWorkplace;
        int status;
    };
    const Case cases[] = {
        {"C:\\KORVID\\Fehlt.Exe", 2},    // ERROR_FILE_NOT_FOUND
        {"C:\\Fehlt\\Marlo.Exe", 3},     // ERROR_PATH_NOT_FOUND
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runWorkplace);
        setenv("RUNWORKPLACE", c.runWorkplace, 1);
        kvtest::Result r = kvtest::Run("pmshell", {});
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    EXPECT_FALSE(fs::exists(probeTo));
}

// The workplace as a process: the machine's stop (SIGTERM) ends it as a
// log-off does, so it saves its objects and exits normally instead of dying
// by the signal. That it is up shows when it runs the program of its Startup
// folder, which writes into a pipe the test reads.
TEST_F(SessionProcess, TheWorkplaceEndsNormallyOnTheMachinesStop) {
    setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
    fs::create_directories(m.Host('C', "OS2"));
    kv::machine::Reload();
    ASSERT_NE(WinCreateObject("WPDesktop", "Desk", "OBJECTID=<WP_DESKTOP>", "C:\\", 0), 0u);
    ASSERT_NE(WinCreateObject("WPStartup", "Start", "OBJECTID=<WP_START>", "<WP_DESKTOP>", 0), 0u);
    fs::copy_file(kvtest::BinDir() + "/workplace_probe", m.Host('C', "Desk/Start/Probe.exe"));
    kv::wps::ShutdownRuntime();
    fs::remove(probeTo);
    ASSERT_EQ(mkfifo(probeTo.c_str(), 0600), 0);
    int fifo = open(probeTo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);

    std::string program = kvtest::BinDir() + "/pmshell";
    std::vector<char*> argv{program.data(), const_cast<char*>("/WORKPLACE"), nullptr};
    int null = open("/dev/null", O_RDWR);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, null, fd);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(null);

    // Up: the Startup folder's program has written its line.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fifo, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char buf[256];
        ssize_t n = read(fifo, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    close(fifo);
    EXPECT_NE(seen.find("Probe.exe"), std::string::npos) << seen;
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
