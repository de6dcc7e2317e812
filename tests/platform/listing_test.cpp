// While a search of a folder runs, the calls for its entries are answered
// from the search's listing and one query of the store per EA name. What
// this process changes in the meantime is seen at once; what another
// process changed is seen once the search is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "helpers/ea_list.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

// The text of one EA of a path ("" when absent or on failure).
std::string ReadAscii(const char* path, const char* name) {
    // The request is laid out by hand: a 4-byte total length, a 4-byte next-entry offset of 0 for
    // a single entry, the name length, the name and its NUL. For ".LONGNAME" that is 4 + 4 + 1 + 9
    // + 1 = 19 bytes, and the length can be filled in only once the string is complete.
    std::string gea(4, '\0');
    gea.append(4, '\0');
    gea += static_cast<char>(std::strlen(name));
    gea += name;
    gea += '\0';
    ULONG cb = static_cast<ULONG>(gea.size());
    std::memcpy(gea.data(), &cb, 4);
    alignas(4) BYTE fea[1024] = {};
    ULONG cbFea = sizeof fea;
    std::memcpy(fea, &cbFea, 4);
    EAOP2 op{};
    op.fpGEA2List = reinterpret_cast<PGEA2LIST>(gea.data());
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(fea);
    if (DosQueryPathInfo(path, FIL_QUERYEASFROMLIST, &op, sizeof op) != NO_ERROR) return "";
    // The one returned entry starts at offset 4 behind the list length, so the name length is at
    // 9, the value length at 10 and the name at 12.
    BYTE cbName = fea[9];
    USHORT cbValue = 0;
    std::memcpy(&cbValue, fea + 10, 2);
    // A value starts with 4 bytes of type and length in front of its text, so a shorter one, 0 for
    // an absent EA included, has no text to return.
    if (cbValue < 4) return "";
    // For ".LONGNAME" the text starts at 8 + 4 + 9 + 1 + 4 = 26; "Anna" has a value length of 8,
    // which leaves 4 characters.
    return std::string(reinterpret_cast<char*>(fea + 8 + 4 + cbName + 1 + 4), cbValue - 4);
}

// Tests put their calls between Begin and End, so that the calls run while a search of the folder
// is open.
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* user : {"Anna", "Bernd"}) {
            fs::create_directories(m.Host('C', std::string("USERS/") + user));
            std::string path = std::string("C:\\USERS\\") + user;
            ASSERT_EQ(helpers::SetEaList(path.c_str(), helpers::AsciiEaList({{".LONGNAME", user}})), NO_ERROR);
        }
        kvtest::WriteHostFile(m.Host('C', "USERS/NOTES.TXT"), "abc");
    }
    // A search of C:\USERS that stays open until End.
    void Begin() {
        // Asking for a single entry keeps the search unfinished while the test makes its other
        // calls.
        ULONG n = 1;
        ASSERT_EQ(DosFindFirst("C:\\USERS\\*", &hdir, 0x37, &found, sizeof found, &n, FIL_STANDARD), NO_ERROR);
    }
    void End() {
        DosFindClose(hdir);
        // HDIR_CREATE makes the next DosFindFirst allocate a new handle, which lets one test run
        // several searches in turn.
        hdir = HDIR_CREATE;
    }

    kvtest::TempMachine m;
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 found{};
};

TEST_F(Listing, EntriesResolveAsWithoutASearch) {
    Begin();
    char full[CCHMAXPATH] = "";
    // The path is asked for in the wrong case; the full name has to come back in the case the
    // folder was created with.
    ASSERT_EQ(DosQueryPathInfo("c:\\users\\ANNA", FIL_QUERYFULLNAME, full, sizeof full), NO_ERROR);
    EXPECT_STREQ(full, "C:\\USERS\\Anna");
    EXPECT_EQ(ReadAscii("c:\\users\\anna", ".LONGNAME"), "Anna");
    EXPECT_EQ(ReadAscii("C:\\USERS\\Bernd", ".LONGNAME"), "Bernd");
    EXPECT_EQ(ReadAscii("C:\\USERS\\Bernd", ".TYPE"), "");
    FILESTATUS3 fs3{};
    ASSERT_EQ(DosQueryPathInfo("C:\\USERS\\NOTES.TXT", FIL_STANDARD, &fs3, sizeof fs3), NO_ERROR);
    EXPECT_EQ(fs3.cbFile, 3u);
    // A name that is not in the folder must fail as usual while the search is open.
    EXPECT_EQ(DosQueryPathInfo("C:\\USERS\\Carla", FIL_STANDARD, &fs3, sizeof fs3), ERROR_FILE_NOT_FOUND);
    End();
}

TEST_F(Listing, ChangesOfThisProcessAreSeenAtOnce) {
    FILESTATUS3 fs3{};
    Begin();  // each change in a search of its own, after the listing has answered once
    EXPECT_EQ(ReadAscii("C:\\USERS\\Anna", ".LONGNAME"), "Anna");
    ASSERT_EQ(helpers::SetEaList("C:\\USERS\\Anna", helpers::AsciiEaList({{".LONGNAME", "Anna M."}})), NO_ERROR);
    EXPECT_EQ(ReadAscii("C:\\USERS\\Anna", ".LONGNAME"), "Anna M.");
    End();

    Begin();
    ASSERT_EQ(DosQueryPathInfo("C:\\USERS\\Bernd", FIL_STANDARD, &fs3, sizeof fs3), NO_ERROR);
    // The query before the deletion makes sure an answer for Bernd was already given, so a stale
    // one would show up as NO_ERROR below.
    ASSERT_EQ(DosDeleteDir("C:\\USERS\\Bernd"), NO_ERROR);
    EXPECT_EQ(DosQueryPathInfo("C:\\USERS\\Bernd", FIL_STANDARD, &fs3, sizeof fs3), ERROR_FILE_NOT_FOUND);
    End();

    Begin();
    ASSERT_EQ(DosQueryPathInfo("C:\\USERS\\NOTES.TXT", FIL_STANDARD, &fs3, sizeof fs3), NO_ERROR);
    HFILE hf = 0;
    ULONG action = 0, written = 0;
    ASSERT_EQ(DosOpen("C:\\USERS\\NOTES.TXT", &hf, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
              NO_ERROR);
    // Eight bytes written from the start of the 3-byte file make it 8 long; a size still taken
    // from the listing would be 3.
    ASSERT_EQ(DosWrite(hf, "abcdefgh", 8, &written), NO_ERROR);
    DosClose(hf);
    ASSERT_EQ(DosQueryPathInfo("C:\\USERS\\NOTES.TXT", FIL_STANDARD, &fs3, sizeof fs3), NO_ERROR);
    EXPECT_EQ(fs3.cbFile, 8u);
    End();
}

TEST_F(Listing, ChangesOfAnotherProcessAreSeenOnceTheSearchIsOver) {
    Begin();
    EXPECT_EQ(ReadAscii("C:\\USERS\\Anna", ".LONGNAME"), "Anna");
    // The helper program runs as a separate process. Nothing is asserted about its EA until End,
    // since the old state may still be answered while the search is open.
    kvtest::Result r = kvtest::Run("fs_op", {"seteas", "C:\\USERS\\Anna", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    End();
    EXPECT_EQ(ReadAscii("C:\\USERS\\Anna", "E.0"), "value E.0");
}

TEST_F(Listing, ALinkInTheFolderIsStillChecked) {
    std::string outside = m.Root() + "/outside";
    fs::create_directories(outside);
    // The link is made before Begin so that the search finds it in the folder; its target lies
    // outside C:\USERS, and access must be denied although the entry itself is listed.
    ASSERT_EQ(::symlink(outside.c_str(), m.Host('C', "USERS/OUT").c_str()), 0);
    Begin();
    FILESTATUS3 fs3{};
    EXPECT_EQ(DosQueryPathInfo("C:\\USERS\\OUT", FIL_STANDARD, &fs3, sizeof fs3), ERROR_ACCESS_DENIED);
    End();
}

}  // namespace
