/*
 * Exercises OS/2 extended attributes (EAs) through DosSetPathInfo and DosQueryPathInfo against a
 * temporary machine with drives C and D. The helpers build the packed request lists byte by byte,
 * pass them in an EAOP2 and decode the packed replies, so the tests check the binary layout as
 * well as the values. The fixture creates a directory and a file before a test and clears injected
 * faults after it. The later tests turn to the store behind the calls: a reload, a damaged store
 * file, a failed commit, and writers in several processes and threads.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kv/fault.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "os2.h"

// Handed to posix_spawn so that the child writer runs with this process's environment.
extern char** environ;

namespace {

using Bytes = std::vector<BYTE>;

// Writes the low byte first on any host: 0x0102 becomes 02 01 00 00. Get32 and the length patches
// copy in host order, so both sides agree only on a little-endian host.
void Put32(Bytes& b, ULONG v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Keeps the low 16 bits only: a length of 65537 would be stored as 1, so values handed to FeaList
// must stay below 65536 bytes.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<BYTE>(v & 0xFF));
    b.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
}
// Copies the bytes out because a plain byte pointer does not promise the alignment a ULONG access
// needs.
ULONG Get32(const BYTE* p) {
    ULONG v;
    std::memcpy(&v, p, 4);
    return v;
}
USHORT Get16(const BYTE* p) {
    USHORT v;
    std::memcpy(&v, p, 2);
    return v;
}

// Value bytes of a single-valued EA: type, length, bytes.
std::string Value(USHORT type, std::string_view data) {
    // "anna" as EAT_ASCII gives 8 bytes: two of type, two holding 4, then the text. Empty text
    // still gives 4 bytes, which tells it from an absent EA, whose value has none.
    Bytes b;
    Put16(b, type);
    Put16(b, static_cast<unsigned>(data.size()));
    return std::string(b.begin(), b.end()) + std::string(data);
}

// FeaList copies the value as it stands, so a typed value has to go through Value first. The name
// length is stored in one byte, which limits names to 255 characters.
struct Ea {
    std::string name;
    std::string value;  // raw value bytes (empty: delete)
    BYTE flags = 0;
};

// A FEA2LIST built byte by byte; each entry padded to 4 bytes.
Bytes FeaList(const std::vector<Ea>& eas) {
    Bytes b;
    Put32(b, 0);
    for (std::size_t i = 0; i < eas.size(); ++i) {
        const Ea& e = eas[i];
        // Eight header bytes hold the next-entry offset (4), flags (1), name length (1) and value
        // length (2); the name, its NUL and the value follow. "OK" with the text "v" takes 8 + 2 +
        // 1 + 5 = 16 bytes and needs no padding.
        std::size_t size = 8 + e.name.size() + 1 + e.value.size();
        std::size_t padded = (size + 3) & ~std::size_t{3};
        // The offset counts from the start of this entry, and 0 marks the last one. The last entry
        // is padded all the same.
        Put32(b, i + 1 < eas.size() ? static_cast<ULONG>(padded) : 0);
        b.push_back(e.flags);
        b.push_back(static_cast<BYTE>(e.name.size()));
        Put16(b, static_cast<unsigned>(e.value.size()));
        b.insert(b.end(), e.name.begin(), e.name.end());
        b.push_back(0);
        b.insert(b.end(), e.value.begin(), e.value.end());
        b.resize(b.size() + (padded - size), 0);
    }
    // The total is known only now, so the four bytes reserved at the start are patched. It counts
    // itself: a list without entries has length 4.
    ULONG cb = static_cast<ULONG>(b.size());
    std::memcpy(b.data(), &cb, 4);
    return b;
}

Bytes GeaList(const std::vector<std::string>& names) {
    Bytes b;
    Put32(b, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name request has only the offset and the name length before the name: "A" takes 5 + 1
        // + 1 = 7 bytes, padded to 8.
        std::size_t size = 5 + names[i].size() + 1;
        std::size_t padded = (size + 3) & ~std::size_t{3};
        Put32(b, i + 1 < names.size() ? static_cast<ULONG>(padded) : 0);
        b.push_back(static_cast<BYTE>(names[i].size()));
        b.insert(b.end(), names[i].begin(), names[i].end());
        b.push_back(0);
        b.resize(b.size() + (padded - size), 0);
    }
    ULONG cb = static_cast<ULONG>(b.size());
    std::memcpy(b.data(), &cb, 4);
    return b;
}

APIRET SetEas(const char* path, const std::vector<Ea>& eas, ULONG* oError = nullptr) {
    Bytes list = FeaList(eas);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    // A recognizable pattern, so that a caller can tell an offset reported by the call from a
    // field left untouched.
    op.oError = 0xCCCCCCCC;
    // Despite its query name, this level makes DosSetPathInfo write the EAs listed in the EAOP2.
    // The list is a local that op only points to, so it has to live until the call returns.
    APIRET rc = DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, DSPI_WRTTHRU);
    if (oError) *oError = op.oError;
    return rc;
}

// Queries names into a reply buffer of cbReply bytes (filled with 0xCC first).
APIRET QueryEas(const char* path, const std::vector<std::string>& names, ULONG cbReply, Bytes& reply) {
    Bytes gea = GeaList(names);
    // The call is told of cbReply bytes only; the 16 behind them keep the filler, so a write past
    // the end shows up in a test instead of hitting foreign memory.
    reply.assign(cbReply + 16, 0xCC);
    std::memcpy(reply.data(), &cbReply, 4);
    EAOP2 op{};
    op.fpGEA2List = reinterpret_cast<PGEA2LIST>(gea.data());
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(reply.data());
    return DosQueryPathInfo(path, FIL_QUERYEASFROMLIST, &op, sizeof op);
}

// The value bytes of the one entry of a reply.
std::string OnlyValue(const Bytes& reply) {
    const BYTE* e = reply.data() + 4;
    BYTE cbName = e[5];
    USHORT cbValue = Get16(e + 6);
    return std::string(reinterpret_cast<const char*>(e + 8 + cbName + 1), cbValue);
}

std::string ReadEa(const char* path, const std::string& name) {
    Bytes reply;
    // 70000 bytes hold any single value, whose length has 16 bits. EXPECT is used because ASSERT
    // needs a void function. Should a failed query leave the filler in place, OnlyValue decodes
    // lengths 204 and 52428, which still end inside the buffer.
    EXPECT_EQ(QueryEas(path, {name}, 70000, reply), NO_ERROR) << name;
    return OnlyValue(reply);
}

ULONG EaSetSize(const char* path) {
    FILESTATUS4 fs{};
    EXPECT_EQ(DosQueryPathInfo(path, FIL_QUERYEASIZE, &fs, sizeof fs), NO_ERROR);
    return fs.cbList;
}

class EaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the parent Korvid as well, which the file written next needs.
        std::filesystem::create_directories(m.Host('C', "Korvid/Benutzer/Anna"));
        kvtest::WriteHostFile(m.Host('C', "Korvid/Datei.txt"), "x");
    }
    // Runs after a failed assertion too, so an armed fault does not reach the next test.
    void TearDown() override { kv::fault::Clear(); }
    kvtest::TempMachine m{{'C', 'D'}};
    const char* dir = "C:\\Korvid\\Benutzer\\Anna";
};

}  // namespace

TEST_F(EaTest, WrittenValueReadsBackByteForByte) {
    std::string flags = Value(EAT_BINARY, std::string("\x01\x00\x00\x80", 4));
    ASSERT_EQ(SetEas(dir, {{"KORVID.FLAGS", flags}}), NO_ERROR);

    Bytes reply;
    // Adding 3 and masking rounds up to a multiple of 4. Here 8 + 12 + 1 + 8 = 29 becomes 32, and
    // with the list length the reply takes 36 bytes.
    ULONG exact = 4 + ((8 + 12 + 1 + 8 + 3) & ~3u);
    ASSERT_EQ(QueryEas(dir, {"KORVID.FLAGS"}, exact, reply), NO_ERROR);
    EXPECT_EQ(Get32(reply.data()), exact);
    const BYTE* e = reply.data() + 4;
    EXPECT_EQ(Get32(e), 0u);                // last entry
    EXPECT_EQ(e[4], 0);                     // flags
    EXPECT_EQ(e[5], 12);                    // name length
    EXPECT_EQ(Get16(e + 6), 8);             // value length
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8), 13), std::string("KORVID.FLAGS\0", 13));
    EXPECT_EQ(OnlyValue(reply), flags);
    EXPECT_EQ(reply[exact], 0xCC) << "nothing written past the reply";
}

TEST_F(EaTest, ReplyBufferExactFitAndOneTooSmall) {
    ASSERT_EQ(SetEas(dir, {{".TYPE", Value(EAT_ASCII, "Korvid")}}), NO_ERROR);
    ULONG exact = 4 + ((8 + 5 + 1 + 10 + 3) & ~3u);
    Bytes reply;
    EXPECT_EQ(QueryEas(dir, {".TYPE"}, exact, reply), NO_ERROR);
    EXPECT_EQ(QueryEas(dir, {".TYPE"}, exact - 1, reply), ERROR_BUFFER_OVERFLOW);
    // Byte 4 is the first one behind the list length, where the first entry would start.
    EXPECT_EQ(reply[4], 0xCC) << "an overflowing reply writes no entry";
    // An absent name needs room for its empty entry too.
    ULONG absent = 4 + ((8 + 8 + 1 + 3) & ~3u);
    EXPECT_EQ(QueryEas(dir, {".HISTORY"}, absent, reply), NO_ERROR);
    EXPECT_EQ(QueryEas(dir, {".HISTORY"}, absent - 1, reply), ERROR_BUFFER_OVERFLOW);
}

TEST_F(EaTest, AbsentNameComesBackEmpty) {
    Bytes reply;
    ASSERT_EQ(QueryEas(dir, {"KORVID.PASSWORD"}, 256, reply), NO_ERROR);
    const BYTE* e = reply.data() + 4;
    EXPECT_EQ(e[5], 15);
    EXPECT_EQ(Get16(e + 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 8)), "KORVID.PASSWORD");
}

TEST_F(EaTest, SeveralNamesInOneQueryInTheOrderAsked) {
    ASSERT_EQ(SetEas(dir, {{"A", Value(EAT_ASCII, "1")}, {"BB", Value(EAT_ASCII, "22")}}), NO_ERROR);
    Bytes reply;
    ASSERT_EQ(QueryEas(dir, {"BB", "NONE", "A"}, 256, reply), NO_ERROR);
    const BYTE* e = reply.data() + 4;
    std::vector<std::pair<std::string, USHORT>> got;
    for (;;) {
        got.emplace_back(std::string(reinterpret_cast<const char*>(e + 8), e[5]), Get16(e + 6));
        ULONG next = Get32(e);
        if (!next) break;
        EXPECT_EQ(next % 4, 0u);
        e += next;
    }
    // The lengths include the four bytes of type and length: "22" gives 6 and "1" gives 5. The
    // absent name keeps its place with length 0.
    std::vector<std::pair<std::string, USHORT>> want = {{"BB", 6}, {"NONE", 0}, {"A", 5}};
    EXPECT_EQ(got, want);
}

TEST_F(EaTest, NamesWithoutCaseStoredUpperCased) {
    ASSERT_EQ(SetEas(dir, {{"korvid.user", Value(EAT_ASCII, "anna")}}), NO_ERROR);
    EXPECT_EQ(ReadEa(dir, "KORVID.USER"), Value(EAT_ASCII, "anna"));
    ASSERT_EQ(SetEas(dir, {{"Korvid.User", Value(EAT_ASCII, "berta")}}), NO_ERROR);
    Bytes reply;
    ASSERT_EQ(QueryEas(dir, {"korvid.USER"}, 256, reply), NO_ERROR);
    // Offset 12 is the list length (4) plus the entry header (8): the name of the first entry.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 12)), "KORVID.USER");
    EXPECT_EQ(OnlyValue(reply), Value(EAT_ASCII, "berta"));
}

TEST_F(EaTest, SetSizeCountsEveryEntryPadded) {
    EXPECT_GE(EaSetSize(dir), 4u + 264u) << "room for a one-name reply even with no EAs";
    std::string big(300, 'x');
    ASSERT_EQ(SetEas(dir, {{"BIG", Value(EAT_BINARY, big)}, {"S", Value(EAT_ASCII, "")}}), NO_ERROR);
    // BIG takes 316 bytes and S takes 16, so with the list length the set measures 336.
    ULONG want = 4 + ((8 + 3 + 1 + 304 + 3) & ~3u) + ((8 + 1 + 1 + 4 + 3) & ~3u);
    EXPECT_EQ(EaSetSize(dir), want);
    // A zero-length value deletes that EA.
    ASSERT_EQ(SetEas(dir, {{"s", ""}}), NO_ERROR);
    // The lower-case "s" has to hit the stored "S"; its 16 bytes go and 320 remain.
    EXPECT_EQ(EaSetSize(dir), want - 16);
    EXPECT_EQ(ReadEa(dir, "S"), "");
}

TEST_F(EaTest, EmptyTextStaysPresent) {
    ASSERT_EQ(SetEas(dir, {{"AVELIN.DEFUSER", Value(EAT_ASCII, "")}}), NO_ERROR);
    EXPECT_EQ(ReadEa(dir, "AVELIN.DEFUSER"), Value(EAT_ASCII, ""));
}

TEST_F(EaTest, SetLargerThan64KIsRefusedAndChangesNothing) {
    ASSERT_EQ(SetEas(dir, {{"KEEP", Value(EAT_ASCII, "old")}}), NO_ERROR);
    std::string half(40000, 'h');
    // Each value fits alone, but together they pass 80000 bytes. KEEP stands first, so a call that
    // stored entries one by one would already have replaced it.
    EXPECT_EQ(SetEas(dir, {{"KEEP", Value(EAT_ASCII, "new")}, {"H1", half}, {"H2", half}}), ERROR_EA_LIST_TOO_LONG);
    EXPECT_EQ(ReadEa(dir, "KEEP"), Value(EAT_ASCII, "old"));
    EXPECT_EQ(ReadEa(dir, "H1"), "");
    // Up to the limit is fine.
    ASSERT_EQ(SetEas(dir, {{"H1", std::string(60000, 'a')}}), NO_ERROR);
    EXPECT_EQ(ReadEa(dir, "H1").size(), 60000u);
}

TEST_F(EaTest, BadNamesAndBrokenListsAreRefused) {
    struct Case {
        std::string name;
        APIRET rc;
    } cases[] = {
        {"", ERROR_INVALID_EA_NAME},       {"A*B", ERROR_INVALID_EA_NAME}, {"A\\B", ERROR_INVALID_EA_NAME},
        {"A?", ERROR_INVALID_EA_NAME},     {"A\x01", ERROR_INVALID_EA_NAME}, {"A|B", ERROR_INVALID_EA_NAME},
        {".LONGNAME", NO_ERROR},
    };
    for (const auto& c : cases) EXPECT_EQ(SetEas(dir, {{c.name, Value(EAT_ASCII, "v")}}), c.rc) << c.name;

    Bytes list = FeaList({{"OK", Value(EAT_ASCII, "v")}, {"CUT", Value(EAT_ASCII, "long value")}});
    // The second entry starts at 4 + 16 = 20 and its value ends at 46, two bytes behind the
    // claimed length of 44.
    ULONG cut = static_cast<ULONG>(list.size() - 4);  // the second entry runs past the list
    std::memcpy(list.data(), &cut, 4);
    EAOP2 op{};
    op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
    EXPECT_EQ(DosSetPathInfo(dir, FIL_QUERYEASIZE, &op, sizeof op, 0), ERROR_EA_LIST_INCONSISTENT);
    EXPECT_EQ(op.oError, 4u + 16u);
    EXPECT_EQ(ReadEa(dir, "OK"), "") << "a broken list writes nothing";

    // A next-entry offset that points past the list (or wraps around).
    for (ULONG next : {0u, 0xFFFFFFF0u}) {
        list = FeaList({{"OK", Value(EAT_ASCII, "v")}, {"B", Value(EAT_ASCII, "w")}});
        // A real 0 would be a valid end mark, so 0 stands for the list's own size here: 36, which
        // from the entry at offset 4 leads to 40.
        ULONG bad = next ? next : static_cast<ULONG>(list.size());
        std::memcpy(list.data() + 4, &bad, 4);
        op.fpFEA2List = reinterpret_cast<PFEA2LIST>(list.data());
        EXPECT_EQ(DosSetPathInfo(dir, FIL_QUERYEASIZE, &op, sizeof op, 0), ERROR_EA_LIST_INCONSISTENT) << bad;
        Bytes gea = GeaList({"A", "B"});
        std::memcpy(gea.data() + 4, &bad, 4);
        Bytes reply(256, 0);
        ULONG cbReply = 256;
        std::memcpy(reply.data(), &cbReply, 4);
        EAOP2 q{};
        q.fpGEA2List = reinterpret_cast<PGEA2LIST>(gea.data());
        q.fpFEA2List = reinterpret_cast<PFEA2LIST>(reply.data());
        EXPECT_EQ(DosQueryPathInfo(dir, FIL_QUERYEASFROMLIST, &q, sizeof q), ERROR_EA_LIST_INCONSISTENT) << bad;
    }
}

TEST_F(EaTest, MissingPathsAndBadArguments) {
    Bytes reply;
    FILESTATUS4 fs{};
    EXPECT_EQ(DosQueryPathInfo("C:\\Korvid\\Fehlt", FIL_QUERYEASIZE, &fs, sizeof fs), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosQueryPathInfo("C:\\Fehlt\\x", FIL_QUERYEASIZE, &fs, sizeof fs), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(QueryEas("C:\\Korvid\\Fehlt", {"A"}, 100, reply), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetEas("C:\\Korvid\\Fehlt", {{"A", Value(EAT_ASCII, "v")}}), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosQueryPathInfo(dir, FIL_QUERYEASIZE, &fs, sizeof fs - 1), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryPathInfo(dir, 7, &fs, sizeof fs), ERROR_INVALID_LEVEL);
    // Zeroed, so both list pointers are null.
    EAOP2 op{};
    EXPECT_EQ(DosSetPathInfo(dir, FIL_QUERYEASIZE, &op, sizeof op, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryPathInfo(dir, FIL_QUERYEASFROMLIST, &op, sizeof op), ERROR_INVALID_PARAMETER);
}

TEST_F(EaTest, FilesAndDirectoriesAndDrivesAreSeparate) {
    ASSERT_EQ(SetEas("C:\\Korvid\\Datei.txt", {{"N", Value(EAT_ASCII, "file")}}), NO_ERROR);
    ASSERT_EQ(SetEas("c:\\korvid", {{"N", Value(EAT_ASCII, "dir")}}), NO_ERROR);
    std::filesystem::create_directories(m.Host('D', "Korvid"));
    ASSERT_EQ(SetEas("D:\\Korvid", {{"N", Value(EAT_ASCII, "other drive")}}), NO_ERROR);
    EXPECT_EQ(ReadEa("C:\\KORVID\\DATEI.TXT", "N"), Value(EAT_ASCII, "file"));
    EXPECT_EQ(ReadEa("C:\\Korvid", "N"), Value(EAT_ASCII, "dir"));
    EXPECT_EQ(ReadEa("D:\\Korvid", "N"), Value(EAT_ASCII, "other drive"));
    // The EA set on the parent C:\Korvid must not show up on a directory below it.
    EXPECT_EQ(ReadEa(dir, "N"), "");
}

TEST_F(EaTest, StoreOutlivesTheConnection) {
    ASSERT_EQ(SetEas(dir, {{"KORVID.FLAGS", Value(EAT_BINARY, "abcd")}}), NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(m.Host('C', "EA DATA. SF")));
    setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
    kv::machine::Reload();  // closes the store connections
    EXPECT_EQ(ReadEa(dir, "KORVID.FLAGS"), Value(EAT_BINARY, "abcd"));
}

TEST_F(EaTest, BrokenStoreIsAnErrorNeverASilentSuccess) {
    // Done before the first EA call of this test, so the call meets the damaged file when it opens
    // the store.
    kvtest::WriteHostFile(m.Host('C', "EA DATA. SF"), std::string(4096, 'G'));
    EXPECT_EQ(SetEas(dir, {{"A", Value(EAT_ASCII, "v")}}), ERROR_EA_FILE_CORRUPT);
    FILESTATUS4 fs{};
    EXPECT_EQ(DosQueryPathInfo(dir, FIL_QUERYEASIZE, &fs, sizeof fs), ERROR_EA_FILE_CORRUPT);
}

TEST_F(EaTest, FailedStoreCommitLeavesTheOldValue) {
    ASSERT_EQ(SetEas(dir, {{"A", Value(EAT_ASCII, "old")}}), NO_ERROR);
    kv::fault::Arm("EaStoreCommit", ERROR_DISK_FULL);
    EXPECT_EQ(SetEas(dir, {{"A", Value(EAT_ASCII, "new")}}), ERROR_DISK_FULL);
    EXPECT_EQ(ReadEa(dir, "A"), Value(EAT_ASCII, "old"));
}

TEST_F(EaTest, TwoProcessesWriteOneDriveAtOnce) {
    constexpr int kEach = 60;
    std::string helper = kvtest::BinDir() + "/ea_writer";
    std::string count = std::to_string(kEach);
    // posix_spawn takes mutable pointers, and these point into local strings that must live
    // through the call. The CHILD prefix keeps the child's names apart from the PARENT names
    // written below.
    char* argv[] = {helper.data(), const_cast<char*>(dir), const_cast<char*>("CHILD"), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, environ), 0) << helper;
    for (int i = 0; i < kEach; ++i)
        ASSERT_EQ(SetEas(dir, {{"PARENT." + std::to_string(i), Value(EAT_ASCII, "p" + std::to_string(i))}}), NO_ERROR);
    int status = 0;
    // The child must have ended before its EAs are read back, or late writes would look like lost
    // ones.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (int i = 0; i < kEach; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(ReadEa(dir, "PARENT." + n), Value(EAT_ASCII, "p" + n));
        EXPECT_EQ(ReadEa(dir, "CHILD." + n), Value(EAT_ASCII, "value CHILD." + n));
    }
}

TEST_F(EaTest, ThreadsOfOneProcessShareTheDrivesConnection) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    // One slot for each thread, so no lock is needed. A thread stops at its first error and leaves
    // it there for the main thread to check after the joins.
    std::vector<APIRET> firstError(kThreads, NO_ERROR);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach && firstError[t] == NO_ERROR; ++i) {
                std::string n = "T" + std::to_string(t) + "." + std::to_string(i);
                firstError[t] = SetEas(dir, {{n, Value(EAT_ASCII, n)}});
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(firstError[t], NO_ERROR) << t;
        for (int i = 0; i < kEach; ++i) {
            std::string n = "T" + std::to_string(t) + "." + std::to_string(i);
            EXPECT_EQ(ReadEa(dir, n), Value(EAT_ASCII, n));
        }
    }
}
