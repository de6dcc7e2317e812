/*
 * Checks that timers post an event semaphore at the right clock times and that stopped or spent
 * handles are refused. The fixture puts the clock in manual mode, so a test moves time with
 * Advance and then reads the posts; one test uses the running clock instead.
 */
#include <gtest/gtest.h>

#include "kv/clock.h"
#include "os2.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kv::clock::SetManual(true);
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev_, DC_SEM_SHARED, FALSE), NO_ERROR);
    }
    void TearDown() override {
        DosCloseEventSem(hev_);
        kv::clock::SetManual(false);
    }
    // Resetting returns the number of posts since the last reset, so a call counts what came after
    // the call before it.
    ULONG Posts() {
        ULONG n = 0;
        DosResetEventSem(hev_, &n);
        return n;
    }
    HEV hev_ = 0;
};

TEST_F(TimerTest, IntervalTimerPostsOncePerIntervalThatPassed) {
    HTIMER ht = 0;
    ASSERT_EQ(DosStartTimer(1000, static_cast<HSEM>(hev_), &ht), NO_ERROR);
    // The clock stands at 999, 1000, 1500, 5000 and 5000 ms after the steps; the step of 3500
    // passes 2000, 3000, 4000 and 5000, hence 4 posts.
    struct Step {
        ULONG advance;
        ULONG posts;
    } steps[] = {{999, 0}, {1, 1}, {500, 0}, {3500, 4}, {0, 0}};
    for (const auto& s : steps) {
        kv::clock::Advance(s.advance);
        EXPECT_EQ(Posts(), s.posts) << "after " << s.advance;
    }
    ASSERT_EQ(DosStopTimer(ht), NO_ERROR);
    kv::clock::Advance(5000);
    EXPECT_EQ(Posts(), 0u);
    EXPECT_EQ(DosStopTimer(ht), ERROR_TS_HANDLE);
}

TEST_F(TimerTest, AsyncTimerPostsOnce) {
    HTIMER ht = 0;
    ASSERT_EQ(DosAsyncTimer(200, static_cast<HSEM>(hev_), &ht), NO_ERROR);
    kv::clock::Advance(199);
    EXPECT_EQ(Posts(), 0u);
    // Now at 1199 ms, past several multiples of 200, yet there is one post.
    kv::clock::Advance(1000);
    EXPECT_EQ(Posts(), 1u);
    kv::clock::Advance(1000);
    EXPECT_EQ(Posts(), 0u);
    EXPECT_EQ(DosStopTimer(ht), ERROR_TS_HANDLE);
}

TEST_F(TimerTest, BadArguments) {
    HTIMER ht = 0;
    EXPECT_EQ(DosStartTimer(100, 0xDEAD, &ht), ERROR_TS_SEMHANDLE);
    EXPECT_EQ(DosStartTimer(100, static_cast<HSEM>(hev_), nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosStartTimer(0, static_cast<HSEM>(hev_), &ht), ERROR_TS_WAKEUP);
    EXPECT_EQ(DosStopTimer(0), ERROR_TS_HANDLE);
}

TEST(TimerAutomatic, PostsOnTheRunningClock) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE), NO_ERROR);
    HTIMER ht = 0;
    ASSERT_EQ(DosStartTimer(10, static_cast<HSEM>(hev), &ht), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, 5000), NO_ERROR);
    DosStopTimer(ht);
    DosCloseEventSem(hev);
}

}  // namespace
