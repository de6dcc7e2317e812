// Objects' lives in one process: made, woken from the store, placed in their
// folders, saved now or later, copied, moved, destroyed, made dormant; the
// classes they need initialised once, parents first.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/exec.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/dosfile.h"
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "os2/wpfolder.h"
#include "wps/runtime.h"
#include "wps/setupstring.h"

// Keeps the process's table of awake objects and turns directory entries and store records into
// such objects and back. Waking looks the object up by path or handle, reads its record, finds the
// class, builds the object through NewObject, restores its state and ends in Adopt, which makes it
// findable. The way out, for a destroyed or a dormant object, ends in Discard, which unhooks it
// from tables and folder before its memory goes. The tables and folder links change under
// TablesMutex, which is let go before class methods run, since those may come back here.
// Operations that touch several store records hold StoreLock as well.
extern char** environ;

namespace kv::wps {
namespace {

// What the runtime keeps of an object beyond the record's own fields, under a
// class key of its own in the object's store.
constexpr const char* kRuntimeKey = "WPObject";
constexpr ULONG kKeyDefaultView = 1;

// Without the key the view keeps its present value: PersistObject leaves the key out for
// OPEN_DEFAULT, so absence means the class decides.
void RestoreRuntimeFields(Object& o) {
    ULONG view = OPEN_DEFAULT;
    if (RestoreLong(o.store, kRuntimeKey, kKeyDefaultView, view)) o.defaultView = view;
}

// Handles of file-system objects when no user profile can keep them.
constexpr HOBJECT kTransientHandleBase = 0x40000;

// The thread is the one whose request made the entry. Later requests move the object's saveDue but
// not the entry, and RunDeferredSaves(false) takes an entry on that thread alone.
struct Pending {
    WPObject* object;
    std::thread::id thread;
};

// The pointers own nothing. Discard has to take an object out of both maps and both object lists
// before FreeState deletes it, or a later lookup would hand out freed memory.
struct Tables {
    std::map<std::string, WPObject*> byPath;  // upper-cased OS/2 path
    std::map<HOBJECT, WPObject*> byHandle;
    std::vector<WPObject*> awake;             // in the order they woke
    std::vector<Pending> pending;             // deferred saves
    std::vector<SOMClass*> initialised;       // classes whose wpclsInitData ran, in that order
};

// Allocated on first use and left allocated, so that code running while static objects are
// destroyed at exit still finds the tables.
Tables& T() {
    static auto* t = new Tables;
    return *t;
}

// Entries and lookups must use the same folding, so that C:\Desk and c:\desk meet in one entry. It
// does not complete a relative path; that is FullPath's part.
std::string Key(const std::string& os2Path) { return kv::Cp850Upper(os2Path); }

// A path the query refuses comes back as given, so the caller still has something to look up and
// to try.
std::string FullPath(const std::string& os2Path) {
    char full[CCHMAXPATH] = "";
    if (DosQueryPathInfo(os2Path.c_str(), FIL_QUERYFULLNAME, full, sizeof full) != NO_ERROR) return os2Path;
    return full;
}

// "C:\A\B" gives "C:\A". The empty result means no parent; a trailing backslash leads there too,
// as in "C:\A\", where the cut is the last character, so pass paths without one. Register enters
// no empty path, so looking up an empty parent finds nothing.
std::string ParentPath(const std::string& path) {
    auto cut = path.find_last_of('\\');
    if (cut == std::string::npos) return {};
    if (cut == 2 && path.size() > 3) return path.substr(0, 3);  // "C:\x" -> "C:\"
    if (cut + 1 == path.size()) return {};                       // a drive's root
    return path.substr(0, cut);
}

// A drive's root already ends in its backslash: "C:\" and "A" give "C:\A", while "C:\A" and "B"
// need one put between.
std::string Join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

bool PathInfo(const std::string& os2Path, FILESTATUS3& st) {
    return DosQueryPathInfo(os2Path.c_str(), FIL_STANDARD, &st, sizeof st) == NO_ERROR;
}

// A class counts as its own descendant, and a null class descends from nothing.
bool ClassDescends(SOMClass* cls, SOMClass* ancestor) {
    for (SOMClass* c = cls; c; c = somGetParent(c))
        if (c == ancestor) return true;
    return false;
}

// wpclsInitData once per class, root first.
void InitialiseClass(SOMClass* cls) {
    // Each class goes in at the front, so the chain ends up root first. The walk up stops at the
    // first class that is not below WPObject, which keeps SOM's own base classes out.
    std::vector<SOMClass*> chain;
    for (SOMClass* c = cls; c && ClassDescends(c, WPObjectClassData.classObject); c = somGetParent(c))
        chain.insert(chain.begin(), c);
    for (SOMClass* c : chain) {
        {
            std::lock_guard lock(TablesMutex());
            auto& done = T().initialised;
            if (std::find(done.begin(), done.end(), c) != done.end()) continue;
            // Marked before the call and with the lock released after it: a wpclsInitData that
            // makes an object of its own class comes back here through NewObject and must not
            // start itself again.
            done.push_back(c);
        }
        _wpclsInitData(c);
    }
}

// A name for a new file or directory from a title: what a file name cannot
// hold becomes '_', and a number follows when the name is taken.
std::string FreeName(const std::string& folderPath, const std::string& title) {
    // "Plan: A/B" becomes "Plan_ A_B", or "Plan_ A_B 2" when that exists, then 3 and so on.
    // Trailing blanks and dots are cut, so a title of dots alone ends up empty and takes the
    // fallback name.
    std::string base;
    for (char c : title) base += (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c)) ? '_' : c;
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    if (base.empty()) base = "Objekt";
    FILESTATUS3 st;
    std::string name = base;
    for (int n = 2; PathInfo(Join(folderPath, name), st); ++n) name = base + " " + std::to_string(n);
    return name;
}

// May be called again for the same object: the map entries are overwritten and the awake list
// takes it once. An object without a handle enters byHandle later, through HandleOf.
void Register(WPObject* object) {
    Object& o = StateOf(object);
    std::lock_guard lock(TablesMutex());
    if (!o.path.empty()) T().byPath[Key(o.path)] = object;
    if (o.handle) T().byHandle[o.handle] = object;
    if (std::find(T().awake.begin(), T().awake.end(), object) == T().awake.end()) T().awake.push_back(object);
}

// The state pointer lies in the object's own instance data, so it is cleared before somFreeObject
// releases that. The tables are not touched here: call it directly just for an object not yet
// adopted, and use Discard for the others.
void FreeState(WPObject* object) {
    Object* o = &StateOf(object);
    for (void* p : o->memory) std::free(p);
    static_cast<WPObjectData*>(somDataResolve(object, WPObjectCClassData.instanceDataToken))->state = nullptr;
    delete o;
    somFreeObject(object);
}

// Removes a directory with all it holds, or a file, through the file calls
// so their attributes go with them.
bool RemoveTree(const std::string& path) {
    FILESTATUS3 st;
    // What is already gone counts as removed, so an object whose file has vanished can still be
    // destroyed.
    if (!PathInfo(path, st)) return true;
    if (!(st.attrFile & FILE_DIRECTORY)) {
        // DosDelete refuses a read-only file, so the attributes are set to normal first; the times
        // go back as they were read.
        DosSetPathInfo(path.c_str(), FIL_STANDARD, &(st.attrFile = FILE_NORMAL, st), sizeof st, 0);
        return DosDelete(path.c_str()) == NO_ERROR;
    }
    // The names are gathered and the search closed before anything is deleted, so the deletions
    // cannot disturb the enumeration.
    std::vector<std::string> names;
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 buf{};
    ULONG count = 1;
    std::string pattern = Join(path, "*");
    ULONG attrs = FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY | FILE_ARCHIVED;
    if (DosFindFirst(pattern.c_str(), &hdir, attrs, &buf, sizeof buf, &count, FIL_STANDARD) == NO_ERROR) {
        do {
            std::string name(buf.achName, buf.cchName);
            if (name != "." && name != "..") names.push_back(name);
            // The count is both input and output of the find calls, so it is set again before each
            // one.
            count = 1;
        } while (DosFindNext(hdir, &buf, sizeof buf, &count) == NO_ERROR);
        DosFindClose(hdir);
    }
    bool ok = true;
    // The recursive call stands before the && so that one entry that cannot be removed does not
    // keep its siblings from being tried. The directory itself goes when all of them went.
    for (const auto& n : names) ok = RemoveTree(Join(path, n)) && ok;
    return ok && DosDeleteDir(path.c_str()) == NO_ERROR;
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
    std::vector<std::string> names;
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 buf{};
    ULONG count = 1;
    // Hidden and system entries are missing from this mask, unlike the one in RemoveTree: they do
    // not become objects in a folder, yet they go when the directory is destroyed.
    ULONG attrs = FILE_DIRECTORY | FILE_READONLY | FILE_ARCHIVED;
    if (DosFindFirst(Join(path, "*").c_str(), &hdir, attrs, &buf, sizeof buf, &count, FIL_STANDARD) == NO_ERROR) {
        do {
            std::string name(buf.achName, buf.cchName);
            if (name != "." && name != "..") names.push_back(name);
            count = 1;
        } while (DosFindNext(hdir, &buf, sizeof buf, &count) == NO_ERROR);
        DosFindClose(hdir);
    }
    return names;
}

// Places a new object of the class: its directory or file, or its handle.
bool Place(WPObject* object, SOMClass* cls, const std::string& title, WPFolder* folder) {
    Object& o = StateOf(object);
    o.title = title;
    o.folder = folder;
    // An abstract object needs no directory, and without a folder its folder handle is simply 0.
    // What it must have is a handle, since its record is kept under that.
    if (!ClassDescends(cls, WPFileSystemClassData.classObject)) {
        o.folderHandle = folder ? HandleOf(folder) : 0;
        o.handle = NewHandle(true);
        return o.handle != 0;
    }
    if (!folder || StateOf(folder).path.empty()) return false;
    std::string path = Join(StateOf(folder).path, FreeName(StateOf(folder).path, title));
    APIRET rc;
    if (ClassDescends(cls, WPFolderClassData.classObject)) {
        rc = DosCreateDir(path.c_str(), nullptr);
    } else {
        HFILE hf = 0;
        ULONG action = 0;
        // The name was free a moment ago in FreeName; should another process have taken it since,
        // the open fails instead of taking over that file.
        rc = DosOpen(path.c_str(), &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                     OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
        if (rc == NO_ERROR) DosClose(hf);
    }
    if (rc != NO_ERROR) {
        KV_TRACE(Wps, "%s cannot be made (%u)", path.c_str(), rc);
        return false;
    }
    o.path = FullPath(path);
    // The file name may differ from the title, as "A_B" does for "A/B", so the title as given is
    // written beside it.
    WriteLongName(o.path, title);
    return true;
}

// Sets both ends of the link, object to folder and folder to object, under one lock and without
// duplicates. It does not take the object out of an earlier folder; MoveObject calls
// RemoveFromFolder first for that.
void AddToFolder(WPObject* object, WPFolder* folder) {
    if (!folder) return;
    std::lock_guard lock(TablesMutex());
    StateOf(object).folder = folder;
    auto& content = StateOf(folder).content;
    if (std::find(content.begin(), content.end(), object) == content.end()) content.push_back(object);
}

void RemoveFromFolder(WPObject* object) {
    std::lock_guard lock(TablesMutex());
    WPFolder* folder = StateOf(object).folder;
    if (!folder) return;
    auto& content = StateOf(folder).content;
    content.erase(std::remove(content.begin(), content.end(), object), content.end());
    StateOf(object).folder = nullptr;
}

// Destroys the object's open views; a view's window may change the list as it goes.
void CloseViews(WPObject* object) {
    std::vector<View> views;
    {
        std::lock_guard lock(TablesMutex());
        views = StateOf(object).views;
    }
    // Destroying one view may have taken another with it, so each frame is tested just before its
    // turn. The list was copied so that the lock is free while window procedures run.
    for (const View& v : views)
        if (v.frame && WinIsWindow(0, v.frame)) WinDestroyWindow(v.frame);
}

// The deferred saves of a thread with a message queue come on a timer of a
// window of its own.
constexpr ULONG kSaveTimer = 1;

// Saves what is due for this thread and stops the timer once the thread has no entry left. An
// entry whose time was pushed back keeps it ticking, and the next ScheduleSave starts it again.
MRESULT EXPENTRY SaverProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_TIMER && SHORT1FROMMP(mp1) == kSaveTimer) {
        RunDeferredSaves(false);
        std::lock_guard lock(TablesMutex());
        bool mine = std::any_of(T().pending.begin(), T().pending.end(),
                                [](const Pending& p) { return p.thread == std::this_thread::get_id(); });
        if (!mine) WinStopTimer(0, hwnd, kSaveTimer);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Each thread has its own window, because timer messages arrive on the thread that made it, while
// the window class is registered once for the process. A saver window that has been destroyed is
// noticed here and made anew.
void StartSaveTimer() {
    thread_local HWND saver = 0;
    if (saver && !WinIsWindow(0, saver)) saver = 0;
    if (!saver) {
        static bool registered = WinRegisterClass(0, "KvWpsSaver", SaverProc, 0, 0);
        if (!registered) return;
        saver = WinCreateWindow(HWND_OBJECT, "KvWpsSaver", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
        if (!saver) return;  // no message queue: saved when asked for or made dormant
    }
    WinStartTimer(0, saver, kSaveTimer, kDeferredSaveMs);
}

}  // namespace

std::recursive_mutex& TablesMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

SOMClass* ClassByName(const std::string& name) {
    EnsureBaseClasses();
    SOMClassMgr* mgr = somEnvironmentNew();
    SOMClass* cls = somFindClass(mgr, name.c_str(), 0, 0);
    if (!cls) cls = somLoadClass(mgr, name.c_str(), 0, 0);
    // A class outside WPObject is refused like an unknown name, since NewObject resolves
    // WPObject's instance data in what it makes.
    if (!cls || !ClassDescends(cls, WPObjectClassData.classObject)) {
        KV_TRACE(Wps, "no object class %s", name.c_str());
        return nullptr;
    }
    InitialiseClass(cls);
    return cls;
}

WPObject* NewObject(SOMClass* cls) {
    InitialiseClass(cls);
    WPObject* object = somNewObject(cls);
    if (!object) return nullptr;
    auto* state = new Object;
    state->self = object;
    // The state has to be hooked in before _wpInitData, whose overrides may already use it. The
    // object is in no table yet, so the caller must go on to Adopt it or give it to FreeState.
    static_cast<WPObjectData*>(somDataResolve(object, WPObjectCClassData.instanceDataToken))->state = state;
    _wpInitData(object);
    return object;
}

// With a null folder the object is registered without a place; FolderOf makes the link when
// somebody asks.
void Adopt(WPObject* object, WPFolder* folder) {
    Register(object);
    AddToFolder(object, folder);
}

WPObject* FindAwakeByPath(const std::string& os2Path) {
    std::lock_guard lock(TablesMutex());
    auto it = T().byPath.find(Key(os2Path));
    return it == T().byPath.end() ? nullptr : it->second;
}

WPObject* FindAwakeByHandle(HOBJECT handle) {
    std::lock_guard lock(TablesMutex());
    auto it = T().byHandle.find(handle);
    return it == T().byHandle.end() ? nullptr : it->second;
}

WPObject* WakePath(const std::string& given) {
    // Completed first, so that a relative name finds the object already awake instead of waking a
    // second one for the same file.
    std::string path = FullPath(given);
    if (WPObject* awake = FindAwakeByPath(path)) return awake;
    FILESTATUS3 st;
    if (!PathInfo(path, st)) return nullptr;
    bool directory = (st.attrFile & FILE_DIRECTORY) != 0;
    ClassInfo info;
    bool stored = ReadFileSystemStore(path, info);
    SOMClass* cls = stored ? ClassByName(info.className) : nullptr;
    // The recorded class counts only if it is a folder class exactly when the path is a directory.
    // A plain file whose record names a folder class wakes as WPDataFile, as does one whose class
    // cannot be had; its recorded title, style and id are still used.
    if (!cls || ClassDescends(cls, WPFolderClassData.classObject) != directory)
        cls = ClassByName(directory ? "WPFolder" : "WPDataFile");
    if (!cls) return nullptr;
    WPObject* object = NewObject(cls);
    if (!object) return nullptr;
    Object& o = StateOf(object);
    o.path = path;
    std::string name = path.substr(path.find_last_of('\\') + 1);
    // The recorded title comes first, then the last part of the path. For "C:\" that part is
    // empty, and the path itself serves.
    o.title = stored && !info.title.empty() ? info.title : name.empty() ? path : name;
    if (stored) {
        o.style = info.style;
        o.objectId = info.objectId;
        // The move empties info, so title, style and id are taken out before it. The store must be
        // in place before _wpRestoreState, which reads from it.
        o.store = std::move(info);
        RestoreRuntimeFields(o);
        _wpRestoreState(object, 0);
    }
    o.awake = true;
    // The parent is looked up, not woken, so that waking one file does not pull in every folder
    // above it.
    Adopt(object, FindAwakeByPath(ParentPath(path)));
    return object;
}

WPObject* WakeAbstract(HOBJECT handle) {
    if (WPObject* awake = FindAwakeByHandle(handle)) return awake;
    ClassInfo info;
    HOBJECT folder = 0;
    if (!ReadAbstract(handle, info, folder)) return nullptr;
    SOMClass* cls = ClassByName(info.className);
    if (!cls) return nullptr;
    WPObject* object = NewObject(cls);
    if (!object) return nullptr;
    Object& o = StateOf(object);
    o.handle = handle;
    o.folderHandle = folder;
    o.title = info.title;
    o.style = info.style;
    o.objectId = info.objectId;
    o.store = std::move(info);
    RestoreRuntimeFields(o);
    _wpRestoreState(object, 0);
    o.awake = true;
    // As with WakePath, the folder is linked if it is awake already and otherwise left to
    // FolderOf.
    Adopt(object, FindAwakeByHandle(folder));
    return object;
}

void Discard(WPObject* object) {
    RemoveFromFolder(object);
    {
        std::lock_guard lock(TablesMutex());
        Object& o = StateOf(object);
        // Content that is still awake outlives its folder here, so its back pointers are cleared
        // before the folder's state is freed.
        for (WPObject* child : o.content) StateOf(child).folder = nullptr;
        if (!o.path.empty()) T().byPath.erase(Key(o.path));
        if (o.handle) T().byHandle.erase(o.handle);
        T().awake.erase(std::remove(T().awake.begin(), T().awake.end(), object), T().awake.end());
        T().pending.erase(std::remove_if(T().pending.begin(), T().pending.end(),
                                         [&](const Pending& p) { return p.object == object; }),
                          T().pending.end());
    }
    FreeState(object);
}

HOBJECT HandleOf(WPObject* object) {
    Object& o = StateOf(object);
    // An abstract object gets its handle when placed or woken, so whatever it has is returned,
    // even 0. The rest is for file-system objects asked for the first time.
    if (o.handle || o.path.empty()) return o.handle;
    HOBJECT h = 0;
    {
        StoreLock lock;
        h = GiveHandle(o.path);
    }
    if (!h) {
        // No user profile to keep it in: a handle for this process only.
        static std::atomic<HOBJECT> transient{kTransientHandleBase};
        // Counted up before use: the first such handle is 0x40001, the base itself is not given
        // out.
        h = ++transient;
        KV_TRACE(Wps, "%s: handle %08X for this process only", o.path.c_str(), h);
    }
    o.handle = h;
    if (h) {
        std::lock_guard lock(TablesMutex());
        T().byHandle[h] = object;
    }
    return h;
}

// Wakes the parent by path, or by handle for an abstract object, and remembers the link. The
// stored link is returned rather than the object woken, so a parent that turns out to be no folder
// gives NULL.
WPFolder* FolderOf(WPObject* object) {
    Object& o = StateOf(object);
    if (o.folder) return o.folder;
    WPObject* folder = nullptr;
    if (!o.path.empty()) {
        std::string parent = ParentPath(o.path);
        if (!parent.empty()) folder = WakePath(parent);
    } else if (o.folderHandle) {
        folder = ObjectFromHandle(o.folderHandle);
    }
    if (folder && IsFolder(folder)) AddToFolder(object, folder);
    return o.folder;
}

HWND FrameOfView(WPObject* object, ULONG view) {
    std::lock_guard lock(TablesMutex());
    auto& views = StateOf(object).views;
    // Entries whose frame is gone are dropped first, so a closed view is not mistaken for an open
    // one.
    views.erase(std::remove_if(views.begin(), views.end(), [](const View& v) { return !WinIsWindow(0, v.frame); }),
                views.end());
    for (const View& v : views)
        if (v.view == view) return v.frame;
    return 0;
}

bool PopulateFolder(WPFolder* folder) {
    Object& f = StateOf(folder);
    if (f.populated) return true;
    // Set before anything wakes, so that a class asking for the folder's content while one of its
    // objects is restored does not start the same walk again.
    f.populated = true;
    if (!f.path.empty())
        for (const std::string& name : DirectoryEntries(f.path)) {
            WPObject* child = WakePath(Join(f.path, name));
            // WakePath returns an object that was awake already without linking it, so the link is
            // made here for both cases; AddToFolder ignores a repeat.
            if (child) AddToFolder(child, folder);
        }
    // The handle is looked up, not given: abstract objects are recorded under their folder's
    // handle, so a folder that has none yet holds none of them.
    HOBJECT h = f.handle ? f.handle : (f.path.empty() ? 0 : HandleOfPath(f.path));
    if (h)
        for (HOBJECT child : AbstractContent(h))
            if (WPObject* o = WakeAbstract(child)) AddToFolder(o, folder);
    return true;
}

bool PersistObject(WPObject* object) {
    Object& o = StateOf(object);
    // Starts from the saved store so that the classes' own keys survive, then puts the runtime's
    // current fields over it. The runtime key is removed first, so a view set back to OPEN_DEFAULT
    // leaves no old value behind.
    ClassInfo info = o.store;
    info.className = somGetClassName(object);
    info.style = o.style;
    info.title = o.title;
    info.objectId = o.objectId;
    info.handle = o.handle;
    RemoveClassKey(info, kRuntimeKey);
    if (o.defaultView != OPEN_DEFAULT) SaveLong(info, kRuntimeKey, kKeyDefaultView, o.defaultView);
    if (!o.path.empty()) return WriteFileSystemStore(o.path, info);
    if (!o.handle) return false;
    return WriteAbstract(o.handle, o.folderHandle, info);
}

WPObject* CreateObject(SOMClass* cls, const std::string& title, const std::string& setup, WPFolder* folder) {
    WPObject* object = NewObject(cls);
    if (!object) return nullptr;
    StoreLock lock;
    // Until Adopt the object is known nowhere, so FreeState is enough on failure. After it, a
    // failed wpSetup needs DestroyObject, which also removes the new file or record and the table
    // entries.
    if (!Place(object, cls, title, folder)) {
        FreeState(object);
        return nullptr;
    }
    Object& o = StateOf(object);
    if (!o.path.empty()) HandleOf(object);
    Adopt(object, folder);
    if (!_wpSetup(object, const_cast<PSZ>(setup.c_str()))) {
        KV_TRACE(Wps, "wpSetup of a new %s failed: it is not made", somGetClassName(object));
        DestroyObject(object);
        return nullptr;
    }
    o.awake = true;
    // While the object was not awake, ApplyObjectSetup just noted the id; it is recorded here,
    // once setup has succeeded.
    if (!o.objectId.empty()) RecordObjectId(o.objectId, o.handle);
    _wpSaveImmediate(object);
    return object;
}

WPObject* CopyObject(WPObject* original, WPFolder* folder, bool fromTemplate, const std::string* title) {
    // Without a folder the copy goes beside its original.
    if (!folder) folder = FolderOf(original);
    Object& from = StateOf(original);
    _wpSaveState(original);  // its store now holds what it is
    SOMClass* cls = somGetClass(original);
    WPObject* object = NewObject(cls);
    if (!object) return nullptr;
    StoreLock lock;
    if (!Place(object, cls, title ? *title : from.title, folder)) {
        FreeState(object);
        return nullptr;
    }
    Object& o = StateOf(object);
    o.style = fromTemplate ? from.style & ~static_cast<ULONG>(OBJSTYLE_TEMPLATE) : from.style;
    o.defaultView = from.defaultView;
    o.shadowOf = from.shadowOf;
    // _wpRestoreState below reads the copy's state from this store. The object id is not carried
    // over, and PersistObject writes the copy's own id and handle over those that came along.
    o.store = from.store;
    if (!o.path.empty()) HandleOf(object);
    Adopt(object, folder);
    _wpRestoreState(object, 0);
    if (fromTemplate) _wpCopiedFromTemplate(object);
    o.awake = true;
    // The restored state or the class's wpCopiedFromTemplate may have changed the title, so the
    // one asked for is set again.
    if (title && o.title != *title) _wpSetTitle(object, const_cast<PSZ>(title->c_str()));
    _wpSaveImmediate(object);
    return object;
}

WPObject* CreateFromTemplate(WPObject* tmpl, WPFolder* folder, const std::string& title) {
    if (!tmpl || !(StateOf(tmpl).style & OBJSTYLE_TEMPLATE)) return nullptr;
    return CopyObject(tmpl, folder, true, &title);
}

bool MoveObject(WPObject* object, WPFolder* folder) {
    if (!folder || !IsFolder(folder)) return false;
    Object& o = StateOf(object);
    StoreLock lock;
    if (!o.path.empty()) {
        const std::string& into = StateOf(folder).path;
        std::string name = o.path.substr(o.path.find_last_of('\\') + 1);
        std::string target = Join(into, FreeName(into, name));
        // Nothing has changed yet at this point, so a failed move leaves the object as it was in
        // its old folder.
        if (DosMove(o.path.c_str(), target.c_str()) != NO_ERROR) return false;
        {
            std::lock_guard tables(TablesMutex());
            // The old key comes from the old path, so it must be erased before the path changes.
            T().byPath.erase(Key(o.path));
            o.path = FullPath(target);
            T().byPath[Key(o.path)] = object;
        }
        // The handle stays and leads to the new path, so whoever kept it still finds the object.
        if (o.handle) RecordHandlePath(o.handle, o.path);
    } else {
        // An abstract object has no file to move: its record, rewritten with the new folder's
        // handle, is the whole move.
        o.folderHandle = HandleOf(folder);
        PersistObject(object);
    }
    RemoveFromFolder(object);
    AddToFolder(object, folder);
    return true;
}

// The stored part goes first; if that fails the object stays awake and registered, though its
// views are closed by then. On success the object is freed, so the caller must not touch the
// pointer again.
bool DestroyObject(WPObject* object) {
    Object& o = StateOf(object);
    o.deleting = true;
    CloseViews(object);
    StoreLock lock;
    // An abstract object with handle 0 has no record, which counts as removed.
    bool removed = o.path.empty() ? (o.handle == 0 || RemoveAbstract(o.handle)) : RemoveTree(o.path);
    if (!removed) {
        KV_TRACE(Wps, "%s cannot be removed; it stays", o.path.empty() ? o.title.c_str() : o.path.c_str());
        o.deleting = false;
        return false;
    }
    if (o.handle) ForgetHandle(o.handle);
    if (!o.objectId.empty()) ForgetObjectId(o.objectId);
    _wpUnInitData(object);
    Discard(object);
    return true;
}

void ScheduleSave(WPObject* object) {
    Object& o = StateOf(object);
    {
        std::lock_guard lock(TablesMutex());
        // Each request pushes the time back: asked at 1000 and again at 1500, the save is due at
        // 1500 plus kDeferredSaveMs. Repeated changes thus end in one save and one pending entry.
        o.saveDue = kv::clock::NowMs() + kDeferredSaveMs;
        if (!o.savePending) T().pending.push_back(Pending{object, std::this_thread::get_id()});
        o.savePending = true;
    }
    StartSaveTimer();
}

HWND OpenFolderView(WPFolder* folder, HWND cnr) {
    const ShellHooks& hooks = Hooks();
    return hooks.openFolder ? hooks.openFolder(folder, cnr) : 0;
}

// This process's environment as a block for DosExecPgm, with OS2_STARTDIR
// naming the directory a child starts in.
std::string EnvironmentStartingIn(const std::string& dir) {
    std::string block;
    for (char** e = environ; *e; ++e) {
        // An inherited start directory is left out, so the block holds the one value added below.
        // The 13 is the length of the name with its equals sign.
        if (std::strncmp(*e, "OS2_STARTDIR=", 13) == 0) continue;
        block += *e;
        block += '\0';
    }
    block += "OS2_STARTDIR=" + dir;
    block += '\0';
    // Each string ends in a zero byte, and one more ends the block.
    block += '\0';
    return block;
}

// A command file goes to the command processor as /C with its path quoted, so blanks in it hold
// together. The start directory keeps its backslash: "C:\TOOLS\A.EXE" gives "C:\TOOLS\". A bare
// name gives an empty one, since npos + 1 wraps to 0.
bool RunDataFile(const std::string& os2Path) {
    std::string upper = kv::Cp850Upper(os2Path);
    bool command = upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".CMD") == 0;
    std::string program = os2Path, args;
    if (command) {
        const char* comspec = std::getenv("COMSPEC");
        program = comspec && *comspec ? comspec : "CMD.EXE";
        args = "/C \"" + os2Path + "\"";
    }
    // The argument block of DosExecPgm: program name, zero, arguments, zero, and a closing zero.
    std::string block = program + '\0' + args + '\0' + '\0';
    char failed[CCHMAXPATH] = "";
    // The program has the terminal while it runs; the desktop goes on
    // underneath and is shown again when it has ended. It starts in the
    // folder of the file that was opened.
    std::string env = EnvironmentStartingIn(os2Path.substr(0, os2Path.find_last_of('\\') + 1));
    APIRET r = kv::exec::StartForeground(failed, sizeof failed, block.c_str(), env.c_str(), program.c_str());
    if (r != NO_ERROR) KV_TRACE(Wps, "%s cannot be started (%u)", os2Path.c_str(), r);
    return r == NO_ERROR;
}

BOOL ApplyObjectSetup(WPObject* object, const char* setup) {
    Object& o = StateOf(object);
    auto pairs = ParseSetup(setup ? setup : "");
    if (auto title = SetupValue(pairs, "TITLE")) _wpSetTitle(object, const_cast<PSZ>(title->c_str()));
    if (auto id = SetupValue(pairs, "OBJECTID")) {
        // Before the object is awake its id has not been recorded by CreateObject, so there is
        // nothing to forget.
        if (!o.objectId.empty() && o.objectId != *id && o.awake) ForgetObjectId(o.objectId);
        o.objectId = *id;
        if (o.awake && !id->empty()) RecordObjectId(*id, HandleOf(object));
    }
    struct StyleKey {
        const char* key;
        ULONG bit;
    };
    static const StyleKey kStyles[] = {{"NOMOVE", OBJSTYLE_NOMOVE},         {"NOLINK", OBJSTYLE_NOLINK},
                                       {"NOCOPY", OBJSTYLE_NOCOPY},         {"TEMPLATE", OBJSTYLE_TEMPLATE},
                                       {"NODELETE", OBJSTYLE_NODELETE},     {"NOPRINT", OBJSTYLE_NOPRINT},
                                       {"NODRAG", OBJSTYLE_NODRAG},         {"NOTVISIBLE", OBJSTYLE_NOTVISIBLE},
                                       {"NOSETTINGS", OBJSTYLE_NOSETTINGS}, {"NORENAME", OBJSTYLE_NORENAME},
                                       {"NODROP", OBJSTYLE_NODROP}};
    ULONG style = _wpQueryStyle(object);
    // A key missing from the string leaves its bit alone, YES sets it and NO clears it. The bits
    // are collected and handed to _wpSetStyle in one call.
    for (const StyleKey& s : kStyles)
        if (auto yes = SetupYesNo(pairs, s.key)) style = *yes ? style | s.bit : style & ~s.bit;
    _wpSetStyle(object, style);
    if (auto view = SetupValue(pairs, "DEFAULTVIEW")) {
        std::string v = kv::Cp850Upper(*view);
        // Anything but the known words is read as a decimal view number, so "10" gives 10.
        ULONG number = v == "SETTINGS" ? OPEN_SETTINGS
                       : v == "ICON" || v == "CONTENTS" ? OPEN_CONTENTS
                       : v == "RUNNING" ? OPEN_RUNNING
                       : v == "DEFAULT" ? OPEN_DEFAULT
                                        : static_cast<ULONG>(std::strtoul(v.c_str(), nullptr, 10));
        _wpSetDefaultView(object, number);
    }
    return TRUE;
}

// ---- the host extensions ----

WPObject* ObjectFromHandle(HOBJECT handle) {
    if (!handle) return nullptr;
    EnsureBaseClasses();
    if (WPObject* awake = FindAwakeByHandle(handle)) return awake;
    std::string path = PathOfHandle(handle);
    if (!path.empty()) {
        WPObject* object = WakePath(path);
        // The object may have been woken by its path without a handle; it is attached now, so the
        // next lookup by handle ends at the table.
        if (object && !StateOf(object).handle) {
            StateOf(object).handle = handle;
            std::lock_guard lock(TablesMutex());
            T().byHandle[handle] = object;
        }
        return object;
    }
    return WakeAbstract(handle);
}

WPObject* ObjectFromId(const char* text) {
    if (!text || !*text) return nullptr;
    EnsureBaseClasses();
    // An angle bracket marks an object id, which is resolved to a handle; any other text is taken
    // as a path.
    if (text[0] == '<') return ObjectFromHandle(HandleOfObjectId(text));
    return WakePath(text);
}

// Entries are taken out under the lock and saved after it is released, because a save runs class
// code that may schedule again. With all set, neither thread nor time matters. The result counts
// the saves started, whatever their outcome.
unsigned RunDeferredSaves(bool all) {
    std::vector<WPObject*> due;
    {
        std::lock_guard lock(TablesMutex());
        std::uint64_t now = kv::clock::NowMs();
        auto& pending = T().pending;
        for (auto it = pending.begin(); it != pending.end();) {
            Object& o = StateOf(it->object);
            bool mine = it->thread == std::this_thread::get_id();
            if (all || (mine && o.saveDue <= now)) {
                due.push_back(it->object);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (WPObject* object : due) {
        KV_TRACE(Wps, "deferred save of %s", StateOf(object).title.c_str());
        _wpSaveImmediate(object);
    }
    return static_cast<unsigned>(due.size());
}

void MakeDormant(WPObject* object) {
    if (!object) return;
    std::vector<WPObject*> content;
    {
        std::lock_guard lock(TablesMutex());
        // Copied because each child's Discard removes it from this very list. The content goes
        // before the folder, while the folder's state still exists.
        content = StateOf(object).content;
    }
    for (WPObject* child : content) MakeDormant(child);
    Object& o = StateOf(object);
    // Its views first: a settings page hands over what was typed when it closes.
    CloseViews(object);
    if (o.savePending) _wpSaveImmediate(object);
    // Nothing is removed from the store here, unlike in DestroyObject, so the object can be woken
    // again.
    _wpUnInitData(object);
    Discard(object);
}

void ShutdownRuntime() {
    RunDeferredSaves(true);
    for (;;) {
        WPObject* next = nullptr;
        {
            std::lock_guard lock(TablesMutex());
            // The front is read afresh each round, since one MakeDormant may take a whole tree out
            // of the list. The loop ends because each round removes at least the object it was
            // given.
            if (!T().awake.empty()) next = T().awake.front();
        }
        if (!next) break;
        // A folder takes its content with it; start at the top of what is awake.
        while (StateOf(next).folder) next = StateOf(next).folder;
        MakeDormant(next);
    }
    std::vector<SOMClass*> classes;
    {
        std::lock_guard lock(TablesMutex());
        classes.swap(T().initialised);
    }
    // Initialised parents first, so the reverse order lets a class clean up while its parents are
    // still set up.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) _wpclsUnInitData(*it);
}

unsigned OpenStartupObjects() {
    WPObject* start = ObjectFromId("<WP_START>");
    if (!start || !IsFolder(start)) return 0;
    // The mark lives in the machine's namespace, which goes when the machine stops.
    std::string mark = kv::machine::ObjectName("mark", "\\PM_Workplace\\Startup");
    // O_EXCL lets one process make the mark; the others fail here and open nothing. The name is
    // what counts, so the descriptor can be closed at once.
    int fd = shm_open(mark.c_str(), O_CREAT | O_EXCL | O_RDONLY, 0600);
    if (fd < 0) return 0;
    close(fd);
    PopulateFolder(start);
    std::vector<WPObject*> content;
    {
        std::lock_guard lock(TablesMutex());
        // Copied, since opening an object may change the folder's content.
        content = StateOf(start).content;
    }
    for (WPObject* o : content) _wpViewObject(o, 0, OPEN_DEFAULT, 0);
    return static_cast<unsigned>(content.size());
}

// A copy as of now; its pointers hold only until the objects are made dormant or destroyed.
std::vector<WPObject*> AwakeObjects() {
    std::lock_guard lock(TablesMutex());
    return T().awake;
}

}  // namespace kv::wps
