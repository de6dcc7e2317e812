// The notebook control (WC_NOTEBOOK). Written for this project from the
// published names, constants and record layouts of the OS/2 PM API. A page
// is a window (usually a dialog loaded with WinLoadDlg) that the notebook
// shows in its page area; the tabs are a row of major tabs with the minor
// pages of the current major tab beneath, and a status line (docs/pm.md).
#pragma once

#include "os2/pmwin.h"

extern "C" {

// Notebook styles.
#define BKS_BACKPAGESBR 0x00000001U
#define BKS_BACKPAGESBL 0x00000002U
#define BKS_BACKPAGESTR 0x00000004U
#define BKS_BACKPAGESTL 0x00000008U
#define BKS_MAJORTABRIGHT 0x00000010U
#define BKS_MAJORTABLEFT 0x00000020U
#define BKS_MAJORTABTOP 0x00000040U
#define BKS_MAJORTABBOTTOM 0x00000080U
#define BKS_SQUARETABS 0x00000000U
#define BKS_ROUNDEDTABS 0x00000100U
#define BKS_POLYGONTABS 0x00000200U
#define BKS_SOLIDBIND 0x00000000U
#define BKS_SPIRALBIND 0x00000400U
#define BKS_STATUSTEXTLEFT 0x00000000U
#define BKS_STATUSTEXTRIGHT 0x00001000U
#define BKS_STATUSTEXTCENTER 0x00002000U
#define BKS_TABTEXTLEFT 0x00000000U
#define BKS_TABTEXTRIGHT 0x00004000U
#define BKS_TABTEXTCENTER 0x00008000U

// Messages.
#define BKM_CALCPAGERECT 0x0353
#define BKM_DELETEPAGE 0x0354
#define BKM_INSERTPAGE 0x0355
#define BKM_INVALIDATETABS 0x0356
#define BKM_TURNTOPAGE 0x0357
#define BKM_QUERYPAGECOUNT 0x0358
#define BKM_QUERYPAGEID 0x0359
#define BKM_QUERYPAGEDATA 0x035A
#define BKM_QUERYPAGEWINDOWHWND 0x035B
#define BKM_QUERYTABBITMAP 0x035C
#define BKM_QUERYTABTEXT 0x035D
#define BKM_SETDIMENSIONS 0x035E
#define BKM_SETPAGEDATA 0x035F
#define BKM_SETPAGEWINDOWHWND 0x0360
#define BKM_SETSTATUSLINETEXT 0x0361
#define BKM_SETTABBITMAP 0x0362
#define BKM_SETTABTEXT 0x0363
#define BKM_SETNOTEBOOKCOLORS 0x0364
#define BKM_QUERYPAGESTYLE 0x0365
#define BKM_QUERYSTATUSLINETEXT 0x0366

// Notifications (WM_CONTROL).
#define BKN_PAGESELECTED 130
#define BKN_NEWPAGESIZE 131
#define BKN_HELP 132
#define BKN_PAGEDELETED 133

// Where a page goes, which one is asked for (BKM_INSERTPAGE mp2 high word,
// BKM_QUERYPAGEID): relative to the page mp1.
#define BKA_FIRST 0x0004
#define BKA_LAST 0x0002
#define BKA_NEXT 0x0008
#define BKA_PREV 0x0010
#define BKA_TOP 0x0020
// Deleting (BKM_DELETEPAGE mp2).
#define BKA_ALL 0x0001
#define BKA_SINGLE 0x0002
#define BKA_TAB 0x0004
// Page styles (BKM_INSERTPAGE mp2 low word).
#define BKA_MAJOR 0x0040
#define BKA_MINOR 0x0080
#define BKA_AUTOPAGESIZE 0x0100
#define BKA_STATUSTEXTON 0x0001
// Tabs (BKM_SETDIMENSIONS mp2).
#define BKA_MAJORTAB 0x0001
#define BKA_MINORTAB 0x0002
#define BKA_PAGEBUTTON 0x0100

#define BKA_NONE 0

typedef struct _DELETENOTIFY {
    HWND hwndBook;
    HWND hwndPage;
    ULONG ulAppPageData;
    HWND hbmTab;
} DELETENOTIFY, *PDELETENOTIFY;

typedef struct _PAGESELECTNOTIFY {
    HWND hwndBook;
    ULONG ulPageIdCur;
    ULONG ulPageIdNew;
} PAGESELECTNOTIFY, *PPAGESELECTNOTIFY;

}  // extern "C"
