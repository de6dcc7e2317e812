// The history log: what one call to History leaves in ".HISTORY".
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EA.h"
#include "History.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "raw_ea.h"

using namespace kv::literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDir = "C:\\KORVID\\Benutzer\\anna";
constexpr const char* kEntry = "Korvid: Profil umgeschaltet (21.12.05 / 14:05:33)";

// Local wall time in milliseconds since 1970 (days from the civil date).
std::int64_t WallMs(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
    return ((days * 24 + hh) * 60 + mm) * 60000 + ss * 1000;
}

struct Value {
    USHORT usType;
    std::string bytes;
};

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "KORVID/Benutzer/anna"));
        setenv("OS2_COUNTRY", "49", 1);
        kv::clock::SetWall(WallMs(2005, 12, 21, 14, 5, 33));
    }
    void TearDown() override {
        kv::fault::Clear();
        unsetenv("OS2_COUNTRY");
    }

    static void Store(const std::vector<Value>& values) {
        std::vector<STRUC_EAT_DATA> ar;
        for (const Value& v : values) ar.push_back({v.usType, USHORT(v.bytes.size()), const_cast<char*>(v.bytes.data())});
        ar.push_back({0, 0, nullptr});
        ASSERT_TRUE(EAWriteMV(kDir, ".HISTORY", EAT_MVMT, ar.data()));
    }
    static void StoreTexts(int n, const std::string& prefix = "Eintrag ") {
        std::vector<Value> values;
        for (int i = 0; i < n; ++i) values.push_back({EAT_ASCII, prefix + std::to_string(i)});
        Store(values);
    }
    // The stored log, value by value; the whole layout is checked on the way.
    static std::vector<Value> Log() {
        std::vector<Value> values;
        std::vector<std::string> buffers(300, std::string(300, '\0'));
        std::vector<STRUC_EAT_DATA> ar;
        for (auto& b : buffers) ar.push_back({0, 300, b.data()});
        ar.push_back({0, 0, nullptr});
        EXPECT_TRUE(EAReadMV(kDir, ".HISTORY", EAT_MVMT, ar.data()));
        for (size_t i = 0; i < buffers.size() && ar[i].uscValue > 0; ++i) {
            values.push_back({ar[i].usEAType, buffers[i].substr(0, ar[i].uscValue)});
        }
        return values;
    }
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const Value& v : Log()) {
            EXPECT_EQ(v.usType, EAT_ASCII);
            texts.push_back(v.bytes);
        }
        return texts;
    }

    kvtest::TempMachine m;
};

TEST_F(HistoryTest, TheFirstEntryMakesTheLog) {
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    EXPECT_EQ(Texts(), std::vector<std::string>{kEntry});
    // Stored multi-typed, code page 0, one text without its zero.
    using cutiltest::Word;
    EXPECT_EQ(cutiltest::RawEA(kDir, ".HISTORY"),
              Word(EAT_MVMT) + Word(0) + Word(1) + Word(EAT_ASCII) + Word(USHORT(std::strlen(kEntry))) + kEntry);
}

TEST_F(HistoryTest, AppendsAndKeepsAtMost256) {
    for (int iStored : {1, 255, 256}) {
        StoreTexts(iStored);
        ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet")) << iStored;
        std::vector<std::string> texts = Texts();
        ASSERT_EQ(texts.size(), size_t(std::min(iStored + 1, 256))) << iStored;
        EXPECT_EQ(texts.front(), iStored == 256 ? "Eintrag 1" : "Eintrag 0") << iStored;
        EXPECT_EQ(texts[texts.size() - 2], "Eintrag " + std::to_string(iStored - 1)) << iStored;
        EXPECT_EQ(texts.back(), kEntry) << iStored;
    }
}

TEST_F(HistoryTest, AnEmptyValueEndsTheStoredList) {
    Store({{EAT_ASCII, "erster"}, {EAT_ASCII, "zweiter"}, {EAT_ASCII, ""}, {EAT_ASCII, "vierter"}});
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"erster", "zweiter", kEntry}));
}

TEST_F(HistoryTest, StoredValuesAreCarriedCutTo63) {
    std::string szLong(80, 'L');
    Store({{EAT_ASCII, szLong}, {EAT_BINARY, std::string(70, '\x01')}});
    ASSERT_TRUE(History(kDir, "Korvid", "Profil umgeschaltet"));
    std::vector<Value> log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].usType, EAT_ASCII);
    EXPECT_EQ(log[0].bytes, szLong.substr(0, 63));
    EXPECT_EQ(log[1].usType, EAT_BINARY);
    EXPECT_EQ(log[1].bytes, std::string(63, '\x01'));
}

TEST_F(HistoryTest, EntriesAreCutTo63Characters) {
    constexpr auto kEvent = "Falsches Paßwort und noch sehr viel mehr Text, als hineinpasst"_cp850;
    ASSERT_TRUE(History(kDir, "Avelin", kEvent));
    std::string expected = ("Avelin: "_cp850.view().data() + std::string(kEvent.view())).substr(0, 63);
    EXPECT_EQ(Texts(), std::vector<std::string>{expected});
}

TEST_F(HistoryTest, CodePage850EventsStayBytes) {
    ASSERT_TRUE(History(kDir, "Avelin", "Falsches Paßwort"_cp850));
    EXPECT_EQ(Texts(), std::vector<std::string>{std::string("Avelin: Falsches Paßwort (21.12.05 / 14:05:33)"_cp850.view())});
}

TEST_F(HistoryTest, AnUnreadableLogIsLeftAlone) {
    ASSERT_TRUE(EAWriteASCII(kDir, ".HISTORY", "kein Protokoll"));
    EXPECT_FALSE(History(kDir, "Korvid", "Profil umgeschaltet"));
    char sz[32];
    USHORT usc = sizeof(sz);
    ASSERT_TRUE(EAReadASCII(kDir, ".HISTORY", sz, &usc));
    EXPECT_STREQ(sz, "kein Protokoll");

    EXPECT_FALSE(History("C:\\KORVID\\Benutzer\\niemand", "Korvid", "Profil umgeschaltet"));
}

TEST_F(HistoryTest, AFailedWriteKeepsTheOldLog) {
    StoreTexts(3);
    kv::fault::Arm("DosSetPathInfo", ERROR_DISK_FULL);
    EXPECT_FALSE(History(kDir, "Korvid", "Profil umgeschaltet"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Eintrag 0", "Eintrag 1", "Eintrag 2"}));
}

TEST_F(HistoryTest, WithoutCountryInformationTheEntryHasNoDateAndTime) {
    kv::fault::Arm("DosQueryCtryInfo", ERROR_NO_COUNTRY_OR_CODEPAGE);
    ASSERT_TRUE(History(kDir, "Korvid", "Initialisierung"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Korvid: Initialisierung ( / )"});
}

TEST_F(HistoryTest, AnEntryThatCannotBeBuiltIsNotWritten) {
    StoreTexts(2);
    kv::fault::Arm("DosInsertMessage", ERROR_MR_MID_NOT_FOUND);
    EXPECT_FALSE(History(kDir, "Korvid", "Initialisierung"));
    kv::fault::Clear();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Eintrag 0", "Eintrag 1"}));
}

TEST_F(HistoryTest, TheClockGivesDateAndTime) {
    kv::clock::SetWall(WallMs(2026, 1, 2, 3, 4, 5));
    ASSERT_TRUE(History(kDir, "Korvid", "Initialisierung"));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Korvid: Initialisierung (02.01.26 / 03:04:05)"});
}

// ---- several processes on one log ------------------------------------------

// The stored texts without their date and time: "P1: Eintrag 07".
std::vector<std::string> WithoutTime(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) out.push_back(text.substr(0, text.find(" (")));
    return out;
}

// Waits until the thread tid sleeps in a wait of the kernel (a lock, a
// condition; the state field of /proc/self/task/<tid>/stat is 'S') or its
// work is done.
template <typename Result>
void WaitUntilAsleep(const std::atomic<pid_t>& tid, const std::future<Result>& work) {
    while (work.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::size_t at = line.rfind(") ");
            if (at != std::string::npos && at + 2 < line.size() && line[at + 2] == 'S') return;
        }
        std::this_thread::yield();
    }
}

std::string AppendedText(const std::string& szUser, int i) {
    return szUser + ": Eintrag " + (i < 10 ? "0" : "") + std::to_string(i);
}

// The login program and the user object class write one user's log from two
// processes: every append that reports success must stay in the log.
TEST_F(HistoryTest, AppendsOfSeveralProcessesAtOnceAllStay) {
    constexpr int kProcesses = 4;
    constexpr int kAppends = 30;
    std::vector<kvtest::Result> results(kProcesses);
    std::vector<std::thread> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.emplace_back([&results, i] {
            results[i] = kvtest::Run("history_append", {kDir, "P" + std::to_string(i), std::to_string(kAppends)});
        });
    }
    for (std::thread& t : children) t.join();
    for (const kvtest::Result& r : results) ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> texts = WithoutTime(Texts());
    EXPECT_EQ(texts.size(), size_t(kProcesses * kAppends));
    for (int i = 0; i < kProcesses; ++i) {
        std::string szUser = "P" + std::to_string(i);
        std::vector<std::string> own, expected;
        for (const std::string& text : texts)
            if (text.compare(0, szUser.size() + 1, szUser + ":") == 0) own.push_back(text);
        for (int j = 0; j < kAppends; ++j) expected.push_back(AppendedText(szUser, j));
        EXPECT_EQ(own, expected) << szUser;  // each one once, in the order it was made
    }
}

// A writer killed while it holds the lock, before or after its write: the
// next append neither waits for it nor loses what the log held. With the
// lock kept open by another process the dead writer's lock is taken over;
// without, the lock goes with the writer.
TEST_F(HistoryTest, AWriterKilledHoldingTheLockLeavesTheLogWhole) {
    struct Case {
        const char* pszCrashAt;
        int iAppends;  // the killed writer's
        int iWritten;  // of them in the log
        bool fLockKeptOpen;
    };
    const Case cases[] = {
        {"HistoryLocked", 1, 0, false}, {"HistoryLocked", 1, 0, true},     {"HistoryLocked:3", 3, 2, true},
        {"HistoryWritten", 1, 1, false}, {"HistoryWritten:2", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCrashAt + std::string(c.fLockKeptOpen ? ", lock kept open" : ""));
        StoreTexts(3);
        HMTX hmtx = NULLHANDLE;
        if (c.fLockKeptOpen) {
            ASSERT_EQ(DosCreateMutexSem(HISTORY_LOCKNAME, &hmtx, 0, FALSE), NO_ERROR);
        }
        setenv("OS2_CRASH_AT", c.pszCrashAt, 1);
        kvtest::Result r = kvtest::Run("history_append", {kDir, "Tot", std::to_string(c.iAppends)});
        unsetenv("OS2_CRASH_AT");
        ASSERT_EQ(r.signal, SIGKILL) << r.err;
        if (c.fLockKeptOpen) {
            PID pid = 0;
            TID tid = 0;
            ULONG ulCount = 0;
            ASSERT_EQ(DosQueryMutexSem(hmtx, &pid, &tid, &ulCount), NO_ERROR);
            EXPECT_NE(pid, 0u) << "the dead writer still owns the lock";
        }

        ASSERT_TRUE(History(kDir, "Korvid", "Initialisierung"));
        ASSERT_EQ(kvtest::Run("history_append", {kDir, "Danach", "1"}).status, 0);
        std::vector<std::string> expected = {"Eintrag 0", "Eintrag 1", "Eintrag 2"};
        for (int i = 0; i < c.iWritten; ++i) expected.push_back(AppendedText("Tot", i));
        expected.push_back("Korvid: Initialisierung");
        expected.push_back(AppendedText("Danach", 0));
        EXPECT_EQ(WithoutTime(Texts()), expected);
        if (hmtx != NULLHANDLE) {
            EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
        }
    }
}

// The events with which the test and history_hold tell each other when the
// lock is held and when to let it go.
constexpr const char* kHeld = "\\SEM32\\KvTest.History.Held";
constexpr const char* kRelease = "\\SEM32\\KvTest.History.Release";

// With the platform clock standing still the time-out of the wait never
// passes; the wait must end when the holder lets go, not at its deadline.
TEST_F(HistoryTest, AWaitOnAStoppedClockEndsWhenTheHolderLetsGo) {
    HEV hevHeld = NULLHANDLE;
    HEV hevRelease = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(kHeld, &hevHeld, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(kRelease, &hevRelease, 0, FALSE), NO_ERROR);
    kvtest::Result holder;
    std::thread holderThread([&holder] { holder = kvtest::Run("history_hold", {kHeld, kRelease, kDir}); });
    EXPECT_EQ(DosWaitEventSem(hevHeld, SEM_INDEFINITE_WAIT), NO_ERROR);

    kv::clock::SetManual(true);
    std::atomic<pid_t> tidAppend{0};
    auto append = std::async(std::launch::async, [&tidAppend] {
        tidAppend = static_cast<pid_t>(syscall(SYS_gettid));
        return History(kDir, "Korvid", "Profil umgeschaltet");
    });
    WaitUntilAsleep(tidAppend, append);
    EXPECT_EQ(append.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it did not wait for the lock";
    EXPECT_EQ(DosPostEventSem(hevRelease), NO_ERROR);
    // A watchdog, not a synchronisation: a wait that only ends at its
    // deadline would never end on the stopped clock.
    bool fEnded = append.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    kv::clock::SetManual(false);  // lets such a wait end, so the test can report it
    BOOL fAppended = append.get();
    holderThread.join();
    EXPECT_TRUE(fEnded) << "the wait did not end when the holder let go";
    EXPECT_TRUE(fAppended);
    EXPECT_EQ(holder.status, 0) << holder.err;
    EXPECT_EQ(WithoutTime(Texts()), (std::vector<std::string>{"Halter: zuletzt", "Korvid: Profil umgeschaltet"}));
    DosCloseEventSem(hevHeld);
    DosCloseEventSem(hevRelease);
}

}  // namespace
