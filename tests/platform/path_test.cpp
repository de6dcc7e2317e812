/*
 * Checks how OS/2 path names are turned into host files and back, and how drives and current
 * directories behave. The fixture builds a small tree on two temporary drives, and the tests
 * resolve names against it with kv::path::Resolve. The default drive and one directory per drive
 * are state shared by these calls, and kv::machine::Reload resets it. Reload also reads the
 * environment anew, so tests that change variables must call it after setting them and again after
 * removing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "kv/cp850.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "os2.h"

using namespace kv::literals;
namespace fs = std::filesystem;

class PathTest : public ::testing::Test {
protected:
    // The names mix upper and lower case on purpose, so a result shows whether it has the spelling
    // of the disk or that of the caller. Host names are UTF-8, while the paths given to the calls
    // are code page 850.
    void SetUp() override {
        fs::create_directories(m.Host('C', "Korvid/Benutzer/Anna"));
        kvtest::WriteHostFile(m.Host('C', "Korvid/Benutzer/Readme.TXT"), "x");
        kvtest::WriteHostFile(m.Host('C', "Korvid/Müller.ini"), "x");
        fs::create_directories(m.Host('D', "Data"));
    }
    kvtest::TempMachine m{{'C', 'D'}};
};

// os2 has the spelling found on disk, key the upper-case form. The last part of a path may be
// missing: "C:\Korvid\Neu.TXT" succeeds with the typed spelling and exists = false. A missing
// folder before it, or a file used as a folder, is an error. ".." at the root stays at the root,
// and ß is the same in the key because it has no capital in code page 850.
TEST_F(PathTest, ResolvesNamesAsFoundOnDisk) {
    struct Case {
        std::string in;
        APIRET rc;
        std::string os2;
        std::string key;
        std::string hostRelative;  // below drive C
        bool exists;
    } cases[] = {
        {"C:\\Korvid\\Benutzer", NO_ERROR, "C:\\Korvid\\Benutzer", "\\KORVID\\BENUTZER", "Korvid/Benutzer", true},
        {"c:\\KORVID\\benutzer\\README.txt", NO_ERROR, "C:\\Korvid\\Benutzer\\Readme.TXT",
         "\\KORVID\\BENUTZER\\README.TXT", "Korvid/Benutzer/Readme.TXT", true},
        {"C:/korvid/benutzer/anna", NO_ERROR, "C:\\Korvid\\Benutzer\\Anna", "\\KORVID\\BENUTZER\\ANNA",
         "Korvid/Benutzer/Anna", true},
        {"C:\\Korvid\\.\\Benutzer\\..\\Benutzer\\Anna\\", NO_ERROR, "C:\\Korvid\\Benutzer\\Anna",
         "\\KORVID\\BENUTZER\\ANNA", "Korvid/Benutzer/Anna", true},
        {"C:\\..\\..\\Korvid", NO_ERROR, "C:\\Korvid", "\\KORVID", "Korvid", true},
        {"C:\\Korvid\\..\\..\\..", NO_ERROR, "C:\\", "\\", "", true},
        {"C:\\Korvid\\Neu.TXT", NO_ERROR, "C:\\Korvid\\Neu.TXT", "\\KORVID\\NEU.TXT", "Korvid/Neu.TXT", false},
        {"C:\\KORVID\\MÜLLER.INI"_cp850.c_str(), NO_ERROR, "C:\\Korvid\\Müller.ini"_cp850.c_str(),
         "\\KORVID\\MÜLLER.INI"_cp850.c_str(), "Korvid/Müller.ini", true},
        {"C:\\Korvid\\Größe"_cp850.c_str(), NO_ERROR, "C:\\Korvid\\Größe"_cp850.c_str(),
         "\\KORVID\\GRÖßE"_cp850.c_str(), "Korvid/Größe", false},
        {"C:\\Fehlt\\Datei", ERROR_PATH_NOT_FOUND, "", "", "", false},
        {"C:\\Korvid\\Müller.ini\\x"_cp850.c_str(), ERROR_PATH_NOT_FOUND, "", "", "", false},
        {"Q:\\x", ERROR_INVALID_DRIVE, "", "", "", false},
        {"C:\\a<b", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a|b", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a\"b", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a\tb", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a*", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a?\\b", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\a:b", ERROR_INVALID_NAME, "", "", "", false},
        {"C:\\" + std::string(300, 'x'), ERROR_FILENAME_EXCED_RANGE, "", "", "", false},
    };
    for (const auto& c : cases) {
        kv::path::Resolved r;
        APIRET rc = kv::path::Resolve(c.in, r);
        EXPECT_EQ(rc, c.rc) << c.in;
        // After an error the other fields are not compared. If just one of the two codes is an
        // error, the check above has already reported it.
        if (rc != NO_ERROR || c.rc != NO_ERROR) continue;
        EXPECT_EQ(r.drive, 'C') << c.in;
        EXPECT_EQ(r.os2, c.os2) << c.in;
        EXPECT_EQ(r.key, c.key) << c.in;
        // The root case has an empty relative path and is compared with the drive's host folder
        // itself.
        EXPECT_EQ(r.host, c.hostRelative.empty() ? m.Host('C') : m.Host('C', c.hostRelative)) << c.in;
        EXPECT_EQ(r.hostRoot, m.Host('C')) << c.in;
        EXPECT_EQ(r.exists, c.exists) << c.in;
    }
}

// Two host files differ in case alone, which needs a host file system that tells them apart. Each
// spelling must find its own file, whatever order the folder is read in.
TEST_F(PathTest, ExactNameWinsOverAnotherCase) {
    kvtest::WriteHostFile(m.Host('C', "Korvid/readme.txt"), "lower");
    kvtest::WriteHostFile(m.Host('C', "Korvid/README.TXT"), "upper");
    kv::path::Resolved r;
    ASSERT_EQ(kv::path::Resolve("C:\\Korvid\\README.TXT", r), NO_ERROR);
    EXPECT_EQ(r.host, m.Host('C', "Korvid/README.TXT"));
    ASSERT_EQ(kv::path::Resolve("C:\\Korvid\\readme.txt", r), NO_ERROR);
    EXPECT_EQ(r.host, m.Host('C', "Korvid/readme.txt"));
}

TEST_F(PathTest, RelativePathsFollowTheCurrentDriveAndDirectory) {
    ASSERT_EQ(DosSetCurrentDir("C:\\korvid\\BENUTZER"), NO_ERROR);
    kv::path::Resolved r;
    ASSERT_EQ(kv::path::Resolve("anna", r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid\\Benutzer\\Anna");
    // Goes up from C:\Korvid\Benutzer to C:\Korvid; on the next call a leading backslash starts at
    // the root of the current drive instead.
    ASSERT_EQ(kv::path::Resolve("..\\Müller.ini"_cp850.c_str(), r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid\\Müller.ini"_cp850.c_str());
    ASSERT_EQ(kv::path::Resolve("\\Korvid", r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid");
    // A drive letter alone means that drive's current directory, not its root.
    ASSERT_EQ(kv::path::Resolve("C:", r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid\\Benutzer");

    // Another drive keeps its own directory; switching the drive does not touch C's.
    ASSERT_EQ(DosSetCurrentDir("D:\\data"), NO_ERROR);
    // Setting a directory on D did not make D the current drive, so "x" still lands on C.
    ASSERT_EQ(kv::path::Resolve("x", r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid\\Benutzer\\x");
    // Drives count from 1 for A, so 4 is D. Its directory, set above while C was current, takes
    // effect now.
    ASSERT_EQ(DosSetDefaultDisk(4), NO_ERROR);
    ASSERT_EQ(kv::path::Resolve("x", r), NO_ERROR);
    EXPECT_EQ(r.os2, "D:\\Data\\x");
    ASSERT_EQ(kv::path::Resolve("C:anna", r), NO_ERROR);
    EXPECT_EQ(r.os2, "C:\\Korvid\\Benutzer\\Anna");
}

TEST_F(PathTest, CurrentDiskAndDirectory) {
    ULONG disk = 0, map = 0;
    ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
    EXPECT_EQ(disk, 3u);
    // One bit per drive, beginning with A at bit 0: C is bit 2 and D is bit 3, the two drives of
    // the fixture.
    EXPECT_EQ(map, (1u << 2) | (1u << 3));
    EXPECT_EQ(DosSetDefaultDisk(5), ERROR_INVALID_DRIVE);
    EXPECT_EQ(DosSetDefaultDisk(0), ERROR_INVALID_DRIVE);

    // A missing folder and an existing file give the same error, as neither can be a current
    // directory.
    EXPECT_EQ(DosSetCurrentDir("C:\\Fehlt"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosSetCurrentDir("C:\\Korvid\\Müller.ini"_cp850.c_str()), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("c:\\korvid\\benutzer"), NO_ERROR);

    BYTE buf[64];
    std::memset(buf, 0xCC, sizeof buf);
    ULONG cb = sizeof buf;
    ASSERT_EQ(DosQueryCurrentDir(0, buf, &cb), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "Korvid\\Benutzer");
    // The answer has no drive and no leading backslash. "Korvid\Benutzer" takes 15 bytes and its
    // terminator byte 15, so byte 16 is the first that must be untouched.
    EXPECT_EQ(buf[16], 0xCC);

    cb = 15;  // one too small
    EXPECT_EQ(DosQueryCurrentDir(3, buf, &cb), ERROR_BUFFER_OVERFLOW);
    // When the buffer is too small, the size needed comes back in cb, terminator included. The
    // next call, with exactly 16, succeeds.
    EXPECT_EQ(cb, 16u);
    cb = 16;
    EXPECT_EQ(DosQueryCurrentDir(3, buf, &cb), NO_ERROR);

    cb = sizeof buf;
    // The directory set on C did not affect D, which is still at its root and so gives an empty
    // string.
    ASSERT_EQ(DosQueryCurrentDir(4, buf, &cb), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "");
    EXPECT_EQ(DosQueryCurrentDir(5, buf, &cb), ERROR_INVALID_DRIVE);

    kv::machine::Reload();  // back to the boot drive's root
    cb = sizeof buf;
    ASSERT_EQ(DosQueryCurrentDir(0, buf, &cb), NO_ERROR);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "");
}

// A program the desktop opens starts in the folder of its file.
TEST_F(PathTest, AStartDirectoryFromTheEnvironment) {
    // disk and dir are what the two queries should report after the start directory is applied.
    // "D:\Daten\" is to give disk 4 and "Daten", without the last backslash. A drive that does not
    // exist, or a path without a drive, leaves the machine at the root of C.
    struct Case {
        const char* start;
        ULONG disk;
        const char* dir;
    } const cases[] = {{"D:\\Daten\\", 4, "Daten"}, {"D:\\", 4, ""}, {"C:\\Korvid", 3, "Korvid"},
                       {"E:\\Fehlt", 3, ""}, {"Daten", 3, ""}, {"", 3, ""}};
    for (const Case& c : cases) {
        setenv("OS2_STARTDIR", c.start, 1);
        // Setting the variable has no effect by itself; the start directory is applied when the
        // settings are read again.
        kv::machine::Reload();
        ULONG disk = 0, map = 0;
        ASSERT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
        EXPECT_EQ(disk, c.disk) << c.start;
        BYTE buf[64];
        ULONG cb = sizeof buf;
        ASSERT_EQ(DosQueryCurrentDir(0, buf, &cb), NO_ERROR);
        EXPECT_STREQ(reinterpret_cast<char*>(buf), c.dir) << c.start;
    }
    // The second Reload puts the machine back to its usual start, so the last case does not carry
    // over into other tests.
    unsetenv("OS2_STARTDIR");
    kv::machine::Reload();
}

TEST(Machine, SettingsFromTheEnvironment) {
    // Drive letters may be in either case, and a slash at the end of a folder is dropped:
    // "c=/srv/m/C/" becomes "/srv/m/C". A folder must be absolute, so E gets no root.
    setenv("OS2_DRIVES", "c=/srv/m/C/;D=/x;junk;1=/y;E=relative", 1);
    setenv("OS2_BOOTDRIVE", "d", 1);
    setenv("OS2_MACHINE", "probe", 1);
    kv::machine::Reload();
    EXPECT_EQ(kv::machine::DriveRoot('C'), "/srv/m/C");
    EXPECT_EQ(kv::machine::DriveRoot('d'), "/x");
    EXPECT_EQ(kv::machine::DriveRoot('E'), std::nullopt);
    EXPECT_EQ(kv::machine::BootDrive(), 'D');
    EXPECT_EQ(kv::machine::Name(), "probe");

    std::string os2;
    // The way back from host to OS/2: the two UTF-8 bytes of ü become its single byte in code page
    // 850.
    ASSERT_TRUE(kv::path::FromHost("/srv/m/C/Korvid/M\xC3\xBCller.ini", os2));
    EXPECT_EQ(os2, "C:\\Korvid\\Müller.ini"_cp850.c_str());
    ASSERT_TRUE(kv::path::FromHost("/x", os2));
    EXPECT_EQ(os2, "D:\\");
    // "/xy" begins with D's root "/x" but is another folder. A match has to end at a slash or at
    // the end of the path.
    EXPECT_FALSE(kv::path::FromHost("/xy/z", os2));
    EXPECT_FALSE(kv::path::FromHost("/elsewhere", os2));

    // Clears the settings for later tests and checks the defaults at the same time: boot drive C,
    // the name "default" and no drives.
    unsetenv("OS2_DRIVES");
    unsetenv("OS2_BOOTDRIVE");
    unsetenv("OS2_MACHINE");
    kv::machine::Reload();
    EXPECT_EQ(kv::machine::BootDrive(), 'C');
    EXPECT_EQ(kv::machine::Name(), "default");
    EXPECT_EQ(kv::machine::DriveRoot('C'), std::nullopt);
}
