/*
 * Keeps the text, cursor, selection and scroll position of a one-line field, and the byte buffer
 * that holds the text. Each edit takes the same path: refuse if read-only, remove the selection,
 * change the bytes, move the cursor, then scroll so that the cursor can be seen. What happened is
 * gathered in an EditResult for the caller to pass on. Between calls the text is no longer than
 * the limit, and cursor and anchor lie within the text; the edits rely on this and do not check it
 * again. The buffer wipes bytes before it lets go of them.
 */
#include "pm/editmodel.h"

#include <algorithm>
#include <functional>

namespace kv::pm {

// ---- WipedBytes ---------------------------------------------------------------------------

WipedBytes::~WipedBytes() = default;

void WipedBytes::assign(std::string_view text) {
    // Built aside and swapped, so that text may be a view of these bytes; the
    // old buffer goes back through the allocator, which wipes it.
    decltype(bytes_) fresh(text.begin(), text.end());
    bytes_.swap(fresh);
}

// Takes a position up to size(). Growing or shifting the buffer would spoil a view into it, so
// such text is copied first, into another WipedBytes so that the copy is wiped as well. The inner
// call sees a separate buffer and goes straight to the insertion.
void WipedBytes::insert(std::size_t pos, std::string_view text) {
    // Comparing pointers into different buffers with < has no specified result; std::less gives a
    // total order.
    std::less<const char*> before;
    const char* begin = bytes_.data();
    bool aliased = !text.empty() && !before(text.data(), begin) && before(text.data(), begin + bytes_.capacity());
    if (aliased) {
        WipedBytes copy;
        copy.assign(text);
        insert(pos, copy.view());
        return;
    }
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(pos), text.begin(), text.end());
}

void WipedBytes::erase(std::size_t pos, std::size_t count) {
    // The erased bytes are moved to the end and wiped there, so that nothing of
    // them stays behind in the capacity the vector keeps.
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(pos);
    // pos + count must not pass the end. Erasing 2 at 1 from "abcdef" rotates it to "adefbc"; the
    // last two bytes are wiped and the size drops to 4, leaving "adef".
    std::rotate(first, first + static_cast<std::ptrdiff_t>(count), bytes_.end());
    std::size_t keep = bytes_.size() - count;
    // Must come before the resize, as wipeFrom clears only up to the current size.
    wipeFrom(keep);
    bytes_.resize(keep);
}

void WipedBytes::replaceAt(std::size_t pos, char c) { bytes_[pos] = c; }

void WipedBytes::wipeFrom(std::size_t pos) {
    // explicit_bzero is used because a plain memset of bytes that are not read again may be
    // optimised away.
    if (pos < bytes_.size()) explicit_bzero(bytes_.data() + pos, bytes_.size() - pos);
}

// ---- keys ---------------------------------------------------------------------------------

std::optional<EditKey> EditKeyFromVirtualKey(USHORT vk) {
    switch (vk) {
        case VK_LEFT: return EditKey::Left;
        case VK_RIGHT: return EditKey::Right;
        case VK_HOME: return EditKey::Home;
        case VK_END: return EditKey::End;
        case VK_BACKSPACE: return EditKey::Backspace;
        case VK_DELETE: return EditKey::Delete;
        case VK_INSERT: return EditKey::Insert;
        default: return std::nullopt;
    }
}

namespace {

// Without the cast, a char that is signed would make bytes from 0x80 up negative, and accented
// letters would count as control bytes.
bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

}  // namespace

// ---- EditModel ----------------------------------------------------------------------------

EditModel::EditModel(ULONG style, std::size_t width)
    : width_(std::max<std::size_t>(width, 1)),
      readOnly_((style & ES_READONLY) != 0),
      unreadable_((style & ES_UNREADABLE) != 0) {}

// Not stopped by read-only, which binds only the editing calls. Setting the text already there
// reports no change, though the cursor still goes to the start.
EditResult EditModel::setText(std::string_view text) {
    EditResult r;
    std::string_view kept = text.substr(0, std::min(text.size(), limit_));
    r.overflow = kept.size() < text.size();
    // Compared before the assignment, which replaces the old bytes and would leave kept dangling
    // if it was a view of them.
    bool same = kept == text_.view();
    text_.assign(kept);
    cursor_ = anchor_ = 0;
    if (!same) markChanged(r);
    keepCursorVisible(r);
    return r;
}

// Cursor, anchor and first character are pulled back with the cut: "abcdef" with the cursor at 6
// and a new limit of 4 becomes "abcd" with the cursor at 4.
EditResult EditModel::setTextLimit(std::size_t limit) {
    EditResult r;
    limit_ = limit;
    if (text_.size() > limit_) {
        text_.erase(limit_, text_.size() - limit_);
        cursor_ = std::min(cursor_, limit_);
        anchor_ = std::min(anchor_, limit_);
        first_ = std::min(first_, limit_);
        markChanged(r);
    }
    keepCursorVisible(r);
    return r;
}

EditSelection EditModel::selection() const {
    return {std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
}

EditResult EditModel::setSelection(std::size_t min, std::size_t max) {
    EditResult r;
    // Ends may come in either order and beyond the text: for "abc", 5 and 1 become anchor 1 and
    // cursor 3.
    if (min > max) std::swap(min, max);
    anchor_ = std::min(min, text_.size());
    cursor_ = std::min(max, text_.size());
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::setInsertMode(bool insert) {
    EditResult r;
    r.insertModeToggled = insert != insertMode_;
    insertMode_ = insert;
    return r;
}

bool EditModel::queryChanged() {
    bool changed = changedSinceQuery_;
    changedSinceQuery_ = false;
    return changed;
}

// Leaves out keepCursorVisible on purpose, so the cursor may end up outside the width. The next
// call that does use it scrolls back to the cursor.
EditResult EditModel::setFirstChar(std::size_t first) {
    EditResult r;
    first = std::min(first, text_.size());
    r.scrolled = first != first_;
    first_ = first;
    return r;
}

EditResult EditModel::setWidth(std::size_t width) {
    EditResult r;
    width_ = std::max<std::size_t>(width, 1);
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::key(EditKey k) {
    switch (k) {
        case EditKey::Left:
        case EditKey::Right:
        case EditKey::Home:
        case EditKey::End: return moveKey(k);
        case EditKey::Backspace:
        case EditKey::Delete: return deleteKey(k);
        case EditKey::Insert: return toggleInsertMode();
    }
    return {};
}

EditResult EditModel::moveKey(EditKey k) {
    EditResult r;
    std::size_t pos = cursor_;
    switch (k) {
        case EditKey::Left: pos = pos > 0 ? pos - 1 : 0; break;
        case EditKey::Right: pos = std::min(pos + 1, text_.size()); break;
        case EditKey::Home: pos = 0; break;
        case EditKey::End: pos = text_.size(); break;
        default: break;
    }
    // Every move drops the selection and counts from the cursor, not from the selection's edge:
    // with 1 to 4 selected and the cursor at 4, Left goes to 3.
    moveCursor(pos);
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::deleteKey(EditKey k) {
    EditResult r;
    if (readOnly_) {
        r.refused = true;
        return r;
    }
    // With a selection, both keys remove just that. Without one, Backspace at the start and Delete
    // at the end do nothing and report neither a change nor a refusal.
    if (eraseSelection()) {
        markChanged(r);
    } else if (k == EditKey::Backspace && cursor_ > 0) {
        text_.erase(cursor_ - 1, 1);
        moveCursor(cursor_ - 1);
        markChanged(r);
    } else if (k == EditKey::Delete && cursor_ < text_.size()) {
        text_.erase(cursor_, 1);
        markChanged(r);
    }
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::toggleInsertMode() { return setInsertMode(!insertMode_); }

EditResult EditModel::typeChar(char c) {
    EditResult r;
    if (readOnly_ || IsControlByte(c)) {
        r.refused = true;
        return r;
    }
    // Goes first, because it decides what follows: a character that replaces a selection is
    // inserted even in overwrite mode. In "abcd" with "b" selected, X gives "aXcd" and leaves the
    // "c" alone.
    bool replacedSelection = eraseSelection();
    if (!replacedSelection && !insertMode_ && cursor_ < text_.size()) {
        // Overwriting keeps the length, so it works in a full field too and is tried before the
        // limit is checked.
        text_.replaceAt(cursor_, c);
    } else if (text_.size() >= limit_) {  // never after a selection went: that made room
        r.overflow = true;
        return r;
    } else {
        text_.insert(cursor_, std::string_view(&c, 1));
    }
    moveCursor(cursor_ + 1);
    markChanged(r);
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::insertText(std::string_view text) {
    EditResult r;
    if (readOnly_) {
        r.refused = true;
        return r;
    }
    if (eraseSelection()) markChanged(r);
    // Cannot wrap below zero, as the text is never longer than the limit. With limit 8 and "cd"
    // selected in "abcdef", pasting "12345" leaves room for 4: the result is "ab1234ef", cursor at
    // 6, overflow set.
    std::size_t room = limit_ - text_.size();
    std::string_view taken = text.substr(0, std::min(room, text.size()));
    r.overflow = taken.size() < text.size();
    if (!taken.empty()) {
        text_.insert(cursor_, taken);
        moveCursor(cursor_ + taken.size());
        markChanged(r);
    }
    keepCursorVisible(r);
    return r;
}

EditResult EditModel::clearSelection() {
    EditResult r;
    if (readOnly_) {
        r.refused = true;
        return r;
    }
    if (eraseSelection()) markChanged(r);
    keepCursorVisible(r);
    return r;
}

std::string EditModel::selectedText() const {
    if (unreadable_) return {};
    EditSelection sel = selection();
    return std::string(text_.view().substr(sel.min, sel.max - sel.min));
}

// Example: "abcdefghij" with width 4 and first character 7 gives the cells "hij "; a cursor at 10
// is column 3, and a selection from 2 to 9 shows as columns 0 up to 2.
EditView EditModel::view() const {
    EditView v;
    v.cells.assign(width_, ' ');
    std::string_view text = text_.view();
    for (std::size_t col = 0; col < width_ && first_ + col < text.size(); ++col)
        v.cells[col] = unreadable_ ? '*' : text[first_ + col];
    if (cursor_ >= first_ && cursor_ - first_ < width_) v.cursorColumn = static_cast<int>(cursor_ - first_);
    EditSelection sel = selection();
    std::size_t begin = std::clamp(sel.min, first_, first_ + width_);
    std::size_t end = std::clamp(sel.max, first_, first_ + width_);
    v.selectionBegin = static_cast<int>(begin - first_);
    v.selectionEnd = static_cast<int>(end - first_);
    return v;
}

// Does not clamp; callers pass a position within the text as it is after their edit.
void EditModel::moveCursor(std::size_t pos) {
    cursor_ = pos;
    collapseSelection();
}

bool EditModel::eraseSelection() {
    if (!hasSelection()) return false;
    EditSelection sel = selection();
    text_.erase(sel.min, sel.max - sel.min);
    moveCursor(sel.min);
    return true;
}

// Sets two flags: one for this call's result, one that lasts until queryChanged reads it.
void EditModel::markChanged(EditResult& r) {
    r.changed = true;
    changedSinceQuery_ = true;
}

// The cursor stays in the width; a cursor at the end needs a cell of its own.
// Blank cells at the right are given to text that scrolled out at the left.
void EditModel::keepCursorVisible(EditResult& r) {
    std::size_t first = first_;
    if (cursor_ < first) first = cursor_;
    if (cursor_ >= first + width_) first = cursor_ - width_ + 1;
    // The furthest scroll that leaves no needless blanks: 10 characters in width 4 give 7, three
    // characters and one cell for the cursor. The comparison keeps the unsigned subtraction from
    // wrapping when the text is short. Lowering first to this value cannot hide the cursor, which
    // is at most at the end of the text.
    std::size_t fullFirst = text_.size() + 1 > width_ ? text_.size() + 1 - width_ : 0;
    first = std::min(first, fullFirst);
    if (first != first_) r.scrolled = true;
    first_ = first;
}

}  // namespace kv::pm
