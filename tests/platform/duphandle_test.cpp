// DosDupHandle and the null device: the standard output sent to "NUL" and
// restored, as the login program does while profiles are made.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "kvtest/machine.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

namespace {

// Device and inode identify the file; st_rdev adds the device a special file stands for. A failed
// fstat or stat counts as not the same.
bool SameFile(int fd, const char* hostPath) {
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat(hostPath, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_rdev == b.st_rdev;
}

HFILE OpenNul(PCSZ pszName) {
    HFILE hf = 0;
    ULONG ulAction = 0;
    // A failed open is recorded as a test failure and the handle stays 0, so the caller carries
    // on.
    EXPECT_EQ(DosOpen(pszName, &hf, &ulAction, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
              NO_ERROR)
        << pszName;
    return hf;
}

TEST(DupHandle, NulIsTheNullDevice) {
    kvtest::TempMachine m;
    for (PCSZ pszName : {"NUL", "nul", "\\DEV\\NUL"}) {
        HFILE hf = OpenNul(pszName);
        ULONG cb = 0;
        EXPECT_EQ(DosWrite(hf, "abc", 3, &cb), NO_ERROR);
        EXPECT_EQ(cb, 3u);
        EXPECT_EQ(DosClose(hf), NO_ERROR);
    }
}

TEST(DupHandle, StandardOutputToNulAndBack) {
    kvtest::TempMachine m;
    struct stat before {};
    ASSERT_EQ(fstat(1, &before), 0);
    HFILE hfNul = OpenNul("NUL");
    // The value 0xFFFFFFFF asks DosDupHandle for a new handle; another value names the handle to
    // be replaced.
    HFILE hfSaved = 0xFFFFFFFF;
    ASSERT_EQ(DosDupHandle(HF_STDOUT, &hfSaved), NO_ERROR);
    EXPECT_GT(hfSaved, 2u);
    HFILE hfStdout = HF_STDOUT;
    // From here until the saved handle is put back, what goes to standard output is lost.
    ASSERT_EQ(DosDupHandle(hfNul, &hfStdout), NO_ERROR);
    EXPECT_EQ(hfStdout, ULONG(HF_STDOUT));
    // Standard output is a duplicate of its own, so it must stay open on the null device after the
    // first handle is closed.
    ASSERT_EQ(DosClose(hfNul), NO_ERROR);
    EXPECT_TRUE(SameFile(1, "/dev/null"));  // what a child program inherits
    ULONG cb = 0;
    EXPECT_EQ(DosWrite(HF_STDOUT, "gone\n", 5, &cb), NO_ERROR);
    ASSERT_EQ(DosDupHandle(hfSaved, &hfStdout), NO_ERROR);
    ASSERT_EQ(DosClose(hfSaved), NO_ERROR);
    struct stat after {};
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST(DupHandle, BadHandles) {
    kvtest::TempMachine m;
    HFILE hfNew = 0xFFFFFFFF;
    EXPECT_EQ(DosDupHandle(12345, &hfNew), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosDupHandle(HF_STDOUT, nullptr), ERROR_INVALID_PARAMETER);
    // This is neither the request for a new handle nor an open handle, so it is refused as a
    // target.
    HFILE hfTarget = 54321;
    EXPECT_EQ(DosDupHandle(HF_STDOUT, &hfTarget), ERROR_INVALID_TARGET_HANDLE);
}

}  // namespace
