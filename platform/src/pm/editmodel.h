// The editing model of the entry field: a single line of CP850 bytes (one
// byte, one cell) with a text limit, a cursor, a selection, insert or
// overwrite mode, read-only and unreadable fields and horizontal scrolling
// in a given width. No window code: the entry field's window procedure turns
// messages and keys into calls here and the results into notifications.
//
// What the field shows never holds the text of an unreadable field, and the
// text of every field lives in memory that is wiped when it is replaced, cut
// or freed, so that a typed password is left nowhere once the field lets go.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/pmwin.h"

namespace kv::pm {

// Bytes whose memory is wiped before it is given back and whose freed tail
// is wiped when the text gets shorter.
class WipedBytes {
public:
    WipedBytes() = default;
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes(WipedBytes&&) = default;
    WipedBytes& operator=(WipedBytes&&) = default;
    ~WipedBytes();  // the allocator wipes the buffer

    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    void assign(std::string_view text);
    void insert(std::size_t pos, std::string_view text);
    void erase(std::size_t pos, std::size_t count);
    void replaceAt(std::size_t pos, char c);

private:
    template <class T>
    struct WipingAllocator {
        using value_type = T;
        WipingAllocator() = default;
        template <class U>
        WipingAllocator(const WipingAllocator<U>&) {}
        T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
        void deallocate(T* p, std::size_t n) {
            explicit_bzero(p, n * sizeof(T));
            std::allocator<T>{}.deallocate(p, n);
        }
        friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
    };

    void wipeFrom(std::size_t pos);

    std::vector<char, WipingAllocator<char>> bytes_;
};

// The keys the entry field edits with; every other key belongs to the
// control or its owner (Tab, Enter, Escape, ...).
enum class EditKey { Left, Right, Home, End, Backspace, Delete, Insert };

// The model's key for a virtual-key code (VK_LEFT, ...); none for others.
std::optional<EditKey> EditKeyFromVirtualKey(USHORT vk);

// What one call did, for the control to notify its owner.
struct EditResult {
    bool changed = false;            // the text changed: EN_CHANGE
    bool overflow = false;           // text was refused or cut by the limit: EN_OVERFLOW
    bool insertModeToggled = false;  // EN_INSERTMODETOGGLE
    bool scrolled = false;           // the first visible character moved: EN_SCROLL
    bool refused = false;            // an edit a read-only field does not take, or a control byte
};

// A range of character positions, min <= max; min == max is no selection.
struct EditSelection {
    std::size_t min = 0;
    std::size_t max = 0;
    bool empty() const { return min == max; }
};

// What the field shows in its width.
struct EditView {
    std::string cells;      // exactly width bytes: the text ('*' each when unreadable), blanks after it
    int cursorColumn = -1;  // -1 when the cursor lies outside (after EM_SETFIRSTCHAR)
    int selectionBegin = 0; // selected columns [begin, end); begin == end when none is shown
    int selectionEnd = 0;
};

class EditModel {
public:
    static constexpr std::size_t kDefaultTextLimit = 32;  // as on the platform

    // style: the ES_* bits; ES_READONLY and ES_UNREADABLE are taken.
    // width: the field's width in cells (at least one is used).
    EditModel(ULONG style, std::size_t width);

    // The real text, also of an unreadable field (WinQueryWindowText).
    std::string_view text() const { return text_.view(); }
    // WinSetWindowText: cut at the limit (overflow then), cursor to the start.
    EditResult setText(std::string_view text);

    std::size_t textLimit() const { return limit_; }
    // EM_SETTEXTLIMIT: a limit below the length cuts the text.
    EditResult setTextLimit(std::size_t limit);

    std::size_t cursor() const { return cursor_; }
    EditSelection selection() const;
    // EM_SETSEL: the range is clamped to the text; the cursor goes to its end.
    EditResult setSelection(std::size_t min, std::size_t max);
    EditResult selectAll() { return setSelection(0, text_.size()); }

    bool insertMode() const { return insertMode_; }
    // EM_SETINSERTMODE, and the platform-wide mode when another field toggled it.
    EditResult setInsertMode(bool insert);

    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }  // EM_SETREADONLY
    bool unreadable() const { return unreadable_; }

    // EM_QUERYCHANGED: whether the text changed since the last query; resets.
    bool queryChanged();

    std::size_t firstChar() const { return first_; }
    // EM_SETFIRSTCHAR: scrolls without moving the cursor.
    EditResult setFirstChar(std::size_t first);

    std::size_t width() const { return width_; }
    EditResult setWidth(std::size_t width);

    // A key or a typed character of the user.
    EditResult key(EditKey k);
    EditResult typeChar(char c);

    // EM_PASTE: replaces the selection; what the limit leaves no room for is
    // cut (overflow). Control bytes in the text are taken as they are.
    EditResult insertText(std::string_view text);
    // EM_CLEAR, and the deleting half of EM_CUT.
    EditResult clearSelection();
    // EM_COPY and the copying half of EM_CUT: empty for an unreadable field,
    // whose text never leaves it for the clipboard.
    std::string selectedText() const;

    EditView view() const;

private:
    bool hasSelection() const { return anchor_ != cursor_; }
    void collapseSelection() { anchor_ = cursor_; }
    void moveCursor(std::size_t pos);
    bool eraseSelection();
    void markChanged(EditResult& r);
    void keepCursorVisible(EditResult& r);
    EditResult moveKey(EditKey k);
    EditResult deleteKey(EditKey k);
    EditResult toggleInsertMode();

    WipedBytes text_;
    std::size_t limit_ = kDefaultTextLimit;
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;  // the other end of the selection
    std::size_t first_ = 0;   // first visible character
    std::size_t width_ = 1;
    bool insertMode_ = true;  // the platform starts in insert mode
    bool readOnly_ = false;
    bool unreadable_ = false;
    bool changedSinceQuery_ = false;
};

}  // namespace kv::pm
