// Each generated table registers itself from a static object of its module.
// A table belongs to the module whose mapping holds it (dladdr1 gives its
// link map); a module handle's link map comes from its dlopen handle, and
// the program's from dlopen(NULL). Comparing link maps keeps each module's
// ids to itself: the program never sees a library's, nor one library
// another's.
#include "res/registry.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "internal/module.h"
#include "kv/trace.h"
#include "os2/errors.h"

namespace kv::res {
namespace {

struct Registered {
    const Table* table;
    const void* linkMap;
};

// Lock order: the module loader's lock, then this one (a table registers
// while dlopen runs its module's constructors); nothing here calls the host
// loader while holding it.
std::mutex& RegistryMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::vector<Registered>& Tables() {
    static auto* tables = new std::vector<Registered>;
    return *tables;
}

const void* LinkMapOfAddress(const void* address) {
    Dl_info info;
    void* map = nullptr;
    if (dladdr1(address, &info, &map, RTLD_DL_LINKMAP) == 0) return nullptr;
    return map;
}

const void* LinkMapOfHandle(void* dl) {
    void* map = nullptr;
    if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

const void* ProgramLinkMap() {
    static const void* map = LinkMapOfHandle(dlopen(nullptr, RTLD_NOW));
    return map;
}

APIRET FindIn(const void* linkMap, ULONG type, ULONG id, const std::function<void(blob::Bytes)>& use) {
    if (!linkMap || type > 0xFFFF || id > 0xFFFF) return ERROR_RESOURCE_NOT_FOUND;
    std::lock_guard lock(RegistryMutex());
    for (const auto& r : Tables()) {
        if (r.linkMap != linkMap || !r.table->entries) continue;
        for (std::uint32_t i = 0; i < r.table->count; ++i) {
            const Entry& e = r.table->entries[i];
            if (e.type != type || e.id != id || (!e.data && e.size != 0)) continue;
            use(blob::Bytes(e.data, e.size));
            return NO_ERROR;
        }
    }
    return ERROR_RESOURCE_NOT_FOUND;
}

}  // namespace

void Register(const Table* table) {
    if (!table) return;
    const void* map = LinkMapOfAddress(table);
    KV_TRACE(Module, "kv::res::Register(%p): %u resources, link map %p", static_cast<const void*>(table),
             table->count, map);
    if (!map) return;  // not in any module: nobody could ask for it
    std::lock_guard lock(RegistryMutex());
    Tables().push_back(Registered{table, map});
}

void Unregister(const Table* table) {
    KV_TRACE(Module, "kv::res::Unregister(%p)", static_cast<const void*>(table));
    std::lock_guard lock(RegistryMutex());
    auto& tables = Tables();
    tables.erase(std::remove_if(tables.begin(), tables.end(), [&](const Registered& r) { return r.table == table; }),
                 tables.end());
}

APIRET FindResource(HMODULE hmod, ULONG type, ULONG id, const std::function<void(blob::Bytes)>& use) {
    if (hmod == NULLHANDLE) return FindIn(ProgramLinkMap(), type, id, use);
    APIRET rc = ERROR_INVALID_HANDLE;
    kv::module::WithLoaderHandle(hmod, [&](void* dl) { rc = FindIn(LinkMapOfHandle(dl), type, id, use); });
    return rc;
}

bool IsLoadedModule(HMODULE hmod) {
    return hmod == NULLHANDLE || kv::module::WithLoaderHandle(hmod, [](void*) {});
}

}  // namespace kv::res
