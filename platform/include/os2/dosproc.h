// Programs, threads, the environment and search paths.
#pragma once

#include "os2/types.h"

extern "C" {

#define EXEC_SYNC 0
#define EXEC_ASYNC 1
#define EXEC_ASYNCRESULT 2

#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3

#define EXIT_THREAD 0
#define EXIT_PROCESS 1

#define CREATE_READY 0
#define CREATE_SUSPENDED 1
#define STACK_SPARSE 0
#define STACK_COMMITTED 2

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

#define SEARCH_PATH 0x0000
#define SEARCH_CUR_DIRECTORY 0x0001
#define SEARCH_ENVIRONMENT 0x0002
#define SEARCH_IGNORENETERRS 0x0004

typedef struct _RESULTCODES {
    ULONG codeTerminate;  // TC_EXIT after a normal end, TC_KILLPROCESS after a signal
    ULONG codeResult;     // the exit status (or the signal number)
} RESULTCODES, *PRESULTCODES;

typedef void(APIENTRY* PFNTHREAD)(ULONG);

// Runs a program. pArg is "program\0arguments\0\0" (either part may be empty),
// split into argv by the C runtime's rules, never by a shell; pEnv is
// "NAME=value\0...\0\0" or NULL for this process's environment. pObjname gets
// the name of a module that failed to load.
APIRET APIENTRY DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                           PRESULTCODES pRes, PCSZ pName);
APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ* ppszValue);
// Looks for pszFileName in the directories of pszPathOrName (a list with
// ';', or the name of an environment variable with SEARCH_ENVIRONMENT);
// the full OS/2 path of the first hit goes into pBuf.
APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFileName, PBYTE pBuf, ULONG cbBuf);

APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option);
// EXIT_THREAD ends the calling thread; EXIT_PROCESS ends the process.
void APIENTRY DosExit(ULONG action, ULONG result);
APIRET APIENTRY DosSleep(ULONG msec);

}  // extern "C"
