// The views every object has, through the classes' methods as a class
// library calls them: the settings notebook that wpAddSettingsPages fills
// (page order, numbering per major tab, a page that cannot be made, the
// general page that takes over the title, help on F1, the keys that must not
// close it, Alt+F4 that does), and the popup menu (the runtime's entries as
// filter and style leave them, template items a class inserts, the choice
// that reaches wpMenuItemSelected, the runtime's own choices and the shell's
// hooks). The test class is a folder class built here as a class library
// builds one; its pages and menu items are in wps_views.rc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#define INCL_WIN
#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/pmloop.h"
#include "kvtest/pmwindows.h"
#include "os2.h"
#include "os2/pmstddlg.h"
#include "os2/pmwp.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "os2/wpfolder.h"
#include "wps/runtime.h"
#include "wps_views.h"

namespace fs = std::filesystem;

namespace {

using kvtest::Children;
using kvtest::ClassOf;
using kvtest::ChildOfClass;
using kvtest::DescribeMenu;

using namespace kv::literals;

// The build's file in BinDir, the library name a page passes in its PAGEINFO and the name expected
// in the help request are all this string. The copy on the machine lies in C:\HILFE, which HELP
// names.
constexpr const char* kHelpLibrary = "WPSVIEWS.HLP";

// ---- what the test class does, set by each test ----

struct PageDescription {
    std::string name;        // the tab text and the name in the log
    ULONG dialog = 0;        // 0: the class makes the page window itself
    USHORT style = BKA_MAJOR;
    USHORT order = BKA_FIRST;
    // An index must point to an earlier entry of the same list, since g.inserted grows by one
    // entry per page while the list is worked through. With -1 the page id in relativeId is used
    // instead.
    int relativeTo = -1;     // the page inserted as g.inserted[relativeTo], for BKA_NEXT and BKA_PREV
    ULONG relativeId = 0;    // or this page id
    bool numbered = true;
    USHORT helpPanel = 0;
    const char* helpLibrary = nullptr;
};

// What the class's methods do in the current test. The SOM class is built once and kept, so a test
// changes its behaviour by filling this in before it opens a view or a menu, and SetUp puts the
// defaults back.
struct ClassBehaviour {
    bool parentPages = true;  // the runtime's general page first
    std::vector<PageDescription> pages;
    // A page that was refused has its 0 here too, so index i belongs to pages[i].
    std::vector<ULONG> inserted;           // what wpInsertSettingsPage gave for each page
    std::map<HWND, std::string> madePages;  // windows the class made itself
    // CTXT_ bits that are cleared from the parent's filter result. 0 leaves that result as it is.
    ULONG filterOut = 0;
    std::function<void(WPObject*, HWND)> modify;
    bool parentChoice = true;  // let the runtime run a choice
    HWND lastFrame = 0;
    // What the methods and the dialog pages were told, in the order of the calls. The tests
    // compare it as one string made by Joined, so both a call too many and a wrong order show up.
    std::vector<std::string> log;
};

ClassBehaviour g;

void Log(const std::string& e) { g.log.push_back(e); }

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Reads the pointer that PageProc stored at WM_INITDLG. A window whose pointer is still null gives
// "?".
const char* NameOf(HWND page) {
    auto* name = static_cast<const char*>(WinQueryWindowPtr(page, QWL_USER));
    return name ? name : "?";
}

// Every dialog page: says what it is told.
MRESULT EXPENTRY PageProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        // mp2 is the pCreateParams of the page's PAGEINFO, a pointer into the name held in
        // g.pages. It is kept, not copied, so g.pages must stay unchanged as long as the page
        // window lives.
        WinSetWindowPtr(hwnd, QWL_USER, mp2);
        Log(std::string(NameOf(hwnd)) + " init");
        // FALSE tells the dialog manager that the focus was not set here, so it gives it to the
        // dialog's first field itself.
        return MRFROMLONG(FALSE);
    case WM_HELP: Log(std::string(NameOf(hwnd)) + " help"); return nullptr;
    // Only logged. The message still goes on to WinDefDlgProc, unlike WM_HELP, which ends here.
    case WM_DESTROY: Log(std::string(NameOf(hwnd)) + " destroyed"); break;
    default: break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- the test class: ViewsTest, a folder class ----

struct ViewsTestClassDataStructure {
    // Filled in by somBuildClass. ViewsTestClass also takes a value here as the sign that the
    // class exists already.
    SOMClass* classObject;
} ViewsTestClassData;
// Holds the parent's method table, which PARENT needs. It is filled in when the class is built, so
// no override can run before that.
somCClassDataStructure ViewsTestCClassData;

// Looks the method up in the parent's table instead of the object's own. A plain _wpSetTitle(self,
// title) inside the override would reach the override again and recurse without end.
#define PARENT(method) SOM_ParentResolve(WPObject, ViewsTestCClassData.parentMtab, method)

// Lets the runtime add its pages first, then inserts those of g.pages in list order. A page given
// as BKA_FIRST therefore lands in front of the general page. The result is the parent's alone;
// whether an insertion worked is seen in g.inserted.
BOOL SOMLINK VT_wpAddSettingsPages(WPFolder* self, HWND notebook) {
    BOOL ok = g.parentPages ? PARENT(wpAddSettingsPages)(self, notebook) : TRUE;
    // By reference, because page.name.c_str() is handed out as the create parameter and stays in
    // the page's window words. The name in a copy would be gone after the iteration.
    for (PageDescription& page : g.pages) {
        PAGEINFO pi{};
        pi.cb = sizeof pi;
        if (page.dialog) {
            pi.pfnwp = PageProc;
            pi.resid = NULLHANDLE;
            pi.dlgid = static_cast<USHORT>(page.dialog);
            pi.pCreateParams = const_cast<char*>(page.name.c_str());
        } else {
            // A bare frame of 40 by 4 cells as a child of the notebook. It does not run PageProc,
            // so such a page leaves nothing in the log; madePages lets a test recognise the window
            // by its handle.
            pi.hwndPage = WinCreateWindow(notebook, WC_FRAME, page.name.c_str(), 0, 0, 0, 40, 4, notebook, HWND_TOP, 0,
                                          nullptr, nullptr);
            g.madePages[pi.hwndPage] = page.name;
        }
        pi.usPageStyleFlags = page.style;
        pi.usPageInsertFlags = page.order;
        pi.ulPageInsertId =
            page.relativeTo >= 0 ? g.inserted[static_cast<std::size_t>(page.relativeTo)] : page.relativeId;
        pi.usSettingsFlags = page.numbered ? SETTINGS_PAGE_NUMBERS : 0;
        pi.pszName = const_cast<PSZ>(page.name.c_str());
        pi.idDefaultHelpPanel = page.helpPanel;
        pi.pszHelpLibraryName = const_cast<PSZ>(page.helpLibrary);
        g.inserted.push_back(_wpInsertSettingsPage(self, notebook, &pi));
    }
    return ok;
}

// Logs before it calls the parent, so the log tells of each attempt to set a title, whether or not
// the parent accepts it.
BOOL SOMLINK VT_wpSetTitle(WPFolder* self, PSZ title) {
    Log(std::string("wpSetTitle ") + (title ? title : "NULL"));
    return PARENT(wpSetTitle)(self, title);
}

// The mask is applied after the parent, so a test can only take entries away. With filterOut
// 0xFFFFFFFF nothing is left, whatever the parent returned.
ULONG SOMLINK VT_wpFilterPopupMenu(WPFolder* self, ULONG flags, HWND cnr, BOOL multi) {
    return PARENT(wpFilterPopupMenu)(self, flags, cnr, multi) & ~g.filterOut;
}

BOOL SOMLINK VT_wpModifyPopupMenu(WPFolder* self, HWND menu, HWND cnr, ULONG position) {
    BOOL ok = PARENT(wpModifyPopupMenu)(self, menu, cnr, position);
    if (g.modify) g.modify(self, menu);
    return ok;
}

// Everything that is to be remembered is stored before the parent runs the choice, since a delete
// can free self. Code added after the parent call must not touch self. With parentChoice off the
// choice counts as handled and nothing is run.
BOOL SOMLINK VT_wpMenuItemSelected(WPFolder* self, HWND frame, ULONG id) {
    Log("selected " + std::to_string(id));
    g.lastFrame = frame;
    return g.parentChoice ? PARENT(wpMenuItemSelected)(self, frame, id) : TRUE;  // self may be gone now
}

// Stands in for the parent's method and does not call it, so a help item leaves only its id in the
// log.
BOOL SOMLINK VT_wpMenuItemHelpSelected(WPFolder*, ULONG id) {
    Log("help item " + std::to_string(id));
    return TRUE;
}

// Brings functions of different signatures to the one pointer type of the override table. The cast
// drops the signature, so the compiler does not notice an override whose parameters differ from
// those of the method it replaces.
template <typename F>
somMethodProc Proc(F f) {
    return reinterpret_cast<somMethodProc>(f);
}

// Builds the class on the first call and returns the same class object afterwards, so it is shared
// by the tests of one process. Anything that differs between tests belongs in g, not here.
SOMClass* ViewsTestClass() {
    if (ViewsTestClassData.classObject) return ViewsTestClassData.classObject;
    SOMClassMgr* mgr = somEnvironmentNew();
    // The parent class has to exist before it is looked up by name and before
    // M_WPFolderClassData.classObject is read for the build below.
    WPFolderNewClass(1, 2);
    SOMClass* parent = somFindClass(mgr, "WPFolder", 1, 2);
    // Static, like the class info below, so that the tables outlive this call just as the class
    // does.
    static const somOverride overrides[] = {{"wpAddSettingsPages", Proc(VT_wpAddSettingsPages)},
                                            {"wpSetTitle", Proc(VT_wpSetTitle)},
                                            {"wpFilterPopupMenu", Proc(VT_wpFilterPopupMenu)},
                                            {"wpModifyPopupMenu", Proc(VT_wpModifyPopupMenu)},
                                            {"wpMenuItemSelected", Proc(VT_wpMenuItemSelected)},
                                            {"wpMenuItemHelpSelected", Proc(VT_wpMenuItemHelpSelected)}};
    static const somClassInfo info{"ViewsTest", 1, 0, 0, nullptr, 0, overrides,
                                   static_cast<unsigned>(sizeof overrides / sizeof overrides[0])};
    // The class object of M_WPFolder goes in as the metaclass, so the new class answers class
    // methods such as the wpclsNew that New calls on it.
    return somBuildClass(&info, parent, M_WPFolderClassData.classObject,
                         reinterpret_cast<somClassDataStructure*>(&ViewsTestClassData), &ViewsTestCClassData);
}

// ---- reading windows ----

std::string TextOf(HWND hwnd) {
    char text[256] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return text;
}

// Ids of one level only, from top to bottom. A submenu counts as its own item; what it holds is
// read by a second call with its hwndSubMenu.
std::vector<USHORT> Ids(HWND menu) {
    std::vector<USHORT> ids;
    auto count = SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr));
    for (USHORT i = 0; i < count; ++i)
        ids.push_back(SHORT1FROMMR(WinSendMsg(menu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
    return ids;
}

// The object windows that own popup menus of objects.
int MenuOwners() {
    // Each open popup menu of an object has one such window, so the count is 1 while a menu is up
    // and must be back at 0 afterwards. Anything else means an owner was left behind.
    int n = 0;
    for (HWND h : Children(HWND_OBJECT))
        if (ClassOf(h) == "#WpsMenuOwner") ++n;
    return n;
}

// Compares pointers only and does not look into the object, so it can also be asked about one that
// has been deleted.
bool IsAwake(WPObject* o) {
    auto awake = kv::wps::AwakeObjects();
    return std::find(awake.begin(), awake.end(), o) != awake.end();
}

// Sets up a machine with its own drive, a message queue, a desktop and one object "Alpha" of the
// test class for each test. Tests fill in g, open a view or a menu, queue keys on the driver and
// let RunScript work them off.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g = ClassBehaviour{};
        std::string library = kvtest::ReadHostFile(kvtest::BinDir() + "/" + kHelpLibrary);
        ASSERT_FALSE(library.empty()) << "the build makes " << kHelpLibrary << " in " << kvtest::BinDir();
        // USER_INI and SYSTEM_INI below name files in C:\OS2, so the directory has to be there
        // first.
        fs::create_directories(m.Host('C', "OS2"));
        kvtest::WriteHostFile(m.Host('C', "HILFE/WPSVIEWS.HLP"), library);
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        setenv("HELP", "C:\\HILFE", 1);
        // Comes after the setenv calls, so that the machine is set up from the new values and not
        // from those of the test before.
        kv::machine::Reload();
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        cls = ViewsTestClass();
        ASSERT_NE(cls, nullptr);
        // The literal is split after \x84 because c is a hexadecimal digit: written in one piece,
        // the escape would swallow it. The object id makes this the <WP_DESKTOP> that later
        // WinCreateObject calls name as their folder.
        HOBJECT h = WinCreateObject("WPDesktop", "Arbeitsoberfl\x84" "che", "OBJECTID=<WP_DESKTOP>", "C:\\", 0);
        desktop = kv::wps::ObjectFromHandle(h);
        ASSERT_NE(desktop, nullptr);
        // New needs both cls and desktop, so this comes last. Alpha is the first object on the
        // desktop and therefore heads the lists of titles compared further down.
        object = New("Alpha");
        ASSERT_NE(object, nullptr);
    }
    void TearDown() override {
        for (const auto& e : driver.Errors()) ADD_FAILURE() << e;
        // The views go before the objects, so that no page outlives its object.
        for (WPObject* o : kv::wps::AwakeObjects())
            for (const kv::wps::View& v : kv::wps::StateOf(o).views)
                if (WinIsWindow(0, v.frame)) WinDestroyWindow(v.frame);
        // Works off messages still in the queue while the objects and the runtime are there to
        // receive them.
        Pump();
        // The hooks a test installs capture its local variables by reference. Those are gone by
        // now, so the hooks must be too before the runtime shuts down.
        kv::wps::SetShellHooks({});
        kv::wps::ShutdownRuntime();
        WinDestroyMsgQueue(hmq);
        unsetenv("HELP");
        unsetenv("USER_INI");
        unsetenv("SYSTEM_INI");
    }

    // Makes an object of the test class on the desktop, by the class method. Objects of the
    // runtime's own classes are made with WinCreateObject instead and do not run the VT_
    // overrides, so g has no effect on them.
    WPObject* New(const char* title, const char* setup = "") {
        return _wpclsNew(cls, const_cast<PSZ>(title), const_cast<PSZ>(setup), desktop, FALSE);
    }
    // Goes through wpViewObject, which returns the view that is already open. A test that wants a
    // second view of the same kind calls _wpOpen.
    HWND OpenSettings(WPObject* o) { return _wpViewObject(o, 0, OPEN_SETTINGS, 0); }
    static HWND NotebookOf(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }
    static std::vector<ULONG> PagesOf(HWND book) { return kvtest::NotebookPages(book); }
    // The buffer pointer and length that the notebook's text queries take in mp2. The control
    // reads it by position, so the order and the types must stay.
    struct BookText {
        PSZ pString;
        ULONG textLen;
    };
    // msg chooses between tab text and status line. The buffer starts empty, so a page without
    // such a text gives "", and it holds at most 63 characters.
    static std::string PageText(HWND book, ULONG page, ULONG msg) {
        char text[64] = "";
        BookText bt{text, sizeof text};
        WinSendMsg(book, msg, MPFROMLONG(page), &bt);
        return text;
    }
    static HWND PageWindow(HWND book, ULONG page) { return kvtest::PageWindow(book, page); }
    static ULONG Top(HWND book) {
        return LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_TOP, 0)));
    }
    // Tells windows apart by id only, which is why the dialogs of wps_views.rc give their fields
    // different ids.
    static USHORT FocusId() { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }
    void Pump() { kvtest::Pump(hab); }
    // Runs the message loop until the script's end.
    void RunScript() { kvtest::RunScript(driver, hab, hmq); }
    // Returns as soon as the menu is up and does not wait for a choice; the choice comes later
    // from the driver's keys. Without at the menu is centred, and owner is the frame that
    // wpMenuItemSelected is told.
    HWND Menu(WPObject* o, HWND owner = 0, POINTL* at = nullptr) {
        return _wpDisplayMenu(o, owner, 0, at, MENU_OBJECTPOPUP, 0);
    }
    // Ends the menu without a choice. The pump is needed before the caller checks that the menu
    // and its owner window are gone.
    void CloseMenu(HWND menu) {
        WinSendMsg(menu, MM_ENDMENUMODE, nullptr, nullptr);
        Pump();
    }

    kvtest::TempMachine m;
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
    SOMClass* cls = nullptr;
    WPObject* desktop = nullptr;
    // The "Alpha" of this test. A test that lets it be destroyed sets this to null, so that
    // nothing uses the old pointer.
    WPObject* object = nullptr;
};

// ---- settings ----

TEST_F(ViewsTest, PagesStandInTheOrderTheClassesGaveAndAreNumberedPerMajorTab) {
    // Starting from the general page A, the insertions give: Zweite, A; then Zweite, Zweite b, A;
    // then Ohne at the end; then Erste at the front. The result is Erste, Zweite, Zweite b, A,
    // Ohne, while g.inserted keeps the order of this list.
    g.pages = {
        {"Zweite", DLG_VIEWS_SECOND, BKA_MAJOR, BKA_FIRST},
        {"Zweite b", DLG_VIEWS_THIRD, BKA_MINOR, BKA_NEXT, 0},
        {"Ohne", 0, BKA_MAJOR, BKA_LAST, -1, 0, false},
        {"Erste", DLG_VIEWS_FIRST, BKA_MAJOR, BKA_FIRST},
    };
    HWND frame = OpenSettings(object);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(TextOf(frame), "Alpha - Einstellungen");
    SWP swp{};
    WinQueryWindowPos(frame, &swp);
    // The view fills the whole screen of 80 by 25 cells.
    EXPECT_EQ(swp.cx, 80);
    EXPECT_EQ(swp.cy, 25);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
    EXPECT_EQ(kv::wps::FrameOfView(object, OPEN_SETTINGS), frame);

    HWND book = NotebookOf(frame);
    // "#40" is the notebook control. Likewise "#6" further down is an entry field and "#5" a
    // static text.
    ASSERT_EQ(ClassOf(book), "#40");
    std::vector<ULONG> pages = PagesOf(book);
    ASSERT_EQ(pages.size(), 5u);
    ULONG erste = g.inserted[3], zweite = g.inserted[0], zweiteB = g.inserted[1], ohne = g.inserted[2];
    // The runtime inserted this page, so its id is not in g.inserted. It is taken from the place
    // where it must stand, and the tab text checked below confirms that it is the right one.
    ULONG allgemein = pages[3];
    EXPECT_EQ(pages, (std::vector<ULONG>{erste, zweite, zweiteB, allgemein, ohne}));
    EXPECT_EQ(Top(book), erste);

    struct Expected {
        ULONG page;
        const char* tab;
        const char* status;
        USHORT style;
    };
    // Numbers run within a major page and the minor pages after it, so Zweite and Zweite b share
    // "von 2" and Erste starts again at 1. BKA_STATUSTEXTON comes from SETTINGS_PAGE_NUMBERS, as
    // the pages asked for BKA_MAJOR or BKA_MINOR alone; Ohne asked for no numbers and has neither
    // flag nor text.
    const Expected expected[] = {
        {erste, "Erste", "Seite 1 von 1", BKA_MAJOR | BKA_STATUSTEXTON},
        {zweite, "Zweite", "Seite 1 von 2", BKA_MAJOR | BKA_STATUSTEXTON},
        {zweiteB, "Zweite b", "Seite 2 von 2", BKA_MINOR | BKA_STATUSTEXTON},
        {allgemein, "~Allgemein", "Seite 1 von 1", BKA_MAJOR | BKA_STATUSTEXTON},
        {ohne, "Ohne", "", BKA_MAJOR},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.tab);
        EXPECT_EQ(PageText(book, e.page, BKM_QUERYTABTEXT), e.tab);
        EXPECT_EQ(PageText(book, e.page, BKM_QUERYSTATUSLINETEXT), e.status);
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(book, BKM_QUERYPAGESTYLE, MPFROMLONG(e.page), nullptr)), e.style);
    }

    // Dialog pages are loaded with their create parameters; a window the class made is used as it is.
    EXPECT_EQ(WinQueryWindowUShort(PageWindow(book, erste), QWS_ID), DLG_VIEWS_FIRST);
    EXPECT_EQ(WinQueryWindowUShort(PageWindow(book, zweiteB), QWS_ID), DLG_VIEWS_THIRD);
    EXPECT_EQ(g.madePages[PageWindow(book, ohne)], "Ohne");
    // The order is that of insertion, not of the tabs, and pages not yet turned to are in it: the
    // dialogs are loaded when the view opens.
    EXPECT_EQ(Joined(g.log), "Zweite init, Zweite b init, Erste init");

    // The general page: the title in an entry field after its label.
    HWND general = PageWindow(book, allgemein);
    HWND field = ChildOfClass(general, "#6");
    ASSERT_NE(field, 0u);
    EXPECT_EQ(TextOf(field), "Alpha");
    EXPECT_EQ(TextOf(ChildOfClass(general, "#5")), "Titel:");

    // Asked again, the view that is open comes to the front.
    g.log.clear();
    EXPECT_EQ(OpenSettings(object), frame);
    EXPECT_TRUE(g.log.empty()) << Joined(g.log);
}

TEST_F(ViewsTest, APageThatCannotBeMadeIsLeftOut) {
    g.pages = {
        {"Erste", DLG_VIEWS_FIRST, BKA_MAJOR, BKA_FIRST},
        {"Fehlt", DLG_VIEWS_MISSING, BKA_MAJOR, BKA_FIRST},           // no such dialog
        {"Nirgends", DLG_VIEWS_SECOND, BKA_MINOR, BKA_NEXT, -1, 9999},  // next to a page that is not there
        {"Erste b", DLG_VIEWS_THIRD, BKA_MINOR, BKA_NEXT, 0},
    };
    HWND frame = OpenSettings(object);
    ASSERT_NE(frame, 0u);
    // Four calls, four results. A refused page does not stop the ones after it, and Erste b still
    // finds Erste through index 0.
    ASSERT_EQ(g.inserted.size(), 4u);
    EXPECT_NE(g.inserted[0], 0u);
    EXPECT_EQ(g.inserted[1], 0u);
    EXPECT_EQ(g.inserted[2], 0u);
    EXPECT_NE(g.inserted[3], 0u);
    HWND book = NotebookOf(frame);
    std::vector<ULONG> pages = PagesOf(book);
    ASSERT_EQ(pages.size(), 3u);  // Erste, Erste b, Allgemein
    EXPECT_EQ(pages[0], g.inserted[0]);
    EXPECT_EQ(pages[1], g.inserted[3]);
    // The pages that failed left no page and no window, and count in no numbers.
    EXPECT_EQ(PageText(book, g.inserted[3], BKM_QUERYSTATUSLINETEXT), "Seite 2 von 2");
    // A dialog loaded for a page that was then refused would still be a child of the notebook, so
    // the children are searched as well as the pages.
    for (HWND h : Children(book)) {
        USHORT id = WinQueryWindowUShort(h, QWS_ID);
        EXPECT_NE(id, DLG_VIEWS_SECOND);
        EXPECT_NE(id, DLG_VIEWS_MISSING);
    }
    EXPECT_EQ(Joined(g.log), "Erste init, Erste b init");
}

TEST_F(ViewsTest, EscapeAndEnterCloseNothingAltF4ClosesTheViewAndTheTitleIsTakenOver) {
    g.pages = {{"Erste", DLG_VIEWS_FIRST, BKA_MAJOR, BKA_FIRST}};
    HWND frame = OpenSettings(object);
    ASSERT_NE(frame, 0u);
    HWND book = NotebookOf(frame);
    // This only queues the steps; they run in RunScript. The lambdas refer to frame and book,
    // which must therefore live until it returns.
    driver.Key(VK_ESC)  // on the tabs
        .Key(VK_TAB)
        .Do([&] { EXPECT_EQ(FocusId(), ID_FIRST_FIELD); })
        .Key(VK_ESC)
        .Key(VK_NEWLINE)
        .Do([&] {
            EXPECT_TRUE(WinIsWindowVisible(frame));
            // Checked apart from the frame, because the default dialog procedure answers Escape
            // and Enter by dismissing the dialog. That would hide the page and leave an empty
            // notebook in an open view.
            EXPECT_TRUE(WinIsWindowVisible(PageWindow(book, Top(book))));
            EXPECT_EQ(FocusId(), ID_FIRST_FIELD);
        })
        .Key(VK_PAGEDOWN, KC_CTRL)  // to the general page, the focus into its title
        .Do([&] { EXPECT_EQ(TextOf(WinQueryFocus(HWND_DESKTOP)), "Alpha"); })
        .Key(VK_END)
        .Type(" Neu")
        .Key(VK_ESC)
        .Key(VK_NEWLINE)
        .Do([&] { EXPECT_TRUE(WinIsWindowVisible(frame)); })
        .Key(VK_F4, KC_ALT);
    RunScript();
    EXPECT_FALSE(WinIsWindow(0, frame));
    EXPECT_EQ(kv::wps::FrameOfView(object, OPEN_SETTINGS), 0u);
    for (const kv::wps::View& v : kv::wps::StateOf(object).views) EXPECT_NE(v.frame, frame);
    // The new title is set once, when the view closes and after the page is destroyed. Typing,
    // Escape and Enter did not set it, or the entry would come earlier or twice.
    EXPECT_EQ(Joined(g.log), "Erste init, Erste destroyed, wpSetTitle Alpha Neu");
    EXPECT_STREQ(_wpQueryTitle(object), "Alpha Neu");
}

TEST_F(ViewsTest, ATitleThatStaysIsNotSetAgain) {
    HWND frame = OpenSettings(object);
    ASSERT_NE(frame, 0u);
    // The class adds no pages here, so the log could only hold a wpSetTitle. It must stay empty,
    // because the field still reads "Alpha" when the view closes.
    WinPostMsg(frame, WM_CLOSE, nullptr, nullptr);
    Pump();
    EXPECT_FALSE(WinIsWindow(0, frame));
    EXPECT_TRUE(g.log.empty()) << Joined(g.log);
    EXPECT_TRUE(kv::wps::StateOf(object).views.empty());
}

TEST_F(ViewsTest, AnObjectThatGoesDormantTakesEveryViewAlong) {
    // _wpOpen makes a new view on each call, so the object gets two settings views here, and a
    // third view that is a plain frame registered by hand.
    HWND first = _wpOpen(object, 0, OPEN_SETTINGS, 0);
    HWND second = _wpOpen(object, 0, OPEN_SETTINGS, 0);
    ULONG flags = FCF_TITLEBAR;
    HWND contents = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Alpha", 0, NULLHANDLE, 0, nullptr);
    ASSERT_TRUE(first && second && contents && first != second);
    ASSERT_TRUE(_wpRegisterView(object, contents, OPEN_CONTENTS));
    kv::wps::MakeDormant(object);  // destroys the views while it walks them
    object = nullptr;
    EXPECT_FALSE(WinIsWindow(0, first));
    EXPECT_FALSE(WinIsWindow(0, second));
    EXPECT_FALSE(WinIsWindow(0, contents));
    EXPECT_TRUE(g.log.empty()) << Joined(g.log);
}

TEST_F(ViewsTest, F1ShowsThePagesHelpPanelOrLeavesTheRequestToThePage) {
    // Each page goes to the front, so the tabs stand the other way round: Erste, Zweite, Dritte,
    // then the general page. Ctrl+PageDown in the script walks them in that order.
    g.pages = {
        {"Dritte", DLG_VIEWS_THIRD, BKA_MAJOR, BKA_FIRST, -1, 0, true, 10, "FEHLT.HLP"},
        {"Zweite", DLG_VIEWS_SECOND, BKA_MAJOR, BKA_FIRST},
        {"Erste", DLG_VIEWS_FIRST, BKA_MAJOR, BKA_FIRST, -1, 0, true, 10, kHelpLibrary},
    };
    HWND frame = OpenSettings(object);
    ASSERT_NE(frame, 0u);
    driver.Key(VK_TAB)
        .Key(VK_F1)  // Erste: its panel
        .Do([&] {
            auto requests = driver.HelpRequests();
            // A failed ASSERT in a lambda leaves only this step; the script goes on with the next
            // one.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].library, kHelpLibrary);
            EXPECT_EQ(requests[0].panel, 10u);
            EXPECT_EQ(requests[0].what, "panel");
        })
        .Key(VK_ESC)                // the help window goes; the focus is back in the page
        .Key(VK_PAGEDOWN, KC_CTRL)  // Zweite, the focus with it: no panel
        .Key(VK_F1)
        .Key(VK_PAGEDOWN, KC_CTRL)  // Dritte: its library is not there
        .Key(VK_F1)
        .Do([&] { EXPECT_EQ(FocusId(), ID_THIRD_CHECK); });
    RunScript();
    EXPECT_TRUE(WinIsWindow(0, frame));
    // Still the one request of the first page. The other two F1 presses show up in the log as
    // "Zweite help" and "Dritte help", because the request went to PageProc instead.
    EXPECT_EQ(driver.HelpRequests().size(), 1u);
    EXPECT_EQ(Joined(g.log), "Dritte init, Zweite init, Erste init, Zweite help, Dritte help");
}

// ---- menus ----

TEST_F(ViewsTest, TheMenuHoldsTheEntriesThatTheObjectAndItsFilterLeave) {
    // An object of the runtime's class, so g.filterOut does not apply to it. The same holds for
    // the desktop, and the cases for both leave the mask at 0.
    HOBJECT file = WinCreateObject("WPDataFile", "Notiz", "", "<WP_DESKTOP>", 0);
    ASSERT_NE(file, 0u);
    WPObject* dataFile = kv::wps::ObjectFromHandle(file);
    WPObject* templ = New("Vorlage", "TEMPLATE=YES");
    WPObject* fixed = New("Fest", "NODELETE=YES;NOMOVE=YES");
    ASSERT_TRUE(dataFile && templ && fixed);
    const std::string kObject = "Verschieben... Kopieren... Schatten erstellen... Löschen...";
    struct Case {
        const char* what;
        WPObject* o;
        ULONG filterOut;
        // The entries before filter and style are applied. That is why the value stays kBase in
        // the cases with a mask, and also for "Fest", whose menu lacks moving and deleting.
        ULONG entries;  // MenuEntriesOf
        std::string menu;
    };
    const ULONG kBase = CTXT_OPEN | CTXT_SETTINGS | CTXT_HELP | CTXT_COPY | CTXT_MOVE | CTXT_SHADOW | CTXT_DELETE;
    const ULONG kDesktop = CTXT_SORT | CTXT_ARRANGE | CTXT_SHUTDOWN | CTXT_LOCKUP;
    // Two cases show how the settings entry depends on the submenu. Without CTXT_SETTINGS only the
    // contents view is left under "Öffnen"; without CTXT_OPEN the submenu goes and "Einstellungen"
    // moves up into the menu itself.
    const Case cases[] = {
        {"folder", object, 0, kBase, "Öffnen(Einstellungen Symbolanzeige) Hilfe " + kObject},
        {"data file", dataFile, 0, kBase, "Öffnen(Einstellungen) Hilfe " + kObject},
        {"template", templ, 0, kBase | CTXT_CRANOTHER,
         "Öffnen(Einstellungen Symbolanzeige) Hilfe Neu erstellen... " + kObject},
        {"styles", fixed, 0, kBase, "Öffnen(Einstellungen Symbolanzeige) Hilfe Kopieren... Schatten erstellen..."},
        {"desktop", desktop, 0, kBase | kDesktop,
         "Öffnen(Einstellungen Symbolanzeige) Hilfe " + kObject + " Sortieren Anordnen Systemabschluß Sperren"},
        {"no help, no shadow", object, CTXT_HELP | CTXT_SHADOW, kBase,
         "Öffnen(Einstellungen Symbolanzeige) Verschieben... Kopieren... Löschen..."},
        {"no settings", object, CTXT_SETTINGS, kBase, "Öffnen(Symbolanzeige) Hilfe " + kObject},
        {"no open", object, CTXT_OPEN, kBase, "Einstellungen Hilfe " + kObject},
        {"nothing", object, 0xFFFFFFFF, kBase, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.filterOut = c.filterOut;
        EXPECT_EQ(kv::wps::MenuEntriesOf(c.o), c.entries);
        HWND menu = Menu(c.o);
        // Also holds for the last case: with everything filtered out a menu window still comes up,
        // without items.
        ASSERT_NE(menu, 0u);
        EXPECT_TRUE(WinIsWindowVisible(menu));
        EXPECT_EQ(DescribeMenu(menu), c.menu);
        EXPECT_EQ(MenuOwners(), 1);
        CloseMenu(menu);
        EXPECT_FALSE(WinIsWindow(0, menu));
        EXPECT_EQ(MenuOwners(), 0);
    }

    // The ids of the runtime's entries.
    g.filterOut = 0;
    HWND menu = Menu(object);
    EXPECT_EQ(Ids(menu), (std::vector<USHORT>{WPMENUID_OPEN, WPMENUID_HELP, WPMENUID_MOVE, WPMENUID_COPY,
                                              WPMENUID_CREATESHADOW, WPMENUID_DELETE}));
    // FALSE keeps the search to the menu itself. The item is needed for its hwndSubMenu, through
    // which the second level is read.
    MENUITEM open{};
    WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(WPMENUID_OPEN, FALSE), &open);
    EXPECT_TRUE(open.afStyle & MIS_SUBMENU);
    EXPECT_EQ(Ids(open.hwndSubMenu), (std::vector<USHORT>{WPMENUID_PROPERTIES, WPMENUID_CONTENTS}));
    // Without a point the menu stands in the middle of the screen.
    SWP swp{};
    WinQueryWindowPos(menu, &swp);
    // For a menu 20 cells wide this gives column 30, with 30 cells free on each side.
    EXPECT_EQ(swp.x, (80 - swp.cx) / 2);
    EXPECT_EQ(swp.y, (25 - swp.cy) / 2);
    CloseMenu(menu);
    // At a point, its top left corner is there.
    POINTL at{10, 20};
    menu = Menu(object, 0, &at);
    WinQueryWindowPos(menu, &swp);
    EXPECT_EQ(swp.x, 10);
    // Window positions count from the bottom, so y is the lowest row and the top row is y + cy -
    // 1. A menu 8 rows high whose top is at 20 has its y at 13.
    EXPECT_EQ(swp.y + swp.cy - 1, 20);
    // Destroyed by someone else, the menu takes its owner along.
    WinDestroyWindow(menu);
    Pump();
    EXPECT_EQ(MenuOwners(), 0);
}

TEST_F(ViewsTest, AClassInsertsTemplateItemsIntoTheOpenSubmenuAndTheMenu) {
    std::vector<BOOL> inserted;
    // Runs each time a menu of the object is built, so also for the second Menu call in the
    // script. The elements of a braced list are evaluated from left to right, which the last call
    // needs: the MI_EXTRAS submenu it fills came in with the second.
    g.modify = [&](WPObject* self, HWND menu) {
        inserted = {
            _wpInsertPopupMenuItems(self, menu, 0, NULLHANDLE, MENU_VIEWS_OPEN, WPMENUID_OPEN),
            _wpInsertPopupMenuItems(self, menu, 2, NULLHANDLE, MENU_VIEWS_EXTRA, 0),
            _wpInsertPopupMenuItems(self, menu, MIT_END, NULLHANDLE, MENU_VIEWS_MISSING, 0),
            _wpInsertPopupMenuItems(self, menu, MIT_END, NULLHANDLE, MENU_VIEWS_OPEN, WPMENUID_SORT),
            _wpInsertPopupMenuItems(self, menu, MIT_END, NULLHANDLE, MENU_VIEWS_OPEN, MI_EXTRAS),
        };
    };
    HWND menu = Menu(object);
    ASSERT_NE(menu, 0u);
    // The two refusals have different reasons: the first names a menu template that does not
    // exist, the second a submenu, WPMENUID_SORT, that this folder's menu does not have.
    EXPECT_EQ(inserted, (std::vector<BOOL>{TRUE, TRUE, FALSE, FALSE, TRUE}));
    EXPECT_EQ(DescribeMenu(menu),
              "Öffnen(Protokoll Einstellungen Symbolanzeige) Hilfe Prüfen - Extras(Eins Zwei Protokoll) "
              "Hilfe zum Objekt Verschieben... Kopieren... Schatten erstellen... Löschen...");
    MENUITEM help{};
    // MIS_HELP is what sends the choice to wpMenuItemHelpSelected instead of wpMenuItemSelected,
    // as the log at the end shows.
    WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(MI_OBJECT_HELP, FALSE), &help);
    EXPECT_TRUE(help.afStyle & MIS_HELP);

    // Chosen by their letters: a submenu's item, and a help item.
    g.parentChoice = false;
    // The letters are the items' mnemonics: x opens "Extras", z takes "Zwei" in it, and the o of
    // the second menu takes "Hilfe zum Objekt".
    driver.Char('x')
        .Char('z')
        .Do([&] {
            EXPECT_EQ(Joined(g.log), "selected " + std::to_string(MI_EXTRA_TWO));
            menu = Menu(object);
        })
        .Char('o');
    RunScript();
    EXPECT_EQ(Joined(g.log),
              "selected " + std::to_string(MI_EXTRA_TWO) + ", help item " + std::to_string(MI_OBJECT_HELP));
    EXPECT_EQ(MenuOwners(), 0);
}

TEST_F(ViewsTest, AChoiceReachesTheObjectWithTheFrameThatAskedAndTheRuntimeRunsIt) {
    ULONG flags = FCF_TITLEBAR;
    HWND asking = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Ordner", 0, NULLHANDLE, 0, nullptr);
    ASSERT_NE(asking, 0u);
    // Taken while the object still exists, so that the lookup after the delete can show that the
    // handle leads nowhere.
    HOBJECT handle = _wpQueryHandle(object);
    const std::string deleted = "selected " + std::to_string(WPMENUID_DELETE);
    Menu(object, asking);
    driver.Key(VK_NEWLINE)  // "Öffnen"
        .Key(VK_NEWLINE)    // "Einstellungen"
        .Do([&] {
            EXPECT_EQ(Joined(g.log), "selected " + std::to_string(WPMENUID_PROPERTIES));
            EXPECT_EQ(g.lastFrame, asking);
            HWND settings = kv::wps::FrameOfView(object, OPEN_SETTINGS);
            EXPECT_NE(settings, 0u);
            EXPECT_EQ(MenuOwners(), 0);
            WinDestroyWindow(settings);
            // Cleared before each new menu, so every check sees the entries of one choice only.
            g.log.clear();
            Menu(object, asking);
        })
        .Key(VK_ESC)  // no choice
        .Do([&] {
            EXPECT_TRUE(g.log.empty()) << Joined(g.log);
            EXPECT_EQ(MenuOwners(), 0);
            Menu(object, asking);
        })
        .Char('l')  // "Löschen...", asked first
        .AnswerMessageBox(MBID_CANCEL)
        .Do([&] {
            // The object is told of the choice before the question is asked, so cancelling leaves
            // the log entry but not the deletion.
            EXPECT_EQ(Joined(g.log), deleted);
            EXPECT_TRUE(IsAwake(object));
            EXPECT_EQ(MenuOwners(), 0);
            g.log.clear();
            Menu(object, asking);
        })
        .Char('l')
        .AnswerMessageBox(MBID_OK);
    RunScript();
    EXPECT_EQ(Joined(g.log), deleted);
    EXPECT_FALSE(IsAwake(object));
    EXPECT_EQ(kv::wps::ObjectFromHandle(handle), nullptr);
    EXPECT_EQ(MenuOwners(), 0);
    ASSERT_EQ(driver.MessageBoxes().size(), 2u);
    object = nullptr;
}

TEST_F(ViewsTest, TheDesktopsShutDownAndLockUpGoToTheShellsHooks) {
    std::vector<std::string> called;
    kv::wps::ShellHooks hooks;
    hooks.shutdown = [&] { called.push_back("shutdown"); };
    hooks.lockup = [&] { called.push_back("lockup"); };
    kv::wps::SetShellHooks(hooks);
    Menu(desktop);
    // The first entry is selected when the menu opens. One step up wraps round to "Sperren", the
    // last entry; two steps up reach "Systemabschluß", the one before it.
    driver.Key(VK_UP)  // round to the last entry
        .Key(VK_NEWLINE)
        .Do([&] {
            EXPECT_EQ(called, std::vector<std::string>{"lockup"});
            Menu(desktop);
        })
        .Key(VK_UP)
        .Key(VK_UP)
        .Key(VK_NEWLINE);
    RunScript();
    EXPECT_EQ(called, (std::vector<std::string>{"lockup", "shutdown"}));
    EXPECT_EQ(MenuOwners(), 0);
}

TEST_F(ViewsTest, TheRuntimesOwnChoices) {
    HOBJECT file = WinCreateObject("WPDataFile", "Notiz", "", "<WP_DESKTOP>", 0);
    WPObject* dataFile = kv::wps::ObjectFromHandle(file);
    ASSERT_NE(dataFile, nullptr);
    struct Case {
        ULONG id;
        BOOL result;
    };
    // Without the shell's hooks: what only the desktop program can do is not done; a
    // data file is no template to make another of. (The choices that ask: below.)
    const Case cases[] = {
        {WPMENUID_SORT, TRUE},           {WPMENUID_ARRANGE, TRUE},   {WPMENUID_HELP, FALSE},
        {WPMENUID_CREATEANOTHER, FALSE}, {WPMENUID_SHUTDOWN, FALSE}, {WPMENUID_LOCKUP, FALSE},
        {WPMENUID_CONTENTS, FALSE},      {WPMENUID_USER + 7, FALSE}, {WPMENUID_OPEN, FALSE},
    };
    // Called on a data file, so the runtime's method answers directly and nothing is logged.
    // WPMENUID_OPEN is refused as well: it only opens the submenu, and the entries in it are the
    // choices.
    for (const Case& c : cases) EXPECT_EQ(_wpMenuItemSelected(dataFile, 0, c.id), c.result) << c.id;
    EXPECT_EQ(kv::wps::FrameOfView(dataFile, OPEN_SETTINGS), 0u);

    EXPECT_TRUE(_wpMenuItemSelected(dataFile, 0, WPMENUID_PROPERTIES));
    HWND settings = kv::wps::FrameOfView(dataFile, OPEN_SETTINGS);
    ASSERT_NE(settings, 0u);
    EXPECT_EQ(TextOf(settings), "Notiz - Einstellungen");

    // A folder's contents view comes from the desktop program.
    std::vector<WPFolder*> opened;
    kv::wps::ShellHooks hooks;
    hooks.openFolder = [&](WPFolder* f, HWND) -> HWND {
        opened.push_back(f);
        return settings;  // any frame
    };
    kv::wps::SetShellHooks(hooks);
    EXPECT_TRUE(_wpMenuItemSelected(object, 0, WPMENUID_CONTENTS));
    EXPECT_EQ(opened, std::vector<WPFolder*>{object});
}

// ---- the choices that ask ----

class AskingTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only. Without this
        // check the lines below would go on without a desktop.
        if (HasFatalFailure()) return;
        target = Make("WPFolder", "Ziel", "OBJECTID=<KV_ZIEL>");
        note = Make("WPDataFile", "Notiz", "");
        ASSERT_TRUE(target && note);
    }
    // Makes an object of any registered class by name, in the folder named by where. The parameter
    // cls hides the fixture's member of that name.
    WPObject* Make(const char* cls, const char* title, const char* setup, const char* where = "<WP_DESKTOP>") {
        return kv::wps::ObjectFromHandle(WinCreateObject(cls, title, setup, where, 0));
    }
    static std::vector<std::string> Titles(WPObject* folder) {
        std::vector<std::string> v;
        // Walks the folder from its first object, passing the last one found to get the next. The
        // lists in the tests rely on new objects coming at the end.
        for (WPObject* o = _wpQueryContent(folder, nullptr, QC_FIRST); o; o = _wpQueryContent(folder, o, QC_NEXT))
            v.push_back(_wpQueryTitle(o));
        return v;
    }
    static std::string PathOf(WPObject* o) { return kv::wps::StateOf(o).path; }
    // Chooses the entry with the script given: the dialog is up when the script starts.
    BOOL Choose(WPObject* o, ULONG id) { return _wpMenuItemSelected(o, 0, id); }

    WPObject* target = nullptr;
    WPObject* note = nullptr;
};

TEST_F(AskingTest, EachDialogOffersTheObjectsFolderAndDoesWhatWasTyped) {
    // Copy: the folder field holds the desktop's id; the typed id replaces it.
    driver.WaitWindow(kv::wps::kCopyDialogId)
        .Do([&] {
            const auto* field = driver.FindWindow(kv::wps::kDialogFolderFieldId);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text, "<WP_DESKTOP>");
            EXPECT_TRUE(field->focus);
            EXPECT_NE(driver.Picture().find("Notiz - Kopieren"), std::string::npos) << driver.Picture();
        })
        .Type("<KV_ZIEL>")
        .Key(VK_NEWLINE);
    // Choose returns only after the dialog has closed, so the keys must be queued before it is
    // called.
    EXPECT_TRUE(Choose(note, WPMENUID_COPY));
    EXPECT_EQ(Titles(target), std::vector<std::string>{"Notiz"});
    EXPECT_EQ(Titles(desktop), (std::vector<std::string>{"Alpha", "Ziel", "Notiz"}));

    // Move: a path names the folder as well.
    const std::string into = PathOf(target);
    driver.WaitWindow(kv::wps::kMoveDialogId).Type(into).Key(VK_NEWLINE);
    EXPECT_TRUE(Choose(object, WPMENUID_MOVE));
    EXPECT_EQ(_wpQueryFolder(object), target);
    // The object is a folder in the file system, so moving it changes its path as well as its
    // parent.
    EXPECT_EQ(PathOf(object), into + "\\Alpha");

    // Shadow: of the note, in the folder typed; it leads to the note.
    driver.WaitWindow(kv::wps::kShadowDialogId).Type("<KV_ZIEL>").Key(VK_NEWLINE);
    EXPECT_TRUE(Choose(note, WPMENUID_CREATESHADOW));
    WPObject* shadow = _wpQueryContent(target, nullptr, QC_LAST);
    ASSERT_NE(shadow, nullptr);
    ASSERT_TRUE(somIsA(shadow, WPShadowClassData.classObject));
    EXPECT_STREQ(_wpQueryTitle(shadow), "Notiz");
    EXPECT_EQ(_wpQueryShadowedObject(shadow, FALSE), note);
    // A shadow of the shadow leads to the note, not to the shadow.
    driver.WaitWindow(kv::wps::kShadowDialogId).Key(VK_NEWLINE);  // where the shadow is: a name taken
    // No Escape follows in the script and Choose still returns: after this message the dialog is
    // done, unlike after the messages about wrong input in a later test.
    driver.AnswerMessageBox(MBID_OK);
    EXPECT_TRUE(Choose(shadow, WPMENUID_CREATESHADOW));
    driver.WaitWindow(kv::wps::kShadowDialogId).Type("<WP_DESKTOP>").Key(VK_NEWLINE);
    EXPECT_TRUE(Choose(shadow, WPMENUID_CREATESHADOW));
    WPObject* second = _wpQueryContent(desktop, nullptr, QC_LAST);
    ASSERT_TRUE(second && somIsA(second, WPShadowClassData.classObject));
    EXPECT_EQ(_wpQueryShadowedObject(second, FALSE), note);

    // Cancelled, nothing happens.
    driver.WaitWindow(kv::wps::kCopyDialogId).Type("<KV_ZIEL>").Key(VK_ESC);
    EXPECT_TRUE(Choose(note, WPMENUID_COPY));
    // The copy, the moved folder and the shadow, in the order they were made. The failed shadow
    // and the cancelled copy have added nothing.
    EXPECT_EQ(Titles(target), (std::vector<std::string>{"Notiz", "Alpha", "Notiz"}));
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_EQ(driver.MessageBoxes()[0].text, "Der Schatten konnte nicht erstellt werden.");
}

TEST_F(AskingTest, ATemplateMakesAnObjectWithTheTypedTitleInTheChosenFolder) {
    WPObject* templ = New("Vorlage", "TEMPLATE=YES;NODELETE=YES");
    ASSERT_NE(templ, nullptr);
    // The focus starts in the title field and Tab leads to the folder. Each field's text is
    // selected, so what is typed replaces it.
    driver.WaitWindow(kv::wps::kCreateAnotherDialogId)
        .Do([&] {
            EXPECT_EQ(driver.FindWindow(kv::wps::kDialogTitleFieldId)->text, "Vorlage");
            EXPECT_EQ(driver.FindWindow(kv::wps::kDialogFolderFieldId)->text, "<WP_DESKTOP>");
        })
        .Type("Neuer Ordner")
        .Key(VK_TAB)
        .Type("<KV_ZIEL>")
        .Key(VK_NEWLINE);
    EXPECT_TRUE(Choose(templ, WPMENUID_CREATEANOTHER));
    WPObject* made = _wpQueryContent(target, nullptr, QC_FIRST);
    ASSERT_NE(made, nullptr);
    // The new object has the template's own class, which is the test class here. Of the template's
    // styles it keeps NODELETE but loses TEMPLATE, or it would be a template again.
    EXPECT_EQ(somGetClass(made), cls);
    EXPECT_STREQ(_wpQueryTitle(made), "Neuer Ordner");
    EXPECT_EQ(_wpQueryStyle(made) & OBJSTYLE_TEMPLATE, 0u);
    EXPECT_NE(_wpQueryStyle(made) & OBJSTYLE_NODELETE, 0u);
    // The title is saved with it at once.
    kv::wps::ClassInfo info;
    // Reads what is stored with the directory itself, not what the awake object holds in memory.
    ASSERT_TRUE(kv::wps::ReadFileSystemStore(PathOf(made), info));
    EXPECT_EQ(info.title, "Neuer Ordner");
    EXPECT_TRUE(Titles(desktop) == (std::vector<std::string>{"Alpha", "Ziel", "Notiz", "Vorlage"}));
}

TEST_F(AskingTest, WhatCannotBeDoneKeepsTheDialogWithAMessage) {
    WPObject* templ = New("Vorlage", "TEMPLATE=YES");
    WPObject* inner = Make("WPFolder", "Unter", "", "<KV_ZIEL>");
    ASSERT_TRUE(templ && inner);
    const std::string notePath = PathOf(note);
    struct Case {
        const char* what;
        WPObject* o;
        ULONG choice;
        ULONG dialog;
        std::vector<std::string> typed;  // into the fields in turn, each replacing what it held
        std::string message;
        ULONG focus;  // the field the focus goes back to
    };
    const Case cases[] = {
        {"no such folder", note, WPMENUID_MOVE, kv::wps::kMoveDialogId, {"C:\\Fehlt"},
         "Der Ordner \"C:\\Fehlt\" wurde nicht gefunden.", kv::wps::kDialogFolderFieldId},
        {"an object id of nothing", note, WPMENUID_COPY, kv::wps::kCopyDialogId, {"<KV_FEHLT>"},
         "Der Ordner \"<KV_FEHLT>\" wurde nicht gefunden.", kv::wps::kDialogFolderFieldId},
        {"a file is no folder", object, WPMENUID_CREATESHADOW, kv::wps::kShadowDialogId, {notePath},
         "Der Ordner \"" + notePath + "\" wurde nicht gefunden.", kv::wps::kDialogFolderFieldId},
        {"no folder at all", note, WPMENUID_COPY, kv::wps::kCopyDialogId, {"  "}, "Bitte einen Ordner angeben.",
         kv::wps::kDialogFolderFieldId},
        {"a folder into itself", target, WPMENUID_MOVE, kv::wps::kMoveDialogId, {"<KV_ZIEL>"},
         "Ein Ordner kann nicht in sich selbst verschoben werden.", kv::wps::kDialogFolderFieldId},
        {"a folder into one it holds", target, WPMENUID_MOVE, kv::wps::kMoveDialogId, {PathOf(inner)},
         "Ein Ordner kann nicht in sich selbst verschoben werden.", kv::wps::kDialogFolderFieldId},
        {"no title", templ, WPMENUID_CREATEANOTHER, kv::wps::kCreateAnotherDialogId, {"", "<KV_ZIEL>"},
         "Bitte einen Titel angeben.", kv::wps::kDialogTitleFieldId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The driver keeps all message boxes since the start of the test, so each case counts from
        // here.
        std::size_t boxes = driver.MessageBoxes().size();
        driver.WaitWindow(c.dialog);
        for (std::size_t i = 0; i < c.typed.size(); ++i) {
            if (i > 0) driver.Key(VK_TAB);
            if (c.typed[i].empty())
                driver.Key(VK_DELETE);  // the selected text goes
            else
                driver.Type(c.typed[i]);
        }
        driver.Key(VK_NEWLINE).AnswerMessageBox(MBID_OK).Do([&] {
            const auto* dialog = driver.FindWindow(c.dialog);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->visible);
            EXPECT_EQ(FocusId(), c.focus);
        });
        // Needed to end the case: the message leaves the dialog open, and Choose would not return
        // without it.
        driver.Key(VK_ESC);
        // TRUE although nothing was done: the choice was handled by showing the dialog, and
        // cancelling it does not count as a failure.
        EXPECT_TRUE(Choose(c.o, c.choice));
        auto shown = driver.MessageBoxes();
        ASSERT_EQ(shown.size(), boxes + 1);
        EXPECT_EQ(shown.back().text, c.message);  // CP850 both
    }
    // Both folders hold just what they held before the cases, so no refused choice left half a
    // copy or moved anything.
    EXPECT_EQ(Titles(desktop), (std::vector<std::string>{"Alpha", "Ziel", "Notiz", "Vorlage"}));
    EXPECT_EQ(Titles(target), std::vector<std::string>{"Unter"});
}

TEST_F(AskingTest, AStyleThatForbidsTheChoiceShowsNoDialog) {
    struct Case {
        const char* setup;
        ULONG choice;
    };
    const Case cases[] = {
        {"NOMOVE=YES", WPMENUID_MOVE},
        {"NOCOPY=YES", WPMENUID_COPY},
        {"NOLINK=YES", WPMENUID_CREATESHADOW},
        {"", WPMENUID_CREATEANOTHER},  // no template
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        WPObject* o = New("Fest", c.setup);
        ASSERT_NE(o, nullptr);
        EXPECT_FALSE(Choose(o, c.choice));  // a dialog would wait for a script that never comes
        // Frees the title "Fest" for the object of the next case.
        EXPECT_TRUE(_wpFree(o));
    }
    EXPECT_FALSE(Choose(desktop, WPMENUID_COPY));  // a desktop is never copied
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

TEST_F(AskingTest, AShadowOfAPathWithASemicolonLeadsToIt) {
    // The title becomes the file's name: "Liste;NOMOVE=YES" must stay a path in the shadow's setup.
    WPObject* list = Make("WPDataFile", "Liste;NOMOVE=YES", "");
    ASSERT_NE(list, nullptr);
    // Without the semicolon in the path the rest of the test would prove nothing, so it is checked
    // first.
    ASSERT_NE(PathOf(list).find(';'), std::string::npos);
    driver.WaitWindow(kv::wps::kShadowDialogId).Type("<KV_ZIEL>").Key(VK_NEWLINE);
    EXPECT_TRUE(Choose(list, WPMENUID_CREATESHADOW));
    WPObject* shadow = _wpQueryContent(target, nullptr, QC_FIRST);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(_wpQueryShadowedObject(shadow, FALSE), list);
    // Had the setup string been split at the semicolon, NOMOVE=YES would have been read as a
    // setting of the shadow and this bit would be set.
    EXPECT_EQ(_wpQueryStyle(shadow) & OBJSTYLE_NOMOVE, 0u);
}

TEST_F(ViewsTest, TheGeneralPageOfAnObjectThatMayNotBeRenamedShowsTheTitleOnly) {
    WPObject* fixed = New("Fest", "NORENAME=YES");
    ASSERT_NE(fixed, nullptr);
    HWND frame = OpenSettings(fixed);
    ASSERT_NE(frame, 0u);
    HWND book = NotebookOf(frame);
    // The class adds no pages here, so the top page is the general one.
    HWND field = ChildOfClass(PageWindow(book, Top(book)), "#6");
    ASSERT_NE(field, 0u);
    EXPECT_TRUE(WinSendMsg(field, EM_QUERYREADONLY, nullptr, nullptr));
    driver.Key(VK_TAB).Key(VK_END).Type(" Neu").Key(VK_F4, KC_ALT);
    RunScript();
    // The typed " Neu" did not get into the field, and the empty log shows that closing did not
    // even try to set a title.
    EXPECT_STREQ(_wpQueryTitle(fixed), "Fest");
    EXPECT_TRUE(g.log.empty()) << Joined(g.log);
    // Another object's field takes typing.
    frame = OpenSettings(object);
    field = ChildOfClass(PageWindow(NotebookOf(frame), Top(NotebookOf(frame))), "#6");
    EXPECT_FALSE(WinSendMsg(field, EM_QUERYREADONLY, nullptr, nullptr));
}

}  // namespace
