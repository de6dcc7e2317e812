// A small dialog on the window system, for the test that runs it in a real
// terminal: a user name, a password, OK and Abbruch; OK greets the user in
// a message box and ends the program.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "TWin.h"
#include "kv/console.h"
#include "kv/cp850.h"

using namespace kv::literals;

namespace {

constexpr auto kTitle = "Anmeldung"_cp850;
constexpr auto kUser = "Benutzer:"_cp850;
// The conversion is done at compile time and makes "ß" a single byte, so the widths in the
// template can be counted in characters.
constexpr auto kPassword = "Paßwort:"_cp850;
constexpr auto kCancel = "Abbruch"_cp850;
constexpr auto kHint = "Tab: nächstes Feld   Enter: Anmelden   Esc: Abbruch"_cp850;
constexpr auto kWelcome = "Willkommen"_cp850;
constexpr auto kNote = "Hinweis!"_cp850;

// The rows after a TWK_DIALOG row are its controls, placed relative to it, and the row with id 0
// ends the table.
const TWTEMPLATE aDialogs[] = {
    {TWK_DIALOG, 10, kTitle, 0, 0, 80, 25, 0},
    {TWC_STATIC, -1, kUser, 10, 8, 12, 1, 0},
    {TWC_ENTRY, 11, "", 24, 8, 30, 1, TES_AUTOSCROLL},
    {TWC_STATIC, -1, kPassword, 10, 10, 12, 1, 0},
    {TWC_ENTRY, 12, "", 24, 10, 30, 1, TES_AUTOSCROLL | TES_UNREADABLE},
    {TWC_BUTTON, 1, "OK", 24, 14, 8, 1, TBS_DEFAULT},
    {TWC_BUTTON, 2, kCancel, 40, 14, 11, 1, 0},
    {TWC_STATIC, -1, kHint, 10, 22, 60, 1, 0},
    {TWK_DIALOG, 0, "", 0, 0, 0, 0, 0},
};

// Without the focus set in TM_INITDLG, the hint text, created last, would keep it. The limit of 63
// characters matches szUser, which needs one more byte for the terminator.
ULONG DemoDlgProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    switch (msg) {
    case TM_INITDLG:
        TwSendMsg(TwWindowFromID(hwnd, 11), TM_SETTEXTLIMIT, 63, 0);
        TwSetFocus(TwWindowFromID(hwnd, 11));
        return 0;
    case TM_COMMAND:
        // The low 16 bits hold the id of the control. Anything but OK skips the greeting and goes
        // straight to TM_QUIT.
        if ((mp1 & 0xFFFF) == 1) {
            char szUser[64];
            char szText[128];
            TwQueryDlgItemText(hwnd, 11, sizeof szUser, szUser);
            snprintf(szText, sizeof szText, "%s, %s!", kWelcome.c_str(), szUser);
            TwMessageBox(HWND_SCREEN, hwnd, szText, kNote, 0xFFFF, FALSE);
        }
        // Posted, not sent: it is fetched by the loop in main, which ends on it after this
        // procedure has returned.
        TwPostMsg(hwnd, TM_QUIT, 0, 0);
        return 0;
    default:
        return TwDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace

int main() {
    // The file is closed before the screen is set up, so its reader finds the complete process id
    // once the dialog is visible.
    if (const char* pidFile = std::getenv("TWDEMO_PIDFILE")) {
        if (FILE* f = std::fopen(pidFile, "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    if (!TwInitialize(40) || !TwCreateMsgQueue(50)) return 1;
    TwLoadDlg(HWND_SCREEN, HWND_SCREEN, DemoDlgProc, aDialogs, 10);
    TWMSG msg;
    while (TwGetMsg(&msg)) TwDispatchMsg(&msg);
    TwDestroyMsgQueue();
    TwTerminate();
    kv::console::Shutdown();
    std::printf("twdemo: Ende\n");
    return 0;
}
