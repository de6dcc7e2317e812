// Profile creation: the rewritten copy of the user's resource file, MAKEINI
// runs, error numbers and the setup of new profile files.
#include "MakeIni.h"

#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "EA.h"
#include "kv/cp850.h"
#include "kv/wps.h"
#include "kvtest/machine.h"
#include "printf_viewer.h"
#include "os2/errors.h"

using namespace kv::literals;
namespace fs = std::filesystem;

namespace {

// The style of the platform object of a file, as the object runtime wakes it.
ULONG StyleOf(const char* pszPath) {
    // 0xFFFFFFFF reports that no object was found and cannot be mistaken for the three flags the
    // tests expect. The style is read before the runtime, and the object with it, goes away.
    WPObject* object = kv::wps::ObjectFromId(pszPath);
    ULONG ulStyle = object ? _wpQueryStyle(object) : 0xFFFFFFFF;
    kv::wps::ShutdownRuntime();
    return ulStyle;
}

// In code page 850 the umlaut is a single byte. Expected lines are built from this same constant,
// so they compare byte for byte with the copy.
constexpr auto kDesktopName = "Arbeitsoberfläche_"_cp850;
// The line to be rewritten: its object ID is <WP_DESKTOP>. The folder line below names
// <WP_DESKTOP> only as its location and must pass through unchanged.
const std::string kDesktopLine = "  \"PM_InstallObject\" \"Desktop;WPDesktop;<WP_NOWHERE>\" \"OBJECTID=<WP_DESKTOP>\"\n";
const std::string kFolderLine = "  \"PM_InstallObject\" \"Ordner;WPFolder;<WP_DESKTOP>\" \"OBJECTID=<WP_OS2SYS>\"\n";
const std::string kResource = "CODEPAGE 850\nSTRINGTABLE\nBEGIN\n" + kDesktopLine + kFolderLine + "END\n";

class MakeIniTest : public ::testing::Test {
public:
    // The default argument doubles as the default constructor that TEST_F needs; a derived fixture
    // passes another boot drive.
    explicit MakeIniTest(char bootDrive = 'C') : m({'C', 'D'}, bootDrive) {}
    void SetUp() override {
        // Both drives get a MAKEINI, so the path in the log shows which one was chosen.
        for (char d : {'C', 'D'}) {
            fs::create_directories(m.Host(d, "OS2"));
            fs::copy_file(kvtest::BinDir() + "/fake_makeini", m.Host(d, "OS2/MAKEINI.EXE"));
        }
        log = m.Root() + "/makeini.log";
        setenv("KV_MAKEINI_LOG", log.c_str(), 1);
        unsetenv("KV_MAKEINI_FAIL");
        fs::create_directories(m.Host('C', "BENUTZER/Gast"));
        kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), Crlf(kResource));
        kvtest::WriteHostFile(m.Host('C', "OS2/INISYS.RC"), "CODEPAGE 850\r\n");
        // The flags are stored as an extended attribute of the user directory, which must exist by
        // now.
        SetFlags(0x63C);
    }
    void TearDown() override {
        unsetenv("KV_MAKEINI_LOG");
        unsetenv("KV_MAKEINI_FAIL");
    }
    // Expects bare line feeds: "a\nb" becomes "a\r\nb", but text that already has carriage returns
    // would get a second one.
    static std::string Crlf(const std::string& s) {
        std::string out;
        for (char ch : s) {
            if (ch == '\n') out += '\r';
            out += ch;
        }
        return out;
    }
    // 0x63C and 0x6BC, the two values used here, differ only in bit 0x80; with it set, the
    // rewritten desktop line keeps the class WPDesktop instead of getting KorvidF.
    static void SetFlags(ULONG ulFlag) {
        STRUC_EAT_DATA v = {EAT_BINARY, sizeof ulFlag, &ulFlag};
        ASSERT_TRUE(EAWrite("C:\\BENUTZER\\Gast", "KORVID.FLAGS", &v));
    }
    // Points the USER structure at the fixture's buffers, starts the creation thread and waits for
    // its end before reading the error number. The structure is a member, so it outlives the
    // thread. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    ULONG Run() {
        user.pszMyName = szName;
        user.pszMyPath = szPath;
        user.pszUserResource = szUserRes;
        user.pszUserProfile = szUserPrf;
        user.pszSystemResource = szSysRes;
        user.pszSystemProfile = szSysPrf;
        user.pszDesktopName = const_cast<PSZ>(kDesktopName.c_str());
        // A value no test expects, so a result of 0 shows that the thread really stored its
        // outcome.
        user.ulErrorMsg = 99;
        TID tid = 0;
        EXPECT_EQ(StartCreate(&user, 16384, &tid), NO_ERROR);
        EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
        return user.ulErrorMsg;
    }
    std::string Log() const { return kvtest::ReadHostFile(log); }
    std::string Copy() const { return kvtest::ReadHostFile(m.Host('C', "BENUTZER/Gast/INI.RC")); }

    kvtest::TempMachine m;
    std::string log;
    USER user{};
    // The buffers are larger than the path limits under test, so overlong input such as a
    // 260-character path fits without being cut here.
    CHAR szName[512] = "Gast";
    CHAR szPath[512] = "C:\\BENUTZER\\Gast";
    CHAR szUserRes[512] = "C:\\OS2\\INI.RC";
    CHAR szUserPrf[512] = "OS2.INI";
    // Empty means that no system profile is built; tests that want one fill in a resource path.
    CHAR szSysRes[512] = "";
    CHAR szSysPrf[512] = "OS2SYS.INI";
};

// One run with the default settings: the desktop line gets the user's name, class and directory,
// the rest of the file stays as it was, and MAKEINI receives the copy rather than the original
// resource.
TEST_F(MakeIniTest, UserProfileFromTheRewrittenCopy) {
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Log(), "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2.INI|C:\\BENUTZER\\Gast\\INI.RC\n");
    std::string expectedLine = "  \"PM_InstallObject\" \"" + std::string(kDesktopName.c_str()) +
                               "Gast;KorvidF;C:\\BENUTZER\\Gast\" \"OBJECTID=<WP_DESKTOP>\"\n";
    EXPECT_EQ(Copy(), Crlf("CODEPAGE 850\nSTRINGTABLE\nBEGIN\n" + expectedLine + kFolderLine + "END\n"));
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "BENUTZER/Gast/OS2.INI")), "INI");
    // The comparison is exact, so a further style bit would fail it as well.
    EXPECT_EQ(StyleOf("C:\\BENUTZER\\Gast\\OS2.INI"), ULONG{OBJSTYLE_NOMOVE | OBJSTYLE_NODELETE | OBJSTYLE_NORENAME});
    EXPECT_EQ(user.rcSuccess.codeTerminate, 0u);
    EXPECT_EQ(user.rcSuccess.codeResult, 0u);
}

TEST_F(MakeIniTest, TraceLinesFollowTheDebugMask) {
    struct Case {
        ULONG ulMask;
        bool fCopyLines;  // the lines of the copy (profile creation's own bit)
        bool fRunLines;   // the lines of the MAKEINI runs (any bit)
    } cases[] = {{0xFFFFFFFF, true, true}, {D_CRT, true, true}, {D_SOM, false, true}, {0, false, false}};
    // The mask is a global of the tested code, so its old value is put back after the loop.
    ULONG ulSaved = ulDebugMask;
    for (const Case& c : cases) {
        printftest::Viewer viewer;
        ulDebugMask = c.ulMask;
        // An existing profile is not rebuilt, and without this the later cases would have no run
        // to trace. In the first case there is nothing to delete.
        DosDelete("C:\\BENUTZER\\Gast\\OS2.INI");
        ASSERT_EQ(Run(), 0u);
        std::string text = viewer.TakeText();
        EXPECT_EQ(text.find("thCreate| copy from => C:\\OS2\\INI.RC\n") != std::string::npos, c.fCopyLines)
            << std::hex << c.ulMask << "\n" << text;
        EXPECT_EQ(text.find("thCreate| desktop class => KorvidF\n") != std::string::npos, c.fCopyLines) << text;
        EXPECT_EQ(text.find("thCreate| MAKEINI => C:\\OS2\\MAKEINI.EXE\n") != std::string::npos, c.fRunLines)
            << text;
        EXPECT_EQ(text.find("thCreate| MAKEINI => codeResult: 0\n") != std::string::npos, c.fRunLines) << text;
    }
    ulDebugMask = ulSaved;
}

TEST_F(MakeIniTest, PrivateSystemProfileAndTwoDesktopLines) {
    SetFlags(0x6BC);
    // Both desktop lines must be rewritten, not just the first one.
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), Crlf(kDesktopLine + kDesktopLine));
    std::snprintf(szSysRes, sizeof szSysRes, "C:\\OS2\\INISYS.RC");
    ASSERT_EQ(Run(), 0u);
    std::string line = "  \"PM_InstallObject\" \"" + std::string(kDesktopName.c_str()) +
                       "Gast;WPDesktop;C:\\BENUTZER\\Gast\" \"OBJECTID=<WP_DESKTOP>\"\n";
    EXPECT_EQ(Copy(), Crlf(line + line));
    // The system profile is made straight from its own resource file; only the user's resource
    // goes through a copy.
    EXPECT_EQ(Log(),
              "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2.INI|C:\\BENUTZER\\Gast\\INI.RC\n"
              "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2SYS.INI|C:\\OS2\\INISYS.RC\n");
    EXPECT_EQ(StyleOf("C:\\BENUTZER\\Gast\\OS2SYS.INI"), ULONG{OBJSTYLE_NOMOVE | OBJSTYLE_NODELETE | OBJSTYLE_NORENAME});
}

// A profile that has content is left alone, and then not even the copy of the resource is written.
TEST_F(MakeIniTest, ExistingProfilesAreNeverRebuilt) {
    kvtest::WriteHostFile(m.Host('C', "BENUTZER/Gast/OS2.INI"), "old");
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(fs::exists(m.Host('C', "BENUTZER/Gast/INI.RC")));
    // With a private system profile that is missing, only that one is built.
    std::snprintf(szSysRes, sizeof szSysRes, "C:\\OS2\\INISYS.RC");
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Log(), "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2SYS.INI|C:\\OS2\\INISYS.RC\n");
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "BENUTZER/Gast/OS2.INI")), "old");
}

TEST_F(MakeIniTest, EmptyProfilesAreBuiltAgain) {
    // What the login counts as missing (size 0) is built, not skipped.
    SetFlags(0x6BC);
    std::snprintf(szSysRes, sizeof szSysRes, "C:\\OS2\\INISYS.RC");
    // An empty file has to be treated like a missing one, so both runs must appear in the log.
    kvtest::WriteHostFile(m.Host('C', "BENUTZER/Gast/OS2.INI"), "");
    kvtest::WriteHostFile(m.Host('C', "BENUTZER/Gast/OS2SYS.INI"), "");
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(Log(),
              "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2.INI|C:\\BENUTZER\\Gast\\INI.RC\n"
              "C:\\OS2\\MAKEINI.EXE|C:\\BENUTZER\\Gast\\OS2SYS.INI|C:\\OS2\\INISYS.RC\n");
}

TEST_F(MakeIniTest, NoDesktopDefinition) {
    // Neither line counts as the desktop: the folder has <WP_DESKTOP> as its location only, and
    // the other has the class WPDesktop but no object ID.
    std::string other = "CODEPAGE 850\n" + kFolderLine + "  \"PM_InstallObject\" \"x;WPDesktop\"\n";
    kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), Crlf(other));
    EXPECT_EQ(Run(), ULONG(MKI_ERR_NODESKTOP));
    EXPECT_EQ(Copy(), Crlf(other));  // the copy stays, lines unchanged
    EXPECT_EQ(Log(), "");
}

TEST_F(MakeIniTest, ErrorNumbers) {
    struct Case {
        const char* what;
        // Changes the defaults that the loop has just restored, so each case differs from a
        // working run only in what it sets here.
        std::function<void(MakeIniTest&)> arrange;
        ULONG expected;
    } cases[] = {
        {"user resource missing", [](MakeIniTest& t) { std::snprintf(t.szUserRes, sizeof t.szUserRes, "C:\\OS2\\NONE.RC"); },
         MKI_ERR_USERRESOURCE},
        {"system resource missing",
         [](MakeIniTest& t) { std::snprintf(t.szSysRes, sizeof t.szSysRes, "C:\\OS2\\NONE.RC"); }, MKI_ERR_SYSTEMRESOURCE},
        {"copy cannot be created",
         [](MakeIniTest& t) { std::snprintf(t.szPath, sizeof t.szPath, "C:\\BENUTZER\\Nobody"); }, MKI_ERR_USERPROFILE},
        {"MAKEINI fails for the user profile", [](MakeIniTest&) { setenv("KV_MAKEINI_FAIL", "OS2.INI", 1); },
         MKI_ERR_USERPROFILE},
        {"MAKEINI fails for the system profile",
         [](MakeIniTest& t) {
             std::snprintf(t.szSysRes, sizeof t.szSysRes, "C:\\OS2\\INISYS.RC");
             // This text is found in the second profile's path but not in "OS2.INI", so the user
             // profile is still built and only the system run fails.
             setenv("KV_MAKEINI_FAIL", "OS2SYS.INI", 1);
         },
         MKI_ERR_SYSTEMPROFILE},
        {"user profile path over 258",
         [](MakeIniTest& t) { std::snprintf(t.szUserPrf, sizeof t.szUserPrf, "%s", std::string(242, 'p').c_str()); },
         MKI_ERR_TOOLONG},
        {"copy path over 259",
         [](MakeIniTest& t) {
             // With "\INI.RC" added, the copy's path has 253 + 7 = 260 characters, one over the
             // limit. The profile path has 255 and passes.
             std::snprintf(t.szPath, sizeof t.szPath, "C:\\%s", std::string(250, 'd').c_str());  // 253
             std::snprintf(t.szUserPrf, sizeof t.szUserPrf, "A");  // the profile path itself fits
         },
         MKI_ERR_TOOLONG},
        {"MAKEINI arguments over 230",
         [](MakeIniTest& t) { std::snprintf(t.szUserPrf, sizeof t.szUserPrf, "%s", std::string(200, 'p').c_str()); },
         MKI_ERR_TOOLONG},
        {"rewritten line over 255",
         [](MakeIniTest& t) { std::snprintf(t.szName, sizeof t.szName, "%s", std::string(200, 'n').c_str()); },
         MKI_ERR_TOOLONG},
        {"system resource over 259",
         [](MakeIniTest& t) { std::snprintf(t.szSysRes, sizeof t.szSysRes, "C:\\%s", std::string(257, 'r').c_str()); },
         MKI_ERR_TOOLONG},
        {"system profile path over 259",
         [](MakeIniTest& t) {
             std::snprintf(t.szSysRes, sizeof t.szSysRes, "C:\\OS2\\INISYS.RC");
             // The directory has 16 characters, so the whole path has 16 + 1 + 243 = 260.
             std::snprintf(t.szSysPrf, sizeof t.szSysPrf, "%s", std::string(243, 's').c_str());
         },
         MKI_ERR_TOOLONG},
    };
    // Everything an earlier case may have changed is put back. The profiles are removed as well,
    // since one left by a successful run would be skipped and the expected MAKEINI failure would
    // not come.
    for (const Case& c : cases) {
        std::snprintf(szName, sizeof szName, "Gast");
        std::snprintf(szPath, sizeof szPath, "C:\\BENUTZER\\Gast");
        std::snprintf(szUserRes, sizeof szUserRes, "C:\\OS2\\INI.RC");
        std::snprintf(szUserPrf, sizeof szUserPrf, "OS2.INI");
        szSysRes[0] = 0;
        std::snprintf(szSysPrf, sizeof szSysPrf, "OS2SYS.INI");
        unsetenv("KV_MAKEINI_FAIL");
        fs::remove(m.Host('C', "BENUTZER/Gast/OS2.INI"));
        fs::remove(m.Host('C', "BENUTZER/Gast/OS2SYS.INI"));
        c.arrange(*this);
        EXPECT_EQ(Run(), c.expected) << c.what;
    }
}

// Calls the line rewriter directly, without a machine or a thread. The result starts with two
// spaces whatever the input had, keeps the text after the object ID such as ";A=B", and ends with
// a line feed only if the input did.
TEST(MakeIniLine, RewriteTable) {
    CHAR szName[] = "Gast";
    CHAR szPath[] = "C:\\BENUTZER\\Gast";
    CHAR szDesk[] = "Desk_";
    // Just the three fields set below are filled in; the other pointers stay null.
    USER user{};
    user.pszMyName = szName;
    user.pszMyPath = szPath;
    user.pszDesktopName = szDesk;
    struct Case {
        const char* line;
        BOOL fPrivate;
        ULONG kind;
        const char* out;
    } cases[] = {
        {"\"PM_InstallObject\" \"D;WPDesktop;<X>\" \"OBJECTID=<WP_DESKTOP>;A=B\"\n", FALSE, MKI_LINE_REWRITTEN,
         "  \"PM_InstallObject\" \"Desk_Gast;KorvidF;C:\\BENUTZER\\Gast\" \"OBJECTID=<WP_DESKTOP>;A=B\"\n"},
        {"\"PM_InstallObject\" \"D;WPDesktop;<X>\" \"OBJECTID=<WP_DESKTOP>\"", TRUE, MKI_LINE_REWRITTEN,
         "  \"PM_InstallObject\" \"Desk_Gast;WPDesktop;C:\\BENUTZER\\Gast\" \"OBJECTID=<WP_DESKTOP>\""},
        {"\"PM_InstallObject\" \"F;WPFolder;<X>\" \"OBJECTID=<F>\"\n", FALSE, MKI_LINE_KEPT, ""},
        {"\"pm_installobject\" \"D;WPDesktop;<X>\" \"OBJECTID=<F>\"\n", FALSE, MKI_LINE_KEPT, ""},
        {"\"PM_InstallObject\" \"D;WPDesktop;<X>\"\n", FALSE, MKI_LINE_KEPT, ""},
    };
    for (const Case& c : cases) {
        CHAR szOut[256] = "";
        EXPECT_EQ(RewriteDesktopLine(c.line, &user, c.fPrivate, szOut, sizeof szOut), c.kind) << c.line;
        // For a kept line only the return value is checked, not what is in the output buffer.
        if (c.kind == MKI_LINE_REWRITTEN) {
            EXPECT_STREQ(szOut, c.out);
        }
    }
}

// Repeats the fixture with D as the boot drive, while the user's directory and resource stay on C.
class MakeIniBootD : public MakeIniTest {
protected:
    MakeIniBootD() : MakeIniTest('D') {}
};

TEST_F(MakeIniBootD, MakeIniOfTheBootDrive) {
    ASSERT_EQ(Run(), 0u);
    // The first 19 characters are the program path and its separator, so the arguments on drive C
    // do not matter here.
    EXPECT_EQ(Log().substr(0, 19), "D:\\OS2\\MAKEINI.EXE|");
}

}  // namespace
