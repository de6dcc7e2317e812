#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellReport.h"
#include "kv/cp850.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

using namespace kv::literals;

struct Block {
    Block() : bytes(new BYTE[SHARE_SIZE]()) {}
    PSHARE1 Share() { return reinterpret_cast<PSHARE1>(bytes.get()); }
    std::unique_ptr<BYTE[]> bytes;
};

TEST(PmShellDemo, ShowsTheProfilesOfItsEnvironmentAndOfTheSharedBlock) {
    Block block;
    PSHARE1 p = block.Share();
    ASSERT_TRUE(ShareSetRootPaths(p, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(p));
    ASSERT_TRUE(ShareWriteSlot(p, p->pszUserIni, "C:\\KORVID\\Benutzer\\Anna\\OS2.INI"));
    ASSERT_TRUE(ShareWriteEnvironment(p, "RESTARTOBJECTS=REBOOTONLY\r\nTITEL=Arbeitsoberfläche\r\n"_cp850.c_str()));
    p->ulFlag = 0x43C;
    std::vector<std::string> env = {"USER_INI=C:\\OS2\\OS2.INI", "SYSTEM_INI=C:\\OS2\\OS2SYS.INI",
                                    "ZELL=Gr\x81" "n"};
    std::vector<std::string> r = shell::Report({"C:\\OS2\\PMSHELL.EXE"}, env, p);
    for (const char* line :
         {"Aufruf: C:\\OS2\\PMSHELL.EXE", "  USER_INI   = C:\\OS2\\OS2.INI", "  SYSTEM_INI = C:\\OS2\\OS2SYS.INI",
          "  pszRootUserIni   = C:\\OS2\\OS2.INI", "  pszUserIni       = C:\\KORVID\\Benutzer\\Anna\\OS2.INI",
          "  pszSystemIni     = ", "  ulFlag           = 0x43C", "    RESTARTOBJECTS=REBOOTONLY",
          "    TITEL=Arbeitsoberfläche", "  ZELL=Grün", "Taste drücken, um die Sitzung zu beenden"})
        EXPECT_THAT(r, Contains(std::string(line)));
}

TEST(PmShellDemo, WithoutTheSharedBlock) {
    std::vector<std::string> r = shell::Report({"PMSHELL.EXE", "a", "b"}, {}, nullptr);
    EXPECT_THAT(r, Contains("Aufruf: PMSHELL.EXE a b"));
    EXPECT_THAT(r, Contains("Gemeinsamer Speicher: nicht vorhanden"));
    EXPECT_THAT(r, Contains("  USER_INI   = "));
}

}  // namespace
