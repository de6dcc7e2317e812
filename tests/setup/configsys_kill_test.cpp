// A run of the CONFIG.SYS editor killed in the middle of its rewrite, as a
// power cut would end it: CONFIG.SYS holds the old text or the new one, a
// file under a backup name is a whole copy of the old text or is not there,
// and the next run removes what the dead one left and backs up under the
// name the naming rules give.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kvtest/machine.h"
#include "kvtest/run.h"

namespace {

std::string Golden(const std::string& name) {
    std::string bytes = kvtest::ReadHostFile(std::string(KV_GOLDEN_DIR) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << "golden file " << name;
    return bytes;
}

// CONFIG.BAK, CONFIG.BK1..CONFIG.BK9, CONFIG.B10..CONFIG.B99.
std::string BackupName(int i) {
    if (i == 0) return "CONFIG.BAK";
    return (i < 10 ? "CONFIG.BK" : "CONFIG.B") + std::to_string(i);
}

// A CONFIG.SYS much longer than its rewrite: after the end-of-file mark
// comes text that the rewrite drops and the backup keeps. A limit on the
// size of written files between the two sizes ends the run inside the copy
// of the backup.
const size_t kcbTail = 2 * 1024 * 1024;
const char* kszCopyLimit = "524288";

std::string OldConfig() { return Golden("config-before.sys") + "\x1a" + std::string(kcbTail, 'T'); }

// Compares without printing two megabytes when they differ.
::testing::AssertionResult HoldsOldText(const std::string& bytes, const std::string& old) {
    if (bytes == old) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "holds " << bytes.size() << " bytes, not the " << old.size()
                                         << " of the old CONFIG.SYS";
}

class KilledRewrite : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("OS2_CRASH_AT"); }

    std::string Host(const std::string& name) const { return machine_.Host('C', name); }
    std::string Read(const std::string& name) const { return kvtest::ReadHostFile(Host(name)); }

    // The names of the drive's files that begin with CONFIG.
    std::set<std::string> ConfigFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(machine_.Host('C'))) {
            std::string name = entry.path().filename().string();
            if (name.rfind("CONFIG.", 0) == 0) names.insert(name);
        }
        return names;
    }

    std::set<std::string> BackupFiles() const {
        std::set<std::string> backups;
        for (int i = 0; i < 100; ++i)
            if (std::filesystem::exists(Host(BackupName(i)))) backups.insert(BackupName(i));
        return backups;
    }

    kvtest::Result Edit(std::vector<std::string> args, const char* pszCrashAt = nullptr) {
        if (pszCrashAt)
            setenv("OS2_CRASH_AT", pszCrashAt, 1);
        else
            unsetenv("OS2_CRASH_AT");
        kvtest::Result result = kvtest::Run("config_editor", std::move(args));
        unsetenv("OS2_CRASH_AT");
        return result;
    }

    kvtest::TempMachine machine_;
};

struct KillCase {
    const char* name;
    const char* crashAt;  // crash point, or null for the limit on file sizes
    int signal;
    std::set<std::string> backupsAfterKill;
    std::string nextBackup;
};

TEST_F(KilledRewrite, LeavesAWholeConfigSysAndOnlyWholeBackups) {
    const KillCase cases[] = {
        {"after the work file is written", "ConfigWorkWritten", SIGKILL, {}, "CONFIG.BAK"},
        {"in the middle of the backup copy", nullptr, SIGXFSZ, {}, "CONFIG.BAK"},
        {"after the backup copy, before it has its name", "ConfigBackupCopied", SIGKILL, {}, "CONFIG.BAK"},
        {"after the backup, before the replace", "ConfigBackupMade", SIGKILL, {"CONFIG.BAK"}, "CONFIG.BK1"},
    };
    const std::string old = OldConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(machine_.Host('C'));
        std::filesystem::create_directories(machine_.Host('C'));
        kvtest::WriteHostFile(Host("CONFIG.SYS"), old);

        std::vector<std::string> args = {"install"};
        if (!c.crashAt) args = {"install", "--file-limit", kszCopyLimit};
        kvtest::Result killed = Edit(args, c.crashAt);
        ASSERT_EQ(killed.signal, c.signal) << killed.out << killed.err;
        EXPECT_TRUE(HoldsOldText(Read("CONFIG.SYS"), old));
        EXPECT_EQ(BackupFiles(), c.backupsAfterKill);
        for (const auto& name : BackupFiles()) EXPECT_TRUE(HoldsOldText(Read(name), old)) << name;
        if (!c.crashAt) {
            bool fPartialCopy = false;
            for (const auto& name : ConfigFiles()) {
                std::string bytes = Read(name);
                fPartialCopy = fPartialCopy || (!bytes.empty() && bytes.size() < old.size() &&
                                                old.compare(0, bytes.size(), bytes) == 0);
            }
            EXPECT_TRUE(fPartialCopy) << "the run was killed inside the copy";
        }

        kvtest::Result next = Edit({"install"});
        ASSERT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys"));
        EXPECT_TRUE(HoldsOldText(Read(c.nextBackup), old)) << c.nextBackup;
        std::set<std::string> expected = c.backupsAfterKill;
        expected.insert(c.nextBackup);
        EXPECT_EQ(BackupFiles(), expected);
        expected.insert("CONFIG.SYS");
        EXPECT_EQ(ConfigFiles(), expected) << "nothing of the dead run is left";
    }
}

// A run that only reads, as an installation with nothing to change or a
// cancelled one, also clears what a killed run left.
TEST_F(KilledRewrite, TheNextReadingRemovesTheLeftovers) {
    const std::string old = OldConfig();
    for (const char* crashAt : {"ConfigWorkWritten", "ConfigBackupCopied"}) {
        SCOPED_TRACE(crashAt);
        std::filesystem::remove_all(machine_.Host('C'));
        std::filesystem::create_directories(machine_.Host('C'));
        kvtest::WriteHostFile(Host("CONFIG.SYS"), old);
        ASSERT_EQ(Edit({"install"}, crashAt).signal, SIGKILL);
        ASSERT_GT(ConfigFiles().size(), 1u);
        kvtest::Result read = Edit({"extract"});
        ASSERT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_EQ(ConfigFiles(), std::set<std::string>{"CONFIG.SYS"});
        EXPECT_TRUE(HoldsOldText(Read("CONFIG.SYS"), old));
    }
}

}  // namespace
