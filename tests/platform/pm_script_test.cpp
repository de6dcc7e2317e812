// A PM program run headless on a script of input (OS2_PM_SCRIPT): the
// script answers its message box, and the log tells what the run saw; a
// script with a line it cannot take ends the program before it does
// anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvtest/machine.h"
#include "kvtest/run.h"

namespace fs = std::filesystem;

namespace {

struct ScriptRun {
    kvtest::Result result;
    std::string log;
};

ScriptRun RunWithScript(const std::string& script) {
    kvtest::TempMachine m;
    std::string scriptFile = m.Root() + "/input.script";
    std::string logFile = m.Root() + "/input.log";
    kvtest::WriteHostFile(scriptFile, script);
    setenv("OS2_PM_SCRIPT", scriptFile.c_str(), 1);
    setenv("OS2_PM_SCRIPT_LOG", logFile.c_str(), 1);
    ScriptRun run{kvtest::Run("script_probe", {}), ""};
    unsetenv("OS2_PM_SCRIPT");
    unsetenv("OS2_PM_SCRIPT_LOG");
    run.log = kvtest::ReadHostFile(logFile);
    return run;
}

TEST(PmScript, TheScriptAnswersTheProgramAndTheLogSaysWhatWasShown) {
    ScriptRun run = RunWithScript("# the question, answered\n  answer no\n");
    EXPECT_EQ(run.result.status, 7) << "MBID_NO: " << run.log;
    EXPECT_NE(run.log.find("message box 1 \"Frage\": \"Weiter?\" -> 7"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("script done"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("error:"), std::string::npos) << run.log;
}

TEST(PmScript, AScriptWithALineItCannotTakeIsNotRun) {
    ScriptRun run = RunWithScript("answer yes\njump 7\nkey F13\n");
    EXPECT_EQ(run.result.status, 2) << run.log;
    EXPECT_NE(run.log.find("script: action 2: no such action: JUMP"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("script: action 3: no such key: F13"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("message box"), std::string::npos) << "nothing was shown: " << run.log;
}

}  // namespace
