// The CONFIG.SYS editor's text logic over texts in memory: the matcher, the
// reading of values, the change listing, the rewrite and the undo.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ConfigSys.h"
#include "kv/cp850.h"

using namespace kv::literals;

namespace {

// Feeds the editor strings in place of a file and checks the globals, texts and results that come
// back. A reading fills the globals with the values found, the build step turns these into the new
// lines in ConfigChg, and the listing and the rewrite then go over the same text again, each with
// a reader of its own. Because the state is global, the order counts: reset, paths and driver
// type, a previously recorded shell, reading, building, then listing or rewriting. Join ends the
// last line too, so a text without a final line end has to be written out by hand.
std::string Join(std::initializer_list<std::string_view> lines, std::string_view lineEnd) {
    std::string s;
    for (auto l : lines) {
        s += l;
        s += lineEnd;
    }
    return s;
}
std::string Lines(std::initializer_list<std::string_view> lines) { return Join(lines, "\n"); }
// The listing ends its lines with carriage return and line feed, while the rewritten texts here
// keep a bare line feed, so the two expectations need different helpers.
std::string Listed(std::initializer_list<std::string_view> lines) { return Join(lines, "\r\n"); }

// The values found are not returned but left in globals such as szLIBPATH and szFilePath[3]; the
// return value only tells how the reading went. Nothing is reset here, so flags of an earlier
// reading still have their effect.
USHORT ExtractText(std::string_view text) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    return ExtractConfigLines(&reader);
}

// Needs the changes built beforehand. With nothing to list the text pointer may be null, hence the
// empty string in its place; the length comes from cch and not from a zero byte. The result is
// copied out before CfgTextFree releases the buffer.
std::string ListText(std::string_view text) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    CFGTEXT listing{};
    EXPECT_EQ(ListConfigChanges(&reader, &listing), CFG_OK);
    std::string s(listing.pch ? listing.pch : "", listing.cch);
    CfgTextFree(&listing);
    return s;
}

// The writer gets null as its first member and the text as its second, so the output collects in
// memory. Taking the length from out.cch keeps zero bytes inside a line, which some of the install
// cases depend on.
std::string RewriteText(std::string_view text) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, text.data(), text.size());
    CFGTEXT out{};
    CFGWRITER writer{nullptr, &out};
    EXPECT_EQ(RewriteConfigLines(&reader, &writer), CFG_OK);
    std::string s(out.pch ? out.pch : "", out.cch);
    CfgTextFree(&out);
    return s;
}

// Slot 2 is the directory in front of Marlo.Exe and Avelin.EXE in the new lines, slot 4 the value
// of SET ZELL. Slot 3 is left alone because the reading stores the previous workplace there.
void SetKorvidPaths() {
    snprintf(szFilePath[2], sizeof szFilePath[2], "%s", R"(C:\KORVID)");
    snprintf(szFilePath[4], sizeof szFilePath[4], "%s", R"(C:\KORVID\Benutzer)");
}

// The editor keeps its state in globals, so it is reset on both sides of a test and nothing leaks
// into the next one. Tests that loop over independent cases have to reset again inside the loop.
class ConfigText : public ::testing::Test {
protected:
    void SetUp() override { ResetConfigState(); }
    void TearDown() override { ResetConfigState(); }
};

// ---- The matcher -----------------------------------------------------------

struct CompareCase {
    const char* example;
    const char* line;
    // 0 when the line begins with the example, otherwise the number, counted from 1, of the word
    // that holds the first difference. Blanks and equals signs separate the words, and an equals
    // sign still belongs to the word before it: SET ZELL=* against SET ZELL=X gives 3, because "="
    // has matched, but against SET ZELL it gives 2.
    SHORT result;
};

// Blanks are not treated alike on both sides. A blank in the example takes any number of blanks in
// the line, even none, but a blank in the line that the example lacks is a difference: PROTSHELL=
// does not match PROTSHELL =X, while the example with the blank matches both spellings. A null on
// either side counts as a difference in the first word.
TEST_F(ConfigText, CompareCfgStringCountsWordsUpToTheFirstDifference) {
    // The cases hold bare pointers, so the converted literals are static objects that outlive the
    // table.
    static const auto kUmlautLine = "Ä=1"_cp850;
    static const auto kUmlautExample = "ä=1"_cp850;
    const CompareCase cases[] = {
        {"SET ZELL=*", "SET ZELLWORKPLACE=X", 2},  // difference at "=" against W
        {"SET ZELL=*", "SET ZELL=X", 3},           // "=" matched, difference at "*"
        {"SET ZELL=*", "set   zell=*", 0},         // one blank of the example takes any number
        {"SET ZELL=*", "SET ZELL=*tail", 0},       // the start of the line is enough
        {"SET ZELL=*", "   SET ZELL=*", 0},        // blanks before the line are skipped
        {"SET ZELL=*", "SETZELL=*", 0},            // the blank also takes none
        {"SET ZELL=*", "SET\tZELL=*", 2},          // a tab is an ordinary character
        {"SET ZELL=*", "SET ZELL", 2},             // the line ends before the example
        {"SET ZELL=*", "", 1},
        {"PROTSHELL=X", "PROTSHELL =X", 1},
        {"PROTSHELL =", "PROTSHELL=X", 0},
        {"A=B=C", "a=b=d", 3},
        {"", "anything", 0},
        {kUmlautExample, kUmlautLine, 1},  // only a to z fold to capitals
        {nullptr, "SET ZELL=X", 1},
        {"SET ZELL=*", nullptr, 1},
        {nullptr, nullptr, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareCfgString(c.example, c.line), c.result)
            << "example '" << (c.example ? c.example : "(none)") << "' line '" << (c.line ? c.line : "(none)") << "'";
}

// ---- Reading -----------------------------------------------------------------

struct ExtractCase {
    const char* name;
    std::string input;
    // Sets fchZellInst and records the shell before the reading. A recorded shell is then compared
    // with the PROTSHELL line and not overwritten by it.
    bool installed;  // with the recorded shell C:\OS2\PMSHELL.EXE
    // 1 when an installation is recorded and the PROTSHELL value is not the recorded shell,
    // otherwise 0. The comparison is exact: c:\os2\pmshell.exe already differs from
    // C:\OS2\PMSHELL.EXE.
    USHORT result;
    const char* libpath;
    const char* helpset;
    // Comes from SET RUNWORKPLACE until a SET ZELLWORKPLACE line is met; from there on only the
    // latter counts. The lines A, ZELLWORKPLACE=Z, B therefore give Z and not B.
    const char* workplace;
    const char* protshell;
    bool isZellWP;
    bool isZellVar;
};

// The reading is more generous than the rewrite: it accepts blanks around the equals sign, so "set
// runworkplace = x" yields x, although the install cases leave that line unchanged. Blanks after
// the equals sign are skipped, those at the end of the value are kept.
TEST_F(ConfigText, ExtractConfigReadsTheValuesOfTheRowsLines) {
    const char* kShell = R"(C:\OS2\PMSHELL.EXE)";
    const ExtractCase cases[] = {
        {"values after the equals sign", Lines({R"(LIBPATH=.;C:\OS2\DLL;)", R"(SET HELP=C:\OS2\HELP)"}), false, 0,
         R"(.;C:\OS2\DLL;)", R"(C:\OS2\HELP)", "", "", false, false},
        {"other case, blanks around the equals sign", Lines({"  libpath =   C:\\X  ", "set runworkplace = x"}),
         false, 0, "C:\\X  ", "", "x", "", false, false},
        {"last workplace line wins", Lines({"SET RUNWORKPLACE=A", "SET RUNWORKPLACE=B"}), false, 0, "", "", "B", "",
         false, false},
        {"the first SET ZELLWORKPLACE ends the workplace lines",
         Lines({"SET RUNWORKPLACE=A", "SET ZELLWORKPLACE=Z", "SET RUNWORKPLACE=B"}), false, 0, "", "", "Z", "", true,
         false},
        {"last SET ZELLWORKPLACE wins", Lines({"SET ZELLWORKPLACE=Z1", "SET ZELLWORKPLACE=Z2"}), false, 0, "", "", "Z2",
         "", true, false},
        {"SET ZELL only sets its flag", Lines({R"(SET ZELL=C:\U)"}), false, 0, "", "", "", "", false, true},
        {"REM lines are not read", Lines({"REM SET RUNWORKPLACE=A", "rem PROTSHELL=B"}), false, 0, "", "", "", "",
         false, false},
        {"a tab is no blank", Lines({"SET\tRUNWORKPLACE=A"}), false, 0, "", "", "", "", false, false},
        {"protected shell", Lines({R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}), false, 0, "", "", "", kShell, false, false},
        {"protected shell with a blank before the equals sign", Lines({R"(PROTSHELL =C:\OS2\PMSHELL.EXE)"}), false, 0,
         "", "", "", kShell, false, false},
        {"installed, same shell", Lines({R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}), true, 0, "", "", "", kShell, false,
         false},
        {"installed, other shell", Lines({R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"}), true, 1, "", "",
         "", kShell, false, false},
        {"installed, shell differs in case", Lines({R"(PROTSHELL=c:\os2\pmshell.exe)"}), true, 1, "", "", "", kShell,
         false, false},
        {"last line without line end", "SET RUNWORKPLACE=A", false, 0, "", "", "A", "", false, false},
        {"end-of-file mark ends the last line", "SET RUNWORKPLACE=A\x1a", false, 0, "", "", "A", "", false, false},
        {"a line that begins with the mark ends the file", "SET RUNWORKPLACE=A\n\x1a\nSET RUNWORKPLACE=B\n", false, 0,
         "", "", "A", "", false, false},
    };
    for (const auto& c : cases) {
        // Flags survive a reading, so without this reset a SET ZELLWORKPLACE of one case would
        // hide the SET RUNWORKPLACE lines of the next. The recorded shell has to be set after the
        // reset and before the reading.
        ResetConfigState();
        fchZellInst = c.installed;
        if (c.installed) snprintf(szProtShell, sizeof szProtShell, "%s", kShell);
        EXPECT_EQ(ExtractText(c.input), c.result) << c.name;
        EXPECT_STREQ(szLIBPATH, c.libpath) << c.name;
        EXPECT_STREQ(szHELPSET, c.helpset) << c.name;
        EXPECT_STREQ(szFilePath[3], c.workplace) << c.name;
        EXPECT_STREQ(szProtShell, c.protshell) << c.name;
        EXPECT_EQ(fchIsZellWP != FALSE, c.isZellWP) << c.name;
        EXPECT_EQ(fchIsZellVar != FALSE, c.isZellVar) << c.name;
    }
}

// Pins down that a reading adds to the state and does not start afresh. The flag from the first
// text still stands in the second, so SET RUNWORKPLACE=A is passed over and the workplace stays Z.
// Whoever reads an unrelated text must call ResetConfigState first.
TEST_F(ConfigText, FlagsStaySetAcrossASecondReading) {
    ExtractText(Lines({"SET ZELLWORKPLACE=Z", "SET ZELL=U"}));
    ExtractText(Lines({"SET RUNWORKPLACE=A"}));
    EXPECT_TRUE(fchIsZellWP);
    EXPECT_TRUE(fchIsZellVar);
    EXPECT_STREQ(szFilePath[3], "Z");
}

// ---- Path choices --------------------------------------------------------------

struct ChoicesCase {
    const char* line;
    std::vector<std::string> choices;
};

// Empty pieces and pieces that begin with a dot are left out, so both "." and ..\X vanish.
// Duplicates stay and the order is that of the line: C:\A C:\B;;C:\A gives three choices.
TEST_F(ConfigText, PathChoicesSplitAtBlanksAndSemicolonsWithoutDotPieces) {
    const ChoicesCase cases[] = {
        {R"(.;C:\OS2\DLL;C:\OS2\MDOS;C:\;C:\OS2\APPS\DLL;)", {R"(C:\OS2\DLL)", R"(C:\OS2\MDOS)", R"(C:\)", R"(C:\OS2\APPS\DLL)"}},
        {R"(C:\A C:\B;;C:\A)", {R"(C:\A)", R"(C:\B)", R"(C:\A)"}},
        {R"(.\DLL;..\X;C:\Y)", {R"(C:\Y)"}},
        {"  ;  ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        snprintf(szLIBPATH, sizeof szLIBPATH, "%s", c.line);
        // The same line behind an extra "X;" checks the help list in the same call: it must hold
        // one choice more than the expected list, with X in front. This also shows that the two
        // lists do not get mixed up.
        snprintf(szHELPSET, sizeof szHELPSET, "X;%s", c.line);
        PATHCHOICES dll, help;
        QueryPathChoices(&dll, &help);
        std::vector<std::string> got(dll.apszChoice, dll.apszChoice + dll.cChoices);
        EXPECT_EQ(got, c.choices) << c.line;
        // Stops the test on a wrong count, so that entry 0 is read below only when it has been
        // filled.
        ASSERT_EQ(help.cChoices, c.choices.size() + 1) << c.line;
        EXPECT_STREQ(help.apszChoice[0], "X");
    }
}

TEST_F(ConfigText, PathChoicesOfTheLongestLineFit) {
    // One character and a separator is the shortest piece, so this line gives the largest number
    // of choices. The loop leaves room for the closing zero: with a limit of 10 it would stop at 8
    // characters and 4 choices, with 11 at 10 characters and 5 choices.
    std::string line;
    while (line.size() + 2 < CCH_CFGVALUE) line += "A;";
    snprintf(szLIBPATH, sizeof szLIBPATH, "%s", line.c_str());
    PATHCHOICES dll;
    // A null in place of the second list is allowed when only the LIBPATH choices are wanted.
    QueryPathChoices(&dll, nullptr);
    EXPECT_EQ(dll.cChoices, line.size() / 2);
}

// ---- Listing and rewrite of an installation ----------------------------------

struct EditCase {
    const char* name;
    std::string input;
    // 1 installs with Avelin, which puts Avelin.EXE before the previous shell in the PROTSHELL
    // line; 0 leaves the previous shell alone there.
    SHORT driverType;
    const char* recordedShell;  // installed before with this previous shell, or null
    std::string output;
    // Holds just the REM forms and the new lines, not the lines that stay. Empty means that the
    // rewrite changes no line through a row, though it may still add a missing line end or drop
    // what follows the end-of-file mark.
    std::string listing;
};

void RunInstallCases(const std::vector<EditCase>& cases) {
    for (const auto& c : cases) {
        ResetConfigState();
        SetKorvidPaths();
        sDriverType = c.driverType;
        if (c.recordedShell) {
            // Keeps the reading from taking an installed Avelin line for the previous shell.
            // Otherwise the case without Avelin would get the Avelin line itself as its new line
            // and change nothing.
            fchZellInst = TRUE;
            snprintf(szProtShell, sizeof szProtShell, "%s", c.recordedShell);
        }
        // Must come before the build, because the new lines contain values read here: the old
        // workplace goes into SET ZELLWORKPLACE and the old shell behind Avelin.EXE. It also notes
        // which SET lines the text already has, so that they are not inserted twice.
        ExtractText(c.input);
        BuildConfigChanges();
        EXPECT_EQ(ListText(c.input), c.listing) << c.name;
        EXPECT_EQ(RewriteText(c.input), c.output) << c.name;
    }
}

TEST_F(ConfigText, InstallationChangesOnlyTheLinesTheRowsMatch) {
    // Texts with a zero byte are built with explicit lengths, since a plain literal would end at
    // that byte; REM and its blank make the 16 bytes of the SET ZELL case 20. The listing stops at
    // the zero byte, the rewrite does not. The literal after \x1a is split before B because B is a
    // hex digit and would join the escape.
    const std::vector<EditCase> cases = {
        {"the line already is the new line", Lines({R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)"}), 1, nullptr,
         Lines({R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)"}), ""},
        {"the line begins with the new line", Lines({R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe /D)"}), 1, nullptr,
         Lines({R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe /D)"}), ""},
        {"a blank before the equals sign", Lines({"set runworkplace = x"}), 1, nullptr,
         Lines({"set runworkplace = x"}), ""},
        {"PROTSHELL with a blank before the equals sign", Lines({R"(PROTSHELL =C:\OS2\PMSHELL.EXE)"}), 1, nullptr,
         Lines({R"(PROTSHELL =C:\OS2\PMSHELL.EXE)"}), ""},
        {"REM lines", Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(rem PROTSHELL=C:\OS2\PMSHELL.EXE)"}), 1,
         nullptr, Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(rem PROTSHELL=C:\OS2\PMSHELL.EXE)"}), ""},
        {"other case is changed, the SET lines follow", Lines({R"(set runworkplace=c:\os2\pmshell.exe)"}), 1, nullptr,
         Lines({R"(REM set runworkplace=c:\os2\pmshell.exe)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET ZELLWORKPLACE=c:\os2\pmshell.exe)", R"(SET ZELL=C:\KORVID\Benutzer)"}),
         Listed({R"(REM set runworkplace=c:\os2\pmshell.exe)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                 R"(SET ZELLWORKPLACE=c:\os2\pmshell.exe)", R"(SET ZELL=C:\KORVID\Benutzer)"})},
        {"leading blanks stay in the REM line", Lines({R"(   SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)"}), 1, nullptr,
         Lines({R"(REM    SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET ZELL=C:\KORVID\Benutzer)"}),
         Listed({R"(REM    SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                 R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET ZELL=C:\KORVID\Benutzer)"})},
        {"SET ZELL of another value: replaced, not inserted twice",
         Lines({R"(SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET ZELL=C:\ANDERS)"}), 1, nullptr,
         Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(REM SET ZELL=C:\ANDERS)", R"(SET ZELL=C:\KORVID\Benutzer)"}),
         Listed({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                 R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(REM SET ZELL=C:\ANDERS)",
                 R"(SET ZELL=C:\KORVID\Benutzer)"})},
        {"an own SET ZELLWORKPLACE line stays and is not inserted",
         Lines({R"(SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET ZELLWORKPLACE=C:\OLD\WP.EXE)"}), 1, nullptr,
         Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET ZELL=C:\KORVID\Benutzer)", R"(SET ZELLWORKPLACE=C:\OLD\WP.EXE)"}),
         Listed({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                 R"(SET ZELL=C:\KORVID\Benutzer)"})},
        {"no workplace line: no SET line is inserted", Lines({R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}), 1, nullptr,
         Lines({R"(REM PROTSHELL=C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"}),
         Listed({R"(REM PROTSHELL=C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"})},
        {"without Avelin the previous shell stays", Lines({R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}), 0, nullptr,
         Lines({R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}), ""},
        {"without Avelin an Avelin line gives way to the previous shell",
         Lines({R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"}), 0, R"(C:\OS2\PMSHELL.EXE)",
         Lines({R"(REM PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}),
         Listed({R"(REM PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"})},
        {"a last line without line end gets one", "REM A\nSET COMSPEC=C:\\OS2\\CMD.EXE", 1, nullptr,
         Lines({"REM A", R"(SET COMSPEC=C:\OS2\CMD.EXE)"}), ""},
        {"a line that begins with the end-of-file mark and all after it are dropped",
         "REM A\n\x1aREM B\nREM C\n", 1, nullptr, Lines({"REM A"}), ""},
        {"an end-of-file mark ends the last line", "REM A\nREM B\x1a", 1, nullptr, Lines({"REM A", "REM B"}), ""},
        {"an end-of-file mark before the line feed", "REM A\x1a\nREM B\n", 1, nullptr, Lines({"REM A", "REM B"}),
         ""},
        {"an end-of-file mark inside a line stays", "REM A\x1a" "B\n", 1, nullptr, "REM A\x1a" "B\n", ""},
        {"empty lines stay", "\n\nREM A\n\n", 1, nullptr, "\n\nREM A\n\n", ""},
        {"a zero byte inside a line stays", std::string("REM A\0B\n", 8), 1, nullptr, std::string("REM A\0B\n", 8),
         ""},
        {"a zero byte after a matched start: the REM form keeps the whole line",
         std::string("SET ZELL=C:\\X\0Y\n", 16), 1, nullptr,
         std::string("REM SET ZELL=C:\\X\0Y\n", 20) + Lines({R"(SET ZELL=C:\KORVID\Benutzer)"}),
         Listed({R"(REM SET ZELL=C:\X)", R"(SET ZELL=C:\KORVID\Benutzer)"})},
        {"an empty file stays empty", "", 1, nullptr, "", ""},
    };
    RunInstallCases(cases);
}

// Fixes the row order that other tests index by number: workplace, ZELLWORKPLACE, ZELL, shell. The
// values are set directly, without a reading, and the second build without a reset must replace
// the lines of the first. Only the PROTSHELL row depends on the driver type.
TEST_F(ConfigText, TheNewLinesFollowTheirRows) {
    SetKorvidPaths();
    snprintf(szFilePath[3], sizeof szFilePath[3], "%s", R"(C:\OS2\PMSHELL.EXE)");
    snprintf(szProtShell, sizeof szProtShell, "%s", R"(C:\OS2\PMSHELL.EXE)");
    const struct {
        SHORT driverType;
        const char* lines[CFG_ROWS];
    } cases[] = {
        {1,
         {R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)", R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)",
          R"(SET ZELL=C:\KORVID\Benutzer)", R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"}},
        {0,
         {R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)", R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)",
          R"(SET ZELL=C:\KORVID\Benutzer)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}},
    };
    for (const auto& c : cases) {
        sDriverType = c.driverType;
        BuildConfigChanges();
        for (int i = 0; i < CFG_ROWS; ++i) {
            // A row can be without a new line, as rows 1 and 2 are for an undo; an installation
            // has to fill them all.
            ASSERT_NE(ConfigChg[i], nullptr);
            EXPECT_STREQ(ConfigChg[i], c.lines[i]) << "row " << i << " driver type " << c.driverType;
        }
    }
}

// ---- Long lines ----------------------------------------------------------------

TEST_F(ConfigText, LongLinesThatNeedNoChangeStayWhole) {
    for (size_t length : {998, 999, 1000, 1500, 1998, 1999, 100 * 1024}) {
        // Both forms expect the same output, because a last line without a line end gets one.
        for (bool lastLineEnd : {true, false}) {
            std::string line(length, 'x');
            std::string input = "REM A\n" + line + (lastLineEnd ? "\n" : "");
            std::string rewritten = RewriteText(input);
            // Compares inside EXPECT_TRUE so that a failure prints the sizes and not up to 100 KB
            // of text.
            EXPECT_TRUE(rewritten == "REM A\n" + line + "\n")
                << length << (lastLineEnd ? "" : " without line end") << ": " << rewritten.size() << " bytes";
        }
    }
}

// The end-of-file mark ends the file at the start of a line and ends a line
// at its end; where the reading happens to cut a long line it is a character
// like any other.
TEST_F(ConfigText, AnEndOfFileMarkWhereALongLineIsCutStays) {
    // One character short of a full piece, so that the mark lands exactly on the cut: x and the
    // mark fill the first piece, while x, one more x and the mark put it first in the second
    // piece. In the last case the second piece holds nothing but the mark, yet it ends the line
    // and not the file, so REM B still follows.
    const std::string x(CCH_CFGPIECE - 1, 'x');
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        {"at the end of the first piece", x + "\x1a" + "yyy\nREM B\n", x + "\x1a" + "yyy\nREM B\n"},
        {"at the start of the second piece", x + "x\x1a" + "yyy\nREM B\n", x + "x\x1a" + "yyy\nREM B\n"},
        {"at the end of a long line it is the line end", x + "xy\x1a\nREM B\n", x + "xy\nREM B\n"},
        {"alone after a full piece it is the line end", x + "x\x1a\nREM B\n", x + "x\nREM B\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteText(c.input), c.output) << c.name;
}

// A long line that a row matches is rewritten piece by piece, each piece on
// a line of its own.
TEST_F(ConfigText, LongLinesThatARowMatchesKeepTheirPieces) {
    const std::string x(CCH_CFGPIECE, 'x');
    // Sized so that "SET ZELL=", the rest from position 9 and "zzzz" come to exactly CCH_CFGPIECE
    // characters: 9 + (CCH_CFGPIECE - 13) + 4. The following text then starts a new piece.
    const std::string zell(CCH_CFGPIECE - 4, 'z');
    const std::string kNewZell = R"(SET ZELL=C:\KORVID\Benutzer)";
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        {"matched in the first piece", "SET ZELL=" + zell.substr(9) + "zzzz" + x + "yy\n",
         "REM SET ZELL=" + zell.substr(9) + "zzzz\n" + kNewZell + "\n" + x + "\nyy\n"},
        {"matched in the middle piece", x + "SET ZELL=" + zell.substr(9) + "zzzz" + "yy\n",
         x + "\nREM SET ZELL=" + zell.substr(9) + "zzzz\n" + kNewZell + "\nyy\n"},
        {"two pieces before the matched one", x + x + "SET ZELL=C:\\X\n",
         x + "\n" + x + "\nREM SET ZELL=C:\\X\n" + kNewZell + "\n"},
    };
    // The pieces before the match get line ends too, not just those after it, so the rewrite has
    // to know of a match further on before it writes the first piece. Without a match the pieces
    // are joined again unchanged.
    for (const auto& c : cases) {
        ResetConfigState();
        SetKorvidPaths();
        sDriverType = 1;
        BuildConfigChanges();
        EXPECT_EQ(RewriteText(c.input), c.output) << c.name;
    }
}

TEST_F(ConfigText, TheSecondPieceOfALongLineIsALineOfItsOwn) {
    SetKorvidPaths();
    sDriverType = 1;
    // REM, its blank and the x characters fill the first piece exactly, so SET ZELL begins the
    // second. It is read and replaced there although the line as a whole is a REM line, and
    // reading and rewrite must agree on this.
    std::string input = "REM " + std::string(CCH_CFGPIECE - 4, 'x') + "SET ZELL=C:\\X\n";
    ExtractText(input);
    EXPECT_TRUE(fchIsZellVar);
    BuildConfigChanges();
    EXPECT_EQ(RewriteText(input), "REM " + std::string(CCH_CFGPIECE - 4, 'x') + "\nREM SET ZELL=C:\\X\n" +
                                      R"(SET ZELL=C:\KORVID\Benutzer)" "\n");
}

// ---- Undo --------------------------------------------------------------------------

TEST_F(ConfigText, UndoCommentsOutTheInstalledLinesAndRestoresThePreviousOnes) {
    // In the first case the workplace returns from the value of SET ZELLWORKPLACE and the shell
    // from the recorded one, not from the old REM lines, which stay as they are. In the star case
    // the matcher finds full agreement with the example where a match needs a differing value, so
    // the lines stay.
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        {"after an installation with Avelin",
         Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(SET ZELL=C:\KORVID\Benutzer)",
                R"(REM PROTSHELL=C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)"}),
         Lines({R"(REM SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(REM SET RUNWORKPLACE=C:\KORVID\Marlo.Exe)",
                R"(SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(REM SET ZELLWORKPLACE=C:\OS2\PMSHELL.EXE)",
                R"(REM SET ZELL=C:\KORVID\Benutzer)", R"(REM PROTSHELL=C:\OS2\PMSHELL.EXE)",
                R"(REM PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"})},
        {"no SET ZELLWORKPLACE line: the workplace line stays",
         Lines({R"(SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"}),
         Lines({R"(SET RUNWORKPLACE=C:\OS2\PMSHELL.EXE)", R"(PROTSHELL=C:\OS2\PMSHELL.EXE)"})},
        {"a value that begins with the star is no match", Lines({"SET ZELL=*X", "SET ZELLWORKPLACE=*"}),
         Lines({"SET ZELL=*X", "SET ZELLWORKPLACE=*"})},
    };
    for (const auto& c : cases) {
        ResetConfigState();
        SetKorvidPaths();
        fchZellInst = TRUE;
        // The shell to restore must be recorded before the reading. The text's PROTSHELL line
        // names Avelin, and with fchZellInst set the reading leaves the recorded shell in place.
        snprintf(szProtShell, sizeof szProtShell, "%s", R"(C:\OS2\PMSHELL.EXE)");
        ExtractText(c.input);
        BuildUndoChanges();
        // Null marks a row that has no line to restore: its matched line is put in REM form and
        // nothing follows it, as with the two ZELL lines in the first case.
        EXPECT_EQ(ConfigChg[1], nullptr);
        EXPECT_EQ(ConfigChg[2], nullptr);
        EXPECT_EQ(RewriteText(c.input), c.output) << c.name;
    }
}

// ---- Listing state -------------------------------------------------------------

TEST_F(ConfigText, TestConfigTellsWhetherTheListingHoldsAnything) {
    // After a reset there is no listing, and pszOldConfig is then an empty string and not null, so
    // it can be used as text without a check.
    EXPECT_FALSE(TestConfig());
    EXPECT_STREQ(pszOldConfig, "");
}

// The end is a lasting state: a second call after CFGREAD_END gives it again, even for an empty
// text.
TEST_F(ConfigText, ReadingPastTheEndStaysAtTheEnd) {
    CFGREADER reader;
    CfgReaderFromMemory(&reader, "", 0);
    CFGLINE line;
    EXPECT_EQ(CfgReadLine(&reader, &line), CFGREAD_END);
    EXPECT_EQ(CfgReadLine(&reader, &line), CFGREAD_END);
}

}  // namespace
