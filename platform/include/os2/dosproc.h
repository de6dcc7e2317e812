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

#define DCWW_PROCESS 0
#define DCWW_PROCESSTREE 1

#define DKP_PROCESSTREE 0
#define DKP_PROCESS 1

#define QS_PROCESS 0x0001
#define QS_MTE 0x0004
#define QS_MAXLIBS 16

#define SEARCH_PATH 0x0000
#define SEARCH_CUR_DIRECTORY 0x0001
#define SEARCH_ENVIRONMENT 0x0002
#define SEARCH_IGNORENETERRS 0x0004

typedef struct _RESULTCODES {
    ULONG codeTerminate;  // TC_EXIT after a normal end, TC_KILLPROCESS after a signal
    ULONG codeResult;     // the exit status (or the signal number)
} RESULTCODES, *PRESULTCODES;

typedef void(APIENTRY* PFNTHREAD)(ULONG);

// The buffer of DosQProcStatus: a QSHEADER, then cProcesses QSPREC, then
// cModules QSLREC, each at the offset the header gives. Module handles are
// numbers of the QSLREC records of this buffer (1 = the first); they are
// not handles of DosLoadModule.
typedef struct _QSHEADER {
    ULONG cbUsed;        // bytes of the buffer filled
    ULONG cProcesses;
    ULONG offProcesses;  // from the start of the buffer
    ULONG cModules;
    ULONG offModules;
} QSHEADER, *PQSHEADER;

typedef struct _QSPREC {
    ULONG recType;  // QS_PROCESS
    PID pid;
    PID ppid;
    HMODULE hMte;   // the program (0 when it is not known)
    ULONG cLib;     // modules it has loaded, in ahLib
    HMODULE ahLib[QS_MAXLIBS];
} QSPREC, *PQSPREC;

typedef struct _QSLREC {
    ULONG recType;  // QS_MTE
    HMODULE hmte;
    CHAR szName[CCHMAXPATH];  // full OS/2 name, upper-cased (the host path of a program not started as one)
} QSLREC, *PQSLREC;

// Runs a program: pName is the OS/2 path of a host executable; a bare name
// (no drive, no backslash) is looked for in the current directory, then in
// the directories of PATH (the environment's OS/2 path list, from the SET PATH line
// of CONFIG.SYS),
// with the name as given (no extension is added). pArg is
// "program\0arguments\0\0" (either part may be empty): argv[0] is the first
// part, the rest comes from the second split by kv::exec::SplitArguments
// (kv/exec.h), never by a shell. pEnv is "NAME=value\0...\0\0" (the machine's
// OS2_* settings are added unless it sets them) or NULL for this process's
// environment. EXEC_SYNC waits and fills pRes (TC_EXIT and the exit status,
// or TC_KILLPROCESS and the signal); EXEC_ASYNC puts the child's process id
// into codeTerminate. pObjname gets the program's name when it cannot run:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (a
// directory, or not executable), ERROR_BAD_EXE_FORMAT.
APIRET APIENTRY DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                           PRESULTCODES pRes, PCSZ pName);
// Waits for a child started with EXEC_ASYNCRESULT (pid 0: any of them);
// its process id goes into *ppid, how it ended into pRes as for
// EXEC_SYNC. Only DCWW_PROCESS. ERROR_WAIT_NO_CHILDREN when there is no
// such child, ERROR_INVALID_PROCID for a pid that is none of them,
// ERROR_CHILD_NOT_COMPLETE with DCWW_NOWAIT while it runs.
APIRET APIENTRY DosWaitChild(ULONG action, ULONG option, PRESULTCODES pRes, PPID ppid, PID pid);
// Ends a process of this machine (one in its process registry) with
// SIGKILL; its children go on. Only DKP_PROCESS (ERROR_INVALID_PARAMETER
// otherwise); ERROR_INVALID_PROCID for any other pid, also a host process
// outside the machine.
APIRET APIENTRY DosKillProcess(ULONG action, PID pid);
// The machine's processes and the modules they use, in the layout above
// (module names upper-cased, as the loader keeps them);
// ERROR_BUFFER_OVERFLOW when they do not fit in cbBuf.
APIRET APIENTRY DosQProcStatus(PVOID pBuf, USHORT cbBuf);
// The value of a variable of this process's environment (names compared
// exactly); ERROR_ENVVAR_NOT_FOUND when it has none.
APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ* ppszValue);
// Looks for pszFileName in the directories of pszPathOrName (a list with
// ';', "." the current directory, or the name of an environment variable
// with SEARCH_ENVIRONMENT), first in the current directory with
// SEARCH_CUR_DIRECTORY; a name with a drive or a leading backslash is only
// looked at itself. The full OS/2 path of the first file found (names as on
// disk) goes into pBuf; ERROR_BUFFER_OVERFLOW when it does not fit.
APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFileName, PBYTE pBuf, ULONG cbBuf);

// Thread 1 is the main thread; cbStack is raised to what the host needs.
// CREATE_SUSPENDED is not supported (ERROR_CALL_NOT_IMPLEMENTED).
APIRET APIENTRY DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
// Waits for a thread made by DosCreateThread to end (*ptid 0: any; the one
// found goes into *ptid). ERROR_THREAD_NOT_TERMINATED with DCWW_NOWAIT,
// ERROR_INVALID_THREADID for the caller, thread 1 or an unknown thread.
APIRET APIENTRY DosWaitThread(PTID ptid, ULONG option);
// EXIT_THREAD ends the calling thread (its destructors run); on thread 1,
// and with EXIT_PROCESS, the process ends with the result as exit code.
void APIENTRY DosExit(ULONG action, ULONG result);
// Sleeps on the platform clock (kv/clock.h); 0 gives up the time slice.
APIRET APIENTRY DosSleep(ULONG msec);

}  // extern "C"
