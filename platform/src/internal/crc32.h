// CRC-32 as zlib and PNG compute it (polynomial 0xEDB88320, start value and
// final xor 0xFFFFFFFF): the checksum of the platform's own file layouts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

namespace crc32_detail {
constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
inline constexpr auto kTable = MakeTable();
}  // namespace crc32_detail

inline std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = crc32_detail::kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kv
