// Static controls: text (SS_TEXT with DT_* alignment and mnemonics), group
// boxes (a frame line with the text in its top row), icons (a glyph) and
// filled rectangles.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/pm.h"
#include "pm/controls.h"
#include "pm/pm.h"

namespace kv::pm {

// "E~xit" gives "Exit" and the mnemonic 'x'. Only the first marked character is reported, in the
// case it was written; a tilde at the very end is kept as text. The mnemonic pointer may be null.
std::string WithoutMnemonic(const std::string& text, char* mnemonic) {
    std::string out;
    if (mnemonic) *mnemonic = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '~' && i + 1 < text.size()) {
            if (mnemonic && !*mnemonic) *mnemonic = text[i + 1];
            continue;
        }
        out += text[i];
    }
    return out;
}

HWND ControlOwner(HWND hwnd) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    return owner ? owner : WinQueryWindow(hwnd, QW_PARENT);
}

// Sends rather than posts, so the owner has dealt with the notification when this returns. Do not
// hold the state's mutex here.
void NotifyOwner(HWND hwnd, USHORT code) {
    WinSendMsg(ControlOwner(hwnd), WM_CONTROL, MPFROM2SHORT(WinQueryWindowUShort(hwnd, QWS_ID), code),
               MPFROMHWND(hwnd));
}

MRESULT AnswerTextQuery(WNDPARAMS* wp, std::string_view text) {
    if (!wp) return MRFROMLONG(FALSE);
    if (wp->fsStatus & WPM_TEXT) {
        if (!wp->pszText || wp->cchText == 0) return MRFROMLONG(FALSE);
        // One byte is kept for the terminator: "Hello" with cchText 4 copies "Hel" and a zero.
        std::size_t n = std::min<std::size_t>(text.size(), wp->cchText - 1);
        if (n) std::memcpy(wp->pszText, text.data(), n);  // an empty view may have no data at all
        wp->pszText[n] = '\0';
    }
    // Must follow the copy, because cchText is the buffer size going in and the full text length
    // coming out, 5 for "Hello" even when it was cut.
    if (wp->fsStatus & WPM_CCHTEXT) wp->cchText = static_cast<ULONG>(text.size());
    return MRFROMLONG(TRUE);
}

// Built on first use and never freed, so it works during static initialisation and at program exit
// whatever the order.
std::vector<std::pair<const char*, PFNWP>>& ExtraControls() {
    static auto* v = new std::vector<std::pair<const char*, PFNWP>>;
    return *v;
}

namespace {

std::string TextOf(HWND hwnd) {
    // Text that does not fit this buffer is cut.
    char text[512];
    LONG n = WinQueryWindowText(hwnd, sizeof text, text);
    return std::string(text, static_cast<std::size_t>(n > 0 ? n : 0));
}

// The glyph of the icon resource id of the module of the control's dialog.
std::string GlyphOf(HWND hwnd, int id) {
    HMODULE hmod = 0;
    {
        std::lock_guard lock(S().mutex);
        // Climbs from the control to the nearest dialog. Without one hmod stays 0. The lock ends
        // before the resource is loaded.
        for (Window* w = Find(hwnd); w; w = Find(w->parent))
            if (w->isDialog) {
                hmod = w->hmod;
                break;
            }
    }
    std::string glyph;
    if (!kv::res::LoadGlyph(hmod, RT_POINTER, static_cast<ULONG>(id), glyph)) return "";
    return glyph;
}

void PaintGroupBox(HWND hwnd, HPS hps, const RECTL& r, unsigned char attr) {
    LONG cx = r.xRight, cy = r.yTop;
    // Two columns are needed for the corners. A box one row high gets the top line only.
    if (cx < 2 || cy < 1) return;
    std::string top(static_cast<std::size_t>(cx), '\xC4');
    top.front() = '\xDA';
    top.back() = '\xBF';
    DrawCells(hps, 0, cy - 1, top.data(), cx, attr);
    if (cy >= 2) {
        std::string bottom(static_cast<std::size_t>(cx), '\xC4');
        bottom.front() = '\xC0';
        bottom.back() = '\xD9';
        DrawCells(hps, 0, 0, bottom.data(), cx, attr);
        for (LONG y = 1; y < cy - 1; ++y) {
            DrawCells(hps, 0, y, "\xB3", 1, attr);
            DrawCells(hps, cx - 1, y, "\xB3", 1, attr);
        }
    }
    std::string text = TextOf(hwnd);
    if (!text.empty() && cx > 4) {
        // Drawn after the border, over its top row. For a box 20 by 5 this is columns 2 to 17 of
        // row 4, which leaves the corners and one cell of line beside each.
        RECTL t{2, cy - 1, cx - 2, cy};
        std::string shown = " " + text + " ";
        WinDrawText(hps, static_cast<LONG>(shown.size()), shown.data(), &t, CLR_DEFAULT, CLR_DEFAULT,
                    DT_LEFT | DT_TOP | DT_MNEMONIC);
    }
}

void Paint(HWND hwnd) {
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    ULONG style = WinQueryWindowULong(hwnd, QWL_STYLE);
    bool disabled = (style & WS_DISABLED) != 0;
    unsigned char attr = WindowAttr(hwnd, SYSCLR_WINDOWSTATICTEXT, SYSCLR_DIALOGBACKGROUND);
    // Keeps the background half and replaces the foreground: 0x70 becomes 0x78.
    if (disabled) attr = static_cast<unsigned char>((attr & 0xF0) | 0x08);
    FillCells(hps, r, ' ', attr);
    // SS_AUTOSIZE is a flag inside the type bits; left in, it would keep an autosized text from
    // matching its case.
    switch (style & 0x7F & ~SS_AUTOSIZE) {
    case SS_GROUPBOX: PaintGroupBox(hwnd, hps, r, attr); break;
    case SS_ICON:
    case SS_SYSICON: {
        std::string glyph = TextOf(hwnd);
        // "#12" names icon resource 12, while other text, a lone "#" included, is drawn as it is.
        if (glyph.size() > 1 && glyph[0] == '#') glyph = GlyphOf(hwnd, std::atoi(glyph.c_str() + 1));
        DrawCells(hps, 0, r.yTop - 1, glyph.data(), static_cast<LONG>(glyph.size()), attr);
        break;
    }
    case SS_FGNDRECT:
    case SS_HALFTONERECT: FillCells(hps, r, '\xB1', attr); break;
    case SS_TEXT: {
        std::string text = TextOf(hwnd);
        ULONG dt = style & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_MNEMONIC);
        // Set whatever the style says, so a tilde marks the mnemonic in every static text.
        dt |= DT_MNEMONIC;
        RECTL line = r;
        std::size_t done = 0;
        // Word-broken text fills the rows from the top.
        while (done < text.size() && line.yTop > line.yBottom) {
            // A copy for each call, so line keeps its own edges whatever happens to the rectangle
            // passed.
            RECTL row = line;
            LONG used = WinDrawText(hps, static_cast<LONG>(text.size() - done), text.data() + done, &row,
                                    CLR_DEFAULT, CLR_DEFAULT, dt);
            // Text without DT_WORDBREAK gets one pass. The test for used also ends the loop when
            // no character was consumed, which would otherwise repeat the same text on every
            // remaining row.
            if (used <= 0 || !(style & DT_WORDBREAK)) break;
            // If 12 of 30 characters fit in the first row, the next pass starts at character 12,
            // one row lower.
            done += static_cast<std::size_t>(used);
            --line.yTop;
        }
        break;
    }
    default: break;
    }
    WinEndPaint(hps);
}

}  // namespace

MRESULT EXPENTRY StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return nullptr;
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_STATIC);
    // Reports the click as handled, so it does not go on to the default procedure.
    case WM_BUTTON1DOWN: return MRFROMLONG(TRUE);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace kv::pm
