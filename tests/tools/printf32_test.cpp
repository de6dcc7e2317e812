// The trace viewer as a person runs it: it owns the queue, prints the lines
// of other processes with their process ids and bells, filters by process,
// and ends on Ctrl+C, taking its queue with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Printf.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

extern char** environ;

namespace {

// printf32 running as a child, its lines going to a file.
class RunningViewer {
public:
    RunningViewer(const std::string& file, std::vector<std::string> extra = {}) {
        std::string program = kvtest::BinDir() + "/printf32";
        std::vector<std::string> args = {program, "-o", file};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int err[2];
        EXPECT_EQ(::pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(err[1]);
        // It says so on its error output once its queue is there.
        std::string said;
        char c;
        while (said.find('\n') == std::string::npos && ::read(err[0], &c, 1) == 1) said += c;
        ::close(err[0]);
        ready_ = said.find("waiting for lines") != std::string::npos;
    }
    bool Ready() const { return ready_; }
    // Ctrl+C; the exit status, -1 when it did not end normally.
    int Interrupt() {
        ::kill(pid_, SIGINT);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};


TEST(Printf32, ShowsTheLinesOfOtherProcessesAndEndsOnCtrlC) {
    kvtest::TempMachine m;
    std::string file = m.Root() + "/trace.txt";
    RunningViewer viewer(file);
    ASSERT_TRUE(viewer.Ready());
    kvtest::Result a = kvtest::Run("printf_sender", {"Korvid| wpOpen => Anna\n", "thCreate| Fehler\a\n"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "23\n18\n");
    // A second sender: its process id differs, and the viewer's stop comes after both in the queue.
    kvtest::Run("printf_sender", {"ende\n"});
    EXPECT_EQ(viewer.Interrupt(), 0);
    std::string shown = kvtest::ReadHostFile(file);
    EXPECT_NE(shown.find("] Korvid| wpOpen => Anna\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] thCreate| Fehler  <BEL>\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] ende\n"), std::string::npos) << shown;
    HQUEUE hq = NULLHANDLE;
    PID owner = 0;
    EXPECT_EQ(DosOpenQueue(&owner, &hq, PRINTF_QUEUENAME), ERROR_QUE_NAME_NOT_EXIST) << "the queue stays";
}

TEST(Printf32, AFilterByProcessShowsOnlyThatProcess) {
    kvtest::TempMachine m;
    std::string file = m.Root() + "/trace.txt";
    RunningViewer viewer(file, {"-p", "1"});
    ASSERT_TRUE(viewer.Ready());
    ASSERT_EQ(kvtest::Run("printf_sender", {"nicht gezeigt\n"}).status, 0);
    EXPECT_EQ(viewer.Interrupt(), 0);
    EXPECT_EQ(kvtest::ReadHostFile(file), "");
}

TEST(Printf32, OneViewerAtATimeAndWrongCalls) {
    kvtest::TempMachine m;
    RunningViewer viewer(m.Root() + "/trace.txt");
    ASSERT_TRUE(viewer.Ready());
    kvtest::Result second = kvtest::Run("printf32", {"-o", m.Root() + "/second.txt"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another viewer runs"), std::string::npos) << second.err;
    EXPECT_EQ(viewer.Interrupt(), 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"-p"}, {"-p", "x"}, {"-q"}, {"-o"}}) {
        EXPECT_EQ(kvtest::Run("printf32", args).status, 2);
    }
}

}  // namespace
