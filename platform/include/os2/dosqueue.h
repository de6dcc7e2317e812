// Queues: named ("\QUEUES\name") queues of the machine. The process that
// creates a queue owns it: only it reads, peeks and purges; other processes
// of the machine open it by name and write to it.
#pragma once

#include "os2/types.h"

extern "C" {

typedef LHANDLE HQUEUE;
typedef HQUEUE* PHQUEUE;

// Who wrote an element, and the value the writer gave with it.
typedef struct _REQUESTDATA {
    PID pid;
    ULONG ulData;
} REQUESTDATA;
typedef REQUESTDATA* PREQUESTDATA;

#define QUE_FIFO 0L
#define QUE_LIFO 1L
#define QUE_PRIORITY 2L
#define QUE_NOCONVERT_ADDRESS 0L
#define QUE_CONVERT_ADDRESS 4L

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

// Creates the queue and makes this process its owner. ERROR_QUE_DUPLICATE
// when a queue of that name exists, ERROR_QUE_INVALID_NAME for a name that
// does not start with "\QUEUES\".
APIRET APIENTRY DosCreateQueue(PHQUEUE phq, ULONG ulPriority, PCSZ pszName);
// Opens a queue of the machine; *ppid is its owner's process id.
// ERROR_QUE_NAME_NOT_EXIST when no queue of that name exists.
APIRET APIENTRY DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName);
// Adds an element (request value, length, address, priority 0..15). An
// address in a giveable block given to the owner reaches the owner as an
// address of that block mapped in the owner. ERROR_QUE_NO_MEMORY when full.
APIRET APIENTRY DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority);
// Takes an element out (ulElement 0: the next one in the queue's order;
// otherwise the element code DosPeekQueue gave). DCWW_WAIT waits until an
// element arrives; DCWW_NOWAIT returns ERROR_QUE_EMPTY. Owner only.
APIRET APIENTRY DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG ulElement,
                             BOOL32 fWait, PBYTE pbPriority, HEV hsem);
// Looks at an element without taking it out: *pulElement 0 gives the next
// one, an element code the one after it; *pulElement is then its code.
APIRET APIENTRY DosPeekQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, PULONG pulElement,
                             BOOL32 fWait, PBYTE pbPriority, HEV hsem);
APIRET APIENTRY DosQueryQueue(HQUEUE hq, PULONG pcbEntries);
APIRET APIENTRY DosPurgeQueue(HQUEUE hq);  // owner only
APIRET APIENTRY DosCloseQueue(HQUEUE hq);

}  // extern "C"
