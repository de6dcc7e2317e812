// VIEW.EXE in-process under the PM test driver, on a machine of its own: the
// system's book opens with its title and first panel; scrolling, the panels
// by Tab and by the contents (keys and mouse); a topic; a plain text; a bare
// name found along BOOKSHELF, then HELP; a document that is missing or
// damaged gives a message and exit code 1; every key that closes. No
// document and nothing else on the drive is ever written. VIEW.EXE itself
// runs as a process on a script of input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#define INCL_WIN
#include "Viewer.h"
#include "kv/book.h"
#include "kv/cp850.h"
#include "kv/pmtest.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

// The frame fills the screen: its title in row 0, the client's rows from
// row 1 with the text from column 2 (75 wide), 22 text rows, the status line
// in row 23.
constexpr int kTextColumn = 2, kTextWidth = 75, kStatusRow = 23;

// A library of three panels; the third is longer than the window:
//  0 Erstes Kapitel, 1 rule, 2 text, 3 blank, 4 Zweites Kapitel, 5 rule, 6 text,
//  7 blank, 8 Drittes Kapitel, 9 rule, 10..39 Zeile 01..30 (40 rows, the last top row 18).
std::string TestLibrary() {
    // The numbers, names and index terms differ from panel to panel, because ATopicOpensItsPlace
    // looks each kind up and expects one certain panel. A change to a title or to the number of
    // rows also moves the rows listed above.
    std::string s = "@help-library 1\n@library Testbuch\n\n"
                    "@panel 5 eins\n@title Erstes Kapitel\n@index Anfang\nText des ersten Kapitels.\n\n"
                    "@panel 6 zwei\n@title Zweites Kapitel\n@index Mitte\nZweiter Text mit dem Zielwort.\n\n"
                    "@panel 7 drei\n@title Drittes Kapitel\n";
    for (int i = 1; i <= 30; ++i) s += "|Zeile " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    return s;
}

// 100 lines "Zeile 001".."Zeile 100", CR LF.
std::string NumberedText() {
    std::string s;
    for (int i = 1; i <= 100; ++i) {
        char line[16];
        // The formatted line takes 11 characters and the closing zero, so it fits in the 16 bytes.
        std::snprintf(line, sizeof line, "Zeile %03d\r\n", i);
        s += line;
    }
    return s;
}

// One line of the picture (UTF-8, a character a cell): count cells from column, right blanks dropped.
std::string Cells(const std::string& picture, int row, int column = 0, int count = 80) {
    // Skips row line ends to reach the start of the wanted row. A picture with fewer rows gives an
    // empty string, so a test fails on the comparison and not on a bad index.
    std::size_t start = 0;
    for (int r = 0; r < row && start != std::string::npos; ++r) {
        start = picture.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    std::string line = picture.substr(start, picture.find('\n', start) - start);
    std::string out;
    int cell = 0;
    for (std::size_t i = 0; i < line.size(); ++cell) {
        auto c = static_cast<unsigned char>(line[i]);
        // The lead byte of a UTF-8 character tells its length: "x" takes 1 byte, "ß" 2 and "─" 3.
        // The index moves on by that length while cell moves on by one, so column and count are
        // screen cells and no character is cut in half.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (cell >= column && cell < column + count) out += line.substr(i, n);
        i += n;
    }
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    return out.erase(out.find_last_not_of(' ') + 1);
}

// Row n counts from the client's first row, which is row 1 of the screen.
std::string TextRow(const std::string& picture, int n) { return Cells(picture, 1 + n, kTextColumn, kTextWidth); }
// The status line from the client's second cell.
std::string Status(const std::string& picture) { return Cells(picture, kStatusRow, 2, 77); }

std::string Rule(std::size_t n) {
    std::string rule;
    // The line character takes three bytes in UTF-8, so the string is built by appending and not
    // with a repeat count of one char.
    for (std::size_t i = 0; i < n; ++i) rule += "─";
    return rule;
}

std::string Cp850(const std::string& utf8) {
    std::string out;
    // A failed conversion marks the test as failed but does not stop it; the caller still gets
    // whatever is in out.
    EXPECT_TRUE(kv::Utf8ToCp850(utf8, out)) << utf8;
    return out;
}

// Every file below a host folder: its bytes and modification time.
using Files = std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t>>;

// The time is kept to the nanosecond next to the bytes, so a file rewritten with the same content
// still shows up as a change. Folders are entries too, with a fixed text for their bytes.
Files FilesBelow(const std::string& root) {
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (stat(e.path().c_str(), &st) != 0) continue;
        std::string bytes = e.is_regular_file() ? kvtest::ReadHostFile(e.path().string()) : std::string("<folder>");
        files[e.path().string()] = {bytes, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    return files;
}

// The test framework makes a new fixture object for each test, so each has its own drive and
// driver. A test first writes its extra files, then queues steps on the driver, then calls View,
// which plays them while the viewer runs. TearDown compares the drive with the snapshot.
class ViewTest : public ::testing::Test {
protected:
    // BOOKSHELF points at BUECHER, so tests can name KORVID.INF and TEST.INF without a path. HELP
    // is cleared, so that a value from the caller's environment cannot take part in the search.
    void SetUp() override {
        std::string book = kvtest::ReadHostFile(kvtest::BinDir() + "/KORVID.INF");
        ASSERT_FALSE(book.empty()) << "the build makes KORVID.INF in " << kvtest::BinDir();
        kvtest::WriteHostFile(machine.Host('C', "BUECHER/KORVID.INF"), book);
        kvtest::WriteHostFile(machine.Host('C', "BUECHER/TEST.INF"), TestLibrary());
        kvtest::WriteHostFile(machine.Host('C', "TEXTE/ZAHLEN.TXT"), NumberedText());
        setenv("BOOKSHELF", "C:\\BUECHER", 1);
        unsetenv("HELP");
    }

    void TearDown() override {
        // The front element is read only if the expectation fails, that is, when the list is not
        // empty.
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        unsetenv("BOOKSHELF");
        unsetenv("HELP");
        // A test that calls neither View nor Keep leaves the snapshot empty and fails here, since
        // SetUp has put files on the drive.
        EXPECT_EQ(FilesBelow(machine.Host('C')), before) << "the viewer changed a file of the drive";
    }

    // The drive as it is before the viewer runs (call after the last fixture file).
    void Keep() { before = FilesBelow(machine.Host('C')); }

    // Runs the viewer with the script so far.
    int View(const std::vector<std::string>& args) {
        // Only the first run in a test takes the snapshot. A fixture file written after that run
        // would count as a change made by the viewer.
        if (before.empty()) Keep();
        return view::Run(args);
    }

    // The picture after the keys, then Esc: what a person sees.
    std::string SeenAfter(const std::vector<std::string>& args, const std::vector<std::pair<USHORT, USHORT>>& keys) {
        // The steps have to be queued before View is called, because View comes back only when the
        // viewer has ended. The picture is taken after the last key and before Esc closes the
        // window; the lambda writes to the local string, which is still alive while View runs.
        std::string picture;
        driver.WaitWindow(view::kFrameId);
        for (const auto& [vkey, shift] : keys) driver.Key(vkey, shift);
        driver.Do([&] { picture = driver.Picture(); }).Key(VK_ESC);
        EXPECT_EQ(View(args), 0);
        return picture;
    }

    std::string Title() {
        // Without a frame the result is a visible marker, so a comparison fails with a readable
        // text instead of a null access. Window texts are in code page 850, the expected ones in
        // UTF-8.
        const kv::pmtest::WindowInfo* frame = driver.FindWindow(view::kFrameId);
        return frame ? kv::Cp850ToUtf8(frame->text) : std::string("<no frame>");
    }

    // Members are made in this order and destroyed in reverse, so the machine is there before the
    // driver and outlasts it.
    kvtest::TempMachine machine;
    kv::pmtest::Driver driver;
    // Empty means that no snapshot has been taken yet; View relies on this.
    Files before;
};

TEST_F(ViewTest, TheBookOpensWithItsTitleAndFirstPanel) {
    std::string picture = SeenAfter({"KORVID.INF"}, {});
    EXPECT_NE(Cells(picture, 0).find(" Korvid - Das Buch zum System "), std::string::npos) << Cells(picture, 0);
    EXPECT_EQ(TextRow(picture, 0), "Was ist Korvid?");
    // The rule is as long as the title: "Was ist Korvid?" has 15 characters.
    EXPECT_EQ(TextRow(picture, 1), Rule(15));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the row and of the status line may change with the text of the book.
    EXPECT_EQ(TextRow(picture, 2).rfind("Korvid macht aus einem Rechner mit einer Arbeitsoberfläche", 0), 0u)
        << TextRow(picture, 2);
    EXPECT_EQ(Status(picture).rfind("Esc=Schließen  F2=Inhalt  Tab=Nächstes Kapitel", 0), 0u) << Status(picture);

    // The book tells of each part of the system.
    kv::book::Document book;
    // The book is read here without the viewer, to get at its titles. They are in code page 850
    // and are converted before the comparison with the UTF-8 names below.
    ASSERT_EQ(kv::book::Open("C:\\BUECHER\\KORVID.INF", book), 0u);
    std::vector<std::string> titles;
    for (const auto& s : book.sections) titles.push_back(kv::Cp850ToUtf8(s.title));
    for (const char* chapter : {"Was ist Korvid?", "Anmelden", "Benutzer", "Die Einstellungen eines Benutzers",
                                "Die Arbeitsoberfläche wechseln", "Die Stammarbeitsoberfläche", "Der Kartenleser",
                                "Korvid installieren", "Korvid entfernen"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), chapter), titles.end()) << chapter;
}

// With 100 lines and 22 rows the last possible first line is 100 - 22 + 1 = 79. A page moves by 21
// lines, so one line stays in view: from 1 to 22, and from 79 back to 58. Up at the top and Down
// or Page Down at the end change nothing.
TEST_F(ViewTest, KeysScrollTheText) {
    struct Case {
        std::vector<std::pair<USHORT, USHORT>> keys;
        const char* first;
        const char* where;
    } cases[] = {
        {{}, "Zeile 001", "Zeilen 1-22 von 100"},
        {{{VK_DOWN, 0}}, "Zeile 002", "Zeilen 2-23 von 100"},
        {{{VK_DOWN, 0}, {VK_UP, 0}, {VK_UP, 0}}, "Zeile 001", "Zeilen 1-22 von 100"},
        {{{VK_PAGEDOWN, 0}}, "Zeile 022", "Zeilen 22-43 von 100"},
        {{{VK_PAGEDOWN, 0}, {VK_PAGEUP, 0}}, "Zeile 001", "Zeilen 1-22 von 100"},
        {{{VK_END, 0}}, "Zeile 079", "Zeilen 79-100 von 100"},
        {{{VK_END, 0}, {VK_DOWN, 0}, {VK_PAGEDOWN, 0}}, "Zeile 079", "Zeilen 79-100 von 100"},
        {{{VK_END, 0}, {VK_PAGEUP, 0}}, "Zeile 058", "Zeilen 58-79 von 100"},
        {{{VK_END, 0}, {VK_HOME, 0}}, "Zeile 001", "Zeilen 1-22 von 100"},
        {{{VK_END, KC_CTRL}}, "Zeile 079", "Zeilen 79-100 von 100"},
        {{{VK_END, 0}, {VK_HOME, KC_CTRL}}, "Zeile 001", "Zeilen 1-22 von 100"},
    };
    for (const auto& c : cases) {
        std::string picture = SeenAfter({"C:\\TEXTE\\ZAHLEN.TXT"}, c.keys);
        EXPECT_EQ(TextRow(picture, 0), c.first) << c.where;
        // The line has 77 cells: the hint takes 13, the position ends one cell before the edge,
        // and blanks fill the gap. For "Zeilen 1-22 von 100" with 19 characters that makes 77 - 13
        // - 19 - 1 = 44 blanks. strlen counts cells here because the positions are plain ASCII.
        EXPECT_EQ(Status(picture), std::string("Esc=Schließen") + std::string(77 - 13 - std::strlen(c.where) - 1, ' ') +
                                       c.where)
            << c.where;
    }
}

// The panels start at rows 0, 4 and 8, all above the last top row 18, so each title can stand in
// the first row of the window. End goes to row 18, inside the third panel, from where Shift+Tab
// goes back to row 8; pressed at row 8 it goes on to row 4.
TEST_F(ViewTest, TabAndTheContentsGoFromPanelToPanel) {
    struct Case {
        const char* name;
        std::vector<std::pair<USHORT, USHORT>> keys;
        const char* first;
    } cases[] = {
        {"Tab", {{VK_TAB, 0}}, "Zweites Kapitel"},
        {"Tab twice", {{VK_TAB, 0}, {VK_TAB, 0}}, "Drittes Kapitel"},
        {"Tab past the last", {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}}, "Drittes Kapitel"},
        {"Shift+Tab in a panel goes to its start", {{VK_END, 0}, {VK_BACKTAB, 0}}, "Drittes Kapitel"},
        {"Shift+Tab at a start goes to the one before", {{VK_TAB, 0}, {VK_TAB, 0}, {VK_BACKTAB, 0}}, "Zweites Kapitel"},
        {"the contents: Down, Enter", {{VK_F2, 0}, {VK_DOWN, 0}, {VK_NEWLINE, 0}}, "Zweites Kapitel"},
        {"the contents: End, Enter", {{VK_F2, 0}, {VK_END, 0}, {VK_NEWLINE, 0}}, "Drittes Kapitel"},
        {"the contents start at the panel shown", {{VK_TAB, 0}, {VK_F2, 0}, {VK_UP, 0}, {VK_NEWLINE, 0}},
         "Erstes Kapitel"},
        {"Esc leaves the contents as it was", {{VK_TAB, 0}, {VK_F2, 0}, {VK_DOWN, 0}, {VK_ESC, 0}}, "Zweites Kapitel"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextRow(SeenAfter({"TEST.INF"}, c.keys), 0), c.first) << c.name;

    // The contents themselves, and a letter that chooses.
    std::string contents, chosen;
    // Only the third title begins with D, so the letter alone decides which panel Enter opens. The
    // first picture is taken before the letter is typed, with the first chapter still chosen.
    driver.WaitWindow(view::kFrameId)
        .Key(VK_F2)
        .Do([&] { contents = driver.Picture(); })
        .Char('d')
        .Key(VK_NEWLINE)
        .Do([&] { chosen = driver.Picture(); })
        .Key(VK_ESC);
    EXPECT_EQ(View({"TEST.INF"}), 0);
    EXPECT_EQ(TextRow(contents, 0), "Inhalt");
    EXPECT_EQ(TextRow(contents, 2), "Erstes Kapitel");
    EXPECT_EQ(TextRow(contents, 4), "Drittes Kapitel");
    EXPECT_EQ(TextRow(contents, 5), "");
    // The hint takes 28 cells and the position 15, which leaves 33 blanks and one free cell at the
    // right edge.
    EXPECT_EQ(Status(contents), "Esc=Zurück  Eingabe=Anzeigen" + std::string(77 - 28 - 15 - 1, ' ') + "Kapitel 1 von 3");
    EXPECT_EQ(TextRow(chosen, 0), "Drittes Kapitel");
}

TEST_F(ViewTest, TheMouseChoosesInTheContents) {
    kv::book::Document book;
    ASSERT_EQ(kv::book::Open("C:\\BUECHER\\KORVID.INF", book), 0u);
    // The click below lands on the tenth title, so the book needs at least that many for the row
    // to hold one.
    ASSERT_GT(book.sections.size(), 10u);
    // A click in the middle of the client: its twelfth row, the tenth title.
    std::string clicked, opened;
    // Both clicks hit the middle of the client, row 11 counted from 0. Titles begin at row 2, so
    // this is the title with index 9. The single click only moves the choice, as the status line
    // shows; the double click opens the panel.
    driver.WaitWindow(view::kFrameId)
        .Key(VK_F2)
        .Click(FID_CLIENT)
        .Do([&] { clicked = driver.Picture(); })
        .DoubleClick(FID_CLIENT)
        .Do([&] { opened = driver.Picture(); })
        .Key(VK_ESC);
    EXPECT_EQ(View({"KORVID.INF"}), 0);
    EXPECT_NE(Status(clicked).find("Kapitel 10 von " + std::to_string(book.sections.size())), std::string::npos)
        << Status(clicked);
    // The title is cut before the conversion: in code page 850 a character is one byte, so 75
    // bytes are 75 cells. A cut in UTF-8 could split an umlaut.
    EXPECT_EQ(TextRow(opened, 0), kv::Cp850ToUtf8(book.sections[9].title.substr(0, kTextWidth)));
}

TEST_F(ViewTest, ATopicOpensItsPlace) {
    // The number 6 is the one written after @panel, not a position: it belongs to the second
    // panel. A hit in the running text brings its own row to the top, not the title of its panel.
    struct Case {
        std::vector<std::string> args;
        const char* first;
    } cases[] = {
        {{"TEST.INF", "6"}, "Zweites Kapitel"},
        {{"TEST.INF", "drei"}, "Drittes Kapitel"},                // the panel's name
        {{"TEST.INF", "MITTE"}, "Zweites Kapitel"},               // an index term
        {{"TEST.INF", "Zweites", "Kapitel"}, "Zweites Kapitel"},  // the words of a title
        {{"TEST.INF", "dritt"}, "Drittes Kapitel"},               // the beginning of a title
        {{"TEST.INF", "zielwort"}, "Zweiter Text mit dem Zielwort."},  // a word of the text
        {{"KORVID.INF", "Kartenleser"}, "Der Kartenleser"},
        {{"C:\\TEXTE\\ZAHLEN.TXT", "zeile 050"}, "Zeile 050"},
    };
    for (const auto& c : cases) {
        std::string picture = SeenAfter(c.args, {});
        EXPECT_EQ(TextRow(picture, 0), c.first) << c.args.back();
    }
    // Checked before the failing topic below adds its message, so it covers all the lookups that
    // succeed.
    EXPECT_TRUE(driver.MessageBoxes().empty());

    std::string picture;
    // An unknown topic is no failure of the program: the frame is up, one message is answered, the
    // document stays at its first panel and the exit code is 0.
    driver.WaitWindow(view::kFrameId).AnswerMessageBox(MBID_OK).Do([&] { picture = driver.Picture(); }).Key(VK_ESC);
    EXPECT_EQ(View({"TEST.INF", "Nirgends"}), 0);
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_EQ(kv::Cp850ToUtf8(driver.MessageBoxes()[0].text), "Das Thema \"Nirgends\" steht nicht in diesem Dokument.");
    EXPECT_EQ(TextRow(picture, 0), "Erstes Kapitel");
}

TEST_F(ViewTest, APlainTextIsShownAsItsLines) {
    // The tab goes to the next multiple of 8: "Erste" ends at column 5, so three blanks follow.
    std::string text = "Erste\tZeile\r\n";
    // Each word takes 6 characters and a blank. Ten words need 69 cells; an eleventh would need
    // 76, one more than the width of 75, so two words move to the next row.
    for (int i = 1; i <= 12; ++i) text += "Wort" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ";
    // The 80 letters do not fit behind the indented word, so they start a row of their own and are
    // split into 75 and 5. The indentation stays. The umlaut has to be a single byte in the file,
    // hence the conversion.
    text += "\r\n" + Cp850("    eingerückt ") + std::string(80, 'x') + "\r\n";
    // The byte 0x1A ends the text, so the words behind it must not appear; the empty last entry of
    // the expected rows checks that.
    text += Cp850("Letzte Zeile: Grüße") + "\r\n\x1A" + "Nach dem Ende\r\n";
    kvtest::WriteHostFile(machine.Host('C', "TEXTE/LIESMICH.TXT"), text);
    std::string title;
    std::string picture;
    driver.WaitWindow(view::kFrameId)
        .Key(VK_F2)  // no contents in a text
        .Key(VK_TAB)
        .Do([&] {
            title = Title();
            picture = driver.Picture();
        })
        .Key(VK_ESC);
    // The name is given in lower case although the file was written as LIESMICH.TXT. The title
    // must show the file's own spelling.
    EXPECT_EQ(View({"C:\\TEXTE\\liesmich.txt"}), 0);
    EXPECT_EQ(title, "LIESMICH.TXT");
    std::vector<std::string> expected = {"Erste   Zeile",
                                         "Wort01 Wort02 Wort03 Wort04 Wort05 Wort06 Wort07 Wort08 Wort09 Wort10",
                                         "Wort11 Wort12",
                                         "    eingerückt",
                                         std::string(75, 'x'),
                                         std::string(5, 'x'),
                                         "Letzte Zeile: Grüße",
                                         ""};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(TextRow(picture, static_cast<int>(i)), expected[i]) << i;
    // The text takes 7 of the 22 rows, and the status line shows neither a position nor the keys
    // of a book.
    EXPECT_EQ(Status(picture), "Esc=Schließen");
}

TEST_F(ViewTest, ABareNameIsFoundAlongBookshelfThenHelp) {
    // Each library carries a title of its own, so the window title tells which of the files with
    // the same name was opened. HIER.INF is in the root and in REGAL to show that the current
    // directory comes before BOOKSHELF.
    auto library = [](const char* title) { return "@help-library 1\n@library " + std::string(title) + "\n@panel 1\n@title T\n"; };
    kvtest::WriteHostFile(machine.Host('C', "REGAL/BUCH.INF"), library("Aus dem Regal"));
    kvtest::WriteHostFile(machine.Host('C', "HILFE/BUCH.INF"), library("Aus der Hilfe"));
    kvtest::WriteHostFile(machine.Host('C', "HILFE/NURHILFE.INF"), library("Nur in der Hilfe"));
    kvtest::WriteHostFile(machine.Host('C', "HIER.INF"), library("Im aktuellen Verzeichnis"));
    kvtest::WriteHostFile(machine.Host('C', "REGAL/HIER.INF"), library("Hier aus dem Regal"));
    struct Case {
        const char* bookshelf;  // nullptr: not set
        const char* help;
        const char* name;
        const char* title;
    } cases[] = {
        {"C:\\REGAL", "C:\\HILFE", "BUCH.INF", "Aus dem Regal"},
        {"C:\\LEER;;C:\\REGAL", "C:\\HILFE", "buch.inf", "Aus dem Regal"},
        {nullptr, "C:\\HILFE", "BUCH.INF", "Aus der Hilfe"},
        {"C:\\REGAL", "C:\\HILFE", "NurHilfe.inf", "Nur in der Hilfe"},
        {"C:\\REGAL", "C:\\HILFE", "HIER.INF", "Im aktuellen Verzeichnis"},
        {"C:\\REGAL", nullptr, "C:\\HILFE\\BUCH.INF", "Aus der Hilfe"},  // a path is taken as it is
        {nullptr, nullptr, "REGAL\\BUCH.INF", "Aus dem Regal"},        // against the current directory
    };
    // The second case puts a folder that was never made and an empty entry before REGAL; both have
    // to be passed over.
    for (const auto& c : cases) {
        // The environment belongs to the process and outlives a case, so both variables are set or
        // cleared each time.
        c.bookshelf ? setenv("BOOKSHELF", c.bookshelf, 1) : unsetenv("BOOKSHELF");
        c.help ? setenv("HELP", c.help, 1) : unsetenv("HELP");
        std::string title;
        driver.WaitWindow(view::kFrameId).Do([&] { title = Title(); }).Key(VK_ESC);
        EXPECT_EQ(View({c.name}), 0) << c.name;
        EXPECT_EQ(title, c.title) << c.name;
    }
}

TEST_F(ViewTest, ADocumentThatCannotBeShownIsToldAndEndsWithOne) {
    // The second "@panel 1" is the fifth line of the file, which is the line the message must
    // name.
    kvtest::WriteHostFile(machine.Host('C', "REGAL/DOPPELT.INF"),
                          "@help-library 1\n@library X\n@panel 1\n@title A\n@panel 1\n@title B\n");
    kvtest::WriteHostFile(machine.Host('C', "REGAL/NEU.INF"), "@help-library 2\n@library X\n");
    // The length is given because the text contains a zero byte; without it the string would end
    // after the line feed and be a valid text.
    kvtest::WriteHostFile(machine.Host('C', "REGAL/BINAER.DAT"), std::string("Text\n\0\x01\x02", 8));
    // One byte above the limit, the smallest file that must be refused for its size.
    kvtest::WriteHostFile(machine.Host('C', "REGAL/GROSS.TXT"), std::string(kv::book::kMaxDocumentBytes + 1, 'x'));
    kvtest::WriteHostFile(machine.Host('C', "HILFE/BUCH.INF"), "@help-library 1\n@library Hilfe\n@panel 1\n@title T\n");
    setenv("HELP", "C:\\HILFE", 1);
    const std::string cannot = "Das Dokument \"";
    const std::string nowhere =
        "\n\nEs steht weder im aktuellen Verzeichnis noch in einem Verzeichnis von BOOKSHELF oder HELP.";
    // The path has 9 + 80 = 89 characters. The message shows the first 57 and three dots, 60 in
    // all.
    const std::string longName = "C:\\REGAL\\" + std::string(80, 'L');
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{},
         "Aufruf: VIEW Dokument [Thema]\n\nVIEW zeigt ein Buch oder eine Textdatei an. Ein Name ohne Pfad wird im "
         "aktuellen Verzeichnis und in den Verzeichnissen von BOOKSHELF und HELP gesucht."},
        {{"FEHLT.INF"}, cannot + "FEHLT.INF\" kann nicht geöffnet werden." + nowhere},
        {{"C:\\REGAL\\FEHLT.INF"}, cannot + "C:\\REGAL\\FEHLT.INF\" kann nicht geöffnet werden.\n\nDie Datei ist nicht vorhanden."},
        {{"C:\\REGAL"}, cannot + "C:\\REGAL\" kann nicht geöffnet werden.\n\nDie Datei ist nicht vorhanden."},
        {{"REGAL"}, cannot + "REGAL\" kann nicht geöffnet werden." + nowhere},  // a folder is no document
        {{"C:\\REGAL\\DOPPELT.INF"},
         cannot + "C:\\REGAL\\DOPPELT.INF\" kann nicht geöffnet werden.\n\nDas Buch ist beschädigt (Zeile 5)."},
        {{"C:\\REGAL\\NEU.INF"}, cannot + "C:\\REGAL\\NEU.INF\" kann nicht geöffnet werden.\n\nDas Buch ist beschädigt (Zeile 1)."},
        {{"C:\\REGAL\\BINAER.DAT"},
         cannot + "C:\\REGAL\\BINAER.DAT\" kann nicht geöffnet werden.\n\nDie Datei ist weder ein Buch noch eine Textdatei."},
        {{"C:\\REGAL\\GROSS.TXT"}, cannot + "C:\\REGAL\\GROSS.TXT\" kann nicht geöffnet werden.\n\nDie Datei ist größer als 4 MB."},
        {{longName}, cannot + longName.substr(0, 57) + "...\" kann nicht geöffnet werden.\n\nDie Datei ist nicht vorhanden."},
    };
    for (const auto& c : cases) {
        // Starts as true, so the check below also fails if the step that looks for the frame never
        // ran.
        bool framed = true;
        driver.Do([&] { framed = driver.FindWindow(view::kFrameId) != nullptr; }).AnswerMessageBox(MBID_OK);
        // The driver keeps its records from case to case, so a new message shows as one more than
        // before.
        std::size_t boxes = driver.MessageBoxes().size();
        EXPECT_EQ(View(c.args), 1) << c.text;
        ASSERT_EQ(driver.MessageBoxes().size(), boxes + 1) << c.text;
        const kv::pmtest::MessageBoxRecord box = driver.MessageBoxes().back();
        EXPECT_EQ(kv::Cp850ToUtf8(box.text), c.text);
        EXPECT_EQ(box.caption, "VIEW");
        // The style may carry other flags, such as the buttons, so only the bits of MB_ERROR are
        // compared.
        EXPECT_EQ(box.style & MB_ERROR, static_cast<ULONG>(MB_ERROR)) << c.text;
        EXPECT_FALSE(framed) << c.text;
    }
}

TEST_F(ViewTest, EscF3AndAltF4Close) {
    struct Case {
        const char* name;
        std::vector<std::pair<USHORT, USHORT>> keys;
    } cases[] = {
        {"Esc", {{VK_ESC, 0}}},
        {"F3", {{VK_F3, 0}}},
        {"Alt+F4", {{VK_F4, KC_ALT}}},
        {"F3 in the contents", {{VK_F2, 0}, {VK_F3, 0}}},
        {"Esc in the contents, then Esc", {{VK_F2, 0}, {VK_ESC, 0}, {VK_ESC, 0}}},
    };
    // ScriptDone catches a viewer that closes too early: if Esc in the contents ended the program,
    // the second Esc would be left over in the script.
    for (const auto& c : cases) {
        driver.WaitWindow(view::kFrameId);
        for (const auto& [vkey, shift] : c.keys) driver.Key(vkey, shift);
        EXPECT_EQ(View({"TEST.INF"}), 0) << c.name;
        EXPECT_TRUE(driver.ScriptDone()) << c.name;
        EXPECT_TRUE(driver.Errors().empty()) << c.name;
    }
}

TEST_F(ViewTest, AsAProgramOnAScriptOfInput) {
    struct Case {
        std::vector<std::string> args;
        std::string script;
        int status;
        std::string box;  // the message box the log tells of; empty: none
    } cases[] = {
        {{"KORVID.INF", "Kartenleser"}, "wait " + std::to_string(view::kFrameId) + "\nkey F2\nkey ESC\nkey F3\n", 0, ""},
        {{"FEHLT.INF"}, "answer ok\n", 1,
         "message box 0 \"VIEW\": \"Das Dokument \"FEHLT.INF\" kann nicht geöffnet werden."},
    };
    // This test starts a process and never calls View, so the snapshot has to be taken by hand.
    Keep();
    // Script and log are kept outside the folder of drive C, so they do not count as changes to
    // it.
    std::string scriptFile = machine.Root() + "/view.script", logFile = machine.Root() + "/view.log";
    for (const auto& c : cases) {
        kvtest::WriteHostFile(scriptFile, c.script);
        // Set only around the run: the child process inherits the variables, and they are gone
        // before the next case.
        setenv("OS2_PM_SCRIPT", scriptFile.c_str(), 1);
        setenv("OS2_PM_SCRIPT_LOG", logFile.c_str(), 1);
        kvtest::Result result = kvtest::Run("view", c.args);
        unsetenv("OS2_PM_SCRIPT");
        unsetenv("OS2_PM_SCRIPT_LOG");
        std::string log = kvtest::ReadHostFile(logFile);
        EXPECT_EQ(result.status, c.status) << log << result.err;
        // A finished script shows that all the steps were played; the exit code alone would not
        // tell.
        EXPECT_NE(log.find("script done"), std::string::npos) << log;
        EXPECT_EQ(log.find("error:"), std::string::npos) << log;
        if (c.box.empty())
            EXPECT_EQ(log.find("message box"), std::string::npos) << log;
        else
            EXPECT_NE(log.find(c.box), std::string::npos) << log;
    }
}

}  // namespace
