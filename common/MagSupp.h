// Magnetic card reader support: binds the card-reader library MAGCALLS by
// name when it is present, opens the reader, and reads cards on a thread of
// their own. The text of a card is used exactly like a typed password.
//
// The thread tells the window that waits for a card through a notify
// routine that the window system of the program sets (MCSetNotify): the
// login program posts TM_CARDREAD to its screen, the class library posts
// WM_USER to its dialog. Without one, cards are read but nobody is told.
#pragma once

#include "os2/types.h"

typedef LHANDLE HWND;

// The record that ties a read to a dialog field; owned by the dialog.
typedef struct _MAGNET {
    HWND hwnd;          // the window to notify
    USHORT usDID;       // entry field that is to receive the card text
    PSZ pszReadData;    // at least MAG_CCHTEXT bytes for the card text
} MAGNET, *PMAGNET;

#define MAG_CBDATA 128   // data buffer of one read
#define MAG_CCHTEXT 128  // card text buffer, terminating zero included

// Result codes of MAGCALLS that the system looks at.
#define MAG_NOTBOUND 1541     // MCRead without a bound library
#define MAG_READ_OK_TOO 1548  // "MAGREADDATA": a card was read, like 0
#define MAG_STATUS_READY 0x20 // "MAGREADCONFIGSTATUS": the reader is ready
#define MAG_STATUS_BAD 0xC0   // status byte of a read: either bit set, a bad card

// Outcomes of MCRead: nonzero when the reader delivered something.
#define MCREAD_FAILED 0
#define MCREAD_CARD 1
#define MCREAD_BADCARD 2

// The entry points of MAGCALLS.
typedef USHORT HMAG;
typedef HMAG* PHMAG;
extern "C" {
typedef USHORT(APIENTRY* PFNMAGOPEN)(PHMAG phMag);
typedef USHORT(APIENTRY* PFNMAGCLOSE)(HMAG hMag);
typedef USHORT(APIENTRY* PFNMAGSETOPERATIONMODE)(HMAG hMag, USHORT usMode);
typedef USHORT(APIENTRY* PFNMAGRESETDEVICE)(HMAG hMag);
typedef USHORT(APIENTRY* PFNMAGABORT)(HMAG hMag);
// usTrack 2; pcbData: in the size of pbData (128), out the bytes delivered.
typedef USHORT(APIENTRY* PFNMAGREADDATA)(HMAG hMag, USHORT usTrack, PBYTE pbData, PUSHORT pcbData);
typedef USHORT(APIENTRY* PFNMAGREADCONFIGSTATUS)(HMAG hMag, PUSHORT pusStatus);
}

// Called on the read thread after a card text was put into pszReadData.
typedef VOID (*PFNMAGNOTIFY)(PMAGNET pMagnet);
VOID MCSetNotify(PFNMAGNOTIFY pfnNotify);

BOOL MCInit(VOID);               // binds the library; TRUE when bound
BOOL MCFree(VOID);               // waits for the read threads, then releases it; TRUE when the release succeeded
BOOL MCOpen(VOID);               // opens the reader; TRUE when a card can be read now
BOOL MCClose(VOID);              // closes the reader
BOOL MCAbort(VOID);              // ends a pending read
BOOL MCStart(PMAGNET pMagnet);   // starts thMCRead for pMagnet
ULONG MCRead(PMAGNET pMagnet);   // one card: MCREAD_CARD, MCREAD_BADCARD or MCREAD_FAILED
CHAR Hex2Char(BYTE b);           // lowercase hex digit of the low four bits
VOID APIENTRY thMCRead(ULONG ulSlot);

// The module's state, for traces and tests.
HMODULE MCQueryModule(VOID);     // hmodMag: 0 when not bound
HMAG MCQueryReader(VOID);        // hMag: 0 when no reader is open
ULONG MCQueryLastResult(VOID);   // result code of the last MCRead
