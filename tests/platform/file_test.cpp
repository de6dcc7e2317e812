/*
 * Runs the file, directory, attribute and EA calls on a temporary machine with drives C and D, and
 * compares the API's answers with the host files below them. Tests start from one 12-byte file,
 * Alt.txt, and a few directories. EAs go in through SetAscii, which has AsciiFea build the list,
 * and come back through GetAscii as text; Attributes and SetAttributes do the same for the
 * attribute bits. Injected faults live outside the fixture, so TearDown clears them, and
 * DosSetCurrentDir likewise changes state that later calls in a test depend on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "os2.h"

using namespace kv::literals;
namespace fs = std::filesystem;

namespace {

// Each open flag value pairs an answer for an existing file with one for a missing file.
// kOpenExisting never creates, and kCreateOrReplace empties what it finds.
constexpr ULONG kOpenExisting = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr ULONG kCreateOrReplace = OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW;
constexpr ULONG kReadOnly = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE;
constexpr ULONG kReadWrite = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE;

// A single-valued EAT_ASCII EA as a one-entry FEA2LIST.
std::string AsciiFea(const std::string& name, const std::string& text) {
    // Two type bytes, a two-byte length with the low byte first, then the text. The high byte is
    // fixed at zero, so the text must stay below 256 bytes. "Plain Text" gives 2 + 2 + 10 = 14
    // bytes.
    std::string value = std::string("\xFD\xFF", 2) + static_cast<char>(text.size()) + '\0' + text;
    std::string list(4, '\0');
    // The next-entry offset (4 bytes, zero because there is one entry) and the flag byte.
    list.append(5, '\0');
    list += static_cast<char>(name.size());
    list += static_cast<char>(value.size() & 0xFF);
    list += static_cast<char>(value.size() >> 8);
    list += name;
    list += '\0';
    list += value;
    ULONG cb = static_cast<ULONG>(list.size());
    // The size field could not be filled before the rest was built, and it counts itself: .TYPE
    // with "Plain Text" gives 4 + 8 + 5 + 1 + 14 = 32.
    std::memcpy(list.data(), &cb, 4);
    return list;
}

APIRET SetAscii(const char* path, const std::string& name, const std::string& text) {
    std::string list = AsciiFea(name, text);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    return DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
}

// The text of an EAT_ASCII EA, "" when absent; "<rc>" when the query fails.
std::string GetAscii(const char* path, const std::string& name) {
    std::string gea(4, '\0');
    // A GEA entry has no flags and no value length, just next offset (4), name length (1), name
    // and zero. Asking for .TYPE takes 4 + 4 + 1 + 5 + 1 = 15 bytes.
    gea.append(4, '\0');
    gea += static_cast<char>(name.size());
    gea += name;
    gea += '\0';
    ULONG cb = static_cast<ULONG>(gea.size());
    std::memcpy(gea.data(), &cb, 4);
    std::string reply(1024, '\0');
    ULONG cbReply = static_cast<ULONG>(reply.size());
    // On input the reply's first four bytes say how much room it has.
    std::memcpy(reply.data(), &cbReply, 4);
    EAOP2 op{};
    op.fpGEA2List = reinterpret_cast<PGEA2LIST>(gea.data());
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(reply.data());
    if (APIRET rc = DosQueryPathInfo(path, FIL_QUERYEASFROMLIST, &op, sizeof op); rc != NO_ERROR)
        return "<" + std::to_string(rc) + ">";
    // In the reply, byte 9 is the name length (after 4 for the total, 4 for the offset and 1 for
    // flags), and bytes 10 and 11 are the value length. The unsigned cast keeps lengths over 127
    // from turning negative.
    auto cbName = static_cast<unsigned char>(reply[9]);
    USHORT cbValue = 0;
    std::memcpy(&cbValue, reply.data() + 10, 2);
    // An absent EA arrives as an entry with no value. The 4 taken off below skips type and length:
    // for .TYPE the text starts at 4 + 8 + 5 + 1 + 4 = 22.
    if (cbValue < 4) return "";
    return reply.substr(4 + 8 + cbName + 1 + 4, cbValue - 4);
}

ULONG Attributes(const char* path) {
    FILESTATUS3 fs{};
    // Errors are marked in the high half, where no attribute bit lies: a missing file gives
    // 0xFFFF0002, which cannot equal an expected attribute value.
    if (APIRET rc = DosQueryPathInfo(path, FIL_STANDARD, &fs, sizeof fs); rc != NO_ERROR) return 0xFFFF0000 | rc;
    return fs.attrFile;
}

// Reads the whole record first and changes one field, so the dates written back are the file's
// own.
APIRET SetAttributes(const char* path, ULONG attr) {
    FILESTATUS3 fs{};
    if (APIRET rc = DosQueryPathInfo(path, FIL_STANDARD, &fs, sizeof fs); rc != NO_ERROR) return rc;
    fs.attrFile = attr;
    return DosSetPathInfo(path, FIL_STANDARD, &fs, sizeof fs, 0);
}

// Two drives are needed for copies between them and for the move that must fail with
// ERROR_NOT_SAME_DEVICE. Alt.txt is written on the host side, so it begins without stored EAs or
// attributes.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "Korvid/Benutzer/Anna"));
        fs::create_directories(m.Host('D', "Ziel"));
        kvtest::WriteHostFile(m.Host('C', "Korvid/Alt.txt"), "alter Inhalt");
    }
    // A fault that was armed but not met would otherwise strike in the next test.
    void TearDown() override { kv::fault::Clear(); }
    std::string Host(std::string_view rel) const { return m.Host('C', rel); }
    kvtest::TempMachine m{{'C', 'D'}};
};

}  // namespace

TEST_F(FileTest, OpenActionsAndResults) {
    // The rows depend on their order: Neu.txt is missing in the second, created in the fourth and
    // so truncated in the fifth. The name EA DATA. SF is refused, in lower case and with -wal
    // appended too, even when the flags would create the file. The last two rows use 0x03, which
    // is neither a valid action for an existing file nor an access mode.
    struct Case {
        const char* path;
        ULONG flags;
        ULONG mode;
        APIRET rc;
        ULONG action;
    } cases[] = {
        {"C:\\Korvid\\alt.TXT", kOpenExisting, kReadOnly, NO_ERROR, FILE_EXISTED},
        {"C:\\Korvid\\Neu.txt", kOpenExisting, kReadOnly, ERROR_OPEN_FAILED, 0},
        {"C:\\Korvid\\Alt.txt", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, kReadWrite, ERROR_OPEN_FAILED, 0},
        {"C:\\Korvid\\Neu.txt", OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, kReadWrite, NO_ERROR, FILE_CREATED},
        {"C:\\Korvid\\Neu.txt", kCreateOrReplace, kReadWrite, NO_ERROR, FILE_TRUNCATED},
        {"C:\\Korvid", kOpenExisting, kReadOnly, ERROR_ACCESS_DENIED, 0},
        {"C:\\Fehlt\\x.txt", kCreateOrReplace, kReadWrite, ERROR_PATH_NOT_FOUND, 0},
        {"C:\\Korvid\\a*.txt", kCreateOrReplace, kReadWrite, ERROR_INVALID_NAME, 0},
        {"C:\\EA DATA. SF", kOpenExisting, kReadOnly, ERROR_ACCESS_DENIED, 0},
        {"C:\\ea data. sf-wal", kCreateOrReplace, kReadWrite, ERROR_ACCESS_DENIED, 0},
        {"C:\\Korvid\\Alt.txt", 0x03, kReadOnly, ERROR_INVALID_PARAMETER, 0},
        {"C:\\Korvid\\Alt.txt", kOpenExisting, 0x03 | OPEN_SHARE_DENYNONE, ERROR_INVALID_ACCESS, 0},
    };
    for (const auto& c : cases) {
        HFILE hf = 0;
        ULONG action = 0xCC;
        APIRET rc = DosOpen(c.path, &hf, &action, 0, FILE_NORMAL, c.flags, c.mode, nullptr);
        EXPECT_EQ(rc, c.rc) << c.path << " flags " << c.flags;
        if (rc == NO_ERROR) {
            EXPECT_EQ(action, c.action) << c.path;
            EXPECT_EQ(DosClose(hf), NO_ERROR);
        }
    }
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Neu.txt")), "");
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
    HFILE hf = 0;
    ULONG action = 0, cb = 0, pos = 0;
    ASSERT_EQ(DosOpen("C:\\Korvid\\Daten.bin", &hf, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadWrite, nullptr),
              NO_ERROR);
    ASSERT_EQ(DosWrite(hf, "Hallo Welt", 10, &cb), NO_ERROR);
    EXPECT_EQ(cb, 10u);
    // The file has 10 bytes, so 4 back from the end is position 6, the W of "Welt".
    ASSERT_EQ(DosSetFilePtr(hf, -4, FILE_END, &pos), NO_ERROR);
    EXPECT_EQ(pos, 6u);
    char buf[16];
    std::memset(buf, 0xCC, sizeof buf);
    ASSERT_EQ(DosRead(hf, buf, sizeof buf, &cb), NO_ERROR);
    EXPECT_EQ(std::string(buf, cb), "Welt");
    // Only 4 of the 16 bytes asked for exist; the filler shows that the call left the rest of the
    // buffer alone.
    EXPECT_EQ(buf[4], '\xCC');
    ASSERT_EQ(DosRead(hf, buf, sizeof buf, &cb), NO_ERROR);
    EXPECT_EQ(cb, 0u) << "end of file";
    EXPECT_EQ(DosSetFilePtr(hf, -1, FILE_BEGIN, &pos), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(DosSetFilePtr(hf, 0, 3, &pos), ERROR_INVALID_FUNCTION);
    ASSERT_EQ(DosSetFilePtr(hf, 2, FILE_BEGIN, &pos), NO_ERROR);
    ASSERT_EQ(DosSetFilePtr(hf, 3, FILE_CURRENT, &pos), NO_ERROR);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(DosSetFileSize(hf, 5), NO_ERROR);
    ASSERT_EQ(DosResetBuffer(hf), NO_ERROR);
    // From here on fs is this record and hides the std::filesystem alias for the rest of the test.
    FILESTATUS3 fs{};
    ASSERT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(fs.cbFile, 5u);
    EXPECT_EQ(fs.attrFile, ULONG{FILE_ARCHIVED});
    EXPECT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs - 1), ERROR_BUFFER_OVERFLOW);
    ASSERT_EQ(DosClose(hf), NO_ERROR);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Daten.bin")), "Hallo");

    EXPECT_EQ(DosClose(hf), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRead(hf, buf, 1, &cb), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWrite(12345, "x", 1, &cb), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, InjectedFaultsHitTheNamedFileOnly) {
    HFILE a = 0, b = 0;
    ULONG action = 0, cb = 0;
    ASSERT_EQ(DosOpen("C:\\Korvid\\A.txt", &a, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadWrite, nullptr), NO_ERROR);
    ASSERT_EQ(DosOpen("C:\\Korvid\\CONFIG.$$$", &b, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadWrite, nullptr),
              NO_ERROR);
    // Armed for one hit on CONFIG.$$$. The write to A.txt comes first to show that a write to
    // another file neither fails nor uses the fault up.
    kv::fault::Arm("DosWrite", ERROR_WRITE_FAULT, 1, 1, "CONFIG.$$$");
    EXPECT_EQ(DosWrite(a, "x", 1, &cb), NO_ERROR);
    EXPECT_EQ(DosWrite(b, "x", 1, &cb), ERROR_WRITE_FAULT);
    EXPECT_EQ(DosWrite(b, "x", 1, &cb), NO_ERROR) << "once only";
    DosClose(a);
    DosClose(b);
}

TEST_F(FileTest, AccessModeIsHonoured) {
    HFILE hf = 0;
    ULONG action = 0, cb = 0;
    ASSERT_EQ(DosOpen("C:\\Korvid\\Alt.txt", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kReadOnly, nullptr), NO_ERROR);
    EXPECT_EQ(DosWrite(hf, "x", 1, &cb), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosSetFileSize(hf, 0), ERROR_ACCESS_DENIED);
    DosClose(hf);
    ASSERT_EQ(DosOpen("C:\\Korvid\\Alt.txt", &hf, &action, 0, FILE_NORMAL, kOpenExisting,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_WRITE_THROUGH, nullptr),
              NO_ERROR);
    char c;
    EXPECT_EQ(DosRead(hf, &c, 1, &cb), ERROR_ACCESS_DENIED);
    // One byte at position 0 replaces the a of "alter" and the other 11 stay, because opening an
    // existing file for writing does not truncate it.
    EXPECT_EQ(DosWrite(hf, "n", 1, &cb), NO_ERROR);
    DosClose(hf);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Alt.txt")), "nlter Inhalt");
}

TEST_F(FileTest, NewFilesGetTheirAttributesAndArchived) {
    HFILE hf = 0;
    ULONG action = 0;
    // The 100 is the initial size, so the file is that long before anything is written.
    // FILE_ARCHIVED is added to the attributes asked for.
    ASSERT_EQ(DosOpen("C:\\Korvid\\Versteckt", &hf, &action, 100, FILE_HIDDEN | FILE_SYSTEM, kCreateOrReplace,
                      kReadWrite, nullptr),
              NO_ERROR);
    DosClose(hf);
    EXPECT_EQ(Attributes("C:\\Korvid\\Versteckt"), ULONG{FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED});
    EXPECT_EQ(fs::file_size(Host("Korvid/Versteckt")), 100u);
    EXPECT_EQ(Attributes("C:\\Korvid\\Alt.txt"), ULONG{FILE_NORMAL}) << "a host file has no stored attributes";
    EXPECT_EQ(Attributes("C:\\Korvid"), ULONG{FILE_DIRECTORY});
}

TEST_F(FileTest, CreateWithEas) {
    std::string list = AsciiFea(".TYPE", "Plain Text");
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("C:\\Korvid\\Mit.txt", &hf, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadWrite, &op), NO_ERROR);
    DosClose(hf);
    EXPECT_EQ(GetAscii("C:\\Korvid\\Mit.txt", ".TYPE"), "Plain Text");
    ASSERT_EQ(DosCreateDir("C:\\Korvid\\MitDir", &op), NO_ERROR);
    EXPECT_EQ(GetAscii("C:\\Korvid\\MitDir", ".TYPE"), "Plain Text");
}

TEST_F(FileTest, ReadOnlyFilesAreProtected) {
    ASSERT_EQ(SetAttributes("C:\\Korvid\\Alt.txt", FILE_READONLY), NO_ERROR);
    EXPECT_EQ(Attributes("C:\\Korvid\\Alt.txt"), ULONG{FILE_READONLY});
    EXPECT_EQ(DosDelete("C:\\Korvid\\Alt.txt"), ERROR_ACCESS_DENIED);
    HFILE hf = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("C:\\Korvid\\Alt.txt", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kReadWrite, nullptr),
              ERROR_ACCESS_DENIED);
    // Refused even with read-only access, because replacing would discard the content.
    EXPECT_EQ(DosOpen("C:\\Korvid\\Alt.txt", &hf, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadOnly, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(DosOpen("C:\\Korvid\\Alt.txt", &hf, &action, 0, FILE_NORMAL, kOpenExisting, kReadOnly, nullptr), NO_ERROR);
    DosClose(hf);
    EXPECT_TRUE(fs::exists(Host("Korvid/Alt.txt")));

    ASSERT_EQ(SetAttributes("C:\\Korvid\\Alt.txt", FILE_NORMAL), NO_ERROR);
    EXPECT_EQ(DosDelete("C:\\Korvid\\Alt.txt"), NO_ERROR);
    EXPECT_FALSE(fs::exists(Host("Korvid/Alt.txt")));
}

TEST_F(FileTest, DeleteErrors) {
    struct Case {
        const char* path;
        APIRET rc;
    } cases[] = {
        {"C:\\Korvid\\Fehlt.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\Fehlt\\x.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\Korvid", ERROR_ACCESS_DENIED},
        {"Q:\\x", ERROR_INVALID_DRIVE},
        {"C:\\EA DATA. SF", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) EXPECT_EQ(DosDelete(c.path), c.rc) << c.path;
    kv::fault::Arm("DosDelete", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosDelete("C:\\Korvid\\Alt.txt"), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(fs::exists(Host("Korvid/Alt.txt")));
}

TEST_F(FileTest, DeletedNameComesBackWithoutTheOldEasAndAttributes) {
    ASSERT_EQ(SetAscii("C:\\Korvid\\Alt.txt", "KORVID.PASSWORD", "geheim"), NO_ERROR);
    ASSERT_EQ(SetAttributes("C:\\Korvid\\Alt.txt", FILE_HIDDEN), NO_ERROR);
    ASSERT_EQ(DosDelete("C:\\Korvid\\Alt.txt"), NO_ERROR);
    // EAs and attributes are kept apart from the host file. Writing the new file directly on the
    // host leaves DosDelete as the step that must have removed them.
    kvtest::WriteHostFile(Host("Korvid/Alt.txt"), "neu");
    EXPECT_EQ(GetAscii("C:\\Korvid\\Alt.txt", "KORVID.PASSWORD"), "");
    EXPECT_EQ(Attributes("C:\\Korvid\\Alt.txt"), ULONG{FILE_NORMAL});
}

TEST_F(FileTest, MoveRenamesAndCarriesEas) {
    ASSERT_EQ(SetAscii("C:\\Korvid\\Alt.txt", "N", "datei"), NO_ERROR);
    ASSERT_EQ(DosMove("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Benutzer\\Neu.txt"), NO_ERROR);
    EXPECT_FALSE(fs::exists(Host("Korvid/Alt.txt")));
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Benutzer/Neu.txt")), "alter Inhalt");
    EXPECT_EQ(GetAscii("C:\\Korvid\\Benutzer\\Neu.txt", "N"), "datei");
    // "<2>" is GetAscii's form of ERROR_FILE_NOT_FOUND, as opposed to "" for a file that exists
    // without the EA.
    EXPECT_EQ(GetAscii("C:\\Korvid\\Alt.txt", "N"), "<2>");

    // A directory takes the EAs of everything below it along.
    ASSERT_EQ(SetAscii("C:\\Korvid\\Benutzer\\Anna", "KORVID.USERPROFILE", "anna.ini"), NO_ERROR);
    ASSERT_EQ(SetAscii("C:\\Korvid\\Benutzer", "D", "benutzer"), NO_ERROR);
    ASSERT_EQ(DosMove("C:\\Korvid\\Benutzer", "C:\\Leute"), NO_ERROR);
    EXPECT_EQ(GetAscii("C:\\Leute\\Anna", "KORVID.USERPROFILE"), "anna.ini");
    EXPECT_EQ(GetAscii("C:\\Leute\\Neu.txt", "N"), "datei");
    EXPECT_EQ(GetAscii("C:\\Leute", "D"), "benutzer");
    // The old path is made again on the host so that it can be queried; records left under the old
    // name would show up here.
    fs::create_directories(Host("Korvid/Benutzer/Anna"));
    EXPECT_EQ(GetAscii("C:\\Korvid\\Benutzer\\Anna", "KORVID.USERPROFILE"), "") << "nothing stays behind";
}

TEST_F(FileTest, MoveOnlyChangingTheCase) {
    ASSERT_EQ(SetAscii("C:\\Korvid\\Alt.txt", "N", "v"), NO_ERROR);
    // Names match without regard to case, so the target name finds the source itself. That must
    // not count as taken, as config.bak does in MoveErrors.
    ASSERT_EQ(DosMove("C:\\Korvid\\Alt.txt", "C:\\Korvid\\ALT.TXT"), NO_ERROR);
    EXPECT_TRUE(fs::exists(Host("Korvid/ALT.TXT")));
    EXPECT_FALSE(fs::exists(Host("Korvid/Alt.txt")));
    EXPECT_EQ(GetAscii("C:\\Korvid\\alt.txt", "N"), "v");
}

TEST_F(FileTest, MoveErrors) {
    kvtest::WriteHostFile(Host("Korvid/CONFIG.BAK"), "backup");
    // config.bak meets the existing CONFIG.BAK, and a move does not overwrite. The last row would
    // put a directory inside itself. Both files are read afterwards to show that the refused moves
    // changed nothing.
    struct Case {
        const char* from;
        const char* to;
        APIRET rc;
    } cases[] = {
        {"C:\\Korvid\\Alt.txt", "C:\\Korvid\\config.bak", ERROR_ACCESS_DENIED},  // the name is taken
        {"C:\\Korvid\\Alt.txt", "D:\\Ziel\\Alt.txt", ERROR_NOT_SAME_DEVICE},
        {"C:\\Korvid\\Fehlt.txt", "C:\\Korvid\\x.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\Korvid\\Alt.txt", "C:\\Fehlt\\x.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\Korvid", "C:\\Korvid\\Benutzer\\Korvid", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) EXPECT_EQ(DosMove(c.from, c.to), c.rc) << c.from << " -> " << c.to;
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/CONFIG.BAK")), "backup");
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Alt.txt")), "alter Inhalt");
}

TEST_F(FileTest, MoveWhoseStoreUpdateFailsIsUndone) {
    ASSERT_EQ(SetAscii("C:\\Korvid\\Alt.txt", "N", "v"), NO_ERROR);
    // The store update fails here, and the file must be back under its old name with its EA;
    // otherwise file and EAs would part.
    kv::fault::Arm("EaStoreCommit", ERROR_DISK_FULL);
    EXPECT_EQ(DosMove("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Neu.txt"), ERROR_DISK_FULL);
    EXPECT_TRUE(fs::exists(Host("Korvid/Alt.txt")));
    EXPECT_FALSE(fs::exists(Host("Korvid/Neu.txt")));
    EXPECT_EQ(GetAscii("C:\\Korvid\\Alt.txt", "N"), "v");

    kv::fault::Arm("DosMove", ERROR_SHARING_VIOLATION, 1, 1, "Alt.txt");
    EXPECT_EQ(DosMove("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Neu.txt"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(DosMove("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Neu.txt"), NO_ERROR);
}

TEST_F(FileTest, CopyCarriesContentEasAndAttributes) {
    ASSERT_EQ(SetAscii("C:\\Korvid\\Alt.txt", ".HISTORY", "log"), NO_ERROR);
    ASSERT_EQ(SetAttributes("C:\\Korvid\\Alt.txt", FILE_HIDDEN), NO_ERROR);
    ASSERT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "D:\\Ziel\\Kopie.txt", 0), NO_ERROR);
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('D', "Ziel/Kopie.txt")), "alter Inhalt");
    EXPECT_EQ(GetAscii("D:\\Ziel\\Kopie.txt", ".HISTORY"), "log");
    // The source is only hidden; the copy gains FILE_ARCHIVED, as a file created by DosOpen does.
    EXPECT_EQ(Attributes("D:\\Ziel\\Kopie.txt"), ULONG{FILE_HIDDEN | FILE_ARCHIVED});
    EXPECT_EQ(GetAscii("C:\\Korvid\\Alt.txt", ".HISTORY"), "log") << "the source keeps its EAs";

    kvtest::WriteHostFile(Host("Korvid/Ziel.txt"), "old");
    ASSERT_EQ(SetAscii("C:\\Korvid\\Ziel.txt", "OLD", "gone"), NO_ERROR);
    EXPECT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Ziel.txt", 0), ERROR_ACCESS_DENIED);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Ziel.txt")), "old");
    ASSERT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Ziel.txt", DCPY_EXISTING), NO_ERROR);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Ziel.txt")), "alter Inhalt");
    EXPECT_EQ(GetAscii("C:\\Korvid\\Ziel.txt", "OLD"), "") << "the copy's EAs are the source's";
    EXPECT_EQ(GetAscii("C:\\Korvid\\Ziel.txt", ".HISTORY"), "log");

    ASSERT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "C:\\Korvid\\Ziel.txt", DCPY_APPEND), NO_ERROR);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Ziel.txt")), "alter Inhaltalter Inhalt");

    EXPECT_EQ(DosCopy("C:\\Korvid\\Fehlt", "C:\\Korvid\\x", 0), ERROR_FILE_NOT_FOUND);
    // Both names mean one file, so emptying the target for replacement would destroy the source
    // before it was read.
    EXPECT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "C:\\Korvid\\alt.txt", DCPY_EXISTING), ERROR_ACCESS_DENIED);
    EXPECT_EQ(kvtest::ReadHostFile(Host("Korvid/Alt.txt")), "alter Inhalt");
}

// A program copied (as the installer copies its files) can be started.
TEST_F(FileTest, ACopiedProgramStaysAProgram) {
    // copy_file takes the execute permission along, and DosCopy then has to carry it to the other
    // drive.
    fs::copy_file(kvtest::BinDir() + "/echo_args", Host("Korvid/ECHO.EXE"));
    ASSERT_EQ(DosCopy("C:\\Korvid\\ECHO.EXE", "D:\\Ziel\\ECHO.EXE", 0), NO_ERROR);
    EXPECT_EQ(access(m.Host('D', "Ziel/ECHO.EXE").c_str(), X_OK), 0);
    ASSERT_EQ(DosCopy("C:\\Korvid\\Alt.txt", "D:\\Ziel\\Text.txt", 0), NO_ERROR);
    EXPECT_NE(access(m.Host('D', "Ziel/Text.txt").c_str(), X_OK), 0) << "a text stays a text";
}

TEST_F(FileTest, Directories) {
    ASSERT_EQ(DosCreateDir("C:\\Korvid\\Neu", nullptr), NO_ERROR);
    EXPECT_TRUE(fs::is_directory(Host("Korvid/Neu")));
    EXPECT_EQ(DosCreateDir("C:\\korvid\\NEU", nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosCreateDir("C:\\Fehlt\\Neu", nullptr), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(SetAscii("C:\\Korvid\\Neu", "N", "v"), NO_ERROR);
    kvtest::WriteHostFile(Host("Korvid/Neu/f"), "x");
    EXPECT_EQ(DosDeleteDir("C:\\Korvid\\Neu"), ERROR_ACCESS_DENIED) << "not empty";
    fs::remove(Host("Korvid/Neu/f"));
    ASSERT_EQ(DosSetCurrentDir("C:\\Korvid\\Neu"), NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\Korvid\\Neu"), ERROR_CURRENT_DIRECTORY);
    // Korvid is neither empty nor the current directory itself; the expected code shows that lying
    // above the current directory is enough, and that this is reported before the content is.
    EXPECT_EQ(DosDeleteDir("C:\\Korvid"), ERROR_CURRENT_DIRECTORY);
    ASSERT_EQ(DosSetCurrentDir("C:\\"), NO_ERROR);
    EXPECT_EQ(DosDeleteDir("C:\\Korvid\\Alt.txt"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDeleteDir("C:\\Korvid\\Fehlt"), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosDeleteDir("C:\\"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(DosDeleteDir("c:\\korvid\\neu"), NO_ERROR);
    EXPECT_FALSE(fs::exists(Host("Korvid/Neu")));
    ASSERT_EQ(DosCreateDir("C:\\Korvid\\Neu", nullptr), NO_ERROR);
    EXPECT_EQ(GetAscii("C:\\Korvid\\Neu", "N"), "") << "a new directory starts without EAs";
}

TEST_F(FileTest, StandardInformation) {
    // 2005-12-21 14:05:33 local time
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 105 and 11 mean December 2005. The -1 further
    // down lets mktime work out daylight saving time.
    tm.tm_year = 105;
    tm.tm_mon = 11;
    tm.tm_mday = 21;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 33;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // The file clock may count from another epoch than the system clock, so the wanted moment is
    // expressed as a distance from now and added to the file clock's now.
    auto ft = fs::file_time_type::clock::now() +
              std::chrono::seconds(t - std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    fs::last_write_time(Host("Korvid/Alt.txt"), ft);

    FILESTATUS3 st;
    std::memset(&st, 0xCC, sizeof st);
    ASSERT_EQ(DosQueryPathInfo("c:\\KORVID\\alt.txt", FIL_STANDARD, &st, sizeof st), NO_ERROR);
    // Years count from 1980, so 2005 is 25, and seconds are stored in steps of two, so 33 becomes
    // 16.
    EXPECT_EQ(st.fdateLastWrite.year, 25);
    EXPECT_EQ(st.fdateLastWrite.month, 12);
    EXPECT_EQ(st.fdateLastWrite.day, 21);
    EXPECT_EQ(st.ftimeLastWrite.hours, 14);
    EXPECT_EQ(st.ftimeLastWrite.minutes, 5);
    EXPECT_EQ(st.ftimeLastWrite.twosecs, 16);
    EXPECT_EQ(st.cbFile, 12u);
    EXPECT_EQ(st.attrFile, ULONG{FILE_NORMAL});

    // Setting dates: a zero date leaves that one alone.
    FILESTATUS3 set = st;
    set.fdateLastWrite.year = 30;
    set.fdateLastAccess = FDATE{};
    set.ftimeLastAccess = FTIME{};
    set.attrFile = FILE_ARCHIVED | FILE_SYSTEM;
    ASSERT_EQ(DosSetPathInfo("C:\\Korvid\\Alt.txt", FIL_STANDARD, &set, sizeof set, 0), NO_ERROR);
    FILESTATUS3 after{};
    ASSERT_EQ(DosQueryPathInfo("C:\\Korvid\\Alt.txt", FIL_STANDARD, &after, sizeof after), NO_ERROR);
    EXPECT_EQ(after.fdateLastWrite.year, 30);
    EXPECT_EQ(after.ftimeLastWrite.minutes, 5);
    EXPECT_EQ(after.attrFile, ULONG{FILE_ARCHIVED | FILE_SYSTEM});
    EXPECT_EQ(DosSetPathInfo("C:\\Korvid\\Alt.txt", FIL_STANDARD, &set, sizeof set - 1, 0), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosSetPathInfo("C:\\Korvid\\Fehlt", FIL_STANDARD, &set, sizeof set, 0), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, FullName) {
    ASSERT_EQ(DosSetCurrentDir("C:\\Korvid"), NO_ERROR);
    char buf[CCHMAXPATH];
    std::memset(buf, 0xCC, sizeof buf);
    // The name is resolved against C:\Korvid, the .. is folded away, and the parts that exist take
    // their spelling on disk.
    ASSERT_EQ(DosQueryPathInfo("benutzer\\..\\ALT.TXT", FIL_QUERYFULLNAME, buf, sizeof buf), NO_ERROR);
    EXPECT_STREQ(buf, "C:\\Korvid\\Alt.txt");
    // Wildcards are accepted here, unlike in DosOpen, because only the name is worked out.
    EXPECT_EQ(DosQueryPathInfo("benutzer\\*.ini", FIL_QUERYFULLNAME, buf, sizeof buf), NO_ERROR);
    EXPECT_STREQ(buf, "C:\\Korvid\\Benutzer\\*.ini");
    // C:\Korvid\Alt.txt has 17 characters, so 18 with its zero is the least that works.
    EXPECT_EQ(DosQueryPathInfo("Alt.txt", FIL_QUERYFULLNAME, buf, 17), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryPathInfo("Alt.txt", FIL_QUERYFULLNAME, buf, 18), NO_ERROR);
}

TEST_F(FileTest, CodePage850Names) {
    HFILE hf = 0;
    ULONG action = 0;
    // The API takes code page 850 bytes, hence the suffix; the host names below go without it, so
    // the call has to convert between the two.
    ASSERT_EQ(DosOpen("C:\\Korvid\\Größe.txt"_cp850, &hf, &action, 0, FILE_NORMAL, kCreateOrReplace, kReadWrite, nullptr),
              NO_ERROR);
    DosClose(hf);
    EXPECT_TRUE(fs::exists(Host("Korvid/Größe.txt")));
    // Ö has to match ö although both lie outside ASCII; ß has no capital in this code page and is
    // written the same in both names.
    EXPECT_EQ(DosDelete("C:\\KORVID\\GRÖßE.TXT"_cp850), NO_ERROR);
    EXPECT_FALSE(fs::exists(Host("Korvid/Größe.txt")));
}
