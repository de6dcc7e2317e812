// The shell's object calls for any program: registering classes and
// creating, finding, changing and destroying objects in the persistent store
// (the class table of the system profile, the objects' .CLASSINFO and the
// user profile in use). They load the class library in the calling process,
// so a class's own methods (wpSetup, wpDelete) run there.
#pragma once

#include "os2/wpobject.h"

extern "C" {

BOOL APIENTRY WinRegisterObjectClass(PCSZ pszClassName, PCSZ pszModName);
BOOL APIENTRY WinDeregisterObjectClass(PCSZ pszClassName);
// location: an object id ("<WP_DESKTOP>") or an OS/2 path of a folder;
// ulFlags: CO_FAILIFEXISTS, CO_REPLACEIFEXISTS, CO_UPDATEIFEXISTS (an object
// that exists is the one with the setup string's OBJECTID, or of that title
// and class in that folder).
HOBJECT APIENTRY WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                                 ULONG ulFlags);
BOOL APIENTRY WinDestroyObject(HOBJECT hObject);
// An object id or the OS/2 path of a file or directory.
HOBJECT APIENTRY WinQueryObject(PCSZ pszObjectID);
BOOL APIENTRY WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString);
BOOL APIENTRY WinOpenObject(HOBJECT hObject, ULONG ulView, BOOL fFlags);

}  // extern "C"
