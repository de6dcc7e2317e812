// The EA library on a machine: what it stores (read back raw from the
// platform) and what it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EA.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kvtest/machine.h"
#include "raw_ea.h"

using namespace kv::literals;
namespace fs = std::filesystem;
using cutiltest::Word;

namespace {

constexpr const char* kDir = "C:\\KORVID\\Benutzer\\anna";
// SetUp creates the directory of kDir but not this one, so calls with kMissing meet a path whose
// parent exists and whose last part does not.
constexpr const char* kMissing = "C:\\KORVID\\Benutzer\\niemand";

// googletest builds a new fixture for each test, so each one starts on its own TempMachine with
// the user directory just made and no EAs carried over from the test before.
class EATest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m.Host('C', "KORVID/Benutzer/anna")); }
    // Runs even when an ASSERT has ended the test body early, so a fault still armed at that point
    // does not reach the next test.
    void TearDown() override { kv::fault::Clear(); }

    kvtest::TempMachine m;
};

TEST_F(EATest, WritesTheStoredLayouts) {
    BYTE abFlags[4] = {0x80, 0, 0, 0};
    STRUC_EAT_DATA strucFlags{EAT_BINARY, 4, abFlags};
    char szKorvid[] = "Korvid";
    char szZwei[] = "zwei";
    // A list carries no count of its own; the entry with the null pointer ends it. Lengths leave
    // out the terminating zero of the text: 6 for "Korvid".
    STRUC_EAT_DATA arType[] = {{EAT_ASCII, 6, szKorvid}, {0, 0, nullptr}};
    STRUC_EAT_DATA arLog[] = {{EAT_ASCII, 6, szKorvid}, {EAT_BINARY, 4, szZwei}, {0, 0, nullptr}};

    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.USERPROFILE", "USER.INI"));
    ASSERT_TRUE(EAWrite(kDir, "KORVID.FLAGS", &strucFlags));
    ASSERT_TRUE(EAWriteMV(kDir, ".TYPE", EAT_MVST, arType));
    ASSERT_TRUE(EAWriteMV(kDir, ".HISTORY", EAT_MVMT, arLog));

    // The expected bytes are put together by hand, so a mistake shared by the library's writer and
    // reader cannot hide. A single value is type, length, bytes. A list is list type, a zero word,
    // the number of entries, then type, length and bytes for each: ".TYPE" takes 6 + 4 + 6 = 16
    // bytes. The binary value is given an explicit size of 4 because a plain literal would end at
    // its first zero.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"KORVID.USERPROFILE", Word(EAT_ASCII) + Word(8) + "USER.INI"},
        {"KORVID.FLAGS", Word(EAT_BINARY) + Word(4) + std::string("\x80\0\0\0", 4)},
        {".TYPE", Word(EAT_MVST) + Word(0) + Word(1) + Word(EAT_ASCII) + Word(6) + "Korvid"},
        {".HISTORY", Word(EAT_MVMT) + Word(0) + Word(2) + Word(EAT_ASCII) + Word(6) + "Korvid" + Word(EAT_BINARY) +
                         Word(4) + "zwei"},
    };
    for (const Case& c : cases) EXPECT_EQ(cutiltest::RawEA(kDir, c.name), c.bytes) << c.name;
}

TEST_F(EATest, AnEmptyTextStaysAPresentEA) {
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.PROTSHELL", ""));
    // The type and length words are stored even without text, which keeps this EA apart from one
    // that does not exist.
    EXPECT_EQ(cutiltest::RawEA(kDir, "KORVID.PROTSHELL"), Word(EAT_ASCII) + Word(0));
    char sz[8] = "xxxxxxx";
    // The length goes in as the size of the buffer and comes back as the length of the stored
    // value, so it has to be set again before each read.
    USHORT usc = sizeof(sz);
    EXPECT_TRUE(EAReadASCII(kDir, "KORVID.PROTSHELL", sz, &usc));
    EXPECT_EQ(usc, 0);
    EXPECT_STREQ(sz, "");
}

TEST_F(EATest, AWriteReplacesTheOldValue) {
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.USERPROFILE", "ein langer alter Wert"));
    // The lower-case name must reach the same EA, and the shorter text must leave no tail of the
    // longer one behind.
    ASSERT_TRUE(EAWriteASCII(kDir, "korvid.userprofile", "neu"));
    EXPECT_EQ(cutiltest::RawEA(kDir, "KORVID.USERPROFILE"), Word(EAT_ASCII) + Word(3) + "neu");
}

TEST_F(EATest, AbsentEAReadsAsSuccessWithLengthZero) {
    ASSERT_TRUE(EAWriteASCII(kDir, "ANDERES", "x"));  // the path carries EAs, just not this one
    // Two ways to be absent: kDir carries another EA, while this test writes none to C:\KORVID.
    for (const char* pszPath : {kDir, "C:\\KORVID"}) {
        char sz[16];
        // The fill has no zero in it, so the comparison with "" below passes only if the read
        // itself writes the terminator.
        std::memset(sz, 0xCC, sizeof(sz));
        USHORT usc = sizeof(sz);
        EXPECT_TRUE(EAReadASCII(pszPath, ".LONGNAME", sz, &usc)) << pszPath;
        // An absent EA and a stored empty text look the same through EAReadASCII: success, length
        // 0, empty string.
        EXPECT_EQ(usc, 0);
        EXPECT_STREQ(sz, "");

        STRUC_EAT_DATA strucValue{0x4242, sizeof(sz), sz};
        EXPECT_TRUE(EARead(pszPath, "KORVID.FLAGS", &strucValue));
        EXPECT_EQ(strucValue.uscValue, 0);
        EXPECT_EQ(strucValue.usEAType, 0x4242) << "the type is left as it was";

        STRUC_EAT_DATA ar[] = {{7, 16, sz}, {7, 16, sz + 8}, {0, 9, nullptr}};
        EXPECT_TRUE(EAReadMV(pszPath, ".TYPE", EAT_MVST, ar));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ar[i].uscValue, 0);
            // EAReadMV resets the types to 0, whereas EARead above leaves the type of an absent EA
            // untouched.
            EXPECT_EQ(ar[i].usEAType, 0);
        }
    }
}

TEST_F(EATest, AMissingPathFailsEveryReadAndWrite) {
    char sz[16] = "vorher";
    USHORT usc = sizeof(sz);
    EXPECT_FALSE(EAReadASCII(kMissing, ".LONGNAME", sz, &usc));
    EXPECT_EQ(usc, 0);

    STRUC_EAT_DATA strucValue{EAT_BINARY, sizeof(sz), sz};
    EXPECT_FALSE(EARead(kMissing, "KORVID.FLAGS", &strucValue));
    EXPECT_EQ(strucValue.uscValue, 0);

    STRUC_EAT_DATA ar[] = {{0, 16, sz}, {0, 16, sz}, {0, 5, nullptr}};
    EXPECT_FALSE(EAReadMV(kMissing, ".TYPE", EAT_MVST, ar));
    // The count of 3 takes in the end entry, whose length started as 5: a failed EAReadMV clears
    // that one too.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ar[i].uscValue, 0) << i;

    STRUC_EAT_DATA arWrite[] = {{EAT_ASCII, 1, sz}, {0, 0, nullptr}};
    EXPECT_FALSE(EAWriteASCII(kMissing, "X", "y"));
    EXPECT_FALSE(EAWrite(kMissing, "X", &strucValue));
    EXPECT_FALSE(EAWriteMV(kMissing, "X", EAT_MVMT, arWrite));
    // A failed write must not create the path it was given.
    EXPECT_FALSE(fs::exists(m.Host('C', "KORVID/Benutzer/niemand")));
}

TEST_F(EATest, ReadAsciiCutsToTheBufferAndReportsTheStoredLength) {
    ASSERT_TRUE(EAWriteASCII(kDir, ".LONGNAME", "ABCDEFGHIJKLMNOPQRSTUVWXY"));
    char sz[10];
    USHORT usc = sizeof(sz);
    EXPECT_TRUE(EAReadASCII(kDir, ".LONGNAME", sz, &usc));
    // The reported length is that of the stored text, not of the copy. Of 25 letters, 9 and a zero
    // fit into 10 bytes, so a caller can tell a cut text by a length that is not below its buffer
    // size.
    EXPECT_EQ(usc, 25);
    EXPECT_STREQ(sz, "ABCDEFGHI");

    char szSentinel[4];
    std::memset(szSentinel, 0xCC, sizeof(szSentinel));
    // With size 0 the call is a pure length query: there is no room even for the terminator, so
    // not one byte of the buffer may change.
    usc = 0;
    EXPECT_TRUE(EAReadASCII(kDir, ".LONGNAME", szSentinel, &usc));
    EXPECT_EQ(usc, 25);
    for (char ch : szSentinel) EXPECT_EQ(static_cast<unsigned char>(ch), 0xCC);
    // Needed again because the call before left 25 here, which would now promise a buffer of 25
    // bytes behind a null pointer.
    usc = 0;
    EXPECT_TRUE(EAReadASCII(kDir, ".LONGNAME", nullptr, &usc)) << "size 0 needs no buffer";
    EXPECT_EQ(usc, 25);
}

TEST_F(EATest, ReadAsciiOfAnotherTypeFails) {
    BYTE abFlags[4] = {1, 2, 3, 4};
    STRUC_EAT_DATA strucFlags{EAT_BINARY, 4, abFlags};
    ASSERT_TRUE(EAWrite(kDir, "KORVID.FLAGS", &strucFlags));
    char sz[16] = "vorher";
    USHORT usc = sizeof(sz);
    EXPECT_FALSE(EAReadASCII(kDir, "KORVID.FLAGS", sz, &usc));
    EXPECT_EQ(usc, 0);
    // The buffer held "vorher", so this shows that a type mismatch empties it rather than leaving
    // old text for the caller.
    EXPECT_STREQ(sz, "");
}

TEST_F(EATest, ReadGivesTypeAndBytes) {
    BYTE abFlags[4] = {0x80, 0, 0, 0};
    STRUC_EAT_DATA strucFlags{EAT_BINARY, 4, abFlags};
    ASSERT_TRUE(EAWrite(kDir, "KORVID.FLAGS", &strucFlags));
    ULONG ulFlags = 0;
    STRUC_EAT_DATA strucValue{0, sizeof(ulFlags), &ulFlags};
    EXPECT_TRUE(EARead(kDir, "KORVID.FLAGS", &strucValue));
    EXPECT_EQ(strucValue.usEAType, EAT_BINARY);
    EXPECT_EQ(strucValue.uscValue, 4);
    // The bytes 80 00 00 00 read as a little-endian ULONG give 0x80.
    EXPECT_EQ(ulFlags, 0x80u);
}

TEST_F(EATest, CodePage850TextsRoundTrip) {
    // The text is 27 characters long and code page 850 has one byte for each, umlauts and ß
    // included, so the stored length is 27, not the 30 bytes of its UTF-8 form.
    constexpr auto kText = "Falsches Paßwort für Müller"_cp850;
    ASSERT_TRUE(EAWriteASCII(kDir, ".LONGNAME", kText));
    char sz[64];
    USHORT usc = sizeof(sz);
    ASSERT_TRUE(EAReadASCII(kDir, ".LONGNAME", sz, &usc));
    EXPECT_EQ(std::string(sz), std::string(kText.view()));
    EXPECT_EQ(usc, kText.size());
}

TEST_F(EATest, ReadMVChecksTheTypeAndFillsWhatIsStored) {
    char szA[] = "Korvid";
    char szB[] = "zweiter";
    STRUC_EAT_DATA arWrite[] = {{EAT_ASCII, 6, szA}, {EAT_ASCII, 7, szB}, {0, 0, nullptr}};
    ASSERT_TRUE(EAWriteMV(kDir, ".TYPE", EAT_MVST, arWrite));

    char aszBuf[5][16];
    STRUC_EAT_DATA ar[6];
    // Each read overwrites the lengths, so the buffer sizes must be restored before the next one.
    // The end entry gets a non-zero type and length here, which leaves the null pointer as its
    // only mark.
    auto reset = [&] {
        for (int i = 0; i < 5; ++i) ar[i] = {0x1111, 16, aszBuf[i]};
        ar[5] = {0x1111, 0x2222, nullptr};
    };
    reset();
    // The list is stored as EAT_MVST; asking for the other list type fails and sets each length to
    // 0, the end entry's included.
    EXPECT_FALSE(EAReadMV(kDir, ".TYPE", EAT_MVMT, ar));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ar[i].uscValue, 0) << i;

    reset();
    ASSERT_TRUE(EAReadMV(kDir, ".TYPE", EAT_MVST, ar));
    EXPECT_EQ(ar[0].usEAType, EAT_ASCII);
    EXPECT_EQ(ar[0].uscValue, 6);
    EXPECT_STREQ(aszBuf[0], "Korvid");
    EXPECT_EQ(ar[1].uscValue, 7);
    EXPECT_STREQ(aszBuf[1], "zweiter");
    // Two values are stored for five buffers: the unused slots and the end entry report length 0,
    // which is how a caller finds the end of the data.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(ar[i].uscValue, 0) << i;
}

TEST_F(EATest, WriteMVWithAnEmptyListWritesNothing) {
    char szA[] = "Korvid";
    STRUC_EAT_DATA arWrite[] = {{EAT_ASCII, 6, szA}, {0, 0, nullptr}};
    ASSERT_TRUE(EAWriteMV(kDir, ".TYPE", EAT_MVST, arWrite));
    std::string before = cutiltest::RawEA(kDir, ".TYPE");
    STRUC_EAT_DATA arEmpty[] = {{0, 0, nullptr}};
    // The other list type is passed on purpose: had anything been written, the first word of the
    // stored value would differ from the one in before.
    EXPECT_TRUE(EAWriteMV(kDir, ".TYPE", EAT_MVMT, arEmpty));
    EXPECT_TRUE(EAWriteMV(kMissing, ".TYPE", EAT_MVMT, arEmpty)) << "nothing is even looked at";
    EXPECT_EQ(cutiltest::RawEA(kDir, ".TYPE"), before);
}

TEST_F(EATest, WritesThatCannotBeStoredFailAndLeaveTheOldValue) {
    ASSERT_TRUE(EAWriteASCII(kDir, ".LONGNAME", "alt"));
    char szA[] = "x";
    STRUC_EAT_DATA arWrite[] = {{EAT_ASCII, 1, szA}, {0, 0, nullptr}};
    // 70000 does not fit a 16-bit length; cut to 16 bits it would pass as 4464, so the size has to
    // be checked before it is narrowed.
    std::string szHuge(70000, 'x');
    std::string szLongName(256, 'N');
    EXPECT_FALSE(EAWriteMV(kDir, ".LONGNAME", EAT_ASCII, arWrite)) << "not a list type";
    EXPECT_FALSE(EAWriteASCII(kDir, ".LONGNAME", szHuge.c_str())) << "longer than one EA can hold";
    EXPECT_FALSE(EAWriteASCII(kDir, szLongName.c_str(), "x")) << "name longer than 255";
    kv::fault::Arm("DosSetPathInfo", ERROR_DISK_FULL);
    EXPECT_FALSE(EAWriteASCII(kDir, ".LONGNAME", "neu"));
    kv::fault::Clear();
    EXPECT_EQ(cutiltest::RawEA(kDir, ".LONGNAME"), Word(EAT_ASCII) + Word(3) + "alt");
}

TEST_F(EATest, AFailedQueryFailsTheRead) {
    ASSERT_TRUE(EAWriteASCII(kDir, ".LONGNAME", "alt"));
    for (int nth : {1, 2}) {  // the size of the set, then the value itself
        kv::fault::Arm("DosQueryPathInfo", ERROR_ACCESS_DENIED, nth);
        char sz[16];
        USHORT usc = sizeof(sz);
        EXPECT_FALSE(EAReadASCII(kDir, ".LONGNAME", sz, &usc)) << nth;
        // The length must be 0 in both rounds, also when the first query worked and the second one
        // failed.
        EXPECT_EQ(usc, 0);
        kv::fault::Clear();
    }
}

TEST_F(EATest, ThreadsReadAndWriteOnePathAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    // One counter per thread, in a vector that is not resized while they run, so no lock is
    // needed; the joins come before the counters are read.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // The names differ but the path is shared, so the test strains the path's common set
            // of EAs: one thread's write must not drop another's value.
            std::string name = "FADEN." + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                std::string text = "Wert " + std::to_string(t) + "/" + std::to_string(i);
                char sz[32];
                USHORT usc = sizeof(sz);
                // The text is compared as well because a lost value would read as success with
                // length 0.
                if (!EAWriteASCII(kDir, name.c_str(), text.c_str()) ||
                    !EAReadASCII(kDir, name.c_str(), sz, &usc) || text != sz) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// ---- several EAs in one call ------------------------------------------------

// A set whose values are the layouts of WritesTheStoredLayouts, with names of
// every length modulo 4, and what each name must then hold.
class EASetTest : public EATest {
protected:
    // The members below point at the ones declared before them. Initialisation follows the order
    // of declaration, so keep the buffers first, then the values, then the set.
    BYTE abFlags[4] = {0x3C, 0x06, 0, 0};
    char szProfile[9] = "USER.INI";
    char szKorvid[7] = "Korvid";
    char szZwei[5] = "zwei";
    char szEmpty[1] = "";
    STRUC_EAT_DATA strucProfile{EAT_ASCII, 8, szProfile};
    STRUC_EAT_DATA strucEmpty{EAT_ASCII, 0, szEmpty};
    STRUC_EAT_DATA strucFlags{EAT_BINARY, 4, abFlags};
    STRUC_EAT_DATA arType[2] = {{EAT_ASCII, 6, szKorvid}, {0, 0, nullptr}};
    STRUC_EAT_DATA arLog[3] = {{EAT_ASCII, 6, szKorvid}, {EAT_BINARY, 4, szZwei}, {0, 0, nullptr}};
    // The middle field is 0 for a single value and the list type for a list, and it decides
    // whether the pointer leads to one value or to a list with an end entry. A null name ends the
    // set.
    STRUC_EAT_NAMED arSet[7] = {
        {"KORVID.USERPROFILE", 0, &strucProfile}, {"P", 0, &strucEmpty},
        {"KORVID.FLAGS", 0, &strucFlags},         {".TYPE", EAT_MVST, arType},
        {".HISTORY", EAT_MVMT, arLog},            {"ABC", 0, &strucProfile},
        {nullptr, 0, nullptr},
    };
    // Same order as arSet, without its end entry; the tests below rely on matching positions. The
    // name lengths 18, 1, 12, 5, 8 and 3 cover the remainders 0 to 3.
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"KORVID.USERPROFILE", Word(EAT_ASCII) + Word(8) + "USER.INI"},
        {"P", Word(EAT_ASCII) + Word(0)},
        {"KORVID.FLAGS", Word(EAT_BINARY) + Word(4) + std::string("\x3C\x06\0\0", 4)},
        {".TYPE", Word(EAT_MVST) + Word(0) + Word(1) + Word(EAT_ASCII) + Word(6) + "Korvid"},
        {".HISTORY", Word(EAT_MVMT) + Word(0) + Word(2) + Word(EAT_ASCII) + Word(6) + "Korvid" + Word(EAT_BINARY) +
                         Word(4) + "zwei"},
        {"ABC", Word(EAT_ASCII) + Word(8) + "USER.INI"},
    };
};

TEST_F(EASetTest, WritesEveryValueOfTheSetAsTheSingleWritesStoreIt) {
    ASSERT_TRUE(EAWriteSet(kDir, arSet));
    for (const auto& [pszName, bytes] : expected) EXPECT_EQ(cutiltest::RawEA(kDir, pszName), bytes) << pszName;
}

TEST_F(EASetTest, TheListHoldsOneEntryPerEAPaddedToFourBytes) {
    PFEA2LIST pFEAl = CreateFEASet(arSet);
    ASSERT_NE(pFEAl, nullptr);
    const BYTE* pb = reinterpret_cast<const BYTE*>(pFEAl);
    // The first entry follows directly after the cbList field.
    ULONG ulAt = sizeof(ULONG);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        const FEA2* pFEA = reinterpret_cast<const FEA2*>(pb + ulAt);
        EXPECT_EQ(pFEA->fEA, 0);
        // An ASSERT, because the offsets further down are computed from this entry's lengths and
        // mean nothing if the walk has lost its place.
        ASSERT_EQ(std::string(pFEA->szName, pFEA->cbName), expected[i].first);
        EXPECT_EQ(pFEA->szName[pFEA->cbName], '\0');
        EXPECT_EQ(std::string(pFEA->szName + pFEA->cbName + 1, pFEA->cbValue), expected[i].second);
        // 8 bytes of fixed fields, the name with its zero, the value, rounded up to a multiple of
        // 4. For the first entry 8 + 18 + 1 + 12 = 39 becomes 40.
        ULONG ulcEntry = (8 + pFEA->cbName + 1 + pFEA->cbValue + 3) / 4 * 4;
        // The offset counts from the start of the entry itself; 0 marks the last one.
        EXPECT_EQ(pFEA->oNextEntryOffset, i + 1 < expected.size() ? ulcEntry : 0);
        ulAt += ulcEntry;
    }
    // The total includes the cbList field and the padding of the last entry: 4 + 40 + 16 + 32 + 32
    // + 44 + 24 = 192.
    EXPECT_EQ(pFEAl->cbList, ulAt);
    // The list belongs to the caller and is released with free.
    std::free(pFEAl);
}

TEST_F(EASetTest, ReplacesItsNamesAndKeepsTheOthers) {
    ASSERT_TRUE(EAWriteASCII(kDir, "korvid.userprofile", "ein langer alter Wert"));
    ASSERT_TRUE(EAWriteASCII(kDir, "ANDERES", "bleibt"));
    ASSERT_TRUE(EAWriteSet(kDir, arSet));
    EXPECT_EQ(cutiltest::RawEA(kDir, "KORVID.USERPROFILE"), expected[0].second);
    EXPECT_EQ(cutiltest::RawEA(kDir, "ANDERES"), Word(EAT_ASCII) + Word(6) + "bleibt");
}

TEST_F(EASetTest, AnEmptySetWritesNothing) {
    STRUC_EAT_NAMED arNone[] = {{nullptr, 0, nullptr}};
    EXPECT_TRUE(EAWriteSet(kDir, arNone));
    EXPECT_TRUE(EAWriteSet(kMissing, arNone)) << "nothing is even looked at";
    EXPECT_EQ(CreateFEASet(arNone), nullptr);
}

// A set is written whole or not at all: one entry that cannot be stored
// fails the call, and the entries before it are not written either.
TEST_F(EASetTest, ASetThatCannotBeStoredChangesNothing) {
    std::string szLongName(256, 'N');
    // One value of this size can be stored, but GROSS.1 and GROSS.2 together come to 80000 bytes,
    // so the last case fails by its sum and not by a single entry.
    std::string szBig(40000, 'b');
    // 65532 still fits the 16-bit length field; with the 4 bytes of type and length it makes
    // 65536, one more than 65535.
    std::string szHuge(65532, 'h');  // with its type and length one byte too long
    STRUC_EAT_DATA strucBig{EAT_BINARY, USHORT(szBig.size()), szBig.data()};
    STRUC_EAT_DATA strucHuge{EAT_BINARY, USHORT(szHuge.size()), szHuge.data()};
    STRUC_EAT_DATA strucNoBytes{EAT_BINARY, 4, nullptr};
    // Inside a set an empty list is an error, unlike in EAWriteMV, where it counts as success and
    // writes nothing.
    STRUC_EAT_DATA arNone[] = {{0, 0, nullptr}};
    struct Case {
        const char* what;
        STRUC_EAT_NAMED strucBad;
    };
    const Case cases[] = {
        {"name longer than 255", {szLongName.c_str(), 0, &strucProfile}},
        {"not a list type", {".TYPE", EAT_ASCII, arType}},
        {"an empty list", {".TYPE", EAT_MVST, arNone}},
        {"longer than one EA can hold", {"GROSS", 0, &strucHuge}},
        {"a length without bytes", {"LEER", 0, &strucNoBytes}},
        {"a name the platform refuses", {"BAD:NAME", 0, &strucProfile}},
        {"the whole set larger than a path may carry", {"GROSS.2", 0, &strucBig}},
    };
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.USERPROFILE", "alt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad entry comes after two that could be stored, so a writer working entry by entry
        // would already have changed the first and created the second when it fails.
        STRUC_EAT_NAMED arBad[] = {{"KORVID.USERPROFILE", 0, &strucProfile}, {"GROSS.1", 0, &strucBig},
                                   c.strucBad, {nullptr, 0, nullptr}};
        EXPECT_FALSE(EAWriteSet(kDir, arBad));
        EXPECT_EQ(cutiltest::RawEA(kDir, "KORVID.USERPROFILE"), Word(EAT_ASCII) + Word(3) + "alt");
        EXPECT_EQ(cutiltest::RawEA(kDir, "GROSS.1"), "absent");
    }
    EXPECT_FALSE(EAWriteSet(kMissing, arSet));
}

TEST_F(EASetTest, AFailedStoreTransactionChangesNoneOfTheSet) {
    ASSERT_TRUE(EAWriteASCII(kDir, "KORVID.USERPROFILE", "alt"));
    kv::fault::Arm("EaStoreCommit", ERROR_DISK_FULL);
    EXPECT_FALSE(EAWriteSet(kDir, arSet));
    kv::fault::Clear();
    EXPECT_EQ(cutiltest::RawEA(kDir, "KORVID.USERPROFILE"), Word(EAT_ASCII) + Word(3) + "alt");
    // Starts at 1 because entry 0 existed before the call and is checked for its old value above.
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(cutiltest::RawEA(kDir, expected[i].first), "absent");
}

}  // namespace
