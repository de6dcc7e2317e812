// The resource runtime against tables of this program written by hand in
// the layouts of docs/resources.md: lookup, DosGetResource and friends, the
// readers of each type and what they do with damaged bytes, WinLoadString.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define INCL_WIN
#include "kv/resource.h"
#include "os2.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Bytes as the layouts give them, little-endian.
class Blob {
public:
    // Each resource starts with four bytes, the version and then the type, both as 16-bit values.
    // The fields of the first item therefore start at offset 4.
    Blob(std::uint16_t type, std::uint16_t version = 1) { U16(version).U16(type); }
    // Keeps only the low eight bits. The writers return the blob itself so that calls can be
    // chained.
    Blob& U8(unsigned v) {
        bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // The low byte goes first: 0x1234 is stored as 34 12.
    Blob& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Blob& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Blob& Text(const std::string& s) {
        // The length leaves out the closing zero that is still written: "abc" becomes 03 00 61 62
        // 63 00.
        U16(static_cast<unsigned>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return U8(0);
    }
    // A dialog item: id, style, x, y, cx, cy, frame flags, presence, colours, class, text, font, count.
    Blob& Item(unsigned id, const std::string& cls, const std::string& text, unsigned children,
               unsigned presence = 0) {
        // The fixed part is 27 bytes long. In the first item the presence byte lies at offset 22
        // and the class text begins at 31; the damage tests below count on these places.
        // 0xFFFFFFFE is read back as the signed index -2.
        U16(id).U32(0x80000001).U16(1).U16(2).U16(30).U16(8).U32(0x3).U8(presence).U32(15).U32(0xFFFFFFFE);
        // The count comes last and the children's records follow directly, so nesting is only a
        // matter of writing order.
        return Text(cls).Text(text).Text("").U16(children);
    }
    // A menu item: id, style, attribute, text, count below.
    Blob& MenuItem(unsigned id, const std::string& text, unsigned below) {
        return U16(id).U16(MIS_TEXT).U16(0).Text(text).U16(below);
    }
    Bytes bytes;
};

struct Resource {
    std::uint16_t type, id;
    Bytes bytes;
};

// A table in this program's image, as a generated source defines one.
kv::res::Entry g_entries[16];
kv::res::Table g_table = {g_entries, 0};

// Serves resources from g_table, whose entries point into the bytes held by resources_. Those
// bytes must neither move nor go while the table is registered, so TearDown takes the table out
// before the member is destroyed.
class ResourceTable : public ::testing::Test {
protected:
    void TearDown() override { kv::res::Unregister(&g_table); }
    void Serve(std::vector<Resource> resources) {
        // Comes first because the assignment below frees the bytes the old entries point to.
        kv::res::Unregister(&g_table);
        resources_ = std::move(resources);
        ASSERT_LE(resources_.size(), std::size(g_entries));
        for (std::size_t i = 0; i < resources_.size(); ++i) {
            auto& r = resources_[i];
            // An empty resource becomes a null pointer with size 0.
            g_entries[i] = {r.type, r.id, r.bytes.empty() ? nullptr : r.bytes.data(),
                            static_cast<std::uint32_t>(r.bytes.size())};
        }
        g_table.count = static_cast<std::uint32_t>(resources_.size());
        kv::res::Register(&g_table);
    }
    std::vector<Resource> resources_;
};

// The frame has a background only (presence 0x01) and its one child a foreground only (0x02), so a
// reader that mixes up the two bits is noticed.
Bytes ValidDialog() { return Blob(RT_DIALOG).Item(7, "#1", "Titel", 1, 0x01).Item(8, "#3", "OK", 0, 0x02).bytes; }
// The first count is that of the top-level items, here one; each item then says how many lie below
// it.
Bytes ValidMenu() { return Blob(RT_MENU).U16(1).MenuItem(1, "~Datei", 1).MenuItem(2, "~Neu", 0).bytes; }

// A dialog (menu) nested `depth` levels deep.
Bytes NestedDialog(int depth) {
    // Each item but the last announces one child: depth 3 writes the counts 1, 1, 0.
    Blob b(RT_DIALOG);
    for (int i = 0; i < depth; ++i) b.Item(static_cast<unsigned>(i), "#1", "", i + 1 < depth ? 1 : 0);
    return b.bytes;
}
Bytes NestedMenu(int depth) {
    Blob b(RT_MENU);
    b.U16(1);
    for (int i = 0; i < depth; ++i) b.MenuItem(static_cast<unsigned>(i), "m", i + 1 < depth ? 1 : 0);
    return b.bytes;
}

Bytes With(Bytes b, std::size_t at, unsigned char value) {
    // Works on a copy, so one valid blob can serve many cases. The checked access throws if a case
    // names an offset outside the blob.
    b.at(at) = value;
    return b;
}
Bytes Plus(Bytes b, unsigned char extra) {
    b.push_back(extra);
    return b;
}

// Each reader through its loader; true when it parsed. On false the
// record must be as it was.
bool LoadAs(std::uint16_t type, std::uint16_t id, bool& untouched) {
    // Each record is filled with a known value before the load, and untouched says whether it is
    // still there afterwards. It tells something only when the load failed.
    switch (type) {
    case RT_DIALOG: {
        kv::res::DialogTemplate t;
        t.frame.text = "before";
        bool ok = kv::res::LoadDialog(NULLHANDLE, id, t);
        untouched = t.frame.text == "before" && t.frame.children.empty();
        return ok;
    }
    case RT_MENU: {
        kv::res::MenuTemplate t;
        // One default item is put in, so that a loader that empties the list or adds to it before
        // failing is noticed by the size.
        t.items.resize(1);
        bool ok = kv::res::LoadMenu(NULLHANDLE, id, t);
        untouched = t.items.size() == 1 && t.items[0].text.empty();
        return ok;
    }
    case RT_HELPTABLE: {
        std::vector<kv::res::HelpTableEntry> t(1);
        bool ok = kv::res::LoadHelpTable(NULLHANDLE, id, t);
        untouched = t.size() == 1 && t[0].windowId == 0;
        return ok;
    }
    case RT_HELPSUBTABLE: {
        std::vector<kv::res::HelpSubtableEntry> t(1);
        bool ok = kv::res::LoadHelpSubtable(NULLHANDLE, id, t);
        untouched = t.size() == 1 && t[0].itemId == 0;
        return ok;
    }
    default: {
        std::string s = "before";
        // Types other than string and message go to the glyph loader, which takes the type as an
        // argument.
        bool ok = type == RT_STRING    ? kv::res::LoadString(NULLHANDLE, id, s)
                  : type == RT_MESSAGE ? kv::res::LoadMessage(NULLHANDLE, id, s)
                                       : kv::res::LoadGlyph(NULLHANDLE, type, id, s);
        untouched = s == "before";
        return ok;
    }
    }
}

}  // namespace

TEST_F(ResourceTable, BlobsWrittenByHandAsTheLayoutsSay) {
    Serve({
        {RT_DIALOG, 1, ValidDialog()},
        {RT_MENU, 2, ValidMenu()},
        {RT_STRING, 3, Blob(RT_STRING).Text("Pa\xE1wort").bytes},
        {RT_MESSAGE, 3, Blob(RT_MESSAGE).Text("Meldung").bytes},
        {RT_HELPTABLE, 4, Blob(RT_HELPTABLE).U16(1).U16(100).U16(5).U16(1000).bytes},
        {RT_HELPSUBTABLE, 5, Blob(RT_HELPSUBTABLE).U16(2).U16(2).U16(10).U16(1001).U16(11).U16(1002).bytes},
        {RT_POINTER, 6, Blob(RT_POINTER).Text("\xFE").bytes},
    });
    kv::res::DialogTemplate d;
    // Follows the order in which Item writes: the numbers are the constants there, and the second
    // item has become a child of the first.
    ASSERT_TRUE(kv::res::LoadDialog(NULLHANDLE, 1, d));
    EXPECT_EQ(d.frame.id, 7);
    EXPECT_EQ(d.frame.style, 0x80000001u);
    EXPECT_EQ(d.frame.x, 1);
    EXPECT_EQ(d.frame.y, 2);
    EXPECT_EQ(d.frame.cx, 30);
    EXPECT_EQ(d.frame.cy, 8);
    EXPECT_EQ(d.frame.frameFlags, 3u);
    EXPECT_TRUE(d.frame.hasBackground);
    EXPECT_FALSE(d.frame.hasForeground);
    EXPECT_EQ(d.frame.backgroundIndex, 15);
    EXPECT_EQ(d.frame.foregroundIndex, -2);
    EXPECT_EQ(d.frame.className, "#1");
    EXPECT_EQ(d.frame.text, "Titel");
    ASSERT_EQ(d.frame.children.size(), 1u);
    EXPECT_EQ(d.frame.children[0].text, "OK");
    EXPECT_TRUE(d.frame.children[0].hasForeground);

    kv::res::MenuTemplate m;
    ASSERT_TRUE(kv::res::LoadMenu(NULLHANDLE, 2, m));
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].text, "~Datei");
    ASSERT_EQ(m.items[0].submenu.size(), 1u);
    EXPECT_EQ(m.items[0].submenu[0].id, 2);

    std::string s;
    // The string and the message have the same id, 3, so the type has to take part in the lookup.
    // The byte 0xE1 comes back as it is, without any conversion.
    ASSERT_TRUE(kv::res::LoadString(NULLHANDLE, 3, s));
    EXPECT_EQ(s, "Pa\xE1wort");
    ASSERT_TRUE(kv::res::LoadMessage(NULLHANDLE, 3, s));
    EXPECT_EQ(s, "Meldung");
    std::vector<kv::res::HelpTableEntry> h;
    ASSERT_TRUE(kv::res::LoadHelpTable(NULLHANDLE, 4, h));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].windowId, 100);
    EXPECT_EQ(h[0].subtableId, 5);
    EXPECT_EQ(h[0].extendedPanel, 1000);
    std::vector<kv::res::HelpSubtableEntry> sub;
    ASSERT_TRUE(kv::res::LoadHelpSubtable(NULLHANDLE, 5, sub));
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[1].itemId, 11);
    EXPECT_EQ(sub[1].panel, 1002);
    ASSERT_TRUE(kv::res::LoadGlyph(NULLHANDLE, RT_POINTER, 6, s));
    EXPECT_EQ(s, "\xFE");
}

TEST_F(ResourceTable, DamagedBytesAreRefusedAndLeaveTheRecord) {
    Bytes dialog = ValidDialog();
    Bytes menu = ValidMenu();
    Bytes text = Blob(RT_STRING).Text("abc").bytes;
    // The offsets change one field each. In the dialog, 35 is the zero after the class "#1" and 47
    // and 48 are the frame's count of children. In "abc", 4 is the low byte of the length, 7 is
    // the "b" and 9 is the closing zero. A length of 4 takes that zero for text and leaves none
    // behind it.
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes bytes;
    } cases[] = {
        {"dialog of version 2", RT_DIALOG, With(dialog, 0, 2)},
        {"dialog that says it is a menu", RT_DIALOG, With(dialog, 2, RT_MENU)},
        {"dialog with a byte after it", RT_DIALOG, Plus(dialog, 0)},
        {"dialog text without its zero", RT_DIALOG, With(dialog, 35, 'x')},
        {"dialog with an unknown presence bit", RT_DIALOG, With(dialog, 22, 0x05)},
        {"dialog with more controls than bytes", RT_DIALOG, With(With(dialog, 47, 0xFF), 48, 0xFF)},
        {"dialog nested 9 deep", RT_DIALOG, NestedDialog(9)},
        {"menu with more items than bytes", RT_MENU, With(menu, 4, 0xFF)},
        {"menu nested 33 deep", RT_MENU, NestedMenu(33)},
        {"menu with a byte after it", RT_MENU, Plus(menu, 1)},
        {"text longer than the bytes", RT_STRING, With(text, 4, 4)},
        {"text with a zero inside", RT_STRING, With(text, 7, 0)},
        {"text without its zero", RT_STRING, With(text, 9, 'd')},
        {"string that says it is a message", RT_STRING, Blob(RT_MESSAGE).Text("abc").bytes},
        {"message that says it is a string", RT_MESSAGE, text},
        {"glyph that says it is a string", RT_POINTER, text},
        {"help table one item short", RT_HELPTABLE, Blob(RT_HELPTABLE).U16(2).U16(1).U16(2).U16(3).bytes},
        {"help subtable of 3 words an item", RT_HELPSUBTABLE, Blob(RT_HELPSUBTABLE).U16(3).U16(1).U16(1).U16(2).U16(3).bytes},
        {"nothing at all", RT_DIALOG, {}},
    };
    for (const auto& c : cases) {
        // Each case is served alone, so a load cannot succeed by finding another resource.
        Serve({{c.type, 9, c.bytes}});
        bool untouched = false;
        EXPECT_FALSE(LoadAs(c.type, 9, untouched)) << c.name;
        EXPECT_TRUE(untouched) << c.name;
    }
    // The deepest nesting the compiler makes, and more, still parse.
    Serve({{RT_DIALOG, 1, NestedDialog(8)}, {RT_MENU, 2, NestedMenu(32)}});
    bool untouched = false;
    // Together with the refused cases above this fixes both limits exactly: 8 levels for a dialog
    // and 32 for a menu pass, 9 and 33 do not.
    EXPECT_TRUE(LoadAs(RT_DIALOG, 1, untouched));
    EXPECT_TRUE(LoadAs(RT_MENU, 2, untouched));
}

TEST_F(ResourceTable, EveryCutOfAValidBlobIsRefused) {
    struct Case {
        std::uint16_t type;
        Bytes bytes;
    } cases[] = {
        {RT_DIALOG, ValidDialog()},
        {RT_MENU, ValidMenu()},
        {RT_STRING, Blob(RT_STRING).Text("abc").bytes},
        {RT_HELPTABLE, Blob(RT_HELPTABLE).U16(1).U16(100).U16(5).U16(1000).bytes},
        {RT_HELPSUBTABLE, Blob(RT_HELPSUBTABLE).U16(2).U16(1).U16(10).U16(1001).bytes},
    };
    for (const auto& c : cases) {
        // Runs from no bytes at all to one byte short of the whole, so each field is cut at its
        // start and in its middle. The loaders have to check the length before every read and must
        // not hand out a half-filled record.
        for (std::size_t n = 0; n < c.bytes.size(); ++n) {
            Serve({{c.type, 1, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n))}});
            bool untouched = false;
            EXPECT_FALSE(LoadAs(c.type, 1, untouched)) << c.type << " cut to " << n;
            EXPECT_TRUE(untouched) << c.type << " cut to " << n;
        }
    }
}

TEST_F(ResourceTable, EntriesWithoutBytesAreNotFound) {
    Serve({{RT_STRING, 1, {}}});
    g_entries[0].size = 5;  // a broken table: a size but no bytes
    ULONG size = 0;
    EXPECT_EQ(DosQueryResourceSize(NULLHANDLE, RT_STRING, 1, &size), ERROR_RESOURCE_NOT_FOUND);
    // Taken out first, so that the lookups that follow cannot be answered or refused because of
    // the old entry.
    kv::res::Unregister(&g_table);
    kv::res::Table broken = {nullptr, 3};
    kv::res::Register(&broken);  // not in the program's image: registering it does nothing
    EXPECT_EQ(DosQueryResourceSize(NULLHANDLE, RT_STRING, 1, &size), ERROR_RESOURCE_NOT_FOUND);
    kv::res::Unregister(&broken);
    // This table does lie in the program's image, so here it is the missing entry list, and not
    // the table's place, that has to be coped with.
    g_table.entries = nullptr;
    g_table.count = 3;
    kv::res::Register(&g_table);
    EXPECT_EQ(DosQueryResourceSize(NULLHANDLE, RT_STRING, 1, &size), ERROR_RESOURCE_NOT_FOUND);
    kv::res::Unregister(&g_table);
    // Serve fills g_entries and sets the count but never the pointer, so leaving it null would
    // break the tests that follow.
    g_table.entries = g_entries;
}

TEST_F(ResourceTable, AnEmptyResourceStillHasAnAddress) {
    Serve({{RT_RCDATA, 1, {}}});
    // Starts at a wrong value, so that the 0 below is known to have been written by the call.
    ULONG size = 99;
    ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, RT_RCDATA, 1, &size), NO_ERROR);
    EXPECT_EQ(size, 0u);
    PVOID p = nullptr;
    ASSERT_EQ(DosGetResource(NULLHANDLE, RT_RCDATA, 1, &p), NO_ERROR);
    // The entry's own pointer is null, yet the caller gets an address it can pass on and free.
    // Size 0 is what sets this apart from the broken entry in the test before.
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(DosFreeResource(p), NO_ERROR);
}

TEST_F(ResourceTable, AnUnregisteredTableIsGone) {
    Serve({{RT_STRING, 1, Blob(RT_STRING).Text("a").bytes}});
    std::string s;
    EXPECT_TRUE(kv::res::LoadString(NULLHANDLE, 1, s));
    kv::res::Unregister(&g_table);
    EXPECT_FALSE(kv::res::LoadString(NULLHANDLE, 1, s));
}

TEST_F(ResourceTable, WinLoadStringCutsToTheBuffer) {
    Serve({{RT_STRING, 1, Blob(RT_STRING).Text("Hallo").bytes}, {RT_MESSAGE, 2, Blob(RT_MESSAGE).Text("Fehler").bytes}});
    // The room counts the closing zero and the result does not: with 5 places "Hallo" is cut to
    // "Hall" and 4 is returned. A string that is not found empties the buffer, but with no room at
    // all nothing may be written, not even the zero.
    struct Case {
        const char* name;
        ULONG id;
        LONG cchMax;
        LONG copied;
        const char* text;  // nullptr: the buffer is not touched
    } cases[] = {
        {"room to spare", 1, 32, 5, "Hallo"},
        {"exact fit", 1, 6, 5, "Hallo"},
        {"one too small", 1, 5, 4, "Hall"},
        {"room for the zero only", 1, 1, 0, ""},
        {"no room", 1, 0, 0, nullptr},
        {"negative room", 1, -1, 0, nullptr},
        {"missing string", 99, 32, 0, ""},
        {"a message is no string", 2, 32, 0, ""},
    };
    for (const auto& c : cases) {
        char buffer[32];
        // A fill byte that none of the texts contains shows later which places were written.
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(WinLoadString(0, NULLHANDLE, c.id, c.cchMax, buffer), c.copied) << c.name;
        if (!c.text) {
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xCC) << c.name;
            continue;
        }
        EXPECT_STREQ(buffer, c.text) << c.name;
        // The place behind the closing zero must still hold the fill byte: the rest of the buffer
        // is not padded.
        std::size_t after = std::strlen(c.text) + 1;
        if (after < sizeof buffer) {
            EXPECT_EQ(static_cast<unsigned char>(buffer[after]), 0xCC) << c.name;
        }
    }
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, 1, 32, nullptr), 0);
    char buffer[32];
    // Four places hold three characters of "Fehler" and the zero.
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, 2, 4, buffer), 3);
    EXPECT_STREQ(buffer, "Feh");
    // Id 1 is a string and not a message, so nothing is found and the "Feh" from the call before
    // has to be cleared.
    EXPECT_EQ(WinLoadMessage(0, NULLHANDLE, 1, sizeof buffer, buffer), 0);
    EXPECT_STREQ(buffer, "");
}
