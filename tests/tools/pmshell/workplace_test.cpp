// The workplace of PMSHELL.EXE in-process under the PM test driver, on a
// machine of its own: the desktop's objects with their titles and glyphs,
// selecting by keys and mouse, folders and shadows of folders that open one
// window and come back to it, a program that runs on Enter, the objects' and
// the folders' menus by key and by right click, a new object from a template,
// copy, move and delete as the styles allow, the shell's hooks (shut down,
// lock up, log off), the objects saved when the workplace ends and the
// desktop switcher's save requests answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FolderWindow.h"
#include "Workplace.h"
#include "kv/clock.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/machine.h"
#include "kv/pmtest.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "kvtest/pmwindows.h"
#include "os2/dossem.h"
#include "os2/pmwp.h"
#include "os2/wpabs.h"
#include "os2/wpdesk.h"
#include "pmshell_test.h"
#include "wps/classinfo.h"
#include "wps/runtime.h"

namespace fs = std::filesystem;

namespace {

using kvtest::Children;
using kvtest::ClassOf;
using kvtest::DescribeMenu;

using namespace kv::literals;

// ---- a folder class with an icon, as a class library writes one ----

struct M_ShellTestFolderClassDataStructure {
    SOMClass* classObject;
} M_ShellTestFolderClassData;
somCClassDataStructure M_ShellTestFolderCClassData;
struct ShellTestFolderClassDataStructure {
    SOMClass* classObject;
} ShellTestFolderClassData;
somCClassDataStructure ShellTestFolderCClassData;

ULONG SOMLINK M_ShellTestFolder_wpclsQueryIconData(M_WPObject*, PICONINFO info) {
    if (info) {
        info->fFormat = ICON_RESOURCE;
        info->hmod = NULLHANDLE;  // the program: this test
        info->resid = ICON_TEST_FOLDER;
    }
    return ICONINFO_CB;
}

void BuildTestFolderClass() {
    if (ShellTestFolderClassData.classObject) return;
    SOMClassMgr* mgr = somEnvironmentNew();
    WPFolderNewClass(1, 2);
    static const somOverride metaOverrides[] = {
        {"wpclsQueryIconData", reinterpret_cast<somMethodProc>(M_ShellTestFolder_wpclsQueryIconData)}};
    static const somClassInfo metaInfo{"M_ShellTestFolder", 1, 0, 0, nullptr, 0, metaOverrides, 1};
    SOMClass* meta = somBuildClass(&metaInfo, M_WPFolderClassData.classObject, somFindClass(mgr, "SOMClass", 0, 0),
                                   reinterpret_cast<somClassDataStructure*>(&M_ShellTestFolderClassData),
                                   &M_ShellTestFolderCClassData);
    static const somClassInfo info{"ShellTestFolder", 1, 0, 0, nullptr, 0, nullptr, 0};
    somBuildClass(&info, WPFolderClassData.classObject, meta,
                  reinterpret_cast<somClassDataStructure*>(&ShellTestFolderClassData), &ShellTestFolderCClassData);
}

// ---- reading windows ----

std::string TextOf(HWND hwnd) {
    char text[256] = "";
    WinQueryWindowText(hwnd, sizeof text, text);
    return text;
}

// The popup menu on the screen, 0 when none.
HWND ShownMenu() {
    for (HWND h : Children(HWND_DESKTOP))
        if (ClassOf(h) == "#4" && WinIsWindowVisible(h)) return h;
    return 0;
}

std::vector<HWND> FramesWithId(ULONG id) {
    std::vector<HWND> v;
    for (HWND h : Children(HWND_DESKTOP))
        if (WinQueryWindowUShort(h, QWS_ID) == id) v.push_back(h);
    return v;
}

// The titles of a folder window's objects (their windows' texts), in its order; UTF-8.
std::vector<std::string> Shown(HWND frame, ULONG firstId) {
    std::vector<std::pair<USHORT, std::string>> items;
    for (HWND h : Children(WinWindowFromID(frame, FID_CLIENT))) {
        USHORT id = WinQueryWindowUShort(h, QWS_ID);
        if (id >= firstId && id < firstId + 0x100) items.emplace_back(id, kv::Cp850ToUtf8(TextOf(h)));
    }
    std::sort(items.begin(), items.end());
    std::vector<std::string> titles;
    for (const auto& [id, t] : items) titles.push_back(t);
    return titles;
}

// ---- the machine ----

// The desktop's objects as the workplace shows them: files and folders by
// name, then the abstract objects; "Versteckt" (NOTVISIBLE) is not shown.
const std::vector<std::string> kDesktopOrder = {"Ablage",   "Fest",    "Notizen zum Wochenende", "Probe.exe",
                                                "Sammlung", "Vorlage", "Verweis"};
constexpr int kAblage = 0, kFest = 1, kNotiz = 2, kSammlung = 4, kVerweis = 6;
const char* const kNotizPath = "C:\\Arbeitsoberfl\x84" "che\\Notizen zum Wochenende";

// ---- a desktop whose saves the test sees ----

// The desktop switcher's semaphores (docs/machine.md).
constexpr const char* kSaveRequestSem = "\\SEM32\\Korvid.SaveMarlo";
constexpr const char* kLockSem = "\\SEM32\\Korvid.LockMarlo";

struct ShellTestDesktopClassDataStructure {
    SOMClass* classObject;
} ShellTestDesktopClassData;
somCClassDataStructure ShellTestDesktopCClassData;

// A save of the desktop: the switcher's request under way (0: none) and the
// title that the store of "Notizen zum Wochenende" held at that moment.
struct DesktopSave {
    int request;
    std::string notizTitle;
};
std::atomic<int> g_request{0};
std::vector<DesktopSave> g_desktopSaves;  // the workplace's thread only

// As the user desktop class does: after each save the switcher's lock is freed.
BOOL SOMLINK ShellTestDesktop_wpSaveState(WPObject* self) {
    BOOL rc = SOM_ParentResolve(WPObject, ShellTestDesktopCClassData.parentMtab, wpSaveState)(self);
    kv::wps::ClassInfo notiz;
    g_desktopSaves.push_back({g_request.load(), kv::wps::ReadFileSystemStore(kNotizPath, notiz) ? notiz.title : ""});
    HEV lock = 0;
    if (DosOpenEventSem(kLockSem, &lock) == NO_ERROR) {
        DosPostEventSem(lock);
        DosCloseEventSem(lock);
    }
    return rc;
}

void BuildTestDesktopClass() {
    if (ShellTestDesktopClassData.classObject) return;
    somEnvironmentNew();
    WPDesktopNewClass(1, 2);
    static const somOverride overrides[] = {
        {"wpSaveState", reinterpret_cast<somMethodProc>(ShellTestDesktop_wpSaveState)}};
    static const somClassInfo info{"ShellTestDesktop", 1, 0, 0, nullptr, 0, overrides, 1};
    somBuildClass(&info, WPDesktopClassData.classObject, M_WPDesktopClassData.classObject,
                  reinterpret_cast<somClassDataStructure*>(&ShellTestDesktopClassData), &ShellTestDesktopCClassData);
}

class WorkplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2"));
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        kv::machine::Reload();
        BuildTestFolderClass();
        ASSERT_NE(ShellTestFolderClassData.classObject, nullptr);
        BuildTestDesktopClass();
        ASSERT_NE(ShellTestDesktopClassData.classObject, nullptr);
        ASSERT_NE(WinCreateObject(desktopClass, "Arbeitsoberfl\x84" "che", "OBJECTID=<WP_DESKTOP>", "C:\\", 0), 0u);
        struct Made {
            const char* cls;
            const char* title;
            const char* setup;
            const char* where;
        };
        const Made made[] = {
            {"WPFolder", "Ablage", "OBJECTID=<KV_ABLAGE>", "<WP_DESKTOP>"},
            {"WPDataFile", "Brief", "", "<KV_ABLAGE>"},
            {"WPFolder", "Fest", "NODELETE=YES;NOMOVE=YES;NOCOPY=YES;NOLINK=YES", "<WP_DESKTOP>"},
            {"WPDataFile", "Notizen zum Wochenende", "", "<WP_DESKTOP>"},
            {"ShellTestFolder", "Sammlung", "", "<WP_DESKTOP>"},
            {"WPFolder", "Versteckt", "NOTVISIBLE=YES", "<WP_DESKTOP>"},
            {"ShellTestFolder", "Vorlage", "TEMPLATE=YES", "<WP_DESKTOP>"},
            {"WPShadow", "Verweis", "SHADOWID=<KV_ABLAGE>", "<WP_DESKTOP>"},
        };
        for (const Made& o : made) ASSERT_NE(WinCreateObject(o.cls, o.title, o.setup, o.where, 0), 0u) << o.title;
        // A program among the desktop's files: it says where it ran into a pipe the test reads.
        fs::copy_file(kvtest::BinDir() + "/workplace_probe", m.Host('C', "Arbeitsoberfl\xC3\xA4" "che/Probe.exe"));
        probePipe = m.Host('C', "probe.fifo");
        ASSERT_EQ(mkfifo(probePipe.c_str(), 0600), 0);
        setenv("KV_PROBE_TO", probePipe.c_str(), 1);
        // The workplace wakes them as it comes up.
        kv::wps::ShutdownRuntime();
        options.stopMachine = [this] {
            ++stops;
            awakeAtStop = kv::wps::AwakeObjects().size();
            const auto* screen = driver.FindWindow(pmshell::kShutdownScreenId);
            shutdownScreen = screen && screen->visible ? driver.Picture() : "";
            return APIRET{NO_ERROR};
        };
    }
    void TearDown() override {
        for (const auto& e : driver.Errors()) ADD_FAILURE() << e;
        kv::wps::ShutdownRuntime();
        kv::clock::SetManual(false);
        for (const char* v : {"KV_PROBE_TO", "USER_INI", "SYSTEM_INI"}) unsetenv(v);
    }

    pmshell::Ending Run() { return pmshell::RunWorkplace(options); }

    static ULONG DesktopItem(int index) { return pmshell::kDesktopItemId + static_cast<ULONG>(index); }
    static HWND DesktopFrame() {
        auto frames = FramesWithId(pmshell::kDesktopWindowId);
        return frames.empty() ? 0 : frames.front();
    }
    // "Abmelden" from the desktop's own menu, by a right click where it shows no object.
    void LogOff() {
        driver
            .Do([] {
                for (HWND f : FramesWithId(pmshell::kFolderWindowId)) WinPostMsg(f, WM_CLOSE, nullptr, nullptr);
            })
            .Click(pmshell::kDesktopWindowId, 2)
            .Do([this] { lastDesktopMenu = DescribeMenu(ShownMenu()); })
            .Char('b');
    }
    // The cells of an object of the desktop: its glyph and its title (UTF-8).
    static std::string DesktopCell(int index) {
        return kv::console::TextUtf8(1 + 2 * (index / 4), (index % 4) * 20 + 1, 19);
    }
    static std::vector<unsigned char> TitleAttrs(int index, int n) {
        return kv::console::Attrs(1 + 2 * (index / 4), (index % 4) * 20 + 4, n);
    }

    const char* desktopClass = "WPDesktop";
    kvtest::TempMachine m;
    kv::pmtest::Driver driver;
    pmshell::WorkplaceOptions options;
    std::string probePipe;
    int stops = 0;
    std::size_t awakeAtStop = 99;
    std::string shutdownScreen;
    std::string lastDesktopMenu;
};

TEST_F(WorkplaceTest, TheDesktopShowsItsObjectsTitlesAndGlyphs) {
    driver.WaitWindow(pmshell::kDesktopWindowId).Do([&] {
        driver.Picture();
        HWND desktop = DesktopFrame();
        ASSERT_NE(desktop, 0u);
        EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), desktop);
        SWP swp{};
        WinQueryWindowPos(desktop, &swp);
        EXPECT_EQ(swp.cx, 80);
        EXPECT_EQ(swp.cy, 25);
        EXPECT_EQ(Shown(desktop, pmshell::kDesktopItemId), kDesktopOrder);
        // The desktop's title on top, the keys below.
        EXPECT_EQ(kv::console::TextUtf8(0, 30, 19), " Arbeitsoberfläche ");
        EXPECT_EQ(kv::console::TextUtf8(24, 0, 35), " Eingabe=Öffnen  Umschalt+F10=Menü ");
        // Each object: the glyph of its class's icon, else of its kind; the title cut to its cell.
        const char* const cells[] = {
            "█▀ Ablage          ", "█▀ Fest            ", "¶  Notizen zum Woc»", "¶  Probe.exe       ",
            "Ts Sammlung        ", "Ts Vorlage         ", "»  Verweis         ",
        };
        for (int i = 0; i < 7; ++i) EXPECT_EQ(DesktopCell(i), cells[i]) << i;
        // The first object has the cursor and is selected.
        EXPECT_EQ(TitleAttrs(kAblage, 6), std::vector<unsigned char>(6, 0x1F));
        EXPECT_EQ(TitleAttrs(kFest, 4), std::vector<unsigned char>(4, 0x30));
    });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(kv::wps::AwakeObjects().empty());
}

TEST_F(WorkplaceTest, KeysAndTheMouseSelect) {
    auto selected = [](int index) { return TitleAttrs(index, 3) == std::vector<unsigned char>(3, 0x1F); };
    auto cursorOnly = [](int index) { return TitleAttrs(index, 3) == std::vector<unsigned char>(3, 0x3F); };
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Key(VK_RIGHT)
        .Key(VK_DOWN)  // Sammlung's line: Vorlage
        .Do([&] { EXPECT_TRUE(selected(5)); })
        .Key(VK_DOWN)  // no line below: the last object
        .Do([&] { EXPECT_TRUE(selected(kVerweis)); })
        .Key(VK_HOME)
        .Char('v')  // the next title with V: Vorlage, then Verweis
        .Char('V')
        .Do([&] { EXPECT_TRUE(selected(kVerweis)); })
        .Key(VK_SPACE)  // the selection goes, the cursor stays
        .Do([&] {
            EXPECT_TRUE(cursorOnly(kVerweis));
            EXPECT_FALSE(selected(kAblage));
        })
        .Click(DesktopItem(kNotiz))
        .Do([&] { EXPECT_TRUE(selected(kNotiz)); })
        .Click(pmshell::kDesktopWindowId)  // no object there
        .Do([&] { EXPECT_TRUE(cursorOnly(kNotiz)); })
        .Key(VK_NEWLINE)  // nothing selected: nothing opens
        .Do([&] { EXPECT_TRUE(FramesWithId(pmshell::kFolderWindowId).empty()); });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
}

TEST_F(WorkplaceTest, AFolderAndAShadowOfItOpenOneWindowThatTheyComeBackTo) {
    HWND ablage = 0;
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Key(VK_NEWLINE)  // Ablage
        .WaitWindow(pmshell::kFolderWindowId)
        .Do([&] {
            auto frames = FramesWithId(pmshell::kFolderWindowId);
            ASSERT_EQ(frames.size(), 1u);
            ablage = frames[0];
            EXPECT_EQ(TextOf(ablage), "Ablage");
            EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), ablage);
            EXPECT_EQ(WinQueryWindow(ablage, QW_OWNER), DesktopFrame());
            EXPECT_EQ(Shown(ablage, pmshell::kFolderItemId), std::vector<std::string>{"Brief"});
            EXPECT_EQ(kv::wps::FrameOfView(kv::wps::ObjectFromId("<KV_ABLAGE>"), OPEN_CONTENTS), ablage);
            EXPECT_NE(driver.Picture().find("¶  Brief"), std::string::npos) << driver.Picture();
            WinSetActiveWindow(HWND_DESKTOP, DesktopFrame());
        })
        .Do([&] {
            // Active, the desktop stays below the folder's window.
            EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), DesktopFrame());
            auto z = Children(HWND_DESKTOP);  // the front first
            auto at = [&](HWND h) { return std::find(z.begin(), z.end(), h) - z.begin(); };
            EXPECT_LT(at(ablage), at(DesktopFrame()));
        })
        .Key(VK_END)  // Verweis, the shadow of Ablage
        .Key(VK_NEWLINE)
        .Do([&] {
            EXPECT_EQ(FramesWithId(pmshell::kFolderWindowId), std::vector<HWND>{ablage});
            EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), ablage);
        })
        .DoubleClick(DesktopItem(kSammlung))  // by the mouse: a window of its own
        .Do([&] {
            EXPECT_EQ(FramesWithId(pmshell::kFolderWindowId).size(), 2u);
            EXPECT_EQ(TextOf(WinQueryActiveWindow(HWND_DESKTOP)), "Sammlung");
        })
        .Key(VK_F4, KC_ALT)  // closes it
        .Do([&] {
            EXPECT_EQ(FramesWithId(pmshell::kFolderWindowId), std::vector<HWND>{ablage});
            WinSetActiveWindow(HWND_DESKTOP, ablage);
        })
        .Key(VK_RIGHT, KC_CTRL)  // moves the folder's frame
        .Do([&] {
            SWP swp{};
            WinQueryWindowPos(ablage, &swp);
            EXPECT_EQ(swp.x, 15);
            WinSetActiveWindow(HWND_DESKTOP, DesktopFrame());
        })
        .Key(VK_F4, KC_ALT)  // the desktop does not close
        .Do([&] { EXPECT_NE(DesktopFrame(), 0u); });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    EXPECT_NE(lastDesktopMenu.find("Sperren Abmelden"), std::string::npos) << lastDesktopMenu;
}

TEST_F(WorkplaceTest, EnterOnAProgramRunsIt) {
    int fd = -1;
    std::string said;
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Char('p')  // Probe.exe
        .Do([&] { fd = open(probePipe.c_str(), O_RDONLY | O_NONBLOCK); })
        .Key(VK_NEWLINE)
        .Do([&] {
            // Bounded: a program that never writes fails the test instead of hanging it.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20000) <= 0) break;
                char buf[512];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    said.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 && !said.empty())
                    break;
            }
            close(fd);
        });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    EXPECT_EQ(said.substr(0, said.find("USER_INI")), "argv[0]=C:\\Arbeitsoberfl\x84" "che\\Probe.exe\n");
}

TEST_F(WorkplaceTest, TheMenusComeByKeyAndByRightClick) {
    const std::string kObject = "Verschieben... Kopieren... Schatten erstellen... Löschen...";
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Char('n')  // Notizen zum Wochenende
        .Key(VK_F10, KC_SHIFT)
        .Do([&] {
            HWND menu = ShownMenu();
            ASSERT_NE(menu, 0u);
            EXPECT_EQ(DescribeMenu(menu), "Öffnen(Einstellungen) Hilfe " + kObject);
            // Below the object's title.
            SWP swp{};
            WinQueryWindowPos(menu, &swp);
            EXPECT_EQ(swp.x, 44);
            EXPECT_EQ(swp.y + swp.cy - 1, 22);
        })
        .Key(VK_ESC)
        .Click(DesktopItem(kAblage), 2)
        .Do([&] {
            HWND menu = ShownMenu();
            ASSERT_NE(menu, 0u);
            EXPECT_EQ(DescribeMenu(menu), "Öffnen(Einstellungen Symbolanzeige) Hilfe " + kObject);
            // Where the pointer is.
            SWP swp{};
            WinQueryWindowPos(menu, &swp);
            EXPECT_EQ(swp.x, 10);
            EXPECT_EQ(swp.y + swp.cy - 1, 23);
            // Selected, shown as such while the menu has the focus.
            EXPECT_EQ(TitleAttrs(kAblage, 3), std::vector<unsigned char>(3, 0x70));
        })
        .Key(VK_ESC)
        .Key(VK_SPACE)  // nothing selected: the desktop's own menu
        .Key(VK_F10, KC_SHIFT)
        .Do([&] {
            EXPECT_EQ(DescribeMenu(ShownMenu()), "Öffnen(Einstellungen Symbolanzeige) Hilfe " + kObject +
                                                 " Sortieren Anordnen Systemabschluß Sperren Abmelden");
        })
        .Key(VK_ESC)
        .Do([&] { EXPECT_EQ(ShownMenu(), 0u); });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    EXPECT_EQ(lastDesktopMenu, "Öffnen(Einstellungen Symbolanzeige) Hilfe " + kObject +
                                   " Sortieren Anordnen Systemabschluß Sperren Abmelden");
}

TEST_F(WorkplaceTest, ATemplateMakesAnObjectWithTheTypedTitleInTheChosenFolder) {
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Char('v')  // Vorlage
        .Key(VK_F10, KC_SHIFT)
        .Do([&] { EXPECT_NE(DescribeMenu(ShownMenu()).find("Neu erstellen..."), std::string::npos); })
        .Char('n')
        .WaitWindow(kv::wps::kCreateAnotherDialogId)
        .Type("Projekte")
        .Key(VK_TAB)
        .Type("<KV_ABLAGE>")
        .Key(VK_NEWLINE)
        .Do([&] { EXPECT_EQ(Shown(DesktopFrame(), pmshell::kDesktopItemId), kDesktopOrder); })
        .Key(VK_HOME)
        .Key(VK_NEWLINE)  // Ablage shows it, with its class's glyph
        .WaitWindow(pmshell::kFolderWindowId)
        .Do([&] {
            auto titles = Shown(FramesWithId(pmshell::kFolderWindowId).at(0), pmshell::kFolderItemId);
            EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()), (std::set<std::string>{"Brief", "Projekte"}));
            EXPECT_NE(driver.Picture().find("Ts Projekte"), std::string::npos) << driver.Picture();
        });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    kv::wps::ClassInfo made;  // named by the typed title, its directory too
    ASSERT_TRUE(kv::wps::ReadFileSystemStore("C:\\Arbeitsoberfl\x84" "che\\Ablage\\Projekte", made));
    EXPECT_EQ(made.className, "ShellTestFolder");
    EXPECT_EQ(made.title, "Projekte");
    EXPECT_EQ(made.style & OBJSTYLE_TEMPLATE, 0u);
}

TEST_F(WorkplaceTest, CopyMoveAndDeleteAsTheStylesAllow) {
    const std::string desk = "Arbeitsoberfl\xC3\xA4" "che/";
    auto desktopTitles = [] { return Shown(DesktopFrame(), pmshell::kDesktopItemId); };
    auto shows = [&](const std::string& title) {
        auto t = desktopTitles();
        return std::find(t.begin(), t.end(), title) != t.end();
    };
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Char('f')  // Fest: none of them
        .Key(VK_F10, KC_SHIFT)
        .Do([&] { EXPECT_EQ(DescribeMenu(ShownMenu()), "Öffnen(Einstellungen Symbolanzeige) Hilfe"); })
        .Key(VK_ESC)
        .Key(VK_DELETE)
        .Do([&] {
            EXPECT_EQ(driver.Alarms(), std::vector<ULONG>{WA_WARNING});
            EXPECT_TRUE(driver.MessageBoxes().empty());
            EXPECT_TRUE(shows("Fest"));
        })
        .Char('n')  // Notizen zum Wochenende: copied into Ablage, then moved there
        .Key(VK_F10, KC_SHIFT)
        .Char('k')
        .WaitWindow(kv::wps::kCopyDialogId)
        .Type("<KV_ABLAGE>")
        .Key(VK_NEWLINE)
        .Do([&] { EXPECT_TRUE(shows("Notizen zum Wochenende")); })
        .Key(VK_F10, KC_SHIFT)
        .Char('v')
        .WaitWindow(kv::wps::kMoveDialogId)
        .Type("<KV_ABLAGE>")
        .Key(VK_NEWLINE)
        .Do([&] { EXPECT_FALSE(shows("Notizen zum Wochenende")); })  // the desktop looked again
        .Char('s')  // Sammlung: by the key, asked first
        .Key(VK_DELETE)
        .AnswerMessageBox(MBID_CANCEL)
        .Do([&] { EXPECT_TRUE(shows("Sammlung")); })
        .Key(VK_DELETE)
        .AnswerMessageBox(MBID_OK)
        .Do([&] { EXPECT_FALSE(shows("Sammlung")); });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    EXPECT_TRUE(fs::exists(m.Host('C', desk + "Ablage/Notizen zum Wochenende")));
    EXPECT_TRUE(fs::exists(m.Host('C', desk + "Ablage/Notizen zum Wochenende 2")));
    EXPECT_FALSE(fs::exists(m.Host('C', desk + "Notizen zum Wochenende")));
    EXPECT_FALSE(fs::exists(m.Host('C', desk + "Sammlung")));
    EXPECT_TRUE(fs::exists(m.Host('C', desk + "Fest")));
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(kv::Cp850ToUtf8(boxes[0].text), "Soll \"Sammlung\" gelöscht werden?");
}

TEST_F(WorkplaceTest, ShutdownAsksFirstThenSavesEverythingAndStopsTheMachine) {
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Key(VK_SPACE)
        .Key(VK_F10, KC_SHIFT)
        .Char('s')  // Systemabschluß
        .AnswerMessageBox(MBID_CANCEL)
        .Do([&] {
            EXPECT_EQ(stops, 0);
            EXPECT_NE(DesktopFrame(), 0u);
        })
        .Key(VK_F10, KC_SHIFT)
        .Char('s')
        .AnswerMessageBox(MBID_OK);
    EXPECT_EQ(Run(), pmshell::Ending::ShutDown);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(awakeAtStop, 0u);  // saved and freed before the machine is told
    EXPECT_NE(shutdownScreen.find("Das System wird heruntergefahren."), std::string::npos) << shutdownScreen;
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.text, "Soll das System heruntergefahren werden?");
        EXPECT_EQ(kv::Cp850ToUtf8(b.caption), "Systemabschluß");
        EXPECT_EQ(b.style & 0x000F, ULONG{MB_OKCANCEL});
    }
    EXPECT_EQ(boxes[0].result, ULONG{MBID_CANCEL});
}

TEST_F(WorkplaceTest, AMachineThatWillNotStopEndsTheWorkplaceAsFailed) {
    options.stopMachine = [] { return APIRET{ERROR_ACCESS_DENIED}; };
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Key(VK_SPACE)
        .Key(VK_F10, KC_SHIFT)
        .Char('s')
        .AnswerMessageBox(MBID_OK);
    EXPECT_EQ(Run(), pmshell::Ending::Failed);
}

TEST_F(WorkplaceTest, LockUpCoversTheScreenUntilAKey) {
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Key(VK_SPACE)
        .Key(VK_F10, KC_SHIFT)
        .Char('p')  // Sperren
        .WaitWindow(pmshell::kLockScreenId)
        .Do([&] {
            std::string picture = driver.Picture();
            EXPECT_NE(picture.find("Die Arbeitsoberfläche ist gesperrt."), std::string::npos) << picture;
            EXPECT_EQ(picture.find("Ablage"), std::string::npos);
        })
        .Key(VK_F10, KC_SHIFT)  // any key; it reaches nothing under the lock
        .Do([&] {
            EXPECT_EQ(driver.FindWindow(pmshell::kLockScreenId), nullptr);
            EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), DesktopFrame());
            EXPECT_EQ(ShownMenu(), 0u);
        });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
}

TEST_F(WorkplaceTest, ATitleChangedInTheSettingsIsShownAndSavedWhenTheWorkplaceEnds) {
    kv::clock::SetManual(true);  // the deferred save is still pending at the end
    driver.WaitWindow(pmshell::kDesktopWindowId)
        .Char('n')
        .Key(VK_F10, KC_SHIFT)
        .Key(VK_NEWLINE)  // Öffnen
        .Key(VK_NEWLINE)  // Einstellungen
        .Do([&] { EXPECT_NE(kv::wps::FrameOfView(kv::wps::ObjectFromId(kNotizPath), OPEN_SETTINGS), 0u); })
        .Key(VK_TAB)
        .Key(VK_HOME)
        .Type("Alte ")
        .Key(VK_F4, KC_ALT)
        .Do([&] {
            EXPECT_EQ(Shown(DesktopFrame(), pmshell::kDesktopItemId).at(kNotiz), "Alte Notizen zum Wochenende");
            kv::wps::ClassInfo info;
            ASSERT_TRUE(kv::wps::ReadFileSystemStore(kNotizPath, info));
            EXPECT_EQ(info.title, "Notizen zum Wochenende");  // not saved yet
        });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
    kv::wps::ClassInfo info;
    ASSERT_TRUE(kv::wps::ReadFileSystemStore(kNotizPath, info));
    EXPECT_EQ(info.title, "Alte Notizen zum Wochenende");
}

TEST_F(WorkplaceTest, TheProfilesObjectsAreInstalledAndTheStartupFolderOpens) {
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_InstallObject", "Drucker;WPFolder;<WP_DESKTOP>", ""));
    ASSERT_NE(WinCreateObject("WPStartup", "Systemstart", "OBJECTID=<WP_START>", "<WP_DESKTOP>", 0), 0u);
    ASSERT_NE(WinCreateObject("WPShadow", "Ablage", "SHADOWID=<KV_ABLAGE>", "<WP_START>", 0), 0u);
    kv::wps::ShutdownRuntime();
    driver.WaitWindow(pmshell::kFolderWindowId).Do([&] {
        EXPECT_EQ(TextOf(FramesWithId(pmshell::kFolderWindowId).at(0)), "Ablage");
        auto titles = Shown(DesktopFrame(), pmshell::kDesktopItemId);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Drucker"), titles.end());
    });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
}

TEST_F(WorkplaceTest, WithoutADesktopTheWorkplaceDoesNotComeUp) {
    setenv("USER_INI", "C:\\OS2\\LEER.INI", 1);  // a profile without <WP_DESKTOP>
    driver.AnswerMessageBox(MBID_OK);
    EXPECT_EQ(Run(), pmshell::Ending::Failed);
    ASSERT_EQ(driver.MessageBoxes().size(), 1u);
    EXPECT_NE(driver.MessageBoxes()[0].text.find("<WP_DESKTOP>"), std::string::npos);
}

// ---- the desktop switcher's save requests ----

TEST_F(WorkplaceTest, WithoutTheSwitcherItsSemaphoreIsNotMade) {
    driver.WaitWindow(pmshell::kDesktopWindowId).Do([] {
        HEV hev = 0;
        EXPECT_EQ(DosOpenEventSem(kSaveRequestSem, &hev), APIRET{ERROR_SEM_NOT_FOUND});
    });
    LogOff();
    EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
}

// The switcher as it runs the workplace: its save request reset, the lock
// taken by the user desktop. A thread of the test asks as the switcher does
// and waits for the lock; the platform clock stands still, so the deferred
// save of a changed title is still pending when the request comes.
class SaveRequestTest : public WorkplaceTest {
protected:
    SaveRequestTest() { desktopClass = "ShellTestDesktop"; }
    void SetUp() override {
        g_request = 0;
        g_desktopSaves.clear();
        WorkplaceTest::SetUp();
        ASSERT_EQ(DosCreateEventSem(kSaveRequestSem, &save, 0, FALSE), NO_ERROR);
        ASSERT_EQ(DosCreateEventSem(kLockSem, &lock, 0, FALSE), NO_ERROR);
        kv::clock::SetManual(true);
    }
    void TearDown() override {
        StopSwitcher();
        for (HEV h : {save, lock})
            if (h) DosCloseEventSem(h);
        WorkplaceTest::TearDown();
    }

    struct Answer {
        APIRET lock;          // the wait for the lock
        ULONG saveAfter = 99;  // the request's post count once the workplace's thread was done with it
    };

    // A title changed before the workplace comes up (its save deferred);
    // then, with the desktop up, the switcher's thread makes its requests
    // (the first one already posted when postedFirst) and ends the workplace.
    void Switch(int requests, bool postedFirst) {
        WPObject* notiz = kv::wps::ObjectFromId(kNotizPath);
        ASSERT_NE(notiz, nullptr);
        _wpSetTitle(notiz, const_cast<PSZ>("Alte Notizen zum Wochenende"));
        kv::wps::ClassInfo info;
        ASSERT_TRUE(kv::wps::ReadFileSystemStore(kNotizPath, info));
        ASSERT_EQ(info.title, "Notizen zum Wochenende");  // pending
        driver.WaitWindow(pmshell::kDesktopWindowId).Do([this, requests, postedFirst] {
            HWND frame = DesktopFrame();
            switcher = std::thread([this, frame, requests, postedFirst] {
                for (int r = 1; r <= requests && !ended; ++r) {
                    g_request = r;
                    if (r > 1 || !postedFirst) DosPostEventSem(save);
                    // Bounded by the driver too: in 20 s without progress it ends the workplace.
                    APIRET rc = DosWaitEventSem(lock, 20000);
                    g_request = 0;
                    // Answered once the workplace's thread takes the next message.
                    WinSendMsg(frame, WM_NULL, nullptr, nullptr);
                    Answer a{rc};
                    DosQueryEventSem(save, &a.saveAfter);
                    answers.push_back(a);
                    ULONG n = 0;
                    DosResetEventSem(lock, &n);
                }
                // As the switcher ends the workplace once it has saved.
                WinPostQueueMsg(WinQueryWindowULong(frame, QWL_HMQ), WM_QUIT, nullptr, nullptr);
            });
        });
        if (postedFirst) {
            g_request = 1;
            ASSERT_EQ(DosPostEventSem(save), NO_ERROR);
        }
        EXPECT_EQ(Run(), pmshell::Ending::LoggedOff);
        StopSwitcher();
    }
    void StopSwitcher() {
        if (!switcher.joinable()) return;
        ended = true;
        DosPostEventSem(lock);
        switcher.join();
    }

    HEV save = 0;
    HEV lock = 0;
    std::thread switcher;
    std::atomic<bool> ended{false};
    std::vector<Answer> answers;  // the switcher's thread, read once it has ended
};

struct SaveRequestCase {
    const char* what;
    int requests;
    bool postedFirst;  // posted before the workplace came up
};

class SaveRequestCases : public SaveRequestTest, public ::testing::WithParamInterface<SaveRequestCase> {};

TEST_P(SaveRequestCases, EachRequestSavesWhatIsPendingThenTheDesktopAndWaitsForTheNext) {
    const SaveRequestCase& c = GetParam();
    Switch(c.requests, c.postedFirst);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(c.requests));
    for (int r = 1; r <= c.requests; ++r) {
        SCOPED_TRACE(r);
        const Answer& a = answers[static_cast<std::size_t>(r - 1)];
        EXPECT_EQ(a.lock, APIRET{NO_ERROR});
        EXPECT_EQ(a.saveAfter, 0u);  // reset: the next request waits again
        EXPECT_TRUE(std::any_of(g_desktopSaves.begin(), g_desktopSaves.end(),
                                [r](const DesktopSave& d) { return d.request == r; }));
    }
    // The pending title reached the store before the desktop freed the lock.
    for (const DesktopSave& d : g_desktopSaves) {
        if (d.request != 0) {
            EXPECT_EQ(d.notizTitle, "Alte Notizen zum Wochenende") << d.request;
        }
    }
    // The workplace's end took its own wake-up post back.
    ULONG count = 99;
    DosQueryEventSem(save, &count);
    EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(, SaveRequestCases,
                         ::testing::Values(SaveRequestCase{"TwoWhileItRuns", 2, false},
                                           SaveRequestCase{"OnePostedBeforeItCameUp", 1, true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
