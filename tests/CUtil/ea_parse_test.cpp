// The EA library's handling of stored bytes, without a machine: the value
// layouts it reads and writes and the request records it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EA.h"

namespace {

// Low byte first, as the stored records have it: 0x1234 becomes the bytes 34 12.
std::string Word(USHORT us) {
    return std::string{char(us & 0xFF), char(us >> 8)};
}

// A single value is its type, its length and its bytes, so "Korvid" takes 2 + 2 + 6 = 10 bytes.
// Tests that need a false length build the record from Word instead.
std::string Single(USHORT usType, const std::string& value) {
    return Word(usType) + Word(USHORT(value.size())) + value;
}

// The pointer leads into the string and lasts no longer than it does. For an empty string it is
// not null, so absence is told by the length 0.
const BYTE* Bytes(const std::string& s) {
    return reinterpret_cast<const BYTE*>(s.data());
}

// A multi-typed list has a head of three words (list type, zero, count), and each entry brings its
// own type and length.
std::string Mvmt(const std::vector<std::pair<USHORT, std::string>>& entries) {
    std::string s = Word(EAT_MVMT) + Word(0) + Word(USHORT(entries.size()));
    for (const auto& [usType, value] : entries) s += Word(usType) + Word(USHORT(value.size())) + value;
    return s;
}

// A single-typed list names the common type once, as a fourth word in the head, so an entry is
// just length and bytes. That makes the head 8 bytes instead of 6 and saves 2 bytes per value.
std::string Mvst(USHORT usType, const std::vector<std::string>& values) {
    std::string s = Word(EAT_MVST) + Word(0) + Word(USHORT(values.size())) + Word(usType);
    for (const auto& value : values) s += Word(USHORT(value.size())) + value;
    return s;
}

const std::string k25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";

// One stored value and what reading it must give. usSize is the buffer size handed in, and
// usLength the length reported back, which may be larger than the text that was copied.
struct AsciiCase {
    const char* what;
    std::string stored;  // empty: the EA is absent
    USHORT usSize;
    BOOL fOk;
    std::string text;
    USHORT usLength;
};

class ParseAscii : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(ParseAscii, CopiesTerminatesAndReportsTheStoredLength) {
    const AsciiCase& c = GetParam();
    char szBuf[64];
    std::memset(szBuf, 0xCC, sizeof(szBuf));
    // The same variable carries the buffer size in and the stored length out. A caller who reuses
    // it for a second read must set it again.
    USHORT usc = c.usSize;
    EXPECT_EQ(EAParseASCII(Bytes(c.stored), USHORT(c.stored.size()), szBuf, &usc), c.fOk);
    EXPECT_EQ(usc, c.usLength);
    if (c.usSize == 0) {
        EXPECT_EQ(static_cast<unsigned char>(szBuf[0]), 0xCC) << "a size of 0 touches no buffer";
        // With size 0 not even a terminator is written, so reading the buffer as a text below
        // would run through the fill bytes.
        return;
    }
    EXPECT_EQ(std::string(szBuf), c.text);
    // Nothing behind the terminator within the buffer's size is written.
    for (size_t i = c.text.size() + 1; i < sizeof(szBuf); ++i) ASSERT_EQ(static_cast<unsigned char>(szBuf[i]), 0xCC);
}

// With size 10 the 25 letters are cut to nine and a zero, yet 25 is reported, so the caller can
// see the cut and ask again with more room. A wrong type or a length that runs past the stored
// bytes fails with an empty text and length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAscii,
    ::testing::Values(AsciiCase{"absent", "", 10, TRUE, "", 0},
                      AsciiCase{"fits", Single(EAT_ASCII, "Korvid"), 10, TRUE, "Korvid", 6},
                      AsciiCase{"cut to size - 1", Single(EAT_ASCII, k25), 10, TRUE, k25.substr(0, 9), 25},
                      AsciiCase{"exact fit", Single(EAT_ASCII, "123456789"), 10, TRUE, "123456789", 9},
                      AsciiCase{"one too long", Single(EAT_ASCII, "1234567890"), 10, TRUE, "123456789", 10},
                      AsciiCase{"size 1", Single(EAT_ASCII, "abc"), 1, TRUE, "", 3},
                      AsciiCase{"size 0 only reports", Single(EAT_ASCII, k25), 0, TRUE, "", 25},
                      AsciiCase{"empty but present", Single(EAT_ASCII, ""), 10, TRUE, "", 0},
                      AsciiCase{"binary", Single(EAT_BINARY, "\x01\x02\x03\x04"), 10, FALSE, "", 0},
                      AsciiCase{"list", Mvst(EAT_ASCII, {"Korvid"}), 10, FALSE, "", 0},
                      AsciiCase{"length beyond the bytes", Word(EAT_ASCII) + Word(30) + "short", 64, FALSE, "", 0},
                      AsciiCase{"head cut off", Word(EAT_ASCII), 10, FALSE, "", 0}),
    [](const auto& info) {
        std::string s = info.param.what;
        // Test names may hold letters, digits and underscores, so "size 1" becomes "size_1". Two
        // labels that turn into the same name would clash.
        for (char& ch : s) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return s;
    });

TEST(ParseValue, CopiesAnyTypeAndReportsTheStoredLength) {
    struct Case {
        std::string stored;
        USHORT usSize;
        BOOL fOk;
        USHORT usType;
        std::string bytes;  // what the buffer holds afterwards (up to the size)
        USHORT usLength;
    } cases[] = {
        {Single(EAT_BINARY, std::string("\x80\x00\x00\x00", 4)), 4, TRUE, EAT_BINARY, std::string("\x80\x00\x00\x00", 4), 4},
        {Single(EAT_BINARY, "\x01\x02\x03\x04"), 2, TRUE, EAT_BINARY, "\x01\x02", 4},
        // An EAT_ASCII value gets its zero inside the buffer.
        {Single(EAT_ASCII, "abcdef"), 4, TRUE, EAT_ASCII, std::string("abc\0", 4), 6},
        {Single(EAT_ASCII, "ab"), 4, TRUE, EAT_ASCII, std::string("ab\0", 3), 2},
        {Single(EAT_ASCII, "ab"), 0, TRUE, EAT_ASCII, "", 2},
        {"", 8, TRUE, 0x1234, "", 0},  // absent: type left as it was
        {Word(EAT_BINARY) + Word(9) + "abc", 8, FALSE, 0x1234, "", 0},
        {"\x01", 8, FALSE, 0x1234, "", 0},
    };
    // An EAT_ASCII value gives up a byte for its zero when the buffer is short: "abcdef" in 4
    // bytes becomes "abc" and a zero, with length 6 reported. Binary values use the full size and
    // get no zero.
    for (const Case& c : cases) {
        unsigned char ab[16];
        std::memset(ab, 0xCC, sizeof(ab));
        // 0x1234 is a marker: where it is still there afterwards, the call has left the type
        // alone, as it must for absent and damaged values.
        STRUC_EAT_DATA strucValue{0x1234, c.usSize, ab};
        EXPECT_EQ(EAParseValue(Bytes(c.stored), USHORT(c.stored.size()), &strucValue), c.fOk);
        EXPECT_EQ(strucValue.usEAType, c.usType);
        EXPECT_EQ(strucValue.uscValue, c.usLength);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ab), c.bytes.size()), c.bytes);
        for (size_t i = std::max<size_t>(c.bytes.size(), c.usSize); i < sizeof(ab); ++i) ASSERT_EQ(ab[i], 0xCC);
    }
}

// A list of descriptors over buffers of given sizes, ended by a null pValue.
struct List {
    // Each descriptor points into a buffer owned by the same object, so the buffers must not be
    // resized and a List must not be copied after this.
    explicit List(std::vector<USHORT> sizes) : buffers(sizes.size()), ar(sizes.size() + 1) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            // At least one byte even for size 0, so that a test can see that nothing was written
            // there.
            buffers[i].assign(std::max<USHORT>(sizes[i], 1), char(0xCC));
            ar[i] = {0x5555, sizes[i], buffers[i].data()};
        }
        // The null pValue ends the list. The odd length shows whether the parser writes to the
        // ending descriptor too.
        ar.back() = {0x5555, 0x7777, nullptr};
    }
    // Depends on uscValue being the number of bytes copied, so it is meant for use after
    // EAParseMV.
    std::string Text(size_t i) const { return std::string(buffers[i].data(), ar[i].uscValue); }
    std::vector<std::string> buffers;
    std::vector<STRUC_EAT_DATA> ar;
};

TEST(ParseMV, MultiTypedFillsStoredValuesAndZeroesTheRest) {
    std::string stored = Mvmt({{EAT_ASCII, "erster"}, {EAT_BINARY, "\x01\x02"}});
    // Five descriptors for two stored values: the three left over and the ending one must get
    // length 0, or a caller would take the buffer sizes for data.
    List list({64, 64, 64, 64, 64});
    ASSERT_TRUE(EAParseMV(Bytes(stored), USHORT(stored.size()), EAT_MVMT, list.ar.data()));
    EXPECT_EQ(list.ar[0].usEAType, EAT_ASCII);
    EXPECT_EQ(list.Text(0), "erster");
    EXPECT_EQ(list.buffers[0][6], '\0');
    EXPECT_EQ(list.ar[1].usEAType, EAT_BINARY);
    EXPECT_EQ(list.Text(1), "\x01\x02");
    EXPECT_EQ(list.buffers[1][2], char(0xCC)) << "a binary value gets no zero";
    for (int i = 2; i < 5; ++i) EXPECT_EQ(list.ar[i].uscValue, 0) << i;
    EXPECT_EQ(list.ar[5].uscValue, 0) << "the ending descriptor";
}

TEST(ParseMV, SingleTypedGivesEveryValueTheCommonType) {
    std::string stored = Mvst(EAT_ASCII, {"Korvid", "zwei"});
    List list({64, 64});
    ASSERT_TRUE(EAParseMV(Bytes(stored), USHORT(stored.size()), EAT_MVST, list.ar.data()));
    EXPECT_EQ(list.ar[0].usEAType, EAT_ASCII);
    EXPECT_EQ(list.Text(0), "Korvid");
    EXPECT_EQ(list.ar[1].usEAType, EAT_ASCII);
    EXPECT_EQ(list.Text(1), "zwei");
}

TEST(ParseMV, CutsToTheBufferSizes) {
    std::string stored = Mvmt({{EAT_ASCII, "abcdef"}, {EAT_BINARY, "abcdef"}, {EAT_ASCII, "abc"}});
    List list({4, 4, 0});
    ASSERT_TRUE(EAParseMV(Bytes(stored), USHORT(stored.size()), EAT_MVMT, list.ar.data()));
    // Unlike EAParseASCII and EAParseValue, the list parser reports what was copied, not what was
    // stored. Six characters in 4 bytes give length 3 and a zero, while six binary bytes give
    // length 4.
    EXPECT_EQ(list.ar[0].uscValue, 3);
    EXPECT_EQ(std::string(list.buffers[0].data(), 4), std::string("abc\0", 4));
    EXPECT_EQ(list.ar[1].uscValue, 4);
    EXPECT_EQ(list.Text(1), "abcd");
    EXPECT_EQ(list.ar[2].uscValue, 0);
    EXPECT_EQ(list.buffers[2][0], char(0xCC)) << "a buffer of size 0 is not written";
}

TEST(ParseMV, AbsentGivesLengthAndTypeZero) {
    List list({64, 64, 64});
    // A null pointer with length 0 stands for an absent attribute. This is a success, and the
    // types are cleared along with the lengths.
    ASSERT_TRUE(EAParseMV(nullptr, 0, EAT_MVMT, list.ar.data()));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.ar[i].uscValue, 0);
        EXPECT_EQ(list.ar[i].usEAType, 0);
    }
}

TEST(ParseMV, FailuresSetEveryLengthToZero) {
    // Takes 6 + 8 + 8 = 22 bytes. Cutting 2 leaves "zw" of the second value, and cutting to 6 + 8
    // + 2 leaves that entry its type without a length.
    std::string full = Mvmt({{EAT_ASCII, "eins"}, {EAT_ASCII, "zwei"}});
    struct Case {
        const char* what;
        std::string stored;
        USHORT usType;
    } cases[] = {
        {"multi-typed asked, single-typed stored", Mvst(EAT_ASCII, {"Korvid"}), EAT_MVMT},
        {"single-typed asked, multi-typed stored", full, EAT_MVST},
        {"a single value", Single(EAT_ASCII, "Korvid"), EAT_MVMT},
        {"not a list type", Single(EAT_ASCII, "Korvid"), EAT_ASCII},
        {"second entry cut off", full.substr(0, full.size() - 2), EAT_MVMT},
        {"second head cut off", full.substr(0, 6 + 8 + 2), EAT_MVMT},
        {"head cut off", full.substr(0, 4), EAT_MVMT},
        {"common type cut off", Mvst(EAT_ASCII, {}).substr(0, 6), EAT_MVST},
    };
    for (const Case& c : cases) {
        List list({64, 64, 64});
        EXPECT_FALSE(EAParseMV(Bytes(c.stored), USHORT(c.stored.size()), c.usType, list.ar.data())) << c.what;
        // Index 3 is the ending descriptor. The lengths were 64 before the call, and even a first
        // value that was read in full must not be reported once a later one fails.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(list.ar[i].uscValue, 0) << c.what << " " << i;
    }
}

TEST(ParseMV, ReadsOnlyAsManyEntriesAsThereAreDescriptors) {
    // The count claims more values than are present: only what is read must fit.
    std::string stored = Word(EAT_MVMT) + Word(0) + Word(9) + Word(EAT_ASCII) + Word(2) + "ab";
    // With a single descriptor the parser stops after the first entry, so the missing eight do no
    // harm.
    List list({64});
    ASSERT_TRUE(EAParseMV(Bytes(stored), USHORT(stored.size()), EAT_MVMT, list.ar.data()));
    EXPECT_EQ(list.Text(0), "ab");
}

TEST(ParseMV, AnEmptyListIsASuccessThatTouchesNothing) {
    STRUC_EAT_DATA ar[1] = {{0x5555, 0x7777, nullptr}};
    EXPECT_TRUE(EAParseMV(nullptr, 0, EAT_MVMT, ar));
    // With no descriptor to fill, the ending one keeps its length. In a longer list it is set to
    // 0.
    EXPECT_EQ(ar[0].uscValue, 0x7777);
}

TEST(FormatMV, WritesTheStoredLayouts) {
    char szA[] = "Korvid";
    char szB[] = "\x01\x02";
    // The lengths count the value bytes without a terminator, and a null pValue ends the list. In
    // the single-typed form the second value loses its own type and is stored under EAT_ASCII.
    STRUC_EAT_DATA ar[] = {{EAT_ASCII, 6, szA}, {EAT_BINARY, 2, szB}, {0, 0, nullptr}};
    struct Case {
        USHORT usType;
        std::string expected;
    } cases[] = {
        {EAT_MVMT, Mvmt({{EAT_ASCII, "Korvid"}, {EAT_BINARY, "\x01\x02"}})},
        // Single-typed: the first descriptor's type for every value.
        {EAT_MVST, Mvst(EAT_ASCII, {"Korvid", "\x01\x02"})},
    };
    for (const Case& c : cases) {
        ULONG ulSize = EASizeMV(c.usType, ar);
        ASSERT_EQ(ulSize, c.expected.size());
        // Four spare bytes show a write past the computed size. With one byte less than needed the
        // formatter must return 0.
        std::vector<BYTE> ab(ulSize + 4, 0xCC);
        ASSERT_EQ(EAFormatMV(c.usType, ar, ab.data(), ulSize), ulSize);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ab.data()), ulSize), c.expected);
        EXPECT_EQ(ab[ulSize], 0xCC);
        EXPECT_EQ(EAFormatMV(c.usType, ar, ab.data(), ulSize - 1), 0u) << "does not fit";
    }
    // The head, the words for each of the two values, then 6 + 2 value bytes: 8 + 4 + 8 = 20
    // single-typed and 6 + 8 + 8 = 22 multi-typed. A type that is not a list has size 0, so the
    // result also tells a wrong type.
    EXPECT_EQ(EASizeMV(EAT_MVST, ar), 8u + 2 * 2 + 8);
    EXPECT_EQ(EASizeMV(EAT_MVMT, ar), 6u + 4 * 2 + 8);
    EXPECT_EQ(EASizeMV(EAT_ASCII, ar), 0u);
}

TEST(FormatMV, WhatIsWrittenReadsBack) {
    char szA[] = "eins";
    char szB[] = "";
    char szC[] = "drei";
    // The second value is empty but its pointer is not null, so it must not end the list. "drei"
    // reading back behind it proves that.
    STRUC_EAT_DATA ar[] = {{EAT_ASCII, 4, szA}, {EAT_ASCII, 0, szB}, {EAT_ASCII, 4, szC}, {0, 0, nullptr}};
    std::vector<BYTE> ab(EASizeMV(EAT_MVMT, ar));
    ASSERT_EQ(EAFormatMV(EAT_MVMT, ar, ab.data(), ULONG(ab.size())), ab.size());
    List list({64, 64, 64, 64});
    ASSERT_TRUE(EAParseMV(ab.data(), USHORT(ab.size()), EAT_MVMT, list.ar.data()));
    EXPECT_EQ(list.Text(0), "eins");
    EXPECT_EQ(list.ar[1].uscValue, 0);
    EXPECT_EQ(list.Text(2), "drei");
    EXPECT_EQ(list.ar[3].uscValue, 0);
}

// Builds a reply with one entry: the list length, four zero bytes, a flag byte, the name length,
// the value length, the name with its zero, then the value. A cbList other than 0 replaces the
// true length, which lets a test claim a wrong one.
std::string Reply(const std::string& name, const std::string& value, ULONG cbList = 0) {
    std::string entry = std::string(4, '\0') + '\0' + char(name.size()) + Word(USHORT(value.size())) + name + '\0' + value;
    ULONG cb = cbList ? cbList : ULONG(4 + entry.size());
    return std::string{char(cb & 0xFF), char((cb >> 8) & 0xFF), char((cb >> 16) & 0xFF), char(cb >> 24)} + entry;
}

TEST(ParseReply, FindsTheValueBehindTheName) {
    std::string value = Single(EAT_ASCII, "Korvid");
    struct Case {
        std::string reply;
        ULONG cbBuffer;
        BOOL fOk;
        std::string value;
    } cases[] = {
        {Reply(".TYPE", value), 0, TRUE, value},
        {Reply(".TYPE", ""), 0, TRUE, ""},                             // absent
        {Reply(".TYPE", value).substr(0, 20), 20, FALSE, ""},          // value beyond the buffer
        {Reply(".TYPE", value, 16), 0, FALSE, ""},                     // value beyond the list length
        {Reply(".TYPE", value, 9999), 0, TRUE, value},                 // list length beyond the buffer: the buffer counts
        {std::string(6, '\0'), 6, FALSE, ""},                          // no room for an entry head
    };
    for (const Case& c : cases) {
        const BYTE* pbValue = nullptr;
        USHORT cbValue = 99;
        // A 0 in the table stands for the true size. The ".TYPE" reply has 28 bytes with its value
        // at 4 + 8 + 6 = 18, so cutting at 20 leaves two of ten value bytes, and a list length of
        // 16 ends before the value.
        ULONG cbBuffer = c.cbBuffer ? c.cbBuffer : ULONG(c.reply.size());
        EXPECT_EQ(EAParseReply(Bytes(c.reply), cbBuffer, &pbValue, &cbValue), c.fOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pbValue), cbValue), c.value);
    }
}

TEST(RequestRecords, HaveThePublishedSizesAndLayout) {
    PGEA2LIST pGEAl = CreateGEAList(".HISTORY");
    ASSERT_NE(pGEAl, nullptr);
    // 4 bytes of list length, 4 zero bytes, 1 for the name length, 8 for the name and 1 for its
    // zero: 18, or 0x12. The length is passed to the string below because the record is full of
    // zeros.
    EXPECT_EQ(pGEAl->cbList, 8u + 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pGEAl), pGEAl->cbList),
              std::string("\x12\0\0\0\0\0\0\0\x08.HISTORY\0", 18));

    std::string value = Single(EAT_ASCII, "ab");
    PFEA2LIST pFEAl = CreateFEAList(".TYPE", value.data(), USHORT(value.size()));
    ASSERT_NE(pFEAl, nullptr);
    // Name, value and 13 fixed bytes: 4 + 4 + 1 + 1 + 2 before the name and its zero behind it, in
    // all 24 or 0x18.
    EXPECT_EQ(pFEAl->cbList, 5u + 6 + 13);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pFEAl), pFEAl->cbList),
              std::string("\x18\0\0\0\0\0\0\0\0\x05\x06\0.TYPE\0", 18) + value);

    PEAOP2 pRd = CreateEAOPRd(100, pGEAl);
    ASSERT_NE(pRd, nullptr);
    EXPECT_EQ(pRd->fpGEA2List, pGEAl);
    // The reply buffer lies in the same block, right behind the EAOP2, and its first field tells
    // the system how much room there is. Freeing the request therefore frees the reply as well,
    // and a value read from it must be copied first.
    EXPECT_EQ(reinterpret_cast<PBYTE>(pRd->fpFEA2List), reinterpret_cast<PBYTE>(pRd) + sizeof(EAOP2));
    EXPECT_EQ(pRd->fpFEA2List->cbList, 100u);
    PEAOP2 pWr = CreateEAOPWr(pFEAl);
    ASSERT_NE(pWr, nullptr);
    EXPECT_EQ(pWr->fpGEA2List, nullptr);
    EXPECT_EQ(pWr->fpFEA2List, pFEAl);
    // The requests hold the callers' list pointers, not copies, so the lists are freed on their
    // own, each block once.
    for (PVOID p : {PVOID(pGEAl), PVOID(pFEAl), PVOID(pRd), PVOID(pWr)}) std::free(p);

    // The name length is stored in one byte, so 255 is the limit and 256 characters must be
    // refused, not wrapped to 0.
    std::string szLong(256, 'A');
    EXPECT_EQ(CreateGEAList(szLong.c_str()), nullptr);
    EXPECT_EQ(CreateFEAList(szLong.c_str(), value.data(), 2), nullptr);
}

}  // namespace
