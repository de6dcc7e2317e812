// The way back to the root desktop and the profile-reset lock, against the
// named objects the login program and the desktop switcher leave on the
// machine: the lock found or made when the class comes up, taken at the
// first open of the current desktop and freed at each of its saves; the
// hand-over that empties the current user's fields of the shared state
// block and wakes the switcher, and each reason not to make it.
#include <string>
#include <vector>

#include "korvidf_fixture.h"
#include "printf_viewer.h"

namespace {

using namespace korvidftest;

class RootTest : public KorvidFFixture {
protected:
    // The block as the hand-over must leave it: the first two bytes of the
    // environment, the first byte of the system and of the user profile slot
    // emptied, every other byte as it was.
    std::string HandedOver(std::string before) const {
        for (ULONG at : {share->pszEnvironment, share->pszEnvironment + 1, share->pszSystemIni, share->pszUserIni})
            before[at] = 0;
        return before;
    }
    BOOL RootDesktop(WPObject* o) { return Call<BOOL>(o, "RootDesktop"); }
};

// ---- the profile-reset lock ----

TEST_F(RootTest, TheLockIsMadePostedWhenTheSwitcherHasNone) {
    ASSERT_NO_FATAL_FAILURE(Start({.desktop = false}));
    EXPECT_EQ(LockState(), "missing");
    ASSERT_NE(Class(), nullptr);  // wpclsInitData
    EXPECT_EQ(LockState(), "posted");
}

TEST_F(RootTest, TheSwitchersLockIsOpenedAsItIs) {
    ASSERT_NO_FATAL_FAILURE(Start({.lock = 0, .desktop = false}));
    ASSERT_NE(Class(), nullptr);
    EXPECT_EQ(LockState(), "reset");
    // The class holds it: it stays while the switcher's handle goes.
    DosCloseEventSem(lock);
    lock = 0;
    EXPECT_EQ(LockState(), "reset");
}

TEST_F(RootTest, TheFirstOpenOfTheCurrentDesktopTakesTheLockAndEachSaveFreesIt) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<std::string> opened;
    ULONG flags = FCF_TITLEBAR;
    HWND window = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "Inhalt", 0, NULLHANDLE, 0, nullptr);
    kv::wps::ShellHooks hooks;
    hooks.openFolder = [&](WPFolder* f, HWND cnr) -> HWND {
        opened.push_back(std::string(_wpQueryTitle(f)) + " " + std::to_string(cnr));
        return window;
    };
    kv::wps::SetShellHooks(hooks);
    printftest::Viewer viewer;

    EXPECT_EQ(LockState(), "posted");  // the save of its making freed it
    // Any view but the root desktop's is the platform desktop's.
    EXPECT_EQ(_wpOpen(desktop, 7, OPEN_CONTENTS, 0), window);
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kDesktopTitle.c_str()) + " 7"});
    EXPECT_EQ(LockState(), "reset");
    EXPECT_EQ(Data(desktop)->fFirstOpen, 0u);
    std::string trace = viewer.TakeText();
    EXPECT_NE(trace.find("KorvidF| wpOpen => hevPrfResetLock Lock count: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("KorvidF| wpOpen => PrfReset locked\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KorvidF| wpOpen => parent_wpOpen will be called\n"), std::string::npos) << trace;

    ASSERT_TRUE(_wpSaveImmediate(desktop));
    EXPECT_EQ(LockState(), "posted");
    EXPECT_NE(viewer.TakeText().find("KorvidF| wpSaveState => PrfReset unlocked\n"), std::string::npos);
    // A second open takes nothing again; every save frees it again.
    _wpOpen(desktop, 0, OPEN_CONTENTS, 0);
    EXPECT_EQ(LockState(), "posted");
    ResetLock();
    ASSERT_TRUE(_wpSaveImmediate(desktop));
    EXPECT_EQ(LockState(), "posted");

    // Made dormant and woken, the desktop takes it again at its next open.
    kv::wps::MakeDormant(desktop);
    desktop = kv::wps::ObjectFromId("<WP_DESKTOP>");
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(Data(desktop)->fFirstOpen, 1u);
    EXPECT_EQ(LockState(), "posted");
    _wpOpen(desktop, 0, OPEN_CONTENTS, 0);
    EXPECT_EQ(LockState(), "reset");
    WinDestroyWindow(window);
}

TEST_F(RootTest, ADesktopThatIsNotTheCurrentOneLeavesTheLockAlone) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WPObject* other = OtherDesktop();
    ASSERT_NE(other, nullptr);
    ResetLock();
    ASSERT_TRUE(_wpSaveImmediate(other));
    EXPECT_EQ(LockState(), "reset");
    _wpOpen(desktop, 0, OPEN_CONTENTS, 0);  // the current one: taken (it was already)
    ASSERT_TRUE(_wpSaveImmediate(desktop));
    EXPECT_EQ(LockState(), "posted");
    EXPECT_EQ(_wpOpen(other, 0, OPEN_CONTENTS, 0), 0u);
    EXPECT_EQ(Data(other)->fFirstOpen, 1u);
    EXPECT_EQ(LockState(), "posted");
    // Its root-desktop view hands over as the current one's would.
    std::string before = Block();
    EXPECT_EQ(_wpViewObject(other, 0, VIEW_ROOTDESKTOP, 0), 0u);
    EXPECT_EQ(Block(), HandedOver(before));
    EXPECT_EQ(SwitchPosts(), 1u);
    EXPECT_EQ(LockState(), "posted");
}

// ---- back to the root desktop ----

TEST_F(RootTest, TheHandOverEmptiesTheUsersFieldsAndWakesTheSwitcher) {
    ASSERT_NO_FATAL_FAILURE(Start());
    printftest::Viewer viewer;
    std::string before = Block();
    ASSERT_EQ(std::string(ShareString(share, share->pszEnvironment)), kUserEnvironment);
    EXPECT_TRUE(RootDesktop(desktop));
    EXPECT_EQ(Block(), HandedOver(before));
    EXPECT_EQ(std::string(ShareString(share, share->pszRootUserIni)), kRootUserIni);
    EXPECT_EQ(std::string(ShareString(share, share->pszRootSystemIni)), kSystemIni);
    EXPECT_EQ(share->ulFlag, 0x40u);
    EXPECT_EQ(SwitchPosts(), 1u);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(driver.Alarms().empty());
    EXPECT_EQ(viewer.TakeText(),
              "KorvidF| RootDesktop (current user-INI) => C:\\Benutzer\\Anna\\OS2.INI\n"
              "KorvidF| RootDesktop (current system-INI) => C:\\OS2\\OS2SYS.INI\n"
              "KorvidF| RootDesktop => Ab hier macht Marlo weiter\n");
}

TEST_F(RootTest, AViewOfTheRootDesktopThatIsOpenIsOnlyBroughtToTheFront) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ULONG flags = FCF_TITLEBAR;
    HWND shown = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "Stamm", 0, NULLHANDLE, 0, nullptr);
    ASSERT_TRUE(_wpRegisterView(desktop, shown, VIEW_ROOTDESKTOP));
    std::string before = Block();
    EXPECT_EQ(_wpOpen(desktop, 0, VIEW_ROOTDESKTOP, 0), 0u);
    EXPECT_EQ(Block(), before);
    EXPECT_EQ(SwitchPosts(), 0u);
    EXPECT_TRUE(WinIsWindowVisible(shown));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), shown);
    WinDestroyWindow(shown);
}

TEST_F(RootTest, TheRootProfilesComeFromTheBlockElseFromTheEnvironment) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string kAlready = "Dies ist bereits die Stammarbeitsoberfläche.";
    struct Case {
        const char* what;
        const char* rootUser;    // written into the block; nullptr: emptied
        const char* rootSystem;
        const char* userIni;     // the environment; nullptr: not set
        const char* systemIni;
        BOOL result;
        bool handedOver;
        bool notice;
    };
    const Case cases[] = {
        {"another user's desktop", kRootUserIni, kSystemIni, kUserIni, kSystemIni, TRUE, true, false},
        {"the root profile, another case", "c:\\benutzer\\ANNA\\os2.ini", kSystemIni, kUserIni, kSystemIni, FALSE,
         false, true},
        {"only the user profiles decide", kUserIni, "C:\\Benutzer\\Anna\\ANDERS.INI", kUserIni, kSystemIni, FALSE,
         false, true},
        // The environment of the shell names the profiles in use on this host,
        // so the root named by USER_INI is the desktop in use.
        {"empty in the block: USER_INI", nullptr, nullptr, kUserIni, kSystemIni, FALSE, false, true},
        {"empty in the block, no SYSTEM_INI", nullptr, nullptr, kUserIni, nullptr, FALSE, false, false},
        {"no root system profile in the block: SYSTEM_INI", kRootUserIni, nullptr, kUserIni, kSystemIni, TRUE, true,
         false},
        {"no root system profile at all", kRootUserIni, nullptr, kUserIni, nullptr, FALSE, false, false},
        {"no root user profile at all", nullptr, kSystemIni, nullptr, kSystemIni, FALSE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The block after a login of Anna, with the root paths of the case.
        ShareEmptyRootPaths(share);
        ASSERT_TRUE(ShareSetRootPaths(share, c.rootUser ? c.rootUser : "", c.rootSystem ? c.rootSystem : ""));
        ASSERT_TRUE(ShareLayoutSlots(share));
        ASSERT_TRUE(ShareWriteSlot(share, share->pszUserIni, kUserIni));
        ASSERT_TRUE(ShareWriteSlot(share, share->pszSystemIni, kSystemIni));
        ASSERT_TRUE(ShareWriteEnvironment(share, kUserEnvironment));
        for (auto [name, value] : {std::pair{"USER_INI", c.userIni}, std::pair{"SYSTEM_INI", c.systemIni}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        std::string before = Block();
        ULONG posts = SwitchPosts();
        std::size_t boxes = driver.MessageBoxes().size();
        std::size_t alarms = driver.Alarms().size();
        if (c.notice) driver.AnswerMessageBox(MBID_ENTER);
        EXPECT_EQ(RootDesktop(desktop), c.result);
        setenv("USER_INI", kUserIni, 1);
        setenv("SYSTEM_INI", kSystemIni, 1);
        EXPECT_EQ(Block(), c.handedOver ? HandedOver(before) : before);
        EXPECT_EQ(SwitchPosts(), posts + (c.handedOver ? 1 : 0));
        auto shown = driver.MessageBoxes();
        ASSERT_EQ(shown.size(), boxes + (c.notice ? 1 : 0));
        EXPECT_EQ(driver.Alarms().size(), alarms + (c.notice ? 1 : 0));
        if (!c.notice) continue;
        const auto& box = shown.back();
        EXPECT_EQ(kv::Cp850ToUtf8(box.text), kAlready);
        EXPECT_EQ(box.caption, "Hinweis!");
        EXPECT_EQ(box.style, ULONG{MB_INFORMATION | MB_ENTER});
        EXPECT_EQ(box.id, ULONG{ID_MESSAGEBOX});
        EXPECT_EQ(driver.Alarms().back(), ULONG{WA_NOTE});
    }
}

TEST_F(RootTest, UmlautsOfAProfileNameCountWithoutRegardToCase) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string inUse = Cp("C:\\Benutzer\\Jürgen\\OS2.INI");
    fs::create_directories(m.Host('C', "Benutzer/Jürgen"));
    ShareEmptyRootPaths(share);
    ASSERT_TRUE(ShareSetRootPaths(share, Cp("C:\\BENUTZER\\JÜRGEN\\OS2.INI").c_str(), kSystemIni));
    ASSERT_TRUE(ShareLayoutSlots(share));
    setenv("USER_INI", inUse.c_str(), 1);
    driver.AnswerMessageBox(MBID_ENTER);
    EXPECT_FALSE(RootDesktop(desktop));
    setenv("USER_INI", kUserIni, 1);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Dies ist bereits die Stammarbeitsoberfläche."});
    EXPECT_EQ(SwitchPosts(), 0u);
}

TEST_F(RootTest, WithoutTheSwitcherNothingChangesUntilALaterCallFindsIt) {
    ASSERT_NO_FATAL_FAILURE(Start({.switcher = false}));
    std::string before = Block();
    EXPECT_TRUE(_wpMenuItemSelected(desktop, 0, MENU_ROOTDESKTOP) == FALSE);
    EXPECT_TRUE(RootDesktop(desktop));  // due, but nobody to hear it
    EXPECT_EQ(Block(), before);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    // The switcher starts; the next query of the class opens what it lacked.
    ASSERT_EQ(DosCreateEventSem(kMarloSem, &marlo, 0, FALSE), NO_ERROR);
    EXPECT_EQ(QueryModuleHandle(), Module());
    EXPECT_TRUE(RootDesktop(desktop));
    EXPECT_EQ(Block(), HandedOver(before));
    EXPECT_EQ(SwitchPosts(), 1u);
}

TEST_F(RootTest, WithoutTheBlockTheEnvironmentNamesTheRoot) {
    ASSERT_NO_FATAL_FAILURE(Start({.share = false}));
    // USER_INI names the profile in use, which is the root then.
    driver.AnswerMessageBox(MBID_ENTER);
    EXPECT_FALSE(RootDesktop(desktop));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Dies ist bereits die Stammarbeitsoberfläche."});
    // Without it there is no root to go back to: not a word.
    unsetenv("USER_INI");
    EXPECT_FALSE(RootDesktop(desktop));
    setenv("USER_INI", kUserIni, 1);
    EXPECT_EQ(SwitchPosts(), 0u);
    EXPECT_EQ(driver.MessageBoxes().size(), 1u);
}

TEST_F(RootTest, ABlockBeforeTheFirstLoginHasNoUserFieldsToEmpty) {
    // The login program made the block and wrote the root paths; no login yet.
    ASSERT_EQ(ShareCreateOrOpen(&share), NO_ERROR);
    ASSERT_TRUE(ShareSetRootPaths(share, kRootUserIni, kSystemIni));
    ASSERT_NO_FATAL_FAILURE(Start({.share = false}));
    ASSERT_EQ(share->pszUserIni, 0u);
    std::string before = Block();
    EXPECT_TRUE(RootDesktop(desktop));
    EXPECT_EQ(Block(), before);
    EXPECT_EQ(SwitchPosts(), 1u);
}

}  // namespace
