// The PM sample: every piece of the PM layer in one small program. A frame
// with a menu bar and a read-only viewer of a text file (the program's
// argument, else a greeting), a dialog with one of each control, a notebook
// with two major pages and a minor one, a popup menu on the right mouse
// button, message boxes of each kind and a help library (PMSAMPLE.HLP).
//
//   pmsample [file]
#include <cstdio>
#include <cstring>
#include <string>

#define INCL_WIN
#include "kv/cp850.h"
#include "os2.h"
#include "pmsample.h"

namespace {

using namespace kv::literals;

// Texts of the program that are not resources (CP850 at compile time).
constexpr auto kNotes = "Hier ist Platz\r\nfür mehrere Zeilen."_cp850;
constexpr auto kMunich = "München"_cp850;
constexpr auto kZurich = "Zürich"_cp850;
constexpr auto kConfirm = "Bitte mit Eingabe bestätigen."_cp850;

// All three handles start as NULLHANDLE and are filled at different times: the viewer while the
// frame is being created, the help instance by main afterwards, the popup menu on its first use.
// Code that asks for help tests hwndHelp first, so the program also runs without help.
HWND hwndHelp = NULLHANDLE;
HWND hwndViewer = NULLHANDLE;
HWND hwndContext = NULLHANDLE;

// Feeds a file to the viewer in blocks of 4096 bytes, as a program imports a text.
bool ImportFile(const char* path) {
    // The open comes before the viewer is emptied, so a file that can't be opened leaves the shown
    // text as it was. Binary mode hands the bytes over unchanged.
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char block[4096];
    WinSetWindowText(hwndViewer, "");
    // The MLE reads from this one buffer at every MLM_IMPORT, so it must be set before the loop
    // and stay alive until the last import.
    WinSendMsg(hwndViewer, MLM_SETIMPORTEXPORT, block, MPFROMLONG(sizeof block));
    WinSendMsg(hwndViewer, MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT), nullptr);
    // The MLE moves this insertion point past the text it has taken, which makes each block follow
    // the one before. A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes.
    IPT at = 0;
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) WinSendMsg(hwndViewer, MLM_IMPORT, &at, MPFROMLONG(n));
    std::fclose(f);
    return true;
}

// A null caption leaves the title to PM, which then shows its own error title. The user's answer
// is not returned, so callers can't act on it.
void Message(HWND owner, const char* text, const char* caption, ULONG style) {
    WinMessageBox(HWND_DESKTOP, owner, text, caption, 0, style | MB_MOVEABLE);
}

MRESULT EXPENTRY AllProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: {
        WinSendDlgItemMsg(hwnd, ID_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(20), nullptr);
        WinCheckButton(hwnd, ID_GREEN, 1);
        // The list sorts the entries as they are inserted, so the order here doesn't decide the
        // order shown.
        for (const char* place : {"Bonn", "Hamburg", kMunich.c_str(), kZurich.c_str()})
            WinSendDlgItemMsg(hwnd, ID_PLACE, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), const_cast<char*>(place));
        WinSetDlgItemText(hwnd, ID_NOTES, kNotes.c_str());
        // FALSE tells PM that the focus was not moved here, so it goes to the dialog's default
        // control.
        return MRFROMLONG(FALSE);
    }
    case WM_HELP:
        // HM_RESOURCEID says that the first parameter is a panel number, not a pointer to a panel
        // name.
        if (hwndHelp) WinSendMsg(hwndHelp, HM_DISPLAY_HELP, MPFROMSHORT(200), MPFROMSHORT(HM_RESOURCEID));
        return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY PageProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    // WinDefDlgProc would dismiss the page's dialog on a command, leaving the notebook with an
    // empty page.
    case WM_COMMAND: return nullptr;  // a page is never ended by a command
    case WM_HELP:
        if (hwndHelp) WinSendMsg(hwndHelp, HM_DISPLAY_HELP, MPFROMSHORT(310), MPFROMSHORT(HM_RESOURCEID));
        return nullptr;
    default: return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

// Appends a page, then loads its dialog as a child of the notebook and attaches it. Returns the
// page id, or 0 when the notebook refuses the page. A tabText of 0 means a page without tab text,
// so no real tab string may have the id 0.
ULONG InsertPage(HWND book, ULONG dialog, USHORT style, ULONG tabText) {
    ULONG page = LONGFROMMR(WinSendMsg(book, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(style | BKA_STATUSTEXTON, BKA_LAST)));
    if (!page) return 0;
    HWND hwndPage = WinLoadDlg(book, book, PageProc, NULLHANDLE, dialog, nullptr);
    WinSendMsg(book, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page), MPFROMHWND(hwndPage));
    if (tabText) {
        // Holds 15 characters and the terminating zero; WinLoadString cuts a longer tab text.
        char text[16];
        WinLoadString(0, NULLHANDLE, tabText, sizeof text, text);
        WinSendMsg(book, BKM_SETTABTEXT, MPFROMLONG(page), text);
    }
    return page;
}

MRESULT EXPENTRY BookProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_INITDLG) {
        HWND book = WinWindowFromID(hwnd, ID_BOOK);
        // A braced list is evaluated from left to right, and each call appends at the end. The
        // order here is thus the order of the pages, and the minor page falls under the first
        // major one.
        ULONG pages[3] = {InsertPage(book, DLG_PAGE_GENERAL, BKA_MAJOR, STR_PAGE_GENERAL),
                          InsertPage(book, DLG_PAGE_MORE, BKA_MINOR, 0),
                          InsertPage(book, DLG_PAGE_VIEW, BKA_MAJOR, STR_PAGE_VIEW)};
        char format[32];
        // The resource string serves as a printf format. It has to take two ints, the page number
        // and then the number of pages, so the second page passes 2 and 3.
        WinLoadString(0, NULLHANDLE, STR_STATUS, sizeof format, format);
        for (int i = 0; i < 3; ++i) {
            char status[40];
            std::snprintf(status, sizeof status, format, i + 1, 3);
            WinSendMsg(book, BKM_SETSTATUSLINETEXT, MPFROMLONG(pages[i]), status);
        }
        WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(pages[0]), nullptr);
        return MRFROMLONG(FALSE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void Command(HWND hwnd, USHORT id) {
    // The menu commands reach the client, but dialogs and message boxes are owned by its parent,
    // the frame, so that the whole window is blocked while they are open.
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    switch (id) {
    case MI_OPEN: {
        // Stays empty when the dialog is cancelled or the field is blank; both then skip the
        // import without a message.
        char name[CCHMAXPATH] = "";
        HWND dlg = WinLoadDlg(HWND_DESKTOP, frame, WinDefDlgProc, NULLHANDLE, DLG_OPEN, nullptr);
        if (!dlg) break;
        WinSendDlgItemMsg(dlg, ID_FILENAME, EM_SETTEXTLIMIT, MPFROMSHORT(CCHMAXPATH - 1), nullptr);
        // Dismissing a dialog only hides it, so the field can still be read here. WinLoadDlg made
        // the window, so it must be destroyed explicitly afterwards.
        if (WinProcessDlg(dlg) == DID_OK) WinQueryDlgItemText(dlg, ID_FILENAME, sizeof name, name);
        WinDestroyWindow(dlg);
        if (*name && !ImportFile(name)) {
            char text[128];
            WinLoadString(0, NULLHANDLE, STR_NOFILE, sizeof text, text);
            Message(frame, text, nullptr, MB_OK | MB_ERROR);
        }
        break;
    }
    // Takes the same way out as closing the window: ClientProc answers WM_CLOSE by posting
    // WM_QUIT.
    case MI_QUIT: WinPostMsg(hwnd, WM_CLOSE, nullptr, nullptr); break;
    case MI_DIALOG: WinDlgBox(HWND_DESKTOP, frame, AllProc, NULLHANDLE, DLG_ALL, nullptr); break;
    case MI_NOTEBOOK: WinDlgBox(HWND_DESKTOP, frame, BookProc, NULLHANDLE, DLG_BOOK, nullptr); break;
    case MI_MSG_INFO: Message(frame, "Eine Information.", "Hinweis!", MB_OK | MB_INFORMATION); break;
    case MI_MSG_WARNING: Message(frame, "Eine Warnung: wirklich fortfahren?", nullptr, MB_OKCANCEL | MB_WARNING); break;
    case MI_MSG_ERROR: Message(frame, "Ein Fehler ist aufgetreten.", nullptr, MB_RETRYCANCEL | MB_ERROR); break;
    case MI_MSG_QUERY: Message(frame, "Eine Frage?", "Frage", MB_YESNO | MB_QUERY); break;
    case MI_MSG_ENTER: Message(frame, kConfirm.c_str(), nullptr, MB_ENTER); break;
    case MI_ABOUT: WinDlgBox(HWND_DESKTOP, frame, WinDefDlgProc, NULLHANDLE, DLG_ABOUT, nullptr); break;
    // Equal anchor and cursor positions select nothing and merely move the cursor, here to the
    // start and below to the text length, which is the position after the last character.
    case MI_TOP: WinSendMsg(hwndViewer, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0)); break;
    case MI_BOTTOM: {
        ULONG end = LONGFROMMR(WinSendMsg(hwndViewer, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
        WinSendMsg(hwndViewer, MLM_SETSEL, MPFROMLONG(end), MPFROMLONG(end));
        break;
    }
    default: break;
    }
}

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        // Created without a size; WM_SIZE later stretches it over the whole client area.
        hwndViewer = WinCreateWindow(hwnd, WC_MLE, "", WS_VISIBLE | MLS_READONLY | MLS_VSCROLL | MLS_HSCROLL, 0, 0, 0,
                                     0, hwnd, HWND_TOP, ID_VIEWER, nullptr, nullptr);
        LONG background = SYSCLR_WINDOW;
        WinSetPresParam(hwndViewer, PP_BACKGROUNDCOLORINDEX, sizeof background, &background);
        // TRUE stops the creation of the window, so without a viewer main gets no frame and ends.
        return MRFROMLONG(hwndViewer ? FALSE : TRUE);
    }
    case WM_SIZE:
        WinSetWindowPos(hwndViewer, HWND_TOP, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), SWP_MOVE | SWP_SIZE);
        return nullptr;
    case WM_SETFOCUS:
        // A nonzero mp2 means the client is gaining the focus. It passes it on, so that the keys
        // scroll the viewer.
        if (LONGFROMMP(mp2)) WinSetFocus(HWND_DESKTOP, hwndViewer);
        return nullptr;
    case WM_COMMAND: Command(hwnd, SHORT1FROMMP(mp1)); return nullptr;
    case WM_HELP: {
        USHORT id = SHORT1FROMMP(mp1);
        if (!hwndHelp) return nullptr;
        if (id == MI_HELPINDEX) WinSendMsg(hwndHelp, HM_HELP_INDEX, nullptr, nullptr);
        else if (id == MI_EXTHELP) WinSendMsg(hwndHelp, HM_EXT_HELP, nullptr, nullptr);
        else if (id == MI_KEYSHELP) WinSendMsg(hwndHelp, HM_KEYS_HELP, nullptr, nullptr);
        return nullptr;
    }
    // The help manager asks this after HM_KEYS_HELP; the answer is the number of the panel to
    // show.
    case HM_QUERY_KEYS_HELP: return MRFROMSHORT(999);
    case WM_CONTEXTMENU: {
        // Loaded at the first request and kept for later ones.
        if (!hwndContext) hwndContext = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, MENU_CONTEXT);
        // The casts keep the sign of the coordinates: 0xFFF6 becomes -10, not 65526.
        POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
        if (SHORT2FROMMP(mp2)) p = POINTL{4, 4};  // from the keyboard
        if (hwndContext) WinPopupMenu(hwnd, hwnd, hwndContext, p.x, p.y, MI_TOP, PU_KEYBOARD | PU_MOUSEBUTTON1);
        return MRFROMLONG(TRUE);
    }
    case WM_CLOSE: WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) return 1;
    if (!WinRegisterClass(hab, "PmSample", ClientProc, CS_SIZEREDRAW, 0)) return 1;
    char title[64];
    WinLoadString(hab, NULLHANDLE, STR_TITLE, sizeof title, title);
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_ICON | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION |
                  FCF_TASKLIST;
    HWND client = NULLHANDLE;
    // ClientProc handles WM_CREATE inside this call, so hwndViewer is set when it returns and the
    // text can be loaded below.
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "PmSample", title, 0, NULLHANDLE, ID_MAIN, &client);
    if (!frame) return 1;
    HELPINIT hi{};
    hi.cb = sizeof hi;
    hi.phtHelpTable = HELPTABLE_RESOURCE(HELP_TABLE);
    hi.pszHelpWindowTitle = const_cast<PSZ>("Hilfe zum PM-Beispiel");
    hi.pszHelpLibraryName = const_cast<PSZ>("PMSAMPLE.HLP");
    hwndHelp = WinCreateHelpInstance(hab, &hi);
    // An instance can be created and still report an error. It is dropped and the handle cleared,
    // so every later test of hwndHelp skips the help.
    if (hwndHelp && hi.ulReturnCode) {
        WinDestroyHelpInstance(hwndHelp);
        hwndHelp = NULLHANDLE;
    }
    if (hwndHelp) WinAssociateHelpInstance(hwndHelp, frame);
    SWCNTRL sw{};
    sw.hwnd = frame;
    sw.uchVisibility = SWL_VISIBLE;
    sw.fbJump = SWL_JUMPABLE;
    std::snprintf(sw.szSwtitle, sizeof sw.szSwtitle, "%s", title);
    WinAddSwitchEntry(&sw);
    // Without an argument ImportFile isn't called at all; a file that can't be opened ends in the
    // same greeting.
    if (argc < 2 || !ImportFile(argv[1])) {
        char welcome[512];
        WinLoadString(hab, NULLHANDLE, STR_WELCOME, sizeof welcome, welcome);
        WinSetWindowText(hwndViewer, welcome);
    }
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
    // Taken down in the reverse order of creation: help, frame, queue, anchor block.
    if (hwndHelp) WinDestroyHelpInstance(hwndHelp);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
