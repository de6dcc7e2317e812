// Keys of the terminal as the keyboard of a PC reports them.
#pragma once

#include <cstdint>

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

}  // namespace kv::console::detail
