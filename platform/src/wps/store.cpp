// Where objects are kept. A file-system object: its record in the
// .CLASSINFO attribute of its file or directory, its title also in
// .LONGNAME. Everything else in the user profile in use (USER_INI):
//   PM_Workplace:Handles   "<handle>" (8 hex digits) -> OS/2 path of a file-system object
//   PM_Workplace:Location  object id -> handle (4 bytes, little-endian)
//   PM_Abstract:Objects    "<handle>" -> the record of an abstract object (the .CLASSINFO layout)
//   PM_Abstract:Folder     "<handle>" -> handle of the folder that holds it (4 bytes)
//   PM_Workplace:NextHandle "Abstract", "FileSystem" -> the last number given (4 bytes)
// docs/object-store.md has the layouts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/pathutil.h"
#include "kv/cp850.h"
#include "kv/ealist.h"
#include "kv/profile.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/dossem.h"
#include "os2/errors.h"
#include "wps/runtime.h"

namespace kv::wps {
namespace {

// Keeps objects between runs, in two places: attributes attached to files and directories, and
// keys in the user profile. The profile functions share no cached copy. Each query loads the
// profile afresh through Load, and each change goes through Update as a callback that edits the
// profile it is given. Handles tie the two places together: a path or an object id leads to a
// handle, and the handle's hex text is the key for its path, record or folder. StoreLock is
// separate from all this: no function here takes it, so a caller that needs several calls to
// belong together holds one around them.
constexpr const char* kHandlesApp = "PM_Workplace:Handles";
constexpr const char* kLocationApp = "PM_Workplace:Location";
constexpr const char* kAbstractApp = "PM_Abstract:Objects";
constexpr const char* kAbstractFolderApp = "PM_Abstract:Folder";
constexpr const char* kNextHandleApp = "PM_Workplace:NextHandle";
// A handle is a base plus a number from 1 to 0xFFFF, so abstract handles run from 0x20001 to
// 0x2FFFF and file-system handles from 0x30001 to 0x3FFFF. The ranges cannot meet as long as the
// span is no larger than the distance between the bases.
constexpr HOBJECT kAbstractBase = 0x20000, kFileSystemBase = 0x30000, kHandleSpan = 0x10000;
constexpr const char* kStoreLockName = "\\SEM32\\PM_Workplace\\Store.lck";

// The fixed width gives a handle exactly one spelling as a key: 0x20001 becomes "00020001". Code
// that walks the keys turns the name back with strtoul in base 16.
std::string HexKey(HOBJECT handle) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(handle));
    return text;
}

// Shifts the bytes out low byte first, so the stored form does not depend on the machine:
// 0x00030002 becomes 02 00 03 00.
std::string Bytes4(ULONG v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Reverses Bytes4. A missing value (null) or one that is not 4 bytes long gives false and leaves v
// untouched; the handle counters rely on that by starting v at 0 and ignoring the result.
bool Ulong4(const std::string* s, ULONG& v) {
    if (!s || s->size() != 4) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>((*s)[static_cast<std::size_t>(i)]);
    return true;
}

std::string UpperPath(const std::string& path) { return kv::Cp850Upper(path); }

// The handle recorded for a path (given upper case), 0 when none is. Each
// recorded path is compared as it stands, without a copy: the profile may
// hold thousands.
HOBJECT RecordedHandle(const kv::profile::Profile& p, const std::string& upperPath) {
    const auto* app = p.FindApp(kHandlesApp);
    if (!app) return 0;
    auto same = [&](const std::string& path) {
        // Comparing lengths first rejects most paths cheaply and keeps the index below within
        // upperPath.
        if (path.size() != upperPath.size()) return false;
        for (std::size_t i = 0; i < path.size(); ++i)
            if (kv::Cp850ToUpper(path[i]) != upperPath[i]) return false;
        return true;
    };
    // A linear search: if two handles hold the same path, the first in the profile's key order is
    // returned.
    for (const auto& k : app->keys)
        if (same(k.value)) return static_cast<HOBJECT>(std::strtoul(k.name.c_str(), nullptr, 16));
    return 0;
}

// The host path of the user profile in use, empty when there is none.
std::string UserProfileHost() {
    const char* os2 = std::getenv("USER_INI");
    if (!os2 || !*os2) return {};
    kv::path::Resolved r;
    if (kv::path::Resolve(os2, r, kv::path::Wildcards::Reject) != NO_ERROR) return {};
    return r.host;
}

// A profile file that does not exist yet counts as loaded, so queries find nothing in it instead
// of failing.
bool Load(kv::profile::Profile& out) {
    std::string host = UserProfileHost();
    if (host.empty()) return false;
    APIRET rc = kv::profile::LoadFile(host, out);
    return rc == NO_ERROR || rc == ERROR_FILE_NOT_FOUND;
}

bool Update(const std::function<bool(kv::profile::Profile&)>& change) {
    std::string host = UserProfileHost();
    if (host.empty()) {
        KV_TRACE(Wps, "no user profile (USER_INI) to keep objects in");
        return false;
    }
    return kv::profile::UpdateFile(host, change) == NO_ERROR;
}

// ---- one EA of a path ----
bool ReadEa(const std::string& os2Path, const std::string& name, std::string& value) {
    // Room for the list's length field, one entry (4 bytes of offset, 1 of name length), the name
    // with its NUL, and 4 spare bytes: 24 for a name of 10 characters.
    std::vector<char> gea(sizeof(ULONG) + 5 + name.size() + 1 + 4, 0);
    auto* gl = reinterpret_cast<GEA2LIST*>(gea.data());
    gl->cbList = static_cast<ULONG>(gea.size());
    gl->list[0].oNextEntryOffset = 0;
    gl->list[0].cbName = static_cast<BYTE>(name.size());
    std::memcpy(gl->list[0].szName, name.c_str(), name.size() + 1);
    // An EA's value length is a 16-bit field, so a buffer for 65535 bytes holds any value and no
    // call is needed to ask the size first.
    std::vector<char> fea(sizeof(ULONG) + kv::ea::EntrySize(name.size(), 65535), 0);
    auto* fl = reinterpret_cast<FEA2LIST*>(fea.data());
    fl->cbList = static_cast<ULONG>(fea.size());
    EAOP2 op{gl, fl, 0};
    if (DosQueryPathInfo(os2Path.c_str(), FIL_QUERYEASFROMLIST, &op, sizeof op) != NO_ERROR) return false;
    std::vector<kv::ea::Entry> entries;
    ULONG oError = 0;
    if (kv::ea::ParseFea2List(fl, static_cast<ULONG>(fea.size()), entries, oError) != NO_ERROR) return false;
    // A query by name reports an EA the file does not have as an entry with an empty value, so
    // empty is treated as absent.
    if (entries.empty() || entries[0].value.empty()) return false;
    value = std::move(entries[0].value);
    return true;
}

bool WriteEa(const std::string& os2Path, const std::string& name, const std::string& value) {
    std::vector<kv::ea::Entry> entries{{name, 0, value}};
    std::vector<char> fea(kv::ea::ListSize(entries), 0);
    auto* fl = reinterpret_cast<FEA2LIST*>(fea.data());
    if (kv::ea::WriteFea2List(entries, fl, static_cast<ULONG>(fea.size())) != NO_ERROR) return false;
    EAOP2 op{nullptr, fl, 0};
    // When setting, this level writes the EAs of the FEA2 list; the GEA2 list plays no part and
    // stays null.
    return DosSetPathInfo(os2Path.c_str(), FIL_QUERYEASIZE, &op, sizeof op, 0) == NO_ERROR;
}

// Puts the EA type and the length, both 16 bits and low byte first, before the data. With
// EAT_ASCII (0xFFFD) and a title of 5 characters the value starts FD FF 05 00 and is 9 bytes long.
std::string TypedValue(USHORT type, const std::string& bytes) {
    std::string v;
    v.push_back(static_cast<char>(type & 0xFF));
    v.push_back(static_cast<char>(type >> 8));
    v.push_back(static_cast<char>(bytes.size() & 0xFF));
    v.push_back(static_cast<char>((bytes.size() >> 8) & 0xFF));
    return v + bytes;
}

// Accepts a value only if its type matches and its stated length accounts for every byte after the
// 4-byte header. On false, bytes is left as it was.
bool UntypedValue(const std::string& value, USHORT type, std::string& bytes) {
    if (value.size() < 4) return false;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    if ((b(0) | (b(1) << 8)) != type) return false;
    std::size_t n = b(2) | (b(3) << 8);
    if (value.size() != 4 + n) return false;
    bytes = value.substr(4);
    return true;
}

// The semaphore is created or opened once per process, on first use, and the handle is kept. If
// neither works it stays 0, and StoreLock then only counts its depth.
HMTX StoreMutex() {
    static HMTX hmtx = [] {
        HMTX h = 0;
        // The name is shared between processes: creating fails when another process has already
        // made it, and then it is opened.
        if (DosCreateMutexSem(kStoreLockName, &h, 0, FALSE) != NO_ERROR &&
            DosOpenMutexSem(kStoreLockName, &h) != NO_ERROR)
            KV_TRACE(Wps, "the store's lock %s cannot be had", kStoreLockName);
        return h;
    }();
    return hmtx;
}

// Counts the StoreLocks alive on this thread. Only the outermost requests and releases the
// semaphore, so functions that take the lock may call each other.
thread_local int storeLockDepth = 0;

}  // namespace

StoreLock::StoreLock() {
    if (storeLockDepth++ == 0 && StoreMutex()) {
        APIRET rc = DosRequestMutexSem(StoreMutex(), SEM_INDEFINITE_WAIT);
        if (rc == ERROR_SEM_OWNER_DIED) KV_TRACE(Wps, "the store's lock was left by a process that died");
    }
}

// The depth belongs to the thread, so a StoreLock must be destroyed on the thread that made it.
StoreLock::~StoreLock() {
    if (--storeLockDepth == 0 && StoreMutex()) DosReleaseMutexSem(StoreMutex());
}

// False means either no record or a damaged one; only damage is traced. The reason in the trace is
// empty when the type or length header was wrong, because ReadClassInfo is then not reached.
bool ReadFileSystemStore(const std::string& os2Path, ClassInfo& out) {
    std::string value, bytes, error;
    if (!ReadEa(os2Path, std::string(kClassInfoEaName), value)) return false;
    if (!UntypedValue(value, EAT_BINARY, bytes) || !ReadClassInfo(bytes, out, &error)) {
        KV_TRACE(Wps, "%s: its .CLASSINFO is damaged (%s); it wakes as a plain object", os2Path.c_str(),
                 error.c_str());
        return false;
    }
    return true;
}

bool WriteFileSystemStore(const std::string& os2Path, const ClassInfo& info) {
    std::string error, bytes = WriteClassInfo(info, &error);
    if (bytes.empty()) {
        KV_TRACE(Wps, "%s: the object's record cannot be written (%s)", os2Path.c_str(), error.c_str());
        return false;
    }
    return WriteEa(os2Path, std::string(kClassInfoEaName), TypedValue(EAT_BINARY, bytes));
}

bool WriteLongName(const std::string& os2Path, const std::string& title) {
    return WriteEa(os2Path, ".LONGNAME", TypedValue(EAT_ASCII, title));
}

HOBJECT NewHandle(bool abstract) {
    HOBJECT made = 0;
    const char* key = abstract ? "Abstract" : "FileSystem";
    bool written = Update([&](kv::profile::Profile& p) {
        ULONG last = 0;
        // With no counter stored yet, last stays 0 and the first number given is 1. The counter
        // only rises: removing an object or a handle does not free its number.
        Ulong4(p.Find(kNextHandleApp, key), last);
        if (last + 1 >= kHandleSpan) return false;
        p.Set(kNextHandleApp, key, Bytes4(last + 1));
        made = (abstract ? kAbstractBase : kFileSystemBase) + last + 1;
        return true;
    });
    return written ? made : 0;  // a number the profile does not keep is no handle
}

bool RecordHandlePath(HOBJECT handle, const std::string& os2Path) {
    return Update([&](kv::profile::Profile& p) {
        p.Set(kHandlesApp, HexKey(handle), os2Path);
        return true;
    });
}

std::string PathOfHandle(HOBJECT handle) {
    kv::profile::Profile p;
    if (!Load(p)) return {};
    const std::string* path = p.Find(kHandlesApp, HexKey(handle));
    return path ? *path : std::string();
}

HOBJECT HandleOfPath(const std::string& os2Path) {
    kv::profile::Profile p;
    if (!Load(p)) return 0;
    return RecordedHandle(p, UpperPath(os2Path));
}

// Returns the path's existing handle or makes one. Lookup, counter and new entry all work on the
// profile of a single Update; HandleOfPath followed by NewHandle and RecordHandlePath would load
// it separately for each step.
HOBJECT GiveHandle(const std::string& os2Path) {
    HOBJECT given = 0;
    std::string wanted = UpperPath(os2Path);
    bool ok = Update([&](kv::profile::Profile& p) {
        // given is set by the test itself, so a handle already recorded leaves the callback with
        // nothing to change.
        if ((given = RecordedHandle(p, wanted)) != 0) return false;
        ULONG last = 0;
        Ulong4(p.Find(kNextHandleApp, "FileSystem"), last);
        if (last + 1 >= kHandleSpan) return false;
        p.Set(kNextHandleApp, "FileSystem", Bytes4(last + 1));
        given = kFileSystemBase + last + 1;
        p.Set(kHandlesApp, HexKey(given), os2Path);
        return true;
    });
    return ok ? given : 0;  // a handle made but not written is none
}

HOBJECT HandleOfObjectId(const std::string& objectId) {
    kv::profile::Profile p;
    ULONG h = 0;
    if (!Load(p) || !Ulong4(p.Find(kLocationApp, objectId), h)) return 0;
    return h;
}

bool RecordObjectId(const std::string& objectId, HOBJECT handle) {
    return Update([&](kv::profile::Profile& p) {
        p.Set(kLocationApp, objectId, Bytes4(handle));
        return true;
    });
}

bool ForgetObjectId(const std::string& objectId) {
    return Update([&](kv::profile::Profile& p) { return p.RemoveKey(kLocationApp, objectId); });
}

bool WriteAbstract(HOBJECT handle, HOBJECT folder, const ClassInfo& info) {
    // The record is built before the profile is touched, so one that cannot be written changes
    // nothing there.
    std::string error, bytes = WriteClassInfo(info, &error);
    if (bytes.empty()) {
        KV_TRACE(Wps, "abstract object %08X: its record cannot be written (%s)", handle, error.c_str());
        return false;
    }
    return Update([&](kv::profile::Profile& p) {
        p.Set(kAbstractApp, HexKey(handle), bytes);
        p.Set(kAbstractFolderApp, HexKey(handle), Bytes4(folder));
        return true;
    });
}

bool ReadAbstract(HOBJECT handle, ClassInfo& out, HOBJECT& folder) {
    kv::profile::Profile p;
    if (!Load(p)) return false;
    const std::string* bytes = p.Find(kAbstractApp, HexKey(handle));
    std::string error;
    if (!bytes || !ReadClassInfo(*bytes, out, &error)) {
        if (bytes) KV_TRACE(Wps, "abstract object %08X is damaged (%s)", handle, error.c_str());
        return false;
    }
    ULONG f = 0;
    // A missing or malformed folder entry does not fail the read; the folder is then reported as
    // 0.
    Ulong4(p.Find(kAbstractFolderApp, HexKey(handle)), f);
    folder = f;
    return true;
}

bool RemoveAbstract(HOBJECT handle) {
    return Update([&](kv::profile::Profile& p) {
        bool removed = p.RemoveKey(kAbstractApp, HexKey(handle));
        p.RemoveKey(kAbstractFolderApp, HexKey(handle));
        // The result speaks for the record alone; a folder entry without a record is removed too
        // but still gives false.
        return removed;
    });
}

std::vector<HOBJECT> AbstractContent(HOBJECT folder) {
    std::vector<HOBJECT> out;
    kv::profile::Profile p;
    // 0 stands for no folder, so it has no content to list.
    if (!folder || !Load(p)) return out;
    if (const auto* app = p.FindApp(kAbstractFolderApp))
        for (const auto& k : app->keys) {
            ULONG f = 0;
            if (Ulong4(&k.value, f) && f == folder)
                out.push_back(static_cast<HOBJECT>(std::strtoul(k.name.c_str(), nullptr, 16)));
        }
    return out;
}

bool ForgetHandle(HOBJECT handle) {
    return Update([&](kv::profile::Profile& p) {
        bool removed = p.RemoveKey(kHandlesApp, HexKey(handle));
        if (const auto* app = p.FindApp(kLocationApp)) {
            // The ids are collected first because RemoveKey changes the key list this loop is
            // walking. Several ids may name the same handle, and all of them go.
            std::vector<std::string> ids;
            for (const auto& k : app->keys) {
                ULONG h = 0;
                if (Ulong4(&k.value, h) && h == handle) ids.push_back(k.name);
            }
            // RemoveKey stands left of the || so that it runs for each id, even once removed is
            // true.
            for (const auto& id : ids) removed = p.RemoveKey(kLocationApp, id) || removed;
        }
        return removed;
    });
}

}  // namespace kv::wps
