// Entry points whose implementation is still to come: each says so once in
// the trace and fails cleanly.
#include "kv/trace.h"
#include "pm/pm.h"
#include "os2/pmhelp.h"
#include "os2/pmwin.h"

namespace kv::pm {

bool HelpForKey(HWND, HWND) { return false; }
bool HelpForRequest(HWND, USHORT, USHORT) { return false; }

}  // namespace kv::pm

extern "C" {

HWND APIENTRY WinCreateHelpInstance(HAB, PHELPINIT phinit) {
    kv::trace::NotImplemented("WinCreateHelpInstance");
    if (phinit) phinit->ulReturnCode = HMERR_LOAD_DLL;
    return 0;
}

BOOL APIENTRY WinDestroyHelpInstance(HWND) { return FALSE; }
BOOL APIENTRY WinAssociateHelpInstance(HWND, HWND) { return FALSE; }
HWND APIENTRY WinQueryHelpInstance(HWND) { return 0; }

}  // extern "C"
