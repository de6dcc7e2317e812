// System information, date and time, beep, shutdown.
#pragma once

#include "os2/types.h"

extern "C" {

#define QSV_MAX_PATH_LENGTH 1
#define QSV_MAX_TEXT_SESSIONS 2
#define QSV_MAX_PM_SESSIONS 3
#define QSV_MAX_VDM_SESSIONS 4
#define QSV_BOOT_DRIVE 5  // 1 = A, 3 = C
#define QSV_DYN_PRI_VARIATION 6
#define QSV_MAX_WAIT 7
#define QSV_MIN_SLICE 8
#define QSV_MAX_SLICE 9
#define QSV_PAGE_SIZE 10
#define QSV_VERSION_MAJOR 11  // 20
#define QSV_VERSION_MINOR 12  // 45 (version 4.5)
#define QSV_VERSION_REVISION 13
#define QSV_MS_COUNT 14  // milliseconds of the platform clock (kv/clock.h)
#define QSV_TIME_LOW 15  // seconds since 1970 of the local wall clock
#define QSV_TIME_HIGH 16
#define QSV_TOTPHYSMEM 17
#define QSV_TOTRESMEM 18
#define QSV_TOTAVAILMEM 19
#define QSV_MAXPRMEM 20
#define QSV_MAXSHMEM 21
#define QSV_TIMER_INTERVAL 22
#define QSV_MAX_COMP_LENGTH 23
#define QSV_FOREGROUND_FS_SESSION 24
#define QSV_FOREGROUND_PROCESS 25
#define QSV_NUMPROCESSORS 26
#define QSV_MAX QSV_NUMPROCESSORS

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

// Values iStart..iLast (QSV_*), one ULONG each. ERROR_INVALID_PARAMETER for
// a bad range, ERROR_BUFFER_OVERFLOW when cbBuf cannot hold them all.
APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);
// Local date and time from the platform clock (see kv/clock.h); timezone is
// the host's offset in minutes west of UTC, weekday 0 is Sunday.
APIRET APIENTRY DosGetDateTime(PDATETIME pdt);
APIRET APIENTRY DosBeep(ULONG freq, ULONG dur);
// Writes all file system buffers out and tells the machine (boot, through
// OS2_BOOT_CONTROL) to stop; ulReserved must be 0. Without a machine to
// tell, it only writes the buffers out.
APIRET APIENTRY DosShutdown(ULONG ulReserved);

}  // extern "C"
