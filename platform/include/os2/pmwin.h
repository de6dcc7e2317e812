// The Presentation Manager of this personality: windows, messages,
// dialogs, the standard controls, menus, message boxes, alarms, pointers,
// presentation parameters and the task list. Written for this project from
// the published names, constants and record layouts of the 32-bit OS/2 PM
// API. Windows draw in the cells of the text console (docs/pm.md): a
// window's coordinates are cells, x from the left, y from the bottom.
#pragma once

#include "os2/prf.h"
#include "os2/types.h"

extern "C" {

// ---- Types ------------------------------------------------------------------

typedef LHANDLE HWND;
typedef HWND* PHWND;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HPOINTER;
typedef LHANDLE HSWITCH;
typedef LHANDLE HENUM;
typedef LHANDLE HPROGRAM;
// Pointer-sized, so it can carry either a whole pointer or an integer that the packing macros
// below widen through std::uintptr_t.
typedef void* MPARAM;
typedef MPARAM* PMPARAM;
typedef void* MRESULT;
typedef MRESULT* PMRESULT;
typedef LONG COLOR;
typedef const CHAR* PCCH;

typedef MRESULT(EXPENTRY* PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Both fields are signed, since a point mapped into another window can fall left of or below that
// window's origin.
typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL, *PPOINTL;

// Because the right and top edges are exclusive, width is xRight - xLeft and height is yTop -
// yBottom. With xLeft 2 and xRight 12 the rectangle covers columns 2 to 11, ten cells. Equal
// opposite edges mean an empty rectangle.
typedef struct _RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;  // exclusive
    LONG yTop;    // exclusive
} RECTL, *PRECTL;

// WinGetMsg and WinPeekMsg fill this record, and WinDispatchMsg takes it back to call the window
// procedure. The first four fields are the four arguments of a PFNWP, in the same order.
typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;

// The sizes and positions run cy, cx, y, x, the reverse of the argument order of WinSetWindowPos.
// Fill the record by field name: a positional initializer written in x, y, cx, cy order compiles
// but swaps the values.
typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP, *PSWP;

// Travels with WM_SETWINDOWPARAMS and WM_QUERYWINDOWPARAMS. The WPM_ bits in fsStatus tell which
// of the other fields take part, so a receiver tests them before it touches a pointer or a length.
typedef struct _WNDPARAMS {
    ULONG fsStatus;
    ULONG cchText;
    PSZ pszText;
    ULONG cbPresParams;
    PVOID pPresParams;
    ULONG cbCtlData;
    PVOID pCtlData;
} WNDPARAMS, *PWNDPARAMS;

// The fields are the arguments of WinCreateWindow in exactly reversed order, from pPresParams back
// to hwndParent. By PM convention WM_CREATE passes a pointer to this record in mp2 and the control
// data in mp1.
typedef struct _CREATESTRUCT {
    PVOID pPresParams;
    PVOID pCtlData;
    ULONG id;
    HWND hwndInsertBehind;
    HWND hwndOwner;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    ULONG flStyle;
    PSZ pszText;
    PSZ pszClass;
    HWND hwndParent;
} CREATESTRUCT, *PCREATESTRUCT;

// ---- Parameter packing --------------------------------------------------------

#define MPVOID ((MPARAM)0)
// The pointer is kept at full width. Read it back with PVOIDFROMMP: LONGFROMMP narrows to ULONG
// and would cut off the upper half where pointers are wider than that.
#define MPFROMP(p) ((MPARAM)(p))
// The cast to ULONG comes first so that widening to std::uintptr_t fills the upper bits with
// zeros, and HWNDFROMMP gets the same handle back.
#define MPFROMHWND(h) ((MPARAM)(std::uintptr_t)(ULONG)(h))
// Goes through USHORT, not UCHAR, so a signed char of value -23 becomes 0xFFE9. CHAR1FROMMP still
// gives 0xE9, but SHORT1FROMMP gives 0xFFE9.
#define MPFROMCHAR(c) ((MPARAM)(std::uintptr_t)(USHORT)(c))
#define MPFROMSHORT(s) ((MPARAM)(std::uintptr_t)(USHORT)(s))
// The first argument lands in the low half, the second in the high half. Each is cut to USHORT
// before the shift and the OR, so a negative first value cannot spill into the second: (-1, 5)
// gives 0x0005FFFF.
#define MPFROM2SHORT(s1, s2) ((MPARAM)(std::uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
// Packs the two characters into the high half, the first one lower. This is the shape of mp1 in
// WM_CHAR: flags 0x0005, repeat 1 and scan code 0x1E give 0x1E010005.
#define MPFROMSH2CH(s, c1, c2) MPFROM2SHORT(s, ((USHORT)(UCHAR)(c1)) | (((USHORT)(UCHAR)(c2)) << 8))
#define MPFROMLONG(l) ((MPARAM)(std::uintptr_t)(ULONG)(l))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(ULONG)(std::uintptr_t)(mp))
// The four CHARnFROMMP macros count bytes from the low end. For 0x1E010005 they give 0x05, 0x00,
// 0x01 and 0x1E.
#define CHAR1FROMMP(mp) ((UCHAR)(ULONG)(std::uintptr_t)(mp))
#define CHAR2FROMMP(mp) ((UCHAR)((ULONG)(std::uintptr_t)(mp) >> 8))
#define CHAR3FROMMP(mp) ((UCHAR)((ULONG)(std::uintptr_t)(mp) >> 16))
#define CHAR4FROMMP(mp) ((UCHAR)((ULONG)(std::uintptr_t)(mp) >> 24))
// The result is unsigned. A packed -1 comes back as 65535, so cast to SHORT before comparing with
// negative codes such as LIT_NONE or MIT_END.
#define SHORT1FROMMP(mp) ((USHORT)(ULONG)(std::uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((ULONG)(std::uintptr_t)(mp) >> 16))
// Despite LONG in the name the result is a ULONG, so a signed value needs a cast to LONG after
// unpacking.
#define LONGFROMMP(mp) ((ULONG)(std::uintptr_t)(mp))
#define MRFROMP(p) ((MRESULT)(p))
// Zero-extends: MRFROMSHORT(-1) is 0x0000FFFF while MRFROMLONG(-1) is 0xFFFFFFFF. A caller that
// reads the result with LONGFROMMR must know which of the two the procedure used; SHORT1FROMMR
// gives 0xFFFF for both.
#define MRFROMSHORT(s) ((MRESULT)(std::uintptr_t)(USHORT)(s))
#define MRFROM2SHORT(s1, s2) ((MRESULT)(std::uintptr_t)(((ULONG)(USHORT)(s1)) | (((ULONG)(USHORT)(s2)) << 16)))
#define MRFROMLONG(l) ((MRESULT)(std::uintptr_t)(ULONG)(l))
#define PVOIDFROMMR(mr) ((PVOID)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(ULONG)(std::uintptr_t)(mr))
#define SHORT2FROMMR(mr) ((USHORT)((ULONG)(std::uintptr_t)(mr) >> 16))
#define LONGFROMMR(mr) ((ULONG)(std::uintptr_t)(mr))
// The low half comes first in the argument list: MAKEULONG(0x1234, 0xABCD) is 0xABCD1234.
#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | (((ULONG)(USHORT)(h)) << 16)))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) ((USHORT)(((UCHAR)(l)) | (((USHORT)(UCHAR)(h)) << 8)))
#define LOUCHAR(w) ((UCHAR)(w))
// The cast to USHORT drops everything above bit 15 before the shift, so HIUCHAR(0x12345678) is
// 0x56, not a byte of the upper half.
#define HIUCHAR(w) ((UCHAR)((USHORT)(w) >> 8))
#define LOUSHORT(l) ((USHORT)(ULONG)(l))
#define HIUSHORT(l) ((USHORT)((ULONG)(l) >> 16))

// ---- Special windows, classes, styles -------------------------------------------

#define HWND_DESKTOP ((HWND)1)
// These special values share the HWND number space with real windows, so a real window must not be
// given a handle from 1 to 4.
#define HWND_OBJECT ((HWND)2)
// HWND_TOP and HWND_BOTTOM stand in the hwndInsertBehind argument and name a place in the stacking
// order, not a window to send messages to.
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// The standard classes: numbers in the class name's place ("#1" in a resource).
#define WC_FRAME ((PSZ)(std::uintptr_t)0xffff0001u)
// These values are not addresses and must not be read as strings. Code that takes a class name has
// to check for the 0xffff upper half before it touches the text. The unsigned suffix keeps the
// value from being sign-extended where pointers are wider.
#define WC_COMBOBOX ((PSZ)(std::uintptr_t)0xffff0002u)
#define WC_BUTTON ((PSZ)(std::uintptr_t)0xffff0003u)
#define WC_MENU ((PSZ)(std::uintptr_t)0xffff0004u)
#define WC_STATIC ((PSZ)(std::uintptr_t)0xffff0005u)
#define WC_ENTRYFIELD ((PSZ)(std::uintptr_t)0xffff0006u)
#define WC_LISTBOX ((PSZ)(std::uintptr_t)0xffff0007u)
#define WC_SCROLLBAR ((PSZ)(std::uintptr_t)0xffff0008u)
#define WC_TITLEBAR ((PSZ)(std::uintptr_t)0xffff0009u)
#define WC_MLE ((PSZ)(std::uintptr_t)0xffff000Au)
// The class numbers have a gap between 0x0A and 0x28, so a table indexed by class number needs to
// allow for the missing ones.
#define WC_NOTEBOOK ((PSZ)(std::uintptr_t)0xffff0028u)

// The WS_ bits occupy the upper half of the style word and leave the lower half to the class, so
// both kinds combine in one flStyle: WS_VISIBLE | WS_TABSTOP | BS_DEFAULT is 0x80020400.
#define WS_VISIBLE 0x80000000U
#define WS_DISABLED 0x40000000U
#define WS_CLIPCHILDREN 0x20000000U
#define WS_CLIPSIBLINGS 0x10000000U
#define WS_PARENTCLIP 0x08000000U
#define WS_SAVEBITS 0x04000000U
#define WS_SYNCPAINT 0x02000000U
#define WS_MINIMIZED 0x01000000U
#define WS_MAXIMIZED 0x00800000U
#define WS_ANIMATE 0x00400000U
#define WS_GROUP 0x00010000U
#define WS_TABSTOP 0x00020000U
#define WS_MULTISELECT 0x00040000U

#define CS_MOVENOTIFY 0x00000001U
#define CS_SIZEREDRAW 0x00000004U
#define CS_HITTEST 0x00000008U
#define CS_PUBLIC 0x00000010U
#define CS_FRAME 0x00000020U
// From here down the CS_ values equal the WS_ bits of the same name, so a class style can be
// merged into a window's style by a plain OR. The low CS_ bits above overlap the control styles
// and must be masked off first.
#define CS_CLIPCHILDREN 0x20000000U
#define CS_CLIPSIBLINGS 0x10000000U
#define CS_PARENTCLIP 0x08000000U
#define CS_SAVEBITS 0x04000000U
#define CS_SYNCPAINT 0x02000000U

// ---- Messages -------------------------------------------------------------------

#define WM_NULL 0x0000
// By PM convention a window procedure returns FALSE here to go on and TRUE to stop the creation,
// the opposite of what a success flag would suggest.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ADJUSTWINDOWPOS 0x0008
#define WM_SETWINDOWPARAMS 0x000A
#define WM_QUERYWINDOWPARAMS 0x000B
#define WM_HITTEST 0x000C
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_SETSELECTION 0x0010
// The command id is in SHORT1FROMMP(mp1). The same id may come from a button, a menu or an
// accelerator, and the source code in mp2 tells them apart.
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
// Retrieving this message makes WinGetMsg return FALSE, which is what ends the usual message loop.
#define WM_QUIT 0x002A
#define WM_PRESPARAMCHANGED 0x002F
// Carries the control's id in SHORT1FROMMP(mp1) and its notification code in SHORT2FROMMP(mp1).
// Look at the id first, because the codes of different control classes overlap.
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_QUERYDLGCODE 0x003A
// Arrives once the dialog's controls exist, so they can be filled here. By convention mp2 holds
// the pCreateParams of the call that made the dialog, and the procedure returns TRUE only if it
// has set the focus itself.
#define WM_INITDLG 0x003B
#define WM_MATCHMNEMONIC 0x003D
#define WM_FORMATFRAME 0x0041
#define WM_FOCUSCHANGE 0x0043
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_CHAR 0x007A
#define WM_CONTEXTMENU 0x0414
// Numbers from here up are free for an application's private messages. The control messages
// (0x0100 and up) and WM_CONTEXTMENU lie below, so a private message must not go lower.
#define WM_USER 0x1000

// WM_COMMAND / WM_HELP sources (SHORT1FROMMP(mp2)).
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_FONTDLG 4
#define CMDSRC_FILEDLG 5
#define CMDSRC_OTHER 0

// System commands (WM_SYSCOMMAND).
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_NEXT 0x8005
#define SC_APPMENU 0x8006
#define SC_SYSMENU 0x8007
#define SC_RESTORE 0x8008
#define SC_TASKMANAGER 0x8011

// WM_CHAR: mp1 = flags | repeat << 16 | scan code << 24; mp2 = character | virtual key << 16.
#define KC_NONE 0x0000
// Test KC_CHAR before using the character half of mp2 and KC_VIRTUALKEY before using the key half.
// Without its flag a half carries no valid value.
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
// A WM_CHAR can report a release as well as a press. A handler that acts on presses must skip
// messages with this bit, or it acts twice for one keystroke.
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define KC_LONEKEY 0x0100
#define KC_DEADKEY 0x0200
#define KC_COMPOSITE 0x0400
#define KC_INVALIDCOMP 0x0800
#define KC_TOGGLE 0x1000
#define KC_INVALIDCHAR 0x2000

#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BUTTON3 0x03
#define VK_BREAK 0x04
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B
// An alias with the same value as VK_F10, so one switch statement cannot have a case for each.
#define VK_MENU VK_F10

// The field order follows the packing of WM_CHAR: fs, cRepeat and scancode are mp1, chr and vkey
// are mp2. Where MPARAM is wider than 32 bits the two parameters are not adjacent 32-bit words, so
// fill the record with the unpacking macros instead of laying it over them.
typedef struct _CHARMSG {
    USHORT fs;
    UCHAR cRepeat;
    UCHAR scancode;
    USHORT chr;
    USHORT vkey;
} CHARMSG, *PCHARMSG;

// WM_SETWINDOWPARAMS / WM_QUERYWINDOWPARAMS.
#define WPM_TEXT 0x0001
#define WPM_CTLDATA 0x0002
#define WPM_PRESPARAMS 0x0004
// The three count bits ask for or give lengths alone, which lets a caller size its buffers before
// it asks for the contents.
#define WPM_CCHTEXT 0x0008
#define WPM_CBCTLDATA 0x0010
#define WPM_CBPRESPARAMS 0x0020

// WM_QUERYDLGCODE results.
#define DLGC_ENTRYFIELD 0x0001
#define DLGC_BUTTON 0x0002
#define DLGC_RADIOBUTTON 0x0004
#define DLGC_STATIC 0x0008
// A modifier, combined with the kind of control: a default push button answers DLGC_PUSHBUTTON |
// DLGC_DEFAULT, 0x0030. Test the bits separately instead of comparing the whole value.
#define DLGC_DEFAULT 0x0010
#define DLGC_PUSHBUTTON 0x0020
#define DLGC_CHECKBOX 0x0040
#define DLGC_SCROLLBAR 0x0080
#define DLGC_MENU 0x0100
#define DLGC_TABONCLICK 0x0200
#define DLGC_MLE 0x0400

// ---- Anchor block, queues, classes, windows ------------------------------------------

HAB APIENTRY WinInitialize(ULONG flOptions);
BOOL APIENTRY WinTerminate(HAB hab);
// A thread needs its queue before it creates windows or runs a message loop. The usual order is
// WinInitialize, WinCreateMsgQueue, windows and loop, then the windows, the queue and the anchor
// block taken down in reverse. A cmsg of 0 asks for the default size.
HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq);
// The error of the last PM call of the thread (0 when none).
ULONG APIENTRY WinGetLastError(HAB hab);

// cbWindowData is the number of extra bytes each window of the class keeps for itself, reached by
// index with the window-word calls below. The negative indexes QWS_ID to QWL_HMQ are not part of
// it.
BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);

// The parent gives the origin for x and y and clips the window; the owner gets its notifications.
// They are often the same window but need not be. NULLHANDLE means failure, with the reason in
// WinGetLastError.
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                              LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                              PVOID pPresParams);
// Destroys the child windows too, so their handles must not be used afterwards.
BOOL APIENTRY WinDestroyWindow(HWND hwnd);
BOOL APIENTRY WinIsWindow(HAB hab, HWND hwnd);

// Frame creation flags.
#define FCF_TITLEBAR 0x00000001U
#define FCF_SYSMENU 0x00000002U
#define FCF_MENU 0x00000004U
#define FCF_SIZEBORDER 0x00000008U
#define FCF_MINBUTTON 0x00000010U
#define FCF_MAXBUTTON 0x00000020U
// Equals FCF_MINBUTTON | FCF_MAXBUTTON, so a test for both buttons has to compare against the full
// mask.
#define FCF_MINMAX 0x00000030U
#define FCF_VERTSCROLL 0x00000040U
#define FCF_HORZSCROLL 0x00000080U
#define FCF_DLGBORDER 0x00000100U
#define FCF_BORDER 0x00000200U
#define FCF_SHELLPOSITION 0x00000400U
#define FCF_TASKLIST 0x00000800U
#define FCF_NOBYTEALIGN 0x00001000U
#define FCF_NOMOVEWITHOWNER 0x00002000U
#define FCF_ICON 0x00004000U
#define FCF_ACCELTABLE 0x00008000U
#define FCF_SYSMODAL 0x00010000U
#define FCF_HIDEBUTTON 0x01000000U
#define FCF_CLOSEBUTTON 0x04000000U
#define FCF_AUTOICON 0x40000000U
// The sum of title bar, system menu, menu, size border and both buttons (0x003F), shell position
// and task list (0x0C00), icon and accelerator table (0xC000). The menu, icon and accelerator bits
// call for resources; a frame that has none clears them, leaving 0x0C3B.
#define FCF_STANDARD 0x0000CC3FU

// Frame styles.
#define FS_ICON 0x00000001U
#define FS_ACCELTABLE 0x00000002U
#define FS_SHELLPOSITION 0x00000004U
#define FS_TASKLIST 0x00000008U
#define FS_NOBYTEALIGN 0x00000010U
#define FS_NOMOVEWITHOWNER 0x00000020U
#define FS_SYSMODAL 0x00000040U
#define FS_DLGBORDER 0x00000080U
#define FS_BORDER 0x00000100U
#define FS_SCREENALIGN 0x00000200U
#define FS_MOUSEALIGN 0x00000400U
#define FS_SIZEBORDER 0x00000800U
#define FS_AUTOICON 0x00001000U
// FS_ICON, FS_ACCELTABLE, FS_SHELLPOSITION and FS_TASKLIST together. FS_ and FCF_ bits sit in
// different places and must not be mixed: FCF_TASKLIST is 0x0800, which as a frame style reads as
// FS_SIZEBORDER.
#define FS_STANDARD 0x0000000FU

// Frame control ids.
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
// The link between frame and client: WinWindowFromID(frame, FID_CLIENT) gives the client, and
// WinQueryWindow(client, QW_PARENT) leads back to the frame.
#define FID_CLIENT 0x8008

// Goes in as the pCtlData of a WC_FRAME window. Set cb to sizeof(FRAMECDATA), not to the sum of
// the field sizes, since a ULONG that follows a USHORT may be preceded by padding.
typedef struct _FRAMECDATA {
    USHORT cb;
    ULONG flCreateFlags;
    USHORT hmodResources;
    USHORT idResources;
} FRAMECDATA, *PFRAMECDATA;

// The frame's resources (menu, icon) come from hmod with the id idResources.
HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient);

// WinQueryWindow relations.
#define QW_NEXT 0
// Siblings are ordered by stacking. To walk a window's children, start with QW_TOP on the parent
// and repeat QW_NEXT on each child until NULLHANDLE comes back.
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_NEXTTOP 6
#define QW_PREVTOP 7
#define QW_FRAMEOWNER 8

HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd);
// Looks among the direct children only. An id needs to be unique among siblings, not in the whole
// program.
HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id);
BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner);
BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent);
// The class name of the window ("#3" for a standard class); the length copied.
LONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCH pch);

// Window positions.
#define SWP_SIZE 0x0001
// Each flag switches on one part of WinSetWindowPos: the arguments of a part whose flag is absent
// are ignored, whatever they hold.
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

// Example: (hwnd, HWND_TOP, 5, 3, 0, 0, SWP_MOVE | SWP_ZORDER) puts the lower left corner at
// column 5, row 3 of the parent and raises the window. The zero sizes do no harm because SWP_SIZE
// is missing.
BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp);
// The rectangle is in the window's own coordinates, so a window 20 wide and 5 high gives 0, 0, 20,
// 5 wherever it stands. Use WinQueryWindowPos for its place in the parent.
BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
// Converts the points in place. A RECTL has the layout of two POINTLs and can be mapped with cwpt
// 2: for a child at (5, 3), the rectangle 0, 0, 20, 5 becomes 5, 3, 25, 8 in the parent.
BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow);
BOOL APIENTRY WinIsWindowVisible(HWND hwnd);
BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd);
BOOL APIENTRY WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
HWND APIENTRY WinQueryFocus(HWND hwndDesktop);
HWND APIENTRY WinQueryActiveWindow(HWND hwndDesktop);
BOOL APIENTRY WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);

// Window text.
BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText);
// cchBufferMax includes the terminating zero while the returned length does not. A buffer for the
// whole text therefore needs WinQueryWindowTextLength plus one.
LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
LONG APIENTRY WinQueryWindowTextLength(HWND hwnd);

// Window words: QWL_USER is pointer-sized here; the others are the window's own.
#define QWL_USER 0
// The prefix names the width of the word and so the calls that fit it: QWS_ goes with the UShort
// calls, QWL_ with the ULong calls and QWP_ with the Ptr calls.
#define QWS_ID (-1)
#define QWL_STYLE (-2)
#define QWP_PFNWP (-3)
#define QWL_HMQ (-4)

BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index);
BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index);
// Changes only the bits set in flMask and takes their new values from flData. To clear WS_TABSTOP,
// pass 0 as data and WS_TABSTOP as mask; the rest of the style stays.
BOOL APIENTRY WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask);
// Returns the procedure that was in place. Keep it and call it for messages the new one does not
// handle, or the control loses its own behaviour.
PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp);

// Enumeration of a window's children, top first.
HENUM APIENTRY WinBeginEnumWindows(HWND hwnd);
// Gives NULLHANDLE after the last child. Each WinBeginEnumWindows needs its WinEndEnumWindows,
// even when the loop stops early.
HWND APIENTRY WinGetNextWindow(HENUM henum);
BOOL APIENTRY WinEndEnumWindows(HENUM henum);

// ---- Messages -------------------------------------------------------------------------

BOOL APIENTRY WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000
// Does not wait, unlike WinGetMsg: FALSE means that no matching message is there now. With
// PM_NOREMOVE the message stays queued and is found again by the next call.
BOOL APIENTRY WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                         ULONG fl);
MRESULT APIENTRY WinDispatchMsg(HAB hab, PQMSG pqmsg);
// From any thread: the window's thread gets it from its queue.
BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Such a message has no window, so WinDispatchMsg has no procedure to call for it. The loop must
// look at it before dispatching.
BOOL APIENTRY WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
// The window procedure's result. A window of another thread gets the
// message when its thread next looks into its queue; the sender waits.
MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The place for messages a window procedure does not handle. Return its result unchanged, because
// the sender may depend on the default answer.
MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinBroadcastMsg(HWND hwndParent, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG rgf);
// Zero, so it cannot be tested with a bit mask: posting is what happens when neither BMSG_SEND nor
// BMSG_POSTQUEUE is given. The last two flags narrow or widen the receivers and combine with any
// of these.
#define BMSG_POST 0x0000
#define BMSG_SEND 0x0001
#define BMSG_POSTQUEUE 0x0002
#define BMSG_DESCENDANTS 0x0004
#define BMSG_FRAMEONLY 0x0008
BOOL APIENTRY WinInSendMsg(HAB hab);
ULONG APIENTRY WinQueryMsgTime(HAB hab);

// Timers: WM_TIMER with the id in mp1.
ULONG APIENTRY WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
// A timer is known by window and id together, so two windows can use the same id.
BOOL APIENTRY WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);

// The mouse's messages go to hwnd until the capture is released (NULLHANDLE).
BOOL APIENTRY WinSetCapture(HWND hwndDesktop, HWND hwnd);

// ---- Painting ----------------------------------------------------------------------

HPS APIENTRY WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
// Pairs with WinBeginPaint, which also marks the window's invalid area as painted. A WM_PAINT
// handler that skips the pair leaves the area invalid and is asked to paint again.
BOOL APIENTRY WinEndPaint(HPS hps);
HPS APIENTRY WinGetPS(HWND hwnd);
// Pairs with WinGetPS only; a presentation space from WinBeginPaint goes to WinEndPaint instead.
BOOL APIENTRY WinReleasePS(HPS hps);
// Marks an area for repainting and draws nothing itself. A null prcl means the whole window.
// WinUpdateWindow then forces the painting to happen at once instead of when the queue gets to it.
BOOL APIENTRY WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
BOOL APIENTRY WinUpdateWindow(HWND hwnd);
BOOL APIENTRY WinFillRect(HPS hps, PRECTL prcl, LONG lColor);

// The text cursor of a window (one per process: the focus window's is shown).
#define CURSOR_SOLID 0x0000
#define CURSOR_HALFTONE 0x0001
#define CURSOR_FRAME 0x0002
#define CURSOR_FLASH 0x0004
// Moves the cursor the window already has; without this flag WinCreateCursor makes a new one with
// the given size and shape.
#define CURSOR_SETPOS 0x8000
BOOL APIENTRY WinCreateCursor(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, ULONG fs, PRECTL prclClip);
BOOL APIENTRY WinShowCursor(HWND hwnd, BOOL fShow);
BOOL APIENTRY WinDestroyCursor(HWND hwnd);

// Colour indexes.
#define CLR_ERROR (-255)
// The CLR_ indexes here, -3 to 15, and the SYSCLR_ values below, -50 to -10, do not overlap, so
// one LONG can carry either kind.
#define CLR_DEFAULT (-3)
#define CLR_WHITE (-2)
#define CLR_BLACK (-1)
#define CLR_BACKGROUND 0
#define CLR_BLUE 1
#define CLR_RED 2
#define CLR_PINK 3
#define CLR_GREEN 4
#define CLR_CYAN 5
#define CLR_YELLOW 6
#define CLR_NEUTRAL 7
#define CLR_DARKGRAY 8
#define CLR_DARKBLUE 9
#define CLR_DARKRED 10
#define CLR_DARKPINK 11
#define CLR_DARKGREEN 12
#define CLR_DARKCYAN 13
#define CLR_BROWN 14
#define CLR_PALEGRAY 15

// System colours.
#define SYSCLR_SHADOWHILITEBGND (-50)
// The system colours run from -50 to -10 without a gap. Adding 50 gives a table index from 0 to
// 40; SYSCLR_WINDOW, for example, becomes 30.
#define SYSCLR_SHADOWHILITEFGND (-49)
#define SYSCLR_SHADOWTEXT (-48)
#define SYSCLR_ENTRYFIELD (-47)
#define SYSCLR_MENUDISABLEDTEXT (-46)
#define SYSCLR_MENUHILITE (-45)
#define SYSCLR_MENUHILITEBGND (-44)
#define SYSCLR_PAGEBACKGROUND (-43)
#define SYSCLR_FIELDBACKGROUND (-42)
#define SYSCLR_BUTTONLIGHT (-41)
#define SYSCLR_BUTTONMIDDLE (-40)
#define SYSCLR_BUTTONDARK (-39)
#define SYSCLR_BUTTONDEFAULT (-38)
#define SYSCLR_TITLEBOTTOM (-37)
#define SYSCLR_SHADOW (-36)
#define SYSCLR_ICONTEXT (-35)
#define SYSCLR_DIALOGBACKGROUND (-34)
#define SYSCLR_HILITEFOREGROUND (-33)
#define SYSCLR_HILITEBACKGROUND (-32)
#define SYSCLR_INACTIVETITLETEXTBGND (-31)
#define SYSCLR_ACTIVETITLETEXTBGND (-30)
#define SYSCLR_INACTIVETITLETEXT (-29)
#define SYSCLR_ACTIVETITLETEXT (-28)
#define SYSCLR_OUTPUTTEXT (-27)
#define SYSCLR_WINDOWSTATICTEXT (-26)
#define SYSCLR_SCROLLBAR (-25)
#define SYSCLR_BACKGROUND (-24)
#define SYSCLR_ACTIVETITLE (-23)
#define SYSCLR_INACTIVETITLE (-22)
#define SYSCLR_MENU (-21)
#define SYSCLR_WINDOW (-20)
#define SYSCLR_WINDOWFRAME (-19)
#define SYSCLR_MENUTEXT (-18)
#define SYSCLR_WINDOWTEXT (-17)
#define SYSCLR_TITLETEXT (-16)
#define SYSCLR_ACTIVEBORDER (-15)
#define SYSCLR_INACTIVEBORDER (-14)
#define SYSCLR_APPWORKSPACE (-13)
#define SYSCLR_HELPBACKGROUND (-12)
#define SYSCLR_HELPTEXT (-11)
#define SYSCLR_HELPHILITE (-10)

// WinDrawText flags.
#define DT_LEFT 0x00000000U
// Measures instead of drawing: the rectangle passed in is changed to the extent of the text, so
// give it a copy if the original is still needed.
#define DT_QUERYEXTENT 0x00000002U
#define DT_UNDERSCORE 0x00000010U
#define DT_STRIKEOUT 0x00000020U
#define DT_TEXTATTRS 0x00000040U
#define DT_EXTERNALLEADING 0x00000080U
#define DT_CENTER 0x00000100U
#define DT_RIGHT 0x00000200U
// DT_TOP and DT_LEFT are zero, the alignment that results when the other bits are absent. Test for
// DT_VCENTER and DT_BOTTOM, not for DT_TOP.
#define DT_TOP 0x00000000U
#define DT_VCENTER 0x00000400U
#define DT_BOTTOM 0x00000800U
#define DT_HALFTONE 0x00001000U
#define DT_MNEMONIC 0x00002000U
// Breaks the line between words. WinDrawText returns how many characters it took, so a caller
// prints a paragraph by moving the text pointer on by that count and the rectangle down one row
// per call.
#define DT_WORDBREAK 0x00004000U
#define DT_ERASERECT 0x00008000U

// Draws cchText characters (-1: to the zero) in the rectangle; the count drawn.
LONG APIENTRY WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                          ULONG flCmd);

// ---- Presentation parameters -------------------------------------------------------

#define PP_FOREGROUNDCOLOR 1
// Up to 14 the ids come in pairs: the odd one takes an RGB colour, the even one after it a colour
// index for the same item. PP_FONTNAMESIZE, 15, has no partner.
#define PP_FOREGROUNDCOLORINDEX 2
#define PP_BACKGROUNDCOLOR 3
#define PP_BACKGROUNDCOLORINDEX 4
#define PP_HILITEFOREGROUNDCOLOR 5
#define PP_HILITEFOREGROUNDCOLORINDEX 6
#define PP_HILITEBACKGROUNDCOLOR 7
#define PP_HILITEBACKGROUNDCOLORINDEX 8
#define PP_DISABLEDFOREGROUNDCOLOR 9
#define PP_DISABLEDFOREGROUNDCOLORINDEX 10
#define PP_DISABLEDBACKGROUNDCOLOR 11
#define PP_DISABLEDBACKGROUNDCOLORINDEX 12
#define PP_BORDERCOLOR 13
#define PP_BORDERCOLORINDEX 14
#define PP_FONTNAMESIZE 15

// Colour indexes become the cell attribute of the window; fonts are accepted and ignored.
BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
// Looks for id1 and id2 and reports through pulId which one was found, so a caller can ask for the
// RGB and the index form at once. The result is the number of bytes copied, 0 when neither is set.
ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                                 ULONG fs);
BOOL APIENTRY WinRemovePresParam(HWND hwnd, ULONG id);
#define QPF_NOINHERIT 0x0001
#define QPF_ID1COLORINDEX 0x0002
#define QPF_ID2COLORINDEX 0x0004
#define QPF_PURERGBCOLOR 0x0008

// ---- Dialogs -------------------------------------------------------------------------

#define DID_OK 1
#define DID_CANCEL 2
// Results come back as ULONG, so failure is 65535. A comparison with -1 would miss it.
#define DID_ERROR 0xFFFF

// The dialog idDlg of the module hmod (NULLHANDLE: the program). WinDlgBox
// runs it modally on this thread, nesting in any loop, and gives its result
// (DID_ERROR when it cannot be made); WinLoadDlg makes it and returns.
ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams);
HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams);
// Runs the loop for a dialog made by WinLoadDlg and returns the value given to WinDismissDlg. The
// window still exists afterwards, so its fields can be read; the caller then destroys it.
ULONG APIENTRY WinProcessDlg(HWND hwndDlg);
// Ends the modal loop and hides the dialog; usResult becomes the loop's result. It does not
// destroy a dialog from WinLoadDlg.
BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult);
// Dialog procedures pass unhandled messages here and not to WinDefWindowProc, since a dialog is a
// frame and needs the frame and keyboard handling that goes with it.
MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
// lMaxText counts the terminating zero, so longer text is cut to lMaxText - 1 characters.
ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText);
LONG APIENTRY WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem);
BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned);
// The return value reports whether the text was a number, which is the only way to tell a typed 0
// from a failure. pResult is signed even when fSigned is FALSE: 40000 is stored as -25536 and
// needs a cast to USHORT.
BOOL APIENTRY WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned);

#define EDI_FIRSTTABITEM 0
#define EDI_LASTTABITEM 1
#define EDI_NEXTTABITEM 2
#define EDI_PREVTABITEM 3
#define EDI_FIRSTGROUPITEM 4
#define EDI_LASTGROUPITEM 5
#define EDI_NEXTGROUPITEM 6
#define EDI_PREVGROUPITEM 7
// The tab codes follow WS_TABSTOP and the group codes the WS_GROUP boundaries. The search wraps
// around, so a loop must stop when it meets its starting window again.
HWND APIENTRY WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code);

// The message number is written out because BM_SETCHECK is defined further down; the two must stay
// equal. The states are 0 unchecked, 1 checked and 2 indeterminate for the three-state buttons.
inline ULONG WinCheckButton(HWND hwndDlg, ULONG id, USHORT usChkstate) {
    return LONGFROMMR(WinSendDlgItemMsg(hwndDlg, id, 0x0125 /* BM_SETCHECK */, MPFROMSHORT(usChkstate), MPVOID));
}
// The query needs no parameters and the state comes back in the result. The literal must match
// BM_QUERYCHECK below.
inline ULONG WinQueryButtonCheckstate(HWND hwndDlg, ULONG id) {
    return LONGFROMMR(WinSendDlgItemMsg(hwndDlg, id, 0x0124 /* BM_QUERYCHECK */, MPVOID, MPVOID));
}
// Turns the id into a window handle first, so it reaches only direct children of hwndDlg.
inline BOOL WinEnableControl(HWND hwndDlg, ULONG id, BOOL fEnable) {
    return WinEnableWindow(WinWindowFromID(hwndDlg, id), fEnable);
}
inline BOOL WinIsControlEnabled(HWND hwndDlg, ULONG id) { return WinIsWindowEnabled(WinWindowFromID(hwndDlg, id)); }

// ---- Static controls ----------------------------------------------------------------

#define SS_TEXT 0x0001
// The kinds from SS_TEXT to SS_SYSICON are numbers, not bits: SS_ICON is 3, which contains both
// SS_TEXT and SS_GROUPBOX. Mask off SS_AUTOSIZE and the upper half, then compare for equality.
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003
#define SS_BITMAP 0x0004
#define SS_FGNDRECT 0x0005
#define SS_HALFTONERECT 0x0006
#define SS_BKGNDRECT 0x0007
#define SS_FGNDFRAME 0x0008
#define SS_HALFTONEFRAME 0x0009
#define SS_BKGNDFRAME 0x000A
#define SS_SYSICON 0x000B
#define SS_AUTOSIZE 0x0040
// Each control class has its own message range (SM_ from 0x0100, BM_ 0x0120, EM_ 0x0140, LM_
// 0x0160, CBM_ 0x0170, MM_ 0x0180, MLM_ 0x01B0), so a combination box can take EM_ and LM_
// messages without confusion.
#define SM_SETHANDLE 0x0100
#define SM_QUERYHANDLE 0x0101

// ---- Buttons ----------------------------------------------------------------------

#define BS_PUSHBUTTON 0
#define BS_CHECKBOX 1
// The AUTO kinds change their own check state on a click. With the plain kinds the owner has to
// answer BN_CLICKED with BM_SETCHECK, or nothing changes.
#define BS_AUTOCHECKBOX 2
#define BS_RADIOBUTTON 3
#define BS_AUTORADIOBUTTON 4
#define BS_3STATE 5
#define BS_AUTO3STATE 6
#define BS_USERBUTTON 7
// Masks out the kind of button, which is a number and not a set of bits. A style of 0x0404 gives
// 4, BS_AUTORADIOBUTTON, with BS_DEFAULT beside it; BS_PUSHBUTTON is 0 and can only be found by
// comparing.
#define BS_PRIMARYSTYLES 0x000F
#define BS_TEXT 0x0010
#define BS_MINIICON 0x0020
#define BS_BITMAP 0x0040
#define BS_ICON 0x0080
#define BS_HELP 0x0100
// Makes a push button send WM_SYSCOMMAND instead of WM_COMMAND, as BS_HELP makes it send WM_HELP.
// The owner must look for its id in that message.
#define BS_SYSCOMMAND 0x0200
#define BS_DEFAULT 0x0400
#define BS_NOPOINTERFOCUS 0x0800
#define BS_NOBORDER 0x1000
#define BS_NOCURSORSELECT 0x2000
#define BS_AUTOSIZE 0x4000

#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYHILITE 0x0122
#define BM_SETHILITE 0x0123
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126

#define BN_CLICKED 1
#define BN_DBLCLICKED 2
#define BN_PAINT 3

// ---- Entry fields ---------------------------------------------------------------------

#define ES_LEFT 0x00000000
#define ES_CENTER 0x00000001
#define ES_RIGHT 0x00000002
#define ES_AUTOSCROLL 0x00000004
#define ES_MARGIN 0x00000008
#define ES_AUTOTAB 0x00000010
#define ES_READONLY 0x00000020
#define ES_COMMAND 0x00000040
#define ES_UNREADABLE 0x00000080
#define ES_AUTOSIZE 0x00000200
#define ES_ANY 0x00000000
#define ES_SBCS 0x00001000
#define ES_DBCS 0x00002000
// Both ES_SBCS and ES_DBCS, so mask with ES_MIXED and compare; a test of one bit alone also
// accepts mixed fields.
#define ES_MIXED 0x00003000

// Control data for WC_ENTRYFIELD. The selection runs from ichMinSel up to but not including
// ichMaxSel, so equal values give just a cursor position.
typedef struct _ENTRYFDATA {
    USHORT cb;
    USHORT cchEditLimit;
    USHORT ichMinSel;
    USHORT ichMaxSel;
} ENTRYFDATA, *PENTRYFDATA;

// Asking also resets the mark, so the answer covers changes since the previous query. Code that
// needs it twice must keep the first answer.
#define EM_QUERYCHANGED 0x0140
// Returns both ends packed, the start in SHORT1FROMMR and the end in SHORT2FROMMR. EM_SETSEL takes
// the same pair in mp1: MPFROM2SHORT(2, 5) selects characters 2, 3 and 4.
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147
#define EM_QUERYFIRSTCHAR 0x0148
#define EM_SETFIRSTCHAR 0x0149
#define EM_QUERYREADONLY 0x014A
#define EM_SETREADONLY 0x014B
#define EM_SETINSERTMODE 0x014C

// Notification codes are unique only within one class: 1 is EN_SETFOCUS here but BN_CLICKED for a
// button, LN_SELECT for a list box and CBN_EFCHANGE for a combination box.
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020
#define EN_INSERTMODETOGGLE 0x0040

// ---- List boxes and combination boxes ---------------------------------------------------

#define LS_MULTIPLESEL 0x00000001
#define LS_OWNERDRAW 0x00000002
#define LS_NOADJUSTPOS 0x00000004
#define LS_HORZSCROLL 0x00000008
#define LS_EXTENDEDSEL 0x00000010

// The same number has several meanings depending on where it stands: -1 is no selection as a
// result, the start of a search as LIT_FIRST and the end of the list as LIT_END; -2 is a memory
// error as a result but ascending order as an insert position.
#define LIT_MEMERROR (-2)
#define LIT_ERROR (-3)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)

#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
// Items after the deleted one move down by one index. When deleting several, go from the highest
// index to the lowest so that the remaining indexes stay right.
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
// With a multiple-selection list, start with LIT_FIRST and pass each answer back in to get the
// next selected item, until LIT_NONE.
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
// mp1 packs the index and the buffer size, which includes the terminating zero;
// LM_QUERYITEMTEXTLENGTH gives the length without it.
#define LM_QUERYITEMTEXT 0x0168
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SEARCHSTRING 0x016B
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E

#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_SCROLL 4
#define LN_ENTER 5

#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
#define CBS_DROPDOWNLIST 0x0004

#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172

#define CBN_EFCHANGE 1
#define CBN_EFSCROLL 2
#define CBN_MEMERROR 3
// Numbered differently from the list box's own LN_SELECT, which is 1, so a handler moved from a
// list box to a combination box needs its codes changed.
#define CBN_LBSELECT 4
#define CBN_LBSCROLL 5
#define CBN_SHOWLIST 6
#define CBN_ENTER 7

// ---- Multi-line entry fields --------------------------------------------------------

typedef LONG IPT;
typedef IPT* PIPT;

#define MLS_WORDWRAP 0x00000001
#define MLS_BORDER 0x00000002
#define MLS_VSCROLL 0x00000004
#define MLS_HSCROLL 0x00000008
#define MLS_READONLY 0x00000010
#define MLS_IGNORETAB 0x00000020
#define MLS_DISABLEUNDO 0x00000040

// Import and export formats (MLM_FORMAT): MLFIE_CFTEXT takes CR LF line ends,
// MLFIE_NOTRANS keeps the text as it is (LF), MLFIE_WINFMT as CF_TEXT.
#define MLFIE_CFTEXT 0
// The format changes how long the same text is: two one-letter lines joined by a line end are 3
// characters here and 4 with MLFIE_CFTEXT.
#define MLFIE_NOTRANS 1
#define MLFIE_WINFMT 2

#define MLM_SETTEXTLIMIT 0x01B0
#define MLM_QUERYTEXTLIMIT 0x01B1
#define MLM_SETWRAP 0x01B4
#define MLM_QUERYWRAP 0x01B5
#define MLM_SETREADONLY 0x01B8
#define MLM_QUERYREADONLY 0x01B9
#define MLM_QUERYCHANGED 0x01BA
#define MLM_SETCHANGED 0x01BB
#define MLM_QUERYLINECOUNT 0x01BC
#define MLM_CHARFROMLINE 0x01BD
#define MLM_LINEFROMCHAR 0x01BE
#define MLM_QUERYLINELENGTH 0x01BF
#define MLM_QUERYTEXTLENGTH 0x01C0
#define MLM_FORMAT 0x01C1
// Names the transfer buffer and its size, and has to come before MLM_IMPORT or MLM_EXPORT. Both of
// those move the insertion point they are given forward, so long text is passed in several buffers
// one after another.
#define MLM_SETIMPORTEXPORT 0x01C2
#define MLM_IMPORT 0x01C3
#define MLM_EXPORT 0x01C4
#define MLM_DELETE 0x01C6
#define MLM_QUERYFORMATLINELENGTH 0x01C7
// Counts the text in the current MLM_FORMAT, so it is the one to use for sizing an export buffer;
// MLM_QUERYTEXTLENGTH does not allow for added CR characters.
#define MLM_QUERYFORMATTEXTLENGTH 0x01C8
#define MLM_INSERT 0x01C9
#define MLM_SETSEL 0x01CA
#define MLM_QUERYSEL 0x01CB
#define MLM_QUERYSELTEXT 0x01CC
#define MLM_QUERYFIRSTCHAR 0x01DA
#define MLM_SETFIRSTCHAR 0x01DB

// Packs both ends into 16 bits each, so it cannot report offsets above 65535. For longer text, ask
// for MLFQS_MINSEL and MLFQS_MAXSEL separately.
#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

#define MLN_OVERFLOW 0x0001
#define MLN_PIXHORZOVERFLOW 0x0002
#define MLN_PIXVERTOVERFLOW 0x0003
#define MLN_TEXTOVERFLOW 0x0004
#define MLN_VSCROLL 0x0005
#define MLN_HSCROLL 0x0006
#define MLN_CHANGE 0x0007
#define MLN_SETFOCUS 0x0008
#define MLN_KILLFOCUS 0x0009

// ---- Menus -----------------------------------------------------------------------------

// Menu styles.
#define MS_ACTIONBAR 0x00000010
#define MS_TITLEBUTTON 0x00000020
#define MS_VERTICALFLIP 0x00000040
// Has the same value as MS_VERTICALFLIP, so the bit alone does not say which of the two is meant.
#define MS_CONDITIONALCASCADE 0x00000040

#define MIT_END (-1)
#define MIT_NONE (-1)
#define MIT_MEMERROR (-1)
#define MIT_ERROR (-1)
#define MIT_FIRST (-2)
#define MIT_LAST (-3)

#define MIS_TEXT 0x0001
#define MIS_BITMAP 0x0002
#define MIS_SEPARATOR 0x0004
#define MIS_OWNERDRAW 0x0008
#define MIS_SUBMENU 0x0010
#define MIS_MULTMENU 0x0020
#define MIS_SYSCOMMAND 0x0040
#define MIS_HELP 0x0080
#define MIS_STATIC 0x0100
#define MIS_BUTTONSEPARATOR 0x0200
#define MIS_BREAK 0x0400
#define MIS_BREAKSEPARATOR 0x0800
#define MIS_GROUP 0x1000
#define MIS_SINGLE 0x2000

#define MIA_NODISMISS 0x0020
#define MIA_FRAMED 0x1000
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
#define MIA_HILITED 0x8000

// Passed by pointer with MM_INSERTITEM, MM_QUERYITEM and MM_SETITEM. An iPosition of MIT_END
// appends the item; hwndSubMenu belongs with MIS_SUBMENU and is NULLHANDLE for a plain item.
typedef struct _MENUITEM {
    SHORT iPosition;
    USHORT afStyle;
    USHORT afAttribute;
    USHORT id;
    HWND hwndSubMenu;
    ULONG hItem;
} MENUITEM, *PMENUITEM;

#define MM_INSERTITEM 0x0180
// Deleting an item destroys its submenu as well. MM_REMOVEITEM takes the item out but leaves the
// submenu window alive for further use.
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_SETITEM 0x0183
#define MM_QUERYITEMCOUNT 0x0184
#define MM_STARTMENUMODE 0x0185
#define MM_ENDMENUMODE 0x0186
#define MM_REMOVEITEM 0x0188
#define MM_SELECTITEM 0x0189
#define MM_QUERYSELITEMID 0x018A
#define MM_QUERYITEMTEXT 0x018B
#define MM_QUERYITEMTEXTLENGTH 0x018C
#define MM_SETITEMHANDLE 0x018D
#define MM_SETITEMTEXT 0x018E
#define MM_ITEMPOSITIONFROMID 0x018F
#define MM_ITEMIDFROMPOSITION 0x0190
#define MM_QUERYITEMATTR 0x0191
// mp2 packs a mask and new values: only attributes in the mask change, so two callers can handle
// the check mark and the disabled state independently.
#define MM_SETITEMATTR 0x0192
#define MM_ISITEMVALID 0x0193
#define MM_QUERYITEMRECT 0x0194

// The menu idMenu of the module hmod as a window of hwndFrame (its owner).
HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);

#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON2DOWN 0x0010
// The value 0x0018 is PU_MOUSEBUTTON1DOWN and PU_MOUSEBUTTON2DOWN together, so these three form a
// two-bit number. Mask with 0x0018 and compare.
#define PU_MOUSEBUTTON3DOWN 0x0018
#define PU_SELECTITEM 0x0020
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_MOUSEBUTTON3 0x0100
#define PU_KEYBOARD 0x0200
// x and y count from the lower left corner of hwndParent, while the chosen command goes to
// hwndOwner.
BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);

// TRUE beside the id makes the search include submenus. MIA_CHECKED as mask leaves the other
// attributes alone: mp2 is 0x20002000 to check the item and 0x00002000 to clear it.
inline BOOL WinCheckMenuItem(HWND hwndMenu, USHORT usId, BOOL fCheck) {
    return (BOOL)LONGFROMMR(WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(usId, TRUE),
                                       MPFROM2SHORT(MIA_CHECKED, fCheck ? MIA_CHECKED : 0)));
}
// The attribute means disabled, so the flag is turned round: enabling sends the mask with value 0
// (0x00004000), disabling sends 0x40004000.
inline BOOL WinEnableMenuItem(HWND hwndMenu, USHORT usId, BOOL fEnable) {
    return (BOOL)LONGFROMMR(WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(usId, TRUE),
                                       MPFROM2SHORT(MIA_DISABLED, fEnable ? 0 : MIA_DISABLED)));
}
// Asks for the MIA_DISABLED bit alone and negates the answer, so a zero result counts as enabled.
inline BOOL WinIsMenuItemEnabled(HWND hwndMenu, USHORT usId) {
    return !LONGFROMMR(WinSendMsg(hwndMenu, MM_QUERYITEMATTR, MPFROM2SHORT(usId, TRUE), MPFROMLONG(MIA_DISABLED)));
}

// ---- Resources ---------------------------------------------------------------------------

// The string idString of the module hmod (NULLHANDLE: the program), cut to
// cchMax - 1 characters and terminated; the length copied, 0 when none.
LONG APIENTRY WinLoadString(HAB hab, HMODULE hmod, ULONG idString, LONG cchMax, PSZ pchBuffer);
LONG APIENTRY WinLoadMessage(HAB hab, HMODULE hmod, ULONG idMessage, LONG cchMax, PSZ pchBuffer);

// ---- Message boxes, alarms, pointers -------------------------------------------------

#define MB_OK 0x0000
// A style takes one value from each hex digit: buttons in the lowest, then icon, default button
// and modality. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x0114.
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_CUANOTIFICATION 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_CUAWARNING 0x0020
// Equals the bits of MB_ICONQUESTION and MB_ICONEXCLAMATION together, so icons must not be ORed
// with each other and are compared after masking with 0x00F0.
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040
#define MB_CUACRITICAL 0x0040
#define MB_QUERY MB_ICONQUESTION
#define MB_WARNING MB_CUAWARNING
#define MB_INFORMATION MB_ICONASTERISK
#define MB_CRITICAL MB_CUACRITICAL
#define MB_ERROR MB_CRITICAL
#define MB_DEFBUTTON1 0x0000
#define MB_DEFBUTTON2 0x0100
#define MB_DEFBUTTON3 0x0200
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_HELP 0x2000
#define MB_MOVEABLE 0x4000
#define MB_NONMODAL 0x8000

// Results have their own numbering, separate from the button styles: MB_YESNO is 4, but a result
// of 4 is MBID_RETRY. A box made with MB_ENTER answers MBID_ENTER, not MBID_OK.
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

// A caption of NULL gives the system's default caption (docs/pm.md).
ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                             ULONG flStyle);

#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2
BOOL APIENTRY WinAlarm(HWND hwndDesktop, ULONG rgfType);

// The numbers have gaps, at 15 to 17 and at 21, so a table indexed by them needs empty places.
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_MOVE 5
#define SPTR_SIZENWSE 6
#define SPTR_SIZENESW 7
#define SPTR_SIZEWE 8
#define SPTR_SIZENS 9
#define SPTR_APPICON 10
#define SPTR_ICONINFORMATION 11
#define SPTR_ICONQUESTION 12
#define SPTR_ICONERROR 13
#define SPTR_ICONWARNING 14
#define SPTR_ILLEGAL 18
#define SPTR_FILE 19
#define SPTR_FOLDER 20
#define SPTR_PROGRAM 22
// With fLoad FALSE the handle is the shared system pointer and must not be destroyed; TRUE asks
// for a copy that the caller gives back with WinDestroyPointer.
HPOINTER APIENTRY WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad);
BOOL APIENTRY WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HPOINTER APIENTRY WinQueryPointer(HWND hwndDesktop);
// The pointer (icon) idPointer of the module hmod: a glyph of text here.
HPOINTER APIENTRY WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer);
BOOL APIENTRY WinDestroyPointer(HPOINTER hptr);

// ---- The task list ----------------------------------------------------------------------

#define MAXNAMEL 60
#define SWL_INVISIBLE 0x01
#define SWL_GRAYED 0x02
#define SWL_VISIBLE 0x04
// The jump values repeat the numbers of the visibility values because they belong to another
// field: SWL_JUMPABLE and SWL_GRAYED are both 2, one for fbJump and the other for uchVisibility.
#define SWL_NOTJUMPABLE 0x01
#define SWL_JUMPABLE 0x02

// The title array has 64 bytes: room for MAXNAMEL characters, the terminating zero and three more.
// Longer window titles must be cut before they are copied in.
typedef struct _SWCNTRL {
    HWND hwnd;
    HWND hwndIcon;
    HPROGRAM hprog;
    PID idProcess;
    ULONG idSession;
    ULONG uchVisibility;
    ULONG fbJump;
    CHAR szSwtitle[MAXNAMEL + 4];
    ULONG bProgType;
} SWCNTRL, *PSWCNTRL;

// Ctrl+Esc shows the task list of the process's entries; choosing one
// activates its window.
HSWITCH APIENTRY WinAddSwitchEntry(PSWCNTRL pswctl);
// Returns an error code, so 0 means success, the opposite of the BOOL calls above.
ULONG APIENTRY WinRemoveSwitchEntry(HSWITCH hsw);
// Takes a whole record, not just the changed part. Fill every field again, or an entry that only
// needed a new title loses its window or visibility.
ULONG APIENTRY WinChangeSwitchEntry(HSWITCH hsw, PSWCNTRL pswctl);

}  // extern "C"
