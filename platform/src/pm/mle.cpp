// The multi-line entry field (WC_MLE) over the editing model of
// mlemodel.h. With MLS_VSCROLL its right column is a scroll bar, with
// MLS_HSCROLL its bottom row; a click in a bar pages. Tab goes to the
// owner (the dialog); Enter inserts a line end, and in a read-only field
// goes to the owner too, so that the default button is pressed.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/mlemodel.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

// Runs a text field as a window procedure around an editing model. A map holds one record per
// window, with the model, the size in cells and the creation style; MleProc adds it on WM_CREATE,
// removes it on WM_DESTROY and looks it up for the messages between. Keys, clicks and editing
// messages call the model, and its MleResult goes to Report, which notifies the owner, asks for a
// repaint and places the cursor. Paint then draws from the model's current view. The map is
// guarded by S().mutex, but the records are used outside the lock.
struct Mle {
    std::unique_ptr<MleModel> model;
    LONG cx = 1, cy = 1;
    ULONG style = 0;
};

std::map<HWND, Mle>& Mles() {
    static auto* m = new std::map<HWND, Mle>;
    return *m;
}

// The pointer is used after the lock is gone. That works because a map node keeps its address
// while other windows' entries come and go; it stays valid until WM_DESTROY erases this window's
// own entry.
Mle* Of(HWND hwnd) {
    std::lock_guard lock(S().mutex);
    auto it = Mles().find(hwnd);
    return it == Mles().end() ? nullptr : &it->second;
}

// The cells left for text once a bar has taken its column, but at least 1: a field 40 cells wide
// with MLS_VSCROLL has 39 text columns, and one a single cell wide still has 1.
LONG TextWidth(const Mle& m) { return std::max<LONG>(1, m.cx - ((m.style & MLS_VSCROLL) ? 1 : 0)); }
LONG TextHeight(const Mle& m) { return std::max<LONG>(1, m.cy - ((m.style & MLS_HSCROLL) ? 1 : 0)); }

void PlaceCursor(HWND hwnd, const Mle& m) {
    if (WinQueryFocus(HWND_DESKTOP) != hwnd) return;
    MleView v = m.model->view();
    // A negative row or column leaves no cell to show the cursor in, so it is hidden.
    if (v.cursorRow < 0 || v.cursorColumn < 0) {
        WinShowCursor(hwnd, FALSE);
        return;
    }
    // View rows count from the top and window rows from the bottom: with cy = 10, view row 0 is y
    // = 9.
    WinCreateCursor(hwnd, v.cursorColumn, m.cy - 1 - v.cursorRow, 0, 0, CURSOR_SETPOS, nullptr);
    WinShowCursor(hwnd, TRUE);
}

// Tells the owner first, one notification per flag, then repaints the whole field. The repaint
// does not depend on the flags, because a moved cursor or selection needs it as well.
void Report(HWND hwnd, Mle& m, const MleResult& r) {
    if (r.changed) NotifyOwner(hwnd, MLN_CHANGE);
    if (r.overflow) NotifyOwner(hwnd, MLN_OVERFLOW);
    if (r.vscrolled) NotifyOwner(hwnd, MLN_VSCROLL);
    if (r.hscrolled) NotifyOwner(hwnd, MLN_HSCROLL);
    WinInvalidateRect(hwnd, nullptr, FALSE);
    PlaceCursor(hwnd, m);
}

// A scroll bar of length cells for first..first+shown of total.
std::string Bar(LONG length, LONG first, LONG shown, LONG total) {
    std::string bar(static_cast<std::size_t>(std::max<LONG>(length, 0)), '\xB0');
    // When everything fits the bar is all track. As shown is at least 1 for the callers here, this
    // also keeps a total of 0 out of the divisions below.
    if (length <= 0 || total <= shown) return bar;
    LONG size = std::max<LONG>(1, length * shown / total);
    // The minimum keeps the thumb inside the bar after rounding. For length 10, first 39, shown 10
    // and total 40 the size is 100 / 40 = 2, and the start 390 / 40 = 9 is cut to 8, so cells 8
    // and 9 are filled.
    LONG at = std::min<LONG>(length - size, length * first / total);
    for (LONG i = at; i < at + size; ++i) bar[static_cast<std::size_t>(i)] = '\xDB';
    return bar;
}

// Goes through all the lines on each call, which means at every paint of a field with MLS_HSCROLL.
// lineLength takes a character position, not a line number, hence charFromLine.
LONG LongestLine(const MleModel& model) {
    LONG longest = 0;
    for (LONG line = 0; line < model.lineCount(); ++line)
        longest = std::max(longest, model.lineLength(model.charFromLine(line)));
    return longest;
}

void Paint(HWND hwnd, Mle& m) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    // Read afresh because WS_DISABLED can change during the window's life, while m.style keeps the
    // style given at creation.
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    unsigned char attr = m.model->readOnly() ? WindowAttr(hwnd, SYSCLR_WINDOWTEXT, SYSCLR_WINDOW) : palette::kEntry;
    if (style & WS_DISABLED) attr = palette::kDisabledText;
    FillCells(hps, r, ' ', attr);
    MleView v = m.model->view();
    bool focus = WinQueryFocus(HWND_DESKTOP) == hwnd;
    for (std::size_t row = 0; row < v.rows.size(); ++row) {
        LONG y = m.cy - 1 - static_cast<LONG>(row);
        DrawCells(hps, 0, y, v.rows[row].data(), static_cast<LONG>(v.rows[row].size()), attr);
        // The pair is a half-open column range, and equal ends mean that nothing in the row is
        // selected. The highlight depends on the focus, which is why WM_SETFOCUS repaints the
        // field.
        if (focus && row < v.selected.size() && v.selected[row].second > v.selected[row].first)
            DrawCells(hps, v.selected[row].first, y, v.rows[row].data() + v.selected[row].first,
                      v.selected[row].second - v.selected[row].first, palette::kMenuHilite);
    }
    if (m.style & MLS_VSCROLL) {
        // The bar is TextHeight cells long and drawn from the top down, so with both bars the
        // bottom right corner stays blank.
        std::string bar = Bar(TextHeight(m), m.model->firstLine(), TextHeight(m), m.model->lineCount());
        for (LONG i = 0; i < static_cast<LONG>(bar.size()); ++i)
            DrawCells(hps, m.cx - 1, m.cy - 1 - i, &bar[static_cast<std::size_t>(i)], 1, palette::kMenu);
    }
    if (m.style & MLS_HSCROLL) {
        std::string bar = Bar(TextWidth(m), static_cast<LONG>(m.model->firstColumn()), TextWidth(m), LongestLine(*m.model));
        DrawCells(hps, 0, 0, bar.data(), static_cast<LONG>(bar.size()), palette::kMenu);
    }
    WinEndPaint(hps);
}

// Returns false for a key the field does not take, and MleProc then passes the message to
// WinDefWindowProc. Virtual keys are tried first, as editing commands; what remains must be a
// plain character of 0x20 or above without Ctrl or Alt.
bool Key(HWND hwnd, Mle& m, USHORT fs, USHORT chr, USHORT vkey) {
    if (fs & KC_KEYUP) return false;
    if (fs & KC_VIRTUALKEY) {
        if (vkey == VK_TAB || vkey == VK_BACKTAB || vkey == VK_ESC) return false;
        if ((vkey == VK_NEWLINE || vkey == VK_ENTER) && m.model->readOnly()) return false;
        if (auto k = MleKeyFromVirtualKey(vkey, (fs & KC_CTRL) != 0); k && !(fs & KC_ALT)) {
            Report(hwnd, m, m.model->key(*k));
            return true;
        }
        // Space can come as a virtual key that also carries a character, so it alone goes on to be
        // typed.
        if (vkey != VK_SPACE) return false;
    }
    if (!(fs & KC_CHAR) || (fs & (KC_CTRL | KC_ALT)) || chr < 0x20) return false;
    Report(hwnd, m, m.model->typeChar(static_cast<char>(chr)));
    return true;
}

void Click(HWND hwnd, Mle& m, LONG x, LONG y) {
    // The focus comes first, since PlaceCursor, reached through Report, does nothing in a window
    // without it.
    WinSetFocus(HWND_DESKTOP, hwnd);
    LONG row = m.cy - 1 - y;
    if ((m.style & MLS_VSCROLL) && x == m.cx - 1) {  // the scroll bar pages
        // With a text height of 10, rows 0 to 4 page up and the rows from 5 on page down.
        Report(hwnd, m, m.model->key(row < TextHeight(m) / 2 ? MleKey::PageUp : MleKey::PageDown));
        return;
    }
    if ((m.style & MLS_HSCROLL) && y == 0) return;
    LONG line = m.model->firstLine() + row;
    // A click below the text lands on the last line, and one beyond a line's end lands on that
    // end: column 30 of a 12-character line gives start + 12.
    IPT start = m.model->charFromLine(std::min(line, m.model->lineCount() - 1));
    if (start < 0) return;
    LONG column = static_cast<LONG>(m.model->firstColumn()) + x;
    IPT at = start + std::min<LONG>(column, m.model->lineLength(start));
    Report(hwnd, m, m.model->setSelection(at, at));
}

MRESULT EXPENTRY MleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) {
        auto* cs = static_cast<const CREATESTRUCT*>(mp2);
        Mle m;
        m.style = cs ? cs->flStyle : 0;
        m.cx = cs && cs->cx > 0 ? cs->cx : 1;
        m.cy = cs && cs->cy > 0 ? cs->cy : 1;
        m.model = std::make_unique<MleModel>(m.style, static_cast<std::size_t>(TextWidth(m)),
                                             static_cast<std::size_t>(TextHeight(m)));
        // Set on the model directly and not through Report, so the owner gets no MLN_CHANGE for
        // the initial text.
        if (cs && cs->pszText && *cs->pszText) m.model->setText(cs->pszText);
        std::lock_guard lock(S().mutex);
        Mles()[hwnd] = std::move(m);
        return nullptr;
    }
    if (msg == WM_DESTROY) {
        // Declared before the lock and therefore destroyed after it, so the model is freed once
        // the mutex has been released.
        std::unique_ptr<MleModel> gone;
        std::lock_guard lock(S().mutex);
        auto it = Mles().find(hwnd);
        if (it != Mles().end()) {
            gone = std::move(it->second.model);
            Mles().erase(it);
        }
        return nullptr;
    }
    Mle* m = Of(hwnd);
    // A message that arrives before WM_CREATE or after WM_DESTROY finds no record and gets the
    // default handling.
    if (!m || !m->model) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    MleModel& model = *m->model;
    switch (msg) {
    case WM_PAINT: Paint(hwnd, *m); return nullptr;
    case WM_SIZE:
        m->cx = std::max<LONG>(1, SHORT1FROMMP(mp2));
        m->cy = std::max<LONG>(1, SHORT2FROMMP(mp2));
        // Needs the new cx and cy already stored, because TextWidth and TextHeight are computed
        // from them.
        model.setViewSize(static_cast<std::size_t>(TextWidth(*m)), static_cast<std::size_t>(TextHeight(*m)));
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_SETFOCUS:
        if (LONGFROMMP(mp2)) {
            PlaceCursor(hwnd, *m);
            NotifyOwner(hwnd, MLN_SETFOCUS);
        } else {
            WinDestroyCursor(hwnd);
            NotifyOwner(hwnd, MLN_KILLFOCUS);
        }
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return nullptr;
    case WM_CHAR:
        if (Key(hwnd, *m, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2))) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
        Click(hwnd, *m, static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case WM_SETWINDOWPARAMS: {
        auto* wp = static_cast<const WNDPARAMS*>(mp1);
        // A null text pointer with WPM_TEXT empties the field.
        if (wp && (wp->fsStatus & WPM_TEXT)) Report(hwnd, *m, model.setText(wp->pszText ? wp->pszText : ""));
        return MRFROMLONG(wp != nullptr);
    }
    case WM_QUERYWINDOWPARAMS:
        return AnswerTextQuery(static_cast<WNDPARAMS*>(mp1), model.formattedText(MLFIE_CFTEXT));
    case MLM_SETTEXTLIMIT: return MRFROMLONG(model.setTextLimit(static_cast<LONG>(LONGFROMMP(mp1))) ? TRUE : FALSE);
    case MLM_QUERYTEXTLIMIT: return MRFROMLONG(static_cast<ULONG>(model.textLimit()));
    case MLM_SETREADONLY: {
        // Saved before the change, as the answer is the previous state. The repaint is needed
        // because Paint chooses its colours by it.
        bool old = model.readOnly();
        model.setReadOnly(LONGFROMMP(mp1) != 0);
        WinInvalidateRect(hwnd, nullptr, FALSE);
        return MRFROMLONG(old ? TRUE : FALSE);
    }
    case MLM_QUERYREADONLY: return MRFROMLONG(model.readOnly() ? TRUE : FALSE);
    case MLM_QUERYCHANGED: return MRFROMLONG(model.changed() ? TRUE : FALSE);
    case MLM_SETCHANGED: return MRFROMLONG(model.setChanged(LONGFROMMP(mp1) != 0) ? TRUE : FALSE);
    case MLM_QUERYLINECOUNT: return MRFROMLONG(static_cast<ULONG>(model.lineCount()));
    case MLM_CHARFROMLINE: return MRFROMLONG(static_cast<ULONG>(model.charFromLine(static_cast<LONG>(LONGFROMMP(mp1)))));
    case MLM_LINEFROMCHAR: return MRFROMLONG(static_cast<ULONG>(model.lineFromChar(static_cast<IPT>(LONGFROMMP(mp1)))));
    case MLM_QUERYLINELENGTH: return MRFROMLONG(static_cast<ULONG>(model.lineLength(static_cast<IPT>(LONGFROMMP(mp1)))));
    case MLM_QUERYTEXTLENGTH: return MRFROMLONG(model.textLength());
    case MLM_QUERYFORMATTEXTLENGTH:
        return MRFROMLONG(model.formatTextLength(static_cast<IPT>(LONGFROMMP(mp1)), LONGFROMMP(mp2)));
    case MLM_FORMAT: return MRFROMLONG(model.setFormat(LONGFROMMP(mp1)));
    case MLM_SETIMPORTEXPORT: return MRFROMLONG(model.setImportExport(mp1, LONGFROMMP(mp2)) ? TRUE : FALSE);
    case MLM_IMPORT: {
        auto* ipt = static_cast<PIPT>(mp1);
        if (!ipt) return MRFROMLONG(0);
        MleResult r = model.import(*ipt, LONGFROMMP(mp2));
        Report(hwnd, *m, r);
        return MRFROMLONG(r.count);
    }
    case MLM_EXPORT: {
        auto* ipt = static_cast<PIPT>(mp1);
        auto* count = static_cast<PULONG>(mp2);
        if (!ipt || !count) return MRFROMLONG(0);
        // Answered without Report: an export notifies nobody and repaints nothing.
        return MRFROMLONG(model.exportText(*ipt, *count).count);
    }
    case MLM_INSERT: {
        MleResult r = model.insert(mp1 ? static_cast<const char*>(mp1) : "");
        Report(hwnd, *m, r);
        return MRFROMLONG(r.count);
    }
    case MLM_DELETE: {
        MleResult r = model.deleteRange(static_cast<IPT>(LONGFROMMP(mp1)), LONGFROMMP(mp2));
        Report(hwnd, *m, r);
        return MRFROMLONG(r.count);
    }
    case MLM_SETSEL:
        Report(hwnd, *m, model.setSelection(static_cast<IPT>(LONGFROMMP(mp1)), static_cast<IPT>(LONGFROMMP(mp2))));
        return MRFROMLONG(TRUE);
    case MLM_QUERYSEL: {
        MleSelection s = model.selection();
        switch (LONGFROMMP(mp1)) {
        case MLFQS_MINSEL: return MRFROMLONG(static_cast<ULONG>(s.min()));
        case MLFQS_MAXSEL: return MRFROMLONG(static_cast<ULONG>(s.max()));
        case MLFQS_ANCHORSEL: return MRFROMLONG(static_cast<ULONG>(s.anchor));
        case MLFQS_CURSORSEL: return MRFROMLONG(static_cast<ULONG>(s.cursor));
        // Packs both ends into one result, the minimum in the low 16 bits and the maximum in the
        // high 16: 3 and 10 give 0x000A0003.
        default: return MRFROM2SHORT(s.min(), s.max());
        }
    }
    case MLM_QUERYSELTEXT: {
        std::string text = model.selectedText();
        // The message carries no buffer size, so the caller must have room for the text and its
        // terminator. A null buffer just asks for the length, which leaves out the terminator.
        if (auto* buf = static_cast<char*>(mp1)) {
            std::memcpy(buf, text.data(), text.size());
            buf[text.size()] = '\0';
        }
        return MRFROMLONG(static_cast<ULONG>(text.size()));
    }
    case MLM_QUERYFIRSTCHAR: return MRFROMLONG(static_cast<ULONG>(model.firstChar()));
    case MLM_SETFIRSTCHAR: Report(hwnd, *m, model.setFirstChar(static_cast<IPT>(LONGFROMMP(mp1)))); return MRFROMLONG(TRUE);
    case MLM_SETWRAP:
    case MLM_QUERYWRAP: return MRFROMLONG(FALSE);  // no word wrap: long lines scroll
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_MLE);
    // Paint takes its colour from WS_DISABLED, so a change of state has to be redrawn.
    case WM_ENABLE: WinInvalidateRect(hwnd, nullptr, FALSE); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Registration {
    // Runs during static initialisation, so the list must be read after that for the field to be
    // found in it.
    Registration() { ExtraControls().push_back({"#10", MleProc}); }
} registration;

}  // namespace
}  // namespace kv::pm
