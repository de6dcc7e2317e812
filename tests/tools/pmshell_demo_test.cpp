/*
 * Fills a shared block through the Share functions, hands it with an argument list and an
 * environment to shell::Report or shell::Screen, and checks the lines that come back. Report is
 * searched for whole lines, with a block and with a null one. Screen must also keep within a given
 * number of rows and columns, and must count the variables it leaves out. The block is laid out
 * before anything is written into its slots, and its memory must outlive the calls that read it.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellReport.h"
#include "kv/cp850.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using namespace kv::literals;

// The trailing () zeroes the bytes, so a field that no test sets reads as null or 0. The pointer
// from Share() is good only as long as the Block lives, since the unique_ptr frees the memory.
struct Block {
    Block() : bytes(new BYTE[SHARE_SIZE]()) {}
    PSHARE1 Share() { return reinterpret_cast<PSHARE1>(bytes.get()); }
    std::unique_ptr<BYTE[]> bytes;
};

TEST(PmShellDemo, ShowsTheProfilesOfItsEnvironmentAndOfTheSharedBlock) {
    Block block;
    PSHARE1 p = block.Share();
    ASSERT_TRUE(ShareSetRootPaths(p, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(p));
    // The slot pointer comes out of the block itself, which started as zeros, so the layout call
    // has to run first. No system profile is written, which is why the report is expected to end
    // its pszSystemIni line after the equals sign.
    ASSERT_TRUE(ShareWriteSlot(p, p->pszUserIni, "C:\\KORVID\\Benutzer\\Anna\\OS2.INI"));
    ASSERT_TRUE(ShareWriteEnvironment(p, "RESTARTOBJECTS=REBOOTONLY\r\nTITEL=Arbeitsoberfläche\r\n"_cp850.c_str()));
    p->ulFlag = 0x43C;
    // The environment holds code page 850 bytes: \x81 is ü there. The report is expected to give
    // the line back in UTF-8, as "ZELL=Grün".
    std::vector<std::string> env = {"USER_INI=C:\\OS2\\OS2.INI", "SYSTEM_INI=C:\\OS2\\OS2SYS.INI",
                                    "ZELL=Gr\x81" "n"};
    std::vector<std::string> r = shell::Report({"C:\\OS2\\PMSHELL.EXE"}, env, p);
    // Contains compares whole elements, so the indentation and the padding before the equals signs
    // are part of what is tested.
    for (const char* line :
         {"Aufruf: C:\\OS2\\PMSHELL.EXE", "  USER_INI   = C:\\OS2\\OS2.INI", "  SYSTEM_INI = C:\\OS2\\OS2SYS.INI",
          "  pszRootUserIni   = C:\\OS2\\OS2.INI", "  pszUserIni       = C:\\KORVID\\Benutzer\\Anna\\OS2.INI",
          "  pszSystemIni     = ", "  ulFlag           = 0x43C", "    RESTARTOBJECTS=REBOOTONLY",
          "    TITEL=Arbeitsoberfläche", "  ZELL=Grün", "Taste drücken, um die Sitzung zu beenden"})
        EXPECT_THAT(r, Contains(std::string(line)));
}

TEST(PmShellDemo, WithoutTheSharedBlock) {
    std::vector<std::string> r = shell::Report({"PMSHELL.EXE", "a", "b"}, {}, nullptr);
    EXPECT_THAT(r, Contains("Aufruf: PMSHELL.EXE a b"));
    EXPECT_THAT(r, Contains("Gemeinsamer Speicher: nicht vorhanden"));
    // With an empty environment the line for USER_INI still appears, with nothing after the equals
    // sign.
    EXPECT_THAT(r, Contains("  USER_INI   = "));
}

// What the shell is started with on the demo machine: the CONFIG.SYS
// variables, the machine's settings with long host paths, the terminal's.
std::vector<std::string> DemoEnvironment(std::size_t extra = 0) {
    std::string folder = "/home/someone/projects/korvid/build/demo-machine";
    std::string run = "/run/user/1000/korvid/demo-machine-123456-AbCdEf";
    std::vector<std::string> env = {
        "PATH=C:\\KORVID;C:\\OS2;", "HELP=C:\\OS2\\HELP;C:\\KORVID;", "USER_INI=C:\\OS2\\OS2.INI",
        "SYSTEM_INI=C:\\OS2\\OS2SYS.INI", "RESTARTOBJECTS=STARTUPFOLDERSONLY", "RUNWORKPLACE=C:\\KORVID\\Marlo.Exe",
        "ZELLWORKPLACE=C:\\OS2\\PMSHELL.EXE", "ZELL=C:\\KORVID\\Benutzer", "OS2_DRIVES=C=" + folder + "/C",
        "OS2_BOOTDRIVE=C", "OS2_MACHINE=demo-machine-123456", "OS2_LIBPATH=.;C:\\OS2\\DLL;C:\\KORVID;",
        "OS2_COUNTRY=49", "OS2_BOOT_CONTROL=" + run + "/control", "KV_CARD_PIPE=" + run + "/card",
        "TERM=xterm-256color", "COLORTERM=truecolor", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",
        "TZ=Europe/Berlin", "TMPDIR=/tmp", "OS2_TRACE=exec,module,sys", "OS2_TRACE_TO=/tmp/trace.log",
        "TITEL=" + std::string(120, 'x')};
    // The index stands before the equals sign, so EXTRA1= and EXTRA10= stay different within the
    // first 20 characters that the screen test looks for.
    for (std::size_t i = 0; i < extra; ++i) env.push_back("EXTRA" + std::to_string(i) + "=" + std::string(30, 'e'));
    return env;
}

// The report did not fit 25 rows: its top scrolled off the screen.
TEST(PmShellDemo, TheScreenFitsTheTerminal) {
    Block block;
    PSHARE1 p = block.Share();
    ASSERT_TRUE(ShareSetRootPaths(p, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(p));
    ASSERT_TRUE(ShareWriteSlot(p, p->pszUserIni, "C:\\KORVID\\Benutzer\\Karla\\OS2.INI"));
    ASSERT_TRUE(ShareWriteEnvironment(p, "RUNWORKPLACE=C:\\KORVID\\Marlo.Exe\r\nRESTARTOBJECTS=STARTUPFOLDERSONLY\r\n"));
    struct Case {
        ULONG rows, cols;
        std::size_t extra;  // variables beyond the demo's
        bool all;           // every variable has room
    } cases[] = {{25, 80, 0, true}, {24, 80, 0, true}, {40, 120, 0, true}, {25, 80, 60, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " +" + std::to_string(c.extra));
        std::vector<std::string> env = DemoEnvironment(c.extra);
        std::vector<std::string> screen = shell::Screen({"C:\\OS2\\PMSHELL.EXE"}, env, p, c.rows, c.cols);
        ASSERT_LE(screen.size(), c.rows);
        // Columns are measured instead of bytes, because ä or … takes several bytes in UTF-8 but
        // one place on the screen.
        for (const std::string& line : screen) EXPECT_LE(shell::Columns(line), c.cols) << line;
        EXPECT_EQ(screen.front(), "Grafische Shell (Platzhalter): C:\\OS2\\PMSHELL.EXE");
        EXPECT_EQ(screen.back(), "Taste drücken, um die Sitzung zu beenden");
        EXPECT_THAT(screen, Contains("  pszUserIni       = C:\\KORVID\\Benutzer\\Karla\\OS2.INI"));
        std::string text;
        for (const std::string& line : screen) text += line + "\n";
        EXPECT_THAT(text, HasSubstr("  pszEnvironment:   RUNWORKPLACE=C:\\KORVID\\Marlo.Exe"));
        EXPECT_THAT(text, HasSubstr("RESTARTOBJECTS=STARTUPFOLDERSONLY\nUmgebung:\n"));
        std::size_t shown = 0;
        // Adds 1 for a variable whose first 20 characters are on the screen. A prefix is enough
        // because a long value may be cut: TITEL has 120 x and cannot fit 80 columns whole.
        for (const std::string& e : env) shown += text.find(e.substr(0, 20)) != std::string::npos;
        if (c.all) {
            EXPECT_EQ(shown, env.size()) << text;
            EXPECT_THAT(text, HasSubstr("TITEL=xxx")) << "a variable longer than a line is cut, not left out";
        } else {
            // what has no room is counted: shown + left out = all
            std::size_t at = text.find("… und ");
            ASSERT_NE(at, std::string::npos) << text;
            // stoul reads the digits after the marker and stops at the first other character. The
            // environment has 24 variables plus 60 extra ones, so with 20 shown the number here
            // would have to be 64.
            std::size_t left = std::stoul(text.substr(at + std::string("… und ").size()));
            EXPECT_EQ(shown + left, env.size()) << text;
        }
    }
}

}  // namespace
