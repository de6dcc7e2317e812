/*
 * Checks the Vio calls against the headless screen, whose cells are read back with Text and Attrs,
 * and against a pipe in place of a terminal, whose received bytes are examined. Vio calls change a
 * picture in memory; Flush, a key read or SendOutput sends the differences. The terminal tests
 * therefore draw, flush and then look at the bytes, either all of them or, through Sent, those
 * since the last look. The console is shared state, so a test first selects its back end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>

#include "kv/console.h"
#include "kv/cp850.h"
#include "kvtest/terminal.h"
#include "os2.h"

using namespace kv::literals;
namespace con = kv::console;

namespace {

class VioTest : public ::testing::Test {
protected:
    // The tests count on a blank screen and a beep count of zero, which going headless gives them
    // anew.
    void SetUp() override { con::UseHeadless(); }
};

TEST_F(VioTest, ModeIsEightyByTwentyFive) {
    VIOMODEINFO mi{};
    mi.cb = sizeof mi;
    ASSERT_EQ(VioGetMode(&mi, 0), NO_ERROR);
    EXPECT_EQ(mi.col, 80);
    EXPECT_EQ(mi.row, 25);
    EXPECT_EQ(mi.color, 4);
    mi.cb = 2;
    EXPECT_EQ(VioGetMode(&mi, 0), ERROR_VIO_INVALID_LENGTH);
}

struct WriteCase {
    const char* name;
    int row, column;
    std::string expectRow;        // the row after the write, from column 0
    unsigned char expectAttr;     // attribute of the first written cell
};

TEST_F(VioTest, WritesKeepOrSetAttributesAsTheirKindSays) {
    BYTE fill[2] = {'.', 0x1E};
    VioWrtNCell(fill, 10, 0, 0, 0);
    EXPECT_EQ(con::Text(0, 0, 10), "..........");
    EXPECT_EQ(con::Attrs(0, 0, 1)[0], 0x1E);

    char abc[] = "abc";
    VioWrtCharStr(abc, 3, 0, 2, 0);  // keeps 0x1E
    EXPECT_EQ(con::Text(0, 0, 10), "..abc.....");
    EXPECT_EQ(con::Attrs(0, 2, 3), (std::vector<unsigned char>{0x1E, 0x1E, 0x1E}));

    BYTE attr = 0x70;
    // Two of the three characters go to columns 6 and 7 with 0x70; column 5 keeps 0x1E.
    VioWrtCharStrAtt(abc, 2, 0, 6, &attr, 0);
    EXPECT_EQ(con::Text(0, 0, 10), "..abc.ab..");
    EXPECT_EQ(con::Attrs(0, 5, 3), (std::vector<unsigned char>{0x1E, 0x70, 0x70}));

    char star = '*';
    VioWrtNChar(&star, 2, 0, 8, 0);  // keeps the attributes
    EXPECT_EQ(con::Text(0, 0, 10), "..abc.ab**");
    EXPECT_EQ(con::Attrs(0, 8, 2), (std::vector<unsigned char>{0x1E, 0x1E}));
}

TEST_F(VioTest, RunsWrapIntoTheNextRowAndStopAtTheEnd) {
    char text[] = "wxyz";
    // Columns 78 and 79 take "wx", and "yz" goes on at column 0 of row 1.
    VioWrtCharStr(text, 4, 0, 78, 0);
    EXPECT_EQ(con::Text(0, 78), "wx");
    EXPECT_EQ(con::Text(1, 0, 2), "yz");
    BYTE cell[2] = {'#', 0x2E};
    // From column 77 of the last row three cells are left, so 497 of the 500 are dropped.
    VioWrtNCell(cell, 500, 24, 77, 0);
    EXPECT_EQ(con::Text(24, 77), "###");
    EXPECT_EQ(con::Text(0, 0, 1), " ");  // nothing came round to the top
}

TEST_F(VioTest, CodePage850CharactersArriveUnchanged) {
    // The literal is one byte a character in code page 850, so the nine characters are nine cells
    // although UTF-8 needs more bytes.
    auto text = "┌─Grüße─┐"_cp850;
    VioWrtCharStr(const_cast<PCH>(text.c_str()), static_cast<USHORT>(text.size()), 3, 0, 0);
    EXPECT_EQ(con::Text(3, 0, static_cast<int>(text.size())), text.view());
    EXPECT_EQ(con::TextUtf8(3, 0, 9), "┌─Grüße─┐");
}

TEST_F(VioTest, ScrollUpMovesRowsAndFillsTheFreedOnes) {
    char a[] = "a", b[] = "b", c[] = "c";
    VioWrtCharStr(a, 1, 0, 0, 0);
    VioWrtCharStr(b, 1, 1, 0, 0);
    VioWrtCharStr(c, 1, 2, 0, 0);
    BYTE blank[2] = {' ', 0x1E};
    ASSERT_EQ(VioScrollUp(0, 0, 2, 79, 1, blank, 0), NO_ERROR);
    EXPECT_EQ(con::Text(0, 0, 1), "b");
    EXPECT_EQ(con::Text(1, 0, 1), "c");
    EXPECT_EQ(con::Text(2, 0, 1), " ");
    EXPECT_EQ(con::Attrs(2, 0, 1)[0], 0x1E);
    BYTE black[2] = {' ', 0x00};
    // 0xFFFF for the bottom row, right column and line count is cut to the screen, so this clears
    // all of it.
    ASSERT_EQ(VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, black, 0), NO_ERROR);
    for (int row : {0, 12, 24}) EXPECT_EQ(con::Attrs(row, 79, 1)[0], 0x00);
    EXPECT_EQ(con::Text(0, 0, 1), " ");
}

TEST_F(VioTest, CursorShapeAndPositionAreKept) {
    // Negative values travel as unsigned words, -90 as 65446, and must come back bit for bit. The
    // attribute 65535 hides the cursor.
    VIOCURSORINFO ci{static_cast<USHORT>(-90), static_cast<USHORT>(-100), 1, static_cast<USHORT>(-1)};
    ASSERT_EQ(VioSetCurType(&ci, 0), NO_ERROR);
    ASSERT_EQ(VioSetCurPos(24, 79, 0), NO_ERROR);
    VIOCURSORINFO back{};
    ASSERT_EQ(VioGetCurType(&back, 0), NO_ERROR);
    EXPECT_EQ(std::memcmp(&back, &ci, sizeof ci), 0);
    con::Cursor cur = con::QueryCursor();
    EXPECT_TRUE(cur.Hidden());
    EXPECT_EQ(cur.row, 24);
    EXPECT_EQ(cur.column, 79);
}

TEST_F(VioTest, BadArgumentsHaveTheirOwnCodes) {
    char ch = 'x';
    BYTE cell[2] = {'x', 7};
    // The calls run while the table is built, in its order; the loop below just compares. Rows end
    // at 24 and columns at 79, so 25 and 80 are the first values refused.
    struct Case {
        const char* name;
        APIRET16 got;
        APIRET16 expected;
    } cases[] = {
        {"handle", VioWrtCharStr(&ch, 1, 0, 0, 5), ERROR_VIO_INVALID_HANDLE},
        {"null text", VioWrtCharStr(nullptr, 1, 0, 0, 0), ERROR_VIO_PTR},
        {"null attribute", VioWrtCharStrAtt(&ch, 1, 0, 0, nullptr, 0), ERROR_VIO_PTR},
        {"row", VioWrtNCell(cell, 1, 25, 0, 0), ERROR_VIO_ROW},
        {"column", VioWrtNChar(&ch, 1, 0, 80, 0), ERROR_VIO_COL},
        {"cursor row", VioSetCurPos(25, 0, 0), ERROR_VIO_ROW},
        {"null cursor", VioGetCurType(nullptr, 0), ERROR_VIO_PTR},
        {"scroll row", VioScrollUp(25, 0, 0xFFFF, 0xFFFF, 1, cell, 0), ERROR_VIO_ROW},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // No refused call may have left its 'x' on the screen.
    EXPECT_EQ(con::Text(0, 0, 1), " ");
}

TEST_F(VioTest, WrittenCellsAreRecordedEvenWhenUnchanged) {
    char text[] = "  ";
    con::ResetWritten();
    VioWrtCharStr(text, 2, 5, 10, 0);  // blanks over blanks
    EXPECT_TRUE(con::Written(10, 5));
    EXPECT_TRUE(con::Written(11, 5));
    EXPECT_FALSE(con::Written(12, 5));
    con::ResetWritten();
    EXPECT_FALSE(con::Written(10, 5));
}

TEST_F(VioTest, BeepsAreCountedAndBadFrequenciesRefused) {
    EXPECT_EQ(DosBeep(1500, 100), NO_ERROR);
    // A refused beep is not counted, so the count stays at 1.
    EXPECT_EQ(DosBeep(10, 100), 395u);
    EXPECT_EQ(con::BeepCount(), 1u);
}

}  // namespace

namespace {

// The terminal back end writing into a file, as an xterm of a given size.
std::string TerminalOutput(const char* lines, void (*draw)()) {
    kvtest::PipeTerminal terminal(lines);
    EXPECT_TRUE(terminal.Started());
    draw();
    con::Flush();
    // Read before UseHeadless ends the terminal back end: what is sent at the switch may add to
    // the output, hence the >= below.
    std::uint64_t sent = con::BytesSent();
    con::UseHeadless();
    std::string bytes = terminal.Output();
    EXPECT_GE(bytes.size(), sent);
    EXPECT_GT(sent, 0u);
    return bytes;
}

void DrawFrameText() {
    auto text = "┌─Grüße─┐"_cp850;
    BYTE attr = 0x1E;
    VioWrtCharStrAtt(const_cast<PCH>(text.c_str()), static_cast<USHORT>(text.size()), 2, 10, &attr, 0);
}

TEST(VioTerminal, CodePage850IsSentAsUnicode) {
    std::string out = TerminalOutput("25", DrawFrameText);
    EXPECT_NE(out.find("Grüße"), std::string::npos);
    EXPECT_NE(out.find("┌─"), std::string::npos);
    EXPECT_EQ(out.find("zu klein"), std::string::npos);
}

void DrawReleaseReclaim() {
    DrawFrameText();
    // Sent now, so that the first "Grüße" in the output stands before the handover.
    con::Flush();
    con::ReleaseTerminal();
    // Taken after the release, so bytes sent by the release itself do not count.
    std::uint64_t released = con::BytesSent();
    BYTE attr = 0x1E;
    char later[] = "Danach";
    VioWrtCharStrAtt(later, 6, 4, 10, &attr, 0);  // drawn while a child program has the terminal
    con::Flush();
    EXPECT_EQ(con::BytesSent(), released) << "nothing is sent while a child has the terminal";
    con::ReclaimTerminal();
}

TEST(VioTerminal, AfterAHandoverTheWholePictureIsSentAgain) {
    std::string out = TerminalOutput("25", DrawReleaseReclaim);
    size_t first = out.find("Grüße");
    ASSERT_NE(first, std::string::npos);
    // The search starts one byte on so that it does not find the first copy again.
    size_t again = out.find("Grüße", first + 1);
    EXPECT_NE(again, std::string::npos) << "sent again after the terminal came back";
    size_t later = out.find("Danach");
    ASSERT_NE(later, std::string::npos);
    EXPECT_GT(later, first) << "nothing was sent while the terminal was handed over";
}

TEST(VioTerminal, ASmallerTerminalGetsAMessageInsteadOfThePicture) {
    std::string out = TerminalOutput("24", DrawFrameText);
    EXPECT_NE(out.find("Das Terminal ist zu klein"), std::string::npos);
    EXPECT_EQ(out.find("Grüße"), std::string::npos);
}

}  // namespace

namespace {

TEST(VioTerminal, OnlyWhatDiffersIsSentAgain) {
    kvtest::PipeTerminal terminal;
    ASSERT_TRUE(terminal.Started());
    char text[] = "abc ";
    BYTE attr = 0x70;
    VioWrtCharStrAtt(text, 4, 5, 10, &attr, 0);
    // The text fills columns 10 to 13, and the cursor is left on its last blank, where the second
    // step writes.
    VioSetCurPos(5, 13, 0);
    con::Flush();
    std::uint64_t before = con::BytesSent();
    struct Step {
        const char* name;
        void (*change)();
        std::uint64_t bytes;
    } steps[] = {
        {"the same cells again", [] {
             char same[] = "abc ";
             BYTE a = 0x70;
             VioWrtCharStrAtt(same, 4, 5, 10, &a, 0);
         }, 0},
        {"one character where the cursor is, same colours", [] {
             // VioWrtNChar keeps the colours, the terminal's cursor is at column 13 already, and
             // printing the d moves it to 14: one byte in all.
             char d = 'd';
             VioWrtNChar(&d, 1, 5, 13, 0);
             VioSetCurPos(5, 14, 0);
         }, 1},
        {"nothing", [] {}, 0},
    };
    for (const auto& s : steps) {
        s.change();
        con::Flush();
        EXPECT_EQ(con::BytesSent() - before, s.bytes) << s.name;
        before = con::BytesSent();
    }
}

}  // namespace

namespace {

// The text ends at its first zero byte and is written as code page 850, so callers pass plain
// ASCII.
void WriteAttr(const char* text, int row, int column, BYTE attr) {
    VioWrtCharStrAtt(const_cast<PCH>(text), static_cast<USHORT>(std::strlen(text)), static_cast<USHORT>(row),
                     static_cast<USHORT>(column), &attr, 0);
}

// What the terminal sent since the last call.
class Sent {
public:
    // Starts at the end of what has come so far, so the start-up bytes and earlier pictures are
    // left out. The terminal is held by reference and must outlive this object.
    explicit Sent(kvtest::PipeTerminal& terminal) : terminal_(terminal), seen_(terminal.Output().size()) {}
    std::string Next() {
        std::string all = terminal_.Output();
        // Output returns all bytes since the start; the part behind seen_ is new.
        std::string next = all.substr(seen_);
        seen_ = all.size();
        return next;
    }

private:
    kvtest::PipeTerminal& terminal_;
    size_t seen_;
};

// From where the terminal's cursor is to the next changed cell the shortest
// way: a Backspace in an entry field costs the blank and one byte back
// before and after it, not two cursor addresses.
TEST(VioTerminal, TheCursorTakesTheShortestWayToTheNextChange) {
    kvtest::PipeTerminal terminal;
    ASSERT_TRUE(terminal.Started());
    WriteAttr("abc ", 5, 10, 0x70);
    VioSetCurPos(5, 13, 0);
    con::Flush();
    Sent sent(terminal);
    // The steps build on each other: the cursor position that one leaves is where the next starts.
    struct Step {
        const char* name;
        void (*change)();
        const char* bytes;
    } steps[] = {
        {"a character where the cursor is", [] {
             WriteAttr("d", 5, 13, 0x70);
             VioSetCurPos(5, 14, 0);
         }, "d"},
        {"Backspace: the cell before the cursor blanked, the cursor back on it", [] {
             // From column 14 one backspace goes to 13, the blank moves on to 14, and the second
             // backspace returns to 13.
             WriteAttr(" ", 5, 13, 0x70);
             VioSetCurPos(5, 13, 0);
         }, "\b \b"},
        {"a cell three to the right over cells of other colours", [] {
             // The cursor goes from 13 to 16. Columns 14 and 15 do not have 0x70, so they cannot
             // be sent again without changing colours.
             WriteAttr("x", 5, 16, 0x70);
             VioSetCurPos(5, 17, 0);
         }, "\x1b[3Cx"},
        {"the start of the next row", [] {
             WriteAttr("y", 6, 0, 0x70);
             VioSetCurPos(6, 1, 0);
         }, "\r\ny"},
        {"two rows down, then back to the start of the row", [] {
             // From row 6 the carriage return and two line feeds reach row 8, column 0; after four
             // characters a single carriage return goes back.
             WriteAttr("pqrs", 8, 0, 0x70);
             VioSetCurPos(8, 0, 0);
         }, "\r\n\npqrs\r"},
        {"over cells of the same colours: they are sent again", [] {
             // Sending p, q and r again costs 3 bytes, the move by three columns 4.
             WriteAttr("S", 8, 3, 0x70);
             VioSetCurPos(8, 4, 0);
         }, "pqrS"},
    };
    for (const auto& s : steps) {
        s.change();
        con::Flush();
        EXPECT_EQ(sent.Next(), s.bytes) << s.name;
    }
}

// The screen of a login program: blue blanks everywhere, one text.
void DrawBlueScreen() {
    BYTE abCell[2] = {' ', 0x1E};
    // Scrolling by more rows than there are fills the screen with the blue blank; the text then
    // replaces five cells.
    VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, abCell, 0);
    WriteAttr("Hallo", 3, 3, 0x1E);
}

// Sent whole (the first picture, the picture after a child program), a
// picture is cleared in the colours of its commonest blank where the
// terminal erases in the current colours (bce); elsewhere every cell goes.
TEST(VioTerminal, APictureSentWholeIsClearedInItsCommonestBlankWhereTheTerminalErasesInColour) {
    struct Case {
        const char* term;
        bool erasesInColour;
    } cases[] = {{"xterm-256color", true}, {"tmux-256color", false}};
    for (const auto& c : cases) {
        kvtest::PipeTerminal terminal("25", c.term);
        ASSERT_TRUE(terminal.Started()) << c.term;
        Sent sent(terminal);
        DrawBlueScreen();
        con::Flush();
        std::string out = sent.Next();
        EXPECT_NE(out.find("Hallo"), std::string::npos) << c.term;
        if (c.erasesInColour) {
            // The colour has to be set before the clear, which fills the screen with the current
            // background.
            EXPECT_NE(out.find("\x1b[44m\x1b[H\x1b[2J"), std::string::npos) << c.term << ": cleared in blue";
            EXPECT_LT(out.size(), 60u) << c.term << ": only the text and the cursor after the clear";
        } else {
            EXPECT_EQ(out.find("\x1b[H\x1b[J"), std::string::npos) << c.term << ": its clear would be in its own colours";
            // 80 by 25 is 2000 cells, at least one byte each.
            EXPECT_GE(out.size(), 2000u) << c.term << ": every cell";
        }
    }
}

// The terminal's start sends its set-up only; the picture goes when the
// program has drawn it (no screen of blanks before the first picture).
TEST(VioTerminal, NothingOfThePictureIsSentBeforeTheProgramDrawsIt) {
    kvtest::PipeTerminal terminal;
    ASSERT_TRUE(terminal.Started());
    EXPECT_LT(terminal.Output().size(), 100u) << "no screen of blanks at the start";
    Sent sent(terminal);
    DrawBlueScreen();
    con::Flush();
    EXPECT_LT(sent.Next().size(), 60u) << "one picture";
}

// Handed to a child program, a terminal with a screen of its own for the
// program (smcup/rmcup) gets nothing more of the picture, which goes away
// with that screen; taken back, it gets the picture when the program has
// drawn it again, not the old one first.
TEST(VioTerminal, AroundAChildProgramOnlyTheRepaintedPictureIsSent) {
    kvtest::PipeTerminal terminal("25", "tmux-256color");
    ASSERT_TRUE(terminal.Started());
    DrawBlueScreen();
    con::Flush();
    Sent sent(terminal);
    BYTE abCell[2] = {' ', 0x00};
    VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, abCell, 0);  // cleared for the child
    // The black picture has not been flushed, so the release has to decide by itself not to send
    // it.
    con::ReleaseTerminal();
    EXPECT_LT(sent.Next().size(), 60u) << "the cleared screen is not sent before the child";
    con::ReclaimTerminal();
    EXPECT_LT(sent.Next().size(), 60u) << "the cleared screen is not sent after the child";
    DrawBlueScreen();
    con::Flush();
    std::string out = sent.Next();
    EXPECT_NE(out.find("Hallo"), std::string::npos);
    // This terminal does not erase in colour, so one picture takes about 2000 bytes for its cells;
    // a second one would go past 2300.
    EXPECT_LT(out.size(), 2300u) << "the repainted picture once";
}

// A picture being drawn (held) is not sent by a key read without waiting;
// sending it ends the hold. A read that waits sends it first.
TEST(VioTerminal, AHeldPictureGoesOutWhenItIsSent) {
    kvtest::PipeTerminal terminal;
    ASSERT_TRUE(terminal.Started());
    Sent sent(terminal);
    con::HoldOutput();
    DrawBlueScreen();
    KBDKEYINFO key{};
    ASSERT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(sent.Next(), "") << "held";
    con::SendOutput();
    EXPECT_NE(sent.Next().find("Hallo"), std::string::npos) << "sent";
    WriteAttr("Welt", 4, 3, 0x1E);
    ASSERT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_NE(sent.Next().find("Welt"), std::string::npos) << "not held any more: a key read sends it";
    con::HoldOutput();
    WriteAttr("Tag", 5, 3, 0x1E);
    // The key is put in the pipe first, otherwise the waiting read would block the test.
    ASSERT_EQ(write(terminal.KeyboardFd(), "q", 1), 1);
    ASSERT_EQ(KbdCharIn(&key, IO_WAIT, 0), NO_ERROR);
    EXPECT_NE(sent.Next().find("Tag"), std::string::npos) << "a program that waits for a key shows its picture";
    // Ends the second hold, so that none is left over for the next test.
    con::SendOutput();
}

}  // namespace
