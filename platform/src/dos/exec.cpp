// Programs and the environment: DosExecPgm, DosScanEnv, DosSearchPath.
//
// A program is a host executable at the mapped path, started with an argv
// vector (never through a shell) and the given environment block.
#include "kv/exec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/errmap.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosproc.h"
#include "os2/errors.h"

extern char** environ;

namespace kv::exec {
namespace {

struct Handover {
    std::mutex mutex;
    std::function<void()> release;
    std::function<void()> reclaim;
};

Handover& H() {
    static auto* h = new Handover;
    return *h;
}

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
    std::vector<std::string> env;
    for (const char* p = block; *p; p += std::strlen(p) + 1) env.emplace_back(p);
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (entry.substr(0, 4) != "OS2_") continue;
        std::string_view name = entry.substr(0, entry.find('='));
        bool given = false;
        for (const auto& g : env)
            if (std::string_view(g).substr(0, g.find('=')) == name) given = true;
        if (!given) env.emplace_back(entry);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& list) {
    std::vector<char*> out;
    for (auto& s : list) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void CopyName(PCHAR pObjname, LONG cbObjname, std::string_view name) {
    if (!pObjname || cbObjname <= 0) return;
    std::size_t n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(cbObjname) - 1);
    std::memcpy(pObjname, name.data(), n);
    pObjname[n] = '\0';
}

APIRET Spawn(const std::string& host, std::vector<std::string>& args, std::vector<std::string>* env, pid_t& pid) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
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
    int err = posix_spawn(&pid, host.c_str(), nullptr, &attr, argv.data(), env ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0) return NO_ERROR;
    KV_TRACE(Exec, "DosExecPgm: posix_spawn %s: errno %d", host.c_str(), err);
    return ApiretFromErrno(err, "DosExecPgm");
}

void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void SetTerminalHandover(std::function<void()> release, std::function<void()> reclaim) {
    Handover& h = H();
    std::lock_guard lock(h.mutex);
    h.release = std::move(release);
    h.reclaim = std::move(reclaim);
}

std::vector<std::string> SplitArguments(std::string_view args) {
    std::vector<std::string> out;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        char c = args[i];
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

}  // namespace kv::exec

using namespace kv::exec;

extern "C" {

APIRET APIENTRY DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                           PRESULTCODES pRes, PCSZ pName) {
    KV_TRACE(Exec, "DosExecPgm(%p, %d, %u, %s, %s, %p, %s)", static_cast<void*>(pObjname), cbObjname, execFlag,
             pArg ? pArg : "NULL", pEnv ? "(block)" : "NULL", static_cast<void*>(pRes), pName ? pName : "NULL");
    if (APIRET rc; kv::fault::Hit("DosExecPgm", pName ? pName : "", rc)) return rc;
    if (!pName || !pRes) return ERROR_INVALID_PARAMETER;
    if (execFlag != EXEC_SYNC && execFlag != EXEC_ASYNC && execFlag != EXEC_ASYNCRESULT) return ERROR_INVALID_FUNCTION;
    kv::path::Resolved r;
    APIRET rc = kv::path::Resolve(pName, r);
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
        ReapLater(pid);
        pRes->codeTerminate = static_cast<ULONG>(pid);  // the child's process id
        pRes->codeResult = 0;
        return NO_ERROR;
    }
    IgnoreTerminalSignals ignore;
    CallHandover(true);
    rc = Spawn(r.host, args, pEnv ? &env : nullptr, pid);
    int status = 0;
    if (rc == NO_ERROR) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                rc = kv::ApiretFromErrno(errno, "DosExecPgm waitpid");
                break;
            }
        }
    }
    CallHandover(false);
    if (rc != NO_ERROR) {
        CopyName(pObjname, cbObjname, pName);
        return rc;
    }
    if (WIFSIGNALED(status)) {
        pRes->codeTerminate = TC_KILLPROCESS;
        pRes->codeResult = static_cast<ULONG>(WTERMSIG(status));
    } else {
        pRes->codeTerminate = TC_EXIT;
        pRes->codeResult = static_cast<ULONG>(WEXITSTATUS(status));
    }
    KV_TRACE(Exec, "DosExecPgm: %s ended: %u %u", pName, pRes->codeTerminate, pRes->codeResult);
    return NO_ERROR;
}

APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
    KV_TRACE(Exec, "DosScanEnv(%s, %p)", pszName ? pszName : "NULL", static_cast<void*>(ppszValue));
    if (APIRET rc; kv::fault::Hit("DosScanEnv", pszName ? pszName : "", rc)) return rc;
    if (!pszName || !ppszValue) return ERROR_INVALID_PARAMETER;
    std::size_t n = std::strlen(pszName);
    if (n == 0 || std::strchr(pszName, '=')) return ERROR_ENVVAR_NOT_FOUND;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, pszName, n) == 0 && (*e)[n] == '=') {
            *ppszValue = *e + n + 1;
            return NO_ERROR;
        }
    }
    return ERROR_ENVVAR_NOT_FOUND;
}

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
    if (qualified) list.clear();
    std::size_t start = 0;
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
        candidates.push_back(dir + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + pszFileName);
    }
    for (const auto& c : candidates) {
        kv::path::Resolved r;
        struct stat st;
        if (kv::path::Resolve(c, r) != NO_ERROR || !r.exists) continue;
        if (stat(r.host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (r.os2.size() + 1 > cbBuf) return ERROR_BUFFER_OVERFLOW;
        std::memcpy(pBuf, r.os2.c_str(), r.os2.size() + 1);
        return NO_ERROR;
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // extern "C"
