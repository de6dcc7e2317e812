// The reader of compiled resources: pure functions over a resource's bytes
// (layouts in docs/resources.md; tools/rc writes them). Each checks every
// length and count against the bytes left, refuses an unknown version, a
// blob of another type, a text without its zero, trailing bytes and nesting
// deeper than the compiler makes, and leaves `out` alone unless it gives true.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kv/resource.h"

namespace kv::res::blob {

inline constexpr std::uint16_t kVersion = 1;

using Bytes = std::span<const unsigned char>;

bool ParseDialog(Bytes bytes, DialogTemplate& out);
bool ParseMenu(Bytes bytes, MenuTemplate& out);
// The text of an RT_STRING or RT_MESSAGE resource, or the glyph of an
// RT_POINTER one: `type` is the type the blob must say it is.
bool ParseText(Bytes bytes, std::uint16_t type, std::string& out);
bool ParseHelpTable(Bytes bytes, std::vector<HelpTableEntry>& out);
bool ParseHelpSubtable(Bytes bytes, std::vector<HelpSubtableEntry>& out);

}  // namespace kv::res::blob
