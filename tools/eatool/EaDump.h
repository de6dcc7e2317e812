// How eatool shows stored EA values: type names, hex lines, text in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "os2.h"

namespace eatool {

// "EAT_ASCII", ... or "0x1234" for a type without a name.
std::string TypeName(USHORT usType);
// One line for a listing: the value's type and size ("EAT_MVMT, 3 values, 150 bytes").
std::string Summary(std::string_view value);
// The whole value, entry by entry: type, length, text and hex lines. A
// layout that does not fit its bytes is said so, with the bytes that are left.
// False when the layout is broken.
bool Describe(std::string_view value, std::string& out);
// Hex lines of 16 bytes: offset, hex, the CP850 characters in UTF-8.
std::string Hex(std::string_view bytes);

}  // namespace eatool
