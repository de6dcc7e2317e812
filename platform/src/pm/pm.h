// The PM layer's own state: the window table of the process, the message
// queues of its PM threads, focus and activation, and what the windows look
// like. Every module of the process shares it (one platform library).
//
// Locking: one mutex guards the table and the queues. It is never held
// while a window procedure runs: a call copies what it needs, lets go, and
// calls the procedure.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv/console.h"
#include "kv/pmtest.h"
#include "kv/resource.h"
#include "os2/pmwin.h"

namespace kv::pm {

using Cell = kv::console::Cell;

constexpr int kScreenWidth = kv::console::kColumns;
constexpr int kScreenHeight = kv::console::kRows;

struct ClassInfo {
    std::string name;  // "#3" for a standard class
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbWindowData = 0;
};

struct Window {
    HWND hwnd = 0;
    HWND parent = 0;
    HWND owner = 0;
    std::vector<HWND> children;  // back to front: the last is on top
    std::shared_ptr<const ClassInfo> cls;
    PFNWP proc = nullptr;
    ULONG style = 0;
    USHORT id = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;  // cells, in the parent, y from its bottom
    std::string text;
    std::vector<unsigned char> words;  // window words: QWL_USER and the class's bytes
    HMQ hmq = 0;
    std::vector<Cell> cells;  // the window's picture, row 0 at the bottom
    bool invalid = true;       // needs WM_PAINT
    bool painted = false;      // has been painted once
    bool destroying = false;
    bool hasBackground = false;
    unsigned char background = 0;  // attribute of the background presentation parameter
    bool hasForeground = false;
    unsigned char foreground = 0;
    HWND focusSave = 0;  // a frame: the window that had the focus when it was last active
    // The text cursor (WinCreateCursor), in window cells.
    bool hasCursor = false;
    bool cursorShown = false;
    LONG cursorX = 0, cursorY = 0;
    bool shadow = false;
    // Dialog state.
    bool isDialog = false;
    bool dismissed = false;
    bool notebookPage = false;  // attached to a notebook: WinDismissDlg leaves it as it is
    ULONG result = 0;
    HMODULE hmod = 0;  // a dialog: the module of its template, for its controls' resources
    HWND modalOwner = 0;  // the frame a modal dialog disabled while it runs
    bool isMessageBox = false;
    bool noActivate = false;  // a popup menu: takes the focus, leaves the active window as it is
};

struct SentMessage {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1, mp2;
    MRESULT result = nullptr;
    bool done = false;
};

struct Timer {
    HWND hwnd;
    ULONG id;
    ULONG interval;
    std::int64_t due;
};

struct MsgQueue {
    HMQ hmq = 0;
    std::thread::id thread;
    std::deque<QMSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::condition_variable_any wake;  // waited on with the state's mutex
    std::vector<Timer> timers;
    bool quitPosted = false;
};

// Input as the console delivers it, before it becomes messages.
struct InputEvent {
    enum Kind { Key, Mouse } kind = Key;
    KBDKEYINFO key{};
    int column = 0, row = 0;  // mouse: console cell, row from the top
    int button = 0;           // 1 left, 2 right
    bool pressed = false;
};

struct State {
    std::recursive_mutex mutex;
    std::condition_variable_any sentDone;  // a message sent to another thread was answered
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::map<std::string, std::shared_ptr<const ClassInfo>> classes;  // by name, upper case kept as given
    std::map<HMQ, std::unique_ptr<MsgQueue>> queues;
    HWND nextHwnd = 0x80000100;
    HMQ nextHmq = 1;
    HWND focus = 0;
    HWND active = 0;
    std::deque<InputEvent> input;
    bool readerStarted = false;
    bool screenDirty = true;
    std::vector<Cell> shown;  // the picture last sent to the console
    bool shownValid = false;
    HPOINTER pointer = 1;      // SPTR_ARROW
    unsigned modalDepth = 0;
    // Idle: called on a PM thread that has nothing to do, before it waits
    // (the test driver feeds its next action there).
    std::function<bool()> idleHook;
    bool testMode = false;
    // What the test driver reads (kept in test mode only).
    std::vector<kv::pmtest::MessageBoxRecord> messageBoxes;
    std::vector<ULONG> alarms;
    std::vector<LONG> pointers;
    std::vector<kv::pmtest::HelpRequest> helpRequests;
};

State& S();

// ---- window table (window.cpp) ----
Window* Find(HWND hwnd);  // mutex held
bool IsDesktop(HWND hwnd);
HWND TopLevelOf(HWND hwnd);  // the child of the desktop that holds hwnd
// The window's origin on the screen (cells, y from the bottom).
POINTL ScreenOrigin(HWND hwnd);
bool VisibleOnScreen(HWND hwnd);  // it and all its parents are visible
HWND WindowAt(LONG screenX, LONG screenY);  // the front window under the point
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void InvalidateWindow(HWND hwnd, bool children);

// ---- queues (queue.cpp) ----
MsgQueue* QueueOfThread();  // mutex held
MsgQueue* QueueOf(HWND hwnd);
void MarkScreenDirty();
void WakeAll();
void HandleSent(const std::shared_ptr<SentMessage>& sm);

// ---- input (input.cpp) ----
// Turns the next input event into a message for this thread; false when none.
bool TakeInput(QMSG& qmsg);
void StartReader();
void Inject(const InputEvent& e);  // the test driver's and the reader's way in

// ---- painting (paint.cpp) ----
void ComposeAndShow();
unsigned char AttrOfColor(LONG fg, LONG bg);
unsigned char NibbleOfColor(LONG color, bool background);
void ResizeCells(Window& w);

// ---- focus (focus.cpp) ----
void FocusAfterLoss(HWND leaving);  // the window that had the focus is going

// ---- misc (misc.cpp) ----
void ShowTaskList();

// ---- frame (frame.cpp) ----
MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The inner rectangle of a frame in its own cells: inside the border, below
// the title, above nothing.
RECTL FrameInner(HWND frame);
void LayoutFrame(HWND frame);

// ---- dialogs (dialog.cpp) ----
HWND CreateDialogFrom(HWND parent, HWND owner, PFNWP proc, const kv::res::DialogTemplate& t, HMODULE hmod,
                      PVOID pCreateParams);

// ---- help (help.cpp) ----
// F1 or a help request (WM_HELP reaching the default procedures) in a window
// that a help instance serves: shows the panel its help table names; false
// when no instance or table entry answers, so the window gets WM_HELP.
bool HelpForKey(HWND frame, HWND focus);
bool HelpForRequest(HWND window, USHORT id, USHORT source);

// ---- classes (classes.cpp) ----
void RegisterStandardClasses();
// The script of input named by OS2_PM_SCRIPT, once per process (script.cpp).
void StartScriptFromEnvironment();
std::string ClassName(PCSZ pszClass);  // "#n" for a standard class number

// ---- palette ----
namespace palette {
constexpr unsigned char kDesktop = 0x30;
constexpr unsigned char kWindow = 0xF0;
constexpr unsigned char kDialog = 0x70;
constexpr unsigned char kBorderActive = 0x7F;
constexpr unsigned char kBorderInactive = 0x78;
constexpr unsigned char kTitleActive = 0x1F;
constexpr unsigned char kTitleInactive = 0x70;
constexpr unsigned char kMenu = 0x70;
constexpr unsigned char kMenuHilite = 0x1F;
constexpr unsigned char kMenuDisabled = 0x78;
constexpr unsigned char kButton = 0x70;
constexpr unsigned char kButtonFocus = 0x1F;
constexpr unsigned char kEntry = 0xF0;
constexpr unsigned char kEntryReadOnly = 0x70;
constexpr unsigned char kDisabledText = 0x78;
constexpr unsigned char kShadow = 0x08;
}  // namespace palette

}  // namespace kv::pm
