// CMD.EXE as a process on a test machine. C:\OS2 is the PATH; its VIEW.EXE
// is cmd_argrec, which records each start's argv and ends with the number
// of its arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Gives each test its own machine, with VIEW.EXE as the probe. The search path and the record's
// place are set in the environment of the test process itself, which is why TearDown has to undo
// them.
class CmdRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID"));
        fs::create_directories(m.Host('C', "OS2"));
        // The OS2 directory must exist by now, because copy_file does not create it.
        fs::copy_file(kvtest::BinDir() + "/cmd_argrec", m.Host('C', "OS2/VIEW.EXE"));
        // Read before the setenv below overwrites it; TearDown restores from this copy.
        if (const char* p = std::getenv("PATH")) savedPath_ = p;
        setenv("PATH", "C:\\OS2", 1);
        setenv("KV_ARGREC_TO", Record().c_str(), 1);
    }
    void TearDown() override {
        if (savedPath_) setenv("PATH", savedPath_->c_str(), 1);
        unsetenv("KV_ARGREC_TO");
    }

    // SetUp hands this path to the recorder and Starts reads it back, so both have to come from
    // here. The recorder appends, so the starts of several Cmd calls in one test add up until the
    // file is removed.
    std::string Record() const { return m.Root() + "/argrec.txt"; }
    // A file of the machine, its text given in UTF-8 and written in code page 850.
    void Write(const std::string& relative, const std::string& utf8) {
        // The ASSERT below returns from the function on failure, so this helper has to return
        // void.
        std::string cp850;
        ASSERT_TRUE(kv::Utf8ToCp850(utf8, cp850));
        kvtest::WriteHostFile(m.Host('C', relative), cp850);
    }
    bool Exists(const std::string& relative) const { return fs::exists(m.Host('C', relative)); }
    static kvtest::Result Cmd(std::vector<std::string> args) { return kvtest::Run("cmd", std::move(args)); }

    // The argv of each start of VIEW.EXE, in order.
    std::vector<Argv> Starts() const {
        // Begins with one open entry, and each "--" opens the next. A record of "argv[0]=A",
        // "argv[1]=x", "--" therefore becomes {{A, x}, {}}, and the last entry is dropped at the
        // end. An empty record yields no starts.
        std::vector<Argv> starts(1);
        std::string text = kvtest::ReadHostFile(Record());
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            // Without a final newline, substr has already taken the rest, and moving to the end
            // stops the loop.
            at = end == std::string::npos ? text.size() : end + 1;
            // An argument that is itself "--" cannot be mistaken for the end mark, since it is
            // recorded as "argv[1]=--". Cutting at the first "=" keeps later ones: "argv[1]=a=b"
            // gives "a=b".
            if (line == "--") starts.emplace_back();
            else starts.back().push_back(line.substr(line.find('=') + 1));
        }
        starts.pop_back();
        return starts;
    }

    kvtest::TempMachine m;

private:
    std::optional<std::string> savedPath_;
};

TEST_F(CmdRun, TheStartUpFileRunsOnceAndIsGone) {
    // The last line deletes the command file while it is being carried out.
    const std::string file =
        "@Echo Off\r\nVIEW C:\\KORVID\\KORVID.INF\r\nDEL C:\\KORVID\\AVELIN.EXE\r\nDEL C:\\KORVID\\InstUtil.Cmd\r\n";
    kvtest::WriteHostFile(m.Host('C', "KORVID/InstUtil.Cmd"), file);
    kvtest::WriteHostFile(m.Host('C', "KORVID/AVELIN.EXE"), "program");
    // Started as the object runtime starts COMSPEC for a command file: /C "<path>".
    fs::copy_file(kvtest::BinDir() + "/cmd", m.Host('C', "OS2/CMD.EXE"));
    // The block is the program name, a NUL, the argument string and two NULs at the end; the
    // second of those is the literal's own terminator.
    static constexpr char kBlock[] = "C:\\OS2\\CMD.EXE\0/C \"C:\\KORVID\\InstUtil.Cmd\"\0";
    RESULTCODES codes{};
    char failed[CCHMAXPATH] = "";
    // EXEC_SYNC waits for the interpreter to end, so the result codes and the files can be checked
    // right after.
    ASSERT_EQ(DosExecPgm(failed, sizeof failed, EXEC_SYNC, kBlock, nullptr, &codes, "C:\\OS2\\CMD.EXE"), NO_ERROR);
    EXPECT_EQ(codes.codeTerminate, ULONG{TC_EXIT});
    // VIEW ended with 1 for its one argument; the 0 comes from the successful DEL after it.
    EXPECT_EQ(codes.codeResult, 0u);
    EXPECT_EQ(Starts(), (std::vector<Argv>{{"C:\\OS2\\VIEW.EXE", "C:\\KORVID\\KORVID.INF"}}));
    EXPECT_FALSE(Exists("KORVID/AVELIN.EXE"));
    EXPECT_FALSE(Exists("KORVID/InstUtil.Cmd")) << "the file deleted itself on its last line";

    auto again = Cmd({"/C", "C:\\KORVID\\InstUtil.Cmd"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("Die Befehlsdatei \"C:\\KORVID\\InstUtil.Cmd\" wurde nicht gefunden."), std::string::npos)
        << again.err;
    // The record was not removed between the two runs, so a second start of VIEW would make this
    // 2.
    EXPECT_EQ(Starts().size(), 1u) << "a command file runs once";
}

TEST_F(CmdRun, ArgumentsReachTheProgramExactlyAndNoShellSeesThem) {
    // A host path that the rows below work into touch commands and a redirection. A host shell
    // given such a line would create the file.
    const std::string trap = m.Root() + "/shell-ran";
    struct Case {
        std::string line;
        // Words split at blanks only, so ";", "|" and ">" arrive as plain text. Enclosing quotes
        // go, escaped quotes become quotes, "" stays as an empty argument, and the backslash
        // ending "C:\\OS2\\" is kept.
        Argv argv;  // after argv[0]
    } cases[] = {
        {"VIEW", {}},
        {"view  a   b ", {"a", "b"}},
        {"VIEW \"Mein Ordner\\a b.txt\" c", {"Mein Ordner\\a b.txt", "c"}},
        {"VIEW \"sagt \\\"hallo\\\"\" \"\"", {"sagt \"hallo\"", ""}},
        {"VIEW C:\\OS2\\ Grüße", {"C:\\OS2\\", "Grüße"}},
        {"VIEW a;touch " + trap + " | touch " + trap, {"a;touch", trap, "|", "touch", trap}},
        {"VIEW $(touch " + trap + ") `touch " + trap + "` && > " + trap,
         {"$(touch", trap + ")", "`touch", trap + "`", "&&", ">", trap}},
        {"C:\\OS2\\VIEW.EXE x", {"x"}},
        {"c:\\os2\\view y", {"y"}},
    };
    std::string file = "@ECHO OFF\r\n";
    // All rows run from one command file, in order, so start i belongs to row i.
    for (const auto& c : cases) file += c.line + "\r\n";
    Write("KORVID/ARGS.CMD", file);
    auto r = Cmd({"/C", "C:\\KORVID\\ARGS.CMD"});
    EXPECT_EQ(r.err, "");
    auto starts = Starts();
    // Has to be an ASSERT: the loop indexes cases by the number of starts.
    ASSERT_EQ(starts.size(), std::size(cases));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        ASSERT_FALSE(starts[i].empty());
        // Argv[0] is the path of the program found, whether the line said "view", "VIEW" or
        // "c:\\os2\\view".
        EXPECT_EQ(starts[i][0], "C:\\OS2\\VIEW.EXE") << cases[i].line;
        std::string got;
        // The command file was written in code page 850, so the recorded bytes are converted
        // before comparing with the UTF-8 rows. A newline after each argument keeps {"a b"} apart
        // from {"a", "b"}.
        for (std::size_t k = 1; k < starts[i].size(); ++k) got += kv::Cp850ToUtf8(starts[i][k]) + "\n";
        std::string want;
        for (const auto& a : cases[i].argv) want += a + "\n";
        EXPECT_EQ(got, want) << cases[i].line;
    }
    EXPECT_FALSE(fs::exists(trap)) << "a host shell ran a line";

    // The /C form with a command line (no command file) passes its text the same way.
    fs::remove(Record());
    auto line = Cmd({"/C", "VIEW", "a b", "c;d"});
    // The 2 is VIEW's argument count: "a b" stayed one argument.
    EXPECT_EQ(line.status, 2) << line.err;
    EXPECT_EQ(Starts(), (std::vector<Argv>{{"C:\\OS2\\VIEW.EXE", "a b", "c;d"}}));
}

TEST_F(CmdRun, PercentSignsAndNestedCommandFiles) {
    Write("KORVID/Mein Start.cmd",
          "@ECHO OFF\r\n"
          "VIEW %0 %1 %2 %3 100%% %%1\r\n"
          "UNTER eins %2\r\n"
          "VIEW zurück\r\n");
    Write("OS2/UNTER.CMD", "@VIEW %0 [%1] [%2] [%3]\n");  // on PATH, found without its extension
    auto r = Cmd({"/C", "C:\\KORVID\\Mein Start.cmd", "alpha", "b c"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1) << "the last line's program had one argument";
    auto starts = Starts();
    ASSERT_EQ(starts.size(), 3u);
    // %3 has no argument and leaves no empty entry behind, while the path in %0 stays one argument
    // despite its blank.
    EXPECT_EQ(starts[0], (Argv{"C:\\OS2\\VIEW.EXE", "C:\\KORVID\\Mein Start.cmd", "alpha", "b c", "100%", "%1"}));
    // In the nested file %0 is the word the caller wrote, "UNTER", not the path it was found at.
    // The parent's %2 arrives with its blank intact, and the quotes are gone by the time VIEW gets
    // "[b c]".
    EXPECT_EQ(starts[1], (Argv{"C:\\OS2\\VIEW.EXE", "UNTER", "[eins]", "[b c]", "[]"}))
        << "a quoted argument stays one when passed on";
    EXPECT_EQ(kv::Cp850ToUtf8(starts[2][1]), "zurück") << "the caller goes on after the nested file";
}

TEST_F(CmdRun, AFailedLineIsNamedAndTheNextOneRuns) {
    fs::create_directories(m.Host('C', "KORVID/ORDNER"));
    kvtest::WriteHostFile(m.Host('C', "OS2/KEINPROG.EXE"), "no program");  // not executable
    // Starts itself by name through PATH, so it ends only when the interpreter refuses to nest
    // deeper.
    Write("OS2/SELBST.CMD", "@SELBST\r\n");
    // The status of 1 expected for this file is the argument count of "VIEW zwei"; REM after it
    // leaves the result alone. The DEL before it would have given 2.
    Write("KORVID/FEHLER.CMD",
          "@ECHO OFF\r\n"
          "GIBTESNICHT x\r\n"
          "VIEW eins\r\n"
          "DEL C:\\KORVID\\FEHLT.TXT\r\n"
          "VIEW zwei\r\n"
          "REM the result of DEL above stays\r\n");
    // The rows share one machine and one record. A status can be a program's own result or an
    // error: 3 is the argument count for "VIEW a b c", but a missing directory for DEL, where a
    // missing file in an existing directory gives 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // on standard error; "" for nothing
    } cases[] = {
        {{"/C", "C:\\KORVID\\FEHLER.CMD"}, 1, "Der Name \"GIBTESNICHT\" ist weder ein Befehl noch ein Programm"},
        {{"/C", "VIEW", "a", "b", "c"}, 3, ""},
        {{"/C", "ECHO"}, 0, ""},
        {{"/C", "GIBTESNICHT"}, 2, "Der Name \"GIBTESNICHT\" ist weder"},
        {{"/C", "C:\\KORVID\\FEHLT.CMD"}, 2, "Die Befehlsdatei \"C:\\KORVID\\FEHLT.CMD\" wurde nicht gefunden."},
        {{"/C", "DEL", "C:\\KORVID\\FEHLT.TXT"}, 2, "Die Datei \"C:\\KORVID\\FEHLT.TXT\" wurde nicht gefunden."},
        {{"/C", "DEL", "C:\\FEHLT\\X.TXT"}, 3, "Die Datei \"C:\\FEHLT\\X.TXT\" wurde nicht gefunden: der Pfad fehlt."},
        {{"/C", "DEL", "C:\\KORVID\\ORDNER"}, 5, "Zugriff verweigert"},
        {{"/C", "DEL"}, 87, "DEL: Es wurde keine Datei angegeben."},
        {{"/C", "DEL", "C:\\KORVID\\*.TXT"}, 87, "Platzhalter"},
        {{"/C", "KEINPROG", "eins"},
         5,
         "Das Programm \"C:\\OS2\\KEINPROG.EXE\" kann nicht gestartet werden (Fehler 5)."},
        {{"/C", "SELBST"}, 1, "zu tief verschachtelt"},
        {{}, 1, "Aufruf: CMD /C"},
        {{"/K", "VIEW"}, 1, "Unbekannter Schalter \"/K\""},
    };
    for (const auto& c : cases) {
        auto r = Cmd(c.args);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        if (*c.says) {
            // Looks for a part of the message only, so a row need not spell out the whole text.
            EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
        // Matters most for SELBST: the recursion has to end with a message and a status, not by a
        // signal such as a stack overflow.
        EXPECT_EQ(r.signal, 0) << what;
    }
    auto starts = Starts();
    // Two starts come from FEHLER.CMD and one from the direct "VIEW a b c"; the other rows must
    // start nothing.
    ASSERT_EQ(starts.size(), 3u) << "FEHLER.CMD went on after each failed line";
    EXPECT_EQ(starts[0], (Argv{"C:\\OS2\\VIEW.EXE", "eins"}));
    EXPECT_EQ(starts[1], (Argv{"C:\\OS2\\VIEW.EXE", "zwei"}));
    EXPECT_EQ(starts[2], (Argv{"C:\\OS2\\VIEW.EXE", "a", "b", "c"}));
}

TEST_F(CmdRun, EchoShowsEachLineWhileOnAndNothingWhileOff) {
    // With echo on, the empty line and the label are not shown, and "@" hides the line but not its
    // output. "ECHO OFF" still appears, as echo is on when it is reached.
    Write("KORVID/ZEIGEN.CMD",
          "ECHO Grüße\r\n"
          "\r\n"
          "REM eine Bemerkung\n"
          ":marke\r\n"
          "@ECHO still\r\n"
          "ECHO\r\n"
          "VIEW %1\r\n"
          "ECHO OFF\r\n"
          "ECHO Ende\r\n"
          "ECHO.\r\n"
          "ECHO\r\n"
          "VIEW zwei\r\n");
    // Runs the file without /C. Its argument shows that % signs are replaced before the line is
    // echoed: "VIEW %1" appears as "VIEW eins".
    auto r = Cmd({"C:\\KORVID\\ZEIGEN.CMD", "eins"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "C:\\> ECHO Grüße\n"
              "Grüße\n"
              "C:\\> REM eine Bemerkung\n"
              "still\n"
              "C:\\> ECHO\n"
              "ECHO ist eingeschaltet.\n"
              "C:\\> VIEW eins\n"
              "C:\\> ECHO OFF\n"
              "Ende\n"
              "\n"
              "ECHO ist ausgeschaltet.\n");
    // ECHO OFF only hides the lines; "VIEW zwei" still runs, and its one argument gives the status
    // 1 above.
    EXPECT_EQ(Starts().size(), 2u);
}
