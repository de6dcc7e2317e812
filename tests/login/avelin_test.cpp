// The login program on the headless screen: a machine with users below
// ZELL, a shell that records what it was given, keys typed as a person
// types them and the picture read back.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Avelin.h"
#include "CardIndex.h"
#include "Chiffre.h"
#include "EA.h"
#include "TwInternal.h"
#include "UserDir.h"
#include "kv/clock.h"
#include "kv/console.h"
#include "kv/cp850.h"
#include "kv/fault.h"
#include "kv/machine.h"
#include "kv/trace.h"
#include "kvtest/machine.h"
#include "os2/errors.h"
#include "userfixture.h"

using namespace kv::literals;
namespace con = kv::console;
namespace fs = std::filesystem;
using fixture::MakeUser;

namespace {

// Value-initialising k sets every other field to zero, so the status flags are clear and the key
// reads as a plain character. The scan code can stay 0 for typed text, as Type() leaves it.
KBDKEYINFO CharKey(UCHAR ch, UCHAR scan = 0) {
    KBDKEYINFO k{};
    k.chChar = ch;
    k.chScan = scan;
    return k;
}
// A function key has no character: chChar is 0 and the scan code alone tells F2 (0x3C) from F10
// (0x44). The extended-code flag must be set, as CharKey leaves fbStatus at zero.
KBDKEYINFO ExtKey(UCHAR scan) {
    KBDKEYINFO k = CharKey(0, scan);
    k.fbStatus = KBDTRF_EXTENDED_CODE;
    return k;
}
const KBDKEYINFO kEnter = CharKey(0x0D, 0x1C);
const KBDKEYINFO kTab = CharKey(0x09, 0x0F);
const KBDKEYINFO kEsc = CharKey(0x1B, 0x01);
const KBDKEYINFO kF2 = ExtKey(0x3C);
const KBDKEYINFO kF9 = ExtKey(0x43);
const KBDKEYINFO kF10 = ExtKey(0x44);

// A message number of the tests' own, placed above TM_USER. Only ProbeProc acts on it, and Sync()
// posts it to mark a place in the message queue.
constexpr ULONG TM_PROBE = TM_USER + 0x77;
// Guards gProbesHandled, which the message loop's thread writes and the test's thread waits for in
// Sync().
std::mutex gProbeMutex;
std::condition_variable gProbed;
ULONG gProbesHandled = 0;

// Window procedure of the probe window. Messages are handled in the order they were queued, so
// once the probe numbered mp1 arrives here, what was queued before it has been dispatched. It
// stores that number and wakes Sync(); every other message gets the default handling.
ULONG ProbeProc(TWHWND hwnd, ULONG msg, ULONG mp1, ULONG mp2) {
    if (msg != TM_PROBE) return TwDefWindowProc(hwnd, msg, mp1, mp2);
    std::lock_guard lock(gProbeMutex);
    gProbesHandled = mp1;
    gProbed.notify_all();
    return 0;
}

// What RecordShutdown() saw at the moment of the call. The picture and the cursor have to be
// copied there, because the tests look at them later, when the screen may have changed.
int gShutdowns = 0;
std::string gShutdownPicture;
std::string gShutdownCursor;
// Stands in for the program's wait at the end of a shutdown, through pfnShutdownWait. It returns,
// so the test goes on after the shutdown and can count the calls.
VOID RecordShutdown(VOID) {
    ++gShutdowns;
    gShutdownPicture = con::Dump();
    gShutdownCursor = con::QueryCursor().Hidden() ? "hidden" : "shown";
}

// One finished run of the fake shell, as Runs() reads it from the log: its arguments, with the
// program's path first, and the environment it was given.
struct ShellRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

// The resource script that the program copies for a user without profiles. The test for Gast
// expects the three parts "Desktop;WPDesktop;<WP_NOWHERE>" to come back as "Gast;KorvidF;" and
// Gast's directory.
const std::string kDesktopRc =
    "CODEPAGE 850\r\nSTRINGTABLE\r\nBEGIN\r\n"
    "  \"PM_InstallObject\" \"Desktop;WPDesktop;<WP_NOWHERE>\" \"OBJECTID=<WP_DESKTOP>\"\r\nEND\r\n";

constexpr const char* kUsers = "C:\\KORVID\\Benutzer";

// Sets up a machine with five users and drives the login program by keys alone. After Start() the
// message loop usually runs on the thread ui, so a test feeds keys, calls Sync() and only then
// reads the screen, the fields, the shared block or the shell's log. With Start(false) there is no
// second thread, and the test moves the loop itself with Pump() and Tick().
class AvelinTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m.Host('C', "OS2"));
        fs::create_directories(m.Host('C', "TOOLS"));
        // The same fake shell goes under two names. The path it logs as its first argument then
        // tells whether the program chose the default shell or the user's own.
        fs::copy_file(kvtest::BinDir() + "/fake_shell", m.Host('C', "OS2/PMSHELL.EXE"));
        fs::copy_file(kvtest::BinDir() + "/fake_shell", m.Host('C', "TOOLS/OWN.EXE"));
        fs::copy_file(kvtest::BinDir() + "/fake_makeini", m.Host('C', "OS2/MAKEINI.EXE"));
        kvtest::WriteHostFile(m.Host('C', "OS2/INI.RC"), kDesktopRc);
        kvtest::WriteHostFile(m.Host('C', "OS2/INISYS.RC"), "CODEPAGE 850\r\n");
        kvtest::WriteHostFile(m.Host('C', "OS2/OS2.INI"), "boot");
        kvtest::WriteHostFile(m.Host('C', "OS2/OS2SYS.INI"), "boot");
        shellLog = m.Root() + "/shell.log";
        makeiniLog = m.Root() + "/makeini.log";
        setenv("KV_SHELL_LOG", shellLog.c_str(), 1);
        setenv("KV_MAKEINI_LOG", makeiniLog.c_str(), 1);
        setenv("USER_INI", "C:\\OS2\\OS2.INI", 1);
        setenv("SYSTEM_INI", "C:\\OS2\\OS2SYS.INI", 1);
        setenv("ZELL", kUsers, 1);
        // getenv gives a null pointer for a variable that is not set, and a std::string must not
        // be built from one; an unset PATH is kept as empty text.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // C:\TOOLS is the second entry so that OWN.EXE, which Eigen names without a directory, can
        // be found only by a search along PATH.
        setenv("PATH", "C:\\OS2;C:\\TOOLS", 1);
        unsetenv("OS2_BOOT_CONTROL");
        unsetenv("OS2_LIBPATH");
        // Must be in place before a test presses F10 or calls AvelinRun with wrong arguments,
        // since both end in this hook.
        pfnShutdownWait = RecordShutdown;
        gShutdowns = 0;
        {
            std::lock_guard lock(gProbeMutex);
            // The count is global while probesPosted starts at 0 with each fixture. Were 5 left
            // over from the last test, the first Sync() here would wait for 1, find 5 and return
            // before anything was handled.
            gProbesHandled = 0;
        }
        con::UseHeadless();

        MakeUser({.dir = Dir("anna"), .title = "Anna", .password = "Geheim", .environment = "LANG=de\r\n"});
        // An OS2.INI already in the directory means that the profile compiler is not run for this
        // user; the login test checks that its log was never written.
        fixture::WriteFile(Dir("anna") + "\\OS2.INI", "ready");
        MakeUser({.dir = Dir("gast"), .title = "Gast"});  // no password, no profiles yet
        // The one user with a system profile of his own, which gives his shell a separate
        // environment. The text tests two cases: "PATH=" with nothing behind it removes the
        // variable, and the last line counts though no line end follows it.
        MakeUser({.dir = Dir("privat"),
                  .title = "Privat",
                  .ulFlag = 0x6BC,
                  .environment = "PATH=\r\nFOO=bar",
                  .systemProfile = "OS2SYS.INI",
                  .systemResource = "C:\\OS2\\INISYS.RC"});
        fixture::WriteFile(Dir("privat") + "\\OS2.INI", "ready");
        fixture::WriteFile(Dir("privat") + "\\OS2SYS.INI", "ready");
        MakeUser({.dir = Dir("eigen"), .title = "Eigen", .protShell = "OWN.EXE"});
        fixture::WriteFile(Dir("eigen") + "\\OS2.INI", "ready");
        // The shell named here exists nowhere on the machine. RefusedRequestsShowTheirMessage
        // replaces this text by a binary attribute to get a different refusal.
        MakeUser({.dir = Dir("kaputt"), .title = "Kaputt", .protShell = "NOSUCH.EXE"});
    }

    void TearDown() override {
        // Only Start(true) makes the thread. It has to end before the window system is stopped
        // below, as it works on the same queue and windows; a std::thread destroyed while still
        // joinable would also end the whole test program.
        if (ui.joinable()) {
            TwPostMsg(HWND_SCREEN, TM_QUIT, 0, 0);
            TwPostMsg(HWND_SCREEN, TM_QUIT, 0, 0);  // one for a modal loop, one for the program's
            ui.join();
        }
        // The clock is shared by the whole process, so a test that stopped it must not leave it
        // standing for the next one.
        kv::clock::SetManual(false);
        MCClose();
        MCFree();
        FreeUserLists();
        AvelinStopWindowSystem();
        con::Shutdown();
        setenv("PATH", savedPath.c_str(), 1);
        // The list also holds variables that only the card tests set, so their fixture needs no
        // TearDown() of its own.
        for (const char* v : {"KV_SHELL_LOG", "KV_MAKEINI_LOG", "USER_INI", "SYSTEM_INI", "ZELL", "OS2_LIBPATH",
                              "KV_CARD_PIPE"})
            unsetenv(v);
    }

    // Gives the path as the program sees it, with drive and backslashes. Host-side file functions
    // need m.Host() instead.
    static std::string Dir(const std::string& name) { return std::string(kUsers) + "\\" + name; }

    // Writes the program's settings as extended attributes of OS2SYS.INI; to be called before
    // Start(), which reads them. A null pointer leaves the attribute out, which is not the same as
    // storing an empty text. The administrator password is stored in its hashed form, as the
    // program expects to find it.
    static void Settings(const char* timeout, const char* defUser, const char* adminPwd = nullptr) {
        const char* pszIni = "C:\\OS2\\OS2SYS.INI";
        BOOL fOk = TRUE;
        if (timeout) fOk &= EAWriteASCII(pszIni, "AVELIN.DEFTIMEOUT", timeout);
        if (defUser) fOk &= EAWriteASCII(pszIni, "AVELIN.DEFUSER", defUser);
        if (adminPwd) fOk &= EAWriteASCII(pszIni, "AVELIN.PASSWD", fixture::StoredForm(adminPwd).c_str());
        ASSERT_TRUE(fOk);
    }

    // The program's start-up and its login screen. With fThread the
    // message loop runs on a thread of its own, as in the program;
    // otherwise the test pumps the queue.
    void Start(bool fThread = true) {
        ASSERT_TRUE(AvelinStartup());
        ASSERT_TRUE(AvelinStartWindowSystem());
        // Start() does not pass through AvelinRun, so the shell that would come from the command
        // line is set by hand.
        std::snprintf(szDefShell, sizeof szDefShell, "C:\\OS2\\PMSHELL.EXE");
        // The probe window exists only to receive TM_PROBE. It belongs to the screen and not to
        // the login dialog, so it stays reachable whatever the dialog does.
        hwndProbe = TwCreateWindow(HWND_SCREEN, TwRegisterDlgClass(ProbeProc), "", 0, 0, 0, 0, 0, HWND_SCREEN, 0x7777);
        ASSERT_NE(hwndProbe, 0u);
        hwndLogin = TwLoadDlg(HWND_SCREEN, HWND_SCREEN, LoginDlgProc, atmplAvelin, DLG_LOGIN);
        ASSERT_NE(hwndLogin, 0u);
        if (fThread) {
            // Both window handles are set before the thread starts, so it can rely on them. From
            // here on the test must not take messages from the queue itself: Pump() and Tick() are
            // for Start(false) only.
            ui = std::thread([] {
                TWMSG msg;
                while (TwGetMsg(&msg)) TwDispatchMsg(&msg);
            });
            // Returns when the start-up messages are handled. With a timeout of 0 this includes
            // the default user's whole login, so CountdownZeroStartsAtOnce can read the log
            // straight away.
            Sync();
        } else {
            Pump();
        }
    }

    // The keyboard delivers code page 850, one byte for each key. An "ä" is two bytes in UTF-8 but
    // one here, so without the conversion it would arrive as two keys. The keys are only fed; the
    // caller waits with Sync().
    void Type(const char* utf8) {
        std::string cp850;
        ASSERT_TRUE(kv::Utf8ToCp850(utf8, cp850));
        for (char ch : cp850) con::FeedKey(CharKey(static_cast<UCHAR>(ch)));
    }
    void Press(const KBDKEYINFO& key) { con::FeedKey(key); }
    // Tab n times, each handled before the next key is read.
    void Tab(int n) {
        for (int i = 0; i < n; ++i) {
            Press(kTab);
            Sync();
        }
    }

    // Every key fed is posted and every message before the probe handled.
    void Sync() {
        // The keys have to be taken first. Otherwise the probe could enter the queue ahead of the
        // messages the keys turn into, and Sync() would return before they were handled.
        ASSERT_TRUE(con::WaitKeysTaken()) << "the keyboard thread did not take the keys";
        std::unique_lock lock(gProbeMutex);
        ULONG n = ++probesPosted;
        // ProbeProc needs this mutex on the other thread, so it is not held while the probe is
        // posted.
        lock.unlock();
        ASSERT_TRUE(TwPostMsg(hwndProbe, TM_PROBE, n, 0));
        lock.lock();
        // The condition is tested before the first wait, so a probe handled between posting and
        // locking is not missed. A modal loop dispatches the probe as well, which is why Sync()
        // also returns while a message box or the setup dialog is open.
        ASSERT_TRUE(gProbed.wait_for(lock, std::chrono::seconds(20), [&] { return gProbesHandled >= n; }))
            << "the login program did not come round to the probe";
    }
    // On the test thread: every message now queued.
    static void Pump() {
        // Ends as soon as the queue is empty and does not wait for the keyboard thread. After
        // feeding keys, call con::WaitKeysTaken() first, or the queue may still be empty.
        TWMSG msg;
        while (TwPeekMsg(&msg, TRUE)) TwDispatchMsg(&msg);
    }
    // On the test thread, manual clock: one second on, then its tick handled.
    void Tick() {
        // Needs a running countdown: TwGetMsg waits for a message, and the loop ends only after a
        // TM_TIMER was dispatched. Other messages that come first are handled on the way, so the
        // screen is up to date for the tick.
        kv::clock::Advance(1000);
        TWMSG msg;
        do {
            ASSERT_TRUE(TwGetMsg(&msg));
            TwDispatchMsg(&msg);
        } while (msg.msg != TM_TIMER);
    }

    // A login typed: name, Tab, password, Enter. A key goes to the window
    // that has the focus when the keyboard reads it, so the password waits
    // until the Tab has moved the focus.
    void Login(const char* name, const char* password) {
        Type(name);
        Press(kTab);
        Sync();
        Type(password);
        Press(kEnter);
        // The shell runs while the login is being handled, so when this returns it has ended and
        // its run is complete in the log, or the refusal is on the screen.
        Sync();
    }

    // Both fields emptied and the focus on the name, the program idle.
    void Clear() {
        TwSetWindowText(TwWindowFromID(hwndLogin, DID_USERNAME), "");
        TwSetWindowText(TwWindowFromID(hwndLogin, DID_PASSWORD), "");
        // After a login the focus stays in the password field. Without this the next Login() would
        // type the name there.
        TwSetFocus(TwWindowFromID(hwndLogin, DID_USERNAME));
    }

    std::string Screen() { return con::Dump(); }
    bool Shows(const char* utf8) { return Screen().find(utf8) != std::string::npos; }
    // Counts columns, not bytes: Row(12, 10, 8) returns "Paßwort:", which is 8 characters on the
    // screen but 9 bytes in UTF-8.
    std::string Row(int y, int x = 0, int n = -1) { return con::TextUtf8(y, x, n); }
    // The text comes back in code page 850 as the window holds it, unlike Screen() and Row(). The
    // buffer starts empty, so a query that writes nothing gives an empty string.
    std::string Field(ULONG ulId) {
        CHAR sz[256] = "";
        TwQueryDlgItemText(hwndLogin, ulId, sizeof sz, sz);
        return sz;
    }

    // Parses the fake shell's log anew at each call. A run counts only when its "end" line is
    // there, so a shell that is still writing is left out. No log gives no runs.
    std::vector<ShellRun> Runs() const {
        std::vector<ShellRun> runs;
        std::string text = kvtest::ReadHostFile(shellLog);
        ShellRun run;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            if (line == "end") {
                runs.push_back(run);
                run = ShellRun{};
            } else if (line.rfind("arg=", 0) == 0) {
                run.args.push_back(line.substr(4));
            } else if (line.rfind("env=", 0) == 0) {
                // The search starts behind "env=", so the first equals sign found ends the name.
                // For "env=FOO=bar" it is at position 7: the name is the 3 characters from
                // position 4, the value all that follows, further equals signs included.
                size_t eq = line.find('=', 4);
                run.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
            }
        }
        return runs;
    }
    // The psz fields of the block are offsets from its start, not pointers, and have to go through
    // ShareString.
    static std::string Slot(ULONG ulOffset) { return ShareString(pShare, ulOffset); }

    kvtest::TempMachine m;
    std::string shellLog, makeiniLog, savedPath;
    TWHWND hwndLogin = 0;
    TWHWND hwndProbe = 0;
    ULONG probesPosted = 0;
    std::thread ui;
};

// ---- Statuses and their messages --------------------------------------------

TEST_F(AvelinTest, ScreenAsShownAtStart) {
    Start();
    EXPECT_NE(Row(0).find("OS/2 - Korvid"), std::string::npos) << Screen();
    EXPECT_EQ(Row(2, 4, 13), "Avelin V. 1.1");
    EXPECT_EQ(Row(6, 10, 46), "'ROOT' eingeben für Standard-Arbeitsoberfläche");
    EXPECT_EQ(Row(9, 10, 9), "Benutzer:");
    EXPECT_EQ(Row(12, 10, 8), "Paßwort:");
    EXPECT_EQ(Row(23, 4, 72), "Enter=<OK>    F2=<Default starten>    F9=<Setup>    F10=<Systemabschluß>");
    EXPECT_TRUE(Shows("Systemabschluß")) << Screen();
    // The countdown's place: 17 columns from column 61 of row 2. The countdown tests read the same
    // spot.
    EXPECT_EQ(Row(2, 61, 17), std::string(17, ' ')) << "no countdown without settings";
    EXPECT_EQ(pShare->ulActive & 1u, 1u);
    EXPECT_EQ(Slot(pShare->pszRootUserIni), "C:\\OS2\\OS2.INI");
    EXPECT_EQ(Slot(pShare->pszRootSystemIni), "C:\\OS2\\OS2SYS.INI");
}

TEST_F(AvelinTest, RefusedRequestsShowTheirMessage) {
    // Kaputt's shell attribute becomes a binary value where text belongs, so the user object
    // itself counts as damaged. Weg, made below, has a proper text that names a shell which does
    // not exist, and gets a message of its own.
    ULONG ulBinary = 7;
    STRUC_EAT_DATA v = {EAT_BINARY, sizeof ulBinary, &ulBinary};
    ASSERT_TRUE(EAWrite(Dir("kaputt").c_str(), "KORVID.PROTSHELL", &v));
    MakeUser({.dir = Dir("weg"), .title = "Weg", .protShell = "NOSUCH.EXE"});
    Start();
    struct Case {
        const char* name;
        const char* password;
        const char* message;
    } cases[] = {
        {"", "", "kein Benutzer angegeben!"},
        {"Niemand", "x", "Benutzer nicht gefunden!"},
        {"Anna", "falsch", "falsches Paßwort angegeben!"},
        {"Kaputt", "", "Benutzer möglicherweise fehlerhaft!"},
        {"Weg", "", "Die Shell, die in der PMSHELL-Anweisung angegeben ist, konnte konnte nicht gefunden werden"},
    };
    for (const Case& c : cases) {
        Login(c.name, c.password);
        std::string picture = Screen();
        EXPECT_NE(picture.find("Fehler"), std::string::npos) << c.name << "\n" << picture;
        // Only the first 20 bytes are looked for, because a message box may break a long text over
        // several rows. The shell message has 90 characters and would not be found in one piece.
        std::string firstWords = std::string(c.message).substr(0, 20);
        EXPECT_NE(picture.find(firstWords), std::string::npos) << c.name << "\n" << picture;
        Press(kEnter);
        Sync();
        // A refusal empties the password but keeps the name, so a person can try again without
        // retyping it.
        EXPECT_EQ(Field(DID_PASSWORD), "") << c.name;
        EXPECT_EQ(Field(DID_USERNAME), c.name);
        EXPECT_EQ(Screen().find("Fehler"), std::string::npos) << "the box is gone";
        Clear();
    }
    EXPECT_TRUE(Runs().empty());
    // Exactly one line: of the five refused requests, the wrong password is the one that belongs
    // to Anna. The history is kept in code page 850, so the expected text is converted too.
    EXPECT_EQ(fixture::HistoryOf(Dir("anna")), "Avelin: Falsches Paßwort\n"_cp850.c_str());
}

// ---- Logins that start the shell ----------------------------------------------

TEST_F(AvelinTest, UserWithPasswordGetsTheShellAndTheSlots) {
    Start();
    Login("anna", "Geheim");
    std::vector<ShellRun> runs = Runs();
    // Ends the test here if the run is missing, because runs[0] is read right below.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"C:\\OS2\\PMSHELL.EXE"});
    EXPECT_EQ(runs[0].env["USER_INI"], "C:\\OS2\\OS2.INI") << "the shell inherits the program's environment";
    EXPECT_EQ(Slot(pShare->pszUserIni), Dir("anna") + "\\OS2.INI");
    // Anna has no system profile of her own, so this slot stays empty while the user profile and
    // the environment are filled.
    EXPECT_EQ(Slot(pShare->pszSystemIni), "");
    EXPECT_EQ(Slot(pShare->pszEnvironment), "LANG=de\r\n");
    std::string rootSystem = Slot(pShare->pszRootSystemIni);
    // The slots follow the root paths without a gap. "C:\OS2\OS2SYS.INI" has 17 characters and a
    // closing zero byte, so the user profile slot starts 18 bytes after it; the two profile slots
    // are 256 bytes each.
    EXPECT_EQ(pShare->pszUserIni, pShare->pszRootSystemIni + rootSystem.size() + 1);
    EXPECT_EQ(pShare->pszSystemIni, pShare->pszUserIni + 256);
    EXPECT_EQ(pShare->pszEnvironment, pShare->pszSystemIni + 256);
    EXPECT_EQ(fixture::HistoryOf(Dir("anna")), "Avelin: Profil umgeschaltet\n");
    // Back at the login screen: repainted, password empty, name kept.
    EXPECT_EQ(Row(9, 10, 9), "Benutzer:") << Screen();
    EXPECT_EQ(Field(DID_USERNAME), "anna");
    EXPECT_EQ(Field(DID_PASSWORD), "");
    EXPECT_EQ(Row(13, 10, 60), std::string(60, ' '));
    Type("x");  // the keyboard is the login screen's again, the focus where it was
    Sync();
    EXPECT_EQ(Field(DID_PASSWORD), "x");
    EXPECT_TRUE(fs::exists(m.Host('C', "OS2/OS2.INI")));
    EXPECT_FALSE(fs::exists(makeiniLog)) << "the profiles were ready";
}

TEST_F(AvelinTest, RootInAnyCase) {
    Start();
    for (const char* name : {"root", "ROOT", "Root"}) {
        // No user has this title and the password is arbitrary. The name alone starts the default
        // shell, and the user slots stay empty, since the root desktop uses the boot profiles.
        Login(name, "egal");
        Clear();
    }
    std::vector<ShellRun> runs = Runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const ShellRun& r : runs) EXPECT_EQ(r.args, std::vector<std::string>{"C:\\OS2\\PMSHELL.EXE"});
    EXPECT_EQ(Slot(pShare->pszUserIni), "");
    EXPECT_EQ(Slot(pShare->pszSystemIni), "");
    EXPECT_EQ(Slot(pShare->pszEnvironment), "");
}

TEST_F(AvelinTest, UserWithoutPasswordAndWithoutProfiles) {
    // Remembers which file descriptor 1 stands for. The program sends its output to the null
    // device while the profiles are made, and the comparison of inode and device at the end shows
    // that it was put back.
    struct stat stdoutBefore {};
    ASSERT_EQ(fstat(1, &stdoutBefore), 0);
    Start();
    Login("Gast", "irgendwas");
    ASSERT_EQ(Runs().size(), 1u);
    std::string made = kvtest::ReadHostFile(makeiniLog);
    // The fake compiler logs target and source joined by a bar. The source has to be the copy in
    // Gast's own directory, not the one in C:\OS2.
    EXPECT_NE(made.find(Dir("gast") + "\\OS2.INI|" + Dir("gast") + "\\INI.RC"), std::string::npos) << made;
    EXPECT_EQ(fixture::HistoryOf(Dir("gast")), "Avelin: Initialisierung\n");
    Type("x");  // the keys are the login screen's again, once the wait window is gone
    Sync();
    EXPECT_EQ(Field(DID_PASSWORD), "x");
    std::string copy = kvtest::ReadHostFile(m.Host('C', "KORVID/Benutzer/gast/INI.RC"));
    // The search stops before the umlaut, which is a different byte in the copy's code page than
    // in this UTF-8 source.
    EXPECT_NE(copy.find("Arbeitsoberfl"), std::string::npos);
    EXPECT_NE(copy.find("Gast;KorvidF;" + Dir("gast")), std::string::npos) << copy;
    // The standard output came back from the null device.
    struct stat after {};
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(after.st_ino, stdoutBefore.st_ino);
    EXPECT_EQ(after.st_rdev, stdoutBefore.st_rdev);
}

TEST_F(AvelinTest, OwnShellAlongPath) {
    Start();
    Login("Eigen", "");
    std::vector<ShellRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The full path proves the search: C:\OS2, the first entry of PATH, has no OWN.EXE, and the
    // second has.
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"C:\\TOOLS\\OWN.EXE"});
}

TEST_F(AvelinTest, PrivateSystemProfileGetsItsOwnEnvironment) {
    Start();
    Login("Privat", "");
    std::vector<ShellRun> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].env["USER_INI"], Dir("privat") + "\\OS2.INI");
    EXPECT_EQ(runs[0].env["SYSTEM_INI"], Dir("privat") + "\\OS2SYS.INI");
    EXPECT_EQ(runs[0].env["FOO"], "bar");
    // count() is used because operator[] would add an empty entry, which could not be told from a
    // PATH that was passed on empty.
    EXPECT_EQ(runs[0].env.count("PATH"), 0u) << "PATH= removes PATH";
    EXPECT_EQ(runs[0].env["KV_SHELL_LOG"], shellLog);
    // This shell gets its profiles through its environment, so nothing may remain in the block,
    // the root paths included.
    for (ULONG ul : {pShare->pszRootUserIni, pShare->pszRootSystemIni, pShare->pszUserIni, pShare->pszSystemIni,
                     pShare->pszEnvironment})
        EXPECT_EQ(Slot(ul), "");

    // Later logins lay the slots out behind the emptied root path.
    Clear();
    Login("Anna", "Geheim");
    ASSERT_EQ(Runs().size(), 2u);
    EXPECT_EQ(Slot(pShare->pszRootUserIni), "");
    EXPECT_EQ(Slot(pShare->pszRootSystemIni), "");
    // An emptied root path still takes its closing zero byte, so the user slot begins one byte
    // after it, not 18 as after a full path.
    EXPECT_EQ(pShare->pszUserIni, pShare->pszRootSystemIni + 1);
    EXPECT_EQ(Slot(pShare->pszUserIni), Dir("anna") + "\\OS2.INI");
    // The environment made for Privat belonged to his shell alone. The program's own is unchanged,
    // and Anna's shell inherits that.
    EXPECT_EQ(Runs()[1].env["USER_INI"], "C:\\OS2\\OS2.INI");
}

TEST_F(AvelinTest, SecondStartKeepsTheBlock) {
    Start();
    Login("Anna", "Geheim");
    // Marks set by hand in fields that a new start must not touch. Had the block been made anew,
    // both would be gone.
    pShare->hwndMarlo = 0x1234;
    pShare->ulFlag = 0x80;
    ULONG ulUserIni = pShare->pszUserIni;
    setenv("USER_INI", "D:\\X.INI", 1);
    ASSERT_TRUE(AvelinStartup());  // as a second start of the program would
    EXPECT_EQ(pShare->hwndMarlo, 0x1234u);
    EXPECT_EQ(pShare->ulFlag, 0x80u);
    EXPECT_EQ(pShare->pszUserIni, ulUserIni);
    // The root path is the one thing taken from the environment again. The slot offsets have not
    // moved: "D:\X.INI" has 8 characters and fits where 14 stood.
    EXPECT_EQ(Slot(pShare->pszRootUserIni), "D:\\X.INI");
}

// ---- What a login leaves behind ------------------------------------------------

bool AllZero(const void* pv, size_t cb) {
    // Compares byte by byte up to the full size of the buffer and does not stop at the end of a
    // text. A size of 0 counts as all zero.
    const unsigned char* pb = static_cast<const unsigned char*>(pv);
    for (size_t i = 0; i < cb; ++i)
        if (pb[i] != 0) return false;
    return true;
}

// The keys of a login ("Anna", Tab, the password, Enter) are nowhere in the
// window system's memory once the shell runs and after it: not in the
// queue's ring, not in the password field behind its emptied text.
TEST_F(AvelinTest, TheKeysOfALoginStayNowhereInTheWindowSystem) {
    Start();
    Login("Anna", "Geheim");
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(tw.cCount, 0u);
    // An empty queue is not enough, as a taken message could remain in its place in the ring. The
    // whole ring is checked, entries already taken included.
    EXPECT_TRUE(AllZero(tw.pQueue, tw.cQueue * sizeof(TWMSG))) << "the ring still holds taken messages";
    PTWIN pwinPwd = TwQueryWindow(TwWindowFromID(hwndLogin, DID_PASSWORD));
    ASSERT_NE(pwinPwd, nullptr);
    EXPECT_EQ(Field(DID_PASSWORD), "");
    // Checks the field's entire buffer. Emptying a text by a zero in its first byte would satisfy
    // the check above and still leave "eheim" behind it.
    EXPECT_TRUE(AllZero(pwinPwd->pszText, pwinPwd->cbText)) << "the password stays behind the emptied text";
}

// ---- A damaged EA store ------------------------------------------------------------

class AvelinTraceTest : public AvelinTest {
protected:
    // The trace settings come after the base set-up and take effect only through Reload(), which
    // reads the environment again. TearDown() needs the same call after removing them.
    void SetUp() override {
        AvelinTest::SetUp();
        traceFile = m.Root() + "/trace.log";
        setenv("OS2_TRACE", "sys", 1);
        setenv("OS2_TRACE_TO", traceFile.c_str(), 1);
        kv::trace::Reload();
    }
    void TearDown() override {
        // Goes first, so that the clean-up does not run into a fault that a test left armed.
        kv::fault::Clear();
        AvelinTest::TearDown();
        unsetenv("OS2_TRACE");
        unsetenv("OS2_TRACE_TO");
        kv::trace::Reload();
    }
    std::string Trace() const { return kvtest::ReadHostFile(traceFile); }
    // The drive's store made unreadable, as a broken disk or a half-written
    // file leaves it; the process's connections to it are closed first.
    void DamageStore() {
        kv::machine::Reload();
        // The store's write-ahead log and its shared index have to go as well. With an intact log
        // beside it, contents could still be read from there instead of from the damaged file.
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(m.Host('C', std::string("EA DATA. SF") + suffix));
        kvtest::WriteHostFile(m.Host('C', "EA DATA. SF"), std::string(4096, '\x5a'));
    }
    // Login by name, its message read and the box closed.
    std::string LoginMessage(const char* name) {
        // The password is the same for every name, so a test can search the trace for this one
        // word. The picture is taken before Enter closes the box and returned afterwards.
        Clear();
        Login(name, "Geheim");
        std::string picture = Screen();
        Press(kEnter);
        Sync();
        return picture;
    }
    std::string traceFile;
};

// A user that is not there is a plain "not found", with nothing on the trace;
// when the user directory cannot be read (the EA store is damaged, or only
// one user object's attributes), the screen says the same, and the trace
// names the directory and the platform's error.
TEST_F(AvelinTraceTest, AFailingStoreShowsNotFoundAndTracesTheCause) {
    Start();
    EXPECT_NE(LoginMessage("Niemand").find("Benutzer nicht gefunden!"), std::string::npos);
    // The counterpart to the checks below: a name that simply does not exist must leave no entry,
    // or an entry would say nothing about a failing store.
    EXPECT_EQ(Trace().find("Avelin"), std::string::npos) << Trace();

    kv::fault::Arm("DosQueryPathInfo", ERROR_EA_FILE_CORRUPT, 1, 1000, "anna");
    EXPECT_NE(LoginMessage("Anna").find("Benutzer nicht gefunden!"), std::string::npos) << Screen();
    std::string trace = Trace();
    EXPECT_NE(trace.find(Dir("anna")), std::string::npos) << trace;
    // 276 is the number of ERROR_EA_FILE_CORRUPT, armed above.
    EXPECT_NE(trace.find("276"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Geheim"), std::string::npos) << "no password on the trace";
    kv::fault::Clear();

    DamageStore();
    // The trace already holds 276 from the first fault. Only the part added after this point can
    // show that the damaged store was reported too.
    std::string before = Trace();
    EXPECT_NE(LoginMessage("Gast").find("Benutzer nicht gefunden!"), std::string::npos) << Screen();
    std::string added = Trace().substr(before.size());
    EXPECT_NE(added.find(kUsers), std::string::npos) << added;
    EXPECT_NE(added.find("276"), std::string::npos) << added;
    EXPECT_TRUE(Runs().empty());
}

// ---- The countdown and the default user ------------------------------------------

TEST_F(AvelinTest, CountdownOfTenSeconds) {
    Settings("10", "Gast");
    // The clock is stopped before the login screen starts its timer, so no second passes except
    // through Tick().
    kv::clock::SetManual(true);
    Start(false);
    EXPECT_EQ(Row(2, 61, 17), std::string(17, ' '));
    for (int left = 9; left >= 1; --left) {
        Tick();
        // The text is padded to the 17 columns of its place. "Timeout in 9 s" has 14 characters
        // and gets 3 blanks; a two-digit number would get 2. Comparing the blanks as well shows
        // that nothing of an earlier, longer text remains.
        EXPECT_EQ(Row(2, 61, 17), "Timeout in " + std::to_string(left) + " s" + std::string(left >= 10 ? 2 : 3, ' '));
        EXPECT_TRUE(Runs().empty());
    }
    // The tenth tick brings the count from 1 to 0, and the login runs inside this call, as there
    // is no second thread.
    Tick();
    ASSERT_EQ(Runs().size(), 1u) << "the default user starts after ten seconds";
    EXPECT_EQ(Field(DID_USERNAME), "Gast");
    EXPECT_EQ(TwWindowFromID(hwndLogin, DID_COUNTDOWN), 0u);
}

TEST_F(AvelinTest, CountdownZeroStartsAtOnce) {
    Settings("0", "Gast");
    Start();
    EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(AvelinTest, TimeoutNoneMeansOnlyF2) {
    // 65535 means no countdown at all, but the default user is still read and F2 can start him. A
    // missing setting also leads to no countdown, but then F2 finds nobody.
    Settings("65535", "Gast");
    Start();
    EXPECT_EQ(Row(2, 61, 17), std::string(17, ' '));
    EXPECT_EQ(ulDefTimeout, 65535u);
    EXPECT_TRUE(Runs().empty());
    Press(kF2);
    Sync();
    ASSERT_EQ(Runs().size(), 1u) << "F2 starts the default user";
    EXPECT_EQ(Field(DID_USERNAME), "Gast");
}

TEST_F(AvelinTest, NoTimeoutMeansNoDefaultUser) {
    Settings(nullptr, "Gast");
    Start();
    // The same number as a stored "0", which would start the user at once. What keeps Gast from
    // starting here is that his name is not read.
    EXPECT_EQ(ulDefTimeout, 0u);
    EXPECT_EQ(szDefUser[0], 0) << "the default user is not even read";
    Press(kF2);
    Sync();
    EXPECT_TRUE(Shows("kein Benutzer angegeben!")) << Screen();
    Press(kEnter);
    Sync();
    EXPECT_TRUE(Runs().empty());
}

TEST_F(AvelinTest, TypingStopsTheCountdownForGood) {
    Settings("3", "Gast");
    kv::clock::SetManual(true);
    Start(false);
    Tick();
    EXPECT_EQ(Row(2, 61, 10), "Timeout in");
    kv::clock::SetManual(false);
    Type("x");
    // The keyboard has a thread of its own even when the test pumps the messages. Without this
    // wait Pump() could find the queue empty and leave the countdown running.
    ASSERT_TRUE(con::WaitKeysTaken());
    Pump();
    EXPECT_EQ(TwWindowFromID(hwndLogin, DID_COUNTDOWN), 0u);
    EXPECT_EQ(Row(2, 61, 17), std::string(17, ' '));
    kv::clock::SetManual(true);
    // Ten seconds are well past the three of the setting, so a countdown that was only hidden
    // would start Gast here.
    kv::clock::Advance(10000);
    Pump();
    EXPECT_TRUE(Runs().empty());
}

TEST_F(AvelinTest, DefaultUserWithF2AndNoneSet) {
    Start();
    Press(kF2);
    Sync();
    EXPECT_TRUE(Shows("kein Benutzer angegeben!")) << Screen();
    Press(kEnter);
    Sync();
    szDefUser[0] = 0;
    // Sets the default user directly, without stored settings. This is possible because the
    // program is idle after Sync(). Anna has a password, so her start shows that F2 does not ask
    // for it.
    std::snprintf(szDefUser, sizeof szDefUser, "Anna");
    Press(kF2);
    Sync();
    EXPECT_EQ(Runs().size(), 1u) << "the program's request needs no password";
}

// ---- The card ------------------------------------------------------------------

std::mutex gCardMutex;
std::condition_variable gCardPosted;
int gCards = 0;
// Put in place of the program's own card notification. The real one is called first and the card
// counted after it, so a waiting test that sees the count rise knows the card's message is already
// queued and one Sync() will cover it.
VOID PostAndCount(PMAGNET pMagnet) {
    LoginCardNotify(pMagnet);
    std::lock_guard lock(gCardMutex);
    ++gCards;
    gCardPosted.notify_all();
}

// Adds a card reader to the machine: its library along OS2_LIBPATH, a pipe through which the tests
// send cards, and the user Karte, whose password is a card's text.
class AvelinCardTest : public AvelinTest {
protected:
    void SetUp() override {
        AvelinTest::SetUp();
        fs::create_directories(m.Host('C', "OS2/DLL"));
        fs::copy_file(kvtest::BinDir() + "/MAGCALLS.DLL", m.Host('C', "OS2/DLL/MAGCALLS.DLL"));
        setenv("OS2_LIBPATH", "C:\\OS2\\DLL", 1);
        setenv("KV_CARD_PIPE", m.Host('C', "card.pipe").c_str(), 1);
        kv::machine::Reload();
        // "12b" on a card: the text of Anna's card is her password.
        MakeUser({.dir = Dir("karte"), .title = "Karte", .password = "12b"});
        fixture::WriteFile(Dir("karte") + "\\OS2.INI", "ready");
        gCards = 0;
    }
    void Swipe(const char* line) {
        int n = 0;
        {
            std::lock_guard lock(gCardMutex);
            // Taken before the card is sent; a count read afterwards might already include it, and
            // the wait would run out.
            n = gCards;
        }
        // Without O_NONBLOCK, opening a pipe that nobody reads would hang the test. This way it
        // fails at once, and the check below reports it.
        int fd = ::open(m.Host('C', "card.pipe").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::string text = std::string(line) + "\n";
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        std::unique_lock lock(gCardMutex);
        ASSERT_TRUE(gCardPosted.wait_for(lock, std::chrono::seconds(10), [&] { return gCards > n; }));
        // Released before Sync(), so the reader's thread is not held up if it has another card to
        // count.
        lock.unlock();
        Sync();
    }
    void StartWithCard() {
        Start();
        // Comes after Start(), which sets up the reader with the program's own notification; this
        // one takes its place.
        MCSetNotify(PostAndCount);
        ASSERT_TRUE(fCardReader);
    }
};

TEST_F(AvelinCardTest, CardWithoutANameFindsItsUser) {
    StartWithCard();
    // The longer label appears only when a reader was found; without one the same spot reads
    // "Paßwort:".
    EXPECT_EQ(Row(12, 10, 25), "Paßwort oder Magnetkarte:");
    Swipe("00 00 31 32 3B");
    ASSERT_EQ(Runs().size(), 1u) << Screen();
    EXPECT_EQ(Field(DID_USERNAME), "Karte");
    EXPECT_EQ(Slot(pShare->pszUserIni), Dir("karte") + "\\OS2.INI");
    EXPECT_TRUE(fCardReader) << "the reader is taken up again after the shell";
    Swipe("00 00 39 39");  // nobody's card, a name is there now: a wrong password
    EXPECT_TRUE(Shows("falsches Paßwort angegeben!")) << Screen();
}

TEST_F(AvelinCardTest, CardWithANameIsThatUsersPassword) {
    StartWithCard();
    Type("Anna");
    Sync();
    Swipe("00 00 31 32 3B");
    // The card is Karte's, but the typed name decides: it is tried as Anna's password and refused,
    // and its owner is not looked up.
    EXPECT_TRUE(Shows("falsches Paßwort angegeben!")) << Screen();
    Press(kEnter);
    Sync();
    EXPECT_TRUE(Runs().empty());
    // Erase the name, then the card alone: nobody has "99".
    Clear();
    Swipe("00 00 39 39");
    EXPECT_TRUE(Shows("Benutzer nicht gefunden!")) << Screen();
}

// A card swiped while a modal dialog runs over the login screen (the setup
// dialog, the administrator password box, a message box) logs nobody in:
// the dialog stays as it was, with what was typed into it, and the card is
// dropped with a beep, not kept for when the dialog closes.
TEST_F(AvelinCardTest, CardDuringAModalDialogLogsNobodyIn) {
    StartWithCard();
    TWHWND hwndPrompt = 0;
    // Each case opens a dialog and types into it, describes it as a text, and closes it again. The
    // text is compared before and after the card, so both a closed dialog and a changed field show
    // up as a difference.
    struct Case {
        const char* dialog;
        std::function<void()> open;
        std::function<std::string()> state;  // what the open dialog shows and holds
        std::function<void()> close;
    } cases[] = {
        {"setup",
         [&] {
             Press(kF9);
             Sync();
             Type("Gast");
             Sync();
         },
         [&] {
             TWHWND hwndSetup = TwWindowFromID(hwndLogin, DLG_SETUP);
             CHAR sz[256] = "";
             TwQueryDlgItemText(hwndSetup, DID_DEFUSER, sizeof sz, sz);
             return std::string(hwndSetup ? "open:" : "closed:") + sz;
         },
         [&] {
             Press(kEsc);
             Sync();
         }},
        {"administrator password",
         [&] {
             std::snprintf(szAdminPwd, sizeof szAdminPwd, "%s", fixture::StoredForm("Chef").c_str());
             Press(kF9);
             Sync();
             // Types only half of "Chef". Closing the dialog adds "ef", and the setup opens only
             // if the card has neither emptied the field nor added to it.
             Type("Ch");
             Sync();
         },
         [&] {
             TWHWND hwndPwd = TwWindowFromID(hwndLogin, DLG_ADMINPWD);
             CHAR sz[128] = "";
             TwQueryDlgItemText(hwndPwd, DID_PASSWORD, sizeof sz, sz);
             return std::string(hwndPwd ? "open:" : "closed:") + sz;
         },
         [&] {
             Type("ef");
             Press(kEnter);
             Sync();
             ASSERT_TRUE(Shows("Default-Benutzer")) << Screen();
             Press(kEsc);
             Sync();
             // The password was set in memory only, so it is removed the same way; otherwise later
             // cases would still be asked for it.
             szAdminPwd[0] = 0;
         }},
        {"message box",
         [&] {
             Press(kF2);  // no default user
             Sync();
         },
         [&] {
             // A message box has no field to compare, so the class of the window with the focus
             // stands for its state.
             hwndPrompt = TwQueryFocus();
             return std::string(Shows("kein Benutzer angegeben!") ? "open:" : "closed:") +
                    std::to_string(TwQueryWindow(hwndPrompt) ? TwQueryWindow(hwndPrompt)->ulClass : 0);
         },
         [&] {
             Press(kEnter);
             Sync();
         }},
    };
    for (const Case& c : cases) {
        c.open();
        std::string before = c.state();
        ASSERT_EQ(before.rfind("open:", 0), 0u) << c.dialog << "\n" << Screen();
        unsigned beeps = con::BeepCount();
        Swipe("00 00 31 32 3B");  // Karte's card
        EXPECT_TRUE(Runs().empty()) << c.dialog << ": nobody logged in";
        EXPECT_EQ(c.state(), before) << c.dialog << ": the dialog as it was";
        EXPECT_EQ(Field(DID_PASSWORD), "") << c.dialog;
        EXPECT_EQ(Field(DID_USERNAME), "") << c.dialog;
        EXPECT_EQ(con::BeepCount(), beeps + 1) << c.dialog << ": the card was refused";
        c.close();
        Sync();
        // Checked again once the dialog is closed: a card kept in the queue would log in only now.
        EXPECT_TRUE(Runs().empty()) << c.dialog << ": the card was not kept for later";
        EXPECT_EQ(Field(DID_PASSWORD), "") << c.dialog;
        Clear();
    }
    // The same card again, now without a dialog. Without this, a reader that had stopped working
    // would pass every case above.
    Swipe("00 00 31 32 3B");
    ASSERT_EQ(Runs().size(), 1u) << "a card at the login screen itself logs in";
    EXPECT_EQ(Field(DID_USERNAME), "Karte");
}

// A card read while the login screen is busy starting a user (profiles are
// being made under the wait window) is not taken up once that user's shell
// has ended: the name of the last login is still in the field, and the
// stale card would log that user in again.
TEST_F(AvelinCardTest, CardReadWhileAUserStartsIsNotTakenLater) {
    std::string ready = m.Root() + "/makeini.ready";
    std::string go = m.Root() + "/makeini.go";
    // Two pipes hold the profile compiler at a known point. It writes to the first when it has
    // started and waits on the second until the test lets it go, so the card surely arrives while
    // the login is under way.
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // Opened for reading and writing, a pipe has both ends at once, so opening it does not wait
    // for the compiler to open the other side.
    int fdReady = ::open(ready.c_str(), O_RDWR | O_NONBLOCK);
    int fdGo = ::open(go.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fdReady, 0);
    ASSERT_GE(fdGo, 0);
    setenv("KV_MAKEINI_READY", ready.c_str(), 1);
    setenv("KV_MAKEINI_GO", go.c_str(), 1);
    // copy_file refuses to overwrite by default, so the ordinary compiler has to be removed first.
    fs::remove(m.Host('C', "OS2/MAKEINI.EXE"));
    fs::copy_file(kvtest::BinDir() + "/gate_makeini", m.Host('C', "OS2/MAKEINI.EXE"));
    StartWithCard();

    Type("Gast");  // no password, no profiles yet
    // No Sync() here: the message loop is busy with this login until the compiler is let go, and
    // the probe would not be handled in time.
    Press(kEnter);
    pollfd pfd = {fdReady, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 20000), 1) << "the profile compiler did not start";
    int n = 0;
    {
        std::lock_guard lock(gCardMutex);
        n = gCards;
    }
    int fd = ::open(m.Host('C', "card.pipe").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Written by hand and not through Swipe(), whose closing Sync() would wait for the message
    // loop that is being held.
    std::string swipe = "00 00 31 32 3B\n";
    ASSERT_EQ(::write(fd, swipe.data(), swipe.size()), static_cast<ssize_t>(swipe.size()));
    ::close(fd);
    {
        std::unique_lock lock(gCardMutex);
        ASSERT_TRUE(gCardPosted.wait_for(lock, std::chrono::seconds(10), [&] { return gCards > n; }));
    }
    ASSERT_EQ(::write(fdGo, "g", 1), 1);
    Sync();  // the login and its shell are over
    Sync();  // and whatever was queued meanwhile is handled
    ::close(fdReady);
    ::close(fdGo);
    unsetenv("KV_MAKEINI_READY");
    unsetenv("KV_MAKEINI_GO");
    ASSERT_EQ(Runs().size(), 1u) << "the card read meanwhile started Gast again";
    EXPECT_EQ(Field(DID_USERNAME), "Gast");
    EXPECT_EQ(Field(DID_PASSWORD), "");
    Clear();
    Swipe("00 00 31 32 3B");
    ASSERT_EQ(Runs().size(), 2u) << "a new card is read";
    EXPECT_EQ(Field(DID_USERNAME), "Karte");
}

// The card logs in the user whose stored password it matched, even when the
// title leads elsewhere: a second user of the same title in a later ZELL
// directory, or a user titled "Root".
TEST_F(AvelinCardTest, CardLogsInTheUserWhosePasswordItMatched) {
    // The second directory comes after the first in ZELL, so a search by title would meet the Anna
    // of the first one before her namesake.
    const std::string other = "C:\\KORVID\\Andere";
    setenv("ZELL", (std::string(kUsers) + ";" + other).c_str(), 1);
    MakeUser({.dir = other + "\\zwilling", .title = "Anna", .password = "45"});
    fixture::WriteFile(other + "\\zwilling\\OS2.INI", "ready");
    MakeUser({.dir = other + "\\wurzel", .title = "root", .password = "67"});
    fixture::WriteFile(other + "\\wurzel\\OS2.INI", "ready");
    StartWithCard();
    struct Case {
        const char* card;
        std::string dir;
        const char* title;
    } cases[] = {
        {"00 00 34 35", other + "\\zwilling", "Anna"},
        {"00 00 36 37", other + "\\wurzel", "root"},
    };
    size_t cRuns = 0;
    for (const Case& c : cases) {
        Clear();
        Swipe(c.card);
        // The title is the same for both users named Anna, so the field alone proves little; the
        // profile path in the slot and the history below show which directory was used.
        ASSERT_EQ(Runs().size(), ++cRuns) << c.dir << "\n" << Screen();
        EXPECT_EQ(Field(DID_USERNAME), c.title);
        EXPECT_EQ(Slot(pShare->pszUserIni), c.dir + "\\OS2.INI") << c.dir;
        EXPECT_EQ(fixture::HistoryOf(c.dir), "Avelin: Profil umgeschaltet\n") << c.dir;
    }
    EXPECT_EQ(fixture::HistoryOf(Dir("anna")), "") << "the first Anna was not logged in";
}

// Users whose passwords carry their card index, as mkuser writes them: a
// card finds its user and logs in, a card nobody has is "not found", and
// nothing of the card, the stored passwords or the indexes reaches the
// trace, with every channel on.
TEST_F(AvelinCardTest, CardsOfUsersWithACardIndex) {
    std::string traceFile = m.Root() + "/trace.log";
    setenv("OS2_TRACE", "all", 1);
    setenv("OS2_TRACE_TO", traceFile.c_str(), 1);
    kv::trace::Reload();
    // Zweite's card is long enough that finding it on the trace means it is
    // there; Karte's ("12b") is too short for that.
    const char* pszLongCard = "1a2b3c4d5e";
    std::vector<std::string> secrets = {pszLongCard};
    for (const auto& [name, card] : {std::pair<const char*, const char*>{"karte", "12b"}, {"zweite", pszLongCard}}) {
        // Only Zweite has to be made; Karte comes from the set-up.
        if (std::string(name) == "zweite") {
            MakeUser({.dir = Dir(name), .title = "Zweite", .password = card});
            fixture::WriteFile(Dir(name) + "\\OS2.INI", "ready");
        }
        CHAR szCard[CCHPASSWORD];
        std::snprintf(szCard, sizeof szCard, "%s", card);
        // Changes the text in place, which is why it works on a copy. The index is formed from
        // this changed text and the stored password together.
        ChiffreSZ(szCard);
        std::string stored = fixture::ReadText(Dir(name), "KORVID.PASSWORD");
        BYTE abKey[CB_CARDKEY];
        ASSERT_EQ(CardKeyLoad(abKey, TRUE), NO_ERROR);
        CHAR szIndex[CCHCARDINDEX];
        ASSERT_TRUE(CardIndexForm(abKey, szCard, stored.c_str(), szIndex, sizeof szIndex));
        ASSERT_TRUE(EAWriteASCII(Dir(name).c_str(), EA_CARDINDEX, szIndex));
        // A part of the index is searched for on its own as well, so it would be noticed on the
        // trace without the rest around it.
        secrets.insert(secrets.end(), {stored, szIndex, std::string(szIndex).substr(2, 32)});
        if (std::strlen(szCard) > 3) secrets.push_back(szCard);
    }
    StartWithCard();
    Swipe("00 00 31 3A 32 3B 33 3C 34 3D 35 3E");
    ASSERT_EQ(Runs().size(), 1u) << Screen();
    EXPECT_EQ(Field(DID_USERNAME), "Zweite");
    EXPECT_EQ(Slot(pShare->pszUserIni), Dir("zweite") + "\\OS2.INI");
    Clear();
    Swipe("00 00 31 32 3B");
    ASSERT_EQ(Runs().size(), 2u) << Screen();
    EXPECT_EQ(Field(DID_USERNAME), "Karte");
    Clear();
    Swipe("00 00 39 39");
    EXPECT_TRUE(Shows("Benutzer nicht gefunden!")) << Screen();
    EXPECT_EQ(Runs().size(), 2u);

    std::string trace = kvtest::ReadHostFile(traceFile);
    unsetenv("OS2_TRACE");
    unsetenv("OS2_TRACE_TO");
    kv::trace::Reload();
    // An empty trace would pass every search below, so this first shows that something was
    // written.
    EXPECT_NE(trace.find("Avelin"), std::string::npos) << "the trace was written";
    for (const std::string& secret : secrets) {
        // Prints only the length of what was found, so the failure message does not give the text
        // away.
        EXPECT_EQ(trace.find(secret), std::string::npos) << "on the trace: " << secret.size() << " bytes";
    }
}

// ---- Setup and shutdown ----------------------------------------------------------

TEST_F(AvelinTest, SetupWithoutAdminPasswordOpensAtOnce) {
    Start();
    Press(kF9);
    Sync();
    EXPECT_TRUE(Shows("Default-Benutzer")) << Screen();
    Type("Gast");
    Press(kEnter);  // "OK" from any field: field 16 empty stores 65535
    Sync();
    EXPECT_FALSE(Shows("Default-Benutzer"));
    EXPECT_EQ(fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.DEFUSER"), "Gast");
    EXPECT_EQ(fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.DEFTIMEOUT"), "65535");
    EXPECT_EQ(fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.PASSWD"), "");
    EXPECT_EQ(ulDefTimeout, 65535u);
}

TEST_F(AvelinTest, SetupAdminPasswordChecks) {
    Settings("120", "Anna", "Chef");
    Start();
    struct Case {
        const char* typed;
        // The last case has the right password but leaves with Esc, and is refused like a wrong
        // one. The first shows that case counts.
        bool escape;
    } refused[] = {{"chef", false}, {"", false}, {"Chef", true}};
    for (const Case& c : refused) {
        Press(kF9);
        Sync();
        EXPECT_TRUE(Shows("Paßwort")) << Screen();
        Type(c.typed);
        Press(c.escape ? kEsc : kEnter);
        Sync();
        EXPECT_TRUE(Shows("falsches Paßwort angegeben!")) << c.typed << "\n" << Screen();
        Press(kEnter);
        Sync();
        EXPECT_FALSE(Shows("Default-Benutzer"));
    }
    Press(kF9);
    Sync();
    Type("Chef");
    Press(kEnter);
    Sync();
    ASSERT_TRUE(Shows("Default-Benutzer")) << Screen();
    EXPECT_EQ(Row(11, 22, 3), "120") << Screen();
    // Differing repetitions: message, both fields emptied, still in setup.
    Tab(2);  // to the new password
    Type("neu1");
    Tab(1);
    Type("neu2");
    Press(kEnter);
    Sync();
    EXPECT_TRUE(Shows("Passwörter stimmen nicht überein.")) << Screen();
    Press(kEnter);
    Sync();
    EXPECT_TRUE(Shows("Default-Benutzer"));
    // "Paßwort löschen", then "Abbruch": gone in memory, still stored.
    std::string storedBefore = fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.PASSWD");
    TWHWND hwndSetup = TwWindowFromID(hwndLogin, DLG_SETUP);
    ASSERT_NE(hwndSetup, 0u);
    // Sends the button's command straight to the dialog, so the test does not depend on where the
    // button stands in the tab order.
    TwPostMsg(hwndSetup, TM_COMMAND, DID_CLEARPWD, 1);
    Sync();
    EXPECT_TRUE(Shows("Administrator-Paßwort gelöscht!")) << Screen();
    Press(kEnter);
    Sync();
    Press(kEsc);  // "Abbruch"
    Sync();
    EXPECT_FALSE(Shows("Default-Benutzer"));
    EXPECT_EQ(szAdminPwd[0], 0);
    EXPECT_EQ(fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.PASSWD"), storedBefore);
    EXPECT_NE(storedBefore, "");
    Press(kF9);
    Sync();
    EXPECT_TRUE(Shows("Default-Benutzer")) << "no password asked for this run any more";
}

TEST_F(AvelinTest, SetupStoresANewAdminPasswordHashed) {
    Start();
    Press(kF9);
    Sync();
    Tab(2);
    Type("Neu");
    Tab(1);
    Type("Neu");
    Press(kEnter);
    Sync();
    std::string stored = fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.PASSWD");
    // "$y$" is the prefix of a yescrypt hash in the crypt format.
    EXPECT_EQ(stored.rfind("$y$", 0), 0u) << "stored hashed, never in the clear or scrambled";
    EXPECT_EQ(fixture::ReadText("C:\\OS2\\OS2SYS.INI", "AVELIN.DEFTIMEOUT"), "0") << "no default user: 0";
    Press(kF9);
    Sync();
    Type("Neu");
    Press(kEnter);
    Sync();
    EXPECT_TRUE(Shows("Default-Benutzer")) << Screen();
}

TEST_F(AvelinTest, F10ShutsDownWithoutQuestion) {
    // A timeout of 0 would start a user at once, but the name is empty and nobody is started. The
    // administrator password is set to show that F10 does not ask for it.
    Settings("0", "", "Chef");
    Start();
    Press(kF10);
    Sync();
    EXPECT_EQ(gShutdowns, 1);
    EXPECT_NE(gShutdownPicture.find("Systemabschluß beendet..."), std::string::npos) << gShutdownPicture;
    EXPECT_NE(gShutdownPicture.find("Systemabschluß"), std::string::npos);
    EXPECT_EQ(gShutdownCursor, "hidden");
}

TEST_F(AvelinTest, WrongArgumentCountShutsDown) {
    char szProgram[] = "AVELIN.EXE";
    char szShell[] = "C:\\OS2\\PMSHELL.EXE";
    char* apszNone[] = {szProgram, nullptr};
    char* apszTwo[] = {szProgram, szShell, szShell, nullptr};
    struct Case {
        int argc;
        char** argv;
    } cases[] = {{1, apszNone}, {3, apszTwo}};
    // The program expects exactly one argument, the shell. One too few and one too many must both
    // end in a shutdown with return value 1.
    for (const Case& c : cases) {
        gShutdowns = 0;
        gShutdownPicture.clear();
        EXPECT_EQ(AvelinRun(c.argc, c.argv), 1);
        EXPECT_EQ(gShutdowns, 1) << c.argc;
        EXPECT_NE(gShutdownPicture.find("Systemabschluß beendet..."), std::string::npos) << gShutdownPicture;
        // Each call of AvelinRun starts the window system itself, so it is stopped before the next
        // case.
        AvelinStopWindowSystem();
    }
}

// Leading blanks and tabs are skipped, a plus sign is accepted, and reading stops at the first
// character that is no digit: "  42abc" gives 42 and "\t3 4" gives 3. Text without a leading
// number gives 0, the same as "0".
TEST(AvelinDecimal, ReadingRule) {
    struct Case {
        const char* text;
        ULONG value;
    } cases[] = {{"10", 10}, {"  42abc", 42}, {"+7", 7}, {"abc", 0}, {"", 0}, {"0", 0}, {"65535", 65535}, {"\t3 4", 3}};
    for (const Case& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
}

}  // namespace
