// Input: keys and mouse events of the console become WM_CHAR and button
// messages of the window that has the focus or lies under the pointer. A
// reader thread takes them from the console; the test driver puts them in
// by the same way (Inject) when it runs the script.
#include <thread>

#include "kv/clock.h"
#include "kv/console.h"
#include "kv/trace.h"
#include "os2/kbd.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Milliseconds on the kv::clock::NowMs clock. MouseMessage compares with <=, so a second press
// exactly 500 ms after the first still pairs with it.
constexpr std::uint64_t kDoubleClickMs = 500;

struct ScanRow {
    UCHAR scan;
    USHORT vkey;
};

constexpr ScanRow kScanKeys[] = {
    {0x01, VK_ESC},     {0x0E, VK_BACKSPACE}, {0x0F, VK_TAB},    {0x1C, VK_NEWLINE}, {0xE0, VK_ENTER},
    {0x39, VK_SPACE},   {0x3B, VK_F1},        {0x3C, VK_F2},     {0x3D, VK_F3},      {0x3E, VK_F4},
    {0x3F, VK_F5},      {0x40, VK_F6},        {0x41, VK_F7},     {0x42, VK_F8},      {0x43, VK_F9},
    {0x44, VK_F10},     {0x85, VK_F11},       {0x86, VK_F12},    {0x47, VK_HOME},    {0x48, VK_UP},
    {0x49, VK_PAGEUP},  {0x4B, VK_LEFT},      {0x4D, VK_RIGHT},  {0x4F, VK_END},     {0x50, VK_DOWN},
    {0x51, VK_PAGEDOWN}, {0x52, VK_INSERT},   {0x53, VK_DELETE},
};

// The scan codes of F1-F12 with Shift, Ctrl and Alt (the key alone is in kScanKeys).
USHORT ShiftedFunctionKey(UCHAR scan) {
    // Each start opens a run of ten codes in F1 to F10 order, so the result relies on consecutive
    // VK_F values. Scan 0x60 falls in the run from 0x5E at offset 2 and gives VK_F1 + 2, which is
    // F3.
    for (UCHAR f1 : {0x54, 0x5E, 0x68})
        if (scan >= f1 && scan < f1 + 10) return static_cast<USHORT>(VK_F1 + (scan - f1));
    // Here F11 and F12 alternate: 0x89 is at the even offset 2 and gives F11, 0x8C at the odd
    // offset 5 gives F12.
    if (scan >= 0x87 && scan <= 0x8C) return static_cast<USHORT>((scan - 0x87) % 2 == 0 ? VK_F11 : VK_F12);
    return 0;
}

// Returns 0 when the key has no virtual key. Space is decided by its character before any scan
// code is looked at.
USHORT VirtualKeyOf(const KBDKEYINFO& key) {
    bool extended = key.chChar == 0 || key.chChar == 0xE0;
    if (key.chChar == ' ') return VK_SPACE;
    if (extended)
        if (USHORT vkey = ShiftedFunctionKey(key.chScan)) return vkey;
    for (const auto& row : kScanKeys) {
        if (row.scan != key.chScan) continue;
        // A typed character that happens to share a scan code is no virtual key.
        bool control = key.chChar == 0x1B || key.chChar == 0x08 || key.chChar == 0x09 || key.chChar == 0x0D;
        // Scan 0x48 with character '8' ends here with 0, while the same scan with character 0 or
        // 0xE0 goes on to VK_UP.
        if (!extended && !control) return 0;
        if (row.vkey == VK_TAB && (key.fsState & (KBDSTF_LEFTSHIFT | KBDSTF_RIGHTSHIFT))) return VK_BACKTAB;
        return row.vkey;
    }
    return 0;
}

USHORT ShiftFlags(USHORT fsState) {
    USHORT fs = 0;
    if (fsState & (KBDSTF_LEFTSHIFT | KBDSTF_RIGHTSHIFT)) fs |= KC_SHIFT;
    if (fsState & KBDSTF_CONTROL) fs |= KC_CTRL;
    if (fsState & KBDSTF_ALT) fs |= KC_ALT;
    return fs;
}

// A button of 0 means there is no earlier press to pair with. The position is in desktop
// coordinates, y counted from the bottom.
struct Click {
    int button = 0;
    LONG x = -1, y = -1;
    std::uint64_t at = 0;
};
Click lastClick;
HWND capture = 0;

// Walks from the window up through its parents, stopping at the desktop, so one disabled ancestor
// blocks input to everything inside it. An unknown handle skips the loop and fails the last test.
bool Deliverable(HWND hwnd) {
    for (Window* w = Find(hwnd); w && !IsDesktop(w->hwnd); w = Find(w->parent))
        if (w->style & WS_DISABLED) return false;
    return Find(hwnd) != nullptr;
}

// Runs with the state mutex held by TakeInput. False means the key has no receiver, and TakeInput
// then drops it.
bool KeyMessage(const InputEvent& e, QMSG& q) {
    State& s = S();
    HWND target = s.focus ? s.focus : s.active;
    if (!target || !Deliverable(target)) return false;
    USHORT vkey = VirtualKeyOf(e.key);
    USHORT fs = ShiftFlags(e.key.fsState) | KC_SCANCODE;
    USHORT chr = 0;
    bool extended = e.key.chChar == 0 || e.key.chChar == 0xE0;
    if (!extended) {
        chr = e.key.chChar;
        fs |= KC_CHAR;
        // Ctrl+A arrives as character 1 and becomes 1 + 97 - 1 = 97, 'a'. The vkey test keeps
        // Backspace, Tab, Enter and Escape, which are control characters too, from turning into
        // letters.
        if ((fs & KC_CTRL) && chr < 0x20 && !vkey) chr = static_cast<USHORT>(chr + 'a' - 1);  // Ctrl+letter
    }
    if (vkey) fs |= KC_VIRTUALKEY;
    if ((fs & KC_ALT) && extended && !vkey) {
        // Alt with a letter: the console gives the letter as the character.
        chr = e.key.chChar;
    }
    q = QMSG{};
    q.hwnd = target;
    q.msg = WM_CHAR;
    // Flags fill the low 16 bits, the repeat count of 1 starts at bit 16 and the scan code takes
    // the top byte.
    q.mp1 = MPFROMLONG(static_cast<ULONG>(fs) | (1UL << 16) | (static_cast<ULONG>(e.key.chScan) << 24));
    q.mp2 = MPFROM2SHORT(chr, vkey);
    q.time = static_cast<ULONG>(kv::clock::NowMs());
    return true;
}

// replay: the press comes again after the activation it caused.
bool MouseMessage(const InputEvent& e, QMSG& q, bool replay) {
    // Console rows count down from the top, window coordinates up from the bottom: row 0 becomes
    // kScreenHeight - 1.
    LONG x = e.column, y = kScreenHeight - 1 - e.row;
    HWND target = capture ? capture : WindowAt(x, y);
    if (!target || IsDesktop(target) || !Deliverable(target)) return false;
    POINTL origin = ScreenOrigin(target);
    std::uint64_t now = kv::clock::NowMs();
    ULONG msg = 0;
    if (e.button == 1) {
        msg = e.pressed ? WM_BUTTON1DOWN : WM_BUTTON1UP;
    } else if (e.button == 2) {
        msg = e.pressed ? WM_BUTTON2DOWN : WM_BUTTON2UP;
    } else {
        return false;
    }
    if (e.pressed && replay) {
        // The first pass has already updated lastClick. It leaves button 0 there only after a
        // double click, so that is how the replayed press learns which message it was.
        if (lastClick.button == 0) msg = e.button == 1 ? WM_BUTTON1DBLCLK : WM_BUTTON2DBLCLK;
    } else if (e.pressed) {
        bool twice = lastClick.button == e.button && lastClick.x == x && lastClick.y == y &&
                     now - lastClick.at <= kDoubleClickMs;
        if (twice) msg = e.button == 1 ? WM_BUTTON1DBLCLK : WM_BUTTON2DBLCLK;
        // Clearing the record after a double click makes a quick third press a single click again
        // instead of a second double.
        lastClick = twice ? Click{} : Click{e.button, x, y, now};
        // A press in a window of another frame makes that frame the active one first.
        HWND top = TopLevelOf(target);
        if (top && top != S().active) {
            // Goes to the front so that the press still precedes its own release and later input.
            // The negated button tells TakeInput that this is the replay, which keeps the press
            // from being counted twice.
            S().input.push_front(e);  // delivered after the activation
            S().input.front().button = -e.button;
            q = QMSG{};
            q.hwnd = top;
            q.msg = WM_NULL;
            q.mp1 = MPFROMLONG(0x4B56);  // the activation marker below
            return true;
        }
    }
    q = QMSG{};
    q.hwnd = target;
    q.msg = msg;
    // Relative to the target's origin; with a capture the pointer may lie outside the window, and
    // these can then be negative.
    q.mp1 = MPFROM2SHORT(x - origin.x, y - origin.y);
    q.mp2 = MPFROM2SHORT(0, 0);
    q.time = static_cast<ULONG>(now);
    q.ptl = POINTL{x, y};
    return true;
}

void ReadConsole() {
    kv::console::EnableMouse(true);
    for (;;) {
        kv::console::InputEvent in;
        if (!kv::console::ReadInput(in, true)) continue;
        InputEvent e;
        if (in.kind == kv::console::InputEvent::Kind::Key) {
            if (!(in.key.fbStatus & KBDTRF_FINAL_CHAR_IN)) continue;
            e.kind = InputEvent::Key;
            e.key = in.key;
        } else if (in.kind == kv::console::InputEvent::Kind::Mouse) {
            e.kind = InputEvent::Mouse;
            e.column = in.mouse.column;
            e.row = in.mouse.row;
            // Anything but left or right becomes 3, which MouseMessage refuses.
            e.button = in.mouse.button == kv::console::kButtonRight ? 2 : in.mouse.button == kv::console::kButtonLeft ? 1 : 3;
            e.pressed = in.mouse.pressed;
        } else {
            continue;
        }
        Inject(e);
    }
}

}  // namespace

// Picks no receiver: TakeInput works out the target when it takes the event, by the focus and
// windows of that moment.
void Inject(const InputEvent& e) {
    std::lock_guard lock(S().mutex);
    S().input.push_back(e);
    WakeAll();
}

void StartReader() {
    std::lock_guard lock(S().mutex);
    // In test mode no reader starts, so console input does not mix with the script's events.
    if (S().readerStarted || S().testMode) return;
    S().readerStarted = true;
    std::thread(ReadConsole).detach();
}

// Fills qmsg with the next message for the calling thread. False means the queue is empty or its
// first event belongs to another thread.
bool TakeInput(QMSG& qmsg) {
    State& s = S();
    bool activate = false;
    HWND frame = 0;
    {
        std::lock_guard lock(s.mutex);
        MsgQueue* own = QueueOfThread();
        while (!s.input.empty()) {
            InputEvent e = s.input.front();
            HWND target = e.kind == InputEvent::Key ? (s.focus ? s.focus : s.active)
                                                     : WindowAt(e.column, kScreenHeight - 1 - e.row);
            MsgQueue* q = target ? QueueOf(target) : nullptr;
            // The event stays at the front, so later events wait behind it and input keeps its
            // order across threads.
            if (q && q != own) {
                q->wake.notify_all();  // that thread takes it
                return false;
            }
            // Must come before MouseMessage, which may push the same press back to the front;
            // popping afterwards would lose it.
            s.input.pop_front();
            bool replay = e.kind == InputEvent::Mouse && e.button < 0;
            if (replay) e.button = -e.button;  // after its activation
            bool made = e.kind == InputEvent::Key ? KeyMessage(e, qmsg) : MouseMessage(e, qmsg, replay);
            if (!made) continue;
            if (qmsg.msg == WM_NULL && LONGFROMMP(qmsg.mp1) == 0x4B56) {
                activate = true;
                frame = qmsg.hwnd;
                break;
            }
            return true;
        }
        if (!activate) return false;
    }
    // Runs after the block above has released the mutex, with the frame saved because qmsg is
    // cleared next.
    WinSetActiveWindow(HWND_DESKTOP, frame);
    qmsg = QMSG{};
    qmsg.msg = WM_NULL;  // dispatched to nobody; the click follows
    return true;
}

}  // namespace kv::pm

extern "C" {

// A handle of 0 ends the capture, and MouseMessage goes back to the window under the pointer.
BOOL APIENTRY WinSetCapture(HWND, HWND hwnd) {
    std::lock_guard lock(kv::pm::S().mutex);
    kv::pm::capture = hwnd;
    return TRUE;
}

}  // extern "C"
