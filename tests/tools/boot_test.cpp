/*
 * Checks boot at two levels: its parsing, environment and naming functions called directly, and
 * the built program run as a child on a temporary machine. For the second kind a test writes a
 * CONFIG.SYS whose protected shell is a probe; boot starts it, and the probe writes its arguments,
 * environment and results as lines of a report. The test reads that report next to boot's exit
 * status and output. A probe that holds is kept in step through two FIFOs. The fixture gives boot
 * a runtime folder of its own, so the machines listed there are the test's.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigSys.h"
#include "Machine.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2/errors.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// ---- CONFIG.SYS ----------------------------------------------------------

struct ConfigCase {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> variables;
    // Empty means that no usable statement was found, which is not the same as an empty text;
    // protShell works the same way, and PROTSHELL= without a program leaves it empty.
    std::optional<std::string> libPath;
    std::optional<unsigned> country;
    std::optional<std::string> protShell;
    std::string protShellArgs;
};

TEST(BootConfigSys, StatementsTheMachineActsOn) {
    const ConfigCase cases[] = {
        {"", {}, {}, {}, {}, ""},
        {"SET USER_INI=C:\\OS2\\OS2.INI\r\nSET ZELL=C:\\KORVID\\Benutzer\r\n",
         {{"USER_INI", "C:\\OS2\\OS2.INI"}, {"ZELL", "C:\\KORVID\\Benutzer"}}, {}, {}, {}, ""},
        // names as written, value as written after the '=', LF line ends, tabs
        {"set Path=C:\\OS2; \n\tSET  X =a=b\n", {{"Path", "C:\\OS2; "}, {"X", "a=b"}}, {}, {}, {}, ""},
        // a later SET of the same name (any case) replaces the value
        {"SET A=1\r\nSET B=2\r\nSET a=3\r\n", {{"a", "3"}, {"B", "2"}}, {}, {}, {}, ""},
        {"SET E=\r\n", {{"E", ""}}, {}, {}, {}, ""},
        {"LIBPATH=.;C:\\OS2\\DLL;C:\\KORVID;\r\n", {}, ".;C:\\OS2\\DLL;C:\\KORVID;", {}, {}, ""},
        {"libpath = C:\\A  \r\nLIBPATH=C:\\B\r\n", {}, "C:\\B", {}, {}, ""},
        {"COUNTRY=049,C:\\OS2\\SYSTEM\\COUNTRY.SYS\r\n", {}, {}, 49u, {}, ""},
        {"COUNTRY=001\r\n", {}, {}, 1u, {}, ""},
        {"COUNTRY=4x9,C:\\X\r\nCOUNTRY=0\r\nCOUNTRY=1234\r\n", {}, {}, {}, {}, ""},
        {"PROTSHELL=C:\\KORVID\\AVELIN.EXE C:\\OS2\\PMSHELL.EXE\r\n", {}, {}, {}, "C:\\KORVID\\AVELIN.EXE",
         "C:\\OS2\\PMSHELL.EXE"},
        {"PROTSHELL = C:\\OS2\\PMSHELL.EXE\r\n", {}, {}, {}, "C:\\OS2\\PMSHELL.EXE", ""},
        {"PROTSHELL=C:\\A.EXE x\r\nPROTSHELL=C:\\B.EXE  y  z\r\n", {}, {}, {}, "C:\\B.EXE", "y  z"},
        {"PROTSHELL=\r\n", {}, {}, {}, {}, ""},
        // REM lines, other statements and lines that are no statement change nothing
        {"REM SET A=1\r\nrem PROTSHELL=C:\\X.EXE\r\nREM\r\nIFS=C:\\OS2\\HPFS.IFS\r\nBUFFERS=90\r\nSET\r\n"
         "SET =x\r\nSET A B=1\r\nSETX=1\r\nRUNWORKPLACE=C:\\X\r\n   \r\njunk\r\n",
         {}, {}, {}, {}, ""},
        // the end-of-file mark ends the file, also in the middle of a line
        {"SET A=1\x1a\r\nSET B=2\r\n", {{"A", "1"}}, {}, {}, {}, ""},
        {"SET A=1\r\n\x1aSET B=2\r\n", {{"A", "1"}}, {}, {}, {}, ""},
        // CP850 bytes pass unchanged; a line with a zero byte is dropped
        {std::string("SET T=Arbeitsoberfl\x84" "che\r\nSET Z=a") + '\0' + "b\r\nSET N=1", {{"T", "Arbeitsoberfl\x84" "che"}, {"N", "1"}},
         {}, {}, {}, ""},
    };
    // The variables are compared as an ordered list. For SET A=1, SET B=2, SET a=3 the result is
    // a=3, B=2: the replaced variable keeps its place but takes the spelling of the later
    // statement.
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        boot::ConfigSys cfg = boot::ParseConfigSys(c.bytes);
        std::vector<std::pair<std::string, std::string>> vars;
        for (const boot::Variable& v : cfg.variables) vars.emplace_back(v.name, v.value);
        EXPECT_EQ(vars, c.variables);
        EXPECT_EQ(cfg.libPath, c.libPath);
        EXPECT_EQ(cfg.country, c.country);
        EXPECT_EQ(cfg.protShell, c.protShell);
        EXPECT_EQ(cfg.protShellArgs, c.protShellArgs);
    }
}

TEST(BootConfigSys, IgnoredLinesAreNotedWithTheirLineNumber) {
    boot::ConfigSys cfg = boot::ParseConfigSys("REM x\r\nDEVICE=C:\\X.SYS\r\n\r\nSET A\r\nPROTSHELL=C:\\A.EXE\r\n");
    std::vector<std::size_t> lines;
    for (const boot::Note& n : cfg.notes) lines.push_back(n.line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{2, 4}));
    EXPECT_THAT(cfg.notes[0].text, HasSubstr("DEVICE"));
}

// ---- the environment of the first program --------------------------------

TEST(BootEnvironment, ConfigSysThenPlatformThenChosenHostVariables) {
    // Two of these SET lines must not get through: os2_machine, although written in lower case,
    // and KV_CARD_PIPE, since both are settings of the platform. TZ is there to meet the host's TZ
    // further down.
    boot::ConfigSys cfg = boot::ParseConfigSys(
        "SET ZELL=C:\\KORVID\\Benutzer\r\nSET os2_machine=evil\r\nSET TZ=UTC\r\nLIBPATH=C:\\OS2\\DLL\r\n"
        "SET KV_CARD_PIPE=/tmp/elsewhere\r\nCOUNTRY=049,C:\\OS2\\SYSTEM\\COUNTRY.SYS\r\nPROTSHELL=C:\\A.EXE\r\n");
    boot::Settings s{"C=/m/C;D=/m/D", 'D', "m-12", "/run/k/m-12-x/control", "/run/k/m-12-x/card"};
    // The card pipe is the machine's setting: the host's KV_CARD_PIPE reaches
    // the machine only as boot chose it (Settings::card).
    std::vector<std::string> host = {"HOME=/root", "PATH=/usr/bin", "TERM=xterm-256color", "LANG=de_DE.UTF-8",
                                     "LC_ALL=C", "TZ=Europe/Berlin", "OS2_MACHINE=host", "OS2_TRACE=exec",
                                     "LD_PRELOAD=/x.so", "NOEQUALS", "TMPDIR=/var/tmp", "KV_CARD_PIPE=/tmp/host"};
    // The order is part of the check: first the variables of CONFIG.SYS, then the platform's own,
    // then the host's chosen ones in the host's order. TZ stays UTC and appears once, so
    // CONFIG.SYS wins over the host; HOME, PATH, LD_PRELOAD and the entry without an equals sign
    // are dropped.
    std::vector<std::string> env = boot::FirstEnvironment(cfg, s, host);
    EXPECT_EQ(env, (std::vector<std::string>{"ZELL=C:\\KORVID\\Benutzer", "TZ=UTC", "OS2_DRIVES=C=/m/C;D=/m/D",
                                             "OS2_BOOTDRIVE=D", "OS2_MACHINE=m-12", "OS2_LIBPATH=C:\\OS2\\DLL",
                                             "OS2_COUNTRY=49", "OS2_BOOT_CONTROL=/run/k/m-12-x/control",
                                             "KV_CARD_PIPE=/run/k/m-12-x/card", "TERM=xterm-256color",
                                             "LANG=de_DE.UTF-8", "LC_ALL=C", "OS2_TRACE=exec", "TMPDIR=/var/tmp"}));
    // The length is given because the text contains zero bytes: A=1 and its zero are 4 bytes, B=
    // and its zero 3, and the closing zero makes 8.
    EXPECT_EQ(boot::EnvironmentBlock({"A=1", "B="}), std::string("A=1\0B=\0\0", 8));
}

// ---- the machine folder --------------------------------------------------

TEST(BootMachineFolder, DrivesAreTheSingleLetterFolders) {
    kvtest::TempMachine m({'C'});
    std::string root = m.Root();
    // The lower case folder d becomes drive D but keeps its own spelling in the host path. XY has
    // two letters and E is a file, so neither appears in the map.
    fs::create_directories(root + "/d");
    fs::create_directories(root + "/XY");
    kvtest::WriteHostFile(root + "/E", "a file, not a drive");
    std::string map, error;
    ASSERT_TRUE(boot::DriveMap(root, map, error)) << error;
    EXPECT_EQ(map, "C=" + root + "/C;D=" + root + "/d");

    // On a host file system that tells case apart, c now stands next to C. Both would be drive C:,
    // so the map is refused and the error names the drive.
    fs::create_directories(root + "/c");
    EXPECT_FALSE(boot::DriveMap(root, map, error));
    EXPECT_THAT(error, HasSubstr("C:"));
    EXPECT_FALSE(boot::DriveMap(root + "/missing", map, error));
}

TEST(BootMachineFolder, MachineNameIsTheFolderAndTheProcess) {
    // The cases pin the rules one by one: a slash at the end is ignored, characters such as blank,
    // semicolon and dollar are left out, a folder without a name gives machine, and a long name is
    // cut to 24 characters before the process id is added.
    EXPECT_EQ(boot::MachineName("/srv/demo-machine", 42), "demo-machine-42");
    EXPECT_EQ(boot::MachineName("/srv/demo-machine/", 42), "demo-machine-42");
    EXPECT_EQ(boot::MachineName("/srv/a b;c$(x)", 7), "abcx-7");
    EXPECT_EQ(boot::MachineName("/", 7), "machine-7");
    EXPECT_EQ(boot::MachineName("/x/abcdefghijklmnopqrstuvwxyz", 1), "abcdefghijklmnopqrstuvwx-1");
}

// ---- boot as a process ---------------------------------------------------

struct BootRun {
    int status = -1;  // exit status of boot
    std::string output;
};

// boot started as a child of the test, its output into outputFile.
pid_t StartBoot(const std::vector<std::string>& args, const std::string& outputFile) {
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so boot cannot take keys from the terminal the
        // tests run in.
        int in = open("/dev/null", O_RDONLY);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::string prog = kvtest::BinDir() + "/boot";
        std::vector<char*> argv{prog.data()};
        std::vector<std::string> copy = args;
        // argv holds pointers into prog and copy, so both strings and vector must stay alive and
        // unchanged until execv.
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached when execv failed. _exit ends the child at once, without the exit handlers and
        // output buffers it inherited from the test process; 127 then shows up as boot's status.
        _exit(127);
    }
    return pid;
}

BootRun WaitBoot(pid_t pid, const std::string& outputFile) {
    BootRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is folded into the status as a shell does it: SIGKILL, signal 9, gives
    // 137, which stays apart from the small codes boot returns itself.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = kvtest::ReadHostFile(outputFile);
    return r;
}

BootRun RunBoot(const std::vector<std::string>& args, const std::string& outputFile) {
    return WaitBoot(StartBoot(args, outputFile), outputFile);
}

// A newline ends a line and does not open another: "a\nb\n" and "a\nb" both give a and b. Empty
// lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// No stat file means the process is gone. Otherwise the state letter follows the program name in
// parentheses, and as that name may contain a parenthesis itself, the last one is searched: in "42
// (a) b) Z 1" it leads to Z. A zombie counts as gone, since it has ended and merely waits for its
// parent to collect it.
bool ProcessGone(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (s.empty()) return true;
    std::size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z';
}

// The records of the running machines go to a folder of the test's own.
class BootProcess : public ::testing::Test {
protected:
    void SetUp() override {
        report_ = m_.Root() + "/report.txt";
        output_ = m_.Root() + "/output.txt";
        ready_ = m_.Root() + "/ready";
        release_ = m_.Root() + "/release";
        fs::create_directories(m_.Host('C', "OS2"));
        fs::copy_file(kvtest::BinDir() + "/bootprobe", m_.Host('C', "OS2/PROBE.EXE"));
        fs::create_directory(m_.Root() + "/run");
        fs::permissions(m_.Root() + "/run", fs::perms::owner_all);
        // Boot inherits this variable and keeps its records in the folder korvid below it;
        // RecordFolder must name the same place. The test's own calls of ListRunning read it too.
        setenv("XDG_RUNTIME_DIR", (m_.Root() + "/run").c_str(), 1);
        unsetenv("KV_CARD_PIPE");
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        // Cleared here as well as in the tests, because a failed ASSERT leaves a test before its
        // own unsetenv and the next one would inherit the value.
        unsetenv("KV_CARD_PIPE");
        unsetenv("OS2_CRASH_AT");
    }
    void WriteConfig(const std::string& protShellLine) {
        // The probe learns its host paths through SET lines, as variables of the test process do
        // not reach the machine unless boot passes them on. The caller gives the PROTSHELL line
        // without a line end.
        kvtest::WriteHostFile(m_.Host('C', "CONFIG.SYS"),
                              "REM the test machine\r\nSET PROBE_REPORT=" + report_ + "\r\nSET PROBE_READY=" + ready_ +
                                  "\r\nSET PROBE_RELEASE=" + release_ +
                                  "\r\nSET ZELL=C:\\KORVID\\Benutzer\r\nLIBPATH=C:\\OS2\\DLL;\r\n"
                                  "COUNTRY=049,C:\\OS2\\SYSTEM\\COUNTRY.SYS\r\n" +
                                  protShellLine + "\r\n");
    }
    // The machine of a probe that holds: boot is started, the probe has come
    // up (it said so through the ready FIFO) and waits to be released.
    pid_t StartHoldingMachine() {
        WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE hold");
        EXPECT_EQ(mkfifo(ready_.c_str(), 0600), 0);
        EXPECT_EQ(mkfifo(release_.c_str(), 0600), 0);
        // Both FIFOs exist and this end is open before boot starts, so the probe finds a reader as
        // soon as it writes. With O_NONBLOCK the open returns at once although there is no writer
        // yet.
        int fd = open(ready_.c_str(), O_RDONLY | O_NONBLOCK);
        pid_t pid = StartBoot({"--stop-delay=0", "--term-grace=1000", m_.Root()}, output_);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 30000), 1) << "the probe did not come up: " << kvtest::ReadHostFile(output_);
        char buf[16];
        // poll also returns 1 when the writer closed without sending anything; read then gives 0,
        // so a real byte is asked for.
        EXPECT_GT(read(fd, buf, sizeof buf), 0);
        close(fd);
        return pid;
    }
    BootRun ReleaseMachine(pid_t pid) {
        // Opening for writing blocks until the probe has the FIFO open for reading. Closing it
        // without a byte gives the probe end of file, which is the release.
        int fd = open(release_.c_str(), O_WRONLY);
        close(fd);
        return WaitBoot(pid, output_);
    }
    std::string RecordFolder() { return m_.Root() + "/run/korvid"; }
    // The folders of the machines below the record folder, stale ones too.
    std::vector<std::string> RunFolders() {
        std::vector<std::string> found;
        std::error_code ec;
        // With the error code a missing record folder gives an empty list instead of an exception,
        // so a test may ask before the first boot.
        for (const fs::directory_entry& e : fs::directory_iterator(RecordFolder(), ec)) found.push_back(e.path());
        return found;
    }
    // Gives the rest of the first line that begins with the prefix. A missing line and an empty
    // value both give an empty string, so a test that needs the value has to check for that.
    std::string ReportValue(const std::string& prefix) {
        for (const std::string& l : Report())
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        return {};
    }
    // The grace time is the longest a program of the machine may take to
    // end after SIGTERM; only a program that ignores it waits that long.
    BootRun Boot(std::vector<std::string> options = {}) {
        // The machine folder comes after the options, and the call returns once boot has ended.
        // Tests that need a running machine use StartHoldingMachine instead.
        options.push_back("--stop-delay=0");
        options.push_back("--term-grace=1000");
        options.push_back(m_.Root());
        return RunBoot(options, output_);
    }
    std::vector<std::string> Report() { return Lines(kvtest::ReadHostFile(report_)); }

    kvtest::TempMachine m_{'C'};
    std::string report_, output_, ready_, release_;
};

TEST_F(BootProcess, StartsTheProtectedShellWithItsArgumentAndTheMachinesEnvironment) {
    // The quotes must hold a b together as one argument. The probe sees its own path as argument
    // 0, so the report opens with three arg lines.
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE C:\\OS2\\PMSHELL.EXE \"a b\"");
    setenv("OS2_COUNTRY", "1", 1);  // a host setting the machine does not take
    setenv("OS2_LIBPATH", "X:\\HOST", 1);
    BootRun r = Boot();
    unsetenv("OS2_COUNTRY");
    unsetenv("OS2_LIBPATH");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Die Maschine ist angehalten."));
    std::vector<std::string> report = Report();
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report[0], "arg:C:\\OS2\\PROBE.EXE");
    EXPECT_EQ(report[1], "arg:C:\\OS2\\PMSHELL.EXE");
    EXPECT_EQ(report[2], "arg:a b");
    EXPECT_THAT(report, Contains("env:ZELL=C:\\KORVID\\Benutzer"));
    EXPECT_THAT(report, Contains("env:OS2_BOOTDRIVE=C"));
    EXPECT_THAT(report, Contains("env:OS2_DRIVES=C=" + m_.Host('C')));
    EXPECT_THAT(report, Contains("env:OS2_LIBPATH=C:\\OS2\\DLL;"));
    EXPECT_THAT(report, Contains("env:OS2_COUNTRY=49"));
    // a namespace of its own, not the one of the test
    EXPECT_THAT(report, Not(Contains("env:OS2_MACHINE=" + m_.Name())));
    // Counts instead of searching, so that a second entry would be noticed. The prefix is 16
    // characters long, and a line longer than that carries a name that is not empty.
    int machineLines = 0;
    for (const std::string& l : report) machineLines += l.rfind("env:OS2_MACHINE=", 0) == 0 && l.size() > 16;
    EXPECT_EQ(machineLines, 1);
    // nothing of the host but what the platform needs
    for (const std::string& l : report) {
        // rfind from position 0 gives 0 exactly when the line begins with the text, and npos
        // otherwise.
        EXPECT_NE(l.rfind("env:HOME=", 0), 0u) << l;
        EXPECT_NE(l.rfind("env:PATH=", 0), 0u) << l;
        EXPECT_NE(l.rfind("env:KV_BIN_DIR=", 0), 0u) << l;
        EXPECT_NE(l, "env:OS2_COUNTRY=1");
        EXPECT_NE(l, "env:OS2_LIBPATH=X:\\HOST");
    }
}

TEST_F(BootProcess, ExitStatusFollowsTheProtectedShell) {
    // The shell's exit code is not passed through: any row here that ends with something other
    // than 0 expects 1 from boot, so 3 becomes 1. The message is the same in both cases.
    const std::pair<const char*, int> cases[] = {{"exit 0", 0}, {"exit 3", 1}};
    for (const auto& [args, status] : cases) {
        SCOPED_TRACE(args);
        WriteConfig(std::string("PROTSHELL=C:\\OS2\\PROBE.EXE ") + args);
        BootRun r = Boot();
        EXPECT_EQ(r.status, status) << r.output;
        EXPECT_THAT(r.output, HasSubstr("Die geschützte Shell ist beendet"));
    }
}

TEST_F(BootProcess, RefusesToBootWithAClearMessage) {
    struct Case {
        const char* config;  // nullptr: no CONFIG.SYS
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    // The status groups the reasons: 2 for a wrong call, 3 for a machine that cannot be booted as
    // it is set up, 4 for a protected shell that is not there.
    const Case cases[] = {
        {nullptr, {}, 3, "CONFIG.SYS"},
        {"SET A=1\r\nREM PROTSHELL=C:\\OS2\\PROBE.EXE\r\n", {}, 3, "PROTSHELL"},
        {"PROTSHELL=C:\\OS2\\MISSING.EXE\r\n", {}, 4, "MISSING.EXE"},
        {"PROTSHELL=C:\\OS2\\PROBE.EXE\r\n", {"--boot-drive=D"}, 3, "D:"},
        {"PROTSHELL=C:\\OS2\\PROBE.EXE\r\n", {"--bogus"}, 2, "Aufruf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Removed in every round, so the row without a CONFIG.SYS finds none and no row reads the
        // file of the one before.
        fs::remove(m_.Host('C', "CONFIG.SYS"));
        if (c.config) kvtest::WriteHostFile(m_.Host('C', "CONFIG.SYS"), c.config);
        BootRun r = Boot(c.options);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message));
    }
    BootRun noFolder = RunBoot({}, output_);
    EXPECT_EQ(noFolder.status, 2);
}

TEST_F(BootProcess, DosShutdownStopsTheMachineAndEndsAllItsProcesses) {
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE shutdown");
    BootRun r = Boot();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Die Maschine ist angehalten."));
    std::vector<std::string> report = Report();
    EXPECT_THAT(report, Contains("shutdown:0"));
    EXPECT_THAT(report, Contains("shmem:0"));
    // the machine's namespace is gone with it, also what a killed program left
    std::string machine;
    for (const std::string& l : report)
        if (l.rfind("env:OS2_MACHINE=", 0) == 0) machine = l.substr(16);
    ASSERT_FALSE(machine.empty());
    // ObjectName works in the current namespace, so the test takes on the stopped machine's name
    // just long enough to compute the path. Its own name must be back before the test ends, or the
    // fixture's destructor would clear the wrong namespace. On Linux shared memory objects appear
    // as files below /dev/shm.
    setenv("OS2_MACHINE", machine.c_str(), 1);
    kv::machine::Reload();
    std::string object = "/dev/shm" + kv::machine::ObjectName("shm", "\\SHAREMEM\\PROBE");
    setenv("OS2_MACHINE", m_.Name().c_str(), 1);
    kv::machine::Reload();
    EXPECT_FALSE(fs::exists(object)) << object;
    long child = 0;
    for (const std::string& l : report)
        if (l.rfind("child:", 0) == 0) child = std::stol(l.substr(6));
    // Stops the test when the report named no child: kill with process id 0 would hit the test's
    // whole process group.
    ASSERT_GT(child, 0);
    // the process that ignored SIGTERM was ended too
    EXPECT_TRUE(ProcessGone(child));
    // Keeps a failed test from leaving the process behind.
    if (!ProcessGone(child)) kill(static_cast<pid_t>(child), SIGKILL);
}

TEST_F(BootProcess, ASignalToBootStopsTheMachine) {
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE stopboot");
    BootRun r = Boot();
    // The status is the same as for a shell that failed; the message tells the two endings apart.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Die Maschine wurde von außen angehalten."));
}

}  // namespace

namespace {

// ---- the record of the running machine -----------------------------------

TEST_F(BootProcess, TheRunningMachineIsRecordedUntilItStops) {
    pid_t boot = StartHoldingMachine();
    std::vector<kv::machine::Running> running;
    ASSERT_EQ(kv::machine::ListRunning(running), ULONG(NO_ERROR));
    ASSERT_EQ(running.size(), 1u);
    // A copy, because ListRunning fills the vector anew after the machine has stopped, and the old
    // paths are still needed then.
    const kv::machine::Running r = running[0];
    EXPECT_EQ(r.bootPid, boot);
    // The values come by two separate ways, from boot's record and from the environment the probe
    // reported, and have to agree.
    EXPECT_EQ(r.name, ReportValue("env:OS2_MACHINE="));
    EXPECT_EQ(r.drives, "C=" + m_.Host('C'));
    EXPECT_EQ(r.bootDrive, 'C');
    // The record holds the resolved path, so a link in the temporary folder's path must be
    // resolved here too.
    EXPECT_EQ(r.folder, fs::canonical(m_.Root()).string());
    EXPECT_EQ(r.control, ReportValue("env:OS2_BOOT_CONTROL="));
    EXPECT_EQ(r.card, ReportValue("env:KV_CARD_PIPE="));
    // the machine's own folder holds the pipes, and only its user may use it
    EXPECT_EQ(fs::path(r.dir).parent_path(), RecordFolder());
    EXPECT_EQ(fs::path(r.card).parent_path(), r.dir);
    EXPECT_EQ(fs::path(r.control).parent_path(), r.dir);
    EXPECT_EQ(ReportValue("card:"), "0");
    for (const std::string& path : {RecordFolder(), r.dir, r.dir + "/machine", r.card, r.control}) {
        // lstat looks at the entry itself, so a link in place of a file is not followed. The mask
        // 077 keeps the bits of group and others: 0700 gives 0, 0750 would give 050.
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
    }

    kvtest::Result asked = kvtest::Run("boot", {"--running", m_.Root()});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, r.name + "\n");
    // a second boot of the same folder would share its drives: refused
    BootRun second = RunBoot({"--stop-delay=0", m_.Root()}, m_.Root() + "/second.txt");
    EXPECT_EQ(second.status, 3) << second.output;
    EXPECT_THAT(second.output, HasSubstr("läuft schon"));

    // Up to here the probe has held the machine open; from here on its record has to disappear.
    BootRun done = ReleaseMachine(boot);
    EXPECT_EQ(done.status, 0) << done.output;
    ASSERT_EQ(kv::machine::ListRunning(running), ULONG(NO_ERROR));
    EXPECT_TRUE(running.empty());
    EXPECT_FALSE(fs::exists(r.dir)) << "the record, the control FIFO and the card pipe go with the machine";
    EXPECT_FALSE(fs::exists(r.card));
    EXPECT_EQ(kvtest::Run("boot", {"--running", m_.Root()}).status, 1);
}

// A killed boot leaves its record behind; its process is gone, so the
// record is stale: nobody takes it for a running machine, and the first to
// list the machines removes it with its folder.
TEST_F(BootProcess, AKilledBootLeavesAStaleRecordThatIsRemoved) {
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE exit 0");
    // Boot is killed at each named point in turn, and both times the record must already be
    // written, or there would be nothing stale to find.
    for (const char* point : {"BootRecorded", "BootMachineUp"}) {
        SCOPED_TRACE(point);
        setenv("OS2_CRASH_AT", point, 1);
        BootRun killed = Boot();
        // Unset before anything else starts, as the later boot calls inherit the environment and
        // would be killed at the same point.
        unsetenv("OS2_CRASH_AT");
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        std::vector<std::string> left = RunFolders();
        // Exactly one folder also shows that the round before left nothing. RunFolders has to look
        // before ListRunning does, because listing removes the stale folder.
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(fs::exists(left[0] + "/machine"));

        std::vector<kv::machine::Running> running;
        ASSERT_EQ(kv::machine::ListRunning(running), ULONG(NO_ERROR));
        EXPECT_TRUE(running.empty());
        EXPECT_TRUE(RunFolders().empty());
        EXPECT_EQ(kvtest::Run("boot", {"--running", m_.Root()}).status, 1);
        // The same folder must boot again after the removal; a leftover record would have it
        // refused as already running.
        BootRun again = Boot();
        EXPECT_EQ(again.status, 0) << again.output;
    }
}

TEST_F(BootProcess, TheCardPipeGoesWithTheMachine) {
    struct Case {
        const char* what;
        std::string hostCard;  // KV_CARD_PIPE of the host; empty: none
        bool there;            // the host's pipe is there before the boot
    } cases[] = {
        {"in the machine's own folder", "", false},
        {"named by the host", m_.Root() + "/host.card", false},
        {"named by the host, there before", m_.Root() + "/old.card", true},
    };
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE card");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The report of the round before goes first, so the card path read below is from this
        // boot.
        fs::remove(report_);
        if (!c.hostCard.empty()) setenv("KV_CARD_PIPE", c.hostCard.c_str(), 1);
        if (c.there) {
            ASSERT_EQ(mkfifo(c.hostCard.c_str(), 0600), 0);
        }
        BootRun r = Boot();
        unsetenv("KV_CARD_PIPE");
        EXPECT_EQ(r.status, 0) << r.output;
        std::string card = ReportValue("env:KV_CARD_PIPE=");
        ASSERT_FALSE(card.empty());
        if (!c.hostCard.empty()) {
            EXPECT_EQ(card, c.hostCard);
        }
        // The probe reports an error number: EEXIST when the host had made the pipe already, 0
        // when the path was free.
        EXPECT_EQ(ReportValue("card:"), c.there ? std::to_string(EEXIST) : "0");
        // A pipe the host made before the boot stays, one made during the run is gone.
        // symlink_status asks for the entry itself, so a link that leads nowhere would count as
        // still there.
        EXPECT_EQ(fs::exists(fs::symlink_status(card)), c.there) << card;
        EXPECT_TRUE(RunFolders().empty());
    }
}

TEST_F(BootProcess, ARecordFolderOfAnotherOrOpenToOthersStopsTheBoot) {
    WriteConfig("PROTSHELL=C:\\OS2\\PROBE.EXE");
    struct Case {
        const char* what;
        void (*make)(const std::string& folder, const std::string& elsewhere);
    } cases[] = {
        {"open to others", [](const std::string& f, const std::string&) {
             fs::create_directory(f);
             // Set explicitly, because the umask would take bits away from a new folder. The owner
             // is right here, so the mode is the one thing wrong.
             fs::permissions(f, fs::perms::all);
         }},
        {"a link", [](const std::string& f, const std::string& elsewhere) {
             fs::create_directory(elsewhere);
             // The target is private and belongs to the test's user, so the refusal can come from
             // the link alone.
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, f);
         }},
    };
    // Copied into a vector because the third case is added only where the process may give files
    // away; elsewhere the other two still run.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (kvtest::CanMakeFilesOfAnotherUser())
        all.push_back({"another user's", [](const std::string& f, const std::string& elsewhere) {
                           fs::create_directory(elsewhere);
                           fs::create_directory(f);
                           fs::permissions(f, fs::perms::owner_all);
                           ASSERT_EQ(chown(f.c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
                       }});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removing a link leaves its target, so the folder elsewhere stays for the next round,
        // where create_directory accepts that it exists.
        fs::remove_all(RecordFolder(), ec);
        fs::remove(report_, ec);
        c.make(RecordFolder(), m_.Root() + "/elsewhere");
        BootRun r = Boot();
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_THAT(r.output, HasSubstr("Ordner der laufenden Maschinen"));
        // An empty report needs the removal above: it shows that boot refused before it started
        // the shell.
        EXPECT_TRUE(Report().empty()) << "the machine did not start";
        // In the first case elsewhere was never made; is_empty then sets the error code, which
        // counts as passed.
        EXPECT_TRUE(fs::is_empty(m_.Root() + "/elsewhere", ec) || ec) << "nothing was made through the link";
    }
}

}  // namespace
