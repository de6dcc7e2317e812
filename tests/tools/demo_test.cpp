// scripts/demo.sh, what make demo and make demo-reset run, without a
// terminal: it lays the demo machine out once and keeps it between runs, so
// what was set on it (as with F9) stays; --reset lays it out anew; a machine
// that runs is left alone.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UserFlags.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "running.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the demo script as a child process against a temporary build directory, then inspects the
// machine it lays out there, both as host files and through the tools eatool and prf. SetUp links
// build/bin to the real program directory, so the script works with the built programs while its
// machine lands below root_. A test has to call RunScript before it looks at Machine(), because
// the fixture itself lays nothing out. Each test has its own root, removed afterwards, so no
// machine passes from one test to the next.
class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X, so it needs a string it may change; root_
        // takes a copy of the result.
        std::string tmpl = (fs::temp_directory_path() / "kvdemo-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        build_ = root_ + "/build";
        fs::create_directories(build_);
        fs::create_directory_symlink(kvtest::BinDir(), build_ + "/bin");
    }
    void TearDown() override {
        std::error_code ec;
        // remove_all deletes the link build/bin itself and does not follow it, so the real program
        // directory stays. The error_code form keeps a failed removal from throwing.
        fs::remove_all(root_, ec);
    }
    // The exit status is -1 when a signal ended the script. The output holds standard output and
    // standard error together.
    struct Ran {
        int status = -1;
        std::string output;
    };
    // Forks, points the child's three standard descriptors at /dev/null and the log, and executes
    // bash on the script. The arguments come by value because argv needs strings that can be
    // written to. The log is truncated at each run, so the output is that of this run alone.
    Ran RunScript(std::vector<std::string> args) {
        std::string log = root_ + "/demo.log";
        std::string script = kvtest::SourceDir() + "/scripts/demo.sh";
        pid_t pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            // Descriptors 1 and 2 are copies of one open file and share its offset, so the two
            // streams follow each other in the log instead of overwriting one another.
            dup2(out, 2);
            std::vector<char*> argv{const_cast<char*>("bash"), script.data()};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("bash", argv.data());
            // Reached only when bash could not be started. _exit skips the exit handlers and
            // buffered output that the child inherited from the test process.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::ReadHostFile(log)};
    }
    std::string Machine() { return build_ + "/demo-machine"; }
    // A tool on the laid-out machine's drive C.
    kvtest::Result OnMachine(const std::string& tool, std::vector<std::string> args) {
        kvtest::NoMachineSettings person;
        setenv("OS2_DRIVES", ("C=" + Machine() + "/C").c_str(), 1);
        // The process id in the name keeps test processes that run side by side from using the
        // same machine name.
        setenv("OS2_MACHINE", ("demo-test-" + std::to_string(getpid())).c_str(), 1);
        return kvtest::Run(tool, std::move(args));
    }
    kvtest::Result EaTool(std::vector<std::string> args) { return OnMachine("eatool", std::move(args)); }
    // A setting of the login program, on the system profile as F9 keeps it.
    void SetDefaultUser() {
        ASSERT_EQ(EaTool({"set", "C:\\OS2\\OS2SYS.INI", "AVELIN.DEFUSER", "Karla"}).status, 0);
    }
    // Looks for the value in the quoted form that dump prints for a text. A missing EA gives false
    // too, as its dump has no such text.
    bool HasDefaultUser() {
        return EaTool({"dump", "C:\\OS2\\OS2SYS.INI", "AVELIN.DEFUSER"}).out.find("\"Karla\"") != std::string::npos;
    }

    std::string root_, build_;
};

TEST_F(DemoScript, KeepsTheMachineBetweenRunsAndResetLaysItOutAnew) {
    kvtest::RunningMachines none(root_);
    Ran first = RunScript({build_});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Kein Terminal"));
    SetDefaultUser();
    // An older build's files, where the platform and the installation put them.
    for (const char* file : {"/C/OS2/PMSHELL.EXE", "/C/OS2/DLL/KORVID.DLL", "/C/KORVID/MARLO.EXE"})
        kvtest::WriteHostFile(Machine() + file, "old");

    Ran again = RunScript({build_});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_THAT(again.output, HasSubstr("bleibt, wie sie war"));
    EXPECT_TRUE(HasDefaultUser()) << "what was set on the machine is kept";
    struct Put {
        const char* onMachine;
        const char* fromBuild;
    } const puts[] = {{"/C/OS2/PMSHELL.EXE", "/pmshell"}, {"/C/OS2/DLL/KORVID.DLL", "/KORVID.DLL"},
                      {"/C/KORVID/MARLO.EXE", "/marlo"}};
    // The contents are compared inside EXPECT_TRUE, so a mismatch prints the file's name and not
    // two whole binaries.
    for (const Put& p : puts)
        EXPECT_TRUE(kvtest::ReadHostFile(Machine() + p.onMachine) == kvtest::ReadHostFile(kvtest::BinDir() + p.fromBuild))
            << p.onMachine << " is the build's again";

    Ran reset = RunScript({"--reset", build_});
    EXPECT_EQ(reset.status, 0) << reset.output;
    EXPECT_THAT(reset.output, HasSubstr("neu angelegt"));
    EXPECT_THAT(reset.output, Not(HasSubstr("Start:"))) << "a reset does not boot";
    EXPECT_FALSE(HasDefaultUser());
    // No directory with the suffix .neu may be left beside the machine once the reset is done.
    EXPECT_FALSE(fs::exists(Machine() + ".neu"));
}

// Karla logs in with her card: its text, 4711, is her password.
TEST_F(DemoScript, OneUserHasACard) {
    kvtest::RunningMachines none(root_);
    Ran r = RunScript({build_});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Karla mit ihrer Magnetkarte 4711"));
    EXPECT_THAT(EaTool({"dump", "C:\\KORVID\\Benutzer\\Karla", ".LONGNAME"}).out, HasSubstr("\"Karla\""));
    kvtest::Result password = EaTool({"dump", "C:\\KORVID\\Benutzer\\Karla", "KORVID.PASSWORD"});
    // Needed for the next check to mean something: if the EA were missing, the output would not
    // contain 4711 either.
    EXPECT_EQ(password.status, 0);
    EXPECT_THAT(password.out, Not(HasSubstr("4711"))) << "only the stored form of the card's text";
}

// The users are objects of the registered class, made as the desktop makes
// them: the class's own record (and object store) in each directory, the
// passwords and Bernd's private system profile taken from their pages.
TEST_F(DemoScript, TheUsersAreObjectsOfTheRegisteredClass) {
    kvtest::RunningMachines none(root_);
    Ran r = RunScript({build_});
    ASSERT_EQ(r.status, 0) << r.output;
    kvtest::Result classes = OnMachine("prf", {"C:\\OS2\\OS2SYS.INI", "list", "PM_Workplace:ClassTable"});
    EXPECT_THAT(classes.out, HasSubstr("Korvid = \"KORVID\"")) << classes.err;
    EXPECT_THAT(classes.out, HasSubstr("KorvidF = \"KORVIDF\""));
    // The bits in set must be on and those in clear must be off. Each user names both flags, one
    // way or the other, so neither goes unchecked.
    struct Case {
        const char* user;
        ULONG set, clear;
    } const cases[] = {{"Gast", 0, FL_PWDENABLE | FL_PRIVATESYS},
                       {"Anna", FL_PWDENABLE, FL_PRIVATESYS},
                       {"Bernd", FL_PRIVATESYS, FL_PWDENABLE},
                       {"Karla", FL_PWDENABLE, FL_PRIVATESYS}};
    for (const Case& c : cases) {
        std::string dir = std::string("C:\\KORVID\\Benutzer\\") + c.user;
        EXPECT_THAT(EaTool({"list", dir}).out, HasSubstr(".CLASSINFO")) << c.user << " is an object of the class";
        EXPECT_THAT(EaTool({"dump", dir, ".HISTORY"}).out, HasSubstr("Korvid: Initialisierung")) << c.user;
        std::string flags = EaTool({"dump", dir, "KORVID.FLAGS"}).out;
        // The dump's first line of bytes starts with the offset "0000" and two spaces, six
        // characters in all. The first byte's digits are therefore at hex + 6 and the second's at
        // hex + 9.
        std::size_t hex = flags.find("0000  ");
        ASSERT_NE(hex, std::string::npos) << flags;
        // Puts the low 16 bits together, low byte first; the shift binds tighter than the or. A
        // line "0000  01 02" gives 0x01 | 0x02 << 8 = 0x0201.
        ULONG value = std::stoul(flags.substr(hex + 6, 2), nullptr, 16) | std::stoul(flags.substr(hex + 9, 2), nullptr, 16) << 8;
        EXPECT_EQ(value & c.set, c.set) << c.user << ": " << flags;
        EXPECT_EQ(value & c.clear, 0u) << c.user << ": " << flags;
    }
}

TEST_F(DemoScript, AMachineThatRunsIsLeftAlone) {
    kvtest::RunningMachines running(root_);
    ASSERT_EQ(RunScript({build_}).status, 0);
    SetDefaultUser();
    // Nothing is booted here: the record alone makes the script take the machine for a running
    // one. The first RunScript must come before it, since fs::canonical throws for a path that
    // does not exist.
    running.Record("demo-machine-1", "C=" + Machine() + "/C", {}, fs::canonical(Machine()).string());
    for (std::vector<std::string> args : {std::vector<std::string>{build_}, {"--reset", build_}}) {
        Ran r = RunScript(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_THAT(r.output, HasSubstr("läuft schon (demo-machine-1)"));
        EXPECT_TRUE(HasDefaultUser());
    }
}

}  // namespace
