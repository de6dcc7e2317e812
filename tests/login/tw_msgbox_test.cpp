// The message box, word wrap and the repaint after a box is closed.
#include <string>

#include "TwInternal.h"
#include "kv/cp850.h"
#include "twtest.h"

using namespace kv::literals;

namespace twtest {
namespace {

constexpr auto kThirty = "Benutzer nicht gefunden! Bitte"_cp850;  // 30 characters
constexpr auto kTitle = "Fehler"_cp850;

// The dialog fills the screen of 80 by 25. "Mitte" lies where a message box appears, while the
// field and "links unten" lie outside it, which the repaint test uses to tell covered windows from
// uncovered ones.
const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 10, "Anmeldung", 0, 0, 80, 25, 0},
    {TWC_ENTRY, 11, "", 15, 2, 20, 1, 0},
    {TWC_STATIC, -1, "links unten", 2, 22, 11, 1, 0},
    {TWC_STATIC, 19, "Mitte", 30, 13, 20, 1, 0},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

class TwMsgBox : public TwTest {
protected:
    void SetUp() override {
        TwTest::SetUp();
        hwndDlg_ = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
        ASSERT_NE(hwndDlg_, 0u);
        // The focus is put on the field so that a test can check that it returns there after the
        // box.
        TwSetFocus(TwWindowFromID(hwndDlg_, 11));
    }
    void Show(const char* text, const char* title, BOOL fNoButton = FALSE) {
        // The box runs its own message loop until it is dismissed, so it is started through
        // RunModal and its answer is collected by JoinModal. The lambda copies the pointers and
        // not the characters: text and title must stay valid until JoinModal.
        RunModal([=, this] { return TwMessageBox(HWND_SCREEN, hwndDlg_, text, title, 0xFFFF, fNoButton); });
        Sync(hwndDlg_);
    }
    TWHWND hwndDlg_ = 0;
};

TEST_F(TwMsgBox, ThirtyCharactersGiveABoxFortyTwoWideAndFourHighAtColumnTwenty) {
    ASSERT_EQ(kThirty.size(), 30u);
    Show(kThirty, kTitle);
    // The row is read one column wider than the box on both sides, to show where it begins and
    // ends. Of the 40 columns between the corners the title takes 8 with its brackets, which
    // leaves 16 on each side.
    EXPECT_EQ(Row(12, 19, 44), " ┌────────────────┤Fehler├────────────────┐ ");
    EXPECT_EQ(Row(13, 20, 42), "│Benutzer nicht gefunden! Bitte          │");
    EXPECT_EQ(Row(14, 20, 42), "│ <OK> " + std::string(34, ' ') + "│");
    EXPECT_EQ(Row(15, 20, 42), "└────────────────────────────────────────┘");
    EXPECT_EQ(Row(11, 20, 42), std::string(42, ' ')) << "nothing above the box";
    // Attr takes the column first and the row second, the reverse of Row. Columns 20 and 61 are
    // the two corners of the box's top line.
    EXPECT_EQ(Attr(20, 12), 0x2E);
    EXPECT_EQ(Attr(61, 12), 0x2E);
    EXPECT_EQ(Attr(21, 13), 0x1E);
    // The button covers six cells, columns 21 to 26: a blank, "<OK>" and a blank. The "O" is
    // therefore in column 23, where the cursor is expected below.
    for (int x = 21; x < 27; x++) EXPECT_EQ(Attr(x, 14), 0x70) << x;
    EXPECT_EQ(Attr(27, 14), 0x1E);
    EXPECT_EQ(Attr(62, 14), 0x1E) << "the screen beneath";
    con::Cursor cur = con::QueryCursor();
    EXPECT_FALSE(cur.Hidden());
    EXPECT_EQ(cur.row, 14);
    EXPECT_EQ(cur.column, 23) << "on the O";
    EXPECT_EQ(cur.yStart, static_cast<USHORT>(-90));
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
}

TEST_F(TwMsgBox, EscapeGivesTwo) {
    Show("Abbrechen?", nullptr);
    EXPECT_EQ(Row(12, 20, 42), "┌────────────────────────────────────────┐") << "no title";
    Press(kEsc);
    EXPECT_EQ(JoinModal(), 2u);
}

TEST_F(TwMsgBox, WithoutButtonOnlyEscapeEndsIt) {
    Show("Bitte warten", "", TRUE);
    EXPECT_EQ(Row(14, 20, 42), "│" + std::string(40, ' ') + "│") << "the button's row stays empty";
    EXPECT_EQ(Row(15, 20, 1), "└");
    Press(kEnter);
    // Waits until the Enter has been handled. Otherwise the check below could look at the box
    // before the key had any chance to close it.
    Sync(hwndDlg_);
    EXPECT_EQ(Row(13, 21, 12), "Bitte warten") << "Enter without a default button does nothing";
    Press(kEsc);
    EXPECT_EQ(JoinModal(), 2u);
}

TEST_F(TwMsgBox, ClosingRepaintsOnlyTheWindowsThatLayUnderIt) {
    // The whole screen and the cursor are saved before the box appears, to be compared cell by
    // cell after it has gone.
    auto before = Cells();
    con::Cursor cursorBefore = con::QueryCursor();
    Show(kThirty, kTitle);
    // The text starts in column 21 and "Benutzer " is 9 characters long, so "nicht" begins in
    // column 30, exactly where "Mitte" stood.
    EXPECT_EQ(Row(13, 30, 5), "nicht") << "the box covers \"Mitte\"";
    // Forgets what was written up to now, including the box itself, so that Written below reports
    // only what closing the box wrote.
    con::ResetWritten();
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
    auto after = Cells();
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i].ch, before[i].ch) << "cell " << i % 80 << "," << i / 80;
        EXPECT_EQ(after[i].attr, before[i].attr) << "cell " << i % 80 << "," << i / 80;
    }
    // Equal cells alone would also result from repainting everything. Written, which takes the
    // column first, shows which cells were really sent again.
    EXPECT_TRUE(con::Written(30, 13)) << "\"Mitte\" lay under the box";
    EXPECT_TRUE(con::Written(25, 14)) << "the frame lay under the box";
    EXPECT_FALSE(con::Written(2, 22)) << "\"links unten\" did not";
    EXPECT_FALSE(con::Written(15, 2)) << "the field did not";
    con::Cursor cur = con::QueryCursor();
    EXPECT_EQ(cur.row, cursorBefore.row);
    EXPECT_EQ(cur.column, cursorBefore.column);
    EXPECT_EQ(TwQueryFocus(), TwWindowFromID(hwndDlg_, 11)) << "the focus is back";
}

TEST_F(TwMsgBox, LongTextsAreWrappedToHalfTheScreen) {
    auto text = "Die Shell, die in der PMSHELL-Anweisung angegeben ist, konnte nicht gefunden werden"_cp850;
    Show(text, kTitle);
    // 3 lines: the box is 6 rows high at row (25 - 3) / 2 = 11.
    EXPECT_EQ(Row(12, 21, 40), "Die Shell, die in der PMSHELL-Anweisung ");
    // The lines hold at most 40 columns, half of 80. This one has 36 characters, and " werden"
    // would bring it to 43, so the word moves to the next line.
    EXPECT_EQ(Row(13, 21, 40), "angegeben ist, konnte nicht gefunden    ");
    EXPECT_EQ(Row(14, 21, 40), "werden                                  ");
    EXPECT_EQ(Row(15, 22, 4), "<OK>");
    EXPECT_EQ(Row(16, 20, 1), "└");
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
}

struct WrapCase {
    const char* name;
    const char* text;
    ULONG width;
    // The expected pieces of the text, as the wrap reports them: a tab stays a tab, while line
    // breaks and the one blank skipped at a break belong to no line.
    std::vector<std::string> lines;
};

TEST(TwWrap, LinesTakeWholeWordsAndCutOnlyAFirstWordThatIsTooLong) {
    const WrapCase cases[] = {
        {"fits", "ab cd", 10, {"ab cd"}},
        {"word ends at the width", "abcd efgh", 9, {"abcd efgh"}},
        {"next word passes the width", "abcd efgh", 8, {"abcd", "efgh"}},
        {"the one blank at the break is skipped", "ab  cd", 3, {"ab", " cd"}},
        {"first word too long is cut", "abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
        {"a tab counts to the next multiple of 8", "ab\tcd", 10, {"ab\tcd"}},
        {"a tab can push the next word out", "ab\tcdef", 10, {"ab", "cdef"}},
        {"a line break ends the line", "ab\r\ncd", 20, {"ab", "cd"}},
        {"empty", "", 10, {}},
    };
    for (const auto& c : cases) {
        ULONG starts[16], lengths[16];
        // The text itself is not changed: each line comes back as an offset into it and a length.
        // The 16 is the room in both arrays. In the tab cases "ab" ends at 2 and the tab leads to
        // 8, so "cd" just fits into 10, while "cdef" would need 12 and moves down.
        ULONG n = TwWrapText(c.text, c.width, 16, starts, lengths);
        std::vector<std::string> got;
        for (ULONG i = 0; i < n; i++) got.emplace_back(c.text + starts[i], lengths[i]);
        EXPECT_EQ(got, c.lines) << c.name;
    }
    // Null arrays are allowed when only the number of lines is wanted. At width 1 the text would
    // need six lines, but the count ends at the maximum of 3.
    EXPECT_EQ(TwWrapText("a b c d e f", 1, 3, nullptr, nullptr), 3u) << "stops at the maximum";
}

}  // namespace
}  // namespace twtest
