// The entry field's editing model: key sequences against text, cursor and
// what the field shows; the text limit; read-only and unreadable fields, and
// that nothing of an unreadable field's text is left in memory it gives back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "pm/editmodel.h"

// ---- a look into freed memory ---------------------------------------------------------------
// Every block this program (and the platform library in it) gives back is
// searched for a watched text before it is freed.

namespace {

// Null means that nothing is watched, which is also the state while the program starts up. The
// text is not copied, so it must outlive the watch.
const char* g_watched = nullptr;
std::size_t g_watchedLength = 0;
int g_watchedHits = 0;

// Searches the whole usable block, not just the size once asked for, so text left behind in spare
// capacity is found too. It has to run before free, while the block may still be read. A block
// counts once, however often it holds the text.
void InspectFreed(void* p) {
    if (p == nullptr || g_watched == nullptr) return;
    if (memmem(p, malloc_usable_size(p), g_watched, g_watchedLength) != nullptr) ++g_watchedHits;
}

}  // namespace

// Kept out of line: gcc would otherwise see free() meet a pointer from new.
[[gnu::noinline]] void* operator new(std::size_t n) {
    // malloc may return null for a size of 0, while operator new has to return a usable pointer or
    // throw, so at least one byte is requested. The library's default array forms forward to these
    // operators and are therefore covered as well.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    InspectFreed(p);
    std::free(p);
}
// The size is ignored because InspectFreed asks malloc for the full extent of the block.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    InspectFreed(p);
    std::free(p);
}

namespace {

// Counts freed blocks that hold the text while it lives.
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(const char* text) {
        g_watched = text;
        g_watchedLength = strlen(text);
        g_watchedHits = 0;
    }
    ~FreedMemoryWatch() { g_watched = nullptr; }
    int hits() const { return g_watchedHits; }
};

// The empty asm takes the pointer and claims to touch memory. The compiler must then assume that
// the bytes are read and cannot drop writes to a buffer that is freed right afterwards.
void KeepAlive(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

}  // namespace

// ---- playing keys -----------------------------------------------------------------------------

using kv::pm::EditKey;
using kv::pm::EditModel;
using kv::pm::EditResult;

namespace {

// Plays a script of typed characters and keys in angle brackets: <Left>
// <Right> <Home> <End> <BS> <Del> <Ins>. Returns the results of all steps
// taken together.
EditResult Play(EditModel& m, std::string_view script) {
    // A name matches only at the front of the remaining script. Anything else, including a "<"
    // that starts no known name, is typed as a single character.
    static const struct {
        std::string_view name;
        EditKey key;
    } kKeys[] = {
        {"<Left>", EditKey::Left}, {"<Right>", EditKey::Right}, {"<Home>", EditKey::Home},
        {"<End>", EditKey::End},   {"<BS>", EditKey::Backspace}, {"<Del>", EditKey::Delete},
        {"<Ins>", EditKey::Insert},
    };
    EditResult all;
    // The flags are ORed, so a flag raised by an early step stays set even if later steps succeed.
    auto add = [&](const EditResult& r) {
        all.changed |= r.changed;
        all.overflow |= r.overflow;
        all.insertModeToggled |= r.insertModeToggled;
        all.scrolled |= r.scrolled;
        all.refused |= r.refused;
    };
    while (!script.empty()) {
        bool wasKey = false;
        for (const auto& k : kKeys) {
            if (script.substr(0, k.name.size()) == k.name) {
                add(m.key(k.key));
                script.remove_prefix(k.name.size());
                wasKey = true;
                break;
            }
        }
        if (wasKey) continue;
        add(m.typeChar(script.front()));
        script.remove_prefix(1);
    }
    return all;
}

}  // namespace

TEST(EditModel, KeySequences) {
    struct Case {
        const char* name;
        // The width counts cells and includes one for the cursor behind the text, so width 5 shows
        // four characters when the cursor is at the end.
        std::size_t width;
        const char* script;
        const char* text;
        std::size_t cursor;
        // Exactly width cells, filled up with spaces. After "abcdefgh" at width 5 the first
        // visible character is 8 + 1 - 5 = 4, which gives "efgh " with the cursor in column 4.
        const char* cells;
        int cursorColumn;
    } cases[] = {
        {"typing", 10, "abc", "abc", 3, "abc       ", 3},
        {"insert in the middle", 10, "abc<Left><Left>X", "aXbc", 2, "aXbc      ", 2},
        {"home and end", 10, "abc<Home>X<End>Y", "XabcY", 5, "XabcY     ", 5},
        {"backspace in the middle", 10, "abcd<Left><BS>", "abd", 2, "abd       ", 2},
        {"backspace at the start", 10, "abc<Home><BS>", "abc", 0, "abc       ", 0},
        {"delete under the cursor", 10, "abcd<Home><Right><Del>", "acd", 1, "acd       ", 1},
        {"delete at the end", 10, "abc<Del>", "abc", 3, "abc       ", 3},
        {"left at the start, right at the end", 10, "ab<Home><Left><End><Right>", "ab", 2, "ab        ", 2},
        {"overwrite", 10, "abcd<Home><Ins>XY", "XYcd", 2, "XYcd      ", 2},
        {"overwrite at the end appends", 10, "ab<Ins>cd", "abcd", 4, "abcd      ", 4},
        {"insert toggled back", 10, "abc<Home><Ins><Ins>X", "Xabc", 1, "Xabc      ", 1},
        // width 5: four characters and the cursor cell behind them
        {"fits the width", 5, "abcd", "abcd", 4, "abcd ", 4},
        {"scrolls with the cursor", 5, "abcdefgh", "abcdefgh", 8, "efgh ", 4},
        {"home scrolls back", 5, "abcdefgh<Home>", "abcdefgh", 0, "abcde", 0},
        {"left past the first visible", 5, "abcdefgh<Left><Left><Left><Left><Left>", "abcdefgh", 3, "defgh", 0},
        {"right past the last visible", 5, "abcdefgh<Home><Right><Right><Right><Right><Right>", "abcdefgh", 5,
         "bcdef", 4},
        {"backspace brings text back", 5, "abcdefgh<BS><BS><BS>", "abcde", 5, "bcde ", 4},
        {"typing in the middle of a scrolled text", 5, "abcdefgh<Home>XY", "XYabcdefgh", 2, "XYabc", 2},
    };
    for (const auto& c : cases) {
        // The first argument holds the style bits and 0 is a plain field. A new model for each row
        // keeps text, insert mode and scroll position from carrying over.
        EditModel m(0, c.width);
        Play(m, c.script);
        EXPECT_EQ(m.text(), c.text) << c.name;
        EXPECT_EQ(m.cursor(), c.cursor) << c.name;
        kv::pm::EditView v = m.view();
        EXPECT_EQ(v.cells, c.cells) << c.name;
        EXPECT_EQ(v.cursorColumn, c.cursorColumn) << c.name;
    }
}

TEST(EditModel, ResultsForTheNotifications) {
    EditModel m(0, 5);
    EditResult r = m.typeChar('a');
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.scrolled);
    r = m.key(EditKey::Left);
    EXPECT_FALSE(r.changed);
    r = Play(m, "<End>bcd");
    EXPECT_FALSE(r.scrolled);  // "abcd" and the cursor fill the width
    // Five characters and the cursor need six cells, one more than the width, so the view moves by
    // one.
    r = m.typeChar('e');
    EXPECT_TRUE(r.scrolled);
    // A field starts in insert mode, so the first press switches to overwriting.
    r = m.key(EditKey::Insert);
    EXPECT_TRUE(r.insertModeToggled);
    EXPECT_FALSE(m.insertMode());
    EXPECT_TRUE(m.setInsertMode(true).insertModeToggled);
    EXPECT_FALSE(m.setInsertMode(true).insertModeToggled);
    EXPECT_FALSE(m.key(EditKey::Delete).changed);  // nothing behind the cursor
    EXPECT_TRUE(m.setText("xyz").changed);
    // Setting the same text again is not a change, so a program that does so causes no second
    // notification.
    EXPECT_FALSE(m.setText("xyz").changed);
    EXPECT_TRUE(m.typeChar('\t').refused);  // control bytes belong to the control
    EXPECT_EQ(m.text(), "xyz");
}

TEST(EditModel, QueryChangedResetsTheFlag) {
    EditModel m(0, 10);
    EXPECT_FALSE(m.queryChanged());
    Play(m, "ab");
    EXPECT_TRUE(m.queryChanged());
    EXPECT_FALSE(m.queryChanged());
    // Moving the cursor and toggling insert mode twice leave the text alone and must not raise the
    // flag.
    Play(m, "<Home><End><Ins><Ins>");
    EXPECT_FALSE(m.queryChanged());
    Play(m, "<BS>");
    EXPECT_TRUE(m.queryChanged());
}

TEST(EditModel, KeysFromVirtualKeys) {
    struct Case {
        USHORT vk;
        // nullopt marks a key that the model does not handle, such as Tab or Enter.
        std::optional<EditKey> key;
    } cases[] = {
        {VK_LEFT, EditKey::Left},     {VK_RIGHT, EditKey::Right},         {VK_HOME, EditKey::Home},
        {VK_END, EditKey::End},       {VK_BACKSPACE, EditKey::Backspace}, {VK_DELETE, EditKey::Delete},
        {VK_INSERT, EditKey::Insert}, {VK_TAB, std::nullopt},             {VK_ENTER, std::nullopt},
        {VK_UP, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::pm::EditKeyFromVirtualKey(c.vk), c.key) << c.vk;
}

// ---- the text limit ---------------------------------------------------------------------------

TEST(EditModel, DefaultLimitIs32Characters) {
    // Wider than the limit, so it is the limit and not the width that stops the typing. The last 8
    // of the 40 characters are refused.
    EditModel m(0, 40);
    EXPECT_EQ(m.textLimit(), 32u);
    std::string typed(40, 'x');
    EditResult r = Play(m, typed);
    EXPECT_EQ(m.text(), std::string(32, 'x'));
    EXPECT_TRUE(r.overflow);
}

TEST(EditModel, TypingAtTheLimit) {
    struct Case {
        const char* name;
        const char* script;
        const char* text;
        // Taken over the whole script: in "abcd<BS>d" the first d overflows and the second one
        // fits, yet the flag stays set.
        bool overflow;
    } cases[] = {
        {"exact fit", "abc", "abc", false},
        {"one too many", "abcd", "abc", true},
        {"empty", "", "", false},
        {"refused in the middle", "abc<Home>X", "abc", true},
        {"overwrite needs no room", "abc<Home><Ins>X", "Xbc", false},
        {"room after backspace", "abcd<BS>d", "abd", true},
    };
    for (const auto& c : cases) {
        EditModel m(0, 10);
        m.setTextLimit(3);
        EditResult r = Play(m, c.script);
        EXPECT_EQ(m.text(), c.text) << c.name;
        EXPECT_EQ(r.overflow, c.overflow) << c.name;
    }
}

TEST(EditModel, ALowerLimitCutsTheText) {
    EditModel m(0, 4);
    Play(m, "abcdefgh");
    // The cursor was at 8 and the view began at 5. Both have to come back with the cut: the cursor
    // to 3, the view to 0, where "abc" and the cursor cell fill the width.
    EditResult r = m.setTextLimit(3);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(m.text(), "abc");
    EXPECT_EQ(m.cursor(), 3u);
    EXPECT_EQ(m.view().cells, "abc ");
    EXPECT_FALSE(m.setTextLimit(10).changed);
    // Raising the limit does not bring back the characters that were cut.
    EXPECT_EQ(m.text(), "abc");
}

TEST(EditModel, SetTextAndPasteAreCutAtTheLimit) {
    EditModel m(0, 10);
    m.setTextLimit(4);
    EditResult r = m.setText("abcdef");
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(m.text(), "abcd");
    EXPECT_EQ(m.cursor(), 0u);

    m.setSelection(1, 3);  // "bc"
    // The selection goes first, which leaves "ad" and room for 4 - 2 = 2 characters. "XY" is
    // inserted and the cursor ends up behind it at 3.
    r = m.insertText("XYZW");
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(m.text(), "aXYd");
    EXPECT_EQ(m.cursor(), 3u);

    m.setSelection(0, 4);
    r = m.insertText("12");
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ(m.text(), "12");
}

TEST(EditModel, TypingReplacesAFullSelectionAtTheLimit) {
    EditModel m(0, 10);
    m.setTextLimit(3);
    Play(m, "abc");
    m.selectAll();
    // Checking the limit before removing the selection would refuse this key, since the field
    // already holds 3 of 3 characters.
    EditResult r = m.typeChar('X');
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ(m.text(), "X");
}

// ---- selection --------------------------------------------------------------------------------

TEST(EditModel, Selection) {
    struct Case {
        const char* name;
        // The order of the two does not matter, values behind the text are clamped (3 to 99
        // becomes 3 to 5), and the cursor lands at the larger one. That is why <Left> after 1 to 3
        // goes to 2, and the X typed there leaves the cursor at 3.
        std::size_t min, max;
        const char* script;
        const char* text;
        std::size_t cursor;
    } cases[] = {
        {"typing replaces it", 1, 3, "X", "aXde", 2},
        {"given backwards", 3, 1, "X", "aXde", 2},
        {"clamped to the text", 3, 99, "X", "abcX", 4},
        {"backspace deletes it", 1, 3, "<BS>", "ade", 1},
        {"delete deletes it", 1, 3, "<Del>", "ade", 1},
        {"a move lets it go", 1, 3, "<Left>X", "abXcde", 3},
        {"empty: plain cursor", 2, 2, "X", "abXcde", 3},
    };
    for (const auto& c : cases) {
        EditModel m(0, 10);
        m.setText("abcde");
        m.setSelection(c.min, c.max);
        Play(m, c.script);
        EXPECT_EQ(m.text(), c.text) << c.name;
        EXPECT_EQ(m.cursor(), c.cursor) << c.name;
        EXPECT_TRUE(m.selection().empty()) << c.name;
    }
}

TEST(EditModel, SelectionIsQueriedCopiedAndShown) {
    EditModel m(0, 4);
    m.setText("abcdef");
    m.setSelection(1, 3);
    EXPECT_EQ(m.selection().min, 1u);
    EXPECT_EQ(m.selection().max, 3u);
    EXPECT_EQ(m.selectedText(), "bc");
    kv::pm::EditView v = m.view();
    EXPECT_EQ(v.cells, "abcd");
    EXPECT_EQ(v.selectionBegin, 1);
    EXPECT_EQ(v.selectionEnd, 3);

    // The view now begins at 3. The selection's columns are relative to it and clipped: 1 - 3
    // becomes 0 and 6 - 3 gives 3, with the end exclusive.
    m.setSelection(1, 6);  // the cursor at the end scrolls: "def" and the cursor cell
    v = m.view();
    EXPECT_EQ(v.cells, "def ");
    EXPECT_EQ(v.selectionBegin, 0);
    EXPECT_EQ(v.selectionEnd, 3);

    EXPECT_TRUE(m.clearSelection().changed);
    EXPECT_EQ(m.text(), "a");
}

TEST(EditModel, FirstCharScrollsWithoutTheCursor) {
    EditModel m(0, 4);
    m.setText("abcdefgh");
    EXPECT_TRUE(m.setFirstChar(5).scrolled);
    kv::pm::EditView v = m.view();
    EXPECT_EQ(v.cells, "fgh ");
    // -1 says that the cursor is out of sight; setFirstChar moves the view and leaves the cursor
    // at 0.
    EXPECT_EQ(v.cursorColumn, -1);
    EXPECT_EQ(m.cursor(), 0u);
    m.key(EditKey::Right);  // the next key brings the cursor back into sight
    v = m.view();
    EXPECT_EQ(v.cells, "bcde");
    EXPECT_EQ(v.cursorColumn, 0);
}

TEST(EditModel, NarrowerWidthKeepsTheCursorVisible) {
    EditModel m(0, 10);
    Play(m, "abcdefgh");
    // The view starts at 8 + 1 - 3 = 6 to keep the cursor cell inside.
    EXPECT_TRUE(m.setWidth(3).scrolled);
    kv::pm::EditView v = m.view();
    EXPECT_EQ(v.cells, "gh ");
    EXPECT_EQ(v.cursorColumn, 2);
}

// ---- read-only ----------------------------------------------------------------------------------

TEST(EditModel, ReadOnlyTakesNoEditsButMoves) {
    EditModel m(ES_READONLY, 10);
    EXPECT_TRUE(m.readOnly());
    EXPECT_FALSE(m.setText("abc").refused);  // the program still sets the text
    struct Case {
        const char* script;
        bool refused;
    } cases[] = {{"x", true}, {"<BS>", true}, {"<Del>", true}, {"<End>", false}, {"<Left>", false}};
    // The rows share one model. The refused keys leave the cursor at 0, <End> takes it to 3 and
    // <Left> to 2, the position checked below. <BS> at 0 has nothing to delete and still counts as
    // refused.
    for (const auto& c : cases) {
        EditResult r = Play(m, c.script);
        EXPECT_EQ(r.refused, c.refused) << c.script;
        EXPECT_FALSE(r.changed) << c.script;
    }
    EXPECT_EQ(m.text(), "abc");
    EXPECT_EQ(m.cursor(), 2u);
    m.selectAll();
    EXPECT_TRUE(m.insertText("zz").refused);
    EXPECT_TRUE(m.clearSelection().refused);
    EXPECT_EQ(m.text(), "abc");
    EXPECT_EQ(m.selectedText(), "abc");  // copying is allowed

    m.setReadOnly(false);
    Play(m, "<End>d");
    EXPECT_EQ(m.text(), "abcd");
}

// ---- unreadable ---------------------------------------------------------------------------------

TEST(EditModel, UnreadableShowsOnlyStars) {
    EditModel m(ES_UNREADABLE, 4);
    // The text contains a star of its own, which the display cannot tell from a masked character;
    // text() must still return it unchanged.
    const std::string_view typed = "geh*im!";
    for (char c : typed) {
        m.typeChar(c);
        kv::pm::EditView v = m.view();
        EXPECT_EQ(v.cells.find_first_not_of("* "), std::string::npos) << v.cells;
    }
    EXPECT_EQ(m.view().cells, "*** ");  // seven characters, scrolled to the last three
    EXPECT_EQ(m.text(), typed);         // the program still reads the real text
    m.selectAll();
    EXPECT_EQ(m.selectedText(), "");    // but no copy of it leaves for the clipboard
}

TEST(EditModel, UnreadableTextIsWipedFromFreedMemory) {
    {
        FreedMemoryWatch watch("Gehe");  // the watch itself finds a freed text
        // Forty characters are too long for the string's internal buffer, so the text lies in a
        // heap block of its own. Without this counter-check, a count of 0 at the end could also
        // mean that the watch finds nothing at all.
        auto* plain = new std::string(40, 'x');
        plain->replace(3, 4, "Gehe");
        KeepAlive(plain->data());
        delete plain;
        EXPECT_GT(watch.hits(), 0);
    }
    FreedMemoryWatch watch("Gehe");
    {
        // Declared inside the watch's scope, so the blocks freed by the destructor are searched as
        // well.
        EditModel m(ES_UNREADABLE, 4);
        Play(m, "Geheim42Geheim42Geheim42");  // grows the buffer several times
        KeepAlive(m.view().cells.data());
        m.setSelection(0, 8);
        m.clearSelection();        // cut
        // 16 characters are left after the cut above, so the limit drops the last four and the
        // text ends in "Gehe".
        m.setTextLimit(12);        // cut by the limit
        m.setText("Ge");           // replaced
        Play(m, "<End>heim");
        m.setSelection(0, 2);
        // With "Ge" replaced, "heim" remains and 12 - 4 = 8 of the x characters fit.
        m.insertText("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");  // grows again, cut at the limit
        m.setText("");
        Play(m, "Geheim");
    }  // destroyed
    EXPECT_EQ(watch.hits(), 0);
}

TEST(EditModel, ACutLeavesNothingInTheFieldsOwnBuffer) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers. The cuts leave "G" or,
        // where x is typed over the selection, "Gx".
        void (*cut)(EditModel&);
    } cases[] = {
        {"cleared selection", [](EditModel& m) { m.setSelection(1, 8), m.clearSelection(); }},
        {"backspace", [](EditModel& m) { Play(m, "<BS><BS><BS><BS><BS><BS><BS>"); }},
        {"delete", [](EditModel& m) { Play(m, "<Home><Right><Del><Del><Del><Del><Del><Del><Del>"); }},
        {"lower limit", [](EditModel& m) { m.setTextLimit(1); }},
        {"typed over a selection", [](EditModel& m) { m.setSelection(1, 8), m.typeChar('x'); }},
    };
    for (const auto& c : cases) {
        EditModel m(ES_UNREADABLE, 10);
        Play(m, "Geheim42");
        c.cut(m);
        ASSERT_FALSE(m.text().empty()) << c.name;
        // The G shows that the field was cut and not emptied, so the bytes examined below belong
        // to the buffer the text was typed into.
        ASSERT_EQ(m.text()[0], 'G') << c.name;
        // The block still holds the eight typed bytes' room: behind the text
        // only zeros are left where they were.
        const char* block = m.text().data();
        // malloc_usable_size needs the start of a heap block, so this relies on text() pointing at
        // the beginning of the model's own buffer and not at a copy. The size check keeps the read
        // below inside that block.
        ASSERT_GE(malloc_usable_size(const_cast<char*>(block)), 8u);
        // With "G" left, these are the 7 bytes from offset 1 on, where "eheim42" stood; with "Gx"
        // they are 6.
        std::string_view behind(block + m.text().size(), 8 - m.text().size());
        EXPECT_EQ(behind.find_first_not_of('\0'), std::string_view::npos) << c.name;
    }
}
