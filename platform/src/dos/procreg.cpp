// The machine's process registry (see internal/procreg.h).
#include "internal/shared_lock.h"
#include "internal/procreg.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal/names.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosinfo.h"
#include "os2/errors.h"

namespace kv::procreg {
namespace {

constexpr const char* kKind = "proc";
constexpr const char* kName = "\\REGISTRY";
constexpr std::uint32_t kMagic = 0x5250564B;  // "KVPR"
constexpr std::uint32_t kVersion = 1;

// Shared by the machine's processes. lock guards the records; the header numbers are compared by
// HeaderValid without it.
struct Table {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t cbRecord;
    std::uint32_t cRecords;
    pthread_mutex_t lock;
    Record records[kMaxProcesses];
};

// Attach hands this to names::OpenOrCreate as the initialiser. It leaves the records alone: a slot
// counts as taken once its used is 1.
void InitTable(void* base) {
    auto* t = static_cast<Table*>(base);
    t->magic = kMagic;
    t->version = kVersion;
    t->cbRecord = sizeof(Record);
    t->cRecords = kMaxProcesses;
    kv::shared::InitMutex(t->lock);
}

// The size is compared first, so that the header is not read from an object too small to hold it.
bool HeaderValid(const names::Object& obj) {
    if (obj.Size() != sizeof(Table)) return false;
    const auto* t = static_cast<const Table*>(obj.Base());
    return t->magic == kMagic && t->version == kVersion && t->cbRecord == sizeof(Record) &&
           t->cRecords == kMaxProcesses;
}

// This process's hold on the registry of the machine it works on now.
struct Holder {
    // Guards the two fields below, not the records, which have the table's own lock.
    std::mutex mutex;
    std::string machine;
    std::shared_ptr<names::Object> obj;
};

Holder& H() {
    static auto* h = new Holder;
    return *h;
}

// The registry's table; nullptr (said once in the trace) when there is none.
Table* Attach() {
    Holder& h = H();
    std::lock_guard lock(h.mutex);
    std::string machine = kv::machine::Name();
    // The machine's name is asked for on each call; when it differs from the remembered one, the
    // old object is let go and the registry is opened anew.
    if (h.obj && h.machine == machine) return static_cast<Table*>(h.obj->Base());
    h.obj.reset();
    std::shared_ptr<names::Object> obj;
    APIRET rc = names::OpenOrCreate(kKind, kName, sizeof(Table), InitTable, obj);
    // rc is tested first, so obj is looked at only after a successful open. On failure h.obj stays
    // empty and the next call tries again.
    if (rc != NO_ERROR || !HeaderValid(*obj)) {
        KV_TRACE(Exec, "process registry of %s not usable: rc %u", machine.c_str(), rc);
        return nullptr;
    }
    h.machine = machine;
    h.obj = obj;
    return static_cast<Table*>(obj->Base());
}

bool Terminated(const char* text, std::size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// Other processes write the table, so the module count is bounded before it drives the loop, and a
// name must end within its field before it is read as a C string. An empty module name spoils the
// whole record, an empty program name does not. On false, e may be partly filled.
bool DecodeRecord(const Record& r, Entry& e) {
    if (r.used != 1 || r.pid <= 0 || r.cModules > kMaxModules) return false;
    if (!Terminated(r.programName, kNameSize)) return false;
    e = Entry{};
    e.mark = process::Mark{r.pid, r.started};
    e.parent = r.parent;
    e.program = r.program;
    e.programName = r.programName;
    for (std::uint32_t i = 0; i < r.cModules; ++i) {
        const ModuleSlot& m = r.modules[i];
        if (!Terminated(m.name, kNameSize) || !m.name[0]) return false;
        e.modules.push_back(Module{m.key, m.name});
    }
    return true;
}

// Cuts text that does not fit: with size 8, a text of 10 letters keeps 7 and the terminator goes
// to to[7]. size must be at least 1, or size - 1 wraps.
void CopyText(char* to, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The record of mark in the table, dropping dead ones on the way; with
// make, a free slot is taken for it. Called with the lock held.
Record* Find(Table* t, const process::Mark& mark, bool make) {
    // The search goes on past the first free slot, as the mark's record may lie further on; taking
    // the slot at once could give one process two records. A match returns at once, so dead
    // records behind it stay for a later call.
    Record* free = nullptr;
    for (Record& r : t->records) {
        Entry e;
        bool valid = DecodeRecord(r, e);
        if (valid && r.pid == mark.pid && r.started == mark.started) return &r;
        if (!valid || !process::Alive(e.mark)) {
            if (r.used) r = Record{};
            if (!free) free = &r;
        }
    }
    if (!make) return nullptr;
    if (!free) {
        KV_TRACE(Exec, "process registry full: %lld not registered", static_cast<long long>(mark.pid));
        return nullptr;
    }
    *free = Record{};
    // used is not set here. Until FillProgram sets it the slot still passes for free, so the
    // caller fills the record before letting go of the lock.
    free->pid = mark.pid;
    free->started = mark.started;
    return free;
}

// When the host file cannot be looked up, the key stays as it was and the record still counts, by
// its name.
void FillProgram(Record& r, const std::string& hostProgram, const std::string& os2Program) {
    FileKey key{};
    if (KeyOf(hostProgram, key)) r.program = key;
    CopyText(r.programName, kNameSize, os2Program);
    r.used = 1;  // last: the record counts once it holds together
}

// This process's program: its OS/2 path, or the host path of a program
// that lies on no drive of the machine.
std::string OwnProgramName() {
    PPIB ppib = nullptr;
    if (DosGetInfoBlocks(nullptr, &ppib) == NO_ERROR && ppib && ppib->pib_pchenv) {
        // The program's path follows the empty string that ends the environment. For
        // "A=1\0\0C:\\X.EXE" p moves from 0 to 4, the empty string, and the path starts at 5.
        const char* p = ppib->pib_pchenv;
        while (*p) p += std::strlen(p) + 1;
        if (p[1]) return p + 1;
    }
    char exe[kNameSize] = {};
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

std::once_flag& SelfOnce() {
    static std::once_flag once;
    return once;
}

}  // namespace

// stat follows symbolic links, so every path to one file gives the same key; "/proc/self/exe"
// gives that of the program itself.
bool KeyOf(const std::string& hostPath, FileKey& key) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return false;
    key = FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// Bytes left over after the last whole record are ignored. Each record is copied out first, as
// bytes need not be aligned for a Record. Whether the processes still run is not checked.
std::vector<Entry> Decode(const std::uint8_t* bytes, std::size_t size) {
    std::vector<Entry> out;
    for (std::size_t at = 0; at + sizeof(Record) <= size; at += sizeof(Record)) {
        Record r;
        std::memcpy(&r, bytes + at, sizeof r);
        Entry e;
        if (DecodeRecord(r, e)) out.push_back(std::move(e));
    }
    return out;
}

void RegisterSelf() {
    std::call_once(SelfOnce(), [] {
        Table* t = Attach();
        if (!t) return;
        const process::Mark& self = process::This();
        kv::shared::Lock lock(t->lock);
        Record* r = Find(t, self, false);
        if (r) return;  // the parent wrote it when it started this process
        r = Find(t, self, true);
        if (!r) return;
        r->parent = getppid();
        FillProgram(*r, "/proc/self/exe", OwnProgramName());
    });
}

void AddChild(pid_t pid, const std::string& hostProgram, const std::string& os2Program) {
    RegisterSelf();
    Table* t = Attach();
    if (!t) return;
    // A child that has already ended gets the start time -1. Its record is still written, but
    // Alive refuses such a mark, so a later sweep clears it.
    process::Mark mark = process::Of(pid);
    kv::shared::Lock lock(t->lock);
    // If the child has registered itself by now, this finds its record, and parent and program are
    // written over it; its modules stay.
    Record* r = Find(t, mark, true);
    if (!r) return;
    r->parent = getpid();
    kv::fault::CrashPoint("ProcRegAddChild");  // the record is taken, not yet filled
    FillProgram(*r, hostProgram, os2Program);
}

void Forget(pid_t pid) {
    Table* t = Attach();
    if (!t) return;
    kv::shared::Lock lock(t->lock);
    for (Record& r : t->records)  // a later process with the id keeps its record
        if (r.pid == pid && !process::Alive(process::Mark{r.pid, r.started})) r = Record{};
}

void ModuleLoaded(const std::string& hostPath, const std::string& os2Name) {
    RegisterSelf();
    Table* t = Attach();
    if (!t) return;
    FileKey key{};
    if (!KeyOf(hostPath, key)) return;
    kv::shared::Lock lock(t->lock);
    Record* r = Find(t, process::This(), false);
    if (!r) return;
    // Files are compared by key, so one loaded again under another name takes no second slot.
    for (std::uint32_t i = 0; i < r->cModules && i < kMaxModules; ++i)
        if (r->modules[i].key == key) return;
    if (r->cModules >= kMaxModules) {
        KV_TRACE(Exec, "process registry: no room for module %s", os2Name.c_str());
        return;
    }
    ModuleSlot& slot = r->modules[r->cModules];
    slot.key = key;
    CopyText(slot.name, kNameSize, os2Name.empty() ? hostPath : os2Name);
    // Raised last, so the count never covers a slot that is still being filled.
    ++r->cModules;
}

void ModuleFreed(const std::string& os2Name) {
    Table* t = Attach();
    if (!t) return;
    kv::shared::Lock lock(t->lock);
    Record* r = Find(t, process::This(), false);
    if (!r) return;
    std::uint32_t n = std::min<std::uint32_t>(r->cModules, kMaxModules);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (std::strncmp(r->modules[i].name, os2Name.c_str(), kNameSize) != 0) continue;
        // Closes the gap, as the slots in use must be the first cModules ones: with 3 modules and
        // i = 1, slot 2 moves to 1, slot 2 is cleared and the count becomes 2.
        for (std::uint32_t j = i; j + 1 < n; ++j) r->modules[j] = r->modules[j + 1];
        r->modules[n - 1] = ModuleSlot{};
        r->cModules = n - 1;
        return;
    }
}

// Returns copies, which stay valid after the lock is released, though a process listed may end at
// any time. Dead records are cleared on the way; invalid ones are passed over and left for Find to
// reuse.
std::vector<Entry> Live() {
    RegisterSelf();
    std::vector<Entry> out;
    Table* t = Attach();
    if (!t) return out;
    kv::shared::Lock lock(t->lock);
    for (Record& r : t->records) {
        Entry e;
        if (!DecodeRecord(r, e)) continue;
        if (!process::Alive(e.mark)) {
            r = Record{};
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool IsMember(std::int64_t pid) {
    for (const Entry& e : Live())
        if (e.mark.pid == pid) return true;
    return false;
}

// Looks at the host's process table only for records that name the file,
// so that a check on every write-open stays cheap.
bool Busy(const FileKey& key) {
    RegisterSelf();
    Table* t = Attach();
    if (!t) return false;
    kv::shared::Lock lock(t->lock);
    for (Record& r : t->records) {
        // The count is checked before the loop below indexes modules with it; DecodeRecord, which
        // checks it too, runs only for records that match.
        if (r.used != 1 || r.cModules > kMaxModules) continue;
        bool uses = r.program == key;
        for (std::uint32_t i = 0; i < r.cModules; ++i) uses = uses || r.modules[i].key == key;
        Entry e;
        if (!uses || !DecodeRecord(r, e)) continue;
        if (process::Alive(e.mark)) return true;
        // The process has ended, so its record is cleared; the search goes on, as another process
        // may use the same file.
        r = Record{};
    }
    return false;
}

// A path that cannot be looked up, such as that of a file not yet created, counts as not busy.
bool BusyFile(const std::string& hostPath) {
    FileKey key{};
    return KeyOf(hostPath, key) && Busy(key);
}

}  // namespace kv::procreg
