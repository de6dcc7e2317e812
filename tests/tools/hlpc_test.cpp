// hlpc, the help library compiler: its conversion into code page 850, and
// the program as the build runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "compile.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "pm/helplib.h"

namespace fs = std::filesystem;
using namespace kv::literals;

namespace {

// Checks the compiler in memory, as a program on host files, and by the sample library that the
// build made with it. The tables pair UTF-8 sources with the exact code page 850 bytes expected,
// or with the line and wording of the fault. Successful results also go through the help parser,
// so that compiler and reader agree on the format. The mark is the line put in front of a compiled
// library, which shifts the parser's line numbers by one against the source. The program tests
// also list their directory, to show that nothing but the expected files is there.
const std::string kMark = std::string(kv::help::kLibraryMark) + "\n";

}  // namespace

TEST(HlpcCompile, ConvertsToCodePage850AndPutsTheMarkFirst) {
    struct Case {
        const char* name;
        std::string source;  // UTF-8
        std::string library;
    } cases[] = {
        {"Paßwort", "@library Paßwort\n@panel 1\n@title Paßwort ändern\nÄÖÜ äöü ß\n",
         kMark + "@library Pa\xE1wort\n@panel 1\n@title Pa\xE1wort \x84ndern\n\x8E\x99\x9A \x84\x94\x81 \xE1\n"},
        {"byte order mark and CR LF dropped", "\xEF\xBB\xBF@library L\r\n@panel 1\r\n@title T\r\n",
         kMark + "@library L\n@panel 1\n@title T\n"},
        {"a last line without its end gets one", "@library L\n@panel 1\n@title T", kMark + "@library L\n@panel 1\n@title T\n"},
        {"comments kept", "# Größe\n@library L\n@panel 1\n@title T\n", kMark + "# Gr\x94\xE1" "e\n@library L\n@panel 1\n@title T\n"},
        {"typographic characters the code page lacks",
         "@library L\n@panel 1\n@title „Datei“\n‚a‘ ’b’ “c” x – y — z …\nz.\u202FB. und z.\u00A0B. «»\n",
         kMark + "@library L\n@panel 1\n@title \"Datei\"\n'a' 'b' \"c\" x - y - z ...\nz.\xFF" "B. und z.\xFF" "B. \xAE\xAF\n"},
    };
    for (const auto& c : cases) {
        std::string library;
        hlpc::Diagnostic error;
        // Ends the test at the first source that does not compile, since there would be no library
        // to compare or parse.
        ASSERT_TRUE(hlpc::Compile(c.source, library, error)) << c.name << ": " << error.line << ": " << error.message;
        EXPECT_EQ(library, c.library) << c.name;
        kv::help::Library parsed;
        kv::help::ParseError parseError;
        // The bytes may match the table and still be no valid library, so the parser has to accept
        // them too.
        EXPECT_TRUE(kv::help::Parse(library, parsed, parseError)) << c.name;
    }
}

TEST(HlpcCompile, NamesTheSourceLineOfEachFault) {
    struct Case {
        std::string source;
        std::size_t line;
        std::string says;
    } cases[] = {
        // from the parser, its line moved back by the mark's
        {"@library L\n@panel 1\n@titel T\n", 3, "unknown directive '@titel'"},
        {"@library L\n@panel 1\n", 2, "panel 1 has no @title"},
        {"", 1, "no @library line"},
        {"# nur Kommentar\n", 1, "no @library line"},
        {"@help-library 1\n@library L\n", 1, "the library mark belongs on the first line only"},
        {"@library L\n@panel 1\n@title T\n@bild Größe\n", 4, "unknown directive '@bild'"},
        {"@library L\n@panel 1\n@title T\n@überschrift X\n", 4, "unknown directive '@überschrift'"},
        // from the conversion
        {"@library L\n@panel 1\n@title 5 €\n", 3, "character U+20AC '€' is not in code page 850"},
        {"@library L\n\xFF\n", 2, "broken UTF-8 (byte 1 of the line)"},
        {"@library L\nab\xC3\n", 2, "broken UTF-8 (byte 3 of the line)"},
        {"@library L\n\xC3\xA4\xC3\x28\n", 2, "broken UTF-8 (byte 3 of the line)"},
        {"@library L\n\xC0\xAF\n", 2, "broken UTF-8 (byte 1 of the line)"},          // overlong '/'
        {"@library L\n\xE0\x80\xAF\n", 2, "broken UTF-8 (byte 1 of the line)"},      // overlong '/'
        {"@library L\n\xED\xA0\x80\n", 2, "broken UTF-8 (byte 1 of the line)"},      // a surrogate
        {"@library L\n\xF4\x90\x80\x80\n", 2, "broken UTF-8 (byte 1 of the line)"},  // above U+10FFFF
        // A character that could steer the terminal showing the message is not echoed.
        {"@library L\n\xC2\x9B" "2J\n", 2, "character U+009B is not in code page 850"},
        {"@library L\n\xE2\x80\xAE\n", 2, "character U+202E is not in code page 850"},
        {"@library L\n@panel 1\n@title T\n\x1B[2J\n", 4, "control character 0x1B"},
    };
    for (const auto& c : cases) {
        std::string library;
        hlpc::Diagnostic error;
        ASSERT_FALSE(hlpc::Compile(c.source, library, error)) << c.source;
        EXPECT_EQ(error.line, c.line) << c.source << ": " << error.message;
        // The whole message is compared, so extra text, such as an echoed control character, fails
        // the case.
        EXPECT_EQ(error.message, c.says) << c.source;
    }
}

namespace {

// Gives each test an empty host directory of its own for sources and libraries, removed with its
// contents at the end.
class Hlpc : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kvtest-hlpc-XXXXXX").string();
        // A failure here ends SetUp, and the test body is then not run. dir is set only once the
        // directory exists.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // Names only, without going down into subdirectories. They are sorted because a directory is
    // read in no fixed order and the tests compare whole lists.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

}  // namespace

TEST_F(Hlpc, WritesTheLibraryInCodePage850) {
    kvtest::WriteHostFile(Path("hilfe.hlp.txt"), "@library Hilfe\n@panel 1 start\n@title Paßwort\nDas Paßwort.\n");
    auto r = kvtest::Run("hlpc", {Path("hilfe.hlp.txt"), Path("HILFE.HLP")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kvtest::ReadHostFile(Path("HILFE.HLP")),
              "@help-library 1\n@library Hilfe\n@panel 1 start\n@title Pa\xE1wort\nDas Pa\xE1wort.\n");
    struct stat st;
    ASSERT_EQ(stat(Path("HILFE.HLP").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write the
    // library, everyone may read it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Any temporary file left beside the library would show up here. Capitals sort before small
    // letters, so HILFE.HLP comes first.
    EXPECT_EQ(Files(), (std::vector<std::string>{"HILFE.HLP", "hilfe.hlp.txt"}));
}

TEST_F(Hlpc, AFaultyLibraryIsNotWrittenAndTheOldOneStays) {
    // An older library is put in place first, so the test can tell a target left alone from one
    // emptied or replaced before the fault was found.
    kvtest::WriteHostFile(Path("HILFE.HLP"), "die alte");
    kvtest::WriteHostFile(Path("hilfe.hlp.txt"), "@library Hilfe\n\n@panel 1\n@titel Paßwort\n");
    auto r = kvtest::Run("hlpc", {Path("hilfe.hlp.txt"), Path("HILFE.HLP")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Path("hilfe.hlp.txt") + "(4): unknown directive '@titel'\n");
    EXPECT_EQ(kvtest::ReadHostFile(Path("HILFE.HLP")), "die alte");
    EXPECT_EQ(Files(), (std::vector<std::string>{"HILFE.HLP", "hilfe.hlp.txt"}));
}

TEST_F(Hlpc, SourcesAndLibrariesItCannotTake) {
    kvtest::WriteHostFile(Path("gut.hlp.txt"), "@library L\n@panel 1\n@title T\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. A
    // program that simply opened its source would hang.
    ASSERT_EQ(mkfifo(Path("rohr").c_str(), 0600), 0);
    fs::create_directories(Path("ordner.hlp"));
    // Status 2 is for wrong calls, where an empty library name counts like a missing one; status 1
    // is for files that cannot be read or written.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 2, "usage: hlpc <source> <library>   (host paths)\n"},
        {{Path("gut.hlp.txt")}, 2, "usage: hlpc <source> <library>   (host paths)\n"},
        {{Path("gut.hlp.txt"), ""}, 2, "usage: hlpc <source> <library>   (host paths)\n"},
        {{Path("fehlt.hlp.txt"), Path("X.HLP")}, 1,
         "hlpc: " + Path("fehlt.hlp.txt") + ": cannot read the source: No such file or directory\n"},
        // a FIFO is refused, not waited on
        {{Path("rohr"), Path("X.HLP")}, 1, "hlpc: " + Path("rohr") + ": cannot read the source: not a regular file\n"},
        {{Path("gut.hlp.txt"), Path("fehlt/X.HLP")}, 1,
         "hlpc: " + Path("fehlt/X.HLP") + ": cannot write the library: No such file or directory\n"},
        {{Path("gut.hlp.txt"), Path("ordner.hlp")}, 1,
         "hlpc: " + Path("ordner.hlp") + ": cannot write the library: Is a directory\n"},
    };
    for (const auto& c : cases) {
        auto r = kvtest::Run("hlpc", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // Only what the test itself made may be there: none of the refused calls has left an X.HLP or
    // a partial file.
    EXPECT_EQ(Files(), (std::vector<std::string>{"gut.hlp.txt", "ordner.hlp", "rohr"}));
}

// The sample library the build made with kv_add_help_library.
TEST(HlpcSample, PmSampleHelpIsBuiltAndComplete) {
    std::string bytes = kvtest::ReadHostFile(kvtest::BinDir() + "/PMSAMPLE.HLP");
    kv::help::Library lib;
    kv::help::ParseError error;
    ASSERT_TRUE(kv::help::Parse(bytes, lib, error)) << error.line << ": " << error.message;
    std::vector<USHORT> numbers;
    for (const auto& p : lib.panels) numbers.push_back(p.number);
    // Comparing the whole list catches a missing, an additional and a misplaced panel alike.
    EXPECT_EQ(numbers, (std::vector<USHORT>{1, 100, 110, 200, 210, 211, 300, 310, 999}));
    for (const auto& p : lib.panels) {
        EXPECT_FALSE(p.name.empty()) << p.number;
        EXPECT_FALSE(p.indexTerms.empty()) << p.number;
        EXPECT_FALSE(kv::help::Layout(p, 40).empty()) << p.number;
        // The size in bytes is also the width in characters, because code page 850 uses one byte
        // for each.
        for (const auto& line : kv::help::Layout(p, 76)) EXPECT_LE(line.size(), 76u) << p.number;
    }
    // The next line follows the pointer, so a missing name has to end the test here.
    ASSERT_NE(lib.FindByName("tasten"), nullptr);
    EXPECT_EQ(lib.FindByName("tasten")->number, 999);
    // Titles in a parsed library are in code page 850, so the expected one is converted as well;
    // its ü is the single byte 81.
    static constexpr auto kMenu = "Das Menü \"Datei\""_cp850;
    EXPECT_EQ(lib.Find(100)->title, kMenu.c_str());
}
