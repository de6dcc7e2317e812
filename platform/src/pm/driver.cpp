// The test driver: a script of actions that the program's PM thread runs,
// one action each time it has nothing left to do (kv/pmtest.h).
#include <chrono>
#include <deque>

#include "kv/clock.h"
#include "kv/console.h"
#include "kv/pmtest.h"
#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pmtest {
namespace {

using kv::pm::InputEvent;
using kv::pm::S;

// An action gives true when it has done its step (it may need several idle
// points: a click is a press and a release), false while it waits.
struct Action {
    // Goes into the error text when the script gives up, and steers OnIdle too: a label that
    // starts with "wait" marks an action that feeds no input.
    std::string what;
    std::function<bool(int step)> run;  // true: done
    // How often run has been called so far. OnIdle raises it on each call, also while a wait
    // polls, so it counts attempts as well as phases.
    int step = 0;
};

// The queue between the code that writes the script and the idle hook that plays it. The mutex
// guards the fields but is released while an action runs, because actions may call Fail, which
// locks it.
struct Script {
    std::mutex mutex;
    std::deque<Action> actions;
    std::vector<std::string> errors;
    // When an action last finished or was given up, or when the Driver was built; the give-up time
    // counts from here.
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
};

// Allocated once and never destroyed, so the hook can still reach it while other statics are torn
// down.
Script& Sc() {
    static auto* s = new Script;
    return *s;
}

// Real time, only to end a script that waits for something that never comes.
constexpr auto kGiveUp = std::chrono::seconds(20);

// Feeds one finished keystroke in the form the console gives it. A character byte of 0 or 0xE0
// means that the scan code carries the key, hence the extended flag: VK_F1 goes in as 0 with scan
// 0x3B, VK_LEFT as 0xE0 with 0x4B.
void InjectKey(UCHAR ch, UCHAR scan, USHORT shift) {
    InputEvent e;
    e.kind = InputEvent::Key;
    e.key.chChar = ch;
    e.key.chScan = scan;
    e.key.fbStatus = static_cast<UCHAR>(KBDTRF_FINAL_CHAR_IN | ((ch == 0 || ch == 0xE0) ? KBDTRF_EXTENDED_CODE : 0));
    if (shift & KC_SHIFT) e.key.fsState |= KBDSTF_LEFTSHIFT;
    if (shift & KC_CTRL) e.key.fsState |= KBDSTF_CONTROL;
    if (shift & KC_ALT) e.key.fsState |= KBDSTF_ALT;
    kv::pm::Inject(e);
}

struct VirtualKeyRow {
    USHORT vkey;
    UCHAR ch;
    UCHAR scan;
};

// Some rows differ only in one column: VK_NEWLINE and VK_ENTER share character 0x0D and are told
// apart by the scan code, VK_TAB and VK_BACKTAB share scan 0x0F and are told apart by the
// character.
constexpr VirtualKeyRow kVirtualKeys[] = {
    {VK_ESC, 0x1B, 0x01},    {VK_BACKSPACE, 0x08, 0x0E}, {VK_TAB, 0x09, 0x0F},    {VK_BACKTAB, 0x00, 0x0F},
    {VK_NEWLINE, 0x0D, 0x1C}, {VK_ENTER, 0x0D, 0xE0},    {VK_SPACE, ' ', 0x39},   {VK_F1, 0, 0x3B},
    {VK_F2, 0, 0x3C},        {VK_F3, 0, 0x3D},          {VK_F4, 0, 0x3E},        {VK_F5, 0, 0x3F},
    {VK_F6, 0, 0x40},        {VK_F7, 0, 0x41},          {VK_F8, 0, 0x42},        {VK_F9, 0, 0x43},
    {VK_F10, 0, 0x44},       {VK_F11, 0, 0x85},         {VK_F12, 0, 0x86},       {VK_HOME, 0xE0, 0x47},
    {VK_UP, 0xE0, 0x48},     {VK_PAGEUP, 0xE0, 0x49},   {VK_LEFT, 0xE0, 0x4B},   {VK_RIGHT, 0xE0, 0x4D},
    {VK_END, 0xE0, 0x4F},    {VK_DOWN, 0xE0, 0x50},     {VK_PAGEDOWN, 0xE0, 0x51}, {VK_INSERT, 0xE0, 0x52},
    {VK_DELETE, 0xE0, 0x53},
};

// The window with this id: in the active window first, else any visible one.
HWND Locate(ULONG id) {
    std::lock_guard lock(S().mutex);
    HWND found = 0;
    for (auto& [hwnd, w] : S().windows) {
        if (w->id != id || !kv::pm::VisibleOnScreen(hwnd)) continue;
        // A match in the active window ends the search at once; one elsewhere is only remembered,
        // since a later entry may still belong to the active window. This matters when a dialog
        // and the window behind it use the same id.
        if (S().active && (hwnd == S().active || WinIsChild(hwnd, S().active))) return hwnd;
        if (!found) found = hwnd;
    }
    return found;
}

void InjectClick(HWND hwnd, int button, bool pressed) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    POINTL o = kv::pm::ScreenOrigin(hwnd);
    // Window coordinates count upwards from the bottom left. For an even height the upper of the
    // two middle rows is taken: height 4 gives 3 / 2 + 3 % 2 = 2, height 3 gives 1.
    LONG x = o.x + r.xRight / 2, y = o.y + (r.yTop - 1) / 2 + ((r.yTop - 1) % 2);
    if (r.yTop == 1) y = o.y;
    InputEvent e;
    e.kind = InputEvent::Mouse;
    e.column = static_cast<int>(x);
    // Screen rows count downwards, so y is mirrored: y = 0 is the bottom row, kScreenHeight - 1.
    e.row = static_cast<int>(kv::pm::kScreenHeight - 1 - y);
    e.button = button;
    e.pressed = pressed;
    kv::pm::Inject(e);
}

// Locks the script mutex, which is not recursive, so the caller must not hold it.
void Fail(const std::string& what) {
    std::lock_guard lock(Sc().mutex);
    Sc().errors.push_back(what);
}

// Ends every dialog and loop of the program: the script cannot go on.
void Abandon(const std::string& why) {
    Fail(why);
    std::vector<HWND> dialogs;
    std::vector<HMQ> queues;
    {
        // Only handles are gathered under the lock. Dismissing and posting come after it, so that
        // neither runs while the maps are being walked.
        std::lock_guard lock(S().mutex);
        for (auto& [hwnd, w] : S().windows)
            if (w->isDialog && !w->dismissed) dialogs.push_back(hwnd);
        for (auto& [hmq, q] : S().queues) queues.push_back(hmq);
    }
    for (HWND d : dialogs) WinDismissDlg(d, DID_ERROR);
    for (HMQ q : queues) WinPostQueueMsg(q, WM_QUIT, nullptr, nullptr);
}

// Runs the next action at an idle point; true when it did something.
bool OnIdle() {
    // Works in three parts: pick the front action under the lock, run it without the lock, then
    // lock again to record the outcome. The action stays at the front until it is done or given
    // up, and a deque keeps the reference valid when the action itself queues more at the back.
    Script& s = Sc();
    Action* a = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.actions.empty()) {
            if (std::chrono::steady_clock::now() - s.lastProgress > kGiveUp) {
                // Restarts the count, so a program that still does not end is abandoned again only
                // after another full kGiveUp.
                s.lastProgress = std::chrono::steady_clock::now();
                a = nullptr;
            } else {
                return false;
            }
        } else {
            a = &s.actions.front();
        }
    }
    if (!a) {
        Abandon("the script ended while the program still waits");
        return true;
    }
    bool done = a->run(a->step++);
    std::lock_guard lock(s.mutex);
    auto now = std::chrono::steady_clock::now();
    if (done) {
        s.actions.pop_front();
        s.lastProgress = now;
        return true;
    }
    // The first call of an action never gives up, however long ago the last progress was; from the
    // second call on the time limit applies. Only this action is dropped, those behind it stay
    // queued.
    if (a->step > 1 && now - s.lastProgress > kGiveUp) {
        std::string what = a->what;
        s.actions.pop_front();
        s.lastProgress = now;
        // Abandon calls Fail, which takes this same mutex. It must be locked again afterwards,
        // because the lock_guard unlocks it on return.
        s.mutex.unlock();
        Abandon("gave up waiting: " + what);
        s.mutex.lock();
        return true;
    }
    return a->step > 0 && a->what.rfind("wait", 0) != 0;  // an input step was fed; a wait fed nothing
}

WindowInfo Describe(HWND hwnd, int depth) {
    WindowInfo i;
    i.hwnd = hwnd;
    i.depth = depth;
    i.id = WinQueryWindowUShort(hwnd, QWS_ID);
    char cls[64];
    if (WinQueryClassName(hwnd, sizeof cls, cls) > 0) i.className = cls;
    char text[1024];
    LONG n = WinQueryWindowText(hwnd, sizeof text, text);
    i.text.assign(text, static_cast<std::size_t>(n > 0 ? n : 0));
    i.visible = WinIsWindowVisible(hwnd);
    i.enabled = WinIsWindowEnabled(hwnd);
    i.focus = WinQueryFocus(HWND_DESKTOP) == hwnd;
    i.active = WinQueryActiveWindow(HWND_DESKTOP) == hwnd;
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    // Only buttons that are not push buttons are asked for a check state; for all other windows
    // the field keeps its default.
    if (i.className == "#3" && (style & BS_PRIMARYSTYLES) != BS_PUSHBUTTON)
        i.checked = static_cast<int>(SHORT1FROMMR(WinSendMsg(hwnd, BM_QUERYCHECK, nullptr, nullptr)));
    if (i.className == "#6") i.readOnly = WinSendMsg(hwnd, EM_QUERYREADONLY, nullptr, nullptr) != nullptr;
    if (i.className == "#10") i.readOnly = WinSendMsg(hwnd, MLM_QUERYREADONLY, nullptr, nullptr) != nullptr;
    return i;
}

// Lists each window before its own children, depth first. The children are collected and the
// enumeration closed before Describe sends any messages. The desktop itself is not listed; its
// direct children get the starting depth.
void Walk(HWND hwnd, int depth, std::vector<WindowInfo>& out) {
    std::vector<HWND> children;
    HENUM e = WinBeginEnumWindows(hwnd);
    while (HWND h = WinGetNextWindow(e)) children.push_back(h);
    WinEndEnumWindows(e);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {  // back to front: template order
        out.push_back(Describe(*it, depth));
        Walk(*it, depth + 1, out);
    }
}

void Add(std::string what, std::function<bool(int)> run) {
    std::lock_guard lock(Sc().mutex);
    Sc().actions.push_back(Action{std::move(what), std::move(run), 0});
}

}  // namespace

// Script and PM state are static and outlive a Driver, so whatever an earlier one left is cleared
// here. The two mutexes are taken one after the other, never together.
Driver::Driver() {
    kv::console::UseHeadless();
    {
        std::lock_guard lock(Sc().mutex);
        Sc().actions.clear();
        Sc().errors.clear();
        // Without this, time spent before this Driver existed would count towards the give-up
        // limit.
        Sc().lastProgress = std::chrono::steady_clock::now();
    }
    std::lock_guard lock(S().mutex);
    S().testMode = true;
    S().idleHook = OnIdle;
    S().messageBoxes.clear();
    S().alarms.clear();
    S().pointers.clear();
    S().helpRequests.clear();
    S().input.clear();
    S().shownValid = false;
    S().screenDirty = true;
}

// Unhooks the script and drops unread input. Actions and errors stay in the static Script until
// the next Driver is built.
Driver::~Driver() {
    std::lock_guard lock(S().mutex);
    S().idleHook = nullptr;
    S().input.clear();
}

Driver& Driver::WaitWindow(ULONG id) {
    Add("wait for window " + std::to_string(id), [id](int) { return Locate(id) != 0; });
    return *this;
}

Driver& Driver::Key(USHORT vkey, USHORT shift) {
    Add("key " + std::to_string(vkey), [vkey, shift](int) {
        for (const auto& row : kVirtualKeys)
            if (row.vkey == vkey) {
                USHORT s = shift;
                // VK_BACKTAB implies the shift state, so callers need not pass it.
                if (vkey == VK_BACKTAB) s |= KC_SHIFT;
                InjectKey(row.ch, row.scan, s);
                return true;
            }
        // An unknown key is recorded and counts as done, so the script moves on instead of
        // stalling.
        Fail("no such virtual key " + std::to_string(vkey));
        return true;
    });
    return *this;
}

Driver& Driver::Char(char c, USHORT shift) {
    Add(std::string("char ") + c, [c, shift](int) {
        InjectKey(static_cast<UCHAR>(c), 0, shift);
        return true;
    });
    return *this;
}

// Queues one action per character, so the program handles each before the next is fed.
Driver& Driver::Type(const std::string& text) {
    for (char c : text) Char(c);
    return *this;
}

// Does not wait for the window: if it is not visible when the action runs, that is an error and
// nothing is pressed. Queue WaitWindow first when it may appear later. The handle sits behind a
// shared_ptr so that the press and the release, two calls of the same closure, see the same one.
Driver& Driver::Click(ULONG id, int button) {
    // A press at one idle point, the release at the next.
    auto hwnd = std::make_shared<HWND>(0);
    Add("click " + std::to_string(id), [id, button, hwnd](int step) {
        if (step == 0) {
            *hwnd = Locate(id);
            if (!*hwnd) {
                Fail("click: no visible window " + std::to_string(id));
                return true;
            }
            InjectClick(*hwnd, button, true);
            return false;
        }
        // The release goes to the window that was pressed, not to a new search by id, and is left
        // out if the press made the window go away.
        if (WinIsWindow(0, *hwnd)) InjectClick(*hwnd, button, false);
        return true;
    });
    return *this;
}

// Feeds press, release, press, release at four idle points; no event marks the second press as
// special.
Driver& Driver::DoubleClick(ULONG id) { return Click(id).Click(id); }

// The click lands in the middle of the window. In an entry field 10 wide that holds "abc", column
// 5 is clamped to position 3, so the text is appended; nothing already there is replaced.
Driver& Driver::TypeInto(ULONG id, const std::string& text) { return Click(id).Type(text); }

// Two actions: wait until a message box is visible and not yet dismissed, then click the button
// whose id is mbid.
Driver& Driver::AnswerMessageBox(ULONG mbid) {
    Add("wait for a message box", [](int) {
        std::lock_guard lock(S().mutex);
        for (auto& [hwnd, w] : S().windows)
            if (w->isMessageBox && (w->style & WS_VISIBLE) && !w->dismissed) return true;
        return false;
    });
    return Click(mbid);
}

// The step runs without the script lock, so it may queue more actions; they go behind those
// already queued.
Driver& Driver::Do(std::function<void()> step) {
    Add("code", [step](int) {
        step();
        return true;
    });
    return *this;
}

// Composes first, so that the dump shows the present state of the windows and not the last one
// drawn.
std::string Driver::Picture() const {
    kv::pm::ComposeAndShow();
    return kv::console::Dump();
}

std::vector<WindowInfo> Driver::Tree() const {
    std::vector<WindowInfo> out;
    Walk(HWND_DESKTOP, 0, out);
    tree_ = out;
    return out;
}

// Takes a fresh snapshot and prefers a visible window to a hidden one with the same id. The
// pointer leads into tree_ and holds only until the next Tree or FindWindow call.
const WindowInfo* Driver::FindWindow(ULONG id) const {
    Tree();
    for (const auto& w : tree_)
        if (w.id == id && w.visible) return &w;
    for (const auto& w : tree_)
        if (w.id == id) return &w;
    return nullptr;
}

std::vector<MessageBoxRecord> Driver::MessageBoxes() const {
    std::lock_guard lock(S().mutex);
    return S().messageBoxes;
}

std::vector<ULONG> Driver::Alarms() const {
    std::lock_guard lock(S().mutex);
    return S().alarms;
}

std::vector<LONG> Driver::Pointers() const {
    std::lock_guard lock(S().mutex);
    return S().pointers;
}

std::vector<HelpRequest> Driver::HelpRequests() const {
    std::lock_guard lock(S().mutex);
    return S().helpRequests;
}

std::vector<std::string> Driver::Errors() const {
    std::lock_guard lock(Sc().mutex);
    return Sc().errors;
}

// An action leaves the queue only after it has finished, so this is still false when asked from
// inside the last one.
bool Driver::ScriptDone() const {
    std::lock_guard lock(Sc().mutex);
    return Sc().actions.empty();
}

}  // namespace kv::pmtest
