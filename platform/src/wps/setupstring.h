// Setup strings: how objects are created and changed (docs/object-store.md).
//
//   KEY=VALUE;KEY=VALUE;...
//
// Keys are compared without case and kept upper case; a value runs to the
// next ';'. Inside a value "^;" is a ';', "^," a ',' and "^^" a '^'. A ','
// followed by one of the system's keys and '=' (SetupKeys) also ends a pair,
// so the installer's "TEMPLATE=YES,NODELETE=YES,NOLINK=YES" sets all three,
// while "ICONPOS=10,20" or a path with a comma stays one value.
//
// Pure functions over CP850 bytes: any input is read in time linear in its
// length, and nothing here fails.
//
// Only standard and os2/ headers here: tests and tools include this file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::wps {

// Longest key, in characters.
inline constexpr std::size_t kMaxSetupKey = 32;

struct SetupPair {
    std::string key;    // a setup key, upper case
    std::string value;  // the value as text: escapes resolved, may be empty

    bool operator==(const SetupPair&) const = default;
};

// The keys of the system, upper case: after a ',' these start a new pair.
std::span<const std::string_view> SetupKeys();

// True for 1 to kMaxSetupKey characters of A-Z, a-z, 0-9 and '_'.
bool ValidSetupKey(std::string_view key);

// Every pair of the text in order, repeated keys as often as they appear.
// Blanks around a key are dropped, a value is kept as written. A piece
// without '=' or whose key is not a valid key is left out; so are empty
// pieces (";;").
std::vector<SetupPair> ParseSetup(std::string_view text);

// The value of the last pair with the key (any case), if there is one.
std::optional<std::string> SetupValue(const std::vector<SetupPair>& pairs, std::string_view key);

// SetupValue read as YES or NO (any case, blanks around ignored); any other
// value, or no pair with the key, gives nullopt.
std::optional<bool> SetupYesNo(const std::vector<SetupPair>& pairs, std::string_view key);

// A value as a list: the pieces between its commas, as written. An empty
// value is the empty list; "10,,20" has an empty middle item. An item
// cannot hold a comma.
std::vector<std::string> SetupList(std::string_view value);

// The pairs as one setup string, each ended by ';', keys upper case, values
// escaped where the parser would otherwise cut them. A pair whose key is
// not valid is left out. For pairs of upper-case valid keys,
// ParseSetup(FormatSetup(pairs)) == pairs.
std::string FormatSetup(const std::vector<SetupPair>& pairs);

}  // namespace kv::wps
