// Dialogs from templates: the template (kv::res::LoadDialog) is read into
// records first, then the frame and its controls are made from them.
// Dialog units become cells: a quarter of a column, an eighth of a row; the
// template's size is the dialog's inside, the border and title come on top.
// The default dialog procedure owns the keyboard: Tab and Shift+Tab through
// the tab stops, arrows inside a group, Enter for the default button,
// Escape for DID_CANCEL, mnemonics.
#include <algorithm>
#include <cstring>

#include "kv/cp850.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Builds a dialog's frame and controls from a template, runs its modal loop and moves the focus
// among its controls. WinDlgBox is the full path: WinLoadDlg creates the window, WinProcessDlg
// pumps messages, and WinDestroyWindow removes it at the end. WinDismissDlg, usually reached from
// a WM_COMMAND dispatched inside that loop, leaves the result in the window record, and the loop
// looks there before it fetches the next message; both do so under S().mutex. Keys come through
// WinDefDlgProc to DialogKey, which steps with WinEnumDlgItem over the order that Controls yields.
LONG Columns(LONG du) { return du / 4; }
LONG Rows(LONG du) { return du / 8; }
// Sizes round to the nearest cell and never fall below one, while positions round down: 10 units
// are 3 columns wide, but x = 10 is column 2.
LONG Width(LONG du) { return std::max<LONG>(1, (du + 2) / 4); }
LONG Height(LONG du) { return std::max<LONG>(1, (du + 4) / 8); }

bool IsClass(HWND hwnd, const char* name) {
    char cls[16];
    return WinQueryClassName(hwnd, sizeof cls, cls) > 0 && std::strcmp(cls, name) == 0;
}

ULONG StyleOf(HWND hwnd) { return WinQueryWindowULong(hwnd, QWL_STYLE); }

// Class "#5" is the static control, which never takes the focus. Only the control's own style bits
// are tested, not those of its parents.
bool Focusable(HWND hwnd) {
    ULONG style = StyleOf(hwnd);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED) && !IsClass(hwnd, "#5");
}

// Returns a snapshot of the direct children, so callers can send messages or move the focus
// without an enumeration being open.
std::vector<HWND> Controls(HWND dlg) {
    std::vector<HWND> v;
    HENUM e = WinBeginEnumWindows(dlg);
    while (HWND h = WinGetNextWindow(e)) v.push_back(h);
    WinEndEnumWindows(e);
    std::reverse(v.begin(), v.end());  // enumeration is top first; the template's order is back to front
    return v;
}

// The group of the control at index i: [first, last] indexes.
std::pair<std::size_t, std::size_t> GroupOf(const std::vector<HWND>& v, std::size_t i) {
    // A group runs from its WS_GROUP control up to the one before the next WS_GROUP. With the
    // style on controls 0 and 3 of six, i = 1 gives [0, 2] and i = 4 gives [3, 5]. Controls ahead
    // of the first WS_GROUP form a group starting at 0. The caller must pass an index below
    // v.size().
    std::size_t first = i;
    while (first > 0 && !(StyleOf(v[first]) & WS_GROUP)) --first;
    std::size_t last = i;
    while (last + 1 < v.size() && !(StyleOf(v[last + 1]) & WS_GROUP)) ++last;
    return {first, last};
}

bool IsRadio(HWND hwnd) {
    if (!IsClass(hwnd, "#3")) return false;
    ULONG kind = StyleOf(hwnd) & BS_PRIMARYSTYLES;
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

bool IsPushButton(HWND hwnd) { return IsClass(hwnd, "#3") && (StyleOf(hwnd) & BS_PRIMARYSTYLES) == BS_PUSHBUTTON; }

// Tabbing into a group of radio buttons lands on the checked one.
HWND CheckedInGroup(HWND dlg, HWND hwnd) {
    // Other controls come back unchanged, so callers can pass whatever tab stop they found. A
    // radio group with nothing checked also keeps the control passed in.
    if (!IsRadio(hwnd)) return hwnd;
    auto v = Controls(dlg);
    auto it = std::find(v.begin(), v.end(), hwnd);
    if (it == v.end()) return hwnd;
    auto [first, last] = GroupOf(v, static_cast<std::size_t>(it - v.begin()));
    for (std::size_t i = first; i <= last; ++i)
        if (IsRadio(v[i]) && Focusable(v[i]) && WinSendMsg(v[i], BM_QUERYCHECK, nullptr, nullptr)) return v[i];
    return hwnd;
}

// The first visible, enabled push button with BS_DEFAULT in template order, or 0; Enter then falls
// back to DID_OK.
HWND DefaultButton(HWND dlg) {
    for (HWND h : Controls(dlg))
        if (IsPushButton(h) && (StyleOf(h) & BS_DEFAULT) && Focusable(h)) return h;
    return 0;
}

// Folds case by code page 850, so accented letters match as mnemonics too.
char Upper(char c) { return static_cast<char>(kv::Cp850ToUpper(c)); }

// Returns true once a control has been clicked or focused. A match that leads nowhere does not end
// the search, so a later control with the same letter still gets its turn.
bool Mnemonic(HWND dlg, char typed) {
    auto v = Controls(dlg);
    for (std::size_t i = 0; i < v.size(); ++i) {
        char text[256];
        WinQueryWindowText(v[i], sizeof text, text);
        char m = 0;
        WithoutMnemonic(text, &m);
        if (!m || Upper(m) != Upper(typed)) continue;
        // Hidden and disabled controls give up their letter. This can't be left to Focusable,
        // which also rejects static labels, and those must pass here to hand the focus on.
        if (!(StyleOf(v[i]) & WS_VISIBLE) || (StyleOf(v[i]) & WS_DISABLED)) continue;
        // Class "#3" is the button class: its mnemonic focuses and clicks it, whereas on other
        // classes the letter only moves the focus to a following control.
        if (IsClass(v[i], "#3")) {
            WinSetFocus(HWND_DESKTOP, v[i]);
            WinSendMsg(v[i], BM_CLICK, MPFROMLONG(FALSE), nullptr);
            return true;
        }
        // A label: the next control that takes the focus.
        for (std::size_t j = i + 1; j < v.size(); ++j)
            if (Focusable(v[j])) {
                WinSetFocus(HWND_DESKTOP, v[j]);
                return true;
            }
    }
    return false;
}

// True means the key is used up; on false WinDefDlgProc hands it to FrameProc.
bool DialogKey(HWND dlg, MPARAM mp1, MPARAM mp2) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT chr = SHORT1FROMMP(mp2);
    USHORT vkey = SHORT2FROMMP(mp2);
    if (fs & KC_KEYUP) return false;
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // A focus outside this dialog counts as none, so Tab starts at the first tab stop and the
    // arrows do nothing.
    if (focus && !WinIsChild(focus, dlg)) focus = 0;
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_TAB:
        case VK_BACKTAB: {
            HWND next = WinEnumDlgItem(dlg, focus, vkey == VK_TAB ? EDI_NEXTTABITEM : EDI_PREVTABITEM);
            // The enumeration may stop on any radio button with WS_TABSTOP, so the target is
            // exchanged for the checked one of its group.
            if (next) WinSetFocus(HWND_DESKTOP, CheckedInGroup(dlg, next));
            return true;
        }
        case VK_DOWN:
        case VK_RIGHT:
        case VK_UP:
        case VK_LEFT: {
            if (!focus) return false;
            bool forward = vkey == VK_DOWN || vkey == VK_RIGHT;
            HWND next = WinEnumDlgItem(dlg, focus, forward ? EDI_NEXTGROUPITEM : EDI_PREVGROUPITEM);
            if (!next || next == focus) return true;
            WinSetFocus(HWND_DESKTOP, next);
            // In an automatic radio group the selection follows the focus. A plain BS_RADIOBUTTON
            // only gets the focus, and its check mark stays as it was.
            if (IsRadio(next) && (StyleOf(next) & BS_PRIMARYSTYLES) == BS_AUTORADIOBUTTON)
                WinSendMsg(next, BM_CLICK, MPFROMLONG(FALSE), nullptr);
            return true;
        }
        case VK_NEWLINE:
        case VK_ENTER: {
            // A focused push button wins over the default one. With neither, DID_OK is posted as
            // if a button had sent it.
            HWND button = focus && IsPushButton(focus) ? focus : DefaultButton(dlg);
            if (button)
                WinSendMsg(button, BM_CLICK, MPFROMLONG(FALSE), nullptr);
            else
                WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
            return true;
        }
        case VK_ESC:
            if (fs & (KC_CTRL | KC_ALT)) return false;  // Ctrl+Esc is the task list's
            WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
            return true;
        default: break;
        }
    }
    // WinDefWindowProc sends unused WM_CHAR messages upward, so a plain letter arrives here when
    // the focused control left it alone. That is why mnemonics work without Alt.
    if ((fs & KC_CHAR) && chr > ' ' && !(fs & KC_CTRL)) return Mnemonic(dlg, static_cast<char>(chr));
    // Alt combinations are accepted even when the message carries no KC_CHAR flag.
    if ((fs & KC_ALT) && chr > ' ') return Mnemonic(dlg, static_cast<char>(chr));
    return false;
}

// Makes the children in template order, each at HWND_TOP, so later ones lie above earlier ones.
// Controls relies on this when it reverses the enumeration. The frame is both parent and owner, so
// notifications go to it.
void CreateControls(HWND frame, const kv::res::DialogItem& item) {
    RECTL inner = FrameInner(frame);
    for (const auto& c : item.children) {
        PCSZ cls = c.className.c_str();
        HWND h = WinCreateWindow(frame, cls, c.text.c_str(), c.style, inner.xLeft + Columns(c.x),
                                 inner.yBottom + Rows(c.y), Width(c.cx), Height(c.cy), frame, HWND_TOP, c.id, nullptr,
                                 nullptr);
        if (!h) {
            KV_TRACE(Pm, "dialog control %u of class %s not made", c.id, c.className.c_str());
            // One control that fails does not stop the dialog; it is left out together with its
            // own children.
            continue;
        }
        std::lock_guard lock(S().mutex);
        if (Window* w = Find(h)) {
            if (c.hasBackground) {
                w->hasBackground = true;
                // The background sits in the high four bits of a cell attribute: nibble 7 is
                // stored as 0x70. The foreground below is stored unshifted.
                w->background = static_cast<unsigned char>(NibbleOfColor(c.backgroundIndex, true) << 4);
            }
            if (c.hasForeground) {
                w->hasForeground = true;
                w->foreground = NibbleOfColor(c.foregroundIndex, false);
            }
        }
        if (!c.children.empty()) CreateControls(h, c);
    }
}

HWND FirstTabItem(HWND dlg) { return WinEnumDlgItem(dlg, 0, EDI_FIRSTTABITEM); }

HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const kv::res::DialogTemplate& t, HMODULE hmod,
                  PVOID pCreateParams) {
    const auto& f = t.frame;
    ULONG flags = f.frameFlags;
    // The frame starts hidden, so the procedure can fill in the controls during WM_INITDLG before
    // anything shows. The template's own WS_VISIBLE is looked at again at the end.
    ULONG style = f.style & ~WS_VISIBLE;
    if (flags & FCF_DLGBORDER) style |= FS_DLGBORDER;
    if (flags & FCF_SIZEBORDER) style |= FS_SIZEBORDER;
    if (flags & FCF_BORDER) style |= FS_BORDER;
    bool border = (style & (FS_DLGBORDER | FS_SIZEBORDER | FS_BORDER)) != 0;
    LONG cx = Width(f.cx) + (border ? 2 : 0);
    // A border adds two rows, and a title bar then needs no further one; without a border the
    // title bar adds one. A height of 100 units is 13 rows inside, so 15 with a border and 14 with
    // only a title.
    LONG cy = Height(f.cy) + (border ? 2 : ((flags & FCF_TITLEBAR) ? 1 : 0));
    LONG x = Columns(f.x), y = Rows(f.y);
    if (parent == HWND_DESKTOP) {  // on the screen, whole
        // The inner max keeps the upper bound at 0 or more, as std::clamp needs; a dialog wider
        // than the screen starts at column 0.
        x = std::clamp<LONG>(x, 0, std::max<LONG>(0, kScreenWidth - cx));
        y = std::clamp<LONG>(y, 0, std::max<LONG>(0, kScreenHeight - cy));
    }
    FRAMECDATA fcd{sizeof(FRAMECDATA), flags & ~FCF_MENU, static_cast<USHORT>(hmod), 0};
    HWND frame = WinCreateWindow(parent, WC_FRAME, f.text.c_str(), style, x, y, cx, cy, owner, HWND_TOP, f.id, &fcd,
                                 nullptr);
    if (!frame) return 0;
    {
        std::lock_guard lock(S().mutex);
        if (Window* w = Find(frame)) {
            w->isDialog = true;
            w->hmod = hmod;
            w->hasBackground = true;
            w->background = f.hasBackground ? static_cast<unsigned char>(NibbleOfColor(f.backgroundIndex, true) << 4)
                                            : palette::kDialog;
            ResizeCells(*w);
        }
    }
    CreateControls(frame, f);
    // Subclassing comes after the controls are made, so the dialog procedure finds them all in
    // place when WM_INITDLG arrives.
    if (proc) WinSubclassWindow(frame, proc);
    HWND candidate = FirstTabItem(frame);
    MRESULT focusSet = CallProc(frame, WM_INITDLG, MPFROMHWND(candidate), pCreateParams);
    // The procedure may destroy the dialog while handling WM_INITDLG; the handle must not be used
    // after that.
    if (!WinIsWindow(0, frame)) return 0;
    if (f.style & WS_VISIBLE) {
        WinShowWindow(frame, TRUE);
        // A nonzero answer to WM_INITDLG means the procedure set the focus itself. A dialog inside
        // another window does not take the focus on being made.
        if (!focusSet && parent == HWND_DESKTOP) WinSetFocus(HWND_DESKTOP, candidate ? CheckedInGroup(frame, candidate) : frame);
    }
    return frame;
}

}  // namespace

// Entry for callers that already hold a template record; WinLoadDlg reads one from a module first.
HWND CreateDialogFrom(HWND parent, HWND owner, PFNWP proc, const kv::res::DialogTemplate& t, HMODULE hmod,
                      PVOID pCreateParams) {
    return CreateDialog(parent, owner, proc, t, hmod, pCreateParams);
}

std::vector<HWND> GroupSiblings(HWND hwnd) {
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    auto v = Controls(parent);
    auto it = std::find(v.begin(), v.end(), hwnd);
    // A window missing from its parent's list is treated as a group of one, so the result is never
    // empty.
    if (it == v.end()) return {hwnd};
    auto [first, last] = GroupOf(v, static_cast<std::size_t>(it - v.begin()));
    return std::vector<HWND>(v.begin() + static_cast<std::ptrdiff_t>(first),
                             v.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    KV_TRACE(Pm, "WinLoadDlg(%u, %u, %u, %u)", hwndParent, hwndOwner, hmod, idDlg);
    kv::res::DialogTemplate t;
    if (!kv::res::LoadDialog(hmod, idDlg, t)) {
        KV_TRACE(Pm, "WinLoadDlg: dialog %u of module %u not found", idDlg, hmod);
        return 0;
    }
    // The parent has to be HWND_DESKTOP rather than 0 here, because CreateDialog compares against
    // it for both placement and focus.
    if (!hwndParent) hwndParent = HWND_DESKTOP;
    return CreateDialog(hwndParent, hwndOwner, pfnDlgProc, t, hmod, pCreateParams);
}

ULONG APIENTRY WinProcessDlg(HWND hwndDlg) {
    KV_TRACE(Pm, "WinProcessDlg(%u)", hwndDlg);
    HWND ownerTop = 0;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwndDlg);
        if (!w || !w->isDialog) return DID_ERROR;
        // Clears the mark of an earlier run, so a dialog that was dismissed but not destroyed can
        // be processed again.
        w->dismissed = false;
        ownerTop = w->owner ? TopLevelOf(w->owner) : 0;
        if (ownerTop == hwndDlg) ownerTop = 0;
        if (ownerTop && (WinQueryWindowULong(ownerTop, QWL_STYLE) & WS_DISABLED)) ownerTop = 0;  // not ours to enable
        // Remembers just the window this call disables, so that WinDismissDlg enables that one and
        // no other. With nested dialogs, an owner already disabled by the outer one stays
        // disabled.
        w->modalOwner = ownerTop;
        ++S().modalDepth;
    }
    if (ownerTop) WinEnableWindow(ownerTop, FALSE);
    WinShowWindow(hwndDlg, TRUE);
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    // A focus that WM_INITDLG placed inside the dialog is kept.
    if (!focus || !WinIsChild(focus, hwndDlg)) {
        HWND first = WinEnumDlgItem(hwndDlg, 0, EDI_FIRSTTABITEM);
        WinSetFocus(HWND_DESKTOP, first ? first : hwndDlg);
    }
    ULONG result = DID_ERROR;
    for (;;) {
        {
            std::lock_guard lock(S().mutex);
            Window* w = Find(hwndDlg);
            // The dialog was destroyed without being dismissed, so the result stays DID_ERROR.
            if (!w) break;
            if (w->dismissed) {
                result = w->result;
                break;
            }
        }
        QMSG q;
        if (!WinGetMsg(0, &q, 0, 0, 0)) {
            // WM_QUIT ends the dialog as cancelled and stays for the loop around it.
            WinPostQueueMsg(WinQueryWindowULong(hwndDlg, QWL_HMQ), WM_QUIT, nullptr, nullptr);
            // Goes through the normal dismissal so that the owner is enabled again and the dialog
            // hidden.
            WinDismissDlg(hwndDlg, DID_CANCEL);
            result = DID_CANCEL;
            break;
        }
        WinDispatchMsg(0, &q);
    }
    {
        std::lock_guard lock(S().mutex);
        // Each way out of the loop is a break, so this balances the increment made before it.
        --S().modalDepth;
    }
    return result;
}

BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult) {
    KV_TRACE(Pm, "WinDismissDlg(%u, %u)", hwndDlg, usResult);
    HWND ownerTop = 0;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwndDlg);
        if (!w || !w->isDialog) return FALSE;
        if (w->notebookPage) return TRUE;  // a settings page stays while its notebook shows it
        w->dismissed = true;
        w->result = usResult;
        ownerTop = w->modalOwner;
        // Cleared so that a second dismissal does not enable the owner again.
        w->modalOwner = 0;
        WakeAll();
    }
    if (ownerTop) WinEnableWindow(ownerTop, TRUE);  // first, so that it can become active again
    WinShowWindow(hwndDlg, FALSE);
    return TRUE;
}

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    KV_TRACE(Pm, "WinDlgBox(%u, %u, %u, %u)", hwndParent, hwndOwner, hmod, idDlg);
    HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!dlg) return DID_ERROR;
    ULONG result = WinProcessDlg(dlg);
    // Dismissal only hides the window. It is destroyed here, after the loop has taken the result
    // from its record.
    WinDestroyWindow(dlg);
    return result;
}

MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: return MRFROMLONG(FALSE);
    // A command the dialog's own procedure does not handle closes the dialog, with the command id
    // as the result. A procedure that wants to stay open must answer WM_COMMAND itself.
    case WM_COMMAND: WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1)); return nullptr;
    case WM_CLOSE:
        // Closing takes the same route as Escape, so the dialog procedure sees DID_CANCEL first.
        // WinDefWindowProc would post WM_QUIT instead.
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return nullptr;
    case WM_CHAR:
        if (DialogKey(hwndDlg, mp1, mp2)) return MRFROMLONG(TRUE);
        return FrameProc(hwndDlg, msg, mp1, mp2);
    case WM_SETFOCUS:
        // Nonzero mp2 means the dialog is gaining the focus, which it passes on to a control. With
        // no tab stop it keeps the focus itself.
        if (LONGFROMMP(mp2)) {
            HWND first = WinEnumDlgItem(hwndDlg, 0, EDI_FIRSTTABITEM);
            if (first) WinSetFocus(HWND_DESKTOP, CheckedInGroup(hwndDlg, first));
        }
        return nullptr;
    case WM_HELP:
        HelpForRequest(hwndDlg, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
        return nullptr;
    case WM_CONTROL: return nullptr;
    default: return FrameProc(hwndDlg, msg, mp1, mp2);
    }
}

MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    // A missing item answers 0, which looks the same as a control that replied 0.
    return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}

BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? WinSetWindowText(item, pszText) : FALSE;
}

ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    if (!item) {
        // A missing item leaves an empty string, so the caller's buffer is readable either way.
        if (pszText && lMaxText > 0) pszText[0] = '\0';
        return 0;
    }
    return static_cast<ULONG>(WinQueryWindowText(item, lMaxText, pszText));
}

LONG APIENTRY WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? WinQueryWindowTextLength(item) : 0;
}

BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned) {
    char text[16];
    // The same 16 bits print two ways: 65535 becomes "-1" when signed and "65535" when not.
    if (fSigned)
        std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<SHORT>(usValue)));
    else
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(usValue));
    return WinSetDlgItemText(hwndDlg, idItem, text);
}

BOOL APIENTRY WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned) {
    char text[16];
    if (!pResult) return FALSE;
    WinQueryDlgItemText(hwndDlg, idItem, sizeof text, text);
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The whole text must be a number: an empty field, a missing item and "12x" all fail, and
    // *pResult keeps its old value.
    if (end == text || *end != '\0') return FALSE;
    // The range follows fSigned. An unsigned 40000 passes and is stored as -25536, the same 16
    // bits, which the caller reads back as USHORT.
    if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
    *pResult = static_cast<SHORT>(v);
    return TRUE;
}

HWND APIENTRY WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code) {
    auto v = Controls(hwndDlg);
    if (v.empty()) return 0;
    auto isTab = [](HWND h) { return Focusable(h) && (StyleOf(h) & WS_TABSTOP); };
    // The list's size stands for "no current control", both when hwnd is 0 and when it is not
    // inside the dialog.
    std::size_t at = v.size();
    if (hwnd) {
        // The control, or the one of the dialog's children that holds it.
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i] == hwnd || WinIsChild(hwnd, v[i])) at = i;
    }
    std::size_t n = v.size();
    switch (code) {
    case EDI_FIRSTTABITEM:
        for (HWND h : v)
            if (isTab(h)) return h;
        return 0;
    case EDI_LASTTABITEM:
        for (auto it = v.rbegin(); it != v.rend(); ++it)
            if (isTab(*it)) return *it;
        return 0;
    case EDI_NEXTTABITEM:
    case EDI_PREVTABITEM: {
        if (at == n) return WinEnumDlgItem(hwndDlg, 0, code == EDI_NEXTTABITEM ? EDI_FIRSTTABITEM : EDI_LASTTABITEM);
        // A group counts once: stepping out of the group of the current control.
        auto [first, last] = GroupOf(v, at);
        for (std::size_t step = 1; step <= n; ++step) {
            // Walks the ring once. With five controls and at = 3, next visits 4, 0, 1, 2, 3.
            // Adding n before subtracting keeps the unsigned index from going below zero.
            std::size_t i = code == EDI_NEXTTABITEM ? (at + step) % n : (at + n - step) % n;
            if (!isTab(v[i])) continue;
            // Only radio buttons are skipped as a group; other tab stops in the same group are
            // still visited one by one.
            if (i >= first && i <= last && IsRadio(v[i]) && IsRadio(v[at])) continue;
            return v[i];
        }
        return v[at];
    }
    case EDI_FIRSTGROUPITEM:
    case EDI_LASTGROUPITEM:
    case EDI_NEXTGROUPITEM:
    case EDI_PREVGROUPITEM: {
        if (at == n) return 0;
        auto [first, last] = GroupOf(v, at);
        std::size_t size = last - first + 1;
        // First and last return the ends of the group as they are, even if hidden or disabled;
        // next and previous pass over such controls.
        if (code == EDI_FIRSTGROUPITEM) return v[first];
        if (code == EDI_LASTGROUPITEM) return v[last];
        for (std::size_t step = 1; step <= size; ++step) {
            std::size_t rel = at - first;
            // Wraps inside the group: with first = 2, size = 3 and at = 4, next computes (2 + 1) %
            // 3 = 0 and lands on 2.
            std::size_t i = first + (code == EDI_NEXTGROUPITEM ? (rel + step) % size : (rel + size - step) % size);
            if (Focusable(v[i])) return v[i];
        }
        return v[at];
    }
    default: return 0;
    }
}

}  // extern "C"
