// A window system on the headless screen for tests: keys fed as a person
// types them, messages handled on the test thread or on a thread of the
// window procedures, and the picture read back.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TWin.h"
#include "kv/console.h"

namespace twtest {

namespace con = kv::console;

// Keys as the keyboard reports them.
KBDKEYINFO CharKey(UCHAR ch, UCHAR scan = 0, USHORT state = 0);
KBDKEYINFO ExtKey(UCHAR ch, UCHAR scan, USHORT state = 0);
extern const KBDKEYINFO kTab, kShiftTab, kCtrlTab, kEnter, kShiftEnter, kPadEnter, kEsc, kBackspace, kLeft, kRight,
    kUp, kDown, kHome, kEnd, kInsert, kDelete, kF1, kF2, kF10, kCtrlLeft;

// Messages the test dialog procedure was sent, for assertions.
struct Seen {
    TWHWND hwnd;
    ULONG msg, mp1, mp2;
};

// TM_PROBE: answered by TestDlgProc, so that a test knows every message
// posted before it has been handled.
constexpr ULONG TM_PROBE = TM_USER + 0x77;

ULONG TestDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);

class TwTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Feeds keys to the keyboard; Type feeds UTF-8 text as CP850 characters.
    void Press(const KBDKEYINFO& key, int times = 1);
    void Type(std::string_view utf8);
    // Waits until the keyboard thread has posted every key fed.
    void KeysPosted();
    // Handles every message in the queue on this thread.
    void Pump();
    // The same with the manual platform clock: the keyboard thread sleeps
    // 5 ms of platform time between polls, so the clock is stepped by 5 ms
    // until it has taken the keys.
    void KeysPostedOnManualClock();
    // Keys posted and handled (no modal loop running).
    void Settle() {
        KeysPosted();
        Pump();
    }

    // Runs fn (a modal dialog, a message box) on a thread of its own, the
    // window procedures' thread, while the test drives it.
    void RunModal(std::function<ULONG()> fn);
    // Every key fed is posted and every message before a probe handled.
    void Sync(TWHWND hwndProbe);
    // Waits for the modal function's end and gives its result.
    ULONG JoinModal();

    std::vector<Seen> SeenMessages(ULONG msg);
    void ClearSeen();

    std::string Row(int y, int x = 0, int n = -1) { return con::TextUtf8(y, x, n); }
    unsigned char Attr(int x, int y) { return con::At(x, y).attr; }
    std::string Picture() { return con::Dump(); }
    // Characters and attributes of every cell.
    std::vector<con::Cell> Cells();

private:
    std::thread modal_;
    ULONG modalResult_ = 0;
    bool modalDone_ = false;
    std::mutex modalMutex_;
    std::condition_variable modalEnded_;
};

}  // namespace twtest
