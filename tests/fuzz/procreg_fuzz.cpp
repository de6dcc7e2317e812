// Records of the machine's process registry are written by other processes
// (one may have died halfway): whatever the bytes, decoding stays inside
// them, and what it accepts holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/procreg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4 * sizeof(kv::procreg::Record)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);  // own copy: the decoder may read up to size only
    auto entries = kv::procreg::Decode(bytes.data(), bytes.size());
    if (entries.size() > size / sizeof(kv::procreg::Record)) std::abort();
    for (const auto& e : entries) {
        if (e.mark.pid <= 0) std::abort();
        if (e.programName.size() >= kv::procreg::kNameSize) std::abort();
        if (e.modules.size() > kv::procreg::kMaxModules) std::abort();
        for (const auto& m : e.modules)
            if (m.name.empty() || m.name.size() >= kv::procreg::kNameSize) std::abort();
    }
    return 0;
}
