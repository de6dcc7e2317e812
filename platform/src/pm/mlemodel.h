// The editing model of the multi-line entry field: lines of CP850 bytes (one
// byte, one cell), import and export in blocks through the buffer the
// application names, a text limit, read-only, the changed flag, a cursor
// with a selection, and the view of a width x height window that follows
// the cursor. No window code: the MLE's window procedure turns messages and
// keys into calls here and the results into notifications.
//
// Inside, a line ends with one LF, and insertion points (IPT) count it as one
// character whatever the format. The format set with MLM_FORMAT decides how
// line ends look in what is imported and exported:
//   MLFIE_NOTRANS  LF; every byte is kept, so what is imported comes back
//                  exactly on export.
//   MLFIE_CFTEXT   exported as CR LF; on import CR LF and a lone LF end a
//                  line, any other CR is a character. A file with CR LF line
//                  ends therefore comes back exactly.
//   MLFIE_WINFMT   as MLFIE_CFTEXT, and CR CR LF (a soft line break of word
//                  wrap) is dropped on import.
// A CR (or CR CR) that ends one import block is kept as characters, and the
// next import that continues at the point behind it reads them again with
// its own bytes: a CR LF split between two blocks is one line end.
//
// Left out: word wrap (MLS_WORDWRAP; long lines scroll horizontally), tab
// expansion (a tab is one blank cell), undo.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os2/pmwin.h"

namespace kv::pm {

enum class MleKey {
    Left, Right, Up, Down, Home, End, PageUp, PageDown, CtrlHome, CtrlEnd,
    Enter, Backspace, Delete, Insert,
};

// The model's key for a virtual-key code; ctrl: KC_CTRL was down.
std::optional<MleKey> MleKeyFromVirtualKey(USHORT vk, bool ctrl);

// What one call did, for the control to notify its owner.
struct MleResult {
    bool changed = false;    // the text changed: MLN_CHANGE
    bool overflow = false;   // text refused or cut by the text limit: MLN_OVERFLOW
    bool refused = false;    // an edit a read-only field does not take, or a control byte
    bool hscrolled = false;  // the first visible column moved: MLN_HSCROLL
    bool vscrolled = false;  // the first visible line moved: MLN_VSCROLL
    ULONG count = 0;         // import: bytes taken; export: bytes written; insert: bytes taken;
                             // delete: characters removed
};

struct MleSelection {
    IPT anchor = 0;
    IPT cursor = 0;
    IPT min() const { return anchor < cursor ? anchor : cursor; }
    IPT max() const { return anchor < cursor ? cursor : anchor; }
};

// What the field shows in its width x height.
struct MleView {
    std::vector<std::string> rows;  // height rows of exactly width cells, blanks after the text
    int cursorRow = -1;             // -1 when the cursor lies outside (after MLM_SETFIRSTCHAR)
    int cursorColumn = -1;
    std::vector<std::pair<int, int>> selected;  // per row, the selected columns [first, second)
};

class MleModel {
public:
    // style: the MLS_* bits; MLS_READONLY is taken. width, height: the
    // window in cells (at least one each is used).
    MleModel(ULONG style, std::size_t width, std::size_t height);

    // ---- the text ----
    std::string_view text() const { return text_; }  // LF line ends
    std::size_t charCount() const { return text_.size(); }  // in insertion points
    // The whole text in the current format (what an export of all gives),
    // or in another one (WinQueryWindowText gives MLFIE_CFTEXT).
    std::string formattedText() const { return formattedText(format_); }
    std::string formattedText(ULONG format) const;
    // WinSetWindowText: CR LF and LF end lines; cut at the limit.
    MleResult setText(std::string_view text);

    ULONG format() const { return format_; }
    ULONG setFormat(ULONG format);  // MLM_FORMAT: returns the previous format

    // MLM_SETIMPORTEXPORT: the application's buffer, kept (not copied) until
    // the next call; false for a null buffer or size 0.
    bool setImportExport(void* buffer, ULONG size);
    // MLM_IMPORT: count bytes of the buffer at ipt (-1: the cursor); ipt
    // moves behind the imported text. Works on a read-only field.
    MleResult import(IPT& ipt, ULONG count);
    // The same from bytes of the caller's.
    MleResult importBytes(IPT& ipt, std::string_view bytes);
    // MLM_EXPORT: from ipt at most count characters, as many as the buffer
    // holds in the current format (whole line ends only); ipt moves behind
    // them and count goes down by them. result.count: the bytes written.
    MleResult exportText(IPT& ipt, ULONG& count);

    // MLM_INSERT: replaces the selection with text (line ends as in setText);
    // the cursor goes behind it.
    MleResult insert(std::string_view text);
    // MLM_DELETE: count characters from begin.
    MleResult deleteRange(IPT begin, ULONG count);

    // MLM_QUERYTEXTLENGTH: the text's length in the current format, a line
    // end two bytes in MLFIE_CFTEXT and MLFIE_WINFMT, one in MLFIE_NOTRANS.
    ULONG textLength() const;
    // MLM_QUERYFORMATTEXTLENGTH: the same for count characters from begin.
    ULONG formatTextLength(IPT begin, ULONG count) const;

    // ---- lines ----
    LONG lineCount() const;  // the line after a last line end counts
    IPT charFromLine(LONG line) const;   // MLM_CHARFROMLINE; -1: the cursor's line; -1 beyond
    LONG lineFromChar(IPT ipt) const;    // MLM_LINEFROMCHAR; -1: the cursor; -1 beyond
    LONG lineLength(IPT ipt) const;      // MLM_QUERYLINELENGTH, without its line end; -1 beyond

    // ---- state ----
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    LONG textLimit() const { return limit_; }  // -1: no limit (the default)
    // MLM_SETTEXTLIMIT: false, and the limit unchanged, when the text is
    // already longer; a negative limit is none.
    bool setTextLimit(LONG limit);
    bool changed() const { return changed_; }  // MLM_QUERYCHANGED
    bool setChanged(bool changed);              // MLM_SETCHANGED: returns the previous flag
    bool insertMode() const { return insertMode_; }
    MleResult setInsertMode(bool insert);

    // ---- cursor and selection ----
    IPT cursor() const { return static_cast<IPT>(cursor_); }
    MleSelection selection() const;
    // MLM_SETSEL: both points clamped to the text.
    MleResult setSelection(IPT anchor, IPT cursor);
    // MLM_QUERYSELTEXT: the selected text in the current format.
    std::string selectedText() const;

    // ---- the view ----
    MleResult setViewSize(std::size_t width, std::size_t height);
    LONG firstLine() const { return static_cast<LONG>(firstLine_); }
    std::size_t firstColumn() const { return firstColumn_; }
    IPT firstChar() const;                 // MLM_QUERYFIRSTCHAR
    MleResult setFirstChar(IPT ipt);       // MLM_SETFIRSTCHAR: scrolls, the cursor stays

    // A key or a typed character of the user.
    MleResult key(MleKey k);
    MleResult typeChar(char c);

    MleView view() const;

private:
    struct Point {
        std::size_t line = 0;
        std::size_t column = 0;
    };

    const std::vector<std::size_t>& lineStarts() const;
    std::size_t lineOf(std::size_t pos) const;
    std::size_t lineEnd(std::size_t line) const;  // position of its line end, or the text's end
    Point pointOf(std::size_t pos) const;
    std::size_t room() const;

    void replaceRange(std::size_t pos, std::size_t count, std::string_view with);
    bool eraseSelection();
    void moveCursor(std::size_t pos, bool keepGoalColumn = false);
    void keepCursorVisible(MleResult& r);
    MleResult moveKey(MleKey k);
    MleResult editKey(MleKey k);
    MleResult insertTyped(std::string_view text);
    std::size_t verticalTarget(long lines);

    std::string text_;
    ULONG format_ = MLFIE_CFTEXT;  // the platform's default
    char* transfer_ = nullptr;     // the import/export buffer of the application
    std::size_t transferSize_ = 0;
    LONG limit_ = -1;
    bool readOnly_ = false;
    bool changed_ = false;
    bool insertMode_ = true;

    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
    std::optional<std::size_t> goalColumn_;  // kept while Up/Down/PageUp/PageDown go on

    std::size_t width_ = 1;
    std::size_t height_ = 1;
    std::size_t firstLine_ = 0;
    std::size_t firstColumn_ = 0;

    // CRs an import left at the end of its block, and where they end; valid
    // only while no other edit came between (edits_ unchanged).
    std::size_t carryEnd_ = 0;
    std::size_t carryCount_ = 0;
    unsigned long carryStamp_ = 0;
    unsigned long edits_ = 0;

    mutable std::vector<std::size_t> lineStarts_;
    mutable bool linesValid_ = false;
};

}  // namespace kv::pm
