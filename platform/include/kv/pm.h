// Host extensions of the PM layer: drawing cells of the text console
// directly, for the controls and for programs that draw text screens.
// Coordinates are the window's cells, x from the left, y from the bottom.
#pragma once

#include "os2/pmwin.h"

namespace kv::pm {

// Writes cch CP850 characters at (x, y) with the attribute attr (background
// << 4 | foreground); what lies outside the window is cut off.
bool DrawCells(HPS hps, LONG x, LONG y, const char* text, LONG cch, unsigned char attr);
// Fills the rectangle with the character ch in the attribute attr.
bool FillCells(HPS hps, const RECTL& rect, unsigned char ch, unsigned char attr);
// The attribute of a PM colour pair (CLR_* or SYSCLR_* indexes).
unsigned char AttrOf(LONG fore, LONG back);
// The window's colours: its presentation parameters, else the given defaults.
unsigned char WindowAttr(HWND hwnd, LONG foreDefault, LONG backDefault);
// The window an HPS draws into.
HWND WindowOfPS(HPS hps);
// Marks the window for a shadow one cell right and below (menus, message boxes).
void SetShadow(HWND hwnd, bool shadow);

}  // namespace kv::pm
