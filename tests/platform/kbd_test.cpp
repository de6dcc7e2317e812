/*
 * These tests pin down what KbdCharIn returns, first on the headless console, where keys are fed
 * ready-made, then on the terminal back end, where raw bytes go into a pipe and must come out as
 * PC characters and scan codes. The headless tests each begin with UseHeadless, so they share no
 * queue. The terminal tests read on a separate thread with a time limit, since a sequence that is
 * not decoded would otherwise block the read for ever.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kv/console.h"
#include "kvtest/terminal.h"
#include "os2.h"

namespace con = kv::console;

namespace {

KBDKEYINFO Key(UCHAR ch, UCHAR scan, UCHAR status = 0, USHORT state = 0) {
    KBDKEYINFO k{};
    k.chChar = ch;
    k.chScan = scan;
    k.fbStatus = status;
    k.fsState = state;
    return k;
}

// A fed status is added to, not replaced: 0 is read as KBDTRF_FINAL_CHAR_IN, and the extended key
// has both flags. An empty queue is no error; a status of 0 is the only sign of it.
TEST(KbdHeadless, NoWaitReadsFedKeysInOrderThenReportsNone) {
    con::UseHeadless();
    con::FeedKey(Key('a', 0x1E));
    con::FeedKey(Key(0, 0x3B, KBDTRF_EXTENDED_CODE));
    KBDKEYINFO k{};
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.chChar, 'a');
    EXPECT_EQ(k.fbStatus, KBDTRF_FINAL_CHAR_IN);
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.chScan, 0x3B);
    EXPECT_EQ(k.fbStatus, KBDTRF_FINAL_CHAR_IN | KBDTRF_EXTENDED_CODE);
    ASSERT_EQ(KbdCharIn(&k, IO_NOWAIT, 0), NO_ERROR);
    EXPECT_EQ(k.fbStatus, 0);
    EXPECT_TRUE(con::WaitKeysTaken(1000));
}

TEST(KbdHeadless, WaitBlocksUntilAKeyIsFed) {
    con::UseHeadless();
    KBDKEYINFO k{};
    // The key may be fed before or after the thread starts to wait; both must end the read. The
    // join makes k ready to be looked at.
    std::thread reader([&] { KbdCharIn(&k, IO_WAIT, 0); });
    con::FeedKey(Key('z', 0x2C));
    reader.join();
    EXPECT_EQ(k.chChar, 'z');
}

TEST(KbdHeadless, KeysTakenWaitsForTheReaderToComeBack) {
    con::UseHeadless();
    con::FeedKey(Key('x', 0));
    EXPECT_FALSE(con::WaitKeysTaken(0));
    KBDKEYINFO k{};
    KbdCharIn(&k, IO_NOWAIT, 0);
    EXPECT_FALSE(con::WaitKeysTaken(0));  // taken, but the reader has not come back
    KbdCharIn(&k, IO_NOWAIT, 0);
    EXPECT_TRUE(con::WaitKeysTaken(0));
}

// Each call has one wrong argument: a handle other than 0, no place for the key, and a wait mode
// that is neither IO_WAIT nor IO_NOWAIT.
TEST(KbdHeadless, BadArguments) {
    con::UseHeadless();
    KBDKEYINFO k{};
    EXPECT_EQ(KbdCharIn(&k, IO_NOWAIT, 3), ERROR_KBD_INVALID_HANDLE);
    EXPECT_EQ(KbdCharIn(nullptr, IO_NOWAIT, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(KbdCharIn(&k, 7, 0), ERROR_KBD_INVALID_IOWAIT);
}

// The terminal back end on a pipe: bytes as an xterm sends them.
class KbdTerminal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(terminal_.Started()); }
    KBDKEYINFO Type(const std::string& bytes) {
        EXPECT_EQ(write(terminal_.KeyboardFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Read on a thread of its own, so that a key that never comes fails
        // the test instead of hanging it.
        auto got = std::make_shared<std::promise<KBDKEYINFO>>();
        auto future = got->get_future();
        // Detached, because joining a read that never returns would hang the test. Such a thread
        // lives on after the timeout, so it holds its own share of the promise.
        std::thread([got] {
            KBDKEYINFO k{};
            KbdCharIn(&k, IO_WAIT, 0);
            got->set_value(k);
        }).detach();
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "no key read for " << bytes.size() << " bytes";
            return KBDKEYINFO{};
        }
        return future.get();
    }
    kvtest::PipeTerminal terminal_;
};

TEST_F(KbdTerminal, KeysBecomeTheScanCodesOfThePcKeyboard) {
    // Function keys give character 0 and the cursor block gives 0xE0, both with the extended flag.
    // The keypad's Enter is the reverse: character 0x0D with scan code 0xE0. Letters come with
    // scan code 0, as the terminal sends only the character. An umlaut arrives as several UTF-8
    // bytes and must be read as one CP850 character.
    struct Case {
        const char* name;
        std::string bytes;
        UCHAR ch, scan;
        bool extended;
        USHORT state;
    } cases[] = {
        {"F1", "\x1bOP", 0, 0x3B, true, 0},
        {"F10", "\x1b[21~", 0, 0x44, true, 0},
        {"F11", "\x1b[23~", 0, 0x85, true, 0},
        {"F12", "\x1b[24~", 0, 0x86, true, 0},
        {"Shift+F4", "\x1b[1;2S", 0, 0x57, true, KBDSTF_LEFTSHIFT},
        {"Ctrl+F4", "\x1b[1;5S", 0, 0x61, true, KBDSTF_CONTROL},
        {"Alt+F4", "\x1b[1;3S", 0, 0x6B, true, KBDSTF_ALT},
        {"Alt+F12", "\x1b[24;3~", 0, 0x8C, true, KBDSTF_ALT},
        {"Home", "\x1bOH", 0xE0, 0x47, true, 0},
        {"End", "\x1bOF", 0xE0, 0x4F, true, 0},
        {"Left", "\x1bOD", 0xE0, 0x4B, true, 0},
        {"Right", "\x1bOC", 0xE0, 0x4D, true, 0},
        {"Up", "\x1bOA", 0xE0, 0x48, true, 0},
        {"Down", "\x1bOB", 0xE0, 0x50, true, 0},
        {"Insert", "\x1b[2~", 0xE0, 0x52, true, 0},
        {"Delete", "\x1b[3~", 0xE0, 0x53, true, 0},
        {"keypad Enter", "\x1bOM", 0x0D, 0xE0, true, 0},
        {"Shift+Tab", "\x1b[Z", 0, 0x0F, true, KBDSTF_LEFTSHIFT},
        {"Enter", "\r", 0x0D, 0x1C, false, 0},
        {"Tab", "\t", 0x09, 0x0F, false, 0},
        {"Backspace", "\x7f", 0x08, 0x0E, false, 0},
        {"Escape", "\x1b", 0x1B, 0x01, false, 0},
        {"letter", "k", 'k', 0, false, 0},
        {"umlaut", "ä", 0x84, 0, false, 0},
        {"sharp s", "ß", 0xE1, 0, false, 0},
        {"no CP850: dropped", "€x", 'x', 0, false, 0},
    };
    // All cases type into the same terminal, so each must be used up completely: a byte left over
    // from one would show as a wrong key in the next. The lone Escape counts as a key although the
    // same byte begins most of the sequences above it.
    for (const auto& c : cases) {
        KBDKEYINFO k = Type(c.bytes);
        EXPECT_EQ(k.chChar, c.ch) << c.name;
        EXPECT_EQ(k.chScan, c.scan) << c.name;
        // Only the extended bit is compared, as the status carries other flags too.
        EXPECT_EQ((k.fbStatus & KBDTRF_EXTENDED_CODE) != 0, c.extended) << c.name;
        EXPECT_EQ(k.fsState, c.state) << c.name;
    }
}

}  // namespace
