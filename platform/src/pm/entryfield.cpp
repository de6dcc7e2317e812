// The entry field (WC_ENTRYFIELD): one line of text over the editing model
// of editmodel.h. It edits with the cursor keys, Home, End, Backspace,
// Delete and Insert; every other key goes on to its owner (Tab, Enter,
// Escape belong to the dialog). Its owner hears EN_SETFOCUS and
// EN_KILLFOCUS, EN_CHANGE, EN_OVERFLOW, EN_SCROLL and EN_INSERTMODETOGGLE.
// An unreadable field (ES_UNREADABLE) shows one '*' per character; its text
// is wiped wherever it was held once it is replaced or the field goes.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/editmodel.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// One model per live field, put in at WM_CREATE and taken out at WM_DESTROY. Reached only with
// S().mutex held.
std::map<HWND, std::unique_ptr<EditModel>>& Models() {
    static auto* m = new std::map<HWND, std::unique_ptr<EditModel>>;
    return *m;
}

// The lock covers only the lookup; the pointer is good until WM_DESTROY removes the model. Null
// before WM_CREATE and after WM_DESTROY.
EditModel* ModelOf(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    auto it = Models().find(hwnd);
    return it == Models().end() ? nullptr : it->second.get();
}

// The text of the last cut or copy, for a paste (the process's clipboard).
std::string& Clipboard() {
    // Guarded by S().mutex at each use. Text of an unreadable field does not get here, as
    // selectedText gives an empty string for it.
    static auto* s = new std::string;
    return *s;
}

void PlaceCursor(HWND hwnd) {
    EditModel* m = ModelOf(hwnd);
    // Only the field with the focus may touch the cursor, otherwise an edit made by the program in
    // another field would take it away.
    if (!m || WinQueryFocus(HWND_DESKTOP) != hwnd) return;
    EditView v = m->view();
    // The cursor was scrolled out of sight with EM_SETFIRSTCHAR, so it is hidden and not drawn at
    // a wrong column.
    if (v.cursorColumn < 0) {
        WinShowCursor(hwnd, FALSE);
        return;
    }
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    // Rows count from the bottom; a field 3 high puts its text, and so the cursor, on row 1. Paint
    // uses the same formula.
    WinCreateCursor(hwnd, v.cursorColumn, (r.yTop - 1) / 2, 0, 0, CURSOR_SETPOS, nullptr);
    WinShowCursor(hwnd, TRUE);
}

// Tells the owner what an edit did and shows it.
void Report(HWND hwnd, const EditResult& r) {
    // Notifications go out before the repaint, so what the owner changes in reply is drawn too.
    if (r.changed) NotifyOwner(hwnd, EN_CHANGE);
    if (r.overflow) NotifyOwner(hwnd, EN_OVERFLOW);
    if (r.scrolled) NotifyOwner(hwnd, EN_SCROLL);
    if (r.insertModeToggled) NotifyOwner(hwnd, EN_INSERTMODETOGGLE);
    // Done even when no flag is set: a moved cursor or selection has none of its own. PlaceCursor
    // then looks the model up again, since the owner's code has run in between.
    WinInvalidateRect(hwnd, nullptr, FALSE);
    PlaceCursor(hwnd);
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    EditModel* m = ModelOf(hwnd);
    unsigned char attr = palette::kEntry;
    if (m && m->readOnly()) attr = palette::kEntryReadOnly;
    // Comes last so that the disabled colour wins over the read-only one.
    if (style & WS_DISABLED) attr = palette::kDisabledText;
    // Clears the whole rectangle, including rows above and below the text when the field is higher
    // than one line.
    FillCells(hps, r, ' ', attr);
    if (m) {
        EditView v = m->view();
        LONG row = (r.yTop - 1) / 2;
        DrawCells(hps, 0, row, v.cells.data(), static_cast<LONG>(v.cells.size()), attr);
        // The selected cells are drawn a second time over the plain ones, and only with the focus;
        // without it the selection is kept but not shown.
        if (v.selectionEnd > v.selectionBegin && WinQueryFocus(HWND_DESKTOP) == hwnd)
            DrawCells(hps, v.selectionBegin, row, v.cells.data() + v.selectionBegin,
                      v.selectionEnd - v.selectionBegin, palette::kMenuHilite);
    }
    WinEndPaint(hps);
}

// True means the key was used up here; on false the caller hands the message to the default
// procedure. A read-only field also uses up typed characters, though the model refuses them.
bool Key(HWND hwnd, EditModel& m, USHORT fs, USHORT chr, USHORT vkey) {
    if (fs & KC_KEYUP) return false;
    if (fs & KC_VIRTUALKEY) {
        // Shift is not looked at, so Shift+Left moves like Left. With Alt or Ctrl these keys are
        // not editing keys and go on.
        if (auto k = EditKeyFromVirtualKey(vkey); k && !(fs & (KC_ALT | KC_CTRL))) {
            Report(hwnd, m.key(*k));
            return true;
        }
        // The space bar comes as a virtual key and a character at once, so it falls through to be
        // typed.
        if (vkey != VK_SPACE) return false;  // Tab, Enter, Escape, arrows up and down: the owner's
    }
    if (!(fs & KC_CHAR) || (fs & (KC_CTRL | KC_ALT)) || chr < 0x20) return false;
    EditResult r = m.typeChar(static_cast<char>(chr));
    Report(hwnd, r);
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    // Moves on once typing has filled the field: with limit 3, the third character does it. A
    // character refused for lack of room changes nothing and so does not move the focus.
    if ((style & ES_AUTOTAB) && r.changed && m.text().size() >= m.textLimit()) {
        HWND next = WinEnumDlgItem(WinQueryWindow(hwnd, QW_PARENT), hwnd, EDI_NEXTTABITEM);
        // When no other tab stop exists, the search can come back to this field.
        if (next && next != hwnd) WinSetFocus(HWND_DESKTOP, next);
    }
    return true;
}

MRESULT SetParams(HWND hwnd, EditModel& m, const WNDPARAMS* wp) {
    // Parameters without text are accepted and change nothing; only a null pointer answers FALSE.
    if (!wp || !(wp->fsStatus & WPM_TEXT)) return MRFROMLONG(wp != nullptr);
    const char* text = wp->pszText ? wp->pszText : "";
    std::size_t n = (wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(text);
    // A count may shorten the text but not reach past its terminating zero: "abc" with count 10
    // gives 3, with count 2 gives "ab". The text must be zero-terminated even when a count is
    // given.
    n = std::min(n, std::strlen(text));
    Report(hwnd, m.setText(std::string_view(text, n)));
    return MRFROMLONG(TRUE);
}

// Creation and destruction are handled before the lookup, since they put in and take out the model
// that the rest needs. A message that finds no model gets the default handling.
MRESULT EXPENTRY EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) {
        auto* cs = static_cast<const CREATESTRUCT*>(mp2);
        auto model = std::make_unique<EditModel>(cs ? cs->flStyle : 0, cs && cs->cx > 0 ? static_cast<std::size_t>(cs->cx) : 1);
        // The limit is set before the text, otherwise an initial text longer than the default 32
        // would be cut although the field allows more. A limit of 0 leaves the default. The
        // results are dropped, so the owner hears nothing during creation.
        if (auto* efd = static_cast<const ENTRYFDATA*>(mp1); efd && efd->cchEditLimit) model->setTextLimit(efd->cchEditLimit);
        if (cs && cs->pszText) model->setText(cs->pszText);
        std::lock_guard lock(S().mutex);
        Models()[hwnd] = std::move(model);
        return nullptr;
    }
    if (msg == WM_DESTROY) {
        std::unique_ptr<EditModel> gone;  // wiped after the lock
        {
            std::lock_guard lock(S().mutex);
            auto it = Models().find(hwnd);
            if (it != Models().end()) {
                gone = std::move(it->second);
                Models().erase(it);
            }
        }
        return nullptr;
    }
    EditModel* m = ModelOf(hwnd);
    if (!m) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_SIZE:
        // The result is not reported: a resize that scrolls the text sends no EN_SCROLL.
        m->setWidth(std::max<USHORT>(SHORT1FROMMP(mp2), 1));
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2)) {
            PlaceCursor(hwnd);
            NotifyOwner(hwnd, EN_SETFOCUS);
        } else {
            WinDestroyCursor(hwnd);
            NotifyOwner(hwnd, EN_KILLFOCUS);
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_CHAR:
        if (Key(hwnd, *m, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: {
        // The focus comes first, because Report places the cursor only in the focused field.
        WinSetFocus(HWND_DESKTOP, hwnd);
        // The column is signed: 0xFFFF is -1 and counts as 0. The scroll offset is added to it, so
        // column 2 with first character 7 means position 9, clamped to the text on the next line.
        auto at = m->firstChar() + static_cast<std::size_t>(std::max<SHORT>(0, static_cast<SHORT>(SHORT1FROMMP(mp1))));
        at = std::min(at, m->text().size());
        Report(hwnd, msg == WM_BUTTON1DBLCLK ? m->selectAll() : m->setSelection(at, at));
        return MRFROMLONG(TRUE);
    }
    case WM_SETWINDOWPARAMS: return SetParams(hwnd, *m, static_cast<const WNDPARAMS*>(mp1));
    // Answers with the real text, also for an unreadable field; only the display hides it.
    case WM_QUERYWINDOWPARAMS: return AnswerTextQuery(static_cast<WNDPARAMS*>(mp1), m->text());
    case EM_SETTEXTLIMIT: Report(hwnd, m->setTextLimit(SHORT1FROMMP(mp1))); return MRFROMLONG(TRUE);
    case EM_QUERYCHANGED: return MRFROMLONG(m->queryChanged() ? TRUE : FALSE);
    case EM_QUERYSEL: {
        EditSelection s = m->selection();
        return MRFROM2SHORT(s.min, s.max);
    }
    // The model clamps both ends, so 0 and 0xFFFF select everything.
    case EM_SETSEL: Report(hwnd, m->setSelection(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1))); return MRFROMLONG(TRUE);
    case EM_SETREADONLY: {
        bool old = m->readOnly();
        m->setReadOnly(SHORT1FROMMP(mp1) != 0);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case EM_QUERYREADONLY: return MRFROMLONG(m->readOnly() ? TRUE : FALSE);
    case EM_SETINSERTMODE: {
        bool old = m->insertMode();
        // EN_INSERTMODETOGGLE goes out only if the mode really changes; the answer is the mode
        // before the call.
        Report(hwnd, m->setInsertMode(SHORT1FROMMP(mp1) != 0));
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case EM_QUERYFIRSTCHAR: return MRFROMSHORT(m->firstChar());
    case EM_SETFIRSTCHAR: Report(hwnd, m->setFirstChar(SHORT1FROMMP(mp1))); return MRFROMLONG(TRUE);
    case EM_COPY:
    case EM_CUT: {
        // Copied before the cut removes it. A cut in a read-only field therefore still fills the
        // clipboard while the text stays, and an empty selection replaces the clipboard with
        // nothing.
        std::string copied = m->selectedText();
        {
            std::lock_guard lock(S().mutex);
            Clipboard() = copied;
        }
        if (msg == EM_CUT) Report(hwnd, m->clearSelection());
        return MRFROMLONG(TRUE);
    }
    case EM_CLEAR: Report(hwnd, m->clearSelection()); return MRFROMLONG(TRUE);
    case EM_PASTE: {
        std::string text;
        {
            std::lock_guard lock(S().mutex);
            // Taken as a copy, so the lock is free again when Report runs the owner's code.
            text = Clipboard();
        }
        Report(hwnd, m->insertText(text));
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_ENTRYFIELD);
    case WM_ENABLE: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// The static object's constructor adds the class to the list during start-up. "#6" is the class
// name that windows of this kind carry, and the test driver looks for it when it asks for the
// read-only state.
struct Registration {
    Registration() { ExtraControls().push_back({"#6", EntryFieldProc}); }
} registration;

}  // namespace
}  // namespace kv::pm
