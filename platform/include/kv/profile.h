// Profile files on the host side: the in-memory form, the parser and writer
// of the file format (docs/profile-format.md), and locked, crash-safe
// updates. The Prf* calls are built on this; tools (prf, makeini) use it
// directly for host paths and for changes that must land all at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/types.h"

namespace kv::profile {

// Largest profile file the platform reads or writes.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

struct Key {
    std::string name;   // CP850 bytes, not empty, no zero byte
    std::string value;  // any bytes
};

struct Application {
    std::string name;  // CP850 bytes, not empty, no zero byte
    std::vector<Key> keys;
};

// Applications and keys keep the order in which they were first written.
struct Profile {
    std::vector<Application> apps;

    const Application* FindApp(std::string_view app) const;
    const std::string* Find(std::string_view app, std::string_view key) const;
    // Adds or replaces; an application is created with its first key.
    void Set(std::string_view app, std::string_view key, std::string_view value);
    // false when there was nothing to remove. An application whose last key
    // goes goes with it.
    bool RemoveKey(std::string_view app, std::string_view key);
    bool RemoveApp(std::string_view app);
};

// A name is usable when it is not empty and holds no zero byte.
bool ValidName(std::string_view name);

// Reads the bytes of a profile file. An empty input is an empty profile.
// On damaged input returns false and says what and where in `error`;
// `out` is then unspecified.
bool Parse(std::string_view bytes, Profile& out, std::string& error);
std::string Serialize(const Profile& profile);

// Reads a profile file. ERROR_FILE_NOT_FOUND when it does not exist,
// ERROR_INVALID_DATA when it is damaged (error says why).
APIRET LoadFile(const std::string& hostPath, Profile& out, std::string* error = nullptr);

// One locked read-modify-write: takes the writer lock of the file, reads it
// (missing: empty), calls change, and when change returns true writes the
// result through a temporary file in the same folder (flushed, renamed over
// the old file, folder flushed). A damaged file is never overwritten:
// ERROR_INVALID_DATA. Waits for another writer of the same file.
APIRET UpdateFile(const std::string& hostPath, const std::function<bool(Profile&)>& change,
                  std::string* error = nullptr);

}  // namespace kv::profile
