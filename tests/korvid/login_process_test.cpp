// A user made and protected with the class, then logged in by the login
// program: the object is created in a users folder, its password set on the
// settings page as a person sets it (PM test driver, runtime notebook), the
// object saved and the workplace ended; then AVELIN.EXE runs as a process of
// its own on that machine, on a pseudo-terminal the test types into and
// reads, with a graphical shell that records how it was started. The login
// program finds the user by the folder's title, refuses a wrong password,
// starts the shell for the right one, and both programs' entries are in the
// user's history.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvid_fixture.h"
#include "kvtest/pmwindows.h"
#include "kvtest/run.h"

extern char** environ;

namespace {

using namespace korvidtest;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Wald7see";
constexpr const char* kWrong = "wald7see";
constexpr const char* kShell = "C:\\OS2\\PMSHELL.EXE";

// What the terminal shows as text: the bytes without control sequences and
// without blanks, so that a word is found however the program moved the
// cursor over cells that did not change.
std::string Visible(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B && i + 1 < bytes.size()) {
            char kind = bytes[++i];
            if (kind == '[') {  // CSI: parameters up to a final byte
                while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7E)) ++i;
                ++i;
            } else if (kind == ']') {  // OSC: up to BEL or ST
                while (i + 1 < bytes.size() && bytes[i + 1] != '\a' && bytes[i + 1] != 0x1B) ++i;
                ++i;
            } else if (kind == '(' || kind == ')') {
                ++i;  // a character set choice
            }
            continue;
        }
        if (c <= ' ' || c == 0x7F) continue;
        text += static_cast<char>(c);
    }
    return text;
}

std::string NoBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// A program of the build on a pseudo-terminal of 80x25: its output is read
// all the time (so that it never blocks) and kept; the test waits on what it
// shows, on files it writes (in the folders given to Watch) and on its end,
// each wait bounded.
class TerminalProcess {
public:
    // Changes of files in a host folder wake the waits (call before Start).
    bool Watch(const std::string& hostDir) {
        if (notify_ < 0) notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        return notify_ >= 0 && inotify_add_watch(notify_, hostDir.c_str(),
                                                 IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                                     IN_MOVED_TO | IN_ATTRIB) >= 0;
    }

    bool Start(const std::string& path, std::vector<std::string> args, const std::map<std::string, std::string>& env,
               const std::string& errLog) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &ws);
        std::string slave = ptsname(master_);

        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
        }
        for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
        int rc = kvtest::SpawnOnTerminal(path, args, envText, slave, errLog, pid_);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        reader_ = std::thread([this] { Read(); });
        return true;
    }

    ~TerminalProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        if (notify_ >= 0) close(notify_);
    }

    // Keys as the terminal sends them.
    void Type(const std::string& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Where the output stands now: later waits look only at what follows.
    std::size_t Mark() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    std::string OutputSince(std::size_t mark) {
        std::lock_guard lock(mutex_);
        return bytes_.substr(std::min(mark, bytes_.size()));
    }

    // Waits until the text (UTF-8) has been shown since the mark.
    bool WaitText(std::size_t mark, const std::string& text, std::chrono::seconds limit = 30s) {
        std::string wanted = NoBlanks(text);
        return WaitOutput(limit, [&](const std::string& since) {
            return Visible(since.substr(std::min(mark, since.size()))).find(wanted) != std::string::npos;
        });
    }
    // Waits until done() holds, asked again each time the program has shown
    // more or a file in a watched folder has changed. A commit of the EA
    // store reaches other readers through the store's shared memory after
    // its last file write, which no file event announces: so done() is also
    // asked again every few milliseconds until the limit.
    bool WaitDone(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        return WaitOutput(limit, [&](const std::string&) { return done(); }, kRecheck);
    }

    // Sends the signal and waits for the end; the exit status, or -1.
    bool Stop(int sig, int* status, std::chrono::seconds limit = 30s) {
        if (pid_ <= 0) return false;
        kill(pid_, sig);
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return ended_; })) return false;
        lock.unlock();
        // The terminal is closed: the program is ending or has ended.
        if (waitpid(pid_, status, 0) != pid_) return false;
        pid_ = -1;
        return true;
    }

private:
    static constexpr auto kRecheck = 20ms;

    bool WaitOutput(std::chrono::seconds limit, const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds recheck = std::chrono::milliseconds::zero()) {
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // What was seen is noted before done() looks, so that no change
            // meanwhile is missed.
            std::string all = bytes_;
            unsigned long changes = changes_;
            bool fEnded = ended_;
            lock.unlock();
            bool fDone = done(all);
            lock.lock();
            if (fDone) return true;
            if (fEnded || std::chrono::steady_clock::now() >= deadline) return false;
            auto until = deadline;
            if (recheck.count() > 0) until = std::min(deadline, std::chrono::steady_clock::now() + recheck);
            changed_.wait_until(lock, until,
                                [&] { return bytes_.size() != all.size() || changes_ != changes || ended_; });
        }
    }

    void Read() {
        char buf[4096];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {notify_, POLLIN, 0}};
            if (poll(fds, notify_ >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (notify_ >= 0 && (fds[1].revents & POLLIN)) {
                while (read(notify_, buf, sizeof buf) > 0) {
                }
                std::lock_guard lock(mutex_);
                ++changes_;
                changed_.notify_all();
            }
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {  // EIO: nobody holds the terminal any more
                ended_ = true;
                changed_.notify_all();
                return;
            }
            bytes_.append(buf, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    int master_ = -1;
    int notify_ = -1;
    unsigned long changes_ = 0;  // file changes seen in the watched folders
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    bool ended_ = false;
};

struct ShellRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

// The runs recorded by the fake shell ("arg=", "env=" lines, "end").
std::vector<ShellRun> ShellRuns(const std::string& log) {
    std::vector<ShellRun> runs;
    std::string text = kvtest::ReadHostFile(log);
    ShellRun run;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line == "end") {
            runs.push_back(run);
            run = ShellRun{};
        } else if (line.rfind("arg=", 0) == 0) {
            run.args.push_back(line.substr(4));
        } else if (line.rfind("env=", 0) == 0) {
            std::size_t eq = line.find('=', 4);
            run.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return runs;
}

// The entries of a history that begin with "user: event".
std::size_t Entries(const std::vector<std::string>& history, const std::string& userAndEvent) {
    std::size_t n = 0;
    for (const std::string& e : history)
        if (e.rfind(userAndEvent, 0) == 0) ++n;
    return n;
}

class LoginProcessTest : public KorvidFixture {
protected:
    // The settings notebook of the object, turned to the password page.
    HWND OpenPasswordPage(WPObject* user) {
        frame = _wpViewObject(user, 0, OPEN_SETTINGS, 0);
        EXPECT_NE(frame, 0u);
        if (!frame) return 0;
        HWND book = WinWindowFromID(frame, FID_CLIENT);
        if (HWND page = kvtest::TurnToDialogPage(book, DLG_PWDPAGE)) return page;
        ADD_FAILURE() << "no password page";
        return 0;
    }

    HWND frame = 0;
};

TEST_F(LoginProcessTest, AUserProtectedOnItsPageIsLoggedInByTheLoginProgramWithThatPasswordOnly) {
    // ---- the workplace: the users folder, the user, the password page ----
    HOBJECT hUsers = WinCreateObject("WPFolder", "Benutzer", "OBJECTID=<KV_BENUTZER>", "<WP_DESKTOP>", 0);
    ASSERT_NE(hUsers, 0u);
    std::string usersDir = PathOf(kv::wps::ObjectFromHandle(hUsers));
    ASSERT_FALSE(usersDir.empty());
    HOBJECT hLena = WinCreateObject("Korvid", "Lena", "", usersDir.c_str(), 0);
    ASSERT_NE(hLena, 0u);
    WPObject* lena = kv::wps::ObjectFromHandle(hLena);
    ASSERT_NE(lena, nullptr);
    std::string dir = PathOf(lena);
    ASSERT_EQ(dir.rfind(usersDir + "\\", 0), 0u) << dir;
    KorvidData* d = Data(lena);
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(d->ulFlag & FL_PWDENABLE) << "a new user is not protected";

    HWND page = OpenPasswordPage(lena);
    ASSERT_NE(page, 0u);
    driver.Click(ID_PWDPAGE_ENABLE)
        .TypeInto(ID_PWDPAGE_OLD, "")
        .TypeInto(ID_PWDPAGE_NEW, kPassword)
        .TypeInto(ID_PWDPAGE_VERIFY, kPassword)
        .Click(DID_OK)
        .Do([&] {
            EXPECT_EQ(WinQueryButtonCheckstate(page, ID_PWDPAGE_ENABLE), 1u);
            for (ULONG id : {ID_PWDPAGE_OLD, ID_PWDPAGE_NEW, ID_PWDPAGE_VERIFY}) {
                char text[64] = "?";
                WinQueryWindowText(WinWindowFromID(page, id), sizeof text, text);
                EXPECT_STREQ(text, "") << "the fields are emptied after Speichern: " << id;
            }
        })
        .Key(VK_F4, KC_ALT);
    RunScript();
    EXPECT_FALSE(WinIsWindow(0, frame));
    EXPECT_TRUE(MessageTexts().empty()) << "the password was taken without a word";
    EXPECT_TRUE(d->ulFlag & FL_PWDENABLE);
    ASSERT_TRUE(_wpSaveImmediate(lena));
    kv::wps::ShutdownRuntime();

    std::vector<std::string> before = HistoryOf(dir);
    ASSERT_EQ(Entries(before, "Korvid: Initialisierung"), 1u) << ::testing::PrintToString(before);
    std::string stored = Ascii(dir, "KORVID.PASSWORD");
    EXPECT_EQ(stored.find(kPassword), std::string::npos) << "the login program reads no clear password";

    // ---- the login program on that machine ----
    std::string makeIniBefore = MakeIniLog();
    fs::copy_file(kvtest::BinDir() + "/fake_shell", m.Host('C', "OS2/PMSHELL.EXE"));
    std::string shellLog = m.Root() + "/shell.log";
    std::string errLog = m.Root() + "/avelin.err";
    TerminalProcess avelin;
    ASSERT_TRUE(avelin.Watch(m.Root())) << "the shell's record";
    ASSERT_TRUE(avelin.Watch(m.Host('C'))) << "the EA store of drive C";
    ASSERT_TRUE(avelin.Start(kvtest::BinDir() + "/avelin", {kShell},
                             {{"ZELL", usersDir},
                              {"KV_SHELL_LOG", shellLog},
                              {"TERM", "xterm-256color"},
                              {"LANG", "C.UTF-8"},
                              {"LC_ALL", "C.UTF-8"},
                              {"LINES", "25"},
                              {"COLUMNS", "80"},
                              {"OS2_CONSOLE", "terminal"}},
                             errLog));
    auto err = [&] { return "\nits errors:\n" + kvtest::ReadHostFile(errLog); };
    ASSERT_TRUE(avelin.WaitText(0, "Benutzer:")) << Visible(avelin.OutputSince(0)) << err();

    // A wrong password: refused with a message, noted in the history, no shell.
    std::size_t mark = avelin.Mark();
    avelin.Type(std::string("Lena\t") + kWrong + "\r");
    ASSERT_TRUE(avelin.WaitText(mark, "falsches Paßwort angegeben!")) << Visible(avelin.OutputSince(mark)) << err();
    mark = avelin.Mark();
    avelin.Type("\r");  // the message box answered
    ASSERT_TRUE(avelin.WaitDone([&] { return Entries(HistoryOf(dir), "Avelin: Falsches Paßwort"_cp850.c_str()) == 1; }))
        << ::testing::PrintToString(HistoryOf(dir)) << err();
    EXPECT_TRUE(ShellRuns(shellLog).empty()) << "no shell for a wrong password";

    // The right one (the name is kept, the password field is empty again):
    // the shell runs, and the login screen comes back after it.
    mark = avelin.Mark();
    avelin.Type(std::string(kPassword) + "\r");
    ASSERT_TRUE(avelin.WaitDone([&] { return ShellRuns(shellLog).size() == 1; }))
        << Visible(avelin.OutputSince(mark)) << err();
    ASSERT_TRUE(avelin.WaitText(mark, "Benutzer:")) << "the login screen again after the shell" << err();
    std::vector<ShellRun> runs = ShellRuns(shellLog);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{kShell});
    EXPECT_EQ(runs[0].env["KV_SHELL_LOG"], shellLog) << "the shell has the login program's environment";

    int status = 0;
    ASSERT_TRUE(avelin.Stop(SIGTERM, &status)) << "the login program did not end" << err();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(kvtest::ReadHostFile(errLog).find(kPassword), std::string::npos) << "no password in its output";
    EXPECT_EQ(Visible(avelin.OutputSince(0)).find(kPassword), std::string::npos) << "no password on the screen";

    // ---- the history: the class's entry, then the login program's ----
    std::vector<std::string> history = HistoryOf(dir);
    ASSERT_EQ(history.size(), before.size() + 2) << ::testing::PrintToString(history);
    EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + before.size()), before);
    EXPECT_EQ(history[before.size()].rfind("Avelin: Falsches Paßwort"_cp850.c_str(), 0), 0u) << history[before.size()];
    // Her profiles did not exist yet: the login program made them first.
    EXPECT_EQ(history.back().rfind("Avelin: Initialisierung", 0), 0u) << history.back();
    std::string makeIni = MakeIniLog();
    ASSERT_GT(makeIni.size(), makeIniBefore.size());
    EXPECT_NE(makeIni.substr(makeIniBefore.size()).find(dir + "\\"), std::string::npos)
        << "the profiles were made in her directory for the login: " << makeIni;
}

}  // namespace
