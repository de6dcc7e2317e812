/*
 * Checks the C-style file calls (CrtOpen, CrtGets, CrtPuts and their relatives) by comparing what
 * they return with the bytes on the host's disk. Text mode turns CR LF into LF on reading and back
 * on writing, while binary mode leaves bytes alone. Failures come from bad arguments or from
 * faults armed by the name of a call, and are read back through CrtLastError and the file's own
 * error state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2.h"

namespace {

class CrtTest : public ::testing::Test {
protected:
    // An armed fault outlives the call that armed it, so it is cleared here to keep it out of the
    // next test.
    void TearDown() override { kv::fault::Clear(); }
    std::string Host(std::string_view rel) const { return m.Host('C', rel); }

    // Every line CrtGets returns with a buffer of cb bytes.
    std::vector<std::string> Lines(const char* path, const char* mode, int cb = 1000) {
        std::vector<std::string> lines;
        CRTFILE* f = CrtOpen(path, mode);
        EXPECT_NE(f, nullptr) << path;
        if (!f) return lines;
        std::vector<char> buf(static_cast<std::size_t>(cb));
        while (CrtGets(buf.data(), cb, f)) lines.emplace_back(buf.data());
        // CrtGets returns null both at the end and on an error; these two checks make sure the
        // loop stopped at the end.
        EXPECT_TRUE(CrtEof(f));
        EXPECT_FALSE(CrtError(f));
        EXPECT_EQ(CrtClose(f), 0);
        return lines;
    }
    kvtest::TempMachine m;
};

using List = std::vector<std::string>;

}  // namespace

// Only the pair CR LF is changed. A CR inside a line or at the end of the file stays, and the byte
// 0x1A is ordinary data that does not end the file.
TEST_F(CrtTest, TextModeReadsCrLfAsLf) {
    struct Case {
        std::string disk;
        List lines;
    } cases[] = {
        {"LIBPATH=.;C:\\OS2\\DLL\r\nSET HELP=C:\\OS2\\HELP\r\n", {"LIBPATH=.;C:\\OS2\\DLL\n", "SET HELP=C:\\OS2\\HELP\n"}},
        {"ohne Ende", {"ohne Ende"}},
        {"a\rb\r\n\r\n", {"a\rb\n", "\n"}},
        {"x\n\x1A" "danach\r\n", {"x\n", "\x1A" "danach\n"}},
        {"ende\r", {"ende\r"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        kvtest::WriteHostFile(Host("CONFIG.SYS"), c.disk);
        EXPECT_EQ(Lines("C:\\CONFIG.SYS", "r"), c.lines) << c.disk;
    }
}

TEST_F(CrtTest, CrLfAcrossTheReadBuffer) {
    // The lengths move the line end across offset 4096. With 4095 the CR is the last byte of the
    // first 4096 and the LF the first byte after them, so a reader working in such blocks must
    // remember the CR.
    for (std::size_t len : {4094u, 4095u, 4096u, 4097u}) {
        std::string first(len, 'x');
        kvtest::WriteHostFile(Host("LANG.TXT"), first + "\r\nzwei\r\n");
        EXPECT_EQ(Lines("C:\\LANG.TXT", "r", 10000), (List{first + "\n", "zwei\n"})) << len;
    }
}

TEST_F(CrtTest, LongLinesComeInPieces) {
    kvtest::WriteHostFile(Host("CONFIG.SYS"), "abcdefgh\r\nij\r\n");
    // A buffer of 4 holds three characters and the terminating zero. The rest "gh" with its line
    // end fits exactly, because CR LF counts as one character after the conversion.
    EXPECT_EQ(Lines("C:\\config.sys", "r", 4), (List{"abc", "def", "gh\n", "ij\n"}));
}

TEST_F(CrtTest, BinaryModeKeepsBytes) {
    kvtest::WriteHostFile(Host("B.BIN"), "a\r\nb");
    EXPECT_EQ(Lines("C:\\B.BIN", "rb"), (List{"a\r\n", "b"}));
    CRTFILE* f = CrtOpen("C:\\B.BIN", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CrtPuts("x\ny", f), 0);
    EXPECT_EQ(CrtClose(f), 0);
    EXPECT_EQ(kvtest::ReadHostFile(Host("B.BIN")), "x\ny");
}

TEST_F(CrtTest, TextModeWritesCrLf) {
    CRTFILE* f = CrtOpen("C:\\CONFIG.$$$", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(CrtPuts("REM SET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE\n", f), 0);
    // The result counts the caller's 13 bytes, although the added CR makes them 14 on disk.
    EXPECT_EQ(CrtWrite("PROTSHELL=X\n\x1A", 13, f), 13);
    EXPECT_EQ(CrtFlush(f), 0);
    // The file is still open here, so these bytes are present because of the flush and not because
    // of the close.
    EXPECT_EQ(kvtest::ReadHostFile(Host("CONFIG.$$$")),
              "REM SET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\nPROTSHELL=X\r\n\x1A");
    EXPECT_EQ(CrtClose(f), 0);

    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryPathInfo("C:\\CONFIG.$$$", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(fs.attrFile, ULONG{FILE_ARCHIVED});

    // Appending goes to the real end of the file, behind the 0x1A, which is neither removed nor
    // taken as the end.
    f = CrtOpen("C:\\CONFIG.$$$", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(CrtPuts("mehr\n", f), 0);
    EXPECT_EQ(CrtClose(f), 0);
    EXPECT_EQ(kvtest::ReadHostFile(Host("CONFIG.$$$")),
              "REM SET RUNWORKPLACE=C:\\OS2\\PMSHELL.EXE\r\nPROTSHELL=X\r\n\x1Amehr\r\n");

    f = CrtOpen("C:\\CONFIG.$$$", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CrtClose(f), 0);
    EXPECT_EQ(kvtest::ReadHostFile(Host("CONFIG.$$$")), "") << "\"w\" empties the file";
}

TEST_F(CrtTest, OpenFailures) {
    struct Case {
        const char* path;
        const char* mode;
        APIRET rc;
    } cases[] = {
        {"C:\\FEHLT.SYS", "r", ERROR_FILE_NOT_FOUND},
        {"C:\\Fehlt\\X.SYS", "w", ERROR_PATH_NOT_FOUND},
        {"Q:\\X.SYS", "r", ERROR_INVALID_DRIVE},
        {"C:\\X.SYS", "q", ERROR_INVALID_PARAMETER},
        {"C:\\X.SYS", "", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CrtOpen(c.path, c.mode), nullptr) << c.path;
        EXPECT_EQ(CrtLastError(), c.rc) << c.path << " " << c.mode;
    }
    // The fault is used up by the first matching open: the second open of the same path succeeds.
    kv::fault::Arm("CrtOpen", ERROR_SHARING_VIOLATION, 1, 1, "CONFIG");
    EXPECT_EQ(CrtOpen("C:\\CONFIG.SYS", "w"), nullptr);
    EXPECT_EQ(CrtLastError(), ERROR_SHARING_VIOLATION);
    CRTFILE* f = CrtOpen("C:\\CONFIG.SYS", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CrtClose(f), 0);
}

TEST_F(CrtTest, InjectedReadError) {
    kvtest::WriteHostFile(Host("CONFIG.SYS"), "eins\r\nzwei\r\n");
    CRTFILE* f = CrtOpen("C:\\CONFIG.SYS", "r");
    ASSERT_NE(f, nullptr);
    char buf[100];
    ASSERT_NE(CrtGets(buf, sizeof buf, f), nullptr);
    kv::fault::Arm("CrtGets", ERROR_READ_FAULT);
    EXPECT_EQ(CrtGets(buf, sizeof buf, f), nullptr);
    // A failed read must be distinguishable from the end of the file, since both give a null
    // pointer.
    EXPECT_TRUE(CrtError(f));
    EXPECT_FALSE(CrtEof(f));
    EXPECT_EQ(CrtLastError(), ERROR_READ_FAULT);
    CrtClose(f);
}

TEST_F(CrtTest, InjectedWriteErrors) {
    struct Case {
        // The fault decides which call notices first. With "DosWrite" CrtPuts still succeeds,
        // because the text is only buffered, and the flush reports the full disk. With "CrtPuts"
        // the flush succeeds, yet the error stays on the file and makes the close fail too.
        const char* entry;
        bool putFails;
        bool flushFails;
        bool errorBeforeClose;
    } cases[] = {
        {"CrtPuts", true, false, true},
        {"CrtFlush", false, true, true},
        {"CrtClose", false, false, false},
        {"DosWrite", false, true, true},
    };
    for (const auto& c : cases) {
        CRTFILE* f = CrtOpen("C:\\CONFIG.$$$", "w");
        ASSERT_NE(f, nullptr);
        kv::fault::Arm(c.entry, ERROR_DISK_FULL);
        EXPECT_EQ(CrtPuts("zeile\n", f) < 0, c.putFails) << c.entry;
        EXPECT_EQ(CrtFlush(f) != 0, c.flushFails) << c.entry;
        EXPECT_EQ(CrtError(f) != 0, c.errorBeforeClose) << c.entry;
        EXPECT_EQ(CrtClose(f), -1) << c.entry << ": the last write failed";
        EXPECT_EQ(CrtLastError(), ERROR_DISK_FULL) << c.entry;
        kv::fault::Clear();
    }
    CRTFILE* f = CrtOpen("C:\\CONFIG.$$$", "w");
    ASSERT_NE(f, nullptr);
    kv::fault::Arm("CrtWrite", ERROR_DISK_FULL);
    EXPECT_EQ(CrtWrite("x", 1, f), -1);
    EXPECT_EQ(CrtClose(f), -1);
}

TEST_F(CrtTest, ReadAndWriteOneFile) {
    kvtest::WriteHostFile(Host("R.TXT"), "abc\r\ndef\r\n");
    CRTFILE* f = CrtOpen("C:\\R.TXT", "r+");
    ASSERT_NE(f, nullptr);
    char buf[100];
    ASSERT_NE(CrtGets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "abc\n");
    EXPECT_GE(CrtPuts("XY", f), 0);  // overwrites right after the first line
    EXPECT_EQ(CrtClose(f), 0);
    // The first line takes 5 bytes on disk, so XY must land at offset 5 and replace "de", however
    // far the read had buffered ahead.
    EXPECT_EQ(kvtest::ReadHostFile(Host("R.TXT")), "abc\r\nXYf\r\n");

    f = CrtOpen("C:\\R.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CrtPuts("x", f), -1) << "not open for writing";
    CrtClose(f);
}
