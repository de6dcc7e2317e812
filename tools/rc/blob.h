// The bytes of a compiled resource: little-endian, led by a layout version
// and the type; docs/resources.md has each type's layout, and the platform's
// reader (platform/src/res/blob.cpp) is its other side.
#pragma once

#include <cstdint>
#include <vector>

#include "rc/compiler.h"

namespace kv::rc {

inline constexpr std::uint16_t kBlobVersion = 1;

std::vector<unsigned char> Encode(const Resource& resource);

}  // namespace kv::rc
