// Extended-attribute lists of the platform (FEA2LIST, GEA2LIST): parsing
// and writing, as pure functions over caller bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os2/dosfile.h"
#include "os2/types.h"

namespace kv::ea {

struct Entry {
    std::string name;  // CP850, upper-cased
    BYTE flags = 0;    // fEA of the record (FEA_NEEDEA)
    std::string value;
};

// Bytes one entry takes in a FEA2LIST (padded to 4) and the size of a whole list.
constexpr ULONG EntrySize(std::size_t cbName, std::size_t cbValue) {
    return static_cast<ULONG>((8 + cbName + 1 + cbValue + 3) & ~std::size_t{3});
}
ULONG ListSize(const std::vector<Entry>& entries);

// EA names follow the file-name rules: 1 to 255 characters, no control
// characters, none of  " * / : < > ? \ |
bool ValidName(std::string_view name);

// Parsers of caller records; ERROR_EA_LIST_INCONSISTENT (oError = offset of
// the bad entry) or ERROR_INVALID_EA_NAME. Names come back upper-cased.
// The parsers read at most cbAvailable bytes (a list whose cbList claims
// more is inconsistent); callers that cannot know pass kUnknownSize.
inline constexpr ULONG kUnknownSize = 0xFFFFFFFF;
APIRET ParseFea2List(const FEA2LIST* list, ULONG cbAvailable, std::vector<Entry>& out, ULONG& oError);
APIRET ParseGea2List(const GEA2LIST* list, ULONG cbAvailable, std::vector<std::string>& names, ULONG& oError);
// Writes entries as a FEA2LIST into a buffer of cbBuffer bytes; ERROR_BUFFER_OVERFLOW when it does not fit.
APIRET WriteFea2List(const std::vector<Entry>& entries, FEA2LIST* out, ULONG cbBuffer);

}  // namespace kv::ea
