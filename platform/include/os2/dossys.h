// System information, date and time, beep, shutdown.
#pragma once

#include "os2/types.h"

extern "C" {

#define QSV_MAX_PATH_LENGTH 1
#define QSV_BOOT_DRIVE 5
#define QSV_VERSION_MAJOR 11
#define QSV_VERSION_MINOR 12
#define QSV_VERSION_REVISION 13
#define QSV_MS_COUNT 14
#define QSV_TIME_LOW 15
#define QSV_TIME_HIGH 16
#define QSV_MAX QSV_TIME_HIGH

typedef struct _DATETIME {
    UCHAR hours;
    UCHAR minutes;
    UCHAR seconds;
    UCHAR hundredths;
    UCHAR day;
    UCHAR month;
    USHORT year;
    SHORT timezone;
    UCHAR weekday;  // 0 Sunday
} DATETIME, *PDATETIME;

APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);
// Local date and time from the platform clock (see kv/clock.h).
APIRET APIENTRY DosGetDateTime(PDATETIME pdt);
APIRET APIENTRY DosBeep(ULONG freq, ULONG dur);

}  // extern "C"
