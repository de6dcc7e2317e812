// The desktop switcher: what it takes from the shared state block, and
// MARLO.EXE on a test machine with a workplace of the tests' own
// (helpers/fakeworkplace.cpp) that writes down how it was started and what
// happened to it. The test stands in for the login program (it makes the
// block), the user object class and the user desktop (they write the
// request, post the switch semaphore and take and free the lock).
//
// Waits are for real events (the workplace's report written, a process
// ended), each bounded; the time-outs of the switch run on the platform
// clock, which the tests that run the switcher on a thread of their own
// step by hand.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Request.h"
#include "Share.h"
#include "Switcher.h"
#include "UserFlags.h"
#include "kv/clock.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

extern char** environ;

namespace {

using namespace kv::literals;

constexpr int kWaitMs = 30000;  // the longest a test waits for any one event, in real time
constexpr const char* kWorkplace = "C:\\OS2\\PMSHELL.EXE";
constexpr const char* kRootUser = "C:\\OS2\\OS2.INI";
constexpr const char* kRootSystem = "C:\\OS2\\OS2SYS.INI";
// The two users differ in their system profile: the first is mostly used with the root one, the
// second has one of its own, so a mix-up of the two paths shows in the workplace's environment.
constexpr const char* kAnnaUser = "C:\\KORVID\\Benutzer\\Anna\\USER.INI";
constexpr const char* kBerndUser = "C:\\KORVID\\Benutzer\\Bernd\\BERND.INI";
constexpr const char* kBerndSystem = "C:\\KORVID\\Benutzer\\Bernd\\BERNDSYS.INI";

// ---- the pure part: request, profiles, environment -------------------------

// A block as the login program leaves it: root paths and slots laid out.
struct Block {
    // Zeroed, so fields a test does not set read as 0. The pointer from p() leads into this vector
    // and is good as long as the Block lives.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(SHARE_SIZE, 0);
    PSHARE1 p() { return reinterpret_cast<PSHARE1>(bytes.data()); }
    // The same two steps as in Login, in the same order. Without the second one the slot offsets
    // would stay 0 and the requests of the tests would have no place to go.
    Block(const char* user = kRootUser, const char* system = kRootSystem) {
        ShareSetRootPaths(p(), user, system);
        ShareLayoutSlots(p());
    }
};

TEST(MarloRequest, TakesTheCurrentUserFieldsAndRefusesADamagedSlot) {
    struct Case {
        const char* what;
        std::function<void(PSHARE1)> make;
        marlo::Request expected;
    };
    const Case cases[] = {
        {"a new block: no slots yet, the root profiles", [](PSHARE1 p) {
             // An offset of 0 means that there is no slot, and the field reads as empty. The block
             // still counts as intact.
             p->pszUserIni = p->pszSystemIni = p->pszEnvironment = 0;
         },
         {"", "", "", 0, true}},
        {"a switch request", [](PSHARE1 p) {
             ShareWriteSlot(p, p->pszUserIni, kAnnaUser);
             ShareWriteSlot(p, p->pszSystemIni, kRootSystem);
             ShareWriteEnvironment(p, "A=1\r\nB=2\r\n");
             p->ulFlag = FL_CLOSEAPPL | FL_NEWOBJECT;
         },
         {kAnnaUser, kRootSystem, "A=1\r\nB=2\r\n", FL_CLOSEAPPL | FL_NEWOBJECT, true}},
        {"back to the root: first bytes emptied", [](PSHARE1 p) {
             ShareWriteSlot(p, p->pszUserIni, kAnnaUser);
             ShareWriteSlot(p, p->pszSystemIni, kRootSystem);
             ShareWriteEnvironment(p, "A=1");
             p->ulFlag = FL_CLOSEAPPL;
             // Just the first bytes are cleared and the old text stays behind them. The reader has
             // to stop at the zero and take the three fields as empty, while the flags remain in
             // force.
             ShareAt(p, p->pszEnvironment)[0] = ShareAt(p, p->pszEnvironment)[1] = 0;
             ShareAt(p, p->pszSystemIni)[0] = 0;
             ShareAt(p, p->pszUserIni)[0] = 0;
         },
         {"", "", "", FL_CLOSEAPPL, true}},
        {"offsets outside the string area count as empty", [](PSHARE1 p) {
             // One offset points into the head of the block and two lie past its end. They must be
             // checked before use; reading at the last one would leave the memory of the block by
             // far.
             p->pszUserIni = 12;
             p->pszSystemIni = SHARE_SIZE + 4;
             p->pszEnvironment = 0xFFFFFFFF;
         },
         {"", "", "", 0, true}},
        {"a user slot without its zero", [](PSHARE1 p) {
             // The slot is filled to its last byte, so a search for the closing zero that is
             // bounded by the slot finds none.
             std::memset(ShareAt(p, p->pszUserIni), 'X', SHARE_SLOT);
         },
         {"", "", "", 0, false}},
        {"a system slot without a zero before the block's end", [](PSHARE1 p) {
             // This slot starts three bytes before the block's end, so the search has to stop
             // there although a full slot would be longer.
             p->pszSystemIni = SHARE_SIZE - 3;
             std::memset(ShareAt(p, p->pszSystemIni), 'X', 3);
         },
         {"", "", "", 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block b;
        c.make(b.p());
        marlo::Request r = marlo::ReadRequest(b.p());
        EXPECT_EQ(r.intact, c.expected.intact);
        // The texts of a damaged request are not compared: the caller has to look at intact before
        // it uses them.
        if (!r.intact) continue;
        EXPECT_EQ(r.userIni, c.expected.userIni);
        EXPECT_EQ(r.systemIni, c.expected.systemIni);
        EXPECT_EQ(r.environment, c.expected.environment);
        EXPECT_EQ(r.flags, c.expected.flags);
    }
    EXPECT_TRUE(marlo::ReadRequest(nullptr).userIni.empty());
}

TEST(MarloRequest, ProfilesOfTheUserOrOfTheRoot) {
    const std::vector<std::string> own = {"USER_INI=C:\\OWN\\U.INI", "SYSTEM_INI=C:\\OWN\\S.INI"};
    struct Case {
        const char* what;
        const char* rootUser;  // in the block; nullptr: no block
        const char* rootSystem;
        marlo::Request request;
        marlo::Profiles expected;
    };
    // Without a user path the request is for the root desktop and its system path does not count:
    // in the fourth case kBerndSystem goes in and kRootSystem comes out. Where the block has no
    // root paths, the values come from USER_INI and SYSTEM_INI in Marlo's own environment.
    const Case cases[] = {
        {"a user with the system profile in use", kRootUser, kRootSystem, {kAnnaUser, kRootSystem, "", 0, true},
         {kAnnaUser, kRootSystem, false}},
        {"a user and no system profile: the root one", kRootUser, kRootSystem, {kAnnaUser, "", "", 0, true},
         {kAnnaUser, kRootSystem, false}},
        {"a user and no system profile, no block: Marlo's own", nullptr, nullptr, {kAnnaUser, "", "", 0, true},
         {kAnnaUser, "C:\\OWN\\S.INI", false}},
        {"the root profiles of the block", kRootUser, kRootSystem, {"", kBerndSystem, "", 0, true},
         {kRootUser, kRootSystem, true}},
        {"root paths emptied (private system profile): Marlo's own", "", "", {"", "", "", 0, true},
         {"C:\\OWN\\U.INI", "C:\\OWN\\S.INI", true}},
        {"no block: Marlo's own", nullptr, nullptr, {"", "", "", 0, true}, {"C:\\OWN\\U.INI", "C:\\OWN\\S.INI", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A std::string or a slot cannot be made from a null pointer, so the block is filled with
        // empty paths here; the missing block itself is passed as nullptr in the next line.
        Block b(c.rootUser ? c.rootUser : "", c.rootSystem ? c.rootSystem : "");
        marlo::Profiles p = marlo::ChooseProfiles(c.request, c.rootUser ? b.p() : nullptr, own);
        EXPECT_EQ(p.userIni, c.expected.userIni);
        EXPECT_EQ(p.systemIni, c.expected.systemIni);
        EXPECT_EQ(p.root, c.expected.root);
    }
}

TEST(MarloRequest, TheRequestsLinesGoOnTopOfMarlosOwnEnvironment) {
    // The value of OS2_DRIVES holds an equals sign itself, so a name has to end at the first one.
    const std::vector<std::string> own = {"PATH=C:\\OS2;", "HOME=C:\\", "USER_INI=C:\\OS2\\OS2.INI",
                                          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI", "OS2_DRIVES=C=/m/C", "Keep=1"};
    const marlo::Profiles user{kAnnaUser, kRootSystem, false};
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::string> expected;
        std::vector<std::string> dropped;
    };
    // The order of the result is fixed: Marlo's untouched variables with their own spelling, then
    // the request's, then the two profiles. For path=C:\ANNA; the old PATH goes from the front and
    // the new one stands after Keep=1. Of B=1 and a later B= nothing remains, because the later
    // line removes the name.
    const Case cases[] = {
        {"no lines", "",
         {"PATH=C:\\OS2;", "HOME=C:\\", "OS2_DRIVES=C=/m/C", "Keep=1", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
        {"a line replaces a variable of any case, its name upper-cased", "path=C:\\ANNA;\r\nkeep=2\r\n",
         {"HOME=C:\\", "OS2_DRIVES=C=/m/C", "PATH=C:\\ANNA;", "KEEP=2", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
        {"NAME= only removes; LF alone, empty lines, lines without = or name", "HOME=\n\n\nNOEQUALS\n=x\nNEW=a=b",
         {"PATH=C:\\OS2;", "OS2_DRIVES=C=/m/C", "Keep=1", "NEW=a=b", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
        {"of two lines of one name the later counts", "A=1\r\nA=2\r\nB=1\r\nB=\r\n",
         {"PATH=C:\\OS2;", "HOME=C:\\", "OS2_DRIVES=C=/m/C", "Keep=1", "A=2", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
        {"the profiles are Marlo's choice, not a line's", "USER_INI=C:\\X.INI\r\nsystem_ini=C:\\Y.INI",
         {"PATH=C:\\OS2;", "HOME=C:\\", "OS2_DRIVES=C=/m/C", "Keep=1", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
        {"the machine's settings and the host loader's stay", "os2_drives=C=/\r\nKV_CARD_PIPE=/etc/x\r\nLD_PRELOAD=/x.so\r\nOS2_TRACE=all",
         {"PATH=C:\\OS2;", "HOME=C:\\", "OS2_DRIVES=C=/m/C", "Keep=1", "USER_INI=" + std::string(kAnnaUser),
          "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {"os2_drives", "KV_CARD_PIPE", "LD_PRELOAD", "OS2_TRACE"}},
        {"code page 850 bytes pass", "T=Arbeitsoberfl\x84" "che",
         {"PATH=C:\\OS2;", "HOME=C:\\", "OS2_DRIVES=C=/m/C", "Keep=1", "T=Arbeitsoberfl\x84" "che",
          "USER_INI=" + std::string(kAnnaUser), "SYSTEM_INI=C:\\OS2\\OS2SYS.INI"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Receives the names of refused lines, spelled as in the request. Lines for the two
        // profiles are passed over without being listed.
        std::vector<std::string> dropped;
        EXPECT_EQ(marlo::WorkplaceEnvironment(own, c.lines, user, &dropped), c.expected);
        EXPECT_EQ(dropped, c.dropped);
    }
    // An empty profile path leaves the variable out.
    EXPECT_EQ(marlo::WorkplaceEnvironment({"A=1"}, "", marlo::Profiles{"", "", true}),
              std::vector<std::string>{"A=1"});
    // A zero ends each variable and one more ends the block: A=1 takes four bytes, B= three, and
    // the last zero makes eight.
    EXPECT_EQ(marlo::EnvironmentBlock({"A=1", "B="}), std::string("A=1\0B=\0\0", 8));
}

// ---- what the workplace wrote ------------------------------------------------

struct Start {
    long pid = 0;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // Stays 0 when the workplace started no application, so TearDown can skip it.
    long app = 0;
    // The value of a variable; "<none>" when it is not there.
    std::string Env(const std::string& name) const {
        for (const std::string& e : env)
            if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
        // A text that tells a missing variable from one with an empty value.
        return "<none>";
    }
};

struct Report {
    std::vector<Start> starts;       // the workplaces that came up, in order
    std::vector<std::string> lines;  // every other record, in order
    bool Has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The position of a record among the others and the starts ("start <pid>" too).
    long Index(const std::string& line) const {
        // Gives -1 for a record that is not there, which is smaller than a real position. A test
        // that compares two positions therefore makes sure first that the earlier record exists.
        auto it = std::find(order.begin(), order.end(), line);
        return it == order.end() ? -1 : static_cast<long>(it - order.begin());
    }
    // One sequence for both kinds, so that the end of one workplace can be placed before or after
    // the start of the next.
    std::vector<std::string> order;
};

// Reads the whole file anew at each call and keeps nothing between calls, so a test may remove the
// report and begin again at the first workplace.
Report ReadReport(const std::string& file) {
    Report r;
    std::string text = kvtest::ReadHostFile(file);
    Start current;
    bool inStart = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line has no end yet. It is left out now and is complete at a later reading.
        if (end == std::string::npos) break;  // a record being written
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // A start is a group of records up to ready. It is put aside in current and joins the
        // report at ready, so a workplace that died before that is not counted as one that came
        // up.
        if (line.rfind("start ", 0) == 0) {
            current = Start{};
            current.pid = std::stol(line.substr(6));
            inStart = true;
        } else if (inStart && line.rfind("arg:", 0) == 0) {
            current.args.push_back(line.substr(4));
        } else if (inStart && line.rfind("env:", 0) == 0) {
            current.env.push_back(line.substr(4));
        } else if (inStart && line.rfind("app ", 0) == 0) {
            current.app = std::stol(line.substr(4));
        } else if (inStart && line.rfind("ready ", 0) == 0) {
            // The place in the order is that of ready, not of the start record: a workplace stands
            // where it had come up in full.
            r.starts.push_back(current);
            r.order.push_back("start " + std::to_string(current.pid));
            inStart = false;
        } else {
            r.lines.push_back(line);
            r.order.push_back(line);
        }
    }
    return r;
}

bool Gone(long pid) {
    std::string stat = kvtest::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in brackets and may hold a bracket itself, so the last one is
    // taken. The state follows two characters on: in 12 (x) Z the bracket is at 5 and the Z at 7.
    // A process that has ended but was not waited for yet still has a file, and counts as gone by
    // its Z.
    std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The descriptor becomes readable when the process ends, so poll can watch it together with the
// files of a folder.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits until done() holds, waking whenever a file of the folder changes or
// one of the processes ends; false after kWaitMs without it, or when a
// watched process ended and it still does not hold.
bool WaitUntil(const std::string& folder, const std::function<bool()>& done, std::vector<int> processFds = {}) {
    // Non-blocking, because the loop that empties the queue below ends when a read finds nothing
    // more.
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is set before the first look at done(). A change between that look and the poll is
    // then waiting in the queue and wakes the poll at once.
    inotify_add_watch(in, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew in each round, so a stream of file changes cannot
        // stretch the wait beyond its limit.
        if (left.count() <= 0) break;
        std::vector<pollfd> fds{{in, POLLIN, 0}};
        for (int fd : processFds) fds.push_back(pollfd{fd, POLLIN, 0});
        poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        char buf[4096];
        // The events themselves are not looked at; they have to be taken out, or the next poll
        // would return at once over and over.
        while (read(in, buf, sizeof buf) > 0) {
        }
        bool ended = false;
        // Entry 0 is the folder's watch, so the processes begin at 1.
        for (std::size_t i = 1; i < fds.size(); ++i) ended |= (fds[i].revents & POLLIN) != 0;
        if (ended) {
            // One last look: the process may have written its final record just before it ended.
            ok = done();
            break;
        }
    }
    close(in);
    return ok;
}

// The machine of a test: drives, a namespace, the workplace program at
// C:\OS2\PMSHELL.EXE, and the block made by the "login program".
class MarloMachine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_.Host('C', "OS2"));
        fs::copy_file(kvtest::BinDir() + "/fakeworkplace", m_.Host('C', "OS2/PMSHELL.EXE"));
        report_ = m_.Root() + "/report.txt";
        output_ = m_.Root() + "/output.txt";
    }
    void TearDown() override {
        // Tests that run several rounds remove the report, and with it the numbers of earlier
        // applications. Those are kept here so that they can still be ended.
        for (long pid : stray_)
            if (!Gone(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
        // A workplace or application that a failed test (or a Marlo killed
        // under it) left behind would keep the test's output open.
        for (const Start& s : Read().starts)
            for (long pid : {s.pid, s.app})
                if (pid > 0 && !Gone(pid) && OfThisMachine(pid)) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // True when the process runs on this test's machine (its id was not
    // given to another process meanwhile).
    bool OfThisMachine(long pid) const {
        // The environment of a process is a row of entries with a zero after each.
        std::string env = kvtest::ReadHostFile("/proc/" + std::to_string(pid) + "/environ");
        std::string mine = "OS2_MACHINE=" + m_.Name();
        for (std::size_t at = 0; at < env.size();) {
            std::size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            // The whole entry is compared, so a machine whose name merely begins with this one's
            // does not match.
            if (env.compare(at, end - at, mine) == 0) return true;
            at = end + 1;
        }
        return false;
    }

    // The login program's part: the block with the root profiles, and the
    // logged-in user's slots and environment (all empty for the root).
    void Login(const std::string& userIni = "", const std::string& systemIni = "", const std::string& env = "") {
        // share_ is kept for the rest of the test: the requests are written through it, and
        // Marlo's own fields are read from it. A test with several rounds calls this again, which
        // writes the user's fields afresh.
        ASSERT_EQ(ShareCreateOrOpen(&share_), ULONG(NO_ERROR));
        ShareSetRootPaths(share_, kRootUser, kRootSystem);
        // Fatal, because the slot offsets used in the next lines are laid out by this call.
        ASSERT_TRUE(ShareLayoutSlots(share_));
        ShareWriteSlot(share_, share_->pszUserIni, userIni.c_str());
        ShareWriteSlot(share_, share_->pszSystemIni, systemIni.c_str());
        ShareWriteEnvironment(share_, env.c_str());
    }
    // The user object's part (Open.cpp): the request, then the post.
    void RequestUser(const std::string& userIni, const std::string& systemIni, const std::string& env, ULONG flags) {
        ShareWriteSlot(share_, share_->pszUserIni, userIni.c_str());
        ShareWriteSlot(share_, share_->pszSystemIni, systemIni.c_str());
        ShareWriteEnvironment(share_, env.c_str());
        // The flag has to be in place before the post. From the post on, Marlo may read the block
        // at any moment.
        share_->ulFlag = flags;
        PostSwitch();
    }
    // The user desktop's part (RootDesktop): the first bytes emptied, then the post.
    void RequestRoot() {
        PSZ env = ShareAt(share_, share_->pszEnvironment);
        // Both bytes go, so the environment begins with two zeros. ulFlag is not touched, and a
        // flag of an earlier request would still stand there.
        env[0] = env[1] = 0;
        ShareAt(share_, share_->pszSystemIni)[0] = 0;
        ShareAt(share_, share_->pszUserIni)[0] = 0;
        PostSwitch();
    }
    void PostSwitch() {
        HEV hev = 0;
        // Marlo makes this semaphore, so a post before it runs fails here. The tests wait for the
        // first workplace before they send a request.
        ASSERT_EQ(DosOpenEventSem(marlo::kSwitchSemName, &hev), ULONG(NO_ERROR));
        EXPECT_EQ(DosPostEventSem(hev), ULONG(NO_ERROR));
        DosCloseEventSem(hev);
    }
    // The user desktop saved: the lock is free.
    void PostLock() {
        HEV hev = 0;
        ASSERT_EQ(DosOpenEventSem(marlo::kLockSemName, &hev), ULONG(NO_ERROR));
        DosPostEventSem(hev);
        DosCloseEventSem(hev);
    }
    // Posted: the post count is above 0 (each post counts, also one of a posted semaphore).
    bool LockPosted() { return LockCount() > 0; }
    ULONG LockCount() {
        HEV hev = 0;
        // Returned when the semaphore cannot be opened, so that this differs from a reset lock, 0,
        // and from a lock posted once, 1.
        ULONG n = 99;
        if (DosOpenEventSem(marlo::kLockSemName, &hev) != NO_ERROR) return n;
        DosQueryEventSem(hev, &n);
        DosCloseEventSem(hev);
        return n;
    }

    Report Read() { return ReadReport(report_); }
    // Waits for the n-th workplace to come up; its record.
    Start WaitStart(std::size_t n, std::vector<int> fds = {}) {
        Report r;
        // The condition stores the report it has read, so the record returned comes from the same
        // reading that ended the wait. n counts from 1. When the workplace does not come, the
        // failure is noted and an empty Start lets the caller go on.
        EXPECT_TRUE(WaitUntil(m_.Root(), [&] { return (r = Read()).starts.size() >= n; }, fds))
            << "workplace " << n << " did not come up:\n" << kvtest::ReadHostFile(report_);
        return r.starts.size() >= n ? r.starts[n - 1] : Start{};
    }
    bool WaitRecord(const std::string& line, std::vector<int> fds = {}) {
        bool ok = WaitUntil(m_.Root(), [&] { return Read().Has(line); }, fds);
        EXPECT_TRUE(ok) << "no \"" << line << "\" in:\n" << kvtest::ReadHostFile(report_);
        // The failure is already noted; the result lets a test stop with ASSERT_TRUE when its next
        // steps depend on the record.
        return ok;
    }

    kvtest::TempMachine m_{'C'};
    PSHARE1 share_ = nullptr;
    std::string report_, output_;
    std::vector<long> stray_;  // applications the tests leave running
};

// ---- MARLO.EXE as a process ----------------------------------------------------

class MarloProcess : public MarloMachine {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            // Marlo has to be gone before the base class ends the workplaces, or it could still
            // start a new one behind its back.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
        MarloMachine::TearDown();
    }

    // Marlo's environment: the test's own (the machine's settings among it),
    // the workplace program, the report file, the boot profiles, and more.
    std::vector<std::string> Environment(std::vector<std::string> more = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        // The inherited values are removed so that each of these names stands once, with the value
        // given below. The equals sign belongs to the comparison: PATH= does not hit a longer name
        // that begins with PATH.
        std::erase_if(env, [](const std::string& e) {
            for (const char* name : {"USER_INI=", "SYSTEM_INI=", "ZELLWORKPLACE=", "PATH=", "HOME="})
                if (e.rfind(name, 0) == 0) return true;
            return false;
        });
        env.push_back("ZELLWORKPLACE=" + std::string(kWorkplace));
        env.push_back("WORKPLACE_REPORT=" + report_);
        env.push_back("USER_INI=" + std::string(kRootUser));
        env.push_back("SYSTEM_INI=" + std::string(kRootSystem));
        env.push_back("PATH=C:\\OS2;");
        env.push_back("HOME=C:\\");
        for (const std::string& m : more) {  // replaces a variable of that name
            // The name with its equals sign, so the variable is removed whatever its value and the
            // new one takes its place.
            std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(m);
        }
        return env;
    }
    // stdin, stdout and stderr: /dev/null and the output file, or the terminal given.
    void StartMarlo(std::vector<std::string> env, int terminal = -1) {
        // env is passed by value and argv and envp point into these strings, so they have to stay
        // unchanged until posix_spawn has returned.
        std::string program = kvtest::BinDir() + "/marlo";
        std::vector<char*> argv{program.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Files opened here are closed in the new program by O_CLOEXEC. The copies made by dup2 do
        // not inherit that mark, so the program keeps them as 0, 1 and 2.
        int out = terminal >= 0 ? dup(terminal) : open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int nul = terminal >= 0 ? dup(terminal) : open("/dev/null", O_RDONLY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, nul, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out);
        close(nul);
        // The child has not been waited for yet, so its number cannot have passed to another
        // process.
        fd_ = PidfdOpen(pid_);
    }
    // Marlo's exit status once it has ended; -1 when it did not within kWaitMs.
    int WaitMarlo() {
        pollfd p{fd_, POLLIN, 0};
        // After a time-out pid_ keeps its value, and TearDown then kills the process.
        if (poll(&p, 1, kWaitMs) != 1) return -1;
        int st = 0;
        waitpid(pid_, &st, 0);
        // The number is free for other processes after waitpid, so TearDown must not send a signal
        // to it.
        pid_ = -1;
        // An end by a signal is told from an exit status as a shell does it: signal 9 gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    int StopMarlo() {
        kill(pid_, SIGTERM);
        return WaitMarlo();
    }
    // Handed to the waits so that they stop when Marlo ends, and do not run to their full time for
    // a record that can no longer come.
    std::vector<int> Fds() const { return {fd_}; }

    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST_F(MarloProcess, StartsTheWorkplaceOnTheLoggedInUsersProfilesAndEnvironment) {
    // Four kinds of line in one request: path replaces PATH under its upper-case name, ANNA is
    // new, HOME= removes the variable, and the line for the drives is refused.
    Login(kAnnaUser, kRootSystem, "path=C:\\ANNA;\r\nANNA=1\r\nHOME=\r\nos2_drives=C=/\r\n");
    StartMarlo(Environment());
    Start s = WaitStart(1, Fds());
    EXPECT_THAT(s.args, ElementsAre(kWorkplace, "/WORKPLACE"));
    EXPECT_EQ(s.Env("USER_INI"), kAnnaUser);
    EXPECT_EQ(s.Env("SYSTEM_INI"), kRootSystem);
    EXPECT_EQ(s.Env("PATH"), "C:\\ANNA;");
    EXPECT_EQ(s.Env("ANNA"), "1");
    EXPECT_EQ(s.Env("HOME"), "<none>");
    EXPECT_EQ(s.Env("ZELLWORKPLACE"), kWorkplace);
    EXPECT_EQ(s.Env("OS2_DRIVES"), m_.DrivesSetting()) << "a user's line never moves the machine's drives";
    EXPECT_EQ(s.Env("OS2_MACHINE"), m_.Name());
    // Marlo's fields of the block.
    EXPECT_NE(share_->hwndMarlo, 0u);
    EXPECT_EQ(share_->ulMsgPrfReset, marlo::kMsgPrfReset);
    EXPECT_EQ(share_->ulMsgLogout, marlo::kMsgLogout);
    EXPECT_EQ(share_->ulFlag_Root, 0u);
    EXPECT_NE(share_->ulMsgPrfReset, share_->ulMsgLogout);
    // Its semaphores: the switch one reset, the lock posted.
    HEV hev = 0;
    // Not a count these tests expect, so the 0 below has to come from the query.
    ULONG n = 99;
    ASSERT_EQ(DosOpenEventSem(marlo::kSwitchSemName, &hev), ULONG(NO_ERROR));
    DosQueryEventSem(hev, &n);
    DosCloseEventSem(hev);
    EXPECT_EQ(n, 0u);
    // The lock starts with one post, meaning free: no desktop has taken it yet.
    EXPECT_EQ(LockCount(), 1u);
}

TEST_F(MarloProcess, StoppedItEndsItsWorkplaceCleanlyAndLeavesNothingBehind) {
    Login();
    StartMarlo(Environment());
    Start s = WaitStart(1, Fds());
    // An empty user path at login means the root profiles, and Marlo says so in this field while
    // such a workplace runs.
    EXPECT_EQ(share_->ulFlag_Root, marlo::kFlagRootProfiles);
    EXPECT_EQ(StopMarlo(), 0);
    EXPECT_TRUE(Read().Has("term " + std::to_string(s.pid))) << "the workplace had SIGTERM, not SIGKILL";
    EXPECT_TRUE(Gone(s.pid));
    EXPECT_EQ(share_->hwndMarlo, 0u);
    EXPECT_EQ(share_->ulMsgPrfReset, 0u);
    EXPECT_EQ(share_->ulMsgLogout, 0u);
    EXPECT_EQ(share_->ulFlag_Root, 0u);
    HEV hev = 0;
    // An event semaphore goes away with its last open handle, so not finding it shows that Marlo's
    // is closed.
    EXPECT_EQ(DosOpenEventSem(marlo::kSwitchSemName, &hev), ULONG(ERROR_SEM_NOT_FOUND));
    EXPECT_EQ(kvtest::ReadHostFile(output_), "") << "nothing on the terminal the workplace owns";
}

// The workplace owns the terminal: Marlo, started on one, never writes to it
// (its own window system draws on a screen in memory), also not at a switch.
TEST_F(MarloProcess, OnATerminalMarloWritesNothing) {
    // The test keeps the master end of a pseudo terminal. What a program writes to the other end
    // can be read here.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    Login();
    StartMarlo(Environment({"TERM=xterm-256color"}), terminal);
    // Marlo has copies of its own by now. The test's end is closed so that the terminal has no
    // other user from the test's side.
    close(terminal);
    WaitStart(1, Fds());
    RequestUser(kAnnaUser, kRootSystem, "", 0);
    WaitStart(2, Fds());
    EXPECT_EQ(StopMarlo(), 0);
    std::string written;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    // Marlo has ended, so what it wrote is already there and the poll need not wait. The loop
    // stops when nothing is left or when the read fails because the other end is closed.
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        written.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(written, "");
}

TEST_F(MarloProcess, ASwitchRequestRestartsTheWorkplaceOnThoseProfilesAndThatEnvironment) {
    Login();
    StartMarlo(Environment());
    Start first = WaitStart(1, Fds());
    EXPECT_EQ(first.Env("USER_INI"), kRootUser);
    RequestUser(kBerndUser, kBerndSystem, "BERND=2\r\nPATH=C:\\BERND;\r\n", FL_NEWUSER);
    Start second = WaitStart(2, Fds());
    EXPECT_NE(second.pid, first.pid);
    EXPECT_THAT(second.args, ElementsAre(kWorkplace, "/WORKPLACE"));
    EXPECT_EQ(second.Env("USER_INI"), kBerndUser);
    EXPECT_EQ(second.Env("SYSTEM_INI"), kBerndSystem);
    EXPECT_EQ(second.Env("BERND"), "2");
    EXPECT_EQ(second.Env("PATH"), "C:\\BERND;");
    // The request has no line for HOME, so the value of Marlo's own environment shows through.
    EXPECT_EQ(second.Env("HOME"), "C:\\");
    Report r = Read();
    long term = r.Index("term " + std::to_string(first.pid));
    EXPECT_GE(term, 0) << "the old workplace was ended with SIGTERM";
    EXPECT_LT(term, r.Index("start " + std::to_string(second.pid))) << "and only then the new one started";
    EXPECT_TRUE(Gone(first.pid));
    EXPECT_EQ(share_->ulFlag_Root, 0u);

    // A second switch: the environment is the new request's, not the last one's on top.
    RequestUser(kAnnaUser, kRootSystem, "ANNA=1", 0);
    Start third = WaitStart(3, Fds());
    EXPECT_EQ(third.Env("USER_INI"), kAnnaUser);
    EXPECT_EQ(third.Env("ANNA"), "1");
    EXPECT_EQ(third.Env("BERND"), "<none>");
    // The path of the second user is gone: a request builds on Marlo's own environment, not on
    // that of the workplace before.
    EXPECT_EQ(third.Env("PATH"), "C:\\OS2;");
    EXPECT_EQ(StopMarlo(), 0);
}

TEST_F(MarloProcess, EmptiedUserFieldsReturnToTheRootProfiles) {
    struct Case {
        const char* what;
        bool privateLogin;  // the login program emptied the root paths
        std::string user, system;
    };
    const Case cases[] = {
        {"the root paths of the block", false, kRootUser, kRootSystem},
        {"after a private system profile's login: Marlo's own profiles", true, kBerndUser, kBerndSystem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The next WaitStart(1) counts from the beginning of the file, so the last round's records
        // must be out of the way before Marlo starts.
        fs::remove(report_);
        Login(kAnnaUser, kRootSystem, "ANNA=1\r\n");
        // This has to follow Login, which writes the root paths. With them empty, Marlo falls back
        // on the profiles of its own environment, and those are set to another user's here so that
        // the source can be told.
        if (c.privateLogin) ShareEmptyRootPaths(share_);
        std::vector<std::string> own;
        if (c.privateLogin) own = {"USER_INI=" + c.user, "SYSTEM_INI=" + c.system};  // the shell's environment
        StartMarlo(Environment(own));
        Start first = WaitStart(1, Fds());
        EXPECT_EQ(first.Env("USER_INI"), kAnnaUser);
        EXPECT_EQ(share_->ulFlag_Root, 0u);
        RequestRoot();
        Start second = WaitStart(2, Fds());
        EXPECT_EQ(second.Env("USER_INI"), c.user);
        EXPECT_EQ(second.Env("SYSTEM_INI"), c.system);
        EXPECT_EQ(second.Env("ANNA"), "<none>") << "the root desktop has no user's environment";
        EXPECT_EQ(share_->ulFlag_Root, marlo::kFlagRootProfiles);
        EXPECT_EQ(StopMarlo(), 0);
    }
}

// The desktop took the lock when it came up (WORKPLACE_DESKTOP): Marlo asks
// it to save and does not end it before the lock is posted.
TEST_F(MarloProcess, NoRestartWhileTheLockIsResetUntilTheDesktopHasSaved) {
    Login(kAnnaUser, kRootSystem, "WORKPLACE_DESKTOP=1");
    StartMarlo(Environment());
    Start first = WaitStart(1, Fds());
    EXPECT_FALSE(LockPosted()) << "the desktop holds the lock";
    RequestUser(kBerndUser, kBerndSystem, "", 0);
    // The record shows that the request to save has arrived, and so that Marlo has reached the
    // lock. Looking sooner would prove nothing about the wait.
    ASSERT_TRUE(WaitRecord("save " + std::to_string(first.pid), Fds())) << "Marlo asked the desktop to save";
    // Marlo waits now: the workplace runs on, nothing new has started.
    Report r = Read();
    EXPECT_EQ(r.starts.size(), 1u);
    EXPECT_FALSE(r.Has("term " + std::to_string(first.pid)));
    EXPECT_FALSE(Gone(first.pid));
    PostLock();  // the desktop has saved
    Start second = WaitStart(2, Fds());
    EXPECT_EQ(second.Env("USER_INI"), kBerndUser);
    r = Read();
    EXPECT_LT(r.Index("save " + std::to_string(first.pid)), r.Index("term " + std::to_string(first.pid)));
    EXPECT_TRUE(LockPosted()) << "free for the next desktop";

    // A desktop that saves when asked (WORKPLACE_SAVES) lets the switch go on by itself.
    RequestUser(kAnnaUser, kRootSystem, "WORKPLACE_DESKTOP=1\r\nWORKPLACE_SAVES=1", 0);
    Start third = WaitStart(3, Fds());
    EXPECT_EQ(third.Env("USER_INI"), kAnnaUser);
    RequestRoot();
    Start fourth = WaitStart(4, Fds());
    r = Read();
    EXPECT_GE(r.Index("save " + std::to_string(third.pid)), 0);
    EXPECT_LT(r.Index("save " + std::to_string(third.pid)), r.Index("term " + std::to_string(third.pid)));
    EXPECT_EQ(fourth.Env("USER_INI"), kRootUser);
    EXPECT_EQ(StopMarlo(), 0);
}

TEST_F(MarloProcess, TheWorkplaceLoggingOffEndsMarlo) {
    Login(kAnnaUser, kRootSystem, "");
    StartMarlo(Environment());
    Start s = WaitStart(1, Fds());
    kill(static_cast<pid_t>(s.pid), SIGUSR1);  // the user logs off
    EXPECT_EQ(WaitMarlo(), 0);
    Report r = Read();
    EXPECT_TRUE(r.Has("logoff " + std::to_string(s.pid)));
    EXPECT_EQ(r.starts.size(), 1u) << "no workplace after the log off";
    EXPECT_EQ(share_->hwndMarlo, 0u);
    EXPECT_EQ(kvtest::ReadHostFile(output_), "");
}

TEST_F(MarloProcess, FlagCloseApplClosesTheWorkplacesApplicationsBeforeTheSwitch) {
    // Both rounds carry FL_NEWUSER, so a difference between them comes from FL_CLOSEAPPL alone.
    for (ULONG flags : {ULONG(FL_CLOSEAPPL | FL_NEWUSER), ULONG(FL_NEWUSER)}) {
        bool close = (flags & FL_CLOSEAPPL) != 0;
        SCOPED_TRACE(close ? "FL_CLOSEAPPL" : "without FL_CLOSEAPPL");
        fs::remove(report_);
        Login(kAnnaUser, kRootSystem, "WORKPLACE_APP=1");
        StartMarlo(Environment());
        Start first = WaitStart(1, Fds());
        ASSERT_GT(first.app, 0);
        // In the second round the application outlives Marlo as well, so the clean-up has to know
        // its number.
        stray_.push_back(first.app);
        // The application writes this record itself, so it is known to be running before the
        // switch is asked for.
        ASSERT_TRUE(WaitRecord("appstart " + std::to_string(first.app), Fds()));
        RequestUser(kBerndUser, kBerndSystem, "", flags);
        // With the second workplace up the switch is over. A missing appterm record then means
        // that the application was not asked to end, and not that the test looked too early.
        WaitStart(2, Fds());
        Report r = Read();
        long appTerm = r.Index("appterm " + std::to_string(first.app));
        if (close) {
            EXPECT_GE(appTerm, 0);
            EXPECT_LT(appTerm, r.Index("term " + std::to_string(first.pid))) << "applications first";
            EXPECT_TRUE(Gone(first.app));
        } else {
            EXPECT_EQ(appTerm, -1);
            EXPECT_FALSE(Gone(first.app)) << "an application runs on after the switch";
        }
        EXPECT_EQ(StopMarlo(), 0);
    }
}

TEST_F(MarloProcess, WithoutTheSharedBlockTheWorkplaceRunsOnMarlosOwnProfiles) {
    // No login comes before, so there is no block. The variable of the test's own shows that Marlo
    // passes on its environment unchanged in this case too.
    StartMarlo(Environment({"OWN=1"}));
    Start s = WaitStart(1, Fds());
    EXPECT_EQ(s.Env("USER_INI"), kRootUser);
    EXPECT_EQ(s.Env("SYSTEM_INI"), kRootSystem);
    EXPECT_EQ(s.Env("OWN"), "1");
    EXPECT_EQ(StopMarlo(), 0);
}

TEST_F(MarloProcess, EndsAtOnceWhenItCannotRun) {
    struct Case {
        const char* what;
        std::string workplace;  // ZELLWORKPLACE; empty: not set
        bool otherSwitcher;     // "\SEM32\Korvid.Marlo" is there already
        int status;
    };
    const Case cases[] = {
        {"no ZELLWORKPLACE", "", false, marlo::kExitNoWorkplace},
        {"the workplace program is missing", "C:\\OS2\\MISSING.EXE", false, marlo::kExitStartFailed},
        {"another switcher runs", kWorkplace, true, marlo::kExitAlreadyRunning},
    };
    Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HEV other = 0;
        if (c.otherSwitcher) {
            // The name of the switch semaphore marks a running switcher. The test takes it first,
            // and Marlo has to find it in use.
            ASSERT_EQ(DosCreateEventSem(marlo::kSwitchSemName, &other, 0, FALSE), ULONG(NO_ERROR));
        }
        std::vector<std::string> env = Environment();
        // Environment sets the workplace program, so it is removed again; the first case leaves it
        // out and the others put in their own.
        std::erase_if(env, [](const std::string& e) { return e.rfind("ZELLWORKPLACE=", 0) == 0; });
        if (!c.workplace.empty()) env.push_back("ZELLWORKPLACE=" + c.workplace);
        StartMarlo(env);
        EXPECT_EQ(WaitMarlo(), c.status);
        EXPECT_TRUE(Read().starts.empty());
        EXPECT_EQ(kvtest::ReadHostFile(output_), "");
        if (other) DosCloseEventSem(other);
    }
}

// ---- the switcher on a thread of the test: the platform clock stepped --------------

class MarloThread : public MarloMachine {
protected:
    void TearDown() override {
        // A test that failed early may have started no thread, and then there is no switcher to
        // stop.
        if (thread_.joinable()) {
            switcher_->Stop();
            // A workplace that ignores SIGTERM outlives its grace only by the clock.
            if (kv::clock::IsManual()) {
                // With a manual clock the grace does not pass by itself and the join would hang.
                // The note shows that the stop has begun, so the step that follows falls into it.
                WaitNote(marlo::Event::Stopping);
                kv::clock::Advance(marlo::kEndGraceMs);
            }
            thread_.join();
        }
        // The clock is shared by the tests of this process. It goes back to real time after the
        // join, when the switcher no longer runs on it.
        kv::clock::SetManual(false);
        MarloMachine::TearDown();
    }

    void Run(std::vector<std::string> more = {}) {
        marlo::Options o;
        o.workplace = kWorkplace;
        for (char** e = environ; *e; ++e) o.environment.emplace_back(*e);
        o.environment.push_back("WORKPLACE_REPORT=" + report_);
        o.environment.insert(o.environment.end(), more.begin(), more.end());
        // Notes are reported while the test's own thread reads the list, so both sides take the
        // mutex. The wake-up lets WaitNote look again.
        o.observer = [this](const marlo::Note& n) {
            std::lock_guard lock(mutex_);
            notes_.push_back(n);
            changed_.notify_all();
        };
        switcher_ = std::make_unique<marlo::Switcher>(std::move(o));
        thread_ = std::thread([this] { exit_ = switcher_->Run(); });
    }
    std::size_t Count(marlo::Event e) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(notes_.begin(), notes_.end(), [&](const marlo::Note& n) { return n.event == e; }));
    }
    // Waits for the n-th note of a kind; the note.
    marlo::Note WaitNote(marlo::Event e, std::size_t n = 1) {
        std::unique_lock lock(mutex_);
        marlo::Note found{e};
        // The search runs over the whole list from its start, so a note that came before this call
        // is found at once. Notes are not used up: a second wait for the same kind needs n = 2.
        bool ok = changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            std::size_t seen = 0;
            for (const marlo::Note& note : notes_)
                if (note.event == e && ++seen == n) {
                    found = note;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "note " << static_cast<int>(e) << " #" << n << " did not come";
        return found;
    }
    // The order of two notes (the first of each kind).
    bool Before(marlo::Event a, marlo::Event b) {
        std::lock_guard lock(mutex_);
        auto first = [&](marlo::Event e) {
            return std::find_if(notes_.begin(), notes_.end(), [&](const marlo::Note& n) { return n.event == e; });
        };
        // A kind that has not come stands at the end of the list. If just the first one came the
        // answer is true, and if the first is missing it is false.
        return first(a) < first(b);
    }

    std::unique_ptr<marlo::Switcher> switcher_;
    std::thread thread_;
    int exit_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<marlo::Note> notes_;
};

TEST_F(MarloThread, TheLockIsWaitedForAtMostItsTimeOutOnThePlatformClock) {
    // Set before the switcher starts, so its time-outs are counted on the clock that the test
    // steps.
    kv::clock::SetManual(true);
    Login(kAnnaUser, kRootSystem, "WORKPLACE_DESKTOP=1");
    Run();
    Start first = WaitStart(1);
    RequestUser(kBerndUser, kBerndSystem, "", 0);
    marlo::Note saving = WaitNote(marlo::Event::SaveAsked);
    // The clock may be stepped once this note is there. A step before the wait began would not
    // count towards its time-out.
    marlo::Note waiting = WaitNote(marlo::Event::WaitingForLock);
    // What is shown meanwhile: the texts of dialogs 1031 and 1030, in code page 850.
    static constexpr auto kSaving = "Positionen der Objekte auf der Arbeitsoberfläche werden jetzt gesichert."_cp850;
    static constexpr auto kWaiting = "Arbeitsoberfläche wird in 20 Sekunden gewechselt."_cp850;
    EXPECT_EQ(saving.text, kSaving.c_str());
    EXPECT_EQ(waiting.text, kWaiting.c_str());
    EXPECT_EQ(waiting.pid, first.pid);
    ASSERT_TRUE(WaitRecord("save " + std::to_string(first.pid)));
    // One step to just before the limit and one of a single millisecond onto it: together they pin
    // the time-out to kLockWaitMs from both sides.
    kv::clock::Advance(marlo::kLockWaitMs - 1);
    EXPECT_EQ(Count(marlo::Event::LockTimedOut), 0u);
    EXPECT_EQ(Count(marlo::Event::EndingWorkplace), 0u);
    kv::clock::Advance(1);
    WaitNote(marlo::Event::LockTimedOut);
    Start second = WaitStart(2);
    EXPECT_EQ(second.Env("USER_INI"), kBerndUser);
    EXPECT_TRUE(Before(marlo::Event::LockTimedOut, marlo::Event::EndingWorkplace));
    EXPECT_EQ(Count(marlo::Event::LockFree), 0u);
    EXPECT_TRUE(LockPosted()) << "the desktop that held it is gone: the lock is free again";
}

TEST_F(MarloThread, APostedLockLetsTheSwitchGoOnWithoutTheClock) {
    kv::clock::SetManual(true);
    Login(kAnnaUser, kRootSystem, "WORKPLACE_DESKTOP=1");
    Run();
    WaitStart(1);
    RequestRoot();
    // The post has to fall into the wait. The clock stands still in this test, so it is the post
    // alone that lets the switch go on.
    WaitNote(marlo::Event::WaitingForLock);
    PostLock();
    WaitNote(marlo::Event::LockFree);
    EXPECT_EQ(WaitStart(2).Env("USER_INI"), kRootUser);
    EXPECT_EQ(Count(marlo::Event::LockTimedOut), 0u);
}

TEST_F(MarloThread, AWorkplaceThatIgnoresSigtermIsKilledAfterItsGrace) {
    kv::clock::SetManual(true);
    Login();
    // The setting is part of Marlo's own environment, so the second workplace ignores SIGTERM too.
    // TearDown ends that one by stepping the clock over its grace.
    Run({"WORKPLACE_IGNORETERM=1"});
    Start first = WaitStart(1);
    RequestUser(kAnnaUser, kRootSystem, "", 0);
    WaitNote(marlo::Event::EndingWorkplace);
    // The record shows that the signal reached the workplace and was ignored. What ends it after
    // the clock is stepped is then the kill.
    ASSERT_TRUE(WaitRecord("term " + std::to_string(first.pid)));
    kv::clock::Advance(marlo::kEndGraceMs - 1);
    EXPECT_EQ(Count(marlo::Event::WorkplaceKilled), 0u);
    kv::clock::Advance(1);
    EXPECT_EQ(WaitNote(marlo::Event::WorkplaceKilled).pid, first.pid);
    EXPECT_EQ(WaitStart(2).Env("USER_INI"), kAnnaUser);
    EXPECT_TRUE(Gone(first.pid));
}

TEST_F(MarloThread, ApplicationsThatOutliveTheirGraceAreKilled) {
    kv::clock::SetManual(true);
    Login(kAnnaUser, kRootSystem, "WORKPLACE_APP=1\r\nWORKPLACE_APPIGNORETERM=1");
    Run();
    Start first = WaitStart(1);
    ASSERT_GT(first.app, 0);
    stray_.push_back(first.app);
    ASSERT_TRUE(WaitRecord("appstart " + std::to_string(first.app)));
    RequestUser(kBerndUser, kBerndSystem, "", FL_CLOSEAPPL);
    // The note names the application, not the workplace that started it.
    EXPECT_EQ(WaitNote(marlo::Event::ClosingApplications).pid, first.app);
    ASSERT_TRUE(WaitRecord("appterm " + std::to_string(first.app)));
    EXPECT_EQ(Count(marlo::Event::EndingWorkplace), 0u) << "the workplace waits for its applications";
    // The whole grace in one step. The application has its SIGTERM by then, as its record above
    // shows.
    kv::clock::Advance(marlo::kCloseGraceMs);
    EXPECT_EQ(WaitNote(marlo::Event::ApplicationKilled).pid, first.app);
    WaitStart(2);
    EXPECT_TRUE(Gone(first.app));
    EXPECT_TRUE(Before(marlo::Event::ApplicationKilled, marlo::Event::EndingWorkplace));
}

TEST_F(MarloThread, ARequestDuringASwitchIsTakenAfterIt) {
    kv::clock::SetManual(true);
    Login(kAnnaUser, kRootSystem, "WORKPLACE_DESKTOP=1");
    Run();
    WaitStart(1);
    RequestUser(kBerndUser, kBerndSystem, "", 0);
    // The first request has been taken by now, so the root request below may overwrite the same
    // fields of the block. That the second user's profile still comes up proves that Marlo works
    // on a copy.
    WaitNote(marlo::Event::WaitingForLock);
    // While Marlo waits for the lock, the user asks for the root desktop.
    RequestRoot();
    PostLock();
    // The request Marlo had taken first, then the one that came meanwhile.
    // (The first of them may be ended before it has come up and written its record.)
    EXPECT_NE(WaitNote(marlo::Event::WorkplaceStarted, 2).text.find(std::string("USER_INI=") + kBerndUser),
              std::string::npos);
    EXPECT_NE(WaitNote(marlo::Event::WorkplaceStarted, 3).text.find(std::string("USER_INI=") + kRootUser),
              std::string::npos);
    Report r;
    // The number of records is not fixed, as a workplace ended early may have left none. The wait
    // is therefore for the last one to be on the root profile, and not for a certain count.
    ASSERT_TRUE(WaitUntil(m_.Root(), [&] {
        r = Read();
        return !r.starts.empty() && r.starts.back().Env("USER_INI") == kRootUser;
    }));
    // One from the login and one for each of the two requests: neither was lost, and none was
    // carried out twice.
    EXPECT_EQ(Count(marlo::Event::WorkplaceStarted), 3u);
}

}  // namespace
