// WinLoadString and WinLoadMessage: a string (message) of a module's
// resource table, cut to fit the caller's buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/pmwin.h"

namespace kv::pm {
namespace {

using Loader = bool (*)(HMODULE, ULONG, std::string&);

// At most cchMax - 1 characters and a zero; the count copied. A missing
// string leaves an empty text.
LONG CopyText(Loader load, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
    if (!pchBuffer || cchMax <= 0) return 0;
    std::string text;
    if (!load(hmod, id, text)) text.clear();
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cchMax) - 1);
    std::memcpy(pchBuffer, text.data(), n);
    pchBuffer[n] = '\0';
    return static_cast<LONG>(n);
}

}  // namespace
}  // namespace kv::pm

extern "C" {

LONG APIENTRY WinLoadString(HAB hab, HMODULE hmod, ULONG idString, LONG cchMax, PSZ pchBuffer) {
    KV_TRACE(Pm, "WinLoadString(%u, %u, %u, %d, %p)", hab, hmod, idString, cchMax, static_cast<void*>(pchBuffer));
    return kv::pm::CopyText(kv::res::LoadString, hmod, idString, cchMax, pchBuffer);
}

LONG APIENTRY WinLoadMessage(HAB hab, HMODULE hmod, ULONG idMessage, LONG cchMax, PSZ pchBuffer) {
    KV_TRACE(Pm, "WinLoadMessage(%u, %u, %u, %d, %p)", hab, hmod, idMessage, cchMax, static_cast<void*>(pchBuffer));
    return kv::pm::CopyText(kv::res::LoadMessage, hmod, idMessage, cchMax, pchBuffer);
}

}  // extern "C"
