/*
 * Checks the country information, upper-casing and message insert calls against tables of expected
 * results. Country queries go through Query, which fills the structure with a marker byte first,
 * and message cases go through Insert, which puts a guard byte behind the buffer, so missing and
 * excess writes both show. The current country comes from the OS2_COUNTRY environment variable,
 * which the fixture removes after each test. Expected texts with special characters are code page
 * 850 bytes, one per character.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/fault.h"
#include "os2.h"

using namespace kv::literals;

namespace {

// Literals kept in constants: clang 14 cannot use one inside an expression.
constexpr auto kPound = "£"_cp850;
constexpr auto kYen = "¥"_cp850;
// Ends in "à ß", three bytes in code page 850. MapCaseUpperCasesCodePage850 leaves exactly these
// out of the call, which is why kUpper still has a small à after the capital É.
constexpr auto kLower = "user_ini=c:\\müller\\äöü éà ß"_cp850;
constexpr auto kUpper = "USER_INI=C:\\MÜLLER\\ÄÖÜ Éà ß"_cp850;

class NlsTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed assertion, so a country set there cannot leak into
    // the next test.
    void TearDown() override { unsetenv("OS2_COUNTRY"); }
};

// Asks with code page 0 and checks the return code itself. When an error is expected, the returned
// structure carries no result and callers ignore it.
COUNTRYINFO Query(ULONG country, APIRET expect = NO_ERROR) {
    COUNTRYCODE cc{country, 0};
    COUNTRYINFO ci;
    // The marker makes a field the call forgot to write differ from the expected values, including
    // those expected to be 0.
    std::memset(&ci, 0xCC, sizeof ci);
    ULONG actual = 0;
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, &cc, &ci, &actual), expect) << country;
    if (expect == NO_ERROR) {
        EXPECT_EQ(actual, sizeof ci);
    }
    return ci;
}

TEST_F(NlsTest, CountryTable) {
    struct Case {
        ULONG country;
        ULONG dateFmt;
        // Strings, not pointers, so that the comparisons below look at the text and not at
        // addresses.
        std::string currency, thousands, decimal, date, time;
        UCHAR timeFmt;
    } cases[] = {
        {1, 0, "$", ",", ".", "/", ":", 0},
        {44, 1, kPound.c_str(), ",", ".", "/", ":", 1},
        {49, 1, "EUR", ".", ",", ".", ":", 1},
        {33, 1, "EUR", " ", ",", "/", ":", 1},
        {81, 2, kYen.c_str(), ",", ".", "-", ":", 1},
    };
    for (const auto& c : cases) {
        COUNTRYINFO ci = Query(c.country);
        EXPECT_EQ(ci.country, c.country);
        EXPECT_EQ(ci.codepage, 850u);
        EXPECT_EQ(ci.fsDateFmt, c.dateFmt) << c.country;
        EXPECT_EQ(ci.szCurrency, c.currency) << c.country;
        EXPECT_EQ(ci.szThousandsSeparator, c.thousands) << c.country;
        EXPECT_EQ(ci.szDecimal, c.decimal) << c.country;
        EXPECT_EQ(ci.szDateSeparator, c.date) << c.country;
        EXPECT_EQ(ci.szTimeSeparator, c.time) << c.country;
        EXPECT_EQ(ci.fsTimeFmt, c.timeFmt) << c.country;
        // The structure was full of 0xCC before the call, so a 0 here shows that the reserved
        // fields were really cleared.
        EXPECT_EQ(ci.abReserved1[0], 0);
        EXPECT_EQ(ci.abReserved2[4], 0);
    }
}

// Country 0 asks for the current one. Leading zeros and a code page after a comma are accepted, so
// "049,850" gives 49. An unknown number, plain text or a number with a tail such as "49x" gives
// country 1 and no error.
TEST_F(NlsTest, CurrentCountryComesFromTheMachineSetting) {
    struct Case {
        const char* setting;
        ULONG country;
    } cases[] = {
        {nullptr, 1}, {"049,850", 49}, {"44", 44}, {"049", 49}, {"999", 1}, {"abc", 1}, {"49x", 1},
    };
    for (const auto& c : cases) {
        if (c.setting)
            setenv("OS2_COUNTRY", c.setting, 1);
        else
            unsetenv("OS2_COUNTRY");
        EXPECT_EQ(Query(0).country, c.country) << (c.setting ? c.setting : "unset");
    }
}

TEST_F(NlsTest, QueryResults) {
    Query(7, ERROR_NO_COUNTRY_OR_CODEPAGE);
    // Country 49 is in the table, so the code page 437 must cause the error; the same query with
    // 850 succeeds just below.
    COUNTRYCODE cc{49, 437};
    COUNTRYINFO ci;
    ULONG actual = 0;
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, &cc, &ci, &actual), ERROR_NO_COUNTRY_OR_CODEPAGE);
    cc.codepage = 850;
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, &cc, &ci, &actual), NO_ERROR);
    std::memset(&ci, 0xCC, sizeof ci);
    // 12 bytes hold the three leading ULONGs: country, code page and date format. These are still
    // delivered along with the truncation error, and the currency behind them keeps its marker.
    EXPECT_EQ(DosQueryCtryInfo(12, &cc, &ci, &actual), ERROR_NLS_TABLE_TRUNCATED);
    EXPECT_EQ(actual, 12u);
    EXPECT_EQ(ci.fsDateFmt, 1u);
    EXPECT_EQ(static_cast<unsigned char>(ci.szCurrency[0]), 0xCC);  // untouched past cb
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, nullptr, &ci, &actual), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, &cc, nullptr, &actual), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryCtryInfo(sizeof ci, &cc, &ci, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(NlsTest, QueryFailsWhenAFaultIsInjected) {
    // The armed fault is used up by the first query, so the second one must succeed. Clear keeps a
    // fault that was not consumed away from later tests.
    kv::fault::Arm("DosQueryCtryInfo", ERROR_NLS_OPEN_FAILED);
    Query(0, ERROR_NLS_OPEN_FAILED);
    Query(0);  // once only
    kv::fault::Clear();
}

TEST_F(NlsTest, MapCaseUpperCasesCodePage850) {
    std::string text = kLower.c_str();
    COUNTRYCODE cc{0, 0};
    // The length is a byte count and needs no terminator, so part of a string can be converted in
    // place.
    ASSERT_EQ(DosMapCase(static_cast<ULONG>(text.size() - 3), &cc, text.data()), NO_ERROR);
    EXPECT_EQ(text, kUpper.c_str());  // only cb bytes
    cc.country = 5;
    EXPECT_EQ(DosMapCase(1, &cc, text.data()), ERROR_NO_COUNTRY_OR_CODEPAGE);
    EXPECT_EQ(DosMapCase(1, nullptr, text.data()), ERROR_INVALID_PARAMETER);
}

// Runs one insertion into a buffer of cbBuf bytes and returns what was written. The text is cut
// out by the reported length, since the result is not taken to be zero-terminated.
std::string Insert(std::vector<const char*> inserts, const std::string& msg, ULONG cbBuf, APIRET expect) {
    std::vector<char> buf(cbBuf + 1, '\xCC');
    // Larger than any buffer used here, so a call that never sets the length fails the EXPECT_LE
    // below.
    ULONG len = 12345;
    std::vector<PCHAR> table;
    for (auto* s : inserts) table.push_back(const_cast<PCHAR>(s));
    EXPECT_EQ(DosInsertMessage(table.data(), static_cast<ULONG>(table.size()), msg.data(),
                               static_cast<ULONG>(msg.size()), buf.data(), cbBuf, &len),
              expect)
        << msg;
    EXPECT_LE(len, cbBuf);
    EXPECT_EQ(buf[cbBuf], '\xCC') << "wrote past the buffer";
    return std::string(buf.data(), len);
}

// A number without a matching insert stays in the text, as do %0, %% and a lone percent sign.
// "<%1>" with "12345" makes 7 characters: a buffer of 7 is enough, one of 6 gets "<12345" and the
// error, one of 3 gets "<12".
TEST(InsertMessage, ReplacesNumberedInserts) {
    struct Case {
        std::vector<const char*> inserts;
        std::string msg;
        ULONG cbBuf;
        APIRET rc;
        std::string want;
    } cases[] = {
        {{"Korvid", "Profil umgeschaltet", "21.12.05", "14:05:33"},
         "%1: %2 (%3 / %4)",
         64,
         NO_ERROR,
         "Korvid: Profil umgeschaltet (21.12.05 / 14:05:33)"},
        {{"Avelin", "Initialisierung", "", ""}, "%1: %2 (%3 / %4)", 64, NO_ERROR, "Avelin: Initialisierung ( / )"},
        {{"a", "b"}, "%2%1%2", 10, NO_ERROR, "bab"},
        {{"a"}, "%1 %2 %0 %% 100%", 40, NO_ERROR, "a %2 %0 %% 100%"},
        {{}, "kein Insert", 40, NO_ERROR, "kein Insert"},
        {{"12345"}, "<%1>", 7, NO_ERROR, "<12345>"},
        {{"12345"}, "<%1>", 6, ERROR_MR_MSG_TOO_LONG, "<12345"},
        {{"12345"}, "<%1>", 3, ERROR_MR_MSG_TOO_LONG, "<12"},
        {{"x"}, "", 3, NO_ERROR, ""},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "%9%5%1", 10, NO_ERROR, "951"},
    };
    for (const auto& c : cases) EXPECT_EQ(Insert(c.inserts, c.msg, c.cbBuf, c.rc), c.want) << c.msg;
}

TEST(InsertMessage, ChecksArguments) {
    PCHAR table[10] = {};
    char buf[10];
    ULONG len = 0;
    // Ten inserts are one too many, as %1 to %9 are the numbers in use; the last case of the test
    // above shows that nine work.
    EXPECT_EQ(DosInsertMessage(table, 10, "x", 1, buf, sizeof buf, &len), ERROR_MR_INV_IVCOUNT);
    EXPECT_EQ(DosInsertMessage(nullptr, 1, "x", 1, buf, sizeof buf, &len), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosInsertMessage(table, 1, "x", 1, nullptr, sizeof buf, &len), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosInsertMessage(table, 1, "x", 1, buf, sizeof buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosInsertMessage(table, 1, "%1", 2, buf, sizeof buf, &len), NO_ERROR);  // a null insert is empty
    EXPECT_EQ(len, 0u);
}

}  // namespace
