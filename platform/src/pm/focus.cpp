// Focus and activation. The process has one focus window and one active
// window (the frame, a child of the desktop, that holds the focus). When the
// focus moves to a window of another frame, the messages go in this order:
//   1. WM_SETFOCUS(new, FALSE) to the window losing the focus,
//   2. WM_ACTIVATE(FALSE) to the frame losing activation,
//   3. WM_ACTIVATE(TRUE) to the frame gaining it (it comes to the top),
//   4. WM_SETFOCUS(old, TRUE) to the window gaining the focus.
// So a control that starts something on gaining the focus and its dialog
// that starts something on activation stop in the reverse order of starting.
#include <algorithm>

#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

bool Usable(Window* w) { return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED); }

void BringToTop(HWND top) {
    Window* d = Find(HWND_DESKTOP);
    if (!d) return;
    auto& v = d->children;
    auto it = std::find(v.begin(), v.end(), top);
    if (it == v.end() || it + 1 == v.end()) return;
    v.erase(it);
    v.push_back(top);
    // Windows it owns stay in front of it.
    std::vector<HWND> owned;
    for (HWND h : v)
        if (Window* w = Find(h); w && w->owner == top) owned.push_back(h);
    for (HWND h : owned) {
        v.erase(std::find(v.begin(), v.end(), h));
        v.push_back(h);
    }
}

// The top-level window to activate when `leaving` goes: its owner's, else the front one.
HWND NextActive(HWND leaving) {
    std::lock_guard lock(S().mutex);
    Window* l = Find(leaving);
    HWND leavingTop = TopLevelOf(leaving);
    if (l && leavingTop != leaving) return leavingTop;  // a child went: its frame stays active
    Window* top = Find(leavingTop);
    if (top && top->owner) {
        HWND ownerTop = TopLevelOf(top->owner);
        if (ownerTop != leavingTop && Usable(Find(ownerTop))) return ownerTop;
    }
    Window* d = Find(HWND_DESKTOP);
    if (!d) return 0;
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
        if (*it == leavingTop) continue;
        if (Usable(Find(*it))) return *it;
    }
    return 0;
}

}  // namespace

void FocusAfterLoss(HWND leaving) {
    HWND next = NextActive(leaving);
    if (next) {
        HWND top = TopLevelOf(leaving);
        if (next == top) {  // a child of a frame that stays
            WinSetFocus(HWND_DESKTOP, next);
            return;
        }
        WinSetActiveWindow(HWND_DESKTOP, next);
        return;
    }
    WinSetFocus(HWND_DESKTOP, 0);
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

BOOL APIENTRY WinSetFocus(HWND, HWND hwndSetFocus) {
    KV_TRACE(Pm, "WinSetFocus(%u)", hwndSetFocus);
    State& s = S();
    HWND old = 0, oldTop = 0, newTop = 0;
    {
        std::lock_guard lock(s.mutex);
        if (hwndSetFocus && !Find(hwndSetFocus)) return FALSE;
        if (hwndSetFocus == HWND_DESKTOP) hwndSetFocus = 0;
        old = s.focus;
        if (old == hwndSetFocus) return TRUE;
        oldTop = s.active;
        newTop = hwndSetFocus ? TopLevelOf(hwndSetFocus) : 0;
        if (Window* t = Find(newTop); t && t->noActivate) newTop = oldTop;  // a popup menu
        s.focus = 0;
    }
    if (old) CallProc(old, WM_SETFOCUS, MPFROMHWND(hwndSetFocus), MPFROMLONG(FALSE));
    if (newTop != oldTop) {
        if (oldTop) {
            {
                std::lock_guard lock(s.mutex);
                if (Window* t = Find(oldTop)) {
                    t->focusSave = old && WinIsChild(old, oldTop) ? old : t->focusSave;
                    t->invalid = true;
                }
                s.active = 0;
            }
            CallProc(oldTop, WM_ACTIVATE, MPFROMLONG(FALSE), MPFROMHWND(oldTop));
        }
        {
            std::lock_guard lock(s.mutex);
            s.active = newTop;
            if (Window* t = Find(newTop)) {
                t->invalid = true;
                BringToTop(newTop);
            }
            MarkScreenDirty();
        }
        if (newTop) CallProc(newTop, WM_ACTIVATE, MPFROMLONG(TRUE), MPFROMHWND(newTop));
    }
    {
        std::lock_guard lock(s.mutex);
        // A handler above may have moved the focus on already.
        if (s.focus != 0) return TRUE;
        if (hwndSetFocus && !Find(hwndSetFocus)) return FALSE;
        s.focus = hwndSetFocus;
        MarkScreenDirty();
    }
    if (hwndSetFocus) CallProc(hwndSetFocus, WM_SETFOCUS, MPFROMHWND(old), MPFROMLONG(TRUE));
    return TRUE;
}

HWND APIENTRY WinQueryFocus(HWND) {
    std::lock_guard lock(S().mutex);
    return S().focus;
}

HWND APIENTRY WinQueryActiveWindow(HWND) {
    std::lock_guard lock(S().mutex);
    return S().active;
}

BOOL APIENTRY WinSetActiveWindow(HWND, HWND hwnd) {
    HWND target = 0;
    {
        std::lock_guard lock(S().mutex);
        HWND top = TopLevelOf(hwnd);
        Window* t = Find(top);
        if (!t) return FALSE;
        if (S().active == top && S().focus && WinIsChild(S().focus, top)) {
            BringToTop(top);
            MarkScreenDirty();
            return TRUE;
        }
        target = t->focusSave && Find(t->focusSave) && WinIsChild(t->focusSave, top) ? t->focusSave : top;
    }
    return WinSetFocus(HWND_DESKTOP, target);
}

}  // extern "C"
