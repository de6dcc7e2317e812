// Entry fields in a dialog: typing, limits, read-only and unreadable fields,
// and the order in which a field and its dialog hear of focus and activation
// (a card reader starts and stops on these).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define INCL_WIN
#include "kv/pmtest.h"
#include "os2.h"
#include "pmtest.h"

namespace {

// Turns the messages a password dialog receives into short strings, which the tests compare once
// the dialog has ended. A test first queues keys and callbacks on the driver and then calls Run,
// which stays in WinDlgBox while the script plays, so the locals a callback fills are ready for
// the expectations after it. The script itself has to end the dialog, with Enter or Esc.
std::vector<std::string> events;

MRESULT EXPENTRY PasswordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        WinSendDlgItemMsg(hwnd, ID_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(8), nullptr);
        return MRFROMLONG(FALSE);
    case WM_ACTIVATE: events.push_back(LONGFROMMP(mp1) ? "active" : "inactive"); break;
    case WM_CONTROL: {
        USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
        // A code without a name here still becomes "other", so an unexpected notification shows up
        // in the compared list.
        const char* what = code == EN_SETFOCUS ? "setfocus" : code == EN_KILLFOCUS ? "killfocus"
                         : code == EN_OVERFLOW ? "overflow" : code == EN_CHANGE ? "change" : "other";
        events.push_back(std::string(what) + " " + std::to_string(id));
        return nullptr;
    }
    case WM_USER:
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Falsches Paßwort!", nullptr, 1016, MB_ENTER | MB_ERROR);
        return nullptr;
    default: break;
    }
    // WM_ACTIVATE is only logged above and still comes here, as do Enter and Esc, which the
    // default procedure turns into DID_OK and DID_CANCEL.
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class EntryFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
    }
    void TearDown() override {
        // The message after << is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }
    ULONG Run() { return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, PasswordProc, NULLHANDLE, DLG_PASSWORD, nullptr); }
    // Asks the active window, so it works only from a driver callback while the dialog is up and
    // in front.
    std::string Text(ULONG id) {
        char buf[64];
        WinQueryDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), id, sizeof buf, buf);
        return buf;
    }
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
};

TEST_F(EntryFieldTest, AnUnreadableFieldShowsStarsAndGivesItsTextToTheProgram) {
    std::string typed, picture;
    driver.WaitWindow(DLG_PASSWORD).Type("geheim").Do([&] {
        typed = Text(ID_PWD);
        picture = driver.Picture();
    });
    driver.Key(VK_NEWLINE);
    EXPECT_EQ(Run(), DID_OK);
    EXPECT_EQ(typed, "geheim");
    EXPECT_NE(picture.find("******"), std::string::npos) << picture;
    EXPECT_EQ(picture.find("geheim"), std::string::npos) << picture;
}

TEST_F(EntryFieldTest, TheLimitKeepsWhatFitsAndTellsOfTheRest) {
    std::string name, fixed;
    // Of the ten letters the limit of 8 keeps "Maximili", and the "a" and "n" give one overflow
    // each. Left goes before the last "i", Backspace removes the "l" and "x" takes its place:
    // "Maximixi".
    driver.WaitWindow(DLG_PASSWORD).Key(VK_TAB).Type("Maximilian").Key(VK_LEFT).Key(VK_BACKSPACE).Type("x");
    driver.Key(VK_TAB).Type("neu").Do([&] {
        name = Text(ID_NAME);
        fixed = Text(ID_FIXED);
    });
    driver.Key(VK_ESC);
    EXPECT_EQ(Run(), DID_CANCEL);
    EXPECT_EQ(name, "Maximixi");
    EXPECT_EQ(fixed, "fest");  // read-only: the typing went nowhere
    int overflows = 0;
    for (const auto& e : events) overflows += e == "overflow " + std::to_string(ID_NAME);
    EXPECT_EQ(overflows, 2);
}

TEST_F(EntryFieldTest, AFieldStopsBeforeItsDialogAndStartsAfterItAroundAMessageBox) {
    driver.WaitWindow(DLG_PASSWORD).Do([] { events.push_back("--"); }).Do([] {
        // Posted, not sent: the callback returns first and the box then opens from the dialog's
        // own message loop, leaving the driver free to answer it.
        WinPostMsg(WinQueryActiveWindow(HWND_DESKTOP), WM_USER, nullptr, nullptr);
    });
    driver.AnswerMessageBox(MBID_ENTER).Do([] { events.push_back("--"); }).Key(VK_ESC);
    EXPECT_EQ(Run(), DID_CANCEL);
    // Opened: activation first, then the field's focus.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "active");
    EXPECT_EQ(events[1], "setfocus " + std::to_string(ID_PWD));
    auto from = std::find(events.begin(), events.end(), "--");
    ASSERT_NE(from, events.end());
    // The two "--" marks cut out what happened around the box, without the events of opening and
    // closing the dialog.
    std::vector<std::string> around(from + 1, std::find(from + 1, events.end(), "--"));
    std::string pwd = std::to_string(ID_PWD);
    EXPECT_EQ(around, (std::vector<std::string>{"killfocus " + pwd, "inactive", "active", "setfocus " + pwd}))
        << ::testing::PrintToString(events);
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Systemnachricht");
    EXPECT_EQ(boxes[0].style, static_cast<ULONG>(MB_ENTER | MB_ERROR));
    EXPECT_EQ(boxes[0].id, 1016u);
}

TEST_F(EntryFieldTest, TheCursorIsInTheFieldAgainAfterTheConsoleWasReset) {
    // Each dialog runs under a driver of its own, as tests do one after the
    // other: each new driver starts a fresh console.
    std::vector<std::pair<USHORT, USHORT>> cursors;
    for (int run = 0; run < 2; ++run) {
        kv::pmtest::Driver again;
        again.WaitWindow(ID_NAME).Do([&] {
            USHORT row = 0, column = 0;
            VioGetCurPos(&row, &column, 0);
            cursors.emplace_back(row, column);
        }).Key(VK_ESC);
        Run();
    }
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_EQ(cursors[1], cursors[0]);
    // Two equal positions would prove nothing if both were just the corner of a fresh console.
    EXPECT_NE(cursors[0], (std::pair<USHORT, USHORT>{0, 0}));
}

TEST_F(EntryFieldTest, AnEmptyFieldGivesAnEmptyTextAndLength) {
    driver.WaitWindow(ID_NAME).Do([&] {
        HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
        // Filled beforehand, so an empty result shows that the query wrote the terminator.
        char text[8] = "alt";
        EXPECT_EQ(WinQueryDlgItemText(dlg, ID_NAME, sizeof text, text), 0);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(WinQueryDlgItemTextLength(dlg, ID_NAME), 0);
    }).Key(VK_ESC);
    Run();
}

}  // namespace
