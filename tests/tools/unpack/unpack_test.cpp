// UNPACK.EXE and kvpack: archives packed from host files and taken apart
// one file at a time on a test machine (A: the installation disk, C: the
// target), in-process through unpack::Run and as programs. Archives that
// kvpack would never write (links, folders, names that climb out) are made
// here with the archive library directly.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Archive.h"
#include "Pack.h"
#include "Unpack.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

using namespace kv::literals;

// Extracts single files from ZIP archives on a temporary machine and checks the result code, the
// message and the exact set of files left behind. Archives come either from unpack::Pack, as
// kvpack makes them, or from Zip and SetMode, which build entries by hand; both end up as the file
// KORVID on drive A. Run then takes a name through ParseCall and unpack::Run, and FilesBelow
// compares the folder with what is expected. The UnpackProgram tests repeat the path with the real
// programs in place of the calls.
constexpr const char* kArchive = "A:\\KORVID";
// The fixture reaches the same two places from the host as m.Host('A', "KORVID") and m.Host('C',
// "KORVID"), so a change here has to be made there too.
constexpr const char* kFolder = "C:\\KORVID";
// Bytes of a program file: every byte value, zeros among them.
std::string BinaryBytes(std::size_t n) {
    std::string s(n, '\0');
    // The i / 251 term shifts the pattern, so that it does not repeat every 256 bytes: byte 0 is
    // 0, but byte 256 is 256 * 131 + 1, whose low byte is 1. Blocks swapped or written twice would
    // therefore show in a comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// An entry as the archive library writes it.
struct Entry {
    std::string name;  // UTF-8
    std::string data;
    // Being a regular file by default lets a plain {name, data} stand for an ordinary entry.
    unsigned type = AE_IFREG;
    // The target of a symbolic link, in UTF-8; empty for other entries, and then no link is set.
    std::string symlink;
};

// Builds the archive in memory and returns its bytes, so that a test can damage them before Put
// writes them to the drive.
std::string Zip(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:hdrcharset=UTF-8");
    // Without this the library pads the last block to its full size. The cases that cut the end
    // off would then remove padding and leave the archive itself whole.
    archive_write_set_bytes_in_last_block(a, 1);
    // The callback is passed as a C function pointer and cannot capture, so the output string
    // travels as the client pointer.
    archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
            // The return value tells the library how many bytes were taken; with fewer than n it
            // would offer the rest again.
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const Entry& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname_utf8(ae, e.name.c_str());
        archive_entry_set_filetype(ae, e.type);
        archive_entry_set_perm(ae, 0644);
        if (!e.symlink.empty()) archive_entry_set_symlink_utf8(ae, e.symlink.c_str());
        if (e.type == AE_IFREG) archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string.
        EXPECT_EQ(archive_write_header(a, ae), ARCHIVE_OK) << e.name;
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing writes the central directory and flushes the last block, so out is complete only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Sets the host mode that the central directory gives the entry `name`
// (the archive library writes no devices, and a folder only with a slash).
void SetMode(std::string& zip, const std::string& name, unsigned mode) {
    // Steps through the central directory headers by their signature. Counted from it, a header
    // holds the name's length at 28, the upper half of the external attributes, which is the Unix
    // mode, at 40, and the name at 46.
    for (std::size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 4)) {
        // Low byte first. The casts keep a byte of 0x80 or more from being sign-extended into the
        // higher bits.
        std::size_t nameLength =
            static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29]) << 8;
        if (zip.compare(at + 46, nameLength, name) != 0 || nameLength != name.size()) continue;
        // Low byte first again: 020644 is 0x21A4, so 0xA4 goes to offset 40 and 0x21 to 41.
        zip[at + 40] = static_cast<char>(mode & 0xFF);
        zip[at + 41] = static_cast<char>(mode >> 8);
        return;
    }
    ADD_FAILURE() << "no central directory entry " << name;
}

// Every file below a host folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
    // Folders are left out, so an empty folder does not appear in the result; files in subfolders
    // appear with their path, as in KORVID/KORVID.DLL.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory() && e.path().filename().string().rfind("EA DATA. SF", 0) != 0)  // the drive's EA store
            files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// Gives each test a machine of its own with an empty folder C:\KORVID as the target. The archive
// has the same name on A: but is a file there, which Put or Pack has to write before Run can find
// it.
class Unpack : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m.Host('C', "KORVID")); }
    // Runs even when an ASSERT ended the test early, so an armed fault cannot reach the next test.
    void TearDown() override { kv::fault::Clear(); }

    void Put(std::string_view zip) { kvtest::WriteHostFile(m.Host('A', "KORVID"), zip); }
    // Packs host files of these names and contents with kvpack's code.
    void Pack(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : files) {
            // The sources lie below src, outside the target folder, so FilesBelow on that folder
            // does not count them.
            paths.push_back(m.Root() + "/src/" + name);
            kvtest::WriteHostFile(paths.back(), bytes);
        }
        std::string why;
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(unpack::Pack(m.Host('A', "KORVID"), paths, why)) << why;
    }
    // Returns the code of unpack::Run and, if asked, its message, which is in code page 850. The
    // name goes through ParseCall first, so it has to be in code page 850 and plain, or the EXPECT
    // below fails.
    int Run(const std::string& name, std::string* message = nullptr, const std::string& folder = kFolder) {
        std::string text;
        unpack::Call call;
        EXPECT_TRUE(unpack::ParseCall({kArchive, folder, "/N:" + name}, call, text)) << text;
        int code = unpack::Run(call, text);
        if (message) *message = text;
        return code;
    }

    kvtest::TempMachine m{{'A', 'C'}};
};

TEST_F(Unpack, EachFileComesOutWholeAndAloneBesideTheFilesThereBefore) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"KORVID.DLL", BinaryBytes(300000)}, {"LIESMICH.TXT", "Zeile 1\r\nZeile 2\r\n"}, {"LEER.DAT", ""}};
    Pack(files);
    kvtest::WriteHostFile(m.Host('C', "KORVID/ALT.INI"), "alt");
    std::set<std::string> expected = {"ALT.INI"};
    // The expected set starts with ALT.INI alone and grows by one name a round. An extra entry
    // taken out, or a temporary file left behind, fails in the round that caused it.
    for (const auto& [name, bytes] : files) {
        ASSERT_EQ(Run(name), unpack::kDone) << name;
        expected.insert(name);
        EXPECT_EQ(FilesBelow(m.Host('C', "KORVID")), expected) << "after " << name;
        EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/" + name)), bytes) << name;
    }
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/ALT.INI")), "alt");
    // Again over the files it wrote: each replaced by the archive's.
    kvtest::WriteHostFile(m.Host('C', "KORVID/KORVID.DLL"), "older");
    ASSERT_EQ(Run("KORVID.DLL"), unpack::kDone);
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/KORVID.DLL")), files[0].second);
    // Still the same four names: replacing a file leaves no backup or temporary file.
    EXPECT_EQ(FilesBelow(m.Host('C', "KORVID")), expected);
}

TEST_F(Unpack, TheNameIsMatchedWithoutCaseInCodePage850) {
    // In code page 850 ü is 0x81 and Ü is 0x9A, so this name matches the entry only if case is
    // folded by that code page and not just for ASCII letters.
    static constexpr auto kOverview = "übersicht.txt"_cp850;
    Pack({{"KORVID.DLL", "dll"}, {"ÜBERSICHT.TXT", "Überblick"}});
    // A new file is named as the archive spells it.
    ASSERT_EQ(Run("korvid.dll"), unpack::kDone);
    ASSERT_EQ(Run(kOverview.c_str()), unpack::kDone);
    EXPECT_EQ(FilesBelow(m.Host('C', "KORVID")), (std::set<std::string>{"KORVID.DLL", "ÜBERSICHT.TXT"}));
    // Only names are converted between UTF-8 and code page 850; the contents come out byte for
    // byte.
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/ÜBERSICHT.TXT")), "Überblick");
    // A file that is there keeps its own spelling.
    fs::remove(m.Host('C', "KORVID/KORVID.DLL"));
    kvtest::WriteHostFile(m.Host('C', "KORVID/Korvid.Dll"), "old");
    ASSERT_EQ(Run("KORVID.DLL"), unpack::kDone);
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/Korvid.Dll")), "dll");
    // The host's file system can hold both spellings side by side, so reading Korvid.Dll alone
    // would not show a second file.
    EXPECT_FALSE(fs::exists(m.Host('C', "KORVID/KORVID.DLL")));
}

TEST(UnpackNames, EntriesMatchAPlainNameOnlyAsAWholePath) {
    // Both spellings are needed, so that folding is tested with the capital in the entry as well
    // as in the name asked for.
    static constexpr auto kUpper = "ÜBER.TXT"_cp850;
    static constexpr auto kLower = "über.txt"_cp850;
    struct Case {
        const char* entry;  // UTF-8, as the archive holds it
        std::string name;   // code page 850
        bool matches;
    } cases[] = {
        {"KORVID.DLL", "korvid.dll", true},
        {"ÜBER.TXT", kLower.c_str(), true},
        {"über.txt", kUpper.c_str(), true},
        {"SUB/X.DLL", "SUB\\X.DLL", true},  // "/" and "\" alike
        {"SUB\\X.DLL", "sub/x.dll", true},
        {"SUB/X.DLL", "X.DLL", false},      // the whole path, not its last name
        {"../X.DLL", "X.DLL", false},
        {"/X.DLL", "X.DLL", false},
        {"C:\\X.DLL", "X.DLL", false},
        {"X.DLL ", "X.DLL", false},
        {"X.DLL/", "X.DLL", true},          // a folder's entry, which is then refused
        {"X.DLL//", "X.DLL", false},
        {"\xC3", "\xC3", false},            // broken UTF-8 names nothing
        {"€.TXT", "?.TXT", false},          // a character code page 850 lacks
    };
    // One closing slash is ignored, so a folder's entry is found and the caller hears that it is
    // refused instead of that it is missing. The euro case guards against a conversion that puts ?
    // for unknown characters, as the entry would then equal ?.TXT.
    for (const Case& c : cases) EXPECT_EQ(unpack::EntryNames(c.entry, c.name), c.matches) << c.entry << " / " << c.name;
}

// The length limit is 255 bytes: 255 times A passes and 256 fails. Names that lead elsewhere (..,
// a separator, a drive), wildcards, the characters < > | and the quote, and control characters are
// refused, while bytes above 0x7F, such as those of an umlaut, pass.
TEST(UnpackNames, OnlyAPlainFileNameIsTakenAfterN) {
    static constexpr auto kUmlaut = "ÜBER.TXT"_cp850;
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"KORVID.DLL", true}, {kUmlaut.c_str(), true}, {"LANGER NAME.TXT", true}, {std::string(255, 'A'), true},
        {std::string(256, 'A'), false}, {"", false}, {".", false}, {"..", false}, {"..\\X", false},
        {"SUB\\X", false}, {"SUB/X", false}, {"C:X", false}, {"X*", false}, {"X?", false}, {"A<B", false},
        {"A>B", false}, {"A|B", false}, {"A\"B", false}, {"A\x01", false}, {"A\x7F", false},
    };
    for (const Case& c : cases) EXPECT_EQ(unpack::IsPlainName(c.name), c.plain) << c.name;
}

// The first path is the archive and the second the folder, while /N: may stand anywhere and in
// either case. A missing or third path, a second /N:, an empty value and a name that is not plain
// all make the call fail.
TEST(UnpackCall, TwoPathsAndOneNameInAnyOrderOfTheName) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"A:\\KORVID", "C:\\KORVID", "/N:KORVID.DLL"}, true},
        {{"/n:KORVID.DLL", "A:\\KORVID", "C:\\KORVID"}, true},
        {{"A:\\KORVID", "/N:KORVID.DLL", "C:\\KORVID"}, true},
        {{"A:\\KORVID", "C:\\KORVID"}, false},
        {{"A:\\KORVID", "/N:KORVID.DLL"}, false},
        {{"A:\\KORVID", "C:\\KORVID", "/N:A", "/N:B"}, false},
        {{"A:\\KORVID", "C:\\KORVID", "X", "/N:KORVID.DLL"}, false},
        {{"A:\\KORVID", "C:\\KORVID", "/N:"}, false},
        {{"A:\\KORVID", "C:\\KORVID", "/N:..\\AUTOEXEC.BAT"}, false},
        {{"A:\\KORVID", "C:\\KORVID", "/N:C:\\CONFIG.SYS"}, false},
        {{"A:\\KORVID", "", "/N:KORVID.DLL"}, false},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so the fields checked below cannot be left over from an earlier
        // call.
        unpack::Call call;
        std::string message;
        EXPECT_EQ(unpack::ParseCall(c.args, call, message), c.ok) << ::testing::PrintToString(c.args);
        if (c.ok) {
            EXPECT_EQ(call.archive, "A:\\KORVID");
            EXPECT_EQ(call.folder, "C:\\KORVID");
            EXPECT_EQ(call.name, "KORVID.DLL");
        } else {
            EXPECT_NE(message.find("Aufruf: UNPACK"), std::string::npos) << message;
        }
    }
}

// Whatever fails, the target is left as it was: no file written, none
// half written, nothing beside it, nothing anywhere outside the folder.
TEST_F(Unpack, AFailureLeavesTheFolderAndEverythingElseAsItWas) {
    std::string good = Zip({{"KORVID.DLL", BinaryBytes(100000)}});
    std::string flipped = good;
    // The name first occurs in the local header, before the data. Forty bytes from its start is 30
    // past its end, as the name has 10 characters.
    flipped[good.find("KORVID.DLL") + 40] ^= 0x01;  // in the deflated data
    std::string badCrc = good;
    // The data stays intact here, so only a comparison with the stored checksum can find the
    // fault.
    badCrc[good.find("PK\1\2") + 16] ^= 0x01;  // the CRC-32 in the central directory
    std::string device = Zip({{"KORVID.DLL", "x"}});
    SetMode(device, "KORVID.DLL", 020644);
    std::string folder = Zip({{"KORVID.DLL", "x"}});
    SetMode(folder, "KORVID.DLL", 040755);  // which the archive library reads as KORVID.DLL/
    // Serves both as an entry name and as the target of the symbolic link; after each case it must
    // not exist.
    const std::string outside = m.Root() + "/OUTSIDE.DLL";
    struct Case {
        const char* what;
        std::optional<std::string> archive;  // none: no archive at all
        int code;
        const char* says;
    } cases[] = {
        {"no archive", std::nullopt, unpack::kBadArchive, "kann nicht geöffnet werden"},
        {"not a ZIP archive", "KORVID.DLL\r\n", unpack::kBadArchive, "beschädigt oder kein ZIP-Archiv"},
        {"an empty file", "", unpack::kBadArchive, "beschädigt"},
        {"cut short", good.substr(0, good.size() / 2), unpack::kBadArchive, "beschädigt"},
        {"the end cut off", good.substr(0, good.size() - 10), unpack::kBadArchive, "beschädigt"},
        {"damaged data", flipped, unpack::kBadArchive, "beschädigt"},
        {"a CRC-32 that does not match", badCrc, unpack::kBadArchive, "beschädigt"},
        {"another file only", Zip({{"KORVIDF.DLL", "x"}}), unpack::kNotInArchive, "ist nicht im Archiv A:\\KORVID"},
        {"in a folder of the archive", Zip({{"SUB/KORVID.DLL", "x"}}), unpack::kNotInArchive, "nicht im Archiv"},
        {"one folder up", Zip({{"../KORVID.DLL", "x"}}), unpack::kNotInArchive, "nicht im Archiv"},
        {"a host path", Zip({{outside, "x"}}), unpack::kNotInArchive, "nicht im Archiv"},
        {"with a drive", Zip({{"C:\\KORVID.DLL", "x"}}), unpack::kNotInArchive, "nicht im Archiv"},
        {"a symbolic link", Zip({{"KORVID.DLL", "", AE_IFLNK, outside}}), unpack::kRefused, "keine gewöhnliche Datei"},
        {"a device", device, unpack::kRefused, "keine gewöhnliche Datei"},
        {"a folder", folder, unpack::kRefused, "keine gewöhnliche Datei"},
    };
    // With an old file in place, each failure also has to show that the target is replaced only
    // once the new contents are complete.
    kvtest::WriteHostFile(m.Host('C', "KORVID/KORVID.DLL"), "old");
    for (const Case& c : cases) {
        // Removes the archive of the case before, since a case without one has to find nothing
        // there. It does no harm in the first round, when no file exists yet.
        fs::remove(m.Host('A', "KORVID"));
        if (c.archive) Put(*c.archive);
        std::string message;
        EXPECT_EQ(Run("KORVID.DLL", &message), c.code) << c.what;
        // The message is in code page 850 and the expected fragments are UTF-8; unconverted, the
        // umlauts would not match.
        std::string said = kv::Cp850ToUtf8(message);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        // Looks at the whole drive and not just the folder, so a file written at its root would be
        // noticed.
        EXPECT_EQ(FilesBelow(m.Host('C', "")), (std::set<std::string>{"KORVID/KORVID.DLL"})) << c.what;
        EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/KORVID.DLL")), "old") << c.what;
        EXPECT_FALSE(fs::exists(outside)) << c.what;
        EXPECT_FALSE(fs::exists(m.Root() + "/KORVID.DLL")) << c.what;
    }
}

TEST_F(Unpack, ATargetThatCannotBeWrittenIsAFailureAndNothingIsLeftBeside) {
    Pack({{"KORVID.DLL", BinaryBytes(200000)}});
    std::string message;
    EXPECT_EQ(Run("KORVID.DLL", &message, "C:\\FEHLT"), unpack::kCannotWrite);
    EXPECT_EQ(kv::Cp850ToUtf8(message), "Das Verzeichnis C:\\FEHLT gibt es nicht.");
    kvtest::WriteHostFile(m.Host('C', "DATEI"), "");
    EXPECT_EQ(Run("KORVID.DLL", nullptr, "C:\\DATEI"), unpack::kCannotWrite);  // a file, no folder

    fs::create_directories(m.Host('C', "KORVID/KORVID.DLL"));  // the target's name is a folder's
    EXPECT_EQ(Run("KORVID.DLL"), unpack::kCannotWrite);
    // Works because the folder is still empty; fs::remove throws for a folder with contents. It
    // has to go before a file of that name can be written.
    fs::remove(m.Host('C', "KORVID/KORVID.DLL"));

    kvtest::WriteHostFile(m.Host('C', "KORVID/KORVID.DLL"), "old");
    // The armed error comes back in the message below: ERROR_DISK_FULL is 112.
    kv::fault::Arm("DosWrite", ERROR_DISK_FULL, 2);  // the disk full in the middle of the file
    EXPECT_EQ(Run("KORVID.DLL", &message), unpack::kCannotWrite);
    EXPECT_EQ(kv::Cp850ToUtf8(message), "Die Datei C:\\KORVID\\KORVID.DLL kann nicht geschrieben werden (Fehler 112).");
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/KORVID.DLL")), "old");
    EXPECT_EQ(FilesBelow(m.Host('C', "KORVID")), (std::set<std::string>{"KORVID.DLL"}));
}

TEST(UnpackPack, RefusesWhatUnpackCouldNotTakeApartAndLeavesTheArchiveAsItWas) {
    kvtest::TempMachine m;
    const std::string dir = m.Root() + "/src";
    const std::string archive = m.Root() + "/KORVID";
    kvtest::WriteHostFile(dir + "/A.TXT", "a");
    kvtest::WriteHostFile(dir + "/sub/a.txt", "a");
    kvtest::WriteHostFile(dir + "/EURO€.TXT", "e");
    kvtest::WriteHostFile(dir + "/C:X", "c");
    // An archive already there shows whether Pack touches its output before it has accepted every
    // source.
    kvtest::WriteHostFile(archive, "as it was");
    struct Case {
        // A.TXT and sub/a.txt collide because entries carry no folder and are matched without
        // case, so UNPACK could not tell them apart. C:X is a valid name on the host, but on the
        // machine it means a drive.
        std::vector<std::string> files;
        const char* says;
    } cases[] = {
        {{dir + "/A.TXT", dir + "/sub/a.txt"}, "a second file named a.txt"},
        {{dir + "/A.TXT", dir + "/sub"}, "not a regular file"},
        {{dir + "/FEHLT.TXT"}, "No such file"},
        {{dir + "/EURO€.TXT"}, "code page 850"},
        {{dir + "/C:X"}, "no file name of the machine"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(unpack::Pack(archive, c.files, why)) << c.says;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(kvtest::ReadHostFile(archive), "as it was") << c.says;
        // The five are A.TXT, sub/a.txt, EURO€.TXT, C:X and the archive itself.
        EXPECT_EQ(FilesBelow(m.Root()).size(), 5u) << c.says;  // no temporary file left beside it
    }
}

// As the installer runs it: the archive written by the kvpack program,
// UNPACK.EXE started with DosExecPgm and an argument string, the program it
// extracted started in turn.
class UnpackProgram : public Unpack {
protected:
    void SetUp() override {
        // Has to come first, as it creates the folder that the program is copied into.
        Unpack::SetUp();
        fs::copy_file(kvtest::BinDir() + "/unpack", m.Host('C', "KORVID/UNPACK.EXE"));
    }
    RESULTCODES Exec(const char* program, const std::string& args) {
        // DosExecPgm takes the program name, a zero byte, the arguments and two more zero bytes.
        // They are appended as characters because a zero inside a literal would end the string
        // there.
        std::string block = std::string(program) + '\0' + args + '\0' + '\0';
        // Starts from values that no test expects, so a result that was not filled in cannot pass
        // for a normal end with code 0.
        RESULTCODES res{99, 99};
        EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, block.c_str(), nullptr, &res, program), NO_ERROR) << program;
        return res;
    }
};

TEST_F(UnpackProgram, ExtractsAProgramThatThenRuns) {
    kvtest::WriteHostFile(m.Root() + "/src/LIESMICH.TXT", "Hallo");
    // UNPACK serves as the packed program because it can be started and, called without arguments,
    // ends with a known code.
    fs::copy_file(kvtest::BinDir() + "/unpack", m.Root() + "/src/PROG.EXE");
    kvtest::Result packed = kvtest::Run("kvpack", {m.Host('A', "KORVID"), m.Root() + "/src/LIESMICH.TXT",
                                                   m.Root() + "/src/PROG.EXE"});
    ASSERT_EQ(packed.status, 0) << packed.err;

    RESULTCODES res = Exec("C:\\KORVID\\UNPACK.EXE", "A:\\KORVID C:\\KORVID /N:PROG.EXE");
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(res.codeResult, 0u);
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/PROG.EXE")), kvtest::ReadHostFile(m.Root() + "/src/PROG.EXE"));
    EXPECT_FALSE(fs::exists(m.Host('C', "KORVID/LIESMICH.TXT")));
    // A program of the archive runs once it is out (here UNPACK again, called wrongly).
    res = Exec("C:\\KORVID\\PROG.EXE", "");
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(res.codeResult, static_cast<ULONG>(unpack::kWrongCall));
    // The text file is no program.
    ASSERT_EQ(Exec("C:\\KORVID\\UNPACK.EXE", "A:\\KORVID C:\\KORVID /N:liesmich.txt").codeResult, 0u);
    struct stat st {};
    ASSERT_EQ(stat(m.Host('C', "KORVID/LIESMICH.TXT").c_str(), &st), 0);
    // No execute bit for owner, group or others, although PROG.EXE from the same archive could be
    // started.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(UnpackProgram, AProgramFileInUseIsNotReplaced) {
    // UNPACK.EXE itself runs while it is asked to replace its own file.
    Pack({{"UNPACK.EXE", "a newer UNPACK.EXE"}});
    const std::string before = kvtest::ReadHostFile(m.Host('C', "KORVID/UNPACK.EXE"));
    RESULTCODES res = Exec("C:\\KORVID\\UNPACK.EXE", "A:\\KORVID C:\\KORVID /N:UNPACK.EXE");
    EXPECT_EQ(res.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(res.codeResult, static_cast<ULONG>(unpack::kCannotWrite));
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/UNPACK.EXE")), before);
    EXPECT_EQ(FilesBelow(m.Host('C', "KORVID")), (std::set<std::string>{"UNPACK.EXE"}));
    // Once it has ended, the file is free.
    unpack::Call call{kArchive, kFolder, "UNPACK.EXE"};
    std::string message;
    EXPECT_EQ(unpack::Run(call, message), unpack::kDone) << kv::Cp850ToUtf8(message);
}

TEST_F(UnpackProgram, SaysWhatWentWrongInGermanOnStandardError) {
    Pack({{"KORVID.DLL", "dll"}});
    // Begins with the signature of a ZIP entry, so the first four bytes alone do not give the
    // damage away.
    kvtest::WriteHostFile(m.Host('A', "KAPUTT"), "PK\3\4 kaputt");
    struct Case {
        std::vector<std::string> args;
        // Plain numbers and not the constants, so renumbering those fails here; whoever starts the
        // program sees these values.
        int status;
        const char* err;
    } cases[] = {
        {{"A:\\KORVID", "C:\\KORVID", "/N:KORVID.DLL"}, 0, ""},
        {{"A:\\KORVID", "C:\\KORVID"}, 1, "UNPACK: Aufruf: UNPACK <Archiv> <Verzeichnis> /N:<Datei>\n"},
        {{"A:\\KAPUTT", "C:\\KORVID", "/N:KORVID.DLL"}, 2,
         "UNPACK: Das Archiv A:\\KAPUTT ist beschädigt oder kein ZIP-Archiv.\n"},
        {{"A:\\KORVID", "C:\\KORVID", "/N:KORVIDF.DLL"}, 3,
         "UNPACK: Die Datei KORVIDF.DLL ist nicht im Archiv A:\\KORVID.\n"},
        {{"A:\\KORVID", "C:\\FEHLT", "/N:KORVID.DLL"}, 4, "UNPACK: Das Verzeichnis C:\\FEHLT gibt es nicht.\n"},
    };
    for (const Case& c : cases) {
        kvtest::Result r = kvtest::Run("unpack", c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Only the first case extracts the file; the failing calls after it have left it alone.
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "KORVID/KORVID.DLL")), "dll");
}

}  // namespace
