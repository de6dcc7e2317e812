#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Chiffre.h"
#include "UserRecord.h"

namespace {

using mkuser::Ea;

std::string Flags(ULONG v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }

std::vector<std::pair<std::string, std::string>> Values(const std::vector<Ea>& eas) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Ea& e : eas) out.emplace_back(e.name, e.value);
    return out;
}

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
                               {".LONGNAME", "Gast"},
                           }));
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
    };
    const Case cases[] = {
        {0x63C, "", "", "", ""},
        {0x63C | FL_PRIVATESYS, "OS2SYS.INI", "D:\\OS2\\INISYS.RC", "", ""},
        {0x63C | FL_PWDENABLE, "", "", "$y$stored", ""},
        {0x63C | FL_OWNSHELL, "", "", "", "D:\\OWN.EXE"},
        {0xFFF, "OS2SYS.INI", "D:\\OS2\\INISYS.RC", "$y$stored", "D:\\OWN.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        mkuser::UserRecord r = mkuser::NewUser('D');
        r.ulFlag = c.flags;
        r.storedPassword = "$y$stored";
        r.protShell = "D:\\OWN.EXE";
        std::vector<Ea> eas = mkuser::UserEas(r);
        EXPECT_EQ(eas[1].value, c.systemProfile);
        EXPECT_EQ(eas[3].value, c.systemResource);
        EXPECT_EQ(eas[4].value, c.password);
        EXPECT_EQ(eas[5].value, c.shell);
        EXPECT_EQ(eas[8].value, Flags(c.flags));
    }
}

TEST(MkUserRecord, FlagWords) {
    struct Case {
        const char* text;
        bool ok;
        ULONG value;
    };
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
        ULONG v = 0xCCCCCCCC;
        EXPECT_EQ(mkuser::ParseFlags(c.text, v), c.ok);
        if (c.ok) EXPECT_EQ(v, c.value);
        else EXPECT_EQ(v, 0xCCCCCCCCu);
    }
}

TEST(MkUserRecord, DefaultEnvironment) {
    EXPECT_EQ(mkuser::DefaultEnvironment([](const char*) -> const char* { return nullptr; }),
              "RESTARTOBJECTS=REBOOTONLY\n");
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
    std::string stored;
    ASSERT_TRUE(mkuser::StorePassword("geheim", stored));
    EXPECT_EQ(stored.find("geheim"), std::string::npos);
    char typed[CCHPASSWORD] = "geheim";
    ChiffreSZ(typed);
    EXPECT_NE(stored, typed);
    EXPECT_TRUE(PwdVerify(typed, stored.c_str()));
    char wrong[CCHPASSWORD] = "Geheim";
    ChiffreSZ(wrong);
    EXPECT_FALSE(PwdVerify(wrong, stored.c_str()));

    ASSERT_TRUE(mkuser::StorePassword("", stored));
    EXPECT_EQ(stored, "");
    EXPECT_FALSE(mkuser::StorePassword(std::string(128, 'x'), stored));
    EXPECT_TRUE(mkuser::StorePassword(std::string(127, 'x'), stored));
}

}  // namespace
