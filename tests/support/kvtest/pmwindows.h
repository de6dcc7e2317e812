// Looking at a program's PM windows from a test: children, class names and
// a menu written out as text.
#pragma once

#include <string>
#include <vector>

#include "kv/cp850.h"
#include "os2/pmstddlg.h"
#include "os2/pmwin.h"

namespace kvtest {

inline std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> v;
    HENUM e = WinBeginEnumWindows(parent);
    while (HWND h = WinGetNextWindow(e)) v.push_back(h);
    WinEndEnumWindows(e);
    return v;
}

// "#1" for a frame, "#6" for an entry field, and so on.
inline std::string ClassOf(HWND hwnd) {
    char cls[32] = "";
    WinQueryClassName(hwnd, sizeof cls, cls);
    return cls;
}

inline HWND ChildOfClass(HWND parent, const std::string& cls) {
    for (HWND h : Children(parent))
        if (ClassOf(h) == cls) return h;
    return 0;
}

// The menu as text: items without their mnemonic marks, a submenu's items in
// parentheses, a separator as "-"; UTF-8.
inline std::string DescribeMenu(HWND menu) {
    std::string out;
    auto count = SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr));
    for (USHORT i = 0; i < count; ++i) {
        auto id = SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr));
        MENUITEM mi{};
        WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), &mi);
        char text[128] = "";
        WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), text);
        std::string shown;
        for (const char* c = text; *c; ++c)
            if (*c != '~') shown += *c;
        if (!out.empty()) out += ' ';
        out += (mi.afStyle & MIS_SEPARATOR) ? "-" : kv::Cp850ToUtf8(shown);
        if (mi.hwndSubMenu) out += "(" + DescribeMenu(mi.hwndSubMenu) + ")";
    }
    return out;
}

// The pages of a notebook, in their order.
inline std::vector<ULONG> NotebookPages(HWND book) {
    std::vector<ULONG> v;
    for (ULONG p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_FIRST, 0))); p;
         p = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, MPFROMLONG(p), MPFROM2SHORT(BKA_NEXT, 0))))
        v.push_back(p);
    return v;
}

inline HWND PageWindow(HWND book, ULONG page) {
    return HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page), nullptr));
}

// Turns the notebook to the page whose window is the dialog with this id;
// that window, or 0 when no page has it.
inline HWND TurnToDialogPage(HWND book, ULONG idDialog) {
    for (ULONG p : NotebookPages(book)) {
        HWND page = PageWindow(book, p);
        if (WinQueryWindowUShort(page, QWS_ID) != idDialog) continue;
        WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(p), nullptr);
        return page;
    }
    return 0;
}

}  // namespace kvtest
