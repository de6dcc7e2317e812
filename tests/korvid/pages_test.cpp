// A user object's settings pages, its context menu, the product
// information and the debug dialog, driven as a person drives them: the
// notebook opened through the object runtime (_wpViewObject OPEN_SETTINGS),
// the menu through _wpDisplayMenu, keys and clicks through the PM test
// driver. What the pages change is read back from the user record, the
// object's style and the EA copy of its flags.
#include <algorithm>
#include <string>
#include <vector>

#include "korvid_fixture.h"
#include "kvtest/pmwindows.h"
#include "os2/pmstddlg.h"
#include "printf_viewer.h"

namespace {

using kvtest::Children;
using kvtest::ClassOf;
using kvtest::DescribeMenu;

using namespace korvidtest;

constexpr const char* kHelpLibrary = "Korvid.HLP";

// ---- reading windows ----

std::string TextOf(HWND hwnd) {
    // The buffer starts empty, so a query that writes nothing gives an empty string, and text
    // beyond 511 bytes is cut. The bytes are converted from code page 850 because the expected
    // texts in these tests are UTF-8.
    char text[512] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return kv::Cp850ToUtf8(text);
}

bool ReadOnly(HWND field) { return LONGFROMMR(WinSendMsg(field, EM_QUERYREADONLY, nullptr, nullptr)) != 0; }

// The answer is whether the menu knows the id; mi is only there to receive the item. TRUE makes
// the menu search its submenus too, so an entry below "Öffnen" would also be found.
bool HasItem(HWND menu, USHORT id) {
    MENUITEM mi{};
    return WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(id, TRUE), &mi) != nullptr;
}

// The object runtime's levels, put back after each test.
struct SomLevels {
    // The levels are copied when the object is constructed, so a test must declare it before it
    // changes a level. The destructor puts them back even when a failed ASSERT leaves the test
    // early.
    int trace = SOM_TraceLevel, warn = SOM_WarnLevel, assertion = SOM_AssertLevel;
    ~SomLevels() {
        SOM_TraceLevel = trace;
        SOM_WarnLevel = warn;
        SOM_AssertLevel = assertion;
    }
};

// Gives each test a fresh user "Anna" and the host of helpers around her notebook, menu and debug
// dialog. Driver steps are queued first and played later, by RunScript or while a modal dialog
// runs, so checks that belong between two steps are put into Do.
class PagesTest : public KorvidFixture {
protected:
    void SetUp() override {
        KorvidFixture::SetUp();
        // A fatal failure in the base only returns from the base's SetUp, not from this one.
        // Without this line a user would be created on a fixture that was not fully set up.
        if (HasFatalFailure()) return;
        user = NewUser("Anna");
        ASSERT_NE(user, nullptr);
        dir = PathOf(user);
        ASSERT_FALSE(dir.empty());
    }

    // ---- the settings notebook ----

    HWND OpenSettings(WPObject* o) { return _wpViewObject(o, 0, OPEN_SETTINGS, 0); }
    static HWND NotebookOf(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }
    static std::vector<ULONG> PagesOf(HWND book) { return kvtest::NotebookPages(book); }
    static HWND PageWindow(HWND book, ULONG page) { return kvtest::PageWindow(book, page); }
    // A dialog window carries the id of its template as its window id, which is how a page is
    // recognised here without knowing the page id the notebook gave it.
    static USHORT DialogOf(HWND book, ULONG page) { return WinQueryWindowUShort(PageWindow(book, page), QWS_ID); }
    // Passed to the notebook as its text request: the buffer first, then its size. The order and
    // types of the two members must stay as the notebook control expects them.
    struct BookText {
        PSZ pString;
        ULONG textLen;
    };
    // msg chooses which text is asked for, the tab's or the status line's; both messages take the
    // same page id and the same request structure.
    static std::string PageText(HWND book, ULONG page, ULONG msg) {
        char text[64] = "";
        BookText bt{text, sizeof text};
        WinSendMsg(book, msg, MPFROMLONG(page), &bt);
        return kv::Cp850ToUtf8(text);
    }
    // Goes through the pages in notebook order and returns the first match. 0 means that no page
    // has this dialog, and callers must check it before using it as a page id.
    static ULONG PageOfDialog(HWND book, USHORT dialog) {
        for (ULONG p : PagesOf(book))
            if (DialogOf(book, p) == dialog) return p;
        return 0;
    }
    // Opens the user's settings on the page of this dialog; its window.
    HWND OpenPage(USHORT dialog) {
        // The frame and the notebook are kept in the fixture, since CloseSettings and the tests'
        // later checks use them. ASSERT cannot be used in a function that returns a value, so each
        // failure is reported with EXPECT and ends in a return of 0, which the calling test has to
        // check.
        frame = OpenSettings(user);
        EXPECT_NE(frame, 0u);
        if (!frame) return 0;
        book = NotebookOf(frame);
        ULONG page = PageOfDialog(book, dialog);
        EXPECT_NE(page, 0u) << "no page " << dialog;
        if (!page) return 0;
        WinSendMsg(book, BKM_TURNTOPAGE, MPFROMLONG(page), nullptr);
        return PageWindow(book, page);
    }
    void CloseSettings() {
        // The close message is only posted, so Pump has to deliver it before the check below. If a
        // script has already closed the notebook, nothing is posted and the check still holds.
        if (frame && WinIsWindow(0, frame)) WinPostMsg(frame, WM_CLOSE, nullptr, nullptr);
        Pump();
        EXPECT_FALSE(WinIsWindow(0, frame));
    }

    // ---- the menu ----

    HWND Menu(WPObject* o) { return _wpDisplayMenu(o, 0, 0, nullptr, MENU_OBJECTPOPUP, 0); }
    void CloseMenu(HWND menu) {
        WinSendMsg(menu, MM_ENDMENUMODE, nullptr, nullptr);
        Pump();
    }

    // ---- the debug dialog, as the menu's debug choice opens it ----

    BOOL DebugChoice() { return _wpMenuItemSelected(user, 0, MI_DEBUG); }
    // Empties the mask's field, which has the focus, and types text into it.
    void TypeMask(const std::string& text) {
        // End puts the cursor behind the text, whatever position a click gave it. Eight backspaces
        // are enough for the longest mask, "ffffffff"; with a shorter one the surplus finds an
        // empty field.
        driver.Key(VK_END);
        for (int i = 0; i < 8; ++i) driver.Key(VK_BACKSPACE);
        driver.Type(text);
    }
    void SetMaskTo(const std::string& text) {
        // The steps must be queued before DebugChoice, which comes back only when the dialog has
        // closed. Tab comes before Escape because the mask is taken over when its field loses the
        // focus.
        driver.WaitWindow(DLG_DEBUG).Click(ID_DBG_MASK);
        TypeMask(text);
        driver.Key(VK_TAB).Key(VK_ESC);
        DebugChoice();
    }

    WPObject* user = nullptr;
    std::string dir;
    // Set by OpenPage only. A test that calls OpenSettings itself has to keep its own handle, and
    // CloseSettings does not reach that notebook.
    HWND frame = 0;
    HWND book = 0;
};

// ---- the notebook ----

TEST_F(PagesTest, TheNotebookHasThePasswordPageThenTheClassesPagesThenTheFolders) {
    HWND settings = OpenSettings(user);
    ASSERT_NE(settings, 0u);
    HWND notebook = NotebookOf(settings);
    std::vector<ULONG> pages = PagesOf(notebook);
    struct Expected {
        USHORT dialog;  // 0: the folder's own page
        const char* tab;
        const char* status;
        USHORT style;
    };
    // The status line counts within a major tab, not over the whole notebook: the three pages
    // under "~Korvid" are 1 to 3 of 3, and the count begins again at "~Avelin". Minor pages have
    // no tab text of their own.
    const Expected expected[] = {
        {DLG_PWDPAGE, "~Korvid", "Seite 1 von 3", BKA_MAJOR},
        {DLG_ADJUST, "", "Seite 2 von 3", BKA_MINOR},
        {DLG_CREATE, "", "Seite 3 von 3", BKA_MINOR},
        {DLG_AVELIN, "~Avelin", "Seite 1 von 1", BKA_MAJOR},
        {0, "~Allgemein", "Seite 1 von 1", BKA_MAJOR},
    };
    // Must be fatal: the loop indexes expected by the number of pages, so one page too many would
    // read past the table.
    ASSERT_EQ(pages.size(), std::size(expected));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.tab + std::string(" ") + std::to_string(e.dialog));
        if (e.dialog) {
            EXPECT_EQ(DialogOf(notebook, pages[i]), e.dialog);
        }
        EXPECT_EQ(PageText(notebook, pages[i], BKM_QUERYTABTEXT), e.tab);
        EXPECT_EQ(PageText(notebook, pages[i], BKM_QUERYSTATUSLINETEXT), e.status);
        USHORT style = SHORT1FROMMR(WinSendMsg(notebook, BKM_QUERYPAGESTYLE, MPFROMLONG(pages[i]), nullptr));
        EXPECT_EQ(style & (BKA_MAJOR | BKA_MINOR), e.style);
    }
    // Asks for the page that lies on top, so this checks that the notebook opens on the password
    // page and not just that this page is first in order.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_TOP, 0))), pages[0]);
}

TEST_F(PagesTest, EachPagesHelpButtonShowsItsPanelOfTheClassesHelpLibrary) {
    struct Case {
        USHORT dialog;
        ULONG panel;
    };
    const Case cases[] = {{DLG_ADJUST, HLP_ADJUST}, {DLG_CREATE, HLP_CREATE}, {DLG_AVELIN, HLP_AVELIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        ASSERT_NE(OpenPage(c.dialog), 0u);
        // The driver's list of help requests grows over the cases of this test. The count taken
        // before the click shows that exactly one request was added, and back() is then the one
        // this page made.
        std::size_t before = driver.HelpRequests().size();
        // Escape is meant for the help window. The notebook must still be visible after it, which
        // is checked before CloseSettings.
        driver.Click(DID_HELP_BUTTON).Key(VK_ESC);
        RunScript();
        auto requests = driver.HelpRequests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().library, kHelpLibrary);
        EXPECT_EQ(requests.back().panel, c.panel);
        EXPECT_EQ(requests.back().what, "panel");
        EXPECT_TRUE(WinIsWindowVisible(frame)) << "the help button closed the notebook";
        CloseSettings();
    }
}

TEST_F(PagesTest, WithoutTheFoldersPagesNoPageOfTheClassIsAdded) {
    // The viewer has to exist before the call, because it collects the trace line the call writes.
    // The notebook handle 0 is what makes the parent's pages fail.
    printftest::Viewer v;
    EXPECT_FALSE(_wpAddSettingsPages(user, 0));
    EXPECT_NE(v.TakeText().find("Korvid| wpAddSettingsPages =>  Failed to add parent's settings pages.\n"),
              std::string::npos);
}

// Every page fits the notebook's page area and every dialog the screen; no
// control leaves its dialog or lies on another one (a group box holds its
// controls and is left out).
TEST_F(PagesTest, TheDialogsFitAndNoControlCoversAnother) {
    struct Case {
        USHORT dialog;
        LONG maxCx, maxCy;
    };
    // The limits are in character cells: the three notebook pages must fit an area of 62 by 19,
    // while the two free-standing dialogs may use the whole 80 by 25 screen.
    const Case cases[] = {
        {DLG_ADJUST, 62, 19}, {DLG_CREATE, 62, 19}, {DLG_AVELIN, 62, 19}, {DLG_ABOUT, 80, 25}, {DLG_DEBUG, 80, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Loaded without a dialog procedure, so the sizes and positions measured are those of the
        // template, with no page code having run on them.
        HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, Module(), c.dialog, nullptr);
        ASSERT_NE(dlg, 0u);
        SWP frameSwp{};
        WinQueryWindowPos(dlg, &frameSwp);
        EXPECT_LE(frameSwp.cx, c.maxCx);
        EXPECT_LE(frameSwp.cy, c.maxCy);
        EXPECT_GE(frameSwp.x, 0);
        EXPECT_GE(frameSwp.y, 0);
        EXPECT_LE(frameSwp.x + frameSwp.cx, 80);
        EXPECT_LE(frameSwp.y + frameSwp.cy, 25);
        struct Box {
            USHORT id;
            SWP swp;
        };
        std::vector<Box> controls;
        for (HWND h : Children(dlg)) {
            Box b{WinQueryWindowUShort(h, QWS_ID), {}};
            WinQueryWindowPos(h, &b.swp);
            EXPECT_GE(b.swp.x, 0) << b.id;
            EXPECT_GE(b.swp.y, 0) << b.id;
            EXPECT_LE(b.swp.x + b.swp.cx, frameSwp.cx) << b.id;
            EXPECT_LE(b.swp.y + b.swp.cy, frameSwp.cy) << b.id;
            // The low five bits of a static control's style hold its kind, and "#5" is the class
            // of static controls. The class is needed as well, since other classes give the same
            // bits other meanings. The group box has already passed the bounds checks above and is
            // left out of the overlap check only.
            if ((WinQueryWindowULong(h, QWL_STYLE) & 0x1F) == SS_GROUPBOX && ClassOf(h) == "#5") continue;
            if (b.id >= FID_SYSMENU && b.id <= FID_CLIENT) continue;  // the frame's own title and system menu
            controls.push_back(b);
        }
        // Each pair is compared once, because j starts behind i and the overlap test is
        // symmetrical.
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const SWP& a = controls[i].swp;
                const SWP& b = controls[j].swp;
                // Two boxes are apart when one ends at or before the start of the other in either
                // direction. With a.x = 2 and a.cx = 10, a ends at 12: a box starting at 12
                // touches it and passes, one starting at 11 overlaps unless their rows are apart.
                bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
                EXPECT_TRUE(apart) << controls[i].id << " and " << controls[j].id << " overlap";
            }
        WinDestroyWindow(dlg);
    }
}

// ---- page 1013: environment and extras ----

TEST_F(PagesTest, AnExtraClickedAndTheNotebookClosedAtOnceIsSetAndStyled) {
    struct Case {
        ULONG id;
        ULONG flag;
        ULONG style;  // what the object loses when the flag is set; 0: no style
    };
    const Case cases[] = {
        {ID_ADJ_RENAME, FL_RENENABLE, OBJSTYLE_NORENAME},
        {ID_ADJ_MOVE, FL_MOVEENABLE, OBJSTYLE_NOMOVE},
        {ID_ADJ_DROP, FL_DROPALLOW, OBJSTYLE_NODROP},
        {ID_ADJ_CLOSEAPPL, FL_CLOSEAPPL, 0},
    };
    KorvidData* d = Data(user);
    ASSERT_NE(d, nullptr);
    for (const Case& c : cases) {
        for (bool set : {true, false}) {
            SCOPED_TRACE(std::to_string(c.id) + (set ? " checked" : " unchecked"));
            // The record starts with the opposite of what the click should give, so a single click
            // must flip it. For set = true the bit is cleared here, the box must open unchecked,
            // and the bit must be set after the close.
            if (set)
                d->ulFlag &= ~c.flag;
            else
                d->ulFlag |= c.flag;
            // The flag was written straight into the record, past the page, so the class refreshes
            // the object's style before the notebook opens. The style check at the end then shows
            // the effect of the click.
            Call<void>(user, "RefreshStyle");
            HWND page = OpenPage(DLG_ADJUST);
            ASSERT_NE(page, 0u);
            EXPECT_EQ(WinQueryButtonCheckstate(page, c.id), set ? 0u : 1u);
            // Alt+F4 follows the click with no step in between, so the click must have reached the
            // record by the time the notebook is gone.
            driver.Click(c.id).Key(VK_F4, KC_ALT);
            RunScript();
            EXPECT_FALSE(WinIsWindow(0, frame));
            EXPECT_EQ((d->ulFlag & c.flag) != 0, set);
            if (c.style) {
                // The style bits forbid while the flags allow, so the two run opposite: with the
                // flag set the NO bit must be absent.
                EXPECT_EQ((_wpQueryStyle(user) & c.style) == 0, set);
            }
        }
    }
}

TEST_F(PagesTest, TheEnvironmentAndTheProtectedShellAreTakenOverWhenTheNotebookCloses) {
    KorvidData* d = Data(user);
    ASSERT_NE(d, nullptr);
    // Both texts start empty, so that the check made before the close can tell a text that is
    // still pending from one already taken over.
    SetText(user, &d->szEnvironment, "");
    SetText(user, &d->szProtShell, "");
    struct Case {
        USHORT dialog;
        ULONG field;
        std::vector<std::string> lines;  // typed, each but the last ended with Enter
        // The address of the record's pointer, not the pointer itself, so that each read follows
        // the field to the text it holds at that moment.
        PSZ* member;
        std::string expected;
    };
    // The lines of the environment come back joined by carriage return and line feed, with none
    // after the last: two typed lines give "COMSPEC=C:\\OS2\\CMD.EXE", the line end, then "KV=1".
    const Case cases[] = {
        {DLG_ADJUST, ID_ADJ_ENVIRONMENT, {"COMSPEC=C:\\OS2\\CMD.EXE", "KV=1"}, &d->szEnvironment,
         "COMSPEC=C:\\OS2\\CMD.EXE\r\nKV=1"},
        {DLG_AVELIN, ID_AVL_SHELL, {"C:\\OS2\\CMD.EXE"}, &d->szProtShell, "C:\\OS2\\CMD.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_NE(OpenPage(c.dialog), 0u);
        driver.Click(c.field);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // Enter goes in front of every line but the first, so the field does not end with an
            // empty line.
            if (i) driver.Key(VK_NEWLINE);
            driver.Type(c.lines[i]);
        }
        driver.Do([&] { EXPECT_STREQ(*c.member, "") << "taken over before the notebook closed"; })
            .Key(VK_F4, KC_ALT);
        RunScript();
        EXPECT_FALSE(WinIsWindow(0, frame));
        EXPECT_EQ(std::string(*c.member), c.expected);
        // Shown again when the notebook opens again.
        HWND page = OpenPage(c.dialog);
        char text[256] = "";
        WinQueryDlgItemText(page, c.field, sizeof text, text);
        EXPECT_EQ(std::string(text), c.expected);
        CloseSettings();
    }
}

TEST_F(PagesTest, EnterAndEscapeOnAPageCloseNeitherThePageNorTheNotebook) {
    HWND page = OpenPage(DLG_AVELIN);
    ASSERT_NE(page, 0u);
    KorvidData* d = Data(user);
    driver.Click(ID_AVL_SHELL)
        .Type("X")
        .Key(VK_ESC)
        .Key(VK_NEWLINE)
        .Do([&] {
            EXPECT_TRUE(WinIsWindowVisible(frame));
            EXPECT_TRUE(WinIsWindowVisible(page));
            EXPECT_STREQ(d->szProtShell, "") << "the page was closed";
        })
        .Click(ID_AVL_OWN)  // the page still answers
        .Do([&] { EXPECT_TRUE(d->ulFlag & FL_OWNSHELL); })
        .Key(VK_F4, KC_ALT);
    RunScript();
    // The same "X" that was not in the record while the page was open is there after Alt+F4:
    // neither Escape nor Enter discarded it or took it over early.
    EXPECT_STREQ(d->szProtShell, "X");
}

// ---- page 1014: profiles ----

TEST_F(PagesTest, TheProfilesPageShowsTheRecordAndLocksTheNamesOnceTheProfilesExist) {
    // Enabled and read-only are separate states: an entry field can be enabled, so that its text
    // can still be reached, and yet refuse changes.
    struct Control {
        ULONG id;
        bool enabled;
        bool readOnly;
    };
    struct Case {
        const char* what;
        bool privateSystem;
        bool profilesExist;
        std::vector<Control> controls;
        ULONG checked;
    };
    // Two rules combine here. The system fields are enabled only with a private system profile.
    // Once the profiles exist, the resource fields and both radio buttons are disabled and the
    // profile names become read-only. So the system profile's name is disabled and read-only in
    // the third case, but enabled and read-only in the fourth.
    const Case cases[] = {
        {"shared system profile",
         false,
         false,
         {{ID_CRT_USERRES, true, false},
          {ID_CRT_USERPRF, true, false},
          {ID_CRT_SYSRES, false, false},
          {ID_CRT_SYSPRF, false, false},
          {ID_CRT_GLOBAL, true, false},
          {ID_CRT_PRIVATE, true, false}},
         ID_CRT_GLOBAL},
        {"private system profile",
         true,
         false,
         {{ID_CRT_USERRES, true, false},
          {ID_CRT_USERPRF, true, false},
          {ID_CRT_SYSRES, true, false},
          {ID_CRT_SYSPRF, true, false},
          {ID_CRT_GLOBAL, true, false},
          {ID_CRT_PRIVATE, true, false}},
         ID_CRT_PRIVATE},
        {"shared, profiles exist",
         false,
         true,
         {{ID_CRT_USERRES, false, false},
          {ID_CRT_USERPRF, true, true},
          {ID_CRT_SYSRES, false, false},
          {ID_CRT_SYSPRF, false, true},
          {ID_CRT_GLOBAL, false, false},
          {ID_CRT_PRIVATE, false, false}},
         ID_CRT_GLOBAL},
        {"private, profiles exist",
         true,
         true,
         {{ID_CRT_USERRES, false, false},
          {ID_CRT_USERPRF, true, true},
          {ID_CRT_SYSRES, false, false},
          {ID_CRT_SYSPRF, true, true},
          {ID_CRT_GLOBAL, false, false},
          {ID_CRT_PRIVATE, false, false}},
         ID_CRT_PRIVATE},
    };
    KorvidData* d = Data(user);
    ASSERT_NE(d, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.privateSystem)
            d->ulFlag |= FL_PRIVATESYS;
        else
            d->ulFlag &= ~static_cast<ULONG>(FL_PRIVATESYS);
        // The files are put in place or removed before the page opens, since the expected locks
        // are those the page shows on opening. Removing a file that is not there is no error,
        // which the first two cases rely on.
        for (const char* file : {"OS2.INI", "OS2SYS.INI"}) {
            std::string path = Host(dir + "\\" + file);
            if (c.profilesExist)
                kvtest::WriteHostFile(path, "INI");
            else
                fs::remove(path);
        }
        HWND page = OpenPage(DLG_CREATE);
        ASSERT_NE(page, 0u);
        for (const Control& ctl : c.controls) {
            HWND h = WinWindowFromID(page, ctl.id);
            ASSERT_NE(h, 0u) << ctl.id;
            EXPECT_EQ(WinIsWindowEnabled(h) != 0, ctl.enabled) << ctl.id;
            // "#6" is the entry field class, the one that understands the read-only query. The
            // readOnly values of the radio buttons in the table are therefore not checked.
            if (ClassOf(h) == "#6") {
                EXPECT_EQ(ReadOnly(h), ctl.readOnly) << ctl.id;
            }
        }
        EXPECT_EQ(WinQueryButtonCheckstate(page, c.checked), 1u);
        const std::pair<ULONG, std::string> fields[] = {
            {ID_CRT_USERRES, "C:\\OS2\\INI.RC"},
            {ID_CRT_USERPRF, "OS2.INI"},
            {ID_CRT_SYSRES, "C:\\OS2\\INISYS.RC"},
            {ID_CRT_SYSPRF, "OS2SYS.INI"},
        };
        // The same four texts are expected in all cases: locking changes what can be done with a
        // field, not what it shows.
        for (const auto& [id, text] : fields) EXPECT_EQ(TextOf(WinWindowFromID(page, id)), text) << id;
        CloseSettings();
    }
}

TEST_F(PagesTest, TheSystemProfileFieldsWaitForPrivatAndTheChoiceIsKept) {
    HWND page = OpenPage(DLG_CREATE);
    ASSERT_NE(page, 0u);
    KorvidData* d = Data(user);
    auto systemFields = [&](bool enabled) {
        EXPECT_EQ(WinIsControlEnabled(page, ID_CRT_SYSRES) != 0, enabled);
        EXPECT_EQ(WinIsControlEnabled(page, ID_CRT_SYSPRF) != 0, enabled);
    };
    systemFields(false);
    // The name is edited while the private choice is on, then the choice goes to global and back.
    // The typed "X" must survive that detour, so the record ends with "OS2SYS.INIX". End is
    // pressed first because the click may leave the cursor anywhere in the text.
    driver.Click(ID_CRT_PRIVATE)
        .Do([&] {
            systemFields(true);
            EXPECT_TRUE(d->ulFlag & FL_PRIVATESYS);
        })
        .Click(ID_CRT_SYSPRF)
        .Key(VK_END)
        .Type("X")
        .Click(ID_CRT_GLOBAL)
        .Do([&] {
            systemFields(false);
            EXPECT_FALSE(d->ulFlag & FL_PRIVATESYS);
        })
        .Click(ID_CRT_PRIVATE)
        .Key(VK_F4, KC_ALT);
    RunScript();
    EXPECT_TRUE(d->ulFlag & FL_PRIVATESYS);
    EXPECT_STREQ(d->szSystemProfile, "OS2SYS.INIX");
    EXPECT_STREQ(d->szUserProfile, "OS2.INI");
    // The choice and the names reach the EA copy with the next save.
    kv::clock::Advance(kv::wps::kDeferredSaveMs);
    // The save is due because the test clock was moved on by the delay, so nothing waits in real
    // time. The EA copy is read only after this call.
    kv::wps::RunDeferredSaves(false);
    EXPECT_TRUE(FlagsEa(dir) & FL_PRIVATESYS);
    EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMPROFILE"), "OS2SYS.INIX");
}

TEST_F(PagesTest, APathFieldTakesNoMoreThanTheRecordsBufferHolds) {
    HWND page = OpenPage(DLG_AVELIN);
    ASSERT_NE(page, 0u);
    // Six characters too many are typed: of CCHPATHBUF + 5, only CCHPATHBUF - 1 may arrive, since
    // the last place of the buffer belongs to the terminating zero.
    driver.Click(ID_AVL_SHELL).Type(std::string(CCHPATHBUF + 5, 'p')).Key(VK_F4, KC_ALT);
    RunScript();
    EXPECT_EQ(std::string(Data(user)->szProtShell), std::string(CCHPATHBUF - 1, 'p'));
}

// ---- page 1017: the login program's settings ----

TEST_F(PagesTest, TheLoginMenuBoxEnablesTheShellChoiceAndEveryClickIsSaved) {
    HWND page = OpenPage(DLG_AVELIN);
    ASSERT_NE(page, 0u);
    KorvidData* d = Data(user);
    // The steps below start from this state. If a new user did not have the login menu on, the
    // expected flags of each step would be wrong.
    ASSERT_EQ(d->ulFlag & FL_LOGINMENU, static_cast<ULONG>(FL_LOGINMENU));
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_AVL_LOGINMENU), 1u);
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_AVL_DEFAULT), 1u);
    struct Step {
        ULONG click;
        ULONG flags;         // of FL_OWNSHELL and FL_LOGINMENU afterwards
        bool shellEnabled;  // 460 to 462
    };
    // Switching the login menu off disables the shell choice but does not forget it: after the
    // second step FL_OWNSHELL is still set, and the third step brings back both flags. Each step's
    // flags differ from those before it, which the check for a deferred save needs.
    const Step steps[] = {
        {ID_AVL_OWN, FL_OWNSHELL | FL_LOGINMENU, true},
        {ID_AVL_LOGINMENU, FL_OWNSHELL, false},
        {ID_AVL_LOGINMENU, FL_OWNSHELL | FL_LOGINMENU, true},
        {ID_AVL_DEFAULT, FL_LOGINMENU, true},
        {ID_AVL_LOGINMENU, 0, false},
    };
    for (const Step& s : steps) {
        // The closure runs in RunScript, after this loop has ended. It may capture s by reference
        // because s refers to an element of steps, which is still alive then; a copy made per
        // iteration would not be.
        driver.Click(s.click).Do([&] {
            SCOPED_TRACE(s.click);
            EXPECT_EQ(d->ulFlag & (FL_OWNSHELL | FL_LOGINMENU), s.flags);
            for (ULONG id : {ID_AVL_DEFAULT, ID_AVL_OWN, ID_AVL_SHELL})
                EXPECT_EQ(WinIsControlEnabled(page, id) != 0, s.shellEnabled) << id;
            // Saved by a deferred save, not at once.
            EXPECT_NE(FlagsEa(dir) & (FL_OWNSHELL | FL_LOGINMENU), s.flags);
            // Each step runs its own save, so the EA copy holds this step's flags when the next
            // click is checked against it.
            kv::clock::Advance(kv::wps::kDeferredSaveMs);
            kv::wps::RunDeferredSaves(false);
            EXPECT_EQ(FlagsEa(dir) & (FL_OWNSHELL | FL_LOGINMENU), s.flags);
        });
    }
    driver.Key(VK_F4, KC_ALT);
    RunScript();
    // A page opened for a user without the login menu starts disabled.
    page = OpenPage(DLG_AVELIN);
    // The last step left both flags clear, so this notebook opens with the box unchecked, and the
    // controls must be disabled without any click.
    EXPECT_EQ(WinQueryButtonCheckstate(page, ID_AVL_LOGINMENU), 0u);
    for (ULONG id : {ID_AVL_DEFAULT, ID_AVL_OWN, ID_AVL_SHELL}) EXPECT_FALSE(WinIsControlEnabled(page, id)) << id;
    CloseSettings();
}

// ---- the context menu ----

TEST_F(PagesTest, TheMenuSwitchesOnlyAUserThatIsNoTemplateAndIsNotBeingDeleted) {
    WPObject* templ = NewUser("Vorlage", "TEMPLATE=YES", "<WP_TEMPS>");
    WPObject* deleted = NewUser("Weg");
    ASSERT_TRUE(templ && deleted);
    // Only the mark is set in the record; the object itself stays, so its menu can still be
    // opened.
    Data(deleted)->ulFlag |= FL_DELETED;
    struct Case {
        const char* what;
        WPObject* o;
        bool desktopEntry;
    };
    const Case cases[] = {{"user", user, true}, {"template", templ, false}, {"being deleted", deleted, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printftest::Viewer v;
        HWND menu = Menu(c.o);
        ASSERT_NE(menu, 0u);
        std::string shown = DescribeMenu(menu);
        EXPECT_EQ(shown.rfind("Produktinformation ", 0), 0u) << shown;
        EXPECT_EQ(shown.find("Arbeitsoberfläche") != std::string::npos, c.desktopEntry) << shown;
        // The text directly after the bracket shows the order in the submenu: the desktop entry
        // comes first, ahead of the settings.
        if (c.desktopEntry) {
            EXPECT_NE(shown.find("Öffnen(Arbeitsoberfläche Einstellungen"), std::string::npos) << shown;
        }
        EXPECT_FALSE(HasItem(menu, MI_DEBUG)) << "the debug entry has no template";
        EXPECT_NE(v.TakeText().find("Korvid| wpModifyPopupMenu => Error occurred\n"), std::string::npos);
        CloseMenu(menu);
    }
}

TEST_F(PagesTest, TheProductInformationIsChosenByItsLetterAndShowsItsHelp) {
    HWND menu = Menu(user);
    ASSERT_NE(menu, 0u);
    driver.Char('p')
        .WaitWindow(DLG_ABOUT)
        .Do([&] {
            std::string picture = driver.Picture();
            EXPECT_NE(picture.find("Korvid"), std::string::npos) << picture;
            EXPECT_NE(picture.find("Version 3.0"), std::string::npos) << picture;
        })
        .Click(DID_HELP_BUTTON)
        .Do([&] {
            auto requests = driver.HelpRequests();
            // In a closure a failed ASSERT leaves only the closure. The script goes on with its
            // next step, so the dialog is still closed.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].library, kHelpLibrary);
            EXPECT_EQ(requests[0].panel, static_cast<ULONG>(HLP_ABOUT));
        })
        .Key(VK_ESC)  // the help window
        .Do([&] { EXPECT_TRUE(driver.FindWindow(DLG_ABOUT) && driver.FindWindow(DLG_ABOUT)->visible); })
        .Key(VK_NEWLINE);
    RunScript();
    EXPECT_EQ(driver.FindWindow(DLG_ABOUT), nullptr);
    // Chosen directly, the box says the choice was taken.
    driver.WaitWindow(DLG_ABOUT).Key(VK_ESC);
    // The steps for the box are queued before this call, since it returns only after the box has
    // been closed.
    EXPECT_TRUE(_wpMenuItemSelected(user, 0, MENU_ABOUT));
}

TEST_F(PagesTest, TheDesktopChoiceOpensTheSwitchViewAndOtherChoicesGoToTheFolder) {
    // The state the test depends on: as no profiles exist yet, finding them afterwards proves that
    // the choice reached the opening, although its return value is FALSE.
    ASSERT_FALSE(Call<BOOL>(user, "ProfilesCreated"));
    EXPECT_FALSE(_wpMenuItemSelected(user, 0, OPEN_WP)) << "the switch has no window";
    EXPECT_TRUE(Call<BOOL>(user, "ProfilesCreated")) << "the choice did not reach the opening";
    // A choice the class does not handle itself must still work. The open settings view shows that
    // the folder's code received it.
    EXPECT_TRUE(_wpMenuItemSelected(user, 0, WPMENUID_PROPERTIES));
    EXPECT_NE(kv::wps::FrameOfView(user, OPEN_SETTINGS), 0u);
}

// ---- the debug dialog ----

TEST_F(PagesTest, TheDebugDialogShowsTheLevelsAndTheMaskAndClosingKeepsThem) {
    SomLevels saved;
    struct Close {
        const char* what;
        USHORT vkey;
        USHORT shift;
    };
    const Close closes[] = {{"Escape", VK_ESC, 0}, {"Enter", VK_NEWLINE, 0}, {"Alt+F4", VK_F4, KC_ALT}};
    for (const Close& c : closes) {
        SCOPED_TRACE(c.what);
        // The three levels differ, so a button group wired to the wrong level would show up.
        SOM_TraceLevel = 1;
        SOM_WarnLevel = 2;
        SOM_AssertLevel = 0;
        driver.WaitWindow(DLG_DEBUG)
            .Do([&] {
                // The ids run from the first trace button to the third assert button without a
                // gap, three to a group. With levels 1, 2 and 0, the checked ones are the second
                // trace, the third warning and the first assert button.
                for (ULONG id = ID_DBG_TRACE0; id <= ID_DBG_ASSERT0 + 2; ++id) {
                    bool expected = id == ID_DBG_TRACE0 + 1 || id == ID_DBG_WARN0 + 2 || id == ID_DBG_ASSERT0;
                    ASSERT_NE(driver.FindWindow(id), nullptr) << id;
                    EXPECT_EQ(driver.FindWindow(id)->checked, expected ? 1 : 0) << id;
                }
                EXPECT_EQ(driver.FindWindow(ID_DBG_MASK)->text, "ffffffff");
                EXPECT_EQ(driver.FindWindow(ID_DBG_LEGEND)->text,
                          "D_SOM     WPS-Methoden                 0x00000001\r\n"
                          "D_SWT     Desktop-Umschaltung          0x00000002\r\n"
                          "D_CRT     INI-Erzeugung                0x00000004\r\n");
            })
            .Key(c.vkey, c.shift);
        printftest::Viewer v;
        // The dialog runs inside this call and the queued key closes it, so the levels read below
        // are those left after the close.
        EXPECT_FALSE(DebugChoice()) << "the debug view has no window";
        EXPECT_EQ(SOM_TraceLevel, 1);
        EXPECT_EQ(SOM_WarnLevel, 2);
        EXPECT_EQ(SOM_AssertLevel, 0);
        EXPECT_NE(v.TakeText().find("Korvid| DebugView => Trace level modified\n"), std::string::npos);
    }
}

TEST_F(PagesTest, TheDebugDialogsButtonsSetTheLevelsWhenItCloses) {
    SomLevels saved;
    SOM_TraceLevel = SOM_WarnLevel = SOM_AssertLevel = 0;
    driver.WaitWindow(DLG_DEBUG)
        .Click(ID_DBG_TRACE0 + 2)
        .Click(ID_DBG_WARN0 + 1)
        .Click(ID_DBG_ASSERT0 + 2)
        .Click(ID_DBG_TRACE0 + 1)
        .Do([&] { EXPECT_EQ(SOM_TraceLevel, 0) << "a level changed before the dialog closed"; })
        .Key(VK_ESC);
    DebugChoice();
    // Two trace buttons were clicked, 2 and then 1; the later one counts, as only one button of a
    // group is checked.
    EXPECT_EQ(SOM_TraceLevel, 1);
    EXPECT_EQ(SOM_WarnLevel, 1);
    EXPECT_EQ(SOM_AssertLevel, 2);
    // The view installed the trace channel as the runtime's output.
    EXPECT_NE(SOMOutCharRoutine, RecordSomChar);
}

TEST_F(PagesTest, TheMaskTakesEffectWhenItsFieldLosesTheFocus) {
    SomLevels saved;
    printftest::Viewer v;
    driver.WaitWindow(DLG_DEBUG).Click(ID_DBG_MASK);
    TypeMask("4");
    driver
        .Do([&] {
            Call<void>(user, "RefreshStyle");  // a trace of the class's methods: still on
            // TakeText also empties the viewer. Each look therefore sees only what was written
            // since the last one, which the later check that no trace appears depends on.
            EXPECT_NE(v.TakeText().find("Korvid| RefreshStyle => "), std::string::npos);
        })
        .Key(VK_TAB)
        .Do([&] {
            EXPECT_NE(v.TakeText().find("Korvid| DbgDlgProc => ulDebugMask: 0x4\n"), std::string::npos);
            // By the legend, 4 is D_CRT alone, so the trace of this method must no longer come
            // out.
            Call<void>(user, "RefreshStyle");  // now off
            EXPECT_EQ(v.TakeText().find("RefreshStyle"), std::string::npos);
        })
        .Key(VK_ESC);
    DebugChoice();

    // Shown so when the dialog opens again; a text that is no number leaves it.
    for (const char* typed : {"zz", ""}) {
        SCOPED_TRACE(typed);
        driver.WaitWindow(DLG_DEBUG).Do([&] { EXPECT_EQ(driver.FindWindow(ID_DBG_MASK)->text, "4"); });
        driver.Click(ID_DBG_MASK);
        TypeMask(typed);
        driver.Key(VK_TAB).Do([&] { EXPECT_EQ(driver.FindWindow(ID_DBG_MASK)->text, "4"); }).Key(VK_ESC);
        DebugChoice();
    }

    // SomLevels does not cover the mask, so it is put back here by hand. Otherwise the tests that
    // follow in this process would miss the trace lines they look for.
    SetMaskTo("ffffffff");
    // Drops what setting the mask wrote, so that the line found below can only come from opening
    // the menu and proves that tracing is on again.
    v.TakeText();
    CloseMenu(Menu(user));
    EXPECT_NE(v.TakeText().find("wpModifyPopupMenu => Error occurred"), std::string::npos);
}

}  // namespace

