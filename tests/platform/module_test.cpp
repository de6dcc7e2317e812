/*
 * Checks that modules are loaded, looked up, named and freed through the Dos calls, against a
 * small library and a broken file placed on a temporary machine. The fixture lays out the files
 * and sets OS2_LIBPATH, which the loads by plain name depend on. A test that loads a module frees
 * its handle again, because loads are counted across the process and a leftover one would let
 * later lookups succeed. Failing calls are checked for their return code and, in some cases, for
 * what they write to the caller's variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kvtest/machine.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

class ModuleTest : public ::testing::Test {
protected:
    // The directory and file are created in mixed case but named in capitals in the path, so
    // loading works only if case is ignored. The broken file sits in the first directory under the
    // name it is later loaded by.
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2/DLL"));
        fs::create_directories(m.Host('C', "Korvid/Dll"));
        fs::copy_file(kvtest::BinDir() + "/libtestmod.so", m.Host('C', "Korvid/Dll/TestMod.dll"));
        kvtest::WriteHostFile(m.Host('C', "OS2/DLL/BROKEN.DLL"), "no module");
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL;C:\\KORVID\\DLL", 1);
    }
    // The environment belongs to the whole process and would otherwise reach the tests that
    // follow.
    void TearDown() override { unsetenv("OS2_LIBPATH"); }
    kvtest::TempMachine m;
};

TEST_F(ModuleTest, LoadsByNameAlongTheLibraryPath) {
    char objname[128] = "";
    HMODULE hmod = 0;
    ASSERT_EQ(DosLoadModule(objname, sizeof objname, "TESTMOD", &hmod), NO_ERROR);
    PFN pfn = nullptr;
    ASSERT_EQ(DosQueryProcAddr(hmod, 0, "TestModAdd", &pfn), NO_ERROR);
    // PFN does not have the function's real signature, so the pointer has to be cast back to it
    // before the call.
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(reinterpret_cast<void*>(pfn))(2, 3), 5);
    char name[CCHMAXPATH];
    ASSERT_EQ(DosQueryModuleName(hmod, sizeof name, name), NO_ERROR);
    EXPECT_STREQ(name, "C:\\Korvid\\Dll\\TestMod.dll");
    // A buffer of strlen bytes has no room for the terminating NUL and is therefore refused.
    EXPECT_EQ(DosQueryModuleName(hmod, static_cast<ULONG>(std::strlen(name)), name), ERROR_BAD_LENGTH);
    EXPECT_EQ(DosQueryProcAddr(hmod, 0, "NoSuchEntry", &pfn), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(DosQueryProcAddr(hmod, 3, nullptr, &pfn), ERROR_INVALID_ORDINAL);
    EXPECT_EQ(DosFreeModule(hmod), NO_ERROR);
    // The only load has been given back, so the handle is dead for lookups and for a second free.
    EXPECT_EQ(DosQueryProcAddr(hmod, 0, "TestModAdd", &pfn), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosFreeModule(hmod), ERROR_INVALID_HANDLE);
}

TEST_F(ModuleTest, LoadingAgainSharesTheModule) {
    HMODULE a = 0, b = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, "testmod", &a), NO_ERROR);
    ASSERT_EQ(DosLoadModule(nullptr, 0, "C:\\KORVID\\DLL\\TESTMOD.DLL", &b), NO_ERROR);
    // One load goes by plain name and one by full path, yet both must end at the same module and
    // handle.
    EXPECT_EQ(a, b);
    PFN count = nullptr;
    ASSERT_EQ(DosQueryProcAddr(a, 0, "TestModCount", &count), NO_ERROR);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(DosFreeModule(a), NO_ERROR);
    // A result of 2 after 1 shows that the module kept its state; the pointer may be called only
    // because b still holds the module.
    EXPECT_EQ(count(), 2);  // still loaded for the second load
    EXPECT_EQ(DosFreeModule(b), NO_ERROR);
}

TEST_F(ModuleTest, ModulesThatCannotLoad) {
    // objname is the name expected back as the cause of the failure. A missing file or a directory
    // gives "module not found", a missing folder "path not found", and a file that is no module
    // "bad format".
    struct Case {
        const char* name;
        APIRET rc;
        const char* objname;
    } cases[] = {
        {"MAGCALLS", ERROR_MOD_NOT_FOUND, "MAGCALLS"},
        {"C:\\KORVID\\NOPE.DLL", ERROR_MOD_NOT_FOUND, "C:\\KORVID\\NOPE.DLL"},
        {"C:\\FEHLT\\NOPE.DLL", ERROR_PATH_NOT_FOUND, "C:\\FEHLT\\NOPE.DLL"},
        {"C:\\KORVID", ERROR_MOD_NOT_FOUND, "C:\\KORVID"},
        {"BROKEN", ERROR_BAD_EXE_FORMAT, "BROKEN"},
    };
    for (const auto& c : cases) {
        char objname[128];
        // The filler contains no NUL, so the comparison holds only if the call writes the name and
        // its terminator.
        std::memset(objname, 0xCC, sizeof objname);
        HMODULE hmod = 77;
        EXPECT_EQ(DosLoadModule(objname, sizeof objname, c.name, &hmod), c.rc) << c.name;
        EXPECT_STREQ(objname, c.objname);
    }
    HMODULE hmod = 0;
    EXPECT_EQ(DosLoadModule(nullptr, 0, nullptr, &hmod), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", nullptr), ERROR_INVALID_PARAMETER);
    unsetenv("OS2_LIBPATH");  // then only the current directory and C:\OS2\DLL
    EXPECT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", &hmod), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, DotIsTheCurrentDirectory) {
    setenv("OS2_LIBPATH", "C:\\OS2\\DLL;.", 1);
    HMODULE hmod = 0;
    // The path leaves out C:\KORVID\DLL, so the module can be found only through the dot, and only
    // after the directory is changed.
    EXPECT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", &hmod), ERROR_MOD_NOT_FOUND);
    ASSERT_EQ(DosSetCurrentDir("C:\\KORVID\\DLL"), NO_ERROR);
    ASSERT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", &hmod), NO_ERROR);
    DosFreeModule(hmod);
}

}  // namespace

namespace {

TEST_F(ModuleTest, LoadedModulesAreFoundByNameOrPath) {
    HMODULE hmod = 0, found = 77;
    EXPECT_EQ(DosQueryModuleHandle("TESTMOD", &found), ERROR_MOD_NOT_FOUND);  // not loaded by asking
    EXPECT_EQ(found, 77u);
    ASSERT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", &hmod), NO_ERROR);
    // A plain name matches in any case, with or without .DLL, but not in part or with another
    // extension. A full path must be the module's own: the same file name in another directory
    // does not match.
    struct Case {
        const char* name;
        APIRET rc;
    } cases[] = {
        {"TESTMOD", NO_ERROR},
        {"testmod", NO_ERROR},
        {"TestMod.DLL", NO_ERROR},
        {"C:\\KORVID\\DLL\\TESTMOD.DLL", NO_ERROR},
        {"c:\\korvid\\dll\\testmod.dll", NO_ERROR},
        {"TESTMO", ERROR_MOD_NOT_FOUND},
        {"TESTMOD.EXE", ERROR_MOD_NOT_FOUND},
        {"DLL", ERROR_MOD_NOT_FOUND},
        {"C:\\OS2\\DLL\\TESTMOD.DLL", ERROR_MOD_NOT_FOUND},
        {"C:\\FEHLT\\TESTMOD.DLL", ERROR_MOD_NOT_FOUND},
        {"", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        // The start value shows that a failed lookup leaves the variable untouched.
        found = 77;
        EXPECT_EQ(DosQueryModuleHandle(c.name, &found), c.rc) << c.name;
        EXPECT_EQ(found, c.rc == NO_ERROR ? hmod : 77u) << c.name;
    }
    EXPECT_EQ(DosQueryModuleHandle(nullptr, &found), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQueryModuleHandle("TESTMOD", nullptr), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
    // The last free removes the module from the lookup as well.
    EXPECT_EQ(DosQueryModuleHandle("TESTMOD", &found), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, ModuleNameOfTheProgramAndOfUnknownHandles) {
    PPIB ppib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(nullptr, &ppib), NO_ERROR);
    // The environment is a row of NUL-terminated strings closed by an empty one; the loop steps
    // from string to string and stops at that empty one.
    const char* p = ppib->pib_pchenv;
    while (*p) p += std::strlen(p) + 1;
    std::string program = p + 1;  // what follows the environment block
    char name[CCHMAXPATH];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(DosQueryModuleName(NULLHANDLE, sizeof name, name), NO_ERROR);
    EXPECT_EQ(name, program);
    // The size without the NUL is one byte short.
    EXPECT_EQ(DosQueryModuleName(NULLHANDLE, static_cast<ULONG>(program.size()), name), ERROR_BAD_LENGTH);
    HMODULE hmod = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, "TESTMOD", &hmod), NO_ERROR);
    EXPECT_EQ(DosQueryModuleName(hmod + 1000, sizeof name, name), ERROR_INVALID_HANDLE);
    ASSERT_EQ(DosFreeModule(hmod), NO_ERROR);
    EXPECT_EQ(DosQueryModuleName(hmod, sizeof name, name), ERROR_INVALID_HANDLE);  // freed
}

}  // namespace
