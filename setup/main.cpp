// ZELLSETUP.EXE: the installer's program start and message loop. See Setup.h.
#include <cstring>

#include "Setup.h"
#include "os2/dosinfo.h"

int main() {
    DosError(FERR_DISABLEHARDERR);
    // The program's own path stands after the environment's closing empty string.
    PPIB ppib = nullptr;
    DosGetInfoBlocks(nullptr, &ppib);
    const char* pszOwnPath = "";
    if (ppib && ppib->pib_pchenv) {
        const char* p = ppib->pib_pchenv;
        while (*p) p += strlen(p) + 1;
        pszOwnPath = p + 1;
    }
    InitInstaller(pszOwnPath);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) return 1;
    if (!CreateMainWindow(hab)) {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return 1;
    }
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
    DestroyMainWindow();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
