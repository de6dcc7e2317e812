// The interpreter's reading of lines, % signs, files and its own arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Parse.h"

using cmd::Command;
using Kind = cmd::Command::Kind;
using Words = std::vector<std::string>;

// Each row goes through ParseLine alone, without Expand. Near misses pin where a keyword ends:
// "ECHOES", "REMARK" and "DELTREE" are programs to run, yet "echo.Punkt" is still ECHO with the
// text "Punkt". Just one blank after ECHO is dropped, so two blanks before "eingerückt" leave one
// in the text.
TEST(CmdParse, ALineBecomesOneCommand) {
    struct Case {
        const char* line;
        Kind kind;
        bool quiet;
        const char* name;  // Run: the program's name
        const char* text;  // EchoText, Del, Run
        // Paths lose their quotes while text keeps them, as the erase row shows. DEL without a
        // file is still Kind::Del, with no paths.
        Words paths;       // Del
    } cases[] = {
        {"@Echo Off", Kind::EchoOff, true, "", "", {}},
        {"  @ @ echo   on  ", Kind::EchoOn, true, "", "", {}},
        {"ECHO", Kind::EchoState, false, "", "", {}},
        {"echo   ", Kind::EchoState, false, "", "", {}},
        {"ECHO Hallo  Welt ", Kind::EchoText, false, "", "Hallo  Welt ", {}},
        {"ECHO  eingerückt", Kind::EchoText, false, "", " eingerückt", {}},
        {"ECHO ON und mehr", Kind::EchoText, false, "", "ON und mehr", {}},
        {"ECHO.", Kind::EchoText, false, "", "", {}},
        {"echo.Punkt", Kind::EchoText, false, "", "Punkt", {}},
        {"ECHOES", Kind::Run, false, "ECHOES", "", {}},
        {"REM", Kind::Rem, false, "", "", {}},
        {"@rem VIEW C:\\X", Kind::Rem, true, "", "", {}},
        {"REMARK", Kind::Run, false, "REMARK", "", {}},
        {"DEL C:\\KORVID\\AVELIN.EXE", Kind::Del, false, "", "C:\\KORVID\\AVELIN.EXE", {"C:\\KORVID\\AVELIN.EXE"}},
        {"erase \"C:\\Mein Ordner\\a b.txt\"", Kind::Del, false, "", "\"C:\\Mein Ordner\\a b.txt\"",
         {"C:\\Mein Ordner\\a b.txt"}},
        {"DEL", Kind::Del, false, "", "", {}},
        {"DEL a b", Kind::Del, false, "", "a b", {"a", "b"}},
        {"DELTREE x", Kind::Run, false, "DELTREE", "x", {}},
        {"VIEW C:\\KORVID\\KORVID.INF", Kind::Run, false, "VIEW", "C:\\KORVID\\KORVID.INF", {}},
        {"\tview\t  a  \"b c\" ", Kind::Run, false, "view", "a  \"b c\" ", {}},
        {"\"C:\\Mein Ordner\\x.exe\" -a", Kind::Run, false, "C:\\Mein Ordner\\x.exe", "-a", {}},
        {"x;y|z", Kind::Run, false, "x;y|z", "", {}},
        {":marke", Kind::Nothing, false, "", "", {}},
        {"", Kind::Nothing, false, "", "", {}},
        {" \t ", Kind::Nothing, false, "", "", {}},
        {"@", Kind::Nothing, true, "", "", {}},
    };
    for (const auto& c : cases) {
        Command got = cmd::ParseLine(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.quiet, c.quiet);
        EXPECT_EQ(got.name, c.name);
        // For the other kinds the row's "" makes no claim about text; the "@rem VIEW C:\\X" row,
        // for one, leaves it unchecked.
        if (c.kind == Kind::EchoText || c.kind == Kind::Del || c.kind == Kind::Run) {
            EXPECT_EQ(got.text, c.text);
        }
        // Compared for every kind, so a command other than DEL has to leave paths empty.
        EXPECT_EQ(got.paths, c.paths);
    }
    // What echo shows and what %0 of a command file is.
    Command run = cmd::ParseLine("  @\"C:\\A B\\SUB.CMD\" x");
    // The line loses its leading blanks and "@" but keeps its quotes. The word keeps them too,
    // unlike name, which the "x.exe" row above expects without quotes.
    EXPECT_EQ(run.line, "\"C:\\A B\\SUB.CMD\" x");
    EXPECT_EQ(run.word, "\"C:\\A B\\SUB.CMD\"");
}

// args[0] answers %0, so these three entries cover %0 to %2; %3 and %9 lie past the end and become
// nothing.
TEST(CmdParse, PercentSignsTakeTheFilesArguments) {
    const Words args{"C:\\X.CMD", "eins", "\"zwei drei\""};
    struct Case {
        const char* line;
        const char* expanded;
    } cases[] = {
        {"VIEW %0 %1 %2", "VIEW C:\\X.CMD eins \"zwei drei\""},
        {"%1%2%1", "eins\"zwei drei\"eins"},
        {"[%3] [%9]", "[] []"},
        {"100%% und %%1", "100% und %1"},
        {"%%%1", "%eins"},
        {"%", "%"},
        {"a%x%PATH% b%", "a%x%PATH% b%"},
        {"", ""},
    };
    // Pairs are taken from the left: "%%%1" is "%%", giving "%", then "%1", giving "eins". A %
    // before any other character, or at the end, stays as it is. Inserted arguments keep their
    // quotes, so "zwei drei" can still be read as one word afterwards.
    for (const auto& c : cases) EXPECT_EQ(cmd::Expand(c.line, args), c.expanded) << c.line;
}

TEST(CmdParse, FilesSplitIntoLinesAndTextsIntoWords) {
    struct LineCase {
        std::string file;
        Words lines;
    } files[] = {
        {"@Echo Off\r\nVIEW C:\\KORVID\\KORVID.INF\r\nDEL C:\\KORVID\\InstUtil.Cmd\r\n",
         {"@Echo Off", "VIEW C:\\KORVID\\KORVID.INF", "DEL C:\\KORVID\\InstUtil.Cmd"}},
        {"a\nb\r\n\r\nc", {"a", "b", "", "c"}},
        {"a\r\r\nb\rc\n", {"a", "b\rc"}},
        {"a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
        {"", {}},
        {"\n", {""}},
    };
    // A line end closes a line and opens none, so "\n" is one empty line and "" is no line at all.
    // Carriage returns go only directly before the line feed: "a\r\r\n" gives "a", but "b\rc"
    // keeps its own. The byte 0x1A ends the file, and "c" after it is lost.
    for (const auto& f : files) EXPECT_EQ(cmd::SplitLines(f.file), f.lines) << f.file;

    struct WordCase {
        const char* text;
        Words words;
    } texts[] = {
        {"eins  \"zwei drei\"\tvier", {"eins", "\"zwei drei\"", "vier"}},
        {"a\"b c\"d", {"a\"b c\"d"}},
        {"\"x \\\" y\" z", {"\"x \\\" y\"", "z"}},
        {"\"\" leer", {"\"\"", "leer"}},
        {"  ", {}},
        {"\"offen bis zum Ende", {"\"offen bis zum Ende"}},
    };
    // Words come back as written, with quotes and backslashes. Blanks inside quotes do not split,
    // even if the quote opens mid-word, and an escaped quote does not close it. An unclosed quote
    // runs to the end of the text.
    for (const auto& t : texts) EXPECT_EQ(cmd::SplitWords(t.text), t.words) << t.text;
}

// The switch is read in either case and needs no blank after it, so "/CVIEW a" gives "VIEW a".
// Without a switch the whole text, less its leading blanks, is the line.
TEST(CmdParse, TheInterpretersArgumentsNameOneLine) {
    using IKind = cmd::Invocation::Kind;
    struct Case {
        const char* arguments;
        IKind kind;
        const char* line;
    } cases[] = {
        {"/C \"C:\\KORVID\\InstUtil.Cmd\"", IKind::Line, "\"C:\\KORVID\\InstUtil.Cmd\""},
        {"/c VIEW a b", IKind::Line, "VIEW a b"},
        {"/CVIEW a", IKind::Line, "VIEW a"},
        {"  C:\\README.CMD eins", IKind::Line, "C:\\README.CMD eins"},
        {"", IKind::Nothing, ""},
        {"/C  ", IKind::Nothing, ""},
        {"/K VIEW", IKind::BadSwitch, "/K"},
        {"/", IKind::BadSwitch, "/"},
    };
    for (const auto& c : cases) {
        cmd::Invocation inv = cmd::ParseInvocation(c.arguments);
        EXPECT_EQ(inv.kind, c.kind) << c.arguments;
        // For BadSwitch the line holds the switch alone: "/K VIEW" gives "/K".
        EXPECT_EQ(inv.line, c.line) << c.arguments;
    }
}

// The wanted extension is compared without regard to case, and its dot must be there:
// "InstUtilCmd" does not match ".CMD".
TEST(CmdParse, ExtensionsAreTheLastPartsOwn) {
    EXPECT_TRUE(cmd::HasExtension("C:\\KORVID\\InstUtil.Cmd", ".CMD"));
    EXPECT_FALSE(cmd::HasExtension("C:\\KORVID\\InstUtilCmd", ".CMD"));
    EXPECT_TRUE(cmd::HasAnyExtension("VIEW.EXE"));
    EXPECT_FALSE(cmd::HasAnyExtension("VIEW"));
    // The dot belongs to the directory, so the program name still counts as having no extension.
    EXPECT_FALSE(cmd::HasAnyExtension("C:\\OS2.X\\VIEW"));
}
