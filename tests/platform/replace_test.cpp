// kv::file::ReplaceFile: a file moved over another in one step.
#include <gtest/gtest.h>

#include <filesystem>

#include "kv/fault.h"
#include "kv/replace.h"
#include "kvtest/machine.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

// Puts files straight into the host directories behind the drives and reads them back the same
// way, so that the checks do not depend on the file calls under test. Drive D is there for the
// case of a move between drives.
class Replace : public ::testing::Test {
protected:
    // Faults are armed through free functions and not through this object, so one that was never
    // reached could otherwise strike in a later test.
    void TearDown() override { kv::fault::Clear(); }
    std::string Read(char drive, const char* name) const { return kvtest::ReadHostFile(machine_.Host(drive, name)); }
    void Write(char drive, const char* name, const char* bytes) const {
        kvtest::WriteHostFile(machine_.Host(drive, name), bytes);
    }
    bool Exists(char drive, const char* name) const { return std::filesystem::exists(machine_.Host(drive, name)); }
    bool HelperNameLeft() const {
        // Looks only at the top directory of drive C, where the files of these tests lie, and does
        // not go into directories below.
        for (const auto& e : std::filesystem::directory_iterator(machine_.Host('C')))
            if (e.path().filename().string().starts_with(".kv-replace")) return true;
        return false;
    }
    kvtest::TempMachine machine_{{'C', 'D'}};
};

TEST_F(Replace, TheSourceTakesTheTargetsPlace) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    // The target is given in lower case while the file on the host is in upper case. The
    // replacement has to find it and keep its spelling.
    ASSERT_EQ(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\old.txt"), NO_ERROR);
    EXPECT_EQ(Read('C', "OLD.TXT"), "new");
    EXPECT_FALSE(Exists('C', "NEW.TXT"));
    EXPECT_FALSE(Exists('C', "old.txt")) << "the existing name is used, without case";
    EXPECT_FALSE(HelperNameLeft());
}

TEST_F(Replace, AMissingTargetIsCreated) {
    Write('C', "NEW.TXT", "new");
    ASSERT_EQ(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\OTHER.TXT"), NO_ERROR);
    EXPECT_EQ(Read('C', "OTHER.TXT"), "new");
    EXPECT_FALSE(Exists('C', "NEW.TXT"));
}

TEST_F(Replace, ErrorsLeaveBothFiles) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    Write('D', "OLD.TXT", "old d");
    // A directory is refused in both roles, as target and as source.
    std::filesystem::create_directories(machine_.Host('C', "DIR"));
    const struct {
        const char* source;
        const char* target;
        APIRET rc;
    } cases[] = {
        {"C:\\MISSING.TXT", "C:\\OLD.TXT", ERROR_FILE_NOT_FOUND},
        {"C:\\NEW.TXT", "D:\\OLD.TXT", ERROR_NOT_SAME_DEVICE},
        {"C:\\NEW.TXT", "C:\\DIR", ERROR_ACCESS_DENIED},
        {"C:\\DIR", "C:\\OLD.TXT", ERROR_ACCESS_DENIED},
        {"C:\\NEW.TXT", "C:\\new.txt", ERROR_ACCESS_DENIED},
        {"C:\\NEW.TXT", "C:\\NOPE\\OLD.TXT", ERROR_PATH_NOT_FOUND},
        {nullptr, "C:\\OLD.TXT", ERROR_INVALID_PARAMETER},
        {"C:\\NEW.TXT", nullptr, ERROR_INVALID_PARAMETER},
    };
    // The cases share one set of files, so each relies on the one before having changed nothing.
    // That is why the contents are compared after each call and not once at the end. The pair
    // NEW.TXT and new.txt is one file under two spellings, which counts as replacing a file by
    // itself.
    for (const auto& c : cases) {
        EXPECT_EQ(kv::file::ReplaceFile(c.source, c.target), c.rc)
            << (c.source ? c.source : "(null)") << " -> " << (c.target ? c.target : "(null)");
        EXPECT_EQ(Read('C', "NEW.TXT"), "new");
        EXPECT_EQ(Read('C', "OLD.TXT"), "old");
        EXPECT_EQ(Read('D', "OLD.TXT"), "old d");
    }
}

TEST_F(Replace, AReadOnlyTargetIsReplacedLikeAMovedAwayOne) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryPathInfo("C:\\OLD.TXT", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    // The status is queried first and written back whole, so the times in it stay and only the
    // attributes change.
    fs.attrFile = FILE_READONLY;
    ASSERT_EQ(DosSetPathInfo("C:\\OLD.TXT", FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
    ASSERT_EQ(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\OLD.TXT"), NO_ERROR);
    EXPECT_EQ(Read('C', "OLD.TXT"), "new");
    ASSERT_EQ(DosQueryPathInfo("C:\\OLD.TXT", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    // The read-only mark belonged to the replaced file and must not pass to the one that took its
    // place.
    EXPECT_EQ(fs.attrFile & FILE_READONLY, 0u) << "the source's attributes";
}

TEST_F(Replace, TheSourcesAttributesGoAlong) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryPathInfo("C:\\NEW.TXT", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    fs.attrFile = FILE_HIDDEN;
    ASSERT_EQ(DosSetPathInfo("C:\\NEW.TXT", FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
    ASSERT_EQ(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\OLD.TXT"), NO_ERROR);
    ASSERT_EQ(DosQueryPathInfo("C:\\OLD.TXT", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    // Only the hidden bit is compared, since other attribute bits may be set too. The ULONG gives
    // both sides the same type.
    EXPECT_EQ(fs.attrFile & FILE_HIDDEN, ULONG{FILE_HIDDEN});
}

TEST_F(Replace, AnInjectedFailureChangesNothing) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    kv::fault::Arm("ReplaceFile", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\OLD.TXT"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Read('C', "OLD.TXT"), "old");
    EXPECT_EQ(Read('C', "NEW.TXT"), "new");
}

TEST_F(Replace, AFailedStoreCommitPutsBothFilesBack) {
    Write('C', "NEW.TXT", "new");
    Write('C', "OLD.TXT", "old");
    kv::fault::Arm("EaStoreCommit", ERROR_WRITE_FAULT);
    // Any error will do here. What counts is that a failure at the store's commit is reported and
    // undone.
    EXPECT_NE(kv::file::ReplaceFile("C:\\NEW.TXT", "C:\\OLD.TXT"), NO_ERROR);
    EXPECT_EQ(Read('C', "OLD.TXT"), "old");
    EXPECT_EQ(Read('C', "NEW.TXT"), "new");
    // Undoing also has to remove the temporary name, not just restore the two files.
    EXPECT_FALSE(HelperNameLeft());
}

}  // namespace
