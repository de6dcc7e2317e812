// Date and time texts, and fixed-width numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "DateTime.h"
#include "kv/fault.h"
#include "kvtest/machine.h"

namespace {

// N is the decimal place of the first digit written, so 1000 gives four digits, 1 gives one and 0
// gives none. The value 123 with N 10 starts at the tens and yields "23".
TEST(ItoNc, WritesFixedDigitsWithoutATerminator) {
    struct Case {
        USHORT usVal;
        USHORT N;
        std::string digits;
    } cases[] = {
        {5, 10, "05"},     {0, 10, "00"},       {59, 10, "59"},           {2005, 1000, "2005"},
        {5, 1000, "0005"}, {7, 1, "7"},         {65535, 10000, "65535"},  {123, 10, "23"},  // digits above N dropped
        {12345, 1000, "2345"}, {9, 0, ""},
    };
    for (const Case& c : cases) {
        char sz[8];
        std::memset(sz, 0xCC, sizeof(sz));
        PSZ pszEnd = itoNc(sz, c.usVal, c.N);
        // The returned pointer stands behind the last digit, so the next part of a date can be
        // written there. The length is asserted first because the following lines rely on it.
        ASSERT_EQ(pszEnd - sz, long(c.digits.size())) << c.usVal << "/" << c.N;
        EXPECT_EQ(std::string(sz, c.digits.size()), c.digits);
        EXPECT_EQ(static_cast<unsigned char>(*pszEnd), 0xCC) << "nothing is terminated";
    }
}

DATETIME At(USHORT usYear, UCHAR uchMonth, UCHAR uchDay, UCHAR uchHour, UCHAR uchMinute, UCHAR uchSecond) {
    // The empty braces zero the fields that are not set below.
    DATETIME dt{};
    dt.year = usYear;
    dt.month = uchMonth;
    dt.day = uchDay;
    dt.hours = uchHour;
    dt.minutes = uchMinute;
    dt.seconds = uchSecond;
    return dt;
}

// Selects the country of the machine's setting.
void SetCountry(int iCountry) {
    setenv("OS2_COUNTRY", std::to_string(iCountry).c_str(), 1);
}

class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory must exist before National can create a profile in it. Country 49 is the
        // base for the tests that set no country: day.month.year and a 24-hour clock.
        std::filesystem::create_directories(m.Host('C', "OS2"));
        setenv("USER_INI", "C:\\OS2\\USER.INI", 1);
        SetCountry(49);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so what is set here would otherwise reach
        // the next test.
        unsetenv("USER_INI");
        unsetenv("OS2_COUNTRY");
    }

    // Makes the user profile anew with these keys of its "PM_National" section.
    void National(const std::map<std::string, std::string>& keys) {
        // Without the removal, keys from an earlier call would stay in the profile and mix with
        // the new ones. Removing a file that does not exist is no error.
        std::filesystem::remove(m.Host('C', "OS2/USER.INI"));
        HINI hini = PrfOpenProfile(0, "C:\\OS2\\USER.INI");
        ASSERT_NE(hini, NULLHANDLE);
        for (const auto& [key, value] : keys) {
            ASSERT_TRUE(PrfWriteProfileString(hini, "PM_National", key.c_str(), value.c_str()));
        }
        PrfCloseProfile(hini);
    }

    struct Texts {
        ULONG rc;
        std::string date;
        std::string time;
    };
    static Texts Format(const DATETIME& dt, ULONG ulMode) {
        // The buffers are larger than the promised 11 and 13 bytes, so a text that is too long
        // shows up in the length checks below instead of running over the end.
        char szDate[20];
        char szTime[20];
        std::memset(szDate, 0xCC, sizeof(szDate));
        std::memset(szTime, 0xCC, sizeof(szTime));
        // GetDateTime takes a pointer to non-const data, so it gets a copy and the shared constant
        // stays untouched.
        DATETIME dtCopy = dt;
        ULONG rc = GetDateTime(&dtCopy, ulMode, szTime, szDate);
        EXPECT_LE(std::strlen(szDate), 10u) << "a date fits 11 bytes";
        EXPECT_LE(std::strlen(szTime), 12u) << "a time fits 13 bytes";
        return {rc, szDate, szTime};
    }

    kvtest::TempMachine m;
};

// Chosen so that mistakes show: day 21 cannot pass for a month, hour 14 differs on the two clocks,
// and minute 5 and year 05 need a leading zero.
const DATETIME kAfternoon = At(2005, 12, 21, 14, 5, 33);

TEST_F(DateTimeTest, FollowsTheMachinesCountry) {
    struct Case {
        const char* country;  // the machine setting; null: none
        std::string date;
        std::string shortDate;
        std::string time;
    } cases[] = {
        {"1", "12/21/2005", "12/21/05", "02:05:33 PM"},
        {nullptr, "12/21/2005", "12/21/05", "02:05:33 PM"},
        {"44", "21/12/2005", "21/12/05", "14:05:33"},
        {"049", "21.12.2005", "21.12.05", "14:05:33"},
        {"31", "21-12-2005", "21-12-05", "14:05:33"},
        {"39", "21/12/2005", "21/12/05", "14.05.33"},
        {"61", "21/12/2005", "21/12/05", "02:05:33 PM"},
        {"81", "2005-12-21", "05-12-21", "14:05:33"},
    };
    // Leaving the variable unset must give the same texts as country 1, and "049" must count as
    // 49.
    for (const Case& c : cases) {
        if (c.country) {
            setenv("OS2_COUNTRY", c.country, 1);
        } else {
            unsetenv("OS2_COUNTRY");
        }
        std::string shown = c.country ? c.country : "(none)";
        Texts t = Format(kAfternoon, 0);
        EXPECT_EQ(t.rc, 0u) << shown;
        EXPECT_EQ(t.date, c.date) << shown;
        EXPECT_EQ(t.time, c.time) << shown;
        // The user profile's settings count only when asked for.
        National({{"iDate", "2"}, {"sTime", "!"}});
        // If iDate 2 were read here, the year would come first, as in "05/12/21" for country 1.
        EXPECT_EQ(Format(kAfternoon, GDT_TWODIGITYEAR).date, c.shortDate) << shown;
        National({});
    }
}

TEST_F(DateTimeTest, FollowsTheUserProfileWhenAsked) {
    struct Case {
        std::map<std::string, std::string> national;
        ULONG ulMode;
        std::string date;
        std::string time;
    } cases[] = {
        {{}, GDT_USERPROFILE | GDT_TWODIGITYEAR, "21.12.05", "14:05:33"},
        {{{"iDate", "2"}, {"sDate", "-"}}, GDT_USERPROFILE, "2005-12-21", "14:05:33"},
        {{{"iDate", "0"}, {"sDate", "/"}}, GDT_USERPROFILE, "12/21/2005", "14:05:33"},
        {{{"iDate", "7"}}, GDT_USERPROFILE, "12.21.2005", "14:05:33"},  // any other order: month first
        {{{"iTime", "0"}, {"sTime", "."}}, GDT_USERPROFILE, "21.12.2005", "02.05.33 PM"},
        {{{"iTime", "0"}, {"s1159", "vm"}, {"s2359", "nm"}}, GDT_USERPROFILE, "21.12.2005", "02:05:33 nm"},
        {{{"iTime", "0"}, {"s2359", "nachm"}}, GDT_USERPROFILE, "21.12.2005", "02:05:33 nac"},  // 4-byte buffer
        {{{"iTime", "1"}}, GDT_USERPROFILE, "21.12.2005", "14:05:33"},
        // Without the bit the user profile is not read.
        {{{"iDate", "2"}, {"sDate", "-"}, {"iTime", "0"}}, GDT_TWODIGITYEAR, "21.12.05", "14:05:33"},
    };
    // The order of the cases matters, because suffixes stay once read. The case that expects "PM"
    // comes before those that set "nm" and "nachm". A key that is absent falls back to the
    // country: iDate 7 alone gives "12.21.2005" with the dot of country 49.
    for (const Case& c : cases) {
        National(c.national);
        Texts t = Format(kAfternoon, c.ulMode);
        EXPECT_EQ(t.rc, 0u);
        EXPECT_EQ(t.date, c.date) << c.ulMode;
        EXPECT_EQ(t.time, c.time) << c.ulMode;
    }
}

TEST_F(DateTimeTest, TwelveHourClock) {
    // The expected AM and PM hold in a process where no earlier call has read other suffixes.
    // Hours 0 and 12 both show as 12, and 13 shows as 13 - 12 = 01.
    National({{"iTime", "0"}});
    struct Case {
        UCHAR uchHour;
        std::string time;
    } cases[] = {
        {0, "12:05:33 AM"}, {1, "01:05:33 AM"}, {11, "11:05:33 AM"},
        {12, "12:05:33 PM"}, {13, "01:05:33 PM"}, {23, "11:05:33 PM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(At(2005, 12, 21, c.uchHour, 5, 33), GDT_USERPROFILE).time, c.time) << int(c.uchHour);
    }
}

TEST_F(DateTimeTest, SuffixesReadOnceStayForTheProcess) {
    National({{"iTime", "0"}, {"s1159", "vm"}});
    EXPECT_EQ(Format(At(2005, 12, 21, 9, 0, 0), GDT_USERPROFILE).time, "09:00:00 vm");
    National({{"iTime", "0"}});
    EXPECT_EQ(Format(At(2005, 12, 21, 9, 0, 0), GDT_USERPROFILE).time, "09:00:00 vm");
    // The two suffixes are kept apart: "vm" replaced the morning one, so the evening still has its
    // default.
    EXPECT_EQ(Format(At(2005, 12, 21, 21, 0, 0), GDT_USERPROFILE).time, "09:00:00 PM");
}

TEST_F(DateTimeTest, YearDigits) {
    National({{"iDate", "2"}, {"sDate", "-"}});
    Texts four = Format(At(2005, 1, 2, 3, 4, 5), GDT_USERPROFILE);
    EXPECT_EQ(four.date, "2005-01-02");
    EXPECT_EQ(four.date[4], '-');
    EXPECT_EQ(four.date[7], '-');
    EXPECT_EQ(Format(At(2005, 1, 2, 3, 4, 5), GDT_USERPROFILE | GDT_TWODIGITYEAR).date, "05-01-02");
    // Without GDT_USERPROFILE the order comes from country 49 again, although the profile still
    // asks for the year first. Year 2000 must give "00", not an empty field.
    EXPECT_EQ(Format(At(2000, 1, 2, 3, 4, 5), GDT_TWODIGITYEAR).date, "02.01.00");
}

TEST_F(DateTimeTest, AFailedCountryQueryGivesEmptyTexts) {
    kv::fault::Arm("DosQueryCtryInfo", ERROR_NO_COUNTRY_OR_CODEPAGE);
    Texts t = Format(kAfternoon, GDT_TWODIGITYEAR);
    // Cleared before the checks, so the armed failure cannot reach later calls.
    kv::fault::Clear();
    EXPECT_EQ(t.rc, ULONG(ERROR_NO_COUNTRY_OR_CODEPAGE));
    EXPECT_EQ(t.date, "");
    EXPECT_EQ(t.time, "");
}

TEST_F(DateTimeTest, EitherOutputMayBeLeftOut) {
    DATETIME dt = kAfternoon;
    // Exactly the promised sizes: ten characters and a zero here, and twelve and a zero for the
    // time below.
    char szDate[11];
    EXPECT_EQ(GetDateTime(&dt, 0, nullptr, szDate), 0u);
    EXPECT_STREQ(szDate, "21.12.2005");
    char szTime[13];
    EXPECT_EQ(GetDateTime(&dt, 0, szTime, nullptr), 0u);
    EXPECT_STREQ(szTime, "14:05:33");
    EXPECT_EQ(GetDateTime(&dt, 0, nullptr, nullptr), 0u);
}

}  // namespace
