// Dialogs from templates as a person uses them: keys, clicks, results, the
// order of focus and activation, modal nesting, posting from a thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#define INCL_WIN
#include "kv/pmtest.h"
#include "os2.h"
#include "pmtest.h"

namespace {

// Both window procedures and the test scripts write here, so the order of entries shows the order
// of messages across windows. SetUp empties it for each test.
std::vector<std::string> events;

void Log(const std::string& e) { events.push_back(e); }

// mp2 is non-zero when the control gains the focus and zero when it loses it. A click has to take
// the focus explicitly, and TRUE reports the click as handled.
MRESULT EXPENTRY LogCtlProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SETFOCUS) Log(LONGFROMMP(mp2) ? "logger gains focus" : "logger loses focus");
    if (msg == WM_BUTTON1DOWN) {
        WinSetFocus(HWND_DESKTOP, hwnd);
        return MRFROMLONG(TRUE);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Records what it is told; WM_USER ends the dialog with 42; ID_NESTED opens
// a message box (or the dialog in nestedDialog) while this one runs.
bool nestedDialog = false;

MRESULT EXPENTRY ChoicesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        // Checking the second radio button also decides where the focus starts. FALSE as the
        // result says that this procedure has not set the focus itself.
        WinCheckButton(hwnd, ID_TWO, 1);
        Log("init");
        return MRFROMLONG(FALSE);
    // Logs and then goes on to WinDefDlgProc, which does its own work on activation. The
    // notification and help cases return at once instead.
    case WM_ACTIVATE: Log(LONGFROMMP(mp1) ? "dialog active" : "dialog inactive"); break;
    case WM_CONTROL:
        Log("control " + std::to_string(SHORT1FROMMP(mp1)) + " " + std::to_string(SHORT2FROMMP(mp1)));
        return nullptr;
    case WM_HELP: Log("help " + std::to_string(SHORT1FROMMP(mp1))); return nullptr;
    case WM_USER: WinDismissDlg(hwnd, 42); return nullptr;
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == ID_NESTED) {
            // The call does not return until the inner window is closed, so "nested" is logged
            // after the entries of everything that happened meanwhile.
            ULONG r = nestedDialog ? WinDlgBox(HWND_DESKTOP, hwnd, WinDefDlgProc, NULLHANDLE, DLG_SMALL, nullptr)
                                   : WinMessageBox(HWND_DESKTOP, hwnd, "Weiter?", "Frage", 7, MB_OKCANCEL | MB_QUERY);
            Log("nested " + std::to_string(r));
            return nullptr;
        }
        // Other commands go to WinDefDlgProc, which ends the dialog with the button's id. That is
        // how Run comes to return DID_OK or DID_CANCEL.
        break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

class DialogTest : public ::testing::Test {
protected:
    // The message queue must exist before windows are made, and LogCtl must be registered before
    // Run loads a dialog that contains such a control.
    void SetUp() override {
        events.clear();
        nestedDialog = false;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "LogCtl", LogCtlProc, 0, 0));
    }
    void TearDown() override {
        // The driver collects its own failures while the dialog runs. Without this check a step
        // that could not be carried out might go unnoticed.
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }
    // Returns when the dialog is dismissed, so a test must give the driver all its steps
    // beforehand, including one that closes the dialog. Checks on the dialog's windows belong in a
    // Do step, as the dialog is gone afterwards.
    ULONG Run() { return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ChoicesProc, NULLHANDLE, DLG_CHOICES, nullptr); }
    HWND Focused() { return WinQueryFocus(HWND_DESKTOP); }
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
};

// name becomes part of the test's name, so it may hold letters and digits but no spaces.
struct EndCase {
    const char* name;
    USHORT vkey;
    USHORT shift;
    ULONG result;
};

class DialogEndTest : public DialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogEndTest, EndsWithTheResultOfTheKey) {
    driver.WaitWindow(DLG_CHOICES).Key(GetParam().vkey, GetParam().shift);
    EXPECT_EQ(Run(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogEndTest,
                         ::testing::Values(EndCase{"EnterPressesTheDefaultButton", VK_NEWLINE, 0, DID_OK},
                                           EndCase{"EscapeCancels", VK_ESC, 0, DID_CANCEL},
                                           EndCase{"ClosingTheFrameCancels", VK_F4, KC_ALT, DID_CANCEL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, TabGoesThroughTheTabStopsAndAGroupOfRadioButtonsCountsOnce) {
    std::vector<ULONG> seen;
    // Called from the driver's steps during Run. It writes to a local variable by reference, which
    // is valid because Run returns before the test ends.
    auto note = [&] { seen.push_back(WinQueryWindowUShort(Focused(), QWS_ID)); };
    driver.WaitWindow(DLG_CHOICES).Do(note);
    // Seven tabs go once round: six more stops and then the radio button again. With the starting
    // point and the final step back that makes nine entries.
    for (int i = 0; i < 7; ++i) driver.Key(VK_TAB).Do(note);
    driver.Key(VK_BACKTAB).Do(note).Key(VK_ESC);
    EXPECT_EQ(Run(), DID_CANCEL);
    // Focus starts on the checked radio button; the label takes no focus.
    EXPECT_EQ(seen, (std::vector<ULONG>{ID_TWO, ID_KEEP, ID_LOGGER, ID_NESTED, DID_OK, DID_CANCEL, ID_HELPBUTTON,
                                        ID_TWO, ID_HELPBUTTON}));
}

TEST_F(DialogTest, ArrowsMoveTheCheckInsideTheGroupAndSpaceTogglesACheckBox) {
    // 9 is not a value the check box should report, so a step that never ran cannot pass for one
    // that did.
    ULONG checked = 0, keep = 9;
    driver.WaitWindow(DLG_CHOICES).Key(VK_DOWN).Key(VK_DOWN).Key(VK_UP).Key(VK_TAB).Key(VK_SPACE).Do([&] {
        HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
        // Joins the ids of all checked buttons into one number. With a single one checked the
        // result is its id; two checked would give first * 1000 + second, which fails the
        // comparison.
        for (ULONG id : {ID_ONE, ID_TWO, ID_THREE})
            if (WinQueryButtonCheckstate(dlg, id)) checked = checked * 1000 + id;
        keep = WinQueryButtonCheckstate(dlg, ID_KEEP);
    });
    driver.Key(VK_NEWLINE);
    EXPECT_EQ(Run(), DID_OK);
    EXPECT_EQ(checked, static_cast<ULONG>(ID_THREE));  // Two, Three, wraps to One, back to Three: one checked
    EXPECT_EQ(keep, 1u);
    // Each click notified the dialog.
    int clicks = 0;
    // rfind with position 0 tests for the prefix, and each match adds 1. The expected 4 are the
    // three arrow keys and the space bar; tabs notify nobody.
    for (const auto& e : events) clicks += e.rfind("control ", 0) == 0;
    EXPECT_EQ(clicks, 4);
}

TEST_F(DialogTest, MnemonicsAndClicksPressWhatTheyName) {
    ULONG two = 9, one = 9;
    // The letter alone presses the first radio button, and checking it clears the second, which
    // was checked at the start.
    driver.WaitWindow(DLG_CHOICES).Char('e').Do([&] {
        HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
        one = WinQueryButtonCheckstate(dlg, ID_ONE);
        two = WinQueryButtonCheckstate(dlg, ID_TWO);
    });
    // The help button leaves the dialog open, so the second click is still possible and is the one
    // that ends it.
    driver.Click(ID_HELPBUTTON).Click(DID_CANCEL);
    EXPECT_EQ(Run(), DID_CANCEL);
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(two, 0u);
    EXPECT_NE(std::find(events.begin(), events.end(), "help " + std::to_string(ID_HELPBUTTON)), events.end());
}

TEST_F(DialogTest, ANestedMessageBoxDeactivatesTheDialogAndGivesTheFocusBack) {
    // The two "--" entries mark off the stretch to be compared. The first is logged after the
    // click, so the logger gaining the focus is left out.
    driver.WaitWindow(DLG_CHOICES).Click(ID_LOGGER).Do([] { Log("--"); });
    driver.Char('w', KC_ALT).AnswerMessageBox(MBID_OK).Do([] { Log("--"); }).Key(VK_ESC);
    EXPECT_EQ(Run(), DID_CANCEL);
    auto from = std::find(events.begin(), events.end(), "--");
    ASSERT_NE(from, events.end());
    // Starts behind the first marker and ends before the second. The assertion above guarantees
    // that from + 1 is valid.
    std::vector<std::string> around(from + 1, std::find(from + 1, events.end(), "--"));
    // The mnemonic moved the focus to the button first; then the box came and went.
    EXPECT_EQ(around, (std::vector<std::string>{"logger loses focus", "dialog inactive", "dialog active",
                                                "nested " + std::to_string(MBID_OK)}));
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Weiter?");
    EXPECT_EQ(boxes[0].caption, "Frage");
    EXPECT_EQ(boxes[0].id, 7u);
    EXPECT_EQ(boxes[0].result, static_cast<ULONG>(MBID_OK));
}

TEST_F(DialogTest, AModalDialogRunsInsideAModalDialog) {
    nestedDialog = true;
    // The first key goes to the inner dialog and ends it with DID_OK, which the outer one logs;
    // Escape then ends the outer one.
    driver.WaitWindow(DLG_CHOICES).Click(ID_NESTED).WaitWindow(DLG_SMALL).Key(VK_NEWLINE).Key(VK_ESC);
    EXPECT_EQ(Run(), DID_CANCEL);
    EXPECT_NE(std::find(events.begin(), events.end(), "nested " + std::to_string(DID_OK)), events.end());
}

TEST_F(DialogTest, AMessagePostedFromAnotherThreadReachesTheDialog) {
    std::thread worker;
    driver.WaitWindow(DLG_CHOICES).Do([&] {
        HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
        // The handle is copied into the thread, since dlg is gone when the step ends. The thread
        // merely posts; the dialog is dismissed in its own procedure, with 42.
        worker = std::thread([dlg] { WinPostMsg(dlg, WM_USER, nullptr, nullptr); });
    });
    EXPECT_EQ(Run(), 42u);
    // Joined after Run, when the step that starts the thread has been carried out.
    worker.join();
}

TEST_F(DialogTest, AMissingDialogOrModuleIsNotShown) {
    // Fails at once with DID_ERROR, so no driver steps are needed to close anything. The second
    // call uses a dialog that exists, so there the module handle is what fails.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, 4711, nullptr),
              static_cast<ULONG>(DID_ERROR));
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 999, DLG_CHOICES, nullptr),
              static_cast<ULONG>(DID_ERROR));
    EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, 4711, nullptr), 0u);
}

TEST_F(DialogTest, TheDialogIsDrawnWithItsFrameAndControls) {
    std::string picture;
    // The picture has to be taken while the dialog is open; it is compared after Run. The mark in
    // front of "Zwei" comes from the check set in WM_INITDLG.
    driver.WaitWindow(DLG_CHOICES).Do([&] { picture = driver.Picture(); }).Key(VK_ESC);
    Run();
    EXPECT_NE(picture.find(" Auswahl "), std::string::npos) << picture;
    EXPECT_NE(picture.find("(*) Zwei"), std::string::npos) << picture;
    EXPECT_NE(picture.find("[ ] Merken"), std::string::npos) << picture;
    EXPECT_NE(picture.find("Abbruch"), std::string::npos) << picture;
    EXPECT_NE(picture.find("╔"), std::string::npos) << picture;  // the active frame's border
}

}  // namespace
