// A PM program for the script tests: asks one question in a message box and
// ends with the button pressed as its exit code.
#include "os2.h"
#include "os2/pmwin.h"

int main() {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) return 100;
    ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Weiter?", "Frage", 1, MB_YESNO | MB_QUERY);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return static_cast<int>(answer);
}
