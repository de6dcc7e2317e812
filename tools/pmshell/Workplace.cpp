// The workplace role (Workplace.h): start, the shell's hooks, the message
// loop, the desktop switcher's save request, the end. The lock screen and
// the shutdown screen are windows of their own that cover the whole screen.
#include "Workplace.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "FolderWindow.h"
#include "kv/cp850.h"
#include "kv/pm.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/dossem.h"
#include "os2/dossys.h"
#include "os2/wpdesk.h"

namespace pmshell {
namespace {

using namespace kv::literals;

constexpr const char* kScreenClass = "KvShellScreen";
constexpr const char* kRequestClass = "KvShellRequests";

// The desktop switcher's own semaphore: a post asks the running desktop to
// save (docs/machine.md, the desktop switcher).
constexpr const char* kSaveRequestSem = "\\SEM32\\Korvid.SaveMarlo";
constexpr ULONG kMsgSaveAsked = WM_USER + 0x4E0;

static constexpr auto kShutdownQuestion = "Soll das System heruntergefahren werden?"_cp850;
static constexpr auto kShutdownCaption = "Systemabschluß"_cp850;
static constexpr auto kNoDesktop = "Die Arbeitsoberfläche (<WP_DESKTOP>) ist im Benutzerprofil nicht zu finden."_cp850;
static constexpr auto kLockedLine1 = "Die Arbeitsoberfläche ist gesperrt."_cp850;
static constexpr auto kLockedLine2 = "Eine beliebige Taste gibt sie wieder frei."_cp850;
static constexpr auto kShuttingDown = "Das System wird heruntergefahren."_cp850;

constexpr unsigned char kScreenAttr = 0x1F;

// The switcher's save requests: a thread waits for the semaphore and posts
// kMsgSaveAsked to the workplace's object window, once until the window
// has taken it (saved and reset the semaphore); the objects are only
// touched on the workplace's thread.
class SaveRequests {
public:
    SaveRequests() = default;
    SaveRequests(const SaveRequests&) = delete;
    SaveRequests& operator=(const SaveRequests&) = delete;
    ~SaveRequests() { Stop(); }

    // Opens the semaphore (never creates it) and starts the thread; false
    // when there is no switcher.
    bool Start(HWND window) {
        if (DosOpenEventSem(kSaveRequestSem, &hev_) != NO_ERROR) {
            hev_ = 0;
            return false;
        }
        window_ = window;
        thread_ = std::thread([this] { Watch(); });
        return true;
    }

    // The window's thread, before the save: a post from now on is a new
    // request, so one that comes while the objects are saved is not lost.
    void Reset() {
        ULONG count = 0;
        DosResetEventSem(hev_, &count);
    }

    // The window's thread, after the save: the thread waits again.
    void Taken() {
        {
            std::lock_guard lock(mutex_);
            taken_ = true;
        }
        wake_.notify_all();
    }

    void Stop() {
        if (!hev_) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // A post of our own wakes the thread when it waits on the semaphore;
        // taken back once it has ended, unless the semaphore was posted already.
        APIRET posted = DosPostEventSem(hev_);
        thread_.join();
        ULONG count = 0;
        if (posted == NO_ERROR) DosResetEventSem(hev_, &count);
        DosCloseEventSem(hev_);
        hev_ = 0;
    }

private:
    void Watch() {
        for (;;) {
            APIRET rc = DosWaitEventSem(hev_, SEM_INDEFINITE_WAIT);
            std::unique_lock lock(mutex_);
            if (stopping_ || rc != NO_ERROR) return;
            taken_ = false;
            WinPostMsg(window_, kMsgSaveAsked, nullptr, nullptr);
            wake_.wait(lock, [this] { return taken_ || stopping_; });
            if (stopping_) return;
        }
    }

    HEV hev_ = 0;
    HWND window_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool taken_ = false;
    bool stopping_ = false;
};

struct Shell {
    HMQ hmq = 0;
    WPObject* desktop = nullptr;  // the desktop folder of the user profile in use
    HWND desktopFrame = 0;
    HWND lockScreen = 0;
    HWND lockedFrom = 0;  // the window that was active before the lock
    HWND requestWindow = 0;  // the object window that takes the switcher's requests
    SaveRequests saveRequests;
    Ending ending = Ending::LoggedOff;
};

Shell* g_shell = nullptr;  // the workplace that runs on this process's PM thread
std::atomic<HMQ> g_running{0};  // its queue while its loop runs, for EndWorkplace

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

// ---- the switcher's save request ----

// What is pending is saved first, then the desktop, whose class takes that
// save for the answer (the user desktop class posts the switcher's lock).
void AnswerSaveRequest() {
    if (!g_shell) return;
    g_shell->saveRequests.Reset();
    unsigned pending = kv::wps::RunDeferredSaves(true);
    BOOL saved = g_shell->desktop ? _wpSaveImmediate(g_shell->desktop) : FALSE;
    KV_TRACE(Pm, "pmshell: the switcher asked to save: %u pending saves, the desktop %s", pending,
             saved ? "saved" : "not saved");
    g_shell->saveRequests.Taken();
}

MRESULT EXPENTRY RequestProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == kMsgSaveAsked) {
        AnswerSaveRequest();
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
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
    if (!RegisterFolderClasses(hab) || !WinRegisterClass(hab, kScreenClass, ScreenProc, 0, 0) ||
        !WinRegisterClass(hab, kRequestClass, RequestProc, 0, 0)) {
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
        shell.requestWindow = WinCreateWindow(HWND_OBJECT, kRequestClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0,
                                              nullptr, nullptr);
        bool switcher = shell.requestWindow && shell.saveRequests.Start(shell.requestWindow);
        KV_TRACE(Pm, "pmshell: %s", switcher ? "the switcher's save requests are answered" : "no desktop switcher");
        QMSG q;
        g_running = hmq;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
        g_running = 0;
    }

    // The end: every object saved and freed (their views, the folder windows, go with them).
    Ending ending = shell.ending;
    KV_TRACE(Pm, "pmshell: the workplace ends (%d)", static_cast<int>(ending));
    if (shell.lockScreen) WinDestroyWindow(shell.lockScreen);
    // No request is taken once the objects go.
    shell.saveRequests.Stop();
    if (shell.requestWindow) WinDestroyWindow(shell.requestWindow);
    shell.requestWindow = 0;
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

bool EndWorkplace() {
    HMQ hmq = g_running.load();
    return hmq && WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr);
}

}  // namespace pmshell
