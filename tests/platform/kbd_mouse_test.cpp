// The mouse beside the keys: ReadInput, EnableMouse and FeedMouse on the
// headless console, and the terminal's mouse reports decoded from the bytes
// a terminal sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kv/clock.h"
#include "kv/console.h"
#include "kvtest/terminal.h"
#include "os2.h"

namespace con = kv::console;
using Kind = con::InputEvent::Kind;

namespace {

// The status stays 0 here although Matches asks for KBDTRF_FINAL_CHAR_IN: the console adds that
// flag to a fed key.
KBDKEYINFO Key(UCHAR ch, UCHAR scan = 0) {
    KBDKEYINFO k{};
    k.chChar = ch;
    k.chScan = scan;
    return k;
}

// The time is not set, because the console stamps it when the event is read.
con::MouseEvent Mouse(int button, bool pressed, int column, int row) {
    con::MouseEvent m;
    m.button = button;
    m.pressed = pressed;
    m.column = column;
    m.row = row;
    return m;
}

// One input as a test expects it: a key's character, or a mouse event.
struct Expected {
    Kind kind;
    // Counts only when the kind is Key, as the mouse field does only when it is Mouse; the
    // factories below leave the other one at its default.
    UCHAR ch = 0;
    con::MouseEvent mouse{};
};

Expected KeyOf(UCHAR ch) { return {Kind::Key, ch, {}}; }
Expected MouseOf(int button, bool pressed, int column, int row) {
    return {Kind::Mouse, 0, Mouse(button, pressed, column, row)};
}

// The switch has no default, so a kind it does not know ends in the "?" at the bottom.
std::string Describe(const con::InputEvent& e) {
    switch (e.kind) {
    case Kind::None: return "nothing";
    case Kind::Key: return "key " + std::to_string(e.key.chChar);
    case Kind::Mouse:
        return "button " + std::to_string(e.mouse.button) + (e.mouse.pressed ? " pressed" : " released") + " at " +
               std::to_string(e.mouse.column) + "," + std::to_string(e.mouse.row);
    }
    return "?";
}

// Compares only what belongs to the kind. A key must also be marked as a complete character; its
// scan code and shift state are not looked at, nor is the time of a mouse event.
bool Matches(const con::InputEvent& got, const Expected& want) {
    if (got.kind != want.kind) return false;
    if (want.kind == Kind::Key) return got.key.chChar == want.ch && (got.key.fbStatus & KBDTRF_FINAL_CHAR_IN);
    return got.mouse.button == want.mouse.button && got.mouse.pressed == want.mouse.pressed &&
           got.mouse.column == want.mouse.column && got.mouse.row == want.mouse.row;
}

// Turned into an InputEvent first, so that the wanted and the read input are worded alike in a
// failure message.
std::string Describe(const Expected& e) {
    con::InputEvent as;
    as.kind = e.kind;
    as.key.chChar = e.ch;
    as.mouse = e.mouse;
    return Describe(as);
}

// Reads without waiting until nothing is left.
std::vector<con::InputEvent> ReadAllNow() {
    std::vector<con::InputEvent> got;
    con::InputEvent e;
    while (con::ReadInput(e, false)) got.push_back(e);
    // The last read must have reset the event, not left the previous one in it. That read also
    // tells the console that the reader came back for more, which is why WaitKeysTaken(0) holds
    // for callers afterwards.
    EXPECT_EQ(e.kind, Kind::None) << "a read that finds nothing says so";
    return got;
}

void ExpectSequence(const std::vector<con::InputEvent>& got, const std::vector<Expected>& want, const char* name) {
    // Checked before the loop, which indexes got by the length of want. A failed ASSERT leaves
    // only this helper, so the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(Matches(got[i], want[i])) << name << ", input " << i << ": got " << Describe(got[i]) << ", wanted "
                                              << Describe(want[i]);
}

// A new headless back end before and after each test keeps fed input and the mouse switch of one
// test away from the next.
class MouseHeadless : public ::testing::Test {
protected:
    void SetUp() override { con::UseHeadless(); }
    void TearDown() override { con::UseHeadless(); }
};

// What is fed: a key, or a mouse event.
struct Feed {
    // Decides which of the two other fields FeedAll uses.
    bool isKey;
    UCHAR ch;
    con::MouseEvent mouse;
};

Feed FeedOfKey(UCHAR ch) { return {true, ch, {}}; }
Feed FeedOfMouse(int button, bool pressed, int column, int row) {
    return {false, 0, Mouse(button, pressed, column, row)};
}

// Feeds everything from the calling thread, so the order in the list is the order in which the
// console gets it.
void FeedAll(const std::vector<Feed>& feeds) {
    for (const Feed& f : feeds) {
        if (f.isKey)
            con::FeedKey(Key(f.ch));
        else
            con::FeedMouse(f.mouse);
    }
}

// The expected side uses bare numbers where the fed side uses the constants, which pins left to 1,
// right to 2 and middle to 3. The corners 0,0 and 79,24 are the first and last cells of an 80 by
// 25 screen.
TEST_F(MouseHeadless, KeysAndMouseEventsComeInTheOrderTheyWereFed) {
    struct Case {
        const char* name;
        std::vector<Feed> fed;
        std::vector<Expected> read;
    } cases[] = {
        {"a click between two keys",
         {FeedOfKey('a'), FeedOfMouse(con::kButtonLeft, true, 10, 5), FeedOfMouse(con::kButtonLeft, false, 10, 5),
          FeedOfKey('b')},
         {KeyOf('a'), MouseOf(1, true, 10, 5), MouseOf(1, false, 10, 5), KeyOf('b')}},
        {"the right and the middle button in the corners",
         {FeedOfMouse(con::kButtonRight, true, 0, 0), FeedOfMouse(con::kButtonMiddle, false, 79, 24)},
         {MouseOf(2, true, 0, 0), MouseOf(3, false, 79, 24)}},
        {"a double click: two presses, nothing held back",
         {FeedOfMouse(1, true, 3, 3), FeedOfMouse(1, false, 3, 3), FeedOfMouse(1, true, 3, 3),
          FeedOfMouse(1, false, 3, 3), FeedOfKey('\r')},
         {MouseOf(1, true, 3, 3), MouseOf(1, false, 3, 3), MouseOf(1, true, 3, 3), MouseOf(1, false, 3, 3),
          KeyOf('\r')}},
    };
    for (const auto& c : cases) {
        con::UseHeadless();
        // Has to follow UseHeadless, since a new back end starts with the mouse off and the events
        // would be dropped.
        con::EnableMouse(true);
        FeedAll(c.fed);
        ExpectSequence(ReadAllNow(), c.read, c.name);
        EXPECT_TRUE(con::WaitKeysTaken(0)) << c.name;
    }
}

// The mouse is off unless the program asks: then every key still arrives,
// in order, and the mouse events are dropped.
TEST_F(MouseHeadless, WithTheMouseOffEveryKeyArrivesAndNoMouseEvent) {
    EXPECT_FALSE(con::MouseEnabled()) << "off by default";
    FeedAll({FeedOfMouse(1, true, 1, 1), FeedOfKey('x'), FeedOfMouse(1, false, 1, 1), FeedOfKey('y'),
             FeedOfMouse(2, true, 4, 4)});
    ExpectSequence(ReadAllNow(), {KeyOf('x'), KeyOf('y')}, "mouse off");
    EXPECT_TRUE(con::WaitKeysTaken(0)) << "the dropped events count as taken";
}

// The switch also applies to events that were accepted while the mouse was on: of the three queued
// inputs only the key is left to read.
TEST_F(MouseHeadless, MouseEventsQueuedBeforeTheMouseIsSwitchedOffAreDropped) {
    con::EnableMouse(true);
    FeedAll({FeedOfMouse(1, true, 1, 1), FeedOfKey('x'), FeedOfMouse(1, false, 1, 1)});
    con::EnableMouse(false);
    ExpectSequence(ReadAllNow(), {KeyOf('x')}, "switched off");
}

TEST_F(MouseHeadless, ANewBackEndStartsWithTheMouseOff) {
    con::EnableMouse(true);
    EXPECT_TRUE(con::MouseEnabled());
    con::UseHeadless();
    EXPECT_FALSE(con::MouseEnabled());
}

// KbdCharIn is the login program's read: keys only, whatever the mouse did.
TEST_F(MouseHeadless, KbdCharInReadsKeysOnlyAndDropsMouseEvents) {
    con::EnableMouse(true);
    FeedAll({FeedOfKey('a'), FeedOfMouse(1, true, 2, 2), FeedOfMouse(1, false, 2, 2), FeedOfKey('b'),
             FeedOfMouse(2, true, 2, 2)});
    // Five inputs are waiting. The first call takes 'a'; the second passes over the press and the
    // release and takes 'b'; the third finds only a press, drops it and reports that there is no
    // key with status 0, not with an error code.
    KBDKEYINFO k{};
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.chChar, 'a');
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.chChar, 'b') << "the click between is dropped";
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.fbStatus, 0) << "a mouse event is no key";
    EXPECT_TRUE(con::WaitKeysTaken(0));
    con::InputEvent e;
    EXPECT_FALSE(con::ReadInput(e, false)) << "the dropped press is gone";
}

TEST_F(MouseHeadless, KbdCharInThatWaitsWaitsPastMouseEventsForAKey) {
    con::EnableMouse(true);
    con::FeedMouse(Mouse(1, true, 2, 2));
    // std::launch::async forces a thread of its own. A deferred call would not start before get(),
    // and the reader would never be waiting when the test looks at it.
    auto read = std::async(std::launch::async, [] {
        KBDKEYINFO k{};
        KbdCharIn(&k, IO_WAIT, 0);
        return k;
    });
    // Returns once the reader has taken the mouse event and asked again. Only then does the next
    // check mean something: earlier, the read could be unfinished simply because it had not begun.
    EXPECT_TRUE(con::WaitKeysTaken()) << "the reader took the mouse event and waits on";
    EXPECT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    con::FeedKey(Key('q'));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(read.get().chChar, 'q');
}

TEST_F(MouseHeadless, AReadThatWaitsReturnsAMouseEvent) {
    con::EnableMouse(true);
    // It does not matter whether the thread already waits when the event is fed: an event fed
    // earlier stays queued and the read returns with it.
    auto read = std::async(std::launch::async, [] {
        con::InputEvent e;
        bool got = con::ReadInput(e, true);
        return std::make_pair(got, e);
    });
    con::FeedMouse(Mouse(con::kButtonRight, true, 40, 12));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [got, e] = read.get();
    EXPECT_TRUE(got);
    EXPECT_TRUE(Matches(e, MouseOf(2, true, 40, 12))) << Describe(e);
}

// The waits of a test count a mouse event as one more input.
TEST_F(MouseHeadless, TheWaitsForTheReaderCountMouseEvents) {
    con::EnableMouse(true);
    FeedAll({FeedOfMouse(1, true, 1, 1), FeedOfKey('k'), FeedOfMouse(1, false, 1, 1)});
    // A timeout of 0 asks without waiting. Three inputs are queued, so "2 left" is false; after
    // one read it is true and "1 left" is still false. Two more reads empty the queue, which
    // satisfies WaitKeysLeft(0, 0), but WaitKeysTaken needs one further read that finds nothing.
    EXPECT_FALSE(con::WaitKeysLeft(2, 0));
    con::InputEvent e;
    ASSERT_TRUE(con::ReadInput(e, false));
    EXPECT_TRUE(con::WaitKeysLeft(2, 0));
    EXPECT_FALSE(con::WaitKeysLeft(1, 0));
    ASSERT_TRUE(con::ReadInput(e, false));
    ASSERT_TRUE(con::ReadInput(e, false));
    EXPECT_EQ(e.kind, Kind::Mouse);
    EXPECT_TRUE(con::WaitKeysLeft(0, 0));
    EXPECT_FALSE(con::WaitKeysTaken(0)) << "the reader has not come back for more";
    EXPECT_FALSE(con::ReadInput(e, false));
    EXPECT_TRUE(con::WaitKeysTaken(0));
}

// A reader gets only events it can use: on the screen, of the three buttons.
TEST_F(MouseHeadless, FedEventsOutsideTheScreenOrOfOtherButtonsAreDropped) {
    con::EnableMouse(true);
    // Columns run from 0 to 79 and rows from 0 to 24, so each of the first four cases is just one
    // step outside. The last two lie on the screen and fail by their button, which has to be 1, 2
    // or 3.
    struct Case {
        const char* name;
        con::MouseEvent mouse;
    } cases[] = {
        {"column 80", Mouse(1, true, 80, 0)},  {"row 25", Mouse(1, true, 0, 25)},
        {"column -1", Mouse(1, true, -1, 0)},  {"row -1", Mouse(1, true, 0, -1)},
        {"button 0 (a move)", Mouse(0, true, 5, 5)}, {"button 4", Mouse(4, true, 5, 5)},
    };
    for (const auto& c : cases) {
        con::FeedMouse(c.mouse);
        con::InputEvent e;
        EXPECT_FALSE(con::ReadInput(e, false)) << c.name << ": read " << Describe(e);
    }
}

// The reader times double clicks by the platform clock: each event carries
// the time it was read.
TEST_F(MouseHeadless, AMouseEventCarriesThePlatformTimeOfItsRead) {
    // With the clock under the test's control the difference can be compared exactly.
    kv::clock::SetManual(true);
    con::EnableMouse(true);
    con::FeedMouse(Mouse(1, true, 1, 1));
    con::FeedMouse(Mouse(1, true, 1, 1));
    con::InputEvent first, second;
    ASSERT_TRUE(con::ReadInput(first, false));
    // Both events were fed at the same moment and only their reads are 250 apart. Stamped when
    // fed, they would differ by 0.
    kv::clock::Advance(250);
    ASSERT_TRUE(con::ReadInput(second, false));
    kv::clock::SetManual(false);
    EXPECT_EQ(second.mouse.time - first.mouse.time, 250u);
}

}  // namespace

namespace {

// The terminal back end on a pipe: the test types and clicks as a terminal
// of the given type would send it.
class MouseTerminal {
public:
    // The default of 25 rows is just enough for the console; a test that wants a terminal too
    // small for it passes fewer.
    explicit MouseTerminal(const char* term, const char* rows = "25") : terminal_(rows, term) {}
    bool Started() const { return terminal_.Started(); }
    std::string Output() { return terminal_.Output(); }
    // All the bytes of a case go out in one write, so the decoder has to find the borders between
    // keys and mouse reports by itself.
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(terminal_.KeyboardFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads inputs, waiting for each on a thread of its own, so that one
    // that never comes fails the test instead of hanging it.
    std::vector<con::InputEvent> Read(size_t n) {
        std::vector<con::InputEvent> got;
        for (size_t i = 0; i < n; ++i) {
            // The promise is shared with the reading thread, which may outlive this call: after a
            // timeout it still waits, and a promise on this stack would be gone when it sets the
            // value.
            auto done = std::make_shared<std::promise<con::InputEvent>>();
            auto future = done->get_future();
            std::thread([done] {
                con::InputEvent e;
                con::ReadInput(e, true);
                done->set_value(e);
            }).detach();
            // After a timeout the list stays shorter than asked for, and ExpectSequence then
            // reports the difference in size.
            if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "input " << i << " never came";
                break;
            }
            got.push_back(future.get());
        }
        return got;
    }

private:
    kvtest::PipeTerminal terminal_;
};

// What a terminal sends for a button at a cell (0-based), in its two
// encodings: the extended one ("ESC [ < b ; x ; y M", m for a release,
// 1-based) and the classic one ("ESC [ M" and three bytes offset by 32,
// a release naming no button).
std::string Extended(int code, int column, int row, bool press) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column + 1) + ";" + std::to_string(row + 1) +
           (press ? "M" : "m");
}
std::string Classic(int code, int column, int row) {
    std::string s = "\x1b[M";
    s.push_back(static_cast<char>(32 + code));
    // 33 is the offset of 32 plus 1 for counting from 1. Column 10 becomes byte 43 and row 5 byte
    // 38; the far corner 79,24 gives 112 and 57.
    s.push_back(static_cast<char>(33 + column));
    s.push_back(static_cast<char>(33 + row));
    return s;
}

// The terminal counts left 0, middle 1, right 2, while the events use left 1, right 2, middle 3,
// so middle and right change places. A classic release carries code 3 for whichever button it was,
// so the decoder must remember the press: after code 2 the release is expected as button 2. The
// key sent after the wheel and the outside cells shows that dropped reports do not swallow what
// follows.
TEST(MouseTerminalDecoder, ButtonsOfTheTerminalBecomeThoseOfPm) {
    struct Case {
        const char* name;
        const char* term;
        std::string bytes;
        std::vector<Expected> read;
    } cases[] = {
        {"extended: left press and release between keys", "xterm-256color",
         "a" + Extended(0, 10, 5, true) + Extended(0, 10, 5, false) + "b",
         {KeyOf('a'), MouseOf(1, true, 10, 5), MouseOf(1, false, 10, 5), KeyOf('b')}},
        {"extended: right and middle in the corners", "xterm-256color",
         Extended(2, 0, 0, true) + Extended(2, 0, 0, false) + Extended(1, 79, 24, true) + Extended(1, 79, 24, false),
         {MouseOf(2, true, 0, 0), MouseOf(2, false, 0, 0), MouseOf(3, true, 79, 24), MouseOf(3, false, 79, 24)}},
        {"extended: a double click is four events, none held back", "xterm-256color",
         Extended(0, 3, 3, true) + Extended(0, 3, 3, false) + Extended(0, 3, 3, true) + Extended(0, 3, 3, false) +
             "z",
         {MouseOf(1, true, 3, 3), MouseOf(1, false, 3, 3), MouseOf(1, true, 3, 3), MouseOf(1, false, 3, 3),
          KeyOf('z')}},
        {"extended: the wheel and a cell outside the console are dropped", "xterm-256color",
         Extended(64, 5, 5, true) + Extended(0, 80, 2, true) + Extended(0, 2, 25, true) + "k",
         {KeyOf('k')}},
        {"classic: left press and release", "tmux-256color", Classic(0, 10, 5) + Classic(3, 10, 5) + "q",
         {MouseOf(1, true, 10, 5), MouseOf(1, false, 10, 5), KeyOf('q')}},
        {"classic: right press and release at the bottom", "tmux-256color", Classic(2, 79, 24) + Classic(3, 79, 24),
         {MouseOf(2, true, 79, 24), MouseOf(2, false, 79, 24)}},
    };
    for (const auto& c : cases) {
        // A fresh terminal for each case, so no half-read sequence or remembered button carries
        // over, and the type in c.term takes effect.
        MouseTerminal terminal(c.term);
        ASSERT_TRUE(terminal.Started()) << c.name;
        con::EnableMouse(true);
        terminal.Send(c.bytes);
        ExpectSequence(terminal.Read(c.read.size()), c.read, c.name);
        con::InputEvent e;
        // Read stops at the expected number, so an event too many would go unnoticed without this
        // last look.
        EXPECT_FALSE(con::ReadInput(e, false)) << c.name << ": left over " << Describe(e);
    }
}

TEST(MouseTerminalDecoder, KbdCharInDropsTheClicksBetweenKeys) {
    MouseTerminal terminal("xterm-256color");
    ASSERT_TRUE(terminal.Started());
    con::EnableMouse(true);
    // Four inputs are sent and two reads must return both keys. Each read waits, so the second one
    // has to go past the press and the release to reach 'b'.
    terminal.Send("a" + Extended(0, 4, 4, true) + Extended(0, 4, 4, false) + "b");
    std::string typed;
    for (int i = 0; i < 2; ++i) {
        KBDKEYINFO k{};
        ASSERT_EQ(KbdCharIn(&k, IO_WAIT, 0), NO_ERROR);
        typed.push_back(static_cast<char>(k.chChar));
    }
    EXPECT_EQ(typed, "ab");
    con::InputEvent e;
    EXPECT_FALSE(con::ReadInput(e, false)) << "the click went with the keys: " << Describe(e);
}

// The terminal reports the mouse only while the program wants it, and never
// to a child program or after the end.
TEST(MouseTerminalModes, ReportingFollowsTheProgramAndIsRestoredWithTheTerminal) {
    // The terminal type decides what is asked for: xterm-256color gets both modes and
    // tmux-256color only 1000, in step with the decoder cases, where the first sends extended
    // reports and the second classic ones.
    struct Case {
        const char* term;
        const char* on;
        const char* off;
    } cases[] = {
        {"xterm-256color", "\x1b[?1006;1000h", "\x1b[?1006;1000l"},
        {"tmux-256color", "\x1b[?1000h", "\x1b[?1000l"},
    };
    for (const auto& c : cases) {
        std::string out;
        {
            MouseTerminal terminal(c.term);
            ASSERT_TRUE(terminal.Started()) << c.term;
            EXPECT_EQ(terminal.Output().find(c.on), std::string::npos) << c.term << ": off until asked";
            // Returns what was written since the last call and moves the mark to the end. Each
            // check thus sees the bytes of its own step; in the whole output, the first switch-on
            // would satisfy all later searches.
            auto since = [&terminal](size_t& seen) {
                std::string all = terminal.Output();
                std::string next = all.substr(seen);
                seen = all.size();
                return next;
            };
            size_t seen = terminal.Output().size();
            con::EnableMouse(true);
            EXPECT_NE(since(seen).find(c.on), std::string::npos) << c.term << ": switched on";
            con::ReleaseTerminal();
            EXPECT_NE(since(seen).find(c.off), std::string::npos) << c.term << ": off for a child program";
            con::ReclaimTerminal();
            // Flushed before looking, so the switch-on counts whether taking the terminal back
            // wrote it or the next output did.
            con::Flush();
            EXPECT_NE(since(seen).find(c.on), std::string::npos) << c.term << ": on again when taken back";
            con::EnableMouse(false);
            EXPECT_NE(since(seen).find(c.off), std::string::npos) << c.term << ": switched off";
            // Switched on once more so that Shutdown has something to switch off.
            con::EnableMouse(true);
            EXPECT_NE(since(seen).find(c.on), std::string::npos) << c.term;
            // Called while the terminal object still exists, because its output is read in the
            // next line.
            con::Shutdown();
            EXPECT_NE(since(seen).find(c.off), std::string::npos) << c.term << ": off at the end";
        }
    }
}

// What the program wants while its child has the terminal reaches nothing
// of the child's terminal; the terminal taken back reports as the program
// wants then.
TEST(MouseTerminalModes, ChangedWhileAChildHasTheTerminalItTakesEffectWhenTheTerminalComesBack) {
    const std::string on = "\x1b[?1006;1000h", off = "\x1b[?1006;1000l";
    struct Case {
        const char* name;
        // What the program wanted before the child got the terminal, and what it asks for while
        // the child has it.
        bool before, during;
    } cases[] = {{"switched on", false, true}, {"switched off", true, false}, {"kept on", true, true}};
    for (const auto& c : cases) {
        MouseTerminal terminal("xterm-256color");
        ASSERT_TRUE(terminal.Started()) << c.name;
        con::EnableMouse(c.before);
        con::ReleaseTerminal();
        // The mark is taken after the release, so the switch-off that belongs to the release is
        // not counted against the child's terminal.
        size_t released = terminal.Output().size();
        con::EnableMouse(c.during);
        EXPECT_EQ(terminal.Output().size(), released) << c.name << ": nothing sent to the child's terminal";
        con::ReclaimTerminal();
        con::Flush();
        std::string back = terminal.Output().substr(released);
        // Taking the terminal back may write either sequence, even more than once, and the
        // terminal obeys the last one. Reporting is therefore on only if a switch-on was sent and
        // no switch-off follows it. If neither was sent it stays off, as the release left it.
        size_t lastOn = back.rfind(on), lastOff = back.rfind(off);
        bool reporting = lastOn != std::string::npos && (lastOff == std::string::npos || lastOn > lastOff);
        EXPECT_EQ(reporting, c.during) << c.name;
    }
}

// A terminal too small for the console shows a message, not the picture:
// a click there hits no cell and is dropped; keys still arrive.
TEST(MouseTerminalDecoder, ATerminalTooSmallForTheConsoleGivesNoMouseEvents) {
    // One row fewer than the 25 the console needs.
    MouseTerminal small("xterm-256color", "24");
    ASSERT_TRUE(small.Started());
    con::EnableMouse(true);
    small.Send(Extended(0, 1, 1, true) + Extended(0, 1, 1, false) + "k");
    // One read is enough: had the click not been dropped, its press would come first and not match
    // the key.
    ExpectSequence(small.Read(1), {KeyOf('k')}, "too small");
}

}  // namespace
