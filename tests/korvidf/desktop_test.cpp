// The user desktop class as the shell meets it: the class and its exports,
// the context-menu choices of a desktop and where they are kept, the menu
// they leave (built by the object runtime through _wpDisplayMenu), the
// settings page "K~ontextmenü" driven through the runtime's notebook with
// keys and clicks, and a save that the object store refuses.
#include <algorithm>
#include <string>
#include <vector>

#include "korvidf_fixture.h"
#include "kvtest/pmwindows.h"
#include "os2/pmstddlg.h"
#include "printf_viewer.h"

namespace {

using kvtest::DescribeMenu;

using namespace korvidftest;

// ---- reading windows ----

std::string TextOf(HWND hwnd) {
    // PM hands text out in code page 850, while the literals of these tests are UTF-8, so the text
    // is converted before it is compared. The buffer starts empty, so a failed query reads as an
    // empty text, and 255 characters are the most that come back.
    char text[256] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return kv::Cp850ToUtf8(text);
}

// Menu texts are written as DescribeMenu gives them: entries in menu order, parted by blanks, a
// submenu in brackets behind its entry. The tests compare whole strings, so an entry too many or
// in the wrong place fails as well.
const std::string kOpen = "Öffnen(Einstellungen Symbolanzeige) Hilfe";
const std::string kObject = "Verschieben... Kopieren... Schatten erstellen... Löschen...";

// Adds menu and notebook helpers to the library's fixture. The menu helpers build a fresh popup on
// each call, so a changed flag shows in the next text without waking the object again. OpenPage
// leaves its windows in frame and book for the test to go on with.
class DesktopTest : public KorvidFFixture {
protected:
    // The popup stays up after this call. Whoever needs only its text uses MenuText, which closes
    // it again; a test that sends keys to the menu calls this one.
    HWND Menu(WPObject* o) { return _wpDisplayMenu(o, 0, 0, nullptr, MENU_OBJECTPOPUP, 0); }
    // Ends the menu loop as a user's cancel would, then lets the messages this leaves behind run,
    // so that the next menu starts from an empty queue.
    void CloseMenu(HWND menu) {
        WinSendMsg(menu, MM_ENDMENUMODE, nullptr, nullptr);
        Pump();
    }
    // The menu is described while it is still up, then closed. Without a menu the result is "(no
    // menu)", which matches no expected text, so the comparison in the calling test fails too.
    std::string MenuText(WPObject* o) {
        HWND menu = Menu(o);
        EXPECT_NE(menu, 0u);
        if (!menu) return "(no menu)";
        std::string text = DescribeMenu(menu);
        CloseMenu(menu);
        return text;
    }

    // ---- the settings notebook ----
    static HWND NotebookOf(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }
    static std::vector<ULONG> PagesOf(HWND book) { return kvtest::NotebookPages(book); }
    static HWND PageWindow(HWND book, ULONG page) { return kvtest::PageWindow(book, page); }
    // What the notebook expects in the second parameter of its text queries: the buffer and its
    // size. The order of the fields is the control's and must stay.
    struct BookText {
        PSZ pString;
        ULONG textLen;
    };
    // Works for both the tab text and the status line, since the two messages take the same
    // parameters; msg chooses which one.
    static std::string PageText(HWND book, ULONG page, ULONG msg) {
        char text[64] = "";
        BookText bt{text, sizeof text};
        WinSendMsg(book, msg, MPFROMLONG(page), &bt);
        return kv::Cp850ToUtf8(text);
    }
    // The desktop's settings, opened on its first page; that page's window.
    HWND OpenPage() {
        // Gives 0 after a recorded failure if the view did not open or has no pages, so callers
        // must assert the result before using it. A second call overwrites frame and book, and the
        // first notebook is then no longer reachable through them.
        frame = _wpViewObject(desktop, 0, OPEN_SETTINGS, 0);
        EXPECT_NE(frame, 0u);
        if (!frame) return 0;
        book = NotebookOf(frame);
        std::vector<ULONG> pages = PagesOf(book);
        EXPECT_FALSE(pages.empty());
        return pages.empty() ? 0 : PageWindow(book, pages[0]);
    }
    // 1 for a checked box, 0 for an unchecked one, asked from the control itself and not from the
    // desktop's flags.
    static int Checked(HWND page, ULONG id) {
        return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, nullptr, nullptr));
    }

    // Both are 0 until OpenPage has run, and hold handles of the desktop's own notebook only.
    HWND frame = 0;
    HWND book = 0;
};

// ---- the class ----

TEST_F(DesktopTest, TheClassIsADesktopOfItsOwnVersionAndExportsOnlyItsEntryPoints) {
    // A fatal assertion inside Start leaves only Start. This wrapper ends the test as well, so
    // that nothing below works with a desktop that was not set up.
    ASSERT_NO_FATAL_FAILURE(Start());
    SOMClass* cls = Class();
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(somGetName(somGetParent(cls)), "WPDesktop");
    EXPECT_STREQ(somGetName(somGetClass(cls)), "M_KorvidF");
    EXPECT_STREQ(somGetName(somGetParent(somGetClass(cls))), "M_WPDesktop");
    // The class and its metaclass carry the same version, 1.1, and the creation functions below
    // are measured against it.
    for (SOMClass* c : {cls, somGetClass(cls)}) {
        integer4 major = 0, minor = 0;
        somGetVersionNumbers(c, &major, &minor);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 1);
    }
    EXPECT_STREQ(_wpclsQueryTitle(cls), Cp("Arbeitsoberfläche").c_str());

    // The creation functions: known versions give the class, others an error.
    using NewClass = SOMClass*(SOMLINK*)(integer4, integer4);
    for (const char* name : {"KorvidFNewClass", "M_KorvidFNewClass"}) {
        SCOPED_TRACE(name);
        // The address is looked up by name, so the compiler cannot check the call. NewClass must
        // have the parameters and the linkage of the exported function.
        auto create = reinterpret_cast<NewClass>(Export(name));
        ASSERT_NE(create, nullptr);
        SOMClass* expected = std::string(name) == "KorvidFNewClass" ? cls : somGetClass(cls);
        // Emptied for each name, so that the list holds only the errors of the next four calls.
        // Versions 1.1 and 0.0 add none; 1.2 asks for a higher minor version and 2.0 for another
        // major one, and each adds one error.
        SomErrors().clear();
        EXPECT_EQ(create(1, 1), expected);
        EXPECT_EQ(create(0, 0), expected);
        EXPECT_EQ(create(1, 2), nullptr);
        EXPECT_EQ(create(2, 0), nullptr);
        EXPECT_EQ(SomErrors(), (std::vector<int>{SOMERROR_BadVersion, SOMERROR_BadVersion}));
    }
    // Only the class's entry points and data are the library's names: its
    // modules' routines and variables never meet those of another library.
    for (const char* name : {"KorvidFClassData", "KorvidFCClassData", "M_KorvidFClassData", "M_KorvidFCClassData"})
        EXPECT_NE(Export(name), nullptr) << name;
    // Names of internal functions and variables; each must be unknown to the loader when asked for
    // by name.
    for (const char* name : {"MessageBox", "hmod", "pmprintf", "ulDebugMask", "ShareOpen", "CtxtDlgProc",
                             "KorvidF_RootDesktop", "prfProfile"})
        EXPECT_EQ(Export(name), nullptr) << name;
    EXPECT_EQ(QueryModuleHandle(), Module());
    EXPECT_NE(Module(), 0u);
}

TEST_F(DesktopTest, ANewDesktopKeepsShutDownAndLockUpAndGetsTheRootEntry) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // 28 is 0x1C, that is 0x04 (shut down) + 0x08 (lock up) + 0x10 (root entry). Sort, 0x01, and
    // arrange, 0x02, are off, which is why the menu expected below lacks them.
    EXPECT_EQ(Data(desktop)->ulFlag, 28u);
    EXPECT_EQ(Data(desktop)->fFirstOpen, 1u);
    EXPECT_TRUE(_wpIsCurrentDesktop(desktop));
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0x1C");  // the save of its making
    EXPECT_EQ(SavedLong(dir, "Desktop_User"), "none");
    EXPECT_EQ(MenuText(desktop), "Stammarbeitsoberfläche " + kOpen + " " + kObject + " Systemabschluß Sperren");
}

TEST_F(DesktopTest, TheFlagsDecideTheMenuAndOnlyTheCurrentDesktopGetsTheRootEntry) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WPObject* other = OtherDesktop();
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(_wpIsCurrentDesktop(other));
    const std::string base = kOpen + " " + kObject;
    // Each row gives one flag value and the two menus it must lead to. They differ only in the
    // root entry, which needs bit 0x10 and the current desktop together.
    struct Case {
        ULONG ulFlag;
        std::string current;  // the menu of the current desktop
        std::string other;    // of a desktop that is not the current one
    };
    // The low five bits decide: 0x01 sort, 0x02 arrange, 0x04 shut down, 0x08 lock up, 0x10 root
    // entry. For 0xFFFFFFF4 they are 0x14, so the root entry and shut down appear and the other
    // three do not.
    const Case cases[] = {
        {0x00, base, base},
        {0x1F, "Stammarbeitsoberfläche " + base + " Sortieren Anordnen Systemabschluß Sperren",
         base + " Sortieren Anordnen Systemabschluß Sperren"},
        {0x0F, base + " Sortieren Anordnen Systemabschluß Sperren", base + " Sortieren Anordnen Systemabschluß Sperren"},
        {0x10, "Stammarbeitsoberfläche " + base, base},
        {0x01, base + " Sortieren", base + " Sortieren"},
        {0x02, base + " Anordnen", base + " Anordnen"},
        {0x04, base + " Systemabschluß", base + " Systemabschluß"},
        {0x08, base + " Sperren", base + " Sperren"},
        // Bits 5 to 31 mean nothing.
        {0xFFFFFFE0, base, base},
        {0xFFFFFFF4, "Stammarbeitsoberfläche " + base + " Systemabschluß", base + " Systemabschluß"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ulFlag 0x" << std::hex << c.ulFlag);
        // Written straight into the instance data of both desktops, without a save: the menu must
        // follow the value in memory.
        Data(desktop)->ulFlag = c.ulFlag;
        Data(other)->ulFlag = c.ulFlag;
        EXPECT_EQ(MenuText(desktop), c.current);
        EXPECT_EQ(MenuText(other), c.other);
    }
}

TEST_F(DesktopTest, TheFilterNeverBringsBackAnEntryTheRuntimeTookAway) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Data(desktop)->ulFlag = 0x1F;
    // The four entries of the runtime that the flags can hide. The rest, such as CTXT_OPEN, must
    // pass through the filter unchanged.
    const ULONG kFour = CTXT_SORT | CTXT_ARRANGE | CTXT_SHUTDOWN | CTXT_LOCKUP;
    // All flags are on, yet sort, arrange and lock up are not in the mask handed in, and they must
    // not be in the result. The filter may clear bits but not set them.
    EXPECT_EQ(_wpFilterPopupMenu(desktop, CTXT_OPEN | CTXT_SHUTDOWN, 0, FALSE), ULONG{CTXT_OPEN | CTXT_SHUTDOWN});
    EXPECT_EQ(_wpFilterPopupMenu(desktop, CTXT_OPEN | kFour, 0, FALSE), ULONG{CTXT_OPEN | kFour});
    Data(desktop)->ulFlag = 0x05;
    // 0x05 is 0x01 + 0x04, so sort and shut down stay while arrange and lock up are cleared.
    EXPECT_EQ(_wpFilterPopupMenu(desktop, CTXT_OPEN | kFour, 0, FALSE), ULONG{CTXT_OPEN | CTXT_SORT | CTXT_SHUTDOWN});
    // The runtime's own filter still works: a desktop that cannot be moved.
    _wpSetStyle(desktop, _wpQueryStyle(desktop) | OBJSTYLE_NOMOVE);
    // The step before left 0x05 here; with all flags on again, the only entry absent from the menu
    // is the move entry, taken away by the style.
    Data(desktop)->ulFlag = 0x1F;
    EXPECT_EQ(MenuText(desktop), "Stammarbeitsoberfläche " + kOpen +
                                     " Kopieren... Schatten erstellen... Löschen... Sortieren Anordnen "
                                     "Systemabschluß Sperren");
}

TEST_F(DesktopTest, TheRootEntryOpensTheRootDesktopViewWhichGivesNoWindow) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Made before the call, so that the trace the call writes reaches it.
    printftest::Viewer viewer;
    EXPECT_FALSE(_wpMenuItemSelected(desktop, 0, MENU_ROOTDESKTOP));
    EXPECT_EQ(SwitchPosts(), 1u);  // handed over
    std::string trace = viewer.TakeText();
    EXPECT_NE(trace.find("KorvidF| wpOpen => Original Desktop\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KorvidF| wpOpen => Normal exit\n"), std::string::npos) << trace;
    // Other choices are the runtime's.
    EXPECT_TRUE(_wpMenuItemSelected(desktop, 0, WPMENUID_PROPERTIES));
    // A frame for the settings view proves that the choice reached the parent's handling and was
    // not swallowed by the override.
    EXPECT_NE(kv::wps::FrameOfView(desktop, OPEN_SETTINGS), 0u);
    EXPECT_FALSE(_wpMenuItemHelpSelected(desktop, MENU_ROOTDESKTOP));  // no help of its own

    // Chosen in the menu by its letter.
    ASSERT_NE(Menu(desktop), 0u);
    // The menu was opened with Menu and not MenuText, because it has to be up when the key
    // arrives. The key is only queued here; RunScript plays it. The count of posts runs on from
    // the first choice, hence 2.
    driver.Char('m');
    RunScript();
    EXPECT_EQ(SwitchPosts(), 2u);
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

// ---- where the flags are kept ----

TEST_F(DesktopTest, FlagsAreReadUnderKorvidFElseUnderDesktopUserAndWrittenUnderKorvidF) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string base = kOpen + " " + kObject;
    // One state of the store before the desktop wakes, and what must come of it. Numbers are
    // hexadecimal texts in the form SavedLong returns, so desktopUser can be compared unchanged
    // after the save.
    struct Case {
        const char* what;
        std::string korvidF;      // stored before: "none" or a number
        std::string desktopUser;  // stored before
        ULONG ulFlag;             // read
        std::string menu;         // the menu of the desktop woken with it
    };
    const Case cases[] = {
        {"nothing stored", "none", "none", 28, "Stammarbeitsoberfläche " + base + " Systemabschluß Sperren"},
        {"older desktop", "none", "0x3", 3, base + " Sortieren Anordnen"},
        {"both", "0x10", "0xF", 0x10, "Stammarbeitsoberfläche " + base},
        {"KorvidF only", "0x0", "none", 0, base},
        {"meaningless bits", "0xABCDEF04", "none", 0xABCDEF04, base + " Systemabschluß"},
        {"a text under the key", "text", "0x8", 8, base + " Sperren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored values are read when the object wakes, so it has to be dormant while they are
        // exchanged. The old pointer is not used after this; desktop is fetched anew below.
        kv::wps::MakeDormant(desktop);
        kv::wps::ClassInfo info = StoreOf(dir);
        // Both keys go first, since the save at the end of the case before has left its value
        // under "KorvidF", which would win over "Desktop_User".
        kv::wps::RemoveClassKey(info, "KorvidF");
        kv::wps::RemoveClassKey(info, "Desktop_User");
        // For "none" the key stays absent. For "text" a string is stored where a number belongs:
        // the read under that key must then count as failed, and the 0x8 under "Desktop_User" is
        // taken. An assertion that fails in here leaves only the lambda.
        auto put = [&](const char* classKey, const std::string& value) {
            if (value == "none") return;
            if (value == "text")
                ASSERT_TRUE(kv::wps::SaveString(info, classKey, KEY_FLAG, "28"));
            else
                ASSERT_TRUE(kv::wps::SaveLong(info, classKey, KEY_FLAG, std::stoul(value, nullptr, 16)));
        };
        put("KorvidF", c.korvidF);
        put("Desktop_User", c.desktopUser);
        // Up to here only the copy in info was changed; the waking desktop sees the values once
        // they are written back to the directory.
        ASSERT_TRUE(kv::wps::WriteFileSystemStore(dir, info));

        desktop = kv::wps::ObjectFromId("<WP_DESKTOP>");
        ASSERT_NE(desktop, nullptr);
        // The value is kept whole, bits without a meaning included: 0xABCDEF04 is read and saved
        // again as it stands, though only its 0x04 shows in the menu.
        EXPECT_EQ(Data(desktop)->ulFlag, c.ulFlag);
        EXPECT_EQ(Data(desktop)->fFirstOpen, 1u);
        EXPECT_EQ(MenuText(desktop), c.menu);
        // The next save writes the flags under "KorvidF" and never under "Desktop_User".
        ASSERT_TRUE(_wpSaveImmediate(desktop));
        char expected[16];
        // Capital digits without leading zeros, as SavedLong writes them: 28 becomes "0x1C" and 0
        // becomes "0x0".
        std::snprintf(expected, sizeof expected, "0x%X", static_cast<unsigned>(c.ulFlag));
        EXPECT_EQ(SavedLong(dir, "KorvidF"), expected);
        EXPECT_EQ(SavedLong(dir, "Desktop_User"), c.desktopUser);
    }
}

TEST_F(DesktopTest, ASaveTheStoreRefusesIsReportedAndStillReleasesTheLock) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Other classes' values have filled the object's store up to a few bytes
    // below its limit; the desktop's own value no longer fits.
    kv::wps::ClassInfo& store = kv::wps::StateOf(desktop).store;
    // The desktop's own value is taken out so that the save has to find room for it anew.
    kv::wps::RemoveClassKey(store, "KorvidF");
    std::size_t filler = 1000;
    ASSERT_TRUE(kv::wps::SaveString(store, "Fremd", 1, std::string(filler, 'x')));
    // The first filler serves to measure what the store takes besides it. If the size were 1200,
    // the filler would grow by 32760 - 1200 = 31560 to 32560 characters; saved under the same key
    // it replaces the first, and the store ends at 32760, 8 bytes below the limit.
    filler += 32768 - 8 - kv::wps::ClassInfoSize(store);
    ASSERT_TRUE(kv::wps::SaveString(store, "Fremd", 1, std::string(filler, 'x')));
    ASSERT_EQ(kv::wps::ClassInfoSize(store), 32768u - 8);
    // Brings the lock into a known state, so that "posted" further down can only come from the
    // save under test.
    ResetLock();
    ASSERT_EQ(LockState(), "reset");

    printftest::Viewer viewer;
    // The answer has to be laid ready before the save, because the message box is modal and the
    // save does not return until it is closed.
    driver.AnswerMessageBox(MBID_ENTER);
    EXPECT_FALSE(_wpSaveImmediate(desktop));
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(kv::Cp850ToUtf8(boxes[0].text), "Instanzdaten konnten nicht gesichert werden!");
    EXPECT_EQ(boxes[0].caption, "Systemnachricht");  // the system's default caption
    EXPECT_EQ(boxes[0].style, ULONG{MB_ERROR | MB_ENTER});
    EXPECT_EQ(boxes[0].id, ULONG{ID_MESSAGEBOX});
    // The lock must be released on the failing path too; otherwise whoever waits for it would go
    // on waiting after a refused save.
    EXPECT_EQ(LockState(), "posted");
    std::string trace = viewer.TakeText();
    EXPECT_NE(trace.find("KorvidF| wpSaveState => Failed!\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KorvidF| wpSaveState => PrfReset unlocked\n"), std::string::npos) << trace;

    // With room again the save goes through without a word.
    kv::wps::RemoveClassKey(store, "Fremd");
    EXPECT_TRUE(_wpSaveImmediate(desktop));
    // The driver's list keeps the box of the refused save, so a count that is still 1 means that
    // no second box came up.
    EXPECT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0x1C");
}

// ---- the settings page ----

TEST_F(DesktopTest, ThePageComesFirstWithItsBoxesInTheirOrderAndFitsThePageArea) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // 0x02 + 0x08, set before the notebook opens because the boxes must show the flags from the
    // start. The pattern differs from the default 0x1C, so boxes that ignored the flags would be
    // noticed.
    Data(desktop)->ulFlag = 0x0A;  // arrange, lock up
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    std::vector<ULONG> pages = PagesOf(book);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(PageText(book, pages[0], BKM_QUERYTABTEXT), "K~ontextmenü");
    EXPECT_EQ(PageText(book, pages[0], BKM_QUERYSTATUSLINETEXT), "Seite 1 von 1");
    EXPECT_EQ(PageText(book, pages[1], BKM_QUERYTABTEXT), "~Allgemein");  // the parent's, behind
    // The page window carries the id of its dialog template, which shows that the tab leads to
    // this dialog and not to one of the parent's.
    EXPECT_EQ(WinQueryWindowUShort(page, QWS_ID), DLG_CONTEXTMENU);

    // The boxes from top to bottom, checked as the flags say.
    struct Box {
        ULONG id;
        const char* text;
        int checked;
    };
    const Box boxes[] = {
        {ID_CTXT_SHUTDOWN, "Systemabschluß", 0}, {ID_CTXT_LOCKUP, "Sperren", 1},
        {ID_CTXT_ROOTDESKTOP, "Stammarbeitsoberfläche", 0}, {ID_CTXT_ARRANGE, "Anordnen", 1},
        {ID_CTXT_SORT, "Sortieren", 0},
    };
    // Every control within 62 x 19 cells, what the notebook's page area holds.
    HENUM e = WinBeginEnumWindows(page);
    int controls = 0;
    while (HWND h = WinGetNextWindow(e)) {
        SWP swp{};
        WinQueryWindowPos(h, &swp);
        EXPECT_GE(swp.x, 0);
        EXPECT_GE(swp.y, 0);
        // PM counts from the lower left corner, so position plus size is the right and the upper
        // edge of the control.
        EXPECT_LE(swp.x + swp.cx, 62) << TextOf(h);
        EXPECT_LE(swp.y + swp.cy, 19) << TextOf(h);
        ++controls;
    }
    WinEndEnumWindows(e);
    EXPECT_EQ(controls, 7);  // the group box, five boxes, the help button
    // Starts at the upper edge of the page area and then holds the y of the box before. As y grows
    // upwards, a strictly falling y means from top to bottom; the help button must continue the
    // row.
    LONG above = 19;
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.text);
        HWND box = WinWindowFromID(page, b.id);
        ASSERT_NE(box, 0u);
        EXPECT_EQ(TextOf(box), b.text);
        EXPECT_EQ(Checked(page, b.id), b.checked);
        SWP swp{};
        WinQueryWindowPos(box, &swp);
        EXPECT_LT(swp.y, above);  // below the one before
        above = swp.y;
    }
    HWND help = WinWindowFromID(page, DID_HELP_BUTTON);
    ASSERT_NE(help, 0u);
    EXPECT_EQ(TextOf(help), "Hilfe");
    SWP swp{};
    WinQueryWindowPos(help, &swp);
    EXPECT_LT(swp.y, above);
    EXPECT_GE(swp.y, 0);
}

TEST_F(DesktopTest, ABoxChangesTheNextMenuAtOnceAndIsSavedWithoutClosingTheNotebook) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    const std::string base = kOpen + " " + kObject;
    // The new desktop has 0x1C; taking out 0x10 leaves 0x0C.
    driver.Click(ID_CTXT_ROOTDESKTOP);
    RunScript();
    EXPECT_EQ(Checked(page, ID_CTXT_ROOTDESKTOP), 0);
    EXPECT_EQ(Data(desktop)->ulFlag, 0x0Cu);
    EXPECT_EQ(MenuText(desktop), base + " Systemabschluß Sperren");
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0x1C");  // asked for, not yet done
    // Reset before the clock moves, so that the state found afterwards is the work of the deferred
    // save.
    ResetLock();
    // Moving the clock only makes the save due; Pump lets it run.
    kv::clock::Advance(kv::wps::kDeferredSaveMs);
    Pump();
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0xC");
    EXPECT_EQ(LockState(), "posted");  // a save of the current desktop

    // From 0x0C, sort adds 0x01 and shut down takes away 0x04, which gives 0x09.
    driver.Click(ID_CTXT_SORT).Click(ID_CTXT_SHUTDOWN);
    RunScript();
    EXPECT_EQ(Data(desktop)->ulFlag, 0x09u);
    EXPECT_EQ(MenuText(desktop), base + " Sortieren Sperren");
    // One millisecond short of the delay the old value must still be stored; the last millisecond
    // brings the save.
    kv::clock::Advance(kv::wps::kDeferredSaveMs - 1);
    Pump();
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0xC");
    kv::clock::Advance(1);
    Pump();
    EXPECT_EQ(SavedLong(dir, "KorvidF"), "0x9");

    // The last click left the focus on this box, so the space bar toggles it: 0x09 + 0x04 = 0x0D.
    driver.Key(VK_SPACE);  // the focus is on "Systemabschluß": checked again
    RunScript();
    EXPECT_EQ(Data(desktop)->ulFlag, 0x0Du);
    EXPECT_TRUE(WinIsWindowVisible(frame));
}

TEST_F(DesktopTest, EnterEscapeAndCommandsCloseNothingAndTheHelpButtonShowsPanel80) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    printftest::Viewer viewer;
    // This chain only queues the steps. RunScript plays them in order, and the lambdas look at the
    // windows in between, so the objects they capture by reference must live until then.
    driver.Click(ID_CTXT_LOCKUP)
        .Key(VK_NEWLINE)
        .Key(VK_ESC)
        .Key(VK_ENTER)
        .Do([&] {
            EXPECT_TRUE(WinIsWindowVisible(frame));
            EXPECT_TRUE(WinIsWindowVisible(page));
            EXPECT_EQ(WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID), ID_CTXT_LOCKUP);
            // Sent straight to the page, so that the dialog procedure gets each command whether or
            // not a key would have produced it. Passed on to the default dialog handling, such a
            // command would dismiss the page.
            for (USHORT cmd : {USHORT{DID_OK}, USHORT{DID_CANCEL}, USHORT{DID_DEFAULT}})
                WinSendMsg(page, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        })
        .Do([&] {
            EXPECT_TRUE(WinIsWindowVisible(page));
            EXPECT_EQ(PagesOf(book).size(), 2u);
        })
        .Click(DID_HELP_BUTTON)
        .Do([&] {
            auto requests = driver.HelpRequests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].library, kHelpLibrary);
            EXPECT_EQ(requests[0].panel, ULONG{HLP_CONTEXTMENU});
            EXPECT_EQ(requests[0].what, "panel");
        })
        .Key(VK_ESC);  // the help window goes
    RunScript();
    EXPECT_TRUE(WinIsWindow(0, frame));
    // 0x1C without the lock-up bit 0x08.
    EXPECT_EQ(Data(desktop)->ulFlag, 0x14u);  // only the click changed a flag
    std::string trace = viewer.TakeText();
    EXPECT_NE(trace.find("KorvidF| CtxtDlgProc: WM_COMMAND => DEFAULT\n"), std::string::npos) << trace;
}

TEST_F(DesktopTest, EachPageWorksOnItsOwnDesktopAndGivesBackItsWindowWords) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WPObject* other = OtherDesktop();
    ASSERT_NE(other, nullptr);
    // Counted before the page exists. An open page holds one block of the desktop's memory, and
    // closing the notebook must return the count to this value.
    std::size_t blocks = kv::wps::StateOf(desktop).memory.size();
    HWND page = OpenPage();
    ASSERT_NE(page, 0u);
    // Opened directly and not through OpenPage, which works on desktop and would overwrite frame
    // and book.
    HWND otherFrame = _wpViewObject(other, 0, OPEN_SETTINGS, 0);
    ASSERT_NE(otherFrame, 0u);
    HWND otherPage = PageWindow(NotebookOf(otherFrame), PagesOf(NotebookOf(otherFrame))[0]);
    EXPECT_EQ(kv::wps::StateOf(desktop).memory.size(), blocks + 1);
    // A click on one page, as the control tells its dialog.
    WinCheckButton(otherPage, ID_CTXT_SORT, 1);
    WinSendMsg(otherPage, WM_CONTROL, MPFROM2SHORT(ID_CTXT_SORT, BN_CLICKED), nullptr);
    EXPECT_EQ(Data(other)->ulFlag, 0x1Du);
    EXPECT_EQ(Data(desktop)->ulFlag, 0x1Cu);
    // Any other control of the page changes nothing.
    WinSendMsg(page, WM_CONTROL, MPFROM2SHORT(DID_HELP_BUTTON, BN_CLICKED), nullptr);
    EXPECT_EQ(Data(desktop)->ulFlag, 0x1Cu);
    WinDestroyWindow(frame);
    WinDestroyWindow(otherFrame);
    Pump();
    // Both notebooks are gone and the queue is empty, so a block still counted here would be one
    // the page did not free.
    EXPECT_EQ(kv::wps::StateOf(desktop).memory.size(), blocks);
}

TEST_F(DesktopTest, APageThatCannotBeInsertedLeavesOutTheParentsPages) {
    ASSERT_NO_FATAL_FAILURE(Start());
    printftest::Viewer viewer;
    ULONG flags = FCF_TITLEBAR;
    // A plain frame window does not understand the notebook's messages, so inserting a page into
    // it fails without any notebook being harmed.
    HWND notANotebook = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "x", 0, NULLHANDLE, 0, nullptr);
    ASSERT_NE(notANotebook, 0u);
    EXPECT_FALSE(_wpAddSettingsPages(desktop, notANotebook));
    std::string trace = viewer.TakeText();
    EXPECT_NE(trace.find("KorvidF| wpAddSettingsPages => Failed to add Context_Menu settings page\n"),
              std::string::npos)
        << trace;
    // The parent's step leaves no trace at all, neither of success nor of failure, because the
    // method ends at its own failed page.
    EXPECT_EQ(trace.find("parent's settings pages"), std::string::npos) << trace;
    WinDestroyWindow(notANotebook);
}

}  // namespace
