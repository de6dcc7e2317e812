// The shell's environment: the own block with the user's lines merged in.
#include "ShellEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/cp850.h"

using namespace kv::literals;

namespace {

// "A=1|B=2|" from a block.
std::string Show(PCSZ pszBlock) {
    // Each variable ends with a zero byte and an empty string ends the block, so p steps over one
    // variable and its zero each time. A block holding only the end gives "".
    std::string out;
    for (PCSZ p = pszBlock; *p; p += std::strlen(p) + 1) out += std::string(p) + "|";
    return out;
}

std::string Block(std::string vars) {
    for (char& ch : vars)
        if (ch == '|') ch = 0;
    // The appended zero is the empty string that ends the block: "A=1|B=2|" becomes
    // "A=1\0B=2\0\0".
    return vars + std::string(1, '\0');
}

TEST(ShellEnv, MergeTable) {
    constexpr auto kUmlaut = "grüß=1"_cp850;
    constexpr auto kUmlautUpper = "GRÜß=1"_cp850;
    struct Case {
        const char* own;  // "|"-separated variables
        std::string extra;
        // Names compare without regard to case and come out in capitals. A replaced variable moves
        // behind the untouched ones, in the order of the extra lines, and only the first "="
        // splits name from value.
        std::string merged;
    } cases[] = {
        {"A=1|PATH=C:\\OS2|", "", "A=1|PATH=C:\\OS2|"},
        {"A=1|PATH=C:\\OS2|", "path=D:\\BIN", "A=1|PATH=D:\\BIN|"},
        {"A=1|PATH=C:\\OS2|", "PATH=", "A=1|"},
        {"A=1|PATH=C:\\OS2|", "PATH", "A=1|"},  // a bare name also removes
        {"A=1|AB=2|", "A=3\r\nX=4\n\nY=5\r", "AB=2|A=3|X=4|Y=5|"},
        {"USER_INI=C:\\OS2\\OS2.INI|", "x=1\r\nUSER_INI=D:\\U\\OS2.INI", "X=1|USER_INI=D:\\U\\OS2.INI|"},
        {"A=1|", "a=b=c", "A=b=c|"},
        {"", "B=2", "B=2|"},
        {"A=1|", kUmlaut.c_str(), "A=1|" + std::string(kUmlautUpper.c_str()) + "|"},
    };
    for (const Case& c : cases) {
        std::string own = Block(c.own);
        PSZ psz = BuildShellEnvironment(own.c_str(), c.extra.c_str());
        ASSERT_NE(psz, nullptr);
        EXPECT_EQ(Show(psz), c.merged) << c.own << " + " << c.extra;
        // Without a buffer the call only returns the size needed, which counts the final zero, so
        // cb - 1 is the block's last byte.
        ULONG cb = MergeEnvironment(own.c_str(), c.extra.c_str(), nullptr, 0);
        EXPECT_EQ(psz[cb - 1], 0);
        std::free(psz);
    }
}

TEST(ShellEnv, OutputBufferBounds) {
    std::string own = Block("A=1|B=2|");
    ULONG cb = MergeEnvironment(own.c_str(), "C=3", nullptr, 0);
    EXPECT_EQ(cb, 13u);  // "A=1\0B=2\0C=3\0\0"
    // The four bytes behind the block are guards: buf[cb] changes if the merge writes past the
    // size it was given.
    std::string buf(cb + 4, '\xcc');
    EXPECT_EQ(MergeEnvironment(own.c_str(), "C=3", buf.data(), cb), cb);
    EXPECT_EQ(buf[cb], '\xcc');
    EXPECT_EQ(MergeEnvironment(own.c_str(), "C=3", buf.data(), cb - 1), 0u);
}

}  // namespace
