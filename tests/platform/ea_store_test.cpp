// The drive's EA store against other host users, links, full disks, damage,
// several first openers and processes killed in the middle of a change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers/ea_list.h"
#include "helpers/fifo_guard.h"
#include "kv/eastore.h"
#include "kv/machine.h"
#include "kv/replace.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The side files of the store have the same name with "-wal" or "-shm" appended, which is how the
// tests below reach them.
constexpr const char* kStore = "EA DATA. SF";

APIRET SetAscii(const char* path, const std::string& name, const std::string& text) {
    return helpers::SetEaList(path, helpers::AsciiEaList({{name, text}}));
}

// The number of EAs of a path, by listing them; -1 and rc on failure.
int CountEas(const char* path, APIRET* rcOut = nullptr) {
    // On input a count of -1 asks for as many entries as fit the buffer; on return it holds the
    // number delivered. The level without values keeps the entries small enough for the fixed
    // buffer.
    ULONG count = static_cast<ULONG>(-1);
    BYTE buf[8192];
    APIRET rc = DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>(path), 1, buf, sizeof buf, &count,
                                 ENUMEA_LEVEL_NO_VALUE);
    if (rcOut) *rcOut = rc;
    return rc == NO_ERROR ? static_cast<int>(count) : -1;
}

// A missing file gives 0, so a comparison with 0600 also proves that the file exists.
mode_t ModeOf(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// lstat looks at the name itself, so a link that leads nowhere still counts as existing.
bool HostExists(const std::string& host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0;
}

class EaStore : public ::testing::Test {
protected:
    std::string Store(char drive = 'C') { return m.Host(drive, kStore); }
    // Forgets this process's store connections, as a process that starts now would have none.
    void NewProcess() { kv::machine::Reload(); }
    kvtest::TempMachine m{{'C', 'D'}};
};

TEST_F(EaStore, FilesAreOwnerOnlyAndLooseOnesAreTightened) {
    // Under this mask an ordinary new file would get 0644, so the 0600 below has to come from the
    // store's own code.
    umask(022);
    ASSERT_EQ(DosCreateDir("C:\\USER", nullptr), NO_ERROR);
    ASSERT_EQ(SetAscii("C:\\USER", "KORVID.PASSWORD", "x"), NO_ERROR);
    EXPECT_EQ(ModeOf(Store()), 0600u);
    EXPECT_EQ(ModeOf(Store() + "-wal"), 0600u);
    EXPECT_EQ(ModeOf(Store() + "-shm"), 0600u);

    NewProcess();
    // The files are loosened while this process has no connection, so the following read has to
    // open the store afresh and tighten them, though it changes no EA.
    for (const char* side : {"", "-wal", "-shm"}) ::chmod((Store() + side).c_str(), 0644);
    EXPECT_EQ(CountEas("C:\\USER"), 1);
    for (const char* side : {"", "-wal", "-shm"}) EXPECT_EQ(ModeOf(Store() + side), 0600u) << side;
}

TEST_F(EaStore, FilesOfAnotherHostUserAreRefused) {
    if (!kvtest::CanMakeFilesOfAnotherUser()) GTEST_SKIP() << "cannot make a file of another user here";
    ASSERT_EQ(DosCreateDir("C:\\USER", nullptr), NO_ERROR);
    ASSERT_EQ(SetAscii("C:\\USER", "A", "x"), NO_ERROR);
    // The store and its log are tried in turn: a foreign owner of either one must block reads as
    // well as writes, even with the mode at 0600.
    for (const char* side : {"", "-wal"}) {
        NewProcess();
        if (!HostExists(Store() + side)) kvtest::WriteHostFile(Store() + side, "");  // a log another user left
        ::chmod((Store() + side).c_str(), 0600);
        ASSERT_EQ(::chown((Store() + side).c_str(), kvtest::kAnotherUser, kvtest::kAnotherUser), 0);
        APIRET rc = NO_ERROR;
        EXPECT_EQ(CountEas("C:\\USER", &rc), -1) << side;
        EXPECT_EQ(rc, ERROR_ACCESS_DENIED) << side;
        EXPECT_EQ(SetAscii("C:\\USER", "B", "y"), ERROR_ACCESS_DENIED) << side;
        EXPECT_NE(kv::ea::StoreProblem('C').find("another host user"), std::string::npos) << side;
        // Ownership goes back to this user so that the next round meets one foreign file, not two.
        ASSERT_EQ(::chown((Store() + side).c_str(), geteuid(), getegid()), 0);
    }
}

TEST_F(EaStore, ALinkedStoreIsRefusedAndNothingIsWrittenWhereItLeads) {
    std::string outside = m.Root() + "/outside.sf";
    ASSERT_EQ(::symlink(outside.c_str(), Store().c_str()), 0);
    kvtest::WriteHostFile(m.Host('C', "FILE"), "x");
    EXPECT_EQ(SetAscii("C:\\FILE", "A", "x"), ERROR_ACCESS_DENIED);
    APIRET rc = NO_ERROR;
    CountEas("C:\\FILE", &rc);
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    // The link leads to a file that does not exist, so an open that followed it while creating the
    // store would have made one there.
    EXPECT_FALSE(HostExists(outside));
    EXPECT_NE(kv::ea::StoreProblem('C').find("symbolic link"), std::string::npos);
}

TEST_F(EaStore, AReadMakesNoStore) {
    kvtest::WriteHostFile(m.Host('D', "FILE"), "x");
    // A drive without a store has zero EAs and is no error; the three kinds of query here must not
    // create the store as a side effect.
    EXPECT_EQ(CountEas("D:\\FILE"), 0);
    FILESTATUS4 fs4{};
    EXPECT_EQ(DosQueryPathInfo("D:\\FILE", FIL_QUERYEASIZE, &fs4, sizeof fs4), NO_ERROR);
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG n = 1;
    EXPECT_EQ(DosFindFirst("D:\\*", &h, 0x37, &found, sizeof found, &n, FIL_STANDARD), NO_ERROR);
    DosFindClose(h);
    EXPECT_FALSE(HostExists(Store('D')));
}

TEST_F(EaStore, ADamagedStoreIsNamedWithItsCause) {
    // The file has content but is no database. It must be reported as corrupt and not replaced by
    // a new store.
    kvtest::WriteHostFile(Store(), std::string(4096, 'x'));
    ::chmod(Store().c_str(), 0600);
    kvtest::WriteHostFile(m.Host('C', "FILE"), "x");
    APIRET rc = NO_ERROR;
    CountEas("C:\\FILE", &rc);
    EXPECT_EQ(rc, ERROR_EA_FILE_CORRUPT);
    std::string problem = kv::ea::StoreProblem('C');
    EXPECT_NE(problem.find(kStore), std::string::npos) << problem;
    EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
    // Problems are kept per drive: the damage on C must not show up on D.
    EXPECT_EQ(kv::ea::StoreProblem('D'), "");
}

// A drive folder on a small file system of its own, filled up.
class FullDisk : public EaStore {
protected:
    // Each drive gets a 1 MB file system of its own, so filling it leaves the host's disk alone.
    // Where mounting is impossible the test is skipped, and mounted_ lists what has been mounted
    // up to then for TearDown to undo.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
        for (char d : {'C', 'D'}) {
            if (::mount("tmpfs", m.Host(d).c_str(), "tmpfs", 0, "size=1m") != 0)
                GTEST_SKIP() << "cannot mount: " << std::strerror(errno);
            mounted_.push_back(m.Host(d));
        }
    }
    void TearDown() override {
        // Store connections are dropped before the file systems go away; MNT_DETACH takes a mount
        // out of the tree even if something still has a file open on it.
        NewProcess();
        for (const std::string& p : mounted_) ::umount2(p.c_str(), MNT_DETACH);
    }
    void Fill(char drive) {
        int fd = ::open(m.Host(drive, "FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::string block(4096, 'f');
        // Writes blocks until one fails. The check after the loop makes sure that the reason was a
        // full disk and not another error.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    std::vector<std::string> mounted_;
};

TEST_F(FullDisk, ReadsWorkWritesSayDiskFullAndAReadMakesNothing) {
    ASSERT_EQ(DosCreateDir("C:\\USER", nullptr), NO_ERROR);
    ASSERT_EQ(SetAscii("C:\\USER", "KORVID.FLAGS", "1"), NO_ERROR);
    ASSERT_EQ(SetAscii("C:\\USER", ".TYPE", "Korvid"), NO_ERROR);
    kvtest::WriteHostFile(m.Host('D', "FILE"), "x");
    NewProcess();  // no process holds the store now
    Fill('C');
    Fill('D');

    EXPECT_EQ(CountEas("C:\\USER"), 2);
    FILESTATUS4 fs4{};
    EXPECT_EQ(DosQueryPathInfo("C:\\USER", FIL_QUERYEASIZE, &fs4, sizeof fs4), NO_ERROR);
    // An EA list begins with its own 4-byte length, so more than 4 means that the list has
    // entries.
    EXPECT_GT(fs4.cbList, 4u);
    EXPECT_EQ(SetAscii("C:\\USER", "KORVID.HISTORY", std::string(2000, 'h')), ERROR_DISK_FULL);
    // The refused write must leave the earlier two EAs whole, with no part of the third.
    EXPECT_EQ(CountEas("C:\\USER"), 2);

    EXPECT_EQ(CountEas("D:\\FILE"), 0);
    EXPECT_FALSE(HostExists(Store('D')));
}

// Starts programs at one moment: each waits on a pipe that closes when all run.
class Gate {
public:
    Gate() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Gate() { Open(); }
    pid_t Spawn(std::vector<std::string> args) {
        std::string path = kvtest::BinDir() + "/" + args[0];
        // The pointers refer to the strings in args, which is passed by value and so lives until
        // the spawn is done.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child inherits the read end and learns its number from the environment.
        setenv("FS_OP_GATE_FD", std::to_string(fds_[0]).c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A child that kept the write end would hold the pipe open itself, and neither it nor its
        // siblings would see the end they wait for.
        posix_spawn_file_actions_addclose(&actions, fds_[1]);
        pid_t pid = -1;
        posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("FS_OP_GATE_FD");
        return pid;
    }
    // Closing the last write end gives the waiting children end of file together. The -1 marks
    // make a second call harmless, which matters because the destructor calls this too.
    void Open() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST_F(EaStore, ManyFirstOpenersOfANewStoreAllSucceed) {
    constexpr int kRounds = 15, kWriters = 8;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The connections go first, so that this process does not keep working on files whose
        // names are removed next.
        NewProcess();
        for (const char* side : {"", "-wal", "-shm"}) ::unlink((Store() + side).c_str());
        std::vector<pid_t> pids;
        {
            // The inner block ends the gate's life once the eight writers are started; its
            // destructor lets them go. Waiting for them inside the block would hang, as the gate
            // would still be closed.
            Gate gate;
            for (int i = 0; i < kWriters; ++i) {
                std::string dir = m.Host('C', "W" + std::to_string(i));
                // The folder is made through the host, so the parent does not open the store and
                // the writers really are the first.
                fs::create_directories(dir);
                pids.push_back(gate.Spawn({"fs_op", "seteas", "C:\\W" + std::to_string(i), "3"}));
            }
        }
        for (pid_t pid : pids) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failures;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << kRounds * kWriters << " first writes";
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(CountEas(("C:\\W" + std::to_string(i)).c_str()), 3);
}

// A change of names killed at a point; then the EAs must belong to
// whichever name exists.
struct KillCase {
    const char* what;
    std::vector<std::string> call;  // fs_op arguments
    // The value for OS2_CRASH_AT. In the cases below "EaIntentRecorded" leaves the host's files
    // unchanged, while at "EaHostChanged" the host's change has been made.
    const char* crashAt;
    const char* hasEas;   // the name that must exist with the EAs (nullptr: none)
    int eas;              // how many it has
    const char* absent;   // the name that must not exist
};

class KilledChange : public EaStore {
protected:
    // The EA counts differ on purpose: NEW.SYS has one and CONFIG.SYS two. After a replace, a
    // count of 1 on CONFIG.SYS shows that it has the new file's EA and not its own old ones.
    void Prepare() {
        ASSERT_EQ(DosCreateDir("C:\\OLD", nullptr), NO_ERROR);
        ASSERT_EQ(SetAscii("C:\\OLD", ".TYPE", "Korvid"), NO_ERROR);
        ASSERT_EQ(SetAscii("C:\\OLD", "KORVID.FLAGS", "1"), NO_ERROR);
        kvtest::WriteHostFile(m.Host('C', "NEW.SYS"), "new");
        ASSERT_EQ(SetAscii("C:\\NEW.SYS", "N", "new"), NO_ERROR);
        kvtest::WriteHostFile(m.Host('C', "CONFIG.SYS"), "old");
        ASSERT_EQ(SetAscii("C:\\CONFIG.SYS", "O1", "old"), NO_ERROR);
        ASSERT_EQ(SetAscii("C:\\CONFIG.SYS", "O2", "old"), NO_ERROR);
        NewProcess();
    }
};

TEST_F(KilledChange, EasBelongToTheNameThatExists) {
    const KillCase cases[] = {
        {"move before the rename", {"move", "C:\\OLD", "C:\\RENAMED"}, "EaIntentRecorded", "OLD", 2, "RENAMED"},
        {"move after the rename", {"move", "C:\\OLD", "C:\\RENAMED"}, "EaHostChanged", "RENAMED", 2, "OLD"},
        {"replace before", {"replace", "C:\\NEW.SYS", "C:\\CONFIG.SYS"}, "EaIntentRecorded", "NEW.SYS", 1, nullptr},
        {"replace after", {"replace", "C:\\NEW.SYS", "C:\\CONFIG.SYS"}, "EaHostChanged", "CONFIG.SYS", 1, "NEW.SYS"},
        {"delete before", {"delete", "C:\\NEW.SYS"}, "EaIntentRecorded", "NEW.SYS", 1, nullptr},
        {"delete after", {"delete", "C:\\NEW.SYS"}, "EaHostChanged", nullptr, 0, "NEW.SYS"},
        {"folder removed after", {"rmdir", "C:\\OLD"}, "EaHostChanged", nullptr, 0, "OLD"},
        {"new folder before", {"mkdir", "C:\\MADE", "3"}, "EaIntentRecorded", nullptr, 0, "MADE"},
        {"new folder after", {"mkdir", "C:\\MADE", "3"}, "EaHostChanged", "MADE", 3, nullptr},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // The variable is set just around the child's run, so later programs do not inherit it.
        setenv("OS2_CRASH_AT", c.crashAt, 1);
        kvtest::Result r = kvtest::Run("fs_op", c.call);
        unsetenv("OS2_CRASH_AT");
        // Death by SIGKILL proves that the child reached the point; without this check a change
        // that ran to its end could pass unnoticed.
        EXPECT_EQ(r.signal, SIGKILL) << r.err;

        if (c.absent) {
            EXPECT_FALSE(HostExists(m.Host('C', c.absent)));
        }
        if (c.hasEas) {
            ASSERT_TRUE(HostExists(m.Host('C', c.hasEas)));
            // This look may come before anything has repaired the store. After a killed move, for
            // example, the host has RENAMED while the two EAs were written under OLD, and they
            // must be found under RENAMED.
            EXPECT_EQ(CountEas(("C:\\" + std::string(c.hasEas)).c_str()), c.eas);
        }
        CountEas("C:\\");  // the first look at the store after the crash finishes the change
        if (c.absent) {
            // A name made again outside the platform gets none of the old rows.
            std::string again = m.Host('C', c.absent);
            fs::create_directories(again);
            EXPECT_EQ(CountEas(("C:\\" + std::string(c.absent)).c_str()), 0);
            fs::remove_all(again);
        }
        NewProcess();
        // Which names are left depends on the case, so each is tried both as a folder and as a
        // file and the errors are ignored. The platform's own calls are used so that the EAs go
        // with the names.
        for (const char* name : {"OLD", "RENAMED", "NEW.SYS", "CONFIG.SYS", "MADE"}) {
            DosDeleteDir(("C:\\" + std::string(name)).c_str());
            DosDelete(("C:\\" + std::string(name)).c_str());
        }
        NewProcess();
    }
}

TEST_F(KilledChange, AReplaceLeavesNoSecondNameBehind) {
    Prepare();
    setenv("OS2_CRASH_AT", "EaIntentRecorded", 1);
    kvtest::Result r = kvtest::Run("fs_op", {"replace", "C:\\NEW.SYS", "C:\\CONFIG.SYS"});
    unsetenv("OS2_CRASH_AT");
    ASSERT_EQ(r.signal, SIGKILL);
    // Counts the host names that begin with the prefix; rfind from position 0 matches at the start
    // and nowhere else.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(m.Host('C')))
            if (e.path().filename().string().rfind(".kv-replace-", 0) == 0) ++n;
        return n;
    };
    // The killed replace leaves one temporary name. The next replace of the same files has to
    // succeed despite it and clear it away.
    EXPECT_EQ(leftovers(), 1);
    ASSERT_EQ(kv::file::ReplaceFile("C:\\NEW.SYS", "C:\\CONFIG.SYS"), NO_ERROR);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "CONFIG.SYS")), "new");
}

// An ordinary open of a FIFO waits until the other end is opened. These calls must come back with
// an error instead of hanging, whether the FIFO is read, replaced, copied or copied onto.
TEST_F(EaStore, SpecialFilesAreRefusedAtOnce) {
    std::string fifo = m.Host('C', "PIPE");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    kvtest::WriteHostFile(m.Host('C', "FILE"), "x");
    struct Call {
        const char* what;
        std::function<APIRET()> run;
    };
    const Call calls[] = {
        {"open to read",
         [] {
             HFILE h = 0;
             ULONG action = 0;
             return DosOpen("C:\\PIPE", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
         }},
        {"open to replace",
         [] {
             HFILE h = 0;
             ULONG action = 0;
             return DosOpen("C:\\PIPE", &h, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
         }},
        {"copy from", [] { return DosCopy("C:\\PIPE", "C:\\COPY", 0); }},
        {"copy onto", [] { return DosCopy("C:\\FILE", "C:\\PIPE", DCPY_EXISTING); }},
    };
    for (const Call& c : calls) {
        APIRET rc = NO_ERROR;
        EXPECT_TRUE(helpers::EndsWithoutTheOtherEnd(fifo, [&] { rc = c.run(); })) << c.what;
        EXPECT_EQ(rc, ERROR_ACCESS_DENIED) << c.what;
    }
    // The two calls that would overwrite must not have put a regular file in the FIFO's place.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Symbolic links in a drive folder: those that stay on the drive work,
// those that lead out are refused.
TEST_F(EaStore, LinksThatLeaveTheDriveAreRefused) {
    std::string outside = m.Root() + "/outside";
    fs::create_directories(outside);
    fs::create_directories(m.Host('C', "INSIDE"));
    struct LinkCase {
        const char* name;
        // Relative targets start at the drive folder the link is in, so "../.." climbs out of it.
        // INABS is allowed although its target is absolute: what counts is where a link ends, not
        // how it is written.
        std::string target;
        bool allowed;
    };
    const LinkCase links[] = {
        {"OUT", outside, false},
        {"UP", "../..", false},
        {"UPOUT", "../../outside", false},
        {"DANGLING", outside + "/new", false},
        {"IN", "INSIDE", true},
        {"INABS", m.Host('C', "INSIDE"), true},
    };
    for (const LinkCase& l : links) ASSERT_EQ(::symlink(l.target.c_str(), m.Host('C', l.name).c_str()), 0) << l.name;

    for (const LinkCase& l : links) {
        SCOPED_TRACE(l.name);
        std::string below = "C:\\" + std::string(l.name) + "\\X.INI";
        std::string direct = "C:\\" + std::string(l.name);
        // DANGLING has no folder behind it, so the link itself is opened. With
        // OPEN_ACTION_CREATE_IF_NEW, following it would create "new" outside the drive.
        bool isFolder = std::string(l.name) != "DANGLING";
        std::string path = isFolder ? below : direct;
        HFILE h = 0;
        ULONG action = 0;
        // Both IN and INABS lead to the same X.INI: the first open creates it and the second finds
        // it, so both actions are needed.
        APIRET rc = DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, nullptr);
        if (rc == NO_ERROR) DosClose(h);
        EXPECT_EQ(rc, l.allowed ? NO_ERROR : ERROR_ACCESS_DENIED);
        FILESTATUS3 fs3{};
        APIRET q = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs3, sizeof fs3);
        EXPECT_EQ(q, l.allowed ? NO_ERROR : ERROR_ACCESS_DENIED);
    }
    // An error code alone would not show that a refused open had left nothing behind, so the
    // outside folder is checked as well.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(HostExists(m.Host('C', "INSIDE/X.INI")));
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 found{};
    ULONG n = 1;
    // Listing through a link that leads out is refused just like opening a file below it.
    EXPECT_EQ(DosFindFirst("C:\\OUT\\*", &h, 0x37, &found, sizeof found, &n, FIL_STANDARD), ERROR_ACCESS_DENIED);
}

}  // namespace
