// The session role of PMSHELL.EXE: which RUNWORKPLACE makes the shell its own
// workplace, and the shell as a process that runs the program RUNWORKPLACE
// names, waits for it and ends with its result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Session.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"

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

}  // namespace
