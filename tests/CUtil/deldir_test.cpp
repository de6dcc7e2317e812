// FileExist and DelDir on a machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DelDir.h"
#include "EA.h"
#include "kv/cp850.h"
#include "kvtest/machine.h"

namespace fs = std::filesystem;

namespace {

// Builds trees on a temporary machine whose drive C is a host directory. Entries are made and
// checked on the host side, while attributes and the calls under test go through OS/2 paths.
class DelDirTest : public ::testing::Test {
protected:
    void File(const std::string& relative, ULONG ulAttributes = FILE_NORMAL) {
        kvtest::WriteHostFile(m.Host('C', relative), "Inhalt");
        // Attributes come last, so a read-only file already has its content.
        if (ulAttributes != FILE_NORMAL) SetAttributes(relative, ulAttributes);
    }
    void Dir(const std::string& relative, ULONG ulAttributes = FILE_NORMAL) {
        fs::create_directories(m.Host('C', relative));
        if (ulAttributes != FILE_NORMAL) SetAttributes(relative, ulAttributes);
    }
    void SetAttributes(const std::string& relative, ULONG ulAttributes) {
        std::string path = Os2(relative);
        // The current state is read first and written back with a new attrFile, so the other
        // fields keep their values.
        FILESTATUS3 fs3{};
        ASSERT_EQ(DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs3, sizeof(fs3)), NO_ERROR) << path;
        fs3.attrFile = ulAttributes;
        ASSERT_EQ(DosSetPathInfo(path.c_str(), FIL_STANDARD, &fs3, sizeof(fs3), 0), NO_ERROR) << path;
    }
    // The OS/2 path (code page 850) of a host path below drive C.
    static std::string Os2(const std::string& relative) {
        std::string cp850;
        EXPECT_TRUE(kv::Utf8ToCp850(relative, cp850));
        // Replacing after the conversion works byte by byte, because code page 850 has one byte
        // per character.
        for (char& ch : cp850) ch = ch == '/' ? '\\' : ch;
        return "C:\\" + cp850;
    }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    bool Exists(const std::string& relative) const { return fs::exists(fs::symlink_status(m.Host('C', relative))); }

    kvtest::TempMachine m;
};

TEST_F(DelDirTest, FileExistMatchesFilesOnly) {
    Dir("KORVID/Benutzer/anna");
    File("KORVID/Benutzer/anna/USER.INI");
    File("KORVID/Benutzer/anna/versteckt.ini", FILE_HIDDEN);
    File("KORVID/Benutzer/anna/system.dat", FILE_SYSTEM | FILE_READONLY);
    struct Case {
        const char* path;
        BOOL fExpected;
    } cases[] = {
        {"C:\\KORVID\\Benutzer\\anna\\USER.INI", TRUE},
        {"C:\\korvid\\benutzer\\ANNA\\user.ini", TRUE},
        {"C:\\KORVID\\Benutzer\\anna\\versteckt.ini", TRUE},
        {"C:\\KORVID\\Benutzer\\anna\\system.dat", TRUE},
        {"C:\\KORVID\\Benutzer\\anna\\*.INI", TRUE},
        {"C:\\KORVID\\Benutzer\\anna", FALSE},
        {"C:\\KORVID\\Benutzer\\*", FALSE},
        {"C:\\KORVID\\Benutzer\\anna\\fehlt.ini", FALSE},
        {"C:\\KORVID\\Fehlt\\USER.INI", FALSE},
    };
    // Hidden, system and read-only files count, and letter case does not. A pattern that meets
    // nothing but directories, such as Benutzer\*, gives FALSE.
    for (const Case& c : cases) EXPECT_EQ(FileExist(c.path), c.fExpected) << c.path;
}

TEST_F(DelDirTest, AnEmptyDirectoryEndsWithNoMoreFiles) {
    Dir("KORVID/Benutzer/leer");
    // Running out of entries is how a full pass ends, so ERROR_NO_MORE_FILES is the success code
    // here, not 0. The argument is a search pattern, and the directory that holds the matches
    // stays.
    EXPECT_EQ(DelDir("C:\\KORVID\\Benutzer\\leer\\*"), ULONG(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(Exists("KORVID/Benutzer/leer"));
}

TEST_F(DelDirTest, ATreeOfProtectedEntriesLeavesOnlyTheTopDirectory) {
    Dir("KORVID/Benutzer/anna");
    File("KORVID/Benutzer/anna/USER.INI", FILE_READONLY);
    File("KORVID/Benutzer/anna/SYSTEM.INI", FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY);
    File("KORVID/Benutzer/anna/INI.RC", FILE_ARCHIVED);
    Dir("KORVID/Benutzer/anna/Desktop/Ordner");
    File("KORVID/Benutzer/anna/Desktop/Ordner/tief.txt", FILE_READONLY);
    Dir("KORVID/Benutzer/anna/Desktop/Geschützt", FILE_READONLY | FILE_HIDDEN);
    File("KORVID/Benutzer/anna/Desktop/Geschützt/a.txt");
    // Gives a directory that is about to be deleted an extended attribute, for the check at the
    // end of the test.
    ASSERT_TRUE(EAWriteASCII("C:\\KORVID\\Benutzer\\anna\\Desktop", ".LONGNAME", "Arbeitsoberfläche"));
    File("KORVID/Benutzer/bert/USER.INI");  // a neighbour stays

    EXPECT_EQ(DelDir("C:\\KORVID\\Benutzer\\anna\\*"), ULONG(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(Exists("KORVID/Benutzer/anna"));
    EXPECT_TRUE(fs::is_empty(m.Host('C', "KORVID/Benutzer/anna")));
    EXPECT_TRUE(Exists("KORVID/Benutzer/bert/USER.INI"));
    // Nothing of the deleted entries is left behind: a new directory of the same name carries no EAs.
    Dir("KORVID/Benutzer/anna/Desktop");
    char sz[32];
    // Holds the buffer size on entry and the stored length on return. An absent attribute is a
    // success with length 0, so the length has to be checked as well as the result.
    USHORT usc = sizeof(sz);
    EXPECT_TRUE(EAReadASCII("C:\\KORVID\\Benutzer\\anna\\Desktop", ".LONGNAME", sz, &usc));
    EXPECT_EQ(usc, 0);
}

TEST_F(DelDirTest, AFailedSearchReturnsItsCode) {
    // Here the search never starts, and its own code comes back. This lets a caller tell a missing
    // path or drive from a finished pass.
    EXPECT_EQ(DelDir("C:\\KORVID\\Fehlt\\*"), ULONG(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(DelDir("Q:\\*"), ULONG(ERROR_INVALID_DRIVE));
}

TEST_F(DelDirTest, ASymbolicLinkIsRemovedNotFollowed) {
    Dir("KORVID/Benutzer/anna");
    Dir("Daten/wichtig");
    File("Daten/wichtig/bleibt.txt");
    File("Daten/datei.txt");
    // Three kinds of link: to a directory, to a file and to nothing. Following the first would
    // empty Daten/wichtig, so the targets are checked after the links are gone.
    fs::create_directory_symlink(m.Host('C', "Daten/wichtig"), m.Host('C', "KORVID/Benutzer/anna/ordnerlink"));
    fs::create_symlink(m.Host('C', "Daten/datei.txt"), m.Host('C', "KORVID/Benutzer/anna/dateilink"));
    fs::create_symlink(m.Host('C', "Daten/fehlt.txt"), m.Host('C', "KORVID/Benutzer/anna/totlink"));

    EXPECT_EQ(DelDir("C:\\KORVID\\Benutzer\\anna\\*"), ULONG(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(fs::is_empty(m.Host('C', "KORVID/Benutzer/anna")));
    EXPECT_TRUE(Exists("Daten/wichtig/bleibt.txt"));
    EXPECT_TRUE(Exists("Daten/datei.txt"));
}

}  // namespace
