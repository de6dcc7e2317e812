// objtool as a person's tool: classes registered, objects made (an abstract
// one too), users of the class made with a password and a private system
// profile set on their pages, and from the class's template.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EA.h"
#include "UserFlags.h"
#include "kv/machine.h"
#include "kvtest/machine.h"

namespace {

// Unlike a single captured stream, the two are kept apart here: the tests read the new object's
// path from standard output alone.
struct ToolRun {
    int status = -1;
    std::string output;  // standard output
    std::string errors;
};

// Gives each test a machine of its own with the class DLL on its library path. The settings go
// into this process's environment, where both the EA calls made here and the objtool processes
// started by Run find them.
class ObjToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m.Host('C', "OS2/DLL"));
        std::filesystem::create_directories(m.Host('C', "KORVID"));
        // Registering the class needs its DLL in the directory that OS2_LIBPATH names below.
        std::filesystem::copy_file(kvtest::BinDir() + "/KORVID.DLL", m.Host('C', "OS2/DLL/KORVID.DLL"));
        setenv("OS2_DRIVES", m.DrivesSetting().c_str(), 1);
        setenv("OS2_MACHINE", m.Name().c_str(), 1);
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        // Has to follow the setenv calls, so that this process takes up the new drives as well.
        kv::machine::Reload();
    }
    void TearDown() override {
        for (const char* name : {"OS2_LIBPATH", "USER_INI", "SYSTEM_INI"}) unsetenv(name);
    }

    // Takes the arguments by value because argv needs writable strings. Each call is a process of
    // its own, so whatever one call creates must last on the machine for the next to find it.
    ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
        std::string in = m.Root() + "/stdin.txt", out = m.Root() + "/stdout.txt", err = m.Root() + "/stderr.txt";
        kvtest::WriteHostFile(in, input);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(open(in.c_str(), O_RDONLY), 0);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            std::string prog = kvtest::BinDir() + "/objtool";
            std::vector<char*> argv{prog.data()};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            // Reached only when execv fails; it ends the child without returning into the test.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kvtest::ReadHostFile(out), kvtest::ReadHostFile(err)};
    }

    // The desktop, the templates folder and the class, as a machine has them.
    void Desk() {
        // The order counts: the templates folder is placed in the desktop by its object ID, so the
        // desktop must be there first.
        ASSERT_EQ(Run({"register", "Korvid", "KORVID"}).status, 0);
        ASSERT_EQ(Run({"create", "WPDesktop", "Arbeitsoberfläche", "C:\\", "OBJECTID=<WP_DESKTOP>"}).status, 0);
        ASSERT_EQ(Run({"create", "WPTemplates", "Schablonen", "<WP_DESKTOP>", "OBJECTID=<WP_TEMPS>"}).status, 0);
    }

    static ULONG Flags(const std::string& dir) {
        ULONG ulFlags = 0;
        STRUC_EAT_DATA v{};
        v.uscValue = sizeof ulFlags;
        v.pValue = &ulFlags;
        return EARead(dir.c_str(), "KORVID.FLAGS", &v) ? ulFlags : 0xFFFFFFFF;
    }
    static std::string Ascii(const std::string& dir, const char* name) {
        char buf[1024] = {};
        USHORT cb = sizeof buf;
        // "(none)" keeps an EA that cannot be read apart from one that is empty.
        return EAReadASCII(dir.c_str(), name, buf, &cb) ? buf : "(none)";
    }
    // Cuts the path off before its newline, so "C:\KORVID\Anna\n" becomes usable as a directory
    // name; text without a newline comes back whole.
    static std::string Line(const std::string& text) { return text.substr(0, text.find('\n')); }

    kvtest::TempMachine m;
};

TEST_F(ObjToolTest, ClassesAndObjects) {
    EXPECT_EQ(Run({"register", "Korvid", "KORVID"}).status, 0);
    // No DLL of this name exists on the machine, so registration fails with status 1; a command
    // with its arguments missing gives 2.
    ToolRun missing = Run({"register", "Fehlt", "FEHLT"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot be registered"), std::string::npos) << missing.errors;
    ToolRun desktop = Run({"create", "WPDesktop", "Arbeitsoberfläche", "C:\\", "OBJECTID=<WP_DESKTOP>"});
    EXPECT_EQ(desktop.status, 0) << desktop.errors;
    EXPECT_EQ(desktop.output, "C:\\Arbeitsoberfläche\n");
    ToolRun shadow = Run({"create", "WPShadow", "Korvid", "<WP_DESKTOP>", "SHADOWID=C:\\KORVID"});
    EXPECT_EQ(shadow.status, 0) << shadow.errors;
    EXPECT_EQ(shadow.output, "") << "an abstract object has no path";
    // The location is an object ID that nothing carries, so the folder has no place to go.
    EXPECT_EQ(Run({"create", "WPFolder", "X", "<FEHLT>"}).status, 1);
    EXPECT_EQ(Run({"deregister", "Korvid"}).status, 0);
    EXPECT_EQ(Run({"create"}).status, 2);
}

TEST_F(ObjToolTest, UsersAsTheirPagesSetThem) {
    Desk();
    ToolRun anna = Run({"user", "C:\\KORVID", "Anna", "--password-stdin"}, "geheim\n");
    ASSERT_EQ(anna.status, 0) << anna.errors;
    std::string dir = Line(anna.output);
    EXPECT_EQ(dir, "C:\\KORVID\\Anna");
    EXPECT_TRUE(Flags(dir) & FL_PWDENABLE);
    std::string stored = Ascii(dir, "KORVID.PASSWORD");
    // rfind at position 0 tests whether the stored text begins with this prefix.
    EXPECT_EQ(stored.rfind("$y$", 0), 0u) << "the stored form: " << stored;
    EXPECT_EQ((anna.output + anna.errors).find("geheim"), std::string::npos);

    ToolRun bernd = Run({"user", "C:\\KORVID", "Bernd", "--private-system"});
    ASSERT_EQ(bernd.status, 0) << bernd.errors;
    // Masking both bits checks two things at once: the private profile is on and the password is
    // off.
    EXPECT_EQ(Flags(Line(bernd.output)) & (FL_PRIVATESYS | FL_PWDENABLE), ULONG{FL_PRIVATESYS});

    // A lone newline is an empty password. With --password-stdin it is refused with status 1,
    // while a missing user name is a usage error with status 2.
    EXPECT_EQ(Run({"user", "C:\\KORVID", "Leer", "--password-stdin"}, "\n").status, 1) << "no password given";
    EXPECT_EQ(Run({"user", "C:\\KORVID"}).status, 2);
}

TEST_F(ObjToolTest, AUserFromTheTemplate) {
    Desk();
    // Run before the template is made, on purpose: --from-template must fail instead of falling
    // back to a plain new user.
    EXPECT_EQ(Run({"user", "C:\\KORVID", "Lisa", "--from-template"}).status, 1) << "no template yet";
    ASSERT_EQ(Run({"create", "Korvid", "Benutzer", "<WP_TEMPS>", "TEMPLATE=YES,NODELETE=YES,NOLINK=YES"}).status, 0);
    ToolRun lisa = Run({"user", "C:\\KORVID", "Lisa", "--from-template", "--password-stdin"}, "lisa1\n");
    ASSERT_EQ(lisa.status, 0) << lisa.errors;
    std::string dir = Line(lisa.output);
    EXPECT_EQ(dir, "C:\\KORVID\\Lisa") << "named by her title, not the template's";
    // The long name is checked as well as the path, because a copy could take the new directory
    // name and still carry the template's title.
    EXPECT_EQ(Ascii(dir, ".LONGNAME"), "Lisa");
    EXPECT_TRUE(Flags(dir) & FL_PWDENABLE);
}

}  // namespace
