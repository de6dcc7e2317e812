// The machine's process registry as other processes see it: children that
// run, end and are killed; DosQProcStatus, DosKillProcess, DosWaitChild;
// program files and modules that are busy while a process uses them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kv/replace.h"
#include "kvtest/run.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

// Tests the registry of running processes by starting real child processes against a temporary
// machine and reading back what DosQProcStatus reports. The fixture copies a helper program and a
// module onto drive C, and Start, Release and holds_ tie each child's lifetime to a pipe that the
// test keeps open. Query turns the status buffer into a Status, whose process records point at
// module records by handle. The tests then end children by release, kill or crash, and check the
// listing, the wait codes and whether the files in use can be deleted or replaced. A released
// child may still be running, so a test that needs its files free waits for it first.
extern char** environ;

namespace {

constexpr const char* kChild = "C:\\KORVID\\CHILD.EXE";
constexpr const char* kModule = "C:\\KORVID\\DLL\\TESTMOD.DLL";

// Builds the argument form DosExecPgm takes: program name, zero, arguments, zero, and a second
// zero that ends the block. "CHILD.EXE" with "hold 5 6" becomes CHILD.EXE\0hold 5 6\0\0, so the
// result has embedded zeros and is longer than strlen of its c_str().
std::string ArgBlock(const std::string& program, const std::string& args) {
    std::string b = program;
    b += '\0';
    b += args;
    b += '\0';
    b += '\0';
    return b;
}

// One snapshot of the status buffer, copied out so that it outlives the buffer.
struct Status {
    std::vector<QSPREC> processes;
    std::vector<QSLREC> modules;

    // The pointer leads into this Status, so the Status must be a named variable if the record is
    // read afterwards. On a temporary, as in Query().Process(pid), the result is good only for a
    // null check within the same expression.
    const QSPREC* Process(PID pid) const {
        for (const auto& p : processes)
            if (p.pid == pid) return &p;
        return nullptr;
    }
    // Resolves a handle from a process record, either hMte or an entry of ahLib. An unknown handle
    // gives an empty string, so a comparison with a path then fails plainly.
    std::string ModuleName(HMODULE h) const {
        for (const auto& m : modules)
            if (m.hmte == h) return m.szName;
        return "";
    }
};

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can't be used in a function that
// returns a value. The buffer starts zeroed, so if a failing call writes nothing, both counts are
// 0 and the lists stay empty.
Status Query() {
    // 0xFFFF is the largest size that the USHORT length parameter can carry.
    std::vector<unsigned char> buf(0xFFFF);
    Status s;
    EXPECT_EQ(DosQProcStatus(buf.data(), static_cast<USHORT>(buf.size())), NO_ERROR);
    QSHEADER h;
    // The records are copied out with memcpy since a byte buffer promises neither their type nor,
    // at these offsets, their alignment.
    std::memcpy(&h, buf.data(), sizeof h);
    s.processes.resize(h.cProcesses);
    s.modules.resize(h.cModules);
    if (h.cProcesses) std::memcpy(s.processes.data(), buf.data() + h.offProcesses, h.cProcesses * sizeof(QSPREC));
    if (h.cModules) std::memcpy(s.modules.data(), buf.data() + h.offModules, h.cModules * sizeof(QSLREC));
    return s;
}

class ProcRegTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID/DLL"));
        fs::copy_file(kvtest::BinDir() + "/procreg_child", m.Host('C', "KORVID/CHILD.EXE"));
        fs::copy_file(kvtest::BinDir() + "/libtestmod.so", m.Host('C', "KORVID/DLL/TESTMOD.DLL"));
    }
    void TearDown() override {
        // Ends the children a test left running: closing the descriptor lets each one finish, then
        // the wait collects it. Release isn't called here because it erases from the map being
        // walked.
        for (auto& [pid, fd] : holds_) {
            close(fd);
            RESULTCODES res{};
            PID got = 0;
            DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, pid);
        }
    }

    // Starts CHILD.EXE (loading module when one is named) and returns once
    // it has registered itself; it stays until Release.
    PID Start(const std::string& module = {}, const char* program = kChild) {
        // The child writes one byte to ready once it is registered, and hold keeps it alive. It
        // inherits ready[1] and hold[0], whose numbers are passed to it as arguments.
        int ready[2], hold[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(hold), 0);
        // The parent's ends must not be inherited. A child with its own copy of hold[1], or of
        // another child's, would keep that pipe from reaching end of file when Release closes it.
        fcntl(ready[0], F_SETFD, FD_CLOEXEC);
        fcntl(hold[1], F_SETFD, FD_CLOEXEC);
        std::string args = "hold " + std::to_string(ready[1]) + " " + std::to_string(hold[0]);
        if (!module.empty()) args += " " + module;
        std::string block = ArgBlock("CHILD.EXE", args);
        RESULTCODES res{};
        APIRET rc = DosExecPgm(nullptr, 0, EXEC_ASYNCRESULT, block.c_str(), nullptr, &res, program);
        // With the parent's copy of the write end gone, a child that dies early makes the read
        // below return 0 instead of blocking for good.
        close(ready[1]);
        close(hold[0]);
        EXPECT_EQ(rc, NO_ERROR);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1) << "the child ended before it was ready";
        close(ready[0]);
        // For an EXEC_ASYNCRESULT start, codeTerminate carries the new process's id rather than a
        // termination code.
        auto pid = static_cast<PID>(res.codeTerminate);
        holds_[pid] = hold[1];
        return pid;
    }
    // The pid must still be in holds_. For a missing key, operator[] would insert 0 and descriptor
    // 0 would be closed. This only lets the child end; it doesn't wait for it.
    void Release(PID pid) {
        close(holds_[pid]);
        holds_.erase(pid);
    }
    // Waits (on the host, without reaping) until the child has ended.
    static void AwaitEnd(PID pid) {
        // WNOWAIT leaves the ended child waitable, so a later DosWaitChild can still collect it
        // and read its result.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    }
    // For a child that the test kills and collects itself, so that TearDown doesn't wait for it
    // again.
    void Forget(PID pid) { holds_.erase(pid); }

    kvtest::TempMachine m;
    std::map<PID, int> holds_;
};

TEST_F(ProcRegTest, ListsAChildWithItsProgramUntilItEnds) {
    PID pid = Start();
    Status s = Query();
    const QSPREC* p = s.Process(pid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->recType, static_cast<ULONG>(QS_PROCESS));
    EXPECT_EQ(p->ppid, static_cast<PID>(getpid()));
    EXPECT_EQ(s.ModuleName(p->hMte), kChild);
    // The program itself is found through hMte and isn't counted in cLib, which stays 0 when no
    // module is loaded.
    EXPECT_EQ(p->cLib, 0u);
    ASSERT_NE(s.Process(static_cast<PID>(getpid())), nullptr);  // the caller is a process of the machine too

    Release(pid);
    // Starting at 99 shows that the expected zero result was written by the call and not left over
    // from initialisation.
    RESULTCODES res{99, 99};
    PID got = 0;
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, pid), NO_ERROR);
    EXPECT_EQ(got, pid);
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_EQ(Query().Process(pid), nullptr);
}

TEST_F(ProcRegTest, AChildKilledOnTheHostIsDroppedByWhoeverLooks) {
    PID pid = Start(kModule);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // Kill returns before the process is necessarily gone, so the checks below need this wait to
    // be reliable.
    AwaitEnd(pid);
    Forget(pid);
    // Not reaped yet: its record is still in the table, but it is dead.
    EXPECT_EQ(Query().Process(pid), nullptr);
    EXPECT_EQ(DosDelete(kModule), NO_ERROR);
    EXPECT_EQ(DosDelete(kChild), NO_ERROR);
    RESULTCODES res{};
    PID got = 0;
    // A pid of 0 means any child. The dead one is still there to collect, although the registry no
    // longer lists it.
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, 0), NO_ERROR);
    EXPECT_EQ(got, pid);
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_KILLPROCESS));
    EXPECT_EQ(res.codeResult, static_cast<ULONG>(SIGKILL));
}

TEST_F(ProcRegTest, DeletingOrReplacingABusyProgramOrModuleIsRefusedUntilItsProcessEnds) {
    kvtest::WriteHostFile(m.Host('C', "KORVID/NEW.BIN"), "new");
    PID pid = Start(kModule);
    Status s = Query();
    const QSPREC* p = s.Process(pid);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->cLib, 1u);
    EXPECT_EQ(s.ModuleName(p->ahLib[0]), kModule);

    for (const char* busy : {kChild, kModule}) {
        EXPECT_EQ(DosDelete(busy), ERROR_SHARING_VIOLATION) << busy;
        EXPECT_EQ(kv::file::ReplaceFile("C:\\KORVID\\NEW.BIN", busy), ERROR_SHARING_VIOLATION) << busy;
        EXPECT_TRUE(fs::exists(m.Host('C', "KORVID/NEW.BIN")));
        // Each open uses DENYNONE, so a refusal comes from the running process and not from the
        // share mode asked for. Both kinds of write access are refused, while reading is allowed.
        struct Open {
            ULONG flags;
            ULONG mode;
            APIRET rc;
        } opens[] = {
            {OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, ERROR_SHARING_VIOLATION},
            {OPEN_ACTION_REPLACE_IF_EXISTS, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, ERROR_SHARING_VIOLATION},
            {OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, NO_ERROR},
        };
        for (const auto& o : opens) {
            HFILE hf = 0;
            ULONG action = 0;
            EXPECT_EQ(DosOpen(busy, &hf, &action, 0, FILE_NORMAL, o.flags, o.mode, nullptr), o.rc) << busy << " " << o.mode;
            if (o.rc == NO_ERROR) DosClose(hf);
        }
        // A refused replacing open must not have emptied the file first. Comparing pointers works
        // here because the loop list holds the very pointers kChild and kModule.
        EXPECT_GT(fs::file_size(m.Host('C', busy == kChild ? "KORVID/CHILD.EXE" : "KORVID/DLL/TESTMOD.DLL")), 0u);
    }
    Release(pid);
    RESULTCODES res{};
    PID got = 0;
    // Release only closes the pipe, so the files are sure to be free only after this wait.
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, pid), NO_ERROR);
    EXPECT_EQ(kv::file::ReplaceFile("C:\\KORVID\\NEW.BIN", kModule), NO_ERROR);
    EXPECT_EQ(DosDelete(kChild), NO_ERROR);
}

// A program of the machine that a person starts from the host enters
// itself, under its OS/2 path; it is a process of the machine like any.
TEST_F(ProcRegTest, AProgramStartedFromTheHostEntersItself) {
    std::string host = m.Host('C', "KORVID/CHILD.EXE");
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but the duplicates at 3 and 4 are not, so the program gets just
    // those two, matching the "3" and "4" in its arguments.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 4);
    std::string a1 = "hold", a2 = "3", a3 = "4";
    char* argv[] = {host.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    Status s = Query();
    const QSPREC* p = s.Process(static_cast<PID>(pid));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ppid, static_cast<PID>(getpid()));
    EXPECT_EQ(s.ModuleName(p->hMte), kChild);
    EXPECT_EQ(DosDelete(kChild), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), NO_ERROR);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Closed only after the process is collected, so its end came from the kill and not from end
    // of file on the pipe.
    close(hold[1]);
    EXPECT_EQ(DosDelete(kChild), NO_ERROR);
}

// A host process that runs a file of a drive without being a process of
// the machine: it can be neither killed through the platform nor keep the
// file from being deleted.
TEST_F(ProcRegTest, AHostProcessOutsideTheMachineIsNeitherKilledNorBusy) {
    std::string host = m.Host('C', "KORVID/CAT.EXE");
    fs::copy_file("/bin/cat", host);
    int echoed[2], input[2];
    ASSERT_EQ(pipe2(echoed, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, echoed[1], 1);
    char* argv[] = {host.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(echoed[1]);
    close(input[0]);
    // What it echoes shows that it runs the program.
    char c = 0;
    ASSERT_EQ(write(input[1], "r", 1), 1);
    ASSERT_EQ(read(echoed[0], &c, 1), 1);

    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), ERROR_INVALID_PROCID);
    // Signal 0 only tests that the pid exists, which also holds for a killed but uncollected
    // process; the WIFEXITED check at the end settles it.
    EXPECT_EQ(kill(pid, 0), 0) << "a host process outside the machine was hit";
    EXPECT_EQ(DosDelete("C:\\KORVID\\CAT.EXE"), NO_ERROR);
    // End of file on its input is what makes cat exit normally, so this has to come before
    // waitpid.
    close(input[1]);
    close(echoed[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "it was killed";
}

TEST_F(ProcRegTest, KillProcessOnlyEndsAProcessOfTheMachine) {
    PID pid = Start();
    // The first two rows pair a good pid with a refused action, the rest a good action with a pid
    // outside the machine. 0 and 0xFFFFFFF0 matter because the host's kill reads 0 as the caller's
    // own process group and the latter, as signed -16, as group 16.
    struct Case {
        ULONG action;
        PID pid;
        APIRET rc;
    } refused[] = {
        {DKP_PROCESSTREE, pid, ERROR_INVALID_PARAMETER},
        {7, pid, ERROR_INVALID_PARAMETER},
        {DKP_PROCESS, 0, ERROR_INVALID_PROCID},
        {DKP_PROCESS, 1, ERROR_INVALID_PROCID},  // the host's first process
        {DKP_PROCESS, static_cast<PID>(getppid()), ERROR_INVALID_PROCID},
        {DKP_PROCESS, 0xFFFFFFF0u, ERROR_INVALID_PROCID},
    };
    for (const auto& c : refused)
        EXPECT_EQ(DosKillProcess(c.action, c.pid), c.rc) << c.action << " " << c.pid;
    EXPECT_NE(Query().Process(pid), nullptr) << "a refused kill ended the child";

    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
    Forget(pid);
    RESULTCODES res{};
    PID got = 0;
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, pid), NO_ERROR);
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_KILLPROCESS));
    EXPECT_EQ(res.codeResult, static_cast<ULONG>(SIGKILL));
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), ERROR_INVALID_PROCID);
}

TEST_F(ProcRegTest, WaitChildCodes) {
    RESULTCODES res{};
    PID got = 0;
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_NOWAIT, &res, &got, 0), ERROR_WAIT_NO_CHILDREN);
    PID first = Start();
    PID second = Start();
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_NOWAIT, &res, &got, first), ERROR_CHILD_NOT_COMPLETE);
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_NOWAIT, &res, &got, 0), ERROR_CHILD_NOT_COMPLETE);
    // This and the next three calls must fail at once: first is still running, so a call that
    // really waited would hang the test.
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, static_cast<PID>(getppid())), ERROR_INVALID_PROCID);
    EXPECT_EQ(DosWaitChild(DCWW_PROCESSTREE, DCWW_WAIT, &res, &got, first), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, 5, &res, &got, first), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, nullptr, &got, first), ERROR_INVALID_PARAMETER);

    Release(second);  // any child: the one that ended
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, 0), NO_ERROR);
    EXPECT_EQ(got, second);
    EXPECT_NE(Query().Process(first), nullptr);
    Release(first);
    ASSERT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, 0), NO_ERROR);
    EXPECT_EQ(got, first);
    EXPECT_EQ(DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &res, &got, 0), ERROR_WAIT_NO_CHILDREN);
}

// A process killed while it writes a record, holding the registry's lock:
// the others go on, and its half-written record is no process.
TEST_F(ProcRegTest, AKillWhileARecordIsWrittenLeavesTheRegistryUsable) {
    fs::copy_file(kvtest::BinDir() + "/ipc_helper", m.Host('C', "KORVID/HELPER.EXE"));
    std::size_t before = Query().processes.size();
    // Put in the environment for the program run below and removed right after, so that the later
    // Start isn't run with it.
    setenv("OS2_CRASH_AT", "ProcRegAddChild", 1);
    kvtest::Result r = kvtest::Run("procreg_child", {"start", "C:\\KORVID\\HELPER.EXE", "exit 0"});
    unsetenv("OS2_CRASH_AT");
    // Shows that the crash really happened; without it the checks below would prove nothing.
    ASSERT_EQ(r.signal, SIGKILL) << r.err;
    Status s = Query();
    EXPECT_EQ(s.processes.size(), before);
    for (const auto& p : s.processes) EXPECT_NE(p.hMte, 0u) << "a record without its program: " << p.pid;
    PID pid = Start();
    EXPECT_NE(Query().Process(pid), nullptr);
    EXPECT_EQ(DosDelete(kChild), ERROR_SHARING_VIOLATION);
    Release(pid);
}

TEST_F(ProcRegTest, StatusThatDoesNotFitIsRefused) {
    PID pid = Start();
    QSHEADER h{};
    // A buffer with room for the header alone can't hold the records of the child and the caller.
    EXPECT_EQ(DosQProcStatus(&h, sizeof h), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQProcStatus(nullptr, 0), ERROR_INVALID_PARAMETER);
    std::vector<unsigned char> buf(32768);  // what the installer's removal gives
    ASSERT_EQ(DosQProcStatus(buf.data(), static_cast<USHORT>(buf.size())), NO_ERROR);
    std::memcpy(&h, buf.data(), sizeof h);
    EXPECT_GE(h.cProcesses, 2u);
    // The used size is exactly the header plus the records, with no gaps, so one byte less must
    // overflow in the call that follows.
    EXPECT_EQ(h.cbUsed, sizeof(QSHEADER) + h.cProcesses * sizeof(QSPREC) + h.cModules * sizeof(QSLREC));
    EXPECT_EQ(DosQProcStatus(buf.data(), static_cast<USHORT>(h.cbUsed - 1)), ERROR_BUFFER_OVERFLOW);
    Release(pid);
}

// The removal finds a program by its file name, compared with case, as the
// loader keeps it: upper-cased, whatever the name on disk or in the call.
TEST_F(ProcRegTest, ProgramNamesAreUpperCasedFullPaths) {
    // The name on disk and the name in the call differ in case from each other and from the
    // expected result, so neither can be passed through unchanged.
    fs::rename(m.Host('C', "KORVID/CHILD.EXE"), m.Host('C', "KORVID/PmShell.exe"));
    PID pid = Start({}, "c:\\korvid\\pmshell.exe");
    Status s = Query();
    const QSPREC* p = s.Process(pid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.ModuleName(p->hMte), "C:\\KORVID\\PMSHELL.EXE");
    Release(pid);
}

}  // namespace
