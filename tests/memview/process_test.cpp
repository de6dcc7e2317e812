// Memview run as a process against a block made by another process (this
// test), in a machine of its own; and started as a person starts it, without
// the machine's settings, against the machine that runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "Share.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2/dosmem.h"
#include "os2/errors.h"
#include "running.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using namespace kv::literals;

kvtest::Result RunMemview(std::vector<std::string> args = {}) { return kvtest::Run("memview", std::move(args)); }

// A machine of its own keeps blocks of other tests out of sight. Finding nothing is still status
// 0, and arguments make no difference.
TEST(MemviewProcess, NoBlockGivesOneLine) {
    kvtest::TempMachine machine;
    kvtest::Result run = RunMemview({"ignored", "arguments"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Shared memory not found!\n");
}

TEST(MemviewProcess, PrintsTheBlockOfAnotherProcess) {
    kvtest::TempMachine machine;
    PSHARE1 pShare = nullptr;
    // This process holds the block until DosFreeMem below, so it exists for the whole run of
    // memview.
    ASSERT_EQ(ShareCreateOrOpen(&pShare), ULONG(NO_ERROR));
    ASSERT_TRUE(ShareSetRootPaths(pShare, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(pShare));
    // The block holds CP850, where the umlaut is a single byte, while the output is compared with
    // the plain literal: memview has to convert the text.
    ShareWriteSlot(pShare, pShare->pszUserIni, "C:\\Benutzer\\Jörg\\USER.INI"_cp850);
    ShareWriteEnvironment(pShare, "HOME=C:\\Benutzer\\Jörg\r\nLANG=de_DE\r\n"_cp850);
    pShare->ulFlag = 0x43C;
    pShare->hwndMarlo = 0x8000002A;
    pShare->ulMsgLogout = 0x1001;
    // Set so that the exact comparison below would show it if it were printed.
    pShare->ulMsgPrfReset = 0x1002;

    kvtest::Result run = RunMemview();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "Contents of shared memory:\n"
              "pszRootUserIni:   C:\\OS2\\OS2.INI\n"
              "pszRootSystemIni: C:\\OS2\\OS2SYS.INI\n"
              "ulFlag_Root:      0\n"
              "pszUserIni:       C:\\Benutzer\\Jörg\\USER.INI\n"
              "pszSystemIni:     \n"
              "pszEnvironment:   HOME=C:\\Benutzer\\Jörg\r\nLANG=de_DE\r\n\n"
              "ulFlag:           43C\n"
              "ulActive:         1\n"
              "hwndMarlo:        8000002A\n"
              "ulMsgLogout:      1001\n");
    DosFreeMem(pShare);
}

// A block full of nonsense offsets is shown, not followed.
TEST(MemviewProcess, SurvivesABrokenBlock) {
    kvtest::TempMachine machine;
    PSHARE1 pShare = nullptr;
    ASSERT_EQ(ShareCreateOrOpen(&pShare), ULONG(NO_ERROR));
    pShare->pszRootUserIni = 0xFFFFFFFF;
    pShare->pszRootSystemIni = SHARE_SIZE - 2;
    // Fills the last two bytes of the block, leaving no room for a terminating zero.
    reinterpret_cast<BYTE*>(pShare)[SHARE_SIZE - 2] = 'a';
    reinterpret_cast<BYTE*>(pShare)[SHARE_SIZE - 1] = 'b';
    // 20 (0x14) lies inside the header, where no text can begin.
    pShare->pszEnvironment = 20;

    kvtest::Result run = RunMemview();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("pszRootUserIni:   (invalid offset 0xFFFFFFFF)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pszRootSystemIni: ab(unterminated)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pszEnvironment:   (invalid offset 0x14)\n"), std::string::npos) << run.out;
    DosFreeMem(pShare);
}

// ---- the machine that runs ---------------------------------------------

class MemviewRunning : public ::testing::Test {
protected:
    // Memview as a person starts it: no OS2_MACHINE, no OS2_DRIVES.
    kvtest::Result RunAsPerson() {
        // The settings are gone for as long as this object lives, which covers the whole run, and
        // the test has them back afterwards.
        kvtest::NoMachineSettings person;
        return RunMemview();
    }
    // pShare is a member so that TearDown frees the block even when an ASSERT ends the test early.
    void MakeBlock(PCSZ pszRootUserIni) {
        ASSERT_EQ(ShareCreateOrOpen(&pShare), ULONG(NO_ERROR));
        ASSERT_TRUE(ShareSetRootPaths(pShare, pszRootUserIni, "C:\\OS2\\OS2SYS.INI"));
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the block is released while its machine still
        // exists. It is null when the test made no block.
        if (pShare) DosFreeMem(pShare);
    }

    kvtest::TempMachine machine;
    PSHARE1 pShare = nullptr;
};

TEST_F(MemviewRunning, WithoutSettingsItShowsTheBlockOfTheRunningMachine) {
    MakeBlock("C:\\OS2\\OS2.INI");
    // The record is the one link to the machine here: without OS2_MACHINE, memview must learn name
    // and drives from it.
    kvtest::RunningMachines running(machine.Root());
    running.Record(machine.Name(), machine.DrivesSetting());
    kvtest::Result run = RunAsPerson();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("Contents of shared memory:\npszRootUserIni:   C:\\OS2\\OS2.INI\n"));
    EXPECT_EQ(run.err, "");
}

TEST_F(MemviewRunning, SaysWhyItFindsNoMachine) {
    // The block exists, so "not found" below is due to the choice of the machine and not to a
    // missing block. The reason goes to the error output, and the normal output stays the one
    // known line.
    MakeBlock("C:\\OS2\\OS2.INI");
    struct Case {
        const char* what;
        std::vector<const char*> running;  // names recorded as running
        bool stale;                        // and the test's machine, recorded by a boot that has ended
        const char* why;
    } cases[] = {
        {"none", {}, false, "no machine is running"},
        {"only a killed one", {}, true, "no machine is running"},
        {"two", {"eins-1", "zwei-2"}, false, "2 machines are running: eins-1 (/srv/eins-1) zwei-2 (/srv/zwei-2); "
                                             "choose one with OS2_MACHINE=NAME"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, or the records of one case would count as running
        // machines in the next.
        kvtest::RunningMachines records(machine.Root() + "/" + std::to_string(n++));
        for (const char* name : c.running) records.Record(name, "C=/srv/" + std::string(name));
        // Gives the path of the record, which memview is expected to delete once it sees that the
        // boot has ended.
        std::string stale = c.stale ? records.RecordStale(machine.Name(), machine.DrivesSetting()) : "";
        kvtest::Result run = RunAsPerson();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Shared memory not found!\n");
        EXPECT_THAT(run.err, HasSubstr(c.why));
        if (c.stale) {
            EXPECT_FALSE(std::filesystem::exists(stale)) << "the stale record is removed";
        }
    }
}

// OS2_MACHINE names the machine even when others run.
TEST_F(MemviewRunning, TheNamedMachineWinsOverTheRecords) {
    MakeBlock("C:\\NAMED.INI");
    kvtest::RunningMachines running(machine.Root());
    running.Record("andere-1", "C=/srv/andere-1");
    running.Record("andere-2", "C=/srv/andere-2");
    // Run with the test's own settings, not through RunAsPerson. Without the name, two recorded
    // machines would end in the request to choose one.
    kvtest::Result run = RunMemview();
    EXPECT_THAT(run.out, StartsWith("Contents of shared memory:\npszRootUserIni:   C:\\NAMED.INI\n"));
    EXPECT_EQ(run.err, "");
}

// Whoever else could write the records could point the tools at a machine
// of their choosing: a record folder or a record open to others is not read.
TEST_F(MemviewRunning, RecordsOthersMayWriteAreNotTaken) {
    MakeBlock("C:\\OS2\\OS2.INI");
    // An open folder is refused as a whole and gets a message of its own. A single record that is
    // open or unreadable is passed over, which leaves no machine to choose.
    enum Spoiled { FolderOpen, RecordOpen, RecordBroken };
    struct Case {
        const char* what;
        Spoiled spoiled;
        const char* why;
    } cases[] = {
        {"the record folder open to others", FolderOpen, "is not this user's own or is open to others: refused"},
        {"the record open to others", RecordOpen, "no machine is running"},
        {"a record that is none", RecordBroken, "no machine is running"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::RunningMachines records(machine.Root() + "/" + std::to_string(n++));
        std::string dir = records.Record(machine.Name(), machine.DrivesSetting());
        // Stays 0 for the broken record, which is overwritten and not given other rights; for the
        // other two it shows whether chmod worked.
        int rc = 0;
        if (c.spoiled == FolderOpen) rc = chmod(records.Folder().c_str(), 0777);
        if (c.spoiled == RecordOpen) rc = chmod((dir + "/machine").c_str(), 0666);
        // An empty name and a pid that is not a number.
        if (c.spoiled == RecordBroken) kvtest::WriteHostFile(dir + "/machine", "name=\npid=x\n");
        ASSERT_EQ(rc, 0);
        kvtest::Result run = RunAsPerson();
        EXPECT_EQ(run.out, "Shared memory not found!\n");
        EXPECT_THAT(run.err, HasSubstr(c.why));
        // Unlike the record of a boot that has ended, which is deleted, these are left as they
        // were found.
        EXPECT_TRUE(std::filesystem::exists(dir + "/machine")) << "a record not trusted is not removed either";
    }
}

}  // namespace
