// Entry fields: typing, insert and overwrite, scrolling, limits, keys.
#include <string>

#include "TwInternal.h"
#include "twtest.h"

namespace twtest {
namespace {

// Each row gives kind, id, text, column, row, width, height and style. The fields differ in what
// the tests need: 31 scrolls, 32 is four columns wide and does not scroll, 33 hides its text and
// 34 refuses changes. The row with id 0 closes the table.
const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 30, "Felder", 0, 0, 80, 12, 0},
    {TWC_ENTRY, 31, "", 10, 2, 60, 1, TES_AUTOSCROLL},
    {TWC_ENTRY, 32, "", 10, 4, 4, 1, 0},
    {TWC_ENTRY, 33, "", 10, 6, 20, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_ENTRY, 34, "fest", 10, 8, 20, 1, TES_READONLY},
    {TWC_BUTTON, 1, "OK", 10, 10, 8, 1, TBS_DEFAULT},
    {TWC_BUTTON, 2, "Nein", 30, 10, 8, 1, 0},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

// Columns of the fields on the screen (the frame is at 0,0).
constexpr int kFieldX = 10;

// Ctrl+Space of a terminal: the character 0, not an extended key.
const KBDKEYINFO kCtrlSpace = CharKey(0x00, 0x39, KBDSTF_CONTROL);

// The alphabet repeats after 26 letters, and from lets a later call go on where an earlier one
// stopped: Letters(30) followed by Letters(29, 30) is the same text as Letters(59).
std::string Letters(int n, int from = 0) {
    std::string s;
    for (int i = from; i < from + n; i++) s += static_cast<char>('A' + i % 26);
    return s;
}

class TwEntry : public TwTest {
protected:
    void SetUp() override {
        TwTest::SetUp();
        hwndDlg_ = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 30);
        ASSERT_NE(hwndDlg_, 0u);
    }
    // Also moves the focus to the field, which the tests rely on: Type and Press name no window,
    // and their keys go to whichever window has the focus. The result is the window's own record,
    // so tests can read and set its scroll state directly.
    PTWIN Field(ULONG ulId) {
        TWHWND hwnd = TwWindowFromID(hwndDlg_, ulId);
        TwSetFocus(hwnd);
        return TwQueryWindow(hwnd);
    }
    std::string Text(ULONG ulId) {
        char buf[300];
        TwQueryDlgItemText(hwndDlg_, ulId, sizeof buf, buf);
        return buf;
    }
    TWHWND hwndDlg_ = 0;
};

TEST_F(TwEntry, TypingTheSixtiethCharacterScrollsByATwentyAndLeavesTheCursorAtForty) {
    PTWIN pwin = Field(31);
    TwSendMsg(pwin->hwnd, TM_SETTEXTLIMIT, 255, 0);
    Type(Letters(30));  // the queue holds 50 messages
    Settle();
    Type(Letters(29, 30));
    Settle();
    // With 59 characters the cursor stands in column 59, the last of the 60, so there is no need
    // to scroll yet.
    EXPECT_EQ(pwin->ulScroll, 0u);
    EXPECT_EQ(pwin->ulCursor, 59u);
    Type(Letters(1, 59));
    Settle();
    // The cursor would now need column 60, one past the field. The view moves by 20 instead, and
    // text position 60 appears in column 60 - 20 = 40.
    EXPECT_EQ(pwin->ulScroll, 20u);
    EXPECT_EQ(pwin->ulCursor, 40u);
    EXPECT_EQ(Text(31), Letters(60));
    // The view starts at text position 20, so it shows positions 20 to 59 in 40 columns. The 20
    // columns behind the text must be blank, with nothing left of the earlier picture.
    EXPECT_EQ(Row(2, kFieldX, 60), Letters(40, 20) + std::string(20, ' '));
    con::Cursor cur = con::QueryCursor();
    EXPECT_EQ(cur.column, kFieldX + 40);
    EXPECT_EQ(cur.row, 2);
}

TEST_F(TwEntry, LeftFromColumnZeroOfAViewScrolledByFiveGoesBackToTheStartAtColumnFour) {
    PTWIN pwin = Field(31);
    TwSendMsg(pwin->hwnd, TM_SETTEXTLIMIT, 255, 0);
    TwSetWindowText(pwin->hwnd, Letters(70).c_str());
    // Sets the view directly instead of reaching it by keys. The cursor is then at text position 5
    // + 0 = 5, and Left has to go to position 4, which lies outside the view. Scrolling back by
    // the usual 20 is cut off at 0, which leaves the cursor in column 4.
    pwin->ulScroll = 5;
    pwin->ulCursor = 0;
    Press(kLeft);
    Settle();
    EXPECT_EQ(pwin->ulScroll, 0u);
    EXPECT_EQ(pwin->ulCursor, 4u);
    EXPECT_EQ(Row(2, kFieldX, 3), "ABC");
}

TEST_F(TwEntry, EndOnAHundredCharactersInSixtyColumnsShowsSixtyToNinetyNine) {
    PTWIN pwin = Field(31);
    TwSendMsg(pwin->hwnd, TM_SETTEXTLIMIT, 255, 0);
    TwSetWindowText(pwin->hwnd, Letters(100).c_str());
    Press(kEnd);
    Settle();
    // The text position behind the last character is 100, which is scroll 60 plus column 40.
    EXPECT_EQ(pwin->ulCursor, 40u);
    EXPECT_EQ(pwin->ulScroll, 60u);
    EXPECT_EQ(Row(2, kFieldX, 60), Letters(40, 60) + std::string(20, ' '));
    EXPECT_EQ(con::QueryCursor().column, kFieldX + 40);
    Press(kHome);
    Settle();
    EXPECT_EQ(pwin->ulScroll, 0u);
    EXPECT_EQ(pwin->ulCursor, 0u);
    EXPECT_EQ(Row(2, kFieldX, 60), Letters(60));
}

TEST_F(TwEntry, AFieldOfFourWithoutAutoScrollTakesThreeCharacters) {
    PTWIN pwin = Field(32);
    Type("abcd");
    Settle();
    // Without scrolling the last of the four columns stays free for the cursor behind the text, so
    // only three characters fit and the "d" is lost without a beep.
    EXPECT_EQ(Text(32), "abc");
    EXPECT_EQ(pwin->ulCursor, 3u);
    EXPECT_EQ(con::BeepCount(), 0u) << "dropped, not refused";
    Press(kRight);
    Settle();
    EXPECT_EQ(pwin->ulCursor, 3u) << "not beyond the end of the text";
}

TEST_F(TwEntry, AtTheLimitInsertBeepsAndOverwriteReplacesUpToTheLastPositionThenBeeps) {
    PTWIN pwin = Field(31);
    TwSendMsg(pwin->hwnd, TM_SETTEXTLIMIT, 5, 0);
    // The buffer is one byte larger than the limit, for the closing zero.
    EXPECT_EQ(pwin->cbText, 6u);
    Type("abcde");
    Settle();
    EXPECT_EQ(Text(31), "abcde");
    Type("x");
    Settle();
    EXPECT_EQ(Text(31), "abcde");
    EXPECT_EQ(con::BeepCount(), 1u);
    // The insert mode belongs to the window system and not to the field, as TwQueryInsertMode
    // takes no window. The second Insert further down switches it back.
    Press(kInsert);
    Press(kHome);
    Type("VWXYZ");
    Settle();
    EXPECT_FALSE(TwQueryInsertMode());
    EXPECT_EQ(Text(31), "VWXYZ");
    // Overwriting all five characters adds no beep to the one from the refused "x". Only the "Q",
    // typed at position 5 behind the last character, brings the count to 2.
    EXPECT_EQ(con::BeepCount(), 1u);
    Type("Q");
    Settle();
    EXPECT_EQ(Text(31), "VWXYZ");
    EXPECT_EQ(con::BeepCount(), 2u);
    // yStart is unsigned, so the -90 must be cast to match: it is stored as 65536 - 90 = 65446.
    EXPECT_EQ(con::QueryCursor().yStart, static_cast<USHORT>(-90)) << "underline in overwrite mode";
    Press(kInsert);
    Settle();
    EXPECT_EQ(con::QueryCursor().yStart, 0) << "block in insert mode";
}

TEST_F(TwEntry, ATextLimitCutsTheText) {
    PTWIN pwin = Field(31);
    // The text goes in before the limit, so that setting the limit has to shorten a text already
    // there.
    TwSetWindowText(pwin->hwnd, "abcdefgh");
    TwSendMsg(pwin->hwnd, TM_SETTEXTLIMIT, 3, 0);
    EXPECT_EQ(Text(31), "abc");
}

TEST_F(TwEntry, EditingKeys) {
    struct Case {
        const char* name;
        const char* start;
        // These keys are pressed before typed is typed. Each list starts with Home or End, so a
        // case does not depend on where the cursor stood after the text was set.
        std::vector<const KBDKEYINFO*> keys;
        const char* typed;
        const char* expected;
        ULONG cursor;
    } cases[] = {
        {"backspace at position 0 does nothing", "abc", {&kHome, &kBackspace}, "", "abc", 0},
        {"delete at the end does nothing", "abc", {&kEnd, &kDelete}, "", "abc", 3},
        {"backspace in the middle", "abcd", {&kHome, &kRight, &kRight, &kBackspace}, "", "acd", 1},
        {"delete in the middle", "abcd", {&kHome, &kRight, &kDelete}, "", "acd", 1},
        {"insert in the middle", "abcd", {&kHome, &kRight}, "XY", "aXYbcd", 3},
        {"left at 0 stays", "ab", {&kHome, &kLeft}, "", "ab", 0},
        {"a character 0 cannot be typed", "abcd", {&kHome, &kRight, &kCtrlSpace}, "", "abcd", 1},
    };
    PTWIN pwin = Field(31);
    for (const auto& c : cases) {
        TwSetWindowText(pwin->hwnd, c.start);
        for (const auto* key : c.keys) Press(*key);
        Type(c.typed);
        Settle();
        EXPECT_EQ(Text(31), c.expected) << c.name;
        // Scroll plus column is the position in the text, so the expected value holds whether or
        // not the view has moved.
        EXPECT_EQ(pwin->ulScroll + pwin->ulCursor, c.cursor) << c.name;
        EXPECT_EQ(Row(2, kFieldX, static_cast<int>(strlen(c.expected))), c.expected) << c.name;
    }
}

TEST_F(TwEntry, UnreadableFieldsShowStars) {
    Field(33);
    Type("geheim");
    Settle();
    EXPECT_EQ(Text(33), "geheim");
    // Two columns more than the six characters are compared, to show that the stars stop where the
    // text does.
    EXPECT_EQ(Row(6, kFieldX, 8), "******  ");
}

TEST_F(TwEntry, ReadOnlyFieldsPassEveryKeyToTheDialog) {
    Field(34);
    Type("xy");
    Press(kDelete);
    Press(kTab);
    Settle();
    EXPECT_EQ(Text(34), "fest");
    EXPECT_EQ(TwQueryFocus(), TwWindowFromID(hwndDlg_, 1)) << "Tab reached the dialog";
}

TEST_F(TwEntry, TheOwnerHearsOfFocusAndChanges) {
    TWHWND hwnd31 = TwWindowFromID(hwndDlg_, 31);
    Field(32);
    // Giving field 32 the focus may itself send notifications. They are forgotten here, so that
    // the three counted below come only from the change to field 31 and the typed "k".
    ClearSeen();
    TwSetFocus(hwnd31);
    Type("k");
    Settle();
    auto seen = SeenMessages(TM_CONTROL);
    ASSERT_EQ(seen.size(), 3u);
    // A notification packs the field's id into the low 16 bits of mp1 and the code into the high
    // 16. The old field reports its loss before the new one reports its gain.
    EXPECT_EQ(seen[0].mp1, 32u | (TN_KILLFOCUS << 16));
    EXPECT_EQ(seen[1].mp1, 31u | (TN_SETFOCUS << 16));
    EXPECT_EQ(seen[2].mp1, 31u | (TN_CHANGE << 16));
    EXPECT_EQ(seen[2].mp2, hwnd31);
}

TEST_F(TwEntry, EnterInAFieldPressesTheDefaultButtonAndOnAButtonItsOwn) {
    Field(31);
    ClearSeen();
    Press(kEnter);
    Settle();
    auto seen = SeenMessages(TM_COMMAND);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mp1, 1u);
    EXPECT_EQ(seen[0].mp2, 1u);
    // Now a button other than the default one has the focus, and Enter must send that button's id,
    // 2, and not the default's 1.
    TwSetFocus(TwWindowFromID(hwndDlg_, 2));
    ClearSeen();
    Press(kEnter);
    Settle();
    seen = SeenMessages(TM_COMMAND);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mp1, 2u);
    ClearSeen();
    Press(kEsc);
    Settle();
    seen = SeenMessages(TM_COMMAND);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mp1, 2u) << "Escape is command 2";
}

// A field emptied or given a shorter text keeps nothing of the longer text
// it held behind the new end: the typed password must not stay in memory.
TEST_F(TwEntry, ANewTextLeavesNothingOfTheOldOneInTheBuffer) {
    struct Case {
        const char* newText;
    } cases[] = {{""}, {"ab"}, {nullptr}};
    for (const Case& c : cases) {
        PTWIN pwin = Field(33);
        // Emptying the field first makes each round type into a field without text, so that
        // "geheim" is all it holds when the new text arrives.
        TwSetWindowText(pwin->hwnd, "");
        Type("geheim");
        Settle();
        ASSERT_EQ(Text(33), "geheim");
        TwSetWindowText(pwin->hwnd, c.newText);
        // A null text counts as an empty one.
        std::string expected = c.newText ? c.newText : "";
        EXPECT_EQ(Text(33), expected);
        // Text() stops at the first zero and would not see leftovers, so the buffer is read
        // directly from the new end to its last byte. After "ab" that starts at offset 2, where
        // "heim" stood. The length is passed explicitly because the bytes contain zeros.
        std::string tail(pwin->pszText + expected.size(), pwin->cbText - expected.size());
        EXPECT_EQ(tail, std::string(pwin->cbText - expected.size(), '\0')) << (c.newText ? c.newText : "(null)");
    }
}

}  // namespace
}  // namespace twtest
