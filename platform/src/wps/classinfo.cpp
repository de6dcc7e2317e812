// The .CLASSINFO object store: layout, reader, writer and the store's
// queries (docs/object-store.md).
#include "wps/classinfo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>

#include "internal/crc32.h"

namespace kv::wps {
namespace {

// Turns a ClassInfo into a checksummed, little-endian byte string and back, and runs lookups and
// updates on the form in memory. Writing validates everything first, appends header and body with
// size and checksum left at zero, then patches those two in. Reading checks the header, picks the
// body reader by version and fills a scratch ClassInfo that replaces the caller's only on full
// success. The size functions count what the Put functions append, and Save relies on them for its
// limit, so the two groups must change together.
constexpr char kMagic[4] = {'K', 'V', 'C', 'I'};
// Magic 4, version 2, flags 2, size 4 and checksum 4 bytes; the body starts right after.
constexpr std::size_t kHeaderBytes = 16;

// These values are stored in the bytes, so renumbering them would make existing stores unreadable.
enum : std::uint8_t {
    kKindNumber = 1,
    kKindText = 2,
};

// The smallest a class key and an entry can be in version 1: a count that
// cannot fit in what is left is damage, found before anything is reserved.
constexpr std::size_t kMinClassKeyBytes = 2 + 1 + 2;
// Key, kind byte and the length field of an empty text; an entry with a number takes 9 bytes.
constexpr std::size_t kMinEntryBytes = 4 + 1 + 2;

using kv::Crc32;

// ---- writing ----

void PutU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

// Low byte first, whatever the byte order of the machine: 0x0102 is appended as 02 01.
void PutU16(std::string& out, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites four bytes in place. They must already be in the string, because indexing does not
// extend it.
void SetU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Lengths fit 16 bits: the whole store is checked against kMaxClassInfoBytes first.
void PutText(std::string& out, std::string_view text) {
    PutU16(out, static_cast<std::uint16_t>(text.size()));
    out.append(text);
}

// Mirrors PutText: a two-byte length, then the bytes without a terminating zero.
std::size_t TextBytes(std::string_view text) { return 2 + text.size(); }

// Mirrors PutEntry: key, kind, then the value. A number gives 4 + 1 + 4 = 9 bytes, the text "abc"
// 4 + 1 + 2 + 3 = 10.
std::size_t EntryBytes(const StoreValue& value) {
    const std::string* text = std::get_if<std::string>(&value);
    return 4 + 1 + (text ? TextBytes(*text) : 4);
}

// The extra 2 is the entry count. Class key "Korvid" with one number takes 8 + 2 + 9 = 19 bytes.
std::size_t ClassKeyBytes(const ClassKeyStore& store) {
    std::size_t bytes = TextBytes(store.classKey) + 2;
    for (const StoreEntry& entry : store.entries) bytes += EntryBytes(entry.value);
    return bytes;
}

bool HasZero(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool ValidName(std::string_view name) { return !name.empty() && name.size() <= kMaxClassNameBytes && !HasZero(name); }

// Returns false so that a caller can report and leave in one statement; with a null error the
// reason is dropped.
bool Refuse(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// Refuses the same names, duplicates and zero bytes that the reader rejects, so the writer does
// not produce a store that cannot be read back.
bool CheckStore(const ClassKeyStore& store, std::string* error) {
    if (!ValidName(store.classKey)) return Refuse(error, "class key \"" + store.classKey + "\" is empty, too long or holds a zero byte");
    std::set<ULONG> keys;
    for (const StoreEntry& entry : store.entries) {
        if (!keys.insert(entry.key).second)
            return Refuse(error, "key " + std::to_string(entry.key) + " twice under \"" + store.classKey + "\"");
        const std::string* text = std::get_if<std::string>(&entry.value);
        if (text && HasZero(*text))
            return Refuse(error, "text of key " + std::to_string(entry.key) + " under \"" + store.classKey + "\" holds a zero byte");
    }
    return true;
}

bool CheckWritable(const ClassInfo& info, std::string* error) {
    if (!ValidName(info.className)) return Refuse(error, "class name is empty, too long or holds a zero byte");
    if (HasZero(info.title)) return Refuse(error, "title holds a zero byte");
    if (HasZero(info.objectId)) return Refuse(error, "object id holds a zero byte");
    // The views point into the strings of info, which is const here and outlives the set.
    std::set<std::string_view> classKeys;
    for (const ClassKeyStore& store : info.stores) {
        if (!CheckStore(store, error)) return false;
        if (!classKeys.insert(store.classKey).second) return Refuse(error, "class key \"" + store.classKey + "\" twice");
    }
    std::size_t size = ClassInfoSize(info);
    // This limit also keeps the 16-bit fields from overflowing: 32768 bytes hold at most 6553
    // class keys of 5 bytes or 4681 entries of 7, and no text can be longer than the store.
    if (size > kMaxClassInfoBytes)
        return Refuse(error, "store of " + std::to_string(size) + " bytes is larger than " + std::to_string(kMaxClassInfoBytes));
    return true;
}

void PutEntry(std::string& out, const StoreEntry& entry) {
    PutU32(out, entry.key);
    // A null pointer here means the variant holds the number, which is why the else branch can
    // fetch it without a test.
    if (const std::string* text = std::get_if<std::string>(&entry.value)) {
        PutU8(out, kKindText);
        PutText(out, *text);
    } else {
        PutU8(out, kKindNumber);
        PutU32(out, std::get<ULONG>(entry.value));
    }
}

// ---- reading ----

// Reads the input front to back; every read is checked against what is left.
class Reader {
public:
    // pos must not lie past the end of bytes, since Left() subtracts without a sign.
    explicit Reader(std::string_view bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}

    // Like the other reads, a failed one moves nothing and leaves v as it was.
    bool U8(std::uint8_t& v) {
        if (Left() < 1) return false;
        v = static_cast<std::uint8_t>(bytes_[pos_++]);
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (Left() < 2) return false;
        v = static_cast<std::uint16_t>(Byte(0) | (Byte(1) << 8));
        pos_ += 2;
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (Left() < 4) return false;
        v = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (Byte(3) << 24);
        pos_ += 4;
        return true;
    }
    bool Bytes(std::size_t n, std::string& out) {
        // Needed before substr, which would quietly return a shorter piece instead of failing.
        if (Left() < n) return false;
        out.assign(bytes_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    // Cannot wrap, because pos_ advances only after a check against this value.
    std::size_t Left() const { return bytes_.size() - pos_; }
    std::size_t Pos() const { return pos_; }

private:
    // The step through unsigned char matters where char is signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the bytes combined with it.
    std::uint32_t Byte(std::size_t i) const { return static_cast<unsigned char>(bytes_[pos_ + i]); }

    std::string_view bytes_;
    std::size_t pos_;
};

// Offsets count from the start of the store, header included, because each Reader runs over the
// whole byte string.
bool Fail(std::string& error, std::string_view what, std::size_t offset) {
    error = std::string(what) + " at byte " + std::to_string(offset);
    return false;
}

// Name demands 1 to kMaxClassNameBytes bytes; Any also accepts an empty text.
enum class TextKind { Any, Name };

bool ReadText(Reader& r, std::string_view what, TextKind kind, std::string& text, std::string& error) {
    // Faults are reported at the length field, even when the text behind it is at fault.
    std::size_t at = r.Pos();
    std::uint16_t len = 0;
    if (!r.U16(len)) return Fail(error, "truncated length of " + std::string(what), at);
    if (kind == TextKind::Name && (len == 0 || len > kMaxClassNameBytes))
        return Fail(error, std::string(what) + " of " + std::to_string(len) + " bytes", at);
    if (!r.Bytes(len, text)) return Fail(error, "truncated " + std::string(what), at);
    if (HasZero(text)) return Fail(error, "zero byte in " + std::string(what), at);
    return true;
}

bool ReadEntryV1(Reader& r, StoreEntry& entry, std::string& error) {
    std::size_t at = r.Pos();
    std::uint8_t kind = 0;
    if (!r.U32(entry.key) || !r.U8(kind)) return Fail(error, "truncated entry", at);
    if (kind == kKindNumber) {
        ULONG number = 0;
        if (!r.U32(number)) return Fail(error, "truncated number", at);
        entry.value = number;
        return true;
    }
    if (kind == kKindText) {
        std::string text;
        if (!ReadText(r, "saved text", TextKind::Any, text, error)) return false;
        entry.value = std::move(text);
        return true;
    }
    // The kind byte follows the four-byte key, hence the offset of 4.
    return Fail(error, "unknown kind " + std::to_string(kind) + " of an entry", at + 4);
}

bool ReadClassKeyV1(Reader& r, ClassKeyStore& store, std::string& error) {
    if (!ReadText(r, "class key", TextKind::Name, store.classKey, error)) return false;
    std::size_t at = r.Pos();
    std::uint16_t count = 0;
    if (!r.U16(count)) return Fail(error, "truncated entry count", at);
    // With 20 bytes left at most 20 / 7 = 2 entries fit, so a count of 3 fails before the resize.
    // It is only a lower bound; each entry is still checked as it is read.
    if (count > r.Left() / kMinEntryBytes) return Fail(error, "entry count larger than the store", at);
    std::set<ULONG> keys;
    store.entries.resize(count);
    for (StoreEntry& entry : store.entries) {
        std::size_t entryAt = r.Pos();
        if (!ReadEntryV1(r, entry, error)) return false;
        // Insertion fails when the key was seen before; the error then points at the start of the
        // second entry, not at its end.
        if (!keys.insert(entry.key).second)
            return Fail(error, "key " + std::to_string(entry.key) + " twice under \"" + store.classKey + "\"", entryAt);
    }
    return true;
}

// Reads the fields in the order WriteClassInfo appends them. A failure leaves info half filled, so
// callers must discard it.
bool ReadBodyV1(Reader& r, ClassInfo& info, std::string& error) {
    std::size_t at = r.Pos();
    if (!r.U32(info.style) || !r.U32(info.handle)) return Fail(error, "truncated object fields", at);
    if (!ReadText(r, "class name", TextKind::Name, info.className, error)) return false;
    if (!ReadText(r, "title", TextKind::Any, info.title, error)) return false;
    if (!ReadText(r, "object id", TextKind::Any, info.objectId, error)) return false;
    at = r.Pos();
    std::uint16_t count = 0;
    if (!r.U16(count)) return Fail(error, "truncated class key count", at);
    if (count > r.Left() / kMinClassKeyBytes) return Fail(error, "class key count larger than the store", at);
    std::set<std::string> classKeys;
    info.stores.resize(count);
    for (ClassKeyStore& store : info.stores) {
        std::size_t storeAt = r.Pos();
        if (!ReadClassKeyV1(r, store, error)) return false;
        if (!classKeys.insert(store.classKey).second)
            return Fail(error, "class key \"" + store.classKey + "\" twice", storeAt);
    }
    // Catches counts that cover less than the body, which a matching checksum alone would not
    // reveal.
    if (r.Left() != 0) return Fail(error, "bytes after the last class key", r.Pos());
    return true;
}

// One reader per version that was ever written; a new version adds its line
// and WriteClassInfo moves to it.
struct VersionReader {
    USHORT version;
    bool (*read)(Reader&, ClassInfo&, std::string&);
};
constexpr VersionReader kVersionReaders[] = {
    {1, ReadBodyV1},
};

const VersionReader* FindVersionReader(USHORT version) {
    for (const VersionReader& reader : kVersionReaders)
        if (reader.version == version) return &reader;
    // Reached by a version that is not too new but has no reader, such as 0.
    return nullptr;
}

// The header: magic, version, flags, total size, checksum of the body.
bool ReadHeader(std::string_view bytes, const VersionReader*& body, std::string& error) {
    if (bytes.size() > kMaxClassInfoBytes)
        return Fail(error, "store of " + std::to_string(bytes.size()) + " bytes is larger than " +
                               std::to_string(kMaxClassInfoBytes), 0);
    // The length test must come first, or the comparison could read past the end of a short input.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return Fail(error, "not an object store (no signature)", 0);
    Reader r(bytes, sizeof kMagic);
    std::uint16_t version = 0;
    std::uint16_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    if (!r.U16(version) || !r.U16(flags) || !r.U32(size) || !r.U32(crc)) return Fail(error, "truncated header", sizeof kMagic);
    // Version is judged before flags, size and checksum, so a newer store is reported as newer and
    // not as damaged.
    if (version > kClassInfoVersion)
        return Fail(error, "version " + std::to_string(version) + " is newer than this reader (" +
                               std::to_string(kClassInfoVersion) + ")", 4);
    // body is set before the remaining checks, so it is meaningful to the caller only when the
    // result is true.
    body = FindVersionReader(version);
    if (!body) return Fail(error, "unknown version " + std::to_string(version), 4);
    if (flags != 0) return Fail(error, "unknown flags " + std::to_string(flags), 6);
    // The announced size includes the header. After this test and the next it equals the input
    // length exactly.
    if (size > bytes.size()) return Fail(error, "truncated: " + std::to_string(size) + " bytes announced", 8);
    if (size < bytes.size()) return Fail(error, "bytes after the announced " + std::to_string(size), size);
    // The header fields were read in full, so at least 16 bytes exist and substr cannot throw.
    if (Crc32(bytes.substr(kHeaderBytes)) != crc) return Fail(error, "checksum does not match (damaged store)", 12);
    return true;
}

// ---- the store ----

ClassKeyStore* FindStore(ClassInfo& info, std::string_view classKey) {
    // The result points into info.stores and goes stale once that vector grows or loses an
    // element.
    for (ClassKeyStore& store : info.stores)
        if (store.classKey == classKey) return &store;
    return nullptr;
}

StoreEntry* FindEntry(ClassKeyStore& store, ULONG key) {
    for (StoreEntry& entry : store.entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

// Each refusal comes before the first change, which is what leaves info untouched on false.
bool Save(ClassInfo& info, std::string_view classKey, ULONG key, StoreValue value) {
    if (!ValidName(classKey)) return false;
    ClassKeyStore* store = FindStore(info, classKey);
    StoreEntry* entry = store ? FindEntry(*store, key) : nullptr;
    std::size_t grows = EntryBytes(value);
    std::size_t shrinks = entry ? EntryBytes(entry->value) : 0;
    if (!store) grows += TextBytes(classKey) + 2;
    // The addition comes before the subtraction, so the unsigned sum cannot dip below zero.
    // Replacing a number with "abc" adds 10 and takes off 9, one byte more in all.
    if (ClassInfoSize(info) + grows - shrinks > kMaxClassInfoBytes) return false;
    if (entry) {
        // Assigning the whole variant lets a text replace a number or the reverse, while the entry
        // keeps its place.
        entry->value = std::move(value);
        return true;
    }
    // Adding a class key may move the whole vector, so the pointer is taken from the new element
    // itself.
    if (!store) store = &info.stores.emplace_back(ClassKeyStore{std::string(classKey), {}});
    store->entries.push_back(StoreEntry{key, std::move(value)});
    return true;
}

}  // namespace

// Counts field by field what WriteClassInfo appends, without validating anything. With no stores,
// no title, no object id and the class name "Korvid" it gives 16 + 8 + 8 + 2 + 2 + 2 = 38.
std::size_t ClassInfoSize(const ClassInfo& info) {
    std::size_t bytes = kHeaderBytes + 4 + 4 + TextBytes(info.className) + TextBytes(info.title) +
                        TextBytes(info.objectId) + 2;
    for (const ClassKeyStore& store : info.stores) bytes += ClassKeyBytes(store);
    return bytes;
}

std::string WriteClassInfo(const ClassInfo& info, std::string* error) {
    if (!CheckWritable(info, error)) return {};
    // The length is passed because kMagic has no terminating zero.
    std::string out(kMagic, sizeof kMagic);
    out.reserve(ClassInfoSize(info));
    PutU16(out, kClassInfoVersion);
    // Flags; ReadHeader rejects a store where they are not zero.
    PutU16(out, 0);
    PutU32(out, 0);  // size and checksum, set below
    PutU32(out, 0);
    PutU32(out, info.style);
    PutU32(out, info.handle);
    PutText(out, info.className);
    PutText(out, info.title);
    PutText(out, info.objectId);
    PutU16(out, static_cast<std::uint16_t>(info.stores.size()));
    for (const ClassKeyStore& store : info.stores) {
        PutText(out, store.classKey);
        PutU16(out, static_cast<std::uint16_t>(store.entries.size()));
        for (const StoreEntry& entry : store.entries) PutEntry(out, entry);
    }
    // Size sits at 4 + 2 + 2 = 8 and the checksum at 12. Both have to wait until the body is
    // complete; the checksum skips the header, so patching the size does not affect it.
    SetU32(out, 8, static_cast<std::uint32_t>(out.size()));
    SetU32(out, 12, Crc32(std::string_view(out).substr(kHeaderBytes)));
    return out;
}

bool ReadClassInfo(std::string_view bytes, ClassInfo& out, std::string* error) {
    std::string why;
    const VersionReader* body = nullptr;
    if (!ReadHeader(bytes, body, why)) return Refuse(error, std::move(why));
    ClassInfo info;
    // Starts behind the header but keeps the full view, so that offsets in errors match those of
    // the header checks.
    Reader r(bytes, kHeaderBytes);
    if (!body->read(r, info, why)) return Refuse(error, std::move(why));
    // Only reached when header and body were both accepted; until here the caller's object is
    // untouched.
    out = std::move(info);
    return true;
}

bool SaveLong(ClassInfo& info, std::string_view classKey, ULONG key, ULONG value) {
    return Save(info, classKey, key, StoreValue(value));
}

bool SaveString(ClassInfo& info, std::string_view classKey, ULONG key, std::string_view text) {
    // Checked here because Save tests only the class key and the total size.
    if (HasZero(text)) return false;
    return Save(info, classKey, key, StoreValue(std::string(text)));
}

bool RestoreLong(const ClassInfo& info, std::string_view classKey, ULONG key, ULONG& value) {
    // get_if returns null for a null pointer as well as for the other kind, so a missing key and a
    // saved text both end in the test below.
    const ULONG* number = std::get_if<ULONG>(FindStoreValue(info, classKey, key));
    if (!number) return false;
    value = *number;
    return true;
}

bool RestoreString(const ClassInfo& info, std::string_view classKey, ULONG key, PSZ buffer, ULONG& size) {
    const std::string* text = std::get_if<std::string>(FindStoreValue(info, classKey, key));
    if (!text) {
        size = 0;
        return false;
    }
    if (!buffer) {
        // The zero is not counted, so the buffer needs one byte more. For "abc" this gives 3; a
        // second call with size 3 would copy "ab" and a zero, set size to 3 and return false.
        size = static_cast<ULONG>(text->size());
        return true;
    }
    // Without this, size - 1 would wrap to the largest ULONG and the text would be copied into a
    // buffer with no room.
    if (size == 0) return false;
    std::size_t copied = std::min<std::size_t>(text->size(), size - 1);
    std::memcpy(buffer, text->data(), copied);
    // copied is at most size - 1, so the zero still lands inside the buffer.
    buffer[copied] = '\0';
    size = static_cast<ULONG>(copied + 1);
    return copied == text->size();
}

// Null covers both an unknown class key and an unknown key under it. The pointer refers into info
// and should not be kept across a save or removal.
const StoreValue* FindStoreValue(const ClassInfo& info, std::string_view classKey, ULONG key) {
    const ClassKeyStore* store = FindClassKey(info, classKey);
    if (!store) return nullptr;
    for (const StoreEntry& entry : store->entries)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

const ClassKeyStore* FindClassKey(const ClassInfo& info, std::string_view classKey) {
    for (const ClassKeyStore& store : info.stores)
        if (store.classKey == classKey) return &store;
    return nullptr;
}

std::size_t RemoveClassKey(ClassInfo& info, std::string_view classKey) {
    auto store = std::find_if(info.stores.begin(), info.stores.end(),
                              [&](const ClassKeyStore& s) { return s.classKey == classKey; });
    if (store == info.stores.end()) return 0;
    // Taken before the erase, which invalidates the iterator. A class key without entries also
    // gives 0, so 0 does not prove that nothing was removed.
    std::size_t removed = store->entries.size();
    info.stores.erase(store);
    return removed;
}

}  // namespace kv::wps
