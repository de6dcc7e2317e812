// Memory: private blocks, unnamed shared blocks and named shared blocks of
// the machine (\SHAREMEM\name). Every block is zero-filled and committed at
// once. A named block lives while some process of the machine has it.
#include <sys/mman.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "internal/errmap.h"
#include "internal/names.h"
#include "kv/fault.h"
#include "kv/trace.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace kv::mem {
namespace {

constexpr const char* kPrefix = "\\SHAREMEM\\";
constexpr const char* kKind = "shm";
constexpr ULONG kAccess = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr ULONG kAllocFlags = kAccess | PAG_GUARD | PAG_COMMIT | OBJ_TILE | OBJ_ANY;
constexpr ULONG kSharedFlags = kAllocFlags | OBJ_GIVEABLE | OBJ_GETTABLE;

struct Block {
    std::size_t size = 0;
    std::shared_ptr<names::Object> named;  // null for memory of this process
    ULONG refs = 1;                         // allocations and gets of a named block in this process
};

struct Blocks {
    std::mutex mutex;
    std::map<void*, Block> byBase;
};

Blocks& B() {
    static auto* b = new Blocks;
    return *b;
}

int Protection(ULONG flag) {
    int prot = 0;
    if (flag & PAG_READ) prot |= PROT_READ;
    if (flag & PAG_WRITE) prot |= PROT_READ | PROT_WRITE;
    if (flag & PAG_EXECUTE) prot |= PROT_READ | PROT_EXEC;
    return prot;
}

APIRET MapAnonymous(PPVOID ppb, ULONG cb, ULONG flag, int sharing) {
    void* base = mmap(nullptr, cb, Protection(flag), sharing | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    b.byBase[base] = Block{cb, nullptr, 1};
    *ppb = base;
    return NO_ERROR;
}

// Records a named block this process now uses: the same address as before
// when it has it already.
void* Keep(const std::shared_ptr<names::Object>& obj) {
    Blocks& b = B();
    std::lock_guard lock(b.mutex);
    auto [it, added] = b.byBase.try_emplace(obj->Base(), Block{obj->Size(), obj, 1});
    if (!added) ++it->second.refs;
    return obj->Base();
}

}  // namespace
}  // namespace kv::mem

using namespace kv::mem;

extern "C" {

APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
    KV_TRACE(Mem, "DosAllocMem(%p, %u, 0x%x)", static_cast<void*>(ppb), cb, flag);
    if (APIRET rc; kv::fault::Hit("DosAllocMem", "", rc)) return rc;
    if (!ppb) return ERROR_INVALID_PARAMETER;
    if (cb == 0) return ERROR_INVALID_PARAMETER;
    if ((flag & ~kAllocFlags) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    return MapAnonymous(ppb, cb, flag, MAP_PRIVATE);
}

APIRET APIENTRY DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
    KV_TRACE(Mem, "DosAllocSharedMem(%p, %s, %u, 0x%x)", static_cast<void*>(ppb), pszName ? pszName : "NULL", cb,
             flag);
    if (APIRET rc; kv::fault::Hit("DosAllocSharedMem", pszName ? pszName : "", rc)) return rc;
    if (!ppb) return ERROR_INVALID_PARAMETER;
    if (cb == 0) return ERROR_INVALID_PARAMETER;
    if ((flag & ~kSharedFlags) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    if (!pszName || !*pszName) return MapAnonymous(ppb, cb, flag, MAP_SHARED);
    if (!kv::names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    std::shared_ptr<kv::names::Object> obj;
    APIRET rc = kv::names::Create(kKind, pszName, cb, nullptr, obj);
    if (rc != NO_ERROR) {
        KV_TRACE(Mem, "DosAllocSharedMem: rc %u", rc);
        return rc;
    }
    *ppb = Keep(obj);
    return NO_ERROR;
}

APIRET APIENTRY DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) {
    KV_TRACE(Mem, "DosGetNamedSharedMem(%p, %s, 0x%x)", static_cast<void*>(ppb), pszName ? pszName : "NULL", flag);
    if (APIRET rc; kv::fault::Hit("DosGetNamedSharedMem", pszName ? pszName : "", rc)) return rc;
    if (!ppb || !pszName) return ERROR_INVALID_PARAMETER;
    if ((flag & ~static_cast<ULONG>(kAccess | PAG_GUARD)) || !(flag & kAccess)) return ERROR_INVALID_PARAMETER;
    if (!kv::names::Valid(pszName, kPrefix)) return ERROR_INVALID_NAME;
    std::shared_ptr<kv::names::Object> obj;
    APIRET rc = kv::names::Open(kKind, pszName, obj);
    if (rc != NO_ERROR) {
        KV_TRACE(Mem, "DosGetNamedSharedMem: rc %u", rc);
        return rc;
    }
    *ppb = Keep(obj);
    return NO_ERROR;
}

APIRET APIENTRY DosFreeMem(PVOID pb) {
    KV_TRACE(Mem, "DosFreeMem(%p)", pb);
    Blocks& b = B();
    std::shared_ptr<kv::names::Object> release;  // unmapped after the lock is left
    std::lock_guard lock(b.mutex);
    auto it = b.byBase.find(pb);
    if (it == b.byBase.end()) return ERROR_INVALID_ADDRESS;
    if (--it->second.refs > 0) return NO_ERROR;
    if (it->second.named)
        release = std::move(it->second.named);
    else
        munmap(pb, it->second.size);
    b.byBase.erase(it);
    return NO_ERROR;
}

}  // extern "C"
