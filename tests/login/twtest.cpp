/*
 * Runs the window system on a headless console and lets tests type, wait and inspect the result.
 * Keys fed to the console are taken by a keyboard thread and turned into messages, which a test
 * dispatches itself through Pump or leaves to a modal loop that RunModal starts on a second
 * thread. TestDlgProc records the messages it gets under gSeenMutex, as it may run on either
 * thread. Sync and JoinModal are the points where a test waits for that second thread.
 */
#include "twtest.h"

#include <chrono>
#include <condition_variable>

#include "kv/clock.h"
#include "kv/cp850.h"

namespace twtest {

KBDKEYINFO CharKey(UCHAR ch, UCHAR scan, USHORT state) {
    KBDKEYINFO k{};
    k.chChar = ch;
    k.chScan = scan;
    k.fsState = state;
    return k;
}

KBDKEYINFO ExtKey(UCHAR ch, UCHAR scan, USHORT state) {
    KBDKEYINFO k = CharKey(ch, scan, state);
    k.fbStatus = KBDTRF_EXTENDED_CODE;
    return k;
}

const KBDKEYINFO kTab = CharKey(0x09, 0x0F);
// Shares scan code 0x0F with kTab; only the character, the extended flag and the shift state tell
// them apart.
const KBDKEYINFO kShiftTab = ExtKey(0x00, 0x0F, KBDSTF_LEFTSHIFT);
const KBDKEYINFO kCtrlTab = ExtKey(0x00, 0x94, KBDSTF_CONTROL);
const KBDKEYINFO kEnter = CharKey(0x0D, 0x1C);
const KBDKEYINFO kShiftEnter = CharKey(0x0D, 0x1C, KBDSTF_RIGHTSHIFT);
const KBDKEYINFO kPadEnter = ExtKey(0x0D, 0xE0);
const KBDKEYINFO kEsc = CharKey(0x1B, 0x01);
const KBDKEYINFO kBackspace = CharKey(0x08, 0x0E);
const KBDKEYINFO kLeft = ExtKey(0xE0, 0x4B);
const KBDKEYINFO kRight = ExtKey(0xE0, 0x4D);
const KBDKEYINFO kUp = ExtKey(0xE0, 0x48);
const KBDKEYINFO kDown = ExtKey(0xE0, 0x50);
const KBDKEYINFO kHome = ExtKey(0xE0, 0x47);
const KBDKEYINFO kEnd = ExtKey(0xE0, 0x4F);
const KBDKEYINFO kInsert = ExtKey(0xE0, 0x52);
const KBDKEYINFO kDelete = ExtKey(0xE0, 0x53);
const KBDKEYINFO kF1 = ExtKey(0x00, 0x3B);
const KBDKEYINFO kF2 = ExtKey(0x00, 0x3C);
const KBDKEYINFO kF10 = ExtKey(0x00, 0x44);
const KBDKEYINFO kCtrlLeft = ExtKey(0xE0, 0x73, KBDSTF_CONTROL);

namespace {

std::mutex gSeenMutex;
std::condition_variable gProbed;
std::vector<Seen> gSeen;
// Both counters are guarded by gSeenMutex and go on rising from test to test; ClearSeen leaves
// them alone, so a probe number is not used twice.
ULONG gProbesPosted = 0;
ULONG gProbesHandled = 0;

}  // namespace

// Probes are counted but not recorded, so they do not turn up in SeenMessages. The lock is
// released before the default procedure runs: should that call back into this one, a mutex still
// held would block the thread for good.
ULONG TestDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (msg == TM_PROBE) {
        std::lock_guard lock(gSeenMutex);
        gProbesHandled = mp1;
        gProbed.notify_all();
        return 0;
    }
    {
        std::lock_guard lock(gSeenMutex);
        gSeen.push_back({hwnd, msg, mp1, mp2});
    }
    return TwDefWindowProc(hwnd, msg, mp1, mp2);
}

void TwTest::SetUp() {
    con::UseHeadless();
    ClearSeen();
    ASSERT_TRUE(TwInitialize(40));
    ASSERT_TRUE(TwCreateMsgQueue(50));
}

void TwTest::TearDown() {
    // The modal thread still uses the queue and the windows, so it is joined before they are
    // destroyed.
    if (modal_.joinable()) {
        TwPostMsg(HWND_SCREEN, TM_QUIT, 0, 0);  // ends a modal loop left running by a failed test
        modal_.join();
    }
    // A keyboard thread asleep on a manual clock wakes when the clock runs again.
    kv::clock::SetManual(false);
    TwDestroyMsgQueue();
    TwTerminate();
}

void TwTest::Press(const KBDKEYINFO& key, int times) {
    for (int i = 0; i < times; i++) con::FeedKey(key);
}

void TwTest::Type(std::string_view utf8) {
    std::string cp850;
    ASSERT_TRUE(kv::Utf8ToCp850(utf8, cp850));
    for (char ch : cp850) con::FeedKey(CharKey(static_cast<UCHAR>(ch)));
}

void TwTest::KeysPosted() { ASSERT_TRUE(con::WaitKeysTaken()) << "the keyboard thread did not take the keys"; }

// Advances the clock only when a wait has failed, so as little manual time as possible passes; the
// limit is 1000 steps of 5 ms, or 5 seconds.
void TwTest::KeysPostedOnManualClock() {
    for (int step = 0; step < 1000; step++) {
        if (con::WaitKeysTaken(20)) return;
        kv::clock::Advance(5);
    }
    FAIL() << "the keyboard thread did not take the keys";
}

void TwTest::Pump() {
    TWMSG msg;
    while (TwPeekMsg(&msg, TRUE)) TwDispatchMsg(&msg);
}

void TwTest::RunModal(std::function<ULONG()> fn) {
    // Reset before the thread exists, so no lock is needed here.
    modalDone_ = false;
    modal_ = std::thread([this, fn] {
        ULONG result = fn();
        std::lock_guard lock(modalMutex_);
        modalResult_ = result;
        modalDone_ = true;
        modalEnded_.notify_all();
    });
}

// The window must belong to TestDlgProc, or the probe is not counted and the wait fails after 5
// seconds. Waiting for the keys first puts the probe behind their messages in the queue.
void TwTest::Sync(TWHWND hwndProbe) {
    KeysPosted();
    std::unique_lock lock(gSeenMutex);
    ULONG n = ++gProbesPosted;
    // The procedure needs this mutex to count the probe, so it is not held while posting.
    lock.unlock();
    ASSERT_TRUE(TwPostMsg(hwndProbe, TM_PROBE, n, 0));
    lock.lock();
    ASSERT_TRUE(gProbed.wait_for(lock, std::chrono::seconds(5), [&] { return gProbesHandled >= n; }))
        << "the window procedures did not come round to the probe";
}

ULONG TwTest::JoinModal() {
    KeysPosted();
    {
        std::unique_lock lock(modalMutex_);
        EXPECT_TRUE(modalEnded_.wait_for(lock, std::chrono::seconds(5), [&] { return modalDone_; }))
            << "the modal loop did not end";
        // Leaves the thread joinable; TearDown then ends its loop and joins it.
        if (!modalDone_) return 0xDEAD;
    }
    modal_.join();
    return modalResult_;
}

std::vector<Seen> TwTest::SeenMessages(ULONG msg) {
    std::lock_guard lock(gSeenMutex);
    std::vector<Seen> out;
    for (const Seen& s : gSeen)
        if (s.msg == msg) out.push_back(s);
    return out;
}

void TwTest::ClearSeen() {
    std::lock_guard lock(gSeenMutex);
    gSeen.clear();
}

// Goes row by row, so cell i is column i % 80 of row i / 80: cell 85 is column 5 of row 1.
std::vector<con::Cell> TwTest::Cells() {
    std::vector<con::Cell> cells;
    for (int y = 0; y < con::kRows; y++)
        for (int x = 0; x < con::kColumns; x++) cells.push_back(con::At(x, y));
    return cells;
}

}  // namespace twtest
