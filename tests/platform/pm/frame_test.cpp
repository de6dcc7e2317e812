// Frame windows with a menu bar and a client, popup menus, the task list:
// what the program's window procedure is told when a person uses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define INCL_WIN
#include "kv/pmtest.h"
#include "os2.h"
#include "pm/pm.h"  // Inject: keys as the terminal decodes them
#include "pmtest.h"

namespace {

// Records what a client window is told while the driver plays keys at its frame, menus and task
// list. SetUp builds the frame and client, a test queues its steps, and Loop dispatches messages
// until some step or menu choice posts WM_QUIT. Creating the frame already logs a "size" entry, so
// tests that compare the list erase, clear or tolerate it.
std::vector<std::string> events;
// Off by default, so that keys reaching the client do not get between the commands that other
// tests compare.
bool logKeys = false;

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_COMMAND:
        events.push_back("command " + std::to_string(SHORT1FROMMP(mp1)) + " from " +
                         std::to_string(SHORT1FROMMP(mp2)));
        // Choosing this item ends Loop, so a script that finishes with it needs no WM_QUIT of its
        // own.
        if (SHORT1FROMMP(mp1) == MI_QUIT) WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_HELP: events.push_back("help " + std::to_string(SHORT1FROMMP(mp1))); return nullptr;
    case WM_CHAR:
        // Key releases are left out, so one press gives one entry. The key is passed on to the
        // default procedure afterwards, which the Alt+F4 test needs for its WM_CLOSE.
        if (logKeys && (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) && !(SHORT1FROMMP(mp1) & KC_KEYUP))
            events.push_back("key " + std::to_string(SHORT2FROMMP(mp2)) + " shift " +
                             std::to_string(SHORT1FROMMP(mp1) & (KC_SHIFT | KC_CTRL | KC_ALT)));
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_SIZE:
        events.push_back("size " + std::to_string(SHORT1FROMMP(mp2)) + "x" + std::to_string(SHORT2FROMMP(mp2)));
        return nullptr;
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        WinFillRect(hps, &r, SYSCLR_WINDOW);
        // Window coordinates grow upwards and yTop is exclusive, so yTop - 1 to yTop is the
        // topmost row.
        RECTL line{1, r.yTop - 1, r.xRight, r.yTop};
        WinDrawText(hps, -1, "Inhalt des Fensters", &line, CLR_BLACK, CLR_WHITE, DT_LEFT);
        WinEndPaint(hps);
        return nullptr;
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        logKeys = false;
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "FrameTestClient", ClientProc, CS_SIZEREDRAW, 0));
        ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION;
        // WIN_MAIN is also the resource id under which FCF_MENU finds the menu bar. The client
        // handle comes back through the last argument.
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "FrameTestClient", "Testfenster", 0,
                                   NULLHANDLE, WIN_MAIN, &client);
        ASSERT_NE(frame, 0u);
    }
    void TearDown() override {
        EXPECT_TRUE(driver.Errors().empty()) << driver.Errors().front();
        WinDestroyMsgQueue(hmq);
    }
    // Runs the message loop until WM_QUIT.
    void Loop() {
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }
    kv::pmtest::Driver driver;
    HAB hab = 0;
    HMQ hmq = 0;
    HWND frame = 0, client = 0;
};

TEST_F(FrameTest, TheFrameHoldsItsMenuBarAndClientAndIsDrawn) {
    HWND menu = WinWindowFromID(frame, FID_MENU);
    ASSERT_NE(menu, 0u);
    EXPECT_EQ(WinWindowFromID(frame, FID_CLIENT), client);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(client, &swp));
    SWP fswp;
    WinQueryWindowPos(frame, &fswp);
    EXPECT_EQ(swp.cx, fswp.cx - 2);  // inside the border
    // Three rows go to the title, the menu bar and the bottom border.
    EXPECT_EQ(swp.cy, fswp.cy - 3);  // below the title row and the menu bar
    std::string picture;
    // Two steps, so the picture is taken before WM_QUIT is in the queue.
    driver.Do([&] { picture = driver.Picture(); }).Do([&] { WinPostMsg(client, WM_QUIT, nullptr, nullptr); });
    Loop();
    EXPECT_NE(picture.find("Testfenster"), std::string::npos) << picture;
    EXPECT_NE(picture.find("Datei"), std::string::npos) << picture;
    EXPECT_NE(picture.find("Inhalt des Fensters"), std::string::npos) << picture;
}

TEST_F(FrameTest, TheMenuBarWorksWithKeysAlone) {
    // F10, down into "Datei", past the disabled item and the separator to "Ende".
    driver.Key(VK_F10).Key(VK_DOWN).Key(VK_NEWLINE);                 // Öffnen
    driver.Key(VK_F10).Key(VK_RIGHT).Key(VK_DOWN).Char('i');         // Hilfe, Hilfeindex by mnemonic
    // Enter on the disabled item sounds the warning but leaves the pulldown open, which is why the
    // next line goes on with Down and without F10.
    driver.Key(VK_F10).Key(VK_DOWN).Key(VK_DOWN).Key(VK_NEWLINE);    // the disabled item: nothing
    driver.Key(VK_DOWN).Key(VK_NEWLINE);                              // past the separator to Ende
    Loop();
    events.erase(events.begin());  // the size at its creation
    EXPECT_EQ(driver.Alarms(), std::vector<ULONG>{WA_WARNING});
    // The 2 is CMDSRC_MENU, the source a menu gives in WM_COMMAND. The help index item arrives as
    // WM_HELP instead.
    EXPECT_EQ(events, (std::vector<std::string>{"command " + std::to_string(MI_OPEN) + " from 2",
                                                "help " + std::to_string(MI_HELPINDEX),
                                                "command " + std::to_string(MI_QUIT) + " from 2"}))
        << ::testing::PrintToString(events);
}

TEST_F(FrameTest, EscapeLeavesTheMenuAndGivesTheFocusBack) {
    HWND focusBefore = 0, focusAfter = 0;
    // The first Esc closes the pulldown, the second leaves the menu bar.
    driver.Do([&] { focusBefore = WinQueryFocus(HWND_DESKTOP); })
        .Key(VK_F10)
        .Key(VK_DOWN)
        .Key(VK_ESC)
        .Key(VK_ESC)
        .Do([&] {
            focusAfter = WinQueryFocus(HWND_DESKTOP);
            WinPostMsg(client, WM_QUIT, nullptr, nullptr);
        });
    Loop();
    EXPECT_EQ(focusBefore, client);
    EXPECT_EQ(focusAfter, client);
    EXPECT_TRUE(events.empty() || events.front().rfind("size", 0) == 0) << ::testing::PrintToString(events);
}

TEST_F(FrameTest, APopupMenuFromATemplateSendsItsChoiceToItsOwner) {
    HWND popup = WinLoadMenu(HWND_DESKTOP, NULLHANDLE, MENU_POPUP);
    ASSERT_NE(popup, 0u);
    // Items inserted one by one, as an object adds its own to a context menu.
    MENUITEM mi{};
    // Position 0 puts the new item before the two of the template: ~Neu, MI_FIRST, MI_SECOND.
    mi.iPosition = 0;
    mi.afStyle = MIS_TEXT;
    mi.id = 440;
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(popup, MM_INSERTITEM, &mi, const_cast<char*>("~Neu"))), 0);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(popup, MM_QUERYITEMCOUNT, nullptr, nullptr)), 3);
    // The reply is the number of items left, 3 - 1 = 2. TRUE in the second word lets the search go
    // into submenus too.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(popup, MM_DELETEITEM, MPFROM2SHORT(MI_FIRST, TRUE), nullptr)), 2);
    MENUITEM got{};
    EXPECT_FALSE(WinSendMsg(popup, MM_QUERYITEM, MPFROM2SHORT(MI_FIRST, TRUE), &got));
    ASSERT_TRUE(WinSendMsg(popup, MM_QUERYITEM, MPFROM2SHORT(MI_SECOND, TRUE), &got));
    // MI_SECOND moved up from 2 to 1 when MI_FIRST went, so a single Down from ~Neu reaches it
    // below.
    EXPECT_EQ(got.iPosition, 1);
    // The menu was loaded under the desktop; its owner, and so the receiver of the command, is the
    // client named here.
    driver.Do([&] { EXPECT_TRUE(WinPopupMenu(HWND_DESKTOP, client, popup, 10, 10, 0, PU_KEYBOARD)); })
        .Key(VK_DOWN)
        .Key(VK_NEWLINE)
        .Do([&] { WinPostMsg(client, WM_QUIT, nullptr, nullptr); });
    Loop();
    // Searched for, not compared as a whole, because the "size" entry from creation is in the list
    // as well.
    EXPECT_NE(std::find(events.begin(), events.end(), "command " + std::to_string(MI_SECOND) + " from 2"),
              events.end())
        << ::testing::PrintToString(events);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
}

TEST_F(FrameTest, TheTaskListActivatesTheChosenWindow) {
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND other = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Zweites Fenster", 0, NULLHANDLE,
                                    0, nullptr);
    ASSERT_NE(other, 0u);
    // The task list shows switch entries, so the frame needs one before F12 can offer it.
    SWCNTRL sw{};
    sw.hwnd = frame;
    sw.uchVisibility = SWL_VISIBLE;
    std::snprintf(sw.szSwtitle, sizeof sw.szSwtitle, "Testfenster");
    ASSERT_NE(WinAddSwitchEntry(&sw), 0u);
    HWND activeBefore = WinQueryActiveWindow(HWND_DESKTOP), activeAfter = 0;
    driver.Key(VK_F12).Key(VK_NEWLINE).Do([&] {
        activeAfter = WinQueryActiveWindow(HWND_DESKTOP);
        WinPostMsg(client, WM_QUIT, nullptr, nullptr);
    });
    Loop();
    // The window created last is the active one, so the frame can become active only through the
    // choice in the list.
    EXPECT_EQ(activeBefore, other);
    EXPECT_EQ(activeAfter, frame);
}

TEST_F(FrameTest, FunctionKeysWithShiftCtrlAndAltFromTheTerminal) {
    // The keyboard's own scan codes for the shifted function keys, as the
    // terminal's key decoding gives them; Alt+F4 closes the frame.
    struct Typed {
        UCHAR scan;
        USHORT state;
    };
    // In order Ctrl+F5, Shift+F12 and Alt+F4. Alt+F4 has to be last, because it ends the loop.
    // Each step copies its t, since the steps run only in Loop, when the loop variable is gone.
    for (Typed t : {Typed{0x62, KBDSTF_CONTROL}, Typed{0x88, KBDSTF_LEFTSHIFT}, Typed{0x6B, KBDSTF_ALT}})
        driver.Do([t] {
            kv::pm::InputEvent e;
            e.key.chScan = t.scan;
            e.key.fbStatus = KBDTRF_EXTENDED_CODE | KBDTRF_FINAL_CHAR_IN;
            e.key.fsState = t.state;
            kv::pm::Inject(e);
        });
    WinSetFocus(HWND_DESKTOP, client);
    // Cleared and switched on only now, so that nothing from creation or the focus change gets
    // into the comparison.
    events.clear();
    logKeys = true;
    Loop();  // ends with the WM_QUIT of the frame's WM_CLOSE
    auto key = [](USHORT vkey, USHORT shift) { return "key " + std::to_string(vkey) + " shift " + std::to_string(shift); };
    EXPECT_EQ(events, (std::vector<std::string>{key(VK_F5, KC_CTRL), key(VK_F12, KC_SHIFT), key(VK_F4, KC_ALT)}));
}

TEST_F(FrameTest, TheWaitPointerShowsABusyMarkWhileItIsSet) {
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    // The picture can be read without a running message loop.
    std::string busy = driver.Picture();
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
    std::string idle = driver.Picture();
    EXPECT_NE(busy.find("Bitte warten"), std::string::npos);
    EXPECT_EQ(idle.find("Bitte warten"), std::string::npos);
    EXPECT_EQ(driver.Pointers(), (std::vector<LONG>{SPTR_WAIT, SPTR_ARROW}));
}

}  // namespace
