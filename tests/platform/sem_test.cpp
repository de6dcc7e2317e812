/*
 * Checks the OS/2 semaphore calls as a program sees them: event semaphores with their post counts,
 * mutexes with an owner and a request count, and the critical section. Waits run on extra threads,
 * while the ipc_helper program plays the second process that posts, or that ends and leaves
 * something behind. Time-outs run on a manual clock: the test switches it on before it starts the
 * waiting thread, then advances it until that thread reports its end through an atomic flag.
 * Results written by a thread are compared after the join.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kv/clock.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace {

int RunHelper(std::vector<std::string> args) { return kvtest::Run("ipc_helper", std::move(args)).status; }

class SemTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, so a manual clock cannot stall the waits
    // of a later test.
    void TearDown() override { kv::clock::SetManual(false); }
    kvtest::TempMachine m;
};

TEST_F(SemTest, PostCountsAndResults) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    // The odd start value shows that the reset writes the count even when it returns
    // ERROR_ALREADY_RESET.
    ULONG count = 99;
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(count, 0u);
    // A post to a semaphore that is already posted returns an error code but still counts: three
    // posts give one NO_ERROR and a count of 3.
    APIRET want[] = {NO_ERROR, ERROR_ALREADY_POSTED, ERROR_ALREADY_POSTED};
    for (APIRET rc : want) EXPECT_EQ(DosPostEventSem(hev), rc);
    ASSERT_EQ(DosQueryEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    // A reset hands back the count from before it cleared it, so this one still reports 3.
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_INVALID_HANDLE);
}

TEST_F(SemTest, PostCountStopsAt65535) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, TRUE), NO_ERROR);
    ULONG count = 0;
    ASSERT_EQ(DosQueryEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    // Creation as posted counts as the first post. The loop adds 65534 more, which makes 65535,
    // and the next post is refused and leaves the count as it is.
    for (int i = 1; i < 65535; ++i) ASSERT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_TOO_MANY_POSTS);
    ASSERT_EQ(DosQueryEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 65535u);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, ImmediateWaitSeesTheState) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    DosPostEventSem(hev);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, 10), NO_ERROR);  // stays posted
    EXPECT_EQ(DosWaitEventSem(12345, 0), ERROR_INVALID_HANDLE);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, TimedWaitEndsWhenTheClockPassesTheTimeout) {
    // The clock must be manual before the waiter starts, or the wait could begin on real time.
    kv::clock::SetManual(true);
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    std::atomic<bool> ended{false};
    APIRET rc = 0;
    std::uint64_t start = kv::clock::NowMs();
    std::thread waiter([&] {
        rc = DosWaitEventSem(hev, 1000);
        ended = true;
    });
    // The waiter may start late; a time-out counts from when it began.
    kv::clock::Advance(999);
    // Holds however the threads are scheduled: the wait began at or after start, so at most 999 of
    // its 1000 ms have passed.
    EXPECT_FALSE(ended);
    while (!ended) kv::clock::Advance(1);
    waiter.join();
    EXPECT_EQ(rc, ERROR_TIMEOUT);
    // A waiter that began late ends late, so only the lower bound is certain.
    EXPECT_GE(kv::clock::NowMs() - start, 1000u);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, WaitOnANamedSemaphoreEndsByPostFromAnotherProcessOrByTimeOut) {
    PVOID p = nullptr;
    // The helper is given both names, so the block has to exist before it runs, though this test
    // looks only at the semaphore.
    ASSERT_EQ(DosAllocSharedMem(&p, "\\SHAREMEM\\Wait", 4096, fALLOC), NO_ERROR);
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\Wait", &hev, 0, FALSE), NO_ERROR);
    APIRET rc = 99;
    // It does not matter whether the helper posts before or after this wait begins, because an
    // event stays posted until it is reset.
    std::thread waiter([&] { rc = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); });
    EXPECT_EQ(RunHelper({"shm-write", "\\SHAREMEM\\Wait", "\\SEM32\\Wait", "x"}), 0);
    waiter.join();
    EXPECT_EQ(rc, NO_ERROR);
    ULONG count = 0;
    // Clears the helper's post; otherwise the timed wait below would return NO_ERROR at once.
    DosResetEventSem(hev, &count);
    kv::clock::SetManual(true);
    std::atomic<bool> ended{false};
    std::thread timed([&] {
        rc = DosWaitEventSem(hev, 250);
        ended = true;
    });
    // One millisecond short of the 250, so the wait cannot have timed out yet, even if it began
    // before this step.
    kv::clock::Advance(249);
    EXPECT_FALSE(ended);
    while (!ended) kv::clock::Advance(1);
    timed.join();
    EXPECT_EQ(rc, ERROR_TIMEOUT);
    DosCloseEventSem(hev);
    DosFreeMem(p);
}

TEST_F(SemTest, PostWakesEveryWaiter) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    // The vector has its full size before the threads start, because each lambda keeps a reference
    // to its own element and growth would move them.
    std::vector<APIRET> rcs(3, 99);
    std::vector<std::thread> waiters;
    for (auto& rc : rcs) waiters.emplace_back([&] { rc = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); });
    // May come before some of the threads have begun to wait; they return too, since the event
    // stays posted.
    DosPostEventSem(hev);
    for (auto& t : waiters) t.join();
    for (APIRET rc : rcs) EXPECT_EQ(rc, NO_ERROR);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, NamedSemaphoresAndTheirNames) {
    HEV hev = 0, again = 0, other = 0;
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\Korvid.Marlo", &hev, 0, FALSE), NO_ERROR);
    // Names are compared without regard to case, and events and mutexes share one set of names, so
    // the mutex below is refused as a duplicate too.
    EXPECT_EQ(DosCreateEventSem("\\sem32\\KORVID.MARLO", &other, 0, FALSE), ERROR_DUPLICATE_NAME);
    HMTX hmtx = 0;
    EXPECT_EQ(DosCreateMutexSem("\\SEM32\\Korvid.Marlo", &hmtx, 0, FALSE), ERROR_DUPLICATE_NAME);
    // Opening a semaphore this process already has gives the same handle and adds one use, which
    // needs its own close.
    ASSERT_EQ(DosOpenEventSem("\\SEM32\\korvid.marlo", &again), NO_ERROR);
    EXPECT_EQ(again, hev);
    // The name exists but belongs to an event, so opening it as a mutex reports not found.
    EXPECT_EQ(DosOpenMutexSem("\\SEM32\\Korvid.Marlo", &hmtx), ERROR_SEM_NOT_FOUND);
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\Korvid.LockMarlo", &other), ERROR_SEM_NOT_FOUND);
    // In turn: no prefix, nothing after the prefix, the prefix of shared memory, a wildcard, a
    // pipe sign, an empty part between two backslashes, and a forward slash.
    const char* badNames[] = {"Korvid.Marlo", "\\SEM32\\", "\\SHAREMEM\\Korvid", "\\SEM32\\a*b", "\\SEM32\\a|b",
                              "\\SEM32\\a\\\\b", "\\SEM32\\a/b"};
    for (const char* name : badNames) {
        EXPECT_EQ(DosCreateEventSem(name, &other, 0, FALSE), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(DosOpenEventSem(name, &other), ERROR_INVALID_NAME) << name;
    }
    std::string longName = "\\SEM32\\" + std::string(300, 'x');
    EXPECT_EQ(DosCreateEventSem(longName.c_str(), &other, 0, FALSE), ERROR_INVALID_NAME);
    // The prefix has 7 characters, so 247 in all are accepted while the 307 above are too many.
    std::string wide = "\\SEM32\\" + std::string(240, 'y');
    ASSERT_EQ(DosCreateEventSem(wide.c_str(), &other, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(other), NO_ERROR);
    // Two opens, two closes; then the name is gone and can be made anew.
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\Korvid.Marlo", &again), ERROR_SEM_NOT_FOUND);
    // The semaphore is new and not the old one revived: the post made between the two closes does
    // not show in its count.
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\Korvid.Marlo", &hev, 0, FALSE), NO_ERROR);
    ULONG count = 9;
    EXPECT_EQ(DosQueryEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 0u);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, ChecksArgumentsInOrder) {
    HEV hev = 0;
    EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateEventSem(nullptr, &hev, 0x10, FALSE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\x", nullptr), ERROR_INVALID_PARAMETER);
    // Without a name, the open goes by the handle passed in, so an unknown number gives a handle
    // error and not a name error.
    hev = 4242;
    EXPECT_EQ(DosOpenEventSem(nullptr, &hev), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(4242), ERROR_INVALID_HANDLE);
    // Both arguments are wrong here and the handle is reported, so it is checked before the
    // pointer. With a valid handle, the null pointer is reported below.
    EXPECT_EQ(DosResetEventSem(4242, nullptr), ERROR_INVALID_HANDLE);
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE), NO_ERROR);
    EXPECT_EQ(DosResetEventSem(hev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryEventSem(hev, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosRequestMutexSem(hev, 0), ERROR_INVALID_HANDLE);  // an event is no mutex
    DosCloseEventSem(hev);
}

TEST_F(SemTest, ASemaphoreOfADeadProcessIsGone) {
    // The helper has ended once its status is known, so its name must now be unknown to an open
    // and free for a new semaphore.
    ASSERT_EQ(RunHelper({"sem-leave", "\\SEM32\\Korvid.LockMarlo"}), 0);
    HEV hev = 0;
    EXPECT_EQ(DosOpenEventSem("\\SEM32\\Korvid.LockMarlo", &hev), ERROR_SEM_NOT_FOUND);
    EXPECT_EQ(DosCreateEventSem("\\SEM32\\Korvid.LockMarlo", &hev, 0, FALSE), NO_ERROR);
    DosCloseEventSem(hev);
}

TEST_F(SemTest, MutexOwnershipAndRequestCount) {
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    ASSERT_EQ(DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), NO_ERROR);
    // The owner may request again without blocking, even with a time-out of 0; the count rises to
    // 2 and two releases are needed.
    ASSERT_EQ(DosRequestMutexSem(hmtx, 0), NO_ERROR);
    PID pid = 0;
    TID tid = 0;
    ULONG count = 0;
    ASSERT_EQ(DosQueryMutexSem(hmtx, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(pid, static_cast<PID>(getpid()));
    EXPECT_EQ(tid, 1u);
    EXPECT_EQ(count, 2u);
    APIRET fromOther = 0, requestOther = 0;
    // Ownership belongs to the thread and not to the process: another thread here can neither
    // release the mutex nor get it.
    std::thread other([&] {
        fromOther = DosReleaseMutexSem(hmtx);
        requestOther = DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN);
    });
    other.join();
    EXPECT_EQ(fromOther, ERROR_NOT_OWNER);
    EXPECT_EQ(requestOther, ERROR_TIMEOUT);
    // A mutex that is still owned cannot be closed; the refused close leaves both requests in
    // place for the releases that follow.
    EXPECT_EQ(DosCloseMutexSem(hmtx), ERROR_SEM_BUSY);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), ERROR_NOT_OWNER);
    ASSERT_EQ(DosQueryMutexSem(hmtx, &pid, &tid, &count), NO_ERROR);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

TEST_F(SemTest, MutexRequestTimesOutOnThePlatformClock) {
    kv::clock::SetManual(true);
    HMTX hmtx = 0;
    // Created as owned by this thread, so the request from the other thread has to wait.
    ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, TRUE), NO_ERROR);
    std::atomic<bool> ended{false};
    APIRET rc = 0;
    std::thread waiter([&] {
        rc = DosRequestMutexSem(hmtx, 500);
        ended = true;
    });
    kv::clock::Advance(499);
    EXPECT_FALSE(ended);
    while (!ended) kv::clock::Advance(1);
    waiter.join();
    EXPECT_EQ(rc, ERROR_TIMEOUT);
    // A release hands the mutex to a waiter.
    std::thread taker([&] {
        rc = DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT);
        // The taker must release before it ends, because a mutex that is still owned refuses the
        // close at the end of the test.
        if (rc == NO_ERROR) DosReleaseMutexSem(hmtx);
    });
    DosReleaseMutexSem(hmtx);
    taker.join();
    EXPECT_EQ(rc, NO_ERROR);
    DosCloseMutexSem(hmtx);
}

TEST_F(SemTest, NamedMutexOfADeadOwnerReportsIt) {
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\Korvid.Mutex", &hmtx, 0, FALSE), NO_ERROR);
    ASSERT_EQ(RunHelper({"mutex-leave", "\\SEM32\\Korvid.Mutex"}), 0);
    // The error code still grants the mutex: the caller becomes the owner and has to release it,
    // as the next line shows.
    EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_INDEFINITE_WAIT), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    DosCloseMutexSem(hmtx);
}

TEST_F(SemTest, NamedMutexOfAnOwnerNotYetReapedIsReportedDeadAtOnce) {
    HMTX hmtx = 0;
    ASSERT_EQ(DosCreateMutexSem("\\SEM32\\Korvid.Mutex", &hmtx, 0, FALSE), NO_ERROR);
    std::string program = kvtest::BinDir() + "/ipc_helper";
    std::vector<std::string> args = {program, "mutex-leave", "\\SEM32\\Korvid.Mutex"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list ends with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Spawned directly so that the test itself decides when the child is reaped.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // ended, still a zombie
    // A zombie keeps its process ID, so the mere existence of that ID does not prove a living
    // owner. The request may not wait, so the death has to be noticed in this one call.
    EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), ERROR_SEM_OWNER_DIED);
    EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
    waitpid(pid, nullptr, 0);
    DosCloseMutexSem(hmtx);
}

TEST_F(SemTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    EXPECT_EQ(DosExitCritSec(), ERROR_CRITSEC_UNDERFLOW);
    ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
    ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
    std::atomic<bool> inside{false};
    std::thread other([&] {
        DosEnterCritSec();
        inside = true;
        DosExitCritSec();
    });
    // Two enters need two exits: after this one the depth is 1 and the other thread is still kept
    // out.
    EXPECT_EQ(DosExitCritSec(), NO_ERROR);
    EXPECT_FALSE(inside);
    EXPECT_EQ(DosExitCritSec(), NO_ERROR);
    other.join();
    EXPECT_TRUE(inside);
    EXPECT_EQ(DosExitCritSec(), ERROR_CRITSEC_UNDERFLOW);
}

}  // namespace
