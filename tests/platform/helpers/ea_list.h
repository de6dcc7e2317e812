// Test helper: FEA2LIST records of text EAs, built byte by byte as a
// program would lay them out (each entry padded to 4 bytes).
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os2.h"

namespace helpers {

inline void Put16(std::string& b, unsigned v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

// (name, text) pairs as EAT_ASCII values.
inline std::string AsciiEaList(const std::vector<std::pair<std::string, std::string>>& eas) {
    std::string list(4, '\0');
    for (std::size_t i = 0; i < eas.size(); ++i) {
        const auto& [name, text] = eas[i];
        std::string entry(4, '\0');
        entry += '\0';
        entry += static_cast<char>(name.size());
        Put16(entry, static_cast<unsigned>(text.size() + 4));
        entry += name;
        entry += '\0';
        Put16(entry, EAT_ASCII);
        Put16(entry, static_cast<unsigned>(text.size()));
        entry += text;
        while (entry.size() % 4) entry += '\0';
        if (i + 1 < eas.size()) {
            ULONG next = static_cast<ULONG>(entry.size());
            std::memcpy(entry.data(), &next, 4);
        }
        list += entry;
    }
    ULONG cb = static_cast<ULONG>(list.size());
    std::memcpy(list.data(), &cb, 4);
    return list;
}

// Writes the EAs of a list on a path in one call.
inline APIRET SetEaList(const char* path, std::string list, ULONG flags = 0) {
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    return DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, flags);
}

}  // namespace helpers
