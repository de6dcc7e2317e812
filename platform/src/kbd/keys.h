// Keys of the terminal as the keyboard of a PC reports them, and its mouse
// buttons as PM numbers them.
#pragma once

#include <cstdint>
#include <vector>

#include "kv/console.h"
#include "os2/kbd.h"

namespace kv::console::detail {

// Scan codes of the keys the programs look for.
enum Scan : UCHAR {
    kScanEscape = 0x01,
    kScanBackspace = 0x0E,
    kScanTab = 0x0F,
    kScanEnter = 0x1C,
    kScanF1 = 0x3B,
    kScanHome = 0x47,
    kScanUp = 0x48,
    kScanLeft = 0x4B,
    kScanRight = 0x4D,
    kScanEnd = 0x4F,
    kScanDown = 0x50,
    kScanInsert = 0x52,
    kScanDelete = 0x53,
    kScanPadEnter = 0xE0,
};

// Turns what curses read (a key code, or a typed character as a Unicode
// code point) into a key; false for keys that have no CP850 meaning.
bool DecodeKey(bool isKeyCode, std::uint32_t code, KBDKEYINFO& key);

// The mouse buttons curses is asked to report: press and release of the
// three buttons, no moves.
std::uint64_t MouseMask();
// Turns a mouse event of curses (cell, button state bits) into the presses
// and releases of the buttons it names, in button order; none for a cell
// outside the console or for what is not a press or release of the three
// buttons (the wheel, a move).
std::vector<MouseEvent> DecodeMouse(int column, int row, std::uint64_t buttonState);

}  // namespace kv::console::detail
