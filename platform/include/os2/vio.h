// Video services of the text console: a screen of character cells, each a
// CP850 character and an attribute byte (high nibble background, low nibble
// foreground), and the text cursor.
#pragma once

#include "os2/types.h"

extern "C" {

typedef USHORT APIRET16;
typedef USHORT HVIO;  // 0: the console of the process

#define ERROR_VIO_INVALID_MASK 349
#define ERROR_VIO_PTR 350
#define ERROR_VIO_MODE 355
#define ERROR_VIO_ROW 358
#define ERROR_VIO_COL 359
#define ERROR_VIO_INVALID_PARMS 421
#define ERROR_VIO_INVALID_HANDLE 436
#define ERROR_VIO_INVALID_LENGTH 438

#define VGMT_OTHER 0x01  // fbType: not monochrome
#define VGMT_GRAPHICS 0x02

typedef struct _VIOMODEINFO {
    USHORT cb;  // size of the record the caller passes
    UCHAR fbType;
    UCHAR color;  // bits of colour: 4 for 16 colours
    USHORT col;
    USHORT row;
    USHORT hres;
    USHORT vres;
} VIOMODEINFO, *PVIOMODEINFO;

// yStart and cEnd are scan lines, or percent of the cell height as negative
// numbers (-90 .. -100: the lowest tenth, an underline); attr 0xFFFF hides it.
typedef struct _VIOCURSORINFO {
    USHORT yStart;
    USHORT cEnd;
    USHORT cx;
    USHORT attr;
} VIOCURSORINFO, *PVIOCURSORINFO;

APIRET16 APIENTRY VioGetMode(PVIOMODEINFO pvioModeInfo, HVIO hvio);
APIRET16 APIENTRY VioGetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio);
APIRET16 APIENTRY VioSetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio);
APIRET16 APIENTRY VioGetCurPos(PUSHORT pusRow, PUSHORT pusColumn, HVIO hvio);
APIRET16 APIENTRY VioSetCurPos(USHORT usRow, USHORT usColumn, HVIO hvio);
// Scrolls the rectangle up by cbLines (0xFFFF or more than its height: clears
// it), filling the freed rows with the cell at pCell (character, attribute).
APIRET16 APIENTRY VioScrollUp(USHORT usTopRow, USHORT usLeftCol, USHORT usBotRow, USHORT usRightCol,
                              USHORT cbLines, PBYTE pCell, HVIO hvio);
// The writes go on from cell to cell, wrapping into the next row, and stop
// at the end of the screen. VioWrtCharStr and VioWrtNChar keep the
// attributes on the screen.
APIRET16 APIENTRY VioWrtCharStr(PCH pchStr, USHORT cb, USHORT usRow, USHORT usColumn, HVIO hvio);
APIRET16 APIENTRY VioWrtCharStrAtt(PCH pchStr, USHORT cb, USHORT usRow, USHORT usColumn, PBYTE pAttr,
                                   HVIO hvio);
APIRET16 APIENTRY VioWrtNCell(PBYTE pCell, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio);
APIRET16 APIENTRY VioWrtNChar(PCH pchChar, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio);

}  // extern "C"
