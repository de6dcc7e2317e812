/*
 * Checks how passwords are scrambled, stored and verified. A clear text goes through ChiffreSZ in
 * place, the scrambled result through PwdStoreForm into a salted hash, and PwdVerify compares a
 * scrambled entry with the stored text, which may be a hash or a bare scrambled form.
 * ChiffreMayHide works backwards and tells whether a scrambled text can come from a given set of
 * characters. The helpers Scrambled and Stored chain these steps, so a test that wants a hash
 * scrambles first and stores second.
 */
#include "Chiffre.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The argument is a copy that ChiffreSZ overwrites in place. The string keeps its size whatever
// bytes are written, so a check for a zero inside must measure with strlen, not size().
std::string Scrambled(std::string text) {
    ChiffreSZ(text.data());
    return text;
}

std::string Stored(const std::string& scrambled) {
    char szStored[CCHPASSWORD];
    // The fill has no zero byte in it, so the end of the returned text comes from PwdStoreForm and
    // not from a buffer that happened to be clear.
    std::memset(szStored, 0xCC, sizeof(szStored));
    EXPECT_TRUE(PwdStoreForm(scrambled.c_str(), szStored, sizeof(szStored)));
    return szStored;
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ChiffreSZ, EmptyStaysEmptyAndNullIsPassedBack) {
    char sz[4] = "";
    // EXPECT_EQ on two char pointers compares addresses: the caller's own buffer must come back,
    // not just an equal text.
    EXPECT_EQ(ChiffreSZ(sz), sz);
    EXPECT_EQ(sz[0], '\0');
    EXPECT_EQ(ChiffreSZ(nullptr), nullptr);
}

// Expected bytes worked out by hand from the algorithm with start value 0x5A.
TEST(ChiffreSZ, KnownVectors) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a", Bytes({0x3D})},
        {"Geheim", Bytes({0x24, 0x62, 0x7B, 0x75, 0x80, 0xFC})},
        {"Passwort!", Bytes({0x14, 0x59, 0x76, 0x60, 0x7C, 0x60, 0x63, 0x48, 0xBF})},
        // 0xA4 ^ 0x5A = 0xFE, + 2 = 0x00: a zero becomes a blank.
        {Bytes({0xA4}), " "},
        {Bytes({0x2F, 0xDF}), "x "},
    };
    // The vectors hold for this start value alone. The first byte is XORed with it and then raised
    // by a number that grows with the length: the lone 'a' gives 0x61 ^ 0x5A = 0x3B, + 2 = 0x3D,
    // while the 'G' of the six-byte Geheim gives 0x47 ^ 0x5A = 0x1D, + 7 = 0x24.
    EXPECT_EQ(CHIFFRE_START, 0x5A);
    for (const Case& c : cases) {
        char sz[CCHPASSWORD];
        std::snprintf(sz, sizeof(sz), "%s", c.text.c_str());
        EXPECT_EQ(ChiffreSZ(sz), sz);
        EXPECT_EQ(std::string(sz), c.expected) << c.text;
    }
}

TEST(ChiffreSZ, KeepsLengthAndNeverMakesAZero) {
    // Takes each length that fits a password buffer beside its terminator, and for each length the
    // 255 non-zero first bytes. A first byte that became zero would make strlen return 0.
    for (size_t cch = 1; cch < CCHPASSWORD; ++cch) {
        for (int first = 1; first < 256; ++first) {
            std::string text(cch, 'a');
            text[0] = static_cast<char>(first);
            std::string scrambled = Scrambled(text);
            ASSERT_EQ(std::strlen(scrambled.c_str()), cch) << "length " << cch << " first " << first;
        }
    }
}

TEST(ChiffreSZ, LaterBytesNeverChangeEarlierOnes) {
    const std::pair<std::string, std::string> pairs[] = {
        {"Geheim1", "Geheim2"}, {"ab", "aB"}, {"x", "y"}, {"passwort", "passworT"}};
    for (const auto& [a, b] : pairs) {
        std::string sa = Scrambled(a), sb = Scrambled(b);
        ASSERT_EQ(sa.size(), sb.size());
        // The two texts differ in their last character alone, so all bytes before it must agree.
        // This needs pairs of equal length, because the length changes the form from the first
        // byte on.
        EXPECT_EQ(sa.substr(0, sa.size() - 1), sb.substr(0, sb.size() - 1)) << a;
        EXPECT_NE(sa.back(), sb.back()) << a;
    }
}

TEST(ChiffreSZ, LengthChangesTheWholeForm) {
    const std::pair<std::string, std::string> pairs[] = {{"abc", "abcd"}, {"a", "ab"}, {"Geheim", "Geheimnis"}};
    for (const auto& [shorter, longer] : pairs) {
        std::string s = Scrambled(shorter), l = Scrambled(longer);
        EXPECT_NE(s, l.substr(0, s.size())) << shorter;
        // Geheim and Geheimnis share the G, but its byte becomes 0x1D + 7 = 0x24 in the one and
        // 0x1D + 10 = 0x27 in the other.
        EXPECT_NE(s[0], l[0]) << shorter;
    }
}

// A card's text is made of lower-case hexadecimal digits; the scrambler run
// backwards must say so of every scrambled card (or its user could never be
// found by the card index), and must not say so of a text that holds another
// character, unless a blank of the scrambled form could stand for either.
constexpr const char* kHex = "0123456789abcdef";

bool AllHex(const std::string& text) { return text.find_first_not_of(kHex) == std::string::npos; }

TEST(ChiffreMayHide, EveryCardTextIsRecognised) {
    std::vector<std::string> texts = {""};
    // The list grows while it is walked. Each text shorter than three digits adds its 16
    // extensions, and the loop stops at the first text of three, which leaves 1 + 16 + 256 + 4096
    // = 4369 texts. An index is used because push_back may move the elements.
    for (size_t i = 0; i < texts.size() && texts[i].size() < 3; ++i)
        for (const char* p = kHex; *p; ++p) texts.push_back(texts[i] + *p);
    unsigned seed = 1;
    for (size_t cch = 4; cch < CCHPASSWORD; ++cch) {
        std::string text;
        // A fixed seed gives the same texts in every run. Bits 16 to 19 pick the digit, as the low
        // bits of such a generator repeat quickly: the first step gives 1103527590, >> 16 is
        // 16838, & 15 is 6.
        for (size_t j = 0; j < cch; ++j) text += kHex[(seed = seed * 1103515245u + 12345u) >> 16 & 15];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        ASSERT_TRUE(ChiffreMayHide(Scrambled(text).c_str(), kHex)) << text;
    }
}

TEST(ChiffreMayHide, TellsEveryShortTextByItsCharacters) {
    int cAmbiguous = 0;
    // Sorts each text into one of three groups. Hexadecimal texts must be recognised and others
    // refused, but a blank in the scrambled form leaves the answer open, so those are merely
    // counted. As single bytes 'D' (0x44 ^ 0x5A = 0x1E, + 2 = 0x20) and 0xA4 both end as a blank.
    auto Check = [&](const std::string& text) {
        std::string scrambled = Scrambled(text);
        BOOL fHidden = ChiffreMayHide(scrambled.c_str(), kHex);
        if (AllHex(text)) {
            EXPECT_TRUE(fHidden) << text;
        } else if (scrambled.find(' ') == std::string::npos) {
            EXPECT_FALSE(fHidden) << "bytes " << int(static_cast<unsigned char>(text[0]));
        } else {
            cAmbiguous += fHidden ? 1 : 0;
        }
    };
    for (int a = 1; a < 256; ++a) {
        Check(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 256; ++b) Check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    EXPECT_LT(cAmbiguous, 100) << "a blank stands for two bytes, rarely for a digit";
    EXPECT_FALSE(ChiffreMayHide(Scrambled("Geheim").c_str(), kHex));
    EXPECT_FALSE(ChiffreMayHide(Scrambled("12B").c_str(), kHex)) << "cards are lower case";
    EXPECT_FALSE(ChiffreMayHide(nullptr, kHex));
    EXPECT_FALSE(ChiffreMayHide("x", nullptr));
}

TEST(PwdStoreForm, EmptyIsStoredEmpty) {
    char szStored[CCHPASSWORD] = "old";
    EXPECT_TRUE(PwdStoreForm("", szStored, sizeof(szStored)));
    EXPECT_STREQ(szStored, "");
}

TEST(PwdStoreForm, StoresASaltedYescryptHashThatFits) {
    std::string scrambled = Scrambled("Geheim");
    std::string first = Stored(scrambled), second = Stored(scrambled);
    EXPECT_EQ(first.rfind("$y$", 0), 0u) << first;
    EXPECT_LT(first.size(), size_t(CCHPASSWORD));
    // The salt is new for each call, so equal passwords cannot be compared by their stored texts;
    // PwdVerify is needed.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find(scrambled), std::string::npos);
    EXPECT_TRUE(PwdIsHashed(first.c_str()));
}

TEST(PwdStoreForm, RejectsBadArgumentsAndSmallBuffers) {
    char sz[CCHPASSWORD];
    EXPECT_FALSE(PwdStoreForm(nullptr, sz, sizeof(sz)));
    EXPECT_FALSE(PwdStoreForm("x", nullptr, sizeof(sz)));
    EXPECT_FALSE(PwdStoreForm("x", sz, 0));
    // The old content must be gone after a failure, so a caller who ignores the result finds an
    // empty text.
    char szSmall[40] = "old";
    EXPECT_FALSE(PwdStoreForm("x", szSmall, sizeof(szSmall)));
    EXPECT_STREQ(szSmall, "");
}

// Scrambled texts may hold any byte but zero, ':' and '$' among them; the
// longest one a password buffer can hold must work as well.
TEST(PwdVerify, RoundTripForAnyBytes) {
    std::string all;
    for (int b = 1; b < 128; ++b) all += static_cast<char>(b);
    std::string high;
    for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
    const std::string texts[] = {"a", "$y$", "a:b$c", "$6$rounds=5000$", all, high.substr(0, 127), std::string(127, '\xFF')};
    for (const std::string& scrambled : texts) {
        std::string stored = Stored(scrambled);
        EXPECT_TRUE(PwdVerify(scrambled.c_str(), stored.c_str())) << scrambled.size();
        std::string other = scrambled;
        // Changes the last byte to one that surely differs. With the 127-byte texts this also
        // shows that no tail is left out of the comparison.
        other.back() = other.back() == 'x' ? 'y' : 'x';
        EXPECT_FALSE(PwdVerify(other.c_str(), stored.c_str())) << scrambled.size();
    }
}

TEST(PwdVerify, Table) {
    std::string geheim = Scrambled("Geheim");
    std::string hashed = Stored(geheim);
    struct Case {
        const char* name;
        std::string typed;
        std::string stored;
        bool match;
    } cases[] = {
        {"hash, right", geheim, hashed, true},
        {"hash, wrong", Scrambled("geheim"), hashed, false},
        {"hash, empty typed", "", hashed, false},
        {"hash, typed is the hash", hashed, hashed, false},
        {"old form, right", geheim, geheim, true},
        {"old form, wrong", Scrambled("Geheim2"), geheim, false},
        {"old form, prefix", geheim.substr(0, 3), geheim, false},
        {"old form, longer", geheim + "x", geheim, false},
        {"old form that looks like a hash", "$y$nonsense", "$y$nonsense", true},
        {"old form like a hash, wrong", "$y$nonsensf", "$y$nonsense", false},
        {"old form crypt takes as a salt", "$6$x", "$6$x", true},
        {"old form crypt takes as a salt, wrong", "$6$y", "$6$x", false},
        {"hash cut short", geheim, hashed.substr(0, hashed.size() - 1), false},
        {"no password, empty typed", "", "", true},
        {"no password, text typed", Scrambled("x"), "", false},
    };
    for (const Case& c : cases) {
        // BOOL(true) is 1, so a match must be reported as exactly TRUE. The names starting with
        // "old form" store the scrambled text itself; a text that merely resembles a hash is still
        // compared as such a form.
        EXPECT_EQ(PwdVerify(c.typed.c_str(), c.stored.c_str()), BOOL(c.match)) << c.name;
    }
    EXPECT_FALSE(PwdVerify(nullptr, ""));
    EXPECT_FALSE(PwdVerify("", nullptr));
}

// SHA-512 crypt hashes written by another tool (openssl passwd -6).
TEST(PwdVerify, AcceptsOtherCryptHashes) {
    const char* pszX = "$6$saltsalt$8RWsOfwR6M6PpnoeQiEiWzNTPo1f0HjVYjDnLZhGx16aBFRkeqiHAzfXP/LgrOWMBMXqiU2pLrXsSOHNUyUm91";
    const char* pszColon =
        "$6$Kv0salt$vpxKGaL9aITxb9XA6vNz5wyJWHSRApI880BViGcj.ALpHNT5dfeEqeXAr8er5ZGEyu4YEe1EVBZm.C35SWt57/";
    EXPECT_TRUE(PwdIsHashed(pszX));
    EXPECT_TRUE(PwdVerify("x", pszX));
    EXPECT_FALSE(PwdVerify("y", pszX));
    EXPECT_TRUE(PwdVerify("a:b$c", pszColon));
    EXPECT_FALSE(PwdVerify("a:b$", pszColon));
}

TEST(PwdIsHashed, Table) {
    std::string hashed = Stored("abc");
    EXPECT_TRUE(PwdIsHashed(hashed.c_str()));
    EXPECT_FALSE(PwdIsHashed(""));
    EXPECT_FALSE(PwdIsHashed(nullptr));
    EXPECT_FALSE(PwdIsHashed("$y$"));
    EXPECT_FALSE(PwdIsHashed("$6$x"));
    EXPECT_FALSE(PwdIsHashed(hashed.substr(0, hashed.size() - 1).c_str()));
    EXPECT_FALSE(PwdIsHashed("plain"));
}

}  // namespace
