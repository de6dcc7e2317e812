// Dynamic link modules: a module name is looked up as NAME.DLL along the
// machine's LIBPATH (OS2_LIBPATH, an OS/2 path list set by boot from the
// LIBPATH line of CONFIG.SYS; "." is the current directory; without it
// ".;<boot drive>:\OS2\DLL"), a name with a drive or backslash is a path.
// The host file is a shared object, loaded with dlopen.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "internal/module.h"
#include "internal/pathutil.h"
#include "internal/procreg.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosinfo.h"
#include "os2/dosmodule.h"
#include "os2/errors.h"

namespace kv::module {
namespace {

// One entry per loaded host object. It holds a single dlopen reference however often the module is
// loaded; loads counts the DosLoadModule calls not yet freed, starting with the one that made the
// entry.
struct Module {
    void* dl = nullptr;
    std::string os2Path;
    ULONG loads = 1;
};

// Made on the heap and never destroyed, so handles still work while static objects are torn down
// at exit. 0 must not be a handle: the searches below use it for "none found".
HandleTable<Module>& Handles() {
    static auto* t = new HandleTable<Module>(1);
    return *t;
}

// Keeps dlopen, dlclose, the load counts and the table in step with each other. Like the table, it
// is never destroyed.
std::mutex& LoadMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Read again for each search. With boot drive C the default is ".;C:\OS2\DLL"; a variable that is
// set but empty does not bring the default back.
std::vector<std::string> LibPath() {
    const char* setting = std::getenv("OS2_LIBPATH");
    std::string list = setting ? setting : std::string(".;") + kv::machine::BootDrive() + ":\\OS2\\DLL";
    return kv::path::SplitPathList(list);
}

// stat follows links, so a link to a regular file counts, while a folder called X.DLL does not.
bool IsFile(const kv::path::Resolved& r) {
    struct stat st;
    return r.exists && stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds the module's file: ERROR_MOD_NOT_FOUND when there is none.
APIRET Locate(std::string_view name, kv::path::Resolved& found) {
    bool isPath = name.find_first_of("\\/:") != std::string_view::npos;
    if (isPath) {
        // A path is taken as given: no .DLL is added and LIBPATH is not searched.
        APIRET rc = kv::path::Resolve(name, found);
        if (rc != NO_ERROR) return rc;
        return IsFile(found) ? NO_ERROR : ERROR_MOD_NOT_FOUND;
    }
    std::string file(name);
    // Any dot keeps the name as it is: "TESTMOD" becomes "TESTMOD.DLL", "TESTMOD.X" stays.
    if (file.find('.') == std::string::npos) file += ".DLL";
    for (const auto& dir : LibPath()) {
        // For "." the bare file name is left for Resolve to place. Otherwise a backslash is added
        // only if missing: "C:\OS2\DLL" gives "C:\OS2\DLL\TESTMOD.DLL".
        std::string candidate = dir == "." ? file : dir + (dir.back() == '\\' ? "" : "\\") + file;
        // The first hit wins; a directory that does not resolve is passed over instead of ending
        // the search.
        if (kv::path::Resolve(candidate, found) == NO_ERROR && IsFile(found)) return NO_ERROR;
    }
    return ERROR_MOD_NOT_FOUND;
}

// Cuts the name to fit and always ends it with a zero: a buffer of 5 gets "TEST" from "TESTMOD".
// The test for 0 keeps cbObjname - 1 from wrapping round.
void CopyName(PSZ pszObjname, ULONG cbObjname, std::string_view name) {
    if (!pszObjname || cbObjname == 0) return;
    std::size_t n = std::min<std::size_t>(name.size(), cbObjname - 1);
    std::memcpy(pszObjname, name.data(), n);
    pszObjname[n] = '\0';
}

// The platform's result for a host loader message, and the name to report.
APIRET FromLoaderError(const std::string& message, std::string& failing) {
    static constexpr std::string_view kCannotOpen = ": cannot open shared object file";
    static constexpr std::string_view kUndefined = "undefined symbol: ";
    if (auto at = message.find(kCannotOpen); at != std::string::npos) {
        // Takes the text between the previous ": " and the match, so "libx.so: cannot open shared
        // object file: ..." gives "libx.so". This may be a library the module needs, not the
        // module asked for.
        std::size_t start = message.rfind(": ", at - 1);
        failing = message.substr(start == std::string::npos ? 0 : start + 2,
                                 at - (start == std::string::npos ? 0 : start + 2));
        return ERROR_MOD_NOT_FOUND;
    }
    // Here and below, failing keeps the name the caller put in. Wording not recognised counts as a
    // bad file format.
    if (message.find(kUndefined) != std::string::npos) return ERROR_PROC_NOT_FOUND;
    return ERROR_BAD_EXE_FORMAT;
}

// The program's full OS/2 path: what follows the environment block.
std::string ProgramPath() {
    // Steps over the entries to the empty one that ends them: in "A=1\0B=2\0\0C:\X.EXE\0" p stops
    // at the second of the two zeros, and the path starts one further on. The result is empty when
    // DosGetInfoBlocks fails.
    PPIB ppib = nullptr;
    if (DosGetInfoBlocks(nullptr, &ppib) != NO_ERROR || !ppib) return {};
    const char* p = ppib->pib_pchenv;
    while (*p) p += std::strlen(p) + 1;
    return p + 1;
}

std::string FileName(const std::string& os2Path) {
    std::size_t at = os2Path.find_last_of("\\:");
    return at == std::string::npos ? os2Path : os2Path.substr(at + 1);
}

// What DosQueryModuleHandle compares, upper-cased: a module name as its file
// name ("TESTMOD" as TESTMOD.DLL), a path as the full OS/2 path.
APIRET WantedName(std::string_view name, std::string& wanted, bool& byPath) {
    // The path test and the .DLL rule must match those in Locate, so that the name that loaded a
    // module also finds it.
    byPath = name.find_first_of("\\/:") != std::string_view::npos;
    if (!byPath) {
        std::string file(name);
        if (file.find('.') == std::string::npos) file += ".DLL";
        wanted = Cp850Upper(file);
        return NO_ERROR;
    }
    kv::path::Resolved r;
    APIRET rc = kv::path::Resolve(name, r);
    // No module can have been loaded from a place that does not exist, so the answer is "module
    // not found" and not a path error.
    if (rc == ERROR_PATH_NOT_FOUND || rc == ERROR_INVALID_DRIVE) return ERROR_MOD_NOT_FOUND;
    if (rc != NO_ERROR) return rc;
    wanted = Cp850Upper(r.os2);
    return NO_ERROR;
}

}  // namespace

// Holding the lock during use keeps DosFreeModule from closing dl meanwhile. For the same reason
// use must not load or free modules: that would lock the mutex again. An unknown handle gives
// false, without a call.
bool WithLoaderHandle(HMODULE hmod, const std::function<void(void* dl)>& use) {
    std::lock_guard lock(LoadMutex());
    auto m = Handles().Get(hmod);
    if (!m) return false;
    use(m->dl);
    return true;
}

}  // namespace kv::module

using namespace kv::module;

extern "C" {

APIRET APIENTRY DosLoadModule(PSZ pszObjname, ULONG cbObjname, PCSZ pszModname, PHMODULE phmod) {
    KV_TRACE(Module, "DosLoadModule(%p, %u, %s, %p)", static_cast<void*>(pszObjname), cbObjname,
             pszModname ? pszModname : "NULL", static_cast<void*>(phmod));
    if (APIRET rc; kv::fault::Hit("DosLoadModule", pszModname ? pszModname : "", rc)) return rc;
    if (!pszModname || !phmod) return ERROR_INVALID_PARAMETER;
    if (!*pszModname) return ERROR_INVALID_NAME;
    kv::path::Resolved found;
    APIRET rc = Locate(pszModname, found);
    if (rc != NO_ERROR) {
        CopyName(pszObjname, cbObjname, pszModname);
        KV_TRACE(Module, "DosLoadModule: %s not found, rc %u", pszModname, rc);
        return rc;
    }
    // Held from dlopen until the entry is added; otherwise two threads loading the same module
    // could each find no entry and add one.
    std::lock_guard lock(LoadMutex());
    // RTLD_NOW makes a missing function fail here instead of at its first call. RTLD_LOCAL keeps
    // the module's symbols from serving modules loaded later.
    void* dl = dlopen(found.host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        // Must be fetched before any other dl call, which could replace the message.
        const char* why = dlerror();
        std::string message = why ? why : "";
        std::string failing = pszModname;
        rc = FromLoaderError(message, failing);
        CopyName(pszObjname, cbObjname, failing);
        KV_TRACE(Module, "DosLoadModule: %s: %s, rc %u", found.host.c_str(), message.c_str(), rc);
        return rc;
    }
    // The same module loaded again keeps its handle and counts the load.
    ULONG existing = 0;
    // dlopen gives the same pointer for an object already loaded, so the module is recognised even
    // when reached by another path.
    Handles().ForEach([&](ULONG h, const std::shared_ptr<Module>& m) {
        if (m->dl == dl) existing = h;
    });
    if (existing) {
        dlclose(dl);  // the module's own count stays with its first load
        ++Handles().Get(existing)->loads;
        *phmod = existing;
        return NO_ERROR;
    }
    auto m = std::make_shared<Module>();
    m->dl = dl;
    m->os2Path = found.os2;
    *phmod = Handles().Add(m);
    // Reported for the first load only, matching the single ModuleFreed at the last free.
    kv::procreg::ModuleLoaded(found.host, found.os2);
    KV_TRACE(Module, "DosLoadModule: %s is module %u", found.os2.c_str(), *phmod);
    return NO_ERROR;
}

APIRET APIENTRY DosFreeModule(HMODULE hmod) {
    KV_TRACE(Module, "DosFreeModule(%u)", hmod);
    std::lock_guard lock(LoadMutex());
    auto m = Handles().Get(hmod);
    if (!m) return ERROR_INVALID_HANDLE;
    // After two loads the first free leaves the count at 1 and the handle valid.
    if (--m->loads > 0) return NO_ERROR;
    // The handle leaves the table before dlclose, so a later lookup cannot find a closed module.
    Handles().Remove(hmod);
    kv::procreg::ModuleFreed(m->os2Path);
    dlclose(m->dl);
    return NO_ERROR;
}

APIRET APIENTRY DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn) {
    KV_TRACE(Module, "DosQueryProcAddr(%u, %u, %s, %p)", hmod, ordinal, pszName ? pszName : "NULL",
             static_cast<void*>(ppfn));
    if (APIRET rc; kv::fault::Hit("DosQueryProcAddr", pszName ? pszName : "", rc)) return rc;
    auto m = Handles().Get(hmod);
    if (!m) return ERROR_INVALID_HANDLE;
    if (!ppfn) return ERROR_INVALID_PARAMETER;
    // Entry points are found by name only, so any ordinal other than 0 is refused.
    if (ordinal != 0) return ERROR_INVALID_ORDINAL;
    if (!pszName || !*pszName) return ERROR_INVALID_PARAMETER;
    void* sym = dlsym(m->dl, pszName);
    if (!sym) return ERROR_PROC_NOT_FOUND;
    *ppfn = reinterpret_cast<PFN>(sym);
    return NO_ERROR;
}

APIRET APIENTRY DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
    KV_TRACE(Module, "DosQueryModuleName(%u, %u, %p)", hmod, cbName, static_cast<void*>(pch));
    if (APIRET rc; kv::fault::Hit("DosQueryModuleName", "", rc)) return rc;
    std::string path;
    // The null handle stands for the program itself.
    if (hmod == NULLHANDLE) {
        path = ProgramPath();
    } else if (auto m = Handles().Get(hmod)) {
        path = m->os2Path;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    if (!pch) return ERROR_INVALID_PARAMETER;
    // The final zero counts: the 14 characters of "C:\OS2\CMD.EXE" need cbName 15. Unlike
    // CopyName, nothing is cut; a short buffer is left untouched.
    if (path.size() + 1 > cbName) return ERROR_BAD_LENGTH;
    std::memcpy(pch, path.c_str(), path.size() + 1);
    return NO_ERROR;
}

APIRET APIENTRY DosQueryModuleHandle(PCSZ pszModname, PHMODULE phmod) {
    KV_TRACE(Module, "DosQueryModuleHandle(%s, %p)", pszModname ? pszModname : "NULL", static_cast<void*>(phmod));
    if (APIRET rc; kv::fault::Hit("DosQueryModuleHandle", pszModname ? pszModname : "", rc)) return rc;
    if (!pszModname || !phmod) return ERROR_INVALID_PARAMETER;
    if (!*pszModname) return ERROR_INVALID_NAME;
    std::string wanted;
    bool byPath = false;
    if (APIRET rc = WantedName(pszModname, wanted, byPath); rc != NO_ERROR) return rc;
    ULONG found = NULLHANDLE;
    // The first match is kept and its load count is not raised, so the caller gets no load of its
    // own to free. Both sides are upper-cased, which makes case irrelevant.
    Handles().ForEach([&](ULONG h, const std::shared_ptr<Module>& m) {
        if (!found && kv::Cp850Upper(byPath ? m->os2Path : FileName(m->os2Path)) == wanted) found = h;
    });
    if (!found) return ERROR_MOD_NOT_FOUND;
    *phmod = found;
    return NO_ERROR;
}

}  // extern "C"
