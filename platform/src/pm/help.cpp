// The help manager. A help instance is an object window (a child of
// HWND_OBJECT) holding a help library (kv::help::Load along HELP), a help
// table (from memory or a resource of a module) and the frames it is
// associated with. F1 in one of those frames, and WM_HELP that reaches a
// default procedure, are resolved through the table: the entry of the frame
// that holds the focus, the focus control's panel in the entry's subtable
// (the menu item's for a menu request), else the entry's extended help
// panel. Programs ask for the rest with HM_ messages sent to the instance;
// what fails goes to the application window as HM_ERROR.
//
// The help window is modeless. A request shows it and returns at once, so a
// dialog procedure that sends HM_DISPLAY_HELP goes on, and a modal dialog
// under the help window keeps running its own loop. The window is owned by
// the frame that was active when help was asked for: it stays in front of
// that frame and gives the focus back to it when Escape closes it. It keeps
// every key for itself except the frame's own (the task list, Alt+F4), so
// no key typed into help reaches the dialog under it, and closing it never
// posts WM_QUIT.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/pm.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/pmhelp.h"
#include "pm/controls.h"
#include "pm/helplib.h"
#include "pm/pm.h"

namespace kv::pm {
namespace {

using namespace kv::literals;

constexpr const char* kInstanceClass = "#HelpInstance";
constexpr const char* kViewClass = "#HelpView";

// A request the help table resolved (F1, WM_HELP), sent to the instance so
// that its own thread shows it: mp1 the panel, mp2 the Kind. The base number
// is no HM_ message of its own.
constexpr ULONG kShowResolved = HM_MSG_BASE;

constexpr int kMaxChain = 64;                 // parents and owners walked
constexpr std::size_t kMaxTableItems = 4096;  // of a table in memory that lacks its end
constexpr std::size_t kMaxTextBytes = 1024;   // of a text a program passes
constexpr LONG kViewWidth = 64, kViewHeight = 20;

static constexpr auto kDefaultTitle = "Hilfe"_cp850;
static constexpr auto kIndexHeading = "Hilfeindex"_cp850;
static constexpr auto kContentsHeading = "Inhaltsverzeichnis"_cp850;
static constexpr auto kEscBack = " Esc=Zurück"_cp850;
static constexpr auto kEscClose = " Esc=Schließen"_cp850;
static constexpr auto kEnterShows = "  Eingabe=Anzeigen"_cp850;

enum class Kind : ULONG { Panel, Extended, Keys };

const char* NameOf(Kind kind) {
    switch (kind) {
    case Kind::Extended: return "extended";
    case Kind::Keys: return "keys";
    default: return "panel";
    }
}

struct Subitem {
    USHORT item = 0;
    USHORT panel = 0;
};

struct TableEntry {
    USHORT window = 0;
    USHORT extendedPanel = 0;
    std::vector<Subitem> items;

    USHORT PanelOf(USHORT item) const {
        for (const auto& s : items)
            if (s.item == item) return s.panel;
        return 0;
    }
};

using HelpTable = std::vector<TableEntry>;

const TableEntry* EntryOf(const HelpTable& table, USHORT window) {
    for (const auto& e : table)
        if (e.window == window) return &e;
    return nullptr;
}

struct ListRow {
    std::string text;
    USHORT panel = 0;
};

// What the help window shows: a panel, or a list of panels (index, contents).
struct Page {
    bool list = false;
    USHORT panel = 0;
    std::string heading;  // a list's
    std::vector<ListRow> rows;
    std::size_t top = 0;  // first line shown
    std::size_t selected = 0;
};

struct Instance {
    std::string libraryName;  // the first name HELPINIT gave, as given
    std::shared_ptr<const kv::help::Library> library;
    std::shared_ptr<const HelpTable> table;
    std::string title;  // empty: the library's
    bool showPanelId = false;
    std::vector<HWND> frames;  // associated
    HWND activeWindow = 0;     // HM_SET_ACTIVE_WINDOW
    HWND view = 0, viewClient = 0;
    std::vector<Page> pages;  // the shown one last; Escape goes back through them
};

std::map<HWND, Instance>& Instances() {
    static auto* m = new std::map<HWND, Instance>;
    return *m;
}

Instance* InstanceOf(HWND hwnd) {  // mutex held
    auto it = Instances().find(hwnd);
    return it == Instances().end() ? nullptr : &it->second;
}

// The help window's client -> its instance.
std::map<HWND, HWND>& Views() {
    static auto* m = new std::map<HWND, HWND>;
    return *m;
}

HWND InstanceOfView(HWND client) {
    std::lock_guard lock(S().mutex);
    auto it = Views().find(client);
    return it == Views().end() ? 0 : it->second;
}

bool IsHelpView(HWND frame) {
    std::lock_guard lock(S().mutex);
    for (const auto& [hwnd, in] : Instances())
        if (frame && in.view == frame) return true;
    return false;
}

std::string Bounded(const char* text) {
    return text ? std::string(text, strnlen(text, kMaxTextBytes)) : std::string();
}

// The first name of a list of names separated by blanks.
std::string FirstName(const std::string& list) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto begin = std::find_if_not(list.begin(), list.end(), blank);
    return std::string(begin, std::find_if(begin, list.end(), blank));
}

// ---- windows: the chain of a window, frames ----

bool IsFrame(HWND hwnd) {
    char cls[8];
    return WinQueryClassName(hwnd, sizeof cls, cls) > 0 && std::strcmp(cls, "#1") == 0;
}

USHORT IdOf(HWND hwnd) { return WinQueryWindowUShort(hwnd, QWS_ID); }

HWND ParentOf(HWND hwnd) {
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    return parent == HWND_DESKTOP || parent == HWND_OBJECT ? 0 : parent;
}

// The window, its parents up to its frame on the desktop, then its owner
// and that one's parents, and so on.
std::vector<HWND> Chain(HWND hwnd) {
    std::vector<HWND> chain;
    for (HWND w = hwnd; w && static_cast<int>(chain.size()) < kMaxChain;) {
        if (std::find(chain.begin(), chain.end(), w) != chain.end()) break;
        chain.push_back(w);
        HWND parent = ParentOf(w);
        w = parent ? parent : WinQueryWindow(w, QW_OWNER);
    }
    return chain;
}

// Where the application hears of help: a standard window's client, else the frame (a dialog).
HWND Receiver(HWND frame) {
    HWND client = WinWindowFromID(frame, FID_CLIENT);
    return client ? client : frame;
}

// ---- loading ----

ULONG LoadLibraryNamed(const std::string& name, std::shared_ptr<const kv::help::Library>& out) {
    if (name.empty()) {
        out.reset();
        return 0;
    }
    auto library = std::make_shared<kv::help::Library>();
    kv::help::ParseError error;
    ULONG rc = kv::help::Load(name, *library, &error);
    if (rc) {
        KV_TRACE(Pm, "help library %s not taken: 0x%x %s", name.c_str(), rc, error.message.c_str());
        return rc;
    }
    out = std::move(library);
    return 0;
}

ULONG TableFromResource(HMODULE hmod, USHORT id, HelpTable& out) {
    std::vector<kv::res::HelpTableEntry> entries;
    if (!kv::res::LoadHelpTable(hmod, id, entries)) {
        KV_TRACE(Pm, "help table %u of module %u not found", id, hmod);
        return HMERR_HELPTABLE_UNDEFINE;
    }
    for (const auto& e : entries) {
        TableEntry entry{e.windowId, e.extendedPanel, {}};
        if (e.subtableId) {
            std::vector<kv::res::HelpSubtableEntry> items;
            if (!kv::res::LoadHelpSubtable(hmod, e.subtableId, items)) {
                KV_TRACE(Pm, "help subtable %u of module %u not found", e.subtableId, hmod);
                return HMERR_HELPTABLE_UNDEFINE;
            }
            for (const auto& i : items) entry.items.push_back(Subitem{i.itemId, i.panel});
        }
        out.push_back(std::move(entry));
    }
    return 0;
}

// A table in memory ends with idAppWindow 0; a subtable starts with the
// number of words of each item (at least 2: the item and its panel) and
// ends with an item 0.
ULONG TableFromMemory(const HELPTABLE* table, HelpTable& out) {
    for (std::size_t i = 0; i < kMaxTableItems && table[i].idAppWindow; ++i) {
        TableEntry entry{table[i].idAppWindow, table[i].idExtPanel, {}};
        if (const HELPSUBTABLE* sub = table[i].phstHelpSubTable) {
            std::size_t words = sub[0];
            if (words < 2) return HMERR_INVALID_HELPSUBITEM_SIZE;
            for (std::size_t k = 0; k < kMaxTableItems; ++k) {
                const HELPSUBTABLE* item = sub + 1 + k * words;
                if (item[0] == 0) break;
                entry.items.push_back(Subitem{item[0], item[1]});
            }
        }
        out.push_back(std::move(entry));
    }
    return 0;
}

ULONG LoadTable(const HELPTABLE* table, HMODULE hmod, std::shared_ptr<const HelpTable>& out) {
    auto loaded = std::make_shared<HelpTable>();
    if (table) {
        auto value = reinterpret_cast<std::uintptr_t>(table);
        ULONG rc = (value >> 16) == 0xFFFF ? TableFromResource(hmod, static_cast<USHORT>(value & 0xFFFF), *loaded)
                                           : TableFromMemory(table, *loaded);
        if (rc) return rc;
    }
    out = std::move(loaded);
    return 0;
}

// ---- requests ----

// What a request needs of its instance, taken under the lock.
struct Snapshot {
    bool exists = false;
    std::string libraryName;
    std::shared_ptr<const kv::help::Library> library;
    std::shared_ptr<const HelpTable> table;
    std::vector<HWND> frames;
    HWND activeWindow = 0;
    HWND view = 0;
};

Snapshot Snap(HWND instance) {
    std::lock_guard lock(S().mutex);
    Snapshot s;
    Instance* in = InstanceOf(instance);
    if (!in) return s;
    s.exists = true;
    s.libraryName = in->libraryName;
    s.library = in->library;
    s.table = in->table;
    s.frames = in->frames;
    s.activeWindow = in->activeWindow;
    s.view = in->view;
    return s;
}

// The window whose help is asked for: the one HM_SET_ACTIVE_WINDOW named,
// else the active window (the one under the help window when that is active).
HWND ActiveFor(const Snapshot& s) {
    if (s.activeWindow && WinIsWindow(0, s.activeWindow)) return s.activeWindow;
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    if (active && active == s.view) active = WinQueryWindow(active, QW_OWNER);
    return active;
}

// The associated frame that serves the active window, else the last one associated.
HWND AppWindowOf(const Snapshot& s) {
    for (HWND w : Chain(ActiveFor(s)))
        if (std::find(s.frames.begin(), s.frames.end(), w) != s.frames.end()) return w;
    for (auto it = s.frames.rbegin(); it != s.frames.rend(); ++it)
        if (WinIsWindow(0, *it)) return *it;
    return 0;
}

void Record(const std::string& library, ULONG panel, const char* what) {
    std::lock_guard lock(S().mutex);
    if (S().testMode) S().helpRequests.push_back(kv::pmtest::HelpRequest{library, panel, what});
}

// Tells the application; the instance may be gone when this returns.
ULONG Fail(const Snapshot& s, ULONG code, ULONG panel) {
    KV_TRACE(Pm, "help request failed: 0x%x (panel %u)", code, panel);
    Record(s.libraryName, panel, "error");
    if (HWND app = AppWindowOf(s)) WinSendMsg(Receiver(app), HM_ERROR, MPFROMLONG(code), nullptr);
    return code;
}

std::string TitleOf(const Instance& in) {
    std::string title = !in.title.empty() ? in.title : in.library ? in.library->title : kDefaultTitle.c_str();
    if (in.showPanelId && !in.pages.empty() && !in.pages.back().list)
        title += " - " + std::to_string(in.pages.back().panel);
    return title;
}

// Brings the help window up to date with the instance's pages.
void Refresh(HWND instance) {
    HWND view = 0, client = 0;
    std::string title;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        view = in->view;
        client = in->viewClient;
        title = TitleOf(*in);
    }
    if (!view) return;
    WinSetWindowText(view, title.c_str());
    WinInvalidateRect(client, nullptr, FALSE);
}

HWND CreateView(HWND instance) {
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
    HWND client = 0;
    HWND view = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kViewClass, "", 0, NULLHANDLE, 0, &client);
    if (!view) return 0;
    WinSetWindowPos(view, HWND_TOP, (kScreenWidth - kViewWidth) / 2, (kScreenHeight - kViewHeight) / 2, kViewWidth,
                    kViewHeight, SWP_MOVE | SWP_SIZE);
    std::lock_guard lock(S().mutex);
    Instance* in = InstanceOf(instance);
    if (!in) return view;
    in->view = view;
    in->viewClient = client;
    Views()[client] = instance;
    return view;
}

// Shows the page: a request's page replaces what the window showed, one
// chosen inside the window goes on top of it (Escape comes back).
void ShowPage(HWND instance, Page page, bool fresh) {
    HWND view = 0, client = 0;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        view = in->view;
    }
    if (!view && !(view = CreateView(instance))) {
        KV_TRACE(Pm, "the help window was not made");
        return;
    }
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        if (fresh) in->pages.clear();
        in->pages.push_back(std::move(page));
        client = in->viewClient;
    }
    HWND active = WinQueryActiveWindow(HWND_DESKTOP);
    if (active && active != view) WinSetOwner(view, TopLevelOf(active));
    Refresh(instance);
    WinSetWindowPos(view, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER);
    WinSetFocus(HWND_DESKTOP, client);
}

void CloseView(HWND instance) {
    HWND view = 0;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        in->pages.clear();
        view = in->view;
    }
    if (view) WinShowWindow(view, FALSE);  // the focus goes back to the frame that owns it
}

ULONG ShowPanel(HWND instance, USHORT panel, Kind kind) {
    Snapshot s = Snap(instance);
    if (!s.exists) return HMERR_INVALID_HELP_INSTANCE_HDL;
    if (!s.library) return Fail(s, HMERR_DATABASE_NOT_OPEN, panel);
    if (!s.library->Find(panel)) return Fail(s, HMERR_PANEL_NOT_FOUND, panel);
    Page page;
    page.panel = panel;
    ShowPage(instance, std::move(page), true);
    Record(s.libraryName, panel, NameOf(kind));
    return 0;
}

ULONG DisplayHelp(HWND instance, MPARAM mp1, MPARAM mp2) {
    Snapshot s = Snap(instance);
    USHORT asked = SHORT1FROMMP(mp2) == HM_RESOURCEID ? SHORT1FROMMP(mp1) : 0;
    if (!s.library) return Fail(s, HMERR_DATABASE_NOT_OPEN, asked);
    const kv::help::Panel* panel = nullptr;
    if (SHORT1FROMMP(mp2) == HM_RESOURCEID) {
        panel = s.library->Find(asked);
    } else if (SHORT1FROMMP(mp2) == HM_PANELNAME && mp1) {
        const char* name = static_cast<const char*>(PVOIDFROMMP(mp1));
        panel = s.library->FindByName(std::string_view(name, strnlen(name, kv::help::kMaxName + 1)));
    }
    if (!panel) return Fail(s, HMERR_PANEL_NOT_FOUND, asked);
    return ShowPanel(instance, panel->number, Kind::Panel);
}

ULONG ExtendedHelp(HWND instance) {
    Snapshot s = Snap(instance);
    if (s.table)
        for (HWND w : Chain(ActiveFor(s))) {
            if (!IsFrame(w)) continue;
            const TableEntry* e = EntryOf(*s.table, IdOf(w));
            if (e && e->extendedPanel) return ShowPanel(instance, e->extendedPanel, Kind::Extended);
        }
    Record(s.libraryName, 0, "error");
    if (HWND app = AppWindowOf(s)) WinSendMsg(Receiver(app), HM_EXT_HELP_UNDEFINED, nullptr, nullptr);
    return HMERR_HELPITEM_NOT_FOUND;
}

ULONG KeysHelp(HWND instance) {
    Snapshot s = Snap(instance);
    HWND app = AppWindowOf(s);
    if (!app) return Fail(s, HMERR_INVALID_QUERY_APP_WND, 0);
    auto panel = SHORT1FROMMR(WinSendMsg(Receiver(app), HM_QUERY_KEYS_HELP, nullptr, nullptr));
    if (!panel) return Fail(Snap(instance), HMERR_PANEL_NOT_FOUND, 0);
    return ShowPanel(instance, panel, Kind::Keys);
}

// The index (the library's terms in their order) or the contents (the panels in the file's order).
ULONG ListHelp(HWND instance, bool index) {
    Snapshot s = Snap(instance);
    if (!s.library) return Fail(s, HMERR_DATABASE_NOT_OPEN, 0);
    Page page;
    page.list = true;
    page.heading = index ? kIndexHeading.c_str() : kContentsHeading.c_str();
    if (index)
        for (const auto& e : s.library->index) page.rows.push_back(ListRow{e.term, e.panel});
    else
        for (const auto& p : s.library->panels) page.rows.push_back(ListRow{p.title, p.number});
    if (page.rows.empty()) return Fail(s, index ? HMERR_INDEX_NOT_FOUND : HMERR_CONTENT_NOT_FOUND, 0);
    ShowPage(instance, std::move(page), true);
    Record(s.libraryName, 0, index ? "index" : "contents");
    return 0;
}

ULONG SetLibrary(HWND instance, const char* names) {
    std::string name = FirstName(Bounded(names));
    std::shared_ptr<const kv::help::Library> library;
    ULONG rc = LoadLibraryNamed(name, library);
    if (rc) return rc;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return HMERR_INVALID_HELP_INSTANCE_HDL;
        in->libraryName = name;
        in->library = std::move(library);
    }
    CloseView(instance);  // its pages were of the other library
    return 0;
}

ULONG SetTable(HWND instance, const HELPTABLE* table, HMODULE hmod) {
    if (!table) return HMERR_HELPTABLE_UNDEFINE;
    std::shared_ptr<const HelpTable> loaded;
    ULONG rc = LoadTable(table, hmod, loaded);
    if (rc) return rc;
    std::lock_guard lock(S().mutex);
    Instance* in = InstanceOf(instance);
    if (!in) return HMERR_INVALID_HELP_INSTANCE_HDL;
    in->table = std::move(loaded);
    return 0;
}

template <typename Change>
ULONG ChangeInstance(HWND instance, Change change) {
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return HMERR_INVALID_HELP_INSTANCE_HDL;
        change(*in);
    }
    Refresh(instance);
    return 0;
}

void ForgetInstance(HWND instance) {
    HWND view = 0;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        view = in->view;
        Instances().erase(instance);
    }
    if (view) WinDestroyWindow(view);
}

MRESULT EXPENTRY InstanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case HM_DISPLAY_HELP: return MRFROMLONG(DisplayHelp(hwnd, mp1, mp2));
    case kShowResolved: return MRFROMLONG(ShowPanel(hwnd, SHORT1FROMMP(mp1), static_cast<Kind>(LONGFROMMP(mp2))));
    case HM_EXT_HELP: return MRFROMLONG(ExtendedHelp(hwnd));
    case HM_KEYS_HELP: return MRFROMLONG(KeysHelp(hwnd));
    case HM_HELP_INDEX: return MRFROMLONG(ListHelp(hwnd, true));
    case HM_HELP_CONTENTS: return MRFROMLONG(ListHelp(hwnd, false));
    case HM_DISMISS_WINDOW: CloseView(hwnd); return nullptr;
    case HM_SET_HELP_WINDOW_TITLE: {
        std::string title = Bounded(static_cast<const char*>(PVOIDFROMMP(mp1)));
        if (title.size() > kv::help::kMaxTitle) title.resize(kv::help::kMaxTitle);
        return MRFROMLONG(ChangeInstance(hwnd, [&](Instance& in) { in.title = title; }));
    }
    case HM_SET_SHOW_PANEL_ID: {
        ULONG how = LONGFROMMP(mp1);
        if (how != CMIC_HIDE_PANEL_ID && how != CMIC_SHOW_PANEL_ID && how != CMIC_TOGGLE_PANEL_ID) return MRFROMLONG(FALSE);
        return MRFROMLONG(ChangeInstance(hwnd, [&](Instance& in) {
            in.showPanelId = how == CMIC_TOGGLE_PANEL_ID ? !in.showPanelId : how == CMIC_SHOW_PANEL_ID;
        }));
    }
    case HM_SET_ACTIVE_WINDOW: {
        HWND active = HWNDFROMMP(mp1);
        return MRFROMLONG(ChangeInstance(hwnd, [&](Instance& in) { in.activeWindow = active; }));
    }
    case HM_LOAD_HELP_TABLE:
        return MRFROMLONG(SetTable(hwnd, HELPTABLE_RESOURCE(SHORT1FROMMP(mp1)), static_cast<HMODULE>(LONGFROMMP(mp2))));
    case HM_CREATE_HELP_TABLE: return MRFROMLONG(SetTable(hwnd, static_cast<const HELPTABLE*>(PVOIDFROMMP(mp1)), 0));
    case HM_SET_HELP_LIBRARY_NAME: return MRFROMLONG(SetLibrary(hwnd, static_cast<const char*>(PVOIDFROMMP(mp1))));
    case HM_REPLACE_HELP_FOR_HELP:
    case HM_TUTORIAL:
        kv::trace::NotImplemented(msg == HM_TUTORIAL ? "HM_TUTORIAL" : "HM_REPLACE_HELP_FOR_HELP");
        return MRFROMLONG(HMERR_HELP_INST_CALLED_INVALID);
    case WM_DESTROY: ForgetInstance(hwnd); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// ---- the help window ----

// Inside the client: the heading, a rule, the text, a status line.
struct Geometry {
    LONG width = 0, height = 0;
    std::size_t TextWidth() const { return width > 2 ? static_cast<std::size_t>(width - 2) : 0; }
    std::size_t Rows() const { return height > 3 ? static_cast<std::size_t>(height - 3) : 0; }
    LONG RowY(std::size_t row) const { return height - 3 - static_cast<LONG>(row); }  // of text row n from the top
};

Geometry GeometryOf(HWND client) {
    RECTL r{0, 0, 0, 0};
    WinQueryWindowRect(client, &r);
    return Geometry{r.xRight, r.yTop};
}

struct Content {
    bool valid = false;
    bool list = false;
    bool canGoBack = false;
    std::string heading;
    std::vector<std::string> lines;
    std::size_t top = 0, selected = 0;
};

Content ContentOf(HWND client, std::size_t width) {
    Page page;
    std::shared_ptr<const kv::help::Library> library;
    Content c;
    {
        std::lock_guard lock(S().mutex);
        auto it = Views().find(client);
        Instance* in = it == Views().end() ? nullptr : InstanceOf(it->second);
        if (!in || in->pages.empty()) return c;
        page = in->pages.back();
        library = in->library;
        c.canGoBack = in->pages.size() > 1;
    }
    c.valid = true;
    c.list = page.list;
    c.top = page.top;
    c.selected = page.selected;
    if (page.list) {
        c.heading = page.heading;
        for (const auto& row : page.rows) c.lines.push_back(row.text.substr(0, width));
    } else if (const kv::help::Panel* panel = library ? library->Find(page.panel) : nullptr) {
        c.heading = panel->title;
        c.lines = kv::help::Layout(*panel, width);
    }
    return c;
}

void SetPosition(HWND client, std::size_t top, std::size_t selected) {
    {
        std::lock_guard lock(S().mutex);
        auto it = Views().find(client);
        Instance* in = it == Views().end() ? nullptr : InstanceOf(it->second);
        if (!in || in->pages.empty()) return;
        in->pages.back().top = top;
        in->pages.back().selected = selected;
    }
    WinInvalidateRect(client, nullptr, FALSE);
}

void DrawText(HPS hps, LONG x, LONG y, const std::string& text, LONG room, unsigned char attr) {
    LONG n = std::min<LONG>(static_cast<LONG>(text.size()), room);
    if (n > 0) DrawCells(hps, x, y, text.data(), n, attr);
}

void PaintView(HWND client) {
    RECTL r;
    HPS hps = WinBeginPaint(client, 0, &r);
    Geometry g{r.xRight, r.yTop};
    Content c = ContentOf(client, g.TextWidth());
    unsigned char text = AttrOf(SYSCLR_HELPTEXT, SYSCLR_HELPBACKGROUND);
    unsigned char heading = AttrOf(SYSCLR_HELPHILITE, SYSCLR_HELPBACKGROUND);
    unsigned char rule = static_cast<unsigned char>((text & 0xF0) | 0x08);
    FillCells(hps, r, ' ', text);
    if (g.height >= 1) DrawText(hps, 1, g.height - 1, c.heading, g.width - 2, heading);
    if (g.height >= 2) {
        std::string line(static_cast<std::size_t>(std::max<LONG>(g.width, 0)), '\xC4');
        DrawText(hps, 0, g.height - 2, line, g.width, rule);
    }
    for (std::size_t row = 0; row < g.Rows() && c.top + row < c.lines.size(); ++row) {
        std::size_t at = c.top + row;
        unsigned char attr = c.list && at == c.selected ? palette::kMenuHilite : text;
        if (attr != text) FillCells(hps, RECTL{0, g.RowY(row), g.width, g.RowY(row) + 1}, ' ', attr);
        DrawText(hps, 1, g.RowY(row), c.lines[at], g.width - 2, attr);
    }
    if (g.height >= 4) {
        FillCells(hps, RECTL{0, 0, g.width, 1}, ' ', palette::kDialog);
        std::string left = c.list ? std::string(kEnterShows.c_str()) : std::string();
        left = (c.canGoBack ? kEscBack.c_str() : kEscClose.c_str()) + left;
        DrawText(hps, 0, 0, left, g.width, palette::kDialog);
        if (!c.list && c.lines.size() > g.Rows()) {
            std::size_t last = std::min(c.top + g.Rows(), c.lines.size());
            std::string where = "Zeilen " + std::to_string(c.top + 1) + "-" + std::to_string(last) + " von " +
                                std::to_string(c.lines.size()) + " ";
            LONG x = g.width - static_cast<LONG>(where.size());
            if (x > static_cast<LONG>(left.size())) DrawText(hps, x, 0, where, g.width - x, palette::kDialog);
        }
    }
    WinEndPaint(hps);
}

// The position after a movement key, in 0..count-1.
std::size_t Step(std::size_t at, USHORT vkey, std::size_t count, std::size_t page) {
    std::size_t last = count ? count - 1 : 0;
    std::size_t jump = page > 1 ? page - 1 : 1;
    switch (vkey) {
    case VK_UP: return at ? at - 1 : 0;
    case VK_DOWN: return std::min(at + 1, last);
    case VK_PAGEUP: return at > jump ? at - jump : 0;
    case VK_PAGEDOWN: return std::min(at + jump, last);
    case VK_HOME: return 0;
    case VK_END: return last;
    default: return std::min(at, last);
    }
}

// The first row shown so that the selected one is visible.
std::size_t Follow(std::size_t top, std::size_t selected, std::size_t rows) {
    if (selected < top) return selected;
    if (rows && selected >= top + rows) return selected - rows + 1;
    return top;
}

void Move(HWND client, USHORT vkey) {
    Geometry g = GeometryOf(client);
    Content c = ContentOf(client, g.TextWidth());
    if (!c.valid) return;
    std::size_t rows = std::max<std::size_t>(g.Rows(), 1);
    if (c.list) {
        std::size_t selected = Step(c.selected, vkey, c.lines.size(), rows);
        SetPosition(client, Follow(c.top, selected, rows), selected);
        return;
    }
    std::size_t tops = c.lines.size() > rows ? c.lines.size() - rows + 1 : 1;
    SetPosition(client, Step(c.top, vkey, tops, rows), 0);
}

// A letter in a list: the next row that begins with it.
void Jump(HWND client, char typed) {
    Geometry g = GeometryOf(client);
    Content c = ContentOf(client, g.TextWidth());
    if (!c.valid || !c.list || c.lines.empty()) return;
    std::string key = kv::help::SortKey(std::string(1, typed));
    for (std::size_t step = 1; step <= c.lines.size(); ++step) {
        std::size_t at = (c.selected + step) % c.lines.size();
        if (kv::help::SortKey(c.lines[at]).rfind(key, 0) == 0) {
            SetPosition(client, Follow(c.top, at, std::max<std::size_t>(g.Rows(), 1)), at);
            return;
        }
    }
}

// Enter in a list: the chosen panel, on top of the list.
void Open(HWND client) {
    HWND instance = InstanceOfView(client);
    Page page;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in || in->pages.empty() || !in->pages.back().list) return;
        const Page& list = in->pages.back();
        if (list.selected >= list.rows.size()) return;
        page.panel = list.rows[list.selected].panel;
    }
    ShowPage(instance, std::move(page), false);
}

void Back(HWND client) {
    HWND instance = InstanceOfView(client);
    bool empty = true;
    {
        std::lock_guard lock(S().mutex);
        Instance* in = InstanceOf(instance);
        if (!in) return;
        if (!in->pages.empty()) in->pages.pop_back();
        empty = in->pages.empty();
    }
    if (empty)
        CloseView(instance);
    else
        Refresh(instance);
}

// True when the help window used the key; what it leaves goes to its frame.
bool ViewKey(HWND client, MPARAM mp1, MPARAM mp2) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT chr = SHORT1FROMMP(mp2);
    USHORT vkey = SHORT2FROMMP(mp2);
    if (fs & KC_KEYUP) return true;
    if (fs & (KC_CTRL | KC_ALT)) return false;  // Ctrl+Esc, Alt+F4: the frame's
    if (fs & KC_VIRTUALKEY) {
        switch (vkey) {
        case VK_ESC: Back(client); return true;
        case VK_UP:
        case VK_DOWN:
        case VK_PAGEUP:
        case VK_PAGEDOWN:
        case VK_HOME:
        case VK_END: Move(client, vkey); return true;
        case VK_NEWLINE:
        case VK_ENTER: Open(client); return true;
        case VK_F12: return false;  // the task list
        default: return true;
        }
    }
    if ((fs & KC_CHAR) && chr > ' ') Jump(client, static_cast<char>(chr));
    return true;
}

// A click on a row of a list selects it; a double click opens it.
void Point(HWND client, MPARAM mp1, bool open) {
    WinSetFocus(HWND_DESKTOP, client);
    Geometry g = GeometryOf(client);
    Content c = ContentOf(client, g.TextWidth());
    if (!c.valid || !c.list) return;
    LONG row = g.height - 3 - static_cast<SHORT>(SHORT2FROMMP(mp1));
    if (row < 0 || static_cast<std::size_t>(row) >= g.Rows()) return;
    std::size_t at = c.top + static_cast<std::size_t>(row);
    if (at >= c.lines.size()) return;
    SetPosition(client, c.top, at);
    if (open) Open(client);
}

void ForgetView(HWND client) {
    std::lock_guard lock(S().mutex);
    auto it = Views().find(client);
    if (it == Views().end()) return;
    if (Instance* in = InstanceOf(it->second)) {
        in->view = 0;
        in->viewClient = 0;
        in->pages.clear();
    }
    Views().erase(it);
}

MRESULT EXPENTRY ViewProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: PaintView(hwnd); return nullptr;
    case WM_CHAR:
        if (ViewKey(hwnd, mp1, mp2)) return MRFROMLONG(TRUE);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1DOWN: Point(hwnd, mp1, false); return MRFROMLONG(TRUE);
    case WM_BUTTON1DBLCLK: Point(hwnd, mp1, true); return MRFROMLONG(TRUE);
    case WM_CLOSE: CloseView(InstanceOfView(hwnd)); return nullptr;
    case WM_HELP: return nullptr;  // no help on the help window
    case WM_DESTROY: ForgetView(hwnd); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Registration {
    Registration() {
        ExtraControls().push_back({kInstanceClass, InstanceProc});
        ExtraControls().push_back({kViewClass, ViewProc});
    }
} registration;

// ---- F1 and WM_HELP ----

struct Answer {
    USHORT panel = 0;
    Kind kind = Kind::Panel;
};

// The help table's panel for a request in `start` (the focus, or the window
// asked): the innermost frame above it that has an entry decides; its
// subtable names the first window from start up to it that it knows (or the
// menu item), else the entry's extended help panel. No panel: 0.
Answer Resolve(const HelpTable& table, HWND start, const USHORT* menuItem) {
    for (HWND frame = start; frame; frame = ParentOf(frame)) {
        if (!IsFrame(frame)) continue;
        const TableEntry* entry = EntryOf(table, IdOf(frame));
        if (!entry) continue;
        if (menuItem) {
            if (USHORT panel = entry->PanelOf(*menuItem)) return Answer{panel, Kind::Panel};
        } else {
            for (HWND w = start; w && w != frame; w = ParentOf(w))
                if (USHORT panel = entry->PanelOf(IdOf(w))) return Answer{panel, Kind::Panel};
        }
        if (entry->extendedPanel) return Answer{entry->extendedPanel, Kind::Extended};
        return Answer{};
    }
    return Answer{};
}

// True when the table names a panel: shown, or its absence told to the application.
bool Ask(HWND instance, HWND start, const USHORT* menuItem) {
    Snapshot s = Snap(instance);
    if (!s.table) return false;
    Answer answer = Resolve(*s.table, start, menuItem);
    if (!answer.panel) return false;
    KV_TRACE(Pm, "help for window %u: panel %u", start, answer.panel);
    WinSendMsg(instance, kShowResolved, MPFROMSHORT(answer.panel), MPFROMLONG(static_cast<ULONG>(answer.kind)));
    return true;
}

}  // namespace

bool HelpForKey(HWND frame, HWND focus) {
    if (IsHelpView(frame)) return true;  // F1 in the help window itself: nothing more
    HWND instance = WinQueryHelpInstance(frame);
    if (!instance) return false;
    return Ask(instance, focus && WinIsChild(focus, frame) ? focus : frame, nullptr);
}

bool HelpForRequest(HWND window, USHORT id, USHORT source) {
    if (IsHelpView(TopLevelOf(window))) return true;
    HWND instance = WinQueryHelpInstance(window);
    if (!instance) return false;
    if (source == CMDSRC_MENU) return Ask(instance, window, &id);
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    return Ask(instance, focus && WinIsChild(focus, window) ? focus : window, nullptr);
}

}  // namespace kv::pm

using namespace kv::pm;

extern "C" {

HWND APIENTRY WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure) {
    PHELPINIT hi = phinitHMInitStructure;
    KV_TRACE(Pm, "WinCreateHelpInstance(%u, %s)", hab,
             hi && hi->pszHelpLibraryName ? Bounded(hi->pszHelpLibraryName).c_str() : "NULL");
    if (!hi) return 0;
    if (hi->cb < sizeof(HELPINIT)) {
        hi->ulReturnCode = HMERR_HELP_INST_CALLED_INVALID;
        return 0;
    }
    HWND hwnd = WinCreateWindow(HWND_OBJECT, kInstanceClass, nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
    if (!hwnd) {
        hi->ulReturnCode = HMERR_HELP_INSTANCE_UNDEFINE;  // no message queue on this thread
        return 0;
    }
    Instance in;
    in.libraryName = FirstName(Bounded(hi->pszHelpLibraryName));
    in.title = Bounded(hi->pszHelpWindowTitle);
    if (in.title.size() > kv::help::kMaxTitle) in.title.resize(kv::help::kMaxTitle);
    in.showPanelId = hi->fShowPanelId == CMIC_SHOW_PANEL_ID;
    ULONG rc = LoadLibraryNamed(in.libraryName, in.library);
    ULONG tableRc = LoadTable(hi->phtHelpTable, hi->hmodHelpTableModule, in.table);
    hi->ulReturnCode = rc ? rc : tableRc;
    std::lock_guard lock(S().mutex);
    Instances()[hwnd] = std::move(in);
    return hwnd;
}

BOOL APIENTRY WinDestroyHelpInstance(HWND hwndHelpInstance) {
    KV_TRACE(Pm, "WinDestroyHelpInstance(%u)", hwndHelpInstance);
    {
        std::lock_guard lock(S().mutex);
        if (!InstanceOf(hwndHelpInstance)) return FALSE;
    }
    return WinDestroyWindow(hwndHelpInstance);
}

BOOL APIENTRY WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
    KV_TRACE(Pm, "WinAssociateHelpInstance(%u, %u)", hwndHelpInstance, hwndApp);
    if (!WinIsWindow(0, hwndApp)) return FALSE;
    std::lock_guard lock(S().mutex);
    if (hwndHelpInstance && !InstanceOf(hwndHelpInstance)) return FALSE;
    for (auto& [hwnd, in] : Instances()) {  // a window has one instance
        auto& f = in.frames;
        f.erase(std::remove(f.begin(), f.end(), hwndApp), f.end());
    }
    if (hwndHelpInstance) InstanceOf(hwndHelpInstance)->frames.push_back(hwndApp);
    return TRUE;
}

HWND APIENTRY WinQueryHelpInstance(HWND hwndApp) {
    std::vector<HWND> chain = Chain(hwndApp);
    std::lock_guard lock(S().mutex);
    for (HWND w : chain)
        for (const auto& [hwnd, in] : Instances())
            if (std::find(in.frames.begin(), in.frames.end(), w) != in.frames.end()) return hwnd;
    return 0;
}

}  // extern "C"
