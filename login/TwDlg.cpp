// Dialogs from template tables and the modal loop.
#include "TwInternal.h"

namespace {

// Builds a dialog from a flat table and runs it until it is dismissed. A dialog's entry is
// followed by its controls up to the next dialog entry, and a dialog entry with id 0 must end the
// table, since the search stops there. TwDlgBox loads, runs and destroys; TwDismissDlg only stores
// the result in the window and wakes the loop, which then returns it.
const TWTEMPLATE* FindDialog(const TWTEMPLATE* ptmpl, ULONG ulDlgId) {
    for (const TWTEMPLATE* p = ptmpl; p; p++) {
        if (p->ulKind != TWK_DIALOG) continue;
        if (p->lId == 0) return nullptr;
        if (static_cast<ULONG>(p->lId) == ulDlgId) return p;
    }
    return nullptr;
}

// The window and all its ancestors up to the frame.
BOOL InsideDialog(TWHWND hwndDlg, TWHWND hwnd) {
    for (PTWIN pwin = TwFindWindow(hwnd); pwin; pwin = TwFindWindow(pwin->hwndParent)) {
        if (pwin->hwnd == hwndDlg) return TRUE;
        if (pwin->hwnd == HWND_SCREEN) break;
    }
    return FALSE;
}

BOOL Dismissed(TWHWND hwndDlg) {
    PTWIN pwin = TwFindWindow(hwndDlg);
    return !pwin || pwin->ulResult >= TWRESULT_DISMISSED;
}

}  // namespace

TWHWND TwLoadDlg(TWHWND hwndParent, TWHWND hwndOwner, PFNTWP pfnDlgProc, const TWTEMPLATE* ptmpl, ULONG ulDlgId) {
    if (!ptmpl || ulDlgId == 0) return 0;
    const TWTEMPLATE* pdlg = FindDialog(ptmpl, ulDlgId);
    if (!pdlg) return 0;
    ULONG ulClass = TwRegisterDlgClass(pfnDlgProc);
    if (ulClass == TWC_TABLEFULL) return 0;
    TWHWND hwndDlg = TwCreateWindow(hwndParent, ulClass, pdlg->pszText, pdlg->flStyle, pdlg->x, pdlg->y, pdlg->cx,
                                    pdlg->cy, hwndOwner, static_cast<ULONG>(pdlg->lId));
    if (!hwndDlg) return 0;
    for (const TWTEMPLATE* p = pdlg + 1; p->ulKind != TWK_DIALOG; p++)
        TwCreateWindow(hwndDlg, p->ulKind, p->pszText, p->flStyle, p->x, p->y, p->cx, p->cy, hwndDlg,
                       static_cast<ULONG>(p->lId));
    // Sent after the controls are created, so the dialog procedure can already address them.
    TwSendMsg(hwndDlg, TM_INITDLG, hwndDlg, 0);
    return hwndDlg;
}

ULONG TwProcessDlg(TWHWND hwndDlg) {
    PTWIN pwin = TwFindWindow(hwndDlg);
    if (!pwin) return 0;
    TWHWND hwndOuter = tw.hwndModal;
    tw.hwndModal = hwndDlg;
    while (TwWaitMsg() && !Dismissed(hwndDlg)) {
        TWMSG msg;
        if (!TwPeekMsg(&msg, FALSE)) continue;
        // The quit message is only peeked at and stays queued, so that enclosing modal loops end
        // on it too.
        if (msg.msg == TM_QUIT) {
            pwin = TwFindWindow(hwndDlg);
            if (pwin) pwin->ulResult = 0;
            break;
        }
        TwPeekMsg(&msg, TRUE);
        // Keys addressed outside the dialog are taken out and dropped; other messages still reach
        // their windows.
        if (msg.msg != TM_CHAR || InsideDialog(hwndDlg, msg.hwnd)) TwDispatchMsg(&msg);
        TwWipe(&msg, sizeof msg);
    }
    tw.hwndModal = hwndOuter;
    // Looked up again, since a handler may have destroyed the window meanwhile.
    pwin = TwFindWindow(hwndDlg);
    return pwin ? pwin->ulResult & 0xFFFF : 0;
}

TWHWND TwQueryModalDlg(void) { return tw.hwndModal; }

ULONG TwDlgBox(TWHWND hwndParent, TWHWND hwndOwner, PFNTWP pfnDlgProc, const TWTEMPLATE* ptmpl, ULONG ulDlgId) {
    TWHWND hwndDlg = TwLoadDlg(hwndParent, hwndOwner, pfnDlgProc, ptmpl, ulDlgId);
    if (!hwndDlg) return 0;
    ULONG ulResult = TwProcessDlg(hwndDlg);
    TwDestroyWindow(hwndDlg);
    return ulResult;
}

BOOL TwDismissDlg(TWHWND hwndDlg, ULONG ulResult) {
    PTWIN pwin = TwFindWindow(hwndDlg);
    if (!pwin) return FALSE;
    // The added base tells a dismissal with result 0 from a dialog still running.
    pwin->ulResult = TWRESULT_DISMISSED + (ulResult & 0xFFFF);
    // A dismissal queues no message, so a waiting loop needs this wake-up.
    if (tw.hevQueue) DosPostEventSem(tw.hevQueue);
    return TRUE;
}
