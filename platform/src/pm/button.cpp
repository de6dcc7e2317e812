// Buttons: push buttons (default and help buttons among them), check boxes
// and radio buttons, automatic or not. A push button posts WM_COMMAND to
// its owner (a help button WM_HELP); the others send WM_CONTROL BN_CLICKED.
#include <map>
#include <string>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// hilite is both the pressed look and the memory of a press: WM_BUTTON1UP clicks only while it is
// set.
struct ButtonState {
    USHORT check = 0;  // 0, 1, or 2 (indeterminate)
    bool hilite = false;
};

// Never freed, so the map outlives all static destructors. Callers hold S().mutex.
std::map<HWND, ButtonState>& States() {
    static auto* m = new std::map<HWND, ButtonState>;
    return *m;
}

// Adds a default entry for a window that has none. The reference stays good after the lock is
// released, because a map's nodes do not move; it ends when WM_DESTROY erases the entry. The lock
// covers the lookup, not the use of the fields.
ButtonState& StateOf(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    return States()[hwnd];
}

ULONG Kind(HWND hwnd) { return WinQueryWindowULong(hwnd, QWL_STYLE) & BS_PRIMARYSTYLES; }

bool IsRadioKind(ULONG kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }


// Does not tell the owner; that is left to Click, so a BM_SETCHECK from the program raises no
// BN_CLICKED.
void SetCheck(HWND hwnd, USHORT check) {
    StateOf(hwnd).check = check;
    WinInvalidateRect(hwnd, nullptr, FALSE);
}

// Mouse release, space bar and BM_CLICK all end here, so the test for a disabled button holds for
// each of them.
void Click(HWND hwnd) {
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    if (style & WS_DISABLED) return;
    USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
    switch (style & BS_PRIMARYSTYLES) {
    case BS_PUSHBUTTON:
    case BS_USERBUTTON:
        // BS_HELP wins over BS_SYSCOMMAND when both are set. The messages are posted, so Click
        // returns before the owner acts on them.
        if (style & BS_HELP)
            WinPostMsg(ControlOwner(hwnd), WM_HELP, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        else if (style & BS_SYSCOMMAND)
            WinPostMsg(ControlOwner(hwnd), WM_SYSCOMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        else
            WinPostMsg(ControlOwner(hwnd), WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
        return;
    // The indeterminate state 2 counts as checked and goes to 0.
    case BS_AUTOCHECKBOX: SetCheck(hwnd, StateOf(hwnd).check ? 0 : 1); break;
    // Goes round 0, 1, 2 and back to 0.
    case BS_AUTO3STATE: SetCheck(hwnd, static_cast<USHORT>((StateOf(hwnd).check + 1) % 3)); break;
    case BS_AUTORADIOBUTTON:
        // The others are cleared before this one is checked, so the group never shows two marks;
        // only siblings that were checked are repainted.
        for (HWND sibling : GroupSiblings(hwnd))
            if (sibling != hwnd && IsRadioKind(Kind(sibling)) && StateOf(sibling).check) SetCheck(sibling, 0);
        SetCheck(hwnd, 1);
        break;
    // The buttons that are not automatic keep their state; the owner changes it with BM_SETCHECK
    // once it hears of the click.
    default: break;
    }
    // Comes after the change, so an owner that asks with BM_QUERYCHECK gets the new state.
    NotifyOwner(hwnd, BN_CLICKED);
}

// Text beyond the buffer is cut; a count of zero or less gives an empty string instead of a huge
// size.
std::string TextOf(HWND hwnd) {
    char text[256];
    LONG n = WinQueryWindowText(hwnd, sizeof text, text);
    return std::string(text, static_cast<std::size_t>(n > 0 ? n : 0));
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    bool focus = WinQueryFocus(HWND_DESKTOP) == hwnd;
    bool disabled = (style & WS_DISABLED) != 0;
    ButtonState st = StateOf(hwnd);
    unsigned char back = WindowAttr(hwnd, SYSCLR_WINDOWSTATICTEXT, SYSCLR_DIALOGBACKGROUND);
    std::string text = TextOf(hwnd);
    // The middle row, counted from the bottom, or the upper of two middle ones: a height of 3
    // gives row 1, a height of 4 row 2. A height of 0 would give -1, hence the clamp.
    LONG row = r.yTop - 1 - (r.yTop - 1) / 2;
    if (row < 0) row = 0;
    FillCells(hps, r, ' ', back);
    ULONG kind = style & BS_PRIMARYSTYLES;
    if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
        // Later tests override earlier ones: disabled beats highlighted, which beats the focus.
        unsigned char attr = focus ? palette::kButtonFocus : palette::kButton;
        if (st.hilite) attr = palette::kMenuHilite;
        if (disabled) attr = palette::kDisabledText;
        RECTL face{0, row, r.xRight, row + 1};
        FillCells(hps, face, ' ', attr);
        bool isDefault = (style & BS_DEFAULT) != 0;
        DrawCells(hps, 0, row, isDefault ? "<" : "[", 1, attr);
        DrawCells(hps, r.xRight - 1, row, isDefault ? ">" : "]", 1, attr);
        RECTL inside{1, row, r.xRight - 1, row + 1};
        WinDrawText(hps, static_cast<LONG>(text.size()), text.data(), &inside, attr & 0x0F, attr >> 4,
                    DT_CENTER | DT_MNEMONIC);
        if (disabled || focus || st.hilite) {
            // The face keeps its colour whatever WinDrawText chose for a colour index.
            std::string shown = WithoutMnemonic(text, nullptr);
            LONG width = r.xRight - 2;
            if (static_cast<LONG>(shown.size()) > width) shown.resize(static_cast<std::size_t>(std::max<LONG>(width, 0)));
            // Centred between the brackets: in a button 12 wide there are 10 cells inside, so a
            // text of 4 starts at column 4.
            LONG x = 1 + (width - static_cast<LONG>(shown.size())) / 2;
            DrawCells(hps, x, row, shown.data(), static_cast<LONG>(shown.size()), attr);
        }
    } else {
        bool radio = IsRadioKind(kind);
        const char* mark = radio ? (st.check ? "(*)" : "( )")
                                 : (st.check == 2 ? "[?]" : st.check ? "[x]" : "[ ]");
        // Keeps the background half of the attribute and replaces the foreground: 0x17 becomes
        // 0x18.
        unsigned char attr = disabled ? static_cast<unsigned char>((back & 0xF0) | 0x08) : back;
        DrawCells(hps, 0, row, mark, 3, attr);
        if (!text.empty()) {
            // The mark takes columns 0 to 2 and column 3 stays blank, so the label starts at 4;
            // the widths below subtract the same 4.
            RECTL label{4, row, r.xRight, row + 1};
            if (focus && !disabled) {
                std::string shown = WithoutMnemonic(text, nullptr);
                if (static_cast<LONG>(shown.size()) > r.xRight - 4) shown.resize(static_cast<std::size_t>(std::max<LONG>(r.xRight - 4, 0)));
                DrawCells(hps, 4, row, shown.data(), static_cast<LONG>(shown.size()), palette::kButtonFocus);
            } else {
                HPS draw = hps;
                WinDrawText(draw, static_cast<LONG>(text.size()), text.data(), &label, CLR_DEFAULT, CLR_DEFAULT,
                            DT_LEFT | DT_MNEMONIC);
                // Drawn a second time over the first text, to give the label the same attribute as
                // the mark.
                if (disabled) {
                    std::string shown = WithoutMnemonic(text, nullptr);
                    DrawCells(hps, 4, row, shown.data(), std::min<LONG>(static_cast<LONG>(shown.size()), r.xRight - 4), attr);
                }
            }
        }
    }
    WinEndPaint(hps);
}

// Counts radio buttons only, from 0: in a group of a check box and two radio buttons with the last
// one checked, the answer is 1. With none checked it is 0xFFFF, the -1 of a USHORT.
USHORT CheckIndex(HWND hwnd) {
    USHORT index = 0;
    for (HWND sibling : GroupSiblings(hwnd)) {
        if (!IsRadioKind(Kind(sibling))) continue;
        if (StateOf(sibling).check) return index;
        ++index;
    }
    return static_cast<USHORT>(-1);
}

}  // namespace

MRESULT EXPENTRY ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        // Starts afresh even if an entry for the same handle is already there.
        StateOf(hwnd) = ButtonState{};
        return nullptr;
    case WM_DESTROY: {
        std::lock_guard lock(S().mutex);
        States().erase(hwnd);
        return nullptr;
    }
    case WM_PAINT: Paint(hwnd); return nullptr;
    // Sent on gaining and on losing the focus; both repaint, since Paint picks its colours by the
    // focus.
    case WM_SETFOCUS:
    case WM_ENABLE: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    case WM_BUTTON1DOWN:
    // The second press of a quick pair arrives as a double click; handled like a press, it makes
    // its release count as a click too.
    case WM_BUTTON1DBLCLK:
        if (!(WinQueryWindowULong(hwnd, QWL_STYLE) & BS_NOPOINTERFOCUS)) WinSetFocus(HWND_DESKTOP, hwnd);
        StateOf(hwnd).hilite = true;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    case WM_BUTTON1UP:
        if (StateOf(hwnd).hilite) {
            // Cleared before Click, so the button is no longer shown pressed when the owner is
            // told.
            StateOf(hwnd).hilite = false;
            WinInvalidateRect(hwnd, nullptr, FALSE);
            Click(hwnd);
        }
        return MRFROMLONG(TRUE);
    case WM_CHAR: {
        USHORT fs = SHORT1FROMMP(mp1);
        // Key releases are left out, so that one stroke does not click twice; other keys go to the
        // default procedure.
        if (!(fs & KC_KEYUP) && (fs & KC_VIRTUALKEY) && SHORT2FROMMP(mp2) == VK_SPACE) {
            Click(hwnd);
            return MRFROMLONG(TRUE);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case BM_CLICK: Click(hwnd); return nullptr;
    case BM_SETCHECK: {
        USHORT old = StateOf(hwnd).check;
        // Values above 2 count as checked; a -1 arrives as 65535 and becomes 1.
        SetCheck(hwnd, static_cast<USHORT>(SHORT1FROMMP(mp1) > 2 ? 1 : SHORT1FROMMP(mp1)));
        return MRFROMSHORT(old);
    }
    case BM_QUERYCHECK: return MRFROMSHORT(StateOf(hwnd).check);
    case BM_QUERYCHECKINDEX: return MRFROMSHORT(CheckIndex(hwnd));
    case BM_SETHILITE: {
        bool old = StateOf(hwnd).hilite;
        StateOf(hwnd).hilite = SHORT1FROMMP(mp1) != 0;
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case BM_QUERYHILITE: return MRFROMLONG(StateOf(hwnd).hilite ? TRUE : FALSE);
    case BM_SETDEFAULT:
        // The last argument is the mask, so the other style bits stay as they are.
        WinSetWindowBits(hwnd, QWL_STYLE, SHORT1FROMMP(mp1) ? BS_DEFAULT : 0, BS_DEFAULT);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(TRUE);
    case WM_QUERYDLGCODE: {
        ULONG kind = Kind(hwnd);
        if (IsRadioKind(kind)) return MRFROMLONG(DLGC_BUTTON | DLGC_RADIOBUTTON);
        // The default flag is read from the style at each query, so the answer follows
        // BM_SETDEFAULT.
        if (kind == BS_PUSHBUTTON)
            return MRFROMLONG(DLGC_BUTTON | DLGC_PUSHBUTTON |
                              ((WinQueryWindowULong(hwnd, QWL_STYLE) & BS_DEFAULT) ? DLGC_DEFAULT : 0));
        return MRFROMLONG(DLGC_BUTTON | DLGC_CHECKBOX);
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace kv::pm
