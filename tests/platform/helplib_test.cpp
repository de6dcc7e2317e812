// Help libraries: the parser, the index order, the layout of a panel's text
// and the lookup along HELP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../platform/src/pm/helplib.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "os2/pmhelp.h"

namespace fs = std::filesystem;
using namespace kv::literals;

namespace {

const std::string kMark = std::string(kv::help::kLibraryMark) + "\n";

// A library of the given lines after the mark.
std::string Lib(std::string_view lines) { return kMark + std::string(lines); }

// What a test compares: the library as one text, a line per part.
std::string Describe(const kv::help::Library& lib) {
    // Panels, terms and blocks are written in the order the library stores them, so a change of
    // order shows as a difference. The sorted index and the file name are left out; the tests that
    // care about those look at lib.index and lib.file themselves.
    std::string out = "library " + lib.title + "\n";
    for (const auto& p : lib.panels) {
        // The brackets are written even when the name is empty, so a panel without a name shows as
        // "[]" and cannot be confused with one whose title happens to start like a name.
        out += "panel " + std::to_string(p.number) + " [" + p.name + "] " + p.title;
        for (const auto& t : p.indexTerms) out += " {" + t + "}";
        out += "\n";
        for (const auto& b : p.blocks) {
            if (b.kind == kv::help::BlockKind::Paragraph) {
                out += "  p " + b.text + "\n";
                continue;
            }
            for (const auto& l : b.lines) out += "  | " + l + "\n";
            // Closes each preformatted block. Without this line two blocks split by a blank line
            // would read the same as one block: "|a", blank, "|c" gives "| a", "|.", "| c", "|.",
            // while a and b with only a comment between them share one "|.".
            out += "  |.\n";
        }
    }
    return out;
}

}  // namespace

TEST(HelpParse, ReadsWhatTheFormatAllows) {
    // The _cp850 literals are turned into code page 850, so ß and ü are one byte each here. Other
    // rows, such as the one with "fünf", hand over the bytes of the source file unchanged on both
    // sides and only need the parser to keep bytes above 0x7F as they are.
    static constexpr auto kGerman = "@library Hilfe\n@panel 7\n@title Paßwort ändern\nÜber die Größe.\n"_cp850;
    static constexpr auto kGermanWant = "library Hilfe\npanel 7 [] Paßwort ändern\n  p Über die Größe.\n"_cp850;
    // In the wanted texts "  | " comes from Describe and what follows is the stored line. Tab
    // stops count from the column after the bar: "  F1" ends at column 4, so its tab becomes four
    // blanks, and "a" is followed by seven. The name of 32 letters is the longest allowed; the
    // next test refuses 33.
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"smallest", Lib("@library L\n@panel 1\n@title T\n"), "library L\npanel 1 [] T\n"},
        {"comments, blank lines and trailing blanks anywhere",
         Lib("# a\n\n@library  L  \n# b\n\n@panel 1 eins\t\n# c\n@title T\n# d\nText \n# e\n"),
         "library L\npanel 1 [eins] T\n  p Text\n"},
        {"CR LF line ends", "@help-library 1\r\n@library L\r\n@panel 1\r\n@title T\r\nZeile\r\n",
         "library L\npanel 1 [] T\n  p Zeile\n"},
        {"no line end at the end", Lib("@library L\n@panel 1\n@title T\nZeile"), "library L\npanel 1 [] T\n  p Zeile\n"},
        {"lines of a paragraph join, blanks collapse",
         Lib("@library L\n@panel 1\n@title T\n  eins   zwei\t drei\nvier\n\n\n\nfünf\n"),
         "library L\npanel 1 [] T\n  p eins zwei drei vier\n  p fünf\n"},
        {"titles and terms are their words", Lib("@library  Die   Hilfe\n@panel 1\n@title  Ein\t Titel\n@index  ein  Begriff\n"),
         "library Die Hilfe\npanel 1 [] Ein Titel {ein Begriff}\n"},
        {"preformatted lines kept, tabs to stops of 8",
         Lib("@library L\n@panel 1\n@title T\n|  F1\tHilfe\n|\n|a\tb\n"),
         "library L\npanel 1 [] T\n  |   F1    Hilfe\n  | \n  | a       b\n  |.\n"},
        {"text and preformatted lines end each other",
         Lib("@library L\n@panel 1\n@title T\nvor\n|x\nnach\n"),
         "library L\npanel 1 [] T\n  p vor\n  | x\n  |.\n  p nach\n"},
        {"a blank line splits preformatted lines, a comment does not",
         Lib("@library L\n@panel 1\n@title T\n|a\n# c\n|b\n\n|c\n"),
         "library L\npanel 1 [] T\n  | a\n  | b\n  |.\n  | c\n  |.\n"},
        {"a backslash makes the rest text",
         Lib("@library L\n@panel 1\n@title T\n\\# kein Kommentar\n\\@panel 2\n\\| kein Strich\n\\\\x\n"),
         "library L\npanel 1 [] T\n  p # kein Kommentar @panel 2 | kein Strich \\x\n"},
        {"directives without case", Lib("@LIBRARY L\n@Panel 1\n@TITLE T\n@Index\n"),
         "library L\npanel 1 [] T {T}\n"},
        {"@index: the title, terms, before the title",
         Lib("@library L\n@panel 1\n@index Zweiter\n@title Erster\n@index\n@panel 2\n@title Ohne\n"),
         "library L\npanel 1 [] Erster {Zweiter} {Erster}\npanel 2 [] Ohne\n"},
        {"numbers and names at the ends of their ranges",
         Lib("@library L\n@panel 65535 a.b-c_9\n@title T\n@panel 00001 abcdefghijklmnopqrstuvwxyzABCDEF\n@title U\n"),
         "library L\npanel 65535 [a.b-c_9] T\npanel 1 [abcdefghijklmnopqrstuvwxyzABCDEF] U\n"},
        {"panels without text", Lib("@library L\n@panel 2\n@title A\n@panel 1\n@title B\n"),
         "library L\npanel 2 [] A\npanel 1 [] B\n"},
        {"code page 850 text", kMark + kGerman.c_str(), kGermanWant.c_str()},
    };
    // Library and error are made anew for each row, so nothing of an earlier row can satisfy a
    // later one.
    for (const auto& c : cases) {
        kv::help::Library lib;
        kv::help::ParseError error;
        // ASSERT ends the whole test at the first row that does not parse, since comparing a
        // library after a failed parse says nothing; wrong contents are only noted and the loop
        // goes on.
        ASSERT_TRUE(kv::help::Parse(c.bytes, lib, error)) << c.name << ": line " << error.line << ": " << error.message;
        EXPECT_EQ(Describe(lib), c.want) << c.name;
        // Parse sees only bytes and has no path to record. The file name is filled in by Load,
        // which LoadsReadsAndChecksTheLibrary checks.
        EXPECT_TRUE(lib.file.empty()) << c.name;
    }
}

TEST(HelpParse, NamesTheLineOfEachFault) {
    struct Case {
        std::string bytes;
        std::size_t line;
        const char* says;
    } cases[] = {
        {"", 1, "empty file"},
        {"@library L\n@panel 1\n@title T\n", 1, "not a help library"},
        {"\xEF\xBB\xBF@help-library 1\n@library L\n", 1, "not a help library"},
        {"@help-library 2\n@library L\n", 1, "version '2' is not known"},
        {Lib(""), 1, "no @library line"},
        {Lib("# nur ein Kommentar\n\n"), 3, "no @library line"},
        {Lib("@library L\n"), 2, "has no panels"},
        {Lib("@library\n@panel 1\n@title T\n"), 2, "@library without a text"},
        {Lib("@library L\n@library M\n"), 3, "a second @library line (the first is on line 2)"},
        {Lib("@panel 1\n@title T\n"), 2, "@library must come before the first @panel"},
        {Lib("Text\n"), 2, "text before the first @panel"},
        {Lib("@library L\n|x\n"), 3, "text before the first @panel"},
        {Lib("@library L\n@title T\n"), 3, "@title outside a panel"},
        {Lib("@library L\n@index\n"), 3, "@index outside a panel"},
        {Lib("@library L\n@panel\n"), 3, "without a panel number"},
        {Lib("@library L\n@panel 0\n"), 3, "'0' is not a panel number"},
        {Lib("@library L\n@panel 65536\n"), 3, "'65536' is not a panel number"},
        {Lib("@library L\n@panel 100000\n"), 3, "'100000' is not a panel number"},
        {Lib("@library L\n@panel -1\n"), 3, "'-1' is not a panel number"},
        {Lib("@library L\n@panel 1a\n"), 3, "'1a' is not a panel number"},
        {Lib("@library L\n@panel 1\n@title T\n@panel 01\n"), 5, "panel 1 is already on line 3"},
        {Lib("@library L\n@panel 1 2x\n"), 3, "a letter first"},
        {Lib("@library L\n@panel 1 a/b\n"), 3, "a letter first"},
        {Lib("@library L\n@panel 1 zwei Worte\n"), 3, "one word"},
        {Lib("@library L\n@panel 1 " + std::string(33, 'n') + "\n"), 3, "longer than 32"},
        {Lib("@library L\n@panel 1 Datei\n@title T\n@panel 2 DATEI\n"), 5, "'DATEI' is already on line 3"},
        {Lib("@library L\n@panel 1\n@panel 2\n@title T\n"), 3, "panel 1 has no @title"},
        {Lib("@library L\n@panel 1\nText\n"), 3, "panel 1 has no @title"},
        {Lib("@library L\n@panel 1\n@title T\n@title U\n"), 5, "a second @title for panel 1"},
        {Lib("@library L\n@panel 1\n@title\n"), 4, "@title without a text"},
        {Lib("@library L\n@panel 1\n@title " + std::string(256, 't') + "\n"), 4, "longer than 255"},
        {Lib("@library L\n@panel 1\n@title T\n@index " + std::string(256, 'i') + "\n"), 5, "longer than 255"},
        {Lib("@library L\n@panel 1\n@title T\nText\n@title U\n"), 6, "@title belongs before the panel's text"},
        {Lib("@library L\n@panel 1\n@title T\n|x\n@index\n"), 6, "@index belongs before the panel's text"},
        {Lib("@library L\n@panel 1\n@title T\n@index\n@index T\n"), 6, "'T' of this panel is already on line 5"},
        {Lib("@library L\n@panel 1\n@title T\n@bild logo\n"), 5, "unknown directive '@bild'"},
        {Lib("@library L\n@\n"), 3, "unknown directive '@'"},
        {Lib("@library L\n@help-library 1\n"), 3, "the library mark belongs on the first line only"},
        {Lib("@library L\n@panel 1\n@title T\nA\x1B[2JB\n"), 5, "control character 0x1B"},
        {Lib("@library L\n@panel 1\n@title T\nA\rB\n"), 5, "control character 0x0D"},
        {Lib("@library L\n@panel 1\n@title T\nA\x7F\n"), 5, "control character 0x7F"},
        {Lib("@library L\n@panel 1\n@title T\nA" + std::string(1, '\0') + "B\n"), 5, "control character 0x00"},
        {Lib("@library L\n@panel 1\n@title T\n" + std::string(kv::help::kMaxLibraryBytes, 'x')), 1, "larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        kv::help::Library lib;
        kv::help::ParseError error;
        // The last row is longer than kMaxLibraryBytes; only its start goes into a failure
        // message.
        std::string shown = c.bytes.substr(0, 80);
        ASSERT_FALSE(kv::help::Parse(c.bytes, lib, error)) << shown;
        EXPECT_EQ(error.line, c.line) << shown << ": " << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << shown << ": " << error.message;
    }
}

// The limit itself is still allowed. The padding is computed from the size of the head, so the
// total is exactly kMaxLibraryBytes whatever the head's length; adding one byte to it would cross
// the limit.
TEST(HelpParse, LibraryOfExactlyTheLargestSizeIsRead) {
    std::string head = Lib("@library L\n@panel 1\n@title T\n");
    std::string bytes = head + std::string(kv::help::kMaxLibraryBytes - head.size(), 'x');
    kv::help::Library lib;
    kv::help::ParseError error;
    ASSERT_TRUE(kv::help::Parse(bytes, lib, error)) << error.message;
    ASSERT_EQ(lib.panels.size(), 1u);
    // The padding has no blank and no line end, so it must come back as a single word in one
    // paragraph, with no byte lost at the end of the buffer.
    EXPECT_EQ(lib.panels[0].blocks[0].text.size(), kv::help::kMaxLibraryBytes - head.size());
}

TEST(HelpParse, FindsPanelsByNumberAndByNameWithoutCase) {
    kv::help::Library lib;
    kv::help::ParseError error;
    ASSERT_TRUE(kv::help::Parse(Lib("@library L\n@panel 5\n@title Ohne Namen\n@panel 300 Menue.Datei\n@title D\n"),
                                lib, error));
    // Must hold before the next line follows the pointer; Find answers an unknown number with
    // nullptr, as the lookup of 6 shows.
    ASSERT_NE(lib.Find(300), nullptr);
    EXPECT_EQ(lib.Find(300)->title, "D");
    EXPECT_EQ(lib.Find(5)->title, "Ohne Namen");
    EXPECT_EQ(lib.Find(6), nullptr);
    // Compares addresses, not contents: both lookups must lead to the same panel inside lib.
    EXPECT_EQ(lib.FindByName("menue.datei"), lib.Find(300));
    EXPECT_EQ(lib.FindByName("MENUE.DATEI"), lib.Find(300));
    // Only the whole name counts; "menue" is merely the beginning of "Menue.Datei".
    EXPECT_EQ(lib.FindByName("menue"), nullptr);
    // A panel without a name is not found by the empty name.
    EXPECT_EQ(lib.FindByName(""), nullptr);
}

TEST(HelpIndex, InGermanDictionaryOrder) {
    // An @index without a term enters the panel's title, which is why panel 1 appears under both
    // Zeichen and Öffnen. Panel 4 has no @index and must be missing from the order below.
    static constexpr auto kSource =
        "@library L\n"
        "@panel 1\n@title Zeichen\n@index\n@index Öffnen\n"
        "@panel 2\n@title ok\n@index\n@index Ärger\n"
        "@panel 3\n@title Straße\n@index\n@index Abbrechen\n@index Strasse\n"
        "@panel 4\n@title Nicht im Index\n"
        "@panel 5\n@title öffnen\n@index\n@index Öffnen\n"_cp850;
    kv::help::Library lib;
    kv::help::ParseError error;
    ASSERT_TRUE(kv::help::Parse(kMark + kSource.c_str(), lib, error)) << error.line << ": " << error.message;
    std::string order;
    // Terms are stored in code page 850 and turned back to UTF-8 only to compare with the literal
    // below. The order was made on the stored bytes: öffnen and Öffnen share the key OFFNEN, and ö
    // (0x94) comes before Ö (0x99). Likewise Strasse precedes Straße because s (0x73) is below ß
    // (0xE1).
    for (const auto& e : lib.index) order += kv::Cp850ToUtf8(e.term) + "=" + std::to_string(e.panel) + " ";
    // Ä sorts as A, Ö as O and ß as SS; terms of one key by their bytes, one
    // term of two panels by panel number.
    EXPECT_EQ(order, "Abbrechen=3 Ärger=2 öffnen=5 Öffnen=1 Öffnen=5 ok=2 Strasse=3 Straße=3 Zeichen=1 ");
}

// A key may be longer than its term: the seven letters of kUmlauts give eight, since ß becomes SS.
// Code must not use a position in the key as a position in the term. Digits and the hyphen pass
// through unchanged.
TEST(HelpIndex, SortKeyFoldsCase) {
    static constexpr auto kUmlauts = "äöüÄÖÜß"_cp850;
    static constexpr auto kAccents = "Çéèêñ"_cp850;
    EXPECT_EQ(kv::help::SortKey(kUmlauts.view()), "AOUAOUSS");
    EXPECT_EQ(kv::help::SortKey(kAccents.view()), "CEEEN");
    EXPECT_EQ(kv::help::SortKey("F1-Taste"), "F1-TASTE");
}

namespace {

// The one panel of a library with this text (UTF-8 here, CP850 there).
kv::help::Panel PanelOf(std::string_view utf8Body) {
    // The body is converted first because Layout measures in bytes of code page 850, where each
    // letter is one byte; left in UTF-8, every umlaut would count as two columns.
    std::string body;
    EXPECT_TRUE(kv::Utf8ToCp850(utf8Body, body));
    kv::help::Library lib;
    kv::help::ParseError error;
    // EXPECT is used here because ASSERT returns without a value, which a function returning a
    // Panel cannot do. The function therefore runs on after a failure.
    EXPECT_TRUE(kv::help::Parse(Lib("@library L\n@panel 1\n@title T\n" + body), lib, error))
        << error.line << ": " << error.message;
    // After a failed parse there may be no panel to take, so an empty one is returned and the
    // caller's comparison fails instead of reading past the end of the vector.
    return lib.panels.empty() ? kv::help::Panel{} : lib.panels[0];
}

}  // namespace

TEST(HelpLayout, WrapsParagraphsAndKeepsPreformattedLines) {
    // Three blocks: a paragraph, one preformatted block of three lines (the middle one empty), and
    // a paragraph. In the wanted lines the first and last "" separate blocks, while the "" between
    // F1 and Alt+F4 is the empty preformatted line itself.
    kv::help::Panel panel = PanelOf("Ein kurzer Satz mit Wörtern.\n\n|  F1    Hilfe\n|\n|  Alt+F4  Ende\nZum Schluss.\n");
    using V = std::vector<std::string>;
    // Widths are chosen at edges. The first paragraph has 28 characters, so at 27 its last word
    // moves down. At 10 "Ein kurzer" just fits, and "  F1    Hilfe" (13) is cut to "  F1    Hi" or
    // left whole with Keep; blanks at the cut stay, as in "  Alt+F4  ". Words wider than the width
    // are split, so at 4 "kurzer" gives "kurz" and "er". Width 0 gives no lines at all.
    struct Case {
        std::size_t width;
        kv::help::WideLines wide;
        V want;
    } cases[] = {
        {0, kv::help::WideLines::Cut, {}},
        {80, kv::help::WideLines::Cut,
         {"Ein kurzer Satz mit Wörtern.", "", "  F1    Hilfe", "", "  Alt+F4  Ende", "", "Zum Schluss."}},
        // exactly the width of the first paragraph
        {28, kv::help::WideLines::Cut,
         {"Ein kurzer Satz mit Wörtern.", "", "  F1    Hilfe", "", "  Alt+F4  Ende", "", "Zum Schluss."}},
        {27, kv::help::WideLines::Cut,
         {"Ein kurzer Satz mit", "Wörtern.", "", "  F1    Hilfe", "", "  Alt+F4  Ende", "", "Zum Schluss."}},
        {10, kv::help::WideLines::Cut,
         {"Ein kurzer", "Satz mit", "Wörtern.", "", "  F1    Hi", "", "  Alt+F4  ", "", "Zum", "Schluss."}},
        {10, kv::help::WideLines::Keep,
         {"Ein kurzer", "Satz mit", "Wörtern.", "", "  F1    Hilfe", "", "  Alt+F4  Ende", "", "Zum", "Schluss."}},
        {4, kv::help::WideLines::Cut,
         {"Ein", "kurz", "er", "Satz", "mit", "Wört", "ern.", "", "  F1", "", "  Al", "", "Zum", "Schl", "uss."}},
        {1, kv::help::WideLines::Cut, {"E", "i", "n", "k", "u", "r", "z", "e", "r", "S", "a", "t", "z", "m", "i", "t",
                                       "W", "ö", "r", "t", "e", "r", "n", ".", "", " ", "", " ", "", "Z", "u", "m",
                                       "S", "c", "h", "l", "u", "s", "s", "."}},
    };
    for (const auto& c : cases) {
        // Layout returns code page 850, so the wanted lines, written in UTF-8, are converted
        // before the comparison.
        V want;
        for (const auto& line : c.want) {
            std::string cp;
            kv::Utf8ToCp850(line, cp);
            want.push_back(cp);
        }
        EXPECT_EQ(kv::help::Layout(panel, c.width, c.wide), want) << "width " << c.width;
    }
}

TEST(HelpLayout, LongWordsAreBrokenAndTheRestJoinsTheNextWord) {
    kv::help::Panel panel = PanelOf("ab Donaudampfschifffahrt ist lang\n");
    // A long word starts on a line of its own instead of filling up the one with "ab", then gives
    // pieces of 8, 8 and 5 letters. "fahrt" stays alone because "fahrt ist" would need 9 columns,
    // while "ist lang" fits in exactly 8.
    EXPECT_EQ(kv::help::Layout(panel, 8),
              (std::vector<std::string>{"ab", "Donaudam", "pfschiff", "fahrt", "ist lang"}));
    // A word of exactly twice the width leaves nothing behind.
    panel = PanelOf("abcdefgh ij\n");
    // "efgh" fills its line completely, so "ij" must start the next line with no empty line
    // between them.
    EXPECT_EQ(kv::help::Layout(panel, 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(HelpLayout, NoBreakSpaceKeepsWordsTogetherAndShowsAsSpace) {
    kv::help::Panel panel = PanelOf("Drücken Sie z.\u00A0B. F1.\n");
    static constexpr auto kFirst = "Drücken Sie"_cp850;
    EXPECT_EQ(kv::help::Layout(panel, 13), (std::vector<std::string>{kFirst.c_str(), "z. B. F1."}));
    // "Drücken Sie z." has exactly 14 characters, so a break at the no-break space would show at
    // this width. The group "z. B." needs 5 columns and moves down as a whole.
    EXPECT_EQ(kv::help::Layout(panel, 14), (std::vector<std::string>{kFirst.c_str(), "z. B. F1."}));
    static constexpr auto kOne = "Drücken Sie z. B."_cp850;
    // At 17 the group just fits (11 + 1 + 5). The wanted text holds ordinary spaces, so the
    // no-break space must have been replaced in the result, after the wrapping was decided.
    EXPECT_EQ(kv::help::Layout(panel, 17), (std::vector<std::string>{kOne.c_str(), "F1."}));
}

namespace {

// A machine with help libraries in C:\OS2\HELP and C:\KORVID, and HELP set
// as CONFIG.SYS of the demo sets it.
class HelpLookup : public ::testing::Test {
protected:
    // Runs before each test on a new machine. DOPPELT.HLP exists in both folders with different
    // spelling and title, so a found path tells which folder won.
    void SetUp() override {
        Write("OS2/HELP/KORVID.HLP", Library("Korvid"));
        Write("OS2/HELP/Doppelt.hlp", Library("erste"));
        Write("Korvid/PMSAMPLE.HLP", Library("Beispiel"));
        Write("Korvid/DOPPELT.HLP", Library("zweite"));
        // Has no mark on its first line: the lookup finds it, but parsing must refuse it.
        Write("Korvid/Kaputt.HLP", "@library ohne Kennung\n@panel 1\n@title T\n");
        // A folder with the name of a library; the lookup must not accept it as a file.
        fs::create_directories(m.Host('C', "OS2/HELP/ORDNER.HLP"));
        // Written to the machine's root on the host, beside drive C and not in it, so that a path
        // with ".." which escaped the drive would really find something.
        kvtest::WriteHostFile(m.Root() + "/OUTSIDE.HLP", Library("draussen"));
        setenv("HELP", "C:\\OS2\\HELP;C:\\KORVID;", 1);
    }
    // HELP and armed faults belong to the whole test process, not to the machine. Without this a
    // fault left over from a failed test could strike in the next one.
    void TearDown() override {
        unsetenv("HELP");
        kv::fault::Clear();
    }
    // Inside this fixture the plain name Library means this function, so the tests have to write
    // the type as kv::help::Library.
    static std::string Library(const std::string& title) {
        return Lib("@library " + title + "\n@panel 1\n@title Erste Seite\nText.\n");
    }
    void Write(const std::string& relative, const std::string& bytes) { kvtest::WriteHostFile(m.Host('C', relative), bytes); }
    kvtest::TempMachine m;
};

}  // namespace

TEST_F(HelpLookup, FindsLibrariesAlongHelp) {
    // The wanted paths carry the spelling on disk, not that of the request: "PmSample.Hlp" along
    // C:\KORVID gives C:\Korvid\PMSAMPLE.HLP. Empty entries of HELP, a backslash at the end of
    // one, and drives or folders that do not exist are passed over, and the first folder with a
    // match wins.
    struct Case {
        const char* help;  // nullptr: HELP unset
        const char* name;
        const char* found;  // nullptr: HMERR_OPEN_LIB_FILE
    } cases[] = {
        {"C:\\OS2\\HELP;C:\\KORVID;", "KORVID.HLP", "C:\\OS2\\HELP\\KORVID.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "korvid.hlp", "C:\\OS2\\HELP\\KORVID.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "PmSample.Hlp", "C:\\Korvid\\PMSAMPLE.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "DOPPELT.HLP", "C:\\OS2\\HELP\\Doppelt.hlp"},
        {"C:\\KORVID;C:\\OS2\\HELP", "DOPPELT.HLP", "C:\\Korvid\\DOPPELT.HLP"},
        {";;C:\\KORVID\\;;", "doppelt.hlp", "C:\\Korvid\\DOPPELT.HLP"},
        {"Q:\\NIRGENDS;C:\\FEHLT;C:\\KORVID", "PMSAMPLE.HLP", "C:\\Korvid\\PMSAMPLE.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "FEHLT.HLP", nullptr},
        {"C:\\OS2\\HELP;C:\\KORVID;", "ORDNER.HLP", nullptr},   // a folder
        {"C:\\OS2\\HELP;C:\\KORVID;", "KORVID", nullptr},       // no extension added
        {"C:\\OS2\\HELP;C:\\KORVID;", "*.HLP", nullptr},
        {"C:\\OS2\\HELP;C:\\KORVID;", "", nullptr},
        {nullptr, "KORVID.HLP", nullptr},
        {"", "KORVID.HLP", nullptr},
        // A name with a path is taken as it is, never along HELP.
        {"C:\\OS2\\HELP;C:\\KORVID;", "C:\\KORVID\\PMSAMPLE.HLP", "C:\\Korvid\\PMSAMPLE.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "c:/korvid/pmsample.hlp", "C:\\Korvid\\PMSAMPLE.HLP"},
        {"C:\\OS2\\HELP;C:\\KORVID;", "C:\\ANDERS\\KORVID.HLP", nullptr},
        {"C:\\OS2\\HELP;C:\\KORVID;", "KORVID\\PMSAMPLE.HLP", "C:\\Korvid\\PMSAMPLE.HLP"},
        // Nothing outside the drive, whatever the name or HELP says.
        {"C:\\OS2\\HELP;C:\\KORVID;", "..\\OUTSIDE.HLP", nullptr},
        {"C:\\OS2\\HELP;C:\\KORVID;", "C:\\..\\OUTSIDE.HLP", nullptr},
        {"C:\\..;C:\\..\\..;..", "OUTSIDE.HLP", nullptr},
    };
    for (const auto& c : cases) {
        if (c.help) setenv("HELP", c.help, 1);
        else unsetenv("HELP");
        // A marker no lookup can return; the failing rows use it to check that Locate leaves the
        // caller's string alone when it finds nothing.
        std::string path = "(not set)";
        ULONG rc = kv::help::Locate(c.name, path);
        if (c.found) {
            EXPECT_EQ(rc, 0u) << c.name << " along " << (c.help ? c.help : "no HELP");
            EXPECT_EQ(path, c.found) << c.name << " along " << (c.help ? c.help : "no HELP");
        } else {
            EXPECT_EQ(rc, HMERR_OPEN_LIB_FILE) << c.name << " along " << (c.help ? c.help : "no HELP");
            EXPECT_EQ(path, "(not set)") << c.name;
        }
    }
}

TEST_F(HelpLookup, TheCurrentDirectoryComesFirst) {
    // HELP still names C:\OS2\HELP first, which has its own Doppelt.hlp; getting the one from
    // C:\Korvid shows that the current directory is tried before HELP.
    ASSERT_EQ(DosSetCurrentDir("\\KORVID"), NO_ERROR);
    std::string path;
    ASSERT_EQ(kv::help::Locate("doppelt.hlp", path), 0u);
    EXPECT_EQ(path, "C:\\Korvid\\DOPPELT.HLP");
    setenv("HELP", "C:\\OS2\\HELP;.", 1);
    // Neither \OS2 nor \OS2\HELP has PMSAMPLE.HLP, so the lookup fails here and succeeds after the
    // change to \KORVID, with HELP unchanged. The current directory is thus taken anew at each
    // call.
    ASSERT_EQ(DosSetCurrentDir("\\OS2"), NO_ERROR);
    ASSERT_EQ(kv::help::Locate("PMSAMPLE.HLP", path), HMERR_OPEN_LIB_FILE);
    ASSERT_EQ(DosSetCurrentDir("\\KORVID"), NO_ERROR);
    ASSERT_EQ(kv::help::Locate("PMSAMPLE.HLP", path), 0u);
    EXPECT_EQ(path, "C:\\Korvid\\PMSAMPLE.HLP");
    // Back to the root, from which FindsLibrariesAlongHelp expects the relative name
    // KORVID\PMSAMPLE.HLP to be resolved.
    ASSERT_EQ(DosSetCurrentDir("\\"), NO_ERROR);
}

TEST_F(HelpLookup, LoadsReadsAndChecksTheLibrary) {
    kv::help::Library lib;
    kv::help::ParseError error;
    // Load joins the steps tested above: it looks the name up along HELP, reads the file, parses
    // it and records the path found in lib.file.
    ASSERT_EQ(kv::help::Load("korvid.hlp", lib, &error), 0u) << error.message;
    EXPECT_EQ(lib.title, "Korvid");
    EXPECT_EQ(lib.file, "C:\\OS2\\HELP\\KORVID.HLP");
    ASSERT_NE(lib.Find(1), nullptr);
    EXPECT_EQ(lib.Find(1)->title, "Erste Seite");

    EXPECT_EQ(kv::help::Load("FEHLT.HLP", lib, &error), HMERR_OPEN_LIB_FILE);
    // The file is found and read, so the code differs from that of a missing library, and error
    // carries the parser's line and message.
    EXPECT_EQ(kv::help::Load("KAPUTT.HLP", lib, &error), HMERR_INVALID_LIB_FILE);
    EXPECT_EQ(error.line, 1u);
    EXPECT_NE(error.message.find("not a help library"), std::string::npos) << error.message;
    EXPECT_EQ(kv::help::Load("KAPUTT.HLP", lib), HMERR_INVALID_LIB_FILE);  // without asking why
}

TEST_F(HelpLookup, LibraryThatCannotBeOpenedReadOrIsTooLarge) {
    kv::help::Library lib;
    kv::help::ParseError error;
    // Each stage has its own code: a failed open gives HMERR_OPEN_LIB_FILE, a failed read
    // HMERR_READ_LIB_FILE, and bad contents HMERR_INVALID_LIB_FILE. The fault is tied to the file
    // name, so calls for other files are not meant to use it up.
    kv::fault::Arm("DosOpen", ERROR_ACCESS_DENIED, 1, 1, "KORVID.HLP");
    EXPECT_EQ(kv::help::Load("KORVID.HLP", lib, &error), HMERR_OPEN_LIB_FILE);
    kv::fault::Arm("DosRead", ERROR_READ_FAULT, 1, 1, "KORVID.HLP");
    EXPECT_EQ(kv::help::Load("KORVID.HLP", lib, &error), HMERR_READ_LIB_FILE);
    // Succeeds only when both faults are spent, and shows that a failed Load does not spoil lib
    // for a later one.
    EXPECT_EQ(kv::help::Load("KORVID.HLP", lib, &error), 0u) << "the faults were for one call each";

    // The padding alone already has the largest size, so the head takes the file over the limit.
    // The text is otherwise well formed, which leaves the size as the only reason to refuse it.
    std::string large = Library("gross") + std::string(kv::help::kMaxLibraryBytes, 'x');
    Write("OS2/HELP/GROSS.HLP", large);
    EXPECT_EQ(kv::help::Load("GROSS.HLP", lib, &error), HMERR_INVALID_LIB_FILE);
    EXPECT_EQ(error.line, 1u);
    EXPECT_NE(error.message.find("larger than 4 MiB"), std::string::npos) << error.message;
}

TEST_F(HelpLookup, AFifoIsNotWaitedOn) {
    std::string fifo = m.Host('C', "OS2/HELP/ROHR.HLP");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A lookup that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kv::help::Library lib;
    // Not a regular file: never opened, so never waited on.
    EXPECT_EQ(kv::help::Load("ROHR.HLP", lib), HMERR_OPEN_LIB_FILE);
}
