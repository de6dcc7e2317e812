// Profile files come from disk: whatever the bytes, the parser must stop
// cleanly, and what it accepts must write back to the same bytes. Each input
// is tried as it is and with a correct checksum appended, so the fuzzer also
// reaches the structure behind the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv/profile.h"

namespace {

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void Check(std::string_view bytes) {
    kv::profile::Profile profile;
    std::string error;
    if (!kv::profile::Parse(bytes, profile, error)) {
        if (error.empty()) std::abort();
        return;
    }
    if (!bytes.empty() && kv::profile::Serialize(profile) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    std::uint32_t crc = Crc32(bytes);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
    Check(bytes);
    return 0;
}
