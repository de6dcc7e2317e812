// The object runtime with a class library loaded through registration, as
// the shell and the installer use it: classes and versions, objects made,
// saved, made dormant and woken with every value, deferred saves on the
// platform clock, templates, deletion, shadows, the profile's objects to
// install, and an object made in one process and woken in another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kv/clock.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"
#include "os2/pmstddlg.h"
#include "os2/pmwp.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "os2/wpfolder.h"
#include "wps/classinfo.h"
#include "wps/runtime.h"

namespace fs = std::filesystem;

namespace {

// Global because SOMError is a plain function pointer that carries no context. SetUp empties it
// before each test.
std::vector<int> somErrors;
// Returns to the caller, so a refused call goes on to give its result and the test can check both
// that and the code.
void SOMLINK RecordError(int code, const char*, int) { somErrors.push_back(code); }

// Each test gets its own fixture and so its own temporary machine with empty drives. The
// environment and the object runtime belong to the whole process, so SetUp sets the one afresh and
// TearDown ends the other.
class WpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2/DLL"));
        fs::create_directories(m.Host('C', "Daten"));
        // The modules must be in place under their OS/2 names before the class is registered,
        // because registration fails for a module that cannot be found.
        fs::copy_file(kvtest::BinDir() + "/libkvtestcls.so", m.Host('C', "OS2/DLL/KVTEST.DLL"));
        fs::copy_file(kvtest::BinDir() + "/libtestmod.so", m.Host('C', "OS2/DLL/TESTMOD.DLL"));
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        // Has to follow the variables above, which describe the machine, and come before the first
        // call that uses its drives or profiles.
        kv::machine::Reload();
        somErrors.clear();
        SOMError = RecordError;
        ASSERT_TRUE(WinRegisterObjectClass("KvTest", "KVTEST"));
        // \x84 is the a-umlaut of code page 850. The literal is split because the hex escape would
        // otherwise swallow the "c" that follows. Most tests create their objects in this desktop
        // through its id.
        desktop = WinCreateObject("WPDesktop", "Arbeitsoberfl\x84" "che", "OBJECTID=<WP_DESKTOP>", "C:\\", 0);
        ASSERT_NE(desktop, 0u);
        Log();  // cleared
    }
    // Runs before the member m is destroyed, so the runtime lets go of its objects while their
    // directories still exist. The clock is put back here because a failed ASSERT leaves a test
    // before its last lines.
    void TearDown() override {
        kv::wps::ShutdownRuntime();
        kv::clock::SetManual(false);
    }
    // What the class library logged since the last call.
    std::string Log() {
        HMODULE hmod = 0;
        PFN log = nullptr, clear = nullptr;
        // Asks for a module that is already loaded and does not load it, so reading the log cannot
        // itself bring the class library in.
        if (DosQueryModuleHandle("KVTEST", &hmod) != NO_ERROR) return "(not loaded)";
        DosQueryProcAddr(hmod, 0, "KvTestLog", &log);
        DosQueryProcAddr(hmod, 0, "KvTestClearLog", &clear);
        // The text is copied before the log is cleared, since the pointer leads into the library's
        // own data. The step through void (*)() is the usual way to cast between unrelated
        // function types without a compiler warning.
        std::string out = reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(log))();
        reinterpret_cast<void (*)()>(clear)();
        return out;
    }
    static ULONG Count(WPObject* o) {
        SOMClass* cls = somGetClass(o);
        // The method is looked up by name in the object's class, so the test needs no header of
        // the class library. The cast must repeat the method's exact signature, as nothing checks
        // it.
        return reinterpret_cast<ULONG(SOMLINK*)(WPObject*)>(somResolveByName(cls, "Count"))(o);
    }
    static void Bump(WPObject* o) {
        reinterpret_cast<void(SOMLINK*)(WPObject*)>(somResolveByName(somGetClass(o), "Bump"))(o);
    }
    // Reads what is stored with the directory, not the live object, so it shows whether a save
    // really happened. A failed read is reported but does not stop the test.
    kv::wps::ClassInfo StoreOf(const std::string& os2Path) {
        kv::wps::ClassInfo info;
        EXPECT_TRUE(kv::wps::ReadFileSystemStore(os2Path, info)) << os2Path;
        return info;
    }
    ULONG SavedCount(const std::string& os2Path) {
        ULONG v = 0;
        // The result of the call is not looked at: v starts at 0, so a 0 here may also mean that
        // no count has been saved.
        kv::wps::RestoreLong(StoreOf(os2Path), "KvTest", 1, v);
        return v;
    }
    static std::string PathOf(WPObject* o) {
        char path[CCHMAXPATH];
        // The size goes in as the room in the buffer, so it must be set anew for every call. A
        // failure gives an empty path.
        ULONG cb = sizeof path;
        return _wpQueryRealName(o, path, &cb, TRUE) ? path : "";
    }

    kvtest::TempMachine m;
    HOBJECT desktop = 0;
};

TEST_F(WpsTest, RegistrationNeedsAModuleThatExportsTheCreationFunction) {
    // The first refusal is for a module that does not exist, the second for one that loads without
    // the needed export. A refused class cannot make objects either.
    EXPECT_FALSE(WinRegisterObjectClass("KvTest", "FEHLT"));
    EXPECT_FALSE(WinRegisterObjectClass("TestMod", "TESTMOD"));  // loads, but has no TestModNewClass
    EXPECT_EQ(WinCreateObject("TestMod", "x", "", "<WP_DESKTOP>", 0), 0u);
    EXPECT_TRUE(WinDeregisterObjectClass("KvTest"));
    // The first call already removed the registration, so a second finds nothing to remove, and
    // creating an object of the class now fails.
    EXPECT_FALSE(WinDeregisterObjectClass("KvTest"));
    EXPECT_EQ(WinCreateObject("KvTest", "Alpha", "", "<WP_DESKTOP>", 0), 0u);
}

TEST_F(WpsTest, APrivateSystemProfileFindsTheClassesOfTheCommonOne) {
    // KvTest was registered while SYSTEM_INI named OS2SYS.INI, and the private profile knows
    // nothing of it, so the name can only come from the common profile.
    setenv("SYSTEM_INI", "C:\\Daten\\PRIVAT.INI", 1);
    const char* module = somLocateClassFile(somEnvironmentNew(), "KvTest", 0, 0);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module, "KVTEST");
    EXPECT_EQ(somLocateClassFile(somEnvironmentNew(), "Unbekannt", 0, 0), nullptr);
    // Set back before TearDown, so that the runtime ends with the profile it started with.
    setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
}

TEST_F(WpsTest, VersionsAreCheckedAndAClassIsMadeOnce) {
    SOMClass* cls = kv::wps::ClassByName("KvTest");
    ASSERT_NE(cls, nullptr);
    // SetUp emptied the log after registering, so this entry shows that registration alone does
    // not make the class; the first request does.
    EXPECT_EQ(Log(), "wpclsInitData");
    EXPECT_EQ(kv::wps::ClassByName("KvTest"), cls);
    // The empty log together with the same pointer proves that the second request did not
    // initialize the class again.
    EXPECT_EQ(Log(), "");
    EXPECT_STREQ(_wpclsQueryTitle(cls), "Testordner");
    EXPECT_STREQ(somGetName(somGetParent(cls)), "WPFolder");
    // A version above what the class offers is refused, whether the minor number (1.3) or the
    // major number (2.0) is too high, while 1.2 is accepted. Each refusal reports one error, hence
    // two codes below.
    EXPECT_EQ(WPFolderNewClass(1, 3), nullptr);
    EXPECT_EQ(WPDesktopNewClass(2, 0), nullptr);
    EXPECT_NE(WPFolderNewClass(1, 2), nullptr);
    EXPECT_EQ(somErrors, (std::vector<int>{SOMERROR_BadVersion, SOMERROR_BadVersion}));
    ICONINFO icon{};
    EXPECT_EQ(_wpclsQueryIconData(cls, &icon), 28u);
    EXPECT_EQ(_wpclsQueryDefaultView(cls), static_cast<ULONG>(OPEN_CONTENTS));
}

TEST_F(WpsTest, AnObjectKeepsEveryValueThroughDormancy) {
    HOBJECT h = WinCreateObject("KvTest", "Alpha", "KVNOTE=Notiz eins;NOMOVE=YES;NORENAME=YES", "<WP_DESKTOP>", 0);
    ASSERT_NE(h, 0u);
    // The log gives the order of creation: class data, instance data, setup string, first save.
    // The object is thus stored before WinCreateObject returns.
    EXPECT_EQ(Log(), "wpclsInitData,wpInitData,wpSetup,wpSaveState");
    WPObject* o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    std::string path = PathOf(o);
    EXPECT_EQ(path, "C:\\Arbeitsoberfl\x84" "che\\Alpha");
    Bump(o);
    Bump(o);
    // The one wpSaveState in the log below comes from this call; going dormant straight after it
    // does not save a second time.
    ASSERT_TRUE(_wpSaveImmediate(o));
    kv::wps::MakeDormant(o);
    EXPECT_EQ(Log(), "wpSaveState,wpUnInitData");

    // The old pointer is dead after MakeDormant, and only the handle outlives it. Waking builds a
    // new object from the store, so all the values checked below have been written and read back.
    o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Log(), "wpInitData,wpRestoreState refused");  // waking: no deferred save yet
    EXPECT_EQ(Count(o), 2u);
    EXPECT_STREQ(_wpQueryTitle(o), "Alpha");
    EXPECT_EQ(_wpQueryStyle(o) & (OBJSTYLE_NOMOVE | OBJSTYLE_NORENAME), ULONG{OBJSTYLE_NOMOVE | OBJSTYLE_NORENAME});
    EXPECT_EQ(_wpQueryHandle(o), h);
    // The path leads to the same handle as before, so waking did not hand out a second one.
    EXPECT_EQ(WinQueryObject(path.c_str()), h);
    EXPECT_EQ(_wpQueryFolder(o), kv::wps::ObjectFromHandle(desktop));
    // The directory holds the record and the title.
    kv::wps::ClassInfo info = StoreOf(path);
    EXPECT_EQ(info.className, "KvTest");
    EXPECT_EQ(info.title, "Alpha");
    // A default view set by setup is kept too.
    ASSERT_TRUE(WinSetObjectData(h, "DEFAULTVIEW=SETTINGS"));
    // No explicit save comes between the setup and going dormant, so the new default view must
    // reach the store without the caller's help.
    kv::wps::MakeDormant(o);
    o = kv::wps::ObjectFromHandle(h);
    EXPECT_EQ(_wpQueryDefaultView(o), ULONG{OPEN_SETTINGS});
}

TEST_F(WpsTest, ADeferredSaveHappensOnThePlatformClock) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Switched before the object is made, so that no real time can pass between the request to
    // save and the checks.
    kv::clock::SetManual(true);
    HOBJECT h = WinCreateObject("KvTest", "Beta", "", "<WP_DESKTOP>", 0);
    WPObject* o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    std::string path = PathOf(o);
    Bump(o);
    ASSERT_TRUE(_wpSaveDeferred(o));
    // Advancing the clock only makes work due; the messages must still be fetched and dispatched
    // for it to run on this thread.
    auto pump = [&] {
        QMSG q;
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    };
    // Checks both sides of the limit: one millisecond short of the delay the store still holds 0,
    // and at exactly the delay it holds the count of 1.
    kv::clock::Advance(kv::wps::kDeferredSaveMs - 1);
    pump();
    EXPECT_EQ(SavedCount(path), 0u);
    kv::clock::Advance(1);
    pump();
    EXPECT_EQ(SavedCount(path), 1u);
    EXPECT_EQ(kv::wps::RunDeferredSaves(true), 0u);  // nothing left
    // While being deleted an object refuses.
    kv::wps::StateOf(o).deleting = true;
    EXPECT_FALSE(_wpSaveDeferred(o));
    // Taken back so that the object is in its normal state when the runtime shuts down.
    kv::wps::StateOf(o).deleting = false;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

TEST_F(WpsTest, ATemplateMakesCopiesWithoutItsTemplateStyle) {
    // The installer writes commas where setup strings have semicolons.
    HOBJECT t = WinCreateObject("KvTest", "Benutzer", "TEMPLATE=YES,NODELETE=YES,NOLINK=YES;KVNOTE=Vorlage",
                                "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
    WPObject* tpl = kv::wps::ObjectFromHandle(t);
    ASSERT_NE(tpl, nullptr);
    EXPECT_EQ(_wpQueryStyle(tpl) & (OBJSTYLE_TEMPLATE | OBJSTYLE_NODELETE | OBJSTYLE_NOLINK),
              ULONG{OBJSTYLE_TEMPLATE | OBJSTYLE_NODELETE | OBJSTYLE_NOLINK});
    // Leaves a change that is not saved yet, so the template's store is behind the live object
    // when the copy is made.
    Bump(tpl);
    Log();
    WPObject* copy = _wpCreateFromTemplate(tpl, _wpQueryFolder(tpl), FALSE);
    ASSERT_NE(copy, nullptr);
    // The first wpSaveState comes before the copy's wpInitData and so belongs to the template: its
    // state is written first, then the copy restores from it. wpCopiedFromTemplate follows the
    // restore, so what it changes is not overwritten, and the last save keeps it.
    EXPECT_EQ(Log(), "wpSaveState,wpInitData,wpRestoreState refused,wpCopiedFromTemplate,wpSaveState");
    // The template was bumped once, so this is not its count carried over.
    EXPECT_EQ(Count(copy), 100u);
    EXPECT_EQ(_wpQueryStyle(copy) & OBJSTYLE_TEMPLATE, 0u);
    // Only the template style is dropped; the other styles pass to the copy.
    EXPECT_NE(_wpQueryStyle(copy) & OBJSTYLE_NODELETE, 0u);
    EXPECT_STREQ(_wpQueryTitle(copy), "Benutzer");
    // Both objects show the same title, so the copy's directory needs a name of its own.
    EXPECT_NE(PathOf(copy), PathOf(tpl));
    EXPECT_NE(_wpQueryHandle(copy), t);
    // Replacing the template leaves one of that title and class besides the copy.
    HOBJECT again = WinCreateObject("KvTest", "Benutzer", "TEMPLATE=YES", "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, t);
    EXPECT_EQ(kv::wps::ObjectFromHandle(t), nullptr);
    EXPECT_NE(kv::wps::ObjectFromHandle(_wpQueryHandle(copy)), nullptr);
    EXPECT_EQ(WinCreateObject("KvTest", "Benutzer", "", "<WP_DESKTOP>", CO_FAILIFEXISTS), 0u);
}

TEST_F(WpsTest, DeleteAsksUnlessToldNotToAndRemovesTheDirectory) {
    HOBJECT h = WinCreateObject("KvTest", "Gamma", "", "<WP_DESKTOP>", 0);
    WPObject* o = kv::wps::ObjectFromHandle(h);
    // The host's file names are UTF-8, so the letter written as \x84 in OS/2 paths is \xC3\xA4
    // here.
    std::string host = m.Host('C', "Arbeitsoberfl\xC3\xA4" "che/Gamma");
    // A file inside makes sure that deletion also copes with a directory that is not empty.
    kvtest::WriteHostFile(host + "/inhalt.txt", "x");
    ASSERT_TRUE(fs::exists(host));
    {
        kv::pmtest::Driver driver;
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        // The answer must be given before the call, because _wpDelete does not return until its
        // message box is closed.
        driver.AnswerMessageBox(MBID_CANCEL);
        EXPECT_EQ(_wpDelete(o, CONFIRM_DELETE), ULONG{CANCEL_DELETE});
        EXPECT_TRUE(fs::exists(host));
        driver.AnswerMessageBox(MBID_OK);
        Log();
        EXPECT_EQ(_wpDelete(o, CONFIRM_DELETE), ULONG{OK_DELETE});
        // The log was emptied after the cancelled try, so it holds the confirmation and the end of
        // the object, with no save in between.
        EXPECT_EQ(Log(), "wpConfirmDelete 1,wpUnInitData");
        // One box for each of the two calls; from here on the pointer o must not be used.
        ASSERT_EQ(driver.MessageBoxes().size(), 2u);
        WinDestroyMsgQueue(hmq);
    }
    EXPECT_FALSE(fs::exists(host));
    EXPECT_EQ(kv::wps::ObjectFromHandle(h), nullptr);
    // Without confirmation, and refused by style.
    WPObject* d = kv::wps::ObjectFromHandle(WinCreateObject("KvTest", "Delta", "NODELETE=YES", "<WP_DESKTOP>", 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(_wpDelete(d, 0), ULONG{NO_DELETE});
    // The style can be lifted through the handle, after which the very same call succeeds.
    ASSERT_TRUE(WinSetObjectData(_wpQueryHandle(d), "NODELETE=NO"));
    EXPECT_EQ(_wpDelete(d, 0), ULONG{OK_DELETE});
    EXPECT_FALSE(fs::exists(m.Host('C', "Arbeitsoberfl\xC3\xA4" "che/Delta")));
}

TEST_F(WpsTest, AFileTakesSetupThroughItsHandleAndKeepsIt) {
    // The file is written on the host behind the runtime's back; asking for its path is enough to
    // get a handle for it.
    kvtest::WriteHostFile(m.Host('C', "Daten/OS2.INI"), "");
    HOBJECT h = WinQueryObject("C:\\Daten\\OS2.INI");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(WinSetObjectData(h, "NOMOVE=YES;NODELETE=YES;NORENAME=YES"));
    // The test never asks for a save, so the styles found after this can only come from what the
    // setup call stored.
    kv::wps::ShutdownRuntime();
    WPObject* o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(somIsA(o, WPDataFileClassData.classObject));
    // Compares the whole style, not single bits, so no other style may have crept in.
    EXPECT_EQ(_wpQueryStyle(o), ULONG{OBJSTYLE_NOMOVE | OBJSTYLE_NODELETE | OBJSTYLE_NORENAME});
    EXPECT_EQ(WinQueryObject("C:\\Fehlt\\X.INI"), 0u);
}

TEST_F(WpsTest, AProgramOrCommandFileRunsWhenOpened) {
    fs::copy_file(kvtest::BinDir() + "/echo_args", m.Host('C', "Daten/Echo.exe"));
    // The same echo program stands in for the command processor, so its output shows the arguments
    // that CMD.EXE would get.
    fs::copy_file(kvtest::BinDir() + "/echo_args", m.Host('C', "OS2/CMD.EXE"));
    kvtest::WriteHostFile(m.Host('C', "Daten/Mein Start.cmd"), "@Echo Off\r\n");
    // The started program writes into a pipe that the test reads to its end.
    std::string echoTo = m.Host('C', "echo.fifo");
    ASSERT_EQ(mkfifo(echoTo.c_str(), 0600), 0);
    setenv("KV_ECHO_TO", echoTo.c_str(), 1);
    setenv("COMSPEC", "C:\\OS2\\CMD.EXE", 1);
    auto run = [&](const char* path) {
        WPObject* o = kv::wps::ObjectFromId(path);
        EXPECT_TRUE(o && somIsA(o, WPDataFileClassData.classObject)) << path;
        if (!o) return std::string();
        // Opened before the program starts: with O_NONBLOCK the reading end opens without waiting
        // for a writer, and the program's own open then finds a reader and does not block.
        int fd = open(echoTo.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_EQ(_wpViewObject(o, 0, OPEN_DEFAULT, 0), 0u);  // no window: a program runs
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {  // bounded: a program that never writes fails
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            char buf[512];
            // On a pipe without a writer read returns 0 both before the program has opened it and
            // after it has closed it. Only a 0 after some text is therefore the end; an early one
            // just goes round again.
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
            else if (n == 0 && !text.empty()) break;
        }
        close(fd);
        // It starts in the folder of the file.
        EXPECT_NE(text.find("env=OS2_STARTDIR=C:\\Daten\\\n"), std::string::npos) << text;
        // The environment lines differ from machine to machine, so only the arguments before them
        // are compared.
        return text.substr(0, text.find("env="));
    };
    EXPECT_EQ(run("C:\\Daten\\Echo.exe"), "argv[0]=C:\\Daten\\Echo.exe\n");
    // A command file runs through the program named by COMSPEC with /C, and its path stays one
    // argument in spite of the blank.
    EXPECT_EQ(run("C:\\Daten\\Mein Start.cmd"),
              "argv[0]=C:\\OS2\\CMD.EXE\nargv[1]=/C\nargv[2]=C:\\Daten\\Mein Start.cmd\n");
    // SetUp does not set these two, so they would otherwise leak into later tests of this process.
    unsetenv("KV_ECHO_TO");
    unsetenv("COMSPEC");
}

TEST_F(WpsTest, AShadowLeadsToItsObjectAfterWaking) {
    HOBJECT s = WinCreateObject("WPShadow", "Benutzer", "SHADOWID=C:\\Daten", "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
    ASSERT_NE(s, 0u);
    // A shadow whose target does not exist is not created at all.
    EXPECT_EQ(WinCreateObject("WPShadow", "Fehlt", "SHADOWID=C:\\Fehlt", "<WP_DESKTOP>", 0), 0u);
    // Forces the shadow to be woken from its store, so the link to its target must have been
    // saved.
    kv::wps::ShutdownRuntime();
    WPObject* shadow = kv::wps::ObjectFromHandle(s);
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(somIsA(shadow, WPShadowClassData.classObject));
    WPObject* target = _wpQueryShadowedObject(shadow, FALSE);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(PathOf(target), "C:\\Daten");
    // The desktop holds it among its objects.
    WPObject* desk = kv::wps::ObjectFromHandle(desktop);
    std::vector<WPObject*> content;
    for (WPObject* c = _wpQueryContent(desk, nullptr, QC_FIRST); c; c = _wpQueryContent(desk, c, QC_NEXT))
        content.push_back(c);
    // Compares pointers: the folder's content must hold the very object that the handle gave, not
    // a second one for the same shadow.
    EXPECT_NE(std::find(content.begin(), content.end(), shadow), content.end());
    EXPECT_TRUE(_wpIsCurrentDesktop(desk));
}

TEST_F(WpsTest, TheProfilesObjectsAreInstalledOnce) {
    const char* entries[][2] = {
        {"Programme;WPFolder;<WP_DESKTOP>", "OBJECTID=<WP_PROGRAMS>"},
        {"Systemstart;WPStartup;<WP_DESKTOP>", "OBJECTID=<WP_START>"},
        {"Kaputt;KeineKlasse;<WP_DESKTOP>", ""},
    };
    for (auto& e : entries) ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_InstallObject", e[0], e[1]));
    // The third entry names a class that nobody registered; it is not counted and does not keep
    // the others from being installed.
    EXPECT_EQ(kv::wps::InstallProfileObjects(), 2u);
    // Running again must not install the two objects twice, and the bad entry still does not
    // count.
    EXPECT_EQ(kv::wps::InstallProfileObjects(), 0u);
    WPObject* start = kv::wps::ObjectFromId("<WP_START>");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(somIsA(start, WPStartupClassData.classObject));
    EXPECT_NE(kv::wps::ObjectFromId("<WP_PROGRAMS>"), nullptr);
}

TEST_F(WpsTest, TheStartupFolderOpensItsObjectsOncePerBoot) {
    ASSERT_NE(WinCreateObject("WPStartup", "Systemstart", "OBJECTID=<WP_START>", "<WP_DESKTOP>", 0), 0u);
    ASSERT_NE(WinCreateObject("KvTest", "Beim Start", "", "<WP_START>", 0), 0u);
    std::vector<std::string> opened;
    kv::wps::ShellHooks hooks;
    // KvTest descends from WPFolder, so opening its object ends up in this hook. It notes the
    // title and returns no window, which still counts as opened.
    hooks.openFolder = [&](WPFolder* f, HWND) {
        opened.push_back(_wpQueryTitle(f));
        return HWND{0};
    };
    kv::wps::SetShellHooks(hooks);
    EXPECT_EQ(kv::wps::OpenStartupObjects(), 1u);
    // The second call gives 0 although the runtime is new, so the mark that startup has run must
    // live outside it. RemoveNamespace below clears it.
    kv::wps::ShutdownRuntime();  // a new workplace of the same boot
    EXPECT_EQ(kv::wps::OpenStartupObjects(), 0u);
    // The hook refers to the local vector, so it must be gone before this test returns.
    kv::wps::SetShellHooks({});
    EXPECT_EQ(opened, (std::vector<std::string>{"Beim Start"}));
    kv::machine::RemoveNamespace();  // the next boot
    EXPECT_EQ(kv::wps::OpenStartupObjects(), 1u);
}

TEST_F(WpsTest, ATitleTypedIntoOpenSettingsIsKeptWhenTheWorkplaceEnds) {
    kv::pmtest::Driver driver;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    HOBJECT h = WinCreateObject("WPFolder", "Ablage", "", "<WP_DESKTOP>", 0);
    WPObject* o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    HWND frame = _wpViewObject(o, 0, OPEN_SETTINGS, 0);
    ASSERT_NE(frame, 0u);
    HWND book = WinWindowFromID(frame, FID_CLIENT);
    // The field is found by way of the notebook in the frame's client: first the id of its top
    // page, then the window of that page.
    ULONG page = LONGFROMMR(WinSendMsg(book, BKM_QUERYPAGEID, nullptr, MPFROM2SHORT(BKA_TOP, 0)));
    HWND general = HWNDFROMMP(WinSendMsg(book, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page), nullptr));
    HWND field = 0;
    HENUM e = WinBeginEnumWindows(general);
    while (HWND c = WinGetNextWindow(e)) {
        char cls[8] = "";
        WinQueryClassName(c, sizeof cls, cls);
        // "#6" is the class name PM gives for its entry fields. The loop does not stop at a match,
        // so the last such field on the page is used.
        if (std::string(cls) == "#6") field = c;
    }
    WinEndEnumWindows(e);
    ASSERT_NE(field, 0u);
    WinSetWindowText(field, "Ablage alt");
    // Nothing has been saved or closed by hand, so the shutdown itself must take over the typed
    // text and close the settings window.
    kv::wps::ShutdownRuntime();
    EXPECT_FALSE(WinIsWindow(hab, frame));
    o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(_wpQueryTitle(o), "Ablage alt");
    WinDestroyMsgQueue(hmq);
}

TEST_F(WpsTest, AnObjectMadeHereWakesInAnotherProcess) {
    HOBJECT h = WinCreateObject("KvTest", "Epsilon", "KVNOTE=von nebenan", "<WP_DESKTOP>", 0);
    WPObject* o = kv::wps::ObjectFromHandle(h);
    Bump(o);
    Bump(o);
    Bump(o);
    // The other process sees only what is stored, so the three bumps must be written before it
    // starts.
    ASSERT_TRUE(_wpSaveImmediate(o));
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(h));
    // The handle is all that is passed on. The peer prints title, count and note, so each must
    // have come through the store.
    kvtest::Result r = kvtest::Run("wps_peer", {text});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Epsilon 3 von nebenan\n");
    // The other process's change is here after waking again.
    kv::wps::MakeDormant(o);
    o = kv::wps::ObjectFromHandle(h);
    EXPECT_EQ(Count(o), 4u);
}

}  // namespace
