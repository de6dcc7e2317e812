// The workplace role (Workplace.h): start, the shell's hooks, the message
// loop, the end. The lock screen and the shutdown screen are windows of
// their own that cover the whole screen.
#include "Workplace.h"

#include <string>

#include "FolderWindow.h"
#include "kv/cp850.h"
#include "kv/pm.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/dossys.h"
#include "os2/wpdesk.h"

namespace pmshell {
namespace {

using namespace kv::literals;

constexpr const char* kScreenClass = "KvShellScreen";

static constexpr auto kShutdownQuestion = "Soll das System heruntergefahren werden?"_cp850;
static constexpr auto kShutdownCaption = "Systemabschluß"_cp850;
static constexpr auto kNoDesktop = "Die Arbeitsoberfläche (<WP_DESKTOP>) ist im Benutzerprofil nicht zu finden."_cp850;
static constexpr auto kLockedLine1 = "Die Arbeitsoberfläche ist gesperrt."_cp850;
static constexpr auto kLockedLine2 = "Eine beliebige Taste gibt sie wieder frei."_cp850;
static constexpr auto kShuttingDown = "Das System wird heruntergefahren."_cp850;

constexpr unsigned char kScreenAttr = 0x1F;

struct Shell {
    HMQ hmq = 0;
    WPObject* desktop = nullptr;  // the desktop folder of the user profile in use
    HWND desktopFrame = 0;
    HWND lockScreen = 0;
    HWND lockedFrom = 0;  // the window that was active before the lock
    Ending ending = Ending::LoggedOff;
};

Shell* g_shell = nullptr;  // the workplace that runs on this process's PM thread

void End(Ending ending) {
    if (!g_shell) return;
    g_shell->ending = ending;
    WinPostQueueMsg(g_shell->hmq, WM_QUIT, nullptr, nullptr);
}

// ---- the screens ----

// The lock screen's and the shutdown screen's text: two lines in the middle.
void PaintScreen(HWND hwnd) {
    RECTL r{};
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    RECTL all{};
    WinQueryWindowRect(hwnd, &all);
    kv::pm::FillCells(hps, all, ' ', kScreenAttr);
    bool locked = WinQueryWindowUShort(hwnd, QWS_ID) == kLockScreenId;
    const char* lines[2] = {locked ? kLockedLine1.c_str() : kShuttingDown.c_str(), locked ? kLockedLine2.c_str() : ""};
    for (int i = 0; i < 2; ++i) {
        std::string line = lines[i];
        LONG x = std::max<LONG>(0, (all.xRight - static_cast<LONG>(line.size())) / 2);
        kv::pm::DrawCells(hps, x, all.yTop / 2 - i, line.data(), static_cast<LONG>(line.size()), kScreenAttr);
    }
    WinEndPaint(hps);
}

void Unlock() {
    if (!g_shell || !g_shell->lockScreen) return;
    KV_TRACE(Pm, "pmshell: unlocked");
    HWND back = g_shell->lockedFrom;
    HWND lock = g_shell->lockScreen;
    g_shell->lockScreen = 0;
    g_shell->lockedFrom = 0;
    WinDestroyWindow(lock);
    if (back && WinIsWindow(0, back)) WinSetActiveWindow(HWND_DESKTOP, back);
}

MRESULT EXPENTRY ScreenProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    bool locked = WinQueryWindowUShort(hwnd, QWS_ID) == kLockScreenId;
    switch (msg) {
    case WM_PAINT: PaintScreen(hwnd); return nullptr;
    case WM_CHAR:
        // Any key, with or without Ctrl or Alt, ends the lock; nothing reaches the windows under it.
        if (locked && !(SHORT1FROMMP(mp1) & KC_KEYUP)) Unlock();
        return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON2UP:
    case WM_CONTEXTMENU: return MRFROMLONG(TRUE);
    case WM_CLOSE: return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND Cover(ULONG id) {
    HWND w = WinCreateWindow(HWND_DESKTOP, kScreenClass, "", WS_VISIBLE, 0, 0, 80, 25, 0, HWND_TOP, id, nullptr, nullptr);
    if (w) WinSetActiveWindow(HWND_DESKTOP, w);
    return w;
}

// ---- the shell's hooks ----

void Lockup() {
    if (!g_shell || g_shell->lockScreen) return;
    KV_TRACE(Pm, "pmshell: locked");
    g_shell->lockedFrom = WinQueryActiveWindow(HWND_DESKTOP);
    g_shell->lockScreen = Cover(kLockScreenId);
}

void Shutdown() {
    if (!g_shell) return;
    ULONG answer = WinMessageBox(HWND_DESKTOP, g_shell->desktopFrame, kShutdownQuestion.c_str(),
                                 kShutdownCaption.c_str(), 0, MB_OKCANCEL | MB_QUERY | MB_MOVEABLE);
    KV_TRACE(Pm, "pmshell: shut down? %s", answer == MBID_OK ? "yes" : "no");
    if (answer == MBID_OK) End(Ending::ShutDown);
}

HWND OpenFolder(WPFolder* folder, HWND) {
    if (!g_shell) return 0;
    bool desktop = folder == g_shell->desktop && !g_shell->desktopFrame;
    HWND frame = OpenFolderWindow(folder, desktop, g_shell->desktopFrame);
    if (desktop) g_shell->desktopFrame = frame;
    return frame;
}

// The messages that are left, so that what closing the windows posted is done.
void Drain(HAB hab) {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        if (q.msg != WM_QUIT) WinDispatchMsg(hab, &q);
}

}  // namespace

Ending RunWorkplace(const WorkplaceOptions& options) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) {
        KV_TRACE(Pm, "pmshell: no message queue");
        return Ending::Failed;
    }
    Shell shell;
    shell.hmq = hmq;
    g_shell = &shell;
    if (!RegisterFolderClasses(hab) || !WinRegisterClass(hab, kScreenClass, ScreenProc, 0, 0)) {
        g_shell = nullptr;
        WinDestroyMsgQueue(hmq);
        return Ending::Failed;
    }
    kv::wps::ShellHooks hooks;
    hooks.shutdown = Shutdown;
    hooks.lockup = Lockup;
    hooks.openFolder = OpenFolder;
    kv::wps::SetShellHooks(hooks);
    SetLogOffHandler([] { End(Ending::LoggedOff); });

    unsigned installed = kv::wps::InstallProfileObjects();
    KV_TRACE(Pm, "pmshell: %u objects of the profile installed", installed);
    shell.desktop = kv::wps::ObjectFromId("<WP_DESKTOP>");
    if (shell.desktop && WPFolderClassData.classObject && somIsA(shell.desktop, WPFolderClassData.classObject))
        _wpViewObject(shell.desktop, 0, OPEN_DEFAULT, 0);
    if (!shell.desktopFrame) {
        KV_TRACE(Pm, "pmshell: no desktop");
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, kNoDesktop.c_str(), nullptr, 0, MB_OK | MB_ERROR);
        shell.ending = Ending::Failed;
    } else {
        unsigned started = kv::wps::OpenStartupObjects();
        KV_TRACE(Pm, "pmshell: %u objects of the Startup folder opened", started);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }

    // The end: every object saved and freed (their views, the folder windows, go with them).
    Ending ending = shell.ending;
    KV_TRACE(Pm, "pmshell: the workplace ends (%d)", static_cast<int>(ending));
    if (shell.lockScreen) WinDestroyWindow(shell.lockScreen);
    kv::wps::ShutdownRuntime();
    Drain(hab);
    kv::wps::SetShellHooks({});
    SetLogOffHandler(nullptr);
    if (ending == Ending::ShutDown) {
        Cover(kShutdownScreenId);
        Drain(hab);  // shown before the machine stops
        APIRET rc = options.stopMachine ? options.stopMachine() : DosShutdown(0);
        KV_TRACE(Pm, "pmshell: the machine is told to stop (%u)", rc);
        if (rc != NO_ERROR) ending = Ending::Failed;
    }
    g_shell = nullptr;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return ending;
}

}  // namespace pmshell
