/*
 * Starts small helper programs through DosExecPgm on a temporary machine and checks arguments,
 * environment, result codes and failures, then looks at the related environment and path searches.
 * The usual path is ArgBlock for the argument block, DosExecPgm for the start, and Echoed to read
 * back what the child wrote into the file named by KV_ECHO_TO. The other helper ends with a chosen
 * exit code or signal, or writes to shared memory. Environment variables belong to the whole test
 * process, so a test that sets one has to put it back, or later children inherit it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kv/exec.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

TEST(SplitArguments, FollowsTheRuntimeRules) {
    struct Case {
        std::string in;
        Args want;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"\"C:\\OS2\\OS2.INI\" \"C:\\OS2\\INI.RC\"", {"C:\\OS2\\OS2.INI", "C:\\OS2\\INI.RC"}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"\"\" x", {"", "x"}},
        {"a\\\"b", {"a\"b"}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"C:\\OS2\\ D:\\", {"C:\\OS2\\", "D:\\"}},
        {"\\\\server\\share", {"\\\\server\\share"}},
        {"\"open", {"open"}},
        {"tab\tsep", {"tab", "sep"}},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::exec::SplitArguments(c.in), c.want) << c.in;
}

// "program\0arguments\0\0"
std::string ArgBlock(const std::string& program, const std::string& args) {
    // Zeros are appended as characters, since a "\0" literal would add nothing. With no arguments
    // the block is still complete: "ECHO", then three zeros.
    std::string b = program;
    b += '\0';
    b += args;
    b += '\0';
    b += '\0';
    return b;
}

// Each test gets its own machine with echo_args and ipc_helper copied onto drive C. They are
// stored as ECHO.EXE and Helper.exe while some tests ask for echo.exe or HELPER.EXE, so those
// starts also depend on a lookup that ignores case.
class ExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID"));
        fs::copy_file(kvtest::BinDir() + "/echo_args", m.Host('C', "KORVID/ECHO.EXE"));
        fs::copy_file(kvtest::BinDir() + "/ipc_helper", m.Host('C', "KORVID/Helper.exe"));
        echoTo = m.Host('C', "echo.txt");
    }
    // Runs after a failed ASSERT too, so the variable cannot leak into the children of the next
    // test.
    void TearDown() override { unsetenv("KV_ECHO_TO"); }

    // Returns the rest of every line that begins with prefix: with "env=" the line env=A=1 gives
    // A=1. The file is read anew on each call, so the child must have ended first, which EXEC_SYNC
    // ensures.
    std::vector<std::string> Echoed(const std::string& prefix) {
        std::vector<std::string> lines;
        std::string text = kvtest::ReadHostFile(echoTo);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
            start = end + 1;
        }
        return lines;
    }

    kvtest::TempMachine m;
    std::string echoTo;
};

TEST_F(ExecTest, PassesArgumentsLiterallyNeverThroughAShell) {
    setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    struct Case {
        std::string args;
        Args want;
    } cases[] = {
        {"", {}},
        {"\"C:\\OS2\\OS2.INI\" \"C:\\OS2\\INI.RC\"", {"C:\\OS2\\OS2.INI", "C:\\OS2\\INI.RC"}},
        {"$(touch pwned) `touch pwned` ; | & > out * ?", {"$(touch", "pwned)", "`touch", "pwned`", ";", "|", "&",
                                                          ">", "out", "*", "?"}},
        {"\"a b\" \\\"q\\\" ''", {"a b", "\"q\"", "''"}},
    };
    for (const auto& c : cases) {
        std::string block = ArgBlock("ECHO", c.args);
        RESULTCODES res{99, 99};
        ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\korvid\\echo.exe"), NO_ERROR);
        EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
        // echo_args exits with its argument count, program name included: the case with the shell
        // characters has 11 arguments and ends with 12.
        EXPECT_EQ(res.codeResult, c.want.size() + 1);
        Args got;
        // Cuts at the first equals sign, which ends the argv[N] label; an equals sign in the
        // argument itself would survive.
        for (auto& line : Echoed("argv[")) got.push_back(line.substr(line.find('=') + 1));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "ECHO");
        got.erase(got.begin());
        EXPECT_EQ(got, c.want) << c.args;
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m.Host('C', "pwned")));
}

TEST_F(ExecTest, AProgramNameWithShellCharactersIsJustAName) {
    fs::copy_file(kvtest::BinDir() + "/echo_args", m.Host('C', "KORVID/E $(touch x);&`y`.EXE"));
    setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    RESULTCODES res{99, 99};
    // Without an argument block the child's argv[0] is the program name as the caller wrote it.
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, nullptr, nullptr, &res, "C:\\KORVID\\E $(touch x);&`y`.EXE"),
              NO_ERROR);
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(Echoed("argv[0]="), Args{"C:\\KORVID\\E $(touch x);&`y`.EXE"});
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists(m.Host('C', "KORVID/x")));
}

TEST_F(ExecTest, GivesTheEnvironmentBlockAndTheMachineSettings) {
    std::string env = "USER_INI=C:\\Benutzer\\Anna\\USER.INI";
    env += '\0';
    // The block replaces the inherited environment, so the echo path has to be in it; a setenv
    // here would not reach the child.
    env += "KV_ECHO_TO=" + echoTo;
    env += '\0';
    env += '\0';
    setenv("KVTEST_NOT_GIVEN", "1", 1);
    RESULTCODES res{};
    std::string block = ArgBlock("ECHO", "");
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), env.c_str(), &res, "C:\\KORVID\\ECHO.EXE"), NO_ERROR);
    unsetenv("KVTEST_NOT_GIVEN");
    auto vars = Echoed("env=");
    auto has = [&](const std::string& v) { return std::find(vars.begin(), vars.end(), v) != vars.end(); };
    EXPECT_TRUE(has("USER_INI=C:\\Benutzer\\Anna\\USER.INI"));
    // This and the next variable are not in the block, so DosExecPgm must add them from the
    // machine.
    EXPECT_TRUE(has("OS2_MACHINE=" + m.Name()));
    EXPECT_TRUE(has("OS2_DRIVES=" + m.DrivesSetting()));
    for (const auto& v : vars) EXPECT_NE(v.rfind("KVTEST_NOT_GIVEN=", 0), 0u) << v;
}

TEST_F(ExecTest, InheritsTheEnvironmentWithoutABlock) {
    setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    setenv("KVTEST_INHERITED", "ja", 1);
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, nullptr, nullptr, &res, "C:\\KORVID\\ECHO.EXE"), NO_ERROR);
    unsetenv("KVTEST_INHERITED");
    auto vars = Echoed("env=");
    EXPECT_NE(std::find(vars.begin(), vars.end(), "KVTEST_INHERITED=ja"), vars.end());
    EXPECT_EQ(Echoed("argv[0]="), Args{"C:\\KORVID\\ECHO.EXE"});
}

TEST_F(ExecTest, ResultCodesOfExitAndSignal) {
    struct Case {
        std::string args;
        ULONG term;
        ULONG result;
    } cases[] = {
        {"exit 0", TC_EXIT, 0},
        {"exit 7", TC_EXIT, 7},
        {"signal 9", TC_KILLPROCESS, 9},
        {"signal 15", TC_KILLPROCESS, 15},
    };
    for (const auto& c : cases) {
        std::string block = ArgBlock("Helper", c.args);
        RESULTCODES res{99, 99};
        ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\KORVID\\HELPER.EXE"), NO_ERROR);
        EXPECT_EQ(res.codeTerminate, c.term) << c.args;
        EXPECT_EQ(res.codeResult, c.result) << c.args;
    }
}

TEST_F(ExecTest, ProgramsThatCannotRun) {
    kvtest::WriteHostFile(m.Host('C', "KORVID/TEXT.EXE"), "not a program");
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape.
    kvtest::WriteHostFile(m.Host('C', "KORVID/JUNK.EXE"), std::string("\x7f" "ELX\x01\x02 junk", 10));
    // The execute permission gets this file past the refusal expected for TEXT.EXE, so that its
    // content decides and the code is ERROR_BAD_EXE_FORMAT.
    chmod(m.Host('C', "KORVID/JUNK.EXE").c_str(), 0700);
    struct Case {
        const char* name;
        APIRET rc;
    } cases[] = {
        {"C:\\KORVID\\NOPE.EXE", ERROR_FILE_NOT_FOUND},
        {"C:\\FEHLT\\NOPE.EXE", ERROR_PATH_NOT_FOUND},
        {"Q:\\NOPE.EXE", ERROR_INVALID_DRIVE},
        {"C:\\KORVID", ERROR_ACCESS_DENIED},
        {"C:\\KORVID\\TEXT.EXE", ERROR_ACCESS_DENIED},
        {"C:\\KORVID\\JUNK.EXE", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        char objname[260];
        // Filled with nonzero bytes, so the comparison passes only if the call writes the name and
        // its closing zero.
        std::memset(objname, 0xCC, sizeof objname);
        RESULTCODES res{};
        EXPECT_EQ(DosExecPgm(objname, sizeof objname, EXEC_SYNC, nullptr, nullptr, &res, c.name), c.rc) << c.name;
        EXPECT_STREQ(objname, c.name);
    }
    char small[5];
    RESULTCODES res{};
    EXPECT_EQ(DosExecPgm(small, sizeof small, EXEC_SYNC, nullptr, nullptr, &res, "C:\\KORVID\\NOPE.EXE"),
              ERROR_FILE_NOT_FOUND);
    // A short buffer gets a cut name and still its zero: 4 characters plus 1 fill the 5 bytes, and
    // the return code stays that of the failed start.
    EXPECT_STREQ(small, "C:\\K");
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, nullptr, nullptr, nullptr, "C:\\KORVID\\ECHO.EXE"),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, 7, nullptr, nullptr, &res, "C:\\KORVID\\ECHO.EXE"), ERROR_INVALID_FUNCTION);
}

TEST_F(ExecTest, HandsTheTerminalOverAroundASynchronousChild) {
    std::string order;
    // The callbacks stay registered beyond this statement and refer to the local string, hence the
    // reset at the end of the test. The checks between are EXPECT, not ASSERT, so a failed one
    // cannot skip that reset.
    kv::exec::SetTerminalHandover([&] { order += "release;"; }, [&] { order += "reclaim;"; });
    RESULTCODES res{};
    std::string block = ArgBlock("Helper", "exit 0");
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\KORVID\\HELPER.EXE"), NO_ERROR);
    EXPECT_EQ(order, "release;reclaim;");
    order.clear();
    // A start that fails does not give the terminal away, so neither callback runs.
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, nullptr, nullptr, &res, "C:\\KORVID\\NOPE.EXE"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(order, "");
    kv::exec::SetTerminalHandover(nullptr, nullptr);
}

TEST_F(ExecTest, AsynchronousChildRunsOnItsOwn) {
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, "\\SHAREMEM\\Exec", 4096, fALLOC), NO_ERROR);
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\Exec", &hev, 0, FALSE), NO_ERROR);
    std::string block = ArgBlock("Helper", "shm-write \\SHAREMEM\\Exec \\SEM32\\Exec fertig");
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, block.c_str(), nullptr, &res, "C:\\KORVID\\HELPER.EXE"), NO_ERROR);
    EXPECT_GT(res.codeTerminate, 0u);  // the child's process id
    // The child runs alongside, so the memory may be read only after the semaphore is posted;
    // 20000 ms bounds the wait if the child fails.
    ASSERT_EQ(DosWaitEventSem(hev, 20000), NO_ERROR);
    EXPECT_STREQ(static_cast<char*>(p), "fertig");
    DosCloseEventSem(hev);
    DosFreeMem(p);
}

// A bare program name ("UNPACK.EXE", as the installer starts it) is looked
// for in the current directory first, then along the machine's PATH.
TEST_F(ExecTest, BareProgramNameSearchesTheCurrentDirectoryThenThePath) {
    const char* hostPath = std::getenv("PATH");
    std::string savedPath = hostPath ? hostPath : "";
    // Two different programs share the name UNPACK.EXE, so the exit code tells which one ran: 7
    // from C:\KORVID, or 3 from the current directory C:\, where echo_args counts UNPACK.EXE, exit
    // and 7.
    fs::copy_file(kvtest::BinDir() + "/ipc_helper", m.Host('C', "KORVID/UNPACK.EXE"));
    ASSERT_EQ(DosSetCurrentDir("C:\\"), NO_ERROR);
    std::string block = ArgBlock("UNPACK.EXE", "exit 7");
    struct Case {
        const char* path;     // PATH, nullptr: unset
        bool inCurrentDir;    // echo_args as C:\UNPACK.EXE
        APIRET rc;
        ULONG result;         // ipc_helper exits 7, echo_args with its argument count
    } cases[] = {
        {nullptr, false, ERROR_FILE_NOT_FOUND, 0},
        {"C:\\NOWHERE", false, ERROR_FILE_NOT_FOUND, 0},
        {"C:\\NOWHERE;C:\\KORVID", false, NO_ERROR, 7},
        {"C:\\KORVID\\", false, NO_ERROR, 7},
        {"C:\\KORVID", true, NO_ERROR, 3},
        {nullptr, true, NO_ERROR, 3},
    };
    setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    for (const auto& c : cases) {
        if (c.path) setenv("PATH", c.path, 1); else unsetenv("PATH");
        // copy_file throws when the target exists, and rounds without the local copy must not find
        // the last one.
        fs::remove(m.Host('C', "UNPACK.EXE"));
        if (c.inCurrentDir) fs::copy_file(kvtest::BinDir() + "/echo_args", m.Host('C', "UNPACK.EXE"));
        RESULTCODES res{99, 99};
        char objname[64] = "";
        EXPECT_EQ(DosExecPgm(objname, sizeof objname, EXEC_SYNC, block.c_str(), nullptr, &res, "UNPACK.EXE"), c.rc)
            << (c.path ? c.path : "(no PATH)") << " " << c.inCurrentDir;
        if (c.rc != NO_ERROR) {
            EXPECT_STREQ(objname, "UNPACK.EXE");
            continue;
        }
        EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
        EXPECT_EQ(res.codeResult, c.result) << (c.path ? c.path : "(no PATH)") << " " << c.inCurrentDir;
    }
    // A name with a directory is never looked for along the PATH.
    setenv("PATH", "C:\\KORVID", 1);
    RESULTCODES res{};
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), nullptr, &res, "C:\\OS2\\UNPACK.EXE"),
              ERROR_PATH_NOT_FOUND);
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(ScanEnv, FindsVariablesByExactName) {
    setenv("KVTEST_SCAN", "C:\\OS2;C:\\KORVID", 1);
    PCSZ value = nullptr;
    ASSERT_EQ(DosScanEnv("KVTEST_SCAN", &value), NO_ERROR);
    EXPECT_STREQ(value, "C:\\OS2;C:\\KORVID");
    EXPECT_EQ(DosScanEnv("KVTEST_SCA", &value), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(DosScanEnv("KVTEST_SCAN=", &value), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(DosScanEnv("", &value), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(DosScanEnv("KVTEST_SCAN", nullptr), ERROR_INVALID_PARAMETER);
    unsetenv("KVTEST_SCAN");
}

TEST(SearchPath, FindsTheFirstFileAlongTheList) {
    kvtest::TempMachine m{{'C', 'D'}};
    kvtest::WriteHostFile(m.Host('C', "OS2/PMSHELL.EXE"), "x");
    kvtest::WriteHostFile(m.Host('D', "Bin/pmshell.exe"), "x");
    kvtest::WriteHostFile(m.Host('D', "Bin/Tool.exe"), "x");
    kvtest::WriteHostFile(m.Host('C', "Here.exe"), "x");
    fs::create_directories(m.Host('C', "OS2/Dir.exe"));
    // The missing directory and the unknown drive are passed over, and D:\BIN comes before C:\OS2,
    // which decides between the two PMSHELL files.
    setenv("KVTEST_PATH", "C:\\FEHLT;Q:\\;D:\\BIN;C:\\OS2", 1);
    struct Case {
        ULONG flag;
        const char* list;
        const char* file;
        APIRET rc;
        const char* want;
    } cases[] = {
        {SEARCH_ENVIRONMENT, "KVTEST_PATH", "PMSHELL.EXE", NO_ERROR, "D:\\Bin\\pmshell.exe"},
        {SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "KVTEST_PATH", "tool.EXE", NO_ERROR, "D:\\Bin\\Tool.exe"},
        {SEARCH_PATH, "C:\\OS2\\;D:\\BIN", "pmshell.exe", NO_ERROR, "C:\\OS2\\PMSHELL.EXE"},
        {SEARCH_PATH, "C:\\OS2", "DIR.EXE", ERROR_FILE_NOT_FOUND, ""},
        {SEARCH_PATH, "C:\\OS2", "HERE.EXE", ERROR_FILE_NOT_FOUND, ""},
        {SEARCH_CUR_DIRECTORY, "C:\\OS2", "HERE.EXE", NO_ERROR, "C:\\Here.exe"},
        {SEARCH_PATH, ".;C:\\OS2", "here.exe", NO_ERROR, "C:\\Here.exe"},
        {SEARCH_PATH, "D:\\BIN", "C:\\OS2\\PMSHELL.EXE", NO_ERROR, "C:\\OS2\\PMSHELL.EXE"},
        {SEARCH_PATH, "D:\\BIN", "\\os2\\pmshell.exe", NO_ERROR, "C:\\OS2\\PMSHELL.EXE"},
        {SEARCH_PATH, "D:\\BIN", "C:\\BIN\\TOOL.EXE", ERROR_FILE_NOT_FOUND, ""},
        {SEARCH_ENVIRONMENT, "KVTEST_NO_SUCH", "PMSHELL.EXE", ERROR_ENVVAR_NOT_FOUND, ""},
        {0x100, "C:\\OS2", "PMSHELL.EXE", ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        char buf[260] = "";
        EXPECT_EQ(DosSearchPath(c.flag, c.list, c.file, reinterpret_cast<PBYTE>(buf), sizeof buf), c.rc) << c.file;
        if (c.rc == NO_ERROR) {
            EXPECT_STREQ(buf, c.want) << c.file;
        }
    }
    char fit[21];  // "C:\OS2\PMSHELL.EXE" + zero = 19
    EXPECT_EQ(DosSearchPath(0, "C:\\OS2", "PMSHELL.EXE", reinterpret_cast<PBYTE>(fit), 19), NO_ERROR);
    // The size counts the closing zero, so 18 bytes hold the 18 characters but not their end.
    EXPECT_EQ(DosSearchPath(0, "C:\\OS2", "PMSHELL.EXE", reinterpret_cast<PBYTE>(fit), 18), ERROR_BUFFER_OVERFLOW);
    unsetenv("KVTEST_PATH");
}

}  // namespace
