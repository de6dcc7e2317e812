/*
 * Drives the queue calls and giveable shared memory across process boundaries, with a child
 * program, queue_peer, playing the writer or the owner. A typical element starts as a block that
 * the writer allocates, gives to the owner's process and names in a queue write; the reader then
 * gets an address to free. The tests follow the block through a count of blocks in use, which has
 * to fall back to zero by reading, purging, closing or the death of a process. Each test has its
 * own temporary machine, while OS2_CRASH_AT is process-wide and has to be unset again.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kv/givemem.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace {

constexpr const char* kQueue = "\\QUEUES\\PRINTF32";
constexpr const char* kEvent = "\\SEM32\\Korvid.QueueReady";

int GivenBlocks() { return kv::mem::GiveableBlocksInUse(); }

// Host objects of the machine of one kind ("gpool": the pools of giveable blocks).
int HostObjects(const char* kind) {
    // The probe name starts with a slash and ends in the X passed in. Cutting one character at
    // each end leaves the prefix that names of this kind share, in the form directory entries
    // have.
    std::string probe = kv::machine::ObjectName(kind, "X");
    std::string prefix = probe.substr(1, probe.size() - 2);
    int n = 0;
    DIR* dir = opendir("/dev/shm");
    // A negative count cannot be mistaken for "no objects left", which the tests compare with 0.
    if (!dir) return -1;
    while (dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
    closedir(dir);
    return n;
}

PID PidOf(const kvtest::Result& r) {
    unsigned pid = 0;
    // The match starts at the first character of the output, so the peer has to print its pid line
    // before anything else. Other output gives 0.
    return std::sscanf(r.out.c_str(), "pid %u", &pid) == 1 ? pid : 0;
}

// The start values show which results a call really set: rc begins as a failure, and 0xFF lies
// outside the priorities 0 to 15 that a write accepts.
struct Element {
    APIRET rc = ERROR_GEN_FAILURE;
    REQUESTDATA req{};
    ULONG cb = 0;
    PVOID pb = nullptr;
    BYTE priority = 0xFF;
};

// With code 0 the queue's own order decides which element comes out; another code, as DosPeekQueue
// hands it out, names one element. By default an empty queue answers at once with ERROR_QUE_EMPTY
// instead of blocking.
Element Read(HQUEUE hq, BOOL32 wait = DCWW_NOWAIT, ULONG code = 0) {
    Element e;
    e.rc = DosReadQueue(hq, &e.req, &e.cb, &e.pb, code, wait, &e.priority, 0);
    return e;
}

// Frees the test's own giveable blocks' names left by processes that died:
// any giveable allocation looks for them.
void AllocateAndFreeAGiveableBlock() {
    PVOID pb = nullptr;
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_EQ(DosAllocSharedMem(&pb, nullptr, 16, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE), NO_ERROR);
    ASSERT_EQ(DosFreeMem(pb), NO_ERROR);
}

// The machine is a member, so it exists before SetUp creates the queue and until after TearDown
// has closed it. A test that closes hq itself sets it to 0, which keeps TearDown from closing the
// handle a second time.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DosCreateQueue(&hq, QUE_FIFO, kQueue), NO_ERROR); }
    void TearDown() override {
        // A failed ASSERT can leave a test between its setenv and unsetenv, so the variable is
        // removed here as well.
        unsetenv("OS2_CRASH_AT");
        if (hq) DosCloseQueue(hq);
    }
    kvtest::TempMachine m;
    HQUEUE hq = 0;
};

TEST_F(QueueTest, AnElementOfAnotherProcessReachesTheOwnerWithItsBlock) {
    // After the queue name come the text, the request value and the priority, which the checks
    // below expect back unchanged.
    auto r = kvtest::Run("queue_peer", {"send", kQueue, "Korvid| Anmeldung => Avelin", "1766390400", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    Element e = Read(hq);
    ASSERT_EQ(e.rc, NO_ERROR);
    EXPECT_EQ(e.req.pid, PidOf(r));
    EXPECT_EQ(e.req.ulData, 1766390400u);
    // The length counts the closing zero: 27 characters make 28 bytes.
    EXPECT_EQ(e.cb, std::strlen("Korvid| Anmeldung => Avelin") + 1);
    EXPECT_EQ(e.priority, 3);
    ASSERT_NE(e.pb, nullptr);
    EXPECT_STREQ(static_cast<const char*>(e.pb), "Korvid| Anmeldung => Avelin");
    // The writer has freed its use; the owner's mapping keeps the block.
    EXPECT_EQ(GivenBlocks(), 1);
    EXPECT_EQ(DosFreeMem(e.pb), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 0);
    EXPECT_EQ(HostObjects("gpool"), 0);  // the writer's pool went with its last block
    // One read gives the owner one use of the block, so a second free finds no block at that
    // address.
    EXPECT_EQ(DosFreeMem(e.pb), ERROR_INVALID_ADDRESS);
}

TEST_F(QueueTest, AWriterKilledBeforeItFreesItsBlockLosesNothing) {
    // The child takes the crash point from its environment. It is set just for that run, so that
    // the calls this process makes afterwards go without it.
    setenv("OS2_CRASH_AT", "DosWriteQueue.Written", 1);
    auto r = kvtest::Run("queue_peer", {"send", kQueue, "Zeile vor dem Absturz", "7", "0"});
    unsetenv("OS2_CRASH_AT");
    // The kill has to have happened, or the test would only repeat the normal path in which the
    // writer frees its block.
    ASSERT_EQ(r.signal, SIGKILL);
    Element e = Read(hq);
    ASSERT_EQ(e.rc, NO_ERROR);
    ASSERT_NE(e.pb, nullptr);
    EXPECT_STREQ(static_cast<const char*>(e.pb), "Zeile vor dem Absturz");
    EXPECT_EQ(DosFreeMem(e.pb), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 0);
    EXPECT_EQ(HostObjects("gpool"), 0);
}

TEST_F(QueueTest, PurgingAndClosingGiveUpTheBlocksOfUnreadElements) {
    for (const char* text : {"eins", "zwei"})
        ASSERT_EQ(kvtest::Run("queue_peer", {"send", kQueue, text, "0", "0"}).status, 0);
    ULONG n = 0;
    ASSERT_EQ(DosQueryQueue(hq, &n), NO_ERROR);
    EXPECT_EQ(n, 2u);
    // Both writers have ended by now, so it is the unread elements that keep the two blocks.
    EXPECT_EQ(GivenBlocks(), 2);
    ASSERT_EQ(DosPurgeQueue(hq), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 0);
    ASSERT_EQ(DosQueryQueue(hq, &n), NO_ERROR);
    EXPECT_EQ(n, 0u);
    // A purge empties the queue but does not end it: the next write through the same name
    // succeeds.
    EXPECT_EQ(Read(hq).rc, ERROR_QUE_EMPTY);

    ASSERT_EQ(kvtest::Run("queue_peer", {"send", kQueue, "drei", "0", "0"}).status, 0);
    EXPECT_EQ(GivenBlocks(), 1);
    ASSERT_EQ(DosCloseQueue(hq), NO_ERROR);
    // Marks the handle as closed for TearDown.
    hq = 0;
    EXPECT_EQ(GivenBlocks(), 0);
}

TEST_F(QueueTest, AWaitingReadWakesWhenAnotherProcessWrites) {
    Element e;
    // Whether the reader blocks before the write or starts after it is left open; with DCWW_WAIT
    // both orders end with the same element.
    std::thread reader([&] { e = Read(hq, DCWW_WAIT); });
    auto r = kvtest::Run("queue_peer", {"send", kQueue, "geweckt", "0", "0"});
    // Joining comes before the first ASSERT, because returning with a joinable std::thread ends
    // the program. It also makes e, which the thread fills, ready to be looked at.
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(e.rc, NO_ERROR);
    EXPECT_STREQ(static_cast<const char*>(e.pb), "geweckt");
    EXPECT_EQ(DosFreeMem(e.pb), NO_ERROR);
}

TEST_F(QueueTest, OnlyTheOwnerTakesElementsOut) {
    // An element without a block is enough here, since the test is about who may take it, not
    // about memory.
    ASSERT_EQ(DosWriteQueue(hq, 1, 0, nullptr, 0), NO_ERROR);
    auto r = kvtest::Run("queue_peer", {"try-owner", kQueue});
    ASSERT_EQ(r.status, 0) << r.err;
    // The three lines have to follow one another exactly, so read, peek and purge each failed in
    // the peer with the same code. The count of 1 below shows that none of them removed the
    // element.
    EXPECT_NE(r.out.find("read 330\npeek 330\npurge 330\n"), std::string::npos) << r.out;
    ULONG n = 0;
    ASSERT_EQ(DosQueryQueue(hq, &n), NO_ERROR);
    EXPECT_EQ(n, 1u);
}

TEST_F(QueueTest, ABlockThatWasNotGivenIsNotMappedAndNotKept) {
    ASSERT_EQ(kvtest::Run("queue_peer", {"send-ungiven", kQueue, "nicht gegeben"}).status, 0);
    EXPECT_EQ(GivenBlocks(), 0);
    Element e = Read(hq);
    EXPECT_EQ(e.rc, ERROR_INVALID_ADDRESS);
    EXPECT_EQ(e.pb, nullptr);
    // The size comes through as written, 13 characters and the zero, even though no address could
    // be given for it.
    EXPECT_EQ(e.cb, std::strlen("nicht gegeben") + 1);
    EXPECT_EQ(Read(hq).rc, ERROR_QUE_EMPTY);  // the element is out: the queue goes on
}

// The owner in another process: it frees the block, or dies holding it.
struct OwnerCase {
    const char* crashAt;
    int signal;
};

// Creates no queue in SetUp, because the owner is a child process here. The plain TEST_F tests on
// this fixture run without a parameter, so neither they nor the helpers they call may use
// GetParam.
class QueueOwnerTest : public ::testing::TestWithParam<OwnerCase> {
protected:
    void TearDown() override { unsetenv("OS2_CRASH_AT"); }
    kvtest::TempMachine m;
};

// Writes one element with a block given to the owner for reading.
void WriteGiven(HQUEUE hq, PID ownerPid, const char* text) {
    PVOID pb = nullptr;
    // Counts the closing zero and has to stay within the 64 bytes allocated below; "an den
    // Besitzer" needs 16.
    auto cb = static_cast<ULONG>(std::strlen(text) + 1);
    ASSERT_EQ(DosAllocSharedMem(&pb, nullptr, 64, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE), NO_ERROR);
    std::memcpy(pb, text, cb);
    // The giving has to come before the write, since an owner waiting in a read can take the
    // element the moment it is queued.
    EXPECT_EQ(DosGiveSharedMem(pb, ownerPid, PAG_READ), NO_ERROR);
    EXPECT_EQ(DosWriteQueue(hq, 0, cb, pb, 0), NO_ERROR);
    // Ends the writer's own use. From here on the block lasts only through what was given to the
    // owner.
    EXPECT_EQ(DosFreeMem(pb), NO_ERROR);
}

// Starts `command` of queue_peer as the owner of the queue, writes one
// element with a block given for reading, and waits for the owner to end.
// A second element goes after the handle was closed and the queue opened
// anew (the owner reads two with own-two).
kvtest::Result SendToAnOwner(const char* command, const char* crashAt, PID& ownerPid, HQUEUE& hq) {
    kvtest::Result r;
    // The event is created before the owner starts, because the owner is handed its name and has
    // to find it there. If that fails, the caller gets an empty result and its pid and handle stay
    // as they were.
    HEV ready = 0;
    if (DosCreateEventSem(kEvent, &ready, 0, FALSE) != NO_ERROR) return r;
    if (crashAt) setenv("OS2_CRASH_AT", crashAt, 1);
    std::thread owner([&] { r = kvtest::Run("queue_peer", {command, kQueue, kEvent}); });
    // Bounded only so that an owner that failed to start does not hang the test.
    APIRET readyRc = DosWaitEventSem(ready, 30000);
    EXPECT_EQ(readyRc, NO_ERROR);
    // The ready event shows that the child is running with its copy of the environment, so the
    // variable can go before this process makes its own queue calls.
    unsetenv("OS2_CRASH_AT");
    // Without a ready owner there is no queue to open, and ownerPid and hq keep the caller's
    // zeros.
    if (readyRc == NO_ERROR) {
        EXPECT_EQ(DosOpenQueue(&ownerPid, &hq, kQueue), NO_ERROR);
        WriteGiven(hq, ownerPid, "an den Besitzer");
        if (std::string(command) == "own-two") {
            PID again = 0;
            // Closing the last handle this writer has makes the open below start afresh; it has to
            // find the same owner again, not a queue of its own.
            EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
            EXPECT_EQ(DosOpenQueue(&again, &hq, kQueue), NO_ERROR);
            EXPECT_EQ(again, ownerPid);
            WriteGiven(hq, ownerPid, "noch einmal");
        }
    }
    // The thread fills r, so it may be returned only after the join. The queue handle stays open
    // on purpose: the caller closes it, and some tests use it after the owner's end.
    owner.join();
    DosCloseEventSem(ready);
    return r;
}

TEST_P(QueueOwnerTest, TheBlockGoesWithTheOwnersUse) {
    PID ownerPid = 0;
    HQUEUE hq = 0;
    kvtest::Result r = SendToAnOwner("own", GetParam().crashAt, ownerPid, hq);
    // A kill that did not happen shows up here, so a crash case cannot pass as a normal run.
    EXPECT_EQ(r.signal, GetParam().signal);
    EXPECT_EQ(PidOf(r), ownerPid);
    // A killed owner prints no text to rely on, and its use of the block may still be counted at
    // this point. Only the owner that ended normally is held to zero before the allocation below
    // clears up after the dead.
    if (!GetParam().crashAt) {
        EXPECT_NE(r.out.find("text an den Besitzer"), std::string::npos) << r.out;
        EXPECT_EQ(GivenBlocks(), 0);
    }
    AllocateAndFreeAGiveableBlock();
    EXPECT_EQ(GivenBlocks(), 0);
    // The owner has ended: the queue takes nothing more, though this process still holds it.
    EXPECT_EQ(DosWriteQueue(hq, 0, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
    HQUEUE again = 0;
    // The open fails by name although hq is still held here: a handle in a writer does not keep
    // the name alive.
    EXPECT_EQ(DosOpenQueue(&ownerPid, &again, kQueue), ERROR_QUE_NAME_NOT_EXIST);
    // A new owner makes the queue anew although this process still holds
    // the old one, and this process writes to the new one.
    PID nextPid = 0;
    HQUEUE next = 0;
    kvtest::Result n = SendToAnOwner("own", nullptr, nextPid, next);
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(PidOf(n), nextPid);
    EXPECT_NE(n.out.find("text an den Besitzer"), std::string::npos) << n.out;
    EXPECT_EQ(DosCloseQueue(next), NO_ERROR);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

TEST_F(QueueOwnerTest, AWriterThatClosedTheQueueOpensItAgainAndKeepsNoOwnerFromMakingIt) {
    // The second round needs the same queue name again, so it fails if the first round left
    // something that stops a new owner from creating it.
    for (int round = 0; round < 2; ++round) {
        PID ownerPid = 0;
        HQUEUE hq = 0;
        kvtest::Result r = SendToAnOwner("own-two", nullptr, ownerPid, hq);
        ASSERT_EQ(r.status, 0) << "round " << round << ": " << r.err;
        EXPECT_EQ(PidOf(r), ownerPid);
        // The owner prints the writer's pid in front of each text. Searching for both lines in one
        // piece checks their order and that the second element, too, came from this process.
        EXPECT_NE(r.out.find("text an den Besitzer\nwriter " + std::to_string(getpid()) + " text noch einmal"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
    }
    EXPECT_EQ(GivenBlocks(), 0);
}

TEST_F(QueueOwnerTest, ABlockGivenForReadingCannotBeChangedByTheOwner) {
    PID ownerPid = 0;
    HQUEUE hq = 0;
    kvtest::Result r = SendToAnOwner("own-write", nullptr, ownerPid, hq);
    EXPECT_NE(r.out.find("text an den Besitzer"), std::string::npos) << r.out;
    // The peer reads the text first and then tries to change it. Its later word "written" would
    // mean that the change went through.
    EXPECT_EQ(r.out.find("written"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 0);  // killed by the fault (or ended by the sanitizer's report of it)
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Owners, QueueOwnerTest,
                         ::testing::Values(OwnerCase{nullptr, 0}, OwnerCase{"DosReadQueue.Mapped", SIGKILL},
                                           OwnerCase{"DosReadQueue.Taken", SIGKILL}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // part up to the dot is cut off: "DosReadQueue.Mapped" becomes
                             // "KilledAtMapped".
                             if (!info.param.crashAt) return std::string("FreesTheBlock");
                             std::string point = info.param.crashAt;
                             return "KilledAt" + point.substr(point.find('.') + 1);
                         });

// In one process: the order in which elements come out.
struct OrderCase {
    ULONG order;
    std::vector<ULONG> priorities;  // written with requests 0, 1, 2 ...
    std::vector<ULONG> requests;    // as read
};

class QueueOrderTest : public ::testing::TestWithParam<OrderCase> {
protected:
    kvtest::TempMachine m;
};

TEST_P(QueueOrderTest, ElementsComeOutInTheQueuesOrder) {
    HQUEUE hq = 0;
    ASSERT_EQ(DosCreateQueue(&hq, GetParam().order, kQueue), NO_ERROR);
    char text[] = "eigene Adresse";
    for (ULONG i = 0; i < GetParam().priorities.size(); ++i)
        ASSERT_EQ(DosWriteQueue(hq, i, sizeof text, text, GetParam().priorities[i]), NO_ERROR);
    for (ULONG want : GetParam().requests) {
        Element e = Read(hq);
        ASSERT_EQ(e.rc, NO_ERROR);
        EXPECT_EQ(e.req.ulData, want);
        // Compares addresses, not texts: what the owner writes to its own queue comes back as the
        // same pointer, neither copied nor mapped anew. There is nothing to free.
        EXPECT_EQ(e.pb, text);  // the owner's own address, as written
    }
    EXPECT_EQ(Read(hq).rc, ERROR_QUE_EMPTY);
    EXPECT_EQ(DosCloseQueue(hq), NO_ERROR);
}

// With priorities 0, 5, 1, 5 the two fives come out first in the order they were written, requests
// 1 and 3, then request 2 and last request 0. The first two cases use priorities that FIFO and
// LIFO must ignore, and the last shows that QUE_CONVERT_ADDRESS leaves the order alone.
INSTANTIATE_TEST_SUITE_P(Orders, QueueOrderTest,
                         ::testing::Values(OrderCase{QUE_FIFO, {0, 5, 1}, {0, 1, 2}},
                                           OrderCase{QUE_LIFO, {0, 5, 1}, {2, 1, 0}},
                                           OrderCase{QUE_PRIORITY, {0, 5, 1, 5}, {1, 3, 2, 0}},
                                           OrderCase{QUE_PRIORITY | QUE_CONVERT_ADDRESS, {15, 0}, {0, 1}}),
                         [](const auto& info) { return "Order" + std::to_string(info.param.order); });

TEST_F(QueueTest, PeekWalksTheElementsAndReadTakesTheOneNamed) {
    for (ULONG i = 10; i < 13; ++i) ASSERT_EQ(DosWriteQueue(hq, i, 0, nullptr, 0), NO_ERROR);
    REQUESTDATA req{};
    ULONG cb = 0, code = 0, second = 0;
    PVOID pb = nullptr;
    BYTE prio = 0;
    std::vector<ULONG> seen;
    // A code of 0 starts at the first element. Each call stores the code of the element it showed,
    // and passing that back moves on to the next, until the end of the queue ends the loop.
    while (DosPeekQueue(hq, &req, &cb, &pb, &code, DCWW_NOWAIT, &prio, 0) == NO_ERROR) {
        seen.push_back(req.ulData);
        if (req.ulData == 11) second = code;
    }
    EXPECT_EQ(seen, (std::vector<ULONG>{10, 11, 12}));
    Element e = Read(hq, DCWW_NOWAIT, second);
    ASSERT_EQ(e.rc, NO_ERROR);
    EXPECT_EQ(e.req.ulData, 11u);
    // The code named the element just taken. It must not slide on to a neighbour, so the read
    // fails while two elements are still there.
    EXPECT_EQ(Read(hq, DCWW_NOWAIT, second).rc, ERROR_QUE_ELEMENT_NOT_EXIST);
    EXPECT_EQ(Read(hq).req.ulData, 10u);
    EXPECT_EQ(Read(hq).req.ulData, 12u);
}

TEST_F(QueueTest, Results) {
    HQUEUE other = 0;
    PID pid = 0;
    ULONG n = 0;
    // Only the case differs from the queue SetUp made, so this is the same name.
    EXPECT_EQ(DosCreateQueue(&other, QUE_FIFO, "\\queues\\printf32"), ERROR_QUE_DUPLICATE);
    EXPECT_EQ(DosCreateQueue(&other, QUE_FIFO, "\\SEM32\\PRINTF32"), ERROR_QUE_INVALID_NAME);
    EXPECT_EQ(DosCreateQueue(&other, 3, "\\QUEUES\\ANDERE"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpenQueue(&pid, &other, "\\QUEUES\\GIBTESNICHT"), ERROR_QUE_NAME_NOT_EXIST);
    ASSERT_EQ(DosOpenQueue(&pid, &other, "\\Queues\\Printf32"), NO_ERROR);
    // The owner may open its own queue a second time and is told its own pid. The new handle is
    // separate: it is closed below and hq goes on working.
    EXPECT_EQ(pid, static_cast<PID>(getpid()));
    // Priorities end at 15, so 16 is the first one refused.
    EXPECT_EQ(DosWriteQueue(other, 0, 0, nullptr, 16), ERROR_QUE_INVALID_PRIORITY);
    EXPECT_EQ(DosWriteQueue(9999, 0, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(Read(hq).rc, ERROR_QUE_EMPTY);
    REQUESTDATA req{};
    ULONG cb = 0;
    PVOID pb = nullptr;
    EXPECT_EQ(DosReadQueue(hq, &req, &cb, &pb, 0, DCWW_NOWAIT, nullptr, 1), ERROR_CALL_NOT_IMPLEMENTED);
    // The wait argument takes DCWW_WAIT or DCWW_NOWAIT; 2 is neither.
    EXPECT_EQ(DosReadQueue(hq, &req, &cb, &pb, 0, 2, nullptr, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCloseQueue(other), NO_ERROR);
    EXPECT_EQ(DosQueryQueue(other, &n), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(DosCloseQueue(other), ERROR_QUE_INVALID_HANDLE);
    // Full: the element table holds 256.
    ULONG written = 0;
    while (DosWriteQueue(hq, written, 0, nullptr, 0) == NO_ERROR && written < 1000) ++written;
    // The loop writes before it looks at its bound: 256 writes succeed, the next one fails and
    // leaves written at 256. The bound of 1000 stops a queue that never fills.
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(DosWriteQueue(hq, 0, 0, nullptr, 0), ERROR_QUE_NO_MEMORY);
}

TEST_F(QueueTest, TheQueueEndsWithTheOwnersLastHandle) {
    HQUEUE again = 0;
    PID pid = 0;
    ASSERT_EQ(DosOpenQueue(&pid, &again, kQueue), NO_ERROR);
    ASSERT_EQ(DosCloseQueue(hq), NO_ERROR);
    hq = 0;
    // The handle the queue was created with is gone, but the owner still has another one, so the
    // queue takes and gives elements as before.
    EXPECT_EQ(DosWriteQueue(again, 5, 0, nullptr, 0), NO_ERROR);
    EXPECT_EQ(Read(again).req.ulData, 5u);
    ASSERT_EQ(DosCloseQueue(again), NO_ERROR);
    auto r = kvtest::Run("queue_peer", {"send", kQueue, "zu spaet", "0", "0"});
    // The peer reports on its error output which call failed, here the open, and ends with status
    // 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "open 343\n");
}

// Changes a field of the element with that request value right in the
// queue's host object, as a writer gone wrong could: the field lies
// `fieldFromRequest` bytes after the request value.
bool DamageElement(ULONG request, long fieldFromRequest, std::uint32_t value) {
    // The object name brings its own leading slash, so it can be joined directly to the directory.
    std::string path = "/dev/shm" + kv::machine::ObjectName("que", kQueue);
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct stat st {};
    fstat(fd, &st);
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) return false;
    auto* bytes = static_cast<unsigned char*>(map);
    bool done = false;
    // Looks at each four-byte step from the start and changes only the first match. The request
    // value therefore has to be one that occurs nowhere earlier in the object.
    for (std::size_t at = 0; at + sizeof request <= size && !done; at += 4) {
        if (std::memcmp(bytes + at, &request, sizeof request) != 0) continue;
        // The distance may be negative, for fields that lie ahead of the request value.
        std::memcpy(bytes + at + fieldFromRequest, &value, sizeof value);
        done = true;
    }
    munmap(map, size);
    // False when the value was not found, so that a test does not go on with an undamaged queue.
    return done;
}

struct DamageCase {
    const char* what;
    long fieldFromRequest;  // in the element record: request at 8, priority at 64, the block's offset at 60
    std::uint32_t value;
    APIRET rc;  // what reading the damaged element gives; NO_ERROR: it is dropped unseen
    int kept;   // blocks left: one when the element no longer names the block it was given with
};

// QueueTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class QueueDamageTest : public QueueTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(QueueDamageTest, ADamagedElementIsNeverFollowed) {
    // A striking value, because DamageElement finds the element by searching the object for it.
    constexpr ULONG kMarked = 0xC0FFEE11;
    auto r = kvtest::Run("queue_peer", {"send", kQueue, "beschaedigt", std::to_string(kMarked), "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A sound element behind the damaged one shows that the queue can still be read past it.
    ASSERT_EQ(DosWriteQueue(hq, 2, 0, nullptr, 0), NO_ERROR);
    ASSERT_TRUE(DamageElement(kMarked, GetParam().fieldFromRequest, GetParam().value));
    Element e = Read(hq);
    if (GetParam().rc == NO_ERROR) {
        ULONG n = 0;
        EXPECT_EQ(e.rc, NO_ERROR);
        EXPECT_EQ(e.req.ulData, 2u);  // the damaged one was passed over
        ASSERT_EQ(DosQueryQueue(hq, &n), NO_ERROR);
        EXPECT_EQ(n, 0u);
    } else {
        EXPECT_EQ(e.rc, GetParam().rc);
        EXPECT_EQ(e.req.ulData, kMarked);
        // The element itself is delivered, with its request value, but no address comes with it.
        EXPECT_EQ(e.pb, nullptr);
        EXPECT_EQ(Read(hq).req.ulData, 2u);
    }
    EXPECT_EQ(Read(hq).rc, ERROR_QUE_EMPTY);
    // The damaged element's block is not kept for it, unless the element no
    // longer says which block it was: then it stays until the owner ends.
    EXPECT_EQ(GivenBlocks(), GetParam().kept);
}

// The distances are field offsets less the request's own 8: the priority at 64 gives 56, the
// block's offset at 60 gives 52, and -8 reaches the start of the record. Damaged bookkeeping drops
// the element unseen, while a damaged block reference makes the read fail.
INSTANTIATE_TEST_SUITE_P(Damage, QueueDamageTest,
                         ::testing::Values(DamageCase{"PriorityAbove15", 56, 99, NO_ERROR, 0},
                                           DamageCase{"NotFreeNorUsed", -8, 7, NO_ERROR, 0},
                                           DamageCase{"CodeZero", -4, 0, NO_ERROR, 0},
                                           DamageCase{"OffsetBeyondTheBlock", 52, 4096, ERROR_INVALID_ADDRESS, 0},
                                           DamageCase{"ABlockNeverMade", 48, 999999, ERROR_INVALID_ADDRESS, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(GiveSharedMemTest, Results) {
    kvtest::TempMachine m;
    PVOID priv = nullptr, given = nullptr;
    ASSERT_EQ(DosAllocMem(&priv, 4096, fALLOC), NO_ERROR);
    ASSERT_EQ(DosAllocSharedMem(&given, nullptr, 4096, fALLOC | OBJ_GIVEABLE), NO_ERROR);
    auto dead = kvtest::Run("queue_peer", {"exit"});  // a process that has ended
    // The parent process serves as a living process other than this one. The private block is
    // refused for its own sake: it was not allocated with OBJ_GIVEABLE.
    EXPECT_EQ(DosGiveSharedMem(priv, getppid(), PAG_READ), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosGiveSharedMem(given, getppid(), 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGiveSharedMem(given, PidOf(dead), PAG_READ), ERROR_INVALID_PROCID);
    EXPECT_EQ(DosGiveSharedMem(given, static_cast<PID>(getpid()), PAG_READ), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 1);
    // Giving the block to the process that already has it adds no use that needs a second free.
    EXPECT_EQ(DosFreeMem(given), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 0);
    EXPECT_EQ(DosFreeMem(priv), NO_ERROR);
}

TEST(GiveSharedMemTest, MoreSmallBlocksThanAPoolHoldsAreAllKeptApartAndAllGo) {
    kvtest::TempMachine m;
    std::vector<PVOID> blocks(300, nullptr);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(DosAllocSharedMem(&blocks[i], nullptr, 32, fALLOC | OBJ_GIVEABLE), NO_ERROR) << i;
        std::snprintf(static_cast<char*>(blocks[i]), 32, "Block %zu", i);
    }
    // The texts are checked only after the last block was written, so blocks that overlapped would
    // show an overwritten number.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(std::string(static_cast<const char*>(blocks[i])), "Block " + std::to_string(i));
    EXPECT_EQ(GivenBlocks(), 300);
    for (PVOID pb : blocks) EXPECT_EQ(DosFreeMem(pb), NO_ERROR);
    EXPECT_EQ(GivenBlocks(), 0);
    // A slot used again is zero-filled.
    PVOID again = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&again, nullptr, 32, fALLOC | OBJ_GIVEABLE), NO_ERROR);
    // The earlier blocks each began with "B", so a reused slot that was not cleared would show
    // that letter here.
    EXPECT_EQ(static_cast<const char*>(again)[0], '\0');
    EXPECT_EQ(DosFreeMem(again), NO_ERROR);
}

}  // namespace
