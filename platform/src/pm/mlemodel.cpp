/*
 * Holds the text as one string and derives the rest: the line table is built on demand, and
 * cursor, anchor and first visible cell are offsets into it. Block input passes through
 * DecodeImport and output through FormatRange, while typed characters go in as they are.
 * replaceRange makes the changes, drags cursor and anchor along, drops the line table and advances
 * the edit counter that importBytes compares before it joins two blocks. Scrolling is worked out
 * from the cursor, so keepCursorVisible must come after the cursor's last move. The read-only flag
 * stops editKey and typeChar, not the calls that set, import, insert or delete text.
 */
#include "pm/mlemodel.h"

#include <algorithm>
#include <limits>

namespace kv::pm {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The cast matters where char is signed: without it the CP850 bytes from 0x80 up would be negative
// and count as control bytes.
bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

// What a cell shows for a byte of the text.
char CellOf(char c) { return c == '\t' || c == '\0' ? ' ' : c; }

// pending bytes are neither in text nor in consumed, so importBytes has to add them itself.
struct Decoded {
    std::string text;         // LF line ends
    std::size_t consumed = 0; // input bytes read into text
    std::size_t pending = 0;  // trailing CRs after them that the next block may end a line with
};

// The tail of a block that can still become a line end with more bytes.
bool IsLineEndPrefix(std::string_view rest, bool winFormat) {
    // A lone CR may still become CR LF. CR CR stays open only in MLFIE_WINFMT, where an LF would
    // make it a soft break; in MLFIE_CFTEXT the first of the two is already a plain character.
    return rest == "\r" || (winFormat && rest == "\r\r");
}

// Import bytes in a format into the text's own form, at most maxChars
// characters. final: no more bytes follow, so a trailing CR is a character.
Decoded DecodeImport(std::string_view in, ULONG format, std::size_t maxChars, bool final) {
    Decoded d;
    if (format == MLFIE_NOTRANS) {
        // One byte is one character here, so the limit is a plain cut and nothing stays pending.
        d.consumed = std::min(in.size(), maxChars);
        d.text.assign(in.substr(0, d.consumed));
        return d;
    }
    const bool win = format == MLFIE_WINFMT;
    std::size_t i = 0;
    while (i < in.size()) {
        std::string_view rest = in.substr(i);
        if (rest[0] == kCR) {
            // Tested ahead of the limit, so a soft break is consumed even when the text is full
            // and does not count as overflow by itself.
            if (win && rest.substr(0, 3) == "\r\r\n") {  // a soft line break: no line end
                i += 3;
                continue;
            }
            // For "ab\r" this leaves text "ab", consumed 2 and pending 1.
            if (!final && IsLineEndPrefix(rest, win)) {
                d.pending = rest.size();
                break;
            }
        }
        if (d.text.size() >= maxChars) break;
        // A CR LF costs two input bytes but one character of the limit: "a\r\nb" with maxChars 2
        // gives "a\n" and consumed 3, with the b left over.
        if (rest.substr(0, 2) == "\r\n") {
            d.text += kLF;
            i += 2;
        } else {
            d.text += rest[0];
            i += 1;
        }
    }
    d.consumed = i;
    return d;
}

// Characters [begin, end) of the text as export bytes, as many as fit in
// maxBytes without splitting a line end. taken: the characters given.
std::string FormatRange(std::string_view text, std::size_t begin, std::size_t end, ULONG format,
                        std::size_t maxBytes, std::size_t& taken) {
    std::string out;
    const bool crlf = format != MLFIE_NOTRANS;
    std::size_t pos = begin;
    for (; pos < end; ++pos) {
        bool lineEnd = text[pos] == kLF && crlf;
        std::size_t need = lineEnd ? 2 : 1;
        // "abc\nd" into 4 bytes stops after "abc" with taken 3, because the CR LF would need a
        // fifth byte. taken counts characters, which can be fewer than the bytes in out.
        if (out.size() + need > maxBytes) break;
        if (lineEnd) out += kCR;
        out += text[pos];
    }
    taken = pos - begin;
    return out;
}

std::size_t Unlimited() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace

// Ctrl matters for Home and End alone; the other keys map the same with or without it. A code
// without a model key gives nullopt, which leaves the key to the caller.
std::optional<MleKey> MleKeyFromVirtualKey(USHORT vk, bool ctrl) {
    switch (vk) {
        case VK_LEFT: return MleKey::Left;
        case VK_RIGHT: return MleKey::Right;
        case VK_UP: return MleKey::Up;
        case VK_DOWN: return MleKey::Down;
        case VK_HOME: return ctrl ? MleKey::CtrlHome : MleKey::Home;
        case VK_END: return ctrl ? MleKey::CtrlEnd : MleKey::End;
        case VK_PAGEUP: return MleKey::PageUp;
        case VK_PAGEDOWN: return MleKey::PageDown;
        case VK_NEWLINE:
        case VK_ENTER: return MleKey::Enter;
        case VK_BACKSPACE: return MleKey::Backspace;
        case VK_DELETE: return MleKey::Delete;
        case VK_INSERT: return MleKey::Insert;
        default: return std::nullopt;
    }
}

// A size of 0 is raised to 1 because keepCursorVisible needs at least one cell to put the cursor
// in.
MleModel::MleModel(ULONG style, std::size_t width, std::size_t height)
    : readOnly_((style & MLS_READONLY) != 0),
      width_(std::max<std::size_t>(width, 1)),
      height_(std::max<std::size_t>(height, 1)) {}

// ---- the text -----------------------------------------------------------------------------

std::string MleModel::formattedText(ULONG format) const {
    std::size_t taken = 0;
    return FormatRange(text_, 0, text_.size(), format, Unlimited(), taken);
}

MleResult MleModel::setText(std::string_view text) {
    MleResult r;
    // The whole limit applies here, not room(), since the old text goes away in the same step.
    std::size_t limit = limit_ < 0 ? Unlimited() : static_cast<std::size_t>(limit_);
    Decoded d = DecodeImport(text, MLFIE_CFTEXT, limit, true);
    r.overflow = d.consumed < text.size();
    r.changed = d.text != text_;
    replaceRange(0, text_.size(), d.text);
    moveCursor(0);
    // The flags must be read before the next line resets the view to the top left.
    r.hscrolled = firstColumn_ != 0;
    r.vscrolled = firstLine_ != 0;
    firstLine_ = firstColumn_ = 0;
    return r;
}

ULONG MleModel::setFormat(ULONG format) {
    ULONG previous = format_;
    // The stored text is not converted; the format takes effect when bytes are next imported,
    // exported or measured.
    format_ = format;
    return previous;
}

bool MleModel::setImportExport(void* buffer, ULONG size) {
    bool usable = buffer != nullptr && size > 0;
    // A refused buffer also drops the one set before, so import and exportText do nothing until a
    // usable one is set.
    transfer_ = usable ? static_cast<char*>(buffer) : nullptr;
    transferSize_ = usable ? size : 0;
    return usable;
}

MleResult MleModel::import(IPT& ipt, ULONG count) {
    if (transfer_ == nullptr) return {};
    return importBytes(ipt, std::string_view(transfer_, std::min<std::size_t>(count, transferSize_)));
}

MleResult MleModel::importBytes(IPT& ipt, std::string_view bytes) {
    MleResult r;
    // An ipt out of range or an empty block returns before anything is touched, so CRs carried
    // from the block before stay valid.
    if (ipt < -1 || ipt > static_cast<IPT>(text_.size()) || bytes.empty()) return r;
    std::size_t pos = ipt == -1 ? cursor_ : static_cast<std::size_t>(ipt);
    const bool cursorBehind = cursor_ > pos;

    // CRs that ended the block before are read again in front of these bytes.
    std::size_t carried = 0;
    // All three must hold: CRs were left over, no edit has happened since, and this block starts
    // right behind them. Example in MLFIE_CFTEXT: "ab\r" at 0 stores the CR and sets ipt to 3;
    // "\ncd" at 3 then takes the CR out again, decodes "\r\ncd" at 2 and leaves "ab\ncd" with ipt
    // 5.
    if (carryCount_ > 0 && carryStamp_ == edits_ && pos == carryEnd_) {
        carried = carryCount_;
        pos -= carried;
        replaceRange(pos, carried, {});
    }
    std::string input(carried, kCR);
    input.append(bytes);

    Decoded d = DecodeImport(input, format_, room(), false);
    // Pending CRs are stored as characters for now, as far as the limit allows. The decoded text
    // is never longer than room(), so the subtraction cannot wrap.
    std::size_t pendingKept = std::min(d.pending, room() - d.text.size());
    d.text.append(pendingKept, kCR);
    replaceRange(pos, 0, d.text);

    std::size_t taken = d.consumed + pendingKept;
    // The carried CRs were counted by the call that first read them, so they are taken off: in the
    // example above 4 bytes are decoded and 3 reported.
    r.count = static_cast<ULONG>(taken > carried ? taken - carried : 0);
    r.overflow = taken < input.size();
    // Taking carried CRs out is a change even if nothing replaces them: in MLFIE_WINFMT "\r\r"
    // followed by "\n" is a soft break and decodes to no text.
    r.changed = carried > 0 || !d.text.empty();
    carryEnd_ = pos + d.text.size();
    carryCount_ = pendingKept;
    // Must be read after replaceRange, which has just advanced edits_; an earlier value would
    // never match at the next block.
    carryStamp_ = edits_;
    ipt = static_cast<IPT>(carryEnd_);
    // An import at or behind the cursor leaves the view where it is.
    if (cursorBehind) keepCursorVisible(r);
    return r;
}

MleResult MleModel::exportText(IPT& ipt, ULONG& count) {
    MleResult r;
    if (transfer_ == nullptr || ipt < 0 || ipt > static_cast<IPT>(text_.size())) return r;
    std::size_t begin = static_cast<std::size_t>(ipt);
    // A count past the end is cut to what is left, so a caller can loop with a large count until
    // ipt reaches the end of the text.
    std::size_t end = begin + std::min<std::size_t>(count, text_.size() - begin);
    std::size_t taken = 0;
    std::string bytes = FormatRange(text_, begin, end, format_, transferSize_, taken);
    std::copy(bytes.begin(), bytes.end(), transfer_);
    ipt = static_cast<IPT>(begin + taken);
    count -= static_cast<ULONG>(taken);
    r.count = static_cast<ULONG>(bytes.size());
    return r;
}

MleResult MleModel::insert(std::string_view text) {
    MleResult r;
    // The selection goes first so that the space it frees counts in room().
    if (eraseSelection()) r.changed = true;
    Decoded d = DecodeImport(text, MLFIE_CFTEXT, room(), true);
    // These are input bytes, not characters: "a\r\nb" counts 4 while the text grows by 3.
    r.count = static_cast<ULONG>(d.consumed);
    r.overflow = d.consumed < text.size();
    if (!d.text.empty()) {
        // replaceRange leaves a cursor at the insertion point in front of the new text, so the
        // next line has to move it behind.
        replaceRange(cursor_, 0, d.text);
        moveCursor(cursor_ + d.text.size());
        r.changed = true;
    }
    keepCursorVisible(r);
    return r;
}

MleResult MleModel::deleteRange(IPT begin, ULONG count) {
    MleResult r;
    if (begin < 0 || begin > static_cast<IPT>(text_.size())) return r;
    std::size_t pos = static_cast<std::size_t>(begin);
    // A count past the end is cut; n can be 0, and then replaceRange does nothing.
    std::size_t n = std::min<std::size_t>(count, text_.size() - pos);
    replaceRange(pos, n, {});
    r.count = static_cast<ULONG>(n);
    r.changed = n > 0;
    keepCursorVisible(r);
    return r;
}

ULONG MleModel::textLength() const { return formatTextLength(0, static_cast<ULONG>(text_.size())); }

ULONG MleModel::formatTextLength(IPT begin, ULONG count) const {
    if (begin < 0 || begin > static_cast<IPT>(text_.size())) return 0;
    auto first = text_.begin() + begin;
    auto last = first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, text_.size() - begin));
    std::size_t length = static_cast<std::size_t>(last - first);
    // Each LF in the range adds the CR it gets on export: "a\nb" measures 4, or 3 in
    // MLFIE_NOTRANS.
    if (format_ != MLFIE_NOTRANS) length += static_cast<std::size_t>(std::count(first, last, kLF));
    return static_cast<ULONG>(length);
}

// ---- lines --------------------------------------------------------------------------------

const std::vector<std::size_t>& MleModel::lineStarts() const {
    // Rebuilt on first use after a change. Empty text gives {0}, one line, and "a\nb\n" gives {0,
    // 2, 4}, the last line being empty. The returned reference shows the new text only after
    // another call, so do not hold it across replaceRange.
    if (!linesValid_) {
        lineStarts_.assign(1, 0);
        for (std::size_t i = 0; i < text_.size(); ++i)
            if (text_[i] == kLF) lineStarts_.push_back(i + 1);
        linesValid_ = true;
    }
    return lineStarts_;
}

std::size_t MleModel::lineOf(std::size_t pos) const {
    const auto& starts = lineStarts();
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

std::size_t MleModel::lineEnd(std::size_t line) const {
    const auto& starts = lineStarts();
    // The next line's start minus one is the LF that ends this line; the last line has none and
    // ends with the text.
    return line + 1 < starts.size() ? starts[line + 1] - 1 : text_.size();
}

MleModel::Point MleModel::pointOf(std::size_t pos) const {
    std::size_t line = lineOf(pos);
    return {line, pos - lineStarts()[line]};
}

LONG MleModel::lineCount() const { return static_cast<LONG>(lineStarts().size()); }

IPT MleModel::charFromLine(LONG line) const {
    if (line == -1) line = static_cast<LONG>(lineOf(cursor_));
    if (line < 0 || line >= lineCount()) return -1;
    return static_cast<IPT>(lineStarts()[static_cast<std::size_t>(line)]);
}

LONG MleModel::lineFromChar(IPT ipt) const {
    if (ipt == -1) ipt = static_cast<IPT>(cursor_);
    if (ipt < 0 || ipt > static_cast<IPT>(text_.size())) return -1;
    return static_cast<LONG>(lineOf(static_cast<std::size_t>(ipt)));
}

LONG MleModel::lineLength(IPT ipt) const {
    LONG line = lineFromChar(ipt);
    if (line < 0) return -1;
    std::size_t l = static_cast<std::size_t>(line);
    return static_cast<LONG>(lineEnd(l) - lineStarts()[l]);
}

// ---- state --------------------------------------------------------------------------------

bool MleModel::setTextLimit(LONG limit) {
    // Refusing a limit below the present length keeps the text within the limit, which room()
    // depends on.
    if (limit >= 0 && text_.size() > static_cast<std::size_t>(limit)) return false;
    limit_ = limit < 0 ? -1 : limit;
    return true;
}

bool MleModel::setChanged(bool changed) {
    bool previous = changed_;
    changed_ = changed;
    return previous;
}

MleResult MleModel::setInsertMode(bool insert) {
    insertMode_ = insert;
    return {};
}

std::size_t MleModel::room() const {
    if (limit_ < 0) return Unlimited();
    // Cannot wrap, because setTextLimit and the inserting methods keep the text within the limit.
    return static_cast<std::size_t>(limit_) - text_.size();
}

// ---- cursor and selection -----------------------------------------------------------------

MleSelection MleModel::selection() const { return {static_cast<IPT>(anchor_), static_cast<IPT>(cursor_)}; }

MleResult MleModel::setSelection(IPT anchor, IPT cursor) {
    MleResult r;
    auto clamp = [&](IPT p) { return static_cast<std::size_t>(std::clamp<IPT>(p, 0, static_cast<IPT>(text_.size()))); };
    // moveCursor sets the anchor too, so the anchor has to be assigned after it.
    moveCursor(clamp(cursor));
    anchor_ = clamp(anchor);
    keepCursorVisible(r);
    return r;
}

std::string MleModel::selectedText() const {
    MleSelection sel = selection();
    std::size_t taken = 0;
    return FormatRange(text_, static_cast<std::size_t>(sel.min()), static_cast<std::size_t>(sel.max()), format_,
                       Unlimited(), taken);
}

bool MleModel::eraseSelection() {
    if (anchor_ == cursor_) return false;
    std::size_t begin = std::min(anchor_, cursor_);
    replaceRange(begin, std::max(anchor_, cursor_) - begin, {});
    moveCursor(begin);
    return true;
}

void MleModel::moveCursor(std::size_t pos, bool keepGoalColumn) {
    // Collapses the selection. Vertical moves pass keepGoalColumn; any other move forgets the
    // column they aim for.
    cursor_ = anchor_ = pos;
    if (!keepGoalColumn) goalColumn_.reset();
}

// Every change of the text goes through here: points behind the range move
// with the text, points inside it go to its start.
void MleModel::replaceRange(std::size_t pos, std::size_t count, std::string_view with) {
    if (count == 0 && with.empty()) return;
    text_.replace(pos, count, with);
    // Replacing 2 characters at 2 with 3 new ones moves a point at 5 to 6 and points at 3 and 4 to
    // 2. A point exactly at the end of a replaced range also goes to its start, and one at pos
    // stays, so an insertion at the cursor leaves it in front.
    auto follow = [&](std::size_t& p) {
        if (p > pos + count)
            p = p - count + with.size();
        else if (p > pos)
            p = pos;
    };
    follow(cursor_);
    follow(anchor_);
    linesValid_ = false;
    changed_ = true;
    ++edits_;
}

// ---- the view -----------------------------------------------------------------------------

MleResult MleModel::setViewSize(std::size_t width, std::size_t height) {
    MleResult r;
    width_ = std::max<std::size_t>(width, 1);
    height_ = std::max<std::size_t>(height, 1);
    keepCursorVisible(r);
    return r;
}

IPT MleModel::firstChar() const {
    std::size_t start = lineStarts()[firstLine_];
    // firstColumn_ follows the cursor's line, so the first visible line may be shorter than it;
    // the result then stops at that line's end.
    return static_cast<IPT>(std::min(start + firstColumn_, lineEnd(firstLine_)));
}

MleResult MleModel::setFirstChar(IPT ipt) {
    MleResult r;
    if (ipt < 0 || ipt > static_cast<IPT>(text_.size())) return r;
    Point p = pointOf(static_cast<std::size_t>(ipt));
    r.vscrolled = p.line != firstLine_;
    r.hscrolled = p.column != firstColumn_;
    // keepCursorVisible is not called here, or it would undo the scroll; the next call that runs
    // it brings the cursor back into view.
    firstLine_ = p.line;
    firstColumn_ = p.column;
    return r;
}

// The cursor stays inside width x height (a cursor at a line's end needs a
// cell of its own); blank lines at the bottom and blank columns at the right
// of the cursor's line are given to text that scrolled out.
void MleModel::keepCursorVisible(MleResult& r) {
    Point p = pointOf(cursor_);
    std::size_t line = firstLine_;
    if (p.line < line) line = p.line;
    if (p.line >= line + height_) line = p.line - height_ + 1;
    std::size_t lines = lineStarts().size();
    line = std::min(line, lines > height_ ? lines - height_ : 0);

    std::size_t column = firstColumn_;
    if (p.column < column) column = p.column;
    if (p.column >= column + width_) column = p.column - width_ + 1;
    std::size_t length = lineEnd(p.line) - lineStarts()[p.line];
    // A line of 12 characters in width 10 allows column 3 at most, which puts the cell behind its
    // last character at the right edge.
    column = std::min(column, length + 1 > width_ ? length + 1 - width_ : 0);

    // The flags are only set, never cleared, so what a caller noted before stays.
    if (line != firstLine_) r.vscrolled = true;
    if (column != firstColumn_) r.hscrolled = true;
    firstLine_ = line;
    firstColumn_ = column;
}

MleView MleModel::view() const {
    MleView v;
    const auto& starts = lineStarts();
    std::size_t selBegin = std::min(anchor_, cursor_);
    std::size_t selEnd = std::max(anchor_, cursor_);
    for (std::size_t row = 0; row < height_; ++row) {
        std::string cells(width_, ' ');
        std::pair<int, int> selected{0, 0};
        std::size_t line = firstLine_ + row;
        if (line < starts.size()) {
            // begin lies past end when the line is shorter than firstColumn_; the loop then does
            // not run and the row stays blank.
            std::size_t begin = starts[line] + firstColumn_;
            std::size_t end = std::min(lineEnd(line), starts[line] + firstColumn_ + width_);
            for (std::size_t pos = begin; pos < end; ++pos) cells[pos - begin] = CellOf(text_[pos]);
            std::size_t viewEnd = starts[line] + firstColumn_ + width_;
            std::size_t a = std::clamp(selBegin, begin, viewEnd);
            // Cutting at the line's end leaves the LF unmarked, so an empty line inside a
            // selection shows none. For "hello" from column 2 with 1 to 4 selected, the marked
            // cells are [0, 2).
            std::size_t b = std::clamp(std::min(selEnd, lineEnd(line)), begin, viewEnd);
            if (a < b) selected = {static_cast<int>(a - begin), static_cast<int>(b - begin)};
        }
        v.rows.push_back(std::move(cells));
        v.selected.push_back(selected);
    }
    Point p = pointOf(cursor_);
    // Each comparison comes before its subtraction because the unsigned difference would wrap for
    // a cursor above or left of the view.
    if (p.line >= firstLine_ && p.line - firstLine_ < height_ && p.column >= firstColumn_ &&
        p.column - firstColumn_ < width_) {
        v.cursorRow = static_cast<int>(p.line - firstLine_);
        v.cursorColumn = static_cast<int>(p.column - firstColumn_);
    }
    return v;
}

// ---- keys ---------------------------------------------------------------------------------

MleResult MleModel::key(MleKey k) {
    switch (k) {
        case MleKey::Enter:
        case MleKey::Backspace:
        case MleKey::Delete: return editKey(k);
        // Toggling the insert mode and moving the cursor also work in a read-only field.
        case MleKey::Insert: return setInsertMode(!insertMode_);
        default: return moveKey(k);
    }
}

std::size_t MleModel::verticalTarget(long lines) {
    Point p = pointOf(cursor_);
    // The column of the first vertical move is kept: from column 8, Down onto a line of 3
    // characters lands at 3, and Down again onto a longer line returns to 8.
    std::size_t goal = goalColumn_.value_or(p.column);
    goalColumn_ = goal;
    long last = static_cast<long>(lineStarts().size()) - 1;
    auto line = static_cast<std::size_t>(std::clamp(static_cast<long>(p.line) + lines, 0L, last));
    std::size_t start = lineStarts()[line];
    return start + std::min(goal, lineEnd(line) - start);
}

MleResult MleModel::moveKey(MleKey k) {
    MleResult r;
    const std::size_t oldLine = firstLine_;
    const std::size_t oldColumn = firstColumn_;
    const long page = static_cast<long>(height_);
    const std::size_t line = lineOf(cursor_);
    switch (k) {
        case MleKey::Left: moveCursor(cursor_ > 0 ? cursor_ - 1 : 0); break;
        case MleKey::Right: moveCursor(std::min(cursor_ + 1, text_.size())); break;
        case MleKey::Home: moveCursor(lineStarts()[line]); break;
        case MleKey::End: moveCursor(lineEnd(line)); break;
        case MleKey::CtrlHome: moveCursor(0); break;
        case MleKey::CtrlEnd: moveCursor(text_.size()); break;
        case MleKey::Up: moveCursor(verticalTarget(-1), true); break;
        case MleKey::Down: moveCursor(verticalTarget(1), true); break;
        case MleKey::PageUp:
            // Taking at most firstLine_ off keeps the unsigned value from wrapping near the top.
            firstLine_ -= std::min(firstLine_, height_);
            moveCursor(verticalTarget(-page), true);
            break;
        case MleKey::PageDown:
            firstLine_ += height_;  // brought back below if that is past the end
            moveCursor(verticalTarget(page), true);
            break;
        default: break;
    }
    keepCursorVisible(r);
    // Compared with the values from before the key, since the paging above already moved
    // firstLine_. In a text shorter than the window PageDown moves the view and keepCursorVisible
    // moves it back, which must not count as scrolling.
    r.vscrolled = firstLine_ != oldLine;
    r.hscrolled = firstColumn_ != oldColumn;
    return r;
}

MleResult MleModel::editKey(MleKey k) {
    MleResult r;
    if (readOnly_) {
        r.refused = true;
        return r;
    }
    if (k == MleKey::Enter) return insertTyped(std::string_view(&kLF, 1));
    // With a selection both keys delete just that, and no neighbouring character.
    if (eraseSelection()) {
        r.changed = true;
    } else if (k == MleKey::Backspace && cursor_ > 0) {
        // replaceRange pulls the cursor back by one, as it stood at the end of the removed range.
        // Removing an LF joins two lines.
        replaceRange(cursor_ - 1, 1, {});
        moveCursor(cursor_);
        r.changed = true;
    } else if (k == MleKey::Delete && cursor_ < text_.size()) {
        replaceRange(cursor_, 1, {});
        // The cursor has not moved; the call makes the next vertical move start from the present
        // column.
        moveCursor(cursor_);
        r.changed = true;
    }
    keepCursorVisible(r);
    return r;
}

MleResult MleModel::typeChar(char c) {
    MleResult r;
    if (readOnly_ || (IsControlByte(c) && c != '\t')) {
        r.refused = true;
        return r;
    }
    // Overwriting needs a character on the same line: at a line end the typed one is inserted, or
    // it would swallow the LF and join the lines. A selection is replaced by inserting. The length
    // stays the same when overwriting, so the limit is not asked.
    bool overwrite = !insertMode_ && anchor_ == cursor_ && cursor_ < text_.size() && text_[cursor_] != kLF;
    if (!overwrite) return insertTyped(std::string_view(&c, 1));
    replaceRange(cursor_, 1, std::string_view(&c, 1));
    moveCursor(cursor_ + 1);
    r.changed = true;
    keepCursorVisible(r);
    return r;
}

MleResult MleModel::insertTyped(std::string_view text) {
    MleResult r;
    // Erasing before the room check lets a character replace a selection in a full text.
    if (eraseSelection()) r.changed = true;
    // All or nothing, unlike insert, which takes as much as fits.
    if (room() < text.size()) {
        r.overflow = true;
    } else {
        replaceRange(cursor_, 0, text);
        moveCursor(cursor_ + text.size());
        r.changed = true;
    }
    keepCursorVisible(r);
    return r;
}

}  // namespace kv::pm
