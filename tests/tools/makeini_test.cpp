/*
 * Checks how resource text becomes profile entries, first in the parser alone and then through the
 * makeini program. The parser tests feed text in memory to makeini::Parse and compare the entries
 * and the code page, or the line and wording of the error. The program tests write a resource file
 * on the host side of a temporary machine, run makeini with the machine's own paths, and load the
 * profile it wrote to compare the values. They also cover calls that must fail and leave an
 * existing profile alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/helpers/fifo_guard.h"
#include "RcParse.h"
#include "kv/cp850.h"
#include "kv/profile.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "kvtest/run.h"

namespace fs = std::filesystem;
using namespace kv::literals;

namespace {

struct Want {
    std::string app, key, value;
    // True for entries of a table with REPLACEMODE. The mode belongs to the table, so one text can
    // give entries of both kinds.
    bool replace;
    std::size_t line;
};

}  // namespace

TEST(RcParse, AcceptsTheResourceFormat) {
    // A text without a CODEPAGE line counts as 850. Inside a string a doubled quote stands for one
    // quote, a backslash is an ordinary character, and a semicolon or two slashes start no
    // comment.
    struct Case {
        const char* name;
        std::string text;
        unsigned codepage;
        std::vector<Want> entries;
    } cases[] = {
        {"empty", "", 850, {}},
        {"comments only", "/* a\n b */ // c\n; d\n", 850, {}},
        {"codepage", "codepage 437\n", 437, {}},
        {"one table",
         "CODEPAGE 850\nSTRINGTABLE\nBEGIN\n  \"PM_National\" \"iDate\" \"1\"\nEND\n", 850,
         {{"PM_National", "iDate", "1", false, 4}}},
        {"replace mode, braces, comments between",
         "STRINGTABLE REPLACEMODE {\n\"a\" \"b\" \"c\" /* x */ // y\n; z\n\"a\" \"d\" \"\"\n}\n", 850,
         {{"a", "b", "c", true, 2}, {"a", "d", "", true, 4}}},
        {"doubled quotes and backslashes",
         "STRINGTABLE BEGIN\r\n\"PM_InstallObject\" \"Arbeitsoberfläche_Gast;KorvidF;C:\\BENUTZER\\Gast\" "
         "\"OBJECTID=<WP_DESKTOP>\"\r\n\"A\" \"K\" \"ein \"\"Wort\"\"\"\r\nEND\r\n"_cp850.c_str(),
         850,
         {{"PM_InstallObject", "Arbeitsoberfläche_Gast;KorvidF;C:\\BENUTZER\\Gast"_cp850.c_str(),
           "OBJECTID=<WP_DESKTOP>", false, 2},
          {"A", "K", "ein \"Wort\"", false, 3}}},
        {"two tables", "STRINGTABLE BEGIN \"a\" \"b\" \"1\" END\nSTRINGTABLE REPLACEMODE BEGIN\n\"a\" \"b\" \"2\"\nEND",
         850, {{"a", "b", "1", false, 1}, {"a", "b", "2", true, 3}}},
        {"semicolon inside a string", "STRINGTABLE BEGIN\n\"a\" \"b\" \"x;y // z\"\nEND\n", 850,
         {{"a", "b", "x;y // z", false, 2}}},
    };
    for (const auto& c : cases) {
        makeini::ResourceFile rc;
        makeini::ParseError error;
        ASSERT_TRUE(makeini::Parse(c.text, rc, error)) << c.name << ": line " << error.line << " " << error.text;
        EXPECT_EQ(rc.codepage, c.codepage) << c.name;
        // Fatal, because the loop below uses the expected count as the index into the parsed
        // entries.
        ASSERT_EQ(rc.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const auto& got = rc.entries[i];
            const auto& want = c.entries[i];
            EXPECT_EQ(got.app, want.app) << c.name;
            EXPECT_EQ(got.key, want.key) << c.name;
            EXPECT_EQ(got.value, want.value) << c.name;
            EXPECT_EQ(got.replace, want.replace) << c.name;
            EXPECT_EQ(got.line, want.line) << c.name;
        }
    }
}

TEST(RcParse, NamesTheLineOfEachFault) {
    struct Case {
        std::string text;
        std::size_t line;
        const char* says;
    } cases[] = {
        {"STRINGTABLE\nBEGIN\n\"a\" \"b\"\nEND\n", 3, "on one line"},
        {"STRINGTABLE\nBEGIN\n\"a\" \"b\"\n\"c\"\nEND\n", 3, "on one line"},
        {"STRINGTABLE\nBEGIN\n\"a\" \"b\" \"c\n\"\nEND\n", 3, "not closed"},
        {"STRINGTABLE\nBEGIN\n\"a\" \"b\" \"c\"\n", 1, "no END"},
        {"\n\nSTRINGTABLE\n\"a\" \"b\" \"c\"\nEND\n", 4, "needs BEGIN"},
        {"STRINGTABLE", 1, "needs BEGIN"},
        {"\"a\" \"b\" \"c\"\n", 1, "outside"},
        {"\nEND\n", 2, "END without"},
        {"CODEPAGE\n", 1, "needs a number"},
        {"CODEPAGE 1252\n", 1, "not supported"},
        {"CODEPAGE 99999999\n", 1, "needs a number"},
        {"\n/* open\n\n", 2, "comment not closed"},
        {"STRINGTABLE BEGIN\n\"\" \"k\" \"v\"\nEND", 2, "empty application"},
        {"STRINGTABLE BEGIN\n\"a\" \"\" \"v\"\nEND", 2, "empty key"},
        {"STRINGTABLE BEGIN\n\"a\" \"b\" \"v\" \"w\"\nEND", 2, "one entry a line"},
        {"STRINGTABLE BEGIN\n\"a\" \"b\" \"v\" \"a\" \"b\" \"v\"\nEND", 2, "one entry a line"},
        {"STRINGTABLE BEGIN\nKEY \"b\" \"v\"\nEND", 2, "expected"},
        {"\n\nSTRINGTABLE BEGIN # END", 3, "unexpected character '#'"},
        {std::string("STRINGTABLE BEGIN\n\"a\" \"b\" \"x\0y\"\nEND", 36), 2, "zero byte"},
        {"\xEF\xBB\xBFSTRINGTABLE", 1, "unexpected character '\\xef'"},
        {"STRINGTABLE BEGIN\n\"a\" \"b\" \"c\"\nEND\nSTRINGTABLE BEGIN\n", 4, "no END"},
    };
    for (const auto& c : cases) {
        makeini::ResourceFile rc;
        makeini::ParseError error;
        EXPECT_FALSE(makeini::Parse(c.text, rc, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text << ": " << error.text;
        // Just a part of the message is compared, so its wording around that part may change.
        EXPECT_NE(error.text.find(c.says), std::string::npos) << c.text << ": " << error.text;
    }
}

class MakeiniRun : public ::testing::Test {
protected:
    // The folder has to be there before the tests write resource files into it and before makeini
    // writes the profile.
    void SetUp() override { fs::create_directories(m.Host('C', "OS2")); }

    // Runs makeini as the machine would; returns the exit status, stderr in err.
    int Run(const std::vector<std::string>& args, std::string& err) {
        kvtest::Result r = kvtest::Run("makeini", args);
        err = r.err;
        return r.status;
    }

    kv::profile::Profile Load() {
        kv::profile::Profile p;
        // The host's view of the file that makeini is told to write as C:\OS2\OS2.INI.
        EXPECT_EQ(kv::profile::LoadFile(m.Host('C', "OS2/OS2.INI"), p), NO_ERROR);
        return p;
    }

    kvtest::TempMachine m;
};

TEST_F(MakeiniRun, BuildsTheProfile) {
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"),
                          "CODEPAGE 850\nSTRINGTABLE REPLACEMODE\nBEGIN\n"
                          "  \"PM_National\" \"iDate\" \"1\"\n"
                          "  \"Größe\" \"Schlüssel\" \"Wert ä\"\n"
                          "END\n"_cp850.c_str());
    std::string err;
    // The resource file is named in small letters here but was written as INI.RC, so the machine's
    // paths must be found without regard to case.
    ASSERT_EQ(Run({"C:\\OS2\\OS2.INI", "c:\\os2\\ini.rc"}, err), 0) << err;
    auto p = Load();
    ASSERT_NE(p.Find("PM_National", "iDate"), nullptr);
    // A value is stored with its closing zero: the text 1 becomes two bytes.
    EXPECT_EQ(*p.Find("PM_National", "iDate"), std::string("1\0", 2));
    // The names are looked up as code page 850 bytes, the same form in which the resource file was
    // written.
    ASSERT_NE(p.Find("Größe"_cp850.c_str(), "Schlüssel"_cp850.c_str()), nullptr);
    EXPECT_EQ(*p.Find("Größe"_cp850.c_str(), "Schlüssel"_cp850.c_str()), std::string("Wert ä"_cp850.c_str()) + '\0');
}

TEST_F(MakeiniRun, ReplaceModeDecidesOverExistingValues) {
    // The two old values show both modes: the plain table must leave alt as it is, the table with
    // REPLACEMODE must overwrite ersetzt. For neu, new in the file, the first entry counts, since
    // the second finds a value already there.
    ASSERT_EQ(kv::profile::UpdateFile(m.Host('C', "OS2/OS2.INI"), [](kv::profile::Profile& p) {
                  p.Set("A", "alt", std::string("alt\0", 4));
                  p.Set("A", "ersetzt", std::string("alt\0", 4));
                  return true;
              }),
              NO_ERROR);
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"),
                          "STRINGTABLE BEGIN\n\"A\" \"alt\" \"neu\"\n\"A\" \"neu\" \"1\"\n\"A\" \"neu\" \"2\"\nEND\n"
                          "STRINGTABLE REPLACEMODE BEGIN\n\"A\" \"ersetzt\" \"neu\"\nEND\n");
    std::string err;
    ASSERT_EQ(Run({"C:\\OS2\\OS2.INI", "C:\\OS2\\INI.RC"}, err), 0) << err;
    auto p = Load();
    EXPECT_EQ(*p.Find("A", "alt"), std::string("alt\0", 4));
    EXPECT_EQ(*p.Find("A", "neu"), std::string("1\0", 2));
    EXPECT_EQ(*p.Find("A", "ersetzt"), std::string("neu\0", 4));
}

TEST_F(MakeiniRun, AFifoAsTheProfileOrTheResourceFileFailsAtOnce) {
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), "STRINGTABLE\nBEGIN\n\"a\" \"b\" \"c\"\nEND\n");
    const struct {
        const char* fifo;
        std::vector<std::string> args;
    } cases[] = {
        {"OS2/FIFO.INI", {"C:\\OS2\\FIFO.INI", "C:\\OS2\\INI.RC"}},
        {"OS2/FIFO.RC", {"C:\\OS2\\OS2.INI", "C:\\OS2\\FIFO.RC"}},
    };
    for (const auto& c : cases) {
        std::string fifo = m.Host('C', c.fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Starts at -1, so a call that did not come back cannot pass for one that ended with 1.
        int status = -1;
        std::string err;
        // Opening a pipe can wait for its other end, and here nobody holds that. The helper gets
        // the run as a function, so that it can tell one that ends from one that hangs.
        EXPECT_TRUE(helpers::EndsWithoutTheOtherEnd(fifo, [&] { status = Run(c.args, err); })) << c.fifo;
        EXPECT_EQ(status, 1) << c.fifo << ": " << err;
        // The name must still lead to the pipe: makeini may not put an ordinary file in its place.
        EXPECT_TRUE(fs::is_fifo(fifo)) << c.fifo;
    }
}

TEST_F(MakeiniRun, AFaultWritesNothingAndNamesFileAndLine) {
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), "STRINGTABLE\nBEGIN\n\"a\" \"b\" \"c\"\n\"a\" \"b\"\nEND\n");
    std::string err;
    EXPECT_EQ(Run({"C:\\OS2\\OS2.INI", "C:\\OS2\\INI.RC"}, err), 1);
    EXPECT_NE(err.find("C:\\OS2\\INI.RC(4)"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(m.Host('C', "OS2/OS2.INI")));
}

TEST_F(MakeiniRun, WrongCallsFail) {
    // An empty resource file parses without error, so the cases about the profile fail over the
    // profile alone.
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), "");
    kvtest::WriteHostFile(m.Host('C', "OS2/KAPUTT.INI"), "kein Profil");
    // One byte over the limit, and nothing but blanks, so the text has no other fault than its
    // size.
    kvtest::WriteHostFile(m.Host('C', "OS2/GROSS.RC"), std::string((16u << 20) + 1, ' '));
    // A wrong number of arguments ends with 2 and the usage text, a run that fails over a file
    // with 1.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "usage"},
        {{"C:\\OS2\\OS2.INI"}, 2, "usage"},
        {{"C:\\OS2\\OS2.INI", "C:\\OS2\\INI.RC", "x"}, 2, "usage"},
        {{"C:\\OS2\\OS2.INI", "C:\\OS2\\FEHLT.RC"}, 1, "FEHLT.RC: cannot read"},
        {{"C:\\OS2\\OS2.INI", "C:\\OS2\\GROSS.RC"}, 1, "larger than 16 MiB"},
        {{"C:\\FEHLT\\OS2.INI", "C:\\OS2\\INI.RC"}, 1, "bad profile path"},
        {{"C:\\OS2\\KAPUTT.INI", "C:\\OS2\\INI.RC"}, 1, "not written"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(Run(c.args, err), c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // The file that is not a profile keeps its text after the failed run.
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "OS2/KAPUTT.INI")), "kein Profil");
}

TEST_F(MakeiniRun, RunsAsProfileCreationStartsIt) {
    // DosExecPgm takes a path of the machine, so the program has to lie on its drive C.
    fs::copy_file(kvtest::BinDir() + "/makeini", m.Host('C', "OS2/MAKEINI.EXE"));
    fs::create_directories(m.Host('C', "Benutzer/Gast"));
    kvtest::WriteHostFile(m.Host('C', "Benutzer/Gast/INI.RC"), "STRINGTABLE BEGIN\n\"A\" \"k\" \"v\"\nEND\n");
    // The program's name ends with a zero and the command line with two: the one written here and
    // the one the compiler adds to the literal. The quotes keep the paths together as two
    // arguments.
    const char args[] = "C:\\OS2\\MAKEINI.EXE\0\"C:\\Benutzer\\Gast\\OS2.INI\" \"C:\\Benutzer\\Gast\\INI.RC\"\0";
    CHAR szFailed[260] = "";
    // Both fields start at 99, so the zeros below must come from the call.
    RESULTCODES res{99, 99};
    // EXEC_SYNC returns after the child has ended, so the result codes are final and the profile
    // is written.
    ASSERT_EQ(DosExecPgm(szFailed, sizeof szFailed, EXEC_SYNC, args, nullptr, &res, "C:\\OS2\\MAKEINI.EXE"), NO_ERROR);
    EXPECT_EQ(res.codeTerminate, 0u);
    EXPECT_EQ(res.codeResult, 0u);
    kv::profile::Profile p;
    ASSERT_EQ(kv::profile::LoadFile(m.Host('C', "Benutzer/Gast/OS2.INI"), p), NO_ERROR);
    ASSERT_NE(p.Find("A", "k"), nullptr);
}
