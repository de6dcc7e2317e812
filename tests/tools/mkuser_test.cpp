/*
 * Checks user records at two levels: first the mkuser functions called in the test process, then
 * the mkuser program run as a child process against a temporary machine. The process tests go
 * through RunMkUser, which feeds standard input from a file and returns exit status, signal and
 * printed text; the result is then read back from the directory's extended attributes. A
 * TempMachine has to exist before a run, because the drives, the card key and the captured output
 * all live under it. The tests of killed runs pass a stopping point in OS2_CRASH_AT, which the
 * child inherits from this process, so it is set just before one run and removed right after.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "UserRecord.h"
#include "os2/errors.h"
#include "kvtest/machine.h"
#include "os2/wpobject.h"
#include "wps/classinfo.h"
#include "raw_ea.h"

namespace {

using mkuser::Ea;

// Spells the value out low byte first, so 0x63C becomes the bytes 3C 06 00 00. The braces build a
// string of exactly four chars, zeros included; a C string would end at the first zero.
std::string Flags(ULONG v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }

// Keeps the order of the EAs but drops their types, so one comparison covers names, values and
// sequence. The types need a check of their own.
std::vector<std::pair<std::string, std::string>> Values(const std::vector<Ea>& eas) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Ea& e : eas) out.emplace_back(e.name, e.value);
    return out;
}

// The order of this list matters beyond this test: the next one picks EAs by position, so an EA
// added in the middle moves its indexes.
TEST(MkUserRecord, ANewUserAsTheClassWritesIt) {
    mkuser::UserRecord r = mkuser::NewUser('C');
    r.environment = "RESTARTOBJECTS=REBOOTONLY\n";
    r.title = "Gast";
    std::vector<Ea> eas = mkuser::UserEas(r);
    EXPECT_EQ(r.ulFlag, 0x63Cu);
    EXPECT_EQ(Values(eas), (std::vector<std::pair<std::string, std::string>>{
                               {"KORVID.USERPROFILE", "OS2.INI"},
                               {"KORVID.SYSTEMPROFILE", ""},
                               {"KORVID.USERRESOURCE", "C:\\OS2\\INI.RC"},
                               {"KORVID.SYSTEMRESOURCE", ""},
                               {"KORVID.PASSWORD", ""},
                               {"KORVID.PROTSHELL", ""},
                               {"KORVID.ENVIRONMENT", "RESTARTOBJECTS=REBOOTONLY\n"},
                               {".TYPE", "Korvid"},
                               {"KORVID.FLAGS", Flags(0x63C)},
                               {"KORVID.CARDINDEX", ""},
                               {".LONGNAME", "Gast"},
                           }));
    // Two EAs are not plain ASCII: .TYPE is multi-valued and the flags are raw bytes. The name is
    // printed on a mismatch because the loop gives no other hint.
    for (const Ea& e : eas) {
        USHORT want = e.name == ".TYPE" ? EAT_MVST : e.name == "KORVID.FLAGS" ? EAT_BINARY : EAT_ASCII;
        EXPECT_EQ(e.type, want) << e.name;
    }
}

TEST(MkUserRecord, FlagsDecideWhatIsCopied) {
    struct Case {
        ULONG flags;
        const char* systemProfile;
        const char* systemResource;
        const char* password;
        const char* shell;
        const char* index;
    };
    // The base 0x63C has none of the three deciding bits set, so each of the middle rows turns on
    // one effect alone. 0xFFF has them all and must give every value at once.
    const Case cases[] = {
        {0x63C, "", "", "", "", ""},
        {0x63C | FL_PRIVATESYS, "OS2SYS.INI", "D:\\OS2\\INISYS.RC", "", "", ""},
        {0x63C | FL_PWDENABLE, "", "", "$y$stored", "", "1$index"},
        {0x63C | FL_OWNSHELL, "", "", "", "D:\\OWN.EXE", ""},
        {0xFFF, "OS2SYS.INI", "D:\\OS2\\INISYS.RC", "$y$stored", "D:\\OWN.EXE", "1$index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        mkuser::UserRecord r = mkuser::NewUser('D');
        r.ulFlag = c.flags;
        // The password, index and shell are filled in for every row, even where the flag is off.
        // An empty EA therefore shows that the flag held the value back, not that there was
        // nothing to copy.
        r.storedPassword = "$y$stored";
        r.cardIndex = "1$index";
        r.protShell = "D:\\OWN.EXE";
        std::vector<Ea> eas = mkuser::UserEas(r);
        // The positions follow the order the test above fixes: 1 and 3 are the system profile and
        // resource, 4 the password, 5 the shell, 8 the flags and 9 the card index.
        EXPECT_EQ(eas[1].value, c.systemProfile);
        EXPECT_EQ(eas[3].value, c.systemResource);
        EXPECT_EQ(eas[4].value, c.password);
        EXPECT_EQ(eas[5].value, c.shell);
        EXPECT_EQ(eas[8].value, Flags(c.flags));
        EXPECT_EQ(eas[9].value, c.index) << "the index goes with the password";
    }
}

TEST(MkUserRecord, FlagWords) {
    struct Case {
        const char* text;
        bool ok;
        ULONG value;
    };
    // Numbers may be hex or decimal; names ignore case and may be joined by |, comma or +. The
    // largest value is 0xFFFFFFFF, and 0x100000000 is refused rather than cut to 0. A trailing
    // separator, a bare 0x or digits followed by a letter make the whole text invalid.
    const Case cases[] = {
        {"0x63C", true, 0x63C},        {"1596", true, 1596},
        {"FL_PRIVATESYS", true, 0x80}, {"fl_pwdenable|FL_OWNSHELL", true, 0x3},
        {"FL_CLOSEAPPL,FL_DROPALLOW+FL_DELETED", true, 0x940},
        {"0xFFFFFFFF", true, 0xFFFFFFFF}, {"0x100000000", false, 0},
        {"", false, 0},                {"FL_NOPE", false, 0},
        {"FL_OWNSHELL|", false, 0},    {"12a", false, 0},
        {"0x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A filler that no row expects, so a refused text can be seen to leave the caller's value
        // untouched.
        ULONG v = 0xCCCCCCCC;
        EXPECT_EQ(mkuser::ParseFlags(c.text, v), c.ok);
        if (c.ok) EXPECT_EQ(v, c.value);
        else EXPECT_EQ(v, 0xCCCCCCCCu);
    }
}

TEST(MkUserRecord, DefaultEnvironment) {
    // With nothing set in the environment, only RESTARTOBJECTS appears, with its built-in value.
    EXPECT_EQ(mkuser::DefaultEnvironment([](const char*) -> const char* { return nullptr; }),
              "RESTARTOBJECTS=REBOOTONLY\n");
    // A variable that is set replaces the built-in value (NO instead of REBOOTONLY), and an empty
    // one such as COMSPEC gets no line at all.
    EXPECT_EQ(mkuser::DefaultEnvironment([](const char* n) -> const char* {
                  std::string s = n;
                  if (s == "RUNWORKPLACE") return "C:\\KORVID\\Marlo.Exe";
                  if (s == "COMSPEC") return "";
                  if (s == "RESTARTOBJECTS") return "NO";
                  return nullptr;
              }),
              "RUNWORKPLACE=C:\\KORVID\\Marlo.Exe\nRESTARTOBJECTS=NO\n");
}

TEST(MkUserRecord, StoredPasswordIsAHashOfTheScrambledText) {
    kvtest::TempMachine m;
    std::string stored, index;
    // Starts as an error so that the NO_ERROR below must have been written by the call.
    APIRET rcIndex = 1;
    ASSERT_TRUE(mkuser::StorePassword("geheim", stored, index, rcIndex));
    EXPECT_EQ(rcIndex, NO_ERROR);
    EXPECT_NE(index, "");
    EXPECT_EQ(stored.find("geheim"), std::string::npos);
    // ChiffreSZ scrambles the buffer in place, and PwdVerify expects that scrambled form. The
    // stored text must equal neither the clear nor the scrambled password, yet still verify; a
    // change of case in one letter must fail.
    char typed[CCHPASSWORD] = "geheim";
    ChiffreSZ(typed);
    EXPECT_NE(stored, typed);
    EXPECT_TRUE(PwdVerify(typed, stored.c_str()));
    char wrong[CCHPASSWORD] = "Geheim";
    ChiffreSZ(wrong);
    EXPECT_FALSE(PwdVerify(wrong, stored.c_str()));

    // An empty password is accepted and means none. Both strings still hold the results for the
    // first password here, so the checks show that they are cleared.
    ASSERT_TRUE(mkuser::StorePassword("", stored, index, rcIndex));
    EXPECT_EQ(stored, "");
    EXPECT_EQ(index, "");
    // 127 characters is the longest password accepted; 128 is refused as a whole, not shortened.
    EXPECT_FALSE(mkuser::StorePassword(std::string(128, 'x'), stored, index, rcIndex));
    EXPECT_EQ(index, "");
    EXPECT_TRUE(mkuser::StorePassword(std::string(127, 'x'), stored, index, rcIndex));
}

// ---- mkuser as a process ---------------------------------------------------

struct ToolRun {
    int status = -1;  // -1 when it did not end normally
    int signal = 0;   // the signal that ended it
    std::string output;
};

// Runs mkuser to its end and collects both output streams in one string, so a test can search
// everything that was printed. The files under the machine's root are reused, and each run
// overwrites those of the one before.
ToolRun RunMkUser(const kvtest::TempMachine& m, const std::vector<std::string>& args, const std::string& input) {
    std::string in = m.Root() + "/stdin.txt", out = m.Root() + "/stdout.txt";
    kvtest::WriteHostFile(in, input);
    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = open(in.c_str(), O_RDONLY);
        int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fdIn, 0);
        // Both streams are duplicates of one descriptor and share its file offset, so errors and
        // normal output follow each other instead of overwriting.
        dup2(fdOut, 1);
        dup2(fdOut, 2);
        std::string prog = kvtest::BinDir() + "/mkuser";
        // execv wants writable char pointers, so the arguments are copied. The pointers into the
        // copy stay valid because it is not changed after they are taken.
        std::vector<std::string> copy = args;
        std::vector<char*> argv{prog.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only when execv fails. _exit keeps the child from carrying on as a second test
        // process, and 127 tells this apart from mkuser's own 1 and 2.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal gives status -1 and the signal's number; a normal end gives its exit
    // status and signal 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
            kvtest::ReadHostFile(out)};
}

std::string Ascii(const char* dir, const char* name) {
    // A failed read is recorded as a test failure under the EA's name, but the test goes on.
    char buf[1024] = {};
    USHORT cb = sizeof buf;
    EXPECT_TRUE(EAReadASCII(dir, name, buf, &cb)) << name;
    return buf;
}

TEST(MkUserProgram, WritesTheUserAsTheClassLeavesIt) {
    kvtest::TempMachine m;
    const char* dir = "C:\\KORVID\\Benutzer\\Anna";
    // The title is given in UTF-8 and must arrive in code page 850. The password comes as a line
    // on standard input, and its newline must not become part of it, as the check with PwdVerify
    // shows.
    ToolRun r = RunMkUser(m, {"--title=Änne", "--password-stdin", "--env=A=1", "--env=PATH=C:\\OS2", dir}, "geheim\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // Neither the clear password nor the start of its stored form may show up in what mkuser
    // prints.
    EXPECT_EQ(r.output.find("geheim"), std::string::npos);
    EXPECT_EQ(r.output.find("$y$"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m.Host('C', "KORVID/Benutzer/Anna")));

    EXPECT_EQ(Ascii(dir, "KORVID.USERPROFILE"), "OS2.INI");
    EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMPROFILE"), "");
    EXPECT_EQ(Ascii(dir, "KORVID.USERRESOURCE"), "C:\\OS2\\INI.RC");
    EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMRESOURCE"), "");
    EXPECT_EQ(Ascii(dir, "KORVID.PROTSHELL"), "");
    EXPECT_EQ(Ascii(dir, "KORVID.ENVIRONMENT"), "A=1\nPATH=C:\\OS2\n");
    EXPECT_EQ(Ascii(dir, ".LONGNAME"), "\x8e" "nne");  // code page 850

    char typed[CCHPASSWORD] = "geheim";
    ChiffreSZ(typed);
    EXPECT_TRUE(PwdVerify(typed, Ascii(dir, "KORVID.PASSWORD").c_str()));

    // The buffer is larger than the four bytes expected, so a value that is too long shows in the
    // length instead of being cut to fit.
    BYTE flags[8] = {};
    STRUC_EAT_DATA value = {0, sizeof flags, flags};
    ASSERT_TRUE(EARead(dir, "KORVID.FLAGS", &value));
    EXPECT_EQ(value.usEAType, EAT_BINARY);
    ASSERT_EQ(value.uscValue, 4);
    // The bytes are put together low byte first: 3E 06 00 00 gives 0x63E, the default 0x63C plus
    // the bit 0x2 that a password turns on.
    EXPECT_EQ(flags[0] | flags[1] << 8 | flags[2] << 16 | flags[3] << 24, 0x63E);

    char type[32] = {};
    STRUC_EAT_DATA values[3] = {{0, sizeof type, type}, {0, 0, nullptr}, {0, 0, nullptr}};
    char second[8] = {};
    // The second slot gets a real buffer, so that a second value would have room and show up as a
    // length other than 0.
    values[1] = {0, sizeof second, second};
    ASSERT_TRUE(EAReadMV(dir, ".TYPE", EAT_MVST, values));
    EXPECT_EQ(values[0].usEAType, EAT_ASCII);
    EXPECT_STREQ(type, "Korvid");
    EXPECT_EQ(values[1].uscValue, 0);  // one value only
}

TEST(MkUserProgram, TheUserWakesAsAUserObjectWithItsRecord) {
    kvtest::TempMachine m;
    const char* dir = "C:\\Carla";
    ToolRun r = RunMkUser(m, {"--title=Carla K.", "--env=A=1", dir}, "");
    ASSERT_EQ(r.status, 0) << r.output;
    BYTE bytes[2048] = {};
    STRUC_EAT_DATA value = {0, sizeof bytes, bytes};
    ASSERT_TRUE(EARead(dir, ".CLASSINFO", &value));
    EXPECT_EQ(value.usEAType, EAT_BINARY);
    kv::wps::ClassInfo info;
    std::string error;
    // The data is binary and may hold zero bytes, so the string is built with the length that was
    // read.
    ASSERT_TRUE(kv::wps::ReadClassInfo(std::string(reinterpret_cast<char*>(bytes), value.uscValue), info, &error))
        << error;
    EXPECT_EQ(info.className, "Korvid");
    EXPECT_EQ(info.title, "Carla K.");
    EXPECT_EQ(info.style, ULONG{OBJSTYLE_NODROP});  // 0x63C allows all but dropping
    // The count starts at 99, so the 0 expected below has to come from the record.
    ULONG flag = 0, count = 99;
    EXPECT_TRUE(kv::wps::RestoreLong(info, "Korvid", 1, flag));
    EXPECT_EQ(flag, 0x63Cu);
    EXPECT_TRUE(kv::wps::RestoreLong(info, "Korvid", 3, count));
    EXPECT_EQ(count, 0u);
    // The keys 6 and 8 carry the system resource and profile although the flags do not ask for
    // private ones; the KORVID.SYSTEM* EAs stay empty in that case.
    const char* texts[][2] = {{"2", ""}, {"4", "A=1\n"}, {"5", "C:\\OS2\\INI.RC"}, {"6", "C:\\OS2\\INISYS.RC"},
                              {"7", "OS2.INI"}, {"8", "OS2SYS.INI"}, {"9", ""}};
    for (auto& t : texts) {
        // Buffer and length are new for each key, so a text left from the key before cannot pass
        // for this one.
        char text[64] = {};
        ULONG cb = sizeof text;
        EXPECT_TRUE(kv::wps::RestoreString(info, "Korvid", std::stoul(t[0]), text, cb)) << t[0];
        EXPECT_STREQ(text, t[1]) << t[0];
    }
}

TEST(MkUserProgram, PrivateSystemProfileAndOwnShell) {
    kvtest::TempMachine m;
    const char* dir = "C:\\Bernd";
    ToolRun r = RunMkUser(m, {"--private-system", "--shell=C:\\OS2\\CMD.EXE", "--flag=FL_CLOSEAPPL", dir}, "");
    ASSERT_EQ(r.status, 0) << r.output;
    // Without --title the last part of the path becomes the title.
    EXPECT_EQ(Ascii(dir, ".LONGNAME"), "Bernd");
    EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMPROFILE"), "OS2SYS.INI");
    EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMRESOURCE"), "C:\\OS2\\INISYS.RC");
    EXPECT_EQ(Ascii(dir, "KORVID.PROTSHELL"), "C:\\OS2\\CMD.EXE");
    EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), "");
    // The options add up in the flags: 0x63C with 0x80 for the private system profile, 0x1 for the
    // own shell and 0x800 for FL_CLOSEAPPL gives 0xEBD.
    EXPECT_THAT(r.output, ::testing::HasSubstr("0xEBD"));
}

// ---- the card index ------------------------------------------------------

ULONG CardSays(const std::string& cardClear, const std::string& stored, const std::string& index) {
    std::string card = cardClear;
    // The probe is opened with the scrambled text, the same form the password check uses.
    // Scrambling works in place, so it is done on a copy.
    ChiffreSZ(card.data());
    CARDPROBE probe;
    CardProbeOpen(&probe, card.c_str());
    ULONG ul = CardProbeCheck(&probe, stored.c_str(), index.c_str());
    CardProbeClose(&probe);
    return ul;
}

std::string KeyFile(const kvtest::TempMachine& m) { return m.Root() + "/korvid-card.key"; }

// A password is written with its card index, under the machine's card key
// (made by the first user with a password, kept for the next); a record
// written anew without a password keeps no index of the old one.
TEST(MkUserProgram, APasswordIsWrittenWithItsCardIndex) {
    kvtest::TempMachine m;
    const char* karte = "C:\\KORVID\\Karte";
    ToolRun r = RunMkUser(m, {"--title=Karte", "--password-stdin", karte}, "12b\n");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string index = Ascii(karte, EA_CARDINDEX);
    const std::string stored = Ascii(karte, "KORVID.PASSWORD");
    // The index can rule a card out but not confirm it: the right text gives only CARD_MAYBE, and
    // the password check has the last word.
    EXPECT_EQ(CardSays("12b", stored, index), ULONG(CARD_MAYBE));
    EXPECT_EQ(CardSays("12c", stored, index), ULONG(CARD_NOTHIS));
    EXPECT_EQ(r.output.find(index), std::string::npos) << "the index is not printed";
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile(m).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Kept to show that the second user's run reuses this key. A new key would leave the first
    // user's index without the key it was made with.
    const std::string key = kvtest::ReadHostFile(KeyFile(m));

    const char* zweite = "C:\\KORVID\\Zweite";
    ASSERT_EQ(RunMkUser(m, {"--password-stdin", zweite}, "34\n").status, 0);
    EXPECT_EQ(CardSays("34", Ascii(zweite, "KORVID.PASSWORD"), Ascii(zweite, EA_CARDINDEX)), ULONG(CARD_MAYBE));
    EXPECT_EQ(kvtest::ReadHostFile(KeyFile(m)), key) << "one key for the machine";

    ASSERT_EQ(RunMkUser(m, {"--title=Karte", karte}, "").status, 0);
    EXPECT_EQ(Ascii(karte, "KORVID.PASSWORD"), "");
    EXPECT_EQ(Ascii(karte, EA_CARDINDEX), "") << "no index of the old password";
}

// A card key that mkuser must not use (one that other host users may read)
// costs the index only: the user is written with the password, the key is
// left as it is, and mkuser says why.
TEST(MkUserProgram, ACardKeyThatCannotBeUsedCostsOnlyTheIndex) {
    kvtest::TempMachine m;
    // The key has the right length, so its file mode is the only thing that can make it unusable.
    kvtest::WriteHostFile(KeyFile(m), std::string(CB_CARDKEY, 'k'));
    // The mode is set explicitly, because the one a new file gets depends on the umask.
    ASSERT_EQ(::chmod(KeyFile(m).c_str(), 0644), 0);
    const char* dir = "C:\\KORVID\\Karte";
    ToolRun r = RunMkUser(m, {"--password-stdin", dir}, "12b\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("mkuser: warning: no card index: the card key " + KeyFile(m) +
                                               " cannot be used (error 5)"));
    EXPECT_EQ(Ascii(dir, EA_CARDINDEX), "");
    char typed[CCHPASSWORD] = "12b";
    ChiffreSZ(typed);
    EXPECT_TRUE(PwdVerify(typed, Ascii(dir, "KORVID.PASSWORD").c_str()));
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile(m).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(kvtest::ReadHostFile(KeyFile(m)), std::string(CB_CARDKEY, 'k'));
}

// mkuser killed while it makes the card key (before the key is in place)
// leaves neither a key nor the user; the next run makes both.
TEST(MkUserProgram, AKilledRunMakingTheCardKeyLeavesNeitherKeyNorUser) {
    kvtest::TempMachine m;
    const char* dir = "C:\\KORVID\\Karte";
    setenv("OS2_CRASH_AT", "CardKeyWritten", 1);
    ToolRun killed = RunMkUser(m, {"--password-stdin", dir}, "12b\n");
    unsetenv("OS2_CRASH_AT");
    // Checked only after the variable is removed, since a failed ASSERT leaves the test at once
    // and later runs would inherit the stopping point.
    ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
    EXPECT_FALSE(std::filesystem::exists(KeyFile(m)));
    EXPECT_FALSE(std::filesystem::exists(m.Host('C', "KORVID/Karte")));

    ASSERT_EQ(RunMkUser(m, {"--password-stdin", dir}, "12b\n").status, 0);
    EXPECT_EQ(CardSays("12b", Ascii(dir, "KORVID.PASSWORD"), Ascii(dir, EA_CARDINDEX)), ULONG(CARD_MAYBE));
    // The key is first written under a temporary name with this prefix. rfind with position 0
    // tests only the start of the name, so npos means the file is not such a leftover.
    for (const auto& entry : std::filesystem::directory_iterator(m.Root()))
        EXPECT_EQ(entry.path().filename().string().rfind(".korvid-card.key.", 0), std::string::npos)
            << "left by the killed run: " << entry.path();
}

TEST(MkUserProgram, RefusesWithoutWritingAnything) {
    kvtest::TempMachine m;
    kvtest::WriteHostFile(m.Host('C', "FILE"), "x");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 stands for arguments that mkuser refuses, status 1 for a target that cannot become
    // a user's directory: a drive that is not there, or a plain file.
    const Case cases[] = {
        {{"--password=geheim", "C:\\U"}, 2},
        {{"--flag=FL_NOPE", "C:\\U"}, 2},
        {{"--title=", "C:\\U"}, 2},
        {{"--env=NOEQUALS", "C:\\U"}, 2},
        {{"--title=\xe2\x82\xac", "C:\\U"}, 2},  // the euro sign: not in code page 850
        {{}, 2},
        {{"C:\\U", "C:\\V"}, 2},
        {{"Q:\\U"}, 1},
        {{"C:\\FILE"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        ToolRun r = RunMkUser(m, c.args, "");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(r.output.find("geheim"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(m.Host('C', "U")));
    }
}

// ---- a run that is killed ---------------------------------------------------

// The EAs of a user record, as the platform returns them ("absent" for one
// the directory does not carry).
std::vector<std::string> RecordEas(const std::string& dir) {
    // These eleven names must stay in step with the count used for a user without a record in the
    // test below.
    static const char* const kNames[] = {
        "KORVID.USERPROFILE", "KORVID.SYSTEMPROFILE", "KORVID.USERRESOURCE", "KORVID.SYSTEMRESOURCE",
        "KORVID.PASSWORD",    "KORVID.PROTSHELL",     "KORVID.ENVIRONMENT",  ".TYPE",
        "KORVID.FLAGS",       "KORVID.CARDINDEX",     ".LONGNAME",
    };
    std::vector<std::string> values;
    for (const char* pszName : kNames) values.push_back(cutiltest::RawEA(dir.c_str(), pszName));
    return values;
}

// mkuser killed at each of its steps, making a user or writing an existing
// user's record anew: the directory carries the whole old record (none for a
// new user) until the new one is written, then the whole new one; never a
// part. A run after the kill makes the user whole.
TEST(MkUserProgram, AKilledRunLeavesTheWholeRecordOrNone) {
    kvtest::TempMachine m;
    // Both sets give a title. Without one it would come from the directory's name, and records
    // from different directories could not be compared.
    const std::vector<std::string> oldArgs = {"--title=Alt", "--env=A=1"};
    const std::vector<std::string> newArgs = {"--title=Neu", "--private-system", "--shell=C:\\OS2\\CMD.EXE",
                                              "--flag=FL_CLOSEAPPL", "--env=B=2"};
    auto With = [](std::vector<std::string> args, const std::string& dir) {
        args.push_back(dir);
        return args;
    };
    // Two undisturbed runs supply the complete old and new records that each killed run is
    // measured against.
    ASSERT_EQ(RunMkUser(m, With(oldArgs, "C:\\REF\\ALT"), "").status, 0);
    ASSERT_EQ(RunMkUser(m, With(newArgs, "C:\\REF\\NEU"), "").status, 0);
    const std::vector<std::string> none(11, "absent");
    const std::vector<std::string> oldRecord = RecordEas("C:\\REF\\ALT");
    const std::vector<std::string> newRecord = RecordEas("C:\\REF\\NEU");
    ASSERT_NE(oldRecord, newRecord);

    struct Case {
        const char* pszCrashAt;
        bool fWritten;  // the new record is written when it dies
    };
    // Even a stop at the eleventh and last EA counts as not written: the EAs must reach the
    // directory together, not one by one.
    const Case cases[] = {
        {"MkuserDirectoryMade", false}, {"MkuserEa:1", false},  {"MkuserEa:5", false},
        {"MkuserEa:9", false},          {"MkuserEa:10", false}, {"MkuserEa:11", false},
        {"MkuserRecordWritten", true},
    };
    int i = 0;
    for (const Case& c : cases) {
        for (bool fExisting : {false, true}) {
            SCOPED_TRACE(std::string(c.pszCrashAt) + (fExisting ? ", existing user" : ", new user"));
            // Each of the fourteen runs gets its own directory, so no record from an earlier case
            // can be mistaken for this one's.
            std::string dir = "C:\\KORVID\\U" + std::to_string(i++);
            if (fExisting) {
                ASSERT_EQ(RunMkUser(m, With(oldArgs, dir), "").status, 0);
            }
            setenv("OS2_CRASH_AT", c.pszCrashAt, 1);
            ToolRun r = RunMkUser(m, With(newArgs, dir), "");
            unsetenv("OS2_CRASH_AT");
            // Proves that the stopping point was reached. A run that never met it would end
            // normally and say nothing about a kill.
            ASSERT_EQ(r.signal, SIGKILL) << r.output;
            EXPECT_EQ(RecordEas(dir), c.fWritten ? newRecord : fExisting ? oldRecord : none);

            ASSERT_EQ(RunMkUser(m, With(newArgs, dir), "").status, 0);
            EXPECT_EQ(RecordEas(dir), newRecord);
        }
    }
}

// A record that the platform refuses (a title so long that the directory's
// EAs would pass what a path may carry) or that mkuser refuses (one value
// longer than an EA holds) leaves the old record whole.
TEST(MkUserProgram, ARecordThatCannotBeWrittenLeavesTheOldOne) {
    kvtest::TempMachine m;
    const char* dir = "C:\\KORVID\\Anna";
    ASSERT_EQ(RunMkUser(m, {"--title=Anna", dir}, "").status, 0);
    const std::vector<std::string> oldRecord = RecordEas(dir);
    // 65400 still fits the 16-bit length of a single EA but not together with the others; 70000 is
    // past 65535 and does not fit even alone.
    for (std::size_t cchTitle : {65400u, 70000u}) {
        SCOPED_TRACE(cchTitle);
        // --private-system changes further EAs besides the title, so a record written in part
        // would differ from the old one there too.
        ToolRun r = RunMkUser(m, {"--title=" + std::string(cchTitle, 'T'), "--private-system", dir}, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.output, ::testing::HasSubstr("mkuser: C:\\KORVID\\Anna: "));
        EXPECT_TRUE(RecordEas(dir) == oldRecord) << "the old record is not whole";  // too long to print
    }
}

}  // namespace
