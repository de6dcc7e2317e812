// The thread's and the process's information blocks, and hard errors.
#pragma once

#include "os2/types.h"

extern "C" {

// DosError: hard errors and exceptions are reported as pop-ups unless the
// process turns them off; they then come back as return codes only.
#define FERR_DISABLEHARDERR 0x00000000
#define FERR_ENABLEHARDERR 0x00000001
#define FERR_ENABLEEXCEPTION 0x00000000
#define FERR_DISABLEEXCEPTION 0x00000002

// pib_ultype
#define PT_FULLSCREEN 0
#define PT_REALMODE 1
#define PT_WINDOWABLEVIO 2
#define PT_PM 3
#define PT_DETACHED 4

typedef struct _TIB2 {
    ULONG tib2_ultid;         // the thread's number (1 for the main thread)
    ULONG tib2_ulpri;         // priority class and level
    ULONG tib2_version;
    USHORT tib2_usMCCount;
    USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
    PVOID tib_pexchain;       // exception handler chain (none on this host)
    PVOID tib_pstack;         // lowest address of the thread's stack
    PVOID tib_pstacklimit;    // one past its highest address
    PTIB2 tib_ptib2;
    ULONG tib_version;
    ULONG tib_ordinal;        // the thread's slot: its number
} TIB, *PTIB;

typedef struct _PIB {
    ULONG pib_ulpid;          // the process's id
    ULONG pib_ulppid;         // its parent's
    ULONG pib_hmte;           // the program's module: NULLHANDLE for DosQueryModuleName
    PCHAR pib_pchcmd;         // "program\0arguments\0\0"
    PCHAR pib_pchenv;         // "NAME=value\0...\0\0", then the program's full OS/2 path
    ULONG pib_flstatus;
    ULONG pib_ultype;         // PT_WINDOWABLEVIO
} PIB, *PPIB;

// The calling thread's block (made on its first call, kept for the thread)
// and the process's (made once, kept for the process). Either pointer may
// be NULL when its block is not wanted.
APIRET APIENTRY DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);
// FERR_ENABLEHARDERR or FERR_DISABLEHARDERR, with FERR_DISABLEEXCEPTION or
// not; other bits: ERROR_INVALID_PARAMETER. The choice is recorded for the
// process (a program on this host never sees a pop-up either way).
APIRET APIENTRY DosError(ULONG error);

}  // extern "C"
