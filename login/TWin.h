// The login program's text-mode window system: windows in a fixed table
// with z-order and per-cell ownership, window classes, a message queue,
// dialogs from template tables, focus and tab order, keyboard and timer
// threads, and the controls (static text, push button, entry field) with
// the default window procedure and the message box.
#pragma once

#include "os2.h"

extern "C" {

typedef ULONG TWHWND;
typedef ULONG(TWPROC)(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
typedef TWPROC* PFNTWP;

#define HWND_SCREEN 1
#define TWID_NONE 0xFFFFFFFF  // controls that are never addressed

// Class ids
#define TWC_SCREEN 1
#define TWC_BUTTON 3
#define TWC_STATIC 4
#define TWC_ENTRY 5
#define TWC_FIRSTDIALOG 100  // dialog classes get the ids above it
#define TWC_TABLEFULL 0xFFFF
#define TW_MAXCLASSES 20

// Template kinds
#define TWK_DIALOG 2

// Messages
#define TM_QUIT 0
#define TM_INITDLG 1
#define TM_PAINT 2
#define TM_DESTROY 3
#define TM_CLOSE 4
#define TM_CHAR 5
#define TM_COMMAND 6
#define TM_SETFOCUS 7
#define TM_CREATE 8
#define TM_TIMER 9
#define TM_CONTROL 10
#define TM_SETTEXTLIMIT 20
#define TM_USER 0x400  // first number free for the program's dialogs

// Notification codes of TM_CONTROL
#define TN_SETFOCUS 1
#define TN_KILLFOCUS 2
#define TN_CHANGE 4

// Key flags of TM_CHAR (mp1 bits 0-15)
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004

// Virtual keys of TM_CHAR (mp2 bits 16-31)
#define VK_BACKSPACE 5
#define VK_TAB 6
#define VK_BACKTAB 7
#define VK_NEWLINE 8
#define VK_ESC 15
#define VK_END 19
#define VK_HOME 20
#define VK_LEFT 21
#define VK_UP 22
#define VK_RIGHT 23
#define VK_DOWN 24
#define VK_INSERT 26
#define VK_DELETE 27
#define VK_ENTER 30
#define VK_F1 32
#define VK_F2 33
#define VK_F9 40
#define VK_F10 41

// Layout of TM_CHAR
#define TWCHARFLAGS(mp1) ((mp1) & 0xFFFF)
#define TWCHARREPEAT(mp1) (((mp1) >> 16) & 0xFF)
#define TWCHARSCAN(mp1) (((mp1) >> 24) & 0xFF)
#define TWCHARCODE(mp2) ((mp2) & 0xFFFF)
#define TWCHARVKEY(mp2) (((mp2) >> 16) & 0xFFFF)

// Dialog result
#define TWRESULT_DISMISSED 0x10000

// Styles
#define TBS_DEFAULT 0x0001
#define TES_READONLY 0x0001
#define TES_AUTOSCROLL 0x0002
#define TES_UNREADABLE 0x0004
#define TSS_WORDBREAK 0x4000

// Colour attributes
#define TWA_FRAME 0x1E
#define TWA_TITLE 0x2E
#define TWA_CONTROL 0x70
#define TWA_SHUTDOWN 0x07
#define TWA_SCREEN 0x00

#define TW_MAXTIMERS 5
#define TW_THREADSTACK 16384

typedef struct _TWIN {
    ULONG ulClass;
    ULONG ulId;
    ULONG ulZOrder;
    TWHWND hwnd;
    TWHWND hwndOwner;
    TWHWND hwndParent;
    TWHWND hwndActive;
    PSZ pszText;
    ULONG cbText;
    USHORT x;
    USHORT y;
    USHORT cx;
    USHORT cy;
    BYTE bAttr;
    BYTE bAttrHilite;
    ULONG fVisible;
    ULONG flStyle;
    ULONG ulResult;
    ULONG fValid;
    PBYTE pbCells;
    ULONG ulScroll;
    ULONG ulCursor;
} TWIN, *PTWIN;

typedef struct _TWMSG {
    TWHWND hwnd;
    ULONG msg;
    ULONG mp1;
    ULONG mp2;
} TWMSG, *PTWMSG;

typedef struct _TWTEMPLATE {
    ULONG ulKind;
    LONG lId;
    PCSZ pszText;
    SHORT x;
    SHORT y;
    SHORT cx;
    SHORT cy;
    ULONG flStyle;
} TWTEMPLATE, *PTWTEMPLATE;

typedef struct _TWTIMER {
    TWHWND hwnd;
    TID tid;
    HEV hev;
    HTIMER htimer;
    ULONG ulId;
    ULONG ulInterval;
} TWTIMER, *PTWTIMER;

typedef struct _TWRECT {
    LONG x;
    LONG y;
    LONG cx;
    LONG cy;
} TWRECT, *PTWRECT;

// Set-up and shut-down
BOOL TwInitialize(ULONG ulSlots);
BOOL TwTerminate(void);
BOOL TwCreateMsgQueue(ULONG ulEntries);
BOOL TwDestroyMsgQueue(void);
// The keyboard mutex: whoever holds it stops the keyboard thread's reading.
HMTX TwQueryKbdMutex(void);

// Classes
ULONG TwRegisterDlgClass(PFNTWP pfnDlgProc);

// Windows
TWHWND TwCreateWindow(TWHWND hwndParent, ULONG ulClass, PCSZ pszText, ULONG flStyle, LONG x, LONG y, LONG cx,
                      LONG cy, TWHWND hwndOwner, ULONG ulId);
BOOL TwDestroyWindow(TWHWND hwnd);
BOOL TwShowWindow(TWHWND hwnd, BOOL fShow);
BOOL TwSetWindowText(TWHWND hwnd, PCSZ pszText);
ULONG TwQueryDlgItemText(TWHWND hwndDlg, ULONG ulId, ULONG cbBuf, PSZ pszBuf);
TWHWND TwWindowFromID(TWHWND hwndParent, ULONG ulId);
BOOL TwQueryWindowRect(TWHWND hwnd, PTWRECT prc);
// The window's record in the table (NULL when the handle is unknown); valid
// until the window is destroyed.
PTWIN TwQueryWindow(TWHWND hwnd);
BOOL TwIsWindowVisible(TWHWND hwnd);
void TwInvalidateAll(void);
void TwUpdateAll(void);

// Messages
ULONG TwSendMsg(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
BOOL TwPostMsg(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
BOOL TwGetMsg(PTWMSG pmsg);
BOOL TwPeekMsg(PTWMSG pmsg, BOOL fRemove);
BOOL TwWaitMsg(void);
ULONG TwDispatchMsg(PTWMSG pmsg);

// Dialogs
TWHWND TwLoadDlg(TWHWND hwndParent, TWHWND hwndOwner, PFNTWP pfnDlgProc, const TWTEMPLATE* ptmpl, ULONG ulDlgId);
ULONG TwProcessDlg(TWHWND hwndDlg);
ULONG TwDlgBox(TWHWND hwndParent, TWHWND hwndOwner, PFNTWP pfnDlgProc, const TWTEMPLATE* ptmpl, ULONG ulDlgId);
BOOL TwDismissDlg(TWHWND hwndDlg, ULONG ulResult);
// The dialog whose modal loop (TwProcessDlg: a dialog box, a message box)
// runs innermost at the moment, 0 when none does.
TWHWND TwQueryModalDlg(void);

// Focus
#define TWE_FIRST 0
#define TWE_LAST 1
#define TWE_NEXT 2
#define TWE_PREV 3
BOOL TwSetFocus(TWHWND hwnd);
TWHWND TwQueryFocus(void);
TWHWND TwEnumDlgItem(TWHWND hwndDlg, TWHWND hwndItem, ULONG ulCode);

// Drawing, in absolute screen cells, only into the cells the window owns
void TwWrtCharStr(TWHWND hwnd, PCSZ pch, ULONG cch, LONG x, LONG y);
void TwWrtCharStrAtt(TWHWND hwnd, PCSZ pch, ULONG cch, LONG x, LONG y, BYTE bAttr);
void TwWrtNCell(TWHWND hwnd, CHAR ch, BYTE bAttr, ULONG ulTimes, LONG x, LONG y);
void TwWrtNChar(TWHWND hwnd, CHAR ch, ULONG ulTimes, LONG x, LONG y);
void TwFillRect(TWHWND hwnd, LONG x, LONG y, LONG cx, LONG cy, CHAR ch, BYTE bAttr);

// Timers
BOOL TwStartTimer(TWHWND hwnd, ULONG ulId, ULONG ulMilliseconds);
BOOL TwStopTimer(TWHWND hwnd, ULONG ulId);

// Default window procedure, controls and message box
ULONG TwDefWindowProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG TwStaticProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG TwButtonProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG TwEntryProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2);
ULONG TwMessageBox(TWHWND hwndParent, TWHWND hwndOwner, PCSZ pszText, PCSZ pszTitle, ULONG ulId, BOOL fNoButton);
// Lines of a text wrapped to a width (at most ulMaxLines); the start and
// length of each line go to pulStart and pulLength when not NULL.
ULONG TwWrapText(PCSZ pszText, ULONG cxWidth, ULONG ulMaxLines, PULONG pulStart, PULONG pulLength);

// The insert mode of all entry fields (TRUE: insert, FALSE: overwrite).
BOOL TwQueryInsertMode(void);

// Zeroes memory in a way the compiler keeps: what a person typed must not
// stay behind in memory that is released or used again.
void TwWipe(PVOID pv, ULONG cb);

}  // extern "C"
