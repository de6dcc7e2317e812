// End to end: this program's resources (resources_test.rc) and those of a
// module (resmod.rc), both compiled by rc through kv_add_resources, found
// by NULLHANDLE and by the module's handle, each kept to its own module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#define INCL_WIN
#include "kv/cp850.h"
#include "kv/resource.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "resources_ids.h"

namespace fs = std::filesystem;
using namespace kv::literals;

namespace {

// The _cp850 literals turn these texts into code page 850, the form in which the loaded resources
// hold them. A plain literal would keep the source file's encoding, and every comparison with an
// umlaut or ß would fail.
constexpr auto kPasswordLabel = "~Paßwort:"_cp850;
constexpr auto kTitle = "Überprüfung"_cp850;
constexpr auto kOpen = "~Öffnen\tF3"_cp850;
constexpr auto kWrong = "Falsches Paßwort"_cp850;

}  // namespace

TEST(ProgramResources, TheDialogByNullhandle) {
    kv::res::DialogTemplate t;
    // Fatal, because all the checks below read the template that this call fills.
    ASSERT_TRUE(kv::res::LoadDialog(NULLHANDLE, IDD_LOGIN, t));
    const auto& frame = t.frame;
    EXPECT_EQ(frame.className, "#1");
    EXPECT_EQ(frame.text, "Anmeldung");
    EXPECT_EQ(frame.id, IDD_LOGIN);
    EXPECT_EQ(frame.x, 10);
    EXPECT_EQ(frame.cy, 80);
    // Masked, so other bits in the frame's style don't matter; the entry field's style below is
    // compared whole, so one extra or absent bit there fails.
    EXPECT_EQ(frame.style & WS_VISIBLE, WS_VISIBLE);
    EXPECT_EQ(frame.frameFlags, FCF_TITLEBAR | FCF_SYSMENU);
    EXPECT_TRUE(frame.hasBackground);
    EXPECT_EQ(frame.backgroundIndex, CLR_PALEGRAY);
    // Fatal, since the lines below index the children up to 6.
    ASSERT_EQ(frame.children.size(), 7u);
    EXPECT_EQ(frame.children[2].text, kPasswordLabel.view());
    EXPECT_EQ(frame.children[3].id, IDC_PASSWORD);
    EXPECT_EQ(frame.children[3].className, "#6");
    EXPECT_EQ(frame.children[3].style, ES_LEFT | ES_MARGIN | ES_UNREADABLE | WS_TABSTOP | WS_VISIBLE);
    EXPECT_EQ(frame.children[4].style & BS_DEFAULT, static_cast<ULONG>(BS_DEFAULT));
    // An icon control carries its resource id as text: IDP_KEY is 400, so "#400" is expected.
    EXPECT_EQ(frame.children[6].text, "#" + std::to_string(IDP_KEY));
    EXPECT_EQ(frame.children[6].style & SS_ICON, static_cast<ULONG>(SS_ICON));
}

TEST(ProgramResources, MenuStringsMessagesHelpAndGlyphs) {
    kv::res::MenuTemplate menu;
    ASSERT_TRUE(kv::res::LoadMenu(NULLHANDLE, IDM_MAIN, menu));
    ASSERT_EQ(menu.items.size(), 2u);
    ASSERT_EQ(menu.items[0].submenu.size(), 3u);
    EXPECT_EQ(menu.items[0].submenu[0].text, kOpen.view());
    EXPECT_EQ(menu.items[0].submenu[1].style, MIS_SEPARATOR);
    EXPECT_EQ(menu.items[0].submenu[2].attribute, MIA_DISABLED);
    EXPECT_EQ(menu.items[1].style, MIS_TEXT | MIS_HELP);

    char buffer[64];
    // The return value is the length without the terminating zero, counted in code page 850 bytes,
    // one for each character: 11 for this title.
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, IDS_TITLE, sizeof buffer, buffer), static_cast<LONG>(kTitle.size()));
    EXPECT_STREQ(buffer, kTitle.c_str());
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, IDS_LONG, sizeof buffer, buffer), 15);
    EXPECT_STREQ(buffer, "Ein langer Text");
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, IDMSG_WRONG, sizeof buffer, buffer), static_cast<LONG>(kWrong.size()));
    EXPECT_STREQ(buffer, kWrong.c_str());
    // Strings and messages are looked up separately: id 10 was found as a message just above, yet
    // gives length 0 as a string.
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, IDMSG_WRONG, sizeof buffer, buffer), 0) << "a message is no string";

    std::vector<kv::res::HelpTableEntry> help;
    ASSERT_TRUE(kv::res::LoadHelpTable(NULLHANDLE, IDH_MAIN, help));
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].windowId, IDD_LOGIN);
    EXPECT_EQ(help[0].subtableId, IDH_LOGIN);
    EXPECT_EQ(help[0].extendedPanel, 1000);
    std::vector<kv::res::HelpSubtableEntry> sub;
    ASSERT_TRUE(kv::res::LoadHelpSubtable(NULLHANDLE, IDH_LOGIN, sub));
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[1].itemId, IDC_PASSWORD);
    EXPECT_EQ(sub[1].panel, 1002);

    std::string glyph;
    ASSERT_TRUE(kv::res::LoadGlyph(NULLHANDLE, RT_POINTER, IDP_KEY, glyph));
    EXPECT_EQ(glyph, "\xFE");
    // The same string is passed again, so this also shows that a load replaces the old glyph and
    // doesn't append to it.
    ASSERT_TRUE(kv::res::LoadGlyph(NULLHANDLE, RT_POINTER, IDI_APP, glyph));
    EXPECT_EQ(glyph, "Kv");
}

TEST(ProgramResources, DosGetResourceGivesACopyOfTheBytes) {
    ULONG size = 0;
    ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, RT_STRING, IDS_LONG, &size), NO_ERROR);
    // Three 2-byte header fields, 15 characters of text and the terminating zero: 22 bytes.
    EXPECT_EQ(size, 2u + 2u + 2u + 15u + 1u);
    PVOID p = nullptr;
    ASSERT_EQ(DosGetResource(NULLHANDLE, RT_STRING, IDS_LONG, &p), NO_ERROR);
    ASSERT_NE(p, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(p);
    EXPECT_EQ(bytes[0], 1);  // layout version
    EXPECT_EQ(bytes[2], RT_STRING);
    // The text starts after the 6 header bytes; comparing 16 bytes takes in its terminating zero.
    EXPECT_EQ(std::memcmp(bytes + 6, "Ein langer Text", 16), 0);
    PVOID q = nullptr;
    ASSERT_EQ(DosGetResource(NULLHANDLE, RT_STRING, IDS_LONG, &q), NO_ERROR);
    // p is still held here, so a different address can't be put down to reuse of freed memory.
    EXPECT_NE(p, q) << "each call its own copy";
    EXPECT_EQ(DosFreeResource(p), NO_ERROR);
    // Nothing is allocated between the two calls, so the address can't have become valid again;
    // the second free must be refused, and q must survive it.
    EXPECT_EQ(DosFreeResource(p), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosFreeResource(q), NO_ERROR);
}

TEST(ProgramResources, MissingIdsTypesAndHandlesFailCleanly) {
    // The two cases beyond 16 bits catch a lookup that cuts its arguments short: 0x10000 + 100 is
    // 65636, which would become 100 again and find the login dialog.
    struct Case {
        const char* name;
        HMODULE hmod;
        ULONG type, id;
        APIRET rc;
    } cases[] = {
        {"missing id", NULLHANDLE, RT_DIALOG, 999, ERROR_RESOURCE_NOT_FOUND},
        {"id of another type", NULLHANDLE, RT_MENU, IDD_LOGIN, ERROR_RESOURCE_NOT_FOUND},
        {"id beyond 16 bits", NULLHANDLE, RT_DIALOG, 0x10000 + IDD_LOGIN, ERROR_RESOURCE_NOT_FOUND},
        {"type beyond 16 bits", NULLHANDLE, 0x10000 + RT_DIALOG, IDD_LOGIN, ERROR_RESOURCE_NOT_FOUND},
        {"module never loaded", 4242, RT_DIALOG, IDD_LOGIN, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // A marker that is only compared, never dereferenced: a failing call must leave the
        // caller's pointer as it was. The size of 77 below serves the same end.
        PVOID p = reinterpret_cast<PVOID>(0x1);
        EXPECT_EQ(DosGetResource(c.hmod, c.type, c.id, &p), c.rc) << c.name;
        EXPECT_EQ(p, reinterpret_cast<PVOID>(0x1)) << c.name;
        ULONG size = 77;
        EXPECT_EQ(DosQueryResourceSize(c.hmod, c.type, c.id, &size), c.rc) << c.name;
        EXPECT_EQ(size, 77u) << c.name;
    }
    EXPECT_EQ(DosGetResource(4242, RT_DIALOG, IDD_LOGIN, nullptr), ERROR_INVALID_HANDLE) << "the handle first";
    // Id 999 doesn't exist either, so this code shows that the pointer is checked before the
    // resource is looked up.
    EXPECT_EQ(DosGetResource(NULLHANDLE, RT_DIALOG, 999, nullptr), ERROR_INVALID_PARAMETER) << "then the pointer";
    EXPECT_EQ(DosQueryResourceSize(NULLHANDLE, RT_DIALOG, 999, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosFreeResource(nullptr), ERROR_INVALID_PARAMETER);

    kv::res::DialogTemplate t;
    t.frame.text = "unchanged";
    EXPECT_FALSE(kv::res::LoadDialog(4242, IDD_LOGIN, t));
    EXPECT_FALSE(kv::res::LoadDialog(NULLHANDLE, 999, t));
    EXPECT_EQ(t.frame.text, "unchanged");
    char buffer[8];
    // The fill shows how much a failing load writes: just a zero in the first byte, with the
    // second still 0xCC.
    std::memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(WinLoadString(0, 4242, IDS_TITLE, sizeof buffer, buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    // Where char is signed, 0xCC would read as -52 and never equal 204, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(buffer[1]), 0xCC);
}

namespace {

// Gives each test a temporary machine of its own with the module installed and loaded. TearDown
// runs before the members are destroyed, so the module is released while its machine still exists.
class ModuleResources : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID/DLL"));
        // The built library must lie under its DLL name in the directory named by OS2_LIBPATH
        // before the load, which asks for plain "RESMOD".
        fs::copy_file(kvtest::BinDir() + "/librcresmod.so", m.Host('C', "KORVID/DLL/RESMOD.DLL"));
        setenv("OS2_LIBPATH", "C:\\KORVID\\DLL", 1);
        ASSERT_EQ(DosLoadModule(nullptr, 0, "RESMOD", &hmod), NO_ERROR);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed or when a test has freed the module itself; hmod is
        // null then and there is nothing to free.
        if (hmod) DosFreeModule(hmod);
        unsetenv("OS2_LIBPATH");
    }
    kvtest::TempMachine m;
    HMODULE hmod = NULLHANDLE;
};

}  // namespace

TEST_F(ModuleResources, FoundByItsHandleAndKeptToItself) {
    kv::res::DialogTemplate t;
    ASSERT_TRUE(kv::res::LoadDialog(hmod, IDD_MODULE, t));
    EXPECT_EQ(t.frame.text, "Modul");
    ASSERT_EQ(t.frame.children.size(), 1u);
    EXPECT_EQ(t.frame.children[0].id, DID_OK);

    // The module's ids are not the program's, nor the program's the module's.
    EXPECT_FALSE(kv::res::LoadDialog(NULLHANDLE, IDD_MODULE, t));
    // t still holds the module's dialog from above, so only the return value tells that nothing
    // was found.
    EXPECT_FALSE(kv::res::LoadDialog(hmod, IDD_LOGIN, t));
    PVOID p = nullptr;
    EXPECT_EQ(DosGetResource(NULLHANDLE, RT_DIALOG, IDD_MODULE, &p), ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(DosGetResource(hmod, RT_MENU, IDM_MAIN, &p), ERROR_RESOURCE_NOT_FOUND);

    // The same id in both: each lookup gets its own module's text.
    std::string text;
    ASSERT_TRUE(kv::res::LoadString(hmod, IDS_TITLE, text));
    EXPECT_EQ(text, "Aus dem Modul");
    ASSERT_TRUE(kv::res::LoadString(NULLHANDLE, IDS_TITLE, text));
    EXPECT_EQ(text, kTitle.view());
    // IDS_LONG exists in the program only; a lookup by the module's handle must not fall back to
    // it.
    EXPECT_FALSE(kv::res::LoadString(hmod, IDS_LONG, text));
}

TEST_F(ModuleResources, AFreedModuleHasNoResourcesButACopyStays) {
    PVOID p = nullptr;
    ASSERT_EQ(DosGetResource(hmod, RT_STRING, IDS_TITLE, &p), NO_ERROR);
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
    HMODULE freed = hmod;
    // Cleared so that TearDown doesn't free the module a second time if a check below ends the
    // test early; the old value lives on in freed.
    hmod = NULLHANDLE;
    PVOID q = nullptr;
    // A freed handle counts as invalid, which is a different answer from a valid module that lacks
    // the resource.
    EXPECT_EQ(DosGetResource(freed, RT_STRING, IDS_TITLE, &q), ERROR_INVALID_HANDLE);
    std::string text = "unchanged";
    EXPECT_FALSE(kv::res::LoadString(freed, IDS_TITLE, text));
    EXPECT_EQ(text, "unchanged");
    char buffer[32];
    EXPECT_EQ(WinLoadString(0, freed, IDS_TITLE, sizeof buffer, buffer), 0);
    // The buffer was never initialised, so the empty string must come from the failed call.
    EXPECT_STREQ(buffer, "");
    // The copy handed out before stays readable until it is freed.
    EXPECT_EQ(std::memcmp(static_cast<const char*>(p) + 6, "Aus dem Modul", 14), 0);
    EXPECT_EQ(DosFreeResource(p), NO_ERROR);

    // Loaded again, it has its resources again under its new handle.
    ASSERT_EQ(DosLoadModule(nullptr, 0, "RESMOD", &hmod), NO_ERROR);
    // The new handle went into hmod, so TearDown releases this second load.
    EXPECT_TRUE(kv::res::LoadString(hmod, IDS_TITLE, text));
    EXPECT_EQ(text, "Aus dem Modul");
}
