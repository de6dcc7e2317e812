// DosEnumAttribute: the names and value lengths of a path's EAs.
#include <cstring>
#include <string>
#include <vector>

#include "internal/ea_store.h"
#include "internal/pathutil.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

// Writes DENA2 records of entries[first...] into the buffer: as many as
// wanted and fit. Returns the number written.
ULONG WriteRecords(const std::vector<kv::ea::Entry>& entries, std::size_t first, ULONG wanted, BYTE* buf,
                   ULONG cbBuf) {
    ULONG written = 0;
    ULONG at = 0;
    DENA2* previous = nullptr;
    for (std::size_t i = first; i < entries.size() && written < wanted; ++i) {
        const kv::ea::Entry& e = entries[i];
        // Sized with a value length of 0 because only the name goes into the record; cbValue below
        // still reports the real length.
        ULONG size = kv::ea::EntrySize(e.name.size(), 0);
        if (at + size > cbBuf) break;
        auto* rec = reinterpret_cast<DENA2*>(buf + at);
        // Zeroing leaves oNextEntryOffset at 0, which marks the last record of the chain unless a
        // later one links to it.
        std::memset(rec, 0, size);
        rec->fEA = e.flags;
        rec->cbName = static_cast<BYTE>(e.name.size());
        rec->cbValue = static_cast<USHORT>(e.value.size());
        std::memcpy(rec->szName, e.name.c_str(), e.name.size() + 1);
        // The link is filled in only once a following record is known to fit. Offsets are relative
        // to the record itself: with records at 0 and 24, the first gets 24 and the second keeps
        // 0.
        if (previous) previous->oNextEntryOffset = static_cast<ULONG>(reinterpret_cast<BYTE*>(rec) - reinterpret_cast<BYTE*>(previous));
        previous = rec;
        at += size;
        ++written;
    }
    return written;
}

}  // namespace

extern "C" {

// Entries are numbered from 1. On input *pulCount is the number of records wanted, on output the
// number written, so a caller continues with ulEntry plus that count until it gets 0 with
// NO_ERROR.
APIRET APIENTRY DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf, ULONG cbBuf,
                                 PULONG pulCount, ULONG ulInfoLevel) {
    const char* path = ulRefType == ENUMEA_REFTYPE_PATH && pvFile ? static_cast<const char*>(pvFile) : "";
    KV_TRACE(Ea, "DosEnumAttribute(%u, \"%s\", %u, %p, %u, %u, %u)", ulRefType, path, ulEntry, pvBuf, cbBuf,
             pulCount ? *pulCount : 0u, ulInfoLevel);
    if (APIRET rc; kv::fault::Hit("DosEnumAttribute", path, rc)) return rc;
    if (!pvFile || !pvBuf || !pulCount) return ERROR_INVALID_PARAMETER;
    if (ulEntry == 0) return ERROR_INVALID_PARAMETER;
    if (ulInfoLevel != ENUMEA_LEVEL_NO_VALUE) return ERROR_INVALID_LEVEL;
    if (ulRefType == ENUMEA_REFTYPE_FHANDLE) {
        kv::trace::NotImplemented("DosEnumAttribute(ENUMEA_REFTYPE_FHANDLE)");
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    if (ulRefType != ENUMEA_REFTYPE_PATH) return ERROR_INVALID_PARAMETER;
    // Read before the count is cleared, so that the error returns below leave the caller with a
    // count of 0.
    ULONG wanted = *pulCount;
    *pulCount = 0;
    kv::path::Resolved r;
    if (APIRET rc = kv::path::Resolve(path, r); rc != NO_ERROR) return rc;
    if (kv::path::IsStoreFile(r)) return ERROR_ACCESS_DENIED;
    if (!r.exists) return ERROR_FILE_NOT_FOUND;
    std::vector<kv::ea::Entry> entries;
    if (APIRET rc = kv::ea::QueryAll(r.hostRoot, r.key, entries); rc != NO_ERROR) return rc;
    std::size_t first = ulEntry - 1;
    if (first >= entries.size() || wanted == 0) return NO_ERROR;
    *pulCount = WriteRecords(entries, first, wanted, static_cast<BYTE*>(pvBuf), cbBuf);
    // Entries remain and at least one was wanted, so 0 here can only mean that the first record
    // did not fit. A partial result counts as success.
    return *pulCount == 0 ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

}  // extern "C"
