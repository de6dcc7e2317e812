/*
 * Runs the prf program as a child process on profiles in a temporary machine and checks its exit
 * status, its output and the files it leaves behind. One test follows a profile through setting,
 * listing, getting and deleting, and reads it back through kv::profile to see the stored bytes.
 * The others feed it wrong calls, damaged files, and FIFOs, folders and devices, which it must
 * refuse without changing them. Profiles are named by host path or by OS/2 path, and both reach
 * the same file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/helpers/fifo_guard.h"

#include "kv/cp850.h"
#include "kv/profile.h"
#include "kvtest/machine.h"
#include "os2/errors.h"
#include "kvtest/run.h"

namespace fs = std::filesystem;
using namespace kv::literals;

class PrfTool : public ::testing::Test {
protected:
    // The folder has to be there before prf runs: a set into a folder that does not exist fails
    // with "bad OS/2 path", as the error cases show.
    void SetUp() override { fs::create_directories(m.Host('C', "OS2")); }
    std::string Host() const { return m.Host('C', "OS2/OS2.INI"); }
    kvtest::TempMachine m;
};

TEST_F(PrfTool, SetsListsGetsAndDeletes) {
    ASSERT_EQ(kvtest::Run("prf", {Host(), "set", "Größe", "Schlüssel", "Wert ä"}).status, 0);
    ASSERT_EQ(kvtest::Run("prf", {"c:\\os2\\os2.ini", "set", "App", "leer", ""}).status, 0)
        << "an OS/2 path finds the existing file without case";
    // This value goes in through the library because a program argument ends at its first zero
    // byte. The length 2 is given for the same reason: without it the string would be built empty.
    ASSERT_EQ(kv::profile::UpdateFile(Host(), [](kv::profile::Profile& p) {
                  p.Set("App", "bin", std::string("\x00\xff", 2));
                  return true;
              }),
              NO_ERROR);
    kv::profile::Profile p;
    ASSERT_EQ(kv::profile::LoadFile(Host(), p), NO_ERROR);
    const std::string* value = p.Find("Größe"_cp850.c_str(), "Schlüssel"_cp850.c_str());
    ASSERT_NE(value, nullptr);
    // prf stores text in code page 850 with a zero byte at its end, and that byte counts as part
    // of the value.
    EXPECT_EQ(*value, std::string("Wert ä"_cp850.c_str()) + '\0');

    auto list = kvtest::Run("prf", {Host()});
    EXPECT_EQ(list.status, 0) << list.err;
    // Applications and keys are listed in the order they were first set. Text comes back in quotes
    // without its zero byte, while 00 ff does not end in zero and is shown as hex.
    EXPECT_EQ(list.out, "[Größe]\n  Schlüssel = \"Wert ä\"\n[App]\n  leer = \"\"\n  bin = hex 00 ff\n");
    EXPECT_EQ(kvtest::Run("prf", {Host(), "list", "App"}).out, "[App]\n  leer = \"\"\n  bin = hex 00 ff\n");
    EXPECT_EQ(kvtest::Run("prf", {Host(), "get", "Größe", "Schlüssel"}).out, "\"Wert ä\"\n");

    EXPECT_EQ(kvtest::Run("prf", {Host(), "delete", "App", "bin"}).status, 0);
    // Without a key the whole application goes, so only App is left in the last listing.
    EXPECT_EQ(kvtest::Run("prf", {Host(), "delete", "Größe"}).status, 0);
    EXPECT_EQ(kvtest::Run("prf", {Host()}).out, "[App]\n  leer = \"\"\n");
}

TEST_F(PrfTool, ErrorsAreNamedAndFail) {
    kvtest::WriteHostFile(m.Host('C', "OS2/KAPUTT.INI"), "kein Profil, aber lang genug");
    ASSERT_EQ(kvtest::Run("prf", {Host(), "set", "A", "k", "v"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a call with wrong arguments, 1 for a proper call that could not be carried
        // out.
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "usage"},
        {{"x", "frobnicate"}, 2, "usage"},
        {{"x", "set", "A", "k"}, 2, "usage"},
        {{"x", "get", "A"}, 2, "usage"},
        {{"C:\\OS2\\FEHLT.INI"}, 1, "no such profile"},
        {{"C:\\FEHLT\\X.INI", "set", "A", "k", "v"}, 1, "bad OS/2 path"},
        {{"C:\\OS2\\KAPUTT.INI"}, 1, "damaged"},
        {{"C:\\OS2\\KAPUTT.INI", "set", "A", "k", "v"}, 1, "left as it is"},
        {{"C:\\OS2\\OS2.INI", "get", "A", "fehlt"}, 1, "no key"},
        {{"C:\\OS2\\OS2.INI", "list", "Fehlt"}, 1, "no application"},
        {{"C:\\OS2\\OS2.INI", "delete", "Fehlt"}, 1, "nothing to delete"},
        {{"C:\\OS2\\OS2.INI", "set", "", "k", "v"}, 1, "empty"},
        {{"C:\\OS2\\OS2.INI", "set", "A", "k", "日本"}, 1, "code page 850"},
    };
    for (const auto& c : cases) {
        auto r = kvtest::Run("prf", c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The set on the damaged file failed above; its old content must still be there byte for byte.
    EXPECT_EQ(kvtest::ReadHostFile(m.Host('C', "OS2/KAPUTT.INI")), "kein Profil, aber lang genug");
}

TEST_F(PrfTool, ASpecialFileIsNamedAndRefusedAtOnce) {
    const std::string fifo = m.Host('C', "OS2/FIFO.INI");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, so a prf
    // that simply opened its profile would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(m.Host('C', "OS2/ORDNER.INI"));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"C:\\OS2\\FIFO.INI"}, "a FIFO (named pipe), not a profile file"},
        {{fifo, "get", "A", "k"}, "a FIFO (named pipe), not a profile file"},
        {{"C:\\OS2\\FIFO.INI", "set", "A", "k", "v"}, "a FIFO (named pipe), not a profile file"},
        {{"C:\\OS2\\FIFO.INI", "delete", "A"}, "a FIFO (named pipe), not a profile file"},
        {{"C:\\OS2\\ORDNER.INI", "list"}, "a folder, not a profile file"},
        {{"C:\\OS2\\ORDNER.INI", "set", "A", "k", "v"}, "a folder, not a profile file"},
        {{"/dev/null"}, "a device, not a profile file"},
    };
    for (const auto& c : cases) {
        kvtest::Result r;
        // The run happens inside the lambda, which fills r by reference; status and error text are
        // checked only after the helper has returned.
        EXPECT_TRUE(helpers::EndsWithoutTheOtherEnd(fifo, [&] { r = kvtest::Run("prf", c.args); }))
            << c.args[0] << ": prf waited for a writer of the FIFO";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // lstat looks at the directory entry itself, so a FIFO replaced by a regular file or a link
    // would be noticed.
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it is";
    EXPECT_TRUE(fs::is_empty(m.Host('C', "OS2/ORDNER.INI")));
}
