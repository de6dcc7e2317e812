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

APIRET APIENTRY DosQueryCtryInfo(ULONG cb, PCOUNTRYCODE pcc, PCOUNTRYINFO pci, PULONG pcbActual);
// Upper-cases cb bytes of pch in place by the country's code-page table.
APIRET APIENTRY DosMapCase(ULONG cb, PCOUNTRYCODE pcc, PCHAR pch);
// Replaces %1..%9 of pchMsg (cbMsg bytes) by the cTable inserts; the result
// (not zero-terminated) goes into pchBuf, its length into pcbMsg.
APIRET APIENTRY DosInsertMessage(PCHAR* pTable, ULONG cTable, PCSZ pchMsg, ULONG cbMsg, PCHAR pchBuf,
                                 ULONG cbBuf, PULONG pcbMsg);

}  // extern "C"
