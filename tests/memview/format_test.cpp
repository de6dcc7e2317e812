/*
 * Checks the text MemviewFormat makes of a shared memory block. A test fills a zeroed Block
 * through p(), Put or the Share functions, and compares Format() with the text Dump builds from
 * the expected values. The text fields of the block are offsets from its start, so much of the
 * testing is about offsets that point into the header, past the end or at text without a zero.
 */
#include "MemviewFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Share.h"

namespace {

// The pointer from p() leads into the vector and holds as long as bytes is not resized. Put does
// not check its range, so offset plus length must stay within SHARE_SIZE.
struct Block {
    std::vector<BYTE> bytes = std::vector<BYTE>(SHARE_SIZE, 0);
    PSHARE1 p() { return reinterpret_cast<PSHARE1>(bytes.data()); }
    void Put(ULONG ulOffset, std::string_view text) { std::memcpy(bytes.data() + ulOffset, text.data(), text.size()); }
    std::string Format() { return MemviewFormat(bytes.data(), static_cast<ULONG>(bytes.size())); }
};

// Spells out labels and order by itself, so that a change to the program's output shows up as a
// difference.
std::string Dump(std::string_view rootUser, std::string_view rootSystem, ULONG ulFlagRoot, std::string_view user,
                 std::string_view system, std::string_view env, ULONG ulFlag, ULONG ulActive, ULONG hwnd,
                 ULONG ulMsg) {
    auto hex = [](ULONG ul) {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%X", static_cast<unsigned>(ul));
        return std::string(sz);
    };
    std::string s = "Contents of shared memory:\n";
    s += "pszRootUserIni:   " + std::string(rootUser) + "\n";
    s += "pszRootSystemIni: " + std::string(rootSystem) + "\n";
    s += "ulFlag_Root:      " + hex(ulFlagRoot) + "\n";
    s += "pszUserIni:       " + std::string(user) + "\n";
    s += "pszSystemIni:     " + std::string(system) + "\n";
    s += "pszEnvironment:   " + std::string(env) + "\n";
    s += "ulFlag:           " + hex(ulFlag) + "\n";
    s += "ulActive:         " + hex(ulActive) + "\n";
    s += "hwndMarlo:        " + hex(hwnd) + "\n";
    s += "ulMsgLogout:      " + hex(ulMsg) + "\n";
    return s;
}

TEST(MemviewFormat, ZeroBlockPrintsEmptyFields) {
    Block b;
    EXPECT_EQ(b.Format(), Dump("", "", 0, "", "", "", 0, 0, 0, 0));
}

TEST(MemviewFormat, BlockAfterALogin) {
    Block b;
    ShareSetRootPaths(b.p(), "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI");
    // The slots must be laid out before they are written, because ShareWriteSlot is given the
    // offsets found in the block. The expected ulActive of 1 also comes from the Share calls; the
    // test does not set it.
    ShareLayoutSlots(b.p());
    ShareWriteSlot(b.p(), b.p()->pszUserIni, "C:\\U\\USER.INI");
    ShareWriteSlot(b.p(), b.p()->pszSystemIni, "");
    ShareWriteEnvironment(b.p(), "A=1\r\nB=2\r\n");
    b.p()->ulFlag_Root = 0xabc;
    b.p()->ulFlag = 0x43C;
    b.p()->hwndMarlo = 0x80000001;
    b.p()->ulMsgLogout = 0x1001;
    b.p()->ulMsgPrfReset = 0x1002;  // not printed
    EXPECT_EQ(b.Format(), Dump("C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI", 0xABC, "C:\\U\\USER.INI", "",
                               "A=1\r\nB=2\r\n", 0x43C, 1, 0x80000001, 0x1001));
}

TEST(MemviewFormat, EnvironmentEndsAtItsFirstZero) {
    Block b;
    b.p()->pszEnvironment = 1000;
    // The length 12 is given because the text contains a zero: five characters and a zero, twice.
    // Without it the string would stop at the first zero and the test would prove nothing.
    b.Put(1000, std::string("A=1\r\n\0B=2\r\n\0", 12));
    EXPECT_EQ(b.Format(), Dump("", "", 0, "", "", "A=1\r\n", 0, 0, 0, 0));
}

// Offsets that point nowhere sensible never lead outside the block.
TEST(MemviewFormat, BadOffsetsTable) {
    // The header takes bytes 0 to 47, so 47 is the last offset refused at the front, and
    // SHARE_SIZE (0x10000) the first refused at the back. Text that reaches the end without a zero
    // is shown as far as it goes and marked.
    struct Case {
        const char* name;
        ULONG ulOffset;
        std::string expected;
    } cases[] = {
        {"no pointer", 0, ""},
        {"into the header", 4, "(invalid offset 0x4)"},
        {"last header byte", 47, "(invalid offset 0x2F)"},
        {"just past the end", SHARE_SIZE, "(invalid offset 0x10000)"},
        {"far away", 0xFFFFFFF0, "(invalid offset 0xFFFFFFF0)"},
        {"unterminated at the end", SHARE_SIZE - 4, "wxyz(unterminated)"},
        {"last byte alone", SHARE_SIZE - 1, "z(unterminated)"},
        {"empty text", 200, ""},
    };
    for (const Case& c : cases) {
        Block b;
        b.Put(SHARE_SIZE - 4, "wxyz");
        b.p()->pszRootUserIni = c.ulOffset;
        b.p()->pszSystemIni = c.ulOffset;
        b.p()->pszEnvironment = c.ulOffset;
        EXPECT_EQ(b.Format(), Dump(c.expected, "", 0, "", c.expected, c.expected, 0, 0, 0, 0)) << c.name;
    }
}

TEST(MemviewFormat, ShortBlocksAreNotABlock) {
    Block b;
    EXPECT_EQ(MemviewFormat(nullptr, SHARE_SIZE), MEMVIEW_NOT_FOUND);
    EXPECT_EQ(MemviewFormat(b.bytes.data(), sizeof(SHARE1) - 1), MEMVIEW_NOT_FOUND);
    // Exactly a header: every offset lies outside the block.
    b.p()->pszRootUserIni = 48;
    // The header is 48 bytes long, so with that size offset 48 (0x30) is already the first byte
    // outside.
    EXPECT_EQ(MemviewFormat(b.bytes.data(), sizeof(SHARE1)),
              Dump("(invalid offset 0x30)", "", 0, "", "", "", 0, 0, 0, 0));
}

TEST(MemviewFormat, NumbersInUpperCaseHexWithoutLeadingZeros) {
    const ULONG values[] = {0, 1, 0xF, 0x10, 0xDEADBEEF, 0xFFFFFFFF};
    const char* texts[] = {"0", "1", "F", "10", "DEADBEEF", "FFFFFFFF"};
    for (size_t i = 0; i < std::size(values); ++i) {
        Block b;
        b.p()->ulActive = values[i];
        std::string out = b.Format();
        // The spaces before the number and the line end after it rule out leading zeros and
        // further digits.
        EXPECT_NE(out.find(std::string("\nulActive:         ") + texts[i] + "\n"), std::string::npos) << texts[i];
    }
}

}  // namespace
