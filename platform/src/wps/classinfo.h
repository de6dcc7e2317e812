// The object store of a file-system object: what its class saved with
// wpSaveLong and wpSaveString, and a few fields of the object itself, kept
// in the EAT_BINARY extended attribute .CLASSINFO of its file or directory.
// The layout is versioned and documented byte by byte in
// docs/object-store.md.
//
//   WriteClassInfo  ClassInfo -> bytes of the newest version
//   ReadClassInfo   bytes of any version it knows -> ClassInfo, or why not
//   Save*, Restore*, RemoveClassKey   what the class runtime asks of a store
//
// Pure functions over bytes and memory, no EA access here: the runtime reads
// and writes the attribute.
//
// Only standard and os2/ headers here: tests and tools include this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os2/types.h"

namespace kv::wps {

// The name of the extended attribute.
inline constexpr std::string_view kClassInfoEaName = ".CLASSINFO";
// The version WriteClassInfo writes; ReadClassInfo reads it and every older one.
inline constexpr USHORT kClassInfoVersion = 1;
// Largest store, header included. It fits one EAT_BINARY value and leaves
// half of the 64 KB that a path's EAs may take to the others (.TYPE,
// .LONGNAME, a user object's .HISTORY of up to 16 KB).
inline constexpr std::size_t kMaxClassInfoBytes = 32 * 1024;
// Longest class name and class key, in bytes.
inline constexpr std::size_t kMaxClassNameBytes = 255;

// A saved value: a 32-bit number (wpSaveLong) or a text (wpSaveString,
// CP850 bytes without its terminating zero).
using StoreValue = std::variant<ULONG, std::string>;

struct StoreEntry {
    ULONG key = 0;
    StoreValue value;

    bool operator==(const StoreEntry&) const = default;
};

// What one class key (usually a class name) holds, in the order of first save.
struct ClassKeyStore {
    std::string classKey;
    std::vector<StoreEntry> entries;

    bool operator==(const ClassKeyStore&) const = default;
};

struct ClassInfo {
    std::string className;  // the object's class, e.g. "Korvid": 1 to kMaxClassNameBytes bytes
    ULONG style = 0;        // the object's style bits
    std::string title;
    std::string objectId;   // "<WP_DESKTOP>" style, or empty
    ULONG handle = 0;       // the object's handle
    std::vector<ClassKeyStore> stores;  // in the order of first save

    bool operator==(const ClassInfo&) const = default;
};

// The bytes of the newest version; empty (never a valid store) when info
// cannot be written: no or too long a class name, a class key empty, too
// long or twice, a key twice under one class key, a zero byte in a text, or
// more than kMaxClassInfoBytes in all. error, when given, then says why.
std::string WriteClassInfo(const ClassInfo& info, std::string* error = nullptr);

// The number of bytes WriteClassInfo writes for info (when it writes it).
std::size_t ClassInfoSize(const ClassInfo& info);

// Reads bytes of any known version into out. False for bytes that are
// damaged, truncated, larger than kMaxClassInfoBytes or of a newer version:
// out is left as it was and error, when given, names the fault and its byte
// offset. Entries of every class key are kept, known to the caller or not.
bool ReadClassInfo(std::string_view bytes, ClassInfo& out, std::string* error);

// wpSaveLong / wpSaveString: the value under (classKey, key), replacing an
// old value of either kind in its place; a new key goes last under its class
// key, a new class key last. False, and info unchanged, for an empty or too
// long class key, a text holding a zero byte, or a store that would then
// exceed kMaxClassInfoBytes.
bool SaveLong(ClassInfo& info, std::string_view classKey, ULONG key, ULONG value);
bool SaveString(ClassInfo& info, std::string_view classKey, ULONG key, std::string_view text);

// wpRestoreLong: true and value set when a number is saved under the key;
// false, value untouched, when nothing or a text is.
bool RestoreLong(const ClassInfo& info, std::string_view classKey, ULONG key, ULONG& value);

// wpRestoreString, for a text saved under the key:
// - buffer NULL: size = the length of the text without its zero; true.
// - otherwise size in is the buffer's size: the text and its zero are copied
//   and size = the bytes copied with the zero; true. When the buffer is too
//   small it gets what fits and a zero (nothing for size 0), size = the bytes
//   copied with the zero, and the result is false: the caller sees a cut text.
// Nothing or a number saved under the key: false, size = 0, buffer untouched.
bool RestoreString(const ClassInfo& info, std::string_view classKey, ULONG key, PSZ buffer, ULONG& size);

// The saved value under (classKey, key), or nullptr.
const StoreValue* FindStoreValue(const ClassInfo& info, std::string_view classKey, ULONG key);

// What one class key holds, or nullptr.
const ClassKeyStore* FindClassKey(const ClassInfo& info, std::string_view classKey);

// Removes everything saved under classKey; returns how many entries that was.
std::size_t RemoveClassKey(ClassInfo& info, std::string_view classKey);

}  // namespace kv::wps
