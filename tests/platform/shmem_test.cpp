/*
 * Checks named, unnamed and private memory blocks through the OS/2 calls, and the names of the
 * host objects behind them. A named block counts its uses within the process: an allocation or a
 * get adds one, DosFreeMem takes one away, and the last free removes the block. The ipc_helper
 * program opens the same block from a second process and reports back through an event semaphore.
 * Each test has its own TempMachine, so several can use the same block name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kv/fault.h"
#include "kv/machine.h"
#include "kvtest/machine.h"
#include "kvtest/run.h"
#include "os2.h"

namespace {

int RunHelper(std::vector<std::string> args) { return kvtest::Run("ipc_helper", std::move(args)).status; }

constexpr const char* kBlock = "\\SHAREMEM\\Korvid.Avelin";

class ShmemTest : public ::testing::Test {
protected:
    kvtest::TempMachine m;
};

TEST_F(ShmemTest, TwoProcessesShareANamedBlockAndASemaphore) {
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, kBlock, 65536, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
    auto* bytes = static_cast<unsigned char*>(p);
    // A new block must read as zeros, up to its last byte.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(bytes[i], 0) << i;
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem("\\SEM32\\Korvid.Marlo", &hev, 0, FALSE), NO_ERROR);
    // The helper gets the block's name in lower case and must still reach the same block.
    EXPECT_EQ(RunHelper({"shm-write", "\\sharemem\\korvid.avelin", "\\SEM32\\Korvid.Marlo", "C:\\OS2\\OS2.INI"}), 0);
    // The helper has already ended, so its post must be visible without waiting.
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), NO_ERROR);
    EXPECT_STREQ(static_cast<char*>(p), "C:\\OS2\\OS2.INI");
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

TEST_F(ShmemTest, NamedBlockResults) {
    PVOID p = nullptr, q = nullptr, r = nullptr;
    EXPECT_EQ(DosGetNamedSharedMem(&q, kBlock, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(DosAllocSharedMem(&p, kBlock, 4096, fALLOC), NO_ERROR);
    EXPECT_EQ(DosAllocSharedMem(&q, kBlock, 4096, fALLOC), ERROR_ALREADY_EXISTS);
    // A get in the process that made the block returns the same address and adds a use, so p, q
    // and r are one pointer that needs three frees.
    ASSERT_EQ(DosGetNamedSharedMem(&q, "\\SHAREMEM\\KORVID.AVELIN", PAG_READ | PAG_WRITE), NO_ERROR);
    EXPECT_EQ(q, p);
    ASSERT_EQ(DosGetNamedSharedMem(&r, kBlock, PAG_READ), NO_ERROR);
    EXPECT_EQ(r, p);
    // Three uses, three frees; then the block is gone.
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    static_cast<char*>(p)[0] = 'x';  // still mapped for the last use
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(DosGetNamedSharedMem(&q, kBlock, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
}

TEST_F(ShmemTest, FaultsCanBeInjectedByName) {
    // The last argument limits a fault to names containing that text. Each fault strikes once: the
    // block named Other is allocated normally, the first allocation of kBlock fails and the second
    // succeeds.
    kv::fault::Arm("DosGetNamedSharedMem", ERROR_NOT_ENOUGH_MEMORY, 1, 1, "Korvid.Avelin");
    kv::fault::Arm("DosAllocSharedMem", ERROR_NOT_ENOUGH_MEMORY, 1, 1, "Korvid.Avelin");
    PVOID p = nullptr, other = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&other, "\\SHAREMEM\\Other", 16, fALLOC), NO_ERROR);
    EXPECT_EQ(DosGetNamedSharedMem(&p, kBlock, PAG_READ | PAG_WRITE), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DosAllocSharedMem(&p, kBlock, 16, fALLOC), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DosAllocSharedMem(&p, kBlock, 16, fALLOC), NO_ERROR);
    kv::fault::Clear();
    DosFreeMem(p);
    DosFreeMem(other);
}

TEST_F(ShmemTest, ChecksArguments) {
    PVOID p = nullptr;
    // The first three rows have a valid name and a wrong size or flags: no bytes, commit without
    // any access right, and a bit that is not accepted. The other four have valid sizes and flags
    // and a wrong name.
    struct Case {
        const char* name;
        ULONG cb;
        ULONG flag;
        APIRET rc;
    } cases[] = {
        {"\\SHAREMEM\\X", 0, fALLOC, ERROR_INVALID_PARAMETER},
        {"\\SHAREMEM\\X", 16, PAG_COMMIT, ERROR_INVALID_PARAMETER},
        {"\\SHAREMEM\\X", 16, fALLOC | 0x80000, ERROR_INVALID_PARAMETER},
        {"Korvid.Avelin", 16, fALLOC, ERROR_INVALID_NAME},
        {"\\SEM32\\X", 16, fALLOC, ERROR_INVALID_NAME},
        {"\\SHAREMEM\\", 16, fALLOC, ERROR_INVALID_NAME},
        {"\\SHAREMEM\\a?b", 16, fALLOC, ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) EXPECT_EQ(DosAllocSharedMem(&p, c.name, c.cb, c.flag), c.rc) << c.name;
    EXPECT_EQ(DosAllocSharedMem(nullptr, "\\SHAREMEM\\X", 16, fALLOC), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetNamedSharedMem(&p, "\\SHAREMEM\\X", 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosGetNamedSharedMem(&p, "X", PAG_READ), ERROR_INVALID_NAME);
    EXPECT_EQ(DosAllocMem(&p, 0, fALLOC), ERROR_INVALID_PARAMETER);
    // OBJ_GIVEABLE is refused for private memory, while the test below uses it for an unnamed
    // shared block.
    EXPECT_EQ(DosAllocMem(&p, 16, OBJ_GIVEABLE | fALLOC), ERROR_INVALID_PARAMETER);
    int local = 0;
    EXPECT_EQ(DosFreeMem(&local), ERROR_INVALID_ADDRESS);
}

TEST_F(ShmemTest, PrivateAndUnnamedBlocksAreZeroFilled) {
    PVOID a = nullptr, b = nullptr;
    ASSERT_EQ(DosAllocMem(&a, 10000, fALLOC), NO_ERROR);
    ASSERT_EQ(DosAllocSharedMem(&b, nullptr, 10000, fALLOC | OBJ_GIVEABLE), NO_ERROR);
    for (PVOID p : {a, b}) {
        auto* bytes = static_cast<unsigned char*>(p);
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(bytes[i], 0);
        // Writes the whole block. With pages of 4096 bytes, 10000 is two pages and 1808 bytes, so
        // the partly used last page is covered too.
        std::memset(p, 0xCC, 10000);
        EXPECT_EQ(DosFreeMem(p), NO_ERROR);
        EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
    }
}

TEST_F(ShmemTest, ObjectsAreOwnerOnlyAndRemovedWithTheNamespace) {
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, kBlock, 4096, fALLOC), NO_ERROR);
    // On Linux, a shared memory object shows up as a file in /dev/shm. The object name brings its
    // own leading slash.
    std::string host = "/dev/shm" + kv::machine::ObjectName("shm", kBlock);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
    // Only the owner may read and write; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(host, "/dev/shm" + kv::machine::ObjectName("shm", "\\sharemem\\korvid.AVELIN"));
    // The kind is part of the object name, so a block and a semaphore with equal names do not
    // collide.
    EXPECT_NE(host, "/dev/shm" + kv::machine::ObjectName("sem", kBlock));
    // The block is still in use here; removing the namespace takes its host file away all the
    // same.
    kv::machine::RemoveNamespace();
    EXPECT_NE(stat(host.c_str(), &st), 0);
    DosFreeMem(p);
}

TEST(ObjectNames, AreBoundedAndKeepLongNamesApart) {
    // The prefix has 10 characters, so each name has 251 and cannot fit under the bound
    // unshortened. They differ only in the last character, so simply cutting them off would make
    // them equal.
    std::string a = "\\SHAREMEM\\" + std::string(240, 'a') + "1";
    std::string b = "\\SHAREMEM\\" + std::string(240, 'a') + "2";
    EXPECT_LT(kv::machine::ObjectName("shm", a).size(), 250u);
    EXPECT_NE(kv::machine::ObjectName("shm", a), kv::machine::ObjectName("shm", b));
    std::string odd = kv::machine::ObjectName("shm", "\\SHAREMEM\\a/b c\x81");
    // The search starts at index 1 because the leading slash belongs there; another one would make
    // a path of the name.
    EXPECT_EQ(odd.find('/', 1), std::string::npos);
    EXPECT_EQ(odd.find(' '), std::string::npos);
}

}  // namespace
