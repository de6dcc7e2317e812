// The runtime's views of an object that every class has: the settings
// notebook (OPEN_SETTINGS) with the general page, and the object's popup
// menu with the runtime's own entries and what they do.
//
// Settings. A frame "<title> - Einstellungen" with the notebook as its
// client, as large as the screen. The classes fill it in wpAddSettingsPages
// through wpInsertSettingsPage; afterwards the first page is on top and the
// pages that asked for numbers say "Seite n von m", counted within a major
// page and the pages after it up to the next major page. The frame is
// subclassed here: WM_CLOSE (Alt+F4, the system menu mark) destroys it, so
// every page gets its WM_DESTROY and the view leaves the object's views (a
// frame that another destroys, as wpFree and MakeDormant do while they walk
// the views, leaves its entry in place without the frame); the notebook's
// BKN_HELP (F1 on a page, or on the tabs) shows the page's
// default help panel through a help instance of the page's library, kept
// while the view is open. Escape and an Enter that no page button takes
// reach the frame from the notebook and do nothing there. The general page
// is made here (the platform library has no resources): a frame without
// border whose default is the dialog procedure, the title in an entry field;
// when it goes with a changed text, the text becomes the title (wpSetTitle).
//
// Menus. The popup menu is built item by item, filtered by
// wpFilterPopupMenu and changed by wpModifyPopupMenu ("Einstellungen" stands
// on its own when the filter took "Öffnen" away), and shown with an
// object window of ours as its owner. The menu posts the choice after it has
// said WM_MENUEND, so the owner waits one more round of its queue before it
// destroys the menu and itself. The choice goes to wpMenuItemSelected with
// the frame that asked for the menu; nothing here touches the object after
// that call (it may have deleted itself).
//
// Choices that ask. "Neu erstellen..." of a template, "Verschieben...",
// "Kopieren..." and "Schatten erstellen..." each run a small modal dialog
// made here from a template: an entry field per question under its label
// (the title, the folder as an object id or an OS/2 path, the folder the
// object is in by default), then the push buttons. What was typed is checked
// before the dialog goes (a folder that is not there, an empty title, a
// folder moved into itself keep it open, with a message box); then the
// object is made, moved or copied, or the shadow is made with WinCreateObject,
// whose setup string carries the object's path escaped. A style that forbids
// the choice (NOMOVE, NOCOPY, NOLINK, a class that is never copied, an
// object that is no template) shows no dialog at all.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kv/cp850.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "kv/wps.h"
#include "os2/pmhelp.h"
#include "os2/pmstddlg.h"
#include "os2/pmwp.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "pm/pm.h"
#include "wps/runtime.h"
#include "wps/setupstring.h"

namespace kv::wps {
namespace {

using namespace kv::literals;

static constexpr auto kSettingsSuffix = " - Einstellungen"_cp850;
static constexpr auto kGeneralTab = "~Allgemein"_cp850;
static constexpr auto kTitleLabel = "Titel:"_cp850;
static constexpr auto kOpenText = "~Öffnen"_cp850;
static constexpr auto kSettingsText = "~Einstellungen"_cp850;
static constexpr auto kContentsText = "~Symbolanzeige"_cp850;
static constexpr auto kHelpText = "~Hilfe"_cp850;
static constexpr auto kCreateAnotherText = "~Neu erstellen..."_cp850;
static constexpr auto kMoveText = "~Verschieben..."_cp850;
static constexpr auto kCopyText = "~Kopieren..."_cp850;
static constexpr auto kShadowText = "Schatten ~erstellen..."_cp850;
static constexpr auto kDeleteText = "~Löschen..."_cp850;
static constexpr auto kSortText = "S~ortieren"_cp850;
static constexpr auto kArrangeText = "~Anordnen"_cp850;
static constexpr auto kShutdownText = "Sy~stemabschluß"_cp850;
static constexpr auto kLockupText = "S~perren"_cp850;

// The dialogs of the choices that ask.
static constexpr auto kCreateCaption = " - Neu erstellen"_cp850;
static constexpr auto kMoveCaption = " - Verschieben"_cp850;
static constexpr auto kCopyCaption = " - Kopieren"_cp850;
static constexpr auto kShadowCaption = " - Schatten erstellen"_cp850;
static constexpr auto kTitleField = "~Titel:"_cp850;
static constexpr auto kFolderField = "~Ordner:"_cp850;
static constexpr auto kCreateButton = "~Erstellen"_cp850;
static constexpr auto kMoveButton = "~Verschieben"_cp850;
static constexpr auto kCopyButton = "~Kopieren"_cp850;
static constexpr auto kCancelButton = "Abbruch"_cp850;
static constexpr auto kErrorCaption = "Fehler"_cp850;
static constexpr auto kNoTitle = "Bitte einen Titel angeben."_cp850;
static constexpr auto kNoFolder = "Bitte einen Ordner angeben."_cp850;
static constexpr auto kFolderPrefix = "Der Ordner \""_cp850;
static constexpr auto kFolderNotFound = "\" wurde nicht gefunden."_cp850;
static constexpr auto kIntoItself = "Ein Ordner kann nicht in sich selbst verschoben werden."_cp850;
static constexpr auto kNotCreated = "Das Objekt konnte nicht erstellt werden."_cp850;
static constexpr auto kObjectPrefix = "\""_cp850;
static constexpr auto kNotMoved = "\" konnte nicht verschoben werden."_cp850;
static constexpr auto kNotCopied = "\" konnte nicht kopiert werden."_cp850;
static constexpr auto kNoShadow = "Der Schatten konnte nicht erstellt werden."_cp850;

// The general page: a frame without border, placed by the notebook at the
// top left of its page area (which is 76 x 19 cells or more in a settings
// view on 80 x 25).
constexpr LONG kGeneralCx = 60, kGeneralCy = 4;
constexpr LONG kLabelX = 2, kFieldX = 10, kFieldCx = 46;
constexpr ULONG kGeneralPageId = 0x6F00;
constexpr ULONG kTitleFieldId = 100;
constexpr USHORT kMinTitleLimit = 255;

constexpr const char* kMenuOwnerClass = "#WpsMenuOwner";
// Posted to the menu owner: mp1 0 after WM_MENUEND, 1 one round later; 2 when the menu is gone.
constexpr ULONG kCloseMenu = WM_USER + 0x650;

// ---- what this file keeps ----

struct PageRecord {
    bool numbered = false;
    USHORT helpPanel = 0;
    std::string helpLibrary;
};

struct SettingsView {
    WPObject* object = nullptr;
    HWND notebook = 0;
    PFNWP frameProc = nullptr;
    bool closed = false;  // by WM_CLOSE, not destroyed by someone else
    std::map<std::string, HWND> helpInstances;  // by library name
};

struct GeneralPage {
    WPObject* object = nullptr;
    std::string shownTitle;  // what the field held when the page was made
};

struct MenuOwner {
    WPObject* object = nullptr;
    HWND frame = 0;  // the window that asked for the menu
    HWND menu = 0;
};

struct Tables {
    std::mutex mutex;  // never held while a window procedure or a method runs
    std::map<HWND, std::map<ULONG, PageRecord>> pages;  // by notebook, by page id
    std::map<HWND, SettingsView> settings;             // by frame
    std::map<HWND, GeneralPage> generalPages;          // by page window
    std::map<HWND, MenuOwner> menuOwners;              // by owner window
    std::map<HWND, std::pair<HWND, PFNWP>> menus;      // popup menu -> its owner, its own procedure
    ShellHooks hooks;
};

Tables& T() {
    static auto* t = new Tables;
    return *t;
}

// The object is still one of this process's awake objects: a view that
// outlives its object (which wpFree should not let happen) leaves it alone.
bool Alive(WPObject* object) {
    auto awake = AwakeObjects();
    return object && std::find(awake.begin(), awake.end(), object) != awake.end();
}

std::string TextOf(HWND hwnd) {
    LONG n = WinQueryWindowTextLength(hwnd);
    if (n <= 0) return std::string();
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    LONG got = WinQueryWindowText(hwnd, n + 1, text.data());
    text.resize(static_cast<std::size_t>(std::max<LONG>(got, 0)));
    return text;
}

// ---- settings ----

ULONG QueryPage(HWND notebook, ULONG from, USHORT which) {
    return LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, MPFROMLONG(from), MPFROM2SHORT(which, 0)));
}

// "Seite n von m" into the status line of each page that asked for numbers.
void NumberPages(HWND notebook) {
    std::vector<std::vector<ULONG>> sections;
    for (ULONG id = QueryPage(notebook, 0, BKA_FIRST); id; id = QueryPage(notebook, id, BKA_NEXT)) {
        USHORT style = SHORT1FROMMR(WinSendMsg(notebook, BKM_QUERYPAGESTYLE, MPFROMLONG(id), nullptr));
        if (sections.empty() || (style & BKA_MAJOR)) sections.emplace_back();
        sections.back().push_back(id);
    }
    std::map<ULONG, PageRecord> records;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().pages.find(notebook);
        if (it != T().pages.end()) records = it->second;
    }
    for (const auto& section : sections)
        for (std::size_t n = 0; n < section.size(); ++n) {
            auto r = records.find(section[n]);
            if (r == records.end() || !r->second.numbered) continue;
            char status[48];
            std::snprintf(status, sizeof status, "Seite %zu von %zu", n + 1, section.size());
            WinSendMsg(notebook, BKM_SETSTATUSLINETEXT, MPFROMLONG(section[n]), status);
        }
}

// F1 on a page: its default panel from its library. False when the page
// names none or the library or panel is not there, so the page hears WM_HELP.
bool ShowPageHelp(HWND frame, ULONG pageId) {
    HWND notebook = 0;
    HWND instance = 0;
    PageRecord page;
    {
        std::lock_guard lock(T().mutex);
        auto view = T().settings.find(frame);
        if (view == T().settings.end()) return false;
        notebook = view->second.notebook;
        auto book = T().pages.find(notebook);
        if (book == T().pages.end()) return false;
        auto it = book->second.find(pageId);
        if (it == book->second.end()) return false;
        page = it->second;
        auto known = view->second.helpInstances.find(page.helpLibrary);
        if (known != view->second.helpInstances.end()) instance = known->second;
    }
    if (!page.helpPanel || page.helpLibrary.empty()) return false;
    KV_TRACE(Wps, "settings %u: help panel %u of %s for page %u", frame, page.helpPanel, page.helpLibrary.c_str(),
             pageId);
    if (!instance) {
        HELPINIT hi{};
        hi.cb = sizeof hi;
        hi.pszHelpLibraryName = page.helpLibrary.data();
        instance = WinCreateHelpInstance(0, &hi);
        if (instance && hi.ulReturnCode) {
            KV_TRACE(Wps, "settings %u: help library %s not opened (0x%x)", frame, page.helpLibrary.c_str(),
                     hi.ulReturnCode);
            WinDestroyHelpInstance(instance);
            return false;
        }
        if (!instance) return false;
        std::lock_guard lock(T().mutex);
        auto view = T().settings.find(frame);
        if (view != T().settings.end()) view->second.helpInstances[page.helpLibrary] = instance;
    }
    return LONGFROMMR(WinSendMsg(instance, HM_DISPLAY_HELP, MPFROMSHORT(page.helpPanel), MPFROMSHORT(HM_RESOURCEID))) ==
           0;
}

void SettingsGone(HWND frame) {
    SettingsView view;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().settings.find(frame);
        if (it == T().settings.end()) return;
        view = it->second;
        T().settings.erase(it);
        T().pages.erase(view.notebook);
    }
    KV_TRACE(Wps, "settings %u closed", frame);
    for (const auto& [library, instance] : view.helpInstances) WinDestroyHelpInstance(instance);
    if (!Alive(view.object)) return;
    std::lock_guard lock(TablesMutex());
    auto& views = StateOf(view.object).views;
    if (view.closed) {
        views.erase(std::remove_if(views.begin(), views.end(), [&](const View& v) { return v.frame == frame; }),
                    views.end());
        return;
    }
    // Destroyed by another (wpFree, MakeDormant) that may walk the views
    // while it destroys their frames: the entry stays, without its frame.
    for (View& v : views)
        if (v.frame == frame) v.frame = 0;
}

MRESULT EXPENTRY SettingsFrameProc(HWND frame, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PFNWP old = nullptr;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().settings.find(frame);
        if (it != T().settings.end()) old = it->second.frameProc;
    }
    if (!old) return WinDefWindowProc(frame, msg, mp1, mp2);
    switch (msg) {
    case WM_CLOSE: {
        {
            std::lock_guard lock(T().mutex);
            T().settings[frame].closed = true;
        }
        WinDestroyWindow(frame);
        return nullptr;
    }
    case WM_CONTROL:
        if (SHORT1FROMMP(mp1) == FID_CLIENT && SHORT2FROMMP(mp1) == BKN_HELP)
            return MRFROMLONG(ShowPageHelp(frame, LONGFROMMP(mp2)) ? TRUE : FALSE);
        break;
    case WM_DESTROY: SettingsGone(frame); break;
    default: break;
    }
    return old(frame, msg, mp1, mp2);
}

// ---- the general page ----

void GeneralPageGone(HWND page) {
    GeneralPage general;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().generalPages.find(page);
        if (it == T().generalPages.end()) return;
        general = it->second;
        T().generalPages.erase(it);
    }
    HWND field = WinWindowFromID(page, kTitleFieldId);
    if (!field) return;
    std::string text = TextOf(field);
    if (text == general.shownTitle || !Alive(general.object)) return;
    {
        std::lock_guard lock(TablesMutex());
        const Object& o = StateOf(general.object);
        if (o.deleting || (o.style & OBJSTYLE_NORENAME)) return;
    }
    KV_TRACE(Wps, "general page %u: the title changes", page);
    _wpSetTitle(general.object, text.data());
}

MRESULT EXPENTRY GeneralPageProc(HWND page, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_DESTROY) GeneralPageGone(page);
    return WinDefDlgProc(page, msg, mp1, mp2);
}

// ---- menus ----

void CloseMenuOwner(HWND owner) {
    HWND menu = 0;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().menuOwners.find(owner);
        if (it == T().menuOwners.end()) return;
        menu = it->second.menu;
        T().menuOwners.erase(it);
    }
    if (menu && WinIsWindow(0, menu)) WinDestroyWindow(menu);
    WinDestroyWindow(owner);
}

template <typename Call>
void RunChoice(HWND owner, Call call) {
    WPObject* object = nullptr;
    HWND frame = 0;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().menuOwners.find(owner);
        if (it == T().menuOwners.end()) return;
        object = it->second.object;
        frame = it->second.frame;
    }
    if (Alive(object)) call(object, frame);
}

MRESULT EXPENTRY MenuOwnerProc(HWND owner, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_COMMAND: {
        ULONG id = SHORT1FROMMP(mp1);
        KV_TRACE(Wps, "menu %u: item %u chosen", owner, id);
        RunChoice(owner, [&](WPObject* object, HWND frame) { _wpMenuItemSelected(object, frame, id); });
        return nullptr;
    }
    case WM_HELP: {
        ULONG id = SHORT1FROMMP(mp1);
        KV_TRACE(Wps, "menu %u: help for item %u", owner, id);
        RunChoice(owner, [&](WPObject* object, HWND) { _wpMenuItemHelpSelected(object, id); });
        return nullptr;
    }
    case WM_MENUEND: WinPostMsg(owner, kCloseMenu, MPFROMLONG(0), nullptr); return nullptr;
    case kCloseMenu:
        if (LONGFROMMP(mp1) == 0)  // the choice is posted behind the first round
            WinPostMsg(owner, kCloseMenu, MPFROMLONG(1), nullptr);
        else
            CloseMenuOwner(owner);
        return nullptr;
    case WM_DESTROY: {
        std::lock_guard lock(T().mutex);
        T().menuOwners.erase(owner);
        return nullptr;
    }
    default: return WinDefWindowProc(owner, msg, mp1, mp2);
    }
}

// The popup menu, subclassed: when it goes, its owner goes too.
MRESULT EXPENTRY ObjectMenuProc(HWND menu, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND owner = 0;
    PFNWP proc = nullptr;
    {
        std::lock_guard lock(T().mutex);
        auto it = T().menus.find(menu);
        if (it == T().menus.end() || !it->second.second) return WinDefWindowProc(menu, msg, mp1, mp2);
        std::tie(owner, proc) = it->second;
        if (msg == WM_DESTROY) {
            T().menus.erase(it);
            auto o = T().menuOwners.find(owner);
            if (o != T().menuOwners.end()) o->second.menu = 0;
        }
    }
    if (msg == WM_DESTROY) WinPostMsg(owner, kCloseMenu, MPFROMLONG(2), nullptr);
    return proc(menu, msg, mp1, mp2);
}

bool EnsureMenuOwnerClass() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] { registered = WinRegisterClass(0, kMenuOwnerClass, MenuOwnerProc, 0, 0) != FALSE; });
    return registered;
}

HWND NewMenu(HWND owner, ULONG id) {
    return WinCreateWindow(HWND_DESKTOP, WC_MENU, nullptr, 0, 0, 0, 0, 0, owner, HWND_TOP, id, nullptr, nullptr);
}

// The item's position in the menu, MIT_ERROR when the menu refused it.
SHORT InsertItem(HWND menu, SHORT position, USHORT id, USHORT style, USHORT attribute, const char* text,
                 HWND submenu = 0) {
    MENUITEM mi{};
    mi.iPosition = position;
    mi.afStyle = style;
    mi.afAttribute = attribute;
    mi.id = id;
    mi.hwndSubMenu = submenu;
    return static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, &mi, const_cast<char*>(text))));
}

// The template's items into the menu from position on (MIT_END: at its end).
bool InsertTemplateItems(HWND menu, SHORT position, const std::vector<kv::res::MenuItemTemplate>& items) {
    for (const auto& t : items) {
        USHORT style = t.style ? t.style : static_cast<USHORT>(MIS_TEXT);
        HWND sub = 0;
        if (!t.submenu.empty() || (style & MIS_SUBMENU)) {
            style |= MIS_SUBMENU;
            sub = NewMenu(menu, static_cast<USHORT>(t.id));
            if (!sub || !InsertTemplateItems(sub, MIT_END, t.submenu)) {
                if (sub) WinDestroyWindow(sub);
                return false;
            }
        }
        SHORT at = InsertItem(menu, position, static_cast<USHORT>(t.id), style, t.attribute, t.text.c_str(), sub);
        if (at == MIT_ERROR) {
            if (sub) WinDestroyWindow(sub);
            return false;
        }
        if (position != MIT_END) position = static_cast<SHORT>(at + 1);
    }
    return true;
}

// ---- the choices that ask ----

struct AskField {
    ULONG id;
    const char* label;  // CP850, with its mnemonic
    std::string text;   // in: what the field shows first; out: what was typed
    USHORT limit;
};

// What a dialog asks. check runs when the first button is pressed: an empty
// answer lets the dialog go, any other is shown and the focus goes to the
// field whose id it puts into bad.
struct AskDialog {
    ULONG id = 0;
    std::string caption;
    const char* okText = nullptr;
    std::vector<AskField> fields;
    std::function<std::string(const std::vector<AskField>&, ULONG& bad)> check;
};

enum class Asked { NotShown, Cancelled, Confirmed };

// The dialog's cells: a label and a field per row, a blank row above, the
// buttons below with a blank row above and under them.
constexpr LONG kAskCx = 60;
constexpr LONG kAskLabelX = 2, kAskLabelCx = 9, kAskFieldX = 12, kAskFieldCx = 46;

kv::res::DialogItem AskItem(const char* cls, const std::string& text, ULONG id, ULONG style, LONG x, LONG y, LONG cx) {
    kv::res::DialogItem i;
    i.className = cls;
    i.text = text;
    i.id = static_cast<std::uint16_t>(id);
    i.style = style;
    i.x = static_cast<std::int16_t>(x * 4);  // dialog units: a quarter column, an eighth row
    i.y = static_cast<std::int16_t>(y * 8);
    i.cx = static_cast<std::int16_t>(cx * 4);
    i.cy = 8;
    return i;
}

kv::res::DialogTemplate AskTemplate(const AskDialog& d) {
    LONG rows = static_cast<LONG>(d.fields.size()) + 4;
    kv::res::DialogTemplate t;
    auto& f = t.frame;
    f.className = "#1";
    f.text = d.caption;
    f.id = static_cast<std::uint16_t>(d.id);
    f.style = FS_DLGBORDER;
    f.frameFlags = FCF_TITLEBAR | FCF_DLGBORDER;
    f.cx = static_cast<std::int16_t>(kAskCx * 4);
    f.cy = static_cast<std::int16_t>(rows * 8);
    f.x = static_cast<std::int16_t>(((kv::pm::kScreenWidth - kAskCx - 2) / 2) * 4);
    f.y = static_cast<std::int16_t>(((kv::pm::kScreenHeight - rows - 2) / 2) * 8);
    LONG y = rows - 2;
    bool first = true;
    for (const AskField& field : d.fields) {
        f.children.push_back(
            AskItem("#5", field.label, static_cast<ULONG>(-1), WS_VISIBLE | SS_TEXT | DT_LEFT, kAskLabelX, y, kAskLabelCx));
        f.children.push_back(AskItem("#6", "", field.id,
                                     WS_VISIBLE | WS_TABSTOP | ES_AUTOSCROLL | ES_MARGIN | (first ? WS_GROUP : 0),
                                     kAskFieldX, y, kAskFieldCx));
        first = false;
        --y;
    }
    const std::string ok = d.okText, cancel = kCancelButton.c_str();
    LONG okCx = static_cast<LONG>(ok.size()) - 1 + 4, cancelCx = static_cast<LONG>(cancel.size()) + 4;  // "~" takes no cell
    LONG x = (kAskCx - okCx - 2 - cancelCx) / 2;
    f.children.push_back(AskItem("#3", ok, DID_OK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, x,
                                 1, okCx));
    f.children.push_back(
        AskItem("#3", cancel, DID_CANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x + okCx + 2, 1, cancelCx));
    return t;
}

void SelectAll(HWND field) {
    LONG n = WinQueryWindowTextLength(field);
    WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(0, static_cast<USHORT>(std::max<LONG>(n, 0))), nullptr);
}

MRESULT EXPENTRY AskProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto* d = static_cast<AskDialog*>(WinQueryWindowPtr(dlg, QWL_USER));
    switch (msg) {
    case WM_INITDLG: {
        d = static_cast<AskDialog*>(mp2);
        WinSetWindowPtr(dlg, QWL_USER, d);
        for (const AskField& f : d->fields) {
            WinSendDlgItemMsg(dlg, f.id, EM_SETTEXTLIMIT, MPFROMSHORT(f.limit), nullptr);
            WinSetDlgItemText(dlg, f.id, f.text.c_str());
        }
        return MRFROMLONG(FALSE);
    }
    case WM_CONTROL:
        // A field that gets the focus has its text selected, so typing replaces it.
        if (SHORT2FROMMP(mp1) == EN_SETFOCUS) SelectAll(WinWindowFromID(dlg, SHORT1FROMMP(mp1)));
        return nullptr;
    case WM_COMMAND: {
        ULONG id = SHORT1FROMMP(mp1);
        if (id == DID_CANCEL) {
            WinDismissDlg(dlg, DID_CANCEL);
            return nullptr;
        }
        if (id != DID_OK || !d) return nullptr;
        for (AskField& f : d->fields) {
            HWND field = WinWindowFromID(dlg, f.id);
            f.text = field ? TextOf(field) : std::string();
        }
        ULONG bad = 0;
        std::string refusal = d->check ? d->check(d->fields, bad) : std::string();
        if (refusal.empty()) {
            WinDismissDlg(dlg, DID_OK);
            return nullptr;
        }
        KV_TRACE(Wps, "dialog %u: refused", d->id);
        WinMessageBox(HWND_DESKTOP, dlg, refusal.c_str(), kErrorCaption.c_str(), 0, MB_OK | MB_ERROR | MB_MOVEABLE);
        if (HWND field = WinWindowFromID(dlg, bad)) WinSetFocus(HWND_DESKTOP, field);
        return nullptr;
    }
    default: return WinDefDlgProc(dlg, msg, mp1, mp2);
    }
}

Asked Ask(HWND owner, AskDialog& d) {
    kv::res::DialogTemplate t = AskTemplate(d);
    if (owner && !WinIsWindow(0, owner)) owner = 0;
    HWND dlg = kv::pm::CreateDialogFrom(HWND_DESKTOP, owner, AskProc, t, NULLHANDLE, &d);
    if (!dlg) {
        KV_TRACE(Wps, "dialog %u not made (no message queue on this thread?)", d.id);
        return Asked::NotShown;
    }
    ULONG result = WinProcessDlg(dlg);
    WinDestroyWindow(dlg);
    return result == DID_OK ? Asked::Confirmed : Asked::Cancelled;
}

void Refuse(HWND owner, const std::string& text) {
    if (owner && !WinIsWindow(0, owner)) owner = 0;
    WinMessageBox(HWND_DESKTOP, owner, text.c_str(), kErrorCaption.c_str(), 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

std::string Trimmed(const std::string& text) {
    std::size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string TitleOf(WPObject* object) {
    const char* title = _wpQueryTitle(object);
    return title ? title : "";
}

// How a dialog names a folder: its object id, else its path.
std::string FolderText(WPFolder* folder) {
    if (!folder) return {};
    std::lock_guard lock(TablesMutex());
    const Object& f = StateOf(folder);
    return f.objectId.empty() ? f.path : f.objectId;
}

// The folder a typed text names, woken; or why there is none (bad = the folder field).
std::string FindFolder(const std::string& typed, WPFolder*& folder, ULONG& bad) {
    folder = nullptr;
    bad = kDialogFolderFieldId;
    std::string text = Trimmed(typed);
    if (text.empty()) return kNoFolder.c_str();
    WPObject* o = ObjectFromId(text.c_str());
    if (!o || !IsFolder(o)) return kFolderPrefix.c_str() + text + kFolderNotFound.c_str();
    folder = o;
    return {};
}

AskField FolderField(WPObject* object) {
    return AskField{kDialogFolderFieldId, kFolderField.c_str(), FolderText(_wpQueryFolder(object)), CCHMAXPATH - 1};
}

// "Neu erstellen...": a copy of the template with the title typed, in the folder typed.
BOOL CreateAnother(WPObject* object, HWND frame) {
    if (!(_wpQueryStyle(object) & OBJSTYLE_TEMPLATE)) return FALSE;
    WPFolder* target = nullptr;
    AskDialog d;
    d.id = kCreateAnotherDialogId;
    d.caption = TitleOf(object) + kCreateCaption.c_str();
    d.okText = kCreateButton.c_str();
    d.fields = {AskField{kDialogTitleFieldId, kTitleField.c_str(), TitleOf(object), 255}, FolderField(object)};
    d.check = [&](const std::vector<AskField>& fields, ULONG& bad) -> std::string {
        if (Trimmed(fields[0].text).empty()) {
            bad = kDialogTitleFieldId;
            return kNoTitle.c_str();
        }
        return FindFolder(fields[1].text, target, bad);
    };
    Asked asked = Ask(frame, d);
    if (asked == Asked::NotShown) return FALSE;
    if (asked == Asked::Cancelled || !Alive(object) || !Alive(target)) return TRUE;
    WPObject* made = CreateFromTemplate(object, target, d.fields[0].text);
    if (!made) {
        KV_TRACE(Wps, "CreateAnother: the template gave no object");
        Refuse(frame, kNotCreated.c_str());
    }
    return TRUE;
}

// target lies in folder, or is it.
bool Within(WPFolder* target, WPObject* folder) {
    for (WPObject* f = target; f; f = _wpQueryFolder(f))
        if (f == folder) return true;
    return false;
}

BOOL MoveTo(WPObject* object, HWND frame) {
    if (_wpQueryStyle(object) & OBJSTYLE_NOMOVE) return FALSE;
    WPFolder* target = nullptr;
    AskDialog d;
    d.id = kMoveDialogId;
    d.caption = TitleOf(object) + kMoveCaption.c_str();
    d.okText = kMoveButton.c_str();
    d.fields = {FolderField(object)};
    d.check = [&](const std::vector<AskField>& fields, ULONG& bad) -> std::string {
        std::string why = FindFolder(fields[0].text, target, bad);
        if (why.empty() && IsFolder(object) && Within(target, object)) why = kIntoItself.c_str();
        return why;
    };
    Asked asked = Ask(frame, d);
    if (asked == Asked::NotShown) return FALSE;
    if (asked == Asked::Cancelled || !Alive(object) || !Alive(target)) return TRUE;
    if (target == _wpQueryFolder(object)) return TRUE;  // it is there already
    if (!_wpMoveObject(object, target)) Refuse(frame, kObjectPrefix.c_str() + TitleOf(object) + kNotMoved.c_str());
    return TRUE;
}

BOOL CopyTo(WPObject* object, HWND frame) {
    if ((_wpQueryStyle(object) & OBJSTYLE_NOCOPY) || (_wpclsQueryStyle(somGetClass(object)) & CLSSTYLE_NEVERCOPY))
        return FALSE;
    WPFolder* target = nullptr;
    AskDialog d;
    d.id = kCopyDialogId;
    d.caption = TitleOf(object) + kCopyCaption.c_str();
    d.okText = kCopyButton.c_str();
    d.fields = {FolderField(object)};
    d.check = [&](const std::vector<AskField>& fields, ULONG& bad) { return FindFolder(fields[0].text, target, bad); };
    Asked asked = Ask(frame, d);
    if (asked == Asked::NotShown) return FALSE;
    if (asked == Asked::Cancelled || !Alive(object) || !Alive(target)) return TRUE;
    if (!_wpCopyObject(object, target, FALSE))
        Refuse(frame, kObjectPrefix.c_str() + TitleOf(object) + kNotCopied.c_str());
    return TRUE;
}

// What a shadow of the object names: the path of a file-system object, else
// its object id; a shadow's shadow names the shadow's object. Empty when
// nothing can name it.
std::string ShadowTarget(WPObject* object) {
    if (WPShadowClassData.classObject && somIsA(object, WPShadowClassData.classObject))
        if (WPObject* original = _wpQueryShadowedObject(object, FALSE)) object = original;
    std::lock_guard lock(TablesMutex());
    const Object& o = StateOf(object);
    return o.path.empty() ? o.objectId : o.path;
}

BOOL ShadowIn(WPObject* object, HWND frame) {
    if (_wpQueryStyle(object) & OBJSTYLE_NOLINK) return FALSE;
    std::string link = ShadowTarget(object);
    if (link.empty()) {
        KV_TRACE(Wps, "CreateShadow: %s has neither a path nor an object id", TitleOf(object).c_str());
        return FALSE;
    }
    WPFolder* target = nullptr;
    AskDialog d;
    d.id = kShadowDialogId;
    d.caption = TitleOf(object) + kShadowCaption.c_str();
    d.okText = kCreateButton.c_str();
    d.fields = {FolderField(object)};
    d.check = [&](const std::vector<AskField>& fields, ULONG& bad) { return FindFolder(fields[0].text, target, bad); };
    Asked asked = Ask(frame, d);
    if (asked == Asked::NotShown) return FALSE;
    if (asked == Asked::Cancelled || !Alive(object) || !Alive(target)) return TRUE;
    // The path goes into the setup string escaped: a ';' in it starts no pair of its own.
    std::string setup = FormatSetup({SetupPair{"SHADOWID", link}});
    std::string title = TitleOf(object);
    if (!WinCreateObject("WPShadow", title.c_str(), setup.c_str(), FolderText(target).c_str(), CO_FAILIFEXISTS))
        Refuse(frame, kNoShadow.c_str());
    return TRUE;
}

}  // namespace

// ---- the shell's hooks ----

void SetShellHooks(ShellHooks hooks) {
    std::lock_guard lock(T().mutex);
    T().hooks = std::move(hooks);
}

// Set by the desktop program before it opens views; read on its PM thread.
const ShellHooks& Hooks() { return T().hooks; }

// ---- settings ----

HWND OpenSettings(WPObject* object) {
    KV_TRACE(Wps, "OpenSettings(%p)", static_cast<void*>(object));
    if (!object) return 0;
    const char* title = _wpQueryTitle(object);
    std::string caption = std::string(title ? title : "") + kSettingsSuffix.c_str();
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
    HWND notebook = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_NOTEBOOK, caption.c_str(),
                                    BKS_BACKPAGESBR | BKS_MAJORTABTOP, NULLHANDLE, 0, &notebook);
    if (!frame) {
        KV_TRACE(Wps, "OpenSettings: no frame (no message queue on this thread?)");
        return 0;
    }
    RECTL screen{};
    WinQueryWindowRect(HWND_DESKTOP, &screen);
    WinSetWindowPos(frame, HWND_TOP, 0, 0, screen.xRight - screen.xLeft, screen.yTop - screen.yBottom,
                    SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    {
        std::lock_guard lock(T().mutex);
        SettingsView& view = T().settings[frame];
        view.object = object;
        view.notebook = notebook;
    }
    PFNWP old = WinSubclassWindow(frame, SettingsFrameProc);
    {
        std::lock_guard lock(T().mutex);
        T().settings[frame].frameProc = old;
    }
    _wpAddSettingsPages(object, notebook);
    if (!WinIsWindow(0, frame)) return 0;  // a class's page closed it
    if (ULONG first = QueryPage(notebook, 0, BKA_FIRST))
        WinSendMsg(notebook, BKM_TURNTOPAGE, MPFROMLONG(first), nullptr);
    NumberPages(notebook);
    _wpRegisterView(object, frame, OPEN_SETTINGS);
    WinShowWindow(frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, frame);
    return frame;
}

ULONG InsertSettingsPage(WPObject* object, HWND notebook, PPAGEINFO page) {
    KV_TRACE(Wps, "InsertSettingsPage(%p, %u, dialog %u of %u, style 0x%x, order 0x%x)", static_cast<void*>(object),
             notebook, page ? page->dlgid : 0, page ? page->resid : 0, page ? page->usPageStyleFlags : 0,
             page ? page->usPageInsertFlags : 0);
    if (!page || !WinIsWindow(0, notebook)) return 0;
    bool numbered = (page->usSettingsFlags & SETTINGS_PAGE_NUMBERS) != 0;
    USHORT style = page->usPageStyleFlags;
    if (numbered) style |= BKA_STATUSTEXTON;
    USHORT order = page->usPageInsertFlags ? page->usPageInsertFlags : static_cast<USHORT>(BKA_LAST);
    ULONG relative = (order & (BKA_NEXT | BKA_PREV)) ? page->ulPageInsertId : 0;
    ULONG id = LONGFROMMR(WinSendMsg(notebook, BKM_INSERTPAGE, MPFROMLONG(relative), MPFROM2SHORT(style, order)));
    if (!id) {
        KV_TRACE(Wps, "InsertSettingsPage: the notebook refused the page");
        return 0;
    }
    HWND window = page->hwndPage;
    bool loaded = false;
    if (!window) {
        window = WinLoadDlg(notebook, notebook, page->pfnwp, page->resid, page->dlgid, page->pCreateParams);
        loaded = window != 0;
    }
    if (!window || !WinSendMsg(notebook, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMHWND(window))) {
        KV_TRACE(Wps, "InsertSettingsPage: no page window (dialog %u of module %u)", page->dlgid, page->resid);
        if (loaded) WinDestroyWindow(window);
        WinSendMsg(notebook, BKM_DELETEPAGE, MPFROMLONG(id), MPFROMSHORT(BKA_SINGLE));
        return 0;
    }
    if (page->pszName) WinSendMsg(notebook, BKM_SETTABTEXT, MPFROMLONG(id), page->pszName);
    PageRecord record;
    record.numbered = numbered;
    record.helpPanel = page->idDefaultHelpPanel;
    if (page->pszHelpLibraryName) record.helpLibrary = page->pszHelpLibraryName;
    std::vector<HWND> books;
    {
        std::lock_guard lock(T().mutex);
        T().pages[notebook][id] = std::move(record);
        for (const auto& [book, records] : T().pages) books.push_back(book);
    }
    // Records of notebooks that are gone without a settings view of ours.
    for (HWND book : books)
        if (!WinIsWindow(0, book)) {
            std::lock_guard lock(T().mutex);
            T().pages.erase(book);
        }
    return id;
}

ULONG AddGeneralPage(WPObject* object, HWND notebook) {
    KV_TRACE(Wps, "AddGeneralPage(%p, %u)", static_cast<void*>(object), notebook);
    if (!object || !WinIsWindow(0, notebook)) return 0;
    std::string title;
    bool fixedTitle = false;
    {
        std::lock_guard lock(TablesMutex());
        title = StateOf(object).title;
        fixedTitle = (StateOf(object).style & OBJSTYLE_NORENAME) != 0;
    }
    HWND page = WinCreateWindow(notebook, WC_FRAME, kGeneralTab.c_str(), 0, 0, 0, kGeneralCx, kGeneralCy, notebook,
                                HWND_TOP, kGeneralPageId, nullptr, nullptr);
    if (!page) return 0;
    WinCreateWindow(page, WC_STATIC, kTitleLabel.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT, kLabelX, kGeneralCy - 2,
                    kFieldX - kLabelX - 1, 1, page, HWND_TOP, static_cast<ULONG>(-1), nullptr, nullptr);
    ENTRYFDATA limit{sizeof(ENTRYFDATA),
                     static_cast<USHORT>(std::clamp<std::size_t>(title.size(), kMinTitleLimit, 0xFFFF)), 0, 0};
    HWND field = WinCreateWindow(page, WC_ENTRYFIELD, title.c_str(),
                                 WS_VISIBLE | WS_TABSTOP | WS_GROUP | ES_AUTOSCROLL | ES_MARGIN |
                                     (fixedTitle ? ES_READONLY : 0),
                                 kFieldX,
                                 kGeneralCy - 2, kFieldCx, 1, page, HWND_TOP, kTitleFieldId, &limit, nullptr);
    if (!field) {
        WinDestroyWindow(page);
        return 0;
    }
    {
        std::lock_guard lock(T().mutex);
        T().generalPages[page] = GeneralPage{object, TextOf(field)};
    }
    WinSubclassWindow(page, GeneralPageProc);
    PAGEINFO info{};
    info.cb = sizeof info;
    info.hwndPage = page;
    info.usPageStyleFlags = BKA_MAJOR;
    info.usPageInsertFlags = BKA_LAST;
    info.usSettingsFlags = SETTINGS_PAGE_NUMBERS;
    info.pszName = const_cast<PSZ>(kGeneralTab.c_str());
    ULONG id = _wpInsertSettingsPage(object, notebook, &info);
    if (!id) {
        {
            std::lock_guard lock(T().mutex);
            T().generalPages.erase(page);  // no title to take over from a page never shown
        }
        WinDestroyWindow(page);
    }
    return id;
}

// ---- menus ----

ULONG MenuEntriesOf(WPObject* object) {
    if (!object) return 0;
    ULONG entries = CTXT_OPEN | CTXT_SETTINGS | CTXT_HELP | CTXT_COPY | CTXT_MOVE | CTXT_SHADOW | CTXT_DELETE;
    if (_wpQueryStyle(object) & OBJSTYLE_TEMPLATE) entries |= CTXT_CRANOTHER;
    if (WPDesktopClassData.classObject && somIsA(object, WPDesktopClassData.classObject))
        entries |= CTXT_SORT | CTXT_ARRANGE | CTXT_SHUTDOWN | CTXT_LOCKUP;
    return entries;
}

HWND DisplayMenu(WPObject* object, HWND owner, HWND client, const POINTL* at, ULONG menuType) {
    KV_TRACE(Wps, "DisplayMenu(%p, %u, %u, %s, type %u)", static_cast<void*>(object), owner, client,
             at ? "at a point" : "centred", menuType);
    if (!object || !EnsureMenuOwnerClass()) return 0;
    ULONG flags = _wpFilterPopupMenu(object, MenuEntriesOf(object), client, FALSE);
    HWND menuOwner =
        WinCreateWindow(HWND_OBJECT, kMenuOwnerClass, nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    if (!menuOwner) return 0;
    HWND menu = NewMenu(menuOwner, 0);
    if (!menu) {
        WinDestroyWindow(menuOwner);
        return 0;
    }
    auto add = [&](ULONG flag, USHORT id, const char* text) {
        if (flags & flag) InsertItem(menu, MIT_END, id, MIS_TEXT, 0, text);
    };
    bool settings = (flags & CTXT_SETTINGS) != 0;
    if (flags & CTXT_OPEN) {
        HWND open = NewMenu(menu, WPMENUID_OPEN);
        if (open) {
            if (settings) InsertItem(open, MIT_END, WPMENUID_PROPERTIES, MIS_TEXT, 0, kSettingsText.c_str());
            if (IsFolder(object)) InsertItem(open, MIT_END, WPMENUID_CONTENTS, MIS_TEXT, 0, kContentsText.c_str());
            if (InsertItem(menu, MIT_END, WPMENUID_OPEN, MIS_TEXT | MIS_SUBMENU, 0, kOpenText.c_str(), open) ==
                MIT_ERROR)
                WinDestroyWindow(open);
            settings = false;
        }
    }
    if (settings)  // no "Öffnen" to hold it: on its own
        InsertItem(menu, MIT_END, WPMENUID_PROPERTIES, MIS_TEXT, 0, kSettingsText.c_str());
    add(CTXT_HELP, WPMENUID_HELP, kHelpText.c_str());
    add(CTXT_CRANOTHER, WPMENUID_CREATEANOTHER, kCreateAnotherText.c_str());
    add(CTXT_MOVE, WPMENUID_MOVE, kMoveText.c_str());
    add(CTXT_COPY, WPMENUID_COPY, kCopyText.c_str());
    add(CTXT_SHADOW, WPMENUID_CREATESHADOW, kShadowText.c_str());
    add(CTXT_DELETE, WPMENUID_DELETE, kDeleteText.c_str());
    add(CTXT_SORT, WPMENUID_SORT, kSortText.c_str());
    add(CTXT_ARRANGE, WPMENUID_ARRANGE, kArrangeText.c_str());
    add(CTXT_SHUTDOWN, WPMENUID_SHUTDOWN, kShutdownText.c_str());
    add(CTXT_LOCKUP, WPMENUID_LOCKUP, kLockupText.c_str());
    {
        std::lock_guard lock(T().mutex);
        T().menuOwners[menuOwner] = MenuOwner{object, owner, menu};
        T().menus[menu] = {menuOwner, nullptr};
    }
    PFNWP menuProc = WinSubclassWindow(menu, ObjectMenuProc);
    {
        std::lock_guard lock(T().mutex);
        T().menus[menu].second = menuProc;
    }
    _wpModifyPopupMenu(object, menu, client, 0);
    if (!WinIsWindow(0, menu)) return 0;  // the class took it away
    POINTL where{0, 0};
    if (at) {
        where = *at;
    } else {
        RECTL screen{};
        WinQueryWindowRect(HWND_DESKTOP, &screen);
        SWP swp{};
        WinQueryWindowPos(menu, &swp);
        where.x = (screen.xRight - swp.cx) / 2;
        where.y = (screen.yTop - swp.cy) / 2 + swp.cy - 1;  // the top row of a menu that stands in the middle
    }
    if (!WinPopupMenu(HWND_DESKTOP, menuOwner, menu, where.x, where.y, 0,
                      PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD | PU_MOUSEBUTTON1)) {
        CloseMenuOwner(menuOwner);
        return 0;
    }
    return menu;
}

BOOL InsertPopupMenuItems(HWND menu, ULONG position, HMODULE hmod, ULONG menuId, ULONG subMenuId) {
    KV_TRACE(Wps, "InsertPopupMenuItems(%u, %d, %u, %u, %u)", menu, static_cast<int>(static_cast<SHORT>(position)),
             hmod, menuId, subMenuId);
    if (!WinIsWindow(0, menu)) return FALSE;
    kv::res::MenuTemplate t;
    if (!kv::res::LoadMenu(hmod, menuId, t)) {
        KV_TRACE(Wps, "InsertPopupMenuItems: menu %u of module %u not found", menuId, hmod);
        return FALSE;
    }
    HWND target = menu;
    if (subMenuId) {
        MENUITEM holder{};
        if (!WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(subMenuId, TRUE), &holder) || !holder.hwndSubMenu) {
            KV_TRACE(Wps, "InsertPopupMenuItems: no submenu %u", subMenuId);
            return FALSE;
        }
        target = holder.hwndSubMenu;
    }
    return InsertTemplateItems(target, static_cast<SHORT>(position), t.items) ? TRUE : FALSE;
}

BOOL RunMenuChoice(WPObject* object, HWND frame, ULONG id) {
    KV_TRACE(Wps, "RunMenuChoice(%p, %u, %u)", static_cast<void*>(object), frame, id);
    if (!object) return FALSE;
    switch (id) {
    case WPMENUID_PROPERTIES: return _wpViewObject(object, 0, OPEN_SETTINGS, 0) ? TRUE : FALSE;
    case WPMENUID_CONTENTS: return _wpViewObject(object, 0, OPEN_CONTENTS, 0) ? TRUE : FALSE;
    case WPMENUID_DELETE:
        _wpDelete(object, CONFIRM_DELETE);  // the object may be freed now
        return TRUE;
    case WPMENUID_SHUTDOWN:
    case WPMENUID_LOCKUP: {
        std::function<void()> hook;
        {
            std::lock_guard lock(T().mutex);
            hook = id == WPMENUID_SHUTDOWN ? T().hooks.shutdown : T().hooks.lockup;
        }
        if (!hook) {
            KV_TRACE(Wps, "RunMenuChoice: no shell hook for %u", id);
            return FALSE;
        }
        hook();
        return TRUE;
    }
    case WPMENUID_CREATEANOTHER: return CreateAnother(object, frame);
    case WPMENUID_MOVE: return MoveTo(object, frame);
    case WPMENUID_COPY: return CopyTo(object, frame);
    case WPMENUID_CREATESHADOW: return ShadowIn(object, frame);
    case WPMENUID_SORT:
    case WPMENUID_ARRANGE: return TRUE;  // a text desktop has no icons to place yet
    default: return FALSE;  // help: the class's
    }
}

}  // namespace kv::wps
