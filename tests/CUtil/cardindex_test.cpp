// The card index and the machine's card key: what an index says of a card,
// what it keeps from whoever lacks the key, and the key file itself, also
// with several makers at once and makers that are killed.
#include "CardIndex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Chiffre.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2/errors.h"

namespace fs = std::filesystem;

namespace {

std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

std::string Stored(const std::string& scrambled) {
    char sz[CCHPASSWORD];
    EXPECT_TRUE(PwdStoreForm(scrambled.c_str(), sz, sizeof sz));
    return sz;
}

std::string Hex(const BYTE* pb, size_t cb) {
    std::string out;
    char sz[3];
    for (size_t i = 0; i < cb; ++i) {
        std::snprintf(sz, sizeof sz, "%02x", pb[i]);
        out += sz;
    }
    return out;
}

// What card_key prints: the SHA-256 of the key.
std::string Fingerprint(const BYTE* pbKey) {
    unsigned char ab[EVP_MAX_MD_SIZE];
    unsigned int cb = 0;
    EXPECT_TRUE(EVP_Digest(pbKey, CB_CARDKEY, ab, &cb, EVP_sha256(), nullptr));
    return Hex(ab, cb);
}

class CardKeyTest : public ::testing::Test {
protected:
    std::string KeyFile() const { return m.Root() + "/korvid-card.key"; }
    // Names in the machine folder that a maker of the key left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m.Root())) {
            std::string name = entry.path().filename().string();
            if (name.rfind(".korvid-card.key.", 0) == 0) names.push_back(name);
        }
        return names;
    }
    std::string LoadedFingerprint() {
        BYTE abKey[CB_CARDKEY];
        EXPECT_EQ(CardKeyLoad(abKey, FALSE), NO_ERROR);
        return Fingerprint(abKey);
    }
    kvtest::TempMachine m;
};

TEST_F(CardKeyTest, MadeOnlyWhenAskedOwnerOnlyAndOutsideEveryDrive) {
    char szPath[CCHMAXPATH * 4];
    ASSERT_TRUE(CardKeyPath(szPath, sizeof szPath));
    EXPECT_EQ(szPath, KeyFile());
    EXPECT_NE(std::string(szPath).rfind(m.Host('C'), 0), 0u) << "no drive holds the key";

    BYTE abKey[CB_CARDKEY];
    std::memset(abKey, 0xCC, sizeof abKey);
    EXPECT_EQ(CardKeyLoad(abKey, FALSE), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Hex(abKey, sizeof abKey), std::string(64, '0'));
    EXPECT_FALSE(fs::exists(KeyFile())) << "a reader makes no key";

    ASSERT_EQ(CardKeyLoad(abKey, TRUE), NO_ERROR);
    struct stat st {};
    ASSERT_EQ(::lstat(KeyFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, CB_CARDKEY);
    EXPECT_EQ(kvtest::ReadHostFile(KeyFile()), std::string(reinterpret_cast<char*>(abKey), sizeof abKey));
    EXPECT_NE(Hex(abKey, sizeof abKey), std::string(64, '0'));

    BYTE abAgain[CB_CARDKEY];
    ASSERT_EQ(CardKeyLoad(abAgain, TRUE), NO_ERROR);
    EXPECT_EQ(Hex(abAgain, sizeof abAgain), Hex(abKey, sizeof abKey)) << "an existing key is kept";
    EXPECT_TRUE(Leftovers().empty());
}

// A key file that another host user could read or change, that is a link or
// no plain file, or that has the wrong length is refused, by readers and
// makers alike, and left as it is: never tightened, never replaced.
TEST_F(CardKeyTest, AKeyOthersCouldUseOrOfTheWrongKindIsRefusedAndLeftAlone) {
    const std::string good = m.Root() + "/elsewhere.key";
    kvtest::WriteHostFile(good, std::string(CB_CARDKEY, 'k'));
    ::chmod(good.c_str(), 0600);
    auto File = [&](size_t cb, mode_t mode) {
        return [this, cb, mode] {
            kvtest::WriteHostFile(KeyFile(), std::string(cb, 'k'));
            ASSERT_EQ(::chmod(KeyFile().c_str(), mode), 0);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        APIRET rc;
    } cases[] = {
        {"open to the group", File(CB_CARDKEY, 0640), ERROR_ACCESS_DENIED},
        {"open to others", File(CB_CARDKEY, 0604), ERROR_ACCESS_DENIED},
        {"writable by others", File(CB_CARDKEY, 0602), ERROR_ACCESS_DENIED},
        {"a link to a good key", [&] { fs::create_symlink(good, KeyFile()); }, ERROR_ACCESS_DENIED},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(KeyFile().c_str(), 0600), 0); }, ERROR_ACCESS_DENIED},
        {"a folder", [&] { fs::create_directory(KeyFile()); }, ERROR_ACCESS_DENIED},
        {"too short", File(CB_CARDKEY - 1, 0600), ERROR_INVALID_DATA},
        {"too long", File(CB_CARDKEY + 1, 0600), ERROR_INVALID_DATA},
        {"empty", File(0, 0600), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(KeyFile());
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(KeyFile().c_str(), &before), 0);
        for (BOOL fCreate : {FALSE, TRUE}) {
            BYTE abKey[CB_CARDKEY];
            std::memset(abKey, 0xCC, sizeof abKey);
            EXPECT_EQ(CardKeyLoad(abKey, fCreate), c.rc) << "create " << fCreate;
            EXPECT_EQ(Hex(abKey, sizeof abKey), std::string(64, '0'));
        }
        struct stat after {};
        ASSERT_EQ(::lstat(KeyFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_TRUE(Leftovers().empty());
}

// A drive mapped onto the machine folder, or above it, would let every
// program of the machine read the key with a file call: no key is made or
// read there.
TEST_F(CardKeyTest, NoKeyWhereADriveReachesIt) {
    const std::string drives = m.DrivesSetting();
    for (const std::string& over : {m.Root(), fs::path(m.Root()).parent_path().string()}) {
        SCOPED_TRACE(over);
        setenv("OS2_DRIVES", (drives + ";D=" + over).c_str(), 1);
        kv::machine::Reload();
        BYTE abKey[CB_CARDKEY];
        EXPECT_EQ(CardKeyLoad(abKey, TRUE), ERROR_ACCESS_DENIED);
        char szPath[CCHMAXPATH * 4];
        EXPECT_FALSE(CardKeyPath(szPath, sizeof szPath));
        EXPECT_FALSE(fs::exists(KeyFile()));
    }
    setenv("OS2_DRIVES", drives.c_str(), 1);
    kv::machine::Reload();
    BYTE abKey[CB_CARDKEY];
    EXPECT_EQ(CardKeyLoad(abKey, TRUE), NO_ERROR) << "a drive map of drive folders only";
}

TEST_F(CardKeyTest, AKeyOfAnotherHostUserIsRefused) {
    if (!kvtest::CanMakeFilesOfAnotherUser()) GTEST_SKIP() << "needs root to give a file to another user";
    kvtest::WriteHostFile(KeyFile(), std::string(CB_CARDKEY, 'k'));
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);
    ASSERT_EQ(::chown(KeyFile().c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
    BYTE abKey[CB_CARDKEY];
    EXPECT_EQ(CardKeyLoad(abKey, FALSE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CardKeyLoad(abKey, TRUE), ERROR_ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kvtest::kAnotherUser) << "the other user's file stays";
}

// Several writers of passwords making the key at the same moment all end
// with the one key that is in place, and leave nothing else behind.
TEST_F(CardKeyTest, ManyMakersAtOnceEndWithOneKey) {
    constexpr int kcMakers = 8;
    std::vector<kvtest::Result> results(kcMakers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kcMakers; ++i) threads.emplace_back([&results, i] { results[i] = kvtest::Run("card_key", {}); });
    for (std::thread& t : threads) t.join();
    std::string key = LoadedFingerprint();
    for (const kvtest::Result& r : results) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, key + "\n");
    }
    EXPECT_TRUE(Leftovers().empty());
}

// A maker killed before its key is in place leaves no key (never a part of
// one); killed after, the whole key. The next maker takes over: it removes
// what the dead one left and makes or keeps the key.
TEST_F(CardKeyTest, AMakerKilledOnItsWayLeavesTheWholeKeyOrNone) {
    struct Case {
        const char* pszCrashAt;
        bool fKeyInPlace;
    } cases[] = {{"CardKeyWritten", false}, {"CardKeyLinked", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCrashAt);
        fs::remove(KeyFile());
        setenv("OS2_CRASH_AT", c.pszCrashAt, 1);
        kvtest::Result killed = kvtest::Run("card_key", {});
        unsetenv("OS2_CRASH_AT");
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        EXPECT_EQ(Leftovers().size(), 1u) << "the dead maker's temporary key";
        EXPECT_EQ(fs::exists(KeyFile()), c.fKeyInPlace);
        std::string keptKey = c.fKeyInPlace ? LoadedFingerprint() : "";

        kvtest::Result next = kvtest::Run("card_key", {});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.out, LoadedFingerprint() + "\n");
        if (c.fKeyInPlace) {
            EXPECT_EQ(next.out, keptKey + "\n") << "the key in place is kept";
        }
        EXPECT_TRUE(Leftovers().empty()) << "the dead maker's leftover is removed";
    }
}

// ---- The index --------------------------------------------------------------

class CardIndexTest : public CardKeyTest {
protected:
    void SetUp() override { ASSERT_EQ(CardKeyLoad(abKey, TRUE), NO_ERROR); }
    std::string Index(const std::string& scrambled, const std::string& stored) {
        char sz[CCHCARDINDEX];
        EXPECT_TRUE(CardIndexForm(abKey, scrambled.c_str(), stored.c_str(), sz, sizeof sz));
        return sz;
    }
    static ULONG Check(const std::string& cardClear, const std::string& stored, const std::string& index) {
        std::string card = Scrambled(cardClear);
        CARDPROBE probe;
        CardProbeOpen(&probe, card.c_str());
        ULONG ul = CardProbeCheck(&probe, stored.c_str(), index.c_str());
        CardProbeClose(&probe);
        return ul;
    }
    BYTE abKey[CB_CARDKEY];
};

TEST_F(CardIndexTest, WhatAnIndexSaysOfACard) {
    const std::string stored = Stored(Scrambled("12b"));
    const std::string index = Index(Scrambled("12b"), stored);
    ASSERT_EQ(index.size(), 99u) << index;
    std::string lastChanged = index;
    lastChanged.back() = lastChanged.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        const char* card;
        std::string stored;
        std::string index;
        ULONG expected;
    } cases[] = {
        {"the card of the password", "12b", stored, index, CARD_MAYBE},
        {"another card", "12c", stored, index, CARD_NOTHIS},
        {"a longer card", "12b0", stored, index, CARD_NOTHIS},
        {"an empty card", "", stored, index, CARD_NOTHIS},
        {"the checksum of the card changed", "12b", stored, lastChanged, CARD_NOTHIS},
        {"the password stored anew, the index of the old", "12b", Stored(Scrambled("12b")), index, CARD_UNKNOWN},
        {"no index", "12b", stored, "", CARD_UNKNOWN},
        {"an index cut short", "12b", stored, index.substr(0, index.size() - 1), CARD_UNKNOWN},
        {"an index of another version", "12b", stored, "2" + index.substr(1), CARD_UNKNOWN},
        {"an index in capitals", "12b", stored, "1$" + std::string(97, 'A'), CARD_UNKNOWN},
        {"an older stored form: the scrambled text", "12b", Scrambled("12b"), index, CARD_UNKNOWN},
        {"no password", "12b", "", index, CARD_UNKNOWN},
        {"a text that no card gives", "12B", stored, index, CARD_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.card, c.stored, c.index), c.expected) << c.what;
    }

    // Another key, or none: the index says nothing.
    kvtest::WriteHostFile(KeyFile(), std::string(CB_CARDKEY, 'x'));
    EXPECT_EQ(Check("12b", stored, index), ULONG(CARD_UNKNOWN)) << "a key made anew";
    EXPECT_EQ(Check("12c", stored, index), ULONG(CARD_UNKNOWN)) << "a key made anew";
    fs::remove(KeyFile());
    std::string card = Scrambled("12c");
    CARDPROBE probe;
    EXPECT_EQ(CardProbeOpen(&probe, card.c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CardProbeCheck(&probe, stored.c_str(), index.c_str()), ULONG(CARD_UNKNOWN));
    CardProbeClose(&probe);
    EXPECT_FALSE(fs::exists(KeyFile())) << "a lookup makes no key";
}

// Without the key an index gives nothing away: no trace of the text, and
// two users with the same password have unrelated indexes. With the key it
// helps only with passwords that a card could give: the index of any other
// text matches nothing, not even that text, and looks like every other.
TEST_F(CardIndexTest, AnIndexKeepsThePasswordFromWhoeverLacksTheKey) {
    auto IsHexIndex = [](const std::string& s) {
        return s.size() == 99 && s.rfind("1$", 0) == 0 && s[34] == '$' &&
               s.substr(2, 32).find_first_not_of("0123456789abcdef") == std::string::npos &&
               s.substr(35).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const std::string card = Scrambled("1234abcd");
    const std::string storedA = Stored(card), storedB = Stored(card);
    const std::string indexA = Index(card, storedA), indexB = Index(card, storedB);
    EXPECT_TRUE(IsHexIndex(indexA)) << indexA;
    EXPECT_EQ(indexA, Index(card, storedA)) << "the index of a card is the same each time";
    EXPECT_NE(indexA.substr(2, 32), indexB.substr(2, 32));
    EXPECT_NE(indexA.substr(35), indexB.substr(35)) << "the same card of two users";
    for (const std::string& part : {std::string("1234abcd"), card, Hex(reinterpret_cast<const BYTE*>(card.data()), card.size())})
        EXPECT_EQ(indexA.find(part), std::string::npos) << part;

    const std::string typed = Scrambled("Geheim");
    const std::string stored = Stored(typed);
    const std::string index = Index(typed, stored);
    EXPECT_TRUE(IsHexIndex(index)) << index;
    EXPECT_EQ(index.substr(0, 35), Index(typed, stored).substr(0, 35));
    EXPECT_NE(index.substr(35), Index(typed, stored).substr(35)) << "the card's part is drawn at random";
    CARDPROBE probe = {};  // a holder of the key trying the text itself
    std::memcpy(probe.abKey, abKey, sizeof abKey);
    probe.fKey = TRUE;
    probe.pszScrambledCard = typed.c_str();
    EXPECT_EQ(CardProbeCheck(&probe, stored.c_str(), index.c_str()), ULONG(CARD_NOTHIS));
}

TEST_F(CardIndexTest, NoIndexWhereNoHashIsSpared) {
    const std::string card = Scrambled("12b");
    const std::string stored = Stored(card);
    char sz[CCHCARDINDEX];
    std::memset(sz, 'x', sizeof sz);
    EXPECT_TRUE(CardIndexForm(abKey, card.c_str(), "", sz, sizeof sz)) << "no password";
    EXPECT_STREQ(sz, "");
    std::memset(sz, 'x', sizeof sz);
    EXPECT_TRUE(CardIndexForm(abKey, card.c_str(), card.c_str(), sz, sizeof sz)) << "an older stored form";
    EXPECT_STREQ(sz, "");
    std::memset(sz, 'x', sizeof sz);
    EXPECT_FALSE(CardIndexForm(abKey, card.c_str(), stored.c_str(), sz, 99)) << "one byte short";
    EXPECT_STREQ(sz, "");
    EXPECT_TRUE(CardIndexForm(abKey, card.c_str(), stored.c_str(), sz, 100));
    EXPECT_FALSE(CardIndexForm(nullptr, card.c_str(), stored.c_str(), sz, sizeof sz));
    EXPECT_FALSE(CardIndexForm(abKey, nullptr, stored.c_str(), sz, sizeof sz));
    EXPECT_FALSE(CardIndexForm(abKey, card.c_str(), nullptr, sz, sizeof sz));
    EXPECT_FALSE(CardIndexForm(abKey, card.c_str(), stored.c_str(), nullptr, sizeof sz));
}

// The one routine for writers of a password: the stored form and the index
// together, the key made when missing; a key that cannot be used costs the
// index, never the password.
TEST_F(CardKeyTest, PwdStoreFormAndIndexGivesBothAndMakesTheKey) {
    char szStored[CCHPASSWORD];
    char szIndex[CCHCARDINDEX];
    APIRET rc = 1;
    ASSERT_TRUE(PwdStoreFormAndIndex("", szStored, sizeof szStored, szIndex, sizeof szIndex, &rc));
    EXPECT_STREQ(szStored, "");
    EXPECT_STREQ(szIndex, "");
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_FALSE(fs::exists(KeyFile())) << "no password: no key needed";

    const std::string card = Scrambled("12b");
    ASSERT_TRUE(PwdStoreFormAndIndex(card.c_str(), szStored, sizeof szStored, szIndex, sizeof szIndex, &rc));
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_TRUE(fs::exists(KeyFile()));
    EXPECT_TRUE(PwdVerify(card.c_str(), szStored));
    std::string index = szIndex;
    CARDPROBE probe;
    ASSERT_EQ(CardProbeOpen(&probe, card.c_str()), NO_ERROR);
    EXPECT_EQ(CardProbeCheck(&probe, szStored, szIndex), ULONG(CARD_MAYBE));
    CardProbeClose(&probe);

    ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
    ASSERT_TRUE(PwdStoreFormAndIndex(card.c_str(), szStored, sizeof szStored, szIndex, sizeof szIndex, &rc));
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    EXPECT_STREQ(szIndex, "");
    EXPECT_TRUE(PwdVerify(card.c_str(), szStored)) << "the password is stored all the same";
    struct stat st {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the refused key is left as it is";

    char szSmall[40];
    EXPECT_FALSE(PwdStoreFormAndIndex(card.c_str(), szSmall, sizeof szSmall, szIndex, sizeof szIndex, &rc));
    EXPECT_FALSE(PwdStoreFormAndIndex(card.c_str(), szStored, sizeof szStored, szIndex, sizeof szIndex, nullptr));
}

}  // namespace
