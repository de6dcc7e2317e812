/*
 * Runs real threads through DosCreateThread, DosWaitThread and DosExit and checks ids, results and
 * error codes. The thread functions report through global atomics, which the tests read after a
 * wait has collected the thread. A finished thread can be collected once; after that its id is
 * invalid.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kv/thread.h"
#include "os2.h"

namespace {

std::atomic<ULONG> g_seen{0};
std::atomic<TID> g_tidSeen{0};
std::atomic<bool> g_afterExit{false};
std::atomic<bool> g_cleanedUp{false};
HEV g_gate = 0;

void APIENTRY Record(ULONG param) {
    g_seen = param;
    g_tidSeen = kv::thread::CurrentTid();
}

void APIENTRY WaitForGate(ULONG) { DosWaitEventSem(g_gate, SEM_INDEFINITE_WAIT); }

struct Cleanup {
    ~Cleanup() { g_cleanedUp = true; }
};

// DosExit unwinds this thread's stack: c is destroyed, which sets g_cleanedUp, and the assignment
// after the call is not reached.
void APIENTRY ExitEarly(ULONG) {
    Cleanup c;
    DosExit(EXIT_THREAD, 0);
    g_afterExit = true;
}

TEST(ThreadTest, RunsTheFunctionAndIsWaitedForOnce) {
    EXPECT_EQ(kv::thread::CurrentTid(), 1u);
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Record, 0x1234, 0, 16384), NO_ERROR);
    EXPECT_GT(tid, 1u);
    // DosWaitThread takes the id through a pointer and may write to it, so tid stays as the copy
    // to compare with.
    TID wait = tid;
    ASSERT_EQ(DosWaitThread(&wait, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(g_seen, 0x1234u);
    EXPECT_EQ(g_tidSeen, tid);
    EXPECT_EQ(DosWaitThread(&wait, DCWW_WAIT), ERROR_INVALID_THREADID);
}

TEST(ThreadTest, NoWaitOnARunningThread) {
    // The gate exists before the thread starts and is not posted until later, so the thread is
    // still running at the DCWW_NOWAIT call.
    ASSERT_EQ(DosCreateEventSem(nullptr, &g_gate, 0, FALSE), NO_ERROR);
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, WaitForGate, 0, 0, 16384), NO_ERROR);
    TID wait = tid;
    EXPECT_EQ(DosWaitThread(&wait, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
    DosPostEventSem(g_gate);
    // Id 0 waits for whichever thread ends and returns its id.
    TID any = 0;
    ASSERT_EQ(DosWaitThread(&any, DCWW_WAIT), NO_ERROR);
    EXPECT_EQ(any, tid);
    any = 0;
    EXPECT_EQ(DosWaitThread(&any, DCWW_NOWAIT), ERROR_INVALID_THREADID);
    DosCloseEventSem(g_gate);
}

TEST(ThreadTest, ExitThreadEndsOnlyTheCallingThread) {
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, ExitEarly, 0, 0, 16384), NO_ERROR);
    ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
    EXPECT_FALSE(g_afterExit);
    EXPECT_TRUE(g_cleanedUp);
}

TEST(ThreadTest, ChecksArguments) {
    TID tid = 0;
    EXPECT_EQ(DosCreateThread(nullptr, Record, 0, 0, 16384), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateThread(&tid, nullptr, 0, 0, 16384), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateThread(&tid, Record, 0, 0x100, 16384), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
    tid = 1;
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), ERROR_INVALID_THREADID);
    tid = 999999;
    EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), ERROR_INVALID_THREADID);
    tid = 2;
    EXPECT_EQ(DosWaitThread(&tid, 7), ERROR_INVALID_PARAMETER);
}

TEST(ThreadDeathTest, ExitProcessEndsWithTheResult) {
    // EXPECT_EXIT runs the statement in a child process, so the test program survives the exit.
    EXPECT_EXIT(DosExit(EXIT_PROCESS, 7), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(DosExit(EXIT_THREAD, 3), ::testing::ExitedWithCode(3), "");  // thread 1 ends the process
}

}  // namespace
