// The resource language: script text in, records (or the fault with its file
// and line) out; the preprocessor and the scan of the platform's headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#define INCL_WIN
#include "compile_helper.h"
#include "kv/cp850.h"
#include "os2.h"
#include "rc/expr.h"
#include "rc/preprocess.h"

using namespace kv::literals;
using kv::res::DialogItem;
using kv::res::MenuItemTemplate;
using rctest::Compile;

namespace {

std::string DialogWith(const std::string& control) {
    return "#include <os2.h>\nDLGTEMPLATE 1\nBEGIN\n  DIALOG \"T\", 1, 0, 0, 100, 50\n  BEGIN\n    " + control +
           "\n  END\nEND\n";
}

// The strings of a script, by id.
std::map<int, std::string> StringsOf(const rctest::Compiled& c) {
    // Messages and glyphs are left out, so a message with the same id as a string cannot overwrite
    // it here.
    std::map<int, std::string> out;
    for (const auto& r : c.script.resources) {
        if (r.type == RT_STRING) out[r.id] = r.text;
    }
    return out;
}

// CP850 texts, each in a constant of its own (see kv/cp850.h).
constexpr auto kPasswordLabel = "Paßwort:"_cp850;
// The source file is UTF-8 while compiled texts are code page 850, so expected texts with umlauts
// are converted before they are compared.
constexpr auto kOpen = "~Öffnen\tF3"_cp850;
constexpr auto kClose = "Schließen"_cp850;
constexpr auto kOverLines = " über Zeilen"_cp850;

// The style bits LTEXT, RTEXT and CTEXT get without asking; a case adds only its own alignment.
constexpr ULONG kText = SS_TEXT | DT_TOP | WS_GROUP | WS_VISIBLE;
// The defaults of the controls a user can tab to: buttons, entry fields, lists and notebooks. A
// case adds the bits of its own kind.
constexpr ULONG kButton = WS_TABSTOP | WS_VISIBLE;

}  // namespace

TEST(RcControls, EachHasItsClassTextIdRectangleAndStyle) {
    struct Case {
        std::string line;
        // Built-in classes are written as # and the low part of the class constant in decimal:
        // WC_BUTTON is 0xffff0003 and gives "#3", WC_NOTEBOOK is 0xffff0028 and gives "#40". A
        // quoted class name is kept as it is.
        std::string windowClass;
        std::string text;
        // Unsigned, so an id written as -1 in the script is expected as 0xFFFF.
        std::uint16_t id;
        // The complete style, defaults included. A style in the script is added to the defaults,
        // and NOT removes a bit from them: a PUSHBUTTON with NOT WS_TABSTOP keeps BS_PUSHBUTTON
        // and WS_VISIBLE.
        ULONG style;
        // Signed, since a control may start left of or below its dialog: -5 and -6 must survive as
        // negative numbers.
        std::int16_t x, y, cx, cy;
    } cases[] = {
        {"LTEXT \"~Name\", 10, 1, 2, 30, 8", "#5", "~Name", 10, kText | DT_LEFT, 1, 2, 30, 8},
        {"RTEXT \"r\", 11, 0, 0, 5, 1", "#5", "r", 11, kText | DT_RIGHT, 0, 0, 5, 1},
        {"CTEXT \"c\", 12, 0, 0, 5, 1", "#5", "c", 12, kText | DT_CENTER, 0, 0, 5, 1},
        {"GROUPBOX \"g\", 13, 0, 0, 5, 1", "#5", "g", 13, SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 0, 0, 5, 1},
        {"ICON 7, 14, 2, 3, 4, 5", "#5", "#7", 14, SS_ICON | WS_GROUP | WS_VISIBLE, 2, 3, 4, 5},
        {"PUSHBUTTON \"p\", 15, 0, 0, 5, 1", "#3", "p", 15, BS_PUSHBUTTON | kButton, 0, 0, 5, 1},
        {"DEFPUSHBUTTON \"d\", 16, 0, 0, 5, 1", "#3", "d", 16, BS_PUSHBUTTON | BS_DEFAULT | kButton, 0, 0, 5, 1},
        {"CHECKBOX \"c\", 17, 0, 0, 5, 1", "#3", "c", 17, BS_CHECKBOX | kButton, 0, 0, 5, 1},
        {"AUTOCHECKBOX \"c\", 18, 0, 0, 5, 1", "#3", "c", 18, BS_AUTOCHECKBOX | kButton, 0, 0, 5, 1},
        {"RADIOBUTTON \"r\", 19, 0, 0, 5, 1", "#3", "r", 19, BS_RADIOBUTTON | kButton, 0, 0, 5, 1},
        {"AUTORADIOBUTTON \"r\", 20, 0, 0, 5, 1", "#3", "r", 20, BS_AUTORADIOBUTTON | kButton, 0, 0, 5, 1},
        {"ENTRYFIELD \"\", 21, 1, 1, 50, 1, ES_UNREADABLE", "#6", "", 21,
         ES_LEFT | ES_MARGIN | ES_UNREADABLE | kButton, 1, 1, 50, 1},
        {"MLE \"m\", 22, 0, 0, 5, 1, MLS_WORDWRAP | MLS_VSCROLL", "#10", "m", 22,
         MLS_WORDWRAP | MLS_VSCROLL | kButton, 0, 0, 5, 1},
        {"COMBOBOX \"\", 23, 0, 0, 5, 1, CBS_DROPDOWNLIST", "#2", "", 23, CBS_DROPDOWNLIST | kButton, 0, 0, 5, 1},
        {"LISTBOX \"\", 24, 0, 0, 5, 1", "#7", "", 24, kButton, 0, 0, 5, 1},
        {"NOTEBOOK \"\", 25, 0, 0, 5, 1", "#40", "", 25, kButton, 0, 0, 5, 1},
        // CONTROL has no defaults: its style is what the line says.
        {"CONTROL \"c\", 26, 0, 0, 9, 9, WC_BUTTON, BS_AUTOCHECKBOX | WS_VISIBLE", "#3", "c", 26,
         BS_AUTOCHECKBOX | WS_VISIBLE, 0, 0, 9, 9},
        {"CONTROL \"\", 27, 0, 0, 1, 1, WC_STATIC, SS_TEXT", "#5", "", 27, SS_TEXT, 0, 0, 1, 1},
        {"CONTROL \"\", 28, 0, 0, 9, 9, \"KorvidUser\", WS_VISIBLE", "KorvidUser", "", 28, WS_VISIBLE, 0, 0, 9, 9},
        // NOT takes bits away from the defaults; ids may be written signed.
        {"LTEXT \"n\", -1, -5, -6, 7, 8, NOT WS_GROUP | DT_VCENTER", "#5", "n", 0xFFFF,
         SS_TEXT | DT_VCENTER | WS_VISIBLE, -5, -6, 7, 8},
        {"PUSHBUTTON \"~OK\", DID_OK, 1, 2, 3, 4, NOT WS_TABSTOP", "#3", "~OK", DID_OK, BS_PUSHBUTTON | WS_VISIBLE,
         1, 2, 3, 4},
        {"LTEXT \"Paßwort:\", 29, 0, 0, 5, 1", "#5", kPasswordLabel.c_str(), 29, kText | DT_LEFT, 0, 0, 5, 1},
    };
    for (const auto& c : cases) {
        // The control is compiled inside a full dialog with os2.h included, because the style
        // names in the table are looked up in the platform's headers.
        auto compiled = Compile(DialogWith(c.line));
        ASSERT_TRUE(compiled.ok) << c.line << ": " << compiled.error.Text();
        const auto* r = rctest::Find(compiled.script, RT_DIALOG, 1);
        ASSERT_NE(r, nullptr);
        // Must stop the test when it fails, since the next line takes the first child.
        ASSERT_EQ(r->dialog.frame.children.size(), 1u) << c.line;
        const DialogItem& item = r->dialog.frame.children[0];
        EXPECT_EQ(item.className, c.windowClass) << c.line;
        EXPECT_EQ(item.text, c.text) << c.line;
        EXPECT_EQ(item.id, c.id) << c.line;
        EXPECT_EQ(item.style, c.style) << c.line << std::hex << " got 0x" << item.style;
        EXPECT_EQ(item.x, c.x) << c.line;
        EXPECT_EQ(item.y, c.y) << c.line;
        EXPECT_EQ(item.cx, c.cx) << c.line;
        EXPECT_EQ(item.cy, c.cy) << c.line;
        EXPECT_TRUE(item.children.empty()) << c.line;
    }
}

// Two dialogs in one script: the first sets what a DIALOG line can set, the second gives only
// title, id and rectangle and so shows the defaults. The first uses braces and the second BEGIN
// and END, which mean the same.
TEST(RcDialog, FrameTitleStyleFlagsAndPresentationParameters) {
    auto c = Compile(
        "#include <os2.h>\n"
        "DLGTEMPLATE 300 LOADONCALL MOVEABLE DISCARDABLE\n"
        "{\n"
        "  DIALOG \"Anmeldung\", 301, 10, 20, 200, 80, WS_VISIBLE | NOT WS_SAVEBITS, FCF_TITLEBAR | FCF_SYSMENU\n"
        "    PRESPARAMS PP_BACKGROUNDCOLORINDEX, CLR_PALEGRAY\n"
        "    PRESPARAMS PP_FONTNAMESIZE, \"8.Helv\"\n"
        "  {\n"
        "    LTEXT \"x\", 1, 0, 0, 1, 1\n"
        "      PRESPARAMS PP_FOREGROUNDCOLORINDEX, CLR_RED\n"
        "    PUSHBUTTON \"y\", 2, 0, 0, 1, 1\n"
        "  }\n"
        "}\n"
        "DLGTEMPLATE 302 BEGIN DIALOG \"\", 302, 0, 0, 10, 10 END\n");
    ASSERT_TRUE(c.ok) << c.error.Text();
    const auto* r = rctest::Find(c.script, RT_DIALOG, 300);
    ASSERT_NE(r, nullptr);
    const DialogItem& frame = r->dialog.frame;
    EXPECT_EQ(frame.className, "#1");
    EXPECT_EQ(frame.text, "Anmeldung");
    // The frame has the id of the DIALOG line, 301, while the resource is found under the id of
    // the DLGTEMPLATE line, 300.
    EXPECT_EQ(frame.id, 301);
    EXPECT_EQ(frame.x, 10);
    EXPECT_EQ(frame.y, 20);
    EXPECT_EQ(frame.cx, 200);
    EXPECT_EQ(frame.cy, 80);
    // The script says WS_VISIBLE | NOT WS_SAVEBITS: the first is added to the defaults, the second
    // is taken out of them. The bare dialog below still has WS_SAVEBITS.
    EXPECT_EQ(frame.style, FS_NOBYTEALIGN | FS_DLGBORDER | WS_CLIPSIBLINGS | WS_VISIBLE);
    EXPECT_EQ(frame.frameFlags, FCF_TITLEBAR | FCF_SYSMENU);
    EXPECT_TRUE(frame.hasBackground);
    EXPECT_EQ(frame.backgroundIndex, CLR_PALEGRAY);
    // The foreground colour belongs to the LTEXT it follows. It must reach neither the frame nor
    // the button after it, and the frame's background must not pass down to the children.
    EXPECT_FALSE(frame.hasForeground);
    EXPECT_EQ(frame.font, "8.Helv");
    ASSERT_EQ(frame.children.size(), 2u);
    EXPECT_TRUE(frame.children[0].hasForeground);
    EXPECT_EQ(frame.children[0].foregroundIndex, CLR_RED);
    EXPECT_FALSE(frame.children[0].hasBackground);
    EXPECT_FALSE(frame.children[1].hasForeground);

    const auto* bare = rctest::Find(c.script, RT_DIALOG, 302);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->dialog.frame.style, FS_NOBYTEALIGN | FS_DLGBORDER | WS_CLIPSIBLINGS | WS_SAVEBITS);
    // Frame flags have no defaults: a DIALOG line without them gives 0.
    EXPECT_EQ(bare->dialog.frame.frameFlags, 0u);
    EXPECT_TRUE(bare->dialog.frame.children.empty());
}

// Covers the styles a menu item ends up with. Text is the default, SUBMENU adds its own bit, and a
// bitmap or NOT MIS_TEXT removes the text bit again.
TEST(RcMenu, ItemsSubmenusSeparatorsStylesAndAttributes) {
    auto c = Compile(
        "#include <os2.h>\n"
        "MENU 400\n"
        "BEGIN\n"
        "  SUBMENU \"~Datei\", 401\n"
        "  BEGIN\n"
        "    MENUITEM \"~Öffnen\\tF3\", 402\n"
        "    MENUITEM SEPARATOR\n"
        "    MENUITEM \"~Beenden\", 403, MIS_TEXT, MIA_DISABLED | MIA_CHECKED\n"
        "    SUBMENU \"~Neu\", 404, MIS_BREAK\n"
        "    BEGIN\n"
        "      MENUITEM \"Bild\", 405, MIS_BITMAP\n"
        "    END\n"
        "  END\n"
        "  MENUITEM \"~Hilfe\", 406, MIS_HELP\n"
        "  MENUITEM \"Schließen\", SC_CLOSE, MIS_SYSCOMMAND\n"
        "  MENUITEM \"Aus\", -1, NOT MIS_TEXT | MIS_STATIC\n"
        "END\n");
    ASSERT_TRUE(c.ok) << c.error.Text();
    const auto* r = rctest::Find(c.script, RT_MENU, 400);
    ASSERT_NE(r, nullptr);
    const auto& items = r->menu.items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "~Datei");
    EXPECT_EQ(items[0].id, 401);
    // The script gives no style for this submenu, so both bits come from the compiler.
    EXPECT_EQ(items[0].style, MIS_TEXT | MIS_SUBMENU);
    ASSERT_EQ(items[0].submenu.size(), 4u);
    const auto& file = items[0].submenu;
    // The script holds a backslash and a t, which the compiler turns into one tab character
    // between the label and its key.
    EXPECT_EQ(file[0].text, kOpen.view());
    EXPECT_EQ(file[0].style, MIS_TEXT);
    EXPECT_EQ(file[1].style, MIS_SEPARATOR);
    // A separator is written without text or id; it gets an empty text and id 0, and its style
    // lacks MIS_TEXT.
    EXPECT_EQ(file[1].text, "");
    EXPECT_EQ(file[1].id, 0);
    EXPECT_EQ(file[2].style, MIS_TEXT);
    EXPECT_EQ(file[2].attribute, MIA_DISABLED | MIA_CHECKED);
    EXPECT_EQ(file[3].style, MIS_TEXT | MIS_SUBMENU | MIS_BREAK);
    ASSERT_EQ(file[3].submenu.size(), 1u);
    EXPECT_EQ(file[3].submenu[0].style, MIS_BITMAP);  // not text, so no MIS_TEXT
    EXPECT_EQ(items[1].style, MIS_TEXT | MIS_HELP);
    // Menu ids are signed 16-bit numbers here, so SC_CLOSE, 0x8004 or 32772, is stored as -32764.
    // The cast makes the expected value take the same step.
    EXPECT_EQ(items[2].id, static_cast<std::int16_t>(SC_CLOSE));
    EXPECT_EQ(items[2].style, MIS_TEXT | MIS_SYSCOMMAND);
    EXPECT_EQ(items[2].text, kClose.view());
    EXPECT_EQ(items[3].id, -1);
    // NOT MIS_TEXT removes the default bit and MIS_STATIC is added, which leaves MIS_STATIC alone.
    EXPECT_EQ(items[3].style, MIS_STATIC);
}

// The ways to write an entry: with or without the comma after the id, quotes doubled or escaped,
// neighbouring strings joined even over a line end, and a text or an id taken from a #define.
// Comment signs inside quotes stay text.
TEST(RcStrings, TextsQuotesEscapesAndCodePage850) {
    auto c = Compile(
        "#define APPNAME \"Korvid\"\n"
        "#define IDS_LAST (10 + 1)\n"
        "STRINGTABLE LOADONCALL DISCARDABLE\n"
        "BEGIN\n"
        "  1, \"plain\"\n"
        "  2 \"no comma\"\n"
        "  3, \"Paßwort\"\n"
        "  4, \"Überprüfung\"\n"
        "  5, \"ein \"\"Wort\"\"\"\n"
        "  6, \"tab\\there\\nnew \\\\ \\\"q\\\"\"\n"
        "  7, \"zusammen\" \"gesetzt\"\n"
        "     \" über Zeilen\"\n"
        "  8, \"~Mnemonic\"\n"
        "  9, \"// kein Kommentar /* auch nicht */\"\n"
        "  10, APPNAME\n"
        "  IDS_LAST, \"\"\n"
        "END\n"
        "MESSAGETABLE BEGIN 1 \"Meldung\" END\n",
        {}, false);
    ASSERT_TRUE(c.ok) << c.error.Text();
    // The literals are split after \x9A and \x81 because a hex escape takes in all hex digits that
    // follow, and "be" or "f" would become part of it. Entry 11 comes from IDS_LAST, which is 10 +
    // 1.
    std::map<int, std::string> want = {
        {1, "plain"},
        {2, "no comma"},
        {3, "Pa\xE1wort"},
        {4, "\x9A" "berpr\x81" "fung"},
        {5, "ein \"Wort\""},
        {6, "tab\there\nnew \\ \"q\""},
        {7, std::string("zusammengesetzt") + kOverLines.c_str()},
        {8, "~Mnemonic"},
        {9, "// kein Kommentar /* auch nicht */"},
        {10, "Korvid"},
        {11, ""},
    };
    // Comparing whole maps also catches an entry too many, not only a wrong or lost one.
    EXPECT_EQ(StringsOf(c), want);
    // Id 1 is used by a string as well. That is no clash, since the two tables give different
    // resource types.
    const auto* message = rctest::Find(c.script, RT_MESSAGE, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, "Meldung");
}

// Help tables, their subtables and glyphs. SUBITEMSIZE and load options such as DISCARDABLE or
// LOADONCALL are accepted before the content without changing it.
TEST(RcHelpAndGlyphs, TablesSubtablesPointersAndIcons) {
    auto c = Compile(
        "HELPTABLE 500 BEGIN HELPITEM 300, 501, 1000\n HELPITEM 400, 502, 1001 END\n"
        "HELPSUBTABLE 501 SUBITEMSIZE 2 BEGIN HELPSUBITEM 10, 2000\n HELPSUBITEM 20, 2001 END\n"
        "HELPSUBTABLE 502 DISCARDABLE BEGIN END\n"
        "POINTER 1 \"■\"\nICON 2 \"[]\"\nICON 3 LOADONCALL \"▓\"\n",
        {}, false);
    ASSERT_TRUE(c.ok) << c.error.Text();
    const auto* table = rctest::Find(c.script, RT_HELPTABLE, 500);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->helpTable.size(), 2u);
    EXPECT_EQ(table->helpTable[1].windowId, 400);
    EXPECT_EQ(table->helpTable[1].subtableId, 502);
    EXPECT_EQ(table->helpTable[1].extendedPanel, 1001);
    const auto* sub = rctest::Find(c.script, RT_HELPSUBTABLE, 501);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->helpSubtable.size(), 2u);
    EXPECT_EQ(sub->helpSubtable[0].itemId, 10);
    EXPECT_EQ(sub->helpSubtable[0].panel, 2000);
    ASSERT_NE(rctest::Find(c.script, RT_HELPSUBTABLE, 502), nullptr);
    // A subtable without items is still a resource of its own, so a help table can refer to it.
    EXPECT_TRUE(rctest::Find(c.script, RT_HELPSUBTABLE, 502)->helpSubtable.empty());
    // The glyphs in code page 850: ■ is FE and ▓ is B2. Three of them are asked for as RT_POINTER
    // although two were written as ICON, because both statements give the same type and share its
    // ids.
    std::map<int, std::string> glyphs = {{1, "\xFE"}, {2, "[]"}, {3, "\xB2"}};
    for (const auto& [id, glyph] : glyphs) {
        const auto* p = rctest::Find(c.script, RT_POINTER, static_cast<std::uint16_t>(id));
        ASSERT_NE(p, nullptr) << id;
        EXPECT_EQ(p->text, glyph) << id;
    }
}

TEST(RcScript, ResourcesComeOrderedByTypeAndId) {
    auto c = Compile("STRINGTABLE BEGIN 9 \"b\" 2 \"a\" END\nPOINTER 5 \"x\"\nMESSAGETABLE BEGIN 1 \"m\" END\n", {},
                     false);
    ASSERT_TRUE(c.ok) << c.error.Text();
    std::vector<std::pair<int, int>> order;
    for (const auto& r : c.script.resources) order.emplace_back(r.type, r.id);
    // The script lists string 9 before string 2 and the pointer after both; the result is sorted
    // by type number first and by id within a type.
    std::vector<std::pair<int, int>> want = {{RT_POINTER, 5}, {RT_STRING, 2}, {RT_STRING, 9}, {RT_MESSAGE, 1}};
    EXPECT_EQ(order, want);
}

// Each case is a script with one fault. Some expected numbers are results of a calculation: a menu
// style of 0x10000 is reported as 65537, because the default MIS_TEXT, which is 1, was already
// added to 65536.
TEST(RcErrors, NameTheFileTheLineAndTheFault) {
    const std::string hdr = "/inc/ids.h";
    struct Case {
        const char* name;
        std::string script;
        // Headers beside the script, by path. Those under /inc are found because that is the one
        // folder the helper searches besides the script's own.
        std::map<std::string, std::string> files;
        // The file the fault lies in, which is the header when a header holds the fault. A name
        // defined with two values is blamed on the later place, and the message names the first.
        std::string file;
        int line;
        // Searched for within the message, so a case need not repeat wording that is the same for
        // many faults.
        std::string message;  // a part of it
    } cases[] = {
        {"unknown statement", "\nFOO 1\n", {}, rctest::kScript, 2, "unknown statement FOO"},
        {"no statement", "12\n", {}, rctest::kScript, 1, "expected a resource statement, found 12"},
        {"END missing", "STRINGTABLE BEGIN\n1 \"a\"\n", {}, rctest::kScript, 2, "END missing"},
        {"BEGIN missing", "MENU 1\nMENUITEM \"a\", 1\n", {}, rctest::kScript, 2, "expected BEGIN"},
        {"duplicate dialog",
         "DLGTEMPLATE 1 BEGIN DIALOG \"\", 1, 0, 0, 1, 1 END\n\nDLGTEMPLATE 1 BEGIN DIALOG \"\", 2, 0, 0, 1, 1 END\n",
         {}, rctest::kScript, 3, "duplicate dialog 1 (first in /src/test.rc(1))"},
        {"duplicate string in two tables", "STRINGTABLE BEGIN 7 \"a\" END\nSTRINGTABLE BEGIN\n 7 \"b\"\nEND\n", {},
         rctest::kScript, 3, "duplicate string 7"},
        {"icon and pointer share the type", "POINTER 4 \"a\"\nICON 4 \"b\"\n", {}, rctest::kScript, 2,
         "duplicate pointer 4"},
        {"unknown name", "STRINGTABLE BEGIN\nIDS_NOPE \"a\" END\n", {}, rctest::kScript, 2, "unknown name IDS_NOPE"},
        {"id too large", "STRINGTABLE BEGIN 65536 \"a\" END\n", {}, rctest::kScript, 1,
         "string id 65536 is out of range (0 to 65535)"},
        {"negative resource id", "MENU -1 BEGIN END\n", {}, rctest::kScript, 1, "menu id -1 is out of range"},
        {"coordinate too large", DialogWith("LTEXT \"a\", 1, 40000, 0, 1, 1"), {}, rctest::kScript, 6,
         "x 40000 is out of range (-32768 to 32767)"},
        {"style wider than 32 bits", DialogWith("LTEXT \"a\", 1, 0, 0, 1, 1, 0x100000000"), {}, rctest::kScript, 6,
         "does not fit 32 bits"},
        {"menu style wider than 16 bits", "MENU 1 BEGIN MENUITEM \"a\", 1, 0x10000 END\n", {}, rctest::kScript, 1,
         "menu style 65537 does not fit 16 bits"},
        {"string not closed", "STRINGTABLE BEGIN\n1 \"abc\nEND\n", {}, rctest::kScript, 2, "string not closed"},
        {"unknown escape", "STRINGTABLE BEGIN 1 \"C:\\OS2\" END\n", {}, rctest::kScript, 1, "unknown escape \\O"},
        {"character not in code page 850", "STRINGTABLE BEGIN\n\n1 \"5 €\" END\n", {}, rctest::kScript, 3,
         "code page 850 does not have"},
        {"zero byte in a string", "STRINGTABLE BEGIN\n1 \"a" + std::string(1, '\0') + "b\" END\n", {}, rctest::kScript, 2,
         "a zero byte in a string"},
        {"broken UTF-8", "STRINGTABLE BEGIN 1 \"\xFF\" END\n", {}, rctest::kScript, 1, "code page 850 does not have"},
        {"glyph of three", "POINTER 1 \"abc\"\n", {}, rctest::kScript, 1, "one or two characters, not 3"},
        {"empty glyph", "ICON 1 \"\"\n", {}, rctest::kScript, 1, "one or two characters, not 0"},
        {"bad number", "STRINGTABLE BEGIN 12ab \"a\" END\n", {}, rctest::kScript, 1, "bad number 12ab"},
        {"bad octal", "STRINGTABLE BEGIN 09 \"a\" END\n", {}, rctest::kScript, 1, "bad number 09"},
        {"stray character", "STRINGTABLE BEGIN 1 \"a\" END ;\n", {}, rctest::kScript, 1, "unexpected ';'"},
        {"NOT outside a style list", "STRINGTABLE BEGIN NOT 1 \"a\" END\n", {}, rctest::kScript, 1,
         "NOT belongs in a style list"},
        {"shift too far", "STRINGTABLE BEGIN 1 << 64 \"a\" END\n", {}, rctest::kScript, 1, "shift by 64"},
        {"name refers to itself", "#define A B\n#define B (A)\nSTRINGTABLE BEGIN A \"a\" END\n", {}, rctest::kScript,
         3, "refers to itself"},
        {"name with arguments", "#define F(x) x\nSTRINGTABLE BEGIN F \"a\" END\n", {}, rctest::kScript, 2,
         "F is a macro with arguments"},
        {"name that is no number", "#define N \"text\"\nSTRINGTABLE BEGIN N \"a\" END\n", {}, rctest::kScript, 2,
         "N (/src/test.rc(1)) is no number"},
        {"unsupported presentation parameter",
         DialogWith("LTEXT \"a\", 1, 0, 0, 1, 1\n PRESPARAMS PP_FOREGROUNDCOLOR, 0xFF0000"), {}, rctest::kScript, 7,
         "presentation parameter 1 is not supported"},
        {"SUBITEMSIZE other than 2", "HELPSUBTABLE 1 SUBITEMSIZE 3 BEGIN END\n", {}, rctest::kScript, 1,
         "SUBITEMSIZE 3 is not supported"},
        {"class that is no window class", DialogWith("CONTROL \"x\", 1, 0, 0, 1, 1, 5, 0"), {}, rctest::kScript, 6,
         "class 5 is neither a WC_ class nor a quoted class name"},
        {"unknown control", DialogWith("SLIDER \"x\", 1, 0, 0, 1, 1"), {}, rctest::kScript, 6,
         "unknown control SLIDER"},
        {"missing comma", DialogWith("LTEXT \"x\" 1, 0, 0, 1, 1"), {}, rctest::kScript, 6, "expected ','"},
        {"DLGTEMPLATE without DIALOG", "DLGTEMPLATE 1 BEGIN END\n", {}, rctest::kScript, 1, "expected DIALOG"},
        {"comment not closed", "STRINGTABLE BEGIN END\n/* open\n\n", {}, rctest::kScript, 2, "comment not closed"},
        {"line after a long comment", "/* one\n two\n three */ STRINGTABLE BEGIN\n\nX \"a\" END\n", {},
         rctest::kScript, 5, "unknown name X"},
        {"#else without #ifdef", "#else\n", {}, rctest::kScript, 1, "#else without #ifdef"},
        {"second #else", "#ifdef A\n#else\n#else\n#endif\n", {}, rctest::kScript, 3, "#else without #ifdef"},
        {"#endif without #ifdef", "\n#endif\n", {}, rctest::kScript, 2, "#endif without #ifdef"},
        {"#ifdef without #endif", "\n#ifndef A\nSTRINGTABLE BEGIN END\n", {}, rctest::kScript, 2,
         "without #endif"},
        {"#if", "#if 1\n#endif\n", {}, rctest::kScript, 1, "#if is not supported"},
        {"#elif", "#ifdef A\n#elif B\n#endif\n", {}, rctest::kScript, 2, "#elif is not supported"},
        {"#ifdef of no name", "#ifdef\n#endif\n", {}, rctest::kScript, 1, "#ifdef takes one name"},
        {"unknown directive", "#undef X\n", {}, rctest::kScript, 1, "unknown directive #undef"},
        {"#error", "#ifndef IDS_H\n#error the ids are missing\n#endif\n", {}, rctest::kScript, 2,
         "#error the ids are missing"},
        {"define again with another value", "#include \"ids.h\"\n#define ID_A 2\n", {{hdr, "#define ID_A 1\n"}},
         rctest::kScript, 2, "ID_A is defined again with another value (first in /inc/ids.h(1))"},
        {"statement in a header", "#include \"ids.h\"\n", {{hdr, "#define ID_A 1\nSTRINGTABLE BEGIN END\n"}}, hdr, 2,
         "an included header holds only #define lines"},
        {"fault inside a header", "#include <ids.h>\n", {{hdr, "\n\n#ifdef X\n"}}, hdr, 3, "without #endif"},
        {"header not found", "\n#include \"nope.h\"\n", {}, rctest::kScript, 2, "cannot find nope.h"},
        {"include of no file", "#include nope.h\n", {}, rctest::kScript, 1, "#include takes \"file\" or <file>"},
        {"header that includes itself", "#include \"ids.h\"\n", {{hdr, "#include \"ids.h\"\n"}}, hdr, 1,
         "includes nest too deep"},
        {"expression nests too deep", "STRINGTABLE BEGIN " + std::string(300, '(') + "1" + std::string(300, ')') +
                                          " \"a\" END\n",
         {}, rctest::kScript, 1, "expression nests too deep"},
    };
    for (const auto& c : cases) {
        // The platform's headers are scanned for these cases, because DialogWith includes os2.h
        // and its presentation parameter and style names come from there.
        auto compiled = Compile(c.script, c.files);
        ASSERT_FALSE(compiled.ok) << c.name;
        EXPECT_EQ(compiled.error.where.file, c.file) << c.name << ": " << compiled.error.Text();
        EXPECT_EQ(compiled.error.where.line, c.line) << c.name << ": " << compiled.error.Text();
        EXPECT_NE(compiled.error.message.find(c.message), std::string::npos) << c.name << ": " << compiled.error.Text();
        // After a fault nothing may be left in the script, not even resources that were complete
        // before it, as in the duplicate cases where the first statement was fine.
        EXPECT_TRUE(compiled.script.resources.empty()) << c.name;
    }
}

TEST(RcErrors, SubmenusNestAtMost32Deep) {
    // Builds a MENU with depth - 1 submenus inside, so the menu itself counts as the first level,
    // and closes it with depth END lines.
    auto nested = [](int depth) {
        std::string s = "MENU 1 BEGIN\n";
        for (int i = 0; i < depth - 1; ++i) s += "SUBMENU \"s\", 1 BEGIN\n";
        for (int i = 0; i < depth; ++i) s += "END\n";
        return s;
    };
    EXPECT_TRUE(Compile(nested(32), {}, false).ok);
    auto deep = Compile(nested(33), {}, false);
    ASSERT_FALSE(deep.ok);
    EXPECT_EQ(deep.error.message, "submenus nest too deep");
    EXPECT_EQ(deep.error.where.line, 33);
}

TEST(RcErrors, TextIsFileLineMessage) {
    kv::rc::Diagnostic d{{"a/b.rc", 12}, "unknown statement X"};
    EXPECT_EQ(d.Text(), "a/b.rc(12): unknown statement X");
    kv::rc::Diagnostic whole{{"a/b.rc", 0}, "cannot read a/b.rc"};
    EXPECT_EQ(whole.Text(), "a/b.rc: cannot read a/b.rc");
}

// Each script uses its conditionals to choose which strings exist, so the strings that come out
// tell which lines were taken.
TEST(RcPreprocessor, ConditionalsChooseTheLines) {
    struct Case {
        const char* name;
        std::string script;
        // The strings that must remain. In the #ifndef case A is 3 after the first group, the
        // second group is skipped, and the string has id 3, not 4. The continued #define joins to
        // 1 | 2 and gives id 3. An empty map means that the skipped group left nothing.
        std::map<int, std::string> strings;
    } cases[] = {
        {"#ifdef of a defined name", "#define A 1\n#ifdef A\nSTRINGTABLE BEGIN 1 \"a\" END\n#endif\n", {{1, "a"}}},
        {"#ifdef of an undefined name takes #else",
         "#ifdef A\nSTRINGTABLE BEGIN 1 \"a\" END\n#else\nSTRINGTABLE BEGIN 2 \"b\" END\n#endif\n", {{2, "b"}}},
        {"#ifndef", "#ifndef A\n#define A 3\n#endif\n#ifndef A\n#define A 4\n#endif\nSTRINGTABLE BEGIN A \"a\" END\n",
         {{3, "a"}}},
        {"a skipped group stays skipped inside",
         "#ifdef NO\n#ifdef NO2\n#else\nSTRINGTABLE BEGIN 1 \"a\" END\n#endif\n#else\n"
         "STRINGTABLE BEGIN 2 \"b\" END\n#endif\n",
         {{2, "b"}}},
        {"a skipped group may hold anything", "#ifdef NO\n#if 1\n#frobnicate\nFOO\n#endif\n#endif\n", {}},
        {"blanks around # and names, #pragma", "  #  define  A  5\n#pragma once\n#\nSTRINGTABLE BEGIN A \"a\" END\n",
         {{5, "a"}}},
        {"continued #define", "#define V 1 | \\\n  2\nSTRINGTABLE BEGIN\nV \"v\"\nEND\n", {{3, "v"}}},
        {"comments of both kinds", "// STRINGTABLE BEGIN 1 \"a\" END\n/* STRINGTABLE BEGIN 2 \"b\" END */\n"
                                   "STRINGTABLE /* here */ BEGIN 3 \"c\" // there\nEND\n",
         {{3, "c"}}},
        {"doubled quotes keep // inside the string", "STRINGTABLE BEGIN 1 \"a \"\"//\"\" b\" END\n",
         {{1, "a \"//\" b"}}},
        {"a name defined twice the same way", "#define A 1\n#define A 1\nSTRINGTABLE BEGIN A \"a\" END\n",
         {{1, "a"}}},
        {"CRLF line ends", "#define A 6\r\nSTRINGTABLE\r\nBEGIN\r\n A \"a\"\r\nEND\r\n", {{6, "a"}}},
    };
    for (const auto& c : cases) {
        // Compiled without the platform's headers, so a name counts as defined only if the script
        // itself defines it.
        auto compiled = Compile(c.script, {}, false);
        ASSERT_TRUE(compiled.ok) << c.name << ": " << compiled.error.Text();
        EXPECT_EQ(StringsOf(compiled), c.strings) << c.name;
    }
}

TEST(RcPreprocessor, IncludeSearchesTheIncludingFoldersThenIThenThePlatform) {
    // A header whose only content is a string naming its own folder. The text that reaches the
    // script thus tells which of several files with the same name was read.
    auto text = [](const char* where) { return std::string("#define WHICH \"") + where + "\"\n"; };
    struct Case {
        const char* name;
        // Everything after the word #include, quotes or brackets included. The guard case uses
        // this to put a second #include line behind the first.
        std::string include;
        std::map<std::string, std::string> files;
        std::string which;
    } cases[] = {
        {"the script's folder first", "\"ids.h\"", {{"/src/ids.h", text("src")}, {"/inc/ids.h", text("inc")}}, "src"},
        {"then -I", "\"ids.h\"", {{"/inc/ids.h", text("inc")}}, "inc"},
        {"angle brackets alike", "<ids.h>", {{"/src/ids.h", text("src")}, {"/inc/ids.h", text("inc")}}, "src"},
        {"a header's own folder for what it includes", "<sub/ids.h>",
         {{"/inc/sub/ids.h", "#include \"more.h\"\n"},
          {"/inc/sub/more.h", text("inc/sub")},
          {"/inc/more.h", text("inc")}},
         "inc/sub"},
        {"an include guard", "\"ids.h\"\n#include \"ids.h\"",
         {{"/src/ids.h", "#ifndef IDS_H\n#define IDS_H\n// ids\n\n" + text("once") + "#endif\n"}}, "once"},
    };
    for (const auto& c : cases) {
        // WHICH stands where the text of string 1 belongs, so the define from the header that was
        // found becomes that string.
        auto compiled = Compile("#include " + c.include + "\nSTRINGTABLE BEGIN 1 WHICH END\n", c.files, false);
        ASSERT_TRUE(compiled.ok) << c.name << ": " << compiled.error.Text();
        // The index gives an empty text if string 1 does not exist, and that matches none of the
        // expected values.
        EXPECT_EQ(StringsOf(compiled)[1], c.which) << c.name;
    }
}

// A depfile tells the build which files an output depends on. A header left out of the list could
// change without the resources being compiled again.
TEST(RcPreprocessor, EveryFileReadIsNamedForTheDepfile) {
    // The second header is empty and is reached only through the first; it must be listed all the
    // same, since an edit could give it content.
    auto c = Compile("#include <os2.h>\n#include \"ids.h\"\nSTRINGTABLE BEGIN ID_A \"a\" END\n",
                     {{"/inc/ids.h", "#include \"more.h\"\n#define ID_A 1\n"}, {"/inc/more.h", ""}});
    ASSERT_TRUE(c.ok) << c.error.Text();
    auto has = [&](const std::string& f) {
        // Compares complete paths, so the files must be listed under the path they were found at
        // and not under the name written in the #include.
        return std::find(c.script.files.begin(), c.script.files.end(), f) != c.script.files.end();
    };
    EXPECT_TRUE(has(rctest::kScript));
    EXPECT_TRUE(has("/inc/ids.h"));
    EXPECT_TRUE(has("/inc/more.h"));
    EXPECT_TRUE(has(rctest::PlatformDir() + "/os2.h"));
    // The script does not name this header itself, yet it has to be in the list as well.
    EXPECT_TRUE(has(rctest::PlatformDir() + "/os2/pmwin.h"));
}

TEST(RcPreprocessor, PlatformHeadersNeedTheFolder) {
    // With platform set to false the options have no platform folder, and os2.h is in neither /src
    // nor /inc, so the search ends without a result.
    auto c = Compile("#include <os2.h>\n", {}, false);
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error.message, "cannot find os2.h");
}

namespace {

// The names of a platform header as the scanner leaves them.
class Scanned {
public:
    // The script is empty and includes nothing, so the names in the macro table come from the scan
    // of the one listed platform header and from nowhere else.
    explicit Scanned(const std::string& header) {
        kv::rc::MemoryFiles files;
        files.Add("/plat/os2.h", header);
        files.Add("/src/test.rc", "");
        kv::rc::Options options;
        options.platformDir = "/plat";
        options.platformHeaders = {"/plat/os2.h"};
        kv::rc::Preprocess("/src/test.rc", options, files, pp_);
    }
    // The value, or the message of why there is none.
    std::string Value(const std::string& name) {
        // Evaluation happens on demand: the scan stores the defines, and a name is worked out only
        // when a value is asked for.
        kv::rc::Evaluator e(pp_.macros);
        try {
            // The pair is the place of use, a file and a line, for the evaluator to name in a
            // fault.
            return std::to_string(e.MacroValue(name, {"use", 1}));
        } catch (const kv::rc::Failure& f) {
            return f.diagnostic.message;
        }
    }
    // Refers to a member, so it must not be used after the Scanned object is gone.
    const kv::rc::MacroTable& Macros() const { return pp_.macros; }

private:
    kv::rc::Preprocessed pp_;
};

}  // namespace

TEST(RcHeaderScanner, TakesEveryDefineThatEvaluatesAndSkipsTheRest) {
    Scanned s(
        "// A C++ header of the platform.\n"
        "#pragma once\n"
        "#include <cstdint>\n"
        "extern \"C\" {\n"
        "typedef unsigned long ULONG;\n"
        "#define A_HEX 0x10UL\n"
        "#define A_OCT 010\n"
        "#define A_NEG (-3L)\n"
        "#define A_CAST ((PSZ)(std::uintptr_t)0xffff0003u)\n"
        "#define A_UCAST ((ULONG)-1)\n"
        "#define A_PTR ((const char*)0x20)\n"
        "#define A_SHIFT (1 << 4 | 0x100 >> 8)\n"
        "#define A_NOT (~0x1)\n"
        "#define A_REF A_HEX + 1\n"
        "#define A_LATER A_AFTER\n"
        "#define A_FUNC(x) ((x) + 1)\n"
        "#define A_EMPTY\n"
        "#define A_TEXT \"hello\"\n"
        "#define A_FLOAT 1.5\n"
        "#ifdef NEVER\n"
        "#define A_COND 1\n"
        "#else\n"
        "#define A_COND 2\n"
        "#endif\n"
        "int f(const char* s = \"/* no comment */\");\n"
        "char c = '\"';  /* a quote in a character literal */\n"
        "#define A_AFTER \\\n"
        "    7\n"
        "}\n");
    struct Case {
        const char* name;
        // The number as text, or the message when there is none. Casts are dropped without
        // changing the value: (ULONG)-1 stays -1, and the cast 0xffff0003 gives 4294901763. Shifts
        // bind tighter than |, so 1 << 4 | 0x100 >> 8 is 16 | 1 = 17. A leading 0 means octal: 010
        // is 8.
        std::string value;
    } cases[] = {
        {"A_HEX", "16"},
        {"A_OCT", "8"},
        {"A_NEG", "-3"},
        {"A_CAST", "4294901763"},
        {"A_UCAST", "-1"},
        {"A_PTR", "32"},
        {"A_SHIFT", "17"},
        {"A_NOT", "-2"},
        {"A_REF", "17"},
        {"A_LATER", "7"},
        {"A_COND", "1"},  // conditionals of platform headers are not followed: the first wins
        {"A_AFTER", "7"},
        {"A_FUNC", "A_FUNC is a macro with arguments, not a number"},
        {"A_NONE", "unknown name A_NONE"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.Value(c.name), c.value) << c.name;
    // These names are known but hold nothing that counts as a number. The message also says where
    // the define stands, so only a part of it is compared.
    for (const char* name : {"A_EMPTY", "A_TEXT", "A_FLOAT"})
        EXPECT_NE(s.Value(name).find("is no number"), std::string::npos) << name << ": " << s.Value(name);
    kv::rc::Evaluator e(s.Macros());
    std::string text;
    // A define that is no number can still serve as text. For a numeric one such as A_HEX the call
    // answers false, so a caller can tell the two apart.
    EXPECT_TRUE(e.MacroText("A_TEXT", text));
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(e.MacroText("A_HEX", text));
}

TEST(RcHeaderScanner, KnowsTheConstantsOfThePlatformHeaders) {
    struct Case {
        const char* name;
        // 64 bits wide and signed, so 0x80000000 and 0xffff0001 stay positive while -1 stays -1.
        // In 32 bits one of the two kinds would change its value.
        std::int64_t value;
    } cases[] = {
        {"WC_FRAME", 0xffff0001},      {"WC_BUTTON", 0xffff0003},       {"WC_NOTEBOOK", 0xffff0028},
        {"WS_VISIBLE", 0x80000000},    {"FCF_STANDARD", 0xCC3F},        {"MB_ERROR", MB_ICONHAND},
        {"HINI_USERPROFILE", -1},      {"SEM_INDEFINITE_WAIT", -1},     {"PP_FONTNAMESIZE", 15},
        {"BS_DEFAULT", BS_DEFAULT},    {"DID_OK", 1},                   {"SC_CLOSE", 0x8004},
        {"HM_GENERAL_HELP", HM_EXT_HELP}, {"CLR_PALEGRAY", 15},         {"ERROR_INVALID_HANDLE", 6},
        {"ES_UNREADABLE", ES_UNREADABLE}, {"MIA_DISABLED", MIA_DISABLED}, {"NULLHANDLE", 0},
    };
    // First makes sure that the real headers compile at all; a failure then shows its own message
    // before single constants are looked at.
    auto c = Compile("#include <os2.h>\n");
    ASSERT_TRUE(c.ok) << c.error.Text();
    // The preprocessor is run once more directly, because the result of Compile holds resources
    // and a fault but no macro table. The script is empty here; the names come from the listed
    // headers, which Files reads from the source tree.
    kv::rc::Preprocessed pp;
    rctest::Files files({{rctest::kScript, ""}});
    kv::rc::Options options;
    options.platformDir = rctest::PlatformDir();
    options.platformHeaders = kv::rc::PlatformHeadersIn(options.platformDir);
    kv::rc::Preprocess(rctest::kScript, options, files, pp);
    kv::rc::Evaluator e(pp.macros);
    for (const auto& k : cases) {
        std::int64_t v = 0;
        try {
            v = e.MacroValue(k.name, {"use", 1});
        } catch (const kv::rc::Failure& f) {
            ADD_FAILURE() << k.name << ": " << f.diagnostic.message;
            // Without this the 0 in v would be compared as well and a name that cannot be
            // evaluated would be reported twice. The loop goes on, so one run names all constants
            // that fail.
            continue;
        }
        EXPECT_EQ(v, k.value) << k.name;
    }
    // MPFROMP takes an argument, so it has no value of its own and asking for one must throw
    // instead of giving 0.
    EXPECT_THROW(e.MacroValue("MPFROMP", {"use", 1}), kv::rc::Failure);
}
