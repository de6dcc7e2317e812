// The debug dialog of a class library: the trace channel's mask
// (ulDebugMask of Printf.h) and the object runtime's trace, warning and
// assertion levels, set while the shell runs. The dialog template is the
// library's own (dialog 1015 with the controls below); DebugView runs it.
#pragma once

#include "os2/pmwin.h"

// The dialog and its controls (the same numbers as the library's resource ids).
#define DLG_DEBUG 1015
#define ID_DBG_TRACE0 450   // radio buttons "0", "1", "2" of SOM_TraceLevel: 450 to 452
#define ID_DBG_WARN0 453    // of SOM_WarnLevel: 453 to 455
#define ID_DBG_ASSERT0 456  // of SOM_AssertLevel: 456 to 458
#define ID_DBG_MASK 459     // ulDebugMask in hexadecimal, 8 characters
#define ID_DBG_LEGEND 460   // the legend of the mask's bits

// The result word the dialog ends with: the trace level in bits 0-1, the
// warning level in bits 2-3, the assertion level in bits 4-5.
#define DBG_TRACE_SHIFT 0
#define DBG_WARN_SHIFT 2
#define DBG_ASSERT_SHIFT 4
#define DBG_LEVEL_MASK 0x3UL

// Dialog procedure of dialog 1015: the radio buttons choose the levels of
// the result word, the mask is taken when its field loses the focus,
// closing (Enter, Escape, the close mark) ends the dialog with the word.
MRESULT EXPENTRY DbgDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The debug view: installs the trace channel as the object runtime's
// character output, runs dialog 1015 of hmodDlg modally on the desktop and
// sets SOM_TraceLevel, SOM_WarnLevel and SOM_AssertLevel from its result.
// A dialog that cannot be loaded changes no level.
void DebugView(HMODULE hmodDlg);
