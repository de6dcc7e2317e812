// DosGetResource, DosFreeResource, DosQueryResourceSize. A resource handed
// out is a copy of the module's bytes, so that it stays readable until it
// is freed even when its module is freed first.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kv/fault.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/errors.h"
#include "res/registry.h"

namespace kv::res {
namespace {

struct Given {
    std::mutex mutex;
    std::map<const void*, std::unique_ptr<unsigned char[]>> copies;
};

Given& GivenCopies() {
    static auto* g = new Given;
    return *g;
}

PVOID Keep(std::vector<unsigned char> bytes) {
    // At least one byte, so that even an empty resource has an address of its own.
    auto copy = std::make_unique<unsigned char[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    PVOID p = copy.get();
    Given& g = GivenCopies();
    std::lock_guard lock(g.mutex);
    g.copies.emplace(p, std::move(copy));
    return p;
}

}  // namespace
}  // namespace kv::res

extern "C" {

APIRET APIENTRY DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb) {
    KV_TRACE(Module, "DosGetResource(%u, %u, %u, %p)", hmod, idType, idName, static_cast<void*>(ppb));
    if (APIRET rc; kv::fault::Hit("DosGetResource", "", rc)) return rc;
    if (!kv::res::IsLoadedModule(hmod)) return ERROR_INVALID_HANDLE;
    if (!ppb) return ERROR_INVALID_PARAMETER;
    std::vector<unsigned char> bytes;
    APIRET rc = kv::res::FindResource(hmod, idType, idName,
                                      [&](kv::res::blob::Bytes b) { bytes.assign(b.begin(), b.end()); });
    if (rc != NO_ERROR) return rc;
    *ppb = kv::res::Keep(std::move(bytes));
    return NO_ERROR;
}

APIRET APIENTRY DosFreeResource(PVOID pb) {
    KV_TRACE(Module, "DosFreeResource(%p)", pb);
    if (!pb) return ERROR_INVALID_PARAMETER;
    auto& g = kv::res::GivenCopies();
    std::lock_guard lock(g.mutex);
    if (g.copies.erase(pb) == 0) return ERROR_INVALID_ADDRESS;
    return NO_ERROR;
}

APIRET APIENTRY DosQueryResourceSize(HMODULE hmod, ULONG idt, ULONG idn, PULONG pulsize) {
    KV_TRACE(Module, "DosQueryResourceSize(%u, %u, %u, %p)", hmod, idt, idn, static_cast<void*>(pulsize));
    if (APIRET rc; kv::fault::Hit("DosQueryResourceSize", "", rc)) return rc;
    if (!kv::res::IsLoadedModule(hmod)) return ERROR_INVALID_HANDLE;
    if (!pulsize) return ERROR_INVALID_PARAMETER;
    ULONG size = 0;
    APIRET rc = kv::res::FindResource(hmod, idt, idn,
                                      [&](kv::res::blob::Bytes b) { size = static_cast<ULONG>(b.size()); });
    if (rc != NO_ERROR) return rc;
    *pulsize = size;
    return NO_ERROR;
}

}  // extern "C"
