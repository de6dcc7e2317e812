/*
 * Checks DosFindFirst, DosFindNext and DosFindClose against a real directory tree on a temporary
 * machine's drive C. The fixture builds that tree anew for each test, creating files through host
 * paths and then setting their attributes through the OS/2 calls. Names runs a whole search one
 * entry at a time and returns the names with the final code, so the pattern tests can compare
 * complete lists. The other tests make the calls directly to look at handles, counts, record
 * layout and error codes. The count is both input and output, which is why it is set again before
 * a further search step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2.h"

using namespace kv::literals;
namespace fs = std::filesystem;

namespace {

constexpr ULONG kAll = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;  // 0x37
constexpr ULONG kFiles = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;                 // 0x27

// Reads the whole status record, changes the attribute field alone and writes the record back, so
// the dates and times are returned as they were read instead of as zeros.
APIRET SetAttributes(const char* path, ULONG attr) {
    FILESTATUS3 fs{};
    if (APIRET rc = DosQueryPathInfo(path, FIL_STANDARD, &fs, sizeof fs); rc != NO_ERROR) return rc;
    fs.attrFile = attr;
    return DosSetPathInfo(path, FIL_STANDARD, &fs, sizeof fs, 0);
}

// Every name a search returns, one entry per call, and the code that ended it.
std::vector<std::string> Names(const char* pattern, ULONG mask, APIRET* end = nullptr) {
    std::vector<std::string> names;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    APIRET rc = DosFindFirst(pattern, &h, mask, &buf, sizeof buf, &count, FIL_STANDARD);
    if (rc == NO_ERROR) {
        while (rc == NO_ERROR) {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(buf.cchName, std::strlen(buf.achName));
            names.emplace_back(buf.achName, buf.cchName);
            count = 1;
            rc = DosFindNext(h, &buf, sizeof buf, &count);
        }
        // Closed only after a successful first call, since a search that finds nothing leaves no
        // handle to close.
        EXPECT_EQ(DosFindClose(h), NO_ERROR);
    }
    // This is the code of DosFindFirst if that call failed, otherwise that of the DosFindNext that
    // ended the loop.
    if (end) *end = rc;
    return names;
}

class FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file holds the single byte "x", the size EntryDetails expects. Adding or renaming
        // an entry here changes the expected lists and counts in the tests below.
        for (const char* f : {"Dir/a.txt", "Dir/B.TXT", "Dir/noext", "Dir/Versteckt.sys", "Dir/System.dat",
                              "Dir/Nur.lesen", "Dir/archiv.ab"})
            kvtest::WriteHostFile(m.Host('C', f), "x");
        fs::create_directories(m.Host('C', "Dir/Unter"));
        fs::create_directories(m.Host('C', "Dir/Leer"));
        fs::create_directories(m.Host('C', "Top"));
        kvtest::WriteHostFile(m.Host('C', "root.txt"), "x");
        EXPECT_EQ(SetAttributes("C:\\Dir\\Versteckt.sys", FILE_HIDDEN), NO_ERROR);
        EXPECT_EQ(SetAttributes("C:\\Dir\\System.dat", FILE_SYSTEM), NO_ERROR);
        EXPECT_EQ(SetAttributes("C:\\Dir\\Nur.lesen", FILE_READONLY), NO_ERROR);
        EXPECT_EQ(SetAttributes("C:\\Dir\\archiv.ab", FILE_ARCHIVED), NO_ERROR);
        EXPECT_EQ(SetAttributes("C:\\Dir\\Leer", FILE_HIDDEN), NO_ERROR);
    }
    // An armed fault must not outlive its test, or it could hit a find call in the next one.
    void TearDown() override { kv::fault::Clear(); }
    kvtest::TempMachine m;
};

using List = std::vector<std::string>;

}  // namespace

TEST_F(FindTest, PatternsAndMasks) {
    struct Case {
        const char* pattern;
        ULONG mask;
        List names;
    } cases[] = {
        {"C:\\Dir\\*", FILE_NORMAL, {"a.txt", "archiv.ab", "B.TXT", "noext", "Nur.lesen"}},
        {"C:\\Dir\\*.*", FILE_NORMAL, {"a.txt", "archiv.ab", "B.TXT", "noext", "Nur.lesen"}},
        {"C:\\Dir\\*", kFiles, {"a.txt", "archiv.ab", "B.TXT", "noext", "Nur.lesen", "System.dat", "Versteckt.sys"}},
        {"C:\\Dir\\*", kAll,
         {".", "..", "a.txt", "archiv.ab", "B.TXT", "Leer", "noext", "Nur.lesen", "System.dat", "Unter", "Versteckt.sys"}},
        {"C:\\Dir\\*", FILE_DIRECTORY, {".", "..", "a.txt", "archiv.ab", "B.TXT", "noext", "Nur.lesen", "Unter"}},
        {"C:\\Dir\\*", MUST_HAVE_DIRECTORY | kAll, {".", "..", "Leer", "Unter"}},
        {"C:\\Dir\\*", MUST_HAVE_READONLY | kAll, {"Nur.lesen"}},
        {"C:\\Dir\\*", MUST_HAVE_ARCHIVED | FILE_NORMAL, {"archiv.ab"}},
        {"C:\\Dir\\*", MUST_HAVE_HIDDEN | FILE_HIDDEN, {"Versteckt.sys"}},
        {"C:\\Dir\\*.TXT", kAll, {"a.txt", "B.TXT"}},
        {"c:\\dir\\?.txt", kAll, {"a.txt", "B.TXT"}},
        {"C:\\Dir\\*.", kAll, {"Leer", "noext", "Unter"}},
        {"C:\\Dir\\noext.*", kAll, {"noext"}},
        {"C:\\Dir\\NOEXT", kAll, {"noext"}},
        {"C:\\Dir\\n*", kAll, {"noext", "Nur.lesen"}},
        {"C:\\Dir\\*t", kAll, {"a.txt", "B.TXT", "noext", "System.dat"}},
        {"C:\\Dir\\???.txt", kAll, {"a.txt", "B.TXT"}},
        {"C:\\Dir\\Leer", FILE_DIRECTORY, {}},  // hidden: not allowed by the mask
        {"C:\\*", kAll, {"Dir", "root.txt", "Top"}},  // the root: no "." and "..", never the store
    };
    // Make sure the store exists before the root is listed.
    ASSERT_TRUE(fs::exists(m.Host('C', "EA DATA. SF")));
    for (const auto& c : cases) {
        APIRET end = 0;
        EXPECT_EQ(Names(c.pattern, c.mask, &end), c.names) << c.pattern << " mask " << std::hex << c.mask;
        // Holds for the empty list too, where the code comes straight from DosFindFirst.
        EXPECT_EQ(end, ERROR_NO_MORE_FILES) << c.pattern;
    }
}

TEST_F(FindTest, EntryDetails) {
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    // The fill pattern makes bytes the call did not write recognizable afterwards.
    std::memset(&buf, 0xCC, sizeof buf);
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("C:\\Dir\\Nur.lesen", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_NE(h, HDIR_CREATE);
    EXPECT_EQ(buf.oNextEntryOffset, 0u);
    EXPECT_EQ(buf.cbFile, 1u);
    EXPECT_EQ(buf.attrFile, ULONG{FILE_READONLY});
    EXPECT_EQ(buf.cchName, 9);
    EXPECT_STREQ(buf.achName, "Nur.lesen");
    // The name takes indexes 0 to 8 and its terminator index 9, so index 10 must still hold the
    // fill: nothing is written past the terminator.
    EXPECT_EQ(static_cast<unsigned char>(buf.achName[10]), 0xCC);
    EXPECT_NE(buf.fdateLastWrite.year, 0);
    count = 1;
    EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosFindClose(h), NO_ERROR);
    EXPECT_EQ(DosFindClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFindNext(h, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, NothingFoundAndErrors) {
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    EXPECT_EQ(DosFindFirst("C:\\Dir\\*.xyz", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(h, HDIR_CREATE) << "no handle for a search that found nothing";
    count = 1;
    // Leer exists under Dir, not in the root, so the directory part itself is missing. That is a
    // different error from a pattern without matches.
    EXPECT_EQ(DosFindFirst("C:\\Leer\\*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), ERROR_PATH_NOT_FOUND);
    count = 1;
    EXPECT_EQ(DosFindFirst("C:\\Dir\\*", &h, kAll, &buf, sizeof buf, &count, 7), ERROR_INVALID_LEVEL);
    EXPECT_EQ(DosFindFirst("C:\\Dir\\a<*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), ERROR_INVALID_NAME);
    count = 1;
    // 20 bytes cannot hold even the fixed fields that precede the name.
    EXPECT_EQ(DosFindFirst("C:\\Dir\\*", &h, kAll, &buf, 20, &count, FIL_STANDARD), ERROR_BUFFER_OVERFLOW);
    count = 1;
    // The next call has valid arguments, so the error can come only from the armed fault.
    kv::fault::Arm("DosFindFirst", ERROR_NOT_READY);
    EXPECT_EQ(DosFindFirst("C:\\Dir\\*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), ERROR_NOT_READY);
}

TEST_F(FindTest, SeveralEntriesPerCall) {
    // Aligned because the records are read in place through FILEFINDBUF3 pointers.
    alignas(4) BYTE buf[4096];
    std::memset(buf, 0xCC, sizeof buf);
    HDIR h = HDIR_CREATE;
    ULONG count = 3;
    ASSERT_EQ(DosFindFirst("C:\\Dir\\*", &h, FILE_NORMAL, buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
    ASSERT_EQ(count, 3u);
    List got;
    const BYTE* p = buf;
    for (ULONG i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const FILEFINDBUF3*>(p);
        got.emplace_back(e->achName, e->cchName);
        if (i + 1 < count) {
            EXPECT_EQ(e->oNextEntryOffset % 4, 0u);
            EXPECT_GE(e->oNextEntryOffset, offsetof(FILEFINDBUF3, achName) + e->cchName + 1);
            // The offset counts from the start of the current entry, not of the buffer; the last
            // entry has 0.
            p += e->oNextEntryOffset;
        } else {
            EXPECT_EQ(e->oNextEntryOffset, 0u);
        }
    }
    EXPECT_EQ(got, (List{"a.txt", "archiv.ab", "B.TXT"}));
    count = 10;
    ASSERT_EQ(DosFindNext(h, buf, sizeof buf, &count), NO_ERROR);
    // FILE_NORMAL matches five entries and three were already returned. Asking for ten still
    // succeeds with the two that remain.
    EXPECT_EQ(count, 2u) << "the rest";
    DosFindClose(h);

    // A buffer that holds two entries gets two.
    ULONG two = static_cast<ULONG>(((offsetof(FILEFINDBUF3, achName) + 6 + 3) & ~3u) +
                                   offsetof(FILEFINDBUF3, achName) + 10);
    h = HDIR_CREATE;
    count = 5;
    // The size covers "a.txt" with its terminator (6 bytes), rounded up to 4, plus "archiv.ab"
    // with its terminator (10 bytes) and no padding. The third match does not fit, which lowers
    // the count instead of failing the call.
    ASSERT_EQ(DosFindFirst("C:\\Dir\\*", &h, FILE_NORMAL, buf, two, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_EQ(count, 2u);
    DosFindClose(h);
}

TEST_F(FindTest, SystemHandleIsReused) {
    HDIR h = HDIR_SYSTEM;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    ASSERT_EQ(DosFindFirst("C:\\Dir\\*.txt", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_EQ(h, HDIR_SYSTEM);
    count = 1;
    // The first search still had "B.TXT" to return. Starting another on the same handle discards
    // it, so the DosFindNext below must not deliver that name.
    ASSERT_EQ(DosFindFirst("C:\\Dir\\noext", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), NO_ERROR);
    EXPECT_STREQ(buf.achName, "noext");
    count = 1;
    EXPECT_EQ(DosFindNext(HDIR_SYSTEM, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES) << "the new search only";
    EXPECT_EQ(DosFindClose(HDIR_SYSTEM), NO_ERROR);
    // Neither of the special values nor a handle any search returned.
    h = 777;
    EXPECT_EQ(DosFindFirst("C:\\Dir\\*", &h, kAll, &buf, sizeof buf, &count, FIL_STANDARD), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, NamesComeBackInCodePage850) {
    kvtest::WriteHostFile(m.Host('C', "Top/Müller.txt"), "x");
    kvtest::WriteHostFile(m.Host('C', "Top/bad\xFF.txt"), "x");  // no CP850 spelling: not listed
    EXPECT_EQ(Names("C:\\Top\\*", FILE_NORMAL), (List{"Müller.txt"_cp850.c_str()}));
    // The capital Ü must match the small ü in the file name, so case is ignored beyond ASCII as
    // well.
    EXPECT_EQ(Names("C:\\Top\\MÜ*"_cp850, FILE_NORMAL), (List{"Müller.txt"_cp850.c_str()}));
}

TEST_F(FindTest, SearchSurvivesDeletingWhatItFound) {
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    int n = 0;
    // kFiles leaves out directories, so the loop never tries to delete ".", ".." or a
    // subdirectory.
    APIRET rc = DosFindFirst("C:\\Dir\\*", &h, kFiles, &buf, sizeof buf, &count, FIL_STANDARD);
    while (rc == NO_ERROR) {
        std::string path = std::string("C:\\Dir\\") + buf.achName;
        // DosDelete refuses a read-only file, so "Nur.lesen" needs its attribute cleared first.
        EXPECT_EQ(SetAttributes(path.c_str(), FILE_NORMAL), NO_ERROR);
        EXPECT_EQ(DosDelete(path.c_str()), NO_ERROR) << path;
        ++n;
        count = 1;
        rc = DosFindNext(h, &buf, sizeof buf, &count);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    DosFindClose(h);
    // All seven files from SetUp came back once each, although every earlier one was already gone
    // when the search went on.
    EXPECT_EQ(n, 7);
    EXPECT_EQ(Names("C:\\Dir\\*", kAll), (List{".", "..", "Leer", "Unter"}));
}
