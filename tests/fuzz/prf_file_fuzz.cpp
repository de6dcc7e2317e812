// Profile files come from disk: whatever the bytes, the parser must stop
// cleanly, and what it accepts must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kv/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kv::profile::Profile profile;
    std::string error;
    if (!kv::profile::Parse(bytes, profile, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!bytes.empty() && kv::profile::Serialize(profile) != bytes) std::abort();
    return 0;
}
