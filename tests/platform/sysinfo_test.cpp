/*
 * Checks DosQuerySysInfo on a temporary machine, on a manual clock and with bad arguments. A query
 * from first to last fills consecutive ULONGs, so value n lands at index n - first. The clock test
 * switches the process-wide clock to manual and back, around both of its queries.
 */
#include <gtest/gtest.h>

#include "kv/clock.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace {

TEST(SysInfo, Values) {
    kvtest::TempMachine m({'C', 'D'}, 'D');
    ULONG v[QSV_MAX] = {};
    ASSERT_EQ(DosQuerySysInfo(1, QSV_MAX, v, sizeof v), NO_ERROR);
    EXPECT_EQ(v[QSV_MAX_PATH_LENGTH - 1], 260u);
    // Drives count from A = 1, so boot drive D is 4.
    EXPECT_EQ(v[QSV_BOOT_DRIVE - 1], 4u);
    EXPECT_EQ(v[QSV_VERSION_MAJOR - 1], 20u);
    EXPECT_EQ(v[QSV_VERSION_MINOR - 1], 45u);
    EXPECT_EQ(v[QSV_PAGE_SIZE - 1], 4096u);
    EXPECT_GE(v[QSV_NUMPROCESSORS - 1], 1u);
    ULONG one = 0;
    ASSERT_EQ(DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &one, sizeof one), NO_ERROR);
    EXPECT_EQ(one, 4u);
}

TEST(SysInfo, MillisecondsAndTimeFollowThePlatformClock) {
    kv::clock::SetManual(true);
    kv::clock::SetWall(1135173933000);  // 2005-12-21 14:05:33
    ULONG before[3] = {}, after[3] = {};
    ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_HIGH, before, sizeof before), NO_ERROR);
    kv::clock::Advance(2500);
    ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_TIME_HIGH, after, sizeof after), NO_ERROR);
    kv::clock::SetManual(false);
    EXPECT_EQ(after[0] - before[0], 2500u);
    EXPECT_EQ(before[1], 1135173933u);
    // 1135173933000 ms plus 2500 ms is second 1135173935.5, and the half is cut off.
    EXPECT_EQ(after[1], 1135173935u);
    EXPECT_EQ(after[2], 0u);
}

TEST(SysInfo, BadRangesAndBuffers) {
    ULONG v[4] = {};
    // Values 1 to 4 take four ULONGs of 4 bytes: 16 bytes pass, 15 overflow.
    struct Case {
        ULONG first, last, cb;
        APIRET rc;
    } cases[] = {
        {0, 1, sizeof v, ERROR_INVALID_PARAMETER},
        {5, 4, sizeof v, ERROR_INVALID_PARAMETER},
        {QSV_MAX, QSV_MAX + 1, sizeof v, ERROR_INVALID_PARAMETER},
        {1, 4, 15, ERROR_BUFFER_OVERFLOW},
        {1, 4, 16, NO_ERROR},
        {1, 1, 3, ERROR_BUFFER_OVERFLOW},
    };
    for (const auto& c : cases) EXPECT_EQ(DosQuerySysInfo(c.first, c.last, v, c.cb), c.rc) << c.first << "-" << c.last;
    EXPECT_EQ(DosQuerySysInfo(1, 1, nullptr, 4), ERROR_INVALID_PARAMETER);
}

}  // namespace
