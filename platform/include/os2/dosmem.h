// Memory: named and unnamed shared memory of the machine.
#pragma once

#include "os2/types.h"

extern "C" {

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_GUARD 0x0008
#define PAG_COMMIT 0x0010
#define OBJ_TILE 0x0040
#define OBJ_GIVEABLE 0x0200
#define OBJ_GETTABLE 0x0100
#define OBJ_ANY 0x0400
#define fALLOC (PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE)

// Private memory of the process (zero-filled).
APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
// Named ("\SHAREMEM\name") or unnamed (pszName NULL) shared memory; named
// blocks live in the machine's namespace, only this host user can open them,
// and a block lives while some process of the machine has it (allocated or
// got, and not freed). A process that gets a block it has already gets the
// same address again; each allocation and get is freed once. ERROR_ALREADY_EXISTS
// when the name is taken, ERROR_FILE_NOT_FOUND when no such block exists.
APIRET APIENTRY DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);
APIRET APIENTRY DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag);
// An unnamed block allocated with OBJ_GIVEABLE can be given to another
// process of the machine (flag: the access it gets, PAG_READ and so on).
// The receiver maps it when it reads a queue element that carries an
// address in the block. The block lives while a process has it mapped or a
// living process it was given to has not taken it yet. ERROR_INVALID_ADDRESS
// when pb is not the start of a giveable block of this process,
// ERROR_INVALID_PROCID when no such process runs.
APIRET APIENTRY DosGiveSharedMem(PVOID pb, PID pid, ULONG flag);
APIRET APIENTRY DosFreeMem(PVOID pb);

}  // extern "C"
