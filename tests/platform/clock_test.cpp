/*
 * Checks the platform clock both as a manual clock that a test steps by hand and as a running one.
 * The fixture switches the whole process to manual time before a test and back afterwards, so the
 * tests can state exact milliseconds instead of waiting. Two readings are compared throughout:
 * NowMs, which deadlines and sleeps use, and WallMs, which the date and time come from. The last
 * test works from outside: it starts a helper program with a clock setting in its environment and
 * reads the date that program wrote.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "kv/clock.h"
#include "kvtest/machine.h"
#include "os2.h"

extern char** environ;

namespace {

// Local milliseconds since 1970 of a local date and time.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    // timegm takes the fields as UTC, so the host's time zone does not enter the result:
    // 1970-01-01 00:00:01 with ms 5 gives 1005.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { kv::clock::SetManual(true); }
    void TearDown() override { kv::clock::SetManual(false); }
};

TEST_F(ClockTest, ManualTimeStandsStillUntilAdvanced) {
    std::uint64_t now = kv::clock::NowMs();
    std::int64_t wall = kv::clock::WallMs();
    EXPECT_EQ(kv::clock::NowMs(), now);
    kv::clock::Advance(1500);
    EXPECT_EQ(kv::clock::NowMs(), now + 1500);
    EXPECT_EQ(kv::clock::WallMs(), wall + 1500);
    // Setting the wall clock must leave NowMs alone, or pending deadlines would jump with the
    // date.
    kv::clock::SetWall(Local(2005, 12, 21, 14, 5, 33));
    EXPECT_EQ(kv::clock::WallMs(), Local(2005, 12, 21, 14, 5, 33));
    EXPECT_EQ(kv::clock::NowMs(), now + 1500);
}

TEST_F(ClockTest, AutomaticModeGoesOnFromTheManualTime) {
    kv::clock::Advance(100000);
    std::uint64_t now = kv::clock::NowMs();
    kv::clock::SetWall(Local(2030, 1, 1, 0, 0, 0));
    kv::clock::SetManual(false);
    EXPECT_GE(kv::clock::NowMs(), now);
    EXPECT_GE(kv::clock::WallMs(), Local(2030, 1, 1, 0, 0, 0));
    // The hour of slack lets real time pass after the switch while still catching a jump back to
    // the host's date.
    EXPECT_LT(kv::clock::WallMs(), Local(2030, 1, 1, 1, 0, 0));
}

TEST_F(ClockTest, SleepEndsWhenTheClockPassesTheDeadline) {
    std::atomic<bool> woke{false};
    std::uint64_t deadline = kv::clock::NowMs() + 100;
    std::thread sleeper([&] {
        kv::clock::SleepUntil(deadline);
        woke = true;
    });
    // The deadline is absolute, so 99 of the 100 ms must not wake the sleeper, whether or not its
    // thread has started. The next step reaches the deadline exactly, which must be enough.
    kv::clock::Advance(99);
    EXPECT_FALSE(woke);
    kv::clock::Advance(1);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_GE(kv::clock::NowMs(), deadline);
}

TEST_F(ClockTest, DosSleepRunsOnThePlatformClock) {
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_EQ(DosSleep(5000), NO_ERROR);
        woke = true;
    });
    // The sleeper may not have read the clock yet: step until it wakes.
    while (!woke) kv::clock::Advance(5000);
    sleeper.join();
    EXPECT_EQ(DosSleep(0), NO_ERROR);
}

TEST_F(ClockTest, SubscribersHearEveryStepUntilUnsubscribed) {
    int heard = 0;
    int id = kv::clock::Subscribe([&] { ++heard; });
    kv::clock::Advance(1);
    kv::clock::Advance(2);
    kv::clock::Unsubscribe(id);
    kv::clock::Advance(3);
    EXPECT_EQ(heard, 2);
}

TEST_F(ClockTest, DateTimeFollowsTheWallClock) {
    struct Case {
        std::int64_t wall;
        // Hundredths are cut, not rounded: 456 ms gives 45 and 999 ms gives 99. The last field is
        // the weekday counted from Sunday as 0, so 21 December 2005, a Wednesday, is 3.
        DATETIME want;
    } cases[] = {
        {Local(2005, 12, 21, 14, 5, 33, 456), {14, 5, 33, 45, 21, 12, 2005, 0, 3}},
        {Local(2000, 2, 29, 0, 0, 0), {0, 0, 0, 0, 29, 2, 2000, 0, 2}},
        {Local(1999, 12, 31, 23, 59, 59, 999), {23, 59, 59, 99, 31, 12, 1999, 0, 5}},
        {Local(2024, 3, 3, 12, 0, 0), {12, 0, 0, 0, 3, 3, 2024, 0, 0}},
    };
    for (const auto& c : cases) {
        kv::clock::SetWall(c.wall);
        DATETIME dt{};
        ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
        EXPECT_EQ(dt.year, c.want.year);
        EXPECT_EQ(dt.month, c.want.month);
        EXPECT_EQ(dt.day, c.want.day);
        EXPECT_EQ(dt.hours, c.want.hours);
        EXPECT_EQ(dt.minutes, c.want.minutes);
        EXPECT_EQ(dt.seconds, c.want.seconds);
        EXPECT_EQ(dt.hundredths, c.want.hundredths);
        EXPECT_EQ(dt.weekday, c.want.weekday) << c.want.year;
    }
    EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_ADDRESS);
}

TEST(ClockSetting, StartsTheWallClockOfAProgram) {
    kvtest::TempMachine m;
    std::string out = m.Host('C', "dt.txt");
    std::string helper = kvtest::BinDir() + "/ipc_helper";
    setenv("OS2_CLOCK", "2005-12-21 14:05:33", 1);
    char* argv[] = {helper.data(), const_cast<char*>("datetime"), out.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0);
    // The child got its copy of the environment at the spawn, so the variable can go before the
    // child has ended.
    unsetenv("OS2_CLOCK");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The clock runs on from the setting: the minute may have moved on.
    EXPECT_EQ(kvtest::ReadHostFile(out).substr(0, 15), "2005-12-21 14:0");
    EXPECT_NE(kvtest::ReadHostFile(out).find(" wd3"), std::string::npos);
}

}  // namespace
