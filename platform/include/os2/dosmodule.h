// Dynamic link modules: found by name along the machine's LIBPATH.
#pragma once

#include "os2/types.h"

extern "C" {

// pszModname is a module name ("MAGCALLS", found as MAGCALLS.DLL along the
// machine's LIBPATH, OS2_LIBPATH, names compared without case) or an OS/2
// path. pszObjname gets the failing name: the module's, or that of a host
// library it needs. ERROR_MOD_NOT_FOUND when there is no such module,
// ERROR_BAD_EXE_FORMAT when the file is no module. Loading a module again
// gives the same handle; each load is freed once.
APIRET APIENTRY DosLoadModule(PSZ pszObjname, ULONG cbObjname, PCSZ pszModname, PHMODULE phmod);
APIRET APIENTRY DosFreeModule(HMODULE hmod);
// By name (ordinal 0); ordinals are not supported on this host.
APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn);
// The module's full OS/2 path (NULLHANDLE: the program's, as in the process
// block after the environment); ERROR_INVALID_HANDLE for a module not
// loaded, ERROR_BAD_LENGTH when cbName cannot hold the path and its zero.
APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);
// The handle of a loaded module: by module name ("TESTMOD" or "TestMod.dll",
// names compared without case) or by OS/2 path. ERROR_MOD_NOT_FOUND when no
// such module is loaded; it is never loaded by this call.
APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModname, PHMODULE phmod);

}  // extern "C"
