// The terminal's keys (terminfo key codes of curses, typed characters) as
// KBDKEYINFO: character, scan code, extended flag and shift state; its mouse
// buttons as presses and releases.
#define NCURSES_WIDECHAR 1
#include "kbd/keys.h"

#include <curses.h>

#include <iterator>

#include "kv/cp850.h"

namespace kv::console::detail {
namespace {

struct KeyCodeRow {
    int code;
    UCHAR chChar;
    UCHAR chScan;
    USHORT fsState;
};

constexpr KeyCodeRow kKeyCodes[] = {
    {KEY_HOME, 0xE0, kScanHome, 0},       {KEY_END, 0xE0, kScanEnd, 0},
    {KEY_LEFT, 0xE0, kScanLeft, 0},       {KEY_RIGHT, 0xE0, kScanRight, 0},
    {KEY_UP, 0xE0, kScanUp, 0},           {KEY_DOWN, 0xE0, kScanDown, 0},
    {KEY_IC, 0xE0, kScanInsert, 0},       {KEY_DC, 0xE0, kScanDelete, 0},
    {KEY_BTAB, 0x00, kScanTab, KBDSTF_LEFTSHIFT},
    {KEY_ENTER, 0x0D, kScanPadEnter, 0},
};

struct CharRow {
    std::uint32_t code;
    UCHAR chChar;
    UCHAR chScan;
};

constexpr CharRow kControlChars[] = {
    {0x1B, 0x1B, kScanEscape}, {0x09, 0x09, kScanTab},       {0x0D, 0x0D, kScanEnter},
    {0x0A, 0x0D, kScanEnter},  {0x08, 0x08, kScanBackspace}, {0x7F, 0x08, kScanBackspace},
};

// F1-F12 alone, with Shift, Ctrl, Ctrl+Shift and Alt: terminfo numbers
// them on from F13 in groups of twelve (xterm's kf13-kf60); the keyboard's
// scan codes for each group.
struct FunctionGroup {
    USHORT fsState;
    UCHAR f1;   // F1-F10 follow on
    UCHAR f11;  // F11, then F12
};

constexpr FunctionGroup kFunctionGroups[] = {
    {0, kScanF1, 0x85},
    {KBDSTF_LEFTSHIFT, 0x54, 0x87},
    {KBDSTF_CONTROL, 0x5E, 0x89},
    {KBDSTF_CONTROL | KBDSTF_LEFTSHIFT, 0x5E, 0x89},
    {KBDSTF_ALT, 0x68, 0x8B},
};

void Extended(KBDKEYINFO& key, UCHAR ch, UCHAR scan, USHORT state) {
    key = KBDKEYINFO{};
    key.chChar = ch;
    key.chScan = scan;
    key.fbStatus = KBDTRF_EXTENDED_CODE;
    key.fsState = state;
}

// curses numbers the buttons left, middle, right; PM left, right, middle.
struct ButtonRow {
    mmask_t pressed;
    mmask_t released;
    int button;
};

constexpr ButtonRow kButtons[] = {
    {BUTTON1_PRESSED, BUTTON1_RELEASED, kButtonLeft},
    {BUTTON3_PRESSED, BUTTON3_RELEASED, kButtonRight},
    {BUTTON2_PRESSED, BUTTON2_RELEASED, kButtonMiddle},
};

}  // namespace

std::uint64_t MouseMask() {
    mmask_t mask = 0;
    for (const auto& row : kButtons) mask |= row.pressed | row.released;
    return mask;
}

std::vector<MouseEvent> DecodeMouse(int column, int row, std::uint64_t buttonState) {
    std::vector<MouseEvent> events;
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return events;
    for (const auto& b : kButtons) {
        for (bool pressed : {true, false}) {
            if (!(buttonState & (pressed ? b.pressed : b.released))) continue;
            MouseEvent e;
            e.column = column;
            e.row = row;
            e.button = b.button;
            e.pressed = pressed;
            events.push_back(e);
        }
    }
    return events;
}

bool DecodeKey(bool isKeyCode, std::uint32_t code, KBDKEYINFO& key) {
    if (isKeyCode) {
        if (code == static_cast<std::uint32_t>(KEY_BACKSPACE)) return DecodeKey(false, 0x08, key);
        for (std::size_t g = 0; g < std::size(kFunctionGroups); ++g) {
            const FunctionGroup& group = kFunctionGroups[g];
            for (int f = 1; f <= 12; ++f) {
                if (code != static_cast<std::uint32_t>(KEY_F(f + 12 * static_cast<int>(g)))) continue;
                UCHAR scan = static_cast<UCHAR>(f <= 10 ? group.f1 + f - 1 : group.f11 + f - 11);
                Extended(key, 0x00, scan, group.fsState);
                return true;
            }
        }
        for (const auto& row : kKeyCodes) {
            if (code == static_cast<std::uint32_t>(row.code)) {
                Extended(key, row.chChar, row.chScan, row.fsState);
                // The keypad's Enter is extended but carries its character.
                return true;
            }
        }
        return false;
    }
    key = KBDKEYINFO{};
    for (const auto& row : kControlChars) {
        if (code == row.code) {
            key.chChar = row.chChar;
            key.chScan = row.chScan;
            return true;
        }
    }
    if (code < 0x20) {  // Ctrl with a letter
        key.chChar = static_cast<UCHAR>(code);
        key.fsState = KBDSTF_CONTROL;
        return true;
    }
    unsigned char b = 0;
    if (!UnicodeToCp850(static_cast<char32_t>(code), b)) return false;
    key.chChar = b;
    return true;
}

}  // namespace kv::console::detail
