// Message boxes: a modal dialog made at run time, centred on the screen
// with a shadow. A box without a caption gets the system's own,
// "Systemnachricht"; the buttons are German ("OK", "Abbruch", "Wiederholen",
// "Abbrechen", "Ignorieren", "Ja", "Nein", "Eingabe", "Hilfe").
#include <algorithm>
#include <string>
#include <vector>

#include "kv/pm.h"
#include "kv/trace.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

constexpr const char* kDefaultCaption = "Systemnachricht";
constexpr LONG kMaxTextWidth = 60;

struct ButtonDescription {
    ULONG id;
    const char* text;
};

// The order counts: buttons are laid out from left to right in it, and MB_DEFBUTTON2 and
// MB_DEFBUTTON3 pick by position. A style without a case of its own gets a single OK.
std::vector<ButtonDescription> ButtonsOf(ULONG style) {
    switch (style & 0x000F) {
    case MB_OKCANCEL: return {{MBID_OK, "OK"}, {MBID_CANCEL, "Abbruch"}};
    case MB_RETRYCANCEL: return {{MBID_RETRY, "Wiederholen"}, {MBID_CANCEL, "Abbruch"}};
    case MB_ABORTRETRYIGNORE: return {{MBID_ABORT, "Abbrechen"}, {MBID_RETRY, "Wiederholen"}, {MBID_IGNORE, "Ignorieren"}};
    case MB_YESNO: return {{MBID_YES, "Ja"}, {MBID_NO, "Nein"}};
    case MB_YESNOCANCEL: return {{MBID_YES, "Ja"}, {MBID_NO, "Nein"}, {MBID_CANCEL, "Abbruch"}};
    case MB_CANCEL: return {{MBID_CANCEL, "Abbruch"}};
    case MB_ENTER: return {{MBID_ENTER, "Eingabe"}};
    case MB_ENTERCANCEL: return {{MBID_ENTER, "Eingabe"}, {MBID_CANCEL, "Abbruch"}};
    default: return {{MBID_OK, "OK"}};
    }
}

// The icons are three characters wide, which WinMessageBox relies on when it indents the text by
// 4; null means no icon and no indent.
const char* IconOf(ULONG style) {
    switch (style & 0x00F0) {
    case MB_ICONQUESTION: return "[?]";
    case MB_ICONEXCLAMATION: return "[!]";
    case MB_ICONASTERISK: return "[i]";
    case MB_ICONHAND: return "[X]";
    default: return nullptr;
    }
}

// The text in lines of at most width characters, broken at blanks.
std::vector<std::string> Wrap(const std::string& text, LONG width) {
    // Each LF starts a new line and a CR before it is dropped. The loop also runs with start at
    // the end of the text, so empty text gives one empty line and "a\n" gives "a" and an empty
    // line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        while (static_cast<LONG>(para.size()) > width) {
            // With width 8, "hello world foo" breaks at the blanks into "hello", "world" and
            // "foo".
            std::size_t cut = para.rfind(' ', static_cast<std::size_t>(width));
            // Without a blank to break at, a word is cut at the width: 70 characters at width 60
            // give lines of 60 and 10. A cut at 0 would only produce an empty line.
            if (cut == std::string::npos || cut == 0) cut = static_cast<std::size_t>(width);
            lines.push_back(para.substr(0, cut));
            para.erase(0, cut == static_cast<std::size_t>(width) ? cut : cut + 1);
        }
        lines.push_back(para);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Lives on the stack of WinMessageBox, which destroys the dialog before it returns, so the
// window's pointer to it stays good for the dialog's life.
struct BoxData {
    std::vector<ButtonDescription> buttons;
};

MRESULT EXPENTRY MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto* data = static_cast<BoxData*>(WinQueryWindowPtr(hwnd, QWL_USER));
    switch (msg) {
    // mp2 carries the BoxData given to CreateDialogFrom. FALSE tells PM that the focus was not set
    // here.
    case WM_INITDLG: WinSetWindowPtr(hwnd, QWL_USER, mp2); return MRFROMLONG(FALSE);
    case WM_COMMAND: {
        ULONG id = SHORT1FROMMP(mp1);
        if (id == DID_CANCEL && data) {  // Escape or close: the cancelling button, or the only one
            auto has = [&](ULONG b) {
                return std::any_of(data->buttons.begin(), data->buttons.end(),
                                   [&](const ButtonDescription& s) { return s.id == b; });
            };
            // Boxes such as Yes/No have neither a cancelling nor a single button, so Escape is
            // swallowed and the user has to choose.
            if (has(MBID_CANCEL))
                id = MBID_CANCEL;
            else if (data->buttons.size() == 1)
                id = data->buttons.front().id;
            else
                return nullptr;
        }
        WinDismissDlg(hwnd, id);
        return nullptr;
    }
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace
}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                             ULONG flStyle) {
    KV_TRACE(Pm, "WinMessageBox(%u, %u, id %u, style 0x%x)", hwndParent, hwndOwner, idWindow, flStyle);
    // A null pointer must not reach std::string, so missing text becomes empty.
    std::string text = pszText ? pszText : "";
    std::string caption = pszCaption ? pszCaption : kDefaultCaption;
    BoxData data{ButtonsOf(flStyle)};
    // Appended last, so the positions of the other buttons do not shift.
    if (flStyle & MB_HELP) data.buttons.push_back({MBID_HELP, "Hilfe"});
    const char* icon = IconOf(flStyle);
    LONG iconWidth = icon ? 4 : 0;
    auto lines = Wrap(text, kMaxTextWidth);
    LONG textWidth = 0;
    for (const auto& l : lines) textWidth = std::max<LONG>(textWidth, static_cast<LONG>(l.size()));
    LONG buttonsWidth = 0;
    // Each button takes its text, 4 cells around it and a gap of 2: "OK" needs 8 and "Abbruch" 13.
    // The layout loop below must use the same numbers.
    for (const auto& b : data.buttons) buttonsWidth += static_cast<LONG>(std::string(b.text).size()) + 4 + 2;
    // The widest part decides, with 20 as the least. A short text with OK and the default caption
    // gives 15 + 8 = 23.
    LONG inner = std::max<LONG>({textWidth + iconWidth + 2, buttonsWidth + 2, static_cast<LONG>(caption.size()) + 8, 20});
    inner = std::min<LONG>(inner, kScreenWidth - 4);
    LONG rows = static_cast<LONG>(lines.size()) + 3;  // a blank above the buttons, the buttons, a blank
    kv::res::DialogTemplate t;
    auto& f = t.frame;
    f.className = "#1";
    f.text = caption;
    f.id = static_cast<std::uint16_t>(idWindow);
    f.style = WS_VISIBLE | FS_DLGBORDER;
    f.frameFlags = FCF_TITLEBAR | FCF_DLGBORDER;
    // Dialog units are a quarter of a cell wide and an eighth high, hence the factors 4 and 8 from
    // here on.
    f.cx = static_cast<std::int16_t>(inner * 4);
    f.cy = static_cast<std::int16_t>(rows * 8);
    // Halving before multiplying keeps the box on whole cells; the 2 leaves room for the frame.
    f.x = static_cast<std::int16_t>(((kScreenWidth - inner - 2) / 2) * 4);
    f.y = static_cast<std::int16_t>(((kScreenHeight - rows - 2) / 2) * 8);
    if (icon) {
        kv::res::DialogItem i;
        i.className = "#5";
        i.text = icon;
        i.style = WS_VISIBLE | SS_TEXT;
        i.x = 4;
        i.y = static_cast<std::int16_t>((rows - 1) * 8);
        i.cx = 12;
        i.cy = 8;
        f.children.push_back(i);
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        kv::res::DialogItem l;
        l.className = "#5";
        l.text = lines[n];
        l.style = WS_VISIBLE | SS_TEXT | DT_LEFT;
        l.x = static_cast<std::int16_t>((1 + iconWidth) * 4);
        // y counts upwards from the bottom. The last text line always lands on row 3, above the
        // blank row 2 and the buttons on row 1.
        l.y = static_cast<std::int16_t>((rows - 1 - static_cast<LONG>(n)) * 8);
        l.cx = static_cast<std::int16_t>(std::max<LONG>(1, inner - 1 - iconWidth) * 4);
        l.cy = 8;
        f.children.push_back(l);
    }
    ULONG defIndex = (flStyle & MB_DEFBUTTON3) ? 2 : (flStyle & MB_DEFBUTTON2) ? 1 : 0;
    // buttonsWidth includes a gap behind the last button; adding 1 makes up for half of it. With
    // inner 23 and a single OK, x is 8.
    LONG x = (inner - buttonsWidth) / 2 + 1;
    for (std::size_t n = 0; n < data.buttons.size(); ++n) {
        const auto& b = data.buttons[n];
        LONG width = static_cast<LONG>(std::string(b.text).size()) + 4;
        kv::res::DialogItem p;
        p.className = "#3";
        p.text = b.text;
        p.id = static_cast<std::uint16_t>(b.id);
        // WS_GROUP on the first button alone makes them all one group for the cursor keys.
        p.style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (n == defIndex ? BS_DEFAULT : 0) |
                  (b.id == MBID_HELP ? BS_HELP : 0) | (n == 0 ? WS_GROUP : 0);
        p.x = static_cast<std::int16_t>(x * 4);
        p.y = 8;
        p.cx = static_cast<std::int16_t>(width * 4);
        p.cy = 8;
        f.children.push_back(p);
        x += width + 2;
    }
    // An owner that is no longer a window is dropped instead of failing the call.
    HWND owner = hwndOwner && WinIsWindow(0, hwndOwner) ? hwndOwner : 0;
    HWND dlg = CreateDialogFrom(HWND_DESKTOP, owner, MessageBoxProc, t, 0, &data);
    if (!dlg) return MBID_ERROR;
    {
        // The lock ends with this block; held any longer it would block other users of the state
        // while the box is open.
        std::lock_guard lock(S().mutex);
        if (Window* w = Find(dlg)) {
            w->isMessageBox = true;
            w->shadow = true;
        }
    }
    // A default position beyond the last button is cut back: MB_DEFBUTTON3 on a box of two focuses
    // the second.
    if (HWND def = WinWindowFromID(dlg, data.buttons[std::min<std::size_t>(defIndex, data.buttons.size() - 1)].id))
        WinSetFocus(HWND_DESKTOP, def);
    // Returns the id that MessageBoxProc gave to WinDismissDlg. Dismissing only ends the modal
    // loop and hides the dialog, so it still has to be destroyed.
    ULONG result = WinProcessDlg(dlg);
    WinDestroyWindow(dlg);
    {
        std::lock_guard lock(S().mutex);
        // In test mode each box that was shown leaves a record with its answer; one that could not
        // be created returned earlier and leaves none.
        if (S().testMode) S().messageBoxes.push_back(kv::pmtest::MessageBoxRecord{text, caption, flStyle, idWindow, result});
    }
    return result;
}

}  // extern "C"
