// The folder windows of the workplace (FolderWindow.h).
//
// A window's state lives in a table by its client window; the objects'
// windows find theirs through their parent. Nothing here keeps an object
// beyond the folder's content: before an object is opened or given a menu it
// is looked for in the content again, and titles and glyphs are copies, so
// an object that went meanwhile is never touched.
#include "FolderWindow.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Workplace.h"
#include "kv/cp850.h"
#include "kv/pm.h"
#include "kv/resource.h"
#include "kv/trace.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "os2/wpfsys.h"

namespace pmshell {
namespace {

using namespace kv::literals;

// Shows folders as windows of character cells and turns keys, mouse clicks and menu choices into
// calls on their objects. OpenFolderWindow creates a frame and enters a View under its client
// window; the window procedures look that View up for each message and pass it to the helpers.
// Refresh copies the folder's content into the View and matches the object windows to it, Layout
// places them, and painting works from the copies. Calls into objects can destroy a window and its
// View, so the View has to be looked up again after them.
constexpr const char* kClientClass = "KvShellFolder";
constexpr const char* kItemClass = "KvShellObject";
// Posted to a client: take the folder's content anew.
constexpr ULONG kRefresh = WM_USER + 0x500;

// The grid: an object is a glyph of two cells, a blank and its title in a
// cell of kCellWidth columns; a line of objects every kRowHeight rows.
constexpr LONG kCellWidth = 20;
// One column narrower than the cell, so neighbours keep a blank between them: the first object
// takes columns 1 to 19, the second 21 to 39.
constexpr LONG kItemWidth = kCellWidth - 1;
// Leaves 16 columns for the title, after two of glyph and a blank.
constexpr LONG kTitleWidth = kItemWidth - 3;
constexpr LONG kRowHeight = 2;
// A folder's frame: three cells of objects wide, seven lines high.
constexpr LONG kFolderCx = 3 * kCellWidth + 2, kFolderCy = 16;

constexpr unsigned char kDesktopAttr = 0x30;  // black on cyan
// For the cursor's object when it is not selected but the window has the focus; only the
// foreground differs from the plain colour.
constexpr unsigned char kDesktopCursorAttr = 0x3F;
constexpr unsigned char kFolderAttr = 0xF0;  // black on white
constexpr unsigned char kFolderCursorAttr = 0xF9;
constexpr unsigned char kSelectedAttr = 0x1F;          // white on blue, while the window has the focus
constexpr unsigned char kSelectedInactiveAttr = 0x70;  // otherwise
constexpr unsigned char kTitleRowAttr = 0x1F;
constexpr unsigned char kKeysRowAttr = 0x70;

// CP850 text has one byte for each cell, so the length of such a string is also its width on the
// screen.
static constexpr auto kFolderGlyph = "█▀"_cp850;
static constexpr auto kFileGlyph = "¶"_cp850;
static constexpr auto kShadowGlyph = "»"_cp850;
static constexpr auto kObjectGlyph = "■"_cp850;
static constexpr auto kCutMark = "»"_cp850;
static constexpr auto kKeys = " Eingabe=Öffnen  Umschalt+F10=Menü  Leertaste=Auswahl  Entf=Löschen"_cp850;
// The tilde marks the letter after it, b, as the mnemonic.
static constexpr auto kLogOffText = "A~bmelden"_cp850;

// Once stored, object is only compared with the pointers the folder hands out and not called
// through, because it may be gone by then.
struct Item {
    WPObject* object = nullptr;
    std::string title;  // one line, CP850
    std::string glyph;  // one or two cells
    // Compares all members, so a new title or glyph makes Refresh redraw just as a new object
    // does.
    bool operator==(const Item&) const = default;
};

// Lives from OpenFolderWindow until the client's WM_DESTROY. If an object's window cannot be
// created, windows is shorter than items, so an index has to be checked against the list it is
// used on.
struct View {
    WPFolder* folder = nullptr;
    bool desktop = false;
    HWND frame = 0;
    HWND client = 0;
    HSWITCH switchEntry = 0;
    std::string title;
    std::vector<Item> items;
    std::vector<HWND> windows;  // one per item, the same order
    int cursor = -1;            // the object the keys work on, -1 in an empty folder
    bool selected = false;      // the cursor's object is selected
    // Counts lines, not objects: with three columns, a topLine of 2 makes object 6 the first in
    // sight.
    int topLine = 0;            // the first line shown
    bool focused = false;
};

// A map keeps a View at its address while other windows come and go; only erasing its own entry
// makes a pointer to it invalid.
struct Tables {
    std::map<HWND, View> views;           // by client window
    std::map<HWND, PFNWP> watchedOwners;  // owners of the menus shown, their own procedures
    std::function<void()> logOff;
};

// Created at the first call and never freed, so window procedures can still use it while static
// objects are destroyed at exit.
Tables& T() {
    static auto* t = new Tables;
    return *t;
}

// Null until OpenFolderWindow has made the entry and again after WM_DESTROY, so callers have to
// expect messages without a View.
View* ViewOf(HWND client) {
    auto it = T().views.find(client);
    return it == T().views.end() ? nullptr : &it->second;
}

// An object window's id is this base plus its index; painting and mouse handling subtract the base
// again. The id is read back as 16 bits, so the sum has to fit in them.
ULONG ItemIdBase(const View& v) { return v.desktop ? kDesktopItemId : kFolderItemId; }

// ---- what an object looks like ----

std::string OneLine(const char* title) {
    // A null title becomes the empty string. StillThere compares titles after this same
    // conversion, so stored and fresh titles both have to pass through here.
    std::string s = title ? title : "";
    for (char& c : s)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return s;
}

// Asks the object's class for the icon, not the object itself. Without a resource that loads as a
// glyph, the kind of object decides.
std::string GlyphOf(WPObject* o) {
    ICONINFO info{};
    info.cb = ICONINFO_CB;
    _wpclsQueryIconData(somGetClass(o), &info);
    if (info.fFormat == ICON_RESOURCE) {
        std::string glyph;
        if (kv::res::LoadGlyph(info.hmod, RT_POINTER, info.resid, glyph) && !glyph.empty()) return glyph;
        KV_TRACE(Pm, "pmshell: icon %u of module %u not found", info.resid, info.hmod);
    }
    if (WPShadowClassData.classObject && somIsA(o, WPShadowClassData.classObject)) return kShadowGlyph.c_str();
    // Has to come before the file system test: WPFolder descends from WPFileSystem, so a folder
    // would otherwise get the file's glyph.
    if (WPFolderClassData.classObject && somIsA(o, WPFolderClassData.classObject)) return kFolderGlyph.c_str();
    if (WPFileSystemClassData.classObject && somIsA(o, WPFileSystemClassData.classObject)) return kFileGlyph.c_str();
    return kObjectGlyph.c_str();
}

// The title cut to the cell, a mark where it was cut.
std::string Shown(const std::string& title) {
    // A title of 16 characters stays whole; one of 20 keeps its first 15 and gets the mark as its
    // sixteenth.
    if (static_cast<LONG>(title.size()) <= kTitleWidth) return title;
    return title.substr(0, kTitleWidth - 1) + kCutMark.c_str();
}

// ---- the grid ----

struct Grid {
    LONG columns = 1;
    LONG lines = 1;
    LONG firstY = 0;  // the row (from the bottom) of the first line
};

// Rows count from the bottom. A desktop of 80 by 25 has its first line in row 23 and its last in
// row 1, which gives 4 columns and (23 - 1) / 2 + 1 = 12 lines.
Grid GridOf(const View& v) {
    RECTL r{};
    WinQueryWindowRect(v.client, &r);
    Grid g;
    LONG top = v.desktop ? r.yTop - 2 : r.yTop - 1;  // the desktop's title row
    LONG bottom = v.desktop ? 1 : 0;                 // and its row of keys
    // At least one column, however narrow the window, because Layout, the keys and painting divide
    // by it or step by it.
    g.columns = std::max<LONG>(1, r.xRight / kCellWidth);
    g.lines = std::max<LONG>(1, (top - bottom) / kRowHeight + 1);
    g.firstY = top;
    return g;
}

// Places the objects' windows, the cursor's line in sight.
void Layout(View& v) {
    Grid g = GridOf(v);
    if (v.cursor >= 0) {
        int line = static_cast<int>(v.cursor / g.columns);
        if (line < v.topLine) v.topLine = line;
        if (line >= v.topLine + g.lines) v.topLine = line - static_cast<int>(g.lines) + 1;
    }
    int lastLine = v.items.empty() ? 0 : static_cast<int>((static_cast<LONG>(v.items.size()) - 1) / g.columns);
    v.topLine = std::clamp(v.topLine, 0, std::max(0, lastLine - static_cast<int>(g.lines) + 1));
    for (std::size_t i = 0; i < v.windows.size(); ++i) {
        LONG line = static_cast<LONG>(i) / g.columns - v.topLine;
        LONG column = static_cast<LONG>(i) % g.columns;
        bool shown = line >= 0 && line < g.lines;
        // Later lines lie lower and so get a smaller y. Windows out of sight are placed as well,
        // but hidden.
        WinSetWindowPos(v.windows[i], 0, column * kCellWidth + 1, g.firstY - line * kRowHeight, kItemWidth, 1,
                        SWP_MOVE | SWP_SIZE | (shown ? SWP_SHOW : SWP_HIDE));
    }
    WinInvalidateRect(v.client, nullptr, TRUE);
}

void SetSwitchTitle(View& v) {
    SWCNTRL sw{};
    sw.hwnd = v.frame;
    sw.uchVisibility = SWL_VISIBLE;
    sw.fbJump = SWL_JUMPABLE;
    std::snprintf(sw.szSwtitle, sizeof sw.szSwtitle, "%s", v.title.c_str());
    // The first call adds the entry and keeps its handle; later calls change that same entry, so a
    // window is listed once.
    if (v.switchEntry)
        WinChangeSwitchEntry(v.switchEntry, &sw);
    else
        v.switchEntry = WinAddSwitchEntry(&sw);
}

// The folder's content anew; the cursor stays on its object when that is still there.
void Refresh(HWND client) {
    View* v = ViewOf(client);
    if (!v) return;
    WPFolder* folder = v->folder;
    // Has to come before the walk, since it brings the folder's objects into memory for
    // _wpQueryContent to find.
    _wpPopulate(folder, 0, nullptr, FALSE);
    // Collected aside, so the View is left alone until all calls into the objects are done.
    std::vector<Item> now;
    for (WPObject* o = _wpQueryContent(folder, nullptr, QC_FIRST); o; o = _wpQueryContent(folder, o, QC_NEXT)) {
        if (_wpQueryStyle(o) & OBJSTYLE_NOTVISIBLE) continue;
        now.push_back(Item{o, OneLine(_wpQueryTitle(o)), GlyphOf(o)});
    }
    std::string title = OneLine(_wpQueryTitle(folder));
    v = ViewOf(client);  // the calls above may have closed the window
    if (!v) return;
    if (title != v->title) {
        v->title = title;
        if (!v->desktop) WinSetWindowText(v->frame, title.c_str());
        SetSwitchTitle(*v);
        WinInvalidateRect(client, nullptr, FALSE);
    }
    // Most of the work is skipped when nothing changed, so refreshing often does not make the
    // windows flicker.
    if (now == v->items) return;
    KV_TRACE(Pm, "pmshell: %s holds %zu objects", v->title.c_str(), now.size());
    // Null when the folder was empty before; no item has a null object, so the search below then
    // finds nothing.
    WPObject* atCursor = v->cursor >= 0 && v->cursor < static_cast<int>(v->items.size()) ? v->items[v->cursor].object : nullptr;
    v->items = std::move(now);
    int n = static_cast<int>(v->items.size());
    auto it = std::find_if(v->items.begin(), v->items.end(), [&](const Item& i) { return i.object == atCursor; });
    // When the object is gone the cursor keeps its index, held to the last object: index 4 with 4
    // objects left becomes 3. The first filling turns -1 into 0, and an emptied folder gives -1.
    if (it != v->items.end())
        v->cursor = static_cast<int>(it - v->items.begin());
    else
        v->cursor = std::min(std::max(v->cursor, 0), n - 1);
    if (v->cursor < 0) v->selected = false;
    // Windows come and go only at the end of the list, so a window's index always matches its id.
    // They are not tied to objects: the loop below gives each one its new text.
    while (static_cast<int>(v->windows.size()) > n) {
        WinDestroyWindow(v->windows.back());
        v->windows.pop_back();
    }
    while (static_cast<int>(v->windows.size()) < n) {
        ULONG id = ItemIdBase(*v) + static_cast<ULONG>(v->windows.size());
        HWND w = WinCreateWindow(client, kItemClass, "", 0, 0, 0, kItemWidth, 1, client, HWND_TOP, id, nullptr, nullptr);
        // Stopping here keeps the ids without a gap; the objects left over have no window for now.
        if (!w) break;
        v->windows.push_back(w);
    }
    for (std::size_t i = 0; i < v->windows.size(); ++i) {
        WinSetWindowText(v->windows[i], v->items[i].title.c_str());
        WinInvalidateRect(v->windows[i], nullptr, FALSE);
    }
    Layout(*v);
}

void PostRefresh(HWND client) { WinPostMsg(client, kRefresh, nullptr, nullptr); }

// The object of the index if the folder still holds it.
WPObject* StillThere(const View& v, int index) {
    if (index < 0 || index >= static_cast<int>(v.items.size())) return nullptr;
    const Item& item = v.items[static_cast<std::size_t>(index)];
    // The stored pointer is only compared, so it may be stale. The title is checked too, in case a
    // new object has taken the old one's address; a renamed object therefore counts as gone, and
    // the callers refresh instead.
    for (WPObject* o = _wpQueryContent(v.folder, nullptr, QC_FIRST); o; o = _wpQueryContent(v.folder, o, QC_NEXT))
        if (o == item.object) return OneLine(_wpQueryTitle(o)) == item.title ? o : nullptr;
    return nullptr;
}

// All object windows are repainted, since the one the cursor left has to lose its colour as well.
void ShowCursor(View& v) {
    Layout(v);
    for (HWND w : v.windows) WinInvalidateRect(w, nullptr, FALSE);
}

void MoveCursor(View& v, int to) {
    if (v.items.empty()) return;
    // Callers may ask for any index: from object 4 of 6, one line down in three columns asks for 7
    // and gets 5, the last.
    v.cursor = std::clamp(to, 0, static_cast<int>(v.items.size()) - 1);
    v.selected = true;
    ShowCursor(v);
}

// ---- opening, menus ----

void Open(HWND client, int index) {
    View* v = ViewOf(client);
    if (!v) return;
    WPObject* o = StillThere(*v, index);
    if (!o) {
        Refresh(client);
        return;
    }
    KV_TRACE(Pm, "pmshell: opens %s", v->items[static_cast<std::size_t>(index)].title.c_str());
    _wpViewObject(o, 0, OPEN_DEFAULT, 0);  // may close windows, this one too
    // v may be invalid by now, so the table is asked again. Posting lets the refresh run after the
    // current message is done.
    if (ViewOf(client)) PostRefresh(client);
}

void Delete(HWND client) {
    View* v = ViewOf(client);
    if (!v || !v->selected) return;
    WPObject* o = StillThere(*v, v->cursor);
    if (!o) {
        Refresh(client);
        return;
    }
    // Checked before _wpDelete, so the user is not asked about an object that has to stay.
    if (_wpQueryStyle(o) & OBJSTYLE_NODELETE) {
        WinAlarm(HWND_DESKTOP, WA_WARNING);
        return;
    }
    _wpDelete(o, CONFIRM_DELETE);  // asks first; o may be gone now
    if (ViewOf(client)) PostRefresh(client);
}

// The owner of a menu a folder window showed: "Abmelden" is the shell's, and
// after any other choice the folder windows look at their content again.
MRESULT EXPENTRY WatchedOwnerProc(HWND owner, ULONG msg, MPARAM mp1, MPARAM mp2) {
    auto it = T().watchedOwners.find(owner);
    if (it == T().watchedOwners.end()) return WinDefWindowProc(owner, msg, mp1, mp2);
    // Copied out because the entry is erased on WM_DESTROY before the call below. That call may
    // itself destroy the owner, so the iterator is not used after it.
    PFNWP own = it->second;
    if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == kLogOffMenuId) {
        KV_TRACE(Pm, "pmshell: Abmelden");
        if (T().logOff) T().logOff();
        // The item was added by AddLogOff, so the owner's own procedure does not get to see this
        // command.
        return nullptr;
    }
    if (msg == WM_DESTROY) T().watchedOwners.erase(it);
    MRESULT r = own(owner, msg, mp1, mp2);
    if (msg == WM_COMMAND) RefreshFolderWindows();
    return r;
}

// "Abmelden" at the end of the desktop's menu; the menu's top row stays where it was.
void AddLogOff(HWND menu) {
    SWP before{};
    WinQueryWindowPos(menu, &before);
    MENUITEM mi{};
    mi.iPosition = MIT_END;
    mi.afStyle = MIS_TEXT;
    mi.id = kLogOffMenuId;
    WinSendMsg(menu, MM_INSERTITEM, &mi, const_cast<char*>(kLogOffText.c_str()));
    SWP after{};
    WinQueryWindowPos(menu, &after);
    // Growing would move the top edge, as y is the bottom row. A menu at y 10 with 8 rows has its
    // top in row 17; with 9 rows it has to move to y 9 to keep it. The clamp holds it above row 0
    // and, if it fits, within 25 rows.
    LONG top = before.y + before.cy - 1;
    LONG y = std::clamp<LONG>(top - after.cy + 1, 1, std::max<LONG>(1, 25 - after.cy));
    WinSetWindowPos(menu, 0, after.x, y, 0, 0, SWP_MOVE);
}

void Menu(HWND client, int index, POINTL at) {
    View* v = ViewOf(client);
    if (!v) return;
    // A negative index stands for the folder itself, which is not looked for in its own content.
    WPObject* target = index >= 0 ? StillThere(*v, index) : v->folder;
    if (!target) {
        Refresh(client);
        return;
    }
    // Worked out before the menu is shown, because v is not to be read after that call.
    bool desktopMenu = v->desktop && index < 0;
    HWND menu = _wpDisplayMenu(target, v->frame, client, &at, MENU_OBJECTPOPUP, 0);
    if (!menu) return;
    // An owner is subclassed once only. A second time would store WatchedOwnerProc as the owner's
    // own procedure, and it would then call itself without end.
    if (HWND owner = WinQueryWindow(menu, QW_OWNER); owner && !T().watchedOwners.count(owner))
        if (PFNWP own = WinSubclassWindow(owner, WatchedOwnerProc)) T().watchedOwners[owner] = own;
    if (desktopMenu) AddLogOff(menu);
}

// Where a menu of the keyboard stands: under the cursor's object, or at the
// top left of the folder's objects.
POINTL MenuPoint(const View& v, int index) {
    POINTL p{2, 0};
    if (index >= 0 && index < static_cast<int>(v.windows.size())) {
        SWP swp{};
        WinQueryWindowPos(v.windows[static_cast<std::size_t>(index)], &swp);
        // Three columns in is where the title starts, and one row down leaves the object itself
        // readable.
        p = POINTL{swp.x + 3, swp.y - 1};
        WinMapWindowPoints(v.client, HWND_DESKTOP, &p, 1);
        return p;
    }
    RECTL r{};
    WinQueryWindowRect(v.client, &r);
    p = POINTL{2, r.yTop - (v.desktop ? 2 : 1)};
    WinMapWindowPoints(v.client, HWND_DESKTOP, &p, 1);
    return p;
}

POINTL PointerPoint(HWND hwnd, MPARAM mp1) {
    // The casts to SHORT keep the sign: a position left of or below the window would otherwise
    // turn into a large positive number.
    POINTL p{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return p;
}

// ---- keys ----

int FirstLetter(const View& v, char typed) {
    int n = static_cast<int>(v.items.size());
    char want = kv::Cp850ToUpper(typed);
    for (int step = 1; step <= n; ++step) {
        // Starts after the cursor and wraps, trying the cursor's own object last: from object 2 of
        // 5 the order is 3, 4, 0, 1, 2. Typing a letter again thus walks through all matches. With
        // no objects the loop does not run, so n is never zero here.
        int i = ((v.cursor < 0 ? -1 : v.cursor) + step) % n;
        const std::string& t = v.items[static_cast<std::size_t>(i)].title;
        if (!t.empty() && kv::Cp850ToUpper(t[0]) == want) return i;
    }
    return -1;
}

bool MoveFrame(View& v, USHORT vkey) {
    SWP swp{};
    WinQueryWindowPos(v.frame, &swp);
    LONG dx = vkey == VK_LEFT ? -1 : vkey == VK_RIGHT ? 1 : 0;
    LONG dy = vkey == VK_DOWN ? -1 : vkey == VK_UP ? 1 : 0;
    // Keeps the whole frame on the 80 by 25 screen: one 62 columns wide can have x from 0 to 18. A
    // frame already at the edge stays, and the key still counts as used.
    LONG x = std::clamp<LONG>(swp.x + dx, 0, std::max<LONG>(0, 80 - swp.cx));
    LONG y = std::clamp<LONG>(swp.y + dy, 0, std::max<LONG>(0, 25 - swp.cy));
    WinSetWindowPos(v.frame, 0, x, y, 0, 0, SWP_MOVE);
    return true;
}

bool Key(HWND client, MPARAM mp1, MPARAM mp2) {
    View* v = ViewOf(client);
    USHORT fs = SHORT1FROMMP(mp1);
    // False hands the key to WinDefWindowProc; true means it was used up here, even if nothing
    // moved.
    if (!v || (fs & KC_KEYUP)) return false;
    USHORT ch = SHORT1FROMMP(mp2), vkey = SHORT2FROMMP(mp2);
    Grid g = GridOf(*v);
    // A page is all the objects in sight, such as 3 columns by 7 lines, 21 objects.
    int columns = static_cast<int>(g.columns), page = static_cast<int>(g.columns * g.lines);
    if (fs & KC_VIRTUALKEY) {
        bool arrow = vkey == VK_LEFT || vkey == VK_RIGHT || vkey == VK_UP || vkey == VK_DOWN;
        if ((fs & KC_CTRL) && arrow && !v->desktop) return MoveFrame(*v, vkey);
        if (fs & (KC_CTRL | KC_ALT)) return false;  // the frame's: Alt+F4, Ctrl+Esc
        switch (vkey) {
        case VK_LEFT: MoveCursor(*v, v->cursor - 1); return true;
        case VK_RIGHT: MoveCursor(*v, v->cursor + 1); return true;
        case VK_UP: MoveCursor(*v, v->cursor - columns); return true;
        case VK_DOWN: MoveCursor(*v, v->cursor + columns); return true;
        case VK_PAGEUP: MoveCursor(*v, v->cursor - page); return true;
        case VK_PAGEDOWN: MoveCursor(*v, v->cursor + page); return true;
        case VK_HOME: MoveCursor(*v, 0); return true;
        case VK_END: MoveCursor(*v, static_cast<int>(v->items.size()) - 1); return true;
        case VK_SPACE:
            if (v->cursor >= 0) v->selected = !v->selected;
            ShowCursor(*v);
            return true;
        case VK_NEWLINE:
        case VK_ENTER:
            if (v->selected) Open(client, v->cursor);
            return true;
        case VK_DELETE: Delete(client); return true;
        default: return false;  // the frame's: Shift+F10, F1, F12
        }
    }
    // The blank is left out because Space switches the selection. A letter that matches no title
    // is still used up.
    if ((fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT)) && ch > ' ') {
        int at = FirstLetter(*v, static_cast<char>(ch));
        if (at >= 0) MoveCursor(*v, at);
        return true;
    }
    return false;
}

// ---- painting ----

void PaintClient(HWND client) {
    RECTL r{};
    HPS hps = WinBeginPaint(client, 0, &r);
    RECTL all{};
    WinQueryWindowRect(client, &all);
    View* v = ViewOf(client);
    bool desktop = v && v->desktop;
    // Painted even without a View, since the window can be asked to paint before its entry exists.
    kv::pm::FillCells(hps, all, ' ', desktop ? kDesktopAttr : kFolderAttr);
    if (v) {
        LONG cx = all.xRight, cy = all.yTop;
        Grid g = GridOf(*v);
        if (desktop) {
            RECTL top{0, cy - 1, cx, cy};
            kv::pm::FillCells(hps, top, ' ', kTitleRowAttr);
            std::string t = " " + v->title + " ";
            LONG x = std::max<LONG>(0, (cx - static_cast<LONG>(t.size())) / 2);
            kv::pm::DrawCells(hps, x, cy - 1, t.data(), static_cast<LONG>(t.size()), kTitleRowAttr);
            RECTL keys{0, 0, cx, 1};
            kv::pm::FillCells(hps, keys, ' ', kKeysRowAttr);
            kv::pm::DrawCells(hps, 0, 0, kKeys.c_str(), static_cast<LONG>(kKeys.size()), kKeysRowAttr);
        }
        // More lines above or below than are shown.
        LONG lines = v->items.empty() ? 0 : (static_cast<LONG>(v->items.size()) - 1) / g.columns + 1;
        unsigned char attr = desktop ? kDesktopAttr : kFolderAttr;
        if (v->topLine > 0) kv::pm::DrawCells(hps, cx - 1, g.firstY, "^", 1, attr);
        if (v->topLine + g.lines < lines) kv::pm::DrawCells(hps, cx - 1, g.firstY - (g.lines - 1) * kRowHeight, "v", 1, attr);
    }
    WinEndPaint(hps);
}

void PaintItem(HWND item) {
    RECTL r{};
    HPS hps = WinBeginPaint(item, 0, &r);
    HWND client = WinQueryWindow(item, QW_PARENT);
    const View* v = ViewOf(client);
    if (v) {
        // Unsigned, so an id below the base would give a huge index, which the size check below
        // turns away.
        auto index = static_cast<std::size_t>(WinQueryWindowUShort(item, QWS_ID) - ItemIdBase(*v));
        bool cursor = static_cast<int>(index) == v->cursor;
        unsigned char normal = v->desktop ? kDesktopAttr : kFolderAttr;
        unsigned char attr = normal;
        // The selection wins over the plain cursor, and keeps a colour without the focus; a cursor
        // without selection shows only with it.
        if (cursor && v->selected)
            attr = v->focused ? kSelectedAttr : kSelectedInactiveAttr;
        else if (cursor && v->focused)
            attr = v->desktop ? kDesktopCursorAttr : kFolderCursorAttr;
        RECTL all{0, 0, kItemWidth, 1};
        kv::pm::FillCells(hps, all, ' ', normal);
        if (index < v->items.size()) {
            const Item& i = v->items[index];
            // Cut to two cells, so a longer glyph cannot run into the blank and the title.
            std::string glyph = i.glyph.substr(0, 2);
            kv::pm::DrawCells(hps, 0, 0, glyph.data(), static_cast<LONG>(glyph.size()), normal);
            std::string title = Shown(i.title);
            RECTL text{3, 0, 3 + static_cast<LONG>(title.size()), 1};
            kv::pm::FillCells(hps, text, ' ', attr);
            kv::pm::DrawCells(hps, 3, 0, title.data(), static_cast<LONG>(title.size()), attr);
        }
    }
    WinEndPaint(hps);
}

// ---- window procedures ----

MRESULT EXPENTRY ItemProc(HWND item, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND client = WinQueryWindow(item, QW_PARENT);
    auto indexOf = [&]() -> int {
        const View* v = ViewOf(client);
        return v ? static_cast<int>(WinQueryWindowUShort(item, QWS_ID) - ItemIdBase(*v)) : -1;
    };
    // Takes the focus to the client, not to the object's window, because ClientProc handles the
    // keys for all objects.
    auto pick = [&](int index) {
        View* v = ViewOf(client);
        if (!v) return;
        WinSetFocus(HWND_DESKTOP, client);
        MoveCursor(*v, index);
    };
    switch (msg) {
    case WM_PAINT: PaintItem(item); return nullptr;
    case WM_BUTTON1DOWN: pick(indexOf()); return MRFROMLONG(TRUE);
    case WM_BUTTON1DBLCLK: {
        // Read before pick and Open, which may change or close the window; Open checks the index
        // again.
        int index = indexOf();
        pick(index);
        Open(client, index);
        return MRFROMLONG(TRUE);
    }
    // The menu comes with WM_CONTEXTMENU, so the press itself is only marked as handled.
    case WM_BUTTON2DOWN: return MRFROMLONG(TRUE);
    case WM_CONTEXTMENU: {
        int index = indexOf();
        pick(index);
        const View* v = ViewOf(client);
        if (!v) return MRFROMLONG(TRUE);
        // A nonzero second half of mp2 means the keyboard asked, so there is no pointer position
        // to use.
        Menu(client, index, SHORT2FROMMP(mp2) ? MenuPoint(*v, index) : PointerPoint(item, mp1));
        return MRFROMLONG(TRUE);
    }
    default: return WinDefWindowProc(item, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY ClientProc(HWND client, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: PaintClient(client); return nullptr;
    case WM_SIZE:
        // A new width can change the number of columns, so every object may need another place.
        if (View* v = ViewOf(client)) Layout(*v);
        return nullptr;
    case kRefresh: Refresh(client); return nullptr;
    case WM_ACTIVATE:
        if (SHORT1FROMMP(mp1)) {
            PostRefresh(client);
            // The desktop stays below every other window, also while it is active.
            if (View* v = ViewOf(client); v && v->desktop)
                WinSetWindowPos(v->frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_ZORDER);
        }
        return nullptr;
    case WM_SETFOCUS:
        if (View* v = ViewOf(client)) {
            // The colour of the cursor's object depends on the focus, hence the repaint.
            v->focused = LONGFROMMP(mp2) != 0;
            for (HWND w : v->windows) WinInvalidateRect(w, nullptr, FALSE);
        }
        return nullptr;
    case WM_CHAR:
        if (Key(client, mp1, mp2)) return MRFROMLONG(TRUE);
        return WinDefWindowProc(client, msg, mp1, mp2);
    case WM_BUTTON1DOWN:
        if (View* v = ViewOf(client)) {
            WinSetFocus(HWND_DESKTOP, client);
            // Only the selection goes; the cursor stays where it was, so the arrows go on from
            // there.
            v->selected = false;
            ShowCursor(*v);
        }
        return MRFROMLONG(TRUE);
    case WM_CONTEXTMENU: {
        View* v = ViewOf(client);
        if (!v) return MRFROMLONG(TRUE);
        bool keyboard = SHORT2FROMMP(mp2) != 0;
        // The keyboard asks for the selected object's menu, or the folder's without one. The mouse
        // gets here only beside the objects, so it drops the selection and asks for the folder's.
        if (keyboard && v->selected && v->cursor >= 0) {
            Menu(client, v->cursor, MenuPoint(*v, v->cursor));
        } else {
            if (!keyboard) {
                v->selected = false;
                ShowCursor(*v);
            }
            Menu(client, -1, keyboard ? MenuPoint(*v, -1) : PointerPoint(client, mp1));
        }
        return MRFROMLONG(TRUE);
    }
    case WM_CLOSE:
        // A folder's window closes; the desktop's stays (the workplace ends by its menu).
        if (View* v = ViewOf(client); v && !v->desktop) WinDestroyWindow(v->frame);
        return nullptr;
    case WM_DESTROY: {
        auto it = T().views.find(client);
        if (it != T().views.end()) {
            // The entry's handle is kept only in the View, so it has to be removed from the switch
            // list before the View is erased.
            if (it->second.switchEntry) WinRemoveSwitchEntry(it->second.switchEntry);
            KV_TRACE(Pm, "pmshell: the window of %s closes", it->second.title.c_str());
            T().views.erase(it);
        }
        return nullptr;
    }
    default: return WinDefWindowProc(client, msg, mp1, mp2);
    }
}

}  // namespace

bool RegisterFolderClasses(HAB hab) {
    return WinRegisterClass(hab, kClientClass, ClientProc, CS_SIZEREDRAW, 0) &&
           WinRegisterClass(hab, kItemClass, ItemProc, 0, 0);
}

HWND OpenFolderWindow(WPFolder* folder, bool desktop, HWND owner) {
    if (!folder) return 0;
    std::string title = OneLine(_wpQueryTitle(folder));
    ULONG flags = desktop ? 0 : FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kClientClass, desktop ? "" : title.c_str(), 0,
                                    NULLHANDLE, desktop ? kDesktopWindowId : kFolderWindowId, &client);
    if (!frame) {
        KV_TRACE(Pm, "pmshell: no window for %s", title.c_str());
        return 0;
    }
    // Made only after the window exists, so messages sent during creation found no View. The
    // Refresh below therefore has to fill and lay out the window.
    View& v = T().views[client];
    v.folder = folder;
    v.desktop = desktop;
    v.frame = frame;
    v.client = client;
    v.title = title;
    if (desktop) {
        WinSetWindowPos(frame, HWND_BOTTOM, 0, 0, 80, 25, SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    } else {
        // Cascaded on the right, so the desktop's first column stays in sight.
        int others = 0;
        for (const auto& [c, view] : T().views)
            if (!view.desktop && c != client) ++others;
        // Five places in turn: with two other folders open the frame goes to x 18, y 5; with five
        // it is back at x 14, y 7.
        LONG step = others % 5;
        if (owner) WinSetOwner(frame, owner);
        WinSetWindowPos(frame, HWND_TOP, 14 + 2 * step, 7 - step, kFolderCx, kFolderCy, SWP_MOVE | SWP_SIZE | SWP_ZORDER);
    }
    SetSwitchTitle(v);
    Refresh(client);
    View* made = ViewOf(client);
    // Refresh calls into the folder's objects, which may have closed the window; v must not be
    // used from here on.
    if (!made) return 0;
    // The first object starts out selected, so Enter works at once.
    if (made->cursor >= 0) made->selected = true;
    _wpRegisterView(folder, frame, OPEN_CONTENTS);
    WinShowWindow(frame, TRUE);
    WinSetActiveWindow(HWND_DESKTOP, frame);
    KV_TRACE(Pm, "pmshell: the window of %s opens", title.c_str());
    return frame;
}

void RefreshFolderWindows() {
    // Posted, not called directly: Refresh can end up closing a window, which would erase an entry
    // of the map during this loop.
    for (const auto& [client, view] : T().views) PostRefresh(client);
}

// An empty function is allowed; the menu item then does nothing.
void SetLogOffHandler(std::function<void()> logOff) { T().logOff = std::move(logOff); }

}  // namespace pmshell
