/*
 * Exercises the memory block that shares profile paths and an environment between processes: a
 * 48-byte header whose string fields are offsets from the block's start, followed by the strings
 * themselves. The layout tests run on zeroed private buffers, while the ShareNamed tests create,
 * reopen and read the real named block. Order matters throughout: the root paths are set first,
 * the slots are then laid out behind them, and only then can the slots be written. Offset 0 stands
 * for no string.
 */
#include "Share.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kvtest/machine.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

// A block in private memory, for the layout helpers.
struct LocalBlock {
    // Allocating ULONGs aligns the buffer for the SHARE1 cast, and the trailing parentheses zero
    // it, so every header offset starts as none.
    std::unique_ptr<ULONG[]> buf{new ULONG[SHARE_SIZE / sizeof(ULONG)]()};
    PSHARE1 p() { return reinterpret_cast<PSHARE1>(buf.get()); }
    BYTE* bytes() { return reinterpret_cast<BYTE*>(buf.get()); }
    // Copies just the given bytes, with no terminator and no range check. The caller must keep
    // ulOffset plus the length within SHARE_SIZE and include a zero where one is needed.
    void Put(ULONG ulOffset, std::string_view text) {
        std::memcpy(bytes() + ulOffset, text.data(), text.size());
    }
};

std::string At(PSHARE1 p, ULONG ulOffset) { return ShareString(p, ulOffset); }

TEST(Share, FieldOffsetsAndSizes) {
    // The header size equals SHARE_STRINGS, so the first string can start right behind the last
    // field.
    EXPECT_EQ(sizeof(SHARE1), 48u);
    EXPECT_EQ(SHARE_SIZE, 65536);
    EXPECT_EQ(SHARE_STRINGS, 48);
    EXPECT_EQ(SHARE_SLOT, 256);
    EXPECT_STREQ(SHARE_NAME, "\\SHAREMEM\\Korvid.Avelin");
    LocalBlock b;
    b.p()->ulMsgPrfReset = 0x11223344;
    EXPECT_EQ(b.bytes()[44], 0x44);  // little-endian
    EXPECT_EQ(b.bytes()[47], 0x11);
}

TEST(Share, LocateStringTable) {
    LocalBlock b;
    // The explicit length 4 keeps the zero in the string; without it the constructor would stop
    // before it.
    b.Put(48, std::string("abc\0", 4));
    b.Put(SHARE_SIZE - 3, "xyz");  // no zero before the end
    // This overwrites the z just placed in the last byte, leaving "xy" with its zero at the very
    // end. The table therefore expects length 2 at SHARE_SIZE - 3.
    b.Put(SHARE_SIZE - 1, std::string("\0", 1));
    b.Put(SHARE_SIZE - 6, "uv");
    struct Case {
        ULONG ulOffset;
        ULONG ulKind;
        ULONG cch;
    } cases[] = {
        {0, SHSTR_NONE, 0},
        {4, SHSTR_INVALID, 0},
        {47, SHSTR_INVALID, 0},
        {48, SHSTR_OK, 3},
        {51, SHSTR_OK, 0},
        {SHARE_SIZE - 3, SHSTR_OK, 2},
        {SHARE_SIZE - 1, SHSTR_OK, 0},
        {SHARE_SIZE, SHSTR_INVALID, 0},
        {0xFFFFFFFF, SHSTR_INVALID, 0},
    };
    for (const Case& c : cases) {
        // The preset 99 proves that the length is written for refused offsets too, where it must
        // become 0.
        ULONG cch = 99;
        EXPECT_EQ(ShareLocateString(b.bytes(), SHARE_SIZE, c.ulOffset, &cch), c.ulKind) << c.ulOffset;
        EXPECT_EQ(cch, c.cch) << c.ulOffset;
    }
    // With the final zero gone, the search runs to the block's end and counts 3 characters without
    // finding a terminator. ShareString then yields an empty string rather than the partial text.
    b.bytes()[SHARE_SIZE - 1] = 'w';
    ULONG cch = 0;
    EXPECT_EQ(ShareLocateString(b.bytes(), SHARE_SIZE, SHARE_SIZE - 3, &cch), ULONG(SHSTR_UNTERMINATED));
    EXPECT_EQ(cch, 3u);
    EXPECT_EQ(At(b.p(), SHARE_SIZE - 3), "");
    EXPECT_EQ(At(b.p(), 48), "abc");
    EXPECT_EQ(At(b.p(), 7), "");
}

TEST(Share, PointersAndOffsets) {
    LocalBlock b;
    EXPECT_EQ(ShareAt(b.p(), 0), nullptr);
    EXPECT_EQ(ShareAt(b.p(), 20), nullptr);
    EXPECT_EQ(ShareAt(b.p(), SHARE_SIZE), nullptr);
    EXPECT_EQ(ShareAt(b.p(), 100), reinterpret_cast<PSZ>(b.bytes()) + 100);
    // The reverse of ShareAt: a pointer into the header, one just past the end or one to foreign
    // memory gives 0, the same value as no string.
    EXPECT_EQ(ShareOffsetOf(b.p(), b.bytes() + 100), 100u);
    EXPECT_EQ(ShareOffsetOf(b.p(), b.bytes() + 8), 0u);
    EXPECT_EQ(ShareOffsetOf(b.p(), b.bytes() + SHARE_SIZE), 0u);
    int other = 0;
    EXPECT_EQ(ShareOffsetOf(b.p(), &other), 0u);
}

TEST(Share, RootPathsThenSlotsDirectlyBehind) {
    LocalBlock b;
    b.p()->ulActive = 0x10;
    b.p()->ulFlag = 0x43C;
    ASSERT_TRUE(ShareSetRootPaths(b.p(), "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    // Setting the root paths adds bit 0 to ulActive and keeps the other bits: 0x10 becomes 0x11.
    EXPECT_EQ(b.p()->ulActive, 0x11u);
    EXPECT_EQ(b.p()->ulFlag, 0x43Cu);
    EXPECT_EQ(b.p()->pszRootUserIni, 48u);
    // The first path has 14 characters and a zero, so the second starts at 63.
    EXPECT_EQ(b.p()->pszRootSystemIni, 48u + 15);
    EXPECT_EQ(At(b.p(), b.p()->pszRootUserIni), "C:\\OS2\\OS2.INI");
    EXPECT_EQ(At(b.p(), b.p()->pszRootSystemIni), "C:\\OS2\\OS2SYS.INI");
    EXPECT_EQ(b.p()->pszUserIni, 0u);  // no login yet

    ASSERT_TRUE(ShareLayoutSlots(b.p()));
    // The second path takes 17 characters and a zero, so the slots start at 81, 337 and 593.
    ULONG ulSlots = 48 + 15 + 18;
    EXPECT_EQ(b.p()->pszUserIni, ulSlots);
    EXPECT_EQ(b.p()->pszSystemIni, ulSlots + 256);
    EXPECT_EQ(b.p()->pszEnvironment, ulSlots + 512);
}

TEST(Share, SlotsMoveBehindEmptiedRootPaths) {
    LocalBlock b;
    ASSERT_TRUE(ShareSetRootPaths(b.p(), "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ShareEmptyRootPaths(b.p());
    EXPECT_EQ(At(b.p(), b.p()->pszRootUserIni), "");
    EXPECT_EQ(At(b.p(), b.p()->pszRootSystemIni), "");
    ASSERT_TRUE(ShareLayoutSlots(b.p()));
    // Emptying keeps the offsets: the system path still starts at 63 but is now only its zero, so
    // the slots begin at 64 and reuse the space behind it.
    EXPECT_EQ(b.p()->pszUserIni, 48u + 15 + 1);
    ASSERT_TRUE(ShareWriteSlot(b.p(), b.p()->pszUserIni, "C:\\U\\USER.INI"));
    EXPECT_EQ(At(b.p(), b.p()->pszUserIni), "C:\\U\\USER.INI");

    // Both paths empty at start-up: the slots begin right after two zeros.
    LocalBlock e;
    // A null path and an empty one both become a single zero, at 48 and 49.
    ASSERT_TRUE(ShareSetRootPaths(e.p(), nullptr, ""));
    ASSERT_TRUE(ShareLayoutSlots(e.p()));
    EXPECT_EQ(e.p()->pszRootSystemIni, 49u);
    EXPECT_EQ(e.p()->pszUserIni, 50u);
}

TEST(Share, LayoutRefusesABadRootSystemPath) {
    LocalBlock b;
    b.p()->pszRootSystemIni = 0;
    EXPECT_FALSE(ShareLayoutSlots(b.p()));
    // This offset is itself valid and reads as an empty string, but the 256-byte slots behind it
    // would not fit. The refusal must leave the slot offsets unset.
    b.p()->pszRootSystemIni = SHARE_SIZE - 100;  // slots would leave the block
    EXPECT_FALSE(ShareLayoutSlots(b.p()));
    EXPECT_EQ(b.p()->pszUserIni, 0u);
}

TEST(Share, WritersStayInsideTheirPlace) {
    LocalBlock b;
    ASSERT_TRUE(ShareSetRootPaths(b.p(), std::string(400, 'u').c_str(), std::string(300, 's').c_str()));
    EXPECT_EQ(At(b.p(), b.p()->pszRootUserIni).size(), size_t(CCHMAXPATH - 1));
    EXPECT_EQ(At(b.p(), b.p()->pszRootSystemIni).size(), size_t(CCHMAXPATH - 1));
    ASSERT_TRUE(ShareLayoutSlots(b.p()));

    struct Case {
        size_t cchGiven;
        size_t cchKept;
    } cases[] = {{0, 0}, {255, 255}, {256, 255}, {1000, 255}};
    // A slot holds 255 characters and its zero, so 256 is the first length to be cut. The
    // neighbouring slot is refilled before each write, so an overrun by even one byte shows.
    for (const Case& c : cases) {
        std::memset(b.bytes() + b.p()->pszSystemIni, 'S', 256);
        ASSERT_TRUE(ShareWriteSlot(b.p(), b.p()->pszUserIni, std::string(c.cchGiven, 'x').c_str()));
        EXPECT_EQ(At(b.p(), b.p()->pszUserIni).size(), c.cchKept) << c.cchGiven;
        EXPECT_EQ(b.bytes()[b.p()->pszSystemIni], 'S') << "next slot untouched";
    }
    EXPECT_FALSE(ShareWriteSlot(b.p(), 0, "x"));
    EXPECT_FALSE(ShareWriteSlot(b.p(), 12, "x"));

    std::string big(SHARE_SIZE, 'E');
    // The environment has no fixed slot size: it may run to the end of the block, less one byte
    // for the zero.
    ASSERT_TRUE(ShareWriteEnvironment(b.p(), big.c_str()));
    EXPECT_EQ(At(b.p(), b.p()->pszEnvironment).size(), size_t(SHARE_SIZE - b.p()->pszEnvironment - 1));
    EXPECT_EQ(b.bytes()[SHARE_SIZE - 1], 0);
    b.p()->pszEnvironment = SHARE_SIZE - 1;
    // Only the terminator fits in the last byte, so the write succeeds but keeps no text.
    ASSERT_TRUE(ShareWriteEnvironment(b.p(), "A=1"));
    EXPECT_EQ(At(b.p(), SHARE_SIZE - 1), "");
}

TEST(ShareNamed, OpenFailsWithoutTheBlock) {
    kvtest::TempMachine machine;
    // A non-null start value shows that a failed open resets the caller's pointer.
    PSHARE1 pShare = reinterpret_cast<PSHARE1>(1);
    EXPECT_EQ(ShareOpen(&pShare), ULONG(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(pShare, nullptr);
    EXPECT_EQ(ShareOpen(nullptr), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ShareCreateOrOpen(nullptr), ULONG(ERROR_INVALID_PARAMETER));
}

// A second start of the login program finds the block and keeps everything
// but ulActive bit 0 and the two root paths.
TEST(ShareNamed, CreateThenReopenKeepsTheCurrentUser) {
    kvtest::TempMachine machine;
    PSHARE1 pFirst = nullptr;
    ASSERT_EQ(ShareCreateOrOpen(&pFirst), ULONG(NO_ERROR));
    // Samples every 997th byte to show that a new block arrives zeroed.
    for (ULONG i = 0; i < SHARE_SIZE; i += 997) ASSERT_EQ(reinterpret_cast<BYTE*>(pFirst)[i], 0) << i;
    ASSERT_TRUE(ShareSetRootPaths(pFirst, "C:\\OS2\\OS2.INI", "C:\\OS2\\OS2SYS.INI"));
    ASSERT_TRUE(ShareLayoutSlots(pFirst));
    ShareWriteSlot(pFirst, pFirst->pszUserIni, "C:\\U\\A.INI");
    ShareWriteSlot(pFirst, pFirst->pszSystemIni, "C:\\U\\AS.INI");
    ShareWriteEnvironment(pFirst, "A=1\r\nB=2\r\n");
    pFirst->ulFlag = 0x43C;
    pFirst->ulFlag_Root = 7;
    pFirst->hwndMarlo = 0x80000001;
    pFirst->ulMsgLogout = 0x1001;
    pFirst->ulMsgPrfReset = 0x1002;
    // A copy by value, since the second pointer reaches the same block and the fields could change
    // under a mere pointer.
    SHARE1 before = *pFirst;

    PSHARE1 pSecond = nullptr;
    ASSERT_EQ(ShareCreateOrOpen(&pSecond), ULONG(NO_ERROR));
    // Each new path needs 9 bytes, less than the 15 and 18 of the old ones, so both fit in front
    // of the slots at 81. ShareLayoutSlots is not called again, so the user's strings stay where
    // they are.
    ASSERT_TRUE(ShareSetRootPaths(pSecond, "D:\\X.INI", "D:\\Y.INI"));
    EXPECT_EQ(At(pSecond, pSecond->pszRootUserIni), "D:\\X.INI");
    EXPECT_EQ(At(pSecond, pSecond->pszRootSystemIni), "D:\\Y.INI");
    EXPECT_EQ(pSecond->ulActive, before.ulActive | 1);
    EXPECT_EQ(pSecond->pszUserIni, before.pszUserIni);
    EXPECT_EQ(pSecond->pszSystemIni, before.pszSystemIni);
    EXPECT_EQ(pSecond->pszEnvironment, before.pszEnvironment);
    EXPECT_EQ(At(pSecond, pSecond->pszUserIni), "C:\\U\\A.INI");
    EXPECT_EQ(At(pSecond, pSecond->pszSystemIni), "C:\\U\\AS.INI");
    EXPECT_EQ(At(pSecond, pSecond->pszEnvironment), "A=1\r\nB=2\r\n");
    EXPECT_EQ(pSecond->ulFlag, 0x43Cu);
    EXPECT_EQ(pSecond->ulFlag_Root, 7u);
    EXPECT_EQ(pSecond->hwndMarlo, 0x80000001u);
    EXPECT_EQ(pSecond->ulMsgLogout, 0x1001u);
    EXPECT_EQ(pSecond->ulMsgPrfReset, 0x1002u);

    PSHARE1 pReader = nullptr;
    ASSERT_EQ(ShareOpen(&pReader), ULONG(NO_ERROR));
    EXPECT_EQ(At(pReader, pReader->pszRootUserIni), "D:\\X.INI");
    // Every successful create or open is paired with one DosFreeMem on the pointer it returned.
    DosFreeMem(pReader);
    DosFreeMem(pSecond);
    DosFreeMem(pFirst);
}

}  // namespace
