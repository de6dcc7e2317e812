// The message queue, sending and dispatching, and the keyboard thread.
#include <cstdlib>
#include <cstring>

#include "TwInternal.h"
#include "kv/console.h"

namespace {

ULONG CharMp1(ULONG flFlags, UCHAR chScan) { return flFlags | (1UL << 16) | (static_cast<ULONG>(chScan) << 24); }

BOOL NoModifier(USHORT fsState) { return (fsState & (KBDSTF_RIGHTSHIFT | KBDSTF_LEFTSHIFT | KBDSTF_CONTROL | KBDSTF_ALT)) == 0; }

BOOL ShiftOnly(USHORT fsState) {
    return (fsState & (KBDSTF_RIGHTSHIFT | KBDSTF_LEFTSHIFT)) && !(fsState & (KBDSTF_CONTROL | KBDSTF_ALT));
}

struct SCANKEY {
    UCHAR chScan;
    ULONG ulVk;
};

const SCANKEY aScanKeys[] = {
    {0x47, VK_HOME},  {0x4B, VK_LEFT}, {0x4D, VK_RIGHT},  {0x48, VK_UP},
    {0x4F, VK_END},   {0x50, VK_DOWN}, {0x52, VK_INSERT}, {0x53, VK_DELETE},
};

struct CHARKEY {
    UCHAR chChar;
    ULONG ulVk;
};

const CHARKEY aCharKeys[] = {
    {0x08, VK_BACKSPACE},
    {0x09, VK_TAB},
    {0x0D, VK_ENTER},
    {0x1B, VK_ESC},
};

ULONG VirtualKey(const KBDKEYINFO* pkey, BOOL fExtended) {
    USHORT fs = pkey->fsState;
    if (fExtended && pkey->chScan == 0x0F && ShiftOnly(fs)) return VK_BACKTAB;
    if (!fExtended && pkey->chChar == 0x0D && ShiftOnly(fs)) return VK_NEWLINE;
    if (!NoModifier(fs)) return 0;
    if (fExtended) {
        if (pkey->chChar == 0 && pkey->chScan >= 0x3B && pkey->chScan <= 0x44) return VK_F1 + (pkey->chScan - 0x3B);
        if (pkey->chChar == 0x0D && pkey->chScan == 0xE0) return VK_ENTER;
        if (pkey->chChar == 0 || pkey->chChar == 0xE0)
            for (const SCANKEY& k : aScanKeys)
                if (k.chScan == pkey->chScan) return k.ulVk;
        return 0;
    }
    for (const CHARKEY& k : aCharKeys)
        if (k.chChar == pkey->chChar) return k.ulVk;
    return 0;
}

// Stores a message at the write position (critical section held); FALSE
// when there is no queue or it is full.
BOOL PostLocked(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (!tw.pQueue || tw.cCount >= tw.cQueue) return FALSE;
    PTWMSG p = &tw.pQueue[tw.iWrite];
    p->hwnd = hwnd;
    p->msg = msg;
    p->mp1 = mp1;
    p->mp2 = mp2;
    tw.iWrite = (tw.iWrite + 1) % tw.cQueue;
    tw.cCount++;
    DosPostEventSem(tw.hevQueue);
    return TRUE;
}

// Lets a keyboard thread that waits for room look again (critical section
// held).
void AnnounceRoomLocked() {
    if (tw.hevRoom) DosPostEventSem(tw.hevRoom);
}

// The keyboard thread's post: a key read from the keyboard is not dropped
// for want of room. While the queue is full (or not made yet) the thread
// waits until the main thread takes a message out; meanwhile it reads no
// further key, so the rest of a burst waits in the keyboard. Other senders
// still get FALSE from a full queue (TwPostMsg). FALSE only when the
// keyboard thread is told to end; the key is then given up.
BOOL PostKey(TWHWND hwnd, ULONG mp1, ULONG mp2) {
    while (!tw.fKbdStop) {
        DosEnterCritSec();
        BOOL fPosted = PostLocked(hwnd, TM_CHAR, mp1, mp2);
        if (!fPosted) {
            // Reset under the lock that every taking-out posts under, so
            // that no room made after this look is missed.
            ULONG ulPosts;
            DosResetEventSem(tw.hevRoom, &ulPosts);
        }
        DosExitCritSec();
        if (fPosted) return TRUE;
        DosWaitEventSem(tw.hevRoom, SEM_INDEFINITE_WAIT);
    }
    return FALSE;
}

void APIENTRY KeyboardThread(ULONG) {
    while (!tw.fKbdStop) {
        KBDKEYINFO key;
        memset(&key, 0, sizeof key);
        DosRequestMutexSem(tw.hmtxKbd, SEM_INDEFINITE_WAIT);
        KbdCharIn(&key, IO_NOWAIT, 0);
        DosReleaseMutexSem(tw.hmtxKbd);
        if (key.fbStatus == 0) {
            DosSleep(5);
            continue;
        }
        ULONG mp1, mp2;
        TwTranslateKey(&key, &mp1, &mp2);
        // Addressed to the focus of the moment the key was read, even when
        // it has to wait for room (see TwDispatchMsg).
        PostKey(tw.hwndFocusSeen, mp1, mp2);
        TwWipe(&key, sizeof key);
        TwWipe(&mp2, sizeof mp2);
    }
}

}  // namespace

void TwTranslateKey(const KBDKEYINFO* pkey, PULONG pmp1, PULONG pmp2) {
    BOOL fExtended = (pkey->fbStatus & KBDTRF_EXTENDED_CODE) != 0;
    ULONG ulVk = VirtualKey(pkey, fExtended);
    ULONG flFlags = fExtended ? KC_SCANCODE : KC_CHAR | KC_SCANCODE;
    if (ulVk) flFlags |= KC_VIRTUALKEY;
    *pmp1 = CharMp1(flFlags, pkey->chScan);
    *pmp2 = static_cast<ULONG>(pkey->chChar) | (ulVk << 16);
}

BOOL TwStartKeyboard(void) {
    tw.fKbdStop = FALSE;
    HEV hevRoom = 0;
    if (DosCreateEventSem(nullptr, &hevRoom, 0, FALSE) != NO_ERROR) return FALSE;
    DosEnterCritSec();
    tw.hevRoom = hevRoom;
    DosExitCritSec();
    if (DosCreateThread(&tw.tidKbd, KeyboardThread, 0, CREATE_READY | STACK_COMMITTED, TW_THREADSTACK) == NO_ERROR)
        return TRUE;
    tw.tidKbd = 0;
    TwStopKeyboard();
    return FALSE;
}

// Ends the keyboard thread, also one that waits for room in a full queue
// that nobody empties any more (the program is ending): the key it holds is
// given up.
void TwStopKeyboard(void) {
    tw.fKbdStop = TRUE;
    DosEnterCritSec();
    AnnounceRoomLocked();
    DosExitCritSec();
    if (tw.tidKbd) DosWaitThread(&tw.tidKbd, DCWW_WAIT);
    tw.tidKbd = 0;
    DosEnterCritSec();
    HEV hevRoom = tw.hevRoom;
    tw.hevRoom = 0;
    DosExitCritSec();
    if (hevRoom) DosCloseEventSem(hevRoom);
}

BOOL TwCreateMsgQueue(ULONG ulEntries) {
    if (tw.pQueue || ulEntries == 0) return FALSE;
    PTWMSG pQueue = static_cast<PTWMSG>(calloc(ulEntries, sizeof(TWMSG)));
    if (!pQueue) return FALSE;
    HEV hev = 0;
    if (DosCreateEventSem(nullptr, &hev, 0, FALSE) != NO_ERROR) {
        free(pQueue);
        return FALSE;
    }
    DosEnterCritSec();
    tw.pQueue = pQueue;
    tw.cQueue = ulEntries;
    tw.iWrite = 0;
    tw.iRead = 0;
    tw.cCount = 0;
    tw.hevQueue = hev;
    AnnounceRoomLocked();  // keys read before the queue existed
    DosExitCritSec();
    return TRUE;
}

BOOL TwDestroyMsgQueue(void) {
    DosEnterCritSec();
    PTWMSG pQueue = tw.pQueue;
    ULONG cEntries = tw.cQueue;
    HEV hev = tw.hevQueue;
    tw.pQueue = nullptr;
    tw.cQueue = 0;
    tw.cCount = 0;
    tw.hevQueue = 0;
    DosExitCritSec();
    if (!pQueue) return FALSE;
    DosCloseEventSem(hev);
    TwWipe(pQueue, cEntries * static_cast<ULONG>(sizeof(TWMSG)));
    free(pQueue);
    return TRUE;
}

BOOL TwPostMsg(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    DosEnterCritSec();
    BOOL fPosted = PostLocked(hwnd, msg, mp1, mp2);
    DosExitCritSec();
    return fPosted;
}

namespace {

// Takes the oldest message out (critical section held); FALSE when none.
// The entry of a message taken out is wiped: the keys a person typed do not
// stay in the ring.
BOOL TakeLocked(PTWMSG pmsg, BOOL fRemove) {
    if (!tw.pQueue || tw.cCount == 0) return FALSE;
    *pmsg = tw.pQueue[tw.iRead];
    if (fRemove) {
        TwWipe(&tw.pQueue[tw.iRead], sizeof(TWMSG));
        tw.iRead = (tw.iRead + 1) % tw.cQueue;
        tw.cCount--;
        AnnounceRoomLocked();
        if (tw.cCount == 0) {
            ULONG ulPosts;
            DosResetEventSem(tw.hevQueue, &ulPosts);
        }
    }
    return TRUE;
}

// After a wake-up without a message (a dismissal): consume the wake-up so
// that the next wait blocks again. TRUE when the queue holds a message.
BOOL SettleWakeLocked() {
    if (tw.cCount > 0) return TRUE;
    ULONG ulPosts;
    DosResetEventSem(tw.hevQueue, &ulPosts);
    return FALSE;
}

// Where the window system finds its queue empty, every message before has
// been handled and the picture is finished: it goes out now. Taking a
// message out starts work on the next picture, which the terminal holds
// back until then (kv::console::HoldOutput).
void ShowWhenIdle() {
    DosEnterCritSec();
    BOOL fIdle = tw.cCount == 0;
    DosExitCritSec();
    if (fIdle) kv::console::SendOutput();
}

}  // namespace

BOOL TwWaitMsg(void) {
    HEV hev = tw.hevQueue;
    if (!hev) return FALSE;
    ShowWhenIdle();
    DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
    DosEnterCritSec();
    BOOL fMessage = SettleWakeLocked();
    DosExitCritSec();
    if (fMessage) kv::console::HoldOutput();
    return fMessage;
}

BOOL TwGetMsg(PTWMSG pmsg) {
    if (!pmsg) return FALSE;
    for (;;) {
        HEV hev = tw.hevQueue;
        if (!hev) {
            memset(pmsg, 0, sizeof *pmsg);
            return FALSE;
        }
        ShowWhenIdle();
        DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
        DosEnterCritSec();
        BOOL fTaken = SettleWakeLocked() && TakeLocked(pmsg, TRUE);
        DosExitCritSec();
        if (fTaken) {
            kv::console::HoldOutput();
            return pmsg->msg != TM_QUIT;
        }
    }
}

BOOL TwPeekMsg(PTWMSG pmsg, BOOL fRemove) {
    if (!pmsg) return FALSE;
    DosEnterCritSec();
    BOOL fFound = TakeLocked(pmsg, fRemove);
    DosExitCritSec();
    if (!fFound)
        kv::console::SendOutput();
    else if (fRemove)
        kv::console::HoldOutput();
    return fFound;
}

ULONG TwDispatchMsg(PTWMSG pmsg) {
    if (!pmsg || !TwFindWindow(pmsg->hwnd)) return 0;
    TWHWND hwnd = pmsg->hwnd;
    // A key goes to the focus of the moment it is handled, not of the moment
    // it was read: typed ahead after a Tab, the next characters belong to the
    // next field (a password must never land in the user name field). Keys
    // addressed to a window that is gone meanwhile are still dropped above.
    if (pmsg->msg == TM_CHAR) hwnd = TwQueryFocus();
    return TwSendMsg(hwnd, pmsg->msg, pmsg->mp1, pmsg->mp2);
}
