// The trace channel against a viewer's queue: the lines as the viewer gets
// them, from this process and from another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Printf.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"
#include "printf_viewer.h"

namespace {

using printftest::Line;
using printftest::Viewer;

// Each test gets a fresh fixture, and m is built before the test body runs. A Viewer declared in a
// body therefore opens its queue after the machine exists and closes it before the machine goes.
class PrintfTest : public ::testing::Test {
protected:
    kvtest::TempMachine m;
};

TEST_F(PrintfTest, WithoutAViewerNothingIsSent) {
    // The return value is the number of characters taken, and it is 0 while no one owns the queue.
    EXPECT_EQ(pmprintf("Korvid| %s\n", "wpOpen"), 0);
    Viewer v;
    EXPECT_TRUE(v.Take().empty()) << "a line kept from before the viewer came";
}

TEST_F(PrintfTest, LinesAsTheViewerGetsThem) {
    Viewer v;
    struct Case {
        const char* what;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    } cases[] = {
        {"a tab fills to the next fifth column", {"ab\tc\n"}, {"ab   c"}},
        {"a carriage return writes over", {"abc\rX\n"}, {"Xbc"}},
        {"a backspace goes back, not below column 0", {"\b\bab\bX\n"}, {"aX"}},
        {"text without a line feed waits for the next", {"Korvid| ", "wpOpen\n"}, {"Korvid| wpOpen"}},
        {"a form feed ends a line, a vertical tab is nothing", {"a\vb\fc\n"}, {"ab", "c"}},
        {"an empty line", {"\n"}, {""}},
    };
    // One viewer serves all cases. This works because every case ends with a line feed and Take
    // empties the queue, so nothing carries over. In the tab case, c lands in column 5, after
    // three blanks.
    for (const Case& c : cases) {
        for (const std::string& call : c.calls) pmprintf("%s", call.c_str());
        std::vector<Line> got = v.Take();
        ASSERT_EQ(got.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.lines[i]) << c.what;
            EXPECT_EQ(got[i].cbData, static_cast<LONG>(c.lines[i].size() + 1)) << c.what;
        }
    }
}

TEST_F(PrintfTest, ABellNegatesTheLength) {
    Viewer v;
    // The count of 10 includes the bell and the line feed. Neither is part of the text, so 8
    // characters arrive and the length field is -(8 + 1).
    EXPECT_EQ(pmprintf("Achtung\a!\n"), 10);
    std::vector<Line> got = v.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "Achtung!");
    EXPECT_EQ(got[0].cbData, -9);
}

TEST_F(PrintfTest, LongTextsAreCutAndFullLinesGoAtOnce) {
    Viewer v;
    std::string text(120, 'x');
    EXPECT_EQ(pmprintf("%s", text.c_str()), 120);
    std::vector<Line> got = v.Take();
    ASSERT_EQ(got.size(), 1u) << "a full line goes without a line feed";
    // 120 characters less the 19 still waiting make a full line of 101.
    EXPECT_EQ(got[0].text, std::string(PRINTF_LINECHARS, 'x'));
    pmprintf("\n");
    got = v.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, std::string(19, 'x'));

    // The return value shows the cut length, not the 300 given. The line feed before it emptied
    // the line buffer, so the sum below counts only these characters.
    EXPECT_EQ(pmprintf("%s", std::string(300, 'y').c_str()), PRINTF_MAXTEXT);
    pmprintf("\n");
    std::size_t total = 0;
    for (const Line& l : v.Take()) total += l.text.size();
    EXPECT_EQ(total, static_cast<std::size_t>(PRINTF_MAXTEXT));
}

TEST_F(PrintfTest, LinesOfAnotherProcessArriveWithItsProcessId) {
    Viewer v;
    kvtest::Result r = kvtest::Run("printf_sender", {"thCreate| Start\n", "ohne Zeilenende"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sender's counts: 15 characters plus the line feed, then 15 without one.
    EXPECT_EQ(r.out, "16\n15\n");
    std::vector<Line> got = v.Take();
    ASSERT_EQ(got.size(), 1u) << "text without a line feed stays with the sender";
    EXPECT_EQ(got[0].text, "thCreate| Start");
    // Zero is what Line holds by default, so this shows that a sender's id came with the line.
    EXPECT_NE(got[0].pid, 0u);
    PTIB ptib = nullptr;
    PPIB ppib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&ptib, &ppib), NO_ERROR);
    EXPECT_NE(got[0].pid, ppib->pib_ulpid);
}

TEST_F(PrintfTest, TheObjectRuntimesCharactersGoThroughTheChannel) {
    Viewer v;
    // Each call passes one character and reports 1, yet the viewer gets a single line, sent at the
    // line feed.
    for (char c : std::string("SOM: aus\n")) EXPECT_EQ(myReplacementForSOMOutChar(c), 1);
    std::vector<Line> got = v.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "SOM: aus");
}

}  // namespace
