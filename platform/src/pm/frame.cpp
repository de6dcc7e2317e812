// Frame windows: a border, a title row (the top border row carries the
// system menu mark, the title and the minimise and maximise marks), the
// menu bar below it and the client window in the rest. A dialog is a frame
// too, with its controls as children.
#include <algorithm>
#include <cstring>

#include "kv/pm.h"
#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Filled in WM_CREATE and dropped in WM_DESTROY. The copy handed out by DataOf is what painting,
// layout and the mouse hit test work from.
struct FrameData {
    ULONG flags = 0;  // FCF_*
    HMODULE hmod = 0;
    ULONG idResources = 0;
};

std::map<HWND, FrameData>& Frames() {
    static auto* m = new std::map<HWND, FrameData>;
    return *m;
}

// Returns a copy so the caller can go on without the lock. A window without an entry gets zero
// flags: no title row, and a border only if its style asks for one.
FrameData DataOf(HWND frame) {
    std::lock_guard lock(S().mutex);
    auto it = Frames().find(frame);
    return it == Frames().end() ? FrameData{} : it->second;
}

// Either source is enough, so a frame created without FRAMECDATA can still have a border through
// its style. Painting, FrameInner and the click test all ask here, which keeps the drawn border
// and the layout in step.
bool HasBorder(const FrameData& d, ULONG style) {
    return (d.flags & (FCF_SIZEBORDER | FCF_DLGBORDER | FCF_BORDER)) ||
           (style & (FS_SIZEBORDER | FS_DLGBORDER | FS_BORDER));
}

// PaintFrame picks by index: 0 and 2 are the top corners, 1 the horizontal line, 3 the vertical
// line, 4 and 5 the bottom corners. Both tables must keep this order.
constexpr unsigned char kSingle[] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};  // corners, lines
constexpr unsigned char kDouble[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

void PaintFrame(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    FrameData d = DataOf(hwnd);
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    bool active = WinQueryActiveWindow(HWND_DESKTOP) == hwnd;
    unsigned char back = WindowAttr(hwnd, SYSCLR_WINDOWTEXT, SYSCLR_DIALOGBACKGROUND);
    FillCells(hps, r, ' ', back);
    LONG cx = r.xRight, cy = r.yTop;
    bool border = HasBorder(d, style);
    bool title = (d.flags & FCF_TITLEBAR) != 0;
    // Below two cells either way the opposite corners would share a cell, and at zero width
    // front() and back() would act on an empty string.
    if (border && cx >= 2 && cy >= 2) {
        const unsigned char* b = active ? kDouble : kSingle;
        unsigned char attr = active ? palette::kBorderActive : palette::kBorderInactive;
        // The background comes from the window and only the foreground from the palette: back 0x70
        // with attr 0x1F gives 0x7F.
        attr = static_cast<unsigned char>((back & 0xF0) | (attr & 0x0F));
        std::string top(static_cast<std::size_t>(cx), static_cast<char>(b[1]));
        top.front() = static_cast<char>(b[0]);
        top.back() = static_cast<char>(b[2]);
        std::string bottom(static_cast<std::size_t>(cx), static_cast<char>(b[1]));
        bottom.front() = static_cast<char>(b[4]);
        bottom.back() = static_cast<char>(b[5]);
        DrawCells(hps, 0, cy - 1, top.data(), cx, attr);
        DrawCells(hps, 0, 0, bottom.data(), cx, attr);
        char side = static_cast<char>(b[3]);
        // Rows count from the bottom, and rows 0 and cy - 1 already have their corners, so a frame
        // two rows high gets no sides.
        for (LONG y = 1; y < cy - 1; ++y) {
            DrawCells(hps, 0, y, &side, 1, attr);
            DrawCells(hps, cx - 1, y, &side, 1, attr);
        }
    }
    // Drawn after the border because it overwrites the top border row; without a border it takes
    // the whole top row.
    if (title && cy >= 1) {
        unsigned char attr = active ? palette::kTitleActive : palette::kTitleInactive;
        LONG left = border ? 1 : 0, right = border ? cx - 1 : cx;
        if (d.flags & FCF_SYSMENU) {
            DrawCells(hps, left, cy - 1, "[\xFE]", 3, attr);
            left += 3;
        }
        if (d.flags & FCF_MINMAX) {
            // right is exclusive and moves first: with a border and cx 40 it goes from 39 to 33,
            // and the marks fill columns 33 to 38.
            right -= 6;
            DrawCells(hps, right, cy - 1, "[\xDC][\xDB]", 6, attr);
        }
        char text[256];
        LONG n = WinQueryWindowText(hwnd, sizeof text, text);
        std::string shown = " " + std::string(text, static_cast<std::size_t>(std::max<LONG>(n, 0))) + " ";
        LONG room = right - left;
        if (room > 0) {
            if (static_cast<LONG>(shown.size()) > room) shown.resize(static_cast<std::size_t>(room));
            // Centred in what the marks leave. With a border, both marks and cx 40, left is 4 and
            // room 29; "Editor" with its blanks takes 8 cells, so x = 4 + 21 / 2 = 14.
            LONG x = left + (room - static_cast<LONG>(shown.size())) / 2;
            DrawCells(hps, x, cy - 1, shown.data(), static_cast<LONG>(shown.size()), attr);
        }
    }
    WinEndPaint(hps);
}

HWND Child(HWND frame, ULONG id) { return WinWindowFromID(frame, id); }

// Without a client the answer is null, the same as a client that returns 0.
MRESULT Forward(HWND frame, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND client = Child(frame, FID_CLIENT);
    return client ? WinSendMsg(client, msg, mp1, mp2) : nullptr;
}

// True means the frame used the key, and FrameProc hands that back as the WM_CHAR result. Key
// releases are never used, so each action runs on the press alone.
bool FrameKey(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT vkey = SHORT2FROMMP(mp2);
    if (fs & KC_KEYUP) return false;
    // The task list: Ctrl+Esc, or F12 where the terminal cannot send Ctrl+Esc.
    if ((fs & KC_VIRTUALKEY) && ((vkey == VK_ESC && (fs & KC_CTRL)) || (vkey == VK_F12 && !(fs & (KC_CTRL | KC_ALT | KC_SHIFT))))) {
        ShowTaskList();
        return true;
    }
    if ((fs & KC_VIRTUALKEY) && vkey == VK_F4 && (fs & KC_ALT)) {
        WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr);
        return true;
    }
    if ((fs & KC_VIRTUALKEY) && vkey == VK_F1) {
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        // The help table gets the first say. Only when it names no panel does WM_HELP go out,
        // carrying the id of the focus window, or 0 without a focus.
        if (HelpForKey(hwnd, focus)) return true;
        WinSendMsg(hwnd, WM_HELP, MPFROMSHORT(focus ? WinQueryWindowUShort(focus, QWS_ID) : 0),
                   MPFROM2SHORT(CMDSRC_OTHER, TRUE));
        return true;
    }
    if ((fs & KC_VIRTUALKEY) && vkey == VK_F10 && (fs & KC_SHIFT)) {  // the context menu from the keyboard
        HWND focus = WinQueryFocus(HWND_DESKTOP);
        WinSendMsg(focus ? focus : hwnd, WM_CONTEXTMENU, MPFROM2SHORT(0, 0), MPFROM2SHORT(0, TRUE));
        return true;
    }
    if ((fs & KC_VIRTUALKEY) && vkey == VK_F10 && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT))) {
        // Without a menu bar F10 falls through and is reported as unused.
        if (HWND menu = Child(hwnd, FID_MENU)) {
            WinSendMsg(menu, MM_STARTMENUMODE, MPFROMSHORT(FALSE), nullptr);
            return true;
        }
    }
    return false;
}

}  // namespace

// The rectangle left for the client, with xRight and yTop exclusive. A 40 by 10 frame with border
// and menu gives columns 1 to 38 and rows 1 to 7; row 8 is the menu's.
RECTL FrameInner(HWND frame) {
    RECTL r{0, 0, 0, 0};
    WinQueryWindowRect(frame, &r);
    FrameData d = DataOf(frame);
    ULONG style = WinQueryWindowULong(frame, QWL_STYLE);
    if (HasBorder(d, style)) {
        r.xLeft += 1;
        r.xRight -= 1;
        r.yBottom += 1;
        r.yTop -= 1;
    } else if (d.flags & FCF_TITLEBAR) {
        // Only a borderless frame gives up a row for the title, since otherwise the title sits in
        // the top border row already taken off.
        r.yTop -= 1;
    }
    if (Child(frame, FID_MENU)) r.yTop -= 1;
    // A frame too small for its border and menu yields an empty rectangle rather than a negative
    // size.
    if (r.xRight < r.xLeft) r.xRight = r.xLeft;
    if (r.yTop < r.yBottom) r.yTop = r.yBottom;
    return r;
}

// FrameInner has already taken the menu's row off, so inner.yTop is exactly that row and the
// client ends just below it.
void LayoutFrame(HWND frame) {
    RECTL inner = FrameInner(frame);
    LONG width = inner.xRight - inner.xLeft;
    if (HWND menu = Child(frame, FID_MENU))
        WinSetWindowPos(menu, 0, inner.xLeft, inner.yTop, width, 1, SWP_MOVE | SWP_SIZE);
    if (HWND client = Child(frame, FID_CLIENT))
        WinSetWindowPos(client, 0, inner.xLeft, inner.yBottom, width, inner.yTop - inner.yBottom, SWP_MOVE | SWP_SIZE);
}

MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        FrameData d;
        if (auto* fcd = static_cast<PFRAMECDATA>(mp1)) {
            d.flags = fcd->flCreateFlags;
            d.hmod = fcd->hmodResources;
            d.idResources = fcd->idResources;
        }
        {
            std::lock_guard lock(S().mutex);
            // Stored before the menu is loaded, so that anything asking for the frame's flags
            // during the load finds them.
            Frames()[hwnd] = d;
        }
        if (d.flags & FCF_MENU) {
            HWND menu = WinLoadMenu(hwnd, d.hmod, d.idResources);
            // A missing menu does not fail the creation; FrameInner looks for the menu child
            // itself, so no row is reserved for it.
            if (!menu) KV_TRACE(Pm, "frame %u: menu %u not found", hwnd, d.idResources);
        }
        return nullptr;
    }
    case WM_DESTROY: {
        std::lock_guard lock(S().mutex);
        Frames().erase(hwnd);
        return nullptr;
    }
    case WM_SIZE:
        LayoutFrame(hwnd);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_PAINT: PaintFrame(hwnd); return nullptr;
    case WM_ACTIVATE:
        // The line style and the title colours depend on activation, so the frame repaints on
        // gaining and on losing it.
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return Forward(hwnd, msg, mp1, mp2);
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2)) {
            // WinSetFocus has already recorded the frame as the focus when this arrives, so the
            // nested call moves it on to the client within the same top-level window, without
            // another activation.
            if (HWND client = Child(hwnd, FID_CLIENT)) WinSetFocus(HWND_DESKTOP, client);
        }
        return nullptr;
    case WM_CHAR: return MRFROMLONG(FrameKey(hwnd, mp1, mp2) ? TRUE : FALSE);
    case WM_CLOSE:
        // A client decides for itself whether to close; a frame without one ends its message loop
        // through WM_QUIT.
        if (Child(hwnd, FID_CLIENT)) return Forward(hwnd, msg, mp1, mp2);
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_SYSCOMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case SC_CLOSE: WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr); break;
        case SC_MINIMIZE: WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_MINIMIZE); break;
        case SC_MAXIMIZE: WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_MAXIMIZE); break;
        case SC_RESTORE: WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_RESTORE); break;
        default: break;
        }
        return nullptr;
    case WM_BUTTON1DOWN: {
        // The system menu mark closes, as a double click on it does on the platform.
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        FrameData d = DataOf(hwnd);
        // The casts to SHORT keep the sign: 0xFFFF becomes -1 and not 65535.
        LONG x = static_cast<SHORT>(SHORT1FROMMP(mp1)), y = static_cast<SHORT>(SHORT2FROMMP(mp1));
        LONG left = HasBorder(d, WinQueryWindowULong(hwnd, QWL_STYLE)) ? 1 : 0;
        // These are the three cells PaintFrame draws the mark in, columns 1 to 3 with a border and
        // 0 to 2 without; the two places must change together.
        if ((d.flags & FCF_SYSMENU) && y == r.yTop - 1 && x >= left && x < left + 3)
            WinPostMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
        return MRFROMLONG(TRUE);
    }
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_HELP:
    case WM_MENUSELECT:
    case WM_INITMENU:
    case WM_MENUEND: return Forward(hwnd, msg, mp1, mp2);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

// Builds the frame hidden, then the client, lays both out, and only then shows and activates.
// Without FCF_SHELLPOSITION the frame starts at size zero and the caller must size it. Returns 0
// if either window cannot be made, leaving *phwndClient untouched.
HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient) {
    KV_TRACE(Pm, "WinCreateStdWindow(%u, 0x%x, 0x%x, %u, %u)", hwndParent, flStyle,
             pflCreateFlags ? *pflCreateFlags : 0, hmod, idResources);
    ULONG flags = pflCreateFlags ? *pflCreateFlags : 0;
    FRAMECDATA fcd{sizeof(FRAMECDATA), flags, static_cast<USHORT>(hmod), static_cast<USHORT>(idResources)};
    LONG x = 0, y = 0, cx = 0, cy = 0;
    if (flags & FCF_SHELLPOSITION) {  // where the shell puts a new window: nearly the whole screen
        x = 2;
        y = 1;
        cx = kScreenWidth - 4;
        cy = kScreenHeight - 2;
    }
    // Visibility is held back until the client exists and is laid out; the test of flStyle at the
    // end makes up for it.
    ULONG style = flStyle & ~WS_VISIBLE;
    if (flags & FCF_SIZEBORDER) style |= FS_SIZEBORDER;
    if (flags & FCF_DLGBORDER) style |= FS_DLGBORDER;
    if (flags & FCF_BORDER) style |= FS_BORDER;
    HWND frame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, style, x, y, cx, cy, 0, HWND_TOP, idResources, &fcd,
                                 nullptr);
    if (!frame) return 0;
    HWND client = 0;
    if (pszClientClass) {
        RECTL inner = FrameInner(frame);
        client = WinCreateWindow(frame, pszClientClass, nullptr, styleClient | WS_VISIBLE, inner.xLeft, inner.yBottom,
                                 inner.xRight - inner.xLeft, inner.yTop - inner.yBottom, frame, HWND_BOTTOM,
                                 FID_CLIENT, nullptr, nullptr);
        if (!client) {
            // Takes the half-built frame down again; its WM_DESTROY also removes the stored
            // FrameData.
            WinDestroyWindow(frame);
            return 0;
        }
    }
    LayoutFrame(frame);
    if (phwndClient) *phwndClient = client;
    if (flStyle & WS_VISIBLE) {
        WinShowWindow(frame, TRUE);
        // Comes last because the frame passes the focus to its client, which must exist by then.
        WinSetActiveWindow(HWND_DESKTOP, frame);
    }
    return frame;
}

}  // extern "C"
