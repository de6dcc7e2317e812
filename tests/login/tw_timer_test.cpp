// Timers on the manual platform clock.
#include "TwInternal.h"
#include "kv/clock.h"
#include "twtest.h"

namespace twtest {
namespace {

class TwTimer : public TwTest {
protected:
    void SetUp() override {
        TwTest::SetUp();
        kv::clock::SetManual(true);
        hwnd_ = TwCreateWindow(HWND_SCREEN, TwRegisterDlgClass(TestDlgProc), "", 0, 0, 0, 10, 3, HWND_SCREEN, 3);
        ASSERT_NE(hwnd_, 0u);
    }
    // Takes the next message, which must be a tick of timer id of our window.
    void ExpectTick(ULONG ulId) {
        TWMSG msg;
        ASSERT_TRUE(TwGetMsg(&msg));
        EXPECT_EQ(msg.msg, static_cast<ULONG>(TM_TIMER));
        EXPECT_EQ(msg.hwnd, hwnd_);
        EXPECT_EQ(msg.mp1, ulId);
    }
    // After the timers were stopped: the ticks of our window still queued.
    int QueuedTicks() {
        int n = 0;
        TWMSG msg;
        while (TwPeekMsg(&msg, TRUE))
            if (msg.msg == TM_TIMER && msg.hwnd == hwnd_) n++;
        return n;
    }
    TWHWND hwnd_ = 0;
};

TEST_F(TwTimer, OneTickPerIntervalOnTheSteppedClock) {
    ASSERT_TRUE(TwStartTimer(hwnd_, 1, 1000));
    kv::clock::Advance(999);
    kv::clock::Advance(1);
    ExpectTick(1);
    kv::clock::Advance(3000);
    for (int i = 0; i < 3; i++) ExpectTick(1);
    ASSERT_TRUE(TwStopTimer(hwnd_, 1));
    kv::clock::Advance(5000);
    EXPECT_EQ(QueuedTicks(), 0);
    EXPECT_FALSE(TwStopTimer(hwnd_, 1));
}

TEST_F(TwTimer, StartingARunningTimerOnlyChangesItsInterval) {
    ASSERT_TRUE(TwStartTimer(hwnd_, 1, 1000));
    kv::clock::Advance(1000);
    ExpectTick(1);
    kv::clock::Advance(600);
    ASSERT_TRUE(TwStartTimer(hwnd_, 1, 500));  // counts from now
    kv::clock::Advance(499);
    kv::clock::Advance(1);
    ExpectTick(1);
    kv::clock::Advance(1000);
    ExpectTick(1);
    ExpectTick(1);
    ASSERT_TRUE(TwStopTimer(hwnd_, 1));
    EXPECT_EQ(QueuedTicks(), 0) << "no tick for the change itself";
}

TEST_F(TwTimer, FiveTimersAtMostAndEachTicksForItsOwnId) {
    for (ULONG id = 1; id <= 5; id++) ASSERT_TRUE(TwStartTimer(hwnd_, id, 100 * id)) << id;
    EXPECT_FALSE(TwStartTimer(hwnd_, 6, 100));
    kv::clock::Advance(250);  // timer 1 twice, timer 2 once
    int ticks[6] = {};
    for (int i = 0; i < 3; i++) {
        TWMSG msg;
        ASSERT_TRUE(TwGetMsg(&msg));
        ASSERT_EQ(msg.msg, static_cast<ULONG>(TM_TIMER));
        ticks[msg.mp1]++;
    }
    for (ULONG id = 1; id <= 5; id++) ASSERT_TRUE(TwStopTimer(hwnd_, id));
    EXPECT_EQ(QueuedTicks(), 0);
    EXPECT_EQ(ticks[1], 2);
    EXPECT_EQ(ticks[2], 1);
    ASSERT_TRUE(TwStartTimer(hwnd_, 6, 100)) << "a slot is free again";
}

TEST_F(TwTimer, KeysAreReadWhileACountdownRunsOnTheManualClock) {
    TWHWND hwndField = TwCreateWindow(hwnd_, TWC_ENTRY, "", 0, 1, 1, 8, 1, hwnd_, 11);
    ASSERT_TRUE(TwStartTimer(hwnd_, 1, 1000));
    Type("abc");
    KeysPostedOnManualClock();  // a few 5 ms steps, far from the first tick
    Pump();
    char buf[16];
    EXPECT_EQ(TwQueryDlgItemText(hwnd_, 11, sizeof buf, buf), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(TwQueryFocus(), hwndField);
    kv::clock::Advance(1000);
    ExpectTick(1);
    ASSERT_TRUE(TwStopTimer(hwnd_, 1));
}

TEST_F(TwTimer, TimersStillRunningEndWithTheWindowSystem) {
    ASSERT_TRUE(TwStartTimer(hwnd_, 1, 100));
    ASSERT_TRUE(TwStartTimer(hwnd_, 2, 100));
    // TearDown's TwTerminate stops both and waits for their threads.
}

}  // namespace
}  // namespace twtest
