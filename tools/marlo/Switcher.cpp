// The desktop switcher's run: a small state machine on the messages of its
// object window. Helper threads only wait (for the switch semaphore, the
// lock, the workplace's end, the applications' end) and post what they saw
// to the window; every decision is taken on Run's thread.
#include "Switcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "Printf.h"
#include "Request.h"
#include "Share.h"
#include "UserFlags.h"
#include "kv/clock.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/exec.h"
#include "os2/dosproc.h"
#include "os2/dossem.h"
#include "os2/errors.h"

namespace marlo {
namespace {

using namespace kv::literals;

// The texts of the switch's two dialogs (templates 1030 and 1031 of the
// class libraries), shown through the trace channel.
constexpr auto kTextWaitPrfReset = "Arbeitsoberfläche wird in 20 Sekunden gewechselt."_cp850;
constexpr auto kTextPrfReset = "Positionen der Objekte auf der Arbeitsoberfläche werden jetzt gesichert."_cp850;

// Messages of Marlo's own threads to its window.
constexpr ULONG kMsgLockAnswer = WM_USER + 0x4D2;         // mp1 switch number, mp2 the wait's result
constexpr ULONG kMsgWorkplaceEnded = WM_USER + 0x4D3;     // mp1 workplace number
constexpr ULONG kMsgApplicationsEnded = WM_USER + 0x4D4;  // mp1 switch number

constexpr ULONG kTimerEnd = 1;           // the workplace's grace
constexpr ULONG kTimerApplications = 2;  // the applications' grace

constexpr const char* kWindowClass = "MarloSwitcher";

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
bool PidfdSignal(int fd, int sig) {
    return fd >= 0 && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}
bool PidfdEnded(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The machine's processes: process id -> parent.
std::map<long, long> ProcessParents() {
    std::map<long, long> parents;
    std::vector<unsigned char> buf(65535);
    if (DosQProcStatus(buf.data(), static_cast<USHORT>(buf.size())) != NO_ERROR) return parents;
    QSHEADER h;
    std::memcpy(&h, buf.data(), sizeof h);
    for (ULONG i = 0; i < h.cProcesses; ++i) {
        QSPREC p;
        std::size_t at = h.offProcesses + i * sizeof(QSPREC);
        if (at + sizeof p > buf.size()) break;
        std::memcpy(&p, buf.data() + at, sizeof p);
        parents[static_cast<long>(p.pid)] = static_cast<long>(p.ppid);
    }
    return parents;
}

bool Descends(const std::map<long, long>& parents, long pid, long ancestor) {
    for (int depth = 0; depth < 64; ++depth) {
        auto it = parents.find(pid);
        if (it == parents.end()) return false;
        if (it->second == ancestor) return true;
        pid = it->second;
    }
    return false;
}

// Applications being closed: their pidfds, shared by the thread that
// waits for their end and Run's thread, which kills what outlives the grace
// and, at its end, lets the thread go (cancel) whatever is left.
struct Applications {
    std::vector<long> pids;
    std::vector<int> fds;
    int cancel = eventfd(0, EFD_CLOEXEC);
    Applications() = default;
    Applications(const Applications&) = delete;
    Applications& operator=(const Applications&) = delete;
    ~Applications() {
        for (int fd : fds) close(fd);
        if (cancel >= 0) close(cancel);
    }
    void Cancel() const {
        std::uint64_t one = 1;
        if (cancel >= 0 && write(cancel, &one, sizeof one) < 0) {
            // nothing more to do: the thread then ends with its last application
        }
    }
};

}  // namespace

struct Switcher::Impl {
    enum class Phase { Running, WaitingForLock, ClosingApplications, Ending, Stopping };

    Options o;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND hwnd = 0;
    HEV hevSwitch = 0;
    HEV hevLock = 0;
    HEV hevSave = 0;
    PSHARE1 pShare = nullptr;
    int exitCode = kExitDone;
    bool quitting = false;

    Phase phase = Phase::Running;
    Request pending;            // what the next workplace runs on
    ULONG switchNo = 0;         // the switch under way (answers of older ones are ignored)
    bool requestAgain = false;  // a request came while a switch ran

    // The running workplace.
    long wpPid = 0;
    int wpFd = -1;
    ULONG wpNo = 0;
    bool wpRunning = false;

    std::shared_ptr<Applications> apps;  // being closed now
    std::vector<std::shared_ptr<Applications>> closing;  // every set, to let their threads go at the end

    std::mutex mutex;  // hwnd and stopAsked for other threads
    bool stopAsked = false;
    std::atomic<bool> requestQueued{false};
    std::atomic<bool> ending{false};
    std::vector<std::thread> threads;

    explicit Impl(Options options) : o(std::move(options)) {}

    void Tell(Event e, long pid, std::string text) {
        if (!text.empty()) pmprintf("Marlo| %s\n", text.c_str());
        if (o.observer) o.observer(Note{e, pid, std::move(text)});
    }

    void Post(ULONG msg, ULONG mp1, ULONG mp2) {
        std::lock_guard lock(mutex);
        if (hwnd) WinPostMsg(hwnd, msg, MPFROMLONG(mp1), MPFROMLONG(mp2));
    }

    void Quit() {
        quitting = true;
        WinPostQueueMsg(hmq, WM_QUIT, nullptr, nullptr);
    }

    // ---- start-up and end ----------------------------------------------

    int Semaphores() {
        APIRET rc = DosCreateEventSem(kSwitchSemName, &hevSwitch, 0, FALSE);
        if (rc != NO_ERROR) {
            hevSwitch = 0;
            Tell(Event::StartFailed, 0, std::string(kSwitchSemName) + " rc " + std::to_string(rc));
            return kExitAlreadyRunning;
        }
        // The lock: posted. One that a desktop of an earlier session left
        // reset is freed: no desktop of this Marlo runs yet.
        if (DosCreateEventSem(kLockSemName, &hevLock, 0, TRUE) != NO_ERROR) {
            if (DosOpenEventSem(kLockSemName, &hevLock) == NO_ERROR)
                DosPostEventSem(hevLock);
            else
                hevLock = 0;
        }
        if (DosCreateEventSem(kSaveSemName, &hevSave, 0, FALSE) != NO_ERROR) {
            ULONG n = 0;
            if (DosOpenEventSem(kSaveSemName, &hevSave) == NO_ERROR)
                DosResetEventSem(hevSave, &n);
            else
                hevSave = 0;
        }
        return kExitDone;
    }

    void Publish() {
        if (!pShare) return;
        pShare->hwndMarlo = hwnd;
        pShare->ulMsgLogout = kMsgLogout;
        pShare->ulMsgPrfReset = kMsgPrfReset;
    }

    void Unpublish() {
        if (!pShare || pShare->hwndMarlo != hwnd) return;
        pShare->ulFlag_Root = 0;
        pShare->hwndMarlo = 0;
        pShare->ulMsgLogout = 0;
        pShare->ulMsgPrfReset = 0;
    }

    void WatchSwitchSemaphore() {
        threads.emplace_back([this] {
            for (;;) {
                if (DosWaitEventSem(hevSwitch, SEM_INDEFINITE_WAIT) != NO_ERROR || ending) return;
                ULONG n = 0;
                DosResetEventSem(hevSwitch, &n);
                if (!requestQueued.exchange(true)) Post(kMsgPrfReset, 0, 0);
            }
        });
    }

    // ---- the workplace -------------------------------------------------

    void StartWorkplace() {
        Profiles profiles = ChooseProfiles(pending, pShare, o.environment);
        std::vector<std::string> dropped;
        std::string block = EnvironmentBlock(WorkplaceEnvironment(o.environment, pending.environment, profiles, &dropped));
        for (const std::string& name : dropped) Tell(Event::MachineSettingDropped, 0, "not taken: " + name);
        ULONG n = 0;
        if (hevSave) DosResetEventSem(hevSave, &n);
        // Set before the start: whoever sees the new workplace sees its profiles' kind.
        if (pShare) pShare->ulFlag_Root = profiles.root ? kFlagRootProfiles : 0;
        std::string args = o.workplace + '\0' + kWorkplaceArgument + '\0' + '\0';
        CHAR szFail[CCHMAXPATH] = "";
        RESULTCODES res = {0, 0};
        APIRET rc = DosExecPgm(szFail, sizeof szFail, EXEC_ASYNCRESULT, args.data(), block.data(), &res,
                               o.workplace.c_str());
        if (rc != NO_ERROR) {
            Tell(Event::StartFailed, 0, o.workplace + " rc " + std::to_string(rc));
            exitCode = kExitStartFailed;
            Quit();
            return;
        }
        // The child is not collected before the watcher below does it, so
        // its id cannot pass to another process before the pidfd holds it.
        wpPid = static_cast<long>(res.codeTerminate);
        wpFd = PidfdOpen(static_cast<pid_t>(wpPid));
        // The terminal is the workplace's: the login program takes it back
        // only after the workplace has ended, even one that outlives Marlo.
        kv::exec::HandTerminalTo(static_cast<unsigned long>(wpPid));
        wpRunning = true;
        ULONG no = ++wpNo;
        long pid = wpPid;
        threads.emplace_back([this, pid, no] {
            RESULTCODES r = {0, 0};
            PID got = 0;
            DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &r, &got, static_cast<PID>(pid));
            // Its desktop is gone: nobody holds the lock any more.
            if (hevLock) DosPostEventSem(hevLock);
            Post(kMsgWorkplaceEnded, no, r.codeTerminate << 16 | (r.codeResult & 0xFFFF));
        });
        phase = Phase::Running;
        Tell(Event::WorkplaceStarted, wpPid,
             "workplace " + std::to_string(wpPid) + " USER_INI=" + profiles.userIni + " SYSTEM_INI=" + profiles.systemIni);
        if (requestAgain) {
            requestAgain = false;
            Post(kMsgPrfReset, 0, 0);
        }
    }

    void EndWorkplace() {
        if (!wpRunning) {
            StartWorkplace();
            return;
        }
        phase = Phase::Ending;
        PidfdSignal(wpFd, SIGTERM);
        WinStartTimer(hab, hwnd, kTimerEnd, o.endGraceMs);
        // Every note comes after the time it starts is set: a test that
        // steps the clock on a note steps the grace that runs.
        Tell(Event::EndingWorkplace, wpPid, "ending workplace " + std::to_string(wpPid));
    }

    void WorkplaceEnded(ULONG no, ULONG how) {
        if (no != wpNo || !wpRunning) return;
        wpRunning = false;
        if (wpFd >= 0) close(wpFd);
        wpFd = -1;
        WinStopTimer(hab, hwnd, kTimerEnd);
        Tell(Event::WorkplaceEnded, wpPid,
             "workplace " + std::to_string(wpPid) + " ended (" + std::to_string(how >> 16) + ", " +
                 std::to_string(how & 0xFFFF) + ")");
        switch (phase) {
        case Phase::Running:
            Tell(Event::LoggedOff, wpPid, "logged off");
            Quit();
            break;
        case Phase::Ending:
            StartWorkplace();
            break;
        case Phase::Stopping:
            Quit();
            break;
        case Phase::WaitingForLock:
        case Phase::ClosingApplications:
            break;  // the switch goes on: the lock is free now, no application is left to close
        }
    }

    // ---- a switch --------------------------------------------------------

    void TakeRequest() {
        requestQueued = false;
        if (phase == Phase::Stopping) return;
        if (phase != Phase::Running) {
            requestAgain = true;
            return;
        }
        if (!pShare && ShareOpen(&pShare) != NO_ERROR) {
            pShare = nullptr;
            Tell(Event::RequestIgnored, 0, "request without the shared state block");
            return;
        }
        Request r = ReadRequest(pShare);
        if (!r.intact) {
            Tell(Event::RequestIgnored, 0, "request with a damaged profile slot");
            return;
        }
        pending = std::move(r);
        ++switchNo;
        Tell(Event::SwitchRequested, 0, "switch to " + (pending.userIni.empty() ? std::string("root") : pending.userIni));
        ULONG count = 1;
        if (hevLock) DosQueryEventSem(hevLock, &count);
        if (count != 0) {
            CloseApplications();
            return;
        }
        phase = Phase::WaitingForLock;
        // The time-out counts from here, however late the thread starts to wait.
        std::uint64_t deadline = kv::clock::NowMs() + o.lockWaitMs;
        ULONG no = switchNo;
        threads.emplace_back([this, no, deadline] {
            std::uint64_t now = kv::clock::NowMs();
            APIRET rc = DosWaitEventSem(hevLock, now < deadline ? static_cast<ULONG>(deadline - now) : 0);
            Post(kMsgLockAnswer, no, rc);
        });
        if (hevSave) DosPostEventSem(hevSave);
        Tell(Event::SaveAsked, wpPid, kTextPrfReset.c_str());
        Tell(Event::WaitingForLock, wpPid, kTextWaitPrfReset.c_str());
    }

    void LockAnswered(ULONG no, APIRET rc) {
        if (no != switchNo || phase != Phase::WaitingForLock) return;
        if (rc == NO_ERROR)
            Tell(Event::LockFree, wpPid, "desktop saved");
        else
            Tell(Event::LockTimedOut, wpPid, "no save of the desktop, rc " + std::to_string(rc));
        CloseApplications();
    }

    // FL_CLOSEAPPL: the processes of the machine that descend from the
    // workplace get SIGTERM, through a pidfd that is only used when the
    // process registry still lists that process after it was opened (so a
    // process id that passed to another process is never signalled).
    void CloseApplications() {
        if (!(pending.flags & FL_CLOSEAPPL) || !wpRunning) {
            EndWorkplace();
            return;
        }
        auto found = std::make_shared<Applications>();
        std::map<long, long> before = ProcessParents();
        std::vector<std::pair<long, int>> opened;
        for (const auto& [pid, parent] : before)
            if (pid != wpPid && Descends(before, pid, wpPid)) opened.emplace_back(pid, PidfdOpen(static_cast<pid_t>(pid)));
        std::map<long, long> after = ProcessParents();
        for (auto [pid, fd] : opened) {
            if (fd >= 0 && Descends(after, pid, wpPid) && PidfdSignal(fd, SIGTERM)) {
                found->pids.push_back(pid);
                found->fds.push_back(fd);
            } else if (fd >= 0) {
                close(fd);
            }
        }
        if (found->pids.empty()) {
            EndWorkplace();
            return;
        }
        apps = found;
        closing.push_back(found);
        phase = Phase::ClosingApplications;
        ULONG no = switchNo;
        threads.emplace_back([this, found, no] {
            std::vector<pollfd> fds;
            for (int fd : found->fds) fds.push_back(pollfd{fd, POLLIN, 0});
            fds.push_back(pollfd{found->cancel, POLLIN, 0});
            for (std::size_t left = found->fds.size(); left > 0;) {
                if (poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds.back().revents) return;  // Marlo ends
                for (std::size_t i = 0; i + 1 < fds.size(); ++i)
                    if (fds[i].fd >= 0 && fds[i].revents) {
                        fds[i].fd = -1;
                        --left;
                    }
            }
            Post(kMsgApplicationsEnded, no, 0);
        });
        WinStartTimer(hab, hwnd, kTimerApplications, o.closeGraceMs);
        for (long pid : found->pids) Tell(Event::ClosingApplications, pid, "closing application " + std::to_string(pid));
    }

    void ApplicationsDone(bool graceOver) {
        if (phase != Phase::ClosingApplications) return;
        WinStopTimer(hab, hwnd, kTimerApplications);
        if (graceOver && apps) {
            for (std::size_t i = 0; i < apps->fds.size(); ++i)
                if (!PidfdEnded(apps->fds[i]) && PidfdSignal(apps->fds[i], SIGKILL))
                    Tell(Event::ApplicationKilled, apps->pids[i], "killed application " + std::to_string(apps->pids[i]));
        }
        apps.reset();
        EndWorkplace();
    }

    // ---- the end of the session ------------------------------------------

    void Logout() {
        if (phase == Phase::Stopping) return;
        WinStopTimer(hab, hwnd, kTimerApplications);
        phase = Phase::Stopping;
        if (!wpRunning) {
            Tell(Event::Stopping, 0, "logout");
            Quit();
            return;
        }
        PidfdSignal(wpFd, SIGTERM);
        WinStartTimer(hab, hwnd, kTimerEnd, o.endGraceMs);
        Tell(Event::Stopping, wpPid, "logout: ending workplace " + std::to_string(wpPid));
    }

    void Timer(ULONG id) {
        WinStopTimer(hab, hwnd, id);
        if (id == kTimerApplications) {
            ApplicationsDone(true);
        } else if (id == kTimerEnd && wpRunning && (phase == Phase::Ending || phase == Phase::Stopping)) {
            Tell(Event::WorkplaceKilled, wpPid, "killed workplace " + std::to_string(wpPid));
            PidfdSignal(wpFd, SIGKILL);
        }
    }

    MRESULT Handle(ULONG msg, MPARAM mp1, MPARAM mp2) {
        switch (msg) {
        case kMsgPrfReset:
            TakeRequest();
            return nullptr;
        case kMsgLogout:
            Logout();
            return nullptr;
        case kMsgLockAnswer:
            LockAnswered(LONGFROMMP(mp1), LONGFROMMP(mp2));
            return nullptr;
        case kMsgWorkplaceEnded:
            WorkplaceEnded(LONGFROMMP(mp1), LONGFROMMP(mp2));
            return nullptr;
        case kMsgApplicationsEnded:
            if (LONGFROMMP(mp1) == switchNo) ApplicationsDone(false);
            return nullptr;
        case WM_TIMER:
            Timer(SHORT1FROMMP(mp1));
            return nullptr;
        default:
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
        }
    }

    static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        auto* self = static_cast<Impl*>(WinQueryWindowPtr(hwnd, QWL_USER));
        if (!self) return WinDefWindowProc(hwnd, msg, mp1, mp2);
        return self->Handle(msg, mp1, mp2);
    }

    int Run() {
        kv::console::UseHeadless();
        if (o.workplace.empty()) {
            Tell(Event::StartFailed, 0, "no workplace program (ZELLWORKPLACE)");
            return kExitNoWorkplace;
        }
        if (int rc = Semaphores(); rc != kExitDone) return rc;
        if (ShareOpen(&pShare) != NO_ERROR) {
            pShare = nullptr;
            Tell(Event::NoShareBlock, 0, "no shared state block: the workplace runs on Marlo's own profiles");
        }
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, kWindowClass, Proc, 0, 0);
        HWND h = WinCreateWindow(HWND_OBJECT, kWindowClass, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr,
                                 nullptr);
        if (!hmq || !h) {
            Tell(Event::StartFailed, 0, "no message queue or object window");
            if (hmq) WinDestroyMsgQueue(hmq);
            for (HEV* p : {&hevSwitch, &hevLock, &hevSave})
                if (*p) DosCloseEventSem(*p);
            return kExitStartFailed;
        }
        WinSetWindowPtr(h, QWL_USER, this);
        bool stop = false;
        {
            std::lock_guard lock(mutex);
            hwnd = h;
            stop = stopAsked;
        }
        Publish();
        if (pShare) {
            Request r = ReadRequest(pShare);
            if (r.intact) pending = std::move(r);
        }
        WatchSwitchSemaphore();
        StartWorkplace();
        if (stop) Post(kMsgLogout, 0, 0);
        QMSG qmsg;
        while (!quitting && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);

        Unpublish();
        {
            std::lock_guard lock(mutex);
            hwnd = 0;
        }
        ending = true;
        DosPostEventSem(hevSwitch);
        for (const auto& a : closing) a->Cancel();
        for (std::thread& t : threads) t.join();
        threads.clear();
        WinDestroyWindow(h);
        WinDestroyMsgQueue(hmq);
        for (HEV* p : {&hevSwitch, &hevLock, &hevSave})
            if (*p) DosCloseEventSem(*p);
        hevSwitch = hevLock = hevSave = 0;
        return exitCode;
    }
};

Switcher::Switcher(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Switcher::~Switcher() = default;

int Switcher::Run() { return impl_->Run(); }

void Switcher::Stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->stopAsked = true;
    if (impl_->hwnd) WinPostMsg(impl_->hwnd, kMsgLogout, nullptr, nullptr);
}

}  // namespace marlo
