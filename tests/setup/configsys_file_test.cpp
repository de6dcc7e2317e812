// The CONFIG.SYS editor on a machine's boot drive: the installation and
// removal against golden files, the backup names, and what CONFIG.SYS holds
// after each failure of the rewrite.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ConfigSys.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

// An empty result fails the test here. Otherwise a golden file that came back empty could match an
// equally empty CONFIG.SYS and the comparison would pass.
std::string Golden(const std::string& name) {
    std::string bytes = kvtest::ReadHostFile(std::string(KV_GOLDEN_DIR) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << "golden file " << name;
    return bytes;
}

// snprintf cuts a text longer than cb - 1 characters and still terminates it, so the fixed global
// buffers can't overflow.
void SetText(char* psz, size_t cb, const char* pszText) { snprintf(psz, cb, "%s", pszText); }

class ConfigFiles : public ::testing::Test {
protected:
    // The editor keeps its state in globals and armed faults outlive a call, so both are cleared
    // before and after each test. A test that an ASSERT ends early would otherwise pass its fault
    // on to the next one.
    void SetUp() override {
        ResetConfigState();
        kv::fault::Clear();
    }
    void TearDown() override {
        kv::fault::Clear();
        ResetConfigState();
    }

public:
    // These helpers are public because the failure table's lambdas call them through a plain
    // ConfigFiles&, which protected access would not allow from the derived test class.
    std::string Host(const std::string& name) const { return machine_.Host('C', name); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }
    std::string Read(const std::string& name) const { return kvtest::ReadHostFile(Host(name)); }
    void Write(const std::string& name, const std::string& bytes) const { kvtest::WriteHostFile(Host(name), bytes); }
    // The status is queried first so that the file's dates go back unchanged; the attribute is
    // replaced as a whole, not merged. The file must exist. A failing ASSERT only leaves this
    // helper, and the calling test runs on.
    static void SetReadOnly(PCSZ pszPath) {
        FILESTATUS3 fs{};
        ASSERT_EQ(DosQueryPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
        fs.attrFile = FILE_READONLY;
        ASSERT_EQ(DosSetPathInfo(pszPath, FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
    }
    // The mask drops the file type bits, so the result compares directly with a mode such as 0640.
    // If stat fails, the expectation is recorded and the zeroed struct gives 0.
    mode_t HostMode(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(stat(Host(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }

    // The installer's choices: everything into C:\KORVID, with Avelin.
    static void ChooseKorvidPaths() {
        // Index 3 is left out on purpose: after ExtractConfig it holds the shell found on the
        // system, as the first test checks.
        for (int i = 0; i < 3; ++i) SetText(szFilePath[i], sizeof szFilePath[i], R"(C:\KORVID)");
        SetText(szFilePath[4], sizeof szFilePath[4], R"(C:\KORVID\Benutzer)");
        sDriverType = 1;
    }

    // A new installer run that knows the system as installed.
    static void RecordedInstallation() {
        // The reset comes first because it would wipe the values set below. szProtShell has to be
        // given here, since the installed CONFIG.SYS names Avelin in its PROTSHELL line and no
        // longer starts with the old shell.
        ResetConfigState();
        ChooseKorvidPaths();
        SetText(szProtShell, sizeof szProtShell, R"(C:\OS2\PMSHELL.EXE)");
        fchZellInst = TRUE;
    }

    // Reads and computes the installation's changes of the golden CONFIG.SYS.
    void PrepareInstallation() {
        // Leaves the globals ready for ChangeConfig, with CONFIG.SYS still unchanged on the disk.
        // A test can therefore arm a fault or change the file's mode between this call and the
        // rewrite.
        Write("CONFIG.SYS", Golden("config-before.sys"));
        ChooseKorvidPaths();
        ASSERT_EQ(ExtractConfig(), CFG_OK);
        fchZellInst = TRUE;
        ASSERT_EQ(TrimConfig(), CFG_OK);
        ASSERT_TRUE(TestConfig());
    }

    // Each test gets a new fixture and so a new machine, but rounds of a loop within one test
    // share it. Such loops empty drive C themselves.
    kvtest::TempMachine machine_;
};

TEST_F(ConfigFiles, InstallationAndUndoGiveTheGoldenFiles) {
    Write("CONFIG.SYS", Golden("config-before.sys"));
    ChooseKorvidPaths();
    ASSERT_EQ(ExtractConfig(), CFG_OK);
    EXPECT_STREQ(szProtShell, R"(C:\OS2\PMSHELL.EXE)");
    EXPECT_STREQ(szFilePath[3], R"(C:\OS2\PMSHELL.EXE)");
    EXPECT_STREQ(szLIBPATH, R"(.;C:\OS2\DLL;C:\OS2\MDOS;C:\;C:\OS2\APPS\DLL;)");
    EXPECT_STREQ(szHELPSET, R"(C:\OS2\HELP;C:\OS2\HELP\TUTORIAL;)");
    EXPECT_FALSE(fchIsZellWP);
    EXPECT_FALSE(fchIsZellVar);

    fchZellInst = TRUE;
    ASSERT_EQ(TrimConfig(), CFG_OK);
    // TrimConfig leaves the list of changes in pszOldConfig; nothing has been written to
    // CONFIG.SYS yet.
    EXPECT_EQ(std::string(pszOldConfig), Golden("install-listing.txt"));
    ASSERT_TRUE(TestConfig());
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys"));
    EXPECT_EQ(Read("CONFIG.BAK"), Golden("config-before.sys"));
    EXPECT_FALSE(Exists("CONFIG.$$$"));

    RecordedInstallation();
    // This result is no failure: the undo that follows is expected to succeed from this state.
    EXPECT_EQ(ExtractConfig(), CFG_INSTALLED_DIFFERS);  // PROTSHELL names Avelin now
    EXPECT_STREQ(szFilePath[3], R"(C:\OS2\PMSHELL.EXE)");
    ASSERT_EQ(DeConfig(), CFG_OK);
    // The undo is compared with a golden file of its own, not with config-before.sys. Its backup
    // goes to CONFIG.BK1 because the installation already took CONFIG.BAK, which must keep the
    // original text.
    EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-undone.sys"));
    EXPECT_EQ(Read("CONFIG.BK1"), Golden("config-installed.sys"));
    EXPECT_EQ(Read("CONFIG.BAK"), Golden("config-before.sys"));
}

TEST_F(ConfigFiles, ASecondInstallationFindsNothingToChange) {
    PrepareInstallation();
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    RecordedInstallation();
    // The result is not asserted, because in this state it is CFG_INSTALLED_DIFFERS and not
    // CFG_OK.
    ExtractConfig();
    ASSERT_EQ(TrimConfig(), CFG_OK);
    EXPECT_FALSE(TestConfig());
    EXPECT_STREQ(pszOldConfig, "");
}

TEST_F(ConfigFiles, AReadOnlyConfigSysIsRewrittenAndItsBackupStaysReadOnly) {
    Write("CONFIG.SYS", Golden("config-before.sys"));
    SetReadOnly("C:\\CONFIG.SYS");
    FILESTATUS3 fs{};
    // fchZellInst stays as the reset left it and TestConfig is not called, yet the golden result
    // is expected: the rewrite depends on neither.
    ChooseKorvidPaths();
    ExtractConfig();
    TrimConfig();
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys"));
    ASSERT_EQ(DosQueryPathInfo("C:\\CONFIG.BAK", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_NE(fs.attrFile & FILE_READONLY, 0u);
}

// The editor's files are created with the process's default mode; the
// new CONFIG.SYS and the backup take the mode of the file they replace or copy.
TEST_F(ConfigFiles, TheNewConfigSysAndItsBackupsKeepTheHostMode) {
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}, mode_t{0444}}) {
        // The trace prints the mode in decimal, so a failure for 0640 shows 416 and one for 0444
        // shows 292.
        SCOPED_TRACE(mode);
        // Without an empty drive the backups of the previous round would still hold CONFIG.BAK and
        // CONFIG.BK1. The new backup would go to CONFIG.BK2, and the checks below would look at
        // old files.
        std::filesystem::remove_all(machine_.Host('C'));
        std::filesystem::create_directories(machine_.Host('C'));
        ResetConfigState();
        PrepareInstallation();
        // The mode is set after PrepareInstallation, which writes CONFIG.SYS, and before the
        // rewrite that has to carry it over.
        ASSERT_EQ(chmod(Host("CONFIG.SYS").c_str(), mode), 0);
        ASSERT_EQ(ChangeConfig(), CFG_OK);
        EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys"));
        EXPECT_EQ(HostMode("CONFIG.SYS"), mode);
        EXPECT_EQ(HostMode("CONFIG.BAK"), mode);

        RecordedInstallation();
        ExtractConfig();
        ASSERT_EQ(DeConfig(), CFG_OK);
        EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-undone.sys"));
        EXPECT_EQ(HostMode("CONFIG.SYS"), mode);
        EXPECT_EQ(HostMode("CONFIG.BK1"), mode);
    }
}

TEST_F(ConfigFiles, AMissingConfigSysGives2) {
    // Each step is called although the one before it failed, so each must report the missing file
    // by itself, and the rewrite must not create a CONFIG.SYS out of nothing.
    EXPECT_EQ(ExtractConfig(), CFG_CANNOT_OPEN);
    EXPECT_EQ(TrimConfig(), CFG_CANNOT_OPEN);
    EXPECT_FALSE(TestConfig());
    EXPECT_EQ(ChangeConfig(), CFG_CANNOT_OPEN);
    EXPECT_FALSE(Exists("CONFIG.SYS"));
    EXPECT_FALSE(Exists("CONFIG.$$$"));
}

TEST_F(ConfigFiles, TheBackupIsTheFirstFreeName) {
    // The order is BAK, BK1 to BK9, then B10 onwards, where the K gives way so that the extension
    // keeps three characters. The search starts at BAK each time: with only CONFIG.BK1 taken, the
    // backup is CONFIG.BAK and not CONFIG.BK2.
    const struct {
        std::vector<std::string> taken;
        std::string backup;
    } cases[] = {
        {{}, "CONFIG.BAK"},
        {{"CONFIG.BAK"}, "CONFIG.BK1"},
        {{"CONFIG.BAK", "CONFIG.BK1"}, "CONFIG.BK2"},
        {{"CONFIG.BK1"}, "CONFIG.BAK"},
        {{"CONFIG.BAK", "CONFIG.BK1", "CONFIG.BK2", "CONFIG.BK3", "CONFIG.BK4", "CONFIG.BK5", "CONFIG.BK6",
          "CONFIG.BK7", "CONFIG.BK8", "CONFIG.BK9"},
         "CONFIG.B10"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(machine_.Host('C'));
        std::filesystem::create_directories(machine_.Host('C'));
        for (const auto& name : c.taken) Write(name, "taken " + name);
        ResetConfigState();
        PrepareInstallation();
        ASSERT_EQ(ChangeConfig(), CFG_OK) << c.backup;
        EXPECT_EQ(Read(c.backup), Golden("config-before.sys")) << c.backup;
        // Files that already hold a backup name must never be overwritten.
        for (const auto& name : c.taken) EXPECT_EQ(Read(name), "taken " + name);
        EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys")) << c.backup;
    }
}

TEST_F(ConfigFiles, TheLastBackupNameIsB99) {
    Write("CONFIG.BAK", "taken");
    // The loop stops at 98, so BAK, BK1 to BK9 and B10 to B98 are taken, 99 names in all, and the
    // hundredth is the only one free.
    for (int i = 1; i < 99; ++i) Write(i < 10 ? "CONFIG.BK" + std::to_string(i) : "CONFIG.B" + std::to_string(i), "taken");
    PrepareInstallation();
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.B99"), Golden("config-before.sys"));
}

// What each failure of the rewrite leaves behind. CONFIG.SYS is never
// missing: it holds the old text whenever the result is not 0.
TEST_F(ConfigFiles, EveryFailureLeavesTheOldConfigSys) {
    // The state of CONFIG.$$$ after the failure: absent, present but different from the finished
    // text, present with unchecked content, or complete. It is complete in every case where the
    // backup or the replacement fails, so the new text is finished before the backup starts.
    enum Work { NO_WORK_FILE, PARTIAL_WORK_FILE, SOME_WORK_FILE, NEW_WORK_FILE };
    const struct {
        const char* name;
        // Runs after PrepareInstallation, so a fault strikes only the rewrite, and CONFIG.SYS
        // already exists for a case that changes its attribute.
        std::function<void(ConfigFiles&)> arrange;
        // Failures up to the flush of the work file give the editor's own codes 2 and 27; later
        // ones pass on the system's error code.
        USHORT result;
        Work work;
        const char* backup = nullptr;  // what CONFIG.BAK holds afterwards; null: no such file
    } cases[] = {
        {"CONFIG.SYS cannot be opened",
         [](ConfigFiles&) { kv::fault::Arm("CrtOpen", ERROR_SHARING_VIOLATION, 1, 1, "CONFIG.SYS"); }, 2,
         NO_WORK_FILE},
        {"CONFIG.$$$ cannot be created",
         [](ConfigFiles&) { kv::fault::Arm("CrtOpen", ERROR_DISK_FULL, 1, 1, "CONFIG.$$$"); }, 2, NO_WORK_FILE},
        {"read error", [](ConfigFiles&) { kv::fault::Arm("CrtGets", ERROR_READ_FAULT, 10); }, 27, PARTIAL_WORK_FILE},
        {"write error", [](ConfigFiles&) { kv::fault::Arm("CrtWrite", ERROR_DISK_FULL, 5); }, 27, PARTIAL_WORK_FILE},
        {"the work file cannot be forced to the disk",
         [](ConfigFiles&) { kv::fault::Arm("CrtFlush", ERROR_WRITE_FAULT); }, 27, SOME_WORK_FILE},
        {"the backup fails with another error than access denied",
         [](ConfigFiles&) { kv::fault::Arm("DosCopy", ERROR_DISK_FULL); }, ERROR_DISK_FULL, NEW_WORK_FILE},
        {"every backup name is refused with access denied",
         [](ConfigFiles&) { kv::fault::Arm("DosCopy", ERROR_ACCESS_DENIED, 1, 100); }, ERROR_ACCESS_DENIED,
         NEW_WORK_FILE},
        {"all 100 backup names are taken",
         [](ConfigFiles& t) {
             t.Write("CONFIG.BAK", "taken");
             // Counting to 99 takes every name: BAK, nine from BK1 to BK9 and ninety from B10 to
             // B99 make 100. No fault is needed to get access denied here.
             for (int i = 1; i < 100; ++i)
                 t.Write(i < 10 ? "CONFIG.BK" + std::to_string(i) : "CONFIG.B" + std::to_string(i), "taken");
         },
         ERROR_ACCESS_DENIED, NEW_WORK_FILE, "taken"},
        {"the backup's copy cannot be forced to the disk",
         [](ConfigFiles&) { kv::fault::Arm("DosResetBuffer", ERROR_WRITE_FAULT, 1, 1, "CONFIG.$BK"); },
         ERROR_WRITE_FAULT, NEW_WORK_FILE},
        {"the move of the copy to a backup name fails with another error than access denied",
         [](ConfigFiles&) { kv::fault::Arm("DosMove", ERROR_SHARING_VIOLATION, 1, 1, "CONFIG.$BK"); },
         ERROR_SHARING_VIOLATION, NEW_WORK_FILE},
        {"every backup name is refused to the move with access denied",
         [](ConfigFiles&) { kv::fault::Arm("DosMove", ERROR_ACCESS_DENIED, 1, 100, "CONFIG.$BK"); },
         ERROR_ACCESS_DENIED, NEW_WORK_FILE},
        {"the work file cannot replace CONFIG.SYS",
         [](ConfigFiles&) { kv::fault::Arm("ReplaceFile", ERROR_SHARING_VIOLATION); }, ERROR_SHARING_VIOLATION,
         NEW_WORK_FILE},
        {"the work file cannot replace a read-only CONFIG.SYS",
         [](ConfigFiles& t) {
             t.SetReadOnly("C:\\CONFIG.SYS");
             kv::fault::Arm("ReplaceFile", ERROR_SHARING_VIOLATION);
         },
         ERROR_SHARING_VIOLATION, NEW_WORK_FILE},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(machine_.Host('C'));
        std::filesystem::create_directories(machine_.Host('C'));
        ResetConfigState();
        PrepareInstallation();
        c.arrange(*this);
        EXPECT_EQ(ChangeConfig(), c.result) << c.name;
        // A fault that was not used up would otherwise strike the next round, whose preparation
        // reads CONFIG.SYS too.
        kv::fault::Clear();
        EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-before.sys")) << c.name;
        switch (c.work) {
        case NO_WORK_FILE:
            EXPECT_FALSE(Exists("CONFIG.$$$")) << c.name;
            break;
        case PARTIAL_WORK_FILE:
            EXPECT_TRUE(Exists("CONFIG.$$$")) << c.name;
            // The check for existence above is needed, since the text of a missing file would
            // differ from the golden one as well.
            EXPECT_NE(Read("CONFIG.$$$"), Golden("config-installed.sys")) << c.name;
            break;
        case SOME_WORK_FILE:
            EXPECT_TRUE(Exists("CONFIG.$$$")) << c.name;
            break;
        case NEW_WORK_FILE:
            EXPECT_EQ(Read("CONFIG.$$$"), Golden("config-installed.sys")) << c.name;
            break;
        }
        if (c.backup)
            EXPECT_EQ(Read("CONFIG.BAK"), c.backup) << c.name;
        else
            EXPECT_FALSE(Exists("CONFIG.BAK")) << c.name << ": no backup is left behind";
        EXPECT_FALSE(Exists("CONFIG.$BK")) << c.name << ": no copy for a backup is left behind";
    }
}

TEST_F(ConfigFiles, AFailedUndoLeavesTheInstalledConfigSys) {
    PrepareInstallation();
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    RecordedInstallation();
    ExtractConfig();
    // Armed only after the installation, which has to get through its own replacement first.
    kv::fault::Arm("ReplaceFile", ERROR_ACCESS_DENIED);
    EXPECT_EQ(DeConfig(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read("CONFIG.SYS"), Golden("config-installed.sys"));
    // CONFIG.BAK is the installation's backup, so CONFIG.BK1 is the name an undo would leave
    // behind.
    EXPECT_FALSE(Exists("CONFIG.BK1"));
}

TEST_F(ConfigFiles, TheRewriteEndsEveryLineWithCrLfAndDropsTheEndOfFileMark) {
    // The end-of-file mark 0x1A follows REM B directly, without a line end. The rewrite must drop
    // the mark and still close that line with CR LF.
    Write("CONFIG.SYS", "REM A\r\nSET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\nREM B\x1a");
    ChooseKorvidPaths();
    ExtractConfig();
    TrimConfig();
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.SYS"), "REM A\r\nREM SET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\n"
                                  "SET RUNWORKPLACE=C:\\KORVID\\Marlo.Exe\r\nSET ZELLWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\n"
                                  "SET ZELL=C:\\KORVID\\Benutzer\r\nREM B\r\n");

    // A mark at the start of a line ends the text there: REM B is lost and no empty line is added.
    // The changes computed from the first text are still in the globals, but none of them may
    // appear in this one.
    Write("CONFIG.SYS", "REM A\r\n\x1a\r\nREM B\r\n");
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.SYS"), "REM A\r\n");
}

TEST_F(ConfigFiles, LongLinesOnDiskThatNeedNoChangeStayWhole) {
    // The lengths count only the x's. With the ten characters of "SET VALUE=" the lines run from
    // 1008 to 102410 characters before their CR LF.
    for (size_t length : {size_t{998}, size_t{999}, size_t{1000}, size_t{2500}, size_t{100 * 1024}}) {
        std::string text = "REM A\r\nSET VALUE=" + std::string(length, 'x') + "\r\nREM B\r\n";
        Write("CONFIG.SYS", text);
        ResetConfigState();
        // After a reset and without ExtractConfig there are no changes to make, so the rewrite
        // works as a plain copy.
        ASSERT_EQ(ChangeConfig(), CFG_OK) << length;
        std::string rewritten = Read("CONFIG.SYS");
        // EXPECT_EQ would print both texts on a failure, over 100 KB each for the longest line, so
        // only the sizes are reported.
        EXPECT_TRUE(rewritten == text) << length << ": " << rewritten.size() << " bytes instead of " << text.size();
        std::filesystem::remove(Host("CONFIG.BAK"));
    }
}

TEST_F(ConfigFiles, LineFeedsAloneBecomeCrLfAndOtherBytesStay) {
    using namespace std::literals;
    // The sv literal carries its length, so the zero byte stays in the text; a plain literal would
    // end the string after the second "REM ". In "cr\r\r\n" only the last CR belongs to the line
    // end, and the first must survive as data.
    Write("CONFIG.SYS", std::string("REM A\nREM \0zero\r\nREM cr\r\r\nREM \xe4\n"sv));
    ASSERT_EQ(ChangeConfig(), CFG_OK);
    EXPECT_EQ(Read("CONFIG.SYS"), std::string("REM A\r\nREM \0zero\r\nREM cr\r\r\nREM \xe4\r\n"sv));
}

TEST_F(ConfigFiles, AReadErrorWhileListingGives27) {
    Write("CONFIG.SYS", Golden("config-before.sys"));
    ChooseKorvidPaths();
    ASSERT_EQ(ExtractConfig(), CFG_OK);
    // Armed after ExtractConfig has read the file, so that the error strikes TrimConfig while it
    // is listing.
    kv::fault::Arm("CrtGets", ERROR_READ_FAULT, 5);
    EXPECT_EQ(TrimConfig(), CFG_READWRITE_ERROR);
    // The error does not empty the list: the PROTSHELL pair, the old line as a REM and its
    // replacement, was found before the failing read and stays in pszOldConfig.
    EXPECT_STREQ(pszOldConfig, R"(REM PROTSHELL=C:\OS2\PMSHELL.EXE)" "\r\n"
                               R"(PROTSHELL=C:\KORVID\Avelin.EXE C:\OS2\PMSHELL.EXE)" "\r\n")
        << "what was listed before the error";
}

}  // namespace
