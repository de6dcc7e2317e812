// eatool: how it shows values, and the program on a machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EA.h"
#include "EaDump.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"

// Checks eatool at two levels: its formatting functions are called directly on byte strings built
// with Word, and the program itself is spawned on a temporary machine. In the second group the
// test process also uses the EA functions on the same directory, so what the program stores is
// read back through the library and the other way round. Run passes environ on to the program and
// returns its exit status and its two outputs apart. The machine is a member of the fixture, so
// each test starts with a fresh one.
extern char** environ;
namespace fs = std::filesystem;
using namespace kv::literals;

namespace {

// Two bytes, low byte first, as the EA layouts here hold their numbers: 0x1234 becomes 34 12. The
// braces build the string from characters, so zero bytes are kept.
std::string Word(USHORT us) {
    return std::string{char(us & 0xFF), char(us >> 8)};
}

// The size counts the whole value with its headers. A single ASCII value has type, length and
// text: 2 + 2 + 3 = 7. EAT_MVST has type, code page, count and one shared type, then a length
// before each value: 8 + 2 + 1 = 11. EAT_MVMT repeats the type with each value: 6 + 2 * (2 + 2) =
// 14. An unknown type is shown in hex, and a value too short for a type gets its size only.
TEST(EaDump, SummariesNameTypeAndSize) {
    struct Case {
        std::string value;
        std::string summary;
    } cases[] = {
        {Word(EAT_ASCII) + Word(3) + "abc", "EAT_ASCII, 7 bytes"},
        {Word(EAT_MVST) + Word(0) + Word(1) + Word(EAT_ASCII) + Word(1) + "K", "EAT_MVST, 1 value, 11 bytes"},
        {Word(EAT_MVMT) + Word(0) + Word(2) + Word(EAT_ASCII) + Word(0) + Word(EAT_ASCII) + Word(0),
         "EAT_MVMT, 2 values, 14 bytes"},
        {Word(0x1234) + Word(0), "0x1234, 4 bytes"},
        {"x", "1 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(eatool::Summary(c.value), c.summary);
}

TEST(EaDump, DescribesValueByValue) {
    std::string out;
    // The explicit length 2 makes the last string exactly the two bytes that its length word
    // announces.
    std::string history = Word(EAT_MVMT) + Word(0) + Word(2) + Word(EAT_ASCII) + Word(7) + "Paßwort"_cp850.c_str() +
                          Word(EAT_BINARY) + Word(2) + std::string("\x01\xFF", 2);
    // The hex column shows the stored bytes and the text beside it is UTF-8: e1 is ß in code page
    // 850. Byte 01 appears as a dot and ff as a no-break space.
    ASSERT_TRUE(eatool::Describe(history, out));
    EXPECT_EQ(out,
              "EAT_MVMT, code page 0, 2 values\n"
              "[0] EAT_ASCII, 7 bytes: \"Paßwort\"\n"
              "  0000  50 61 e1 77 6f 72 74                             Paßwort\n"
              "[1] EAT_BINARY, 2 bytes\n"
              "  0000  01 ff                                            .\u00A0\n");
}

TEST(EaDump, SaysWhereALayoutBreaks) {
    std::string out;
    // The header fills bytes 0 to 7 and the first value bytes 8 to 10. At byte 11 the second
    // length says 9, but only two bytes follow it, 15 in all. The break is reported at that length
    // word, after the values that could still be read.
    std::string cut = Word(EAT_MVST) + Word(0) + Word(2) + Word(EAT_ASCII) + Word(1) + "K" + Word(9) + "ab";
    EXPECT_FALSE(eatool::Describe(cut, out));
    EXPECT_NE(out.find("[0] EAT_ASCII, 1 bytes: \"K\""), std::string::npos) << out;
    EXPECT_NE(out.find("layout broken at byte 11 of 15"), std::string::npos) << out;
    out.clear();
    EXPECT_FALSE(eatool::Describe(Word(EAT_ASCII) + Word(5) + "ab", out));
}

class EatoolRun : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m.Host('C', "KORVID/Benutzer/anna")); }

    // The status is -1 when the program could not be started or a signal ended it.
    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    // Spawns the program with its outputs sent to two files, waits for it and only then reads
    // them. The arguments are copied because argv wants strings that can be written to.
    Result Run(const std::vector<std::string>& args) {
        std::string program = kvtest::BinDir() + "/eatool";
        std::string outFile = m.Root() + "/out.txt";
        std::string errFile = m.Root() + "/err.txt";
        std::vector<std::string> copy = args;
        std::vector<char*> argv{program.data()};
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC matters when a test calls Run more than once: without it, the rest of a longer
        // earlier output would stay in the file.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error number. There is no child to wait for then, so this has to
        // come before waitpid.
        if (rc != 0) return {-1, "", "cannot start " + program};
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::ReadHostFile(outFile),
                kvtest::ReadHostFile(errFile)};
    }

    kvtest::TempMachine m;
};

// The machine's name for the directory that SetUp makes on the host as KORVID/Benutzer/anna on
// drive C.
constexpr const char* kDir = "C:\\KORVID\\Benutzer\\anna";

TEST_F(EatoolRun, SetThenDumpShowsTheTextInUtf8) {
    Result set = Run({"set", kDir, ".LONGNAME", "Anna Müller"});
    ASSERT_EQ(set.status, 0) << set.err;
    char sz[32];
    // Goes in as the size of the buffer.
    USHORT usc = sizeof(sz);
    ASSERT_TRUE(EAReadASCII(kDir, ".LONGNAME", sz, &usc));
    EXPECT_EQ(std::string(sz), std::string("Anna Müller"_cp850.view())) << "stored as code page 850";

    // Path and EA name are written in another case than when they were set, and must still be
    // found.
    Result dump = Run({"dump", "c:\\korvid\\benutzer\\ANNA", ".longname"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Only the first line is compared, as the hex dump follows it. The 11 bytes are one per
    // character in code page 850; in UTF-8 the ü would make it 12.
    EXPECT_EQ(dump.out.substr(0, dump.out.find('\n')), "EAT_ASCII, 11 bytes: \"Anna Müller\"");
}

TEST_F(EatoolRun, ListsNamesTypesAndSizes) {
    char szKorvid[] = "Korvid";
    // The entry with the null pointer ends the list. The stored value has 8 bytes of header, 2 of
    // length and 6 of text, the 16 bytes expected below.
    STRUC_EAT_DATA arType[] = {{EAT_ASCII, 6, szKorvid}, {0, 0, nullptr}};
    ASSERT_TRUE(EAWriteMV(kDir, ".TYPE", EAT_MVST, arType));
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.USERPROFILE", "USER.INI"));
    Result list = Run({"list", kDir});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(".TYPE                            EAT_MVST, 1 value, 16 bytes\n"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("KORVID.USERPROFILE               EAT_ASCII, 12 bytes\n"), std::string::npos) << list.out;
    // A directory without EAs is no error: the list is empty and the status 0.
    Result empty = Run({"list", "C:\\KORVID"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
}

TEST_F(EatoolRun, DeleteRemovesTheEA) {
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.PROTSHELL", "CMD.EXE"));
    Result del = Run({"delete", kDir, "KORVID.PROTSHELL"});
    ASSERT_EQ(del.status, 0) << del.err;
    Result dump = Run({"dump", kDir, "KORVID.PROTSHELL"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.err.find("no EA named KORVID.PROTSHELL"), std::string::npos) << dump.err;
}

TEST_F(EatoolRun, ErrorsAndWrongCalls) {
    // Status 2 stands for a wrong call, answered with the usage, and 1 for a call that was
    // understood but failed. The name of 256 characters is one over the limit, and 70000 bytes are
    // more than a 16-bit length can express.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "usage:"},
        {{"list"}, 2, "usage:"},
        {{"frobnicate", kDir}, 2, "usage:"},
        {{"set", kDir, ".LONGNAME"}, 2, "usage:"},
        {{"list", "C:\\KORVID\\niemand"}, 1, "not found"},
        {{"dump", "Q:\\x", ".LONGNAME"}, 1, "no such drive"},
        {{"set", "C:\\KORVID\\niemand", "X", "y"}, 1, "not found"},
        {{"set", kDir, "X", "日本"}, 1, "not a text of code page 850"},
        {{"set", kDir, "BAD*NAME", "y"}, 1, "not a valid EA name (error 254)"},
        {{"set", kDir, std::string(256, 'N'), "y"}, 1, "longer than 255"},
        {{"set", kDir, "X", std::string(70000, 'x')}, 1, "longer than one EA can hold"},
        {{"delete", kDir, "FEHLT"}, 1, "no EA named FEHLT"},
    };
    for (const Case& c : cases) {
        Result r = Run(c.args);
        // The first case has no arguments, so args[0] may be read only after the check.
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
    }
}

}  // namespace

namespace {

TEST_F(EatoolRun, ADamagedStoreIsNamedWithItsCause) {
    // Overwrites drive C's EA store with bytes that are no store. The program must give both the
    // error number and the file at fault.
    kvtest::WriteHostFile(m.Host('C', "EA DATA. SF"), std::string(4096, 'x'));
    Result r = Run({"list", kDir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("EA store is damaged (error 276)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("EA DATA. SF\" is damaged: "), std::string::npos) << r.err;
}

}  // namespace
