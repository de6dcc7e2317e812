// The layouts rc writes, byte for byte as docs/resources.md gives them, and
// the platform's reader giving back what was written.
#include <gtest/gtest.h>

#include <vector>

#define INCL_WIN
#include "compile_helper.h"
#include "os2.h"
#include "rc/blob.h"
#include "res/blob.h"

using Bytes = std::vector<unsigned char>;
using kv::rc::Encode;
using kv::rc::Resource;

namespace {

// Gives a resource with only its type and id set; the tests then fill the one member that belongs
// to that type.
Resource Of(std::uint16_t type, std::uint16_t id) {
    Resource r;
    r.type = type;
    r.id = id;
    return r;
}

// What the platform's reader makes of the bytes, as a resource of the same type and id.
bool ReadBack(const Resource& r, const Bytes& bytes, Resource& back) {
    // Starting from a fresh resource keeps content of an earlier call out of the result. Type and
    // id are copied from r because the reader is asked only for the content.
    back = Of(r.type, r.id);
    kv::res::blob::Bytes span(bytes);
    switch (r.type) {
    case RT_DIALOG: return kv::res::blob::ParseDialog(span, back.dialog);
    case RT_MENU: return kv::res::blob::ParseMenu(span, back.menu);
    case RT_HELPTABLE: return kv::res::blob::ParseHelpTable(span, back.helpTable);
    case RT_HELPSUBTABLE: return kv::res::blob::ParseHelpSubtable(span, back.helpSubtable);
    // Strings, messages and pointers share one text layout, so the reader is told which type to
    // expect.
    default: return kv::res::blob::ParseText(span, r.type, back.text);
    }
}

}  // namespace

// A text record is four parts: version 1, the type, the length and the characters with a closing
// zero. The numbers are 16 bits wide, low byte first. The length leaves the zero out: "Ab" gives
// 2, 0, 'A', 'b', 0, and an empty text still has its zero. The id 7 appears nowhere in the bytes.
TEST(RcBlobs, TextLayoutsByteForByte) {
    struct Case {
        std::uint16_t type;
        std::string text;
        Bytes bytes;
    } cases[] = {
        {RT_STRING, "Ab", {1, 0, RT_STRING, 0, 2, 0, 'A', 'b', 0}},
        {RT_STRING, "", {1, 0, RT_STRING, 0, 0, 0, 0}},
        {RT_MESSAGE, "\x9A", {1, 0, RT_MESSAGE, 0, 1, 0, 0x9A, 0}},
        {RT_POINTER, "\xFE", {1, 0, RT_POINTER, 0, 1, 0, 0xFE, 0}},
    };
    for (const auto& c : cases) {
        Resource r = Of(c.type, 7);
        r.text = c.text;
        EXPECT_EQ(Encode(r), c.bytes) << c.type;
    }
}

// The values are picked so that a swapped byte or field shows: id 0x0102 must come out as 02 01, x
// = -1 as FF FF, and a background of -2 as FE FF FF FF.
TEST(RcBlobs, DialogLayoutByteForByte) {
    Resource r = Of(RT_DIALOG, 1);
    auto& frame = r.dialog.frame;
    frame.className = "#1";
    frame.text = "T";
    frame.id = 0x0102;
    frame.style = 0x80000010;
    frame.x = -1;
    frame.y = 2;
    frame.cx = 0x0300;
    frame.cy = 4;
    frame.frameFlags = 0x0A0B0C0D;
    frame.hasBackground = true;
    frame.backgroundIndex = -2;
    frame.font = "8.H";
    // Only class, id and foreground are set, so the child's record shows what defaults look like:
    // 16 zero bytes for style, rectangle and frame flags, then flag 0x02 for a foreground alone.
    // The background keeps its four bytes, as zeros, though the flag says there is none.
    kv::res::DialogItem child;
    child.className = "#3";
    child.id = 0xFFFF;
    child.hasForeground = true;
    child.foregroundIndex = 5;
    frame.children.push_back(child);
    Bytes want = {
        1, 0, RT_DIALOG, 0,                          // version, type
        0x02, 0x01, 0x10, 0, 0, 0x80,                // id, style
        0xFF, 0xFF, 2, 0, 0, 3, 4, 0,                // x, y, cx, cy
        0x0D, 0x0C, 0x0B, 0x0A,                      // frame flags
        0x01,                                        // has a background index
        0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,          // background, foreground
        2, 0, '#', '1', 0, 1, 0, 'T', 0, 3, 0, '8', '.', 'H', 0,  // class, text, font
        1, 0,                                        // one control
        0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x02, 0, 0, 0, 0, 5, 0, 0, 0,
        2, 0, '#', '3', 0, 0, 0, 0, 0, 0, 0,
        0, 0,
    };
    EXPECT_EQ(Encode(r), want);
}

// A menu item is id, style, attribute, text and the number of items below it, and those items
// follow directly. The top item has style 0x11, text plus submenu, then attribute 0x4000 as 00 40,
// and a count of 1. The separator closes with a count of 0.
TEST(RcBlobs, MenuAndHelpLayoutsByteForByte) {
    Resource menu = Of(RT_MENU, 1);
    kv::res::MenuItemTemplate sub;
    sub.id = -1;
    sub.style = MIS_SEPARATOR;
    kv::res::MenuItemTemplate top;
    top.id = 0x0201;
    top.text = "x";
    top.style = MIS_TEXT | MIS_SUBMENU;
    top.attribute = MIA_DISABLED;
    top.submenu.push_back(sub);
    menu.menu.items.push_back(top);
    Bytes wantMenu = {1, 0, RT_MENU, 0, 1, 0,                           // one item
                      0x01, 0x02, 0x11, 0, 0, 0x40, 1, 0, 'x', 0, 1, 0,  // id, style, attribute, text, one below
                      0xFF, 0xFF, 0x04, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Encode(menu), wantMenu);

    // After the count come three 16-bit numbers in the order of the initialiser, so 0x0102, 3,
    // 0x0405 turn into 02 01, 03 00, 05 04.
    Resource table = Of(RT_HELPTABLE, 1);
    table.helpTable = {{0x0102, 3, 0x0405}};
    EXPECT_EQ(Encode(table), (Bytes{1, 0, RT_HELPTABLE, 0, 1, 0, 0x02, 0x01, 3, 0, 0x05, 0x04}));
    Resource sub2 = Of(RT_HELPSUBTABLE, 1);
    sub2.helpSubtable = {{10, 0x0B0C}, {11, 12}};
    EXPECT_EQ(Encode(sub2), (Bytes{1, 0, RT_HELPSUBTABLE, 0, 2, 0, 2, 0, 10, 0, 0x0C, 0x0B, 11, 0, 12, 0}));
}

TEST(RcBlobs, ThePlatformReadsBackWhatRcWrote) {
    auto c = rctest::Compile(
        "#include <os2.h>\n"
        "DLGTEMPLATE 10 BEGIN DIALOG \"Anmeldung\", 10, 1, 2, 300, 100, WS_VISIBLE, FCF_TITLEBAR\n"
        "  PRESPARAMS PP_BACKGROUNDCOLORINDEX, CLR_BLUE PRESPARAMS PP_FONTNAMESIZE, \"10.System\"\n"
        "BEGIN\n"
        "  LTEXT \"~Name\", -1, 2, 80, 40, 8 PRESPARAMS PP_FOREGROUNDCOLORINDEX, CLR_WHITE\n"
        "  ENTRYFIELD \"\", 11, 44, 80, 100, 8, ES_UNREADABLE\n"
        "  CONTROL \"\", 12, 0, 0, 10, 10, \"KorvidUser\", WS_VISIBLE\n"
        "END END\n"
        "MENU 20 BEGIN SUBMENU \"~A\", 21 BEGIN MENUITEM \"~B\", 22, MIS_TEXT, MIA_CHECKED MENUITEM SEPARATOR END\n"
        "  MENUITEM \"~C\", SC_CLOSE, MIS_SYSCOMMAND END\n"
        "STRINGTABLE BEGIN 30 \"Paßwort\" 31 \"\" END\n"
        "MESSAGETABLE BEGIN 30 \"Überprüfung\" END\n"
        "HELPTABLE 40 BEGIN HELPITEM 10, 41, 100 END\n"
        "HELPSUBTABLE 41 BEGIN HELPSUBITEM 11, 101 HELPSUBITEM 12, 102 END\n"
        "POINTER 50 \"■\" ICON 51 \"Kv\"\n");
    ASSERT_TRUE(c.ok) << c.error.Text();
    // One dialog, one menu, two strings, one message, one help table, one subtable and two glyphs.
    // The tables of strings and messages give one resource for each entry, not one for the table.
    ASSERT_EQ(c.script.resources.size(), 9u);
    for (const auto& r : c.script.resources) {
        Bytes bytes = Encode(r);
        Resource back;
        ASSERT_TRUE(ReadBack(r, bytes, back)) << kv::rc::TypeName(r.type) << " " << r.id;
        // Encoding the parsed copy again compares the content through its bytes: a field the
        // reader dropped or changed would come out different here.
        EXPECT_EQ(Encode(back), bytes) << kv::rc::TypeName(r.type) << " " << r.id;
    }
    // And field by field where a writer and reader could agree on a wrong place.
    Resource dialog;
    ASSERT_TRUE(ReadBack(*rctest::Find(c.script, RT_DIALOG, 10), Encode(*rctest::Find(c.script, RT_DIALOG, 10)), dialog));
    const auto& frame = dialog.dialog.frame;
    EXPECT_EQ(frame.text, "Anmeldung");
    EXPECT_EQ(frame.cx, 300);
    EXPECT_EQ(frame.frameFlags, FCF_TITLEBAR);
    EXPECT_EQ(frame.backgroundIndex, CLR_BLUE);
    EXPECT_EQ(frame.font, "10.System");
    ASSERT_EQ(frame.children.size(), 3u);
    // The script says -1; ids of dialog items are unsigned 16-bit numbers, so it is kept as
    // 0xFFFF.
    EXPECT_EQ(frame.children[0].id, 0xFFFF);
    EXPECT_EQ(frame.children[0].foregroundIndex, CLR_WHITE);
    EXPECT_EQ(frame.children[1].style & ES_UNREADABLE, static_cast<ULONG>(ES_UNREADABLE));
    EXPECT_EQ(frame.children[2].className, "KorvidUser");
}

TEST(RcBlobs, TheDeepestMenuRcWritesIsReadBack) {
    std::string script = "MENU 1 BEGIN\n";
    // 31 submenus inside the MENU make 32 open levels, hence 32 END lines below. This is the
    // greatest depth the compiler takes.
    for (int i = 0; i < 31; ++i) script += "SUBMENU \"s\", 1 BEGIN\n";
    script += "MENUITEM \"deepest\", 2\n";
    for (int i = 0; i < 32; ++i) script += "END\n";
    auto c = rctest::Compile(script, {}, false);
    ASSERT_TRUE(c.ok) << c.error.Text();
    Resource back;
    ASSERT_TRUE(ReadBack(c.script.resources.at(0), Encode(c.script.resources.at(0)), back));
    const kv::res::MenuItemTemplate* item = &back.menu.items.at(0);
    // items.at(0) is already the first submenu. Thirty steps down reach the 31st submenu, and the
    // last step reaches the item inside it.
    for (int i = 0; i < 31; ++i) item = &item->submenu.at(0);
    EXPECT_EQ(item->text, "deepest");
}
