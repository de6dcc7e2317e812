/*
 * Encode flattens one Resource by appending its fields to a single Writer, which the dialog and
 * menu helpers share by reference, so the order of the calls is the layout. Only the member that
 * the resource's type selects is written. Nested items go out depth first, each list led by its
 * count; no offsets are stored, so a reader has to walk the bytes in the same order.
 */
#include "rc/blob.h"

#include <string>

namespace kv::rc {
namespace {

class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    // Low byte first: 0x1234 goes out as 34 12. U32 builds on this with the low word first.
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    // Length (16 bits), the bytes, a zero. The compiler keeps texts to 65535.
    void Text(const std::string& s) {
        U16(static_cast<std::uint16_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        U8(0);
    }
    void Count(std::size_t n) { U16(static_cast<std::uint16_t>(n)); }
    std::vector<unsigned char> Take() { return std::move(bytes_); }

private:
    std::vector<unsigned char> bytes_;
};

constexpr std::uint8_t kHasBackground = 0x01;
constexpr std::uint8_t kHasForeground = 0x02;

void DialogItem(Writer& w, const kv::res::DialogItem& item) {
    w.U16(item.id);
    w.U32(item.style);
    w.I16(item.x);
    w.I16(item.y);
    w.I16(item.cx);
    w.I16(item.cy);
    w.U32(item.frameFlags);
    // Both flags together give 0x03. The two indices below are written even when their flag is
    // clear, so every field before className keeps a fixed position.
    w.U8(static_cast<std::uint8_t>((item.hasBackground ? kHasBackground : 0) | (item.hasForeground ? kHasForeground : 0)));
    w.I32(item.backgroundIndex);
    w.I32(item.foregroundIndex);
    w.Text(item.className);
    w.Text(item.text);
    w.Text(item.font);
    w.Count(item.children.size());
    for (const auto& child : item.children) DialogItem(w, child);
}

void MenuItems(Writer& w, const std::vector<kv::res::MenuItemTemplate>& items) {
    w.Count(items.size());
    for (const auto& item : items) {
        w.I16(item.id);
        w.U16(item.style);
        w.U16(item.attribute);
        w.Text(item.text);
        // An item without a submenu still writes a count of 0, which ends the recursion.
        MenuItems(w, item.submenu);
    }
}

}  // namespace

std::vector<unsigned char> Encode(const Resource& r) {
    Writer w;
    w.U16(kBlobVersion);
    w.U16(r.type);
    switch (r.type) {
    case RT_DIALOG:
        DialogItem(w, r.dialog.frame);
        break;
    case RT_MENU:
        MenuItems(w, r.menu.items);
        break;
    case RT_HELPTABLE:
        w.Count(r.helpTable.size());
        for (const auto& e : r.helpTable) {
            w.U16(e.windowId);
            w.U16(e.subtableId);
            w.U16(e.extendedPanel);
        }
        break;
    case RT_HELPSUBTABLE:
        // Has to equal the number of U16 calls per entry in the loop below.
        w.U16(2);  // words per item
        w.Count(r.helpSubtable.size());
        for (const auto& e : r.helpSubtable) {
            w.U16(e.itemId);
            w.U16(e.panel);
        }
        break;
    default:  // RT_STRING, RT_MESSAGE, RT_POINTER
        w.Text(r.text);
        break;
    }
    return w.Take();
}

}  // namespace kv::rc
