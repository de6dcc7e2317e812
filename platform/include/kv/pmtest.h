// The test driver of the PM layer. A test runs its dialogs and windows on
// its own thread as a program would; the driver feeds the scripted actions
// as real input (keys and mouse clicks) each time that thread has nothing
// left to do and waits, so every step happens at a known point and no test
// needs to sleep. The console is headless under the driver.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace kv::pmtest {

struct WindowInfo {
    HWND hwnd = 0;
    int depth = 0;  // 0: a child of the desktop
    ULONG id = 0;
    std::string className;  // "#3" for a standard class
    std::string text;       // CP850
    bool visible = false;
    bool enabled = false;
    bool focus = false;
    bool active = false;
    int checked = -1;       // buttons: BM_QUERYCHECK; -1 for other windows
    bool readOnly = false;  // entry fields and MLEs
};

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    ULONG style = 0;
    ULONG id = 0;
    ULONG result = 0;
};

struct HelpRequest {
    std::string library;
    ULONG panel = 0;   // 0 for a request that is no panel (index, keys help, ...)
    std::string what;  // "panel", "index", "extended", "keys", "error"
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // ---- the script, run in order ----
    // Waits until a visible window with this id exists.
    Driver& WaitWindow(ULONG id);
    Driver& Key(USHORT vkey, USHORT shift = 0);  // shift: KC_SHIFT, KC_CTRL, KC_ALT
    Driver& Char(char c, USHORT shift = 0);      // a CP850 character
    Driver& Type(const std::string& text);       // each character in turn
    // Clicks (left button) the middle of the control with this id in the
    // active window (or the first visible window that has one), then types.
    Driver& TypeInto(ULONG id, const std::string& text);
    Driver& Click(ULONG id, int button = 1);
    Driver& DoubleClick(ULONG id);
    // Answers the message box that is shown by its button (MBID_*).
    Driver& AnswerMessageBox(ULONG mbid);
    // Runs code on the program's thread at this point of the script.
    Driver& Do(std::function<void()> step);

    // ---- what was seen ----
    std::string Picture() const;  // the screen, 25 UTF-8 lines
    std::vector<WindowInfo> Tree() const;
    const WindowInfo* FindWindow(ULONG id) const;  // in the last Tree() (refreshed by this call)
    std::vector<MessageBoxRecord> MessageBoxes() const;
    std::vector<ULONG> Alarms() const;         // WA_*
    std::vector<LONG> Pointers() const;        // SPTR_* set, in order
    std::vector<HelpRequest> HelpRequests() const;
    // Steps that could not be done (a control that is not there, a script
    // that ran out while the program still waited).
    std::vector<std::string> Errors() const;
    bool ScriptDone() const;

private:
    mutable std::vector<WindowInfo> tree_;
};

}  // namespace kv::pmtest
