/*
 * The tests check the OS/2 process and thread blocks from two sides. First the test process asks
 * DosGetInfoBlocks about itself and compares the answers with getpid, getppid and its own stack,
 * and one more test sets the switches of DosError. Then the fixture copies a helper program onto
 * drive C of a temporary machine, starts it through DosExecPgm or straight from the host, and
 * reads back the key=value lines it wrote. The file those lines go to is named in the environment
 * variable KV_ECHO_TO, so the variable has to reach the child before its report can be read.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kv/fault.h"
#include "kv/info.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

// Declared outside the unnamed namespace on purpose: inside it the name would mean another
// variable, not the C library's list.
extern char** environ;

namespace {

// The environment entries of a block and what follows its final zero.
struct EnvBlock {
    std::vector<std::string> entries;
    std::string after;
};

// Steps from string to string until it meets an empty one, which is the final zero of the block.
// The text behind that zero is then read as one more string, so the block must have a terminated
// string there, even an empty one.
EnvBlock ReadEnvBlock(const char* p) {
    EnvBlock b;
    for (; *p; p += std::strlen(p) + 1) b.entries.emplace_back(p);
    b.after = p + 1;
    return b;
}

// The lower bound belongs to the stack and the limit does not, so an address equal to
// tib_pstacklimit is outside.
bool Within(const void* p, const TIB& tib) {
    auto* c = static_cast<const char*>(p);
    return c >= static_cast<const char*>(tib.tib_pstack) && c < static_cast<const char*>(tib.tib_pstacklimit);
}

TEST(InfoBlocks, ThreadBlocksAreEachThreadsOwn) {
    PTIB mainTib = nullptr, again = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&mainTib, nullptr), NO_ERROR);
    ASSERT_EQ(DosGetInfoBlocks(&again, nullptr), NO_ERROR);
    ASSERT_NE(mainTib, nullptr);
    EXPECT_EQ(mainTib, again);
    ASSERT_NE(mainTib->tib_ptib2, nullptr);
    EXPECT_EQ(mainTib->tib_ptib2->tib2_ultid, 1u);
    EXPECT_EQ(mainTib->tib_ordinal, 1u);
    // The address of a local variable lies on the running thread's stack, so it must fall between
    // the bounds this thread's block gives.
    int local = 0;
    EXPECT_TRUE(Within(&local, *mainTib));

    // The thread function is a lambda without captures, as a plain function pointer needs, so it
    // can hand its results back only through statics. They are reset below because they would keep
    // their values if the test ran twice in one process.
    static PTIB s_threadTib;
    static bool s_onItsStack;
    s_threadTib = nullptr;
    s_onItsStack = false;
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(
                  &tid,
                  [](ULONG) {
                      int mine = 0;
                      if (DosGetInfoBlocks(&s_threadTib, nullptr) == NO_ERROR && s_threadTib)
                          s_onItsStack = Within(&mine, *s_threadTib);
                  },
                  0, CREATE_READY, 65536),
              NO_ERROR);
    // The statics are read only after the thread has ended; without this wait the checks would
    // race with its writes.
    ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
    ASSERT_NE(s_threadTib, nullptr);
    EXPECT_NE(s_threadTib, mainTib);
    EXPECT_EQ(s_threadTib->tib_ptib2->tib2_ultid, tid);
    EXPECT_TRUE(s_onItsStack);
    EXPECT_EQ(mainTib->tib_ptib2->tib2_ultid, 1u);  // untouched by the other thread
}

TEST(InfoBlocks, ProcessBlockIsThisProcess) {
    PPIB ppib = nullptr, again = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &ppib), NO_ERROR);
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &again), NO_ERROR);
    ASSERT_NE(ppib, nullptr);
    EXPECT_EQ(ppib, again);
    EXPECT_EQ(ppib->pib_ulpid, static_cast<ULONG>(getpid()));
    EXPECT_EQ(ppib->pib_ulppid, static_cast<ULONG>(getppid()));
    EXPECT_EQ(ppib->pib_hmte, NULLHANDLE);
    EXPECT_EQ(ppib->pib_ultype, static_cast<ULONG>(PT_WINDOWABLEVIO));
    ASSERT_NE(ppib->pib_pchcmd, nullptr);
    // Only the file name is compared, since the folder depends on where the tests were built and
    // how they were started.
    EXPECT_EQ(fs::path(ppib->pib_pchcmd).filename(), "platform_infoblocks_test");
    EnvBlock env = ReadEnvBlock(ppib->pib_pchenv);
    EXPECT_FALSE(env.entries.empty());
    for (const auto& e : env.entries) EXPECT_NE(e.find('='), std::string::npos) << e;
    // This test program lies on no drive of a machine: no OS/2 path.
    EXPECT_EQ(env.after, "");
}

// The armed error hits one call only: the first fails and leaves the pointer null, the second
// works again without any disarming.
TEST(InfoBlocks, AnInjectedFailureGivesNoBlock) {
    kv::fault::Arm("DosGetInfoBlocks", ERROR_INVALID_ADDRESS);
    PPIB ppib = nullptr;
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &ppib), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(ppib, nullptr);
    EXPECT_EQ(DosGetInfoBlocks(nullptr, &ppib), NO_ERROR);
}

// The rows build on each other and must stay in this order. Each call sets both choices at once:
// the second row names hard errors only and still expects the popups on. A refused value changes
// neither, so the fourth and fifth rows expect the false, false that the third one set. The last
// row leaves both switched on.
TEST(HardErrors, DosErrorRecordsTheChoice) {
    struct Case {
        ULONG error;
        APIRET rc;
        bool hardErrors;
        bool exceptionPopups;
    } cases[] = {
        {FERR_DISABLEHARDERR, NO_ERROR, false, true},
        {FERR_ENABLEHARDERR, NO_ERROR, true, true},
        {FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION, NO_ERROR, false, false},
        {0x4, ERROR_INVALID_PARAMETER, false, false},  // refused: the last choice stays
        {FERR_ENABLEHARDERR | 0x100, ERROR_INVALID_PARAMETER, false, false},
        {FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION, NO_ERROR, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DosError(c.error), c.rc) << c.error;
        EXPECT_EQ(kv::info::HardErrorsEnabled(), c.hardErrors) << c.error;
        EXPECT_EQ(kv::info::ExceptionPopupsEnabled(), c.exceptionPopups) << c.error;
    }
}

// Programs started by DosExecPgm and from the host: what their process
// block says, written by the helper info_blocks.
class ProgramStartTest : public ::testing::Test {
protected:
    // The mixed case of the copied name matters: the tests compare it with the reported path to
    // see that names come back as they are on disk. KV_ECHO_TO is set in this process so that a
    // child started with environ inherits it.
    void SetUp() override {
        fs::create_directories(m.Host('C', "Korvid"));
        fs::copy_file(kvtest::BinDir() + "/info_blocks", m.Host('C', "Korvid/Info.exe"));
        echoTo = m.Host('C', "info.txt");
        setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    }
    void TearDown() override { unsetenv("KV_ECHO_TO"); }

    // Runs a host executable directly, with this process's environment.
    static int RunFromHost(const std::string& host) {
        // The list must end with a null pointer. The const_cast only satisfies the signature, as
        // posix_spawn does not change the strings.
        std::vector<char*> argv{const_cast<char*>(host.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        // A failed start, a failed wait and an end by a signal all give -1, which no exit code can
        // be, so a test that expects 0 fails for each of them.
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Splits each line at its first '=' only, so "env=GRUSS=Hallo Welt" becomes key "env" with
    // value "GRUSS=Hallo Welt". A line without '=' is a key with an empty value, and a last line
    // without a newline still counts. A multimap is needed because "env" occurs once per
    // environment entry.
    std::multimap<std::string, std::string> Reported() {
        std::multimap<std::string, std::string> items;
        std::string text = kvtest::ReadHostFile(echoTo);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            std::size_t eq = line.find('=');
            items.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return items;
    }
    // A missing key gives "(none)" and not an empty string, so a test can tell an item that was
    // never reported from one reported as empty.
    static std::string One(const std::multimap<std::string, std::string>& items, const std::string& key) {
        auto it = items.find(key);
        return it == items.end() ? "(none)" : it->second;
    }

    kvtest::TempMachine m;
    std::string echoTo;
};

TEST_F(ProgramStartTest, StartedByDosExecPgm) {
    // The zeros are appended as single characters, because a zero inside a literal would end the
    // string there. The result is the program name, a zero, the arguments and two zeros.
    std::string args = std::string("INFO") + '\0' + "-x \"a b\"" + '\0' + '\0';
    // OS2_DRIVES is not in this block, yet the child is expected to see it below: DosExecPgm has
    // to add it.
    std::string env = "KV_ECHO_TO=" + echoTo + '\0' + "GRUSS=Hallo Welt" + '\0' + '\0';
    // The 99s are values the call must overwrite; a result left untouched would fail the checks.
    RESULTCODES res{99, 99};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), env.c_str(), &res, "C:\\KORVID\\INFO.EXE"), NO_ERROR);
    ASSERT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    ASSERT_EQ(res.codeResult, 0u);
    auto items = Reported();
    EXPECT_EQ(One(items, "path"), "C:\\Korvid\\Info.exe");  // names as on disk
    EXPECT_EQ(One(items, "module"), "C:\\Korvid\\Info.exe");
    EXPECT_EQ(One(items, "ppid"), std::to_string(getpid()));
    EXPECT_EQ(One(items, "tid"), "1");
    EXPECT_EQ(One(items, "program"), "INFO");
    EXPECT_EQ(One(items, "arguments"), "-x \"a b\"");
    std::vector<std::string> entries;
    for (auto [it, end] = items.equal_range("env"); it != end; ++it) entries.push_back(it->second);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "GRUSS=Hallo Welt"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "OS2_DRIVES=" + m.DrivesSetting()), entries.end());
    // The program's path follows the environment's final zero. If that zero were misplaced, the
    // path would turn up as one more entry.
    EXPECT_EQ(std::find(entries.begin(), entries.end(), "C:\\Korvid\\Info.exe"), entries.end());
}

// No DosExecPgm is involved here, so the program has to find its OS/2 path without a parent that
// hands it over.
TEST_F(ProgramStartTest, StartedFromTheHost) {
    ASSERT_EQ(RunFromHost(m.Host('C', "Korvid/Info.exe")), 0);
    auto items = Reported();
    EXPECT_EQ(One(items, "path"), "C:\\Korvid\\Info.exe");
    EXPECT_EQ(One(items, "module"), "C:\\Korvid\\Info.exe");
    EXPECT_EQ(One(items, "ppid"), std::to_string(getpid()));
}

TEST_F(ProgramStartTest, DriveFolderNamedThroughALink) {
    std::string link = m.Root() + "/link-to-c";
    fs::create_directory_symlink(m.Host('C'), link);
    setenv("OS2_DRIVES", ("C=" + link).c_str(), 1);
    int status = RunFromHost(link + "/Korvid/Info.exe");
    // Put back before the first ASSERT, which would leave the test at once and let the link's
    // setting stay in force.
    setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(One(Reported(), "path"), "C:\\Korvid\\Info.exe");
}

// Being on no drive is no error: the module query still returns 0, and path and module are
// reported, but empty.
TEST_F(ProgramStartTest, ProgramOnNoDriveHasAnEmptyPath) {
    ASSERT_EQ(RunFromHost(kvtest::BinDir() + "/info_blocks"), 0);
    auto items = Reported();
    EXPECT_EQ(One(items, "path"), "");
    EXPECT_EQ(One(items, "module"), "");
    EXPECT_EQ(One(items, "modulerc"), "0");
}

}  // namespace
