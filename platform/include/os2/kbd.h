// Keyboard services of the text console: one key at a time as the
// character, the scan code of the key and the shift state.
#pragma once

#include "os2/types.h"

extern "C" {

typedef USHORT APIRET16;
typedef USHORT HKBD;  // 0: the keyboard of the process

#define ERROR_KBD_INVALID_IOWAIT 375
#define ERROR_KBD_INVALID_HANDLE 439

#define IO_WAIT 0
#define IO_NOWAIT 1

// fbStatus
#define KBDTRF_EXTENDED_CODE 0x02  // chChar is 0 or 0xE0: the scan code names the key
#define KBDTRF_FINAL_CHAR_IN 0x40  // a key was read (fbStatus 0: none was there)

// fsState
#define KBDSTF_RIGHTSHIFT 0x0001
#define KBDSTF_LEFTSHIFT 0x0002
#define KBDSTF_CONTROL 0x0004
#define KBDSTF_ALT 0x0008

typedef struct _KBDKEYINFO {
    UCHAR chChar;  // CP850 character; 0 or 0xE0 for an extended key
    UCHAR chScan;
    UCHAR fbStatus;
    UCHAR bNlsShift;
    USHORT fsState;
    ULONG time;  // milliseconds of the platform clock
} KBDKEYINFO, *PKBDKEYINFO;

// IO_WAIT waits for a key; IO_NOWAIT returns at once, with fbStatus 0 when
// no key was there.
APIRET16 APIENTRY KbdCharIn(PKBDKEYINFO pkbci, USHORT fWait, HKBD hkbd);

}  // extern "C"
