// Window table, frames, stacking, focus and tab order.
#include <utility>

#include "TwInternal.h"
#include "kv/cp850.h"
#include "twtest.h"

using namespace kv::literals;

namespace twtest {
namespace {

constexpr auto kTitle = "Anmeldung"_cp850;
constexpr auto kUser = "Benutzer:"_cp850;
constexpr auto kFoot = "F2 Vorgabe  F9 Setup  F10 Herunterfahren"_cp850;
constexpr auto kCancel = "Abbruch"_cp850;

// A screen like the login screen: two fields, two buttons, texts.
const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 10, kTitle, 0, 0, 80, 25, 0},
    {TWC_STATIC, -1, kUser, 2, 2, 12, 1, 0},
    {TWC_ENTRY, 11, "", 15, 2, 20, 1, TES_AUTOSCROLL},
    {TWC_ENTRY, 12, "", 15, 4, 20, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, 1, "OK", 10, 20, 8, 1, TBS_DEFAULT},
    {TWC_BUTTON, 2, kCancel, 30, 20, 11, 1, 0},
    {TWC_STATIC, -1, kFoot, 2, 23, 60, 1, 0},
    {TWK_DIALOG, 20, "", 20, 8, 30, 5, 0},
    {TWC_BUTTON, 1, "OK", 10, 2, 8, 1, 0},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

// Adds nothing to the base fixture: a test starts with the screen window alone, in a table of 40
// windows with a queue of 50 messages.
class TwWindow : public TwTest {};

// Attr takes column before row, so (79, 24) is the bottom right cell. Row and con::Text take the
// row first.
TEST_F(TwWindow, InitialisingClearsTheScreenBlackAndHidesTheCursor) {
    EXPECT_EQ(Attr(0, 0), 0x00);
    EXPECT_EQ(Attr(79, 24), 0x00);
    EXPECT_TRUE(con::QueryCursor().Hidden());
    // The set-up done by the fixture is still in force, so another TwInitialize has to be refused
    // until TwTerminate has run.
    EXPECT_FALSE(TwInitialize(40)) << "a second set-up";
    PTWIN pscr = TwQueryWindow(HWND_SCREEN);
    ASSERT_NE(pscr, nullptr);
    EXPECT_EQ(pscr->ulClass, 1u);
    EXPECT_EQ(pscr->ulZOrder, 1u);
    EXPECT_EQ(pscr->cx, 80);
    EXPECT_EQ(pscr->cy, 25);
}

// The cursor to be restored is the one found by TwInitialize. The fixture's own set-up is
// therefore ended first, and a new headless console gets a visible cursor before the system starts
// again.
TEST_F(TwWindow, TerminatingLeavesWhiteOnBlackAndTheCursorAsBefore) {
    TwDestroyMsgQueue();
    TwTerminate();
    con::UseHeadless();
    VIOCURSORINFO before{static_cast<USHORT>(-90), static_cast<USHORT>(-100), 1, 0};
    VioSetCurType(&before, 0);
    ASSERT_TRUE(TwInitialize(40));
    // 2000 cells are the whole 80 x 25 screen. Filling them with a bright letter makes sure that
    // the blanks and the attribute 0x07 checked below come from TwTerminate and not from an
    // earlier clearing.
    BYTE cell[2] = {'x', 0x1E};
    VioWrtNCell(cell, 2000, 0, 0, 0);
    ASSERT_TRUE(TwTerminate());
    EXPECT_EQ(con::Text(12, 0), std::string(80, ' '));
    EXPECT_EQ(Attr(40, 12), 0x07);
    EXPECT_FALSE(con::QueryCursor().Hidden());
    ASSERT_TRUE(TwInitialize(40));  // for TearDown
    ASSERT_TRUE(TwCreateMsgQueue(50));
}

// The screen window occupies one of the 40 entries, which leaves 39. The refusal has to come
// before anything is painted, hence the comparison of all cells before and after.
TEST_F(TwWindow, AFullTableRefusesTheNextWindowAndLeavesTheScreen) {
    ULONG ulClass = TwRegisterDlgClass(TestDlgProc);
    for (int i = 0; i < 39; i++) {
        TWHWND hwnd = TwCreateWindow(HWND_SCREEN, TWC_STATIC, "#", 0, i, 0, 1, 1, HWND_SCREEN, i);
        ASSERT_NE(hwnd, 0u) << "window " << i;
        EXPECT_GT(hwnd, 1u);
    }
    auto before = Cells();
    EXPECT_EQ(TwCreateWindow(HWND_SCREEN, ulClass, "Voll", 0, 10, 10, 20, 5, HWND_SCREEN, 99), 0u);
    // The statics fill columns 0 to 38 with one character each, and column 39 stays blank.
    EXPECT_EQ(Row(0, 0, 40), std::string(39, '#') + " ");
    auto after = Cells();
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i].ch, before[i].ch) << "cell " << i;
        EXPECT_EQ(after[i].attr, before[i].attr) << "cell " << i;
    }
}

// Each case has exactly one bad argument and is otherwise valid, so a refusal can only come from
// the argument named.
TEST_F(TwWindow, CreationIsRefusedForUnknownClassesParentsAndOwners) {
    struct Case {
        const char* name;
        ULONG ulClass;
        TWHWND hwndParent, hwndOwner;
    } cases[] = {
        {"class 0", 0, HWND_SCREEN, HWND_SCREEN},
        {"class not in the table", 77, HWND_SCREEN, HWND_SCREEN},
        {"no such parent", TWC_STATIC, 4711, HWND_SCREEN},
        {"no such owner", TWC_STATIC, HWND_SCREEN, 4711},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TwCreateWindow(c.hwndParent, c.ulClass, "x", 0, 0, 0, 5, 1, c.hwndOwner, 1), 0u) << c.name;
}

// The expected line is written in UTF-8, where a line-drawing character takes several bytes, while
// cx counts screen cells.
struct FrameCase {
    const char* name;
    int cx;
    const char* titleUtf8;
    const char* top;
};

// The title gets at most cx - 4 cells, because two corners and two junctions take the rest: width
// 10 leaves 6, so "Anmeldung Korvid" becomes "Anmeld". An odd remainder goes to the right: width
// 21 less 2 corners, 2 junctions and 8 letters leaves 9, which is 4 on the left and 5 on the
// right.
TEST_F(TwWindow, FrameTopLinesCentreTheTitleAndCutItToTheWidthLessFour) {
    const FrameCase cases[] = {
        {"untitled: unbroken line", 10, "", "┌────────┐"},
        {"title cut to width - 4", 10, "Anmeldung Korvid", "┌┤Anmeld├┐"},
        {"even rest", 20, "Hinweis!", "┌────┤Hinweis!├────┐"},
        {"odd rest", 21, "Hinweis!", "┌────┤Hinweis!├─────┐"},
        {"umlaut title", 14, "Fehler ä", "┌─┤Fehler ä├─┐"},
    };
    ULONG ulClass = TwRegisterDlgClass(TestDlgProc);
    int y = 0;
    for (const auto& c : cases) {
        std::string title;
        // The window system counts one byte as one cell. "Fehler ä" is 9 bytes in UTF-8 but 8 in
        // code page 850, and only the latter centres with one line character on either side in
        // width 14.
        ASSERT_TRUE(kv::Utf8ToCp850(c.titleUtf8, title));
        TWHWND hwnd = TwCreateWindow(HWND_SCREEN, ulClass, title.c_str(), 0, 0, y, c.cx, 3, HWND_SCREEN, 7);
        ASSERT_NE(hwnd, 0u);
        EXPECT_EQ(Row(y, 0, c.cx), c.top) << c.name;
        // The whole top line, corners and title included, has an attribute of its own; the inside
        // and the bottom line have 0x1E.
        for (int x = 0; x < c.cx; x++) EXPECT_EQ(Attr(x, y), 0x2E) << c.name << " column " << x;
        EXPECT_EQ(Row(y + 1, 0, c.cx), "│" + std::string(c.cx - 2, ' ') + "│") << c.name;
        EXPECT_EQ(Attr(1, y + 1), 0x1E);
        // The line character is more than one byte long, so the count constructor of std::string
        // cannot repeat it.
        std::string bottom = "└";
        for (int i = 0; i < c.cx - 2; i++) bottom += "─";
        EXPECT_EQ(Row(y + 2, 0, c.cx), bottom + "┘") << c.name;
        EXPECT_EQ(Attr(c.cx - 1, y + 2), 0x1E);
        // Frames are three rows high, so a step of 4 keeps them apart; the fifth one ends in row
        // 18, well within the screen.
        y += 4;
    }
}

TEST_F(TwWindow, TheLoginLikeScreenIsDrawnWithItsControls) {
    TWHWND hwndDlg = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    ASSERT_NE(hwndDlg, 0u);
    // Width 80 less 2 corners, 2 junctions and 9 letters leaves 67: 33 line characters on the left
    // in columns 1 to 33, and 34 on the right. The text read here thus starts at the last one on
    // the left.
    EXPECT_EQ(Row(0, 33, 13), "─┤Anmeldung├─");
    EXPECT_EQ(Row(2, 2, 12), "Benutzer:   ");
    EXPECT_EQ(Attr(2, 2), 0x1E);
    EXPECT_EQ(Row(2, 15, 20), std::string(20, ' '));
    EXPECT_EQ(Attr(15, 2), 0x70);
    // The field starts at column 15 and is 20 wide, so 34 is its last column and 35 already
    // belongs to the frame.
    EXPECT_EQ(Attr(34, 2), 0x70);
    EXPECT_EQ(Attr(35, 2), 0x1E);
    // The label is put in angle brackets and centred: "<OK>" leaves 4 of 8 cells, two on each
    // side, and "<Abbruch>" leaves 2 of 11.
    EXPECT_EQ(Row(20, 10, 8), "  <OK>  ");
    EXPECT_EQ(Row(20, 30, 11), " <Abbruch> ");
    EXPECT_EQ(Attr(10, 20), 0x70);
    EXPECT_EQ(Row(23, 2, 40), "F2 Vorgabe  F9 Setup  F10 Herunterfahren");
    EXPECT_EQ(Row(24, 0, 2), "└─");
    EXPECT_EQ(SeenMessages(TM_INITDLG).size(), 1u);
    // The last control created has the focus until the dialog sets it.
    PTWIN pfoot = TwQueryWindow(TwQueryFocus());
    ASSERT_NE(pfoot, nullptr);
    EXPECT_EQ(pfoot->ulClass, static_cast<ULONG>(TWC_STATIC));
}

// A class id belongs to a procedure, not to a call, so registering the same procedure again uses
// up no entry. The ids run from 101 to 116 for the 16 dialog classes.
TEST_F(TwWindow, ClassIdsAreGivenAboveOneHundredOncePerProcedureUntilTheTableIsFull) {
    ULONG ulFirst = TwRegisterDlgClass(TestDlgProc);
    EXPECT_EQ(ulFirst, 101u);
    EXPECT_EQ(TwRegisterDlgClass(TestDlgProc), 101u);
    EXPECT_EQ(TwRegisterDlgClass(TwDefWindowProc), 102u) << "the default procedure as a dialog class";
    ULONG ulLast = 0;
    // Makes 14 different procedures, one per index. The differing return values keep their bodies
    // distinct, so they cannot end up sharing one address and count as a single class. The comma
    // fold runs from left to right, so ulLast keeps the last id: 102 + 14 = 116.
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((ulLast = TwRegisterDlgClass(
              [](TWHWND, ULONG, ULONG, ULONG) -> ULONG { return static_cast<ULONG>(I) + 1000; })),
         ...);
    }(std::make_index_sequence<14>{});
    EXPECT_EQ(ulLast, 116u) << "20 entries: 4 controls and 16 dialog classes";
    EXPECT_EQ(TwRegisterDlgClass(+[](TWHWND, ULONG, ULONG, ULONG) -> ULONG { return 0; }),
              static_cast<ULONG>(TWC_TABLEFULL));
    // TwLoadDlg needs a class for its procedure, so with a full table an unknown procedure makes
    // it fail although dialog 10 exists.
    EXPECT_EQ(TwLoadDlg(HWND_SCREEN, HWND_SCREEN, +[](TWHWND, ULONG, ULONG, ULONG) -> ULONG { return 1; }, aDialogs,
                        10),
              0u);
    EXPECT_NE(TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10), 0u) << "a known procedure still works";
}

TEST_F(TwWindow, LoadingAnUnknownDialogFails) {
    EXPECT_EQ(TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 99), 0u);
    // TwDlgBox has to give up before its modal loop: nothing here would post a message to end it,
    // and the test would hang.
    EXPECT_EQ(TwDlgBox(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 99), 0u);
}

// The frame asks for 30 x 10 at (60, 20), but only 80 - 60 = 20 columns and 25 - 20 = 5 rows are
// on the screen. The child's position is relative to its parent: 60 + 5 = 65 and 20 + 2 = 22, with
// 80 - 65 = 15 columns left of its 30.
TEST_F(TwWindow, RectanglesAreAbsoluteAndClippedToTheScreen) {
    ULONG ulClass = TwRegisterDlgClass(TestDlgProc);
    TWHWND hwndFrame = TwCreateWindow(HWND_SCREEN, ulClass, "", 0, 60, 20, 30, 10, HWND_SCREEN, 5);
    TWHWND hwndChild = TwCreateWindow(hwndFrame, TWC_STATIC, "abc", 0, 5, 2, 30, 1, hwndFrame, 6);
    TWRECT rc;
    ASSERT_TRUE(TwQueryWindowRect(hwndFrame, &rc));
    EXPECT_EQ(rc.x, 60);
    EXPECT_EQ(rc.y, 20);
    EXPECT_EQ(rc.cx, 20);
    EXPECT_EQ(rc.cy, 5);
    ASSERT_TRUE(TwQueryWindowRect(hwndChild, &rc));
    EXPECT_EQ(rc.x, 65);
    EXPECT_EQ(rc.y, 22);
    EXPECT_EQ(rc.cx, 15);
    EXPECT_EQ(rc.cy, 1);
    EXPECT_EQ(Row(22, 65, 3), "abc");
    EXPECT_FALSE(TwQueryWindowRect(4711, &rc));
}

TEST_F(TwWindow, TextIsCutToTheBufferAndCopiedOutZeroTerminated) {
    TWHWND hwndDlg = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    TWHWND hwndField = TwWindowFromID(hwndDlg, 11);
    ASSERT_NE(hwndField, 0u);
    ASSERT_TRUE(TwSetWindowText(hwndField, "abcdefghijklmnopqrstuvwxyz"));  // buffer of width + 1
    char buf[8];
    // Filled with non-zero bytes so that the string comparison passes only if the call itself
    // writes the terminator. Of 8 bytes, 7 are left for text.
    memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(TwQueryDlgItemText(hwndDlg, 11, sizeof buf, buf), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    char big[64];
    // The buffer is larger than the text, so the 20 characters show that the cut was made when the
    // text was set, at the width of the field.
    EXPECT_EQ(TwQueryDlgItemText(hwndDlg, 11, sizeof big, big), 20u);
    EXPECT_STREQ(big, "abcdefghijklmnopqrst");
    EXPECT_EQ(TwQueryDlgItemText(hwndDlg, 99, sizeof big, big), 0u);
    ASSERT_TRUE(TwSetWindowText(hwndField, nullptr));
    EXPECT_EQ(TwQueryDlgItemText(hwndDlg, 11, sizeof big, big), 0u);
    EXPECT_STREQ(big, "");
}

// Loads the login-like dialog without choosing a focus. The last static holds it at first, so
// tests that depend on a starting point call TwSetFocus themselves.
class TwFocus : public TwTest {
protected:
    void SetUp() override {
        TwTest::SetUp();
        hwndDlg_ = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
        ASSERT_NE(hwndDlg_, 0u);
    }
    ULONG FocusId() {
        PTWIN pwin = TwQueryWindow(TwQueryFocus());
        // The fallback matches no id in the dialogs used here, so a missing focus window shows up
        // as a failed comparison.
        return pwin ? pwin->ulId : 0xDEAD;
    }
    TWHWND hwndDlg_ = 0;
};

// The tab order is the order of the template rows, 11, 12, 1, 2, with the static texts left out.
// Each step goes on from the focus the previous one left.
TEST_F(TwFocus, TabWalksTheFieldsAndButtonsAndWrapsBothWays) {
    TwSetFocus(TwWindowFromID(hwndDlg_, 11));
    struct Step {
        const KBDKEYINFO* key;
        ULONG focus;
    } steps[] = {
        {&kTab, 12}, {&kTab, 1}, {&kTab, 2}, {&kTab, 11},  // from the last back to the first
        {&kShiftTab, 2},                                   // from the first to the last
        {&kShiftTab, 1}, {&kCtrlTab, 1},                   // no virtual key: no move
    };
    for (const auto& s : steps) {
        Press(*s.key);
        Settle();
        EXPECT_EQ(FocusId(), s.focus);
    }
}

// KeysPosted returns when the keyboard thread has taken all 11 keys; only then does Pump dispatch
// them. The target of a key must therefore be looked up on dispatch, after the Tab before it has
// moved the focus, and not when the key is read.
TEST_F(TwFocus, KeysTypedAheadOfATabGoToTheNextField) {
    TwSetFocus(TwWindowFromID(hwndDlg_, 11));
    Type("anna");
    Press(kTab);
    Type("geheim");
    KeysPosted();  // all read while the focus was still on the first field
    Pump();
    char szUser[32] = {0}, szPwd[32] = {0};
    TwQueryDlgItemText(hwndDlg_, 11, sizeof szUser, szUser);
    TwQueryDlgItemText(hwndDlg_, 12, sizeof szPwd, szPwd);
    EXPECT_STREQ(szUser, "anna");
    EXPECT_STREQ(szPwd, "geheim") << "the password never lands in the user name field";
}

TEST_F(TwFocus, TheCursorFollowsTheFocus) {
    TwSetFocus(TwWindowFromID(hwndDlg_, 12));
    con::Cursor cur = con::QueryCursor();
    EXPECT_FALSE(cur.Hidden());
    EXPECT_EQ(cur.row, 4);
    EXPECT_EQ(cur.column, 15);
    EXPECT_EQ(cur.yStart, 0) << "block: insert mode";
    Press(kTab);
    Press(kTab);
    Settle();
    cur = con::QueryCursor();
    EXPECT_EQ(cur.row, 20);
    // The button starts at column 30; one blank and the opening bracket come before the label.
    EXPECT_EQ(cur.column, 32) << "on the first character of \"Abbruch\"";
    EXPECT_EQ(cur.yStart, static_cast<USHORT>(-90)) << "underline";
}

// The button is the last control created and so has the focus without a call to TwSetFocus. As the
// only tab stop, it is its own successor and predecessor.
TEST_F(TwFocus, ADialogWithOneButtonKeepsTheFocusOnIt) {
    TWHWND hwndSmall = TwLoadDlg(HWND_SCREEN, hwndDlg_, TestDlgProc, aDialogs, 20);
    ASSERT_NE(hwndSmall, 0u);
    TWHWND hwndButton = TwWindowFromID(hwndSmall, 1);
    EXPECT_EQ(TwQueryFocus(), hwndButton);
    for (const auto* key : {&kTab, &kShiftTab}) {
        Press(*key);
        Settle();
        EXPECT_EQ(TwQueryFocus(), hwndButton);
    }
}

TEST_F(TwFocus, EnumerationOfTabStops) {
    TWHWND hwnd11 = TwWindowFromID(hwndDlg_, 11), hwnd12 = TwWindowFromID(hwndDlg_, 12);
    TWHWND hwnd1 = TwWindowFromID(hwndDlg_, 1), hwnd2 = TwWindowFromID(hwndDlg_, 2);
    // A child of the screen and not of the dialog, so it is no valid starting point for the
    // enumeration.
    TWHWND hwndOther = TwCreateWindow(HWND_SCREEN, TWC_BUTTON, "x", 0, 0, 0, 3, 1, HWND_SCREEN, 5);
    struct Case {
        const char* name;
        TWHWND item;
        ULONG code;
        TWHWND expected;
    } cases[] = {
        {"first", 0, TWE_FIRST, hwnd11},      {"last", 0, TWE_LAST, hwnd2},
        {"next", hwnd12, TWE_NEXT, hwnd1},    {"next wraps", hwnd2, TWE_NEXT, hwnd11},
        {"previous", hwnd1, TWE_PREV, hwnd12}, {"previous wraps", hwnd11, TWE_PREV, hwnd2},
        {"item outside", hwndOther, TWE_NEXT, 0}, {"bad code", hwnd11, 9, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TwEnumDlgItem(hwndDlg_, c.item, c.code), c.expected) << c.name;
}

TEST_F(TwFocus, DestroyingAControlRepaintsWhatLayBeneathAndMovesTheFocusOn) {
    TWHWND hwnd11 = TwWindowFromID(hwndDlg_, 11);
    TwSetFocus(hwnd11);
    ASSERT_TRUE(TwDestroyWindow(hwnd11));
    EXPECT_EQ(TwWindowFromID(hwndDlg_, 11), 0u);
    EXPECT_EQ(Row(2, 15, 20), std::string(20, ' '));
    EXPECT_EQ(Attr(15, 2), 0x1E) << "the frame's inside again";
    EXPECT_EQ(TwQueryFocus(), TwWindowFromID(hwndDlg_, 12)) << "the next tab stop";
    EXPECT_FALSE(TwDestroyWindow(hwnd11));
}

// The dialog and its six controls take 7 entries. If one of them stayed in use, fewer than 39
// windows could be created afterwards.
TEST_F(TwFocus, DestroyingADialogDestroysItsControlsAndFreesTheirSlots) {
    ASSERT_TRUE(TwDestroyWindow(hwndDlg_));
    EXPECT_EQ(TwQueryWindow(hwndDlg_), nullptr);
    int created = 0;
    while (TwCreateWindow(HWND_SCREEN, TWC_STATIC, "", 0, 0, 0, 1, 1, HWND_SCREEN, 1)) created++;
    EXPECT_EQ(created, 39);
}

TEST_F(TwFocus, AHiddenWindowIsNotPaintedUntilShown) {
    TWHWND hwnd11 = TwWindowFromID(hwndDlg_, 11);
    ASSERT_TRUE(TwShowWindow(hwnd11, FALSE));
    TwSetWindowText(hwnd11, "abc");  // paints at once (the field's own call)
    // Setting the text has just painted the hidden field, so the record of written cells is
    // emptied before the repaint under test. That repaint must leave the field's cells alone even
    // where the frame lies beneath them.
    con::ResetWritten();
    TwInvalidateAll();
    TwUpdateAll();
    EXPECT_FALSE(con::Written(15, 2)) << "hidden: not repainted";
    EXPECT_TRUE(con::Written(0, 0)) << "the frame is";
    ASSERT_TRUE(TwShowWindow(hwnd11, TRUE));
    EXPECT_TRUE(con::Written(15, 2));
    EXPECT_EQ(Row(2, 15, 3), "abc");
}

}  // namespace
}  // namespace twtest
