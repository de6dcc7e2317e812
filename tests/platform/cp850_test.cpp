/*
 * Checks the conversion between UTF-8 and code page 850 in both directions, the _cp850 literal and
 * upper-casing. A character that cannot be converted shows up twice, as a question mark in the
 * output and as a false result.
 */
#include <gtest/gtest.h>

#include "kv/cp850.h"

using namespace kv::literals;

TEST(Cp850, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    // The counter is an int because an 8-bit one would wrap before reaching 256. Zero is left out
    // of the round trip.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8 = kv::Cp850ToUtf8(all);
    std::string back;
    EXPECT_TRUE(kv::Utf8ToCp850(utf8, back));
    EXPECT_EQ(back, all);
}

TEST(Cp850, KnownCharacters) {
    struct Case {
        const char* utf8;
        std::string_view cp850;
    } cases[] = {
        {"Paßwort", "Pa\xE1wort"},
        {"ÄÖÜäöü", "\x8E\x99\x9A\x84\x94\x81"},
        {"╔═╗", "\xC9\xCD\xBB"},
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(kv::Utf8ToCp850(c.utf8, out)) << c.utf8;
        EXPECT_EQ(out, c.cp850) << c.utf8;
        EXPECT_EQ(kv::Cp850ToUtf8(c.cp850), c.utf8);
    }
    EXPECT_EQ("Paßwort"_cp850.view(), "Pa\xE1wort");
}

TEST(Cp850, MissingOrBrokenCharactersBecomeQuestionMarks) {
    struct Case {
        std::string_view utf8;
        std::string_view cp850;
    } cases[] = {
        {"a\xE2\x82\xAC" "b", "a?b"},      // euro sign: not in the code page
        {"a\xC3", "a?"},                   // cut sequence
        {"\xC0\xAF", "??"},                // overlong form
        {"x\x80y", "x?y"},                 // stray continuation byte
        {"\xED\xA0\x80", "???"},           // surrogate
    };
    for (const auto& c : cases) {
        std::string out;
        // The output is filled even though the call reports failure.
        EXPECT_FALSE(kv::Utf8ToCp850(c.utf8, out));
        EXPECT_EQ(out, c.cp850);
    }
}

TEST(Cp850, CountryUpperCase) {
    // The ß stays as it is, so the text keeps its length.
    EXPECT_EQ(kv::Cp850Upper("müller straße é"_cp850.view()), "MÜLLER STRAßE É"_cp850.view());
    EXPECT_EQ(kv::Cp850Upper("a{z}1"), "A{Z}1");
}
