/*
 * Decodes binary resources, namely dialogs, menus, single texts and help tables, into their
 * template structures. Each parser puts a Reader over the bytes, checks version and type in the
 * header, reads the fields in their encoded order and then requires that nothing is left over. The
 * Reader checks the remaining length before it touches a byte, and counts are checked against that
 * length before memory is set aside for the items. Results are built in a local object and moved
 * out at the end, so a failed parse leaves the caller's output unchanged.
 */
#include "res/blob.h"

#include <cstring>

namespace kv::res::blob {
namespace {

// As deep as the compiler ever writes, or deeper: a dialog is a frame with
// controls; rc nests menus 32 levels deep (each item of the deepest level
// still carries its empty list of items below).
constexpr int kMaxDialogDepth = 8;
constexpr int kMaxMenuDepth = 32;

// The smallest encoded item, to check a count against the bytes left.
constexpr std::size_t kMinDialogItem = 2 + 4 + 4 * 2 + 4 + 1 + 4 + 4 + 3 * 3 + 2;
// Id, style and attribute, an empty text (2 bytes of length and its zero) and the submenu's count:
// 11 bytes.
constexpr std::size_t kMinMenuItem = 2 + 2 + 2 + 3 + 2;

constexpr std::uint8_t kHasBackground = 0x01;
constexpr std::uint8_t kHasForeground = 0x02;
constexpr std::uint8_t kKnownFlags = kHasBackground | kHasForeground;

class Reader {
public:
    explicit Reader(Bytes bytes) : bytes_(bytes) {}

    bool U8(std::uint8_t& v) {
        if (Left() < 1) return false;
        v = bytes_[pos_++];
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (Left() < 2) return false;
        // Low byte first: the bytes 34 12 give 0x1234.
        v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(std::uint32_t& v) {
        std::uint16_t lo = 0, hi = 0;
        // Checking all 4 bytes first means neither half can fail, so the results of the two U16
        // calls need no test and a short input consumes nothing.
        if (Left() < 4) return false;
        U16(lo);
        U16(hi);
        v = lo | (static_cast<std::uint32_t>(hi) << 16);
        return true;
    }
    bool I16(std::int16_t& v) {
        std::uint16_t u = 0;
        if (!U16(u)) return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool I32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    // Length, bytes without a zero among them, then the zero.
    bool Text(std::string& s) {
        std::uint16_t n = 0;
        // The extra byte is the closing zero, so p[n] below is within bounds. "OK" is encoded as
        // 02 00 4F 4B 00.
        if (!U16(n) || Left() < static_cast<std::size_t>(n) + 1) return false;
        const unsigned char* p = bytes_.data() + pos_;
        if (std::memchr(p, 0, n) != nullptr || p[n] != 0) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        pos_ += static_cast<std::size_t>(n) + 1;
        return true;
    }
    // A count of items of at least `itemSize` bytes each that fit in what is left.
    bool Count(std::uint16_t& n, std::size_t itemSize) { return U16(n) && n * itemSize <= Left(); }
    bool Header(std::uint16_t type) {
        std::uint16_t version = 0, written = 0;
        return U16(version) && U16(written) && version == kVersion && written == type;
    }
    bool Done() const { return pos_ == bytes_.size(); }

private:
    // Cannot wrap: pos_ advances only after a length check, so it never passes the end.
    std::size_t Left() const { return bytes_.size() - pos_; }
    Bytes bytes_;
    std::size_t pos_ = 0;
};

// Reads one item and, recursively, its children. The order of the reads is the encoded layout, so
// it must not be rearranged. The frame is depth 1.
bool DialogItem(Reader& r, kv::res::DialogItem& item, int depth) {
    if (depth > kMaxDialogDepth) return false;
    std::uint8_t flags = 0;
    std::uint16_t children = 0;
    bool ok = r.U16(item.id) && r.U32(item.style) && r.I16(item.x) && r.I16(item.y) && r.I16(item.cx) &&
              r.I16(item.cy) && r.U32(item.frameFlags) && r.U8(flags) && r.I32(item.backgroundIndex) &&
              r.I32(item.foregroundIndex) && r.Text(item.className) && r.Text(item.text) && r.Text(item.font) &&
              r.Count(children, kMinDialogItem);
    // Unknown flag bits reject the item instead of being ignored.
    if (!ok || (flags & ~kKnownFlags) != 0) return false;
    item.hasBackground = (flags & kHasBackground) != 0;
    item.hasForeground = (flags & kHasForeground) != 0;
    // Count has already shown that this many minimal items fit in the remaining bytes, which
    // bounds the allocation.
    item.children.resize(children);
    for (auto& child : item.children) {
        if (!DialogItem(r, child, depth + 1)) return false;
    }
    return true;
}

bool MenuItems(Reader& r, std::vector<MenuItemTemplate>& items, int depth) {
    std::uint16_t n = 0;
    // Depth is tested only for a non-empty list, because items at level 32 still read their empty
    // list at depth 33.
    if (!r.Count(n, kMinMenuItem) || (n > 0 && depth > kMaxMenuDepth)) return false;
    items.resize(n);
    for (auto& item : items) {
        if (!r.I16(item.id) || !r.U16(item.style) || !r.U16(item.attribute) || !r.Text(item.text)) return false;
        if (!MenuItems(r, item.submenu, depth + 1)) return false;
    }
    return true;
}

}  // namespace

bool ParseDialog(Bytes bytes, DialogTemplate& out) {
    Reader r(bytes);
    DialogTemplate parsed;
    if (!r.Header(RT_DIALOG) || !DialogItem(r, parsed.frame, 1) || !r.Done()) return false;
    out = std::move(parsed);
    return true;
}

bool ParseMenu(Bytes bytes, MenuTemplate& out) {
    Reader r(bytes);
    MenuTemplate parsed;
    if (!r.Header(RT_MENU) || !MenuItems(r, parsed.items, 1) || !r.Done()) return false;
    out = std::move(parsed);
    return true;
}

// The caller names the expected type, since the layout is the same for any resource that is one
// text.
bool ParseText(Bytes bytes, std::uint16_t type, std::string& out) {
    Reader r(bytes);
    std::string text;
    if (!r.Header(type) || !r.Text(text) || !r.Done()) return false;
    out = std::move(text);
    return true;
}

bool ParseHelpTable(Bytes bytes, std::vector<HelpTableEntry>& out) {
    Reader r(bytes);
    std::uint16_t n = 0;
    // An entry is three 16-bit fields, 6 bytes.
    if (!r.Header(RT_HELPTABLE) || !r.Count(n, 6)) return false;
    std::vector<HelpTableEntry> entries(n);
    for (auto& e : entries) {
        if (!r.U16(e.windowId) || !r.U16(e.subtableId) || !r.U16(e.extendedPanel)) return false;
    }
    if (!r.Done()) return false;
    out = std::move(entries);
    return true;
}

bool ParseHelpSubtable(Bytes bytes, std::vector<HelpSubtableEntry>& out) {
    Reader r(bytes);
    std::uint16_t words = 0, n = 0;
    // The table states how many words an entry has; only 2 is accepted, which matches the 4 bytes
    // per entry given to Count.
    if (!r.Header(RT_HELPSUBTABLE) || !r.U16(words) || words != 2 || !r.Count(n, 4)) return false;
    std::vector<HelpSubtableEntry> entries(n);
    for (auto& e : entries) {
        if (!r.U16(e.itemId) || !r.U16(e.panel)) return false;
    }
    if (!r.Done()) return false;
    out = std::move(entries);
    return true;
}

}  // namespace kv::res::blob
