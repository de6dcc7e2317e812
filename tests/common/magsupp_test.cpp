#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MagSupp.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "os2.h"
#include "printf_viewer.h"

namespace fs = std::filesystem;

namespace {

// What the read thread told the window system.
struct Notified {
    // Guards both vectors: the read thread fills them while the test thread waits on them and
    // compares them.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::vector<HWND> windows;
};
Notified g_notified;

// Runs on the read thread. The text is copied into a std::string because the next card overwrites
// the buffer behind pszReadData.
VOID RecordNotify(PMAGNET pMagnet) {
    std::lock_guard lock(g_notified.mutex);
    g_notified.texts.push_back(pMagnet->pszReadData);
    g_notified.windows.push_back(pMagnet->hwnd);
    g_notified.cv.notify_all();
}

// The count is a total since the last TearDown, not a number of further cards: WaitNotified(2)
// after one card waits for one more. There is no timeout, so a lost notification shows as a
// hanging test.
void WaitNotified(std::size_t count) {
    std::unique_lock lock(g_notified.mutex);
    g_notified.cv.wait(lock, [&] { return g_notified.texts.size() >= count; });
}

// The points of the card library stand-in's KVMAGSETHOOK (MagCalls.cpp).
constexpr USHORT kHookSetMode = 1;
constexpr USHORT kHookRead = 2;
constexpr USHORT kHookAbort = 4;
constexpr USHORT kHookClose = 5;
extern "C" typedef VOID(APIENTRY* PFNHOOK)(USHORT);

// Holds the read thread at one point of its way into MAGREADDATA until the
// abort or close reaches the library, and counts the reads begun after it.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the test before the hook is installed; kHookSetMode or kHookRead.
    USHORT usHoldAt = 0;
    // Stays set once a thread was stopped, so only the first arrival at the point is held.
    bool fHeld = false;
    bool fEnded = false;  // the abort or close has come
    int cReadsAfter = 0;
};
ReadGate g_gate;

// The abort and close points are tested first, so the call that releases the held thread can never
// be held itself. With usHoldAt 2, the first call with 2 blocks, a call with 4 sets fEnded and
// wakes it, and a later call with 2 raises cReadsAfter to 1. The held call is not counted, as it
// began before the end.
VOID APIENTRY GateHook(USHORT usPoint) {
    std::unique_lock lock(g_gate.mutex);
    if (usPoint == kHookAbort || usPoint == kHookClose) {
        g_gate.fEnded = true;
        g_gate.cv.notify_all();
    } else if (usPoint == g_gate.usHoldAt && !g_gate.fHeld && !g_gate.fEnded) {
        g_gate.fHeld = true;
        g_gate.cv.notify_all();
        // The wait gives up the mutex, which lets the aborting thread enter this same hook and set
        // fEnded.
        g_gate.cv.wait(lock, [] { return g_gate.fEnded; });
    } else if (usPoint == kHookRead && g_gate.fEnded) {
        ++g_gate.cReadsAfter;
    }
}

class MagSupp : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2/DLL"));
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("KV_CARD_PIPE", m.Host('C', "card.pipe").c_str(), 1);
        unsetenv("KV_CARD_STATUS");
        kv::machine::Reload();
        std::memset(szText, 0, sizeof szText);
        // The structure points at the fixture's own buffer, so the text of a read appears in
        // szText. 0x4711 is the window value the notifications must carry back.
        magnet = MAGNET{0x4711, 410, szText};
    }
    // The reader is closed before the library is released, and the results of the close are
    // ignored because many tests have closed it already. Environment and g_notified belong to the
    // process and would otherwise reach the next test.
    void TearDown() override {
        MCClose();
        if (MCQueryModule()) MCFree();
        MCSetNotify(nullptr);
        std::lock_guard lock(g_notified.mutex);
        g_notified.texts.clear();
        g_notified.windows.clear();
        unsetenv("OS2_LIBPATH");
        unsetenv("KV_CARD_PIPE");
        unsetenv("KV_CARD_STATUS");
    }
    // Whatever build is chosen, the copy gets the one name under the library path, so this must
    // run before MCInit.
    void Install(const std::string& built = "MAGCALLS.DLL") {
        fs::copy_file(kvtest::BinDir() + "/" + built, m.Host('C', "OS2/DLL/MAGCALLS.DLL"),
                      fs::copy_options::overwrite_existing);
    }
    // Needs an open reader: the file is not created here, and a nonblocking open of a pipe that
    // nobody reads fails at once instead of hanging. The line stays queued until a read takes it.
    void Swipe(const std::string& line) {
        int fd = ::open(m.Host('C', "card.pipe").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::string text = line + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    // Finds the export through the bound module, so MCInit must have succeeded. The generic
    // pointer is cast back to the real signature before the call.
    void SetHook(PFNHOOK pfnHook) {
        PFN pfn = nullptr;
        ASSERT_EQ(DosQueryProcAddr(MCQueryModule(), 0, "KVMAGSETHOOK", &pfn), NO_ERROR);
        reinterpret_cast<USHORT(APIENTRY*)(PFNHOOK)>(reinterpret_cast<void (*)()>(pfn))(pfnHook);
    }
    void WaitPending(USHORT count) {
        PFN pfn = nullptr;
        ASSERT_EQ(DosQueryProcAddr(MCQueryModule(), 0, "KVMAGWAITPENDING", &pfn), NO_ERROR);
        reinterpret_cast<USHORT(APIENTRY*)(USHORT)>(reinterpret_cast<void (*)()>(pfn))(count);
    }

    // Destroyed only after TearDown, so the machine still exists while the library is closed and
    // released.
    kvtest::TempMachine m;
    CHAR szText[MAG_CCHTEXT];
    MAGNET magnet;
};

}  // namespace

TEST_F(MagSupp, WithoutTheLibraryNothingWorksAndNothingStarts) {
    EXPECT_FALSE(MCInit());
    EXPECT_EQ(MCQueryModule(), 0u);
    EXPECT_FALSE(MCOpen());
    EXPECT_FALSE(MCStart(&magnet));
    EXPECT_FALSE(MCAbort());
    EXPECT_FALSE(MCClose());
    EXPECT_EQ(MCRead(&magnet), static_cast<ULONG>(MCREAD_FAILED));
    EXPECT_EQ(MCQueryLastResult(), static_cast<ULONG>(MAG_NOTBOUND));
}

// This build lacks an entry point, so a bind that got part of the way must be undone: the module
// handle has to be 0 again.
TEST_F(MagSupp, ALibraryWithoutAnEntryPointIsNotBound) {
    Install("noreset/MAGCALLS.DLL");
    EXPECT_FALSE(MCInit());
    EXPECT_EQ(MCQueryModule(), 0u);
    EXPECT_FALSE(MCOpen());
}

TEST_F(MagSupp, BindsOnceAndReleases) {
    Install();
    ASSERT_TRUE(MCInit());
    HMODULE hmod = MCQueryModule();
    EXPECT_NE(hmod, 0u);
    EXPECT_TRUE(MCInit());
    EXPECT_EQ(MCQueryModule(), hmod);
    EXPECT_TRUE(MCFree());
    EXPECT_EQ(MCQueryModule(), 0u);
}

// A failed open must leave no handle behind. The second MCOpen, with the status override gone,
// succeeds only if the first one gave the reader back.
TEST_F(MagSupp, AReaderThatIsNotReadyIsClosedAgain) {
    Install();
    ASSERT_TRUE(MCInit());
    setenv("KV_CARD_STATUS", "df", 1);  // every bit but 0x20
    EXPECT_FALSE(MCOpen());
    EXPECT_EQ(MCQueryReader(), 0);
    EXPECT_FALSE(MCStart(&magnet));
    unsetenv("KV_CARD_STATUS");
    EXPECT_TRUE(MCOpen()) << "the reader was not closed after the failed open";
    EXPECT_NE(MCQueryReader(), 0);
    EXPECT_TRUE(MCClose());
    EXPECT_EQ(MCQueryReader(), 0);
    EXPECT_FALSE(MCClose());
}

// The first two bytes are not text: ff in the first is accepted, while 80 or 40 in the second
// makes the card bad. Each later byte gives one character, so 31 32 3B becomes "12b". Return code
// 1548 still counts as a card, 7 does not.
TEST_F(MagSupp, ReadsTurnCardBytesIntoText) {
    Install();
    ASSERT_TRUE(MCInit());
    ASSERT_TRUE(MCOpen());
    // 200 data bytes, of which only 126 characters may arrive in the buffer.
    std::string longCard = "00 00";
    for (int i = 0; i < 200; ++i) longCard += " 3f";
    struct Case {
        std::string swipe;
        ULONG outcome;
        std::string text;  // the buffer afterwards
        ULONG result;
    } cases[] = {
        {"00 00 31 32 3B", MCREAD_CARD, "12b", 0},
        {"00 00", MCREAD_CARD, "", 0},
        {"ff 3f 00 0a ff", MCREAD_CARD, "0af", 0},
        {"00 80 31", MCREAD_BADCARD, "vorher", 0},
        {"00 40 31", MCREAD_BADCARD, "vorher", 0},
        {"00", MCREAD_BADCARD, "vorher", 0},
        {"rc=1548 00 00 35", MCREAD_CARD, "5", 0},
        {"rc=7 00 00 31", MCREAD_FAILED, "vorher", 7},
        {longCard, MCREAD_CARD, std::string(126, 'f'), 0},
    };
    for (const auto& c : cases) {
        // The old text tells an untouched buffer from an emptied one: "00 00" must leave "", a bad
        // card must leave "vorher".
        std::snprintf(szText, sizeof szText, "vorher");
        // The card is queued first because MCRead waits on this same thread, and nobody else could
        // feed it.
        Swipe(c.swipe);
        EXPECT_EQ(MCRead(&magnet), c.outcome) << c.swipe;
        EXPECT_EQ(std::string(szText), c.text) << c.swipe;
        EXPECT_EQ(MCQueryLastResult(), c.result) << c.swipe;
    }
}

TEST_F(MagSupp, Hex2CharGivesTheLowNibble) {
    const char* digits = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) EXPECT_EQ(Hex2Char(static_cast<BYTE>(b)), digits[b & 15]) << b;
}

TEST_F(MagSupp, TheReadThreadNotifiesEachGoodCardUntilAborted) {
    Install();
    ASSERT_TRUE(MCInit());
    ASSERT_TRUE(MCOpen());
    MCSetNotify(RecordNotify);
    ASSERT_TRUE(MCStart(&magnet));
    WaitPending(1);
    Swipe("00 00 34 37");
    WaitNotified(1);
    // Cards are read in order, so once the good card after this bad one is notified, the bad one
    // has been dealt with.
    Swipe("00 80 39");
    Swipe("00 00 31");
    WaitNotified(2);
    {
        std::lock_guard lock(g_notified.mutex);
        EXPECT_EQ(g_notified.texts, (std::vector<std::string>{"47", "1"})) << "a bad card is not notified";
        EXPECT_EQ(g_notified.windows, (std::vector<HWND>{0x4711, 0x4711}));
    }
    WaitPending(1);
    EXPECT_TRUE(MCAbort());
    WaitPending(0);  // the pending read ended at once
    EXPECT_NE(MCQueryReader(), 0) << "an abort keeps the reader open";
    // The thread has ended: a card swiped now is left for the next read.
    Swipe("00 00 32");
    // Were the read thread still alive, it could take this card and raise the notification count
    // to 3.
    EXPECT_EQ(MCRead(&magnet), static_cast<ULONG>(MCREAD_CARD));
    EXPECT_STREQ(szText, "2");
    std::lock_guard lock(g_notified.mutex);
    EXPECT_EQ(g_notified.texts.size(), 2u);
}

TEST_F(MagSupp, ACardIsTracedWithoutItsText) {
    printftest::Viewer viewer;
    Install();
    ASSERT_TRUE(MCInit());
    ASSERT_TRUE(MCOpen());
    MCSetNotify(RecordNotify);
    ASSERT_TRUE(MCStart(&magnet));
    WaitPending(1);
    // The data bytes decode to "4711", the string that must not appear in the trace.
    Swipe("00 00 34 37 31 31");
    WaitNotified(1);
    WaitPending(1);  // the thread came round again: its trace line is sent
    EXPECT_TRUE(MCAbort());
    WaitPending(0);
    std::string text = viewer.TakeText();
    EXPECT_NE(text.find("MagSupp| thMagRead\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("4711"), std::string::npos) << "the card's text is on the trace";
}

// Each round waits until its read is pending, so each abort has a real read to end. The last
// thread is ended by MCClose instead.
TEST_F(MagSupp, MCFreeLeavesNoReadThreadBehindHoweverManyWereStarted) {
    Install();
    ASSERT_TRUE(MCInit());
    ASSERT_TRUE(MCOpen());
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(MCStart(&magnet)) << i;
        WaitPending(1);
        ASSERT_TRUE(MCAbort()) << i;
        WaitPending(0);
    }
    ASSERT_TRUE(MCStart(&magnet));
    WaitPending(1);
    EXPECT_TRUE(MCClose());
    EXPECT_TRUE(MCFree());
    // Thread 0 asks for any thread; the expected error means that none is left to wait for.
    TID tid = 0;
    EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), static_cast<APIRET>(ERROR_INVALID_THREADID))
        << "a read thread was not waited for before the library went";
}

// The dialog aborts or closes quickly after the start of a read: the read
// thread may not have reached MAGREADDATA yet, or be just on its way in. It
// must read nothing more, and be gone when MCAbort or MCClose returns, not
// wait for a card nor join the reader's next open.
TEST_F(MagSupp, AnAbortOrCloseEndsAReadThatHasNotReachedTheLibraryYet) {
    constexpr ULONG kAborted = 1540;
    constexpr ULONG kBadHandle = 1542;
    struct Case {
        const char* what;
        USHORT usHoldAt;  // where the read thread is when the end comes
        bool fClose;
        ULONG ulLastResult;  // 7: the thread read nothing
        ULONG ulOrResult;    // the other one it may be
    } cases[] = {
        {"MCAbort before MAGSETOPERATIONMODE returned", kHookSetMode, false, 7, 7},
        {"MCClose before MAGSETOPERATIONMODE returned", kHookSetMode, true, 7, 7},
        {"MCAbort as MAGREADDATA is entered", kHookRead, false, kAborted, kAborted},
        // before or after the close took the reader
        {"MCClose as MAGREADDATA is entered", kHookRead, true, kAborted, kBadHandle},
    };
    Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(g_gate.mutex);
            g_gate.usHoldAt = c.usHoldAt;
            g_gate.fHeld = g_gate.fEnded = false;
            g_gate.cReadsAfter = 0;
        }
        ASSERT_TRUE(MCInit());
        ASSERT_TRUE(MCOpen());
        // Leaves 7 as the last result. A read by the thread would replace it, so finding 7 later
        // proves that the thread read nothing.
        Swipe("rc=7 00 00 31");
        ASSERT_EQ(MCRead(&magnet), static_cast<ULONG>(MCREAD_FAILED));
        MCSetNotify(RecordNotify);
        // Installed only after the MCRead above, which would otherwise stop in the hook on the
        // test's own thread with nobody to release it.
        SetHook(GateHook);
        ASSERT_TRUE(MCStart(&magnet));
        {
            std::unique_lock lock(g_gate.mutex);
            g_gate.cv.wait(lock, [] { return g_gate.fHeld; });
        }
        // The hook call made by this abort or close is what releases the held thread.
        EXPECT_TRUE(c.fClose ? MCClose() : MCAbort());
        EXPECT_THAT(MCQueryLastResult(), ::testing::AnyOf(c.ulLastResult, c.ulOrResult))
            << "the read thread had not ended";
        {
            std::lock_guard lock(g_gate.mutex);
            EXPECT_EQ(g_gate.cReadsAfter, 0) << "a read began after the end";
        }
        if (c.fClose) {
            // A thread that outlived the close could read from this new open and change the last
            // result.
            ASSERT_TRUE(MCOpen());  // the reader's next open
        }
        MCClose();
        // The hook is looked up through the module handle, so it must be removed before MCFree.
        SetHook(nullptr);
        EXPECT_TRUE(MCFree());  // every read thread has ended
        EXPECT_THAT(MCQueryLastResult(), ::testing::AnyOf(c.ulLastResult, c.ulOrResult))
            << "the read thread read after the end";
    }
    std::lock_guard lock(g_notified.mutex);
    EXPECT_TRUE(g_notified.texts.empty());
}
