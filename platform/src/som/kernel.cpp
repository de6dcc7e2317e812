// The class kernel: class objects, method tables, tokens, instance data and
// the class manager. One lock guards the kernel's tables; a method call
// reads a method table that no longer changes once its class is built.
//
// Layout of an object: the pointer to its class's method table, then the
// instance data of each class from the root down, each at the offset its
// data token holds. A class object is an instance of its metaclass: the
// pointer to the metaclass's method table, the kernel's record of the
// class, then the metaclasses' instance data.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosmodule.h"
#include "os2/prf.h"
#include "os2/som.h"
#include "som/kernel.h"

// Token indexes are handed out across the whole kernel, not per class, so procs can hold null
// slots that belong to methods of unrelated classes. A subclass starts from a copy of its parent's
// table, so one token finds the method at the same index in both.
struct somMethodTabStruct {
    SOMClass* cls = nullptr;                      // the class whose instances use this table
    std::vector<somMethodProc> procs;             // by token index
    std::map<std::string, somMToken> byName;      // every method the class knows
};

struct SOMAny_struct {
    somMethodTabStruct* mtab;
};

namespace kv::som {
namespace {

struct ClassRecord {
    std::string name;
    SOMClass* parent = nullptr;
    SOMClass* metaclass = nullptr;
    integer4 major = 0, minor = 0;
    // Also the offset at which a subclass's own data begins.
    std::size_t instanceSize = 0;  // of its instances, all classes' data included
    somMethodTabStruct* mtab = nullptr;  // its instances' table
};

// The header must stay first: it lets a class object be used as a plain SOMObject, whose method
// table pointer is read from the start of the block.
struct ClassObject {
    SOMAny header;
    ClassRecord record;
};

constexpr std::size_t kAlign = 16;
// Rounds up to a multiple of 16: 28 gives 32, and 32 stays 32.
std::size_t Aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct Kernel {
    // Recursive because somEnvironmentNew holds it while it calls somBuildClass, which locks it
    // again.
    std::recursive_mutex mutex;
    std::map<std::string, SOMClass*> classes;  // by name
    unsigned int nextIndex = 0;
    SOMClass* objectClass = nullptr;  // SOMObject
    SOMClass* classClass = nullptr;   // SOMClass, the root metaclass
};

// Allocated once and never destroyed, so the class tables stay usable by code that runs during
// program exit.
Kernel& K() {
    static auto* k = new Kernel;
    return *k;
}

// Every SOMClass pointer is taken to be the start of a ClassObject; nothing here can tell another
// pointer apart. Null passes through as null, which is how the accessors below handle a missing
// class.
ClassRecord* RecordOf(SOMClass* cls) {
    return cls ? &reinterpret_cast<ClassObject*>(cls)->record : nullptr;
}

// The size of a class object before any metaclass's own data.
constexpr std::size_t kClassObjectBase = sizeof(ClassObject);

// Makes the block for a class object but leaves its record empty for the caller to fill in. The
// size may exceed ClassObject when the metaclass has instance data of its own; that tail starts
// zeroed by calloc. A size smaller than ClassObject is raised to it, so the record always fits.
SOMClass* NewClassObject(SOMClass* metaclass, std::size_t size) {
    void* block = std::calloc(1, std::max(size, kClassObjectBase));
    if (!block) return nullptr;
    auto* obj = new (block) ClassObject;
    obj->header.mtab = metaclass ? RecordOf(metaclass)->mtab : nullptr;
    return reinterpret_cast<SOMClass*>(obj);
}

void SOMLINK DefaultError(int code, const char* fileName, int lineNum) {
    KV_TRACE(Wps, "SOMError %d at %s(%d)", code, fileName ? fileName : "?", lineNum);
}

// SOM output goes to the trace line by line.
int SOMLINK DefaultOutChar(char c) {
    // One buffer per thread, so lines printed by two threads at once do not mix. Past 1000
    // characters the rest of a line is dropped until the next newline.
    static thread_local std::string line;
    if (c == '\n') {
        KV_TRACE(Wps, "SOM: %s", line.c_str());
        line.clear();
    } else if (line.size() < 1000) {
        line += c;
    }
    return 1;
}

// Builds the two classes that refer to each other: SOMObject is an instance of SOMClass, and
// SOMClass is a child of SOMObject. The caller holds the kernel's lock; a second call returns the
// existing root.
SOMClass* MakeRoots() {
    Kernel& k = K();
    if (k.objectClass) return k.objectClass;
    // SOMClass is its own metaclass: its table exists before its class object.
    auto* classTable = new somMethodTabStruct;
    auto* objectTable = new somMethodTabStruct;
    SOMClass* classClass = NewClassObject(nullptr, kClassObjectBase);
    reinterpret_cast<ClassObject*>(classClass)->header.mtab = classTable;
    classTable->cls = classClass;
    SOMClass* objectClass = NewClassObject(classClass, kClassObjectBase);
    objectTable->cls = objectClass;
    *RecordOf(objectClass) = ClassRecord{"SOMObject", nullptr, classClass, 1, 1, sizeof(SOMAny), objectTable};
    *RecordOf(classClass) = ClassRecord{"SOMClass", objectClass, classClass, 1, 1, kClassObjectBase, classTable};
    k.classes["SOMObject"] = objectClass;
    k.classes["SOMClass"] = classClass;
    k.objectClass = objectClass;
    k.classClass = classClass;
    return objectClass;
}

}  // namespace

// A private system profile holds no class table of its own: a class it does
// not name is looked up in the machine's common system profile.
std::string ModuleOfClass(const char* className) {
    char module[CCHMAXPATH] = "";
    PrfQueryProfileString(HINI_SYSTEMPROFILE, kClassTableApp, className, "", module, sizeof module);
    if (module[0]) return module;
    std::string common = std::string(1, kv::machine::BootDrive()) + ":\\OS2\\OS2SYS.INI";
    const char* inUse = std::getenv("SYSTEM_INI");
    // When the profile in use is the common one itself, the query above has already asked it, so
    // it is not opened again. Both paths are upper-cased in code page 850, so a difference in
    // letter case does not matter.
    if (inUse && kv::Cp850Upper(inUse) == kv::Cp850Upper(common)) return {};
    if (HINI hini = PrfOpenProfile(0, common.c_str())) {
        PrfQueryProfileString(hini, kClassTableApp, className, "", module, sizeof module);
        PrfCloseProfile(hini);
    }
    return module;
}

}  // namespace kv::som

using namespace kv::som;

extern "C" {

SOMClassMgr* SOMClassMgrObject = nullptr;
somTD_SOMError SOMError = DefaultError;
somTD_SOMOutCharRoutine SOMOutCharRoutine = DefaultOutChar;
int SOM_TraceLevel = 0;
int SOM_WarnLevel = 0;
int SOM_AssertLevel = 0;

int SOMLINK somPrintf(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    // vsnprintf returns the length the whole text would have had, not what fitted. For 3000
    // characters only 1023 are in the buffer, so the count is cut to that before the loop reads
    // it, and the cut count is also what the caller gets.
    int shown = std::min<int>(n, static_cast<int>(sizeof text) - 1);
    somTD_SOMOutCharRoutine out = SOMOutCharRoutine ? SOMOutCharRoutine : DefaultOutChar;
    for (int i = 0; i < shown; ++i) out(text[i]);
    return shown;
}

// Safe to call repeatedly: the manager is made once and then returned. The roots must exist first,
// since the manager's class is built with them as parent and metaclass. If making the object
// fails, the global stays null and a later call tries again.
SOMClassMgr* SOMLINK somEnvironmentNew(void) {
    std::lock_guard lock(K().mutex);
    if (SOMClassMgrObject) return SOMClassMgrObject;
    MakeRoots();
    // The class manager: an object of the class SOMClassMgr.
    static somClassDataStructure mgrData;
    static somCClassDataStructure mgrCData;
    somClassInfo info{"SOMClassMgr", 1, 1, 0, nullptr, 0, nullptr, 0};
    SOMClass* mgrClass = somBuildClass(&info, K().objectClass, K().classClass, &mgrData, &mgrCData);
    SOMClassMgrObject = mgrClass ? somNewObject(mgrClass) : nullptr;
    return SOMClassMgrObject;
}

// Builds a class in a fixed order: copy the parent's table, add new methods, apply overrides, lay
// out the data, then register. A null parent gives a class with an empty table and data right
// after the header; a null metaclass is refused. The first class registered under a name wins, and
// later calls get that one back.
SOMClass* SOMLINK somBuildClass(const somClassInfo* info, SOMClass* parent, SOMClass* metaclass,
                                somClassDataStructure* classData, somCClassDataStructure* cclassData) {
    if (!info || !info->className || !metaclass) return nullptr;
    std::lock_guard lock(K().mutex);
    if (auto it = K().classes.find(info->className); it != K().classes.end()) {
        if (classData) classData->classObject = it->second;
        return it->second;
    }
    auto mtab = std::make_unique<somMethodTabStruct>();
    ClassRecord* p = RecordOf(parent);
    if (p) {
        mtab->procs = p->mtab->procs;
        mtab->byName = p->mtab->byName;
    }
    for (unsigned int i = 0; i < info->newMethodCount; ++i) {
        const somNewMethod& m = info->newMethods[i];
        auto* token = new somMethodTokenStruct{K().nextIndex++, strdup(m.name ? m.name : "")};
        // The index can lie far past the table's end, as other classes took numbers in between.
        // With 3 slots and index 5 the table grows to 6, and slots 3 and 4 stay null.
        if (mtab->procs.size() <= token->index) mtab->procs.resize(token->index + 1, nullptr);
        mtab->procs[token->index] = m.proc;
        mtab->byName[token->name] = token;
        if (m.token) *m.token = token;
    }
    // Runs after the new methods, as names are looked up in the finished list. An override keeps
    // the existing token and replaces only the procedure in its slot, so callers holding the
    // inherited token reach the new one. The parent keeps its own procedure, because this table is
    // a copy.
    for (unsigned int i = 0; i < info->overrideCount; ++i) {
        const somOverride& o = info->overrides[i];
        auto it = o.name ? mtab->byName.find(o.name) : mtab->byName.end();
        if (it == mtab->byName.end()) {
            KV_TRACE(Wps, "somBuildClass %s: no method %s to override", info->className, o.name ? o.name : "NULL");
            return nullptr;
        }
        mtab->procs[it->second->index] = o.proc;
    }
    // With 8-byte pointers, a child of SOMObject with 20 bytes of data gets offset 8 and size 28,
    // rounded to 32. Its own child then begins at offset 32.
    std::size_t dataOffset = p ? p->instanceSize : sizeof(SOMAny);
    std::size_t instanceSize = Aligned(dataOffset + info->instanceDataSize);
    ClassRecord* meta = RecordOf(metaclass);
    // The class object is an instance of the metaclass, so its size comes from the metaclass's
    // record and not from the instanceSize just worked out.
    SOMClass* cls = NewClassObject(metaclass, meta->instanceSize);
    if (!cls) return nullptr;
    mtab->cls = cls;
    *RecordOf(cls) = ClassRecord{info->className, parent, metaclass, info->majorVersion, info->minorVersion,
                                 instanceSize, mtab.release()};
    // Registered only once the record and table are filled in, so a lookup under the lock never
    // meets a half-built class.
    K().classes[info->className] = cls;
    if (classData) classData->classObject = cls;
    if (cclassData) {
        // An override uses this table to reach the inherited method through somParentResolve.
        cclassData->parentMtab = p ? p->mtab : nullptr;
        cclassData->instanceDataToken = static_cast<somDToken>(dataOffset);
    }
    return cls;
}

// Takes no lock, relying on tables that stay unchanged after somBuildClass. An index past the
// table gives null with a trace line; an index that falls on an empty slot gives null silently.
somMethodProc SOMLINK somResolve(SOMObject* obj, somMToken token) {
    if (!obj || !token || !obj->mtab || token->index >= obj->mtab->procs.size()) {
        KV_TRACE(Wps, "somResolve: %s not in the object's class", token ? token->name : "NULL");
        return nullptr;
    }
    return obj->mtab->procs[token->index];
}

// Takes the parent's table instead of an object, because looking in the object's own table would
// lead an override back to itself.
somMethodProc SOMLINK somParentResolve(somMethodTabPtr parentMtab, somMToken token) {
    if (!parentMtab || !token || token->index >= parentMtab->procs.size()) return nullptr;
    return parentMtab->procs[token->index];
}

somMethodProc SOMLINK somResolveByName(SOMClass* cls, const char* methodName) {
    ClassRecord* r = RecordOf(cls);
    if (!r || !methodName) return nullptr;
    auto it = r->mtab->byName.find(methodName);
    // byName holds inherited methods too, and each of its tokens has a slot in procs, so the index
    // needs no range check.
    return it == r->mtab->byName.end() ? nullptr : r->mtab->procs[it->second->index];
}

// The token is a byte offset from the start of the object: 32 means obj plus 32 bytes. It is not
// checked against the object's class.
void* SOMLINK somDataResolve(SOMObject* obj, somDToken token) {
    return obj ? reinterpret_cast<char*>(obj) + token : nullptr;
}

// calloc leaves the data of every class in the chain zeroed. No method runs on the new object.
SOMObject* SOMLINK somNewObject(SOMClass* cls) {
    ClassRecord* r = RecordOf(cls);
    if (!r) return nullptr;
    auto* obj = static_cast<SOMObject*>(std::calloc(1, r->instanceSize));
    if (obj) obj->mtab = r->mtab;
    return obj;
}

void SOMLINK somFreeObject(SOMObject* obj) { std::free(obj); }

SOMClass* SOMLINK somGetClass(SOMObject* obj) { return obj && obj->mtab ? obj->mtab->cls : nullptr; }

const char* SOMLINK somGetClassName(SOMObject* obj) { return somGetName(somGetClass(obj)); }

// Climbs from the object's class to the root, so a class counts as its own kind and a null object
// gives FALSE.
BOOL SOMLINK somIsA(SOMObject* obj, SOMClass* cls) {
    for (SOMClass* c = somGetClass(obj); c; c = RecordOf(c)->parent)
        if (c == cls) return TRUE;
    return FALSE;
}

const char* SOMLINK somGetName(SOMClass* cls) {
    ClassRecord* r = RecordOf(cls);
    return r ? r->name.c_str() : nullptr;
}

SOMClass* SOMLINK somGetParent(SOMClass* cls) {
    ClassRecord* r = RecordOf(cls);
    return r ? r->parent : nullptr;
}

void SOMLINK somGetVersionNumbers(SOMClass* cls, integer4* major, integer4* minor) {
    ClassRecord* r = RecordOf(cls);
    if (major) *major = r ? r->major : 0;
    if (minor) *minor = r ? r->minor : 0;
}

BOOL SOMLINK somCheckVersion(SOMClass* cls, integer4 major, integer4 minor) {
    ClassRecord* r = RecordOf(cls);
    if (!r) return FALSE;
    // Major 0 accepts any major version, while minor is a lower bound. A class at 1.2 satisfies
    // 1.1 and 0.0, but not 1.3 or 2.0.
    if (major != 0 && major != r->major) return FALSE;
    return minor <= r->minor ? TRUE : FALSE;
}

std::size_t SOMLINK somGetInstanceSize(SOMClass* cls) {
    ClassRecord* r = RecordOf(cls);
    return r ? r->instanceSize : 0;
}

somMethodTabPtr SOMLINK somGetMethodTable(SOMClass* cls) {
    ClassRecord* r = RecordOf(cls);
    return r ? r->mtab : nullptr;
}

SOMClass* SOMLINK somFindClass(SOMClassMgr*, const char* className, integer4 major, integer4 minor) {
    if (!className) return nullptr;
    std::lock_guard lock(K().mutex);
    auto it = K().classes.find(className);
    if (it == K().classes.end()) return nullptr;
    // A known class of an unsuitable version gives null, just like an unknown one.
    return somCheckVersion(it->second, major, minor) ? it->second : nullptr;
}

const char* SOMLINK somLocateClassFile(SOMClassMgr*, const char* className, integer4, integer4) {
    if (!className) return nullptr;
    // The returned pointer refers to this thread's buffer and holds only until the same thread
    // asks again.
    static thread_local std::string module;
    module = ModuleOfClass(className);
    return module.empty() ? nullptr : module.c_str();
}

SOMClass* SOMLINK somLoadClass(SOMClassMgr* mgr, const char* className, integer4 major, integer4 minor) {
    if (SOMClass* known = somFindClass(mgr, className, major, minor)) return known;
    const char* file = somLocateClassFile(mgr, className, major, minor);
    if (!file) return nullptr;
    // Copied because file points into somLocateClassFile's buffer, which a nested lookup during
    // the module load could overwrite.
    std::string module = file;
    HMODULE hmod = 0;
    char failed[CCHMAXPATH] = "";
    if (DosLoadModule(failed, sizeof failed, module.c_str(), &hmod) != 0) {
        KV_TRACE(Wps, "somLoadClass %s: module %s not loaded (%s)", className, module.c_str(), failed);
        return nullptr;
    }
    // A class named Folder is created through the export FolderNewClass.
    std::string entry = std::string(className) + "NewClass";
    PFN pfn = nullptr;
    if (DosQueryProcAddr(hmod, 0, entry.c_str(), &pfn) != 0 || !pfn) {
        KV_TRACE(Wps, "somLoadClass %s: %s has no %s", className, module.c_str(), entry.c_str());
        // The module is let go only when it has no creation entry. Otherwise it stays loaded,
        // since the class's method procedures lie in its code.
        DosFreeModule(hmod);
        return nullptr;
    }
    using NewClass = SOMClass*(SOMLINK*)(integer4, integer4);
    NewClass create = nullptr;
    static_assert(sizeof create == sizeof pfn);
    std::memcpy(&create, &pfn, sizeof create);  // a module's entry point by name, of the creation type
    return create(major, minor);
}

}  // extern "C"
