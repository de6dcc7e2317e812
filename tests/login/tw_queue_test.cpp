// The message queue, the keyboard thread and the modal loop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "TwInternal.h"
#include "kv/cp850.h"
#include "twtest.h"

using namespace kv::literals;

namespace twtest {
namespace {

constexpr auto kQuestion = "Weiter?"_cp850;

// One table holds two dialogs, and the load picks one by its id. Positions of controls count from
// their dialog: field 21 at 2,1 in the dialog at 20,8 appears on the screen in column 22, row 9.
const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 10, "Basis", 0, 0, 80, 25, 0},
    {TWC_ENTRY, 11, "", 15, 2, 20, 1, 0},
    {TWK_DIALOG, 20, kQuestion, 20, 8, 30, 5, 0},
    {TWC_ENTRY, 21, "", 2, 1, 20, 1, 0},
    {TWC_BUTTON, 1, "OK", 10, 3, 8, 1, TBS_DEFAULT},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

class TwQueue : public TwTest {};

struct KeyCase {
    const char* name;
    KBDKEYINFO key;
    // The flags expected in the message. KC_VIRTUALKEY is among them exactly when vk is not 0,
    // since some keys, such as Ctrl+Tab or a letter, have no virtual key.
    ULONG flags;
    ULONG vk;
};

TEST_F(TwQueue, KeysArePostedAsCharacterMessagesWithTheirVirtualKeys) {
    const ULONG kCharKey = KC_CHAR | KC_SCANCODE;
    const ULONG kExtKey = KC_SCANCODE;
    const KeyCase cases[] = {
        {"Tab", kTab, kCharKey | KC_VIRTUALKEY, VK_TAB},
        {"Shift+Tab", kShiftTab, kExtKey | KC_VIRTUALKEY, VK_BACKTAB},
        {"Ctrl+Tab", kCtrlTab, kExtKey, 0},
        {"F1", kF1, kExtKey | KC_VIRTUALKEY, VK_F1},
        {"F2", kF2, kExtKey | KC_VIRTUALKEY, VK_F2},
        {"F10", kF10, kExtKey | KC_VIRTUALKEY, VK_F10},
        {"Shift+F1", ExtKey(0, 0x54, KBDSTF_LEFTSHIFT), kExtKey, 0},
        {"Alt+F1", ExtKey(0, 0x68, KBDSTF_ALT), kExtKey, 0},
        {"Home", kHome, kExtKey | KC_VIRTUALKEY, VK_HOME},
        {"keypad Home", ExtKey(0, 0x47), kExtKey | KC_VIRTUALKEY, VK_HOME},
        {"Left", kLeft, kExtKey | KC_VIRTUALKEY, VK_LEFT},
        {"Right", kRight, kExtKey | KC_VIRTUALKEY, VK_RIGHT},
        {"Up", kUp, kExtKey | KC_VIRTUALKEY, VK_UP},
        {"Down", kDown, kExtKey | KC_VIRTUALKEY, VK_DOWN},
        {"End", kEnd, kExtKey | KC_VIRTUALKEY, VK_END},
        {"Insert", kInsert, kExtKey | KC_VIRTUALKEY, VK_INSERT},
        {"Delete", kDelete, kExtKey | KC_VIRTUALKEY, VK_DELETE},
        {"Ctrl+Left", kCtrlLeft, kExtKey, 0},
        {"Shift+Home", ExtKey(0xE0, 0x47, KBDSTF_RIGHTSHIFT), kExtKey, 0},
        {"keypad Enter", kPadEnter, kExtKey | KC_VIRTUALKEY, VK_ENTER},
        {"Enter", kEnter, kCharKey | KC_VIRTUALKEY, VK_ENTER},
        {"Shift+Enter", kShiftEnter, kCharKey | KC_VIRTUALKEY, VK_NEWLINE},
        {"Ctrl+Enter", CharKey(0x0D, 0x1C, KBDSTF_CONTROL), kCharKey, 0},
        {"Backspace", kBackspace, kCharKey | KC_VIRTUALKEY, VK_BACKSPACE},
        {"Escape", kEsc, kCharKey | KC_VIRTUALKEY, VK_ESC},
        {"letter", CharKey('a', 0x1E), kCharKey, 0},
        {"umlaut", CharKey(0x84, 0x28), kCharKey, 0},
    };
    // All keys are pressed before any message is taken. The 27 cases fit into the queue of 50, so
    // none has to wait for room, and the messages must come out in the order of the table.
    for (const auto& c : cases) Press(c.key);
    KeysPosted();
    for (const auto& c : cases) {
        TWMSG msg;
        ASSERT_TRUE(TwPeekMsg(&msg, TRUE)) << c.name;
        // No dialog is loaded in this test, so the screen window has the focus and receives the
        // keys.
        EXPECT_EQ(msg.hwnd, static_cast<TWHWND>(HWND_SCREEN)) << c.name << ": to the focus window";
        EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_CHAR)) << c.name;
        EXPECT_EQ(TWCHARFLAGS(msg.mp1), c.flags) << c.name;
        EXPECT_EQ(TWCHARREPEAT(msg.mp1), 1u) << c.name;
        EXPECT_EQ(TWCHARSCAN(msg.mp1), c.key.chScan) << c.name;
        EXPECT_EQ(TWCHARCODE(msg.mp2), c.key.chChar) << c.name;
        EXPECT_EQ(TWCHARVKEY(msg.mp2), c.vk) << c.name;
    }
}

// Fills the queue with messages of another sender.
void FillQueue() {
    // 50 messages are exactly what the queue holds. Each carries its number in mp1, so a test can
    // check the order when taking them out.
    for (int i = 0; i < 50; i++) ASSERT_TRUE(TwPostMsg(HWND_SCREEN, TM_USER, static_cast<ULONG>(i), 0)) << i;
}

// A key read while the queue is full waits in the keyboard thread until the
// main loop takes a message out; the keyboard thread reads no further key
// meanwhile. Another sender is still refused.
TEST_F(TwQueue, AKeyForAFullQueueWaitsForRoomAndNoKeyIsLost) {
    FillQueue();
    EXPECT_FALSE(TwPostMsg(HWND_SCREEN, TM_USER, 50, 0)) << "another sender gets the queue-full answer";
    for (int i = 0; i < 10; i++) Press(CharKey(static_cast<UCHAR>('0' + i)));
    // Of the ten keys one has been read and nine are left. The key that was read is neither in the
    // keyboard nor in the queue: the keyboard thread holds it.
    ASSERT_TRUE(con::WaitKeysLeft(9)) << "the keyboard thread took the first key";
    EXPECT_FALSE(con::WaitKeysLeft(8, 200)) << "it waits with that key instead of reading on";
    EXPECT_FALSE(TwPostMsg(HWND_SCREEN, TM_USER, 50, 0)) << "still full while the keyboard waits";

    TWMSG msg;
    // Takes message 0 and so makes room for a single entry. The waiting "0" goes into it, the
    // thread reads "1" and has to wait again, and the queue is as full as before.
    ASSERT_TRUE(TwGetMsg(&msg));
    EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_USER));
    ASSERT_TRUE(con::WaitKeysLeft(8)) << "the room taken by the waiting key, the next key read";
    EXPECT_FALSE(TwPostMsg(HWND_SCREEN, TM_USER, 50, 0)) << "the room went to the waiting key";

    // Starts at 1 because message 0 is already out. The keys that enter as room appears line up
    // behind message 49, so the 49 messages left come first without a key between them.
    for (int i = 1; i < 50; i++) {
        ASSERT_TRUE(TwPeekMsg(&msg, TRUE)) << i;
        EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_USER)) << i;
        EXPECT_EQ(msg.mp1, static_cast<ULONG>(i)) << "the other sender's messages keep their order";
    }
    KeysPosted();
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(TwPeekMsg(&msg, TRUE)) << "key " << i << " is lost";
        EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_CHAR));
        EXPECT_EQ(TWCHARCODE(msg.mp2), static_cast<ULONG>('0' + i)) << "the keys keep their order";
    }
    EXPECT_FALSE(TwPeekMsg(&msg, TRUE));
}

// Keys typed ahead before the program has made its queue wait for it.
TEST_F(TwQueue, AKeyReadBeforeTheQueueIsMadeWaitsForIt) {
    // Removes the queue the fixture made, to get the state of a program that has started its
    // keyboard thread but has no queue yet.
    ASSERT_TRUE(TwDestroyMsgQueue());
    Press(CharKey('a'));
    ASSERT_TRUE(con::WaitKeysLeft(0));
    // No key is left unread, yet the key does not count as taken: WaitKeysLeft looks at what was
    // read, WaitKeysTaken also at whether the thread is done with it.
    EXPECT_FALSE(con::WaitKeysTaken(200)) << "the keyboard thread holds the key until there is a queue";
    ASSERT_TRUE(TwCreateMsgQueue(50));
    KeysPosted();
    TWMSG msg;
    ASSERT_TRUE(TwPeekMsg(&msg, TRUE)) << "the key is lost";
    EXPECT_EQ(TWCHARCODE(msg.mp2), static_cast<ULONG>('a'));
}

// The program ends while its keyboard thread waits for room in a queue that
// nobody empties any more: the end must not wait for room that never comes.
TEST_F(TwQueue, AKeyboardThreadWaitingForRoomDoesNotKeepTheProgramFromEnding) {
    FillQueue();
    // Three keys against a full queue: the thread reads the first and waits with it, so two left
    // is the sign that it is really waiting when the shutdown begins.
    Press(CharKey('x'), 3);
    ASSERT_TRUE(con::WaitKeysLeft(2));
    std::mutex m;
    std::condition_variable ended;
    bool fEnded = false;
    // The shutdown runs in a thread of its own because a hang is the very failure tested for.
    // Called directly, it would block the whole test program instead of failing this test.
    std::thread end([&] {
        TwDestroyMsgQueue();
        TwTerminate();
        std::lock_guard lock(m);
        fEnded = true;
        ended.notify_all();
    });
    std::unique_lock lock(m);
    // The flag is checked before the first wait as well, so a shutdown that finished and notified
    // before this line is not missed.
    if (!ended.wait_for(lock, std::chrono::seconds(10), [&] { return fEnded; })) {
        end.detach();  // stuck for good: the process ends with the failure
        FAIL() << "the window system did not end while its keyboard thread waited for room";
    }
    lock.unlock();
    end.join();
    EXPECT_TRUE(TwInitialize(40)) << "the window system can start again";
    EXPECT_TRUE(TwCreateMsgQueue(50));
}

TEST_F(TwQueue, PeekWithoutRemovingLeavesTheMessage) {
    ASSERT_TRUE(TwPostMsg(HWND_SCREEN, TM_USER, 1, 2));
    TWMSG msg;
    ASSERT_TRUE(TwPeekMsg(&msg, FALSE));
    ASSERT_TRUE(TwPeekMsg(&msg, TRUE));
    EXPECT_EQ(msg.mp2, 2u);
    EXPECT_FALSE(TwPeekMsg(&msg, TRUE));
}

TEST_F(TwQueue, HoldingTheKeyboardMutexStopsReading) {
    HMTX hmtx = TwQueryKbdMutex();
    // The keyboard thread needs this mutex to read, so while the test owns it the "q" must stay
    // unread. After the release the key is read and posted as usual.
    ASSERT_EQ(DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
    Press(CharKey('q'));
    EXPECT_FALSE(con::WaitKeysTaken(100));
    ASSERT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    KeysPosted();
    TWMSG msg;
    EXPECT_TRUE(TwPeekMsg(&msg, TRUE));
}

TEST_F(TwQueue, QuitPostedBeforeAModalDialogEndsItWithZeroAndStaysForTheMainLoop) {
    // The quit message is addressed to no window; it is meant for the message loops themselves.
    ASSERT_TRUE(TwPostMsg(0, TM_QUIT, 0, 0));
    // Can be called directly, without RunModal: the quit message already in the queue ends the
    // dialog's loop, so the call returns without a key.
    EXPECT_EQ(TwDlgBox(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 20), 0u);
    EXPECT_EQ(TwWindowFromID(HWND_SCREEN, 20), 0u) << "destroyed";
    TWMSG msg;
    // TwGetMsg answers FALSE for the quit message but still fills in msg. That the message arrives
    // here shows that the dialog's loop passed it on instead of using it up.
    EXPECT_FALSE(TwGetMsg(&msg));
    EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_QUIT));
}

TEST_F(TwQueue, QuitPostedWhileAModalDialogRunsEndsItAndThenTheMainLoop) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    ASSERT_NE(hwndBase, 0u);
    // The lambda refers to local variables of the test, so they must live until JoinModal has
    // returned.
    RunModal([&] { return TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20); });
    Sync(hwndBase);    // the dialog is up and has the focus
    Press(kShiftTab);  // from the button to the field
    Sync(hwndBase);    // keys go to the focus of the moment they are read
    Type("abc");
    Sync(hwndBase);
    EXPECT_EQ(Row(9, 22, 3), "abc");
    ASSERT_TRUE(TwPostMsg(0, TM_QUIT, 0, 0));
    EXPECT_EQ(JoinModal(), 0u);
    TWMSG msg;
    EXPECT_FALSE(TwGetMsg(&msg));
}

TEST_F(TwQueue, KeysForWindowsOutsideTheModalDialogAreDropped) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    TWHWND hwndBaseField = TwWindowFromID(hwndBase, 11);
    RunModal([&] { return TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20); });
    Sync(hwndBase);
    // Posted straight to the field of the base dialog, as a typed key would go to the focus inside
    // the modal dialog and never reach this window.
    TwPostMsg(hwndBaseField, TM_CHAR, KC_CHAR, 'x');
    Sync(hwndBase);
    // Field 11 begins in column 15 of row 2, where the "x" would show if the message had been
    // delivered.
    EXPECT_EQ(Row(2, 15, 1), " ");
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
}

TEST_F(TwQueue, ADismissalWakesOnlyTheLoopItEnds) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    RunModal([&] {
        ULONG first = TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20);
        ULONG second = TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20);
        // Packs both answers into one number: Escape ends the first dialog with 2 and Enter the
        // second with 1, giving 2 * 10 + 1 = 21. A dismissal that also ended the second loop would
        // change the sum or take the second dialog off the screen.
        return first * 10 + second;
    });
    Sync(hwndBase);
    Press(kEsc);
    Sync(hwndBase);
    EXPECT_EQ(Row(8, 20, 30), "┌─────────┤Weiter?├──────────┐") << "the second dialog stays up";
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 21u);
    // The main loop is not ended by the dismissals either.
    ASSERT_TRUE(TwPostMsg(hwndBase, TM_USER, 5, 6));
    TWMSG msg;
    EXPECT_TRUE(TwGetMsg(&msg));
    EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_USER));
}

// What a person typed must not stay in the queue's memory once the message
// was taken (a core image of the program showed the ring full of the keys
// of the last login): every way of taking a message out wipes its entry.
bool QueueStorageIsBlank() {
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(tw.pQueue);
    // Looks at every entry of the ring and not only at the cCount in use, since the entries
    // already taken are the ones that could still hold keys.
    for (size_t i = 0; i < tw.cQueue * sizeof(TWMSG); ++i)
        if (pb[i] != 0) return false;
    return true;
}

TEST_F(TwQueue, TakenMessagesLeaveNothingOfTheKeysInTheQueue) {
    struct Case {
        const char* how;
        std::function<void()> take;
    } cases[] = {
        {"TwGetMsg",
         [] {
             // The count is checked before each call because TwGetMsg waits for a message when the
             // queue is empty.
             TWMSG msg;
             while (tw.cCount > 0) ASSERT_TRUE(TwGetMsg(&msg));
         }},
        {"TwPeekMsg with remove", [this] { Pump(); }},
    };
    for (const Case& c : cases) {
        Type("geheim");
        Press(kEnter);
        KeysPosted();
        // Shows that the keys really are in the storage first; without this the blank storage
        // afterwards would prove nothing.
        ASSERT_FALSE(QueueStorageIsBlank()) << c.how << ": the keys are queued";
        c.take();
        EXPECT_EQ(tw.cCount, 0u) << c.how;
        EXPECT_TRUE(QueueStorageIsBlank()) << c.how;
    }
}

TEST_F(TwQueue, TheModalLoopLeavesNothingOfTheKeysInTheQueue) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    RunModal([&] { return TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20); });
    Sync(hwndBase);
    // The focus starts on the button, and the text has to be typed into the field. Each Sync lets
    // the dialog handle the keys so far before more are pressed.
    Press(kShiftTab);  // to the field
    Sync(hwndBase);
    Type("geheim");
    Sync(hwndBase);
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
    EXPECT_EQ(tw.cCount, 0u);
    EXPECT_TRUE(QueueStorageIsBlank());
}

TEST_F(TwQueue, PeekWithoutRemovingKeepsTheEntryForItsTaking) {
    Type("g");
    KeysPosted();
    TWMSG msg;
    // Looking without removing must not wipe the entry, or the second call would deliver a message
    // of zeros. The entry is blank only once it has been taken.
    ASSERT_TRUE(TwPeekMsg(&msg, FALSE));
    ASSERT_TRUE(TwPeekMsg(&msg, TRUE));
    EXPECT_EQ(TWCHARCODE(msg.mp2), static_cast<ULONG>('g')) << "the message taken is whole";
    EXPECT_TRUE(QueueStorageIsBlank());
}

TEST_F(TwQueue, TheDialogOfTheRunningModalLoopIsKnown) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    // Loading alone leaves this at 0; the value is set while TwDlgBox runs its loop and is 0 again
    // after the dismissal.
    EXPECT_EQ(TwQueryModalDlg(), 0u) << "a dialog that is only loaded runs no modal loop";
    RunModal([&] { return TwDlgBox(HWND_SCREEN, hwndBase, TestDlgProc, aDialogs, 20); });
    Sync(hwndBase);
    TWHWND hwndDlg = TwWindowFromID(HWND_SCREEN, 20);
    ASSERT_NE(hwndDlg, 0u);
    EXPECT_EQ(TwQueryModalDlg(), hwndDlg);
    Press(kEnter);
    EXPECT_EQ(JoinModal(), 1u);
    EXPECT_EQ(TwQueryModalDlg(), 0u) << "the loop is over";
}

TEST_F(TwQueue, DispatchDropsMessagesOfDestroyedWindows) {
    TWHWND hwndBase = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, TestDlgProc, aDialogs, 10);
    // The message is queued while its window still exists, and the window goes before the message
    // is dispatched. Pump then meets a handle without a window, and TestDlgProc must not see the
    // message.
    TwPostMsg(hwndBase, TM_USER + 1, 0, 0);
    TwDestroyWindow(hwndBase);
    ClearSeen();
    Pump();
    EXPECT_TRUE(SeenMessages(TM_USER + 1).empty());
}

}  // namespace
}  // namespace twtest
