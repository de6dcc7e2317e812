// The archive reading of UNPACK.EXE over any bytes: a damaged or hostile
// archive ends in an outcome, never out of bounds; a file is given to the
// sink only for the name asked for, and every byte is counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Archive.h"
#include "kv/cp850.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unpack::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
    std::uint64_t given = 0;
    unpack::Result r = unpack::ExtractOne(source, "korvid.dll", [&](std::string_view bytes) {
        given += bytes.size();
        return true;
    });
    if (r.bytes != given) std::abort();
    if (r.outcome == unpack::Outcome::Extracted && kv::Cp850Upper(r.name) != "KORVID.DLL") std::abort();
    return 0;
}
