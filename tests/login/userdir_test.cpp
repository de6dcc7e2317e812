// The user directory: finding users along ZELL, their state, their
// passwords and the card lists.
#include "UserDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2/errors.h"
#include "userfixture.h"

using fixture::MakeUser;
using fixture::NewUser;

namespace {

// The member m is built before SetUp and destroyed after TearDown, so ZELL is set and the lists
// are freed while the test's machine still exists.
class UserDirTest : public ::testing::Test {
protected:
    // One entry ends in a backslash and the other does not, so the tests that keep this ZELL
    // search both spellings.
    void SetUp() override { setenv("ZELL", "C:\\ZELL1;C:\\ZELL2\\", 1); }
    void TearDown() override {
        // The lists are globals of the program and would carry over into the next test. Tests that
        // load no lists, or have freed them already, come through here too, so the call has to
        // work with nothing loaded.
        FreeUserLists();
        unsetenv("ZELL");
    }
    // Gives the directory FindUser wrote, or an empty string when it failed; a test that wants the
    // reason passes prc. cb is the size FindUser is told, not the real size of sz, so it may be
    // smaller than CCHMAXPATH but not larger.
    static std::string Find(const std::string& name, APIRET* prc = nullptr, ULONG cb = CCHMAXPATH) {
        CHAR sz[CCHMAXPATH] = "";
        APIRET rc = FindUser(name.c_str(), sz, cb);
        if (prc) *prc = rc;
        return rc == NO_ERROR ? sz : "";
    }
    kvtest::TempMachine m;
};

// A title matches as a whole and without regard to case. A user must lie directly in a ZELL entry,
// have a title and be of the user type; the objects below each miss one of these.
TEST_F(UserDirTest, FindUserByTitle) {
    MakeUser({.dir = "C:\\ZELL1\\anna", .title = "Anna Berg"});
    MakeUser({.dir = "C:\\ZELL2\\gast", .title = "Gast"});
    MakeUser({.dir = "C:\\ZELL2\\twin", .title = "Anna Berg"});    // same title, later entry
    MakeUser({.dir = "C:\\ZELL1\\notitle"});                        // no ".LONGNAME"
    MakeUser({.dir = "C:\\ZELL1\\other", .title = "Other", .type = "WPFolder"});
    MakeUser({.dir = "C:\\ZELL1\\untyped", .title = "Untyped", .type = ""});
    MakeUser({.dir = "C:\\ZELL1\\sub\\deep", .title = "Deep"});     // two levels down
    // An empty dir means that nobody is to be found. "Anna Berg" exists in both ZELL entries, and
    // the one in the earlier entry is expected.
    struct Case {
        const char* typed;
        const char* dir;
    } cases[] = {
        {"Anna Berg", "C:\\ZELL1\\anna"},
        {"anna berg", "C:\\ZELL1\\anna"},
        {"GAST", "C:\\ZELL2\\gast"},
        {"notitle", ""},
        {"Other", ""},
        {"Untyped", ""},
        {"Deep", ""},
        {"Anna", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        APIRET rc = 0;
        std::string dir = Find(c.typed, &rc);
        // Compared ignoring case, so the result does not depend on how the directory search spells
        // the names.
        EXPECT_TRUE(strcasecmp(dir.c_str(), c.dir) == 0) << c.typed << " -> " << dir;
        // An empty string from Find could also be a success with an empty path, so the return code
        // is checked by itself.
        if (!*c.dir) {
            EXPECT_NE(rc, NO_ERROR) << c.typed;
        }
    }
}

// Empty entries and a directory that does not exist are stepped over and do not end the search:
// ";;C:\NONE;;C:\ZELL2;" still leads to the user in its fourth non-blank-separated part, C:\ZELL2.
TEST_F(UserDirTest, ZellVariants) {
    MakeUser({.dir = "C:\\ZELL2\\gast", .title = "Gast"});
    struct Case {
        const char* zell;  // nullptr: unset
        bool found;
    } cases[] = {
        {"C:\\ZELL2", true}, {"C:\\ZELL2\\", true}, {";;C:\\NONE;;C:\\ZELL2;", true},
        {"C:\\NONE", false}, {"", false},           {nullptr, false},
    };
    for (const Case& c : cases) {
        if (c.zell) {
            // The 1 makes setenv replace the value SetUp or the previous case left.
            setenv("ZELL", c.zell, 1);
        } else {
            unsetenv("ZELL");
        }
        APIRET rc = 0;
        EXPECT_EQ(Find("gast", &rc).empty(), !c.found) << (c.zell ? c.zell : "(unset)");
        EXPECT_EQ(rc == NO_ERROR, c.found);
    }
}

TEST_F(UserDirTest, PathThatDoesNotFitTheBuffer) {
    MakeUser({.dir = "C:\\ZELL1\\anna", .title = "Anna"});
    APIRET rc = 0;
    // The path has 13 characters, so with its zero it needs 14 bytes: a size of 10 must be
    // refused, and 14 is an exact fit.
    Find("Anna", &rc, 10);
    EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
    Find("Anna", &rc, 14);  // "C:\ZELL1\anna" and its zero
    EXPECT_EQ(rc, NO_ERROR);
}

// The type is compared exactly: another case or a longer word beginning with it does not count. A
// directory without ".TYPE" and one that does not exist both give FALSE, not an error.
TEST_F(UserDirTest, IsUserObjectWantsTheFirstValueKorvid) {
    MakeUser({.dir = "C:\\ZELL1\\a", .type = "Korvid"});
    MakeUser({.dir = "C:\\ZELL1\\b", .type = "korvid"});
    MakeUser({.dir = "C:\\ZELL1\\c", .type = "KorvidF"});
    MakeUser({.dir = "C:\\ZELL1\\d", .type = ""});
    EXPECT_TRUE(IsUserObject("C:\\ZELL1\\a"));
    EXPECT_FALSE(IsUserObject("C:\\ZELL1\\b"));
    EXPECT_FALSE(IsUserObject("C:\\ZELL1\\c"));
    EXPECT_FALSE(IsUserObject("C:\\ZELL1\\d"));
    EXPECT_FALSE(IsUserObject("C:\\ZELL1\\missing"));
}

// US_PRIVATESYS follows the flag bit 0x80 alone (0x63C + 0x80 = 0x6BC), whatever files exist.
// US_READY needs an OS2.INI with bytes in it and, for a user with that bit, an OS2SYS.INI with
// bytes in it as well.
TEST_F(UserDirTest, QueryUserStateTable) {
    struct Case {
        ULONG ulFlag;
        const char* userBytes;  // nullptr: no file
        const char* systemBytes;
        ULONG expected;
    } cases[] = {
        {0x63C, "x", nullptr, US_READY},
        {0x63C, "", nullptr, 0},
        {0x63C, nullptr, nullptr, 0},
        {0x6BC, "x", "y", US_READY | US_PRIVATESYS},
        {0x6BC, "x", nullptr, US_PRIVATESYS},
        {0x6BC, "x", "", US_PRIVATESYS},
        {0x6BC, nullptr, "y", US_PRIVATESYS},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string dir = "C:\\ZELL1\\u" + std::to_string(i++);
        // The system profile is named for each user, but MakeUser stores it only when the flag has
        // 0x80.
        MakeUser({.dir = dir, .ulFlag = c.ulFlag, .systemProfile = "OS2SYS.INI"});
        // The pointer is tested, not the text: "" creates a file of length zero, nullptr creates
        // none. The table needs both, since an empty profile counts as not ready just like a
        // missing one.
        if (c.userBytes) fixture::WriteFile(dir + "\\OS2.INI", c.userBytes);
        if (c.systemBytes) fixture::WriteFile(dir + "\\OS2SYS.INI", c.systemBytes);
        EXPECT_EQ(QueryUserState(dir.c_str()), c.expected) << dir;
    }
    EXPECT_EQ(QueryUserState("C:\\ZELL1\\nobody"), 0u);
}

// The typed password is case-sensitive, and the old and the new stored form are both accepted. A
// user without a password gives PWD_NONE whatever was typed, which keeps "nothing to check" apart
// from a match.
TEST_F(UserDirTest, CheckUserPasswordTable) {
    MakeUser({.dir = "C:\\ZELL1\\pw", .password = "Geheim"});
    MakeUser({.dir = "C:\\ZELL1\\old", .password = "Geheim", .oldPasswordForm = true});
    MakeUser({.dir = "C:\\ZELL1\\none"});
    struct Case {
        const char* dir;
        const char* typed;
        ULONG expected;
    } cases[] = {
        {"C:\\ZELL1\\pw", "Geheim", PWD_OK},    {"C:\\ZELL1\\pw", "geheim", PWD_WRONG},
        {"C:\\ZELL1\\pw", "", PWD_WRONG},       {"C:\\ZELL1\\old", "Geheim", PWD_OK},
        {"C:\\ZELL1\\old", "Geheimx", PWD_WRONG}, {"C:\\ZELL1\\none", "anything", PWD_NONE},
        {"C:\\ZELL1\\none", "", PWD_NONE},
    };
    for (const Case& c : cases) {
        // A fresh writable copy for each case, because the check changes the buffer it is given.
        CHAR sz[CCHPASSWORD];
        std::snprintf(sz, sizeof sz, "%s", c.typed);
        EXPECT_EQ(CheckUserPassword(c.dir, sz), c.expected) << c.dir << " " << c.typed;
    }
    // The typed buffer is scrambled in place (when the check gets that far).
    CHAR sz[CCHPASSWORD] = "Geheim";
    // A second copy run through ChiffreSZ gives the text the check should leave in sz.
    CHAR szScrambled[CCHPASSWORD] = "Geheim";
    ChiffreSZ(szScrambled);
    CheckUserPassword("C:\\ZELL1\\pw", sz);
    EXPECT_STREQ(sz, szScrambled);
}

// A password attribute that exists but is not text must not pass for a missing one: the answer is
// PWD_WRONG, not PWD_NONE.
TEST_F(UserDirTest, PasswordOfAnotherTypeIsWrong) {
    MakeUser({.dir = "C:\\ZELL1\\bin"});
    ULONG ul = 1;
    STRUC_EAT_DATA v = {EAT_BINARY, sizeof ul, &ul};
    // Replaces the empty text value that MakeUser wrote for a user without a password.
    ASSERT_TRUE(EAWrite("C:\\ZELL1\\bin", "KORVID.PASSWORD", &v));
    CHAR sz[CCHPASSWORD] = "x";
    EXPECT_EQ(CheckUserPassword("C:\\ZELL1\\bin", sz), PWD_WRONG);
}

// Turns clear text into the scrambled form FindUserByCard expects. The static buffer is reused,
// but the result is a std::string copy, so a later call does not change an earlier result.
std::string Card(const char* clear) {
    static CHAR sz[CCHPASSWORD];
    std::snprintf(sz, sizeof sz, "%s", clear);
    ChiffreSZ(sz);
    return sz;
}

// Names and passwords are two runs of zero-terminated strings, and the string at one position in
// each belongs to the same user. A user without a title or password must still take up an empty
// entry, or the users after it would get the wrong name.
TEST_F(UserDirTest, CardListsStayParallel) {
    MakeUser({.dir = "C:\\ZELL1\\a", .title = "Anna", .password = "12b"});
    MakeUser({.dir = "C:\\ZELL1\\b", .password = "33"});  // no title: empty name entry
    MakeUser({.dir = "C:\\ZELL2\\c", .title = "Carl"});
    ASSERT_TRUE(LoadUserLists());
    ASSERT_EQ(cUsers, 3u);
    std::string names;
    std::string pwds;
    PCSZ pszName = pszUserNames;
    PCSZ pszPwd = pszUserPwds;
    for (ULONG i = 0; i < cUsers; ++i) {
        names += std::string(pszName) + "|";
        // The stored password is a hash, so just its presence is noted.
        pwds += std::string(*pszPwd ? "set" : "") + "|";
        // Steps over the text and its zero; an empty entry moves the pointer by one byte.
        pszName += std::strlen(pszName) + 1;
        pszPwd += std::strlen(pszPwd) + 1;
    }
    EXPECT_EQ(names, "Anna||Carl|");
    EXPECT_EQ(pwds, "set|set||");
    EXPECT_EQ(FindUserByCard(Card("12b").c_str()) ? std::string(FindUserByCard(Card("12b").c_str())) : "", "Anna");
    // A std::string must not be built from a null pointer, so null becomes a marker first. Here
    // the marker is "?", because "" is the right answer for a user without a title and could not
    // be told from nobody.
    EXPECT_EQ(FindUserByCard(Card("33").c_str()) ? std::string(FindUserByCard(Card("33").c_str())) : "?", "");
    EXPECT_EQ(FindUserByCard(Card("99").c_str()), nullptr);
    // After freeing, the count is zero and a card that was known a moment ago finds nobody.
    FreeUserLists();
    EXPECT_EQ(cUsers, 0u);
    EXPECT_EQ(FindUserByCard(Card("12b").c_str()), nullptr);
}

TEST_F(UserDirTest, CardAgainstOldStoredFormIgnoresCase) {
    // An older store holds the scrambled text itself; the card text is
    // compared with it ignoring case.
    MakeUser({.dir = "C:\\ZELL1\\a", .title = "Anna"});
    std::string scrambled = Card("1a2b");
    std::string upper = scrambled;
    // The scrambled bytes can lie above 0x7F. As a negative char they would be outside the range
    // toupper accepts, hence the cast to unsigned char.
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    // Overwrites the empty password from MakeUser with the upper-case text, while the lookup below
    // uses the original case.
    ASSERT_TRUE(EAWriteASCII("C:\\ZELL1\\a", "KORVID.PASSWORD", upper.c_str()));
    ASSERT_TRUE(LoadUserLists());
    PCSZ pszName = FindUserByCard(scrambled.c_str());
    ASSERT_NE(pszName, nullptr);
    EXPECT_STREQ(pszName, "Anna");
}

// Two users of one title: the card of the second leads to the second's
// directory, which a lookup of the title never would.
TEST_F(UserDirTest, CardFindsTheDirectoryOfItsOwner) {
    MakeUser({.dir = "C:\\ZELL1\\anna", .title = "Anna", .password = "Geheim"});
    MakeUser({.dir = "C:\\ZELL1\\b", .password = "33"});  // no title
    MakeUser({.dir = "C:\\ZELL2\\twin", .title = "Anna", .password = "45"});
    ASSERT_TRUE(LoadUserLists());
    struct Case {
        const char* card;
        const char* title;
        const char* dir;
    } cases[] = {
        {"45", "Anna", "C:\\ZELL2\\twin"},
        {"33", "", "C:\\ZELL1\\b"},
        {"99", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a directory found for one card cannot pass as the answer
        // for the next.
        PCSZ pszDir = nullptr;
        PCSZ pszName = FindUserByCard(Card(c.card).c_str(), &pszDir);
        if (!c.title) {
            EXPECT_EQ(pszName, nullptr) << c.card;
            EXPECT_EQ(pszDir, nullptr) << c.card;
            // The checks below need a name and a directory, and their ASSERTs would end the whole
            // test for the card of nobody.
            continue;
        }
        ASSERT_NE(pszName, nullptr) << c.card;
        EXPECT_STREQ(pszName, c.title);
        ASSERT_NE(pszDir, nullptr) << c.card;
        EXPECT_TRUE(strcasecmp(pszDir, c.dir) == 0) << c.card << " -> " << pszDir;
    }
}

// The card index of a user's password, as a writer of passwords writes it,
// but made for the text indexFor beside the stored password the user has.
void WriteCardIndex(const std::string& dir, const char* indexFor) {
    // The index is made from the card key, the scrambled card text and the stored password
    // together, so it goes out of date once another password is stored. A failed ASSERT leaves
    // this function but not the test that called it.
    std::string stored = fixture::ReadText(dir, "KORVID.PASSWORD");
    BYTE abKey[CB_CARDKEY];
    ASSERT_EQ(CardKeyLoad(abKey, TRUE), NO_ERROR);
    CHAR szIndex[CCHCARDINDEX];
    ASSERT_TRUE(CardIndexForm(abKey, Card(indexFor).c_str(), stored.c_str(), szIndex, sizeof szIndex));
    ASSERT_TRUE(EAWriteASCII(dir.c_str(), EA_CARDINDEX, szIndex));
}

// A user's card index decides whose stored password a card is verified
// against: a user whose index rules the card out is passed over (no hash),
// an index that names the card is confirmed by the stored password, and a
// user without a usable index (none, or one of an older stored password)
// is verified as before. Without the card key every user is verified.
TEST_F(UserDirTest, TheCardIndexDecidesWhoseStoredPasswordIsVerified) {
    MakeUser({.dir = "C:\\ZELL1\\anna", .title = "Anna", .password = "12b"});
    WriteCardIndex("C:\\ZELL1\\anna", "12b");
    MakeUser({.dir = "C:\\ZELL1\\bernd", .title = "Bernd", .password = "34"});
    WriteCardIndex("C:\\ZELL1\\bernd", "56");  // an index that does not fit the password
    MakeUser({.dir = "C:\\ZELL1\\carl", .title = "Carl", .password = "78"});
    WriteCardIndex("C:\\ZELL1\\carl", "78");
    // Writes the password attribute alone, so the index beside it still belongs to the earlier
    // stored text.
    ASSERT_TRUE(EAWriteASCII("C:\\ZELL1\\carl", "KORVID.PASSWORD", fixture::StoredForm("78").c_str()))
        << "stored anew without its index";
    MakeUser({.dir = "C:\\ZELL2\\dora", .title = "Dora", .password = "9a"});  // no index
    ASSERT_TRUE(LoadUserLists());
    ASSERT_EQ(cUsers, 4u);
    int cIndexes = 0;
    PCSZ pszIndex = pszUserCardIndexes;
    // Walks the third parallel list by the same steps as names and passwords. Carl's outdated
    // index is counted too: loading does not judge it, the lookup does.
    for (ULONG i = 0; i < cUsers; ++i, pszIndex += std::strlen(pszIndex) + 1) cIndexes += *pszIndex ? 1 : 0;
    EXPECT_EQ(cIndexes, 3) << "Anna, Bernd and Carl have an index in the lists, Dora none";
    struct Case {
        const char* card;
        // "34" is Bernd's real password, but his index was made for "56" and rules it out. "56"
        // passes his index and then fails against the stored password. "78" and "9a" are found by
        // the stored password, as Carl's index is outdated and Dora has none.
        const char* title;  // nullptr: nobody
    } withKey[] = {
        {"12b", "Anna"}, {"34", nullptr}, {"56", nullptr}, {"78", "Carl"}, {"9a", "Dora"}, {"ff", nullptr},
    };
    auto Lookup = [](const char* card) {
        PCSZ pszName = FindUserByCard(Card(card).c_str());
        return pszName ? std::string(pszName) : std::string("(nobody)");
    };
    for (const Case& c : withKey) {
        EXPECT_EQ(Lookup(c.card), c.title ? c.title : "(nobody)") << c.card;
    }
    CHAR szKey[CCHMAXPATH * 4];
    ASSERT_TRUE(CardKeyPath(szKey, sizeof szKey));
    // The lists stay loaded, and yet the lookups below answer differently, so the key is looked
    // for at the time of the lookup and not when the lists are loaded.
    ASSERT_EQ(std::remove(szKey), 0);
    EXPECT_EQ(Lookup("34"), "Bernd") << "without the key the index says nothing";
    EXPECT_EQ(Lookup("12b"), "Anna");
    // With no index to go by, the stored passwords decide, and "56" is nobody's.
    EXPECT_EQ(Lookup("56"), "(nobody)");
}

// "Nobody has that title" and "the users could not all be looked at" are
// told apart: a search or an attribute read that the platform fails (as a
// damaged EA store does) makes FindUser report the platform's error, in
// whichever ZELL entry it happens; a user found all the same is found.
TEST_F(UserDirTest, AFailingStoreIsNotANameNobodyHas) {
    MakeUser({.dir = "C:\\ZELL1\\anna", .title = "Anna"});
    MakeUser({.dir = "C:\\ZELL2\\gast", .title = "Gast"});
    // A failure shows in rc where nobody was found: ERROR_EA_FILE_CORRUPT takes the place of
    // ERROR_NO_MORE_FILES. Gast is found in the second directory although the first cannot be
    // searched, and that gives NO_ERROR.
    struct Case {
        const char* what;
        const char* entry;  // nullptr: nothing fails
        const char* path;
        const char* typed;
        APIRET rc;
    } cases[] = {
        {"nobody of that title", nullptr, "", "Niemand", ERROR_NO_MORE_FILES},
        {"a ZELL entry that does not exist", nullptr, "", "Niemand", ERROR_NO_MORE_FILES},
        {"the search of the first directory fails", "DosFindFirst", "ZELL1", "Gast", NO_ERROR},
        {"the search of the first directory fails", "DosFindFirst", "ZELL1", "Niemand", ERROR_EA_FILE_CORRUPT},
        {"the search of the last directory fails", "DosFindFirst", "ZELL2", "Niemand", ERROR_EA_FILE_CORRUPT},
        {"a search fails on its way", "DosFindNext", "", "Niemand", ERROR_EA_FILE_CORRUPT},
        {"the user's attributes cannot be read", "DosQueryPathInfo", "anna", "Anna", ERROR_EA_FILE_CORRUPT},
        {"another user's attributes cannot be read", "DosQueryPathInfo", "anna", "Gast", NO_ERROR},
    };
    for (const Case& c : cases) {
        // The entry that does not exist is chosen by the word "exist" in the case's description,
        // so rewording the descriptions can change which ZELL a case runs with.
        setenv("ZELL", std::string(c.what).find("exist") != std::string::npos ? "C:\\NONE;C:\\ZELL1;C:\\ZELL2"
                                                                                  : "C:\\ZELL1;C:\\ZELL2",
               1);
        // Drops the fault of the previous case, which would otherwise still be armed in a case
        // that expects none.
        kv::fault::Clear();
        if (c.entry) kv::fault::Arm(c.entry, ERROR_EA_FILE_CORRUPT, 1, 1000, c.path);
        APIRET rc = 0;
        Find(c.typed, &rc);
        EXPECT_EQ(rc, c.rc) << c.what << ", " << c.typed;
        EXPECT_EQ(UserDirFailed(rc), c.rc == ERROR_EA_FILE_CORRUPT) << c.what << ", " << c.typed;
        // Runs with the fault still armed. Loading succeeds with the users it could read and
        // leaves the error in rcUserLists, even in the cases where FindUser found its user.
        ASSERT_TRUE(LoadUserLists());
        EXPECT_EQ(rcUserLists, c.entry ? ERROR_EA_FILE_CORRUPT : NO_ERROR) << c.what;
    }
    kv::fault::Clear();
    // A missing ZELL counts as an answer, a path too long for the buffer as a failure: that user
    // exists but could not be reported.
    EXPECT_FALSE(UserDirFailed(ERROR_ENVVAR_NOT_FOUND)) << "no ZELL: nobody is there";
    EXPECT_TRUE(UserDirFailed(ERROR_BUFFER_OVERFLOW));
}

TEST_F(UserDirTest, NoUsersWithoutZell) {
    MakeUser({.dir = "C:\\ZELL1\\a", .title = "Anna", .password = "1"});
    unsetenv("ZELL");
    // Without ZELL the load succeeds with no users; just FindUser names the missing variable in
    // its return code.
    ASSERT_TRUE(LoadUserLists());
    EXPECT_EQ(cUsers, 0u);
    APIRET rc = 0;
    EXPECT_EQ(Find("Anna", &rc), "");
    EXPECT_EQ(rc, ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
