// Setup strings: what the parser makes of the strings the system and the
// installer write, the escapes, the queries, and the writer's round trip.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "wps/setupstring.h"

using kv::wps::FormatSetup;
using kv::wps::ParseSetup;
using kv::wps::SetupPair;
using Pairs = std::vector<SetupPair>;
using namespace kv::literals;

namespace {

// The pairs as one line of text a failing case prints readably.
std::string Describe(const Pairs& pairs) {
    // One comparison of this text covers the number, the order, the keys and the values of the
    // pairs at once. Being a std::string, it also keeps zero bytes inside a value.
    std::string out;
    for (const SetupPair& p : pairs) out += "[" + p.key + "|" + p.value + "]";
    return out;
}

}  // namespace

TEST(SetupParse, ReadsPairs) {
    // The umlauts go through _cp850 so that the parser sees single bytes of the code page, not the
    // encoding of this source.
    static constexpr auto kTitle = "TITLE=Größe;"_cp850;
    static constexpr auto kTitleValue = "Größe"_cp850;
    // Each of the first three pieces breaks the key rule in its own way: no key at all, a blank
    // inside the key, a letter outside ASCII. Only NOMOVE=YES is left, so a bad key costs its own
    // piece and nothing after it.
    static constexpr auto kAccentedKey = "=x;A B=1;TÏTLE=2;NOMOVE=YES"_cp850;
    // The text is a std::string here because the last case builds its input at run time.
    struct Case {
        const char* name;
        std::string text;
        Pairs want;
    } cases[] = {
        {"empty", "", {}},
        {"one pair", "OBJECTID=<WP_DESKTOP>", {{"OBJECTID", "<WP_DESKTOP>"}}},
        {"pairs with a closing ';'", "NOMOVE=YES;NODELETE=YES;NORENAME=YES;",
         {{"NOMOVE", "YES"}, {"NODELETE", "YES"}, {"NORENAME", "YES"}}},
        {"keys without case, kept upper case", "title=Ordner;ObjectId=<X>", {{"TITLE", "Ordner"}, {"OBJECTID", "<X>"}}},
        {"blanks around keys dropped, values kept as written", "  TITLE = Mein Ordner ;\r\n NOMOVE=YES",
         {{"TITLE", " Mein Ordner "}, {"NOMOVE", "YES"}}},
        {"empty value", "TITLE=;NOMOVE=YES", {{"TITLE", ""}, {"NOMOVE", "YES"}}},
        {"'=' inside a value", "TITLE=a=b", {{"TITLE", "a=b"}}},
        {"repeated keys all kept", "TITLE=a;TITLE=b", {{"TITLE", "a"}, {"TITLE", "b"}}},
        {"unknown keys are pairs too", "KORVID_USER=Anna;X1=2", {{"KORVID_USER", "Anna"}, {"X1", "2"}}},
        {"CP850 bytes kept", kTitle.c_str(), {{"TITLE", kTitleValue.c_str()}}},
        {"empty pieces skipped", ";;NOMOVE=YES;;", {{"NOMOVE", "YES"}}},
        {"a piece without '=' skipped", "NOMOVE;NODELETE=YES;TITLE", {{"NODELETE", "YES"}}},
        {"an invalid key skipped with its value", kAccentedKey.c_str(), {{"NOMOVE", "YES"}}},
        {"a key longer than 32 skipped", std::string(33, 'K') + "=1;" + std::string(32, 'K') + "=2",
         {{std::string(32, 'K'), "2"}}},
    };
    // Blanks count only around the key: "  TITLE = Mein Ordner ;" gives the key TITLE but the
    // value " Mein Ordner " with both its blanks, and the line break before NOMOVE goes the same
    // way as a blank.
    for (const auto& c : cases) EXPECT_EQ(Describe(ParseSetup(c.text)), Describe(c.want)) << c.name;
}

// A '^' is an escape only before ';', ',' and '^'. In "^^^;;" the first two characters give '^',
// the next two give ';', and the last ';' ends the pair.
TEST(SetupParse, Escapes) {
    struct Case {
        const char* name;
        const char* text;
        Pairs want;
    } cases[] = {
        {"^; is a ';'", "TITLE=a^;b;NOMOVE=YES", {{"TITLE", "a;b"}, {"NOMOVE", "YES"}}},
        {"^, is a ','", "TITLE=a^,b", {{"TITLE", "a,b"}}},
        {"^^ is a '^'", "TITLE=a^^;NOMOVE=YES", {{"TITLE", "a^"}, {"NOMOVE", "YES"}}},
        {"^^^; is '^;'", "TITLE=^^^;;NOMOVE=YES", {{"TITLE", "^;"}, {"NOMOVE", "YES"}}},
        {"'^' before anything else is itself", "TITLE=^a^=b", {{"TITLE", "^a^=b"}}},
        {"'^' at the end is itself", "TITLE=a^", {{"TITLE", "a^"}}},
        {"^, keeps a key after it in the value", "TITLE=a^,NOMOVE=YES", {{"TITLE", "a,NOMOVE=YES"}}},
        {"^; in a key does not end the piece", "A^;B=1;NOMOVE=YES", {{"NOMOVE", "YES"}}},
    };
    // In "A^;B=1" the escaped ';' keeps everything up to the next plain ';' in one piece, whose
    // key is invalid and is dropped whole. If the escape were ignored in keys, a pair B=1 would
    // appear.
    for (const auto& c : cases) EXPECT_EQ(Describe(ParseSetup(c.text)), Describe(c.want)) << c.name;
}

// A ',' ends a pair only before a key of the system and '='; every other
// comma belongs to the value.
TEST(SetupParse, CommaBetweenPairs) {
    // In "ICONPOS=10,20,TITLE=x" the first comma is followed by "20,", which is no key, and stays
    // in the value; the second is followed by "TITLE=" and ends the pair. Blanks and tabs may
    // stand on either side of the key, but a blank after the '=' is part of the value.
    struct Case {
        const char* name;
        const char* text;
        Pairs want;
    } cases[] = {
        {"the installer's string", "TEMPLATE=YES,NODELETE=YES,NOLINK=YES",
         {{"TEMPLATE", "YES"}, {"NODELETE", "YES"}, {"NOLINK", "YES"}}},
        {"mixed with ';'", "OBJECTID=<KV_USER>,NOMOVE=YES;TITLE=Anna",
         {{"OBJECTID", "<KV_USER>"}, {"NOMOVE", "YES"}, {"TITLE", "Anna"}}},
        {"blanks and any case around the key", "TEMPLATE=YES, nodelete =YES,\tNOLINK= YES",
         {{"TEMPLATE", "YES"}, {"NODELETE", "YES"}, {"NOLINK", " YES"}}},
        {"a list value", "ICONPOS=10,20;NOMOVE=YES", {{"ICONPOS", "10,20"}, {"NOMOVE", "YES"}}},
        {"a list value, then a pair after ','", "ICONPOS=10,20,TITLE=x", {{"ICONPOS", "10,20"}, {"TITLE", "x"}}},
        {"a path with a comma", "SHADOWID=C:\\Daten\\a,b.txt", {{"SHADOWID", "C:\\Daten\\a,b.txt"}}},
        {"a path with a comma and '='", "SHADOWID=C:\\x,y=z.txt;NOMOVE=YES",
         {{"SHADOWID", "C:\\x,y=z.txt"}, {"NOMOVE", "YES"}}},
        {"a title with a comma and a blank", "TITLE=Anna, Bernd", {{"TITLE", "Anna, Bernd"}}},
        {"a key name without '=' after the comma", "TITLE=a,NOMOVE b", {{"TITLE", "a,NOMOVE b"}}},
        {"a key name that only begins like one", "TITLE=a,NOMOVES=YES", {{"TITLE", "a,NOMOVES=YES"}}},
        {"an unknown key after the comma", "TITLE=a,KORVID_USER=Anna", {{"TITLE", "a,KORVID_USER=Anna"}}},
        {"a comma at the end", "MENUS=SHORT,", {{"MENUS", "SHORT,"}}},
        {"an empty value before the next pair", "TITLE=,NOMOVE=YES", {{"TITLE", ""}, {"NOMOVE", "YES"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(ParseSetup(c.text)), Describe(c.want)) << c.name;
}

// The keys come from the parser's own list, so a key added there is tested here without a change.
// The comparison also requires the listed names to be upper case, since the parser returns them
// so.
TEST(SetupParse, EverySystemKeyStartsAPairAfterAComma) {
    for (std::string_view key : kv::wps::SetupKeys()) {
        std::string text = "TITLE=a," + std::string(key) + "=b";
        Pairs want = {{"TITLE", "a"}, {std::string(key), "b"}};
        EXPECT_EQ(Describe(ParseSetup(text)), Describe(want)) << key;
    }
}

// The parser keeps repeated keys; it is the query that decides between them, and "title=b" counts
// as a later TITLE.
TEST(SetupQuery, ValueLastOccurrenceWins) {
    Pairs pairs = ParseSetup("TITLE=a;NOMOVE=YES;title=b");
    EXPECT_EQ(kv::wps::SetupValue(pairs, "TITLE"), "b");
    EXPECT_EQ(kv::wps::SetupValue(pairs, "Title"), "b");
    EXPECT_EQ(kv::wps::SetupValue(pairs, "NOMOVE"), "YES");
    // A missing key gives nullopt and a key with nothing after the '=' gives an empty string, so
    // callers can tell the two apart.
    EXPECT_EQ(kv::wps::SetupValue(pairs, "NODELETE"), std::nullopt);
    EXPECT_EQ(kv::wps::SetupValue(ParseSetup("TITLE="), "TITLE"), "");
}

TEST(SetupQuery, YesNo) {
    struct Case {
        const char* text;
        std::optional<bool> want;
    } cases[] = {
        {"NOMOVE=YES", true},      {"NOMOVE=yes", true},       {"NOMOVE=No", false},
        {"NOMOVE= NO ", false},    {"NOMOVE=", std::nullopt},  {"NOMOVE=Y", std::nullopt},
        {"NOMOVE=YESS", std::nullopt}, {"NOMOVE=1", std::nullopt}, {"NODELETE=YES", std::nullopt},
        {"NOMOVE=YES;NOMOVE=NO", false}, {"NOMOVE=NO;NOMOVE=maybe", std::nullopt},
    };
    // Blanks around the word and its case do not matter, but an abbreviation or a number is no
    // answer. The last occurrence decides even when it is unreadable: "NOMOVE=NO;NOMOVE=maybe"
    // gives nullopt and does not fall back to NO.
    for (const auto& c : cases) EXPECT_EQ(kv::wps::SetupYesNo(ParseSetup(c.text), "nomove"), c.want) << c.text;
}

TEST(SetupQuery, List) {
    using List = std::vector<std::string>;
    // An empty string is a list of no elements, not of one empty element. Otherwise the result has
    // one element more than there are commas, so ",x," gives three.
    EXPECT_EQ(kv::wps::SetupList(""), List{});
    EXPECT_EQ(kv::wps::SetupList("SHORT"), List{"SHORT"});
    EXPECT_EQ(kv::wps::SetupList("10,20"), (List{"10", "20"}));
    EXPECT_EQ(kv::wps::SetupList("10,,20"), (List{"10", "", "20"}));
    EXPECT_EQ(kv::wps::SetupList(",x,"), (List{"", "x", ""}));
    // Elements are not trimmed; a caller that wants numbers must cope with the blanks.
    EXPECT_EQ(kv::wps::SetupList(" 10, 20 "), (List{" 10", " 20 "}));
    // The parser leaves the comma in the value because "20" is no key, and only then does
    // SetupList split it.
    EXPECT_EQ(kv::wps::SetupList(*kv::wps::SetupValue(ParseSetup("ICONPOS=10,20;TITLE=x"), "ICONPOS")),
              (List{"10", "20"}));
}

TEST(SetupKey, Valid) {
    EXPECT_TRUE(kv::wps::ValidSetupKey("TITLE"));
    EXPECT_TRUE(kv::wps::ValidSetupKey("title_2"));
    // The limit is inclusive: a key of exactly kMaxSetupKey characters is still valid.
    EXPECT_TRUE(kv::wps::ValidSetupKey(std::string(kv::wps::kMaxSetupKey, 'A')));
    EXPECT_FALSE(kv::wps::ValidSetupKey(std::string(kv::wps::kMaxSetupKey + 1, 'A')));
    EXPECT_FALSE(kv::wps::ValidSetupKey(""));
    EXPECT_FALSE(kv::wps::ValidSetupKey("A B"));
    EXPECT_FALSE(kv::wps::ValidSetupKey("A-B"));
    // Letters of the code page beyond ASCII are not key characters, even where they are letters to
    // the user.
    static constexpr auto kUmlaut = "ÄNDERN"_cp850;
    EXPECT_FALSE(kv::wps::ValidSetupKey(kUmlaut.c_str()));
}

// The writer escapes only what the parser would otherwise take for syntax, so lists and paths stay
// readable.
TEST(SetupFormat, Writes) {
    struct Case {
        const char* name;
        Pairs pairs;
        const char* want;
    } cases[] = {
        {"nothing", {}, ""},
        {"pairs each ended by ';'", {{"NOMOVE", "YES"}, {"TITLE", ""}}, "NOMOVE=YES;TITLE=;"},
        {"keys upper case", {{"title", "x"}}, "TITLE=x;"},
        {"';' and '^' escaped", {{"TITLE", "a;b^c"}}, "TITLE=a^;b^^c;"},
        {"a list stays readable", {{"ICONPOS", "10,20"}}, "ICONPOS=10,20;"},
        {"a comma before a key escaped", {{"TITLE", "a, nomove =b,c"}}, "TITLE=a^, nomove =b,c;"},
        {"a comma before an unknown key not", {{"SHADOWID", "C:\\x,y=z"}}, "SHADOWID=C:\\x,y=z;"},
        {"invalid keys left out", {{"", "x"}, {"A B", "y"}, {"NOMOVE", "YES"}}, "NOMOVE=YES;"},
    };
    // In "a, nomove =b,c" the first comma gets a '^' because the parser would see a known key and
    // '=' behind it, across blanks and in any case. The second comma stands before a plain "c" and
    // stays as it is.
    for (const auto& c : cases) EXPECT_EQ(FormatSetup(c.pairs), c.want) << c.name;
}

// Values of every byte that matters to the syntax, in every order, and
// random ones: what is written reads back as it was.
TEST(SetupFormat, RoundTrips) {
    // These are the values most likely to be misread: carets next to separators, commas before key
    // names, blanks at the ends, a line break and a zero byte. The value "^;" must be written as
    // "^^^;" for the parser to return it.
    std::vector<Pairs> cases = {
        {{"TITLE", "a;b"}, {"NOMOVE", "YES"}},
        {{"TITLE", "^"}, {"TITLE", "^;"}, {"TITLE", "^,"}, {"TITLE", "^^"}},
        {{"TITLE", ",NOMOVE=YES"}, {"TITLE", "x,  TITLE  =y"}, {"TITLE", "x,NOMOVE"}},
        {{"TITLE", " blanks "}, {"TITLE", ""}, {"TITLE", "="}, {"TITLE", "=;="}},
        {{"SHADOWID", "C:\\Daten\\a,b;c.txt"}, {"ICONPOS", "10,20"}},
        {{"TITLE", "a\r\nb"}, {"TITLE", std::string("\0x", 2)}},
    };
    // The fixed seed makes every run try the same values. The standard fixes the sequence of
    // mt19937, and taking remainders instead of using a distribution keeps the choices the same
    // across libraries.
    std::mt19937 random(850);
    static constexpr auto kSharpS = "ß"_cp850;
    // The length of 22 must match the literal. The sharp s adds a byte above ASCII, and the zero
    // byte is appended as a counted string because a C string would end before it.
    const std::string alphabet = std::string("^;,= \tAN_1xTITLENOMOVE", 22) + kSharpS.c_str() + std::string(1, '\0');
    for (int n = 0; n < 500; ++n) {
        Pairs pairs;
        // From 0 to 3 pairs, so empty lists are tried as well; the values are 0 to 23 bytes long.
        int count = static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            std::string value;
            for (std::size_t len = random() % 24; len > 0; --len) value.push_back(alphabet[random() % alphabet.size()]);
            // Only keys of the list are used, because the writer drops invalid keys and turns
            // others to upper case, and then the pairs would not come back equal.
            std::string_view key = kv::wps::SetupKeys()[random() % kv::wps::SetupKeys().size()];
            pairs.push_back({std::string(key), value});
        }
        cases.push_back(pairs);
    }
    for (const Pairs& pairs : cases) {
        std::string text = FormatSetup(pairs);
        EXPECT_EQ(Describe(ParseSetup(text)), Describe(pairs)) << text;
    }
}
