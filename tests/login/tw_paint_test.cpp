// What the login screen costs on a real terminal (tmux's terminal type, which
// erases only in its own colours): its first picture, its repaint after a
// graphical shell and a Backspace in its name field, as the window system
// sends them, with the keyboard thread polling as in the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Avelin.h"
#include "TWin.h"
#include "TwInternal.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kvtest/terminal.h"

using namespace kv::literals;
namespace con = kv::console;

namespace {

constexpr size_t kPictureGoal = 3000;

// How often a text was sent.
size_t Count(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
    return n;
}

// The window system on a terminal writing into a file; the test is the
// main thread.
class LoginPaint : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(terminal_.Started());
        ASSERT_TRUE(TwInitialize(40));
        ASSERT_TRUE(TwCreateMsgQueue(50));
    }
    void TearDown() override {
        TwDestroyMsgQueue();
        TwTerminate();
    }

    // Waits until the keyboard thread has read a key typed now and posted
    // it, so that it has polled the keyboard at least once since the window
    // system started; the key is taken out again.
    void KeyboardPolled() {
        ASSERT_EQ(write(terminal_.KeyboardFd(), "x", 1), 1);
        ASSERT_EQ(DosWaitEventSem(tw.hevQueue, 5000), NO_ERROR) << "the keyboard thread posted nothing";
        TWMSG msg;
        ASSERT_TRUE(TwPeekMsg(&msg, TRUE));
        EXPECT_EQ(TWCHARCODE(msg.mp2), static_cast<ULONG>('x'));
    }
    TWHWND LoadLoginScreen(PFNTWP pfn = TwDefWindowProc) {
        TWHWND hwnd = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, pfn, atmplAvelin, DLG_LOGIN);
        TwSendMsg(TwWindowFromID(hwnd, DID_USERNAME), TM_SETTEXTLIMIT, CCHUSERNAME - 1, 0);
        TwSetFocus(TwWindowFromID(hwnd, DID_USERNAME));
        return hwnd;
    }
    // The message loop until the queue is empty, as the program's main loop
    // comes round to wait; then whatever the terminal still holds.
    void Idle() {
        TWMSG msg;
        while (TwPeekMsg(&msg, TRUE)) TwDispatchMsg(&msg);
        con::Flush();
    }
    std::string Output() { return terminal_.Output(); }

    kvtest::PipeTerminal terminal_{"25", "tmux-256color"};
};

// The first picture goes out once, finished: no screen of blanks before it
// (neither the terminal's start nor the window system's cleared screen nor
// a poll of the keyboard thread sends one).
TEST_F(LoginPaint, TheFirstPictureGoesOutOnceWithinItsGoal) {
    KeyboardPolled();
    LoadLoginScreen();
    Idle();
    std::string out = Output();
    EXPECT_EQ(Count(out, "OS/2 - Korvid"), 1u);
    EXPECT_LE(out.size(), kPictureGoal) << "the terminal's set-up and one picture";
}

// What went out when the shell got the terminal.
size_t gcbAtRelease = 0;
kvtest::PipeTerminal* gpTerminal = nullptr;

// A command of the login screen that runs the graphical shell: the screen
// cleared, the terminal handed over and taken back, the whole screen
// repainted (as the login program does).
ULONG ShellCommandProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (msg != TM_USER) return TwDefWindowProc(hwnd, msg, mp1, mp2);
    BYTE abCell[2] = {' ', TWA_SCREEN};
    VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, abCell, 0);
    VioSetCurPos(24, 0, 0);
    con::ReleaseTerminal();
    gcbAtRelease = gpTerminal->Output().size();
    con::ReclaimTerminal();
    TwInvalidateAll();
    TwSetFocus(HWND_SCREEN);
    return 0;
}

// Around the shell nothing of the cleared screen goes out; after it the
// login screen goes out once, as one picture.
TEST_F(LoginPaint, TheRepaintAfterAShellGoesOutOnceWithinItsGoal) {
    gpTerminal = &terminal_;
    TWHWND hwnd = LoadLoginScreen(ShellCommandProc);
    Idle();
    size_t cbBefore = Output().size();
    KeyboardPolled();
    ASSERT_TRUE(TwPostMsg(hwnd, TM_USER, 0, 0));
    Idle();
    std::string out = Output();
    ASSERT_GE(gcbAtRelease, cbBefore);
    EXPECT_LT(gcbAtRelease - cbBefore, 100u) << "the cleared screen is not sent before the shell";
    std::string after = out.substr(gcbAtRelease);
    EXPECT_EQ(Count(after, "OS/2 - Korvid"), 1u);
    EXPECT_LE(after.size(), kPictureGoal) << "the terminal's set-up and one picture";
}

// A Backspace behind the last character typed (each character sent as it
// was typed): the blank and the cursor one back, before and after it.
TEST_F(LoginPaint, ABackspaceInTheNameFieldCostsThreeBytes) {
    TWHWND hwnd = LoadLoginScreen();
    TWHWND hwndName = TwWindowFromID(hwnd, DID_USERNAME);
    for (char ch : std::string("Anna")) {
        TwSendMsg(hwndName, TM_CHAR, KC_CHAR | KC_SCANCODE | (1UL << 16), static_cast<UCHAR>(ch));
        Idle();
    }
    size_t cbBefore = Output().size();
    TwSendMsg(hwndName, TM_CHAR, KC_CHAR | KC_SCANCODE | KC_VIRTUALKEY | (1UL << 16) | (0x0EUL << 24),
              0x08 | (VK_BACKSPACE << 16));
    Idle();
    EXPECT_EQ(Output().substr(cbBefore), "\b \b");
    char szName[8];
    TwQueryDlgItemText(hwnd, DID_USERNAME, sizeof szName, szName);
    EXPECT_STREQ(szName, "Ann");
}

}  // namespace
