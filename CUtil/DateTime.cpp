/*
 * Turns a DATETIME into date and time texts. GetDateTime takes the order, clock and separators
 * from the country setting, lets the user profile override them on request, then hands the
 * resulting DATEFORMAT to the two formatters, which write their numbers through itoNc. The
 * suffixes are the exception: they are shared by the process under a mutex, so one call's profile
 * values also show in later calls that don't ask for the profile.
 */
#include "DateTime.h"

#include <cstring>
#include <mutex>

namespace {

constexpr ULONG kDateDMY = 1;
constexpr ULONG kDateYMD = 2;
constexpr ULONG kClock12 = 0;
constexpr ULONG kSuffixSize = 4;  // a suffix of the user profile: up to three characters

// The morning and afternoon suffixes of the 12-hour clock: once the user
// profile has named them they stay in effect for the whole process.
std::mutex g_mtxSuffixes;
CHAR g_szAM[kSuffixSize] = "AM";
CHAR g_szPM[kSuffixSize] = "PM";

struct DATEFORMAT {
    ULONG ulDateOrder;
    ULONG ulTimeFormat;
    CHAR chDateSeparator;
    CHAR chTimeSeparator;
};

// One key of the user profile's "PM_National" section; false when it yields
// no nonempty value.
BOOL QueryNational(PCSZ pszKey, CHAR (&szValue)[kSuffixSize]) {
    // Zeroed in full because ApplyUserProfile copies the whole array into a suffix, the bytes
    // behind the text included.
    std::memset(szValue, 0, sizeof(szValue));
    PrfQueryProfileString(HINI_USERPROFILE, "PM_National", pszKey, "", szValue, sizeof(szValue));
    szValue[kSuffixSize - 1] = '\0';
    return szValue[0] != '\0';
}

VOID ApplyUserProfile(DATEFORMAT& fmt) {
    CHAR szValue[kSuffixSize];
    // A character other than 1 or 2 matches neither named order, so FormatDate falls through to
    // month first.
    if (QueryNational("iDate", szValue)) fmt.ulDateOrder = ULONG(szValue[0] - '0');
    if (QueryNational("iTime", szValue)) fmt.ulTimeFormat = ULONG(szValue[0] - '0');
    if (QueryNational("sDate", szValue)) fmt.chDateSeparator = szValue[0];
    if (QueryNational("sTime", szValue)) fmt.chTimeSeparator = szValue[0];
    // Held across both suffixes, so FormatTime, which takes the same lock, sees no half-copied
    // text.
    std::lock_guard<std::mutex> lock(g_mtxSuffixes);
    if (QueryNational("s1159", szValue)) std::memcpy(g_szAM, szValue, sizeof(g_szAM));
    if (QueryNational("s2359", szValue)) std::memcpy(g_szPM, szValue, sizeof(g_szPM));
}

VOID FormatDate(const DATETIME& dt, ULONG ulMode, const DATEFORMAT& fmt, PSZ szDate) {
    BOOL fTwoDigits = (ulMode & GDT_TWODIGITYEAR) != 0;
    // 2005 becomes 5, and place 10 then pads it to "05".
    USHORT usYear = fTwoDigits ? USHORT(dt.year % 100) : dt.year;
    USHORT usYearPlace = fTwoDigits ? 10 : 1000;
    PSZ psz = szDate;
    if (fmt.ulDateOrder == kDateDMY) {
        psz = itoNc(psz, dt.day, 10);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, dt.month, 10);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, usYear, usYearPlace);
    } else if (fmt.ulDateOrder == kDateYMD) {
        psz = itoNc(psz, usYear, usYearPlace);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, dt.month, 10);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, dt.day, 10);
    } else {  // month-day-year, and any other order
        psz = itoNc(psz, dt.month, 10);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, dt.day, 10);
        *psz++ = fmt.chDateSeparator;
        psz = itoNc(psz, usYear, usYearPlace);
    }
    *psz = '\0';
}

VOID FormatTime(const DATETIME& dt, const DATEFORMAT& fmt, PSZ szTime) {
    BOOL f12Hour = fmt.ulTimeFormat == kClock12;
    // Hours 0 and 12 both show as 12: (0 + 11) % 12 + 1 = 12, while 13 gives 24 % 12 + 1 = 1.
    USHORT usHour = f12Hour ? USHORT((dt.hours + 11) % 12 + 1) : dt.hours;
    PSZ psz = itoNc(szTime, usHour, 10);
    *psz++ = fmt.chTimeSeparator;
    psz = itoNc(psz, dt.minutes, 10);
    *psz++ = fmt.chTimeSeparator;
    psz = itoNc(psz, dt.seconds, 10);
    if (f12Hour) {
        *psz++ = ' ';
        std::lock_guard<std::mutex> lock(g_mtxSuffixes);
        PCSZ pszSuffix = dt.hours < 12 ? g_szAM : g_szPM;
        ULONG ulLength = ULONG(strnlen(pszSuffix, kSuffixSize - 1));
        std::memcpy(psz, pszSuffix, ulLength);
        psz += ulLength;
    }
    *psz = '\0';
}

}  // namespace

PSZ itoNc(PSZ psz, USHORT usVal, USHORT N) {
    if (N == 0) return psz;
    // Drops digits above the first place, so each quotient below is a single digit: 105 with N 10
    // leaves 5, written "05".
    ULONG ulVal = usVal % (ULONG(N) * 10);
    for (ULONG d = N; d > 0; d /= 10) {
        *psz++ = static_cast<CHAR>('0' + ulVal / d);
        ulVal %= d;
    }
    return psz;
}

ULONG GetDateTime(PDATETIME pDateTime, ULONG ulMode, PSZ szTime, PSZ szDate) {
    if (szTime != nullptr) szTime[0] = '\0';
    if (szDate != nullptr) szDate[0] = '\0';
    COUNTRYCODE cc{0, 0};
    COUNTRYINFO ci{};
    ULONG ulcInfo = 0;
    APIRET rc = DosQueryCtryInfo(sizeof(ci), &cc, &ci, &ulcInfo);
    DATEFORMAT fmt{ci.fsDateFmt, ci.fsTimeFmt, ci.szDateSeparator[0], ci.szTimeSeparator[0]};
    // Runs before the error check, so the profile's suffixes take effect even when the country
    // query failed.
    if (ulMode & GDT_USERPROFILE) ApplyUserProfile(fmt);
    if (rc != NO_ERROR) return rc;
    if (szDate != nullptr) FormatDate(*pDateTime, ulMode, fmt, szDate);
    if (szTime != nullptr) FormatTime(*pDateTime, fmt, szTime);
    return NO_ERROR;
}
