// Memview run as a process against a block made by another process (this
// test), in a machine of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Share.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

using namespace kv::literals;

kvtest::Result RunMemview(std::vector<std::string> args = {}) { return kvtest::Run("memview", std::move(args)); }

TEST(MemviewProcess, NoBlockGivesOneLine) {
    kvtest::TempMachine machine;
    kvtest::Result run = RunMemview({"ignored", "arguments"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Shared memory not found!\n");
}

TEST(MemviewProcess, PrintsTheBlockOfAnotherProcess) {
    kvtest::TempMachine machine;
    PSHARE1 pShare = nullptr;
    ASSERT_EQ(ShareCreateOrOpen(&pShare), ULONG(NO_ERROR));
    ASSERT_TRUE(ShareSetRootPaths(pShare, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(pShare));
    ShareWriteSlot(pShare, pShare->pszUserIni, "C:\\Benutzer\\Jörg\\USER.INI"_cp850);
    ShareWriteEnvironment(pShare, "HOME=C:\\Benutzer\\Jörg\r\nLANG=de_DE\r\n"_cp850);
    pShare->ulFlag = 0x43C;
    pShare->hwndMarlo = 0x8000002A;
    pShare->ulMsgLogout = 0x1001;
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
    reinterpret_cast<BYTE*>(pShare)[SHARE_SIZE - 2] = 'a';
    reinterpret_cast<BYTE*>(pShare)[SHARE_SIZE - 1] = 'b';
    pShare->pszEnvironment = 20;

    kvtest::Result run = RunMemview();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("pszRootUserIni:   (invalid offset 0xFFFFFFFF)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pszRootSystemIni: ab(unterminated)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pszEnvironment:   (invalid offset 0x14)\n"), std::string::npos) << run.out;
    DosFreeMem(pShare);
}

}  // namespace
