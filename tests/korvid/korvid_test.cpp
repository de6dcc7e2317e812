// The user object class in a test machine: the class and its creation, the
// module's resources, the user record in its two stores (what the login
// program reads of it), waking, saving, copies of a template, deletion, and
// the opening of a user with the profile creation and the switch request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CardIndex.h"
#include "Chiffre.h"
#include "UserDir.h"
#include "korvid_fixture.h"
#include "pm/helplib.h"

namespace {

using namespace kv::literals;
using korvidtest::KorvidFixture;
namespace fs = std::filesystem;

// The _cp850 literals hold the bytes that the object puts on the screen, so the umlauts compare
// equal with what the message boxes and the class title return. A plain literal in the source's
// own encoding would differ.
constexpr auto kUser = "Benutzer"_cp850;
constexpr auto kNote = "Hinweis!"_cp850;
constexpr auto kDefaultCaption = "Systemnachricht"_cp850;
constexpr auto kAlreadyActive = "Benutzer ist bereits aktiv!"_cp850;
constexpr auto kPrivateSys = "Benutzer mit privatem Systemprofil können nur vom Avelin-Programm gestartet werden!"_cp850;
constexpr auto kNotSaved = "Instanzdaten konnten nicht gesichert werden!"_cp850;
constexpr auto kNotRestored = "Instanzdaten konnten nicht restauriert werden!"_cp850;
// The title Gast is part of the text, so this question matches only a user made with the default
// title of MakeUser.
constexpr auto kDeleteQuery = "Soll \"Gast\" gelöscht werden?"_cp850;

// Only the start of a history line is compared, up to the opening parenthesis. The tests leave the
// rest of the line open.
const std::string kInitEntry = "Korvid: Initialisierung (";
const std::string kSwitchEntry = "Korvid: Profil umgeschaltet (";

// rfind with start position 0 can match at the front only, so a prefix that occurs later in the
// string does not count and the rest is not searched.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

ULONG Count(const std::vector<std::string>& v, const std::string& prefix) {
    // count_if returns a signed difference. The cast gives the unsigned type of the literals, such
    // as 1u, that the tests compare with.
    return static_cast<ULONG>(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return StartsWith(s, prefix); }));
}

using korvidtest::Cp;

// Common base of the tests. MakeUser puts its results into the members below, and a second call
// points them at the newer user, so a test that needs two users has to keep the first pointer
// itself.
class KorvidTest : public KorvidFixture {
public:
    // The default argument lets TEST_F construct the fixture without arguments, while a derived
    // fixture can still pass other machine options.
    explicit KorvidTest(korvidtest::Options options = {}) : KorvidFixture(options) {}

protected:
    // The record belongs to an awake object. After the object was made dormant and woken again,
    // both pointers have to be fetched anew, first o and then d through Data(o).
    KorvidData* d = nullptr;
    WPObject* o = nullptr;
    std::string dir;

    // A user "title" on the desktop, its record and directory.
    void MakeUser(const std::string& title = "Gast", const std::string& setup = "") {
        // The ASSERT macros need a function that returns void, which is why the user, its record
        // and its directory come back through the members.
        o = NewUser(title, setup);
        ASSERT_NE(o, nullptr);
        d = Data(o);
        ASSERT_NE(d, nullptr);
        dir = PathOf(o);
        // The later tests build file paths from dir, so the directory has to carry the title
        // unchanged.
        ASSERT_EQ(dir, korvidtest::kDesktopDir + "\\" + title);
    }
    // OPEN_DEFAULT leaves the choice of the view to the class. The user's own view gives 0 as
    // there is no window to return, the settings view gives a frame handle.
    HWND Open(WPObject* obj, ULONG view = OPEN_DEFAULT) { return _wpViewObject(obj, 0, view, 0); }
    // The string fields of the request are offsets that are resolved against the share block, so
    // MakeShare has to come before the first call.
    std::string Slot(ULONG offset) const { return ShareString(share, offset); }
    static ULONG Style(WPObject* obj) { return _wpQueryStyle(obj); }
};

// The five styles that follow from the user's flags. OBJSTYLE_NOLINK is left out on purpose: the
// tests use it to see that a refresh leaves other styles alone.
constexpr ULONG kFlagStyles = OBJSTYLE_NOMOVE | OBJSTYLE_NOCOPY | OBJSTYLE_NODELETE | OBJSTYLE_NORENAME | OBJSTYLE_NODROP;

// ---- the class ----

TEST_F(KorvidTest, TheCreationFunctionsCheckTheVersionAndMakeEachClassOnce) {
    // This class and its metaclass are also the reference for the table below, where a repeated
    // creation has to give back the same two pointers.
    SOMClass* cls = Class();
    ASSERT_NE(cls, nullptr);
    SOMClass* meta = somGetClass(cls);
    EXPECT_STREQ(somGetName(cls), "Korvid");
    EXPECT_STREQ(somGetName(somGetParent(cls)), "WPFolder");
    EXPECT_STREQ(somGetName(meta), "M_Korvid");
    EXPECT_STREQ(somGetName(somGetParent(meta)), "M_WPFolder");
    integer4 major = 0, minor = 0;
    somGetVersionNumbers(cls, &major, &minor);
    // Major and minor number are folded into one value: version 1.1 gives 1 * 10 + 1 = 11.
    EXPECT_EQ(major * 10 + minor, 11);
    somGetVersionNumbers(meta, &major, &minor);
    EXPECT_EQ(major * 10 + minor, 11);

    struct Case {
        const char* function;
        integer4 major, minor;
        bool made;
    };
    // A caller may ask for an older minor version (1.0) or for none (0.0), but not for a newer
    // one. 1.2 fails on the minor number, 2.0 on the major one, and 3.1 shows that an equal minor
    // number does not help.
    const Case cases[] = {
        {"KorvidNewClass", 1, 2, false},  {"KorvidNewClass", 2, 0, false},   {"KorvidNewClass", 0, 0, true},
        {"KorvidNewClass", 1, 0, true},   {"KorvidNewClass", 1, 1, true},    {"M_KorvidNewClass", 1, 2, false},
        {"M_KorvidNewClass", 3, 1, false}, {"M_KorvidNewClass", 0, 0, true}, {"M_KorvidNewClass", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
        // Errors and output pile up across the cases, and the checks below compare their whole
        // content, so both start empty for each case.
        korvidtest::SomErrors().clear();
        korvidtest::SomOutput().clear();
        // The function is looked up under its exported name, so the test also covers the module's
        // export of it.
        auto create = ExportProc<SOMClass*(SOMLINK*)(integer4, integer4)>(c.function);
        ASSERT_NE(create, nullptr);
        SOMClass* made = create(c.major, c.minor);
        if (c.made) {
            // The class exists already, so a valid request must return the existing object and not
            // build a second one.
            EXPECT_EQ(made, std::string(c.function) == "KorvidNewClass" ? cls : meta);
            EXPECT_TRUE(korvidtest::SomErrors().empty());
            EXPECT_EQ(korvidtest::SomOutput(), "");
        } else {
            EXPECT_EQ(made, nullptr);
            // Comparing the whole vector also proves that the refusal is raised once and not
            // twice.
            EXPECT_EQ(korvidtest::SomErrors(), std::vector<int>{SOMERROR_BadVersion});
            EXPECT_EQ(korvidtest::SomOutput(), std::string(c.function) + ": Error, bad version numbers.\n");
        }
    }
}

TEST_F(KorvidTest, TheClassHasItsTitleIconAndDefaultView) {
    SOMClass* cls = Class();
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(_wpclsQueryTitle(cls), kUser.c_str());
    EXPECT_EQ(_wpclsQueryDefaultView(cls), static_cast<ULONG>(OPEN_WP));
    // The class adds no class styles of its own: it answers the same as its parent.
    EXPECT_EQ(_wpclsQueryStyle(cls), _wpclsQueryStyle(WPFolderClassData.classObject));

    ICONINFO icon, untouched;
    // Both structures get the same junk bytes. A field of icon that still equals its twin in
    // untouched was not written, which is how the four unused fields are checked below.
    std::memset(&icon, 0xCC, sizeof icon);
    std::memset(&untouched, 0xCC, sizeof untouched);
    EXPECT_EQ(_wpclsQueryIconData(cls, &icon), 28u);
    EXPECT_EQ(icon.fFormat, static_cast<ULONG>(ICON_RESOURCE));
    EXPECT_EQ(icon.hmod, Module());
    EXPECT_NE(icon.hmod, 0u);
    EXPECT_EQ(icon.resid, 300u);
    EXPECT_EQ(icon.cb, untouched.cb);
    EXPECT_EQ(icon.pszFileName, untouched.pszFileName);
    EXPECT_EQ(icon.cbIconData, untouched.cbIconData);
    EXPECT_EQ(icon.pIconData, untouched.pIconData);
    // Without a buffer the method still returns the same size, so a caller may ask for the length
    // first.
    EXPECT_EQ(_wpclsQueryIconData(cls, nullptr), 28u);
    // The module handle and the resource id are used together here, to prove that an icon can be
    // loaded with them.
    EXPECT_NE(WinLoadPointer(HWND_DESKTOP, icon.hmod, icon.resid), 0u);
}

TEST_F(KorvidTest, TheModuleCarriesEveryStringMenuAndSwitchDialog) {
    ASSERT_NE(Class(), nullptr);
    HMODULE hmod = Module();
    struct Text {
        ULONG id;
        std::string text;
    };
    // Ids 200, 202, 204, 206 and 208 name the five variables in the order in which the default
    // environment lists them, and 209 is the value that RESTARTOBJECTS gets when the process has
    // none. Texts with umlauts go through Cp, plain ASCII ones need no conversion.
    const Text strings[] = {
        {100, Cp("Benutzer")},
        {110, Cp("Hinweis!")},
        {111, ""},
        {112, Cp("Arbeitsoberfläche_")},
        {113, Cp("Altes Paßwort falsch!")},
        {114, Cp("Überprüfung negativ!")},
        {115, Cp("Falsches Paßwort!")},
        {116, Cp(" fehlerhafte Paßworteingabe(n)!")},
        {118, Cp("Benutzer ist bereits aktiv!")},
        {119, Cp("Benutzer-Resource nicht gefunden!")},
        {120, Cp("System-Resource nicht gefunden!")},
        {121, Cp("Benutzerprofil konnte nicht erzeugt werden!")},
        {122, Cp("Systemprofil konnte nicht erzeugt werden!")},
        {123, Cp("Fehlende oder falsche Definition der Arbeitsoberfläche in Resource-Datei!")},
        {124, Cp("Benutzer mit privatem Systemprofil können nur vom Avelin-Programm gestartet werden!")},
        {130, Cp("Instanzdaten konnten nicht gesichert werden!")},
        {131, Cp("Instanzdaten konnten nicht restauriert werden!")},
        {132, Cp("Konnte meinen Pfad nicht finden!")},
        {133, Cp("Fehler während des Rücksetzens eines Profils!")},
        {135, Cp("Pfad des Benutzerverzeichnisses ist zu lang!")},
        {140, "OS2.INI"},
        {141, "OS2SYS.INI"},
        {142, ":\\OS2\\INI.RC"},
        {143, ":\\OS2\\INISYS.RC"},
        {150, "Initialisierung"},
        {151, Cp("Falsches Paßwort")},
        {152, "Profil umgeschaltet"},
        {160, "~Korvid"},
        {161, "~Avelin"},
        {200, "PROTSHELL"},
        {201, ""},
        {202, "RUNWORKPLACE"},
        {203, ""},
        {204, "OS2_SHELL"},
        {205, ""},
        {206, "COMSPEC"},
        {207, ""},
        {208, "RESTARTOBJECTS"},
        {209, "REBOOTONLY"},
    };
    for (const Text& s : strings) {
        char buf[256];
        // The junk bytes make sure that text and terminator come from WinLoadString and not from a
        // buffer that happened to be zero.
        std::memset(buf, 0xCC, sizeof buf);
        WinLoadString(hab, hmod, s.id, sizeof buf, buf);
        EXPECT_EQ(std::string(buf), s.text) << s.id;
    }

    struct Item {
        ULONG menu;
        std::string text;
    };
    // Each menu resource holds a single item whose id equals the id of the menu, so one number
    // serves for loading the menu and for asking its item. The tilde marks the mnemonic letter.
    const Item items[] = {{OPEN_WP, Cp("Arbeits~oberfläche")}, {MENU_ABOUT, "~Produktinformation"}};
    for (const Item& item : items) {
        HWND menu = WinLoadMenu(HWND_OBJECT, hmod, item.menu);
        ASSERT_NE(menu, 0u) << item.menu;
        EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMCOUNT, nullptr, nullptr)), 1);
        char text[64] = "";
        // The first message parameter packs the item id and the buffer size, the second one is the
        // buffer itself.
        WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(item.menu, sizeof text), text);
        EXPECT_EQ(std::string(text), item.text);
        WinDestroyWindow(menu);
    }

    struct Dialog {
        ULONG id;
        std::string title;
        std::vector<std::string> lines;
    };
    const Dialog dialogs[] = {
        {DLG_SWITCH, "Wait prfReset", {Cp("Arbeitsoberfläche wird in 20 Sekunden gewechselt.")}},
        {DLG_SWITCH2, "PrfReset", {Cp("Positionen der Objekte auf der Arbeitsoberfläche"), "werden jetzt gesichert."}}};
    for (const Dialog& dlg : dialogs) {
        // The dialog is loaded without being run, with the default procedure, so its texts and
        // size can be read without anybody answering it.
        HWND hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, hmod, dlg.id, nullptr);
        ASSERT_NE(hwnd, 0u) << dlg.id;
        char text[128] = "";
        WinQueryWindowText(hwnd, sizeof text, text);
        EXPECT_EQ(std::string(text), dlg.title);
        std::vector<std::string> lines;
        // The tree holds the windows of the whole screen, so WinIsChild picks those of this
        // dialog. Class #5 is the static text class, and the lines are compared in the order of
        // the tree.
        for (const auto& w : driver.Tree()) {
            if (w.className == "#5" && WinIsChild(w.hwnd, hwnd)) lines.push_back(w.text);
        }
        EXPECT_EQ(lines, dlg.lines);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        // A dialog has to fit a screen of 80 by 25, which a longer translation or an added line
        // could exceed.
        EXPECT_LE(r.xRight, 80);
        EXPECT_LE(r.yTop, 25);
        WinDestroyWindow(hwnd);
    }
}

TEST_F(KorvidTest, TheHelpLibraryHasAPanelForEveryDialogAndPage) {
    kv::help::Library library;
    kv::help::ParseError error;
    // On a failure the parser's line and message are printed, which point to the place in the help
    // source.
    ASSERT_EQ(kv::help::Load("Korvid.HLP", library, &error), 0u) << error.line << ": " << error.message;
    // The product information, the password query, the four pages, the user desktop's page.
    for (USHORT number : {10, 30, 40, 50, 60, 70, 80}) {
        SCOPED_TRACE(number);
        const kv::help::Panel* panel = library.Find(number);
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->blocks.empty());
        EXPECT_FALSE(panel->indexTerms.empty());
        // Its tables read whole in a help window on the 80-column screen.
        for (const std::string& line : kv::help::Layout(*panel, 76, kv::help::WideLines::Keep))
            EXPECT_LE(line.size(), 76u) << line;
    }
}

// ---- the record and its two stores ----

TEST_F(KorvidTest, ANewUserHasItsDefaultsInBothStores) {
    // Set before the user is made, because creation reads the variables of the process. This one
    // ends up in the environment text and also as the protected shell.
    setenv("OS2_SHELL", "C:\\OS2\\CMD.EXE", 1);
    MakeUser();
    // One variable per line, each line closed by a newline, the last one too. RESTARTOBJECTS is
    // not set in the process and appears with its default.
    const std::string env = "OS2_SHELL=C:\\OS2\\CMD.EXE\nRESTARTOBJECTS=REBOOTONLY\n";
    // Two bits of this value can be read off other tests: clearing FL_MOVEENABLE leaves 0x634, so
    // it is 0x008, and clearing FL_COPYENABLE leaves 0x62C, so it is 0x010.
    EXPECT_EQ(d->ulFlag, 0x63Cu);
    EXPECT_STREQ(d->szPassword, "");
    EXPECT_EQ(d->ulWrongPwdCount, 0u);
    EXPECT_EQ(std::string(d->szEnvironment), env);
    EXPECT_STREQ(d->szUserResource, "C:\\OS2\\INI.RC");
    EXPECT_STREQ(d->szSystemResource, "C:\\OS2\\INISYS.RC");
    EXPECT_STREQ(d->szUserProfile, "OS2.INI");
    EXPECT_STREQ(d->szSystemProfile, "OS2SYS.INI");
    EXPECT_STREQ(d->szProtShell, "C:\\OS2\\CMD.EXE");
    // Moving, copying, deleting and renaming have their enabling bits in 0x63C. FL_DROPALLOW is
    // not among them, so the style that forbids dropping is set.
    EXPECT_EQ(Style(o) & kFlagStyles, ULONG{OBJSTYLE_NODROP}) << "only dropping is not allowed";

    // The object store: keys 1 to 9 in key order (and the card index).
    kv::wps::ClassInfo info = StoreOf(dir);
    const kv::wps::ClassKeyStore* store = kv::wps::FindClassKey(info, "Korvid");
    ASSERT_NE(store, nullptr);
    using V = kv::wps::StoreValue;
    // A stored value is either a number or a string, and entries compare equal only if the kind
    // agrees too. Keys 1 and 3, the flags and the count of wrong passwords, are numbers, the
    // others strings.
    const std::vector<kv::wps::StoreEntry> saved = {
        {1, V{ULONG{0x63C}}},          {2, V{std::string()}},           {3, V{ULONG{0}}},
        {4, V{env}},                   {5, V{std::string("C:\\OS2\\INI.RC")}}, {6, V{std::string("C:\\OS2\\INISYS.RC")}},
        {7, V{std::string("OS2.INI")}}, {8, V{std::string("OS2SYS.INI")}}, {9, V{std::string("C:\\OS2\\CMD.EXE")}},
        {10, V{std::string()}},
    };
    EXPECT_EQ(store->entries, saved);

    // The EA copy, as the login program reads it.
    struct Ea {
        const char* name;
        std::string value;
    };
    // The EA copy is not a plain mirror of the record. The system profile, its resource and the
    // shell stand in the record checked above but stay out of the copy, because 0x63C holds
    // neither FL_PRIVATESYS nor FL_OWNSHELL.
    const Ea texts[] = {
        {"KORVID.USERPROFILE", "OS2.INI"}, {"KORVID.SYSTEMPROFILE", ""}, {"KORVID.USERRESOURCE", "C:\\OS2\\INI.RC"},
        {"KORVID.SYSTEMRESOURCE", ""},     {"KORVID.PASSWORD", ""},      {"KORVID.PROTSHELL", ""},
        {"KORVID.ENVIRONMENT", env},       {"KORVID.CARDINDEX", ""},
    };
    for (const Ea& e : texts) EXPECT_EQ(Ascii(dir, e.name), e.value) << e.name;
    CHAR szType[16] = "";
    // A multi-value read fills one slot per value up to the slot with a null pointer. The second
    // slot starts with a junk type and a length of 16, so a length of 0 afterwards shows that the
    // EA holds a single value.
    STRUC_EAT_DATA type[3] = {{0, sizeof szType, szType}, {0xCCCC, 16, szType + 8}, {0, 0, nullptr}};
    ASSERT_TRUE(EAReadMV(dir.c_str(), ".TYPE", EAT_MVST, type));
    EXPECT_EQ(type[0].usEAType, EAT_ASCII);
    // The length counts the six letters of Korvid without a terminator.
    EXPECT_EQ(type[0].uscValue, 6u);
    EXPECT_STREQ(szType, "Korvid");
    EXPECT_EQ(type[1].uscValue, 0u) << "one value";
    ULONG ulFlag = 0;
    // The length field is the buffer size on the way in and the size of the value on the way out.
    STRUC_EAT_DATA flags = {0, sizeof ulFlag, &ulFlag};
    ASSERT_TRUE(EARead(dir.c_str(), "KORVID.FLAGS", &flags));
    EXPECT_EQ(flags.usEAType, EAT_BINARY);
    EXPECT_EQ(flags.uscValue, 4u);
    EXPECT_EQ(ulFlag, 0x63Cu);
    // In the order the class writes them, among the directory's other EAs.
    const std::vector<std::string> order = {"KORVID.USERPROFILE", "KORVID.SYSTEMPROFILE", "KORVID.USERRESOURCE",
                                            "KORVID.SYSTEMRESOURCE", "KORVID.PASSWORD", "KORVID.PROTSHELL",
                                            "KORVID.ENVIRONMENT", ".TYPE", "KORVID.FLAGS", "KORVID.CARDINDEX"};
    // Filtering keeps the order of the directory's own list, so one comparison finds a missing
    // name, a doubled one and a changed order.
    std::vector<std::string> names;
    for (const std::string& n : EaNames(dir))
        if (std::find(order.begin(), order.end(), n) != order.end()) names.push_back(n);
    EXPECT_EQ(names, order);

    std::vector<std::string> history = HistoryOf(dir);
    // Creation writes exactly one line, the initialisation. Later tests count on it when they
    // expect the switch entry at index 1.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(StartsWith(history[0], kInitEntry)) << history[0];
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

TEST_F(KorvidTest, TheDefaultEnvironmentTakesTheProcessesVariables) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        std::string environment;
        std::string shell;
    };
    // The second case sets the variables in another order than the expected text shows: the order
    // is the class's own, not that of the process. The shell field takes the value of OS2_SHELL
    // and stays empty where that is not set.
    const Case cases[] = {
        {{}, "RESTARTOBJECTS=REBOOTONLY\n", ""},
        {{{"RESTARTOBJECTS", "NO"}, {"PROTSHELL", "C:\\OS2\\PMSHELL.EXE"}, {"COMSPEC", "C:\\OS2\\CMD.EXE"},
          {"RUNWORKPLACE", "C:\\KORVID\\MARLO.EXE"}, {"OS2_SHELL", "C:\\OS2\\CMD.EXE"}},
         "PROTSHELL=C:\\OS2\\PMSHELL.EXE\nRUNWORKPLACE=C:\\KORVID\\MARLO.EXE\nOS2_SHELL=C:\\OS2\\CMD.EXE\n"
         "COMSPEC=C:\\OS2\\CMD.EXE\nRESTARTOBJECTS=NO\n",
         "C:\\OS2\\CMD.EXE"},
        {{{"COMSPEC", ""}, {"RESTARTOBJECTS", ""}}, "", ""},  // set but empty: no line, no default
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        // The variables have to stand before MakeUser, as they are read while the object is
        // created.
        for (auto [name, value] : c.set) setenv(name, value, 1);
        // The users of earlier cases stay on the desktop, so each case needs a title of its own.
        MakeUser("Gast" + std::to_string(n++));
        EXPECT_EQ(std::string(d->szEnvironment), c.environment);
        EXPECT_EQ(std::string(d->szProtShell), c.shell);
        EXPECT_EQ(Ascii(dir, "KORVID.ENVIRONMENT"), c.environment);
        // The next case must not inherit these variables, since a variable that is set would add a
        // line to its environment.
        for (auto [name, value] : c.set) unsetenv(name);
    }
}

// The strings 142 and 143 begin with the colon and carry no drive letter. The letter of the boot
// drive goes in front: D and :\OS2\INI.RC give D:\OS2\INI.RC.
class KorvidBootDTest : public KorvidTest {
public:
    // The drive is an option of the machine, so it is handed to the base constructor and holds
    // before the first user is made.
    KorvidBootDTest() : KorvidTest(korvidtest::Options{.bootDrive = 'D'}) {}
};

TEST_F(KorvidBootDTest, TheResourceFilesOfANewUserAreOnTheBootDrive) {
    MakeUser();
    EXPECT_STREQ(d->szUserResource, "D:\\OS2\\INI.RC");
    EXPECT_STREQ(d->szSystemResource, "D:\\OS2\\INISYS.RC");
    EXPECT_EQ(Ascii(dir, "KORVID.USERRESOURCE"), "D:\\OS2\\INI.RC");
}

TEST_F(KorvidTest, ASecondSetupOnlyRefreshesTheStyles) {
    MakeUser("Gast", "NOLINK=YES");
    // Changed in the record only. 0x63C without the bit 0x008 is 0x634, the value the later check
    // expects.
    d->ulFlag &= ~static_cast<ULONG>(FL_MOVEENABLE);
    const std::string env = d->szEnvironment;
    // The setup string contradicts the flags on purpose. NOMOVE=NO loses against the cleared move
    // bit, NOCOPY=YES against the set copy bit and NODROP=NO against the missing drop bit.
    ASSERT_TRUE(WinSetObjectData(_wpQueryHandle(o), "NOMOVE=NO;NOCOPY=YES;NODROP=NO"));
    EXPECT_EQ(d->ulFlag, 0x634u);
    EXPECT_EQ(std::string(d->szEnvironment), env);
    // The parent's keys went first; the flags decide the five styles.
    EXPECT_EQ(Style(o) & (kFlagStyles | OBJSTYLE_NOLINK), ULONG{OBJSTYLE_NOMOVE | OBJSTYLE_NODROP | OBJSTYLE_NOLINK});
    EXPECT_EQ(HistoryOf(dir).size(), 1u) << "no second initialisation";
}

TEST_F(KorvidTest, TheFlagsDecideTheObjectsStyles) {
    MakeUser("Gast", "NOLINK=YES");
    struct Case {
        ULONG flags;
        ULONG styles;
    };
    // The flags permit and the styles forbid, so each style is the inverse of its bit. With no
    // bits all five styles are set, with 0xFFF none is.
    const Case cases[] = {
        {0x63C, OBJSTYLE_NODROP},
        {0x000, kFlagStyles},
        {0x63C & ~FL_RENENABLE, OBJSTYLE_NORENAME | OBJSTYLE_NODROP},
        {0x63C & ~FL_MOVEENABLE, OBJSTYLE_NOMOVE | OBJSTYLE_NODROP},
        {0x63C & ~FL_COPYENABLE, OBJSTYLE_NOCOPY | OBJSTYLE_NODROP},
        {0x63C & ~FL_DELENABLE, OBJSTYLE_NODELETE | OBJSTYLE_NODROP},
        {0x63C | FL_DROPALLOW, 0},
        {0xFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        d->ulFlag = c.flags;
        // RefreshStyle derives the styles from the record as it stands, so a changed flag has no
        // effect on the object until this call.
        Call<void>(o, "RefreshStyle");
        EXPECT_EQ(Style(o) & kFlagStyles, c.styles);
        EXPECT_TRUE(Style(o) & OBJSTYLE_NOLINK) << "other styles stay";
    }
    // A deferred save is asked for: it happens on the platform clock.
    d->ulFlag = 0x63C | FL_CLOSEAPPL;
    Call<void>(o, "RefreshStyle");
    // One millisecond before the delay is over the EA must still hold the value from the creation.
    // The clock stood still during the loop above, so its refreshes cannot have caused a save by
    // now either.
    kv::clock::Advance(kv::wps::kDeferredSaveMs - 1);
    Pump();
    EXPECT_EQ(FlagsEa(dir), 0x63Cu);
    // The last millisecond makes the save due, and Pump lets it run. Without the pump the time
    // would pass but nothing would be written.
    kv::clock::Advance(1);
    Pump();
    EXPECT_EQ(FlagsEa(dir), 0x63Cu | FL_CLOSEAPPL);
    // Once the profiles exist the object can no longer be copied.
    kvtest::WriteHostFile(Host(dir + "\\OS2.INI"), "INI");
    Call<void>(o, "RefreshStyle");
    // The refresh changes the record here and not just the style: the copy bit is withdrawn. The
    // user has no private system profile, so OS2.INI alone counts as existing profiles.
    EXPECT_EQ(d->ulFlag & FL_COPYENABLE, 0u);
    EXPECT_TRUE(Style(o) & OBJSTYLE_NOCOPY);
}

TEST_F(KorvidTest, WhetherTheProfilesExist) {
    struct Case {
        bool privateSys;
        const char* systemResource;
        bool userFile, systemFile;
        BOOL created;
    };
    // The user profile is required in each case, and OS2SYS.INI counts only with a private system
    // profile: a lone system file in the second row is not enough. Rows four and six have the same
    // files and differ in the system resource, which changes the answer.
    const Case cases[] = {
        {false, "C:\\OS2\\INISYS.RC", true, false, TRUE},  {false, "C:\\OS2\\INISYS.RC", false, true, FALSE},
        {true, "C:\\OS2\\INISYS.RC", true, true, TRUE},    {true, "C:\\OS2\\INISYS.RC", true, false, FALSE},
        {true, "C:\\OS2\\INISYS.RC", false, true, FALSE},  {true, "", true, false, TRUE},
        {false, "C:\\OS2\\INISYS.RC", false, false, FALSE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        MakeUser("Gast" + std::to_string(n++));
        if (c.privateSys) d->ulFlag |= FL_PRIVATESYS;
        // The path is written into the record in place and bounded by the size of the field.
        // Password, environment and card index go through SetText instead, which takes the address
        // of the field.
        std::snprintf(d->szSystemResource, CCHPATHBUF, "%s", c.systemResource);
        if (c.userFile) kvtest::WriteHostFile(Host(dir + "\\OS2.INI"), "INI");
        if (c.systemFile) kvtest::WriteHostFile(Host(dir + "\\OS2SYS.INI"), "INI");
        EXPECT_EQ(Call<BOOL>(o, "ProfilesCreated"), c.created);
    }
}

TEST_F(KorvidTest, TheFlagsDecideWhatTheEaCopyCarries) {
    MakeUser();
    // Password and index are mere markers here. The test checks where they are carried and never
    // verifies them.
    SetText(o, &d->szPassword, "$y$stored");
    SetText(o, &d->szCardIndex, "1$index");
    std::snprintf(d->szProtShell, CCHPATHBUF, "C:\\OWN.EXE");
    struct Case {
        ULONG flags;
        const char* systemProfile;
        const char* systemResource;
        const char* password;
        const char* shell;
        const char* index;
    };
    // FL_PRIVATESYS releases the two system values, FL_PWDENABLE the password together with its
    // card index, FL_OWNSHELL the shell. The last row has all bits set and shows the complete
    // copy.
    const Case cases[] = {
        {0x63C, "", "", "", "", ""},
        {0x63C | FL_PRIVATESYS, "OS2SYS.INI", "C:\\OS2\\INISYS.RC", "", "", ""},
        {0x63C | FL_PWDENABLE, "", "", "$y$stored", "", "1$index"},
        {0x63C | FL_OWNSHELL, "", "", "", "C:\\OWN.EXE", ""},
        {0xFFF, "OS2SYS.INI", "C:\\OS2\\INISYS.RC", "$y$stored", "C:\\OWN.EXE", "1$index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        d->ulFlag = c.flags;
        // The save writes both stores, so the EA copy and the object store can be compared for the
        // same flags.
        ASSERT_TRUE(_wpSaveImmediate(o));
        EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMPROFILE"), c.systemProfile);
        EXPECT_EQ(Ascii(dir, "KORVID.SYSTEMRESOURCE"), c.systemResource);
        EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), c.password);
        EXPECT_EQ(Ascii(dir, "KORVID.PROTSHELL"), c.shell);
        EXPECT_EQ(Ascii(dir, "KORVID.CARDINDEX"), c.index);
        EXPECT_EQ(FlagsEa(dir), c.flags);
        // The store keeps the password and the shell whatever the flags say.
        ULONG cb = 0;
        EXPECT_TRUE(kv::wps::RestoreString(StoreOf(dir), "Korvid", 2, nullptr, cb));
        // Called without a buffer, RestoreString reports the length. The nine characters are those
        // of $y$stored, there although most of the cases keep the password out of the EA copy.
        EXPECT_EQ(cb, 9u);
    }
    // An index never stands beside an empty password.
    SetText(o, &d->szPassword, "");
    // The index 1$index is still in the record and the flag would let it through, so its absence
    // below comes from the empty password alone.
    d->ulFlag = 0x63C | FL_PWDENABLE;
    ASSERT_TRUE(_wpSaveImmediate(o));
    EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), "");
    EXPECT_EQ(Ascii(dir, "KORVID.CARDINDEX"), "");
    EXPECT_TRUE(driver.MessageBoxes().empty());
}

TEST_F(KorvidTest, APasswordOfTheObjectIsFoundByItsCardAtTheLoginAlsoAfterAWake) {
    MakeUser();
    CHAR szCard[CCHPASSWORD] = "12b";
    // Enciphers the buffer in place. From here on szCard holds the form that the storing and
    // checking functions expect, not the typed 12b.
    ChiffreSZ(szCard);
    CHAR szStored[CCHPASSWORD], szIndex[CCHCARDINDEX];
    // Starts with a value other than NO_ERROR, so the check below passes only if the function has
    // reported on the index itself.
    APIRET rcIndex = 1;
    ASSERT_TRUE(PwdStoreFormAndIndex(szCard, szStored, sizeof szStored, szIndex, sizeof szIndex, &rcIndex));
    ASSERT_EQ(rcIndex, NO_ERROR);
    SetText(o, &d->szPassword, szStored);
    SetText(o, &d->szCardIndex, szIndex);
    d->ulFlag |= FL_PWDENABLE;
    // The handle outlives the object's memory. It has to be fetched before MakeDormant, because
    // the object can only be found again through it.
    HOBJECT h = _wpQueryHandle(o);
    ASSERT_TRUE(_wpSaveImmediate(o));
    kv::wps::MakeDormant(o);
    o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    // The save after the waking writes the EAs from the restored record. If waking had lost the
    // password or the index, the checks below would find them gone.
    ASSERT_TRUE(_wpSaveImmediate(o));

    std::string stored = Ascii(dir, "KORVID.PASSWORD");
    std::string index = Ascii(dir, "KORVID.CARDINDEX");
    EXPECT_EQ(stored, szStored);
    EXPECT_EQ(index, szIndex);
    EXPECT_TRUE(PwdVerify(szCard, stored.c_str()));
    CARDPROBE probe;
    CardProbeOpen(&probe, szCard);
    // The index narrows the search down and does not prove a match, hence the answer CARD_MAYBE.
    // The decision is made by PwdVerify against the stored password.
    EXPECT_EQ(CardProbeCheck(&probe, stored.c_str(), index.c_str()), ULONG{CARD_MAYBE});
    CardProbeClose(&probe);
}

TEST_F(KorvidTest, TheLoginProgramFindsTheUserChecksItsPasswordAndCardAndSeesItsProfiles) {
    // The login functions called below find the users through this variable, so it points to the
    // desktop directory until the end of the test.
    setenv("ZELL", korvidtest::kDesktopDir.c_str(), 1);
    MakeUser("Privat");
    // The next MakeUser overwrites o and d, so the first user is kept here and its flag is set
    // before that call.
    WPObject* privat = o;
    d->ulFlag |= FL_PRIVATESYS;
    MakeUser("Gast");

    CHAR szPath[CCHMAXPATH];
    // The name is asked for in capitals while the user is called Gast, so the search has to ignore
    // case.
    ASSERT_EQ(FindUser("GAST", szPath, sizeof szPath), NO_ERROR);
    EXPECT_EQ(std::string(szPath), dir);
    CHAR szTyped[CCHPASSWORD] = "Geheim";
    // No password is stored, and this is told apart from a right or a wrong one, whatever was
    // typed.
    EXPECT_EQ(CheckUserPassword(dir.c_str(), szTyped), ULONG{PWD_NONE});

    // The profiles the opening made are the ones the login program looks for.
    EXPECT_EQ(QueryUserState(dir.c_str()), 0u);
    // Before this the state is 0. The opening creates the profile files, and with them the user
    // becomes ready for the login.
    Open(o);
    EXPECT_EQ(QueryUserState(dir.c_str()), ULONG{US_READY});
    driver.AnswerMessageBox(MBID_ENTER);  // "only the login program starts him"
    Open(privat);
    // The private bit was set in the record only. That the login program sees it proves that the
    // opening saved the user.
    EXPECT_EQ(QueryUserState(PathOf(privat).c_str()), ULONG{US_READY | US_PRIVATESYS});

    // A password set on the object, as the password page sets it.
    CHAR szCard[CCHPASSWORD] = "12b";
    ChiffreSZ(szCard);
    CHAR szStored[CCHPASSWORD], szIndex[CCHCARDINDEX];
    APIRET rcIndex = 1;
    ASSERT_TRUE(PwdStoreFormAndIndex(szCard, szStored, sizeof szStored, szIndex, sizeof szIndex, &rcIndex));
    SetText(o, &d->szPassword, szStored);
    SetText(o, &d->szCardIndex, szIndex);
    d->ulFlag |= FL_PWDENABLE;
    ASSERT_TRUE(_wpSaveImmediate(o));
    // CheckUserPassword takes the password as typed, whereas FindUserByCard below takes the
    // enciphered form in szCard.
    std::strcpy(szTyped, "12b");
    EXPECT_EQ(CheckUserPassword(dir.c_str(), szTyped), ULONG{PWD_OK});
    std::strcpy(szTyped, "12c");
    EXPECT_EQ(CheckUserPassword(dir.c_str(), szTyped), ULONG{PWD_WRONG});
    // The lists have to be loaded after the save, or they would not hold the new password and
    // index. Title and directory are compared before FreeUserLists, since the pointers come from
    // the lists.
    ASSERT_TRUE(LoadUserLists());
    PCSZ pszCardDir = nullptr;
    PCSZ pszTitle = FindUserByCard(szCard, &pszCardDir);
    ASSERT_NE(pszTitle, nullptr);
    EXPECT_STREQ(pszTitle, "Gast");
    EXPECT_EQ(std::string(pszCardDir), dir);
    FreeUserLists();

    unsetenv("ZELL");
}

TEST_F(KorvidTest, AUserWrittenWithoutTheClassKeepsTheCardIndexOfItsEas) {
    MakeUser();
    HOBJECT h = _wpQueryHandle(o);
    SetText(o, &d->szPassword, "$y$stored");
    d->ulFlag |= FL_PWDENABLE;
    ASSERT_TRUE(_wpSaveImmediate(o));
    kv::wps::MakeDormant(o);
    // As mkuser writes a user: the store without the index, the index in its EA.
    kv::wps::ClassInfo info = StoreOf(dir);
    for (auto& s : info.stores)
        std::erase_if(s.entries, [](const kv::wps::StoreEntry& e) { return e.key == KEY_CARDINDEX; });
    // Written while the object is dormant. An awake object would go on with its record in memory
    // and not read the changed store.
    ASSERT_TRUE(kv::wps::WriteFileSystemStore(dir, info));
    ASSERT_TRUE(EAWriteASCII(dir.c_str(), "KORVID.CARDINDEX", "1$fromthelogin"));
    o = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(driver.MessageBoxes().empty()) << "an older store is no fault";
    ASSERT_TRUE(_wpSaveImmediate(o));
    // The save writes the index from the record, so it survives only if waking took it over from
    // the EA.
    EXPECT_EQ(Ascii(dir, "KORVID.CARDINDEX"), "1$fromthelogin");
    EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), "$y$stored");
}

TEST_F(KorvidTest, AWokenUserHasItsRecordAndAStoreThatLacksAValueIsReported) {
    struct Case {
        const char* what;
        std::function<void(kv::wps::ClassKeyStore&)> tamper;
        bool reported;
    };
    // Builds the change for one missing key. The inner function captures the key by value, because
    // it is called long after erase has returned.
    auto erase = [](ULONG key) {
        return [key](kv::wps::ClassKeyStore& s) {
            std::erase_if(s.entries, [key](const kv::wps::StoreEntry& e) { return e.key == key; });
        };
    };
    const Case cases[] = {
        {"nothing", [](kv::wps::ClassKeyStore&) {}, false},
        {"no password", erase(KEY_PASSWORD), true},
        {"no environment", erase(KEY_ENVIRONMENT), true},
        {"no flags", erase(KEY_FLAG), true},
        {"no shell", erase(KEY_PROTSHELL), true},
        {"a profile name of 300 characters",
         [](kv::wps::ClassKeyStore& s) {
             // The value replaces the right key with a string that is too long for the field. It
             // must be reported like a missing value and must not run over the end of the field.
             for (auto& e : s.entries)
                 if (e.key == KEY_USERPROFILE) e.value = std::string(300, 'P');
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeUser("Gast" + std::to_string(n++));
        HOBJECT h = _wpQueryHandle(o);
        // These values differ from the defaults, so a record that was set up anew instead of
        // restored would be noticed.
        std::snprintf(d->szUserResource, CCHPATHBUF, "D:\\RES\\MEIN.RC");
        std::snprintf(d->szProtShell, CCHPATHBUF, "C:\\OWN.EXE");
        SetText(o, &d->szEnvironment, "A=1\nB=2\n");
        SetText(o, &d->szPassword, "$y$geheim");
        d->ulWrongPwdCount = 3;
        d->ulFlag |= FL_PRIVATESYS | FL_CLOSEAPPL;
        ASSERT_TRUE(_wpSaveImmediate(o));
        // The order matters: save, make dormant, change the store, wake. A change made earlier
        // would be overwritten by the save or not be read at all.
        kv::wps::MakeDormant(o);
        kv::wps::ClassInfo info = StoreOf(dir);
        for (auto& s : info.stores)
            if (s.classKey == "Korvid") c.tamper(s);
        ASSERT_TRUE(kv::wps::WriteFileSystemStore(dir, info));

        size_t shown = driver.MessageBoxes().size();
        // An answer is queued only where a message is expected. It has to be there before the
        // waking, which shows the box.
        if (c.reported) driver.AnswerMessageBox(MBID_OK);
        o = kv::wps::ObjectFromHandle(h);
        ASSERT_NE(o, nullptr);
        d = Data(o);
        auto boxes = driver.MessageBoxes();
        // The count is taken relative to the earlier cases, whose boxes stay in the list. It also
        // proves that one damaged value gives one message.
        ASSERT_EQ(boxes.size(), shown + (c.reported ? 1 : 0));
        if (c.reported) {
            EXPECT_EQ(boxes.back().text, kNotRestored.c_str());
            EXPECT_EQ(boxes.back().caption, kDefaultCaption.c_str());
            EXPECT_EQ(boxes.back().style, ULONG{MB_ERROR | MB_OK});
            EXPECT_EQ(boxes.back().id, 1016u);
        }
        // What was there is read all the same.
        EXPECT_STREQ(d->szUserResource, "D:\\RES\\MEIN.RC");
        EXPECT_EQ(d->ulWrongPwdCount, 3u);
        const std::string what = c.what;
        // With the flags missing from the store the record ends up with 0x43C, which is neither
        // the saved value nor the 0x63C of a new user. The two bits added before the save are gone
        // as well.
        EXPECT_EQ(d->ulFlag, what == "no flags" ? 0x43Cu : 0x63Cu | FL_PRIVATESYS | FL_CLOSEAPPL);
        EXPECT_STREQ(d->szPassword, what == "no password" ? "" : "$y$geheim");
        EXPECT_STREQ(d->szEnvironment, what == "no environment" ? "" : "A=1\nB=2\n");
        EXPECT_STREQ(d->szProtShell, what == "no shell" ? "" : "C:\\OWN.EXE");
        // Holds in each case, also for the name of 300 characters: what is in the field afterwards
        // is still a terminated string within its size.
        EXPECT_EQ(std::strlen(d->szUserProfile) < CCHPATHBUF, true);
    }
}

TEST_F(KorvidTest, ASaveThatCannotWriteTheEaCopyIsReported) {
    MakeUser();
    d->ulFlag |= FL_CLOSEAPPL;
    // The first matching call for this directory fails, and only that one, so the second save
    // below goes through without disarming anything.
    kv::fault::Arm("DosSetPathInfo", ERROR_DISK_FULL, 1, 1, "\\Gast");
    driver.AnswerMessageBox(MBID_OK);
    EXPECT_FALSE(_wpSaveImmediate(o));
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{kNotSaved.c_str()});
    EXPECT_EQ(driver.MessageBoxes()[0].style, ULONG{MB_ERROR | MB_OK});
    // FL_CLOSEAPPL was set before the failed save. Its absence here shows that no part of the new
    // values reached the EAs.
    EXPECT_EQ(FlagsEa(dir), 0x63Cu) << "the old copy is whole";
    EXPECT_EQ(Ascii(dir, "KORVID.USERPROFILE"), "OS2.INI");
    EXPECT_TRUE(_wpSaveImmediate(o));
    EXPECT_EQ(FlagsEa(dir), 0x63Cu | FL_CLOSEAPPL);
}

TEST_F(KorvidTest, ACopyOfATemplateStartsWithoutPasswordAndWithItsOwnHistory) {
    HOBJECT h = WinCreateObject("Korvid", kUser.c_str(), "TEMPLATE=YES", "<WP_TEMPS>", 0);
    WPObject* tpl = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(tpl, nullptr);
    KorvidData* t = Data(tpl);
    SetText(tpl, &t->szPassword, "$y$vorlage");
    // Password, count and flags are set on the template to see which of them a copy takes over:
    // the flags and the resource path do, the password and the count do not.
    t->ulWrongPwdCount = 2;
    t->ulFlag |= FL_PWDENABLE | FL_CLOSEAPPL;
    std::snprintf(t->szUserResource, CCHPATHBUF, "D:\\VORLAGE.RC");
    ASSERT_TRUE(_wpSaveImmediate(tpl));

    o = _wpCreateFromTemplate(tpl, kv::wps::ObjectFromId("<WP_DESKTOP>"), FALSE);
    ASSERT_NE(o, nullptr);
    // MakeUser was not used for this object, so record and directory are filled in by hand for the
    // checks below.
    d = Data(o);
    dir = PathOf(o);
    EXPECT_EQ(Style(o) & OBJSTYLE_TEMPLATE, 0u);
    EXPECT_STREQ(d->szPassword, "");
    EXPECT_EQ(d->ulWrongPwdCount, 0u);
    EXPECT_EQ(d->ulFlag, 0x63Cu | FL_PWDENABLE | FL_CLOSEAPPL) << "the template's settings stay";
    EXPECT_STREQ(d->szUserResource, "D:\\VORLAGE.RC");
    std::vector<std::string> history = HistoryOf(dir);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(StartsWith(history[0], kInitEntry));
    EXPECT_EQ(Ascii(dir, "KORVID.PASSWORD"), "");
    EXPECT_STREQ(t->szPassword, "$y$vorlage") << "the template keeps its own";
}

// ---- deletion ----

TEST_F(KorvidTest, DeletingAUserAsksEvenWhenNotToldToAndTakesItsWholeDirectory) {
    MakeUser();
    kvtest::WriteHostFile(Host(dir + "\\OS2.INI"), "INI");
    // A file two levels down, so the deletion has to descend into subfolders and empty them before
    // it can remove the directory.
    kvtest::WriteHostFile(Host(dir + "\\Desktop\\Ordner\\notiz.txt"), "x");
    FILESTATUS3 st{};
    std::string profile = dir + "\\OS2.INI";
    // The present state is read first, so that writing it back changes the attributes and leaves
    // times and sizes as they were.
    ASSERT_EQ(DosQueryPathInfo(profile.c_str(), FIL_STANDARD, &st, sizeof st), NO_ERROR);
    // A read-only file refuses to be deleted, so the deletion has to clear the attribute first.
    st.attrFile = FILE_READONLY | FILE_HIDDEN;
    ASSERT_EQ(DosSetPathInfo(profile.c_str(), FIL_STANDARD, &st, sizeof st, 0), NO_ERROR);
    driver.AnswerMessageBox(MBID_OK);
    // The flags are 0 and do not ask for a confirmation, yet the question must appear. The answer
    // is queued in the line above.
    EXPECT_EQ(_wpDelete(o, 0), ULONG{OK_DELETE});
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{kDeleteQuery.c_str()});
    EXPECT_FALSE(HostExists(dir));
    EXPECT_EQ(WinQueryObject(dir.c_str()), 0u);
    auto awake = kv::wps::AwakeObjects();
    // The pointer is only compared with the list here and no longer followed, because the object
    // is gone.
    EXPECT_EQ(std::find(awake.begin(), awake.end(), o), awake.end());
}

TEST_F(KorvidTest, ACancelledDeletionKeepsEverything) {
    MakeUser();
    kvtest::WriteHostFile(Host(dir + "\\OS2.INI"), "INI");
    driver.AnswerMessageBox(MBID_CANCEL);
    EXPECT_EQ(_wpDelete(o, CONFIRM_DELETE), ULONG{CANCEL_DELETE});
    EXPECT_TRUE(HostExists(dir + "\\OS2.INI"));
    // The mark is checked in the record and in the EA copy. Set after a cancelled question, it
    // would keep the user from opening.
    EXPECT_EQ(d->ulFlag & FL_DELETED, 0u);
    EXPECT_EQ(FlagsEa(dir) & FL_DELETED, 0u);
}

TEST_F(KorvidTest, AUserWhoseFolderCannotBeRemovedIsMarkedDeletedAndNoLongerOpens) {
    // Share and switcher are present, so the missing switch request at the end can only come from
    // the deletion mark.
    MakeShare();
    MakeSwitcher();
    MakeUser();
    kvtest::WriteHostFile(Host(dir + "\\Desktop\\notiz.txt"), "x");
    // The emptied subfolder goes (the first removal), the user's own folder does not.
    kv::fault::Arm("DosDeleteDir", ERROR_ACCESS_DENIED, 2, 1, "\\Gast");
    // The confirmation is answered with OK, so the result NO_DELETE comes from the failed removal
    // and not from the user.
    driver.AnswerMessageBox(MBID_OK);
    EXPECT_EQ(_wpDelete(o, CONFIRM_DELETE), ULONG{NO_DELETE});
    EXPECT_TRUE(HostExists(dir));
    EXPECT_FALSE(HostExists(dir + "\\Desktop"));
    EXPECT_TRUE(d->ulFlag & FL_DELETED);
    EXPECT_TRUE(FlagsEa(dir) & FL_DELETED) << "saved before anything was deleted";
    ULONG saved = 0;
    // The mark has to be in the object store too, or the user would lose it at the next waking and
    // could be opened again.
    EXPECT_TRUE(kv::wps::RestoreLong(StoreOf(dir), "Korvid", KEY_FLAG, saved));
    EXPECT_TRUE(saved & FL_DELETED);

    // The refusal is silent: no profile creation, no request and no further box, as the three
    // checks below show.
    EXPECT_EQ(Open(o, OPEN_WP), 0u);
    EXPECT_EQ(MakeIniLog(), "");
    EXPECT_EQ(SwitchPosts(), 0u);
    EXPECT_EQ(driver.MessageBoxes().size(), 1u) << "only the confirmation";
}

// ---- opening ----

TEST_F(KorvidTest, TheFirstOpeningCreatesTheProfilesAndAsksForTheSwitch) {
    MakeShare();
    MakeSwitcher();
    MakeUser();
    EXPECT_EQ(Open(o), 0u);  // the default view, as a double click opens it
    // The wait pointer is shown first and the arrow is set again at the end. The exact list also
    // excludes a pointer that is left waiting.
    EXPECT_EQ(driver.Pointers(), (std::vector<LONG>{SPTR_WAIT, SPTR_ARROW}));
    // MAKEINI gets the resource copy in the user's own directory, not the file in OS2 that the
    // record names.
    EXPECT_EQ(MakeIniLog(), "C:\\OS2\\MAKEINI.EXE|" + dir + "\\OS2.INI|" + dir + "\\INI.RC\n");
    EXPECT_TRUE(HostExists(dir + "\\OS2.INI"));
    EXPECT_FALSE(HostExists(dir + "\\OS2SYS.INI"));
    std::vector<std::string> history = HistoryOf(dir);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(StartsWith(history[1], kSwitchEntry)) << history[1];

    // The request, and the switcher's semaphore posted once.
    EXPECT_EQ(Slot(share->pszUserIni), dir + "\\OS2.INI");
    // Without a private system profile the request names the system profile of the machine, so
    // only the user profile changes.
    EXPECT_EQ(Slot(share->pszSystemIni), "C:\\OS2\\OS2SYS.INI");
    EXPECT_EQ(Slot(share->pszEnvironment), "RESTARTOBJECTS=REBOOTONLY\n");
    // 0x63C without the copy bit 0x010 is 0x62C. Request, record and EA copy must agree on it, so
    // the style refresh has to come before the save and the save before the request.
    EXPECT_EQ(share->ulFlag, 0x62Cu);
    EXPECT_EQ(SwitchPosts(), 1u);
    // The profiles exist: no more copies; the EA copy saved before the request.
    EXPECT_EQ(d->ulFlag, 0x62Cu);
    EXPECT_TRUE(Style(o) & OBJSTYLE_NOCOPY);
    EXPECT_EQ(FlagsEa(dir), 0x62Cu);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(driver.Alarms().empty());

    // The next opening keeps the profiles and asks again.
    EXPECT_EQ(Open(o, OPEN_WP), 0u);
    std::string log = MakeIniLog();
    // The log has one line per run of MAKEINI, so after two openings a single line shows that the
    // existing profile was kept.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(SwitchPosts(), 2u);
    EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 2u);
}

TEST_F(KorvidTest, OpeningTheUserWhoseProfileIsInUseOnlySaysSo) {
    MakeShare();
    MakeSwitcher();
    MakeUser();
    Open(o);
    // One switch has been asked for so far. The same number at the end of the test proves that the
    // second opening asked for none.
    ASSERT_EQ(SwitchPosts(), 1u);
    // The user profile in use is the user's, written in another case.
    std::string inUse = kv::Cp850Upper(dir + "\\os2.ini");
    // USER_INI tells which user profile is in use. It is changed for this opening only and put
    // back before the checks.
    setenv("USER_INI", inUse.c_str(), 1);
    driver.AnswerMessageBox(MBID_ENTER);
    Open(o);
    setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kAlreadyActive.c_str());
    EXPECT_EQ(boxes[0].caption, kNote.c_str());
    EXPECT_EQ(boxes[0].style, ULONG{MB_INFORMATION | MB_ENTER});
    EXPECT_EQ(boxes[0].id, 1016u);
    EXPECT_EQ(driver.Alarms(), std::vector<ULONG>{WA_NOTE});
    EXPECT_EQ(SwitchPosts(), 1u);
    EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 1u);
}

TEST_F(KorvidTest, AUserWithAPrivateSystemProfileGetsItsProfilesButNoSwitch) {
    MakeShare();
    MakeSwitcher();
    MakeUser();
    // Chosen on the settings page a moment ago: not saved yet.
    d->ulFlag |= FL_PRIVATESYS;
    driver.AnswerMessageBox(MBID_ENTER);
    EXPECT_EQ(Open(o), 0u);
    EXPECT_TRUE(HostExists(dir + "\\OS2.INI"));
    EXPECT_TRUE(HostExists(dir + "\\OS2SYS.INI"));
    // Profile creation read the user's flags from the EA copy: the desktop of
    // a private system profile is a plain one.
    std::string copy = kvtest::ReadHostFile(Host(dir + "\\INI.RC"));
    // The closing quote is part of the search text: the setting has to end with the directory,
    // with nothing after it.
    EXPECT_NE(copy.find(";WPDesktop;" + dir + "\""), std::string::npos) << copy;
    auto boxes = driver.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kPrivateSys.c_str());
    EXPECT_EQ(boxes[0].caption, kNote.c_str());
    EXPECT_EQ(boxes[0].style, ULONG{MB_INFORMATION | MB_ENTER});
    EXPECT_EQ(driver.Alarms(), std::vector<ULONG>{WA_NOTE});
    // Share and switcher are both there, so the class itself holds the request back. The empty
    // slot below confirms that nothing was written into the block either.
    EXPECT_EQ(SwitchPosts(), 0u);
    EXPECT_EQ(Slot(share->pszUserIni), "");
    EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 0u);
}

TEST_F(KorvidTest, WithoutTheSwitcherAnOpeningLeavesOnlyTheHistoryLineUntilTheSwitcherIsThere) {
    MakeUser();
    EXPECT_EQ(Open(o), 0u);
    EXPECT_TRUE(HostExists(dir + "\\OS2.INI"));
    // The history line is written although no switcher received a request, so it records the
    // opening and not a switch that took place.
    EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 1u);
    EXPECT_TRUE(driver.MessageBoxes().empty());
    EXPECT_TRUE(driver.Alarms().empty());
    // The login program's block alone is not enough.
    MakeShare();
    // This opening succeeds like the first one and adds its history line, but the request needs
    // the switcher too, so the block stays unwritten.
    Open(o);
    EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 2u);
    EXPECT_EQ(Slot(share->pszUserIni), "");
    // A switcher started since: found at the next opening.
    MakeSwitcher();
    // No restart of the object is needed: each opening looks for the switcher anew.
    Open(o);
    EXPECT_EQ(SwitchPosts(), 1u);
    EXPECT_EQ(Slot(share->pszUserIni), dir + "\\OS2.INI");
}

TEST_F(KorvidTest, AProfileThatCannotBeCreatedIsReportedAndNotSwitchedTo) {
    MakeShare();
    MakeSwitcher();
    struct Case {
        const char* why;
        std::function<void()> prepare;
        bool privateSys;
        std::string message;
    };
    // The second row puts the text of the system resource into the user resource: a readable file,
    // but without a desktop definition. The fourth and fifth need a private system profile, since
    // the system files are not touched otherwise. In the last one 250 characters plus the
    // directory in front exceed the permitted path.
    const Case cases[] = {
        {"no user resource", [this] { fs::remove(m.Host('C', "OS2/INI.RC")); }, false,
         "Benutzer-Resource nicht gefunden!"},
        {"no desktop in the resource", [this] { kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), korvidtest::kIniSysRc); },
         false, Cp("Fehlende oder falsche Definition der Arbeitsoberfläche in Resource-Datei!")},
        {"MAKEINI fails for the user profile", [] { setenv("KV_MAKEINI_FAIL", "\\OS2.INI", 1); }, false,
         "Benutzerprofil konnte nicht erzeugt werden!"},
        {"no system resource", [this] { fs::remove(m.Host('C', "OS2/INISYS.RC")); }, true,
         "System-Resource nicht gefunden!"},
        {"MAKEINI fails for the system profile", [] { setenv("KV_MAKEINI_FAIL", "OS2SYS.INI", 1); }, true,
         "Systemprofil konnte nicht erzeugt werden!"},
        {"a profile name too long", [this] { SetText(o, &d->szUserProfile, std::string(250, 'P')); }, false,
         "Pfad des Benutzerverzeichnisses ist zu lang!"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases remove or overwrite the resources and make MAKEINI fail. Both files and the
        // variable are put back first, so each user fails for its own reason only.
        kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), korvidtest::kIniRc);
        kvtest::WriteHostFile(m.Host('C', "OS2/INISYS.RC"), korvidtest::kIniSysRc);
        unsetenv("KV_MAKEINI_FAIL");
        MakeUser("Gast" + std::to_string(n++));
        if (c.privateSys) d->ulFlag |= FL_PRIVATESYS;
        // Comes after MakeUser, because the last case changes the record of the user just made.
        c.prepare();
        size_t shown = driver.MessageBoxes().size();
        size_t alarms = driver.Alarms().size();
        driver.AnswerMessageBox(MBID_OK);
        EXPECT_EQ(Open(o), 0u);
        auto boxes = driver.MessageBoxes();
        // Exactly one box and one alarm are added per case, so a failure in one step must end the
        // opening and not cause a second message.
        ASSERT_EQ(boxes.size(), shown + 1);
        EXPECT_EQ(boxes.back().text, c.message);
        EXPECT_EQ(boxes.back().caption, kDefaultCaption.c_str());
        EXPECT_EQ(boxes.back().style, ULONG{MB_ERROR | MB_OK});
        ASSERT_EQ(driver.Alarms().size(), alarms + 1);
        EXPECT_EQ(driver.Alarms().back(), ULONG{WA_ERROR});
        EXPECT_EQ(SwitchPosts(), 0u);
        EXPECT_EQ(Count(HistoryOf(dir), kSwitchEntry), 0u);
        // A successful opening withdraws the copy bit. That it is still set shows that the opening
        // stopped before that step.
        EXPECT_TRUE(d->ulFlag & FL_COPYENABLE) << "nothing more happened";
    }
}

TEST_F(KorvidTest, ATemplateDoesNotOpenAsAUser) {
    MakeShare();
    MakeSwitcher();
    HOBJECT h = WinCreateObject("Korvid", kUser.c_str(), "TEMPLATE=YES", "<WP_TEMPS>", 0);
    WPObject* tpl = kv::wps::ObjectFromHandle(h);
    ASSERT_NE(tpl, nullptr);
    EXPECT_EQ(Open(tpl), 0u);
    // The explicit view must be refused like the default one, otherwise a setup or program that
    // names OPEN_WP could start a template as a user.
    EXPECT_EQ(Open(tpl, OPEN_WP), 0u);
    EXPECT_EQ(MakeIniLog(), "");
    EXPECT_EQ(SwitchPosts(), 0u);
    // Not even the wait pointer was shown, so the template is turned away before any work begins.
    EXPECT_TRUE(driver.Pointers().empty());
}

TEST_F(KorvidTest, TheFoldersOwnViewsOpenThroughTheParent) {
    MakeUser();
    // A view other than the user's own goes to the folder class and returns a real frame. The
    // empty log shows that looking at the settings creates no profiles.
    HWND frame = Open(o, OPEN_SETTINGS);
    EXPECT_NE(frame, 0u);
    EXPECT_EQ(MakeIniLog(), "");
}

}  // namespace
