// The window table: creation and destruction, the tree of parents and
// children in z-order, owners, positions, visibility, enabling, text and
// window words.
#include <algorithm>
#include <cstring>

#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pm {

// Keeps a process-wide table of windows, keyed by handle, in a State that is allocated once and
// not freed, so it outlives static destruction. Handles are looked up under the state's mutex, and
// a missing window gives a failure result. Changes are made under the lock, while messages such as
// WM_CREATE, WM_SIZE and WM_DESTROY go out after it is released, because a window procedure may
// call back into these functions. A parent lists its children back to front, and a child names its
// parent by handle. WinInitialize creates the desktop and object roots, so it has to run before
// the first WinCreateWindow.
State& S() {
    static auto* s = new State;
    return *s;
}

// A window marked as destroying counts as missing here. The pointer is good only while the caller
// holds the mutex, since WinDestroyWindow erases entries under it.
Window* Find(HWND hwnd) {
    auto& windows = S().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() || it->second->destroying ? nullptr : it->second.get();
}

bool IsDesktop(HWND hwnd) { return hwnd == HWND_DESKTOP; }

// Climbs until the parent is a root or 0. A window under HWND_OBJECT gives 0, as does an unknown
// handle.
HWND TopLevelOf(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    while (w && w->parent != HWND_DESKTOP && w->parent != HWND_OBJECT && w->parent != 0) w = Find(w->parent);
    return w && (w->parent == HWND_DESKTOP) ? w->hwnd : 0;
}

// Adds up the offsets from hwnd to just below the desktop: a child at (2,1) in a window at (10,5)
// gives (12,6). The desktop and unknown handles give (0,0).
POINTL ScreenOrigin(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    POINTL p{0, 0};
    for (Window* w = Find(hwnd); w && !IsDesktop(w->hwnd); w = Find(w->parent)) {
        p.x += w->x;
        p.y += w->y;
    }
    return p;
}

// The window and its ancestors must all have WS_VISIBLE, and the climb must end at the desktop. A
// chain that ends elsewhere is not on screen.
bool VisibleOnScreen(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (IsDesktop(w->hwnd)) return true;
    }
    return false;
}

namespace {

// The front window under (x, y) of hwnd's cells, hwnd itself when no child is.
HWND ChildAt(Window* w, LONG x, LONG y) {
    // Children are stored back to front, so the reverse walk meets the front one first.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = Find(*it);
        if (!c || !(c->style & WS_VISIBLE)) continue;
        // The far edges are exclusive: a child at x 5 with cx 3 covers 5 to 7. The recursion
        // passes coordinates relative to the child, as its own children are placed within it.
        if (x >= c->x && x < c->x + c->cx && y >= c->y && y < c->y + c->cy) return ChildAt(c, x - c->x, y - c->y);
    }
    return w->hwnd;
}

// The extra pointer's worth of bytes means that a class registered with cbWindowData 0 still has
// room for one pointer at index 0.
std::size_t WordBytes(const ClassInfo& cls) { return std::max<std::size_t>(cls.cbWindowData, 0) + sizeof(void*); }

// Takes the window out of its parent's list but leaves w.parent as it was; a caller that moves the
// window sets it.
void Unlink(Window& w) {
    if (Window* p = Find(w.parent)) {
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), w.hwnd), v.end());
    }
}

// The handle must not be in the list yet, or it would appear twice. With children A, B, C from
// back to front, inserting X behind B gives A, X, B, C.
void InsertInZOrder(Window& parent, HWND hwnd, HWND behind) {
    auto& v = parent.children;
    if (behind == HWND_BOTTOM) {
        v.insert(v.begin(), hwnd);
        return;
    }
    // A sibling that is not in this list is no error: the window then goes on top.
    auto at = std::find(v.begin(), v.end(), behind);
    if (behind == HWND_TOP || at == v.end()) {
        v.push_back(hwnd);
        return;
    }
    v.insert(at, hwnd);  // behind a sibling: just below it
}

// Only sets flags; the callers pair it with MarkScreenDirty.
void Invalidate(Window& w, bool children) {
    w.invalid = true;
    if (children)
        for (HWND c : w.children)
            if (Window* cw = Find(c)) Invalidate(*cw, true);
}

// Children first to last, then the window; each gets WM_DESTROY before its children.
void CollectSubtree(HWND hwnd, std::vector<HWND>& out) {
    Window* w = Find(hwnd);
    if (!w) return;
    // The window is pushed before its children, so a forward walk of the result meets parents
    // first and a backward walk meets children first. WinDestroyWindow relies on both.
    out.push_back(hwnd);
    for (HWND c : w->children) CollectSubtree(c, out);
}

}  // namespace

// Screen coordinates are the desktop's own, so the search starts there unshifted. Gives the
// desktop when no child is hit, and 0 before WinInitialize has run.
HWND WindowAt(LONG screenX, LONG screenY) {
    std::lock_guard lock(S().mutex);
    Window* d = Find(HWND_DESKTOP);
    return d ? ChildAt(d, screenX, screenY) : 0;
}

// Copies the procedure under the lock and calls it after this lock is released. A window without a
// procedure gets the default one; a missing window gives nullptr, which WinCreateWindow would read
// as consent to WM_CREATE.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PFNWP proc = nullptr;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return nullptr;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void InvalidateWindow(HWND hwnd, bool children) {
    std::lock_guard lock(S().mutex);
    if (Window* w = Find(hwnd)) Invalidate(*w, children);
    MarkScreenDirty();
}

namespace {

// A snapshot of child handles, with next as the index to hand out. Handles rather than pointers,
// because windows may be destroyed between two calls.
struct Enumeration {
    std::vector<HWND> windows;  // top first
    std::size_t next = 0;
};

// Has no lock of its own: the enumeration functions use it under the window table's mutex.
std::map<HENUM, Enumeration>& Enumerations() {
    static auto* m = new std::map<HENUM, Enumeration>;
    return *m;
}

}  // namespace

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

HAB APIENTRY WinInitialize(ULONG flOptions) {
    KV_TRACE(Pm, "WinInitialize(0x%x)", flOptions);
    StartScriptFromEnvironment();
    State& s = S();
    std::lock_guard lock(s.mutex);
    RegisterStandardClasses();
    // Both roots are made together, so the desktop's presence stands for both. Later calls leave
    // the existing tree alone.
    if (!s.windows.count(HWND_DESKTOP)) {
        auto d = std::make_unique<Window>();
        d->hwnd = HWND_DESKTOP;
        d->style = WS_VISIBLE;
        d->cx = kScreenWidth;
        d->cy = kScreenHeight;
        d->hasBackground = true;
        d->background = palette::kDesktop;
        ResizeCells(*d);
        s.windows[HWND_DESKTOP] = std::move(d);
        auto o = std::make_unique<Window>();
        o->hwnd = HWND_OBJECT;
        s.windows[HWND_OBJECT] = std::move(o);
    }
    return 1;
}

BOOL APIENTRY WinTerminate(HAB hab) {
    KV_TRACE(Pm, "WinTerminate(%u)", hab);
    return TRUE;
}

BOOL APIENTRY WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
    KV_TRACE(Pm, "WinRegisterClass(%u, %s, 0x%x, %u)", hab, pszClassName ? ClassName(pszClassName).c_str() : "NULL",
             flStyle, cbWindowData);
    if (!pszClassName) return FALSE;
    auto cls = std::make_shared<ClassInfo>();
    cls->name = ClassName(pszClassName);
    if (cls->name.empty()) return FALSE;
    cls->proc = pfnWndProc;
    cls->style = flStyle;
    cls->cbWindowData = cbWindowData;
    std::lock_guard lock(S().mutex);
    // A name registered again replaces the earlier entry. Existing windows keep the procedure that
    // was copied into them at creation.
    S().classes[cls->name] = cls;
    return TRUE;
}

// Builds the window and links it under the lock, then sends WM_CREATE and WM_SIZE without it. The
// calling thread needs a message queue, and the parent and class must exist, otherwise the result
// is 0.
HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                              LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                              PVOID pPresParams) {
    std::string className = pszClass ? ClassName(pszClass) : std::string();
    KV_TRACE(Pm, "WinCreateWindow(%u, %s, %ld,%ld %ldx%ld, id %u)", hwndParent, className.c_str(),
             static_cast<long>(x), static_cast<long>(y), static_cast<long>(cx), static_cast<long>(cy), id);
    State& s = S();
    HWND hwnd = 0;
    CREATESTRUCT cs{};
    {
        std::lock_guard lock(s.mutex);
        MsgQueue* q = QueueOfThread();
        Window* parent = Find(hwndParent);
        auto cls = s.classes.find(className);
        if (!q || !parent || cls == s.classes.end()) {
            KV_TRACE(Pm, "WinCreateWindow: %s", !q ? "no message queue" : !parent ? "no parent" : "no such class");
            return 0;
        }
        auto w = std::make_unique<Window>();
        hwnd = w->hwnd = s.nextHwnd++;
        w->parent = hwndParent;
        // An unknown owner is dropped rather than refused, so the field does not start with a dead
        // handle.
        w->owner = Find(hwndOwner) ? hwndOwner : 0;
        w->cls = cls->second;
        w->proc = cls->second->proc;
        // Only these class bits carry over into the window's style; the other class bits stay with
        // the class.
        w->style = flStyle | (cls->second->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP | CS_SAVEBITS));
        w->id = static_cast<USHORT>(id);
        w->x = x;
        w->y = y;
        w->cx = std::max<LONG>(cx, 0);
        w->cy = std::max<LONG>(cy, 0);
        w->text = pszName ? pszName : "";
        w->words.assign(WordBytes(*cls->second), 0);
        w->hmq = q->hmq;
        ResizeCells(*w);
        InsertInZOrder(*parent, hwnd, hwndInsertBehind ? hwndInsertBehind : HWND_TOP);
        // The window must be in the table before WM_CREATE, because CallProc finds it by handle.
        // After the move w is empty and must not be used.
        s.windows[hwnd] = std::move(w);
        // Holds the arguments as the caller gave them, not the adjusted values: a negative cx
        // shows here although the window has 0.
        cs = CREATESTRUCT{pPresParams, pCtlData, id, hwndInsertBehind, hwndOwner, cy, cx, y, x, flStyle,
                          const_cast<PSZ>(pszName), const_cast<PSZ>(pszClass), hwndParent};
        MarkScreenDirty();
    }
    // A nonzero answer refuses the window. It is already linked, so it is taken down by the normal
    // route and its procedure also sees WM_DESTROY.
    if (CallProc(hwnd, WM_CREATE, pCtlData, &cs)) {
        KV_TRACE(Pm, "WinCreateWindow: WM_CREATE refused the window");
        WinDestroyWindow(hwnd);
        return 0;
    }
    if (cx > 0 && cy > 0) CallProc(hwnd, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(cx, cy));
    return hwnd;
}

// Works in phases: collect the subtree, move focus away, send WM_DESTROY from parents to children,
// then erase from children to parents. The roots cannot be destroyed.
BOOL APIENTRY WinDestroyWindow(HWND hwnd) {
    KV_TRACE(Pm, "WinDestroyWindow(%u)", hwnd);
    State& s = S();
    std::vector<HWND> subtree;
    {
        std::lock_guard lock(s.mutex);
        if (IsDesktop(hwnd) || hwnd == HWND_OBJECT || !Find(hwnd)) return FALSE;
        CollectSubtree(hwnd, subtree);
    }
    bool hadFocus = false;
    {
        std::lock_guard lock(s.mutex);
        hadFocus = std::find(subtree.begin(), subtree.end(), s.focus) != subtree.end() ||
                   std::find(subtree.begin(), subtree.end(), s.active) != subtree.end();
    }
    // Runs while the windows still exist and before the first WM_DESTROY.
    if (hadFocus) FocusAfterLoss(hwnd);
    for (HWND h : subtree) CallProc(h, WM_DESTROY, nullptr, nullptr);
    std::lock_guard lock(s.mutex);
    // Backward, so a child is erased while its parent's entry is still there for Unlink.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
        auto found = s.windows.find(*it);
        // A WM_DESTROY handler may itself have destroyed a window of the subtree, as the lock was
        // free meanwhile.
        if (found == s.windows.end()) continue;
        Unlink(*found->second);
        // Timers are searched in every queue, so none is left naming the erased window.
        for (auto& [hmq, q] : s.queues) {
            auto& t = q->timers;
            t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& tm) { return tm.hwnd == *it; }), t.end());
        }
        // Windows owned by the erased one are kept and only lose their owner. Clearing these
        // handles leaves no window pointing at a missing entry.
        for (auto& [h, w] : s.windows) {
            if (w->owner == *it) w->owner = 0;
            if (w->focusSave == *it) w->focusSave = 0;
        }
        if (s.focus == *it) s.focus = 0;
        if (s.active == *it) s.active = 0;
        s.windows.erase(found);
    }
    MarkScreenDirty();
    return TRUE;
}

BOOL APIENTRY WinIsWindow(HAB, HWND hwnd) {
    std::lock_guard lock(S().mutex);
    return Find(hwnd) != nullptr;
}

HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    Window* p = Find(w->parent);
    // With children A, B, C from back to front and hwnd B, step 1 gives A and step -1 gives C. At
    // either end the result is 0.
    auto sibling = [&](int step) -> HWND {
        if (!p) return 0;
        auto& v = p->children;
        auto it = std::find(v.begin(), v.end(), hwnd);
        if (it == v.end()) return 0;
        // children are back to front: "next" is the one behind
        if (step > 0) return it == v.begin() ? 0 : *(it - 1);
        return it + 1 == v.end() ? 0 : *(it + 1);
    };
    switch (cmd) {
    case QW_NEXT: return sibling(1);
    case QW_PREV: return sibling(-1);
    case QW_TOP: return w->children.empty() ? 0 : w->children.back();
    case QW_BOTTOM: return w->children.empty() ? 0 : w->children.front();
    case QW_OWNER: return w->owner;
    case QW_PARENT: return w->parent;
    case QW_FRAMEOWNER: return w->owner;
    default: return 0;
    }
}

// Looks at direct children only, front to back, so the frontmost wins when several share an id.
HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id) {
    std::lock_guard lock(S().mutex);
    Window* p = Find(hwndParent);
    if (!p) return 0;
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it)
        if (Window* c = Find(*it); c && c->id == id) return c->hwnd;
    return 0;
}

BOOL APIENTRY WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    Window* p = Find(hwndNewParent);
    if (!w || !p || IsDesktop(hwnd)) return FALSE;
    // Climbs from the new parent to the root. Meeting w would mean a loop of parents, in which the
    // upward walks in these functions would not end.
    for (Window* a = p; a; a = Find(a->parent))
        if (a == w) return FALSE;  // not into its own subtree
    Unlink(*w);
    w->parent = hwndNewParent;
    // The back of the list is the front of the z-order: the window arrives on top of its new
    // siblings.
    p->children.push_back(hwnd);
    MarkScreenDirty();
    return TRUE;
}

// An owner of 0 clears the link; any other handle must name an existing window.
BOOL APIENTRY WinSetOwner(HWND hwnd, HWND hwndNewOwner) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || (hwndNewOwner && !Find(hwndNewOwner))) return FALSE;
    w->owner = hwndNewOwner;
    return TRUE;
}

// A window counts as its own child. WinSetWindowPos needs this to notice focus on the very window
// it hides.
BOOL APIENTRY WinIsChild(HWND hwnd, HWND hwndParent) {
    std::lock_guard lock(S().mutex);
    for (Window* w = Find(hwnd); w; w = Find(w->parent))
        if (w->hwnd == hwndParent) return TRUE;
    return FALSE;
}

LONG APIENTRY WinQueryClassName(HWND hwnd, LONG cchMax, PCH pch) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !w->cls || !pch || cchMax <= 0) return 0;
    // One place is kept for the zero, which the result does not count: a name of 6 characters with
    // cchMax 4 copies 3 and returns 3.
    auto n = std::min<std::size_t>(w->cls->name.size(), static_cast<std::size_t>(cchMax - 1));
    std::memcpy(pch, w->cls->name.data(), n);
    pch[n] = '\0';
    return static_cast<LONG>(n);
}

// Applies the parts that fl selects under the lock, notes what really changed, and afterwards
// sends WM_SIZE, then WM_SHOW, then deals with focus and activation.
BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    KV_TRACE(Pm, "WinSetWindowPos(%u, %u, %ld,%ld %ldx%ld, 0x%x)", hwnd, hwndInsertBehind, static_cast<long>(x),
             static_cast<long>(y), static_cast<long>(cx), static_cast<long>(cy), fl);
    State& s = S();
    LONG oldCx = 0, oldCy = 0;
    bool sized = false, shown = false, hidden = false;
    {
        std::lock_guard lock(s.mutex);
        Window* w = Find(hwnd);
        if (!w || IsDesktop(hwnd)) return FALSE;
        oldCx = w->cx;
        oldCy = w->cy;
        if (fl & SWP_MOVE) {
            w->x = x;
            w->y = y;
        }
        if ((fl & SWP_SIZE) && (cx != w->cx || cy != w->cy)) {
            w->cx = std::max<LONG>(cx, 0);
            w->cy = std::max<LONG>(cy, 0);
            ResizeCells(*w);
            w->invalid = true;
            sized = true;
        }
        if (fl & SWP_ZORDER) {
            if (Window* p = Find(w->parent)) {
                // Unlinked first so the handle is in the list once. A hwndInsertBehind of 0
                // matches no sibling and puts the window on top.
                Unlink(*w);
                InsertInZOrder(*p, hwnd, hwndInsertBehind);
            }
        }
        // Only a real change sets shown or hidden, so showing a visible window sends no WM_SHOW.
        if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        if (fl & SWP_MAXIMIZE) {
            w->style |= WS_MAXIMIZED;
            w->style &= ~WS_MINIMIZED;
        }
        // Minimizing leaves WS_MAXIMIZED set, whereas maximizing clears WS_MINIMIZED. These flags
        // change only style bits; size and place need SWP_SIZE and SWP_MOVE.
        if (fl & SWP_MINIMIZE) w->style |= WS_MINIMIZED;
        if (fl & SWP_RESTORE) w->style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
        MarkScreenDirty();
    }
    if (sized) CallProc(hwnd, WM_SIZE, MPFROM2SHORT(oldCx, oldCy), MPFROM2SHORT(cx, cy));
    if (shown || hidden) CallProc(hwnd, WM_SHOW, MPFROMLONG(shown ? TRUE : FALSE), nullptr);
    if (hidden) {
        bool lost = false;
        {
            std::lock_guard lock(s.mutex);
            // WinIsChild takes the mutex again on this thread, so the mutex has to be a recursive
            // one.
            lost = (s.focus && WinIsChild(s.focus, hwnd)) || s.active == hwnd;
        }
        if (lost) FocusAfterLoss(hwnd);
    }
    if (fl & SWP_ACTIVATE) WinSetActiveWindow(HWND_DESKTOP, hwnd);
    return TRUE;
}

BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !pswp) return FALSE;
    *pswp = SWP{};
    pswp->x = w->x;
    pswp->y = w->y;
    pswp->cx = w->cx;
    pswp->cy = w->cy;
    pswp->hwnd = hwnd;
    // Reports the current state, not a past request: exactly one of SWP_SHOW and SWP_HIDE, plus
    // the minimized and maximized bits.
    pswp->fl = (w->style & WS_VISIBLE ? SWP_SHOW : SWP_HIDE) | (w->style & WS_MINIMIZED ? SWP_MINIMIZE : 0) |
               (w->style & WS_MAXIMIZED ? SWP_MAXIMIZE : 0);
    return TRUE;
}

BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !prclDest) return FALSE;
    *prclDest = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

BOOL APIENTRY WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
    if (!prgptl || cwpt < 0) return FALSE;
    // The points shift by the difference of the two origins: from (12,6) to (10,5) the point (1,1)
    // becomes (3,2). HWND_DESKTOP as target gives screen coordinates.
    POINTL from = ScreenOrigin(hwndFrom), to = ScreenOrigin(hwndTo);
    for (LONG i = 0; i < cwpt; ++i) {
        prgptl[i].x += from.x - to.x;
        prgptl[i].y += from.y - to.y;
    }
    return TRUE;
}

BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow) {
    // Without SWP_MOVE, SWP_SIZE and SWP_ZORDER the zeros are ignored, so only visibility changes.
    return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL APIENTRY WinIsWindowVisible(HWND hwnd) { return VisibleOnScreen(hwnd) ? TRUE : FALSE; }

BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable) {
    KV_TRACE(Pm, "WinEnableWindow(%u, %u)", hwnd, fEnable);
    bool changed = false;
    {
        std::lock_guard lock(S().mutex);
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        bool enabled = !(w->style & WS_DISABLED);
        // Compares the old and new state, so that repeating a call neither repaints the window nor
        // sends WM_ENABLE.
        changed = enabled != (fEnable != FALSE);
        if (fEnable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (changed) Invalidate(*w, false);
        MarkScreenDirty();
    }
    if (changed) CallProc(hwnd, WM_ENABLE, MPFROMLONG(fEnable ? TRUE : FALSE), nullptr);
    return TRUE;
}

// Tests the window's own bit only; a disabled parent does not count.
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// The text travels as a message, so the window's procedure decides what to do with it. A null
// pointer is taken as empty text.
BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText) {
    WNDPARAMS wp{};
    wp.fsStatus = WPM_TEXT | WPM_CCHTEXT;
    wp.pszText = const_cast<PSZ>(pszText ? pszText : "");
    wp.cchText = static_cast<ULONG>(std::strlen(wp.pszText));
    {
        std::lock_guard lock(S().mutex);
        if (!Find(hwnd)) return FALSE;
    }
    return WinSendMsg(hwnd, WM_SETWINDOWPARAMS, &wp, nullptr) ? TRUE : FALSE;
}

LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    WNDPARAMS wp{};
    wp.fsStatus = WPM_TEXT;
    wp.cchText = static_cast<ULONG>(cchBufferMax);
    wp.pszText = pchBuffer;
    // Leaves an empty text in the buffer when the message is not answered. On success strlen
    // counts up to the zero that the procedure left.
    pchBuffer[0] = '\0';
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr)) return 0;
    return static_cast<LONG>(std::strlen(pchBuffer));
}

LONG APIENTRY WinQueryWindowTextLength(HWND hwnd) {
    WNDPARAMS wp{};
    wp.fsStatus = WPM_CCHTEXT;
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr)) return 0;
    return static_cast<LONG>(wp.cchText);
}

BOOL APIENTRY WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    // The whole value must lie inside the window words. With 8-byte pointers and cbWindowData 4
    // there are 12 bytes, so 4 is the highest index. The copy is by memcpy because an index need
    // not be aligned.
    if (!w || index < 0 || static_cast<std::size_t>(index) + sizeof p > w->words.size()) return FALSE;
    std::memcpy(w->words.data() + index, &p, sizeof p);
    return TRUE;
}

PVOID APIENTRY WinQueryWindowPtr(HWND hwnd, LONG index) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    // Tested before the range check, as it names the procedure and not an offset. WinSetWindowPtr
    // has no such case; the procedure is replaced through WinSubclassWindow.
    if (index == QWP_PFNWP) return w ? reinterpret_cast<PVOID>(w->proc) : nullptr;
    if (!w || index < 0 || static_cast<std::size_t>(index) + sizeof(PVOID) > w->words.size()) return nullptr;
    PVOID p = nullptr;
    std::memcpy(&p, w->words.data() + index, sizeof p);
    return p;
}

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (index == QWL_STYLE) {
        // Replaces the whole style without sending messages: a change of WS_VISIBLE here brings no
        // WM_SHOW, unlike WinSetWindowPos.
        w->style = ul;
        MarkScreenDirty();
        return TRUE;
    }
    if (index < 0 || static_cast<std::size_t>(index) + sizeof ul > w->words.size()) return FALSE;
    std::memcpy(w->words.data() + index, &ul, sizeof ul);
    return TRUE;
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (index == QWL_STYLE) return w->style;
    if (index == QWL_HMQ) return w->hmq;
    // A bad index gives 0, which a caller cannot tell from a stored 0.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(ULONG) > w->words.size()) return 0;
    ULONG ul = 0;
    std::memcpy(&ul, w->words.data() + index, sizeof ul);
    return ul;
}

BOOL APIENTRY WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (index == QWS_ID) {
        w->id = us;
        return TRUE;
    }
    if (index < 0 || static_cast<std::size_t>(index) + sizeof us > w->words.size()) return FALSE;
    std::memcpy(w->words.data() + index, &us, sizeof us);
    return TRUE;
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    if (index == QWS_ID) return w->id;
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(USHORT) > w->words.size()) return 0;
    USHORT us = 0;
    std::memcpy(&us, w->words.data() + index, sizeof us);
    return us;
}

BOOL APIENTRY WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
    ULONG old = WinQueryWindowULong(hwnd, index);
    // Bits outside the mask keep their value: old 0xF0, mask 0x3C and data 0x0C give 0xC0 | 0x0C =
    // 0xCC.
    return WinSetWindowULong(hwnd, index, (old & ~flMask) | (flData & flMask));
}

PFNWP APIENTRY WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w || !pfnwp) return nullptr;
    PFNWP old = w->proc;
    w->proc = pfnwp;
    // A window without a procedure reports the default one, the same that CallProc would use, so
    // the caller has something to chain to.
    return old ? old : WinDefWindowProc;
}

HENUM APIENTRY WinBeginEnumWindows(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Guarded by the lock above. Numbering starts at 1 because 0 means failure.
    static HENUM next = 1;
    Enumeration e;
    // Copies the direct children front to back; windows created later are not part of this
    // enumeration.
    e.windows.assign(w->children.rbegin(), w->children.rend());
    Enumerations()[next] = std::move(e);
    return next++;
}

HWND APIENTRY WinGetNextWindow(HENUM henum) {
    std::lock_guard lock(S().mutex);
    auto it = Enumerations().find(henum);
    if (it == Enumerations().end()) return 0;
    while (it->second.next < it->second.windows.size()) {
        HWND h = it->second.windows[it->second.next++];
        // Windows destroyed since the snapshot are skipped, so 0 means the end of the list or an
        // unknown henum.
        if (Find(h)) return h;
    }
    return 0;
}

// The snapshot stays in the map until this call, even after the last window was handed out.
BOOL APIENTRY WinEndEnumWindows(HENUM henum) {
    std::lock_guard lock(S().mutex);
    return Enumerations().erase(henum) ? TRUE : FALSE;
}

}  // extern "C"
