// The default window procedure: window text, the background picture, and
// messages a window leaves to its owner (keys, help, context menus).
#include <algorithm>
#include <cstring>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// The owner, else the parent unless that is the desktop.
HWND Upward(HWND hwnd) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (owner) return owner;
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    return parent == HWND_DESKTOP || parent == HWND_OBJECT ? 0 : parent;
}

MRESULT SetParams(HWND hwnd, const WNDPARAMS* wp) {
    if (!wp) return MRFROMLONG(FALSE);
    if (wp->fsStatus & WPM_TEXT) {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return MRFROMLONG(FALSE);
        const char* text = wp->pszText ? wp->pszText : "";
        std::size_t n = (wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(text);
        w->text.assign(text, std::min(n, std::strlen(text)));
        w->invalid = true;
        MarkScreenDirty();
    }
    return MRFROMLONG(TRUE);
}

MRESULT QueryParams(HWND hwnd, WNDPARAMS* wp) {
    std::string text;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return MRFROMLONG(FALSE);
        text = w->text;
    }
    return AnswerTextQuery(wp, text);
}

void PaintBackground(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    FillCells(hps, r, ' ', WindowAttr(hwnd, SYSCLR_WINDOWTEXT, SYSCLR_WINDOW));
    WinEndPaint(hps);
}

}  // namespace
}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_SETWINDOWPARAMS: return SetParams(hwnd, static_cast<const WNDPARAMS*>(mp1));
    case WM_QUERYWINDOWPARAMS: return QueryParams(hwnd, static_cast<WNDPARAMS*>(mp1));
    case WM_PAINT: PaintBackground(hwnd); return nullptr;
    case WM_HELP:
        // A request nobody answered: the help manager's, if one serves the window.
        HelpForRequest(hwnd, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
        return nullptr;
    case WM_CHAR:
    case WM_CONTEXTMENU:
        if (HWND up = Upward(hwnd)) return WinSendMsg(up, msg, mp1, mp2);
        return nullptr;
    case WM_BUTTON2UP:
        WinSendMsg(hwnd, WM_CONTEXTMENU, mp1, MPFROM2SHORT(0, FALSE));
        return MRFROMLONG(TRUE);
    case WM_CLOSE: WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr); return nullptr;
    case WM_ENABLE:
    case WM_SHOW: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    case WM_QUERYDLGCODE: return nullptr;
    default: return nullptr;
    }
}

}  // extern "C"
