// The multi-line entry field's editing model: key sequences against text,
// cursor and the rows shown; import in blocks through the application's
// buffer (CR LF split between blocks), export, lengths in each format, line
// queries, the text limit, read-only and the changed flag.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pm/mlemodel.h"

using kv::pm::MleKey;
using kv::pm::MleModel;
using kv::pm::MleResult;
using kv::pm::MleView;

namespace {

// Plays a script of typed characters and keys in angle brackets. Returns the
// results of all steps taken together.
MleResult Play(MleModel& m, std::string_view script) {
    // Each name ends in '>', so no name is the start of another and the order of the table does
    // not matter. A '<' that starts none of them is typed as a plain character.
    static const struct {
        std::string_view name;
        MleKey key;
    } kKeys[] = {
        {"<Left>", MleKey::Left},     {"<Right>", MleKey::Right},       {"<Up>", MleKey::Up},
        {"<Down>", MleKey::Down},     {"<Home>", MleKey::Home},         {"<End>", MleKey::End},
        {"<PgUp>", MleKey::PageUp},   {"<PgDn>", MleKey::PageDown},     {"<CHome>", MleKey::CtrlHome},
        {"<CEnd>", MleKey::CtrlEnd},  {"<Enter>", MleKey::Enter},       {"<BS>", MleKey::Backspace},
        {"<Del>", MleKey::Delete},    {"<Ins>", MleKey::Insert},
    };
    MleResult all;
    // Flags are OR-ed, so one step that scrolls or overflows marks the whole script. The count of
    // the single results is not carried over.
    auto add = [&](const MleResult& r) {
        all.changed |= r.changed;
        all.overflow |= r.overflow;
        all.refused |= r.refused;
        all.hscrolled |= r.hscrolled;
        all.vscrolled |= r.vscrolled;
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

// The rows of the view joined with '|', trailing blanks of each row cut.
std::string Rows(const MleView& v) {
    std::string out;
    for (std::size_t i = 0; i < v.rows.size(); ++i) {
        if (i > 0) out += '|';
        std::string_view row = v.rows[i];
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
        // empty. A view of three rows showing only "abcd" therefore reads "abcd||".
        out.append(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    return out;
}

// Feeds bytes the way a program loads a file: through a buffer of
// blockSize bytes, each block imported behind the one before.
void ImportInBlocks(MleModel& m, std::string_view file, std::size_t blockSize) {
    // The model is given this buffer's address and reads each block from it, so the buffer has to
    // outlive the loop; later exports register a buffer of their own.
    std::vector<char> buffer(blockSize);
    ASSERT_TRUE(m.setImportExport(buffer.data(), static_cast<ULONG>(buffer.size())));
    // import moves ipt behind what it took in, and passing the same variable again is what makes
    // the next block a continuation of this one.
    IPT ipt = 0;
    for (std::size_t at = 0; at < file.size(); at += blockSize) {
        std::string_view block = file.substr(at, blockSize);
        std::copy(block.begin(), block.end(), buffer.begin());
        MleResult r = m.import(ipt, static_cast<ULONG>(block.size()));
        // The count is in bytes of the block, not characters kept, so it must equal the block size
        // even when a CR LF shrinks to one line end.
        ASSERT_EQ(r.count, block.size()) << "block at " << at;
    }
}

// Exports everything through a buffer of bufferSize bytes (two at least
// where a CR LF is to come out).
std::string ExportInBlocks(MleModel& m, std::size_t bufferSize) {
    std::vector<char> buffer(bufferSize);
    EXPECT_TRUE(m.setImportExport(buffer.data(), static_cast<ULONG>(buffer.size())));
    std::string out;
    IPT ipt = 0;
    // left counts characters, with a line end as one, and exportText lowers it by what it gave.
    // r.count counts bytes in the buffer, where the same line end may take two.
    ULONG left = static_cast<ULONG>(m.charCount());
    while (left > 0) {
        MleResult r = m.exportText(ipt, left);
        // Without this the loop would never end when the buffer is too small for the next line
        // end, because left would stay as it is.
        if (r.count == 0) break;
        out.append(buffer.data(), r.count);
    }
    return out;
}

}  // namespace

// ---- keys -------------------------------------------------------------------------------------

TEST(MleModel, KeySequences) {
    // rows lists the visible rows with empty ones kept, so a two-line text in height 3 ends in
    // '|'. cursorRow and cursorColumn are relative to the view: after "abcdefgh" in width 5 the
    // cursor is at character 8, the view starts at column 4 and the cursor shows in column 4. In
    // "down keeps the column" the wanted column 6 survives the two-character line between, so X
    // lands at 10 + 6 and the cursor ends at 17.
    struct Case {
        const char* name;
        std::size_t width, height;
        const char* initial;  // set with setText; the cursor starts at 0
        const char* script;
        const char* text;
        IPT cursor;
        const char* rows;
        int cursorRow, cursorColumn;
    } cases[] = {
        {"typing and enter", 10, 3, "", "ab<Enter>cd", "ab\ncd", 5, "ab|cd|", 1, 2},
        {"backspace at a line start joins", 10, 3, "ab\ncd", "<Down><BS>", "abcd", 2, "abcd||", 0, 2},
        {"delete at a line end joins", 10, 3, "ab\ncd", "<End><Del>", "abcd", 2, "abcd||", 0, 2},
        {"left at a line start goes up", 10, 3, "ab\ncd", "<Down><Left>X", "abX\ncd", 3, "abX|cd|", 0, 3},
        {"right at a line end goes down", 10, 3, "ab\ncd", "<End><Right>X", "ab\nXcd", 4, "ab|Xcd|", 1, 1},
        {"down keeps the column", 10, 3, "abcdef\nab\nabcdef", "<End><Down><Down>X", "abcdef\nab\nabcdefX", 17,
         "abcdef|ab|abcdefX", 2, 7},
        {"up on the first line stays", 10, 3, "abc\nd", "<Right><Up>X", "aXbc\nd", 2, "aXbc|d|", 0, 2},
        {"down on the last line stays", 10, 3, "abc\nd", "<Down><Down>X", "abc\nXd", 5, "abc|Xd|", 1, 1},
        {"home and end", 10, 3, "abc\ndef", "<Down><Right><Home>X<End>Y", "abc\nXdefY", 9, "abc|XdefY|", 1, 5},
        {"ctrl end and ctrl home", 10, 3, "abc\ndef", "<CEnd>X<CHome>Y", "Yabc\ndefX", 1, "Yabc|defX|", 0, 1},
        {"overwrite stops at the line end", 10, 3, "ab\ncd", "<Ins>XYZ", "XYZ\ncd", 3, "XYZ|cd|", 0, 3},
        {"insert toggled back", 10, 3, "ab", "<Ins><Ins>X", "Xab", 1, "Xab||", 0, 1},
        {"a tab is one blank cell", 10, 3, "", "a\tb", "a\tb", 3, "a b||", 0, 3},
        // a long line scrolls: four characters and the cursor cell in width 5
        {"scrolls right", 5, 2, "", "abcdefgh", "abcdefgh", 8, "efgh|", 0, 4},
        {"home scrolls back", 5, 2, "", "abcdefgh<Home>", "abcdefgh", 0, "abcde|", 0, 0},
        {"a short line pulls the view back", 5, 2, "abcdefgh\nab", "<End><Down>", "abcdefgh\nab", 11,
         "abcde|ab", 1, 2},
        {"scrolls down", 5, 3, "", "1<Enter>2<Enter>3<Enter>4<Enter>5", "1\n2\n3\n4\n5", 9, "3|4|5", 2, 1},
        {"ctrl home scrolls up", 5, 3, "", "1<Enter>2<Enter>3<Enter>4<CHome>", "1\n2\n3\n4", 0, "1|2|3", 0, 0},
        {"deleting lines pulls the view back", 5, 3, "1\n2\n3\n4\n5", "<CEnd><BS><BS><BS><BS>", "1\n2\n3", 5,
         "1|2|3", 2, 1},
    };
    for (const auto& c : cases) {
        MleModel m(0, c.width, c.height);
        m.setText(c.initial);
        Play(m, c.script);
        EXPECT_EQ(m.text(), c.text) << c.name;
        EXPECT_EQ(m.cursor(), c.cursor) << c.name;
        MleView v = m.view();
        EXPECT_EQ(Rows(v), c.rows) << c.name;
        EXPECT_EQ(v.cursorRow, c.cursorRow) << c.name;
        EXPECT_EQ(v.cursorColumn, c.cursorColumn) << c.name;
        // Checked on the raw rows, because Rows cuts the blanks that pad each one to the full
        // width.
        for (const auto& row : v.rows) EXPECT_EQ(row.size(), c.width) << c.name;
    }
}

TEST(MleModel, PagesMoveCursorAndView) {
    MleModel m(0, 5, 3);
    m.setText("0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    struct Step {
        const char* keys;
        LONG cursorLine;
        LONG firstLine;
        bool vscrolled;
    } steps[] = {
        {"<PgDn>", 3, 3, true},
        {"<PgDn>", 6, 6, true},
        {"<PgDn>", 9, 7, true},   // the view stops with the last line at the bottom
        {"<PgDn>", 9, 7, false},
        {"<PgUp>", 6, 4, true},
        {"<PgUp>", 3, 1, true},
        {"<PgUp>", 0, 0, true},
        {"<PgUp>", 0, 0, false},
    };
    for (const auto& s : steps) {
        MleResult r = Play(m, s.keys);
        EXPECT_EQ(m.lineFromChar(-1), s.cursorLine) << s.keys << " to line " << s.cursorLine;
        EXPECT_EQ(m.firstLine(), s.firstLine) << s.keys << " to line " << s.cursorLine;
        EXPECT_EQ(r.vscrolled, s.vscrolled) << s.keys << " to line " << s.cursorLine;
    }
}

TEST(MleModel, ResultsForTheNotifications) {
    // In width 3 the cursor behind "ab" still fits in column 2. The 'c' moves it to column 3,
    // which forces the first horizontal scroll.
    MleModel m(0, 3, 2);
    MleResult r = Play(m, "ab");
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.hscrolled);
    r = m.typeChar('c');
    EXPECT_TRUE(r.hscrolled);
    EXPECT_FALSE(r.vscrolled);
    r = Play(m, "<Enter>");
    EXPECT_TRUE(r.hscrolled);  // back to column 0
    EXPECT_FALSE(r.vscrolled);
    // Height 2 holds the first two lines; this Enter starts a third and pushes the first line out
    // of view.
    r = Play(m, "<Enter>");
    EXPECT_TRUE(r.vscrolled);
    // This moves from the third line to the end of the second, which is still visible, so nothing
    // scrolls.
    r = Play(m, "<Left>");
    EXPECT_FALSE(r.changed);
    EXPECT_FALSE(r.vscrolled);
    r = Play(m, "<CHome>");
    EXPECT_TRUE(r.vscrolled);
    EXPECT_FALSE(m.key(MleKey::Backspace).changed);  // nothing in front of the cursor
}

// Ctrl turns Home and End into different keys. Virtual keys that the model has no use for, such as
// Tab and Esc, give no key at all.
TEST(MleModel, KeysFromVirtualKeys) {
    struct Case {
        USHORT vk;
        bool ctrl;
        std::optional<MleKey> key;
    } cases[] = {
        {VK_HOME, false, MleKey::Home},     {VK_HOME, true, MleKey::CtrlHome}, {VK_END, false, MleKey::End},
        {VK_END, true, MleKey::CtrlEnd},    {VK_NEWLINE, false, MleKey::Enter}, {VK_ENTER, false, MleKey::Enter},
        {VK_PAGEUP, false, MleKey::PageUp}, {VK_PAGEDOWN, false, MleKey::PageDown},
        {VK_UP, false, MleKey::Up},         {VK_DOWN, false, MleKey::Down},   {VK_TAB, false, std::nullopt},
        {VK_ESC, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::pm::MleKeyFromVirtualKey(c.vk, c.ctrl), c.key) << c.vk;
}

// ---- import and export ------------------------------------------------------------------------

TEST(MleModel, FileInBlocksComesBackExactly) {
    // A README of CR LF lines, with one CR LF split at the first block end.
    std::string file;
    for (int line = 0; file.size() < 4094; ++line) file += "Zeile " + std::to_string(line) + " des Textes\r\n";
    // The loop stops at 4094 bytes or a little more, so this either pads or cuts to 4095. The CR
    // added next is then the last byte of the first 4096-byte block and its LF the first byte of
    // the second.
    file.resize(4095, 'x');
    file += "\r\n";  // CR at offset 4095, LF at 4096
    ASSERT_EQ(file[4095], '\r');
    for (int line = 0; line < 300; ++line) file += "Fortsetzung " + std::to_string(line) + "\r\n";
    file += "ohne Zeilenende";

    // Read-only blocks typing, not loading: the import below must work in full.
    MleModel m(MLS_READONLY, 80, 24);
    ImportInBlocks(m, file, 4096);
    EXPECT_EQ(m.text().find('\r'), std::string_view::npos);  // every CR LF became one line end
    EXPECT_EQ(m.lineCount(), static_cast<LONG>(std::count(file.begin(), file.end(), '\n') + 1));
    // In the default format textLength counts a line end as two bytes, which brings it back to the
    // file's size although the text inside is shorter.
    EXPECT_EQ(m.textLength(), file.size());
    EXPECT_EQ(m.formattedText(), file);
    EXPECT_EQ(ExportInBlocks(m, 4096), file);
    EXPECT_EQ(ExportInBlocks(m, 3), file);  // small buffers never split a line end
    EXPECT_EQ(m.cursor(), 0);               // the view stays at the top
    EXPECT_EQ(m.firstLine(), 0);
}

TEST(MleModel, LineEndSplitAtEveryPoint) {
    struct Case {
        ULONG format;
        const char* file;
        const char* text;      // inside: LF line ends
        const char* exported;  // what an export of all gives
    } cases[] = {
        {MLFIE_CFTEXT, "ab\r\ncd\r\n", "ab\ncd\n", "ab\r\ncd\r\n"},
        {MLFIE_CFTEXT, "a\rb\r\r\nc\r", "a\rb\r\nc\r", "a\rb\r\r\nc\r"},  // lone CRs are characters
        {MLFIE_CFTEXT, "a\nb", "a\nb", "a\r\nb"},                        // a lone LF ends a line too
        {MLFIE_NOTRANS, "a\r\nb\rc\n", "a\r\nb\rc\n", "a\r\nb\rc\n"},
        {MLFIE_WINFMT, "ab\r\r\ncd\r\nef", "abcd\nef", "abcd\r\nef"},  // a soft break is dropped
        {MLFIE_WINFMT, "a\r\rb\r\n", "a\r\rb\n", "a\r\rb\r\n"},
    };
    for (const auto& c : cases) {
        std::string_view file = c.file;
        // Both split points run over the whole file, equal ones included, so parts may be empty.
        // For "ab\r", "" and "\ncd\r\n" the CR has to stay pending across the empty import to join
        // its LF.
        for (std::size_t split = 0; split <= file.size(); ++split) {
            for (std::size_t split2 = split; split2 <= file.size(); ++split2) {
                MleModel m(0, 10, 3);
                m.setFormat(c.format);
                IPT ipt = 0;
                for (auto part : {file.substr(0, split), file.substr(split, split2 - split), file.substr(split2)})
                    EXPECT_EQ(m.importBytes(ipt, part).count, part.size());
                std::string where = "format " + std::to_string(c.format) + " file '" + std::string(file) +
                                    "' split at " + std::to_string(split) + "," + std::to_string(split2);
                EXPECT_EQ(m.text(), c.text) << where;
                // The import point counts characters kept, not bytes fed: the 8 bytes of
                // "ab\r\ncd\r\n" leave it at 6. The next block would otherwise go in at the wrong
                // place.
                EXPECT_EQ(ipt, static_cast<IPT>(m.charCount())) << where;
                EXPECT_EQ(m.formattedText(), c.exported) << where;
            }
        }
    }
}

TEST(MleModel, RandomFilesInRandomBlocks) {
    // Files of CR LF lines with lone CRs: exact in MLFIE_CFTEXT. Any bytes:
    // exact in MLFIE_NOTRANS.
    std::mt19937 random(850);
    // There is no lone LF among the tokens, because it would come out as CR LF and the file would
    // not match.
    const std::string_view tokens[] = {"a", "b", "\r\n", "\r", "\xE1"};
    for (int round = 0; round < 200; ++round) {
        std::string crlfFile, anyFile;
        // A length of 0 is possible and covers an empty file, for which neither helper moves any
        // data.
        int length = static_cast<int>(random() % 300);
        for (int i = 0; i < length; ++i) {
            crlfFile += tokens[random() % 5];
            anyFile += static_cast<char>(random() % 256);
        }
        // Blocks of 1 to 9 bytes split many CR LF pairs.
        std::size_t block = 1 + random() % 9;
        MleModel cf(0, 20, 5), raw(0, 20, 5);
        raw.setFormat(MLFIE_NOTRANS);
        ImportInBlocks(cf, crlfFile, block);
        ImportInBlocks(raw, anyFile, block);
        // This buffer needs at least two bytes to hold a CR LF; the untranslated export in the
        // next line has no pairs to keep whole and may use one.
        EXPECT_EQ(ExportInBlocks(cf, 2 + random() % 8), crlfFile) << "round " << round;
        EXPECT_EQ(ExportInBlocks(raw, 1 + random() % 9), anyFile) << "round " << round;
        EXPECT_EQ(cf.textLength(), crlfFile.size()) << "round " << round;
    }
}

TEST(MleModel, ACarriedCRJoinsOnlyTheImportBehindIt) {
    {
        MleModel m(0, 10, 3);
        IPT ipt = 0;
        m.importBytes(ipt, "ab\r");
        IPT front = 0;
        // The point 0 is not where the earlier import stopped, so the LF becomes a line end of its
        // own and the CR at the end of the text is left alone.
        m.importBytes(front, "\nx");  // elsewhere: the CR stays a character
        EXPECT_EQ(m.text(), "\nxab\r");
    }
    {
        MleModel m(0, 10, 3);
        IPT ipt = 0;
        m.importBytes(ipt, "ab\r");
        ASSERT_EQ(ipt, 3);
        Play(m, "<CEnd>Z");            // an edit came between, behind the carried CR
        m.importBytes(ipt, "\ny");    // same point, but no longer the block's continuation
        // The text now holds a lone CR followed by a line end, which the export writes as CR and
        // then CR LF.
        EXPECT_EQ(m.text(), "ab\r\nyZ");
        EXPECT_EQ(m.formattedText(), "ab\r\r\nyZ");
    }
}

TEST(MleModel, ImportPoints) {
    MleModel m(0, 10, 3);
    m.setText("abcd");
    m.setSelection(2, 2);
    // On input -1 stands for the cursor; on return it is replaced by the real point behind the new
    // text, here 2 + 2 = 4.
    IPT ipt = -1;  // at the cursor
    MleResult r = m.importBytes(ipt, "XY");
    EXPECT_EQ(r.count, 2u);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(m.text(), "abXYcd");
    EXPECT_EQ(ipt, 4);
    EXPECT_EQ(m.cursor(), 2);  // the cursor stays in front of what came in

    // The text has 6 characters, so 7 is past its end. A refused import takes nothing and leaves
    // the caller's point as it was; -2 is refused too, as only -1 has a meaning of its own.
    IPT outside = 7;
    EXPECT_EQ(m.importBytes(outside, "z").count, 0u);
    EXPECT_EQ(outside, 7);
    IPT negative = -2;
    EXPECT_EQ(m.importBytes(negative, "z").count, 0u);
    EXPECT_EQ(m.text(), "abXYcd");
}

TEST(MleModel, ImportNeedsABuffer) {
    MleModel m(0, 10, 3);
    IPT ipt = 0;
    // No buffer has been set yet, so there is nothing to read from and the count is 0.
    EXPECT_EQ(m.import(ipt, 10).count, 0u);
    EXPECT_FALSE(m.setImportExport(nullptr, 10));
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(m.setImportExport(buffer, 0));
    ASSERT_TRUE(m.setImportExport(buffer, sizeof buffer));
    EXPECT_EQ(m.import(ipt, 99).count, 4u);  // never more than the buffer holds
    EXPECT_EQ(m.text(), "abcd");
    ULONG count = 99;
    ipt = 0;
    // Overwriting the buffer proves that the "abcd" checked below was written by the export and is
    // not left over from the import.
    std::fill(std::begin(buffer), std::end(buffer), '\xCC');
    EXPECT_EQ(m.exportText(ipt, count).count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(ipt, 4);
    EXPECT_EQ(count, 95u);  // characters asked for and not given
}

TEST(MleModel, ExportFillsOnlyWholeLineEnds) {
    MleModel m(0, 10, 3);
    m.setText("ab\ncd");
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '\xCC');
    // The model is told of 3 of the 8 bytes; the filler behind them shows that it never writes
    // further.
    ASSERT_TRUE(m.setImportExport(buffer, 3));
    IPT ipt = 0;
    ULONG count = 5;
    EXPECT_EQ(m.exportText(ipt, count).count, 2u);  // "ab"; CR LF would not fit
    EXPECT_EQ(std::string(buffer, 4), "ab\xCC\xCC");
    EXPECT_EQ(ipt, 2);
    EXPECT_EQ(count, 3u);
    // CR, LF and 'c' fill all 3 bytes but are only 2 characters, so count falls from 3 to 1.
    EXPECT_EQ(m.exportText(ipt, count).count, 3u);
    EXPECT_EQ(std::string(buffer, 4), "\r\nc\xCC");
    EXPECT_EQ(m.exportText(ipt, count).count, 1u);
    EXPECT_EQ(count, 0u);
    // With count at 0 a further call gives nothing.
    EXPECT_EQ(m.exportText(ipt, count).count, 0u);
}

// ---- lengths and lines ------------------------------------------------------------------------

TEST(MleModel, LengthsInEachFormat) {
    // The text "ab\ncd" is 5 characters in every format; only the length changes, by one byte for
    // the line end where it is written as CR LF. A range reaching past the end is cut, so 4 with
    // 99 gives just the 'd', and a start behind the end gives 0.
    struct Case {
        ULONG format;
        ULONG length;
        ULONG middle;  // "b\nc"
    } cases[] = {{MLFIE_CFTEXT, 6, 4}, {MLFIE_WINFMT, 6, 4}, {MLFIE_NOTRANS, 5, 3}};
    for (const auto& c : cases) {
        MleModel m(0, 10, 3);
        m.setText("ab\ncd");
        m.setFormat(c.format);
        EXPECT_EQ(m.charCount(), 5u);
        EXPECT_EQ(m.textLength(), c.length) << c.format;
        EXPECT_EQ(m.formatTextLength(1, 3), c.middle) << c.format;
        EXPECT_EQ(m.formatTextLength(4, 99), 1u) << c.format;
        EXPECT_EQ(m.formatTextLength(6, 1), 0u) << c.format;
    }
}

TEST(MleModel, FormatIsSetAndReturnsThePrevious) {
    MleModel m(0, 10, 3);
    EXPECT_EQ(m.format(), static_cast<ULONG>(MLFIE_CFTEXT));
    EXPECT_EQ(m.setFormat(MLFIE_NOTRANS), static_cast<ULONG>(MLFIE_CFTEXT));
    EXPECT_EQ(m.setFormat(MLFIE_WINFMT), static_cast<ULONG>(MLFIE_NOTRANS));
}

TEST(MleModel, LineQueries) {
    MleModel m(0, 10, 3);
    m.setText("ab\n\ncde\n");  // lines "ab", "", "cde", ""
    EXPECT_EQ(m.lineCount(), 4);
    struct LineCase {
        LONG line;
        IPT start;
    } lines[] = {{0, 0}, {1, 3}, {2, 4}, {3, 8}, {4, -1}, {-2, -1}};
    for (const auto& c : lines) EXPECT_EQ(m.charFromLine(c.line), c.start) << c.line;
    struct CharCase {
        IPT ipt;
        LONG line;
        LONG length;
    } chars[] = {{0, 0, 2}, {2, 0, 2}, {3, 1, 0}, {4, 2, 3}, {7, 2, 3}, {8, 3, 0}, {9, -1, -1}, {-2, -1, -1}};
    for (const auto& c : chars) {
        EXPECT_EQ(m.lineFromChar(c.ipt), c.line) << c.ipt;
        EXPECT_EQ(m.lineLength(c.ipt), c.length) << c.ipt;
    }
    // With the cursor at 5, inside "cde", the argument -1 asks about the cursor's line.
    m.setSelection(5, 5);
    EXPECT_EQ(m.lineFromChar(-1), 2);
    EXPECT_EQ(m.charFromLine(-1), 4);
    EXPECT_EQ(m.lineLength(-1), 3);

    MleModel empty(0, 10, 3);
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_EQ(empty.charFromLine(0), 0);
}

// ---- editing by the program -------------------------------------------------------------------

TEST(MleModel, SetTextTakesBothLineEnds) {
    MleModel m(0, 10, 3);
    MleResult r = m.setText("a\r\nb\nc\r");
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(m.text(), "a\nb\nc\r");
    EXPECT_EQ(m.lineCount(), 3);
    // These bytes differ from the first call's but give the same text inside, so nothing counts as
    // changed.
    EXPECT_FALSE(m.setText("a\nb\nc\r").changed);
}

TEST(MleModel, InsertReplacesTheSelection) {
    MleModel m(MLS_READONLY, 10, 3);  // the program still edits a read-only field
    m.setText("abcdef");
    // The ends are given in reverse; the insert must still replace characters 1 to 3, "bcd".
    m.setSelection(4, 1);
    MleResult r = m.insert("X\r\nY");
    EXPECT_TRUE(r.changed);
    // The count is in bytes given, CR included, while the cursor moves by the 3 characters kept,
    // from 1 to 4. The anchor follows it, so no selection is left.
    EXPECT_EQ(r.count, 4u);
    EXPECT_EQ(m.text(), "aX\nYef");
    EXPECT_EQ(m.cursor(), 4);
    EXPECT_EQ(m.selection().anchor, 4);
}

TEST(MleModel, DeleteRange) {
    // Deleting 2 characters from 1 takes the 'b' and the line end and joins the lines. Counts are
    // cut at the end of the text. Unlike import, -1 does not mean the cursor here: with the cursor
    // at 0 it would otherwise delete the 'a'.
    struct Case {
        IPT begin;
        ULONG count;
        ULONG deleted;
        const char* text;
    } cases[] = {{1, 2, 2, "acd"}, {2, 99, 3, "ab"}, {5, 1, 0, "ab\ncd"}, {6, 1, 0, "ab\ncd"}, {-1, 1, 0, "ab\ncd"}};
    for (const auto& c : cases) {
        MleModel m(0, 10, 3);
        m.setText("ab\ncd");
        MleResult r = m.deleteRange(c.begin, c.count);
        EXPECT_EQ(r.count, c.deleted) << c.begin;
        EXPECT_EQ(r.changed, c.deleted > 0) << c.begin;
        EXPECT_EQ(m.text(), c.text) << c.begin;
    }
}

TEST(MleModel, SelectionTextInTheFormat) {
    MleModel m(0, 10, 3);
    m.setText("ab\ncd");
    m.setSelection(4, 1);
    EXPECT_EQ(m.selection().min(), 1);
    EXPECT_EQ(m.selection().max(), 4);
    EXPECT_EQ(m.selectedText(), "b\r\nc");
    m.setFormat(MLFIE_NOTRANS);
    EXPECT_EQ(m.selectedText(), "b\nc");
    EXPECT_EQ(m.formattedText(), "ab\ncd");
    EXPECT_EQ(m.formattedText(MLFIE_CFTEXT), "ab\r\ncd");
    MleView v = m.view();
    // Each pair is the selected columns of one row, the second one exclusive; a row without
    // selection has (0, 0).
    EXPECT_EQ(v.selected[0], std::make_pair(1, 2));
    EXPECT_EQ(v.selected[1], std::make_pair(0, 1));
    EXPECT_EQ(v.selected[2], std::make_pair(0, 0));
    // With a selection Backspace removes just that, not the character in front as well.
    Play(m, "<BS>");
    EXPECT_EQ(m.text(), "ad");
}

TEST(MleModel, FirstCharScrollsWithoutTheCursor) {
    MleModel m(0, 4, 2);
    m.setText("abc\ndefgh\nij");
    MleResult r = m.setFirstChar(6);  // line 1, column 2
    EXPECT_TRUE(r.vscrolled);
    EXPECT_TRUE(r.hscrolled);
    EXPECT_EQ(m.firstChar(), 6);
    MleView v = m.view();
    // Row 0 is "defgh" from column 2. Row 1 is empty because "ij" ends before that column.
    EXPECT_EQ(Rows(v), "fgh|");
    // A cursor outside the view is reported as row -1 and is not pulled along.
    EXPECT_EQ(v.cursorRow, -1);
    EXPECT_EQ(m.cursor(), 0);
}

// ---- limits, read-only, changed ---------------------------------------------------------------

TEST(MleModel, TextLimit) {
    MleModel m(0, 10, 3);
    EXPECT_EQ(m.textLimit(), -1);
    m.setText("abcd");
    EXPECT_FALSE(m.setTextLimit(3));  // shorter than the text: refused
    EXPECT_EQ(m.textLimit(), -1);
    EXPECT_TRUE(m.setTextLimit(5));
    // The cases run one after the other on the same model, so text, cursor and overwrite mode
    // carry over. The last one is still in overwrite mode, and with 5 characters at limit 5 the
    // insertion at the end overflows.
    struct Case {
        const char* script;
        const char* text;
        bool overflow;
    } cases[] = {
        {"<CEnd>x", "abcdx", false},
        {"y", "abcdx", true},
        {"<Enter>", "abcdx", true},  // a line end is a character too
        {"<BS><Enter>", "abcd\n", false},
        {"<CHome><Ins>Z", "Zbcd\n", false},  // overwriting needs no room
        {"<CEnd>Z", "Zbcd\n", true},          // but at the end it inserts
    };
    for (const auto& c : cases) {
        MleResult r = Play(m, c.script);
        EXPECT_EQ(m.text(), c.text) << c.script;
        EXPECT_EQ(r.overflow, c.overflow) << c.script;
    }
}

TEST(MleModel, ImportIsCutAtTheLimit) {
    MleModel m(0, 10, 3);
    m.setTextLimit(3);
    IPT ipt = 0;
    MleResult r = m.importBytes(ipt, "a\r\nb\r\nc");
    EXPECT_TRUE(r.overflow);
    // The limit counts a line end as one character, so "a", the line end and "b" fill it, while
    // the count reports the 4 bytes used to get there.
    EXPECT_EQ(r.count, 4u);  // "a", CR LF, "b"
    EXPECT_EQ(m.text(), "a\nb");
    EXPECT_EQ(ipt, 3);
    r = m.insert("zz");
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.count, 0u);
    r = m.setText("123456");
    // setText replaces the old text, so the limit applies to the new one alone and its first 3
    // characters fit.
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(m.text(), "123");
}

TEST(MleModel, ReadOnlyTakesNoKeyEditsButMoves) {
    MleModel m(MLS_READONLY, 10, 3);
    m.setText("ab\ncd");
    struct Case {
        const char* script;
        bool refused;
    } cases[] = {{"x", true},         {"<Enter>", true},    {"<BS>", true}, {"<Del>", true},
                 {"<Down>", false},   {"<End>", false},     {"<CHome>", false}};
    for (const auto& c : cases) {
        MleResult r = Play(m, c.script);
        EXPECT_EQ(r.refused, c.refused) << c.script;
        EXPECT_FALSE(r.changed) << c.script;
    }
    EXPECT_EQ(m.text(), "ab\ncd");
    // The last case left the cursor at 0, so this ends behind "cd" at 3 + 2 = 5, where the "!"
    // goes in later.
    Play(m, "<Down><End>");
    EXPECT_EQ(m.cursor(), 5);
    m.setReadOnly(false);
    Play(m, "!");
    EXPECT_EQ(m.text(), "ab\ncd!");
}

TEST(MleModel, ChangedFlag) {
    MleModel m(0, 10, 3);
    EXPECT_FALSE(m.changed());
    IPT ipt = 0;
    m.importBytes(ipt, "abc");
    EXPECT_TRUE(m.changed());
    // setChanged returns the flag's former value, not the one just set.
    EXPECT_TRUE(m.setChanged(false));
    EXPECT_FALSE(m.changed());
    // Moving and toggling the insert mode must not set the flag. The Up on the only line leaves
    // the cursor at 2, so the Backspace below has a character to delete.
    Play(m, "<CEnd><Left><Up><Ins><Ins>");
    EXPECT_FALSE(m.changed());
    Play(m, "<BS>");
    EXPECT_TRUE(m.changed());
    EXPECT_TRUE(m.setChanged(false));
    EXPECT_FALSE(m.setChanged(true));
    EXPECT_TRUE(m.changed());
}

TEST(MleModel, ControlBytesAreNotTyped) {
    MleModel m(0, 10, 3);
    // Line ends are entered through the Enter key; a CR given as a character is refused. Tab is
    // the control byte that is let through.
    EXPECT_TRUE(m.typeChar('\r').refused);
    EXPECT_TRUE(m.typeChar('\x1B').refused);
    EXPECT_FALSE(m.typeChar('\t').refused);
    EXPECT_EQ(m.text(), "\t");
}
