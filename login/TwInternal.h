// State shared by the modules of the window system.
#pragma once

#include <atomic>

#include "TWin.h"

typedef struct _TWCLASS {
    ULONG ulId;
    PFNTWP pfnProc;
} TWCLASS;

typedef struct _TWSTATE {
    BOOL fInitialized;
    PTWIN pWin;          // the window table
    ULONG cWin;          // its slots
    ULONG ulZMax;        // highest z-order in use
    TWHWND hwndLast;     // the last handle given out
    ULONG cxScreen;      // columns
    ULONG cyScreen;      // rows
    ULONG cbRow;         // bytes per row of a cell-ownership bitmap
    TWCLASS aClass[TW_MAXCLASSES];
    ULONG cClass;
    VIOCURSORINFO ciSaved;  // cursor shape before TwInitialize
    BOOL fInsert;           // insert mode of the entry fields
    // keyboard thread
    HMTX hmtxKbd;
    TID tidKbd;
    std::atomic<BOOL> fKbdStop;
    std::atomic<TWHWND> hwndFocusSeen;  // the focus as the keyboard thread sees it
    // Posted when the queue may have room again (a message taken out, a queue
    // made) and at the keyboard thread's end: a key read while the queue is
    // full waits on it instead of being dropped.
    HEV hevRoom;
    // message queue
    PTWMSG pQueue;
    ULONG cQueue;
    ULONG iWrite;
    ULONG iRead;
    ULONG cCount;
    HEV hevQueue;
    // timers
    TWTIMER aTimer[TW_MAXTIMERS];
    // the innermost modal loop's dialog
    TWHWND hwndModal;
} TWSTATE;

extern TWSTATE tw;

// Wipes and releases the window's text buffer.
void TwReleaseText(PTWIN pwin);

PTWIN TwFindWindow(TWHWND hwnd);
PTWIN TwWindowAtZ(ULONG ulZOrder);
ULONG TwTextLength(const TWIN* pwin);
void TwShowCursor(LONG x, LONG y, BOOL fBlock);
void TwHideCursor(void);

// Keyboard thread (TwMsg.cpp)
BOOL TwStartKeyboard(void);
void TwStopKeyboard(void);
// Key of the keyboard turned into the TM_CHAR words.
void TwTranslateKey(const KBDKEYINFO* pkey, PULONG pmp1, PULONG pmp2);
// Timers (TwTimer.cpp)
void TwStopAllTimers(void);
