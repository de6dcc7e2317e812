// Programs and the environment: DosExecPgm, DosScanEnv, DosSearchPath.
//
// A program is a host executable at the mapped path, started with an argv
// vector (never through a shell) and the given environment block.
#include "kv/exec.h"

#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <memory>
#include <thread>

#include "internal/errmap.h"
#include "internal/pathutil.h"
#include "internal/console_holders.h"
#include "internal/procreg.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

extern char** environ;

namespace kv::exec {
namespace {

// The two callbacks are set as a pair by SetTerminalHandover; either may be empty, and
// CallHandover then does nothing for it.
struct Handover {
    std::mutex mutex;
    std::function<void()> release;
    std::function<void()> reclaim;
};

Handover& H() {
    // Allocated once and never destroyed, so detached threads can still lock the mutex while
    // static objects are torn down at exit. W() and F() do the same.
    static auto* h = new Handover;
    return *h;
}

// True when this process draws on a terminal that it hands over (and so
// has to take back).
bool HasHandover() {
    Handover& h = H();
    std::lock_guard lock(h.mutex);
    return static_cast<bool>(h.reclaim);
}

// Copies the callback under the lock and calls it after unlocking. A callback may therefore call
// SetTerminalHandover or take its time without blocking or deadlocking on this mutex.
void CallHandover(bool release) {
    std::function<void()> fn;
    {
        Handover& h = H();
        std::lock_guard lock(h.mutex);
        fn = release ? h.release : h.reclaim;
    }
    if (fn) fn();
}

// While a synchronous child runs, the parent ignores the terminal's
// interrupt and quit keys (as system() does): they are the child's.
class IgnoreTerminalSignals {
public:
    // Signal dispositions belong to the whole process, so overlapping instances share one depth
    // count. Only the step from 0 to 1 saves the old handlers; a second instance that saved again
    // would record SIG_IGN as the handler to restore.
    IgnoreTerminalSignals() {
        std::lock_guard lock(Mutex());
        if (Depth()++ == 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGINT, &ignore, &SavedInt());
            sigaction(SIGQUIT, &ignore, &SavedQuit());
        }
    }
    ~IgnoreTerminalSignals() {
        std::lock_guard lock(Mutex());
        // The last instance to go restores the handlers, whichever it is: with two alive the depth
        // goes 2, 1, 0, and only the 0 puts them back.
        if (--Depth() == 0) {
            sigaction(SIGINT, &SavedInt(), nullptr);
            sigaction(SIGQUIT, &SavedQuit(), nullptr);
        }
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int& Depth() {
        static int d = 0;
        return d;
    }
    static struct sigaction& SavedInt() {
        static struct sigaction s;
        return s;
    }
    static struct sigaction& SavedQuit() {
        static struct sigaction s;
        return s;
    }
};

// "A=1\0B=2\0\0" as a list; the platform's own settings (OS2_*) of this
// process are added unless the block sets them, so the child stays on the
// same machine.
std::vector<std::string> EnvironmentOf(const char* block) {
    // The block ends at its first empty string, so an empty block gives no entries of its own.
    std::vector<std::string> env;
    for (const char* p = block; *p; p += std::strlen(p) + 1) env.emplace_back(p);
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (entry.substr(0, 4) != "OS2_") continue;
        // The name is compared up to the equals sign, so OS2_A in the block does not hide OS2_AB
        // of this process. A value given by the block wins.
        std::string_view name = entry.substr(0, entry.find('='));
        bool given = false;
        for (const auto& g : env)
            if (std::string_view(g).substr(0, g.find('=')) == name) given = true;
        if (!given) env.emplace_back(entry);
    }
    return env;
}

// The result points into the strings of list, so list must outlive it and must not change while it
// is in use. The closing null is the end mark that posix_spawn needs for argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& list) {
    std::vector<char*> out;
    for (auto& s : list) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Truncates to the buffer and always terminates: with cbObjname 5, "EDITOR" becomes "EDIT". A null
// buffer or a size of 0 or less writes nothing.
void CopyName(PCHAR pObjname, LONG cbObjname, std::string_view name) {
    if (!pObjname || cbObjname <= 0) return;
    std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(cbObjname) - 1);
    std::memcpy(pObjname, name.data(), n);
    pObjname[n] = '\0';
}

// A null env passes on this process's environment. pid is meaningful only when NO_ERROR is
// returned.
APIRET Spawn(const std::string& host, std::vector<std::string>& args, std::vector<std::string>* env, pid_t& pid) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the signal mask survive exec. Without this reset a synchronous child
    // would inherit the SIG_IGN that IgnoreTerminalSignals has just set and would not react to the
    // interrupt key.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    auto argv = Pointers(args);
    std::vector<char*> envp;
    if (env) envp = Pointers(*env);
    // posix_spawn returns the error number itself and does not search PATH, so host must already
    // be the resolved file.
    int err = posix_spawn(&pid, host.c_str(), nullptr, &attr, argv.data(), env ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0) return NO_ERROR;
    KV_TRACE(Exec, "DosExecPgm: posix_spawn %s: errno %d", host.c_str(), err);
    return ApiretFromErrno(err, "DosExecPgm");
}

// Gives an EXEC_ASYNC child its own waiting thread, so that it does not stay behind as a zombie.
// Such a child is not in W().pids, and DosWaitChild does not know it.
void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        kv::procreg::Forget(pid);
    }).detach();
}

// Children started with EXEC_ASYNCRESULT: DosWaitChild collects them.
struct Waitable {
    std::mutex mutex;
    std::set<pid_t> pids;
};

Waitable& W() {
    static auto* w = new Waitable;
    return *w;
}

// How a reaped child ended, as DosExecPgm and DosWaitChild report it.
void FillResult(int status, PRESULTCODES pRes) {
    if (WIFSIGNALED(status)) {
        pRes->codeTerminate = TC_KILLPROCESS;
        pRes->codeResult = static_cast<ULONG>(WTERMSIG(status));
    } else {
        pRes->codeTerminate = TC_EXIT;
        pRes->codeResult = static_cast<ULONG>(WEXITSTATUS(status));
    }
}

// "EDIT" is bare; "C:EDIT", "BIN\EDIT" and "./EDIT" are not, and so are never looked up along
// PATH.
bool IsBareName(std::string_view name) { return name.find_first_of("\\/:") == std::string_view::npos; }

// The machine's PATH for bare program names: the PATH of the environment,
// an OS/2 path list (CONFIG.SYS sets it; no host PATH reaches a machine).
std::vector<std::string> ProgramPath() {
    const char* setting = std::getenv("PATH");
    std::string list = setting ? setting : "";
    return kv::path::SplitPathList(list);
}

// Execute permission is not tested here. DosExecPgm checks it after the search, so the first match
// along PATH decides, even if it turns out not to be executable.
bool IsProgramFile(const kv::path::Resolved& r) {
    struct stat st;
    return r.exists && stat(r.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The program's file: a bare name in the current directory, then along
// the machine's PATH; any other name as it is.
APIRET LocateProgram(std::string_view name, kv::path::Resolved& r) {
    // This first result is kept: if no PATH directory has the program, r and rc still describe the
    // name in the current directory, and the caller reports the error from them.
    APIRET rc = kv::path::Resolve(name, r);
    if (!IsBareName(name) || (rc == NO_ERROR && IsProgramFile(r))) return rc;
    for (const auto& dir : ProgramPath()) {
        std::string candidate = dir == "." ? std::string(name) : dir + (dir.back() == '\\' ? "" : "\\") + std::string(name);
        kv::path::Resolved found;
        if (kv::path::Resolve(candidate, found) == NO_ERROR && IsProgramFile(found)) {
            r = found;
            return NO_ERROR;
        }
    }
    return rc;
}

// Reaps child (waiting or not); false while it runs.
bool Reap(pid_t pid, bool wait, int& status, APIRET& rc) {
    rc = NO_ERROR;
    for (;;) {
        pid_t got = waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (got == pid) break;
        // waitpid returns 0 only with WNOHANG, when the child is still running; it then stays
        // registered for a later call.
        if (got == 0) return false;
        if (errno == EINTR) continue;
        rc = kv::ApiretFromErrno(errno, "DosWaitChild waitpid");
        break;
    }
    kv::procreg::Forget(pid);
    std::lock_guard lock(W().mutex);
    W().pids.erase(pid);
    return true;
}

// The first of pids to end (0 when none did and wait is false).
pid_t FirstEnded(const std::set<pid_t>& pids, bool wait) {
    std::vector<pollfd> fds;
    std::vector<pid_t> order;
    for (pid_t p : pids) {
        // fds and order grow together, so index i stands for the same child in both; a pid without
        // a descriptor is left out of both.
        int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
        if (fd < 0) continue;
        fds.push_back(pollfd{fd, POLLIN, 0});
        order.push_back(p);
    }
    pid_t ended = 0;
    if (!fds.empty()) {
        // A timeout of -1 blocks until a child ends, 0 looks once. An interrupted poll starts
        // again.
        while (poll(fds.data(), fds.size(), wait ? -1 : 0) < 0 && errno == EINTR) {
        }
        // If several children have ended by now, the lowest pid is taken, because the set is
        // ordered by pid.
        for (std::size_t i = 0; i < fds.size() && !ended; ++i)
            if (fds[i].revents) ended = order[i];
    }
    for (auto& f : fds) close(f.fd);
    return ended;
}

}  // namespace

void SetTerminalHandover(std::function<void()> release, std::function<void()> reclaim) {
    Handover& h = H();
    std::lock_guard lock(h.mutex);
    h.release = std::move(release);
    h.reclaim = std::move(reclaim);
}

// Splits at blanks and tabs outside quotes. The text a "b c" "" gives three arguments: a, then b
// c, then an empty one. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitArguments(std::string_view args) {
    std::vector<std::string> out;
    std::string current;
    // Tells an empty quoted argument from no argument at all, since current is empty in both
    // cases; this is also why runs of blanks add nothing.
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
        // A backslash is special only directly before a quote, where the pair becomes a literal
        // quote. Elsewhere it is kept, so C:\DIR passes unchanged.
        if (c == '\\' && i + 1 < args.size() && args[i + 1] == '"') {
            current += '"';
            inArgument = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) out.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) out.push_back(std::move(current));
    return out;
}

// Programs started with StartForeground that still have the terminal.
struct Foreground {
    std::mutex mutex;
    unsigned running = 0;
    std::unique_ptr<IgnoreTerminalSignals> ignore;
};

Foreground& F() {
    static auto* f = new Foreground;
    return *f;
}

void ForegroundStarts() {
    Foreground& f = F();
    std::lock_guard lock(f.mutex);
    // Only the first of several overlapping programs releases the terminal. The signals are
    // ignored before that, so an interrupt key meant for the child cannot hit this process in
    // between.
    if (f.running++ == 0) {
        f.ignore = std::make_unique<IgnoreTerminalSignals>();
        CallHandover(true);
    }
}

void ForegroundEnds() {
    Foreground& f = F();
    std::lock_guard lock(f.mutex);
    // The reverse of ForegroundStarts, for the last program only: the terminal is taken back
    // first, and the signal handlers return after that.
    if (--f.running == 0) {
        CallHandover(false);
        f.ignore.reset();
    }
}

void HandTerminalTo(unsigned long pid) { kv::console_holders::HandTo(static_cast<pid_t>(pid)); }

// Returns as soon as the program has started. A detached thread waits for its end and then calls
// ended, which therefore runs on that thread and must own or outlive whatever it uses.
APIRET StartForeground(char* pObjname, long cbObjname, const char* pArg, const char* pEnv, const char* pName,
                       std::function<void(unsigned long, unsigned long)> ended, unsigned long* pid) {
    // Comes before the start so that the child finds the terminal released; a failed start must
    // undo it, or the count would never return to 0.
    ForegroundStarts();
    RESULTCODES rc{};
    APIRET r = DosExecPgm(pObjname, cbObjname, EXEC_ASYNCRESULT, pArg, pEnv, &rc, pName);
    if (r != NO_ERROR) {
        ForegroundEnds();
        return r;
    }
    // For an asynchronous start DosExecPgm delivers the process id in codeTerminate; the thread
    // below collects the real result with DosWaitChild.
    PID child = rc.codeTerminate;
    if (pid) *pid = child;
    kv::console_holders::HandTo(static_cast<pid_t>(child));
    std::thread([child, ended = std::move(ended)] {
        RESULTCODES result{};
        PID got = 0;
        while (DosWaitChild(DCWW_PROCESS, DCWW_WAIT, &result, &got, child) == ERROR_INTERRUPT) {
        }
        // Another process may have the terminal after the child ends, so a process that draws
        // waits for its turn before ForegroundEnds reclaims it. ended comes last and finds that
        // done.
        if (HasHandover()) kv::console_holders::WaitForTurn();
        ForegroundEnds();
        if (ended) ended(result.codeTerminate, result.codeResult);
    }).detach();
    return NO_ERROR;
}

}  // namespace kv::exec

using namespace kv::exec;

extern "C" {

// Locates and checks the program, builds argv and the environment, then either returns with the
// child's id or waits for its result. When the lookup, start or wait fails, pName is copied to
// pObjname; the earlier parameter errors leave that buffer alone.
APIRET APIENTRY DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                           PRESULTCODES pRes, PCSZ pName) {
    KV_TRACE(Exec, "DosExecPgm(%p, %d, %u, %s, %s, %p, %s)", static_cast<void*>(pObjname), cbObjname, execFlag,
             pArg ? pArg : "NULL", pEnv ? "(block)" : "NULL", static_cast<void*>(pRes), pName ? pName : "NULL");
    if (APIRET rc; kv::fault::Hit("DosExecPgm", pName ? pName : "", rc)) return rc;
    if (!pName || !pRes) return ERROR_INVALID_PARAMETER;
    if (execFlag != EXEC_SYNC && execFlag != EXEC_ASYNC && execFlag != EXEC_ASYNCRESULT) return ERROR_INVALID_FUNCTION;
    kv::path::Resolved r;
    APIRET rc = LocateProgram(pName, r);
    // Resolve can succeed for a path that does not exist, so existence is a check of its own.
    if (rc == NO_ERROR && !r.exists) rc = ERROR_FILE_NOT_FOUND;
    struct stat st;
    if (rc == NO_ERROR && (stat(r.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || access(r.host.c_str(), X_OK) != 0))
        rc = ERROR_ACCESS_DENIED;
    if (rc != NO_ERROR) {
        CopyName(pObjname, cbObjname, pName);
        KV_TRACE(Exec, "DosExecPgm: %s: rc %u", pName, rc);
        return rc;
    }
    std::vector<std::string> args;
    // pArg holds two strings in a row: the program name, then the argument text after its
    // terminator. "EDIT\0A B\0" gives argv EDIT, A, B. Without pArg, the program gets its name as
    // the only argument.
    if (pArg) {
        args.emplace_back(pArg);
        for (auto& a : SplitArguments(pArg + std::strlen(pArg) + 1)) args.push_back(std::move(a));
    } else {
        args.emplace_back(pName);
    }
    std::vector<std::string> env;
    if (pEnv) env = EnvironmentOf(pEnv);
    pid_t pid = 0;
    if (execFlag != EXEC_SYNC) {
        rc = Spawn(r.host, args, pEnv ? &env : nullptr, pid);
        if (rc != NO_ERROR) {
            CopyName(pObjname, cbObjname, pName);
            return rc;
        }
        kv::procreg::AddChild(pid, r.host, r.os2);
        // Each asynchronous child gets exactly one reaper: DosWaitChild for those in W().pids, a
        // thread of ReapLater for the rest. Two would compete for the same exit status.
        if (execFlag == EXEC_ASYNCRESULT) {
            std::lock_guard lock(W().mutex);
            W().pids.insert(pid);
        } else {
            ReapLater(pid);
        }
        pRes->codeTerminate = static_cast<ULONG>(pid);  // the child's process id
        pRes->codeResult = 0;
        return NO_ERROR;
    }
    // Declared before the handover and destroyed on return, so the signals stay ignored from
    // before the release until after the terminal is reclaimed.
    IgnoreTerminalSignals ignore;
    CallHandover(true);
    rc = Spawn(r.host, args, pEnv ? &env : nullptr, pid);
    int status = 0;
    if (rc == NO_ERROR) {
        kv::procreg::AddChild(pid, r.host, r.os2);
        kv::console_holders::HandTo(pid);
        // A signal can interrupt the wait, so EINTR repeats it; any other error ends it, and pRes
        // is then not filled.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                rc = kv::ApiretFromErrno(errno, "DosExecPgm waitpid");
                break;
            }
        }
        kv::procreg::Forget(pid);
        // A program the child handed the terminal to may outlive it: a
        // process that draws takes the terminal back after that one too.
        if (HasHandover()) kv::console_holders::WaitForTurn();
    }
    // Also runs when the start failed, since the terminal was released before Spawn.
    CallHandover(false);
    if (rc != NO_ERROR) {
        CopyName(pObjname, cbObjname, pName);
        return rc;
    }
    FillResult(status, pRes);
    KV_TRACE(Exec, "DosExecPgm: %s ended: %u %u", pName, pRes->codeTerminate, pRes->codeResult);
    return NO_ERROR;
}

// The value returned is a pointer into the environment itself, not a copy, so it can become
// invalid when the variable is changed. The name is compared with regard to case.
APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
    KV_TRACE(Exec, "DosScanEnv(%s, %p)", pszName ? pszName : "NULL", static_cast<void*>(ppszValue));
    if (APIRET rc; kv::fault::Hit("DosScanEnv", pszName ? pszName : "", rc)) return rc;
    if (!pszName || !ppszValue) return ERROR_INVALID_PARAMETER;
    std::size_t n = std::strlen(pszName);
    if (n == 0 || std::strchr(pszName, '=')) return ERROR_ENVVAR_NOT_FOUND;
    for (char** e = environ; *e; ++e) {
        // The test for the equals sign rejects longer names: looking for PATH, n is 4, and in
        // PATHEXT=... the character at index 4 is E.
        if (std::strncmp(*e, pszName, n) == 0 && (*e)[n] == '=') {
            *ppszValue = *e + n + 1;
            return NO_ERROR;
        }
    }
    return ERROR_ENVVAR_NOT_FOUND;
}

// Builds the full list of candidates in search order, then returns the first that resolves to an
// existing file other than a directory. pszPathOrName is the path list itself, or with
// SEARCH_ENVIRONMENT the name of the variable that holds it.
APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFileName, PBYTE pBuf, ULONG cbBuf) {
    KV_TRACE(Exec, "DosSearchPath(0x%x, %s, %s, %p, %u)", flag, pszPathOrName ? pszPathOrName : "NULL",
             pszFileName ? pszFileName : "NULL", static_cast<void*>(pBuf), cbBuf);
    if (APIRET rc; kv::fault::Hit("DosSearchPath", pszFileName ? pszFileName : "", rc)) return rc;
    if (!pszPathOrName || !pszFileName || !pBuf) return ERROR_INVALID_PARAMETER;
    if (flag & ~static_cast<ULONG>(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS))
        return ERROR_INVALID_PARAMETER;
    if (!*pszFileName) return ERROR_FILE_NOT_FOUND;
    std::string list;
    if (flag & SEARCH_ENVIRONMENT) {
        const char* value = std::getenv(pszPathOrName);
        if (!value) return ERROR_ENVVAR_NOT_FOUND;
        list = value;
    } else {
        list = pszPathOrName;
    }
    std::vector<std::string> candidates;
    // A name with a drive or from the root names its directory itself.
    bool qualified = pszFileName[0] == '\\' || pszFileName[0] == '/' || std::strchr(pszFileName, ':');
    if ((flag & SEARCH_CUR_DIRECTORY) || qualified) candidates.emplace_back(pszFileName);
    // With the list empty, a qualified name is tried once, as given.
    if (qualified) list.clear();
    std::size_t start = 0;
    // The last element has no semicolon, so its end is the list's size. For "A;B" the starts are 0
    // and 2, and the next, 4, lies past the size of 3 and ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        if (dir == ".") {
            candidates.emplace_back(pszFileName);
            continue;
        }
        char last = dir.back();
        // The separator is left out after a colon as well: "C:" with "X.CMD" gives "C:X.CMD",
        // relative to the drive's current directory, not its root.
        candidates.push_back(dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + pszFileName);
    }
    for (const auto& c : candidates) {
        kv::path::Resolved r;
        struct stat st;
        if (kv::path::Resolve(c, r) != NO_ERROR || !r.exists) continue;
        if (stat(r.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // The terminator counts: "C:\A.CMD" has 8 characters and needs 9 bytes. The first match is
        // final, so a later one with a shorter path is not tried.
        if (r.os2.size() + 1 > cbBuf) return ERROR_BUFFER_OVERFLOW;
        std::memcpy(pBuf, r.os2.c_str(), r.os2.size() + 1);
        return NO_ERROR;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Only children started with EXEC_ASYNCRESULT and not yet collected can be waited for. A pid of 0
// accepts whichever has ended; each result can be fetched once, as Reap removes the child.
APIRET APIENTRY DosWaitChild(ULONG action, ULONG option, PRESULTCODES pRes, PPID ppid, PID pid) {
    KV_TRACE(Exec, "DosWaitChild(%u, %u, %p, %p, %u)", action, option, static_cast<void*>(pRes),
             static_cast<void*>(ppid), pid);
    if (action == DCWW_PROCESSTREE) {
        KV_TRACE(Exec, "DosWaitChild: DCWW_PROCESSTREE not implemented");
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    if (action != DCWW_PROCESS || (option != DCWW_WAIT && option != DCWW_NOWAIT)) return ERROR_INVALID_PARAMETER;
    if (!pRes || !ppid) return ERROR_INVALID_PARAMETER;
    std::set<pid_t> pids;
    {
        // Works on a copy, so that a blocking wait does not hold the lock that DosExecPgm needs to
        // add children and Reap to remove them.
        std::lock_guard lock(W().mutex);
        pids = W().pids;
    }
    if (pids.empty()) return ERROR_WAIT_NO_CHILDREN;
    auto child = static_cast<pid_t>(pid);
    if (pid != 0 && !pids.count(child)) return ERROR_INVALID_PROCID;
    bool wait = option == DCWW_WAIT;
    if (pid == 0) {
        child = FirstEnded(pids, wait);
        if (child == 0) return wait ? ERROR_WAIT_NO_CHILDREN : ERROR_CHILD_NOT_COMPLETE;
    }
    int status = 0;
    APIRET rc = NO_ERROR;
    if (!Reap(child, wait, status, rc)) return ERROR_CHILD_NOT_COMPLETE;
    if (rc != NO_ERROR) return rc;
    FillResult(status, pRes);
    *ppid = static_cast<PID>(child);
    return NO_ERROR;
}

APIRET APIENTRY DosKillProcess(ULONG action, PID pid) {
    KV_TRACE(Exec, "DosKillProcess(%u, %u)", action, pid);
    if (APIRET rc; kv::fault::Hit("DosKillProcess", "", rc)) return rc;
    if (action != DKP_PROCESS) return ERROR_INVALID_PARAMETER;  // never a whole tree
    // kill treats 0 and negative numbers as process groups, and a pid above INT32_MAX would turn
    // negative in the cast, so both are refused before the call.
    if (pid == 0 || pid > static_cast<PID>(INT32_MAX)) return ERROR_INVALID_PROCID;
    // Restricts the call to processes in the registry; any other host process is reported as an
    // invalid id.
    if (!kv::procreg::IsMember(static_cast<std::int64_t>(pid))) return ERROR_INVALID_PROCID;
    if (kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        return errno == ESRCH ? ERROR_INVALID_PROCID : kv::ApiretFromErrno(errno, "DosKillProcess");
    return NO_ERROR;
}

// Collects processes and modules in vectors first, because the number of modules, and with it the
// total size, is known only after all processes have been visited. A buffer that is too small is
// left untouched.
APIRET APIENTRY DosQProcStatus(PVOID pBuf, USHORT cbBuf) {
    KV_TRACE(Exec, "DosQProcStatus(%p, %u)", pBuf, static_cast<unsigned>(cbBuf));
    if (APIRET rc; kv::fault::Hit("DosQProcStatus", "", rc)) return rc;
    if (!pBuf) return ERROR_INVALID_PARAMETER;
    auto live = kv::procreg::Live();
    std::vector<QSLREC> modules;
    std::vector<kv::procreg::FileKey> keys;
    // Returns a module's handle and adds the module when its file key is new, so a file used by
    // several processes is listed once. Handles are positions in modules counted from 1, and keys
    // must grow in step with it; 0 means no module.
    auto handleOf = [&](const kv::procreg::FileKey& key, const std::string& name) -> HMODULE {
        if (key.dev == 0 && key.ino == 0) return 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return static_cast<HMODULE>(i + 1);
        QSLREC m{};
        m.recType = QS_MTE;
        m.hmte = static_cast<HMODULE>(modules.size() + 1);
        std::string upper = kv::Cp850Upper(name);
        // One byte is kept for the terminator, which the zeroed record already supplies; longer
        // names are cut.
        std::size_t n = std::min(upper.size(), sizeof m.szName - 1);
        std::memcpy(m.szName, upper.data(), n);
        modules.push_back(m);
        keys.push_back(key);
        return m.hmte;
    };
    std::vector<QSPREC> processes;
    for (const auto& e : live) {
        QSPREC p{};
        p.recType = QS_PROCESS;
        p.pid = static_cast<PID>(e.mark.pid);
        p.ppid = static_cast<PID>(e.parent);
        p.hMte = handleOf(e.program, e.programName);
        for (const auto& m : e.modules)
            if (p.cLib < QS_MAXLIBS) p.ahLib[p.cLib++] = handleOf(m.key, m.name);
        processes.push_back(p);
    }
    // The layout is the header, all process records, then all module records, without gaps. The
    // two offsets in the header count from the start of the buffer and follow the same order.
    std::size_t need = sizeof(QSHEADER) + processes.size() * sizeof(QSPREC) + modules.size() * sizeof(QSLREC);
    if (need > cbBuf) return ERROR_BUFFER_OVERFLOW;
    auto* out = static_cast<unsigned char*>(pBuf);
    QSHEADER h{};
    h.cbUsed = static_cast<ULONG>(need);
    h.cProcesses = static_cast<ULONG>(processes.size());
    h.offProcesses = sizeof(QSHEADER);
    h.cModules = static_cast<ULONG>(modules.size());
    h.offModules = static_cast<ULONG>(sizeof(QSHEADER) + processes.size() * sizeof(QSPREC));
    std::memcpy(out, &h, sizeof h);
    if (!processes.empty()) std::memcpy(out + h.offProcesses, processes.data(), processes.size() * sizeof(QSPREC));
    if (!modules.empty()) std::memcpy(out + h.offModules, modules.data(), modules.size() * sizeof(QSLREC));
    return NO_ERROR;
}

}  // extern "C"
