/*
 * Loads MAGCALLS.DLL at run time and drives its exported calls against a named pipe in a temporary
 * folder, where a line written to the pipe plays the part of a swiped card. The fixture points
 * KV_CARD_PIPE at that pipe before it loads the library; a test then opens a handle, swipes by
 * writing to the pipe or by running the swipe tool, and reads the bytes back. Tests with a reader
 * on a thread wait until its read is pending before they swipe, abort or close. The last tests
 * look at the swipe tool itself: its exit status, its error text and how it picks a pipe.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MagSupp.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "running.h"

extern char** environ;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr USHORT kAborted = 1540;
constexpr USHORT kBadHandle = 1542;
constexpr USHORT kDevice = 1543;
constexpr USHORT kInUse = 1544;

// The library exports this call and KVMAGSETHOOK next to the card calls. dlsym gives back a bare
// address, so nothing checks these types against the library: they have to be kept in step with it
// by hand.
typedef USHORT(APIENTRY* PFNWAITPENDING)(USHORT);
extern "C" typedef VOID(APIENTRY* PFNHOOK)(USHORT);
typedef USHORT(APIENTRY* PFNSETHOOK)(PFNHOOK);
constexpr USHORT kHookPoll = 3;  // the points of KVMAGSETHOOK, as in MagCalls.cpp

// Holds the second read between its look at the aborts and its poll until
// the first read is out: the first one must not take the wake-up of both.
struct SecondReadGate {
    std::mutex mutex;
    std::condition_variable cv;
    // Set by the first reader before it reads, so that the hook can tell it from the second one
    // and let it through.
    std::thread::id first;
    bool secondHeld = false;
    bool firstOut = false;
};
SecondReadGate g_gate;

VOID APIENTRY HoldSecondRead(USHORT usPoint) {
    if (usPoint != kHookPoll) return;
    std::unique_lock lock(g_gate.mutex);
    // The first reader passes by its id. Once a thread has been held, later visits to this point
    // pass too, so one thread at most waits here in a round.
    if (std::this_thread::get_id() == g_gate.first || g_gate.secondHeld) return;
    g_gate.secondHeld = true;
    g_gate.cv.notify_all();
    // The wait gives up the mutex, without which neither the test nor the first reader could go
    // on. The condition also covers a first reader that is out before the wait begins.
    g_gate.cv.wait(lock, [] { return g_gate.firstOut; });
}

class MagCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's name over the X's, so this has to be an array of its own and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kvmag-XXXXXX";
        dir = mkdtemp(tmpl);
        // The name is set but no pipe is made here: opening the reader makes it, which is why the
        // swipe tool finds none before Open.
        pipe = dir + "/card";
        setenv("KV_CARD_PIPE", pipe.c_str(), 1);
        unsetenv("KV_CARD_STATUS");
        // RTLD_NOW resolves the library's symbols here, so a missing one fails the set-up with the
        // text of dlerror and not a test halfway through.
        lib = dlopen((kvtest::BinDir() + "/MAGCALLS.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        open = Sym<PFNMAGOPEN>("MAGOPEN");
        close = Sym<PFNMAGCLOSE>("MAGCLOSE");
        abort = Sym<PFNMAGABORT>("MAGABORT");
        read = Sym<PFNMAGREADDATA>("MAGREADDATA");
        status = Sym<PFNMAGREADCONFIGSTATUS>("MAGREADCONFIGSTATUS");
        mode = Sym<PFNMAGSETOPERATIONMODE>("MAGSETOPERATIONMODE");
        reset = Sym<PFNMAGRESETDEVICE>("MAGRESETDEVICE");
        waitPending = Sym<PFNWAITPENDING>("KVMAGWAITPENDING");
        setHook = Sym<PFNSETHOOK>("KVMAGSETHOOK");
    }
    void TearDown() override {
        // A handle other than 0 is still open; tests that close it themselves set it back to 0.
        // The close has to come before dlclose, which may unmap the code it runs.
        if (hMag) close(hMag);
        if (lib) dlclose(lib);
        unsetenv("KV_CARD_PIPE");
        unsetenv("KV_CARD_STATUS");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    template <typename T>
    T Sym(const char* name) {
        void* p = dlsym(lib, name);
        // An ASSERT cannot stand in a function that returns a value, so a missing export is
        // reported by name and comes back as a null pointer.
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }
    void Open() {
        ASSERT_EQ(open(&hMag), 0);
        ASSERT_NE(hMag, 0);
    }
    void Swipe(const std::string& text) {
        // The fixture's members open, close and read hide the system calls of those names, hence
        // the leading colons. With O_NONBLOCK, opening a pipe that has no reader fails at once and
        // does not hang the test.
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    // cb goes in as the room in the buffer and comes out as the count of bytes read. The buffer
    // has 128 bytes, so a caller must not pass more.
    USHORT Read(std::string& bytes, USHORT cb = 128) {
        BYTE buf[128] = {0};
        USHORT rc = read(hMag, 2, buf, &cb);
        // After an abort or a bad handle cb is not taken as a count and the result is empty. Other
        // codes may come with data: the line with rc=1548 gives that code and three bytes.
        bytes.assign(reinterpret_cast<char*>(buf), rc == kAborted || rc == kBadHandle ? 0 : cb);
        return rc;
    }
    int RunSwipe(const std::vector<std::string>& args) {
        swipe = kvtest::Run("swipe", args);
        return swipe.status;
    }

    std::string dir, pipe;
    kvtest::Result swipe;  // of the last RunSwipe
    void* lib = nullptr;
    HMAG hMag = 0;
    PFNMAGOPEN open;
    PFNMAGCLOSE close;
    PFNMAGABORT abort;
    PFNMAGREADDATA read;
    PFNMAGREADCONFIGSTATUS status;
    PFNMAGSETOPERATIONMODE mode;
    PFNMAGRESETDEVICE reset;
    PFNWAITPENDING waitPending;
    PFNSETHOOK setHook;
};

}  // namespace

TEST_F(MagCalls, SwipeLinesBecomeReads) {
    Open();
    // Spaces between the hex pairs are optional and CR LF ends a line as LF does. In the fifth
    // case one read passes over three unusable lines and takes the fourth. In the last one five
    // bytes meet room for three: the read still gives 0, with 00 00 31. The expected strings carry
    // their length because they start with zero bytes.
    struct Case {
        std::string lines;
        USHORT cb;
        USHORT rc;
        std::string bytes;
    } cases[] = {
        {"00 00 31 32 3B\n", 128, 0, std::string("\x00\x00\x31\x32\x3b", 5)},
        {"0000ff\r\n", 128, 0, std::string("\x00\x00\xff", 3)},
        {"rc=1548 00 00 35\n", 128, 1548, std::string("\x00\x00\x35", 3)},
        {"rc=9\n", 128, 9, ""},
        {"kein hex\n0\n\n00 40 31\n", 128, 0, std::string("\x00\x40\x31", 3)},
        {"00 00 31 32 33\n", 3, 0, std::string("\x00\x00\x31", 3)},
    };
    for (const auto& c : cases) {
        Swipe(c.lines);
        std::string got;
        EXPECT_EQ(Read(got, c.cb), c.rc) << c.lines;
        EXPECT_EQ(got, c.bytes) << c.lines;
    }
    USHORT st = 0;
    EXPECT_EQ(status(hMag, &st), 0);
    EXPECT_EQ(st, MAG_STATUS_READY);
    EXPECT_EQ(mode(hMag, 0), 0);
    EXPECT_EQ(reset(hMag), 0);
}

TEST_F(MagCalls, ALineArrivingInPiecesIsOneSwipe) {
    Open();
    std::string got;
    USHORT rc = 1;
    std::thread reader([&] { rc = Read(got); });
    // The read has to be waiting before the first piece arrives. The cut falls inside the pair 31,
    // so neither piece could be read as a line of its own.
    waitPending(1);
    Swipe("00 00 3");
    Swipe("1 32\n");
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, std::string("\x00\x00\x31\x32", 4));
}

TEST_F(MagCalls, AbortEndsThePendingReadOnly) {
    Open();
    std::string got;
    USHORT rc = 0;
    std::thread reader([&] { rc = Read(got); });
    waitPending(1);
    EXPECT_EQ(abort(hMag), 0);
    reader.join();
    EXPECT_EQ(rc, kAborted);
    // An abort while nothing waits does not end the next read.
    EXPECT_EQ(abort(hMag), 0);
    Swipe("00 00 31\n");
    EXPECT_EQ(Read(got), 0);
    EXPECT_EQ(got, std::string("\x00\x00\x31", 3));
}

TEST_F(MagCalls, CloseEndsAPendingReadAndTheHandle) {
    Open();
    std::string got;
    USHORT rc = 0;
    std::thread reader([&] { rc = Read(got); });
    waitPending(1);
    EXPECT_EQ(close(hMag), 0);
    reader.join();
    EXPECT_EQ(rc, kAborted);
    // The reader's thread has been joined, so the handle is tried with nothing pending: read,
    // abort and a second close must each refuse it.
    EXPECT_EQ(Read(got), kBadHandle);
    EXPECT_EQ(abort(hMag), kBadHandle);
    EXPECT_EQ(close(hMag), kBadHandle);
    hMag = 0;
}

// Two reads pending, the second one not yet in poll when the first one
// wakes: the abort or close must end both, and a close must return.
TEST_F(MagCalls, AbortAndCloseEndEveryPendingRead) {
    struct Case {
        const char* what;
        bool close;
    } cases[] = {{"MAGABORT", false}, {"MAGCLOSE", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(g_gate.mutex);
            // An empty id belongs to no running thread. Without the reset, the id of the last
            // round's reader could be given to a new thread.
            g_gate.first = {};
            g_gate.secondHeld = g_gate.firstOut = false;
        }
        Open();
        setHook(HoldSecondRead);
        std::string got1, got2;
        USHORT rc1 = 0, rc2 = 0;
        std::thread first([&] {
            {
                // The id has to be stored before Read, because the hook runs inside it on this
                // same thread.
                std::lock_guard lock(g_gate.mutex);
                g_gate.first = std::this_thread::get_id();
            }
            rc1 = Read(got1);
            std::lock_guard lock(g_gate.mutex);
            g_gate.firstOut = true;
            g_gate.cv.notify_all();
        });
        // The first read must be pending before the second starts, or the two could change places
        // at the gate.
        waitPending(1);
        std::thread second([&] { rc2 = Read(got2); });
        {
            std::unique_lock lock(g_gate.mutex);
            g_gate.cv.wait(lock, [] { return g_gate.secondHeld; });
        }
        // The second reader stays at the gate until the first is out, so the close has to wake the
        // first one before it can wait for both.
        EXPECT_EQ(c.close ? close(hMag) : abort(hMag), 0);
        first.join();
        second.join();
        EXPECT_EQ(rc1, kAborted);
        EXPECT_EQ(rc2, kAborted);
        setHook(nullptr);
        if (!c.close) {
            // The reader goes on: the next read waits for the next card.
            Swipe("00 00 31\n");
            EXPECT_EQ(Read(got1), 0);
            EXPECT_EQ(got1, std::string("\x00\x00\x31", 3));
            EXPECT_EQ(close(hMag), 0);
        }
        hMag = 0;
    }
}

TEST_F(MagCalls, OneReaderAndOnlyAFifoOfThisUser) {
    Open();
    HMAG second = 0;
    EXPECT_EQ(open(&second), kInUse);
    EXPECT_EQ(close(hMag), 0);
    hMag = 0;
    fs::remove(pipe);
    // An ordinary file now has the pipe's name. The open must refuse it and leave its text as it
    // was.
    kvtest::WriteHostFile(pipe, "keine Pipe");
    EXPECT_EQ(open(&second), kDevice);
    EXPECT_EQ(kvtest::ReadHostFile(pipe), "keine Pipe");
}

TEST_F(MagCalls, APipeOthersCanWriteToIsRefused) {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The mode is set by chmod because the umask would take the write bits for others out of the
    // mode given to mkfifo.
    ASSERT_EQ(::chmod(pipe.c_str(), 0622), 0);  // anyone could swipe any card
    HMAG h = 0;
    EXPECT_EQ(open(&h), kDevice);
    if (kvtest::CanMakeFilesOfAnotherUser()) {
        // The mode is private again, so the refusal below can come from the owner alone.
        ASSERT_EQ(::chmod(pipe.c_str(), 0600), 0);
        ASSERT_EQ(::chown(pipe.c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
        EXPECT_EQ(open(&h), kDevice);
    }
}

TEST_F(MagCalls, StatusWordComesFromTheEnvironment) {
    setenv("KV_CARD_STATUS", "0", 1);
    Open();
    // Starts at a value other than the expected 0, so the 0 has to be written by the call.
    USHORT st = 0xFFFF;
    EXPECT_EQ(status(hMag, &st), 0);
    EXPECT_EQ(st, 0);
}

TEST_F(MagCalls, TheSwipeToolFeedsTheReader) {
    EXPECT_EQ(RunSwipe({"--card", "12b"}), 1) << "no reader open: the pipe is missing";
    Open();
    // Two zero bytes lead the data of a card, then a byte for each character: 12B gives 00 00 31
    // 32 3B. An empty card leaves just the two zeros. Arguments without an option are taken as the
    // bytes themselves.
    struct Case {
        std::vector<std::string> args;
        std::string bytes;
    } cases[] = {
        {{"--card", "12B"}, std::string("\x00\x00\x31\x32\x3b", 5)},
        {{"--card", ""}, std::string("\x00\x00", 2)},
        {{"--bad"}, std::string("\x00\x80", 2)},
        {{"00", "00", "41"}, std::string("\x00\x00\x41", 3)},
    };
    for (const auto& c : cases) {
        // Fatal on purpose: without a swipe the read below would wait for good.
        ASSERT_EQ(RunSwipe(c.args), 0);
        std::string got;
        EXPECT_EQ(Read(got), 0);
        EXPECT_EQ(got, c.bytes);
    }
    EXPECT_EQ(RunSwipe({"--card", "xyz"}), 2);
    EXPECT_EQ(RunSwipe({"zz"}), 2);
    EXPECT_EQ(RunSwipe({}), 2);
}

// A card that no reader takes is not lost silently: swipe fails and says why.
TEST_F(MagCalls, ASwipeNobodyReadsIsRefusedAndSaid) {
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("no card reader of machine"));

    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // left by a machine that stopped
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("is not reading"));
    Open();
    EXPECT_EQ(close(hMag), 0);  // the reader was open, and is closed again
    hMag = 0;
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("is not reading"));

    // a pipe that others may use is not swiped into, even with a reader on it
    ASSERT_EQ(::chmod(pipe.c_str(), 0622), 0);
    // The test reads the pipe itself, so a missing reader cannot be the cause of the refusal; the
    // mode 0622 is.
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("not a private pipe"));
    char c;
    // An empty pipe reads as 0 when no writer has it open and as -1 when one has, so both count as
    // nothing received.
    EXPECT_LE(::read(reader, &c, 1), 0) << "nothing reached the pipe";
    ::close(reader);

    fs::remove(pipe);
    kvtest::WriteHostFile(pipe, "keine Pipe");
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("not a pipe"));
    EXPECT_EQ(kvtest::ReadHostFile(pipe), "keine Pipe");
}

// Without KV_CARD_PIPE swipe takes the card reader of the machine that runs,
// or of the machine -m names.
TEST_F(MagCalls, SwipeFindsTheCardReaderOfTheRunningMachine) {
    Open();
    kvtest::RunningMachines running(dir);
    running.Record("karten-1", "C=/srv/karten-1", pipe);
    std::string got;
    {
        kvtest::NoMachineSettings person;
        ASSERT_EQ(RunSwipe({"--card", "12b"}), 0) << swipe.err;  // else the read below waits for good
    }
    EXPECT_EQ(Read(got), 0);
    EXPECT_EQ(got, std::string("\x00\x00\x31\x32\x3b", 5));

    // This machine's pipe is not made. Without -m the choice between two machines is refused; with
    // -m the named one is tried and has no open reader.
    running.Record("zweite-2", "C=/srv/zweite-2", dir + "/other.card");
    kvtest::NoMachineSettings person;
    EXPECT_EQ(RunSwipe({"--card", "1"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("2 machines are running"));
    ASSERT_EQ(RunSwipe({"-m", "karten-1", "--card", "2"}), 0) << swipe.err;
    EXPECT_EQ(Read(got), 0);
    EXPECT_EQ(got, std::string("\x00\x00\x32", 3));
    EXPECT_EQ(RunSwipe({"-m", "zweite-2", "--card", "2"}), 1);
    EXPECT_THAT(swipe.err, HasSubstr("no card reader of machine 'zweite-2' is open"));
}
