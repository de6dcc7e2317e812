// Dynamic link modules: found by name along the machine's LIBPATH.
#pragma once

#include "os2/types.h"

extern "C" {

// pszModname is a module name ("MAGCALLS", found as MAGCALLS.DLL along
// LIBPATH) or a full OS/2 path. pszObjname gets the failing name.
APIRET APIENTRY DosLoadModule(PSZ pszObjname, ULONG cbObjname, PCSZ pszModname, PHMODULE phmod);
APIRET APIENTRY DosFreeModule(HMODULE hmod);
// By name (ordinal 0); ordinals are not supported on this host.
APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn);
APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);

}  // extern "C"
