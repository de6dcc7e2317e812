// Country information, case mapping and message inserts.
#pragma once

#include "os2/types.h"

extern "C" {

typedef struct _COUNTRYCODE {
    ULONG country;   // 0: the current country
    ULONG codepage;  // 0: the current code page
} COUNTRYCODE, *PCOUNTRYCODE;

typedef struct _COUNTRYINFO {
    ULONG country;
    ULONG codepage;
    ULONG fsDateFmt;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
    CHAR szCurrency[5];
    CHAR szThousandsSeparator[2];
    CHAR szDecimal[2];
    CHAR szDateSeparator[2];
    CHAR szTimeSeparator[2];
    UCHAR fsCurrencyFmt;
    UCHAR cDecimalPlace;
    UCHAR fsTimeFmt;  // 0 12-hour clock, 1 24-hour clock
    USHORT abReserved1[2];
    CHAR szDataSeparator[2];
    USHORT abReserved2[5];
} COUNTRYINFO, *PCOUNTRYINFO;
static_assert(sizeof(COUNTRYINFO) == 44);

// The machine's country is OS2_COUNTRY ("049" or "049,850"; set by boot from
// COUNTRY=), country 1 without it; the code page is 850. Known countries: 1,
// 31, 33, 39, 41, 44, 49, 61, 81; another one, or a code page other than 0
// and 850, gives ERROR_NO_COUNTRY_OR_CODEPAGE. A cb below the record's size
// gets the first cb bytes and ERROR_NLS_TABLE_TRUNCATED.
APIRET APIENTRY DosQueryCtryInfo(ULONG cb, PCOUNTRYCODE pcc, PCOUNTRYINFO pci, PULONG pcbActual);
// Upper-cases cb bytes of pch in place by the country's code-page table.
APIRET APIENTRY DosMapCase(ULONG cb, PCOUNTRYCODE pcc, PCHAR pch);
// Replaces %1..%9 of pchMsg (cbMsg bytes) by the cTable inserts (at most 9,
// else ERROR_MR_INV_IVCOUNT); a % that names no insert stays as it is. The
// result (not zero-terminated) goes into pchBuf, its length into pcbMsg;
// when it does not fit, pchBuf holds its first cbBuf bytes and the result
// is ERROR_MR_MSG_TOO_LONG.
APIRET APIENTRY DosInsertMessage(PCHAR* pTable, ULONG cTable, PCSZ pchMsg, ULONG cbMsg, PCHAR pchBuf,
                                 ULONG cbBuf, PULONG pcbMsg);

}  // extern "C"
