// Semaphores and the process-wide critical section.
#pragma once

#include "os2/types.h"

extern "C" {

#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0
#define DC_SEM_SHARED 0x01
#define DCMW_WAIT_ANY 0x02
#define DCMW_WAIT_ALL 0x04

// Event semaphores. A named one ("\SEM32\name") is shared by every process
// of the machine and lives while some process has it open; an unnamed one
// serves the threads of its process (DC_SEM_SHARED is accepted). Opening a
// name this process has open gives the same handle, counted; each open is
// closed once. Time-outs run on the platform clock (kv/clock.h).
APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL32 fState);
APIRET APIENTRY DosOpenEventSem(PCSZ pszName, PHEV phev);
APIRET APIENTRY DosCloseEventSem(HEV hev);
APIRET APIENTRY DosPostEventSem(HEV hev);               // ERROR_ALREADY_POSTED when set
APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt);  // ERROR_ALREADY_RESET when clear
APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG ulTimeout);    // ERROR_TIMEOUT after the time-out
APIRET APIENTRY DosQueryEventSem(HEV hev, PULONG pulPostCt);

// Mutex semaphores.
APIRET APIENTRY DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL32 fState);
APIRET APIENTRY DosOpenMutexSem(PCSZ pszName, PHMTX phmtx);
APIRET APIENTRY DosCloseMutexSem(HMTX hmtx);
APIRET APIENTRY DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET APIENTRY DosReleaseMutexSem(HMTX hmtx);  // ERROR_NOT_OWNER from another thread
// Owner (process and thread, 0 when free) and the owner's request count.
APIRET APIENTRY DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount);

// The process-wide critical section. On this host it is a recursive lock
// that excludes every other thread that enters it, not a freeze of all threads.
APIRET APIENTRY DosEnterCritSec(void);
APIRET APIENTRY DosExitCritSec(void);

}  // extern "C"
