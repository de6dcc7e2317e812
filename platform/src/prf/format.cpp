// The profile file format (docs/profile-format.md): parser and writer.
#include <array>
#include <cstdint>
#include <cstring>
#include <set>

#include "internal/crc32.h"
#include "kv/profile.h"

namespace kv::profile {
namespace {

// Turns a profile, a list of applications each with named values, into bytes and back. The layout
// is the signature, a version, the application count, the applications with their keys, and a
// CRC-32 over everything before it; numbers take 32 bits and strings carry their length in front.
// Parse checks signature, version and checksum before it reads the applications through Reader,
// and reports the first problem with its byte offset. The Profile methods search linearly and keep
// the order of entries, which Serialize writes out unchanged.
constexpr char kMagic[8] = {'\x89', 'K', 'V', 'P', 'R', 'F', '\r', '\n'};
constexpr std::uint32_t kVersion = 1;

using kv::Crc32;

// Lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads the input front to back; every read is checked against what is left.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool U32(std::uint32_t& v) {
        if (Left() < 4) return false;
        v = 0;
        // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended into the
        // higher bits.
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += 4;
        return true;
    }
    // A failed read leaves both the position and out untouched.
    bool Bytes(std::size_t n, std::string& out) {
        if (Left() < n) return false;
        out.assign(bytes_.substr(pos_, n));
        pos_ += n;
        return true;
    }
    // Cannot wrap around, since pos_ moves only after a read was found to fit.
    std::size_t Left() const { return bytes_.size() - pos_; }
    std::size_t Pos() const { return pos_; }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Returns false so that a caller can set the error and leave in one statement.
bool Fail(std::string& error, std::string text, std::size_t offset) {
    error = text + " at byte " + std::to_string(offset);
    return false;
}

bool ReadName(Reader& r, const char* what, std::string& name, std::string& error) {
    // Taken before the length is read, so errors point at the start of the field and not behind
    // it.
    std::size_t at = r.Pos();
    std::uint32_t len = 0;
    if (!r.U32(len)) return Fail(error, std::string("truncated length of ") + what, at);
    if (len == 0) return Fail(error, std::string("empty ") + what, at);
    if (!r.Bytes(len, name)) return Fail(error, std::string("truncated ") + what, at);
    if (name.find('\0') != std::string::npos) return Fail(error, std::string("zero byte in ") + what, at);
    return true;
}

bool ReadKeys(Reader& r, Application& app, std::string& error) {
    std::size_t at = r.Pos();
    std::uint32_t count = 0;
    if (!r.U32(count)) return Fail(error, "truncated key count", at);
    if (count == 0) return Fail(error, "application without keys", at);
    // Each key takes at least 9 bytes: a count that cannot fit is damage,
    // found before anything is reserved.
    if (count > r.Left() / 9) return Fail(error, "key count larger than the file", at);
    std::set<std::string_view> seen;
    // Sized once, before the loop: seen holds views into the key names, and a later growth of the
    // vector would move the strings under them.
    app.keys.resize(count);
    for (Key& key : app.keys) {
        std::size_t keyAt = r.Pos();
        if (!ReadName(r, "key name", key.name, error)) return false;
        std::uint32_t len = 0;
        std::size_t valueAt = r.Pos();
        if (!r.U32(len)) return Fail(error, "truncated value length", valueAt);
        if (!r.Bytes(len, key.value)) return Fail(error, "truncated value", valueAt);
        // An empty value is allowed, a repeated key is not. The offset is that of the second
        // occurrence.
        if (!seen.insert(key.name).second) return Fail(error, "key \"" + key.name + "\" twice", keyAt);
    }
    return true;
}

}  // namespace

// The same rule that ReadName applies when parsing. Set does not check it, so a name that breaks
// it would be written but refused on reading.
bool ValidName(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos;
}

// The pointer refers into apps and may dangle once applications are added or removed.
const Application* Profile::FindApp(std::string_view app) const {
    for (const Application& a : apps)
        if (a.name == app) return &a;
    return nullptr;
}

// nullptr means that the application or key is missing; an empty value gives a pointer to an empty
// string.
const std::string* Profile::Find(std::string_view app, std::string_view key) const {
    const Application* a = FindApp(app);
    if (!a) return nullptr;
    for (const Key& k : a->keys)
        if (k.name == key) return &k.value;
    return nullptr;
}

// Replaces the value in place or appends, creating the application when needed, so existing
// entries keep their order.
void Profile::Set(std::string_view app, std::string_view key, std::string_view value) {
    Application* target = nullptr;
    for (Application& a : apps)
        if (a.name == app) target = &a;
    if (!target) {
        apps.push_back(Application{std::string(app), {}});
        target = &apps.back();
    }
    for (Key& k : target->keys) {
        if (k.name == key) {
            k.value.assign(value);
            return;
        }
    }
    target->keys.push_back(Key{std::string(key), std::string(value)});
}

bool Profile::RemoveKey(std::string_view app, std::string_view key) {
    for (auto a = apps.begin(); a != apps.end(); ++a) {
        if (a->name != app) continue;
        for (auto k = a->keys.begin(); k != a->keys.end(); ++k) {
            if (k->name != key) continue;
            a->keys.erase(k);
            // Parse refuses an application without keys, so the application goes with its last
            // key. Both iterators are invalid from here on, hence the immediate return.
            if (a->keys.empty()) apps.erase(a);
            return true;
        }
        return false;
    }
    return false;
}

bool Profile::RemoveApp(std::string_view app) {
    for (auto a = apps.begin(); a != apps.end(); ++a) {
        if (a->name == app) {
            apps.erase(a);
            return true;
        }
    }
    return false;
}

// Empty input is a valid, empty profile. After a failure out may hold the part read so far and
// should not be used.
bool Parse(std::string_view bytes, Profile& out, std::string& error) {
    out.apps.clear();
    if (bytes.empty()) return true;
    if (bytes.size() > kMaxFileBytes) return Fail(error, "file larger than " + std::to_string(kMaxFileBytes) + " bytes", 0);
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return Fail(error, "not a profile file (no signature)", 0);
    // The 12 bytes are version, application count and checksum. Serialize writes just these 20
    // bytes for an empty profile, and the check lets the reads of checksum, signature and version
    // below go untested.
    if (bytes.size() < sizeof kMagic + 12) return Fail(error, "truncated header", sizeof kMagic);
    std::string_view body = bytes.substr(0, bytes.size() - 4);
    Reader crcReader(bytes.substr(body.size()));
    std::uint32_t storedCrc = 0;
    crcReader.U32(storedCrc);

    Reader r(body);
    std::string magic;
    r.Bytes(sizeof kMagic, magic);
    std::uint32_t version = 0;
    r.U32(version);
    // Checked before the checksum, so a file of another version is reported as that and not as
    // damaged.
    if (version != kVersion) return Fail(error, "format version " + std::to_string(version) + " not supported", 8);
    if (Crc32(body) != storedCrc) return Fail(error, "checksum does not match (damaged file)", body.size());
    std::size_t at = r.Pos();
    std::uint32_t count = 0;
    if (!r.U32(count)) return Fail(error, "truncated application count", at);
    // Each application takes at least 4 + 1 + 4 + 9 bytes.
    if (count > r.Left() / 18) return Fail(error, "application count larger than the file", at);
    std::set<std::string> seen;
    out.apps.resize(count);
    for (Application& app : out.apps) {
        std::size_t appAt = r.Pos();
        if (!ReadName(r, "application name", app.name, error)) return false;
        if (!seen.insert(app.name).second) return Fail(error, "application \"" + app.name + "\" twice", appAt);
        if (!ReadKeys(r, app, error)) return false;
    }
    // The counts must use up the body exactly; leftover bytes make the file invalid.
    if (r.Left() != 0) return Fail(error, "bytes after the last application", r.Pos());
    return true;
}

std::string Serialize(const Profile& profile) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(out, kVersion);
    PutU32(out, static_cast<std::uint32_t>(profile.apps.size()));
    for (const Application& app : profile.apps) {
        PutU32(out, static_cast<std::uint32_t>(app.name.size()));
        out += app.name;
        PutU32(out, static_cast<std::uint32_t>(app.keys.size()));
        for (const Key& key : app.keys) {
            PutU32(out, static_cast<std::uint32_t>(key.name.size()));
            out += key.name;
            PutU32(out, static_cast<std::uint32_t>(key.value.size()));
            out += key.value;
        }
    }
    // The checksum is computed before PutU32 appends to out, so it covers everything but itself,
    // just as Parse checks it.
    PutU32(out, Crc32(out));
    return out;
}

}  // namespace kv::profile
